/*
 * Checks how layers and table views are named, how they narrow down their input, and how
 * selections by attribute and by location are made, combined, counted and kept up to date. A small
 * table of towns is written first, a tool is run on it, and the layer is read back as a string of
 * one-letter names, so that an expected result such as "cd" shows the rows and their order. Layers
 * live in a store shared by the session, which some loops clear before using a name again. Two
 * tests also compare the rows picked by a database with those picked by the program itself.
 */
#include "host/data/edit_session.h"
#include "host/data/gpkg/columns.h"
#include "host/data/gpkg/sqlite.h"
#include "support/postgres.h"
#include "support/tool_test.h"

namespace kessaline {
namespace {

// Row ids, names, points and populations run in step: id 2 is "b" at (2 2) with pop 20. So
// IdSet({2, 3}) in a test reads as "bc", and neighbouring towns lie the square root of 2, about
// 1.414, apart.
class Layers : public ToolTest {
protected:
    // The path decides the store, so the same four rows can be written to memory, a shapefile or a
    // GeoPackage. Their order matters, because the tests name rows by id.
    static void MakeTowns(StringView path) {
        MakeFeatures(
            path, "name TEXT 8, pop LONG",
            {{"POINT (1 1)", "a", 10}, {"POINT (2 2)", "b", 20}, {"POINT (3 3)", "c", 30}, {"POINT (4 4)", "d", 40}});
    }

    void SetUp() override { MakeTowns("in_memory/towns"); }

    // Joins the names in the order they are read. An empty string means that the layer shows no
    // row, which differs from a layer without a selection, since that shows its whole definition.
    String Names(StringView layer) const {
        String names;
        for (const Variant& name : ReadColumn(layer, "name"))
            names += name.Text();
        return names;
    }

    // The "#" leaves the selection type at its default. Callers run one clause after another on
    // the same layer and count on each call to replace the selection before it.
    void Choose(const String& layer, const String& clause) { Run("SelectLayerByAttribute", {layer, "#", clause}); }

    /// The names of the rows that the clause selects, "-" for a null; `oursAlone` has no store run any of it, for no
    /// store runs a function of a field in an OR.
    String Chosen(const String& layer, const String& clause, bool oursAlone = false) {
        // A length is not below zero, so the added half is false, or null for a null name, and in
        // neither case adds a row. The parentheses keep an OR or AND inside the clause from
        // binding to the added part. The layer needs a field called name.
        Choose(layer, oursAlone ? Format("({}) OR CHAR_LENGTH(name) < 0", clause) : clause);
        String names;
        for (const Variant& name : ReadColumn(layer, "name"))
            names += name.IsNull() ? "-" : name.ToText();
        return names;
    }

    /// Whether the store, running what it can of each clause itself, selects what our own reading alone selects.
    void ExpectTheStoreToSelectAsWeDo(const String& layer, const std::vector<String>& clauses) {
        // The two calls may be evaluated in either order, which does no harm because each one
        // makes a new selection. Agreement would not reveal a mistake common to both ways, so the
        // callers also compare a few clauses with names written out.
        for (const String& clause : clauses)
            EXPECT_EQ(Chosen(layer, clause), Chosen(layer, clause, true)) << clause;
    }
};

/// The clauses that every store is tried with, over its real field, its whole-number field and its text field, and
/// after them the store's own, which its odd values call for.
std::vector<String> ClausesForEveryStore(StringView real, StringView whole, StringView text,
                                         std::initializer_list<const char*> own) {
    std::vector<String> clauses;
    // Placeholders 0, 1 and 2 are the real, whole and text field, so "NOT {0} > 15" becomes "NOT
    // pop > 15" for pop; a form may use just some of them. Many forms turn on nulls: under NOT a
    // comparison with null stays unknown and its row stays out, and "{1} NOT IN (1, NULL)" is
    // false for 1 and unknown for other values, so it selects nothing.
    for (const char* form : {"{0} > 5",
                             "{0} < 15",
                             "NOT {0} > 15",
                             "{0} IS NULL",
                             "NOT ({0} IS NULL)",
                             "{0} > -5 AND {0} <= 20.0",
                             "{1} IN (1, 3)",
                             "{1} NOT IN (1, NULL)",
                             "{1} BETWEEN 2 AND 4",
                             "{2} = 'b'",
                             "{2} < 'b'",
                             "{2} IN ('B', 'c')",
                             "NOT {2} >= 'B'",
                             "{2} > '1' AND {0} < 100",
                             "{2} LIKE 'b%' AND {0} > 5",
                             "{1} / 2 = 1 AND {0} > 1",
                             "TRUE AND {1} > 1",
                             "{0} <> 3",
                             "3 < {0}",
                             "NOT {0} <= 4",
                             "NOT ({0} > 5 OR {1} < 2)",
                             "NOT ({1} > 1 AND {0} >= 4)",
                             "{0} IS NULL OR {1} IS NULL",
                             "({0} > 5) = ({1} > 1)",
                             "NOT {2} < 'c' AND NOT {0} = 20"})
        clauses.push_back(Format(form, real, whole, text));
    // These are added as they stand, without formatting, so they name their fields themselves.
    clauses.insert(clauses.end(), own.begin(), own.end());
    return clauses;
}

TEST_F(Layers, GetAnUnusedNameAndNeverReplaceOneUnasked) {
    // Without overwriting, a default name that is taken gets a number, while a name asked for
    // outright is refused, even where it differs from the existing one by case alone.
    environment.overwriteOutputs = false;
    EXPECT_EQ(Run("MakeFeatureLayer", {"in_memory/towns"}).Output("out_layer"), "towns_Layer");
    EXPECT_EQ(Run("MakeFeatureLayer", {"in_memory/towns"}).Output("out_layer"), "towns_Layer1");
    EXPECT_EQ(Run("MakeTableView", {"in_memory/towns"}).Output("out_view"), "towns_View");
    EXPECT_EQ(Try("MakeFeatureLayer", {"in_memory/towns", "TOWNS_LAYER"}).ErrorId(), 258);

    environment.overwriteOutputs = true;
    // The towns have no field called size, so the clause fails although overwriting is on. The
    // layer of that name has to survive the failure, because the next call takes it as input. That
    // call also gives its output the name of its input, so the input must be resolved before it is
    // replaced.
    EXPECT_EQ(Try("MakeFeatureLayer", {"in_memory/towns", "towns_Layer", "size > 1"}).ErrorId(), 358);
    Run("MakeFeatureLayer", {"towns_Layer", "towns_Layer", "pop > 20"});
    EXPECT_EQ(Names("towns_Layer"), "cd");
}

TEST_F(Layers, KeepTheDefinitionAndSelectionOfTheirInput) {
    for (const auto& [tool, afterClearing] : {std::pair("MakeFeatureLayer", "c"), {"MakeTableView", "bcd"}}) {
        // Both tools make layers of the same names, so the second pass starts from an empty store.
        LayerStore::Session().Clear();
        // The OR shows whether the two definitions are combined as wholes. (pop > 10 OR pop < 0)
        // AND pop < 40 gives "bc"; joined without parentheses, AND would bind first and let "d" in
        // through pop > 10.
        Run(tool, {"in_memory/towns", "large", "pop > 10 OR pop < 0"});
        Run(tool, {"large", "middle", "pop < 40"});
        EXPECT_EQ(Names("middle"), "bc");

        // With "cd" selected in the input, the clause pop < 40 leaves "c" in the output, and the
        // input keeps its own selection. Clearing then tells the tools apart: the feature layer
        // stays limited to "c", while the table view goes back to the whole definition of its
        // input, "d" included.
        Choose("large", "pop >= 30");
        Run(tool, {"large", "chosen", "pop < 40"});
        EXPECT_EQ(Names("chosen"), "c");
        EXPECT_EQ(Names("large"), "cd");
        Run("SelectLayerByAttribute", {"chosen", "CLEAR_SELECTION"});
        EXPECT_EQ(Names("chosen"), afterClearing);
    }
}

TEST_F(Layers, UnderstandTheNamesOfTheirFieldInfo) {
    // The new names cross over: pop is now called name, and name is called label. A clause that
    // reached the source with its names untranslated would compare the wrong column.
    Run("MakeFeatureLayer", {"in_memory/towns", "swapped", "--field_info=pop name;name label"});
    // The clause uses the names of the input layer, one of them qualified by the table, and the
    // literal 'name' must not be translated as though it were a field. Hiding label leaves name as
    // the one field that the copy below receives.
    Run("MakeFeatureLayer", {"swapped", "few", "name > 10 AND towns.label <> 'name'", "--field_info=label # HIDDEN"});
    // A quoted field name in another case still has to be found. The definition leaves populations
    // 20, 30 and 40, this selection 20 and 30, and the name > 20 of the next step just 30.
    Choose("few", "\"NAME\" < 40");
    Run("Select", {"few", "in_memory/copy", "name > 20"});
    EXPECT_EQ(FieldNames("in_memory/copy"), "name");
    EXPECT_EQ(ReadGrid("in_memory/copy", "@wkt, name"), (Grid{{"POINT (3 3)", 30}}));
    Run("TableToTable", {"swapped", "in_memory", "rows", "label = 'a'"});
    EXPECT_EQ(ReadGrid("in_memory/rows", "label, name"), (Grid{{"a", 10}}));
}

TEST_F(Layers, SelectByAttributeCombinesWithTheSelection) {
    // The definition pop > 10 leaves "bcd", of which the clause matches "cd"; "a" matches too but
    // lies outside the definition. Starting from "bc", removal leaves "b" and the subset is "c".
    // Switching ignores the clause and turns "bc" into "d". A layer without a selection counts as
    // having nothing selected, so removal and subset end in an empty selection, not in all rows.
    const struct {
        String type, withSelection, without;
    } cases[] = {{"NEW_SELECTION", "cd", "cd"}, {"add_to_selection", "bcd", "cd"}, {"REMOVE_FROM_SELECTION", "b", ""},
                 {"SUBSET_SELECTION", "c", ""}, {"SWITCH_SELECTION", "d", "bcd"},  {"CLEAR_SELECTION", "bcd", "bcd"}};
    for (const auto& [type, withSelection, without] : cases) {
        MakeLayer("some", "in_memory/towns", "pop > 10").selection = IdSet({2, 3});
        MakeLayer("none", "in_memory/towns", "pop > 10");
        Run("SelectLayerByAttribute", {"some", type, "pop <> 20"});
        Run("SelectLayerByAttribute", {"none", type, "pop <> 20"});
        EXPECT_EQ(Names("some"), withSelection) << type;
        EXPECT_EQ(Names("none"), without) << type;
    }
}

TEST_F(Layers, AFailedSelectionKeepsTheOldOne) {
    // The three failing calls trip over a broken clause, a relation and a negative distance, and
    // "b" must still be selected after all of them. The last two calls name a dataset instead of a
    // layer, which has no selection to change.
    MakeLayer("towns", "in_memory/towns").selection = IdSet({2});
    EXPECT_EQ(Try("SelectLayerByAttribute", {"towns", "NEW_SELECTION", "pop >"}).ErrorId(), 358);
    EXPECT_EQ(Try("SelectLayerByLocation", {"towns", "CLOSEST"}).ErrorId(), 561);
    EXPECT_EQ(Try("SelectLayerByLocation", {"towns", "#", "#", "-2 Meters"}).ErrorId(), 963);
    EXPECT_EQ(Names("towns"), "b");
    EXPECT_FALSE(Try("SelectLayerByAttribute", {"in_memory/towns"}).ok);
    EXPECT_EQ(Try("SelectLayerByLocation", {"in_memory/towns"}).ErrorId(), 368);
}

TEST_F(Layers, SelectByLocationCombinesAndInverts) {
    MakeFeatures("in_memory/zone", "", {{"POLYGON ((0 0, 0 2, 2 2, 2 0, 0 0))"}});
    // The zone takes "ab", where "b" lies on its corner. INVERT turns these hits into "cd" before
    // they are combined with the selected "bc": adding gives "bcd", removing "b", the subset "c".
    // SWITCH_SELECTION ignores the hits and gives the complement of "bc", which is "ad".
    const struct {
        String type, invert, expected;
    } cases[] = {{"NEW_SELECTION", "NOT_INVERT", "ab"}, {"NEW_SELECTION", "INVERT", "cd"},
                 {"ADD_TO_SELECTION", "INVERT", "bcd"}, {"REMOVE_FROM_SELECTION", "INVERT", "b"},
                 {"SUBSET_SELECTION", "INVERT", "c"},   {"SUBSET_SELECTION", "NOT_INVERT", "b"},
                 {"SWITCH_SELECTION", "INVERT", "ad"}};
    for (const auto& [type, invert, expected] : cases) {
        MakeLayer("towns", "in_memory/towns").selection = IdSet({2, 3});
        Run("SelectLayerByLocation", {"towns", "contained_by", "in_memory/zone", "#", type, invert});
        EXPECT_EQ(Names("towns"), expected) << type << ' ' << invert;
    }
    // Here a subset of a layer without a selection is taken from all its rows, unlike in the
    // selection by attribute. The distance 9 would bring every town within reach, yet the result
    // is "cd", so it is left out of account with a warning.
    MakeLayer("towns", "in_memory/towns");
    EXPECT_TRUE(Run("SelectLayerByLocation", {"towns", "WITHIN", "in_memory/zone", "9", "SUBSET_SELECTION", "INVERT"})
                    .Warned(1010));
    EXPECT_EQ(Names("towns"), "cd");
    // With no selecting features given, the layer's own selected "cd" take that part. "b" is about
    // 1.414 from "c" and is reached by 1.5, while "a", at about 2.83, is not.
    Run("SelectLayerByLocation", {"towns", "WITHIN_A_DISTANCE", "#", "150 Centimeters"});
    EXPECT_EQ(Names("towns"), "bcd");
}

/// Where the features to select are fewer than the others, they are held and the others stream past them; else the
/// others are held: either way the same are selected.
TEST_F(Layers, SelectByLocationSelectsTheSameWhicheverSideIsFewer) {
    // The first square holds "a" and "b", the second holds "d", and the third holds no town.
    const Values zones[] = {{"POLYGON ((0 0, 0 2.5, 2.5 2.5, 2.5 0, 0 0))", "w"},
                            {"POLYGON ((3.5 3.5, 3.5 9, 9 9, 9 3.5, 3.5 3.5))", "e"},
                            {"POLYGON ((20 20, 20 21, 21 21, 21 20, 20 20))", "x"}};
    // Three copies of this square bring the second input to six features against four towns, where
    // the first has three. It is too far off to be hit in any case below.
    const Values far{"POLYGON ((90 90, 90 91, 91 91, 91 90, 90 90))", "y"};
    MakeFeatures("in_memory/few", "name TEXT 8", {zones[0], zones[1], zones[2]});
    MakeFeatures("in_memory/many", "name TEXT 8", {zones[0], zones[1], zones[2], far, far, far});
    // The nearest town to "x" is (4 4), about 22.63 from its corner (20 20), so 23 reaches it. The
    // centre of "w", (1.25 1.25), is about 0.35 from a town, and that of "e", (6.25 6.25), about
    // 3.18, so a distance of 1 takes "w" alone.
    const struct {
        String relation, distance, expected;
    } cases[] = {{"INTERSECT", "#", "we"},
                 {"COMPLETELY_CONTAINS", "#", "we"},
                 {"WITHIN_A_DISTANCE", "0.8", "we"},
                 {"WITHIN_A_DISTANCE", "23", "wex"},
                 {"WITHIN", "#", ""},
                 {"HAVE_THEIR_CENTER_IN", "1", "w"}};
    for (const String input : {"in_memory/few", "in_memory/many"}) {
        for (const auto& [relation, distance, expected] : cases) {
            MakeLayer("zones", input);
            Run("SelectLayerByLocation", {"zones", relation, "in_memory/towns", distance});
            EXPECT_EQ(Names("zones"), expected) << input << ' ' << relation << ' ' << distance;
        }
        // The selected features are "e" and "x", of which the towns miss "x". The far squares are
        // missed as well, but they are outside the selection and must not come in through INVERT.
        MakeLayer("zones", input).selection = IdSet({2, 3});
        Run("SelectLayerByLocation", {"zones", "INTERSECT", "in_memory/towns", "#", "SUBSET_SELECTION", "INVERT"});
        EXPECT_EQ(Names("zones"), "x") << input;
    }
}

TEST_F(Layers, SelectByLocationProjectsAndMeasuresOnTheEllipsoid) {
    // Longitude 15 on the equator has easting 500000 and northing 0 in UTM zone 33, so "a" falls
    // in the zone only once it is projected. The other isle and the ship lie on either side of the
    // 180th meridian, 0.02 degrees apart: about 1.12 kilometres at latitude 60, between the two
    // distances tried, though their plain longitudes differ by almost 360.
    MakeFeatures("in_memory/isles", "name TEXT 1", {{"POINT (15 0)", "a"}, {"POINT (179.99 60)", "b"}}, "EPSG:4326");
    MakeFeatures("in_memory/zone", "", {{"POLYGON ((499000 -9, 499000 9, 501000 9, 501000 -9, 499000 -9))"}});
    MakeFeatures("in_memory/ship", "", {{"POINT (-179.99 60)"}}, "EPSG:4326");
    MakeLayer("isles", "in_memory/isles");
    Run("SelectLayerByLocation", {"isles", "INTERSECT", "in_memory/zone"});
    EXPECT_EQ(Names("isles"), "a");
    Run("SelectLayerByLocation", {"isles", "WITHIN_A_DISTANCE_GEODESIC", "in_memory/ship", "1.2 Kilometers"});
    EXPECT_EQ(Names("isles"), "b");
    Run("SelectLayerByLocation", {"isles", "WITHIN_A_DISTANCE_GEODESIC", "in_memory/ship", "1.1 Kilometers"});
    EXPECT_EQ(Names("isles"), "");
    // A planar distance of the ground on data in degrees is taken as degrees, its length on the equator, and said so.
    MakeFeatures("in_memory/buoy", "", {{"POINT (15 0.25)"}}, "EPSG:4326");
    // One degree of the equator is about 111.32 kilometres, so 31 kilometres become 0.2785
    // degrees, enough to reach the buoy at 0.25. The same distance given in degrees needs no
    // conversion and brings no warning.
    const ToolResult planar =
        Run("SelectLayerByLocation", {"isles", "WITHIN_A_DISTANCE", "in_memory/buoy", "31 Kilometers"});
    EXPECT_THAT(planar.Log(), testing::HasSubstr("The search distance 31 Kilometers is taken as 0.2785 degrees"));
    EXPECT_EQ(Names("isles"), "a");
    EXPECT_FALSE(Run("SelectLayerByLocation", {"isles", "WITHIN_A_DISTANCE", "in_memory/buoy", "0.2785 DecimalDegrees"})
                     .Warned(269));
}

TEST_F(Layers, SelectHonoursTheExtentAndTableSelectDoesNot) {
    // This box leaves out "d" at (4 4), so Select writes "bc" while TableSelect writes "bcd".
    environment.Set("extent", "0 0 3.5 3.5");
    Run("Select", {"in_memory/towns", "some.shp", "pop > 10"});
    Run("TableSelect", {"in_memory/towns", "rows.dbf", "pop > 10"});
    // Set between parentheses as it is, this text would become a valid clause that holds for each
    // row. It has to be read as a clause by itself, where its parentheses do not match, and no
    // output may be left behind.
    EXPECT_EQ(Try("Select", {"in_memory/towns", "bad.shp", "pop > 10) OR (1 = 1"}).ErrorId(), 358);
    environment.Set("extent", "");
    EXPECT_EQ(Names("some.shp"), "bc");
    EXPECT_EQ(Names("rows.dbf"), "bcd");
    EXPECT_FALSE(DatasetExists("bad.shp"));
}

TEST_F(Layers, SelectionsFollowTheirRowsThroughADeletion) {
    MakeTable("towns.csv", "name TEXT 8, pop LONG", {{"a", 10}, {"b", 20}, {"c", 30}, {"d", 40}});
    MakeTowns("towns.shp");
    MakeTowns("city.gpkg/towns");
    for (const String path : {"towns.csv", "towns.shp", "city.gpkg/towns"}) {
        LayerStore::Session().Clear();
        Run("MakeTableView", {path, "view"});
        Run("MakeTableView", {path, "gone"});
        // One view keeps a selected row after the deletion and the other loses its only one. The
        // second must end with an empty selection; falling back to no selection would show "bcd".
        Choose("view", "name IN ('a', 'c')");
        Choose("gone", "name = 'a'");
        Run("MakeXYEventLayer", {"view", "pop", "pop", "events"});

        AutoEditSession edit(OpenTable(path));
        // Deletes the row of "a", whose id is asked of the table. Where a row's id is its place in
        // the table, "c" moves up by one, and a selection that kept the old number would then
        // point at "d".
        edit.Delete(*edit.GetTable().SelectIds().begin());
        edit.Commit();
        EXPECT_EQ(Names("view"), "c") << path;
        EXPECT_EQ(Names("events"), "c") << path;
        EXPECT_EQ(Names("gone"), "") << path;
    }
}

TEST_F(Layers, SelectionsInAReplacedDatasetBecomeEmpty) {
    environment.overwriteOutputs = true;
    for (const String path : {"towns.shp", "city.gpkg/towns", "in_memory/copy"}) {
        MakeTowns(path);
        Run("MakeFeatureLayer", {path, "towns"});
        Choose("towns", "name = 'a'");
        Run("MakeFeatureLayer", {"towns", "made"});
        // Writes a second dataset into the same folder or database. That must leave the selection
        // alone, so a change to the surroundings is not enough to empty it.
        MakeTowns(GPCatalogPath(path).GetPath() + "/other");
        EXPECT_EQ(Names("towns"), "a") << path;

        // Replaces the dataset by one that starts with "b", so an id kept from the old rows could
        // now point at another town. The layer made from the first layer has to lose its row as
        // well.
        Run("Select", {"in_memory/towns", path, "pop > 10"});
        EXPECT_EQ(Names("towns"), "") << path;
        EXPECT_EQ(Names("made"), "") << path;
    }
}

}  // namespace
}  // namespace kessaline

namespace kessaline {
namespace {

/// A .gpkg runs what it can of a where clause itself; each clause must select what our own reading selects, also
/// where another program stored a text in a number column, a real in a whole one, a blob, or compares texts without
/// case.
TEST_F(Layers, SelectTheSameRowsWhereTheStoreRunsTheClause) {
    MakeTable("rows.gpkg/t", "name TEXT 8, pop DOUBLE, n LONG",
              {{"a", 10.5, 1}, {"B", 20, 2}, {"b", 3, 3}, {"c", 4, 4}, {"d", Variant(), Variant()}, {Variant(), 7, 6}});
    {
        // SQLite lets a column hold values of another type, so these statements put texts and a
        // blob into the real column and 2.5 into the whole one. The collation is changed last,
        // because under NOCASE the condition name = 'b' would update the row of "B" too. The block
        // closes the connection before the view is made.
        gpkg::Database database("rows.gpkg", "rows.gpkg");
        database.Execute("UPDATE t SET pop = 'abc', n = 2.5 WHERE name = 'b'");
        database.Execute("UPDATE t SET pop = x'00', name = 12 WHERE name = 'c'");
        database.Execute("UPDATE t SET pop = ' ' WHERE name = 'd'");
        gpkg::RedeclareColumn(database, "t", "name", "TEXT(8) COLLATE NOCASE", std::nullopt);
    }
    Run("MakeTableView", {"rows.gpkg/t", "view"});
    ExpectTheStoreToSelectAsWeDo(
        "view", ClausesForEveryStore("pop", "n", "name", {"n = 2.5", "OBJECTID > 2 OR name IS NULL", "pop = '7'"}));
    const auto chosen = [&](const String& clause) { return Chosen("view", clause); };
    // SQLite orders texts and blobs above numbers, so 'abc' in the row of "b" and the blob in the
    // row of "12" pass. By that order the ' ' in the row of "d" would pass too, but it is not
    // among the expected rows.
    EXPECT_EQ(chosen("pop > 5"), "aBb12-");
}

TEST_F(Layers, SelectTheSameRowsWhereTheServerRunsTheClause) {
    const TestDatabase database;
    // The names are in a collation that puts "b" before "B", where their bytes put it after.
    database.Sql("CREATE TABLE odd (id int PRIMARY KEY, name text COLLATE \"und-x-icu\", code varchar(10), "
                 "amount numeric, ratio float8, flag boolean, day date, n int);"
                 "INSERT INTO odd VALUES (1, 'a', 'x', 1.5, 0.5, true, '2024-01-01', 1), "
                 "(2, 'it''s', 'Y', 20, 'NaN', false, '2024-03-01', 2), (3, 'B', NULL, NULL, 3, NULL, NULL, NULL), "
                 "(4, 'b', 'x''y', 123456789012345678901234567890, '-Infinity', true, '2025-12-31', 4), "
                 "(5, NULL, 'é', 0.1, NULL, false, '2024-01-01', 5), (6, 'é', 'z', -3, 1e300, true, NULL, 6)");
    Run("MakeTableView", {"db.brv/odd", "view"});
    // PostgreSQL puts NaN above other numbers, so left to itself it would take the second row for
    // ratio > 1. The largest amount has 30 digits, more than a double or an int8 holds exactly.
    ExpectTheStoreToSelectAsWeDo("view", ClausesForEveryStore("ratio", "n", "name",
                                                              {"amount > 1",
                                                               "amount < 1",
                                                               "amount = 0.1",
                                                               "amount > 1e29",
                                                               "ratio > 1",
                                                               "ratio < 1",
                                                               "NOT ratio > 1",
                                                               "name = 'it''s'",
                                                               "name > 'B'",
                                                               "name >= 'é'",
                                                               "code IN ('x', 'x''y')",
                                                               "code IS NULL OR code = 'Y'",
                                                               "flag = 1",
                                                               "flag = 0 OR n > 4",
                                                               "NOT (flag = 1)",
                                                               "day > DATE '2024-02-01'",
                                                               "n BETWEEN 2 AND 5",
                                                               "id > 2 AND name IS NOT NULL",
                                                               "(n > 2) = (ratio > 1)",
                                                               "TRUE AND n < 3"}));
    const auto chosen = [&](const String& clause) { return Chosen("view", clause); };
    // The row of "it's" holds NaN, which counts as null here although the server's own IS NULL is
    // false for it.
    EXPECT_EQ(chosen("ratio IS NULL"), "it's-");
    EXPECT_EQ(chosen("name < 'c' AND n BETWEEN 2 AND 5"), "b");
    // Without this check the comparisons above would also pass if the server were sent no
    // condition at all.
    EXPECT_THAT(TestDatabase::ServerLog(), testing::HasSubstr("\"n\"::int8 >= 2"));
}

TEST_F(Layers, CountOnlyTheSelectedRowsThatAreStillThere) {
    std::vector<std::vector<Variant>> rows;
    for (int i = 0; i < 200; ++i)
        rows.push_back({i});
    const TestDatabase database;
    for (const String path : {"rows.gpkg/t", "db.brv/t"}) {
        // Another program takes rows away, which the selection of this session does not follow.
        const auto remove = [&](StringView test) {
            if (path.starts_with("db.brv"))
                database.Sql(Format("DELETE FROM t WHERE {}", test));
            else
                gpkg::Database("rows.gpkg", "rows.gpkg").Execute(Format("DELETE FROM t WHERE {}", test));
        };
        MakeTable(path, "n LONG", rows);
        const String view = "view of " + path;
        Run("MakeTableView", {path, view});
        const auto count = [&] { return Run("GetCount", {view}).Output("row_count"); };
        // Selects 190 of the 200 rows. Of the rows then removed, 50 and 199 are selected and 5 is
        // not, which leaves 188; taking away the rest below 10 changes nothing. The last clause
        // finds 10 to 19, because the rows below 10 are gone.
        Choose(view, "n >= 10");
        EXPECT_EQ(count(), "190") << path;
        remove("n IN (5, 50, 199)");
        EXPECT_EQ(count(), "188") << path;
        remove("n < 10");
        EXPECT_EQ(count(), "188") << path;
        Choose(view, "n < 20");
        EXPECT_EQ(count(), "10") << path;
    }
}

}  // namespace
}  // namespace kessaline
