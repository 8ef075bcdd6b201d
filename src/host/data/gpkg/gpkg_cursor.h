#pragma once

#include "host/data/gpkg/table_definition.h"
#include "host/data/table.h"

namespace kessaline::gpkg {

/// Reads the rows of `table`, or only those in `ids`. It fails once `incarnation` has expired, which stands for the
/// table having been replaced or deleted. The database must outlive it.
CursorPtr OpenCursor(Database& database, const TableDefinition& table, const ScanRequest& request,
                     std::optional<IdSet> ids, std::weak_ptr<const void> incarnation);

}  // namespace kessaline::gpkg
