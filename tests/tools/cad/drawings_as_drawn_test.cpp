/*
 * Makes small drawings, runs the CAD tools on them and checks the tables, logs and drawings that
 * come out. Broken or unusual files are put together as text from group records, since a writer
 * would not produce them; the others are built as a Drawing and saved by SaveDxf. Most tests then
 * go one way, from a drawing into tables by CopyFeatures or ImportCAD, and some go on by
 * ExporttoCAD into a drawing that is read again. Files pass from step to step by name in the
 * fixture's sandbox, so the runs within a test depend on their order.
 */
#include <cmath>
#include <filesystem>

#include "host/data/cad/dxf.h"
#include "support/gdal_peer.h"
#include "support/tool_test.h"

namespace kessaline {
namespace {

using namespace cad;
namespace fs = std::filesystem;

/// The groups of a drawing, a code and a value to a line each.
String Groups(std::initializer_list<std::pair<StringView, StringView>> groups) {
    String text;
    for (const auto& [code, value] : groups)
        text += Format("{}\n{}\n", code, value);
    return text;
}

/// An R12 drawing of the given records of entities only, as old writers and small scripts make them.
String EntitiesOnly(StringView records) {
    // Four lines stand before the records and four after them, and the line numbers expected in
    // the messages below count on that. The records must end in a line break, as ENDSEC follows
    // directly.
    return Groups({{"0", "SECTION"}, {"2", "ENTITIES"}}) + String(records) + Groups({{"0", "ENDSEC"}, {"0", "EOF"}});
}

// An upright line from (x, 0) to (x, 5) on layer 0, in 18 lines of text with the handle on the
// fourth. An empty handle leaves the group in place with a blank value, which is not the same as a
// record without one.
String LineRecord(StringView handle, double x) {
    return Groups({{"0", "LINE"}, {"5", handle}, {"8", "0"}}) +
           Format("10\n{}\n20\n0\n30\n0\n11\n{}\n21\n5\n31\n0\n", x, x);
}

class DrawingsAsDrawn : public ToolTest {};

// Three faults that could make a reader give up: text after the end, blank handles and repeated
// handles. Each must give the full count of lines, a warning of its own and handles that differ
// from one another.
TEST_F(DrawingsAsDrawn, OneOddGroupNeverRefusesTheDrawing) {
    // An empty drawing, saved for the tables and handles of a complete file. The hand-made
    // drawings have no tables, and so no layer record whose handle an entity could take.
    SaveDxf(Drawing(), "AC1015", sandbox / "usual.dxf");
    String usual = ReadFile(sandbox / "usual.dxf");
    // An entity that takes the handle of layer 0, and one that takes the handle of the entity before it.
    const Handle layerZero = LoadDxf(sandbox / "usual.dxf").FindLayer("0")->handle;
    // Three lines but two clashes: the first 7A0 counts as the rightful holder, and the second 7A0
    // and the one with the layer's handle are the "2 entities" of the message.
    const String repeated = LineRecord("7A0", 0) + LineRecord("7A0", 1) + LineRecord(HandleText(layerZero), 2);
    // The search includes the line ending that SaveDxf writes, so it finds the section's name as a
    // whole line.
    const size_t entities = usual.find("ENTITIES\r\n");
    ASSERT_NE(entities, String::npos);
    // Ten characters are the 8 of ENTITIES and its CR and LF, so the records land as the first of
    // the section. Their own lines end in a bare LF, and the reader has to take both endings in
    // one file.
    usual.insert(entities + 10, repeated);
    ReplaceFile("repeated.dxf", usual);
    const struct {
        String name, text;
        int64_t lines;
        int warning;
        StringView said;
    } cases[] = {
        {"trash.dxf", EntitiesOnly(LineRecord("1", 0)) + "ignore\ninvalid\ndata\n", 1, 86490,
         "goes on after its EOF, from line 27 (\"ignore\")"},
        {"empty.dxf", EntitiesOnly(LineRecord("", 0) + LineRecord("", 1) + LineRecord("2B", 2)), 3, 86491,
         "handles of no value, the first at line 8"},
        {"repeated.dxf", usual, 3, 86492,
         "2 entities of repeated.dxf hold handles that the drawing gives something "
         "else too, the first 7A0"},
    };
    // The repeated drawing is already on disk; the other two are written as their turn comes.
    for (const auto& drawing : cases) {
        if (drawing.name != "repeated.dxf")
            ReplaceFile(drawing.name, drawing.text);
        const ToolResult result = Run("GetCount", {drawing.name + "/Polyline"});
        EXPECT_EQ(result.Output("row_count"), Format("{}", drawing.lines)) << drawing.name;
        EXPECT_TRUE(result.Warned(drawing.warning)) << result.Log();
        EXPECT_THAT(result.Log(), testing::HasSubstr(drawing.said));
        // Every handle is one entity's own, for Import CAD too.
        Run("ImportCAD", {drawing.name, "stage.gdb"});
        Values handles = ReadColumn("stage.gdb/Entity", "Handle");
        EXPECT_EQ(handles.size(), static_cast<size_t>(drawing.lines)) << drawing.name;
        // Sorting brings equal handles together, so that adjacent_find finds a repeat wherever it
        // stood.
        std::ranges::sort(handles);
        EXPECT_EQ(std::ranges::adjacent_find(handles), handles.end()) << drawing.name;
        // The next case writes the same stage.gdb again, which is to replace the one from this
        // case.
        environment.overwriteOutputs = true;
    }
}

// A reader that turned handles into numbers and back, or folded them to one case, would fail on
// one of the two files, as 8a and 8A are the same number. The expected order is that of the file
// and not of the handles.
TEST_F(DrawingsAsDrawn, HandlesKeepTheCaseTheyAreWrittenIn) {
    ReplaceFile("lower.dxf", EntitiesOnly(LineRecord("8a", 0) + LineRecord("1f", 1) + LineRecord("10", 2)));
    ReplaceFile("upper.dxf", EntitiesOnly(LineRecord("8A", 0)));
    Run("CopyFeatures", {"lower.dxf/Polyline", "out.gpkg/lower"});
    Run("CopyFeatures", {"upper.dxf/Polyline", "out.gpkg/upper"});
    EXPECT_EQ(ReadColumn("out.gpkg/lower", "Handle"), (Values{"8a", "1f", "10"}));
    EXPECT_EQ(ReadColumn("out.gpkg/upper", "Handle"), (Values{"8A"}));
    Run("ImportCAD", {"lower.dxf", "stage.gdb"});
    EXPECT_EQ(ReadColumn("stage.gdb/Entity", "Handle"), (Values{"8a", "1f", "10"}));
}

TEST_F(DrawingsAsDrawn, AnAttributeDefinitionOutsideABlockIsTheTextOfItsDefault) {
    Drawing drawing;
    AttributeDefinition definition;
    definition.value = "default value";
    definition.tag = "TAG";
    definition.position = {3, 4, 0};
    definition.height = 2;
    // The same definition is added again to a block below, so that its place alone decides whether
    // it is read as a text.
    drawing.Add(drawing.ModelSpace(), {.data = definition});
    Text text;
    text.value = "plain text";
    drawing.Add(drawing.ModelSpace(), {.data = text});
    // One in a block is the form of its references' attributes, and no text of its own.
    drawing.Add(drawing.AddBlock("Form"), {.data = definition});
    SaveDxf(drawing, "AC1027", sandbox / "attdef.dxf");
    Run("CopyFeatures", {"attdef.dxf/Annotation", "out.gpkg/texts"});
    // Two rows from three entities, the definition in the block being left out. The height of 1.0
    // is the default of a Text, as none was set above.
    EXPECT_EQ(ReadGrid("out.gpkg/texts", "Entity, TxtValue, TxtHt"),
              (Grid{{"AttDef", "default value", 2.0}, {"Text", "plain text", 1.0}}));
    EXPECT_EQ(ReadShapes("out.gpkg/texts")[0].VertexAt(0).x, 3);
    // Exported, it is a text again.
    Run("ExporttoCAD", {"out.gpkg/texts", "DXF_R2013", "back.dxf"});
    Run("CopyFeatures", {"back.dxf/Annotation", "out.gpkg/back"});
    // The Entity column said AttDef for the first row, and still the export must write something
    // that is read as an annotation with the same text.
    EXPECT_EQ(ReadColumn("out.gpkg/back", "TxtValue"), (Values{"default value", "plain text"}));
}

// The empty text gets through CopyFeatures and is dropped by the export, which counts it in its
// message.
TEST_F(DrawingsAsDrawn, ATextOfNoCharactersIsLeftOutOfADesign) {
    Drawing drawing;
    // Placed at (5, 5), away from the other two entities, so that an element written for it after
    // all would show in the shapes by its coordinates.
    MText empty;
    empty.position = {5, 5, 0};
    drawing.Add(drawing.ModelSpace(), {.data = empty});
    Text kept;
    kept.value = "kept";
    drawing.Add(drawing.ModelSpace(), {.data = kept});
    drawing.Add(drawing.ModelSpace(), {.data = PointEntity{{7, 7, 0}}});
    SaveDxf(drawing, "AC1027", sandbox / "texts.dxf");
    Run("CopyFeatures", {"texts.dxf/Annotation", "out.gpkg/texts"});
    Run("CopyFeatures", {"texts.dxf/Point", "out.gpkg/points"});
    // Two inputs go into one design, and the message names the list as it was given, joined by a
    // semicolon.
    const ToolResult written = Run("ExporttoCAD", {"out.gpkg/texts;out.gpkg/points", "DGN_V8", "out.dgn"});
    EXPECT_THAT(written.Log(), testing::HasSubstr("1 text of out.gpkg/texts;out.gpkg/points holds no characters"));
    // The text and the point (a line of no length, as a design holds a point) are there; the empty text is no
    // element.
    std::vector<String> shapes;
    // Read by GDAL, so that the design is not judged by the code that wrote it.
    for (const PeerFeature& feature : ReadFeaturesWithGdal(sandbox / "out.dgn"))
        shapes.push_back(feature.wkt);
    EXPECT_EQ(shapes, (std::vector<String>{"POINT (0.0 0.0)", "LINESTRING (7.0 7.0,7.0 7.0)"}));
}

TEST_F(DrawingsAsDrawn, AMeshGoesBackAsTheFacesItIsReadAs) {
    // A polyface mesh of a flat face and an upright one.
    Polyline3d mesh{{.flags = 64, .meshSize = {6, 2}}};
    // The corners come first, marked 64 | 128 as points of a polyface mesh; they are the 6 of
    // `meshSize`.
    for (const Point3 corner : {Point3{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 1}})
        mesh.vertices.push_back({.position = corner, .flags = 64 | 128});
    // Face records carry 128 alone and name corners counted from 1, not 0. So {1, 2, 6, 5} is (0,
    // 0, 0), (1, 0, 0), (1, 0, 1), (0, 0, 1), the upright face, which shares the edge from 1 to 2
    // with the flat one.
    for (const std::array<int, 4> face : {std::array{1, 2, 3, 4}, {1, 2, 6, 5}})
        mesh.vertices.push_back({.flags = 128, .face = face});
    Drawing drawing;
    drawing.Add(drawing.ModelSpace(), {.data = mesh});
    SaveDxf(drawing, "AC1027", sandbox / "mesh.dxf");
    Run("CopyFeatures", {"mesh.dxf/MultiPatch", "out.gpkg/faces"});
    // Whatever kind its Entity names, the multipatch is written as its faces.
    ASSERT_EQ(ReadColumn("out.gpkg/faces", "Entity"), Values{"3d Polyline"});
    Run("ExporttoCAD", {"out.gpkg/faces", "DXF_R2013", "back.dxf"});
    const Drawing back = LoadDxf(sandbox / "back.dxf");
    ASSERT_EQ(back.ModelSpace().entities.size(), 2u);
    for (const Entity& entity : back.ModelSpace().entities)
        EXPECT_TRUE(std::holds_alternative<Face>(entity.data)) << DxfName(entity.data);
    // One row went out and two come back: each face is an entity of its own now. The count of no
    // polylines below rules out that the name "3d Polyline" in the Entity column decided the kind.
    EXPECT_EQ(Run("GetCount", {"back.dxf/MultiPatch"}).Output("row_count"), "2");
    EXPECT_EQ(Run("GetCount", {"back.dxf/Polyline"}).Output("row_count"), "0");
}

// Follows a sheet through both ways of writing into an existing drawing: appending to it, and
// starting a new one from it as a seed.
TEST_F(DrawingsAsDrawn, AppendedOrSeededADrawingKeepsTheViewportsOfItsSheets) {
    Drawing sheet;
    sheet.Add(sheet.ModelSpace(), {.data = cad::Line{{0, 0, 0}, {10, 10, 0}}});
    // The second block is the paper space, here and in the drawings read back below.
    Block& paper = sheet.blocks[1];
    // Carried as raw groups under its type name, so the test asks that an entity kept in this form
    // is written back too. The two viewports differ in the x of their group 10.
    const auto viewport = [](double x) {
        return Entity{.data = OtherEntity{.type = "VIEWPORT",
                                          .groups = {TaggedValue::Of(100, String("AcDbViewport")),
                                                     TaggedValue::Of(10, Point3{x, 5, 0}), TaggedValue::Of(40, 8.0),
                                                     TaggedValue::Of(41, 8.0), TaggedValue::Of(69, int64_t{2})}}};
    };
    sheet.Add(paper, viewport(5));
    // The second viewport gets the dictionary and the first has none, which is why entity 1 is
    // looked at below. The reference is used before the title is added, as a further Add to the
    // same block may move its entities.
    Entity& window = sheet.Add(paper, viewport(15));
    // What hangs from a viewport is owned by it.
    const Handle dictionary = sheet.ExtensionDictionary(window.common);
    // Hangs at the end of a chain of viewport, extension dictionary and record; losing the
    // viewport would leave the rest with an owner that is gone.
    sheet.AddObject(dictionary, "NOTE", Xrecord{{TaggedValue::Of(1, String("kept"))}});
    Text title;
    title.value = "Sheet";
    sheet.Add(paper, {.data = title});
    SaveDxf(sheet, "AC1027", sandbox / "sheet.dxf");
    // Appending changes its file, so it works on a copy and sheet.dxf stays as it was for the
    // seeded run.
    fs::copy_file(sandbox / "sheet.dxf", sandbox / "appended.dxf");
    MakeFeatures("in.gpkg/wells", "Layer TEXT 10", {{"POINT (3 3)", "Wells"}});
    // Reading the drawing says nothing of its viewports.
    EXPECT_THAT(Run("GetCount", {"sheet.dxf/Polyline"}).Log(), testing::HasSubstr("1 entity of sheet.dxf lies in paper "
                                                                                  "space, which is the sheet and not "
                                                                                  "the drawing's world, and was left "
                                                                                  "out: 1 TEXT."));
    Run("ExporttoCAD", {"in.gpkg/wells", "DXF_R2013", "appended.dxf", "#", "Append_To_Existing_Files"});
    Run("ExporttoCAD", {"in.gpkg/wells", "DXF_R2013", "seeded.dxf", "#", "#", "sheet.dxf"});
    for (const StringView name : {"appended.dxf", "seeded.dxf"}) {
        const Drawing drawing = LoadDxf(sandbox / name);
        std::vector<String> kinds;
        for (const Entity& entity : drawing.blocks[1].entities)
            kinds.emplace_back(DxfName(entity.data));
        // Checks the order as well as the presence: the sheet's entities are to stand as they did.
        EXPECT_EQ(kinds, (std::vector<String>{"VIEWPORT", "VIEWPORT", "TEXT"})) << name;
        ASSERT_EQ(drawing.blocks[1].entities.size(), 3u);
        // Every object's owner is still there.
        const std::vector<Handle> handles = drawing.Handles();
        // An owner of 0 means that the object has none; any other must be a handle that the
        // drawing still holds.
        for (const auto& [handle, object] : drawing.objects)
            EXPECT_TRUE(object.owner == 0 || std::ranges::find(handles, object.owner) != handles.end())
                << name << ": " << HandleText(handle) << " is owned by " << HandleText(object.owner);
        const Entity& kept = drawing.blocks[1].entities[1];
        ASSERT_NE(kept.common.extensionDictionary, 0u) << name;
        EXPECT_TRUE(drawing.Entry(kept.common.extensionDictionary, "NOTE")) << name;
        // The sheet's own line and the one well that was exported.
        EXPECT_EQ(drawing.ModelSpace().entities.size(), 2u) << name;
    }
}

// Of the two names, the Cyrillic one is counted and "Café" is not: the message speaks of 1
// feature, since the accented letter is one that the old release can hold.
TEST_F(DrawingsAsDrawn, EscapesOfCharactersThatAnOldReleaseLacksAreSaid) {
    MakeFeatures("in.gpkg/roads", "Layer TEXT 40",
                 {{"LINESTRING (0 0, 1 1)", "Дороги"}, {"LINESTRING (0 0, 2 2)", "Café"}});
    const ToolResult old = Run("ExporttoCAD", {"in.gpkg/roads", "DXF_R2000", "old.dxf"});
    EXPECT_THAT(old.Log(), testing::HasSubstr("1 feature of in.gpkg/roads has a layer name or text with characters "
                                              "that a DXF before R2007"));
    EXPECT_THAT(ReadFile(sandbox / "old.dxf"), testing::HasSubstr("\\U+0414"));
    // Read back, they are the characters again; a later release holds them as they are and says nothing.
    Run("CopyFeatures", {"old.dxf/Polyline", "out.gpkg/old"});
    EXPECT_EQ(ReadColumn("out.gpkg/old", "Layer"), (Values{"Дороги", "Café"}));
    EXPECT_FALSE(Run("ExporttoCAD", {"in.gpkg/roads", "DXF_R2013", "new.dxf"}).Warned(86115));
}

TEST_F(DrawingsAsDrawn, AHatchFillsAsItsStyleSays) {
    // Three squares one within the other, 30, 20 and 10 wide, hatched in the normal, outer and ignore styles.
    Drawing drawing;
    // The style also moves its squares 100 to the side, so the three hatches do not touch.
    for (const int style : {0, 1, 2}) {
        Hatch hatch;
        hatch.style = style;
        for (const double half : {15.0, 10.0, 5.0}) {
            // All three loops are marked external, so the flags do not tell a hole from an
            // outline; that has to come from how the squares lie within each other.
            HatchLoop loop{.flags = HatchLoop::c_external | HatchLoop::c_polyline};
            for (const auto& [x, y] : {std::pair{-half, -half}, {half, -half}, {half, half}, {-half, half}})
                loop.vertices.push_back({.x = x + 100 * style, .y = y});
            hatch.loops.push_back(loop);
        }
        drawing.Add(drawing.ModelSpace(), {.common = {.layer = Format("style{}", style)}, .data = hatch});
    }
    SaveDxf(drawing, "AC1027", sandbox / "hatches.dxf");
    Run("CopyFeatures", {"hatches.dxf/Polygon", "out.gpkg/areas"});
    std::vector<double> areas;
    for (const Geometry& area : ReadShapes("out.gpkg/areas"))
        areas.push_back(area.Area());
    // The squares have areas of 900, 400 and 100. The normal style fills every other ring, 900 -
    // 400 + 100 = 600; the outer style stops at the first hole, 900 - 400 = 500; the ignore style
    // fills the whole 900. These are whole numbers, so they can be compared exactly.
    EXPECT_EQ(areas, (std::vector<double>{600, 500, 900}));
    Run("ImportCAD", {"hatches.dxf", "stage.gdb"});
    // The second area is the outer style's, which shows that ImportCAD follows the styles too.
    EXPECT_EQ(ReadShapes("stage.gdb/Area")[1].Area(), 500);
}

TEST_F(DrawingsAsDrawn, LinesOfNoEndAreAUnitOfTheirDirectionAndSaidSo) {
    Drawing drawing;
    drawing.Add(drawing.ModelSpace(), {.data = Ray{{1, 2, 3}, {0, 1, 0}}});
    drawing.Add(drawing.ModelSpace(), {.data = XLine{{{0, 5, 0}, {0.6, 0.8, 0}}}});
    SaveDxf(drawing, "AC1027", sandbox / "rays.dxf");
    const ToolResult read = Run("CopyFeatures", {"rays.dxf/Polyline", "out.gpkg/lines"});
    EXPECT_THAT(read.Log(), testing::HasSubstr("2 rays and construction lines of rays.dxf, which have no end, are read "
                                               "as lines of one unit from their base points along their directions."));
    const std::vector<Geometry> lines = ReadShapes("out.gpkg/lines");
    ASSERT_EQ(lines.size(), 2u);
    // The ray starts at y = 2 and runs along (0, 1, 0), so one unit ends at 3. The other line goes
    // from (0, 5) to (0.6, 5.8), whose length of sqrt(0.36 + 0.64) is 1 but for rounding.
    EXPECT_EQ(lines[0].VertexAt(1).y, 3);
    EXPECT_NEAR(lines[1].Length(), 1, 1e-12);
    EXPECT_EQ(lines[1].VertexAt(0).y, 5);
    EXPECT_TRUE(Run("ImportCAD", {"rays.dxf", "stage.gdb"}).Warned(86493));
}

TEST_F(DrawingsAsDrawn, AReferenceOfRowsAndColumnsIsAPointInEachCell) {
    Drawing drawing;
    drawing.Add(drawing.AddBlock("Tree"), {.data = Circle{{0, 0, 0}, 1}});
    // Two rows of three, turned a quarter round.
    drawing.Add(drawing.ModelSpace(), {.data = Insert{.block = "Tree",
                                                      .position = {100, 0, 0},
                                                      .rotation = 90,
                                                      .columns = 3,
                                                      .rows = 2,
                                                      .columnSpacing = 10,
                                                      .rowSpacing = 5}});
    // Without rows and columns a reference stays a single point.
    drawing.Add(drawing.ModelSpace(), {.data = Insert{.block = "Tree", .position = {7, 7, 0}}});
    SaveDxf(drawing, "AC1027", sandbox / "grid.dxf");
    Run("CopyFeatures", {"grid.dxf/Point", "out.gpkg/points"});
    std::vector<std::pair<double, double>> points;
    // Rounded to nine decimals, since the cosine of 90 degrees comes out as a tiny number and not
    // as 0.
    for (const Geometry& point : ReadShapes("out.gpkg/points"))
        points.emplace_back(std::round(point.VertexAt(0).x * 1e9) / 1e9, std::round(point.VertexAt(0).y * 1e9) / 1e9);
    // The quarter turn sends the step between columns up and the step between rows to the left.
    // The last cell lies at (20, 5) in the grid, which turns to (-5, 20) and with the position
    // (100, 0) gives (95, 20). The cells come row by row.
    EXPECT_EQ(points, (std::vector<std::pair<double, double>>{
                          {100, 0}, {100, 10}, {100, 20}, {95, 0}, {95, 10}, {95, 20}, {7, 7}}));
}

TEST_F(DrawingsAsDrawn, AClippedImageIsTheFrameOfWhatItShows) {
    // Images of 100 by 100 pixels of a tenth each: whole, clipped to a rectangle of pixels 20 to 60, to a triangle,
    // and clipped with clipping off.
    Drawing drawing;
    // Two points in `clip` are opposite corners of a rectangle, and more are the corners of a
    // polygon, which need not repeat the first. With `clipping` false the points are kept but must
    // have no effect.
    const auto image = [](double x, std::vector<std::array<double, 2>> clip, bool clipping) {
        return Entity{.data = RasterImage{.position = {x, 0, 0},
                                          .u = {0.1, 0, 0},
                                          .v = {0, 0.1, 0},
                                          .pixelsU = 100,
                                          .pixelsV = 100,
                                          .clipping = clipping,
                                          .clip = std::move(clip)}};
    };
    drawing.Add(drawing.ModelSpace(), image(0, {}, false));
    drawing.Add(drawing.ModelSpace(), image(20, {{20, 20}, {60, 60}}, true));
    drawing.Add(drawing.ModelSpace(), image(40, {{-0.5, 99.5}, {99.5, 99.5}, {-0.5, -0.5}}, true));
    drawing.Add(drawing.ModelSpace(), image(60, {{20, 20}, {60, 60}}, false));
    SaveDxf(drawing, "AC1027", sandbox / "images.dxf");
    Run("CopyFeatures", {"images.dxf/Polygon", "out.gpkg/frames"});
    const std::vector<Geometry> frames = ReadShapes("out.gpkg/frames");
    ASSERT_EQ(frames.size(), 4u);
    std::vector<double> areas;
    for (const Geometry& frame : frames)
        areas.push_back(std::round(frame.Area() * 1e9) / 1e9);
    // The whole image is 10 by 10. Pixels 20 to 60 span 40 * 0.1 = 4 each way, so 16. The triangle
    // covers half of the full 100 pixels each way, so 50. The last has the same points as the
    // second but shows everything.
    EXPECT_EQ(areas, (std::vector<double>{100, 16, 50, 100}));
    // The rectangle's pixels count from the top.
    EXPECT_NEAR(frames[1].Envelope().xMin, 22.05, 1e-9);
    // Pixel coordinates point at the centres of pixels, so half a pixel is added: from the top at
    // 10, 10 - 60.5 * 0.1 = 3.95 here and 10 - 20.5 * 0.1 = 7.95 below. Across, 20 + 20.5 * 0.1
    // gives the 22.05 above.
    EXPECT_NEAR(frames[1].Envelope().yMin, 3.95, 1e-9);
    EXPECT_NEAR(frames[1].Envelope().yMax, 7.95, 1e-9);
}

TEST_F(DrawingsAsDrawn, ExplodedAClippedReferenceStagesWhatItsClipBoundaryShows) {
    Drawing drawing;
    drawing.Add(drawing.AddBlock("Part"), {.data = cad::Line{{-3, 0, 0}, {3, 0, 0}}});
    // As with the viewport, the reference is used for its dictionary before another entity joins
    // the model space.
    Entity& clipped = drawing.Add(drawing.ModelSpace(), {.data = Insert{.block = "Part", .position = {5, 5, 0}}});
    // A rectangle from 4 to 6 across, in the world as the reference stood: the block's system is 5 and 5 off it.
    const Handle extension = drawing.ExtensionDictionary(clipped.common);
    // A clip is found by its path of names, from the reference's extension dictionary through
    // ACAD_FILTER to SPATIAL, so both keys must be spelt so.
    const Handle filters = drawing.AddObject(extension, "ACAD_FILTER", Dictionary{}).handle;
    std::vector<TaggedValue> groups = {TaggedValue::Of(100, String("AcDbFilter")),
                                       TaggedValue::Of(100, String("AcDbSpatialFilter")),
                                       TaggedValue::Of(70, int64_t{2}),
                                       TaggedValue::Of(10, Point3{4, 0, 0}),
                                       TaggedValue::Of(10, Point3{6, 10, 0}),
                                       TaggedValue::Of(71, int64_t{1})};
    // Two matrices of three rows by four, row by row. The first undoes the reference's position,
    // hence -5 in x and y, and the second changes nothing.
    for (const double value :
         {1., 0., 0., -5., 0., 1., 0., -5., 0., 0., 1., 0., 1., 0., 0., 0., 0., 1., 0., 0., 0., 0., 1., 0.})
        groups.push_back(TaggedValue::Of(40, value));
    drawing.AddObject(filters, "SPATIAL", OtherObject{.type = "SPATIAL_FILTER", .groups = groups});
    // An unclipped reference to the same block, which shows that the clip belongs to the reference
    // and not to the block.
    drawing.Add(drawing.ModelSpace(), {.data = Insert{.block = "Part", .position = {50, 5, 0}}});
    SaveDxf(drawing, "AC1027", sandbox / "clipped.dxf");
    Run("ImportCAD", {"clipped.dxf", "stage.gdb", "#", "Explode_Complex"});
    std::vector<std::pair<double, double>> lines;
    for (const Geometry& line : ReadShapes("stage.gdb/Line"))
        lines.emplace_back(line.Envelope().xMin, line.Length());
    // The block's line runs from -3 to 3. At x = 5 it would reach from 2 to 8 and is cut to 4 to
    // 6, a length of 2; at x = 50 it keeps its full 6 from 47 on.
    EXPECT_EQ(lines, (std::vector<std::pair<double, double>>{{4, 2}, {47, 6}}));
}

}  // namespace
}  // namespace kessaline
