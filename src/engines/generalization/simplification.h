#pragma once

#include <functional>
#include <map>
#include <set>

#include "engines/generalization/geometry_cache.h"
#include "engines/generalization/simplify_kernels.h"

namespace kessaline {

enum class SimplifyAlgorithm { PointRemove = 0, BendSimplify = 1, WeightedArea = 2 };

/// Flags of the simplification in the classes of its cache.
namespace simplify_flags {
/// Of a vertex: a run of Part lines passed it.
inline constexpr uint32_t c_traced = 1;
/// Of a vertex, segment or feature: it belongs to an input feature of the partition.
inline constexpr uint32_t c_input = 2;
/// Of a vertex: dropped.
inline constexpr uint32_t c_removed = 8;
/// Of a vertex or segment: part of the section being tested.
inline constexpr uint32_t c_section = 0x1000;
/// Of a vertex: a corner, which weighted area weighs by its plain area.
inline constexpr uint32_t c_corner = 0x2000;
/// Of a line: the kernels leave it alone.
inline constexpr uint32_t c_done = 1;
}  // namespace simplify_flags

struct SimplificationSettings {
    SimplifyAlgorithm algorithm = SimplifyAlgorithm::PointRemove;
    /// In the units of the cache's coordinates.
    double tolerance = 0;
    /// Polygons smaller than this, with their group, and holes no larger go.
    double minimumArea = 0;
    bool polygons = false;
    WeightedAreaSettings weightedArea;
};

/// The simplification of the features in one partition's cache: source class 0 holds the input, the others hold
/// barriers.
///
/// Guarantees:
/// - Vertices that a barrier shares, fixed vertices and the ends of node-to-node lines never move nor go; a line's
///   first and last vertex stay.
/// - A run of vertices is replaced by its chord only when no live vertex lies in the polygon that the run and the
///   chord enclose, so the result makes no crossing with a barrier, another line or itself that the input lacked.
/// - A boundary that two polygons share is one line, simplified once, so neighbours stay coincident.
/// - Passes repeat until one changes nothing.
/// - Each pass gives what simplifying its lines one after another in their order gives, on any number of threads: a
///   line is simplified after every earlier line whose envelope meets its own, and beside lines that see none of its
///   vertices.
class Simplification {
public:
    Simplification(GeometryCache& cache, SimplificationSettings settings);

    /// Flags the input and the partition's boundary, groups polygons, splits the input into node-to-node lines and
    /// simplifies them. `poll` throws when the run is to stop. Afterwards the queries below change nothing, so
    /// threads may share them; the cache's spatial index holds no segments then.
    void Run(const std::function<void()>& poll);

    struct VertexCounts {
        int64_t input = 0, output = 0;
        int passes = 0;
    };
    VertexCounts Counts() const;
    /// "Input vertex count: ..." and the three lines after it, aligned.
    StringArray Report() const;

    /// The feature as simplified: parts without removed vertices; rings of no area, rings under the minimum area
    /// (but the first of a group's member) and paths shorter than `minimumLength` are left out.
    Geometry BuildFeatureGeometry(ElementId feature, double minimumLength) const;
    /// The area of the group of polygons that the feature belongs to, as simplified.
    double GroupArea(ElementId feature);
    /// Whether the simplified feature crosses another input feature or a barrier.
    bool CrossesOthers(ElementId feature) const;
    /// The partition with a vertex wherever a feature crosses its boundary, at the very point where the feature was
    /// cut. Clipped by it, the pieces of a polygon in two partitions meet exactly.
    Geometry PartitionWithCrossings() const;

    // The steps, for tests.

    size_t BuildNodeToNodeLines(const std::function<void()>& poll);
    bool IsSectionReplaceable(std::span<const ElementId> ids, size_t first, size_t last, bool closed) {
        return IsSectionReplaceable(ids, first, last, closed, m_scratch);
    }
    IdList LineVertexIds(ElementId line) const;
    const ElementClass& Lines() const { return m_lines; }

private:
    void RunSteps(const std::function<void()>& poll);
    void IndexLiveSegments();
    void FlagInput();
    void InsertBoundaryVertices(ElementId feature);
    void FlagCorners();
    void BuildGroups();
    void GroupPolygonsInHoles(ElementId feature, const std::set<ElementId>& visited);
    void CollectUngroupedNeighbours(std::span<const ElementId> segments, const std::set<ElementId>& visited,
                                    std::set<ElementId>& result) const;
    void GrowPolygonGroup(std::set<ElementId>& group, const std::set<ElementId>& visited) const;
    /// Input polygons whose outlines run along one another without sharing segments, as where a vertex of one lies
    /// on a side of the other: they are one another's neighbours for grouping, as if they shared the stretch.
    void FindNeighboursAlongSides();
    /// Flags as removed the vertices of the features, but not those that another feature keeps.
    void RemoveFeatures(const std::set<ElementId>& features);
    void CreatePolygonGroup(const std::set<ElementId>& group);
    void RemoveSmallHoles(ElementId feature);
    bool IsUngroupedInput(ElementId feature) const;
    /// What one thread needs while it tests sections.
    struct SectionScratch {
        IdList found;
        std::vector<WKSPoint> ring;
    };
    /// A kernel's verdict on one line, which `ApplyEdit` carries out.
    struct LineEdit {
        IdList ids;
        KernelResult result;
    };

    std::vector<WKSPoint> Points(std::span<const ElementId> ids) const;
    bool IsSectionReplaceable(std::span<const ElementId> ids, size_t first, size_t last, bool closed,
                              SectionScratch& scratch);
    /// Reads the cache and flags only the line's own vertices while it tests them, so lines that see none of each
    /// other's vertices are computed side by side.
    std::optional<LineEdit> ComputeEdit(ElementId line, int callIndex, int pass, SectionScratch& scratch);
    /// Removes the vertices; returns what the pass counts as a change of the line.
    size_t ApplyEdit(ElementId line, LineEdit& edit);
    /// The lines that a pass simplifies, in waves: each line comes in the wave after the last one that holds an
    /// earlier line whose envelope meets its own. Lines that are done or have fewer than two vertices are in none;
    /// where envelopes meet very many others, each line is a wave of its own.
    std::vector<IdList> Waves() const;
    /// Simplifies the lines of one wave; returns how many changed.
    size_t SimplifyWave(std::span<const ElementId> wave, int pass, const std::function<void()>& poll);
    ElementId CreateLine(IdList ids, std::map<std::pair<ElementId, ElementId>, IdList>* registry);
    void TraceChain(ElementId start, ElementId next, IdList& chain, const std::function<void()>& poll);

    GeometryCache& m_cache;
    SimplificationSettings m_settings;
    ElementClass m_lines{"lines"}, m_groups{"groups"};
    ElementClass::Handle m_lineVertices, m_groupMembers, m_groupArea, m_groupId;
    std::vector<bool> m_isInput;
    std::map<ElementId, std::set<ElementId>> m_alongSides;
    int m_passes = 0;
    /// Where features cut each edge of the partition: by ring and by the edge's first vertex.
    std::map<std::pair<size_t, size_t>, std::vector<WKSPoint>> m_crossings;
    SectionScratch m_scratch;
    /// The segments that the run left, and an index of them, for `CrossesOthers`: the run leaves the cache's own index
    /// without segments.
    IdList m_liveSegments;
    SpatialIndex m_segmentIndex;
};

}  // namespace kessaline
