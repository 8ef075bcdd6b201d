/*
 * Copies tiles between two caches that share a grid, level by level and within a level by blocks
 * of the target's packet size. A block's tiles are first read, and drawn over the target's where
 * the two are merged; those passed on unchanged are then checked in parallel, and at last all are
 * written on the calling thread. A bundle is committed once for each block, while an exploded
 * target gets a file for each tile. An `Error` ends its level and is noted there, but a
 * cancellation ends the run.
 */
#include <fstream>

#include "host/data/files/file_stage.h"
#include "host/data/tilecache/tile_cache.h"
#include "platform/directories.h"
#include "platform/error.h"
#include "platform/parallel.h"

namespace kessaline {
namespace {

namespace fs = std::filesystem;

/// The image with four bands, the last alpha.
TileImage AsRgba(TileImage image) {
    if (image.bands == 4)
        return image;
    const size_t pixels = size_t(image.width) * image.height;
    std::vector<uint8_t> rgba(pixels * 4);
    for (size_t i = 0; i < pixels; ++i) {
        const uint8_t* p = &image.pixels[i * image.bands];
        // One or two bands mean grey, the second being alpha: (90, 128) becomes (90, 90, 90, 128).
        // Three bands are opaque: (10, 20, 30) becomes (10, 20, 30, 255).
        const bool grey = image.bands <= 2;
        rgba[i * 4] = p[0];
        rgba[i * 4 + 1] = grey ? p[0] : p[1];
        rgba[i * 4 + 2] = grey ? p[0] : p[2];
        rgba[i * 4 + 3] = image.bands == 2 ? p[1] : 255;
    }
    image.pixels = std::move(rgba);
    image.bands = 4;
    return image;
}

/// The incoming tile drawn over the one there, where it has data, in the target's format.
std::string Merged(const TileCache& source, const TileCache& target, const std::string& there,
                   const std::string& incoming) {
    const TilingScheme& scheme = target.Scheme();
    const TileImage below = AsRgba(Rasters().DecodeImage(there, target.ATile()));
    TileImage above = AsRgba(Rasters().DecodeImage(incoming, source.ATile()));
    // Tiles of different sizes cannot be matched cell by cell, so the incoming one replaces the
    // other undrawn.
    if (below.width != above.width || below.height != above.height)
        return incoming;
    for (size_t i = 0; i < size_t(above.width) * above.height; ++i) {
        // Nothing is blended: a cell of alpha 0 takes the lower tile's cell, alpha included, while
        // one of alpha 128 replaces it as it stands.
        if (above.pixels[i * 4 + 3] == 0)
            std::copy_n(&below.pixels[i * 4], 4, &above.pixels[i * 4]);
    }
    // The extension can be dropped, as `WriteTileFile` finds it again from the bytes.
    return EncodeTile(scheme, above).first;
}

// Told from the leading bytes, not from the scheme, because a MIXED cache holds both PNG and JPEG.
// Whatever is neither counts as LERC.
StringView ExtensionOf(const std::string& bytes) {
    if (bytes.size() >= 4 && static_cast<unsigned char>(bytes[0]) == 0x89 && bytes[1] == 'P' && bytes[2] == 'N')
        return "png";
    if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
        static_cast<unsigned char>(bytes[1]) == 0xD8)
        return "jpg";
    return "lerc";
}

void WriteTileFile(const TileCache& cache, const TileAddress& tile, const std::string& bytes) {
    const StringView extension = ExtensionOf(bytes);
    // A tile may change its format when it is replaced or merged, such as from JPEG to PNG32 in a
    // MIXED cache. The file of the old format has to go, or the tile would have two.
    for (const StringView other : {"png", "jpg", "lerc"}) {
        if (other != extension) {
            std::error_code ignored;
            fs::remove(ExplodedTilePath(cache, tile, other), ignored);
        }
    }
    const fs::path path = ExplodedTilePath(cache, tile, extension);
    fs::create_directories(path.parent_path());
    WriteFileOfChange(path, bytes);
}

}  // namespace

std::vector<LevelCopy> CopyTiles(const TileCache& source, const TileCache& target,
                                 std::span<const std::pair<int, int>> levels, const TileArea& area, bool overwrite,
                                 DamagedTiles& damaged, const Poll& poll) {
    const TilingScheme& scheme = target.Scheme();
    // The packet size divides columns and rows below, so an unset one must not stay 0.
    const int packet = scheme.packetSize > 0 ? scheme.packetSize : c_defaultPacketSize;
    // MIXED stays among the formats that merge, as its tiles may be PNG32 with transparent cells.
    const bool merges =
        !overwrite && TileFormatOf(scheme) != TileFormat::Lerc && TileFormatOf(scheme) != TileFormat::Jpeg;
    std::vector<LevelCopy> copies;
    for (const auto& [from, to] : levels) {
        LevelCopy copy{to, 0, {}};
        try {
            // The range is found in the source's scheme. Its columns and rows then serve for the
            // target unchanged, which holds because both are on the same grid.
            const TileRange range = TilesOver(source.Scheme(), from, area.envelope);
            // Each key is one bundle of the target: with a packet of 128, column 300 and row 130
            // fall in block (2, 1). A key exists only once a tile is added, so `tiles.front()`
            // below is valid.
            std::map<std::pair<int64_t, int64_t>, std::vector<TileAddress>> blocks;
            for (const TileAddress& tile : source.TilesIn(from, range)) {
                if (!area.meets || area.meets(TileGrid(source.Scheme(), tile).Extent()))
                    blocks[{tile.column / packet, tile.row / packet}].push_back({to, tile.column, tile.row});
            }
            for (const auto& [block, tiles] : blocks) {
                poll();
                std::optional<BundleWriter> bundle;
                if (!scheme.IsExploded())
                    bundle.emplace(target, tiles.front());
                // A tile drawn over the one there is decoded, which tells of its damage; those copied as they are
                // are checked, on all threads.
                std::vector<std::pair<TileAddress, std::string>> read;
                // Positions in `read` of the tiles that were not merged.
                std::vector<size_t> asTheyAre;
                for (const TileAddress& tile : tiles) {
                    // `tile` carries the target's level, so the source is asked with `from`.
                    std::optional<std::string> bytes = source.ReadTile({from, tile.column, tile.row});
                    if (!bytes)
                        continue;
                    std::optional<std::string> there;
                    if (merges)
                        there = target.ReadTile(tile);
                    if (there)
                        bytes = Merged(source, target, *there, *bytes);
                    else
                        asTheyAre.push_back(read.size());
                    read.emplace_back(tile, std::move(*bytes));
                }
                // Each thread writes to its own element. The results are added afterwards in tile
                // order, so they do not depend on which thread finishes first.
                std::vector<DamagedTiles> found(asTheyAre.size());
                ParallelFor(asTheyAre.size(), [&](size_t i) {
                    const auto& [tile, bytes] = read[asTheyAre[i]];
                    found[i].Check({from, tile.column, tile.row}, bytes);
                });
                for (const DamagedTiles& each : found)
                    damaged.Add(each);
                for (auto& [tile, bytes] : read) {
                    if (bundle)
                        bundle->Put(tile, std::move(bytes));
                    else
                        WriteTileFile(target, tile, bytes);
                    ++copy.tiles;
                }
                // The block's tiles reach the bundle together here; an error before this point
                // leaves the bundle as it was.
                if (bundle)
                    bundle->Commit();
            }
        } catch (const Error& error) {
            // A cancellation must not pass for a failed level, or the loop would go on with the
            // next one.
            if (error.IsCancellation())
                throw;
            // Blocks finished before the error stay in the target, and `copy.tiles` keeps its
            // count beside the failure.
            copy.failure = error.GetMessage().text;
        }
        copies.push_back(std::move(copy));
    }
    return copies;
}

}  // namespace kessaline
