#pragma once

#include "host/data/gpkg/sqlite.h"
#include "host/geometry/spatial_reference.h"

namespace kessaline::gpkg {

/// The coordinate system that a file knows under an id; the unknown one when it is undefined or cannot be read.
/// `schema` names an attached file to read instead.
SpatialReference ReadCoordinateSystem(Database& database, int srsId, StringView schema = "main");

/// The id under which a file has, or will have, a system. `database` is null for a file that does not exist yet.
/// It depends on the system alone wherever it can, so that tables written at the same time agree.
int ChooseSrsId(Database* database, const SpatialReference& reference);

/// The id under which the file has the system that the attached `schema` keeps as `srsId`, which it adds where it has
/// none: the same id where that row of the file is the same, else that of a row of the same definition, else a new one.
/// Two systems never share an id, whatever their ids in the attached file.
int64_t AdoptCoordinateSystem(Database& database, StringView schema, int64_t srsId);

/// Adds the system under the id that `ChooseSrsId` gave, unless it is there.
void AddCoordinateSystem(Database& database, int srsId, const SpatialReference& reference);

/// Gives each system of the file that names no register, as the format library writes those that it finds no EPSG
/// code of, the register and code that number it, as `ChooseSrsId` and `AddCoordinateSystem` give them: the register's
/// code is its id where no other system of the file has that id.
void NameSystemsByTheirRegisters(Database& database);

}  // namespace kessaline::gpkg
