#pragma once

#include "host/data/raster/raster_store.h"

namespace kessaline {

/// The raster driver of the library that holds GDAL.
RasterDriver& GdalRasterDriver();

}  // namespace kessaline
