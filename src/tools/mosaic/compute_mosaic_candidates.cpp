#include "tools/mosaic/item_parameters.h"

namespace kessaline {

class GPComputeMosaicCandidates final : public ImageToolComponent<GPComputeMosaicCandidates> {
public:
    GPComputeMosaicCandidates() { inputParameterIndex = InMosaic; }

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
        list.Input("in_mosaic_dataset", {5786, "Input Mosaic Dataset"}, DataType::MosaicDataset);
        list.Input("maximum_overlap", {477, "Maximum Area Overlap"}, DataType::Double).Optional("0.6");
        list.Input("maximum_area_loss", {496, "Maximum Area Loss Allowed"}, DataType::Double).Optional("0.05");
        list.Derived("out_mosaic_dataset", {5792, "Output Mosaic Dataset"}, DataType::MosaicDataset).SameAs(InMosaic);
    }

    void Validate(Validation& validation) override {
        if (validation.IsAltered(InMosaic))
            CheckMosaicParameter(validation, InMosaic, true);
    }

    void ExecuteImpl(Execution& run, const ImageRunSettings& settings) override {
        MosaicDataset& mosaic = RequireMosaic(settings, true);
        run.Set(Output, mosaic.Path());
        const int64_t dropped =
            ComputeCandidates(mosaic, ItemFilterOf(run, -1, settings, mosaic), run.Double(MaximumOverlap).value_or(0.6),
                              run.Double(MaximumAreaLoss).value_or(0.05));
        run.CheckMayCommit();
        mosaic.Finish();
        run.Inform(Format("{} items are no mosaic candidates.", dropped));
    }
};

template const ComponentClass& ClassOf<GPComputeMosaicCandidates>();

}  // namespace kessaline
