#pragma once

#include "host/framework/execution.h"
#include "host/framework/validation.h"

/// What Analyze Datasets and Rebuild Indexes share: a connection, whether the geodatabase's own tables count, and a
/// choice among the user's tables.
namespace kessaline {

struct MaintainedTables {
    int connection, includeSystem, datasets;

    /// Offers the tables that the connected user owns.
    void Offer(Validation& validation) const;
    /// The geodatabase's own tables when they are asked for, which needs its administrator, then the chosen ones.
    StringArray Chosen(const ParameterValues& values) const;
};

}  // namespace kessaline
