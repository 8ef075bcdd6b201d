#pragma once

#include "host/planar/planar_graph.h"

namespace kessaline {

/// A feature as a piecewise overlay plans with it, before its shape is read again.
struct TE_Placed_Feature {
    Source source;
    WKSEnvelope box;
    size_t vertices = 0;
    /// The largest magnitude of its coordinates, which sets the noise that the graph allows for.
    double largestCoordinate = 0;
};

/// How a shape takes part in a piecewise overlay. Throws, naming the feature, where `TE_Graph::Add` would refuse it.
TE_Placed_Feature TE_Place(const Geometry& shape, const Source& source, const TE_Context& context);

/// How finely a piecewise overlay may cut the plane. Level 1 is the square that holds the centres of the boxes of the
/// features of class 0, and each level below cuts each square of the one above into four, in two steps: across the
/// middle into halves, and each half across its middle again. A piece is a square or a half of one, no larger than a
/// square of the top level and no smaller than one of the bottom level; within those bounds, pieces are cut while their
/// graphs would hold more than 262,144 vertices. A bottom level of 1 keeps the whole overlay in one graph.
struct TE_Tile_Levels {
    int top = 1;
    int bottom = 9;
};

/// Adds the shapes of the features to a graph, in the order given, which is that of `TE_Areas_Overlay_Tiled`'s list.
/// Called on the calling thread.
using TE_Read_Features = std::function<void(std::span<const Source> features, TE_Graph& graph)>;

/// Whether `TE_Areas_Overlay_Tiled` can do an operation piece by piece: an `Intersect`, `Identity`, `Clip` or `Erase`,
/// each of whose results names a feature of class 0 first and covers only what that feature covers.
bool TE_Overlays_By_Pieces(const OverlayOptions& options);

/// `TE_Areas_Overlay` of the features, which the list gives in the order of adding (by class, and by id within one),
/// done piece by piece of the plane where that holds less at once: each piece owns the features of class 0 whose boxes
/// are centred in its square, and its graph holds every feature whose box comes within 32 tolerances of the box of one
/// of those. Each graph is read on the calling thread, then built, answered and let go of on one thread, several at
/// once. A piece gives only the results whose first feature it owns; since all that covers or comes near that feature
/// is in its graph, they are those of the whole overlay, with the same features, lineage and vertices: which of the
/// crossings within the tolerance of each other becomes a node is decided by their places, not by the order in which
/// a graph finds them, which features far off change. Only a chain of crossings, each within the tolerance of the
/// next, that runs further than a piece reads could still end otherwise. Results come piece by piece, and within a
/// piece in the order of `TE_Areas_Overlay`. Each feature that collapses or cancels out is told of once, as pieces
/// finish.
void TE_Areas_Overlay_Tiled(std::span<const TE_Placed_Feature> features, const TE_Context& context,
                            const OverlayOptions& options, TE_Tile_Levels levels, const TE_Read_Features& read,
                            const Class_Add_Feature& add);

}  // namespace kessaline
