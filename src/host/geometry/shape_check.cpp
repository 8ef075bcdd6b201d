#include "host/geometry/shape_check.h"

#include "host/geometry/geos/bridge.h"
#include "host/geometry/restore.h"
#include "host/geometry/rings.h"
#include "host/geometry/segment.h"
#include "host/geometry/spatial_index.h"

namespace kessaline {
namespace {

/// Mending crossings can make segments that are too short, and removing those can make new crossings.
constexpr int c_maxRepairRounds = 5;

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
};

Geometry WithoutCrossings(const Geometry& polygon) {
    Geometry result = geos::FromGeos(geos::ToValidGeos(polygon).get(), GeometryType::Polygon);
    const Geometry* const source[] = {&polygon};
    RestoreZAndM(result, source);
    RestoreCurves({&result, 1}, source);
    return result;
}

}  // namespace

std::optional<GeometryProblem> CheckShape(const Geometry& shape, const SpatialReference& reference) {
    if (std::ranges::any_of(shape.Z(), [](double z) { return std::isnan(z); }))
        return GeometryProblem::EmptyZValues;
    if (shape.Type() == GeometryType::Multipatch)
        return std::nullopt;
    const Resolution resolution(reference);
    if (Dimension(shape.Type()) <= 0)
        return CheckPoints(shape, resolution);
    for (size_t path = 0; path < shape.PathCount(); ++path) {
        if (const auto problem = CheckPath(shape, path, resolution))
            return problem;
    }
    if (!std::ranges::all_of(shape.Curves(), [&](const Curve& curve) { return HasDirection(shape, curve); }))
        return GeometryProblem::IncorrectSegmentOrientation;
    return shape.Type() == GeometryType::Polygon ? CheckRings(shape) : std::nullopt;
}

void RepairShape(Geometry& shape, const SpatialReference& reference) {
    if (shape.HasZ())
        FillHeights(shape);
    const Resolution resolution(reference);
    if (Dimension(shape.Type()) == 0)
        shape = WithoutRepeats(shape, resolution);
    if (shape.Type() == GeometryType::Polyline)
        shape = PathCleaner(shape, resolution).Clean();
    for (int round = 0; shape.Type() == GeometryType::Polygon && round < c_maxRepairRounds; ++round) {
        shape = PathCleaner(shape, resolution).Clean();
        OrganizeRings(shape);
        if (RingsAreSimple(shape))
            return;
        shape = WithoutCrossings(shape);
    }
}

bool RingsAreSimple(const Geometry& polygon) {
    for (size_t ring = 0; ring < polygon.PathCount(); ++ring) {
        if (polygon.RingArea(ring) == 0)
            return false;
    }
    return geos::Answer(Geos().isValid(geos::Context(), geos::ToGeos(polygon).get()));
}

bool HasLength(const Geometry& shape, size_t path) {
    const PathRange range = shape.Path(path);
    if (shape.PathLength(path) != 0)
        return true;
    const auto z = shape.HasZ() ? shape.Z().subspan(range.begin, range.Size()) : shape.Z();
    return std::ranges::adjacent_find(z, [](double a, double b) { return std::abs(a - b) > 0; }) != z.end();
}

}  // namespace kessaline
