#include "host/data/gpkg/coordinate_systems.h"

#include "host/data/gpkg/contents.h"
#include "host/data/read_notices.h"
#include "host/data/where_clause.h"
#include "platform/error.h"

namespace kessaline::gpkg {
namespace {

constexpr int c_undefinedId = -1;
/// The column of the standard's extension that keeps a second definition of each system.
constexpr StringView c_second = "definition_12_063";

String Definition(const SpatialReference& reference) {
    return reference.Wkt(SpatialReference::WktDialect::Version1);
}

/// Above every authority's codes.
int IdFromDefinition(StringView definition) {
    uint32_t hash = 0;
    for (unsigned char c : definition)
        hash = hash * 31 + c;
    return static_cast<int>(1'000'000 + hash % 1'000'000'000);
}

std::vector<Record> MatchingIds(Database& database, const SpatialReference& reference) {
    // By the code of the register that names it, EPSG's or another's, else by its definition.
    if (const auto code = reference.RegisterCode()) {
        std::vector<Record> found = database.Records(
            "SELECT srs_id FROM gpkg_spatial_ref_sys WHERE organization LIKE ? AND organization_coordsys_id = ?",
            {code->first, code->second});
        if (!found.empty() || EqualsNoCase(code->first, "EPSG"))
            return found;
    }
    return database.Records("SELECT srs_id FROM gpkg_spatial_ref_sys WHERE definition = ?", {Definition(reference)});
}

bool IsTaken(Database& database, int srsId) {
    return !database.Value("SELECT 1 FROM gpkg_spatial_ref_sys WHERE srs_id = ?", {srsId}).IsNull();
}

/// The columns of the table of systems of the file `schema`. The schema is an argument of the pragma: one that
/// prefixes it is not heeded, and the table would be looked for in the main file first.
StringArray SystemColumns(Database& database, StringView schema) {
    StringArray columns;
    for (const Record& column :
         database.Records("SELECT name FROM pragma_table_info('gpkg_spatial_ref_sys', ?)", {String(schema)}))
        columns.push_back(column[0].ToText());
    return columns;
}

/// Whether the file keeps a second definition of each system, in the text of the standard's extension of them.
bool HasSecondDefinition(Database& database, StringView schema = "main") {
    return std::ranges::count(SystemColumns(database, schema), c_second) > 0;
}

/// Gives the table of systems the column of second definitions as the standard declares it, without a default,
/// which SQLite adds to a column that may not be null only by making the table again. The rows that it has are the
/// standard's "undefined" there. Names are left as they stand while the table is made again, so that the other
/// tables' references keep naming the table of systems.
void AddSecondDefinitions(Database& database) {
    constexpr StringView c_columns =
        "srs_name, srs_id, organization, organization_coordsys_id, definition, description";
    database.Execute("PRAGMA legacy_alter_table = ON");
    database.Execute(
        "CREATE TABLE main.gpkg_spatial_ref_sys_again (srs_name TEXT NOT NULL, srs_id INTEGER NOT NULL PRIMARY KEY, "
        "organization TEXT NOT NULL, organization_coordsys_id INTEGER NOT NULL, definition TEXT NOT NULL, "
        "description TEXT, definition_12_063 TEXT NOT NULL)");
    database.Execute(Format("INSERT INTO main.gpkg_spatial_ref_sys_again ({0}, {1}) SELECT {0}, 'undefined' FROM "
                            "main.gpkg_spatial_ref_sys",
                            c_columns, c_second));
    database.Execute("DROP TABLE main.gpkg_spatial_ref_sys");
    database.Execute("ALTER TABLE main.gpkg_spatial_ref_sys_again RENAME TO gpkg_spatial_ref_sys");
    database.Execute("PRAGMA legacy_alter_table = OFF");
    // The standard wants the second definition of each system that can be read, and of WGS 84 at least.
    for (const Record& row : database.Records("SELECT srs_id FROM main.gpkg_spatial_ref_sys WHERE srs_id > 0")) {
        const int id = static_cast<int>(row[0].ToInteger().value_or(0));
        if (const SpatialReference reference = ReadCoordinateSystem(database, id); !reference.IsUnknown())
            database.Execute(Format("UPDATE main.gpkg_spatial_ref_sys SET {} = ? WHERE srs_id = ?", c_second),
                             {reference.Wkt(), id});
    }
}

}  // namespace

SpatialReference ReadCoordinateSystem(Database& database, int srsId, StringView schema) {
    const std::vector<Record> found = database.Records(
        Format("SELECT srs_name, organization, organization_coordsys_id, {}, definition FROM {}.gpkg_spatial_ref_sys "
               "WHERE srs_id = ?",
               HasSecondDefinition(database, schema) ? "definition_12_063" : "NULL", schema),
        {srsId});
    if (found.empty() && srsId > 0 && schema == "main")
        ReadNotices::PostToRun({0, Format("{} names the coordinate system {}, which its table of systems "
                                          "(gpkg_spatial_ref_sys) does not define, so the tables that name it are "
                                          "read without a coordinate system. Give it one with Define Projection.",
                                          database.Path(), srsId)});
    if (found.empty() || StartsWithNoCase(found[0][0].ToText(), "Undefined"))
        return {};
    const Record& system = found[0];
    const String code = EqualsNoCase(system[1].ToText(), "EPSG") ? "EPSG:" + system[2].ToText() : "";
    // Read as it is first asked about: most runs that open a table ask nothing of its system, and reading one loads
    // PROJ and opens its database, which takes longer than such a run.
    StringArray texts;
    for (const String& text : {code, system[3].ToText(), system[4].ToText()}) {
        if (!EqualsNoCase(text, "undefined"))
            texts.push_back(text);
    }
    return SpatialReference::ParseFirstWhenUsed(std::move(texts));
}

int ChooseSrsId(Database* database, const SpatialReference& reference) {
    if (reference.IsUnknown())
        return c_undefinedId;
    if (database && !database->Has("gpkg_spatial_ref_sys"))
        database = nullptr;
    if (const std::vector<Record> known = database ? MatchingIds(*database, reference) : std::vector<Record>{};
        !known.empty())
        return static_cast<int>(known[0][0].ToInteger().value_or(c_undefinedId));
    // The code of the register that names it where no other system has that id, as other programs give it.
    if (const auto code = reference.RegisterCode(); code && !(database && IsTaken(*database, code->second)))
        return code->second;
    int id = IdFromDefinition(Definition(reference));
    while (database && IsTaken(*database, id))
        ++id;
    return id;
}

int64_t AdoptCoordinateSystem(Database& database, StringView schema, int64_t srsId) {
    // The second definitions that the attached file keeps are kept: the file takes their extension, whose rows
    // that it has already are "undefined" there.
    if (HasSecondDefinition(database, schema) && !HasSecondDefinition(database)) {
        AddSecondDefinitions(database);
        if (database.Has("gpkg_extensions"))
            RecordExtension(database, "gpkg_spatial_ref_sys", c_second, "gpkg_crs_wkt",
                            "http://www.geopackage.org/spec120/#extension_crs_wkt", "read-write");
    }
    // The rows of the standard's undefined systems, -1 and 0, are in every file.
    if (srsId <= 0)
        return srsId;
    constexpr StringView c_row = "organization, organization_coordsys_id, definition";
    const auto row = [&](StringView from, Variant id) {
        return database.Records(Format("SELECT {} FROM {}.gpkg_spatial_ref_sys WHERE srs_id = ?", c_row, from), {id});
    };
    const std::vector<Record> own = row(schema, srsId);
    if (own.empty())
        return srsId;
    if (row("main", srsId) == own)
        return srsId;
    if (const Variant same = database.Value(
            "SELECT min(srs_id) FROM main.gpkg_spatial_ref_sys WHERE definition = ? AND srs_id > 0", {own[0][2]});
        !same.IsNull())
        return same.ToInteger().value_or(srsId);
    const SpatialReference reference = ReadCoordinateSystem(database, static_cast<int>(srsId), schema);
    const int64_t id = ChooseSrsId(&database, reference);
    if (id <= 0 || IsTaken(database, static_cast<int>(id)))
        return id;
    // A row that names no register takes that of the register that numbers its system, as the file's own rows do.
    const std::optional<std::pair<String, int>> code =
        EqualsNoCase(own[0][0].ToText(), "NONE") ? reference.RegisterCode() : std::nullopt;
    // The row as the attached file has it, under its new id, so that other readers see the same text; a second
    // definition that the file keeps and the attached file does not is the standard's "undefined", and readers take
    // the first.
    const StringArray from = SystemColumns(database, schema);
    StringArray columns, values;
    for (const String& column : SystemColumns(database, "main")) {
        if (column != "srs_id" && column != c_second && std::ranges::count(from, column) == 0)
            continue;
        columns.push_back(QuoteIdentifier(column));
        if (column == "srs_id")
            values.push_back("?1");
        else if (column == "organization" && code)
            values.push_back("?3");
        else if (column == "organization_coordsys_id" && code)
            values.push_back("?4");
        // A code of no authority is the id.
        else if (column == "organization_coordsys_id")
            values.push_back("CASE WHEN organization LIKE 'NONE' THEN ?1 ELSE organization_coordsys_id END");
        else if (column == c_second && std::ranges::count(from, column) == 0)
            values.push_back("'undefined'");
        else
            values.push_back(columns.back());
    }
    const String insert = Format("INSERT INTO main.gpkg_spatial_ref_sys ({}) SELECT {} FROM {}.gpkg_spatial_ref_sys "
                                 "WHERE srs_id = ?2",
                                 Join(columns, ", "), Join(values, ", "), schema);
    if (code)
        database.Execute(insert, {id, srsId, code->first, code->second});
    else
        database.Execute(insert, {id, srsId});
    return id;
}

void AddCoordinateSystem(Database& database, int srsId, const SpatialReference& reference) {
    if (reference.IsUnknown() || std::ranges::count(MatchingIds(database, reference), Record{srsId}) > 0)
        return;
    const bool twice = HasSecondDefinition(database);
    const auto code = reference.RegisterCode();
    database.Execute(
        Format(
            "INSERT INTO gpkg_spatial_ref_sys (srs_name, srs_id, organization, organization_coordsys_id, definition{}) "
            "VALUES (?, ?, ?, ?, ?{})",
            twice ? ", definition_12_063" : "", twice ? ", 'undefined'" : ""),
        {reference.Name(), srsId, code ? code->first : String("NONE"), code ? code->second : srsId,
         Definition(reference)});
}

void NameSystemsByTheirRegisters(Database& database) {
    if (!database.Has("gpkg_spatial_ref_sys"))
        return;
    for (const Record& row :
         database.Records("SELECT srs_id FROM gpkg_spatial_ref_sys WHERE srs_id > 0 AND organization LIKE 'NONE'")) {
        const int old = static_cast<int>(row[0].ToInteger().value_or(0));
        const SpatialReference reference = ReadCoordinateSystem(database, old);
        const std::optional<std::pair<String, int>> code =
            reference.IsUnknown() ? std::nullopt : reference.RegisterCode();
        if (!code)
            continue;
        const int id = IsTaken(database, code->second) ? old : code->second;
        database.Transact([&] {
            if (id != old) {
                StringArray columns;
                for (const String& column : SystemColumns(database, "main"))
                    columns.push_back(QuoteIdentifier(column));
                StringArray values = columns;
                std::ranges::replace(values, String(QuoteIdentifier("srs_id")), String("?2"));
                database.Execute(Format("INSERT INTO gpkg_spatial_ref_sys ({}) SELECT {} FROM gpkg_spatial_ref_sys "
                                        "WHERE srs_id = ?1",
                                        Join(columns, ", "), Join(values, ", ")),
                                 {old, id});
                for (StringView table : {"gpkg_contents", "gpkg_tile_matrix_set", "gpkg_geometry_columns"})
                    if (database.Has(String(table)))
                        database.Execute(Format("UPDATE {} SET srs_id = ?2 WHERE srs_id = ?1", table), {old, id});
                database.Execute("DELETE FROM gpkg_spatial_ref_sys WHERE srs_id = ?", {old});
            }
            database.Execute(
                "UPDATE gpkg_spatial_ref_sys SET organization = ?, organization_coordsys_id = ? WHERE srs_id = ?",
                {code->first, code->second, id});
        });
    }
}

}  // namespace kessaline::gpkg
