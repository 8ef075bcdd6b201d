/*
 * Builds area features from the faces of a planar graph, for overlays and for lines with labels.
 * Each delivery works out which faces belong together, by cover, feature or gap, and gives
 * `Deliver` a function that assembles one such area at a time. `AreaOverlay` strips its graph of
 * parts while it is constructed, so whatever runs later has only the faces and the rest of the
 * graph. Collapses are told first, and gaps follow the areas.
 */
#include "host/planar/detail/area_assembly.h"
#include "host/planar/detail/path_tracing.h"
#include "host/planar/detail/results.h"
#include "host/planar/detail/selection.h"

namespace kessaline {
namespace planar {
namespace {

class AreaOverlay {
public:
    AreaOverlay(Graph& graph, const OverlayOptions& options)
        : m_graph(graph),
          m_options(options),
          m_selection(graph.input, options),
          m_collapses(graph, m_options),
          m_faces(FacesOf(graph)) {}

    void Run(const Class_Add_Feature& add) const {
        m_collapses.Tell(m_faces);
        if (m_selection.CutsAtEveryBoundary())
            DeliverByCover(add);
        else
            DeliverByFeature(add);
        if (m_options.fillGaps)
            DeliverGaps(add);
    }

private:
    /// Tracing areas asks only for the edges, the nodes, the order round each node and the faces, unless it restores
    /// heights, measures or curves; the rest of the graph goes as soon as no step needs it.
    static Faces FacesOf(Graph& graph) {
        const bool keepSteps = TracingNeedsSteps(graph.input);
        graph.Forget(Graph::Part::StepsOfSegments);
        if (!keepSteps)
            graph.Forget(Graph::Part::NodesOfVertices);
        // Built between the two rounds of forgetting, so that the parts dropped below are still
        // there for it.
        Faces faces(graph);
        graph.Forget(Graph::Part::Stars);
        if (!keepSteps)
            graph.Forget(Graph::Part::Steps);
        return faces;
    }

    template <class Test>
    std::vector<Index> BoundedFacesWhere(Test&& test) const {
        return m_graph.workers.Collect<Index>(m_faces.Count(), [&](Index face, std::vector<Index>& found) {
            // The outside is ruled out by its index, so that a test that accepts an empty cover
            // cannot bring it in.
            if (face != Faces::c_outside && test(m_faces.CoverOf(face)))
                found.push_back(face);
        });
    }

    // `faces` must ascend, as `AssembleArea` looks neighbours up in it by binary search.
    // `features` serve twice: as those preferred in tracing and as the sources of the result; for
    // a gap there are none.
    void AddArea(Indexes faces, Indexes features, Results& results) const {
        AddResult(AssembleArea(m_graph, m_faces, faces, features), m_graph.input.SourcesOf(features),
                  m_options.multipart, results);
    }

    void DeliverByCover(const Class_Add_Feature& add) const {
        const Lists groups = GroupByFeatures(
            BoundedFacesWhere([&](Indexes cover) { return m_selection.Keeps(cover); }),
            [&](Index face) { return m_faces.CoverOf(face); }, m_graph.workers);
        const auto produce = [&](Index group, Results& results) {
            // The faces were grouped by their cover, so that of the first stands for the whole
            // group.
            AddArea(groups[group], m_faces.CoverOf(groups[group].front()), results);
        };
        Deliver(m_graph, groups.Count(), produce, add);
    }

    void DeliverByFeature(const Class_Add_Feature& add) const {
        const std::vector<Index> takerOfFace = TakersOfCutAreas();
        const Lists facesOfFeature = Lists::Sorting(m_graph.input.features.size(), [&](auto put) {
            for (Index face = 0; face < m_faces.Count(); ++face) {
                // A face with a taker goes to that feature alone; without the `continue`, the
                // areas of A that cover it would get it as well.
                if (takerOfFace[face] != c_none) {
                    put(takerOfFace[face], face);
                    continue;
                }
                for (Index feature : m_faces.CoverOf(face)) {
                    // Asked for each feature of the cover, so a face covered by features 2 and 5
                    // can end up in the areas of both.
                    if (m_selection.Keeps(m_faces.CoverOf(face), feature))
                        put(feature, face);
                }
            }
        });
        const auto produce = [&](Index feature, Results& results) {
            AddArea(facesOfFeature[feature], {&feature, 1}, results);
        };
        Deliver(m_graph, facesOfFeature.Count(), produce, add);
    }

    /// For an update without borders: the area of B that takes in each face of what is left of A. Each spreads over
    /// its outline for as long as it meets only areas of A that it overlaps.
    std::vector<Index> TakersOfCutAreas() const {
        std::vector<Index> takers(m_faces.Count(), c_none);
        // With no takers set, `DeliverByFeature` goes by the covers alone.
        if (m_options.operation != OverlayOperation::UpdateWithoutBorders)
            return takers;
        std::vector<Index> reached = BoundedFacesWhere([&](Indexes cover) { return m_selection.HasB(cover); });
        // `reached` is both the list and the queue of a breadth-first search. It grows inside the
        // loop, so it is walked by position, as iterators would not survive a reallocation.
        for (size_t i = 0; i < reached.size(); ++i) {
            const Indexes cover = m_faces.CoverOf(reached[i]);
            // Faces that the search starts from have a feature of B in their cover, and the first
            // one becomes the taker. Faces added later have none, and pass on the taker they were
            // given.
            const auto ofB = std::ranges::find_if(cover, [&](Index feature) { return !m_selection.IsA(feature); });
            const Index taker = ofB != cover.end() ? *ofB : takers[reached[i]];
            for (Index halfEdge : m_faces.BoundaryOf(reached[i])) {
                const Index beyond = m_faces.LeftOf(halfEdge);
                const Indexes coverBeyond = m_faces.CoverOf(beyond);
                // Covers can only stay the same or shrink along the way. With 7 a feature of B, a
                // face covered by {1, 2, 7} passes 7 to a neighbour covered by {1}; from there it
                // goes on to another {1}, but not to {1, 2}, since {1} does not include 2.
                if (takers[beyond] == c_none && !m_selection.HasB(coverBeyond) && !coverBeyond.empty() &&
                    std::ranges::includes(cover, coverBeyond)) {
                    // Set before the face is queued, so that the first to reach it keeps it, no
                    // face is queued twice and the search ends.
                    takers[beyond] = taker;
                    reached.push_back(beyond);
                }
            }
        }
        return takers;
    }

    void DeliverGaps(const Class_Add_Feature& add) const {
        const Lists gaps = m_faces.Gaps();
        Deliver(
            m_graph, gaps.Count(), [&](Index gap, Results& results) { AddArea(gaps[gap], {}, results); }, add);
    }

    const Graph& m_graph;
    const OverlayOptions m_options;
    const Selection m_selection;
    // Members are initialized in the order of declaration: this one is constructed while the graph
    // is still whole, before `FacesOf` forgets parts of it for `m_faces`.
    const CollapseReport m_collapses;
    const Faces m_faces;
};

void DeliverLabeledAreas(const Graph& graph, const Class_Add_Feature& add) {
    const Faces faces(graph);
    const Lists labelsOfFace = Lists::Sorting(faces.Count(), [&](auto put) {
        for (Index node = 0; node < graph.nodes.size(); ++node) {
            for (Index label : graph.PointsAt(node))
                faces.ForEachAround(node, [&](Index face) { put(face, label); });
        }
    });
    const auto produce = [&](Index face, Results& results) {
        if (face == Faces::c_outside)
            return;
        std::vector<Index> features(labelsOfFace[face].begin(), labelsOfFace[face].end());
        std::ranges::copy(faces.CoverOf(face), std::back_inserter(features));
        // Labels and cover are joined end to end, and a feature can come in twice, as through two
        // nodes of one face, so the list is normalized before it is used.
        Normalize(features);
        // Each face becomes an area of its own, even beside a neighbour with the same features.
        results.push_back({AssembleArea(graph, faces, {&face, 1}, features), graph.input.SourcesOf(features)});
    };
    Deliver(graph, faces.Count(), produce, add);
}

}  // namespace
}  // namespace planar

void TE_Areas_Overlay(const TE_Graph& input, const OverlayOptions& options, const Class_Add_Feature& add) {
    planar::WithOverlayGraph(input, options,
                             [&](planar::Graph& graph) { planar::AreaOverlay(graph, options).Run(add); });
}

// The input is moved into the overlay, so the caller must not count on its contents afterwards.
void TE_Areas_Overlay_Using_Up(TE_Graph&& input, const OverlayOptions& options, const Class_Add_Feature& add) {
    planar::WithOverlayGraph(std::move(input), options,
                             [&](planar::Graph& graph) { planar::AreaOverlay(graph, options).Run(add); });
}

void TE_Labeled_Areas_Create_From_Lines(const TE_Graph& input, const Class_Add_Feature& add) {
    planar::WithGraph(input, [&](const planar::Graph& graph) { planar::DeliverLabeledAreas(graph, add); });
}

}  // namespace kessaline
