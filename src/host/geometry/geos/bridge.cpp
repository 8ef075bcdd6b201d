#include "host/geometry/geos/bridge.h"

#include "host/geometry/densify.h"
#include "host/geometry/multipatch.h"
#include "platform/error.h"

namespace kessaline::geos {
namespace {

struct ThreadContext {
    GEOSContextHandle_t handle = Geos().init();
    String lastError;

    ThreadContext() {
        const auto keep = [](const char* text, void* error) { *static_cast<String*>(error) = text; };
        Geos().contextSetErrorMessageHandler(handle, keep, &lastError);
    }
    ThreadContext(const ThreadContext&) = delete;
    ~ThreadContext() { Geos().finish(handle); }
};

ThreadContext& ThisThread() {
    thread_local ThreadContext context;
    return context;
}

std::vector<GEOSGeometry*> Release(std::span<Shape> shapes) {
    std::vector<GEOSGeometry*> released;
    released.reserve(shapes.size());
    for (Shape& shape : shapes)
        released.push_back(shape.release());
    return released;
}

/// Null for a path without length or a ring without three corners.
Shape PathToGeos(std::span<const WKSPoint> path, bool isRing) {
    std::vector<WKSPoint> points;
    points.reserve(path.size() + 1);
    for (WKSPoint point : path) {
        if (IsFinite(point) && (points.empty() || point != points.back()))
            points.push_back(point);
    }
    if (isRing && !points.empty() && points.front() != points.back())
        points.push_back(points.front());
    if (points.size() < (isRing ? 4 : 2))
        return nullptr;
    GEOSCoordSequence* sequence = Geos().coordSeqCopyFromBuffer(Context(), &points.front().x, points.size(), 0, 0);
    if (!sequence)
        ThrowLastError();
    return Own((isRing ? Geos().geomCreateLinearRing : Geos().geomCreateLineString)(Context(), sequence));
}

std::vector<Shape> PolygonsToGeos(const Geometry& polygon) {
    std::vector<Shape> parts, rings;
    const auto finishPart = [&] {
        if (rings.empty())
            return;
        std::vector<GEOSGeometry*> released = Release(rings);
        rings.clear();
        parts.push_back(
            Own(Geos().geomCreatePolygon(Context(), released[0], released.data() + 1, released.size() - 1)));
    };
    for (size_t path = 0; path < polygon.PathCount(); ++path) {
        if (Shape ring = PathToGeos(polygon.PathXY(path), true)) {
            if (polygon.IsExteriorRing(path))
                finishPart();
            rings.push_back(std::move(ring));
        }
    }
    finishPart();
    return parts;
}

Shape FootprintToGeos(const Geometry& multipatch) {
    std::vector<Shape> faces;
    for (Geometry& face : Faces(multipatch)) {
        for (size_t hole = 1; hole < face.PathCount(); ++hole) {
            if (face.RingArea(hole) > 0)
                face.ReversePath(hole);
        }
        if (face.RingArea(0) != 0)
            faces.push_back(ToValidGeos(face));
    }
    return Own(Geos().unaryUnion(Context(), Collect(std::move(faces)).get()));
}

Shape OneOrCollection(std::vector<Shape> members, int type) {
    return members.size() == 1 ? std::move(members.front()) : Collect(std::move(members), type);
}

void AppendPath(const GEOSGeometry* line, Geometry& result) {
    const GEOSCoordSequence* sequence = Geos().geomGetCoordSeq(Context(), line);
    unsigned size = 0;
    if (!sequence || !Geos().coordSeqGetSize(Context(), sequence, &size))
        ThrowLastError();
    std::vector<WKSPoint> points(size);
    if (size > 0 && !Geos().coordSeqCopyToBuffer(Context(), sequence, &points.front().x, 0, 0))
        ThrowLastError();
    if (Dimension(result.Type()) > 0)
        result.BeginPath();
    for (WKSPoint point : points)
        result.AddPoint(point);
}

void AppendRing(const GEOSGeometry* ring, bool isExterior, Geometry& result) {
    AppendPath(ring, result);
    if (const size_t path = result.PathCount() - 1; (result.RingArea(path) > 0) != isExterior)
        result.ReversePath(path);
}

void AppendMembers(const GEOSGeometry* shape, Geometry& result) {
    if (Geos().geomTypeId(Context(), shape) >= GEOS_MULTIPOINT) {
        for (int i = 0, count = Geos().getNumGeometries(Context(), shape); i < count; ++i)
            AppendMembers(Geos().getGeometryN(Context(), shape, i), result);
        return;
    }
    if (Geos().geomGetDimensions(Context(), shape) != Dimension(result.Type()) ||
        Answer(Geos().isEmpty(Context(), shape)))
        return;
    if (result.Type() == GeometryType::Polygon) {
        AppendRing(Geos().getExteriorRing(Context(), shape), true, result);
        for (int i = 0, count = Geos().getNumInteriorRings(Context(), shape); i < count; ++i)
            AppendRing(Geos().getInteriorRingN(Context(), shape, i), false, result);
    } else if (result.Type() != GeometryType::Point || result.IsEmpty()) {
        AppendPath(shape, result);
    }
}

}  // namespace

GEOSContextHandle_t Context() {
    return ThisThread().handle;
}

void ThrowLastError() {
    throw Error(
        Format("A geometry operation failed ({}). Repair Geometry may mend the shape.", ThisThread().lastError));
}

Shape Collect(std::vector<Shape> members, int type) {
    std::vector<GEOSGeometry*> released = Release(members);
    return Own(Geos().geomCreateCollection(Context(), type, released.data(), released.size()));
}

Shape ToGeos(const Geometry& shape, double maxDeviation) {
    if (shape.Type() == GeometryType::Multipatch)
        return FootprintToGeos(shape);
    if (shape.HasCurves())
        return ToGeos(Linearize(shape, maxDeviation));
    if (shape.Type() == GeometryType::Polygon)
        return OneOrCollection(PolygonsToGeos(shape), GEOS_MULTIPOLYGON);

    std::vector<Shape> members;
    if (shape.Type() == GeometryType::Polyline) {
        for (size_t path = 0; path < shape.PathCount(); ++path) {
            if (Shape line = PathToGeos(shape.PathXY(path), false))
                members.push_back(std::move(line));
        }
        return OneOrCollection(std::move(members), GEOS_MULTILINESTRING);
    }
    for (WKSPoint point : shape.XY()) {
        if (IsFinite(point))
            members.push_back(Own(Geos().geomCreatePointFromXY(Context(), point.x, point.y)));
    }
    return OneOrCollection(std::move(members), GEOS_MULTIPOINT);
}

Shape ToValidGeos(const Geometry& shape, double maxDeviation) {
    Shape converted = ToGeos(shape, maxDeviation);
    if (shape.Type() != GeometryType::Polygon || Answer(Geos().isValid(Context(), converted.get())))
        return converted;
    if (std::ranges::any_of(shape.XY(), [](WKSPoint point) { return IsFinite(point) && !IsComputable(point); }))
        throw Error("A polygon has a coordinate that is too large to compute with. Repair Geometry removes it.");
    // The round trip drops the lines and points that collapsed rings leave behind.
    return ToGeos(FromGeos(Own(Geos().makeValid(Context(), converted.get())).get(), GeometryType::Polygon));
}

Geometry FromGeos(const GEOSGeometry* shape, GeometryType type) {
    Geometry result(type == GeometryType::Multipatch ? GeometryType::Polygon : type);
    AppendMembers(shape, result);
    return result;
}

}  // namespace kessaline::geos
