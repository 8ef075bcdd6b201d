#pragma once

#include "host/framework/execution.h"
#include "host/framework/validation.h"

/// What Assign Domain To Field and Remove Domain From Field share.
namespace kessaline {

/// The field types that a domain can serve.
Domain DomainFieldTypes();

/// Geodatabases, and the session's memory.
bool HoldsDomains(DataFormat format);

/// Flags an input that is no table of a geodatabase with 187, data of another kind than a table as well.
void RequireGeodatabaseTable(Validation& validation, int table);

/// "2: Deep", for each subtype of a table.
StringArray SubtypeEntries(const Subtypes& subtypes);
/// The code that an entry such as "2: Deep" begins with, read as C reads a whole number: 0 when it starts with none.
int32_t EntrySubtypeCode(StringView entry);
/// Offers the subtypes of the table on a parameter, and flags those chosen that it does not have.
void OfferSubtypes(Validation& validation, int table, int subtypes);

/// Changes the subtypes of the table of a parameter in one edit.
void EditSubtypes(Execution& run, int table, const std::function<void(const Table&, Subtypes&)>& change);

/// Gives the field of `table` named by the parameter `field` the domain `domain`, or none, in one edit: itself, or
/// within each of the subtypes that the parameter `subtypes` lists.
void SetFieldDomain(Execution& run, int table, int field, int subtypes, const String& domain);

}  // namespace kessaline
