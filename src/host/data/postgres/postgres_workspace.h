#pragma once

#include "host/data/workspace_factory.h"

namespace kessaline {

/// PostgreSQL databases, each reached through a `.brv` connection file.
WorkspaceFactory PostgresWorkspaceFactory();

/// Completes what a killed run left of its records in a database that is opened for writing outside a run's joined
/// transaction, as the replicas that it was making: called as the database is opened, after the changes that wait
/// there are settled. It must be quick where there is nothing of the kind, and must not throw but to cancel.
using DatabaseOpenSettler = std::function<void(Workspace& database)>;
void SetDatabaseOpenSettler(DatabaseOpenSettler settler);

}  // namespace kessaline
