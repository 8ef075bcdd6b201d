#pragma once

#include <span>

#include "host/data/workspace.h"

/// What keeps the keys of a relationship class from changing where they are the object IDs of its tables: a history
/// that keeps the old keys, or replicas whose rows hold them.
namespace kessaline {

/// Refuses (1594) while one of the workspace's tables keeps its history, which its keys would be changed under;
/// names each that does. A workspace without versions keeps no history.
void RequireNoHistory(Workspace& workspace, std::span<const TablePtr> tables);

/// Refuses (1692, then 1693 for each replica) while replicas of the workspace hold one of the tables: their rows hold
/// its object IDs, which the other side's copies of the keys would no longer match. A replica holds the table where a
/// dataset of its names that very table, with its schema: another user's table of the same name is another table.
void RequireNoReplicas(Workspace& workspace, std::span<const TablePtr> tables);

}  // namespace kessaline
