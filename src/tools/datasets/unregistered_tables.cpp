/*
 * Builds the schema of a plain database table from templates and creates the table.
 * UnregisteredSchema puts the id first, then the shape, then the attributes; CreateUnregistered
 * checks the path, finds the database behind it and hands it the schema.
 */
#include "tools/datasets/unregistered_tables.h"

#include "host/data/database.h"
#include "host/data/field_checker.h"
#include "host/data/selection_upkeep.h"
#include "platform/messages.h"
#include "tools/datasets/new_dataset.h"

namespace kessaline {

TableSchema UnregisteredSchema(std::span<const TableSource> templates, StringView usualIdName,
                               const GeometryDef& shapes, const Environment& environment) {
    TableSchema schema{.geometry = shapes};
    // A name is made unique against the fields added so far, so the order of the calls decides who
    // keeps a name: an attribute that clashes with the id or the shape is the one renamed.
    const auto add = [&](Field field) {
        field.name = FieldChecker(DataFormat::Database).UniqueFieldName(field.name, schema.fields);
        schema.fields.push_back(std::move(field));
    };
    add({.name = SystemFieldName(templates, FieldType::Oid, usualIdName),
         .type = FieldType::Oid,
         .nullable = false,
         .required = true,
         .editable = false});
    if (schema.HasShapes())
        add({.name = SystemFieldName(templates, FieldType::Geometry, "Shape"),
             .type = FieldType::Geometry,
             .required = true});
    std::ranges::for_each(TemplateFields(templates, environment), add);
    return schema;
}

void CreateUnregistered(Execution& run, const String& path, const TableSchema& schema) {
    run.CheckOutput(path);
    OnFailure(msg::CannotCreateOutput(path), [&] {
        const GPCatalogPath parsed(path);
        // A path outside a database gives no workspace, and so ends in the same error as a
        // workspace that does not offer such tables. The workspace is held here while the pointer
        // taken from it is in use.
        const WorkspacePtr workspace = parsed.Format() == DataFormat::Database ? OpenWorkspace(path) : nullptr;
        UnregisteredTables* database = workspace ? workspace->Offers<UnregisteredTables>() : nullptr;
        if (!database)
            throw Error("Only a database, given by its .brv connection file, holds unregistered tables.");
        run.CheckMayCommit();
        database->CreateUnregisteredTable(parsed.NameInWorkspace(), schema);
        // Reached only when the table has been created, so a failure leaves remembered selections
        // alone.
        ForgetSelectedRows(path);
    });
}

}  // namespace kessaline
