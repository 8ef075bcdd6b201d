#pragma once

#include "host/geometry/buffer/buffer.h"
#include "host/geometry/geodesy/geodetic_frame.h"

namespace kessaline {

/// A kilometer in the unit of x and y; for an angle, on the equator.
double GeodesicDensifyLength(const SpatialReference& reference);

/// Adds vertices so that a shape keeps the course that it has on its map, wherever else it is drawn.
Geometry DensifyForGeodesy(const Geometry& shape, const SpatialReference& reference);

/// Buffers by distances on the ellipsoid. Segments are taken as they run on the map, and results are drawn on it as
/// by `GeodeticFrame::FromPlaces`: split at the antimeridian and closed over the poles. Any thread may use it.
class GeodesicBuffer {
public:
    /// Throws for a system that is neither geographic nor projected.
    explicit GeodesicBuffer(const SpatialReference& reference) : m_reference(reference), m_frame(reference) {}

    /// As `BufferShape`, with round joins. Empty for a shape that is not on the earth. Throws when a buffer with flat
    /// ends, or on one side, would reach further than 9,000 km.
    Geometry Around(const Geometry& shape, double meters, const BufferStyle& style = {}) const;
    /// As `Around` of `area.covered`, but where it lies within one local plane, drawn there from its enclosure and
    /// gaps, as `BufferShape` of the faces draws it.
    Geometry Around(const AreaFaces& area, double meters, const BufferStyle& style = {}) const;

private:
    Geometry Whole(const Geometry& shape, double meters, const BufferStyle& style) const;
    Geometry InStages(const Geometry& shape, double meters, const BufferStyle& style) const;
    Geometry FromStretches(const Geometry& places, double meters, const BufferStyle& style) const;

    SpatialReference m_reference;
    GeodeticFrame m_frame;
};

}  // namespace kessaline
