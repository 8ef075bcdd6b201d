#pragma once

#include "host/geometry/spatial_reference.h"

namespace kessaline {

/// What differs between two systems in their definitions as WKT 1 give them, in words: the projection, each parameter,
/// the linear or angular unit, the ellipsoid and the prime meridian, such as "its unit US survey foot (0.3048006096
/// m) becomes Foot (International) (0.3048 m), and its false_easting 500000 becomes 500001.000002". Empty where none
/// of these differ, or where a definition cannot be written so.
String SystemDifferences(const SpatialReference& from, const SpatialReference& to);

}  // namespace kessaline
