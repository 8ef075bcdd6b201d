/*
 * Builds drawings in memory, turns them into DXF bytes or files, reads them back and compares the
 * result with what the chosen version can hold. EveryKind gives the richest drawing, and AsKeptBy
 * trims a copy of it to the expected result. Other tests edit sound bytes in one place to see how
 * the reader copes, and look for the same message from the whole read and from DxfEntityStream.
 * The large drawings are there to outgrow a single piece or run of records. Files are written in a
 * Sandbox, and GDAL serves as an independent reader.
 */
#include "host/data/cad/dxf.h"

#include <clocale>
#include <regex>

#include "host/data/cad/every_kind.h"
#include "host/data/cad/messages.h"
#include "host/data/files/file.h"
#include "support/binary_dxf.h"
#include "support/gdal_peer.h"
#include "support/isolation.h"

namespace kessaline::cad {
namespace {

// The versions that the tests loop over, oldest first. The codes are equally long, so comparing
// them as text, as in version < "AC1015", orders them by release. The tests branch at three of
// them: AC1015, AC1018 and AC1021.
constexpr StringView c_versions[] = {"AC1014", "AC1015", "AC1018", "AC1021", "AC1024", "AC1027"};

}  // namespace

// Gives a drawing that holds at least one of each entity kind listed in kinds, with fields set
// away from their defaults so that a value lost on the way shows as a difference. It stands
// between the two unnamed namespaces and so has external linkage. Tests rely on the order in which
// it adds things: the first two model space entities are a line and a point, and blocks[1] holds
// one line of its own.
Drawing EveryKind() {
    Drawing drawing;
    Layer& roads = drawing.AddLayer("Roads");
    // Both an indexed colour and a true colour are set, since versions before AC1018 are expected
    // to keep the first and lose the second. The layer is finished before the next AddLayer call,
    // so the reference is not needed after the list of layers has grown.
    roads.color = 3;
    roads.trueColor = 0x10FF20;
    roads.linetype = "Dashed";
    roads.lineWeight = 50;
    roads.frozen = roads.locked = roads.frozenInNewViewports = true;
    roads.plottable = false;
    drawing.AddLayer("Off").off = true;
    Linetype& dashed = drawing.AddLinetype("Dashed");
    dashed.description = "__ __ __";
    // A dash, a gap and a dot: positive, negative and zero lengths are all in the pattern, so that
    // neither the sign nor a zero may get lost.
    dashed.pattern = {0.5, -0.25, 0};
    TextStyle& style = drawing.AddTextStyle("Arial_Bold");
    style.font = "arial.ttf";
    style.widthFactor = 0.75;
    style.oblique = 15;
    drawing.AddAppId("KAVO");
    // A layer that the CAD program makes itself, and a dimension style whose text style is a pointer.
    drawing.AddLayer("*ADSK_SYSTEM_LIGHTS");
    // The groups are kept as tagged values, in one style: a text, two reals, an integer and a
    // handle. The handle in group 340 is the one AddTextStyle gave above, so the text style has to
    // be added first. AsKeptBy expects that group to be gone before AC1015.
    drawing.dimStyles.push_back(
        {.handle = drawing.NewHandle(),
         .name = "Plans",
         .groups = {{3, String("[] m")}, {40, 100.0}, {140, 2.5}, {77, int64_t{1}}, {340, HandleText(style.handle)}}});

    // The block gets a circle and an attribute definition. The definition's tag HEIGHT is the one
    // that the first attribute of the insert further down carries.
    Block& tree = drawing.AddBlock("Tree");
    tree.base = {1, 2, 0};
    tree.flags = 2;
    tree.description = "A tree";
    drawing.Add(tree, {.data = Circle{{0, 0, 0}, 2}});
    AttributeDefinition definition;
    definition.tag = "HEIGHT";
    definition.prompt = "Height?";
    definition.value = "10";
    definition.position = {0, -3, 0};
    definition.flags = 8;
    definition.fieldLength = 6;
    definition.horizontal = 1;
    definition.vertical = 2;
    definition.alignment = {0.5, -3, 0};
    drawing.Add(tree, {.data = definition});

    // Looks up the multiline style that a new Drawing already has: first the dictionary among the
    // named objects, then its entry. Both results are dereferenced unchecked, so a Drawing that
    // starts without them would break every test that calls this function.
    const Handle standardStyle =
        drawing.Entry(drawing.Entry(drawing.namedObjects, "ACAD_MLINESTYLE")->handle, "Standard")->handle;
    // The image dictionary is made before the definition that goes into it, and the definition
    // before the RasterImage below, which refers to it by this handle.
    const Handle image = drawing.AddObject(drawing.namedObjects, "ACAD_IMAGE_DICT", Dictionary{}).handle;
    const Handle picture = drawing.AddObject(image, "photo", ImageDefinition{"photo.png", 640, 480, 0.5, 0.5}).handle;

    // The properties that each entity in kinds shares. The extended data has one value for each of
    // several group codes: text beyond ASCII, a balanced pair of braces, a layer name, binary data
    // as hex digits, a handle, points, and reals and integers of both signs. 0.1 and 1e-300 come
    // back equal only if the reals are written with enough digits.
    const EntityCommon fancy{.layer = "Roads",
                             .color = 5,
                             .trueColor = 0x123456,
                             .linetype = "Dashed",
                             .linetypeScale = 2.5,
                             .lineWeight = 35,
                             .thickness = 1.25,
                             .invisible = true,
                             .xdata = {{"KAVO",
                                        {{1000, String("Grüße – 東京")},
                                         {1002, String("{")},
                                         {1003, String("Roads")},
                                         {1004, String("00FF7F")},
                                         {1005, String("1F")},
                                         {1010, Point3{1.5, -2.25, 3}},
                                         {1011, Point3{4, 5, 6}},
                                         {1040, 0.1},
                                         {1041, 1e-300},
                                         {1042, -7.0},
                                         {1070, int64_t{-12}},
                                         {1071, int64_t{123456789}},
                                         {1002, String("}")}}}}};
    // The counts have to agree: 3 control points of degree 2 need 3 + 2 + 1 = 6 knots, and there
    // are 3 weights, one for each control point. Of the flags, 4 says that the spline is rational,
    // which is why weights are given, and 8 that it is planar.
    Spline spline{.flags = 8 | 4,
                  .degree = 2,
                  .knots = {0, 0, 0, 1, 1, 1},
                  .weights = {1, 0.5, 1},
                  .controlPoints = {{0, 0, 0}, {1, 1, 0}, {2, 0, 0}},
                  .fitPoints = {{0, 0, 0}, {2, 0, 0}},
                  .startTangent = Point3{1, 0, 0},
                  .endTangent = Point3{0, -1, 0}};
    Text text;
    text.position = {10, 20, 0};
    text.alignment = {12, 20, 0};
    text.height = 2.5;
    text.rotation = 30;
    text.widthFactor = 0.8;
    text.oblique = 10;
    text.value = "Grüße – 東京";
    text.style = "Arial_Bold";
    text.generation = 2;
    text.horizontal = 2;
    text.vertical = 3;
    Insert insert{.block = "Tree",
                  .position = {5, 5, 0},
                  .scale = {2, 3, 1},
                  .rotation = 45,
                  .columns = 2,
                  .rows = 3,
                  .columnSpacing = 10,
                  .rowSpacing = 20};
    // The attribute has properties of its own, apart from those of the insert. A reader that gave
    // it the layer or colour of its insert would fail the comparison: the colour here is 1, that
    // of the insert 5.
    InsertAttribute height{.common = {.layer = "Roads", .color = 1}};
    height.attribute.tag = "HEIGHT";
    height.attribute.value = "12.5";
    height.attribute.position = {5, 2, 0};
    height.attribute.flags = 1;
    height.attribute.fieldLength = 4;
    height.attribute.vertical = 1;
    height.attribute.alignment = {5, 2, 0};
    // Two copies, of which the second then gets its own tag and value. With more than one
    // attribute, the reader has to find where one record ends and the next begins, and keep their
    // order.
    insert.attributes = {height, height};
    insert.attributes[1].attribute.tag = "SPECIES";
    insert.attributes[1].attribute.value = "Oak";
    Polyline2d polyline2d;
    polyline2d.flags = 1;
    // The vertices repeat the elevation of 4 as their z. Some of them set a width or a bulge and
    // others leave it at its default, so both the written and the omitted value are read back.
    polyline2d.elevation = 4;
    polyline2d.startWidth = 0.5;
    polyline2d.vertices = {{.position = {0, 0, 4}, .bulge = 1},
                           {.position = {2, 0, 4}, .startWidth = 0.1},
                           {.position = {2, 2, 4}, .endWidth = 0.2}};
    Polyline3d polyline3d;
    polyline3d.vertices = {{.position = {0, 0, 1}}, {.position = {1, 1, 2}}, {.position = {2, 0, 3}}};
    // One hatch with both forms of boundary. Bit 2 in the flags marks a loop given by its
    // vertices, as the first one is; the second has flags of 16, without that bit, and is given by
    // edges. A loop that mixed vertices with edges would not match its flags.
    Hatch hatch{.pattern = "ANSI31", .solid = false, .elevation = 2, .angle = 45, .scale = 0.5, .style = 1};
    hatch.loops.push_back(
        {.flags = 2 | 1, .vertices = {{.x = 0, .y = 0, .bulge = 0.5}, {.x = 10, .y = 0}, {.x = 10, .y = 10}}});
    HatchLoop edges{.flags = 16};
    edges.edges.push_back({.kind = HatchEdge::Kind::Line, .start = {2, 2, 0}, .end = {4, 2, 0}});
    edges.edges.push_back(
        {.kind = HatchEdge::Kind::Arc, .start = {3, 3, 0}, .radius = 1, .startAngle = 0, .endAngle = 180});
    // This edge runs clockwise, unlike the others, which leave counterClockwise at its default. It
    // shows that the direction and the angles of 180 and 360 come back as they were set.
    edges.edges.push_back({.kind = HatchEdge::Kind::Ellipse,
                           .start = {3, 3, 0},
                           .end = {2, 0, 0},
                           .radius = 0.5,
                           .startAngle = 180,
                           .endAngle = 360,
                           .counterClockwise = false});
    // A rational spline as an edge: again 3 control points of degree 2 and 6 knots. Its weights
    // differ from those of the spline entity, so the two cannot be taken for each other.
    edges.edges.push_back({.kind = HatchEdge::Kind::Spline,
                           .spline = {.flags = 8 | 4,
                                      .degree = 2,
                                      .knots = {0, 0, 0, 1, 1, 1},
                                      .weights = {1, 2, 1},
                                      .controlPoints = {{4, 2, 0}, {5, 3, 0}, {4, 4, 0}}}});
    hatch.loops.push_back(edges);
    hatch.seeds = {{5, 5, 0}};
    // The 300 letters are more than the 250 characters that one group of a multiline text holds,
    // so the value has to be split and joined again. The \P of a paragraph and a letter beyond
    // ASCII come after the split.
    MText mtext{.position = {1, 2, 3},
                .direction = {0, 1, 0},
                .height = 3,
                .referenceWidth = 40,
                .lineSpacing = 1.5,
                .rotation = 0,
                .attachment = 5,
                .drawingDirection = 5,
                .lineSpacingStyle = 2,
                .value = String(300, 'x') + "\\Pé",
                .style = "Arial_Bold"};
    // The style is referred to by handle, not by name. Each vertex has two lists of parameters and
    // two of fills, one for each element of the line, and some lists are empty so that a count of
    // zero is read too.
    MLine mline{.styleHandle = standardStyle, .scale = 2, .justification = 1, .flags = 3, .start = {0, 0, 0}};
    mline.vertices = {{.position = {0, 0, 0}, .parameters = {{0, 0}, {0, 0}}, .fills = {{}, {}}},
                      {.position = {10, 0, 0}, .parameters = {{1, 2}, {3}}, .fills = {{4}, {}}}};

    // New kinds are best added at the end: the group and the extension dictionary below count on
    // the line at 0 and the point at 1. The binary data of the last two kinds contains null bytes,
    // so its length is given explicitly (8 and 10); without it, the String would stop at the first
    // null. The 300 and 200 bytes that follow make the data long enough to be spread over several
    // groups.
    const EntityData kinds[] = {
        Line{{1, 2, 3}, {4, 5, 6}},
        PointEntity{{7, 8, 9}, 12},
        Circle{{1, 1, 0}, 0.1},
        Arc{{1, 1, 0}, 2, 30, 300},
        Ellipse{{0, 0, 0}, {3, 1, 0}, 0.5, 0.25, 4},
        spline,
        text,
        Shape{{1, 1, 0}, "BOX", 2, 15, 0.9, 5},
        Trace{{{{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}}}}},
        Solid{{{{{0, 0, 0}, {2, 0, 0}, {0, 2, 0}, {0, 2, 0}}}}},
        Face{{{{{0, 0, 0}, {1, 0, 1}, {1, 1, 2}, {0, 1, 3}}}, 5}},
        insert,
        polyline2d,
        polyline3d,
        LwPolyline{.closed = true,
                   .elevation = 3,
                   .constantWidth = 0.25,
                   .vertices = {{0, 0, 0.1, 0.2, 0.5}, {5, 0, 0, 0, -1}, {5, 5, 0, 0, 0}}},
        hatch,
        Dimension{.block = "*D1",
                  .text = "<> mm",
                  .type = 0,
                  .attachment = 2,
                  .definition = {0, 5, 0},
                  .textMiddle = {5, 6, 0},
                  .first = {0, 0, 0},
                  .second = {10, 0, 0},
                  .measurement = 10,
                  .rotation = 15},
        Dimension{.type = 3, .third = {1, 2, 0}, .leaderLength = 4},
        Leader{.arrowhead = false, .textHeight = 2, .textWidth = 8, .vertices = {{0, 0, 0}, {5, 5, 0}, {8, 5, 0}}},
        Ray{{1, 2, 3}, {0, 0, 1}},
        XLine{{{4, 5, 6}, {0.6, 0.8, 0}}},
        mtext,
        mline,
        RasterImage{.position = {1, 1, 0},
                    .u = {0.5, 0, 0},
                    .v = {0, 0.5, 0},
                    .pixelsU = 640,
                    .pixelsV = 480,
                    .definition = picture,
                    .display = 15,
                    .brightness = 60,
                    .contrast = 40,
                    .fade = 10,
                    .clipping = true},
        Ole2Frame{
            {0, 10, 0}, {10, 0, 0}, "Paintbrush Picture", 3, String("\x00\x01\xFE\xFF ole", 8) + String(300, 'z')},
        Proxy{"KAVO_THING", String("graphics\x00\x01", 10), String(200, '\x7F')},
    };
    // Each kind gets the same properties, thickness included, even where the kind has none in DXF.
    // AsKeptBy sets the expected thickness back to 0 for those.
    for (const EntityData& kind : kinds)
        drawing.Add(drawing.ModelSpace(), {.common = fancy, .data = kind});
    // blocks[1] is the paper space. Its line is in the file among the entities, yet must come back
    // in this block and not in the model space; the streaming tests compare it separately.
    drawing.Add(drawing.blocks[1], {.common = {.layer = "Roads"}, .data = Line{{0, 0, 0}, {1, 1, 0}}});

    // A reference to the entity in the drawing itself, so that the extension dictionary belongs to
    // it and not to a copy. Do not add to the model space while the reference is in use, as that
    // may move the entities.
    EntityCommon& first = drawing.ModelSpace().entities[0].common;
    const Handle attributes =
        drawing.AddObject(drawing.ExtensionDictionary(first), "KAVO_Attributes", Dictionary{.hardOwner = true}).handle;
    // Three levels hang from the line: its extension dictionary, KAVO_Attributes in it, and this
    // record. ObjectsApartFromEntities has to follow such a chain to its end.
    drawing.AddObject(attributes, "NAME", Xrecord{{{1, String("Main Street")}, {70, int64_t{3}}}});
    drawing.AddObject(drawing.namedObjects, "KAVO_PRJ", Xrecord{{{1, String("PROJCS[\"x\"]")}}});
    // One value for each way that a record's group can be typed by its code: point, real,
    // integers, a handle and binary data both held as text, and a text with a tab in it, a control
    // character that has to survive the line-based format.
    drawing.AddObject(drawing.namedObjects, "KAVO_FEATURES",
                      Xrecord{{{10, Point3{1, 2, 3}},
                               {40, 2.5},
                               {90, int64_t{7}},
                               {330, String("1A")},
                               {310, String("DEADBEEF")},
                               {1, String("A\tb")},
                               {280, int64_t{1}}}});
    // The members are named by handle, so the entities must be in the drawing before the group is
    // made.
    drawing.AddGroup("Pair", {.description = "two lines",
                              .selectable = false,
                              .entities = {drawing.ModelSpace().entities[0].common.handle,
                                           drawing.ModelSpace().entities[1].common.handle}});
    drawing.AddObject(drawing.Entry(drawing.namedObjects, "ACAD_MLINESTYLE")->handle, "Double",
                      MLineStyle{.name = "Double",
                                 .description = "two",
                                 .flags = 16,
                                 .fillColor = 4,
                                 .startAngle = 80,
                                 .endAngle = 100,
                                 .elements = {{0.5, 1, "Dashed"}, {-0.5, 256, "BYLAYER"}}});
    // The extents are set by hand and do not enclose the entities. They come back unchanged only
    // if the writer takes them from the drawing.
    drawing.extentMin = {-1, -2, 0};
    drawing.extentMax = {100, 200, 0};
    drawing.units = 6;
    return drawing;
}

namespace {

/// What a version keeps of a drawing.
Drawing AsKeptBy(Drawing drawing, StringView version) {
    // The drawing is passed by value, so the caller's own stays as it was and can be trimmed again
    // for the next version.
    drawing.version = String(version);
    drawing.classes.clear();
    // Handles to a text style are expected from AC1015 on. For AC1014, the style Plans keeps its
    // groups 3, 40, 140 and 77 and loses 340.
    if (version < "AC1015")
        for (DimStyle& style : drawing.dimStyles)
            std::erase_if(style.groups, [](const TaggedValue& value) { return value.code == 340; });
    // The trimming that entities and the attributes of inserts have in common. For AC1014, an
    // entity with a true colour and a line weight of 35 ends up with no true colour and a weight
    // of -1; for AC1015 the weight stays 35 and just the true colour goes; from AC1018 on both
    // stay.
    const auto common = [version](EntityCommon& entity) {
        if (version < "AC1018")
            entity.trueColor.reset();
        if (version < "AC1015")
            entity.lineWeight = -1;
    };
    // Layers fall back to other values than entities do: the line weight becomes -3, not -1, and
    // the layer counts as plottable. Roads, with 50 and false, is expected as -3 and true at
    // AC1014.
    for (Layer& layer : drawing.layers) {
        if (version < "AC1018")
            layer.trueColor.reset();
        if (version < "AC1015") {
            layer.lineWeight = -3;
            layer.plottable = true;
        }
    }
    for (Block& block : drawing.blocks)
        for (Entity& entity : block.entities) {
            common(entity.common);
            // Only these kinds have a thickness.
            if (!std::visit(
                    []<class Kind>(const Kind&) {
                        // The kind is decided at compile time for each alternative of the variant.
                        // A kind that gains a thickness in the writer and reader has to be listed
                        // here as well, or the expected value stays 0 while 1.25 is read.
                        return std::is_same_v<Kind, Line> || std::is_same_v<Kind, PointEntity> ||
                               std::is_same_v<Kind, Circle> || std::is_same_v<Kind, Arc> ||
                               std::is_same_v<Kind, cad::Text> || std::is_same_v<Kind, AttributeDefinition> ||
                               std::is_same_v<Kind, Shape> || std::is_same_v<Kind, Trace> ||
                               std::is_same_v<Kind, Solid> || std::is_same_v<Kind, Polyline2d> ||
                               std::is_same_v<Kind, Polyline3d> || std::is_same_v<Kind, LwPolyline>;
                    },
                    entity.data))
                entity.common.thickness = 0;
            // Attributes are stored inside their insert and not among the entities of the block,
            // so the loop above does not reach them.
            if (auto* insert = std::get_if<Insert>(&entity.data))
                for (InsertAttribute& attribute : insert->attributes)
                    common(attribute.common);
            // Fit points of a spline edge are expected from AC1021 on; before it, an edge keeps
            // its knots, weights and control points.
            if (auto* hatch = std::get_if<Hatch>(&entity.data); hatch && version < "AC1021")
                for (HatchLoop& loop : hatch->loops)
                    for (HatchEdge& edge : loop.edges)
                        edge.spline.fitPoints.clear();
        }
    return drawing;
}

// Writes the full drawing in each version and expects back what AsKeptBy leaves of it. The parts
// are compared one by one, so a failure names the table, block or entity that differs.
TEST(Dxf, ReadsWhatItWrites) {
    const Drawing drawing = EveryKind();
    for (const StringView version : c_versions) {
        SCOPED_TRACE(version);
        Drawing read = ReadDxf(WriteDxf(drawing, version), "every.dxf");
        const Drawing expected = AsKeptBy(drawing, version);
        // The version that was asked for must come back from the header, whatever version the
        // drawing had when it was built.
        EXPECT_EQ(read.version, version);
        EXPECT_EQ(read.layers, expected.layers);
        EXPECT_EQ(read.linetypes, expected.linetypes);
        EXPECT_EQ(read.textStyles, expected.textStyles);
        EXPECT_EQ(read.appIds, expected.appIds);
        EXPECT_EQ(read.viewports, expected.viewports);
        EXPECT_EQ(read.dimStyles, expected.dimStyles);
        // The tables keep their handles once a drawing has given them some.
        EXPECT_EQ(ReadDxf(WriteDxf(read, version), "again.dxf").tableHeads, read.tableHeads);
        // The nine tables of DXF: viewports, linetypes, layers, text styles, views, coordinate
        // systems, application ids, dimension styles and block records. Those without entries
        // count too.
        EXPECT_EQ(read.tableHeads.size(), 9u);
        // An ASSERT, as the loop below indexes both lists by the same number and would run past
        // the end of the shorter one. The same holds for the entities of each block.
        ASSERT_EQ(read.blocks.size(), expected.blocks.size());
        for (size_t at = 0; at < read.blocks.size(); ++at) {
            const Block &got = read.blocks[at], &want = expected.blocks[at];
            EXPECT_EQ(got.name, want.name);
            // Handles are compared as well: a block must keep its record, begin and end handles,
            // because other objects may refer to them.
            EXPECT_EQ(std::tie(got.record, got.begin, got.end, got.base, got.flags, got.description),
                      std::tie(want.record, want.begin, want.end, want.base, want.flags, want.description));
            ASSERT_EQ(got.entities.size(), want.entities.size()) << got.name;
            for (size_t entity = 0; entity < got.entities.size(); ++entity) {
                EXPECT_EQ(got.entities[entity].common, want.entities[entity].common) << entity;
                EXPECT_EQ(got.entities[entity].data, want.entities[entity].data)
                    << DxfName(want.entities[entity].data) << " " << entity;
            }
        }
        EXPECT_EQ(read.objects, expected.objects);
        EXPECT_EQ(read.namedObjects, expected.namedObjects);
        EXPECT_EQ(std::tie(read.extentMin, read.extentMax, read.units),
                  std::tie(expected.extentMin, expected.extentMax, expected.units));
        // A new handle is new in the read drawing too.
        const Handle fresh = read.NewHandle();
        // NewHandle has to start above the handles that were read. If it did not, an object added
        // to a drawing just loaded would share its handle with something already in it.
        for (const auto& [handle, what] : read.AllHandles())
            EXPECT_NE(handle, fresh) << what;
    }
}

// Before AC1021 texts are in the code page, with \U+XXXX for what it lacks; from AC1021 on they
// are UTF-8. The reader has to give the same text in both cases.
TEST(Dxf, TextsInTheirCodePage) {
    Drawing drawing;
    Text text;
    text.value = "Grüße – 東京";
    drawing.Add(drawing.ModelSpace(), {.data = text});
    for (const StringView version : c_versions) {
        const String bytes = WriteDxf(drawing, version);
        if (version < "AC1021") {
            // In Windows-1252, ü is FC, ß is DF and the dash is 96, while 東 and 京 are not in it
            // and become \U+6771 and \U+4EAC. The e is written as \x65 because a plain e after
            // \xDF would be taken as one more hex digit of that escape.
            EXPECT_NE(bytes.find("Gr\xFC\xDF\x65 \x96 \\U+6771\\U+4EAC"), String::npos) << version;
        } else {
            EXPECT_NE(bytes.find("Grüße – 東京"), String::npos) << version;
        }
        EXPECT_EQ(std::get<Text>(ReadDxf(bytes, "t.dxf").ModelSpace().entities[0].data).value, text.value);
    }
}

// Reals must be written and read with a point whatever the locale of the process says. The locale
// is changed for the whole process, so it has to be put back for the tests that follow.
TEST(Dxf, NumbersWithoutLocale) {
    const char* previous = std::setlocale(LC_NUMERIC, nullptr);
    // Copied at once: the text that setlocale points to may be overwritten by the next call.
    const String saved = previous ? previous : "C";
    // The name of the locale differs between platforms, so the second is tried when the first
    // gives null. If neither is there, the locale stays unchanged and the test still runs, with a
    // note in the log.
    const bool german = std::setlocale(LC_NUMERIC, "de_DE.UTF-8") || std::setlocale(LC_NUMERIC, "de_DE");
    Drawing drawing;
    // Values that show lost digits or a wrong exponent: 0.1 and 1/3 have no exact binary form, and
    // 1e-17 and 2e300 would suffer from a fixed number of decimals. The comparison below is exact.
    drawing.Add(drawing.ModelSpace(), {.data = Line{{0.1, 1e-17, -123456.789012345}, {1.0 / 3, 2e300, 5}}});
    const String bytes = WriteDxf(drawing, "AC1027");
    const Drawing read = ReadDxf(bytes, "n.dxf");
    // Put back before the first check, so the checks and their messages run under the usual
    // locale.
    std::setlocale(LC_NUMERIC, saved.c_str());
    EXPECT_EQ(std::get<Line>(read.ModelSpace().entities[0].data),
              std::get<Line>(drawing.ModelSpace().entities[0].data));
    EXPECT_NE(bytes.find("\r\n0.1\r\n"), String::npos);
    EXPECT_EQ(bytes.find("0,1"), String::npos);
    if (!german)
        GTEST_LOG_(INFO) << "no German locale here: the reals were checked in the C locale only";
}

// Files that break the format in ways known from other programs, yet are read. The bytes are those
// of a sound file with small edits, and most cases go through both the whole read and the stream.
TEST(Dxf, WhatOtherWritersLeaveIsRead) {
    // Three lines of which the third takes the first's handle, and an empty section of no name before the end, as
    // GDAL's hatch.dxf has them: each is read, whole or as a stream, the third with a handle of its own.
    Drawing drawing;
    for (const double x : {0.0, 1.0, 2.0})
        drawing.Add(drawing.ModelSpace(), {.data = Line{{x, 0, 0}, {x, 1, 0}}});
    const std::vector<Entity>& lines = drawing.ModelSpace().entities;
    const String first = HandleText(lines[0].common.handle), third = HandleText(lines[2].common.handle);
    String bytes = WriteDxf(drawing, "AC1015");
    // The handle is searched for together with its group code, so the same digits elsewhere are
    // not hit. The match begins with 7 bytes before the handle (line end, code, line end), hence
    // at + 7 in the replacement.
    const size_t at = bytes.find("\r\n  5\r\n" + third + "\r\n");
    ASSERT_NE(at, String::npos);
    bytes.replace(at + 7, third.size(), first);
    bytes.insert(bytes.rfind("  0\r\nEOF"), "  0\r\nSECTION\r\n");
    const Sandbox sandbox;
    ReplaceFile(sandbox / "shared.dxf", bytes);
    DamagedOnPurpose(sandbox / "shared.dxf");
    std::vector<Entity> streamed;
    DxfEntityStream stream(sandbox / "shared.dxf");
    // Next fills the entity and returns true until none is left. It is the same Entity in each
    // round, so what is kept has to be copied out.
    for (Entity entity; stream.Next(entity);)
        streamed.push_back(entity);
    for (const std::vector<Entity>& read : {LoadDxf(sandbox / "shared.dxf").ModelSpace().entities, streamed}) {
        ASSERT_EQ(read.size(), 3u);
        // The x of 2 shows that the third line is still third and was not dropped or merged with
        // the first, whose handle it shared. The first keeps its handle, and the later one gets a
        // new one.
        EXPECT_EQ(std::get<Line>(read[2].data).start.x, 2);
        EXPECT_EQ(read[0].common.handle, lines[0].common.handle);
        EXPECT_NE(read[2].common.handle, read[0].common.handle);
        EXPECT_NE(read[2].common.handle, read[1].common.handle);
    }
    // An owner of "None", as a writer in Python saves a pointer to no object, points to none.
    String none = WriteDxf(drawing, "AC1015");
    // The first owner group after the start of the objects. The length passed to replace is that
    // of the old value up to its line end, so its neighbours stay as they are.
    const size_t owner = none.find("\r\n330\r\n", none.find("OBJECTS"));
    ASSERT_NE(owner, String::npos);
    none.replace(owner + 7, none.find("\r\n", owner + 7) - owner - 7, "None");
    EXPECT_EQ(ReadDxf(none, "none.dxf").ModelSpace().entities.size(), 3u);
    // Just the exact word passes for a null pointer. With one letter more it is an ordinary value
    // that is no handle, and the read fails. The edit is made on a copy, at a place found in the
    // original, which is the same in both.
    EXPECT_EQ(FailureOf([&] { ReadDxf(String(none).replace(none.find("None"), 4, "Nones"), "nones.dxf"); }).id, 86465);

    // A section of no name that ends at once is passed too.
    bytes.insert(bytes.rfind("  0\r\nSECTION"), "  0\r\nSECTION\r\n  0\r\nENDSEC\r\n");
    EXPECT_EQ(ReadDxf(bytes, "shared.dxf").ModelSpace().entities.size(), 3u);

    // Reals of a decimal comma, as a writer in such a locale leaves them and an integer written as a real.
    Drawing comma;
    // The colour is set so that the entity writes a group 62, whose integer is then turned into
    // 2,0. The coordinates are chosen to be found again as text: 1e3, for one, is written as
    // 1000.0.
    comma.Add(comma.ModelSpace(), {.common = {.color = 2}, .data = Line{{0.125, -6.5, 0}, {2.5, 1e3, 0}}});
    String commas = WriteDxf(comma, "AC1015");
    // The line ends on both sides make sure that a whole value is replaced and not part of a
    // longer number. The ASSERT in the loop fails if the writer ever spells a value differently.
    for (const auto& [from, to] : {std::pair{"\r\n0.125\r\n", "\r\n0,125\r\n"},
                                   {"\r\n-6.5\r\n", "\r\n-6,5\r\n"},
                                   {"\r\n2.5\r\n", "\r\n2,5\r\n"},
                                   {"\r\n1000.0\r\n", "\r\n1000,0\r\n"},
                                   {"\r\n 62\r\n2\r\n", "\r\n 62\r\n2,0\r\n"}}) {
        const size_t found = commas.find(from);
        ASSERT_NE(found, String::npos) << from;
        commas.replace(found, StringView(from).size(), to);
    }
    ReplaceFile(sandbox / "comma.dxf", commas);
    DamagedOnPurpose(sandbox / "comma.dxf");
    DxfEntityStream commaStream(sandbox / "comma.dxf");
    Entity streamedLine;
    ASSERT_TRUE(commaStream.Next(streamedLine));
    // The same expectations for the whole read and the stream. 2,0 is accepted as the integer 2
    // because its fraction is zero.
    for (const Entity& read : {ReadDxf(commas, "comma.dxf").ModelSpace().entities.at(0), streamedLine}) {
        const auto& line = std::get<Line>(read.data);
        EXPECT_EQ(line.start.x, 0.125);
        EXPECT_EQ(line.start.y, -6.5);
        EXPECT_EQ(line.end.x, 2.5);
        EXPECT_EQ(line.end.y, 1e3);
        EXPECT_EQ(read.common.color, 2);
    }
}

// Each case has one fault and must give its own message, from the whole read and from the stream.
// Later parts cover faults in the links between blocks and dictionaries, and drawings that the
// writer refuses.
TEST(Dxf, MalformedIsRefused) {
    Drawing drawing;
    drawing.Add(drawing.ModelSpace(), {.data = Line{{0, 0, 0}, {1, 1, 0}}});
    const String good = WriteDxf(drawing, "AC1015");
    // The unedited bytes must be readable first; otherwise a refusal below could come from
    // something other than the edit.
    ASSERT_NO_THROW(ReadDxf(good, "good.dxf"));
    // Gives a copy of the sound bytes with the first occurrence of one text replaced by another.
    // The needles therefore carry their surroundings, such as AcDbLine before the group 10, to
    // reach the line entity and not an earlier point.
    const auto replaced = [&good](StringView from, StringView to) {
        const size_t at = good.find(from);
        EXPECT_NE(at, String::npos) << from;
        return good.substr(0, at) + String(to) + good.substr(at + from.size());
    };
    // The handle of a layer, given to the model space's record as well (an entity that repeats a handle is given one
    // of its own instead).
    const String layerHandle = HandleText(drawing.FindLayer("0")->handle);
    const String recordHandle = HandleText(drawing.ModelSpace().record);
    // One row for each fault: a name for the failure message, the bytes, and the id expected.
    // Cutting the last 5 bytes, EOF and its line end, leaves a group code without its value;
    // cutting from the last code 0 leaves whole groups but no end. In the code that is no number,
    // the second character is the letter O.
    const struct {
        const char* what;
        String bytes;
        int message;
    } cases[] = {
        {"odd line count", good.substr(0, good.size() - 5), msg::DxfCutInGroup.id},
        {"code that is no number", replaced("\r\n 10\r\n", "\r\n1O\r\n"), msg::DxfNotAGroupCode.id},
        {"no EOF", good.substr(0, good.rfind("  0\r\nEOF")), msg::DxfNoEnd.id},
        {"unknown version", replaced("AC1015", "AC1099"), msg::DxfUnknownVersion.id},
        {"value that is no number", replaced("AcDbLine\r\n 10\r\n0.0", "AcDbLine\r\n 10\r\nzero"), msg::DxfBadValue.id},
        // A comma that may not be a decimal comma, or an integer of a fraction.
        {"two commas", replaced("AcDbLine\r\n 10\r\n0.0", "AcDbLine\r\n 10\r\n1,000,5"), msg::DxfBadValue.id},
        {"comma and point", replaced("AcDbLine\r\n 10\r\n0.0", "AcDbLine\r\n 10\r\n1.000,5"), msg::DxfBadValue.id},
        {"comma of no digit after", replaced("AcDbLine\r\n 10\r\n0.0", "AcDbLine\r\n 10\r\n1,"), msg::DxfBadValue.id},
        {"handle used twice", replaced("\r\n  5\r\n" + layerHandle + "\r\n", "\r\n  5\r\n" + recordHandle + "\r\n"),
         msg::DxfHandleLoop.id},
        // A file that is no drawing at all is said to be none.
        {"empty", "", msg::DxfNoDrawing.id},
        {"text", "These notes\nare no drawing.\n", msg::DxfNoDrawing.id},
        {"one line", "0\n", msg::DxfNoDrawing.id},
        {"no section first", "999\nnotes\n0\nLINE\n", msg::DxfNoDrawing.id},
        {"a DWG file", String("AC1015\0\0\0\0\0\x1f\n\x03", 13), msg::DwgNotRead.id},
        // A colour of 16 bits beyond what they hold, as the fuzzer found.
        {"value beyond its code's width",
         [&] {
             const size_t code = good.find("\r\n 62\r\n") + 7, end = good.find("\r\n", code + 1);
             return good.substr(0, code + 1) + "-2147483648" + good.substr(end);
         }(),
         msg::DxfBadValue.id},
    };
    // Streamed, each is refused too, at the latest once its last entity has been handed on.
    const Sandbox sandbox;
    for (const auto& [what, bytes, message] : cases) {
        EXPECT_EQ(FailureOf([&] { ReadDxf(bytes, "bad.dxf"); }).id, message) << what;
        ReplaceFile(sandbox / "bad.dxf", bytes);
        DamagedOnPurpose(sandbox / "bad.dxf");
        EXPECT_EQ(FailureOf([&] {
                      // The constructor is inside the call, since a fault in the tables is met
                      // before there is an entity to hand on. The loop runs to the end, as a fault
                      // behind the entities shows up last.
                      DxfEntityStream stream(sandbox / "bad.dxf");
                      for (Entity entity; stream.Next(entity);) {
                      }
                  }).id,
                  message)
            << what;
    }
    // The message names the line of the value, counted from 1.
    const String zero = replaced("AcDbLine\r\n 10\r\n0.0", "AcDbLine\r\n 10\r\nzero");
    const size_t zeroLine = std::count(zero.begin(), zero.begin() + zero.find("\nzero"), '\n') + 2;
    EXPECT_NE(FailureOf([&] { ReadDxf(zero, "bad.dxf"); }).text.find(Format("Line {} ", zeroLine)), String::npos);

    // A inserts B and B inserts A, written as a small a: the loop is found only if block names are
    // compared without regard to case.
    Drawing loop;
    loop.AddBlock("A");
    loop.AddBlock("B");
    loop.Add(*loop.FindBlock("A"), {.data = Insert{.block = "B"}});
    loop.Add(*loop.FindBlock("B"), {.data = Insert{.block = "a"}});
    const Message blocks = FailureOf([&] { ReadDxf(WriteDxf(loop, "AC1018"), "loop.dxf"); });
    EXPECT_EQ(blocks.id, msg::DxfHandleLoop.id);
    EXPECT_NE(blocks.text.find("contains itself"), String::npos);

    Drawing dictionaries;
    const Handle outer = dictionaries.AddObject(dictionaries.namedObjects, "Outer", Dictionary{}).handle;
    const Handle inner = dictionaries.AddObject(outer, "Inner", Dictionary{}).handle;
    // The entry is put into the inner dictionary directly, as AddObject would make a new object
    // instead of pointing back to an existing one. Outer now holds Inner, and Inner holds Outer.
    dictionaries.DictionaryOf(inner).entries.emplace_back("Back", outer);
    EXPECT_EQ(FailureOf([&] { ReadDxf(WriteDxf(dictionaries, "AC1018"), "d.dxf"); }).id, msg::DxfHandleLoop.id);

    // The writer checks before it gives any bytes: it refuses a version it does not write, and a
    // layer name with a slash.
    EXPECT_EQ(FailureOf([&] { WriteDxf(drawing, "AC1032"); }).id, msg::DxfVersionNotWritten.id);
    Drawing forbidden;
    forbidden.AddLayer("a/b");
    EXPECT_EQ(FailureOf([&] { WriteDxf(forbidden, "AC1027"); }).id, msg::CadForbiddenName.id);
}

// A file of bare line feeds, without entity handles or subclass markers. Vertices and the SEQEND
// belong to the polyline before them, so two entities are expected from the five records.
TEST(Dxf, ReadsOlderDrawings) {
    // As a writer of the oldest version leaves it: no handles, no subclasses, no header but the version.
    const String old = "  0\nSECTION\n  2\nHEADER\n  9\n$ACADVER\n  1\nAC1009\n  0\nENDSEC\n"
                       // A dimension style names no arrow block: its 5 is empty, and is no handle.
                       "  0\nSECTION\n  2\nTABLES\n  0\nTABLE\n  2\nDIMSTYLE\n 70\n1\n"
                       "  0\nDIMSTYLE\n105\n2B\n  2\nStandard\n 70\n0\n  5\n\n  0\nENDTAB\n  0\nENDSEC\n"
                       "  0\nSECTION\n  2\nENTITIES\n"
                       "  0\nPOLYLINE\n  8\nWALLS\n 66\n1\n 70\n1\n"
                       "  0\nVERTEX\n  8\nWALLS\n 10\n0\n 20\n0\n 42\n1\n"
                       "  0\nVERTEX\n  8\nWALLS\n 10\n4\n 20\n0\n"
                       "  0\nSEQEND\n"
                       "  0\nTEXT\n  8\nWALLS\n 10\n1\n 20\n2\n 40\n2.5\n  1\nCaf\xE9\n"
                       "  0\nENDSEC\n  0\nEOF\n";
    const Drawing drawing = ReadDxf(old, "old.dxf");
    ASSERT_EQ(drawing.ModelSpace().entities.size(), 2u);
    const auto& polyline = std::get<Polyline2d>(drawing.ModelSpace().entities[0].data);
    EXPECT_EQ(polyline.flags, 1);
    ASSERT_EQ(polyline.vertices.size(), 2u);
    EXPECT_EQ(polyline.vertices[0].bulge, 1);
    // The second vertex has no group 30, so its z is 0.
    EXPECT_EQ(polyline.vertices[1].position, (Point3{4, 0, 0}));
    // The header names no code page, and the byte E9 is still read as é.
    EXPECT_EQ(std::get<Text>(drawing.ModelSpace().entities[1].data).value, "Café");
    EXPECT_EQ(drawing.ModelSpace().entities[0].common.layer, "WALLS");
    // The file gives no handles, so the reader makes them up; they must be neither 0 nor the same
    // for two entities.
    EXPECT_NE(drawing.ModelSpace().entities[0].common.handle, 0u);
    EXPECT_NE(drawing.ModelSpace().entities[0].common.handle, drawing.ModelSpace().entities[1].common.handle);
    // The releases before it wrote the same, as GDAL reads them.
    for (const StringView version : {"AC1003", "AC1006"}) {
        String older = old;
        older.replace(older.find("AC1009"), 6, version);
        const Drawing read = ReadDxf(older, "older.dxf");
        EXPECT_EQ(read.ModelSpace().entities.size(), 2u) << version;
        EXPECT_EQ(read.version, version);
    }
    // AC1001 is older than what is read, and is refused although the rest of the file is the same.
    EXPECT_EQ(FailureOf([&] { ReadDxf(String(old).replace(old.find("AC1009"), 6, "AC1001"), "first.dxf"); }).id, 86463);
}

// Picks the numbers out of a geometry's text in their order, without regard to its keyword or
// brackets. POINT Z (7 8 0) gives {7, 8, 0}, whose grouping into points is left to the caller. The
// text is copied into a local String because the regex iterators point into it for as long as the
// loop runs. The result of ParseDouble is dereferenced unchecked, as the pattern lets through just
// well-formed numbers.
std::vector<double> Numbers(StringView wkt) {
    std::vector<double> numbers;
    static const std::regex c_number(R"([-+]?[0-9]*\.?[0-9]+(?:[eE][-+]?[0-9]+)?)");
    const String text(wkt);
    for (auto match = std::sregex_iterator(text.begin(), text.end(), c_number); match != std::sregex_iterator();
         ++match)
        numbers.push_back(*ParseDouble(match->str()));
    return numbers;
}

// Compares the numbers of a geometry with a tolerance of 1e-9. The count is checked first, so the
// loop stays within both lists. A failed ASSERT leaves this function but not the test that called
// it.
void ExpectNear(StringView wkt, const std::vector<double>& expected) {
    const std::vector<double> got = Numbers(wkt);
    ASSERT_EQ(got.size(), expected.size()) << wkt;
    for (size_t at = 0; at < got.size(); ++at)
        EXPECT_NEAR(got[at], expected[at], 1e-9) << wkt;
}

// Lets GDAL read what SaveDxf writes, so that an error shared by this writer and this reader does
// not go unseen. One drawing serves for all versions; just the label's text is changed between
// them.
TEST(Dxf, PeersOpenIt) {
    const Sandbox sandbox;
    Drawing drawing;
    drawing.AddLayer("Points").color = 1;
    drawing.AddLayer("Lines");
    drawing.AddLayer("Parcels");
    drawing.AddLayer("Labels");
    Block& tree = drawing.AddBlock("Tree");
    drawing.Add(tree, {.data = Circle{{0, 0, 0}, 1}});
    // Adds to the model space in the order of the calls. The label must stay the fifth entity, as
    // the loop over the versions changes entities[4].
    const auto add = [&](StringView layer, EntityData data) {
        drawing.Add(drawing.ModelSpace(), {.common = {.layer = String(layer)}, .data = std::move(data)});
    };
    add("Points", PointEntity{{1.123456789012, 2.5, 0}});
    add("Lines", LwPolyline{.vertices = {{0, 0}, {10.000000001, 0}, {10, 5}}});
    add("Lines", Arc{{0, 0, 0}, 5, 0, 90});
    // A parcel with a hole: two rings of one hatch.
    Hatch parcel;
    // Flag 2 marks both loops as given by vertices, and the 1 marks the outer ring. The corners
    // are not repeated at the end.
    parcel.loops = {
        {.flags = 2 | 1, .vertices = {{.x = 0, .y = 0}, {.x = 20, .y = 0}, {.x = 20, .y = 20}, {.x = 0, .y = 20}}},
        {.flags = 2, .vertices = {{.x = 5, .y = 5}, {.x = 10, .y = 5}, {.x = 10, .y = 10}, {.x = 5, .y = 10}}}};
    add("Parcels", parcel);
    Text label;
    label.value = "Grüße 東京";
    label.position = {3, 4, 0};
    label.height = 2;
    add("Labels", label);
    add("Points", Insert{.block = "Tree", .position = {7, 8, 0}});

    for (const StringView version : c_versions) {
        SCOPED_TRACE(version);
        // The peer leaves \U+XXXX as it stands and reads Windows-1252 as Latin-1.
        const String value = version >= "AC1021" ? "Grüße 東京" : "Grüße Ærø";
        std::get<cad::Text>(drawing.ModelSpace().entities[4].data).value = value;
        const String path = sandbox / Format("peer_{}.dxf", version);
        SaveDxf(drawing, version, path);
        // GDAL takes the code page of the header for every version; from AC1021 on the texts are UTF-8 whatever it
        // says.
        std::vector<String> options{"DXF_INLINE_BLOCKS=FALSE"};
        if (version >= "AC1021")
            options.push_back("DXF_ENCODING=UTF-8");
        const std::vector<PeerFeature> features = ReadFeaturesWithGdal(path, options);
        // Grouped by the CAD layer, which the peer gives as a field, not by its own layer, which
        // is entities for each of them. The map points into features, so that list must outlive it
        // and stay unchanged. Within a layer the order is that of the file: in Points, the point
        // comes before the insert.
        std::map<String, std::vector<const PeerFeature*>> byLayer;
        for (const PeerFeature& feature : features)
            if (feature.layer == "entities")
                byLayer[feature.fields.at("Layer")].push_back(&feature);
        ASSERT_EQ(byLayer["Points"].size(), 2u);
        ExpectNear(byLayer["Points"][0]->wkt, {1.123456789012, 2.5, 0});
        EXPECT_EQ(byLayer["Points"][1]->fields.at("BlockName"), "Tree");
        ExpectNear(byLayer["Points"][1]->wkt, {7, 8, 0});
        ASSERT_EQ(byLayer["Lines"].size(), 2u);
        ExpectNear(byLayer["Lines"][0]->wkt, {0, 0, 10.000000001, 0, 10, 5});
        // The peer draws the arc from one end or the other: both ends lie where they should, and every point on it.
        const std::vector<double> arc = Numbers(byLayer["Lines"][1]->wkt);
        // At least three points of x, y and z, so that the arc is more than its chord.
        ASSERT_GE(arc.size(), 9u);
        const size_t last = arc.size() - 3;
        EXPECT_NEAR(std::min(arc[0], arc[last]), 0, 1e-9);
        EXPECT_NEAR(std::max(arc[0], arc[last]), 5, 1e-9);
        // The ends are (5, 0) and (0, 5). In either order the smaller x is 0, the larger is 5, and
        // x + y of the first point is 5.
        EXPECT_NEAR(arc[0] + arc[1], 5, 1e-9);
        // Steps over triples of x, y and z. Each point has to lie 5 from the centre, which would
        // not hold if the angles or the radius were misread.
        for (size_t at = 0; at < arc.size(); at += 3)
            EXPECT_NEAR(std::hypot(arc[at], arc[at + 1]), 5, 1e-9);
        ASSERT_EQ(byLayer["Parcels"].size(), 1u);
        EXPECT_EQ(byLayer["Parcels"][0]->wkt.find("POLYGON"), 0u) << byLayer["Parcels"][0]->wkt;
        const std::vector<double> rings = Numbers(byLayer["Parcels"][0]->wkt);
        // Two rings of four corners, each closed by repeating its first, make 10 points of x and
        // y: 20 numbers. A lost hole would leave 10.
        EXPECT_EQ(rings.size(), 20u) << byLayer["Parcels"][0]->wkt;
        ASSERT_EQ(byLayer["Labels"].size(), 1u);
        EXPECT_EQ(byLayer["Labels"][0]->fields.at("Text"), value);
        ExpectNear(byLayer["Labels"][0]->wkt, {3, 4, 0});
        // The block is looked for among the features of the peer's layer blocks. The field is
        // checked with count first, because at would throw for a feature that has none.
        bool block = false;
        for (const PeerFeature& feature : features)
            block = block || (feature.layer == "blocks" && feature.fields.count("Block") &&
                              feature.fields.at("Block") == "Tree");
        EXPECT_TRUE(block);
    }
}

// A file read from disk in pieces must give the same drawing as the same bytes read at once,
// wherever the borders of the pieces fall.
TEST(Dxf, FilesReadInPieces) {
    const Sandbox sandbox;
    Drawing large;
    for (int at = 0; at < 20000; ++at) {
        Text text;
        text.value = Format("Lot {}", at);
        text.position = {at * 0.5, 1, 0};
        // Seven layer names, L0 to L6, are used without being added by the test, so the layer
        // lists are compared as well.
        large.Add(large.ModelSpace(), {.common = {.layer = Format("L{}", at % 7)}, .data = text});
    }
    const String written = WriteDxf(large, "AC1018");
    // Makes sure that the file is larger than 3 MiB. With fewer texts it might fit in one piece,
    // and the test would show nothing.
    ASSERT_GT(written.size(), 3u << 20);
    ReplaceFile(sandbox / "large.dxf", written);
    const Drawing whole = ReadDxf(written, "large.dxf"), pieces = LoadDxf(sandbox / "large.dxf");
    EXPECT_EQ(pieces.ModelSpace().entities, whole.ModelSpace().entities);
    EXPECT_EQ(pieces.layers, whole.layers);
    EXPECT_EQ(pieces.objects, whole.objects);
    // A bad value in a later piece is found at its line.
    const size_t at = written.find("Lot 19000");
    ReplaceFile(sandbox / "bad.dxf", written.substr(0, written.rfind("\n 10\r\n", at) + 6) + "x" +
                                         written.substr(written.rfind("\n 10\r\n", at) + 6));
    DamagedOnPurpose(sandbox / "bad.dxf");
    const String bad = ReadFile(sandbox / "bad.dxf");
    const size_t line = std::count(bad.begin(), bad.begin() + bad.rfind("\n 10\r\n", at), '\n') + 3;
    const Message message = FailureOf([&] { LoadDxf(sandbox / "bad.dxf"); });
    EXPECT_EQ(message.id, msg::DxfBadValue.id);
    EXPECT_NE(message.text.find(Format("Line {} ", line)), String::npos) << message.text;
}

/// The objects of a drawing but those that hang from its entities of model space, at any depth: what a stream keeps
/// while it walks.
std::map<Handle, Object> ObjectsApartFromEntities(const Drawing& drawing) {
    // Starts with the handles of the entities as owners. What belongs to one of them is dropped,
    // and its own handle joins the owners, so that what hangs from it goes too.
    std::set<Handle> owners;
    for (const Entity& entity : drawing.ModelSpace().entities) {
        std::vector<Handle> handles;
        Drawing::HandlesOf(entity, handles);
        owners.insert(handles.begin(), handles.end());
    }
    std::map<Handle, Object> kept = drawing.objects;
    // Repeated until a pass drops nothing, since an object may come before its owner in the order
    // of handles. With 5 objects of which 3 go in the first pass, the second starts at 2, drops
    // none and ends the loop. An empty map ends it at once.
    for (size_t before = 0; before != kept.size();) {
        before = kept.size();
        std::erase_if(kept, [&](const auto& entry) {
            if (!owners.contains(entry.second.owner))
                return false;
            // The set grows during the pass while the map is being thinned out; they are separate
            // containers, so this is sound.
            owners.insert(entry.first);
            return true;
        });
    }
    return kept;
}

// Walks a file entity by entity and compares what was handed on, and the drawing left in the
// stream, with the whole read. The stream's drawing has tables and blocks from the start, but its
// objects are complete only after Next has returned false.
TEST(Dxf, EntitiesStreamed) {
    const Sandbox sandbox;
    for (const StringView version : {StringView("AC1015"), StringView("AC1027")}) {
        SCOPED_TRACE(version);
        const String written = WriteDxf(EveryKind(), version);
        ReplaceFile(sandbox / "every.dxf", written);
        const Drawing whole = ReadDxf(written, "every.dxf");
        DxfEntityStream stream(sandbox / "every.dxf");
        // The tables and blocks are there before the first entity; the rest once the last has been handed on.
        EXPECT_EQ(stream.GetDrawing().layers, whole.layers);
        EXPECT_EQ(stream.GetDrawing().blocks.size(), whole.blocks.size());
        std::vector<Entity> entities;
        for (Entity entity; stream.Next(entity);)
            entities.push_back(std::move(entity));
        EXPECT_EQ(entities, whole.ModelSpace().entities);
        // Entities of the model space are handed on and not kept, which is what allows a large
        // file to be walked without holding it.
        EXPECT_TRUE(stream.GetDrawing().ModelSpace().entities.empty());
        // The line in paper space is not handed on by Next; it is put into its block.
        EXPECT_EQ(stream.GetDrawing().blocks[1], whole.blocks[1]);
        // The objects are all there, the extension dictionaries of the entities and what they hold among them.
        EXPECT_LT(ObjectsApartFromEntities(whole).size(), whole.objects.size());
        EXPECT_EQ(stream.GetDrawing().objects, whole.objects);
        EXPECT_EQ(stream.GetDrawing().namedObjects, whole.namedObjects);
    }
}

TEST(Dxf, EntitiesStreamedInRunsOfRecords) {
    // Many runs of records, each read on any thread: heavy polylines and references with attributes, whose records
    // follow their entity's, and entities of paper space among those of model space.
    Drawing large;
    large.Add(large.AddBlock("Lot"), {.data = Line{{0, 0, 0}, {1, 1, 0}}});
    // Each round adds three entities to the model space: a polyline, an insert and a light
    // polyline. Every hundredth round also puts a point into paper space, which must not be
    // counted among those handed on. The layer P and the number of the round give a text to search
    // for later.
    for (int at = 0; at < 6000; ++at) {
        const double x = at;
        Polyline2d outline;
        outline.flags = 1;
        for (int corner = 0; corner < 4; ++corner)
            outline.vertices.push_back({.position = {x + corner * 0.25, corner % 2 * 1.0, 0}});
        large.Add(large.ModelSpace(), {.common = {.layer = Format("L{}", at % 5)}, .data = outline});
        Insert insert{.block = "Lot", .position = {x, 2, 0}};
        Attribute number;
        number.tag = "NUMBER";
        number.value = Format("{}", at);
        insert.attributes.push_back({.attribute = number});
        large.Add(large.ModelSpace(), {.data = insert});
        if (at % 100 == 0)
            large.Add(large.blocks[1], {.data = PointEntity{{x, 9, 0}}});
        large.Add(large.ModelSpace(), {.common = {.layer = Format("P{}", at)},
                                       .data = LwPolyline{.vertices = {{.x = x}, {.x = x, .y = 3}}}});
    }
    const Sandbox sandbox;
    // The entities go into the caller's list, so those handed on before a failure can still be
    // looked at after the exception. Paper space is compared when the walk has come to its end.
    const auto stream = [](const std::filesystem::path& path, std::vector<Entity>& entities) {
        DxfEntityStream stream(path);
        for (Entity entity; stream.Next(entity);)
            entities.push_back(std::move(entity));
        EXPECT_EQ(stream.GetDrawing().blocks[1], LoadDxf(path).blocks[1]);
    };
    for (const StringView version : {StringView("AC1015"), StringView("AC1027")}) {
        SCOPED_TRACE(version);
        const String text = WriteDxf(large, version);
        ASSERT_GT(text.size(), 4u << 20);
        ReplaceFile(sandbox / "large.dxf", text);
        std::vector<Entity> entities;
        stream(sandbox / "large.dxf", entities);
        EXPECT_EQ(entities, LoadDxf(sandbox / "large.dxf").ModelSpace().entities);

        // What reading the whole file refuses, the stream refuses with the same message, once the entities before
        // have been handed on: a value that is no number, and a file cut between the code and the value of a group.
        const size_t lot = text.find("\nP4321\r\n"), x = text.find("\n 10\r\n", lot) + 6;
        const String bad[] = {text.substr(0, x) + "x" + text.substr(x), text.substr(0, lot + 1)};
        for (const String& bytes : bad) {
            ReplaceFile(sandbox / "bad.dxf", bytes);
            DamagedOnPurpose(sandbox / "bad.dxf");
            std::vector<Entity> before;
            const Message failure = FailureOf([&] { stream(sandbox / "bad.dxf", before); });
            const Message whole = FailureOf([&] { LoadDxf(sandbox / "bad.dxf"); });
            // Makes sure that the whole read did fail. If both reads went through, comparing their
            // messages would prove nothing.
            EXPECT_NE(whole.id, 0);
            EXPECT_EQ(failure.id, whole.id);
            EXPECT_EQ(failure.text, whole.text);
            // Checked first because the comparison below reads as many entries of entities as
            // before has.
            ASSERT_LE(before.size(), entities.size());
            EXPECT_TRUE(std::equal(before.begin(), before.end(), entities.begin()));
            // The rounds before 4321 gave three entities each, and that round its polyline and
            // insert before the faulty one: 3 * 4321 + 2 = 12965. The stream must hand on exactly
            // these, however the records were shared out among threads.
            EXPECT_EQ(before.size(), 3 * 4321 + 2);
        }
    }
}

TEST(Dxf, ObjectsStreamedInRunsOfRecords) {
    // Many runs of objects, each split on any thread: the dictionary and record that hang from each entity, which the
    // stream leaves out while it walks and reads again once it has walked, among records of the named-object
    // dictionary, which it keeps.
    Drawing large;
    // Each line gets three objects: an extension dictionary, a dictionary in it and a record in
    // that. Every fourth round adds a record to the named objects, so that kept and left out
    // objects alternate in the file.
    for (int at = 0; at < 8000; ++at) {
        Entity& line = large.Add(large.ModelSpace(), {.data = Line{{at * 1.0, 0, 0}, {at * 1.0, 1, 0}}});
        const Handle attributes =
            large.AddObject(large.ExtensionDictionary(line.common), "KAVO_Attributes", Dictionary{.hardOwner = true})
                .handle;
        large.AddObject(attributes, "NAME", Xrecord{{{1, Format("Lot {}", at)}, {70, int64_t{at}}}});
        if (at % 4 == 0)
            large.AddObject(large.namedObjects, Format("K{}", at),
                            Xrecord{{{1, Format("Kept {}", at)}, {70, int64_t{at}}}});
    }
    const Sandbox sandbox;
    // Discards the entities and returns the drawing as it is once the walk has ended, which is
    // when its objects are complete.
    const auto stream = [](const std::filesystem::path& path) {
        DxfEntityStream stream(path);
        for (Entity entity; stream.Next(entity);) {
        }
        return stream.GetDrawing();
    };
    for (const StringView version : {StringView("AC1015"), StringView("AC1027")}) {
        SCOPED_TRACE(version);
        const String text = WriteDxf(large, version);
        ASSERT_GT(text.size(), 4u << 20);
        ReplaceFile(sandbox / "large.dxf", text);
        const Drawing whole = LoadDxf(sandbox / "large.dxf"), streamed = stream(sandbox / "large.dxf");
        // Three objects for each of 8000 lines are 24000, so well over 16000 must hang from
        // entities; the rest are the kept records and the drawing's own dictionaries.
        EXPECT_GT(whole.objects.size() - ObjectsApartFromEntities(whole).size(), 16000u);
        EXPECT_EQ(streamed.objects, whole.objects);
        EXPECT_EQ(streamed.namedObjects, whole.namedObjects);

        // What reading the whole file refuses in a late object, the stream refuses with the same message: a value
        // that is no number, a handle used twice, and a file cut between the code and the value of a group.
        const size_t late = text.find("\nKept 7000\r\n"), number = text.find("\n 70\r\n", late) + 7;
        const size_t handle = text.rfind("\n  5\r\n", late) + 7, end = text.find("\r\n", handle);
        const size_t earlier = text.rfind("\n  5\r\n", text.find("\nKept 100\r\n")) + 7;
        const String bad[] = {
            text.substr(0, number) + "x" + text.substr(number),
            text.substr(0, handle) + text.substr(earlier, text.find("\r\n", earlier) - earlier) + text.substr(end),
            text.substr(0, late + 1)};
        for (const String& bytes : bad) {
            ReplaceFile(sandbox / "bad.dxf", bytes);
            DamagedOnPurpose(sandbox / "bad.dxf");
            // Objects come after the entities, so the stream meets these faults when it has handed
            // on its last line. Id and text must be those of the whole read, line number included.
            const Message failure = FailureOf([&] { stream(sandbox / "bad.dxf"); });
            const Message read = FailureOf([&] { LoadDxf(sandbox / "bad.dxf"); });
            EXPECT_NE(read.id, 0);
            EXPECT_EQ(failure.id, read.id);
            EXPECT_EQ(failure.text, read.text);
        }
    }
}

TEST(Dxf, EntitiesStreamedRefuseWhatTheyLeaveOut) {
    // Enough dictionaries hang from the entities for the stream to let go of the entries that lead to no dictionary
    // on the way; the first entity's lead back to its extension dictionary, or a record of the last takes the
    // handle of the first entity.
    Drawing drawing;
    Handle firstOuter = 0, firstAttributes = 0;
    // Four objects hang from each line: two dictionaries and two records. The records lead to no
    // dictionary, which makes them the entries that can be let go of.
    for (int at = 0; at < 25000; ++at) {
        Entity& line = drawing.Add(drawing.ModelSpace(), {.data = Line{{at * 1.0, 0, 0}, {at * 1.0, 1, 0}}});
        const Handle outer = drawing.ExtensionDictionary(line.common);
        const Handle attributes = drawing.AddObject(outer, "KAVO_Attributes", Dictionary{.hardOwner = true}).handle;
        drawing.AddObject(attributes, "NAME", Xrecord{{{1, Format("Lot {}", at)}}});
        drawing.AddObject(attributes, "AMOUNT", Xrecord{{{40, at * 0.5}}});
        // The two dictionaries of the first line are remembered, so that the loop can be closed at
        // the object that the stream has seen longest ago.
        if (at == 0)
            std::tie(firstOuter, firstAttributes) = std::pair(outer, attributes);
    }
    const Sandbox sandbox;
    const auto stream = [](const std::filesystem::path& path) {
        DxfEntityStream stream(path);
        for (Entity entity; stream.Next(entity);) {
        }
    };
    // The copy gets the extra entry, and the sound drawing stays usable for the other file.
    Drawing looped = drawing;
    looped.DictionaryOf(firstAttributes).entries.emplace_back("Back", firstOuter);
    const String sound = WriteDxf(drawing, "AC1027");
    const size_t last = sound.rfind("\nAcDbXrecord\r\n"), handle = sound.rfind("\n  5\r\n", last) + 7;
    const String first = HandleText(drawing.ModelSpace().entities.front().common.handle);
    const String twice = sound.substr(0, handle) + first + sound.substr(sound.find("\r\n", handle));
    ReplaceFile(sandbox / "sound.dxf", sound);
    // The same drawing without a fault must pass, so that a refusal below comes from the fault and
    // not from the number of objects.
    EXPECT_NO_THROW(stream(sandbox / "sound.dxf"));
    for (const String& bytes : {WriteDxf(looped, "AC1027"), twice}) {
        ReplaceFile(sandbox / "bad.dxf", bytes);
        DamagedOnPurpose(sandbox / "bad.dxf");
        const Message streamed = FailureOf([&] { stream(sandbox / "bad.dxf"); });
        const Message whole = FailureOf([&] { LoadDxf(sandbox / "bad.dxf"); });
        // The id is checked by name on the whole read, and the stream is then held to it: a loop
        // of dictionaries and a handle used twice share the same message id.
        EXPECT_EQ(whole.id, msg::DxfHandleLoop.id);
        EXPECT_EQ(streamed.id, whole.id);
        EXPECT_EQ(streamed.text, whole.text);
    }
}

// Writes entities one at a time through DxfEntityWriter and expects the same drawing as from
// SaveDxf. The order of calls is: construct with the drawing that lacks the entities, Write for
// each, then Finish.
TEST(Dxf, EntitiesWrittenAsTheyCome) {
    const Sandbox sandbox;
    for (const StringView version : {StringView("AC1015"), StringView("AC1027")}) {
        SCOPED_TRACE(version);
        // Left over from the round before, parts.dxf would make the check that it does not exist
        // yet fail.
        for (const char* name : {"whole.dxf", "parts.dxf"})
            std::filesystem::remove(sandbox / name);
        const Drawing whole = EveryKind();
        SaveDxf(whole, version, sandbox / "whole.dxf");
        // The entities leave the drawing one at a time, with what hangs from them.
        Drawing rest = whole;
        // Takes the entities out and leaves the model space empty, while the objects that hang
        // from them stay in rest for the writer to find.
        const std::vector<Entity> entities = std::exchange(rest.ModelSpace().entities, {});
        {
            DxfEntityWriter writer(sandbox / "parts.dxf", version, rest);
            for (const Entity& entity : entities)
                writer.Write(entity);
            // Write takes the objects of an entity out of rest, so the writer changes the drawing
            // it is given. rest must therefore outlive the writer and is no longer whole
            // afterwards.
            EXPECT_LT(rest.objects.size(), whole.objects.size());
            // The file appears under its name with Finish; until then a reader cannot meet half of
            // it.
            EXPECT_FALSE(std::filesystem::exists(sandbox / "parts.dxf"));
            writer.Finish();
        }
        const Drawing expected = LoadDxf(sandbox / "whole.dxf"), read = LoadDxf(sandbox / "parts.dxf");
        EXPECT_EQ(read.ModelSpace().entities, expected.ModelSpace().entities);
        EXPECT_EQ(read.blocks, expected.blocks);
        EXPECT_EQ(read.layers, expected.layers);
        EXPECT_EQ(read.objects, expected.objects);
        // Nothing is left beside it; a writer that does not finish leaves nothing at all.
        { DxfEntityWriter(sandbox / "unfinished.dxf", version, rest).Write(entities.front()); }
        std::vector<String> files;
        // Looks for .dxf anywhere in the name and not just at its end, so a file with something
        // added to the name would be seen too.
        for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::current_path()))
            if (entry.path().filename().string().find(".dxf") != String::npos)
                files.push_back(entry.path().filename().string());
        // A directory is listed in no set order, so the names are sorted before they are compared.
        std::ranges::sort(files);
        EXPECT_EQ(files, (std::vector<String>{"parts.dxf", "whole.dxf"}));
    }
}

// Turns written text into binary DXF, with group codes of two bytes and in the other form, and
// reads it. The expected drawing comes from the same text and not from the original, so what a
// version drops plays no part here.
TEST(Dxf, BinaryFilesRead) {
    const Sandbox sandbox;
    const Drawing drawing = EveryKind();
    for (const StringView version : c_versions) {
        SCOPED_TRACE(version);
        const String text = WriteDxf(drawing, version);
        const Drawing expected = ReadDxf(text, "every.dxf");
        for (const bool twoByteCodes : {true, false}) {
            const Drawing read = ReadDxf(BinaryDxf(text, twoByteCodes), "every.dxf");
            EXPECT_EQ(read.version, expected.version);
            EXPECT_EQ(read.layers, expected.layers);
            EXPECT_EQ(read.blocks, expected.blocks);
            EXPECT_EQ(read.objects, expected.objects);
        }
    }
    // Across the pieces that a file is read in, and cut short.
    Drawing large;
    for (int at = 0; at < 20000; ++at) {
        Text text;
        text.value = Format("Lot {}", at);
        text.position = {at * 0.5, 1, 0};
        large.Add(large.ModelSpace(), {.data = text});
    }
    // Texts in great number make more than 2 MiB, so that groups of varying length fall across the
    // borders between pieces.
    const String binary = BinaryDxf(WriteDxf(large, "AC1018"), true);
    ASSERT_GT(binary.size(), 2u << 20);
    ReplaceFile(sandbox / "large.dxf", binary);
    // Binary, as other programs write it, which the audit does not read.
    DamagedOnPurpose(sandbox / "large.dxf");
    EXPECT_EQ(LoadDxf(sandbox / "large.dxf").ModelSpace().entities, large.ModelSpace().entities);
    ReplaceFile(sandbox / "cut.dxf", binary.substr(0, binary.size() / 2 + 3));
    DamagedOnPurpose(sandbox / "cut.dxf");
    // The cut is at an arbitrary byte, so it may fall within a group or between two. Either
    // message is right for it.
    const int cut = FailureOf([&] { LoadDxf(sandbox / "cut.dxf"); }).id;
    EXPECT_TRUE(cut == msg::DxfNoEnd.id || cut == msg::DxfCutInGroup.id) << cut;
}

// Saving gives the same bytes as WriteDxf, and a save that fails leaves the earlier file in place.
TEST(Dxf, SavedWholeOrNotAtAll) {
    const Sandbox sandbox;
    Drawing large;
    for (int at = 0; at < 20000; ++at)
        large.Add(large.ModelSpace(), {.data = Line{{at * 0.5, 1, 0}, {at * 0.5, 2, 0}}});
    SaveDxf(large, "AC1027", sandbox / "large.dxf");
    EXPECT_EQ(ReadFile(sandbox / "large.dxf"), WriteDxf(large, "AC1027"));
    Drawing forbidden = large;
    // The forbidden layer name is on the last entity, behind 20000 good ones, and the save goes to
    // the path of the existing file.
    forbidden.Add(forbidden.ModelSpace(), {.common = {.layer = "a:b"}, .data = Line{}});
    EXPECT_EQ(FailureOf([&] { SaveDxf(forbidden, "AC1027", sandbox / "large.dxf"); }).id, msg::CadForbiddenName.id);
    EXPECT_EQ(ReadDxf(ReadFile(sandbox / "large.dxf"), "large.dxf").ModelSpace().entities.size(), 20000u);
    // One file in the folder: the failed save has left nothing beside the earlier one.
    EXPECT_EQ(NamesInFolder(sandbox / "").size(), 1u);
}

}  // namespace
}  // namespace kessaline::cad
