#pragma once

#include <optional>

#include "host/planar/detail/noding.h"

namespace kessaline::planar {

/// The input that a graph is built of, where it differs from the one given.
struct RefinedInput {
    std::optional<Input> refined;
};

/// A network that knows what meets at each node and what runs along each edge.
class Graph : private RefinedInput, public Network {
public:
    explicit Graph(const Input& input);
    /// Of an input that is the graph's to use up: it lets go of the positions of its vertices as soon as the nodes
    /// hold them, unless tracing asks for more of the input than its positions.
    enum class Uses { Up };
    Graph(Input& input, Uses);
    Graph(const Graph&) = delete;

    size_t HalfEdgeCount() const { return 2 * edges.size(); }
    Index Tail(Index halfEdge) const {
        return RunsAgainst(halfEdge) ? edges[EdgeOf(halfEdge)].to : edges[EdgeOf(halfEdge)].from;
    }
    Index Head(Index halfEdge) const { return Tail(Twin(halfEdge)); }

    /// The half-edges that leave a node, counter-clockwise from the west. One due west comes last.
    Indexes Star(Index node) const { return m_stars[node]; }
    /// The neighbour of a half-edge in the star of its tail.
    Index ClockwiseOf(Index halfEdge) const { return m_clockwise[halfEdge]; }

    /// In ascending order, and so by feature.
    Indexes StepsAlong(Index edge) const { return m_stepsAlong[edge]; }
    IndexRange StepsOfPath(Index path) const {
        return {firstStep[input.pathStarts[path]], firstStep[input.pathStarts[path + 1]]};
    }
    Index FeatureOf(Index step) const { return input.featureOfVertex[steps[step].segment]; }
    /// An input vertex at the place of its node.
    Vertex SnappedVertex(Index vertex) const {
        const Vertex given = input.VertexAt(vertex);
        return {nodes[nodeOfVertex[vertex]].x, nodes[nodeOfVertex[vertex]].y, given.z, given.m};
    }
    /// The point features at a node, once for each of their points there.
    Indexes PointsAt(Index node) const { return node < m_pointsAt.Count() ? m_pointsAt[node] : Indexes(); }

    /// What a graph can let go of once a step no longer needs it, as the largest graphs are at their peak while their
    /// results are traced: where the input's segments run (`firstStep`), where its vertices went (`nodeOfVertex`), the
    /// steps (`steps` and `StepsAlong`) and the stars (`Star`). The edges, the nodes and `ClockwiseOf` stay.
    enum class Part { StepsOfSegments, NodesOfVertices, Steps, Stars };
    void Forget(Part part);

    /// Appends the features that run along an edge, in ascending order and once each.
    void AddFeaturesAlong(Index edge, std::vector<Index>& features) const;
    /// The same for only the polygons that the edge bounds: those that run along it an odd number of times.
    void AddPolygonsBoundedBy(Index edge, std::vector<Index>& features) const;

    const Input& input;
    const Workers workers;

private:
    Graph(const Input& given, Input* usedUp);

    void ListStars();
    void ListSteps();
    void ListPoints();
    void SortStar(Index node);

    Lists m_stars, m_stepsAlong, m_pointsAt;
    std::vector<Index> m_clockwise;
};

/// Brings a list of features into the form in which lists are compared: ascending, and each once.
void Normalize(std::vector<Index>& features);

}  // namespace kessaline::planar
