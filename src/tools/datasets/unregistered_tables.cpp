#include "tools/datasets/unregistered_tables.h"

#include "host/data/database.h"
#include "host/data/field_checker.h"
#include "host/data/selection_upkeep.h"
#include "platform/messages.h"
#include "tools/datasets/output_location.h"

namespace kessaline {
namespace {

/// "owner.OBJECTID" and "owner:OBJECTID" give "OBJECTID".
String WithoutQualifier(const String& name) {
    const size_t dot = name.find('.');
    return name.substr((dot != String::npos ? dot : name.find(':')) + 1);
}

}  // namespace

TableSchema UnregisteredSchema(std::span<const TableSource> templates, StringView usualIdName,
                               const GeometryDef& shapes, const Environment& environment) {
    TableSchema schema{.geometry = shapes};
    const auto add = [&](Field field) {
        field.name = FieldChecker(DataFormat::Database).UniqueFieldName(field.name, schema.fields);
        schema.fields.push_back(std::move(field));
    };
    const auto nameOf = [&](FieldType type, StringView usual) {
        const std::optional<int> field = templates.empty() ? std::nullopt : templates.front().GetFields().Find(type);
        return field ? WithoutQualifier(templates.front().GetFields()[*field].name) : String(usual);
    };
    add({.name = nameOf(FieldType::Oid, usualIdName),
         .type = FieldType::Oid,
         .nullable = false,
         .required = true,
         .editable = false});
    if (schema.HasShapes())
        add({.name = nameOf(FieldType::Geometry, "Shape"), .type = FieldType::Geometry, .required = true});
    std::ranges::for_each(TemplateFields(templates, environment), add);
    return schema;
}

void CreateUnregistered(Execution& run, const String& path, const TableSchema& schema) {
    run.CheckOutput(path);
    OnFailure(msg::CannotCreateOutput(path), [&] {
        const GPCatalogPath parsed(path);
        const WorkspacePtr workspace = parsed.Format() == DataFormat::Database ? OpenWorkspace(path) : nullptr;
        UnregisteredTables* database = workspace ? workspace->Offers<UnregisteredTables>() : nullptr;
        if (!database)
            throw Error("Only a database, given by its .brv connection file, holds unregistered tables.");
        run.CheckMayCommit();
        database->CreateUnregisteredTable(parsed.NameInWorkspace(), schema);
        ForgetSelectedRows(path);
    });
}

}  // namespace kessaline
