#pragma once

// Solutions of a block adjustment on the items of a mosaic dataset: each applied one is the raster function
// "BlockAdjustment" around the item's raster (docs/orthomapping.md), and moves the item's footprint.

#include <map>
#include <span>

#include "engines/photogrammetry/block_adjustment.h"
#include "host/data/mosaic/mosaic_dataset.h"

namespace kessaline {

/// Where footprints of frame and RPC images are placed on the ground: the DEM's height under the image's centre plus
/// the offset, else the offset, else 0.
struct FootprintHeights {
    std::optional<RasterDataset> dem;
    std::optional<double> zOffset;
};

/// The frame cameras of a block's items on one ground, on which the block is solved: the system that they all share,
/// else the mosaic dataset's (where it is projected, else the first camera's), each camera of another system carried
/// there as the camera that sees the ground alike (`FrameCameraIn`).
class FrameCamerasOnGround {
public:
    FrameCamerasOnGround(MosaicDataset& mosaic, std::span<const ObjectId> items);

    const SpatialReference& Ground() const { return m_ground; }
    /// The sensors of the items that have a frame camera: as given until `Carry`, then on the ground.
    const std::vector<AdjustmentSensor>& Sensors() const { return m_sensors; }
    /// Carries the cameras of other systems onto the ground, by the places that they see at `groundHeight` and above.
    /// Throws where one cannot be.
    void Carry(double groundHeight);
    /// An adjusted camera of the item, as its own system holds it: carried back where it was carried. Throws where it
    /// cannot be.
    FrameCamera InOwnSystem(ObjectId oid, const FrameCamera& adjusted) const;

private:
    SpatialReference m_ground;
    double m_groundHeight = 0;
    std::vector<AdjustmentSensor> m_sensors;
    /// The system of each camera, and the given form of each that was carried.
    std::vector<SpatialReference> m_systems;
    std::map<ObjectId, FrameCamera> m_given;
};

/// Puts the solution (its kind and its parameters, as a solution table's row holds them) around the item's raster,
/// over those applied before; with `footprints`, the footprint follows.
void ApplySolution(MosaicDataset& mosaic, ObjectId oid, StringView kind, const String& parameters, bool footprints,
                   const FootprintHeights& heights);
/// Takes every applied solution off the item; false where it had none.
bool ResetSolutions(MosaicDataset& mosaic, ObjectId oid, bool footprints, const FootprintHeights& heights);

}  // namespace kessaline
