#pragma once

#include "host/data/workspace_factory.h"

namespace kessaline {

/// PostgreSQL databases, each reached through a `.brv` connection file.
WorkspaceFactory PostgresWorkspaceFactory();

}  // namespace kessaline
