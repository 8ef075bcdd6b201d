#pragma once

#include "host/planar/detail/faces.h"

namespace kessaline::planar {

/// What an overlay operation makes of a place (a face, an edge or a node), given the features that cover it.
class Selection {
public:
    Selection(const Input& input, const OverlayOptions& options);

    /// Whether results are told apart by all that covers them, rather than being pieces of single features.
    bool CutsAtEveryBoundary() const { return m_options.operation <= OverlayOperation::SymmetricDifference; }
    bool SeeksOverlapsOfOneClass() const {
        return m_options.operation == OverlayOperation::Intersect && m_options.classCount == 1;
    }

    /// Whether the place is in the result; of an operation on single features, in that of `feature`.
    bool Keeps(Indexes cover, Index feature = c_none) const {
        const auto hasA = [&] { return std::ranges::any_of(cover, [&](Index other) { return IsA(other); }); };
        switch (m_options.operation) {
            case OverlayOperation::Union: return !cover.empty();
            case OverlayOperation::Intersect:
                return SeeksOverlapsOfOneClass() ? cover.size() > 1 : HasEveryClass(cover);
            case OverlayOperation::Identity: return hasA();
            case OverlayOperation::SymmetricDifference: return hasA() != HasB(cover);
            case OverlayOperation::Clip: return IsA(feature) && HasB(cover);
            case OverlayOperation::Erase: return !HasB(cover);
            case OverlayOperation::Update:
            case OverlayOperation::UpdateWithoutBorders: return !IsA(feature) || !HasB(cover);
        }
        return false;
    }

    /// Whether a feature of A, or one of B, has no bearing on the result unless it meets the other operand.
    bool NeedsToMeet(bool ofA) const {
        using enum OverlayOperation;
        const OverlayOperation operation = m_options.operation;
        if (m_options.fillGaps || SeeksOverlapsOfOneClass())
            return false;
        return operation == Intersect || operation == Clip || (!ofA && (operation == Identity || operation == Erase));
    }

    int ClassOf(Index feature) const {
        if (m_firstOfClass.empty())
            return m_input.features[feature].source.classNumber;
        return static_cast<int>(std::ranges::upper_bound(m_firstOfClass, feature) - m_firstOfClass.begin()) - 1;
    }
    bool IsA(Index feature) const { return ClassOf(feature) == 0; }
    bool HasB(Indexes cover) const {
        return std::ranges::any_of(cover, [&](Index feature) { return !IsA(feature); });
    }

private:
    bool HasEveryClass(Indexes cover) const {
        return std::ranges::all_of(std::views::iota(0, m_options.classCount), [&](int classNumber) {
            return std::ranges::any_of(cover, [&](Index feature) { return ClassOf(feature) == classNumber; });
        });
    }

    const Input& m_input;
    OverlayOptions m_options;
    /// Where features come class by class, as they mostly do: the first feature of class c or a later one, for each c.
    std::vector<Index> m_firstOfClass;
};

/// Builds the graph for an overlay and runs it. Where a large input is overlaid with a small one, most of it tends to
/// lie too far off to matter, and is left out of the graph.
void WithOverlayGraph(const TE_Graph& input, const OverlayOptions& options, const std::function<void(Graph&)>& overlay);
/// The same, with a graph that uses its input up.
void WithOverlayGraph(TE_Graph&& input, const OverlayOptions& options, const std::function<void(Graph&)>& overlay);

/// Tells `options.onCollapse` of the lines that run along no edge and the polygons that cover no face, and
/// `options.onCancel` of the polygons among those whose rings enclose area. Which paths run along no edge is known
/// before the faces are traced, so that the graph can let go of the steps of the paths meanwhile.
class CollapseReport {
public:
    CollapseReport(const Graph& graph, const OverlayOptions& options);
    void Tell(const Faces& faces) const;

private:
    const Graph& m_graph;
    const OverlayOptions& m_options;
    /// For each feature, whether all its paths collapse.
    std::vector<uint8_t> m_collapses;
};

inline void ReportCollapsed(const Graph& graph, const Faces& faces, const OverlayOptions& options) {
    CollapseReport(graph, options).Tell(faces);
}

}  // namespace kessaline::planar
