/*
 * Copies and converts tables between formats and checks that what is more than plain values, such
 * as booleans, dates, ids, titles and relationships, arrives or is named in a warning. A typical
 * test builds its input, partly with SQL straight into a .gpkg, runs a tool, then looks at the
 * output with Query, ReadColumn or ReadFile and at the warning with NotKept. An empty NotKept is
 * as much a result as a text, for it shows that nothing was reported lost. Connections and
 * datasets opened to prepare a file are closed by their scope before a tool opens it.
 */
#include <gdal_priv.h>
#include <ogrsf_frmts.h>

#include "host/data/gpkg/sqlite.h"
#include "host/data/messages.h"
#include "support/gdal_peer.h"
#include "support/postgres.h"
#include "support/tool_test.h"

namespace kessaline {
namespace {

using testing::HasSubstr;

/// Tables that hold more than the values of their rows, written by the tools that write tables into stores that keep
/// less: each part is kept where the store holds it, and said where it does not.
class KeptTableParts : public ToolTest {
protected:
    /// The first value that a query of a .gpkg gives, as text.
    static String Query(const char* file, StringView sql) { return gpkg::Database(file, file).Value(sql).ToText(); }

    /// The one warning of what a run's output does not keep, empty where there is none.
    static String NotKept(const ToolResult& result) {
        // The warning is found by its message id, not its wording, and only the first match is
        // returned. A test that looks for two lost parts in this text thus also requires that one
        // message names both.
        const auto found = std::ranges::find(result.messages, msg::NotKept.id, &GPMessage::id);
        return found == result.messages.end() ? String() : found->text;
    }

    /// The standard's related tables in rte.gpkg: the cats Tom (2) and Kit (3), the media 17, 18 and 19, and the
    /// mapping cats_media that pairs Tom with 17 and 18 and Kit with 19.
    void MakeRelatedTables() {
        MakeFeatures("rte.gpkg/cats", "name TEXT",
                     {{"POINT (0 0)", "Ann"}, {"POINT (1 1)", "Tom"}, {"POINT (2 2)", "Kit"}});
        gpkg::Database database("rte.gpkg", "rte.gpkg");
        // Without Ann the ids start at 2, so a copy that numbers its rows anew from 1 gives itself
        // away. The media ids from 17 on serve the same end.
        database.Execute("DELETE FROM cats WHERE OBJECTID = 1");
        database.Execute("CREATE TABLE media (id INTEGER PRIMARY KEY AUTOINCREMENT, data BLOB NOT NULL, "
                         "content_type TEXT NOT NULL)");
        database.Execute("INSERT INTO media (id, data, content_type) VALUES (17, x'FFD8', 'image/jpeg'), "
                         "(18, x'FFD9', 'image/jpeg'), (19, x'FFDA', 'image/jpeg')");
        // A GeoPackage lists its tables of rows without shapes in gpkg_contents as attributes; SQL
        // alone creates the table but does not list it there.
        database.Execute("INSERT INTO gpkg_contents (table_name, data_type, identifier) VALUES ('media', "
                         "'attributes', 'media')");
        database.Execute("CREATE TABLE cats_media (base_id INTEGER NOT NULL, related_id INTEGER NOT NULL)");
        database.Execute("INSERT INTO cats_media VALUES (2, 17), (2, 18), (3, 19)");
        database.Execute("CREATE TABLE gpkgext_relations (id INTEGER PRIMARY KEY AUTOINCREMENT, base_table_name "
                         "TEXT NOT NULL, base_primary_column TEXT NOT NULL DEFAULT 'id', related_table_name TEXT NOT "
                         "NULL, related_primary_column TEXT NOT NULL DEFAULT 'id', relation_name TEXT NOT NULL, "
                         "mapping_table_name TEXT NOT NULL UNIQUE)");
        // Both key columns are named, because the key of cats is OBJECTID and not the default id.
        // The row ties cats to media through the mapping table cats_media.
        database.Execute("INSERT INTO gpkgext_relations (base_table_name, base_primary_column, related_table_name, "
                         "related_primary_column, relation_name, mapping_table_name) VALUES ('cats', 'OBJECTID', "
                         "'media', 'id', 'media', 'cats_media')");
        // The standard wants an extension registered for the table of relations and for each
        // mapping table. No CREATE is needed here, as gpkg_extensions must already exist in the
        // file that MakeFeatures wrote.
        database.Execute("INSERT INTO gpkg_extensions VALUES ('gpkgext_relations', NULL, 'related_tables', "
                         "'http://www.geopackage.org/18-000.html', 'read-write'), ('cats_media', NULL, "
                         "'related_tables', 'http://www.geopackage.org/18-000.html', 'read-write')");
    }
};

// Runs one tool for each loss and looks for the sentence that tells of it, including how many rows
// are touched and what is kept instead.
TEST_F(KeptTableParts, WhatAStoreCannotHoldIsSaidWithWhatItKeeps) {
    // One arc and one straight line: only the arc changes when curves become segments, so the
    // message counts 1 feature.
    MakeFeatures("curves.gpkg/mc", "n LONG", {{"CIRCULARSTRING (0 0, 1 1, 2 0)", 1}, {"LINESTRING (5 5, 6 6)", 2}});
    // Midnight at +07:00 is 17:00 UTC on the day before, so a date column keeps 2015-04-21. The
    // second moment is midnight in UTC and loses nothing, which is why 1 row is reported and not
    // 2.
    ReplaceFile("zoned.geojson", R"({"type": "FeatureCollection", "features": [
{"type": "Feature", "properties": {"d": "2015-04-22T00:00:00+07:00"}, "geometry": {"type": "Point", "coordinates": [1, 2]}},
{"type": "Feature", "properties": {"d": "2015-04-22T00:00:00Z"}, "geometry": {"type": "Point", "coordinates": [1, 2]}}]})");
    MakeFeatures("coded.shp", "id LONG, t TEXT", {{"POINT (1 1)", 1, "a"}, {"POINT (2 2)", 2, "b"}});
    // Declares the .dbf to be in code page 437, which has no Cyrillic letters, so the later edit
    // cannot be stored without changing the encoding.
    ReplaceFile("coded.cpg", "437");
    MakeLayer("first", "coded.shp", "id = 1");

    const struct {
        StringArray call;
        const char* said;
    } cases[] = {
        {{"FeaturesToJSON", "curves.gpkg/mc", "mc.json", "#", "#", "#", "GEOJSON"},
         "mc.json keeps no arcs or curves, so 1 of its features have straight segments along those that they had."},
        {{"CopyFeatures", "zoned.geojson", "zoned.shp"},
         "The field d of zoned.shp holds dates without a time of day, so 1 row(s) lose their time there and keep the "
         "day of their moment in UTC, as 2015-04-21 17:00:00 UTC keeps 2015-04-21."},
        {{"CalculateField", "first", "t", "'жук'", "PYTHON"},
         "first was written in the code page 437, which cannot hold every letter that the edit gave it, so its "
         ".dbf is written again in UTF-8"},
    };
    for (const auto& [call, said] : cases) {
        // The first entry of call is the tool's name and the rest are its arguments, where "#"
        // leaves a parameter at its default.
        const ToolResult result = Run(call[0], StringArray(call.begin() + 1, call.end()));
        EXPECT_THAT(result.Log(), HasSubstr(said)) << call[0];
    }
    EXPECT_EQ(ReadFile("coded.cpg"), "UTF-8");
    // The layer shows only the first row, yet the whole .dbf is written anew. The row that the
    // layer hides must therefore keep its value, and the .cpg must name the new encoding.
    EXPECT_EQ(ReadColumn("coded.shp", "t"), (Values{"жук", "b"}));
    // What a tool adds is not its input's: the problem table's CLASS of 256 characters is as wide as a .dbf makes one.
    EXPECT_EQ(NotKept(Run("CheckGeometry", {"coded.shp", "problems.dbf"})), "");
}

TEST_F(KeptTableParts, BooleansDaysAndTimesOfDayKeepTheirMeaningWhereTheStoreHoldsIt) {
    ReplaceFile("b.geojson", R"({"type": "FeatureCollection", "features": [
{"type": "Feature", "properties": {"hq": true, "n": 1}, "geometry": {"type": "Point", "coordinates": [1, 2]}},
{"type": "Feature", "properties": {"hq": false, "n": 2}, "geometry": {"type": "Point", "coordinates": [3, 4]}}]})");
    Run("JSONToFeatures", {"b.geojson", "b.gpkg/b"});
    // SQLite stores a boolean as the number 0 or 1, so values alone would not show whether the
    // meaning was kept. The declared type of the column does.
    EXPECT_EQ(Query("b.gpkg", "SELECT type FROM pragma_table_info('b') WHERE name = 'hq'"), "BOOLEAN");
    EXPECT_EQ(ReadColumn("b.gpkg/b", "hq"), (Values{1, 0}));
    EXPECT_EQ(NotKept(Run("FeaturesToJSON", {"b.gpkg/b", "back.json", "#", "#", "#", "GEOJSON"})), "");
    // The way back to GeoJSON must write true again and not 1, while the real number n stays a
    // number.
    EXPECT_THAT(ReadFile("back.json"), HasSubstr(R"("properties":{"hq":true,"n":1})"));
    // A feature set has no booleans.
    EXPECT_THAT(NotKept(Run("FeaturesToJSON", {"b.gpkg/b", "set.json"})),
                HasSubstr("the booleans of field hq: kept as whole numbers, which the format .json cannot hold"));
    EXPECT_THAT(NotKept(Run("CopyFeatures", {"b.gpkg/b", "b.gdb/b"})),
                HasSubstr("the booleans of field hq: kept as whole numbers, which the format .gdb cannot hold"));
    // A .dbf has logical columns, and a .csv says them in its .csvt.
    EXPECT_EQ(NotKept(Run("CopyFeatures", {"b.gpkg/b", "b.shp"})), "");
    EXPECT_EQ(ReadColumn("b.shp", "hq"), (Values{1, 0}));
    // A .dbf begins with a header of 32 bytes, followed by field descriptors whose byte 11 is the
    // type. Offset 43 is thus the type of the first field, which has to be hq, and L stands for
    // logical.
    EXPECT_EQ(ReadFile("b.dbf").substr(32 + 11, 1), "L");
    // Reads the logical column back into a .gpkg, to show that the .shp can serve as a source of
    // booleans and not only as a target.
    Run("CopyFeatures", {"b.shp", "fromdbf.gpkg/b"});
    EXPECT_EQ(Query("fromdbf.gpkg", "SELECT type FROM pragma_table_info('b') WHERE name = 'hq'"), "BOOLEAN");
    EXPECT_EQ(NotKept(Run("CopyRows", {"b.gpkg/b", "b.csv"})), "");
    EXPECT_THAT(ReadFile("b.csvt"), HasSubstr("Integer(Boolean)"));
    // Only the .csvt tells that the 1 and 0 in the .csv are booleans, so this step fails if that
    // file is not written or not read.
    Run("CopyRows", {"b.csv", "again.gpkg/b"});
    EXPECT_EQ(Query("again.gpkg", "SELECT type FROM pragma_table_info('b') WHERE name = 'hq'"), "BOOLEAN");

    ReplaceFile("all.csv", "n,d,t\n1,2013-10-26,12:00:00\n");
    // The .csvt gives the types by position: n is a whole number, d a date and t a time of day.
    ReplaceFile("all.csvt", "Integer,Date,Time\n");
    const ToolResult intoGpkg = Run("TableToTable", {"all.csv", "t.gpkg", "t"});
    // The .gpkg has a type for dates but none for times of day, so d stays a DATE while t becomes
    // text. The values of both are unchanged, and only t is named in the warning.
    EXPECT_EQ(Query("t.gpkg", "SELECT group_concat(type) FROM pragma_table_info('t') WHERE name IN ('d', 't')"),
              "DATE,TEXT");
    EXPECT_EQ(Query("t.gpkg", "SELECT d || ' ' || t FROM t"), "2013-10-26 12:00:00");
    EXPECT_THAT(NotKept(intoGpkg),
                HasSubstr("the times of day of field t: kept as plain texts, which the format .gpkg cannot hold"));
    // A .csv keeps both, as its .csvt says them.
    EXPECT_EQ(NotKept(Run("CopyRows", {"all.csv", "again.csv"})), "");
    EXPECT_THAT(ReadFile("again.csvt"), HasSubstr("Date,Time"));
    Run("ExportXMLWorkspaceDocument", {"t.gpkg", "t.xml", "DATA"});
    // Goes through an XML document into another .gpkg, where d must still be declared a DATE and
    // not a date with a time.
    Run("ImportXMLWorkspaceDocument", {"b.gpkg", "t.xml", "DATA"});
    EXPECT_EQ(Query("b.gpkg", "SELECT type FROM pragma_table_info('t') WHERE name = 'd'"), "DATE");
    EXPECT_EQ(Query("b.gpkg", "SELECT d FROM t"), "2013-10-26");
}

TEST_F(KeptTableParts, TheIdsOfGeoJsonFeaturesAreKeptInAFieldOfTheirName) {
    // The second value holds a boolean, which GDAL's reader reads; ids from 0 are those that it gives features that
    // have none.
    for (const StringView value : {"1", "true"})
        for (const auto& [first, second] : {std::pair(10, 30), std::pair(0, 1)}) {
            SCOPED_TRACE(Format("{} {} {}", value, first, second));
            const String file = Format("ids_{}_{}.geojson", value, first);
            // With ids 0 and 1 the file looks just like one whose ids the reader made up, so the
            // ids written in the text must be told from those it gives. The doubled braces stand
            // for single ones in Format.
            ReplaceFile(file, Format(R"({{"type": "FeatureCollection", "features": [
{{"type": "Feature", "id": {}, "properties": {{"v": {}}}, "geometry": {{"type": "Point", "coordinates": [1, 2]}}}},
{{"type": "Feature", "id": {}, "properties": {{"v": {}}}, "geometry": {{"type": "Point", "coordinates": [3, 4]}}}}]}})",
                                     first, value, second, value));
            const String output = Format("out.gpkg/i_{}_{}", value, first);
            Run("CopyFeatures", {file, output});
            // OBJECTID counts from 1 whatever the ids are, and the file's own ids go into a
            // separate field. True is read as 1, so one expected grid serves both kinds of value.
            EXPECT_EQ(ReadGrid(output, "OBJECTID, id, v"), (Grid{{1, first, 1}, {2, second, 1}}));
        }
    // Without ids none is added; a sequence keeps them too.
    ReplaceFile("none.geojson", R"({"type": "FeatureCollection", "features": [
{"type": "Feature", "properties": {"v": true}, "geometry": {"type": "Point", "coordinates": [1, 2]}}]})");
    ReplaceFile("seq.geojsonl", R"({"type": "Feature", "id": 0, "properties": {"v": true}, "geometry": null}
{"type": "Feature", "id": 1, "properties": {"v": false}, "geometry": null}
)");
    Run("CopyFeatures", {"none.geojson", "out.gpkg/none"});
    // A field id here would hold numbers that the reader gave and that the file never contained.
    EXPECT_EQ(FieldNames("out.gpkg/none"), "v");
    Run("CopyRows", {"seq.geojsonl", "out.gpkg/seq"});
    EXPECT_EQ(ReadGrid("out.gpkg/seq", "id, v"), (Grid{{0, 1}, {1, 0}}));
}

TEST_F(KeptTableParts, DescriptionsTitlesAndLabelTextsAreKeptOrNamed) {
    MakeFeatures("in.gpkg/cats", "name TEXT", {{"POINT (1 1)", "Tom"}});
    {
        gpkg::Database database("in.gpkg", "in.gpkg");
        database.Execute("UPDATE gpkg_contents SET description = 'Cats of the town' WHERE table_name = 'cats'");
        // This table may already be in the file, hence IF NOT EXISTS, whereas the table of
        // constraints is made outright and would fail if it were there.
        database.Execute("CREATE TABLE IF NOT EXISTS gpkg_data_columns (table_name TEXT NOT NULL, column_name TEXT "
                         "NOT NULL, name TEXT, title TEXT, description TEXT, mime_type TEXT, constraint_name TEXT, "
                         "CONSTRAINT pk_gdc PRIMARY KEY (table_name, column_name))");
        database.Execute("CREATE TABLE gpkg_data_column_constraints (constraint_name TEXT NOT NULL, constraint_type "
                         "TEXT NOT NULL, value TEXT, min NUMERIC, min_is_inclusive BOOLEAN, max NUMERIC, "
                         "max_is_inclusive BOOLEAN, description TEXT, CONSTRAINT gdcc_ntv UNIQUE (constraint_name, "
                         "constraint_type, value))");
        // The titles belong to the schema extension of GeoPackage, so its two tables are
        // registered for readers that go by the list of extensions.
        database.Execute("INSERT INTO gpkg_extensions VALUES ('gpkg_data_columns', NULL, 'gpkg_schema', "
                         "'http://www.geopackage.org/spec/#extension_schema', 'read-write'), "
                         "('gpkg_data_column_constraints', NULL, 'gpkg_schema', "
                         "'http://www.geopackage.org/spec/#extension_schema', 'read-write')");
        database.Execute("INSERT INTO gpkg_data_columns (table_name, column_name, title) VALUES ('cats', 'name', "
                         "'Name of the cat')");
    }
    Run("CopyFeatures", {"in.gpkg/cats", "out.gpkg/cats"});
    EXPECT_EQ(Query("out.gpkg", "SELECT description FROM gpkg_contents WHERE table_name = 'cats'"), "Cats of the town");
    EXPECT_EQ(Query("out.gpkg", "SELECT title FROM gpkg_data_columns WHERE column_name = 'name'"), "Name of the cat");
    // A .shp has a place for neither, so one warning has to name both the title and the
    // description, with their texts, so that the user can still note them down.
    const String intoShp = NotKept(Run("CopyFeatures", {"in.gpkg/cats", "cats.shp"}));
    EXPECT_THAT(intoShp, HasSubstr("the title of field name: 'Name of the cat' left out, which the format .shp"));
    EXPECT_THAT(intoShp, HasSubstr("the description of the table: 'Cats of the town' left out, which the format .shp"));

    // Texts of a .tab, which its format library gives as the labels of points.
    GDALAllRegister();
    {
        // The three zeros are the raster size and bands, which a file of vectors does not have.
        // The drivers must be registered before one is looked up by name.
        GDALDatasetUniquePtr tab(GetGDALDriverManager()
                                     ->GetDriverByName("MapInfo File")
                                     ->Create("texts.tab", 0, 0, 0, GDT_Unknown, nullptr));
        OGRLayer* layer = tab->CreateLayer("texts", nullptr, wkbUnknown, nullptr);
        OGRFieldDefn id("id", OFTInteger);
        ASSERT_EQ(layer->CreateField(&id), OGRERR_NONE);
        for (int i = 0; i < 2; ++i) {
            OGRFeature feature(layer->GetLayerDefn());
            feature.SetField(0, i);
            // SetGeometryDirectly takes ownership of the new point, so it must not be deleted
            // here, unlike a geometry passed to SetGeometry.
            feature.SetGeometryDirectly(new OGRPoint(i, i));
            // The label's text lives in the feature's style and in no field, so copying fields and
            // shapes alone would lose it silently. Both points get one, hence the 2 rows in the
            // warning.
            feature.SetStyleString(Format("LABEL(t:\"text {}\",s:1g)", i).c_str());
            ASSERT_EQ(layer->CreateFeature(&feature), OGRERR_NONE);
        }
    }
    EXPECT_THAT(NotKept(Run("CopyFeatures", {"texts.tab", "texts.gpkg/t"})),
                HasSubstr("the texts of the features' labels (2 rows): left out, which the format .gpkg cannot hold"));
}

TEST_F(KeptTableParts, CopyTakesTheRelatedTablesOfTheStandardAlongAndPairsTheirKeys) {
    MakeRelatedTables();
    // Shows each pair as a name and the bytes of its medium, such as Tom:FFD8, not as ids, so a
    // copy may number its rows anew if the pairs still meet. The inner query sorts the pairs,
    // since group_concat joins rows as they come.
    const StringView pairs = "SELECT group_concat(c.name || ':' || hex(m.data), ' ') FROM (SELECT * FROM cats_media "
                             "ORDER BY base_id, related_id) r JOIN cats c ON c.OBJECTID = r.base_id JOIN media m ON "
                             "m.id = r.related_id";
    // Running the query on the source first proves that the query and the prepared tables are
    // right before the copy is judged by them.
    EXPECT_EQ(Query("rte.gpkg", pairs), "Tom:FFD8 Tom:FFD9 Kit:FFDA");
    // Only cats is named, so media, the mapping table and the row that relates them have to come
    // along by themselves.
    Run("Copy", {"rte.gpkg/cats", "o.gpkg/cats"});
    EXPECT_EQ(Query("o.gpkg", pairs), "Tom:FFD8 Tom:FFD9 Kit:FFDA");
    EXPECT_EQ(Query("o.gpkg", "SELECT base_table_name || ' ' || related_table_name || ' ' || relation_name FROM "
                              "gpkgext_relations WHERE mapping_table_name = 'cats_media'"),
              "cats media media");
}

TEST_F(KeptTableParts, JsonTextsGoIntoAJsonColumnOfADatabaseWhereEachOfThemIsJson) {
    const TestDatabase database;
    // The first text is JSON in both tables and the second decides: one text that is no JSON makes
    // the whole column text, because a json column would refuse that row.
    const struct {
        const char* table;
        const char* second;
        const char* column;
    } cases[] = {{"good", R"({"b": [1, 2.5]})", "json"}, {"bad", "not JSON", "text"}};
    for (const auto& [table, second, column] : cases) {
        SCOPED_TRACE(table);
        const String input = Format("in.gpkg/{}", table);
        MakeTable(input, "j TEXT", {{String(R"({"a": 1})")}, {String(second)}});
        {
            gpkg::Database store("in.gpkg", "in.gpkg");
            store.Execute("CREATE TABLE IF NOT EXISTS gpkg_data_columns (table_name TEXT NOT NULL, column_name TEXT "
                          "NOT NULL, name TEXT, title TEXT, description TEXT, mime_type TEXT, constraint_name TEXT, "
                          "CONSTRAINT pk_gdc PRIMARY KEY (table_name, column_name))");
            // The MIME type marks the text column j as holding JSON; the declared type TEXT says
            // nothing of it.
            store.Execute(Format("INSERT INTO gpkg_data_columns (table_name, column_name, mime_type) VALUES ('{}', "
                                 "'j', 'application/json')",
                                 table));
        }
        const ToolResult copied = Run("CopyRows", {input, Format("db.brv/{}", table)});
        EXPECT_EQ(database.Sql(Format("SELECT data_type FROM information_schema.columns WHERE table_name = '{}' AND "
                                      "column_name = 'j'",
                                      table)),
                  column);
        // The texts must come back letter for letter, spaces included. The json type of PostgreSQL
        // keeps its input as written, whereas jsonb would not.
        EXPECT_EQ(ReadColumn(Format("db.brv/{}", table), "j"), (Values{String(R"({"a": 1})"), String(second)}));
        // Said only where a text is no JSON.
        EXPECT_EQ(NotKept(copied).find("JSON texts") != String::npos, StringView(column) == "text") << copied.Log();
    }
}

TEST_F(KeptTableParts, CopiesOfATableWhoseIdsAClassPairsByKeepThemOrSaySo) {
    MakeRelatedTables();
    const TestDatabase database;
    // The ids expected in each output, with the part of the warning that goes with them. An empty
    // text means that the ids were kept and nothing may be reported.
    const struct {
        StringArray call;
        const char* output;
        Values ids;
        const char* said;
    } cases[] = {
        {{"CopyRows", "rte.gpkg/media", "k.gpkg/media"}, "k.gpkg/media", {17, 18, 19}, ""},
        {{"CopyFeatures", "rte.gpkg/cats", "k.gpkg/cats"}, "k.gpkg/cats", {2, 3}, ""},
        {{"CopyRows", "rte.gpkg/media", "db.brv/media"}, "db.brv/media", {17, 18, 19}, ""},
        {{"CopyRows", "rte.gpkg/media", "media.dbf"},
         "media.dbf",
         {0, 1, 2},
         "the ids of the rows (3 rows): numbered anew (17 as 0, 18 as 1, 19 as 2), as the format .dbf gives its own, "
         "though the relationship class cats_media pairs rows by them"},
        {{"CopyFeatures", "rte.gpkg/cats", "cats.shp"},
         "cats.shp",
         {0, 1},
         "the ids of the rows (2 rows): numbered anew (2 as 0, 3 as 1), as the format .shp gives its own"},
        // Those that copy through a field map.
        {{"TableToTable", "rte.gpkg/media", "k.gpkg", "mapped"}, "k.gpkg/mapped", {17, 18, 19}, ""},
        {{"FeatureClassToFeatureClass", "rte.gpkg/cats", ".", "mapped.shp"},
         "mapped.shp",
         {0, 1},
         "the ids of the rows (2 rows): numbered anew (2 as 0, 3 as 1)"},
    };
    for (const auto& [call, output, ids, said] : cases) {
        const ToolResult result = Run(call[0], StringArray(call.begin() + 1, call.end()));
        // Ids are compared as read from the output. A .dbf or .shp numbers its rows from 0 by
        // their position, so 17, 18 and 19 turn into 0, 1 and 2, and pairs that refer to the old
        // ids no longer fit.
        EXPECT_EQ(ReadColumn(output, "@oid"), ids) << output;
        // An empty text needs a test for equality, since HasSubstr of an empty string matches
        // whatever warning there is.
        if (*said == 0)
            EXPECT_EQ(NotKept(result), "") << output;
        else
            EXPECT_THAT(NotKept(result), HasSubstr(said)) << output;
    }
}

}  // namespace
}  // namespace kessaline
