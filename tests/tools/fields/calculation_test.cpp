/*
 * Runs the calculating tools, mainly CalculateField, CalculateValue and AddXYCoordinates, on small
 * tables and reads the stored values back. The first fixture repeats its tests on a shapefile, a
 * GeoPackage and a file geodatabase, so an expected value there must hold in all three formats
 * unless the test branches on the path. The tests of the second fixture make their own data, often
 * with several runs in a row, where a later run reads what an earlier one wrote. Runs that are
 * expected to be refused go through Try, whose result carries the error, and are mostly followed
 * by a read that shows the data unchanged.
 */
#include <filesystem>

#include "host/data/gpkg/sqlite.h"
#include "platform/settings.h"
#include "support/another_run.h"
#include "support/tool_test.h"

namespace kessaline {
namespace {

using testing::HasSubstr;

class CalculateField : public ToolTest, public testing::WithParamInterface<const char*> {
protected:
    void SetUp() override {
        // The second row has b = 0, so a division by b fails there and only after the first row
        // has been worked out. The 9 in result marks a row that no run has written.
        MakeFeatures(
            lots, "a LONG, b LONG, name TEXT 8, result DOUBLE",
            {{"POLYGON ((0 0, 0 2, 3 2, 3 0, 0 0))", 6, 2, "x", 9}, {"POLYGON ((0 0, 0 1, 1 1, 0 0))", 1, 0, "y", 9}});
    }

    const String lots = GetParam();
};

INSTANTIATE_TEST_SUITE_P(Formats, CalculateField, testing::Values("lots.shp", "city.gpkg/lots", "city.gdb/lots"));

TEST_P(CalculateField, WritesEitherLanguage) {
    // The product is taken before the texts are joined: "X" & 6 * 2 gives X12, and 1 * 2 gives Y2.
    // This must run before a is overwritten below.
    Run("CalculateField", {lots, "name", "UCase([name]) & [a] * 2"});
    // The first polygon is 3 by 2, hence 6. The second has b = 0, so Python's None is stored as a
    // null.
    Run("CalculateField", {lots, "result", "!shape.area! if !b! != 0 else None", "PYTHON_9.3"});
    // The iterator is made once by the code block and moves on by one for each row, giving 5 and
    // then 6. A block run again for each row would give 5 twice.
    Run("CalculateField", {lots, "a", "next(ids)", "python", "ids = iter(range(5, 9))"});
    // The first row gives 1 + 2 / 4 = 1.5, which a LONG stores as 2. In the second row the
    // condition fails, n is never assigned, and b reads 0 afterwards.
    Run("CalculateField", {lots, "b", "n", "VB", "If [b] > 0 Then n = 1 + [b] / 4"});
    EXPECT_EQ(ReadGrid(lots, "name, result, a, b"), (Grid{{"X12", 6, 5, 2}, {"Y2", null, 6, 0}}));
}

TEST_P(CalculateField, AFaultOnAnyRowLeavesTheTableAsItWas) {
    // The first row works out as 6 / 2 = 3 before the second divides by zero. The 9 read at the
    // end shows that this 3 was not kept.
    const ToolResult vb = Try("CalculateField", {lots, "result", "[a] / [b]"});
    EXPECT_EQ(vb.ErrorId(), 539);
    // The error names the failing row by its object id, which is read from the table because the
    // first id depends on the format.
    EXPECT_THAT(vb.ErrorText(), HasSubstr("the id " + ReadColumn(lots, "@oid")[1].ToText()));
    EXPECT_EQ(Try("CalculateField", {lots, "result", "!a! / !b!", "PYTHON"}).ErrorId(), 539);
    // A .dbf widens its column to hold a text up to the 254 bytes that it holds at most.
    EXPECT_THAT(
        Try("CalculateField", {lots, "name", "String(255 - [b] * 100, \"z\")"}).ErrorText(),
        HasSubstr(lots.ends_with(".shp") ? "is longer than any text that lots.shp holds, 254 bytes" : "longer than 8"));
    // A code block that does not parse has an error number of its own, apart from the 539 of an
    // expression that fails on a row.
    EXPECT_EQ(Try("CalculateField", {lots, "result", "f()", "PYTHON", "def f(:"}).ErrorId(), 989);
    EXPECT_EQ(ReadGrid(lots, "name, result"), (Grid{{"x", 9}, {"y", 9}}));
}

TEST_P(CalculateField, AnExpressionWithoutFieldsIsEvaluatedOnce) {
    // Rnd gives a new number at each call, so equal values in both rows mean that one result was
    // written to both.
    Run("CalculateField", {lots, "result", "Rnd"});
    EXPECT_EQ(ReadColumn(lots, "result")[0], ReadColumn(lots, "result")[1]);
}

TEST_P(CalculateField, SeesTheRowsAndNamesOfALayer) {
    Layer& layer = MakeLayer("view", lots, "a > 1");
    // The layer swaps the two names, so [a] reads the column b and [b] the column a: 2 - 6 = -4,
    // where the table's own names would give 4. The second row has a = 1, fails the layer's query
    // and keeps its 9.
    layer.fieldInfo.entries = {{"a", "b"}, {"b", "a"}};
    Run("CalculateField", {"view", "result", "[a] - [b]"});
    EXPECT_EQ(ReadColumn(lots, "result"), (Values{-4, 9}));
    // An empty selection is not the same as no selection: it chooses no rows, and the run succeeds
    // with a warning.
    layer.selection = IdSet();
    EXPECT_TRUE(Run("CalculateField", {"view", "result", "1"}).Warned(405));
}

TEST_P(CalculateField, ACodeBlockRunsThroughTheChosenRowsOfALayerInTheirOrder) {
    const String many = lots.ends_with(".shp") ? "many.shp" : lots.substr(0, lots.find('/')) + "/many";
    Grid rows;
    for (int i = 0; i < 8; ++i)
        rows.push_back({"POINT (0 0)", i % 2 == 0 ? 6 : 1, 9});
    MakeFeatures(many, "a LONG, result DOUBLE", rows);
    Layer& layer = MakeLayer("view", many, "a > 1");
    const Values ids = ReadColumn(many, "@oid");
    // The row at index 3 is selected but has a = 1, so the query leaves it out, while the one at
    // index 4 passes the query but is not selected. Rows 0, 2 and 6 remain, and the counter n,
    // kept from row to row, numbers them 1, 2, 3.
    layer.selection = IdSet({ids[0].Integer(), ids[2].Integer(), ids[3].Integer(), ids[6].Integer()});
    Run("CalculateField",
        {"view", "result", "f()", "PYTHON_9.3", "n = 0\ndef f():\n    global n\n    n += 1\n    return n"});
    EXPECT_EQ(ReadColumn(many, "result"), (Values{1, 9, 2, 9, 9, 9, 3, 9}));
}

TEST_P(CalculateField, WritesTheBaseTableOfAJoin) {
    MakeTable("city.gpkg/rates", "a LONG, rate DOUBLE", {{6, 0.5}});
    MakeLayer("view", lots);
    // KEEP_COMMON drops the second row from the view, since its a = 1 has no rate. It therefore
    // keeps its 9, while the first row gets 6 * 0.5 = 3.
    Run("AddJoin", {"view", "a", "city.gpkg/rates", "a", "KEEP_COMMON"});
    Run("CalculateField", {"view", "lots.result", "!lots.a! * !rate!", "PYTHON"});
    EXPECT_EQ(ReadColumn(lots, "result"), (Values{3, 9}));
    // Through a join only the base table can be written; a field of the joined table is refused.
    EXPECT_EQ(Try("CalculateField", {"view", "rates.rate", "1"}).ErrorId(), 728);
    // Both tables have a field a, so the bare name is ambiguous and the error offers the two full
    // names. The bare !rate! above works because one table alone has it.
    EXPECT_THAT(Try("CalculateField", {"view", "lots.result", "[a]"}).ErrorText(),
                HasSubstr("write lots.a or rates.a"));
}

TEST_P(CalculateField, AChangeOfFieldsThatAnotherProgramMadeAfterTheReadIsToldNamingTheTableAsGiven) {
    if (lots.starts_with("city.gdb"))
        GTEST_SKIP() << "an edit of a .gdb works on a copy of the table";
    // As the run begins, another program gives the table a field more.
    AnotherRunAt elsewhere(1, [&] {
        if (lots.ends_with(".shp")) {
            MakeTable("other.dbf", "a LONG, b LONG, name TEXT 8, result DOUBLE, more LONG",
                      {{6, 2, "x", 9, 1}, {1, 0, "y", 9, 1}});
            // The new .dbf takes the place of the old one under the same name, with the same rows
            // and one field more. The other parts of the shapefile stay as they are.
            std::filesystem::rename(sandbox / "other.dbf", sandbox / "lots.dbf");
        } else {
            gpkg::Database("city.gpkg", "city.gpkg").Execute("ALTER TABLE lots ADD COLUMN more INTEGER");
        }
    });
    const ToolResult refused = Try("CalculateField", {lots, "result", "1"}, &elsewhere);
    // Unless the run reached the point where the other program steps in, the refusal checked below
    // would show nothing, so the test ends here.
    ASSERT_GE(elsewhere.asked, 1);
    EXPECT_EQ(refused.ErrorText(),
              Format("Another program has changed {} since it was opened. Run the tool again.", lots));
    EXPECT_EQ(ReadColumn(lots, "result"), (Values{9, 9}));
}

class Calculations : public ToolTest {};

TEST_F(Calculations, RealsRoundedIntoWholeNumbersAreToldOncePerField) {
    MakeFeatures("t.gpkg/t", "n LONG, s SHORT, area DOUBLE",
                 {{"POINT (0 0)", 0, 0, 0.042}, {"POINT (1 1)", 0, 0, 0.241}, {"POINT (2 2)", 0, 0, 2.5}});
    const ToolResult rounded = Run("CalculateField", {"t.gpkg/t", "n", "!area! * 10", "PYTHON_9.3"});
    EXPECT_THAT(rounded.Log(), HasSubstr("The field n of t.gpkg/t holds whole numbers (LONG), so values with a "
                                         "fraction are rounded as they go into it, such as 0.42 as 0."));
    // The first and the last place of the phrase are the same, so it stands in the log once,
    // although two of the rows were rounded.
    EXPECT_EQ(rounded.Log().find("holds whole numbers"), rounded.Log().rfind("holds whole numbers"));
    // The products are 0.42, 2.41 and 25, stored as 0, 2 and 25.
    EXPECT_EQ(ReadColumn("t.gpkg/t", "n"), (Values{0, 2, 25}));
    // Whole values, and reals into a field of reals, go without a word.
    EXPECT_THAT(Run("CalculateField", {"t.gpkg/t", "s", "!area! * 0 + 7", "PYTHON_9.3"}).Log(),
                testing::Not(HasSubstr("holds whole numbers")));
    EXPECT_THAT(Run("CalculateField", {"t.gpkg/t", "area", "!area! / 3", "PYTHON_9.3"}).Log(),
                testing::Not(HasSubstr("holds whole numbers")));
    // Rows appended through a field map are counted.
    MakeFeatures("s.gpkg/s", "n DOUBLE", {{"POINT (0 0)", 0.5}, {"POINT (1 1)", 3}, {"POINT (2 2)", -1.25}});
    // Of the three appended values, 0.5 and -1.25 have a fraction and are counted; 3 is whole and
    // is not.
    EXPECT_THAT(Run("Append", {"s.gpkg/s", "t.gpkg/t", "NO_TEST"}).Log(),
                HasSubstr("2 value(s) with a fraction were rounded into the field n of t.gpkg/t, which holds whole "
                          "numbers (LONG)."));
}

TEST_F(Calculations, ValuesThatNoFieldHoldsAreRefusedInOurWords) {
    MakeFeatures("t.gpkg/t", "n LONG, big BIGINTEGER, d DOUBLE", {{"POINT (0 0)", 1, 1, 1.5}});
    // 2**63 is one more than the largest signed 64-bit integer. 10**400 has 401 digits, so the
    // message shows only its two ends and the count of digits.
    for (const auto& [field, expression, refusal] : std::vector<std::tuple<String, String, String>>{
             {"d", "float('nan')", "the result is not a number (nan), which no field can hold"},
             {"big", "2**63", "the value \"9223372036854775808\" does not fit the type BIGINTEGER"},
             {"big", "2**64 + 1", "the value \"18446744073709551617\" does not fit the type BIGINTEGER"},
             {"n", "10**400", "the whole number 10000000000000000000...0000000000, of 401 digits, does not fit"},
         }) {
        const ToolResult refused = Try("CalculateField", {"t.gpkg/t", field, expression, "PYTHON_9.3"});
        EXPECT_THAT(refused.ErrorText(), HasSubstr(refusal)) << expression;
    }
    EXPECT_EQ(ReadGrid("t.gpkg/t", "n, big, d"), (Grid{{1, 1, 1.5}}));
    // A real takes a whole number that it holds, as Python's float() would.
    Run("CalculateField", {"t.gpkg/t", "d", "2**64 + 1", "PYTHON_9.3"});
    // A double has 53 bits for its digits, too few for 2**64 + 1, so the nearest real, 2**64, is
    // stored instead of a refusal.
    EXPECT_EQ(ReadColumn("t.gpkg/t", "d"), (Values{0x1p64}));
    // A text that reads as a real is rounded as the real is, and said.
    for (const auto& [expression, language] : {std::pair("'3.7'", "PYTHON_9.3"), std::pair("\"3.7\"", "VB")}) {
        EXPECT_THAT(Run("CalculateField", {"t.gpkg/t", "n", expression, language}).Log(),
                    HasSubstr("values with a fraction are rounded as they go into it, such as 3.7 as 4."));
    }
}

TEST_F(Calculations, ATextWithANulIsRefusedWhereTheStoreWouldCutIt) {
    for (const String path : {"t.shp", "t.gdb/t", "t.gpkg/t"}) {
        MakeFeatures(path, "s TEXT 20", {{"POINT (0 0)", "x"}, {"POINT (1 1)", "y"}});
        // The doubled backslash leaves the escape for Python to read, so the NUL arises in the
        // expression's result and not in its source. The first row gets a valid "z", which a
        // refused run must not leave behind.
        const ToolResult result = Try("CalculateField", {path, "s", "'a\\x00b' if !s! == 'y' else 'z'", "PYTHON_9.3"});
        if (path.ends_with(".gpkg/t")) {
            EXPECT_TRUE(result.ok) << result.Log();
            // The length is given because a C string would end at the NUL and leave just "a".
            EXPECT_EQ(ReadColumn(path, "s"), (Values{"z", String("a\0b", 3)}));
            continue;
        }
        // The id is read from the table, as the formats do not number their rows from the same
        // start.
        const ObjectId second = ReadColumn(path, "@oid")[1].Integer();
        EXPECT_THAT(result.ErrorText(), HasSubstr(Format("The field s of row {} of {} cannot be written: its text "
                                                         "\"a\\x00b\" holds a NUL character at its byte 2",
                                                         second, path)));
        EXPECT_EQ(ReadColumn(path, "s"), (Values{"x", "y"})) << path;
    }
}

TEST_F(Calculations, PythonCanWriteShapes) {
    MakeFeatures("wells.shp", "d LONG", {{"POINT Z (1 2 3)", 10}});
    environment.Set("outputZValue", "7");
    // The tuple gives X = 1 + 10 = 11 and Y = 5 but no Z. The height comes from the outputZValue
    // setting, 7, and not from the 3 that the old shape had.
    Run("CalculateField", {"wells.shp", "Shape", "(!shape.firstPoint.X! + !d!, 5)", "PYTHON"});
    EXPECT_EQ(ReadShapes("wells.shp")[0], FromWkt("POINT Z (11 5 7)"));
}

TEST_F(Calculations, AUnitOnAMeasureInDegreesPointsToAnEqualAreaSystem) {
    // No factor turns square degrees into an area; in meters the factor is the way.
    MakeFeatures("w.gpkg/degrees", "a DOUBLE", {{"POLYGON ((0 60, 0 61, 1 61, 1 60, 0 60))", null}}, "EPSG:4326");
    MakeFeatures("w.gpkg/meters", "a DOUBLE", {{"POLYGON ((0 0, 0 1, 1 1, 1 0, 0 0))", null}});
    const ToolResult area = Try("CalculateField", {"w.gpkg/degrees", "a", "!shape.area@SQUAREKILOMETERS!", "PYTHON"});
    EXPECT_EQ(area.ErrorId(), 539);
    EXPECT_THAT(area.ErrorText(), HasSubstr("no factor turns square degrees into an area"));
    EXPECT_THAT(area.ErrorText(), HasSubstr("Project the data to an equal-area coordinate system first"));
    EXPECT_THAT(Try("CalculateField", {"w.gpkg/degrees", "a", "!shape.length@METERS!", "PYTHON"}).ErrorText(),
                HasSubstr("no factor turns degrees into a length"));
    // This is refused as well, but with other advice: from square meters a factor leads to the
    // unit, so the message offers one in place of a projection.
    EXPECT_THAT(Try("CalculateField", {"w.gpkg/meters", "a", "!shape.area@SQUAREKILOMETERS!", "PYTHON"}).ErrorText(),
                HasSubstr("times the factor"));
}

TEST_F(Calculations, ALabelPointHasTheHeightAndMeasureOfTheNearestPlaceOnTheOutline) {
    // The label point (2, 1) lies as near the ring's top as its bottom, whose middles have alike Z 5 and M 25. The
    // class has Z, so the ring given without takes the default Z 0.
    MakeFeatures("city.gpkg/lots", "z DOUBLE, m DOUBLE, flat DOUBLE",
                 {{"POLYGON ZM ((0 0 2 0, 0 2 2 10, 4 2 8 40, 4 0 8 50, 0 0 2 0))", null, null, null},
                  {"POLYGON ((0 0, 0 2, 4 2, 4 0, 0 0))", null, null, 1}});
    Run("CalculateField", {"city.gpkg/lots", "z", "!shape.labelPoint.Z!", "PYTHON"});
    // The second ring has no measures, and unlike Z they get no default, so its M stays null.
    Run("CalculateField", {"city.gpkg/lots", "m", "!shape.labelPoint.M!", "PYTHON"});
    Run("CalculateField", {"city.gpkg/lots", "flat", "!shape.labelPoint.X! + !shape.labelPoint.Y!", "PYTHON"});
    EXPECT_EQ(ReadGrid("city.gpkg/lots", "z, m, flat"), (Grid{{5, 25, 3}, {0, null, 3}}));
}

TEST_F(Calculations, VbReadsItsOwnDatesAndExplainsSingleQuotes) {
    MakeTable("city.gpkg/log", "day DATE, note TEXT", {{null, "kept"}});
    // VB reads the text with the month first: the first of March, not the third of January.
    Run("CalculateField", {"city.gpkg/log", "day", "\"3/1/2024\""});
    // In VB a single quote begins a comment, so what follows it would be no part of the
    // expression. The error therefore points to double quotes, and the note keeps its text.
    EXPECT_THAT(Try("CalculateField", {"city.gpkg/log", "note", "[day] 'th'"}).ErrorText(), HasSubstr("double quotes"));
    EXPECT_EQ(ReadGrid("city.gpkg/log", "day, note"), (Grid{{*DateTime::Parse("2024-03-01"), "kept"}}));
}

TEST_F(Calculations, CalculateValueGivesTheChosenType) {
    // Python's / gives the real 5.0, which the chosen type turns into the integer 5.
    const ToolResult result = Run("CalculateValue", {"half(10)", "def half(x): return x / 2", "long"});
    EXPECT_EQ(result["value"].value.Get<int64_t>(), 5);
    EXPECT_THAT(result.Log(), HasSubstr("Value = 5"));
    EXPECT_EQ(Run("CalculateValue", {"1 != 2", "#", "Boolean"})["value"].value.Get<bool>(), true);
    // No table is involved here, so exclamation marks inside a text are plain characters and do
    // not enclose a field name.
    EXPECT_EQ(Run("CalculateValue", {"'a!b!'"}).Output("value"), "a!b!");
    EXPECT_EQ(Try("CalculateValue", {"1 / 0"}).ErrorId(), 539);
    EXPECT_FALSE(Try("CalculateValue", {"'soon'", "#", "Date"}).ok);
}

TEST_F(Calculations, ASettingForbidsCodeBlocks) {
    Settings::Edit(Settings::Root::CurrentUser, [](Settings& settings) {
        settings.SetValue(R"(Software\KAVO\Ostravenna\Settings)", "AllowPythonInProc", 0);
    });
    // The code block would create the file "ran" if it were executed. With the setting at 0 the
    // parameter is disabled and the block is passed over, yet the expression is still evaluated
    // and gives 2.
    const ToolResult result = Run("CalculateValue", {"2", "open('ran', 'w')"});
    EXPECT_FALSE(result["code_block"].enabled);
    EXPECT_EQ(result.Output("value"), "2");
    EXPECT_FALSE(std::filesystem::exists("ran"));
}

TEST_F(Calculations, AddXYWritesTheCoordinatesThatTheShapesHave) {
    // POINT_X is there already as a LONG, so it is filled as it is and 1.4 becomes 1. The row
    // without a shape keeps its 8, and has nulls in the two fields that are added.
    MakeFeatures("city.gpkg/wells", "POINT_X LONG", {{"POINT Z (1.4 2 3)", 0}, {"NULL", 8}});
    Run("AddXYCoordinates", {"city.gpkg/wells"});
    EXPECT_EQ(FieldNames("city.gpkg/wells"), "POINT_X,POINT_Y,POINT_Z");
    EXPECT_EQ(ReadGrid("city.gpkg/wells", "POINT_X, POINT_Y, POINT_Z"), (Grid{{1, 2, 3}, {8, null, null}}));

    MakeFeatures("herd.shp", "n LONG", {{"MULTIPOINT (0 0, 1 1, 10 4)", 3}});
    Run("AddXYCoordinates", {"herd.shp"});
    // The point is the middle of the extent, (0 + 10) / 2 = 5 and (0 + 4) / 2 = 2, not the mean of
    // the points, whose X would be about 3.67.
    EXPECT_EQ(ReadGrid("herd.shp", "POINT_X, POINT_Y"), (Grid{{5, 2}}));
}

TEST_F(Calculations, ValuesAreWrittenThroughEventsAndJoins) {
    MakeTable("wells.csv", "x DOUBLE, y DOUBLE, last LONG", {{15, 0, 0}, {null, 1, 0}});
    MakeTable("visits.csv", "y LONG, year LONG", {{0, 2001}, {1, 1999}});
    Run("MakeXYEventLayer", {"wells.csv", "x", "y", "events", "4326"});
    Run("AddJoin", {"events", "y", "visits.csv", "y"});
    // In order of year, the row of 1999 ends where the next begins, in 2001, and the last row ends
    // at its own 2001. Both rows thus have last = 2001, and the next run adds y, 0 or 1, to it.
    Run("CalculateEndTime", {"events", "year", "last"});
    Run("CalculateField", {"events", "last", "[last] + [wells.y]"});
    environment.Set("outputCoordinateSystem", "32633");
    Run("AddXYCoordinates", {"events"});
    // The values have reached the .csv below the join and the event layer. Longitude 15 is easting
    // 500000 in the output system, and the row without an x has no point and so no coordinate.
    EXPECT_EQ(ReadGrid("wells.csv", "last, POINT_X"), (Grid{{2001, 500000}, {2002, null}}));
    EXPECT_THAT(Try("JoinField", {"events", "x", "visits.csv", "y"}).ErrorText(), HasSubstr("Remove the join"));
}

TEST_F(Calculations, AddXYProjectsTheValuesButNotTheShapes) {
    MakeFeatures("wells.shp", "n LONG", {{"POINT (500000 0)", 1}});
    environment.Set("outputCoordinateSystem", "4326");
    Run("AddXYCoordinates", {"wells.shp"});
    // Easting 500000 on the equator becomes longitude 15, while the geometry read next still has
    // its own coordinates.
    EXPECT_EQ(ReadGrid("wells.shp", "POINT_X, POINT_Y"), (Grid{{15, 0}}));
    EXPECT_EQ(ReadShapes("wells.shp")[0], FromWkt("POINT (500000 0)"));

    MakeFeatures("unknown.shp", "n LONG", {{"POINT (500000 0)", 1}}, "");
    // These coordinates are not projected: the run succeeds with a warning and writes them as they
    // stand in the shape.
    EXPECT_TRUE(Run("AddXYCoordinates", {"unknown.shp"}).Warned(517));
    EXPECT_EQ(ReadGrid("unknown.shp", "POINT_X, POINT_Y"), (Grid{{500000, 0}}));
}

}  // namespace
}  // namespace kessaline
