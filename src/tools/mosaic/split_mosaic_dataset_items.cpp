/*
 * Splits the merged items that the query and the run settings select, and finishes the mosaic
 * dataset only after a last check that the run may commit. Validation and execution ask for the
 * mosaic with the same flag, so both hold it to the same demand.
 */
#include "tools/mosaic/item_parameters.h"

namespace kessaline {

class GPSplitMosaicDatasetItems final : public ImageToolComponent<GPSplitMosaicDatasetItems> {
public:
    GPSplitMosaicDatasetItems() { inputParameterIndex = InMosaic; }

    static constexpr ToolInfo c_info{
        .className = "GPSplitMosaicDatasetItems",
        .classId = "73C31A92-0105-4D9D-A6B3-E3BC6250CC64"_guid,
        .toolbox = Toolbox::DataManagement,
        .title = "Split Mosaic Dataset Items",
        .summary = "Takes the merged items of a mosaic dataset that a query or the processing extent chooses apart "
                   "into the items that they mosaic, as they were before they were merged.",
    };

private:
    // The values are parameter positions, so they follow the order of the calls in ParameterInfo.
    enum Index { InMosaic, WhereClause, Output };

    void ParameterInfo(ParameterListBuilder& list) const override {
        AddMosaicDatasetParameter(list, Direction::Input);
        list.Input("where_clause", {2132, "Query Definition"}, DataType::SqlExpression).Optional().DependsOn(InMosaic);
        AddMosaicDatasetParameter(list, Direction::Output, InMosaic);
    }

    void Validate(Validation& validation) override {
        if (validation.IsAltered(InMosaic))
            CheckMosaicParameter(validation, InMosaic, true);
    }

    void ExecuteImpl(Execution& run, const ImageRunSettings& settings) override {
        MosaicDataset& mosaic = RequireMosaic(settings, true);
        run.Set(Output, mosaic.Path());
        const int64_t split = SplitItems(mosaic, ItemFilterOf(run, WhereClause, settings, mosaic));
        // The check has to stand before Finish, which completes the edit; the count is reported
        // last, so a run that fails on the way never claims a split.
        run.CheckMayCommit();
        mosaic.Finish();
        run.Inform(Format("{} merged items were split.", split));
    }
};

template struct ClassRecordOf<GPSplitMosaicDatasetItems>;

}  // namespace kessaline
