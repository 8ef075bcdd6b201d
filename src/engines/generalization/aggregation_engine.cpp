#include "engines/generalization/aggregation_engine.h"

#include <numeric>

#include "engines/generalization/messages.h"
#include "host/geometry/hull.h"
#include "host/geometry/rings.h"
#include "host/geometry/set_operators.h"
#include "host/geometry/shape_check.h"
#include "host/geometry/spatial_index.h"
#include "host/geometry/usable_positions.h"

namespace kessaline {

const Field c_isSplit{.name = "IS_SPLIT", .type = FieldType::SmallInteger};
const Field c_outputFid{.name = "OUTPUT_FID", .type = FieldType::Integer};
const Field c_inputFid{.name = "INPUT_FID", .type = FieldType::Integer};

namespace {

/// A hole whose ordinary edges and width are within this share of the aggregation distance is only a gap.
constexpr double c_narrowShare = 1.1;

std::vector<ClusterInput> ReadInputs(Execution& run, const FeatureSource& source, const SpatialReference& reference,
                                     const Partition& partition) {
    FeatureSource window = source.ProjectedTo(reference).OnlyShapes();
    if (const auto envelope = partition.Window())
        window = window.Within(Extent{*envelope, reference});
    std::vector<ClusterInput> inputs;
    for (Row& row : run.Read(window)) {
        RequireUsableVertices(row.shape, [&] { return Format("feature {} of {}", row.oid, source.text); });
        if (!row.shape.IsEmpty())
            inputs.push_back({row.oid, std::move(row.shape)});
    }
    return inputs;
}

size_t ExteriorRingCount(const Geometry& polygon) {
    size_t count = 0;
    for (size_t ring = 0; ring < polygon.PathCount(); ++ring)
        count += polygon.RingArea(ring) > 0;
    return count;
}

/// Whether the orthogonal polygon is simple, in no more pieces than the plain one, and keeps every input of it: what
/// the plain polygon covers and the orthogonal one does not may hold gaps between the inputs, but nothing of them.
bool HoldsItsInputs(const Geometry& orthogonal, const Geometry& plain, const std::set<int64_t>& ids,
                    const std::unordered_map<int64_t, size_t>& inputOrder, std::span<const ClusterInput> inputs,
                    const SpatialReference& reference) {
    if (orthogonal.IsEmpty() || ExteriorRingCount(orthogonal) > ExteriorRingCount(plain))
        return false;
    if (const auto problem = CheckShape(orthogonal, reference);
        problem && *problem != GeometryProblem::IncorrectRingOrdering && *problem != GeometryProblem::ShortSegments)
        return false;
    const Geometry cut = Difference(plain, orthogonal);
    if (cut.IsEmpty())
        return true;
    const WKSEnvelope around = cut.Envelope();
    for (int64_t id : ids) {
        const auto at = inputOrder.find(id);
        if (at == inputOrder.end())
            continue;
        const Geometry& shape = inputs[at->second].shape;
        if (shape.Envelope().Intersects(around) &&
            Intersect(shape, cut, GeometryType::Polygon).Area() > 1e-9 * shape.Area())
            return false;
    }
    return true;
}

/// Whether the orthogonal polygon takes in, beyond the plain one, a stretch of a barrier line or of a barrier
/// polygon's outline.
bool TakesInBarrier(const Geometry& orthogonal, const Geometry& plain, std::span<const Geometry> barriers) {
    if (barriers.empty())
        return false;
    const Geometry grown = Difference(orthogonal, plain);
    if (grown.IsEmpty())
        return false;
    const WKSEnvelope around = grown.Envelope();
    for (const Geometry& barrier : barriers) {
        if (barrier.Envelope().Intersects(around) && Intersect(barrier, grown, GeometryType::Polyline).Length() > 0)
            return true;
    }
    return false;
}

/// The lines along which barriers block: barrier lines, and the outlines of barrier polygons.
Geometry BarrierLine(const Geometry& barrier) {
    if (barrier.Type() != GeometryType::Polygon)
        return barrier;
    Geometry outline = barrier.EmptyLike(GeometryType::Polyline);
    for (size_t path = 0; path < barrier.PathCount(); ++path)
        outline.AddPath(barrier, path);
    return outline;
}

double SignedArea(const Tin& tin, std::span<const TinIndex> ring) {
    double twice = 0;
    const WKSPoint origin = tin.PointOf(tin.From(ring.front()));
    for (TinIndex edge : ring)
        twice += Cross(tin.PointOf(tin.From(edge)) - origin, tin.PointOf(tin.To(edge)) - origin);
    return twice / 2;
}

}  // namespace

void AggregationEngine::Run(Execution& run, const FeatureSource& input, const Partition& partition,
                            FeatureOutput& output, TableOutput* pairs) {
    const SpatialReference& reference = output.GetSpatialReference();
    m_tolerance = reference.XYResolution();
    const bool pointInput = Dimension(input.ShapeType()) == 0;
    const bool keepZ = input.GetGeometryDef().hasZ && output.Schema().geometry.hasZ;
    const std::vector<ClusterInput> inputs = ReadInputs(run, input, reference, partition);
    if (inputs.empty())
        return;
    run.Inform(pointInput ? msg::AggregatingPoints() : msg::AggregatingPolygons());

    const bool orthogonal = m_settings.orthogonal && !pointInput;
    std::vector<Geometry> barriers, barrierLines;
    for (const FeatureSource& barrier : m_barriers) {
        for (const ClusterInput& shape : ReadInputs(run, barrier, reference, partition))
            barriers.push_back(shape.shape);
    }
    for (const Geometry& barrier : barriers) {
        if (Dimension(barrier.Type()) > 0)
            barrierLines.push_back(BarrierLine(barrier));
    }
    const double distance = m_settings.aggregationDistance;
    const auto grow = [&](ClusterTin& tin, std::span<const ClusterInput> of, bool sampleOutlines) {
        tin.BuildTriangulation(of, input.ShapeType(), distance, keepZ, pointInput ? 0 : m_settings.minimumHoleSize,
                               run.Poller(), sampleOutlines);
        if (!barriers.empty())
            tin.AddBarriers(barriers, run.Poller());
        if (!orthogonal)
            return pointInput ? tin.BuildPointClusters(run.Poller()) : tin.BuildClusters(run.Poller());
        const int accepted = tin.BuildOrthogonalClusters(run.Poller());
        return sampleOutlines ? accepted + tin.JoinOutlinesLeftApart(run.Poller()) : accepted;
    };

    std::unordered_map<int64_t, size_t> inputOrder;
    if (orthogonal) {
        for (size_t i = 0; i < inputs.size(); ++i)
            inputOrder.emplace(inputs[i].oid, i);
    }
    const std::optional<Geometry>& within = partition.shape;
    // Every cluster is released as soon as it is written or left out, so that no later seed meets it again.
    const auto write = [&](ClusterTin& tin, const ClusterTin::Cluster& cluster, const std::set<int64_t>& ids) {
        tin.ReleaseCluster(cluster);
        double area = 0;
        for (TinIndex triangle : cluster.triangles)
            area += tin.GetTin().TriangleArea(triangle);
        if (m_settings.minimumArea > 0 && area <= m_settings.minimumArea)
            return;

        Geometry polygon;
        if (orthogonal) {
            polygon = BuildOrthogonalClusterPolygon(tin, cluster, keepZ);
            // Square corners that would cut into an input, across the outline or over a barrier give way to the
            // plain outline.
            if (IsReshaped() || polygon.IsEmpty()) {
                Geometry plain = BuildClusterPolygon(tin, cluster, keepZ);
                if (!HoldsItsInputs(polygon, plain, ids, inputOrder, inputs, reference) ||
                    TakesInBarrier(polygon, plain, barrierLines))
                    polygon = std::move(plain);
            }
        } else {
            polygon = BuildClusterPolygon(tin, cluster, keepZ);
        }
        bool split = false;
        if (within && !polygon.IsEmpty()) {
            Geometry clipped = Intersect(polygon, *within, GeometryType::Polygon);
            split = std::abs(clipped.Area() - polygon.Area()) > 1e-9 * std::max(1.0, polygon.Area());
            if (split)
                polygon = std::move(clipped);
        }
        if (polygon.IsEmpty()) {
            run.Warn(msg::ClusterLeftOut(ids.size(), ids.empty() ? -1 : *ids.begin()));
            return;
        }
        if (within)
            output.Set(c_isSplit, split ? Variant(1) : Variant());
        const ObjectId written = output.Insert(std::move(polygon));
        if (!pairs)
            return;
        for (int64_t id : ids) {
            pairs->Set(c_outputFid, written);
            pairs->Set(c_inputFid, id);
            pairs->Insert();
        }
    };

    ClusterTin tin;
    if (!orthogonal) {
        const int accepted = grow(tin, inputs, !pointInput);
        run.Inform(pointInput ? msg::ConstructingPolygons() : msg::ConstructingPlainPolygons());
        Progressor progress = run.Progress("Constructing polygons", accepted);
        std::set<int64_t> ids;
        while (const std::optional<ClusterTin::Cluster> cluster = tin.NextCluster()) {
            progress.Step();
            ids.clear();
            if (pointInput)
                tin.CollectPointInputIds(*cluster, ids);
            else
                tin.CollectPolygonInputIds(*cluster, ids);
            write(tin, *cluster, ids);
        }
        return;
    }

    // The square outlines are those of the clusters that the sweep grows between the inputs' vertices. Inputs whose
    // outlines come within the distance of each other, where that sweep left them apart, are clustered again with
    // their clusters' other inputs, over a triangulation that has points along the outlines where they come near.
    int accepted = grow(tin, inputs, false);
    run.Inform(msg::ConstructingOrthogonalPolygons());
    const std::vector<ClusterTin::TakenCluster> clusters = tin.ListClusters();
    const std::vector<uint8_t> again = ClustersLeftApart(tin, clusters, inputs, inputOrder, run.Poller());
    std::vector<ClusterInput> regrown;
    for (size_t c = 0; c < clusters.size(); ++c) {
        if (!again[c])
            continue;
        for (int64_t id : clusters[c].ids) {
            if (const auto at = inputOrder.find(id); at != inputOrder.end())
                regrown.push_back(inputs[at->second]);
        }
    }
    std::ranges::sort(regrown, {}, &ClusterInput::oid);
    regrown.erase(std::ranges::unique(regrown, {}, &ClusterInput::oid).begin(), regrown.end());
    ClusterTin near;
    std::vector<ClusterTin::TakenCluster> nearClusters;
    if (!regrown.empty()) {
        accepted += grow(near, regrown, true);
        nearClusters = near.ListClusters();
    }
    Progressor progress = run.Progress("Constructing polygons", accepted);
    for (size_t c = 0; c < clusters.size(); ++c) {
        progress.Step();
        if (!again[c])
            write(tin, clusters[c].cluster, clusters[c].ids);
    }
    for (const ClusterTin::TakenCluster& cluster : nearClusters) {
        progress.Step();
        write(near, cluster.cluster, cluster.ids);
    }
}

std::vector<uint8_t> AggregationEngine::ClustersLeftApart(const ClusterTin& tin,
                                                          std::span<const ClusterTin::TakenCluster> clusters,
                                                          std::span<const ClusterInput> inputs,
                                                          const std::unordered_map<int64_t, size_t>& inputOrder,
                                                          const Poll& poll) const {
    const double distance = m_settings.aggregationDistance;
    const size_t none = clusters.size();
    // Clusters that hold parts of one input go together.
    std::vector<size_t> group(clusters.size()), clusterOfInput(inputs.size(), none);
    std::iota(group.begin(), group.end(), size_t{0});
    const auto find = [&](size_t c) {
        while (group[c] != c)
            c = group[c] = group[group[c]];
        return c;
    };
    std::vector<size_t> clusterOfTag(static_cast<size_t>(tin.ClusterTag()) + 1, none);
    for (size_t c = 0; c < clusters.size(); ++c) {
        for (int64_t id : clusters[c].ids) {
            const auto at = inputOrder.find(id);
            if (at == inputOrder.end())
                continue;
            size_t& of = clusterOfInput[at->second];
            if (of == none)
                of = c;
            else
                group[find(c)] = find(of);
        }
        for (TinIndex triangle : clusters[c].cluster.triangles) {
            const int32_t tag = tin.GetTin().TriangleTag(triangle);
            if (tag > 0 && tag < tin.ClusterTag())
                clusterOfTag[tag] = c;
        }
    }
    // The parts of the inputs, each with the cluster that holds it.
    struct Part {
        Geometry shape;
        size_t cluster;
    };
    std::vector<Part> parts;
    std::vector<WKSEnvelope> envelopes;
    for (const ClusterInput& input : inputs) {
        size_t number = 0;
        for (Geometry& part : input.shape.Parts()) {
            const int32_t tag = tin.PartTag(input.oid, number++);
            const size_t cluster = tag > 0 && tag < tin.ClusterTag() ? clusterOfTag[tag] : none;
            if (cluster == none)
                continue;
            envelopes.push_back(part.Envelope().Expanded(distance));
            parts.push_back({std::move(part), cluster});
        }
    }
    const SpatialIndex index(envelopes);
    std::vector<uint8_t> apart(clusters.size(), 0);
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i % 4096 == 0)
            poll();
        index.Search(parts[i].shape.Envelope(), [&](uint32_t j) {
            const size_t first = parts[i].cluster, second = parts[j].cluster;
            if (j > i && first != second && (!apart[first] || !apart[second]) &&
                OutlinesWithin(parts[i].shape, parts[j].shape, distance))
                apart[first] = apart[second] = 1;
        });
    }
    for (size_t c = 0; c < clusters.size(); ++c) {
        if (apart[c])
            apart[find(c)] = 1;
    }
    for (size_t c = 0; c < clusters.size(); ++c)
        apart[c] = apart[find(c)];
    return apart;
}

Geometry AggregationEngine::BuildClusterPolygon(const ClusterTin& tin, const ClusterTin::Cluster& cluster,
                                                bool keepZ) const {
    Geometry polygon(GeometryType::Polygon, keepZ);
    for (const std::vector<TinIndex>& ring : cluster.rings) {
        if (ring.size() >= 3 && !IsNarrowHole(tin, ring))
            AddRing(tin, ring, keepZ, polygon);
    }
    OrganizeRings(polygon);
    return polygon;
}

/// A hole whose ordinary edges are all short and that is no wider than the aggregation distance is a gap between
/// the inputs, which the polygon fills. A hole bounded by outlines alone stays, and so does one that a barrier runs
/// through.
bool AggregationEngine::IsNarrowHole(const ClusterTin& clusters, std::span<const TinIndex> ring) const {
    const Tin& tin = clusters.GetTin();
    const double limit = c_narrowShare * m_settings.aggregationDistance;
    double longest = 0;
    std::vector<WKSPoint> points;
    for (TinIndex edge : ring) {
        points.push_back(tin.PointOf(tin.From(edge)));
        if (tin.EdgeType(edge) == 0)
            longest = std::max(longest, tin.EdgeLength(edge));
        if (const TinIndex across = tin.TriangleAcross(edge); across != 0 && clusters.IsBarrierTriangle(across))
            return false;
    }
    if (longest > limit || longest == 0 || SignedArea(tin, ring) > 0)
        return false;
    return MinimumAreaRectangle(Geometry::Line(points)).width <= limit;
}

void AggregationEngine::AddRing(const ClusterTin& clusters, std::span<const TinIndex> ring, bool keepZ,
                                Geometry& polygon) const {
    const Tin& tin = clusters.GetTin();
    // The outline runs counter-clockwise round a cluster; the polygon's exterior rings run clockwise.
    std::vector<Vertex> vertices;
    const auto nodeVertex = [&](TinIndex node) {
        const Tin::Node& at = tin.NodeAt(node);
        return Vertex{at.x, at.y, keepZ ? at.z : c_nan};
    };
    // A point added along an input's outline is no corner where the outline runs on along that input.
    const auto isCorner = [&](size_t arriving) {
        const TinIndex node = tin.To(ring[arriving]);
        const TinIndex leaving = ring[(arriving + 1) % ring.size()];
        return !clusters.IsSampledNode(node) || !tin.IsConstrained(ring[arriving]) || !tin.IsConstrained(leaving) ||
               tin.EdgeTag(ring[arriving]) != tin.EdgeTag(leaving);
    };
    std::vector<TinIndex> kept;
    for (size_t i = 0; i < ring.size(); ++i) {
        if (isCorner(i))
            kept.push_back(tin.To(ring[i]));
    }
    if (kept.empty())
        return;
    vertices.push_back(nodeVertex(kept.back()));
    for (size_t i = 0; i < kept.size(); ++i) {
        const Vertex vertex = nodeVertex(kept[i]);
        if (i + 1 == kept.size()) {
            // The ring closes on its first vertex; a vertex kept within the tolerance of it gives way.
            if (vertices.size() > 1 && Distance(vertex.XY(), vertices.back().XY()) <= m_tolerance)
                vertices.back() = vertex;
            else
                vertices.push_back(vertex);
        } else if (Distance(vertex.XY(), vertices.back().XY()) > m_tolerance) {
            vertices.push_back(vertex);
        }
    }
    AddOutline(vertices, polygon);
}

void AggregationEngine::AddOutline(std::span<const Vertex> outline, Geometry& polygon) {
    if (outline.size() < 4)
        return;
    const auto addLoop = [&](std::span<const Vertex> loop) {
        if (loop.size() < 4)
            return;
        // The outline runs counter-clockwise round a cluster; the polygon's exterior rings run clockwise.
        polygon.BeginPath();
        for (auto vertex = loop.rbegin(); vertex != loop.rend(); ++vertex)
            polygon.AddVertex(*vertex);
    };
    std::vector<Vertex> chain;
    std::map<std::pair<double, double>, size_t> passed;
    for (const Vertex& vertex : outline) {
        const auto [at, first] = passed.try_emplace({vertex.x, vertex.y}, chain.size());
        chain.push_back(vertex);
        if (first)
            continue;
        const size_t start = at->second;
        addLoop(std::span(chain).subspan(start));
        for (size_t i = start + 1; i + 1 < chain.size(); ++i)
            passed.erase({chain[i].x, chain[i].y});
        chain.resize(start + 1);
    }
    // What is left did not close on its start.
    if (chain.size() > 1)
        addLoop(chain);
}

}  // namespace kessaline
