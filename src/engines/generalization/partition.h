#pragma once

#include <functional>
#include <optional>
#include <set>

#include "engines/generalization/geometry_cache.h"
#include "host/framework/execution.h"

namespace kessaline {

/// One piece of a partitioned run.
struct Partition {
    /// The polygon, in the run's coordinate system; none when the run is one partition of everything.
    std::optional<Geometry> shape;
    /// The partition polygon's object id, -1 for the single partition.
    ObjectId oid = -1;
    /// How far beyond the polygon features are loaded as context.
    double margin = 0;
    /// From 0, of `count`.
    int index = 0, count = 1;

    /// Where the features to load lie: the polygon's envelope grown by the margin; everything for a single partition.
    std::optional<WKSEnvelope> Window() const;
};

/// The base of tools that work partition by partition, as the environment setting `partitionFeatures` asks.
///
/// Guarantees:
/// - Unset, the run is one partition, without a shape.
/// - Set, there is one partition for each polygon of the setting (by ascending object id) whose envelope meets the
///   input's, in the run's coordinate system; the others are skipped.
/// - `ProcessPartition` is called for each on the calling thread, then `EndPartitions` once, also when there was no
///   partition; a failure or a cancellation in either ends the run (it is thrown).
class GPPartitionFunction {
public:
    virtual ~GPPartitionFunction() = default;

    /// The polygons of the `partitionFeatures` setting; none when it is not set. Throws when they cannot be read or
    /// are not polygons.
    static std::optional<FeatureSource> GetPartitionValue(const Execution& run);

    /// The partitions for an input whose extent, in `reference`, is `inputExtent`.
    static std::vector<Partition> MakePartitions(Execution& run, const SpatialReference& reference,
                                                 const WKSEnvelope& inputExtent, double margin);

protected:
    void ExecuteForPartitions(Execution& run, const SpatialReference& reference, const WKSEnvelope& inputExtent,
                              double margin);

    virtual void ProcessPartition(Execution& run, const Partition& partition) = 0;
    virtual void EndPartitions(Execution& run) = 0;
};

/// Loads the features of a source that lie in the partition's window into a source class of the cache, in the
/// run's coordinate system. Features without a usable shape are reported (warning 635) and skipped.
void LoadPartition(Execution& run, GeometryCache& cache, int sourceClass, const FeatureSource& source,
                   const SpatialReference& reference, const Partition& partition, bool reportNullShapes);

/// Calls `store` with each row of source class 0 that the partition loaded and holds (not wholly outside it), its
/// feature element and the element's attribute word, in the source's order; `written` collects their ids.
void ForEachHeldFeature(Execution& run, const GeometryCache& cache, const FeatureSource& source,
                        const SpatialReference& reference, const Partition& partition, std::set<ObjectId>& written,
                        const std::function<void(const Row&, ElementId, uint32_t)>& store);

/// The rows of a source that the partition loaded, in the run's coordinate system and the source's order.
Rows ReadPartitionRows(Execution& run, const FeatureSource& source, const SpatialReference& reference,
                       const Partition& partition);

/// The same rows as `ForEachHeldFeature`, on all threads: `compute(row, feature, bits)` runs on any thread, and
/// `write(row, result)` takes what it returned on the calling thread, in the source's order. The cache must not
/// change meanwhile.
template <class Compute, class Write>
void TransformHeldFeatures(Execution& run, const GeometryCache& cache, const FeatureSource& source,
                           const SpatialReference& reference, const Partition& partition, std::set<ObjectId>& written,
                           Compute&& compute, Write&& write) {
    struct Held {
        Row row;
        ElementId feature = 0;
        uint32_t bits = 0;
    };
    Rows rows = ReadPartitionRows(run, source, reference, partition);
    TransformInOrder<Held>(
        [&](Held& held) {
            while (rows.Next(held.row)) {
                const auto feature = cache.GetFeatureElement(0, held.row.oid);
                if (!feature)
                    continue;
                held.feature = *feature;
                held.bits = cache.GetAttributes(ElementKind::Feature, *feature);
                if (partition.shape && (held.bits & cache_bits::c_outside))
                    continue;
                written.insert(held.row.oid);
                return true;
            }
            return false;
        },
        [&](Held& held) { return compute(std::as_const(held.row), held.feature, held.bits); },
        [&](Held& held, auto& result) { write(std::as_const(held.row), result); });
}

/// After a partitioned run: calls `copy` with each feature with a shape that no partition held, and warns of them
/// (86062), so that they are kept as they were rather than lost. Does nothing for a run without partitions.
void CopyUnpartitioned(Execution& run, const FeatureSource& source, const SpatialReference& reference,
                       const std::set<ObjectId>& written, const std::function<void(const Row&)>& copy);

}  // namespace kessaline
