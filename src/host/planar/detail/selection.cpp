/*
 * Chooses the features an overlay graph is built from, and reports those that come to nothing in
 * it. Both forms of WithOverlayGraph ask a short-lived Selection which operand each feature
 * belongs to, let WithoutFarFeatures try to make a smaller input, and hand the graph of whichever
 * input is used to the callback. CollapseReport works in two stages: its constructor reads the
 * steps of the paths, and Tell later needs the faces.
 */
#include "host/planar/detail/selection.h"

#include "host/geometry/spatial_index.h"

namespace kessaline::planar {

/// Features mostly come class by class. Then a feature's class is told by where it lies among them, without a look at
/// its entry, which would be a wait for memory at every face of a large graph.
Selection::Selection(const Input& input, const OverlayOptions& options) : m_input(input), m_options(options) {
    constexpr int c_mostClasses = 1 << 16;
    const auto classOf = [](const InputFeature& feature) { return feature.source.classNumber; };
    if (input.features.empty() || classOf(input.features.front()) < 0 ||
        classOf(input.features.back()) > c_mostClasses || !std::ranges::is_sorted(input.features, {}, classOf))
        return;
    // Entry c ends up as the first feature of class c or higher, so a class without features
    // repeats the entry of the next one. Classes 0, 0, 2 give 0, 2, 2; ClassOf then finds one
    // entry not above feature 1 and answers 0, and three not above feature 2 and answers 2. When
    // the test above fails, the table stays empty and ClassOf reads the entries instead.
    for (Index feature = 0; feature < input.features.size(); ++feature) {
        while (std::ssize(m_firstOfClass) <= classOf(input.features[feature]))
            m_firstOfClass.push_back(feature);
    }
}

namespace {

WKSEnvelope BoxOf(const Input& input, Index feature) {
    WKSEnvelope box;
    for (Index vertex : input.VerticesOf(input.features[feature]))
        box.Include(input.xy[vertex]);
    return box;
}

/// The input without the features of its larger operand that are far from all of the other; none when the operation
/// needs those too, or when there are too few of them to pay for the copy.
std::optional<Input> WithoutFarFeatures(const Input& input, const Selection& selection) {
    constexpr double reachInTolerances = 10;
    const IndexRange features(0, input.features.size());
    const auto verticesWhere = [&](auto&& test) {
        size_t count = 0;
        for (Index feature : features)
            count += test(feature) ? input.VerticesOf(input.features[feature]).size() : 0;
        return count;
    };
    // Size is counted in vertices, not features. On an exact half, B counts as the larger.
    const bool largerIsA = 2 * verticesWhere([&](Index feature) { return selection.IsA(feature); }) > input.xy.size();
    if (!selection.NeedsToMeet(largerIsA) || input.xy.size() <= Workers::c_chunk)
        return std::nullopt;

    // Boxes are grown by ten tolerances on this side only, so features that merely come close to
    // the smaller operand are kept as well.
    std::vector<WKSEnvelope> reaches;
    for (Index feature : features) {
        if (selection.IsA(feature) != largerIsA)
            reaches.push_back(BoxOf(input, feature).Expanded(reachInTolerances * input.Tolerance()));
    }
    const SpatialIndex smaller(reaches);
    // One byte per feature, not vector<bool>, whose packed bits could not be written from several
    // threads at once.
    std::vector<uint8_t> keep(features.size());
    Workers(input.context.poll, input.context.onOneThread).ForEach(keep.size(), [&](Index feature) {
        keep[feature] =
            selection.IsA(feature) != largerIsA || smaller.Any(BoxOf(input, feature), [](Index) { return true; });
    });
    // The copy is made only if at least an eighth of the vertices drop out: of 80,000, 10,000 or
    // more.
    if (8 * verticesWhere([&](Index feature) { return !keep[feature]; }) < input.xy.size())
        return std::nullopt;
    return input.Subset(keep);
}

}  // namespace

void WithOverlayGraph(const TE_Graph& input, const OverlayOptions& options,
                      const std::function<void(Graph&)>& overlay) {
    WithinMemory([&] {
        const Input& all = input.GetInput();
        // Declared before the graph, so that the copy outlives it.
        const std::optional<Input> near = WithoutFarFeatures(all, Selection(all, options));
        Graph graph(near ? *near : all);
        overlay(graph);
    });
}

void WithOverlayGraph(TE_Graph&& input, const OverlayOptions& options, const std::function<void(Graph&)>& overlay) {
    WithinMemory([&] {
        Input& all = input.GetInputToUseUp();
        std::optional<Input> near = WithoutFarFeatures(all, Selection(all, options));
        // The features far from the other operand are gone for good.
        if (near)
            std::exchange(all, Input(all.context));
        // The replaced input is destroyed at the end of the exchange above, so it no longer takes
        // up memory while the graph is built.
        Input& used = near ? *near : all;
        Graph graph(used, Graph::Uses::Up);
        overlay(graph);
    });
}

CollapseReport::CollapseReport(const Graph& graph, const OverlayOptions& options) : m_graph(graph), m_options(options) {
    if (!options.onCollapse)
        return;
    m_collapses.resize(graph.input.features.size());
    const auto hasNoSteps = [&](Index path) { return graph.StepsOfPath(path).empty(); };
    graph.workers.ForEach(m_collapses.size(), [&](Index feature) {
        // A feature without paths counts as collapsed too, since all_of holds for an empty range.
        m_collapses[feature] = std::ranges::all_of(graph.input.features[feature].Paths(), hasNoSteps);
    });
}

void CollapseReport::Tell(const Faces& faces) const {
    if (!m_options.onCollapse)
        return;
    std::vector<std::atomic<bool>> coversAFace(m_graph.input.features.size());
    m_graph.workers.ForEach(faces.Count(), [&](Index face) {
        for (Index feature : faces.CoverOf(face)) {
            // Flags only go from false to true, so relaxed order is enough. Reading first spares
            // the threads from contending for the memory of a flag that is already set.
            if (!coversAFace[feature].load(std::memory_order_relaxed))
                coversAFace[feature].store(true, std::memory_order_relaxed);
        }
    });
    // Runs on the calling thread, so the callbacks come one at a time and in the order of the
    // features.
    for (Index number = 0; const InputFeature& feature : m_graph.input.features) {
        const bool allCollapse = m_collapses[number];
        // A polygon without a face goes to onCancel only if some path still has steps, its rings
        // enclose area and that callback is set; otherwise it goes to onCollapse. A line is told
        // of only when all its paths collapsed, not when some did.
        if (feature.type == GeometryType::Polygon && !coversAFace[number] && !allCollapse && m_options.onCancel &&
            m_graph.input.EnclosesArea(number))
            m_options.onCancel(feature.source);
        else if ((feature.type == GeometryType::Polygon && !coversAFace[number]) ||
                 (feature.type == GeometryType::Polyline && allCollapse))
            m_options.onCollapse(feature.source);
        ++number;
    }
}

}  // namespace kessaline::planar
