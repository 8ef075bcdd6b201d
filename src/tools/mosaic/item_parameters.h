#pragma once

#include "host/data/mosaic/mosaic_items.h"
#include "server/image_tool.h"

namespace kessaline {

/// The items that the where clause parameter and the processing extent of the run choose, in the mosaic dataset's
/// system.
ItemFilter ItemFilterOf(const ParameterValues& values, int whereClause, const ImageRunSettings& settings,
                        const MosaicDataset& mosaic);

/// The cell size ranges and boundary made anew after the items changed: from the items there are, or none where there
/// are none.
void UpdateRangesAndBoundary(MosaicDataset& mosaic, bool cellSizeRanges, bool boundary);

/// The pyramids that a run builds in the sources of its items, where `build`: as the pyramid environment says, else
/// the defaults.
std::optional<PyramidOptions> ItemPyramids(const ParameterValues& values, bool build);
/// The statistics that a run calculates in the sources of its items, where `calculate`: with the skips and the
/// values to ignore of the statistics environment.
std::optional<StatisticsOptions> ItemStatistics(const ParameterValues& values, bool calculate);
/// Warns of each raster that an add could not read, saying why, and of each that it added without a coordinate system.
void WarnOfAddedRasters(Execution& run, const MosaicDataset& mosaic, const AddRastersResult& added);

/// Builds the thumbnails of the items, with a warning for each that gets none.
void BuildItemThumbnails(Execution& run, MosaicDataset& mosaic, std::span<const ObjectId> items);

/// After items changed over `areas`: marks stale the overview tiles there, defines the tiles that the kept overview
/// definition lacks, makes the cell size ranges anew and renders the stale and missing tiles.
void RefreshOverviews(MosaicDataset& mosaic, std::span<const Geometry> areas, const Poll& poll);

}  // namespace kessaline
