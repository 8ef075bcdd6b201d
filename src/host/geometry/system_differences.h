#pragma once

#include "host/geometry/spatial_reference.h"

namespace kessaline {

/// What differs between two systems in their definitions as WKT 1 give them, in words: the projection, each parameter,
/// the linear or angular unit, the ellipsoid and the prime meridian, such as "its unit US survey foot (0.3048006096
/// m) becomes Foot (International) (0.3048 m), and its false_easting 500000 becomes 500001.000002". Empty where none
/// of these differ, or where a definition cannot be written so.
String SystemDifferences(const SpatialReference& from, const SpatialReference& to);
/// The shift to WGS 84 that `from` carries and `to` does not carry as it is, in words, such as "its shift to WGS 84
/// (100, 0, 0, 0, 0, 0, 0) is left out". Empty where both carry the same, or `from` none or one that moves nothing:
/// zeros on WGS 84, or zeros left out where the datum of `to` has a way to WGS 84 without them.
String LostDatumShift(const SpatialReference& from, const SpatialReference& to);
/// A warning that `file` ("its .prj file", "the .prj file of a.shp"), written with `written` for `reference`, keeps
/// its system without the shift to WGS 84 that it carries, naming what would keep it (`keptBy`, none where nothing
/// of the kind does); empty where it keeps the shift or there is none.
String ShiftLeftOutOf(StringView file, const SpatialReference& reference, StringView written,
                      StringView keptBy = "a .gpkg or .gdb");

}  // namespace kessaline
