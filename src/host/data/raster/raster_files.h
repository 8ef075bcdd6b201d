#pragma once

// What the rooms of a raster dataset ask of its files: where they lie, and what a GRID is.

#include <filesystem>

#include "platform/string.h"

namespace kessaline::raster_internal {

/// The prefix of the names of the rasters that a .gdb keeps beside its tables.
inline constexpr StringView c_gdbRasterPrefix = "kessaline.raster.";

/// The absolute, normal form of a path.
String Absolute(StringView path);

/// A GRID is a folder with a header in it.
bool IsGridFolder(const std::filesystem::path& folder);

/// A GRID of several bands is a VRT file without an extension over a GRID folder for each band.
bool IsMultibandGrid(const std::filesystem::path& file);

}  // namespace kessaline::raster_internal
