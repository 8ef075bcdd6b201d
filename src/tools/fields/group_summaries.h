#pragma once

#include "host/framework/execution.h"
#include "server/statistics_field_accumulator.h"

namespace kessaline {

/// The rows that have the same values in the key fields.
struct GroupSummary {
    std::vector<Variant> key;
    int64_t rowCount = 0;
    GroupStatistics statistics;
};

/// Visits the groups in ascending order of their keys; each has seen its rows in the input's order. Without key fields
/// all rows are one group. Memory stays bounded however many groups there are.
void SummarizeGroups(Execution& run, const TableSource& input, const std::vector<int>& keyFields,
                     const GroupStatistics& statistics, const std::function<void(const GroupSummary&)>& visit);

}  // namespace kessaline
