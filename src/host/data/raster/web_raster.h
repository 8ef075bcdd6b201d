#pragma once

// Rasters at web addresses, read through GDAL and never changed: a raster file that the server hands out in ranges
// or whole, or whatever else GDAL reads at the address.

#include <optional>

#include "host/data/raster/raster_dataset.h"

namespace kessaline {

/// Whether the text, less leading blanks, begins with http:// or https://, in any case.
bool IsWebAddress(StringView text);
/// The same of the text as it stands, blanks and all.
bool BeginsWithWebScheme(StringView text);
/// Whether the text as it stands begins with http://, in any case: the addresses whose service a tool's validation
/// checks, where an https:// one is left to the run.
bool BeginsWithHttp(StringView text);

/// An image service's address: after leading blanks, "http" first and "/ImageServer" from the ninth character on, in
/// any case; its first "/rest/" is shortened to "/". None for another text.
std::optional<String> ImageServiceAddress(StringView text);
/// Whether the text as it stands begins with http:// and names an "/ImageServer" (in any case) after its start: the
/// addresses of image services that a tool's validation checks, where an https:// one is left to the run.
bool IsHttpImageServiceAddress(StringView text);

/// The web address of a raster that a tool is given as an input: an http:// or https:// address, or one that the
/// format library's prefix /vsicurl/ stands before, which is read the same way; none for any other text.
std::optional<String> WebRasterAddress(StringView text);

/// The raster at the address, read only. Throws, naming the address, where nothing that GDAL reads answers there.
RasterDataset OpenWebRaster(StringView address);

}  // namespace kessaline
