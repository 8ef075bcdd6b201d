#include "tools/raster/shapes_to_raster.h"

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "host/data/raster/raster.h"
#include "host/geometry/densify.h"
#include "platform/messages.h"
#include "platform/parallel.h"
#include "tools/raster/messages.h"
#include "tools/raster/raster_parameters.h"

namespace kessaline {

namespace {

/// The vertices of a shape from which polygons are cut into slabs of the rows of windows.
constexpr size_t c_cutVertices = 4096;

/// One step of cutting a ring to a side of the line y = `at`, above it or below it, as its points come one by one:
/// it hands on the points on that side, and where the ring crosses the line the point where it does, so that its
/// pieces join along the line.
struct RingCut {
    double at;
    bool above;
    std::function<void(const WKSPoint&)> next;
    std::optional<WKSPoint> first, previous;

    bool Inside(const WKSPoint& point) const { return above ? point.y >= at : point.y <= at; }

    void Edge(const WKSPoint& p, const WKSPoint& q) const {
        if (Inside(p) != Inside(q))
            next({p.x + (at - p.y) * (q.x - p.x) / (q.y - p.y), at});
        if (Inside(q))
            next(q);
    }
    void Add(const WKSPoint& point) {
        if (previous)
            Edge(*previous, point);
        else
            first = point;
        previous = point;
    }
    /// The edge back to the first point.
    void Close() const {
        if (previous && first)
            Edge(*previous, *first);
    }
};

/// The polygon cut to the slab from `bottom` to `top`: rings within it as they are, rings that cross its edges cut
/// along them, and none of those wholly outside it. A ring goes through both cuts point by point, never copied whole.
Geometry WithinSlab(const Geometry& polygon, double bottom, double top) {
    Geometry part(GeometryType::Polygon);
    std::vector<WKSPoint> kept;
    for (size_t path = 0; path < polygon.PathCount(); ++path) {
        const std::span<const WKSPoint> ring = polygon.PathXY(path);
        if (ring.size() < 4)
            continue;
        kept.clear();
        RingCut lower{.at = bottom, .above = true, .next = [&](const WKSPoint& point) { kept.push_back(point); }};
        RingCut upper{.at = top, .above = false, .next = [&](const WKSPoint& point) { lower.Add(point); }};
        // The last point closes the ring, and the cuts close it again.
        for (size_t i = 0; i + 1 < ring.size(); ++i)
            upper.Add(ring[i]);
        upper.Close();
        lower.Close();
        if (kept.size() < 3)
            continue;
        part.BeginPath();
        for (const WKSPoint& point : kept)
            part.AddPoint(point);
        part.AddPoint(kept.front());
    }
    return part;
}

/// The crossings of a polygon that reaches across several windows, in one row of windows: made by the first of those
/// windows that needs them, shared with the others, and let go once the last of them has taken them.
class SharedCrossings {
public:
    using Crossings = FeatureRasterizer::CentreCrossings;

    explicit SharedCrossings(int64_t windows) : m_windows(windows) {}

    /// For the window that `engine` started; a window that comes again, once they are let go, makes its own.
    std::shared_ptr<const Crossings> Take(const FeatureRasterizer& engine, const Geometry& polygon) {
        std::shared_ptr<const Crossings> taken;
        {
            const std::lock_guard lock(m_guard);
            if (!m_made) {
                m_made = true;
                m_crossings = std::make_shared<const Crossings>(engine.PolygonCentreCrossings(polygon));
            }
            taken = m_crossings;
            Leave();
        }
        return taken ? taken : std::make_shared<const Crossings>(engine.PolygonCentreCrossings(polygon));
    }
    /// For a window that needs none of them.
    void Pass() {
        const std::lock_guard lock(m_guard);
        Leave();
    }

private:
    void Leave() {
        if (--m_windows <= 0)
            m_crossings.reset();
    }

    std::mutex m_guard;
    int64_t m_windows;
    bool m_made = false;
    std::shared_ptr<const Crossings> m_crossings;
};

/// How the rows of a conversion give their values: those of the value field, a text field's by the number of each
/// text in the order met, the object id's by the row's id; none of a row without a number in the priority field,
/// where one is named, or without a value.
struct FeatureValues {
    std::optional<int> field, priority;
    bool text = false, oid = false, real = false;
    StringValueTable texts;
    FeatureValueRange range;
    /// Without object ids, running numbers, so that each feature keeps a value of its own.
    uint32_t running = 0;

    FeatureValues(const ParameterValues& values, const FeatureSource& input) {
        const String& name = values.Text(ShapeRasterRun::valueField);
        field = input.FindField(name);
        if (!field)
            throw Error(msg::FieldNotFound(name, input.Name()), E_INVALIDARG);
        const FieldType type = input.GetFields()[*field].type;
        text = type == FieldType::Text;
        oid = type == FieldType::Oid;
        real = type == FieldType::Single || type == FieldType::Double;
        const String& priorityName = values.Text(ShapeRasterRun::priorityField);
        if (!priorityName.empty() && !EqualsNoCase(priorityName, "NONE"))
            priority = input.FieldIndex(priorityName);
    }

    struct Taken {
        uint32_t id;
        double priority, value;
    };
    /// The row's value, which the range then counts.
    std::optional<Taken> Take(const Row& row) {
        Taken taken{.id = row.oid >= 0 ? static_cast<uint32_t>(row.oid) : ++running, .priority = 0, .value = 0};
        if (priority) {
            const std::optional<double> number = row[*priority].ToDouble();
            if (!number)
                return std::nullopt;
            taken.priority = *number;
        }
        if (oid) {
            taken.value = static_cast<double>(taken.id);
        } else {
            const Variant& cell = row[*field];
            if (cell.IsNull())
                return std::nullopt;
            if (text) {
                taken.value = texts.IndexOf(cell.ToText()) + 1;
            } else if (const std::optional<double> number = cell.ToDouble()) {
                taken.value = *number;
            } else {
                return std::nullopt;
            }
        }
        range.Add(taken.value, real);
        return taken;
    }
};

}  // namespace

void FeatureValueRange::Add(double value, bool realField) {
    // Whole numbers of a field of 64 bits, as a .gpkg holds them, may lie beyond 32 bits too.
    if (m_integral) {
        const bool inRange = value >= -2147483648.0 && value <= 2147483647.0;
        if (!inRange || (realField && std::trunc(value) != value))
            m_integral = false;
    }
    // Whole values are tested too, for they are kept in reals once a later value is not whole: otherwise the type
    // would hang on the order of the features, and 16777217 before 0.5 would be stored as 16777216.
    if (m_fitsFloat && value != 0)
        m_fitsFloat = std::abs((static_cast<double>(static_cast<float>(value)) - value) / value) < 1e-10;
    if (!m_integral)
        return;
    const auto whole = static_cast<int32_t>(std::clamp(std::trunc(value), -2147483648.0, 2147483647.0));
    m_minimum = std::min(m_minimum, whole);
    m_maximum = std::max(m_maximum, whole);
}

std::pair<PixelType, double> FeatureValueRange::PixelTypeAndNoData() const {
    if (!m_integral)
        return m_fitsFloat ? std::pair(PixelType::F32, -3.4028234663852886e38)
                           : std::pair(PixelType::F64, -1.7976931348623157e308);
    if (m_minimum > m_maximum || (m_minimum >= 0 && m_maximum < 255))
        return {PixelType::U8, 255};
    if (m_minimum > -32768 && m_maximum <= 32767)
        return {PixelType::S16, -32768};
    if (m_minimum >= 0 && m_maximum < 65535)
        return {PixelType::U16, 65535};
    if (m_minimum > std::numeric_limits<int32_t>::min())
        return {PixelType::S32, -2147483648.0};
    return {PixelType::F64, -1.7976931348623157e308};
}

void StartFeatureBlock(FeatureRasterizer& engine, const RasterGrid& grid, const CellWindow& window, PixelType type,
                       double noData) {
    engine.SetOrigin({grid.left, grid.top});
    engine.SetBlockSize(static_cast<int>(window.columns), static_cast<int>(window.rows));
    engine.SetPixelType(type, noData);
    const double left = grid.left + static_cast<double>(window.column) * grid.cellWidth;
    const double top = grid.top - static_cast<double>(window.row) * grid.cellHeight;
    engine.SetExtent({left, top - static_cast<double>(window.rows) * grid.cellHeight,
                      left + static_cast<double>(window.columns) * grid.cellWidth, top});
}

void AddTextColumn(Execution& run, const RasterDataset& raster, const String& field, const StringValueTable& texts) {
    Progressor progress = run.Progress("Adding string field...");
    progress.Show("Adding string field...");
    try {
        const std::unique_ptr<RasterStore> store = raster.OpenStore(true);
        store->AddTextColumn(0, field, static_cast<int>(2 * texts.LongestLength()), [&](double value) {
            const auto code = static_cast<int64_t>(value) - 1;
            return code >= 0 && code < static_cast<int64_t>(texts.Size())
                       ? String(texts.StringAt(static_cast<int>(code)))
                       : String();
        });
        store->Close();
    } catch (const Error&) {
        run.Warn(msg::InvalidFieldName(field).With(
            "The raster's attribute table cannot hold its texts, so it holds only the codes that stand for them."));
    }
}

void FeatureRasterParameters(ParameterListBuilder& list, std::vector<GeometryType> shapes, StringView assignments,
                             bool shapeValues) {
    std::vector<FieldType> valueTypes = {FieldType::SmallInteger, FieldType::Integer, FieldType::Single,
                                         FieldType::Double,       FieldType::Text,    FieldType::Oid};
    if (shapeValues)
        valueTypes.push_back(FieldType::Geometry);
    list.Input("in_features", {2632, "Input Features"}, DataType::FeatureLayer).ShapeTypes(std::move(shapes));
    list.Input("value_field", {2125, "Value field"}, DataType::Field)
        .DependsOn(ShapeRasterRun::input)
        .FieldTypes(std::move(valueTypes));
    list.Output("out_rasterdataset", {2089, "Output Raster Dataset"}, DataType::RasterDataset);
    list.Input("cell_assignment", {2128, "Cell assignment type"}, DataType::Text)
        .Optional(assignments.substr(0, assignments.find(',')))
        .Keywords(assignments);
    list.Input("priority_field", {2126, "Priority field"}, DataType::Text).Optional("NONE");
    list.Input("cellsize", {2086, "Cellsize"}, DataType::CellSize).Optional();
}

void ValidateShapeRaster(Validation& validation) {
    using Run = ShapeRasterRun;
    if (validation.UpdateValues())
        validation.GenerateDefaultOutputPath(Run::output, Run::input);
    if (validation.UpdateValues() && !validation.IsAltered(Run::valueField) && validation.Element(Run::input)) {
        if (const auto oid = validation.Element(Run::input)->schema.fields.NameOf(FieldType::Oid))
            validation.Set(Run::valueField, *oid);
    }
    validation.InternalValidate();
    CheckFeatureRasterParameters(validation);
}

std::optional<RasterCells> ShapeRasterCells(const ParameterValues& values, int parameter) {
    if (parameter != ShapeRasterRun::output)
        return std::nullopt;
    // The values are read only for a format that cannot hold every type that they may take.
    const String& path = values.Path(parameter);
    constexpr PixelType c_valueTypes[] = {PixelType::U8,  PixelType::S16, PixelType::U16,
                                          PixelType::S32, PixelType::F32, PixelType::F64};
    if (std::ranges::none_of(c_valueTypes,
                             [&](PixelType type) { return CellsMisfit(path, {.pixelType = type}).has_value(); }))
        return std::nullopt;
    const FeatureSource input = values.DecodeFeatureLayer(ShapeRasterRun::input);
    FeatureValues taken(values, input);
    std::vector<int> fields = {*taken.field};
    if (taken.priority)
        fields.push_back(*taken.priority);
    const CursorPtr rows = input.Only(fields).Search();
    for (Row row; rows->Next(row);)
        taken.Take(row);
    return RasterCells{.pixelType = taken.range.PixelTypeAndNoData().first};
}

void ConvertShapesToRaster(Execution& run, const ShapeRasterRun& parameters) {
    // The format library loads while the features are read, which they all are before any cell is written.
    LoadRastersAhead();
    const FeatureSource input = run.DecodeFeatureLayer(parameters.input);
    const String& output = run.Path(parameters.output);
    run.CheckOutput(output);

    FeatureValues values(run, input);
    const std::optional<int> fieldIndex = values.field, priorityIndex = values.priority;

    // The cells lie in the output coordinate system where the environment gives one.
    const Environment& environment = run.GetEnvironment();
    SpatialReference reference = input.GetSpatialReference();
    FeatureSource source =
        input.Only(priorityIndex ? std::vector{*fieldIndex, *priorityIndex} : std::vector{*fieldIndex}, true);
    if (const std::optional<SpatialReference> target = environment.OutputCoordinateSystem();
        target && !target->IsUnknown()) {
        reference = *target;
        source = source.ProjectedTo(reference);
    }

    struct Shape {
        uint32_t id;
        Geometry geometry;
        WKSEnvelope box;
    };
    FeatureValueRecords records;
    std::vector<Shape> shapes;
    WKSEnvelope found;
    int64_t scanned = 0;
    Progressor listing = run.Progress(Format(parameters.listing, 1));
    // Decoded on a thread of their own while this one gathers them.
    for (Row& row : run.ReadAhead(source.Usable())) {
        if (scanned++ % 1000 == 0)
            listing.Show(Format(parameters.listing, scanned));
        const std::optional<FeatureValues::Taken> taken = values.Take(row);
        if (!taken)
            continue;
        const uint32_t id = taken->id;
        records.AddValueRecord(id, taken->priority, taken->value);
        if (row.shape.IsEmpty())
            continue;
        const WKSEnvelope box = row.shape.Envelope();
        found.Include(box);
        shapes.push_back({id, std::move(row.shape), box});
    }
    records.Finish();

    WKSEnvelope area = found;
    if (const std::optional<WKSEnvelope> aoi = run.ProcessingExtentIn(reference))
        area = *aoi;
    if (!(area.xMax >= area.xMin) || !(area.yMax >= area.yMin))
        throw Error(msg::NoExtent(), E_INVALIDARG);
    const double cell = run.Has(parameters.cellSize) ? CellSizeOfText(run.Text(parameters.cellSize))
                                                     : DefaultFeatureCellSize(environment, area);
    if (!(cell > 0))
        throw Error(msg::CellSizeNotPositive(), E_INVALIDARG);
    const RasterGrid grid = GridOver(area, cell, environment, reference);
    // Curves become straight segments that the cells cannot tell from them.
    const GeometrySettingGuard setting(reference.IsUnknown() ? nullptr : &reference, {cell, cell});
    for (Shape& item : shapes) {
        if (item.geometry.HasCurves()) {
            item.geometry = setting.Linearize(item.geometry);
            item.box = item.geometry.Envelope();
        }
    }
    const auto [pixelType, noData] = values.range.PixelTypeAndNoData();
    const RasterShape shape{.grid = grid,
                            .bands = 1,
                            .pixelType = pixelType,
                            .noData = {noData},
                            .wkt = reference.Wkt(SpatialReference::WktDialect::Version1),
                            .placed = true};
    // Stored in the tiles that the tile size setting asks for, else in those of every new raster.
    RasterWriteOptions options{.workColumns = c_featureWorkCells,
                               .workRows = c_featureWorkCells,
                               .statistics = true,
                               .attributeTable = !IsFloatingPoint(pixelType)};
    ApplyCompressionEnvironment(environment, options);

    // The shapes that meet each window of the blocks, and a cell around it, in the order of their ids.
    std::ranges::sort(shapes, {}, &Shape::id);
    const int64_t across = (grid.columns + c_featureWorkCells - 1) / c_featureWorkCells;
    const int64_t down = (grid.rows + c_featureWorkCells - 1) / c_featureWorkCells;
    std::vector<std::vector<uint32_t>> byBlock(static_cast<size_t>(across * down));
    const bool centres = parameters.rasterizer(records, {cell, cell}).TakesPolygonCentres();
    std::map<std::pair<size_t, int64_t>, SharedCrossings> crossings;
    const auto blockOf = [](double cells, int64_t size, int64_t count) {
        return std::clamp<int64_t>(static_cast<int64_t>(std::floor(cells / static_cast<double>(size))), 0, count - 1);
    };
    for (size_t i = 0; i < shapes.size(); ++i) {
        const WKSEnvelope& box = shapes[i].box;
        if (box.xMin > grid.left + grid.columns * cell || box.xMax < grid.left || box.yMin > grid.top ||
            box.yMax < grid.top - grid.rows * cell)
            continue;
        const int64_t c0 = blockOf(grid.ColumnAt(box.xMin) - 1, c_featureWorkCells, across);
        const int64_t c1 = blockOf(grid.ColumnAt(box.xMax) + 1, c_featureWorkCells, across);
        const int64_t r0 = blockOf(grid.RowAt(box.yMax) - 1, c_featureWorkCells, down);
        const int64_t r1 = blockOf(grid.RowAt(box.yMin) + 1, c_featureWorkCells, down);
        for (int64_t r = r0; r <= r1; ++r)
            for (int64_t c = c0; c <= c1; ++c)
                byBlock[static_cast<size_t>(r * across + c)].push_back(static_cast<uint32_t>(i));
        // The windows of a row find a polygon that reaches across several of them where its boundary crosses their
        // rows once for all.
        if (centres && c1 > c0) {
            for (int64_t r = r0; r <= r1; ++r)
                crossings.try_emplace({i, r}, c1 - c0 + 1);
        }
    }
    // A polygon of many vertices that meets several rows of windows is cut once into the slab of each such row, two
    // rows of cells beyond it either side, so that a window looks at the part of the boundary that nears its rows
    // rather than at all of it. The slab's edges lie on cell edges, away from the centres of the window's rows.
    std::map<std::pair<size_t, int64_t>, Geometry> slabs;
    if (parameters.coveringPolygons) {
        std::vector<std::pair<size_t, int64_t>> cuts;
        for (size_t i = 0; i < shapes.size(); ++i) {
            const WKSEnvelope& box = shapes[i].box;
            if (shapes[i].geometry.VertexCount() < c_cutVertices)
                continue;
            const int64_t r0 = blockOf(grid.RowAt(box.yMax) - 1, c_featureWorkCells, down);
            const int64_t r1 = blockOf(grid.RowAt(box.yMin) + 1, c_featureWorkCells, down);
            for (int64_t r = r0; r1 > r0 && r <= r1; ++r)
                cuts.emplace_back(i, r);
        }
        std::vector<Geometry> parts(cuts.size());
        ParallelFor(cuts.size(), [&](size_t k) {
            const auto [i, r] = cuts[k];
            const double top = grid.top - static_cast<double>(r * c_featureWorkCells - 2) * cell;
            const double bottom = grid.top - static_cast<double>((r + 1) * c_featureWorkCells + 2) * cell;
            parts[k] = WithinSlab(shapes[i].geometry, bottom, top);
        });
        for (size_t k = 0; k < cuts.size(); ++k)
            slabs.emplace(cuts[k], std::move(parts[k]));
    }
    // Blocks that no shape meets are not written.
    options.emptyBlock = [&](int64_t block) { return byBlock[static_cast<size_t>(block)].empty(); };
    // The pyramids are built before the cells appear, and appear with them.
    options.beforePublishing = [&](const RasterDataset& rasterized) { BuildEnvironmentPyramids(run, rasterized); };
    run.CheckMayCommit();
    Progressor rasterizing = run.Progress("Rasterizing...");
    // The features of a window, as the engine that gives its cells.
    const auto burn = [&](const CellWindow& window) {
        const int64_t block = FeatureWindowNumber(grid, window);
        FeatureRasterizer engine = parameters.rasterizer(records, {cell, cell});
        StartFeatureBlock(engine, grid, window, pixelType, noData);
        const double left = grid.left + static_cast<double>(window.column) * cell,
                     top = grid.top - static_cast<double>(window.row) * cell;
        const WKSEnvelope blockBox{left, top - static_cast<double>(window.rows) * cell,
                                   left + static_cast<double>(window.columns) * cell, top};
        for (const uint32_t i : byBlock[static_cast<size_t>(block)]) {
            const auto slab = slabs.find({i, block / across});
            const Geometry& near = slab != slabs.end() ? slab->second : shapes[i].geometry;
            const auto shared = crossings.find({i, block / across});
            if (parameters.coveringPolygons && shapes[i].box.Contains(blockBox) && PolygonContains(near, blockBox)) {
                engine.AddCoveringPolygon(shapes[i].id);
                if (shared != crossings.end())
                    shared->second.Pass();
            } else if (shared != crossings.end()) {
                engine.AddPolygonCentres(*shared->second.Take(engine, near), shapes[i].id);
            } else {
                parameters.add(engine, near, shapes[i].id);
            }
        }
        return engine;
    };
    // The cells go as they are stored, where the type holds the features' values, without being values first.
    const RasterDataset written = WriteRaster(
        output, shape, options, [&] { rasterizing.Step(); },
        [&](const CellWindow& window, int64_t, int, std::span<double> cells) { burn(window).WriteCells(cells); },
        [&](const CellWindow& window, int, std::span<std::byte> cells) {
            return burn(window).WriteStoredCells(cells);
        });
    if (values.text && options.attributeTable)
        AddTextColumn(run, written, input.GetFields()[*fieldIndex].name, values.texts);
}

}  // namespace kessaline
