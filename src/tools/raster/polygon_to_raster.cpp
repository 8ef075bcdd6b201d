#include "engines/rasterize/feature_rasterizer.h"
#include "host/data/raster/raster.h"
#include "platform/messages.h"
#include "server/tool_component.h"
#include "tools/raster/messages.h"
#include "tools/raster/raster_parameters.h"

namespace kessaline {

class GPPolygon2Raster final : public ToolComponent<GPPolygon2Raster> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPPolygon2Raster",
        .classId = "67EEF564-B361-4F05-A7A4-B9319963366F"_guid,
        .toolbox = Toolbox::Conversion,
        .title = "Polygon to Raster",
        .summary = "Writes a raster whose cells hold the value of the polygon that contains their centre.",
    };

private:
    enum Index { InFeatures, ValueField, OutRasterdataset, CellAssignment, PriorityField, Cellsize };

    void ParameterInfo(ParameterListBuilder& list) const override {
        list.Input("in_features", {2632, "Input Features"}, DataType::FeatureLayer).ShapeTypes({GeometryType::Polygon});
        list.Input("value_field", {2125, "Value field"}, DataType::Field)
            .DependsOn(InFeatures)
            .FieldTypes({FieldType::SmallInteger, FieldType::Integer, FieldType::Single, FieldType::Double,
                         FieldType::Text, FieldType::Oid});
        list.Output("out_rasterdataset", {2089, "Output Raster Dataset"}, DataType::RasterDataset);
        list.Input("cell_assignment", {2128, "Cell assignment type"}, DataType::Text)
            .Optional("CELL_CENTER")
            .Keywords("CELL_CENTER,MAXIMUM_AREA,MAXIMUM_COMBINED_AREA");
        list.Input("priority_field", {2126, "Priority field"}, DataType::Text).Optional("NONE");
        list.Input("cellsize", {2086, "Cellsize"}, DataType::Text).Optional();
    }

    void Validate(Validation& validation) override {
        if (validation.UpdateValues())
            validation.GenerateDefaultOutputPath(OutRasterdataset, InFeatures);
        if (validation.UpdateValues() && !validation.IsAltered(ValueField) && validation.Element(InFeatures)) {
            const Fields& fields = validation.Element(InFeatures)->schema.fields;
            if (const std::optional<int> oid = fields.Find(FieldType::Oid))
                validation.Set(ValueField, fields[*oid].name);
        }
        validation.InternalValidate();
        CheckFeatureRasterParameters(validation);
    }

    struct Polygon {
        int id;
        double value, priority;
        Geometry shape;
        WKSEnvelope box;
    };

    /// The cells whose centres lie inside the polygon or on its boundary, row by row: for each row of `rows` the
    /// spans of columns, within [0, columns).
    static void CoveredCells(const Geometry& shape, const RasterGrid& grid, int64_t firstRow, int64_t lastRow,
                             double tolerance, const std::function<void(int64_t, int64_t, int64_t)>& span) {
        std::vector<double> crossings;
        std::vector<std::pair<double, double>> flats;
        for (int64_t row = firstRow; row <= lastRow; ++row) {
            const double y = grid.top - (static_cast<double>(row) + 0.5) * grid.cellHeight;
            crossings.clear();
            flats.clear();
            for (size_t path = 0; path < shape.PathCount(); ++path) {
                const auto ring = shape.PathXY(path);
                for (size_t i = 0; i + 1 < ring.size(); ++i) {
                    const WKSPoint a = ring[i], b = ring[i + 1];
                    if (std::abs(a.y - y) <= tolerance && std::abs(b.y - y) <= tolerance) {
                        flats.emplace_back(std::min(a.x, b.x), std::max(a.x, b.x));
                        continue;
                    }
                    // Half open, so that a vertex on the line counts once.
                    if ((a.y <= y) == (b.y <= y))
                        continue;
                    crossings.push_back(a.x + (y - a.y) * (b.x - a.x) / (b.y - a.y));
                }
            }
            std::ranges::sort(crossings);
            for (size_t i = 0; i + 1 < crossings.size(); i += 2)
                flats.emplace_back(crossings[i], crossings[i + 1]);
            for (const auto& [from, to] : flats) {
                // Centres from `from` to `to`, both included.
                const auto first = static_cast<int64_t>(std::ceil(grid.ColumnAt(from - tolerance) - 0.5));
                const auto last = static_cast<int64_t>(std::floor(grid.ColumnAt(to + tolerance) - 0.5));
                const int64_t begin = std::max<int64_t>(first, 0), end = std::min(last, grid.columns - 1);
                if (end >= begin)
                    span(row, begin, end);
            }
        }
    }

    void Execute(Execution& run) override {
        const FeatureSource input = run.DecodeFeatureLayer(InFeatures);
        const String& output = run.Path(OutRasterdataset);
        run.CheckOutput(output);
        if (const String& method = run.Text(CellAssignment); !method.empty() && !EqualsNoCase(method, "CELL_CENTER"))
            throw Error(Format("The cell assignment {} is not supported yet; CELL_CENTER is.", method), E_NOTIMPL);

        const String& field = run.Text(ValueField);
        const std::optional<int> fieldIndex = input.FindField(field);
        if (!fieldIndex)
            throw Error(msg::FieldNotFound(field, input.Name()), E_INVALIDARG);
        const FieldType type = input.GetFields()[*fieldIndex].type;
        const bool text = type == FieldType::Text;
        const std::optional<int> priorityIndex =
            run.Text(PriorityField).empty() || EqualsNoCase(run.Text(PriorityField), "NONE")
                ? std::nullopt
                : std::optional(input.FieldIndex(run.Text(PriorityField)));
        const PixelType pixelType = type == FieldType::Single         ? PixelType::F32
                                    : type == FieldType::Double       ? PixelType::F64
                                    : type == FieldType::SmallInteger ? PixelType::S16
                                                                      : PixelType::S32;
        const double noData = pixelType == PixelType::S16   ? -32768
                              : pixelType == PixelType::S32 ? -2147483648.0
                                                            : -3.4028234663852886e38;

        StringValueTable texts;
        std::vector<Polygon> polygons;
        bool priorities = false;
        int running = 0;
        WKSEnvelope found{c_infinity, c_infinity, -c_infinity, -c_infinity};
        std::vector<int> fields{*fieldIndex};
        if (priorityIndex)
            fields.push_back(*priorityIndex);
        for (Row& row : run.Read(input.Only(fields, true))) {
            if (row.shape.IsEmpty() || row[*fieldIndex].IsNull())
                continue;
            Polygon polygon{.id = row.oid >= 0 ? static_cast<int>(row.oid) : ++running, .value = 0, .priority = 0};
            if (priorityIndex) {
                const std::optional<double> priority = row[*priorityIndex].ToDouble();
                if (!priority)
                    continue;
                polygon.priority = std::max(0.0, *priority);
                priorities = priorities || *priority > 0;
            }
            if (text) {
                polygon.value = texts.IndexOf(row[*fieldIndex].ToText()) + 1;
            } else if (const std::optional<double> number = row[*fieldIndex].ToDouble()) {
                polygon.value = *number;
            } else {
                continue;
            }
            polygon.box = row.shape.Envelope();
            found.Include(polygon.box);
            polygon.shape = std::move(row.shape);
            polygons.push_back(std::move(polygon));
        }
        // Smaller ids first, so that the first of equals wins.
        std::ranges::stable_sort(polygons, {}, &Polygon::id);

        WKSEnvelope area = found;
        if (const std::optional<Extent> aoi = run.GetEnvironment().GetAOI();
            aoi && aoi->rule == Extent::Rule::Specified && !aoi->envelope.IsEmpty())
            area = aoi->reference.IsUnknown() ? aoi->envelope : aoi->In(input.GetSpatialReference());
        if (!(area.xMax >= area.xMin) || !(area.yMax >= area.yMin))
            throw Error(msg::NoExtent(), E_INVALIDARG);
        const double cell =
            run.Has(Cellsize) ? CellSizeOfText(run.Text(Cellsize)) : DefaultFeatureCellSize(run.GetEnvironment(), area);
        if (!(cell > 0))
            throw Error(msg::CellSizeNotPositive(), E_INVALIDARG);
        const RasterGrid grid = FeatureRasterGrid(area, cell);
        const double tolerance = 1e-7 * std::hypot(cell, cell);

        const RasterShape shape{.grid = grid,
                                .bands = 1,
                                .pixelType = pixelType,
                                .noData = {noData},
                                .wkt = input.GetSpatialReference().Wkt(SpatialReference::WktDialect::Version1)};
        const RasterWriteOptions options{.statistics = true, .attributeTable = !IsFloatingPoint(pixelType)};
        const int64_t across = (grid.columns + options.tileColumns - 1) / options.tileColumns;
        const int64_t down = (grid.rows + options.tileRows - 1) / options.tileRows;
        std::vector<std::vector<size_t>> byBlock(static_cast<size_t>(across * down));
        for (size_t i = 0; i < polygons.size(); ++i) {
            const WKSEnvelope& box = polygons[i].box;
            const auto blockOf = [](double cells, int64_t size, int64_t count) {
                return std::clamp<int64_t>(static_cast<int64_t>(std::floor(cells / static_cast<double>(size))), 0,
                                           count - 1);
            };
            const int64_t c0 = blockOf(grid.ColumnAt(box.xMin) - 1, options.tileColumns, across);
            const int64_t c1 = blockOf(grid.ColumnAt(box.xMax) + 1, options.tileColumns, across);
            const int64_t r0 = blockOf(grid.RowAt(box.yMax) - 1, options.tileRows, down);
            const int64_t r1 = blockOf(grid.RowAt(box.yMin) + 1, options.tileRows, down);
            for (int64_t r = r0; r <= r1; ++r)
                for (int64_t c = c0; c <= c1; ++c)
                    byBlock[static_cast<size_t>(r * across + c)].push_back(i);
        }
        run.CheckMayCommit();
        WriteRaster(
            output, shape, options, run.Poller(),
            [&](const CellWindow& window, int64_t block, int, std::span<double> cells) {
                std::ranges::fill(cells, noData);
                // The winner of each cell so far: a higher priority, where any is in use, else the first.
                std::vector<const Polygon*> winners(cells.size(), nullptr);
                RasterGrid local = grid;
                local.left = grid.left + static_cast<double>(window.column) * cell;
                local.top = grid.top - static_cast<double>(window.row) * cell;
                local.columns = window.columns;
                local.rows = window.rows;
                for (const size_t i : byBlock[static_cast<size_t>(block)]) {
                    const Polygon& polygon = polygons[i];
                    const int64_t first =
                        std::max<int64_t>(0, static_cast<int64_t>(std::floor(local.RowAt(polygon.box.yMax))) - 1);
                    const int64_t last = std::min<int64_t>(
                        window.rows - 1, static_cast<int64_t>(std::ceil(local.RowAt(polygon.box.yMin))) + 1);
                    CoveredCells(
                        polygon.shape, local, first, last, tolerance, [&](int64_t row, int64_t from, int64_t to) {
                            for (int64_t column = from; column <= to; ++column) {
                                const Polygon*& winner = winners[static_cast<size_t>(row * window.columns + column)];
                                if (!winner || (priorities && polygon.priority > winner->priority))
                                    winner = &polygon;
                            }
                        });
                }
                for (size_t i = 0; i < cells.size(); ++i) {
                    if (winners[i])
                        cells[i] = IsFloatingPoint(pixelType) ? winners[i]->value : std::trunc(winners[i]->value);
                }
            });
    }
};

template const ComponentClass& ClassOf<GPPolygon2Raster>();

}  // namespace kessaline
