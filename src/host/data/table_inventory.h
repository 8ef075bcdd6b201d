#pragma once

#include <optional>
#include <span>

#include "host/data/inventory.h"
#include "host/data/schema.h"

namespace kessaline {

struct VectorStoreKeeps;

/// A table's inventory is its description as its store gives it back: of each field its type, width, nullability,
/// default and alias, and the kind of its shapes with Z and M and their coordinate system. A writer compares the
/// layout that it asked of a new table, which holds what it changed on purpose, with the inventory of the table as
/// written, and so names what the store changed or left behind.
///
/// Adds to `differences` each property that `written` holds otherwise than `asked`, once for all the fields that it
/// touches: `writtenNames` gives, for each field of `asked`, the name that it has in `written`, or none where it was
/// left out (which its writer says itself). `keeps` tells what the written store has no place for at all. Names and
/// domains are left to the writer, which says those that it changes as it makes the table. The coordinate systems are
/// compared by where they place the points of `extent`, that of the rows written (in the asked system), where it is
/// given.
void CompareTableInventories(const TableSchema& asked, const TableSchema& written,
                             std::span<const std::optional<String>> writtenNames, const VectorStoreKeeps& keeps,
                             Differences& differences, const WKSEnvelope& extent = {});

}  // namespace kessaline
