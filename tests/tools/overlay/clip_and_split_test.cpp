/*
 * Tests the overlay tools Clip, which keeps the parts of features inside a set of polygons, and
 * Split, which writes the pieces inside each zone to an output named after the zone's value.
 * Inputs are built from well-known text, mostly in memory, and outputs are read back as text,
 * lengths, areas or dataset names. The Split tests also make single writes fail, to show that a
 * failed run leaves no outputs behind. They write to a folder, a GeoPackage and a database, whose
 * rules for names differ.
 */
#include <filesystem>

#include "host/data/fault_injection.h"
#include "support/postgres.h"
#include "support/tool_test.h"

namespace kessaline {
namespace {

using testing::UnorderedElementsAre;

// Spans y 0 to 10 whatever the x range, so the area of a strip is ten times its width.
String Strip(double from, double to) {
    return ToWkt(Geometry::Rectangle({from, 0, to, 10}));
}

class Clip : public ToolTest {
protected:
    /// Two overlapping polygons that cover 0 0 to 20 10, but for a hole.
    Clip() {
        MakeFeatures("in_memory/area", "",
                     {{"POLYGON((0 0,0 10,12 10,12 0,0 0),(2 2,4 2,4 4,2 4,2 2))"}, {Strip(10, 20)}});
        environment.Set("workspace", "in_memory");
        environment.overwriteOutputs = true;
    }
};

TEST_F(Clip, GivesTheSameWithAndWithoutATolerance) {
    // Each shape is paired with the rows expected from it; an empty list means no row at all.
    // Lines keep their direction and are not cut where the two polygons overlap, at x 10 to 12.
    // Boundaries count as inside, those of the hole too, but a line that merely touches one at a
    // point gives nothing. Z and M are interpolated: the cut at x = 0 is halfway from -10 to 10,
    // so z is 4 and m is 20.
    const std::pair<String, Values> cases[] = {
        {"LINESTRING(25 3,-5 3)", {"MULTILINESTRING ((20 3, 4 3), (2 3, 0 3))"}},
        {"MULTILINESTRING((5 5,6 6),(6 6,7 5),(30 0,31 0))", {"MULTILINESTRING ((5 5, 6 6), (6 6, 7 5))"}},
        {"LINESTRING(5 5,9 9,9 5,5 9)", {"LINESTRING (5 5, 9 9, 9 5, 5 9)"}},
        {"LINESTRING(-5 0,5 0)", {"LINESTRING (0 0, 5 0)"}},
        {"LINESTRING(-5 5,0 6,-5 7)", {}},
        {"LINESTRING(-1 1,1 -1)", {}},
        {"LINESTRING ZM(-10 5 0 10,10 5 8 30)", {"LINESTRING ZM (0 5 4 20, 10 5 8 30)"}},
        {"MULTIPOINT((3 3),(20 5),(21 5),(1 1))", {"MULTIPOINT ((20 5), (1 1))"}},
        {"POINT(4 3)", {"POINT (4 3)"}},
    };
    for (const auto& [shape, expected] : cases) {
        // The second feature has no shape and must never add a row, which is why each expected
        // list has one value at most.
        MakeFeatures("in_memory/in", "", {{shape}, {"NULL"}});
        for (const String tolerance : {"#", "0.001"}) {
            // A run that leaves no features still succeeds, but with a warning.
            EXPECT_EQ(Run("Clip", {"in", "area", "out", tolerance}).Warned(117), expected.empty());
            EXPECT_EQ(ReadColumn("in_memory/out", "@wkt"), expected) << shape << " at " << tolerance;
        }
    }
}

TEST_F(Clip, KeepsArcs) {
    MakeFeatures("in_memory/in", "", {{"CIRCULARSTRING(14 -5,19 0,14 5)"}});
    Run("Clip", {"in", "area", "out"});
    const Geometry piece = ReadShapes("in_memory/out").at(0);
    EXPECT_TRUE(piece.HasCurves());
    // The arc is a half circle of radius 5 around 14 0. The half of it above y = 0 remains, a
    // quarter circle of length 2.5 * pi = 7.85398.
    EXPECT_NEAR(piece.Length(), 7.85398, 1e-3);
}

TEST_F(Clip, CutsEachPolygonAsAWholeAndNeedsClipFeaturesOfItsDimension) {
    MakeFeatures("in_memory/in", "name TEXT 5",
                 {{Strip(5, 30), "wide"}, {Strip(6, 7), "thin"}, {Strip(40, 50), "far"}});
    Run("Clip", {"in", "area", "out"});
    // The wide strip is cut to x 5 to 20, so 15 * 10 = 150. The part where both clip polygons lie
    // is counted once and gives no second row.
    EXPECT_EQ(ReadGrid("in_memory/out", "name, @area"), (Grid{{"wide", 150.0}, {"thin", 10.0}}));

    MakeFeatures("in_memory/line", "", {{"LINESTRING(0 0,9 9)"}});
    EXPECT_EQ(Try("Clip", {"in", "line", "out"}).ErrorId(), 438);
}

TEST_F(Clip, HonoursTheExtentAndAnEmptySelection) {
    MakeFeatures("in_memory/in", "n LONG", {{"POINT(1 1)", 1}, {"POINT(15 1)", 2}});
    MakeLayer("nothing", "in_memory/area", "1 = 0");
    // A layer whose condition matches no row clips with nothing; it does not fall back to the
    // whole table.
    EXPECT_TRUE(Run("Clip", {"in", "nothing", "out"}).Warned(117));
    environment.Set("extent", "11 0 30 30");
    Run("Clip", {"in", "area", "out"});
    // Both points lie in the area, but only the one at x = 15 is also inside the extent, which
    // starts at 11.
    EXPECT_EQ(ReadColumn("in_memory/out", "n"), Values{2});
}

class SplitTool : public ToolTest {
protected:
    SplitTool() {
        MakeFeatures("in_memory/roads", "road TEXT 9",
                     {{"LINESTRING(0 5,100 5)", "high"}, {"LINESTRING(0 6,5 6)", "low"}});
        std::filesystem::create_directory(folder);
    }

    // Gives the bare names of the datasets in a workspace, without their paths. Callers that
    // compare several names do so in any order.
    StringArray Names(const String& workspace) const {
        StringArray names;
        for (const String& path : ListChildren(workspace))
            names.push_back(GPCatalogPath(path).GetFile());
        return names;
    }

    // Default member initializers run after the base class is built and before the constructor's
    // body, so the path is ready when the body creates the folder.
    const String folder = sandbox / "parts";
};

TEST_F(SplitTool, WritesOneOutputForEachValue) {
    MakeFeatures("in_memory/zones", "name TEXT 9",
                 {{Strip(0, 10), "west"},
                  {Strip(8, 20), " west "},
                  {Strip(15, 30), "east"},
                  {Strip(30, 40), null},
                  {Strip(40, 50), " "},
                  {Strip(200, 210), "far"}});
    MakeLayer("high", "in_memory/roads", "road = 'high'");
    EXPECT_EQ(Run("Split", {"high", "in_memory/zones", "name", folder}).Output("out_workspace2"), folder);
    // Values are trimmed, so both west zones share one output. Null and blank values give none,
    // and neither does far, which no road reaches.
    EXPECT_THAT(Names(folder), UnorderedElementsAre("east.shp", "west.shp"));
    // Pieces are cut at the borders of every zone: 0 to 8, 8 to 10, 10 to 15 and 15 to 20. The
    // overlap of the two west zones comes out once, and the last piece is also in the east output.
    EXPECT_EQ(ReadGrid(folder + "/west.shp", "road, @length"),
              (Grid{{"high", 8.0}, {"high", 2.0}, {"high", 5.0}, {"high", 5.0}}));
    EXPECT_EQ(ReadColumn(folder + "/east.shp", "@length"), (Values{5.0, 10.0}));
}

TEST_F(SplitTool, ValuesBecomeDistinctNamesInsideTheWorkspace) {
    Grid zones;
    // These values clash or are unfit as names: a path, names that differ only in case or in a
    // space, a dot inside, and a leading digit.
    for (const char* name : {"../x", "a b", "a_b", "A_B", "St. Ives", "7"})
        zones.push_back({Strip(10 * zones.size(), 10 * zones.size() + 9), name});
    MakeFeatures("in_memory/zones", "name TEXT 9", zones);

    Run("Split", {"in_memory/roads", "in_memory/zones", "name", folder});
    EXPECT_THAT(Names(folder),
                UnorderedElementsAre("_._x.shp", "a b.shp", "a_b_1.shp", "A_B.shp", "St. Ives.shp", "7.shp"));
    const String container = sandbox / "parts.gpkg";
    CreateWorkspace(container);
    Run("Split", {"in_memory/roads", "in_memory/zones", "name", container});
    // Spaces and dots are replaced here too, so "a b" now clashes with a_b and A_B and two of the
    // three need a number. The name 7 gets a letter in front.
    EXPECT_THAT(Names(container), UnorderedElementsAre("___x", "a_b_1", "a_b_2", "A_B", "St__Ives", "T7"));
}

TEST_F(SplitTool, WritesNothingUnlessItCanWriteAll) {
    MakeFeatures("in_memory/zones", "name TEXT 9", {{Strip(0, 10), "east"}, {Strip(10, 20), "roads"}});
    // The zone roads would overwrite the input itself. The check has to come before any writing,
    // as east is free but must not appear either.
    EXPECT_EQ(Try("Split", {"in_memory/roads", "in_memory/zones", "name", "in_memory"}).ErrorId(), 670);
    EXPECT_FALSE(DatasetExists("in_memory/east"));

    // Fails the first write, then the second, and so on, until a run ends without reaching the
    // fault. Each run must either succeed or have met the fault, so an error that is swallowed
    // stops the test.
    for (int nth = 1;; ++nth) {
        const InjectedFault fault(DataOperation::Write, nth);
        const bool ok = Try("Split", {"in_memory/roads", "in_memory/zones", "name", folder}).ok;
        ASSERT_NE(ok, fault.HasFired());
        if (ok)
            break;
        ASSERT_TRUE(std::filesystem::is_empty(folder));
    }
    // The successful run left its outputs in the folder, and this fixture does not allow
    // overwriting.
    EXPECT_EQ(Try("Split", {"in_memory/roads", "in_memory/zones", "name", folder}).ErrorId(), 258);
}

TEST_F(SplitTool, NeedsFewConnectionsAndTakesEarlierOutputsBackWhenALateOneFails) {
    const TestDatabase database;
    Grid zones;
    // Strips half a unit wide cover x 0 to 55, and the long road crosses each of them, so all 110
    // zones have an output.
    for (int zone = 0; zone < 110; ++zone)
        zones.push_back({Strip(zone / 2.0, (zone + 1) / 2.0), Format("z{}", zone)});
    MakeFeatures("in_memory/zones", "name TEXT 9", zones);
    {
        const InjectedFault fault(DataOperation::Write, 40);
        EXPECT_FALSE(Try("Split", {"in_memory/roads", "in_memory/zones", "name", "db.brv"}).ok);
    }
    EXPECT_EQ(Names("db.brv"), StringArray{});
    // The same names are used again after the failed run, so anything it had left behind would be
    // in the way.
    Run("Split", {"in_memory/roads", "in_memory/zones", "name", "db.brv"});
    EXPECT_EQ(Names("db.brv").size(), zones.size());
}

}  // namespace
}  // namespace kessaline
