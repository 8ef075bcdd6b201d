#include <cmath>
#include <fstream>

#include "host/data/raster/color_model.h"
#include "host/data/raster/geometry_op.h"
#include "host/data/tilecache/tile_cache.h"
#include "platform/directories.h"
#include "platform/error.h"

namespace kessaline {
namespace {

namespace fs = std::filesystem;

constexpr StringView c_extensions[] = {"png", "jpg", "lerc"};
/// Tiles made between two polls.
constexpr size_t c_tilesPerRound = 64;

/// The source as the tiles show it: in the cache's system, bilinear or, through its colormap, nearest, in bytes or
/// for elevation tiles in reals.
struct TileSource {
    Raster view;
    WKSEnvelope extent;
    double cellSize = 0;
};

TileSource PrepareSource(const Raster& raster, const TilingScheme& scheme, TileFormat format,
                         const StringArray& transformations) {
    Raster view = raster;
    view.SetResampling(Resampling::Bilinear);
    // The cells that an alpha band hides have no data in the other bands, so that they stay transparent and weigh
    // nothing where the tiles are resampled; the alpha band gives the tiles' own.
    view.TakeAlphaAsMask();
    if (format != TileFormat::Lerc && view.BandCount() == 1) {
        if (const std::optional<std::vector<ColormapEntry>> colormap = view.SourceColormap(0)) {
            view = Raster::ColormapToRgb(view, *colormap);
            view.SetResampling(Resampling::Nearest);
        }
    }
    view.SetPixelType(format == TileFormat::Lerc ? PixelType::F32 : PixelType::U8);
    const SpatialReference reference = scheme.Reference();
    const SpatialReference own = view.GetSpatialReference();
    WKSEnvelope extent = view.Grid().Extent();
    if (!own.IsUnknown() && !reference.IsUnknown() && !own.SameCoordinateSystem(reference))
        extent = RasterGeometryOperator().Project(Projector(own, reference, {.transformations = transformations}),
                                                  Projector(reference, own, {.transformations = transformations}),
                                                  reference, view);
    return {view, WithinTheWorld(reference, extent), std::max(view.Grid().cellWidth, view.Grid().cellHeight)};
}

/// Writes at `path` a copy of `finer` on `grid`, whose cells are twice as large and share its upper left corner, in
/// cells of `type` with `noData`: each cell the mean of the four beneath it that have data. Where the view carries
/// an alpha band, that band is the mean of the four as they are, transparent ones too, so that the edges of a
/// transparent region take alphas between; the other bands weigh each of the four by its alpha (premultiplied colours
/// have their weights in them already), so that hidden cells add nothing to their neighbours and a cell shows wherever
/// one of its four does.
RasterDataset HalveCells(const Raster& finer, const RasterGrid& grid, PixelType type, double noData, const String& path,
                         const Poll& poll) {
    const int bands = finer.BandCount();
    const int last = bands - 1;
    const bool alpha = finer.CarriesAlpha();
    const bool premultiplied = alpha && finer.IsSourcePremultipliedAlpha(last);
    RasterShape shape{.grid = grid,
                      .bands = bands,
                      .pixelType = type,
                      .noData = std::vector<std::optional<double>>(static_cast<size_t>(bands), noData),
                      .wkt = finer.GetSpatialReference().Wkt(SpatialReference::WktDialect::Version1),
                      .alphaBand = alpha ? std::optional(last) : std::nullopt,
                      .alphaPremultiplied = premultiplied};
    shape = DrawnFrom(std::move(shape), {&finer, 1});
    const RasterGrid& fine = finer.Grid();
    RasterReaderPool readers(finer);
    RasterWriteOptions options{.compression = "NONE", .lost = {}, .said = {}};
    // What each band stands for, colours and their transparency, as in the finer cells.
    options.finish = [&](RasterStore& store) {
        for (int band = 0; band < bands; ++band) {
            if (const String role = finer.SourceTablesOf(band).role; !role.empty())
                store.SetBandRole(band, role);
        }
    };
    return WriteRaster(
        path, shape, options, poll, [&](const CellWindow& window, int64_t, int band, std::span<double> cells) {
            const CellWindow below{window.column * 2, window.row * 2,
                                   std::min(window.columns * 2, fine.columns - window.column * 2),
                                   std::min(window.rows * 2, fine.rows - window.row * 2)};
            const auto count = static_cast<size_t>(below.CellCount());
            std::unique_ptr<RasterReader> reader = readers.Take();
            // The cells of a band with their weights: 0 where they have no data.
            const auto read = [&](int which, std::vector<double>& values, std::vector<double>& weights) {
                values.resize(count);
                reader->Read(which, below, values.data());
                const std::vector<bool>& missing = reader->Missing();
                weights.assign(count, 1);
                for (size_t i = 0; i < count; ++i) {
                    if ((missing.size() == count && missing[i]) || std::isnan(values[i]))
                        weights[i] = 0;
                }
            };
            std::vector<double> values, weights, alphas, present;
            read(band, values, weights);
            if (alpha && band != last && !premultiplied) {
                read(last, alphas, present);
                for (size_t i = 0; i < count; ++i)
                    weights[i] *= present[i] > 0 ? std::max(0.0, alphas[i]) : 0;
            }
            readers.Give(std::move(reader));
            for (int64_t row = 0; row < window.rows; ++row) {
                for (int64_t column = 0; column < window.columns; ++column) {
                    double sum = 0, weight = 0;
                    for (int64_t r = row * 2; r < std::min(row * 2 + 2, below.rows); ++r) {
                        for (int64_t c = column * 2; c < std::min(column * 2 + 2, below.columns); ++c) {
                            const auto i = static_cast<size_t>(r * below.columns + c);
                            if (weights[i] > 0) {
                                sum += weights[i] * values[i];
                                weight += weights[i];
                            }
                        }
                    }
                    cells[static_cast<size_t>(row * window.columns + column)] = weight > 0 ? sum / weight : noData;
                }
            }
        });
}

/// The source and copies of it, each with cells twice as large as the one before, in a private folder for the run,
/// so that no tile reads more than about four cells of its source for each of its own, however coarse its level.
class SourcePyramid {
public:
    SourcePyramid(TileSource source, double coarsest, TileFormat format, const Poll& poll) {
        m_levels.push_back(std::move(source));
        // Copies that hold the source's values beyond the bytes of image tiles too, so that cells that the tiles clamp
        // are told as they are, with a NoData that no such value reaches: whole numbers of 32 bits for image tiles of
        // a source of whole numbers of up to 16 bits, else reals of 32 bits, below whose lowest no cell lies.
        const PixelType sourceType = m_levels.front().view.Dataset().GetPixelType();
        const bool whole = format != TileFormat::Lerc && !IsFloatingPoint(sourceType) && BitsOf(sourceType) <= 16;
        const PixelType copyType = whole ? PixelType::S32 : PixelType::F32;
        const double noData = RangeOf(copyType).minimum;
        while (m_levels.back().cellSize * 2 <= coarsest && m_levels.back().view.Grid().columns > 1 &&
               m_levels.back().view.Grid().rows > 1) {
            if (!m_folder)
                m_folder = std::make_unique<TemporaryDirectory>();
            Raster finer = m_levels.back().view;
            finer.SetPixelType(copyType);
            finer.SetNoData(noData);
            RasterGrid grid = finer.Grid();
            grid.columns = (grid.columns + 1) / 2;
            grid.rows = (grid.rows + 1) / 2;
            grid.cellWidth *= 2;
            grid.cellHeight *= 2;
            const String path = (m_folder->Path() / Format("level{}.tif", m_levels.size())).string();
            // The colours of a colormap are classes, which are picked rather than averaged.
            const bool picked = finer.GetResampling() == Resampling::Nearest;
            if (picked)
                finer.SetGrid(grid);
            Raster saved(picked ? SaveRaster(finer, path,
                                             RasterWriteOptions{.compression = "NONE", .lost = {}, .said = {}}, poll)
                                : HalveCells(finer, grid, copyType, noData, path, poll));
            saved.SetResampling(m_levels.front().view.GetResampling());
            saved.SetPixelType(format == TileFormat::Lerc ? PixelType::F32 : PixelType::U8);
            // The copy is read as the source is: the colours of cells that its alpha band hides have no data.
            saved.TakeAlphaAsMask();
            m_levels.push_back({std::move(saved), m_levels.front().extent, std::max(grid.cellWidth, grid.cellHeight)});
        }
    }

    /// The coarsest copy whose cells are not coarser than the resolution.
    const TileSource& For(double resolution) const {
        size_t chosen = 0;
        while (chosen + 1 < m_levels.size() && m_levels[chosen + 1].cellSize <= resolution * (1 + 1e-9))
            ++chosen;
        return m_levels[chosen];
    }

private:
    std::unique_ptr<TemporaryDirectory> m_folder;
    std::vector<TileSource> m_levels;
};

/// Where a run of a level reads: one grid from the origin over all its tiles, so that each tile is a window of it.
RasterGrid LevelGrid(const TilingScheme& scheme, int level, const TileRange& range) {
    const WKSPoint origin = TileOrigin(scheme);
    RasterGrid grid;
    grid.left = origin.x;
    grid.top = origin.y;
    grid.cellWidth = grid.cellHeight = scheme.levels[level].resolution;
    grid.columns = (range.lastColumn + 1) * scheme.tileColumns;
    grid.rows = (range.lastRow + 1) * scheme.tileRows;
    return grid;
}

struct MadeTile {
    std::optional<std::string> bytes;
    StringView extension;
};

MadeTile MakeTile(const TilingScheme& scheme, TileFormat format, const Raster& level, RasterReaderPool& pool,
                  const TileAddress& tile) {
    const int width = scheme.tileColumns, height = scheme.tileRows;
    const CellWindow window{tile.column * width, tile.row * height, width, height};
    const size_t cells = size_t(width) * height;
    std::unique_ptr<RasterReader> reader = pool.Take();
    std::vector<double> values(cells);
    reader->Read(0, window, values.data());
    const std::vector<bool> missing = reader->Missing();
    const bool empty = std::ranges::all_of(missing, [](bool m) { return m; }) && missing.size() == cells;
    if (empty) {
        pool.Give(std::move(reader));
        return {};
    }
    const auto hasData = [&](size_t i) { return missing.size() != cells || !missing[i]; };
    if (format == TileFormat::Lerc) {
        pool.Give(std::move(reader));
        std::vector<float> floats(cells);
        std::vector<uint8_t> valid(cells);
        for (size_t i = 0; i < cells; ++i) {
            valid[i] = hasData(i) ? 1 : 0;
            floats[i] = valid[i] ? static_cast<float>(values[i]) : 0.0f;
        }
        return {EncodeLercTile(scheme, width, height, floats, valid), "lerc"};
    }
    TileImage image{width, height, 4, std::vector<uint8_t>(cells * 4), {}, -1};
    const auto toByte = [](double v) { return static_cast<uint8_t>(std::clamp(std::lround(v), 0L, 255L)); };
    for (size_t i = 0; i < cells; ++i) {
        const uint8_t grey = toByte(values[i]);
        image.pixels[i * 4] = image.pixels[i * 4 + 1] = image.pixels[i * 4 + 2] = grey;
        image.pixels[i * 4 + 3] = hasData(i) ? 255 : 0;
    }
    if (level.BandCount() >= 3) {
        for (int band = 1; band < 3; ++band) {
            reader->Read(band, window, values.data());
            for (size_t i = 0; i < cells; ++i)
                image.pixels[i * 4 + band] = toByte(values[i]);
        }
    }
    // Grey or colours with their source's alpha band: partly transparent cells stay so.
    if (const int last = level.BandCount() - 1; (last == 1 || last == 3) && level.IsSourceAlpha(last)) {
        reader->Read(last, window, values.data());
        for (size_t i = 0; i < cells; ++i) {
            if (hasData(i) && !std::isnan(values[i]))
                image.pixels[i * 4 + 3] = toByte(values[i]);
        }
    }
    pool.Give(std::move(reader));
    for (size_t i = 0; i < cells; ++i) {
        if (!image.pixels[i * 4 + 3])
            image.pixels[i * 4] = image.pixels[i * 4 + 1] = image.pixels[i * 4 + 2] = 0;
    }
    if (format == TileFormat::Png8) {
        Raster own = level;
        own.SetGrid(TileGrid(scheme, tile));
        if (own.BandCount() < 3) {
            const Raster grey[] = {own, own, own};
            own = Raster::Composite(grey);
        }
        image.palette = MedianCutColormap(own, std::nullopt, [] {});
    }
    auto [bytes, extension] = EncodeTile(scheme, image);
    return {std::move(bytes), extension};
}

/// Whether an exploded cache holds the tile, in any format.
bool HasTileFile(const TileCache& cache, const TileAddress& tile) {
    return std::ranges::any_of(
        c_extensions, [&](StringView extension) { return fs::exists(ExplodedTilePath(cache, tile, extension)); });
}

/// Puts a tile of an exploded cache in place of what it held, in any format; none removes it. Whether it held one.
bool PutTileFile(const TileCache& cache, const TileAddress& tile, const MadeTile& made) {
    bool had = false;
    for (const StringView extension : c_extensions) {
        if (made.bytes && extension == made.extension)
            continue;
        std::error_code ignored;
        had = fs::remove(ExplodedTilePath(cache, tile, extension), ignored) || had;
    }
    if (!made.bytes)
        return had;
    const fs::path path = ExplodedTilePath(cache, tile, made.extension);
    had = had || fs::exists(path);
    fs::create_directories(path.parent_path());
    const fs::path incoming = path.parent_path() / ("." + path.filename().string() + ".incoming");
    {
        std::ofstream out(incoming, std::ios::binary | std::ios::trunc);
        out.write(made.bytes->data(), static_cast<std::streamsize>(made.bytes->size()));
        if (!out)
            throw Error(Format("Cannot write the tile {}.", path.string()), E_FAIL);
    }
    fs::rename(incoming, path);
    return had;
}

}  // namespace

namespace {

/// The palette of a drawn tile in PNG8: its own colours where they are few enough, else a cube of 6 x 6 x 6. A
/// drawing has few colours but for the edges that smoothing gives its shapes, which the cube serves well.
std::vector<ColormapEntry> PaletteOfDrawing(const TileImage& image) {
    std::set<std::array<uint8_t, 3>> colours;
    for (size_t i = 0; i + 3 < image.pixels.size() && colours.size() <= 255; i += 4) {
        if (image.pixels[i + 3] == 255)
            colours.insert({image.pixels[i], image.pixels[i + 1], image.pixels[i + 2]});
    }
    std::vector<ColormapEntry> palette;
    if (colours.size() <= 255) {
        for (const auto& [red, green, blue] : colours)
            palette.push_back({static_cast<int>(palette.size()), red, green, blue});
        return palette;
    }
    for (int red = 0; red < 6; ++red) {
        for (int green = 0; green < 6; ++green) {
            for (int blue = 0; blue < 6; ++blue)
                palette.push_back({static_cast<int>(palette.size()), red * 51, green * 51, blue * 51});
        }
    }
    return palette;
}

/// Makes a level's tiles; called on any thread.
using TileMaker = std::function<MadeTile(const TileAddress& tile)>;

/// The tiles of the levels over the area, block by block, each block by one writer: made by the maker of each level
/// (over `extent`, where tiles are made) or deleted.
TileRunCounts RunLevels(const TileCache& cache, std::span<const int> levels, TileMode mode, const TileArea& area,
                        const std::optional<WKSEnvelope>& extent,
                        const std::function<TileMaker(int level, const TileRange& range)>& makerFor, const Poll& poll) {
    const TilingScheme& scheme = cache.Scheme();
    const int packet = scheme.packetSize > 0 ? scheme.packetSize : c_defaultPacketSize;
    TileRunCounts counts;
    for (const int level : levels) {
        if (level < 0 || level >= std::ssize(scheme.levels))
            continue;
        const TileRange range = TilesOver(scheme, level, extent ? area.envelope.Intersection(*extent) : area.envelope);
        if (range.IsEmpty())
            continue;
        const TileMaker make = mode == TileMode::Delete ? TileMaker() : makerFor(level, range);
        // The tiles of each block, in the order of blocks and within them of columns and rows: those that the area
        // meets, and for a deletion only those that are there.
        std::map<std::pair<int64_t, int64_t>, std::vector<TileAddress>> blocks;
        const auto meets = [&](const TileAddress& tile) {
            return !area.meets || area.meets(TileGrid(scheme, tile).Extent());
        };
        if (mode == TileMode::Delete) {
            for (const TileAddress& tile : cache.TilesIn(level, range)) {
                if (meets(tile))
                    blocks[{tile.column / packet, tile.row / packet}].push_back(tile);
            }
        } else {
            for (int64_t column = range.firstColumn; column <= range.lastColumn; ++column) {
                for (int64_t row = range.firstRow; row <= range.lastRow; ++row) {
                    const TileAddress tile{level, column, row};
                    if (meets(tile))
                        blocks[{column / packet, row / packet}].push_back(tile);
                }
            }
        }
        for (auto& [block, tiles] : blocks) {
            poll();
            std::optional<BundleWriter> bundle;
            if (!scheme.IsExploded())
                bundle.emplace(cache, tiles.front());
            const auto has = [&](const TileAddress& tile) {
                return bundle ? bundle->HadTile(tile) : HasTileFile(cache, tile);
            };
            if (mode == TileMode::MissingOnly)
                std::erase_if(tiles, has);
            const auto put = [&](const TileAddress& tile, const MadeTile& made) {
                const bool had = has(tile);
                if (bundle)
                    bundle->Put(tile, made.bytes);
                else
                    PutTileFile(cache, tile, made);
                counts.written += made.bytes ? 1 : 0;
                counts.removed += !made.bytes && had ? 1 : 0;
                counts.empty += !made.bytes && mode != TileMode::Delete ? 1 : 0;
            };
            for (size_t first = 0; first < tiles.size(); first += c_tilesPerRound) {
                const size_t count = std::min(c_tilesPerRound, tiles.size() - first);
                std::vector<MadeTile> made(count);
                if (make)
                    ParallelFor(count, [&](size_t i) { made[i] = make(tiles[first + i]); });
                for (size_t i = 0; i < count; ++i)
                    put(tiles[first + i], made[i]);
                poll();
            }
            if (bundle)
                bundle->Commit();
        }
    }
    return counts;
}

}  // namespace

TileRunCounts GenerateTiles(const TileCache& cache, const std::optional<Raster>& source, std::span<const int> levels,
                            TileMode mode, const TileArea& area, double maxCellSize, const Poll& poll,
                            const StringArray& transformations) {
    const TilingScheme& scheme = cache.Scheme();
    const TileFormat format = TileFormatOf(scheme);
    if (mode == TileMode::Delete)
        return RunLevels(cache, levels, mode, area, std::nullopt, {}, poll);
    if (!source)
        throw Error("Tiles cannot be made without a source.", E_INVALIDARG);
    const TileSource prepared = PrepareSource(*source, scheme, format, transformations);
    // A source coarser than the limit shows in no tile.
    if (maxCellSize > 0 && prepared.cellSize > maxCellSize)
        return {};
    double coarsest = 0;
    for (const int level : levels) {
        if (level >= 0 && level < std::ssize(scheme.levels))
            coarsest = std::max(coarsest, scheme.levels[level].resolution);
    }
    SourcePyramid pyramid(prepared, coarsest, format, poll);
    // The view and the readers of the level that is being made.
    std::optional<Raster> levelView;
    std::optional<RasterReaderPool> pool;
    ChangedCells clamped;
    const auto noteClamped = [&] {
        if (pool && format != TileFormat::Lerc)
            clamped.Add(pool->Converted());
    };
    TileRunCounts counts = RunLevels(
        cache, levels, mode, area, prepared.extent,
        [&](int level, const TileRange& range) -> TileMaker {
            noteClamped();
            pool.reset();
            levelView = pyramid.For(scheme.levels[level].resolution).view;
            levelView->SetGrid(LevelGrid(scheme, level, range));
            pool.emplace(*levelView);
            return [&](const TileAddress& tile) { return MakeTile(scheme, format, *levelView, *pool, tile); };
        },
        poll);
    noteClamped();
    // Cells of reals within the bytes' range are only rounded, as any tile of bytes rounds them.
    if (clamped.lowest < -0.5 || clamped.highest >= 255.5)
        counts.clamped = clamped;
    return counts;
}

TileRunCounts GenerateDrawnTiles(const TileCache& cache, const WKSEnvelope& extent,
                                 const std::function<TileDrawing(int level, const WKSEnvelope& tiles)>& drawingFor,
                                 std::span<const int> levels, TileMode mode, const TileArea& area, const Poll& poll) {
    const TilingScheme& scheme = cache.Scheme();
    if (TileFormatOf(scheme) == TileFormat::Lerc)
        throw Error("Elevation (LERC) tiles are made of a raster of one band, not drawn from a map.", E_INVALIDARG);
    return RunLevels(
        cache, levels, mode, area, WithinTheWorld(scheme.Reference(), extent),
        [&](int level, const TileRange& range) -> TileMaker {
            WKSEnvelope tiles = TileGrid(scheme, {level, range.firstColumn, range.firstRow}).Extent();
            tiles.Include(TileGrid(scheme, {level, range.lastColumn, range.lastRow}).Extent());
            TileDrawing draw = drawingFor(level, tiles);
            return [&scheme, draw = std::move(draw)](const TileAddress& tile) -> MadeTile {
                std::optional<TileImage> image = draw(TileGrid(scheme, tile));
                if (!image)
                    return {};
                if (TileFormatOf(scheme) == TileFormat::Png8)
                    image->palette = PaletteOfDrawing(*image);
                auto [bytes, extension] = EncodeTile(scheme, *image);
                return {std::move(bytes), extension};
            };
        },
        poll);
}

}  // namespace kessaline
