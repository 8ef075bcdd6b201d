#pragma once

#include <array>
#include <memory>
#include <mutex>

#include "host/geometry/tin.h"

namespace kessaline {

/// Two values at each site of a triangulation, such as the x and y of a displacement, and the surfaces that they
/// span. The sites are the nodes of a `Tin` of its own, whose frame lies a thousand times the envelope's size away.
///
/// Its guarantees, each tested under its name:
/// - Sites keep their values: at a site, both interpolations give its values exactly.
/// - A later site replaces: a site at the very place of an earlier one replaces its values.
/// - Linear within triangles: `Linear` is the barycentric blend of the three corners of the triangle at the point.
/// - Natural neighbours: `NaturalNeighbour` blends the values of the natural neighbours of the point by the areas
///   that its Voronoi cell would take from theirs (Sibson). It reproduces values that are linear in x and y. In the
///   sliver along the hull where the frame would be a natural neighbour, it gives the linear value.
/// - NaN outside the hull: both give NaN outside the convex hull of the sites, and for points that are no numbers.
///
/// Building is for one thread; once built, any thread may ask. A search for the triangle at a point walks from the
/// triangle at the nearest of a grid of places over the envelope, so it takes about as long however many sites there
/// are.
class TinSurface {
public:
    using Values = std::array<double, 2>;

    /// For sites within the envelope.
    explicit TinSurface(const WKSEnvelope& envelope);

    /// Throws for a point outside the envelope.
    void AddSite(WKSPoint point, Values values);
    /// The same for many at once, in an order that keeps each insertion near the one before, so that it takes about
    /// n log n; of sites at one place the last given keeps its values.
    void AddSites(std::span<const WKSPoint> points, std::span<const Values> values);

    Values Linear(WKSPoint point) const;
    Values NaturalNeighbour(WKSPoint point) const;

    const Tin& GetTin() const { return m_tin; }

private:
    /// The triangle of the data area at the point, also on the hull; 0 outside it.
    TinIndex TriangleOfData(WKSPoint point) const;
    /// A triangle near the point, where the walk to it starts.
    TinIndex StartNear(WKSPoint point) const;
    /// The triangles at the centres of a grid of about four cells to a site.
    void FindStarts() const;

    Tin m_tin;
    std::vector<Values> m_values;
    WKSEnvelope m_envelope;
    /// The grid of `FindStarts`, made on the first search after a site was added; row by row.
    mutable std::vector<TinIndex> m_starts;
    mutable int m_startsSide = 0;
    std::unique_ptr<std::once_flag> m_startsFound = std::make_unique<std::once_flag>();
};

}  // namespace kessaline
