#pragma once

// Colour surfaces: corrections of a raster's values that vary over the ground, as colour balancing makes them for
// the items of a mosaic dataset. Each band's value first follows a curve, then is mapped linearly by a gain and an
// offset that are surfaces over the ground, bilinear between the nodes of a grid, and is kept within a range.
//
// Guarantees, each tested under its name:
// - NodesHoldTheirValues: at a node the gain and offset are the node's; between nodes they are bilinear; beyond the
//   grid they are those of the nearest edge.
// - StoredAsJson: `FromJson` of `ToJson` gives the same correction, and a text that holds none throws.

#include <span>
#include <vector>

#include "host/geometry/coordinates.h"
#include "platform/string.h"

namespace kessaline {

/// The value on a curve through points in the order of their x: interpolated between them, the end's beyond them;
/// the value itself for no points.
double OnCurve(std::span<const WKSPoint> curve, double value);

struct ColourSurface {
    struct Band {
        /// Points in the order of their x; between them the value is interpolated, beyond them it is the end's. None
        /// leaves the value.
        std::vector<WKSPoint> curve;
        /// One for each node, in rows from the top; empty for gain 1 and offset 0.
        std::vector<double> gain, offset;
    };
    /// The nodes: `columns` by `rows` of them, the first on the top left corner of the extent and the last on the
    /// bottom right; a single node stands for the whole.
    WKSEnvelope extent;
    int columns = 1, rows = 1;
    std::vector<Band> bands;
    /// What a corrected value is kept within.
    double minimum = -1e300, maximum = 1e300;

    double Apply(int band, double value, WKSPoint place) const;
    bool IsIdentity() const { return bands.empty(); }

    String ToJson() const;
    /// Throws, naming what is wrong, for a text that holds no correction.
    static ColourSurface FromJson(StringView text);
};

}  // namespace kessaline
