#pragma once

#include "host/data/workspace_factory.h"

namespace kessaline {

/// `.gpkg` files, which we read and write directly on SQLite.
WorkspaceFactory GpkgWorkspaceFactory();

/// Added to the path of a `.gpkg`, these name the files in which SQLite keeps what is not yet in the file itself.
inline constexpr StringView c_gpkgJournalSuffixes[] = {"-journal", "-wal", "-shm"};

}  // namespace kessaline
