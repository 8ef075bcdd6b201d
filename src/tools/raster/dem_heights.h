#pragma once

#include <cmath>

#include "host/data/raster/raster_dataset.h"
#include "host/geometry/projection.h"

namespace kessaline {

/// The heights of a DEM at places given in another system: that of the cell under each place. RasterStore reads are
/// not to be shared between threads, so neither is this.
class DemHeights {
public:
    DemHeights(const RasterDataset& dem, const SpatialReference& from)
        : m_grid(dem.Grid()),
          m_noData(dem.NoData(0)),
          m_store(dem.OpenCellStore()),
          m_toDem(from, dem.GetSpatialReference()) {}

    /// None beyond the DEM or where it has no data.
    std::optional<double> At(WKSPoint place) const {
        if (const std::optional<WKSPoint> there = m_toDem.Project(place))
            place = *there;
        else
            return std::nullopt;
        if (std::isnan(place.x) || std::isnan(place.y))
            return std::nullopt;
        const auto column = static_cast<int64_t>(std::floor(m_grid.ColumnAt(place.x)));
        const auto row = static_cast<int64_t>(std::floor(m_grid.RowAt(place.y)));
        if (column < 0 || row < 0 || column >= m_grid.columns || row >= m_grid.rows)
            return std::nullopt;
        double height = 0;
        m_store->Read(0, {column, row, 1, 1}, &height);
        return height == m_noData || std::isnan(height) ? std::nullopt : std::optional(height);
    }

private:
    RasterGrid m_grid;
    std::optional<double> m_noData;
    std::unique_ptr<RasterStore> m_store;
    Projector m_toDem;
};

}  // namespace kessaline
