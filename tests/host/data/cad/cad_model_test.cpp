/*
 * Checks the CAD entity wrappers, the drawing document and the text form of XDATA against one
 * another. Features mostly go in through WriteFeature on an entity made by a CadDocDWG, and the
 * tests look either at the records this leaves in the drawing's model space or at what comes back
 * from a FirstEntity and NextEntity walk. Other tests fill a Drawing by hand, then wrap its
 * records directly or save it and open the file. Files are written below a Sandbox folder that
 * each test creates for itself.
 */
#include <numbers>

#include "host/data/cad/cad_document.h"
#include "host/data/cad/dxf.h"
#include "host/data/cad/messages.h"
#include "host/data/cad/xdata_text.h"
#include "support/isolation.h"

namespace kessaline::cad {
namespace {

// Within the unnamed namespace the plain name Line means this function, so the drawing's own line
// record has to be spelled cad::Line in the tests below.
Geometry Line(std::initializer_list<WKSPoint> points) {
    return Geometry::Line(std::vector<WKSPoint>(points));
}

/// A new drawing with one writer for the type code.
struct Export {
    CadDocDWG document;
    // Declared after the document, so it is destroyed before the document that made it.
    std::unique_ptr<CadEntity> entity;

    // ASSERT_ macros return a void value and do not compile in a constructor, so a failure here is
    // recorded with the type code and the test goes on.
    Export(const Sandbox& sandbox, int type, StringView version = "AC1027")
        : document(sandbox / "out.dxf", "DXF", version) {
        EXPECT_TRUE(document.IsOpen());
        EXPECT_TRUE(document.CreateEntity(type, entity)) << type;
    }
    // The live vector, not a copy. Writing another feature can make it grow, so a reference to an
    // element should not be used after the next write.
    std::vector<Entity>& Written() { return document.GetDrawing()->ModelSpace().entities; }
    // Passes no row and no fields, so only the shape and the feature values reach the writer.
    // Tests of attribute records call WriteFeature themselves.
    bool Write(const Geometry& shape, const CadFeatureValues& values = {}) {
        return entity->WriteFeature(shape, values, nullptr, {});
    }
};

TEST(CadEntity, SamePointComparesCoordinates) {
    // The mirrored point is as far from the origin as a, so comparing lengths instead of
    // coordinates would call them equal. The other two place the tolerance between 1e-10, which
    // still matches, and 1e-6, which does not.
    const Vertex a{1, 2, 0}, mirrored{-1, 2, 0}, near{1, 2 + 1e-10, 0}, off{1, 2.000001, 0};
    EXPECT_FALSE(SamePoint(&a, &mirrored));
    EXPECT_TRUE(SamePoint(&a, &near));
    EXPECT_FALSE(SamePoint(&a, &off));
    // Two absent points count as the same, while an absent and a present one differ.
    EXPECT_TRUE(SamePoint(nullptr, nullptr));
    EXPECT_FALSE(SamePoint(&a, nullptr));
    EXPECT_FALSE(CadPointsEqual({1, 2, 0}, {-1, 2, 0}));

    // A line from (1, 2) to (-1, 2) stays open: it is no ring.
    const Sandbox sandbox;
    Export out(sandbox, c_lwPolyline);
    ASSERT_TRUE(out.Write(Line({{1, 2}, {0, 3}, {-1, 2}})));
    EXPECT_FALSE(std::get<LwPolyline>(out.Written().at(0).data).closed);
}

TEST(CadEntity, TypeNamesGiveTheirCodes) {
    // Lookup ignores case and surrounding blanks. A name outside the table and an empty name both
    // give 0.
    const std::pair<const char*, int> cases[] = {
        {"LINE", 1},       {" line ", 1}, {"Attribute", 7},    {"Attribute Definition", 7},
        {"LW Pline", 36},  {"Hatch", 37}, {"2d Polyline", 38}, {"Raster Image", 40},
        {"Ole Frame", 41}, {"Proxy", 42}, {"Group", 44},       {"Shared Cell Instance", 14},
        {"Polygon", 0},    {"", 0},
    };
    for (const auto& [name, code] : cases)
        EXPECT_EQ(EntityTypeFromName(name), code) << name;
    // What the import names a type, the export writes as that type.
    for (const int code : {1, 2, 3, 5, 6, 7, 8, 14, 19, 28, 31, 36, 38})
        EXPECT_EQ(EntityTypeFromName(EntityTypeName(code)), code) << EntityTypeName(code);
    // The two directions are not inverse for every code: "Group" is read as 44, yet 44 is named
    // "Unknown". That is why 44 is missing from the loop above.
    EXPECT_EQ(EntityTypeName(44), "Unknown");
    EXPECT_EQ(EntityTypeName(262), "Text Node");
    DWG_Line line;
    // Setting the type by name uses the same lenient lookup, so the blanks do not matter.
    line.SetEntityTypeName("  mtext ");
    EXPECT_EQ(line.GetEntityType(), 28);
}

TEST(CadEntity, DgnTypeChoice) {
    // This lookup ignores case too but does not trim: a leading blank turns "Line String" into 0.
    // "Unknown_94" carries its number in the name and gives 255 + 94 = 349.
    const std::pair<const char*, int> names[] = {
        {"Line String", 0x103}, {"LINE string", 0x103}, {" Line String", 0},       {"Attribute", 0x110},
        {"AttDef", 0},          {"Insert", 0x122},      {"Unknown_94", 0xFF + 94}, {"Point String", 0xFF + 22},
    };
    for (const auto& [name, code] : names)
        EXPECT_EQ(DgnEntityTypeFromName(name), code) << name;

    // Each inner list becomes a path of its own, so the gaps between parts are under the test's
    // control.
    const auto polyline = [](std::initializer_list<std::vector<WKSPoint>> paths) {
        Geometry shape(GeometryType::Polyline);
        for (const auto& path : paths) {
            shape.BeginPath();
            for (const WKSPoint point : path)
                shape.AddPoint(point);
        }
        return shape;
    };
    // A single arc that starts and ends at (1, 0) and passes through (-1, 0), so the ring has one
    // curve and no straight segment.
    Geometry circle(GeometryType::Polygon);
    circle.BeginPath();
    circle.AddPoint({1, 0});
    circle.AddArc({-1, 0}, {1, 0});
    // The second path makes this a polygon with a hole. Its points repeat (2, 2) at the end to
    // close the ring.
    Geometry holed = Geometry::Polygon(std::vector<WKSPoint>{{0, 0}, {0, 9}, {9, 9}, {9, 0}});
    holed.BeginPath();
    for (const WKSPoint point : {WKSPoint{2, 2}, {4, 2}, {4, 4}, {2, 2}})
        holed.AddPoint(point);
    // A straight segment to (1, 0) followed by an arc through (2, 1) to (3, 0), so one path holds
    // both kinds.
    Geometry mixed = polyline({{{0, 0}, {1, 0}}});
    mixed.AddArc({2, 1}, {3, 0});
    // For polylines with two parts the gap decides: parts that meet at (1, 0) give 0x102, parts
    // separated between x = 1 and x = 5 give 0x101, the same code as a polygon with a hole. A
    // multipatch has no code and gives 0.
    const std::pair<Geometry, int> shapes[] = {
        {Geometry(GeometryType::Multipoint), 0x102},
        {polyline({{{0, 0}, {1, 0}}, {{1, 0}, {2, 0}}}), 0x102},
        {polyline({{{0, 0}, {1, 0}}, {{5, 0}, {6, 0}}}), 0x101},
        {polyline({{{0, 0}, {1, 0}, {1, 1}}}), 0x103},
        {mixed, 0x10B},
        {circle, 0x10E},
        {holed, 0x101},
        {Geometry::Polygon(std::vector<WKSPoint>{{0, 0}, {0, 9}, {9, 9}}), 0x105},
        {Geometry(GeometryType::Multipatch), 0},
    };
    for (size_t at = 0; at < std::size(shapes); ++at)
        EXPECT_EQ(DgnEntityTypeForGeometry(shapes[at].first), shapes[at].second) << at;
}

TEST(CadEntity, Defaults) {
    const DWG_Line line;
    // In DXF, colour 256 and line weight -1 both mean that the value is taken from the layer.
    EXPECT_EQ(line.GetColor(), 256);
    EXPECT_EQ(line.GetLineWeight(), -1);
    EXPECT_EQ(line.GetLinetype(), "ByLayer");
    EXPECT_EQ(line.GetScaleX(), 1);
    EXPECT_EQ(line.GetExtrusionZ(), 1);
    // An entity whose rotation was never set can be told from one that was given a rotation.
    EXPECT_FALSE(line.GetRotationIfSet());
    DWG_Insert insert;
    // Only zero is replaced by 1 when the scale is read. A NaN is not equal to zero and comes
    // through unchanged.
    insert.SetScaleX(0);
    EXPECT_EQ(insert.GetScaleX(), 1);
    insert.SetScaleX(std::nan(""));
    EXPECT_TRUE(std::isnan(insert.GetScaleX()));
    insert.SetRotation(1, 2, 3, 4);
    EXPECT_EQ(insert.GetRotation(), (std::array<double, 4>{1, 2, 3, 4}));
    // Codes of no table, and those of groups, are passed over by the import; dimensions are not.
    for (const int code : {0, 13, 18, 44, 1001}) {
        DWG_Line entity;
        entity.SetEntityType(code);
        EXPECT_TRUE(entity.IsIgnored()) << code;
    }
    DWG_Dimension dimension;
    EXPECT_FALSE(dimension.IsIgnored());
    // Passed over on import, although CreateEntity accepts c_group, as TargetDecidesFormat shows.
    DWG_Group group;
    EXPECT_TRUE(group.IsIgnored());
}

TEST(CadEntity, BulgeSegments) {
    // A bulge is the tangent of a quarter of the arc's angle, so 1 is a half circle: tan(180 / 4
    // degrees) = 1. Its sign gives the direction, positive for counter-clockwise.
    for (const double bulge : {1.0, -1.0}) {
        Geometry path(GeometryType::Polyline);
        path.BeginPath();
        const Vertex points[] = {{0, 0}, {2, 0}};
        // The path must already hold the first point, since AppendBulgeSegments continues from it.
        // Two points take one bulge because a bulge belongs to the segment, not to a point.
        path.AddVertex(points[0]);
        const double bulges[] = {bulge};
        CadEntity::AppendBulgeSegments(points, bulges, path);
        ASSERT_EQ(path.Curves().size(), 1u);
        // Counter-clockwise from (0, 0) to (2, 0) passes below the chord.
        EXPECT_EQ(path.Curves()[0].through, (WKSPoint{1, -bulge}));
        // The chord is 2 long, so the radius is 1 and the half circle measures pi.
        EXPECT_NEAR(path.Length(), std::numbers::pi, 1e-12);
    }
}

TEST(CadEntity, WholeOrNothing) {
    const Sandbox sandbox;
    {
        // A straight segment is no arc: no arc is placed for any part.
        Export out(sandbox, c_arc);
        // The first part is a proper arc and could be placed alone. The second part fails the
        // feature, and the drawing must then hold neither.
        Geometry shape(GeometryType::Polyline);
        shape.BeginPath();
        shape.AddPoint({0, 0});
        shape.AddArc({1, 1}, {2, 0});
        shape.BeginPath();
        shape.AddPoint({5, 5});
        shape.AddPoint({6, 6});
        EXPECT_FALSE(out.Write(shape));
        EXPECT_TRUE(out.Written().empty());
    }
    {
        Export out(sandbox, c_lwPolyline);
        // A negative width makes the write fail although the shape itself is good.
        out.entity->SetWidth(-1);
        EXPECT_FALSE(out.Write(Line({{0, 0}, {1, 1}})));
        EXPECT_TRUE(out.Written().empty());
    }
    {
        // A second part without a segment: none of the lines of the first.
        Export out(sandbox, c_line);
        Geometry shape = Line({{0, 0}, {1, 0}, {1, 1}});
        shape.BeginPath();
        shape.AddPoint({5, 5});
        EXPECT_FALSE(out.Write(shape));
        EXPECT_TRUE(out.Written().empty());
        // The same writer works again after a refusal. Three points make two segments, hence two
        // line entities.
        EXPECT_TRUE(out.Write(Line({{0, 0}, {1, 0}, {1, 1}})));
        EXPECT_EQ(out.Written().size(), 2u);
    }
    {
        // A text needs its string from the feature values, and Write passes none here.
        Export out(sandbox, c_text);
        EXPECT_FALSE(out.Write(Geometry::Point({1, 1})));
        EXPECT_TRUE(out.Written().empty());
    }
}

// One segment cannot hold a full circle, because its bulge would be the tangent of 90 degrees. The
// single arc therefore has to be split into two halves, each with bulge 1.
TEST(CadEntity, FullCircleAsTwoHalves) {
    const Sandbox sandbox;
    Geometry circle(GeometryType::Polyline);
    circle.BeginPath();
    circle.AddPoint({1, 0});
    circle.AddArc({-1, 0}, {1, 0});
    for (const int type : {c_polyline2d, c_lwPolyline}) {
        Export out(sandbox, type);
        ASSERT_TRUE(out.Write(circle));
        std::vector<double> bulges;
        bool closed = false;
        if (const auto* polyline = std::get_if<Polyline2d>(&out.Written().at(0).data)) {
            for (const PolylineVertex& vertex : polyline->vertices)
                bulges.push_back(vertex.bulge);
            // In DXF, bit 1 of the polyline flags marks it as closed.
            closed = polyline->flags & 1;
        } else {
            // Only the size of the bulge is compared for this type, so either direction passes. In
            // the branch above the sign counts as well.
            for (const LwVertex& vertex : std::get<LwPolyline>(out.Written().at(0).data).vertices)
                bulges.push_back(std::abs(vertex.bulge));
            closed = std::get<LwPolyline>(out.Written().at(0).data).closed;
        }
        EXPECT_EQ(bulges, (std::vector<double>{1, 1})) << type;
        EXPECT_TRUE(closed);
        // Read back, it is the circle again.
        std::unique_ptr<CadEntity> read;
        // Reading the entity back joins the path: bulges become arcs again, and a closed record
        // must return to its start, or the length would fall short of 2 pi.
        ASSERT_TRUE(out.document.FirstEntity(read));
        Geometry shape;
        ASSERT_TRUE(read->GetGeometry(GeometryKind::Line, shape, nullptr));
        EXPECT_NEAR(shape.Length(), 2 * std::numbers::pi, 1e-12);
    }
}

TEST(CadEntity, PointsStayPut) {
    const Sandbox sandbox;
    Export out(sandbox, c_point);
    // The scale must not be applied to the position, which would otherwise move to (20, 60).
    out.entity->SetScaleX(2);
    out.entity->SetScaleY(3);
    ASSERT_TRUE(out.Write(Geometry::Point({10, 20})));
    EXPECT_EQ(std::get<PointEntity>(out.Written().at(0).data).position, (Point3{10, 20, 0}));
}

// The string and the height that the text tests share; each test adds the values it is about.
CadFeatureValues TextValues(StringView text) {
    CadFeatureValues values;
    values[CadFeatureValues::TxtValue] = text;
    values[CadFeatureValues::TxtHt] = 2.5;
    return values;
}

TEST(CadEntity, ObliqueInDegrees) {
    const Sandbox sandbox;
    Export out(sandbox, c_text);
    CadFeatureValues values = TextValues("Main Street");
    // The two angles use different units in the feature values: oblique is in degrees and is
    // stored as given, rotation is in radians and is stored in degrees, so 0.5 becomes about
    // 28.65.
    values[CadFeatureValues::TxtOblique] = 15.0;
    values[CadFeatureValues::TxtRotate] = 0.5;
    ASSERT_TRUE(out.Write(Geometry::Point({1, 2}), values));
    const auto& text = std::get<Text>(out.Written().at(0).data);
    EXPECT_EQ(text.oblique, 15);
    EXPECT_NEAR(text.rotation, 0.5 * 180 / std::numbers::pi, 1e-12);
    std::unique_ptr<CadEntity> read;
    ASSERT_TRUE(out.document.FirstEntity(read));
    CadFeatureValues back;
    ASSERT_TRUE(read->GetTextValues(back));
    EXPECT_EQ(back[CadFeatureValues::TxtOblique], Variant(15.0));
    EXPECT_EQ(back[CadFeatureValues::TxtValue], Variant("Main Street"));
}

// A text style is shared by all texts that name it, so a later text with another width must not
// change how earlier ones look.
TEST(CadEntity, StylesKeepTheirWidth) {
    const Sandbox sandbox;
    Export out(sandbox, c_text);
    CadFeatureValues standard = TextValues("a");
    standard[CadFeatureValues::TxtStyle] = "Standard";
    // Asks for 0.5 through an existing style; the check below expects "Standard" to stay at 1.
    standard[CadFeatureValues::TxtRefWd] = 0.5;
    ASSERT_TRUE(out.Write(Geometry::Point({0, 0}), standard));
    CadFeatureValues arial = TextValues("b");
    // A font without a style name leads to a style named after the font and its bold flag. The
    // first such text creates "Arial_Bold" with width 0.8.
    arial[CadFeatureValues::TxtFont] = "Arial";
    arial[CadFeatureValues::Bold] = 1;
    arial[CadFeatureValues::TxtRefWd] = 0.8;
    ASSERT_TRUE(out.Write(Geometry::Point({0, 0}), arial));
    // The style exists by now, so this width must leave its 0.8 alone.
    arial[CadFeatureValues::TxtRefWd] = 0.3;
    ASSERT_TRUE(out.Write(Geometry::Point({0, 0}), arial));
    Drawing& drawing = *out.document.GetDrawing();
    EXPECT_EQ(drawing.FindTextStyle("Standard")->widthFactor, 1);
    ASSERT_NE(drawing.FindTextStyle("Arial_Bold"), nullptr);
    EXPECT_EQ(drawing.FindTextStyle("Arial_Bold")->widthFactor, 0.8);
    EXPECT_EQ(drawing.FindTextStyle("Arial_Bold")->font, "Arial");
    EXPECT_EQ(std::get<Text>(out.Written().at(1).data).style, "Arial_Bold");
}

TEST(CadEntity, SolidOutline) {
    Drawing drawing;
    // A solid stores its corners in zigzag order, with the last two swapped against the outline.
    // Joined as stored, these four would cross over and enclose a signed area of 0 instead of 1.
    const Entity& solid =
        drawing.Add(drawing.ModelSpace(), {.data = Solid{{{{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}}}}}});
    // Wraps a record that already sits in a drawing, so no document and no file are needed.
    const auto wrapper = CadEntityDWG::Wrap(solid, drawing);
    Geometry shape;
    ASSERT_TRUE(wrapper->GetGeometry(GeometryKind::Area, shape, nullptr));
    EXPECT_EQ(shape.Type(), GeometryType::Polygon);
    EXPECT_DOUBLE_EQ(shape.Area(), 1);
    // Four corners, and the first one again to close the ring.
    EXPECT_EQ(shape.VertexCount(), 5u);
}

TEST(CadEntity, CurvesAreDensified) {
    Drawing drawing;
    const Entity& fitted =
        drawing.Add(drawing.ModelSpace(), {.data = Spline{.fitPoints = {{0, 0, 0}, {1, 1, 1}, {2, 0, 2}}}});
    const auto spline = CadEntityDWG::Wrap(fitted, drawing);
    spline->SetTolerance(1e-4);
    Geometry shape;
    ASSERT_TRUE(spline->GetGeometry(GeometryKind::Line, shape, nullptr));
    // Far more vertices than the three fit points, so the curve was sampled and not just joined
    // up.
    EXPECT_GT(shape.VertexCount(), 10u);
    std::vector<Vertex> through;
    for (size_t at = 0; at < shape.VertexCount(); ++at)
        if (shape.VertexAt(at).x == 1 && shape.VertexAt(at).y == 1)
            through.push_back(shape.VertexAt(at));
    // Exactly one vertex equals the middle fit point without any tolerance, so fit points become
    // vertices themselves. The Z checks that follow show that height is carried along.
    ASSERT_EQ(through.size(), 1u);
    EXPECT_DOUBLE_EQ(through[0].z, 1);
    EXPECT_DOUBLE_EQ(shape.VertexAt(shape.VertexCount() - 1).z, 2);

    // A quadratic NURBS that is a quarter circle stays on it.
    const double w = std::sqrt(0.5);
    // Flags 12 are the DXF bits 4 for rational and 8 for planar. Three control points of degree 2
    // need 3 + 2 + 1 = 6 knots, and the threefold end knots make the curve start and end on the
    // outer control points.
    const Entity& rational =
        drawing.Add(drawing.ModelSpace(), {.data = Spline{.flags = 12,
                                                          .degree = 2,
                                                          .knots = {0, 0, 0, 1, 1, 1},
                                                          .weights = {1, w, 1},
                                                          .controlPoints = {{1, 0, 0}, {1, 1, 0}, {0, 1, 0}}}});
    // This wrapper is given no tolerance, so the default one is measured. The shape still holds
    // the previous curve, and the checks pass only if GetGeometry replaces it.
    ASSERT_TRUE(CadEntityDWG::Wrap(rational, drawing)->GetGeometry(GeometryKind::Line, shape, nullptr));
    // Its chords lie within 0.001 of it, and are not many more than that needs.
    double most = 0;
    // Each vertex must lie on the circle. The gap of a chord is 1 minus the distance of its
    // midpoint from the centre, so it is taken from the second vertex on.
    for (size_t at = 0; at < shape.VertexCount(); ++at) {
        EXPECT_NEAR(std::hypot(shape.VertexAt(at).x, shape.VertexAt(at).y), 1, 1e-12);
        if (at > 0)
            most = std::max(most, 1 - std::hypot((shape.VertexAt(at).x + shape.VertexAt(at - 1).x) / 2,
                                                 (shape.VertexAt(at).y + shape.VertexAt(at - 1).y) / 2));
    }
    EXPECT_LE(most, 0.001);
    // A gap of 0.001 on radius 1 allows a step of 2 * acos(0.999), about 0.0894 rad, so a quarter
    // circle needs 18 chords. The limit of 64 leaves room but catches runaway sampling.
    EXPECT_LT(shape.VertexCount(), 64u);
    // Half an ellipse of 4 by 2 in steps whose chords lie within 0.001 of the circle of its major axis.
    const Entity& ellipse =
        drawing.Add(drawing.ModelSpace(), {.data = Ellipse{{0, 0, 0}, {2, 0, 0}, 0.5, 0, std::numbers::pi}});
    ASSERT_TRUE(CadEntityDWG::Wrap(ellipse, drawing)->GetGeometry(GeometryKind::Line, shape, nullptr));
    // The major radius is 2, so the step is 2 * acos(1 - 0.001 / 2), about 0.0632 rad. Pi divided
    // by that is 49.7, rounded up to 50 chords with 51 vertices.
    EXPECT_EQ(shape.VertexCount(), 51u);
    // Vertex 25 is the middle of 0 to 50, at parameter pi / 2, where y is the minor radius 2 * 0.5
    // = 1.
    EXPECT_NEAR(shape.VertexAt(25).y, 1, 1e-12);
}

TEST(CadEntity, PropertiesAndXData) {
    const Sandbox sandbox;
    Export out(sandbox, c_lwPolyline);
    CadEntity& entity = *out.entity;
    // The blanks around the name must be gone in the record, or the layer would not match its
    // table entry.
    entity.SetLayerName(" Roads ");
    entity.SetColor(3);
    entity.SetLinetype("DASHED2");
    entity.SetLineWeight(50);
    entity.SetLinetypeScale(2);
    // XDATA is handed over as text, so this passes through both XDataListText and its parser
    // before it reaches the record.
    entity.SetXDataList(XDataListText(
        std::vector<XData>{{"SURVEY", {{1000, String("a")}, {1070, int64_t{5}}, {1010, Point3{1.5, 2, 0}}}}}));
    ASSERT_TRUE(out.Write(Line({{0, 0}, {1, 1}})));
    // Refers into the model space vector and is not used after the second write further down,
    // which may move the elements.
    const EntityCommon& common = out.Written().at(0).common;
    EXPECT_EQ(common.layer, "Roads");
    EXPECT_EQ(common.color, 3);
    EXPECT_EQ(common.linetype, "DASHED2");
    EXPECT_EQ(common.lineWeight, 50);
    EXPECT_EQ(common.linetypeScale, 2);
    Drawing& drawing = *out.document.GetDrawing();
    // Writing the entity also has to add the layer, linetype and application entries that it
    // names.
    EXPECT_NE(drawing.FindLayer("Roads"), nullptr);
    EXPECT_NE(drawing.FindLinetype("DASHED2"), nullptr);
    EXPECT_NE(drawing.FindAppId("SURVEY"), nullptr);
    ASSERT_EQ(common.xdata.size(), 1u);
    EXPECT_EQ(common.xdata[0].values[2].value, (std::variant<String, double, int64_t, Point3>(Point3{1.5, 2, 0})));

    // Text that is no such document leaves the entity without XDATA, and says so.
    std::unique_ptr<CadEntity> other;
    ASSERT_TRUE(out.document.CreateEntity(c_lwPolyline, other));
    other->SetXDataList("<Other/>");
    ASSERT_TRUE(other->WriteFeature(Line({{0, 0}, {1, 1}}), {}, nullptr, {}));
    // CreateEntity hands out the base type, while the refusal is asked of CadEntityDWG. The
    // static_cast makes no check of its own at run time.
    EXPECT_TRUE(static_cast<CadEntityDWG&>(*other).XDataRefused());
    EXPECT_TRUE(out.Written().at(1).common.xdata.empty());
}

TEST(CadDocument, AttributesFromAC1021) {
    const Sandbox sandbox;
    // The source number picks the value out of the row: LANES has source 1 and takes the 2.
    const AttributeField fields[] = {{.name = "ROAD.NAME", .source = 0, .type = FieldType::Text},
                                     {.name = "LANES", .source = 1, .type = FieldType::SmallInteger},
                                     {.name = "WIDTH", .source = 2, .type = FieldType::Double},
                                     {.name = "KIND", .source = 3, .type = FieldType::Text, .defaultValue = "road"},
                                     {.name = "SHAPE", .source = 4, .type = FieldType::Geometry}};
    const Row row{.values = {"Main", 2, Variant(), "road", Variant()}};
    // The same feature is written for two versions, and only AC1021 gets attribute records. For
    // AC1018 the entity has no extension dictionary, so its handle stays 0.
    for (const StringView version : {"AC1018", "AC1021"}) {
        Export out(sandbox, c_lwPolyline, version);
        ASSERT_TRUE(out.entity->WriteFeature(Line({{0, 0}, {1, 1}}), {}, &row, fields));
        const Drawing& drawing = *out.document.GetDrawing();
        const EntityCommon& common = out.Written().at(0).common;
        if (version == "AC1018") {
            EXPECT_EQ(common.extensionDictionary, 0u);
            continue;
        }
        // The way to a value goes from the entity's extension dictionary to the KAVO_Attributes
        // entry, and from there to one Xrecord named after the field.
        const Object* attributes = drawing.Entry(common.extensionDictionary, "KAVO_Attributes");
        ASSERT_NE(attributes, nullptr);
        // A field without a record and a record without values both give an empty list.
        const auto value = [&](StringView name) {
            const Object* record = drawing.Entry(attributes->handle, name);
            return record ? std::get<Xrecord>(record->data).values : std::vector<TaggedValue>{};
        };
        // The dot of ROAD.NAME becomes an underscore in the record name. The group code follows
        // the field type: 1 for text, 70 for a small integer, 40 for a double.
        EXPECT_EQ(value("ROAD_NAME"), (std::vector<TaggedValue>{{1, String("Main")}}));
        EXPECT_EQ(value("LANES"), (std::vector<TaggedValue>{{70, int64_t{2}}}));
        // A null in a double field is written as 0.
        EXPECT_EQ(value("WIDTH"), (std::vector<TaggedValue>{{40, 0.0}}));
        // This value equals the field's default, and the next field holds geometry; neither leaves
        // any values behind.
        EXPECT_TRUE(value("KIND").empty());
        EXPECT_TRUE(value("SHAPE").empty());
    }
}

TEST(CadDocument, TargetDecidesFormat) {
    const Sandbox sandbox;
    CadDocDWG document(sandbox / "a.dxf", "DXF", "AC1018");
    ASSERT_TRUE(document.IsOpen());
    std::unique_ptr<CadEntity> line;
    ASSERT_TRUE(document.CreateEntity(c_line, line));
    ASSERT_TRUE(line->WriteFeature(Line({{0, 0}, {1, 1}}), {}, nullptr, {}));
    ASSERT_TRUE(document.Save());
    // The extension of the target counts, not the "DXF" the document was made with. The refusal
    // names DXF_R2004, which corresponds to AC1018, and must leave no file.
    const Message refused = FailureOf([&] { document.SaveAs(sandbox / "a.dwg"); });
    EXPECT_EQ(refused.id, msg::DwgNotWritten.id);
    EXPECT_NE(refused.text.find("DXF_R2004"), String::npos) << refused.text;
    EXPECT_FALSE(std::filesystem::exists(sandbox / "a.dwg"));
    // ConvertFile takes the target first and the source second. An extension in capitals is
    // recognised as well.
    EXPECT_EQ(FailureOf([&] { document.ConvertFile(sandbox / "b.DWG", sandbox / "a.dxf"); }).id, msg::DwgNotWritten.id);
    EXPECT_FALSE(std::filesystem::exists(sandbox / "b.DWG"));
    ASSERT_TRUE(document.ConvertFile(sandbox / "b.dxf", sandbox / "a.dxf"));
    EXPECT_EQ(LoadDxf(sandbox / "b.dxf").version, "AC1018");
    EXPECT_EQ(FailureOf([&] { CadDocDWG("b.dwg", "DWG", "AC1027"); }).id, msg::DwgNotWritten.id);

    // After a save, entities are made again only after the drawing is opened.
    EXPECT_FALSE(document.CreateEntity(c_line, line));
    ASSERT_TRUE(document.Open(sandbox / "b.dxf", false));
    EXPECT_EQ(document.GetVersion(), "AC1018");
    EXPECT_TRUE(document.CreateEntity(c_line, line));
    // Dimensions and the code 0 cannot be created, while a group can.
    EXPECT_FALSE(document.CreateEntity(c_dimension, line));
    EXPECT_FALSE(document.CreateEntity(0, line));
    EXPECT_TRUE(document.CreateEntity(c_group, line));
    // A missing file is reported through the return value, not by a thrown message.
    EXPECT_FALSE(document.Open(sandbox / "missing.dxf", true));
}

TEST(CadDocument, ProjectionKeptOnce) {
    const Sandbox sandbox;
    CadDocDWG document(sandbox / "p.dxf", "DXF", "AC1027");
    // An empty projection leaves no KAVO_PRJ record in the saved file.
    document.SetProjection("");
    ASSERT_TRUE(document.Save());
    EXPECT_EQ(LoadDxf(sandbox / "p.dxf").Entry(1, "KAVO_PRJ"), nullptr);
    // Loads the file anew on each call, so it sees what Save wrote and not what the document holds
    // in memory. A missing record reads as an empty string.
    const auto projection = [&] {
        const Drawing drawing = LoadDxf(sandbox / "p.dxf");
        const Object* record = drawing.Entry(drawing.namedObjects, "KAVO_PRJ");
        return record ? std::get<String>(std::get<Xrecord>(record->data).values.at(0).value) : String();
    };
    EXPECT_EQ(projection(), "");
    document.SetProjection("GEOGCS[\"first\"]");
    ASSERT_TRUE(document.Save());
    // A projection already saved stays: neither this call nor the save after it replaces the first
    // one.
    document.SetProjection("GEOGCS[\"second\"]");
    ASSERT_TRUE(document.Save());
    EXPECT_EQ(projection(), "GEOGCS[\"first\"]");
}

TEST(CadDocument, AttributesFollowTheirReference) {
    const Sandbox sandbox;
    Drawing drawing;
    drawing.AddBlock("Tree");
    Insert insert{.block = "Tree", .position = {5, 5, 0}};
    // Both attributes live inside the reference and are not model space entities, yet the walk
    // must give each one as an entity right after the reference, before the line.
    insert.attributes.resize(2);
    insert.attributes[0].attribute.tag = "HEIGHT";
    insert.attributes[0].attribute.value = "10";
    insert.attributes[1].attribute.tag = "KIND";
    drawing.Add(drawing.ModelSpace(), {.data = insert});
    drawing.Add(drawing.ModelSpace(), {.data = cad::Line{{0, 0, 0}, {1, 1, 0}}});
    SaveDxf(drawing, "AC1027", sandbox / "walk.dxf");
    CadDocDWG document;
    ASSERT_TRUE(document.Open(sandbox / "walk.dxf", true));
    std::vector<int> types;
    std::vector<String> tags;
    std::unique_ptr<CadEntity> entity;
    for (bool more = document.FirstEntity(entity); more; more = document.NextEntity(entity)) {
        types.push_back(entity->GetEntityType());
        AttributeRecord record;
        // True for the two attributes only; the reference and the line must return false, or the
        // list of tags would be longer. The set name is the name of the block.
        if (entity->GetAttributeTag(record)) {
            tags.push_back(record.tag);
            EXPECT_EQ(record.setName, "Tree");
        }
    }
    EXPECT_EQ(types, (std::vector<int>{c_insert, c_attribute, c_attribute, c_line}));
    EXPECT_EQ(tags, (StringArray{"HEIGHT", "KIND"}));
}

TEST(CadDocument, LayerZeroUntouched) {
    const Sandbox sandbox;
    CadDocDWG document(sandbox / "l.dxf", "DXF", "AC1027");
    std::unique_ptr<CadLyr> layer;
    ASSERT_TRUE(document.NewLayer(layer));
    EXPECT_EQ(layer->GetColor(), -1);
    // The result tells whether a layer was created. It is false for layer 0 and for a layer that
    // already exists.
    EXPECT_FALSE(document.AddLayer(*layer)) << "an empty name is layer 0";
    layer->SetName("0");
    layer->SetColor(1);
    EXPECT_FALSE(document.AddLayer(*layer));
    EXPECT_EQ(document.GetDrawing()->FindLayer("0")->color, 7);
    layer->SetName("Roads");
    EXPECT_TRUE(document.AddLayer(*layer));
    // Roads exists, so the result is false, but its colour is still updated to 256. Layer 0 above
    // kept its 7 instead.
    layer->SetColor(256);
    EXPECT_FALSE(document.AddLayer(*layer));
    EXPECT_EQ(document.GetDrawing()->FindLayer("Roads")->color, 256);
    // A new layer without a colour takes the document's, or 7.
    layer->SetName("Rivers");
    layer->SetColor(256);
    EXPECT_TRUE(document.AddLayer(*layer));
    EXPECT_EQ(document.GetDrawing()->FindLayer("Rivers")->color, 7);
    // The colour has red in its low byte, so 0x0000FF is red, which is index 1. The layer object
    // still carries 256 from before and so leaves the colour to the document.
    document.SetLayerSymbol(0x0000FF, 2);
    layer->SetName("Red");
    layer->SetLineWeight(-1);
    EXPECT_TRUE(document.AddLayer(*layer));
    EXPECT_EQ(document.GetDrawing()->FindLayer("Red")->color, 1);
    EXPECT_EQ(document.GetDrawing()->FindLayer("Red")->lineWeight, 60);
    // A forbidden character is reported by a thrown message, unlike the refusals above, which
    // return false.
    layer->SetName("a|b");
    EXPECT_EQ(FailureOf([&] { document.AddLayer(*layer); }).id, msg::CadForbiddenName.id);

    std::vector<String> names;
    for (bool more = document.FirstLayer(layer); more; more = document.NextLayer(layer))
        names.push_back(layer->GetName());
    // Layers come in the order they were added, after layer 0. The name that was refused is not
    // among them.
    EXPECT_EQ(names, (StringArray{"0", "Roads", "Rivers", "Red"}));
    uint32_t rgb = 0;
    EXPECT_TRUE(document.SetColorFromIndex(rgb, 1));
    EXPECT_EQ(rgb, 0x0000FFu);
    // Index 256 stands for the layer's colour and has no RGB value of its own.
    EXPECT_FALSE(document.SetColorFromIndex(rgb, 256));
}

TEST(CadDocument, ShapesComeBack) {
    const Sandbox sandbox;
    CadDocDWG document(sandbox / "s.dxf", "DXF", "AC1027");
    Geometry parcel(GeometryType::Polygon);
    parcel.BeginPath();
    for (const WKSPoint point : {WKSPoint{0, 0}, {0, 10}, {10, 10}, {10, 0}, {0, 0}})
        parcel.AddPoint(point);
    parcel.BeginPath();
    for (const WKSPoint point : {WKSPoint{2, 2}, {4, 2}, {4, 4}, {2, 4}, {2, 2}})
        parcel.AddPoint(point);
    Geometry road(GeometryType::Polyline);
    road.BeginPath();
    road.AddPoint({0, 0});
    // A half circle of radius 1 below the axis, pi long, followed by a straight piece from x = 2
    // to x = 5.
    road.AddArc({1, -1}, {2, 0});
    road.AddPoint({5, 0});
    const std::pair<int, const Geometry*> written[] = {{c_lwPolyline, &parcel}, {c_lwPolyline, &road}};
    for (const auto& [type, shape] : written) {
        std::unique_ptr<CadEntity> entity;
        ASSERT_TRUE(document.CreateEntity(type, entity));
        ASSERT_TRUE(entity->WriteFeature(*shape, {}, nullptr, {}));
    }
    ASSERT_TRUE(document.Save());
    CadDocDWG read;
    ASSERT_TRUE(read.Open(sandbox / "s.dxf", true));
    std::unique_ptr<CadEntity> entity;
    std::vector<Geometry> lines;
    for (bool more = read.FirstEntity(entity); more; more = read.NextEntity(entity)) {
        Geometry shape;
        ASSERT_TRUE(entity->GetGeometry(GeometryKind::Line, shape, nullptr));
        lines.push_back(shape);
    }
    // Two features give three entities because each ring of the parcel becomes its own polyline:
    // 40 around the outside and 8 around the hole.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_NEAR(lines[0].Length(), 40, 1e-12);
    EXPECT_NEAR(lines[1].Length(), 8, 1e-12);
    EXPECT_NEAR(lines[2].Length(), std::numbers::pi + 3, 1e-12);
    EXPECT_EQ(lines[2].Curves().size(), 1u);
    WKSEnvelopeZ extent;
    ASSERT_TRUE(read.GetExtent(extent));
    EXPECT_EQ(read.GetEntityCount(), 3);
    // The road's vertices all have y = 0, so -1 is found only if the arc itself is measured.
    EXPECT_DOUBLE_EQ(extent.yMin, -1);
    EXPECT_DOUBLE_EQ(extent.xMax, 10);
}

TEST(CadDocument, ExtentAsStated) {
    const Sandbox sandbox;
    Drawing drawing;
    drawing.Add(drawing.ModelSpace(), {.data = LwPolyline{.vertices = {{0, 0}, {10, 0}, {10, 10}}}});
    drawing.Add(drawing.ModelSpace(), {.data = cad::Line{{2, 3, 0}, {4, 12.5, 0}}});
    // Saves the same entities under a header extent of the caller's choice and returns the top
    // edge and ExtentHeld, each before and after a walk. The entities reach up to y = 12.5.
    const auto walked = [&](StringView name, Point3 low, Point3 high) {
        drawing.extentMin = low;
        drawing.extentMax = high;
        SaveDxf(drawing, "AC1027", sandbox / name);
        CadDocDWG read;
        EXPECT_TRUE(read.OpenToReadAsStated(sandbox / name));
        WKSEnvelopeZ before, after;
        EXPECT_TRUE(read.GetExtent(before));
        const bool heldBefore = read.ExtentHeld();
        std::unique_ptr<CadEntity> entity;
        // The body is empty because the walk alone brings the document to compare the header with
        // the entities.
        for (bool more = read.FirstEntity(entity); more; more = read.NextEntity(entity)) {
        }
        EXPECT_TRUE(read.GetExtent(after));
        return std::tuple(before.yMax, heldBefore, after.yMax, read.ExtentHeld());
    };
    // The header's extent stands for what the walk finds, until the walk shows otherwise; a flat Z of 0 is none.
    EXPECT_EQ(walked("right.dxf", {0, 0, 0}, {10, 12.5, 0}), std::tuple(12.5, false, 12.5, true));
    // The header says 10 until the walk meets the line that ends at 12.5.
    EXPECT_EQ(walked("stale.dxf", {0, 0, 0}, {10, 10, 0}), std::tuple(10.0, false, 12.5, false));
    // The top edge is right, but the stated height of 1 is not found in the flat entities, so the
    // extent does not hold.
    EXPECT_EQ(walked("raised.dxf", {0, 0, 0}, {10, 12.5, 1}), std::tuple(12.5, false, 12.5, false));
    // One that is no box is not taken: the drawing is measured.
    EXPECT_EQ(walked("empty.dxf", {1e20, 1e20, 1e20}, {-1e20, -1e20, -1e20}), std::tuple(12.5, true, 12.5, true));
}

TEST(CadDocument, WalkedAsReadWhole) {
    // Enough entities for many runs of records, of kinds whose shapes are built ahead of the walk and of others, with
    // attributes that follow their reference.
    Drawing drawing;
    drawing.Add(drawing.AddBlock("Lot"), {.data = cad::Line{{0, 0, 0}, {1, 1, 0}}});
    for (int at = 0; at < 4000; ++at) {
        // A double of its own, because an int variable inside the braces below would be a
        // narrowing conversion, which does not compile.
        const double x = at;
        drawing.Add(drawing.ModelSpace(),
                    {.common = {.layer = Format("L{}", at % 3)},
                     .data = LwPolyline{.closed = at % 2 == 0,
                                        .vertices = {{.x = x, .bulge = 0.5}, {.x = x + 1}, {.x = x + 1, .y = 1}}}});
        drawing.Add(drawing.ModelSpace(), {.data = Arc{.center = {x, 5, 0}, .radius = 1, .endAngle = 90}});
        Insert insert{.block = "Lot", .position = {x, 2, 0}};
        insert.attributes.resize(1);
        insert.attributes[0].attribute.tag = "NUMBER";
        insert.attributes[0].attribute.value = Format("{}", at);
        drawing.Add(drawing.ModelSpace(), {.data = insert});
        Text text;
        text.value = Format("Lot {}", at);
        text.position = {x, 7, 0};
        drawing.Add(drawing.ModelSpace(), {.data = text});
        drawing.Add(drawing.ModelSpace(), {.data = PointEntity{{x, 9, 0}}});
    }
    const Sandbox sandbox;
    const String written = WriteDxf(drawing, "AC1027");
    // 2u << 20 is 2 MiB; a smaller file might not be split into enough runs for the test to mean
    // anything.
    ASSERT_GT(written.size(), 2u << 20);
    struct Walked {
        int type = 0;
        String handle, layer;
        // One slot for each kind of geometry, left empty when the entity has no shape of that
        // kind, so a refusal is compared as well.
        std::array<std::optional<Geometry>, 3> shapes;
        bool operator==(const Walked&) const = default;
    };
    const auto walk = [](CadDocDWG& document, std::vector<Walked>& walked) {
        std::unique_ptr<CadEntity> entity;
        for (bool more = document.FirstEntity(entity); more; more = document.NextEntity(entity)) {
            Walked& one =
                walked.emplace_back(Walked{entity->GetEntityType(), entity->GetHandle(), entity->GetLayerName()});
            constexpr GeometryKind c_kinds[] = {GeometryKind::Area, GeometryKind::Line, GeometryKind::Point};
            for (size_t at = 0; at < std::size(c_kinds); ++at)
                if (Geometry shape; entity->GetGeometry(c_kinds[at], shape, nullptr))
                    one.shapes[at] = shape;
        }
    };
    ReplaceFile(sandbox / "lots.dxf", written);
    CadDocDWG whole, streamed;
    ASSERT_TRUE(whole.Open(sandbox / "lots.dxf", true));
    ASSERT_TRUE(streamed.OpenToReadAsStated(sandbox / "lots.dxf"));
    std::vector<Walked> expected, entities;
    walk(whole, expected);
    walk(streamed, entities);
    // Each round adds five entities, and the reference's attribute is walked as a sixth.
    ASSERT_EQ(entities.size(), 6u * 4000);
    EXPECT_TRUE(entities == expected);
    WKSEnvelopeZ measured, read;
    ASSERT_TRUE(streamed.GetExtent(measured));
    ASSERT_TRUE(whole.GetExtent(read));
    // Compares X and Y exactly and leaves Z out.
    EXPECT_EQ(std::tie(measured.xMin, measured.yMin, measured.xMax, measured.yMax),
              std::tie(read.xMin, read.yMin, read.xMax, read.yMax));

    // A value that is no number, late in the file: the walk gives the entities before it, then fails as reading the
    // whole file does.
    const size_t late = written.find("\nLot 3210\r\n"), x = written.find("\n 10\r\n", late) + 6;
    // The search text is 6 characters long, so x points at the first digit of the coordinate after
    // group code 10. The letter put there spoils the number.
    ReplaceFile(sandbox / "bad.dxf", written.substr(0, x) + "x" + written.substr(x));
    DamagedOnPurpose(sandbox / "bad.dxf");
    CadDocDWG bad;
    ASSERT_TRUE(bad.OpenToReadAsStated(sandbox / "bad.dxf"));
    std::vector<Walked> before;
    const Message failure = FailureOf([&] { walk(bad, before); });
    const Message reading = FailureOf([&] { LoadDxf(sandbox / "bad.dxf"); });
    // Without this, two reads that both succeed would give equal empty messages and the next check
    // would pass.
    EXPECT_NE(reading.id, 0);
    EXPECT_EQ(failure.text, reading.text);
    // The 3210 full rounds before it give 19260 entities, and round 3210 adds its polyline, arc,
    // reference, attribute and text. The damaged coordinate belongs to the point that follows.
    ASSERT_EQ(before.size(), 6u * 3210 + 5);
    // Reads as many elements of expected as before holds, which the size check above keeps within
    // its 24000.
    EXPECT_TRUE(std::equal(before.begin(), before.end(), expected.begin()));
}

TEST(CadDocument, BlocksArePlaced) {
    Drawing drawing;
    Block& tree = drawing.AddBlock("Tree");
    tree.base = {1, 0, 0};
    drawing.Add(tree, {.data = cad::Line{{1, 0, 0}, {2, 0, 0}}});
    drawing.Add(tree, {.data = Circle{{1, 0, 0}, 1}});
    const Entity& insert =
        drawing.Add(drawing.ModelSpace(),
                    {.data = Insert{.block = "Tree", .position = {10, 10, 0}, .scale = {2, 2, 1}, .rotation = 90}});
    const auto reference = CadEntityDWG::Wrap(insert, drawing);
    std::unique_ptr<CadEntity> child;
    ASSERT_TRUE(reference->GetFirstBlockEntity(child, nullptr));
    Geometry shape;
    ASSERT_TRUE(child->GetGeometry(GeometryKind::Line, shape, nullptr));
    // The block's base point (1, 0) lands on the insertion point (10, 10). The line's other end is
    // 1 away from the base, 2 after scaling, and the turn by 90 degrees carries it up to (10, 12).
    EXPECT_NEAR(shape.VertexAt(0).x, 10, 1e-12);
    EXPECT_NEAR(shape.VertexAt(1).y, 12, 1e-12);
    ASSERT_TRUE(reference->GetNextBlockEntity(child));
    ASSERT_TRUE(child->GetGeometry(GeometryKind::Line, shape, nullptr));
    // The scale of 2 turns radius 1 into 2, so the circle measures 4 pi.
    EXPECT_NEAR(shape.Length(), 4 * std::numbers::pi, 1e-9);
    EXPECT_FALSE(reference->GetNextBlockEntity(child));
}

TEST(XDataText, TextsRoundTrip) {
    // Holds codes that do not survive the way through text: the braces of 1002, the handle of 1005
    // and the binary data of 1004 are absent from the parsed values below.
    const std::vector<XData> xdata = {{"SURVEY",
                                       {{1002, String("{")},
                                        {1000, String("a<b>&")},
                                        {1070, int64_t{-5}},
                                        {1071, int64_t{70000}},
                                        {1040, 0.1},
                                        {1010, Point3{1.5, 2, 0}},
                                        {1005, String("1F")},
                                        {1004, String("00FF")},
                                        {1002, String("}")}}},
                                      {"OTHER", {}}};
    const String text = XDataListText(xdata);
    EXPECT_NE(text.find("<CADXData><CADRegApp CADRegApp=\"SURVEY\"><ADE>false</ADE>"), String::npos) << text;
    // Points are written with six decimals, so finer digits would be lost, while the 0.1 of code
    // 1040 must come back exactly.
    EXPECT_NE(text.find("1.500000,2.000000,0.000000"), String::npos);
    const auto parsed = ParseXDataList(text);
    ASSERT_TRUE(parsed);
    // An application without values is kept, not dropped.
    ASSERT_EQ(parsed->size(), 2u);
    EXPECT_EQ((*parsed)[0].values, (std::vector<TaggedValue>{{1000, String("a<b>&")},
                                                             {1070, int64_t{-5}},
                                                             {1071, int64_t{70000}},
                                                             {1040, 0.1},
                                                             {1010, Point3{1.5, 2, 0}}}));
    EXPECT_EQ((*parsed)[1].application, "OTHER");
    // No XDATA gives an empty string, not an empty document.
    EXPECT_EQ(XDataListText({}), "");
}

TEST(XDataText, ColumnsCountPerApplication) {
    const String text = XDataListText(std::vector<XData>{
        {"SURVEY", {{1000, String("a")}, {1000, String("b")}, {1000, String("c")}, {1070, int64_t{1}}}},
        {"ADE", {{1000, String("Parcel No=12")}, {1000, String("Owner=")}}}});
    // The trailing bracket ends the name, so the first column cannot match SURVEY_XDStr_1. Repeats
    // are numbered from _1 within their own type, and so the lone integer has no number.
    for (const char* column : {"SURVEY_XDStr<", "SURVEY_XDStr_1<", "SURVEY_XDStr_2<", "SURVEY_XDInt16<",
                               "<ColName>Parcel_No</ColName><Value>12</Value>", "<ColName>Owner</ColName>"})
        EXPECT_NE(text.find(column), String::npos) << column << " in " << text;
    const auto parsed = ParseXDataList(text);
    ASSERT_TRUE(parsed);
    // For ADE a string is split at the equals sign and its name becomes the column name. The blank
    // in "Parcel No" was replaced on the way and comes back as an underscore.
    EXPECT_EQ((*parsed)[1].values,
              (std::vector<TaggedValue>{{1000, String("Parcel_No=12")}, {1000, String("Owner=")}}));
    EXPECT_EQ(MakeAlphanumericName("1st-Name"), "1st_Name");
    // A first character that is neither letter nor digit becomes x, a later one an underscore. A
    // leading digit is kept, and an empty name stays empty.
    EXPECT_EQ(MakeAlphanumericName(" Name"), "xName");
    EXPECT_EQ(MakeAlphanumericName("-"), "x");
    EXPECT_EQ(MakeAlphanumericName(""), "");
}

TEST(XDataText, ForeignTextIsRefused) {
    EXPECT_FALSE(ParseXDataList("plain"));
    EXPECT_FALSE(ParseXDataList("<Other/>"));
    // A root element that is never closed is refused, while an empty but closed one is accepted.
    EXPECT_FALSE(ParseXDataList("<CADXData>"));
    EXPECT_TRUE(ParseXDataList("<CADXData/>"));
}

}  // namespace
}  // namespace kessaline::cad
