#pragma once

#include "host/data/workspace_factory.h"

namespace kessaline {

/// Folders of `.shp`, `.dbf` and `.csv` files.
WorkspaceFactory FolderWorkspaceFactory();

}  // namespace kessaline
