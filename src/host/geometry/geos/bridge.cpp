#include "host/geometry/geos/bridge.h"

#include <new>

#include "host/geometry/densify.h"
#include "host/geometry/multipatch.h"
#include "host/geometry/rings.h"
#include "host/geometry/shape_check.h"
#include "platform/call_poll.h"
#include "platform/error.h"

namespace kessaline::geos {
namespace {

/// Whether GEOS stopped on this thread for the call's cancel.
thread_local bool t_cancelHeard = false;

/// GEOS calls this from time to time within its long loops, on the thread that computes: a cancel of the tool call
/// stops it there, where a buffer or a validity check of a large shape would otherwise run to its end.
void HearCancel() {
    constexpr unsigned c_callsBetweenPolls = 256;
    thread_local unsigned calls = 0;
    if (++calls % c_callsBetweenPolls != 0)
        return;
    if (const Poll& poll = CallPoll()) {
        try {
            poll();
        } catch (const Error& error) {
            if (error.IsCancellation()) {
                t_cancelHeard = true;
                Geos().interruptRequest();
            }
        }
    }
}

struct ThreadContext {
    GEOSContextHandle_t handle = Geos().init();
    String lastError;

    ThreadContext() {
        [[maybe_unused]] static const bool registered = (Geos().interruptRegisterCallback(&HearCancel), true);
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

/// The segments of rings, banded by height, that a ray to the east from a point may cross.
class RingCrossings {
public:
    explicit RingCrossings(const Geometry& polygon) {
        for (size_t path = 0; path < polygon.PathCount(); ++path) {
            const auto points = polygon.PathXY(path);
            for (size_t i = 0; i < points.size(); ++i) {
                const WKSPoint from = points[i], to = points[(i + 1) % points.size()];
                if (IsFinite(from) && IsFinite(to) && from.y != to.y) {
                    m_segments.push_back({from, to});
                    m_low = std::min({m_low, from.y, to.y});
                    m_high = std::max({m_high, from.y, to.y});
                }
            }
        }
        const size_t bands = std::clamp<size_t>(static_cast<size_t>(std::sqrt(m_segments.size())), 1, 4096);
        m_bands.resize(bands);
        m_height = m_high > m_low ? (m_high - m_low) / static_cast<double>(bands) : 1;
        for (uint32_t i = 0; i < m_segments.size(); ++i) {
            const auto& [from, to] = m_segments[i];
            for (size_t band = BandOf(std::min(from.y, to.y)); band <= BandOf(std::max(from.y, to.y)); ++band)
                m_bands[band].push_back(i);
        }
    }

    /// Whether an odd number of the segments cross the ray.
    bool OddAt(WKSPoint point) const {
        if (m_segments.empty() || !(point.y >= m_low && point.y <= m_high))
            return false;
        bool odd = false;
        for (const uint32_t i : m_bands[BandOf(point.y)]) {
            const auto& [from, to] = m_segments[i];
            // Half-open in y, so that a ray through a vertex counts it once.
            if ((from.y > point.y) != (to.y > point.y) &&
                point.x < from.x + (point.y - from.y) / (to.y - from.y) * (to.x - from.x))
                odd = !odd;
        }
        return odd;
    }

private:
    size_t BandOf(double y) const {
        return std::min(m_bands.size() - 1, static_cast<size_t>(std::max(0.0, (y - m_low) / m_height)));
    }

    std::vector<std::pair<WKSPoint, WKSPoint>> m_segments;
    std::vector<std::vector<uint32_t>> m_bands;
    double m_low = std::numeric_limits<double>::infinity(), m_high = -m_low, m_height = 1;
};

/// A point of a GEOS point; none where it is empty.
std::optional<WKSPoint> PointOf(const GEOSGeometry* point) {
    WKSPoint xy;
    if (Answer(Geos().isEmpty(Context(), point)) || !Geos().geomGetX(Context(), point, &xy.x) ||
        !Geos().geomGetY(Context(), point, &xy.y))
        return std::nullopt;
    return xy;
}

/// Whether the places on the two sides of a noded line differ in how many rings surround them, as they do only
/// where it bounds what an odd number surround: the sides of its longest segment, beside its middle, are asked.
bool BoundsOddPlaces(const GEOSGeometry* line, const RingCrossings& crossings) {
    const GEOSCoordSequence* sequence = Geos().geomGetCoordSeq(Context(), line);
    unsigned size = 0;
    if (!sequence || !Geos().coordSeqGetSize(Context(), sequence, &size))
        ThrowLastError();
    std::vector<WKSPoint> points(size);
    if (size < 2 || !Geos().coordSeqCopyToBuffer(Context(), sequence, &points.front().x, 0, 0))
        return false;
    size_t longest = 0;
    for (size_t i = 1; i + 1 < points.size(); ++i) {
        if (Distance(points[i], points[i + 1]) > Distance(points[longest], points[longest + 1]))
            longest = i;
    }
    const WKSPoint from = points[longest], to = points[longest + 1], middle = (from + to) * 0.5;
    const double length = Distance(from, to);
    // Far enough beside it for the coordinates' precision, and far less than any other line comes near its middle.
    const double aside = std::max(length * 1e-6, std::max(std::abs(middle.x), std::abs(middle.y)) * 1e-12);
    if (!(length > 4 * aside))
        return false;
    const WKSPoint normal{-(to.y - from.y) / length * aside, (to.x - from.x) / length * aside};
    return crossings.OddAt(middle + normal) != crossings.OddAt(middle - normal);
}

}  // namespace

/// What an odd number of the rings surround, as the planar graph reads polygons: the rings are noded, the lines
/// between places that differ in how many rings surround them bound the result, and each of the faces that they
/// enclose is kept where a ray from within it crosses the rings an odd number of times. So rings may cross themselves
/// and each other, touch, run either way or have spikes; parts that share an edge stay one area, and a ring given
/// twice is one ring. The faces kept share no line, so no union of them is needed.
Shape ByRingParity(const Geometry& given) {
    const std::optional<Geometry> once = WithoutRepeatedRings(given);
    const Geometry& polygon = once ? *once : given;
    // Each ring as a closed line, as the crossings count it.
    std::vector<Shape> rings;
    for (size_t path = 0; path < polygon.PathCount(); ++path) {
        std::vector<WKSPoint> ring(polygon.PathXY(path).begin(), polygon.PathXY(path).end());
        if (!ring.empty() && ring.front() != ring.back())
            ring.push_back(ring.front());
        if (Shape line = PathToGeos(ring, false))
            rings.push_back(std::move(line));
    }
    // The union of lines nodes them robustly, and merges the lines that run together. On a grid far finer than any
    // resolution, so that two crossings that rounding puts a unit in the last place apart are one node.
    double largest = 0;
    for (const WKSPoint point : polygon.XY()) {
        if (IsFinite(point))
            largest = std::max({largest, std::abs(point.x), std::abs(point.y)});
    }
    constexpr int c_gridBits = 44;
    const double grid = largest > 0 ? std::exp2(std::floor(std::log2(largest)) - c_gridBits) : 0;
    const Shape lines = Collect(std::move(rings), GEOS_MULTILINESTRING);
    const Shape noded =
        Own(grid > 0 ? Geos().unaryUnionPrec(Context(), lines.get(), grid) : Geos().unaryUnion(Context(), lines.get()));
    const RingCrossings crossings(polygon);
    // A ray's crossings are counted against many segments, which a cancel must not wait for.
    constexpr int c_linesBetweenPolls = 256;
    std::vector<Shape> bounds;
    for (int i = 0, count = Geos().getNumGeometries(Context(), noded.get()); i < count; ++i) {
        const GEOSGeometry* line = Geos().getGeometryN(Context(), noded.get(), i);
        if (i % c_linesBetweenPolls == 0)
            PollCall();
        if (BoundsOddPlaces(line, crossings))
            bounds.push_back(Own(Geos().geomClone(Context(), line)));
    }
    const Shape boundary = Collect(std::move(bounds), GEOS_MULTILINESTRING);
    const GEOSGeometry* const bounding[] = {boundary.get()};
    const Shape faces = Own(Geos().polygonize(Context(), bounding, 1));
    std::vector<Shape> kept;
    for (int i = 0, count = Geos().getNumGeometries(Context(), faces.get()); i < count; ++i) {
        const GEOSGeometry* face = Geos().getGeometryN(Context(), faces.get(), i);
        if (i % c_linesBetweenPolls == 0)
            PollCall();
        const std::optional<WKSPoint> inside = PointOf(Own(Geos().pointOnSurface(Context(), face)).get());
        if (inside && crossings.OddAt(*inside))
            kept.push_back(Own(Geos().geomClone(Context(), face)));
    }
    if (kept.empty())
        return Own(Geos().geomCreateEmptyPolygon(Context()));
    return Collect(std::move(kept), GEOS_MULTIPOLYGON);
}

GEOSContextHandle_t Context() {
    return ThisThread().handle;
}

void ThrowLastError() {
    // The call's poll throws the cancel as it threw it when GEOS asked. GEOS stops the next of its operations that
    // looks, on any thread, which may be another of the call's threads than the one that heard.
    if (std::exchange(t_cancelHeard, false) || ThisThread().lastError.find("Interrupted") != String::npos)
        PollCall();
    // GEOS catches the want of memory as any other failure and keeps only its words.
    if (ThisThread().lastError == "std::bad_alloc")
        throw std::bad_alloc();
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
    if (shape.HasCurves())
        return ToValidGeos(Linearize(shape, maxDeviation));
    Shape converted = ToGeos(shape, maxDeviation);
    if (shape.Type() != GeometryType::Polygon || Answer(Geos().isValid(Context(), converted.get())))
        return converted;
    if (std::ranges::any_of(shape.XY(), [](WKSPoint point) { return IsFinite(point) && !IsComputable(point); }))
        throw Error("A polygon has a coordinate that is too large to compute with. Repair Geometry removes it.");
    const RingParity parity = RingParityOfProcess();
    return parity == RingParityByGeos ? ByRingParity(shape) : ToGeos(parity(shape));
}

Geometry FromGeos(const GEOSGeometry* shape, GeometryType type) {
    Geometry result(type == GeometryType::Multipatch ? GeometryType::Polygon : type);
    AppendMembers(shape, result);
    return result;
}

}  // namespace kessaline::geos
