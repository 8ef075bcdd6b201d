#pragma once

#include "host/data/workspace.h"

namespace kessaline {

/// A GeoJSON FeatureCollection of plain features, read on many threads: its "features" array is split at the bounds
/// of its features, and batches of them are parsed at once and handed on in their order. It has the table that GDAL's
/// reader would give: the same name, fields, types, coordinate system and rows. Null when the file holds anything
/// that it does not take (lists, objects or booleans in properties, texts that may be dates, fields that change
/// their order or mix texts and numbers, mixed kinds of shape, foreign members), which GDAL then reads.
WorkspacePtr OpenFeatureCollection(const String& path, DataFormat format);

}  // namespace kessaline
