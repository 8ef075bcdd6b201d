#include "engines/photogrammetry/ortho_tables.h"
#include "host/data/mosaic/mosaic_operations.h"
#include "host/data/raster/functions/function_template.h"
#include "host/geometry/projection.h"
#include "server/image_tool.h"
#include "server/messages.h"
#include "server/tool_component.h"
#include "tools/raster/dem_heights.h"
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

    /// The stored name of the raster function that carries an applied solution (docs/raster-functions.md).
    static constexpr StringView c_function = "BlockAdjustment";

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

    static bool Adjusting(const ParameterValues& values) {
        return EqualsNoCase(Trim(values.Text(Operation)), "ADJUST");
    }

    void Validate(Validation& validation) override {
        validation.InternalValidate();
        const bool adjusting = Adjusting(validation);
        validation.EnableParameter(Solution, adjusting);
        validation.EnableParameter(PanToMs, adjusting);
        if (adjusting && !validation.Has(Solution))
            validation.SetBadParameter(Solution, msg::SolutionTableRequired());
    }

    /// One applied solution of an item: the function around its raster.
    struct Applied {
        String kind;
        ImageCorrection correction;
    };

    /// Splits the item's raster into its own and the solutions applied to it, the outermost last.
    static String Unwrap(const String& raster, std::vector<Applied>* applied) {
        if (!IsFunctionText(raster))
            return raster;
        const FunctionTemplate function = FunctionTemplate::Parse(raster);
        const RasterFunctionNode& root = function.Root();
        if (!EqualsNoCase(root.function, c_function))
            return raster;
        const FunctionValue* inner = root.Find("Raster");
        const FunctionValue* kind = root.Find("Kind");
        const FunctionValue* parameters = root.Find("Parameters");
        if (!inner || !kind || !parameters)
            return raster;
        const String within = inner->kind == FunctionValue::Kind::Function ? FunctionTemplate(*inner->function).ToJson()
                                                                           : inner->AsText();
        const String own = Unwrap(within, applied);
        if (applied)
            applied->push_back({kind->AsText(), ReadSolutionParameters(kind->AsText(), parameters->AsText(), raster)});
        return own;
    }

    static String Wrap(const String& raster, StringView kind, const String& parameters) {
        RasterFunctionNode node{.function = String(c_function)};
        node.Set("Raster", IsFunctionText(raster) ? FunctionValue::Of(FunctionTemplate::Parse(raster).Root())
                                                  : FunctionValue::Text(raster));
        node.Set("Kind", FunctionValue::Text(String(kind)));
        node.Set("Parameters", FunctionValue::Text(parameters));
        return FunctionTemplate(std::move(node)).ToJson();
    }

    /// The item's footprint on the ground of its sensor model, at the height of the DEM under its centre (plus the
    /// offset), else at the offset, else at 0; none for an item without a sensor model.
    static std::optional<Geometry> SensorFootprint(const RasterDataset& raster, const SpatialReference& mosaic,
                                                   const std::optional<RasterDataset>& dem,
                                                   std::optional<double> zOffset) {
        const std::unique_ptr<RasterStore> store = raster.OpenStore();
        const std::map<String, String> metadata = store->Metadata();
        std::function<bool(WKSPoint&, double)> toGround;
        SpatialReference ground;
        if (std::shared_ptr<const RpcModel> rpc = store->Rpc()) {
            toGround = [rpc](WKSPoint& p, double h) { return rpc->ToGround(p, h); };
            ground = SpatialReference::FromEpsg(4326);
        } else if (const auto found = metadata.find(String(c_frameCameraKey)); found != metadata.end()) {
            const FrameCamera camera = FrameCamera::FromJson(found->second);
            toGround = [camera](WKSPoint& p, double h) {
                const std::optional<WKSPoint> place = camera.ToGround(p, h);
                if (place)
                    p = *place;
                return place.has_value();
            };
            ground = camera.spatialReference.empty() ? raster.GetSpatialReference()
                                                     : SpatialReference::Parse(camera.spatialReference);
        } else {
            return std::nullopt;
        }
        const RasterGrid& grid = raster.Grid();
        const auto columns = static_cast<double>(grid.columns), rows = static_cast<double>(grid.rows);
        double height = zOffset.value_or(0);
        if (dem) {
            WKSPoint centre{columns / 2, rows / 2};
            if (toGround(centre, height))
                if (const std::optional<double> there = DemHeights(*dem, ground).At(centre))
                    height = *there + zOffset.value_or(0);
        }
        // Eight places along each edge, clockwise from the top left corner.
        std::vector<WKSPoint> ring;
        constexpr int c_steps = 8;
        const WKSPoint corners[] = {{0, 0}, {columns, 0}, {columns, rows}, {0, rows}};
        const Projector toMosaic(ground, mosaic);
        for (int side = 0; side < 4; ++side) {
            const WKSPoint a = corners[side], b = corners[(side + 1) % 4];
            for (int i = 0; i < c_steps; ++i) {
                const double t = static_cast<double>(i) / c_steps;
                WKSPoint p{a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t};
                if (!toGround(p, height))
                    return std::nullopt;
                const std::optional<WKSPoint> there = toMosaic.Project(p);
                if (!there)
                    return std::nullopt;
                ring.push_back(*there);
            }
        }
        ring.push_back(ring.front());
        return Geometry::Polygon(ring);
    }

    /// The footprint moved by a correction on the ground, or back.
    static void Move(Geometry& shape, const std::array<double, 6>& c, bool back) {
        const double det = c[1] * c[5] - c[2] * c[4];
        for (WKSPoint& p : shape.XY()) {
            if (back) {
                const double x = p.x - c[0], y = p.y - c[3];
                p = {(c[5] * x - c[2] * y) / det, (c[1] * y - c[4] * x) / det};
            } else {
                p = {c[0] + c[1] * p.x + c[2] * p.y, c[3] + c[4] * p.x + c[5] * p.y};
            }
        }
    }

    void Execute(Execution& run) override {
        PrimaryItems block = OpenPrimaryItems(run, InMosaic, "Category IN (1,5)");
        MosaicDataset& mosaic = block.mosaic;
        if (mosaic.IsReferenced())
            throw Error(msg::MosaicIsReferenced(mosaic.Path()), E_INVALIDARG);
        const bool adjusting = Adjusting(run);
        const bool footprints = BooleanOr(run, AdjustFootprints, false);
        std::optional<RasterDataset> dem;
        if (run.Has(Dem))
            dem = OpenRasterParameter(run, Dem);
        const std::optional<double> zOffset = run.Double(ZOffset);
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
            MosaicItem& item = mosaic.Item(oid);
            if (adjusting) {
                const auto found = solution.find(oid);
                if (found == solution.end())
                    continue;
                const auto& [kind, parameters] = found->second;
                item.raster = Wrap(item.raster, kind, parameters);
                if (footprints && !item.shape.IsEmpty()) {
                    if (EqualsNoCase(kind, "Frame") || EqualsNoCase(kind, "RPC")) {
                        if (auto shape =
                                SensorFootprint(RasterDataset::Open(item.raster), mosaic.Reference(), dem, zOffset))
                            item.shape = std::move(*shape);
                    } else {
                        Move(item.shape, ReadSolutionParameters(kind, parameters, run.Text(Solution)).coefficients,
                             false);
                    }
                }
            } else {
                std::vector<Applied> applied;
                const String own = Unwrap(item.raster, &applied);
                if (applied.empty())
                    continue;
                item.raster = own;
                if (footprints && !item.shape.IsEmpty()) {
                    if (auto shape =
                            SensorFootprint(RasterDataset::Open(item.raster), mosaic.Reference(), dem, zOffset)) {
                        item.shape = std::move(*shape);
                    } else {
                        for (auto it = applied.rbegin(); it != applied.rend(); ++it)
                            Move(item.shape, it->correction.coefficients, true);
                    }
                }
            }
            mosaic.Touch(oid);
            changed.push_back(oid);
        }
        if (adjusting && changed.empty())
            throw Error(msg::NoSolutionForItems(run.Text(Solution), run.Text(InMosaic)), E_INVALIDARG);
        if (footprints)
            BuildBoundary(mosaic, {.items = block.items});
        run.CheckMayCommit();
        mosaic.Finish();
        run.Set(OutMosaic, mosaic.Path());
        run.Inform(Format("{} items {}.", changed.size(), adjusting ? "adjusted" : "reset"));
    }
};

template const ComponentClass& ClassOf<GPApplyAdjustments>();

}  // namespace kessaline
