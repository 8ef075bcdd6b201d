#include <csignal>
#include <functional>
#include <numbers>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include "host/data/edit_session.h"
#include "host/data/gpkg/coordinate_systems.h"
#include "host/data/gpkg/gpkg_workspace.h"
#include "host/data/gpkg/held_drafts.h"
#include "host/data/gpkg/row_binder.h"
#include "host/data/gpkg/rtree.h"
#include "host/data/gpkg/shape_blob.h"
#include "host/data/gpkg/shared_transaction.h"
#include "host/data/gpkg/sqlite.h"
#include "host/data/read_ahead_cursor.h"
#include "host/data/table_writer.h"
#include "host/data/workspace_kinds.h"
#include "platform/messages.h"

namespace kessaline {
namespace {

namespace fs = std::filesystem;
using testing::ElementsAre;
using testing::HasSubstr;

/// The rows of `table` as they are read ahead, decoded on all threads; `rows` counts those read before a failure.
std::vector<Row> ReadAhead(const Table& table, int& rows) {
    ReadAheadCursor cursor(table.Search());
    std::vector<Row> read;
    for (Row row; cursor.Next(row); ++rows)
        read.push_back(row);
    return read;
}

class Gpkg : public testing::Test {
protected:
    /// Runs statements as another program would, and returns the first value of the last.
    static Variant Sql(std::initializer_list<StringView> statements) {
        gpkg::Database database("a.gpkg", "a.gpkg");
        Variant value;
        for (StringView statement : statements)
            value = database.Value(statement);
        return value;
    }

    /// The command must succeed without a word of warning.
    static void Run(const String& command) {
        EXPECT_EQ(std::system(Format("({}) >/dev/null 2>warnings.txt", command).c_str()), 0) << command;
        EXPECT_EQ(ReadFile("warnings.txt"), "") << command;
    }

    /// Has GDAL add a table with a row for each shape.
    static void AddForeignTable(StringView name, const StringArray& wkts, StringView options) {
        String csv = "WKT,name\n";
        for (int number = 1; const String& wkt : wkts)
            csv += Format("\"{}\",r{}\n", wkt, number++);
        ReplaceFile("source.csv", csv);
        Run(Format("ogr2ogr -append a.gpkg source.csv -oo KEEP_GEOM_COLUMNS=NO -nln {} {}", name, options));
    }

    static void ExpectValidFile() {
        EXPECT_EQ(Sql({"PRAGMA integrity_check"}), "ok");
        EXPECT_EQ(Sql({"SELECT group_concat(rtreecheck(name)) FROM sqlite_master "
                       "WHERE sql LIKE '%USING rtree%' AND rtreecheck(name) <> 'ok'"}),
                  Variant());
        Run("/usr/bin/python3 -m osgeo_utils.samples.validate_gpkg --extra --warning-as-error a.gpkg");
        Run("ogrinfo -al a.gpkg");
    }

    static StringArray FilesHere() {
        StringArray names;
        for (const String& path : ListChildren("."))
            names.push_back(GPCatalogPath(path).GetFile());
        return names;
    }

    Sandbox m_sandbox;
};

TEST(Sqlite, NoConnectionOfTheProcessCountsItsMemory) {
    // Counted, every allocation of every connection takes one lock of the process, on whichever thread: so it is
    // off before any connection, even one that another library opens before ours.
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open_v2(":memory:", &other, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "CREATE TABLE t (v TEXT); INSERT INTO t VALUES (hex(randomblob(4096)));", nullptr,
                           nullptr, nullptr),
              SQLITE_OK);
    sqlite3_int64 used = -1, highest = -1;
    ASSERT_EQ(sqlite3_status64(SQLITE_STATUS_MEMORY_USED, &used, &highest, 0), SQLITE_OK);
    sqlite3_close(other);
    EXPECT_EQ(std::pair(used, highest), std::pair(sqlite3_int64{0}, sqlite3_int64{0}));
}

TEST_F(Gpkg, WritesWhatOtherProgramsAccept) {
    const SpatialReference custom = SpatialReference::Parse("+proj=laea +lat_0=11 +lon_0=12 +datum=WGS84");
    const String surface = "POLYHEDRALSURFACE Z (((0 0 0, 0 0 1, 1 0 1, 0 0 0)), ((0 0 0, 1 0 0, 1 1 0, 0 0 0)))";
    MakeFeatures("a.gpkg/arcs", {"LINESTRING (0 0, 1 1)", "CIRCULARSTRING (0 0, 1 1, 2 0)", "LINESTRING EMPTY"},
                 custom);
    MakeFeatures("a.gpkg/discs", {"CURVEPOLYGON (CIRCULARSTRING (0 0, 2 0, 0 0))"}, SpatialReference::FromEpsg(32633));
    EXPECT_EQ(ReadRows(*MakeFeatures("a.gpkg/surface", {surface}))[0].shape, FromWkt(surface));
    // One more than fills a node, and two levels of them.
    for (const int count : {52, 51 * 51 + 1})
        MakeFeatures(Format("a.gpkg/points{}", count), Diagonal(count));
    TableWriter dates("a.gpkg/dates",
                      {{{.name = "day", .type = FieldType::Date, .defaultValue = DateTime::FromMilliseconds(1)}}});
    dates.Insert(dates.NewRow());
    dates.Commit();
    RenameDataset("a.gpkg/points52", "a.gpkg/POINTS52");
    AutoEditSession edit(OpenTable("a.gpkg/discs"));
    edit.SetSpatialReference(custom);
    edit.Commit();
    ExpectValidFile();

    // GDAL finds only the user's tables, and its edits keep our index up to date.
    Run("! ogrinfo a.gpkg | grep kessaline");
    Run("ogrinfo a.gpkg -sql 'UPDATE POINTS52 SET Shape = (SELECT Shape FROM points2602 WHERE n = 99) WHERE n = 1'");
    EXPECT_EQ(Column(*OpenTable("a.gpkg/points52"), "n", {.extent = WKSEnvelope{51.5, 51.5, 100, 100}}), "1 52");
    EXPECT_EQ(Column(*OpenTable("a.gpkg/points2602"), "n", {.extent = WKSEnvelope{2600.5, 0, 9999, 9999}}),
              "2601 2602");
}

TEST_F(Gpkg, SchemaEditsAgainAndAgainLeaveAFileThatOtherProgramsAccept) {
    MakeFeatures("a.gpkg/lots", {"POINT (0 0)"});
    // What an earlier writer left: the declaration of the schema's tables more than once.
    Sql({"CREATE TABLE gpkg_data_columns (table_name TEXT NOT NULL, column_name TEXT NOT NULL, name TEXT, title "
         "TEXT, description TEXT, mime_type TEXT, constraint_name TEXT, CONSTRAINT pk_gdc PRIMARY KEY (table_name, "
         "column_name), CONSTRAINT gdc_tn UNIQUE (table_name, name))",
         "INSERT INTO gpkg_extensions VALUES ('gpkg_data_columns', NULL, 'gpkg_schema', "
         "'http://www.geopackage.org/spec/#extension_schema', 'read-write')",
         "INSERT INTO gpkg_extensions SELECT * FROM gpkg_extensions WHERE extension_name = 'gpkg_schema'"});
    const WorkspacePtr workspace = OpenWorkspace("a.gpkg");
    auto* domains = workspace->Offers<AttributeDomains>();
    for (int round = 0; round < 3; ++round) {
        const String open = Format("Open{}", round);
        domains->AddDomain({.name = open, .type = DomainType::Range, .fieldType = FieldType::Integer});
        domains->AddDomain({.name = Format("Codes{}", round), .description = "kinds", .codes = {{1, "one"}}});
        AttributeDomain bounded = domains->RequireDomain(open);
        EXPECT_TRUE(bounded.minValue.IsNull() && bounded.maxValue.IsNull()) << open;
        bounded.maxValue = 10;
        domains->AlterDomain(bounded);
        EXPECT_TRUE(domains->RequireDomain(open).minValue.IsNull()) << open;
        EXPECT_EQ(domains->RequireDomain(open).maxValue, 10) << open;
    }
    EXPECT_EQ(Sql({"SELECT count(*) FROM gpkg_extensions WHERE extension_name = 'gpkg_schema'"}), 2);
    ExpectValidFile();
}

TEST_F(Gpkg, ASecondDefinitionOfSystemsTakenFromAnotherFileIsDeclaredAsTheStandardHasIt) {
    MakeFeatures("a.gpkg/lots", {"POINT (0 0)"}, SpatialReference::FromEpsg(32633));
    MakeFeatures("b.gpkg/lots", {"POINT (0 0)"}, SpatialReference::FromEpsg(32632));
    {
        gpkg::Database other("b.gpkg", "b.gpkg");
        other.Execute("ALTER TABLE gpkg_spatial_ref_sys ADD COLUMN definition_12_063 TEXT NOT NULL DEFAULT 'x'");
        gpkg::Database database("a.gpkg", "a.gpkg");
        database.Execute("ATTACH DATABASE 'b.gpkg' AS draft");
        EXPECT_EQ(gpkg::AdoptCoordinateSystem(database, "draft", 32632), 32632);
        database.Execute("DETACH DATABASE draft");
    }
    EXPECT_EQ(Sql({"SELECT dflt_value IS NULL AND \"notnull\" FROM pragma_table_info('gpkg_spatial_ref_sys') "
                   "WHERE name = 'definition_12_063'"}),
              1);
    EXPECT_EQ(Sql({"SELECT count(*) FROM gpkg_spatial_ref_sys"}), 5);
    ExpectValidFile();
    // The other file has the column without declaring it.
    DamagedOnPurpose("b.gpkg");
}

TEST_F(Gpkg, ReadsShapesThatGdalsSqlDialectWroteInSpatialitesForm) {
    const StringArray lines = {"MULTILINESTRING ZM ((0 0 1 2, 1 1 2 3, 3 0 4 5, 6 2 5 6), (9 9 0 0, 8 8 1 1))",
                               "MULTILINESTRING ZM ((0 0 0 0, 5 5 5 5))"};
    const StringArray areas = {"MULTIPOLYGON (((0 0, 10 0, 10 10, 0 0), (2 1, 8 1, 8 7, 2 1)), ((20 20, 30 20, 30 30, "
                               "20 20)))"};
    MakeFeatures("a.gpkg/lines", lines);
    MakeFeatures("a.gpkg/areas", areas);
    // Vertices between the ends of a compressed line are offsets in single precision, exact for these.
    Run("ogrinfo a.gpkg -dialect SQLite -sql 'UPDATE lines SET Shape = CompressGeometry(Shape)'");
    Run("ogrinfo a.gpkg -dialect SQLite -sql 'UPDATE areas SET Shape = ST_Reverse(ST_Reverse(Shape))'");
    EXPECT_EQ(Sql({"SELECT count(*) FROM lines, areas WHERE hex(substr(lines.Shape, 1, 2)) = '0001' AND "
                   "hex(substr(areas.Shape, 1, 2)) = '0001'"}),
              2);
    for (const auto& [table, wkts, across] : {std::tuple{"lines", lines, "2"}, {"areas", areas, "1"}}) {
        const std::vector<Row> rows = ReadRows(*OpenTable(Format("a.gpkg/{}", table)));
        ASSERT_EQ(rows.size(), wkts.size()) << table;
        for (size_t i = 0; i < rows.size(); ++i)
            EXPECT_EQ(rows[i].shape, FromWkt(wkts[i])) << table << i;
        EXPECT_EQ(Column(*OpenTable(Format("a.gpkg/{}", table)), "OBJECTID", {.extent = WKSEnvelope{4, 4, 4.5, 4.5}}),
                  across)
            << table;
    }
    // Shapes in another program's form, which the standard does not know.
    DamagedOnPurpose("a.gpkg");
}

TEST_F(Gpkg, ReadsOtherProgramsTablesWithoutWritingToTheFile) {
    AddForeignTable("any", {"POINT Z (1 2 3)", "MULTIPOINT (4 5, 6 7)"}, "-a_srs EPSG:3857");
    AddForeignTable("mixed", {"LINESTRING (0 0, 1 1)", "POINT (1 1)", "LINESTRING (2 2, 3 3)"}, "");
    Sql({"CREATE TABLE odd (code VARCHAR(5) PRIMARY KEY, flag BOOLEAN, day DATE, amount DECIMAL(9, 2), loose, n INT)",
         "INSERT INTO odd VALUES ('a', 1, '2024-03-01', 2, 1, ''), ('b', 0, NULL, 2.5, 'x', 'many')",
         "CREATE VIEW keyed AS SELECT fid, geom, upper(name) AS name FROM any ORDER BY name DESC",
         "CREATE VIEW keyless AS SELECT 'x' AS twice, amount * 2 AS amount FROM odd",
         "INSERT INTO gpkg_contents (table_name, data_type, srs_id) VALUES ('keyed', 'features', 3857)",
         "INSERT INTO gpkg_geometry_columns VALUES ('keyed', 'geom', 'GEOMETRY', 3857, 2, 0)"});
    const String before = ReadFile("a.gpkg");

    const TablePtr any = OpenTable("a.gpkg/any"), keyed = OpenTable("a.gpkg/keyed"), odd = OpenTable("a.gpkg/odd");
    EXPECT_EQ(ReadRows(*any)[0].shape, FromWkt("MULTIPOINT Z (1 2 3)"));
    EXPECT_EQ(any->GetSpatialReference().EpsgCode(), 3857);
    EXPECT_EQ(Column(*keyed, "name"), "R1 R2");
    EXPECT_EQ(Column(*keyed, "name", {.ids = IdSet({2}), .extent = keyed->Extent()}), "R2");
    EXPECT_EQ(FailureOf([&] { AutoEditSession{keyed}; }).id, msg::NotEditable.id);
    EXPECT_EQ(Column(*OpenTable("a.gpkg/keyless"), "OBJECTID", {.whereClause = "amount = 5"}), "2");
    EXPECT_THAT(ReadRows(*odd)[0].values, ElementsAre(1, "a", 1, *DateTime::Parse("2024-03-01"), 2.0, "1", Variant()));
    EXPECT_EQ(Column(*odd, "n"), " many");

    const TablePtr mixed = OpenTable("a.gpkg/mixed");
    EXPECT_THAT(FailureOf([&] { ReadRows(*mixed); }).text, HasSubstr("row 2"));
    EXPECT_EQ(Column(*mixed, "name", {.whereClause = "name <> 'r2'"}), "r1 r3");
    AutoEditSession(any).Commit();
    EXPECT_TRUE(ReadFile("a.gpkg") == before);
    // Tables as other programs make them, outside the standard.
    DamagedOnPurpose("a.gpkg");
}

TEST_F(Gpkg, AnotherProgramsSystemIsTheFirstOfItsFormsThatReadsOrNone) {
    for (StringView name : {"coded", "defined", "none"})
        AddForeignTable(name, {"POINT (500000 0)"}, "-a_srs EPSG:32633");
    // Codes that the register does not have, beside a definition that reads and one that does not.
    Sql({"INSERT INTO gpkg_spatial_ref_sys VALUES ('mine', 900001, 'EPSG', 1, "
         "(SELECT definition FROM gpkg_spatial_ref_sys WHERE srs_id = 32633), NULL)",
         "INSERT INTO gpkg_spatial_ref_sys VALUES ('broken', 900002, 'EPSG', 1, 'PROJCS[nothing', NULL)",
         "UPDATE gpkg_contents SET srs_id = 900001 WHERE table_name = 'defined'",
         "UPDATE gpkg_geometry_columns SET srs_id = 900001 WHERE table_name = 'defined'",
         "UPDATE gpkg_contents SET srs_id = 900002 WHERE table_name = 'none'",
         "UPDATE gpkg_geometry_columns SET srs_id = 900002 WHERE table_name = 'none'"});
    for (StringView name : {"coded", "defined"}) {
        const SpatialReference read = OpenTable(Format("a.gpkg/{}", name))->GetSpatialReference();
        EXPECT_FALSE(read.IsUnknown()) << name;
        EXPECT_TRUE(read.IsProjected()) << name;
        EXPECT_EQ(read.EpsgCode(), 32633) << name;
        EXPECT_TRUE(read.SameCoordinateSystem(SpatialReference::FromEpsg(32633))) << name;
    }
    const SpatialReference none = OpenTable("a.gpkg/none")->GetSpatialReference();
    EXPECT_TRUE(none.IsUnknown());
    EXPECT_EQ(none.Text(), SpatialReference().Text());
    EXPECT_TRUE(none == SpatialReference());
    // The shapes keep the system that they were written in.
    DamagedOnPurpose("a.gpkg");
}

TEST_F(Gpkg, ListsWhatTheLastCommitLeftWhoeverMadeIt) {
    // The listing is kept from one look-up to the next, but every commit shows at once: another program's, within one
    // tick of the clock and of the same size, to a workspace held open or opened anew, and this connection's own,
    // also before it commits.
    MakeFeatures("a.gpkg/first", {"POINT (1 1)"});
    const WorkspacePtr held = OpenWorkspace("a.gpkg");
    for (int round = 0; round < 3; ++round) {
        Sql({"CREATE TABLE second (n INTEGER)"});
        EXPECT_TRUE(DatasetExists("a.gpkg/second"));
        EXPECT_TRUE(held->Find("second"));
        Sql({"DROP TABLE second"});
        EXPECT_FALSE(DatasetExists("a.gpkg/second"));
        EXPECT_FALSE(held->Find("second"));
    }
    gpkg::Database& own = dynamic_cast<gpkg::GpkgWorkspace&>(*held).Connection();
    own.Execute("BEGIN");
    own.Execute("CREATE TABLE third (n INTEGER)");
    EXPECT_TRUE(held->Find("third"));
    own.Execute("ROLLBACK");
    EXPECT_FALSE(held->Find("third"));
    EXPECT_TRUE(held->Find("first"));
}

TEST_F(Gpkg, FindsRowsByTheirGuidsHoweverAnotherProgramWroteThem) {
    TableSchema schema;
    schema.fields.push_back({"key", FieldType::Guid});
    TableWriter writer("a.gpkg/keyed", schema);
    for (int i = 0; i < 7; ++i)
        writer.Insert(writer.NewRow());
    writer.Commit();
    // The GUID of row 2 is held in this system's form by row 7 too, which is the one found.
    Sql({"UPDATE keyed SET key = CASE OBJECTID WHEN 1 THEN '{0000000A-0000-0000-0000-000000000001}' WHEN 2 THEN "
         "'0000000a-0000-0000-0000-000000000002' WHEN 3 THEN '{0000000a-0000-0000-0000-000000000003}' WHEN 4 THEN "
         "'0000000A-0000-0000-0000-000000000004' WHEN 5 THEN 'no guid' WHEN 7 THEN "
         "'{0000000A-0000-0000-0000-000000000002}' END"});
    const std::vector<Guid> wanted = {
        "{0000000A-0000-0000-0000-000000000001}"_guid, "{0000000A-0000-0000-0000-000000000002}"_guid,
        "{0000000A-0000-0000-0000-000000000003}"_guid, "{0000000A-0000-0000-0000-000000000004}"_guid};
    // Rows whose ids lie far apart are read in ranges on several threads, where a text written otherwise and the
    // one in this system's form that stands for it may be read by different threads.
    for (const int64_t apart : {1, 100000}) {
        if (apart > 1)
            Sql({"DROP INDEX keyed_key", "UPDATE keyed SET OBJECTID = OBJECTID * 100000"});
        const auto ids = [&](std::initializer_list<ObjectId> oids) {
            std::vector<ObjectId> spread;
            for (const ObjectId oid : oids)
                spread.push_back(oid * apart);
            return IdSet(spread);
        };
        for (const bool indexed : {false, true}) {
            if (indexed)
                Sql({"CREATE INDEX keyed_key ON keyed (key)"});
            CloseAllWorkspaces();
            const TablePtr table = OpenTable("a.gpkg/keyed");
            const int key = table->FieldIndex("key");
            EXPECT_EQ(table->IdsOfGuids(key, wanted), ids({1, 3, 4, 7})) << indexed << apart;
            EXPECT_EQ(table->IdsOfGuids(key, std::span(wanted).subspan(1, 1)), ids({7}));
            EXPECT_EQ(table->IdsOfGuids(key, std::span(wanted).subspan(2, 1)), ids({3}));
            // What the table's own connection has changed and not yet committed is what is found.
            gpkg::Database& own = dynamic_cast<gpkg::GpkgWorkspace&>(*table->GetWorkspace()).Connection();
            own.Execute("BEGIN");
            own.Execute("UPDATE keyed SET key = NULL WHERE OBJECTID = ?", {3 * apart});
            EXPECT_EQ(table->IdsOfGuids(key, wanted), ids({1, 4, 7})) << indexed << apart;
            own.Execute("ROLLBACK");
        }
    }
}

TEST_F(Gpkg, EditsOtherProgramsTablesAndKeepsTheirRules) {
    AddForeignTable("lots", StringArray(200, "POLYGON ((0 0, 1 0, 1 1, 0 0))"), "-nlt POLYGON");
    Sql({"ALTER TABLE lots ADD COLUMN \"a, (b\" TEXT(5) /* why, */ DEFAULT 'x,y' CHECK (\"a, (b\" NOT IN ('no', "
         "'nein'))"});
    const Geometry pair =
        FromWkt("MULTISURFACE (CURVEPOLYGON (CIRCULARSTRING (5 0, 7 0, 5 0)), ((9 9, 9 8, 8 8, 9 9)))");
    {
        const TablePtr lots = OpenTable("a.gpkg/lots");
        const int odd = lots->FieldIndex("a, (b");
        AutoEditSession edit(lots);
        edit.SetShape(2, pair);
        EXPECT_EQ(lots->SelectIds({.extent = WKSEnvelope{4, -2, 8, 2}}), IdSet({2}));
        edit.Delete(3);
        edit.AlterField(
            odd, {.name = "a, (b", .type = FieldType::Text, .length = 9, .nullable = false, .defaultValue = "z"});
        EXPECT_THAT(FailureOf([&] { edit.SetValue(1, odd, "no"); }).text,
                    HasSubstr("a row holds values that the check \"a, (b\" of the file refuses"));
        edit.AddField({.name = "n", .nullable = false});
        edit.AddIndex({.name = "lots", .fields = {"name"}, .unique = true});
        edit.Commit();
    }
    RenameDataset("a.gpkg/lots", "a.gpkg/parcels");
    ExpectValidFile();

    const TablePtr parcels = OpenTable("a.gpkg/parcels");
    const std::vector<Row> rows = ReadRows(*parcels);
    EXPECT_EQ(rows[0].shape, FromWkt("POLYGON ((0 0, 1 0, 1 1, 0 0))"));
    EXPECT_EQ(rows[1].shape, pair);
    EXPECT_THAT(rows[2].values, ElementsAre(4, Variant(), "r4", "x,y", 0));
    EXPECT_EQ(parcels->GetFields()[3].length, 9);
    EXPECT_EQ(parcels->GetFields()[4].defaultValue, Variant());
    EXPECT_EQ(parcels->Indexes().back().name, "lots");
    EXPECT_EQ(parcels->Extent().xMax, 9);
}

// After a kill, the rows that a run appended and deleted in a file that another program wrote are made again as they
// were changed, though that program counts them by triggers of its own, and the triggers stay as they were.
TEST_F(Gpkg, ChangesOfRowsKeptApartAreMadeAgainOnceWhereAnotherProgramsTriggersFollowedThem) {
    AddForeignTable("lots", StringArray(5, "POINT (1 1)"), "");
    fs::copy_file("a.gpkg", "before.gpkg");
    const auto state = [](const String& file) {
        gpkg::Database database(file, file);
        return Format(
            "{} rows, counted {}, {} triggers, next id after {}", database.Value("SELECT count(*) FROM lots").ToText(),
            database.Value("SELECT feature_count FROM gpkg_ogr_contents WHERE table_name = 'lots'").ToText(),
            database.Value("SELECT count(*) FROM sqlite_master WHERE tbl_name = 'lots' AND type = 'trigger'").ToText(),
            database.Value("SELECT seq FROM sqlite_sequence WHERE name = 'lots'").ToText());
    };
    constexpr StringView c_triggers =
        "SELECT group_concat(sql, ';') FROM (SELECT sql FROM sqlite_master WHERE type = 'trigger' ORDER BY name)";
    const String triggersBefore = gpkg::Database("a.gpkg", "a.gpkg").Value(c_triggers).ToText();
    {
        gpkg::Database database("a.gpkg", "a.gpkg");
        gpkg::AddShapeFunctions(database);
        database.Execute("BEGIN");
        gpkg::HeldChanges held(database);
        database.Execute("INSERT INTO lots (name) VALUES ('new'), ('newer')");
        database.Execute("DELETE FROM lots WHERE fid = 2");
        ASSERT_TRUE(held.KeepAt("changes"));
        database.Execute("COMMIT");
    }
    ASSERT_EQ(state("a.gpkg"), "6 rows, counted 6, 8 triggers, next id after 7");

    {
        gpkg::Database target("before.gpkg", "before.gpkg");
        gpkg::AddShapeFunctions(target);
        target.Execute("BEGIN");
        EXPECT_EQ(gpkg::HeldChanges::Apply(target, "changes"), std::nullopt);
        target.Execute("COMMIT");
        EXPECT_EQ(target.Value(c_triggers).ToText(), triggersBefore);
    }
    EXPECT_EQ(state("before.gpkg"), state("a.gpkg"));
    EXPECT_EQ(gpkg::Database("before.gpkg", "before.gpkg").Value("PRAGMA integrity_check"), "ok");
}

// SQLite records no changes of a table without a primary key, so a group that changes one keeps nothing apart; one
// that does not is kept apart, however many rows such a table holds.
TEST_F(Gpkg, ChangesOfRowsAreKeptApartUnlessATableWithoutAPrimaryKeyChanged) {
    AddForeignTable("lots", StringArray(5, "POINT (1 1)"), "");
    Sql({"CREATE TABLE plain (n INTEGER)",
         "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 20000) INSERT INTO plain SELECT i "
         "FROM n"});
    gpkg::Database database("a.gpkg", "a.gpkg");
    gpkg::AddShapeFunctions(database);
    for (const bool plainToo : {false, true}) {
        SCOPED_TRACE(plainToo);
        database.Execute("BEGIN");
        {
            gpkg::HeldChanges held(database);
            database.Execute("UPDATE lots SET name = 'changed' WHERE fid = 1");
            if (plainToo)
                database.Execute("DELETE FROM plain WHERE n = 7");
            EXPECT_EQ(held.KeepAt("changes"), !plainToo);
        }
        database.Execute("ROLLBACK");
    }
    // Nothing of the watch stays behind in the file or the connection.
    EXPECT_EQ(database.Value("SELECT count(*) FROM sqlite_temp_master WHERE type = 'trigger'"), 0);
    database.Execute("DELETE FROM plain WHERE n = 8");
}

TEST_F(Gpkg, RowsChangedEachInOneGoAreRightWhereTheFileMakesThatTwoPasses) {
    AddForeignTable("lots", StringArray(50, "POINT (1 1)"), "");
    MakeFeatures("a.gpkg/other", {"POINT (0 0)"});
    // Another program's trigger has SQLite choose the rows before it writes them.
    Sql({"CREATE TABLE seen (id INTEGER)",
         "CREATE TRIGGER lots_seen AFTER UPDATE OF name ON lots BEGIN INSERT INTO seen VALUES (NEW.fid); END"});
    const TablePtr lots = OpenTable("a.gpkg/lots");
    const int name = lots->FieldIndex("name");
    const std::vector<int> fields{name};
    const auto rename = [&](Row& row) {
        row[name] = "n" + row[name].Text();
        return row.oid % 2 == 0;
    };
    for (const bool shared : {false, true}) {
        // Another edit of the file shares its transaction.
        std::optional<AutoEditSession> other;
        if (shared)
            other.emplace(OpenTable("a.gpkg/other"));
        AutoEditSession edit(lots);
        EXPECT_EQ(edit.UpdateEach({}, fields, fields, rename), 25);
        edit.Commit();
    }
    EXPECT_EQ(Sql({"SELECT count(*) FROM seen"}), 50);
    EXPECT_EQ(Sql({"SELECT group_concat(name, ' ') FROM (SELECT name FROM lots WHERE fid <= 4 ORDER BY fid)"}),
              "r1 nnr2 r3 nnr4");
    Sql({"DROP TRIGGER lots_seen", "DROP TABLE seen"});
    ExpectValidFile();
}

TEST_F(Gpkg, ManyRowsDeletedInOneGoAreThoseListedAndNoneWhereOneIsMissing) {
    // So many that the statement looks each row up in the list as it reads the table.
    StringArray points;
    for (int i = 0; i < 6000; ++i)
        points.push_back(Format("POINT ({} {})", i, i));
    AddForeignTable("many", points, "-nlt POINT");
    const TablePtr table = OpenTable("a.gpkg/many");
    std::vector<ObjectId> ids;
    for (ObjectId oid = 1; oid <= 6000; ++oid) {
        if (oid % 7 != 0)
            ids.push_back(oid);
    }
    {
        AutoEditSession edit(table);
        std::vector<ObjectId> withMissing = ids;
        withMissing.push_back(6001);
        EXPECT_THAT(FailureOf([&] { edit.DeleteEach(IdSet(withMissing)); }).text, HasSubstr("has no row 6001."));
        EXPECT_EQ(table->Count(), 6000);
        edit.DeleteEach(IdSet(ids));
        edit.Commit();
    }
    std::vector<ObjectId> left;
    const CursorPtr rows = table->Search({.withShapes = false});
    for (Row row; rows->Next(row);)
        left.push_back(row.oid);
    EXPECT_EQ(left.size(), 857U);
    EXPECT_TRUE(std::ranges::all_of(left, [](ObjectId oid) { return oid % 7 == 0; }));
    ExpectValidFile();
}

TEST_F(Gpkg, FeatureDatasetsHoldTheirMembers) {
    const SpatialReference utm = SpatialReference::FromEpsg(32633);
    CreateWorkspace("a.gpkg")->Offers<FeatureDatasets>()->CreateFeatureDataset("transport", utm);
    EXPECT_EQ(MakeFeatures("a.gpkg/Transport/roads", Diagonal(1))->GetSpatialReference(), utm);
    MakeFeatures("a.gpkg/loose", Diagonal(1));
    EXPECT_THAT(FailureOf([&] { MakeFeatures("a.gpkg/transport/loose", Diagonal(2)); }).text,
                HasSubstr("already exists"));
    EXPECT_THAT(FailureOf([&] { MakeFeatures("a.gpkg/transport", Diagonal(2)); }).text, HasSubstr("FeatureDataset"));
    EXPECT_TRUE(WouldOverwrite("a.gpkg/transport", "a.gpkg/ROADS"));

    CopyDataset("a.gpkg/transport", "a.gpkg/spare");
    CopyDataset("a.gpkg/transport", "b.gpkg/transport");
    CopyDataset("a.gpkg/transport", "b.gpkg/transport");
    RenameDataset("a.gpkg/spare", "a.gpkg/old");
    DeleteDataset("a.gpkg/transport");
    EXPECT_THAT(ListChildren("a.gpkg"), ElementsAre(m_sandbox / "a.gpkg/loose", m_sandbox / "a.gpkg/old"));
    EXPECT_THAT(ListChildren("a.gpkg/old"), ElementsAre(m_sandbox / "a.gpkg/old/roads_1"));
    EXPECT_EQ(OpenTable("b.gpkg")->Path(), m_sandbox / "b.gpkg/transport/roads");
    EXPECT_EQ(Describe("b.gpkg/transport")->schema.geometry.spatialReference, utm);
}

TEST_F(Gpkg, WritersShareAFileThatDoesNotExistYet) {
    const TableSchema schema = FeatureSchema(FromWkt("POINT (0 0)"));
    TableWriter first("a.gpkg/first", schema), second("a.gpkg/second", schema);
    second.Insert({.shape = FromWkt("POINT (1 2)")});
    first.Finish();
    second.Finish();
    first.Commit();
    second.Commit();
    EXPECT_EQ(OpenTable("a.gpkg/second")->Count({.extent = WKSEnvelope{1, 2, 1, 2}}), 1);
    EXPECT_EQ(OpenTable("a.gpkg/first")->Count(), 0);
}

TEST_F(Gpkg, AKilledProcessLeavesNoTrace) {
    MakeFeatures("a.gpkg/points", Diagonal(3));
    const auto workAndDie = [] {
        const TablePtr points = OpenTable("a.gpkg/points");
        TableWriter created("b.gpkg/points", points->Schema());
        created.Finish();
        AutoEditSession edit(points);
        edit.DeleteAll();
        // This writes the uncommitted pages to the file.
        MakeFeatures("a.gpkg/other", Diagonal(3));
        std::raise(SIGKILL);
    };
    EXPECT_EXIT(workAndDie(), testing::KilledBySignal(SIGKILL), "");
    EXPECT_EQ(Column(*OpenTable("a.gpkg"), "n", {.extent = WKSEnvelope{2, 2, 3, 3}}), "2 3");
    EXPECT_THAT(FilesHere(), ElementsAre("a.gpkg"));
}

TEST_F(Gpkg, AKilledProcessWhoseChangesOutgrewTheCacheSeveralTimesLeavesTheFileAsItWas) {
    MakeFeatures("a.gpkg/points", Diagonal(3));
    // Some 12 MB of rows, each changed in a cache of 1 MB, which writes uncommitted pages to the file again and again,
    // each time after the journal that saves them is synced, and more of the journal after.
    Sql({"CREATE TABLE t (k INTEGER PRIMARY KEY, v TEXT NOT NULL)",
         "WITH RECURSIVE n(k) AS (SELECT 1 UNION ALL SELECT k + 1 FROM n WHERE k < 24000) INSERT INTO t SELECT k, 'a' "
         "|| hex(randomblob(250)) FROM n"});
    const Variant before = Sql({"SELECT sum(length(v) * k) FROM t"});
    const auto changeAndDie = [] {
        gpkg::Database database("a.gpkg", "a.gpkg");
        database.Execute("PRAGMA cache_size = -1000");
        database.Execute("BEGIN");
        database.Execute("UPDATE t SET v = 'b' || substr(v, 2) || k");
        std::raise(SIGKILL);
    };
    EXPECT_EXIT(changeAndDie(), testing::KilledBySignal(SIGKILL), "");
    EXPECT_EQ(Sql({"SELECT count(*) FROM t WHERE v NOT LIKE 'a%'"}), 0);
    EXPECT_EQ(Sql({"SELECT sum(length(v) * k) FROM t"}), before);
    EXPECT_EQ(Sql({"PRAGMA integrity_check"}), "ok");
    EXPECT_THAT(FilesHere(), ElementsAre("a.gpkg"));
}

TEST_F(Gpkg, ASharedTransactionKeepsItsPagesUntilItsCommit) {
    MakeFeatures("a.gpkg/points", Diagonal(3));
    Sql({"CREATE TABLE t (n INTEGER)", "INSERT INTO t VALUES (1), (2), (3)"});
    // One share commits while another is still open, so that the file commits when that one ends.
    const auto changeAndDie = [] {
        gpkg::Database writer("a.gpkg", "a.gpkg");
        gpkg::SharedTransaction transaction(writer);
        gpkg::SharedTransaction::Share first(transaction), second(transaction);
        first.Apply([](gpkg::Database* database) { database->Execute("UPDATE t SET n = n + 10"); }, &writer);
        first.Commit();
        std::raise(SIGKILL);
    };
    EXPECT_EXIT(changeAndDie(), testing::KilledBySignal(SIGKILL), "");
    // A program that may only read the file reads it as it was.
    EXPECT_EQ(gpkg::Database(gpkg::FileLocation("a.gpkg") + "?mode=ro", "a.gpkg").Value("SELECT sum(n) FROM t"), 6);
    // A file with a write-ahead log stays so, and another connection reads it meanwhile.
    Sql({"PRAGMA journal_mode = WAL"});
    gpkg::Database reader("a.gpkg", "a.gpkg");
    reader.Execute("BEGIN");
    EXPECT_EQ(reader.Value("SELECT sum(n) FROM t"), 6);
    {
        gpkg::Database writer("a.gpkg", "a.gpkg");
        gpkg::SharedTransaction transaction(writer);
        gpkg::SharedTransaction::Share first(transaction);
        {
            gpkg::SharedTransaction::Share second(transaction);
            second.Apply([](gpkg::Database* database) { database->Execute("UPDATE t SET n = n + 10"); }, &writer);
            second.Commit();
        }
        first.Commit();
    }
    EXPECT_EQ(reader.Value("SELECT sum(n) FROM t"), 6);
    reader.Execute("COMMIT");
    EXPECT_EQ(reader.Value("SELECT sum(n) FROM t"), 36);
    EXPECT_EQ(Sql({"PRAGMA journal_mode"}), "wal");
}

TEST_F(Gpkg, RowsChangedOneByOneBeyondTheCacheAreFoundWithoutReadingTheTopOfTheirTableAgain) {
    MakeFeatures("a.gpkg/points", Diagonal(3));
    // Some 30 MB of rows, twice the cache of a query.
    Sql({"CREATE TABLE t (k INTEGER PRIMARY KEY, v TEXT NOT NULL)",
         "WITH RECURSIVE n(k) AS (SELECT 1 UNION ALL SELECT k + 1 FROM n WHERE k < 60000) INSERT INTO t SELECT k, 'a' "
         "|| hex(randomblob(250)) FROM n",
         "INSERT INTO gpkg_contents (table_name, data_type, identifier) VALUES ('t', 'attributes', 't')"});
    const int64_t pages = Sql({"PRAGMA page_count"}).ToInteger().value();
    const TablePtr table = OpenTable("a.gpkg/t");
    gpkg::Database& own = dynamic_cast<gpkg::GpkgWorkspace&>(*table->GetWorkspace()).Connection();
    const Variant cacheBefore = own.Value("PRAGMA main.cache_size");
    const auto misses = [&own] {
        int count = 0, highest = 0;
        sqlite3_db_status(own.Get(), SQLITE_DBSTATUS_CACHE_MISS, &count, &highest, 0);
        return count;
    };
    const int field = *table->GetFields().Find("v");
    const int before = misses();
    {
        AutoEditSession edit(table);
        for (ObjectId k = 1; k <= 60000; ++k)
            edit.SetValue(k, field, Format("b{}", k));
        edit.Commit();
    }
    // Each page of the file once at most, and a few more: where the changed pages took all of the cache, every
    // update read the upper pages of the table again.
    EXPECT_LT(misses() - before, pages + pages / 10);
    EXPECT_EQ(own.Value("PRAGMA main.cache_size"), cacheBefore);
    EXPECT_EQ(Sql({"SELECT count(*) FROM t WHERE v LIKE 'b%'"}), 60000);
}

TEST_F(Gpkg, ReadersKeepTheirLockWhileTheFileIsLookedUp) {
    MakeFeatures("a.gpkg/points", Diagonal(5000));
    const CursorPtr cursor = OpenTable("a.gpkg/points")->Search();
    Row row;
    ASSERT_TRUE(cursor->Next(row));
    // A lock of the file's own description meets those of the process, which another program would meet. It is
    // closed last, as closing it drops the process's locks too.
    const int descriptor = open("a.gpkg", O_RDONLY | O_CLOEXEC);
    // Through a connection, as a workspace looks, and without one, as a mosaic dataset's view does.
    const std::function<void()> lookups[] = {[] { OpenWorkspace("a.gpkg")->List(); },
                                             [] { EXPECT_TRUE(gpkg::CommittedStateOfFile("a.gpkg")); }};
    for (size_t i = 0; i < std::size(lookups); ++i) {
        SCOPED_TRACE(i);
        lookups[i]();
        struct flock probe {};
        probe.l_type = F_WRLCK;
        probe.l_whence = SEEK_SET;
        probe.l_start = 0x40000002;
        probe.l_len = 510;
        ASSERT_EQ(fcntl(descriptor, F_OFD_GETLK, &probe), 0);
        EXPECT_EQ(probe.l_type, F_RDLCK);
    }
    close(descriptor);
}

TEST_F(Gpkg, AFullDiskLosesNothing) {
    MakeFeatures("a.gpkg/points", Diagonal(3));
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    rlimit usual{};
    getrlimit(RLIMIT_FSIZE, &usual);
    const rlimit tight{fs::file_size("a.gpkg") + 20'000, usual.rlim_max};
    setrlimit(RLIMIT_FSIZE, &tight);
    // The first fails on its way into the file, the others before.
    for (const auto& [path, count] :
         {std::pair("a.gpkg/points", 1500), {"a.gpkg/points", 90'000}, {"b.gpkg/new", 9000}})
        EXPECT_THAT(FailureOf([&] { MakeFeatures(path, Diagonal(count)); }).text, HasSubstr(path));
    setrlimit(RLIMIT_FSIZE, &usual);
    std::signal(SIGXFSZ, previous);
    EXPECT_EQ(Column(*OpenTable("a.gpkg"), "n"), "1 2 3");
    EXPECT_THAT(FilesHere(), ElementsAre("a.gpkg"));
}

TEST_F(Gpkg, AnIndexTooLargeForMemoryIsPackedInRegions) {
    // Most points are in one place, where no coordinate can part them; those beyond the cells held in memory are
    // more than one block of the file, and the regions so many that each is merged a part of a block at a time.
    constexpr int c_count = 4 * gpkg::PackedRtree::c_cellsInMemory + 40'000;
    TableWriter writer("a.gpkg/many", {.geometry = {.type = GeometryType::Point}});
    for (int i = 0; i < c_count; ++i) {
        Row row = writer.NewRow();
        row.shape = Geometry::Point({i % 5 == 4 ? i + 1.0 : 0, 0});
        writer.Insert(std::move(row));
    }
    writer.Commit();
    EXPECT_EQ(Sql({"SELECT rtreecheck('rtree_many_Shape')"}), "ok");
    EXPECT_EQ(Sql({"SELECT count(*) FROM rtree_many_Shape"}), c_count);
    // Two of those that lie apart, about as many cells as memory holds from the first.
    constexpr int c_near = static_cast<int>(gpkg::PackedRtree::c_cellsInMemory) / 5 * 5;
    static_assert(c_near + 10 < c_count);
    EXPECT_EQ(Column(*OpenTable("a.gpkg/many"), "OBJECTID", {.extent = WKSEnvelope{c_near - 1.0, 0, c_near + 6.0, 0}}),
              Format("{} {}", c_near, c_near + 5));
}

TEST_F(Gpkg, AnIndexWhoseCellsWentToAFileIsPackedAsTightlyAsOneHeldInMemory) {
    // A grid of more cells than the index keeps in memory as the rows are written, with rows lacking a shape
    // between, so that the ids of the cells do not follow each other.
    constexpr int c_side = 400, c_count = c_side * c_side;
    TableWriter writer("a.gpkg/grid", {.geometry = {.type = GeometryType::Point}});
    for (int i = 0; i < c_count; ++i) {
        Row row = writer.NewRow();
        if (i % 1000 != 999)
            row.shape = Geometry::Point({static_cast<double>(i % c_side), static_cast<double>(i / c_side)});
        writer.Insert(std::move(row));
    }
    writer.Commit();
    constexpr int c_cells = c_count - c_count / 1000;
    EXPECT_EQ(Sql({"SELECT rtreecheck('rtree_grid_Shape')"}), "ok");
    EXPECT_EQ(Sql({"SELECT count(*) FROM rtree_grid_Shape"}), c_cells);
    // Every node full but the last of each level.
    const auto fanOut =
        static_cast<int>((Sql({"SELECT length(data) FROM rtree_grid_Shape_node WHERE nodeno = 1"}).Integer() - 4) / 24);
    int nodes = 0;
    for (int level = c_cells; level > 1; level = (level + fanOut - 1) / fanOut)
        nodes += (level + fanOut - 1) / fanOut;
    EXPECT_EQ(Sql({"SELECT count(*) FROM rtree_grid_Shape_node"}), nodes);
    // Each leaf holds neighbours: the cells of a leaf lie within a few steps of the grid of each other.
    EXPECT_EQ(
        Sql({"SELECT count(*) FROM (SELECT nodeno FROM rtree_grid_Shape_rowid r JOIN rtree_grid_Shape t ON "
             "t.id = r.rowid GROUP BY nodeno HAVING max(t.maxx) - min(t.minx) + max(t.maxy) - min(t.miny) > 64)"}),
        0);
    EXPECT_EQ(Column(*OpenTable("a.gpkg/grid"), "OBJECTID", {.extent = WKSEnvelope{395.5, 398.5, 399, 399}}),
              "159997 159998 159999");
}

TEST_F(Gpkg, RowsWrittenInManyBatchesKeepTheirValuesAndACurveWidensTheColumn) {
    // Enough rows for several batches, one of them with a curve, which only the rows after it see in the column.
    constexpr int c_count = 3000, c_curved = 1700;
    const Fields fields{{.name = "t", .type = FieldType::Text, .length = 40},
                        {.name = "d", .type = FieldType::Date},
                        {.name = "r", .type = FieldType::Double},
                        {.name = "b", .type = FieldType::Blob}};
    TableWriter writer("a.gpkg/lines", {.fields = fields, .geometry = {.type = GeometryType::Polyline}});
    const std::optional<int> t = writer.PositionOf(0), d = writer.PositionOf(1), r = writer.PositionOf(2),
                             b = writer.PositionOf(3);
    for (int i = 1; i <= c_count; ++i) {
        Row row = writer.NewRow();
        if (i == c_curved)
            row.shape = FromWkt("MULTICURVE (CIRCULARSTRING (0 0, 1 1, 2 0))");
        else if (i % 7 != 0)
            row.shape = FromWkt(Format("LINESTRING ({0} 0, {0} 1)", i));
        if (i % 5 != 0) {
            row[*t] = Format("row {} and a text longer than a short one", i).substr(0, 40);
            row[*d] = DateTime::FromMilliseconds(int64_t{i} * DateTime::c_millisecondsPerDay);
            row[*r] = i / 4.0;
            row[*b] = Blob{uint8_t(i % 256), 0, 7};
        }
        writer.Insert(std::move(row));
    }
    writer.Commit();

    EXPECT_EQ(Sql({"SELECT geometry_type_name FROM gpkg_geometry_columns WHERE table_name = 'lines'"}), "MULTICURVE");
    // The type of each shape's WKB, after the header and its envelope.
    EXPECT_EQ(Sql({"SELECT group_concat(n || ':' || k, ' ') FROM (SELECT count(*) AS n, "
                   "hex(substr(Shape, 42, 4)) AS k FROM lines WHERE Shape NOT NULL GROUP BY k ORDER BY k)"}),
              Format("{}:05000000 1:0B000000", c_count - c_count / 7 - 1));
    EXPECT_EQ(Sql({"SELECT count(*) FROM lines WHERE Shape IS NULL"}), c_count / 7);
    EXPECT_EQ(Sql({"SELECT count(*) FROM rtree_lines_Shape"}), c_count - c_count / 7);
    EXPECT_EQ(Sql({"SELECT count(*) FROM lines WHERE t IS NULL AND d IS NULL AND r IS NULL AND b IS NULL"}),
              c_count / 5);
    EXPECT_EQ(Sql({"SELECT count(*) FROM lines WHERE OBJECTID % 5 <> 0 AND t = substr('row ' || OBJECTID || "
                   "' and a text longer than a short one', 1, 40) AND d = strftime('%Y-%m-%dT%H:%M:%fZ', "
                   "OBJECTID * 86400, 'unixepoch') AND r = OBJECTID / 4.0 AND hex(b) = printf('%02X0007', "
                   "OBJECTID % 256)"}),
              c_count - c_count / 5);
    EXPECT_EQ(Sql({"SELECT rtreecheck('rtree_lines_Shape')"}), "ok");
}

TEST_F(Gpkg, AShapeTooLargeForAValueIsNamedWithItsSizeAndTheLimit) {
    MakeFeatures("a.gpkg/points", Diagonal(1));
    gpkg::Database database("a.gpkg", "a.gpkg");
    const gpkg::TableDefinition table = gpkg::ReadDefinition(database, "points");
    const std::vector<int> fields = gpkg::InsertedFields(table);
    // A table without the triggers of a spatial index, which need functions that another program lacks.
    StringArray columns, places;
    for (size_t i = 0; i < fields.size(); ++i) {
        columns.push_back(Format("c{}", i));
        places.emplace_back("?");
    }
    database.Execute(Format("CREATE TABLE plain ({})", Join(columns, ", ")));
    gpkg::Statement insert(database, Format("INSERT INTO plain VALUES ({})", Join(places, ", ")));
    sqlite3_limit(database.Get(), SQLITE_LIMIT_LENGTH, 20);
    Row row{.values = std::vector<Variant>(table.schema.fields.Count())};
    row.shape = Geometry::Point({1, 2});
    gpkg::RowBinder binder;
    const Message failure = FailureOf([&] { binder.Bind(insert, 1, table, row, fields); });
    EXPECT_EQ(failure.id, msg::ShapeTooLarge.id);
    EXPECT_THAT(failure.text, HasSubstr("more than the 20 bytes that a value of a .gpkg can hold"));
    // So, too, where the rows are encoded ahead of the statement.
    EXPECT_EQ(FailureOf([&] { gpkg::EncodedRows(table, table.shapeColumnType, std::span(&row, 1), fields, 20); }).id,
              msg::ShapeTooLarge.id);
}

TEST_F(Gpkg, AValueThatAStrictTableRefusesIsNamedWithItsFieldAndTypes) {
    MakeFeatures("a.gpkg/points", Diagonal(1));
    gpkg::Database database("a.gpkg", "a.gpkg");
    database.Execute("CREATE TABLE kinds (n INTEGER) STRICT");
    const Message refused = FailureOf([&] { database.Execute("INSERT INTO kinds VALUES ('x')"); });
    EXPECT_THAT(refused.text, HasSubstr("a.gpkg: a value of the type TEXT is given to the field n of the table kinds, "
                                        "which the file keeps strict: the field takes values of the type INTEGER "
                                        "alone."));
    EXPECT_THAT(refused.text, Not(HasSubstr("cannot store")));
}

TEST_F(Gpkg, DamageIsReportedWithItsPath) {
    MakeFeatures("a.gpkg/points", Diagonal(3000));
    const String whole = ReadFile("a.gpkg");
    for (const String& content : {whole.substr(0, whole.size() / 2), String(500, 'x')}) {
        ReplaceFile("bad.gpkg", content);
        DamagedOnPurpose("bad.gpkg");
        EXPECT_THAT(FailureOf([] { OpenTable("bad.gpkg/points"); }).text, HasSubstr("bad.gpkg: the file is damaged"));
        FailureOf([] { MakeFeatures("bad.gpkg/new", Diagonal(1)); });
        EXPECT_TRUE(ReadFile("bad.gpkg") == content);
    }
    Sql({"DROP TRIGGER rtree_points_Shape_update1", "DROP TRIGGER rtree_points_Shape_update2",
         "DROP TRIGGER rtree_points_Shape_update3", "DROP TRIGGER rtree_points_Shape_update4",
         "UPDATE points SET Shape = substr(Shape, 1, 20) WHERE n = 7"});
    EXPECT_THAT(FailureOf([] { ReadRows(*OpenTable("a.gpkg")); }).text, HasSubstr("row 7 of"));

    const TablePtr points = OpenTable("a.gpkg");
    const CursorPtr rows = points->Search();
    MakeFeatures("a.gpkg/points", Diagonal(1));
    Row row;
    EXPECT_THAT(FailureOf([&] { rows->Next(row); }).text, HasSubstr("replaced"));
}

TEST_F(Gpkg, ShapesReadAheadAreDecodedOnAllThreadsAsRowByRow) {
    // Rings of many vertices, whose bytes are kept to be decoded together, among triangles, which are decoded at once;
    // enough of them for several batches that are decoded on all threads.
    constexpr int c_count = 3000;
    StringArray wkts;
    for (int i = 1; i <= c_count; ++i) {
        String ring;
        for (int corner = 0; corner < (i % 3 == 0 ? 64 : 3); ++corner)
            ring += Format("{} {}, ", i + std::cos(-corner / 4.0), std::sin(-corner / 4.0));
        wkts.push_back(Format("MULTIPOLYGON ((({}{} 0)))", ring, i + 1));
    }
    MakeFeatures("a.gpkg/mixed", wkts);
    const TablePtr table = OpenTable("a.gpkg/mixed");
    const auto readAhead = [&](int& rows) { return ReadAhead(*table, rows); };
    int count = 0;
    const std::vector<Row> ahead = readAhead(count), plain = ReadRows(*table);
    ASSERT_EQ(ahead.size(), plain.size());
    for (size_t i = 0; i < plain.size(); ++i) {
        ASSERT_EQ(ahead[i].oid, plain[i].oid);
        ASSERT_TRUE(ahead[i].shape == plain[i].shape) << "row " << plain[i].oid;
        ASSERT_EQ(ahead[i].values, plain[i].values);
    }

    // A damaged shape ends the rows where it stands, however they are decoded.
    Sql({"DROP TRIGGER rtree_mixed_Shape_update1", "DROP TRIGGER rtree_mixed_Shape_update2",
         "DROP TRIGGER rtree_mixed_Shape_update3", "DROP TRIGGER rtree_mixed_Shape_update4"});
    for (const int damaged : {3, 1500, 2997}) {
        Sql({Format("UPDATE mixed SET Shape = substr(Shape, 1, 200) WHERE OBJECTID = {}", damaged)});
        CloseAllWorkspaces();
        int rows = 0;
        EXPECT_THAT(FailureOf([&] { readAhead(rows); }).text, HasSubstr(Format("row {} of", damaged)));
        EXPECT_EQ(rows, damaged - 1);
        Sql({Format("UPDATE mixed SET Shape = (SELECT Shape FROM mixed WHERE OBJECTID = 6) WHERE OBJECTID = {}",
                    damaged)});
    }
    // Its index's triggers were dropped to damage shapes.
    DamagedOnPurpose("a.gpkg");
}

TEST_F(Gpkg, ShapesOfMegabytesReadAheadAreThoseReadRowByRowAndADamagedOneEndsTheRowsWhereItStands) {
    // Rings of 300,000 vertices, decoded by the thread that reads them, among rings that other threads decode.
    constexpr int c_count = 600, c_largeVertices = 300'000;
    TableWriter writer("a.gpkg/large", {.geometry = {.type = GeometryType::Polygon}});
    for (int i = 1; i <= c_count; ++i) {
        const int corners = i % 200 == 7 ? c_largeVertices : i % 3 == 0 ? 64 : 3;
        std::vector<WKSPoint> ring;
        for (int corner = 0; corner < corners; ++corner) {
            const double angle = -2 * std::numbers::pi * corner / corners;
            ring.push_back({i + std::cos(angle), std::sin(angle)});
        }
        Row row = writer.NewRow();
        row.shape = Geometry::Polygon(ring);
        writer.Insert(std::move(row));
    }
    writer.Commit();
    const TablePtr table = OpenTable("a.gpkg/large");
    const auto readAhead = [&](int& rows) { return ReadAhead(*table, rows); };
    int count = 0;
    const std::vector<Row> ahead = readAhead(count), plain = ReadRows(*table);
    ASSERT_EQ(ahead.size(), c_count);
    ASSERT_EQ(plain.size(), c_count);
    for (size_t i = 0; i < plain.size(); ++i) {
        ASSERT_EQ(ahead[i].oid, plain[i].oid);
        ASSERT_TRUE(ahead[i].shape == plain[i].shape) << "row " << plain[i].oid;
    }
    EXPECT_EQ(plain[206].shape.VertexCount(), c_largeVertices + 1);

    Sql({"DROP TRIGGER rtree_large_Shape_update1", "DROP TRIGGER rtree_large_Shape_update2",
         "DROP TRIGGER rtree_large_Shape_update3", "DROP TRIGGER rtree_large_Shape_update4",
         "UPDATE large SET Shape = substr(Shape, 1, length(Shape) - 100) WHERE OBJECTID = 407"});
    CloseAllWorkspaces();
    int rows = 0;
    EXPECT_THAT(FailureOf([&] { readAhead(rows); }).text, HasSubstr("row 407 of"));
    EXPECT_EQ(rows, 406);
    DamagedOnPurpose("a.gpkg");
}

TEST_F(Gpkg, TellsAboutHowManyVerticesItsFirstShapesHaveByTheirStoredSizes) {
    const auto ring = [](int corners, StringView dimensions) {
        String text;
        for (int corner = 0; corner < corners; ++corner)
            text += Format("{} {}{}, ", std::cos(-corner / 9.0), std::sin(-corner / 9.0), dimensions);
        return Format("({}1 0{})", text, dimensions);
    };
    // Rings of 5, 41 and 401 vertices, and a row without a shape, which counts one.
    const TablePtr flat =
        MakeFeatures("a.gpkg/flat", {Format("POLYGON ({})", ring(4, "")), Format("POLYGON ({})", ring(40, "")),
                                     Format("POLYGON ({})", ring(400, "")), "NULL"});
    const TablePtr measured = MakeFeatures("a.gpkg/measured", {Format("POLYGON ZM ({})", ring(400, " 1 2"))});
    const TablePtr points = MakeFeatures("a.gpkg/points", Diagonal(3));
    for (const auto& [table, sampled, mean] : {std::tuple{flat, 256, (5 + 41 + 401 + 1) / 4.0},
                                               {flat, 2, (5 + 41) / 2.0},
                                               {measured, 256, 401.0},
                                               {points, 256, 1.0}}) {
        const std::optional<double> stored = table->StoredVerticesPerRow({}, sampled);
        ASSERT_TRUE(stored) << table->Name();
        EXPECT_NEAR(*stored, mean, mean * 0.05) << table->Name() << " " << sampled;
    }
    // Where the filter leaves rows out, their sizes do not tell.
    EXPECT_FALSE(flat->StoredVerticesPerRow({.whereClause = "n > 1"}, 256));
    EXPECT_FALSE(flat->StoredVerticesPerRow({.ids = IdSet({1})}, 256));
}

TEST_F(Gpkg, AScanKeepsFewPagesWhileItRunsAndTheCacheComesBackAfterIt) {
    MakeFeatures("a.gpkg/points", {"POINT (1 1)", "POINT (2 2)", "POINT (3 3)"});
    const TablePtr table = OpenTable("a.gpkg/points");
    gpkg::Database& own = dynamic_cast<gpkg::GpkgWorkspace&>(*table->GetWorkspace()).Connection();
    const auto cache = [&] { return own.Value("PRAGMA main.cache_size"); };
    const Variant kept = cache();
    ASSERT_NE(kept, Variant(-1024));
    {
        const gpkg::Database::Scan scan(own), another(own);
        EXPECT_EQ(cache(), Variant(-1024));
    }
    EXPECT_EQ(cache(), kept);

    // Within a transaction it keeps the changed pages beside its own, and they stay in memory, not in the file, also
    // where they are most of what the cache holds.
    own.Execute("BEGIN");
    own.Execute("CREATE TABLE filler (bytes BLOB)");
    for (int i = 0; i < 140; ++i)
        own.Execute("INSERT INTO filler VALUES (zeroblob(100000))");
    const auto size = std::filesystem::file_size("a.gpkg");
    {
        const gpkg::Database::Scan scan(own);
        const int64_t kib = -cache().ToInteger().value_or(0);
        EXPECT_GT(kib, 1024 + 14'000);
        EXPECT_LT(kib, 1024 + 20'000);
        EXPECT_EQ(own.Records("SELECT * FROM points").size(), 3U);
        EXPECT_EQ(std::filesystem::file_size("a.gpkg"), size);
    }
    EXPECT_EQ(cache(), kept);
    own.Execute("ROLLBACK");

    // Reading ahead scans the table, and hands the cache back once the rows end.
    ReadAheadCursor cursor(table->Search());
    int rows = 0;
    for (Row row; cursor.Next(row);)
        ++rows;
    EXPECT_EQ(rows, 3);
    EXPECT_EQ(cache(), kept);
}

/// A change known to be larger than what a transaction keeps for its commit goes to the file as it is made, and then
/// the transaction keeps its cache for changes as before.
TEST_F(Gpkg, ALargeChangeKeepsFewPagesAndThenTheTransactionItsCacheForChanges) {
    MakeFeatures("a.gpkg/points", {"POINT (1 1)"});
    const TablePtr table = OpenTable("a.gpkg/points");
    gpkg::Database& own = dynamic_cast<gpkg::GpkgWorkspace&>(*table->GetWorkspace()).Connection();
    const int pageKib = static_cast<int>(own.Value("PRAGMA page_size").Integer() / 1024);
    // SQLite tells the larger of the cache and the changed pages that it holds, so the cache is made small to ask.
    const auto settings = [&] {
        const Variant cache = own.Value("PRAGMA main.cache_size");
        own.Execute("PRAGMA main.cache_size = 1");
        const Variant spill = own.Value("PRAGMA main.cache_spill");
        own.Execute(Format("PRAGMA main.cache_size = {}", cache.ToInteger().value_or(0)));
        return std::pair{cache.ToInteger().value_or(0), spill.ToInteger().value_or(0)};
    };
    own.Execute("BEGIN IMMEDIATE");
    own.Execute(gpkg::c_writeSpill);
    own.KeepCacheForChanges();
    // In pages of the page and SQLite's own record of it.
    const auto before = settings();
    EXPECT_EQ(before.first, -gpkg::c_writeCacheKib);
    EXPECT_NEAR(before.second, gpkg::c_writeSpillKib / pageKib, gpkg::c_writeSpillKib / pageKib / 20);
    {
        const gpkg::Database::LargeChange large(own);
        const auto within = settings();
        EXPECT_EQ(within.first, -gpkg::c_onceReadCacheKib);
        EXPECT_NEAR(within.second, gpkg::c_onceReadCacheKib / pageKib, gpkg::c_onceReadCacheKib / pageKib / 20);
    }
    EXPECT_EQ(settings(), before);
    own.EndCacheForChanges();
    own.Execute("ROLLBACK");
}

TEST_F(Gpkg, AnEditLocksOutOtherPrograms) {
    const AutoEditSession edit(MakeFeatures("a.gpkg/points", Diagonal(1)));
    EXPECT_EQ(FailureOf([] { Sql({"PRAGMA busy_timeout = 0", "BEGIN IMMEDIATE"}); }).id, msg::CannotLockSchema.id);
    EXPECT_EQ(FailureOf([] { DeleteDataset("a.gpkg/points"); }).id, msg::CannotLockSchema.id);
    MakeFeatures("b.gpkg/points", Diagonal(2));
    for (const auto& change : std::vector<std::function<void()>>{
             [] { DeleteDataset("a.gpkg"); },
             [] { RenameDataset("a.gpkg", "c.gpkg"); },
             [] { CopyDataset("b.gpkg", "a.gpkg"); },
         })
        EXPECT_EQ(FailureOf(change).id, msg::CannotLockSchema.id);
    EXPECT_EQ(OpenTable("a.gpkg/points")->Count(), 1);
}

}  // namespace
}  // namespace kessaline
