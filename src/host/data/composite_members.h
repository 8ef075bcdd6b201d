#pragma once

#include "host/data/table.h"
#include "host/data/workspace.h"

/// For a topology or a network, which follows the edits of its members through a `WriteHook`.
namespace kessaline {

/// The paths of the composite datasets of the kind that have the table as a member; none for a table outside a
/// feature dataset.
StringArray CompositesWithMember(const Table& table, const DatasetKind& kind);

/// While one lives, the edit sessions that this thread begins are `Owner`'s own, which it keeps what it made of
/// them and does not follow.
template <class Owner>
class OwnEdits {
public:
    OwnEdits() { ++t_count; }
    ~OwnEdits() { --t_count; }
    OwnEdits(const OwnEdits&) = delete;
    OwnEdits& operator=(const OwnEdits&) = delete;

    static bool Active() { return t_count > 0; }

private:
    static inline thread_local int t_count = 0;
};

}  // namespace kessaline
