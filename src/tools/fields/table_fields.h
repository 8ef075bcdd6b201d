#pragma once

#include "host/framework/execution.h"
#include "host/framework/validation.h"
#include "server/field_helpers.h"
#include "server/object_ids.h"

/// What several tools of this folder need to know, or say, about the fields of their tables.
namespace kessaline {

/// Numbers, texts and dates, and then the `others`.
std::vector<FieldType> PlainFieldTypes(std::initializer_list<FieldType> others = {});

/// Refuses the shape field, by whose values rows cannot be told apart.
Domain FieldsWithValues();

bool HasLength(FieldType type);
/// Whether a field can be neither deleted nor renamed.
bool IsRequired(const Field& field);
/// In bytes.
size_t LongestFieldName(DataFormat format);
bool StartsWithDigit(StringView name);
/// A new field's name as the table accepts it, with a warning if that is another; throws if none can be made of it.
String CorrectedName(Execution& run, const String& name, const Table& table);

/// The position of a field; throws `missing` when there is none.
int RequireField(const TableSource& input, StringView name, const MessageTemplate<1>& missing);

/// The table that keeps the rows of an input, behind its joins and XY events. Its fields have the same positions.
TablePtr StoredTable(const TableSource& input);
/// The position of a field that is to be changed, which must be one of the `StoredTable`.
int BaseFieldIndex(const TableSource& input, StringView name);

/// The positions of the listed fields, with a warning for each that the input lacks; a repeat counts once.
std::vector<int> FieldIndexesOrWarn(Execution& run, const TableSource& input, const StringArray& names);
/// Makes a field that is missing from a list a warning instead of an error.
void TolerateMissingFields(Validation& validation, int index);

/// The rows in ascending order of some fields, sorted in bounded memory.
Rows SortedBy(Execution& run, Cursor&& rows, std::span<const int> fields);

/// Changes the description of a derived output, if validation has come so far that it has one.
void ChangeDescription(Validation& validation, int output, const std::function<void(DataElement&)>& change);

}  // namespace kessaline
