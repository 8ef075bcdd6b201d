#pragma once

#include <functional>
#include <memory>

#include "host/geometry/coordinates.h"
#include "host/geometry/units.h"

namespace kessaline {

struct Ellipsoid {
    double semiMajorAxis = 0;  ///< in meters
    double flattening = 0;
};

/// How finely one axis (or x and y together) is stored and compared, in the axis's unit. Neither is ever zero.
struct AxisPrecision {
    double resolution = 0.0001;
    double tolerance = 0.001;

    bool operator==(const AxisPrecision&) const = default;
};

struct ValueRange {
    double min = 0, max = 0;

    bool operator==(const ValueRange&) const = default;
};

/// A coordinate system, or the unknown one, with the domain and precision of each axis. A cheap value that any
/// thread may read. Coordinates are always x then y, whatever order the system's authority gives its axes.
class SpatialReference {
public:
    /// The unknown coordinate system.
    SpatialReference();

    /// Reads what `Text` writes, "EPSG:32633", "32633", well-known text in any dialect, a PROJ string or a system's
    /// name. Tolerance and resolution default to 1 mm and 0.1 mm in the system's unit. Throws on any other text.
    static SpatialReference Parse(StringView text);
    /// As `Parse`, but the text is read only when something is first asked of the reference, by whichever copy, so
    /// that a stored dataset's reference costs nothing where nothing is projected or measured. For texts that `Text`
    /// wrote, which it gives back unread; any other question about one that does not parse throws.
    static SpatialReference ParseWhenUsed(StringView text);
    /// As `ParseWhenUsed`, of the first of `texts` that `Parse` reads, or the unknown system where none is: a stored
    /// system that may be given in several forms, each of which may name what this machine does not know.
    /// `whenNoneReads` is called once, on the thread that first asks, where none of the texts that are not blank reads:
    /// to say so where the system is used, not where it is stored.
    static SpatialReference ParseFirstWhenUsed(StringArray texts, std::function<void()> whenNoneReads = {});
    static SpatialReference FromEpsg(int code);
    /// The system of that code in EPSG's list, else in the first other authority of PROJ's database that has one.
    /// Throws when none has.
    static SpatialReference FromAnyAuthority(int code);
    /// A projected system of that name on the datum of `geographic`, in meters, by the projection of a PROJ string
    /// such as "+proj=lcc +lat_1=33 +lat_2=45 +lon_0=-96" (without a datum or unit). Throws when the string names no
    /// projection that a projected system can have.
    static SpatialReference Projected(StringView name, const SpatialReference& geographic, StringView projection);

    /// The system, followed by the domains and precisions where they are not the defaults.
    String Text() const;
    String Name() const;
    /// The authority's code, where the system has one or is plainly the same as one that has.
    std::optional<int> EpsgCode() const;
    /// The register of PROJ's database and its code that name the system: EPSG and `EpsgCode` where it has one, else
    /// those of another register of PROJ's database that names it or a system plainly the same.
    std::optional<std::pair<String, int>> RegisterCode() const;
    /// `PrjFile` is the dialect of .prj files where a reader gives the system back from it, by where it places points
    /// and with its shift to WGS 84; else GDAL's WKT 1, which keeps a sphere that stands for an ellipsoid, a shift,
    /// and a projection that PROJ alone names (in the PROJ string that it adds), where a reader gives it back so.
    /// `Version1Parts` is GDAL's WKT 1 as it is written, whether or not a reader would place the system so: for
    /// reading the parts of a definition, never for a file.
    enum class WktDialect { Version1, Version2, PrjFile, Version1Parts };
    /// Empty for the unknown system.
    String Wkt(WktDialect dialect = WktDialect::Version2) const;

    bool IsUnknown() const;
    bool IsGeographic() const;
    bool IsProjected() const;
    /// Whether its coordinates place points on the earth: it is geographic or projected, neither unknown nor local.
    bool IsOnTheEarth() const { return IsGeographic() || IsProjected(); }
    /// Whether coordinates mean the same in both, whatever their names, axis orders and precisions.
    bool SameCoordinateSystem(const SpatialReference& other) const;
    /// Whether coordinates of both stand on one datum, so that they can be compared without a transformation. Two
    /// systems without a datum (unknown or local ones) share it; one with a datum and one without do not.
    bool SameDatum(const SpatialReference& other) const;
    /// The geographic system that a projected one stands on; any other is its own.
    SpatialReference GeographicBase() const;
    /// That of WGS 84 for the unknown system.
    Ellipsoid GetEllipsoid() const;

    LinearUnit Unit() const;
    /// The length of one unit of x and y: for an angle its length on the equator, for the unknown system 1.
    double MetersPerUnit() const;
    /// A measure in the unit of x and y. One without a unit, or on the unknown system, keeps its number.
    double ToUnits(LinearDistance distance) const;
    double ToUnits(ArealMeasure area) const;
    /// Whether `ToUnits` takes a measure in `unit` as degrees, though it is one of the ground: the system is geographic
    /// and the unit is given, and is not degrees. A tool that measures in the data's units then says so.
    bool TakesAsDegrees(LinearUnit unit) const;
    bool TakesAsDegrees(ArealUnit unit) const;

    double XYTolerance() const { return XY().tolerance; }
    double XYResolution() const { return XY().resolution; }

    bool operator==(const SpatialReference& other) const;

    /// The precision and domain of each axis. Those that give a reference to change read the text first.
    const AxisPrecision& XY() const { return Read().m_xy; }
    const AxisPrecision& Z() const { return Read().m_z; }
    const AxisPrecision& M() const { return Read().m_m; }
    const WKSEnvelope& XYDomain() const { return Read().m_xyDomain; }
    const ValueRange& ZDomain() const { return Read().m_zDomain; }
    const ValueRange& MDomain() const { return Read().m_mDomain; }
    AxisPrecision& XY() { return ReadHere().m_xy; }
    AxisPrecision& Z() { return ReadHere().m_z; }
    AxisPrecision& M() { return ReadHere().m_m; }
    WKSEnvelope& XYDomain() { return ReadHere().m_xyDomain; }
    ValueRange& ZDomain() { return ReadHere().m_zDomain; }
    ValueRange& MDomain() { return ReadHere().m_mDomain; }

    /// The coordinate system itself, which only this folder can look into.
    struct System;
    const System* GetSystem() const { return Read().m_system.get(); }

private:
    /// A text to be read when the reference is first used, shared by its copies.
    class Unread;

    /// This reference, or what its unread text gives.
    const SpatialReference& Read() const { return m_unread ? Parsed() : *this; }
    const SpatialReference& Parsed() const;
    /// Makes this copy hold what its text gives, so that it can be changed.
    SpatialReference& ReadHere();

    AxisPrecision m_xy, m_z, m_m;
    WKSEnvelope m_xyDomain;
    ValueRange m_zDomain, m_mDomain;
    std::shared_ptr<const System> m_system;
    std::shared_ptr<Unread> m_unread;
};

/// Starts, on a thread of its own, what the first coordinate system that a run reads or writes costs whichever system
/// it is: loading PROJ, opening its database, and the first look-up of a datum's name, which writing a system read
/// from WKT as WKT 1 makes. For a run that waits for something else meanwhile, such as the raster format library
/// reading its first rasters; the first question about a system then waits for that start rather than making it
/// again. Does nothing after the first call.
void PrepareCoordinateSystemsAhead();
/// Waits for what `PrepareCoordinateSystemsAhead` started, if it started anything. A process that may have started it
/// calls it before it exits, so that no thread still reads PROJ's database while the process takes itself apart.
void AwaitCoordinateSystemsAhead();

}  // namespace kessaline
