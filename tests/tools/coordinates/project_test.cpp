/*
 * Tests Project end to end, together with the tools that define a coordinate system, make a custom
 * transformation or project on the fly because the output system is set. Each test writes small
 * datasets into its working folder or a test database, runs the tool, and reads back shapes,
 * messages and the system recorded in the output. Many cases concern what a projection cannot do:
 * places out of reach, shapes cut or folded at an edge, datums that no direct transformation
 * joins. Session settings last for the rest of a test, so the order of runs within it matters.
 */
#include <filesystem>
#include <thread>

#include <sqlite3.h>

#include "host/data/edit_session.h"
#include "host/geometry/geodesy/custom_transformation.h"
#include "host/geometry/shape_check.h"
#include "support/gdal_peer.h"
#include "support/postgres.h"
#include "support/tight_disk.h"
#include "support/tool_test.h"

namespace kessaline {
namespace {

using testing::HasSubstr;

class Project : public ToolTest {
protected:
    // The code may be absent, and an absent code equals no number, so comparing the result with a
    // code also fails for a system that has none.
    static std::optional<int> AuthorityCodeWithGdal(StringView path) {
        return Describe(path)->schema.geometry.spatialReference.EpsgCode();
    }
    // Taking the row with at() turns an output without rows into an exception, not a read past the
    // end.
    WKSPoint FirstPoint(StringView path) const { return ReadShapes(path).at(0).XY()[0]; }

    static void MakeFeatureDataset(StringView container, StringView name, const SpatialReference& reference) {
        // An existing container is opened and not made anew, so a dataset can be added to one that
        // holds data already, or to a database that a test has set up.
        const WorkspacePtr workspace = DatasetExists(container) ? OpenWorkspace(container) : CreateWorkspace(container);
        workspace->Offers<FeatureDatasets>()->CreateFeatureDataset(name, reference);
    }
};

TEST_F(Project, KeepsAttributesZAndMAndNamesWhatHasNoImage) {
    MakeFeatures("in_memory/in", "name TEXT",
                 {{"POINT ZM (15 0 7 8)", "a"}, {"POINT ZM (110 0 1 2)", "far"}, {"NULL", "none"}}, "4326");
    const ToolResult result = Run("Project", {"in_memory/in", "out.shp", "32633"});
    // 15 E on the equator is the false origin of zone 33, so x is 500000, and Z and M pass through
    // unchanged. The point at 110 E is dropped and named, as it lies 95 degrees from the central
    // meridian. The row without a shape is kept and is not counted among the losses.
    EXPECT_EQ(ReadGrid("out.shp", "@wkt, name"), (Grid{{"POINT ZM (500000 0 7 8)", "a"}, {"NULL", "none"}}));
    EXPECT_EQ(AuthorityCodeWithGdal("out.shp"), 32633);
    EXPECT_THAT(result.Log(), testing::AllOf(HasSubstr("1 of the features"), HasSubstr("Object IDs: 2.")));
}

TEST_F(Project, APointBeyondTheDiscOfAnOrthographicMapHasNoPlaceThoughOneOnItsOutlineHas) {
    // The disc of this map is the earth's outline: 6378137 m east of the centre is 90 degrees east. A point 10 cm
    // beyond is no place, where a point a millimetre beyond, as rounding leaves one, is on the outline.
    MakeFeatures(
        "in.gpkg/in", "name TEXT",
        {{"POINT (6378137.1 0)", "beyond"}, {"POINT (6378137.001 0)", "rounded"}, {"POINT (-3000000 0)", "in"}},
        "+proj=ortho +lat_0=0 +lon_0=0 +ellps=WGS84");
    const ToolResult result = Run("Project", {"in.gpkg/in", "out.gpkg/out", "EPSG:4326"});
    EXPECT_THAT(result.Log(), testing::AllOf(HasSubstr("1 of the features"), HasSubstr("Object IDs: 1.")));
    const std::vector<Geometry> found = ReadShapes("out.gpkg/out");
    ASSERT_EQ(found.size(), 2u);
    // At the very outline the longitude changes steeply with x, so the point there is held only to
    // 1e-4. For the point inside, the sine of the longitude is -3000000 / 6378137, or about
    // -0.4704, which is 28.06 degrees west.
    EXPECT_NEAR(found[0].XY()[0].x, 90, 1e-4);
    EXPECT_NEAR(found[1].XY()[0].x, -28.0575, 1e-3);
}

TEST_F(Project, IntoAMapProjectionWithoutAnInverseGoesAndOutOfItIsRefusedSayingSo) {
    MakeFeatures("in.gpkg/in", "", {{"POINT (10 20)"}}, "+proj=longlat +a=6400000");
    Run("Project", {"in.gpkg/in", "airy.shp", "+proj=airy +a=6400000"});
    // Going forward needs no inverse, so this run has to succeed, and its output then serves as
    // the input that cannot be projected back.
    EXPECT_NEAR(FirstPoint("airy.shp").x, 908103.908, 1e-3);
    const ToolResult back = Try("Project", {"airy.shp", "back.gpkg/back", "+proj=longlat +a=6400000"});
    EXPECT_FALSE(back.ok);
    EXPECT_THAT(back.ErrorText(), HasSubstr("The map projection airy has no inverse in this system"));
    // A refusal that blamed the features for lying out of reach would send the user looking at the
    // data, when it is the projection that cannot be undone.
    EXPECT_THAT(back.Log(), testing::Not(HasSubstr("do not reach")));
}

TEST_F(Project, NamesEachFeatureCutAtTheEdgeOfTheTargetsReachWithTheShareLeftOut) {
    // A polar map centred on the north pole reaches to 80 degrees south. The share is that of the area south of 80 S,
    // between geodesics for the meridians and parallels for the rest; a polygon that the map only splits at its edge
    // loses nothing.
    MakeFeatures("in.gpkg/areas", "name TEXT",
                 {{"POLYGON ((-10 -70, 10 -70, 10 -85, -10 -85, -10 -70))", "cut"},
                  {"POLYGON ((0 10, 0 20, 10 20, 10 10, 0 10))", "whole"},
                  {"POLYGON ((-120 -84, -60 -84, -60 -88, -120 -88, -120 -84))", "beyond"}},
                 "4326");
    MakeFeatures("in.gpkg/lines", "name TEXT", {{"LINESTRING (0 -70, 0 -90)", "cut"}}, "4326");
    const ToolResult areas = Run("Project", {"in.gpkg/areas", "out.gpkg/areas", "3413"});
    // Three fates are told apart. The first box runs from 70 to 85 S and loses what lies south of
    // 80 S, the second is whole, and the third lies between 84 and 88 S and so has no image at
    // all. It is named in a message of its own and not as cut.
    EXPECT_TRUE(areas.Warned(1294));
    EXPECT_THAT(areas.Log(), HasSubstr("1 of the features of areas reach beyond what WGS 84 / NSIDC Sea Ice Polar "
                                       "Stereographic North can show, and were cut at the edge of its reach. Object "
                                       "IDs, with the share of their area left out: 1 (20.2 %)."));
    EXPECT_THAT(areas.Log(), HasSubstr("left out. Object IDs: 3."));
    // A line has no area, so its share is taken of the length: from 70 to 90 S with the cut at 80
    // S, half of it is left out.
    EXPECT_THAT(Run("Project", {"in.gpkg/lines", "out.gpkg/lines", "3413"}).Log(),
                HasSubstr("with the share of their length left out: 1 (50 %)."));

    MakeFeatures("in.gpkg/split", "name TEXT", {{"POLYGON ((170 10, 170 20, 190 20, 190 10, 170 10))", "split"}},
                 "4326");
    // The box crosses 180 degrees, the edge of a map centred on Greenwich. It comes out in two
    // paths, one at each side, with nothing lost, so the warning about a cut would be false here.
    EXPECT_FALSE(
        Run("Project", {"in.gpkg/split", "out.gpkg/split", SystemCodeWithProj("World_Mollweide")}).Warned(1294));
    EXPECT_EQ(ReadShapes("out.gpkg/split").at(0).PathCount(), 2);
}

TEST_F(Project, ToolsThatProjectAsTheOutputSystemSaysNameWhatItCutToo) {
    // Whether the rows are projected as they are read or each tool projects its shapes, a cut is said once, with
    // the feature and its share, and so is a feature that has no image at all.
    MakeFeatures("in.gpkg/areas", "name TEXT",
                 {{"POLYGON ((-10 -70, 10 -70, 10 -85, -10 -85, -10 -70))", "cut"},
                  {"POLYGON ((0 10, 0 20, 10 20, 10 10, 0 10))", "whole"},
                  {"POLYGON ((-120 -84, -60 -84, -60 -88, -120 -88, -120 -84))", "beyond"}},
                 "4326");
    environment.Set("outputCoordinateSystem", "EPSG:3413");
    const std::vector<std::pair<String, StringArray>> runs{
        {"CopyFeatures", {"in.gpkg/areas", "out.gpkg/copied"}},
        {"Buffer", {"in.gpkg/areas", "out.gpkg/buffered", "1 Meters"}},
        {"Clip", {"in.gpkg/areas", "in.gpkg/areas", "out.gpkg/clipped"}},
        {"Sort", {"in.gpkg/areas", "out.gpkg/sorted", "name"}},
    };
    // The four tools are chosen to reach the projection by different ways. Each writes to an
    // output of its own, and all read the same input, which therefore must not be changed by any
    // run.
    for (const auto& [tool, arguments] : runs) {
        SCOPED_TRACE(tool);
        const ToolResult result = Run(tool, arguments);
        // Counted rather than merely looked for, because a tool that projects both while reading
        // and while writing could say the same thing twice.
        EXPECT_EQ(std::ranges::count_if(result.messages, [](const GPMessage& m) { return m.id == 1294; }), 1);
        EXPECT_THAT(result.Log(), HasSubstr("1 of the features of areas reach beyond what WGS 84 / NSIDC Sea Ice Polar "
                                            "Stereographic North can show, and were cut at the edge of its reach. "
                                            "Object IDs, with the share of their area left out: 1 (20.2 %)."));
        EXPECT_THAT(result.Log(), HasSubstr("1 of the features of areas lie wholly beyond what WGS 84 / NSIDC Sea Ice "
                                            "Polar Stereographic North can show, and have no shape there. Object "
                                            "IDs: 3."));
    }
}

TEST_F(Project, ToolsThatProjectAsTheOutputSystemSaysKeepTheOrderOfManyRowsAndStopAtOneThatCannotBeRead) {
    // Enough lines for many batches, projected on other threads while the next are read.
    Grid lines;
    // Each line starts 0.0001 degrees east of the one before and carries its number in n. A batch
    // that finished out of turn would therefore show in the column as well as in the shapes.
    for (int i = 0; i < 20'000; ++i)
        lines.push_back({Format("LINESTRING ({0} 50, {0} 50.01, {1} 50.02)", 10 + i * 1e-4, 10.005 + i * 1e-4), i});
    MakeFeatures("in.gpkg/lines", "n LONG", lines, "4326");
    Run("Project", {"in.gpkg/lines", "out.gpkg/projected", "32632"});
    environment.Set("outputCoordinateSystem", "EPSG:32632");
    Run("CopyFeatures", {"in.gpkg/lines", "out.gpkg/copied"});
    EXPECT_EQ(ReadColumn("out.gpkg/copied", "n"), ReadColumn("in.gpkg/lines", "n"));
    // Project is the yardstick: copying with an output system set must give the very same shapes
    // in the same order.
    EXPECT_EQ(ReadShapes("out.gpkg/copied"), ReadShapes("out.gpkg/projected"));

    // The file is about to be changed through a separate SQLite connection, so the workspaces are
    // closed first and the next run has to open it afresh.
    CloseAllWorkspaces();
    sqlite3* database = nullptr;
    ASSERT_EQ(sqlite3_open("in.gpkg", &database), SQLITE_OK);
    // The triggers that keep the spatial index call functions that a bare SQLite connection does
    // not have, and the update would fail on them, so they go first. A line of three vertices
    // takes at least 65 bytes in a GeoPackage, 48 of them coordinates, so the first 60 bytes break
    // off within the last vertex. Row 13000 lies far enough in for many rows to have been copied
    // before it.
    ASSERT_EQ(sqlite3_exec(database,
                           "DROP TRIGGER rtree_lines_Shape_update1; DROP TRIGGER rtree_lines_Shape_update2; "
                           "DROP TRIGGER rtree_lines_Shape_update3; DROP TRIGGER rtree_lines_Shape_update4; "
                           "UPDATE lines SET Shape = substr(Shape, 1, 60) WHERE OBJECTID = 13000",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(database);
    DamagedOnPurpose("in.gpkg");
    const ToolResult copied = Try("CopyFeatures", {"in.gpkg/lines", "out.gpkg/damaged"});
    EXPECT_FALSE(copied.ok);
    // The failure may arise while other rows are still being projected on other threads; it must
    // nevertheless reach the caller as an error that names the row.
    EXPECT_THAT(copied.ErrorText(), HasSubstr("The shape of row 13000 of"));
}

TEST_F(Project, MakesAPolygonWholeThatAMapOfItsOwnHadCutAtItsEdge) {
    // A Mollweide centred on 150 E, named by no authority, is torn open at 30 W, and cuts the box in two there; in
    // degrees again the two halves are one.
    const String mollweide =
        "PROJCS[\"Pacific_Mollweide_custom\",GEOGCS[\"GCS_WGS_1984\",DATUM[\"D_WGS_1984\",SPHEROID[\"WGS_1984\","
        "6378137.0,298.257223563]],PRIMEM[\"Greenwich\",0.0],UNIT[\"Degree\",0.0174532925199433]],PROJECTION[\"Mol"
        "lweide\"],PARAMETER[\"False_Easting\",0.0],PARAMETER[\"False_Northing\",0.0],PARAMETER[\"Central_Meridian"
        "\",150.0],UNIT[\"Meter\",1.0]]";
    MakeFeatures("in.gpkg/island", "name TEXT", {{"POLYGON ((-50 60, -50 83, -10 83, -10 60, -50 60))", "ice"}},
                 "4326");
    Run("Project", {"in.gpkg/island", "out.gpkg/cut", mollweide});
    // Makes sure that the box really was cut, without which the way back would prove nothing. The
    // central meridian of 150 puts the seam at 150 - 180 = -30, in the middle of the box from 50 W
    // to 10 W.
    EXPECT_EQ(ReadShapes("out.gpkg/cut").at(0).PathCount(), 2);
    Run("Project", {"out.gpkg/cut", "out.gpkg/back", "4326"});
    const Geometry back = ReadShapes("out.gpkg/back").at(0);
    // One path alone is not enough: the joined ring must also be a valid shape in degrees, with no
    // trace of the seam that crosses itself.
    EXPECT_EQ(back.PathCount(), 1);
    EXPECT_EQ(CheckShape(back, SpatialReference::FromEpsg(4326)), std::nullopt);
}

TEST_F(Project, WithTheExtentSettingTheRunNamesTheShiftTheWayThatTheDataTakeIt) {
    MakeFeatures("in.gpkg/site", "name TEXT", {{"POINT (-71.06 42.36)", "a"}}, "4267");
    environment.Set("outputCoordinateSystem", "EPSG:26986");
    const ToolResult plain = Run("CopyFeatures", {"in.gpkg/site", "out.gpkg/plain"});
    environment.Set("extent", "200000 860000 270000 940000");
    const ToolResult within = Run("CopyFeatures", {"in.gpkg/site", "out.gpkg/within"});
    // Finds the message on the data's own shift. The colon in the prefix matters, since the one
    // for the extent begins "Geographic transformation of the extent:" and must not be taken for
    // it. An empty text stands for no such message.
    const auto shift = [](const ToolResult& result) {
        const auto found = std::ranges::find_if(result.messages, [](const GPMessage& message) {
            return message.text.starts_with("Geographic transformation:");
        });
        return found == result.messages.end() ? String() : found->text;
    };
    EXPECT_THAT(shift(plain), HasSubstr("Geographic transformation: NAD27 to WGS 84"));
    // The extent, read in the output's system, takes the shift backwards, and that message says that it is the
    // extent's; the data's is said as without the extent.
    EXPECT_EQ(shift(within), shift(plain));
    EXPECT_THAT(within.Log(), HasSubstr("Geographic transformation of the extent: NAD83 to WGS 84 (1) + Inverse of "
                                        "NAD27 to WGS 84 (4)"));
    // The extent covers the site, so it may change what is reported but not where the point comes
    // to lie.
    EXPECT_EQ(ReadShapes("out.gpkg/within"), ReadShapes("out.gpkg/plain"));
}

TEST_F(Project, ProposesTheSystemsWhoseNamesHoldAWordThatNamesNone) {
    MakeFeatures("in.gpkg/site", "name TEXT", {{"POINT (10 50)", "a"}}, "4326");
    // "Robinson" is only part of a name, so it is refused, but with a proposal. The code in the
    // proposal is looked up when the test runs, as it depends on the PROJ database in use. A word
    // found in no name gets the general advice instead.
    const String refusal = Try("Project", {"in.gpkg/site", "out.gpkg/site", "Robinson"}).ErrorText();
    EXPECT_THAT(refusal, HasSubstr(Format("\"Robinson\" is not a valid coordinate system. Did you mean World_Robinson "
                                          "({})",
                                          SystemCodeWithProj("World_Robinson"))));
    EXPECT_THAT(refusal, testing::Not(HasSubstr("is not a coordinate system")));
    EXPECT_THAT(Try("Project", {"in.gpkg/site", "out.gpkg/site", "xyzzy"}).ErrorText(),
                HasSubstr("Give a code such as EPSG:4326, a name, well-known text or a .prj file."));
}

TEST_F(Project, RepairsAndNamesAShapeThatTheMapFoldsOnEveryWayThatProjects) {
    // The top of the box, straight in degrees, becomes a chord of its parallel on a polar map and crosses the
    // triangle that lay just north of it. Its sides are chords too, and move past a part or a hole that lay beside
    // them without crossing any: a triangle ends up within the box, and a hole outside it.
    MakeFeatures(
        "in.gpkg/parts", "name TEXT",
        {{"MULTIPOLYGON (((0 50, 0 60, 40 60, 40 50, 0 50)), ((10 70, 30 70, 20 60.05, 10 70)))", "folded"},
         {"POLYGON ((0 10, 0 20, 10 20, 10 10, 0 10))", "plain"},
         {"MULTIPOLYGON (((0 50, 0 60, 40 60, 40 50, 0 50)), ((19.9 60.05, 20.1 60.05, 20 60.01, 19.9 60.05)))",
          "within"},
         {"POLYGON ((0 50, 0 60, 40 60, 40 50, 0 50), (19.9 50.01, 20 50.05, 20.1 50.01, 19.9 50.01))", "outside"}},
        "4326");
    const SpatialReference polar = SpatialReference::FromEpsg(3995);
    // Each input must be valid in degrees, or a repair after projecting would not show that the
    // projection did the folding.
    for (const Geometry& shape : ReadShapes("in.gpkg/parts"))
        ASSERT_FALSE(CheckShape(shape, SpatialReference::FromEpsg(4326)));
    const ToolResult projected = Run("Project", {"in.gpkg/parts", "out.gpkg/parts", "3995"});
    // Row 2 is the control: a plain box is projected too and must not be listed as repaired.
    EXPECT_THAT(projected.Log(), HasSubstr("3 of the features of parts came out of the projection folded, where the "
                                           "images of their segments cross, and were repaired as Repair Geometry "
                                           "repairs. Object IDs: 1, 3, 4."));
    environment.Set("outputCoordinateSystem", "EPSG:3995");
    Run("CopyFeatures", {"in.gpkg/parts", "out.gpkg/copied"});
    // The same shapes go through Project and through a copy that projects on the fly, and both
    // outputs have to pass the check in the polar system.
    for (StringView output : {"out.gpkg/parts", "out.gpkg/copied"}) {
        for (const Geometry& shape : ReadShapes(output))
            EXPECT_EQ(CheckShape(shape, polar), std::nullopt) << output;
    }
}

TEST_F(Project, KeepsARingThatCrossesItselfWhereverTheTargetReachesIt) {
    // The two lobes of a bow-tie have areas that cancel, exactly so on a map whose x and y follow longitude and
    // latitude each alone: it is no ring without area, and lies well within every map's reach.
    MakeFeatures("in.gpkg/bow", "name TEXT",
                 {{"POLYGON ((7.01 1.41, 7.05 1.41, 7.01 1.45, 7.05 1.45, 7.01 1.41))", "bow"}}, "4326");
    for (const char* target : {"3857", "3395", "4087", "32632"}) {
        SCOPED_TRACE(target);
        const String output = Format("out.gpkg/bow_{}", target);
        // The targets are three maps on which x depends on longitude alone and y on latitude
        // alone, and one on which they do not. In each the ring has to arrive with its five
        // vertices, closing one included, neither dropped as empty nor split into two lobes.
        const ToolResult result = Run("Project", {"in.gpkg/bow", output, target});
        EXPECT_THAT(result.Log(), testing::Not(HasSubstr("do not reach")));
        ASSERT_EQ(ReadShapes(output).size(), 1u);
        EXPECT_EQ(ReadShapes(output)[0].VertexCount(), 5u);
    }
}

TEST_F(Project, RefusesToCarryPointsFromOneBodyToAnother) {
    MakeFeatures("in.gpkg/mars", "", {{"POINT (10 20)"}}, "IAU_2015:49900");
    const ToolResult refused = Try("Project", {"in.gpkg/mars", "out.gpkg/earth", "4326"});
    EXPECT_FALSE(refused.ok);
    EXPECT_THAT(refused.ErrorText(), HasSubstr("no transformation leads from one body to another"));
    // From one system of Mars to another no change of body is involved, so this run has to go
    // through.
    Run("Project", {"in.gpkg/mars", "out.gpkg/mars", "IAU_2015:49910"});
}

TEST_F(Project, ChoosesTheBestTransformationUnlessTheUserHas) {
    environment.overwriteOutputs = true;
    MakeFeatures("in.shp", "id LONG", {{"POINT (-2 52)", 1}}, "4277");
    // The name of the transformation that was chosen is returned in quotes, while one given as a
    // code comes back as it was given.
    EXPECT_EQ(Run("Project", {"in.shp", "out.shp", "4326"}).Output("transform_method"), "'OSGB36 to WGS 84 (6)'");
    const WKSPoint best = FirstPoint("out.shp");
    EXPECT_NEAR(best.x, -2.00142, 3e-5);
    Run("Project", {"in.shp", "out.shp", "4326", "EPSG:1195"});
    const WKSPoint named = FirstPoint("out.shp");
    // The named transformation has to give another point than the best one. Otherwise the checks
    // below could not tell whether the session's choice was used.
    EXPECT_NE(named, best);
    // The session's choice comes before the best, for vectors and rasters alike.
    environment.Set("geographicTransformations", "EPSG:1195");
    EXPECT_EQ(Run("Project", {"in.shp", "out.shp", "4326"}).Output("transform_method"), "EPSG:1195");
    EXPECT_EQ(FirstPoint("out.shp"), named);
    // Gives the raster half of the check a source in the same system. The cell size of 0.001 is in
    // degrees.
    Run("PointToRaster", {"in.shp", "id", "in.tif", "#", "#", "0.001"});
    EXPECT_EQ(Run("ProjectRaster", {"in.tif", "out.tif", "4326"}).Output("geographic_transform"), "EPSG:1195");
    // The setting is cleared so that the next run has to look for a transformation by itself.
    environment.Set("geographicTransformations", "");

    // A datum that no register knows is named as unknown.
    const ToolResult unknown = Run("Project", {"in.shp", "out.shp", "+proj=longlat +a=6000000"});
    EXPECT_TRUE(unknown.Warned(1297));
    EXPECT_THAT(unknown.Log(), HasSubstr("The coordinate system \"unknown\" names a datum that is not known "
                                         "(\"unknown\"), so no transformation leads between it and OSGB36"));
    // None of these can lead from OSGB36 to WGS 84 here: the first names nothing, the second
    // starts from ED50, and the last is a chain whose second step does not start where the first
    // one ends. All are refused with the same error, before any fallback to the best
    // transformation.
    for (const char* names : {"Nonsense", "ED50 to WGS 84 (1)", "OSGB36 to WGS 84 (9)", "EPSG:1314;EPSG:1133"})
        EXPECT_EQ(Try("Project", {"in.shp", "out.shp", "4326", names}).ErrorId(), 365) << names;
}

TEST_F(Project, ShiftsADatumKnownOnlyByItsNameAndNamesItInAWarning) {
    // As a .tab gives its system, with a point whose northing has lost a digit: it lies far from the areas of all
    // transformations between the datums, and still takes the best of them.
    MakeFeatures(
        "in.gpkg/units", "id LONG", {{"POINT (603029.018 796666.77)", 1}},
        R"(PROJCS["unnamed",GEOGCS["unnamed",DATUM["South_American_Datum_1969",)"
        R"(SPHEROID["South American",6378160,298.25]],PRIMEM["Greenwich",0],UNIT["degree",0.0174532925199433]],)"
        R"(PROJECTION["Transverse_Mercator"],PARAMETER["latitude_of_origin",0],PARAMETER["central_meridian",-45],)"
        R"(PARAMETER["scale_factor",0.9996],PARAMETER["false_easting",500000],)"
        R"(PARAMETER["false_northing",10000000],UNIT["metre",1]])");
    const ToolResult result = Run("Project", {"in.gpkg/units", "out.gpkg/units", "4326"});
    // The datum is written with underscores and without an authority's code, so it has to be
    // matched by name. The log is added to the failure text because it tells what was chosen
    // instead.
    EXPECT_EQ(result.Output("transform_method"), "'SAD69 to WGS 84 (1)'") << result.Log();
    EXPECT_NEAR(FirstPoint("out.gpkg/units").x, -37.59607591532657, 1e-9);
    EXPECT_NEAR(FirstPoint("out.gpkg/units").y, -82.82330818392344, 1e-9);

    MakeFeatures("in.gpkg/island", "id LONG", {{"POINT (10 10)", 1}},
                 R"(GEOGCS["unnamed",DATUM["Island datum",SPHEROID["International 1924",6378388,297]],)"
                 R"(PRIMEM["Greenwich",0],UNIT["degree",0.0174532925199433]])");
    // This datum matches no known name. The spheroid is an ordinary one, but that must not be
    // enough to identify it, and the message has to call the datum by the name that the text
    // gives.
    EXPECT_THAT(Run("Project", {"in.gpkg/island", "out.gpkg/island", "4326"}).Log(),
                HasSubstr("from Island datum to WGS 84"));
}

TEST_F(Project, GoesThroughTheDatumThatASystemCarriesItsShiftTo) {
    // As flowlines of GRS 1980 with a zero shift to WGS 84 are given: to NAD83 through WGS 84, and back the same way.
    MakeFeatures("in.gpkg/flow", "id LONG", {{"POINT (-89.5 43.1)", 1}},
                 R"wkt(GEOGCS["GRS 1980(IUGG, 1980)",DATUM["unknown",SPHEROID["GRS80",6378137,298.257222101],)wkt"
                 R"wkt(TOWGS84[0,0,0,0,0,0,0]],PRIMEM["Greenwich",0],UNIT["degree",0.0174532925199433]])wkt");
    const ToolResult there = Run("Project", {"in.gpkg/flow", "nad83.gpkg/flow", "4269"});
    // The step to WGS 84 is carried by the system's own text, so there is nothing to warn of.
    EXPECT_FALSE(there.Warned(1839)) << there.Log();
    EXPECT_EQ(there.Output("transform_method"),
              "'Transformation from GRS 1980(IUGG, 1980) to WGS84 + Inverse of NAD83 to WGS 84 (1)'");
    // Compared for equality and not within a tolerance, since both steps shift by nothing and the
    // degrees must come through untouched.
    EXPECT_EQ(FirstPoint("nad83.gpkg/flow"), (WKSPoint{-89.5, 43.1}));
    // The target is given as the path of a dataset, so its system arrives with the zero shift
    // still attached. In the name of the way back, the tilde marks the carried step as taken in
    // reverse.
    const ToolResult back = Run("Project", {"nad83.gpkg/flow", "back.gpkg/flow", "in.gpkg/flow"});
    EXPECT_EQ(back.Output("transform_method"),
              "'NAD83 to WGS 84 (1) + ~Transformation from GRS 1980(IUGG, 1980) to WGS84'");
    // A step that the system carries may be named with one from PROJ's database.
    Run("Project", {"in.gpkg/flow", "other.gpkg/flow", "4269",
                    "Transformation from GRS 1980(IUGG, 1980) to WGS84 + Inverse of NAD83 to WGS 84 (5)"});
    // The step named second here is a different one from NAD83, and it does shift. The changed
    // point shows that the name was followed and not replaced by the default chain.
    EXPECT_NE(FirstPoint("other.gpkg/flow"), (WKSPoint{-89.5, 43.1}));
}

TEST_F(Project, GoesThroughAThirdDatumWhereEachDirectWayNeedsAGridThatIsNotInstalled) {
    // With the grid at hand a direct way exists and another name would be reported, so the
    // expectations hold only on a machine without it. An empty path is the sign that it was not
    // found.
    if (!FindProjResource("us_noaa_conus.tif").empty())
        GTEST_SKIP() << "NADCON's grid is installed, and leads from NAD27 to NAD83 directly.";
    // As PROJ does then: from NAD27 to WGS 84, and on to NAD83, which shifts nothing. Projecting back is the same way
    // backwards, for features and for rasters.
    environment.overwriteOutputs = true;
    MakeFeatures("in.gpkg/wells", "id LONG", {{"POINT (-78.5 35.5)", 1}}, "4267");
    const ToolResult there = Run("Project", {"in.gpkg/wells", "nad83.gpkg/wells", "4269"});
    EXPECT_EQ(there.Output("transform_method"), "'NAD27 to WGS 84 (4) + Inverse of NAD83 to WGS 84 (1)'");
    // The better way is named, with its grid, as it is missed.
    EXPECT_THAT(there.Log(), HasSubstr("The best transformation from NAD27 to NAD83 here, \"NAD27 to NAD83 (1)\", "
                                       "which comes to within 0.15 m of the truth, needs the grid file "
                                       "us_noaa_conus.tif, which is not installed"));
    // Gives the first step of the chain alone. Since the second step shifts nothing, the two
    // results must agree to 1e-9 degrees.
    Run("Project", {"in.gpkg/wells", "wgs84.gpkg/wells", "4326", "NAD27 to WGS 84 (4)"});
    const WKSPoint nad83 = FirstPoint("nad83.gpkg/wells");
    EXPECT_NEAR(nad83.x, FirstPoint("wgs84.gpkg/wells").x, 1e-9);
    EXPECT_NEAR(nad83.y, FirstPoint("wgs84.gpkg/wells").y, 1e-9);
    // The agreement above would also hold if neither run had shifted anything; this rules that
    // out.
    EXPECT_GT(std::abs(nad83.x + 78.5), 1e-4);
    const ToolResult back = Run("Project", {"nad83.gpkg/wells", "back.gpkg/wells", "4267"});
    EXPECT_EQ(back.Output("transform_method"), "'NAD83 to WGS 84 (1) + Inverse of NAD27 to WGS 84 (4)'");
    // The way back takes the same steps in reverse, so the starting point returns to within 1e-8
    // degrees, which is about a millimetre.
    EXPECT_NEAR(FirstPoint("back.gpkg/wells").x, -78.5, 1e-8);
    EXPECT_NEAR(FirstPoint("back.gpkg/wells").y, 35.5, 1e-8);
    Run("PointToRaster", {"in.gpkg/wells", "id", "nad27.tif", "#", "#", "0.001"});
    // The raster is made from the same well and has to be led along the same chain as the
    // features.
    EXPECT_THAT(Run("ProjectRaster", {"nad27.tif", "nad83.tif", "4269"}).Log(),
                HasSubstr("Geographic transformation: NAD27 to WGS 84 (4) + Inverse of NAD83 to WGS 84 (1)"));
}

TEST_F(Project, ProjectsFromTheGivenSystemAndRecordsItInAnInputThatHasNone) {
    MakeFeatures("in.shp", "id LONG", {{"POINT (500000 0)", 1}}, "");
    // Without a system of its own and without in_coor_system there is nothing to project from, so
    // the call is refused. The next one supplies the system and succeeds.
    EXPECT_EQ(Try("Project", {"in.shp", "out.shp", "4326"}).ErrorId(), 517);
    const ToolResult defined = Run("Project", {"in.shp", "out.shp", "4326", "#", "32633"});
    EXPECT_THAT(defined.Log(), testing::Not(HasSubstr("unprojected")));
    EXPECT_THAT(defined.Log(), HasSubstr("in.shp had no coordinate system of its own, and now has in_coor_system's, "
                                         "WGS 84 / UTM zone 33N"));
    EXPECT_EQ(ReadColumn("out.shp", "@wkt"), Values{"POINT (15 0)"});
    // The input itself has changed: the system given for this run is now recorded with it, so that
    // it need not be given again.
    EXPECT_EQ(AuthorityCodeWithGdal("in.shp"), 32633);

    // A drawing cannot be given one: the refusal says to give in_coor_system, and the projection from it says that the
    // drawing keeps none.
    std::ofstream("line.dxf") << "0\nSECTION\n2\nENTITIES\n0\nLINE\n8\n0\n10\n500000\n20\n0\n30\n0\n11\n500100\n21\n"
                                 "0\n31\n0\n0\nENDSEC\n0\nEOF\n";
    // The same file first without and then with in_coor_system, to two different outputs. The
    // error is the one that a shapefile without a system gets, but the advice differs, as nothing
    // can be written to a drawing.
    const ToolResult refused = Try("Project", {"line.dxf/Polyline", "line.gpkg/a", "4326"});
    EXPECT_EQ(refused.ErrorId(), 517);
    EXPECT_THAT(refused.ErrorText(), HasSubstr("It cannot be given one (it is read-only): give in_coor_system."));
    const ToolResult given = Run("Project", {"line.dxf/Polyline", "line.gpkg/b", "4326", "#", "32633"});
    EXPECT_THAT(given.Log(), HasSubstr("The input keeps no coordinate system of its own; it was projected from "
                                       "in_coor_system, WGS 84 / UTM zone 33N."));
    // The line is 100 m long on the map. Divided by the scale of 0.9996 that is 100.04 m of the
    // equator, or 0.000899 degrees.
    EXPECT_EQ(ReadColumn("line.gpkg/b", "@wkt"), Values{"LINESTRING Z (15 0 0, 15.000899 0 0)"});

    MakeFeatures("busy.shp", "id LONG", {{"POINT (500000 0)", 1}}, "");
    // Holds the shapefile open for editing until the test ends, so that the run cannot record a
    // system in it. The projection must not depend on that: it warns, and the output is right all
    // the same.
    const AutoEditSession lock(OpenTable("busy.shp"));
    EXPECT_TRUE(Run("Project", {"busy.shp", "out2.shp", "4326", "#", "32633"}).Warned(51));
    EXPECT_EQ(ReadColumn("out2.shp", "@wkt"), Values{"POINT (15 0)"});
}

TEST_F(Project, PreservesShapeAndTransformsHeightsOnRequest) {
    environment.overwriteOutputs = true;
    MakeFeatures("in_memory/in", "id LONG", {{"LINESTRING Z (0 0 100, 1 1 100)", 1}}, "EPSG:4326+5773");
    // Every call writes out.shp anew, which is why overwriting is switched on, and the vertex
    // count shows how closely the curve was followed. The two arguments are the last ones, so the
    // transformation and the input system before them are left at their defaults.
    const auto vertices = [&](const char* preserve, const char* deviation) {
        Run("Project", {"in_memory/in", "out.shp", "3857", "#", "#", preserve, deviation});
        return ReadShapes("out.shp")[0].VertexCount();
    };
    EXPECT_EQ(vertices("NO_PRESERVE_SHAPE", "#"), 2);
    // A smaller deviation allowed means more vertices. Zero cannot be reached by adding vertices,
    // yet it still has to give a finite, denser line.
    EXPECT_GT(vertices("PRESERVE_SHAPE", "1 Millimeters"), vertices("PRESERVE_SHAPE", "#"));
    EXPECT_GT(vertices("PRESERVE_SHAPE", "0"), 2);

    Run("Project", {"in_memory/in", "out.shp", "4979", "--vertical=VERTICAL"});
    // The input's heights are above a geoid, and the target's are above the ellipsoid. At this
    // point the two surfaces are 17.16 m apart, hence 117.16 for a height of 100. Asking to
    // preserve the shape in the same run is refused.
    EXPECT_NEAR(ReadShapes("out.shp")[0].Z()[0], 117.16, 0.01);
    EXPECT_EQ(Try("Project", {"in_memory/in", "out.shp", "4979", "--vertical=true", "--preserve_shape=true"}).ErrorId(),
              581);
}

TEST_F(Project, ProposesAGridOnlyWhenAllFeaturesLieOnIt) {
    // The grid of DHDN ends at 15.8 degrees east, and so before the north-eastern corner of this extent.
    MakeFeatures("on.shp", "id LONG", {{"POINT (3960000 5680000)", 1}, {"POINT (3500000 6100000)", 2}}, "EPSG:31467");
    // Each point lies on the grid, though the box around both reaches beyond it. A test of the box
    // alone would reject the grid here and propose a less accurate way.
    EXPECT_EQ(Run("Project", {"on.shp", "a.shp", "4258"}).Output("transform_method"), "'DHDN to ETRS89 (8)'");
    MakeFeatures("off.shp", "id LONG", {{"POINT (9 50)", 1}, {"POINT (16.5 51)", 2}}, "EPSG:4314");
    Run("Project", {"off.shp", "b.shp", "4258"});
    // The second point lies at 16.5 degrees, off the grid. What counts is that neither row is lost
    // for want of a shift.
    EXPECT_EQ(ReadColumn("b.shp", "id"), (Values{1, 2}));
}

TEST_F(Project, IgnoresASelectionOnlyBetweenGeodatabases) {
    MakeFeatures("a.gpkg/in", "id LONG", {{"POINT (0 0)", 1}, {"POINT (1 1)", 2}});
    // The layer shows just the second feature. Written to a shapefile it yields that feature,
    // while from one geodatabase into another both arrive, and the message has to say so.
    MakeLayer("some", "a.gpkg/in", "id = 2");
    Run("Project", {"some", "out.shp", "4326"});
    EXPECT_THAT(Run("Project", {"some", "b.gpkg/out", "4326"}).Log(), testing::HasSubstr("all features"));
    EXPECT_EQ(ReadColumn("out.shp", "id"), Values{2});
    EXPECT_EQ(ReadColumn("b.gpkg/out", "id"), (Values{1, 2}));
    // Neither an output in memory nor one in a plain SQLite file is accepted, each with an error
    // of its own.
    EXPECT_EQ(Try("Project", {"some", "in_memory/out", "4326"}).ErrorId(), 944);
    EXPECT_EQ(Try("Project", {"some", "x.sqlite/out", "4326"}).ErrorId(), 1924);
}

TEST_F(Project, ProjectsAFeatureDatasetWithItsMembers) {
    MakeFeatureDataset("a.gpkg", "net", SpatialReference::FromEpsg(32633));
    // No system is given for the class: it takes the one of the feature dataset that it is made
    // in.
    MakeFeatures("a.gpkg/net/stops", "id LONG", {{"POINT (500000 0)", 1}});
    Run("Project", {"a.gpkg/net", "b.gdb/world", "4326"});
    EXPECT_EQ(ReadColumn("b.gdb/world/stops", "@wkt"), Values{"POINT (15 0)"});
    // With no output named, one is derived next to the input. Names of classes must not repeat
    // within a container, so the member gets a suffix as well as the dataset.
    EXPECT_EQ(Run("Project", {"a.gpkg/net", "#", "4326"}).Output("out_dataset"), "a.gpkg/net_1");
    EXPECT_EQ(AuthorityCodeWithGdal("a.gpkg/net_1/stops_1"), 4326);
    EXPECT_EQ(Try("Project", {"a.gpkg/net", "folder", "4326"}).ErrorId(), 435);

    // The members of a feature dataset share its system, and 3857 is not that of net, so the
    // result goes to the top of the container, as the returned path says.
    EXPECT_EQ(Run("Project", {"a.gpkg/net/stops", "a.gpkg/net/moved", "3857"}).Output("out_dataset"), "a.gpkg/moved");
    // The dataset world is in 4326 and refuses a class in 3857. When the system is left out, as in
    // the next call, the class takes that of the dataset it goes into.
    EXPECT_EQ(Try("Project", {"a.gpkg/moved", "b.gdb/world/more", "3857"}).ErrorId(), 653);
    Run("Project", {"a.gpkg/moved", "b.gdb/world/more"});
    EXPECT_EQ(ReadColumn("b.gdb/world/more", "@wkt"), Values{"POINT (15 0)"});
}

TEST_F(Project, LeavesATopologyAndANetworkOutOfAFeatureDatasetWithTheirOwnTablesAndAWordOfEach) {
    const TestDatabase database = TestDatabase::OwnDatabase("n.brv");
    for (const String container : {"n.gdb", "n.gpkg", "n.brv"}) {
        SCOPED_TRACE(container);
        MakeFeatureDataset(container, "fd", SpatialReference::FromEpsg(32633));
        MakeFeatures(container + "/fd/flow", "",
                     {{"LINESTRING (500000 0, 500010 0)"}, {"LINESTRING (500010 0, 500010 10)"}});
        MakeFeatures(container + "/fd/lots", "", {{"POLYGON ((500000 0, 500000 1, 500001 1, 500001 0, 500000 0))"}});
        // The order counts: the network and the topology are built on classes that have to be
        // there, and the topology is validated last, so that the tables it keeps for itself are
        // present when the dataset is projected.
        Run("CreateGeometricNetwork", {container + "/fd", "net", "flow SIMPLE_EDGE NO"});
        Run("CreateTopology", {container + "/fd", "checks", "0.001"});
        Run("AddFeatureClassToTopology", {container + "/fd/checks", container + "/fd/lots"});
        Run("ValidateTopology", {container + "/fd/checks"});

        for (const String target : {"p.gdb", "p.gpkg"}) {
            SCOPED_TRACE(target);
            // Their own tables came out as plain classes of the user's, and neither was told of.
            const ToolResult projected = Run("Project", {container + "/fd", target + "/world", "4326"});
            StringArray names;
            for (const DatasetEntry& entry : OpenWorkspace(target)->List())
                names.push_back(entry.name);
            std::ranges::sort(names);
            // The whole listing is compared, so that any table belonging to the network or the
            // topology would be noticed, whatever its name.
            EXPECT_EQ(names, (StringArray{"world", "world/flow", "world/lots"}));
            const String log = projected.Log();
            EXPECT_THAT(log, HasSubstr(container + "/fd/net is left out of the projected feature dataset " + target +
                                       "/world: it is a geometric network"));
            EXPECT_THAT(log, HasSubstr(container + "/fd/checks is left out of the projected feature dataset " + target +
                                       "/world: it is a topology"));
            EXPECT_THAT(log, HasSubstr("Make it again there with Create Topology."));
            EXPECT_EQ(ReadColumn(target + "/world/flow", "@wkt").size(), 2u);
            // As the word says, it is made again there.
            Run("CreateGeometricNetwork", {target + "/world", "net", "flow SIMPLE_EDGE NO"});
            EXPECT_EQ(Describe(target + "/world/net")->kind, &DatasetKind::GeometricNetwork);
            // Removes the target so that the next kind of container starts from none; its feature
            // dataset would otherwise meet one of the same name.
            std::filesystem::remove_all(target);
        }
    }
    // A database's classes are "owner.flow" there, and "flow" in a file; a copy takes them with their network.
    Run("Copy", {"n.brv/fd", "c.gdb/fd"});
    EXPECT_EQ(Describe("c.gdb/fd/net")->kind, &DatasetKind::GeometricNetwork);
    EXPECT_EQ(ReadColumn("c.gdb/fd/flow", "@wkt").size(), 2u);
}

TEST_F(Project, FromADatabaseIntoItselfOrAnotherKeepsTheOwnersNamesAndTheDomainsOfTheFields) {
    const TestDatabase database = TestDatabase::OwnDatabase("a.brv"), other = TestDatabase::OwnDatabase("b.brv");
    MakeFeatureDataset("a.brv", "fd", SpatialReference::FromEpsg(32633));
    // The rows are written before the domain is assigned, which is how a 9 can stand in a field
    // that is later limited to 1 to 5.
    MakeFeatures("a.brv/fd/stops", "kind TEXT 8, n LONG",
                 {{"POINT (500000 0)", "bus", 1}, {"POINT (500000 10)", "x", 9}});
    MakeFeatures("a.brv/lone", "n LONG", {{"POINT (500000 0)", 9}}, "32633");
    Run("CreateDomain", {"a.brv", "few", "#", "LONG", "RANGE"});
    Run("SetValueForRangeDomain", {"a.brv", "few", "1", "5"});
    for (const char* table : {"a.brv/fd/stops", "a.brv/lone"})
        Run("AssignDomainToField", {table, "n", "few"});
    // Within the same database the name stops is taken by the source, so the projected member
    // becomes stops_1; in the other database it is free and stays as it is. A class outside a
    // feature dataset gets exactly the name asked for.
    const struct {
        const char *input, *output, *member;
    } cases[] = {
        {"a.brv/fd", "a.brv/world", "a.brv/world/stops_1"},
        {"a.brv/fd", "b.brv/world", "b.brv/world/stops"},
        {"a.brv/lone", "a.brv/lone4326", "a.brv/lone4326"},
        {"a.brv/lone", "b.brv/lone", "b.brv/lone"},
    };
    for (const auto& [input, output, member] : cases) {
        SCOPED_TRACE(Format("{} {}", input, output));
        Run("Project", {input, output, "4326"});
        // The owner is the user of the database that is written to, which differs from the one
        // that is read in half of the cases.
        const String owner = String(output).starts_with("a.") ? database.User() : other.User();
        EXPECT_THAT(OpenTable(member)->Path(),
                    testing::EndsWith(Format("/{}.{}", owner, GPCatalogPath(member).GetBaseName())));
        EXPECT_EQ(AuthorityCodeWithGdal(member), 4326);
        EXPECT_EQ(ReadColumn(member, "@wkt").at(0), "POINT (15 0)");
        // Values outside the domain come along as they are; edits keep to it.
        const TablePtr table = OpenTable(member);
        EXPECT_EQ(table->GetFields()[table->FieldIndex("n")].domain, "few");
        // The last row holds the 9 in both inputs, and it has to arrive unchanged. The domain must
        // still be in force afterwards, so setting 7 through an edit is refused.
        EXPECT_EQ(ReadColumn(member, "n").back(), 9);
        EXPECT_EQ(Try("CalculateField", {member, "n", "7"}).ErrorId(), 864);
    }
    // A copy names them so too.
    Run("Copy", {"a.brv/fd", "b.brv/copied"});
    EXPECT_THAT(OpenTable("b.brv/copied/stops_1")->Path(), testing::EndsWith(Format("/{}.stops_1", other.User())));
}

TEST_F(Project, TakesTheSystemOfARasterOrOfAFileThatHoldsOneFeatureClass) {
    MakeFeatures("in.shp", "id LONG", {{"POINT (15 0)", 1}}, "4326");
    Run("CreateRasterDataset", {".", "grid.tif", "10", "8_BIT_UNSIGNED", "32633", "1"});
    MakeFeatures("one.gpkg/one", "id LONG", {{"POINT (1 2)", 1}}, "32634");
    // A system may be taken from a raster, from a class, or from a file that holds just one class,
    // where the file's path alone is enough. A path that leads to nothing is an error and not an
    // unknown system.
    for (const auto& [system, code] : {std::pair("grid.tif", 32633), {"one.gpkg", 32634}, {"one.gpkg/one", 32634}}) {
        SCOPED_TRACE(system);
        environment.overwriteOutputs = true;
        Run("Project", {"in.shp", "out.shp", system});
        EXPECT_EQ(AuthorityCodeWithGdal("out.shp"), code);
    }
    EXPECT_EQ(Try("Project", {"in.shp", "out.shp", "nowhere.gpkg"}).ErrorId(), 840);
}

TEST_F(Project, NamesWhyTheDiskTookNoMoreOfAnOutput) {
    Grid points;
    // The names alone come to 5000 times 40, or 200,000 bytes, which is more than even the larger
    // allowance that the existing file is given below.
    for (int i = 0; i < 5000; ++i)
        points.push_back({Format("POINT ({} {})", 500000 + i, i), String(40, 'a' + i % 26)});
    MakeFeatures("in.gpkg/in", "name TEXT 40", points);
    MakeFeatures("out.gpkg/kept", "", {{"POINT (500000 0)"}});
    // Into a database that is there, and into a new one; each fails while SQLite writes rows or commits them.
    for (const auto& [output, room] : {std::pair("out.gpkg/out", 4096),
                                       {"out.gpkg/out", 100'000},
                                       {"new.gpkg/out", 4096},
                                       {"new.gpkg/out", 100'000}}) {
        SCOPED_TRACE(Format("{} with {} bytes to spare", output, room));
        // The allowance starts from the size of the existing file, for the new database too. It
        // ends with each round, so the final reading of the kept class happens without it.
        const TightDisk disk(std::filesystem::file_size("out.gpkg") + room);
        const ToolResult result = Try("Project", {"in.gpkg/in", output, "4326"});
        EXPECT_THAT(result.ErrorText(), HasSubstr("cannot grow: its disk is full"));
        // A class left half written would be worse than none, so the output must be gone after the
        // failure, and the class that was in the file before must be intact.
        EXPECT_FALSE(DatasetExists(output));
    }
    EXPECT_EQ(ReadColumn("out.gpkg/kept", "@wkt"), Values{"POINT (500000 0)"});
}

TEST_F(Project, PlacesEveryVertexAsItAlwaysHas) {
    // From the same projection to another zone, to a geographic system, and with a change of datum.
    struct Case {
        const char* from;
        const char* to;
        const char* transformation;
        const char* shape;
        std::vector<WKSPoint> image;
    };
    const char* const line = "LINESTRING (449535.5 4949446.25, 500000 5000000, 550505.125 5050430.75)";
    const char* const point = "POINT (512345.678 5012345.678)";
    const Case cases[] = {
        {"32633",
         "32632",
         "#",
         line,
         {{924923.01563867845, 4963257.2634151056},
          {971622.97380427271, 5017540.2506153593},
          {1018363.8835572447, 5071761.9734316478}}},
        {"32633", "32632", "#", point, {{983047.97924677818, 5030807.2118487963}}},
        {"32633",
         "4326",
         "#",
         line,
         {{14.363064313559539, 44.696613974312442},
          {14.999999999999982, 45.153477183356024},
          {15.64766259857412, 45.60558481501868}}},
        {"32633", "4326", "#", point, {{15.157366345532528, 45.264499581322269}}},
        {"27700",
         "4326",
         "OSGB36 to WGS 84 (6)",
         "LINESTRING (400000 300000, 450000 350000, 530000 180000)",
         {{-2.0014331155108924, 52.597792430833792},
          {-1.2556509827852442, 53.044937323253542},
          {-0.12835394047946933, 51.503990827633771}}},
        {"27700",
         "4326",
         "OSGB36 to WGS 84 (6)",
         "POINT (651409.903 313177.270)",
         {{1.7160519903750366, 52.657978598579838}}},
    };
    for (const Case& given : cases) {
        SCOPED_TRACE(Format("{} from {} to {}", given.shape, given.from, given.to));
        MakeFeatures("in.gpkg/in", "", {{given.shape}}, given.from);
        environment.overwriteOutputs = true;
        Run("Project", {"in.gpkg/in", "out.gpkg/out", given.to, given.transformation});
        const std::vector<Geometry> shapes = ReadShapes("out.gpkg/out");
        const std::span<const WKSPoint> image = shapes.at(0).XY();
        // The sizes have to agree before the loop below, which uses one index for both.
        ASSERT_EQ(image.size(), given.image.size());
        // A nanometre, or its angle at the centre of the earth; through a change of datum, where a latitude in degrees
        // is held only to 0.8 nm and our arithmetic rounds otherwise than PROJ's, 1e-8 m.
        const bool shifts = StringView(given.transformation) != "#";
        // These bounds are near the limit of a double. A northing of about 5,000,000 has
        // neighbours 9.3e-10 apart, so 1e-9 allows a difference of a single step; at 45 degrees
        // the step is 7.1e-15.
        const double tolerance = StringView(given.to) == "4326" ? (shifts ? 1e-13 : 1e-14) : 1e-9;
        for (size_t i = 0; i < image.size(); ++i) {
            EXPECT_NEAR(image[i].x, given.image[i].x, tolerance) << i;
            EXPECT_NEAR(image[i].y, given.image[i].y, tolerance) << i;
        }
    }
}

TEST_F(Project, GivesTheSameShapesOnAnyNumberOfThreadsWithoutAWordOnTheConsole) {
    Grid lines;
    for (int i = 0; i < 3000; ++i)
        lines.push_back({Format("LINESTRING (500000 {0}, 500100 {0}, 500200 {1})", 5000000 + i, 5000050 + i)});
    MakeFeatures("in.gpkg/in", "", lines, "32633");
    environment.overwriteOutputs = true;
    std::vector<String> shapes;
    // One thread, two threads and the default number. Each run overwrites the output of the last,
    // so the shape to compare is kept as text.
    for (const StringView threads : {"1", "2", "#"}) {
        environment.Set("parallelProcessingFactor", threads);
        // The capture is opened and read within the same round, so that a warning printed by the
        // projection library from any thread is charged to the setting that caused it.
        testing::internal::CaptureStderr();
        Run("Project", {"in.gpkg/in", "out.gpkg/out", "4326"});
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << threads;
        // The last of the 3000 lines is taken, which is reached only after all batches before it.
        shapes.push_back(ToWkt(ReadShapes("out.gpkg/out").at(2999), 12));
    }
    EXPECT_EQ(shapes[0], shapes[1]);
    EXPECT_EQ(shapes[0], shapes[2]);
}

using DefineProjection = Project;

TEST_F(DefineProjection, ChangesTheSystemOfALayersDataAndNotItsCoordinates) {
    for (const char* path : {"in.shp", "a.gpkg/in", "a.gdb/sites"}) {
        MakeFeatures(path, "id LONG", {{"POINT (1 2)", 1}}, "");
        MakeLayer("other", path);
        // Defined through a layer, the system has to go to the data behind it. The class had none
        // before, so there is no warning; the second call replaces one and has to warn.
        EXPECT_FALSE(Run("DefineProjection", {"other", "4326"}).Warned(132));
        EXPECT_TRUE(Run("DefineProjection", {path, "27700"}).Warned(132));
        EXPECT_EQ(AuthorityCodeWithGdal(path), 27700);
        EXPECT_EQ(FirstPoint(path), (WKSPoint{1, 2}));
    }
    // A .prj file must be named after the shapefile, not after the layer that was passed in.
    EXPECT_FALSE(std::filesystem::exists("other.prj"));
}

TEST_F(DefineProjection, AsksForASystemWhenTheDatasetHasNone) {
    MakeFeatures("in.shp", "id LONG", {{"POINT (1 2)", 1}}, "");
    EXPECT_EQ(Try("DefineProjection", {"in.shp"}).ErrorId(), 735);
    // The refused call must not leave an empty or guessed system file behind.
    EXPECT_FALSE(std::filesystem::exists("in.prj"));
}

TEST_F(DefineProjection, AFeatureDatasetChangesOnlyAsAWhole) {
    for (const String container : {"a.gpkg", "a.gdb"}) {
        MakeFeatureDataset(container, "net", SpatialReference::FromEpsg(32633));
        MakeFeatures(container + "/net/stops", "id LONG", {{"POINT (1 2)", 1}});
        // A member alone cannot take another system than its dataset. Changing the dataset has to
        // reach the member too, which is why both are read afterwards.
        EXPECT_EQ(Try("DefineProjection", {container + "/net/stops", "4326"}).ErrorId(), 146);
        Run("DefineProjection", {container + "/net", "32634"});
        EXPECT_EQ(AuthorityCodeWithGdal(container + "/net"), 32634);
        EXPECT_EQ(AuthorityCodeWithGdal(container + "/net/stops"), 32634);
    }
}

using CreateCustomGeographicTransformation = Project;

TEST_F(CreateCustomGeographicTransformation, APointBeyondTheEdgeOfItsGridIsShiftedAnotherWayWithAWord) {
    // A grid of a second of arc each way over a degree of Alberta, between NTF and RGF93.
    WriteWithGdal(
        "edge.gsb", "NTv2", 11, 11, 4, GDT_Float32, {-116.05, 0.1, 0, 52.05, 0, -0.1}, std::nullopt,
        [](int band, int, int) { return band < 2 ? 1.0 : 0.0; }, 0);
    // The definition is given the full path of the grid, so that finding it does not depend on how
    // a relative name is resolved.
    const String grid = (std::filesystem::current_path() / "edge.gsb").string();
    Run("CreateCustomGeographicTransformation",
        {"edge", "4275", "4171", Format("GEOGTRAN[METHOD['NTv2'],PARAMETER['{}',0.0]]", grid)});
    // The cells are 0.1 degrees wide and centred on the nodes, so the grid covers 116 to 115 W and
    // 51 to 52 N. The first point is in its middle and the second is far outside.
    MakeFeatures("in.gpkg/p", "id LONG", {{"POINT (-115.5 51.5)", 1}, {"POINT (179.799 54.5)", 2}}, "4275");
    const ToolResult result = Run("Project", {"in.gpkg/p", "out.gpkg/p", "4171", "edge"});
    EXPECT_TRUE(result.Warned(1298)) << result.Log();
    EXPECT_THAT(result.Log(), HasSubstr("beyond the reach of the transformation that the run takes, as beyond the edge "
                                        "of its grid, and were shifted there by the best other way between the two "
                                        "datums that reaches them, which may leave them where they were. Object IDs: "
                                        "2."));
    const std::vector<Geometry> shapes = ReadShapes("out.gpkg/p");
    ASSERT_EQ(shapes.size(), 2u);
    // One second of arc is about 0.00028 degrees, so a shift above 0.0001 shows that the grid was
    // applied to the point that lies on it.
    EXPECT_GT(std::abs(shapes[0].XY()[0].y - 51.5), 1e-4);
}

TEST_F(CreateCustomGeographicTransformation, IsUsedByNameAndReplacedOnlyByAGoodOne) {
    // Written on purpose in mixed case, with both kinds of quotes, a space and an extra number, so
    // that the reading has to be lenient. The stored form that is read back further down is tidy
    // and has none of these.
    const auto offset = [](int seconds) {
        return Format("geogtran[method[\"geographic_2d_offset\"],PARAMETER['Longitude_Offset', {},5]]", seconds);
    };
    const auto define = [&](const String& name, const String& text) {
        return Try("CreateCustomGeographicTransformation", {name, "27700", "4326", text});
    };
    // Asks for "my shift", where the definition was saved as "My Shift". The point moves by the
    // offset in degrees: 3600 seconds are one degree and 7200 are two.
    const auto projected = [&] {
        Run("Project", {"in_memory/in", "out.shp", "4326", "my shift"});
        return ReadColumn("out.shp", "@wkt");
    };
    MakeFeatures("in_memory/in", "id LONG", {{"POINT (0 50)", 1}}, "4277");
    EXPECT_TRUE(define("My Shift", offset(3600)).ok);
    EXPECT_EQ(define("My Shift", offset(7200)).ErrorId(), 258);

    environment.overwriteOutputs = true;
    // Overwriting is allowed now, so a bad definition could replace the good one. Each is refused,
    // and the projection that follows must still move the point by the old single degree.
    for (const char* text :
         {"GEOGTRAN[METHOD['Magic']]", "nothing", "GEOGTRAN[METHOD['Molodensky'],PARAMETER['X_Axis_Translation',far]]"})
        EXPECT_FALSE(define("My Shift", text).ok) << text;
    EXPECT_EQ(projected(), Values{"POINT (1 50)"});
    EXPECT_TRUE(define("My Shift", offset(7200)).Warned(322));
    EXPECT_EQ(projected(), Values{"POINT (2 50)"});
    // Given a name alone, the tool returns the stored definition, with the latitude offset that
    // was never given filled in as 0.
    EXPECT_EQ(
        Run("CreateCustomGeographicTransformation", {"My Shift"}).Output("custom_geot"),
        "GEOGTRAN[METHOD['Geographic_2D_Offset'],PARAMETER['Longitude_Offset',7200],PARAMETER['Latitude_Offset',0]]");
    // The name becomes a file name, so one that holds a path separator or is ".." would lead out
    // of the folder and is refused.
    for (const char* name : {"../up", "a/b", "a\\b", ".."})
        EXPECT_EQ(define(name, offset(1)).ErrorId(), 1082) << name;

    environment.Set("outputCoordinateSystem", "4326");
    // The list begins with a transformation for another datum. It has to be passed over, and the
    // custom one used, by a tool that projects only because the output system is set.
    environment.Set("geographicTransformations", "ED50 to WGS 84 (1);My Shift");
    Run("MultipartToSinglepart", {"in_memory/in", "in_memory/out"});
    EXPECT_EQ(ReadColumn("in_memory/out", "@wkt"), Values{"POINT (2 50)"});
}

TEST_F(CreateCustomGeographicTransformation, OneMadeOrRemovedAsTheSessionGoesOnIsFoundByItsNameInAnyCase) {
    // The folder of transformations is listed again after each change, however long ago it was last listed.
    const auto define = [&](const String& name, int seconds) {
        Run("CreateCustomGeographicTransformation",
            {name, "27700", "4326",
             Format("GEOGTRAN[METHOD['Geographic_2D_Offset'],PARAMETER['Longitude_Offset',{}]]", seconds)});
    };
    const auto projected = [&](const String& name) {
        // Try is used because the name may be unknown by then; the error text takes the place of
        // the shapes, so that a single comparison covers both outcomes.
        const ToolResult result = Try("Project", {"in_memory/in", "out.shp", "4326", name});
        return result.ok ? ReadColumn("out.shp", "@wkt") : Values{result.ErrorText()};
    };
    // Lets time pass between changes, so that both a listing made a moment ago and an older one
    // are put to the test. The checks without a wait come right after a change.
    const auto settle = [] { std::this_thread::sleep_for(std::chrono::milliseconds(300)); };
    environment.overwriteOutputs = true;
    MakeFeatures("in_memory/in", "id LONG", {{"POINT (0 50)", 1}}, "4277");
    define("First", 3600);
    settle();
    EXPECT_EQ(projected("FIRST"), Values{"POINT (1 50)"});
    EXPECT_EQ(projected("first"), Values{"POINT (1 50)"});
    define("Second", 7200);
    EXPECT_EQ(projected("SECOND"), Values{"POINT (2 50)"});
    settle();
    EXPECT_EQ(projected("second"), Values{"POINT (2 50)"});
    // The file is deleted directly and not through a tool, so the change can be noticed only by
    // looking at the folder. The other definition must still be found afterwards.
    std::filesystem::remove(*CustomTransformation::PathOf("Second"));
    settle();
    EXPECT_NE(projected("second"), Values{"POINT (2 50)"});
    EXPECT_EQ(projected("first"), Values{"POINT (1 50)"});
}

}  // namespace
}  // namespace kessaline
