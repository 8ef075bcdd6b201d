#pragma once

#include <limits>

#include "host/geometry/spatial_reference.h"

namespace kessaline {

/// How far apart two systems place the same coordinates: those of a grid over an extent, read in the first and read
/// in the second, carried through PROJ into the geographic system of the first and, where either stands on another
/// datum than WGS 84, into WGS 84 by the transformation that each takes there. Two systems are the same where every
/// point lands within a millimetre in both; a point that neither places is left out.
struct PlacesApart {
    /// The farthest that a point lands apart, in meters; 0 where none does. Of that, the farthest in the geographic
    /// system of the first, before a shift of the datum.
    double largest = 0, beforeShift = 0;
    /// How far the first corner of the extent (its lower left) lands apart; NaN where either does not place it.
    double corner = std::numeric_limits<double>::quiet_NaN();
    /// How many points were placed by both, and by one alone.
    size_t compared = 0, placedByOne = 0;

    bool Same() const { return largest <= 0.001 && placedByOne == 0; }
};

/// The points of an 11 by 11 grid over `extent`, in the coordinates of `first`, compared so. Without an extent, the
/// points of a grid of longitudes and latitudes over the earth that `first` places. Systems that place nothing on the
/// earth (the unknown and local ones) are compared by their definitions alone.
PlacesApart ComparePlaces(const SpatialReference& first, const SpatialReference& second,
                          const WKSEnvelope& extent = {});
/// Whether PROJ finds both one system, whatever their names: their axes, datums, map projections and shifts to WGS 84
/// alike, each number within a ten-billionth of the other's. Both then place every point alike and carry the same
/// shift, which `ComparePlaces` and `LostDatumShift` take without carrying a point through either: that costs a run
/// that writes a system more than the rest of writing it.
bool DefinedAlike(const SpatialReference& first, const SpatialReference& second);
/// `ComparePlaces` of every point, whether or not the two are defined alike, and without what earlier comparisons
/// found.
PlacesApart ComparePlacesPointByPoint(const SpatialReference& first, const SpatialReference& second,
                                      const WKSEnvelope& extent = {});

/// A distance in words as a message gives it: "4 mm", "163 m", "1.3 km", "27 km".
String DistanceText(double meters);

/// What a file that keeps `written` for the system `reference` changes of it, in words, followed by how far that moves
/// points: "its ellipsoid ... becomes ..., so that points move up to 27 km, 15 km at the corner of the extent". Empty
/// where the file keeps the system, by `ComparePlaces` over `extent`.
String SystemChangeWhenRead(const SpatialReference& reference, const SpatialReference& written,
                            const WKSEnvelope& extent = {});

/// What differs between two systems in their definitions as WKT 1 give them, in words: the projection, each parameter,
/// the linear or angular unit, the ellipsoid and the prime meridian, such as "its unit US survey foot (0.3048006096
/// m) becomes Foot (International) (0.3048 m), and its false_easting 500000 becomes 500001.000002". Empty where none
/// of these differ, or where a definition cannot be written so.
String SystemDifferences(const SpatialReference& from, const SpatialReference& to);
/// The shift to WGS 84 that `from` carries and `to` does not carry as it is, in words, such as "its shift to WGS 84
/// (100, 0, 0, 0, 0, 0, 0) is left out". Empty where both carry the same, or `from` none or one that moves nothing:
/// zeros on WGS 84, or zeros left out where the datum of `to` has a way to WGS 84 without them.
String LostDatumShift(const SpatialReference& from, const SpatialReference& to);
/// A warning that `file` ("its .prj file", "the .prj file of a.shp"), written with `written` for `reference`, does not
/// give the system back as it was meant (`SystemChangeWhenRead` over `extent`), with what changes and how far points
/// move, naming what would keep it (`keptBy`, none where nothing of the kind does); empty where it keeps the system.
String SystemLeftOutOf(StringView file, const SpatialReference& reference, StringView written,
                       StringView keptBy = "a .gpkg or .gdb", const WKSEnvelope& extent = {});

}  // namespace kessaline
