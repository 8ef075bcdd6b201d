/*
 * Turns the entities of a drawing into shapes, text values and type names. Wrap picks a wrapper
 * class by the kind of data an entity holds, attaches the entity with its drawing and its list of
 * block placements, and has ReadEntity copy the common properties. GetGeometry then asks the
 * wrapper for a point, line or area; the wrappers build it in the entity's own coordinates, turn
 * it by the extrusion where the kind needs that, and carry it through the placements from the
 * innermost outwards. GetFirstBlockEntity and GetNextBlockEntity hand out what a block reference
 * places, one child a call, with longer placement lists for nested content. One tolerance, divided
 * by the magnification still to come, governs how finely curves are cut. DGN element types share
 * the code range of the drawing's kinds by an offset of 255.
 */
#include "host/data/cad/cad_entity.h"

#include <cmath>
#include <numbers>

#include "host/data/cad/dgn_design.h"
#include "host/data/cad/dxf.h"
#include "host/data/cad/xdata_text.h"
#include "host/geometry/bezier.h"
#include "host/geometry/densify.h"
#include "host/geometry/shape_check.h"

namespace kessaline::cad {

namespace {

// The position in this table is the type code, both for EntityTypeName, which indexes it, and for
// EntityTypeFromName, which returns the index found. A name inserted in the middle would shift the
// codes behind it: "Trace" must stay at 9 and "Hatch" at 37. Names holding "Unknown" also make
// IsIgnored skip the type.
constexpr StringView c_typeNames[] = {"Unknown_0",
                                      "Line",
                                      "Point",
                                      "Circle",
                                      "Shape",
                                      "Ellipse",
                                      "Spline",
                                      "Text",
                                      "Arc",
                                      "Trace",
                                      "Region",
                                      "Solid",
                                      "Block",
                                      "End Block",
                                      "Insert",
                                      "AttDef",
                                      "Attribute",
                                      "SeqEnd",
                                      "Unknown_18",
                                      "3d Polyline",
                                      "Vertex",
                                      "Line 3D",
                                      "Face 3D",
                                      "Dimension",
                                      "Viewport",
                                      "Solid 3D",
                                      "Ray",
                                      "Xline",
                                      "MText",
                                      "Leader",
                                      "Tolerance",
                                      "MLine",
                                      "Object Dictionary",
                                      "Object MLineStyle",
                                      "Object Class",
                                      "Body",
                                      "LW Pline",
                                      "Hatch",
                                      "2d Polyline",
                                      "Unused",
                                      "Raster Image",
                                      "Ole Frame",
                                      "Proxy",
                                      "MLeader"};
// GetTypeName compares with the literal 44, so a table that grows must be matched there.
static_assert(std::size(c_typeNames) == 44);

// Gives a type in range without a name its number, so 29 becomes "Unknown_29", while a type
// outside 0 to 108 is plain "Unknown". IsIgnored looks for the word "Unknown" in the result, so
// naming a gap here also makes that type count as read.
String DgnName(int type) {
    static const std::map<int, StringView> c_named = {{1, "Cell Library Header"},
                                                      {2, "Cell Header"},
                                                      {3, "Line"},
                                                      {4, "Line String"},
                                                      {5, "Group Data"},
                                                      {6, "Polygon"},
                                                      {7, "Text Node"},
                                                      {8, "Unknown"},
                                                      {9, "Design File Header"},
                                                      {10, "Level Symbology"},
                                                      {11, "Curve"},
                                                      {12, "Complex String"},
                                                      {13, "Conic"},
                                                      {14, "Complex Shape"},
                                                      {15, "Ellipse"},
                                                      {16, "Elliptical Arc"},
                                                      {17, "Text"},
                                                      {18, "Complex Surface"},
                                                      {19, "Complex Solid"},
                                                      {20, "Unknown"},
                                                      {21, "B-Spline Pole"},
                                                      {22, "Point"},
                                                      {23, "Circ Truncated Cone"},
                                                      {24, "B-Spline Surf (complex)"},
                                                      {25, "B-Spline Surf Boundary"},
                                                      {26, "B-Spline Knot"},
                                                      {27, "B-Spline Curve"},
                                                      {28, "B-Spline Weight Factor"},
                                                      {33, "Dimension"},
                                                      {34, "Shared Cell Definition"},
                                                      {35, "Shared Cell Instance"},
                                                      {36, "Multiline"},
                                                      {37, "Tag"},
                                                      {38, "Smart Geometry"},
                                                      {39, "DgnStore Header"},
                                                      {66, "Application Element"},
                                                      {87, "Raster Header"},
                                                      {88, "Raster Component"},
                                                      {90, "Raster Reference Attachment"},
                                                      {91, "Raster Reference Component"},
                                                      {95, "Table Entry"},
                                                      {96, "Table Header"},
                                                      {97, "View Group"},
                                                      {98, "View Element"},
                                                      {99, "Level Mask"},
                                                      {100, "Reference Attach"},
                                                      {101, "Matrix Header"},
                                                      {102, "Matrix Int"},
                                                      {103, "Matrix Dbl"},
                                                      {105, "Mesh Header"},
                                                      {108, "Reference Override"}};
    if (type < 0 || type > 108)
        return "Unknown";
    const auto named = c_named.find(type);
    return named != c_named.end() ? String(named->second) : Format("Unknown_{}", type);
}

// Drawings give most angles in degrees and the trigonometry here wants radians: multiply by this
// on the way in, divide by it on the way out.
constexpr double c_radiansPerDegree = std::numbers::pi / 180;

Vertex ToVertex(const Point3& point) {
    return {point.x, point.y, point.z};
}

/// The axes of an entity's own coordinate system, by the arbitrary-axis rule of drawings.
struct ObjectAxes {
    // The defaults are the world's own axes, which stay in force when the normal has no length.
    Point3 x{1, 0, 0}, y{0, 1, 0}, z{0, 0, 1};

    explicit ObjectAxes(const Point3& normal) {
        const double length = std::hypot(normal.x, normal.y, normal.z);
        // A zero normal has no direction, and dividing by its length would fill the axes with NaN.
        if (length == 0)
            return;
        z = {normal.x / length, normal.y / length, normal.z / length};
        const auto cross = [](const Point3& a, const Point3& b) {
            return Point3{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
        };
        // The normal is crossed with world Y when it lies within 1/64 of the Z axis and with world
        // Z otherwise, so the two are never nearly parallel. For the normal (0, 0, -1) this gives
        // x = (-1, 0, 0) and y = (0, 1, 0): the point (5, 2, 0) lands at (-5, 2, 0), mirrored as
        // if seen from below.
        x = std::abs(z.x) < 1.0 / 64 && std::abs(z.y) < 1.0 / 64 ? cross({0, 1, 0}, z) : cross({0, 0, 1}, z);
        // The cross product of two unit vectors that are not at right angles is shorter than 1, so
        // x must be brought to unit length. The y axis needs no such step, since z and x are
        // perpendicular units by then.
        const double xLength = std::hypot(x.x, x.y, x.z);
        x = {x.x / xLength, x.y / xLength, x.z / xLength};
        y = cross(z, x);
    }

    // Compared exactly, so that the common case of an entity lying in plan skips the arithmetic
    // and keeps its coordinates to the last bit.
    bool IsPlain() const { return z == Point3{0, 0, 1}; }
    /// Keeps circles circles in plan: the plane is the XY plane, seen from above or below.
    bool IsFlat() const { return z.x == 0 && z.y == 0; }

    // Adds up the three axes weighted by the point's coordinates. The axes are unit vectors at
    // right angles, so lengths survive, which is what lets ToWorld pass on its deviation
    // unchanged.
    Point3 ToWorld(const Point3& point) const {
        return {point.x * x.x + point.y * y.x + point.z * z.x, point.x * x.y + point.y * y.y + point.z * z.y,
                point.x * x.z + point.y * y.z + point.z * z.z};
    }
};

/// Applies a change of coordinates to every vertex and the middle of every arc; an arc that would not stay one in
/// plan is made straight pieces first, within `deviation` of it.
template <class Change>
void ChangeCoordinates(Geometry& shape, bool keepsCircles, double deviation, Change&& change) {
    // This must come before the vertices move: once they have, the point on the arc and its ends
    // would no longer lie on one circle, and the curve could not be recovered.
    if (shape.HasCurves() && !keepsCircles)
        shape = Linearize(shape, deviation);
    for (size_t at = 0; at < shape.VertexCount(); ++at) {
        // A missing height enters the change as 0, because a NaN would spread into x and y as soon
        // as the axes are tilted. The result gets a height only if the shape carries heights, and
        // the measure passes through untouched.
        const Vertex vertex = shape.VertexAt(at);
        const Point3 moved = change(Point3{vertex.x, vertex.y, std::isnan(vertex.z) ? 0 : vertex.z});
        shape.SetVertex(at, {moved.x, moved.y, shape.HasZ() ? moved.z : c_nan, vertex.m});
    }
    // The middle of an arc is held in plan only, so it moves with a height of 0. That is exact for
    // the changes that reach this point with curves left: flat axes, placements and plain shifts
    // all give an x and y that do not depend on z.
    for (Curve& curve : shape.Curves()) {
        const Point3 moved = change(Point3{curve.through.x, curve.through.y, 0});
        curve.through = {moved.x, moved.y};
    }
}

/// Object axes keep lengths, so arcs made straight stay within `deviation`.
void ToWorld(Geometry& shape, const Point3& normal, double deviation) {
    const ObjectAxes axes(normal);
    if (axes.IsPlain())
        return;
    ChangeCoordinates(shape, axes.IsFlat(), deviation, [&axes](const Point3& point) { return axes.ToWorld(point); });
}

Geometry NewShape(GeometryType type) {
    return Geometry(type, true);
}

/// A path of points sampled along a curve, `count` of them from `from` to `to`.
template <class At>
void Sample(Geometry& shape, double from, double to, int count, At&& at) {
    // The range is divided by count - 1, so at least two points must be asked for. SampleEllipse,
    // which calls this, passes 9 or more.
    for (int step = 0; step < count; ++step)
        shape.AddVertex(ToVertex(at(from + (to - from) * step / (count - 1))));
}

/// How far a point lies from the straight segment between two others.
double DistanceToSegment(const Point3& point, const Point3& from, const Point3& to) {
    const double dx = to.x - from.x, dy = to.y - from.y, dz = to.z - from.z;
    const double length2 = dx * dx + dy * dy + dz * dz;
    // The foot of the perpendicular is held between the ends, so a point beyond an end is measured
    // to that end. A segment without length, as the chord of a closed piece of curve is, measures
    // to its single point instead of dividing by 0.
    const double along =
        length2 > 0
            ? std::clamp(((point.x - from.x) * dx + (point.y - from.y) * dy + (point.z - from.z) * dz) / length2, 0.0,
                         1.0)
            : 0;
    return std::hypot(point.x - from.x - along * dx, point.y - from.y - along * dy, point.z - from.z - along * dz);
}

/// The points of a curve after `start` up to `end`, the points at parameters `from` and `to`: the step is halved
/// until the curve at its quarters lies within `deviation` of its chord.
template <class At>
void Refine(Geometry& shape, double from, const Point3& start, double to, const Point3& end, double deviation,
            const At& at, int depth = 0) {
    const double middle = (from + to) / 2;
    // The point in the middle is handed down as the end of the first half and the start of the
    // second, so it is computed once and both halves meet in it exactly.
    const Point3 half = at(middle);
    const auto off = [&](const Point3& point) { return DistanceToSegment(point, start, end) > deviation; };
    // The middle alone would not do: an S-shaped piece can cross its chord just there and seem
    // straight, which the quarters reveal. The depth limit ends the halving for a curve that never
    // gets flat enough, such as one with a tiny deviation, after at most 20 levels.
    if (depth < 20 && (off(half) || off(at((from + middle) / 2)) || off(at((middle + to) / 2)))) {
        // The first half goes before the second, because vertices are appended in the order in
        // which the recursion reaches them.
        Refine(shape, from, start, middle, half, deviation, at, depth + 1);
        Refine(shape, middle, half, to, end, deviation, at, depth + 1);
        return;
    }
    // Only the end is added. The start must already be in the shape, put there by the caller or by
    // the piece before.
    shape.AddVertex(ToVertex(end));
}

}  // namespace

// Evaluates a B-spline by de Boor's scheme: it takes the degree + 1 control points that act on the
// span holding t and blends neighbours round by round until one is left. It reads knots without
// checking them, so the caller must supply as many as control points + degree + 1, as SampleSpline
// makes sure.
Point3 SplinePointAt(const Spline& spline, double t) {
    const int degree = spline.degree;
    const auto& knots = spline.knots;
    const auto& points = spline.controlPoints;
    const int n = static_cast<int>(points.size());
    int span = degree;
    // Finds the last span that starts at or before t, but stops at n - 1 so that the very end of
    // the curve still belongs to the last span. With degree 3, five points and knots 0 0 0 0 1 2 2
    // 2 2, both t = 1.5 and t = 2 give span 4.
    while (span < n - 1 && t >= knots[span + 1])
        ++span;
    // Weights count only when there is one for each control point; otherwise the curve is treated
    // as unweighted, with 1 throughout.
    const bool rational = spline.weights.size() == points.size();
    std::vector<std::array<double, 4>> d(degree + 1);
    for (int j = 0; j <= degree; ++j) {
        const int index = std::clamp(j + span - degree, 0, n - 1);
        const double w = rational ? spline.weights[index] : 1;
        // The coordinates are multiplied by their weight and the weight is carried as a fourth
        // component, so that one linear blend serves rational curves as well. The division at the
        // end undoes it.
        d[j] = {points[index].x * w, points[index].y * w, points[index].z * w, w};
    }
    for (int r = 1; r <= degree; ++r)
        for (int j = degree; j >= r; --j) {
            // The inner loop runs j downwards because d[j] is overwritten in place and still needs
            // d[j - 1] from the round before. Running upwards would blend values of the same
            // round.
            const int i = j + span - degree;
            // Repeated knots make spans of no width. They get a blend factor of 0, which takes the
            // earlier neighbour, rather than a division of 0 by 0.
            const double denominator = knots[i + degree - r + 1] - knots[i];
            const double alpha = denominator == 0 ? 0 : (t - knots[i]) / denominator;
            for (int c = 0; c < 4; ++c)
                d[j][c] = (1 - alpha) * d[j - 1][c] + alpha * d[j][c];
        }
    // A total weight of 0 cannot be divided out, so the coordinates are then returned as they are.
    const double w = d[degree][3] == 0 ? 1 : d[degree][3];
    return {d[degree][0] / w, d[degree][1] / w, d[degree][2] / w};
}

namespace {

/// Points along a spline within `tolerance` of it; where it has only fit points, a smooth line through them within
/// `tolerance`.
bool SampleSpline(const Spline& given, Geometry& shape, double tolerance) {
    // Control points win over fit points: with a consistent set of knots the curve itself is
    // followed, and only without one does a smooth line through the fit points stand in. False
    // means that neither was usable, and the shape then has no vertices from here. The caller has
    // begun the path already.
    const size_t n = given.controlPoints.size();
    const int degree = given.degree;
    // Control points without knot values, as some writers leave them, give the curve of clamped uniform knots.
    std::optional<Spline> clamped;
    // Clamped means that the first and last knots repeat until the curve starts and ends on its
    // outer control points. With degree 3 and five points the nine knots come out as 0 0 0 0 1 2 2
    // 2 2. The given spline stays as it is; the knots go into a copy.
    if (n > static_cast<size_t>(degree) && degree >= 1 && given.knots.empty()) {
        clamped = given;
        for (size_t at = 0; at < n + degree + 1; ++at)
            clamped->knots.push_back(static_cast<double>(
                std::clamp(static_cast<ptrdiff_t>(at) - degree, ptrdiff_t{0}, static_cast<ptrdiff_t>(n) - degree)));
    }
    const Spline& spline = clamped ? *clamped : given;
    // The number of knots is the test of whether knots and control points belong together. One
    // that does not fit sends the spline on to its fit points.
    if (n >= 2 && degree >= 1 && spline.knots.size() == n + degree + 1) {
        const auto at = [&](double t) { return SplinePointAt(spline, t); };
        // The curve is defined from knots[degree] to knots[n] only; the knots outside that range
        // merely shape its ends.
        Point3 previous = at(spline.knots[degree]);
        shape.AddVertex(ToVertex(previous));
        // Between two knots the curve is one polynomial, which steps of an eighth of it follow without missing a bend.
        for (size_t knot = static_cast<size_t>(degree); knot < n; ++knot) {
            const double from = spline.knots[knot], to = spline.knots[knot + 1];
            // Repeated knots leave spans of no length, and the test of to > from skips them, as
            // they hold no curve.
            for (int step = 1; to > from && step <= 8; ++step) {
                // The last step ends on the knot itself rather than on a computed value, so that
                // the next span goes on from exactly the same parameter.
                const double begin = from + (to - from) * (step - 1) / 8,
                             end = step == 8 ? to : from + (to - from) * step / 8;
                const Point3 next = at(end);
                Refine(shape, begin, previous, end, next, tolerance, at);
                previous = next;
            }
        }
        // When all the spans were empty there is only the starting vertex. A second one keeps the
        // path a line, if one without length.
        if (shape.VertexCount() < 2)
            shape.AddVertex(ToVertex(at(spline.knots[n])));
        return true;
    }
    const auto& fit = spline.fitPoints;
    if (fit.size() < 2)
        return false;
    std::vector<WKSPoint> xy;
    for (const Point3& point : fit)
        xy.push_back({point.x, point.y});
    // The smoothing knows x and y alone, so heights are put back afterwards. It needs a positive
    // tolerance, and 0.001 serves where none was given.
    const std::vector<WKSPoint> smooth = BezierThrough(xy, tolerance > 0 ? tolerance : 0.001);
    // The line passes through every fit point; heights go linearly between them, by length.
    size_t next = 0;
    // Holds, for each fit point in turn, its index in the smoothed line. The comparison is exact
    // and moves forwards only, so a curve that passes the same place twice still matches its fit
    // points in their order.
    std::vector<size_t> at;
    for (size_t index = 0; index < smooth.size() && next < fit.size(); ++index)
        if (smooth[index] == xy[next]) {
            at.push_back(index);
            ++next;
        }
    for (size_t index = 0; index < smooth.size(); ++index) {
        // The first fit point beyond this vertex; the one before it opens the stretch the vertex
        // lies on. At the last fit point there is no such stretch, and the vertex takes the last
        // height.
        const auto upper = std::ranges::upper_bound(at, index);
        double z = fit.back().z;
        if (upper != at.begin() && upper != at.end()) {
            // k is the number of the stretch, which runs from fit point k to k + 1. If these stand
            // at heights 10 and 20 and the vertex has 3 of the stretch's 4 units of length behind
            // it, its height is 10 + 3/4 * 10 = 17.5.
            const size_t from = *(upper - 1), to = *upper, k = static_cast<size_t>(upper - at.begin()) - 1;
            double done = 0, total = 0;
            for (size_t step = from; step < to; ++step) {
                const double length =
                    std::hypot(smooth[step + 1].x - smooth[step].x, smooth[step + 1].y - smooth[step].y);
                total += length;
                if (step < index)
                    done += length;
            }
            z = fit[k].z + (total > 0 ? done / total : 0) * (fit[k + 1].z - fit[k].z);
        }
        shape.AddVertex({smooth[index].x, smooth[index].y, z});
    }
    return true;
}

/// Points of an elliptic arc from its start to its end parameter, within `deviation` of it: the chord of a step of
/// the parameter lies no further from the ellipse than from the circle of its major axis.
void SampleEllipse(const Point3& center, const Point3& major, double ratio, double start, double end,
                   const Point3& normal, double deviation, Geometry& shape) {
    const ObjectAxes axes(normal);
    // The minor axis is the normal crossed with the major axis, times the ratio. It therefore lies
    // in the ellipse's plane, a quarter turn counter-clockwise from the major axis as seen against
    // the normal, which gives the direction in which the parameter grows.
    const Point3 minor{ratio * (axes.z.y * major.z - axes.z.z * major.y),
                       ratio * (axes.z.z * major.x - axes.z.x * major.z),
                       ratio * (axes.z.x * major.y - axes.z.y * major.x)};
    // An end at or before the start lies in the next turn: from 5.5 to 0.5 the arc runs on to
    // about 6.78. Equal ends therefore mean a whole ellipse, not an empty arc.
    if (end <= start)
        end += 2 * std::numbers::pi;
    const double radius = std::max(std::hypot(major.x, major.y, major.z), std::hypot(minor.x, minor.y, minor.z));
    // A chord spanning an angle s of a circle of radius r lies r * (1 - cos(s / 2)) from it, and
    // this solves that for s. With radius 10 and deviation 0.01 the step is about 0.0894, so a
    // whole turn takes 71 steps. Where the deviation is 0 or not below the radius, the formula has
    // no use and the step is 1 radian.
    const double step = radius > deviation && deviation > 0 ? 2 * std::acos(1 - deviation / radius) : 1;
    // At least 8 steps keep a small ellipse from turning into a triangle, and the upper bound
    // keeps both the memory and the conversion to int within range.
    const double steps = std::clamp(std::ceil((end - start) / step), 8.0, 1e6);
    // The shape may hold vertices already, so the index of the ellipse's own first one is kept for
    // closing it.
    const size_t first = shape.VertexCount();
    Sample(shape, start, end, static_cast<int>(steps) + 1, [&](double t) {
        return Point3{center.x + std::cos(t) * major.x + std::sin(t) * minor.x,
                      center.y + std::cos(t) * major.y + std::sin(t) * minor.y,
                      center.z + std::cos(t) * major.z + std::sin(t) * minor.z};
    });
    // A whole ellipse ends where it starts, not where the sine of a full turn leaves it.
    if (end - start >= 2 * std::numbers::pi)
        shape.SetVertex(shape.VertexCount() - 1, shape.VertexAt(first));
}

/// An arc in its plane, counter-clockwise from one angle to the other, in degrees.
void AddArcPath(Geometry& shape, const Point3& center, double radius, double startDegrees, double endDegrees) {
    // Reduces the sweep to more than 0 and at most 360. From 350 to 10 the difference of -340
    // becomes 20, and from 0 to 360 the remainder of 0 becomes 360, a whole circle, as do any two
    // equal angles.
    double sweep = std::fmod(endDegrees - startDegrees, 360.0);
    if (sweep <= 0)
        sweep += 360;
    const auto at = [&](double degrees) {
        const double angle = degrees * c_radiansPerDegree;
        return Vertex{center.x + radius * std::cos(angle), center.y + radius * std::sin(angle), center.z};
    };
    shape.BeginPath();
    const Vertex start = at(startDegrees);
    shape.AddVertex(start);
    // The arc is stored as its start, a point on it and its end, so the direction lies in the
    // choice of this point at half the sweep. For a whole circle it is the point opposite the
    // start, without which two equal ends would say nothing of the size.
    const Vertex middle = at(startDegrees + sweep / 2);
    // A whole circle ends exactly where it starts, as a closed curve must for every reader.
    shape.AddArc(middle.XY(), sweep >= 360 ? start : at(startDegrees + sweep));
}

// Builds one path from vertices and bulges, where bulges[i] bends the segment from vertex i to the
// next. Both lists are taken by value because closing the ring changes them. A closed path without
// a repeated first vertex gets one, and the bulge of the last vertex then shapes the closing
// segment.
void AddBulgePath(Geometry& shape, std::vector<Vertex> points, std::vector<double> bulges, bool closed) {
    // Fewer than two points add no path at all, so callers can tell from the count of paths or
    // vertices that nothing was drawn.
    if (points.size() < 2)
        return;
    if (closed && !SamePoint(&points.front(), &points.back())) {
        points.push_back(points.front());
    } else if (closed) {
        // A ring ends exactly where it starts.
        points.back() = points.front();
        bulges.resize(points.size());
    }
    // Missing bulges are filled with 0, which means straight, so that the two lists run in step.
    bulges.resize(points.size());
    shape.BeginPath();
    // AppendBulgeSegments adds only the far end of each segment, so the first vertex must stand
    // before it is called.
    shape.AddVertex(points[0]);
    CadEntity::AppendBulgeSegments(points, bulges, shape);
}

// Makes a closed ring of corners, dropping one that repeats the corner before it, as triangles
// stored with four corners have. The corners A B C C give A B C A. A proper face therefore has at
// least four vertices here, and that is what callers test for. At least one corner is needed,
// since the first is read back.
void AddCorners(Geometry& shape, std::span<const Point3> corners) {
    shape.BeginPath();
    const size_t first = shape.VertexCount();
    for (const Point3& corner : corners) {
        const Vertex vertex = ToVertex(corner),
                     last = shape.VertexCount() > first ? shape.VertexAt(shape.VertexCount() - 1) : Vertex{};
        if (shape.VertexCount() == first || !SamePoint(&vertex, &last))
            shape.AddVertex(vertex);
    }
    // Closed in 3D: a face stood on its edge starts and ends at one point in plan, and is no ring yet.
    const Vertex start = shape.VertexAt(first), end = shape.VertexAt(shape.VertexCount() - 1);
    if (!SamePoint(&start, &end))
        shape.AddVertex(start);
}

/// Whether a point lies inside a ring, by its straight segments.
bool Inside(WKSPoint point, std::span<const WKSPoint> ring) {
    // Counts the edges that a line running from the point towards greater x would cross: an odd
    // number means inside. An edge counts when its ends lie on different sides of the point's
    // height, with one end included, so a corner at that height is not counted twice and a level
    // edge never reaches the division. An empty ring holds nothing.
    bool inside = false;
    for (size_t i = 0, j = ring.size() - 1; i < ring.size(); j = i++)
        if ((ring[i].y > point.y) != (ring[j].y > point.y) &&
            point.x < (ring[j].x - ring[i].x) * (point.y - ring[i].y) / (ring[j].y - ring[i].y) + ring[i].x)
            inside = !inside;
    return inside;
}

/// Rings in any order and direction as a polygon: each outer ring clockwise, followed by the holes in it.
Geometry Polygon(const Geometry& rings) {
    // Sorts the rings before building, because their direction and order in the input say nothing
    // reliable. The rings must not be empty, as the first vertex stands for the whole ring in the
    // tests below.
    std::vector<size_t> outer, holes;
    for (size_t path = 0; path < rings.PathCount(); ++path) {
        const std::span<const WKSPoint> ring = rings.PathXY(path);
        bool contained = false;
        // A ring is a hole if its first vertex lies in another ring of greater area. The area test
        // keeps two rings that touch or overlap from each being taken as the hole of the other. An
        // island within a hole also lands among the holes.
        for (size_t other = 0; other < rings.PathCount() && !contained; ++other)
            contained = other != path && Inside(ring[0], rings.PathXY(other)) &&
                        std::abs(rings.RingArea(other)) > std::abs(rings.RingArea(path));
        (contained ? holes : outer).push_back(path);
    }
    Geometry polygon = NewShape(GeometryType::Polygon);
    for (const size_t path : outer) {
        polygon.AddPath(rings, path);
        // A positive ring area means clockwise here, so an outer ring is reversed when its area is
        // negative and a hole when it is positive.
        if (polygon.RingArea(polygon.PathCount() - 1) < 0)
            polygon.ReversePath(polygon.PathCount() - 1);
        for (const size_t hole : holes)
            if (Inside(rings.PathXY(hole)[0], rings.PathXY(path))) {
                polygon.AddPath(rings, hole);
                if (polygon.RingArea(polygon.PathCount() - 1) > 0)
                    polygon.ReversePath(polygon.PathCount() - 1);
            }
    }
    return polygon;
}

/// The rings that a hatch of its style fills between: all of them for the normal style (1 ignores the islands within
/// the islands of its outermost rings, 2 all islands), by how many other rings stand round each.
Geometry WithinStyle(const Geometry& rings, int style) {
    if (style != 1 && style != 2)
        return rings;
    // The number of rings that may stand round a ring that is kept. Of three rings nested in each
    // other, with 0, 1 and 2 around them, style 1 keeps the outer two and style 2 the outermost
    // alone.
    const size_t deepest = style == 1 ? 1 : 0;
    Geometry kept = NewShape(rings.Type());
    for (size_t path = 0; path < rings.PathCount(); ++path) {
        const std::span<const WKSPoint> ring = rings.PathXY(path);
        size_t depth = 0;
        for (size_t other = 0; other < rings.PathCount(); ++other)
            depth += other != path && !ring.empty() && Inside(ring[0], rings.PathXY(other));
        if (depth <= deepest)
            kept.AddPath(rings, path);
    }
    return kept;
}

// Collects the boundary loops of a hatch as closed rings at its elevation, in its own plane, and
// turns them to world coordinates once at the end. A loop is either a polyline with bulges or a
// list of separate edges, which have to be strung together first.
Geometry HatchRings(const Hatch& hatch, const Point3& normal, double tolerance) {
    Geometry rings = NewShape(GeometryType::Polyline);
    for (const HatchLoop& loop : hatch.loops) {
        if (loop.flags & HatchLoop::c_polyline) {
            std::vector<Vertex> points;
            std::vector<double> bulges;
            for (const LwVertex& vertex : loop.vertices) {
                points.push_back({vertex.x, vertex.y, hatch.elevation});
                bulges.push_back(vertex.bulge);
            }
            // A boundary encloses its area whether or not the loop repeats its first vertex, so it
            // is always closed here.
            AddBulgePath(rings, points, bulges, true);
            continue;
        }
        // The run of edges joined so far. It has no path while it is empty, which is how the code
        // below tells a first edge from one to append.
        Geometry edges = NewShape(GeometryType::Polyline);
        // Three vertices make a ring, and so do two of a whole circle.
        const auto addRing = [&] {
            // A run that encloses nothing, such as a single straight edge, is dropped. Either way
            // the run is emptied afterwards, so the next edge starts a new one.
            if (edges.PathCount() == 1 && (edges.VertexCount() >= 3 || (edges.HasCurves() && edges.Length() > 0))) {
                CloseCadRing(edges, 0);
                rings.AddPath(edges, 0);
            }
            edges = NewShape(GeometryType::Polyline);
        };
        for (const HatchEdge& edge : loop.edges) {
            Geometry piece = NewShape(GeometryType::Polyline);
            switch (edge.kind) {
                case HatchEdge::Kind::Line:
                    piece.BeginPath();
                    piece.AddVertex({edge.start.x, edge.start.y, hatch.elevation});
                    piece.AddVertex({edge.end.x, edge.end.y, hatch.elevation});
                    break;
                case HatchEdge::Kind::Arc: {
                    // For arcs and ellipses the start of an edge holds the centre, not a point on
                    // the curve.
                    const Point3 center{edge.start.x, edge.start.y, hatch.elevation};
                    if (edge.counterClockwise) {
                        AddArcPath(piece, center, edge.radius, edge.startAngle, edge.endAngle);
                    } else {
                        // Clockwise edges give their angles as seen from below.
                        AddArcPath(piece, center, edge.radius, -edge.endAngle, -edge.startAngle);
                        piece.ReversePath(0);
                    }
                    break;
                }
                case HatchEdge::Kind::Ellipse: {
                    piece.BeginPath();
                    // A hatch gives an elliptic edge's ends as angles from the major axis, where the ellipse
                    // itself runs by its parameter: the two agree only on the axes.
                    const auto parameter = [ratio = edge.radius](double degrees) {
                        const double angle = degrees * c_radiansPerDegree;
                        // A ratio of 0, below 0 or NaN cannot be divided by, so the angle itself
                        // is used as the parameter.
                        if (!(ratio > 0))
                            return angle;
                        // Undoes the squeeze of the minor axis. With a ratio of 0.5 an angle of 45
                        // degrees gives the parameter atan2(2, 1), about 63.4 degrees, and the
                        // ellipse at that parameter has equal x and y, so it does lie at 45
                        // degrees.
                        const double t = std::atan2(std::sin(angle) / ratio, std::cos(angle));
                        // The arctangent answers within half a turn of 0. The whole turns that the
                        // angle had are put back, or an edge from 0 to 360 degrees would come out
                        // with two equal parameters and one from 170 to 190 would run backwards.
                        return t + 2 * std::numbers::pi * std::round((angle - t) / (2 * std::numbers::pi));
                    };
                    const double start = parameter(edge.startAngle), end = parameter(edge.endAngle);
                    // An elliptic edge reuses the fields of the other kinds: its end is the major
                    // axis as a vector from the centre, and its radius the ratio of the minor axis
                    // to the major one.
                    const Point3 center{edge.start.x, edge.start.y, hatch.elevation}, major{edge.end.x, edge.end.y, 0};
                    if (edge.counterClockwise) {
                        SampleEllipse(center, major, edge.radius, start, end, {0, 0, 1}, tolerance, piece);
                    } else {
                        SampleEllipse(center, major, edge.radius, -end, -start, {0, 0, 1}, tolerance, piece);
                        piece.ReversePath(0);
                    }
                    break;
                }
                case HatchEdge::Kind::Spline:
                    piece.BeginPath();
                    // A spline without usable points is left out, and the loop goes on with the
                    // next edge rather than giving up the ring.
                    if (!SampleSpline(edge.spline, piece, tolerance))
                        continue;
                    // The edge is a flat curve, so the heights of its own points are replaced by
                    // the hatch's elevation. Otherwise it would not meet its neighbours, as
                    // SamePoint compares heights too.
                    for (size_t at = 0; at < piece.VertexCount(); ++at) {
                        Vertex vertex = piece.VertexAt(at);
                        vertex.z = hatch.elevation;
                        piece.SetVertex(at, vertex);
                    }
                    break;
            }
            if (piece.PathCount() == 0)
                continue;
            // Some writers give one loop of edges that closes and then starts again elsewhere: each closed run of
            // edges is a ring of its own.
            if (edges.PathCount() == 1) {
                // Compares the run's two ends with the start of the new edge. A run that is closed
                // is finished only if the new edge begins somewhere else; one that starts at the
                // same point goes on with it.
                const Vertex first = edges.VertexAt(0), last = edges.VertexAt(edges.VertexCount() - 1),
                             next = piece.VertexAt(0);
                if ((edges.VertexCount() >= 3 || edges.HasCurves()) && SamePoint(&first, &last) &&
                    !SamePoint(&next, &last))
                    addRing();
            }
            if (edges.PathCount() == 0) {
                edges.AddPath(piece, 0);
            } else {
                // Joined end to start, without repeating the shared vertex.
                Geometry joined = NewShape(GeometryType::Polyline);
                joined.AddPath(edges, 0);
                const Geometry& next = piece;
                for (size_t at = 1; at < next.VertexCount(); ++at) {
                    // The curve at a vertex is the segment leaving it, so the one that ends at
                    // vertex `at` is asked for at `at - 1`. Copying vertices alone would flatten
                    // the arcs.
                    if (const Curve* curve = next.CurveAt(at - 1))
                        joined.AddArc(curve->through, next.VertexAt(at));
                    else
                        joined.AddVertex(next.VertexAt(at));
                }
                edges = joined;
            }
        }
        // The last run has no edge after it to finish it.
        addRing();
    }
    // Done after joining, so that the comparisons of ends work on plain coordinates, and arcs are
    // cut to pieces only if the plane is tilted.
    ToWorld(rings, normal, tolerance);
    return rings;
}

}  // namespace

// Three ranges share one number: 0 to 43 index the table, one code of its own stands for a mesh,
// and 255 to 363 are DGN element types shifted by 255. So 258 is DGN type 3, "Line", and 272 is
// type 17, "Text".
String EntityTypeName(int code) {
    if (code >= 0 && code < static_cast<int>(std::size(c_typeNames)))
        return String(c_typeNames[code]);
    if (code == c_mesh)
        return "Mesh";
    if (code >= 255 && code <= 255 + 108)
        return DgnName(code - 255);
    return "Unknown";
}

// Returns a view, so the names must live on: they are built once into a static list, since DgnName
// makes a new string at each call that would be gone before the caller read it.
StringView DgnElementTypeName(int type) {
    static const std::vector<String> c_names = [] {
        std::vector<String> names;
        for (int at = 0; at <= 108; ++at)
            names.push_back(DgnName(at));
        return names;
    }();
    return type >= 0 && type <= 108 ? StringView(c_names[type]) : StringView("Unknown");
}

// The reverse of EntityTypeName, regardless of case and of spaces at the ends. The first match in
// the table wins, and 0 stands for a name that is not known, a code that IsIgnored refuses.
int EntityTypeFromName(StringView name) {
    // The attribute names are tested before the table, which holds "Attribute" and "AttDef" with
    // codes of their own and would otherwise answer first.
    const String lower = ToLower(Trim(name));
    // An attribute definition that a drawing gives outside a block is read as a text, and named by its kind.
    if (lower == "attribute" || lower == "attribute definition" || lower == "attdef")
        return c_text;
    for (size_t at = 0; at < std::size(c_typeNames); ++at)
        if (lower == ToLower(c_typeNames[at]))
            return static_cast<int>(at);
    if (lower == "group")
        return c_group;
    if (lower == "shared cell instance")
        return c_insert;
    return 0;
}

// As EntityTypeFromName, but for DGN types: the result carries the offset of 255, and 0 means not
// found. Spaces at the ends are not trimmed here. Where two types bear the same name, the lower
// one is returned.
int DgnEntityTypeFromName(StringView name) {
    const String lower = ToLower(name);
    if (lower == "attribute" || lower == "attribute definition")
        return 255 + 17;
    for (int type = 0; type <= 108; ++type) {
        // The names that the look-up knows them by, where they differ from the names shown.
        const StringView known = type == 22 ? "Point String" : type == 37 ? "Attribute" : DgnElementTypeName(type);
        if (lower == ToLower(known))
            return 255 + type;
    }
    // "insert" is the drawing's word for what a DGN file calls a shared cell instance, type 35, so
    // it gives 290.
    return lower == "insert" ? 255 + 35 : 0;
}

namespace {

/// Whether a part does not begin where the part before it ends.
bool PartsDisjoint(const Geometry& shape) {
    if (shape.PathCount() < 2)
        return false;
    // The end of the last part that had segments. Parts of fewer than two vertices are passed over
    // and do not break the chain.
    std::optional<Vertex> end;
    for (size_t path = 0; path < shape.PathCount(); ++path) {
        const PathRange range = shape.Path(path);
        if (range.Size() < 2)
            continue;
        const Vertex start = shape.VertexAt(range.begin);
        // Compared exactly and in plan only: heights play no role, and there is no tolerance as in
        // SamePoint.
        if (end && !(start.x == end->x && start.y == end->y))
            return true;
        end = shape.VertexAt(range.end - 1);
    }
    return false;
}

}  // namespace

// Picks the element type that can hold a shape when none was named. Points become lines, parts
// that do not follow on from each other need a cell to hold them together, and the rest is decided
// by the segments. 0 means that no element type fits.
int DgnEntityTypeForGeometry(const Geometry& shape) {
    const GeometryType type = shape.Type();
    if (type == GeometryType::Null)
        return 0;
    if (type == GeometryType::Point || type == GeometryType::Multipoint)
        return 255 + c_dgnLine;
    if (type != GeometryType::Polyline && type != GeometryType::Polygon)
        return 0;
    if (PartsDisjoint(shape))
        return 255 + c_dgnCellHeader;
    // The last part with segments decides: one straight segment is a line, one arc an arc, a whole circle an
    // ellipse; anything else keeps the shape's own type.
    enum class Refined { Own, None, Line, Arc, Circle } refined = Refined::Own;
    for (size_t path = 0; path < shape.PathCount(); ++path) {
        const PathRange range = shape.Path(path);
        if (range.Size() < 2) {
            // A part without a segment wipes out what the parts before it gave, just as a later
            // one with segments does again.
            refined = Refined::None;
            continue;
        }
        const size_t segments = range.Size() - 1;
        size_t curves = 0;
        for (size_t at = range.begin; at + 1 < range.end; ++at)
            curves += shape.CurveAt(at) != nullptr;
        // More than one segment leaves the choice to the shape's type at the end. Past this point
        // the part has exactly one segment, straight or curved.
        if (segments != 1 || (curves != 0 && curves != segments)) {
            refined = Refined::Own;
            continue;
        }
        if (curves == 0) {
            refined = Refined::Line;
            continue;
        }
        const Vertex start = shape.VertexAt(range.begin), end = shape.VertexAt(range.begin + 1);
        // An arc that ends in plan where it starts is a whole circle, which is stored as an
        // ellipse. This holds for a polygon of one circular ring too, as the result is used before
        // the type is looked at.
        refined = start.x == end.x && start.y == end.y ? Refined::Circle : Refined::Arc;
    }
    switch (refined) {
        case Refined::None: return 0;
        case Refined::Line: return 255 + c_dgnLine;
        case Refined::Arc: return 255 + c_dgnArc;
        case Refined::Circle: return 255 + c_dgnEllipse;
        case Refined::Own: break;
    }
    if (type == GeometryType::Polyline)
        return 255 + (shape.HasCurves() ? c_dgnComplexChain : c_dgnLineString);
    return 255 + (shape.HasCurves() ? c_dgnComplexShape : c_dgnShape);
}

// Makes a ring end exactly where it starts. An end that already lies on the start within
// SamePoint's tolerance is moved onto it, keeping its own measure; otherwise a closing vertex is
// added.
void CloseCadRing(Geometry& shape, size_t path) {
    const PathRange ring = shape.Path(path);
    if (ring.Size() == 0)
        return;
    const Vertex start = shape.VertexAt(ring.begin), end = shape.VertexAt(ring.end - 1);
    if (ring.Size() > 1 && SamePoint(&start, &end)) {
        shape.SetVertex(ring.end - 1, {start.x, start.y, start.z, end.m});
    } else if (path + 1 == shape.PathCount()) {
        shape.CloseRing();
    } else {
        // CloseRing works on the path added last, so a ring in the middle is closed by copying the
        // paths one after another and closing the wanted one just after it was added.
        Geometry closed = shape.EmptyLike(shape.Type());
        for (size_t at = 0; at < shape.PathCount(); ++at) {
            closed.AddPath(shape, at);
            if (at == path)
                closed.CloseRing();
        }
        shape = std::move(closed);
    }
}

bool HasHoles(const Geometry& shape) {
    if (shape.Type() != GeometryType::Polygon)
        return false;
    // Starts at 1 because the first ring is an outer one, as Polygon orders them.
    for (size_t path = 1; path < shape.PathCount(); ++path)
        if (!shape.IsExteriorRing(path))
            return true;
    return false;
}

int AreaTypeFor(int named, const Geometry& shape) {
    // Faces, as a mesh read is, are 3D faces whatever kind they came from: no polyline of a drawing holds them.
    if (named != 0 && shape.Type() == GeometryType::Multipatch)
        return c_face;
    // A hatch fills an area, so any other shape has no type that suits it, and 0 says so.
    if (named == c_hatch && shape.Type() != GeometryType::Polygon)
        return 0;
    // A polyline is a single ring and cannot hold holes, so a polygon that has some is written as
    // a hatch in its place.
    const bool polyline = named == c_lwPolyline || named == c_polyline2d || named == c_polyline3d;
    return polyline && HasHoles(shape) ? c_hatch : named;
}

// The comparison used throughout for joining and closing paths. Each coordinate may differ by
// 1e-9, and two missing heights count as equal, while a missing one and a number do not. Two null
// pointers are equal, one alone is not.
bool SamePoint(const Vertex* a, const Vertex* b) {
    if (!a || !b)
        return !a && !b;
    const auto same = [](double p, double q) { return (std::isnan(p) && std::isnan(q)) || std::abs(p - q) <= 1e-9; };
    return same(a->x, b->x) && same(a->y, b->y) && same(a->z, b->z);
}

bool CadPointsEqual(const Point3& a, const Point3& b) {
    const Vertex p = ToVertex(a), q = ToVertex(b);
    return SamePoint(&p, &q);
}

// Names of text alignments.

namespace {

// The position is the alignment code of a drawing. The tables in TextValues and DgnJustification
// run parallel to it, and RunsBetweenPoints relies on Aligned being 3 and Fit 5, so the order is
// fixed.
constexpr StringView c_horizontalNames[] = {"Left", "Center", "Right", "Aligned", "Middle", "Fit"};
constexpr StringView c_verticalNames[] = {"Baseline", "Bottom", "Middle", "Top"};
/// By DGN justification code; codes 15, 17 to 19 and 21 to 23 have none.
constexpr StringView c_dgnJustificationNames[] = {"Left Top",
                                                  "Left Center",
                                                  "Left Bottom",
                                                  "Left Margin Top",
                                                  "Left Margin Center",
                                                  "Left Margin Bottom",
                                                  "Center Top",
                                                  "Center Center",
                                                  "Center Bottom",
                                                  "Right Margin Top",
                                                  "Right Margin Center",
                                                  "Right Margin Bottom",
                                                  "Right Top",
                                                  "Right Center",
                                                  "Right Bottom",
                                                  "",
                                                  "Left Descender",
                                                  "",
                                                  "",
                                                  "",
                                                  "Center Descender",
                                                  "",
                                                  "",
                                                  "",
                                                  "Right Descender"};

// A code outside the table gives an empty name, not an error, so callers ask for empty() both for
// unknown codes and for gaps in the table.
StringView NameOf(std::span<const StringView> names, int code) {
    return code >= 0 && code < std::ssize(names) ? names[code] : StringView();
}

/// The code of a name, exactly as written, or the number of a code that has a name.
std::optional<int> CodeOf(std::span<const StringView> names, const Variant& value) {
    // The blank entries of the DGN names must not match an empty text, which would otherwise come
    // out as code 15. A text that is no name falls through to the attempt to read it as a number.
    if (value.IsText())
        if (const auto found = std::ranges::find(names, StringView(value.Text()));
            found != names.end() && !found->empty())
            return static_cast<int>(found - names.begin());
    const std::optional<int64_t> number = value.ToInteger();
    // The number is limited before it is narrowed to int. 4294967297 would otherwise shrink to 1
    // and pass for a valid code; limited to 100 it lies past the end of each table.
    if (!number || NameOf(names, static_cast<int>(std::clamp<int64_t>(*number, -1, 100))).empty())
        return std::nullopt;
    return static_cast<int>(*number);
}

}  // namespace

StringView TextHorizontalName(int mode) {
    return NameOf(c_horizontalNames, mode);
}

StringView TextVerticalName(int mode) {
    return NameOf(c_verticalNames, mode);
}

std::optional<int> TextHorizontalMode(const Variant& value) {
    return CodeOf(c_horizontalNames, value);
}

std::optional<int> TextVerticalMode(const Variant& value) {
    return CodeOf(c_verticalNames, value);
}

// Only the bits 2 and 4 have names. With both set the names are run together as
// "RightToLeftUpsideDown", and with neither the result is empty.
String TextGenerationName(int generation) {
    String name;
    if (generation & 2)
        name += "RightToLeft";
    if (generation & 4)
        name += "UpsideDown";
    return name;
}

// The reverse of TextGenerationName. It accepts the bits as a number, also written as text, and
// drops the others, so 7 gives 6. In any other text it looks for the two names, in any position.
int TextGeneration(const Variant& value) {
    if (!value.IsText())
        return static_cast<int>(value.ToInteger().value_or(0) & 6);
    const String& text = value.Text();
    if (const auto number = ParseInteger(text))
        return static_cast<int>(*number & 6);
    return (text.find("RightToLeft") != String::npos ? 2 : 0) | (text.find("UpsideDown") != String::npos ? 4 : 0);
}

StringView DgnJustificationName(int code) {
    return NameOf(c_dgnJustificationNames, code);
}

// Accepts a DGN justification by its name or number first, and only then a drawing's alignment. A
// number that is no DGN code is refused rather than read as an alignment, since the same numbers
// mean other things there.
std::optional<int> DgnJustification(const Variant& value, const Variant& vertical) {
    if (const std::optional<int> code = CodeOf(c_dgnJustificationNames, value))
        return code;
    if (!value.IsText())
        return std::nullopt;
    // A drawing's alignment: Left, Aligned and Fit start at the point, Center and Middle are centred on it, Right
    // ends at it; the DGN codes go by three, top, centre and bottom, from Left Top (0), Center Top (6), Right Top (12).
    const std::optional<int> horizontal = TextHorizontalMode(value);
    if (!horizontal)
        return std::nullopt;
    // The first code of each group of three, by horizontal mode: Left, Center, Right, Aligned,
    // Middle, Fit.
    constexpr int c_columns[] = {0, 6, 12, 0, 6, 0};
    constexpr int c_middle = 4, c_verticalMiddle = 2, c_top = 3;
    // Without a vertical alignment a text stands on its baseline, which goes with the bottom row,
    // except Middle, which is centred. "Right" with "Top" gives 12 + 0, Right Top, and "Center"
    // alone gives 6 + 2, Center Bottom.
    int row = *horizontal == c_middle ? 1 : 2;
    if (const std::optional<int> mode = vertical.IsText() ? TextVerticalMode(vertical) : std::nullopt)
        row = *mode == c_top ? 0 : *mode == c_verticalMiddle ? 1 : 2;
    return c_columns[*horizontal] + row;
}

// CadEntity.

bool CadEntity::GetGlobalOrigin(Point3&) const {
    return false;
}

String CadEntity::GetTypeName() const {
    return m_type >= 44 && m_type < 255 && m_type != c_mesh ? "Unknown" : EntityTypeName(m_type);
}

void CadEntity::SetEntityTypeName(StringView name) {
    m_type = EntityTypeFromName(name);
}

// A scale of 0 would flatten what it places to nothing, so it is ignored and the former value
// stays. The setters for Y and Z do the same.
void CadEntity::SetScaleX(double value) {
    if (value != 0)
        m_scale.x = value;
}
void CadEntity::SetScaleY(double value) {
    if (value != 0)
        m_scale.y = value;
}
void CadEntity::SetScaleZ(double value) {
    if (value != 0)
        m_scale.z = value;
}

void CadEntity::SetRotation(double w, double x, double y, double z) {
    SetRotationW(w);
    SetRotationX(x);
    SetRotationY(y);
    SetRotationZ(z);
}

bool CadEntity::GetFirstBlockEntity(std::unique_ptr<CadEntity>&, const Point3*) {
    return false;
}
bool CadEntity::GetNextBlockEntity(std::unique_ptr<CadEntity>&) {
    return false;
}
bool CadEntity::GetTextValues(CadFeatureValues&) const {
    return false;
}
bool CadEntity::GetAttributeTag(AttributeRecord&) const {
    return false;
}
// The getters of the base answer false, which GetGeometry takes as "this kind has no such shape".
// A derived class overrides the ones that its entity can supply.
bool CadEntity::GetLineGeometry(Geometry&, const Point3*) {
    return false;
}
bool CadEntity::GetPointGeometry(Geometry&, const Point3*) {
    return false;
}
bool CadEntity::GetAreaGeometry(Geometry&, const Point3*) {
    return false;
}
bool CadEntity::WriteAnnotation(const Geometry&, const CadFeatureValues&, const Row*, std::span<const AttributeField>) {
    return false;
}
bool CadEntity::WriteFeature(const Geometry&, const CadFeatureValues&, const Row*, std::span<const AttributeField>) {
    return false;
}
void CadEntity::WriteAttributes(const Row*, std::span<const AttributeField>) {}

namespace {

// The slot of each kind in m_kept. KeepGeometry and GetGeometry must agree on it, which is why
// both go through here.
size_t KeptIndex(GeometryKind kind) {
    switch (kind) {
        case GeometryKind::Point: return 0;
        case GeometryKind::Area: return 1;
        case GeometryKind::Line: break;
    }
    return 2;
}

}  // namespace

// Builds a shape ahead of time and holds it for the next GetGeometry of the same kind. A failure
// is kept as well, so it is not tried again. The pointer is good only until that GetGeometry takes
// the shape away.
const Geometry* CadEntity::KeepGeometry(GeometryKind kind) {
    std::optional<Kept>& kept = m_kept[KeptIndex(kind)];
    if (!kept) {
        // Filled aside and stored only when complete: GetGeometry looks into the same slot and
        // must find it empty to build the shape.
        Kept made;
        made.made = GetGeometry(kind, made.shape, nullptr);
        kept = std::move(made);
    }
    return kept->made ? &kept->shape : nullptr;
}

// Builds the shape of one kind through the virtual getters and finishes it: it notes the
// elevation, fills in missing heights and mends areas. On false the target is empty, whatever a
// getter had put there.
bool CadEntity::GetGeometry(GeometryKind kind, Geometry& target, const Point3* origin) {
    // What was built once is given once; the elevation that building it found stands already.
    if (std::optional<Kept>& kept = m_kept[KeptIndex(kind)]; kept && !origin) {
        // The kept shape is moved out and the slot cleared, so a further call builds anew. A call
        // with an origin passes it by, since what is kept was built without one.
        const bool made = kept->made;
        target = std::move(kept->shape);
        kept.reset();
        return made;
    }
    target.Reset();
    bool made = false;
    switch (kind) {
        case GeometryKind::Point: made = GetPointGeometry(target, origin); break;
        case GeometryKind::Area: made = GetAreaGeometry(target, origin); break;
        case GeometryKind::Line: made = GetLineGeometry(target, origin); break;
    }
    if (!made || target.IsEmpty()) {
        target.Reset();
        return false;
    }
    // The elevation is that of the first vertex, unless one is set already. This comes before
    // missing heights are filled below, so that an origin's height is not mistaken for the
    // entity's own.
    if (m_elevation == 0 && target.HasZ()) {
        const double z = target.VertexAt(0).z;
        m_elevation = std::isnan(z) ? 0 : z;
    }
    // Vertices without a height get that of the origin, or 0 without one, so that no NaN leaves
    // here in a shape that carries heights.
    const double z = origin ? origin->z : 0;
    if (target.HasZ())
        for (double& value : target.Z())
            if (std::isnan(value))
                value = z;
    // A polygon of a drawing is mended as the overlay tools mend theirs: a ring that crosses itself, or an island in
    // a hole, becomes what an odd number of rings surround. One that encloses nothing then is no area. The faces of a
    // surface stand in any plane and are kept as they are.
    if (kind == GeometryKind::Area && !IsSurface()) {
        RepairShape(target, SpatialReference());
        if (target.IsEmpty()) {
            target.Reset();
            return false;
        }
    }
    return true;
}

bool CadEntity::IsIgnored() const {
    static constexpr int c_ignored[] = {0,   13,  15,  17,  20,  24,  260, 264, 265, 276, 281,
                                        289, 293, 294, 321, 343, 346, 350, 351, 352, 353, 354};
    // The codes from 260 on are DGN types plus 255, such as 264 for the design file header, type
    // 9. The search for "Unknown" in the name covers the gaps in both tables, so they need no
    // entry in the list.
    return m_type > 1000 || std::ranges::find(c_ignored, m_type) != std::end(c_ignored) ||
           GetTypeName().find("Unknown") != String::npos;
}

std::optional<std::array<double, 4>> CadEntity::GetRotationIfSet() const {
    // Four zeros are the state of a rotation that was never given, not a rotation by nothing.
    if (m_rotation == std::array<double, 4>{})
        return std::nullopt;
    return m_rotation;
}

// Adds the segments after the first vertex, which must be in the path already. Bulges may be fewer
// than the points: segments without one are straight.
void CadEntity::AppendBulgeSegments(std::span<const Vertex> points, std::span<const double> bulges, Geometry& path) {
    for (size_t at = 0; at + 1 < points.size(); ++at) {
        const double bulge = at < bulges.size() ? bulges[at] : 0;
        const Vertex &from = points[at], &to = points[at + 1];
        // Two ends at one place have no chord to bulge from, so no arc can be made and the vertex
        // is added plainly.
        if (bulge == 0 || SamePoint(&from, &to)) {
            path.AddVertex(to);
            continue;
        }
        // The middle of the arc lies off the middle of the chord by the sagitta, to the right of the chord for an
        // arc that turns counter-clockwise.
        const double dx = to.x - from.x, dy = to.y - from.y;
        // The sagitta is the bulge times half the chord. From (0, 0) to (2, 0) with a bulge of 1
        // the middle is (1, -1): a half circle running counter-clockwise below the chord. A
        // negative bulge puts the point on the other side.
        const WKSPoint middle{(from.x + to.x) / 2 + bulge / 2 * dy, (from.y + to.y) / 2 - bulge / 2 * dx};
        path.AddArc(middle, to);
    }
}

double CadEntity::PointZ(const Vertex& vertex) const {
    // An Elevation field has given the shape its height where it had none (or only 0s) already, so a vertex's own Z
    // stands: a 3D line keeps its heights.
    return std::isnan(vertex.z) ? m_elevation : vertex.z;
}

// Placements.

Point3 BlockPlacement::Apply(const Point3& point) const {
    // Moves the block's base to 0, scales, turns about the vertical and shifts, in this order.
    // With base (1, 0), scale 2, a quarter turn and position (10, 10), the point (3, 0) becomes 4
    // units long, points up and lands at (10, 14). Height never enters x or y, which
    // ChangeCoordinates needs for arcs.
    const double x = (point.x - base.x) * scale.x, y = (point.y - base.y) * scale.y, z = (point.z - base.z) * scale.z;
    const double c = std::cos(rotation), s = std::sin(rotation);
    return {position.x + x * c - y * s, position.y + x * s + y * c, position.z + z};
}

double BlockPlacement::Magnification() const {
    // The largest factor is the most that any small error can grow, whatever its direction, so
    // Deviation stays on the careful side.
    return std::max({std::abs(scale.x), std::abs(scale.y), std::abs(scale.z)});
}

bool BlockPlacement::KeepsCircles() const {
    // Compared by size alone, as mirroring keeps a circle a circle. Unequal factors make an
    // ellipse, for which ChangeCoordinates cuts arcs into straight pieces.
    return std::abs(scale.x) == std::abs(scale.y);
}

// CadEntityDWG.

void CadEntityDWG::BindToDrawing(Drawing* drawing, size_t space) {
    m_drawing = drawing;
    m_space = space;
}

// Keeps plain pointers, so the entity and the drawing must outlive this object. The placements run
// from the innermost block outwards, the order in which Placed applies them. The properties are
// not read here: ReadEntity has to follow.
void CadEntityDWG::Attach(const Entity* entity, const Drawing* drawing, std::vector<BlockPlacement> placements) {
    m_entity = entity;
    m_source = drawing;
    m_placements = std::move(placements);
    m_next = 0;
}

// Copies the properties of the attached entity into the members that callers read, and says false
// if none is attached.
bool CadEntityDWG::ReadEntity() {
    if (!m_entity)
        return false;
    const EntityCommon& common = m_entity->common;
    m_color = common.color;
    m_linetypeScale = common.linetypeScale;
    // Cleared so that GetGeometry takes it from the shape that it builds next.
    m_elevation = 0;
    m_handle = HandleText(common.handle);
    if (m_source && m_source->lowerCaseHandles)
        m_handle = ToLower(m_handle);
    m_layerName = common.layer;
    if (m_source)
        if (const auto layer = std::ranges::find_if(
                m_source->layers, [&](const Layer& known) { return EqualsNoCase(known.name, common.layer); });
            layer != m_source->layers.end())
            m_layerColor = layer->color;
    m_linetype = common.linetype;
    m_lineWeight = common.lineWeight;
    m_thickness = common.thickness;
    m_extrusion = common.extrusion;
    // Only a proxy sets this again below, so a name left by an entity read before must go.
    m_className.clear();
    m_xdataList = XDataListText(common.xdata);
    // Each kind fills just the members that it has values for. Rotations are in degrees in the
    // data and in radians in m_angle.
    std::visit(
        [this]<class Kind>(const Kind& data) {
            if constexpr (std::is_same_v<Kind, Insert>) {
                m_refName = data.block;
                m_scale = data.scale;
                m_angle = data.rotation * c_radiansPerDegree;
            } else if constexpr (std::is_base_of_v<TextBase, Kind> || std::is_same_v<Kind, Shape> ||
                                 std::is_same_v<Kind, MText>) {
                m_angle = data.rotation * c_radiansPerDegree;
            } else if constexpr (std::is_same_v<Kind, LwPolyline>) {
                m_width = data.constantWidth;
            } else if constexpr (std::is_base_of_v<Polyline, Kind>) {
                m_width = data.startWidth;
            } else if constexpr (std::is_same_v<Kind, PointEntity>) {
                m_angle = data.angle * c_radiansPerDegree;
            } else if constexpr (std::is_same_v<Kind, Dimension>) {
                m_refName = data.block;
            } else if constexpr (std::is_same_v<Kind, Hatch>) {
                m_refName = data.pattern;
            } else if constexpr (std::is_same_v<Kind, MLine>) {
                m_scale = {data.scale, data.scale, data.scale};
            } else if constexpr (std::is_same_v<Kind, Proxy>) {
                m_className = data.className;
            }
        },
        m_entity->data);
    return true;
}

void CadEntityDWG::Placed(Geometry& shape) const {
    for (size_t at = 0; at < m_placements.size(); ++at) {
        const BlockPlacement& placement = m_placements[at];
        // Each placement gets the deviation for what is still to come, counted from itself: a bend
        // cut here is enlarged by this placement and by the ones outside it, but no longer by
        // those already applied.
        ChangeCoordinates(shape, placement.KeepsCircles(), Deviation(at),
                          [&](const Point3& point) { return placement.Apply(point); });
    }
}

// Scales and turns the values of a text as its placements do. The turns add up and the factors
// multiply, so a text at 30 degrees in blocks turned by 45 and 90 reads 165. PlaceSingleLine or
// PlaceMText then corrects the angle from placed points, as mirrored or unevenly scaled blocks
// need more than a sum.
void CadEntityDWG::PlacedText(CadFeatureValues& values) const {
    if (m_placements.empty())
        return;
    double turn = 0, across = 1, up = 1;
    for (const BlockPlacement& placement : m_placements) {
        turn += placement.rotation / c_radiansPerDegree;
        across *= std::abs(placement.scale.x);
        up *= std::abs(placement.scale.y);
    }
    const auto times = [&](CadFeatureValues::Slot slot, double factor) {
        // Slots that hold nothing stay empty, so a single-line text gets no box from being placed.
        if (const std::optional<double> value = values[slot].ToDouble(); value && !values[slot].IsNull())
            values[slot] = *value * factor;
    };
    if (const std::optional<double> rotation = values[CadFeatureValues::TxtRotate].ToDouble();
        rotation && !values[CadFeatureValues::TxtRotate].IsNull())
        values[CadFeatureValues::TxtRotate] = std::fmod(*rotation + turn, 360.0);
    times(CadFeatureValues::TxtHt, up);
    times(CadFeatureValues::TxtBoxHt, up);
    times(CadFeatureValues::TxtBoxWd, across);
    times(CadFeatureValues::TxtRefWd, across);
    // A text's width is a factor of its height; a multi-line text's is its box's.
    times(CadFeatureValues::TxtWidth, m_type == c_mtext ? across : (up > 0 ? across / up : 1));
}

namespace {

/// Aligned and Fit texts run between their two points.
bool RunsBetweenPoints(const TextBase& text) {
    return text.horizontal == 3 || text.horizontal == 5;
}

Point3 Plus(const Point3& a, const Point3& b) {
    return {a.x + b.x, a.y + b.y, a.z + b.z};
}

/// The angle of `value` in degrees that is nearest to `near`, and `near` itself where they differ by rounding alone.
double NearestTurn(double value, double near) {
    // An arctangent gives -90 where the text says 270. Measured against 270 the difference is 0
    // and 270 is kept, so an unplaced text shows the angle it was given. A value of -80 near 270
    // becomes 280.
    const double difference = std::remainder(value - near, 360.0);
    return std::abs(difference) < 1e-9 ? near : near + difference;
}

}  // namespace

Point3 CadEntityDWG::PlacedTextAnchor(const TextBase& text) const {
    // A text that is Left on its baseline, or that runs between two points, stands at its
    // position; any other alignment is tied to the alignment point. The extrusion is applied
    // before the placements, since those work on the block's world coordinates.
    const bool first = RunsBetweenPoints(text) || (text.horizontal == 0 && text.vertical == 0);
    return Placed(ObjectAxes(m_extrusion).ToWorld(first ? text.position : text.alignment));
}

// Finds how a text lies in plan by placing its origin, a point one unit along its baseline and one
// a unit above it. This takes in extrusion, mirroring and uneven scales together. It runs after
// PlacedText, whose angle tells it which turn to stay close to.
void CadEntityDWG::PlaceSingleLine(const TextBase& text, CadFeatureValues& values) const {
    double radians = text.rotation * c_radiansPerDegree;
    const Point3 between{text.alignment.x - text.position.x, text.alignment.y - text.position.y, 0};
    // Between two points that coincide there is no direction, and the text's own rotation is used.
    const bool stretched = RunsBetweenPoints(text) && (between.x != 0 || between.y != 0);
    if (stretched)
        radians = std::atan2(between.y, between.x);
    const ObjectAxes axes(m_extrusion);
    const auto place = [&](const Point3& point) { return Placed(axes.ToWorld(point)); };
    const Point3 from = place(text.position);
    const Point3 along = place(Plus(text.position, {std::cos(radians), std::sin(radians), 0}));
    const Point3 up = place(Plus(text.position, {-std::sin(radians), std::cos(radians), 0}));
    const double ax = along.x - from.x, ay = along.y - from.y, ux = up.x - from.x, uy = up.y - from.y;
    // A baseline that stands upright in space has no direction in plan, and the angle from
    // PlacedText is left as it is.
    if (ax != 0 || ay != 0) {
        const double near = values[CadFeatureValues::TxtRotate].ToDouble().value_or(0);
        values[CadFeatureValues::TxtRotate] =
            NearestTurn(std::atan2(ay, ax) / c_radiansPerDegree, stretched ? radians / c_radiansPerDegree : near);
    }
    // Seen from above, a text whose letters stand on the other side of its baseline is upside down.
    if (ax * uy - ay * ux < 0)
        values[CadFeatureValues::TxtGenType] = TextGenerationName(text.generation ^ 4);
    if (stretched) {
        // Such a text fills the distance between its placed points, which replaces whatever width
        // the values held.
        const Point3 to = place(text.alignment);
        values[CadFeatureValues::TxtBoxWd] = std::hypot(to.x - from.x, to.y - from.y);
    }
}

void CadEntityDWG::PlaceMText(const MText& text, CadFeatureValues& values) const {
    // Its point and direction are in world coordinates, and so, as readers of drawings take it, is its rotation.
    const double radians = text.rotation * c_radiansPerDegree;
    // An explicit direction takes precedence over the rotation, which counts only when there is
    // none.
    const Point3 along = text.direction != Point3{} ? text.direction : Point3{std::cos(radians), std::sin(radians), 0};
    const Point3 from = Placed(text.position);
    const Point3 to = Placed(Plus(text.position, along));
    if (to.x != from.x || to.y != from.y)
        values[CadFeatureValues::TxtRotate] = NearestTurn(std::atan2(to.y - from.y, to.x - from.x) / c_radiansPerDegree,
                                                          values[CadFeatureValues::TxtRotate].ToDouble().value_or(0));
    // Its lines run down its plane, whose normal is its extrusion unless a rotation gives its angle in plan: seen
    // from above, one seen from below, or mirrored by a placement, reads upside down.
    const Point3 normal = text.direction != Point3{} || text.rotation == 0 ? m_extrusion : Point3{0, 0, 1};
    // The normal crossed with the baseline gives the direction in which the letters stand up, one
    // quarter turn from the baseline as seen against the normal.
    const Point3 upward{normal.y * along.z - normal.z * along.y, normal.z * along.x - normal.x * along.z,
                        normal.x * along.y - normal.y * along.x};
    const Point3 up = Placed(Plus(text.position, upward));
    // As for single lines, a negative cross product in plan means that the letters stand on the
    // wrong side. A multi-line text has no such bit of its own, so it is set rather than toggled.
    if ((to.x - from.x) * (up.y - from.y) - (to.y - from.y) * (up.x - from.x) < 0)
        values[CadFeatureValues::TxtGenType] = TextGenerationName(4);
}

// The deviation allowed before the placements from `from` on, so that the result keeps within the
// tolerance after them. With a tolerance of 0.1 and placements that enlarge by 2 and then by 5, it
// is 0.01 at the start and 0.02 after the first. A product of 0 cannot be divided by and leaves
// the tolerance as it is.
double CadEntityDWG::Deviation(size_t from) const {
    double magnification = 1;
    for (size_t at = from; at < m_placements.size(); ++at)
        magnification *= m_placements[at].Magnification();
    return magnification > 0 ? m_tolerance / magnification : m_tolerance;
}

Point3 CadEntityDWG::Placed(const Point3& point) const {
    Point3 placed = point;
    for (const BlockPlacement& placement : m_placements)
        placed = placement.Apply(placed);
    return placed;
}

// Makes the wrapper that suits an entity, attaches it and reads its properties, so the result is
// ready for use. It points into the entity and the drawing and must not outlive them. Kinds
// without a branch get the plain CadEntityDWG, which still supplies the common properties.
std::unique_ptr<CadEntityDWG> CadEntityDWG::Wrap(const Entity& entity, const Drawing& drawing,
                                                 std::vector<BlockPlacement> placements) {
    std::unique_ptr<CadEntityDWG> wrapper = std::visit(
        []<class Kind>(const Kind&) -> std::unique_ptr<CadEntityDWG> {
            if constexpr (std::is_same_v<Kind, Line>)
                return std::make_unique<DWG_Line>();
            else if constexpr (std::is_same_v<Kind, PointEntity>)
                return std::make_unique<DWG_Point>();
            else if constexpr (std::is_same_v<Kind, Circle>)
                return std::make_unique<DWG_Circle>();
            else if constexpr (std::is_same_v<Kind, Arc>)
                return std::make_unique<DWG_Arc>();
            else if constexpr (std::is_same_v<Kind, Ellipse>)
                return std::make_unique<DWG_Ellipse>();
            else if constexpr (std::is_same_v<Kind, Spline>)
                return std::make_unique<DWG_Spline>();
            else if constexpr (std::is_same_v<Kind, Text>)
                return std::make_unique<DWG_Text>();
            else if constexpr (std::is_same_v<Kind, AttributeDefinition>)
                // One outside a block is drawn as the text of its default value.
                return std::make_unique<DWG_Text>(c_attributeDefinition);
            else if constexpr (std::is_same_v<Kind, Shape>)
                return std::make_unique<DWG_Shape>();
            else if constexpr (std::is_same_v<Kind, Trace>)
                return std::make_unique<DWG_Trace>();
            else if constexpr (std::is_same_v<Kind, Solid>)
                return std::make_unique<DWG_Solid>();
            else if constexpr (std::is_same_v<Kind, Face>)
                return std::make_unique<DWG_Face>();
            else if constexpr (std::is_same_v<Kind, Insert>)
                return std::make_unique<DWG_Insert>();
            else if constexpr (std::is_same_v<Kind, Polyline2d>)
                return std::make_unique<DWG_2dPolyline>();
            else if constexpr (std::is_same_v<Kind, Polyline3d>)
                return std::make_unique<DWG_3dPolyline>();
            else if constexpr (std::is_same_v<Kind, LwPolyline>)
                return std::make_unique<DWG_Polyline>();
            else if constexpr (std::is_same_v<Kind, Hatch>)
                return std::make_unique<DWG_Hatch>();
            else if constexpr (std::is_same_v<Kind, Dimension>)
                return std::make_unique<DWG_Dimension>();
            else if constexpr (std::is_same_v<Kind, Leader>)
                return std::make_unique<DWG_Leader>();
            else if constexpr (std::is_same_v<Kind, Ray>)
                return std::make_unique<DWG_Ray>();
            else if constexpr (std::is_same_v<Kind, XLine>)
                return std::make_unique<DWG_XLine>();
            else if constexpr (std::is_same_v<Kind, MText>)
                return std::make_unique<DWG_MText>();
            else if constexpr (std::is_same_v<Kind, MLine>)
                return std::make_unique<DWG_MLine>();
            else if constexpr (std::is_same_v<Kind, RasterImage>)
                return std::make_unique<DWG_RasterImage>();
            else if constexpr (std::is_same_v<Kind, Ole2Frame>)
                return std::make_unique<DWG_Ole2Frame>();
            else if constexpr (std::is_same_v<Kind, Proxy>)
                return std::make_unique<DWG_Proxy>();
            else
                return std::make_unique<CadEntityDWG>();
        },
        entity.data);
    // A MESH has no data type of its own and arrives as an entity of another kind, so only its
    // type name tells it apart.
    if (const auto* other = std::get_if<OtherEntity>(&entity.data); other && other->type == "MESH")
        wrapper = std::make_unique<DWG_Mesh>();
    wrapper->Attach(&entity, &drawing, std::move(placements));
    wrapper->ReadEntity();
    return wrapper;
}

bool CadEntityDWG::GetFirstBlockEntity(std::unique_ptr<CadEntity>& child, const Point3*) {
    // Both counters start over: m_copy is the cell of the array and m_next the item within the
    // cell.
    m_next = m_copy = 0;
    return GetNextBlockEntity(child);
}

// Gives the next entity that a block reference places. Its position is kept in m_copy and m_next
// between calls, so the loops below resume where the last call returned. Anything but a reference
// to a block that the drawing knows has no children.
bool CadEntityDWG::GetNextBlockEntity(std::unique_ptr<CadEntity>& child) {
    const auto* insert = m_entity ? std::get_if<Insert>(&m_entity->data) : nullptr;
    const Block* block = insert && m_source ? m_source->FindBlock(insert->block) : nullptr;
    if (!block)
        return false;
    // A block that the placements already pass through would never end.
    if (m_placements.size() > 64)
        return false;
    // A reference of rows and columns places the block once in each cell of its array, the cells lying apart by the
    // spacing along its own axes, turned with it but not scaled; one of no rows or columns places it once.
    const size_t columns = static_cast<size_t>(std::max(insert->columns, 1)),
                 copies = columns * static_cast<size_t>(std::max(insert->rows, 1));
    const double rotation = insert->rotation * c_radiansPerDegree;
    // The drawing hands out the attributes of a reference of its own after it, where they stand for the first cell.
    // Each further cell carries them too, moved with it, and a reference in a block carries its own in every cell.
    const bool nested = !m_placements.empty();
    // Moving on to the next cell also starts the block from its first item again. With 3 columns
    // and 2 rows, copy 4 is column 1 of row 1, both counted from 0.
    for (; m_copy < copies; ++m_copy, m_next = 0) {
        const double across = static_cast<double>(m_copy % columns) * insert->columnSpacing,
                     up = static_cast<double>(m_copy / columns) * insert->rowSpacing;
        // The offset of the cell is turned with the reference but not scaled by it, so it is added
        // to the position and not to the block's own points.
        const Point3 shift{across * std::cos(rotation) - up * std::sin(rotation),
                           across * std::sin(rotation) + up * std::cos(rotation), 0};
        // The items of a cell are numbered through: first the block's entities, then the
        // attributes of the reference.
        const size_t entities = block->entities.size(),
                     attributes = nested || m_copy > 0 ? insert->attributes.size() : 0;
        while (m_next < entities + attributes) {
            // Advanced before any return, so that the following call does not give the same item
            // again.
            const size_t item = m_next++;
            if (item >= entities) {
                std::vector<BlockPlacement> placements;
                placements.reserve(m_placements.size() + 1);
                // An attribute lies in the same coordinates as the reference itself, not in those
                // of the block, so it gets only the shift to its cell and the outer placements,
                // never the reference's own scale and turn.
                if (m_copy > 0)
                    placements.push_back({.position = shift});
                placements.insert(placements.end(), m_placements.begin(), m_placements.end());
                auto attribute = std::make_unique<DWG_Attrib>();
                attribute->AttachAttribute(&insert->attributes[item - entities], m_entity, m_source,
                                           std::move(placements));
                attribute->SetTolerance(m_tolerance);
                child = std::move(attribute);
                return true;
            }
            const Entity& entity = block->entities[item];
            // A definition is only the pattern for attributes. What is shown are the attributes of
            // the reference, so the definition is passed over.
            if (std::holds_alternative<AttributeDefinition>(entity.data))
                continue;
            const Point3 position{insert->position.x + shift.x, insert->position.y + shift.y, insert->position.z};
            // This reference's placement is the innermost of its block's entities, before those that place it.
            std::vector<BlockPlacement> placements;
            placements.reserve(m_placements.size() + 1);
            // Brings the block's base to the reference's position in this cell, with the
            // reference's scale and turn.
            placements.push_back({block->base, position, insert->scale, rotation});
            placements.insert(placements.end(), m_placements.begin(), m_placements.end());
            auto wrapped = Wrap(entity, *m_source, std::move(placements));
            // Handed down so that nested content is cut as finely as the rest; the child divides
            // it by its own, longer list of placements.
            wrapped->SetTolerance(m_tolerance);
            child = std::move(wrapped);
            return true;
        }
    }
    return false;
}

// Writes an annotation as a multi-line text if it has a box of some height and width or is marked
// as several lines, and as a single line otherwise. A helper of the right class does the writing
// on behalf of this entity.
bool CadEntityDWG::WriteAnnotation(const Geometry& anchor, const CadFeatureValues& values, const Row* row,
                                   std::span<const AttributeField> fields) {
    const bool box = values[CadFeatureValues::TxtBoxHt].ToDouble().value_or(0) > 0 &&
                     values[CadFeatureValues::TxtBoxWd].ToDouble().value_or(0) > 0;
    std::unique_ptr<CadEntityDWG> writer;
    if (box || values.multiLine)
        writer = std::make_unique<DWG_MText>();
    else
        writer = std::make_unique<DWG_Text>();
    // Copies only the CadEntity part, which holds the layer, colour and other properties. The type
    // comes with it and has to be set again afterwards, and the drawing to write to lies outside
    // that part and is bound separately.
    static_cast<CadEntity&>(*writer) = static_cast<const CadEntity&>(*this);
    writer->m_type = box || values.multiLine ? c_mtext : c_text;
    writer->BindToDrawing(m_drawing, m_space);
    writer->m_writeAttributes = m_writeAttributes;
    const bool written = writer->WriteFeature(anchor, values, row, fields);
    // Brought back because callers ask this entity, not the helper, for what was written.
    m_written = writer->m_written;
    return written;
}

// Reading each kind.

namespace {

// Null both for no entity and for one of another kind, so the getters below need a single test.
template <class Kind>
const Kind* DataOf(const Entity* entity) {
    return entity ? std::get_if<Kind>(&entity->data) : nullptr;
}

/// A text of one line: a TEXT, or an ATTDEF, which shows its default value as one.
const TextBase* SingleLineTextOf(const Entity* entity) {
    if (const auto* text = DataOf<Text>(entity))
        return text;
    return DataOf<AttributeDefinition>(entity);
}

/// A point at an entity's place, in its own coordinates when it has them.
bool PointAt(Geometry& target, const Point3& position, const Point3* normal) {
    target = NewShape(GeometryType::Point);
    Point3 point = position;
    if (normal)
        point = ObjectAxes(*normal).ToWorld(position);
    target.AddVertex(ToVertex(point));
    return true;
}

}  // namespace

// The ends of a line are in world coordinates already, so unlike circles and arcs it is not turned
// by its extrusion.
bool DWG_Line::GetLineGeometry(Geometry& target, const Point3*) {
    const auto* line = DataOf<Line>(Attached());
    if (!line)
        return false;
    target = NewShape(GeometryType::Polyline);
    target.BeginPath();
    target.AddVertex(ToVertex(line->start));
    target.AddVertex(ToVertex(line->end));
    Placed(target);
    return true;
}

bool DWG_Point::GetPointGeometry(Geometry& target, const Point3*) {
    const auto* point = DataOf<PointEntity>(Attached());
    return point && PointAt(target, Placed(point->position), nullptr);
}

bool DWG_Circle::GetLineGeometry(Geometry& target, const Point3*) {
    const auto* circle = DataOf<Circle>(Attached());
    // Without a positive radius there is no circle to draw, and the entity gives no geometry.
    if (!circle || circle->radius <= 0)
        return false;
    target = NewShape(GeometryType::Polyline);
    AddArcPath(target, circle->center, circle->radius, 0, 360);
    // The extrusion comes first and the placements second: a placement expects the coordinates of
    // the block, not those of an entity's tilted plane. The deviation is reduced beforehand for
    // the enlargement that follows.
    ToWorld(target, m_extrusion, Deviation());
    Placed(target);
    return true;
}

bool DWG_Arc::GetLineGeometry(Geometry& target, const Point3*) {
    const auto* arc = DataOf<Arc>(Attached());
    if (!arc || arc->radius <= 0)
        return false;
    target = NewShape(GeometryType::Polyline);
    AddArcPath(target, arc->center, arc->radius, arc->startAngle, arc->endAngle);
    ToWorld(target, m_extrusion, Deviation());
    Placed(target);
    return true;
}

bool DWG_Ellipse::GetLineGeometry(Geometry& target, const Point3*) {
    const auto* ellipse = DataOf<Ellipse>(Attached());
    if (!ellipse)
        return false;
    target = NewShape(GeometryType::Polyline);
    target.BeginPath();
    // Centre and major axis are in world coordinates. The extrusion only tells which way the minor
    // axis lies, so there is no ToWorld here, which would turn the ellipse a second time.
    SampleEllipse(ellipse->center, ellipse->majorAxis, ellipse->ratio, ellipse->startParameter, ellipse->endParameter,
                  m_extrusion, Deviation(), target);
    Placed(target);
    return true;
}

bool DWG_Spline::GetLineGeometry(Geometry& target, const Point3*) {
    const auto* spline = DataOf<Spline>(Attached());
    target = NewShape(GeometryType::Polyline);
    target.BeginPath();
    if (!spline || !SampleSpline(*spline, target, Deviation()))
        return false;
    Placed(target);
    return true;
}

bool DWG_Text::GetPointGeometry(Geometry& target, const Point3*) {
    const TextBase* text = SingleLineTextOf(Attached());
    return text && PointAt(target, PlacedTextAnchor(*text), nullptr);
}

bool DWG_Shape::GetPointGeometry(Geometry& target, const Point3*) {
    const auto* shape = DataOf<Shape>(Attached());
    return shape && PointAt(target, Placed(ObjectAxes(m_extrusion).ToWorld(shape->position)), nullptr);
}

bool DWG_Insert::GetPointGeometry(Geometry& target, const Point3*) {
    const auto* insert = DataOf<Insert>(Attached());
    return insert && PointAt(target, Placed(ObjectAxes(m_extrusion).ToWorld(insert->position)), nullptr);
}

// Gives the insertion point of each cell of an array, row by row, in the same order in which
// GetNextBlockEntity goes through them. A reference that stands once gives an empty list, since
// GetPointGeometry answers for it.
std::vector<Geometry> DWG_Insert::GetCellPoints() {
    const auto* insert = DataOf<Insert>(Attached());
    if (!insert || std::max(insert->rows, 1) * std::max(insert->columns, 1) <= 1)
        return {};
    // The cells lie apart by the spacing along the reference's own axes, turned with it, as its block is placed.
    const double rotation = insert->rotation * c_radiansPerDegree;
    std::vector<Geometry> cells;
    for (int row = 0; row < std::max(insert->rows, 1); ++row)
        for (int column = 0; column < std::max(insert->columns, 1); ++column) {
            const double across = column * insert->columnSpacing, up = row * insert->rowSpacing;
            // With a spacing of 10 between columns and 5 between rows and a quarter turn, the cell
            // in column 2 of row 1 lies 20 along and 5 up, which is (-5, 20) from the insertion
            // point.
            const Point3 cell{insert->position.x + across * std::cos(rotation) - up * std::sin(rotation),
                              insert->position.y + across * std::sin(rotation) + up * std::cos(rotation),
                              insert->position.z};
            Geometry point;
            PointAt(point, Placed(ObjectAxes(m_extrusion).ToWorld(cell)), nullptr);
            cells.push_back(std::move(point));
        }
    return cells;
}

// Turns the clip boundary of a reference into a polygon in world coordinates. It answers only for
// a reference that stands in the drawing itself, since enclosing placements are not applied here,
// and for a boundary of at least two corners.
std::optional<Geometry> DWG_Insert::ClipInWorld(const ClipBoundary& clip) const {
    const auto* insert = DataOf<Insert>(Attached());
    if (!insert || !m_placements.empty() || clip.corners.size() < 2)
        return std::nullopt;
    std::vector<Point3> corners = clip.corners;
    // Two corners are the opposite ones of a rectangle; the other two are made up from their
    // coordinates. Done before the transformations, which may turn the rectangle so that its sides
    // no longer run along the axes.
    if (corners.size() == 2)
        corners = {corners[0], {corners[1].x, corners[0].y, 0}, corners[1], {corners[0].x, corners[1].y, 0}};
    const auto apply = [](const std::array<double, 12>& m, const Point3& p) {
        // The twelve numbers are three rows of four, the fourth of each being the shift.
        return Point3{m[0] * p.x + m[1] * p.y + m[2] * p.z + m[3], m[4] * p.x + m[5] * p.y + m[6] * p.z + m[7],
                      m[8] * p.x + m[9] * p.y + m[10] * p.z + m[11]};
    };
    // Into the block's system as the reference stood when it was clipped, then into the world as it stands now.
    const double rotation = insert->rotation * c_radiansPerDegree;
    const Block* block = m_source ? m_source->FindBlock(insert->block) : nullptr;
    const Point3 base = block ? block->base : Point3{};
    std::vector<Point3> placed;
    for (const Point3& corner : corners) {
        const Point3 b = apply(clip.toBlock, apply(clip.fromBoundary, corner));
        // From here on the steps are those of a block placement, except that the height is always
        // that of the reference, so the ring lies flat in its plane.
        const double x = (b.x - base.x) * insert->scale.x, y = (b.y - base.y) * insert->scale.y;
        placed.push_back(
            ObjectAxes(m_extrusion)
                .ToWorld({insert->position.x + x * std::cos(rotation) - y * std::sin(rotation),
                          insert->position.y + x * std::sin(rotation) + y * std::cos(rotation), insert->position.z}));
    }
    Geometry ring = NewShape(GeometryType::Polygon);
    AddCorners(ring, placed);
    return Polygon(ring);
}

bool DWG_MText::GetPointGeometry(Geometry& target, const Point3*) {
    const auto* text = DataOf<MText>(Attached());
    return text && PointAt(target, Placed(text->position), nullptr);
}

bool DWG_Dimension::GetPointGeometry(Geometry& target, const Point3*) {
    const auto* dimension = DataOf<Dimension>(Attached());
    return dimension && PointAt(target, Placed(dimension->textMiddle), nullptr);
}

bool DWG_Dimension::GetAreaGeometry(Geometry&, const Point3*) {
    // What a dimension draws lies in its block, which is not read: it stands as the point of its text alone.
    return false;
}

bool DWG_Proxy::GetPointGeometry(Geometry&, const Point3*) {
    // Only its application can say where a proxy lies.
    return false;
}

namespace {

/// Corners as a ring, in the order in which they are drawn.
/// A face of a surface keeps its corners in their order, which tells which way it faces.
bool CornerRing(Geometry& target, std::array<Point3, 4> corners, bool swapLastTwo, const Point3& normal,
                bool keepOrder = false) {
    // Solids and traces store their corners in a zigzag: (0, 0), (1, 0), (0, 1), (1, 1). Taken in
    // that order the outline would cross itself, and swapping the last two makes it run round the
    // square.
    if (swapLastTwo)
        std::swap(corners[2], corners[3]);
    Geometry ring = NewShape(GeometryType::Polygon);
    AddCorners(ring, corners);
    // Fewer than four vertices in a closed ring means fewer than three distinct corners, which is
    // no face.
    if (ring.VertexCount() < 4)
        return false;
    // The ring has straight sides only, so the deviation is never used and can be 0.
    ToWorld(ring, normal, 0);
    target = keepOrder ? std::move(ring) : Polygon(ring);
    return true;
}

}  // namespace

bool DWG_Trace::GetAreaGeometry(Geometry& target, const Point3*) {
    const auto* trace = DataOf<Trace>(Attached());
    if (!trace || !CornerRing(target, trace->corners, true, m_extrusion))
        return false;
    Placed(target);
    return true;
}

bool DWG_Solid::GetAreaGeometry(Geometry& target, const Point3*) {
    const auto* solid = DataOf<Solid>(Attached());
    if (!solid || !CornerRing(target, solid->corners, true, m_extrusion))
        return false;
    Placed(target);
    return true;
}

namespace {

/// The faces of a MESH: its vertices follow their count (92) as points (10), and its faces their list's size (93) as
/// integers (90), each face its number of corners and then their vertices; none where the groups do not say so.
std::vector<std::vector<Point3>> SubDMeshFaces(std::span<const TaggedValue> groups) {
    std::vector<Point3> vertices;
    std::vector<std::vector<Point3>> faces;
    size_t at = 0;
    while (at < groups.size() && groups[at].code != 92)
        ++at;
    if (at == groups.size())
        return faces;
    // The count itself is not trusted for the length: points are taken for as long as their code
    // goes on, and the face list has to follow right after them.
    for (++at; at < groups.size() && groups[at].code == 10; ++at)
        vertices.push_back(std::get<Point3>(groups[at].value));
    if (at == groups.size() || groups[at].code != 93)
        return faces;
    std::vector<int64_t> list;
    for (++at; at < groups.size() && groups[at].code == 90; ++at)
        list.push_back(std::get<int64_t>(groups[at].value));
    // The list runs on without separators: 4 0 1 2 3 3 0 1 4 is a quadrilateral followed by a
    // triangle. Vertices are numbered from 0.
    for (size_t next = 0; next < list.size();) {
        const auto corners = static_cast<size_t>(std::max<int64_t>(list[next++], 0));
        // A count that reaches past the end of the list means that the rest cannot be divided into
        // faces, so reading stops and the faces found so far are kept.
        if (corners > list.size() - next)
            break;
        std::vector<Point3>& face = faces.emplace_back();
        for (size_t corner = 0; corner < corners; ++corner) {
            const int64_t vertex = list[next++];
            // A corner that names no existing vertex is left out, and a face left with fewer than
            // three corners is removed again below.
            if (vertex >= 0 && static_cast<size_t>(vertex) < vertices.size())
                face.push_back(vertices[static_cast<size_t>(vertex)]);
        }
        if (face.size() < 3)
            faces.pop_back();
    }
    return faces;
}

}  // namespace

bool DWG_Mesh::GetAreaGeometry(Geometry& target, const Point3*) {
    const auto* mesh = DataOf<OtherEntity>(Attached());
    if (!mesh)
        return false;
    target = NewShape(GeometryType::Polygon);
    for (const std::vector<Point3>& face : SubDMeshFaces(mesh->groups)) {
        Geometry ring = NewShape(GeometryType::Polygon);
        // Each face becomes a closed ring and a part of its own, in the order in which the mesh
        // lists its corners.
        AddCorners(ring, face);
        if (ring.VertexCount() >= 4)
            target.AddPath(ring, 0);
    }
    Placed(target);
    return target.PathCount() > 0;
}

bool DWG_Face::GetAreaGeometry(Geometry& target, const Point3*) {
    // The corners are in world coordinates, so the plain normal makes the turn a no-op. They also
    // come in drawing order, with nothing to swap.
    const auto* face = DataOf<Face>(Attached());
    if (!face || !CornerRing(target, face->corners, false, {0, 0, 1}, true))
        return false;
    Placed(target);
    return true;
}

namespace {

/// The corners of each face of a mesh: of a polyface mesh, the vertices that its face records name, from 1 (the
/// sign marks a hidden edge); of a polygon mesh of M by N vertices, the quadrilaterals between its rows and columns,
/// across the seam where it is closed.
std::vector<std::vector<Point3>> MeshFaces(const Polyline& polyline) {
    std::vector<std::vector<Point3>> faces;
    if (polyline.flags & 64) {
        // The vertices are gathered in a first pass, because face records refer to them by number
        // and count only true vertices, not the other records in the list.
        std::vector<Point3> vertices;
        for (const PolylineVertex& vertex : polyline.vertices)
            if (vertex.flags & 64)
                vertices.push_back(vertex.position);
        for (const PolylineVertex& record : polyline.vertices) {
            // A face record has bit 128 set but not bit 64; a vertex of the mesh has 64.
            if ((record.flags & (64 | 128)) != 128)
                continue;
            std::vector<Point3>& face = faces.emplace_back();
            for (const int index : record.face) {
                // A face 1, -2, 3, 0 has the corners 1, 2 and 3: the sign is dropped, and the 0
                // that fills up a triangle is skipped.
                const size_t at = static_cast<size_t>(std::abs(index));
                if (at >= 1 && at <= vertices.size())
                    face.push_back(vertices[at - 1]);
            }
            if (face.size() < 3)
                faces.pop_back();
        }
        return faces;
    }
    const int m = polyline.meshSize[0], n = polyline.meshSize[1];
    // A mesh needs two rows and two columns to have a face, and the list must hold them all, since
    // the positions below are computed and not checked.
    if (m < 2 || n < 2 || polyline.vertices.size() < static_cast<size_t>(m) * static_cast<size_t>(n))
        return faces;
    const auto at = [&](int row, int column) {
        // The vertices are stored row after row. The remainder leads from the last row or column
        // back to the first, which happens only where the mesh is closed.
        return polyline.vertices[static_cast<size_t>((row % m) * n + column % n)].position;
    };
    // An open direction has one gap fewer than it has vertices. A mesh of 4 by 3 has 3 * 2 = 6
    // faces, and 4 * 2 = 8 if it is closed along its rows' direction by bit 1.
    const int rows = (polyline.flags & 1) ? m : m - 1, columns = (polyline.flags & 32) ? n : n - 1;
    for (int row = 0; row < rows; ++row)
        for (int column = 0; column < columns; ++column)
            faces.push_back({at(row, column), at(row, column + 1), at(row + 1, column + 1), at(row + 1, column)});
    return faces;
}

// Builds the path of an old-style polyline. In three dimensions each vertex keeps its own height
// and bulges are ignored; in two the common elevation replaces the heights. Whether it is closed
// is handed back through the last parameter.
Geometry PolylinePath(const Polyline& polyline, bool three, bool& closed) {
    std::vector<Vertex> points;
    std::vector<double> bulges;
    for (const PolylineVertex& vertex : polyline.vertices) {
        points.push_back(
            ToVertex(three ? vertex.position : Point3{vertex.position.x, vertex.position.y, polyline.elevation}));
        bulges.push_back(three ? 0 : vertex.bulge);
    }
    closed = polyline.flags & 1;
    Geometry path = NewShape(GeometryType::Polyline);
    AddBulgePath(path, points, bulges, closed);
    return path;
}

Geometry LwPath(const LwPolyline& polyline) {
    std::vector<Vertex> points;
    std::vector<double> bulges;
    for (const LwVertex& vertex : polyline.vertices) {
        points.push_back({vertex.x, vertex.y, polyline.elevation});
        bulges.push_back(vertex.bulge);
    }
    Geometry path = NewShape(GeometryType::Polyline);
    AddBulgePath(path, points, bulges, polyline.closed);
    return path;
}

}  // namespace

bool DWG_Polyline::GetLineGeometry(Geometry& target, const Point3* origin) {
    const auto* polyline = DataOf<LwPolyline>(Attached());
    if (!polyline)
        return false;
    target = LwPath(*polyline);
    // The origin is added in the polyline's own coordinates, before the extrusion turns them. A
    // plain shift keeps arcs, so none is cut for it.
    if (origin)
        ChangeCoordinates(target, true, 0, [origin](const Point3& point) {
            return Point3{point.x + origin->x, point.y + origin->y, point.z + origin->z};
        });
    ToWorld(target, m_extrusion, Deviation());
    Placed(target);
    // AddBulgePath draws nothing for fewer than two vertices, and that shows here.
    return target.VertexCount() >= 2;
}

bool DWG_Polyline::GetAreaGeometry(Geometry& target, const Point3* origin) {
    const auto* polyline = DataOf<LwPolyline>(Attached());
    // Takes the placed line as the ring of the area. Four vertices are asked for because a closed
    // ring repeats its first, so three corners are the least.
    if (!polyline || !polyline->closed || !GetLineGeometry(target, origin) || target.VertexCount() < 4)
        return false;
    // Polygon sets the direction only after the placements, because a mirrored block would turn a
    // ring the other way round.
    target = Polygon(target);
    return true;
}

bool DWG_2dPolyline::GetLineGeometry(Geometry& target, const Point3*) {
    const auto* polyline = DataOf<Polyline2d>(Attached());
    if (!polyline)
        return false;
    bool closed = false;
    // The false asks for the flat reading, with one elevation for the whole path and arcs from the
    // bulges.
    target = PolylinePath(*polyline, false, closed);
    ToWorld(target, m_extrusion, Deviation());
    Placed(target);
    return target.VertexCount() >= 2;
}

bool DWG_2dPolyline::GetAreaGeometry(Geometry& target, const Point3* origin) {
    const auto* polyline = DataOf<Polyline2d>(Attached());
    if (!polyline || !(polyline->flags & 1) || !GetLineGeometry(target, origin) || target.VertexCount() < 4)
        return false;
    target = Polygon(target);
    return true;
}

// The bits 16 and 64 mark meshes, which share their entity type with 3D polylines. This decides
// which getter answers: meshes give areas and no lines, the others lines and no areas. GetGeometry
// also leaves surfaces unmended because of it.
bool DWG_3dPolyline::IsSurface() const {
    const auto* polyline = DataOf<Polyline3d>(Attached());
    return polyline && (polyline->flags & (16 | 64));
}

bool DWG_3dPolyline::GetAreaGeometry(Geometry& target, const Point3*) {
    const auto* polyline = DataOf<Polyline3d>(Attached());
    if (!polyline || !IsSurface())
        return false;
    target = NewShape(GeometryType::Polygon);
    for (const std::vector<Point3>& face : MeshFaces(*polyline)) {
        Geometry ring = NewShape(GeometryType::Polygon);
        AddCorners(ring, face);
        // A face seen edge on from above has no area, but is still a face.
        if (ring.VertexCount() >= 4)
            target.AddPath(ring, 0);
    }
    Placed(target);
    // Each face is a part of its own, none a hole in another: clockwise, as an outer ring runs.
    for (size_t path = 0; path < target.PathCount(); ++path)
        if (target.RingArea(path) < 0)
            target.ReversePath(path);
    return target.PathCount() > 0;
}

bool DWG_3dPolyline::GetLineGeometry(Geometry& target, const Point3*) {
    const auto* polyline = DataOf<Polyline3d>(Attached());
    if (!polyline || IsSurface())
        return false;
    bool closed = false;
    target = PolylinePath(*polyline, true, closed);
    Placed(target);
    return target.VertexCount() >= 2;
}

bool DWG_Hatch::GetAreaGeometry(Geometry& target, const Point3* origin) {
    const auto* hatch = DataOf<Hatch>(Attached());
    if (!hatch)
        return false;
    // The style is applied before the rings become a polygon, as it goes by how they are nested,
    // and that is counted on all of them.
    Geometry rings = WithinStyle(HatchRings(*hatch, m_extrusion, Deviation()), hatch->style);
    // Unlike in a lightweight polyline, the origin is added here after the extrusion, in world
    // coordinates.
    if (origin)
        ChangeCoordinates(rings, true, 0, [origin](const Point3& point) {
            return Point3{point.x + origin->x, point.y + origin->y, point.z + origin->z};
        });
    Placed(rings);
    // Loops that enclosed nothing were dropped on the way, so a hatch can end up with no ring at
    // all.
    if (rings.PathCount() == 0)
        return false;
    target = Polygon(rings);
    return true;
}

// A ray has no end, so it is shown as a segment from its base to the tip of its direction vector.
bool DWG_Ray::GetLineGeometry(Geometry& target, const Point3*) {
    const auto* ray = DataOf<Ray>(Attached());
    if (!ray)
        return false;
    target = NewShape(GeometryType::Polyline);
    target.BeginPath();
    target.AddVertex(ToVertex(ray->base));
    target.AddVertex(
        ToVertex({ray->base.x + ray->direction.x, ray->base.y + ray->direction.y, ray->base.z + ray->direction.z}));
    Placed(target);
    return true;
}

bool DWG_XLine::GetLineGeometry(Geometry& target, const Point3*) {
    const auto* line = DataOf<XLine>(Attached());
    if (!line)
        return false;
    // As a ray: one unit from its base point along its direction.
    target = NewShape(GeometryType::Polyline);
    target.BeginPath();
    target.AddVertex(ToVertex(line->base));
    target.AddVertex(ToVertex(
        {line->base.x + line->direction.x, line->base.y + line->direction.y, line->base.z + line->direction.z}));
    Placed(target);
    return true;
}

bool DWG_Leader::GetLineGeometry(Geometry& target, const Point3*) {
    const auto* leader = DataOf<Leader>(Attached());
    if (!leader || leader->vertices.size() < 2)
        return false;
    target = NewShape(GeometryType::Polyline);
    target.BeginPath();
    for (const Point3& vertex : leader->vertices)
        target.AddVertex(ToVertex(vertex));
    Placed(target);
    return true;
}

// Follows the vertices of the multiline itself; its parallel lines are not drawn one by one. Bit 2
// of the flags closes it.
bool DWG_MLine::GetLineGeometry(Geometry& target, const Point3*) {
    const auto* mline = DataOf<MLine>(Attached());
    if (!mline || mline->vertices.size() < 2)
        return false;
    target = NewShape(GeometryType::Polyline);
    target.BeginPath();
    for (const MLineVertex& vertex : mline->vertices)
        target.AddVertex(ToVertex(vertex.position));
    if (mline->flags & 2)
        target.CloseRing();
    Placed(target);
    return true;
}

bool DWG_RasterImage::GetAreaGeometry(Geometry& target, const Point3*) {
    const auto* image = DataOf<RasterImage>(Attached());
    if (!image)
        return false;
    // The vectors u and v each span one pixel, so pixel counts multiplied by them reach across the
    // image, starting from its lower left corner.
    const auto at = [&](double u, double v) {
        return Point3{image->position.x + image->u.x * u + image->v.x * v,
                      image->position.y + image->u.y * u + image->v.y * v,
                      image->position.z + image->u.z * u + image->v.z * v};
    };
    std::vector<Point3> corners = {at(0, 0), at(0, image->pixelsV), at(image->pixelsU, image->pixelsV),
                                   at(image->pixelsU, 0)};
    // Clipped, it shows what its boundary holds: a rectangle of two corners or a polygon, in pixels from the middle
    // of the top left one, y down. One that keeps what lies outside its boundary shows the whole frame.
    if (image->clipping && !image->clipInverted && image->clip.size() >= 2) {
        // Shifts by half a pixel from middles to edges and turns y upwards. For an image of 100 by
        // 50 the corner (-0.5, -0.5) becomes (0, 50), the top left, and (99.5, 49.5) becomes (100,
        // 0), the bottom right.
        const auto pixel = [&](const std::array<double, 2>& p) { return at(p[0] + 0.5, image->pixelsV - p[1] - 0.5); };
        corners.clear();
        if (image->clip.size() == 2) {
            const auto& [a, b] = std::pair(image->clip[0], image->clip[1]);
            // The two given corners are opposite ones. The other two are set between them, so that
            // the outline goes round and does not cross itself.
            for (const std::array<double, 2>& corner :
                 {a, std::array<double, 2>{a[0], b[1]}, b, std::array<double, 2>{b[0], a[1]}})
                corners.push_back(pixel(corner));
        } else {
            for (const std::array<double, 2>& corner : image->clip)
                corners.push_back(pixel(corner));
        }
    }
    Geometry ring = NewShape(GeometryType::Polygon);
    AddCorners(ring, corners);
    target = Polygon(ring);
    Placed(target);
    return true;
}

bool DWG_Ole2Frame::GetAreaGeometry(Geometry& target, const Point3*) {
    const auto* frame = DataOf<Ole2Frame>(Attached());
    if (!frame)
        return false;
    const Point3 &a = frame->upperLeft, &b = frame->lowerRight;
    // The frame is stored by two opposite corners. Each of the other two takes its height from the
    // given corner on the same horizontal side.
    const Point3 corners[] = {a, {b.x, a.y, a.z}, b, {a.x, b.y, b.z}};
    Geometry ring = NewShape(GeometryType::Polygon);
    AddCorners(ring, corners);
    target = Polygon(ring);
    Placed(target);
    return true;
}

// Attributes.

void DWG_Attrib::AttachAttribute(const InsertAttribute* attribute, const Entity* insert, const Drawing* drawing,
                                 std::vector<BlockPlacement> placements) {
    // Must be set before ReadEntity, which reads from it. The entity attached is the block
    // reference, not the attribute, because GetAttributeTag takes the name of the block from
    // there.
    m_attribute = attribute;
    Attach(insert, drawing, std::move(placements));
    ReadEntity();
}

// Replaces the reading of the attached entity: colour, layer, handle and the rest come from the
// attribute's own data, as it may differ from its reference in all of them.
bool DWG_Attrib::ReadEntity() {
    if (!m_attribute)
        return false;
    const EntityCommon& common = m_attribute->common;
    m_color = common.color;
    m_linetypeScale = common.linetypeScale;
    m_handle = HandleText(common.handle);
    if (m_source && m_source->lowerCaseHandles)
        m_handle = ToLower(m_handle);
    m_layerName = common.layer;
    m_linetype = common.linetype;
    m_lineWeight = common.lineWeight;
    m_thickness = common.thickness;
    m_extrusion = common.extrusion;
    m_angle = m_attribute->attribute.rotation * c_radiansPerDegree;
    m_xdataList = XDataListText(common.xdata);
    return true;
}

bool DWG_Attrib::GetPointGeometry(Geometry& target, const Point3*) {
    return m_attribute && PointAt(target, PlacedTextAnchor(m_attribute->attribute), nullptr);
}

bool DWG_Attrib::GetAttributeTag(AttributeRecord& record) const {
    if (!m_attribute)
        return false;
    const auto* insert = DataOf<Insert>(Attached());
    // The set is named after the block, so that the attributes of references to one block belong
    // together. Only the lowest four bits of the flags are passed on.
    record = {.setName = insert ? insert->block : String(),
              .tag = m_attribute->attribute.tag,
              .handle = m_handle,
              .flags = m_attribute->attribute.flags & 15,
              .value = m_attribute->attribute.value};
    return true;
}

// Text values.

namespace {

/// The values of a single-line text or attribute; its font is that of its style in `drawing`.
void TextValues(const TextBase& text, double angleRadians, const Drawing* drawing, CadFeatureValues& values) {
    // This slot takes the first 254 characters at most, while the memo below holds the text in
    // full.
    values[CadFeatureValues::TxtValue] = String(Left(text.value, 254));
    values[CadFeatureValues::TxtMemo] = text.value;
    values[CadFeatureValues::TxtHt] = text.height;
    values[CadFeatureValues::TxtRotate] = angleRadians / c_radiansPerDegree;
    values[CadFeatureValues::TxtWidth] = text.widthFactor;
    values[CadFeatureValues::TxtOblique] = text.oblique;
    values[CadFeatureValues::TxtGenType] = TextGenerationName(text.generation);
    values[CadFeatureValues::Mirrored] = (text.generation & 2) != 0;
    // The codes of symbols: top, middle, baseline, bottom; left, centre, right, full.
    static constexpr int c_vertical[] = {2, 3, 1, 0};
    // Runs parallel to the names of horizontal alignments: Aligned and Fit both give 3, full, and
    // Middle gives 1, as Center does.
    static constexpr int c_horizontal[] = {0, 1, 2, 3, 1, 3};
    // The name doubles as a check of the code: only one with a name may index the table.
    if (const StringView name = TextHorizontalName(text.horizontal); !name.empty()) {
        values[CadFeatureValues::TxtJust] = String(name);
        values[CadFeatureValues::HorizontalCode] = c_horizontal[text.horizontal];
    }
    if (const StringView name = TextVerticalName(text.vertical); !name.empty()) {
        values[CadFeatureValues::VertAlign] = String(name);
        values[CadFeatureValues::VerticalCode] = c_vertical[text.vertical];
    }
    values[CadFeatureValues::TxtStyle] = text.style;
    // The look-up needs a drawing that is not const, so the const is cast away. Without a drawing
    // or a style of that name the font slot is left alone.
    if (const TextStyle* style = drawing ? const_cast<Drawing*>(drawing)->FindTextStyle(text.style) : nullptr)
        values[CadFeatureValues::TxtFont] = style->font;
    // Slots that belong to multi-line texts are emptied, so that nothing stays from a text read
    // into the same values before. This has to precede PlaceSingleLine, which fills the box width
    // of a text stretched between two points.
    for (const auto slot : {CadFeatureValues::TxtBoxHt, CadFeatureValues::TxtBoxWd, CadFeatureValues::TxtRefWd,
                            CadFeatureValues::TxtAttach, CadFeatureValues::TxtDir, CadFeatureValues::LnSpace,
                            CadFeatureValues::SpaceFact})
        values[slot] = Variant();
}

}  // namespace

bool DWG_Text::GetTextValues(CadFeatureValues& values) const {
    const TextBase* text = SingleLineTextOf(Attached());
    if (!text)
        return false;
    // The order matters: the text's own values come first, then PlacedText scales and turns them,
    // and PlaceSingleLine corrects the angle, using the one it finds as its guide.
    TextValues(*text, m_angle, m_source, values);
    PlacedText(values);
    PlaceSingleLine(*text, values);
    return true;
}

bool DWG_Attrib::GetTextValues(CadFeatureValues& values) const {
    if (!m_attribute)
        return false;
    TextValues(m_attribute->attribute, m_angle, m_source, values);
    PlacedText(values);
    PlaceSingleLine(m_attribute->attribute, values);
    return true;
}

bool DWG_MText::GetTextValues(CadFeatureValues& values) const {
    const auto* text = DataOf<MText>(Attached());
    if (!text)
        return false;
    // Its codes stand as they are in the text; its place in the box is its attachment.
    values[CadFeatureValues::TxtValue] = String(Left(text->value, 254));
    values[CadFeatureValues::TxtMemo] = text->value;
    // These slots belong to single-line texts and are emptied. PlaceMText may set the first again,
    // for a text that reads upside down.
    for (const auto slot :
         {CadFeatureValues::TxtGenType, CadFeatureValues::TxtJust, CadFeatureValues::VertAlign,
          CadFeatureValues::Mirrored, CadFeatureValues::VerticalCode, CadFeatureValues::HorizontalCode})
        values[slot] = Variant();
    values[CadFeatureValues::TxtHt] = text->height;
    values[CadFeatureValues::TxtRotate] = m_angle / c_radiansPerDegree;
    values[CadFeatureValues::TxtBoxHt] = text->boxHeight;
    // For a multi-line text this slot holds the width of the box and not a factor, which is why
    // PlacedText scales it differently for this type.
    values[CadFeatureValues::TxtWidth] = text->referenceWidth;
    values[CadFeatureValues::TxtBoxWd] = text->referenceWidth;
    values[CadFeatureValues::TxtRefWd] = text->referenceWidth;
    values[CadFeatureValues::TxtStyle] = text->style;
    // The slant of a multi-line text comes from its style, as the text has none of its own here;
    // without a style both slots are left alone.
    if (const TextStyle* style = m_source ? const_cast<Drawing*>(m_source)->FindTextStyle(text->style) : nullptr) {
        values[CadFeatureValues::TxtFont] = style->font;
        values[CadFeatureValues::TxtOblique] = style->oblique;
    }
    values[CadFeatureValues::TxtAttach] = text->attachment;
    values[CadFeatureValues::TxtDir] = text->drawingDirection;
    values[CadFeatureValues::LnSpace] = text->lineSpacingStyle;
    values[CadFeatureValues::SpaceFact] = text->lineSpacing;
    // As for single lines, the scaling comes before the angle is worked out from placed points.
    PlacedText(values);
    PlaceMText(*text, values);
    return true;
}

}  // namespace kessaline::cad
