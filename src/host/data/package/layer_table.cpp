/*
 * Turns a table's layout into JSON text and back, and makes an empty table from it in a
 * geodatabase. FieldJson and FieldOf are the two halves of one field's format, so a key added to
 * one needs its counterpart in the other, with a default for files that lack it. RebuildLayerTable
 * starts with ReadLayerTable, which checks the whole file first, so a malformed one is refused
 * before the geodatabase is made or changed. Domains then go in ahead of the table whose fields
 * name them.
 */
#include <nlohmann/json.hpp>

#include "host/data/catalog.h"
#include "host/data/field_checker.h"
#include "host/data/package/package.h"
#include "host/data/table_writer.h"
#include "host/data/workspace.h"
#include "platform/error.h"
#include "platform/fault.h"

namespace kessaline {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// Compared for equality on reading, so raising it makes ReadLayerTable refuse the files written
// under the old number.
constexpr int c_layerTableVersion = 1;

std::optional<GeometryType> GeometryTypeOfName(StringView name) {
    for (const GeometryType type : {GeometryType::Null, GeometryType::Point, GeometryType::Multipoint,
                                    GeometryType::Polyline, GeometryType::Polygon, GeometryType::Multipatch}) {
        // Reading goes through the same GeometryTypeName that writing uses, so the two stay in
        // step; a new shape type must join the list above before it can be read.
        if (EqualsNoCase(GeometryTypeName(type), name))
            return type;
    }
    return std::nullopt;
}

Json FieldJson(const Field& field) {
    Json json = {{"name", field.name}, {"type", GetFieldType(field.type)}};
    // Zero and empty values are left out, since FieldOf fills them in again: a length of 50 with a
    // precision of 0 gives "length": 50 and no "precision".
    if (field.length > 0)
        json["length"] = field.length;
    if (field.precision > 0)
        json["precision"] = field.precision;
    if (field.scale > 0)
        json["scale"] = field.scale;
    if (!field.alias.empty())
        json["alias"] = field.alias;
    // Written even when true, because FieldOf takes a missing key as true and a dropped false
    // would come back changed.
    json["nullable"] = field.nullable;
    if (!field.domain.empty())
        json["domain"] = field.domain;
    return json;
}

Field FieldOf(const Json& json) {
    Field field;
    // Name and type are the required keys: `at` throws a JSON exception without them, which
    // ReadLayerTable turns into an Error that names the file.
    field.name = json.at("name").get<String>();
    const std::optional<FieldType> type = MapFieldType(json.at("type").get<String>());
    if (!type)
        throw Error(Format("the field {} has the unknown type {}", field.name, json.at("type").dump()), E_INVALIDARG);
    field.type = *type;
    field.length = json.value("length", 0);
    field.precision = json.value("precision", 0);
    field.scale = json.value("scale", 0);
    field.alias = json.value("alias", String());
    field.nullable = json.value("nullable", true);
    field.domain = json.value("domain", String());
    return field;
}

}  // namespace

void WriteLayerTable(const fs::path& lut, const LayerTable& table) {
    Json fields = Json::array();
    for (const Field& field : table.schema.fields) {
        // The geometry column is no entry of the list; its shape type, Z, M and coordinate system
        // have keys of their own below.
        if (field.type != FieldType::Geometry)
            fields.push_back(FieldJson(field));
    }
    Json domains = Json::array();
    for (const AttributeDomain& domain : table.domains)
        domains.push_back(Json::parse(domain.ToJson()));
    const GeometryDef& geometry = table.schema.geometry;
    const Json json = {
        {"layerTable", c_layerTableVersion},
        {"name", table.name},
        {"shapeType", GeometryTypeName(geometry.type)},
        {"hasZ", geometry.hasZ},
        {"hasM", geometry.hasM},
        {"spatialReference", geometry.spatialReference.IsUnknown() ? String() : geometry.spatialReference.Wkt()},
        {"fields", std::move(fields)},
        {"domains", std::move(domains)}};
    ReplaceFile(lut.string(), json.dump(2) + "\n");
}

LayerTable ReadLayerTable(const fs::path& lut) {
    try {
        const Json json = Json::parse(ReadFile(lut.string()));
        // A missing key counts as 0, which differs from the version and is refused too.
        if (json.value("layerTable", 0) != c_layerTableVersion)
            throw Error("it is no layer table of a version that this program reads", E_INVALIDARG);
        LayerTable table;
        table.name = json.at("name").get<String>();
        // The name comes from the file, and must not lead the table anywhere but into the geodatabase.
        if (table.name.empty() || table.name == "." || table.name == ".." ||
            table.name.find_first_of("/\\") != String::npos)
            throw Error(Format("it names its table {}, which is no plain name", table.name), E_INVALIDARG);
        const std::optional<GeometryType> type = GeometryTypeOfName(json.value("shapeType", String("Null")));
        if (!type)
            throw Error(Format("its shape type {} is not known", json.at("shapeType").dump()), E_INVALIDARG);
        table.schema.geometry.type = *type;
        table.schema.geometry.hasZ = json.value("hasZ", false);
        table.schema.geometry.hasM = json.value("hasM", false);
        if (const String wkt = json.value("spatialReference", String()); !wkt.empty())
            table.schema.geometry.spatialReference = SpatialReference::Parse(wkt);
        for (const Json& field : json.at("fields"))
            table.schema.fields.push_back(FieldOf(field));
        for (const Json& domain : json.value("domains", Json::array()))
            table.domains.push_back(AttributeDomain::FromJson(domain.dump()));
        return table;
    } catch (const Json::exception& error) {
        throw Error(Format("{} is no layer table: {}", lut.string(), CauseText(error)), E_INVALIDARG);
    } catch (const Error& error) {
        // The refusals thrown above give only the cause; the file's path is put in front here,
        // once for all of them.
        throw Error(Format("{} is no layer table: {}", lut.string(), error.what()), E_INVALIDARG);
    }
}

String RebuildLayerTable(const fs::path& lut) {
    const LayerTable table = ReadLayerTable(lut);
    const fs::path gdb = lut.parent_path() / "default.gdb";
    // Made only when missing, so several layer tables in one folder are rebuilt into the same
    // geodatabase.
    if (!fs::exists(gdb))
        CreateWorkspace(gdb.string());
    const WorkspacePtr workspace = OpenWorkspace(gdb.string());
    // Null where the workspace offers no domains; the table is then made without them.
    if (auto* domains = workspace->Offers<AttributeDomains>()) {
        for (const AttributeDomain& domain : table.domains) {
            // A domain already there under that name stays as it is, even if its content differs,
            // since other tables may use it.
            if (!domains->FindDomain(domain.name))
                domains->AddDomain(domain);
        }
    }
    // The name may change here, so callers should go by the returned path and not by the name in
    // the file.
    const String name = FieldChecker(DataFormat::Gdb).ValidTableName(table.name);
    TableWriter writer((gdb / name.c_str()).string(), table.schema);
    // No row is handed to the writer before this, which leaves a table with its fields only.
    writer.Commit();
    return writer.Path();
}

}  // namespace kessaline
