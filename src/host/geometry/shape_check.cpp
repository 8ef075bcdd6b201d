#include "host/geometry/shape_check.h"

#include <atomic>
#include <numeric>

#include "host/geometry/densify.h"
#include "host/geometry/geos/bridge.h"
#include "host/geometry/predicates.h"
#include "host/geometry/restore.h"
#include "host/geometry/rings.h"
#include "host/geometry/segment.h"
#include "host/geometry/spatial_index.h"
#include "platform/call_poll.h"
#include "platform/error.h"

namespace kessaline {
namespace {

/// Mending crossings can make segments that are too short, and removing those can make new crossings.
constexpr int c_maxRepairRounds = 5;

/// The reading of crossing rings that a layer above has given, if any.
std::atomic<RingParity> s_parity = nullptr;

/// Decides what is too small to be stored.
class Resolution {
public:
    explicit Resolution(const SpatialReference& reference) {
        // Neighbours on the resolution's own grid are apart, even if rounding makes their distance a little less.
        if (!reference.IsUnknown()) {
            m_xy = reference.XYResolution() * 0.99;
            m_z = reference.Z().resolution * 0.99;
        }
    }

    bool IsShort(const Segment& segment, GeometryType type) const {
        return segment.Length() <= m_xy &&
               (type == GeometryType::Polygon || !(std::abs(segment.to.z - segment.from.z) > m_z));
    }

    /// For each point, whether it repeats an earlier one that is not itself a repeat.
    std::vector<bool> FindRepeats(const Geometry& points) const {
        std::vector<WKSEnvelope> envelopes;
        for (WKSPoint point : points.XY())
            envelopes.push_back(EnvelopeOf(point));
        const SpatialIndex index(envelopes);
        std::vector<bool> repeats(envelopes.size());
        for (size_t i = 0; i < envelopes.size(); ++i) {
            if (repeats[i])
                continue;
            index.Search(envelopes[i].Expanded(m_xy), [&](size_t other) {
                if (other > i && IsShort({points.VertexAt(i), points.VertexAt(other)}, points.Type()))
                    repeats[other] = true;
            });
        }
        return repeats;
    }

private:
    double m_xy = 0, m_z = 0;
};

bool HasDirection(const Geometry& shape, const Curve& curve) {
    const WKSPoint from = shape.XY()[curve.start], to = shape.XY()[curve.start + 1];
    return CircularArc::Through(from, curve.through, to) || Dot(from - curve.through, to - curve.through) <= 0;
}

std::optional<GeometryProblem> CheckPath(const Geometry& shape, size_t path, const Resolution& resolution) {
    const PathRange range = shape.Path(path);
    if (range.Size() < 2)
        return GeometryProblem::EmptyParts;
    if (!std::ranges::all_of(shape.XY().subspan(range.begin, range.Size()), geos::IsComputable))
        return GeometryProblem::DiscontinuousParts;
    if (shape.Type() == GeometryType::Polygon) {
        if (shape.XY()[range.begin] != shape.XY()[range.end - 1])
            return GeometryProblem::UnclosedRings;
        if (shape.HasZ() && shape.Z()[range.begin] != shape.Z()[range.end - 1])
            return GeometryProblem::MismatchedAttributes;
        // A ring of one point has no segment, as a path of one vertex has none; a circle drawn by one arc from a
        // point back to it does.
        const auto points = shape.PathXY(path);
        const auto isArcOfPath = [&](const Curve& curve) {
            return curve.start >= range.begin && curve.start < range.end;
        };
        if (std::ranges::all_of(points, [&](WKSPoint point) { return point == points.front(); }) &&
            std::ranges::none_of(shape.Curves(), isArcOfPath))
            return GeometryProblem::EmptyParts;
        // Before its segments: a ring that encloses nothing is so whatever their lengths.
        if (shape.RingArea(path) == 0)
            return GeometryProblem::SelfIntersections;
    }
    for (size_t i = range.begin; i + 1 < range.end; ++i) {
        if (resolution.IsShort(Segment::Of(shape, i), shape.Type()))
            return GeometryProblem::ShortSegments;
    }
    return std::nullopt;
}

std::optional<GeometryProblem> CheckPoints(const Geometry& points, const Resolution& resolution) {
    if (!std::ranges::all_of(points.XY(), geos::IsComputable))
        return GeometryProblem::EmptyParts;
    if (points.VertexCount() > 1 && std::ranges::count(resolution.FindRepeats(points), true) > 0)
        return GeometryProblem::DuplicateVertex;
    return std::nullopt;
}

std::optional<GeometryProblem> CheckRings(Geometry polygon) {
    const bool reordered = OrganizeRings(polygon);
    if (!RingsAreSimple(polygon))
        return GeometryProblem::SelfIntersections;
    return reordered ? std::optional(GeometryProblem::IncorrectRingOrdering) : std::nullopt;
}

/// Interpolates unknown heights by distance, and carries the outermost known ones on to the ends.
void FillHeights(Geometry& shape, PathRange range) {
    const std::span<double> z = shape.Z().subspan(range.begin, range.Size());
    std::vector<double> along(z.size());
    for (size_t i = 1; i < z.size(); ++i) {
        const double length = Segment::Of(shape, range.begin + i - 1).Length();
        along[i] = along[i - 1] + (std::isfinite(length) ? length : 0);
    }
    std::optional<size_t> known;
    for (size_t i = 0; i < z.size(); ++i) {
        if (std::isnan(z[i]))
            continue;
        for (size_t gap = known ? *known + 1 : 0; gap < i; ++gap) {
            const bool between = known && along[i] > along[*known];
            z[gap] =
                between ? std::lerp(z[*known], z[i], (along[gap] - along[*known]) / (along[i] - along[*known])) : z[i];
        }
        known = i;
    }
    std::ranges::fill(z.subspan(known ? *known + 1 : 0), known ? z[*known] : 0);
}

void FillHeights(Geometry& shape) {
    for (size_t path = 0; path < shape.PathCount(); ++path) {
        const PathRange range = shape.Path(path);
        const auto points = shape.PathXY(path);
        if (points.size() > 1 && points.front() == points.back() && std::isnan(shape.Z()[range.begin]))
            shape.Z()[range.begin] = shape.Z()[range.end - 1];
        FillHeights(shape, range);
    }
    std::ranges::replace_if(
        shape.Z(), [](double z) { return std::isnan(z); }, 0);
}

Geometry WithoutRepeats(const Geometry& points, const Resolution& resolution) {
    Geometry result = points.EmptyLike(points.Type());
    const std::vector<bool> repeats = resolution.FindRepeats(points);
    for (size_t i = 0; i < points.VertexCount(); ++i) {
        if (!repeats[i] && geos::IsComputable(points.XY()[i]))
            result.AddVertex(points.VertexAt(i));
    }
    return result;
}

/// Copies paths without their short segments, gaps and directionless curves, and closes rings.
class PathCleaner {
public:
    PathCleaner(const Geometry& shape, const Resolution& resolution)
        : m_shape(shape), m_resolution(resolution), m_result(shape.EmptyLike(shape.Type())) {}

    Geometry Clean() && {
        for (size_t path = 0; path < m_shape.PathCount(); ++path) {
            m_path = path;
            const PathRange range = m_shape.Path(path);
            for (size_t i = range.begin; i < range.end; ++i) {
                if (geos::IsComputable(m_shape.XY()[i]))
                    AddStep(StepTo(i, range), i + 1 == range.end && !IsRing());
                else if (!IsRing())
                    FinishPath();
            }
            FinishPath();
        }
        return std::move(m_result);
    }

    /// For each path of the clean shape, the path of the given one that it comes from.
    const std::vector<size_t>& Origins() const { return m_origins; }

private:
    struct Step {
        Vertex end;
        std::optional<WKSPoint> through;
    };

    bool IsRing() const { return m_shape.Type() == GeometryType::Polygon; }

    Step StepTo(size_t vertex, PathRange range) const {
        const Curve* curve = vertex > range.begin ? m_shape.CurveAt(vertex - 1) : nullptr;
        return {m_shape.VertexAt(vertex),
                curve && HasDirection(m_shape, *curve) ? std::optional(curve->through) : std::nullopt};
    }

    bool IsShort(const Step& step) const {
        const Vertex& from = m_steps.back().end;
        const auto arc = step.through ? CircularArc::Through(from.XY(), *step.through, step.end.XY()) : std::nullopt;
        return m_resolution.IsShort({from, step.end, arc}, m_shape.Type());
    }

    /// The end of a path stays where it is, so there the vertices before it give way.
    void AddStep(Step step, bool isEnd) {
        while (isEnd && m_steps.size() > 1 && IsShort(step)) {
            step.through = m_steps.back().through;
            m_steps.pop_back();
        }
        if (m_steps.empty() || !IsShort(step))
            m_steps.push_back(step);
    }

    void FinishPath() {
        if (IsRing() && !m_steps.empty()) {
            Vertex end = m_steps.front().end;
            if (m_steps.back().end.XY() == end.XY())
                end.m = m_steps.back().end.m;
            AddStep({end}, true);
        }
        if (m_steps.size() > 1) {
            m_origins.push_back(m_path);
            m_result.BeginPath();
            m_result.AddVertex(m_steps.front().end);
            for (const Step& step : std::span(m_steps).subspan(1))
                step.through ? m_result.AddArc(*step.through, step.end) : m_result.AddVertex(step.end);
        }
        m_steps.clear();
    }

    const Geometry& m_shape;
    const Resolution& m_resolution;
    std::vector<Step> m_steps;
    Geometry m_result;
    size_t m_path = 0;
    std::vector<size_t> m_origins;
};

/// Whether the rings that cleaning kept of a polygon whose rings are in order need no ordering: each turns as it did
/// and each hole still follows the exterior ring of its part, or one of them encloses nothing now, so that the rings
/// are read again in whatever order they come.
bool KeepsRingOrder(const Geometry& given, const Geometry& cleaned, std::span<const size_t> origins) {
    std::vector<size_t> exteriorOf(given.PathCount());
    for (size_t path = 0; path < given.PathCount(); ++path)
        exteriorOf[path] = given.IsExteriorRing(path) ? path : exteriorOf[path - 1];
    std::vector<bool> kept(given.PathCount());
    for (const size_t origin : origins)
        kept[origin] = true;
    bool inOrder = true;
    for (size_t path = 0; path < cleaned.PathCount(); ++path) {
        const size_t origin = origins[path];
        const double area = cleaned.RingArea(path), before = given.RingArea(origin);
        if (area == 0)
            return true;
        inOrder = inOrder && area * before > 0 && (path > 0 || area > 0) && (area > 0 || kept[exteriorOf[origin]]);
    }
    return inOrder;
}

/// A ring as the shape library is handed it: closed, with no point that repeats the one before.
struct HandedRing {
    std::span<const WKSPoint> Points() const { return cleaned.empty() ? given : cleaned; }

    /// The shape's own points, used as they are where nothing needs cleaning, as is mostly so.
    std::span<const WKSPoint> given;
    std::vector<WKSPoint> cleaned;
    WKSEnvelope envelope;
    /// Counted from 0 in the order of the exterior rings; a hole is of the part whose exterior ring it follows.
    size_t part = 0;
    bool isHole = false;
};

/// None where a ring would be left out or a point could not be computed with, which the library must judge.
std::optional<std::vector<HandedRing>> RingsAsHanded(const Geometry& polygon) {
    std::vector<HandedRing> rings(polygon.PathCount());
    for (size_t path = 0; path < polygon.PathCount(); ++path) {
        HandedRing& ring = rings[path];
        const std::span<const WKSPoint> given = ring.given = polygon.PathXY(path);
        bool isClean = given.size() >= 2 && given.front() == given.back();
        for (size_t i = 0; i < given.size(); ++i) {
            if (!geos::IsComputable(given[i]))
                return std::nullopt;
            ring.envelope.Include(given[i]);
            isClean = isClean && (i == 0 || given[i] != given[i - 1]);
        }
        if (!isClean) {
            for (const WKSPoint point : given) {
                if (ring.cleaned.empty() || point != ring.cleaned.back())
                    ring.cleaned.push_back(point);
            }
            if (!ring.cleaned.empty() && ring.cleaned.front() != ring.cleaned.back())
                ring.cleaned.push_back(ring.cleaned.front());
        }
        if (ring.Points().size() < 4)
            return std::nullopt;
        ring.isHole = !polygon.IsExteriorRing(path);
        ring.part = path == 0 ? 0 : rings[path - 1].part + (ring.isHole ? 0 : 1);
    }
    return rings;
}

/// Whether the segments ab and bc have no point but b in common.
bool MeetOnlyAtCorner(WKSPoint a, WKSPoint b, WKSPoint c) {
    // Where the path plainly goes on ahead, as it mostly does, or turns aside, they are apart.
    const double along = (b.x - a.x) * (c.x - b.x), across = (b.y - a.y) * (c.y - b.y);
    if (along + across > 2 * std::numeric_limits<double>::epsilon() * (std::abs(along) + std::abs(across)) ||
        Orientation(a, b, c) != 0)
        return true;
    // In line, they are apart only where the path goes on beyond b.
    const auto between = [](double from, double at, double to) {
        return (from < at && at < to) || (from > at && at > to);
    };
    return a.x != b.x ? between(a.x, b.x, c.x) : between(a.y, b.y, c.y);
}

/// Whether the segments p0p1 and q0q1, whose spans across x meet, have no point in common; but where they are the
/// segments `a` and `b` of `ring` (closed, and empty for segments of two rings) that follow each other, whether they
/// have only their corner in common.
bool PairApart(std::span<const WKSPoint> ring, size_t a, size_t b, WKSPoint p0, WKSPoint p1, WKSPoint q0, WKSPoint q1) {
    if (std::max(p0.y, p1.y) < std::min(q0.y, q1.y) || std::max(q0.y, q1.y) < std::min(p0.y, p1.y))
        return true;
    if (!ring.empty()) {
        const auto [before, after] = std::minmax(a, b);
        const size_t last = ring.size() - 2;
        if (after == before + 1)
            return MeetOnlyAtCorner(ring[before], ring[after], ring[after + 1]);
        if (before == 0 && after == last)
            return MeetOnlyAtCorner(ring[last], ring[0], ring[1]);
    }
    return !SegmentsIntersect(p0, p1, q0, q1);
}

/// A sweep costs this many tests for each segment at most, and at least so many in all, before the library is asked.
constexpr size_t c_sweepTestsPerPoint = 32, c_sweepTestsAtLeast = 4096;

/// Whether no two segments of the rings have a point in common, but for neighbours along a ring, which share their
/// corner alone. False also where more segments overlap one another across x than a sweep finds cheaply.
bool SegmentsApart(const std::vector<HandedRing>& rings) {
    struct Edge {
        double xMin, xMax;
        uint32_t ring, index;
    };
    std::vector<Edge> edges;
    for (size_t ring = 0; ring < rings.size(); ++ring) {
        const std::span<const WKSPoint> points = rings[ring].Points();
        for (size_t i = 0; i + 1 < points.size(); ++i)
            edges.push_back({std::min(points[i].x, points[i + 1].x), std::max(points[i].x, points[i + 1].x),
                             static_cast<uint32_t>(ring), static_cast<uint32_t>(i)});
    }
    std::ranges::sort(edges, {}, &Edge::xMin);
    size_t tests = c_sweepTestsPerPoint * edges.size() + c_sweepTestsAtLeast;
    for (size_t first = 0; first < edges.size(); ++first) {
        const Edge& e = edges[first];
        const std::span<const WKSPoint> p = rings[e.ring].Points();
        const WKSPoint p0 = p[e.index], p1 = p[e.index + 1];
        for (size_t second = first + 1; second < edges.size() && edges[second].xMin <= e.xMax; ++second) {
            if (tests-- == 0)
                return false;
            const Edge& f = edges[second];
            const WKSPoint q0 = rings[f.ring].Points()[f.index], q1 = rings[f.ring].Points()[f.index + 1];
            if (!PairApart(e.ring == f.ring ? p : std::span<const WKSPoint>(), e.index, f.index, p0, p1, q0, q1))
                return false;
        }
    }
    return true;
}

/// Whether rings that are apart nest as the library demands: each hole within the exterior ring of its part and in no
/// other hole of that part, and the exterior ring of each part outside every other part or within one of its holes.
/// False also where telling what surrounds what would cost more than a sweep.
bool NestedAsParts(const std::vector<HandedRing>& rings) {
    if (rings.size() == 1)
        return true;
    std::vector<uint32_t> order(rings.size()), shellOf;
    std::iota(order.begin(), order.end(), 0);
    std::ranges::sort(order, {}, [&](uint32_t ring) { return rings[ring].envelope.xMin; });
    size_t points = 0;
    for (size_t ring = 0; ring < rings.size(); ++ring) {
        points += rings[ring].Points().size();
        if (!rings[ring].isHole)
            shellOf.push_back(static_cast<uint32_t>(ring));
    }
    // Rings that are apart are within another only if a point of theirs is.
    std::vector<std::vector<uint32_t>> around(rings.size());
    size_t visits = c_sweepTestsPerPoint * points + c_sweepTestsAtLeast;
    for (size_t first = 0; first < order.size(); ++first) {
        for (size_t second = first + 1;
             second < order.size() && rings[order[second]].envelope.xMin <= rings[order[first]].envelope.xMax;
             ++second) {
            for (const auto& [inner, outer] :
                 {std::pair(order[first], order[second]), std::pair(order[second], order[first])}) {
                if (!rings[outer].envelope.Contains(rings[inner].envelope))
                    continue;
                if (visits < rings[outer].Points().size())
                    return false;
                visits -= rings[outer].Points().size();
                const Location location = LocateInRing(rings[outer].Points(), rings[inner].Points().front());
                if (location == Location::Boundary)
                    return false;
                if (location == Location::Inside)
                    around[inner].push_back(outer);
            }
        }
    }
    for (size_t ring = 0; ring < rings.size(); ++ring) {
        const auto inHoleOf = [&](size_t part) {
            return std::ranges::any_of(
                around[ring], [&](uint32_t other) { return rings[other].isHole && rings[other].part == part; });
        };
        if (rings[ring].isHole) {
            if (std::ranges::find(around[ring], shellOf[rings[ring].part]) == around[ring].end() ||
                inHoleOf(rings[ring].part))
                return false;
            continue;
        }
        for (const uint32_t other : around[ring]) {
            if (!rings[other].isHole && !inHoleOf(rings[other].part))
                return false;
        }
    }
    return true;
}

/// A ring of up to this many segments, as most parcels and buildings are, has each pair of them tested in place.
constexpr size_t c_mostSegmentsTestedInPlace = 32;
// The sweep would test all of their pairs too, within its budget.
static_assert(c_mostSegmentsTestedInPlace * c_mostSegmentsTestedInPlace / 2 < c_sweepTestsAtLeast);

/// `PlainlySimple` of a polygon of one small ring, with the same tests as the sweep, of the same pairs of segments,
/// but without its lists: a pair whose spans across x meet. None where the ring needs cleaning first, or is larger.
std::optional<bool> SmallRingPlainlySimple(const Geometry& polygon) {
    if (polygon.PathCount() != 1)
        return std::nullopt;
    const std::span<const WKSPoint> p = polygon.PathXY(0);
    if (p.size() < 2 || p.size() > c_mostSegmentsTestedInPlace + 1 || p.front() != p.back())
        return std::nullopt;
    for (size_t i = 0; i < p.size(); ++i) {
        if (!geos::IsComputable(p[i]))
            return false;
        if (i > 0 && p[i] == p[i - 1])
            return std::nullopt;
    }
    if (p.size() < 4)
        return false;
    const size_t segments = p.size() - 1;
    for (size_t before = 0; before < segments; ++before) {
        const WKSPoint p0 = p[before], p1 = p[before + 1];
        const auto [xMin, xMax] = std::minmax(p0.x, p1.x);
        for (size_t after = before + 1; after < segments; ++after) {
            const WKSPoint q0 = p[after], q1 = p[after + 1];
            if (std::max(q0.x, q1.x) >= xMin && std::min(q0.x, q1.x) <= xMax &&
                !PairApart(p, before, after, p0, p1, q0, q1))
                return false;
        }
    }
    return true;
}

/// Whether the rings are simple by a sweep that costs little beside the library's full check: true only where they
/// are apart and nest as they should, false where the library must decide.
bool PlainlySimple(const Geometry& polygon) {
    if (polygon.HasCurves())
        return false;
    if (const std::optional<bool> small = SmallRingPlainlySimple(polygon))
        return *small;
    const auto rings = RingsAsHanded(polygon);
    return rings && !rings->empty() && SegmentsApart(*rings) && NestedAsParts(*rings);
}

/// The problems that `CheckShape` finds in heights, paths, points and arcs, before it asks how rings lie together.
std::optional<GeometryProblem> CheckParts(const Geometry& shape, const Resolution& resolution) {
    if (std::ranges::any_of(shape.Z(), [](double z) { return std::isnan(z); }))
        return GeometryProblem::EmptyZValues;
    if (shape.Type() == GeometryType::Multipatch)
        return std::nullopt;
    if (Dimension(shape.Type()) <= 0)
        return CheckPoints(shape, resolution);
    for (size_t path = 0; path < shape.PathCount(); ++path) {
        if (const auto problem = CheckPath(shape, path, resolution))
            return problem;
    }
    if (!std::ranges::all_of(shape.Curves(), [&](const Curve& curve) { return HasDirection(shape, curve); }))
        return GeometryProblem::IncorrectSegmentOrientation;
    return std::nullopt;
}

/// Below this many vertices GEOS's check of a polygon whose parts touch takes a few milliseconds at most, less than
/// reading it again.
constexpr size_t c_verticesWorthReading = 4096;

/// The ring from its least vertex, without the closing one nor any that lies between the two beside it on the
/// segment that they make: the same for two rings that pass through the same points in the same direction. The least
/// vertex never lies between two others.
std::vector<WKSPoint> Straightened(std::span<const WKSPoint> given) {
    std::vector<WKSPoint> ring(given.begin(), given.empty() ? given.end() : given.end() - 1);
    std::ranges::rotate(ring, std::ranges::min_element(ring));
    const auto between = [](WKSPoint from, WKSPoint at, WKSPoint to) {
        const auto within = [](double a, double b, double c) { return (a < b && b < c) || (a > b && b > c); };
        return Orientation(from, to, at) == 0 &&
               (from.x != to.x ? within(from.x, at.x, to.x) : within(from.y, at.y, to.y));
    };
    std::vector<WKSPoint> kept;
    kept.reserve(ring.size());
    for (size_t i = 0; i <= ring.size(); ++i) {
        const WKSPoint point = ring[i % ring.size()];
        while (kept.size() >= 2 && between(kept[kept.size() - 2], kept.back(), point))
            kept.pop_back();
        if (i < ring.size())
            kept.push_back(point);
    }
    return kept;
}

/// Each ring from its least vertex, without the closing one, and `Straightened` if asked; each part its exterior ring
/// and its holes in order; the parts in order: the same for two polygons of the same parts of the same rings however
/// they are listed.
std::vector<std::vector<std::vector<WKSPoint>>> PartsInOrder(const Geometry& polygon, bool straightened = false) {
    std::vector<std::vector<std::vector<WKSPoint>>> parts;
    for (size_t path = 0; path < polygon.PathCount(); ++path) {
        const std::span<const WKSPoint> given = polygon.PathXY(path);
        std::vector<WKSPoint> ring;
        if (straightened) {
            ring = Straightened(given);
        } else {
            ring.assign(given.begin(), given.empty() ? given.end() : given.end() - 1);
            std::ranges::rotate(ring, std::ranges::min_element(ring));
        }
        if (polygon.IsExteriorRing(path))
            parts.emplace_back();
        parts.back().push_back(std::move(ring));
    }
    for (auto& part : parts)
        std::sort(part.begin() + 1, part.end());
    std::ranges::sort(parts);
    return parts;
}

bool IsValid(const Geometry& polygon) {
    return geos::Answer(Geos().isValid(geos::Context(), geos::ToGeos(polygon).get()));
}

/// Whether the rings of a part that the process reads as it is, which therefore meet only at vertices that they
/// share and nest as they should, also leave its inside in one piece as the library asks: no ring passes twice
/// through a vertex, and the rings that touch make no cycle but where all of them meet at one point. The library's
/// check of such a part hears no cancel while it finds where its rings touch.
bool TouchesLeaveTheInsideWhole(const Geometry& part) {
    struct Corner {
        WKSPoint point;
        uint32_t ring;
        auto operator<=>(const Corner&) const = default;
    };
    std::vector<Corner> corners;
    corners.reserve(part.VertexCount());
    for (size_t ring = 0; ring < part.PathCount(); ++ring) {
        const std::span<const WKSPoint> points = part.PathXY(ring);
        for (const WKSPoint point : points.first(points.empty() ? 0 : points.size() - 1))
            corners.push_back({point, static_cast<uint32_t>(ring)});
    }
    PollCall();
    std::ranges::sort(corners);
    PollCall();
    // The rings that touch, as sets: a touch between two of one set closes a cycle.
    std::vector<uint32_t> setOf(part.PathCount());
    std::iota(setOf.begin(), setOf.end(), 0);
    const auto find = [&](uint32_t ring) {
        while (setOf[ring] != ring)
            ring = setOf[ring] = setOf[setOf[ring]];
        return ring;
    };
    constexpr size_t c_cornersBetweenPolls = 1 << 16;
    for (size_t first = 0, end = 0; first < corners.size(); first = end) {
        if (first / c_cornersBetweenPolls != end / c_cornersBetweenPolls)
            PollCall();
        for (end = first + 1; end < corners.size() && corners[end].point == corners[first].point; ++end) {
            if (corners[end].ring == corners[end - 1].ring)
                return false;
            const uint32_t one = find(corners[first].ring), other = find(corners[end].ring);
            if (one == other)
                return false;
            setOf[other] = one;
        }
    }
    return true;
}

/// Whether the rings of a polygon are simple, and where they are not and were read to tell, what an odd number of
/// them surround.
struct RingJudgement {
    bool isSimple = false;
    std::optional<Geometry> asRead;
};

/// The judgement of a large polygon of several rings that are not plainly apart, by the process's reading where it is
/// not GEOS's: the parts that it reads, valid by their making and meeting at most at points, are the given ones only
/// if these are too, as far as they lie together, and then only each part alone remains to be checked, the call's
/// cancel heard between them, a large one by how its rings touch. GEOS's check of all parts at once hears none, and
/// where thousands of parts touch at points it takes many times as long. None where the reading cannot help.
std::optional<RingJudgement> JudgedAsRead(const Geometry& polygon) {
    const RingParity parity = s_parity.load();
    if (!parity || polygon.HasCurves() || polygon.VertexCount() < c_verticesWorthReading || polygon.PathCount() < 2)
        return std::nullopt;
    if (std::ranges::any_of(polygon.XY(), [](WKSPoint point) { return !geos::IsComputable(point); }))
        return std::nullopt;
    Geometry asRead = parity(polygon);
    // Rings may also touch where a vertex lies on a segment, which the reading makes a vertex of both: the same rings
    // with such vertices are the same shape, and their touches are all at vertices that they share.
    if (PartsInOrder(asRead) != PartsInOrder(polygon) &&
        (PollCall(), PartsInOrder(asRead, true) != PartsInOrder(polygon, true)))
        return RingJudgement{IsValid(polygon), std::move(asRead)};
    for (const Geometry& part : asRead.Parts()) {
        PollCall();
        if (PlainlySimple(part))
            continue;
        if (!(part.VertexCount() < c_verticesWorthReading ? IsValid(part) : TouchesLeaveTheInsideWhole(part)))
            return RingJudgement{false, std::move(asRead)};
    }
    return RingJudgement{true, std::nullopt};
}

RingJudgement JudgeRings(const Geometry& polygon) {
    for (size_t ring = 0; ring < polygon.PathCount(); ++ring) {
        if (polygon.RingArea(ring) == 0)
            return {};
    }
    // Most shapes are plainly simple, and telling so takes a small part of what the library's check costs.
    if (PlainlySimple(polygon))
        return {true, std::nullopt};
    if (std::optional<RingJudgement> judged = JudgedAsRead(polygon))
        return std::move(*judged);
    return {IsValid(polygon), std::nullopt};
}

/// Of a polygon whose rings are not simple, given what the process read of them if it did.
Geometry WithoutCrossings(const Geometry& polygon, std::optional<Geometry> asRead = std::nullopt) {
    if (std::ranges::any_of(polygon.XY(), [](WKSPoint point) { return IsFinite(point) && !geos::IsComputable(point); }))
        throw Error("A polygon has a coordinate that is too large to compute with. Repair Geometry removes it.");
    Geometry result = asRead ? std::move(*asRead) : RingParityOfProcess()(Linearize(polygon));
    const Geometry* const source[] = {&polygon};
    RestoreZAndM(result, source);
    RestoreCurves({&result, 1}, source);
    return result;
}

}  // namespace

std::optional<GeometryProblem> CheckShape(const Geometry& shape, const SpatialReference& reference) {
    if (const auto problem = CheckParts(shape, Resolution(reference)))
        return problem;
    return shape.Type() == GeometryType::Polygon ? CheckRings(shape) : std::nullopt;
}

Geometry RingParityByGeos(const Geometry& polygon) {
    return geos::FromGeos(geos::ByRingParity(polygon).get(), GeometryType::Polygon);
}

void ReadRingsBy(RingParity parity) {
    s_parity = parity;
}

RingParity RingParityOfProcess() {
    const RingParity parity = s_parity.load();
    return parity ? parity : RingParityByGeos;
}

bool RepairShape(Geometry& shape, const SpatialReference& reference) {
    if (shape.HasZ())
        FillHeights(shape);
    const Resolution resolution(reference);
    if (Dimension(shape.Type()) == 0)
        shape = WithoutRepeats(shape, resolution);
    if (shape.Type() == GeometryType::Polyline)
        shape = PathCleaner(shape, resolution).Clean();
    if (shape.Type() != GeometryType::Polygon)
        return !CheckShape(shape, reference);
    // What the process reads is valid, and checking that again would take many times as long as reading it where a
    // ring crosses itself by the thousand: only a change of the cleaning asks for the check.
    bool isAsRead = false;
    for (int round = 0; round < c_maxRepairRounds; ++round) {
        PathCleaner cleaner(shape, resolution);
        Geometry cleaned = std::move(cleaner).Clean();
        // What the process reads has its rings in order, and ordering them again takes far longer than reading them
        // where they are many and lie in one another's envelopes.
        const bool inOrder = isAsRead && KeepsRingOrder(shape, cleaned, cleaner.Origins());
        isAsRead = isAsRead && cleaned == shape;
        shape = std::move(cleaned);
        if (isAsRead)
            return !CheckParts(shape, resolution);
        if (!inOrder)
            OrganizeRings(shape);
        RingJudgement judged = JudgeRings(shape);
        if (judged.isSimple)
            return !CheckParts(shape, resolution);
        shape = WithoutCrossings(shape, std::move(judged.asRead));
        isAsRead = true;
    }
    return false;
}

double AreaAsRead(const Geometry& polygon) {
    RingJudgement judged = JudgeRings(polygon);
    if (judged.isSimple)
        return polygon.Area();
    return WithoutCrossings(polygon, std::move(judged.asRead)).Area();
}

bool RingsAreSimple(const Geometry& polygon) {
    return JudgeRings(polygon).isSimple;
}

bool HasLength(const Geometry& shape, size_t path) {
    const PathRange range = shape.Path(path);
    if (shape.PathLength(path) != 0)
        return true;
    const auto z = shape.HasZ() ? shape.Z().subspan(range.begin, range.Size()) : shape.Z();
    return std::ranges::adjacent_find(z, [](double a, double b) { return std::abs(a - b) > 0; }) != z.end();
}

}  // namespace kessaline
