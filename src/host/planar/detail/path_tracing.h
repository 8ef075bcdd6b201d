#pragma once

#include "host/planar/detail/graph.h"

/// Turns ways through the graph back into paths of shapes, with their Z, M and curves.
namespace kessaline::planar {

/// The node with the Z and M that a step's segment has there.
Vertex VertexOn(const Graph& graph, Index step, Index node);

/// What becomes of a node that was put into the middle of a straight segment without bending it.
enum class InsertedNodes { Keep, Drop };

/// Adds a path along consecutive steps of one input path.
void TraceSteps(const Graph& graph, IndexRange steps, InsertedNodes inserted, Geometry& shape);

/// Whether arcs come back over the chords that stand for them.
enum class Curves { Restored, Chords };

/// Whether `TraceHalfEdges` asks for the steps of the input's segments and where its vertices went: for the heights,
/// measures and curves that the nodes do not hold.
inline bool TracingNeedsSteps(const Input& input) {
    return !input.z.empty() || !input.m.empty() || !input.arcs.empty();
}

/// Adds a path, or to a polygon a ring, along half-edges that may come from many features. Z and M are taken from
/// the `preferred` ones (in ascending order) where those have any. At the `keptNodes` (ascending), a curve ends.
void TraceHalfEdges(const Graph& graph, Indexes halfEdges, Indexes preferred, Geometry& shape, Indexes keptNodes = {},
                    Curves curves = Curves::Restored);

}  // namespace kessaline::planar
