#pragma once

#include <array>
#include <map>

#include "host/geometry/geodesy/detail/proj_objects.h"
#include "host/geometry/spatial_reference.h"

namespace kessaline {

/// A known coordinate system. There is one for each text, which lasts as long as the process. Its plain members
/// never change; its PROJ objects and caches need a `ProjDatabase`.
struct SpatialReference::System {
    /// Local stands for all that cannot be placed on a map of the earth, such as a site grid.
    enum class Kind { Geographic, Projected, Local };

    /// Throws when the text describes no coordinate system.
    static std::shared_ptr<const System> Find(StringView text);

    /// The spatial reference of a system that PROJ has made.
    static SpatialReference ReferenceTo(const ProjDatabase& proj, const PJ* crs);

    std::optional<int> Identify() const;
    /// See `SpatialReference::RegisterCode`.
    std::optional<std::pair<String, int>> IdentifyInAnyRegister() const;
    bool IsEquivalentTo(const System& other) const;
    /// Whether both stand on one datum, by what it is: the ellipsoid and prime meridian, then the authority's code
    /// where both have one of one authority, else the shift to WGS 84 where both carry one, else the names. False
    /// where either has no datum.
    bool SameDatumAs(const System& other) const;

    String text;
    String name;
    Kind kind = Kind::Local;
    Ellipsoid ellipsoid;
    double unitSize = 1;       ///< in meters or, of a geographic system, in radians
    double primeMeridian = 0;  ///< in degrees east of Greenwich
    /// The body that its ellipsoid is of, as PROJ names it ("Earth", "Mars"); empty without a datum.
    String body;
    /// Whether a geographic system is derived from its datum's by a conversion, as one whose pole is rotated: its
    /// longitudes and latitudes are not those of the earth, and `geodetic` is the system that it is derived from.
    bool isDerived = false;

    ProjObject whole;        ///< as it was defined
    ProjObject horizontal;   ///< x then y, without heights or an attached datum shift
    ProjObject geodetic;     ///< the system of its datum, with its authority's axes; null without a datum
    ProjObject withHeights;  ///< `geodetic` with a vertical axis; null unless heights have a known meaning

    /// Its text in each dialect of `SpatialReference::Wkt`, once written; kept, as the rest, under PROJ's lock.
    mutable std::array<std::optional<String>, 4> wkt;
    /// Of a projected system, what PROJ runs from degrees on its datum to its coordinates, once found (empty where
    /// PROJ has nothing).
    mutable std::optional<String> projectionPipeline;

private:
    /// Whether the two differ at most in the names of their datums and of their parts, where the datums are one.
    bool SameApartFromDatumName(const System& other) const;

    mutable std::optional<std::optional<int>> m_epsgCode;
    mutable std::optional<std::optional<std::pair<String, int>>> m_registerCode;
    mutable std::map<const System*, bool> m_equivalents;
};

using CoordinateSystem = SpatialReference::System;

inline constexpr Ellipsoid c_wgs84Ellipsoid{6378137, 1 / 298.257223563};

}  // namespace kessaline
