/*
 * Tells why the precision of a dataset is not raised, and changes no data. Refusal picks the
 * message by the dataset's kind, then its format, then its place in the workspace. Validate puts
 * that message on the input whichever it is, while Execute throws it, except for the one about
 * high precision, which becomes a warning.
 */
#include "host/data/catalog.h"
#include "server/tool_component.h"
#include "tools/administration/messages.h"

namespace kessaline {
namespace {

/// Why the spatial reference of the dataset cannot be raised; every dataset here keeps its coordinates exactly or in
/// high precision, so this gives a reason for each.
Message Refusal(const DataElement& element) {
    const bool isFeatureClass = element.Is(DatasetKind::FeatureClass);
    if (!isFeatureClass && !element.Is(DatasetKind::FeatureDataset))
        return msg::NeedsGeodatabase(element.path);
    const DataFormat format = element.format;
    if (format != DataFormat::Gdb && format != DataFormat::Gpkg && format != DataFormat::Database)
        return msg::NeedsGeodatabase(element.path);
    // A slash in the name within the workspace means a feature dataset around the class:
    // "transport/roads" is answered here, while "roads" goes on to the last message. A feature
    // dataset itself is not put to this test.
    if (isFeatureClass && GPCatalogPath(element.path).NameInWorkspace().find('/') != String::npos)
        return msg::InFeatureDataset(element.path);
    return msg::AlreadyHighPrecision(element.path);
}

}  // namespace

class GPUpgradeSpatialReference final : public ToolComponent<GPUpgradeSpatialReference> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPUpgradeSpatialReference",
        .classId = "DA02DA55-CD38-4CF8-894C-FDDB67ACEAF8"_guid,
        .toolbox = Toolbox::DataManagement,
        .title = "Upgrade Spatial Reference",
        .summary = "Raises the spatial reference of a feature class or feature dataset of a geodatabase to high "
                   "precision. Every dataset here is exact or high precision already, so it only says so.",
    };

private:
    // The order has to match that of ParameterInfo, as values are fetched by these positions.
    enum Index { Input, XYResolution, ZResolution, MResolution, Output };

    void ParameterInfo(ParameterListBuilder& list) const override {
        list.Input("input_dataset", {5104, "Input Dataset"},
                   DataType::Composite({DataType::FeatureClass, DataType::FeatureDataset}));
        list.Input("xy_resolution", {5105, "XY Resolution"}, DataType::Double).Optional();
        list.Input("z_resolution", {5106, "Z Resolution"}, DataType::Double).Optional();
        list.Input("m_resolution", {5107, "M Resolution"}, DataType::Double).Optional();
        list.Derived("output_dataset", {5108, "Output Dataset"},
                     DataType::Composite({DataType::FeatureClass, DataType::FeatureDataset}))
            .SameAs(Input);
    }

    void Validate(Validation& validation) override {
        // An input that has an error already keeps that message instead of getting the one from
        // Refusal.
        if (!validation.InternalValidate() || validation.HasError(Input))
            return;
        if (const DataElement* element = validation.Element(Input))
            validation.SetBadParameter(Input, Refusal(*element));
    }

    /// A dataset that is high precision already needs nothing, which is no failure.
    void Execute(Execution& run) override {
        const DataElement* element = run.Element(Input);
        // Without a described element there is no kind or format for Refusal to judge, so the run
        // fails here.
        if (!element)
            throw Error(msg::CannotReadSpatialReference(run.Path(Input)), E_FAIL);
        const Message refusal = Refusal(*element);
        // The ids are compared, not the messages, since the message made by Refusal also carries
        // the path of the dataset.
        if (refusal.id != msg::AlreadyHighPrecision.id)
            throw Error(refusal, E_FAIL);
        run.Warn(refusal);
    }
};

template struct ClassRecordOf<GPUpgradeSpatialReference>;

}  // namespace kessaline
