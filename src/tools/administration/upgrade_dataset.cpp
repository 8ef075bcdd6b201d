#include "host/data/catalog.h"
#include "host/data/mosaic/mosaic_dataset.h"
#include "server/tool_component.h"
#include "tools/administration/messages.h"

namespace kessaline {

/// Of the kinds that have releases of their own, only mosaic datasets have a counterpart here: one whose definition is
/// older than this system writes is brought to the current one, in one commit; any other dataset is refused (1267).
class GPUpgradeDataset final : public ToolComponent<GPUpgradeDataset> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPUpgradeDataset",
        .classId = "5B188A0A-22A2-455B-9D7D-17AFBE7E5787"_guid,
        .toolbox = Toolbox::DataManagement,
        .title = "Upgrade Dataset",
        .summary = "Brings a mosaic dataset to the current release of its kind, in a geodatabase at the current "
                   "release. No other kind of dataset has releases of its own, so any other is refused.",
    };

private:
    enum Index { Input, Output };

    void ParameterInfo(ParameterListBuilder& list) const override {
        list.Input("in_dataset", {289, "Dataset to upgrade"}, DataType::Dataset);
        list.Derived("out_dataset", {290, "Upgraded dataset"}, DataType::Dataset).SameAs(Input);
    }

    static bool IsMosaic(const ParameterValues& values) {
        const DataElement* element = values.Element(Input);
        return element && element->Is(DatasetKind::MosaicDataset);
    }

    void Validate(Validation& validation) override {
        if (validation.InternalValidate() && validation.Has(Input) && !validation.HasError(Input) &&
            !IsMosaic(validation))
            validation.SetBadParameter(Input, msg::NotUpgradable(validation.Path(Input)));
    }

    void Execute(Execution& run) override {
        if (!IsMosaic(run))
            throw Error(msg::NotUpgradable(run.Path(Input)), static_cast<HRESULT>(0x80040305));
        MosaicDataset mosaic = MosaicDataset::Open(run.Path(Input));
        run.Set(Output, run.Path(Input));
        if (!mosaic.IsOlderVersion()) {
            run.Inform(msg::MosaicAlreadyCurrent(run.Path(Input)));
            return;
        }
        // What the older definitions lack takes the defaults of the current one as they are read.
        MosaicDefinition definition = mosaic.Definition();
        definition.version = c_mosaicVersion;
        mosaic.SetDefinition(std::move(definition));
        mosaic.Log(c_info.title, "{}", "");
        run.CheckMayCommit();
        mosaic.Finish();
    }
};

template struct ClassRecordOf<GPUpgradeDataset>;

}  // namespace kessaline
