/*
 * Tests two tools that change their inputs in place: Integrate, which moves nearby vertices and
 * lines together, and EraseClipFeatures, which removes points on one side of a set of polygons.
 * Because the inputs are altered, tests build them again before each run or keep a copy of their
 * values to compare with. Much of the checking is about what must stay as it was: features of the
 * first rank, heights, and whole tables when a run is refused or fails midway.
 */
#include "host/data/fault_injection.h"
#include "support/tool_test.h"

namespace kessaline {
namespace {

using testing::HasSubstr;

class IntegrateTool : public ToolTest {
protected:
    // With a tolerance of 0.5 this covers three effects: a gap of 0.2 between line ends at 10 and
    // 10.2, a crossing at 5 0 where neither line has a vertex, and a line of 0.1 that shrinks to a
    // point.
    void MakeLines(const String& first, const String& second) {
        MakeFeatures(first, "n LONG", {{"LINESTRING(0 0,10 0)", 1}, {"LINESTRING(50 0,50.1 0)", 2}});
        MakeFeatures(second, "n LONG", {{"LINESTRING(10.2 0,20 0)", 3}, {"LINESTRING(5 -5,5 5)", 4}});
    }
};

TEST_F(IntegrateTool, MovesTheHigherRankAndDeletesWhatCollapses) {
    // The same outcome is expected from a shapefile, a GeoPackage and a geodatabase.
    for (const String pattern : {"{}.shp", "city.gpkg/{}", "city.gdb/{}"}) {
        const String a = sandbox / Format(pattern, "a"), b = sandbox / Format(pattern, "b");
        MakeLines(a, b);
        // Rank 1 goes to b, so b's end at 10.2 stays and a's end at 10 moves to it, although a is
        // listed first. The output still names the inputs in the order given.
        const ToolResult result = Run("Integrate", {Format("{} 2;{} 1", a, b), "0.5 Meters"});
        EXPECT_THAT(result.Log(), HasSubstr("were deleted"));
        EXPECT_EQ(result.Output("out_features"), a + ";" + b);
        EXPECT_EQ(ReadGrid(a, "n, @wkt"), (Grid{{1, "LINESTRING (0 0, 5 0, 10.2 0)"}})) << pattern;
        EXPECT_EQ(ReadColumn(b, "@wkt"), (Values{"LINESTRING (10.2 0, 20 0)", "LINESTRING (5 -5, 5 0, 5 5)"}));
    }
}

/// The vertex of b lies within the tolerance of one side of a's corner, and its place on that side within it of the
/// other side, which would have been bent to it, cutting the corner off.
TEST_F(IntegrateTool, TheFirstRankStaysPutWhereTheOtherComesNearACorner) {
    MakeFeatures("in_memory/a", "", {{"POLYGON((0 0,10 10,0 20,0 0))"}});
    // The vertex is 0.49 from the slanting side but 1.39 from the corner. Its nearest place on
    // that side, about 0.92 0.92, is within 1 of the upright side as well, so it goes to the
    // corner itself.
    MakeFeatures("in_memory/b", "", {{"LINESTRING(1.27 0.57,6 -5)"}});
    const Values before = ReadColumn("in_memory/a", "@wkt");
    Run("Integrate", {"in_memory/a 1;in_memory/b 2", "1"});
    EXPECT_EQ(ReadColumn("in_memory/a", "@wkt"), before);
    EXPECT_EQ(ReadColumn("in_memory/b", "@wkt"), (Values{"LINESTRING (0 0, 6 -5)"}));
}

/// A tolerance of the ground on data in degrees is taken as degrees, its length on the equator, and said so, naming
/// the first input.
TEST_F(IntegrateTool, SaysThatALengthOnDataInDegreesIsTakenAsDegrees) {
    MakeFeatures("in_memory/a", "", {{"LINESTRING (10 60, 10.001 60)"}}, "EPSG:4326");
    MakeFeatures("in_memory/b", "", {{"LINESTRING (10.0015 60, 10.003 60)"}}, "EPSG:4326");
    // A degree on the equator is about 111,319 meters, so 100 meters become 0.0008983 degrees,
    // enough to close the gap of 0.0005.
    const ToolResult run = Run("Integrate", {"in_memory/a 1;in_memory/b 2", "100 Meters"});
    EXPECT_THAT(run.Log(), HasSubstr("in_memory/a has no projected coordinate system"));
    EXPECT_THAT(run.Log(), HasSubstr("The XY tolerance 100 Meters is taken as 0.0008983 degrees"));
    // A tolerance already in degrees needs no conversion and so brings no warning.
    EXPECT_FALSE(Run("Integrate", {"in_memory/a 1;in_memory/b 2", "0.0009 DecimalDegrees"}).Warned(269));
}

TEST_F(IntegrateTool, WritesEachInputInItsOwnSystemAndEachTableOnce) {
    MakeFeatures("in_memory/metres", "", {{"POINT(500000 0)"}});
    MakeFeatures("in_memory/degrees", "", {{"POINT Z(15.000001 0 7)"}}, "EPSG:4326");
    // The degrees table is listed twice but must be written once. Its point is about 0.1 meters
    // from the other and has to end at 15 degrees, in its own system, with its height kept.
    Run("Integrate", {"in_memory/metres 1;in_memory/degrees 2;in_memory/degrees 2", "1"});
    const Vertex moved = ReadShapes("in_memory/degrees").at(0).VertexAt(0);
    EXPECT_NEAR(moved.x, 15, 1e-10);
    EXPECT_EQ(moved.z, 7);
    EXPECT_EQ(Try("Integrate", {"in_memory/metres", "200 Kilometers"}).ErrorId(), 81);
}

TEST_F(IntegrateTool, NeverCutsOffWhatLiesBeyondTheSystemOfTheFirstInput) {
    MakeFeatures("in_memory/metres", "", {{"LINESTRING(520000 -9,520000 9)"}});
    // The line runs along the equator far past what the system in meters can hold. With that
    // system first the run must fail and name the feature, not write a shortened line.
    MakeFeatures("in_memory/degrees", "", {{"LINESTRING(14 0,16 0,60 0,170 0)"}}, "EPSG:4326");
    const Values before = ReadColumn("in_memory/degrees", "@wkt");
    EXPECT_THAT(Try("Integrate", {"in_memory/metres;in_memory/degrees"}).ErrorText(),
                HasSubstr("feature 1 of in_memory/degrees"));
    EXPECT_EQ(ReadColumn("in_memory/degrees", "@wkt"), before);
    Run("Integrate", {"in_memory/degrees;in_memory/metres"});
    // With degrees as the first system the line fits. Its four vertices gain a fifth where the
    // other line crosses it.
    EXPECT_EQ(ReadShapes("in_memory/degrees").at(0).VertexCount(), 5);
}

TEST_F(IntegrateTool, AFailedWriteChangesNoTable) {
    // b is always in the GeoPackage, so the first case has both tables in one container and the
    // other two spread them over two, where one may be written before the other fails.
    for (const String first : {"city.gpkg/a", "city.gdb/a", "a.shp"}) {
        const String a = sandbox / first, b = sandbox / "city.gpkg/b";
        MakeLines(a, b);
        const Grid oldA = ReadGrid(a, "@wkt"), oldB = ReadGrid(b, "@wkt");
        Layer& layer = MakeLayer("selected", a);
        // Selects every row explicitly, so the test can see what becomes of a selected row that
        // the tool deletes.
        layer.selection = layer.table->SelectIds();
        // Moves the fault one write further each time until a run finishes without meeting it.
        // After each failed run both tables must read as before, whichever write it was.
        for (int nth = 1;; ++nth) {
            const InjectedFault fault(DataOperation::Write, nth);
            const ToolResult result = Try("Integrate", {"selected;" + b, "0.5"});
            ASSERT_NE(result.ok, fault.HasFired());
            if (result.ok)
                break;
            // A failed write must be told apart from a cancelled run.
            EXPECT_NE(result.status, E_ABORT);
            ASSERT_EQ(ReadGrid(a, "@wkt"), oldA) << nth;
            ASSERT_EQ(ReadGrid(b, "@wkt"), oldB) << nth;
        }
        // The collapsed line is gone from the selection as well as from the table.
        EXPECT_EQ(ReadColumn("selected", "n"), Values{1}) << first;
    }
}

class EraseClipFeatures : public ToolTest {
protected:
    EraseClipFeatures() {
        // The polygons overlap from x = 5 to 9. The point at 7 1 lies in both and must still count
        // as inside.
        MakeFeatures("in_memory/area", "", {{"POLYGON((0 0,0 9,9 9,9 0,0 0))"}, {"POLYGON((5 0,5 9,12 9,12 0,5 0))"}});
        environment.Set("workspace", "in_memory");
    }

    // Called before each run, since the tool edits this table itself. The first feature has points
    // inside, outside and on the boundary; the second is wholly inside and the third wholly
    // outside.
    void MakePoints() {
        MakeFeatures("in_memory/points", "",
                     {{"MULTIPOINT((7 1),(20 1),(0 4),(21 1))"}, {"MULTIPOINT((1 1))"}, {"MULTIPOINT((30 1))"}});
    }
    Values Points() const { return ReadColumn("in_memory/points", "@wkt"); }
};

TEST_F(EraseClipFeatures, RemovesThePointsOnOneSideAndCountsTheBoundaryAsInside) {
    const Values outside{"MULTIPOINT ((20 1), (21 1))", "MULTIPOINT ((30 1))"};
    const Values inside{"MULTIPOINT ((7 1), (0 4))", "MULTIPOINT ((1 1))"};
    // This extent is far from all the points, yet the results are the same: the tool does not use
    // it.
    environment.Set("extent", "100 100 200 200");
    // Left out, the operation is INSIDE, and its case does not matter. A feature that loses all
    // its points is deleted as a row, so two of the three remain each time.
    for (const auto& [operation, left] : {std::pair{"#", outside}, {"INSIDE", outside}, {"outside", inside}}) {
        MakePoints();
        Run("EraseClipFeatures", {"points", "area", operation});
        EXPECT_EQ(Points(), left) << operation;
    }
}

TEST_F(EraseClipFeatures, DeletesNothingOnAnUnknownOperationOrWithoutPolygons) {
    MakePoints();
    const Values before = Points();
    MakeLayer("nothing", "in_memory/area", "1 = 0");
    // With no polygons every point would be outside, and OUTSIDE would empty the table, so the run
    // has to fail.
    EXPECT_FALSE(Try("EraseClipFeatures", {"points", "nothing", "OUTSIDE"}).ok);

    // Executes the call directly, so the tool itself has to turn down the unknown word and not
    // treat it as one of the two operations.
    ToolCall unvalidated("EraseClipFeatures", environment);
    unvalidated.SetInOrder(StringArray{"points", "area", "WITHIN"});
    GPMessages messages;
    EXPECT_TRUE(Failed(unvalidated.Execute(nullptr, messages)));
    EXPECT_EQ(Points(), before);
}

}  // namespace
}  // namespace kessaline
