#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/string.h"

namespace kessaline {

/// The GeoTIFF keys of the first image of a TIFF file as it stores them: its byte order, then the tag, type, count
/// and bytes of its key directory, its numbers and its texts, which are all that its coordinate system is made of.
/// None where the file is no TIFF, its first image has no key directory, or it cannot be read.
std::optional<std::string> StoredGeoTiffKeys(const String& path);
/// The same of a TIFF file held in memory, `tiff`.
std::optional<std::string> HeldGeoTiffKeys(std::string_view tiff);
/// A classic TIFF of one byte that stores `keys`, as `StoredGeoTiffKeys` gives them, and nothing else that makes a
/// coordinate system: the system that the format library reads from it is that of every file that stores the same
/// keys. Empty where the keys are not such.
std::string TiffOfKeys(const std::string& keys);

/// The GeoTIFF keys that other files keep in records of their own, as a LAS file does: the key directory, its numbers
/// and its texts, as their tags hold them in a little-endian TIFF; either of the last two may be empty. As
/// `StoredGeoTiffKeys` gives them; none where there is no directory.
std::optional<std::string> GeoTiffKeysOfRecords(std::string_view directory, std::string_view numbers,
                                                std::string_view texts);
/// The coordinate system that the format library reads from GeoTIFF keys, as `StoredGeoTiffKeys` gives them, as WKT;
/// with `heights`, with the vertical system that they name too. Each set of keys is read once. Empty where they make
/// none; throws where the library cannot read them.
String SystemOfGeoTiffKeys(const std::string& keys, bool heights = false);

/// Whether the first image of a TIFF file keeps no unit of its cells: its GeoTIFF keys name no vertical system, whose
/// unit a band without one of its own would give, and its GDAL metadata names no unit of a band. False where that
/// cannot be told.
bool StoredWithoutCellUnits(const String& path);

}  // namespace kessaline
