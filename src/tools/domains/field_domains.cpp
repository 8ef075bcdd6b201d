#include "tools/domains/field_domains.h"

#include "host/data/catalog.h"
#include "tools/domains/messages.h"

namespace kessaline {

Domain DomainFieldTypes() {
    using enum FieldType;
    return Domain::FieldTypes({SmallInteger, Integer, Single, Double, Text, Date});
}

namespace {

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
    const DataElement* element = validation.Element(table);
    if (element && !validation.HasError(table) && !HoldsDomains(element->format))
        validation.SetBadParameter(table, NotGeodatabaseTable(validation.Text(table)));
}

void RefuseSubtypes(Validation& validation, int subtypes) {
    if (validation.Has(subtypes))
        validation.SetBadParameter(subtypes, msg::NoSubtypes());
}

void SetFieldDomain(Execution& run, int tableIndex, int fieldIndex, const String& domain) {
    const TableSource input = run.DecodeTableView(tableIndex);
    const Table& table = *input.table;
    if (!HoldsDomains(table.Format()))
        throw Error(NotGeodatabaseTable(input.text), E_FAIL);
    const int position = table.FieldIndex(run.Text(fieldIndex));
    Field field = table.GetFields()[position];
    field.domain = domain;
    run.CheckMayCommit();
    TableEdit edit = run.Edit(input);
    edit.AlterField(position, field);
    edit.Commit();
}

}  // namespace kessaline
