#pragma once

#include <algorithm>
#include <array>
#include <memory>
#include <optional>

#include "engines/generalization/edit_grid.h"
#include "engines/generalization/element_class.h"
#include "host/data/row.h"
#include "host/geometry/geometry.h"
#include "host/geometry/spatial_index.h"

namespace kessaline {

class PointLocator;
class SnapTable;

/// A short list of ids that holds up to two without a heap: most vertices have two segments, most segments one owner.
class SmallIds {
public:
    SmallIds() = default;
    SmallIds(std::initializer_list<ElementId> ids) {
        for (const ElementId id : ids)
            push_back(id);
    }
    SmallIds(const SmallIds& other) { *this = other; }
    SmallIds& operator=(const SmallIds& other) {
        if (this != &other) {
            m_size = other.m_size;
            std::copy(std::begin(other.m_inline), std::end(other.m_inline), m_inline);
            m_more = other.m_more ? std::make_unique<std::vector<ElementId>>(*other.m_more) : nullptr;
        }
        return *this;
    }
    SmallIds(SmallIds&&) = default;
    SmallIds& operator=(SmallIds&&) = default;

    size_t size() const { return m_size; }
    bool empty() const { return m_size == 0; }
    const ElementId* begin() const { return m_size <= 2 ? m_inline : m_more->data(); }
    const ElementId* end() const { return begin() + m_size; }
    ElementId operator[](size_t i) const { return begin()[i]; }
    bool contains(ElementId id) const { return std::find(begin(), end(), id) != end(); }

    void push_back(ElementId id);
    /// Removes every entry of the id.
    void erase(ElementId id);

private:
    uint32_t m_size = 0;
    ElementId m_inline[2] = {};
    std::unique_ptr<std::vector<ElementId>> m_more;
};

/// The kinds of element of a `GeometryCache`.
enum class ElementKind : uint8_t { Vertex = 0, Segment = 1, Scratch = 2, Feature = 3 };

/// Bits of an element's attribute word that the cache sets itself.
namespace cache_bits {
/// The first or last vertex of a part of a line.
inline constexpr uint32_t c_lineEnd = 0x20;
/// Lies wholly outside the partition: loaded only as context.
inline constexpr uint32_t c_outside = 0x400;
/// Crosses the partition's boundary (of a vertex: lies on it, where `SplitSegment` cut a crossing segment).
inline constexpr uint32_t c_crossing = 0x800;
inline constexpr uint32_t c_held = c_outside | c_crossing;
}  // namespace cache_bits

/// Vertex flags that the cache sets when loading finishes.
namespace vertex_flags {
/// Belongs to no input feature, such as a barrier's vertex: it never moves nor goes.
inline constexpr uint32_t c_fixed = 4;
/// Where a run of vertices between two others must end.
inline constexpr uint32_t c_node = 0x10;
}  // namespace vertex_flags

/// The editable topological store of the features of one partition, which simplification and aggregation edit.
///
/// Guarantees:
/// - Vertices are shared by exact coordinates, or within the snap distance if one is set: two features that pass
///   through one point pass through one vertex, and two that run between the same two points share the segment
///   between them; with a snap distance, a vertex of an input within it of another input's segment lies on that
///   segment too, once loading finishes. A segment knows every feature that
///   owns it; a closed part ends with its first vertex.
/// - When loading finishes, a vertex of an input feature is a node (`c_node`) when it has other than two neighbours,
///   when its two segments have different owners, or when a barrier shares it; a vertex of no input feature is fixed
///   (`c_fixed`) and never a node, so barriers never change. With a partition set, `c_outside` marks the vertices,
///   segments and features that lie wholly outside it, `c_crossing` the segments and features that cross its boundary.
/// - Every edit (`SetPoint`, `SplitSegment`, `RemoveVertex`, `SeparateVertex`) keeps the relations, the features'
///   parts and the spatial index in step, so the next query sees it. Removed elements are never found again.
/// - `SelectInEnvelope` and `SelectInTriangle` find what touches the window too, each element once.
/// - Queries change nothing once `CompactParts` has run, so threads may share the cache while nobody edits it.
class GeometryCache {
public:
    GeometryCache();
    ~GeometryCache();
    GeometryCache(const GeometryCache&) = delete;
    GeometryCache& operator=(const GeometryCache&) = delete;

    // Loading

    /// A class of features read from one source; barriers are not `input`. Returns its number.
    int AddSourceClass(String name, bool input);
    bool IsInputClass(int sourceClass) const { return m_sourceClasses[sourceClass].input; }
    /// Points of features to come that lie within the distance of a point loaded before are taken as that one, so
    /// that two sides of a border whose vertices differ by less than the XY tolerance share them. 0, as at first,
    /// shares only equal points.
    void SetSnapDistance(double distance);
    /// Features to come lie wholly outside the partition when they lie outside `partition`; none means one partition.
    void SetPartition(std::optional<Geometry> partition);
    const std::optional<Geometry>& Partition() const { return m_partition; }
    /// The parts of a line or the rings of a polygon become parts of a new feature element, of which none is empty
    /// or repeats a point. Returns the element; a shape without two distinct points adds none. The points of a point
    /// or multipoint of a barrier become vertices of no feature, fixed, or nodes where an input passes through them,
    /// so that no edit moves a line across them or removes them; they add no element.
    std::optional<ElementId> AddFeature(int sourceClass, ObjectId oid, const Geometry& shape);
    /// The same for many features at once, which costs less where they are many: the vertices of all are looked up
    /// together. Gives each one's element, in their order.
    std::vector<std::optional<ElementId>> AddFeatures(int sourceClass, std::span<const ObjectId> oids,
                                                      std::span<const Geometry> shapes);
    /// Sets the node, fixed and partition bits and builds the spatial index, of segments too unless asked not to.
    void FinishLoading(bool indexSegments = true);
    /// Puts every live segment into the spatial index, or takes them all out. While they are out, edits leave them
    /// out, which makes a long run of edits quicker that never asks where segments lie: segments must not be
    /// searched then.
    void IndexSegments(bool on);
    bool SegmentsIndexed() const { return m_segmentsIndexed; }
    /// Empties the cache for the next partition; source classes and attribute declarations stay.
    void Clear();

    // Classes of the kinds

    ElementClass& Vertices() { return m_vertexClass; }
    ElementClass& Segments() { return m_segmentClass; }
    ElementClass& Features() { return m_featureClass; }
    const ElementClass& Vertices() const { return m_vertexClass; }
    const ElementClass& Segments() const { return m_segmentClass; }
    const ElementClass& Features() const { return m_featureClass; }
    size_t Count(ElementKind kind) const;
    bool IsLive(ElementKind kind, ElementId id) const;

    // Queries

    WKSPoint Point(ElementId vertex) const { return m_vertices[vertex].point; }
    std::array<ElementId, 2> SegmentEnds(ElementId segment) const { return m_segments[segment].ends; }
    std::array<WKSPoint, 2> SegmentPoints(ElementId segment) const;
    /// The segment between two vertices, if there is one.
    std::optional<ElementId> SegmentBetween(ElementId a, ElementId b) const;
    uint32_t GetAttributes(ElementKind kind, ElementId id) const;
    void SetAttributes(ElementKind kind, ElementId id, uint32_t mask, bool on = true);
    WKSEnvelope GetEnvelope(ElementKind kind, ElementId id) const;
    double GetLength(ElementKind kind, ElementId id) const;
    /// Appends the elements of kind `target` related to the element: of a vertex its neighbours (`Vertex`), segments
    /// and features; of a segment its two vertices and its owners; of a feature its vertices and segments, each once.
    void GetRelated(ElementKind kind, ElementId id, ElementKind target, IdList& related) const;
    size_t GetRelatedCount(ElementKind kind, ElementId id, ElementKind target) const;
    int SourceClassOf(ElementId feature) const { return m_features[feature].sourceClass; }
    ObjectId SourceId(ElementId feature) const { return m_features[feature].oid; }
    std::optional<ElementId> GetFeatureElement(int sourceClass, ObjectId oid) const;
    /// The features of a source class, in the order they were added.
    std::span<const ElementId> FeaturesOf(int sourceClass) const { return m_sourceClasses[sourceClass].features; }
    size_t PartCount(ElementId feature) const { return Compacted(feature).parts.size(); }
    /// Appends the vertices (`Vertex`) or segments (`Segment`) of a part, in its order.
    void GetPartIds(ElementId feature, size_t part, ElementKind kind, IdList& ids) const;
    /// Whether the segment runs from its first to its second vertex where the feature passes it.
    bool GetSegmentOrientation(ElementId feature, ElementId segment) const;
    /// The feature's shape as it now stands: a polygon of its parts.
    Geometry GetGeometry(ElementId feature) const;
    /// Drops removed vertices from the parts of every feature now, which reading a part otherwise does.
    void CompactParts() const;

    // Edits

    void SetPoint(ElementId vertex, WKSPoint point);
    /// Puts a new vertex at the share `ratio` of the segment, which is cut in two; the new vertex takes `attributes`,
    /// and the flags of the segment are copied to both pieces. None when the point falls on an end.
    std::optional<ElementId> SplitSegment(ElementId segment, double ratio, uint32_t attributes = 0);
    /// The same at a point of the segment, which the new vertex takes exactly.
    std::optional<ElementId> SplitSegmentAt(ElementId segment, WKSPoint point, uint32_t attributes = 0);
    /// Merges the two segments of a vertex that has two neighbours into one. False when it has not.
    bool RemoveVertex(ElementId vertex);
    /// Gives one feature a vertex of its own at the place of a shared one. Returns the new vertex.
    std::optional<ElementId> SeparateVertex(ElementId vertex, ElementId feature);

    // Scratch polygons and spatial search

    ElementId CreateScratch();
    void SetScratchPolygon(ElementId scratch, std::span<const WKSPoint> ring);
    /// Appends the live vertices or segments that touch the envelope.
    void SelectInEnvelope(ElementKind kind, const WKSEnvelope& window, IdList& found) const;
    /// Appends the live vertices or segments that touch the scratch polygon, a triangle.
    void SelectInTriangle(ElementKind kind, ElementId scratch, IdList& found) const;
    /// Whether the vertex can go: it has two neighbours, the triangle that they make with it holds no other live
    /// vertex, and no other segment meets that triangle but the vertex's own and those that only touch its ends.
    bool CanRemoveVertex(ElementId vertex) const;
    /// Appends the features of the same source class whose outlines cross the building's or that lie inside it.
    void GetConflicts(ElementId building, IdList& conflicts) const;

private:
    struct VertexData {
        WKSPoint point;
        uint32_t attributes = 0;
        bool live = true;
        SmallIds segments;
    };
    struct SegmentData {
        std::array<ElementId, 2> ends;
        uint32_t attributes = 0;
        bool live = true;
        SmallIds owners;
    };
    struct FeatureData {
        int sourceClass = 0;
        ObjectId oid = 0;
        uint32_t attributes = 0;
        /// Removed vertices leave the parts only when they are next read, so that removing is quick.
        mutable std::vector<IdList> parts;
        mutable bool stale = false;
    };
    struct VertexSlot {
        ElementId vertex;
        uint32_t hash;
    };
    struct SourceClass {
        String name;
        bool input = true;
        IdList features;
        std::unordered_map<ObjectId, ElementId> byOid;
    };

    ElementId VertexAt(WKSPoint point);
    /// The first point loaded within the snap distance of this one, or this one, kept then for those to come.
    WKSPoint Snapped(WKSPoint point);
    /// `Snapped` of every point of the shapes' parts, in their order, as one after another would give them.
    std::vector<WKSPoint> SnappedParts(std::span<const Geometry> shapes);
    ElementId SegmentFor(ElementId a, ElementId b, ElementId owner);
    void DetachSegment(ElementId segment);
    ElementId NewSegment(ElementId a, ElementId b, const SmallIds& owners, uint32_t attributes, uint32_t flags);
    std::optional<ElementId> FindVertexAt(WKSPoint point) const;
    void InsertVertexAt(WKSPoint point, ElementId vertex);
    void InsertSlot(VertexSlot entry);
    /// Grows the table of points, if need be, so that `more` can come without its growing again.
    void ReserveVertexSlots(size_t more);
    /// `VertexAt` for each point of a long part, with the same vertices, numbered in the same order.
    void VerticesAt(std::span<const WKSPoint> points, IdList& ids);
    void EraseVertexAt(WKSPoint point, ElementId vertex);
    void IndexVertex(ElementId vertex);
    void IndexSegment(ElementId segment);
    void MarkPartition();
    /// Puts each vertex of an input line or polygon that lies within the snap distance of another input's segment,
    /// though not of its ends, into that segment, so that a side whose vertices lie along the other's between its
    /// own shares the boundary with it. Barriers stay as they are.
    void SnapVerticesToSegments();
    /// Cuts the segment at the vertex, joining each piece to a segment between the same vertices where there is one.
    /// Returns the piece from the vertex to the segment's second end.
    ElementId InsertVertex(ElementId segment, ElementId vertex);
    const FeatureData& Compacted(ElementId feature) const;
    bool ChainIsInside(WKSPoint a, WKSPoint b) const;
    bool CrossesPartition(WKSPoint a, WKSPoint b) const;

    std::vector<VertexData> m_vertices;
    /// The vertices that barrier points gave.
    IdList m_barrierPoints;
    std::vector<SegmentData> m_segments;
    std::vector<FeatureData> m_features;
    std::vector<std::vector<WKSPoint>> m_scratch;
    std::vector<SourceClass> m_sourceClasses;
    /// Open addressing over the vertices by their exact coordinates: -1 free, -2 a vertex that left.
    std::vector<VertexSlot> m_vertexSlots;
    size_t m_usedSlots = 0;
    /// The points that later ones snap to.
    double m_snapDistance = 0;
    std::unique_ptr<SnapTable> m_snapTable;
    ElementClass m_vertexClass{"vertices"}, m_segmentClass{"segments"}, m_featureClass{"features"};
    std::optional<Geometry> m_partition;
    std::unique_ptr<PointLocator> m_partitionLocator;
    std::vector<std::array<WKSPoint, 2>> m_partitionEdges;
    SpatialIndex m_partitionIndex;
    EditGrid m_vertexGrid, m_segmentGrid;
    bool m_indexed = false, m_segmentsIndexed = false;
};

}  // namespace kessaline
