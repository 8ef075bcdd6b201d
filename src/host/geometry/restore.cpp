/*
 * Gives flattened shapes their Z, M and arcs back by looking their vertices and chords up among
 * the sources. The sources' arcs are first cut into chords, and the resulting segments go into a
 * spatial index that answers with an interpolated vertex. One way of use fills each vertex on its
 * own; the other first finds the vertices that lie on the source and then spreads those between
 * them by length. Arcs come back separately, through a map from chord to arc that is matched on
 * coordinates, so it works only while the chords' end points are unchanged.
 */
#include "host/geometry/restore.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "host/geometry/densify.h"
#include "host/geometry/segment.h"
#include "host/geometry/spatial_index.h"

namespace kessaline {
namespace {

/// A place on a path of the outlines: the path, and the length along it from its start.
struct Place {
    // Counts through the paths of all the sources together, not within one source.
    size_t path = 0;
    double along = 0;
};

/// The segments of several shapes, to be asked for the vertex that they have at a place.
class Outlines {
public:
    // Paths and edges are numbered across all sources in the order given. A path enters `m_paths`
    // before its edges, since `add` reads the last path for the edge's number and start.
    explicit Outlines(const std::vector<const Geometry*>& sources) {
        std::vector<WKSEnvelope> envelopes;
        for (size_t source = 0; source < sources.size(); ++source) {
            const Geometry shape = Linearize(*sources[source]);
            const auto add = [&](size_t from, size_t to) {
                m_edges.push_back({shape.VertexAt(from), shape.VertexAt(to), source, m_paths.size() - 1,
                                   m_paths.back().along.back()});
                // Goes in step with `m_edges`, so that an item number from the index is also the
                // edge's number.
                envelopes.push_back(EnvelopeOf(shape.XY()[from], shape.XY()[to]));
            };
            for (size_t path = 0; path < shape.PathCount(); ++path) {
                const PathRange range = shape.Path(path);
                const bool ring = shape.Type() == GeometryType::Polygon;
                m_paths.push_back({.ring = ring, .area = ring ? shape.RingArea(path) : 0});
                m_paths.back().along.push_back(0);
                m_paths.back().vertices.push_back(shape.VertexAt(range.begin));
                for (size_t vertex = range.begin; vertex + 1 < range.end; ++vertex) {
                    // Must come before `along` grows: the edge starts at the length reached so
                    // far.
                    add(vertex, vertex + 1);
                    Path& last = m_paths.back();
                    last.along.push_back(last.along.back() + Distance(shape.XY()[vertex], shape.XY()[vertex + 1]));
                    last.vertices.push_back(shape.VertexAt(vertex + 1));
                }
            }
            // A point becomes a path of length 0 with one edge from itself to itself, so that the
            // searches need no case of their own for it.
            for (size_t point = 0; Dimension(shape.Type()) == 0 && point < shape.VertexCount(); ++point) {
                m_paths.push_back({.along = {0}, .vertices = {shape.VertexAt(point)}});
                add(point, point);
            }
        }
        m_index = SpatialIndex(envelopes);
    }

    /// Where an outline passes a place twice, as a closed route does, the pass that leads `towards` counts.
    Vertex At(WKSPoint point, WKSPoint towards) const {
        const std::optional<std::pair<Place, Vertex>> on = On(point, towards);
        return on ? on->second : Nearest(point);
    }

    /// The place where an outline passes `point`, and the vertex there, if one does.
    std::optional<std::pair<Place, Vertex>> On(WKSPoint point, WKSPoint towards) const {
        // The tolerance grows with the coordinates, as their rounding does: at x = 500000 it is
        // about 5e-7. The small constant keeps it above zero at the origin.
        const double noise = 1e-12 * std::max(std::abs(point.x), std::abs(point.y)) + 1e-14;
        std::optional<std::tuple<size_t, double, uint32_t>> best;
        m_index.Search(EnvelopeOf(point).Expanded(noise), [&](uint32_t i) {
            // Compared in order: the earlier source wins, then the edge nearer to `towards`, then
            // the lower edge number, so the outcome doesn't hang on the order in which the index
            // reports its hits.
            const std::tuple rank(m_edges[i].source, m_edges[i].SquaredDistanceTo(towards), i);
            if (m_edges[i].SquaredDistanceTo(point) <= noise * noise && (!best || rank < *best))
                best = rank;
        });
        if (!best)
            return std::nullopt;
        const Edge& edge = m_edges[std::get<2>(*best)];
        const double share = NearestShare(edge.from.XY(), edge.to.XY(), point);
        return std::pair(Place{edge.path, edge.along + Distance(edge.from.XY(), edge.to.XY()) * share},
                         Segment{edge.from, edge.to}.At(share));
    }

    /// The vertex at a place, Z and M changing evenly along each segment; a ring's places go on round it.
    Vertex At(Place place) const {
        const Path& path = m_paths[place.path];
        const double length = path.along.back();
        // On a ring of length 40, 50 becomes 10 and -5 becomes 35. On an open path, a place beyond
        // either end takes the vertex of that end.
        if (path.ring && length > 0)
            place.along -= std::floor(place.along / length) * length;
        // The first vertex strictly beyond the place, so where several vertices share one length,
        // the segment that follows them is used.
        const size_t after = std::upper_bound(path.along.begin(), path.along.end(), place.along) - path.along.begin();
        if (after == 0)
            return path.vertices.front();
        if (after == path.along.size())
            return path.vertices.back();
        const double span = path.along[after] - path.along[after - 1];
        return Interpolate(path.vertices[after - 1], path.vertices[after],
                           span > 0 ? (place.along - path.along[after - 1]) / span : 0);
    }

    double Length(size_t path) const { return m_paths[path].along.back(); }
    bool IsRing(size_t path) const { return m_paths[path].ring; }
    double RingArea(size_t path) const { return m_paths[path].area; }

    // Without any edge this is a default `Vertex`. At equal distances the edge met first stays.
    Vertex Nearest(WKSPoint point) const {
        SpatialIndex::NearestWalk walk(m_index);
        walk.Start(EnvelopeOf(point));
        Vertex nearest;
        double least = c_infinity;
        while (const auto hit = walk.Next(least)) {
            // The index knows only envelopes, and an envelope may be nearer than the edge within
            // it, so the edge itself is measured.
            if (const double distance = std::sqrt(m_edges[hit->item].SquaredDistanceTo(point)); distance < least) {
                least = distance;
                nearest = m_edges[hit->item].Nearest(point);
            }
        }
        return nearest;
    }

private:
    struct Edge {
        Vertex from, to;
        size_t source, path;
        double along;  ///< of `from`

        double SquaredDistanceTo(WKSPoint point) const { return SquaredDistanceToSegment(from.XY(), to.XY(), point); }
        Vertex Nearest(WKSPoint point) const { return Segment{from, to}.At(NearestShare(from.XY(), to.XY(), point)); }
    };

    // `along` and `vertices` run in step. `area` keeps its sign, which tells the way a ring turns,
    // and is 0 for other paths.
    struct Path {
        bool ring = false;
        double area = 0;
        std::vector<double> along;  ///< of each vertex
        std::vector<Vertex> vertices;
    };

    std::vector<Edge> m_edges;
    std::vector<Path> m_paths;
    SpatialIndex m_index;
};

/// The vertices of a path of `result` between two of its vertices that lie on one path of the source, `from` and
/// `to` (counted on round a ring), take the values of the places that divide the source's stretch between them as
/// the result's vertices divide the result's.
void Share(std::span<Vertex> values, std::span<const WKSPoint> points, const Outlines& outlines, size_t from, size_t to,
           Place start, Place end, bool forward) {
    const size_t n = points.size();
    double stretch = end.along - start.along;
    if (outlines.IsRing(start.path)) {
        const double length = outlines.Length(start.path);
        // Brings the stretch into the range from 0 up to the length, then makes it negative for a
        // ring run backwards. With length 40, start 30 and end 5, it is 15 forwards and -25
        // backwards; both lead to 5.
        stretch = length > 0 ? stretch - std::floor(stretch / length) * length : 0;
        // A single vertex on the source is both start and end, and the stretch is then the whole
        // round instead of nothing.
        if (from == to && stretch == 0)
            stretch = forward ? length : -length;
        else if (!forward && stretch > 0)
            stretch -= length;
    }
    std::vector<double> lengths{0};
    // The test of the size forces a first step, so that `from == to` goes once round the ring. The
    // remainder takes in the closing segment, as `points` lacks the closing vertex.
    for (size_t i = from; i != to || lengths.size() == 1; i = (i + 1) % n)
        lengths.push_back(lengths.back() + Distance(points[i], points[(i + 1) % n]));
    // Without length there is nothing to divide by, and the vertices keep the values they had.
    if (lengths.back() <= 0)
        return;
    // Both ends keep their own values. With a stretch of 20 and lengths 0, 2 and 10, the middle
    // vertex takes the place 4 beyond the start.
    for (size_t k = 1; k + 1 < lengths.size(); ++k)
        values[(from + k) % n] = outlines.At(Place{start.path, start.along + stretch * lengths[k] / lengths.back()});
}

void Fill(std::span<double> values, double Vertex::*value, const Geometry& result, const Outlines& outlines) {
    const auto points = result.XY();
    for (size_t i = 0; result.PathCount() == 0 && i < points.size(); ++i)
        values[i] = outlines.At(points[i], points[i]).*value;
    for (size_t path = 0; path < result.PathCount(); ++path) {
        const PathRange range = result.Path(path);
        for (size_t i = range.begin; i < range.end; ++i) {
            // The midpoint of the segment to the next vertex, or to the previous one at the end of
            // a path, tells which pass of the source is meant.
            const size_t neighbor = i + 1 < range.end ? i + 1 : i > range.begin ? i - 1 : i;
            values[i] = outlines.At(points[i], (points[i] + points[neighbor]) * 0.5).*value;
        }
        // Looked up by itself, the closing vertex would lead towards the previous vertex and might
        // take its value from another pass than the first.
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
                // Each arc is cut up alone, so that its chords can be told from those of its
                // neighbours. A chord that two arcs share stays with the first.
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

    // The lesser end comes first, so a chord is found whichever way the result runs along it. The
    // coordinates are not rounded.
    static Chord Key(std::span<const WKSPoint> points, size_t segment) {
        return std::minmax(points[segment], points[segment + 1]);
    }

    // Points into the sources' curves, which must outlive this map unchanged.
    std::map<Chord, const Curve*> m_curves;
};

/// Adds the chords between two vertices of `chords` as an arc, or as two where they close a circle.
void AddAsArc(const Geometry& chords, size_t first, size_t last, Geometry& result) {
    // The middle vertex serves as the point the arc passes through, and its Z and M are dropped. A
    // lone chord has no vertex between its ends and stays straight.
    const size_t middle = (first + last) / 2;
    if (middle == first) {
        result.AddVertex(chords.VertexAt(last));
    } else if (chords.XY()[first] != chords.XY()[last]) {
        result.AddArc(chords.XY()[middle], chords.VertexAt(last));
    } else {
        // Equal ends and one point between don't settle a circle. Eight chords, 0 to 8, become an
        // arc from 0 to 4 through 2 and one from 4 to 8 through 6.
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
            // Takes in the following chords of the same arc. A run stops at the end of the path,
            // so an arc across a ring's first vertex comes back in two pieces.
            while (origin && last + 1 < range.end && origins.Find(chords.XY(), last) == origin)
                ++last;
            AddAsArc(chords, first, last, result);
        }
    }
    return result;
}

}  // namespace

void RestoreZAndM(Geometry& result, std::span<const Geometry* const> sources) {
    // Z and M have separate lists, as a source may have only one of them; a vertex can so take its
    // Z from one source and its M from another.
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

void CarryZAndMAlong(Geometry& result, const Geometry& source) {
    result.SetAwareness(source.HasZ(), source.HasM());
    if (!source.HasZ() && !source.HasM())
        return;
    const Outlines outlines({&source});
    const auto points = result.XY();
    std::vector<Vertex> values(points.size());
    for (size_t i = 0; result.PathCount() == 0 && i < points.size(); ++i)
        values[i] = outlines.At(points[i], points[i]);
    for (size_t path = 0; path < result.PathCount(); ++path) {
        const PathRange range = result.Path(path);
        const bool ring = result.Type() == GeometryType::Polygon && range.Size() > 1;
        // Leaves out a ring's closing vertex, so that counting on round the ring meets each vertex
        // once.
        const auto ends = points.subspan(range.begin, range.Size() - (ring ? 1 : 0));
        const std::span<Vertex> own(values.data() + range.begin, ends.size());
        std::vector<std::pair<size_t, Place>> kept;
        for (size_t i = 0; i < ends.size(); ++i) {
            const size_t neighbor = i + 1 < ends.size() ? i + 1 : i > 0 ? i - 1 : i;
            const auto on = outlines.On(ends[i], (ends[i] + ends[neighbor]) * 0.5);
            // The nearest value is provisional: `Share` overwrites it where the vertex lies
            // between two kept ones on the same path.
            own[i] = on ? on->second : outlines.Nearest(ends[i]);
            if (on)
                kept.emplace_back(i, on->first);
        }
        // A ring drawn the other way round than the source's runs back along it.
        const auto forward = [&](const Place& place) {
            return !ring || (result.RingArea(path) >= 0) == (outlines.RingArea(place.path) >= 0);
        };
        // On a ring the last kept vertex also pairs with the first, and a single one with itself.
        // Three kept vertices give three runs on a ring but two on a line, whose vertices outside
        // the runs keep their nearest values.
        const size_t runs = ring ? kept.size() : kept.size() > 0 ? kept.size() - 1 : 0;
        for (size_t k = 0; k < runs; ++k) {
            const auto& [from, start] = kept[k];
            const auto& [to, end] = kept[(k + 1) % kept.size()];
            if (start.path == end.path)
                Share(own, ends, outlines, from, to, start, end, forward(start));
        }
        // `own` ends before the closing vertex, which therefore has no value until here.
        if (ring)
            values[range.end - 1] = values[range.begin];
    }
    for (size_t i = 0; i < values.size(); ++i) {
        if (result.HasZ())
            result.Z()[i] = values[i].z;
        if (result.HasM())
            result.M()[i] = values[i].m;
    }
}

void RestoreCurves(std::span<Geometry> results, std::span<const Geometry* const> sources) {
    if (std::ranges::none_of(sources, &Geometry::HasCurves))
        return;
    // Built once for all results, since it cuts up every arc of the sources.
    const ChordOrigins origins(sources);
    for (Geometry& result : results) {
        if (result.PathCount() > 0)
            result = WithArcs(result, origins);
    }
}

}  // namespace kessaline
