#pragma once

#include "host/data/gpkg/sqlite.h"
#include "host/geometry/spatial_reference.h"

namespace kessaline::gpkg {

/// The coordinate system that a file knows under an id; the unknown one when it is undefined or cannot be read.
SpatialReference ReadCoordinateSystem(Database& database, int srsId);

/// The id under which a file has, or will have, a system. `database` is null for a file that does not exist yet.
/// It depends on the system alone wherever it can, so that tables written at the same time agree.
int ChooseSrsId(Database* database, const SpatialReference& reference);

/// Adds the system under the id that `ChooseSrsId` gave, unless it is there.
void AddCoordinateSystem(Database& database, int srsId, const SpatialReference& reference);

}  // namespace kessaline::gpkg
