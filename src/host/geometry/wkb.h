#pragma once

#include "host/geometry/geometry.h"

namespace kessaline {

/// The type codes of well-known binary, without Z and M.
enum class WkbType : uint32_t {
    Any = 0,
    Point = 1,
    LineString = 2,
    Polygon = 3,
    MultiPoint = 4,
    MultiLineString = 5,
    MultiPolygon = 6,
    GeometryCollection = 7,
    CircularString = 8,
    CompoundCurve = 9,
    CurvePolygon = 10,
    MultiCurve = 11,
    MultiSurface = 12,
    PolyhedralSurface = 15,
    Tin = 16,
    Triangle = 17,
};

inline bool HoldsCurves(WkbType type) {
    return type >= WkbType::CircularString && type <= WkbType::MultiSurface;
}

/// The name in SQL, "MULTIPOLYGON" or "GEOMETRY", and the type of such a name in any case.
StringView WkbTypeName(WkbType type);
std::optional<WkbType> ParseWkbType(StringView name);
/// The type of our shapes that holds it; `Null` for `Any` and for collections.
GeometryType ShapeTypeOf(WkbType type);
/// The type that holds every shape of ours of this type: the multi type, except for points.
WkbType WkbTypeOf(GeometryType type, bool withCurves);

/// Reads well-known binary in either byte order, with Z and M marked the ISO way or by flags, into `shape`, whose
/// memory is reused. Rings are turned to run as ours do and, unless `asStored`, closed. Throws when the bytes are
/// damaged, and for a collection that mixes points, lines and areas, since no shape of ours holds one.
void ReadWkb(std::span<const uint8_t> bytes, Geometry& shape, bool asStored = false);

/// Appends little-endian ISO well-known binary, of the type `WkbTypeOf(shape.Type(), shape.HasCurves())` unless a
/// `container` is given. Rings are written as they run, and the patches of a multipatch as faces. Throws when the
/// container cannot hold the shape: it is of another kind, has no curves, or is a single type and the shape has parts.
void AppendWkb(const Geometry& shape, std::vector<uint8_t>& bytes, WkbType container = WkbType::Any);

}  // namespace kessaline
