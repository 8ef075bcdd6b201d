#pragma once

#include "host/framework/execution.h"
#include "host/framework/validation.h"

/// What Assign Domain To Field and Remove Domain From Field share.
namespace kessaline {

/// The field types that a domain can serve.
Domain DomainFieldTypes();

/// Geodatabases, and the session's memory.
bool HoldsDomains(DataFormat format);

/// Flags an input that is no table of a geodatabase with 187.
void RequireGeodatabaseTable(Validation& validation, int table);

/// A table's subtypes cannot be chosen while it has none: flags any that are given.
void RefuseSubtypes(Validation& validation, int subtypes);

/// Gives the field of `table` named by the parameter `field` the domain `domain`, or none, in one edit.
void SetFieldDomain(Execution& run, int table, int field, const String& domain);

}  // namespace kessaline
