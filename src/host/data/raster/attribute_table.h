#pragma once

#include "host/data/raster/raster_dataset.h"
#include "host/data/table.h"

namespace kessaline {

/// The attribute table of a raster's first band as a table that can be read, with the fields ObjectID, Value and
/// Count and then those that the table has beside them, a row for each value. Throws when the raster has none.
TablePtr OpenRasterAttributeTable(const RasterDataset& dataset);
/// The fields that every such table has.
Fields RasterAttributeTableFields();

}  // namespace kessaline
