/*
 * Mixes overlapping rasters into one band of output cells, fading between them near the seamlines
 * that bound them. The constructor turns each input into a gridded source, an optional point
 * locator and a signed distance range. Fill reads every source over the window, finds for each
 * cell the first input whose seamline holds it, and weighs that input against its neighbours by
 * distance to their edges. Input order is rank throughout: earlier inputs win.
 */
#include "host/data/mosaic/seamline_blend.h"

#include <cmath>

#include "host/geometry/predicates.h"
#include "host/geometry/segment.h"

namespace kessaline {

struct SeamlineBlend::Shown {
    std::unique_ptr<Mosaic> cells;
    /// Of an item with a seamline.
    std::unique_ptr<PointLocator> seamline;
    // Stays empty for an item without a seamline, as do `low` and `high` at zero.
    std::vector<std::pair<WKSPoint, WKSPoint>> edges;
    /// The band, as distances from the edge, positive within the seamline: from `low` to `high`.
    double low = 0, high = 0;

    /// The item's share at a signed distance from its edge.
    double Share(double distance) const {
        // With a band of -5 to 5, a distance of 2 gives (2 + 5) / 10 = 0.7 and the edge itself
        // 0.5. An empty band would divide by zero, so it becomes a hard step at the edge.
        return high > low ? std::clamp((distance - low) / (high - low), 0.0, 1.0) : distance >= 0 ? 1.0 : 0.0;
    }
};

SeamlineBlend::SeamlineBlend(std::vector<Input> inputs, const RasterGrid& grid) : m_grid(grid) {
    for (Input& input : inputs) {
        Shown shown;
        MosaicOptions options{.tolerance = 0.01, .surfaces = {input.surface}};
        std::vector<Raster> alone{std::move(input.raster)};
        // One mosaic per raster, all on the same grid, so that the values of different items at
        // one index belong to the same cell.
        shown.cells = std::make_unique<Mosaic>(std::move(alone), grid, std::move(options));
        if (input.band) {
            const SeamlineBand& band = *input.band;
            shown.seamline = std::make_unique<PointLocator>(band.seamline);
            for (size_t path = 0; path < band.seamline.PathCount(); ++path) {
                const std::span<const WKSPoint> ring = band.seamline.PathXY(path);
                // Written as `i + 1 < size` because `size() - 1` would wrap around on an empty
                // ring.
                for (size_t i = 0; i + 1 < ring.size(); ++i)
                    shown.edges.emplace_back(ring[i], ring[i + 1]);
            }
            const double width = std::max(0.0, band.width);
            switch (band.type) {
                case BlendType::Inside: shown.high = width; break;
                case BlendType::Outside: shown.low = -width; break;
                case BlendType::Both:
                    shown.low = -width / 2;
                    shown.high = width / 2;
                    break;
            }
        }
        m_inputs.push_back(std::move(shown));
    }
}

// Defined here because destroying the items needs the full definition of Shown.
SeamlineBlend::~SeamlineBlend() = default;

void SeamlineBlend::Fill(const CellWindow& window, int band, std::span<double> cells) const {
    const size_t count = cells.size(), inputs = m_inputs.size();
    std::vector<std::vector<double>> values(inputs);
    // The edges that a band can reach from within the window, of each item.
    const WKSEnvelope extent{m_grid.left + static_cast<double>(window.column) * m_grid.cellWidth,
                             m_grid.top - static_cast<double>(window.row + window.rows) * m_grid.cellHeight,
                             m_grid.left + static_cast<double>(window.column + window.columns) * m_grid.cellWidth,
                             m_grid.top - static_cast<double>(window.row) * m_grid.cellHeight};
    std::vector<std::vector<std::pair<WKSPoint, WKSPoint>>> near(inputs);
    for (size_t i = 0; i < inputs; ++i) {
        values[i].resize(count);
        m_inputs[i].cells->Fill(window, band, values[i]);
        const Shown& shown = m_inputs[i];
        // Zero when there is no seamline or no width; such an item never needs a distance, so its
        // edge list can stay empty.
        const double reach = std::max(-shown.low, shown.high);
        if (reach <= 0)
            continue;
        const WKSEnvelope reached = extent.Expanded(reach);
        for (const auto& [a, b] : shown.edges) {
            const WKSEnvelope edge{std::min(a.x, b.x), std::min(a.y, b.y), std::max(a.x, b.x), std::max(a.y, b.y)};
            if (edge.Intersects(reached))
                near[i].emplace_back(a, b);
        }
    }
    // Unsigned, so callers supply the sign. Infinity when no edge is near, which Share clamps to 1
    // inside the seamline and 0 outside, just as for any edge beyond reach.
    const auto distance = [&](size_t i, WKSPoint point) {
        double nearest = std::numeric_limits<double>::infinity();
        for (const auto& [a, b] : near[i])
            nearest = std::min(nearest, SquaredDistanceToSegment(a, b, point));
        return std::sqrt(nearest);
    };
    for (size_t at = 0; at < count; ++at) {
        const auto has = [&](size_t i) { return !std::isnan(values[i][at]); };
        // Cells run row by row: with 4 columns, index 6 is column 2, row 1 of the window.
        const auto cellAt = static_cast<int64_t>(at);
        const WKSPoint centre =
            m_grid.CellCenter(window.column + cellAt % window.columns, window.row + cellAt / window.columns);
        // The item whose seamline holds the cell.
        size_t owner = inputs;
        for (size_t i = 0; i < inputs && owner == inputs; ++i) {
            // An item without data here cannot own the cell, which then passes to a later item
            // whose seamline also holds it.
            if (has(i) && m_inputs[i].seamline && m_inputs[i].seamline->Locate(centre) == Location::Inside)
                owner = i;
        }
        double& cell = cells[at];
        cell = c_nan;
        if (owner == inputs) {
            for (size_t i = 0; i < inputs; ++i) {
                // Outside the seamlines that count, the first item without one supplies the value
                // unblended; if none has data, the cell stays NaN.
                if (has(i) && !m_inputs[i].seamline) {
                    cell = values[i][at];
                    break;
                }
            }
            continue;
        }
        // The items ranked before it whose bands reach beyond their seamlines to the cell, then the owner, which
        // shares its own band with the next item that has data there.
        double result = 0, remaining = 1;
        for (size_t i = 0; i < owner; ++i) {
            const Shown& shown = m_inputs[i];
            if (!has(i) || !shown.seamline || shown.low >= 0)
                continue;
            // Negative because the cell is not inside this seamline, or this earlier item would
            // have been the owner.
            const double share = shown.Share(-distance(i, centre));
            result += remaining * share * values[i][at];
            // Each item takes its share of what the earlier ones left: a share of 0.25 at value
            // 100 adds 25 and leaves 0.75, so an owner's 20 adds 15, giving 40.
            remaining *= 1 - share;
        }
        const Shown& own = m_inputs[owner];
        const double share = own.high > 0 ? own.Share(distance(owner, centre)) : 1.0;
        double value = values[owner][at];
        if (share < 1) {
            // The partner needs only data, not a seamline around the cell. Without one, the owner
            // keeps its full value rather than fading towards zero.
            for (size_t i = owner + 1; i < inputs; ++i) {
                if (has(i)) {
                    value = share * value + (1 - share) * values[i][at];
                    break;
                }
            }
        }
        cell = result + remaining * value;
    }
}

}  // namespace kessaline
