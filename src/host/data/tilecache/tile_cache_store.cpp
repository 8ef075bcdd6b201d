/*
 * Presents one level of a tile cache as a raster that can be read but not changed. The constructor
 * picks the level and lays a grid of its cells over the recorded extents. `Read` turns a window of
 * that grid into cells counted from the scheme's origin, visits the tiles it meets and copies
 * their cells. The tiles come through `TileCells`, which keeps decoded ones in `m_decoded` for
 * later bands and windows. That map is changed while reading and has no lock, so calls to `Read`
 * on one store must not overlap.
 */
#include "host/data/tilecache/lerc_library.h"
#include "host/data/tilecache/tile_cache.h"
#include "platform/error.h"

namespace kessaline {
namespace {

namespace fs = std::filesystem;

// Being [[noreturn]], it can stand as the whole body of each member that would change the cache.
[[noreturn]] void ReadOnly(const fs::path& folder) {
    throw Error(
        Format("The tile cache {} is read-only as a raster. Change its tiles with Manage Tile Cache.", folder.string()),
        E_INVALIDARG);
}

/// A tile cache read as a raster: the finest level that holds tiles, over the extents that its tiles were made for,
/// in 8-bit red, green and blue, or for elevation tiles one band of 32-bit reals with NoData.
class TileCacheStore final : public RasterStore {
public:
    explicit TileCacheStore(TileCache cache) : m_cache(std::move(cache)) {
        const TilingScheme& scheme = m_cache.Scheme();
        m_lerc = TileFormatOf(scheme) == TileFormat::Lerc;
        // Levels are taken to run from coarse to fine, so the search starts at the last and ends
        // at the first whose files take any bytes.
        for (int level = std::ssize(scheme.levels) - 1; level >= 0 && m_level < 0; --level) {
            if (m_cache.LevelBytes(level) > 0)
                m_level = level;
        }
        // A cache without tiles still opens, at its last level. A scheme without levels gives 0,
        // which must not be used as an index; the resolution below is guarded for that.
        if (m_level < 0)
            m_level = std::max<int>(0, std::ssize(scheme.levels) - 1);
        // All recorded extents become one envelope. Gaps between them belong to the raster and
        // read as empty cells.
        WKSEnvelope extent;
        for (const WKSEnvelope& recorded : ReadCacheExtents(m_cache.Folder() / "conf.cdi"))
            extent.Include(recorded);
        const double resolution = scheme.levels.empty() ? 1 : scheme.levels[m_level].resolution;
        const WKSPoint origin = TileOrigin(scheme);
        RasterGrid& grid = m_shape.grid;
        grid.cellWidth = grid.cellHeight = resolution;
        if (!extent.IsEmpty()) {
            // On the cells of the level's tiles.
            // Not a cell more for an extent that reaches past the last by less than the rounding of the resolution.
            const double slackX = RoundingSlack(extent.xMin, extent.xMax, origin.x) / resolution,
                         slackY = RoundingSlack(extent.yMin, extent.yMax, origin.y) / resolution;
            // The edge snaps outward to a cell line of the level, so that raster cells and tile
            // cells coincide. With origin 0, resolution 10 and xMin 25, floor(2.5) gives 2 and the
            // left edge 20. The slack keeps an xMin of 29.9999, short of 30 by rounding alone,
            // from taking in one more cell.
            const double left = std::floor((extent.xMin - origin.x) / resolution + slackX);
            // Rows count downward, so the distance is taken from the origin down to yMax.
            const double top = std::floor((origin.y - extent.yMax) / resolution + slackY);
            grid.left = origin.x + left * resolution;
            grid.top = origin.y - top * resolution;
            // Counted from the snapped edge, not from xMin: from 20 to an xMax of 47 at resolution
            // 10, ceil(2.7) gives 3 columns. An extent narrower than the slack still keeps one
            // cell.
            grid.columns =
                std::max<int64_t>(1, static_cast<int64_t>(std::ceil((extent.xMax - grid.left) / resolution - slackX)));
            grid.rows =
                std::max<int64_t>(1, static_cast<int64_t>(std::ceil((grid.top - extent.yMin) / resolution - slackY)));
        }
        m_shape.bands = m_lerc ? 1 : 3;
        m_shape.pixelType = m_lerc ? PixelType::F32 : PixelType::U8;
        // The value fits a 32-bit float exactly, so the cast in `Decode` and the way back to
        // double in `Read` yield the same number that is announced here. Image tiles announce no
        // NoData.
        m_shape.noData.assign(m_shape.bands, m_lerc ? std::optional(-3.4028234663852886e38) : std::nullopt);
        m_shape.wkt = scheme.Reference().Wkt();
        // Blocks have the size of a tile, but the grid starts at a cell of the extent, not at a
        // tile's edge, so one block can meet up to four tiles.
        m_shape.blockColumns = scheme.tileColumns;
        m_shape.blockRows = scheme.tileRows;
    }

    RasterShape Shape() override { return m_shape; }

    void Read(int band, const CellWindow& window, double* cells) override {
        const TilingScheme& scheme = m_cache.Scheme();
        const WKSPoint origin = TileOrigin(scheme);
        const RasterGrid& grid = m_shape.grid;
        const double resolution = grid.cellWidth;
        // The window's cells in cells of the level from its origin.
        const int64_t left = std::llround((grid.left - origin.x) / resolution) + window.column;
        // The grid's edge was computed as a whole number of cells from the origin. The division
        // may come out slightly below that number, and truncating it would shift the window by a
        // cell.
        const int64_t top = std::llround((origin.y - grid.top) / resolution) + window.row;
        // Cells that no tile covers keep this value: NoData for elevation, 0 for colours.
        const double empty = m_shape.noData[0].value_or(0);
        std::fill(cells, cells + window.CellCount(), empty);
        const int width = scheme.tileColumns, height = scheme.tileRows;
        // The first and last tile rows that the window meets. With tiles 256 high, top 300 and 100
        // rows, both 300 / 256 and 399 / 256 give row 1. A window that starts above the origin
        // begins at row 0, as no tile has a negative row.
        for (int64_t row = std::max<int64_t>(0, top / height); row <= (top + window.rows - 1) / height; ++row) {
            for (int64_t column = std::max<int64_t>(0, left / width); column <= (left + window.columns - 1) / width;
                 ++column) {
                const std::vector<float>* tile = TileCells({m_level, column, row}, band);
                if (!tile)
                    continue;
                for (int64_t y = 0; y < height; ++y) {
                    const int64_t at = row * height + y - top;
                    if (at < 0 || at >= window.rows)
                        continue;
                    for (int64_t x = 0; x < width; ++x) {
                        const int64_t across = column * width + x - left;
                        if (across >= 0 && across < window.columns)
                            cells[at * window.columns + across] = (*tile)[size_t(y * width + x)];
                    }
                }
            }
        }
    }

    void Write(int, const CellWindow&, const double*) override { ReadOnly(m_cache.Folder()); }
    void Warp(int band, const CellWindow& window, const CellMapping& mapping, StringView resampling, double* cells,
              std::vector<bool>& missing) override {
        WarpFromReadCells(*this, band, window, mapping, resampling, cells, missing);
    }
    std::optional<BandStatistics> GetStatistics(int) override { return std::nullopt; }
    std::optional<Histogram> GetHistogram(int) override { return std::nullopt; }
    void SetStatistics(int, const BandStatistics&, const std::optional<Histogram>&) override {
        ReadOnly(m_cache.Folder());
    }
    void SetNoData(int, std::optional<double>) override { ReadOnly(m_cache.Folder()); }
    std::optional<std::vector<ColormapEntry>> GetColormap(int) override { return std::nullopt; }
    void SetColormap(int, const std::vector<ColormapEntry>&) override { ReadOnly(m_cache.Folder()); }
    std::optional<RasterValueTable> GetAttributeTable(int) override { return std::nullopt; }
    void SetAttributeTable(int, const RasterValueTable&) override { ReadOnly(m_cache.Folder()); }
    std::map<String, String> Metadata() override { return {}; }
    void SetMetadata(const String&, const String&) override { ReadOnly(m_cache.Folder()); }
    void BuildOverviews(std::span<const int>, StringView, StringView, const Poll&) override {
        ReadOnly(m_cache.Folder());
    }
    void Close() override {}

private:
    /// The cells of one band of a tile, decoded once for all its bands; null where the cache has no such tile.
    const std::vector<float>* TileCells(const TileAddress& tile, int band) {
        // Clearing comes before the search, so the pointer returned is never to an entry dropped
        // in the same call. A later call may drop it, so callers must be done with one tile before
        // they ask for the next. At most 65 tiles are held.
        if (m_decoded.size() > 64)
            m_decoded.clear();
        auto found = m_decoded.find(tile);
        // A missing tile is kept as an empty list, which spares looking for it again and makes the
        // band test below return null.
        if (found == m_decoded.end())
            found = m_decoded.emplace(tile, Decode(tile)).first;
        const std::vector<std::vector<float>>& bands = found->second;
        return band < std::ssize(bands) ? &bands[band] : nullptr;
    }

    std::vector<std::vector<float>> Decode(const TileAddress& tile) const {
        const std::optional<std::string> bytes = m_cache.ReadTile(tile);
        if (!bytes)
            return {};
        const TilingScheme& scheme = m_cache.Scheme();
        const size_t cells = size_t(scheme.tileColumns) * scheme.tileRows;
        if (m_lerc) {
            std::vector<float> values(cells);
            std::vector<unsigned char> valid(cells);
            // The buffers are sized by the scheme, and the mask has one byte for each cell.
            if (Lerc().decode(reinterpret_cast<const unsigned char*>(bytes->data()),
                              static_cast<unsigned>(bytes->size()), 1, valid.data(), 1, scheme.tileColumns,
                              scheme.tileRows, 1, 6, values.data()) != 0)
                throw Error(Format("An elevation tile of {} is damaged.", m_cache.Folder().string()), E_FAIL);
            // Without this, cells that the mask leaves out would pass for elevations.
            for (size_t i = 0; i < cells; ++i) {
                if (!valid[i])
                    values[i] = static_cast<float>(*m_shape.noData[0]);
            }
            return {std::move(values)};
        }
        const TileImage image = Rasters().DecodeImage(*bytes, m_cache.ATile());
        // `Read` indexes up to the scheme's cell count, so a smaller image would be read past its
        // end.
        if (size_t(image.width) * image.height != cells)
            throw Error(Format("A tile of {} is not of the scheme's size.", m_cache.Folder().string()), E_FAIL);
        std::vector<std::vector<float>> bands(3, std::vector<float>(cells));
        for (size_t i = 0; i < cells; ++i) {
            // An image of one or two bands is grey and gives its first band to all three colours.
            // Alpha is not carried over, so a transparent cell reads as the colour stored beneath
            // it.
            for (int band = 0; band < 3; ++band)
                bands[band][i] = image.pixels[i * image.bands + (image.bands >= 3 ? band : 0)];
        }
        return bands;
    }

    TileCache m_cache;
    RasterShape m_shape;
    bool m_lerc = false;
    // Below 0 until the constructor has found a level.
    int m_level = -1;
    // Decoded tiles by address, each a list of bands; an empty list stands for a tile that the
    // cache does not have.
    std::map<TileAddress, std::vector<std::vector<float>>> m_decoded;
};

}  // namespace

std::unique_ptr<RasterStore> OpenTileCacheRaster(const fs::path& folder) {
    return std::make_unique<TileCacheStore>(TileCache::Open(folder));
}

}  // namespace kessaline
