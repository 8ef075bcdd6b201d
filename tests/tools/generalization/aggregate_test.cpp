#include <numbers>
#include <random>

#include "host/geometry/set_operators.h"
#include "host/geometry/wkt.h"
#include "tools/generalization/coverage.h"

namespace kessaline {
namespace {

using testing::UnorderedElementsAreArray;

constexpr const char *c_squares = "in_memory/squares", *c_barriers = "in_memory/barriers",
                     *c_points = "in_memory/points", *c_out = "in_memory/out", *c_table = "in_memory/out_Tbl";

String Square(double x, double y, double side) {
    return Format("POLYGON (({0} {1}, {0} {3}, {2} {3}, {2} {1}, {0} {1}))", x, y, x + side, y + side);
}

class AggregatePolygons : public ToolTest {
protected:
    AggregatePolygons() { environment.overwriteOutputs = true; }

    /// Aggregates the polygons into a GeoPackage and checks what every output must hold: Check Geometry finds nothing,
    /// GEOS finds each valid, and each input lies within the output that the table gives it.
    std::vector<Geometry> AggregateIntoValidBlocks(const std::vector<String>& inputs, const String& distance,
                                                   const String& option) {
        Grid rows;
        for (const String& wkt : inputs)
            rows.push_back({wkt});
        MakeFeatures(c_squares, "", rows);
        Run("AggregatePolygons", {c_squares, "blocks.gpkg/blocks", distance, "0", "0", option});
        Run("CheckGeometry", {"blocks.gpkg/blocks", "in_memory/problems"});
        EXPECT_TRUE(ReadColumn("in_memory/problems", "PROBLEM").empty()) << option;
        const std::vector<Geometry> blocks = ReadShapes("blocks.gpkg/blocks");
        for (const Geometry& block : blocks)
            EXPECT_EQ(GEOSisValid_r(geos::Context(), geos::ToGeos(block).get()), 1) << option << ToWkt(block);
        for (const Values& pair : ReadGrid("blocks.gpkg/blocks_Tbl", "OUTPUT_FID, INPUT_FID")) {
            const Geometry input = FromWkt(inputs.at(pair[1].Integer() - 1));
            const Geometry& block = blocks.at(pair[0].Integer() - 1);
            EXPECT_NEAR(Intersect(input, block, GeometryType::Polygon).Area(), input.Area(), 1e-6 * input.Area())
                << option << ToWkt(input);
        }
        return blocks;
    }

    /// Two squares of 10, `gap` apart.
    static void MakeSquares(double gap) {
        MakeFeatures(c_squares, "name TEXT 5", {{Square(0, 0, 10), "west"}, {Square(10 + gap, 0, 10), "east"}});
    }
};

TEST_F(AggregatePolygons, JoinsPolygonsWithinTheDistance) {
    MakeSquares(2);
    Run("AggregatePolygons", {c_squares, c_out, "5 Meters"});
    EXPECT_EQ(FieldNames(c_out), "");
    EXPECT_THAT(ReadColumn(c_out, "@area"), UnorderedElementsAreArray(Values{220.0}));
    EXPECT_THAT(ReadGrid(c_table, "OUTPUT_FID, INPUT_FID"), UnorderedElementsAreArray(Grid{{1, 1}, {1, 2}}));
}

TEST_F(AggregatePolygons, ListsAnInputThatAnotherCoversWhole) {
    // Inside another, or the very same shape twice.
    for (const String& inner : {Square(2, 2, 4), Square(0, 0, 10)}) {
        MakeFeatures(c_squares, "", {{inner}, {Square(0, 0, 10)}, {Square(30, 0, 10)}});
        for (const char* option : {"NON_ORTHOGONAL", "ORTHOGONAL"}) {
            Run("AggregatePolygons", {c_squares, c_out, "5 Meters", "0", "0", option});
            EXPECT_THAT(ReadColumn(c_out, "@area"), UnorderedElementsAreArray(Values{100.0, 100.0}));
            // The inner square is listed with the one that covers it, the far one alone.
            const Grid pairs = ReadGrid(c_table, "OUTPUT_FID, INPUT_FID");
            ASSERT_EQ(pairs.size(), 3u);
            std::map<int64_t, std::set<int64_t>> held;
            for (const Values& pair : pairs)
                held[pair[0].Integer()].insert(pair[1].Integer());
            EXPECT_THAT(held, testing::UnorderedElementsAre(testing::Pair(testing::_, std::set<int64_t>{1, 2}),
                                                            testing::Pair(testing::_, std::set<int64_t>{3})));
        }
    }
}

TEST_F(AggregatePolygons, KeepsApartWhatIsFartherOrBehindABarrier) {
    MakeSquares(8);
    Run("AggregatePolygons", {c_squares, c_out, "5 Meters"});
    EXPECT_THAT(ReadColumn(c_out, "@area"), UnorderedElementsAreArray(Values{100.0, 100.0}));

    MakeSquares(2);
    MakeFeatures(c_barriers, "", {{"LINESTRING (11 -5, 11 15)"}});
    Run("AggregatePolygons", {c_squares, c_out, "5 Meters", "#", "#", "#", c_barriers});
    EXPECT_THAT(ReadColumn(c_out, "@area"), UnorderedElementsAreArray(Values{100.0, 100.0}));
    EXPECT_THAT(ReadGrid(c_table, "INPUT_FID"), UnorderedElementsAreArray(Grid{{1}, {2}}));
}

TEST_F(AggregatePolygons, LeavesOpenAGapThatABarrierRunsThroughWhereItJoinsBesideIt) {
    // Two plots 3.3 apart, a barrier line running through both and the gap between them: they join beside it, and
    // the gap that it runs through stays open, narrow as it is.
    const String barrier = "LINESTRING (10.5 -10, 10.5 40)";
    MakeFeatures(
        c_squares, "",
        {{"POLYGON ((0 0, 0 15, 15 15, 15 0, 0 0))"}, {"POLYGON ((-2 18.3, -2 32, 12 32, 12 18.3, -2 18.3))"}});
    MakeFeatures(c_barriers, "", {{barrier}});
    for (const char* option : {"NON_ORTHOGONAL", "ORTHOGONAL"}) {
        Run("AggregatePolygons", {c_squares, c_out, "5 Meters", "0", "0", option, c_barriers});
        const std::vector<Geometry> blocks = ReadShapes(c_out);
        ASSERT_EQ(blocks.size(), 1u) << option;
        EXPECT_EQ(GEOSisValid_r(geos::Context(), geos::ToGeos(blocks[0]).get()), 1) << option << ToWkt(blocks[0]);
        // The barrier lies in the block only where it crosses the plots: 15 and 13.7.
        EXPECT_NEAR(Intersect(FromWkt(barrier), blocks[0], GeometryType::Polyline).Length(), 28.7, 1e-6)
            << option << ToWkt(blocks[0]);
    }
}

TEST_F(AggregatePolygons, DropsSmallClustersAndFillsSmallHoles) {
    MakeFeatures(c_squares, "",
                 {{"POLYGON ((0 0, 0 10, 10 10, 10 0, 0 0), (4 4, 6 4, 6 6, 4 6, 4 4))"}, {Square(30, 0, 2)}});
    Run("AggregatePolygons", {c_squares, c_out, "1 Meters", "5 SquareMeters", "4 SquareMeters"});
    EXPECT_THAT(ReadColumn(c_out, "@area"), UnorderedElementsAreArray(Values{100.0}));
    Run("AggregatePolygons", {c_squares, c_out, "1 Meters", "0", "3.9 SquareMeters"});
    EXPECT_THAT(ReadColumn(c_out, "@area"), UnorderedElementsAreArray(Values{96.0, 4.0}));
}

TEST_F(AggregatePolygons, InputsWithoutShapesGiveEmptyOutputs) {
    MakeFeatures(c_squares, "", {{Square(0, 0, 10)}, {"NULL"}});
    Run("AggregatePolygons", {c_squares, c_out, "5 Meters"});
    EXPECT_THAT(ReadColumn(c_out, "@area"), UnorderedElementsAreArray(Values{100.0}));
    MakeLayer("nulls", c_squares, "OBJECTID = 2");
    Run("AggregatePolygons", {"nulls", c_out, "5 Meters"});
    EXPECT_TRUE(ReadColumn(c_out, "@area").empty());
    EXPECT_TRUE(ReadColumn(c_table, "INPUT_FID").empty());
}

TEST_F(AggregatePolygons, RefusesBadSettings) {
    MakeSquares(2);
    for (const auto& [values, id] : std::vector<std::pair<StringArray, int>>{
             {{c_squares, c_out, "0 Meters"}, 120},
             {{c_squares, c_out, "-1"}, 120},
             {{c_squares, c_out, "5", "-1 SquareMeters"}, 166},
             {{c_squares, c_out, "5", "0", "-2"}, 167},
             {{c_squares, c_out, "5", "0", "0", "", "", c_out}, 671},
             {{c_squares, "blocks.shp", "5", "0", "0", "", "", "blocks.dbf"}, 671}}) {
        const ToolResult result = Try("AggregatePolygons", values);
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(result.ErrorId(), id) << values[1] << result.Log();
    }
}

TEST_F(AggregatePolygons, ClipsToPartitionsAndMarksTheSplitOnes) {
    MakeFeatures(c_squares, "", {{Square(0, 0, 10)}, {Square(12, 0, 10)}, {Square(100, 0, 10)}});
    MakeFeatures("in_memory/partitions", "",
                 {{"POLYGON ((-50 -50, -50 50, 16 50, 16 -50, -50 -50))"},
                  {"POLYGON ((16 -50, 16 50, 200 50, 200 -50, 16 -50))"}});
    environment.Set("partitionFeatures", "in_memory/partitions");
    Run("AggregatePolygons", {c_squares, c_out, "5 Meters"});
    EXPECT_EQ(FieldNames(c_out), "IS_SPLIT");
    // The joined pair is cut at x = 16 and written by both partitions; the lone square lies within its own.
    EXPECT_THAT(ReadGrid(c_out, "@area, IS_SPLIT"),
                UnorderedElementsAreArray(Grid{{160.0, 1}, {60.0, 1}, {100.0, null}}));
}

TEST_F(AggregatePolygons, WritesAnOutlineThatMeetsItselfAsValidRings) {
    // Reduced from urban areas: the gaps taken between the west polygon's arms close its bay off at (42 57), where
    // the outline then passes twice. The bay, narrower than the distance, becomes a ring of its own and is filled.
    const std::vector<String> polygons{"POLYGON ((45 37, 21 6, 7 84, 42 57, 32 50, 37 46, 42 42, 46 44, 50 46, 45 37))",
                                       "POLYGON ((68 51, 60 49, 65 60, 73 60, 68 51))"};
    for (const char* option : {"NON_ORTHOGONAL", "ORTHOGONAL"}) {
        const std::vector<Geometry> blocks = AggregateIntoValidBlocks(polygons, "20 Meters", option);
        // The east polygon's corner (60 49) is 10.4 from the west one's (50 46): the plain outline takes it in.
        ASSERT_EQ(blocks.size(), 1u) << option;
        const Geometry& west = blocks.size() == 1 || blocks[0].Area() > blocks[1].Area() ? blocks[0] : blocks[1];
        EXPECT_EQ(west.PathCount(), 1u) << ToWkt(west);
    }
    // Reduced from lakes: two that touch at one corner, which the square outline passes twice.
    for (const char* option : {"NON_ORTHOGONAL", "ORTHOGONAL"}) {
        AggregateIntoValidBlocks(
            {"POLYGON ((5171.7 133.5, 5229.8 168.8, 5830.6 63.2, 5171.7 133.5))",
             "POLYGON ((6461.6 2094, 6402.8 646.1, 5229.8 168.8, 3999.3 362.2, 3223.2 1960.2, 3394 3852.2, "
             "4265.6 5089.1, 5628.4 3823.5, 6461.6 2094))"},
            "5 Meters", option);
    }
}

TEST_F(AggregatePolygons, KeepsAPolygonWhoseBorderRunsAlongAnotherWithinARounding) {
    // Cut from two countries of a projected dataset: their shared border's ends differ by a rounding of the
    // projection, so that the north one's border runs to the south one's corner and back.
    const std::vector<String> countries{
        "POLYGON ((2340248.2088698824 -1133296.7407521587, 2342248 -1132914.9032021572, 2342248 -1135296, "
        "2338248 -1135296, 2338248 -1132767.178841563, 2340248.2088698824 -1133296.7407521587))",
        "POLYGON ((2340248.2088698824 -1133296.7407521596, 2338248 -1132767.1788415625, 2338248 -1131296, "
        "2342248 -1131296, 2342248 -1132914.903202155, 2340248.2088698824 -1133296.7407521596))"};
    for (const char* option : {"NON_ORTHOGONAL", "ORTHOGONAL"}) {
        const std::vector<Geometry> blocks = AggregateIntoValidBlocks(countries, "1 Meters", option);
        ASSERT_EQ(blocks.size(), 1u) << option;
        EXPECT_NEAR(blocks[0].Area(), 16e6, 1) << option;
    }
}

TEST_F(AggregatePolygons, ClosesEachRingWithoutAShortSegment) {
    // Cut from two countries of a projected dataset: a sliver between their borders stays as a hole, and the node
    // where its outline ends lies nearer than the resolution to the one where it begins.
    AggregateIntoValidBlocks(
        {"POLYGON ((-4779082.78391437 2655431.7455435763, -4786647.347934429 2654974.824297929, "
         "-4793327.963283418 2654968.904401348, -4795611.316678502 2653280.3194395765, "
         "-4796270.855064683 2650443.044089351, -4796568.854807289 2643934.6780139157, "
         "-4798231.1093505155 2640279.614496944, -4801378.7090047 2642614.111151258, "
         "-4803303.321513627 2646114.0484468522, -4803176.426428968 2649516.609369386, "
         "-4801759.70452011 2654478.464040158, -4801578.433748227 2662328.020827875, "
         "-4803134.745589623 2668165.1055728337, -4804862.541882038 2669970.393959177, "
         "-4806824.000678692 2666764.9324151836, -4818565.8875957485 2656356.736999646, "
         "-4823002.6183190085 2648502.2824375187, -4825901.220973639 2647929.223507733, "
         "-4829672.821765702 2640483.5355752506, -4836101.9935988765 2640008.2284963024, "
         "-4840538.566616105 2636734.364769874, -4844114.936185572 2633533.195147831, "
         "-4848283.648265926 2635049.6999677895, -4852052.316873666 2631261.759944289, "
         "-4860410.305741092 2624109.819520592, -4867769.148302129 2620281.625453298, "
         "-4873683.825619321 2616164.1210414516, -4877119.038007213 2610907.6193724074, "
         "-4877992.307251096 2603746.942115557, -4879300.913931953 2599325.9069756204, "
         "-4883673.406846628 2595855.088291085, -4886702.027238319 2592674.670353207, "
         "-4891485.875192722 2596566.2136388314, -4901914.646511722 2603684.094001852, "
         "-4907100.589442439 2604266.691559435, -4911100.806512868 2600703.0372740375, "
         "-4913008.038720345 2594329.1802330697, -4915393.942858595 2590838.6217896845, "
         "-4919297.5312869195 2596231.216474189, -4922243.136997065 2595089.3433749825, "
         "-4927590.813609829 2593460.6129209218, -4931107.728654094 2596540.5863655107, "
         "-4935481.81669681 2613528.5762705905, -4939930.914462494 2623658.9984995117, "
         "-4941791.031859186 2634513.6628087265, -4940841.197730267 2652057.2809802396, "
         "-4939950.22647636 2666655.1758817458, -4937308.605534339 2682226.5093190745, "
         "-4930975.830598457 2697517.6443103454, -4932204.39070525 2709113.2073955717, "
         "-4932993.946819421 2721358.533484409, -4937573.758008959 2729056.1230033073, "
         "-4942670.892686106 2738880.985212385, -4942862.932858325 2740838.0, -4765393.0 2740838.0, "
         "-4765393.0 2655790.7005307265, -4779082.78391437 2655431.7455435763))",
         "POLYGON ((-4942670.892686108 2738880.9852123763, -4937573.758008959 2729056.123003296, "
         "-4932993.946819417 2721358.533484413, -4932204.390705252 2709113.2073955755, "
         "-4930975.830598464 2697517.6443103473, -4937308.605534343 2682226.509319079, "
         "-4939950.226476364 2666655.175881742, -4940841.197730269 2652057.280980243, "
         "-4941791.031859187 2634513.662808732, -4939930.914462499 2623658.9984995127, "
         "-4935481.8166968115 2613528.5762705924, -4931107.728654092 2596540.586365506, "
         "-4927590.813609829 2593460.612920922, -4922243.136997068 2595089.3433749843, "
         "-4919297.531286921 2596231.2164741885, -4915393.942858595 2590838.621789684, "
         "-4913008.038720351 2594329.1802330674, -4911100.806512872 2600703.037274032, "
         "-4907100.589442445 2604266.6915594325, -4901914.64651173 2603684.0940018427, "
         "-4891485.87519272 2596566.213638837, -4886702.027238319 2592674.6703532026, "
         "-4883673.406846624 2595855.0882910932, -4879300.913931951 2599325.906975615, "
         "-4877992.307251094 2603746.9421155523, -4877119.038007215 2610907.6193724, "
         "-4873683.825619319 2616164.1210414516, -4867769.148302129 2620281.625453298, "
         "-4860410.305741094 2624109.819520592, -4852052.316873666 2631261.759944296, "
         "-4848283.648265924 2635049.699967784, -4844114.936185576 2633533.1951478394, "
         "-4840538.566616105 2636734.364769878, -4836101.9935988765 2640008.228496301, "
         "-4829672.821765706 2640483.5355752576, -4825901.220973643 2647929.2235077345, "
         "-4823002.618319012 2648502.282437514, -4818565.887595754 2656356.736999639, "
         "-4806824.00067869 2666764.932415183, -4804862.541882042 2669970.393959171, "
         "-4803134.745589627 2668165.1055728355, -4801578.43374823 2662328.0208278787, "
         "-4801759.704520114 2654478.4640401565, -4803176.426428968 2649516.609369386, "
         "-4803303.321513629 2646114.0484468564, -4801378.709004706 2642614.111151255, "
         "-4798231.109350514 2640279.6144969393, -4796568.854807291 2643934.6780139105, "
         "-4796270.8550646845 2650443.0440893564, -4795611.3166785 2653280.3194395727, "
         "-4793327.96328342 2654968.904401344, -4786647.347934429 2654974.824297934, "
         "-4779082.783914372 2655431.7455435772, -4765393.0 2655790.7005307325, -4765393.0 2440838.0, "
         "-5065393.0 2440838.0, -5065393.0 2740838.0, -4942862.9328583265 2740838.0, "
         "-4942670.892686108 2738880.9852123763))"},
        "200 Kilometers", "NON_ORTHOGONAL");
}

TEST_F(AggregatePolygons, JoinsOutlinesWithinTheDistanceWhereverTheirVerticesLie) {
    // Two diamonds with sides of 707 whose tips are 50 apart, and a triangle whose tip is 150 from the middle of a
    // 2 km wall: the outlines come within the distance, though every vertex of one lies far from those of the other.
    const std::vector<String> diamonds{"POLYGON ((0 0, -500 500, -1000 0, -500 -500, 0 0))",
                                       "POLYGON ((50 0, 550 -500, 1050 0, 550 500, 50 0))"};
    const std::vector<String> wall{"POLYGON ((0 0, 0 100, 2000 100, 2000 0, 0 0))",
                                   "POLYGON ((1000 250, 900 1000, 1100 1000, 1000 250))"};
    // Two lakes that touch at one vertex are no distance apart.
    const std::vector<String> lakes{
        "POLYGON ((0 0, 198.5 697, 924 550.6, 683.3 258.3, 302.2 240.9, 0 0))",
        "POLYGON ((0 0, -271.6 -659.8, -799 -792.5, -1243.6 -587.4, -1245.9 -310.6, -966.5 -112.8, 0 0))"};
    // Four plots round a corner, the first 1.9 and 3.2 from its neighbours beside and above and 3.2 from the one
    // across the corner, which is 5.6 and 6.8 from those.
    const std::vector<String> plots{Square(9.79, 8.88, 19.33), Square(32.32, 11.65, 12.56), Square(6.66, 30.1, 18.41),
                                    Square(30.71, 30.98, 18.56)};
    for (const char* option : {"NON_ORTHOGONAL", "ORTHOGONAL"}) {
        for (const auto& [shapes, vertices] : {std::pair{diamonds, 8u}, std::pair{wall, 7u}}) {
            const std::vector<Geometry> joined = AggregateIntoValidBlocks(shapes, "200 Meters", option);
            ASSERT_EQ(joined.size(), 1u) << option << shapes[0];
            // The bridge's sides start at points along the outlines, at most two on each; no other point is added.
            EXPECT_LE(joined[0].VertexCount(), vertices + 4 + 1) << option << ToWkt(joined[0]);
            EXPECT_EQ(AggregateIntoValidBlocks(shapes, "40 Meters", option).size(), 2u) << option << shapes[0];
        }
        // The diamonds as the two parts of one input.
        const std::vector<Geometry> parts = AggregateIntoValidBlocks(
            {"MULTIPOLYGON (((0 0, -500 500, -1000 0, -500 -500, 0 0)), ((50 0, 550 -500, 1050 0, 550 500, 50 0)))"},
            "200 Meters", option);
        ASSERT_EQ(parts.size(), 1u) << option;
        EXPECT_EQ(parts[0].PathCount(), 1u) << option << ToWkt(parts[0]);
        EXPECT_EQ(AggregateIntoValidBlocks(lakes, "1 Meters", option).size(), 1u) << option;
        EXPECT_EQ(AggregateIntoValidBlocks(plots, "5 Meters", option).size(), 1u) << option;
    }
}

TEST_F(AggregatePolygons, JoinsTipsThatPointAtEachOtherWithinTheDistance) {
    // Reduced from lakes whose tips point at each other, 803 and 971 apart: the triangles along one lake's outline
    // reach the far vertices of the other.
    struct Case {
        std::vector<String> lakes;
        const char *joined, *apart;
    };
    const std::vector<Case> cases{
        {{"POLYGON ((380.5 59.3, 790.2 144.6, 1614.7 -237.3, 823.7 -341.3, 454.5 -188.1, 380.5 59.3))",
          "POLYGON ((3252.7 -1645.7, 2486.5 -934.1, 2381.3 -476.8, 2709.7 -396.9, 3007.8 -579.8, 3252.7 -1645.7))"},
         "1000 Meters",
         "790 Meters"},
        {{"POLYGON ((1745.6 -1330.6, 365 -811.6, 683.5 -570.2, 1553.8 -658.8, 2086.8 -940.7, 1745.6 -1330.6))",
          "POLYGON ((3507.4 -2305.3, 3220.3 -2283.6, 2984.2 -2046.4, 2874.9 -1507.8, 3016.8 -1311.2, 3293.8 -1308.3, "
          "3922 -940, 4633.6 -1454.8, 5674.1 -1890.6, 6803.5 -1455.9, 7415.5 -1455.6, 8149.9 -1822.1, "
          "8098.4 -2037.5, 6726.7 -2015.6, 5881 -2667.8, 4892.3 -2155.2, 3507.4 -2305.3))"},
         "1000 Meters",
         "960 Meters"}};
    // Nine plots in two groups, each linked by gaps of 5 or less where three or four plots meet at corners; the
    // groups' nearest corners are 5.6 apart.
    const std::vector<String> plots{
        Square(30, 30, 17.04),      Square(-21.46, 49.71, 19.68), Square(2.33, 53.13, 18.76),
        Square(24.84, 48.15, 14.2), Square(49.97, 49.7, 18.63),   Square(-20.52, 75.63, 18.63),
        Square(0.14, 81.11, 15.17), Square(-20.59, 99.77, 17.98), Square(0.95, 104.79, 17.37)};
    for (const char* option : {"NON_ORTHOGONAL", "ORTHOGONAL"}) {
        for (const Case& pair : cases) {
            EXPECT_EQ(AggregateIntoValidBlocks(pair.lakes, pair.joined, option).size(), 1u) << option << pair.lakes[0];
            EXPECT_EQ(AggregateIntoValidBlocks(pair.lakes, pair.apart, option).size(), 2u) << option << pair.lakes[0];
        }
        EXPECT_EQ(AggregateIntoValidBlocks(plots, "5 Meters", option).size(), 2u) << option;
    }
}

class AggregatePoints : public ToolTest {
protected:
    AggregatePoints() { environment.overwriteOutputs = true; }
};

TEST_F(AggregatePoints, EnclosesGroupsOfThreeOrMore) {
    MakeFeatures(c_points, "",
                 {{"POINT (0 0)"},
                  {"POINT (4 0)"},
                  {"POINT (0 4)"},
                  {"POINT (0 4)"},
                  {"POINT (50 50)"},
                  {"POINT (53 50)"},
                  {"POINT (100 100)"},
                  {"POINT (103 100)"},
                  {"POINT (100 103)"}});
    const ToolResult result = Run("AggregatePoints", {c_points, c_out, "6 Meters"});
    EXPECT_EQ(result.Output("out_table"), c_table);
    EXPECT_THAT(ReadColumn(c_out, "@area"), UnorderedElementsAreArray(Values{8.0, 4.5}));
    // Both points at (0 4) are listed; a pair of points makes nothing.
    EXPECT_THAT(ReadGrid(c_table, "INPUT_FID"), UnorderedElementsAreArray(Grid{{1}, {2}, {3}, {4}, {7}, {8}, {9}}));

    // The points of a multipoint make one input.
    MakeFeatures(c_points, "", {{"MULTIPOINT ((100 100), (103 100), (100 103))"}, {"MULTIPOINT ((101 101))"}});
    Run("AggregatePoints", {c_points, c_out, "5 Meters"});
    EXPECT_THAT(ReadGrid(c_table, "INPUT_FID"), UnorderedElementsAreArray(Grid{{1}, {2}}));
}

TEST_F(AggregatePoints, FillsAQuadrilateralWhoseDiagonalIsLong) {
    MakeFeatures(c_points, "", {{"POINT (0 0)"}, {"POINT (4 0)"}, {"POINT (4 4)"}, {"POINT (0 4)"}});
    Run("AggregatePoints", {c_points, c_out, "5 Meters"});
    EXPECT_THAT(ReadColumn(c_out, "@area"), UnorderedElementsAreArray(Values{16.0}));
    const ToolResult result = Try("AggregatePoints", {c_points, c_out, "0"});
    EXPECT_EQ(result.ErrorId(), 120);
}

TEST_F(AggregatePoints, WritesTheTableBesideAShapefile) {
    MakeFeatures("points.shp", "", {{"POINT (0 0)"}, {"POINT (4 0)"}, {"POINT (0 4)"}});
    const ToolResult result = Run("AggregatePoints", {"points.shp", "clusters.shp", "6"});
    EXPECT_TRUE(result.Output("out_table").ends_with("clusters_Tbl.dbf"));
    EXPECT_THAT(ReadGrid("clusters_Tbl.dbf", "OUTPUT_FID, INPUT_FID"),
                UnorderedElementsAreArray(Grid{{0, 0}, {0, 1}, {0, 2}}));
}

}  // namespace
}  // namespace kessaline

namespace kessaline {
namespace {

/// Whether every corner of the polygon turns square, or goes on straight, within a degree.
bool AllCornersSquare(const Geometry& polygon) {
    for (size_t path = 0; path < polygon.PathCount(); ++path) {
        const std::span<const WKSPoint> ring = polygon.PathXY(path);
        const size_t n = ring.size() - 1;
        for (size_t i = 0; i < n; ++i) {
            const WKSPoint before = ring[(i + n - 1) % n], at = ring[i], after = ring[(i + 1) % n];
            const WKSPoint u = at - before, v = after - at;
            const double angle = std::abs(std::atan2(Cross(u, v), Dot(u, v))) * 180 / std::numbers::pi;
            if (std::abs(angle - 90) > 1 && angle > 1)
                return false;
        }
    }
    return true;
}

class AggregateOrthogonal : public GeneralizationTest {
protected:
    AggregateOrthogonal() { environment.overwriteOutputs = true; }

    /// Runs the polygon tool with ORTHOGONAL at `distance` and checks what every output must hold: each covers its
    /// inputs, and the table lists each input once.
    std::vector<Geometry> Aggregate(const std::vector<String>& squares, const String& distance) {
        Grid rows;
        for (const String& wkt : squares)
            rows.push_back({wkt});
        MakeFeatures(c_squares, "", rows);
        Run("AggregatePolygons", {c_squares, c_out, distance, "0", "0", "ORTHOGONAL"});
        const std::vector<Geometry> outputs = ReadShapes(c_out);
        const Grid pairs = ReadGrid(c_table, "OUTPUT_FID, INPUT_FID");
        EXPECT_EQ(pairs.size(), squares.size());
        for (const auto& pair : pairs) {
            const Geometry input = FromWkt(squares.at(pair[1].Integer() - 1));
            const Geometry& output = outputs.at(pair[0].Integer() - 1);
            EXPECT_EQ(GEOSisValid_r(geos::Context(), geos::ToGeos(output).get()), 1) << ToWkt(output);
            EXPECT_NEAR(Intersect(input, output, GeometryType::Polygon).Area(), input.Area(), 1e-6)
                << ToWkt(input) << " in " << ToWkt(output);
        }
        return outputs;
    }
};

TEST_F(AggregateOrthogonal, JoinsAlignedSquaresAsThePlainOutlineDoes) {
    const std::vector<Geometry> joined = Aggregate({Square(0, 0, 10), Square(12, 0, 10)}, "5 Meters");
    ASSERT_EQ(joined.size(), 1u);
    EXPECT_DOUBLE_EQ(joined[0].Area(), 220);
    EXPECT_TRUE(AllCornersSquare(joined[0])) << ToWkt(joined[0]);
    EXPECT_EQ(Aggregate({Square(0, 0, 10), Square(18, 0, 10)}, "5 Meters").size(), 2u);
    MakeFeatures(c_squares, "", {{Square(0, 0, 10)}, {Square(12, 0, 10)}});
    MakeFeatures(c_barriers, "", {{"LINESTRING (11 -5, 11 15)"}});
    Run("AggregatePolygons", {c_squares, c_out, "5 Meters", "0", "0", "ORTHOGONAL", c_barriers});
    EXPECT_THAT(ReadColumn(c_out, "@area"), UnorderedElementsAreArray(Values{100.0, 100.0}));
}

TEST_F(AggregateOrthogonal, SquaresTheBridgesToAnOffsetNeighbour) {
    // The bridges from the west square's corners to the raised east one become square corners at (12 0) and (10 13).
    const std::vector<Geometry> joined = Aggregate({Square(0, 0, 10), Square(12, 3, 10)}, "5 Meters");
    ASSERT_EQ(joined.size(), 1u);
    EXPECT_DOUBLE_EQ(joined[0].Area(), 226);
    EXPECT_TRUE(AllCornersSquare(joined[0])) << ToWkt(joined[0]);
    // The same when the west square is the second part of a building far away.
    MakeFeatures(c_squares, "",
                 {{"MULTIPOLYGON (((100 0, 100 10, 110 10, 110 0, 100 0)), ((0 0, 0 10, 10 10, 10 0, 0 0)))"},
                  {Square(12, 3, 10)}});
    Run("AggregatePolygons", {c_squares, c_out, "5 Meters", "0", "0", "ORTHOGONAL"});
    EXPECT_THAT(ReadColumn(c_out, "@area"), UnorderedElementsAreArray(Values{226.0, 100.0}));
    // Bridges that the corner rules leave as they are still join their buildings into one valid block.
    for (const std::vector<String>& layout :
         {std::vector<String>{Square(0, 0, 10), Square(12, -3, 10)},
          std::vector<String>{Square(0, 0, 10), Square(11, 2, 8), Square(20, -1, 12)},
          std::vector<String>{Square(0, 0, 10), Square(12, 0, 10), Square(0, 12, 10)}})
        EXPECT_EQ(Aggregate(layout, "5 Meters").size(), 1u) << layout[1];
}

TEST_F(AggregateOrthogonal, TakesInNoBarrierWithItsCorners) {
    // A barrier reaches down into the square corner at (10 13), though not to the bridge: the block keeps the plain
    // outline, which stays clear of it.
    MakeFeatures(c_squares, "", {{Square(0, 0, 10)}, {Square(12, 3, 10)}});
    MakeFeatures(c_barriers, "", {{"LINESTRING (11 12.5, 11 16)"}});
    Run("AggregatePolygons", {c_squares, c_out, "5 Meters", "0", "0", "ORTHOGONAL", c_barriers});
    const std::vector<Geometry> blocks = ReadShapes(c_out);
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_GT(blocks[0].Area(), 200);
    EXPECT_EQ(Intersect(FromWkt("LINESTRING (11 12.5, 11 16)"), blocks[0], GeometryType::Polyline).Length(), 0)
        << ToWkt(blocks[0]);
}

TEST_F(AggregateOrthogonal, LeavesOutACornerThatWouldTakeInAnotherBuilding) {
    // The square corner at (12 0) under the bridge from the west square to the raised east one would take in the
    // tip of a third building's gable, which a fence round the tip keeps out of the block.
    const String gable = "POLYGON ((11.7 0.6, 10.5 -3, 13 -3, 11.7 0.6))";
    MakeFeatures(c_squares, "", {{Square(0, 0, 10)}, {Square(12, 3, 10)}, {gable}});
    MakeFeatures(c_barriers, "", {{"LINESTRING (9.5 -1, 11.7 1.3, 13.5 0.5)"}});
    Run("AggregatePolygons", {c_squares, c_out, "5 Meters", "0", "0", "ORTHOGONAL", c_barriers});
    const std::vector<Geometry> outputs = ReadShapes(c_out);
    ASSERT_EQ(outputs.size(), 2u);
    const Geometry& block = outputs[0].Area() > outputs[1].Area() ? outputs[0] : outputs[1];
    EXPECT_GE(block.Area(), 220);
    EXPECT_EQ(Intersect(block, FromWkt(gable), GeometryType::Polygon).Area(), 0) << ToWkt(block);
    // A barrier across the gable below its tip lies between none of the three: the tip is 1.7 from the west square,
    // and the gable joins the block.
    MakeFeatures(c_barriers, "", {{"LINESTRING (9 -1.5, 14 -1.5)"}});
    Run("AggregatePolygons", {c_squares, c_out, "5 Meters", "0", "0", "ORTHOGONAL", c_barriers});
    EXPECT_THAT(ReadGrid(c_table, "OUTPUT_FID, INPUT_FID"), UnorderedElementsAreArray(Grid{{1, 1}, {1, 2}, {1, 3}}));
}

TEST_F(AggregateOrthogonal, KeepsEveryBuildingOfATownInsideValidBlocks) {
    // Rectangles of 6 to 20 m on a jittered 20 m grid, a fifth of them turned, as buildings of a town are.
    std::mt19937 random(7);
    std::uniform_real_distribution<double> unit(0, 1);
    std::vector<String> buildings;
    for (int row = 0; row < 15; ++row) {
        for (int column = 0; column < 15; ++column) {
            const WKSPoint centre{column * 20 + 6 * unit(random), row * 20 + 6 * unit(random)};
            const double width = 6 + 8 * unit(random), depth = 6 + 6 * unit(random);
            const double turn = unit(random) < 0.2 ? unit(random) * std::numbers::pi / 2 : 0;
            String wkt = "POLYGON ((";
            for (int i = 0; i <= 4; ++i) {
                const double x = (i % 4 == 1 || i % 4 == 2 ? 0.5 : -0.5) * width, y = (i % 4 >= 2 ? 0.5 : -0.5) * depth;
                wkt += Format("{}{} {}", i ? ", " : "", centre.x + x * std::cos(turn) - y * std::sin(turn),
                              centre.y + x * std::sin(turn) + y * std::cos(turn));
            }
            buildings.push_back(wkt + "))");
        }
    }
    const std::vector<Geometry> blocks = Aggregate(buildings, "5 Meters");
    EXPECT_LT(blocks.size(), buildings.size());
}

}  // namespace
}  // namespace kessaline

namespace kessaline {
namespace {

class GeneralizeGeographic : public ToolTest {
protected:
    GeneralizeGeographic() { environment.overwriteOutputs = true; }
};

TEST_F(GeneralizeGeographic, WarnsThatDistancesInDegreesAreNotLengthsOnTheGround) {
    MakeFeatures(c_points, "", {{"POINT (10 50)"}, {"POINT (10.0001 50)"}, {"POINT (10 50.0001)"}}, "EPSG:4326");
    MakeFeatures(c_squares, "", {{Square(10, 50, 0.001)}, {Square(10.0012, 50, 0.001)}}, "EPSG:4326");
    MakeFeatures("in_memory/sides", "", {{"LINESTRING (10 50, 10.01 50)"}, {"LINESTRING (10.01 50.0001, 10 50.0001)"}},
                 "EPSG:4326");
    for (const auto& [tool, input] :
         std::vector<std::pair<String, String>>{{"AggregatePoints", c_points},
                                                {"AggregatePolygons", c_squares},
                                                {"CollapseDualLinesToCenterline", "in_memory/sides"}}) {
        const ToolResult result = Run(tool, {input, c_out, "20 Meters"});
        EXPECT_TRUE(result.Warned(269)) << tool << result.Log();
    }
    MakeFeatures(c_points, "", {{"POINT (0 0)"}, {"POINT (4 0)"}, {"POINT (0 4)"}});
    EXPECT_FALSE(Run("AggregatePoints", {c_points, c_out, "6 Meters"}).Warned(269));
}

}  // namespace
}  // namespace kessaline
