/*
 * Holds the checks and edits that tools for field domains and subtypes share. The validation
 * helpers flag a table that cannot hold domains and fill the list of subtypes from its schema. The
 * run helpers check the format again, work on a copy of the subtypes or the field, and write that
 * copy back in a single TableEdit. Whatever throws before the edit is opened therefore leaves the
 * table as it was.
 */
#include "tools/domains/field_domains.h"

#include "host/data/catalog.h"
#include "tools/domains/domain_parameters.h"
#include "tools/domains/messages.h"

namespace kessaline {

Domain DomainFieldTypes() {
    using enum FieldType;
    return Domain::FieldTypes({SmallInteger, Integer, Single, Double, Text, Date});
}

namespace {

// Keeps the id of NotAStoredTable but words the text for geodatabases, so that validation and runs
// report the same message.
Message NotGeodatabaseTable(StringView table) {
    return {
        msg::NotAStoredTable.id,
        Format("{} is no table of a geodatabase. Give a table or feature class of a .gpkg, .gdb or database.", table)};
}

}  // namespace

bool HoldsDomains(DataFormat format) {
    return IsGeodatabase(format) || format == DataFormat::Memory;
}

void RequireGeodatabaseTable(Validation& validation, int table) {
    if (validation.RefuseOtherKind(table, NotGeodatabaseTable(validation.Text(table))))
        return;
    // Reached when the kind of data was not refused. An input without an element, or with an error
    // already set, is left alone, so that the first error is not replaced; otherwise the format
    // decides.
    const DataElement* element = validation.Element(table);
    if (element && !validation.HasError(table) && !HoldsDomains(element->format))
        validation.SetBadParameter(table, NotGeodatabaseTable(validation.Text(table)));
}

StringArray SubtypeEntries(const Subtypes& subtypes) {
    StringArray entries;
    for (const Subtype& subtype : subtypes.subtypes)
        entries.push_back(Format("{}: {}", subtype.code, subtype.name));
    return entries;
}

int32_t EntrySubtypeCode(StringView entry) {
    const String code = EntryCode(entry);
    return static_cast<int32_t>(std::strtol(code.c_str(), nullptr, 10));
}

void OfferSubtypes(Validation& validation, int table, int subtypes) {
    const DataElement* element = validation.Element(table);
    // While the table cannot be described the list is set to an empty one, which removes the
    // entries of a table chosen before.
    validation.SetDomain(subtypes,
                         Domain::Suggestions(element ? SubtypeEntries(element->schema.subtypes) : StringArray()));
}

void EditSubtypes(Execution& run, int tableIndex, const std::function<void(const Table&, Subtypes&)>& change) {
    const TableSource input = run.DecodeTableView(tableIndex);
    if (!HoldsDomains(input.table->Format()))
        throw Error(NotGeodatabaseTable(input.text), E_FAIL);
    Subtypes subtypes = input.table->Schema().subtypes;
    // The callback gets the table as const and changes just the copy; if it throws, no edit has
    // been opened.
    change(*input.table, subtypes);
    run.CheckMayCommit();
    TableEdit edit = run.Edit(input);
    edit.SetSubtypes(std::move(subtypes));
    edit.Commit();
}

void SetFieldDomain(Execution& run, int tableIndex, int fieldIndex, int subtypesIndex, const String& domain) {
    const TableSource input = run.DecodeTableView(tableIndex);
    const Table& table = *input.table;
    if (!HoldsDomains(table.Format()))
        throw Error(NotGeodatabaseTable(input.text), E_FAIL);
    const int position = table.FieldIndex(run.Text(fieldIndex));
    Field field = table.GetFields()[position];
    const StringArray chosen = run.Texts(subtypesIndex);
    Subtypes subtypes = table.Schema().subtypes;
    // Subtypes chosen for a table that has none are passed over, and the domain goes to the field
    // itself below.
    if (!chosen.empty() && !subtypes.subtypes.empty()) {
        for (const String& entry : chosen) {
            // Just the code identifies the subtype: "2: Deep" gives 2, whatever name follows. A
            // code that the table lacks throws before the edit opens, so the entries handled
            // earlier in the loop are not written either.
            const int32_t code = EntrySubtypeCode(entry);
            const auto subtype = std::ranges::find(subtypes.subtypes, code, &Subtype::code);
            if (subtype == subtypes.subtypes.end())
                throw Error(Message{msg::NotInDomain.id, Format("{} has no subtype {}.", input.text, code)},
                            E_INVALIDARG);
            subtype->fields[field.name].domain = domain;
        }
        run.CheckMayCommit();
        TableEdit edit = run.Edit(input);
        edit.SetSubtypes(std::move(subtypes));
        return edit.Commit();
    }
    // The field is altered as a whole copy, so its other properties go back unchanged with the new
    // domain.
    field.domain = domain;
    run.CheckMayCommit();
    TableEdit edit = run.Edit(input);
    edit.AlterField(position, field);
    edit.Commit();
}

}  // namespace kessaline
