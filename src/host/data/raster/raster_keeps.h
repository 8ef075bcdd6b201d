#pragma once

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

    bool KeepsOnlyForUs(RasterPart part) const { return (oursOnly & static_cast<unsigned>(part)) != 0; }
};

/// That of a format; one that keeps every part where others read it, without a limit, for a format of no row.
const RasterStoreKeeps& KeepsOf(const RasterFormat& format);

}  // namespace kessaline
