/*
 * Runs Buffer and GraphicBuffer on small shapes and compares the results with areas worked out by
 * hand, with a geodesic measure, or with buffers and overlays built directly from the geometry
 * functions. Most inputs and outputs live in in_memory, and the fixture allows outputs to be
 * overwritten, so one test can run a tool many times to the same name. One long test goes beyond
 * buffers: it patches unusable coordinates into files and expects a wide range of tools to refuse
 * them with the same message.
 */
#include "host/geometry/buffer/buffer.h"

#include <numbers>

#include "host/data/raster/tiling_scheme.h"
#include "host/geometry/geodesy/geodetic_frame.h"
#include "host/geometry/set_operators.h"
#include "host/geometry/wkt.h"
#include "support/tool_test.h"

namespace kessaline {
namespace {

using testing::DoubleNear, testing::Each, testing::ElementsAre, testing::HasSubstr;

constexpr double c_pi = std::numbers::pi;
// Area 100 and perimeter 40, the two figures from which the expected areas are built.
constexpr const char* c_square = "POLYGON ((0 0, 0 10, 10 10, 10 0, 0 0))";
// Two legs of 10 that turn left at (10, 0), so the left side is the inner one of the bend.
constexpr const char* c_corner = "LINESTRING (0 0, 10 0, 10 10)";
/// Small islands off a coast of fjords, in British National Grid.
constexpr const char* c_islands =
    "MULTIPOLYGON (((193010 651849, 193038 651871, 193620 651863, 193010 651849)), "
    "((138354 689564, 135856 690151, 134484 690700, 136563 695160, 136946 695756, 138157 697139, "
    "138690 697634, 140258 698933, 140584 699161, 142783 699742, 143278 699618, 143323 699213, "
    "139795 690716, 139013 689834, 138742 689664, 138354 689564)), "
    "((174273 705214, 173901 705358, 173671 705587, 172858 708170, 172758 708547, 174303 712957, "
    "174465 713413, 176460 712999, 176632 712648, 176575 712156, 176568 712094, 174833 706330, "
    "174273 705214)), "
    "((141345 737428, 139303 738266, 138951 738412, 137784 739787, 137744 740254, 137855 740650, "
    "138960 741605, 139281 741802, 140032 742034, 140587 741845, 141215 741466, 143680 739145, "
    "143851 738856, 143949 738479, 143753 738087, 143421 737984, 141345 737428)), "
    "((175692 714123, 175198 714242, 174918 714473, 174280 717078, 174482 717966, 174639 718330, "
    "175481 719586, 176058 720082, 176523 720088, 178052 720040, 178403 719835, 178396 719371, "
    "178269 718913, 176982 715387, 176604 714756, 176080 714288, 175692 714123)), "
    "((168089 702354, 167623 702380, 167289 702584, 167186 702930, 167587 703621, 168173 704549, "
    "171012 706255, 171380 706359, 171737 706247, 171996 705924, 172066 705610, 172058 705146, "
    "171987 703817, 171828 703424, 171219 703022, 170126 702616, 169442 702436, 168089 702354)), "
    "((180661 726223, 178731 726787, 178610 727103, 178566 727570, 178720 727903, 179897 729391, "
    "181270 729691, 183488 729764, 181728 727252, 181254 726719, 180661 726223)), "
    "((127232 720827, 126719 720890, 125852 721628, 125663 721889, 127047 724125, 128506 725117, "
    "128891 725216, 129241 725039, 129286 724664, 128667 723061, 128360 722305, 127811 721255, "
    "127570 720991, 127232 720827)))";

class Buffer : public ToolTest {
protected:
    // The loops write to one output name again and again, which would be refused on the second
    // pass without this.
    Buffer() { environment.overwriteOutputs = true; }

    // Areas are planar, in the square units of the data, with one value for each shape read.
    std::vector<double> Areas(StringView path) const {
        std::vector<double> areas;
        for (const Geometry& shape : ReadShapes(path))
            areas.push_back(shape.Area());
        return areas;
    }
};

using GraphicBuffer = Buffer;

TEST_F(Buffer, DrawsEachSideAndEnd) {
    // The corner buffered by 1 on both sides has two strips of 10 by 2, less the unit square where
    // they overlap inside the bend, so 39, plus a quarter circle outside it, pi/4. Its left side
    // alone is 10 + 10 - 1 = 19, with a quarter circle at each round end, pi/2. The square shrunk
    // by 1 is 8 by 8, so 64. The point's 200 centimeters are 2 units, so 4 pi.
    const struct {
        const char *shape, *distance, *side, *end;
        double area;
    } cases[] = {
        {"POINT Z (1 1 7)", "200 Centimeters", "FULL", "FLAT", 4 * c_pi},
        {c_corner, "1", "FULL", "FLAT", 39 + c_pi / 4},
        {c_corner, "1", "left", "ROUND", 19 + c_pi / 2},
        {c_corner, "1", "RIGHT", "FLAT", 20 + c_pi / 4},
        {c_square, "1", "OUTSIDE_ONLY", "#", 40 + c_pi},
        {c_square, "-1", "#", "#", 64},
    };
    for (const auto& [shape, distance, side, end, area] : cases) {
        MakeFeatures("in_memory/in", "name TEXT", {{shape, "a"}});
        Run("Buffer", {"in_memory/in", "out.shp", distance, side, end});
        // A shapefile's polygons have straight edges, so a drawn arc misses the true area a
        // little; one part in a thousand is allowed.
        EXPECT_THAT(Areas("out.shp"), ElementsAre(DoubleNear(area, area / 1000))) << shape << side;
        EXPECT_EQ(FieldNames("out.shp"), "name,BUFF_DIST,ORIG_FID");
    }
}

TEST_F(Buffer, NamesEachFeatureThatGetsNoBuffer) {
    // The first four rows each fail in their own way: -6 eats up a square whose middle is 5 from
    // its sides, the second has no width, the third no shape, and the fourth a width of 0. The
    // fifth succeeds, and its 10 feet are recorded as 3.048 meters.
    MakeFeatures("in_memory/in", "width TEXT",
                 {{c_square, "-6"}, {c_square, null}, {"NULL", "1"}, {c_square, "0"}, {c_square, "10 Feet"}});
    const ToolResult result = Run("Buffer", {"in_memory/in", "in_memory/out", "width"});
    EXPECT_EQ(ReadGrid("in_memory/out", "ORIG_FID, BUFF_DIST"), (Grid{{5, 3.048}}));
    ASSERT_EQ(result.messages.size(), 4u);
    // The warnings come in the order of the rows, so the message at index 0 must name feature 1.
    // The numbers tell the reasons apart: 634 for the missing width, 635 for the missing shape,
    // 636 for a buffer that comes to nothing.
    for (int id = 0; int number : {636, 634, 635, 636}) {
        EXPECT_EQ(result.messages[id].id, number);
        EXPECT_THAT(result.messages[id].text, HasSubstr(Format("ID {}", id + 1)));
        ++id;
    }
}

TEST_F(Buffer, AVertexThatIsNoUsablePositionIsRefusedByEveryToolNamingTheFeature) {
    // The coordinates (7, 7) of each shape are made NaN, infinite or too large in its file.
    const auto patch = [](const String& path, double x, double y) {
        // The bytes are changed behind the tools' backs, so no workspace may still hold the file
        // open or keep its old content.
        CloseAllWorkspaces();
        const double from[] = {7, 7}, to[] = {x, y};
        // Cuts the path after the extension, which has five characters: "net.gpkg/water/pipes"
        // gives "net.gpkg".
        const String file = path.substr(0, path.find(".gpkg") + 5);
        String bytes = ReadFile(file);
        // The 16 bytes of the two doubles, x before y, are sought as this machine lays them out.
        const StringView seen(reinterpret_cast<const char*>(from), sizeof from);
        // As many bytes go in as come out, so nothing else in the file moves. The shape must
        // contain the vertex (7, 7), or there is nothing to find.
        bytes.replace(bytes.rfind(seen), seen.size(), reinterpret_cast<const char*>(to), sizeof to);
        ReplaceFile(file, bytes);
    };
    // Makes one feature and patches it straight away. If a field is named, it gets the value 0.0
    // and must therefore be a single numeric one.
    const auto make = [&](const String& path, const char* wkt, double x, double y, StringView fields = "") {
        MakeFeatures(path, fields, {fields.empty() ? Values{wkt} : Values{wkt, 0.0}});
        patch(path, x, y);
    };
    constexpr double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    make("nan.gpkg/s", "POLYGON ((0 0, 7 7, 20 0, 0 10, 0 0))", 10, nan);
    make("inf.gpkg/s", "POLYGON ((0 0, 0 10, 7 7, 10 0, 0 0))", inf, 10);
    make("far.gpkg/l", "LINESTRING (0 0, 7 7)", 1e300, 1e300);
    // Goes into the same file as the polygon above. That polygon's (7, 7) was already replaced, so
    // the patch finds the vertex of this line.
    make("inf.gpkg/l", "LINESTRING (0 0, 3 1, 7 7, 9 0)", inf, 10);
    // The clean data serves as the other input of tools that take two, so that a refusal can come
    // from the patched one alone.
    MakeFeatures("clean.gpkg/p", "", {{"POINT (5 5)"}});
    MakeFeatures("clean.gpkg/l", "", {{"LINESTRING (0 0, 2 1, 5 5, 9 1)"}});
    Run("CreateRandomRaster", {".", "grid.tif", "INTEGER 1 6", "0 0 20 20", "1"});
    make("calc.gpkg/s", "POLYGON ((0 0, 7 7, 20 0, 0 10, 0 0))", 10, nan, "area DOUBLE");
    Run("CreateFeatureDataset", {"net.gpkg", "water", "EPSG:32633"});
    make("net.gpkg/water/pipes", "LINESTRING (0 0, 3 1, 7 7, 9 0)", inf, 10);
    // Networks that were built: one whose edge has such a vertex from another program, and one that is edited.
    for (const String file : {"built.gpkg", "edited.gpkg"})
        Run("CreateFeatureDataset", {file, "water", "EPSG:32633"});
    MakeFeatures("built.gpkg/water/pipes", "", {{"LINESTRING (0 0, 3 1, 7 7, 9 0)"}});
    Run("CreateGeometricNetwork", {"built.gpkg/water", "net", "pipes SIMPLE_EDGE NO"});
    // Patched after the network was built, since building it with such a vertex would already be
    // refused, as a case below shows.
    patch("built.gpkg", inf, 10);
    // This network is built over an empty class. The bad line reaches it later through Append,
    // whose commit has to join the new feature to the network.
    Run("CreateFeatureclass", {"edited.gpkg/water", "pipes", "POLYLINE"});
    Run("CreateGeometricNetwork", {"edited.gpkg/water", "net", "pipes SIMPLE_EDGE NO"});
    // A cache of one level, in a system other than the areas' own, which they are projected into.
    Run("CreateRandomRaster", {".", "tiles.tif", "INTEGER 1 6", "0 0 2000 2000", "10"});
    Run("DefineProjection", {"tiles.tif", "EPSG:32633"});
    const String level = NumberText(InstalledTilingScheme("Sylvar_Online_Bing_Maps_Google_Maps.xml")->levels[14].scale);
    Run("ManageTileCache", {".", "RECREATE_ALL_TILES", "cache", "tiles.tif", "SYLVARONLINE_SCHEME", "", level});
    // The input is the name by which the message calls the features, which for a member of a
    // network is "pipes" and not its path. The output comes last so that a case can leave it out
    // and have the default checked.
    struct Case {
        String tool, input, vertex;
        StringArray values;
        String output = "out.gpkg/o";
    };
    // Builds a case for tools whose first two parameters are the input and the output; extra holds
    // the parameters after those.
    const auto refusal = [](String tool, String input, String vertex, StringArray extra = {}) {
        StringArray values{input, "out.gpkg/o"};
        values.insert(values.end(), extra.begin(), extra.end());
        return Case{std::move(tool), std::move(input), std::move(vertex), std::move(values)};
    };
    // The cases share their inputs, and a refused run must leave these as they were for the next
    // one. A bad feature is tried in each role that a tool gives it, such as the target or the
    // join features of SpatialJoin.
    const std::vector<Case> cases{
        refusal("Buffer", "nan.gpkg/s", "(10, nan)", {"1 Meters"}),
        refusal("Buffer", "far.gpkg/l", "(1e+300, 1e+300)", {"1 Meters"}),
        refusal("MinimumBoundingGeometry", "nan.gpkg/s", "(10, nan)"),
        refusal("SimplifyPolygon", "nan.gpkg/s", "(10, nan)", {"POINT_REMOVE", "1 Meters"}),
        refusal("SimplifyPolygon", "inf.gpkg/s", "(inf, 10)", {"POINT_REMOVE", "1 Meters"}),
        refusal("SimplifyLine", "inf.gpkg/l", "(inf, 10)", {"POINT_REMOVE", "1 Meters"}),
        refusal("SmoothPolygon", "nan.gpkg/s", "(10, nan)", {"PAEK", "10 Meters"}),
        refusal("Dissolve", "inf.gpkg/s", "(inf, 10)"),
        refusal("FeatureToPoint", "nan.gpkg/s", "(10, nan)"),
        refusal("FeatureToPoint", "far.gpkg/l", "(1e+300, 1e+300)"),
        refusal("AggregatePolygons", "nan.gpkg/s", "(10, nan)", {"5 Meters"}),
        refusal("EliminatePolygonPart", "inf.gpkg/s", "(inf, 10)", {"AREA", "1 SquareMeters"}),
        refusal("Dice", "nan.gpkg/s", "(10, nan)", {"10"}),
        refusal("Project", "nan.gpkg/s", "(10, nan)", {"EPSG:4326"}),
        refusal("GeodeticDensify", "inf.gpkg/l", "(inf, 10)", {"GEODESIC", "1 Meters"}),
        refusal("GraphicBuffer", "nan.gpkg/s", "(10, nan)", {"1 Meters"}),
        refusal("FeatureEnvelopeToPolygon", "inf.gpkg/l", "(inf, 10)"),
        refusal("UnsplitLine", "inf.gpkg/l", "(inf, 10)"),
        {"SplitLineAtPoint", "inf.gpkg/l", "(inf, 10)", {"inf.gpkg/l", "clean.gpkg/p", "out.gpkg/o", "1 Meters"}},
        // Whether the feature is searched for or searched among.
        {"SpatialJoin", "nan.gpkg/s", "(10, nan)", {"nan.gpkg/s", "clean.gpkg/p", "out.gpkg/o"}},
        {"SpatialJoin", "inf.gpkg/l", "(inf, 10)", {"clean.gpkg/p", "inf.gpkg/l", "out.gpkg/o"}},
        {"NearTable", "inf.gpkg/s", "(inf, 10)", {"inf.gpkg/s", "clean.gpkg/p", "out.gpkg/o"}},
        {"NearTable", "nan.gpkg/s", "(10, nan)", {"clean.gpkg/p", "nan.gpkg/s", "out.gpkg/o"}},
        // Cells of lines, areas and points, contours that stop at barriers, and a raster cut to shapes.
        {"PolylineToRaster", "inf.gpkg/l", "(inf, 10)", {"inf.gpkg/l", "OBJECTID", "out.tif"}, "out.tif"},
        {"PolygonToRaster", "nan.gpkg/s", "(10, nan)", {"nan.gpkg/s", "OBJECTID", "out.tif"}, "out.tif"},
        {"ContourWithBarriers",
         "nan.gpkg/s",
         "(10, nan)",
         {"grid.tif", "out.gpkg/o", "nan.gpkg/s", "POLYLINES", "#", "#", "0", "1"}},
        {"ClipRaster",
         "nan.gpkg/s",
         "(10, nan)",
         {"grid.tif", "#", "out.tif", "nan.gpkg/s", "#", "ClippingGeometry"},
         "out.tif"},
        // Conflation: the lines matched, the links that move features, and the shapes that an edit snaps.
        {"GenerateRubbersheetLinks", "inf.gpkg/l", "(inf, 10)", {"clean.gpkg/l", "inf.gpkg/l", "out.gpkg/o", "5"}},
        {"TransformFeatures", "inf.gpkg/l", "(inf, 10)", {"clean.gpkg/p", "inf.gpkg/l"}},
        {"SnapFeatures", "nan.gpkg/s", "(10, nan)", {"nan.gpkg/s", "clean.gpkg/p VERTEX '1 Meters'"}},
        // A drawing cannot hold such a vertex.
        {"ExporttoCAD", "nan.gpkg/s", "(10, nan)", {"nan.gpkg/s", "DXF_R2010", "out.dxf"}, "out.dxf"},
        // The areas of interest of tile caches, a network that joins its edges, and an expression of the shape.
        {"ManageTileCache",
         "nan.gpkg/s",
         "(10, nan)",
         {".", "RECREATE_ALL_TILES", "other", "tiles.tif", "SYLVARONLINE_SCHEME", "", level, "nan.gpkg/s"},
         "other"},
        {"ExportTileCache",
         "inf.gpkg/s",
         "(inf, 10)",
         {"cache", ".", "part", "TILE_CACHE", "COMPACT", level, "inf.gpkg/s"},
         "part"},
        {"CreateGeometricNetwork",
         "pipes",
         "(inf, 10)",
         {"net.gpkg/water", "net", "pipes SIMPLE_EDGE NO"},
         "net.gpkg/water/net"},
        {"CalculateField", "calc.gpkg/s", "(10, nan)", {"calc.gpkg/s", "area", "!shape.area!", "PYTHON_9.3"}},
        {"VerifyAndRepairGeometricNetworkConnectivity",
         "pipes",
         "(inf, 10)",
         {"built.gpkg/water/net", "out.log"},
         "out.log"},
        // An edit of a member joins its features anew as it commits.
        {"Append", "pipes", "(inf, 10)", {"inf.gpkg/l", "edited.gpkg/water/pipes", "NO_TEST"}},
    };
    for (const auto& [tool, input, vertex, values, output] : cases) {
        SCOPED_TRACE(tool + " " + Join(values, " "));
        const ToolResult refused = Try(tool, values);
        EXPECT_FALSE(refused.ok);
        // The whole sentence is compared, with the feature's number, its source and the vertex, so
        // that every tool words the refusal alike.
        EXPECT_THAT(refused.ErrorText(), HasSubstr(Format("The shape of feature 1 of {} has a vertex at {}, which is "
                                                          "not a usable position.",
                                                          input, vertex)));
        // For tools that edit in place this looks at the default output, which no case may have
        // left behind.
        EXPECT_FALSE(DatasetExists(output));
    }
    // The point was an input of TransformFeatures, which moves features in place; its old position
    // shows that the refusal came before any edit.
    EXPECT_EQ(ReadShapes("clean.gpkg/p").at(0).XY().front(), (WKSPoint{5, 5}));
    // The append is undone as a whole, so the class is as empty as it was created.
    EXPECT_THAT(ReadShapes("edited.gpkg/water/pipes"), testing::IsEmpty());
    // Near edits its input, which keeps its fields as they were.
    const ToolResult refused = Try("Near", {"clean.gpkg/p", "far.gpkg/l"});
    // Near would add its distance field to the input. The field must be missing after the refusal,
    // so the check has to come before the schema is touched.
    EXPECT_THAT(refused.ErrorText(), HasSubstr("feature 1 of far.gpkg/l has a vertex at (1e+300, 1e+300)"));
    EXPECT_THAT(FieldNames("clean.gpkg/p"), testing::Not(HasSubstr("NEAR_DIST")));
}

TEST_F(Buffer, GoesOnPastALineThatCannotBeDensified) {
    // The first line is far too long to follow along the ground. It costs a warning and its own
    // row, while the second feature still gets its buffer.
    MakeFeatures("in_memory/in", "", {{"LINESTRING (0 0, 1e30 0)"}, {c_corner}});
    EXPECT_TRUE(Run("Buffer", {"in_memory/in", "in_memory/out", "1", "--method=GEODESIC"}).Warned(636));
    EXPECT_EQ(ReadColumn("in_memory/out", "ORIG_FID"), Values{2});
}

TEST_F(Buffer, WarnsOfAUnitThatTheDataCannotHonor) {
    // The last argument, left empty, makes data with no coordinate system. Miles then cannot be
    // turned into the data's units and are warned of, while a bare 5 needs no turning and leaves
    // the log empty.
    MakeFeatures("in_memory/in", "", {{c_corner}}, "");
    EXPECT_THAT(Run("Buffer", {"in_memory/in", "in_memory/out", "5 Miles"}).Log(), HasSubstr("no coordinate system"));
    EXPECT_EQ(Run("Buffer", {"in_memory/in", "in_memory/out", "5"}).Log(), "");
    // An angle for projected data is taken along the equator, and warned of.
    MakeFeatures("in_memory/utm", "", {{c_corner}}, "EPSG:32633");
    const ToolResult degrees = Run("Buffer", {"in_memory/utm", "in_memory/out", "0.001 Degrees"});
    EXPECT_TRUE(degrees.Warned(268)) << degrees.Log();
    // One degree of the equator is about 111,319 meters, so 0.001 degrees come to 111.319.
    EXPECT_THAT(degrees.Log(), HasSubstr("taken as 111.319"));
    EXPECT_FALSE(Run("Buffer", {"in_memory/utm", "in_memory/out", "5 Meters"}).Warned(268));
}

TEST_F(Buffer, RecordsTheDistanceAsTheMethodMeansIt) {
    // At 60 degrees north, 0.01 degrees of longitude are some 560 meters, so a circle of 2
    // kilometers around this point reaches across the 180th meridian.
    MakeFeatures("in_memory/in", "meters LONG", {{"POINT (179.99 60)", 2000}}, "EPSG:4326");
    const GeodeticFrame frame(SpatialReference::FromEpsg(4326));
    // All four runs must draw the same circle on the ground; what differs is the number recorded.
    // The planar run keeps the 2 as it was given, while the geodesic one records meters, and a
    // bare 2000 is read as meters there.
    for (const auto& [distance, method, recorded] : {std::tuple("2 Kilometers", "PLANAR", 2),
                                                     {"2 Kilometers", "GEODESIC", 2000},
                                                     {"2000", "GEODESIC", 2000},
                                                     {"meters", "PLANAR", 2000}}) {
        Run("Buffer", {"in_memory/in", "in_memory/out", distance, Format("--method={}", method)});
        EXPECT_EQ(ReadColumn("in_memory/out", "BUFF_DIST"), Values{recorded});
        // Measured on the ellipsoid and divided by pi times 2000 squared, so a true circle gives
        // 1.
        EXPECT_NEAR(frame.Area(ReadShapes("in_memory/out").at(0)) / (c_pi * 4e6), 1, 0.001);
    }
    Run("Buffer", {"in_memory/in", "in_memory/out", "2"});
    // A bare 2 without a method is taken in the data's degrees, and the area of 4 pi is in square
    // degrees.
    EXPECT_THAT(Areas("in_memory/out"), ElementsAre(DoubleNear(4 * c_pi, 0.01)));

    // The field mixes a length with an angle. The row with the angle is left out with a warning,
    // and the one with the length is kept.
    MakeFeatures("in_memory/in", "d TEXT", {{"POINT (0 0)", "5 Meters"}, {"POINT (0 0)", "1 DecimalDegrees"}},
                 "EPSG:4326");
    EXPECT_TRUE(Run("Buffer", {"in_memory/in", "in_memory/out", "d"}).Warned(636));
    EXPECT_EQ(ReadColumn("in_memory/out", "ORIG_FID"), Values{1});
}

TEST_F(Buffer, AGeodesicCircleIsTrueToOnePartIn20000AtItsVerticesAndBetweenThem) {
    MakeFeatures("in_memory/in", "", {{"POINT (130 -27.5)"}}, "EPSG:4326");
    const GeodeticFrame frame(SpatialReference::FromEpsg(4326));
    // A small and a very large circle: the bound of 5e-5 allows 2.5 centimeters at 500 meters and
    // 25 meters at 500 kilometers.
    for (const double meters : {500, 500'000}) {
        Run("Buffer", {"in_memory/in", "in_memory/out", Format("{} Meters", meters), "--method=GEODESIC"});
        const Geometry circle = ReadShapes("in_memory/out").at(0);
        const std::span<const WKSPoint> ring = circle.PathXY(0);
        double worst = 0;
        // Starts at 1 because each step looks at the edge that ends in this vertex. A ring repeats
        // its first point at the end, so that vertex is measured as well.
        for (size_t i = 1; i < ring.size(); ++i) {
            // The middle of an edge is where a chord strays furthest from its arc. Vertices alone
            // could all lie true while the edges between them cut the circle short.
            for (const WKSPoint place : {ring[i], (ring[i - 1] + ring[i]) * 0.5})
                worst =
                    std::max(worst, std::abs(frame.GetGeodesy().Inverse({130, -27.5}, place).distance / meters - 1));
        }
        EXPECT_LT(worst, 5e-5) << meters;
    }
}

TEST_F(Buffer, CoversAllThatIsNearIslandsAndTheirCoasts) {
    const Geometry islands = FromWkt(c_islands);
    // The same rings as open lines, whose buffer also runs inland from the coast, where that of
    // the polygons is filled anyway.
    Geometry coasts(GeometryType::Polyline);
    for (size_t ring = 0; ring < islands.PathCount(); ++ring) {
        coasts.BeginPath();
        for (WKSPoint point : islands.PathXY(ring))
            coasts.AddPoint(point);
    }
    for (const Geometry& shape : {islands, coasts}) {
        MakeFeatures("in_memory/in", "", {{ToWkt(shape)}}, "EPSG:27700");
        for (const char* method : {"PLANAR", "GEODESIC"}) {
            for (const double meters : {2000, 5000}) {
                SCOPED_TRACE(
                    Format("{} {} {}", shape.Type() == GeometryType::Polygon ? "islands" : "coasts", method, meters));
                Run("Buffer",
                    {"in_memory/in", "in_memory/out", Format("{} Meters", meters), "--method=" + String(method)});
                const Geometry buffer = ReadShapes("in_memory/out").at(0);
                // The result must hold the buffer drawn at 99 percent of the distance and, below,
                // lie within the one at 101 percent: 1980 and 2020 meters for 2000. The slack
                // covers the small difference between lengths on the grid and on the ground. Less
                // than one square meter may be left over on either side, so a missing piece or a
                // stray sliver shows.
                EXPECT_LT(Difference(BufferShape(shape, meters * 0.99), buffer).Area(), 1);
                EXPECT_LT(Difference(buffer, BufferShape(shape, meters * 1.01)).Area(), 1);
            }
        }
    }
}

TEST_F(Buffer, DissolvesAllOrByFields) {
    MakeFeatures("in_memory/in", "kind TEXT, other LONG",
                 {{"LINESTRING (0 0, 10 0)", "b", 1},
                  {"LINESTRING (0 9, 10 9)", "a", 2},
                  {"LINESTRING (0 20, 10 20)", null, 3},
                  {"LINESTRING (5 0, 15 0)", "b", 4}});
    // The field is named twice in different case and must come out once.
    Run("Buffer", {"in_memory/in", "in_memory/out", "1", "FULL", "FLAT", "LIST", "kind;KIND"});
    EXPECT_EQ(FieldNames("in_memory/out"), "kind");
    // The two lines of kind b overlap from 5 to 10 and together run from 0 to 15, so their buffer
    // is 15 by 2, or 30. The row without a kind forms a group of its own and comes first.
    EXPECT_EQ(ReadGrid("in_memory/out", "kind, @area"), (Grid{{null, 20}, {"a", 20}, {"b", 30}}));

    Run("Buffer", {"in_memory/in", "in_memory/out", "1", "FULL", "FLAT", "ALL", "kind"});
    EXPECT_EQ(FieldNames("in_memory/out"), "");
    // ALL ignores the field given. The three strips do not touch, so the single row has 20 + 20 +
    // 30 = 70.
    EXPECT_EQ(ReadColumn("in_memory/out", "@area"), Values{70});
}

// A buffer lies off its feature: it has the default height where the feature has heights, and measures, each
// unknown, only where the environment asks for them.
TEST_F(Buffer, GivesTheDefaultHeightAndMeasuresOnlyWhereTheEnvironmentAsks) {
    // The heights of the inputs, 5 to 9, differ from the default of 3 set below, so a height
    // carried over from a feature would show.
    MakeFeatures("in_memory/in", "kind TEXT",
                 {{"LINESTRING ZM (0 0 5 1, 10 0 6 2)", "a"}, {"LINESTRING ZM (0 5 7 3, 9 9 9 5)", "b"}});
    environment.Set(GPEnvConstants::c_outputZValue, "3");
    for (const char* outputM : {"", "Enabled"}) {
        environment.Set(GPEnvConstants::c_outputMFlag, outputM);
        // Each call lists the tool first and then the parameters that follow input and output,
        // which are put in before them below. Plain, dissolved and graphic buffers are covered,
        // since each could treat heights and measures in its own way.
        for (const StringArray& call :
             {StringArray{"Buffer", "1", "FULL", "ROUND", "NONE"}, StringArray{"Buffer", "1", "FULL", "ROUND", "ALL"},
              StringArray{"GraphicBuffer", "1"}}) {
            SCOPED_TRACE(Format("{} {}, output M {}", call[0], call.back(), outputM));
            StringArray values(call.begin() + 1, call.end());
            values.insert(values.begin(), {"in_memory/in", "in_memory/out"});
            Run(call[0], values);
            const std::vector<Geometry> shapes = ReadShapes("in_memory/out");
            // Without this, an empty output would pass the loop below unchecked.
            ASSERT_FALSE(shapes.empty());
            for (const Geometry& shape : shapes) {
                EXPECT_TRUE(shape.HasZ());
                EXPECT_THAT(shape.Z(), Each(3.0));
                EXPECT_EQ(shape.HasM(), *outputM != 0);
                // An unknown measure is NaN, which equals nothing, not even itself, so it has to
                // be tested with isnan. A shape with no measures passes, as all_of holds for an
                // empty range.
                EXPECT_TRUE(std::ranges::all_of(shape.M(), [](double m) { return std::isnan(m); }));
            }
        }
    }
}

TEST_F(Buffer, LeavesAllPolygonsOfAGroupOutOfItsOutsideBuffer) {
    // The squares share the edge at x = 10 and form a rectangle of 20 by 10 with a perimeter of
    // 60.
    MakeFeatures("in_memory/in", "kind TEXT", {{c_square, "a"}, {"POLYGON ((10 0, 10 10, 20 10, 20 0, 10 0))", "b"}});
    Run("Buffer", {"in_memory/in", "in_memory/out", "1", "OUTSIDE_ONLY", "#", "ALL"});
    // In one group both squares are left out, which leaves a band of 60 and four quarter circles,
    // pi in all.
    EXPECT_THAT(Areas("in_memory/out"), ElementsAre(DoubleNear(60 + c_pi, 0.05)));

    Run("Buffer", {"in_memory/in", "in_memory/out", "1", "OUTSIDE_ONLY", "#", "LIST", "kind"});
    // By kind, each group leaves out its own square alone. Its band runs over the neighbor, so
    // both come to 40 + pi.
    EXPECT_THAT(Areas("in_memory/out"), Each(DoubleNear(40 + c_pi, 0.05)));
}

TEST_F(Buffer, ReadsRingsThatCrossAsWhatAnOddNumberOfThemSurround) {
    // A square, a second one inside it that leaves a gap, an island in that gap, and a square across the first's edge,
    // which leaves a gap of 10 by 20 where they overlap.
    const char* const rings[] = {"(0 0, 0 100, 100 100, 100 0, 0 0)", "(20 20, 20 80, 80 80, 80 20, 20 20)",
                                 "(40 40, 40 60, 60 60, 60 40, 40 40)", "(90 40, 90 60, 130 60, 130 40, 90 40)"};
    Geometry odd(GeometryType::Polygon);
    StringArray texts;
    for (const char* ring : rings) {
        const Geometry square = FromWkt(Format("POLYGON ({})", ring));
        // Adds what the square covers alone and takes away what both cover, so after the last ring
        // the shape holds what an odd number of them surround. Its area is 10000 - 3600 + 400 +
        // 800 - 2 * 200 = 7200.
        odd = Union(Difference(odd, square), Difference(square, odd));
        texts.push_back(ring);
    }
    MakeFeatures("in_memory/in", "", {{Format("POLYGON ({})", Join(texts, ", "))}});
    MakeFeatures("in_memory/odd", "", {{ToWkt(odd)}});
    // At 3 both gaps keep a core beyond the distance, at 6 only the wide one, at 12 neither.
    for (const char* method : {"PLANAR", "GEODESIC"}) {
        // The narrow gap is 10 wide and the one around the island 20. At 3 they keep cores 4 and
        // 14 wide, at 6 the wide one keeps 8, and at 12 both close. The distance of -2 shrinks the
        // shape, so rings must also be told apart as outer and inner.
        for (const double distance : {3.0, 6.0, 12.0, -2.0}) {
            for (const char* side : {"FULL", "OUTSIDE_ONLY"}) {
                SCOPED_TRACE(Format("{} {} {}", method, distance, side));
                for (const char* input : {"in_memory/in", "in_memory/odd"}) {
                    // Buffers the crossing rings and the shape made from them by overlays in the
                    // same way, so that the second can serve as the expected result.
                    Run("Buffer",
                        {input, Format("{}_out", input), Format("{}", distance), side, "#", "#", "#", method});
                }
                const Geometry buffer = ReadShapes("in_memory/in_out").at(0);
                const Geometry expected = ReadShapes("in_memory/odd_out").at(0);
                EXPECT_NEAR(buffer.Area(), expected.Area(), 1e-6 * expected.Area());
                // Equal areas could still lie in different places, so the parts that one buffer
                // has and the other lacks are measured as well.
                EXPECT_LT(Difference(buffer, expected).Area() + Difference(expected, buffer).Area(), 0.05);
            }
        }
    }
}

TEST_F(Buffer, AddsNothingForACorridorOfNoWidthThatTheRingRunsAlongBothWays) {
    // Two squares that the ring joins along y = 5 out and back, which covers nothing, as the overlays read it.
    MakeFeatures("in_memory/in", "",
                 {{"POLYGON ((0 0, 0 10, 10 10, 10 5, 30 5, 30 10, 40 10, 40 0, 30 0, 30 5, 10 5, 10 0, 0 0))"}});
    Run("Buffer", {"in_memory/in", "in_memory/out", "1"});
    const Geometry buffer = ReadShapes("in_memory/out").at(0);
    // A corridor taken for part of the polygon would get a buffer of its own, 2 wide, and join the
    // squares into one part.
    EXPECT_EQ(buffer.Parts().size(), 2);
    // Each square gives its area of 100, a band of 40 along its sides and pi for its corners.
    EXPECT_NEAR(buffer.Area(), 2 * (100 + 40 + c_pi), 0.01);
}

TEST_F(Buffer, RefusesWhatCannotBeBuffered) {
    // In each field the first row could be buffered and the second could not, so the refusal
    // depends on looking beyond the first. The data has no coordinate system, which the geodesic
    // method needs.
    MakeFeatures("in_memory/in", "negative LONG, words TEXT", {{c_corner, 1, "1"}, {c_corner, -1, "wide"}}, "");
    // The values follow input and output. A line has no inside to shrink into, which rules out the
    // negative distances, and no polygon side for OUTSIDE_ONLY.
    const std::pair<StringArray, int> cases[] = {
        {{"0"}, 26},    {{"-5 Meters"}, 109},         {{"negative"}, 109},
        {{"words"}, 0}, {{"1", "OUTSIDE_ONLY"}, 800}, {{"1", "--method=GEODESIC"}, 522},
    };
    // Taken by copy, as the names of input and output are put in front of the values.
    for (auto [values, error] : cases) {
        values.insert(values.begin(), {"in_memory/in", "in_memory/out"});
        EXPECT_EQ(Try("Buffer", values).ErrorId(), error) << values.back();
        EXPECT_FALSE(DatasetExists("in_memory/out"));
    }
}

// GraphicBuffer is another name for the Buffer fixture, so these tests share its setup while being
// listed under a suite of their own.
TEST_F(GraphicBuffer, DrawsEachCapAndJoin) {
    // With the default caps and joins, the corner's first strip is 12 by 2 and the second adds 10
    // by 2, so 44. Butt caps and a bevel give 39 and a triangle of half a unit; round ones give
    // 39, a half circle at each end and a quarter at the bend, 1.25 pi in all. The square grows to
    // 12 by 12 with sharp corners, 144.
    const struct {
        const char *shape, *distance, *caps, *joins;
        double area;
    } cases[] = {
        {"POINT (1 1)", "2", "ROUND", "#", 4 * c_pi},
        {"POINT (1 1)", "2", "#", "#", 16},
        {"POINT (1 1)", "0.001", "#", "#", 0},
        {c_corner, "1", "#", "#", 44},
        {c_corner, "1", "BUTT", "BEVEL", 39.5},
        {"MULTILINESTRING ((0 0, 10 0, 10 10), (50 0, 60 0))", "1", "BUTT", "BEVEL", 59.5},
        {c_corner, "1", "ROUND", "ROUND", 39 + 1.25 * c_pi},
        {c_square, "1", "#", "#", 144},
        {c_square, "0", "#", "#", 100},
        {c_square, "0.0005", "#", "#", 100},
    };
    for (const auto& [shape, distance, caps, joins, area] : cases) {
        MakeFeatures("in_memory/in", "", {{shape}});
        Run("GraphicBuffer", {"in_memory/in", "in_memory/out", distance, caps, joins});
        // The tolerance shrinks with the area, so where 0 is expected the area must be exactly 0.
        // ElementsAre also demands one row, even for the line of two parts.
        EXPECT_THAT(Areas("in_memory/out"), ElementsAre(DoubleNear(area, area / 1000))) << shape << caps << joins;
    }
}

TEST_F(GraphicBuffer, KeepsTheRowOfAFeatureWithoutBuffer) {
    MakeFeatures("in_memory/in", "d DOUBLE", {{"POINT (0 0)", null}, {"NULL", 2}, {"POINT (0 0)", 3}});
    const ToolResult result = Run("GraphicBuffer", {"in_memory/in", "out.gpkg/out", "d"});
    EXPECT_TRUE(result.Warned(634) && result.Warned(635));
    // Unlike Buffer, the tool writes all three rows. The missing distance is recorded as 0, the
    // missing shape keeps its distance of 2, and both have no area. The point with 3 gets a square
    // of 6 by 6, or 36.
    EXPECT_EQ(ReadGrid("out.gpkg/out", "ORIG_FID, BUFF_DIST, @area"), (Grid{{1, 0, 0}, {2, 2, 0}, {3, 3, 36}}));
    // A distance of 0 is refused for these points, while for a polygon in the test above it gives
    // back the polygon.
    EXPECT_EQ(Try("GraphicBuffer", {"in_memory/in", "in_memory/out", "0"}).ErrorId(), 26);
    EXPECT_EQ(Try("GraphicBuffer", {"in_memory/in", "in_memory/out", "1", "--max_deviation=-2"}).ErrorId(), 398);
}

/// A length of the ground on data in degrees is taken as degrees, its length on the equator, and said once for each
/// distance: the one given, or those of a field.
TEST_F(GraphicBuffer, SaysThatALengthOnDataInDegreesIsTakenAsDegrees) {
    // Two rows with the same distance show that the message is said once for the distance and not
    // once for each row.
    MakeFeatures("in_memory/in", "d TEXT 20", {{"POINT (-79 35)", "5 Kilometers"}, {"POINT (-78 35)", "5 Kilometers"}},
                 "EPSG:4267");
    const struct {
        const char* distance;
        const char* said;
    } cases[] = {
        {"5 Kilometers", "The distance 5 Kilometers is taken as 0.04492 degrees, its length on the equator."},
        {"d", "The distance 5 Kilometers is taken as 0.04492 degrees"},
        {"0.04492 DecimalDegrees", nullptr},
    };
    for (const auto& [distance, said] : cases) {
        const ToolResult run = Run("GraphicBuffer", {"in_memory/in", "in_memory/out", distance, "ROUND"});
        // Counts the messages instead of looking for one, since a repeated message is as wrong
        // here as a missing one. Where nothing is to be said, none may come.
        EXPECT_EQ(std::ranges::count_if(run.messages, [](const GPMessage& message) { return message.id == 269; }),
                  said ? 1 : 0)
            << distance << run.Log();
        if (said) {
            EXPECT_THAT(run.Log(), HasSubstr("in_memory/in has no projected coordinate system"));
            EXPECT_THAT(run.Log(), HasSubstr(said));
        }
        // All three ways of giving the distance must draw the same circle in degrees, about
        // 0.00634 square degrees, at both points.
        EXPECT_THAT(Areas("in_memory/out"), Each(DoubleNear(c_pi * 0.04492 * 0.04492, 1e-5))) << distance;
    }
}

}  // namespace
}  // namespace kessaline
