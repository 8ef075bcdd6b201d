#include "host/geometry/buffer/buffer.h"

#include <numbers>

#include "host/geometry/buffer/detail/offset_curve.h"
#include "host/geometry/buffer/detail/sided_buffer.h"
#include "host/geometry/buffer/detail/untangle.h"
#include "host/geometry/densify.h"
#include "host/geometry/geos/bridge.h"
#include "host/geometry/predicates.h"
#include "host/geometry/rings.h"
#include "host/geometry/spatial_index.h"
#include "platform/call_poll.h"
#include "platform/parallel.h"

namespace kessaline {
namespace buffer {
namespace {

Geometry AroundPoint(WKSPoint point, double distance, const BufferStyle& style) {
    if (style.cap == BufferCap::Flat || !IsFinite(point))
        return Geometry(GeometryType::Polygon);
    if (style.cap == BufferCap::Square)
        return Geometry::Rectangle(EnvelopeOf(point).Expanded(distance));
    OffsetCurve circle(distance, style);
    circle.Add(point + WKSPoint{0, distance});
    circle.AddArc(point, {0, 1}, 2 * std::numbers::pi);
    return Geometry::Polygon(circle.Points());
}

/// The way for nearly all real features, which have one path: it is many times faster than the general one.
std::optional<Geometry> AroundSinglePath(const Geometry& shape, double distance, const BufferStyle& style) {
    const Path path = DistinctPoints(shape.XY());
    if (path.size() == 1 && shape.Type() == GeometryType::Polyline)
        return AroundPoint(path.front(), distance, style);
    if (path.size() < 2)
        return std::nullopt;
    const bool isClosed = path.front() == path.back();
    OffsetCurve curve(distance, style);
    if (shape.Type() == GeometryType::Polyline && !isClosed)
        curve.AddAroundLine(path);
    else if (shape.Type() == GeometryType::Polygon && isClosed && shape.RingArea(0) > 0 && IsSimple(path))
        curve.AddLeftOfRing(path);
    else
        return std::nullopt;
    return Untangle(curve.Closed());
}

geos::Shape BufferInGeos(const GEOSGeometry* shape, double distance, const BufferStyle& style) {
    constexpr int c_caps[] = {GEOSBUF_CAP_ROUND, GEOSBUF_CAP_FLAT, GEOSBUF_CAP_SQUARE};
    constexpr int c_joins[] = {GEOSBUF_JOIN_ROUND, GEOSBUF_JOIN_MITRE, GEOSBUF_JOIN_BEVEL};
    return geos::Own(Geos().bufferWithStyle(geos::Context(), shape, distance, (style.verticesPerCircle + 3) / 4,
                                            c_caps[static_cast<int>(style.cap)], c_joins[static_cast<int>(style.join)],
                                            style.miterLimit));
}

/// The union of many shapes, in groups on all threads and round by round, with a poll between: one union of GEOS does
/// not hear a cancel.
geos::Shape UnionInGroups(std::vector<geos::Shape> shapes) {
    constexpr size_t c_group = 64;
    while (shapes.size() > 1) {
        std::vector<geos::Shape> unions((shapes.size() + c_group - 1) / c_group);
        ParallelFor(unions.size(), [&](size_t group) {
            PollCall();
            const auto first = shapes.begin() + static_cast<ptrdiff_t>(group * c_group);
            std::vector<geos::Shape> members(
                std::make_move_iterator(first),
                std::make_move_iterator(first +
                                        static_cast<ptrdiff_t>(std::min(c_group, shapes.size() - group * c_group))));
            unions[group] = geos::Own(Geos().unaryUnion(geos::Context(), geos::Collect(std::move(members)).get()));
        });
        shapes = std::move(unions);
    }
    return shapes.empty() ? geos::Own(Geos().geomCreateEmptyPolygon(geos::Context())) : std::move(shapes.front());
}

/// The buffer of an area of several parts, such as what an odd number of a polygon's rings surround where they cross
/// or touch: thousands of parts that touch at points for a ring that crosses itself often, which GEOS buffers
/// together only at great length and without hearing a cancel. Each part is buffered alone, on all threads: the
/// buffer of a union is the union of the buffers, and as the parts share no more than points, the inward buffer of
/// the area is the inward buffers of its parts, which meet nowhere.
geos::Shape AroundFaces(const geos::Shape& area, double distance, const BufferStyle& style) {
    // A shape of GEOS serves one thread at a time, even to be read, so each face is copied out first.
    std::vector<geos::Shape> buffers(Geos().getNumGeometries(geos::Context(), area.get()));
    for (size_t face = 0; face < buffers.size(); ++face) {
        buffers[face] = geos::Own(Geos().geomClone(
            geos::Context(), Geos().getGeometryN(geos::Context(), area.get(), static_cast<int>(face))));
    }
    ParallelFor(buffers.size(), [&](size_t face) {
        PollCall();
        buffers[face] = BufferInGeos(buffers[face].get(), distance, style);
    });
    return distance > 0 ? UnionInGroups(std::move(buffers)) : geos::Collect(std::move(buffers));
}

Geometry AroundAnyShape(const Geometry& shape, double distance, const BufferStyle& style) {
    geos::Shape result = geos::ToValidGeos(shape);
    if (distance == 0)
        return geos::FromGeos(result.get(), GeometryType::Polygon);
    const bool ofParts =
        shape.Type() == GeometryType::Polygon && Geos().getNumGeometries(geos::Context(), result.get()) > 1;
    result = ofParts ? AroundFaces(result, distance, style) : BufferInGeos(result.get(), distance, style);
    return geos::FromGeos(result.get(), GeometryType::Polygon);
}

Geometry Around(const Geometry& shape, double distance, const BufferStyle& style);

/// A closed path has no ends, but GEOS draws the inner offset of a narrow closed line inside out and leaves a hole in
/// what lies near it. Each such path is buffered as two open halves instead: with round joins their round ends are
/// what the joins there would be; otherwise their ends are flat, and each corner where they meet has a short path of
/// its own for its join. Together they cover what the closed path covers, and nothing more.
std::optional<Geometry> AroundClosedPaths(const Geometry& shape, double distance, const BufferStyle& style) {
    const bool isRound = style.join == BufferJoin::Round;
    BufferStyle ends = style;
    ends.cap = isRound ? BufferCap::Round : BufferCap::Flat;
    std::vector<Geometry> buffers;
    Geometry open(GeometryType::Polyline);
    for (size_t index = 0; index < shape.PathCount(); ++index) {
        const Path path = DistinctPoints(shape.PathXY(index));
        if (path.size() < 4 || path.front() != path.back()) {
            open.BeginPath();
            for (WKSPoint point : shape.PathXY(index))
                open.AddPoint(point);
            continue;
        }
        const size_t middle = path.size() / 2, last = path.size() - 1;
        const std::span<const WKSPoint> points(path);
        buffers.push_back(Around(Geometry::Line(points.first(middle + 1)), distance, ends));
        buffers.push_back(Around(Geometry::Line(points.subspan(middle)), distance, ends));
        for (const size_t corner : {size_t{0}, middle}) {
            if (isRound)
                break;
            const WKSPoint before = path[corner == 0 ? last - 1 : corner - 1], at = path[corner];
            const std::array cornerPath{(before + at) * 0.5, at, (at + path[corner + 1]) * 0.5};
            buffers.push_back(Around(Geometry::Line(cornerPath), distance, ends));
        }
    }
    if (buffers.empty())
        return std::nullopt;
    if (!open.IsEmpty())
        buffers.push_back(Around(open, distance, style));
    return UnionOfBuffers(std::move(buffers));
}

/// GEOS cuts the flat ends of a path wrongly where its segments are much shorter than the distance, which is where
/// its offset curve may be too tangled for our own way. The two halves of such a path are buffered apart instead,
/// with a short path for the join where they meet, as the halves of a closed path are.
std::optional<Geometry> AroundHalves(const Geometry& shape, double distance, const BufferStyle& style) {
    const Path path = DistinctPoints(shape.XY());
    if (path.size() < 4 || path.front() == path.back())
        return std::nullopt;
    const size_t middle = path.size() / 2;
    const std::span<const WKSPoint> points(path);
    const std::array corner{(path[middle - 1] + path[middle]) * 0.5, path[middle],
                            (path[middle] + path[middle + 1]) * 0.5};
    std::vector<Geometry> buffers;
    buffers.push_back(Around(Geometry::Line(points.first(middle + 1)), distance, style));
    buffers.push_back(Around(Geometry::Line(points.subspan(middle)), distance, style));
    buffers.push_back(Around(Geometry::Line(corner), distance, style));
    return UnionOfBuffers(std::move(buffers));
}

Geometry Around(const Geometry& shape, double distance, const BufferStyle& style) {
    if (shape.Type() == GeometryType::Point)
        return AroundPoint(shape.XY().front(), distance, style);
    if (shape.Type() == GeometryType::Polyline && style.side != Side::None) {
        const bool isRound = style.cap != BufferCap::Flat;
        std::vector<Geometry> sides;
        for (size_t path = 0; path < shape.PathCount(); ++path)
            sides.push_back(BufferOneSide(shape.PathXY(path), distance, style, {isRound, isRound}));
        return UnionOfBuffers(std::move(sides));
    }
    if (shape.Type() == GeometryType::Polyline && distance > 0) {
        if (auto result = AroundClosedPaths(shape, distance, style))
            return std::move(*result);
    }
    if (shape.Type() == GeometryType::Polyline && shape.PathCount() > 1 && style.cap != BufferCap::Round &&
        distance > 0) {
        // GEOS cuts the flat and square ends of several paths wrongly where a segment is much shorter than the
        // distance; one path at a time takes our own way.
        std::vector<Geometry> paths;
        for (size_t path = 0; path < shape.PathCount(); ++path)
            paths.push_back(Around(Geometry::Line(shape.PathXY(path)), distance, style));
        return UnionOfBuffers(std::move(paths));
    }
    if (shape.PathCount() == 1 && distance > 0) {
        if (auto result = AroundSinglePath(shape, distance, style))
            return std::move(*result);
        if (shape.Type() == GeometryType::Polyline && style.cap == BufferCap::Flat)
            if (auto result = AroundHalves(shape, distance, style))
                return std::move(*result);
    }
    return AroundAnyShape(shape, distance, style);
}

/// Outwards, what a long outline encloses lies within the distance of the outline or within the area. GEOS buffers
/// such an area at once, on one thread and in memory that grows faster than its outline where that winds tightly:
/// some 2.8 GB for 150,000 vertices. So stretches of the outline are buffered on all threads instead and joined in
/// groups, and the holes that they leave inside the area are filled.
Geometry AroundLongOutline(const Geometry& area, double distance, const BufferStyle& style) {
    constexpr size_t c_stretch = 512, c_longOutline = 65'536;
    if (area.VertexCount() <= c_longOutline)
        return Around(area, distance, style);
    std::vector<geos::Shape> buffers;
    for (size_t ring = 0; ring < area.PathCount(); ++ring) {
        const std::span<const WKSPoint> points = area.PathXY(ring);
        for (size_t start = 0; start + 1 < points.size(); start += c_stretch) {
            const size_t end = std::min(start + c_stretch, points.size() - 1);
            buffers.push_back(geos::ToGeos(Geometry::Line(points.subspan(start, end - start + 1))));
        }
    }
    BufferStyle ends = style;
    ends.cap = BufferCap::Round;
    ParallelFor(buffers.size(), [&](size_t stretch) {
        PollCall();
        buffers[stretch] = BufferInGeos(buffers[stretch].get(), distance, ends);
    });
    const Geometry around = geos::FromGeos(UnionInGroups(std::move(buffers)).get(), GeometryType::Polygon);
    const PointLocator inside(area);
    Geometry result(GeometryType::Polygon);
    for (size_t ring = 0; ring < around.PathCount(); ++ring) {
        if (around.IsExteriorRing(ring) || inside.Locate(around.PathXY(ring).front()) != Location::Inside)
            result.AddPath(around, ring);
    }
    return result;
}

/// Outwards with round joins, no place lies within the distance of the area but in what its outline encloses or
/// within the distance of that, and a place of a gap lies beyond it exactly where it lies deeper in the gap. Those
/// cores of the gaps lie apart and well inside, so each is a hole of the buffer of the enclosure, or a hole round an
/// island within it, as they come.
Geometry AroundEnclosure(const AreaFaces& area, double distance, const BufferStyle& style) {
    Geometry result = AroundLongOutline(area.enclosed, distance, style);
    const std::vector<Geometry> gaps = area.gaps.Parts();
    std::vector<Geometry> cores(gaps.size());
    ParallelFor(gaps.size(), [&](size_t gap) {
        PollCall();
        cores[gap] = Around(gaps[gap], -distance, style);
    });
    const size_t rings = result.PathCount();
    for (const Geometry& core : cores) {
        for (size_t ring = 0; ring < core.PathCount(); ++ring)
            result.AddPath(core, ring);
    }
    if (result.PathCount() == rings)
        return result;
    for (size_t ring = rings; ring < result.PathCount(); ++ring)
        result.ReversePath(ring);
    OrganizeRings(result);
    return result;
}

/// Inwards, the parts shrink apart.
Geometry WithinParts(const Geometry& covered, double distance, const BufferStyle& style) {
    const std::vector<Geometry> parts = covered.Parts();
    std::vector<Geometry> cores(parts.size());
    ParallelFor(parts.size(), [&](size_t part) {
        PollCall();
        cores[part] = Around(parts[part], distance, style);
    });
    Geometry result(GeometryType::Polygon);
    for (const Geometry& core : cores) {
        for (size_t ring = 0; ring < core.PathCount(); ++ring)
            result.AddPath(core, ring);
    }
    return result;
}

BufferStyle Effective(const BufferStyle& style) {
    BufferStyle effective = style;
    if (style.join == BufferJoin::Miter && style.miterLimit <= 1)
        effective.join = BufferJoin::Bevel;
    return effective;
}

}  // namespace
}  // namespace buffer

int VerticesPerCircle(double radius, double deviation) {
    const double step = 2 * std::acos(std::clamp(1 - deviation / std::abs(radius), 0.0, 1.0));
    return step > 0 ? static_cast<int>(std::clamp(std::ceil(2 * std::numbers::pi / step), 8.0, 10'000.0)) : 10'000;
}

Geometry BufferShape(const Geometry& shape, double distance, const BufferStyle& style) {
    const bool isArea = Dimension(shape.Type()) == 2;
    if (shape.IsEmpty() || !std::isfinite(distance) || (distance <= 0 && !isArea))
        return Geometry(GeometryType::Polygon);
    if (shape.HasCurves())
        return BufferShape(Linearize(shape), distance, style);

    Geometry result = buffer::Around(shape, distance, buffer::Effective(style));
    return isArea && style.outsideOnly ? buffer::BandBetween(shape, result, distance) : result;
}

Geometry BufferShape(const AreaFaces& area, double distance, const BufferStyle& style) {
    if (area.covered.IsEmpty() || !std::isfinite(distance))
        return Geometry(GeometryType::Polygon);
    const BufferStyle effective = buffer::Effective(style);
    Geometry result;
    if (distance == 0)
        result = geos::FromGeos(geos::ToGeos(area.covered).get(), GeometryType::Polygon);
    else if (distance < 0)
        result = buffer::WithinParts(area.covered, distance, effective);
    else if (effective.join == BufferJoin::Round)
        result = buffer::AroundEnclosure(area, distance, effective);
    else
        result = geos::FromGeos(buffer::AroundFaces(geos::ToGeos(area.covered), distance, effective).get(),
                                GeometryType::Polygon);
    return style.outsideOnly ? buffer::BandBetween(area.covered, result, distance) : result;
}

}  // namespace kessaline
