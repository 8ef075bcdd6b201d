#pragma once

#include <array>
#include <optional>

#include "platform/string.h"

namespace kessaline::pdf {

/// The kept columns and rows of a raster, each from the first up to the end, which is not kept. Rows count from the
/// top.
struct CropWindow {
    int firstColumn = 0, endColumn = 0, firstRow = 0, endRow = 0;
    int Width() const { return endColumn - firstColumn; }
    int Height() const { return endRow - firstRow; }
};

/// (x0, a, b, y0, c, d): x = x0 + a column + b row, y = y0 + c column + d row.
using GeoTransform = std::array<double, 6>;

struct TiffSize {
    uint32_t width = 0, height = 0;
};

/// None when the file cannot be opened as a TIFF.
std::optional<TiffSize> ReadTiffSize(const String& path);

/// Copies the pixel rows of the TIFF at `input` into a new TIFF at `output`, with its photometric interpretation,
/// samples, planar configuration, orientation, compression (JPEG tables and colour mode included), strips, colour
/// map and resolution, and no other tag. With a window only its rows and columns are kept; with a geotransform the
/// GeoTIFF tie point and pixel scale (or, when it rotates, the transformation matrix) are written, but no geokeys.
/// Rows are copied one at a time. False when a file cannot be opened or a row cannot be read.
bool RewriteTiff(const String& input, const String& output, const std::optional<GeoTransform>& geotransform,
                 const std::optional<CropWindow>& window);

}  // namespace kessaline::pdf
