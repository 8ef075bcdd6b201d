#pragma once

// Blending across seamlines: where a mosaic dataset's seamlines have a blend width, each item fades into its
// neighbours over a band at its seamline's edge, rather than ending there.
//
// Guarantees, each tested under its name:
// - SeamlinesBlendOverTheirBands: two items blend over a band at the edge between their seamlines, the band of the
//   item ranked first: astride the edge (BOTH), within its seamline (INSIDE) or beyond it (OUTSIDE). Across the band
//   that item's share falls evenly from 1 to 0, the other taking the rest, so that the cells change evenly across the
//   edge. The band reaches only where both items have data; beyond it a cell is that of the item whose seamline
//   holds it.

#include "host/data/mosaic/mosaic_operations.h"
#include "host/data/raster/mosaic.h"

namespace kessaline {

/// The band of an item at its seamline's edge.
struct SeamlineBand {
    Geometry seamline;
    /// In the units of the grid; 0 for none, which ends the item at the edge.
    double width = 0;
    BlendType type = BlendType::Both;
};

/// Items on one grid, in the order of their rank, blended across their seamlines. An item without a band is shown
/// wherever it has data and no item with a seamline holds the cell, the first of them winning.
class SeamlineBlend {
public:
    struct Input {
        Raster raster;
        std::shared_ptr<const ColourSurface> surface;
        std::optional<SeamlineBand> band;
    };

    SeamlineBlend(std::vector<Input> inputs, const RasterGrid& grid);
    ~SeamlineBlend();

    /// The cells of one band of a window, NaN where no item has data. May be called on several threads at once.
    void Fill(const CellWindow& window, int band, std::span<double> cells) const;

private:
    struct Shown;
    std::vector<Shown> m_inputs;
    RasterGrid m_grid;
};

}  // namespace kessaline
