#pragma once

#include "host/geometry/buffer/buffer.h"

/// The buffers that keep to one side of a line or of a polygon's outline.
namespace kessaline::buffer {

/// Whether each end of a path gets a quarter circle.
struct RoundEnds {
    bool start = false, end = false;
};

/// What a path sweeps on `style.side`. A closed path has no ends.
Geometry BufferOneSide(std::span<const WKSPoint> points, double distance, const BufferStyle& style, RoundEnds ends);

/// The area between a polygon and its buffer at a distance.
Geometry BandBetween(const Geometry& polygon, const Geometry& buffer, double distance);

/// As `Union`, but always a polygon, and a single buffer is left as it is.
Geometry UnionOfBuffers(std::vector<Geometry> buffers);

}  // namespace kessaline::buffer
