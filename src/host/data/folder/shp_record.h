#pragma once

#include <optional>

#include "host/data/schema.h"

/// The content of one record of a `.shp` file.
namespace kessaline {

/// The number that stands for shapes like these in the file.
int32_t ShpTypeCode(const GeometryDef& definition);
/// None for a number that means nothing. `hasM` tells only of the types that always have M.
std::optional<GeometryDef> ShpTypeOf(int32_t code);

/// What stands for an unknown M.
inline constexpr double c_shpNoMeasure = -std::numeric_limits<double>::max();

/// The box that the record states; empty for a null shape.
WKSEnvelope ShpRecordEnvelope(StringView record);

/// Reads the shape exactly as it is stored, aware of the Z and M that the record has. False when it is damaged.
bool DecodeShpRecord(StringView record, Geometry& shape);

/// Appends a shape that has no curves and agrees with `definition`; an empty one becomes a null shape.
void EncodeShpRecord(const Geometry& shape, const GeometryDef& definition, const WKSEnvelope& envelope, String& record);

}  // namespace kessaline
