#pragma once

#include "host/framework/validation.h"
#include "platform/hresult.h"

/// Small steps of validation that many tools share.
namespace kessaline {

/// Empties a parameter, whoever gave its value.
void ClearParameterValue(Validation& validation, int index);

/// Whether a value lies outside a domain; without a domain, whether it is empty.
bool IsValueRejectedByDomain(const Value& value, const Domain* domain);

/// Judges a multivalue afresh: each member must be one of the domain's keywords, where both count only up to a ":",
/// so that "1: Residential" matches "1: Homes".
void ValidateDomainMemberValue(Validation& validation, int index);

/// Warns when a value is none of the keywords that the parameter offers.
void WarnValueNotInDomain(Validation& validation, int index);

/// Offers the configuration keywords of the workspace that the dataset parameter lies in, after an empty one, if it
/// has any; else takes the parameter's domain away. Of a list or a value table, its first dataset counts.
void PopulateConfigKeywordDomain(Validation& validation, int keywordIndex, int datasetIndex);

/// Offers on the parameter `field`, besides what it already offers, each field of the table of the parameter `table`
/// that has a domain, of its own or in a subtype, once.
void UpdateFieldNameDomain(Validation& validation, int table, int field);

/// Gives an empty parameter the first of its keywords, unless it takes a list of values.
void DefaultToFirstDomainCode(Validation& validation, int index);

/// Puts a list of allowed values on a parameter, as the replicas that a tool may choose among, and gives a required
/// parameter of one value that is empty the first of them. An optional parameter and a list keep what they hold.
/// Without a domain nothing changes.
void SetValueListDomainAndDefault(Validation& validation, int index, const Domain* domain);

/// The path of the workspace that a dataset or layer is, or lies in.
std::optional<String> GetWorkspaceNameOfValue(const Value& value);

/// The message number for a failure of replication or versioning; 0 for any other status.
int ReplicationErrorToMessageCode(HRESULT status);

}  // namespace kessaline
