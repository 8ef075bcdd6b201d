/*
 * Computes intersections, differences and unions by handing valid GEOS forms of the shapes to the
 * library. Each result passes through ResultOf, which turns it back into a shape, rejoins lines
 * that were cut and then restores Z, M and arcs from the given shapes.
 */
#include "host/geometry/set_operators.h"

#include "host/geometry/geos/bridge.h"
#include "host/geometry/restore.h"

namespace kessaline {
namespace {

using Sources = std::span<const Geometry* const>;

/// GEOS cuts lines wherever they meet anything, also where both sides of the cut stay.
Geometry JoinContinuingPaths(const Geometry& lines) {
    Geometry joined(GeometryType::Polyline);
    for (size_t path = 0; path < lines.PathCount(); ++path) {
        const auto points = lines.PathXY(path);
        // Only a path that starts exactly where the one before it ended is joined, so the order of
        // the paths matters: A-B, B-C, D-E become A-B-C and D-E.
        const bool continues = !joined.IsEmpty() && joined.XY().back() == points.front();
        if (!continues)
            joined.BeginPath();
        // `continues` counts as 1 here and skips the shared point, which would otherwise stand
        // twice.
        for (WKSPoint point : points.subspan(continues))
            joined.AddPoint(point);
    }
    return joined;
}

// Takes ownership of `computed`. Joining must come before the values are restored, because it
// copies X and Y alone.
Geometry ResultOf(GEOSGeometry* computed, GeometryType type, Sources valueSources, Sources curveSources) {
    Geometry result = geos::FromGeos(geos::Own(computed).get(), type);
    if (type == GeometryType::Polyline && result.PathCount() > 1)
        result = JoinContinuingPaths(result);
    RestoreZAndM(result, valueSources);
    RestoreCurves({&result, 1}, curveSources);
    return result;
}

Geometry UnionOf(Sources shapes) {
    GeometryType type = GeometryType::Null;
    for (const Geometry* shape : shapes)
        type = std::max(type, shape->Type());
    std::vector<geos::Shape> members;
    for (const Geometry* shape : shapes) {
        // Shapes of a lower dimension are left out: a line united with a polygon adds nothing to
        // the area. They still serve as sources of values and curves below.
        if (Dimension(shape->Type()) == Dimension(type))
            members.push_back(geos::ToValidGeos(*shape));
    }
    return ResultOf(Geos().unaryUnion(geos::Context(), geos::Collect(std::move(members)).get()),
                    type == GeometryType::Point ? GeometryType::Multipoint : type, shapes, shapes);
}

}  // namespace

Geometry Intersect(const Geometry& a, const Geometry& b, GeometryType type) {
    const Geometry* const both[] = {&a, &b};
    // Shapes whose envelopes are apart share nothing, so an empty collection stands in without
    // converting either; it is released because ResultOf takes ownership.
    return ResultOf(a.Envelope().Intersects(b.Envelope())
                        ? Geos().intersection(geos::Context(), geos::ToValidGeos(a).get(), geos::ToValidGeos(b).get())
                        : geos::Collect({}).release(),
                    type, both, both);
}

Geometry Intersect(const Geometry& a, const Geometry& b) {
    // A polyline and a polygon give a polyline, the lesser of the two types.
    return Intersect(a, b, std::min(a.Type(), b.Type()));
}

Geometry Difference(const Geometry& a, const Geometry& b) {
    const Geometry* const both[] = {&a, &b};
    // Z and M come from `a` alone, but curves from both, since the cut edge can follow an arc of
    // `b`.
    return ResultOf(Geos().difference(geos::Context(), geos::ToValidGeos(a).get(), geos::ToValidGeos(b).get()),
                    a.Type(), Sources(both).first(1), both);
}

Geometry Union(std::span<const Geometry> shapes) {
    std::vector<const Geometry*> sources;
    for (const Geometry& shape : shapes)
        sources.push_back(&shape);
    return UnionOf(sources);
}

Geometry Union(const Geometry& a, const Geometry& b) {
    const Geometry* const both[] = {&a, &b};
    return UnionOf(both);
}

}  // namespace kessaline
