#pragma once

#include "engines/conflation/feature_record.h"
#include "host/framework/execution.h"
#include "host/framework/parameter.h"
#include "host/framework/table_output.h"
#include "host/framework/validation.h"

/// The match fields of the conflation tools: a value table of pairs, a field of the source features and one of the
/// target features whose values should agree.
namespace kessaline {

/// The optional "match_fields" value table: a field of the source and one of the target in each row.
void AddMatchFieldsParameter(ParameterListBuilder& list);

/// Marks a search distance that is missing or not above 0 (398).
void CheckSearchDistance(Validation& validation, int index);

/// Marks `target` when it names the same data as `source`, and, once the pairs have been edited, the first pair of
/// which a field is missing (728) or whose fields are of different types (1597).
void ValidateMatchFields(Validation& validation, int source, int target, int pairs);

/// The positions of the pairs' fields, of the source and of the target; later rows replace earlier ones of the same
/// source field, and pairs of a missing field are left out.
conflation::FieldPairs ReadMatchFieldPairs(const ParameterValues& values, const FeatureSource& source,
                                           const FeatureSource& target, int pairs);

/// The match table of the matching tools, when the parameter names one.
std::optional<TableOutput> CreateMatchTable(Execution& run, int index);

}  // namespace kessaline
