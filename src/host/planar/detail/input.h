#pragma once

#include <ranges>

#include "host/geometry/circular_arc.h"
#include "host/planar/detail/lists.h"
#include "host/planar/planar_graph.h"

namespace kessaline::planar {

using IndexRange = std::ranges::iota_view<Index, Index>;

class Workers;

struct InputFeature {
    Source source;
    int rank = 1;
    GeometryType type = GeometryType::Null;  ///< the one it takes part as
    Index firstPath = 0, endPath = 0;
    bool isOutline = false;

    IndexRange Paths() const { return {firstPath, endPath}; }
};

/// All input shapes in one table of vertices, with curves replaced by chords. Features are numbered as they were
/// added. A segment goes by the number of the vertex that it leaves; the points of a feature count as one path.
struct Input {
    explicit Input(TE_Context context) : context(std::move(context)) {}

    void Add(const Geometry& shape, InputFeature feature);

    /// Frees what the tables keep in reserve for more.
    void Trim();

    /// The same input with only the features for which `keep` is set.
    Input Subset(std::span<const uint8_t> keep) const;

    /// Lets go of the positions of the vertices, of an input that an operation uses up, keeping what is asked of them
    /// later: whether each polygon encloses area.
    void ForgetPositions(const Workers& workers);
    /// Whether a ring of the polygon encloses more than a band of the tolerance's width along it would.
    bool EnclosesArea(Index feature) const;

    /// The distance that rounding may account for, with a wide margin.
    double Noise() const;
    double Tolerance() const { return std::max(context.tolerance, 16 * Noise()); }

    int DimensionOf(Index feature) const { return Dimension(features[feature].type); }
    IndexRange VerticesOfPath(Index path) const { return {pathStarts[path], pathStarts[path + 1]}; }
    IndexRange VerticesOf(const InputFeature& feature) const {
        return {pathStarts[feature.firstPath], pathStarts[feature.endPath]};
    }
    Vertex VertexAt(Index vertex) const {
        return {xy[vertex].x, xy[vertex].y, vertex < z.size() ? z[vertex] : c_nan,
                vertex < m.size() ? m[vertex] : c_nan};
    }
    /// The arc of which a segment is a chord, or `c_none`.
    Index ArcOf(Index segment) const { return segment < arcOfSegment.size() ? arcOfSegment[segment] : c_none; }
    /// Whether a vertex between chords lies where another arc meets its arc, so that it counts as a real vertex.
    bool IsAtContact(Index vertex) const { return vertex < atContact.size() && atContact[vertex]; }
    Geometry EmptyShape(GeometryType type) const { return Geometry(type, !z.empty(), !m.empty()); }
    /// The lineage that names these features.
    std::vector<Source> SourcesOf(Indexes someFeatures) const;
    /// Adds features to a lineage as lying on one side.
    void AddSources(Indexes someFeatures, Side side, std::vector<Source>& lineage) const;

    TE_Context context;
    std::vector<InputFeature> features;
    std::vector<Index> pathStarts{0};
    std::vector<WKSPoint> xy;
    std::vector<Index> featureOfVertex;
    std::vector<CircularArc> arcs;
    /// These four reach only as far as the last vertex that has such a value.
    std::vector<double> z, m;
    std::vector<Index> arcOfSegment;
    std::vector<uint8_t> atContact;
    /// Of an input whose positions are gone, whether each feature encloses area.
    std::vector<uint8_t> enclosesArea;
    double largestCoordinate = 0;

private:
    bool MeasuresArea(const InputFeature& feature) const;

    void Check(const Geometry& shape, const Source& source);
    void AddPath(const Geometry& shape, PathRange path);
    void AddChords(const Geometry& shape, const Curve& curve);
    void AddVertex(const Geometry& shape, size_t vertex);
};

/// The largest magnitude of a shape's coordinates; throws, naming the feature, where `TE_Graph::Add` refuses it.
double CheckedLargestCoordinate(const Geometry& shape, const Source& source, const TE_Context& context);

}  // namespace kessaline::planar
