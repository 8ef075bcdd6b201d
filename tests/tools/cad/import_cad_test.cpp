#include <set>
#include <sstream>

#include <ogr_geometry.h>

#include "host/data/cad/cad_document.h"
#include "host/data/cad/dgn_design.h"
#include "host/data/cad/dxf.h"
#include "host/data/gdal_formats.h"
#include "support/gdal_peer.h"
#include "support/tight_disk.h"
#include "support/tool_test.h"

namespace kessaline {
namespace {

using namespace cad;

/// A drawing with a line on its own layer, a text, and a reference to a block that holds a circle and a line.
Drawing Site() {
    Drawing drawing;
    drawing.AddLayer("Roads").color = 3;
    Block& tree = drawing.AddBlock("Tree");
    drawing.Add(tree, {.data = Circle{{0, 0, 0}, 1}});
    drawing.Add(tree, {.data = cad::Line{{0, 0, 0}, {0, 2, 0}}});
    Block& model = drawing.ModelSpace();
    drawing.Add(model, {.common = {.layer = "Roads"}, .data = LwPolyline{.vertices = {{0, 0}, {10, 0}, {10, 10}}}});
    Text text;
    text.value = "Main Street";
    text.position = {1, 2, 0};
    drawing.Add(model, {.data = text});
    drawing.Add(model, {.data = Insert{.block = "Tree", .position = {20, 20, 0}}});
    return drawing;
}

class ImportCad : public ToolTest {};

TEST_F(ImportCad, StagesDrawingsAndWhatTheirBlocksHold) {
    SaveDxf(Site(), "AC1027", sandbox / "a.dxf");
    SaveDxf(Site(), "AC1015", sandbox / "b.dxf");
    ReplaceFile("cut.dxf", "0\nSECTION\n2\nENTITIES\n0\n");
    const ToolResult result = Run("ImportCAD", {"a.dxf;cut.dxf;b.dxf", "stage"});
    EXPECT_EQ(result.Output("out_personal_gdb"), "stage.gdb");
    // The drawing cut short is passed over, with its reader's reason.
    EXPECT_TRUE(result.Warned(513));
    EXPECT_NE(result.Log().find("cut.dxf cannot be read, and was passed over: The drawing cut.dxf ends in the middle"),
              String::npos)
        << result.Log();
    EXPECT_EQ(ReadColumn("stage.gdb/CadDoc", "DocVer"), (Values{"AC1027", "AC1015"}));
    // The circle and line of each drawing's block stay unstaged, and each drawing says so.
    EXPECT_EQ(std::ranges::count_if(result.messages, [](const GPMessage& m) { return m.id == 86476; }), 2);
    EXPECT_THAT(result.Log(), testing::HasSubstr("1 block reference of a.dxf is read as a point, and what its block "
                                                 "holds is in none of its classes."));
    // Entities are numbered over the whole import; the second drawing's belong to it.
    EXPECT_EQ(ReadGrid("stage.gdb/Entity", "EntID, DocID, OwnerID, CadType"), (Grid{{1, 1, -1, "LW Pline"},
                                                                                    {2, 1, -1, "Text"},
                                                                                    {3, 1, -1, "Insert"},
                                                                                    {4, 2, -1, "LW Pline"},
                                                                                    {5, 2, -1, "Text"},
                                                                                    {6, 2, -1, "Insert"}}));
    EXPECT_EQ(ReadColumn("stage.gdb/TxtProp", "TxtValue"), (Values{"Main Street", "Main Street"}));
    EXPECT_EQ(ReadGrid("stage.gdb/CadLayer", "LyrName, LyrColor").size(), 4u);
    // Each table and class whose rows belong to entities is indexed by EntID.
    for (const StringView staging : {"stage.gdb", "exploded.gpkg"}) {
        if (staging == "exploded.gpkg") {
            EXPECT_FALSE(Run("ImportCAD", {"a.dxf", "exploded.gpkg", "#", "Explode_Complex"}).Warned(86476));
        }
        for (const StringView table : {"Entity", "Attrib", "XData", "MSLink", "TxtProp", "XtrProp", "CadStaging/Area",
                                       "CadStaging/Line", "CadStaging/Point", "CadLayer", "CadStaging/CadDoc"}) {
            const std::vector<TableIndex> indexes = OpenTable(sandbox / Format("{}/{}", staging, table))->Indexes();
            const bool byEntity = std::ranges::any_of(
                indexes, [](const TableIndex& index) { return index.fields == StringArray{"EntID"}; });
            EXPECT_EQ(byEntity, !table.ends_with("CadLayer") && !table.ends_with("CadDoc")) << staging << " " << table;
        }
    }

    // Exploded, a block's entities follow their reference with it as their owner.
    EXPECT_EQ(ReadGrid("exploded.gpkg/Entity", "EntID, OwnerID, CadType"),
              (Grid{{1, -1, "LW Pline"}, {2, -1, "Text"}, {3, -1, "Insert"}, {4, 3, "Circle"}, {5, 3, "Line"}}));
    EXPECT_EQ(ReadColumn("exploded.gpkg/Line", "EntID"), (Values{1, 4, 5}));
}

/// Reals with a decimal comma are read as the numbers they mean, which other readers take otherwise: said once, with
/// the first of them, by each tool that reads the drawing.
TEST_F(ImportCad, ADrawingOfDecimalCommasIsReadAsItMeansAndSaysSo) {
    ReplaceFile("comma.dxf", "0\nSECTION\n2\nENTITIES\n0\nLINE\n8\n0\n10\n0,1\n20\n0,1\n11\n2,5\n21\n0\n"
                             "0\nLINE\n8\n0\n10\n2,5\n20\n0\n11\n2,5\n21\n3,5\n0\nENDSEC\n0\nEOF\n");
    DamagedOnPurpose("comma.dxf");
    const auto said =
        testing::HasSubstr("The drawing comma.dxf writes reals with a decimal comma, the first \"0,1\" at "
                           "line 10: they are read as the numbers that they mean");
    for (const StringArray& call : {StringArray{"ImportCAD", "comma.dxf", "stage.gpkg"},
                                    StringArray{"CopyFeatures", "comma.dxf/Polyline", "l.gpkg/l"}}) {
        SCOPED_TRACE(call[0]);
        const ToolResult result = Run(call[0], StringArray(call.begin() + 1, call.end()));
        EXPECT_EQ(std::ranges::count_if(result.messages, [](const GPMessage& m) { return m.id == 86478; }), 1)
            << result.Log();
        EXPECT_THAT(result.Log(), said);
    }
    EXPECT_EQ(ReadShapes("l.gpkg/l").at(0).VertexAt(1).x, 2.5);
    ReplaceFile("point.dxf",
                "0\nSECTION\n2\nENTITIES\n0\nLINE\n8\n0\n10\n0.1\n20\n0\n11\n2.5\n21\n0\n0\nENDSEC\n0\nEOF\n");
    EXPECT_FALSE(Run("ImportCAD", {"point.dxf", "point.gpkg"}).Warned(86478));
}

TEST_F(ImportCad, SectionsItDoesNotUseAreReadPast) {
    // A thumbnail's section holds groups that are no records; a drawing cut in it is still cut short. Some writers
    // end the header after its first variable and give the others after it.
    SaveDxf(Site(), "AC1027", sandbox / "plain.dxf");
    const String plain = ReadFile(sandbox / "plain.dxf");
    const size_t end = plain.rfind("EOF");
    ASSERT_NE(end, String::npos);
    const size_t line = plain.rfind('\n', plain.rfind('\n', end - 1) - 1) + 1;
    const String thumbnail = "0\nSECTION\n2\nTHUMBNAILIMAGE\n90\n8\n310\n28000000B4000000\n0\nENDSEC\n";
    ReplaceFile("thumbnail.dxf", plain.substr(0, line) + thumbnail + plain.substr(line));
    ReplaceFile("cut.dxf", plain.substr(0, line) + thumbnail.substr(0, thumbnail.find("0\nENDSEC")));
    size_t first = plain.find("$ACADVER");
    for (int lines = 0; lines < 3; ++lines)
        first = plain.find('\n', first) + 1;
    ReplaceFile("early.dxf", plain.substr(0, first) + "0\nENDSEC\n" + plain.substr(first));
    // Cut after its entities, in a drawing that gives no extent, which is then measured as its entities are
    // staged: passed over before any of them is, and the drawings after it are read.
    const size_t extent = plain.find("$EXTMIN"), nextVariable = plain.rfind('\n', plain.find("$EXTMAX") - 2) + 1;
    ASSERT_NE(extent, String::npos);
    const String stated =
        plain.substr(0, extent) + "$EXTMIN\n10\n1e20\n20\n1e20\n30\n1e20\n" + plain.substr(nextVariable);
    const size_t objects = stated.find("OBJECTS");
    ASSERT_NE(objects, String::npos);
    ReplaceFile("late.dxf", stated.substr(0, stated.find('\n', (objects + stated.rfind("EOF")) / 2) + 1));
    const ToolResult result = Run("ImportCAD", {"thumbnail.dxf;plain.dxf;late.dxf;early.dxf;cut.dxf", "stage.gdb"});
    EXPECT_THAT(result.Log(), testing::HasSubstr("late.dxf cannot be read, and was passed over: The drawing"));
    EXPECT_EQ(ReadColumn("stage.gdb/Entity", "DocID"), (Values{1, 1, 1, 2, 2, 2, 3, 3, 3}));
    EXPECT_EQ(ReadColumn("stage.gdb/CadDoc", "DocVer"), (Values{"AC1027", "AC1027", "AC1027"}));
    const std::vector<Geometry> lines = ReadShapes("stage.gdb/Line");
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], lines[1]);
    EXPECT_EQ(lines[0], lines[2]);
    EXPECT_NE(result.Log().find("cut.dxf cannot be read, and was passed over: The drawing cut.dxf does not end"),
              String::npos)
        << result.Log();
}

TEST_F(ImportCad, NestedReferencesComposeTheirPlacements) {
    // INNER holds a circle at (1, 1); TREE holds INNER at its origin; model space holds TREE at a scale of 2 and three
    // rotations, and FOREST, which holds TREE turned and moved: the circle lies where every reference around it puts
    // it.
    Drawing drawing;
    drawing.Add(drawing.AddBlock("INNER"), {.data = Circle{{1, 1, 0}, 0.5}});
    Text label;
    label.value = "Oak";
    label.position = {1, 1, 0};
    label.height = 0.5;
    label.rotation = 10;
    drawing.Add(*drawing.FindBlock("INNER"), {.data = label});
    drawing.Add(drawing.AddBlock("TREE"), {.data = Insert{.block = "INNER"}});
    Block& forest = drawing.AddBlock("FOREST");
    forest.base = {1, 0, 0};
    drawing.Add(forest, {.data = Insert{.block = "TREE", .position = {5, 3, 0}, .scale = {3, 3, 1}, .rotation = 20}});
    for (const double rotation : {0.0, 15.0, 30.0})
        drawing.Add(drawing.ModelSpace(), {.data = Insert{.block = "TREE",
                                                          .position = {100 + rotation * 2 / 3, 200, 0},
                                                          .scale = {2, 2, 1},
                                                          .rotation = rotation}});
    drawing.Add(drawing.ModelSpace(),
                {.data = Insert{.block = "FOREST", .position = {100, 200, 0}, .scale = {2, 2, 1}, .rotation = 15}});
    SaveDxf(drawing, "AC1027", sandbox / "nested.dxf");
    // The domain that the drawing gives holds what the references place, beyond the references themselves.
    Run("ImportCAD", {"nested.dxf", "stage.gdb", "#", "Explode_Complex"});
    EXPECT_EQ(ReadGrid("stage.gdb/Entity", "OwnerID, CadType"), (Grid{{-1, "Insert"},
                                                                      {1, "Insert"},
                                                                      {2, "Circle"},
                                                                      {2, "Text"},
                                                                      {-1, "Insert"},
                                                                      {5, "Insert"},
                                                                      {6, "Circle"},
                                                                      {6, "Text"},
                                                                      {-1, "Insert"},
                                                                      {9, "Insert"},
                                                                      {10, "Circle"},
                                                                      {10, "Text"},
                                                                      {-1, "Insert"},
                                                                      {13, "Insert"},
                                                                      {14, "Insert"},
                                                                      {15, "Circle"},
                                                                      {15, "Text"}}));
    // Its text is turned by every reference around it, and scaled by them.
    EXPECT_EQ(ReadGrid("stage.gdb/TxtProp", "TxtRotate, TxtHt"),
              (Grid{{10.0, 1.0}, {25.0, 1.0}, {40.0, 1.0}, {45.0, 3.0}}));
    const std::vector<Geometry> circles = ReadShapes("stage.gdb/Line");
    const std::vector<std::tuple<double, double, double>> expected = {{102, 202, 1},
                                                                      {111.414213562, 202.449489743, 1},
                                                                      {120.732050808, 202.732050808, 1},
                                                                      {107.647945987, 216.222478202, 3}};
    ASSERT_EQ(circles.size(), expected.size());
    for (size_t at = 0; at < expected.size(); ++at) {
        const WKSEnvelope box = circles[at].Envelope();
        const auto [x, y, radius] = expected[at];
        EXPECT_NEAR((box.xMin + box.xMax) / 2, x, 1e-4) << at;
        EXPECT_NEAR((box.yMin + box.yMax) / 2, y, 1e-4) << at;
        EXPECT_NEAR((box.xMax - box.xMin) / 2, radius, 1e-4) << at;
    }
}

TEST_F(ImportCad, AReferenceOfRowsAndColumnsPlacesItsBlockInEachCell) {
    // A line placed in 3 columns 10 apart and 2 rows 5 apart, the whole turned by 90 degrees about (100, 0), as GDAL's
    // additional-entities.dxf places its block, with an attribute; a reference of no columns, which places it once;
    // and a reference within a block, with an attribute of its own.
    Drawing drawing;
    Block& tick = drawing.AddBlock("TICK");
    drawing.Add(tick, {.data = Line{{0, 0, 0}, {1, 0, 0}}});
    AttributeDefinition definition;
    definition.tag = "NAME";
    definition.position = {0, 1, 0};
    drawing.Add(tick, {.data = definition});
    const auto named = [](StringView value, Point3 position, double rotation, double height) {
        InsertAttribute attribute;
        attribute.attribute.tag = "NAME";
        attribute.attribute.value = String(value);
        attribute.attribute.position = position;
        attribute.attribute.rotation = rotation;
        attribute.attribute.height = height;
        return attribute;
    };
    drawing.Add(drawing.AddBlock("OUTER"),
                {.data = Insert{.block = "TICK", .position = {5, 0, 0}, .attributes = {named("IN", {5, 1, 0}, 0, 1)}}});
    drawing.Add(drawing.ModelSpace(), {.data = Insert{.block = "TICK",
                                                      .position = {100, 0, 0},
                                                      .scale = {2, 2, 1},
                                                      .rotation = 90,
                                                      .columns = 3,
                                                      .rows = 2,
                                                      .columnSpacing = 10,
                                                      .rowSpacing = 5,
                                                      .attributes = {named("A1", {98, 0, 0}, 90, 2)}}});
    drawing.Add(drawing.ModelSpace(), {.data = Insert{.block = "TICK", .position = {0, 50, 0}, .columns = 0}});
    drawing.Add(drawing.ModelSpace(),
                {.data = Insert{.block = "OUTER", .position = {0, 100, 0}, .scale = {2, 2, 1}, .rotation = 90}});
    SaveDxf(drawing, "AC1027", sandbox / "array.dxf");
    Run("ImportCAD", {"array.dxf", "stage.gpkg", "#", "Explode_Complex"});
    using Places = std::set<std::tuple<String, double, double>>;
    const auto placed = [](const String& name, WKSPoint at) {
        return std::tuple(name, std::round(at.x * 1e6) / 1e6, std::round(at.y * 1e6) / 1e6);
    };
    Places starts;
    for (const Geometry& line : ReadShapes("stage.gpkg/Line")) {
        EXPECT_NEAR(line.Length(), line.VertexAt(0).y == 50 ? 1 : 2, 1e-9);
        starts.insert(placed("", line.XY()[0]));
    }
    EXPECT_EQ(starts, (Places{{"", 100, 0},
                              {"", 100, 10},
                              {"", 100, 20},
                              {"", 95, 0},
                              {"", 95, 10},
                              {"", 95, 20},
                              {"", 0, 50},
                              {"", 0, 110}}));
    // Each cell carries the attribute where ezdxf's cells of the array have it, and the reference within the block
    // its own, turned and scaled with the block.
    Places texts;
    const Grid values = ReadGrid("stage.gpkg/TxtProp", "EntID, TxtValue, TxtRotate, TxtHt");
    const Grid points = ReadGrid("stage.gpkg/Point", "EntID");
    const std::vector<Geometry> shapes = ReadShapes("stage.gpkg/Point");
    ASSERT_EQ(points.size(), shapes.size());
    for (size_t at = 0; at < points.size(); ++at)
        for (const Values& text : values)
            if (text[0] == points[at][0]) {
                EXPECT_NEAR(*text[2].ToDouble(), 90, 1e-9);
                EXPECT_NEAR(*text[3].ToDouble(), 2, 1e-9);
                texts.insert(placed(text[1].ToText(), shapes[at].XY()[0]));
            }
    EXPECT_EQ(texts, (Places{{"A1", 98, 0},
                             {"A1", 98, 10},
                             {"A1", 98, 20},
                             {"A1", 93, 0},
                             {"A1", 93, 10},
                             {"A1", 93, 20},
                             {"IN", -2, 110}}));
    EXPECT_EQ(ReadColumn("stage.gpkg/Attrib", "AttrStr"), (Values{"A1", "A1", "A1", "A1", "A1", "A1", "IN"}));
    // GDAL places the six lines of the array too, each with its attribute (and refuses the reference of no columns).
    size_t lines = 0, attributes = 0;
    for (const PeerFeature& feature : ReadFeaturesWithGdal(sandbox / "array.dxf")) {
        lines += feature.wkt.starts_with("LINESTRING");
        attributes += feature.fields.contains("Text") && feature.fields.at("Text") == "A1";
    }
    EXPECT_EQ(attributes, 6u);
    EXPECT_GE(lines, 6u);
}

/// How far the line strays from a curve, by points along the curve.
double Straying(const Geometry& line, const std::function<Point3(double)>& curve) {
    double most = 0;
    for (int step = 0; step <= 20000; ++step) {
        const Point3 point = curve(step / 20000.0);
        double least = std::numeric_limits<double>::infinity();
        for (size_t at = 1; at < line.VertexCount(); ++at) {
            const Vertex a = line.VertexAt(at - 1), b = line.VertexAt(at);
            const double dx = b.x - a.x, dy = b.y - a.y, length2 = dx * dx + dy * dy;
            const double along =
                length2 > 0 ? std::clamp(((point.x - a.x) * dx + (point.y - a.y) * dy) / length2, 0.0, 1.0) : 0;
            least = std::min(least, std::hypot(point.x - a.x - along * dx, point.y - a.y - along * dy));
        }
        most = std::max(most, least);
    }
    return most;
}

TEST_F(ImportCad, ATableIsAReferenceOfTheBlockThatDrawsItsCells) {
    // A table of one cell as drawings keep it: the anonymous block *T1 draws its lines and text, and the table's own
    // groups after its block reference's give margins, flags and a point that are no scale, rows or place of it.
    const StringView groups = R"(0 SECTION 2 BLOCKS 0 BLOCK 8 0 2 *T1 70 1 10 0 20 0 30 0 3 *T1
        0 LINE 8 0 10 0 20 0 30 0 11 40 21 0 31 0 0 LINE 8 0 10 0 20 -10 30 0 11 40 21 -10 31 0
        0 TEXT 8 0 10 2 20 -8 30 0 40 2.5 1 Oak 0 ENDBLK 8 0 0 ENDSEC
        0 SECTION 2 ENTITIES 0 ACAD_TABLE 8 Tables 100 AcDbEntity 8 Tables 100 AcDbBlockReference 2 *T1
        10 100 20 50 30 0 100 AcDbTable 280 0 11 1 21 0 31 0 90 22 91 1 92 1 40 1.5 41 1.5 70 1 71 1
        10 7 20 7 30 0 141 10 142 40 171 1 172 0 1 Oak 0 ENDSEC 0 EOF)";
    String file;
    for (std::istringstream words{String(groups)}; words;)
        if (String word; words >> word)
            file += word + "\n";
    ReplaceFile(sandbox / "table.dxf", file);
    // Read as the reference of its block, as a block reference is, where it was left out as a kind not read.
    const ToolResult copied = Run("CopyFeatures", {"table.dxf/Point", "copy.gpkg/tables"});
    EXPECT_EQ(ReadGrid("copy.gpkg/tables", "Entity, RefName, Layer, @wkt"),
              (Grid{{"Insert", "*T1", "Tables", "POINT Z (100 50 0)"}}));
    EXPECT_TRUE(copied.Warned(86476)) << copied.Log();
    EXPECT_FALSE(copied.Warned(86108)) << copied.Log();
    // Exploded, its cells are staged where ezdxf draws them: the block moved to the table's insertion point.
    const ToolResult staged = Run("ImportCAD", {"table.dxf", "stage.gpkg", "#", "Explode_Complex"});
    EXPECT_FALSE(staged.Warned(86108)) << staged.Log();
    EXPECT_EQ(ReadGrid("stage.gpkg/Entity", "EntID, OwnerID, CadType"),
              (Grid{{1, -1, "Insert"}, {2, 1, "Line"}, {3, 1, "Line"}, {4, 1, "Text"}}));
    EXPECT_EQ(ReadColumn("stage.gpkg/Line", "@wkt"),
              (Values{"LINESTRING Z (100 50 0, 140 50 0)", "LINESTRING Z (100 40 0, 140 40 0)"}));
    EXPECT_EQ(ReadGrid("stage.gpkg/Point", "EntID, @wkt"),
              (Grid{{1, "POINT Z (100 50 0)"}, {4, "POINT Z (102 42 0)"}}));
    EXPECT_EQ(ReadColumn("stage.gpkg/TxtProp", "TxtValue"), (Values{"Oak"}));
    // A table whose direction is turned: its block, which draws the cells as they lie, is moved and not turned again,
    // as ezdxf draws it.
    String turned = file;
    turned.replace(turned.find("\n11\n1\n21\n0\n"), 11, "\n11\n0\n21\n1\n");
    ReplaceFile(sandbox / "turned.dxf", turned);
    Run("ImportCAD", {"turned.dxf", "turned.gpkg", "#", "Explode_Complex"});
    EXPECT_EQ(ReadColumn("turned.gpkg/Line", "@wkt"), ReadColumn("stage.gpkg/Line", "@wkt"));
    EXPECT_EQ(ReadColumn("turned.gpkg/Point", "@wkt"), ReadColumn("stage.gpkg/Point", "@wkt"));
    // A drawing that Export to CAD appends to keeps it as the table that it is, with all its groups.
    const std::vector<TaggedValue> groupsRead =
        std::get<Insert>(LoadDxf(sandbox / "table.dxf").ModelSpace().entities.at(0).data).table;
    EXPECT_EQ(groupsRead.at(0), (TaggedValue{100, String("AcDbBlockReference")}));
    EXPECT_EQ(groupsRead.size(), 19u);
    MakeFeatures("in.gpkg/roads", "Layer TEXT 10", {{"LINESTRING (0 0, 1 1)", "Roads"}});
    Run("ExporttoCAD", {"in.gpkg/roads", "DXF_R2013", "table.dxf", "#", "Append_To_Existing_Files"});
    const Drawing appended = LoadDxf(sandbox / "table.dxf");
    ASSERT_EQ(appended.ModelSpace().entities.size(), 2u);
    const Entity& table = appended.ModelSpace().entities[0];
    EXPECT_EQ(DxfName(table.data), "ACAD_TABLE");
    EXPECT_EQ(table.common.layer, "Tables");
    EXPECT_EQ(std::get<Insert>(table.data).table, groupsRead);
}

TEST_F(ImportCad, CurvesAreLinesWithinAThousandthOfThem) {
    // A whole ellipse of 30 by 15 and a half one, a spline that bends, and an arc of a block stretched to twice its
    // width, which cannot stay an arc.
    Drawing drawing;
    Block& model = drawing.ModelSpace();
    drawing.Add(model, {.data = Ellipse{.center = {0, 0, 0}, .majorAxis = {30, 0, 0}, .ratio = 0.5}});
    drawing.Add(model, {.data = Ellipse{.center = {100, 0, 0},
                                        .majorAxis = {0, 30, 0},
                                        .ratio = 0.5,
                                        .startParameter = 0,
                                        .endParameter = std::numbers::pi}});
    Spline spline{.degree = 3,
                  .knots = {0, 0, 0, 0, 1, 2, 3, 3, 3, 3},
                  .controlPoints = {{0, 50, 0}, {20, 90, 0}, {40, 10, 0}, {60, 90, 0}, {80, 10, 0}, {100, 50, 0}}};
    drawing.Add(model, {.data = spline});
    // Its twin as some writers leave it: the count of its knots, but no values, and fit points near the curve.
    Spline bare = spline;
    bare.knots.clear();
    bare.fitPoints = {{0, 50, 0}, {30, 60, 0}, {70, 40, 0}, {100, 50, 0}};
    drawing.Add(model, {.data = bare});
    drawing.Add(drawing.AddBlock("WIDE"), {.data = Arc{.center = {0, 0, 0}, .radius = 100, .endAngle = 90}});
    drawing.Add(drawing.ModelSpace(), {.data = Insert{.block = "WIDE", .position = {200, 0, 0}, .scale = {2, 1, 1}}});
    SaveDxf(drawing, "AC1027", sandbox / "curves.dxf");
    Run("ImportCAD", {"curves.dxf", "stage.gdb", "EPSG:32633;XYDomain=-1000,-1000,1000,1000", "Explode_Complex"});
    const std::vector<Geometry> lines = ReadShapes("stage.gdb/Line");
    ASSERT_EQ(lines.size(), 5u);
    const std::function<Point3(double)> curves[] = {
        [](double t) {
            return Point3{30 * std::cos(2 * std::numbers::pi * t), 15 * std::sin(2 * std::numbers::pi * t), 0};
        },
        [](double t) {
            return Point3{100 - 15 * std::sin(std::numbers::pi * t), 30 * std::cos(std::numbers::pi * t), 0};
        },
        [&](double t) { return SplinePointAt(spline, 3 * t); }, [&](double t) { return SplinePointAt(spline, 3 * t); },
        [](double t) {
            return Point3{200 + 200 * std::cos(t * std::numbers::pi / 2), 100 * std::sin(t * std::numbers::pi / 2), 0};
        }};
    for (size_t at = 0; at < lines.size(); ++at) {
        // The staging rounds coordinates to 0.0001.
        EXPECT_LE(Straying(lines[at], curves[at]), 0.001 + 1e-4) << at;
        EXPECT_LT(lines[at].VertexCount(), 2000u) << at;
    }
}

/// The rings of the polygons and the closed lines that GDAL reads from a dataset, as GDAL's own curves.
std::vector<std::unique_ptr<OGRCurve>> RingsReadByGdal(const String& path) {
    std::vector<std::unique_ptr<OGRCurve>> rings;
    const std::function<void(const OGRGeometry&)> walk = [&](const OGRGeometry& shape) {
        if (const auto* polygon = dynamic_cast<const OGRCurvePolygon*>(&shape)) {
            for (const OGRCurve* ring : *polygon)
                rings.emplace_back(ring->clone());
        } else if (const auto* collection = dynamic_cast<const OGRGeometryCollection*>(&shape)) {
            for (const OGRGeometry* part : *collection)
                walk(*part);
        } else if (const auto* curve = dynamic_cast<const OGRCurve*>(&shape)) {
            rings.emplace_back(curve->clone());
        }
    };
    for (const PeerFeature& feature : ReadFeaturesWithGdal(path)) {
        OGRGeometry* shape = nullptr;
        if (!feature.wkt.empty() && OGRGeometryFactory::createFromWkt(feature.wkt.c_str(), nullptr, &shape) == 0) {
            walk(*shape);
            OGRGeometryFactory::destroyGeometry(shape);
        }
    }
    return rings;
}

TEST_F(ImportCad, WholeCirclesAndEllipsesEndWhereTheyStartForEveryReader) {
    // A circle of 100 about the origin, which the sine of a whole turn left open by 2.4e-14; a whole ellipse off the
    // axes; a circle of a block placed turned; a hatch of one whole circular edge; a closed polyline whose last
    // vertex lies 1e-12 off its first.
    Drawing drawing;
    drawing.Add(drawing.AddBlock("RING"), {.data = Circle{{10, 0, 0}, 7}});
    Block& model = drawing.ModelSpace();
    drawing.Add(model, {.data = Circle{{0, 0, 0}, 100}});
    drawing.Add(model, {.data = Ellipse{.center = {300, 0, 0}, .majorAxis = {40, 30, 0}, .ratio = 0.3}});
    drawing.Add(model, {.data = Insert{.block = "RING", .position = {0, 300, 0}, .rotation = 30}});
    Hatch hatch;
    hatch.loops.push_back(
        {.edges = {{.kind = HatchEdge::Kind::Arc, .start = {500, 500, 0}, .radius = 100, .endAngle = 360}}});
    drawing.Add(model, {.data = hatch});
    drawing.Add(model,
                {.data = LwPolyline{.closed = true,
                                    .vertices = {{.x = 700}, {.x = 710}, {.x = 710, .y = 10}, {.x = 700 + 1e-12}}}});
    SaveDxf(drawing, "AC1015", sandbox / "round.dxf");
    Run("ImportCAD", {"round.dxf", "stage.gpkg", "#", "Explode_Complex"});
    Run("CopyFeatures", {"round.dxf/Polygon", "copy.gpkg/rings"});
    Run("CADtoGeodatabase", {"round.dxf", "copy.gpkg", "ds", "1000"});
    // Staged areas and lines, copied rings and the dataset's polygons and lines, as GDAL reads them.
    for (const StringView dataset : {"stage.gpkg", "copy.gpkg"}) {
        const auto rings = RingsReadByGdal(sandbox / dataset);
        EXPECT_EQ(rings.size(), dataset == "stage.gpkg" ? 10u : 11u) << dataset;
        for (const auto& ring : rings) {
            EXPECT_TRUE(ring->get_IsClosed()) << dataset;
            const std::unique_ptr<OGRLineString> straight(ring->CurveToLine(0.01));
            EXPECT_TRUE(straight->get_IsClosed()) << dataset;
            // GDAL measures each as we do: the circle about the origin is 628.3 long, not 400.
            if (straight->getX(0) == 100) {
                EXPECT_NEAR(straight->get_Length(), 200 * std::numbers::pi, 0.01) << dataset;
            }
        }
    }
    for (const Geometry& area : ReadShapes("stage.gpkg/Area"))
        for (size_t path = 0; path < area.PathCount(); ++path)
            EXPECT_EQ(area.PathXY(path).front(), area.PathXY(path).back());
}

TEST_F(ImportCad, EllipticHatchEdgesEndWhereTheirAnglesPoint) {
    // One outline drawn both ways: an edge of an ellipse 120 by 10 about (15, 5) from the angle of 90 degrees to that
    // of 45 (given as seen from below when clockwise), then two lines back. The angles are angles, not the ellipse's
    // parameters: the edge ends at (10.0173, 9.9827), where the first line starts.
    const auto outline = [](bool counterClockwise) {
        const Point3 a{10.0172712087756, 9.982728791224404, 0}, b{13.30276262356028, 8.266309444692355, 0},
            c{9.999999999999998, 5.000000000000003, 0};
        HatchLoop loop{.edges = {{.kind = HatchEdge::Kind::Ellipse,
                                  .start = {15, 5, 0},
                                  .end = {0, 60, 0},
                                  .radius = 0.0833333333333333,
                                  .startAngle = counterClockwise ? 89.99999999999996 : -45,
                                  .endAngle = counterClockwise ? 404.9999999999998 : 270,
                                  .counterClockwise = counterClockwise}}};
        for (const auto& [from, to] : counterClockwise ? std::vector{std::pair{a, b}, std::pair{b, c}}
                                                       : std::vector{std::pair{c, b}, std::pair{b, a}})
            loop.edges.push_back({.kind = HatchEdge::Kind::Line, .start = from, .end = to});
        Hatch hatch;
        hatch.loops = {loop};
        return hatch;
    };
    Drawing drawing;
    drawing.Add(drawing.ModelSpace(), {.data = outline(true)});
    drawing.Add(drawing.ModelSpace(), {.data = outline(false)});
    SaveDxf(drawing, "AC1015", sandbox / "hatch.dxf");
    Run("CopyFeatures", {"hatch.dxf/Polygon", "copy.gdb/areas"});
    const std::vector<Geometry> areas = ReadShapes("copy.gdb/areas");
    ASSERT_EQ(areas.size(), 2u);
    // The area of the outline is 934.263; within a thousandth of the curve, the pieces cut off 0.02 of it.
    for (const Geometry& area : areas) {
        EXPECT_NEAR(area.Area(), 934.25, 0.015);
        EXPECT_EQ(area.XY().front(), area.XY().back());
    }
}

TEST_F(ImportCad, ALoopOfEdgesThatClosesAndStartsAgainIsTwoRings) {
    // One loop of lines round a unit square and then round a square of 2 beside it, as a drawing of symbols holds
    // its hatches: two rings of 1 and 4, where one ring through both crossed itself.
    HatchLoop loop;
    for (const auto& [x, size] : {std::pair{0.0, 1.0}, {5.0, 2.0}}) {
        const Point3 corners[] = {{x, 0, 0}, {x + size, 0, 0}, {x + size, size, 0}, {x, size, 0}};
        for (size_t at = 0; at < 4; ++at)
            loop.edges.push_back({.kind = HatchEdge::Kind::Line, .start = corners[at], .end = corners[(at + 1) % 4]});
    }
    Hatch hatch;
    hatch.loops = {loop};
    Drawing drawing;
    drawing.Add(drawing.ModelSpace(), {.data = hatch});
    SaveDxf(drawing, "AC1015", sandbox / "hatch.dxf");
    Run("CopyFeatures", {"hatch.dxf/Polygon", "copy.gpkg/areas"});
    const std::vector<Geometry> areas = ReadShapes("copy.gpkg/areas");
    ASSERT_EQ(areas.size(), 1u);
    EXPECT_EQ(areas[0].PathCount(), 2u);
    EXPECT_DOUBLE_EQ(areas[0].Area(), 5);
}

TEST_F(ImportCad, EntitiesWithoutShapeAreNamedAsRead) {
    // Arcs and circles of no radius and a solid whose corners lie in line, as drawings of other programs' tests hold
    // them, beside a circle that is whole.
    Drawing drawing;
    Block& model = drawing.ModelSpace();
    drawing.Add(model, {.data = Circle{{0, 0, 0}, 0}});
    drawing.Add(model, {.data = Arc{.center = {5, 5, 0}, .endAngle = 90}});
    drawing.Add(model, {.data = Circle{{1, 1, 0}, 0}});
    drawing.Add(model, {.data = Circle{{1, 1, 0}, 1}});
    drawing.Add(model, {.data = Solid{{.corners = {{{1, 2, 0}, {0.5, 2, 0}, {1, 2, 0}, {0.5, 2, 0}}}}}});
    // A line that ends where it starts, as openscad's open-polyline.dxf closes its outline.
    drawing.Add(model, {.data = Line{{3, 3, 0}, {3, 3, 0}}});
    SaveDxf(drawing, "AC1015", sandbox / "null.dxf");
    const ToolResult result = Run("ImportCAD", {"null.dxf", "stage.gpkg"});
    EXPECT_TRUE(result.Warned(119));
    EXPECT_THAT(result.Log(), testing::HasSubstr("5 entities of null.dxf give no shape"));
    EXPECT_THAT(result.Log(), testing::HasSubstr("Entity lists them: 1 Arc, 2 Circle, 1 Line, 1 Solid."));
    EXPECT_EQ(ReadColumn("stage.gpkg/Entity", "CadType"),
              (Values{"Circle", "Arc", "Circle", "Circle", "Solid", "Line"}));
    EXPECT_EQ(ReadColumn("stage.gpkg/Line", "EntID"), (Values{4}));
}

TEST_F(ImportCad, AttributesFarFromTheirReferenceLieInTheDomain) {
    // Two references whose attributes stand well outside the box of the references themselves, in a drawing whose
    // header states none: a .gdb takes only shapes inside its domain.
    Drawing drawing;
    drawing.Add(drawing.AddBlock("TAG"), {.data = PointEntity{.position = {0, 0, 0}}});
    const auto attribute = [](StringView tag, Point3 at) {
        InsertAttribute made;
        made.attribute.tag = tag;
        made.attribute.value = "v";
        made.attribute.position = at;
        return made;
    };
    drawing.Add(
        drawing.ModelSpace(),
        {.data = Insert{.block = "TAG", .position = {10, 20, 0}, .attributes = {attribute("A", {-20.3, 30, 0})}}});
    drawing.Add(
        drawing.ModelSpace(),
        {.data = Insert{.block = "TAG", .position = {110, -10, 0}, .attributes = {attribute("B", {74.3, -28, 0})}}});
    drawing.extentMin = {1e20, 1e20, 1e20};
    drawing.extentMax = {-1e20, -1e20, -1e20};
    SaveDxf(drawing, "AC1015", sandbox / "attrib.dxf");
    for (const String staging : {"stage.gdb", "stage.gpkg"}) {
        Run("ImportCAD", {"attrib.dxf", staging});
        EXPECT_EQ(ReadColumn(Format("{}/Entity", staging), "CadType"),
                  (Values{"Insert", "Attribute", "Insert", "Attribute"}));
        const std::vector<Geometry> points = ReadShapes(Format("{}/Point", staging));
        ASSERT_EQ(points.size(), 4u);
        EXPECT_NEAR(points[1].VertexAt(0).x, -20.3, 1e-3);
        EXPECT_NEAR(points[3].VertexAt(0).y, -28, 1e-3);
    }
}

TEST_F(ImportCad, HelixIsReadAsTheSplineItIsDrawnAs) {
    // A helix of a quarter turn as GDAL's test drawings hold one: its spline, then its own axis, start, turns and
    // height, whose points are none of the spline's. Then a region, which is not read, and a viewport, which draws
    // nothing.
    const StringView groups = R"(0 SECTION 2 ENTITIES 0 HELIX 5 D4 100 AcDbEntity 8 0 100 AcDbSpline
        70 0 71 3 72 8 73 4 74 0 40 0 40 0 40 0 40 0 40 1 40 1 40 1 40 1
        10 10 20 0 30 0 10 10 20 5.5 30 1 10 5.5 20 10 30 2 10 0 20 10 30 3
        100 AcDbHelix 90 31 91 105 10 0 20 0 30 0 11 10 21 0 31 0 12 0 22 0 32 1 40 10 41 0.25 42 12
        0 REGION 8 0 100 AcDbEntity 100 AcDbModelerGeometry 70 1 0 VIEWPORT 8 0 10 0 20 0 0 ENDSEC 0 EOF)";
    String file;
    for (std::istringstream words{String(groups)}; words;)
        if (String word; words >> word)
            file += word + "\n";
    ReplaceFile("helix.dxf", file);
    DamagedOnPurpose("helix.dxf");
    const ToolResult result = Run("ImportCAD", {"helix.dxf", "stage.gpkg"});
    EXPECT_FALSE(result.Warned(119)) << result.Log();
    EXPECT_THAT(result.Log(), testing::HasSubstr("1 entity of helix.dxf is of a kind that is not read, and was left "
                                                 "out: 1 REGION."));
    EXPECT_EQ(ReadColumn("stage.gpkg/Entity", "CadType"), (Values{"Spline"}));
    const std::vector<Geometry> lines = ReadShapes("stage.gpkg/Line");
    ASSERT_EQ(lines.size(), 1u);
    const Vertex start = lines[0].VertexAt(0), end = lines[0].VertexAt(lines[0].VertexCount() - 1);
    EXPECT_EQ(std::tuple(start.x, start.y, start.z), std::tuple(10.0, 0.0, 0.0));
    EXPECT_EQ(std::tuple(end.x, end.y, end.z), std::tuple(0.0, 10.0, 3.0));
    EXPECT_GT(lines[0].VertexCount(), 10u);
}

TEST_F(ImportCad, MeshesAreReadAsFaces) {
    // A cube as a polyface mesh: 8 vertices, then 6 face records that name them from 1, one with a hidden edge;
    // and a polygon mesh of 3 by 2 vertices, closed across its rows.
    Polyline3d cube{{.flags = 64, .meshSize = {8, 6}}};
    for (const Point3 corner :
         {Point3{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}})
        cube.vertices.push_back({.position = corner, .flags = 64 | 128});
    for (const std::array<int, 4> face :
         {std::array{1, 2, 3, 4}, {5, 6, 7, 8}, {1, 2, 6, 5}, {2, 3, 7, 6}, {3, 4, 8, 7}, {4, -1, 5, 8}})
        cube.vertices.push_back({.flags = 128, .face = face});
    Polyline3d sheet{{.flags = 16 | 1, .meshSize = {3, 2}}};
    for (const Point3 corner : {Point3{10, 0, 0}, {10, 0, 1}, {11, 0, 0}, {11, 0, 1}, {11, 1, 0}, {11, 1, 1}})
        sheet.vertices.push_back({.position = corner, .flags = 64});
    Drawing drawing;
    drawing.Add(drawing.ModelSpace(), {.data = cube});
    drawing.Add(drawing.ModelSpace(), {.data = sheet});
    for (const StringView version : {"AC1015", "AC1027"}) {
        SaveDxf(drawing, version, sandbox / "mesh.dxf");
        // What it writes reads back as it was, and GDAL reads the cube as a surface of its 6 faces.
        const auto& read = std::get<Polyline3d>(LoadDxf(sandbox / "mesh.dxf").ModelSpace().entities[0].data);
        EXPECT_EQ(read.flags, 64);
        EXPECT_EQ(read.meshSize, (std::array{8, 6}));
        ASSERT_EQ(read.vertices.size(), 14u);
        EXPECT_EQ(read.vertices[13].face, (std::array{4, -1, 5, 8}));
        const std::vector<PeerFeature> peer = ReadFeaturesWithGdal(sandbox / "mesh.dxf");
        ASSERT_FALSE(peer.empty());
        EXPECT_TRUE(peer[0].wkt.starts_with("POLYHEDRALSURFACE")) << peer[0].wkt;
        EXPECT_EQ(std::ranges::count(peer[0].wkt, '(') - 1, 12) << peer[0].wkt;

        Run("ImportCAD", {"mesh.dxf", "stage.gdb"});
        // Each face is a ring of its own; the mesh has no line.
        const std::vector<Geometry> areas = ReadShapes("stage.gdb/Area");
        ASSERT_EQ(areas.size(), 2u) << version;
        EXPECT_EQ(areas[0].PathCount(), 6u);
        EXPECT_EQ(areas[0].VertexCount(), 30u);
        EXPECT_EQ(areas[0].Envelope().xMax, 1);
        // The last face names its first corner as -1, for a hidden edge: it holds that corner all the same.
        bool firstCorner = false;
        for (size_t at = 25; at < 30; ++at) {
            const Vertex corner = areas[0].VertexAt(at);
            EXPECT_EQ(corner.x, 0);
            firstCorner = firstCorner || (corner.y == 0 && corner.z == 0);
        }
        EXPECT_TRUE(firstCorner);
        EXPECT_EQ(areas[1].PathCount(), 3u);
        // None is a hole in another, whether it faces up, down or sideways, for GDAL too.
        EXPECT_EQ(areas[0].PartCount(), 6u);
        EXPECT_EQ(areas[1].PartCount(), 3u);
        Run("ImportCAD", {"mesh.dxf", "stage.gpkg"});
        std::vector<PeerFeature> staged = ReadFeaturesWithGdal(sandbox / "stage.gpkg");
        std::erase_if(staged, [](const PeerFeature& feature) { return feature.layer != "Area"; });
        ASSERT_EQ(staged.size(), 2u);
        // Six polygons of a ring each.
        EXPECT_EQ(std::ranges::count(staged[0].wkt, '('), 1 + 6 * 2) << staged[0].wkt;
        EXPECT_EQ(ReadColumn("stage.gdb/Line", "EntID"), Values{});
        // The drawing's MultiPatch class holds each mesh as patches of its faces.
        Run("CopyFeatures", {"mesh.dxf/MultiPatch", "patches.gpkg/faces"});
        const std::vector<Geometry> patches = ReadShapes("patches.gpkg/faces");
        ASSERT_EQ(patches.size(), 2u);
        EXPECT_EQ(patches[0].PathCount(), 6u);
        EXPECT_EQ(patches[1].PathCount(), 3u);
        environment.overwriteOutputs = true;
    }
}

/// The text of a DXF file with its sections in another order, by name; the others keep theirs after them.
String WithSectionsFirst(const String& text, std::initializer_list<StringView> first) {
    std::vector<std::pair<String, String>> sections;
    String rest;
    std::istringstream lines(text);
    for (String code, value; std::getline(lines, code) && std::getline(lines, value);) {
        if (Trim(code) == "0" && Trim(value) == "SECTION") {
            String name, nameCode;
            std::getline(lines, nameCode);
            std::getline(lines, name);
            sections.emplace_back(String(Trim(name)), Format("{}\n{}\n{}\n{}\n", code, value, nameCode, name));
        } else if (sections.empty() || (Trim(code) == "0" && Trim(value) == "EOF")) {
            rest += Format("{}\n{}\n", code, value);
        } else {
            sections.back().second += Format("{}\n{}\n", code, value);
        }
    }
    String ordered;
    for (const StringView name : first)
        for (const auto& [section, body] : sections)
            if (section == name)
                ordered += body;
    for (const auto& [section, body] : sections)
        if (std::ranges::find(first, section) == first.end())
            ordered += body;
    return ordered + rest;
}

TEST_F(ImportCad, EntitiesBeforeTheTablesAreReadWithTheirLayersAndBlocks) {
    SaveDxf(Site(), "AC1027", sandbox / "usual.dxf");
    ReplaceFile("entities.dxf", WithSectionsFirst(ReadFile(sandbox / "usual.dxf"), {"HEADER", "ENTITIES"}));
    ASSERT_LT(ReadFile(sandbox / "entities.dxf").find("ENTITIES"), ReadFile(sandbox / "entities.dxf").find("TABLES"));
    for (const StringView drawing : {"usual", "entities"}) {
        Run("ImportCAD", {Format("{}.dxf", drawing), Format("{}.gdb", drawing), "#", "Explode_Complex"});
        EXPECT_EQ(ReadGrid(Format("{}.gdb/CadLayer", drawing), "LyrName, LyrColor"),
                  ReadGrid("usual.gdb/CadLayer", "LyrName, LyrColor"))
            << drawing;
        EXPECT_EQ(ReadGrid(Format("{}.gdb/Entity", drawing), "EntID, OwnerID, CadType, Layer"),
                  (Grid{{1, -1, "LW Pline", "Roads"},
                        {2, -1, "Text", "0"},
                        {3, -1, "Insert", "0"},
                        {4, 3, "Circle", "0"},
                        {5, 3, "Line", "0"}}))
            << drawing;
        EXPECT_EQ(ReadColumn(Format("{}.dxf/Polyline", drawing), "Color"), ReadColumn("usual.dxf/Polyline", "Color"));
    }
}

TEST_F(ImportCad, TheDrawingsGiveTheDomain) {
    SaveDxf(Site(), "AC1027", sandbox / "a.dxf");
    Run("ImportCAD", {"a.dxf", "plain.gdb"});
    // A system given without a domain takes the drawings' as well; one with its own keeps it.
    Run("ImportCAD", {"a.dxf", "given.gdb", "EPSG:32633"});
    Run("ImportCAD", {"a.dxf", "own.gdb", "EPSG:32633;XYDomain=-1000,-1000,1000,1000"});
    const auto domain = [&](StringView staging) {
        return OpenTable(sandbox / Format("{}/CadStaging/Line", staging))->GetSpatialReference().XYDomain();
    };
    EXPECT_LT(domain("plain.gdb").xMin, 0);
    EXPECT_GT(domain("plain.gdb").xMin, -10);
    EXPECT_NEAR(domain("given.gdb").xMin, domain("plain.gdb").xMin, 1e-6);
    EXPECT_NEAR(domain("given.gdb").yMin, domain("plain.gdb").yMin, 1e-6);
    EXPECT_EQ(OpenTable(sandbox / "given.gdb/CadStaging/Line")->GetSpatialReference().EpsgCode(), 32633);
    EXPECT_NEAR(domain("own.gdb").xMin, -1000, 1e-6);
}

TEST_F(ImportCad, StatedExtentsChangeNothing) {
    // Of a drawing whose header states its extent rightly, wrongly or not at all (0 to 0): the same staging and
    // messages, also where the drawing is found cut only as it is walked.
    Drawing drawing = Site();
    drawing.Add(drawing.ModelSpace(), {.data = cad::Line{{-3.25, 1, 0}, {4, 31.5, 0}}});
    SaveDxf(drawing, "AC1027", sandbox / "none.dxf");
    Run("ImportCAD", {"none.dxf", "none.gdb"});
    const std::vector<Geometry> documents = ReadShapes("none.gdb/CadDoc");
    ASSERT_EQ(documents.size(), 1u);
    const WKSEnvelope extent = documents[0].Envelope();
    ASSERT_EQ(extent.yMax, 31.5);
    const auto staged = [&](StringView staging) {
        const SpatialReference reference =
            OpenTable(sandbox / Format("{}/CadStaging/Line", staging))->GetSpatialReference();
        return std::tuple(reference.XYDomain(), ReadShapes(Format("{}/Line", staging)),
                          ReadShapes(Format("{}/Point", staging)), ReadShapes(Format("{}/CadDoc", staging)),
                          ReadGrid(Format("{}/Entity", staging), "EntID, DocID, CadType"));
    };
    const String whole = ReadFile(sandbox / "none.dxf");
    ReplaceFile(sandbox / "cut.dxf", whole.substr(0, whole.find("OBJECTS")));
    const ToolResult cut = Run("ImportCAD", {"cut.dxf;none.dxf", "cut.gdb"});
    for (const auto& [name, low, high] :
         {std::tuple{"right", Point3{extent.xMin, extent.yMin, 0}, Point3{extent.xMax, 31.5, 0}},
          {"stale", Point3{0, 0, 0}, Point3{20, 20, 0}}}) {
        drawing.extentMin = low;
        drawing.extentMax = high;
        SaveDxf(drawing, "AC1027", sandbox / Format("{}.dxf", name));
        CadDocDWG read;
        ASSERT_TRUE(read.OpenToReadAsStated(sandbox / Format("{}.dxf", name)));
        std::unique_ptr<CadEntity> entity;
        for (bool more = read.FirstEntity(entity); more; more = read.NextEntity(entity)) {
        }
        EXPECT_EQ(read.ExtentHeld(), name == StringView("right"));
        Run("ImportCAD", {Format("{}.dxf", name), Format("{}.gdb", name)});
        EXPECT_EQ(staged(Format("{}.gdb", name)), staged("none.gdb")) << name;
        const String stated = ReadFile(sandbox / Format("{}.dxf", name));
        ReplaceFile(sandbox / "cut.dxf", stated.substr(0, stated.find("OBJECTS")));
        const ToolResult statedCut = Run("ImportCAD", {"cut.dxf;none.dxf", Format("{}cut.gdb", name)});
        EXPECT_EQ(statedCut.Log(), cut.Log()) << name;
        EXPECT_EQ(staged(Format("{}cut.gdb", name)), staged("cut.gdb")) << name;
    }
}

TEST_F(ImportCad, ReadsWhatGdalWrites) {
    MakeFeatures("in.gpkg/lines", "name TEXT 10", {{"LINESTRING (0.5 1.25, 10.125 3, 12 14.0625)", "a"}});
    TranslateWithGdal(sandbox / "in.gpkg", sandbox / "peer.dxf", "DXF");
    Run("ImportCAD", {"peer.dxf", "stage.gdb"});
    const std::vector<Geometry> lines = ReadShapes("stage.gdb/Line");
    ASSERT_EQ(lines.size(), 1u);
    ASSERT_EQ(lines[0].VertexCount(), 3u);
    EXPECT_DOUBLE_EQ(lines[0].VertexAt(2).y, 14.0625);
}

TEST_F(ImportCad, ReadsDesignFiles) {
    DgnDesign design;
    design.elements = {
        {.type = c_dgnLineString, .level = 12, .color = 7, .vertices = {{0, 0, 0}, {1, 1, 0}, {2, 0, 0}}},
        {.type = c_dgnShape, .level = 3, .vertices = {{0, 0, 0}, {0, 4, 0}, {4, 4, 0}, {4, 0, 0}, {0, 0, 0}}},
        {.type = c_dgnText, .level = 4, .origin = {1.5, 2.5, 0}, .text = "Main Street"},
    };
    Gdal().WriteDgn(design, Gdal().DgnSeed(false), sandbox / "site.dgn");
    Run("ImportCAD", {"site.dgn", "stage.gdb"});
    EXPECT_EQ(ReadColumn("stage.gdb/CadDoc", "DocType"), (Values{"DGN"}));
    EXPECT_EQ(ReadGrid("stage.gdb/Entity", "EntID, Level, Color"), (Grid{{1, 12, 7}, {2, 3, 0}, {3, 4, 0}}));
    EXPECT_EQ(ReadColumn("stage.gdb/CadLayer", "LyrName"), (Values{"3", "4", "12"}));
    EXPECT_EQ(ReadColumn("stage.gdb/Area", "EntID"), (Values{2}));
    EXPECT_EQ(ReadColumn("stage.gdb/TxtProp", "TxtValue"), (Values{"Main Street"}));
}

TEST_F(ImportCad, DesignCellsAndLinks) {
    DgnDesign design;
    design.elements = {
        {.type = c_dgnCellHeader, .level = 3, .origin = {10, 20, 0}, .cellName = "TREE"},
        {.type = c_dgnLine, .level = 3, .complex = true, .vertices = {{10, 20, 0}, {11, 21, 0}}},
        {.type = c_dgnLine,
         .level = 5,
         .vertices = {{0, 0, 0}, {1, 0, 0}},
         .links = {{.type = 0x5E62, .entity = 7, .mslink = 99}}},
    };
    Gdal().WriteDgn(design, Gdal().DgnSeed(false), sandbox / "site.dgn");
    // A cell's components follow it, exploding or not: a cell is no block.
    for (const StringView explode : {"Do_Not_Explode_Complex", "Explode_Complex"}) {
        const String staging = Format("{}.gdb", explode);
        EXPECT_FALSE(Run("ImportCAD", {"site.dgn", staging, "", String(explode)}).Warned(86476));
        EXPECT_EQ(ReadGrid(staging + "/Entity", "EntID, OwnerID, CadType, RefName"),
                  (Grid{{1, -1, "Cell Header", "TREE"}, {2, 1, "Line", ""}, {3, -1, "Line", ""}}))
            << explode;
        EXPECT_EQ(ReadColumn(staging + "/Line", "EntID"), (Values{2, 3})) << explode;
    }
    Run("ImportCAD", {"site.dgn", "stage.gdb", "", "Explode_Complex"});
    EXPECT_EQ(ReadColumn("stage.gdb/Point", "EntID"), (Values{1}));
    EXPECT_EQ(ReadGrid("stage.gdb/MSLink", "EntID, Linktype, DBType, MSCatID, MSLink, MSLink2, MSValue"),
              (Grid{{3, 0x5E62, "ODBC", 7, 99, 4, "ODBC attribute: id = 7, mslink = 262243, ltype = 24162"}}));
}

TEST_F(ImportCad, TextsAreStagedByTheNamesOfTheirPlacement) {
    Drawing drawing;
    TextStyle& style = drawing.AddTextStyle("Slanted");
    style.font = "arial.ttf";
    style.oblique = 12;
    Text text;
    text.value = String(300, 'a');
    text.style = "Slanted";
    text.horizontal = 4;
    text.vertical = 3;
    text.generation = 6;
    drawing.Add(drawing.ModelSpace(), {.data = text});
    Text plain;
    plain.value = "Plain";
    drawing.Add(drawing.ModelSpace(), {.data = plain});
    drawing.Add(
        drawing.ModelSpace(),
        {.data =
             MText{.referenceWidth = 30, .boxHeight = 5, .attachment = 5, .value = "Town\\PHall", .style = "Slanted"}});
    SaveDxf(drawing, "AC1027", sandbox / "site.dxf");
    DgnDesign design;
    design.elements = {{.type = c_dgnText,
                        .origin = {1.5, 2.5, 0},
                        .text = "Main",
                        .justification = 7,
                        .lengthMultiplier = 1.5,
                        .heightMultiplier = 2}};
    Gdal().WriteDgn(design, Gdal().DgnSeed(false), sandbox / "site.dgn");
    Run("ImportCAD", {"site.dxf;site.dgn", "stage.gdb"});
    const String columns = "TxtJust, VertAlign, TxtGenType, TxtFont, TxtOblique, TxtBoxHt, TxtBoxWd, TxtWidth";
    EXPECT_EQ(ReadGrid("stage.gdb/TxtProp", columns),
              (Grid{{"Middle", "Top", "RightToLeftUpsideDown", "arial.ttf", 0.0, null, null, 1.0},
                    {"Left", "Baseline", "", "txt", 0.0, null, null, 1.0},
                    // A multi-line text is placed by its attachment, in its box.
                    {null, null, null, "arial.ttf", 12.0, 5.0, 30.0, 30.0},
                    // A design's text: a width of all its letters.
                    {"Center Center", "Horizontal", null, "0", null, 2.0, 6.0, 6.0}}));
    const Values values = ReadColumn("stage.gdb/TxtProp", "TxtValue"),
                 memos = ReadColumn("stage.gdb/TxtProp", "TxtMemo");
    EXPECT_EQ(values[0], Variant(String(254, 'a')));
    EXPECT_EQ(memos[0], Variant(String(300, 'a')));
    EXPECT_EQ(values[2], Variant("Town\\PHall"));
    EXPECT_EQ(memos[2], Variant("Town\\PHall"));
    EXPECT_EQ(memos[3], Variant("Main"));
}

TEST_F(ImportCad, CellsWithinCells) {
    DgnDesign design;
    design.elements = {
        {.type = c_dgnCellHeader, .level = 3, .origin = {10, 20, 0}, .cellName = "OUTER", .holds = 3},
        {.type = c_dgnCellHeader, .level = 3, .complex = true, .origin = {10, 20, 0}, .cellName = "INNER", .holds = 1},
        {.type = c_dgnLine, .level = 3, .complex = true, .vertices = {{10, 20, 0}, {11, 21, 0}}},
        {.type = c_dgnLine, .level = 4, .complex = true, .vertices = {{12, 20, 0}, {13, 21, 0}}},
        {.type = c_dgnLine, .level = 5, .vertices = {{0, 0, 0}, {1, 0, 0}}},
    };
    Gdal().WriteDgn(design, Gdal().DgnSeed(false), sandbox / "site.dgn");
    const DgnDesign read = Gdal().ReadDgn(sandbox / "site.dgn");
    ASSERT_EQ(read.elements.size(), 5u);
    EXPECT_EQ(read.elements[0].holds, 3u);
    EXPECT_EQ(read.elements[1].holds, 1u);
    // Each component belongs to the cell that holds it, the inner one's to it alone.
    Run("ImportCAD", {"site.dgn", "stage.gdb"});
    EXPECT_EQ(ReadGrid("stage.gdb/Entity", "EntID, OwnerID, RefName, Level"),
              (Grid{{1, -1, "OUTER", 3}, {2, 1, "INNER", 3}, {3, 2, "", 3}, {4, 1, "", 4}, {5, -1, "", 5}}));
    EXPECT_EQ(ReadColumn("stage.gdb/Line", "EntID"), (Values{3, 4, 5}));
}

TEST_F(ImportCad, OldStagingStaysUntilCommit) {
    SaveDxf(Site(), "AC1027", sandbox / "a.dxf");
    Run("ImportCAD", {"a.dxf", "stage.gdb"});
    environment.overwriteOutputs = true;
    SaveDxf(Drawing(), "AC1027", sandbox / "empty.dxf");
    ProgressLog stop;
    stop.stopAt = 0;
    EXPECT_FALSE(Try("ImportCAD", {"empty.dxf", "stage.gdb"}, &stop).ok);
    EXPECT_EQ(ReadColumn("stage.gdb/Entity", "EntID"), (Values{1, 2, 3}));
}

TEST_F(ImportCad, NothingReadIsAFailure) {
    SaveDxf(Site(), "AC1027", sandbox / "whole.dxf");
    // Cut after a whole group, half way.
    const String whole = ReadFile(sandbox / "whole.dxf");
    size_t cut = 0;
    for (size_t lines = 0; cut < whole.size() / 2 || lines % 2 != 0; ++lines)
        cut = whole.find('\n', cut) + 1;
    ReplaceFile(sandbox / "half.dxf", whole.substr(0, cut));
    DamagedOnPurpose(sandbox / "half.dxf");
    // Each drawing is passed over once, with the reason for it; a run that read none fails and stages nothing. A
    // file that is no drawing at all is said to be none, not cut short.
    const std::vector<std::pair<String, String>> noDrawings{
        {"notes.dxf", "These notes\nare no drawing.\n"},
        {"line.dxf", "A single line of text\n"},
        {"empty.dxf", ""},
        {"number.dxf", "0\nThese notes begin with a number\n"},
    };
    String all = "half.dxf";
    for (const auto& [name, text] : noDrawings) {
        ReplaceFile(sandbox / name, text);
        DamagedOnPurpose(sandbox / name);
        all += ";" + name;
    }
    for (const String& inputs : {String("half.dxf"), all}) {
        const ToolResult result = Try("ImportCAD", {inputs, "stage.gdb"});
        EXPECT_EQ(result.ErrorId(), 86095) << inputs;
        const auto passedOver = [&](StringView reason) {
            return std::ranges::count_if(result.messages, [&](const GPMessage& message) {
                return message.id == 513 && message.type == MessageType::Warning &&
                       message.text.find(reason) != String::npos;
            });
        };
        EXPECT_EQ(passedOver("half.dxf does not end with EOF"), 1) << result.Log();
        for (const auto& [name, text] : noDrawings)
            EXPECT_EQ(passedOver("The file " + name + " is no DXF drawing: "), inputs == all) << result.Log();
        EXPECT_EQ(passedOver("cut short"), 1) << result.Log();
        EXPECT_EQ(passedOver("first line is \"These notes\", where a drawing begins with a group code"), inputs == all);
        EXPECT_FALSE(result.Warned(86462));
        EXPECT_FALSE(std::filesystem::exists(sandbox / "stage.gdb"));
    }
    // Nor does it leave a new .gpkg, which a run again would take for its output.
    for (int run = 0; run < 2; ++run)
        EXPECT_EQ(Try("ImportCAD", {"half.dxf", "stage.gpkg"}).ErrorId(), 86095);
    EXPECT_FALSE(std::filesystem::exists(sandbox / "stage.gpkg"));
    // One drawing read is an import.
    EXPECT_TRUE(Run("ImportCAD", {"half.dxf;whole.dxf", "stage.gdb"}).Warned(513));
    EXPECT_EQ(ReadColumn("stage.gdb/Entity", "EntID"), (Values{1, 2, 3}));
}

TEST_F(ImportCad, XDataWithControlCharactersIsWellFormedXmlAndComesBackWhole) {
    // Another program's drawing, as ezdxf writes it, whose XDATA holds a vertical tab as it is.
    ReplaceFile("other.dxf", "0\nSECTION\n2\nENTITIES\n0\nLINE\n8\n0\n10\n0\n20\n0\n30\n0\n11\n10\n21\n10\n31\n0\n"
                             "1001\nKESS\n1000\na\vb\n1000\nx^2\n1040\n2.5\n0\nENDSEC\n0\nEOF\n");
    // XML holds no such character, not even as the reference "&#11;": it goes in the caret notation of drawings.
    const String document = "<CADXData><CADRegApp CADRegApp=\"KESS\"><ADE>false</ADE>"
                            "<DXFCode>1000</DXFCode><ColName>KESS_XDStr</ColName><Value>a^Kb</Value>"
                            "<DXFCode>1000</DXFCode><ColName>KESS_XDStr_1</ColName><Value>x^2</Value>"
                            "<DXFCode>1040</DXFCode><ColName>KESS_XDDouble</ColName><Value>2.5</Value>"
                            "</CADRegApp></CADXData>";
    for (const char* staging : {"stage.gpkg", "stage.gdb"}) {
        SCOPED_TRACE(staging);
        Run("ImportCAD", {"other.dxf", staging});
        EXPECT_EQ(ReadColumn(Format("{}/XData", staging), "XDList"), (Values{document}));
        EXPECT_EQ(ReadGrid(Format("{}/XtrProp", staging), "KESS_XDStr, KESS_XDStr_1"), (Grid{{"a\vb", "x^2"}}));
    }
    // Written back, as documents that an earlier import wrote with the reference too, and read back, it is the same.
    MakeFeatures(
        "in.gpkg/lines", "XDList TEXT 2049",
        {{"LINESTRING (0 0, 10 10)", document}, {"LINESTRING (0 0, 5 5)", ReplaceAll(document, "a^Kb", "a&#11;b")}});
    // A caret of a value that would read as that notation stays a caret.
    MakeTable("t.gpkg/pipes", "Owner TEXT 10", {{"a\vb"}, {"^K"}});
    Run("CreateCADXData", {"t.gpkg/pipes", "Owner", "Sylvar", "Traditional"});
    const Values created = ReadColumn("t.gpkg/pipes", "XDList");
    ASSERT_EQ(created.size(), 2U);
    EXPECT_THAT(created[0].ToText(), testing::HasSubstr("<Value>a^Kb</Value>"));
    EXPECT_THAT(created[1].ToText(), testing::HasSubstr("<Value>^ K</Value>"));
    MakeFeatures("in.gpkg/pipes", "XDList TEXT 2049",
                 {{"LINESTRING (0 0, 1 1)", created[0]}, {"LINESTRING (0 0, 2 2)", created[1]}});
    const auto strings = [&](const char* drawing) {
        StringArray texts;
        const Drawing read = LoadDxf(sandbox / drawing);
        for (const Entity& entity : read.ModelSpace().entities)
            for (const XData& xdata : entity.common.xdata)
                for (const TaggedValue& value : xdata.values)
                    if (const auto* text = std::get_if<String>(&value.value))
                        texts.push_back(*text);
        return texts;
    };
    Run("ExporttoCAD", {"in.gpkg/lines", "DXF_R2013", "lines.dxf"});
    Run("ExporttoCAD", {"in.gpkg/pipes", "DXF_R2013", "pipes.dxf"});
    EXPECT_EQ(strings("lines.dxf"), (StringArray{"a\vb", "x^2", "a\vb", "x^2"}));
    EXPECT_EQ(strings("pipes.dxf"), (StringArray{"a\vb", "^K"}));
    EXPECT_THAT(ReadFile(sandbox / "lines.dxf"), testing::HasSubstr("1000\r\na^Kb\r\n"));
    EXPECT_THAT(ReadFile(sandbox / "lines.dxf"), testing::HasSubstr("1000\r\nx^ 2\r\n"));
    EXPECT_THAT(ReadFile(sandbox / "pipes.dxf"), testing::HasSubstr("1000\r\n^ K\r\n"));
    Run("ImportCAD", {"lines.dxf", "back.gpkg"});
    EXPECT_EQ(ReadColumn("back.gpkg/XData", "XDList"), (Values{document, document}));
}

TEST_F(ImportCad, RefusesWhatItCannotStageInto) {
    SaveDxf(Site(), "AC1027", sandbox / "a.dxf");
    const ToolResult mdb = Try("ImportCAD", {"a.dxf", "stage.mdb"});
    EXPECT_EQ(mdb.ErrorId(), 509);
    EXPECT_THAT(mdb.ErrorText(), testing::HasSubstr("Stage into a .gdb or a .gpkg."));
    {
        // A staging of a format that it is made in, which the disk cannot take, says only that.
        const TightDisk disk(20'000);
        const ToolResult full = Try("ImportCAD", {"a.dxf", "full.gpkg"});
        EXPECT_THAT(full.ErrorText(), testing::HasSubstr("full.gpkg cannot grow: its disk is full"));
        EXPECT_THAT(full.ErrorText(), testing::Not(testing::HasSubstr("into a .gdb or a .gpkg")));
    }
    Run("ImportCAD", {"a.dxf", "stage.gdb"});
    EXPECT_EQ(Try("ImportCAD", {"a.dxf", "stage.gdb"}).ErrorId(), 258);
    // Replacing it is allowed, but said.
    environment.overwriteOutputs = true;
    const ToolResult replaced = Run("ImportCAD", {"a.dxf", "stage.gdb"});
    EXPECT_TRUE(replaced.Warned(258));
    EXPECT_THAT(replaced.Log(), testing::Not(testing::HasSubstr("allow overwriting")));
}

}  // namespace
}  // namespace kessaline
