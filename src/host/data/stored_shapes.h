#pragma once

#include "host/data/schema.h"
#include "host/geometry/wkb.h"

/// For formats in which one column may hold shapes of several types.
namespace kessaline {

/// Widens `definition` to hold a stored shape as well, which is of its dimension.
void AdmitShape(GeometryDef& definition, WkbType type, int dimension, bool hasZ, bool hasM);

/// Gives a shape that was read its table's type, Z and M. Throws when that type cannot hold it.
void ConformShape(Geometry& shape, const GeometryDef& definition);

}  // namespace kessaline
