#include "host/geometry/restore.h"

#include <map>

#include "host/geometry/densify.h"
#include "host/geometry/segment.h"
#include "host/geometry/spatial_index.h"

namespace kessaline {
namespace {

/// The segments of several shapes, to be asked for the vertex that they have at a place.
class Outlines {
public:
    explicit Outlines(const std::vector<const Geometry*>& sources) {
        std::vector<WKSEnvelope> envelopes;
        for (size_t source = 0; source < sources.size(); ++source) {
            const Geometry shape = Linearize(*sources[source]);
            const auto add = [&](size_t from, size_t to) {
                m_edges.push_back({shape.VertexAt(from), shape.VertexAt(to), source});
                envelopes.push_back(EnvelopeOf(shape.XY()[from], shape.XY()[to]));
            };
            ForEachSegment(shape, [&](size_t vertex) { add(vertex, vertex + 1); });
            for (size_t point = 0; Dimension(shape.Type()) == 0 && point < shape.VertexCount(); ++point)
                add(point, point);
        }
        m_index = SpatialIndex(envelopes);
    }

    /// Where an outline passes a place twice, as a closed route does, the pass that leads `towards` counts.
    Vertex At(WKSPoint point, WKSPoint towards) const {
        const double noise = 1e-12 * std::max(std::abs(point.x), std::abs(point.y)) + 1e-14;
        std::optional<std::tuple<size_t, double, uint32_t>> best;
        m_index.Search(EnvelopeOf(point).Expanded(noise), [&](uint32_t i) {
            const std::tuple rank(m_edges[i].source, m_edges[i].SquaredDistanceTo(towards), i);
            if (m_edges[i].SquaredDistanceTo(point) <= noise * noise && (!best || rank < *best))
                best = rank;
        });
        return best ? m_edges[std::get<2>(*best)].Nearest(point) : Nearest(point);
    }

private:
    struct Edge {
        Vertex from, to;
        size_t source;

        double SquaredDistanceTo(WKSPoint point) const { return SquaredDistanceToSegment(from.XY(), to.XY(), point); }
        Vertex Nearest(WKSPoint point) const { return Segment{from, to}.At(NearestShare(from.XY(), to.XY(), point)); }
    };

    Vertex Nearest(WKSPoint point) const {
        SpatialIndex::NearestWalk walk(m_index);
        walk.Start(EnvelopeOf(point));
        Vertex nearest;
        double least = c_infinity;
        while (const auto hit = walk.Next(least)) {
            if (const double distance = std::sqrt(m_edges[hit->item].SquaredDistanceTo(point)); distance < least) {
                least = distance;
                nearest = m_edges[hit->item].Nearest(point);
            }
        }
        return nearest;
    }

    std::vector<Edge> m_edges;
    SpatialIndex m_index;
};

void Fill(std::span<double> values, double Vertex::*value, const Geometry& result, const Outlines& outlines) {
    const auto points = result.XY();
    for (size_t i = 0; result.PathCount() == 0 && i < points.size(); ++i)
        values[i] = outlines.At(points[i], points[i]).*value;
    for (size_t path = 0; path < result.PathCount(); ++path) {
        const PathRange range = result.Path(path);
        for (size_t i = range.begin; i < range.end; ++i) {
            const size_t neighbor = i + 1 < range.end ? i + 1 : i > range.begin ? i - 1 : i;
            values[i] = outlines.At(points[i], (points[i] + points[neighbor]) * 0.5).*value;
        }
        if (result.Type() == GeometryType::Polygon && range.Size() > 0)
            values[range.end - 1] = values[range.begin];
    }
}

/// Tells which arc of the sources a chord was made from.
class ChordOrigins {
public:
    explicit ChordOrigins(std::span<const Geometry* const> sources) {
        for (const Geometry* source : sources) {
            for (const Curve& curve : source->Curves()) {
                Geometry arc = Geometry::Line(source->XY().subspan(curve.start, 1));
                arc.AddArc(curve.through, source->VertexAt(curve.start + 1));
                const Geometry chords = Linearize(arc);
                ForEachSegment(chords, [&](size_t i) { m_curves.emplace(Key(chords.XY(), i), &curve); });
            }
        }
    }

    const Curve* Find(std::span<const WKSPoint> points, size_t segment) const {
        const auto found = m_curves.find(Key(points, segment));
        return found == m_curves.end() ? nullptr : found->second;
    }

private:
    using Chord = std::pair<WKSPoint, WKSPoint>;

    static Chord Key(std::span<const WKSPoint> points, size_t segment) {
        return std::minmax(points[segment], points[segment + 1]);
    }

    std::map<Chord, const Curve*> m_curves;
};

/// Adds the chords between two vertices of `chords` as an arc, or as two where they close a circle.
void AddAsArc(const Geometry& chords, size_t first, size_t last, Geometry& result) {
    const size_t middle = (first + last) / 2;
    if (middle == first) {
        result.AddVertex(chords.VertexAt(last));
    } else if (chords.XY()[first] != chords.XY()[last]) {
        result.AddArc(chords.XY()[middle], chords.VertexAt(last));
    } else {
        AddAsArc(chords, first, middle, result);
        AddAsArc(chords, middle, last, result);
    }
}

Geometry WithArcs(const Geometry& chords, const ChordOrigins& origins) {
    Geometry result = chords.EmptyLike(chords.Type());
    for (size_t path = 0; path < chords.PathCount(); ++path) {
        const PathRange range = chords.Path(path);
        result.BeginPath();
        result.AddVertex(chords.VertexAt(range.begin));
        for (size_t first = range.begin, last; first + 1 < range.end; first = last) {
            const Curve* origin = origins.Find(chords.XY(), first);
            last = first + 1;
            while (origin && last + 1 < range.end && origins.Find(chords.XY(), last) == origin)
                ++last;
            AddAsArc(chords, first, last, result);
        }
    }
    return result;
}

}  // namespace

void RestoreZAndM(Geometry& result, std::span<const Geometry* const> sources) {
    std::vector<const Geometry*> withZ, withM;
    for (const Geometry* source : sources) {
        if (source->HasZ())
            withZ.push_back(source);
        if (source->HasM())
            withM.push_back(source);
    }
    result.SetAwareness(!withZ.empty(), !withM.empty());
    if (!result.Z().empty())
        Fill(result.Z(), &Vertex::z, result, Outlines(withZ));
    if (!result.M().empty())
        Fill(result.M(), &Vertex::m, result, Outlines(withM));
}

void RestoreCurves(std::span<Geometry> results, std::span<const Geometry* const> sources) {
    if (std::ranges::none_of(sources, &Geometry::HasCurves))
        return;
    const ChordOrigins origins(sources);
    for (Geometry& result : results) {
        if (result.PathCount() > 0)
            result = WithArcs(result, origins);
    }
}

}  // namespace kessaline
