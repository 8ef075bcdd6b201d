/*
 * Writes design files from DgnDesign values and reads them back in three ways: as elements through
 * ReadDgn, as features through the separate GDAL test reader, and as entities through CadDocDGN.
 * Comparing the first two with the design checks the stored bytes, while the third checks how
 * elements become points, lines, areas, cells and linkages. Files that are foreign, of the V8
 * format or cut short must fail with their own message. The spline test needs no file and wraps an
 * element held in memory.
 */
#include <fstream>

#include "host/data/cad/dgn_design.h"
#include "host/data/cad/dgn_document.h"
#include "host/data/cad/messages.h"
#include "host/data/gdal_formats.h"
#include "platform/directories.h"
#include "support/gdal_peer.h"
#include "support/isolation.h"

namespace kessaline::cad {
namespace {

// The tests below refer to these elements by position: 2 is the filled shape, 4 the ellipse, 5 the
// text. Insert new ones at the end, and extend the table in ElementsAsEntities to match.
DgnDesign Design() {
    DgnDesign design;
    design.elements = {
        {.type = c_dgnLine, .level = 1, .color = 3, .weight = 2, .vertices = {{0, 0, 0}, {10, 5, 0}}},
        {.type = c_dgnLineString, .level = 12, .color = 7, .style = 2, .vertices = {{0, 0, 0}, {1, 1, 0}, {2, 0, 0}}},
        {.type = c_dgnShape,
         .level = 63,
         .color = 1,
         .vertices = {{0, 0, 0}, {0, 4, 0}, {4, 4, 0}, {4, 0, 0}, {0, 0, 0}},
         .fill = 5},
        {.type = c_dgnArc,
         .level = 2,
         .origin = {5, 5, 0},
         .primaryAxis = 2,
         .secondaryAxis = 2,
         .startAngle = 0,
         .sweepAngle = 90},
        {.type = c_dgnEllipse, .level = 3, .origin = {20, 20, 0}, .primaryAxis = 4, .secondaryAxis = 2, .rotation = 30},
        {.type = c_dgnText,
         .level = 4,
         .color = 2,
         .origin = {1.5, 2.5, 0},
         .rotation = 45,
         .text = "Main Street",
         .lengthMultiplier = 2,
         .heightMultiplier = 2},
    };
    return design;
}

TEST(Dgn, DesignsRoundTrip) {
    const Sandbox sandbox;
    const DgnDesign design = Design();
    Gdal().WriteDgn(design, Gdal().DgnSeed(false), sandbox / "out.dgn");
    const DgnDesign read = Gdal().ReadDgn(sandbox / "out.dgn");
    // An assertion, since the loop indexes both lists by the same position and would run past the
    // shorter one.
    ASSERT_EQ(read.elements.size(), design.elements.size());
    for (size_t at = 0; at < design.elements.size(); ++at) {
        const DgnElement &got = read.elements[at], &want = design.elements[at];
        // Adds the element type to the message of a failure within this pass, which would
        // otherwise not tell the elements apart.
        SCOPED_TRACE(want.type);
        EXPECT_EQ(std::tie(got.type, got.level, got.color, got.weight, got.style),
                  std::tie(want.type, want.level, want.color, want.weight, want.style));
        ASSERT_EQ(got.vertices.size(), want.vertices.size());
        // Coordinates are stored as whole numbers of a small unit, so they come back rounded and
        // are compared with a tolerance, unlike the level, colour, weight and style above.
        for (size_t vertex = 0; vertex < got.vertices.size(); ++vertex) {
            EXPECT_NEAR(got.vertices[vertex].x, want.vertices[vertex].x, 1e-3);
            EXPECT_NEAR(got.vertices[vertex].y, want.vertices[vertex].y, 1e-3);
        }
        EXPECT_EQ(got.fill, want.fill);
        EXPECT_EQ(got.text, want.text);
        EXPECT_NEAR(got.origin.x, want.origin.x, 1e-3);
        EXPECT_NEAR(got.origin.y, want.origin.y, 1e-3);
        // The ellipse sets no sweep angle in Design(), so its default has to survive the round
        // trip too.
        if (want.type == c_dgnArc || want.type == c_dgnEllipse) {
            EXPECT_NEAR(got.primaryAxis, want.primaryAxis, 1e-3);
            EXPECT_NEAR(got.sweepAngle, want.sweepAngle, 1e-3);
        }
    }
    EXPECT_FALSE(read.threeD);

    // Reading with a second reader catches an error that WriteDgn and ReadDgn share, which the
    // round trip above would cancel out. It must yield one feature for each element, in the same
    // order.
    const std::vector<PeerFeature> features = ReadFeaturesWithGdal(sandbox / "out.dgn");
    ASSERT_EQ(features.size(), design.elements.size());
    for (size_t at = 0; at < features.size(); ++at) {
        EXPECT_EQ(features[at].fields.at("Level"), std::to_string(design.elements[at].level));
        EXPECT_EQ(features[at].fields.at("ColorIndex"), std::to_string(design.elements[at].color));
        EXPECT_EQ(features[at].fields.at("Weight"), std::to_string(design.elements[at].weight));
        EXPECT_EQ(features[at].fields.at("Type"), std::to_string(design.elements[at].type));
    }
    EXPECT_EQ(features[5].fields.at("Text"), "Main Street");
    // A position of 0 means that the text starts with POLYGON; the rest of it is printed on
    // failure.
    EXPECT_EQ(features[2].wkt.find("POLYGON"), 0u) << features[2].wkt;
}

TEST(Dgn, V8IsRefused) {
    const Sandbox sandbox;
    {
        // The enclosing braces end the life of both streams, so their bytes are on disk before the
        // reads below.
        std::ofstream v8(sandbox / "v8.dgn", std::ios::binary);
        v8 << String("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) << String(600, '\0');
        std::ofstream other(sandbox / "other.dgn", std::ios::binary);
        other << "not a design file";
    }
    EXPECT_EQ(FailureOf([&] { Gdal().ReadDgn(sandbox / "v8.dgn"); }).id, msg::DgnV8.id);
    // The V8 file serves as the seed here. It must be refused before an output file is left
    // behind, as the next check shows.
    EXPECT_EQ(FailureOf([&] { Gdal().WriteDgn(Design(), sandbox / "v8.dgn", sandbox / "out.dgn"); }).id, msg::DgnV8.id);
    EXPECT_FALSE(std::filesystem::exists(sandbox / "out.dgn"));
    // A file that is no design at all gets a different message from a V8 design.
    EXPECT_EQ(FailureOf([&] { Gdal().ReadDgn(sandbox / "other.dgn"); }).id, msg::DgnNotV7.id);
    // With the default origin and units, the largest x that fits lies between 100000 and 200000.
    EXPECT_TRUE(FitsUors(DgnDesign(), {100000, 0, 0}));
    EXPECT_FALSE(FitsUors(DgnDesign(), {200000, 0, 0}));
}

TEST(Dgn, OriginHoldsFarCoordinates) {
    const Sandbox sandbox;
    // Stored positions count from the global origin, so the line's first point is only (10.5,
    // 20.25) away from it and its second (-10, -10). Measured from zero, the same first point is
    // out of range, which the two FitsUors checks show.
    DgnDesign design{.globalOrigin = {500000, 5000000, 0}};
    design.elements = {{.type = c_dgnLine, .vertices = {{500010.5, 5000020.25, 0}, {499990, 4999990, 0}}}};
    EXPECT_FALSE(FitsUors(DgnDesign(), design.elements[0].vertices[0]));
    EXPECT_TRUE(FitsUors(design, design.elements[0].vertices[0]));
    Gdal().WriteDgn(design, Gdal().DgnSeed(false), sandbox / "far.dgn");
    const DgnDesign read = Gdal().ReadDgn(sandbox / "far.dgn");
    ASSERT_EQ(read.elements.size(), 1u);
    // The origin is compared exactly, since an error in it would shift the whole design.
    EXPECT_EQ(read.globalOrigin, design.globalOrigin);
    // The design's units must be what the file holds, because the stored whole numbers can be
    // turned back into coordinates only with the same units.
    EXPECT_EQ(std::tie(read.subUnitsPerMaster, read.uorsPerSubUnit, read.masterUnits, read.subUnits),
              std::tie(design.subUnitsPerMaster, design.uorsPerSubUnit, design.masterUnits, design.subUnits));
    EXPECT_NEAR(read.elements[0].vertices[0].x, 500010.5, 1e-3);
    EXPECT_NEAR(read.elements[0].vertices[0].y, 5000020.25, 1e-3);
    const std::vector<PeerFeature> peer = ReadFeaturesWithGdal(sandbox / "far.dgn");
    ASSERT_EQ(peer.size(), 1u);
    EXPECT_EQ(peer[0].wkt.find("LINESTRING (500010.5 5000020.25"), 0u) << peer[0].wkt;
}

TEST(Dgn, CutFilesAreRefused) {
    const Sandbox sandbox;
    Gdal().WriteDgn(Design(), Gdal().DgnSeed(false), sandbox / "whole.dgn");
    const String bytes = ReadFile(sandbox / "whole.dgn");
    // The uncut file has to read first, so that the failure below can be put down to the cut.
    EXPECT_EQ(Gdal().ReadDgn(sandbox / "whole.dgn").elements.size(), Design().elements.size());
    // Cut within an element: what is left of it is no element.
    ReplaceFile(sandbox / "cut.dgn", bytes.substr(0, bytes.size() / 2 + 3));
    const Message failure = FailureOf([&] { Gdal().ReadDgn(sandbox / "cut.dgn"); });
    EXPECT_EQ(failure.id, msg::DgnCutShort.id);
    // The text must also tell the user what to do about it, not just carry the right id.
    EXPECT_NE(failure.text.find("Copy it again"), String::npos);
    // Without the end-of-design word, as GDAL's 3D seed is, a design is whole.
    ReplaceFile(sandbox / "unmarked.dgn", bytes.substr(0, bytes.find_last_not_of('\0') - 1));
    // The unmarked file keeps one byte less than the index of the last nonzero byte. With that
    // byte at index 1001, the first 1000 bytes stay, and the two-byte word at 1000 and 1001 goes
    // together with the zeros after it. All elements must still be there.
    EXPECT_EQ(Gdal().ReadDgn(sandbox / "unmarked.dgn").elements.size(), Design().elements.size());
}

/// The entities of a design file written from `design`, in the order read.
std::vector<std::unique_ptr<CadEntity>> EntitiesOf(const Sandbox& sandbox, const DgnDesign& design,
                                                   CadDocDGN& document) {
    // Each call writes this same name in the sandbox, and CellsHoldTheirComponents reads the file
    // again under it.
    const std::filesystem::path path = sandbox / "read.dgn";
    // The seed has to match the design's dimension, so a 3D design gets the 3D seed.
    Gdal().WriteDgn(design, Gdal().DgnSeed(design.threeD), path);
    EXPECT_TRUE(document.Open(path, true));
    std::vector<std::unique_ptr<CadEntity>> entities;
    std::unique_ptr<CadEntity> entity;
    // The entity is moved out before NextEntity runs, so each call starts from an empty pointer
    // and the list owns what was read. A design without entities ends the loop at once and gives
    // an empty list.
    for (bool more = document.FirstEntity(entity); more; more = document.NextEntity(entity))
        entities.push_back(std::move(entity));
    return entities;
}

TEST(Dgn, ElementsAsEntities) {
    const Sandbox sandbox;
    DgnDesign design = Design();
    // Both ends are the same point. Such a line has no length and is expected as a point, not as a
    // line.
    design.elements.push_back({.type = c_dgnLine, .level = 5, .vertices = {{7, 8, 0}, {7, 8, 0}}});
    CadDocDGN document;
    const auto entities = EntitiesOf(sandbox, design, document);
    ASSERT_EQ(entities.size(), 7u);
    struct Case {
        StringView name;
        bool point, line, area;
    };
    // Open elements are lines, closed ones are lines and areas, and a text is a point. The arc is
    // named elliptical although both of its axes are 2. The last row is the line of no length,
    // which keeps the type name Line.
    const Case cases[] = {{"Line", false, true, false},   {"Line String", false, true, false},
                          {"Polygon", false, true, true}, {"Elliptical Arc", false, true, false},
                          {"Ellipse", false, true, true}, {"Text", true, false, false},
                          {"Line", true, false, false}};
    for (size_t at = 0; at < entities.size(); ++at) {
        CadEntity& entity = *entities[at];
        SCOPED_TRACE(at);
        EXPECT_EQ(entity.GetTypeName(), cases[at].name);
        Geometry shape;
        EXPECT_EQ(entity.GetGeometry(GeometryKind::Point, shape, nullptr), cases[at].point);
        EXPECT_EQ(entity.GetGeometry(GeometryKind::Line, shape, nullptr), cases[at].line);
        EXPECT_EQ(entity.GetGeometry(GeometryKind::Area, shape, nullptr), cases[at].area);
    }
    // The whole ellipse ends exactly where it starts, as a line and as a ring, with no second point beside its start.
    for (const GeometryKind kind : {GeometryKind::Line, GeometryKind::Area}) {
        Geometry ellipse;
        ASSERT_TRUE(entities[4]->GetGeometry(kind, ellipse, nullptr));
        const std::span<const WKSPoint> points = ellipse.XY();
        // The comparison is exact, so the end must be the start itself; a value computed anew at
        // the full turn could differ in the last digits.
        EXPECT_EQ(points.front(), points.back());
        // The last point but one must be a real step away. A point sampled at the full turn and
        // left beside the closing one would be only a rounding error from the start.
        EXPECT_GT(Distance(points.front(), points[points.size() - 2]), 0.1);
    }
    EXPECT_EQ(entities[2]->GetFillColor(), 5);
    Geometry point;
    ASSERT_TRUE(entities[6]->GetGeometry(GeometryKind::Point, point, nullptr));
    EXPECT_EQ(point.VertexAt(0).x, 7);
}

TEST(Dgn, CellsHoldTheirComponents) {
    const Sandbox sandbox;
    DgnDesign design;
    design.elements = {
        {.type = c_dgnCellHeader,
         .level = 3,
         .origin = {10, 20, 0},
         .rotation = 30,
         .cellName = "TREE",
         .xScale = 2,
         .yScale = 3},
        {.type = c_dgnLine, .level = 3, .complex = true, .vertices = {{10, 20, 0}, {11, 21, 0}}},
        {.type = c_dgnShape,
         .level = 4,
         .complex = true,
         .vertices = {{10, 20, 0}, {10, 22, 0}, {12, 22, 0}, {10, 20, 0}}},
        {.type = c_dgnLine, .level = 1, .vertices = {{0, 0, 0}, {1, 0, 0}}},
    };
    CadDocDGN document;
    const auto entities = EntitiesOf(sandbox, design, document);
    // Four elements give two entities: the two marked complex belong to the cell header before
    // them and are not read as entities of their own.
    ASSERT_EQ(entities.size(), 2u);
    CadEntity& cell = *entities[0];
    EXPECT_EQ(cell.GetTypeName(), "Cell Header");
    EXPECT_EQ(cell.GetRefName(), "TREE");
    EXPECT_NEAR(cell.GetScaleX(), 2, 1e-4);
    EXPECT_NEAR(cell.GetScaleY(), 3, 1e-4);
    // The element holds degrees and the entity gives radians, so 30 becomes about 0.5236.
    EXPECT_NEAR(cell.GetAngle(), 30 * std::numbers::pi / 180, 1e-5);
    EXPECT_FALSE(cell.IsBlockReference());
    Geometry at;
    ASSERT_TRUE(cell.GetGeometry(GeometryKind::Point, at, nullptr));
    EXPECT_NEAR(at.VertexAt(0).x, 10, 1e-3);
    EXPECT_NEAR(at.VertexAt(0).y, 20, 1e-3);
    // Components are placed where the cell puts them already; the file says how many it holds.
    EXPECT_EQ(Gdal().ReadDgn(sandbox / "read.dgn").elements[0].holds, 2u);
    // Each component is put in one string as type, layer and holder, so a single comparison covers
    // the number, the order and the content.
    std::vector<String> children;
    for (const CadEntity::Component& component : cell.GetComponents())
        children.push_back(
            Format("{}@{} in {}", component.entity->GetTypeName(), component.entity->GetLayerName(), component.holder));
    EXPECT_EQ(children, (std::vector<String>{"Line@3 in -1", "Polygon@4 in -1"}));
    // The last line is not marked complex, so it ends the cell and stands by itself.
    EXPECT_TRUE(entities[1]->GetComponents().empty());
    EXPECT_EQ(entities[1]->GetTypeName(), "Line");
}

TEST(Dgn, LinksAsLinkages) {
    const Sandbox sandbox;
    DgnDesign design;
    design.elements = {
        {.type = c_dgnShape,
         .vertices = {{0, 0, 0}, {0, 4, 0}, {4, 4, 0}, {0, 0, 0}},
         .fill = 3,
         .links = {{.type = 0x5E62, .entity = 7, .mslink = 1234}}},
        {.type = c_dgnLine, .vertices = {{0, 0, 0}, {1, 0, 0}}, .links = {{.type = 0, .entity = 2, .mslink = 17}}},
        {.type = c_dgnLine, .vertices = {{0, 0, 0}, {2, 0, 0}}},
    };
    CadDocDGN document;
    const auto entities = EntitiesOf(sandbox, design, document);
    ASSERT_EQ(entities.size(), 3u);
    LinkageRecord link;
    ASSERT_TRUE(entities[0]->GetFirstLinkage(link));
    // The link type decides the kind: 0x5E62 is read as ODBC here, and type 0 below as DMRS.
    EXPECT_EQ(std::tie(link.kind, link.entity, link.link, link.linkType, link.second),
              std::tuple(String("ODBC"), 7, 1234, 0x5E62, 4));
    // In the file the fill colour is a linkage of the element as well, so the walk over links has
    // to pass it by.
    EXPECT_FALSE(entities[0]->GetNextLinkage(link)) << "the fill colour is no link";
    ASSERT_TRUE(entities[1]->GetFirstLinkage(link));
    // The description is built from the link's own numbers: entity 2 as id, then mslink 17 and
    // type 0.
    EXPECT_EQ(link.description, "DMRS attribute: id = 2, mslink = 17, ltype = 0");
    EXPECT_FALSE(entities[2]->GetFirstLinkage(link));
}

TEST(Dgn, QuaternionsOrientElements) {
    const Sandbox sandbox;
    DgnDesign design{.threeD = true};
    // A quarter turn about Z, of the length the files store; and a quaternion of four zeros.
    const int half = static_cast<int>(std::lround(std::sqrt(0.5) * 2147483647.0));
    design.elements = {
        {.type = c_dgnEllipse,
         .origin = {10, 10, 5},
         .primaryAxis = 4,
         .secondaryAxis = 2,
         .quaternion = std::array{half, 0, 0, -half}},
        {.type = c_dgnEllipse,
         .origin = {10, 10, 5},
         .primaryAxis = 4,
         .secondaryAxis = 2,
         .quaternion = std::array{0, 0, 0, 0}},
    };
    CadDocDGN document;
    const auto entities = EntitiesOf(sandbox, design, document);
    ASSERT_EQ(entities.size(), 2u);
    const auto extentOf = [](CadEntity& entity) {
        Geometry area;
        EXPECT_TRUE(entity.GetGeometry(GeometryKind::Area, area, nullptr));
        return area.Envelope();
    };
    // With half axes 4 and 2 the unturned ellipse is 8 wide and 4 high, and the quarter turn swaps
    // the two. The quaternion of zeros describes no rotation, so it must act as none and not
    // collapse the shape or yield NaN.
    const WKSEnvelope turned = extentOf(*entities[0]), plain = extentOf(*entities[1]);
    EXPECT_NEAR(turned.xMax - turned.xMin, 4, 1e-3);
    EXPECT_NEAR(turned.yMax - turned.yMin, 8, 1e-3);
    EXPECT_NEAR(plain.xMax - plain.xMin, 8, 1e-3);
    EXPECT_NEAR(plain.yMax - plain.yMin, 4, 1e-3);
}

TEST(Dgn, SplineSamplesBounded) {
    // Five samples for each unit of length, and never fewer than five: 10 gives 50, while 0.5
    // would give 2.5 and is raised to 5. NaN needs the lower bound as well, because converting it
    // to an integer is undefined in C++.
    for (const auto& [length, count] :
         std::vector<std::pair<double, int>>{{0, 5}, {0.01, 5}, {0.5, 5}, {1, 5}, {10, 50}, {std::nan(""), 5}})
        EXPECT_EQ(DgnSplineSampleCount(length), count) << length;

    auto design = std::make_shared<DgnDesign>();
    design->elements = {
        {.type = c_dgnSplineCurve, .order = 3},
        {.type = c_dgnSplinePoles, .complex = true, .vertices = {{0, 0, 0}, {5, 10, 0}, {10, 0, 0}}},
    };
    // The wrapped element is the curve header at index 0, which has no vertices; the poles come
    // from the complex element after it.
    const std::unique_ptr<CadEntityDGN> spline = WrapDgnElement(design, 0);
    EXPECT_EQ(spline->GetTypeName(), "B-Spline Curve");
    Geometry line;
    ASSERT_TRUE(spline->GetGeometry(GeometryKind::Line, line, nullptr));
    // A parabola from (0, 0) to (10, 0) whose top is (5, 5); about 14.8 long.
    ASSERT_EQ(line.VertexCount(), 73u);
    EXPECT_NEAR(line.VertexAt(0).x, 0, 1e-9);
    EXPECT_NEAR(line.VertexAt(72).x, 10, 1e-9);
    // Vertices 0 to 72 have their middle at 36. There the curve weighs its poles 1/4, 1/2 and 1/4,
    // so y is 10 / 2 = 5. The count fits the sampling rule: 14.79 times 5 is 73.9, cut to 73.
    EXPECT_NEAR(line.VertexAt(36).y, 5, 1e-9);
    Geometry area;
    EXPECT_FALSE(spline->GetGeometry(GeometryKind::Area, area, nullptr)) << "an open curve is no area";
}

}  // namespace
}  // namespace kessaline::cad
