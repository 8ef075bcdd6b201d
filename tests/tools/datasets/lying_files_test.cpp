/*
 * Gives the tools files whose declarations, indexes, triggers, names or sizes disagree with their
 * contents, and checks both what the tools say and what they write. A test builds a good input
 * through the harness, then spoils it behind the tools' back: by plain SQLite statements, by
 * patching bytes, by truncating, or by hand-written text. A tool then runs through Run, or through
 * Try where a refusal is possible, and the log or error text is matched by substring. Outputs are
 * read back with ReadGrid or ReadColumn, or with raw SQL where the stored form matters. Order
 * counts within a test, since later steps build on the files that earlier ones changed.
 */
#include <filesystem>

#include <sqlite3.h>

#include "host/data/files/bytes.h"
#include "support/gdal_peer.h"
#include "support/tool_test.h"

namespace kessaline {
namespace {

namespace fs = std::filesystem;
using testing::AnyOf;
using testing::HasSubstr;
using testing::Not;

/// Files that another program left otherwise than they say: their declarations, indexes and triggers.
class LyingFiles : public ToolTest {
protected:
    /// Runs statements on a .gpkg as another program would.
    static void AsAnotherProgram(const char* file, const String& statements) {
        // The connection is SQLite's own, so a statement that fires a trigger calling functions
        // which SQLite lacks would fail; such triggers have to be dropped first.
        sqlite3* database = nullptr;
        // ASSERT_EQ returns from the enclosing function, so it needs one that returns void. It
        // ends this helper only, and the calling test goes on.
        ASSERT_EQ(sqlite3_open(file, &database), SQLITE_OK);
        char* error = nullptr;
        EXPECT_EQ(sqlite3_exec(database, statements.c_str(), nullptr, nullptr, &error), SQLITE_OK) << error;
        // SQLite allocates the message, so SQLite must free it. After a success the pointer is
        // still null, which sqlite3_free ignores.
        sqlite3_free(error);
        sqlite3_close(database);
    }
    /// The first value of the first row that a query of a .gpkg gives.
    static String Query(const char* file, const String& query) {
        sqlite3* database = nullptr;
        String value;
        EXPECT_EQ(sqlite3_open(file, &database), SQLITE_OK);
        // Without captures the lambda converts to the plain function pointer that sqlite3_exec
        // takes, so the target string travels through the void pointer instead. An SQL NULL
        // arrives as a null pointer and becomes an empty string; a query without rows leaves the
        // string empty too.
        const auto take = [](void* into, int, char** values, char**) {
            *static_cast<String*>(into) = values[0] ? values[0] : "";
            return 0;
        };
        EXPECT_EQ(sqlite3_exec(database, query.c_str(), take, &value, nullptr), SQLITE_OK);
        sqlite3_close(database);
        return value;
    }
};

TEST_F(LyingFiles, AHeightOrMeasureThatAGpkgDeclaresOptionalIsKeptWhereTheShapesHaveIt) {
    MakeFeatures("in.gpkg/flat", "n LONG", {{"POLYGON ((0 0, 1 0, 1 1, 0 0))", 1}});
    MakeFeatures("in.gpkg/high", "n LONG", {{"POINT Z (1 2 3)", 1}});
    // In the GeoPackage standard 0 prohibits a height or measure, 1 demands it and 2 makes it
    // optional. Without a WHERE the statement changes both tables, so the declaration no longer
    // tells flat from high and only the shapes can.
    AsAnotherProgram("in.gpkg", "UPDATE gpkg_geometry_columns SET z = 2, m = 2");
    for (const String output : {"out.gpkg/flat", "flat.shp"}) {
        Run("CopyFeatures", {"in.gpkg/flat", output});
        // The WKT must carry neither Z nor M. The ring also comes back in the opposite direction
        // from that given above: 1 1 now precedes 1 0.
        EXPECT_EQ(ReadGrid(output, "@wkt"), (Grid{{"POLYGON ((0 0, 1 1, 1 0, 0 0))"}})) << output;
    }
    Run("CopyFeatures", {"in.gpkg/high", "out.gpkg/high"});
    EXPECT_EQ(ReadGrid("out.gpkg/high", "@wkt"), (Grid{{"POINT Z (1 2 3)"}}));
}

TEST_F(LyingFiles, TheEmptyTableThatGdalAddsToAGpkgOfNoFeaturesIsPassedOver) {
    MakeTable("in.gpkg/notes", "n LONG", {{1}, {2}});
    // The placeholder is registered in both gpkg_contents and gpkg_geometry_columns, just as a
    // real feature table is, so its registration alone does not set it apart.
    const String placeholder =
        R"(CREATE TABLE ogr_empty_table (fid INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL, geom GEOMETRY);
INSERT INTO gpkg_contents (table_name, data_type, identifier, description, srs_id) VALUES
  ('ogr_empty_table', 'features', 'ogr_empty_table', 'Technical table needed to be conformant with Requirement 17', 0);
INSERT INTO gpkg_geometry_columns VALUES ('ogr_empty_table', 'geom', 'GEOMETRY', 0, 0, 0);)";
    AsAnotherProgram("in.gpkg", placeholder);
    // The file names its one table of rows, as it did before the placeholder.
    EXPECT_EQ(Run("GetCount", {"in.gpkg"}).Output("row_count"), "2");
    // A placeholder that holds a row is a table of its own.
    AsAnotherProgram("in.gpkg", "INSERT INTO ogr_empty_table (geom) VALUES (NULL)");
    // With two tables the bare file name is ambiguous, so the count is refused and both candidates
    // are named. The row's NULL shape makes no difference: holding a row is enough.
    EXPECT_THAT(Try("GetCount", {"in.gpkg"}).ErrorText(), HasSubstr("notes, ogr_empty_table"));
}

TEST_F(LyingFiles, ASpatialIndexThatLacksShapesIsNotTrusted) {
    Grid points;
    for (int i = 1; i <= 6; ++i)
        points.push_back({Format("POINT ({} {})", i, i), i});
    MakeFeatures("in.gpkg/t", "n LONG", points);
    // Entries 2, 4 and 6 leave the index while their rows stay in the table, which gives the 3
    // missing shapes of the message.
    AsAnotherProgram("in.gpkg", "DELETE FROM rtree_t_Shape WHERE id % 2 = 0");
    environment.Set("extent", "2 2 5 5");
    const ToolResult copy = Run("CopyFeatures", {"in.gpkg/t", "out.gpkg/t"});
    // By the index alone only 3 and 5 would be found. Points 2 and 5 lie on the corners of the
    // extent, so this also holds that touching it counts as meeting it.
    EXPECT_EQ(ReadColumn("out.gpkg/t", "n"), (Values{2, 3, 4, 5}));
    EXPECT_THAT(copy.Log(), HasSubstr("The spatial index of in.gpkg/t lacks 3 of its shapes"));
}

TEST_F(LyingFiles, AShapeWhoseHeaderBeliesItsEnvelopeIsTakenByTheExtentItMeets) {
    MakeFeatures("in.gpkg/sq", "name TEXT",
                 {{"POLYGON ((0 0, 0 10, 10 10, 10 0, 0 0))", "a"},
                  {"POLYGON ((20 0, 20 10, 30 10, 30 0, 20 0))", "b"},
                  {"POLYGON ((40 0, 40 10, 50 10, 50 0, 40 0))", "c"}});
    // The envelope of b's header, after its 8 bytes of flags and system, becomes that of c; the spatial index, whose
    // triggers are left out meanwhile, keeps b's own.
    const String triggers = Query("in.gpkg", "SELECT group_concat(sql, ';') FROM sqlite_master WHERE type = 'trigger' "
                                             "AND tbl_name = 'sq'");
    // Both queries must run before the drop, because sqlite_master forgets a trigger's SQL along
    // with the trigger. Names are quoted since they may not be plain identifiers.
    const String names = Query("in.gpkg", "SELECT group_concat('DROP TRIGGER \"' || name || '\"', ';') FROM "
                                          "sqlite_master WHERE type = 'trigger' AND tbl_name = 'sq'");
    // SQLite's substr counts from 1: bytes 1 to 8 stay b's, bytes 9 to 40 are the four doubles of
    // c's envelope, and from byte 41 on b's own geometry follows. Dropping, updating and
    // recreating go in one call, so the file ends with its triggers back.
    AsAnotherProgram("in.gpkg", names +
                                    ";UPDATE sq SET Shape = substr(Shape, 1, 8) || (SELECT substr(Shape, 9, 32) "
                                    "FROM sq WHERE rowid = 3) || substr(Shape, 41) WHERE rowid = 2;" +
                                    triggers);
    DamagedOnPurpose("in.gpkg");
    // Of the squares only b, with x from 20 to 30, meets the x range 15 to 35. Its header now
    // claims 40 to 50, so judging by the header would lose it and give an empty result.
    environment.Set("extent", "15 -5 35 15");
    for (const char* tool : {"CopyFeatures", "Select"}) {
        const ToolResult copy = Run(tool, {"in.gpkg/sq", Format("{}.gpkg/x", tool)});
        EXPECT_EQ(ReadColumn(Format("{}.gpkg/x", tool), "name"), (Values{"b"})) << tool;
        EXPECT_THAT(copy.Log(), HasSubstr("The header of the shape of row 2 of in.gpkg/sq records an envelope"))
            << tool;
    }
}

TEST_F(LyingFiles, AGpkgOfAnotherApplicationIdOrOfASystemThatItDoesNotDefineIsReadSayingSo) {
    MakeFeatures("in.gpkg/t", "n LONG", {{"POINT (1 2)", 1}});
    // 1234 is 0x4D2, the id that the log prints with eight digits. The system is changed in both
    // tables that record it, so they agree with each other and only the definition is absent.
    AsAnotherProgram("in.gpkg", "PRAGMA application_id = 1234; UPDATE gpkg_geometry_columns SET srs_id = 999999; "
                                "UPDATE gpkg_contents SET srs_id = 999999 WHERE table_name = 't'");
    DamagedOnPurpose("in.gpkg");
    const ToolResult copy = Run("CopyFeatures", {"in.gpkg/t", "out.gpkg/t"});
    EXPECT_THAT(copy.Log(), HasSubstr("has the standard's tables, but the application id 0x000004D2"));
    EXPECT_THAT(copy.Log(), HasSubstr("names the coordinate system 999999, which its table of systems"));
    EXPECT_EQ(ReadGrid("out.gpkg/t", "@wkt, n"), (Grid{{"POINT (1 2)", 1}}));
}

TEST_F(LyingFiles, RowsThatAGpkgsOwnTriggersIgnoreAreCountedAndSaid) {
    Grid rows;
    for (int i = 1; i <= 6; ++i)
        rows.push_back({Format("POINT ({} {})", i, i), i, 0});
    MakeFeatures("in.gpkg/t", "n LONG, v LONG", rows);
    // The copy is made before the triggers exist, so w.gpkg/t starts with all six rows.
    Run("CopyFeatures", {"in.gpkg/t", "w.gpkg/t"});
    // RAISE(IGNORE) skips the row at hand without an error, so the statement still succeeds and
    // only a count of the rows really changed can reveal the loss.
    AsAnotherProgram("w.gpkg", "CREATE TRIGGER i BEFORE INSERT ON t WHEN NEW.n % 2 = 0 BEGIN SELECT RAISE(IGNORE); END;"
                               "CREATE TRIGGER u BEFORE UPDATE ON t WHEN NEW.n % 3 = 0 BEGIN SELECT RAISE(IGNORE); END;"
                               "CREATE TRIGGER d BEFORE DELETE ON t WHEN OLD.n = 5 BEGIN SELECT RAISE(IGNORE); END;");
    EXPECT_THAT(Run("Append", {"in.gpkg/t", "w.gpkg/t"}).Log(),
                HasSubstr("The triggers that w.gpkg/t has of its own ignored 3 of the 6 rows to insert"));
    // The appended rows with n of 2, 4 and 6 were skipped, so 1, 3 and 5 follow the first six and
    // the table holds nine rows.
    EXPECT_EQ(ReadColumn("w.gpkg/t", "n"), (Values{1, 2, 3, 4, 5, 6, 1, 3, 5}));
    EXPECT_THAT(Run("CalculateField", {"w.gpkg/t", "v", "7"}).Log(), HasSubstr("ignored 3 of the 9 rows to update"));
    // The rows whose n is 3, 6 and again 3 keep their v of 0, which are the 3 of 9 ignored.
    EXPECT_EQ(ReadColumn("w.gpkg/t", "v"), (Values{7, 7, 0, 7, 7, 0, 7, 0, 7}));
    // The layer selects n of 4, 5, 6 and 5. Both fives resist deletion, so 2 of the 4 rows are
    // ignored and seven rows remain for the next step.
    MakeLayer("some", "w.gpkg/t", "n > 3");
    EXPECT_THAT(Run("DeleteRows", {"some"}).Log(), HasSubstr("ignored 2 of the 4 rows to delete"));
    EXPECT_EQ(ReadColumn("w.gpkg/t", "n"), (Values{1, 2, 3, 5, 1, 3, 5}));
    EXPECT_THAT(Run("DeleteRows", {"w.gpkg/t"}).Log(), HasSubstr("ignored 2 of the 7 rows to delete"));
    EXPECT_EQ(ReadColumn("w.gpkg/t", "n"), (Values{5, 5}));
}

TEST_F(LyingFiles, ANameThatFilesAnswerByCaseAloneIsTakenOnlyWhereOneDoes) {
    MakeFeatures("Roads.shp", "n LONG", {{"POINT (1 1)", 1}});
    MakeFeatures("only.shp", "n LONG", {{"POINT (1 1)", 1}});
    // The two sets of files can stand side by side only where the file system tells case apart. On
    // another, copy_file would throw because its target exists.
    for (const char* ending : {".shp", ".shx", ".dbf"})
        std::filesystem::copy_file(String("Roads") + ending, String("roads") + ending);
    for (const char* tool : {"GetCount", "Delete"}) {
        const ToolResult refused = Try(tool, {"ROADS.shp"});
        EXPECT_THAT(refused.ErrorText(), HasSubstr("differs by case alone from Roads.shp, roads.shp")) << tool;
        // Refused once, as it is checked, and not warned of first: the name is neither missing nor damaged.
        EXPECT_EQ(refused.messages.size(), 1U) << refused.Log();
    }
    // The refused Delete must have removed neither of the two candidates.
    EXPECT_TRUE(std::filesystem::exists("Roads.shp") && std::filesystem::exists("roads.shp"));
    // Here a single file answers to the name, so even a deletion goes ahead, but the log has to
    // say which file was taken.
    EXPECT_THAT(Run("Delete", {"ONLY.shp"}).Log(), HasSubstr("ONLY.shp is read as only.shp"));
    EXPECT_FALSE(std::filesystem::exists("only.shp"));
    // A workspace is never taken by case, but named.
    MakeFeatures("Parcels.gpkg/t", "n LONG", {{"POINT (1 1)", 1}});
    EXPECT_THAT(Try("GetCount", {"parcels.gpkg/t"}).ErrorText(),
                HasSubstr("Did you mean Parcels.gpkg/t? Its name differs by case alone."));
    // A second candidate changes the wording from one suggestion to two. They are listed in byte
    // order, where capitals come before small letters.
    std::filesystem::copy_file("Parcels.gpkg", "PARCELS.gpkg");
    for (const char* tool : {"GetCount", "Delete"}) {
        EXPECT_THAT(Try(tool, {"parcels.gpkg/t"}).Log(),
                    HasSubstr("Did you mean PARCELS.gpkg/t or Parcels.gpkg/t? Their names differ by case alone."))
            << tool;
    }
    // Asking for the name that does not exist must not create a file under it.
    EXPECT_FALSE(std::filesystem::exists("parcels.gpkg"));
}

TEST_F(LyingFiles, APrjCutShortIsSaidAndTheShapesAreReadWithoutASystem) {
    MakeFeatures("in.shp", "n LONG", {{"POINT (1 1)", 1}}, "EPSG:4326");
    // The text has to be longer than 80 bytes for this to cut it; resize_file would otherwise
    // lengthen it with zero bytes.
    std::filesystem::resize_file("in.prj", 80);
    const ToolResult copy = Run("CopyFeatures", {"in.shp", "out.gpkg/t"});
    EXPECT_THAT(copy.Log(), HasSubstr("in.prj ends before its brackets close, so it has been cut short"));
    EXPECT_EQ(ReadColumn("out.gpkg/t", "n"), (Values{1}));
}

TEST_F(LyingFiles, ACellThatACsvtTypesOtherwiseIsRefusedNamingItsFieldAsTheTableDoes) {
    // The second "n" is the table's n_1.
    ReplaceFile("in.csv", "n,n,name\n1,2,a\n3,x,b\n");
    // The types go by position, so the second Integer belongs to n_1, whose cell in row 2 is x.
    ReplaceFile("in.csvt", "Integer,Integer,String\n");
    EXPECT_THAT(Try("CopyRows", {"in.csv", "out.gpkg/t"}).ErrorText(),
                HasSubstr("\"x\" in row 2 of in.csv does not have the type that the .csvt file gives the field n_1. "
                          "Its other fields can be read: leave n_1 out, as a field map without it does"));
    // As it says.
    Run("TableToTable", {"in.csv", "out.gpkg", "without", "#", "name # # FIRST # in.csv name"});
    // The field map names only the column name, so the cell x is never needed as an integer and
    // both rows arrive.
    EXPECT_EQ(ReadColumn("out.gpkg/without", "name"), (Values{"a", "b"}));
    std::filesystem::remove("in.csvt");
    Run("CopyRows", {"in.csv", "out.gpkg/t"});
    // Without the .csvt nothing declares n_1 an integer, so the column comes through as text and 2
    // is expected as a string.
    EXPECT_EQ(ReadColumn("out.gpkg/t", "n_1"), (Values{"2", "x"}));
}

TEST_F(LyingFiles, ATextLongerThanAnExistingShapefilesColumnWidensIt) {
    MakeFeatures("in.shp", "name TEXT 5", {{"POINT (1 1)", "short"}});
    Run("CalculateField", {"in.shp", "name", "!name! + \" and longer\"", "PYTHON"});
    // The column was made 5 wide and the new text has 16 characters, so a column left as it was
    // would cut it to "short".
    EXPECT_EQ(ReadColumn("in.shp", "name"), (Values{"short and longer"}));
    // One byte more than the 254 that the refusal gives as the limit, so widening cannot help.
    const String over(255, 'x');
    EXPECT_THAT(Try("CalculateField", {"in.shp", "name", "\"" + over + "\"", "PYTHON"}).ErrorText(),
                HasSubstr("its text of 255 bytes is longer than any text that in.shp holds, 254 bytes"));
}

TEST_F(LyingFiles, ASystemThatNoAuthorityKnowsLeavesTheShapesWithoutOne) {
    // The four cases write to the same out.gpkg/t in turn, which needs overwriting allowed.
    environment.overwriteOutputs = true;
    const auto gml = [](StringView system) {
        return Format(R"(<?xml version="1.0" encoding="utf-8"?>
<ogr:FeatureCollection xmlns:ogr="http://ogr.maptools.org/" xmlns:gml="http://www.opengis.net/gml">
<gml:featureMember><ogr:pts><ogr:geometryProperty><gml:Point srsName="{}"><gml:coordinates>1,2</gml:coordinates>
</gml:Point></ogr:geometryProperty><ogr:name>b</ogr:name></ogr:pts></gml:featureMember>
</ogr:FeatureCollection>
)",
                      system);
    };
    // GeoJSON's reader would take the system for that of GeoJSON's own, WGS 84.
    const String json = R"({"type": "FeatureCollection", "crs": {"type": "name", "properties": {"name":
        "urn:ogc:def:crs:EPSG::999999"}}, "features": [{"type": "Feature", "properties": {"name": "b"},
        "geometry": {"type": "Point", "coordinates": [1, 2]}}]})";
    const String unknown = "names a coordinate system that no authority known here defines, so its shapes are read "
                           "without one.";
    const struct {
        const char* file;
        String text;
        String said;
    } cases[] = {
        {"in.gml", gml("EPSG:999999"), "in.gml " + unknown},
        {"in.gml", gml("urn:ogc:def:crs:EPSG::999999"), "in.gml " + unknown},
        {"in.gml", gml("http://127.0.0.1:9/x"),
         "in.gml names its coordinate system by the address http://127.0.0.1:9/x, which is never fetched here, so its "
         "shapes are read without one."},
        {"in.geojson", json, "in.geojson " + unknown},
    };
    // Failures print the text rather than the file name, because three of the cases share in.gml.
    for (const auto& [file, text, said] : cases) {
        ReplaceFile(file, text);
        const ToolResult copy = Run("CopyFeatures", {file, "out.gpkg/t"});
        EXPECT_THAT(copy.Log(), HasSubstr(said)) << text;
        // The coordinate library's words name its functions and options, which tell a user nothing.
        EXPECT_THAT(copy.Log(), Not(AnyOf(HasSubstr("PROJ"), HasSubstr("ALLOW_NETWORK_ACCESS")))) << text;
        EXPECT_EQ(ReadGrid("out.gpkg/t", "name, @wkt"), (Grid{{"b", "POINT (1 2)"}})) << text;
        // In a GeoPackage -1 stands for an undefined Cartesian system and 0 for an undefined
        // geographic one. The id is read by SQL, since the WKT checked above does not show it.
        EXPECT_EQ(Query("out.gpkg", "SELECT srs_id FROM gpkg_geometry_columns WHERE table_name = 't'"), "-1") << text;
    }
}

TEST_F(LyingFiles, AFileThatDeclaresOtherwiseThanItHoldsIsRefusedNamingTheFeatureOrSaid) {
    // Six triangles, as GDAL writes them without an index, and again as parts of collections.
    String triangles = R"({"type": "FeatureCollection", "features": [)";
    // Triangle i spans x from 10i to 10i + 10, so number 2 runs from 20 to 30. The closing point
    // makes 4 vertices, the number that the message on the declared type gives. Doubled braces are
    // literal ones to Format.
    for (int i = 0; i < 6; ++i)
        triangles += Format(R"({}{{"type": "Feature", "properties": {{"n": {}}}, "geometry": {{"type": "Polygon",
"coordinates": [[[{}, 0], [{}, 0], [{}, 10], [{}, 0]]]}}}})",
                            i ? "," : "", i, 10 * i, 10 * i + 10, 10 * i + 5, 10 * i);
    ReplaceFile("p.geojson", triangles + "]}");
    TranslateWithGdal("p.geojson", "p.fgb", "FlatGeobuf", {"-lco", "SPATIAL_INDEX=NO"});
    TranslateWithGdal("p.geojson", "multi.fgb", "FlatGeobuf", {"-lco", "SPATIAL_INDEX=NO", "-nlt", "MULTIPOLYGON"});
    const String polygons = ReadFile("p.fgb"), multi = ReadFile("multi.fgb");
    // A FlatGeobuf file starts with 8 magic bytes and a 4-byte little-endian header length, so the
    // header begins at byte 12 and ends that many bytes later.
    const size_t headerEnd = 12 + LoadLittle<uint32_t>(polygons, 8);
    String countSays3 = polygons, typeSaysPoint = polygons;
    // The fields are found by value instead of by a fixed offset. The bound keeps the 8-byte read
    // inside the header, and comparisons read the unpatched originals, so one patch cannot affect
    // a later match.
    for (size_t at = 12; at + 8 <= headerEnd; ++at) {
        // The count is little-endian, so its lowest byte comes first and setting that byte alone
        // turns 6 into 3.
        if (LoadLittle<uint64_t>(polygons, at) == 6)
            countSays3[at] = 3;
        // The type of the shapes, Polygon (3) where the other file has MultiPolygon (6), made Point (1).
        if (polygons[at] == 3 && multi[at] == 6)
            typeSaysPoint[at] = 1;
    }
    ReplaceFile("count_says_3.fgb", countSays3);
    ReplaceFile("type_says_point.fgb", typeSaysPoint);
    // One feature and its spatial index, whose tree has a root above its one leaf.
    ReplaceFile("one.geojson", R"({"type": "FeatureCollection", "features": [{"type": "Feature", "properties": )"
                               R"({"n": 1}, "geometry": {"type": "Point", "coordinates": [1, 2]}}]})");
    TranslateWithGdal("one.geojson", "one.fgb", "FlatGeobuf");

    // A negative TopoJSON arc means its bitwise complement, walked backwards: -1 is arc 0
    // reversed. B thus runs from 10 0 to 0 0, then along arc 2 back to 10 0, sharing one edge with
    // A.
    ReplaceFile("ok.topojson",
                R"({"type": "Topology", "objects": {"parts": {"type": "GeometryCollection", "geometries": [
{"type": "Polygon", "arcs": [[0, 1]], "properties": {"name": "A"}},
{"type": "Polygon", "arcs": [[-1, 2]], "properties": {"name": "B"}}]}},
"arcs": [[[0, 0], [10, 0]], [[10, 0], [0, 10], [0, 0]], [[0, 0], [10, -10], [10, 0]]]})");
    ReplaceFile("past_end.topojson", ReplaceAll(ReadFile("ok.topojson"), "[[-1, 2]]", "[[-1, 7]]"));
    // -4 stands for arc 3 reversed, just past the last arc, 2. The smallest lawful reference here
    // would be -3.
    ReplaceFile("negative.topojson", ReplaceAll(ReadFile("ok.topojson"), "[[-1, 2]]", "[[-1, -4]]"));

    TranslateWithGdal("p.geojson", "whole.tab", "MapInfo File");
    for (const char* file : {"whole.tab", "whole.dat", "whole.map", "whole.id"})
        fs::copy_file(file, ReplaceAll(file, "whole", "cut"));
    // Only the table of attributes is shortened; the other three copies stay whole. The loss falls
    // within the last row, as the check after the loop expects.
    fs::resize_file("cut.dat", fs::file_size("cut.dat") - 5);

    const struct {
        const char* input;
        // Part of the log to find. Empty where the file is sound and no warning may appear.
        const char* said;
        size_t rows;  ///< 0 where it is refused.
    } cases[] = {
        {"p.fgb", "", 6},
        {"one.fgb", "", 1},
        {"count_says_3.fgb",
         "The header of count_says_3.fgb counts 3 features where the file holds 6: only the first 3 are read.", 3},
        {"type_says_point.fgb",
         "The file type_says_point.fgb is damaged: its header declares points, where feature 1 holds a shape of 4 "
         "vertices",
         0},
        {"ok.topojson", "", 2},
        {"past_end.topojson",
         "The file past_end.topojson is damaged: feature 2 (\"B\") of parts names arc 7, where the file holds 3 arcs, "
         "numbered 0 to 2.",
         0},
        {"negative.topojson", "feature 2 (\"B\") of parts names arc -4, where the file holds 3 arcs", 0},
        {"whole.tab", "", 6},
        {"cut.tab", "The table of cut.tab, cut.dat, is cut short: it ends after", 0},
    };
    for (const auto& [input, said, rows] : cases) {
        // Each input has a stem of its own, so no case finds the output of another.
        const String output = Format("{}.gpkg/t", fs::path(input).stem().string());
        const ToolResult copy = Try("CopyFeatures", {input, output});
        EXPECT_THAT(copy.Log(), HasSubstr(said)) << input;
        EXPECT_EQ(copy.ok, rows > 0) << input << copy.Log();
        // Any log contains the empty string, so the match above proves nothing for these files;
        // the absence of a warning is what tests them.
        if (!*said) {
            EXPECT_THAT(copy.Log(), Not(HasSubstr("WARNING"))) << input;
        }
        if (copy.ok) {
            EXPECT_EQ(ReadColumn(output, "OBJECTID").size(), rows) << input;
        }
    }
    // The table of cases holds one substring for each file, so the rest of this message, which
    // names the row, is checked by a second try into another output.
    EXPECT_THAT(Try("CopyFeatures", {"cut.tab", "again.gpkg/t"}).ErrorText(), HasSubstr("within row 6 of the 6"));
}

TEST_F(LyingFiles, DaysWithoutATimeOfDayStayDaysInANewGpkg) {
    MakeFeatures("in.shp", "d DATE", {{"POINT (1 1)", *DateTime::Parse("2024-03-01")}});
    Run("CopyFeatures", {"in.shp", "out.gpkg/t"});
    Run("AddField", {"out.gpkg/t", "w", "DATE"});
    // Column d comes from a field of days and stays DATE, while w, added by the tool's own DATE
    // type, becomes DATETIME. The two types must not be merged.
    EXPECT_EQ(Query("out.gpkg", "SELECT group_concat(type, ' ') FROM pragma_table_info('t') WHERE name IN ('d', 'w')"),
              "DATE DATETIME");
    // Raw SQL shows the stored text itself: a midnight time appended to the day would fail here.
    EXPECT_EQ(Query("out.gpkg", "SELECT d FROM t"), "2024-03-01");
    Run("CopyFeatures", {"out.gpkg/t", "again.gpkg/t"});
    // The second copy starts from a GeoPackage instead of a shapefile, so the type must also
    // survive being read back from one.
    EXPECT_EQ(Query("again.gpkg", "SELECT type FROM pragma_table_info('t') WHERE name = 'd'"), "DATE");
}

}  // namespace
}  // namespace kessaline
