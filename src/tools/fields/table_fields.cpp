/*
 * Holds helpers that look up, check and name the fields of tables. The lookups differ in what a
 * missing name does: RequireField throws, while FieldIndexesOrWarn warns and goes on. Before a
 * field is changed, BaseFieldIndex also makes sure that it belongs to the stored table, which
 * StoredTable finds by unwrapping joins and event tables. Other helpers adjust messages and output
 * descriptions during validation, or sort rows for a run.
 */
#include "tools/fields/table_fields.h"

#include "host/data/joined_table.h"
#include "host/data/table_sort.h"
#include "host/data/xy_event_table.h"
#include "host/framework/dataset_types.h"
#include "host/framework/messages.h"
#include "server/field_helpers.h"
#include "server/messages.h"
#include "tools/fields/messages.h"

namespace kessaline {

std::vector<FieldType> PlainFieldTypes(std::initializer_list<FieldType> others) {
    using enum FieldType;
    std::vector types{SmallInteger, Integer, Single, Double, Text, Date};
    types.insert(types.end(), others);
    return types;
}

Domain FieldsWithValues() {
    return Domain([](const Value& value) -> std::optional<Message> {
        const Field* field = value.As<Field>();
        if (!field || field->type != FieldType::Geometry)
            return std::nullopt;
        return msg::ValueRefused(Format("The field {} holds shapes. Choose an attribute field.", field->name));
    });
}

bool HasLength(FieldType type) {
    return type == FieldType::Text || type == FieldType::Blob;
}

bool IsRequired(const Field& field) {
    return field.required || field.type == FieldType::Oid || field.type == FieldType::Geometry;
}

size_t LongestFieldName(DataFormat format) {
    return format == DataFormat::Shp ? 10 : format == DataFormat::Coverage ? 16 : 255;
}

bool StartsWithDigit(StringView name) {
    // For an empty name the search gives npos, not 0, so the result is false.
    return name.find_first_of("0123456789") == 0;
}

String CorrectedName(Execution& run, const String& name, const Table& table) {
    const String corrected = GetCorrectedFieldName(table, name);
    if (corrected.empty())
        throw Error(msg::InvalidFieldName(name));
    // A change of case alone, say from "Area" to "AREA", is returned without a warning.
    if (!EqualsNoCase(corrected, name))
        run.Warn(msg::FieldNameCorrected(name, corrected));
    return corrected;
}

int RequireField(const TableSource& input, StringView name, const MessageTemplate<1>& missing) {
    if (const auto field = input.FindField(name))
        return *field;
    throw Error(missing(name));
}

TablePtr StoredTable(const TableSource& input) {
    TablePtr table = BaseTable(input.table);
    // The first source of an event table may itself be joined, so each round unwraps the joins
    // again until no event table is left.
    while (dynamic_cast<const XYEventTable*>(table.get()))
        table = BaseTable(table->Sources().front());
    return table;
}

int BaseFieldIndex(const TableSource& input, StringView name) {
    const TablePtr base = StoredTable(input);
    const int field = input.FieldIndex(name);
    // The stored fields come first in the input. With 8 of them, positions 0 to 7 pass and
    // position 8, the first that a join adds, throws.
    if (field >= base->GetFields().Count())
        throw Error(
            msg::FieldNotFound(name, base->Name()).With("The fields that a join or a layer adds cannot be changed."));
    return field;
}

std::vector<int> FieldIndexesOrWarn(Execution& run, const TableSource& input, const StringArray& names) {
    std::vector<int> fields;
    for (const String& name : names) {
        const auto field = input.FindField(name);
        if (!field)
            run.Warn(MissingField(name, input.GetFields(), input.text));
        else if (std::ranges::count(fields, *field) == 0)
            fields.push_back(*field);
    }
    return fields;
}

void TolerateMissingFields(Validation& validation, int index) {
    if (validation.MessageId(index) != msg::FieldNotFound.id)
        return;
    // The text has to be copied before ClearMessage, which removes the message that it is read
    // from.
    const Message finding{msg::FieldNotFound.id, validation.Parameters()[index].message->text};
    validation.ClearMessage(index);
    validation.SetWarningParameter(index, finding);
}

Rows SortedBy(Execution& run, Cursor&& rows, std::span<const int> fields) {
    return run.Read(SortRows(rows, AscendingKeys(fields), {.poll = run.Poller(), .memoryLimit = size_t{96} << 20}));
}

void ChangeDescription(Validation& validation, int output, const std::function<void(DataElement&)>& change) {
    Value value = validation[output];
    auto* dataset = value.As<DatasetValue>();
    if (!validation.UpdateValues() || validation.HasError() || !dataset || !dataset->element)
        return;
    change(*dataset->element);
    // The dataset pointer leads into this value, so the value may be moved only after the change
    // has been made.
    validation.Put(output, std::move(value));
}

}  // namespace kessaline
