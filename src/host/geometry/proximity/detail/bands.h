#pragma once

#include "host/geometry/proximity/detail/plane.h"

namespace kessaline::proximity {

/// Of an area of many edges: its edges by bands of y, so that a ray from a point counts the crossings of its band's
/// edges alone, where a tree of edges visits every box that the ray's line passes through. Any thread may ask.
///
/// The bands list the edges by their places among those it was made of, which its owner keeps and hands to each
/// question: a copy of each edge in each of its bands took as much room as the edges themselves, or more.
class Bands {
public:
    Bands() = default;
    /// Empty for fewer edges than pay for bands, or where too many edges span too many bands.
    explicit Bands(std::span<const Plane::Edge> edges);

    bool IsEmpty() const { return m_starts.empty(); }
    /// Whether a ray from the point crosses an odd number of the edges, as `Plane::Ray` counts them. `edges` are
    /// those the bands were made of.
    bool Surround(std::span<const Plane::Edge> edges, WKSPoint point) const;
    /// Whether an edge passes within `tolerance` of the point.
    bool Reach(std::span<const Plane::Edge> edges, WKSPoint point, double tolerance) const;

private:
    /// The band of a height, which grows with it: an edge whose heights span a point's lies in every band from
    /// that of its lowest end to that of its highest, that of the point among them.
    int64_t BandOf(double y) const;

    double m_low = 0, m_scale = 0;
    int64_t m_count = 0;
    /// The places of the edges of each band, band by band: an edge that spans several is in each.
    std::vector<uint32_t> m_edges;
    /// Where the edges of each band begin in `m_edges`, and where the last ends.
    std::vector<uint32_t> m_starts;
};

}  // namespace kessaline::proximity
