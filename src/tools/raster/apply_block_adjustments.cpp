/*
 * Changes the images of a mosaic dataset by a block adjustment's solutions, or undoes such
 * changes. For ADJUST, Execute reads and checks the whole solution table into a map by image id,
 * then applies the entries found to their items; for RESET the map stays empty and the items are
 * reset instead. Both ways fill one list of changed items, on which the error and the closing
 * message rest.
 */
#include "engines/photogrammetry/ortho_tables.h"
#include "host/data/mosaic/mosaic_operations.h"
#include "server/image_tool.h"
#include "server/messages.h"
#include "server/tool_component.h"
#include "tools/raster/block_solution.h"
#include "tools/raster/messages.h"
#include "tools/raster/mosaic_items_parameter.h"
#include "tools/raster/raster_parameters.h"

namespace kessaline {

class GPApplyAdjustments final : public ToolComponent<GPApplyAdjustments> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPApplyAdjustments",
        .classId = "FE15B48D-4C1C-49F5-A5C2-8F5FA2DEA962"_guid,
        .toolbox = Toolbox::DataManagement,
        .title = "Apply Block Adjustments",
        .summary = "Applies the solution of a block adjustment to the images of a mosaic dataset, or takes the "
                   "applied ones off again, and can rebuild their footprints and the boundary.",
    };

private:
    enum Index { InMosaic, Operation, Solution, PanToMs, OutMosaic, Dem, ZOffset, ControlPoints, AdjustFootprints };

    void ParameterInfo(ParameterListBuilder& list) const override {
        list.Input("in_mosaic_dataset", {5786, "Input Mosaic Dataset"},
                   DataType::Composite({DataType::MosaicDataset, DataType::Layer}));
        list.Input("adjustment_operation", {5799, "Adjustment Operation"}, DataType::Text)
            .Default("ADJUST")
            .Keywords("ADJUST, RESET");
        list.Input("input_solution_table", {5787, "Input Solution Table"}, DataType::TableView).Optional();
        list.Input("pan_to_ms_scaling_factor", {31018, "Pan-To-MS Scaling Factor"}, DataType::Double).Optional();
        list.Derived("out_mosaic_dataset", {5792, "Output Mosaic Dataset"}, DataType::MosaicDataset).SameAs(InMosaic);
        list.Input("DEM", {360, "Input DEM"},
                   DataType::Composite(
                       {DataType::RasterDataset, DataType::RasterLayer, DataType::MosaicDataset, DataType::Layer}))
            .Optional();
        list.Input("zoffset", {485, "Z offset"}, DataType::Double).Optional();
        list.Input("control_point_table", {386, "Control Point Table"}, DataType::TableView).Optional();
        list.Switch("adjust_footprints", {415, "Adjust Footprints"}, "ADJUST_FOOTPRINTS", "NO_ADJUST_FOOTPRINTS",
                    false);
    }

    // Shared by Validate and Execute so that both read the keyword alike: case and surrounding
    // blanks do not matter, and any other text counts as a reset.
    static bool Adjusting(const ParameterValues& values) {
        return EqualsNoCase(Trim(values.Text(Operation)), "ADJUST");
    }

    void Validate(Validation& validation) override {
        validation.InternalValidate();
        const bool adjusting = Adjusting(validation);
        validation.EnableParameter(Solution, adjusting);
        validation.EnableParameter(PanToMs, adjusting);
        // The table is declared optional because RESET has no use for it; for ADJUST this check
        // makes it required.
        if (adjusting && !validation.Has(Solution))
            validation.SetBadParameter(Solution, msg::SolutionTableRequired());
    }

    void Execute(Execution& run) override {
        // The clause picks the items worked on; a solution for an image outside them is read and
        // checked but changes nothing.
        PrimaryItems block = OpenPrimaryItems(run, InMosaic, "Category IN (1,5)");
        MosaicDataset& mosaic = block.mosaic;
        if (mosaic.IsReferenced())
            throw Error(msg::MosaicIsReferenced(mosaic.Path()), E_INVALIDARG);
        const bool adjusting = Adjusting(run);
        const bool footprints = BooleanOr(run, AdjustFootprints, false);
        FootprintHeights heights{.zOffset = run.Double(ZOffset)};
        if (run.Has(Dem))
            heights.dem = OpenRasterParameter(run, Dem);
        // This parameter and the scaling factor are accepted but have no effect here, which the
        // warnings say. A scaling factor of 0 counts as not given.
        if (run.Has(ControlPoints))
            run.Warn(msg::NotReadOnApplying("control_point_table"));
        if (adjusting && run.Double(PanToMs).value_or(0) != 0)
            run.Warn(msg::NotReadOnApplying("pan_to_ms_scaling_factor"));

        // The solution of each image, by its id.
        std::map<ObjectId, std::pair<String, String>> solution;
        if (adjusting) {
            const TableSource table = run.DecodeTableView(Solution);
            const Fields& fields = table.table->GetFields();
            const auto image = fields.Find("ImageID"), kind = fields.Find("Kind"),
                       parameters = fields.Find("Parameters");
            if (!image || !kind || !parameters)
                throw Error(msg::NotAControlPointTable(run.Text(Solution), !image  ? "ImageID"
                                                                           : !kind ? "Kind"
                                                                                   : "Parameters"),
                            E_INVALIDARG);
            // Rows without an ImageID are passed over before their parameters are checked. Of two
            // rows for one image the one read last stays, as the assignment replaces the earlier
            // pair.
            for (const Row& row : run.Read(table))
                if (const auto id = row[*image].ToInteger()) {
                    // Checked before anything changes.
                    ReadSolutionParameters(row[*kind].Text(), row[*parameters].Text(), run.Text(Solution));
                    solution[*id] = {row[*kind].Text(), row[*parameters].Text()};
                }
        }

        std::vector<ObjectId> changed;
        for (const ObjectId oid : block.items) {
            run.CheckTrackCancel();
            if (adjusting) {
                const auto found = solution.find(oid);
                // An image without a solution stays as it is and is not counted: with 10 items and
                // solutions for 6 of them, the message says 6 items adjusted.
                if (found == solution.end())
                    continue;
                ApplySolution(mosaic, oid, found->second.first, found->second.second, footprints, heights);
            } else if (!ResetSolutions(mosaic, oid, footprints, heights)) {
                continue;
            }
            changed.push_back(oid);
        }
        // Adjusting nothing is an error, raised before the boundary is rebuilt or the mosaic
        // dataset finished; a reset that changes nothing ends normally with a count of 0.
        if (adjusting && changed.empty())
            throw Error(msg::NoSolutionForItems(run.Text(Solution), run.Text(InMosaic)), E_INVALIDARG);
        // Built over all the items, not just the changed ones, and after the loop, since that is
        // where footprints may change.
        if (footprints)
            BuildBoundary(mosaic, {.items = block.items});
        run.CheckMayCommit();
        mosaic.Finish();
        run.Set(OutMosaic, mosaic.Path());
        run.Inform(Format("{} {}.", Counted(std::ssize(changed), "item", "items"), adjusting ? "adjusted" : "reset"));
    }
};

template struct ClassRecordOf<GPApplyAdjustments>;

}  // namespace kessaline
