#include <cmath>

#include "host/data/catalog.h"
#include "host/data/raster/raster_split.h"
#include "host/geometry/projection.h"
#include "server/tool_component.h"
#include "tools/raster/messages.h"
#include "tools/raster/raster_parameters.h"

namespace kessaline {
namespace {

/// The formats that a split writes, and the extension of their files; GRID has none.
struct SplitFormat {
    StringView keyword, extension;
};
constexpr SplitFormat c_splitFormats[] = {
    {"TIFF", "TIF"},          {"BMP", "BMP"},      {"ENVI", "ENV"}, {"Kavo BIL", "BIL"},
    {"Kavo BIP", "BIP"},      {"Kavo BSQ", "BSQ"}, {"GIF", "GIF"},  {"GRID", ""},
    {"IMAGINE IMAGE", "IMG"}, {"JP2", "JP2"},      {"JPEG", "JPG"}, {"PNG", "PNG"},
};

StringView ExtensionOf(StringView keyword) {
    for (const SplitFormat& format : c_splitFormats) {
        if (EqualsNoCase(format.keyword, keyword))
            return format.extension;
    }
    return "TIF";
}

/// Metres in one unit of size and overlap; none for cells.
std::optional<double> MetersPerSizeUnit(StringView units) {
    constexpr std::pair<StringView, double> c_units[] = {
        {"METERS", 1}, {"FEET", 0.3048}, {"DEGREES", 111094}, {"KILOMETERS", 1000}, {"MILES", 1609.344}};
    for (const auto& [name, meters] : c_units) {
        if (EqualsNoCase(name, units))
            return meters;
    }
    return std::nullopt;
}

/// A geographic system measures a degree as 111094 m, as sizes in degrees do.
double MetersPerMapUnit(const SpatialReference& reference) {
    return reference.IsGeographic() ? 111094.0 : reference.IsUnknown() ? 1.0 : reference.MetersPerUnit();
}

/// The pixel type that holds a NoData value: the type itself, or the next of its kind (signed or unsigned integer)
/// upwards that holds it, else 32-bit float.
PixelType TypeHolding(PixelType type, double value) {
    const auto holds = [value](PixelType candidate) {
        const PixelRange range = RangeOf(candidate);
        return value >= range.minimum && value <= range.maximum &&
               (IsFloatingPoint(candidate) || value == std::trunc(value));
    };
    int code = static_cast<int>(type);
    while (code < static_cast<int>(PixelType::F32) && !holds(static_cast<PixelType>(code)))
        code += 2;
    return static_cast<PixelType>(std::min(code, static_cast<int>(PixelType::F64)));
}

}  // namespace

class GPSplitRaster final : public ToolComponent<GPSplitRaster> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPSplitRaster",
        .classId = "F5F246A3-D242-47AB-937A-7949410435B8"_guid,
        .toolbox = Toolbox::DataManagement,
        .title = "Split Raster",
        .summary = "Cuts a raster into tiles of a size or a number, or into one raster for each polygon, written into "
                   "a folder under a base name and a number.",
    };

private:
    enum Index {
        InRaster,
        OutFolder,
        BaseName,
        Method,
        OutputFormat,
        ResamplingType,
        TileCount,
        TileSize,
        Overlap,
        Units,
        CellSize,
        Origin,
        SplitPolygons,
        ClipType,
        TemplateExtent,
        NoDataValue,
        DerivedFolder
    };

    static constexpr size_t c_piecesAtOnce = 4;

    void ParameterInfo(ParameterListBuilder& list) const override {
        list.Input("in_raster", {3147, "Input Raster"}, RasterInputType());
        list.Input("out_folder", {2746, "Output Folder"}, DataType::Folder);
        list.Input("out_base_name", {5377, "Output Base Name"}, DataType::Text);
        list.Input("split_method", {5376, "Split Method"}, DataType::Text)
            .Keywords("SIZE_OF_TILE,NUMBER_OF_TILES,POLYGON_FEATURES")
            .Default("SIZE_OF_TILE");
        list.Input("format", {5385, "Output Format"}, DataType::Text)
            .Keywords("TIFF,BMP,ENVI,Kavo BIL,Kavo BIP,Kavo BSQ,GIF,GRID,IMAGINE IMAGE,JP2,JPEG,PNG")
            .Default("TIFF");
        list.Input("resampling_type", {2332, "Resampling Technique"}, DataType::Text)
            .Keywords("NEAREST,BILINEAR,CUBIC")
            .Optional("NEAREST");
        list.Input("num_rasters", {5380, "Number of Output Rasters"}, DataType::Point).Optional("1 1");
        list.Input("tile_size", {5381, "Size of Output Rasters"}, DataType::Point).Optional("2048 2048");
        const Label other{3998, "Other Options"}, clipping{3693, "Clipping Options"};
        list.Input("overlap", {3996, "Overlap"}, DataType::Double).Optional("0").Category(other);
        list.Input("units", {3997, "Units for Output Raster Size and Overlap"}, DataType::Text)
            .Keywords("PIXELS,METERS,FEET,DEGREES,KILOMETERS,MILES")
            .Optional("PIXELS")
            .Category(other);
        list.Input("cell_size", {2086, "Cellsize"}, DataType::Point).Optional().Category(other);
        list.Input("origin", {3994, "Lower left origin"}, DataType::Point).Optional().Category(other);
        list.Input("split_polygon_feature_class", {3993, "Split Polygon Feature Class"}, DataType::FeatureLayer)
            .Optional();
        list.Input("clip_type", {5839, "Clip Type"}, DataType::Text)
            .Keywords("NONE,EXTENT,FEATURE_CLASS")
            .Optional("NONE")
            .Category(clipping);
        list.Input("template_extent", {5081, "Template Extent"}, DataType::Extent).Optional().Category(clipping);
        list.Input("nodata_value", {2584, "NoData Value"}, DataType::Text).Optional().Category(other);
        list.Derived("derived_out_folder", {2746, "Output Folder"}, DataType::Folder).SameAs(OutFolder);
    }

    void Validate(Validation& validation) override {
        const bool byPolygons = EqualsNoCase(validation.Text(Method), "POLYGON_FEATURES");
        validation.EnableParameter(TileCount, EqualsNoCase(validation.Text(Method), "NUMBER_OF_TILES"));
        validation.EnableParameter(TileSize, EqualsNoCase(validation.Text(Method), "SIZE_OF_TILE"));
        if (!validation.InternalValidate())
            return;
        if (byPolygons && !validation.Has(SplitPolygons))
            validation.SetBadParameter(SplitPolygons, msg::SplitNeedsPolygons());
        validation.Check(NoDataValue, [&] { NoDataOfText(validation.Text(NoDataValue)); });
    }

    void Execute(Execution& run) override {
        const RasterDataset dataset = OpenRasterParameter(run, InRaster);
        Raster raster(dataset);
        ApplyRasterEnvironment(raster, run.GetEnvironment(), false);
        if (const auto method = ResamplingOfKeyword(run.Text(ResamplingType)))
            raster.SetResampling(*method);
        ClipToTemplate(run, raster);
        if (const auto origin = run.Get<WKSPoint>(Origin))
            SnapToOrigin(raster, *origin);
        const std::vector<Geometry> polygons = SplitPolygonsOf(run, raster);

        const SplitGrid grid = Tiling(run, raster);
        RasterGrid output = raster.Grid();
        if (const auto size = run.Get<WKSPoint>(CellSize); size && size->x > 0 && size->y > 0) {
            output.cellWidth = size->x;
            output.cellHeight = size->y;
        }
        if (const std::optional<double> noData = NoDataOfText(run.Text(NoDataValue))) {
            raster.SetPixelType(TypeHolding(raster.GetPixelType(), *noData));
            raster.SetNoData(noData);
        }

        const bool byPolygons = EqualsNoCase(run.Text(Method), "POLYGON_FEATURES");
        const String extension(ExtensionOf(run.Text(OutputFormat)));
        const auto nameOf = [&](int64_t tile, std::optional<size_t> polygon) {
            String name = run.Text(BaseName) + std::to_string(tile);
            if (polygon)
                name += '_' + std::to_string(*polygon);
            return extension.empty() ? name : name + '.' + extension;
        };

        // Every piece, with its name, its grid and the polygons that cut it, before anything is written.
        struct Piece {
            String name;
            RasterGrid grid;
            std::optional<Geometry> mask;
        };
        std::vector<Piece> pieces;
        for (int64_t row = 0; row < grid.tilesY; ++row) {
            for (int64_t column = 0; column < grid.tilesX; ++column) {
                const int64_t index = row * grid.tilesX + column;
                const RasterGrid tile = TileGrid(grid.Tile(column, row), output);
                if (byPolygons) {
                    for (size_t p = 0; p < polygons.size(); ++p) {
                        if (auto piece = CutByPolygons(tile, {&polygons[p], 1}))
                            pieces.push_back({nameOf(index, p), piece->first, std::move(piece->second)});
                    }
                } else if (!polygons.empty()) {
                    if (auto piece = CutByPolygons(tile, polygons))
                        pieces.push_back({nameOf(index, std::nullopt), piece->first, std::move(piece->second)});
                } else {
                    pieces.push_back({nameOf(index, std::nullopt), tile, std::nullopt});
                }
            }
        }

        const RasterStatisticsSetting statistics = StatisticsSettingOf(run.GetEnvironment());
        RasterSplitWriter writer(run.Path(OutFolder), run.GetEnvironment().overwriteOutputs);
        for (const Piece& piece : pieces)
            writer.CheckName(piece.name);
        // A few pieces at once, for a small one keeps few threads busy, and more would only hold memory.
        Progressor progress = run.Progress("Splitting", std::ssize(pieces));
        for (size_t first = 0; first < pieces.size(); first += c_piecesAtOnce) {
            run.CheckTrackCancel();
            const size_t count = std::min(c_piecesAtOnce, pieces.size() - first);
            std::vector<char> written(count);
            ParallelFor(count, [&](size_t i) {
                const Piece& piece = pieces[first + i];
                Raster view = raster;
                view.SetGrid(piece.grid);
                written[i] = writer.Write(view, piece.name, {.statistics = statistics.calculate}, {},
                                          piece.mask ? &*piece.mask : nullptr);
            });
            // A piece without data is left out, and the run goes on.
            for (size_t i = 0; i < count; ++i) {
                if (!written[i])
                    run.Warn(msg::FailedToCreateRaster(pieces[first + i].name));
            }
            progress.Step(static_cast<int64_t>(count));
        }
        run.CheckMayCommit();
        writer.Commit();
        run.Set(DerivedFolder, run.Text(OutFolder));
    }

    /// The template extent cuts the raster where they meet; with a clip type, a feature class cuts it to its extent,
    /// or to its polygons, which then split it.
    void ClipToTemplate(const ParameterValues& values, Raster& raster) const {
        const auto area = values.Get<Extent>(TemplateExtent);
        if (!area || area->rule != Extent::Rule::Specified || area->envelope.IsEmpty())
            return;
        const WKSEnvelope envelope = area->In(raster.GetSpatialReference());
        if (envelope.Intersects(raster.Grid().Extent()))
            raster.SetClipArea(envelope, std::nullopt);
    }

    /// Moves the grid's lower left corner outwards onto the cells that start at the origin.
    static void SnapToOrigin(Raster& raster, WKSPoint origin) {
        RasterGrid grid = raster.Grid();
        const WKSEnvelope extent = grid.Extent();
        const double left = origin.x + std::floor((extent.xMin - origin.x) / grid.cellWidth) * grid.cellWidth;
        const double bottom = origin.y + std::floor((extent.yMin - origin.y) / grid.cellHeight) * grid.cellHeight;
        grid.columns = static_cast<int64_t>(std::ceil((extent.xMax - left) / grid.cellWidth - 1e-9));
        grid.rows = static_cast<int64_t>(std::ceil((extent.yMax - bottom) / grid.cellHeight - 1e-9));
        grid.left = left;
        grid.top = bottom + static_cast<double>(grid.rows) * grid.cellHeight;
        raster.SetGrid(grid);
    }

    /// The polygons of the split feature class, or of a template feature class clipped to, in the raster's system;
    /// only those that reach into it.
    std::vector<Geometry> SplitPolygonsOf(Execution& run, Raster& raster) const {
        std::vector<Geometry> polygons;
        const auto gather = [&](const FeatureSource& source) {
            const WKSEnvelope extent = raster.Grid().Extent();
            for (Row& row : run.Read(source.ProjectedTo(raster.GetSpatialReference()).OnlyShapes())) {
                if (row.shape.Type() == GeometryType::Polygon && !row.shape.IsEmpty() &&
                    row.shape.Envelope().Intersects(extent))
                    polygons.push_back(std::move(row.shape));
            }
        };
        if (run.Has(SplitPolygons)) {
            gather(run.DecodeFeatureLayer(SplitPolygons));
        } else if (EqualsNoCase(run.Text(ClipType), "FEATURE_CLASS") && run.Has(TemplateExtent)) {
            if (const auto element = Describe(run.Text(TemplateExtent));
                element && element->Is(DatasetKind::FeatureClass)) {
                gather(FeatureSource(OpenTable(run.Text(TemplateExtent))));
                WKSEnvelope all = WKSEnvelope();
                for (const Geometry& polygon : polygons)
                    all.Include(polygon.Envelope());
                if (!polygons.empty())
                    raster.SetClipArea(all, std::nullopt);
            }
        }
        return polygons;
    }

    /// The tiles as the split method, their size or number, the overlap and its units ask.
    SplitGrid Tiling(const ParameterValues& values, const Raster& raster) const {
        const RasterGrid& grid = raster.Grid();
        const WKSEnvelope extent = grid.Extent();
        const std::optional<double> unitMeters = MetersPerSizeUnit(values.Text(Units));
        // Sizes in those units per map unit.
        const double perMapUnit = unitMeters ? MetersPerMapUnit(raster.GetSpatialReference()) / *unitMeters : 1;
        const double given = std::max(values.Double(Overlap).value_or(0), 0.0);
        const double overlap = unitMeters ? given / perMapUnit : given * grid.cellWidth;
        const String& method = values.Text(Method);
        if (EqualsNoCase(method, "NUMBER_OF_TILES")) {
            const WKSPoint count = values.Get<WKSPoint>(TileCount).value_or(WKSPoint{1, 1});
            return TilesOfNumber(extent, grid.cellWidth, grid.cellHeight, static_cast<int64_t>(count.x),
                                 static_cast<int64_t>(count.y), overlap);
        }
        if (!EqualsNoCase(method, "SIZE_OF_TILE"))
            return {.extent = extent, .tileWidth = extent.Width(), .tileHeight = extent.Height()};
        const WKSPoint size = values.Get<WKSPoint>(TileSize).value_or(WKSPoint{2048, 2048});
        double columns = std::trunc(size.x), rows = std::trunc(size.y);
        if (unitMeters) {
            columns = std::trunc(std::trunc(size.x / perMapUnit) / grid.cellWidth);
            rows = std::trunc(std::trunc(size.y / perMapUnit) / grid.cellHeight);
        }
        // A tile has at least 16 cells on each side.
        columns = std::max(columns, 16.0);
        rows = std::max(rows, 16.0);
        return TilesOfSize(extent, columns * grid.cellWidth, rows * grid.cellHeight, overlap);
    }

    /// The cells of a tile: its left and top edges kept, its size a whole number of output cells.
    static RasterGrid TileGrid(const WKSEnvelope& tile, const RasterGrid& output) {
        RasterGrid grid = output;
        grid.left = tile.xMin;
        grid.top = tile.yMax;
        grid.columns = static_cast<int64_t>(std::floor(tile.Width() / output.cellWidth + 0.5));
        grid.rows = static_cast<int64_t>(std::floor(tile.Height() / output.cellHeight + 0.5));
        return grid;
    }

    /// The tile cut to where the polygons reach into it, and the polygons that mask it; none where they miss it.
    static std::optional<std::pair<RasterGrid, Geometry>> CutByPolygons(const RasterGrid& tile,
                                                                        std::span<const Geometry> polygons) {
        const WKSEnvelope extent = tile.Extent();
        WKSEnvelope reach = WKSEnvelope();
        Geometry mask(GeometryType::Polygon);
        for (const Geometry& polygon : polygons) {
            if (!polygon.Envelope().Intersects(extent))
                continue;
            reach.Include(polygon.Envelope().Intersection(extent));
            mask.Append(polygon);
        }
        if (reach.IsEmpty() || reach.Width() <= 0 || reach.Height() <= 0)
            return std::nullopt;
        // Whole cells of the tile.
        RasterGrid grid = tile;
        const int64_t first = static_cast<int64_t>(std::floor(tile.ColumnAt(reach.xMin)));
        const int64_t last = static_cast<int64_t>(std::ceil(tile.ColumnAt(reach.xMax)));
        const int64_t top = static_cast<int64_t>(std::floor(tile.RowAt(reach.yMax)));
        const int64_t bottom = static_cast<int64_t>(std::ceil(tile.RowAt(reach.yMin)));
        grid.left = tile.left + static_cast<double>(first) * tile.cellWidth;
        grid.top = tile.top - static_cast<double>(top) * tile.cellHeight;
        grid.columns = std::max<int64_t>(last - first, 1);
        grid.rows = std::max<int64_t>(bottom - top, 1);
        return std::pair(grid, std::move(mask));
    }
};

template const ComponentClass& ClassOf<GPSplitRaster>();

}  // namespace kessaline
