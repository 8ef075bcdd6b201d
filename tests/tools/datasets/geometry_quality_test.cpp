/*
 * Tests the tools that find and mend faulty shapes, CheckGeometry and RepairGeometry, and then
 * Adjust3DZ, which changes heights in place. Most tests store a faulty shape, list its problems,
 * repair it and expect an empty list afterwards, with areas or vertices to show that the right
 * part was kept. Faults that ordinary writing might put right are made by writing a .shp directly
 * or by changing bytes in a finished file.
 */
#include <numbers>

#include "host/data/folder/shp_file.h"
#include "host/geometry/set_operators.h"
#include "host/geometry/wkt.h"
#include "platform/directories.h"
#include "support/tool_test.h"

namespace kessaline {
namespace {

constexpr const char* c_square = "POLYGON ((0 0, 0 9, 9 9, 9 0, 0 0))";
// Its edges cross at (4, 4), which leaves two triangles of 16 each, so a repair should give an
// area of 32.
constexpr const char* c_bowTie = "POLYGON ((0 0, 0 8, 8 0, 8 8, 0 0))";

// Takes the rings as they are given: it neither closes nor turns them, and an empty ring still
// begins a path. The tests of faulty shapes depend on this.
Geometry Rings(const std::vector<std::vector<WKSPoint>>& rings) {
    Geometry shape(GeometryType::Polygon);
    for (const auto& ring : rings) {
        shape.BeginPath();
        for (WKSPoint point : ring)
            shape.AddPoint(point);
    }
    return shape;
}

class GeometryQuality : public ToolTest {
protected:
    GeometryQuality() {
        // A test may call Check several times, and it writes the same in_memory/problems each
        // time.
        environment.overwriteOutputs = true;
        // RepairGeometry can write its full list to a file. With TMPDIR set here, temporary files
        // go to the working directory.
        setenv("TMPDIR", std::filesystem::current_path().c_str(), 1);
    }
    ~GeometryQuality() override { unsetenv("TMPDIR"); }

    /// The problems of features, and with `ofClass` those of the class too.
    Grid Check(const String& path, bool ofClass = false) {
        Run("CheckGeometry", {path, "in_memory/problems"});
        Grid problems = ReadGrid("in_memory/problems", "FEATURE_ID, PROBLEM");
        // A FEATURE_ID of -1 marks a problem of the class as a whole, such as a missing spatial
        // index, which most tests have no interest in.
        std::erase_if(problems, [&](const Values& row) { return !ofClass && row[0] == -1; });
        return problems;
    }

    /// Replaces the last place at which a file holds some bytes.
    static void Patch(const String& path, StringView from, StringView to) {
        // Open workspaces are closed before the bytes are read, so that the change is made to a
        // finished file. Both strings should have the same length, or everything behind them would
        // move.
        CloseAllWorkspaces();
        String content = ReadFile(path);
        ReplaceFile(path, content.replace(content.rfind(from), from.size(), to));
    }
    // Gives the doubles as they lie in memory, 8 bytes each. They match a file that stores its
    // numbers in the byte order of the host.
    static String BytesOf(std::initializer_list<double> numbers) {
        return {reinterpret_cast<const char*>(numbers.begin()), numbers.size() * sizeof(double)};
    }
};

TEST_F(GeometryQuality, AShpIsJudgedAsItIsStoredAndMended) {
    const Geometry shapes[] = {
        FromWkt(c_square),
        FromWkt(c_bowTie),
        Rings({{{0, 0}, {9, 0}, {9, 9}, {0, 0}}}),
        Rings({{{0, 0}, {0, 4}, {4, 4}}}),
        Rings({{{0, 0}, {0, 2}, {0, 2}, {2, 2}, {0, 0}}}),
        {},
        Rings({{{1, 1}, {1, 1}, {1, 1}, {1, 1}}}),
        Rings({{}, {{0, 0}, {0, 6}, {6, 6}, {0, 0}}}),
    };
    // Creates eight records of attributes with sound squares. Only the .shp and .shx are then
    // replaced, so the .dbf still has a record for each of the eight shapes written below.
    MakeFeatures("f.shp", "", Grid(std::size(shapes), {c_square}));
    CloseAllWorkspaces();
    std::filesystem::remove("f.shp");
    std::filesystem::remove("f.shx");
    ShpFile file = ShpFile::Create("f.shp", "f.shx", {GeometryType::Polygon});
    for (const Geometry& shape : shapes)
        file.Append(shape);
    file.Finish();

    // The ids of a .shp count from 0: the square is 0 and has no finding, and the bow tie is 1.
    // The last shape gives two findings, for its empty first ring.
    EXPECT_EQ(Check("f.shp", true), (Grid{{1, "self intersections"},
                                          {2, "incorrect ring ordering"},
                                          {3, "unclosed rings"},
                                          {4, "short segments"},
                                          {5, "null geometry"},
                                          {6, "empty parts"},
                                          {7, "One or more of the parts of the geometry is null"},
                                          {7, "empty parts"},
                                          {-1, "could not find spatial index"}}));
    // Feature 5 had no shape from the start, and the ring of feature 6 is one point repeated, so
    // nothing remains of it. KEEP_NULL leaves both in the file without a shape.
    Run("RepairGeometry", {"f.shp", "KEEP_NULL"});
    EXPECT_EQ(Check("f.shp"), (Grid{{5, "null geometry"}, {6, "null geometry"}}));
    EXPECT_TRUE(Run("RepairGeometry", {"f.shp"}).Warned(107));
    // Without KEEP_NULL the two null features are deleted, and six areas are left. The triangles
    // follow from their sides: 9 * 9 / 2 = 40.5, 4 * 4 / 2 = 8, 2 * 2 / 2 = 2 and 6 * 6 / 2 = 18.
    EXPECT_EQ(ReadColumn("f.shp", "@area"), (Values{81, 32, 40.5, 8, 2, 18}));
    // A further run has nothing to say, so a repaired file is not changed again.
    EXPECT_THAT(Run("RepairGeometry", {"f.shp"}).messages, testing::IsEmpty());
}

TEST_F(GeometryQuality, RepairKeepsWhatAnOddNumberOfRingsSurroundAsTheOverlaysDo) {
    String grid;
    for (const int x : {0, 20, 40}) {
        for (const int y : {0, 20, 40})
            grid += Format("{}(({} {}, {} {}, {} {}, {} {}, {} {}))", grid.empty() ? "" : ", ", x, y, x, y + 20, x + 20,
                           y + 20, x + 20, y, x, y);
    }
    // The areas count what an odd number of rings surrounds. Nine squares of 400 make 3600. The
    // spikes take nothing from 80 * 80 = 6400. The island gives 6400 - 1600 + 800 = 5600. The two
    // squares give 400 + 400 - 2 * 100 = 600, as the shared corner belongs to neither.
    const std::vector<std::pair<String, double>> cases{
        // Squares side by side, as parts of one shape.
        {"MULTIPOLYGON (" + grid + ")", 3600},
        // Holes that are spikes of no width.
        {"POLYGON ((10 90, 90 90, 90 10, 10 10, 10 90), (80 70, 30 70, 30 20, 30 70, 80 70), "
         "(70 80, 70 30, 20 30, 70 30, 70 80))",
         6400},
        // An island in a hole.
        {"MULTIPOLYGON (((10 90, 90 90, 90 10, 10 10, 10 90), (30 70, 70 70, 70 30, 30 30, 30 70)), "
         "((30 60, 70 60, 70 40, 30 40, 30 60)))",
         5600},
        // Squares that overlap in a corner, which is surrounded twice.
        {"MULTIPOLYGON (((0 0, 0 20, 20 20, 20 0, 0 0)), ((10 10, 10 30, 30 30, 30 10, 10 10)))", 600},
    };
    // The cover reaches beyond every case on all sides, so Clip cuts nothing away, and its area
    // shows only how the overlay reads the rings.
    MakeFeatures("cover.gpkg/c", "", {{"POLYGON ((-10 -10, -10 110, 110 110, 110 -10, -10 -10))"}});
    for (const auto& [wkt, area] : cases) {
        SCOPED_TRACE(wkt);
        MakeFeatures("f.gpkg/f", "", {{wkt}});
        Run("Clip", {"f.gpkg/f", "cover.gpkg/c", "clipped.gpkg/c"});
        EXPECT_EQ(ReadColumn("clipped.gpkg/c", "@area"), (Values{area}));
        Run("RepairGeometry", {"f.gpkg/f"});
        EXPECT_EQ(ReadColumn("f.gpkg/f", "@area"), (Values{area}));
        EXPECT_EQ(Check("f.gpkg/f"), Grid{});
    }
}

TEST_F(GeometryQuality, RepairOfARingThatCrossesItselfOftenKeepsWhatItSurroundsAnOddNumberOfTimes) {
    // A ring that zigzags between y = 0 and y = 10 out to the east and zags back crossing itself in the middle of each
    // step: what it surrounds once is a row of diamonds, each meeting the next at a point, with half a diamond at
    // either end.
    constexpr int c_steps = 1000;
    std::vector<WKSPoint> ring;
    for (int k = 0; k <= c_steps; ++k)
        ring.push_back({10.0 * k, 10.0 * (k % 2)});
    // The way back is low where the way out was high, so the two cross at y = 5 halfway between
    // each pair of steps.
    for (int k = c_steps; k >= 0; --k)
        ring.push_back({10.0 * k, 10.0 * (1 - k % 2)});
    ring.push_back(ring.front());
    std::vector<std::vector<WKSPoint>> diamonds;
    for (int k = 0; k <= c_steps; ++k) {
        // The first and the last diamond are cut at the end of the zigzag, where one side corner
        // moves onto the upright line through x.
        const double x = 10.0 * k, left = k == 0 ? x : x - 5, right = k == c_steps ? x : x + 5;
        diamonds.push_back({{x, 0}, {left, 5}, {x, 10}, {right, 5}, {x, 0}});
    }
    const Geometry valid = Rings(diamonds);
    MakeFeatures("f.gpkg/f", "", {{ToWkt(Rings({ring}))}});
    Run("RepairGeometry", {"f.gpkg/f"});
    const Geometry repaired = ReadShapes("f.gpkg/f").at(0);
    // A whole diamond is 10 wide and 10 high, so 50. There are 999 of them and two halves, which
    // together make 50 * 1000.
    EXPECT_NEAR(repaired.Area(), 50.0 * c_steps, 1e-6);
    // Equal areas could still lie in different places. What either shape has beyond the other must
    // vanish too.
    EXPECT_LT(Difference(repaired, valid).Area() + Difference(valid, repaired).Area(), 1e-6);
    EXPECT_EQ(Check("f.gpkg/f"), Grid{});
}

TEST_F(GeometryQuality, ALargePolygonWhoseHolesTouchIsFlaggedWhereTheyCutItsInsideApartOrARingTouchesItself) {
    // A shell of 41 by 81 with 40 rows of 39 diamond holes, each touching the next at a corner and the first touching
    // the side of the shell: some 7,800 vertices, valid as it is, and six changes of it, as PostGIS judges them.
    constexpr int c_rows = 40;
    const double width = c_rows + 1, height = 2 * c_rows + 1;
    using Ring = std::vector<WKSPoint>;
    // The corners run counterclockwise, against the clockwise shell, as a hole should. The diamond
    // reaches from x to x + 1.
    const auto diamond = [](double x, double y) {
        return Ring{{x, y}, {x + 0.5, y - 0.5}, {x + 1, y}, {x + 0.5, y + 0.5}, {x, y}};
    };
    // The rows lie at y = 1, 3 and so on to 79, and their diamonds reach from x = 0 to 39. In a
    // shell 41 wide a gap stays open on the right, so the inside hangs together. In one 39 wide
    // they reach both sides and cut it into bands.
    const auto polygon = [&](double across, const std::vector<Ring>& extra, Ring shell = {}) {
        if (shell.empty())
            shell = {{0, 0}, {0, height}, {across, height}, {across, 0}, {0, 0}};
        std::vector<Ring> rings = {shell};
        for (int row = 0; row < c_rows; ++row) {
            for (int i = 0; i + 1 < c_rows; ++i)
                rings.push_back(diamond(i, 2 * row + 1));
        }
        rings.insert(rings.end(), extra.begin(), extra.end());
        return ToWkt(Rings(rings));
    };
    // Meets the two extra diamonds at the point (width + 1, 5), where one ends and the other
    // begins. Three holes at one point enclose nothing between them.
    const Ring below = {{width + 1, 5}, {width + 0.75, 4.5}, {width + 1, 4}, {width + 1.25, 4.5}, {width + 1, 5}};
    // The shell passes through (width / 2, 0) twice, going around a small triangle below its lower
    // side in between.
    const Ring loop = {{0, 0},         {0, height},         {width, height},     {width, 0},
                       {width / 2, 0}, {width / 2 + 1, -1}, {width / 2 - 1, -1}, {width / 2, 0},
                       {0, 0}};
    MakeFeatures(
        "f.gpkg/f", "case TEXT 40",
        {{polygon(width, {}), "valid"},
         {polygon(width + 3, {diamond(width, 5), diamond(width + 1, 5), below}), "three holes at a point"},
         {polygon(c_rows - 1, {}), "rows that reach across"},
         {polygon(width, {{{0.5, 1.5}, {1.5, 1.5}, {1.5, 1.9}, {0.5, 1.9}, {0.5, 1.5}}}), "a hole touching two"},
         {polygon(width,
                  {{{0.2, 2}, {0.6, 1.7}, {1, 2}, {1.4, 1.7}, {1.8, 2}, {1.4, 2.3}, {1, 2}, {0.6, 2.3}, {0.2, 2}}}),
          "a hole through a vertex twice"},
         {polygon(width, {{{0.3, 0}, {0.6, 0.2}, {0.9, 0}, {0.6, 0.3}, {0.3, 0}}}), "a hole on the shell twice"},
         {polygon(width, {}, loop), "a shell through a vertex twice"}},
        "EPSG:3857");
    // Features 1 and 2 are missing because touching holes alone are no fault. In 4 the extra hole
    // rests on the tops of two diamonds that also touch each other, so a piece of the inside is
    // closed in. In 6 the hole does the same against the lower side of the shell.
    EXPECT_EQ(Check("f.gpkg/f"), (Grid{{3, "self intersections"},
                                       {4, "self intersections"},
                                       {5, "self intersections"},
                                       {6, "self intersections"},
                                       {7, "self intersections"}}));
}

TEST_F(GeometryQuality, RandomPointsReadARingThatCrossesItselfAsRepairGeometryDoes) {
    // A five-pointed star drawn in one stroke, at coordinates of the size that web maps have: what it surrounds once
    // is its five points, where the crossings lie between the places that doubles tell apart there.
    std::vector<WKSPoint> ring;
    for (int k = 0; k <= 5; ++k) {
        // Each step turns by 0.8 of pi, or 144 degrees, so five steps make two full turns and
        // surround the middle twice.
        const double angle = std::numbers::pi * (0.5 + 0.8 * k);
        ring.push_back(WKSPoint{1.1e7 + 1000 * std::cos(angle), 4.3e6 + 1000 * std::sin(angle)});
    }
    // Rounding may leave the sixth point beside the first, so it is copied to close the ring
    // exactly.
    ring.back() = ring.front();
    const String star = ToWkt(Rings({ring}));
    MakeFeatures("f.gpkg/star", "", {{star}}, "EPSG:3857");
    MakeFeatures("f.gpkg/repaired", "", {{star}}, "EPSG:3857");
    Run("RepairGeometry", {"f.gpkg/repaired"});
    environment.Set("randomGenerator", "7");
    for (const String name : {"star", "repaired"})
        Run("CreateRandomPoints", {"f.gpkg", "in_" + name, "f.gpkg/" + name, "#", "40"});
    // With the same generator, equal points mean that the tool filled the crossed star and the
    // repaired one alike, leaving out the middle.
    EXPECT_EQ(ReadShapes("f.gpkg/in_star"), ReadShapes("f.gpkg/in_repaired"));
}

TEST_F(GeometryQuality, ACoordinateTooLargeToComputeWithLeavesItsShapeAsItIsAndSaysSo) {
    MakeFeatures("f.gpkg/f", "", {{"POLYGON ((0 0, 1 0, 7 7, 0 0))"}, {c_square}});
    // Only the vertex at (7, 7) holds these two doubles side by side: the envelope stores 0, 7, 0,
    // 7.
    Patch("f.gpkg", BytesOf({7, 7}), BytesOf({1e300, 1e300}));
    const ToolResult repaired = Run("RepairGeometry", {"f.gpkg/f"});
    EXPECT_THAT(repaired.Log(), testing::HasSubstr("Feature 1 is left as it is: its vertex at (1e+300, 1e+300) lies "
                                                   "beyond the coordinates that a shape can be checked and repaired "
                                                   "with."));
    // Both features are still there: a shape that cannot be checked is not deleted as if it were
    // empty.
    EXPECT_EQ(ReadColumn("f.gpkg/f", "@oid"), (Values{1, 2}));
}

TEST_F(GeometryQuality, ASoundPolygonWithAVertexFarBeyondTheOthersIsNeitherFlaggedNorRepaired) {
    // Seen from the far vertex, the four near the origin lie at offsets that round alike; the sliver encloses
    // 1.5e16 square units, either way round.
    const Grid features{{"POLYGON ((-1e16 -1e16, 1 -1, 1 0, 1 1, -1 0, -1e16 -1e16))"},
                        {"POLYGON ((-1e16 -1e16, -1 0, 1 1, 1 0, 1 -1, -1e16 -1e16))"},
                        {c_square}};
    MakeFeatures("f.gpkg/f", "", features, "EPSG:3857");
    const std::vector<Geometry> before = ReadShapes("f.gpkg/f");
    // Doubles near 1e16 lie 2 apart, so an offset of 1 is lost when it is taken from the far
    // vertex. The area is checked first to show that the stored shapes really enclose something.
    EXPECT_NEAR(std::abs(before.at(0).Area()), 1.5e16, 1e4);
    EXPECT_EQ(Check("f.gpkg/f"), Grid{});
    Run("RepairGeometry", {"f.gpkg/f"});
    EXPECT_EQ(ReadShapes("f.gpkg/f"), before);
}

TEST_F(GeometryQuality, AWrongEnvelopeIsFoundAndRecordedAnew) {
    const Grid features{{"LINESTRING (0 0, 9 9)"}, {"LINESTRING (1 4, 2 2, 3 3)"}};
    MakeFeatures("f.shp", "", features);
    // The second line spans x from 1 to 3 and y from 2 to 4. A .shp stores both minima and then
    // both maxima, so this lowers the greatest x from 3 to 2.
    Patch("f.shp", BytesOf({1, 2, 3, 4}), BytesOf({1, 2, 2, 4}));
    MakeFeatures("f.gpkg/f", "", features);
    // A GeoPackage stores the two bounds of x and then those of y, hence the other order. Here the
    // greatest y goes from 4 to 7.
    Patch("f.gpkg", BytesOf({1, 3, 2, 4}), BytesOf({1, 3, 2, 7}));

    // Both ids mean the second line, as the ids of the .shp begin at 0 and those of the .gpkg at
    // 1.
    for (const auto& [path, id] : {std::pair{"f.shp", 1}, {"f.gpkg/f", 2}}) {
        EXPECT_EQ(Check(path), (Grid{{id, "bad envelope"}})) << path;
        EXPECT_TRUE(Run("RepairGeometry", {path}).Warned(461));
        EXPECT_EQ(Check(path), Grid{}) << path;
    }
    // The header of a .shp follows its box with the range of z, so the two zeros at the end make
    // the bytes match there and not in the record of the first line.
    Patch("f.shp", BytesOf({0, 0, 9, 9, 0, 0}), BytesOf({0, 0, 5, 9, 0, 0}));
    EXPECT_THAT(Check("f.shp", true), testing::Contains(Values{-1, "bad dataset extent"}));
}

TEST_F(GeometryQuality, RingsOfAGpkgMayRunEitherWay) {
    MakeFeatures("f.gpkg/f", "", {{"POLYGON ((0 0, 1 7, 7 1, 0 0))"}});
    // Swapping the two middle vertices turns the ring the other way. In the .shp above that was a
    // finding, and in a GeoPackage it is none.
    Patch("f.gpkg", BytesOf({1, 7, 7, 1}), BytesOf({7, 1, 1, 7}));
    EXPECT_EQ(Check("f.gpkg/f", true), Grid{});
}

TEST_F(GeometryQuality, OnlyTheFirstFindingsAreWarningsButAllAreListed) {
    for (const String path : {"f.gpkg/f", "f.gdb/f"}) {
        MakeFeatures(path, "", Grid(30, {c_bowTie}));
        // The class is given twice, so there are 60 bow ties to find. The warnings stop at 25 for
        // each input, which makes 50, while the table of problems lists them all.
        EXPECT_EQ(
            std::ranges::count(Run("CheckGeometry", {path + ";" + path, "problems.csv"}).messages, 442, &GPMessage::id),
            50);
        EXPECT_GE(ReadColumn("problems.csv", "CLASS").size(), 60);

        const ToolResult result = Run("RepairGeometry", {path});
        EXPECT_EQ(std::ranges::count(result.messages, 461, &GPMessage::id), 25);
        // The first message names the file with the full list. The path is taken from its first
        // slash to just before the last character, which ends the sentence, and the file has a
        // line for each of the 30 repairs.
        const String& notice = result.messages.at(0).text;
        EXPECT_EQ(
            std::ranges::count(ReadFile(notice.substr(notice.find('/'), notice.size() - notice.find('/') - 1)), '\n'),
            30);
        EXPECT_EQ(Check(path), Grid{});
    }
}

TEST_F(GeometryQuality, AJoinIsEditedInTheTableBelowIt) {
    MakeFeatures("f.gpkg/f", "n LONG", {{"LINESTRING Z (0 0 1, 0 0 1, 5 5 2)", 1}});
    MakeTable("in_memory/offsets", "n LONG, dz DOUBLE", {{1, 10}});
    MakeLayer("layer", "f.gpkg/f");
    Run("AddJoin", {"layer", "n", "in_memory/offsets", "n"});
    Run("Adjust3DZ", {"layer", "#", "offsets.dz"});
    // The offset 10 comes from the joined table and the height 2 from the GeoPackage, and the sum
    // is stored in the GeoPackage.
    EXPECT_EQ(ReadShapes("f.gpkg/f").at(0).Z()[2], 12);

    Run("RepairGeometry", {"layer"});
    // The first two vertices coincide, so the repair leaves two of three, again in the table below
    // the join.
    EXPECT_EQ(ReadShapes("f.gpkg/f").at(0).VertexCount(), 2);
}

TEST_F(GeometryQuality, OtherFormatsAreRefused) {
    ReplaceFile("f.geojson",
                R"({"type": "Feature", "properties": {}, "geometry": {"type": "Point", "coordinates": [1, 2]}})");
    EXPECT_EQ(Try("CheckGeometry", {"f.geojson", "in_memory/out"}).ErrorId(), 314);
    EXPECT_EQ(Try("RepairGeometry", {"f.geojson"}).ErrorId(), 314);
}

using Adjust3DZ = ToolTest;

TEST_F(Adjust3DZ, AddsThenReversesAndConverts) {
    // Each shape starts with z = 9. The offset is added before the sign is turned, so 10 and
    // REVERSE give -19, and before units are converted, so (9 + 1) * 0.3048 = 3.048. Nine fathoms
    // are 54 feet. A unit without a target converts nothing, a text that reads as a number serves
    // as an offset, and a null adds nothing.
    const std::pair<StringArray, double> cases[] = {
        {{"REVERSE", "10"}, -19},
        {{"#", "1", "FEET", "meters"}, 3.048},
        {{"#", "#", "FATHOMS", "FEET"}, 54},
        {{"#", "n", "FEET"}, 12},
        {{"#", "text"}, 9.5},
        {{"REVERSE", "none"}, -9},
    };
    // The values are copied, since the path is put before them, and the file is made anew because
    // the tool changes it in place.
    for (auto [values, z] : cases) {
        MakeFeatures("f.shp", "n LONG, text TEXT, none TEXT",
                     {{"POLYGON Z ((0 0 9, 0 5 9, 5 5 9, 0 0 9))", 3, "0.5", null}});
        values.insert(values.begin(), "f.shp");
        Run("Adjust3DZ", values);
        const Geometry shape = ReadShapes("f.shp").at(0);
        EXPECT_THAT(std::vector(shape.Z().begin(), shape.Z().end()), testing::Each(testing::DoubleNear(z, 1e-9)));
    }
}

TEST_F(Adjust3DZ, ChangesNothingWhenItFails) {
    MakeFeatures("f.gpkg/f", "text TEXT", {{"POINT Z (0 0 1)", "5"}, {"POINT Z (0 0 2)", "high"}});
    EXPECT_THAT(Try("Adjust3DZ", {"f.gpkg/f", "#", "text"}).ErrorText(), testing::HasSubstr("feature 2"));
    // The first feature has a usable offset of 5, so its unchanged z of 1 shows that the failure
    // at the second left no partial edit.
    EXPECT_EQ(ReadColumn("f.gpkg/f", "@wkt"), (Values{"POINT Z (0 0 1)", "POINT Z (0 0 2)"}));

    MakeFeatures("in_memory/flat", "", {{"POINT (0 0)"}});
    EXPECT_EQ(Try("Adjust3DZ", {"in_memory/flat"}).ErrorId(), 245);
}

}  // namespace
}  // namespace kessaline
