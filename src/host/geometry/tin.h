#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "host/geometry/geometry.h"

namespace kessaline {

/// Nodes, directed edges and triangles of a `Tin` are numbered from 1; 0 and -1 name nothing.
using TinIndex = int32_t;

/// A constrained Delaunay triangulation in memory, with a 32-bit tag on every node, edge and triangle.
///
/// Its guarantees, each tested under its name:
/// - Frame: nodes 1 to 4 are the corners of a frame round the envelope that the triangulation was made for, in
///   counter-clockwise order from the lower left. Every other node lies strictly inside it. A triangle that has a
///   corner lies outside the data area, and the convex hull of the other nodes is always a chain of edges.
/// - Delaunay off the constraints: no node that a triangle can see, across edges that are not constrained, lies inside
///   its circumcircle. Every decision is exact, so grids, rows and circles of points need no care.
/// - Constraints as edge chains: each segment of an inserted polyline or ring is the union of constrained edges (type
///   1) that carry its tag. The chain passes through every node that lies on the segment, and where two constraints
///   cross it passes through a node of kind 8 made there, with tag 0, shared by both. A node already there that lies
///   on both to within a rounding of the coordinates (a millionth of a millionth of the largest) serves as their
///   meeting instead, so a line given again over lines that cross it, or nearly along another, adds no node.
/// - Index relations: `TriangleAcross(e)` is `TriangleOf(Twin(e))`; the three edges of a triangle run
///   counter-clockwise, each starting where the one before ends; repeating `TurnAcross` (clockwise) or `TurnWithin`
///   (counter-clockwise) about a node visits every edge that leaves it and comes back. Indices never change once given,
///   except that inserting takes triangles apart: the edges and triangles of a region that an insertion rebuilds keep
///   their numbers but not their places.
/// - Tags stay as they are written until they are written again; a triangle that an insertion rebuilds takes the tag
///   of the triangle that held its place.
///
/// Inserting is for one thread; once built, any thread may ask.
class Tin {
public:
    static constexpr int c_frameKind = 0, c_dataKind = 4, c_crossingKind = 8;

    struct Node {
        double x = 0, y = 0, z = 0;
        int32_t tag = 0;
        int32_t kind = c_dataKind;

        WKSPoint XY() const { return {x, y}; }
    };

    struct Circle {
        WKSPoint center;
        double radius = 0;
    };

    /// A connected set of triangles, with its outline: rings of its own edges, each closed and passing no node twice,
    /// the outer ones counter-clockwise and those round holes clockwise. Rings may meet at a node.
    struct Region {
        std::vector<TinIndex> triangles;
        std::vector<std::vector<TinIndex>> rings;
    };

    /// The frame is the envelope grown by twice its size (by 1 when it has none).
    explicit Tin(const WKSEnvelope& envelope);

    // Inserting.

    /// The node at the point: an existing one when it has the very same x and y, which then keeps its z, tag and kind.
    /// Throws when the point is not strictly inside the frame or not a number.
    TinIndex AddPoint(WKSPoint point, double z, int32_t tag, int32_t kind = c_dataKind);
    /// `AddPoint` for many points, in an order that keeps the work short. The nodes come in the order of the points.
    std::vector<TinIndex> AddPoints(std::span<const WKSPoint> points, std::span<const double> z, int32_t tag);
    /// Makes the segment between two nodes a chain of constrained edges with the tag.
    void AddConstraint(TinIndex from, TinIndex to, int32_t tag);
    /// Each path of a polyline as a chain of constraints tagged with `tag`; heights from its Z, else `z`.
    void AddPolyline(const Geometry& line, int32_t tag, double z = 0);
    /// One part of a polygon: its outer ring and the holes among `paths`, the outer ring first, running either way.
    /// The rings become constraints; their nodes, edges and the triangles inside the part take the tag.
    void AddPolygonPart(const Geometry& polygon, std::span<const size_t> paths, int32_t tag, double z = 0);
    /// The same for rings given by their nodes, which need not repeat the first node at the end.
    void AddPolygonPart(std::span<const std::vector<TinIndex>> rings, int32_t tag);

    // Nodes.

    TinIndex NodeCount() const { return static_cast<TinIndex>(m_nodes.size()) - 1; }
    const Node& NodeAt(TinIndex node) const { return m_nodes[node]; }
    WKSPoint PointOf(TinIndex node) const { return m_nodes[node].XY(); }
    void SetNodeTag(TinIndex node, int32_t tag) { m_nodes[node].tag = tag; }
    bool IsFrameNode(TinIndex node) const { return node >= 1 && node <= 4; }
    /// An edge that leaves the node.
    TinIndex EdgeFrom(TinIndex node) const { return m_leaving[node]; }
    /// The edges that leave the node, counter-clockwise.
    std::vector<TinIndex> EdgesAround(TinIndex node) const;
    /// The triangles that have the node as a corner, counter-clockwise.
    std::vector<TinIndex> TrianglesAround(TinIndex node) const;
    /// How many constrained edges end at the node.
    int ConstrainedEdgesAt(TinIndex node) const;

    // Directed edges.

    TinIndex EdgeCount() const { return static_cast<TinIndex>(m_edges.size()) - 1; }
    TinIndex From(TinIndex edge) const { return m_edges[edge].from; }
    TinIndex To(TinIndex edge) const { return m_edges[NextInTriangle(edge)].from; }
    /// 0 for an edge of the frame, which has nothing beyond it.
    TinIndex Twin(TinIndex edge) const { return m_edges[edge].twin; }
    static TinIndex NextInTriangle(TinIndex edge) { return (edge - 1) % 3 == 2 ? edge - 2 : edge + 1; }
    static TinIndex PreviousInTriangle(TinIndex edge) { return (edge - 1) % 3 == 0 ? edge + 2 : edge - 1; }
    static TinIndex TriangleOf(TinIndex edge) { return (edge - 1) / 3 + 1; }
    TinIndex TriangleAcross(TinIndex edge) const { return Twin(edge) > 0 ? TriangleOf(Twin(edge)) : 0; }
    /// The next edge clockwise about the start of this one, through the triangle across it; 0 past the frame.
    TinIndex TurnAcross(TinIndex edge) const { return Twin(edge) > 0 ? NextInTriangle(Twin(edge)) : 0; }
    /// The next edge counter-clockwise about the start of this one, through its own triangle; 0 past the frame.
    TinIndex TurnWithin(TinIndex edge) const { return Twin(PreviousInTriangle(edge)); }
    /// 1 for a constrained edge, 0 for one that the triangulation chose.
    int EdgeType(TinIndex edge) const { return m_types[edge]; }
    bool IsConstrained(TinIndex edge) const { return m_types[edge] == 1; }
    int32_t EdgeTag(TinIndex edge) const { return m_edges[edge].tag; }
    /// A value of the caller's, 0 until set, kept by both directions of the edge.
    int32_t EdgeValue(TinIndex edge) const { return m_edges[edge].value; }
    void SetEdgeValue(TinIndex edge, int32_t value);
    double EdgeLength(TinIndex edge) const;
    /// In degrees from 0 to 360, counter-clockwise from the x axis.
    double EdgeDirection(TinIndex edge) const;
    /// The edge from one node to another, 0 when there is none.
    TinIndex FindEdge(TinIndex from, TinIndex to) const;

    // Triangles.

    TinIndex TriangleCount() const { return static_cast<TinIndex>(m_triangleTags.size()) - 1; }
    /// The edge at position 0, 1 or 2; the edges run counter-clockwise.
    static TinIndex EdgeOf(TinIndex triangle, int position) { return 3 * (triangle - 1) + 1 + position; }
    TinIndex NodeOf(TinIndex triangle, int position) const { return From(EdgeOf(triangle, position)); }
    int32_t TriangleTag(TinIndex triangle) const { return m_triangleTags[triangle]; }
    void SetTriangleTag(TinIndex triangle, int32_t tag) { m_triangleTags[triangle] = tag; }
    double TriangleArea(TinIndex triangle) const;
    Circle Circumcircle(TinIndex triangle) const;
    WKSPoint Centroid(TinIndex triangle) const;
    /// Whether no corner of the triangle is a corner of the frame.
    bool IsInsideDataArea(TinIndex triangle) const;
    bool IsEdgeInsideDataArea(TinIndex edge) const { return IsInsideDataArea(TriangleOf(edge)); }
    /// How many of the triangle's edges are constrained.
    int ConstrainedEdgeCount(TinIndex triangle) const;
    /// One flag for each triangle, from index 1: the triangles of the data area that lie along its outline within the
    /// tolerance of it. Where vertices lie on a straight stretch of the outline, their coordinates rounded just inside
    /// it, the outline bridges them and leaves slivers of no width between; an outline through those vertices leaves
    /// the slivers outside, as it does where the vertices lie on it exactly. A vertex within the tolerance of an end
    /// of the stretch is left as it is.
    std::vector<uint8_t> SliversAlongOutline(double tolerance) const;

    // Queries.

    /// The triangle that holds the point, one of them when it lies on an edge; 0 outside the frame. The search walks
    /// from `near` when it is given, and is quick when that lies close to the point.
    TinIndex TriangleAt(WKSPoint point, TinIndex near = 0) const;
    /// The triangles that can be reached from the seed without crossing a constrained edge.
    std::vector<TinIndex> FloodWithinConstraints(TinIndex seed) const;
    /// The same, leaving out the triangles that `seen` (one flag for each, from index 1) marks already, and marking
    /// those that it reaches: a caller that floods every region of a large net keeps one list of flags for all.
    std::vector<TinIndex> FloodWithinConstraints(TinIndex seed, std::vector<uint8_t>& seen) const;
    /// The triangles that can be reached from the seed across any edges, through triangles whose tags lie in
    /// [lowest, highest]; nothing when the seed's own tag does not.
    Region RegionAround(TinIndex seed, int32_t lowest, int32_t highest) const;
    /// The triangles that have a point in the rectangle or on its edge.
    std::vector<TinIndex> TrianglesIn(const WKSEnvelope& envelope) const;

private:
    struct HalfEdge {
        TinIndex from = 0, twin = 0;
        int32_t tag = 0, value = 0;
    };

    TinIndex InsertNode(WKSPoint point, double z, int32_t tag, int32_t kind);
    TinIndex Locate(WKSPoint point, TinIndex start) const;
    void SplitTriangle(TinIndex triangle, TinIndex node);
    void SplitEdge(TinIndex edge, TinIndex node);
    void RestoreDelaunay(TinIndex node);
    bool ShouldFlip(TinIndex edge) const;
    void Flip(TinIndex edge);
    bool IsInCircumcircle(TinIndex a, TinIndex b, TinIndex c, TinIndex point) const;
    /// Runs a constraint from one node to another; `path`, when given, receives each node that it passes after
    /// `from`, up to `to`.
    void InsertSegment(TinIndex from, TinIndex to, int32_t tag, int depth, std::vector<TinIndex>* path = nullptr);
    TinIndex MeetConstraint(TinIndex from, TinIndex to, TinIndex edge, int32_t tag, int depth,
                            std::vector<TinIndex>* path);
    TinIndex SplitConstraint(TinIndex edge, WKSPoint crossing, int depth);
    void TriangulateSide(TinIndex from, TinIndex to, std::span<const TinIndex> chain,
                         std::vector<std::array<TinIndex, 3>>& triangles) const;
    void Replace(std::span<const TinIndex> oldTriangles, std::span<const std::array<TinIndex, 3>> newTriangles);
    void Constrain(TinIndex edge, int32_t tag);
    void Unconstrain(TinIndex edge);
    std::vector<TinIndex> ChainBetween(TinIndex from, TinIndex to) const;

    std::vector<Node> m_nodes;
    std::vector<TinIndex> m_leaving;
    std::vector<HalfEdge> m_edges;
    std::vector<uint8_t> m_types;
    std::vector<int32_t> m_triangleTags;
    WKSEnvelope m_frame;
    /// How near a node must lie to two constraints for them to meet there; see `MeetConstraint`.
    double m_snap = 0;
    TinIndex m_lastTriangle = 1;
    /// Scratch of `Replace`.
    struct RimEdge {
        uint64_t key;
        HalfEdge outside;
        TinIndex outer;
        uint8_t type;
        int32_t triangleTag;
    };
    std::vector<RimEdge> m_rim;
    std::vector<std::pair<uint64_t, TinIndex>> m_newEdges;
    std::vector<TinIndex> m_flips, m_sortedOld;
};

}  // namespace kessaline
