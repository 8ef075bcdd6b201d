#include <filesystem>
#include <fstream>
#include <numbers>

#include "annotation_fixture.h"
#include "host/data/catalog.h"
#include "host/geometry/segment.h"
#include "host/geometry/wkt.h"
#include "platform/class_registry.h"
#include "support/tool_test.h"
#include "tools/annotation/build_coverage_feature_class_name.h"

namespace kessaline {
namespace {

namespace fs = std::filesystem;

class BuildCoverage : public ToolTest {
protected:
    BuildCoverage() {
        // Two squares side by side, and one apart.
        MakeFeatures("in.gpkg/parcels", "name TEXT 12, rank LONG",
                     {{"POLYGON ((0 0, 1 0, 1 1, 0 1, 0 0))", "west", 7},
                      {"POLYGON ((1 0, 2 0, 2 1, 1 1, 1 0))", "east", 9},
                      {"POLYGON ((3 0, 4 0, 4 1, 3 1, 3 0))", "far", 3}});
        MakeFeatures("in.gpkg/roads", "kind TEXT 8", {{"LINESTRING (0 0, 2 2)", "a"}, {"LINESTRING (0 2, 2 0)", "b"}});
        MakeFeatures("in.gpkg/wells", "depth DOUBLE", {{"POINT (5 5)", 12.5}, {"POINT (6 5)", 3.0}});
    }

    /// Arcs meet only at nodes: no arc passes through the end of another, none repeats another, and none runs out
    /// and back over itself.
    void ExpectArcsMeetAtNodes(const String& cover) {
        std::vector<std::vector<WKSPoint>> arcs;
        for (const Values& arc : ReadGrid(cover + "/ARC", "@wkt")) {
            const Geometry shape = FromWkt(arc[0].Text());
            arcs.emplace_back(shape.XY().begin(), shape.XY().end());
        }
        for (size_t i = 0; i < arcs.size(); ++i) {
            EXPECT_TRUE(arcs[i].front() != arcs[i].back() || arcs[i].size() >= 4) << i << ": a loop without area";
            for (size_t j = 0; j < arcs.size(); ++j) {
                if (i == j)
                    continue;
                EXPECT_NE(arcs[i], arcs[j]) << i << " and " << j << " are one arc";
                for (const WKSPoint end : {arcs[i].front(), arcs[i].back()})
                    EXPECT_EQ(std::find(arcs[j].begin() + 1, arcs[j].end() - 1, end), arcs[j].end() - 1)
                        << i << " ends inside " << j;
            }
        }
    }

    /// Polygons of the outlines and the outlines as lines, and any further lines.
    void MakeOutlined(const String& polygons, const String& lines, const std::vector<std::string>& outlines,
                      Grid more = {}) {
        Grid shapes;
        for (const std::string& outline : outlines) {
            shapes.push_back({Format("POLYGON (({}))", outline)});
            more.insert(more.begin() + static_cast<std::ptrdiff_t>(shapes.size() - 1),
                        {Format("LINESTRING ({})", outline)});
        }
        MakeFeatures(polygons, "", shapes, "");
        MakeFeatures(lines, "", more, "");
    }

    /// Builds a coverage of each place's outlines, of the polygons and their lines as routes and of the routes alone,
    /// with the further parameters, and checks it: `check(cover, system, the lines' lengths and shapes, the run)`.
    void BuildEachPlace(
        const std::vector<std::vector<std::string>>& places, const std::vector<String>& parameters,
        const std::function<void(const String&, const String&, const Grid&, const ToolResult&)>& check) {
        for (size_t place = 0; place < places.size(); ++place) {
            const String polygons = Format("in.gpkg/place{}", place), outlines = Format("in.gpkg/outline{}", place);
            MakeOutlined(polygons, outlines, places[place]);
            const Grid sources = ReadGrid(outlines, "@length, @wkt");
            for (const String& inputs :
                 {Format("{} POLYGON;{} ROUTE", polygons, outlines), Format("{} ROUTE", outlines)}) {
                SCOPED_TRACE(inputs);
                const String cover = Format("cover{}", place);
                std::vector<String> arguments = {inputs, cover};
                arguments.insert(arguments.end(), parameters.begin(), parameters.end());
                const ToolResult built = Run("BuildCoverage", arguments);
                check(cover, Format("outline{}", place), sources, built);
                fs::remove_all(sandbox / cover);
            }
        }
    }

    /// Each route of the system is as long as its line, within twice the tolerance (by which the build may bend a
    /// stretch of it) unless told otherwise, and one path unless told otherwise, and its sections follow one another
    /// from 0 to the line's length.
    void ExpectRoutesFollow(const String& cover, const String& system, const Grid& lengths, bool onePath = true,
                            double allowance = 0.002) {
        const Grid routes = ReadGrid(Format("{}/route.{}", cover, system), "@length, @wkt");
        ASSERT_EQ(routes.size(), lengths.size());
        const Grid sections = ReadGrid(Format("{}/section.{}", cover, system), "ROUTELINK#, F-MEAS, T-MEAS");
        for (int route = 1; route <= std::ssize(routes); ++route) {
            const double source = *lengths[route - 1][0].ToDouble();
            EXPECT_NEAR(*routes[route - 1][0].ToDouble(), source, allowance) << route;
            if (onePath) {
                EXPECT_THAT(routes[route - 1][1].Text(), testing::StartsWith("LINESTRING (")) << route << ": one path";
            }
            double reached = 0;
            for (const Values& section : sections) {
                if (section[0] != route)
                    continue;
                EXPECT_NEAR(*section[1].ToDouble(), reached, 1e-9) << route << ": sections follow one another";
                reached = *section[2].ToDouble();
            }
            EXPECT_NEAR(reached, source, 1e-9) << route;
        }
    }
};

TEST_F(BuildCoverage, PolygonsBecomePolygonsWithLabelsAndArcsThatKnowTheirSides) {
    Run("BuildCoverage", {"in.gpkg/parcels POLYGON", "parcels"});
    EXPECT_EQ(GPCatalogPath(sandbox / "parcels").Format(), DataFormat::Coverage);
    EXPECT_EQ(ReadGrid("parcels/PAL", "NAME, RANK, AREA, PARCELS-ID"),
              (Grid{{"west", 7, 1.0, 1}, {"east", 9, 1.0, 2}, {"far", 3, 1.0, 3}}));
    EXPECT_EQ(ReadGrid("parcels/PAL", "@area"), (Grid{{1.0}, {1.0}, {1.0}}));
    // The border between the two squares has one on each side; the others have the universe (1) on their left.
    Grid arcs = ReadGrid("parcels/ARC", "LPOLY_, RPOLY_, @length");
    std::ranges::sort(arcs);
    EXPECT_EQ(arcs, (Grid{{1, 2, 3.0}, {1, 3, 3.0}, {1, 4, 4.0}, {3, 2, 1.0}}));
    EXPECT_EQ(ReadGrid("parcels/LAB", "NAME, @wkt"),
              (Grid{{"west", "POINT (0.5 0.5)"}, {"east", "POINT (1.5 0.5)"}, {"far", "POINT (3.5 0.5)"}}));
    EXPECT_EQ(OpenTable("parcels/PAL")->GetSpatialReference().EpsgCode(), 32633);
}

TEST_F(BuildCoverage, ItsPrjFileKeepsTheShiftToWgs84OfItsSystem) {
    const char* systems[] = {"+proj=longlat +ellps=GRS80 +towgs84=0,0,0,0,0,0,0 +no_defs", "EPSG:4326"};
    for (const char* system : systems) {
        SCOPED_TRACE(system);
        MakeFeatures("in.gpkg/squares", "", {{"POLYGON ((0 0, 1 0, 1 1, 0 1, 0 0))"}}, system);
        const String log = Run("BuildCoverage", {"in.gpkg/squares POLYGON", "squares"}).Log();
        EXPECT_THAT(log, testing::Not(testing::HasSubstr("cannot hold all of the coordinate system")));
        EXPECT_TRUE(
            OpenTable("squares/PAL")->GetSpatialReference().SameCoordinateSystem(SpatialReference::Parse(system)));
        std::ifstream prj("squares/prj.adf");
        EXPECT_EQ(String(std::istreambuf_iterator<char>(prj), {}).find("TOWGS84[0,0,0") != String::npos,
                  system == systems[0]);
        std::filesystem::remove_all(sandbox / "squares");
        std::filesystem::remove(sandbox / "in.gpkg");
    }
}

TEST_F(BuildCoverage, LinesThatBoundNoPolygonStayArcsWithTheirAttributes) {
    MakeFeatures("in.gpkg/paths", "kind TEXT 8",
                 {{"LINESTRING (0.2 0.2, 0.6 0.6)", "inside"},
                  {"LINESTRING (5 5, 6 6)", "outside"},
                  {"LINESTRING (1.5 -0.5, 1.5 1.5)", "across"}});
    Run("BuildCoverage", {"in.gpkg/parcels POLYGON;in.gpkg/paths ARC", "paths"});
    // The line across the east square splits it; its ends outside stay, and meet the border at its nodes.
    EXPECT_EQ(ReadGrid("paths/PAL", "NAME"), (Grid{{"west"}, {"east"}, {"east"}, {"far"}}));
    Grid within = ReadGrid("paths/ARC", "KIND, LPOLY_, RPOLY_, @wkt");
    std::erase_if(within, [](const Values& arc) { return arc[0] == ""; });
    EXPECT_EQ(within, (Grid{{"inside", 2, 2, "LINESTRING (0.2 0.2, 0.6 0.6)"},
                            {"outside", 1, 1, "LINESTRING (5 5, 6 6)"},
                            {"across", 1, 1, "LINESTRING (1.5 -0.5, 1.5 0)"},
                            {"across", 1, 1, "LINESTRING (1.5 1, 1.5 1.5)"}}));
}

TEST_F(BuildCoverage, LinesBecomeArcsBetweenNodes) {
    for (const char* precision : {"DOUBLE", "SINGLE"}) {
        const String cover = Format("roads_{}", ToLower(precision));
        Run("BuildCoverage", {"in.gpkg/roads ARC", cover, "#", precision});
        Grid arcs = ReadGrid(cover + "/ARC", "KIND, FNODE_, TNODE_, @wkt");
        EXPECT_EQ(arcs, (Grid{{"a", 1, 2, "LINESTRING (0 0, 1 1)"},
                              {"a", 2, 3, "LINESTRING (1 1, 2 2)"},
                              {"b", 4, 2, "LINESTRING (0 2, 1 1)"},
                              {"b", 2, 5, "LINESTRING (1 1, 2 0)"}}))
            << precision;
    }
}

TEST_F(BuildCoverage, PointsBecomePointsWithTheirAttributes) {
    Run("BuildCoverage", {"in.gpkg/wells", "wells"});
    EXPECT_EQ(ReadGrid("wells/LAB", "DEPTH, WELLS-ID, @wkt"),
              (Grid{{12.5, 1, "POINT (5 5)"}, {3.0, 2, "POINT (6 5)"}}));
}

TEST_F(BuildCoverage, ValidationFillsKeywordsByShapeAndRefusesWhatCannotBe) {
    const ToolResult defaulted = Try("BuildCoverage", {"in.gpkg/roads;in.gpkg/wells", "x"});
    EXPECT_EQ(defaulted["in_features"].value.Text(), "in.gpkg/roads ROUTE;in.gpkg/wells POINT");

    struct Case {
        const char* rows;
        int error;
    };
    for (const Case& c : {
             Case{"in.gpkg/roads POLYGON", 320},
             Case{"in.gpkg/parcels NODE", 320},
             Case{"in.gpkg/roads ARC;in.gpkg/roads ARC", 66},
             Case{"in.gpkg/parcels ARC;in.gpkg/roads ARC;in.gpkg/roads ARC", 66},  // a repeat stands over a mismatch
             Case{"in.gpkg/parcels POLYGON;in.gpkg/parcels POLYGON;in.gpkg/roads ARC;in.gpkg/roads ARC", 69},
             Case{"in.gpkg/wells POINT;in.gpkg/parcels REGION", 64},
             Case{"in.gpkg/wells LABEL;in.gpkg/wells LABEL", 681},
         })
        EXPECT_EQ(Try("BuildCoverage", {c.rows, "checked"}).ErrorId(), c.error) << c.rows;
    EXPECT_FALSE(fs::exists("checked"));
}

TEST_F(BuildCoverage, OverlappingPolygonsBecomeRegionsOfThePolygonsTheyCover) {
    MakeFeatures("in.gpkg/zones", "zone TEXT 4",
                 {{"POLYGON ((0 0, 1.5 0, 1.5 1, 0 1, 0 0))", "A"}, {"POLYGON ((1 0, 4 0, 4 1, 1 1, 1 0))", "B"}});
    Run("BuildCoverage", {"in.gpkg/zones", "zoned"});  // REGION by default
    // The overlap is a polygon of its own, in both regions.
    EXPECT_EQ(ReadGrid("zoned/PAL", "AREA"), (Grid{{1.0}, {0.5}, {2.5}}));
    EXPECT_EQ(ReadGrid("zoned/zones", "ZONE, AREA, PERIMETER, ZONES-ID, @area"),
              (Grid{{"A", 1.5, 5.0, 1, 1.5}, {"B", 3.0, 8.0, 2, 3.0}}));
    Run("BuildCoverage", {"in.gpkg/parcels POLYGON;in.gpkg/zones REGION;in.gpkg/zones REGION", "both"});
    EXPECT_EQ(ReadGrid("both/zones0", "ZONE"), (Grid{{"A"}, {"B"}}));
    EXPECT_EQ(ReadGrid("both/PAL", "NAME"), (Grid{{"west"}, {"east"}, {"east"}, {""}, {"far"}}));
}

TEST_F(BuildCoverage, LabelsWithPolygonsPlaceThePolygonsLabels) {
    MakeFeatures("in.gpkg/marks", "tag TEXT 4", {{"POINT (0.2 0.8)", "m"}});
    Run("BuildCoverage", {"in.gpkg/parcels POLYGON;in.gpkg/marks LABEL", "marked"});
    EXPECT_EQ(ReadGrid("marked/LAB", "NAME, @wkt")[0], (Values{"west", "POINT (0.2 0.8)"}));
}

TEST_F(BuildCoverage, RefusesWideTablesAndWarnsOfWideTexts) {
    String fields;
    for (int i = 0; i < 101; ++i)
        fields += Format("{}f{} LONG", i ? ", " : "", i);
    MakeFeatures("in.gpkg/wide", fields, {{"POINT (0 0)"}});
    EXPECT_EQ(Try("BuildCoverage", {"in.gpkg/wide POINT", "wide"}).ErrorId(), 1125);

    MakeFeatures("in.gpkg/notes", "memo TEXT 321, short TEXT 320", {{"POINT (0 0)", String(321, 'x'), "y"}});
    const ToolResult result = Run("BuildCoverage", {"in.gpkg/notes POINT", "notes"});
    EXPECT_TRUE(result.Warned(536)) << result.Log();
    EXPECT_EQ(std::ranges::count_if(result.messages, [](const GPMessage& m) { return m.id == 536; }), 1);
    EXPECT_EQ(ReadColumn("notes/LAB", "MEMO")[0].Text().size(), 320);
}

TEST_F(BuildCoverage, ReplacesAWholeCoverageOnlyWhenAllowed) {
    Run("BuildCoverage", {"in.gpkg/parcels POLYGON", "cover"});
    EXPECT_EQ(Try("BuildCoverage", {"in.gpkg/wells POINT", "cover"}).ErrorId(), 258);
    environment.overwriteOutputs = true;
    Run("BuildCoverage", {"in.gpkg/wells POINT", "cover"});
    EXPECT_FALSE(fs::exists("cover/pal.adf"));
    EXPECT_EQ(ReadGrid("cover/LAB", "DEPTH"), (Grid{{12.5}, {3.0}}));
    // The other coverage's tables stay in the shared info folder.
    Run("BuildCoverage", {"in.gpkg/roads ARC", "other"});
    EXPECT_EQ(ReadGrid("cover/LAB", "DEPTH"), (Grid{{12.5}, {3.0}}));
    EXPECT_EQ(Try("BuildCoverage", {"in.gpkg/roads ARC", "2roads"}).ErrorId(), 997);
}

TEST_F(BuildCoverage, NothingToBuildWarnsOfAnEmptyCoverage) {
    MakeLayer("none", "in.gpkg/roads", "kind = 'z'");
    const ToolResult result = Run("BuildCoverage", {"none ARC", "empty"});
    EXPECT_TRUE(result.Warned(117)) << result.Log();
    EXPECT_TRUE(fs::exists("empty/tol.adf"));
}

TEST_F(BuildCoverage, LinesBecomeRoutesWhoseSectionsAreTheirArcs) {
    Run("BuildCoverage", {"in.gpkg/roads route", "routes"});  // lower case is a keyword too
    EXPECT_EQ(ReadGrid("routes/route.roads", "KIND, ROADS#, ROADS-ID, @length"),
              (Grid{{"a", 1, 1, 2.828427}, {"b", 2, 2, 2.828427}}));
    EXPECT_EQ(ReadGrid("routes/section.roads", "ROUTELINK#, ARCLINK#, F-MEAS, T-MEAS, F-POS, T-POS"),
              (Grid{{1, 1, 0.0, 1.414214, 0.0, 100.0},
                    {1, 2, 1.414214, 2.828427, 0.0, 100.0},
                    {2, 3, 0.0, 1.414214, 0.0, 100.0},
                    {2, 4, 1.414214, 2.828427, 0.0, 100.0}}));
    // GDAL reads the coverage's arcs, though not its routes.
    EXPECT_EQ(ReadColumn("routes/ARC", "FNODE_").size(), 4);

    // A route that runs against its arcs, over arcs of another input, and one cut where it crosses a road.
    MakeFeatures("in.gpkg/trail", "name TEXT 8",
                 {{"LINESTRING (2 2, 0 0)", "back"}, {"LINESTRING (1 -0.5, 1 1.5)", "x"}});
    Run("BuildCoverage", {"in.gpkg/roads ARC;in.gpkg/trail ROUTE", "trails"});
    EXPECT_EQ(ReadGrid("trails/section.trail", "ROUTELINK#, F-MEAS, T-MEAS, F-POS, T-POS"),
              (Grid{{1, 0.0, 1.414214, 100.0, 0.0},
                    {1, 1.414214, 2.828427, 100.0, 0.0},
                    {2, 0.0, 1.5, 0.0, 100.0},
                    {2, 1.5, 2.0, 0.0, 100.0}}));
    // Across polygons, over their border.
    Run("BuildCoverage", {"in.gpkg/parcels POLYGON;in.gpkg/trail", "crossing"});
    Grid sections = ReadGrid("crossing/section.trail", "ROUTELINK#, F-MEAS, T-MEAS, @wkt");
    std::erase_if(sections, [](const Values& section) { return section[0] != 2; });
    EXPECT_EQ(sections, (Grid{{2, 0.0, 0.5, "LINESTRING (1 -0.5, 1 0)"},
                              {2, 0.5, 1.5, "LINESTRING (1 0, 1 1)"},
                              {2, 1.5, 2.0, "LINESTRING (1 1, 1 1.5)"}}));
    EXPECT_EQ(ReadGrid("crossing/route.trail", "NAME, @wkt")[1], (Values{"x", "LINESTRING (1 -0.5, 1 0, 1 1, 1 1.5)"}));
}

TEST_F(BuildCoverage, ARouteKeepsItsShapeWhereTheBuildMergesItsArcs) {
    // The south sides of the two squares, in pieces that meet where no third line does: the build leaves no node
    // there, so the arcs run on past the ends of the pieces. The far square's outline starts halfway along its side.
    MakeFeatures("in.gpkg/edges", "name TEXT 8",
                 {{"LINESTRING (0 0, 0.5 0)", "a"},
                  {"LINESTRING (0.5 0, 1.5 0)", "b"},
                  {"LINESTRING (3.5 0, 4 0, 4 1, 3 1, 3 0, 3.5 0)", "ring"}});
    const ToolResult built = Run("BuildCoverage", {"in.gpkg/parcels POLYGON;in.gpkg/edges ROUTE", "merged"});
    EXPECT_THAT(built.Log(), testing::HasSubstr("XY tolerance of 0.001 Meters")) << "the tolerance that it took";
    EXPECT_THAT(built.Log(), testing::Not(testing::HasSubstr("along the coverage's arcs for only part")));
    EXPECT_EQ(ReadGrid("merged/route.edges", "NAME, @wkt"),
              (Grid{{"a", "LINESTRING (0 0, 0.5 0)"},
                    {"b", "LINESTRING (0.5 0, 1 0, 1.5 0)"},
                    {"ring", "LINESTRING (3.5 0, 4 0, 4 1, 3 1, 3 0, 3.5 0)"}}));
    Grid sections = ReadGrid("merged/section.edges", "ROUTELINK#, F-MEAS, T-MEAS");
    EXPECT_EQ(sections, (Grid{{1, 0.0, 0.5}, {2, 0.0, 0.5}, {2, 0.5, 1.0}, {3, 0.0, 3.5}, {3, 3.5, 4.0}}));

    // Lines that the tolerance collapses entirely, as those shorter than it, are counted and named apart; without a
    // coordinate system the tolerance's unit is said to be unknown.
    MakeFeatures("in.gpkg/plain", "", {{"POLYGON ((0 0, 1 0, 1 1, 0 1, 0 0))"}}, "");
    Grid astrayLines = {{"LINESTRING (0 0, 1 0)"}};
    for (int k = 0; k < 11; ++k)
        astrayLines.push_back({Format("LINESTRING ({0} 5, {0}.0001 5)", 5 + k)});
    MakeFeatures("in.gpkg/astray", "", astrayLines, "");
    const ToolResult astray = Run("BuildCoverage", {"in.gpkg/plain POLYGON;in.gpkg/astray ROUTE", "astray"});
    EXPECT_THAT(astray.Log(), testing::HasSubstr("11 lines of in.gpkg/astray collapse within the XY tolerance, so "
                                                 "their routes have no sections and no shape: 2, 3, 4, 5, 6, 7, 8, 9, "
                                                 "10, 11, ...."));
    EXPECT_THAT(astray.Log(), testing::Not(testing::HasSubstr("only part")));
    MakeFeatures("in.gpkg/stray", "", {{"LINESTRING (5 5, 5.0001 5)"}, {"LINESTRING (0 0, 1 0)"}}, "");
    EXPECT_THAT(Run("BuildCoverage", {"in.gpkg/plain POLYGON;in.gpkg/stray ROUTE", "stray"}).Log(),
                testing::HasSubstr("1 line of in.gpkg/stray collapses within the XY tolerance, so its route has no "
                                   "sections and no shape: 1."));
    // As a line of arcs it gives none, alone or beside polygons, along whose border the other one lies.
    for (const char* inputs : {"in.gpkg/stray ARC", "in.gpkg/plain POLYGON;in.gpkg/stray ARC"}) {
        EXPECT_THAT(
            Run("BuildCoverage", {inputs, "strayarcs"}).Log(),
            testing::HasSubstr("1 line of in.gpkg/stray collapses within the XY tolerance, so it gives no arc: 1."))
            << inputs;
        std::filesystem::remove_all(sandbox / "strayarcs");
    }
    EXPECT_THAT(astray.Log(), testing::HasSubstr("no coordinate system, so they are taken at an XY tolerance of 0.001 "
                                                 "in the unit of their coordinates"));
}

TEST_F(BuildCoverage, ARouteTakesNoArcThatItOnlyPassesNear) {
    // Lines of a county's border as Polygon To Line leaves them: a small island whose ring touches the node where two
    // lines meet, and a line a little longer than the tolerance between two others. Each route is its own line.
    const Grid lines = {{"LINESTRING (0 0, 1 0)", "west"},
                        {"LINESTRING (1 0, 1 1)", "north"},
                        {"LINESTRING (1 0, 1.0015 0.001, 1.0015 -0.001, 1 0)", "island"},
                        {"LINESTRING (0 0, -0.003 0)", "short"},
                        {"LINESTRING (-0.003 0, -1 0)", "far"}};
    MakeFeatures("in.gpkg/borders", "name TEXT 8", lines, "");
    const ToolResult built = Run("BuildCoverage", {"in.gpkg/borders ROUTE", "near", "0.001"});
    EXPECT_THAT(built.Log(), testing::Not(testing::HasSubstr("along the coverage's arcs"))) << built.Log();
    EXPECT_EQ(ReadGrid("near/route.borders", "@wkt, NAME"), lines);
}

TEST_F(BuildCoverage, ARouteWalksACollapsedSpikeAsOftenAsItsSource) {
    // A parcel's outline with a narrow spike into a notch, and the parcel that fills the notch: the spike's foot lies
    // within the tolerance of the way back from its tip, so the build collapses it into one arc that runs out to it.
    // Each outline as a route walks the spike once out and once back, in one path, and its length follows its
    // source's.
    const std::vector<std::string> outlines = {
        "0 0, 0.01 0, 0.01 0.02, 0 0.02, 0 0.016, 0.004 0.01005, 0.002 0.0102, 0.006 0.0098, 0 0.004, 0 0",
        "0 0.004, 0.006 0.0098, 0.002 0.0102, 0.004 0.01005, 0 0.016, 0 0.004"};
    // And the line between the parcels alone, which does not close.
    MakeOutlined("in.gpkg/notched", "in.gpkg/outline", outlines,
                 {{"LINESTRING (0 0.016, 0.004 0.01005, 0.002 0.0102, 0.006 0.0098, 0 0.004)"}});
    const Grid sources = ReadGrid("in.gpkg/outline", "@length");
    // Either way the spike becomes an arc of its own that runs out, with a node at its foot on the border.
    for (const char* inputs : {"in.gpkg/notched POLYGON;in.gpkg/outline ROUTE", "in.gpkg/outline ROUTE"}) {
        SCOPED_TRACE(inputs);
        Run("BuildCoverage", {inputs, "spike"});
        ExpectRoutesFollow("spike", "outline", sources);
        ExpectArcsMeetAtNodes("spike");
        std::filesystem::remove_all(sandbox / "spike");
    }
}

TEST_F(BuildCoverage, ARouteFollowsItsLineWhereTheBuildCollapsesAShortStretch) {
    // Outlines of counties, as a coverage of their lines as routes takes them. Each route follows its line in one
    // path, and its sections follow one another from its start to its end.
    const std::vector<std::vector<std::string>> places = {
        // Where three meet, one's narrow spike runs out along the first stretch of the border of the two others and
        // back, and collapses onto it.
        {"-0.00584 0.0529, -0.006165 0.050777, -0.000801 0.047722, -0.005344 0.0409, -0.00695 0.0409, -0.00695 0.0529, "
         "-0.00584 0.0529",
         "0.00505 0.0529, 0.00505 0.044734, -0.001091 0.046124, -0.000801 0.047722, -0.006165 0.050777, -0.00584 "
         "0.0529, 0.00505 0.0529",
         "0.00505 0.044734, 0.00505 0.0409, -0.005344 0.0409, -0.000801 0.047722, -0.001091 0.046124, 0.00505 "
         "0.044734"},
        // The same, with the outlines starting elsewhere: one at the spike's tip, whose way out is its last stretch
        // and way back its first.
        {"-0.006165 0.050777, -0.000801 0.047722, -0.005344 0.0409, -0.00695 0.0409, -0.00695 0.0529, -0.00584 0.0529, "
         "-0.006165 0.050777",
         "-0.001091 0.046124, -0.000801 0.047722, -0.006165 0.050777, -0.00584 0.0529, 0.00505 0.0529, 0.00505 "
         "0.044734, -0.001091 0.046124",
         "-0.000801 0.047722, -0.001091 0.046124, 0.00505 0.044734, 0.00505 0.0409, -0.005344 0.0409, -0.000801 "
         "0.047722"},
        // Where two meet at the coast, a stretch of each shorter than the tolerance collapses onto the node, beside a
        // border arc shorter than twice the tolerance.
        {"-0.1065 0.6465, -0.1065 0.641617, -0.111961 0.640327, -0.1129 0.64006, -0.112831 0.640877, -0.108208 0.6465, "
         "-0.1065 0.6465",
         "-0.108208 0.6465, -0.112831 0.640877, -0.1129 0.64006, -0.1185 0.63846, -0.1185 0.6465, -0.108208 0.6465"},
        // A long straight stretch passes two corners of a town within the tolerance, so the build bends it through
        // them: the county's outline walks the arc between them twice, along its first stretch and around the town.
        {"-0.9292 0.6833, -0.9292 0.679626, -0.931786 0.676548, -0.930138 0.671623, -0.932365 0.671341, -0.942134 "
         "0.6833, -0.9292 0.6833",
         "-0.942134 0.6833, -0.932365 0.671341, -0.933075 0.66864, -0.938576 0.671886, -0.936768 0.675304, -0.938629 "
         "0.678444, -0.944313 0.676174, -0.940536 0.67247, -0.9452 0.670534, -0.9452 0.6833, -0.942134 0.6833",
         "-0.9292 0.679626, -0.9292 0.6673, -0.9452 0.6673, -0.9452 0.670534, -0.940536 0.67247, -0.944313 0.676174, "
         "-0.938629 0.678444, -0.936768 0.675304, -0.938576 0.671886, -0.933075 0.66864, -0.932365 0.671341, "
         "-0.930138 0.671623, -0.931786 0.676548, -0.9292 0.679626"},
        // Two stretches of one outline pass the ends of an arc shorter than twice the tolerance, one each way; the
        // other outline's first stretch runs beside the way that the first goes around.
        {"-0.434838 0.785, -0.433304 0.779598, -0.431 0.780792, -0.431 0.775682, -0.432114 0.779152, -0.434708 "
         "0.777901, -0.440903 0.782501, -0.443 0.777213, -0.443 0.785, -0.434838 0.785",
         "-0.432114 0.779152, -0.431 0.775682, -0.431 0.773, -0.443 0.773, -0.443 0.777213, -0.440903 0.782501, "
         "-0.434708 0.777901, -0.432114 0.779152"}};
    BuildEachPlace(places, {}, [&](const String& cover, const String& system, const Grid& sources, const ToolResult&) {
        ExpectRoutesFollow(cover, system, sources);
        ExpectArcsMeetAtNodes(cover);
    });
}

TEST_F(BuildCoverage, ARouteKeepsEachPathOfItsLine) {
    // A river of three branches that end where they meet, one of them short: each is a section of the route.
    MakeFeatures("in.gpkg/river", "", {{"MULTILINESTRING ((0 0, 1 1), (1.007 1, 1 1), (3 2, 1 1))"}}, "");
    Run("BuildCoverage", {"in.gpkg/river ROUTE", "river"});
    ExpectRoutesFollow("river", "river", ReadGrid("in.gpkg/river", "@length"), false);
    EXPECT_EQ(ReadGrid("river/section.river", "ROUTELINK#").size(), 3);
}

TEST_F(BuildCoverage, ARouteLeavesOutAShortArcThatWouldPartIt) {
    // Four counties about a river's mouth, built at three times the tolerance of the data: the build pulls a stretch of
    // one outline through the far end of a short arc of the others, which the route would take between two of its
    // sections that meet without it.
    const std::vector<std::string> outlines = {
        "-0.271023 0.329, -0.271881 0.326408, -0.270973 0.320606, -0.282257 0.318863, -0.284317 0.312862, -0.287582 "
        "0.316704, -0.2903 0.313782, -0.2903 0.329, -0.271023 0.329",
        "-0.2663 0.329, -0.2663 0.316665, -0.270973 0.320606, -0.271881 0.326408, -0.271023 0.329, -0.2663 0.329",
        "-0.2663 0.316665, -0.2663 0.307239, -0.270607 0.3088, -0.273682 0.315968, -0.278336 0.317055, -0.281906 "
        "0.309792, -0.284317 0.312862, -0.282257 0.318863, -0.270973 0.320606, -0.2663 0.316665",
        "-0.273682 0.315968, -0.270607 0.3088, -0.2663 0.307239, -0.2663 0.305, -0.2903 0.305, -0.2903 0.313782, "
        "-0.287582 0.316704, -0.284317 0.312862, -0.281906 0.309792, -0.278336 0.317055, -0.273682 0.315968"};
    MakeOutlined("in.gpkg/mouth", "in.gpkg/shores", outlines);
    Run("BuildCoverage", {"in.gpkg/mouth POLYGON;in.gpkg/shores ROUTE", "mouth", "0.003"});
    const Grid routes = ReadGrid("mouth/route.shores", "@wkt");
    ASSERT_EQ(routes.size(), outlines.size());
    for (size_t route = 0; route < routes.size(); ++route)
        EXPECT_THAT(routes[route][0].Text(), testing::StartsWith("LINESTRING (")) << route + 1 << ": one path";
}

TEST_F(BuildCoverage, ARouteTakesOneSideOfASliverWhereTwoPolygonsOverlap) {
    // Two neighbours whose shared boundary crosses itself at a low angle: they overlap by a sliver 661 m long and a
    // few millimetres wide, whose two sides lie within the reach of each outline. Each route walks its own side once.
    const std::vector<std::string> outlines = {
        "609595.587 789279.36, 609503.587 789261.04, 609353.017 789184.99, 609329.393 789162.06, 609339.3511372419 "
        "789150, 609050 789150, 609050 789150.8033172056, 609576.192 789749.32, 609650 789832.9054170521, 609650 "
        "789320.583731021, 609595.587 789279.36",
        "609576.192 789749.32, 609139.573 789252.68, 609132.308 789326.28, 609251.436 789667.47, 609130.56 789712.39, "
        "609087.541 789752.26, 609050 789784.1960030155, 609050 789850, 609650 789850, 609650 789832.9054170521, "
        "609576.192 789749.32"};
    MakeOutlined("in.gpkg/parcels", "in.gpkg/bounds", outlines);
    Run("BuildCoverage", {"in.gpkg/parcels POLYGON;in.gpkg/bounds ROUTE", "sliver"});
    ExpectRoutesFollow("sliver", "bounds", ReadGrid("in.gpkg/bounds", "@length"));
}

TEST_F(BuildCoverage, ARouteWalksEachPassOfALineThatFoldsBackBetweenTwoNodes) {
    // A parcel's outline runs to a node and folds back along its neighbours' border three times, passing each time
    // through vertices a hundredth apart beside the node. Each outline walks each pass, in one path as long as its
    // line.
    MakeOutlined(
        "in.gpkg/folded", "in.gpkg/bounds",
        {"612291.023 803274.02, 612289.943 803255.83, 612289.943 803255.81, 612289.943 803255.82, 612296.391 "
         "803245.93, 612289.943 803255.81, 612289.943 803255.83, 612289.943 803255.82, 612289.943 803255.81, "
         "612296.391 803245.93, 612288.153 803251.56, 612273.682 803261.47, 612280 803280, 612291.023 "
         "803274.02",
         "612296.391 803245.93, 612289.943 803255.82, 612291.023 803274.02, 612310 803270, 612296.391 803245.93",
         "612273.682 803261.47, 612288.153 803251.56, 612296.391 803245.93, 612285 803235, 612273.682 "
         "803261.47"});
    for (const char* inputs : {"in.gpkg/folded POLYGON;in.gpkg/bounds ROUTE", "in.gpkg/bounds ROUTE"}) {
        SCOPED_TRACE(inputs);
        const ToolResult built = Run("BuildCoverage", {inputs, "fold"});
        EXPECT_THAT(built.Log(), testing::Not(testing::HasSubstr("along the coverage's arcs")));
        ExpectRoutesFollow("fold", "bounds", ReadGrid("in.gpkg/bounds", "@length"));
        fs::remove_all(sandbox / "fold");
    }
}

TEST_F(BuildCoverage, ARouteWalksItsWholeLineAtThreeTimesTheTolerance) {
    // Outlines of neighbours built at three times the tolerance of their data, where the build collapses spikes,
    // loops and short stretches of them: each route is one path whose sections follow one another from its start to
    // its end, and it lies within twice the tolerance of its line, as its line does of it; the ends of each section
    // lie as near the places of the line at their measures.
    const std::vector<std::vector<std::string>> places = {
        // Two counties where a river between them winds in narrow loops.
        {"-82.828 34.641722, -82.828 34.6375, -82.834302 34.6375, -82.828 34.641722",
         "-82.83709 34.639301, -82.838303 34.641968, -82.836174 34.643131, -82.839439 34.644897, -82.83239 34.643589, "
         "-82.83725 34.646721, -82.835846 34.648235, -82.832466 34.646984, -82.831818 34.650055, -82.828056 34.648991, "
         "-82.830742 34.651379, -82.828 34.652463, -82.828 34.642013, -82.83709 34.639301",
         "-82.830399 34.65416, -82.830065 34.656, -82.828 34.656, -82.828 34.654269, -82.830399 34.65416",
         "-82.834435 34.654217, -82.833275 34.652241, -82.839996 34.652504, -82.840118 34.655544, -82.842369 "
         "34.655956, -82.83773 34.655323, -82.838158 34.656, -82.831542 34.656, -82.834435 34.654217",
         "-82.83773 34.655323, -82.842369 34.655956, -82.840118 34.655544, -82.839996 34.652504, -82.833275 "
         "34.652241, -82.834435 34.654217, -82.831542 34.656, -82.830065 34.656, -82.830399 34.65416, -82.828 "
         "34.654269, -82.828 34.652463, -82.830742 34.651379, -82.828056 34.648991, -82.831818 34.650055, -82.832466 "
         "34.646984, -82.835846 34.648235, -82.83725 34.646721, -82.83239 34.643589, -82.839439 34.644897, -82.836174 "
         "34.643131, -82.838303 34.641968, -82.83709 34.639301, -82.828 34.642013, -82.828 34.641722, -82.834302 "
         "34.6375, -82.846 34.6375, -82.846 34.656, -82.838158 34.656, -82.83773 34.655323"},
        {"-82.93425 34.976482, -82.938774 34.980816, -82.937363 34.98547, -82.943726 34.987434, -82.939232 34.988991, "
         "-82.942017 34.991901, -82.9379 34.995, -82.93 34.995, -82.93 34.976852, -82.93425 34.976482",
         "-82.942017 34.991901, -82.939232 34.988991, -82.943726 34.987434, -82.937363 34.98547, -82.938774 "
         "34.980816, -82.93425 34.976482, -82.93 34.976852, -82.93 34.975, -82.95 34.975, -82.95 34.995, -82.9379 "
         "34.995, -82.942017 34.991901"},
        // A town's corner and a county's, each a spike beside a node.
        {"-79.841881 37.820312, -79.838448 37.820675, -79.835274 37.81665, -79.837375 37.816, -79.845 37.816, -79.845 "
         "37.825, -79.835 37.825, -79.835 37.824005, -79.841881 37.820312",
         "-79.835274 37.81665, -79.838448 37.820675, -79.841881 37.820312, -79.835 37.824005, -79.835 37.816, "
         "-79.837375 37.816, -79.835274 37.81665"},
        // A town between two counties, with narrow wedges of them about it.
        {"-77.482 38.7753, -77.482 38.786, -77.475615 38.786, -77.479202 38.782398, -77.475998 38.781101, -77.482 "
         "38.7753",
         "-77.461304 38.77, -77.459602 38.772499, -77.449203 38.766102, -77.445305 38.768002, -77.444807 38.764, "
         "-77.452299 38.764, -77.461304 38.77",
         "-77.440903 38.782501, -77.445702 38.770401, -77.459702 38.778198, -77.45891 38.786, -77.44 38.786, -77.44 "
         "38.781831, -77.440903 38.782501",
         "-77.479202 38.782398, -77.475615 38.786, -77.45891 38.786, -77.459702 38.778198, -77.445702 38.770401, "
         "-77.440903 38.782501, -77.44 38.781831, -77.44 38.764, -77.444807 38.764, -77.445305 38.768002, -77.449203 "
         "38.766102, -77.459602 38.772499, -77.475998 38.781101, -77.479202 38.782398",
         "-77.459602 38.772499, -77.461304 38.77, -77.452299 38.764, -77.482 38.764, -77.482 38.7753, -77.475998 "
         "38.781101, -77.459602 38.772499"},
        // Two counties whose border winds in narrow bends, several passes of it within twice the tolerance of a place.
        {"-78.725487 36.569633, -78.728928 36.571182, -78.73381 36.56963, -78.731445 36.567039, -78.733887 36.559898, "
         "-78.737434 36.560081, -78.735329 36.557335, -78.738083 36.555687, -78.736916 36.55191, -78.740715 "
         "36.550743, -78.735352 36.550491, -78.732147 36.54747, -78.734428 36.541809, -78.745 36.541769, -78.745 "
         "36.575, -78.726842 36.575, -78.725487 36.569633",
         "-78.734428 36.541809, -78.732147 36.54747, -78.735352 36.550491, -78.740715 36.550743, -78.736916 36.55191, "
         "-78.738083 36.555687, -78.735329 36.557335, -78.737434 36.560081, -78.733887 36.559898, -78.731445 "
         "36.567039, -78.73381 36.56963, -78.728928 36.571182, -78.725487 36.569633, -78.726842 36.575, -78.72 36.575, "
         "-78.72 36.541744, -78.734428 36.541809"},
        // Parcels in metres whose corners lie a few millimetres apart.
        {"607950.048 789190.43, 608010.0 789194.427, 608010.0 789170.0, 607930.0 789170.0, 607930.0 789191.888, "
         "607950.048 789190.43",
         "607989.884 789193.09, 607950.048 789190.43, 607930.0 789191.888, 607930.0 789210.0, 607986.044 789210.0, "
         "607989.884 789193.09",
         "607989.884 789193.09, 607986.044 789210.0, 608010.0 789210.0, 608010.0 789194.43, 607989.884 789193.09"}};
    const double tolerance = 0.003;
    // Each vertex of one line lies within `reach` of the other.
    const auto within = [](const Geometry& one, const Geometry& other, double reach) {
        return std::ranges::all_of(one.XY(), [&](WKSPoint point) {
            for (size_t path = 0; path < other.PathCount(); ++path) {
                const std::span<const WKSPoint> points = other.PathXY(path);
                for (size_t k = 1; k < points.size(); ++k) {
                    if (SquaredDistanceToSegment(points[k - 1], points[k], point) <= reach * reach)
                        return true;
                }
            }
            return false;
        });
    };
    // The distance from a point to the nearest place of a line at a measure, two where one path ends and another
    // starts.
    const auto missAt = [](const Geometry& line, double measure, WKSPoint point) {
        double miss = c_infinity, start = 0;
        for (size_t path = 0; path < line.PathCount(); ++path) {
            const std::span<const WKSPoint> points = line.PathXY(path);
            for (size_t k = 1; k < points.size(); ++k) {
                const double length = Distance(points[k - 1], points[k]), end = start + length;
                // Measures are read back rounded.
                if (start - 1e-6 <= measure && measure <= end + 1e-6 && length > 0) {
                    const double share = std::clamp((measure - start) / length, 0.0, 1.0);
                    miss = std::min(miss, Distance(points[k - 1] + (points[k] - points[k - 1]) * share, point));
                }
                start = end;
            }
        }
        return miss;
    };
    BuildEachPlace(
        places, {Format("{}", tolerance)},
        [&](const String& cover, const String& system, const Grid& sources, const ToolResult& built) {
            EXPECT_THAT(built.Log(), testing::Not(testing::HasSubstr("along the coverage's arcs")));
            ExpectRoutesFollow(cover, system, sources, true, c_infinity);
            const Grid routes = ReadGrid(Format("{}/route.{}", cover, system), "@wkt");
            ASSERT_EQ(routes.size(), sources.size());
            for (size_t route = 0; route < routes.size(); ++route) {
                const Geometry shape = FromWkt(routes[route][0].Text());
                const Geometry line = FromWkt(sources[route][1].Text());
                EXPECT_TRUE(within(shape, line, 2 * tolerance)) << route + 1 << ": the route lies along its line";
                EXPECT_TRUE(within(line, shape, 2 * tolerance)) << route + 1 << ": the line lies along its route";
            }
            for (const Values& section :
                 ReadGrid(Format("{}/section.{}", cover, system), "ROUTELINK#, F-MEAS, T-MEAS, @wkt")) {
                const Geometry line = FromWkt(sources[static_cast<size_t>(*section[0].ToDouble()) - 1][1].Text());
                const Geometry piece = FromWkt(section[3].Text());
                EXPECT_LE(missAt(line, *section[1].ToDouble(), piece.XY().front()), 2 * tolerance)
                    << *section[0].ToDouble() << " at " << *section[1].ToDouble();
                EXPECT_LE(missAt(line, *section[2].ToDouble(), piece.XY().back()), 2 * tolerance)
                    << *section[0].ToDouble() << " at " << *section[2].ToDouble();
            }
        });
}

TEST_F(BuildCoverage, CurvesBecomeArcsOfVerticesWithinTheTolerance) {
    // A round pond and a path along half its shore. A coverage's arcs hold vertices only: chords within the tolerance
    // of the curves, where they kept only the ends of a curve, so that the pond's arc had no length and other
    // programs found its polygon empty. The route's measures run along the curve.
    MakeFeatures("in.gpkg/pond", "", {{"CURVEPOLYGON (CIRCULARSTRING (0 0, 2 0, 0 0))"}}, "");
    MakeFeatures("in.gpkg/shore", "", {{"CIRCULARSTRING (0 0, 1 1, 2 0)"}}, "");
    const ToolResult built = Run("BuildCoverage", {"in.gpkg/pond POLYGON;in.gpkg/shore ROUTE", "pond"});
    EXPECT_THAT(built.Log(), testing::Not(testing::HasSubstr("along the coverage's arcs")));
    double perimeter = 0;
    for (const Values& arc : ReadGrid("pond/ARC", "@length"))
        perimeter += *arc[0].ToDouble();
    EXPECT_NEAR(perimeter, 2 * std::numbers::pi, 0.002);
    EXPECT_NEAR(*ReadGrid("pond/PAL", "@area").at(0).at(0).ToDouble(), std::numbers::pi, 0.004) << "read by GDAL";
    ExpectRoutesFollow("pond", "shore", ReadGrid("in.gpkg/shore", "@length"));
}

TEST_F(BuildCoverage, SubclassesAreNamedAfterTheirInputsUniquelyAmongAllInputs) {
    MakeFeatures("in.gpkg/_x", "kind TEXT 8", {{"LINESTRING (0 0, 1 0)", "a"}});
    MakeFeatures("in.gpkg/transportation_lines", "kind TEXT 8", {{"LINESTRING (0 1, 1 1)", "b"}});
    Run("BuildCoverage", {"in.gpkg/roads ARC;in.gpkg/roads;in.gpkg/_x;in.gpkg/transportation_lines;"
                          "in.gpkg/transportation_lines",
                          "named"});
    for (const char* route : {"roads0", "a_x", "transportati", "transportatio0"})
        EXPECT_TRUE(OpenTable(Format("named/route.{}", route))) << route;
}

TEST_F(BuildCoverage, NodesTakeTheAttributesOfThePointsOnThem) {
    MakeFeatures("in.gpkg/junctions", "depth DOUBLE",
                 {{"POINT (1 1)", 12.5}, {"POINT (0.0000001 0)", 3.0}, {"POINT (5 5)", 1.0}, {"POINT (1 1)", 9.0}});
    const ToolResult result = Run("BuildCoverage", {"in.gpkg/roads ARC;in.gpkg/junctions NODE", "joined", "0.001"});
    // The point far from the arcs, and the second on one node, are left out and said to be.
    EXPECT_THAT(result.Log(), testing::HasSubstr("2 points of the NODE input lie on no node")) << result.Log();
    EXPECT_EQ(ReadGrid("joined/node", "ARC#, JOINED#, JOINED-ID, DEPTH, @wkt"), (Grid{{1, 1, 2, 3.0, "POINT (0 0)"},
                                                                                      {1, 2, 1, 12.5, "POINT (1 1)"},
                                                                                      {2, 3, 0, 0.0, "POINT (2 2)"},
                                                                                      {3, 4, 0, 0.0, "POINT (0 2)"},
                                                                                      {4, 5, 0, 0.0, "POINT (2 0)"}}));
    EXPECT_EQ(Try("BuildCoverage", {"in.gpkg/junctions NODE;in.gpkg/wells NODE", "twice"}).ErrorId(), 67);
}

TEST_F(BuildCoverage, AnnotationBecomesSubclassesThatReadBackWithTheirPlacing) {
    MakeAnnotationClass(
        "anno.gpkg/labels",
        {.referenceScale = 1000,
         .classes = {{.id = 0, .name = "Roads"}, {.id = 1, .name = "Water"}},
         .symbols = {{.id = 0, .name = "Small", .size = 10}, {.id = 3, .name = "Large", .size = 20}}},
        {{.element = {.text = "Mill Lane", .anchor = {10, 20}, .angle = 30, .symbolId = 0},
          .classId = 0,
          .extra = {"Ames"}},
         {.element = {.text = "Alder", .anchor = {15, 25}, .symbolId = 3}, .classId = 1, .extra = {"Bell"}},
         {.element = {.text = "", .anchor = {0, 0}}, .classId = 0}},
        {{.name = "surveyor", .type = FieldType::Text, .length = 400}}, SpatialReference::FromEpsg(32633));
    const ToolResult result = Run("BuildCoverage", {"anno.gpkg/labels", "texts"});  // ANNO by default
    EXPECT_TRUE(result.Warned(278)) << result.Log();                                // the text without text
    EXPECT_TRUE(result.Warned(536)) << result.Log();  // a subclass keeps 255 characters of the surveyor
    // 10 points at 1:1000 are 3.53 m.
    EXPECT_EQ(ReadGrid("texts/annotation.labels", "$TEXT, $LEVEL, $SYMBOL, $SIZE, $JUSTIFY, SURVEYOR"),
              (Grid{{"Mill Lane", 0, 0, 3.527778, "LL", "Ames"}, {"Alder", 1, 3, 7.055556, "LL", "Bell"}}));
    const std::vector<Geometry> lines = ReadShapes("texts/annotation.labels");
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[0].XY()[0], (WKSPoint{10, 20}));
    const WKSPoint along = lines[0].XY()[1] - lines[0].XY()[0];
    EXPECT_NEAR(std::atan2(along.y, along.x) * 180 / std::numbers::pi, 30, 1e-9);
    EXPECT_EQ(OpenTable("texts/annotation.labels")->Schema().featureType, FeatureType::CoverageAnnotation);
    EXPECT_EQ(OpenTable("texts/annotation.labels")->Schema().fields.Find("SURVEYOR").has_value(), true);
    // In a coverage in feet, the same text is as large.
    environment.Set(GPEnvConstants::c_outputCoordinateSystem, "+proj=utm +zone=33 +datum=WGS84 +units=ft +type=crs");
    Run("BuildCoverage", {"anno.gpkg/labels", "in_feet"});
    environment.Set(GPEnvConstants::c_outputCoordinateSystem, "");
    EXPECT_EQ(ReadGrid("in_feet/annotation.labels", "$SIZE"), (Grid{{11.574074}, {23.148148}}));
    // GDAL reads the texts too, at their anchors.
    EXPECT_EQ(ReadGrid("texts/labels", "@wkt"), (Grid{{"POINT (10 20)"}, {"POINT (15 25)"}}));

    // Back into a geodatabase, a class for each level, with the angles and alignments that were written.
    Run("ImportCoverageAnnotation", {"texts/annotation.labels", "back.gpkg/labels", "1000"});
    EXPECT_EQ(ReadGrid("back.gpkg/labels", "TextString, Angle, HorizontalAlignment, VerticalAlignment, SURVEYOR"),
              (Grid{{"Mill Lane", 30.0, 0, 2, "Ames"}, {"Alder", 0.0, 0, 2, "Bell"}}));
}

TEST_F(BuildCoverage, RefusesTwoSubclassesOfOneNameBeforeWritingAnything) {
    MakeAnnotationClass("anno.gpkg/labels", {.referenceScale = 1000},
                        {{.element = {.text = "A", .anchor = {0, 0}}, .classId = 0}});
    MakeAnnotationClass("other.gpkg/labels", {.referenceScale = 1000},
                        {{.element = {.text = "B", .anchor = {0, 0}}, .classId = 0}});
    const ToolResult result = Try("BuildCoverage", {"in.gpkg/parcels POLYGON;anno.gpkg/labels;other.gpkg/labels", "x"});
    EXPECT_EQ(result.ErrorId(), 258);
    EXPECT_THAT(result.ErrorText(), testing::HasSubstr("labels"));
    EXPECT_FALSE(fs::exists("x"));
    EXPECT_FALSE(fs::exists("info"));
}

TEST_F(BuildCoverage, AStoppedRunLeavesNoCoverage) {
    MakeAnnotationClass("anno.gpkg/labels", {.referenceScale = 1000},
                        {{.element = {.text = "A", .anchor = {0, 0}}, .classId = 0}});
    StopAtEachStage("BuildCoverage", {"in.gpkg/parcels POLYGON;in.gpkg/roads;anno.gpkg/labels", "stopped"},
                    [] { EXPECT_FALSE(fs::exists("stopped")); });
    EXPECT_EQ(ReadGrid("stopped/annotation.labels", "$TEXT"), (Grid{{"A"}}));
    EXPECT_EQ(ReadGrid("stopped/route.roads", "KIND"), (Grid{{"a"}, {"b"}}));
}

TEST(BuildCoverageFeatureClassName, StartsEmptyAndKeepsWhatItIsGiven) {
    const ClassDescription* described = ClassRegistry::Process().Find("GPBuildCoverageFeatureClassName");
    ASSERT_NE(described, nullptr);
    const auto name = AfCreateInstance<IBuildCoverageFeatureClassName2>(described->classId);
    int32_t type = -1;
    String text = "x";
    TablePtr table;
    Value value;
    LayerPtr layer;
    EXPECT_EQ(name->get_FeatureClassType(&type), S_OK);
    EXPECT_EQ(name->get_Name(&text), S_OK);
    EXPECT_EQ(name->get_FeatureClass(&table), S_OK);
    EXPECT_EQ(name->get_InputLayer(&layer), S_OK);
    EXPECT_EQ(type, 0);
    EXPECT_EQ(text, "");
    EXPECT_EQ(table, nullptr);
    EXPECT_EQ(layer, nullptr);
    EXPECT_EQ(name->get_Name(nullptr), E_POINTER);
    name->put_FeatureClassType(51);
    name->put_Name("parcels_north");
    name->get_FeatureClassType(&type);
    name->get_Name(&text);
    EXPECT_EQ(type, 51);
    EXPECT_EQ(text, "parcels_north");
}

}  // namespace
}  // namespace kessaline
