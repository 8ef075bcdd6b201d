/*
 * Registers a geoprocessing tool that builds or updates the seamlines of a mosaic dataset.
 * Validate enables parameters by sort and method, and ProposeDefaults derives values from the
 * levels and items of the chosen mosaic dataset. ExecuteImpl turns the parameters into one
 * SeamlineOptions, limits it to an area, puts the matching mosaic method first and calls
 * BuildSeamlines. For DISPARITY it also passes a callback that prices the cells of an overlap from
 * stereo heights; a shared counter carries the overlaps without a price back for a warning.
 */
#include <cmath>

#include "engines/photogrammetry/stereo.h"
#include "host/data/mosaic/mosaic_operations.h"
#include "host/framework/messages.h"
#include "host/geometry/set_operators.h"
#include "host/geometry/usable_positions.h"
#include "server/image_tool.h"
#include "server/messages.h"
#include "tools/mosaic/messages.h"
#include "tools/raster/raster_parameters.h"

namespace kessaline {

class GPBuildSeamlines final : public ImageToolComponent<GPBuildSeamlines> {
public:
    GPBuildSeamlines() { inputParameterIndex = InMosaic; }

    static constexpr ToolInfo c_info{
        .className = "GPBuildSeamlines",
        .classId = "1E51651F-1FB6-40C3-8D4D-04D720DE52C8"_guid,
        .toolbox = Toolbox::DataManagement,
        .title = "Build Seamlines",
        .summary = "Ranks the items of a mosaic dataset and gives each the part of the mosaic that it shows, so that "
                   "where items overlap the mosaic takes the one ranked first.",
    };

private:
    // In the order in which ParameterInfo adds the parameters. Output therefore stands before the
    // three sliver and region sizes, which are added after it.
    enum Index {
        InMosaic,
        CellSize,
        SortMethod,
        SortOrder,
        OrderByAttribute,
        OrderByBaseValue,
        ViewPoint,
        ComputationMethod,
        BlendWidth,
        BlendTypeIndex,
        RequestSize,
        RequestSizeType,
        BlendWidthUnits,
        AreaOfInterest,
        WhereClause,
        UpdateExisting,
        Output,
        MinRegionSize,
        MinThinnessRatio,
        MaxSliverSize
    };

    static constexpr Keyword<SeamlineSort> c_sorts[] = {{"NORTH_WEST", SeamlineSort::NorthWest},
                                                        {"CLOSEST_TO_VIEWPOINT", SeamlineSort::ClosestToViewpoint},
                                                        {"BY_ATTRIBUTE", SeamlineSort::ByAttribute}};
    static constexpr Keyword<SeamlineMethod> c_methods[] = {{"GEOMETRY", SeamlineMethod::Geometry},
                                                            {"RADIOMETRY", SeamlineMethod::Radiometry},
                                                            {"COPY_FOOTPRINT", SeamlineMethod::CopyFootprint},
                                                            {"COPY_TO_SIBLING", SeamlineMethod::CopyToSibling},
                                                            {"EDGE_DETECTION", SeamlineMethod::EdgeDetection},
                                                            {"VORONOI", SeamlineMethod::Voronoi},
                                                            {"DISPARITY", SeamlineMethod::Disparity}};

    void ParameterInfo(ParameterListBuilder& list) const override {
        const Label processing{31073, "Processing"}, advanced{0, "Advanced Options"},
            slivers{0, "Sliver Removal Options"};
        AddMosaicDatasetParameter(list, Direction::Input);
        // Holds several values. Those that are not positive numbers draw a warning in Validate and
        // are left out by ExecuteImpl.
        list.Input("cell_size", {5389, "Cell Size"}, DataType::MultiValue(DataType::Double))
            .Optional()
            .DefaultFrom("the cell sizes of the mosaic dataset's levels of primary items (with seamlines, where "
                         "update_existing is UPDATE_EXISTING)")
            .Category(advanced);
        list.Input("sort_method", {147, "Sort Method"}, DataType::Text).Optional("NORTH_WEST").Keywords(c_sorts);
        list.Switch("sort_order", {2228, "Sort Ascending"}, "ASCENDING", "DESCENDING", true);
        list.Input("order_by_attribute", {148, "Sort Attribute"}, DataType::Field)
            .Optional()
            .DependsOn(InMosaic)
            .FieldTypes({FieldType::SmallInteger, FieldType::Integer, FieldType::Single, FieldType::Double,
                         FieldType::Date, FieldType::Oid});
        list.Input("order_by_base_value", {2251, "Sort Base Value"}, DataType::Text).Optional();
        list.Input("view_point", {2268, "View Point"}, DataType::Point).Optional();
        list.Input("computation_method", {279, "Computation Method"}, DataType::Text)
            .Optional("RADIOMETRY")
            .Keywords(c_methods);
        // Has no default: without a value ExecuteImpl passes -1, which tells an absent width apart
        // from a width of 0.
        list.Input("blend_width", {5750, "Blend Width"}, DataType::Double).Optional().Category(processing);
        list.Input("blend_type", {5751, "Blend Type"}, DataType::Text)
            .Optional("BOTH")
            .Keywords("BOTH, INSIDE, OUTSIDE")
            .Category(processing);
        list.Input("request_size", {5752, "Request Size"}, DataType::Long)
            .Optional("1000")
            .DefaultFrom("1000 where request_size_type is PIXELS, 5 where it is PIXELSIZE_FACTOR")
            .Within(Domain::Range(0, 25000000))
            .Category(processing);
        list.Input("request_size_type", {31013, "Request Size Type"}, DataType::Text)
            .Optional("PIXELS")
            .Keywords("PIXELS, PIXELSIZE_FACTOR")
            .Category(processing);
        list.Input("blend_width_units", {315, "Blend Width Units"}, DataType::Text)
            .Optional("PIXELS")
            .Keywords("PIXELS, GROUND_UNITS")
            .Category(processing);
        list.Input("area_of_interest", {5859, "Area of Interest"}, DataType::FeatureLayer).Optional();
        list.Input("where_clause", {2132, "Query Definition"}, DataType::SqlExpression).Optional().DependsOn(InMosaic);
        list.Switch("update_existing", {31065, "Update Existing Seamlines"}, "UPDATE_EXISTING", "IGNORE_EXISTING",
                    false);
        // The output is derived from the input mosaic dataset, which is changed in place;
        // ExecuteImpl sets it to the same path.
        AddMosaicDatasetParameter(list, Direction::Output, InMosaic);
        list.Input("min_region_size", {491, "Minimum Region Size"}, DataType::Long)
            .Optional("100")
            .DefaultFrom("a thousandth of the cells of an item of the mosaic dataset at its busiest level, at least "
                         "1; 100 where it has no such item")
            .Within(Domain::Range(1, 2147483647))
            .Category(advanced);
        list.Input("min_thinness_ratio", {492, "Minimum Thinness Ratio"}, DataType::Double)
            .Optional("0.05")
            .Category(slivers);
        list.Input("max_sliver_size", {493, "Maximum Sliver Size"}, DataType::Long)
            .Optional("20")
            .DefaultFrom("a fiftieth of the side in cells of an item of the mosaic dataset at its busiest level; 20 "
                         "where it has no such item")
            .Category(slivers);
    }

    static constexpr Keyword<BlendType> c_blends[] = {
        {"BOTH", BlendType::Both}, {"INSIDE", BlendType::Inside}, {"OUTSIDE", BlendType::Outside}};

    void Validate(Validation& validation) override {
        const String sort = validation.Text(SortMethod);
        // Only a known or empty sort changes what is enabled. Text that matches no keyword leaves
        // the three parameters below as they were. An empty sort disables all three, as NORTH_WEST
        // does.
        if (sort.empty() || EqualsNoCase(sort, "NORTH_WEST") || EqualsNoCase(sort, "CLOSEST_TO_VIEWPOINT") ||
            EqualsNoCase(sort, "BY_ATTRIBUTE")) {
            const bool byAttribute = EqualsNoCase(sort, "BY_ATTRIBUTE");
            validation.EnableParameter(OrderByAttribute, byAttribute);
            validation.EnableParameter(OrderByBaseValue, byAttribute);
            validation.EnableParameter(ViewPoint, EqualsNoCase(sort, "CLOSEST_TO_VIEWPOINT"));
        }
        // Run for its error alone, so that text that is neither a number nor a date is marked on
        // the parameter before the tool runs.
        if (validation.IsAltered(OrderByBaseValue) && validation.Has(OrderByBaseValue))
            validation.Check(OrderByBaseValue, [&] { BaseValueOf(validation); });
        // An empty method is treated as RADIOMETRY, the same fallback that ExecuteImpl uses.
        const String method = validation.Has(ComputationMethod) ? validation.Text(ComputationMethod) : "RADIOMETRY";
        // The request size and its type are enabled for these two methods alone.
        const bool followsCells = EqualsNoCase(method, "RADIOMETRY") || EqualsNoCase(method, "EDGE_DETECTION");
        // For these two methods the cell size is disabled; for the others, DISPARITY included, it
        // stays open.
        const bool ownCells = EqualsNoCase(method, "COPY_TO_SIBLING") || EqualsNoCase(method, "VORONOI");
        validation.EnableParameter(RequestSize, followsCells);
        validation.EnableParameter(RequestSizeType, followsCells);
        validation.EnableParameter(CellSize, !ownCells);
        // Updating keeps the order and the method of the seamlines that are there.
        const bool update = validation.Boolean(UpdateExisting);
        validation.EnableParameter(SortMethod, !update);
        validation.EnableParameter(SortOrder, !update);
        validation.EnableParameter(ComputationMethod, !update);
        // Values are changed only where the validation allows it. A type of PIXELSIZE_FACTOR puts
        // 5 into an untouched request size, and PIXELS or no type puts 1000. Widths in cells are
        // rounded half up: 2.5 becomes 3 and 2.4 becomes 2, while a width in ground units keeps
        // its fraction.
        if (validation.UpdateValues()) {
            // A request size that the user gave stays; else it follows its type.
            if (validation.IsAltered(RequestSizeType) && !validation.IsAltered(RequestSize))
                validation.Set(RequestSize, EqualsNoCase(validation.Text(RequestSizeType), "PIXELS") ||
                                                    !validation.Has(RequestSizeType)
                                                ? "1000"
                                                : "5");
            // A blend width in cells is a whole number of them.
            if (validation.Has(BlendWidth) && !EqualsNoCase(validation.Text(BlendWidthUnits), "GROUND_UNITS"))
                if (const auto width = validation.Double(BlendWidth))
                    validation.Set(BlendWidth, NumberText(std::floor(*width + 0.5)));
        }
        for (const Value& member : validation[CellSize].Members()) {
            // Written as a negated comparison so that it also catches NaN; text that is no number
            // counts as 0 and is caught as well. ExecuteImpl skips the same members, so the
            // warning tells what the run will do.
            if (!(member.Number().value_or(0) > 0))
                validation.SetWarningParameter(CellSize, msg::CellSizeIgnored(member.Text()));
        }
        // Proposals are made only for a changed mosaic dataset that passed its check. Running
        // last, they can override what was enabled above, such as the blend width units and
        // update_existing.
        if (validation.IsAltered(InMosaic) && CheckMosaicParameter(validation, InMosaic, true) &&
            validation.UpdateValues())
            ProposeDefaults(validation);
    }

    /// From the mosaic dataset: its levels' cell sizes, the sliver sizes of a typical item, and whether it has
    /// seamlines to update.
    static void ProposeDefaults(Validation& validation) {
        // An optional declared outside the try block, so that the opened mosaic dataset outlives
        // it and the handler covers the opening alone.
        std::optional<MosaicDataset> opened;
        try {
            opened.emplace(MosaicDataset::Open(MosaicPath(validation, InMosaic)));
        } catch (const Error&) {
            // Without an open mosaic dataset there is nothing to propose from, so the parameters
            // keep their values and no error is raised here.
            return;
        }
        const MosaicDataset& mosaic = *opened;
        const bool update = validation.Boolean(UpdateExisting);
        StringArray sizes;
        for (const MosaicLevel& level : mosaic.Levels()) {
            // Takes the levels that the cell_size default describes as those of primary items:
            // flags 1 passes, flags 3 does not. When updating, a level must also have seamlines
            // already.
            if ((level.flags & 1) != 0 && (level.flags & 2) == 0 && (!update || level.hasSeamlines))
                sizes.push_back(NumberText(level.cellSize));
        }
        // A value that the user entered is kept; the same test guards the two sizes proposed
        // further down.
        if (!validation.IsAltered(CellSize))
            validation.Set(CellSize, Join(sizes, ";"));
        // The level that shows the most primary items, and the first of them with an area.
        const MosaicLevel* busiest = nullptr;
        // Starting from 0 with a strict comparison below means that a level without primary items
        // is never chosen, and that of two levels with equal counts the first one wins.
        size_t most = 0;
        for (const MosaicLevel& level : mosaic.Levels()) {
            // An item belongs to a level when its lowPS lies within the level's range, both ends
            // included.
            const size_t count = static_cast<size_t>(std::ranges::count_if(mosaic.Items(), [&](const MosaicItem& item) {
                return item.category == c_primaryItem && item.lowPS <= level.maxPS && item.lowPS >= level.minPS;
            }));
            if (count > most) {
                most = count;
                busiest = &level;
            }
        }
        // `busiest` stays null when no level shows a primary item. The cell size must be above 0
        // because its square is divided by below.
        if (busiest && busiest->cellSize > 0) {
            double area = 0;
            for (const MosaicItem& item : mosaic.Items()) {
                // The area is assigned inside the condition, after the other tests, so only items
                // of the level are measured. The loop stops at the first positive area and leaves
                // it in `area`.
                if (item.category == c_primaryItem && item.lowPS <= busiest->maxPS && item.lowPS >= busiest->minPS &&
                    (area = item.shape.Area()) > 0)
                    break;
            }
            // The item's size in cells of the level. An item of 5000 by 5000 units at cell size 10
            // has 25,000,000 / 100 = 250,000 cells; that proposes a minimum region of 250 and a
            // sliver size of floor(500 * 0.02) = 10. An item of 400 cells gives floor(0.4) = 0 for
            // the region, which is raised to 1.
            const double cells = area / (busiest->cellSize * busiest->cellSize);
            // At least 1, the least that the parameter takes, so that small items run with what is proposed.
            if (!validation.IsAltered(MinRegionSize))
                validation.Set(MinRegionSize, NumberText(std::max(1.0, std::floor(cells * 0.001))));
            if (!validation.IsAltered(MaxSliverSize))
                validation.Set(MaxSliverSize, NumberText(std::floor(std::sqrt(cells) * 0.02)));
        }
        // A seamline table of whole widths takes them in cells alone.
        const TablePtr seamlines = mosaic.OpenTable("_seamlines");
        // Empty when the table has no such field; the units then stay open to choice, as they do
        // for a field of another type.
        const std::optional<int> width = seamlines->GetFields().Find("BlendWidth");
        const bool wholeWidths = width && seamlines->GetFields()[*width].type == FieldType::Integer;
        if (wholeWidths)
            validation.Set(BlendWidthUnits, "PIXELS");
        validation.EnableParameter(BlendWidthUnits, !wholeWidths);
        // One level with seamlines is enough to offer an update. Without any, the switch is set
        // back to IGNORE_EXISTING and disabled.
        const bool hasSeamlines =
            std::ranges::any_of(mosaic.Levels(), [](const MosaicLevel& l) { return l.hasSeamlines; });
        if (!hasSeamlines)
            validation.Set(UpdateExisting, "IGNORE_EXISTING");
        validation.EnableParameter(UpdateExisting, hasSeamlines);
    }

    /// The base value of BY_ATTRIBUTE: a number, or a date as its serial number.
    static double BaseValueOf(const ParameterValues& values) {
        // Takes the base class of parameter values, so Validate and ExecuteImpl read the text by
        // the same rules.
        const String& text = values.Text(OrderByBaseValue);
        // Blank text means a base of 0, not an error.
        if (Trim(text).empty())
            return 0;
        // Tried before the date, so text that reads as a number is never taken for a date: 2020 is
        // the number 2020, not a year.
        if (const auto number = ParseDouble(text))
            return *number;
        if (const auto date = DateTime::Parse(text))
            return date->Serial();
        throw Error(msg::InvalidInputData(text).With("The sort base value is a number or a date."), E_INVALIDARG);
    }

    /// The union of the area of interest's features; an area that cannot be read fails the run, rather than
    /// building the seamlines everywhere.
    static Geometry AreaOf(Execution& run, const SpatialReference& reference) {
        // An empty geometry means no area was given; ExecuteImpl then uses the processing extent
        // alone, if there is one.
        if (!run.Has(AreaOfInterest))
            return {};
        FeatureSource source;
        try {
            source = run.DecodeFeatureLayer(AreaOfInterest);
        } catch (const Error& error) {
            // Names the parameter and keeps the cause, so that a layer that cannot be opened is
            // told apart from one that fails while it is read.
            throw Error(msg::CannotReadParameter("area_of_interest").With(error.what()), E_INVALIDARG);
        }
        std::vector<Geometry> shapes;
        // Runs parallel to `shapes`: both grow together and only for features with a shape, so
        // that the same index names the feature in the vertex check below.
        std::vector<ObjectId> ids;
        try {
            WarnOfDataWithoutSystem(run, run.Text(AreaOfInterest), source.GetSpatialReference(), reference);
            for (const Row& feature : run.Read(source, reference)) {
                if (!feature.shape.IsEmpty()) {
                    shapes.push_back(feature.shape);
                    ids.push_back(feature.oid);
                }
            }
        } catch (const Error& error) {
            // A cancellation passes through unchanged; wrapped in the error below, it would be
            // reported as an area that cannot be read.
            if (error.IsCancellation())
                throw;
            throw Error(msg::CannotCreateCursor(run.Text(AreaOfInterest)).With(error.what()), E_FAIL);
        }
        // Read, but not usable: refused as such rather than as an area that cannot be read.
        for (size_t i = 0; i < shapes.size(); ++i)
            RequireUsableVertices(shapes[i], [&] { return Format("feature {} of {}", ids[i], source.text); });
        return shapes.empty() ? Geometry() : Union(std::span<const Geometry>(shapes));
    }

    /// The mosaic methods that M allows, with the one that this sort stands for first.
    static void PutMethodFirst(MosaicDataset& mosaic, StringView method) {
        // A copy, edited through the reference `allowed` and handed back as a whole by
        // SetDefinition; the mosaic dataset does not change until then.
        MosaicDefinition definition = mosaic.Definition();
        String& allowed = definition.properties["AllowedMosaicMethods"];
        String list(method);
        // Names may be separated by commas or semicolons, and the result uses commas. The chosen
        // method is skipped where it is met, so it is not listed twice: with ByAttribute, the list
        // "Center;NorthWest,ByAttribute" becomes "ByAttribute,Center,NorthWest".
        for (const String& part : Split(allowed, ',')) {
            for (const String& name : Split(part, ';')) {
                const String item(Trim(name));
                if (!item.empty() && !EqualsNoCase(item, method))
                    list += "," + item;
            }
        }
        // Has to come before the definition is moved from, since `allowed` refers into it.
        allowed = list;
        mosaic.SetDefinition(std::move(definition));
    }

    /// Of DISPARITY: for a pair of items that Build Stereo Model made a stereo model, the cost of a cell is how far
    /// the height that the pair shows there lies from the middle height of their overlap, so that the seam runs where
    /// the two images agree, on the ground, and round what stands above it. Pairs that are no stereo model, or whose
    /// images do not match, are counted in `unmatched`.
    static auto DisparityCost(const MosaicDataset& mosaic, const Poll& poll, std::shared_ptr<int64_t> unmatched) {
        // Pairs are kept in the order of the stereo model, first image before second; the callback
        // looks them up both ways round.
        std::set<std::pair<ObjectId, ObjectId>> models;
        for (const MosaicSideRow& row : mosaic.SideRows("_stereo")) {
            const auto value = [&](const char* field) {
                const auto found = row.values.find(field);
                return found == row.values.end() ? std::nullopt : found->second.ToInteger();
            };
            // A row counts only with both item ids. A missing Selected value counts as selected,
            // and only an explicit 0 leaves the pair out.
            if (value("ItemOID1") && value("ItemOID2") && value("Selected").value_or(1) != 0)
                models.emplace(*value("ItemOID1"), *value("ItemOID2"));
        }
        // The pairs, the poll and the spatial reference are held by value, so the callback does
        // not depend on this function's locals after it returns. The counter is shared with
        // ExecuteImpl, which reads it once the build is over. An empty result means that there are
        // no costs for this overlap.
        return [models, poll, unmatched, reference = mosaic.Reference()](
                   const MosaicItem& upper, const MosaicItem& lower,
                   const RasterGrid& grid) -> std::optional<std::vector<double>> {
            // Upper and lower are the order of the mosaic, which need not be that of the stereo
            // model. The images are therefore swapped where the model was made the other way
            // round.
            const bool ordered = models.contains({upper.oid, lower.oid});
            if (!ordered && !models.contains({lower.oid, upper.oid})) {
                ++*unmatched;
                return std::nullopt;
            }
            const MosaicItem& first = ordered ? upper : lower;
            const MosaicItem& second = ordered ? lower : upper;
            // Heights about every three cells of the images, which matching needs to tell places apart.
            const double spacing = std::max(grid.cellWidth, 3 * std::max(upper.lowPS, lower.lowPS));
            std::vector<SurfacePoint> points;
            try {
                // The matching is limited to the part of the grid where both footprints lie, since
                // only there do both images show the ground.
                const Geometry area =
                    Intersect(Geometry::Rectangle(grid.Extent()), Intersect(upper.shape, lower.shape));
                points = MatchStereoPair(OpenItemRaster(first), OpenItemRaster(second), area, reference,
                                         DenseMatching::Epipolar, spacing, poll);
            } catch (const Error& error) {
                // Only a cancellation leaves the callback. Any other error leaves `points` empty,
                // so a pair that cannot be matched is counted below and does not fail the whole
                // run.
                if (error.IsCancellation())
                    throw;
            }
            if (points.empty()) {
                ++*unmatched;
                return std::nullopt;
            }
            // The middle height of each cell of the spacing, and of them all.
            const auto across = static_cast<int64_t>(std::ceil(grid.Extent().Width() / spacing));
            // Rounded up so that a partial block at the right or lower edge is kept. With images
            // of 0.2 and 0.3 on a grid of cell 0.5, the spacing is max(0.5, 0.9) = 0.9, and an
            // extent of 100 needs 112 blocks, not 111.
            const auto down = static_cast<int64_t>(std::ceil(grid.Extent().Height() / spacing));
            std::vector<std::vector<double>> heights(static_cast<size_t>(across * down));
            std::vector<double> all;
            for (const SurfacePoint& point : points) {
                // Floored before the cast, because a cast alone would turn -0.4 into 0 and let a
                // point just outside the left edge into the first column. Rows count downwards
                // from the top, as in the grid.
                const auto column = static_cast<int64_t>(std::floor((point.x - grid.left) / spacing));
                const auto row = static_cast<int64_t>(std::floor((grid.top - point.y) / spacing));
                if (column < 0 || row < 0 || column >= across || row >= down)
                    continue;
                heights[static_cast<size_t>(row * across + column)].push_back(point.z);
                all.push_back(point.z);
            }
            // Needs at least one value, and reorders the vector that it is given. For an even
            // count it takes the upper of the two middle values: of 4 values, the third smallest.
            const auto median = [](std::vector<double>& values) {
                std::ranges::nth_element(values, values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2));
                return values[values.size() / 2];
            };
            // Points may have been found and yet all lie outside the grid. Stopping here also
            // guarantees a median for `ground` and at least one known block for the average below.
            if (all.empty()) {
                ++*unmatched;
                return std::nullopt;
            }
            const double ground = median(all);
            // NaN marks a block without heights, which keeps it apart from a block that lies
            // exactly at the middle height and costs 0.
            std::vector<double> coarse(heights.size(), c_nan);
            double sum = 0;
            int64_t known = 0;
            for (size_t i = 0; i < heights.size(); ++i) {
                if (heights[i].empty())
                    continue;
                // The distance counts the same above and below the middle height, so a pit repels
                // the seam just as a roof does.
                coarse[i] = std::abs(median(heights[i]) - ground);
                sum += coarse[i];
                ++known;
            }
            // A cell without a height costs what a cell costs on average.
            std::vector<double> cost(static_cast<size_t>(grid.CellCount()));
            for (int64_t row = 0; row < grid.rows; ++row) {
                for (int64_t column = 0; column < grid.columns; ++column) {
                    const WKSPoint centre = grid.CellCenter(column, row);
                    // Finds the block that holds the centre of the cell. The clamp keeps rounding
                    // at the right and lower edges from giving an index one past the last block.
                    const int64_t x = std::clamp<int64_t>(
                                      static_cast<int64_t>(std::floor((centre.x - grid.left) / spacing)), 0,
                                      across - 1),
                                  y = std::clamp<int64_t>(
                                      static_cast<int64_t>(std::floor((grid.top - centre.y) / spacing)), 0, down - 1);
                    const double value = coarse[static_cast<size_t>(y * across + x)];
                    // Costs are stored row by row from the top. With blocks costing 1 and 3 and a
                    // third unknown, cells in the third cost (1 + 3) / 2 = 2, so the seam is
                    // neither drawn to gaps in the heights nor kept from them.
                    cost[static_cast<size_t>(row * grid.columns + column)] =
                        std::isnan(value) ? sum / static_cast<double>(known) : value;
                }
            }
            return cost;
        };
    }

    void ExecuteImpl(Execution& run, const ImageRunSettings& settings) override {
        MosaicDataset& mosaic = RequireMosaic(settings, true);
        run.Set(Output, mosaic.Path());
        // The query and a layer's selection together decide the items. The fallbacks cover
        // parameters without a value; those for the region and sliver sizes are the fixed
        // defaults, not the ones that ProposeDefaults derives.
        SeamlineOptions options{.items = mosaic.SelectItems(run.Text(WhereClause), settings.layerItems),
                                .sort = run.Choice(SortMethod, c_sorts),
                                .ascending = BooleanOr(run, SortOrder, true),
                                .method = run.Has(ComputationMethod) ? run.Choice(ComputationMethod, c_methods)
                                                                     : SeamlineMethod::Radiometry,
                                .blendWidth = run.Double(BlendWidth).value_or(-1),
                                .blendType = run.Choice(BlendTypeIndex, c_blends),
                                .blendInGroundUnits = EqualsNoCase(run.Text(BlendWidthUnits), "GROUND_UNITS"),
                                .requestSize = run.Long(RequestSize).value_or(1000),
                                .requestSizeIsFactor = EqualsNoCase(run.Text(RequestSizeType), "PIXELSIZE_FACTOR"),
                                .minRegionSize = run.Long(MinRegionSize).value_or(100),
                                .minThinnessRatio = run.Double(MinThinnessRatio).value_or(0.05),
                                .maxSliverSize = run.Long(MaxSliverSize).value_or(20),
                                .updateExisting = run.Boolean(UpdateExisting)};
        // Drops the members that Validate warned about. With none left, the list of cell sizes
        // goes to BuildSeamlines empty.
        for (const Value& member : run[CellSize].Members())
            if (const auto size = member.Number(); size && *size > 0)
                options.cellSizes.push_back(*size);
        // The attribute and the base value are read only for this sort, so leftover text in them
        // cannot fail a run that sorts another way.
        if (options.sort == SeamlineSort::ByAttribute) {
            options.attribute = run.Text(OrderByAttribute);
            options.baseValue = BaseValueOf(run);
        }
        if (options.sort == SeamlineSort::ClosestToViewpoint) {
            const auto point = run.Get<WKSPoint>(ViewPoint);
            // Validate only enables the view point and does not demand it, so the run has to
            // refuse a missing or unreadable one itself.
            if (!point)
                throw Error(msg::InvalidInputData(run.Has(ViewPoint) ? run.Text(ViewPoint) : "view_point")
                                .With("CLOSEST_TO_VIEWPOINT needs a view point."),
                            E_INVALIDARG);
            options.viewPoint = point;
        }
        // Shared because the cost callback counts into it during BuildSeamlines, while it is read
        // here afterwards.
        const auto unmatched = std::make_shared<int64_t>(0);
        if (options.method == SeamlineMethod::Disparity)
            options.disparity = DisparityCost(mosaic, run.Poller(), unmatched);
        // Read before the mosaic dataset's definition is touched, so that an unreadable area ends
        // the run before anything is changed.
        options.areaOfInterest = AreaOf(run, mosaic.Reference());
        // The processing extent narrows a given area and takes its place where there is none. With
        // neither, the area stays empty.
        if (const std::optional<WKSEnvelope> area = run.ProcessingExtentIn(mosaic.Reference())) {
            const Geometry extent = Geometry::Rectangle(*area);
            options.areaOfInterest =
                options.areaOfInterest.IsEmpty() ? extent : Intersect(options.areaOfInterest, extent);
        }
        // Indexed by the numeric value of the sort, so the entries must keep the order of the
        // SeamlineSort values: north-west, viewpoint, attribute.
        static constexpr StringView c_allowed[] = {"NorthWest", "Viewpoint", "ByAttribute"};
        PutMethodFirst(mosaic, c_allowed[static_cast<int>(options.sort)]);
        Progressor progress = run.Progress("Building seamlines");
        BuildSeamlines(mosaic, options, [&] { progress.Step(); });
        // Read only after the build, when the callback has seen its overlaps. For methods other
        // than DISPARITY the count stays 0 and nothing is said.
        if (*unmatched > 0)
            run.Warn(msg::OverlapsWithoutDisparity(*unmatched, mosaic.Path()));
        mosaic.Log(c_info.title, "{}", run.Text(WhereClause));
        // Comes after the last change and the log entry, directly before Finish.
        run.CheckMayCommit();
        mosaic.Finish();
    }
};

template struct ClassRecordOf<GPBuildSeamlines>;

}  // namespace kessaline
