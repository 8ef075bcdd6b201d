#pragma once

#include <algorithm>
#include <climits>

#include "host/data/raster/raster_format.h"

namespace kessaline {

/// The parts of a raster beyond its cells that a store may keep.
enum class RasterPart : unsigned {
    Colormap = 1u << 0,
    Scaling = 1u << 1,
    AttributeTable = 1u << 2,
    System = 1u << 3,
    BandNames = 1u << 4,
    BandItems = 1u << 5,
    HeaderItems = 1u << 6,
};

/// How a store keeps the cells of a new raster in blocks, where a size of them is asked for.
enum class RasterBlocks {
    /// In none of a size that can be asked for.
    None,
    /// In blocks of the columns and rows asked for, from `smallestBlock` to `largestBlock` cells a side.
    AsAsked,
    /// In tiles of a multiple of 16 cells, or, where it is no wider than a tile, in strips as wide as the raster.
    Sixteens,
    /// In square blocks of the columns asked for, from `smallestBlock` to `largestBlock` cells a side.
    Square,
    /// In blocks of a size of its own.
    Own,
};

/// How a store compresses the cells of a new raster where a compression is asked for.
enum class RasterCodecs {
    /// Not at all.
    None,
    /// With any of a .tif's codecs, by its name; JPEG at the quality asked.
    Tiff,
    /// With a compression of its own, on or off.
    OnOrOff,
    /// Always with loss, at the quality asked.
    Quality,
    /// Without loss, unless a compression with loss is asked at a quality below 100.
    Reversible,
    /// Its tiles of bytes as PNG, or as JPEG where that is asked; its coverages in tiles of their own.
    TileImages,
    /// In pages of PNG, which hold at most four bands of bytes or 16-bit whole numbers without sign; pages of other
    /// cells with DEFLATE.
    Pages,
};

/// What a store of rasters keeps of a new raster beyond its cells, and how large a raster it holds: the one table that
/// the writers and the account of what a copy leaves behind read. What a store keeps nowhere, the writer finds by
/// reading it back.
struct RasterStoreKeeps {
    /// That of `RasterFormat`.
    StringView driver;
    /// The parts, as bits of `RasterPart`, that it keeps only where our own readers find them, in `oursOnlyPlace`.
    unsigned oursOnly = 0;
    /// As messages name it: "the comment on its raster column".
    StringView oursOnlyPlace;
    /// The most columns, and rows, that a raster may have; 0 where the store sets no limit of its own.
    int64_t largestSide = 0;
    /// What sets that limit, as a clause of a message: "its readers take".
    StringView limitedBy;
    /// Its blocks, and the least and most cells of their side; 0 where it sets no most.
    RasterBlocks blocks = RasterBlocks::None;
    int smallestBlock = 1;
    int largestBlock = 0;
    /// As a message tells a size of blocks other than the one asked for: "keeps square blocks of 32 to 2,048 cells".
    StringView blocksKept = "keeps no blocks of that size";
    RasterCodecs codecs = RasterCodecs::None;

    bool KeepsOnlyForUs(RasterPart part) const { return (oursOnly & static_cast<unsigned>(part)) != 0; }
    /// The side of its blocks for `asked` cells, within its least and most.
    int BlockSide(int asked) const { return std::clamp(asked, smallestBlock, largestBlock > 0 ? largestBlock : INT_MAX); }
};

/// That of a format; one that keeps every part where others read it, without a limit, for a format of no row.
const RasterStoreKeeps& KeepsOf(const RasterFormat& format);

}  // namespace kessaline
