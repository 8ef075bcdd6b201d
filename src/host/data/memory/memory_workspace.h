#pragma once

#include "host/data/workspace_factory.h"

namespace kessaline {

/// `in_memory`: tables that last until they are deleted or the session ends.
WorkspaceFactory MemoryWorkspaceFactory();
void ClearMemoryWorkspace();

}  // namespace kessaline
