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

}  // namespace kessaline
