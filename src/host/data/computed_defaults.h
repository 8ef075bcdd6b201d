#pragma once

#include <span>

#include "host/data/table.h"

namespace kessaline {

/// A table, or its side of an edit, whose store computes the defaults of some fields itself, as a database's now() or
/// the next number of a sequence, for the rows that it is given without values of their own for them.
class ComputedDefaults {
public:
    /// The rows that the edit under way inserts from now on have no values of their own for these fields.
    virtual void LeaveToDefaults(std::span<const int> fields) = 0;

protected:
    ~ComputedDefaults() = default;
};

/// Tells the store of `table`, which is being edited, that the rows inserted from now on have no values of their own
/// for `fields`, so that a store that computes their defaults gives them those; the other stores write what the rows
/// hold, the fields' own defaults. The fields that the table's editors are tracked in keep what the rows hold.
inline void LeaveToDefaults(Table& table, std::span<const int> fields) {
    auto* const computing = dynamic_cast<ComputedDefaults*>(&table);
    if (!computing)
        return;
    const TableSchema& schema = table.Schema();
    std::vector<int> left;
    for (const int field : fields) {
        if (!schema.tracking.Tracks(schema.fields[field].name))
            left.push_back(field);
    }
    computing->LeaveToDefaults(left);
}

}  // namespace kessaline
