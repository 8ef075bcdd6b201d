#include <numbers>
#include <thread>

#include <ogr_geometry.h>

#include "host/data/cad/dxf.h"
#include "host/data/feature_dataset.h"
#include "host/data/read_notices.h"
#include "host/geometry/shape_check.h"
#include "platform/carried_state.h"
#include "support/gdal_peer.h"
#include "support/tight_disk.h"
#include "support/tool_test.h"

namespace kessaline {
namespace {

using namespace cad;

Drawing Sheet(double offset) {
    Drawing drawing;
    Block& model = drawing.ModelSpace();
    drawing.Add(model, {.common = {.layer = "Roads"}, .data = LwPolyline{.vertices = {{offset, 0}, {offset + 10, 0}}}});
    drawing.Add(model, {.data = PointEntity{{offset, 5, 0}}});
    Text text;
    text.value = "Mill Lane";
    text.position = {offset, 2, 0};
    text.height = 2;
    drawing.Add(model, {.common = {.layer = "Names"}, .data = text});
    return drawing;
}

class CadToGeodatabase : public ToolTest {
protected:
    void SetUp() override { MakeTable("out.gdb/kept", "name TEXT 10", {{"a"}}); }
};

TEST_F(CadToGeodatabase, MergesLikeNamedClassesOfTheDrawings) {
    SaveDxf(Sheet(0), "AC1027", sandbox / "a.dxf");
    SaveDxf(Sheet(100), "AC1015", sandbox / "b.dxf");
    const ToolResult result = Run("CADtoGeodatabase", {"a.dxf;b.dxf", "out.gdb", "site", "1000"});
    EXPECT_EQ(result.Output("out_dataset"), "out.gdb/site");
    EXPECT_EQ(ReadGrid("out.gdb/site/Polyline", "Layer, DocName, @length"),
              (Grid{{"Roads", "a.dxf", 10.0}, {"Roads", "b.dxf", 10.0}}));
    EXPECT_EQ(ReadColumn("out.gdb/site/Point", "DocName"), (Values{"a.dxf", "b.dxf"}));
    // The texts become annotation at the reference scale.
    const TablePtr annotation = OpenTable(sandbox / "out.gdb/site/Annotation");
    EXPECT_EQ(annotation->Schema().featureType, FeatureType::Annotation);
    EXPECT_EQ(annotation->Count(), 2);
    // Classes without rows give none.
    EXPECT_ANY_THROW(OpenTable(sandbox / "out.gdb/site/Polygon"));
    // A second dataset's classes take free names, which are said.
    const ToolResult second = Run("CADtoGeodatabase", {"a.dxf", "out.gdb", "again", "1000"});
    EXPECT_THAT(second.Log(), testing::HasSubstr("a.dxf/Polyline is named Polyline_1 in out.gdb/again, as a dataset "
                                                 "of out.gdb elsewhere is named Polyline already."));
    EXPECT_EQ(OpenTable(sandbox / "out.gdb/again/Polyline_1")->Count(), 1);

    // Without a place, into the geodatabase of the workspace setting, named after the first drawing.
    MakeTable("other.gdb/t", "name TEXT 10", {{"a"}});
    environment.Set("workspace", sandbox / "other.gdb");
    const ToolResult placed = Run("CADtoGeodatabase", {"b.dxf"});
    EXPECT_EQ(placed.Output("out_gdb_path"), sandbox / "other.gdb");
    EXPECT_EQ(ReadColumn(placed["out_dataset"].value.Text() + "/Point", "DocName"), (Values{"b.dxf"}));
}

/// A drawing whose coordinates say their system is staged in another only as it stands, which Import CAD says; CAD to
/// Geodatabase projects it, naming the transformation that it takes.
TEST_F(CadToGeodatabase, ADrawingInAnotherSystemIsSaidToBeTakenAsItIsOrProjected) {
    MakeFeatures("in.gpkg/lines", "", {{"LINESTRING (400000 3900000, 401000 3901000)"}}, "EPSG:26917");
    Run("ExporttoCAD", {"in.gpkg/lines", "DXF_R2013", "utm.dxf"});
    const auto staged = testing::HasSubstr("The drawing utm.dxf says that its coordinates are in NAD83 / UTM zone 17N, "
                                           "and they are staged as they are in NAD27");
    EXPECT_THAT(Run("ImportCAD", {"utm.dxf", "nad27.gpkg", "EPSG:4267"}).Log(), staged);
    EXPECT_THAT(Run("ImportCAD", {"utm.dxf", "own.gpkg"}).Log(), testing::Not(staged));
    EXPECT_THAT(Run("CADtoGeodatabase", {"utm.dxf", "out.gdb", "ds", "1000", "EPSG:4267"}).Log(),
                testing::HasSubstr("Geographic transformation: "));
}

TEST_F(CadToGeodatabase, EachClassTakesTheDrawingsThatHaveItsRows) {
    // The first drawing has nothing; of the others, each has a class that the other lacks.
    SaveDxf(Drawing(), "AC1027", sandbox / "empty.dxf");
    Drawing lines, points;
    lines.Add(lines.ModelSpace(), {.data = LwPolyline{.vertices = {{0, 0}, {4, 0}, {4, 4}, {0, 0}}}});
    points.Add(points.ModelSpace(), {.data = PointEntity{{1, 1, 0}}});
    points.Add(points.ModelSpace(), {.data = PointEntity{{2, 2, 0}}});
    SaveDxf(lines, "AC1027", sandbox / "lines.dxf");
    SaveDxf(points, "AC1027", sandbox / "points.dxf");
    Run("CADtoGeodatabase", {"empty.dxf;points.dxf;lines.dxf", "out.gdb", "site", "1000"});
    EXPECT_EQ(ReadColumn("out.gdb/site/Point", "DocName"), (Values{"points.dxf", "points.dxf"}));
    EXPECT_EQ(ReadColumn("out.gdb/site/Polyline", "DocName"), (Values{"lines.dxf"}));
    EXPECT_EQ(ReadColumn("out.gdb/site/Polygon", "DocName"), (Values{"lines.dxf"}));
    for (const char* none : {"Annotation", "MultiPatch"})
        EXPECT_ANY_THROW(OpenTable(sandbox / "out.gdb/site/" + none)) << none;
    EXPECT_EQ(FeatureClassesOf(sandbox / "out.gdb/site").size(), 3U);
}

TEST_F(CadToGeodatabase, ClosedLinesWithoutAreaAndWhatBlocksHoldAreSaid) {
    // As drawings of other programs hold them: a closed line of two vertices beside a closed triangle, and two
    // references of a block of one line beside one of an empty block.
    Drawing drawing;
    drawing.Add(drawing.AddBlock("Lamp"), {.data = Line{{0, 0, 0}, {3, 0, 0}}});
    drawing.AddBlock("Empty");
    Block& model = drawing.ModelSpace();
    drawing.Add(model, {.data = LwPolyline{.closed = true, .vertices = {{0, 0}, {0, 9}}}});
    drawing.Add(model, {.data = LwPolyline{.closed = true, .vertices = {{0, 0}, {4, 0}, {4, 4}}}});
    for (const auto& [block, x] : {std::pair{"Lamp", 20.0}, {"Lamp", 30.0}, {"Empty", 40.0}})
        drawing.Add(model, {.data = Insert{.block = block, .position = {x, 20, 0}}});
    // In a folder whose name holds a blank, which the messages name as it was given all the same.
    std::filesystem::create_directory(sandbox / "my drawings");
    SaveDxf(drawing, "AC1027", sandbox / "my drawings/pe.dxf");
    // The line of two vertices is a line and no polygon; each read of a class says so, and what the blocks hold.
    const ToolResult areas = Run("CopyFeatures", {"my drawings/pe.dxf/Polygon", "copy.gpkg/areas"});
    EXPECT_EQ(ReadColumn("copy.gpkg/areas", "@area"), (Values{8.0}));
    const ToolResult lines = Run("CopyFeatures", {"my drawings/pe.dxf/Polyline", "copy.gpkg/lines"});
    const Values lengths = ReadColumn("copy.gpkg/lines", "@length");
    ASSERT_EQ(lengths.size(), 2u);
    EXPECT_EQ(lengths[0], 18.0);
    const ToolResult points = Run("CopyFeatures", {"my drawings/pe.dxf/Point", "copy.gpkg/points"});
    EXPECT_EQ(OpenTable(sandbox / "copy.gpkg/points")->Count(), 3);
    for (const ToolResult* result : {&areas, &lines, &points}) {
        EXPECT_THAT(result->Log(), testing::HasSubstr("1 closed line of my drawings/pe.dxf encloses no area, as a "
                                                      "line of two vertices does, and is read as a line alone, with "
                                                      "no polygon: 1 LW Pline."));
        EXPECT_THAT(result->Log(), testing::HasSubstr("2 block references of my drawings/pe.dxf are read as points, "
                                                      "and what their blocks hold is in none of its classes. Import "
                                                      "CAD with Explode_Complex stages it."));
        EXPECT_EQ(std::ranges::count_if(result->messages, [](const GPMessage& m) { return m.id == 86476; }), 1);
    }
    // Import CAD stages the line alone, and says so.
    const ToolResult staged = Run("ImportCAD", {"my drawings/pe.dxf", "stage.gpkg"});
    EXPECT_TRUE(staged.Warned(86475)) << staged.Log();
    EXPECT_EQ(ReadColumn("stage.gpkg/Area", "@area"), (Values{8.0}));
}

TEST_F(CadToGeodatabase, DimensionsReadAsPointsAreSaidByEveryReader) {
    // A dimension draws its lines, arrows and text through a block of its own, which no reader reads.
    const struct {
        int dimensions;
        String said;
    } cases[] = {
        {1, "1 dimension of dims.dxf is read as a point, where its text stands: the lines, arrows and text that it "
            "draws through its block are not read."},
        {2, "2 dimensions of dims.dxf are read as points, where their texts stand: the lines, arrows and texts that "
            "they draw through their blocks are not read."},
    };
    for (const auto& [dimensions, said] : cases) {
        SCOPED_TRACE(dimensions);
        Drawing drawing;
        drawing.Add(drawing.ModelSpace(), {.data = Line{{0, -5, 0}, {10, -5, 0}}});
        for (int i = 0; i < dimensions; ++i) {
            const String block = Format("*D{}", i + 1);
            drawing.Add(drawing.AddBlock(block), {.data = Line{{0, 0, 0}, {10, 0, 0}}});
            drawing.Add(drawing.ModelSpace(), {.data = cad::Dimension{.block = block,
                                                                      .definition = {10, 5, 0},
                                                                      .textMiddle = {5, 5.0 + i, 0},
                                                                      .first = {0, 0, 0},
                                                                      .second = {10, 0, 0},
                                                                      .measurement = 10}});
        }
        std::filesystem::remove_all(sandbox / "dims.gpkg");
        std::filesystem::remove_all(sandbox / "stage.gpkg");
        SaveDxf(drawing, "AC1027", sandbox / "dims.dxf");
        const ToolResult lines = Run("CopyFeatures", {"dims.dxf/Polyline", "dims.gpkg/lines"});
        EXPECT_EQ(OpenTable(sandbox / "dims.gpkg/lines")->Count(), 1);
        const ToolResult points = Run("CopyFeatures", {"dims.dxf/Point", "dims.gpkg/points"});
        EXPECT_EQ(OpenTable(sandbox / "dims.gpkg/points")->Count(), dimensions);
        const ToolResult merged =
            Run("CADtoGeodatabase", {"dims.dxf", "out.gdb", Format("site{}", dimensions), "1000"});
        // Import CAD stages them as the same points, exploded or not, and says so in the same words.
        const ToolResult staged = Run("ImportCAD", {"dims.dxf", "stage.gpkg", "#", "Explode_Complex"});
        EXPECT_EQ(OpenTable(sandbox / "stage.gpkg/Point")->Count(), dimensions);
        for (const ToolResult* result : {&lines, &points, &staged}) {
            EXPECT_THAT(result->Log(), testing::HasSubstr(said)) << result->Log();
            EXPECT_EQ(std::ranges::count_if(
                          result->messages,
                          [](const GPMessage& m) { return m.id == 86477 && m.type == MessageType::Warning; }),
                      1);
        }
        EXPECT_TRUE(merged.Warned(86477)) << merged.Log();
    }
}

TEST_F(CadToGeodatabase, ReadsOfTheClassesSayOnceWhatTheyLeaveOut) {
    // A line, a circle and an arc of no radius, a line that ends where it starts, and a region, whose kind is not
    // read.
    const StringView groups = R"(0 SECTION 2 ENTITIES 0 LINE 8 0 10 0 20 0 30 0 11 5 21 5 31 0
        0 LINE 8 0 10 3 20 3 30 0 11 3 21 3 31 0
        0 CIRCLE 8 0 10 1 20 1 30 0 40 0 0 ARC 8 0 10 2 20 2 30 0 40 0 50 0 51 90
        0 REGION 8 0 100 AcDbEntity 100 AcDbModelerGeometry 70 1 0 ENDSEC 0 EOF)";
    String file;
    for (std::istringstream words{String(groups)}; words;)
        if (String word; words >> word)
            file += word + "\n";
    ReplaceFile(sandbox / "null.dxf", file);
    const auto warnings = [](const ToolResult& result, int id) {
        return std::ranges::count_if(result.messages, [&](const GPMessage& message) {
            return message.id == id && message.type == MessageType::Warning;
        });
    };
    // However many of its classes a run reads, and however often, each is said once.
    for (const ToolResult& result : {Run("CopyFeatures", {"null.dxf/Polyline", "copy.gdb/lines"}),
                                     Run("CADtoGeodatabase", {"null.dxf", "out.gdb", "site", "1000"})}) {
        EXPECT_EQ(warnings(result, 86109), 1) << result.Log();
        EXPECT_EQ(warnings(result, 86108), 1) << result.Log();
        EXPECT_THAT(
            result.Log(),
            testing::HasSubstr("3 entities of null.dxf give no shape, such as an arc of no radius or a solid of no "
                               "area, and are in none of its classes: 1 Arc, 1 Circle, 1 Line."));
        EXPECT_THAT(
            result.Log(),
            testing::HasSubstr("1 entity of null.dxf is of a kind that is not read, and was left out: 1 REGION."));
    }
    EXPECT_EQ(ReadColumn("out.gdb/site/Polyline", "Entity"), (Values{"Line"}));
    // What a walk found, here one outside any run, is said by every read of the class after it: a count, a read that
    // stops at the first row, one on a thread that a run hands it to; and by a run that fails once it has read.
    const TablePtr lines = OpenTable(sandbox / "null.dxf/Polyline");
    const auto readAll = [&] {
        const CursorPtr rows = lines->Search();
        for (Row row; rows->Next(row);) {
        }
    };
    readAll();
    const auto noticesOf = [](const std::function<void()>& read) {
        const ReadNotices::Scope run;
        read();
        std::vector<int> ids;
        for (const Message& notice : run.Notices().Take())
            ids.push_back(notice.id);
        return ids;
    };
    const std::vector<int> both{86108, 86109};
    EXPECT_EQ(noticesOf([&] { EXPECT_EQ(lines->Count(), 1); }), both);
    // A read that stops at the first row of many tells what an earlier walk found, and nothing before one has.
    Drawing many;
    for (int at = 0; at < 5000; ++at)
        many.Add(many.ModelSpace(), {.data = Line{{0, 0, 0}, {1, double(at), 0}}});
    many.Add(many.ModelSpace(), {.data = Circle{.center = {1, 1, 0}, .radius = 0}});
    SaveDxf(many, "AC1027", sandbox / "many.dxf");
    const TablePtr manyLines = OpenTable(sandbox / "many.dxf/Polyline");
    const auto first = [&] {
        Row row;
        EXPECT_TRUE(manyLines->Search()->Next(row));
    };
    EXPECT_EQ(noticesOf(first), std::vector<int>());
    EXPECT_EQ(manyLines->Count(), 5000);
    EXPECT_EQ(noticesOf(first), std::vector<int>{86109});
    EXPECT_EQ(noticesOf([&] { std::thread(Carried(readAll)).join(); }), both);
    // A thread of no run tells no run, not even the only one of the process.
    EXPECT_EQ(noticesOf([&] { std::thread(readAll).join(); }), std::vector<int>());
    {
        const TightDisk disk(20'000);
        const ToolResult failed = Try("CopyFeatures", {"null.dxf/Polyline", "full.gpkg/lines"});
        EXPECT_NE(failed.ErrorId(), -1);
        EXPECT_EQ(warnings(failed, 86109), 1) << failed.Log();
    }
    // A drawing that leaves nothing out says nothing.
    SaveDxf(Sheet(0), "AC1027", sandbox / "a.dxf");
    const ToolResult whole = Run("CopyFeatures", {"a.dxf/Polyline", "copy.gdb/whole"});
    EXPECT_FALSE(whole.Warned(86108) || whole.Warned(86109)) << whole.Log();
}

/// Every polygon that a drawing gives is mended as the overlay tools mend theirs, in every store alike, and what
/// encloses nothing then is named and left out.
TEST_F(CadToGeodatabase, PolygonsOfADrawingAreMendedAndThoseOfNoAreaNamed) {
    Drawing drawing;
    Block& model = drawing.ModelSpace();
    const auto square = [](double from, double to) {
        return HatchLoop{.flags = HatchLoop::c_external | HatchLoop::c_polyline,
                         .vertices = {{from, from}, {to, from}, {to, to}, {from, to}}};
    };
    // A hatch of a square, a hole in it and an island in the hole; a closed line that crosses itself; a solid whose
    // corners lie on one line.
    drawing.Add(model, {.data = Hatch{.loops = {square(0, 100), square(20, 40), square(25, 35)}}});
    drawing.Add(model, {.data = LwPolyline{.closed = true, .vertices = {{40, 0}, {50, 10}, {50, 0}, {40, 10}}}});
    drawing.Add(model, {.data = Solid{{.corners = {{{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}}}}}});
    SaveDxf(drawing, "AC1027", sandbox / "areas.dxf");
    MakeTable("out.gpkg/kept", "name TEXT 10", {{"a"}});
    for (const char* store : {"out.gpkg", "out.gdb"}) {
        const ToolResult copied = Run("CopyFeatures", {"areas.dxf/Polygon", Format("{}/areas", store)});
        EXPECT_EQ(ReadGrid(Format("{}/areas", store), "Entity, @area"), (Grid{{"Hatch", 9700.0}, {"LW Pline", 50.0}}))
            << store;
        const CursorPtr rows = OpenTable(sandbox / Format("{}/areas", store))->Search();
        for (Row row; rows->Next(row);)
            EXPECT_FALSE(CheckShape(row.shape, SpatialReference())) << store << " " << row.oid;
        EXPECT_THAT(copied.Log(), testing::HasSubstr("is in none of its classes: 1 Solid.")) << copied.Log();
    }
    // Import CAD stages the same polygons.
    Run("ImportCAD", {"areas.dxf", "staged.gpkg"});
    EXPECT_EQ(ReadColumn("staged.gpkg/CadStaging/Area", "@area"), (Values{9700.0, 50.0}));
}

/// What no class reads is named by every reader: a kind not read, a section of no known name, paper space; and a run
/// that merges nothing says so.
TEST_F(CadToGeodatabase, WhatNoClassReadsIsNamedAndARunOfNothingSaysSo) {
    const auto save = [&](StringView groups, const char* name) {
        String file;
        for (std::istringstream words{String(groups)}; words;)
            if (String word; words >> word)
                file += word + "\n";
        ReplaceFile(sandbox / name, file);
        // Drawings as other programs leave them, which need not keep the standard.
        DamagedOnPurpose(sandbox / name);
    };
    save("0 SECTION 2 ENTITIES 0 REGION 8 0 100 AcDbEntity 100 AcDbModelerGeometry 70 1 0 ENDSEC 0 EOF", "region.dxf");
    save("0 SECTION 2 ENTITIEZ 0 LINE 8 0 10 0 20 0 30 0 11 5 21 5 31 0 0 ENDSEC 0 EOF", "misnamed.dxf");
    Drawing sheet;
    sheet.Add(sheet.ModelSpace(), {.data = Line{{0, 0, 0}, {1, 0, 0}}});
    Block& paper = *sheet.FindBlock("*Paper_Space");
    sheet.Add(paper, {.data = Line{{0, 0, 0}, {100, 100, 0}}});
    sheet.Add(paper, {.data = Circle{.center = {50, 50, 0}, .radius = 10}});
    SaveDxf(sheet, "AC1027", sandbox / "sheet.dxf");
    const Grid cases = {
        {"region.dxf", "1 entity of region.dxf is of a kind that is not read, and was left out: 1 REGION."},
        {"misnamed.dxf", "The drawing misnamed.dxf holds a section named \"ENTITIEZ\" at line 4"},
        {"sheet.dxf", "2 entities of sheet.dxf lie in paper space, which is the sheet and not the drawing's world, and "
                      "were left out: 1 CIRCLE, 1 LINE."}};
    for (const std::vector<Variant>& row : cases) {
        const String drawing = row[0].Text(), said = row[1].Text();
        const String dataset = String(std::filesystem::path(drawing).stem().string());
        const ToolResult merged = Run("CADtoGeodatabase", {drawing, "out.gdb", dataset, "1000"});
        EXPECT_THAT(merged.Log(), testing::HasSubstr(said)) << drawing;
        EXPECT_EQ(merged.Warned(86112), drawing != "sheet.dxf") << merged.Log();
        EXPECT_THAT(Run("ImportCAD", {drawing, dataset + ".gpkg"}).Log(), testing::HasSubstr(said)) << drawing;
        EXPECT_THAT(Run("GetCount", {drawing + "/Polyline"}).Log(), testing::HasSubstr(said)) << drawing;
    }
    EXPECT_THAT(Run("CADtoGeodatabase", {"region.dxf", "out.gdb", "again", "1000"}).Log(),
                testing::HasSubstr("The classes of the drawings region.dxf hold nothing: the feature dataset "
                                   "out.gdb/again was made without feature classes."));
}

/// A drawing that has lost a line or a section's end is read as far as it can be, and says where.
TEST_F(CadToGeodatabase, ADrawingThatLostALineOrAnEndSaysWhere) {
    const auto save = [&](StringView groups, const char* name) {
        String file;
        for (std::istringstream words{String(groups)}; words;)
            if (String word; words >> word)
                file += word + "\n";
        ReplaceFile(sandbox / name, file);
        DamagedOnPurpose(sandbox / name);
    };
    // The TABLES section runs into BLOCKS, whose block a reference in ENTITIES draws.
    save("0 SECTION 2 TABLES 0 TABLE 2 LAYER 0 LAYER 2 Roads 70 0 62 1 6 Continuous 0 ENDTAB "
         "0 SECTION 2 BLOCKS 0 BLOCK 8 0 2 Lamp 70 0 10 0 20 0 30 0 0 LINE 8 0 10 0 20 0 30 0 11 1 21 0 31 0 "
         "0 ENDBLK 8 0 0 ENDSEC 0 SECTION 2 ENTITIES 0 INSERT 8 Roads 2 Lamp 10 5 20 5 30 0 0 ENDSEC 0 EOF",
         "unended.dxf");
    const ToolResult unended = Run("CopyFeatures", {"unended.dxf/Point", "out.gpkg/points"});
    EXPECT_THAT(unended.Log(), testing::HasSubstr("The TABLES section of the drawing unended.dxf has no ENDSEC: it is "
                                                  "taken to end at line 22, where the next section begins."));
    EXPECT_TRUE(unended.Warned(86476)) << unended.Log();
    EXPECT_EQ(ReadGrid("out.gpkg/points", "Layer, RefName"), (Grid{{"Roads", "Lamp"}}));
    // The radius of a circle has lost its value's line.
    save("0 SECTION 2 ENTITIES 0 CIRCLE 8 0 10 1 20 1 30 0 40 0 LINE 8 0 10 0 20 0 30 0 11 1 21 1 31 0 0 ENDSEC 0 EOF",
         "cut.dxf");
    const ToolResult cut = Try("CopyFeatures", {"cut.dxf/Polyline", "out.gpkg/lines"});
    EXPECT_NE(cut.ErrorId(), -1);
    EXPECT_THAT(cut.Log(), testing::HasSubstr("Line 15 of the drawing cut.dxf holds the group code 40, whose value "
                                              "seems to be missing: the line after it, \"0\", is read as its value, "
                                              "and then \"LINE\" stands where a group code must."));
}

TEST_F(CadToGeodatabase, AnArcOfNearlyAWholeTurnKeepsItsCircle) {
    // LibreCAD's kin47.dxf draws a ring as an arc from 225 to 224.99999427 degrees: its ends lie 1e-7 apart, and the
    // grid of the geodatabase, moving them, made GDAL read a circle 1.41 times too large.
    Drawing drawing;
    drawing.Add(drawing.ModelSpace(),
                {.data = Arc{.center = {7.5, 7.5, 0}, .radius = 1.04, .startAngle = 225, .endAngle = 224.99999427}});
    SaveDxf(drawing, "AC1015", sandbox / "ring.dxf");
    Run("CADtoGeodatabase", {"ring.dxf", "out.gdb", "site", "1000"});
    const double length = 2 * std::numbers::pi * 1.04;
    const std::vector<Geometry> ours = ReadShapes("out.gdb/site/Polyline");
    ASSERT_EQ(ours.size(), 1u);
    EXPECT_NEAR(ours[0].Length(), length, 1e-5);
    std::vector<PeerFeature> peer = ReadFeaturesWithGdal(sandbox / "out.gdb");
    std::erase_if(peer, [](const PeerFeature& feature) { return feature.layer != "Polyline"; });
    ASSERT_EQ(peer.size(), 1u);
    OGRGeometry* shape = nullptr;
    ASSERT_EQ(OGRGeometryFactory::createFromWkt(peer[0].wkt.c_str(), nullptr, &shape), 0);
    const std::unique_ptr<OGRGeometry> straight(shape->getLinearGeometry(0.1));
    OGRGeometryFactory::destroyGeometry(shape);
    EXPECT_NEAR(straight->toMultiLineString()->get_Length(), length, 1e-3);
}

TEST_F(CadToGeodatabase, AFailingClassKeepsTheOldDataset) {
    SaveDxf(Sheet(0), "AC1027", sandbox / "a.dxf");
    SaveDxf(Sheet(100), "AC1015", sandbox / "b.dxf");
    Run("CADtoGeodatabase", {"a.dxf", "out.gdb", "site", "1000"});
    environment.overwriteOutputs = true;
    // Stopped while the later classes are merged, the run fails and the dataset is the one it was.
    for (const int steps : {1, 3}) {
        ProgressLog stop;
        stop.stopAt = steps;
        EXPECT_FALSE(Try("CADtoGeodatabase", {"a.dxf;b.dxf", "out.gdb", "site", "1000"}, &stop).ok) << steps;
        EXPECT_EQ(ReadColumn("out.gdb/site/Polyline", "DocName"), (Values{"a.dxf"})) << steps;
        EXPECT_EQ(ReadColumn("out.gdb/site/Point", "DocName"), (Values{"a.dxf"})) << steps;
    }
    EXPECT_EQ(ReadColumn("out.gdb/kept", "name"), (Values{"a"}));
}

TEST_F(CadToGeodatabase, RefusesAScaleOfNothingAndAnOutputInTheWay) {
    SaveDxf(Sheet(0), "AC1027", sandbox / "a.dxf");
    EXPECT_EQ(Try("CADtoGeodatabase", {"a.dxf", "out.gdb", "site", "0"}).ErrorId(), 532);
    Run("CADtoGeodatabase", {"a.dxf", "out.gdb", "site", "1000"});
    EXPECT_EQ(Try("CADtoGeodatabase", {"a.dxf", "out.gdb", "site", "1000"}).ErrorId(), 258);
    // A drawing, which is no feature class, is named for what it is.
    EXPECT_THAT(Try("CopyFeatures", {"a.dxf", "copy.gpkg/roads"}).ErrorText(),
                testing::HasSubstr("It is a CAD drawing."));
    // The layer name that other programs give a drawing's entities is answered with the classes it has here.
    EXPECT_THAT(Try("CopyFeatures", {"a.dxf/entities", "copy.gpkg/roads"}).ErrorText(),
                testing::HasSubstr("A drawing holds the feature classes "));
}

TEST_F(CadToGeodatabase, ALongTextIsKeptWhole) {
    // 320 characters: the drawing's class keeps the first 254 in TxtValue and all in TxtMemo, and the annotation's
    // text is the whole text, whichever way it goes.
    String whole;
    for (int at = 0; whole.size() < 320; ++at)
        whole += Format("Note {} = {}. ", at, String(1, static_cast<char>('A' + at % 26)));
    whole.resize(320);
    Drawing drawing;
    Text text;
    text.value = whole;
    text.height = 2;
    drawing.Add(drawing.ModelSpace(), {.data = text});
    // A multi-line text is read as it shows, without the codes of its font, colour and breaks.
    MText paragraph{.value = "{\\fArial|b1;Line one}\\P\\C1;Line two " + whole};
    paragraph.height = 2;
    drawing.Add(drawing.ModelSpace(), {.data = paragraph});
    SaveDxf(drawing, "AC1027", sandbox / "notes.dxf");
    const String shown = "Line one\nLine two " + whole;
    EXPECT_EQ(ReadGrid("notes.dxf/Annotation", "TxtValue, TxtMemo"),
              (Grid{{whole.substr(0, 254), whole}, {shown.substr(0, 254), shown}}));
    Run("CADtoGeodatabase", {"notes.dxf", "out.gdb", "site", "1000"});
    Run("ImportCADAnnotation", {"notes.dxf/Annotation", "anno.gdb/notes", "1000"});
    for (const StringView annotation : {"out.gdb/site/Annotation", "anno.gdb/notes"}) {
        EXPECT_EQ(ReadColumn(annotation, "TextString"), (Values{whole, shown})) << annotation;
        EXPECT_EQ(ReadColumn(annotation, "TxtMemo"), (Values{whole, shown})) << annotation;
    }
}

TEST_F(CadToGeodatabase, ATextIsOutlinedAsWideAsItsLettersAreDrawn) {
    // Letters of half their width; and, Aligned between two points 8 apart, as high as fills that baseline.
    Drawing drawing;
    for (const double factor : {1.0, 0.5, 0.5}) {
        Text text;
        text.value = "Mill Lane";
        text.height = 2;
        text.widthFactor = factor;
        text.position = {0, 10.0 * drawing.ModelSpace().entities.size(), 0};
        if (drawing.ModelSpace().entities.size() == 2) {
            text.horizontal = 3;
            text.alignment = {8, text.position.y, 0};
        }
        drawing.Add(drawing.ModelSpace(), {.data = text});
    }
    SaveDxf(drawing, "AC1027", sandbox / "lane.dxf");
    EXPECT_EQ(ReadColumn("lane.dxf/Annotation", "TxtWidth"), (Values{1.0, 0.5, 0.5}));
    Run("CADtoGeodatabase", {"lane.dxf", "out.gdb", "site", "1000"});
    const std::vector<Geometry> outlines = ReadShapes("out.gdb/site/Annotation");
    ASSERT_EQ(outlines.size(), 3u);
    // Within the resolution that the .gdb keeps.
    EXPECT_NEAR(outlines[1].Envelope().Width(), outlines[0].Envelope().Width() / 2, 1e-6);
    EXPECT_NEAR(outlines[2].Envelope().xMin, 0, 1e-6);
    EXPECT_NEAR(outlines[2].Envelope().xMax, 8, 1e-6);
}

TEST_F(CadToGeodatabase, NoTextIsCutShortByACodeOfNothing) {
    // Codes of U+0000 stand as they are, in single-line and multi-line texts alike, where a reader of the stored
    // text would see it end before them.
    Drawing drawing;
    for (const char* value : {"abc^@def", "a\\U+0000b"}) {
        Text text;
        text.value = value;
        drawing.Add(drawing.ModelSpace(), {.data = text});
        drawing.Add(drawing.ModelSpace(), {.data = MText{.value = value}});
    }
    SaveDxf(drawing, "AC1027", sandbox / "codes.dxf");
    Run("CopyFeatures", {"codes.dxf/Annotation", "codes.gpkg/texts"});
    EXPECT_EQ(ReadColumn("codes.gpkg/texts", "TxtMemo"), (Values{"abc^@def", "abc^@def", "a\\U+0000b", "a\\U+0000b"}));
}

TEST_F(CadToGeodatabase, ItsMessagesNameTheClassesThatTheDatasetHolds) {
    SaveDxf(Sheet(0), "AC1027", sandbox / "a.dxf");
    // A drawing of no system goes into one as it is; the warning names the class as it is when the run is done.
    const ToolResult result = Run("CADtoGeodatabase", {"a.dxf", "out.gdb", "site", "1000", "EPSG:32633"});
    EXPECT_THAT(result.Log(), testing::HasSubstr("out.gdb/site/Polyline as they are, unprojected"));
    EXPECT_THAT(result.Log(), testing::Not(testing::HasSubstr("_unfinished")));
}

}  // namespace
}  // namespace kessaline
