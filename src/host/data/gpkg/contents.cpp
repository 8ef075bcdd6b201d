/*
 * Keeps the tables that describe a GeoPackage's other tables in step with them: the standard's
 * own, such as gpkg_contents and gpkg_extensions, and this program's catalogue, which holds what
 * the standard has no place for. Functions that register, rename or drop a table change each of
 * these in turn, so a new place that names tables must be added to all of them. Those that write
 * to the standard's tables for something new first call EnsureCoreTables, which turns an empty
 * database into a GeoPackage. ListContents goes the other way and merges all the sources into one
 * list. The only state is in the database, and no statement here opens a transaction, so what must
 * happen as a whole needs one around the calls.
 */
#include "host/data/gpkg/contents.h"

#include "host/data/gpkg/columns.h"
#include "host/data/gpkg/coordinate_systems.h"
#include "host/data/gpkg/rtree.h"
#include "host/data/gpkg/tile_tables.h"
#include "host/data/read_notices.h"
#include "host/data/rules/json_value.h"
#include "host/data/where_clause.h"
#include "platform/error.h"

namespace kessaline::gpkg {
namespace {

/// Before the name of a relationship class in its entry, which so cannot be that of its table.
constexpr StringView c_relationPrefix = "gpkgext_kessaline/relationship/";
// Both go into the header of a new file. The version has two digits each for minor and patch, so
// 10200 is 1.2.0.
constexpr int c_applicationId = 0x47504B47, c_version = 10200;
/// The application ids of the standard's versions: "GP10", "GP11" and, from 1.2, "GPKG".
constexpr int64_t c_applicationIds[] = {0x47503130, 0x47503131, c_applicationId};

// Two statements, run in this order: the literals between two commas join into one. The CREATE has
// no IF NOT EXISTS and the rows have fixed keys, so they may run only where the table is missing,
// which EnsureCoreTables checks.
constexpr StringView c_systemsTable[] = {
    "CREATE TABLE gpkg_spatial_ref_sys (srs_name TEXT NOT NULL, srs_id INTEGER NOT NULL PRIMARY KEY, "
    "organization TEXT NOT NULL, organization_coordsys_id INTEGER NOT NULL, definition TEXT NOT NULL, description "
    "TEXT)",
    "INSERT INTO gpkg_spatial_ref_sys VALUES ('Undefined Cartesian SRS', -1, 'NONE', -1, 'undefined', NULL), "
    "('Undefined geographic SRS', 0, 'NONE', 0, 'undefined', NULL), ('WGS 84', 4326, 'EPSG', 4326, '"
    R"(GEOGCS["WGS 84",DATUM["WGS_1984",SPHEROID["WGS 84",6378137,298.257223563,AUTHORITY["EPSG","7030"]],)"
    R"(AUTHORITY["EPSG","6326"]],PRIMEM["Greenwich",0,AUTHORITY["EPSG","8901"]],)"
    R"(UNIT["degree",0.0174532925199433,AUTHORITY["EPSG","9122"]],AUTHORITY["EPSG","4326"]]', NULL))",
};

// Each text starts with the table's name because EnsureCoreTables puts the CREATE before it. A
// table that the file already has keeps its own columns, whatever is written here.
constexpr StringView c_coreTables[] = {
    "gpkg_contents (table_name TEXT NOT NULL PRIMARY KEY, data_type TEXT NOT NULL, identifier TEXT UNIQUE, "
    "description TEXT DEFAULT '', last_change DATETIME NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ','now')), "
    "min_x DOUBLE, min_y DOUBLE, max_x DOUBLE, max_y DOUBLE, srs_id INTEGER REFERENCES gpkg_spatial_ref_sys (srs_id))",
    "gpkg_geometry_columns (table_name TEXT NOT NULL UNIQUE REFERENCES gpkg_contents (table_name), "
    "column_name TEXT NOT NULL, geometry_type_name TEXT NOT NULL, "
    "srs_id INTEGER NOT NULL REFERENCES gpkg_spatial_ref_sys (srs_id), z TINYINT NOT NULL, m TINYINT NOT NULL, "
    "PRIMARY KEY (table_name, column_name))",
    "gpkg_extensions (table_name TEXT, column_name TEXT, extension_name TEXT NOT NULL, definition TEXT NOT NULL, "
    "scope TEXT NOT NULL, UNIQUE (table_name, column_name, extension_name))",
};

/// The tables whose rows name a user's table, and those that may also name one of its columns.
constexpr StringView c_tablesOnTables[] = {"gpkg_contents",   "gpkg_geometry_columns", "gpkg_ogr_contents",
                                           "gpkg_extensions", "gpkg_data_columns",     "gpkg_metadata_reference"};
// Taken by position: gpkg_extensions, gpkg_data_columns and gpkg_metadata_reference. A table added
// to the list above must go before these three, or the count must change. gpkg_geometry_columns
// has a column_name too but is left out, so the notes on columns below do not reach the shape
// column's entry.
constexpr std::span c_tablesOnColumns = std::span(c_tablesOnTables).last<3>();

/// Runs `sql`, in which "{}" is the table, on each of `tables` that the file has.
void ExecuteOnEach(Database& database, std::span<const StringView> tables, StringView sql, Parameters parameters) {
    // The same parameters are bound for each table, so `sql` must use the same placeholders
    // whatever the table. Optional tables that the file lacks are passed over, where a statement
    // on them would fail.
    for (StringView table : tables) {
        if (database.Has(table))
            database.Execute(Format(sql, table), parameters);
    }
}

// A missing table reads as an empty one, so that callers can loop without asking first. Both names
// go into the statement unquoted and must be constants of the code.
std::vector<Record> RecordsIfThere(Database& database, StringView columns, StringView table) {
    return database.Has(table) ? database.Records(Format("SELECT {} FROM {}", columns, table)) : std::vector<Record>{};
}

void RenameInSqlite(Database& database, const String& name, const String& newName) {
    // SQLite takes a name that differs only in case for one that is taken.
    if (EqualsNoCase(name, newName)) {
        // "Roads" to "roads" thus takes two plain renames, each between names that differ in more
        // than case.
        RenameInSqlite(database, name, "gpkgext_kessaline_renamed");
        return RenameInSqlite(database, "gpkgext_kessaline_renamed", newName);
    }
    database.Execute(Format("ALTER TABLE {} RENAME TO {}", QuoteIdentifier(name), QuoteIdentifier(newName)));
}

/// GDAL keeps a count of rows through triggers that spell out the table's name. Without the entry, it counts them.
void DropRowCounter(Database& database, const String& table) {
    // For a table "roads" these are trigger_insert_feature_count_roads and
    // trigger_delete_feature_count_roads. They are found by the table's present name, so this must
    // run before a rename.
    for (StringView event : {"insert", "delete"})
        database.Execute("DROP TRIGGER IF EXISTS " +
                         QuoteIdentifier(Format("trigger_{}_feature_count_{}", event, table)));
    if (database.Has("gpkg_ogr_contents"))
        database.Execute("DELETE FROM gpkg_ogr_contents WHERE table_name = ? COLLATE NOCASE", {table});
}

}  // namespace

// Lets through a file with the standard's gpkg_contents and one with nothing in it yet, which
// EnsureCoreTables can fill later. A database that has other content but no gpkg_contents is
// refused with an error.
void RequireGpkg(Database& database) {
    if (!database.Has("gpkg_contents")) {
        // sqlite_master has a row for each table, index, view and trigger, so no row at all means
        // a new file.
        if (!database.Value("SELECT 1 FROM sqlite_master").IsNull())
            throw Error(Format("{}: the file is a database, but no .gpkg.", database.Path()));
        return;
    }
    // A file of the standard's tables under another program's mark is read all the same, but other programs may not
    // take it for a GeoPackage.
    const int64_t id = database.Value("PRAGMA application_id").ToInteger().value_or(0);
    // SQLite reports 0 for a file that was never marked. That is none of the three ids, so such a
    // file gets the notice too. The cast is for the sign: the id is a signed 32-bit number, and -1
    // would else print with 16 digits instead of as 0xFFFFFFFF.
    if (std::ranges::find(c_applicationIds, id) == std::end(c_applicationIds))
        ReadNotices::PostToRun(
            {0, Format("{} has the standard's tables, but the application id 0x{:08X} where a GeoPackage has 0x{:08X} "
                       "(\"GPKG\"), so other programs may refuse it. It is read as a GeoPackage all the same.",
                       database.Path(), static_cast<uint32_t>(id), c_applicationId)});
}

// Can be called before every write, since it adds only what is missing.
void EnsureCoreTables(Database& database) {
    // The marks in the header are set only along with the first table. A file of an older version,
    // say with the id "GP10", so keeps its id and version when tables are added to it.
    if (!database.Has("gpkg_spatial_ref_sys")) {
        database.Execute(Format("PRAGMA application_id = {}", c_applicationId));
        database.Execute(Format("PRAGMA user_version = {}", c_version));
        for (StringView sql : c_systemsTable)
            database.Execute(sql);
    }
    for (StringView table : c_coreTables)
        database.Execute(Format("CREATE TABLE IF NOT EXISTS {}", table));
}

// Ignores case, as SQLite does for names. "gpkgext_" needs its own place in the list, because it
// does not start with "gpkg_".
bool IsReservedName(StringView name) {
    constexpr StringView c_prefixes[] = {"gpkg_", "gpkgext_", "rtree_", "sqlite_"};
    return std::ranges::any_of(c_prefixes, [&](StringView prefix) { return StartsWithNoCase(name, prefix); });
}

namespace {

/// The empty table that GDAL adds to a GeoPackage of no features or tiles, which the standard asks to have one, and
/// that its own readers pass over: listed, it would be the second of a file that holds one table of its user's.
bool IsEmptyPlaceholder(Database& database, const String& name) {
    // The name is tested first: the query would fail in a file that has no such table.
    return EqualsNoCase(name, "ogr_empty_table") && database.Value("SELECT 1 FROM ogr_empty_table LIMIT 1").IsNull();
}

}  // namespace

// Works out the kind of each table in steps, where a later source overrides an earlier one:
// gpkg_contents, then the geometry columns, then the relationship classes. Only at the end does
// sqlite_master say which tables exist, so an entry whose table is gone is not listed as a table.
// Feature datasets, topologies, networks and classes without a table have nothing in sqlite_master
// and are added straight from the catalogue.
std::vector<DatasetEntry> ListContents(Database& database) {
    // Keyed without regard to case, because gpkg_contents may spell a name otherwise than
    // sqlite_master does: "Roads" and "roads" are one table to SQLite.
    std::map<String, const DatasetKind*, LessNoCase> kinds;
    for (const Record& entry : RecordsIfThere(database, "table_name, data_type", "gpkg_contents")) {
        // Any other data type starts as a plain table, "features" included, until a row of
        // gpkg_geometry_columns makes it a feature class below.
        const bool isRaster = entry[1] == "tiles" || entry[1] == "2d-gridded-coverage";
        kinds[entry[0].ToText()] = isRaster ? &DatasetKind::RasterDataset : &DatasetKind::Table;
    }
    for (const Record& column : RecordsIfThere(database, "table_name", "gpkg_geometry_columns"))
        kinds[column[0].ToText()] = &DatasetKind::FeatureClass;

    std::vector<DatasetEntry> entries;
    std::map<String, String, LessNoCase> groupOf;
    std::set<String> groups;
    // Notes the parent of every entry, but only feature datasets become groups that a path may
    // start with.
    for (const Record& entry : RecordsIfThere(database, "name, kind, parent", c_catalogue)) {
        groupOf[entry[0].ToText()] = entry[2].ToText();
        if (entry[1] == DatasetKind::FeatureDataset.name)
            entries.push_back({*groups.insert(entry[0].ToText()).first, &DatasetKind::FeatureDataset});
    }
    // A second pass, because a topology or network may come before its feature dataset in the
    // first, when `groups` is not yet complete. One whose parent is no feature dataset is not
    // listed.
    for (const Record& entry : RecordsIfThere(database, "name, kind, parent", c_catalogue)) {
        for (const DatasetKind* kind : {&DatasetKind::Topology, &DatasetKind::GeometricNetwork}) {
            if (entry[1] == kind->name && groups.contains(entry[2].ToText()))
                entries.push_back({entry[2].ToText() + '/' + entry[0].ToText(), kind});
        }
    }
    // A class that has a table only changes the kind under which that table is listed below. A
    // class without one gets its entry here, under its feature dataset if that exists.
    for (const RelationshipClass& relation : ReadRelationshipClasses(database)) {
        // One whose definition cannot be read is listed as the class of the table of its name, if there is one.
        if ((relation.HasTable() || !relation.unreadable.empty()) && kinds.contains(relation.name))
            kinds[relation.name] = &DatasetKind::RelationshipClass;
        else if (relation.isAttachment && database.Has(relation.name)) {
            // Listed as its view, in the feature dataset of the class.
            kinds[relation.name] = &DatasetKind::RelationshipClass;
            // The catalogue has the class under its prefixed name, so the pass above noted the
            // group under that name and not under the name of the view.
            groupOf[relation.name] = relation.group;
        } else if (!relation.HasTable())
            entries.push_back({groups.contains(relation.group) ? relation.group + '/' + relation.name : relation.name,
                               &DatasetKind::RelationshipClass});
    }
    for (const Record& table : database.Records("SELECT name FROM sqlite_master WHERE type IN ('table', 'view')")) {
        const String name = table[0].ToText();
        // No path can name a table that has a separator in its name.
        if ((!kinds.contains(name) && IsReservedName(name)) || name.find_first_of("/\\") != String::npos ||
            IsEmptyPlaceholder(database, name))
            continue;
        // A table that no source above speaks of is listed as a plain table, so that tables made
        // by ordinary SQL can be seen. Reserved names get this far only if a source did name them.
        const DatasetKind* kind = kinds.contains(name) ? kinds[name] : &DatasetKind::Table;
        // "roads" with the parent "transport" becomes "transport/roads", but only if "transport"
        // is a feature dataset of the catalogue. Otherwise it is listed by its bare name, not
        // under a parent that is itself missing from the list.
        entries.push_back({groups.contains(groupOf[name]) ? groupOf[name] + '/' + name : name, kind});
    }
    std::ranges::sort(entries, LessNoCase{}, &DatasetEntry::name);
    return entries;
}

// Makes a table known that is described by `table`; it does not create the table. The order
// follows the references between the standard's tables: the coordinate system, then gpkg_contents,
// which refers to it, then gpkg_geometry_columns, which refers to both.
void RegisterTable(Database& database, const TableDefinition& table) {
    const GeometryDef& geometry = table.schema.geometry;
    const bool hasShapes = table.schema.HasShapes();
    EnsureCoreTables(database);
    if (hasShapes)
        AddCoordinateSystem(database, table.srsId, geometry.spatialReference);
    // The identifier must be unique and is the table's name if that is free. If another row
    // already has "roads" as its identifier, the inner SELECT gives no row and so NULL, of which a
    // UNIQUE column takes any number.
    database.Execute(
        "INSERT INTO gpkg_contents (table_name, data_type, srs_id, identifier) "
        "VALUES (?1, ?2, ?3, (SELECT ?1 WHERE NOT EXISTS (SELECT 1 FROM gpkg_contents WHERE identifier = ?1)))",
        {table.name, hasShapes ? "features" : "attributes", hasShapes ? table.srsId : Variant()});
    if (hasShapes) {
        database.Execute(
            "INSERT INTO gpkg_geometry_columns (table_name, column_name, geometry_type_name, srs_id, z, m) "
            "VALUES (?, ?, ?, ?, ?, ?)",
            {table.name, table.shapeColumn, WkbTypeName(table.shapeColumnType), table.srsId, geometry.hasZ,
             geometry.hasM});
        DeclareShapeType(database, table, table.shapeColumnType);
    }
    SaveDefinition(database, table);
}

// Drops a table or view with everything that names it. It also clears the entries of one that is
// already gone, since each step stands by itself.
void DropTable(Database& database, const String& name) {
    if (database.Has("gpkg_geometry_columns")) {
        // Has to come first: the name of the shape column, by which the index is found, is in a
        // row that is deleted further down.
        for (const Record& column : database.Records(
                 "SELECT column_name FROM gpkg_geometry_columns WHERE table_name = ? COLLATE NOCASE", {name}))
            DropSpatialIndex(database, {.name = name, .shapeColumn = column[0].ToText()});
    }
    // DROP TABLE fails on a view and DROP VIEW on a table, so the type is looked up and becomes
    // part of the statement. "main." keeps the DROP from a temporary table of the same name, which
    // SQLite would else find first.
    const Variant type = database.Value(
        "SELECT type FROM sqlite_master WHERE name = ? COLLATE NOCASE AND type IN ('table', 'view')", {name});
    if (!type.IsNull())
        database.Execute(Format("DROP {} main.{}", type.Text(), QuoteIdentifier(name)));
    // Metadata that only the table referred to go with it.
    std::vector<Variant> metadata;
    // The ids are gathered before the references are deleted, as afterwards nothing would tell
    // which metadata the table had.
    if (database.Has("gpkg_metadata_reference")) {
        for (const Record& reference : database.Records(
                 "SELECT DISTINCT md_file_id FROM gpkg_metadata_reference WHERE table_name = ? COLLATE NOCASE", {name}))
            metadata.push_back(reference[0]);
    }
    ExecuteOnEach(database, c_tablesOnTables, "DELETE FROM {} WHERE table_name = ? COLLATE NOCASE", {name});
    // If "roads" and "rivers" both refer to metadata 5, dropping "roads" leaves it, because the
    // reference of "rivers" is still there, and dropping "rivers" as well removes it. Being the
    // parent in another reference also keeps it.
    for (const Variant& id : metadata) {
        if (database.Has("gpkg_metadata"))
            database.Execute("DELETE FROM gpkg_metadata WHERE id = ?1 AND NOT EXISTS (SELECT 1 FROM "
                             "gpkg_metadata_reference WHERE md_file_id = ?1 OR md_parent_id = ?1)",
                             {id});
    }
    ForgetTiles(database, name);
    DropCatalogueEntry(database, name);
}

// Some files have this trigger with the space missing in "column_name IS", which makes it name a
// column that does not exist. SQLite goes through the triggers of the schema when a table is
// renamed and can fail on such a one, so RenameTable calls this first.
void MendMisspeltTriggers(Database& database) {
    constexpr StringView c_trigger = "gpkg_metadata_reference_column_name_update";
    const String sql =
        database.Value("SELECT sql FROM sqlite_master WHERE type = 'trigger' AND name = ?", {String(c_trigger)})
            .ToText();
    if (sql.find("column_nameIS") == String::npos)
        return;
    database.Execute(Format("DROP TRIGGER {}", QuoteIdentifier(c_trigger)));
    // sqlite_master keeps the whole CREATE TRIGGER statement, so the mended text can be run as it
    // is, once the old trigger has made its name free.
    database.Execute(ReplaceAll(sql, "column_nameIS", "column_name IS"));
}

// Triggers that spell out the old name go before the rename, and those of the spatial index are
// made anew after it, when both the table and the index have their new names. Entries in the other
// tables follow last.
void RenameTable(Database& database, const TableDefinition& table, const String& newName) {
    MendMisspeltTriggers(database);
    // Only the name and what is made from it change. The shape column stays, so the index's new
    // name and triggers can be worked out from this copy.
    TableDefinition renamed = table;
    renamed.name = newName;
    renamed.source = QuoteIdentifier(newName);
    DropRowCounter(database, table.name);
    if (table.hasSpatialIndex)
        DropSpatialIndexTriggers(database, table);
    RenameInSqlite(database, table.name, newName);
    if (table.hasSpatialIndex) {
        RenameInSqlite(database, table.SpatialIndexName(), renamed.SpatialIndexName());
        CreateSpatialIndexTriggers(database, renamed);
    }
    // Runs before table_name changes, since it looks for the old one. An identifier that differs
    // from the table's name was chosen by someone and stays. If another row already has the new
    // name as its identifier, OR IGNORE keeps the old one instead of failing on the UNIQUE column.
    database.Execute("UPDATE OR IGNORE gpkg_contents SET identifier = ?2 WHERE table_name = ?1 AND identifier = ?1",
                     {table.name, newName});
    ExecuteOnEach(database, c_tablesOnTables, "UPDATE {} SET table_name = ? WHERE table_name = ? COLLATE NOCASE",
                  {newName, table.name});
    RenameCatalogueEntry(database, table.name, newName);
}

// Clears only what other tables say about the column. The column itself is not touched here.
void NoteColumnDropped(Database& database, const String& table, const String& column) {
    ExecuteOnEach(database, c_tablesOnColumns,
                  "DELETE FROM {} WHERE table_name = ? COLLATE NOCASE AND column_name = ? COLLATE NOCASE",
                  {table, column});
}

void NoteColumnAltered(Database& database, const String& table, const String& column, const String& newName) {
    ExecuteOnEach(
        database, c_tablesOnColumns,
        "UPDATE {} SET column_name = ? WHERE table_name = ? COLLATE NOCASE AND column_name = ? COLLATE NOCASE",
        {newName, table, column});
    // From now on our catalogue has the alias.
    if (database.Has("gpkg_data_columns")) {
        // Looks for the new name, because the update above has already moved the row to it. When
        // only other properties of the column changed, both names are the same and that update
        // changes nothing.
        database.Execute(
            "UPDATE gpkg_data_columns SET name = NULL WHERE table_name = ? COLLATE NOCASE AND column_name = ?",
            {table, newName});
    }
}

void DeclareExtension(Database& database, const TableDefinition& table, StringView extension, StringView scope) {
    EnsureCoreTables(database);
    RecordExtension(database, table.name, table.shapeColumn, extension, "http://www.geopackage.org/spec120/", scope);
}

// Leaves exactly one row for the table, column and extension. The UNIQUE constraint cannot do this
// alone: it takes two NULLs for different and tells "Roads" from "roads". gpkg_extensions must
// exist in `schema`.
void RecordExtension(Database& database, const Variant& table, const Variant& column, StringView extension,
                     StringView definition, StringView scope, StringView schema) {
    // IS, unlike =, finds NULL equal to NULL, as needed for an extension of a whole table, whose
    // column is NULL. The numbered parameters let both statements below share the condition, so
    // table, column and extension must stay the first three.
    constexpr StringView c_same = "table_name IS ?1 COLLATE NOCASE AND column_name IS ?2 AND extension_name = ?3";
    database.Execute(Format("INSERT INTO {0}.gpkg_extensions (table_name, column_name, extension_name, definition, "
                            "scope) SELECT ?1, ?2, ?3, ?4, ?5 WHERE NOT EXISTS (SELECT 1 FROM {0}.gpkg_extensions "
                            "WHERE {1})",
                            schema, c_same),
                     {table, column, String(extension), String(definition), String(scope)});
    // Clears repeats that the file already had: of matching rows 3 and 7, row 7 goes.
    database.Execute(Format("DELETE FROM {0}.gpkg_extensions WHERE {1} AND rowid > (SELECT min(rowid) FROM "
                            "{0}.gpkg_extensions WHERE {1})",
                            schema, c_same),
                     {table, column, String(extension)});
}

// Relies on the order of WkbType: the types up to GeometryCollection belong to the standard's
// core, and those after it, such as curves, need an entry of their own.
void DeclareShapeType(Database& database, const TableDefinition& table, WkbType type) {
    if (type > WkbType::GeometryCollection)
        DeclareExtension(database, table, Format("gpkg_geom_{}", WkbTypeName(type)), "read-write");
}

std::optional<WKSEnvelope> RecordedExtent(Database& database, const String& table) {
    for (const Record& sides : database.Records(
             "SELECT min_x, min_y, max_x, max_y FROM gpkg_contents WHERE table_name = ? COLLATE NOCASE", {table})) {
        // A missing side becomes NaN and not 0, which would pass for a coordinate.
        const auto side = [&](size_t i) { return sides[i].ToDouble().value_or(c_nan); };
        if (const WKSEnvelope extent{side(0), side(1), side(2), side(3)}; !extent.IsEmpty())
            return extent;
    }
    return std::nullopt;
}

void RecordExtent(Database& database, const String& table, const WKSEnvelope& extent) {
    // An empty extent is stored as four NULLs, which RecordedExtent does not take for an extent.
    // The time of the last change is set in either case.
    const auto side = [&](double value) { return extent.IsEmpty() ? Variant() : value; };
    database.Execute("UPDATE gpkg_contents SET min_x = ?, min_y = ?, max_x = ?, max_y = ?, "
                     "last_change = strftime('%Y-%m-%dT%H:%M:%fZ', 'now') WHERE table_name = ? COLLATE NOCASE",
                     {side(extent.xMin), side(extent.yMin), side(extent.xMax), side(extent.yMax), table});
}

// Empty both without a catalogue and without an entry. The name matches in any case, as its column
// is declared NOCASE.
String ReadCatalogueNotes(Database& database, const String& name) {
    if (!database.Has(c_catalogue))
        return {};
    return database.Value(Format("SELECT notes FROM {} WHERE name = ?", c_catalogue), {name}).ToText();
}

String ReadCatalogueObject(Database& database, const String& name) {
    const String text = ReadCatalogueNotes(database, name);
    // Nothing noted reads as an object without members, so callers need no case of their own for
    // it.
    if (Trim(text).empty())
        return "{}";
    const JsonValue parsed = ParseJson(text);
    const JsonMembers object(parsed);
    return text;
}

// Replaces the entry of that name as a whole, in whatever case it was spelt. A caller that changes
// only the notes must therefore pass the present kind and group along, or they are lost.
void WriteCatalogueEntry(Database& database, const String& name, const DatasetKind& kind, const String& group,
                         const String& notes) {
    database.Execute(Format("CREATE TABLE IF NOT EXISTS {} (name TEXT PRIMARY KEY COLLATE NOCASE, kind TEXT NOT NULL, "
                            "parent TEXT NOT NULL, notes TEXT NOT NULL) WITHOUT ROWID",
                            c_catalogue));
    database.Execute(Format("REPLACE INTO {} VALUES (?, ?, ?, ?)", c_catalogue), {name, kind.name, group, notes});
}

void WriteCatalogueEntry(Database& database, const String& name, StringView kind, const String& notes) {
    // The kind made here has only its name, which is all that the other overload reads, and the
    // entry belongs to no group.
    WriteCatalogueEntry(database, name, DatasetKind{kind}, "", notes);
}

// The second statement matters for a feature dataset: its members name it as their parent and
// would drop out of it otherwise. An entry that already has the new name gives way to the renamed
// one.
void RenameCatalogueEntry(Database& database, const String& name, const String& newName) {
    ExecuteOnEach(database, {&c_catalogue, 1}, "UPDATE OR REPLACE {} SET name = ? WHERE name = ?", {newName, name});
    ExecuteOnEach(database, {&c_catalogue, 1}, "UPDATE {} SET parent = ? WHERE parent = ?", {newName, name});
}

namespace {

/// The columns of a mapping table of the standard's related tables that join its two ends.
constexpr StringView c_baseKey = "base_id", c_relatedKey = "related_id";

/// The relations of the standard's related tables that no class of ours names, each as the class of many to many
/// that joins its two tables through its mapping table, so that the tools that follow classes follow them too.
void AddStandardRelations(Database& database, std::vector<RelationshipClass>& classes) {
    if (!database.Has("gpkgext_relations"))
        return;
    for (const Record& row :
         database.Records("SELECT base_table_name, base_primary_column, related_table_name, related_primary_column, "
                          "mapping_table_name FROM gpkgext_relations")) {
        const String mapping = row[4].ToText();
        // Classes that WriteRelationshipClass stored in the standard's form too are in both tables
        // and would be listed twice without this. They are matched by the mapping table, whose
        // name is that of the class.
        const bool named = std::ranges::any_of(
            classes, [&](const RelationshipClass& relation) { return EqualsNoCase(relation.name, mapping); });
        if (named || !database.Has(mapping) || !database.Has(row[0].ToText()) || !database.Has(row[2].ToText()))
            continue;
        // The standard's row has no labels, so each direction is labelled with the table that it
        // leads to.
        RelationshipClass relation{.name = mapping,
                                   .origin = row[0].ToText(),
                                   .destination = row[2].ToText(),
                                   .forwardLabel = row[2].ToText(),
                                   .backwardLabel = row[0].ToText(),
                                   .cardinality = Cardinality::ManyToMany,
                                   .originPrimaryKey = row[1].ToText(),
                                   .originForeignKey = String(c_baseKey),
                                   .destinationPrimaryKey = row[3].ToText(),
                                   .destinationForeignKey = String(c_relatedKey)};
        // Beside the two keys, and the ids of its rows where it has a column of them.
        for (const Record& column :
             database.Records("SELECT name, type FROM pragma_table_info(?) WHERE pk = 0", {mapping})) {
            const String name = column[0].ToText();
            if (EqualsNoCase(name, c_baseKey) || EqualsNoCase(name, c_relatedKey))
                continue;
            Field field{.name = name, .type = FieldType::Text};
            // The type stays Text where the declared one says nothing, so the column is still
            // shown as an attribute.
            ApplyDeclaredType(column[1].ToText(), field);
            relation.attributeFields.push_back(std::move(field));
        }
        relation.attributed = !relation.attributeFields.empty();
        classes.push_back(std::move(relation));
    }
}

}  // namespace

// Gives the classes of our catalogue, then the standard's relations that none of them stands for.
// A definition that cannot be read does not stop the others: its class is kept, with the reason
// and what can be told of its tables.
std::vector<RelationshipClass> ReadRelationshipClasses(Database& database) {
    std::vector<RelationshipClass> classes;
    const std::vector<Record> entries =
        database.Has(c_catalogue)
            ? database.Records(Format("SELECT name, parent, notes FROM {} WHERE kind = ?", c_catalogue),
                               {DatasetKind::RelationshipClass.name})
            : std::vector<Record>{};
    for (const Record& entry : entries) {
        // The prefix is cut off by its length, so every entry of this kind must have been written
        // with it.
        const String name = entry[0].ToText().substr(c_relationPrefix.size());
        RelationshipClass relation;
        try {
            relation = RelationshipClass::FromJson(entry[2].ToText(), name);
        } catch (const Error& error) {
            relation = RelationshipClass::Unreadable(entry[2].ToText(), name, error.what(), [&](const String& table) {
                return database.Has("gpkg_contents") &&
                       !database.Value("SELECT 1 FROM gpkg_contents WHERE table_name = ? COLLATE NOCASE", {table})
                            .IsNull();
            });
        }
        // The name and group of the entry count, whatever the definition says.
        relation.name = name;
        relation.group = entry[1].ToText();
        classes.push_back(std::move(relation));
    }
    AddStandardRelations(database, classes);
    return classes;
}

namespace {

constexpr StringView c_relatedTables = "http://www.geopackage.org/18-000.html";

void EnsureRelationsTable(Database& database) {
    EnsureCoreTables(database);
    // A mapping table can have only one row here, which is why both writers below delete the old
    // row before they insert.
    database.Execute(
        "CREATE TABLE IF NOT EXISTS gpkgext_relations (id INTEGER PRIMARY KEY AUTOINCREMENT, base_table_name TEXT "
        "NOT NULL, base_primary_column TEXT NOT NULL DEFAULT 'id', related_table_name TEXT NOT NULL, "
        "related_primary_column TEXT NOT NULL DEFAULT 'id', relation_name TEXT NOT NULL, mapping_table_name TEXT NOT "
        "NULL UNIQUE)");
}

/// The standard's form of a class of attachments: a "media" relation, whose mapping table is a view of the keys, so
/// that it cannot fall out of step with the attachments.
void WriteMediaRelation(Database& database, const RelationshipClass& relation) {
    EnsureCoreTables(database);
    // The first column of the primary key of the attachments' table, which identifies an
    // attachment in the view.
    const String oid =
        database
            .Value(Format("SELECT name FROM pragma_table_info({}) WHERE pk = 1", QuoteLiteral(relation.destination)))
            .ToText();
    // Made anew each time, because the keys may have changed. For attachments with the key "id"
    // that refer to their feature by "rel_id", the view gives rel_id as base_id and id as
    // related_id.
    database.Execute(Format("DROP VIEW IF EXISTS {}", QuoteIdentifier(relation.name)));
    database.Execute(Format("CREATE VIEW {} AS SELECT {} AS base_id, {} AS related_id FROM {}",
                            QuoteIdentifier(relation.name), QuoteIdentifier(relation.originForeignKey),
                            QuoteIdentifier(oid), QuoteIdentifier(relation.destination)));
    EnsureRelationsTable(database);
    database.Execute("DELETE FROM gpkgext_relations WHERE mapping_table_name = ? COLLATE NOCASE", {relation.name});
    database.Execute("INSERT INTO gpkgext_relations (base_table_name, base_primary_column, related_table_name, "
                     "related_primary_column, relation_name, mapping_table_name) VALUES (?, ?, ?, ?, 'media', ?)",
                     {relation.origin, relation.originPrimaryKey, relation.destination, oid, relation.name});
    // The extension is declared twice, for the list of relations and for the mapping table itself.
    for (const String& table : {String("gpkgext_relations"), relation.name})
        RecordExtension(database, table, Variant(), "related_tables", c_relatedTables, "read-write");
}

/// The standard's form of a class of many to many whose table keys its ends as the standard's mapping tables do, so
/// that other programs find the relation too. What the related table holds names the relation.
void WriteStandardRelation(Database& database, const RelationshipClass& relation) {
    EnsureRelationsTable(database);
    // Both columns must be there: a table that has only "data" counts 1 and is no media table.
    // This is asked before the shapes, so a media table that also has a geometry column is still
    // "media".
    const bool isMedia =
        database.Value("SELECT count(*) FROM pragma_table_info(?) WHERE name IN ('data', 'content_type')",
                       {relation.destination}) == 2;
    const bool isFeatures =
        database.Has("gpkg_geometry_columns") &&
        !database
             .Value("SELECT 1 FROM gpkg_geometry_columns WHERE table_name = ? COLLATE NOCASE", {relation.destination})
             .IsNull();
    database.Execute("DELETE FROM gpkgext_relations WHERE mapping_table_name = ? COLLATE NOCASE", {relation.name});
    database.Execute("INSERT INTO gpkgext_relations (base_table_name, base_primary_column, related_table_name, "
                     "related_primary_column, relation_name, mapping_table_name) VALUES (?, ?, ?, ?, ?, ?)",
                     {relation.origin, relation.originPrimaryKey, relation.destination, relation.destinationPrimaryKey,
                      isMedia      ? "media"
                      : isFeatures ? "features"
                                   : "attributes",
                      relation.name});
    for (const String& table : {String("gpkgext_relations"), relation.name})
        RecordExtension(database, table, Variant(), "related_tables", c_relatedTables, "read-write");
}

// Also undoes WriteStandardRelation, whose rows have the same form. Only a view is dropped here; a
// mapping table that is a real table holds the user's data and stays.
void DropMediaRelation(Database& database, const String& name) {
    if (!database.Has("gpkgext_relations"))
        return;
    database.Execute("DELETE FROM gpkgext_relations WHERE mapping_table_name = ? COLLATE NOCASE", {name});
    const Variant view =
        database.Value("SELECT name FROM sqlite_master WHERE type = 'view' AND name = ? COLLATE NOCASE", {name});
    if (!view.IsNull())
        database.Execute(Format("DROP VIEW {}", QuoteIdentifier(view.ToText())));
    if (database.Has("gpkg_extensions"))
        database.Execute(
            "DELETE FROM gpkg_extensions WHERE table_name = ? COLLATE NOCASE AND extension_name = 'related_tables'",
            {name});
    // The standard's validator refuses a table of relations that lists none: it goes with its last relation.
    if (database.Value("SELECT 1 FROM gpkgext_relations").IsNull()) {
        database.Execute("DROP TABLE gpkgext_relations");
        // The list of relations had its own entry among the extensions, which must not outlast it.
        if (database.Has("gpkg_extensions"))
            database.Execute("DELETE FROM gpkg_extensions WHERE table_name = 'gpkgext_relations'");
    }
}

}  // namespace

// The catalogue always gets the full definition, from which ReadRelationshipClasses restores the
// class. The standard's form is written besides, where the class fits it: for attachments, and for
// many to many with the keys "base_id" and "related_id". Other classes are known only to our
// catalogue.
void WriteRelationshipClass(Database& database, const RelationshipClass& relation) {
    WriteCatalogueEntry(database, String(c_relationPrefix) + relation.name, DatasetKind::RelationshipClass,
                        relation.group, relation.ToJson());
    if (relation.isAttachment)
        WriteMediaRelation(database, relation);
    else if (relation.cardinality == Cardinality::ManyToMany && EqualsNoCase(relation.originForeignKey, c_baseKey) &&
             EqualsNoCase(relation.destinationForeignKey, c_relatedKey))
        WriteStandardRelation(database, relation);
}

// Removes both forms of the class, and does nothing for one that the file does not have. A table
// of the class is left for DropTable.
void DropRelationshipClass(Database& database, const String& name) {
    DropCatalogueEntry(database, String(c_relationPrefix) + name);
    DropMediaRelation(database, name);
}

void DropCatalogueEntry(Database& database, const String& name) {
    ExecuteOnEach(database, {&c_catalogue, 1}, "DELETE FROM {} WHERE name = ?", {name});
}

}  // namespace kessaline::gpkg
