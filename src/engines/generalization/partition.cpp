/*
 * Splits a run into the polygons named by an environment setting and feeds each piece to the tool
 * built on it. MakePartitions turns the setting into a list, and ExecuteForPartitions passes the
 * pieces one by one to ProcessPartition, then calls EndPartitions. Within a piece, LoadPartition
 * fills the cache through the partition's window, and ReadPartitionRows reads through the same
 * window again, so that rows and cached features can be matched by object id. The ids gathered in
 * `written` over all pieces tell CopyUnpartitioned at the end which features nobody handled.
 */
#include "engines/generalization/partition.h"

#include "engines/generalization/messages.h"
#include "host/framework/messages.h"
#include "host/geometry/usable_positions.h"

namespace kessaline {

std::optional<WKSEnvelope> Partition::Window() const {
    if (!shape)
        return std::nullopt;
    return shape->Envelope().Expanded(margin);
}

std::optional<FeatureSource> GPPartitionFunction::GetPartitionValue(const Execution& run) {
    const Value& setting = run.GetEnvironment().Get(GPEnvConstants::c_partitionFeatures);
    if (setting.IsEmpty())
        return std::nullopt;
    FeatureSource partitions = run.DecodeTableView(setting);
    if (partitions.ShapeType() != GeometryType::Polygon)
        throw Error(msg::PolygonsRequired(setting.Text()));
    return partitions;
}

std::vector<Partition> GPPartitionFunction::MakePartitions(Execution& run, const SpatialReference& reference,
                                                           const WKSEnvelope& inputExtent, double margin) {
    std::vector<Partition> partitions;
    const auto source = GetPartitionValue(run);
    if (!source)
        return {Partition{.margin = margin}};
    // The map puts the polygons in order of object id, whatever order they are read in, so the
    // numbering of partitions is repeatable.
    std::map<ObjectId, Geometry> byOid;
    for (const Row& row : run.Read(source->OnlyShapes(), reference)) {
        const Geometry& shape = row.shape;
        // The test uses envelopes alone, so a polygon that meets the input's box but none of its
        // features still becomes a partition.
        if (!shape.IsEmpty() && shape.Area() > 0 && shape.Envelope().Intersects(inputExtent))
            byOid.emplace(row.oid, shape);
    }
    for (auto& [oid, shape] : byOid)
        partitions.push_back({std::move(shape), oid, margin, static_cast<int>(partitions.size()), 0});
    // The total is known only after the last polygon was added, hence a second loop.
    for (Partition& partition : partitions)
        partition.count = static_cast<int>(partitions.size());
    return partitions;
}

void GPPartitionFunction::ExecuteForPartitions(Execution& run, const SpatialReference& reference,
                                               const WKSEnvelope& inputExtent, double margin) {
    for (const Partition& partition : MakePartitions(run, reference, inputExtent, margin)) {
        run.CheckTrackCancel();
        if (partition.shape)
            run.Inform(msg::ProcessingPartition(partition.index + 1, partition.count, partition.oid));
        ProcessPartition(run, partition);
    }
    EndPartitions(run);
}

void LoadPartition(Execution& run, GeometryCache& cache, int sourceClass, const FeatureSource& source,
                   const SpatialReference& reference, const Partition& partition, bool reportNullShapes) {
    FeatureSource window = source.ProjectedTo(reference);
    // The window is applied after the projection, since its envelope is in the run's coordinate
    // system.
    if (const auto envelope = partition.Window())
        window = window.Within(Extent{*envelope, reference});
    // Features are added many at a time, whose vertices the cache then looks up together.
    constexpr size_t c_batchVertices = 65'536;
    std::vector<ObjectId> oids;
    std::vector<Geometry> shapes;
    size_t vertices = 0;
    const auto add = [&] {
        // The answers come in the order of `oids`, one for each feature; an empty one means that
        // the cache took no element for it.
        const std::vector<std::optional<ElementId>> added = cache.AddFeatures(sourceClass, oids, shapes);
        for (size_t i = 0; i < added.size(); ++i) {
            if (!added[i] && reportNullShapes)
                run.Warn(msg::FeatureHasNoShape(oids[i]));
        }
        oids.clear();
        shapes.clear();
        vertices = 0;
    };
    for (Row& row : run.ReadAhead(window.OnlyShapes())) {
        RequireUsableVertices(row.shape, [&] { return Format("feature {} of {}", row.oid, source.text); });
        // The vertices are counted before the shape is moved away. A batch is handed over once it
        // reaches the limit, so it can exceed it by most of one large feature.
        vertices += row.shape.VertexCount();
        oids.push_back(row.oid);
        shapes.push_back(std::move(row.shape));
        if (vertices >= c_batchVertices)
            add();
    }
    // Hands over the remainder, which stayed below the limit.
    add();
}

Rows ReadPartitionRows(Execution& run, const FeatureSource& source, const SpatialReference& reference,
                       const Partition& partition) {
    FeatureSource rows = source.ProjectedTo(reference);
    if (const auto window = partition.Window())
        rows = rows.Within(Extent{*window, reference});
    return run.ReadAhead(rows);
}

void ForEachHeldFeature(Execution& run, const GeometryCache& cache, const FeatureSource& source,
                        const SpatialReference& reference, const Partition& partition, std::set<ObjectId>& written,
                        const std::function<void(const Row&, ElementId, uint32_t)>& store) {
    for (const Row& row : ReadPartitionRows(run, source, reference, partition)) {
        // The window can return rows that the cache did not take, such as those without a usable
        // shape; these are passed over.
        const auto feature = cache.GetFeatureElement(0, row.oid);
        if (!feature)
            continue;
        const uint32_t bits = cache.GetAttributes(ElementKind::Feature, *feature);
        // The margin also loads features that lie wholly outside the polygon, as context. A
        // feature that reaches into two partitions is stored in both, while `written` holds its id
        // once.
        if (partition.shape && (bits & cache_bits::c_outside))
            continue;
        written.insert(row.oid);
        store(row, *feature, bits);
    }
}

void CopyUnpartitioned(Execution& run, const FeatureSource& source, const SpatialReference& reference,
                       const std::set<ObjectId>& written, const std::function<void(const Row&)>& copy) {
    if (!GPPartitionFunction::GetPartitionValue(run))
        return;
    int64_t copied = 0;
    for (const Row& row : run.Read(source.ProjectedTo(reference))) {
        // Needs `written` from all partitions, so it belongs after the last one; called earlier,
        // it would copy features that a later partition still stores.
        if (written.contains(row.oid) || row.shape.IsEmpty())
            continue;
        copy(row);
        ++copied;
    }
    if (copied > 0)
        run.Warn(msg::OutsideEveryPartition(copied));
}

}  // namespace kessaline
