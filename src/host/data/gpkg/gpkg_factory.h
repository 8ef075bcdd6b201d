#pragma once

#include "host/data/workspace_factory.h"

namespace kessaline {

/// `.gpkg` files, which we read and write directly on SQLite.
WorkspaceFactory GpkgWorkspaceFactory();

/// Throws when a program, this one included, is writing to the `.gpkg` at `path`, as an edit does for as long as it
/// lasts. A file that cannot be opened as one has no writer.
void RequireNoGpkgWriter(const String& path, StringView datasetPath);

/// Added to the path of a `.gpkg`, these name the files in which SQLite keeps what is not yet in the file itself.
inline constexpr StringView c_gpkgJournalSuffixes[] = {"-journal", "-wal", "-shm"};

}  // namespace kessaline
