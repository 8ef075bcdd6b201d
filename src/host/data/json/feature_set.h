#pragma once

#include "host/data/workspace.h"

namespace kessaline {

/// The longest text that is read from a JSON file, in bytes, as GDAL's reader bounds its texts: a longer one is
/// refused, where it would take the memory of many rows.
inline constexpr size_t c_longestJsonText = 10'000'000;

/// Throws, saying that the file holds a text longer than `c_longestJsonText` from `byte` (counted from 0) on, in its
/// feature `feature` (counted from 1) where that is known.
[[noreturn]] void RefuseLongJsonText(const String& path, std::optional<size_t> feature, size_t byte);

/// The warning that `count` texts or names of a JSON file hold the character U+0000, at which each is read cut, the
/// first in its feature `feature` (from 1) where that is known.
String NulTextsNotice(const String& path, size_t count, std::optional<size_t> feature);

/// A JSON file of one feature class: a feature set, as `FeatureJsonWriter` writes it (its fields with their types,
/// its kind of shape, Z and M, and its coordinate system), or a GeoJSON FeatureCollection without features, which is
/// an empty class of points. Its fields, ids, dates, heights and measures read back as they were written. Null for
/// any other file, which GDAL then reads. A file that is no JSON at all, such as one cut short, throws, saying where
/// and what to do.
WorkspacePtr OpenFeatureSet(const String& path, DataFormat format);

/// Whether the file is GeoJSON: an object whose member "type" names a kind of GeoJSON object, read as far as that.
bool IsGeoJsonFile(const String& path);

/// Throws, saying where and what to do, when the file holds no JSON document, as one cut short does.
void CheckJsonFile(const String& path);

}  // namespace kessaline
