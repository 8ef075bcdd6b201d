#pragma once

#include "host/geometry/geodesy/detail/coordinate_system.h"
#include "host/geometry/geodesy/detail/operation.h"
#include "host/geometry/geodesy/detail/valid_area.h"

namespace kessaline {

/// Converts between a system's coordinates and places: degrees of longitude from Greenwich, and of latitude, on the
/// system's own datum. Shapes have no curves.
class MapPlane {
public:
    /// Throws for a system that is neither geographic nor projected.
    explicit MapPlane(const SpatialReference& reference);

    /// False when a point stands for no place.
    [[nodiscard]] bool ToPlaces(std::span<WKSPoint> points) const;
    /// As `ToPlaces` of each point by itself: one that stands for no place becomes NaN.
    void ToPlacesEach(std::span<WKSPoint> points) const;
    /// How to read the longitudes that `ToPlaces` gives for a path.
    Longitudes PathLongitudes() const;

    std::optional<WKSPoint> FromPlace(WKSPoint place) const;
    /// As `FromPlace` of each place, in place: one that has no image becomes NaN.
    void FromPlacesEach(std::span<WKSPoint> places) const;
    /// Clips and cuts the shape as the map needs. It comes back empty when it has no image. Returns the share of a
    /// line's length or a polygon's area that lay beyond the map's reach and was cut off, where `measure` is asked.
    double FromPlaces(Geometry& shape, Longitudes longitudes, bool measure = false) const;
    /// Converts without regard to the map's limits; false when a place has no image.
    [[nodiscard]] bool FromPlacesUncut(std::span<WKSPoint> points) const;

    /// The meridian at which the map is torn open and shapes are cut, opposite its central one; none for a map that
    /// has no such edge, as one centred on a pole.
    std::optional<double> Edge() const {
        return m_area.hasEdge ? std::optional(std::remainder(m_area.center.x + 180, 360)) : std::nullopt;
    }

    /// Whether the map shows the earth as in a mirror, so that rings change their direction.
    bool IsMirrored() const { return m_isMirrored; }

private:
    void SetUpProjection(const CoordinateSystem& system);
    void Unproject(std::span<WKSPoint> points) const;
    /// From unprojected coordinates to a place, as `ToPlaces` does; false where the point stands for none.
    bool ToPlace(WKSPoint& point) const;

    SpatialReference m_reference;
    std::optional<MapProjection> m_projection;
    double m_degreesPerUnit = 1;
    double m_primeMeridian = 0;
    ValidArea m_area;
    WKSPoint m_mapCenter;
    bool m_isMirrored = false;
    /// A rotated pole's map is torn along a great circle that is no meridian of the earth, but the meridian opposite
    /// the origin of its own longitudes: shapes are carried into those first and cut there.
    bool m_tornInItsOwnLongitudes = false;
};

/// Turns each ring of a polygon round, and leaves other shapes alone.
void ReverseRings(Geometry& shape);

}  // namespace kessaline
