#pragma once

#include "host/data/raster/raster_dataset.h"
#include "host/data/table.h"

namespace kessaline {

/// The attribute table of a raster's first band as a table that can be read, with the fields ObjectID, Value and
/// Count, a row for each value. Throws when the raster has none.
TablePtr OpenRasterAttributeTable(const RasterDataset& dataset);
/// Its fields.
Fields RasterAttributeTableFields();

}  // namespace kessaline
