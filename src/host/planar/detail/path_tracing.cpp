#include "host/planar/detail/path_tracing.h"

#include "host/geometry/segment.h"

namespace kessaline::planar {
namespace {

/// A vertex of a path, with the arc that the edge to the next one is a chord of.
struct Station {
    Vertex vertex;
    Index arc = c_none;
    /// Where the shape's rings touch, a curve through the vertex would leave it to readers' chords of the curve.
    bool isKept = false;
};

double SweepAlong(std::span<const Station> run, WKSPoint center) {
    double sweep = 0;
    for (size_t i = 1; i < run.size(); ++i) {
        const WKSPoint from = run[i - 1].vertex.XY() - center, to = run[i].vertex.XY() - center;
        sweep += std::atan2(Cross(from, to), Dot(from, to));
    }
    return sweep;
}

/// Chords lie within half the tolerance of the arc that they were made from; this allows hardly more.
bool StaysNear(const CircularArc& arc, std::span<const Station> run, double tolerance) {
    const auto isNear = [&](WKSPoint point) {
        return std::abs(Distance(point, arc.center) - arc.radius) <= 0.6 * tolerance;
    };
    for (size_t i = 1; i < run.size(); ++i) {
        const WKSPoint from = run[i - 1].vertex.XY(), to = run[i].vertex.XY();
        if (!isNear(to) || !isNear((from + to) * 0.5))
            return false;
    }
    return true;
}

/// Continues the shape from the first station of a run of chords to its last along their circle. Snapping may have
/// moved the ends, and with them the whole arc; where that takes it away from the run, it is told in shorter pieces.
void RestoreArc(std::span<const Station> run, const CircularArc& circle, double tolerance, Geometry& shape) {
    const WKSPoint start = run.front().vertex.XY(), end = run.back().vertex.XY();
    const double sweep = SweepAlong(run, circle.center);
    const double startAngle = std::atan2(start.y - circle.center.y, start.x - circle.center.x);
    const WKSPoint through = CircularArc{circle.center, circle.radius, startAngle, sweep}.PointAt(0.5);

    const std::optional<CircularArc> arc = CircularArc::Through(start, through, end);
    const bool isTooShortToTell = run.size() <= 3 && Distance(start, end) <= 10 * tolerance;
    if (arc && !isTooShortToTell && arc->sweep * sweep > 0 && StaysNear(*arc, run, tolerance)) {
        shape.AddArc(through, run.back().vertex);
    } else if (run.size() > 3) {
        RestoreArc(run.first(run.size() / 2 + 1), circle, tolerance, shape);
        RestoreArc(run.subspan(run.size() / 2), circle, tolerance, shape);
    } else {
        for (const Station& station : run.subspan(1))
            shape.AddVertex(station.vertex);
    }
}

void AddStations(const Input& input, std::span<const Station> stations, Geometry& shape) {
    shape.BeginPath();
    shape.AddVertex(stations.front().vertex);
    for (size_t begin = 0, end = 1; end < stations.size(); begin = end++) {
        const Index arc = stations[begin].arc;
        while (arc != c_none && end + 1 < stations.size() && stations[end].arc == arc && !stations[end].isKept)
            ++end;
        if (arc == c_none)
            shape.AddVertex(stations[end].vertex);
        else
            RestoreArc(stations.subspan(begin, end - begin + 1), input.arcs[arc], input.Tolerance(), shape);
    }
}

Index ArcAlong(const Graph& graph, Index halfEdge) {
    for (Index step : graph.StepsAlong(EdgeOf(halfEdge))) {
        if (const Index arc = graph.input.ArcOf(graph.steps[step].segment); arc != c_none)
            return arc;
    }
    return c_none;
}

/// The node between two half-edges, with the Z and M of the first feature along them that knows each.
Vertex VertexBetween(const Graph& graph, Index arriving, Index leaving, Index node, Indexes preferred) {
    Vertex vertex{graph.nodes[node].x, graph.nodes[node].y};
    for (const bool wanted : {true, false}) {
        for (Index halfEdge : {leaving, arriving}) {
            for (Index step : graph.StepsAlong(EdgeOf(halfEdge))) {
                if (std::ranges::binary_search(preferred, graph.FeatureOf(step)) != wanted)
                    continue;
                const Vertex offered = VertexOn(graph, step, node);
                vertex.z = std::isnan(vertex.z) ? offered.z : vertex.z;
                vertex.m = std::isnan(vertex.m) ? offered.m : vertex.m;
            }
        }
    }
    return vertex;
}

/// Where a ring follows a feature without heights, they change evenly between the known ones on either side.
void InterpolateMissingZ(std::span<Station> ring) {
    const auto isKnown = [](const Station& station) { return !std::isnan(station.vertex.z); };
    const size_t first = std::ranges::find_if(ring, isKnown) - ring.begin();
    if (first == ring.size())
        return;
    const auto at = [&](size_t i) -> Vertex& { return ring[(first + i) % ring.size()].vertex; };
    std::vector<double> along{0};
    for (size_t i = 1, known = 0; i <= ring.size(); ++i) {
        along.push_back(along.back() + Distance(at(i - 1).XY(), at(i).XY()));
        if (std::isnan(at(i).z))
            continue;
        for (size_t j = known + 1; j < i; ++j)
            at(j).z = std::lerp(at(known).z, at(i).z, (along[j] - along[known]) / (along[i] - along[known]));
        known = i;
    }
}

/// Starts the ring where no curve is cut in two, and repeats that station at its end.
void CloseRing(std::vector<Station>& ring) {
    const auto differ = [](const Station& a, const Station& b) { return a.arc != b.arc; };
    if (ring.front().arc != c_none && ring.front().arc == ring.back().arc) {
        if (const auto last = std::ranges::adjacent_find(ring, differ); last != ring.end())
            std::ranges::rotate(ring, last + 1);
    }
    ring.push_back(ring.front());
}

}  // namespace

Vertex VertexOn(const Graph& graph, Index step, Index node) {
    const Index segment = graph.steps[step].segment;
    const Vertex from = graph.input.VertexAt(segment), to = graph.input.VertexAt(segment + 1);
    const WKSPoint at = graph.nodes[node];
    const Vertex values = node == graph.nodeOfVertex[segment] ? from
                          : node == graph.nodeOfVertex[segment + 1]
                              ? to
                              : Interpolate(from, to, NearestShare(from.XY(), to.XY(), at));
    return {at.x, at.y, values.z, values.m};
}

void TraceSteps(const Graph& graph, IndexRange steps, InsertedNodes inserted, Geometry& shape) {
    const auto differ = [](double a, double b) { return a < b || a > b; };
    std::vector<Station> stations;
    for (Index step : steps) {
        const auto [halfEdge, segment] = graph.steps[step];
        const Vertex from = VertexOn(graph, step, graph.Tail(halfEdge)),
                     to = VertexOn(graph, step, graph.Head(halfEdge));

        // A jump in Z or M, such as a vertical segment, is two vertices at one node.
        if (stations.empty() || differ(from.z, stations.back().vertex.z) || differ(from.m, stations.back().vertex.m)) {
            stations.push_back({from});
        } else if (inserted == InsertedNodes::Drop && segment == graph.steps[step - 1].segment) {
            const WKSPoint before = stations[stations.size() - 2].vertex.XY();
            if (std::sqrt(SquaredDistanceToSegment(before, to.XY(), from.XY())) <= graph.input.Noise())
                stations.pop_back();
        }
        stations.back().arc = graph.input.ArcOf(segment);
        stations.push_back({to});
    }
    AddStations(graph.input, stations, shape);
}

void TraceHalfEdges(const Graph& graph, Indexes halfEdges, Indexes preferred, Geometry& shape, Indexes keptNodes,
                    Curves curves) {
    const bool hasCurves = !graph.input.arcs.empty() && curves == Curves::Restored;
    if (!shape.HasZ() && !shape.HasM() && !hasCurves) {
        shape.BeginPath();
        for (Index halfEdge : halfEdges)
            shape.AddPoint(graph.nodes[graph.Tail(halfEdge)]);
        return shape.AddPoint(graph.nodes[graph.Head(halfEdges.back())]);
    }

    const bool isRing = shape.Type() == GeometryType::Polygon;
    std::vector<Station> stations;
    Index arriving = isRing ? halfEdges.back() : halfEdges.front();
    for (Index leaving : halfEdges) {
        const Index node = graph.Tail(leaving);
        stations.push_back({VertexBetween(graph, arriving, leaving, node, preferred),
                            hasCurves ? ArcAlong(graph, leaving) : c_none,
                            std::ranges::binary_search(keptNodes, node)});
        arriving = leaving;
    }
    if (isRing) {
        InterpolateMissingZ(stations);
        CloseRing(stations);
    } else {
        stations.push_back({VertexBetween(graph, arriving, arriving, graph.Head(arriving), preferred)});
    }
    AddStations(graph.input, stations, shape);
}

}  // namespace kessaline::planar
