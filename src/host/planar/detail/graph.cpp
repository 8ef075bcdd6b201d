/*
 * Turns an input into a graph: the network of nodes, edges and steps is built first, then three
 * lists are drawn from it side by side, namely the half-edges round each node, the steps along
 * each edge and the point features at each node. Queries about which features use an edge, or
 * bound an area with it, read the second list. Parts no longer needed can be dropped to free
 * memory, after which nothing that reads them may be called.
 */
#include "host/planar/detail/graph.h"

#include <algorithm>
#include <array>
#include <utility>

#include "host/planar/detail/arc_contacts.h"
#include "host/planar/detail/path_tracing.h"

namespace kessaline::planar {

Graph::Graph(const Input& given) : Graph(given, nullptr) {}

Graph::Graph(Input& given, Uses) : Graph(given, &given) {}

// Bases are set up before members, so the network can already read `refined` but not `workers`,
// and gets its own. The input is handed over for using up only where no refined copy replaces it
// and tracing does not need the steps.
Graph::Graph(const Input& given, Input* usedUp)
    : RefinedInput{WithArcContacts(given)},
      Network(BuildNetwork(refined ? *refined : given, Workers(given.context.poll, given.context.onOneThread),
                           refined || TracingNeedsSteps(given) ? nullptr : usedUp)),
      input(refined ? *refined : given),
      workers(given.context.poll, given.context.onOneThread) {
    // The three may run at once because each fills different members and only reads the network.
    constexpr std::array tasks{&Graph::ListStars, &Graph::ListSteps, &Graph::ListPoints};
    const size_t tasksPerThread = nodes.size() > Workers::c_chunk ? 1 : tasks.size();
    workers.ForEach(
        tasks.size(), [&](Index task) { (this->*tasks[task])(); }, tasksPerThread);
}

void Graph::ListStars() {
    m_stars = workers.Grouped(nodes.size(), HalfEdgeCount(), [&](Index halfEdge) { return Tail(halfEdge); });
    m_clockwise.resize(HalfEdgeCount());
    workers.ForEach(nodes.size(), [&](Index node) { SortStar(node); });
}

void Graph::ListSteps() {
    m_stepsAlong =
        workers.Grouped(edges.size(), steps.size(), [&](Index step) { return EdgeOf(steps[step].halfEdge); });
}

void Graph::ListPoints() {
    // Without points, a list for every node would hold nothing but its start.
    const auto isPoints = [&](const InputFeature& feature) { return Dimension(feature.type) == 0; };
    if (std::ranges::none_of(input.features, isPoints))
        return;
    m_pointsAt = Lists::Sorting(nodes.size(), [&](auto put) {
        for (Index feature = 0; feature < input.features.size(); ++feature) {
            if (input.DimensionOf(feature) != 0)
                continue;
            for (Index vertex : input.VerticesOf(input.features[feature]))
                put(nodeOfVertex[vertex], feature);
        }
    });
}

// Sorts counterclockwise from just south of due west, with due west itself last: south, east,
// north, west. `Faces` relies on this, both for its sharpest right turns and for taking the front
// half-edge of a westmost node as the one beside open ground.
void Graph::SortStar(Index node) {
    const auto isNorthern = [](WKSPoint direction) { return direction.y > 0 || (direction.y == 0 && direction.x < 0); };
    const std::span<Index> star = m_stars[node];
    std::ranges::sort(star, [&](Index first, Index second) {
        const WKSPoint a = nodes[Head(first)] - nodes[node], b = nodes[Head(second)] - nodes[node];
        return isNorthern(a) != isNorthern(b) ? isNorthern(b) : Cross(a, b) > 0;
    });
    // The clockwise neighbour is the one before in this order, and the first wraps round to the
    // last; a lone half-edge is its own neighbour.
    for (Index place = 0; place < star.size(); ++place)
        m_clockwise[star[place]] = star[place == 0 ? star.size() - 1 : place - 1];
}

void Graph::Forget(Part part) {
    // Exchanging with an empty value gives the memory back, which `clear` would not.
    switch (part) {
        case Part::StepsOfSegments: std::exchange(firstStep, {}); break;
        case Part::NodesOfVertices: std::exchange(nodeOfVertex, {}); break;
        case Part::Steps:
            std::exchange(steps, {});
            std::exchange(m_stepsAlong, {});
            break;
        case Part::Stars: std::exchange(m_stars, {}); break;
    }
}

void Graph::AddFeaturesAlong(Index edge, std::vector<Index>& features) const {
    const size_t before = features.size();
    for (Index step : StepsAlong(edge)) {
        // Only neighbouring repeats are dropped, and `before` keeps entries that the caller
        // already had out of the comparison.
        if (features.size() == before || features.back() != FeatureOf(step))
            features.push_back(FeatureOf(step));
    }
}

// Keeps a polygon only if it runs along the edge an odd number of times, as each second step takes
// back the first: steps of polygons 4, 4, 7 add just 7. This needs the steps of one feature to be
// adjacent.
void Graph::AddPolygonsBoundedBy(Index edge, std::vector<Index>& features) const {
    const size_t before = features.size();
    for (Index step : StepsAlong(edge)) {
        const Index feature = FeatureOf(step);
        if (features.size() > before && features.back() == feature)
            features.pop_back();
        else if (input.features[feature].type == GeometryType::Polygon)
            features.push_back(feature);
    }
}

void Normalize(std::vector<Index>& features) {
    std::ranges::sort(features);
    features.erase(std::unique(features.begin(), features.end()), features.end());
}

}  // namespace kessaline::planar
