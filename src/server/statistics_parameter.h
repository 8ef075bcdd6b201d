#pragma once

#include "host/framework/parameter_values.h"
#include "server/statistics_field_accumulator.h"

/// The table of fields and statistics that the summarizing tools ask for.
namespace kessaline {

/// Declares "statistics_fields", for fields of the given types.
ParameterBuilder AddStatisticsFields(ParameterListBuilder& list, std::vector<FieldType> fieldTypes);

/// What that table asks of `input`. Throws at its first row that is incomplete or makes no sense.
GroupStatistics RequestedStatistics(const ParameterValues& values, int index, const TableSource& input);

}  // namespace kessaline
