#pragma once

#include "host/data/table.h"
#include "platform/parallel.h"

namespace kessaline {

struct SortKey {
    int field = 0;
    bool descending = false;
};

std::vector<SortKey> AscendingKeys(std::span<const int> fields);

struct SortOptions {
    Poll poll;
    /// Rows beyond this many bytes go to temporary files, which vanish with the cursor.
    size_t memoryLimit = size_t{256} << 20;
};

/// Compares two rows key by key in the order of `Compare`, in which null is the lowest value.
int CompareRows(const Row& a, const Row& b, std::span<const SortKey> keys);

/// Reads `rows` to their end and hands them out in the order of `CompareRows`; equal rows keep their order. The
/// result does not need the source any more.
CursorPtr SortRows(Cursor& rows, std::vector<SortKey> keys, const SortOptions& options = {});

}  // namespace kessaline
