/*
 * Works out the range of cell sizes at which items of an existing mosaic dataset are shown and
 * keeps the result in that same dataset. Validate checks the input while parameters are edited and
 * proposes the tolerance that the dataset itself holds. ExecuteImpl checks both factors again,
 * turns the where clause into a list of items and hands it with the options to
 * ComputeCellSizeRanges. The output parameter is therefore just the path of the input, and Finish
 * has to come after the computation.
 */
#include "host/data/mosaic/mosaic_operations.h"
#include "server/image_tool.h"
#include "tools/mosaic/item_parameters.h"
#include "tools/mosaic/messages.h"

namespace kessaline {

class GPCalculateCellSizeRanges final : public ImageToolComponent<GPCalculateCellSizeRanges> {
public:
    GPCalculateCellSizeRanges() { inputParameterIndex = InMosaic; }

    static constexpr ToolInfo c_info{
        .className = "GPCalculateCellSizeRanges",
        .classId = "DF74199C-8F53-4B52-AA04-706F2A4447E0"_guid,
        .toolbox = Toolbox::DataManagement,
        .title = "Calculate Cell Size Ranges",
        .summary = "Groups the items of a mosaic dataset into levels by their cell sizes, and gives each item the "
                   "range of cell sizes at which it is shown.",
    };

private:
    // The values are the positions of the parameters, so their order must be that of the calls in
    // ParameterInfo; a new parameter needs its enumerator at the same place.
    enum Index { InMosaic, WhereClause, ComputeMinimum, ComputeMaximum, RangeFactor, Tolerance, MissingOnly, Output };

    void ParameterInfo(ParameterListBuilder& list) const override {
        const Label advanced{0, "Advanced Options"};
        AddMosaicDatasetParameter(list, Direction::Input);
        list.Input("where_clause", {2132, "Query Definition"}, DataType::SqlExpression).Optional().DependsOn(InMosaic);
        list.Switch("do_compute_min", {82, "Compute Minimum Cell Sizes"}, "MIN_CELL_SIZES", "NO_MIN_CELL_SIZES", true)
            .Category(advanced);
        list.Switch("do_compute_max", {83, "Compute Maximum Cell Sizes"}, "MAX_CELL_SIZES", "NO_MAX_CELL_SIZES", true)
            .Category(advanced);
        list.Input("max_range_factor", {30994, "Maximum Cell Size Range Factor"}, DataType::Double)
            .Optional("10")
            .Category(advanced)
            .DependsOn(ComputeMaximum);
        list.Input("cell_size_tolerance_factor", {144, "Cell Size Tolerance Factor"}, DataType::Double)
            .Optional("0.8")
            .Category(advanced);
        list.Switch("update_missing_only", {146, "Update Missing Values Only"}, "UPDATE_MISSING_ONLY", "UPDATE_ALL",
                    false)
            .Category(advanced);
        AddMosaicDatasetParameter(list, Direction::Output, InMosaic);
    }

    void Validate(Validation& validation) override {
        // The order of the tests matters: the dataset is opened below only once
        // CheckMosaicParameter has accepted it.
        if (validation.IsAltered(InMosaic) && CheckMosaicParameter(validation, InMosaic, false) &&
            !validation.IsAltered(Tolerance) && validation.UpdateValues()) {
            // A factor that the user typed is never replaced; the dataset's own is proposed.
            const double stored = MosaicDataset::Open(MosaicPath(validation, InMosaic)).Definition().cellSizeTolerance;
            // A stored 0.5 is proposed in place of the declared 0.8; a stored zero or less leaves
            // 0.8 standing.
            if (stored > 0)
                validation.SetDefault(Tolerance, NumberText(stored));
        }
        // The factor must lie above 1: 1 is refused, 1.5 passes. Where the value yields no number,
        // the fallback of 10 keeps this message from appearing.
        if (validation.IsAltered(RangeFactor) && validation.Has(RangeFactor) &&
            validation.Double(RangeFactor).value_or(10) <= 1)
            validation.SetBadParameter(RangeFactor, msg::RangeFactorTooSmall());
        // Zero is allowed here, unlike for the range factor.
        if (validation.IsAltered(Tolerance) && validation.Has(Tolerance) &&
            validation.Double(Tolerance).value_or(0) < 0)
            validation.SetBadParameter(Tolerance, msg::ToleranceFactorNegative());
    }

    void ExecuteImpl(Execution& run, const ImageRunSettings& settings) override {
        MosaicDataset& mosaic = RequireMosaic(settings, false);
        run.Set(Output, mosaic.Path());
        // Absent factors become 10 and 0.8, the defaults declared in ParameterInfo, and so pass
        // both checks below.
        const double factor = run.Double(RangeFactor).value_or(10), tolerance = run.Double(Tolerance).value_or(0.8);
        if (factor <= 1)
            throw Error(msg::RangeFactorTooSmall(), E_INVALIDARG);
        if (tolerance < 0)
            throw Error(msg::ToleranceFactorNegative(), E_INVALIDARG);
        ComputeCellSizeRanges(mosaic, {.items = FilterItems(mosaic, ItemFilterOf(run, WhereClause, settings, mosaic)),
                                       .computeMinimum = BooleanOr(run, ComputeMinimum, true),
                                       .computeMaximum = BooleanOr(run, ComputeMaximum, true),
                                       .maxRangeFactor = factor,
                                       .toleranceFactor = tolerance,
                                       .updateMissingOnly = BooleanOr(run, MissingOnly, true)});
        // Stands between the computation and Finish, so that a run which may not commit stops
        // before its changes are finished.
        run.CheckMayCommit();
        mosaic.Finish();
    }
};

template struct ClassRecordOf<GPCalculateCellSizeRanges>;

}  // namespace kessaline
