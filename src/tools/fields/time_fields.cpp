/*
 * Proposes, checks and creates the field that converted times go into. During validation a name is
 * derived from the input field, then checked against the table's name length and its existing
 * fields. At run time the field is created, or the input field itself is used when both names mean
 * the same field and its type fits. Callers should read and write by the returned positions, which
 * hold after the edit.
 */
#include "tools/fields/time_fields.h"

#include "host/data/vector_keeps.h"
#include "platform/messages.h"
#include "server/field_helpers.h"
#include "tools/fields/messages.h"
#include "tools/fields/table_fields.h"

namespace kessaline {
namespace {

Message TimeFieldExists(StringView name, StringView consequence = {}) {
    return {msg::AlreadyExists.id, Format("The time field '{}' already exists{}", name, consequence)};
}

}  // namespace

void ProposeOutputTimeField(Validation& validation, int inputField, int outputField) {
    if (const String& name = validation.Text(inputField); !name.empty())
        validation.SetDefault(outputField, name + (name.ends_with('_') ? "Converted" : "_Converted"));
}

void CheckOutputTimeField(Validation& validation, int table, int outputField, FieldType type) {
    const DataElement* element = validation.Element(table);
    const String& name = validation.Text(outputField);
    if (!element)
        return;
    if (const size_t limit = LongestFieldName(element->format); name.size() > limit)
        return validation.SetBadParameter(outputField, msg::FieldNameTooLong(name, limit));

    const auto existing = validation.IsAltered(outputField) ? element->schema.fields.Find(name) : std::nullopt;
    if (existing && element->schema.fields[*existing].type == type)
        validation.SetWarningParameter(outputField, TimeFieldExists(name, " and will get overridden"));
    else if (existing)
        validation.SetBadParameter(outputField, TimeFieldExists(name));
}

TimeFields PrepareOutputTimeField(Execution& run, TableEdit& edit, const TableSource& input, StringView inputField,
                                  StringView outputField, FieldType type) {
    if (type == FieldType::Date && KeepsOf(input.table->Format()).dates == DatePrecision::Days)
        run.Warn(Format("The dates of a .dbf file have no time of day, so {} keeps only the day.", outputField));
    const int position = input.FieldIndex(inputField);
    // A copy, because the name is needed once more after ReplaceField has changed the fields, to
    // look up where the input field is then.
    const Field read = input.GetFields()[position];
    if (input.FindField(outputField) == position || EqualsNoCase(read.name, outputField)) {
        if (read.type != type)
            throw Error(TimeFieldExists(outputField));
        return {position, position};
    }
    // Validation sees only what a layer shows, and so has warned of no other field.
    const auto shown = input.FindField(outputField), stored = input.GetFields().Find(outputField);
    // Optionals differ when just one of them holds a position. This therefore catches a stored
    // field that the layer hides, and also one whose name the layer shows for another field.
    if (stored && stored != shown)
        throw Error(TimeFieldExists(outputField, ", hidden or renamed by the layer"));
    const int output = ReplaceField(edit, type, shown ? String(input.GetFields()[*shown].name) : String(outputField));
    return {input.table->FieldIndex(read.name), output};
}

}  // namespace kessaline
