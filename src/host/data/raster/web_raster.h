#pragma once

// Rasters at web addresses, read through GDAL and never changed: a raster file that the server hands out in ranges
// or whole, or whatever else GDAL reads at the address.

#include "host/data/raster/raster_dataset.h"

namespace kessaline {

/// Whether the text, less leading blanks, begins with http:// or https://, in any case.
bool IsWebAddress(StringView text);
/// The same of the text as it stands, blanks and all.
bool BeginsWithWebScheme(StringView text);
/// Whether the text as it stands begins with http://, in any case: the addresses whose service a tool's validation
/// checks, where an https:// one is left to the run.
bool BeginsWithHttp(StringView text);

/// The raster at the address, read only. Throws, naming the address, where nothing that GDAL reads answers there.
RasterDataset OpenWebRaster(StringView address);

}  // namespace kessaline
