#pragma once

#include "host/data/gpkg/gpkg_workspace.h"
#include "host/data/table_writer.h"

namespace kessaline::gpkg {

/// A new table is written to a nameless file of its own, so it needs neither the workspace's connection nor its
/// lock until it is published. Then that file becomes the workspace's if there is none yet, or its rows are copied
/// over in one transaction.
std::unique_ptr<StagedTable> StageTable(std::shared_ptr<GpkgWorkspace> workspace, TableDefinition table,
                                        std::span<const TableIndex> indexes);

}  // namespace kessaline::gpkg
