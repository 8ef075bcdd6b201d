#include "host/planar/tiled_dissolve.h"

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

    TiledUnion(std::vector<Geometry> polygons, const TE_Context& context, Validity validity)
        : m_polygons(std::move(polygons)),
          m_empty(m_polygons.front().EmptyLike(GeometryType::Polygon)),
          m_validity(validity),
          m_workers(context.poll),
          m_context{context.tolerance, [this] { PollForAll(); }, context.nameOf} {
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
        Geometry result = m_empty;
        result.Reserve(vertices);
        for (Geometry& rings : whole.finalRings)
            result.Append(std::exchange(rings, {}));
        OrganizeRings(result);
        return result;
    }

private:
    struct Tile {
        std::vector<Geometry> finalRings;
        Geometry rest;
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
        Tile tile{.rest = m_empty};
        std::vector<Geometry> members;
        TE_Context context{m_context.tolerance, m_context.poll};
        if (end - begin <= c_tileSize) {
            for (size_t place = begin; place < end; ++place) {
                Geometry& polygon = m_polygons[m_index.Items()[place]];
                const bool standsAlone = m_validity == Validity::Known && IsFinal(polygon, place, place + 1);
                (standsAlone ? tile.finalRings : members).push_back(std::move(polygon));
            }
            if (m_context.nameOf && m_validity == Validity::Unknown) {
                context.nameOf = [&](const Source& member) {
                    return m_context.nameOf({.id = m_index.Items()[begin + member.id]});
                };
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

        const Geometry merged = TE_Dissolve_Into_Feature(members, context);
        Geometry& finalRings = tile.finalRings.emplace_back(m_empty);
        Geometry ring;
        for (size_t path = 0; path < merged.PathCount(); ++path) {
            ring = m_empty;
            ring.AddPath(merged, path);
            (IsFinal(ring, begin, end) ? finalRings : tile.rest).Append(ring);
        }
        return tile;
    }

    /// Judged by the envelope, so that whatever lies within a final ring is final too.
    bool IsFinal(const Geometry& shape, size_t begin, size_t end) const {
        constexpr double c_tolerancesOfDrift = 32;
        return !m_index.Any(shape.Envelope().Expanded(c_tolerancesOfDrift * m_context.tolerance),
                            [&](uint32_t item) { return m_places[item] < begin || m_places[item] >= end; });
    }

    std::vector<Geometry> m_polygons;
    Geometry m_empty;
    Validity m_validity;
    Workers m_workers;
    TE_Context m_context;
    SpatialIndex m_index;
    /// Where each polygon stands in the order of the index.
    std::vector<size_t> m_places;
    std::atomic<bool> m_isStopped = false;
};

}  // namespace
}  // namespace planar

Geometry TE_Areas_Dissolve_Tiled(std::vector<Geometry> polygons, const TE_Context& context, Validity validity) {
    // A polygon without a place belongs to no tile. The single graph refuses it, by name.
    const auto hasPlace = [](const Geometry& polygon) { return std::ranges::all_of(polygon.XY(), IsFinite); };
    if (polygons.size() <= planar::TiledUnion::c_tileSize || !std::ranges::all_of(polygons, hasPlace))
        return TE_Dissolve_Into_Feature(polygons, context);
    return planar::WithinMemory([&] { return planar::TiledUnion(std::move(polygons), context, validity).Result(); });
}

}  // namespace kessaline
