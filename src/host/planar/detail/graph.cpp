#include "host/planar/detail/graph.h"

#include <algorithm>
#include <array>

#include "host/planar/detail/arc_contacts.h"

namespace kessaline::planar {

Graph::Graph(const Input& given)
    : RefinedInput{WithArcContacts(given)},
      Network(BuildNetwork(refined ? *refined : given, Workers(given.context.poll))),
      input(refined ? *refined : given),
      workers(given.context.poll) {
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

void Graph::SortStar(Index node) {
    const auto isNorthern = [](WKSPoint direction) { return direction.y > 0 || (direction.y == 0 && direction.x < 0); };
    const std::span<Index> star = m_stars[node];
    std::ranges::sort(star, [&](Index first, Index second) {
        const WKSPoint a = nodes[Head(first)] - nodes[node], b = nodes[Head(second)] - nodes[node];
        return isNorthern(a) != isNorthern(b) ? isNorthern(b) : Cross(a, b) > 0;
    });
    for (Index place = 0; place < star.size(); ++place)
        m_clockwise[star[place]] = star[place == 0 ? star.size() - 1 : place - 1];
}

void Graph::AddFeaturesAlong(Index edge, std::vector<Index>& features) const {
    const size_t before = features.size();
    for (Index step : StepsAlong(edge)) {
        if (features.size() == before || features.back() != FeatureOf(step))
            features.push_back(FeatureOf(step));
    }
}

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
