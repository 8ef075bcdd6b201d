/*
 * Runs overlay tools by name on small shapes whose results can be worked out by hand, and compares
 * the rows, fields, log texts and error numbers with fixed values. The fixture lays down four
 * inputs in memory; a test then goes from MakeFeatures through Run or Try to Out, which reads
 * in_memory/out. Many tests write that one output several times, so overwriting is on and a result
 * must be read before the next Run replaces it. Two tests instead run a tool twice, with the plane
 * whole and in pieces, and hold the second output to the first. The levels of those pieces travel
 * through the user's settings, not through tool arguments.
 */
#include "platform/private_directory.h"
#include "platform/settings.h"
#include "support/tool_test.h"

namespace kessaline {
namespace {

using testing::HasSubstr;

String Box(double xMin, double yMin, double xMax, double yMax) {
    return ToWkt(Geometry::Rectangle({xMin, yMin, xMax, yMax}));
}

/// Two parcels side by side, a zone over half of each, a road across them and a well in each.
class OverlayTools : public ToolTest {
protected:
    // Expected areas in the tests follow from these corners: each parcel is 10 by 10 and the zone
    // 10 by 12, so 50 of it lies over west, 50 over east and 20 north of both.
    OverlayTools() {
        // The row without a shape takes id 2, so east is feature 3. Without that gap the FID
        // columns could not tell an id from a position among the shapes.
        MakeFeatures("in_memory/parcels", "name TEXT 20, people LONG",
                     {{Box(0, 0, 10, 10), "west", 100}, {"NULL", "nowhere", 0}, {Box(10, 0, 20, 10), "east", 40}});
        MakeFeatures("in_memory/zones", "name TEXT 20", {{Box(5, 0, 15, 12), "flood"}});
        // The road enters west at (0, 5), meets the border of the two parcels at (10, 5) and
        // follows it north, so its last 3 units have a different parcel on either side.
        MakeFeatures("in_memory/roads", "road TEXT 20", {{"LINESTRING(-5 5,10 5,10 8)", "high"}});
        MakeFeatures("in_memory/wells", "depth LONG", {{"POINT(7 5)", 30}, {"POINT(18 2)", 50}});
        // Lets the tools' arguments use bare names: parcels and out then mean in_memory/parcels
        // and in_memory/out, the place Out reads.
        environment.Set("workspace", "in_memory");
        environment.overwriteOutputs = true;
    }

    Grid Out(StringView columns) const { return ReadGrid("in_memory/out", columns); }
    static void MakeOctagonsAcrossPieces();
};

TEST_F(OverlayTools, EachToolWritesItsPiecesWithTheAttributesOfTheirSources) {
    // The columns are FID_parcels, name, FID_zones, name_1 and the area. An id of -1 with a null
    // name marks a piece outside that source: west is the half from x 0 to 5, westFlood the half
    // from 5 to 10, and flood the strip of 10 by 2 above the parcels.
    const Values west{1, "west", -1, null, 50.0}, westFlood{1, "west", 1, "flood", 50.0};
    const Values east{3, "east", -1, null, 50.0}, eastFlood{3, "east", 1, "flood", 50.0},
        flood{-1, null, 1, "flood", 20.0};
    const std::tuple<StringView, StringArray, Grid> cases[] = {
        {"Intersect", {"parcels;zones", "out"}, {westFlood, eastFlood}},
        {"Union", {"parcels;zones", "out"}, {west, westFlood, east, eastFlood, flood}},
        {"Identity", {"parcels", "zones", "out"}, {west, westFlood, east, eastFlood}},
        {"SymmetricalDifference", {"parcels", "zones", "out"}, {west, east, flood}},
    };
    for (const auto& [tool, values, expected] : cases) {
        // The field of the second source is renamed to keep clear of the first's, which is said.
        EXPECT_EQ(Run(tool, values).Log(), "0 : name is the name of another field of out too, also where case alone "
                                           "differs, so this one is named name_1 there.\n");
        EXPECT_EQ(Out("FID_parcels, name, FID_zones, name_1, @area"), expected) << tool;
    }

    Run("Erase", {"parcels", "zones", "out"});
    EXPECT_EQ(Out("name, people, @area"), (Grid{{"west", 100, 50.0}, {"east", 40, 50.0}}));
    // The zone replaces what it covers and comes in whole at 120, with null people because zones
    // has no such field. With NO_BORDERS a single row is left: 50 + 50 + 120 = 220.
    Run("Update", {"parcels", "zones", "out"});
    EXPECT_EQ(Out("name, people, @area"), (Grid{{"west", 100, 50.0}, {"east", 40, 50.0}, {"flood", null, 120.0}}));
    Run("Update", {"parcels", "zones", "out", "NO_BORDERS"});
    EXPECT_EQ(Out("name, @area"), (Grid{{"flood", 220.0}}));
}

TEST_F(OverlayTools, DegreesBeyondThreeTurnsOfTheEarthAreNoPosition) {
    // A square a million degrees out in WGS 84: no place on the earth, whatever the tolerance lets doubles tell apart.
    for (const char* at : {"1000000", "2000"}) {
        SCOPED_TRACE(at);
        const String table = Format("in.gpkg/far{}", at);
        // The text is pasted into the coordinates, so 2000 gives corners from 2000 to 2000.5. That
        // is beyond three turns, 3 * 360 = 1080, while the 500 used after the loop is past one
        // turn but still accepted.
        MakeFeatures(table, "", {{Format("POLYGON (({0} {0}, {0}.5 {0}, {0}.5 {0}.5, {0} {0}.5, {0} {0}))", at)}},
                     "4326");
        const ToolResult result = Try("Intersect", {table + ";" + table, Format("out.gpkg/i{}", at)});
        EXPECT_FALSE(result.ok);
        EXPECT_THAT(result.ErrorText(), testing::HasSubstr("which is not a usable position"));
    }
    MakeFeatures("in.gpkg/near", "", {{"POLYGON ((500 50, 500.5 50, 500.5 50.5, 500 50.5, 500 50))"}}, "4326");
    Run("Intersect", {"in.gpkg/near;in.gpkg/near", "out.gpkg/near"});
}

TEST_F(OverlayTools, JoinAttributesChoosesTheFields) {
    // The # fills the argument before the relationship so that the keyword lands in its own place.
    // Lines get a LEFT_ and a RIGHT_ column for the zones; wells have no sides, so for them the
    // keyword adds no fields.
    const std::tuple<StringView, StringArray, StringView> cases[] = {
        {"Union", {"parcels;zones", "out", "NO_FID"}, "name,people,name_1"},
        {"Intersect", {"parcels;zones", "out", "ONLY_FID"}, "FID_parcels,FID_zones"},
        {"Identity", {"roads", "zones", "out", "ONLY_FID"}, "FID_roads,road,FID_zones"},
        {"Identity",
         {"roads", "zones", "out", "ONLY_FID", "#", "KEEP_RELATIONSHIPS"},
         "FID_roads,LEFT_zones,RIGHT_zones"},
        {"Identity", {"wells", "zones", "out", "NO_FID", "#", "KEEP_RELATIONSHIPS"}, "depth,name"},
    };
    for (const auto& [tool, values, fields] : cases) {
        Run(tool, values);
        EXPECT_EQ(FieldNames("in_memory/out"), fields);
    }
}

TEST_F(OverlayTools, IntersectGivesTheLowestTypeOrTheOneAskedFor) {
    // Inside the zone the road runs from (5, 5) to its end at (10, 8), so as points just its
    // crossing of the border at (5, 5) remains. For parcels and zones, LINE gives the stretches
    // where the outlines coincide along y = 0, split at x = 10 where the parcels meet. Of the
    // wells, the one at (7, 5) lies on the road.
    const std::tuple<String, String, Values> cases[] = {
        {"zones;roads", "INPUT", {"LINESTRING (5 5, 10 5, 10 8)"}},
        {"zones;roads", "LINE", {"LINESTRING (5 5, 10 5, 10 8)"}},
        {"zones;roads", "POINT", {"MULTIPOINT ((5 5))"}},
        {"parcels;zones", "LINE", {"LINESTRING (10 0, 5 0)", "LINESTRING (15 0, 10 0)"}},
        {"parcels;wells;roads;zones", "POINT", {"POINT (7 5)"}},
        {"wells;roads", "INPUT", {"POINT (7 5)"}},
        {"wells;wells", "INPUT", {"POINT (7 5)", "POINT (18 2)"}},
    };
    for (const auto& [inputs, type, shapes] : cases) {
        Run("Intersect", {inputs, "out", "ALL", "#", type});
        EXPECT_EQ(ReadColumn("in_memory/out", "@wkt"), shapes) << inputs << " " << type;
    }
}

TEST_F(OverlayTools, IntersectGivesAPairOfFeaturesOneRowWhereverOthersMeetWhatTheyShare) {
    // Two squares that coincide, and a third that touches their top edge; a line that runs along another, and a
    // third that crosses both where they run together.
    MakeFeatures("in_memory/pa", "", {{Box(0, 0, 4, 4)}});
    MakeFeatures("in_memory/pb", "", {{Box(0, 0, 4, 4)}, {Box(2, 4, 3, 6)}});
    MakeFeatures("in_memory/la", "", {{"LINESTRING (0 0, 10 0)"}});
    MakeFeatures("in_memory/lb", "", {{"LINESTRING (2 0, 8 0)"}, {"LINESTRING (5 -3, 5 3)"}});
    // The third shape puts extra nodes on the shared stretch, yet each pair keeps one row: 16 is
    // the whole outline of the 4 by 4 square, not 15 and 1. The lines share x from 2 to 8, a
    // length of 6, or as points both ends and the node at 5. The line that merely crosses gives no
    // LINE row.
    const std::tuple<String, String, Grid> cases[] = {
        {"pa;pb", "LINE", {{1, 1, 16.0}, {1, 2, 1.0}}},
        {"la;lb", "POINT", {{1, 1, "MULTIPOINT ((2 0), (5 0), (8 0))"}, {1, 2, "MULTIPOINT ((5 0))"}}},
        {"la;lb", "LINE", {{1, 1, 6.0}}},
    };
    for (const auto& [inputs, type, expected] : cases) {
        const StringArray names = Split(inputs, ';');
        Run("Intersect", {inputs, "out", "ALL", "#", type});
        const String measure = type == "POINT" ? "@wkt" : "@length";
        EXPECT_EQ(Out(Format("FID_{}, FID_{}, {}", names[0], names[1], measure)), expected) << inputs << " " << type;
    }
}

TEST_F(OverlayTools, ACrossingTakesZAndMFromWhicheverLineHasThem) {
    // The road crosses the pipe at (0, 5), halfway along it, so z is halfway from 10 to 20 and m
    // halfway from 0 to 100: 15 and 50.
    MakeFeatures("in_memory/pipe", "", {{"LINESTRING ZM(0 0 10 0,0 10 20 100)"}});
    Run("Intersect", {"roads;pipe", "out", "--output_type=POINT"});
    EXPECT_EQ(Out("@wkt"), (Grid{{"MULTIPOINT ZM ((0 5 15 50))"}}));
}

TEST_F(OverlayTools, TheLogGoesOnlyIntoAFolderThatNobodyElseCanEnter) {
    // TMPDIR belongs to the whole process, so the usual folder is remembered here and put back at
    // the end for the tests that follow.
    const String usual = std::filesystem::temp_directory_path();
    setenv("TMPDIR", (sandbox / ".").c_str(), 1);
    Run("Erase", {"parcels", "zones", "out"});
    const std::filesystem::path folder = PrivateTemporaryDirectory().value();
    EXPECT_THAT(ReadFile(folder / "Overlay.txt"), HasSubstr("parcels: 2 feature(s)"));

    // The first log must go before the second run, or an empty folder could not show that nothing
    // was written once others may enter.
    std::filesystem::remove(folder / "Overlay.txt");
    std::filesystem::permissions(folder, std::filesystem::perms::all);
    Run("Erase", {"parcels", "zones", "out"});
    EXPECT_TRUE(std::filesystem::is_empty(folder));
    setenv("TMPDIR", usual.c_str(), 1);
}

TEST_F(OverlayTools, AnOverlapIsWrittenOnceForEachFeature) {
    // The claims share x from 1 to 2. With one input, Intersect writes that overlap once under
    // each owner and leaves out what just one of them covers.
    MakeFeatures("in_memory/claims", "who TEXT 9", {{Box(0, 0, 2, 1), "a"}, {Box(1, 0, 3, 1), "b"}});
    Run("Intersect", {"claims", "out"});
    EXPECT_EQ(Out("who, @area"), (Grid{{"a", 1.0}, {"b", 1.0}}));
    // Both claims lie in west, and their overlap cuts each in two, a at x = 1 and b at x = 2,
    // which makes four rows.
    Run("Intersect", {"parcels;claims", "out"});
    EXPECT_EQ(Out("name, who"), (Grid{{"west", "a"}, {"west", "a"}, {"west", "b"}, {"west", "b"}}));
}

TEST_F(OverlayTools, IdentityTellsThePolygonsOnEitherSideOfALine) {
    // Sides follow the direction of the line. Going north along x = 10 has west (1) on the left
    // and east (3) on the right; inside west both sides are 1; the 5 units before x = 0 have no
    // parcel, which is -1 and null.
    Run("Identity", {"roads", "parcels", "out", "--relationship=KEEP_RELATIONSHIPS"});
    EXPECT_EQ(Out("@length, LEFT_parcels, RIGHT_parcels, LEFT_name, RIGHT_name"),
              (Grid{{5.0, -1, -1, null, null}, {10.0, 1, 1, "west", "west"}, {3.0, 1, 3, "west", "east"}}));
}

/// Islands lie in the face around them, which a ray to the west of each finds, band by band of the plane from south to
/// north once their edges are many: the islands of every band, and the sides of the land that reach through all bands.
TEST_F(OverlayTools, EveryIslandOfManyLiesInThePolygonAroundIt) {
    // This makes 65536 unit squares at a pitch of 4, so no two touch, on land of 1024 by 1024. The
    // second piece of land lies farther west, where a ray that passed the true border would meet
    // it.
    constexpr int c_side = 256;
    Grid isles;
    for (int row = 0; row < c_side; ++row) {
        for (int column = 0; column < c_side; ++column)
            isles.push_back({Box(column * 4 + 1, row * 4 + 1, column * 4 + 2, row * 4 + 2)});
    }
    MakeFeatures("in_memory/isles", "", isles);
    MakeFeatures("in_memory/land", "", {{Box(0, 0, c_side * 4, c_side * 4)}, {Box(-9, 0, -5, 9)}});
    Run("Union", {"land;isles", "out"});
    // Counts pieces by the land's id and by whether an island is in them. An island that missed
    // the land around it would appear under another key and make the maps differ.
    std::map<std::pair<int64_t, bool>, int> pieces;
    for (const Values& piece : Out("FID_land, FID_isles"))
        ++pieces[{piece[0].ToInteger().value_or(0), piece[1] != Variant(-1)}];
    EXPECT_EQ(pieces, (std::map<std::pair<int64_t, bool>, int>{
                          {{1, false}, 1}, {{1, true}, c_side * c_side}, {{2, false}, 1}}));
}

TEST_F(OverlayTools, AnOverlayThatLetsGoOfItsInputAsItGoesKeepsHeightsAndTellsWhatCancelsOut) {
    // Many squares, most of them far from the small input, which leaves those out of the graph; a polygon that runs
    // round twice among them, which cancels out after the positions of the vertices have gone; and the same with
    // heights, which tracing asks of the input's vertices.
    for (const bool withZ : {false, true}) {
        const auto square = [&](double x, double y, double side) {
            const auto corner = [&](double cx, double cy) {
                return withZ ? Format("{} {} 7", cx, cy) : Format("{} {}", cx, cy);
            };
            return Format("POLYGON{} (({}, {}, {}, {}, {}))", withZ ? " Z" : "", corner(x, y), corner(x, y + side),
                          corner(x + side, y + side), corner(x + side, y), corner(x, y));
        };
        Grid squares;
        for (int row = 0; row < 40; ++row) {
            for (int column = 0; column < 40; ++column)
                squares.push_back({square(column * 10, row * 10, 8)});
        }
        squares.push_back({withZ ? "POLYGON Z ((5 5 7, 5 6 7, 6 6 7, 6 5 7, 5 5 7, 5 6 7, 6 6 7, 6 5 7, 5 5 7))"
                                 : "POLYGON ((5 5, 5 6, 6 6, 6 5, 5 5, 5 6, 6 6, 6 5, 5 5))"});
        MakeFeatures("in_memory/many", "", squares);
        MakeFeatures("in_memory/few", "", {{square(4, 4, 12)}});
        const ToolResult intersected = Run("Intersect", {"many;few", "out"});
        // Ids run along the rows, so the second row starts at 41. The small input spans 4 to 16
        // both ways and meets four squares of side 8: 4 * 4 = 16, twice 6 * 4 = 24, and 6 * 6 =
        // 36.
        EXPECT_EQ(Out("FID_many, @area"), (Grid{{1, 16.0}, {2, 24.0}, {41, 24.0}, {42, 36.0}})) << withZ;
        EXPECT_THAT(intersected.Log(), HasSubstr("1 feature(s) of in_memory/many are not in the output, for their "
                                                 "rings cancel out"));
        if (withZ) {
            for (const Values& piece : Out("@wkt"))
                EXPECT_THAT(piece[0].ToText(), HasSubstr(" 7"));
        }
    }
}

/// How finely a large overlay of areas may cut the plane into pieces.
void SetTileLevels(int top, int bottom) {
    // The levels are kept in the current user's settings and hold until written again, so the
    // callers set them before both of the runs they compare.
    Settings::Edit(Settings::Root::CurrentUser, [&](Settings& settings) {
        settings.SetValue(R"(Software\KAVO\Geodatabase\TopoEngine)", "TopLevel", top);
        settings.SetValue(R"(Software\KAVO\Geodatabase\TopoEngine)", "BottomLevel", bottom);
    });
}

/// Whether two outputs hold the same rows, in any order: the same values, and areas within what moving a vertex
/// within the tolerance changes. The last column is the area.
void ExpectSameRows(Grid rows, Grid expected) {
    // Turns a row into a text of all columns but the last, paired with its area, and sorts by
    // both. Rows with equal texts, such as several pieces of one pair of features, thus meet in
    // order of area.
    const auto byValues = [](Grid& grid) {
        std::vector<std::pair<String, double>> keyed;
        for (const Values& row : grid) {
            String key;
            for (size_t column = 0; column + 1 < row.size(); ++column)
                key += row[column].ToText() + " | ";
            keyed.emplace_back(key, row.back().Real());
        }
        std::ranges::sort(keyed);
        return keyed;
    };
    const auto got = byValues(rows), wanted = byValues(expected);
    ASSERT_EQ(got.size(), wanted.size());
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].first, wanted[i].first);
        EXPECT_NEAR(got[i].second, wanted[i].second, 1e-4) << got[i].first;
    }
}

/// Octagons that overlap their neighbours, so that two of them cover some places together and their edges cross
/// within the tolerance of each other, across the edges of every piece of the fourth level; bands and a ring across
/// all of them; beside them a polygon that runs round twice and one narrower than the tolerance.
void OverlayTools::MakeOctagonsAcrossPieces() {
    Grid cells;
    for (int row = 0; row < 12; ++row) {
        for (int column = 0; column < 12; ++column) {
            String ring;
            // Nine steps for eight corners: corner % 8 repeats the first angle, so the ring closes
            // on exactly the same numbers. Reaches of 6.5, 7.5 and 8.5 around centres 10 apart
            // make neighbours overlap, and the turn of 0.1 per row varies where their edges cross.
            for (int corner = 0; corner <= 8; ++corner) {
                const double angle = (corner % 8) * std::numbers::pi / 4 + 0.1 * row, reach = 6.5 + (column % 3);
                ring += Format("{}{} {}", corner ? ", " : "", 10 * column + reach * std::cos(angle),
                               10 * row + reach * std::sin(angle));
            }
            // Names count from 0 and ids from 1, so c0 is feature 1 and the two odd polygons added
            // after the loop are 145 and 146.
            cells.push_back({Format("POLYGON (({}))", ring), Format("c{}", cells.size())});
        }
    }
    cells.push_back({"POLYGON ((55 55, 55 56, 56 56, 56 55, 55 55, 55 56, 56 56, 56 55, 55 55))", "twice"});
    cells.push_back({"POLYGON ((35 35, 65 35.0000001, 35 35))", "sliver"});
    MakeFeatures("in_memory/cells", "name TEXT 10", cells);
    MakeFeatures("in_memory/cover", "kind TEXT 10",
                 {{"POLYGON ((-10 20, 120 60, 120 64, -10 24, -10 20))", "band"},
                  {"POLYGON ((40 -10, 44 -10, 80 120, 76 120, 40 -10))", "slope"},
                  {"POLYGON ((20 20, 90 20, 90 90, 20 90, 20 20), (30 30, 30 80, 80 80, 80 30, 30 30))", "ring"}});
}

TEST_F(OverlayTools, AnIntersectByPiecesOfThePlaneWritesTheRowsOfOneGraph) {
    // Two zones beside the octagons, and the warnings of the polygon that runs round twice and of the sliver, told of
    // once however many pieces hold them.
    MakeOctagonsAcrossPieces();
    MakeFeatures("in_memory/zones", "zone TEXT 10",
                 {{Box(-10, -10, 50, 115), "west"}, {Box(50, -10, 120, 115), "east"}});

    const std::pair<StringView, StringView> cases[] = {
        {"cells;cover", "FID_cells, name, FID_cover, kind, @area"},
        {"cells", "FID_cells, name, @area"},
        {"cells;cover;zones", "FID_cells, FID_cover, FID_zones, zone, @area"},
    };
    for (const auto& [inputs, columns] : cases) {
        SCOPED_TRACE(inputs);
        // Stopping at the first level keeps the plane in one graph. The log and rows of this run
        // are the standard for the run by pieces.
        SetTileLevels(1, 1);
        const String whole = Run("Intersect", {String(inputs), "out"}).Log();
        const Grid wholeRows = Out(columns);
        // Pieces of the fourth level: sixty-four squares.
        SetTileLevels(4, 9);
        EXPECT_EQ(Run("Intersect", {String(inputs), "out"}).Log(), whole);
        ExpectSameRows(Out(columns), wholeRows);
        EXPECT_THAT(whole, HasSubstr("rings cancel out"));
    }

    // A shape that no piece reads again is refused as one graph refuses it.
    MakeFeatures("in_memory/stray", "", {{Box(0, 0, 1, 1)}, {Box(1e30, 0, 2e30, 1)}});
    EXPECT_THAT(Try("Intersect", {"cells;stray", "failed"}).ErrorText(), HasSubstr("feature 2 of in_memory/stray"));
}

TEST_F(OverlayTools, IdentityClipAndEraseByPiecesOfThePlaneWriteTheShapesOfOneGraph) {
    // Where the edges of neighbouring octagons cross within the tolerance of each other, the crossing that becomes
    // their node must be the same in a piece as in one graph, which finds the crossings in another order.
    MakeOctagonsAcrossPieces();
    const std::pair<StringView, StringView> cases[] = {
        {"Identity", "FID_cells, name, FID_cover, kind, @wkt"},
        {"Clip", "name, @wkt"},
        {"Erase", "name, @wkt"},
        {"Intersect", "FID_cells, name, FID_cover, kind, @wkt"},
    };
    for (const auto& [tool, columns] : cases) {
        SCOPED_TRACE(tool);
        const StringArray values =
            tool == "Intersect" ? StringArray{"cells;cover", "out"} : StringArray{"cells", "cover", "out"};
        // Compares rows as a sorted list, for their order is not what is tested, but with the
        // shapes as exact text, which is stricter than the areas of ExpectSameRows. It reads the
        // output at the time of the call, so it must follow the run it is meant for.
        const auto sortedRows = [&] {
            StringArray rows;
            for (const Values& row : Out(columns)) {
                String text;
                for (const Variant& value : row)
                    text += value.ToText() + " | ";
                rows.push_back(std::move(text));
            }
            std::ranges::sort(rows);
            return rows;
        };
        SetTileLevels(1, 1);
        const String whole = Run(tool, values).Log();
        const StringArray wholeRows = sortedRows();
        SetTileLevels(4, 9);
        EXPECT_EQ(Run(tool, values).Log(), whole);
        EXPECT_EQ(sortedRows(), wholeRows);
    }
}

TEST_F(OverlayTools, UnionFillsGapsOnRequest) {
    // A square of 3 by 3 with a hole of 1 by 1 leaves 8 for the feature. The filled hole is a row
    // that belongs to no feature, hence -1.
    MakeFeatures("in_memory/ring", "", {{"POLYGON((0 0,0 3,3 3,3 0,0 0),(1 1,2 1,2 2,1 2,1 1))"}});
    Run("Union", {"ring", "out", "--gaps=NO_GAPS"});
    EXPECT_EQ(Out("FID_ring, @area"), (Grid{{1, 8.0}, {-1, 1.0}}));
}

TEST_F(OverlayTools, LayersBringTheirSelectionAndTheirRatioFields) {
    // MakeLayer returns a reference, so the ratio set next acts on the layer the tool finds as
    // shared. The query leaves west alone, and half of it lies in the zone, so its 100 people
    // become 50.
    Layer& layer = MakeLayer("shared", "in_memory/parcels", "name = 'west'");
    layer.fieldInfo.entries = {{.field = "people", .newName = "people", .ratio = true}};
    Run("Intersect", {"shared;zones", "out"});
    EXPECT_EQ(Out("name, people"), (Grid{{"west", 50}}));
}

TEST_F(OverlayTools, TheLowerRankStaysPutWithinTheTolerance) {
    // The right sides are 0.05 apart, within the tolerance of 0.1, and become one line where the
    // input of the lower rank number has it: x = 10 gives 100, x = 10.05 gives 100.5.
    MakeFeatures("in_memory/a", "", {{Box(0, 0, 10, 10)}});
    MakeFeatures("in_memory/b", "", {{Box(0, 0, 10.05, 10)}});
    Run("Union", {"a 1;b 2", "out", "ALL", "10 Centimeters"});
    EXPECT_EQ(Out("@area"), (Grid{{100.0}}));
    Run("Intersect", {"a 2;b 1", "out", "ALL", "10 Centimeters"});
    EXPECT_EQ(Out("@area"), (Grid{{100.5}}));
    // A tolerance of 0 brings warning 505, and the two sides then stay apart: the strip of 0.05 by
    // 10 is a row of its own with area 0.5.
    EXPECT_TRUE(Run("Union", {"a;b", "out", "ALL", "0"}).Warned(505));
    EXPECT_EQ(Out("@area"), (Grid{{100.0}, {0.5}}));
}

TEST_F(OverlayTools, TheToleranceOfInputsWithoutACoordinateSystemIsWarnedOf) {
    // Two squares of a degree side by side, as a file without a system holds them, one with a vertex 0.0005 from
    // its corner.
    MakeFeatures(
        "in_memory/counties", "name TEXT 9",
        {{"POLYGON ((0 0, 0.0003 0.0004, 0 1, 1 1, 1 0, 0 0))", "a"}, {"POLYGON ((1 0, 1 1, 2 1, 2 0, 1 0))", "b"}},
        "");
    MakeFeatures("in_memory/paths", "", {{"LINESTRING (-1 0.5, 3 0.5)"}}, "");
    MakeFeatures("in_memory/sites", "", {{"POINT (0.5 0.5)"}, {"POINT (1.5 0.2)"}}, "");
    MakeFeatures("in_memory/roads", "", {{"LINESTRING (0 0, 2 1)"}}, "");
    MakeFeatures("in_memory/tracks", "", {{"LINESTRING (0 0.05, 2 1.05)"}}, "");
    constexpr StringView c_warned = "The inputs have no coordinate system, so they are taken at an XY tolerance of "
                                    "0.001 in the unit of their coordinates, whatever that is.";
    const std::vector<StringArray> calls = {
        {"Dissolve", "counties", "out"},
        {"Union", "counties", "out"},
        {"FeatureToPolygon", "counties", "out"},
        {"PolygonToLine", "counties", "out"},
        {"Clip", "paths", "counties", "out"},
        {"Integrate", "paths"},
        // Tools that take the system's tolerance as it stands say it once a run too.
        {"Buffer", "paths", "out", "0.1", "FULL", "ROUND", "ALL"},
        {"GraphicBuffer", "paths", "out", "0.1"},
        {"Dice", "counties", "out", "1000"},
        {"MinimumBoundingGeometry", "counties", "out"},
        {"CreateThiessenPolygons", "sites", "out"},
        {"Near", "sites", "paths"},
        {"SplitLineAtPoint", "paths", "sites", "out"},
        {"TrimLine", "paths"},
        {"ExtendLine", "paths"},
        {"AlignFeatures", "tracks", "roads", "0.1"}};
    for (const StringArray& call : calls) {
        const StringArray values(call.begin() + 1, call.end());
        const String log = Run(call[0], values).Log();
        EXPECT_THAT(log, HasSubstr(c_warned)) << call[0];
        // The first and the last place of the text are the same, so it stands in the log exactly
        // once; the check before has ruled out that both are npos.
        EXPECT_EQ(log.find(c_warned), log.rfind(c_warned)) << call[0];
    }
    // The vertex stays only at a tolerance that fits the coordinates' unit, which is then not warned of.
    Run("Dissolve", {"counties", "out"});
    // Dissolve joins the squares into one shape. At 0.001 the vertex 0.0005 from the corner merges
    // with it, and at 0.0000001 it stays, which makes one vertex more.
    const size_t coarse = ReadShapes("in_memory/out").at(0).VertexCount();
    environment.Set("XYTolerance", "0.0000001");
    const ToolResult fine = Run("Dissolve", {"counties", "out"});
    EXPECT_EQ(fine.Log().find(c_warned), String::npos) << fine.Log();
    EXPECT_EQ(ReadShapes("in_memory/out").at(0).VertexCount(), coarse + 1);
    // A system, or a tolerance asked for, says what the tolerance is.
    environment.Set("XYTolerance", "");
    EXPECT_EQ(Run("Union", {"counties", "out", "ALL", "0.0000001"}).Log().find(c_warned), String::npos);
    EXPECT_EQ(Run("Dissolve", {"parcels", "out"}).Log().find(c_warned), String::npos);
}

TEST_F(OverlayTools, TheXYResolutionRoundsTheOutputsOfEveryStore) {
    MakeFeatures("in_memory/odd", "",
                 {{"POLYGON ((0.123456 0.987654, 0.123456 7.3333, 6.66666 7.3333, 0.123456 0.987654))"}});
    // Counts the vertices that lie off a grid of the given step. The 1e-6 of a step allows for
    // doubles, in which 0.12 / 0.01 need not be exactly 12.
    const auto offGrid = [&](StringView path, double step) {
        int off = 0;
        for (const Geometry& shape : ReadShapes(path)) {
            for (const WKSPoint& point : shape.XY())
                off += std::abs(point.x / step - std::round(point.x / step)) > 1e-6 ||
                       std::abs(point.y / step - std::round(point.y / step)) > 1e-6;
        }
        return off;
    };
    environment.Set("XYResolution", "1 Centimeters");
    for (const String pattern : {"{}.shp", "city.gpkg/{}", "city.gdb/{}", "in_memory/{}"}) {
        SCOPED_TRACE(pattern);
        // Stores on disk go into the sandbox, while in_memory is a workspace and no folder, so its
        // paths must stay as they are.
        const auto path = [&](StringView name) {
            const String named = Format(pattern, name);
            return named.starts_with("in_memory") ? named : String(sandbox / named);
        };
        Run("CopyFeatures", {"in_memory/odd", path("copy")});
        EXPECT_EQ(ReadColumn(path("copy"), "@wkt"), (Values{"POLYGON ((0.12 0.99, 0.12 7.33, 6.67 7.33, 0.12 0.99))"}));
        Run("Intersect", {"in_memory/odd;in_memory/parcels", path("cut")});
        EXPECT_EQ(ReadShapes(path("cut")).size(), 1);
        EXPECT_EQ(offGrid(path("cut"), 0.01), 0);
    }
    // Without the setting, a store of real numbers keeps what was computed.
    environment.Set("XYResolution", "");
    Run("Intersect", {"in_memory/odd;in_memory/parcels", String(sandbox / "city.gpkg/kept")});
    // This also shows that offGrid can find something: with a coordinate such as 0.123456 kept,
    // the count cannot be 0, so the zeros above carry weight.
    EXPECT_GT(offGrid(sandbox / "city.gpkg/kept", 0.01), 0);
}

TEST_F(OverlayTools, InputsMeetInTheSystemOfTheFirst) {
    // In UTM zone 33N the meridian of 15 degrees is x = 500000, the middle of the field. The
    // square of degrees starts there, so 1000 by 1000 of the field's 2000 by 1000 metres remain;
    // the margin of 1 allows for reprojection.
    MakeFeatures("in_memory/field", "", {{Box(499'000, 1000, 501'000, 2000)}});
    MakeFeatures("in_memory/east", "", {{Box(15, 0, 16, 1)}}, "EPSG:4326");
    Run("Intersect", {"field;east", "out"});
    EXPECT_NEAR(ReadShapes("in_memory/out").at(0).Area(), 1e6, 1);

    MakeFeatures("in_memory/sketch", "", {{Box(499'500, 1500, 499'600, 1600)}}, "");
    EXPECT_THAT(Run("Intersect", {"field;sketch", "out"}).Log(),
                HasSubstr("in_memory/sketch has no coordinate system, so its coordinates are taken to be in WGS 84 / "
                          "UTM zone 33N."));
    EXPECT_EQ(ReadShapes("in_memory/out").at(0).Area(), 1e4);
}

TEST_F(OverlayTools, WithOneSideEmptyTheOtherIsCopiedOrNothingIsLeft) {
    MakeLayer("none", "in_memory/zones", "name = 'none'");
    MakeFeatures("in_memory/claims", "name TEXT 9", {{Box(0, 0, 2, 1), "a"}, {Box(1, 0, 3, 1), "b"}});
    for (const StringArray& call : std::vector<StringArray>{{"Erase", "claims", "none"},
                                                            {"Identity", "claims", "none"},
                                                            {"Update", "none", "claims"},
                                                            {"SymmetricalDifference", "none", "claims"}}) {
        Run(call[0], {call[1], call[2], "out"});
        // Areas of 2 and 2 show that the claims are copied uncut although they overlap.
        // SymmetricalDifference must stay last in the list, for the check after the loop reads its
        // output.
        EXPECT_EQ(Out("@area"), (Grid{{2.0}, {2.0}})) << call[0];
    }
    EXPECT_EQ(Out("FID_zones, name_1"), (Grid{{-1, "a"}, {-1, "b"}}));
    EXPECT_TRUE(Run("Intersect", {"claims;none", "out"}).Warned(117));
}

TEST_F(OverlayTools, AFeatureThatIsLostOrUnusableIsNamed) {
    // The bow tie crosses itself at (1, 1) and counts as two triangles of area 1. The box is
    // 0.0001 wide and collapses within the tolerance, so feature 2 is reported. Identity must be
    // the last tool of the loop, as its output is read afterwards.
    MakeFeatures("in_memory/bad", "", {{"POLYGON((0 0,2 2,2 0,0 2,0 0))"}, {Box(30, 0, 30.0001, 5)}});
    for (StringView tool : {"Clip", "Erase", "Update", "SymmetricalDifference", "Identity"})
        EXPECT_THAT(Run(tool, {"bad", "zones", "out"}).Log(), HasSubstr("not in the output: 2.")) << tool;
    EXPECT_EQ(Out("FID_bad, @area"), (Grid{{1, 2.0}}));

    MakeFeatures("in_memory/stray", "", {{"POINT(1 1)"}, {"POINT(1e30 1)"}});
    EXPECT_THAT(Try("Erase", {"stray", "zones", "failed"}).ErrorText(), HasSubstr("feature 2 of in_memory/stray"));
    EXPECT_FALSE(DatasetExists("in_memory/failed"));
}

TEST_F(OverlayTools, EachPieceTakesTheValuesOfItsOwnFeatureAcrossGapsInTheIds) {
    // Empty shapes take no part, so the ids that do leave gaps: one, runs of them, and most of the ids at the end.
    Grid squares, expected;
    for (int id = 1; id <= 300; ++id) {
        // Taking values by position among the shapes instead of by id would go wrong from id 3 on,
        // which is the second shape. The strip covers all the squares, and they merely touch, so
        // an id that takes part gives one row.
        const bool empty = id == 2 || (id > 10 && id <= 40) || id % 7 == 0 || id > 200;
        squares.push_back({empty ? "NULL" : Box(id, 0, id + 1, 1), Format("square {}", id)});
        if (!empty)
            expected.push_back({id, Format("square {}", id)});
    }
    MakeFeatures("in_memory/squares", "name TEXT 20", squares);
    MakeFeatures("in_memory/strip", "", {{Box(0, 0, 400, 1)}});
    const std::pair<StringView, StringArray> runs[] = {{"Intersect", {"squares;strip", "out"}},
                                                       {"Identity", {"squares", "strip", "out"}}};
    for (const auto& [tool, values] : runs) {
        Run(tool, values);
        EXPECT_EQ(Out("FID_squares, name"), expected) << tool;
    }
}

TEST_F(OverlayTools, ValuesSurviveShortenedNamesAndIdsThatClash) {
    // Field names in a shapefile hold at most 10 characters and land_use_1 has exactly 10, so the
    // second one must be shortened to be told apart. Both features also have id 0, as shapefiles
    // count from 0.
    MakeFeatures(sandbox / "old.shp", "land_use_1 TEXT 9", {{Box(0, 0, 2, 1), "wood"}});
    MakeFeatures(sandbox / "new.shp", "land_use_1 TEXT 9", {{Box(1, 0, 3, 1), "farm"}});
    Run("Union", {Format("{};{}", sandbox / "old.shp", sandbox / "new.shp"), sandbox / "both.shp"});
    // Reads the columns by whatever names they were given, so the test rests on values and order:
    // old alone, the overlap, new alone. A missing source is -1 and an empty text here, where
    // in_memory has null.
    EXPECT_EQ(ReadGrid(sandbox / "both.shp", FieldNames(sandbox / "both.shp")),
              (Grid{{0, "wood", -1, ""}, {0, "wood", 0, "farm"}, {-1, "", 0, "farm"}}));
}

TEST_F(OverlayTools, RefuseInputsThatDoNotSuit) {
    // The calls ask for lines from points, a tolerance of 500 kilometres, a rank of 51, shapes of
    // a type the tool does not take, and at last an output that is also an input.
    const std::tuple<StringView, StringArray, int> cases[] = {
        {"Intersect", {"wells;zones", "out", "ALL", "#", "LINE"}, 385},
        {"Intersect", {"parcels;zones", "out", "ALL", "500 Kilometers"}, 81},
        {"Intersect", {"parcels 51;zones", "out"}, 864},
        {"Erase", {"parcels", "roads", "out"}, 438},
        {"Identity", {"wells", "roads", "out"}, 468},
        {"SymmetricalDifference", {"roads", "zones", "out"}, 468},
        {"Erase", {"parcels", "zones", "zones"}, 670},
    };
    for (const auto& [tool, values, error] : cases)
        EXPECT_EQ(Try(tool, values).ErrorId(), error) << tool;
    EXPECT_FALSE(Try("Union", {"parcels;roads", "out"}).ok);
    EXPECT_FALSE(DatasetExists("in_memory/out"));
}

}  // namespace
}  // namespace kessaline
