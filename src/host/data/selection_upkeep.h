#pragma once

#include <functional>

#include "host/data/table.h"

/// Keeps the ids that the session's layers hold from ever coming to mean other rows. A set that loses its rows becomes
/// empty and is not cleared, for a layer without a selection would hand all rows to the next tool.
namespace kessaline {

/// What an edit has deleted.
struct Deletions {
    std::vector<ObjectId> ids;
    bool all = false;
};

/// Calls `commit`, which ends an edit of `table`. Layers then lose the deleted ids, and follow the other rows to their
/// new ids where the format renumbers them.
void CommitKeepingSelections(const Table& table, Deletions deletions, const std::function<void()>& commit);

/// For when the dataset at `path`, or all that it contains, has been replaced or removed.
void ForgetSelectedRows(StringView path);

}  // namespace kessaline
