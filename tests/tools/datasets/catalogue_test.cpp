/*
 * Runs dataset tools by name against folders, GeoPackages, geodatabases and a PostgreSQL database,
 * and checks what they leave behind. The fixture makes one small shapefile, from which many of the
 * tests build their other data. Steps meant to work go through Run and steps meant to fail through
 * Try, whose error number or text is then compared. Results are read back through the library's
 * own readers and, for database tables, often with plain SQL, so that a tool is not judged by its
 * own report alone. The steps of a test build on one another, so their order matters.
 */
#include <fstream>
#include <thread>

#include <sqlite3.h>

#include "support/postgres.h"
#include "support/tool_test.h"

namespace kessaline {
namespace {

namespace fs = std::filesystem;

class Catalogue : public ToolTest {
protected:
    // Later tests count on these two rows: a has 1 lane and runs from (0 0) to (1 1), b has 2
    // lanes and runs from (5 5) to (9 9). A clause such as lanes = 1 therefore picks a, lanes > 1
    // picks b, and losing b shrinks the extent to 0 0 1 1.
    Catalogue() {
        MakeFeatures("roads.shp", "name TEXT 9, lanes SHORT",
                     {{"LINESTRING Z (0 0 1, 1 1 1)", "a", 1}, {"LINESTRING Z (5 5 1, 9 9 1)", "b", 2}});
    }
};

TEST_F(Catalogue, CreatesEmptyDatasetsFromTemplates) {
    Run("CreateFeatureDataset", {"city.gpkg", "transport", "EPSG:25832"});
    // The layer relabels name as label and hides lanes, so as a template it adds one field, label.
    // The shapefile, given as the second template, adds name and lanes, which makes
    // label,name,lanes.
    MakeLayer("shown", "roads.shp").fieldInfo.entries = {{"name", "label"}, {.field = "lanes", .visible = false}};
    const ToolResult created =
        Run("CreateFeatureClass", {"city.gpkg/transport", "paths", "#", "shown;roads.shp", "#", "SAME_AS_TEMPLATE"});
    EXPECT_EQ(created.Log(), "");
    EXPECT_EQ(FieldNames(created.Output("out_feature_class")), "label,name,lanes");
    // The geometry comes from two sources. Lines with Z and no M follow roads.shp, since the type
    // is left at # and Z is asked for as in the template, while 25832 comes from the feature
    // dataset that holds the new class.
    const GeometryDef geometry = OpenTable("city.gpkg/paths")->Schema().geometry;
    EXPECT_EQ(std::tuple(geometry.type, geometry.hasZ, geometry.hasM, geometry.spatialReference.EpsgCode()),
              std::tuple(GeometryType::Polyline, true, false, 25832));

    // With no template the table still gets one field, Field1. The name 2024 is accepted in a
    // folder, whereas the next test has 1st refused in a GeoPackage with 361.
    EXPECT_EQ(FieldNames(Run("CreateTable", {".", "2024"}).Output("out_table")), "Field1");
    EXPECT_EQ(FieldNames(Run("CreateTable", {"city.gpkg", "list", "roads.shp"}).Output("out_table")), "name,lanes");
}

TEST_F(Catalogue, ChecksANameBeforeItTouchesAnything) {
    Run("CreateFeatureDataset", {"city.gpkg", "transport"});
    fs::create_directory("inner");
    // With overwriting on, an output that exists is no reason for refusal, and a tool that cleared
    // its output before checking the name would destroy data that the checks after the loop look
    // for.
    environment.overwriteOutputs = true;
    // A NUL, which a script can put in a text, would end the path where the system reads it.
    const String nul("inner/x\0../../evil.shp", 22);
    // Each row is a tool, its arguments and the error number expected. The texts with a NUL are
    // built with their length, 22 and 9 characters, because a plain literal would stop at the NUL
    // and the test would try a harmless shorter name.
    const std::tuple<const char*, StringArray, int> refusals[] = {
        {"CreateFeatureClass", {"inner", "../roads"}, 354},
        {"CopyFeatures", {"roads.shp", nul}, 354},
        {"CopyFeatures", {"roads.shp", "inner/line\nbreak.shp"}, 354},
        {"CopyFeatures", {"roads\x01.shp", "inner/copy.shp"}, 354},
        {"CreateFeatureClass", {"inner", String("evil\0.shp", 9)}, 354},
        {"CreateFeatureClass", {"city.gpkg", "tab\tbed"}, 354},
        {"CreateFeatureClass", {"city.gpkg", "1st"}, 361},
        {"CreateFeatureClass", {".", "roads", "#", "roads.shp"}, 670},
        {"CreateTable", {"city.gpkg", "TABLE"}, 1006},
        {"CreateTable", {"city.gpkg/transport", "list"}, 342},
        {"CreateFeatureDataset", {"city.gpkg/transport", "inner"}, 342},
        {"CreateFeatureDataset", {".", "group"}, 825},
        {"Copy", {"roads.shp", "city.gpkg/roads"}, 979},
        {"Copy", {"roads.shp", "roads"}, 670},
        {"CopyFeatures", {"roads.shp", "roads.geojson"}, 210},
        {"CopyFeatures", {"roads.shp", "roads.csv"}, 210},
        {"Rename", {"missing.shp", "other"}, 732},
        {"Delete", {"roads.shp", "Folder"}, 800},
    };
    for (const auto& [tool, values, id] : refusals)
        EXPECT_EQ(Try(tool, values).ErrorId(), id) << tool << " " << Join(values, " ");
    // The number alone does not show that a tool stopped in time. The source must still have its
    // two rows, which ../roads or a copy onto itself could have cost it, and nothing may have been
    // written inside inner or beside it.
    EXPECT_EQ(OpenTable("roads.shp")->Count(), 2);
    EXPECT_TRUE(fs::is_empty("inner"));
    EXPECT_FALSE(fs::exists("evil.shp"));
}

TEST_F(Catalogue, AGeodatabaseStoresWhatToolsMakeAsTheirKeywordSays) {
    // The keyword is given in small letters and is stored in capitals, so keywords are matched
    // without regard to case.
    Run("CopyFeatures", {"roads.shp", "city.gdb/roads", "max_file_size_4gb"});
    EXPECT_EQ(Describe("city.gdb/roads")->schema.configKeyword, "MAX_FILE_SIZE_4GB");
    EXPECT_EQ(Try("CreateFeatureClass", {"city.gdb", "points", "POINT", "#", "#", "#", "#", "WHATEVER"}).ErrorId(),
              800);
    // CopyRows is given no keyword of its own here, so the one in the environment applies. It
    // stays set for the copy to the GeoPackage that follows, which is how that copy shows that the
    // keyword is ignored there.
    environment.Set(GPEnvConstants::c_configKeyword, "TEXT_UTF16");
    Run("CopyRows", {"roads.shp", "city.gdb/list"});
    EXPECT_EQ(Describe("city.gdb/list")->schema.configKeyword, "TEXT_UTF16");
    // A workspace that stores all tables alike has no keywords and ignores them.
    Run("CopyFeatures", {"roads.shp", "city.gpkg/roads"});
    EXPECT_EQ(Describe("city.gpkg/roads")->schema.configKeyword, "");
}

TEST_F(Catalogue, CopiesRenamesAndDeletesEveryKind) {
    Run("CreateFeatureDataset", {"city.gpkg", "transport", "roads.shp"});
    Run("CopyFeatures", {"roads.shp", "city.gpkg/transport/roads"});
    fs::create_directory("folder");
    // The .shp.xml and .mxs files belong to roads.shp by name alone. They are written before the
    // loop so that its copies have companion files to carry along and to clean up.
    std::ofstream("folder/notes.md") << "text";
    std::ofstream("roads.shp.xml") << "<metadata/>";
    std::ofstream("roads.mxs") << "index";
    MakeLayer("layer", "roads.shp");
    // The third name is the path that Rename should report. A dataset at the top of the folder
    // comes back with ./ before it, one inside a container keeps the container's path, and a layer
    // has a bare name.
    const struct {
        const char *source, *copy, *renamed;
    } cases[] = {
        {"roads.shp", "second.shp", "./third.shp"},
        {"city.gpkg", "second.gpkg", "./third.gpkg"},
        {"city.gpkg/transport", "city.gpkg/second", "city.gpkg/third"},
        {"city.gpkg/transport/roads", "city.gpkg/second", "city.gpkg/third"},
        {"folder/notes.md", "folder/second.md", "folder/third.md"},
        {"folder", "second", "./third"},
        {"layer", "second", "third"},
    };
    // Each case must finish with its copy deleted, because later ones use the same names again:
    // city.gpkg/second is first a feature dataset and then a feature class.
    for (const auto& [source, copy, renamed] : cases) {
        SCOPED_TRACE(source);
        const String copied = Run("Copy", {source, copy}).Output("out_data");
        // The source still exists, so its name is taken and the rename fails with 12. The copy
        // must survive that refusal, as the next line renames it.
        EXPECT_EQ(Try("Rename", {copied, source}).ErrorId(), 12);
        // Of the new name just the last part counts, and the extension is kept: second.shp renamed
        // to elsewhere/third becomes ./third.shp, and folder/second.md becomes folder/third.md. No
        // folder called elsewhere is needed.
        EXPECT_EQ(Run("Rename", {copied, "elsewhere/third"}).Output("out_data"), renamed);
        EXPECT_FALSE(Run("Delete", {renamed}).Warned(110));
        // Deleting what is already gone is a success with warning 110, not an error. The first
        // Delete must not give that warning, which shows that it found something to delete.
        const ToolResult again = Run("Delete", {renamed});
        EXPECT_TRUE(again.Warned(110));
        EXPECT_EQ(again.Output("out_results"), "true");
    }
    // Two rows in the GeoPackage and two in the shapefile: deleting the copies has not touched
    // what they were copied from.
    EXPECT_EQ(OpenTable("city.gpkg/roads")->Count() + OpenTable("roads.shp")->Count(), 4);
    // The stem drops just the last extension, so a leftover third.shp.xml has the stem third.shp
    // and is still caught by the test of how it begins.
    for (const fs::directory_entry& entry : fs::directory_iterator("."))
        EXPECT_FALSE(entry.path().stem().string().starts_with("second") ||
                     entry.path().stem().string().starts_with("third"))
            << entry.path();
    // The loop has deleted its copies, so the companion files are checked here one step at a time:
    // a copy takes the metadata along, a rename moves the index to the new name, and a delete
    // removes both.
    Run("Copy", {"roads.shp", "kept.shp"});
    EXPECT_EQ(ReadFile("kept.shp.xml"), "<metadata/>");
    Run("Rename", {"roads.shp", "moved"});
    EXPECT_EQ(ReadFile("moved.mxs"), "index");
    Run("Delete", {"moved.shp"});
    EXPECT_FALSE(fs::exists("moved.mxs") || fs::exists("moved.shp.xml") || fs::exists("roads.mxs"));
}

TEST_F(Catalogue, MembersOfACopiedFeatureDatasetGetNamesOfTheirOwn) {
    Run("CreateFeatureDataset", {"a.gpkg", "transport", "roads.shp"});
    Run("CopyFeatures", {"roads.shp", "a.gpkg/transport/roads"});
    // The layer shows one of the two rows, so the copy made from it can be told from the other by
    // its count once the names have changed.
    MakeLayer("first", "roads.shp", "lanes = 1");
    Run("CopyFeatures", {"first", "a.gpkg/transport/roads_1"});
    Run("CopyFeatures", {"roads.shp", "b.gpkg/roads"});
    // Tables of a GeoPackage share one set of names, whichever feature dataset they are in. The
    // member roads meets the roads already in b.gpkg and becomes roads_1, and the member roads_1
    // then meets that new table and becomes roads_1_1. The counts 2 and 1 show which is which.
    Run("Copy", {"a.gpkg/transport", "b.gpkg/transport"});
    StringArray counts;
    for (const String& member : ListChildren("b.gpkg/transport"))
        counts.push_back(Format("{} {}", GPCatalogPath(member).GetFile(), OpenTable(member)->Count()));
    // The order in which children are listed is not part of what is tested.
    EXPECT_THAT(counts, testing::UnorderedElementsAre("roads_1 2", "roads_1_1 1"));
    EXPECT_EQ(OpenTable("b.gpkg/roads")->Count(), 2);
}

TEST_F(Catalogue, LayersFollowTheirData) {
    MakeLayer("layer", "roads.shp");
    // The layer was made on roads.shp and is read after the file has become streets.shp, so the
    // rename must also update the open layers that point to it.
    Run("Rename", {"roads.shp", "streets"});
    EXPECT_EQ(ReadColumn("layer", "name"), (Values{"a", "b"}));
    Run("Delete", {"streets.shp"});
    EXPECT_EQ(Try("GetCount", {"layer"}).ErrorId(), 732);

    // Here the data of the layer moves twice without being renamed itself: first its feature
    // dataset, then the container around that. DeleteFeatures is given just the layer's name, so
    // the count of 0 at the new path proves that the layer followed both.
    for (const String extension : {".gpkg", ".gdb"}) {
        Run("CreateFeatureDataset", {"city" + extension, "transport"});
        MakeFeatures("city" + extension + "/transport/paths", "", {{"LINESTRING (0 0, 1 1)"}});
        MakeLayer("paths", "city" + extension + "/transport/paths");
        Run("Rename", {"city" + extension + "/transport", "traffic"});
        Run("Rename", {"city" + extension, "town"});
        Run("DeleteFeatures", {"paths"});
        EXPECT_EQ(OpenTable("town" + extension + "/traffic/paths")->Count(), 0);
    }
}

TEST_F(Catalogue, EditsOfAJoinedLayerGoToItsOwnTable) {
    MakeTable("closed.dbf", "road TEXT 5", {{"a"}});
    Run("CopyFeatures", {"roads.shp", "in_memory/more"});
    MakeLayer("layer", "roads.shp");
    Run("AddJoin", {"layer", "name", "closed.dbf", "road"});
    // The rows of the layer's table go a, b and then a, b, a, b after the append. DeleteIdentical
    // brings them back to a and b, and the selection on the joined field matches a alone, so
    // deleting leaves b. The joined table must keep its one row throughout.
    Run("Append", {"in_memory/more", "layer"});
    EXPECT_EQ(OpenTable("roads.shp")->Count(), 4);
    Run("DeleteIdentical", {"layer", "roads.name"});
    Run("SelectLayerByAttribute", {"layer", "NEW_SELECTION", "closed.road IS NOT NULL"});
    Run("DeleteFeatures", {"layer"});
    Run("RecalculateFeatureClassExtent", {"layer"});
    EXPECT_EQ(ReadColumn("roads.shp", "name"), Values{"b"});
    EXPECT_EQ(OpenTable("closed.dbf")->Count(), 1);
}

TEST_F(Catalogue, DeletesOnlyTheSelectedRowsButTruncatesAll) {
    Run("CopyFeatures", {"roads.shp", "city.gpkg/roads"});
    Layer& layer = MakeLayer("layer", "city.gpkg/roads");
    // An empty selection differs from no selection. IdSet() means that nothing is selected, so no
    // row is deleted, whereas std::nullopt means that the layer is not restricted.
    layer.selection = IdSet();
    Run("DeleteFeatures", {"layer"});
    EXPECT_EQ(layer.table->Count(), 2);

    // Row 2 is the line b. Once it is deleted its id means nothing, so the selection is dropped
    // altogether rather than left empty, and the recalculated extent is that of a, from (0 0) to
    // (1 1).
    layer.selection = IdSet({2});
    Run("DeleteRows", {"layer"});
    EXPECT_EQ(layer.selection, std::nullopt);
    Run("RecalculateFeatureClassExtent", {"layer"});
    EXPECT_EQ(layer.table->Extent(), (WKSEnvelope{0, 0, 1, 1}));

    // One row is left and none is selected. TruncateTable still empties the table, unlike
    // DeleteFeatures with the same selection above.
    layer.selection = IdSet();
    Run("TruncateTable", {"layer"});
    EXPECT_EQ(layer.table->Count(), 0);
}

TEST_F(Catalogue, ANameGivenWithoutItsExtensionIsAnsweredWithTheFilesNamedForIt) {
    MakeFeatures("lakes.shp", "n LONG", {{"POINT (1 2)", 1}});
    // The first name lacks just its extension, and the second is misspelt as well. Both lead to
    // the file with its full name, as does the misspelling with an extension below.
    for (const char* given : {"lakes", "lakess"})
        EXPECT_THAT(Try("GetCount", {given}).ErrorText(), testing::HasSubstr("Did you mean lakes.shp?")) << given;
    EXPECT_THAT(Try("GetCount", {"lakess.shp"}).ErrorText(), testing::HasSubstr("Did you mean lakes.shp?"));
}

TEST_F(Catalogue, AMistypedDatabaseTableIsAnsweredWithItsNearestName) {
    const TestDatabase database;
    MakeFeatures("db.brv/roads", "n LONG", {{"POINT (1 2)", 1}});
    EXPECT_THAT(Try("GetCount", {"db.brv/roadz"}).ErrorText(), testing::HasSubstr("Did you mean roads?"));
    // The suggestion takes the form of what was typed: a bare name is answered with a bare name,
    // and a name with its schema with one that has the schema too. The user's name serves as the
    // schema's name.
    EXPECT_THAT(Try("GetCount", {"db.brv/" + database.User() + ".roadz"}).ErrorText(),
                testing::HasSubstr("Did you mean " + database.User() + ".roads?"));

    // A table of another's schema, named without it, is suggested with it.
    const OtherLogin reader(database, "reader", "reader.brv");
    // Both grants are needed: PostgreSQL lets a role reach a table by name only if it may use the
    // schema, besides having the right to read the table itself.
    database.Sql(
        Format("GRANT USAGE ON SCHEMA {0} TO {1}; GRANT SELECT ON roads TO {1}", database.User(), reader.User()));
    EXPECT_THAT(Try("GetCount", {"reader.brv/roads"}).ErrorText(),
                testing::HasSubstr("Did you mean " + database.User() + ".roads?"));
}

TEST_F(Catalogue, ATableThatAnotherSessionHoldsLockedIsRefusedAfterOneWaitForIt) {
    const TestDatabase database;
    // As another program makes it, with a default of its own.
    database.Sql("CREATE TABLE held (id serial PRIMARY KEY, n int, g geometry(Point, 4326)); "
                 "INSERT INTO held (n, g) VALUES (1, 'SRID=4326;POINT (1 2)')");
    // Counts how often the server has reported a statement ended by the lock timeout, one report
    // for each wait that ran out. The search resumes one character after each find, so it moves on
    // to the next report.
    const auto waits = [] {
        const String log = TestDatabase::ServerLog();
        size_t count = 0;
        for (size_t at = log.find("due to lock timeout"); at != String::npos;
             at = log.find("due to lock timeout", at + 1))
            ++count;
        return count;
    };
    // The log may hold timeouts from earlier work, so the count is taken first and the difference
    // is compared at the end.
    const size_t before = waits();
    // The transaction stays open while it sleeps, and so keeps the table locked. An ACCESS
    // EXCLUSIVE lock holds up plain reading too, which GetCount needs. The thread refers to
    // database and must be joined before that goes; up to there the checks are EXPECTs, which
    // carry on after a failure, since returning early would destroy a thread not yet joined and
    // end the program.
    std::thread holder([&] {
        database.TrySql(database.User(), "BEGIN; LOCK TABLE held IN ACCESS EXCLUSIVE MODE; SELECT pg_sleep(60)");
    });
    // The thread needs time to connect and take its lock. Without this wait GetCount could come
    // first and succeed. The query's own session is left out, so that just the holder's lock
    // counts.
    while (database.Sql("SELECT count(*) FROM pg_locks WHERE relation = to_regclass('held') AND granted AND pid <> "
                        "pg_backend_pid()") == "0")
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const ToolResult counted = Try("GetCount", {"db.brv/held"});
    EXPECT_EQ(counted.ErrorId(), 464);
    // The server's report names no table, but the run knows which it was reading.
    EXPECT_THAT(counted.ErrorText(), testing::ContainsRegex("lock on .*db\\.brv/(\\w+\\.)?held\\."));
    // A tool that writes is refused in the same way as one that reads, which makes the second of
    // the two waits counted below.
    EXPECT_EQ(Try("CalculateField", {"db.brv/held", "n", "2"}).ErrorId(), 464);
    // Ends the sleep early so that join need not wait out the 60 seconds. This statement contains
    // the text it searches for, so it has to exclude its own session.
    TestDatabase::AdminSql("SELECT pg_cancel_backend(pid) FROM pg_stat_activity WHERE query LIKE '%pg_sleep(60)%' "
                           "AND pid <> pg_backend_pid()");
    holder.join();
    // Each run waited once, as long as a lock is waited for, and not again for each question it asked of the table.
    EXPECT_EQ(waits() - before, 2u);
}

TEST_F(Catalogue, ANewDatabaseTableRenamesTheFieldsWhoseNamesPostgreSqlKeepsForItself) {
    const TestDatabase database;
    // In PostgreSQL user, current_date and end are reserved words, and xmin is a system column of
    // every table. These four get an underscore at the end, while name is not reserved and stays
    // as it is.
    MakeFeatures("words.gpkg/x", "user TEXT 5, current_date TEXT 5, end TEXT 5, xmin DOUBLE, name TEXT 5",
                 {{"POINT (1 2)", "u", "d", "e", 1.5, "n"}});
    const ToolResult copied = Run("CopyFeatures", {"words.gpkg/x", "db.brv/words"});
    EXPECT_THAT(copied.Log(), testing::AllOf(testing::HasSubstr("user_"), testing::HasSubstr("xmin_")));
    // The columns are asked for without quotes, as a person would type them. An unquoted user
    // would give the name of the session's user instead of the column.
    EXPECT_EQ(database.Sql("SELECT user_, current_date_, end_, xmin_, name FROM words"), "u|d|e|1.5|n");
}

TEST_F(Catalogue, AnArcGoesIntoAColumnOfCircularStringsAsTheArcThatItIs) {
    const TestDatabase database;
    database.Sql("CREATE TABLE arcs (id serial PRIMARY KEY, g geometry(CircularString, 4326)); "
                 "INSERT INTO arcs (g) VALUES ('SRID=4326;CIRCULARSTRING(0 0, 1 1, 2 0)'); "
                 "CREATE TABLE arcs2 (LIKE arcs INCLUDING ALL)");
    Run("Append", {"db.brv/arcs", "db.brv/arcs2"});
    EXPECT_EQ(database.Sql("SELECT ST_AsText(g) FROM arcs2"), "CIRCULARSTRING(0 0,1 1,2 0)");
    // A line of straight segments has no arc to be.
    MakeFeatures("in_memory/straight", "", {{"LINESTRING (0 0, 1 1)"}}, "EPSG:4326");
    // The column takes circular strings alone, so the append must fail as a whole, and the count
    // after it shows that the row with the arc is still the only one.
    EXPECT_FALSE(Try("Append", {"in_memory/straight", "db.brv/arcs2", "NO_TEST"}).ok);
    EXPECT_EQ(database.Sql("SELECT count(*) FROM arcs2"), "1");

    // So does a .gpkg's column of circular strings, as another program declares it.
    MakeFeatures("other.gpkg/base", "", {{"POINT (0 0)"}}, "EPSG:4326");
    // Runs a statement on the file through SQLite itself and returns the first column of the last
    // row, with a null as an empty text. The file is opened and closed on each call, so no
    // connection stays open while the tools work on it.
    const auto sql = [](const char* statement) {
        sqlite3* file = nullptr;
        EXPECT_EQ(sqlite3_open("other.gpkg", &file), SQLITE_OK);
        String text;
        // SQLite takes a plain function pointer, so the callback cannot capture anything and gets
        // the text to fill through the void pointer.
        sqlite3_exec(
            file, statement,
            [](void* into, int, char** values, char**) {
                *static_cast<String*>(into) = values[0] ? values[0] : "";
                // Any other value would make sqlite3_exec stop at this row.
                return 0;
            },
            &text, nullptr);
        sqlite3_close(file);
        return text;
    };
    // A GeoPackage finds its layers through its own tables, so a hand-made table must be entered
    // in gpkg_contents and gpkg_geometry_columns. The layer base was made first so that those
    // tables exist. Circular strings go beyond the core geometry types, hence the entry in
    // gpkg_extensions, a table that the file may not have yet.
    sql("CREATE TABLE arcs (fid INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL, geom CIRCULARSTRING); "
        "INSERT INTO gpkg_contents (table_name, data_type, identifier, srs_id) VALUES ('arcs', 'features', 'arcs', "
        "4326); INSERT INTO gpkg_geometry_columns VALUES ('arcs', 'geom', 'CIRCULARSTRING', 4326, 0, 0); "
        "CREATE TABLE IF NOT EXISTS gpkg_extensions (table_name TEXT, column_name TEXT, extension_name TEXT NOT NULL, "
        "definition TEXT NOT NULL, scope TEXT NOT NULL, UNIQUE (table_name, column_name, extension_name)); "
        "INSERT INTO gpkg_extensions VALUES ('arcs', 'geom', 'gpkg_geom_CIRCULARSTRING', "
        "'http://www.geopackage.org/spec/#extension_geometry_types', 'read-write')");
    Run("Append", {"db.brv/arcs", "other.gpkg/arcs", "NO_TEST"});
    // The type of the well-known binary after the header and its envelope: 8 a circular string, 11 a multicurve.
    EXPECT_EQ(sql("SELECT hex(substr(geom, 42, 4)) FROM arcs"), "08000000");
    // The layer base is listed as well, but the last row is the one returned, and arcs was entered
    // after it.
    EXPECT_EQ(sql("SELECT geometry_type_name FROM gpkg_geometry_columns"), "CIRCULARSTRING");
}

TEST_F(Catalogue, ASystemWithoutAnAuthoritysCodeIsNumberedInTheDatabaseForOtherPrograms) {
    // The test changes rights and rows of spatial_ref_sys, which a whole database shares, so it
    // works in a database of its own.
    const TestDatabase database = TestDatabase::OwnDatabase();
    const String lambert = R"(PROJCS["custom_lcc",GEOGCS["GCS_WGS_1984",DATUM["D_WGS_1984",SPHEROID["WGS_1984",)"
                           R"(6378137.0,298.257223563]],PRIMEM["Greenwich",0.0],UNIT["Degree",0.0174532925199433]],)"
                           R"(PROJECTION["Lambert_Conformal_Conic"],PARAMETER["False_Easting",500000.0],)"
                           R"(PARAMETER["False_Northing",0.0],PARAMETER["Central_Meridian",17.5],)"
                           R"(PARAMETER["Standard_Parallel_1",48.3],PARAMETER["Standard_Parallel_2",51.1],)"
                           R"(PARAMETER["Latitude_Of_Origin",49.0],UNIT["Meter",1.0]])";
    // The point lies at the false easting and northing, which is the origin of the projection. It
    // must come out at the central meridian 17.5 and the latitude of origin 49, as the
    // ST_Transform below checks.
    MakeFeatures("p.gpkg/p", "name TEXT 5", {{"POINT (500000 0)", "a"}}, lambert);
    const auto srid = [&](StringView table) {
        return database.Sql(Format("SELECT srid FROM geometry_columns WHERE f_table_name = '{}'", table));
    };
    // A role that may not number it says that other programs will see no system.
    EXPECT_THAT(Run("CopyFeatures", {"p.gpkg/p", "db.brv/unnumbered"}).Log(),
                testing::HasSubstr("other programs see the shapes of " + database.User() +
                                   ".unnumbered without a coordinate system"));
    // PostGIS uses 0 for a column without a known system.
    EXPECT_EQ(srid("unnumbered"), "0");

    TestDatabase::AdminSql("GRANT INSERT ON spatial_ref_sys TO " + database.User(), database.Database());
    EXPECT_EQ(Run("CopyFeatures", {"p.gpkg/p", "db.brv/numbered"}).Log(), "");
    const String added = srid("numbered");
    EXPECT_GE(std::stoi(added), 900914);
    // Here PostGIS does the transformation from the row that the copy added, so the definition
    // written there must be one that it can read, and not just a number.
    EXPECT_EQ(database.Sql("SELECT round(ST_X(ST_Transform(shape, 4326))::numeric, 6) || ' ' || "
                           "round(ST_Y(ST_Transform(shape, 4326))::numeric, 6) FROM numbered"),
              "17.500000 49.000000");
    // The row is used again, by this run and by another program's table of that system.
    Run("CopyFeatures", {"db.brv/numbered", "db.brv/again"});
    EXPECT_EQ(srid("again"), added);

    // A system that the database numbers under its own SRID keeps it.
    TestDatabase::AdminSql(
        "INSERT INTO spatial_ref_sys (srid, auth_name, auth_srid, srtext) VALUES (990001, 'local', 990001, "
        "'PROJCS[\"Local TM\",GEOGCS[\"WGS 84\",DATUM[\"WGS_1984\",SPHEROID[\"WGS 84\",6378137,298.257223563]],"
        "PRIMEM[\"Greenwich\",0],UNIT[\"degree\",0.0174532925199433]],PROJECTION[\"Transverse_Mercator\"],"
        "PARAMETER[\"latitude_of_origin\",0],PARAMETER[\"central_meridian\",13.5],PARAMETER[\"scale_factor\",0.9999],"
        "PARAMETER[\"false_easting\",500000],PARAMETER[\"false_northing\",0],UNIT[\"metre\",1]]')",
        database.Database());
    database.Sql("CREATE TABLE local_tm (id serial PRIMARY KEY, g geometry(Point, 990001)); "
                 "INSERT INTO local_tm (g) VALUES (ST_Transform('SRID=4326;POINT (13.5 52)'::geometry, 990001))");
    // The source column already has a number in this database, so the copy must take 990001 and
    // not add a row with a new one.
    Run("CopyFeatures", {"db.brv/local_tm", "db.brv/local_copy"});
    EXPECT_EQ(srid("local_copy"), "990001");
}

TEST_F(Catalogue, AppendLeavesTheColumnsThatItIsNotGivenToTheDatabasesOwnDefaults) {
    const TestDatabase database;
    // Each column besides name and the shape fills itself. As created is also NOT NULL, an append
    // that wrote nulls into the fields it has no values for would be refused.
    database.Sql("CREATE TABLE defs (id serial PRIMARY KEY, name text, created timestamptz NOT NULL DEFAULT now(), "
                 "d date DEFAULT current_date, who text DEFAULT current_user, uid uuid DEFAULT gen_random_uuid(), "
                 "n serial, status text DEFAULT 'new', g geometry(Point, 4326))");
    MakeFeatures("in.gpkg/names", "name TEXT 5", {{"POINT (1 2)", "k1"}}, "EPSG:4326");
    MakeFeatures("in.gpkg/whos", "name TEXT 5, who TEXT 9", {{"POINT (1 2)", "k2", null}}, "EPSG:4326");
    Run("Append", {"in.gpkg/names", "db.brv/defs", "NO_TEST"});
    // A field that the input has gives its value, null too.
    Run("Append", {"in.gpkg/whos", "db.brv/defs", "NO_TEST"});
    // Comparing with now() and current_user avoids fixed values. In the second row who was given
    // as null, so the comparison is null too and prints as nothing between its bars, while n goes
    // on from 1 to 2.
    EXPECT_EQ(database.Sql("SELECT name, created > now() - interval '1 hour', d = current_date, who = current_user, "
                           "uid IS NOT NULL, n, status FROM defs ORDER BY id"),
              "k1|t|t|t|t|1|new\nk2|t|t||t|2|new");
}

TEST_F(Catalogue, BooleansAndDaysAloneOfADatabaseStayWhatTheyAreThroughAGeoPackage) {
    const TestDatabase database;
    database.Sql("CREATE TABLE kinds (id serial PRIMARY KEY, hq boolean, d date); "
                 "INSERT INTO kinds (hq, d) VALUES (true, '2013-10-26'), (false, NULL)");
    Run("CopyRows", {"db.brv/kinds", "k.gpkg/kinds"});
    const Fields& fields = OpenTable("k.gpkg/kinds")->Schema().fields;
    // SQLite has no boolean or date storage of its own, so what the columns mean must travel with
    // the GeoPackage's schema for the copy back to give them their types again.
    EXPECT_EQ(fields[*fields.Find("hq")].meaning, ValueMeaning::Boolean);
    EXPECT_TRUE(fields[*fields.Find("d")].daysOnly);
    Run("CopyRows", {"k.gpkg/kinds", "db.brv/back"});
    EXPECT_EQ(database.Sql("SELECT string_agg(column_name || ' ' || data_type, ', ' ORDER BY ordinal_position) FROM "
                           "information_schema.columns WHERE table_name = 'back' AND column_name IN ('hq', 'd')"),
              "hq boolean, d date");
    // True sorts above false, so the row with the date comes first, and the null date leaves
    // nothing after the bar.
    EXPECT_EQ(database.Sql("SELECT hq, d FROM back ORDER BY hq DESC"), "t|2013-10-26\nf|");
}

TEST_F(Catalogue, ADatabaseTableOfGeographicLinesOrAreasIsRefusedNamingTheCast) {
    const TestDatabase database;
    // The two probe points tell the readings apart. The box is two degrees wide across the date
    // line and holds (180 0). Read flat, it would run from -179 to 179 and hold (0 0) instead.
    database.Sql("CREATE TABLE dateline (id serial PRIMARY KEY, gg geography(Polygon, 4326)); "
                 "INSERT INTO dateline (gg) VALUES ('SRID=4326;POLYGON ((179 -1, -179 -1, -179 1, 179 1, 179 -1))'); "
                 "CREATE TABLE places (id serial PRIMARY KEY, gg geography); "
                 "INSERT INTO places (gg) VALUES ('SRID=4326;POINT (180 0)'); "
                 "CREATE TABLE probe (id serial PRIMARY KEY, g geometry(Point, 4326)); "
                 "INSERT INTO probe (g) VALUES ('SRID=4326;POINT (0 0)'), ('SRID=4326;POINT (180 0)')");
    // Read as straight lines in degrees, the box would be a band round the earth that holds (0 0).
    MakeLayer("probes", "db.brv/probe");
    const ToolResult selected = Try("SelectLayerByLocation", {"probes", "INTERSECT", "db.brv/dateline"});
    EXPECT_FALSE(selected.ok);
    EXPECT_THAT(selected.ErrorText(), testing::HasSubstr("Make Query Layer with the cast \"gg\"::geometry"));
    // Points lie where they lie in either reading.
    Run("CopyFeatures", {"db.brv/places", "places.gpkg/places"});
    EXPECT_EQ(ReadShapes("places.gpkg/places"), std::vector{FromWkt("POINT (180 0)")});
}

TEST_F(Catalogue, ADatabaseTableNamedWithoutQuotesIsTheOneThatSqlReads) {
    const TestDatabase database;
    database.Sql(R"(CREATE TABLE dup (id serial PRIMARY KEY, v text); INSERT INTO dup (v) VALUES ('a'), ('b'); )"
                 R"(CREATE TABLE "Dup" (id serial PRIMARY KEY, v text); INSERT INTO "Dup" (v) SELECT 'c' FROM )"
                 R"(generate_series(1, 5))");
    // A name that matches exactly wins, so Dup is the quoted table with 5 rows. DUP matches
    // neither as written and is folded to small letters, as PostgreSQL does without quotes, which
    // gives dup with 2 rows.
    for (const auto& [name, count] : {std::pair{"DUP", "2"}, {"dup", "2"}, {"Dup", "5"}})
        EXPECT_EQ(Run("GetCount", {Format("db.brv/{}", name)}).Output("row_count"), count) << name;
}

TEST_F(Catalogue, ColumnsWhoseNamesDifferInCaseAloneAreSaidAndAWhereClauseMeansWhatSqlMeans) {
    const TestDatabase database;
    database.Sql(
        R"(CREATE TABLE "Roads Table" ("ID" serial PRIMARY KEY, "Name" text, "name" text, )"
        R"(geom geometry(LineString, 4326)); )"
        R"(INSERT INTO "Roads Table" ("Name", "name", geom) VALUES ('Main', 'main', 'SRID=4326;LINESTRING (0 0, 1 1)'))");
    EXPECT_THAT(Run("CopyFeatures", {"db.brv/Roads Table", "r.gpkg/r"}).Log(),
                testing::HasSubstr("the column Name is read as the field Name_1"));
    EXPECT_EQ(ReadGrid("r.gpkg/r", "Name_1,name"), (Grid{{"Main", "main"}}));
    // As psql reads it, name is the column "name".
    MakeLayer("roads", "db.brv/Roads Table");
    // The values differ in case as the columns do. Had the clause been read against "Name", which
    // holds Main, it would have selected no row instead of one.
    Run("SelectLayerByAttribute", {"roads", "NEW_SELECTION", "name = 'main'"});
    EXPECT_EQ(Run("GetCount", {"roads"}).Output("row_count"), "1");
}

TEST_F(Catalogue, ADatabaseTableThatCannotBeEditedSaysWhatItIsAndAStepThatWorks) {
    const TestDatabase database;
    // PostgreSQL requires the key of a partitioned table to include the column it is divided by.
    // The key is therefore id with region, not one whole number that could tell the rows apart.
    database.Sql("CREATE TABLE parted (id int, region text, g geometry(Point, 4326), PRIMARY KEY (id, region)) "
                 "PARTITION BY LIST (region); CREATE TABLE parted_n PARTITION OF parted FOR VALUES IN ('north'); "
                 "INSERT INTO parted VALUES (1, 'north', 'SRID=4326;POINT (1 60)')");
    for (const char* table : {"db.brv/parted", "db.brv/parted_n"})
        EXPECT_THAT(Try("DeleteFeatures", {table}).ErrorText(),
                    testing::HasSubstr("it can be given no such column. Copy Features (Copy Rows for a table without "
                                       "shapes) makes a copy of it that can be edited"))
            << table;
    for (const char* table : {"db.brv/parted", "db.brv/parted_n"})
        EXPECT_THAT(Try("AddIncrementingIDField", {table}).ErrorText(),
                    testing::HasSubstr("which PostgreSQL gives no column of its own ids. Copy Features"))
            << table;
    // Follows the advice in the messages above, to show that it works: the copy is an ordinary
    // table, and its row can be deleted.
    Run("CopyFeatures", {"db.brv/parted", "db.brv/parted_copy"});
    Run("DeleteFeatures", {"db.brv/parted_copy"});
    EXPECT_EQ(database.Sql("SELECT count(*) FROM parted_copy"), "0");

    // Another server keeps the rows of a foreign table, which is no view.
    TestDatabase::AdminSql(Format("CREATE EXTENSION IF NOT EXISTS file_fdw; CREATE SERVER {0}_files FOREIGN DATA "
                                  "WRAPPER file_fdw; CREATE FOREIGN TABLE {0}.far (id int, name text) SERVER {0}_files "
                                  "OPTIONS (filename '/dev/null', format 'csv'); GRANT ALL ON {0}.far TO {0}",
                                  database.User()),
                           database.Database());
    // The user was granted every right on the table, so the refusal must come from the kind of
    // table and not from a lack of permission.
    EXPECT_THAT(Try("DeleteRows", {"db.brv/far"}).ErrorText(),
                testing::HasSubstr("cannot be edited: it is a foreign table, whose rows another server keeps"));
}

TEST_F(Catalogue, ARowThatADomainsCheckRefusesNamesTheCheckAndTheDomain) {
    const TestDatabase database;
    // The check is given no name, so PostgreSQL calls it posint_check after the domain. The value
    // -1 passes as a LONG in the input and fails only at the server, whose refusal the tool has to
    // put into words.
    database.Sql("CREATE DOMAIN posint AS integer CHECK (VALUE > 0); "
                 "CREATE TABLE counted (id serial PRIMARY KEY, p posint, g geometry(Point, 4326))");
    MakeFeatures("in.gpkg/counts", "p LONG", {{"POINT (1 2)", -1}}, "EPSG:4326");
    EXPECT_THAT(Try("Append", {"in.gpkg/counts", "db.brv/counted", "NO_TEST"}).ErrorText(),
                testing::HasSubstr("a row holds a value that the check posint_check of the type posint refuses"));
}

TEST_F(Catalogue, NumbersOfMoreDigitsThanADoubleKeepsAreSaidAsTheyAreRead) {
    const TestDatabase database;
    // The long number has 30 digits, and a double keeps about 17. The values 1.25, 0.5 and 0.25
    // are exact in a double, so they give no cause for a message.
    database.Sql("CREATE TABLE vals (id serial PRIMARY KEY, n30 numeric(30, 10), n numeric, d date); "
                 "INSERT INTO vals (n30, n, d) VALUES (1.25, 0.5, '-infinity'), "
                 "(12345678901234567890.0123456789, 0.25, '2024-01-02'); CREATE TABLE vals2 (LIKE vals INCLUDING ALL)");
    const ToolResult copied = Run("Append", {"db.brv/vals", "db.brv/vals2"});
    EXPECT_THAT(copied.Log(), testing::HasSubstr("The field n30 of \"" + database.User() +
                                                 "\".\"vals\" holds numbers of more digits than a double keeps, as "
                                                 "which they are read: 12345678901234567890.0123456789 is read as "
                                                 "1.2345678901234567e+19"));
    // Of n, every value is a double's; and the open end of time has no time of day to lose.
    EXPECT_THAT(copied.Log(), testing::Not(testing::HasSubstr("The field n of")));
    EXPECT_THAT(copied.Log(), testing::Not(testing::HasSubstr("lose their time")));
    // The loss is visible in the copy: the digits after the seventeenth have become zeros. The
    // column's scale of 10 pads 1.25 to 1.2500000000, and the infinite date arrives unchanged.
    EXPECT_EQ(database.Sql("SELECT n30, d FROM vals2 ORDER BY id"),
              "1.2500000000|-infinity\n12345678901234567000.0000000000|2024-01-02");
}

TEST_F(Catalogue, DatabaseTablesAreChangedOnlyWhereRowsCanBeTold) {
    TestDatabase database;
    database.Sql("CREATE TABLE plain (name text); INSERT INTO plain VALUES ('a'), ('b'); CREATE VIEW shown AS SELECT "
                 "* FROM plain");
    Run("CopyFeatures", {"roads.shp", "db.brv/roads"});
    const OtherLogin reader(database, "reader", "reader.brv");
    // The grant names roads, so it has to follow the copy that creates the table. The reader gets
    // SELECT and nothing more.
    database.Sql(
        Format("GRANT USAGE ON SCHEMA {0} TO {1}; GRANT SELECT ON roads TO {1}", database.User(), reader.User()));
    // Each is refused saying why: no key to tell the rows by, a view, or a user who may only read the table.
    const String roads = Format("reader.brv/{}.roads", database.User());
    // The number depends on the tool and the text on the reason: lacking a key gives 1323 from
    // DeleteRows and 1260 from TruncateTable, with the same words.
    const std::tuple<const char*, StringArray, int, const char*> refused[] = {
        {"DeleteRows", {"db.brv/plain"}, 1323, "it has no key of whole numbers"},
        {"TruncateTable", {"db.brv/plain"}, 1260, "it has no key of whole numbers"},
        {"DeleteRows", {"db.brv/shown"}, 1323, "it is a view"},
        {"DeleteFeatures", {roads}, 1323, "of this connection may only read it"},
        {"TruncateTable", {roads}, 1260, "of this connection may only read it"},
        {"Append", {"roads.shp", roads, "NO_TEST"}, 262, "of this connection may only read it"},
    };
    for (const auto& [tool, values, id, why] : refused) {
        const ToolResult result = Try(tool, values);
        EXPECT_EQ(result.ErrorId(), id) << tool << " " << Join(values, " ");
        EXPECT_THAT(result.ErrorText(),
                    testing::AllOf(testing::HasSubstr(why), testing::Not(testing::HasSubstr("Copy it"))))
            << tool << " " << Join(values, " ");
    }
    // The view shown reads from plain, so this count also covers the attempt to delete through the
    // view.
    EXPECT_EQ(database.Sql("SELECT count(*) FROM plain"), "2");
    EXPECT_EQ(database.Sql("SELECT count(*) FROM roads"), "2");

    Run("Rename", {"db.brv/roads", "streets"});
    // The layer's clause limits what DeleteFeatures reaches: b with 2 lanes goes, and a with 1
    // lane stays. TruncateTable is then given the table itself and removes the rest.
    MakeLayer("wide", "db.brv/streets", "lanes > 1");
    Run("DeleteFeatures", {"wide"});
    EXPECT_EQ(ReadColumn("db.brv/streets", "name"), Values{"a"});
    Run("TruncateTable", {"db.brv/streets"});
    EXPECT_EQ(database.Sql("SELECT count(*) FROM streets"), "0");
    Run("Delete", {"db.brv/streets"});
    EXPECT_EQ(database.Sql("SELECT count(*) FROM pg_tables WHERE tablename = 'streets'"), "0");
}

}  // namespace
}  // namespace kessaline
