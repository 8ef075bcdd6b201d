#pragma once

#include "host/data/raster/mosaic.h"
#include "host/framework/execution.h"

namespace kessaline {

/// Shows the raster in `target`, where both systems are known and differ, shifting the datum by the named
/// transformations. Whether it did.
bool ProjectInto(Raster& raster, const SpatialReference& target, const StringArray& transformations = {});
/// The same with the transformations that the run chooses between the two (`Execution::DatumShifts`).
bool ProjectInto(Raster& raster, const SpatialReference& target, const Execution& run);

/// Says where data named by `text` and the `other` that they go into or are laid over cannot be projected one into
/// the other as one of the two has no coordinate system: the data's coordinates are then taken to be in the other's
/// system, or taken as they stand where the other, called `otherName` ("output"), has none, and `nextStep` says what
/// to do then.
void WarnOfOneSystemUnknown(Execution& run, StringView text, const SpatialReference& own, const SpatialReference& other,
                            StringView otherName, StringView nextStep);
/// Says where a raster, named by `text`, goes into an output of a system whose coordinates it is not projected into
/// as one of the two has none: its coordinates are then taken to be in the output's, or taken as they stand into an
/// output that has none.
void WarnOfRasterWithoutSystem(Execution& run, StringView text, const SpatialReference& own,
                               const SpatialReference& output);
/// Shows an input of a new raster in the output's system as `ProjectInto` does, and says where one of the two has
/// none (`WarnOfRasterWithoutSystem`).
void PlaceInOutputSystem(Raster& input, StringView text, const SpatialReference& output, Execution& run);

/// How rasters are mosaicked into an existing raster dataset.
struct MosaicIntoSettings {
    String op = "LAST", colormap = "FIRST";
    std::optional<double> background, noData;
    bool oneBitToEightBit = false;
    double tolerance = 0;
    /// A colour matching keyword; NONE matches nothing, and so does any text that names no method.
    String matching;
};

/// Mosaics the rasters, in their order, into the target, which grows to cover them and shows those of other systems
/// in its own, and is replaced whole once the mosaic is written beside it, with its statistics and pyramids made again
/// where it had them. Colours are matched to the target's, or to the first input's when the target has no cells of
/// its own. The target's `LockForEdit` is held throughout, so a second run into it fails clearly.
void MosaicInto(Execution& run, const RasterDataset& target, std::vector<Raster> inputs,
                const MosaicIntoSettings& settings);

}  // namespace kessaline
