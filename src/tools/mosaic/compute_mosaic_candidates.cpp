/*
 * Decides which items of a mosaic dataset remain candidates for its mosaic, given the greatest
 * overlap and the greatest loss of area allowed. The input may be a dataset or a layer, and
 * MosaicOfParameter reduces both to a path and a query, in Validate as in ExecuteImpl. ExecuteImpl
 * opens the dataset itself, joins the layer's query to the item filter, and reports how many items
 * ComputeCandidates dropped.
 */
#include "host/data/catalog.h"
#include "host/data/layer.h"
#include "host/framework/messages.h"
#include "platform/messages.h"
#include "tools/mosaic/item_parameters.h"
#include "tools/raster/mosaic_items_parameter.h"

namespace kessaline {

class GPComputeMosaicCandidates final : public ImageToolComponent<GPComputeMosaicCandidates> {
public:
    GPComputeMosaicCandidates() {
        inputParameterIndex = InMosaic;
        // The input can be a layer, whose dataset is known only after MosaicOfParameter has
        // resolved it, so ExecuteImpl does the opening.
        openInputDataset = false;
    }

    static constexpr ToolInfo c_info{
        .className = "GPComputeMosaicCandidates",
        .classId = "DA0D5941-C157-44AD-80D1-B6640D8241CA"_guid,
        .toolbox = Toolbox::DataManagement,
        .title = "Compute Mosaic Candidates",
        .summary = "Marks in the field Candidate which primary items of a mosaic dataset its mosaic needs: those that "
                   "overlap the others most are dropped while the area that only they cover stays within the loss "
                   "allowed.",
    };

private:
    enum Index { InMosaic, MaximumOverlap, MaximumAreaLoss, Output };

    void ParameterInfo(ParameterListBuilder& list) const override {
        list.Input("in_mosaic_dataset", {5786, "Input Mosaic Dataset"},
                   DataType::Composite({DataType::MosaicDataset, DataType::MosaicLayer}));
        list.Input("maximum_overlap", {477, "Maximum Area Overlap"}, DataType::Double).Optional("0.6");
        list.Input("maximum_area_loss", {496, "Maximum Area Loss Allowed"}, DataType::Double).Optional("0.05");
        list.Derived("out_mosaic_dataset", {5792, "Output Mosaic Dataset"}, DataType::MosaicDataset).SameAs(InMosaic);
    }

    void Validate(Validation& validation) override {
        if (!validation.IsAltered(InMosaic) || !validation.Has(InMosaic))
            return;
        const auto shown = MosaicOfParameter(validation, InMosaic);
        // Two failures are told apart: a text that names a layer of the session or an existing
        // dataset has the wrong type, while one that names neither was not found.
        if (!shown) {
            const String& text = validation.Text(InMosaic);
            validation.SetBadParameter(
                InMosaic, LayerStore::Session().Find(text) || DatasetExists(MosaicPath(validation, InMosaic))
                              ? msg::WrongValueType(text, "mosaic dataset")
                              : msg::DatasetNotFound(text));
            return;
        }
        CheckMosaicDataset(validation, InMosaic, shown->first, true);
    }

    void ExecuteImpl(Execution& run, const ImageRunSettings& given) override {
        // A layer's query narrows the candidates to the items that it shows, as the processing extent does.
        const auto shown = MosaicOfParameter(run, InMosaic);
        if (!shown)
            throw Error(msg::CannotOpen(run.Text(InMosaic)).With("It is no mosaic dataset."), E_FAIL);
        // The settings arrive as const, so a copy takes the dataset opened here; RequireMosaic and
        // ItemFilterOf then work from that copy.
        ImageRunSettings settings = given;
        settings.mosaic = std::make_shared<MosaicDataset>(MosaicDataset::Open(shown->first, true));
        MosaicDataset& mosaic = RequireMosaic(settings, true);
        run.Set(Output, mosaic.Path());
        // The tool has no where clause parameter, hence the index -1. The query that came with the
        // input is put into the filter on the next line, before ComputeCandidates uses it.
        ItemFilter filter = ItemFilterOf(run, -1, settings, mosaic);
        filter.whereClause = shown->second;
        // The fallbacks 0.6 and 0.05 repeat the defaults in ParameterInfo; change them together.
        const int64_t dropped = ComputeCandidates(mosaic, filter, run.Double(MaximumOverlap).value_or(0.6),
                                                  run.Double(MaximumAreaLoss).value_or(0.05));
        run.CheckMayCommit();
        mosaic.Finish();
        run.Inform(Format("{}.", Counted(dropped, "item is no mosaic candidate", "items are no mosaic candidates")));
    }
};

template struct ClassRecordOf<GPComputeMosaicCandidates>;

}  // namespace kessaline
