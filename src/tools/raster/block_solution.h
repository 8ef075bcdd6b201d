#pragma once

// Solutions of a block adjustment on the items of a mosaic dataset: each applied one is the raster function
// "BlockAdjustment" around the item's raster (docs/orthomapping.md), and moves the item's footprint.

#include "engines/photogrammetry/block_adjustment.h"
#include "host/data/mosaic/mosaic_dataset.h"

namespace kessaline {

/// Where footprints of frame and RPC images are placed on the ground: the DEM's height under the image's centre plus
/// the offset, else the offset, else 0.
struct FootprintHeights {
    std::optional<RasterDataset> dem;
    std::optional<double> zOffset;
};

/// Puts the solution (its kind and its parameters, as a solution table's row holds them) around the item's raster,
/// over those applied before; with `footprints`, the footprint follows.
void ApplySolution(MosaicDataset& mosaic, ObjectId oid, StringView kind, const String& parameters, bool footprints,
                   const FootprintHeights& heights);
/// Takes every applied solution off the item; false where it had none.
bool ResetSolutions(MosaicDataset& mosaic, ObjectId oid, bool footprints, const FootprintHeights& heights);

}  // namespace kessaline
