#include <cmath>
#include <mutex>

#include "host/data/catalog.h"
#include "host/data/raster/geometry_op.h"
#include "host/data/raster/raster_commands.h"
#include "host/data/raster/raster_split.h"
#include "host/geometry/extent_text.h"
#include "host/geometry/projection.h"
#include "host/geometry/wkt.h"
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
        list.Input("num_rasters", {5380, "Number of Output Rasters"}, DataType::Point)
            .Optional("1 1")
            .Form("Give the number of tiles along x and along y, two numbers between blanks, as in \"2 3\".");
        list.Input("tile_size", {5381, "Size of Output Rasters"}, DataType::Point)
            .Optional("2048 2048")
            .Form("Give the width and the height of a tile, two numbers between blanks, as in \"2048 2048\".");
        const Label other{3998, "Other Options"}, clipping{3693, "Clipping Options"};
        list.Input("overlap", {3996, "Overlap"}, DataType::Double).Optional("0").Category(other);
        list.Input("units", {3997, "Units for Output Raster Size and Overlap"}, DataType::Text)
            .Keywords("PIXELS,METERS,FEET,DEGREES,KILOMETERS,MILES")
            .Optional("PIXELS")
            .Category(other);
        list.Input("cell_size", {2086, "Cellsize"}, DataType::Point)
            .Optional()
            .Category(other)
            .Form("Give the width and the height of a cell, two numbers between blanks, as in \"30 30\".");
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
        // A new input names the tiles after itself, unless an output folder has been chosen.
        if (validation.IsAltered(InRaster) && !validation.IsAltered(OutFolder) && validation.Has(InRaster))
            validation.Set(BaseName, GPCatalogPath(validation.Text(InRaster)).GetBaseName());
        if (!validation.IsAltered(ResamplingType) || validation.Text(ResamplingType).empty())
            validation.Set(ResamplingType, ShownResampling(validation.GetEnvironment()));
        const bool byPolygons = EqualsNoCase(validation.Text(Method), "POLYGON_FEATURES");
        validation.EnableParameter(TileCount, EqualsNoCase(validation.Text(Method), "NUMBER_OF_TILES"));
        validation.EnableParameter(TileSize, EqualsNoCase(validation.Text(Method), "SIZE_OF_TILE"));
        validation.EnableParameter(SplitPolygons, byPolygons);
        validation.EnableParameter(ClipType, !byPolygons);
        // The template's extent serves a clip to an extent or to features only.
        validation.EnableParameter(TemplateExtent, EqualsNoCase(validation.Text(ClipType), "EXTENT") ||
                                                       EqualsNoCase(validation.Text(ClipType), "FEATURE_CLASS"));
        if (!validation.InternalValidate())
            return;
        if (byPolygons && !validation.Has(SplitPolygons))
            validation.SetBadParameter(SplitPolygons, msg::SplitNeedsPolygons());
        CheckNoDataParameter(validation, NoDataValue);
    }

    void Execute(Execution& run) override {
        const RasterDataset dataset = OpenRasterParameter(run, InRaster);
        Raster raster(dataset);
        ApplyRasterEnvironment(raster, run, false);
        if (ProjectToOutputSystem(run, raster))
            SnapToEnvironment(raster, run.GetEnvironment());
        raster.SetResampling(ResamplingOf(run, ResamplingType));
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

        // Every piece, before anything is written.
        std::vector<Piece> pieces;
        for (int64_t row = 0; row < grid.tilesY; ++row) {
            for (int64_t column = 0; column < grid.tilesX; ++column) {
                const int64_t index = row * grid.tilesX + column;
                const RasterGrid tile = TileGrid(grid.Tile(column, row), output);
                if (byPolygons) {
                    for (size_t p = 0; p < polygons.size(); ++p) {
                        if (auto piece = CutByPolygons(tile, {&polygons[p], 1}))
                            pieces.push_back({nameOf(index, p), index + static_cast<int64_t>(p), piece->first,
                                              std::move(piece->second)});
                    }
                } else if (!polygons.empty()) {
                    if (auto piece = CutByPolygons(tile, polygons))
                        pieces.push_back({nameOf(index, std::nullopt), index, piece->first, std::move(piece->second)});
                } else {
                    pieces.push_back({nameOf(index, std::nullopt), index, tile, std::nullopt});
                }
            }
        }

        SplitPieceSettings settings = PieceSettings(run.GetEnvironment());
        // Pieces are written on all threads, and say so of what their format or NoData loses.
        std::mutex warnings;
        settings.write.lost = [&](const String& what) {
            const std::lock_guard lock(warnings);
            run.Warn(what);
        };
        settings.write.said = [&](const Message& warning) {
            const std::lock_guard lock(warnings);
            run.Warn(warning);
        };
        // Every piece takes the colormap, table and scaling of the input, which are read once; where they cannot be,
        // each piece fails to read them as it is written.
        try {
            raster.KeepSourceTables();
        } catch (const Error& error) {
            if (error.IsCancellation())
                throw;
        }
        // And each thread opens the input once for all the pieces that it writes.
        raster.ShareSourceHandles();
        RasterSplitWriter writer(run.Path(OutFolder), run.GetEnvironment().overwriteOutputs);
        for (const Piece& piece : pieces)
            writer.CheckName(piece.name);
        const int instances = run.GetEnvironment().Threads().value_or(0);
        if (instances > 1) {
            // The image-processing executor pulls one command for each piece.
            SplitCommands commands(pieces, run, settings, dataset.Path(), raster);
            const std::vector<String> results = RunRasterCommands(
                commands, instances,
                [&](const RasterCommand& command) { return RunSplitCommand(command, raster, writer, settings); },
                run.Poller());
            for (size_t i = 0; i < results.size(); ++i) {
                if (results[i].empty())
                    run.Warn(msg::FailedToCreateRaster(pieces[i].name));
            }
        } else {
            WritePieces(run, pieces, raster, settings, writer);
        }
        run.CheckMayCommit();
        writer.Commit();
        run.Set(DerivedFolder, run.Text(OutFolder));
    }

    /// Every piece, with its name, its grid and the polygons that cut it.
    struct Piece {
        String name;
        int64_t counter = 0;
        RasterGrid grid;
        std::optional<Geometry> mask;
    };

    /// The pieces on all threads, each computing its blocks in parallel too, and handed on in their order: so many
    /// at once that the opening, closing and moving of each piece's files, which it does alone, keep no thread idle.
    static void WritePieces(Execution& run, const std::vector<Piece>& pieces, const Raster& raster,
                            const SplitPieceSettings& settings, RasterSplitWriter& writer) {
        Progressor progress = run.Progress("Splitting", std::ssize(pieces));
        size_t next = 0;
        TransformInOrder<size_t>(
            [&](size_t& index) {
                run.CheckTrackCancel();
                index = next;
                return next++ < pieces.size();
            },
            [&](size_t index) {
                const Piece& piece = pieces[index];
                Raster view = raster;
                view.SetGrid(piece.grid);
                return writer.Write(view, piece.name, settings, {}, piece.mask ? &*piece.mask : nullptr);
            },
            [&](size_t index, bool written) {
                // A piece without data is left out, and the run goes on.
                if (!written)
                    run.Warn(msg::FailedToCreateRaster(pieces[index].name));
                progress.Step(1);
            });
    }

    /// The "SplitRaster" commands of the pieces, in their order, each described by the keys of the split: those of
    /// the whole split once, and the piece's own.
    class SplitCommands final : public RasterCommands {
    public:
        SplitCommands(const std::vector<Piece>& pieces, const ParameterValues& values,
                      const SplitPieceSettings& settings, const String& input, const Raster& raster)
            : m_pieces(pieces) {
            m_template = {{"Resample", std::to_string(static_cast<int>(raster.GetResampling()))},
                          {"OutputWorkspace", values.Path(OutFolder)},
                          {"Basename", values.Text(BaseName)},
                          {"Extension", String(ExtensionOf(values.Text(OutputFormat)))},
                          {"Format", values.Text(OutputFormat)},
                          {"Raster", input},
                          {"CalcualteStats", settings.statistics ? "1" : "0"}};
            if (std::ranges::any_of(pieces, [](const Piece& piece) { return piece.mask.has_value(); }))
                m_template["NoData"] = values.Text(NoDataValue);
            if (settings.statistics) {
                m_template["SkipX"] = std::to_string(settings.statistics->skipX);
                m_template["SkipY"] = std::to_string(settings.statistics->skipY);
                StringArray ignored;
                for (const double value : settings.statistics->ignoreValues)
                    ignored.push_back(NumberText(value));
                m_template["IgnoreValue"] = Join(ignored, ";");
            }
            if (settings.pyramids) {
                m_template["BuildPyramids"] = "1";
                m_template["Levels"] = std::to_string(settings.pyramids->levels);
                m_template["Resampling"] = String(KeywordOf(settings.pyramids->resampling));
                m_template["Compression"] = settings.pyramids->compression;
                m_template["Quality"] = std::to_string(settings.pyramids->quality);
            }
            if (!settings.write.compression.empty())
                m_template["StorageDef"] =
                    Format("{} {} {} {}", settings.write.compression, settings.write.compressionQuality,
                           settings.write.tileSizeAsked ? settings.write.tileColumns : 0,
                           settings.write.tileSizeAsked ? settings.write.tileRows : 0);
            if (values.GetEnvironment().OutputCoordinateSystem())
                m_template["SpatialReference"] = raster.GetSpatialReference().Wkt();
        }

        std::optional<RasterCommand> NextCommand() override {
            if (m_next >= m_pieces.size())
                return std::nullopt;
            const Piece& piece = m_pieces[m_next];
            RasterCommand command{"SplitRaster", m_template};
            const WKSEnvelope extent = piece.grid.Extent();
            command.properties["Name"] = piece.name;
            command.properties["Counter"] = std::to_string(piece.counter);
            command.properties["Width"] = std::to_string(piece.grid.columns);
            command.properties["Height"] = std::to_string(piece.grid.rows);
            command.properties["Extent"] = ExtentText(extent);
            command.properties["CellSize"] =
                Format("{} {}", NumberText(piece.grid.cellWidth), NumberText(piece.grid.cellHeight));
            if (piece.mask)
                command.properties["ClippingGeometry"] = ToWkt(*piece.mask);
            ++m_next;
            return command;
        }

    private:
        const std::vector<Piece>& m_pieces;
        std::map<String, String> m_template;
        size_t m_next = 0;
    };

    /// Writes the piece that a "SplitRaster" command describes, from the view of the input; its name, or empty where
    /// the piece holds no data and was left out. What the keys leave to the writer is as the run's `own` settings
    /// have it for a piece written in sequence, so that no piece depends on the number of instances: the blocks of a
    /// tile size asked without a compression, and where what a format cannot hold is said.
    static String RunSplitCommand(const RasterCommand& command, const Raster& raster, RasterSplitWriter& writer,
                                  const SplitPieceSettings& own) {
        const auto& keys = command.properties;
        const auto number = [&](const char* key) { return ParseDouble(keys.at(key)).value_or(0); };
        const StringArray corners = Split(keys.at("Extent"), ' ');
        RasterGrid grid = raster.Grid();
        grid.columns = static_cast<int64_t>(number("Width"));
        grid.rows = static_cast<int64_t>(number("Height"));
        grid.left = ParseDouble(corners.at(0)).value_or(0);
        grid.top = ParseDouble(corners.at(3)).value_or(0);
        const StringArray cell = Split(keys.at("CellSize"), ' ');
        grid.cellWidth = ParseDouble(cell.at(0)).value_or(0);
        grid.cellHeight = ParseDouble(cell.at(1)).value_or(0);
        SplitPieceSettings settings;
        settings.write = own.write;
        if (keys.at("CalcualteStats") == "1") {
            StatisticsOptions statistics{.skipX = static_cast<int>(number("SkipX")),
                                         .skipY = static_cast<int>(number("SkipY"))};
            for (const String& value : Split(keys.at("IgnoreValue"), ';')) {
                if (const std::optional<double> ignored = ParseDouble(value))
                    statistics.ignoreValues.push_back(*ignored);
            }
            settings.statistics = statistics;
        }
        if (keys.contains("BuildPyramids"))
            settings.pyramids =
                PyramidOptions{.levels = static_cast<int>(number("Levels")),
                               .resampling = ResamplingOfKeyword(keys.at("Resampling")).value_or(Resampling::Nearest),
                               .compression = keys.at("Compression"),
                               .quality = static_cast<int>(number("Quality"))};
        if (const auto storage = keys.find("StorageDef"); storage != keys.end()) {
            const StringArray parts = Split(storage->second, ' ');
            settings.write.compression = parts.at(0);
            settings.write.compressionQuality = static_cast<int>(ParseDouble(parts.at(1)).value_or(75));
            // Tiles of 0 are the format's own.
            const int columns = static_cast<int>(ParseDouble(parts.at(2)).value_or(0));
            const int rows = static_cast<int>(ParseDouble(parts.at(3)).value_or(0));
            if (columns > 0 && rows > 0) {
                settings.write.tileColumns = columns;
                settings.write.tileRows = rows;
                settings.write.tileSizeAsked = true;
            }
        }
        std::optional<Geometry> mask;
        if (const auto clip = keys.find("ClippingGeometry"); clip != keys.end())
            mask = FromWkt(clip->second);
        Raster view = raster;
        view.SetGrid(grid);
        const String& name = keys.at("Name");
        return writer.Write(view, name, settings, {}, mask ? &*mask : nullptr) ? name : String();
    }

    /// What the environment asks of every piece: statistics, pyramids, and compression and tiles.
    static SplitPieceSettings PieceSettings(const Environment& environment) {
        SplitPieceSettings settings;
        const RasterStatisticsSetting statistics = StatisticsSettingOf(environment);
        if (statistics.calculate)
            settings.statistics = StatisticsOptions{
                .skipX = statistics.skipX, .skipY = statistics.skipY, .ignoreValues = statistics.ignoreValues};
        settings.pyramids = PyramidSettingOf(environment);
        ApplyCompressionEnvironment(environment, settings.write);
        return settings;
    }

    /// Shows the raster in the environment's output coordinate system, where it has one that differs from the
    /// raster's: the cell size as it is there, and whole cells from the lower left corner over the projected extent,
    /// 0.99 of a cell making one more. Whether it did.
    static bool ProjectToOutputSystem(const Execution& run, Raster& raster) {
        const std::optional<SpatialReference> to = run.GetEnvironment().OutputCoordinateSystem();
        const SpatialReference from = raster.GetSpatialReference();
        if (!to || to->IsUnknown() || from.IsUnknown() || to->SameCoordinateSystem(from))
            return false;
        const StringArray shifts = run.DatumShifts(from, *to, {}, raster.Grid().Extent());
        const Projector forward(from, *to, {.transformations = shifts}),
            backward(*to, from, {.transformations = shifts});
        const double cell = RasterGeometryOperator::ProjectedCellSize(raster.Grid(), forward);
        if (!(cell > 0))
            throw Error(Format("{} has no image in the output coordinate system.", raster.Dataset().Path()),
                        E_INVALIDARG);
        const WKSEnvelope extent = RasterGeometryOperator().Project(forward, backward, *to, raster);
        RasterGrid grid = raster.Grid();
        grid.cellWidth = grid.cellHeight = cell;
        grid.columns = std::max<int64_t>(1, static_cast<int64_t>(extent.Width() / cell + 0.99));
        grid.rows = std::max<int64_t>(1, static_cast<int64_t>(extent.Height() / cell + 0.99));
        grid.left = extent.xMin;
        grid.top = extent.yMin + static_cast<double>(grid.rows) * cell;
        raster.SetGrid(grid);
        return true;
    }

    /// The template extent cuts the raster where they meet; with a clip type, a feature class cuts it to its extent,
    /// or to its polygons, which then split it.
    void ClipToTemplate(const ParameterValues& values, Raster& raster) const {
        const auto area = values.Get<Extent>(TemplateExtent);
        if (!area || area->rule != Extent::Rule::Specified || area->envelope.IsEmpty())
            return;
        const WKSEnvelope envelope = values.ExtentIn(*area, raster.GetSpatialReference());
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
            for (Row& row : run.Read(source.ProjectedTo(raster.GetSpatialReference()).OnlyShapes().Usable())) {
                if (row.shape.Type() == GeometryType::Polygon && !row.shape.IsEmpty() &&
                    row.shape.Envelope().Intersects(extent))
                    polygons.push_back(std::move(row.shape));
            }
        };
        if (run.Has(SplitPolygons)) {
            gather(FeaturesOverRaster(run, SplitPolygons, raster.GetSpatialReference()));
        } else if (EqualsNoCase(run.Text(ClipType), "FEATURE_CLASS") && run.Has(TemplateExtent)) {
            if (const auto element = Describe(run.Text(TemplateExtent));
                element && element->Is(DatasetKind::FeatureClass)) {
                const FeatureSource features(OpenTable(run.Text(TemplateExtent)));
                WarnOfDataWithoutSystem(run, run.Text(TemplateExtent), features.GetSpatialReference(),
                                        raster.GetSpatialReference());
                gather(features);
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

template struct ClassRecordOf<GPSplitRaster>;

}  // namespace kessaline
