#pragma once

// Tile caches: a folder that holds a tiling scheme as "conf.xml", the extents that its tiles were made for in
// "conf.cdi", its cached scale range and content in "conf.properties", and the tiles under "_alllayers", a folder
// for each level named by its position in the scheme. docs/formats.md describes every layout.
//
// An exploded cache keeps a file for each tile, _alllayers/<level>/<column>/<row>.<png|jpg|lerc>, columns and rows
// counted from the scheme's origin, rows downward: for the online web-mercator scheme, the XYZ grid that web maps read.
// A compact cache keeps the tiles of each block of P x P tiles (P the packet size, blocks starting at multiples of P)
// in one bundle, _alllayers/<level>/R<row0>C<col0>.bundle.
//
// Guarantees, each tested under its name:
// - ConfigurationRoundTrips: what `WriteTilingScheme` writes, `ReadTilingScheme` reads back as the same scheme.
// - ExplodedIsTheXyzGrid: the tile of column x and row y of level z of the online scheme lies where the web XYZ grid
//   puts tile z/x/y.
// - TilesAsGdalWarps: a tile holds the cells that GDAL's warper gives the source on the tile's grid, bilinear, or
//   nearest for a colormapped source, cells without data transparent.
// - SameOnAnyThreads: the tiles and bundles written do not depend on the number of threads.
// - BundlesAppearWhole: a bundle is written beside itself and renamed into place, and no two writers ever hold one
//   bundle, so a reader finds the old bundle or the new, never a part.
// - EmptyTilesAreNotWritten: a tile without data is no file and no entry; one made empty by a refresh goes.
// - RecordsReplaceWhole: "conf.cdi" and "conf.properties" are rewritten into a new file that is renamed over the old.
// - DamagedBundlesAreRefused: a bundle whose header or entries do not fit its size is an error naming it, never
//   tiles from beyond it.

#include <filesystem>

#include "host/data/map/map_document.h"
#include "host/data/raster/raster.h"
#include "host/data/raster/tiling_scheme.h"

namespace kessaline {

/// The tile formats that a cache may name in its scheme, without regard to case.
enum class TileFormat { Png, Png8, Png24, Png32, Jpeg, Mixed, Lerc };
std::optional<TileFormat> TileFormatOfKeyword(StringView keyword);
/// PNG where the scheme names none or one that is not known.
TileFormat TileFormatOf(const TilingScheme& scheme);

/// A tile's place: the level's position in the scheme, the column from the origin and the row downward from it.
struct TileAddress {
    int level = 0;
    int64_t column = 0, row = 0;

    auto operator<=>(const TileAddress&) const = default;
};

/// Columns and rows of tiles of one level, both ends included.
struct TileRange {
    int64_t firstColumn = 0, lastColumn = -1, firstRow = 0, lastRow = -1;

    bool IsEmpty() const { return lastColumn < firstColumn || lastRow < firstRow; }
    int64_t Count() const { return IsEmpty() ? 0 : (lastColumn - firstColumn + 1) * (lastRow - firstRow + 1); }
};

/// What a run does with the tiles of the levels that it is given, by the codes that the tools hand on.
enum class TileMode { MissingOnly = 0, All = 1, Delete = 2 };

/// The area whose tiles a run makes or deletes, in the cache's system: its envelope, and where given, whether a
/// tile's extent meets it.
struct TileArea {
    WKSEnvelope envelope;
    std::function<bool(const WKSEnvelope& tile)> meets;
};

/// Counts of a run, for its messages.
struct TileRunCounts {
    int64_t written = 0, removed = 0, empty = 0;
    /// Cells that tiles of bytes met outside 0 to 255 and kept clamped to it, over every level made.
    ChangedCells clamped;
};

/// The name of a level's folder under "_alllayers": its position, in decimal.
String LevelFolderName(int level);

/// The origin of the scheme's tiles: the one it names, else the upper left corner of its system's domain.
WKSPoint TileOrigin(const TilingScheme& scheme);

/// The part of an extent that tiles of a scheme in the system can hold: web mercator shows the world as a square,
/// which a source towards the poles reaches beyond; other systems keep the extent.
WKSEnvelope WithinTheWorld(const SpatialReference& reference, const WKSEnvelope& extent);

/// How far an extent from `low` to `high` may reach past a tile's edge, along an axis whose tiles start at `origin`,
/// and not meet the next: what the rounding of a scheme's resolutions leaves over the width of the world.
double RoundingSlack(double low, double high, double origin);

/// The tiles of the level that meet the extent, counted from the origin onward; one that the extent only touches on
/// its right or lower edge is not among them, nor one that it reaches by less than `RoundingSlack`.
TileRange TilesOver(const TilingScheme& scheme, int level, const WKSEnvelope& extent);

/// The cells of a tile.
RasterGrid TileGrid(const TilingScheme& scheme, const TileAddress& tile);

/// The number of tiles that the levels of these scales need over the extent, each scale counted for every level of
/// the scheme that has it exactly.
int64_t EstimateJobTiles(const TilingScheme& scheme, const WKSEnvelope& extent, std::span<const double> scales);
/// The disk space that so many tiles of the format take, in whole MB, rounded up; docs/formats.md gives the sizes.
int64_t GetApproxCacheSizeInMB(StringView tileFormat, int64_t tiles);

/// The extents in "conf.cdi" of the folder, in the cache's system; none where there is no such file.
std::vector<WKSEnvelope> ReadCacheExtents(const std::filesystem::path& cdi);
/// Adds the extent to "conf.cdi" at the path, after those that it holds, which stay as they are, the same extent too;
/// makes the file where there is none.
void AppendExtentToCdi(const std::filesystem::path& cdi, const WKSEnvelope& extent);
/// Writes "conf.properties" at the path: a Properties element of conf.xml's kind, the properties in their order.
void WriteCacheProperties(const std::filesystem::path& path, const std::vector<TilingProperty>& properties);
/// Reads what `WriteCacheProperties` writes, but for a number that is none; empty where there is no such file.
std::vector<TilingProperty> ReadCacheProperties(const std::filesystem::path& path);

/// One cache folder and its scheme.
class TileCache {
public:
    /// Reads "conf.xml" of the folder; throws the numbered unreadable-configuration error, naming it, where it cannot.
    static TileCache Open(const std::filesystem::path& folder);
    TileCache(std::filesystem::path folder, TilingScheme scheme);

    const std::filesystem::path& Folder() const { return m_folder; }
    const TilingScheme& Scheme() const { return m_scheme; }
    /// The cache as the user knows it where that is not its folder: the tile package that it was unpacked from, or
    /// the folder whose new state it is.
    void ShowAs(std::filesystem::path shown) { m_shown = std::move(shown); }
    /// A tile of the cache, as the user is told of one: "a tile of <folder>".
    String ATile() const;
    /// The cache as the user knows it: what `ShowAs` gave, else its folder.
    const std::filesystem::path& Shown() const { return m_shown.empty() ? m_folder : m_shown; }
    std::filesystem::path LevelFolder(int level) const;

    /// The encoded tile, as its file holds it; none where the cache has no such tile. Throws for a damaged bundle.
    std::optional<std::string> ReadTile(const TileAddress& tile) const;
    /// The tiles that a level holds within the range, in the order of columns and within them rows.
    std::vector<TileAddress> TilesIn(int level, const TileRange& range) const;
    /// The bytes that the level's files take.
    int64_t LevelBytes(int level) const;

private:
    std::filesystem::path m_folder;
    TilingScheme m_scheme;
    std::filesystem::path m_shown;
};

/// Makes or deletes the tiles of the levels, by position, over the area: tiles are made from the raster, which is in
/// the cache's system or is shown in it, on each tile's grid. Work is parted by bundle (by block of the packet size
/// for an exploded cache), each written by one thread, and `poll` is called on the calling thread between them.
/// `maxCellSize`, where above 0, makes nothing at levels whose cells are finer than a source cell coarser than it.
/// A raster shown in the cache's system is taken onto its datum by the named transformations.
TileRunCounts GenerateTiles(const TileCache& cache, const std::optional<Raster>& source, std::span<const int> levels,
                            TileMode mode, const TileArea& area, double maxCellSize, const Poll& poll,
                            const StringArray& transformations = {});

/// Draws a tile on its cells, 8-bit red, green, blue and alpha; none where nothing shows there. Called on any thread.
using TileDrawing = std::function<std::optional<TileImage>(const RasterGrid& grid)>;

/// Makes or deletes tiles of the levels as `GenerateTiles` does, over the part of the area within `extent`, each
/// level's drawn by what `drawingFor` gives for it (on the calling thread, with the extent of the level's tiles).
/// PNG8 tiles take the drawing's own colours where they are few, else a cube of 216; LERC tiles are not drawn.
TileRunCounts GenerateDrawnTiles(const TileCache& cache, const WKSEnvelope& extent,
                                 const std::function<TileDrawing(int level, const WKSEnvelope& tiles)>& drawingFor,
                                 std::span<const int> levels, TileMode mode, const TileArea& area, const Poll& poll);

/// Makes or deletes the tiles of the levels as `GenerateTiles` does, drawn from a map of the document over `extent`:
/// the features of each level are read once, on the calling thread, and its tiles drawn on all. Sources on another
/// datum than the cache's are taken onto it by those of the named transformations that lead there.
TileRunCounts GenerateMapTiles(const TileCache& cache, const MapDocument& document, const Map& map,
                               const WKSEnvelope& extent, std::span<const int> levels, TileMode mode,
                               const TileArea& area, const Poll& poll, const StringArray& transformations = {});

/// The first tile matrix set of a WMTS service's capabilities document (a file) as a tiling scheme: its system, the
/// origin and tile size of its first matrix, and a level for each matrix, the scale its scale denominator (the dots per
/// inch those of WMTS's pixels of 0.28 mm); none where the document has no tile matrix set.
std::optional<TilingScheme> ReadWmtsTilingScheme(const std::filesystem::path& capabilities);
/// The same, of the document's text.
std::optional<TilingScheme> ParseWmtsTilingScheme(StringView capabilities);
/// The same, of a file or of the capabilities of a service at an http:// or https:// address, which are fetched whole
/// (a key-value address is given SERVICE=WMTS&REQUEST=GetCapabilities where it asks for nothing); none where they
/// cannot be fetched. The fetch hears the cancel of the tool call (`CallPoll`), which it throws.
std::optional<TilingScheme> ReadWmtsCapabilities(const String& fileOrAddress);

/// The cached scale range that suits the map that a document shows, as levels of the scheme: from the coarsest level
/// that still shows the map's data whole in about one tile, to the finest of cells 512 times smaller; none where the
/// map has no extent in the scheme's system.
std::optional<std::pair<double, double>> GetSuggestedCacheScaleRange(const MapDocument& document,
                                                                     const TilingScheme& scheme);

/// Why an encoded tile is damaged, as its own structure shows without decoding its cells: a PNG's chunks, each of the
/// length it gives and with its check sum, from IHDR to IEND; a JPEG's segments and the coded data of its scans,
/// through a frame and a scan to EOI, the codes of a baseline or extended scan walked through every block that the
/// frame declares (those of progressive and arithmetic coding are not); a LERC blob's header, the length that it gives
/// and its check sum, and the lengths of the parts of each blob of LERC's first version. None where it holds together,
/// which need not mean that every cell decodes as it was stored.
std::optional<String> TileDamage(std::string_view bytes);

/// The damaged tiles (`TileDamage`) that a copy of tiles passed on as they are, for one warning of the run.
class DamagedTiles {
public:
    void Check(const TileAddress& tile, std::string_view bytes);
    void Add(const DamagedTiles& other);
    int64_t Count() const { return m_count; }
    /// Names the cache as the user knows it, the first damaged tile's level, row and column and why, and how many
    /// others there are; none where no tile was damaged.
    std::optional<String> Warning(const TileCache& cache) const;

private:
    int64_t m_count = 0;
    TileAddress m_first;
    String m_why;
};
/// Checks the tiles of every file or bundle of a level of the cache, polling between bundles or columns; a bundle that
/// cannot be read is passed over, as its copy names it, and `everyBundleRead` where given is set false.
DamagedTiles CheckLevelTiles(const TileCache& cache, int level, const Poll& poll, bool* everyBundleRead = nullptr);

/// What copying a level came to.
struct LevelCopy {
    /// Its position in the target's scheme.
    int level = 0;
    int64_t tiles = 0;
    /// Empty where the level was copied whole; else why it was not.
    String failure;
};

/// Copies the tiles that meet the area of levels of one cache, by position, into the levels, by position, of another
/// on the same grid, stored as the target stores them, block by block of its packet size. A tile that the target holds
/// is replaced where `overwrite` or where its tiles have no transparency (JPEG, LERC); else the incoming tile is drawn
/// over it where it has data. A level that fails, as from a damaged bundle, is reported and the others go on. Tiles
/// copied as they are, undecoded, are checked by their structure, and those that are damaged noted in `damaged` by
/// their place in the source.
std::vector<LevelCopy> CopyTiles(const TileCache& source, const TileCache& target,
                                 std::span<const std::pair<int, int>> levels, const TileArea& area, bool overwrite,
                                 DamagedTiles& damaged, const Poll& poll);

/// Encodes a tile of 8-bit cells in the cache's format: PNG as PNG32 where a cell is transparent and PNG24 where
/// none is, PNG8 by the palette that `image` brings (of `MedianCutColormap`), JPEG at the scheme's quality, MIXED as
/// JPEG where no cell is transparent and PNG32 where one is. Returns the bytes and the file extension; `image` has 4
/// bands, the last alpha.
std::pair<std::string, StringView> EncodeTile(const TilingScheme& scheme, const TileImage& image);
/// Encodes a tile of one band of reals as LERC within the scheme's error; `valid` tells the cells with data.
std::string EncodeLercTile(const TilingScheme& scheme, int width, int height, std::span<const float> cells,
                           std::span<const uint8_t> valid);

/// Writes the tiles of one bundle, with what it held before where a tile is not given: a new file beside it,
/// renamed into place; an empty bundle is removed.
class BundleWriter {
public:
    /// The bundle of the level that holds the tile.
    BundleWriter(const TileCache& cache, const TileAddress& anyTile);

    /// Puts a tile, or takes it out where `bytes` is none.
    void Put(const TileAddress& tile, std::optional<std::string> bytes);
    /// Whether the bundle held the tile before.
    bool HadTile(const TileAddress& tile) const;
    void Commit();

private:
    const TileCache& m_cache;
    int m_level;
    int64_t m_row0, m_column0;
    int m_packet;
    std::vector<std::optional<std::string>> m_tiles;
    std::vector<bool> m_had;
    bool m_changed = false;
};

/// The cache as a read-only raster: the finest level that holds tiles, over the extents of its conf.cdi, as 8-bit
/// red, green and blue, or for elevation tiles one band of 32-bit reals.
std::unique_ptr<RasterStore> OpenTileCacheRaster(const std::filesystem::path& folder);

/// Throws, naming the bundle, where its header or index is damaged or reaches beyond its end.
void CheckTileBundle(const std::filesystem::path& bundle);
/// Gives each tile that a bundle of the level holds, with its bytes, in the order of its index; throws as
/// `CheckTileBundle` does.
void ForEachBundleTile(const std::filesystem::path& bundle, int level,
                       const std::function<void(const TileAddress& tile, std::string_view bytes)>& each);

/// The bundle file of the level that holds the tile.
std::filesystem::path BundlePath(const TileCache& cache, const TileAddress& tile);
/// The file of a tile of an exploded cache with that extension.
std::filesystem::path ExplodedTilePath(const TileCache& cache, const TileAddress& tile, StringView extension);

}  // namespace kessaline
