/*
 * Runs the line and polygon smoothing tools on small inputs and checks the shapes, fields and
 * messages that come back. A test makes its input, runs a tool by name with its arguments in
 * order, and reads the output again by path, so that the next steps depend on the tool having
 * written it. Calls expected to fail go through Try, which hands back the error, and the others
 * through Run. Smoothing moves boundaries, so areas and distances are compared within a tolerance,
 * while ends and crossings, which must stay put, are compared exactly.
 */
#include "tools/generalization/coverage.h"

namespace kessaline {
namespace {

using Smooth = GeneralizationTest;

// Measures the largest gap between two shapes, whichever of them it starts from, so that the order
// of the arguments does not matter. GEOS takes its sample points from the vertices, which suits
// curves drawn with many points. The converted geometries are temporaries that live until the end
// of the call's statement, so the raw pointers stay valid for as long as GEOS needs them.
double HausdorffDistance(const Geometry& a, const Geometry& b) {
    double distance = 0;
    GEOSHausdorffDistance_r(geos::Context(), geos::ToGeos(a).get(), geos::ToGeos(b).get(), &distance);
    return distance;
}

/// Two neighbours, in metres: parts of the first are slivers that overlap the second.
constexpr const char* c_overlapping =
    "MULTIPOLYGON (((427974.627935222 401722.25899537903, 427982.86658690847 401725.2671668767, 503303.36"
    "1047133 359082.183239875, 427974.627935222 401722.25899537903)), ((1530574.5736982154 513445.6844525"
    "3134, 1530590.7153406944 513443.7616496402, 1534809.1041048497 426695.3870225768, 1530574.5736982154"
    " 513445.68445253134)), ((373214.1050458301 472730.9880390595, 390655.09144887765 518857.5776763909, "
    "389910.34243792086 563965.3900865765, 326090.62421018863 632671.2960423281, 313288.43495959364 67988"
    "5.3744049305, 314380.1891039658 706652.9003404079, 273969.8877284065 738995.4972471535, 272263.74788"
    "318767 803140.8282229336, 249104.3504278397 845625.0559125026, 210912.36887576006 839067.838699645, "
    "221614.14104597672 879656.1558498332, 249421.88931736353 925792.9887564376, 236773.02183363854 97143"
    "2.2956724978, 272115.0408842016 1005450.1275735066, 249316.7969036484 1031101.061264134, 277283.2926"
    "332325 1099346.800478117, 325628.25380231114 1180837.7094053316, 418547.2380043858 1173879.201377004"
    "9, 405869.2135025502 1610686.3220028002, 406302.0040396616 1656774.1977768552, 527578.808465414 1658"
    "531.7501166884, 521883.6295558716 1877624.9878925062, 940692.5095296507 1885887.1633857659, 1343640."
    "5225603553 1898388.5216872494, 1753677.0020983436 1915809.2584475828, 1796787.9054475902 1808987.817"
    "6717402, 1775814.846399671 1787841.7106250343, 1800672.6914721758 1674603.087338948, 1849960.3824654"
    "054 1544014.9918386026, 1892149.4206945642 1518520.0004149834, 1952983.9372745971 1480152.5885863511"
    ", 1904798.1970707022 1414258.2258009203, 1828464.2183563225 1392576.6062485832, 1797642.789112362 13"
    "57116.7217109755, 1792347.2407608442 1282841.9272577378, 1757051.4919612175 1117701.0729561003, 1771"
    "112.5369288633 1073589.3291493244, 1759591.3727345762 977395.0946013201, 1721741.0369548153 866217.4"
    "091257544, 1659374.4011740547 808941.1572431483, 1616846.3805428392 722493.039640736, 1607899.794395"
    "0244 676673.8107173447, 1557736.311662121 644032.6565715167, 1529926.9240846206 526713.6955929691, 1"
    "530574.5736982154 513445.68445253134, 1515417.5955518938 515251.19349151786, 1515307.0509220816 5706"
    "89.5515540874, 1500812.9806402486 608533.6562835621, 1443148.3747345228 650960.2365069727, 1427044.1"
    "138870402 730739.1465380583, 1436773.4755831193 813089.7313250559, 1386267.5412148738 819359.1729949"
    "253, 1379814.4299498505 794386.443262658, 1314882.0269542232 787007.1040116102, 1342172.1143594075 7"
    "55267.4524178592, 1353939.8391626584 688787.970369986, 1296235.4900624948 626361.6761082066, 1244414"
    ".6850798368 545106.15394729, 1188464.4961521318 532495.8994810769, 1094760.5939374652 595418.1737302"
    "024, 1054095.6085069005 571803.4819006452, 1043647.170412718 539245.7713422594, 987775.0666963884 51"
    "7334.1633385181, 984534.7765151128 494438.9357705087, 875402.0742331091 492727.1671477687, 859889.91"
    "10681999 515323.7076854784, 780785.000218308 518022.9868281964, 741585.7198106446 498508.22203417163"
    ", 711295.3006572946 507639.2150771222, 653787.0173706746 571567.5296277207, 634501.6905121251 601742"
    ".0359101314, 555764.2607848935 585729.6243830745, 526325.8674185347 534186.1758636981, 499199.630715"
    "74 435204.1774375656, 461652.40902437206 414018.9969850824, 427982.86658690847 401725.2671668767, 41"
    "8995.32569031353 406813.6095031481, 380565.00412127865 438410.2745326735, 373214.1050458301 472730.9"
    "880390595)))";
constexpr const char* c_overlapped =
    "MULTIPOLYGON (((1202046.4553964357 -155719.23363054128, 1103709.6872874908 -83395.47068426653, 10768"
    "04.5374294238 -36378.35077692684, 1015522.153263878 -60708.16578495739, 964268.2016938458 -54083.197"
    "66207191, 934859.1177772345 -73075.25033383865, 884996.3504677026 -60231.997559072784, 816920.021478"
    "0418 30481.193081567504, 798722.1520979858 65404.780551350916, 715570.6548388053 108355.58269961967,"
    " 686913.689181232 174503.37598506018, 640347.8870449206 221958.05915721657, 565512.0395344921 278919"
    ".4956549476, 564107.2014061623 314879.469649337, 503303.361047133 359082.183239875, 427974.627935222"
    " 401722.25899537903, 461652.40902437206 414018.9969850824, 499199.63071574 435204.1774375656, 526325"
    ".8674185347 534186.1758636981, 555764.2607848935 585729.6243830745, 634501.6905121251 601742.0359101"
    "314, 653787.0173706746 571567.5296277207, 711295.3006572946 507639.2150771222, 741585.7198106446 498"
    "508.22203417163, 780785.000218308 518022.9868281964, 859889.9110681999 515323.7076854784, 875402.074"
    "2331091 492727.1671477687, 984534.7765151128 494438.9357705087, 987775.0666963884 517334.1633385181,"
    " 1043647.170412718 539245.7713422594, 1054095.6085069005 571803.4819006452, 1094760.5939374652 59541"
    "8.1737302024, 1188464.4961521318 532495.8994810769, 1244414.6850798368 545106.15394729, 1296235.4900"
    "624948 626361.6761082066, 1353939.8391626584 688787.970369986, 1342172.1143594075 755267.4524178592,"
    " 1314882.0269542232 787007.1040116102, 1379814.4299498505 794386.443262658, 1386267.5412148738 81935"
    "9.1729949253, 1436773.4755831193 813089.7313250559, 1427044.1138870402 730739.1465380583, 1443148.37"
    "47345228 650960.2365069727, 1500812.9806402486 608533.6562835621, 1515307.0509220816 570689.55155408"
    "74, 1515417.5955518938 515251.19349151786, 1530590.7153406944 513443.7616496402, 1534809.1041048497 "
    "426695.3870225768, 1519563.2707371973 392292.75147844845, 1461594.8979825233 388150.3281052006, 1426"
    "129.8697178862 323924.5079492753, 1493647.903170694 317506.86588435597, 1550736.8854070245 264566.09"
    "66824432, 1571191.362629137 220487.5936129799, 1621986.5164482058 195861.05770189594, 1690023.321091"
    "5646 76103.38099117097, 1617238.3663844138 918.3839526574397, 1550857.4614423045 -67075.68481241558,"
    " 1483964.7263936477 -119632.68815947401, 1406319.0100239639 -120827.07418786059, 1317798.661467351 -"
    "148407.35877016746, 1247168.2876338137 -124713.20015484405, 1202046.4553964357 -155719.23363054128))"
    ")";

// The slivers give the first feature an error that belongs to the input, so it cannot take part in
// smoothing shared edges. The run still has to succeed and write both rows.
TEST_F(Smooth, PolygonWithFlaggedErrorsSmoothsAPolygonThatOverlapsAnotherOnItsOwnAndFlagsIt) {
    MakeFeatures("in_memory/two", "name TEXT", {{c_overlapping, "first"}, {c_overlapped, "second"}}, "EPSG:32635");
    // The "#" holds the place of an optional argument that is left at its default, so that
    // FLAG_ERRORS lands in the sixth position.
    const ToolResult result =
        Run("SmoothPolygon", {"in_memory/two", "in_memory/smooth", "PAEK", "50000 Meters", "#", "FLAG_ERRORS"});
    // The flag goes to the feature with the error, 1 for "first", and its neighbour keeps 0. The
    // attribute field name is carried over beside it.
    EXPECT_EQ(ReadGrid("in_memory/smooth", "name, SmoPgnFlag"), (Grid{{"first", 1}, {"second", 0}}));
    EXPECT_TRUE(result.Warned(86103));
}

// Smooths polygons that share their edges twice, with FLAG_ERRORS and without. The second run is
// the control: it shows that the same cells do come apart at this tolerance, so the checks on the
// first run are not passing merely because smoothing moved too little.
TEST_F(Smooth, PolygonWithFlaggedErrorsKeepsATessellationWhole) {
    MakeTessellation("in_memory/cells", 200, 5);
    const ToolResult result =
        Run("SmoothPolygon", {"in_memory/cells", "in_memory/smooth", "PAEK", "30 Meters", "#", "FLAG_ERRORS"});
    const std::vector<Geometry> after = ReadShapes("in_memory/smooth");
    EXPECT_EQ(after.size(), 200u);
    // The three measures are checked together because they fail in different ways: an overlap and
    // a gap of like size could cancel out in the ratio, and a small gap could hide within its
    // tolerance.
    const Coverage coverage = CoverageOf(after);
    EXPECT_NEAR(coverage.ratio, 1.0, 1e-7);
    EXPECT_LT(coverage.overlap, 1e-6);
    EXPECT_FALSE(coverage.gaps);
    EXPECT_EQ(FieldNames("in_memory/smooth"), "Input_FID,InPoly_FID,SmoPgnFlag");
    // Samples the eighth row: its input id equals its own object id, so cells keep their order and
    // numbering on the way through.
    EXPECT_EQ(ReadColumn("in_memory/smooth", "InPoly_FID")[7], ReadColumn("in_memory/smooth", "@oid")[7]);
    // Guards against a run that leaves the cells as they were, which would pass the coverage
    // checks above.
    size_t vertices = 0;
    for (const Geometry& shape : after)
        vertices += shape.VertexCount();
    size_t before = 0;
    for (const Geometry& shape : ReadShapes("in_memory/cells"))
        before += shape.VertexCount();
    EXPECT_GT(vertices, before);  // curves take more vertices than corners

    // Each polygon by itself: neighbours come apart.
    Run("SmoothPolygon", {"in_memory/cells", "in_memory/apart", "PAEK", "30 Meters"});
    const Coverage apart = CoverageOf(ReadShapes("in_memory/apart"));
    // Either defect will do, since smoothing an edge twice, once from each side, may leave an
    // overlap in one place and a gap in another.
    EXPECT_TRUE(apart.overlap > 1e-6 || apart.gaps);
}

/// A ring that comes back to its own vertices is mended before its boundary lines are put back together, so it keeps
/// the area that the overlay tools read in it, and the user is told.
TEST_F(Smooth, PolygonWithFlaggedErrorsMendsARingThatTouchesItselfFirst) {
    // A triangle and a loop that go out from one vertex and overlap: what an odd number of them surround has 543,600
    // square metres.
    MakeFeatures("in_memory/tract", "",
                 {{"POLYGON ((400 2100, 1600 1900, 1300 1500, 400 2100, 600 2000, 200 600, 200 1800, 400 2100))"}},
                 "EPSG:26918");
    const ToolResult result = Run("SmoothPolygon", {"in_memory/tract", "in_memory/smooth", "PAEK", "100 Meters",
                                                    "FIXED_ENDPOINT", "FLAG_ERRORS"});
    // The warning that tells the user about the mended ring. The log is printed on failure to show
    // which messages came instead.
    EXPECT_TRUE(result.Warned(1609)) << result.Log();
    // Areas are added up over the whole output, so the check does not depend on how many shapes
    // the mended ring ends up in.
    double area = 0;
    for (const Geometry& shape : ReadShapes("in_memory/smooth"))
        area += shape.Area();
    // The three percent leaves room for what smoothing takes from the corners: 543,600 give or
    // take 16,308, so from 527,292 to 559,908. Half the area, as when one of the two loops is
    // lost, falls far outside.
    EXPECT_NEAR(area, 543600, 543600 * 0.03);  // was 270,043
}

// Tells two kinds of empty input apart: no rows at all gives a warning and an empty output, while
// rows that have no shape to smooth give an error.
TEST_F(Smooth, PolygonWithFlaggedErrorsOfNoPolygonsWritesAnEmptyOutputButRefusesPolygonsWithoutBoundaries) {
    MakeFeatures("in_memory/plots", "name TEXT 9",
                 {{"POLYGON ((0 0, 0 100, 100 100, 100 0, 0 0))", "square"}, {"NULL", "shapeless"}}, "EPSG:26918");
    // No row has this name, so the layer is valid but selects nothing.
    MakeLayer("none", "in_memory/plots", "name = 'nothing'");
    const ToolResult result =
        Run("SmoothPolygon", {"none", "in_memory/smooth", "PAEK", "100 Meters", "#", "FLAG_ERRORS"});
    EXPECT_TRUE(result.Warned(117)) << result.Log();
    // The output has to exist for OpenTable to count its rows, so this also checks that a table
    // was written.
    EXPECT_EQ(OpenTable("in_memory/smooth")->Count(), 0);

    // This layer does have a row, but its shape is null, so there is no boundary to work on.
    MakeLayer("shapeless", "in_memory/plots", "name = 'shapeless'");
    EXPECT_EQ(
        Try("SmoothPolygon", {"shapeless", "in_memory/again", "PAEK", "100 Meters", "#", "FLAG_ERRORS"}).ErrorId(),
        961);
}

// The pond is about 0.0015 degrees wide and the tolerance 0.5 degrees, more than 300 times as
// much, so nothing of it would be left. The lake measures half a degree a side and survives. The
// run as a whole succeeds with a warning.
TEST_F(Smooth, PolygonTooSmallForTheToleranceIsLeftOutAndSaysWhy) {
    // A pond of a few square metres, and a lake.
    MakeFeatures(
        "in_memory/ponds", "",
        {{"POLYGON ((-101.995547 57.021978, -101.9954 57.021978, -101.996872 57.0208, -101.995547 57.021978))"},
         {"POLYGON ((-110 44, -110.5 44, -110.5 44.5, -110 44.5, -110 44))"}},
        "EPSG:4326");
    const ToolResult result =
        Run("SmoothPolygon", {"in_memory/ponds", "in_memory/smooth", "PAEK", "0.5 DecimalDegrees"});
    EXPECT_TRUE(result.Warned(1607)) << result.Log();
    // The pond is the first row, hence object ID 1. Naming it lets the user find the polygon that
    // has gone from the output.
    EXPECT_THAT(result.Log(), testing::HasSubstr("object ID 1 is left out"));
    EXPECT_EQ(OpenTable("in_memory/smooth")->Count(), 1);
}

/// A distance in a unit of length, on data whose coordinates are degrees, is taken as degrees, its length on the
/// equator: each tool that takes it so says it once, also where it says that the data is not projected anyway.
TEST_F(Smooth, ADistanceInALengthOnDataInDegreesIsSaidToBeTakenAsDegrees) {
    // EPSG:4267 is a geographic system, so the coordinates are degrees and a tolerance in metres
    // has to be converted. A degree of the equator is about 111,320 metres, so 200 metres become
    // 200 / 111,320 = 0.001797 degrees, and 5 kilometres 0.04492.
    MakeFeatures("in_memory/lines", "", {{"LINESTRING (-79 35, -78.99 35.002, -78.98 35, -78.97 35.003)"}},
                 "EPSG:4267");
    MakeFeatures("in_memory/areas", "", {{"POLYGON ((-80 35, -80 36, -79 36, -79 35, -80 35))"}}, "EPSG:4267");
    // One row for each tool: its arguments with the distance last, and a part of the message it
    // must give. The loop relies on that last place when it swaps the distance for one in degrees.
    const struct {
        const char* tool;
        StringArray values;
        const char* said;
    } cases[] = {
        {"SmoothLine",
         {"in_memory/lines", "in_memory/out", "PAEK", "200 Meters"},
         "The smoothing tolerance 200 Meters is taken as 0.001797 degrees, its length on the equator."},
        {"SmoothPolygon",
         {"in_memory/areas", "in_memory/out", "PAEK", "5 Kilometers"},
         "The smoothing tolerance 5 Kilometers is taken as 0.04492 degrees"},
        {"Densify", {"in_memory/lines", "DISTANCE", "100 Meters"}, "The distance 100 Meters is taken as 0.0008983"},
        {"SimplifyLine",
         {"in_memory/lines", "in_memory/out", "POINT_REMOVE", "100 Meters"},
         "in_memory/lines has no projected coordinate system"},
    };
    for (const auto& [tool, values, said] : cases) {
        SCOPED_TRACE(tool);
        // The arguments are copied, as the binding is const and the second run below starts again
        // from the original values.
        StringArray inLength = values;
        // Gives the tool an output of its own, such as in_memory/SmoothLine, so that runs do not
        // collide. Densify names no output, so nothing is replaced in its arguments.
        std::ranges::replace(inLength, String("in_memory/out"), Format("in_memory/{}", tool));
        const ToolResult run = Run(tool, inLength);
        // Counts the messages instead of asking whether there is one, so that saying it twice
        // fails too.
        EXPECT_EQ(std::ranges::count_if(run.messages, [](const GPMessage& message) { return message.id == 269; }), 1)
            << run.Log();
        EXPECT_THAT(run.Log(), testing::HasSubstr(said));
        StringArray inDegrees = values;
        inDegrees.back() = "0.002 DecimalDegrees";
        std::ranges::replace(inDegrees, String("in_memory/out"), Format("in_memory/{}InDegrees", tool));
        // With a distance in degrees there is nothing to convert, so the message has to stay away.
        // SimplifyLine gives it even then, because there it says that the data is not projected.
        // The StringView makes this a comparison of text and not of pointers.
        EXPECT_EQ(Run(tool, inDegrees).Warned(269), StringView(tool) == "SimplifyLine");
    }
}

// Lines a and b cross at (100, 0), which is a vertex of a but lies in the middle of b's one
// segment. Row c has no shape and stands for input that cannot be smoothed.
TEST_F(Smooth, LineKeepsItsEndsAndWithFlaggedErrorsStaysJoinedWhereLinesCross) {
    MakeFeatures(
        "in_memory/lines", "name TEXT 5",
        {{"LINESTRING (0 0, 50 40, 100 0, 150 40, 200 0)", "a"}, {"LINESTRING (100 -50, 100 50)", "b"}, {"NULL", "c"}});
    const ToolResult plain = Run("SmoothLine", {"in_memory/lines", "in_memory/plain", "PAEK", "50 Meters"});
    // The warning is for row c, which is also why two shapes come out of three rows.
    EXPECT_TRUE(plain.Warned(635));
    const std::vector<Geometry> shapes = ReadShapes("in_memory/plain");
    // An ASSERT, because the lines below index into the shapes.
    ASSERT_EQ(shapes.size(), 2u);
    // The ends are compared exactly, as lines that meet there would otherwise come apart.
    EXPECT_EQ(shapes[0].XY().front(), (WKSPoint{0, 0}));
    EXPECT_EQ(shapes[0].XY().back(), (WKSPoint{200, 0}));
    // Line a went in with five vertices, so more than five shows that it was really smoothed.
    EXPECT_GT(shapes[0].VertexCount(), 5u);

    Run("SmoothLine", {"in_memory/lines", "in_memory/joined", "PAEK", "50 Meters", "#", "FLAG_ERRORS"});
    // InLine_FID leads back to the input rows 1 and 2. Crossing is no error, so neither line is
    // flagged.
    EXPECT_EQ(ReadGrid("in_memory/joined", "name, InLine_FID, SmoLnFLag"), (Grid{{"a", 1, 0}, {"b", 2, 0}}));
    const std::vector<Geometry> joined = ReadShapes("in_memory/joined");
    // Both still pass through the crossing, cut there and smoothed with its pieces' ends kept.
    const auto passes = [](const Geometry& shape) { return std::ranges::count(shape.XY(), WKSPoint{100, 0}) > 0; };
    // The comparison is exact. Line b had no vertex at the crossing, so finding one there shows
    // that it was cut at that point.
    EXPECT_TRUE(passes(joined[0]));
    EXPECT_TRUE(passes(joined[1]));
    // The pieces are joined again into one path after smoothing, so the cut does not show in the
    // output.
    EXPECT_EQ(joined[0].PathCount(), 1u);
}

// Unlike PAEK, Bezier interpolation keeps the input vertices and bends the line between them. Here
// a tolerance says how closely the output points follow the curve, not how much is smoothed away.
TEST_F(Smooth, BezierCurvesPassThroughEveryVertexWithoutATolerance) {
    MakeFeatures("in_memory/lines", "", {{"LINESTRING (0 0, 10 10, 20 0)"}});
    const ToolResult result = Run("SmoothLine", {"in_memory/lines", "in_memory/curve", "BEZIER_INTERPOLATION"});
    // A tolerance left out is reported as 0, which this method accepts as its default.
    EXPECT_EQ(result["tolerance"].value.Text(), "0");
    const Geometry curve = ReadShapes("in_memory/curve")[0];
    // Exactly once: the two curves that meet at the middle vertex must not both write it.
    EXPECT_EQ(std::ranges::count(curve.XY(), WKSPoint{10, 10}), 1);
    EXPECT_GT(curve.VertexCount(), 10u);
    // The upper bound keeps the default from drawing the curves with needlessly many points.
    EXPECT_LT(curve.VertexCount(), 40u);

    // A tolerance given bounds how far the points that draw the curves lie from them.
    Run("SmoothLine", {"in_memory/lines", "in_memory/fine", "BEZIER_INTERPOLATION", "0.001"});
    const Geometry fine = ReadShapes("in_memory/fine")[0];
    for (const auto& [tolerance, output] : {std::pair("0.5", "in_memory/half"), {"0.05", "in_memory/twentieth"}}) {
        Run("SmoothLine", {"in_memory/lines", output, "BEZIER_INTERPOLATION", tolerance});
        const Geometry coarse = ReadShapes(output)[0];
        EXPECT_LT(coarse.VertexCount(), fine.VertexCount());
        // Both outputs may stray from the true curve, so their errors add up: at a tolerance of
        // 0.5 the distance may reach 0.501, and at 0.05 it may reach 0.051.
        EXPECT_LT(HausdorffDistance(coarse, fine), std::stod(tolerance) + 0.001) << tolerance;
    }
    // A negative tolerance is refused here, and PAEK on the next line refuses 0 as well, with the
    // same error.
    EXPECT_EQ(Try("SmoothLine", {"in_memory/lines", "in_memory/none", "BEZIER_INTERPOLATION", "-1"}).ErrorId(), 181);
    EXPECT_EQ(Try("SmoothLine", {"in_memory/lines", "in_memory/none", "PAEK", "0 Meters"}).ErrorId(), 181);
    // Lines are no input for the polygon tool. The test asks for failure alone and leaves the
    // error number open.
    EXPECT_EQ(Try("SmoothPolygon", {"in_memory/lines", "in_memory/none", "PAEK", "1 Meters"}).ok, false);
}

}  // namespace
}  // namespace kessaline
