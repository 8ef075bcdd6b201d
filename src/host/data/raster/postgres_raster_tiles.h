#pragma once

// The tiles of a raster in a database as raster WKB, the form in which PostGIS keeps them.

#include "host/data/raster/raster_dataset.h"

namespace kessaline::raster_internal {

/// The header of a tile and its cells. Its cells' sides are those of a geotransform: the height is negative where
/// rows run north, and the skews turn it.
struct DecodedTile {
    double cellWidth = 0, cellHeight = 0, left = 0, top = 0, skewX = 0, skewY = 0;
    int srid = 0;
    int64_t columns = 0, rows = 0;
    PixelType pixelType = PixelType::U8;
    std::vector<std::optional<double>> noData;
    std::vector<std::vector<double>> bands;
};

/// The bytes in hexadecimal digits, as COPY takes a raster.
String HexOf(StringView bytes);

/// The bytes that hexadecimal digits of the server spell; refused as a damaged tile of the raster at `path`.
String BytesOfHex(StringView hex, const String& path);

/// A tile as raster WKB, in the byte order of this machine.
String EncodeTile(const DecodedTile& tile);

/// A tile of the raster at `path` read from its raster WKB.
DecodedTile DecodeTile(StringView bytes, const String& path);

}  // namespace kessaline::raster_internal
