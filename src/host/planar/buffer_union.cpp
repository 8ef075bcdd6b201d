#include "host/planar/buffer_union.h"

#include <atomic>
#include <bit>

#include "host/geometry/rings.h"
#include "host/geometry/spatial_index.h"
#include "host/planar/detail/workers.h"

namespace kessaline {
namespace planar {
namespace {

/// Merges neighbours first. A ring that no polygon of another tile comes near is final, and is kept out of all later
/// merges: so these see only the outlines along the seams, with their holes filled.
class TiledUnion {
public:
    static constexpr size_t c_tileSize = 128;

    TiledUnion(std::vector<Geometry> polygons, const TE_Context& context)
        : m_polygons(std::move(polygons)), m_workers(context.poll), m_context{context.tolerance, [this] {
                                                                                  PollForAll();
                                                                              }} {
        std::vector<WKSEnvelope> boxes(m_polygons.size());
        m_workers.ForEach(boxes.size(), [&](Index i) { boxes[i] = m_polygons[i].Envelope(); });
        m_index = SpatialIndex(boxes);
        m_places.resize(boxes.size());
        for (size_t place = 0; uint32_t item : m_index.Items())
            m_places[item] = place++;
    }

    Geometry Result() {
        Tile whole = Merge(0, m_index.Items().size());
        size_t vertices = 0;
        for (const Geometry& rings : whole.finalRings)
            vertices += rings.VertexCount();
        Geometry result(GeometryType::Polygon);
        result.Reserve(vertices);
        for (Geometry& rings : whole.finalRings)
            result.Append(std::exchange(rings, {}));
        OrganizeRings(result);
        return result;
    }

private:
    struct Tile {
        std::vector<Geometry> finalRings;
        Geometry rest{GeometryType::Polygon};
    };

    /// Once the caller's poll has thrown, the other threads give up their tiles too.
    void PollForAll() {
        if (m_isStopped)
            throw Error::Cancelled();
        try {
            m_workers.PollIfCaller();
        } catch (const Error& error) {
            m_isStopped = error.IsCancellation();
            throw;
        }
    }

    /// The polygons at these places in the order of the index.
    Tile Merge(size_t begin, size_t end) {
        Tile tile;
        std::vector<Geometry> members;
        if (end - begin <= c_tileSize) {
            for (size_t place = begin; place < end; ++place) {
                Geometry& polygon = m_polygons[m_index.Items()[place]];
                const bool standsAlone = IsFinal(polygon.XY(), place, place + 1);
                (standsAlone ? tile.finalRings : members).push_back(std::move(polygon));
            }
        } else {
            // The index is compact in ranges of a power of two.
            const size_t step = std::max(std::bit_ceil(end - begin) / 4, c_tileSize);
            std::vector<Tile> parts((end - begin + step - 1) / step);
            ParallelFor(parts.size(),
                        [&](size_t i) { parts[i] = Merge(begin + i * step, std::min(begin + (i + 1) * step, end)); });
            for (Tile& part : parts) {
                std::ranges::move(part.finalRings, std::back_inserter(tile.finalRings));
                members.push_back(std::move(part.rest));
            }
        }

        const Geometry merged = TE_Dissolve_Into_Feature(members, m_context);
        Geometry& finalRings = tile.finalRings.emplace_back(GeometryType::Polygon);
        for (size_t ring = 0; ring < merged.PathCount(); ++ring)
            (IsFinal(merged.PathXY(ring), begin, end) ? finalRings : tile.rest).AddPath(merged, ring);
        return tile;
    }

    /// Judged by the envelope, so that whatever lies within a final ring is final too.
    bool IsFinal(std::span<const WKSPoint> points, size_t begin, size_t end) const {
        constexpr double c_tolerancesOfDrift = 32;
        WKSEnvelope box;
        for (WKSPoint point : points)
            box.Include(point);
        return !m_index.Any(box.Expanded(c_tolerancesOfDrift * m_context.tolerance),
                            [&](uint32_t item) { return m_places[item] < begin || m_places[item] >= end; });
    }

    std::vector<Geometry> m_polygons;
    Workers m_workers;
    TE_Context m_context;
    SpatialIndex m_index;
    /// Where each polygon stands in the order of the index.
    std::vector<size_t> m_places;
    std::atomic<bool> m_isStopped = false;
};

}  // namespace
}  // namespace planar

Geometry DissolveBuffers(std::vector<Geometry> polygons, const TE_Context& context) {
    if (polygons.size() <= planar::TiledUnion::c_tileSize)
        return TE_Dissolve_Into_Feature(polygons, context);
    return planar::TiledUnion(std::move(polygons), context).Result();
}

}  // namespace kessaline
