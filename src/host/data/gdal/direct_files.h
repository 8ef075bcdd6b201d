#pragma once

#include "platform/string.h"

namespace kessaline {

/// The name by which GDAL reaches the local file at `path` through reads and writes at offsets of its own, rather than
/// through the C library's streams. GDAL hands a GeoTIFF's blocks over in 64 KiB pieces, which a stream whose 4 KiB
/// buffer the file's header has left out of step with them splits into a write of 4 KiB and one of 60 KiB, with a
/// seek between the blocks: four calls of the kernel for each block of 128 KiB, which cost the file system twice the
/// time of the two that the pieces take as they are. The file's bytes are the same either way. Paths that GDAL reads
/// by a handler of its own (those that begin with "/vsi") are given back as they are.
String DirectFilePath(const String& path);

/// What `DirectFilePath` puts before the absolute path, which messages leave out.
inline constexpr const char* c_directFilePrefix = "/vsikessaline_direct";

}  // namespace kessaline
