#include <fstream>
#include <numbers>
#include <set>
#include <sstream>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "host/data/cad/dxf.h"
#include "host/data/gdal_formats.h"
#include "host/geometry/rings.h"
#include "host/geometry/wkt.h"
#include "support/another_run.h"
#include "support/gdal_peer.h"
#include "support/tight_disk.h"
#include "support/tool_test.h"

namespace kessaline {
namespace {

namespace fs = std::filesystem;

/// Henry County, Virginia, with the city of Martinsville in its hole, as the census drew it in 1990.
constexpr const char* c_henryCounty =
    "POLYGON ((-80.0417251586914 36.7942276000977,-80.0309906005859 36.7823715209961,"
    "-80.0254135131836 36.7806167602539,-80.0146255493164 36.7822151184082,"
    "-80.0139999389648 36.7862243652344,-80.0194625854492 36.7860641479492,"
    "-80.0274887084961 36.7917251586914,-80.0166168212891 36.7933883666992,"
    "-80.0122756958008 36.7895088195801,-80 36.8305931091309,-79.8023071289062 36.7919998168945,"
    "-79.7870025634766 36.8005981445312,-79.7819061279297 36.7972984313965,"
    "-79.7778015136719 36.7985992431641,-79.772102355957 36.7967987060547,-79.7695007324219 36.7943000793457,"
    "-79.7637023925781 36.7985000610352,-79.7620010375977 36.788200378418,-79.749382019043 36.7940063476562,"
    "-79.7503967285156 36.798698425293,-79.7418060302734 36.806640625,-79.7365036010742 36.812801361084,"
    "-79.7211990356445 36.8190994262695,-79.7127075195312 36.8190994262695,"
    "-79.6912002563477 36.8287010192871,-79.6874008178711 36.8279991149902,"
    "-79.6874008178711 36.8249015808105,-79.6747970581055 36.8292007446289,"
    "-79.6691055297852 36.8278007507324,-79.6589965820312 36.834400177002,-79.6572036743164 36.8408012390137,"
    "-79.6409072875977 36.8559989929199,-79.7150955200195 36.5418014526367,"
    "-80.0275039672852 36.5423545837402,-80.0536956787109 36.5423469543457,"
    "-80.0504455566406 36.6091957092285,-80.0542221069336 36.6129112243652,"
    "-80.0519256591797 36.6196594238281,-80.0549697875977 36.622802734375,-80.0550689697266 36.6301231384277,"
    "-80.0606155395508 36.6338424682617,-80.058723449707 36.6605453491211,-80.0604248046875 36.6643257141113,"
    "-80.0656204223633 36.6661758422852,-80.070198059082 36.6764373779297,-80.0759963989258 36.6806907653809,"
    "-80.0817489624023 36.7030830383301,-80.0860137939453 36.7061996459961,"
    "-80.0937805175781 36.7213554382324,-80.0941848754883 36.7250633239746,"
    "-80.0849380493164 36.7400131225586,-80.0949783325195 36.7461929321289,"
    "-80.0898666381836 36.7519302368164,-80.0891036987305 36.759838104248,-80.0953750610352 36.7780685424805,"
    "-80.0827102661133 36.7878608703613,-80.0752563476562 36.7906227111816,"
    "-80.0634460449219 36.7900047302246,-80.0615692138672 36.7935028076172,"
    "-80.0537261962891 36.7909622192383,-80.0417251586914 36.7942276000977),"
    "(-79.8585815429688 36.7102355957031,-79.875 36.7151985168457,-79.8815002441406 36.7113990783691,"
    "-79.9043197631836 36.6839904785156,-79.8945007324219 36.6719017028809,"
    "-79.8851013183594 36.6719017028809,-79.8804016113281 36.6669998168945,-79.859504699707 36.6615982055664,"
    "-79.8600006103516 36.6502304077148,-79.8486709594727 36.6481323242188,-79.8424682617188 36.643669128418,"
    "-79.8373870849609 36.6458206176758,-79.8412551879883 36.6509323120117,"
    "-79.8382568359375 36.6591606140137,-79.8393096923828 36.6523361206055,"
    "-79.8326721191406 36.6529121398926,-79.831672668457 36.646183013916,-79.8275985717773 36.6474990844727,"
    "-79.8299026489258 36.6529998779297,-79.8265075683594 36.6577987670898,"
    "-79.8346939086914 36.6627960205078,-79.8369827270508 36.6684074401855,"
    "-79.8425674438477 36.6686134338379,-79.8445434570312 36.6707878112793,"
    "-79.8376007080078 36.7039985656738,-79.8585815429688 36.7102355957031))";

class ExportCad : public ToolTest {
protected:
    /// Features of every kind, on two layers, with a text and a block that the drawing does not have.
    static void MakeSite(StringView path = "in.gpkg/site") {
        MakeFeatures(
            String(path) + "_lines", "Layer TEXT 20, Color SHORT, OWNER TEXT 10",
            {{"LINESTRING (0.5 1.25, 10.125 3, 12 14.000000001)", "Roads", 3, "Town"}, {"NULL", "Roads", 1, "Nobody"}});
        MakeFeatures(String(path) + "_parcels", "Layer TEXT 20",
                     {{"POLYGON ((0 0, 0 20, 20 20, 20 0, 0 0), (5 5, 10 5, 10 10, 5 10, 5 5))", "Parcels"}});
        MakeFeatures(String(path) + "_points", "CadType TEXT 20, Layer TEXT 20, TxtValue TEXT 40, RefName TEXT 20",
                     {{"POINT (7.5 8.25)", null, "Wells", null, null},
                      {"POINT (1 2)", "Text", "Names", "Main Street", null},
                      {"POINT (30 30)", "Insert", "Trees", null, "Oak"}});
    }

    static String FieldOf(const PeerFeature& feature, StringView name) {
        const auto found = feature.fields.find(String(name));
        return found == feature.fields.end() ? String() : found->second;
    }

    /// The layers of the features that GDAL reads from a drawing, in order.
    static StringArray PeerLayers(const String& path) {
        StringArray layers;
        for (const PeerFeature& feature : ReadFeaturesWithGdal(path, {"DXF_INLINE_BLOCKS=FALSE"}))
            if (feature.layer == "entities")
                layers.push_back(FieldOf(feature, "Layer"));
        return layers;
    }
};

TEST_F(ExportCad, EveryReleaseOpensInGdal) {
    MakeSite();
    for (const StringView type :
         {"DXF_R14", "DXF_R2000", "DXF_R2004", "DXF_R2005", "DXF_R2007", "DXF_R2010", "DXF_R2013"}) {
        const String output = Format("{}.dxf", type);
        const ToolResult result =
            Run("ExporttoCAD", {"in.gpkg/site_lines;in.gpkg/site_parcels;in.gpkg/site_points", String(type), output});
        // The feature without a shape, named by its class.
        EXPECT_THAT(result.Log(), testing::HasSubstr("1 feature of in.gpkg/site_lines was not written")) << type;
        const std::vector<PeerFeature> peer = ReadFeaturesWithGdal(sandbox / output, {"DXF_INLINE_BLOCKS=FALSE"});
        std::map<String, String> byLayer;
        for (const PeerFeature& feature : peer)
            byLayer[FieldOf(feature, "Layer")] += feature.wkt + ";";
        EXPECT_EQ(byLayer["Roads"], "LINESTRING (0.5 1.25,10.125 3.0,12.0 14.000000001);") << type;
        // A polygon with a hole is an area with that hole.
        EXPECT_EQ(
            byLayer["Parcels"],
            "POLYGON ((0.0 0.0,0.0 20.0,20.0 20.0,20.0 0.0,0.0 0.0),(5.0 5.0,10.0 5.0,10.0 10.0,5.0 10.0,5.0 5.0));")
            << type;
        EXPECT_EQ(byLayer["Wells"], "POINT (7.5 8.25 0);") << type;
        EXPECT_EQ(byLayer["Names"], "POINT (1.0 2.0 0);") << type;
        const auto text =
            std::ranges::find_if(peer, [](const PeerFeature& f) { return FieldOf(f, "Layer") == "Names"; });
        ASSERT_NE(text, peer.end());
        EXPECT_EQ(FieldOf(*text, "Text"), "Main Street");
        const auto tree =
            std::ranges::find_if(peer, [](const PeerFeature& f) { return FieldOf(f, "Layer") == "Trees"; });
        ASSERT_NE(tree, peer.end());
        EXPECT_EQ(FieldOf(*tree, "BlockName"), "Oak") << type;
    }
    // What the drawing keeps of the class and its attributes, read back by group code: from AC1021 on.
    const cad::Drawing older = cad::LoadDxf(sandbox / "DXF_R2004.dxf");
    EXPECT_EQ(older.Entry(older.namedObjects, "KAVO_FEATURES"), nullptr);
    for (const char* name : {"DXF_R2007.dxf", "DXF_R2013.dxf"}) {
        const cad::Drawing drawing = cad::LoadDxf(sandbox / name);
        const cad::Object* features = drawing.Entry(drawing.namedObjects, "KAVO_FEATURES");
        ASSERT_NE(features, nullptr) << name;
        EXPECT_NE(drawing.Entry(features->handle, "site_lines"), nullptr) << name;
        const auto road = std::ranges::find_if(
            drawing.ModelSpace().entities, [](const cad::Entity& entity) { return entity.common.layer == "Roads"; });
        ASSERT_NE(road, drawing.ModelSpace().entities.end()) << name;
        EXPECT_EQ(road->common.color, 3) << name;
        const cad::Object* attributes = drawing.Entry(road->common.extensionDictionary, "KAVO_Attributes");
        ASSERT_NE(attributes, nullptr) << name;
        const cad::Object* owner = drawing.Entry(attributes->handle, "OWNER");
        ASSERT_NE(owner, nullptr) << name;
        EXPECT_EQ(std::get<cad::Xrecord>(owner->data).values, (std::vector<cad::TaggedValue>{{1, String("Town")}}))
            << name;
    }
}

TEST_F(ExportCad, APolygonWithAHoleIsFilledAroundIt) {
    // A polyline that names itself holds no hole: the area still goes out with it.
    MakeFeatures("in.gpkg/areas", "NAME TEXT 20, Entity TEXT 20",
                 {{c_henryCounty, "Henry", null},
                  {"MULTIPOLYGON (((0 0, 0 20, 20 20, 20 0, 0 0), (5 5, 10 5, 10 10, 5 10, 5 5)),"
                   " ((30 0, 30 20, 50 20, 50 0, 30 0), (35 5, 40 5, 40 10, 35 10, 35 5)))",
                   "Twins", "LWPolyline"}},
                 "EPSG:4267");
    const std::vector<Geometry> source = ReadShapes("in.gpkg/areas");
    // Rings and area of each shape read back: a design file's cell holds a feature whole, a drawing's hatch one part
    // of it with its holes, which is all that other readers take a hatch to hold.
    using Read = std::vector<std::pair<size_t, double>>;
    const Read henry{{source[0].PathCount(), std::abs(source[0].Area())}};
    const Read whole{henry[0], {4, 750}}, parts{henry[0], {2, 375}, {2, 375}};
    const auto sameAreas = [&](const std::vector<Geometry>& read, const Read& expected, StringView where) {
        ASSERT_EQ(read.size() % expected.size(), 0u) << where;
        for (size_t at = 0; at < read.size(); ++at) {
            const auto& [paths, area] = expected[at % expected.size()];
            EXPECT_EQ(read[at].PathCount(), paths) << where << " " << at;
            EXPECT_NEAR(std::abs(read[at].Area()), area, 1e-6 * area) << where << " " << at;
        }
    };
    for (const auto& [type, drawing] : {std::pair<String, String>("DXF_R2013", "out.dxf"), {"DGN_V8", "out.dgn"}}) {
        SCOPED_TRACE(type);
        const bool dxf = type.starts_with("DXF");
        const Read& expected = dxf ? parts : whole;
        Run("ExporttoCAD", {"in.gpkg/areas", type, drawing});
        // A design file's cell of rings, which marks the holes, is read by GDAL as shapes that are each filled.
        if (dxf) {
            std::vector<Geometry> peer;
            for (const PeerFeature& feature : ReadFeaturesWithGdal(sandbox / drawing))
                peer.push_back(FromWkt(feature.wkt));
            sameAreas(peer, expected, "GDAL");
        }
        const String once = Format("{}_once.gdb", type), twice = Format("{}_twice.gdb", type);
        Run("CreateFileGDB", {".", once});
        Run("CADtoGeodatabase", {drawing, once, "once", "1000"});
        sameAreas(ReadShapes(once + "/once/Polygon"), expected, "CAD to Geodatabase");
        if (dxf) {
            EXPECT_EQ(ReadColumn(once + "/once/Polygon", "Entity"), (Values{"Hatch", "Hatch", "Hatch"}));
        }
        Run("ImportCAD", {drawing, type + ".gpkg"});
        sameAreas(ReadShapes(type + ".gpkg/Area"), expected, "Import CAD");
        // Added to the drawing, they are there twice.
        Run("ExporttoCAD", {"in.gpkg/areas", type, drawing, "#", "Append_To_Existing_Files"});
        Run("CreateFileGDB", {".", twice});
        Run("CADtoGeodatabase", {drawing, twice, "twice", "1000"});
        const std::vector<Geometry> appended = ReadShapes(twice + "/twice/Polygon");
        EXPECT_EQ(appended.size(), 2 * expected.size());
        sameAreas(appended, expected, "appended");
    }
    // A hatch lies in one plane: a polygon with a hole whose heights differ keeps the first one, which is said, as of
    // one without a hole that names a hatch.
    MakeFeatures(
        "in.gpkg/raised", "Entity TEXT 20",
        {{"POLYGON Z ((0 0 10, 0 20 20, 20 20 30, 20 0 40, 0 0 10), (5 5 10, 10 5 10, 10 10 10, 5 5 10))", null},
         {"POLYGON Z ((30 0 5, 30 20 5, 50 20 5, 50 0 5, 30 0 5), (35 5 5, 40 5 5, 40 10 5, 35 5 5))", null}});
    EXPECT_THAT(Run("ExporttoCAD", {"in.gpkg/raised", "DXF_R2013", "raised.dxf"}).Log(),
                testing::HasSubstr("1 polygon of in.gpkg/raised is written as a hatch at the height of its first "
                                   "vertex: a hatch lies in one plane, so its other heights are dropped."));
    MakeFeatures(
        "in.gpkg/named", "Entity TEXT 20",
        {{"POLYGON Z ((0 0 10, 0 20 20, 20 20 30, 20 0 40, 0 0 10), (5 5 10, 10 5 10, 10 10 10, 5 5 10))", null},
         {"POLYGON Z ((30 0 5, 30 20 6, 50 20 7, 50 0 5, 30 0 5))", "Hatch"}});
    EXPECT_THAT(Run("ExporttoCAD", {"in.gpkg/named", "DXF_R2013", "named.dxf"}).Log(),
                testing::HasSubstr("2 polygons of in.gpkg/named are written as hatches, each at the height of its "
                                   "first vertex"));
    // A line that names a hatch is written as the line that it is.
    MakeFeatures("in.gpkg/edge", "Entity TEXT 20", {{"LINESTRING (0 0, 5 5)", "Hatch"}});
    EXPECT_FALSE(Run("ExporttoCAD", {"in.gpkg/edge", "DXF_R2013", "edge.dxf"}).Warned(86106));
    const std::vector<PeerFeature> edge = ReadFeaturesWithGdal(sandbox / "edge.dxf");
    ASSERT_EQ(edge.size(), 1u);
    EXPECT_EQ(edge[0].wkt, "LINESTRING (0.0 0.0 0,5.0 5.0 0)");
}

TEST_F(ExportCad, AnInputWithoutFeaturesGivesADrawingWithoutEntities) {
    Run("CreateFeatureclass", {"in.gpkg", "empty", "POLYGON"});
    for (const auto& [type, drawing] : {std::pair<String, String>("DXF_R2013", "empty.dxf"), {"DGN_V8", "empty.dgn"}}) {
        SCOPED_TRACE(type);
        EXPECT_EQ(Run("ExporttoCAD", {"in.gpkg/empty", type, drawing}).Output("Output_File"), drawing);
        ASSERT_TRUE(fs::is_regular_file(sandbox / drawing));
        EXPECT_TRUE(ReadFeaturesWithGdal(sandbox / drawing).empty());
    }
}

TEST_F(ExportCad, TheDrawingsProjectionFileKeepsTheShiftToWgs84OfItsSystem) {
    const char* shifted = "+proj=utm +zone=31 +ellps=intl +towgs84=-87,-98,-121,0,0,0,0 +units=m +no_defs";
    MakeFeatures("in.gpkg/shifted", "", {{"POINT (500000 4000000)"}}, shifted);
    MakeFeatures("in.gpkg/plain", "", {{"POINT (500000 4000000)"}}, "EPSG:32631");
    const auto leftOut = testing::HasSubstr("cannot hold all of the coordinate system");
    for (const char* type : {"DXF_R2004", "DGN_V8"}) {
        SCOPED_TRACE(type);
        const String drawing = StringView(type).starts_with("DXF") ? "out.dxf" : "out.dgn";
        const String log = Run("ExporttoCAD", {"in.gpkg/shifted", type, drawing}).Log();
        EXPECT_THAT(log, testing::Not(leftOut));
        // A design file keeps it in the .prj beside it, a DXF within.
        std::ifstream kept(StringView(type).starts_with("DXF") ? fs::path(drawing)
                                                               : fs::path(drawing).replace_extension(".prj"));
        EXPECT_THAT(String(std::istreambuf_iterator<char>(kept), {}), testing::HasSubstr("TOWGS84[-87,-98,-121,"));
        fs::remove(drawing);
        fs::remove(fs::path(drawing).replace_extension(".prj"));
        EXPECT_THAT(Run("ExporttoCAD", {"in.gpkg/plain", type, drawing}).Log(), testing::Not(leftOut));
    }
}

/// Inputs of several coordinate systems go into one drawing in one of them: that of its projection file where it is
/// added to, else the first input's, into which the others are projected.
TEST_F(ExportCad, InputsOfOtherSystemsAreProjectedIntoTheDrawingsSystem) {
    environment.overwriteOutputs = true;
    MakeFeatures("in.gpkg/geographic", "", {{"POINT (-81 35)"}}, "EPSG:4326");
    MakeFeatures("in.gpkg/projected", "", {{"POINT (400000 3900000)"}}, "EPSG:32617");
    Run("Project", {"in.gpkg/projected", "in.gpkg/projected_4326", "EPSG:4326"});
    Run("Project", {"in.gpkg/geographic", "in.gpkg/geographic_32617", "EPSG:32617"});
    const auto pointsOf = [&](StringView drawing) {
        std::vector<Vertex> points;
        for (const PeerFeature& feature : ReadFeaturesWithGdal(sandbox / drawing))
            points.push_back(FromWkt(feature.wkt).VertexAt(0));
        return points;
    };
    double resolution = 0;
    const auto expectAt = [&](const Vertex& point, StringView projected) {
        const Vertex expected = ReadShapes(projected).at(0).VertexAt(0);
        EXPECT_NEAR(point.x, expected.x, resolution);
        EXPECT_NEAR(point.y, expected.y, resolution);
    };
    for (const char* type : {"DXF_R2013", "DGN_V8"}) {
        SCOPED_TRACE(type);
        // A design keeps coordinates to its resolution.
        resolution = StringView(type).starts_with("DXF") ? 1e-6 : 1e-4;
        const String drawing = StringView(type).starts_with("DXF") ? "o.dxf" : "o.dgn";
        Run("ExporttoCAD", {"in.gpkg/geographic;in.gpkg/projected", type, drawing});
        // A design keeps its system beside it, a drawing within it.
        if (drawing == "o.dgn") {
            EXPECT_TRUE(SpatialReference::Parse(ReadFile(sandbox / "o.prj"))
                            .SameCoordinateSystem(SpatialReference::Parse("EPSG:4326")));
        }
        std::vector<Vertex> points = pointsOf(drawing);
        ASSERT_EQ(points.size(), 2u);
        EXPECT_NEAR(points[0].x, -81, 1e-6);
        expectAt(points[1], "in.gpkg/projected_4326");

        // Added to, the drawing keeps its system.
        Run("ExporttoCAD", {"in.gpkg/projected", type, drawing, "#", "Append_To_Existing_Files"});
        points = pointsOf(drawing);
        ASSERT_EQ(points.size(), 3u);
        expectAt(points[2], "in.gpkg/projected_4326");

        Run("ExporttoCAD", {"in.gpkg/projected;in.gpkg/geographic", type, drawing});
        points = pointsOf(drawing);
        ASSERT_EQ(points.size(), 2u);
        EXPECT_NEAR(points[0].x, 400000, 1e-6);
        expectAt(points[1], "in.gpkg/geographic_32617");
        std::error_code ignored;
        fs::remove(sandbox / drawing, ignored);
        fs::remove(sandbox / "o.prj", ignored);

        // Sent by their paths to several drawings, rows go into each in its system: the one that a drawing added to
        // keeps, and the first input's in a new one.
        const String extension = drawing.substr(1);
        Run("ExporttoCAD", {"in.gpkg/geographic;in.gpkg/projected_4326", type, "kept" + extension});
        MakeFeatures("in.gpkg/sent", "DocPath TEXT 20",
                     {{"POINT (400000 3900000)", "kept" + extension}, {"POINT (400000 3900000)", "new" + extension}},
                     "EPSG:32617");
        MakeFeatures("in.gpkg/sent_4326", "DocPath TEXT 20", {{"POINT (-81 35)", "new" + extension}}, "EPSG:4326");
        Run("ExporttoCAD", {"in.gpkg/sent;in.gpkg/sent_4326", type, "rest" + extension, "Use_Filenames_in_Tables",
                            "Append_To_Existing_Files"});
        points = pointsOf("kept" + extension);
        ASSERT_EQ(points.size(), 3u);
        EXPECT_NEAR(points[0].x, -81, 1e-6);
        expectAt(points[2], "in.gpkg/projected_4326");
        points = pointsOf("new" + extension);
        ASSERT_EQ(points.size(), 2u);
        EXPECT_NEAR(points[0].x, 400000, 1e-6);
        expectAt(points[1], "in.gpkg/geographic_32617");
    }
}

TEST_F(ExportCad, LayersTakeTheColourOfTheSymbol) {
    MakeSite();
    MakeLayer("roads", "in.gpkg/site_lines").renderer.classes = {
        {.symbol = {.kind = Symbol::Kind::Line, .colour = {255, 0, 0}, .width = 2}}};
    MakeLayer("parcels", "in.gpkg/site_parcels").renderer.classes = {
        {.symbol = {.kind = Symbol::Kind::Fill, .colour = {0, 0, 255}, .width = 1.5, .outline = RgbColour{}}}};
    // Into one drawing, each input's layers with its own symbol's colour and width.
    Run("ExporttoCAD", {"roads;parcels", "DXF_R2013", "out.dxf"});
    cad::Drawing out = cad::LoadDxf(sandbox / "out.dxf");
    const cad::Layer* roads = out.FindLayer("Roads");
    const cad::Layer* parcels = out.FindLayer("Parcels");
    ASSERT_TRUE(roads && parcels);
    EXPECT_EQ(roads->color, 1);
    EXPECT_EQ(roads->trueColor, 0xFF0000);
    EXPECT_EQ(roads->lineWeight, 60);
    EXPECT_EQ(parcels->color, 5);
    EXPECT_EQ(parcels->trueColor, 0x0000FF);
    EXPECT_EQ(parcels->lineWeight, 45);
}

TEST_F(ExportCad, AnArcOfAnEllipseIsWrittenAsThatArc) {
    // An arc of a tilted ellipse, one whole, read from a drawing as lines; and a line that its entity calls an
    // ellipse, which lies on none.
    const cad::Ellipse arc{.center = {3.1, 7.3, 0},
                           .majorAxis = {0, -2.4, 0},
                           .ratio = 0.88,
                           .startParameter = 2.3562,
                           .endParameter = 3.927};
    const cad::Ellipse whole{.center = {30, 0, 0}, .majorAxis = {8, 6, 0}, .ratio = 0.3};
    cad::Drawing drawing;
    drawing.Add(drawing.ModelSpace(), {.data = arc});
    drawing.Add(drawing.ModelSpace(), {.data = whole});
    cad::SaveDxf(drawing, "AC1027", sandbox / "in.dxf");
    Run("CopyFeatures", {"in.dxf/Polyline", "d.gpkg/l"});
    MakeFeatures("d.gpkg/bent", "Entity TEXT 20",
                 {{"LINESTRING (0 0, 1 0, 1 1, 2 1, 2 2, 3 2, 3 3, 5 3, 5 4)", "Ellipse"}});
    Run("ExporttoCAD", {"d.gpkg/l;d.gpkg/bent", "DXF_R2010", "out.dxf"});

    std::vector<cad::Ellipse> ellipses;
    std::vector<cad::LwPolyline> lines;
    const cad::Drawing out = cad::LoadDxf(sandbox / "out.dxf");
    for (const cad::Entity& entity : out.ModelSpace().entities) {
        if (const auto* found = std::get_if<cad::Ellipse>(&entity.data))
            ellipses.push_back(*found);
        if (const auto* found = std::get_if<cad::LwPolyline>(&entity.data))
            lines.push_back(*found);
    }
    ASSERT_EQ(ellipses.size(), 2u);
    // The same curve, whichever end of its major axis it names.
    const auto pointAt = [](const cad::Ellipse& e, double t) {
        const double minorX = -e.majorAxis.y * e.ratio, minorY = e.majorAxis.x * e.ratio;
        return std::pair{e.center.x + std::cos(t) * e.majorAxis.x + std::sin(t) * minorX,
                         e.center.y + std::cos(t) * e.majorAxis.y + std::sin(t) * minorY};
    };
    for (const auto& [written, source] : {std::pair{ellipses[0], arc}, {ellipses[1], whole}}) {
        EXPECT_NEAR(written.center.x, source.center.x, 1e-6);
        EXPECT_NEAR(written.center.y, source.center.y, 1e-6);
        EXPECT_NEAR(std::hypot(written.majorAxis.x, written.majorAxis.y),
                    std::hypot(source.majorAxis.x, source.majorAxis.y), 1e-6);
        EXPECT_NEAR(written.ratio, source.ratio, 1e-6);
        for (const double share : {0.0, 0.5, 1.0}) {
            const auto [x, y] =
                pointAt(written, written.startParameter + share * (written.endParameter - written.startParameter));
            const auto [sx, sy] =
                pointAt(source, source.startParameter + share * (source.endParameter - source.startParameter));
            EXPECT_NEAR(x, sx, 1e-5) << share;
            EXPECT_NEAR(y, sy, 1e-5) << share;
        }
    }
    EXPECT_NEAR(ellipses[1].endParameter - ellipses[1].startParameter, 2 * std::numbers::pi, 1e-9);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].vertices.size(), 9u);
}

TEST_F(ExportCad, MultiLineTextsKeepTheirAttachment) {
    cad::Drawing drawing;
    cad::MText text{.position = {3, 4, 0}, .height = 2, .attachment = 5, .value = "Town Hall"};
    drawing.Add(drawing.ModelSpace(), {.data = text});
    cad::SaveDxf(drawing, "AC1027", sandbox / "site.dxf");
    EXPECT_EQ(ReadColumn("site.dxf/Annotation", "TxtAttach"), (Values{5}));
    Run("ExporttoCAD", {"site.dxf/Annotation", "DXF_R2013", "out.dxf"});
    std::vector<cad::MText> written;
    const cad::Drawing out = cad::LoadDxf(sandbox / "out.dxf");
    for (const cad::Entity& entity : out.ModelSpace().entities)
        if (const auto* found = std::get_if<cad::MText>(&entity.data))
            written.push_back(*found);
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(written[0].attachment, 5);
    EXPECT_EQ(written[0].value, "Town Hall");
    EXPECT_DOUBLE_EQ(written[0].position.x, 3);
}

TEST_F(ExportCad, TextsArePlacedByTheNamesThatTheImportWrites) {
    MakeFeatures("in.gpkg/names",
                 "Entity TEXT 10, TxtValue TEXT 10, TxtJust TEXT 32, VertAlign TEXT 32, TxtGenType TEXT 32",
                 {{"POINT (1 2)", "Text", "a", "Right", "Top", "UpsideDown"},
                  {"POINT (1 2)", "Text", "b", "Middle", "Bottom", "RightToLeftUpsideDown"},
                  // Case counts, and the numbers of the modes stand for them.
                  {"POINT (1 2)", "Text", "c", "right", "top", "upsidedown"},
                  {"POINT (1 2)", "Text", "d", "5", "2", "2"}});
    Run("ExporttoCAD", {"in.gpkg/names", "DXF_R2013", "out.dxf"});
    std::vector<std::array<int, 3>> placements;
    const cad::Drawing out = cad::LoadDxf(sandbox / "out.dxf");
    for (const cad::Entity& entity : out.ModelSpace().entities)
        if (const auto* text = std::get_if<cad::Text>(&entity.data))
            placements.push_back({text->horizontal, text->vertical, text->generation});
    EXPECT_EQ(placements, (std::vector<std::array<int, 3>>{{2, 3, 4}, {4, 1, 6}, {0, 0, 0}, {5, 2, 2}}));
    // And as they come back from the drawing.
    Run("ImportCAD", {"out.dxf", "stage.gdb"});
    EXPECT_EQ(ReadGrid("stage.gdb/TxtProp", "TxtJust, VertAlign, TxtGenType"),
              (Grid{{"Right", "Top", "UpsideDown"},
                    {"Middle", "Bottom", "RightToLeftUpsideDown"},
                    {"Left", "Baseline", ""},
                    {"Fit", "Middle", "RightToLeft"}}));
}

TEST_F(ExportCad, AnnotationIsWrittenAsText) {
    cad::Drawing drawing;
    cad::Text text;
    text.value = "Main Street";
    text.position = text.alignment = {100, 200, 0};
    text.height = 2.5;
    text.horizontal = 1;
    text.vertical = 2;
    drawing.Add(drawing.ModelSpace(), {.data = text});
    cad::SaveDxf(drawing, "AC1027", sandbox / "site.dxf");
    Run("ImportCADAnnotation", {"site.dxf/Annotation", "in.gpkg/labels", "1000"});
    Run("ExporttoCAD", {"in.gpkg/labels", "DXF_R2013", "out.dxf"});
    std::vector<cad::Text> written;
    const cad::Drawing out = cad::LoadDxf(sandbox / "out.dxf");
    for (const cad::Entity& entity : out.ModelSpace().entities) {
        EXPECT_TRUE(std::holds_alternative<cad::Text>(entity.data)) << cad::DxfName(entity.data);
        if (const auto* found = std::get_if<cad::Text>(&entity.data))
            written.push_back(*found);
    }
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(written[0].value, "Main Street");
    EXPECT_NEAR(written[0].position.x, 100, 1e-6);
    EXPECT_NEAR(written[0].position.y, 200, 1e-6);
    EXPECT_GT(written[0].height, 0);
    // Centred on its point, as the symbol is.
    EXPECT_EQ(written[0].horizontal, 1);
    EXPECT_EQ(written[0].vertical, 2);

    Run("ExporttoCAD", {"in.gpkg/labels", "DGN_V8", "out.dgn"});
    const std::vector<PeerFeature> peer = ReadFeaturesWithGdal(sandbox / "out.dgn");
    ASSERT_EQ(peer.size(), 1u);
    EXPECT_EQ(FieldOf(peer[0], "Text"), "Main Street");
}

TEST_F(ExportCad, ATextLongerThanADesignFileHoldsIsRefusedNotCut) {
    cad::Drawing drawing;
    cad::Text text;
    for (int i = 0; text.value.size() < 320; ++i)
        text.value += Format("{} = C----", i % 10);
    text.value.resize(320);
    text.position = text.alignment = {100, 200, 0};
    text.height = 2.5;
    drawing.Add(drawing.ModelSpace(), {.data = text});
    cad::Text shorter = text;
    shorter.value = "Main Street";
    drawing.Add(drawing.ModelSpace(), {.data = shorter});
    cad::SaveDxf(drawing, "AC1027", sandbox / "site.dxf");
    Run("ImportCADAnnotation", {"site.dxf/Annotation", "in.gpkg/labels", "1000"});
    // A drawing holds it whole; a design file, whose texts count their bytes in one, cannot.
    Run("ExporttoCAD", {"in.gpkg/labels", "DXF_R2013", "out.dxf"});
    std::set<String> peer;
    for (const PeerFeature& feature : ReadFeaturesWithGdal(sandbox / "out.dxf"))
        peer.insert(FieldOf(feature, "Text"));
    EXPECT_EQ(peer, (std::set<String>{text.value, "Main Street"}));
    const ToolResult design = Run("ExporttoCAD", {"in.gpkg/labels", "DGN_V8", "out.dgn"});
    EXPECT_TRUE(design.Warned(86098)) << design.Log();
    peer.clear();
    for (const PeerFeature& feature : ReadFeaturesWithGdal(sandbox / "out.dgn"))
        peer.insert(FieldOf(feature, "Text"));
    EXPECT_EQ(peer, (std::set<String>{"Main Street"}));
}

/// A header counts the words of what it holds in 16 bits: a longer line or ring is written whole as one complex
/// element all the same, its count run over, as GDAL writes it, and named; it is read back whole, by GDAL too.
TEST_F(ExportCad, ALongLineOrRingIsWrittenWholeAsGdalWritesIt) {
    constexpr int c_vertices = 30000;
    StringArray line, ring;
    for (int at = 0; at < c_vertices; ++at) {
        line.push_back(Format("{} {}", at, at % 2));
        const double angle = at * 2 * std::numbers::pi / c_vertices;
        ring.push_back(Format("{} {}", 1000 * std::cos(angle), 1000 * std::sin(angle)));
    }
    ring.push_back(ring.front());
    MakeFeatures("in.gpkg/lines", "", {{Format("LINESTRING ({})", Join(line, ", "))}});
    MakeFeatures("in.gpkg/areas", "",
                 {{"POLYGON ((0 0, 0 5, 5 5, 5 0, 0 0))"}, {Format("POLYGON (({}))", Join(ring, ", "))}});
    const double length = std::sqrt(2.0) * (c_vertices - 1),
                 area = c_vertices / 2.0 * 1e6 * std::sin(2 * std::numbers::pi / c_vertices);
    const ToolResult written = Run("ExporttoCAD", {"in.gpkg/lines;in.gpkg/areas", "DGN_V8", "out.dgn"});
    EXPECT_THAT(written.Log(), testing::HasSubstr("2 features of in.gpkg/lines;in.gpkg/areas are written to the "
                                                  "design file as complex elements longer than their headers can "
                                                  "count in 16 bits"));
    EXPECT_THAT(written.Log(), testing::HasSubstr("as that of id 1 is"));
    EXPECT_FALSE(written.Warned(86106)) << written.Log();
    // The line is one, the ring has all its vertices and its area.
    const Values lengths = ReadColumn("out.dgn/Polyline", "@length");
    ASSERT_EQ(lengths.size(), 3u) << written.Log();
    EXPECT_NEAR(lengths[0].ToDouble().value_or(0), length, 1e-3);
    const Values areas = ReadColumn("out.dgn/Polygon", "@area");
    ASSERT_EQ(areas.size(), 2u);
    EXPECT_EQ(areas[0], Variant(25.0));
    EXPECT_NEAR(areas[1].ToDouble().value_or(0), area, 1);
    EXPECT_EQ(ReadShapes("out.dgn/Polygon")[1].VertexCount(), static_cast<size_t>(c_vertices + 1));
    std::vector<String> peer;
    for (const PeerFeature& feature : ReadFeaturesWithGdal(sandbox / "out.dgn"))
        peer.push_back(feature.wkt.substr(0, feature.wkt.find(' ')));
    // GDAL reads a complex chain as the line strings that it holds, in one feature.
    EXPECT_EQ(peer, (std::vector<String>{"MULTILINESTRING", "POLYGON", "POLYGON"}));
    // GDAL lets the count run over; the design is read by its elements' own lengths.
    // Its seed holds no negative coordinates.
    StringArray placed;
    for (int at = 0; at <= c_vertices; ++at) {
        const double angle = at * 2 * std::numbers::pi / c_vertices;
        placed.push_back(Format("{} {}", 2000 + 1000 * std::cos(angle), 2000 + 1000 * std::sin(angle)));
    }
    MakeFeatures("ring.gpkg/ring", "", {{Format("POLYGON (({}))", Join(placed, ", "))}});
    MakeFeatures("line.gpkg/line", "", {{Format("LINESTRING ({})", Join(line, ", "))}});
    TranslateWithGdal(sandbox / "ring.gpkg", sandbox / "ring.dgn", "DGN");
    TranslateWithGdal(sandbox / "line.gpkg", sandbox / "line.dgn", "DGN");
    EXPECT_NEAR(ReadColumn("ring.dgn/Polygon", "@area").at(0).ToDouble().value_or(0), area, 1);
    EXPECT_NEAR(ReadColumn("line.dgn/Polyline", "@length").at(0).ToDouble().value_or(0), length, 1);
}

/// A design file holds a text in Windows-1252, a byte for each character, and its justification as a drawing's
/// alignment has it.
TEST_F(ExportCad, DesignTextsTakeAByteForEachCharacterAndKeepTheirPlacement) {
    const String accents = [] {
        String text;
        for (int at = 0; at < 130; ++at)
            text += "\u00e9";
        return text;
    }();
    MakeFeatures("in.gpkg/t", "Entity TEXT 10, TxtValue TEXT 300, TxtJust TEXT 32, VertAlign TEXT 32",
                 {{"POINT (1 2)", "Text", accents, "Center", ""},
                  {"POINT (3 2)", "Text", "Saint-J\u00e9r\u00f4me", "Right", ""},
                  {"POINT (5 2)", "Text", "m", "Middle", ""},
                  {"POINT (7 2)", "Text", "t", "Left", "Top"},
                  {"POINT (9 2)", "Text", "\u03a9 = 5", "", ""}});
    const ToolResult written = Run("ExporttoCAD", {"in.gpkg/t", "DGN_V8", "out.dgn"});
    EXPECT_FALSE(written.Warned(86098) || written.Warned(86106)) << written.Log();
    EXPECT_TRUE(written.Warned(86114)) << written.Log();
    EXPECT_NE(ReadFile(sandbox / "out.dgn").find("Saint-J\xE9r\xF4me"), String::npos);
    EXPECT_EQ(ReadGrid("out.dgn/Annotation", "TxtValue, TxtJust"), (Grid{{accents, "Center Bottom"},
                                                                         {"Saint-J\u00e9r\u00f4me", "Right Bottom"},
                                                                         {"m", "Center Center"},
                                                                         {"t", "Left Top"},
                                                                         {"? = 5", "Left Top"}}));
}

TEST_F(ExportCad, DrawingsByDocPath) {
    fs::create_directory(sandbox / "sheets");
    MakeFeatures("in.gpkg/lines", "DocPath TEXT 60, DocVer TEXT 8, Layer TEXT 10",
                 {{"LINESTRING (0 0, 1 1)", "sheets/a.dxf", "AC1015", "A1"},
                  {"LINESTRING (0 0, 2 2)", "sheets/b.dxf", null, "B1"},
                  {"LINESTRING (0 0, 3 3)", "sheets/a.dxf", null, "A2"},
                  {"LINESTRING (0 0, 4 4)", null, null, "None"}});
    Run("ExporttoCAD", {"in.gpkg/lines", "DXF_R2013", "all.dxf", "Use_Filenames_in_Tables"});
    EXPECT_EQ(PeerLayers(sandbox / "sheets/a.dxf"), (StringArray{"A1", "A2"}));
    EXPECT_EQ(PeerLayers(sandbox / "sheets/b.dxf"), (StringArray{"B1"}));
    EXPECT_EQ(PeerLayers(sandbox / "all.dxf"), (StringArray{"None"}));
    EXPECT_EQ(cad::LoadDxf(sandbox / "sheets/a.dxf").version, "AC1015");
    EXPECT_EQ(cad::LoadDxf(sandbox / "sheets/b.dxf").version, "AC1027");

    // Ignoring the paths, everything goes into the one drawing.
    Run("ExporttoCAD", {"in.gpkg/lines", "DXF_R2013", "one.dxf"});
    EXPECT_EQ(PeerLayers(sandbox / "one.dxf").size(), 4u);
}

TEST_F(ExportCad, NothingChangesOnFailure) {
    MakeSite();
    Run("ExporttoCAD", {"in.gpkg/site_lines", "DXF_R2013", "out.dxf"});
    const String prj = SpatialReference::FromEpsg(32633).Wkt(SpatialReference::WktDialect::PrjFile);
    ReplaceFile(sandbox / "out.prj", prj);
    const String before = ReadFile(sandbox / "out.dxf");
    // Without overwriting or appending, an existing drawing is in the way.
    EXPECT_EQ(Try("ExporttoCAD", {"in.gpkg/site_points", "DXF_R2013", "out.dxf"}).ErrorId(), 220);
    // A cancelled run that would replace it leaves the drawing and its companions.
    environment.overwriteOutputs = true;
    ProgressLog stop;
    stop.stopAt = 1;
    EXPECT_FALSE(Try("ExporttoCAD", {"in.gpkg/site_points", "DXF_R2013", "out.dxf"}, &stop).ok);
    EXPECT_EQ(ReadFile(sandbox / "out.dxf"), before);
    EXPECT_EQ(ReadFile(sandbox / "out.prj"), prj);
    // Once it commits, the drawing is replaced and its old companions go.
    Run("ExporttoCAD", {"in.gpkg/site_points", "DXF_R2013", "out.dxf"});
    EXPECT_FALSE(fs::exists(sandbox / "out.prj"));
    EXPECT_EQ(PeerLayers(sandbox / "out.dxf"), (StringArray{"Wells", "Names", "Trees"}));
    // Appended to, it keeps what it had.
    Run("ExporttoCAD", {"in.gpkg/site_lines", "DXF_R2013", "out.dxf", "#", "Append_To_Existing_Files"});
    EXPECT_EQ(PeerLayers(sandbox / "out.dxf"), (StringArray{"Wells", "Names", "Trees", "Roads"}));
}

/// The command, as the account nobody may run it: the program itself, or, where it lies in a folder that nobody may not
/// enter (a checkout under /root, or in a folder of `mktemp -d`), a copy of it and its libraries in the test's folder.
String ProgramThatNobodyRuns() {
    const String probe =
        Format("setpriv --reuid=nobody --regid=nogroup --clear-groups {} list >/dev/null 2>&1", KESSALINE_COMMAND);
    if (std::system(probe.c_str()) == 0)
        return KESSALINE_COMMAND;
    const fs::path built = fs::path(KESSALINE_COMMAND).parent_path();
    const fs::path copy = fs::absolute("program");
    fs::create_directories(copy);
    fs::copy_file(built / "kessaline", copy / "kessaline");
    fs::copy(built / "lib", copy / "lib", fs::copy_options::recursive);
    for (const fs::path& path : {copy, copy / "lib"})
        fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
    return Format("env LD_LIBRARY_PATH={} {}", (copy / "lib").string(), (copy / "kessaline").string());
}

TEST_F(ExportCad, ADrawingThatItsOwnerMadeReadOnlyIsNotAddedTo) {
    // Root may write to any file, so the program runs as a user that the file's rights hold.
    const passwd* nobody = getpwnam("nobody");
    if (geteuid() != 0 || !nobody || access("/usr/bin/setpriv", X_OK) != 0)
        GTEST_SKIP() << "needs root, the account nobody and setpriv";
    MakeSite();
    Run("ExporttoCAD", {"in.gpkg/site_lines", "DXF_R2013", "site.dxf"});
    const fs::path drawing = sandbox / "site.dxf";
    for (const fs::path& path : fs::recursive_directory_iterator(fs::current_path()))
        ASSERT_EQ(chown(path.c_str(), nobody->pw_uid, nobody->pw_gid), 0) << path;
    fs::permissions(fs::current_path(), fs::perms::all);
    const String program = ProgramThatNobodyRuns();
    const auto appendAsNobody = [&] {
        const String call =
            Format("setpriv --reuid=nobody --regid=nogroup --clear-groups {} ExporttoCAD "
                   "in.gpkg/site_points DXF_R2013 site.dxf '#' Append_To_Existing_Files >other.log 2>&1",
                   program);
        return std::system(call.c_str());
    };
    const String before = ReadFile(drawing);
    fs::permissions(drawing, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    EXPECT_NE(appendAsNobody(), 0);
    EXPECT_THAT(ReadFile("other.log"), testing::HasSubstr("000508: The drawing site.dxf cannot be written: this user "
                                                          "may not write to it, so nothing is added."));
    EXPECT_EQ(ReadFile(drawing), before);
    // Once its owner may write to it again, it is added to.
    fs::permissions(drawing, fs::perms::owner_write, fs::perm_options::add);
    ASSERT_EQ(appendAsNobody(), 0) << ReadFile("other.log");
    EXPECT_EQ(PeerLayers(drawing), (StringArray{"Roads", "Wells", "Names", "Trees"}));
}

TEST_F(ExportCad, AppendedToADrawingKeepsItsEntitiesOfKindsThatAreNotRead) {
    // A region in model space and, in a block, an entity of a kind that no program here knows, written without
    // subclass markers as old drawings are.
    const StringView groups = R"(0 SECTION 2 BLOCKS 0 BLOCK 8 0 2 PART 70 0 10 0 20 0 30 0 3 PART
        0 ACME_SHAPE 8 Parts 62 3 39 2.5 10 1 20 2 30 0 1 gear 0 ENDBLK 8 0 0 ENDSEC
        0 SECTION 2 ENTITIES 0 LINE 8 0 10 0 20 0 30 0 11 5 21 5 31 0
        0 REGION 5 2A 100 AcDbEntity 8 Walls 62 1 100 AcDbModelerGeometry 70 1 1 body 3 more
        0 INSERT 8 0 2 PART 10 9 20 9 30 0 0 ENDSEC 0 EOF)";
    String file;
    for (std::istringstream words{String(groups)}; words;)
        if (String word; words >> word)
            file += word + "\n";
    ReplaceFile(sandbox / "site.dxf", file);
    MakeFeatures("in.gpkg/roads", "Layer TEXT 10", {{"LINESTRING (0 0, 1 1)", "Roads"}});
    Run("ExporttoCAD", {"in.gpkg/roads", "DXF_R2013", "site.dxf", "#", "Append_To_Existing_Files"});
    const cad::Drawing drawing = cad::LoadDxf(sandbox / "site.dxf");
    const auto others = [](const cad::Block& block) {
        std::vector<std::tuple<String, String, int, std::vector<cad::TaggedValue>>> found;
        for (const cad::Entity& entity : block.entities)
            if (const auto* other = std::get_if<cad::OtherEntity>(&entity.data))
                found.emplace_back(other->type, entity.common.layer, entity.common.color, other->groups);
        return found;
    };
    using Found = std::vector<std::tuple<String, String, int, std::vector<cad::TaggedValue>>>;
    EXPECT_EQ(
        others(drawing.ModelSpace()),
        (Found{{"REGION",
                "Walls",
                1,
                {{100, String("AcDbModelerGeometry")}, {70, int64_t{1}}, {1, String("body")}, {3, String("more")}}}}));
    const cad::Block* part = drawing.FindBlock("PART");
    ASSERT_NE(part, nullptr);
    EXPECT_EQ(others(*part),
              (Found{{"ACME_SHAPE", "Parts", 3, {{39, 2.5}, {10, cad::Point3{1, 2, 0}}, {1, String("gear")}}}}));
    // The drawing still holds its line and its new one, and reads as it did.
    EXPECT_EQ(PeerLayers(sandbox / "site.dxf"), (StringArray{"0", "0", "Roads"}));
}

TEST_F(ExportCad, AppendedToADesignLeavesOutWhatItsCoordinatesCannotHold) {
    MakeFeatures("in.gpkg/roads", "Level LONG", {{"LINESTRING (0 0, 10 10)", 3}});
    MakeFeatures("in.gpkg/far", "Level LONG",
                 {{"LINESTRING (1 1, 2 2)", 4}, {"LINESTRING (0 0, 1e8 1e8)", 4}, {"LINESTRING (-1e8 5, 0 5)", 4}});
    Run("ExporttoCAD", {"in.gpkg/roads", "DGN_V8", "site.dgn"});
    const ToolResult added = Run("ExporttoCAD", {"in.gpkg/far", "DGN_V8", "site.dgn", "#", "Append_To_Existing_Files"});
    EXPECT_THAT(added.Log(), testing::HasSubstr("2 features of in.gpkg/far were not written to "));
    EXPECT_THAT(added.Log(), testing::HasSubstr("site.dgn: they lie outside the coordinates that the design file can "
                                                "hold"));
    EXPECT_THAT(added.Log(), testing::Not(testing::HasSubstr("no entity that can hold it")));
    EXPECT_EQ(ReadFeaturesWithGdal(sandbox / "site.dgn").size(), 2u);
    // A new design takes a range that holds them.
    const ToolResult made = Run("ExporttoCAD", {"in.gpkg/far", "DGN_V8", "wide.dgn"});
    EXPECT_THAT(made.Log(), testing::Not(testing::HasSubstr("were not written")));
}

TEST_F(ExportCad, AppendedToADesignKeepsItsElementsOfKindsThatAreNotRead) {
    MakeFeatures("in.gpkg/roads", "Level LONG", {{"LINESTRING (0 0, 10 10)", 3}});
    MakeFeatures("in.gpkg/paths", "Level LONG", {{"LINESTRING (5 0, 5 10)", 4}});
    Run("ExporttoCAD", {"in.gpkg/roads", "DGN_V8", "site.dgn"});
    // After the line, a dimension and a tag (types 33 and 37), which are not read here: each a copy of the line's
    // element of another type. An element is its two header words, the second counting the words after them.
    String design = ReadFile(sandbox / "site.dgn");
    size_t at = 0, last = 0;
    while (at + 4 <= design.size() && !(design[at] == '\xFF' && design[at + 1] == '\xFF')) {
        last = at;
        at += 4 + 2 * (static_cast<unsigned char>(design[at + 2]) + 256 * static_cast<unsigned char>(design[at + 3]));
    }
    ASSERT_LT(at, design.size());
    String unread;
    for (const int type : {33, 37}) {
        String element = design.substr(last, at - last);
        element[1] = static_cast<char>((element[1] & 0x80) | type);
        unread += element;
    }
    design.insert(at, unread);
    ReplaceFile(sandbox / "site.dgn", design);
    const String kept = design.substr(0, at + unread.size());

    Run("ExporttoCAD", {"in.gpkg/paths", "DGN_V8", "site.dgn", "#", "Append_To_Existing_Files"});
    EXPECT_EQ(ReadFile(sandbox / "site.dgn").substr(0, kept.size()), kept) << "what the design held, byte for byte";
    const std::vector<PeerFeature> peer = ReadFeaturesWithGdal(sandbox / "site.dgn");
    ASSERT_EQ(peer.size(), 2u);
    EXPECT_EQ(FromWkt(peer[1].wkt).VertexAt(0).XY(), (WKSPoint{5, 0}));
}

TEST_F(ExportCad, AFailingDrawingFailsTheRun) {
    MakeFeatures("in.gpkg/lines", "DocPath TEXT 60, Layer TEXT 10",
                 {{"LINESTRING (0 0, 1 1)", "b.dxf", "B"}, {"LINESTRING (0 0, 2 2)", "missing/a.dxf", "A"}});
    MakeFeatures("in.gpkg/old", "Layer TEXT 10", {{"LINESTRING (0 0, 3 3)", "Old"}});
    Run("ExporttoCAD", {"in.gpkg/old", "DXF_R2013", "b.dxf"});
    const String before = ReadFile(sandbox / "b.dxf");
    environment.overwriteOutputs = true;
    // The drawing of the first path could be written, that of the second not: the run fails and writes neither.
    EXPECT_EQ(Try("ExporttoCAD", {"in.gpkg/lines", "DXF_R2013", "all.dxf", "Use_Filenames_in_Tables"}).ErrorId(), 508);
    EXPECT_EQ(ReadFile(sandbox / "b.dxf"), before);
    EXPECT_FALSE(fs::exists(sandbox / "missing") || fs::exists(sandbox / "all.dxf"));
}

TEST_F(ExportCad, OnlyDrawingsAreReplaced) {
    MakeSite();
    Run("ExporttoCAD", {"in.gpkg/site_lines", "DXF_R2013", "site.dxf"});
    ReplaceFile(sandbox / "notes.txt", "mine");
    MakeFeatures("in.gpkg/lines", "DocPath TEXT 60",
                 {{"LINESTRING (0 0, 1 1)", "notes.txt"}, {"LINESTRING (0 0, 2 2)", "b.dxf"}});
    environment.overwriteOutputs = true;
    const ToolResult refused = Try("ExporttoCAD", {"in.gpkg/lines", "DXF_R2013", "all.dxf", "Use_Filenames_in_Tables"});
    EXPECT_EQ(refused.ErrorId(), 220);
    // The one cause that holds, of a file that is there and may be overwritten.
    EXPECT_THAT(refused.ErrorText(), testing::HasSubstr("notes.txt is in the way: it is no drawing of the output's "
                                                        "type, whose drawings are .dxf files. Nothing was written."));
    EXPECT_EQ(ReadFile(sandbox / "notes.txt"), "mine");
    EXPECT_FALSE(fs::exists(sandbox / "b.dxf"));
    // Nor is a drawing that is read.
    MakeFeatures("in.gpkg/back", "DocPath TEXT 60", {{"LINESTRING (0 0, 1 1)", "site.dxf"}});
    const String before = ReadFile(sandbox / "site.dxf");
    EXPECT_THAT(Try("ExporttoCAD", {"site.dxf/Polyline;in.gpkg/back", "DXF_R2013", "x.dxf", "Use_Filenames_in_Tables"})
                    .ErrorText(),
                testing::HasSubstr("site.dxf is in the way: it is an input of the export."));
    EXPECT_EQ(ReadFile(sandbox / "site.dxf"), before);
}

TEST_F(ExportCad, LayerNamesAreCleaned) {
    MakeFeatures("in.gpkg/lines", "Layer TEXT 20",
                 {{"LINESTRING (0 0, 1 1)", " a`b.c/d:e "}, {"LINESTRING (0 0, 1 2)", "   "}});
    Run("ExporttoCAD", {"in.gpkg/lines", "DXF_R2013", "out.dxf"});
    EXPECT_EQ(PeerLayers(sandbox / "out.dxf"), (StringArray{"a_b_c_d_e", "0"}));
}

TEST_F(ExportCad, XDataThatIsNoDocumentIsLeftOut) {
    const String good = "<CADXData><CADRegApp CADRegApp=\"Sylvar\"><ADE>false</ADE><DXFCode>1000</DXFCode>"
                        "<ColName>Owner</ColName><Value>Town</Value></CADRegApp></CADXData>";
    MakeFeatures("in.gpkg/lines", "XDList TEXT 2049",
                 {{"LINESTRING (0 0, 1 1)", good}, {"LINESTRING (0 0, 2 2)", "Owner=Town"}});
    EXPECT_TRUE(Run("ExporttoCAD", {"in.gpkg/lines", "DXF_R2013", "out.dxf"}).Warned(86091));
    std::vector<size_t> xdata;
    const cad::Drawing written = cad::LoadDxf(sandbox / "out.dxf");
    for (const cad::Entity& entity : written.ModelSpace().entities)
        xdata.push_back(entity.common.xdata.size());
    EXPECT_EQ(xdata, (std::vector<size_t>{1, 0}));
}

TEST_F(ExportCad, NamesWhyTheDiskTookNoMoreOfADrawing) {
    Grid lines;
    for (int i = 0; i < 4000; ++i)
        lines.push_back({Format("LINESTRING ({0} 0, {0} 10, {1} 10, {1} 20)", i, i + 0.5)});
    MakeFeatures("in.gpkg/lines", "", lines);
    for (const auto& [type, output] : {std::pair("DGN_V8", "out.dgn"), {"DXF_R2013", "out.dxf"}}) {
        SCOPED_TRACE(type);
        const TightDisk disk(100'000);
        const ToolResult result = Try("ExporttoCAD", {"in.gpkg/lines", type, output});
        // The drawing's own number, before the cause.
        EXPECT_EQ(result.ErrorId(), 508);
        EXPECT_THAT(result.ErrorText(), testing::HasSubstr(Format(". {} cannot grow", output)));
        // Not by the files that it is written in beside its target.
        EXPECT_THAT(result.ErrorText(), testing::Not(testing::HasSubstr("/incoming/")));
        EXPECT_THAT(result.ErrorText(), testing::Not(testing::HasSubstr(".part")));
        EXPECT_FALSE(fs::exists(sandbox / output));
    }
}

TEST_F(ExportCad, ANewDrawingThatAnotherRunMakesMeanwhileStays) {
    MakeFeatures("in.gpkg/lines", "", {{"LINESTRING (0 0, 10 5)"}});
    MakeFeatures("in.gpkg/other", "", {{"LINESTRING (0 0, 10 5)"}, {"LINESTRING (3 0, 10 5)"}});
    for (const auto& [type, output] : {std::pair("DGN_V8", "out.dgn"), {"DXF_R2013", "out.dxf"}}) {
        SCOPED_TRACE(type);
        const auto export_ = [&](ITrackCancel* tracker) {
            return Try("ExportToCAD", {"in.gpkg/lines", type, output}, tracker);
        };
        AnotherRunAt another(QuestionsAsked(export_, [&] { fs::remove(output); }), [&] {
            Run("ExportToCAD", {"in.gpkg/other", type, output});
        });
        EXPECT_EQ(export_(&another).ErrorId(), 258);
        EXPECT_EQ(ReadColumn(String(output) + "/Polyline", "@oid").size(), 2);
    }
}

TEST_F(ExportCad, ARunThatCannotPublishADrawingOfOneFolderLeavesNoneInTheOthers) {
    fs::create_directory(sandbox / "a");
    fs::create_directory(sandbox / "b");
    MakeFeatures("in.gpkg/lines", "DocPath TEXT 60",
                 {{"LINESTRING (0 0, 1 1)", "a/x.dxf"}, {"LINESTRING (0 0, 2 2)", "b/y.dxf"}});
    MakeFeatures("in.gpkg/other", "", {{"LINESTRING (0 0, 3 3)"}});
    const auto export_ = [&](ITrackCancel* tracker) {
        return Try("ExportToCAD", {"in.gpkg/lines", "DXF_R2013", "all.dxf", "Use_Filenames_in_Tables"}, tracker);
    };
    const auto removeAll = [&] {
        for (const char* drawing : {"a/x.dxf", "b/y.dxf", "all.dxf"})
            fs::remove(sandbox / drawing);
    };
    // The folders are published one after the other, so that in one of the cases the other folder's drawing is in
    // place when this one's is refused.
    for (const char* taken : {"a/x.dxf", "b/y.dxf"}) {
        SCOPED_TRACE(taken);
        AnotherRunAt another(QuestionsAsked(export_, removeAll), [&] {
            Run("ExportToCAD", {"in.gpkg/other", "DXF_R2013", taken});
        });
        EXPECT_EQ(export_(&another).ErrorId(), 258);
        for (const char* drawing : {"a/x.dxf", "b/y.dxf"})
            EXPECT_EQ(fs::exists(sandbox / drawing), drawing == String(taken)) << drawing;
        EXPECT_EQ(ReadColumn(String(taken) + "/Polyline", "@oid").size(), 1);
        removeAll();
    }
}

TEST_F(ExportCad, DesignFilesWithLevels) {
    MakeFeatures("in.gpkg/lines", "Level LONG, Color SHORT, LineWt SHORT", {{"LINESTRING (0 0, 10 5)", 12, 3, 5}});
    MakeFeatures("in.gpkg/areas", "Level LONG, Color SHORT, EntColor SHORT, FillColor SHORT",
                 {{"POLYGON ((0 0, 0 4, 4 4, 4 0, 0 0))", 63, 1, 6, 4}});
    const fs::path seed = Gdal().DgnSeed(false);
    fs::copy_file(seed, sandbox / "seed.dgn");
    chmod((sandbox / "seed.dgn").c_str(), 0444);  // a seed is only read
    const ToolResult result =
        Run("ExporttoCAD", {"in.gpkg/lines;in.gpkg/areas", "DGN_V8", "out.dgn", "#", "#", "seed.dgn"});
    EXPECT_EQ(result.Output("Output_File"), "out.dgn");
    const std::vector<PeerFeature> peer = ReadFeaturesWithGdal(sandbox / "out.dgn");
    ASSERT_EQ(peer.size(), 2u);
    EXPECT_EQ(FieldOf(peer[0], "Level"), "12");
    EXPECT_EQ(FieldOf(peer[0], "ColorIndex"), "3");
    EXPECT_EQ(FieldOf(peer[0], "Weight"), "5");
    EXPECT_EQ(FieldOf(peer[1], "Level"), "63");
    EXPECT_EQ(FieldOf(peer[1], "ColorIndex"), "6");  // "EntColor" before "Color"
    EXPECT_EQ(FieldOf(peer[1], "Weight"), "1");      // none of its own
    EXPECT_EQ(Gdal().ReadDgn(sandbox / "out.dgn").elements[1].fill, 4);
    EXPECT_NE(peer[1].wkt.find("POLYGON"), String::npos) << peer[1].wkt;

    // A layer that names a level is that level, before "Level"; "1" to "7" name the standard line styles.
    MakeFeatures("in.gpkg/named", "Layer TEXT 5, Level LONG, Linetype TEXT 10",
                 {{"LINESTRING (0 0, 1 1)", "7", 12, "3"}, {"LINESTRING (0 0, 1 2)", "Roads", 12, "Dashed"}});
    Run("ExporttoCAD", {"in.gpkg/named", "DGN_V8", "named.dgn"});
    const std::vector<PeerFeature> named = ReadFeaturesWithGdal(sandbox / "named.dgn");
    ASSERT_EQ(named.size(), 2u);
    EXPECT_EQ(FieldOf(named[0], "Level"), "7");
    EXPECT_EQ(FieldOf(named[0], "Style"), "3");
    EXPECT_EQ(FieldOf(named[1], "Level"), "12");
    EXPECT_EQ(FieldOf(named[1], "Style"), "0");

    // A line or ring of more vertices than an element holds is a complex chain or shape of line strings.
    StringArray zigzag, ring;
    for (int at = 0; at < 250; ++at)
        zigzag.push_back(Format("{} {}", at, at % 2));
    for (int at = 0; at < 150; ++at)
        ring.push_back(Format("{} {}", 100 + 10 * std::cos(at * 2 * std::numbers::pi / 150),
                              100 + 10 * std::sin(at * 2 * std::numbers::pi / 150)));
    ring.push_back(ring.front());
    MakeFeatures("in.gpkg/zigzag", "Level LONG", {{Format("LINESTRING ({})", Join(zigzag, ", ")), 7}});
    MakeFeatures("in.gpkg/ring", "Level LONG", {{Format("POLYGON (({}))", Join(ring, ", ")), 8}});
    Run("ExporttoCAD", {"in.gpkg/zigzag;in.gpkg/ring", "DGN_V8", "long.dgn"});
    const std::vector<PeerFeature> complex = ReadFeaturesWithGdal(sandbox / "long.dgn");
    ASSERT_EQ(complex.size(), 2u);
    EXPECT_EQ(FieldOf(complex[0], "Type"), "12");
    EXPECT_EQ(FieldOf(complex[0], "Level"), "7");
    EXPECT_NE(complex[0].wkt.find("LINESTRING"), String::npos) << complex[0].wkt;
    EXPECT_EQ(FieldOf(complex[1], "Type"), "14");
    EXPECT_NE(complex[1].wkt.find("POLYGON"), String::npos) << complex[1].wkt;
    // Read back, each is followed by its pieces.
    Run("ImportCAD", {"long.dgn", "long.gdb"});
    EXPECT_EQ(ReadGrid("long.gdb/Entity", "EntID, OwnerID, CadType"), (Grid{{1, -1, "Complex String"},
                                                                            {2, 1, "Line String"},
                                                                            {3, 1, "Line String"},
                                                                            {4, 1, "Line String"},
                                                                            {5, -1, "Complex Shape"},
                                                                            {6, 5, "Line String"},
                                                                            {7, 5, "Line String"}}));
    const std::vector<Geometry> lines = ReadShapes("long.gdb/Line");
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_NEAR(lines[0].Length(), std::sqrt(2.0) * 249, 1e-3);
    EXPECT_EQ(ReadColumn("long.gdb/Area", "EntID"), (Values{5}));

    // A point with a text is that text; one whose text is empty stays a point, a line of no length.
    MakeFeatures("in.gpkg/wells", "TxtValue TEXT 10", {{"POINT (1 1)", ""}, {"POINT (2 2)", "W2"}});
    Run("ExporttoCAD", {"in.gpkg/wells", "DGN_V8", "wells.dgn"});
    const std::vector<PeerFeature> wells = ReadFeaturesWithGdal(sandbox / "wells.dgn");
    ASSERT_EQ(wells.size(), 2u);
    EXPECT_EQ(FieldOf(wells[0], "Type"), "3");
    EXPECT_EQ(FieldOf(wells[1], "Type"), "17");
    EXPECT_EQ(FieldOf(wells[1], "Text"), "W2");

    // Without a seed of its own, the one that is installed.
    const ToolResult fallback = Run("ExporttoCAD", {"in.gpkg/lines", "DGN_V8", "plain.dgn"});
    EXPECT_NE(fallback["Seed_File"].value.Text().find("template2d_US_Feet.dgn"), String::npos);
    EXPECT_EQ(ReadFeaturesWithGdal(sandbox / "plain.dgn").size(), 1u);

    // A V8 seed, which is an OLE storage, is refused; so is a DWG output.
    ReplaceFile(sandbox / "v8.dgn", String("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + String(504, '\0'));
    EXPECT_EQ(Try("ExporttoCAD", {"in.gpkg/lines", "DGN_V8", "v8out.dgn", "#", "#", "v8.dgn"}).ErrorId(), 376);
    EXPECT_EQ(Try("ExporttoCAD", {"in.gpkg/lines", "DWG_R2010", "out.dwg"}).ErrorId(), 508);
    EXPECT_FALSE(fs::exists(sandbox / "out.dwg"));
    EXPECT_FALSE(fs::exists(sandbox / "v8out.dgn"));
}

TEST_F(ExportCad, DesignFilesHoldProjectedCoordinates) {
    // Far from 0, as projected features are: beyond the 32-bit coordinates of a design counted from 0.
    MakeFeatures("in.gpkg/far", "Level LONG", {{"LINESTRING (500010.5 5000020.25, 500400 5000400)", 3}});
    MakeFeatures("in.gpkg/near", "Level LONG", {{"LINESTRING (500200 5000200, 500300 5000250)", 4}});
    EXPECT_FALSE(Run("ExporttoCAD", {"in.gpkg/far", "DGN_V8", "far.dgn"}).Warned(86106));
    Run("ExporttoCAD", {"in.gpkg/near", "DGN_V8", "far.dgn", "#", "Append_To_Existing_Files"});
    // The design's units are as fine as its first features allow, so that what lies far beyond them is not written.
    MakeFeatures("in.gpkg/beyond", "Level LONG", {{"LINESTRING (600000 5000200, 600300 5000250)", 4}});
    EXPECT_TRUE(
        Run("ExporttoCAD", {"in.gpkg/beyond", "DGN_V8", "far.dgn", "#", "Append_To_Existing_Files"}).Warned(86111));
    const std::vector<PeerFeature> peer = ReadFeaturesWithGdal(sandbox / "far.dgn");
    ASSERT_EQ(peer.size(), 2u);
    // The first design's elements stay where they were when the second input is added.
    const Vertex first = FromWkt(peer[0].wkt).VertexAt(0), added = FromWkt(peer[1].wkt).VertexAt(0);
    EXPECT_NEAR(first.x, 500010.5, 1e-6);
    EXPECT_NEAR(first.y, 5000020.25, 1e-6);
    EXPECT_NEAR(added.x, 500200, 1e-6);
    EXPECT_NEAR(added.y, 5000200, 1e-6);
}

TEST_F(ExportCad, DesignFilesHoldHeightsWhereTheyHaveThem) {
    // Degrees of a storm's track with its pressure as the height: far beyond what the fine units of so small an
    // extent reach.
    MakeFeatures("in.gpkg/track", "Level LONG", {{"LINESTRING Z (-50.8 20.1 1011, -51.2 20.4 1006)", 3}}, "");
    fs::copy_file(Gdal().DgnSeed(true), sandbox / "seed3d.dgn");
    // A design of two dimensions keeps no heights, so they need no room; one of three keeps them.
    for (const auto& [output, seed, z] : {std::tuple("flat.dgn", "#", 0.0), {"solid.dgn", "seed3d.dgn", 1011.0}}) {
        SCOPED_TRACE(output);
        EXPECT_FALSE(Run("ExporttoCAD", {"in.gpkg/track", "DGN_V8", output, "#", "#", seed}).Warned(86106));
        const std::vector<PeerFeature> peer = ReadFeaturesWithGdal(sandbox / output);
        ASSERT_EQ(peer.size(), 1u);
        const Vertex first = FromWkt(peer[0].wkt).VertexAt(0);
        EXPECT_NEAR(first.x, -50.8, 1e-6);
        EXPECT_NEAR(first.y, 20.1, 1e-6);
        EXPECT_NEAR(std::isnan(first.z) ? 0 : first.z, z, 1e-6);
    }
}

TEST_F(ExportCad, MeasuresAndHeightsThatTheOutputCannotHoldAreSaidToBeDropped) {
    MakeFeatures("in.gpkg/measured", "Level LONG", {{"LINESTRING ZM (0 0 1 5, 10 0 2 6)", 3}});
    MakeFeatures("in.gpkg/plain", "Level LONG", {{"LINESTRING (0 5, 10 5)", 3}});
    fs::copy_file(Gdal().DgnSeed(true), sandbox / "seed3d.dgn");
    // No drawing or design holds measures; only a design of two dimensions, as the default seed is, drops heights.
    for (const auto& [type, output, seed, heights] : {std::tuple("DXF_R2013", "out.dxf", "#", false),
                                                      {"DGN_V8", "flat.dgn", "#", true},
                                                      {"DGN_V8", "solid.dgn", "seed3d.dgn", false}}) {
        SCOPED_TRACE(output);
        const ToolResult result = Run("ExporttoCAD", {"in.gpkg/measured;in.gpkg/plain", type, output, "#", "#", seed});
        const auto said = [&](int id) {
            StringArray texts;
            for (const GPMessage& message : result.messages)
                if (message.id == id && message.type == MessageType::Warning)
                    texts.push_back(message.text);
            return texts;
        };
        EXPECT_EQ(said(387), StringArray{"The M values of in.gpkg/measured are dropped, because the target has none."});
        EXPECT_EQ(said(388), heights ? StringArray{"The Z values of in.gpkg/measured are dropped, because the target "
                                                   "has none."}
                                     : StringArray{});
        // The shapes keep their x and y, and their z where the output holds it.
        const std::vector<PeerFeature> peer = ReadFeaturesWithGdal(sandbox / output);
        ASSERT_EQ(peer.size(), 2u);
        const Vertex first = FromWkt(peer[0].wkt).VertexAt(0);
        EXPECT_NEAR(first.x, 0, 1e-9);
        EXPECT_NEAR(first.y, 0, 1e-9);
        EXPECT_NEAR(std::isnan(first.z) ? 0 : first.z, heights ? 0 : 1, 1e-6);
    }
}

TEST_F(ExportCad, DesignFilesKeepCoordinatesToTheirResolution) {
    // The vertices of each case, as degrees over the world or metres over a region, and how near they come back.
    struct Case {
        String reference;
        double xMin, yMin, size, within;
    };
    for (const Case& test :
         {Case{"EPSG:4326", -179.9, -89.9, 359.8, 1e-7}, Case{"EPSG:32633", 400000.123, 5000000.456, 100000, 1e-3}}) {
        SCOPED_TRACE(test.reference);
        StringArray vertices;
        std::vector<std::pair<double, double>> expected;
        for (int at = 0; at <= 40; ++at) {
            // Spread over the whole extent, at fractions that no coarse unit holds.
            const double x = test.xMin + test.size * at / 40.0 + (at % 7) * 1.23456789e-6 * test.size;
            const double y = test.yMin + test.size / 2 * ((at * 37) % 41) / 40.0 + (at % 5) * 9.87654321e-7 * test.size;
            vertices.push_back(Format("{:.17g} {:.17g}", x, y));
            expected.emplace_back(x, y);
        }
        const String name = test.reference.substr(5);
        MakeFeatures("in.gpkg/w" + name, "Level LONG", {{Format("LINESTRING ({})", Join(vertices, ", ")), 3}},
                     test.reference);
        Run("ExporttoCAD", {"in.gpkg/w" + name, "DGN_V8", name + ".dgn"});
        // Our reader and GDAL's see the same vertices, each within the design's resolution.
        const std::vector<Geometry> ours = ReadShapes(name + ".dgn/Polyline");
        ASSERT_EQ(ours.size(), 1u);
        ASSERT_EQ(ours[0].VertexCount(), expected.size());
        const std::vector<PeerFeature> peer = ReadFeaturesWithGdal(sandbox / (name + ".dgn"));
        ASSERT_EQ(peer.size(), 1u);
        const Geometry theirs = FromWkt(peer[0].wkt);
        ASSERT_EQ(theirs.VertexCount(), expected.size());
        for (size_t at = 0; at < expected.size(); ++at) {
            EXPECT_NEAR(ours[0].VertexAt(at).x, expected[at].first, test.within) << at;
            EXPECT_NEAR(ours[0].VertexAt(at).y, expected[at].second, test.within) << at;
            EXPECT_NEAR(theirs.VertexAt(at).x, expected[at].first, test.within) << at;
            EXPECT_NEAR(theirs.VertexAt(at).y, expected[at].second, test.within) << at;
        }
    }
    // A text keeps its size in a design as fine as its extent allows.
    MakeFeatures("in.gpkg/label", "TxtValue TEXT 10, TxtHt DOUBLE",
                 {{"POINT (10.25 20.5)", "Big", 500.0}, {"POINT (10.75 20.5)", "Small", 0.5}});
    EXPECT_FALSE(Run("ExporttoCAD", {"in.gpkg/label", "DGN_V8", "label.dgn"}).Warned(86106));
    const cad::DgnDesign label = Gdal().ReadDgn(sandbox / "label.dgn");
    ASSERT_EQ(label.elements.size(), 2u);
    EXPECT_NEAR(label.elements[0].heightMultiplier, 500, 1e-3);
    EXPECT_NEAR(label.elements[1].origin.x, 10.75, 0.5 / label.uorsPerSubUnit);
}

TEST_F(ExportCad, MultipatchesAreWrittenAsFaces) {
    // A triangle and a square that tilt, and a floor of six corners with a notch, which 3D faces of four corners at
    // most hold as triangles; a face with a hole cannot be shown by 3D faces.
    MakeFeatures(
        "in.gpkg/solids", "name TEXT 10",
        {{"POLYHEDRALSURFACE Z (((0 0 0, 1 0 1, 0 1 2, 0 0 0)), ((5 0 0, 6 0 0, 6 1 1, 5 1 1, 5 0 0)))", "a"},
         {"POLYHEDRALSURFACE Z (((10 0 3, 14 0 3, 14 4 3, 12 2 3, 10 4 3, 10 2 3, 10 0 3)))", "b"},
         {"POLYHEDRALSURFACE Z (((20 0 0, 24 0 0, 24 4 0, 20 4 0, 20 0 0), (21 1 0, 21 2 0, 22 2 0, 21 1 0)))", "c"}});
    const ToolResult result = Run("ExporttoCAD", {"in.gpkg/solids", "DXF_R2000", "out.dxf"});
    EXPECT_THAT(result.Log(), testing::HasSubstr("1 feature of in.gpkg/solids was not written"));
    const cad::Drawing drawing = cad::LoadDxf(sandbox / "out.dxf");
    std::vector<std::array<cad::Point3, 4>> faces;
    for (const cad::Entity& entity : drawing.ModelSpace().entities)
        if (const auto* face = std::get_if<cad::Face>(&entity.data))
            faces.push_back(face->corners);
    ASSERT_EQ(faces.size(), 6u);
    EXPECT_EQ(faces[0][1].z, 1);
    EXPECT_EQ(faces[0][3], faces[0][2]);
    EXPECT_EQ(faces[1][2].z, 1);
    // The floor's four triangles cover it once: 16 less the notch's 4.
    double floor = 0;
    for (size_t at = 2; at < faces.size(); ++at) {
        const auto& [a, b, c, d] = faces[at];
        floor += std::abs((b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x)) / 2;
        EXPECT_EQ(a.z, 3);
    }
    EXPECT_DOUBLE_EQ(floor, 12);
    // GDAL reads them, and what we read back is what was written.
    EXPECT_EQ(ReadFeaturesWithGdal(sandbox / "out.dxf").size(), 6u);
    Run("CopyFeatures", {"out.dxf/MultiPatch", "back.gpkg/solids"});
    EXPECT_EQ(ReadShapes("back.gpkg/solids").size(), 6u);

    // Into a design, each face is a shape of its corners in three dimensions, the 3D seed taken where none was given;
    // GDAL and we read back the faces that were written, heights included.
    const ToolResult design = Run("ExporttoCAD", {"in.gpkg/solids", "DGN_V8", "out.dgn"});
    EXPECT_THAT(design.Log(), testing::HasSubstr("1 feature of in.gpkg/solids was not written"));
    EXPECT_THAT(design.Log(), testing::HasSubstr("template3d_US_Feet.dgn"));
    // A face's corners, whichever way its ring runs.
    using Corners = std::multiset<std::tuple<double, double, double>>;
    const auto cornersOf = [](String wkt) {
        std::erase_if(wkt, [](char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '(' || c == ')'; });
        Corners corners;
        StringArray each = Split(wkt, ',');
        each.pop_back();  // the ring's closing corner
        for (const String& corner : each) {
            std::istringstream numbers(corner);
            double x = 0, y = 0, z = 0;
            numbers >> x >> y >> z;
            corners.insert({x, y, z});
        }
        return corners;
    };
    const std::vector<Corners> written{{{0, 0, 0}, {1, 0, 1}, {0, 1, 2}},
                                       {{5, 0, 0}, {6, 0, 0}, {6, 1, 1}, {5, 1, 1}},
                                       {{10, 0, 3}, {14, 0, 3}, {14, 4, 3}, {12, 2, 3}, {10, 4, 3}, {10, 2, 3}}};
    std::vector<Corners> peer;
    for (const PeerFeature& feature : ReadFeaturesWithGdal(sandbox / "out.dgn"))
        peer.push_back(cornersOf(feature.wkt));
    EXPECT_EQ(peer, written);
    Run("CopyFeatures", {"out.dgn/Polygon", "back.gpkg/faces"});
    std::vector<Corners> ours;
    for (const Geometry& face : ReadShapes("back.gpkg/faces"))
        ours.push_back(cornersOf(ToWkt(face)));
    EXPECT_EQ(ours, written);
    // A 2D seed of the user's own cannot keep the heights, and the run says so.
    fs::copy_file(Gdal().DgnSeed(false), sandbox / "seed2d.dgn");
    EXPECT_THAT(Run("ExporttoCAD", {"in.gpkg/solids", "DGN_V8", "flat.dgn", "#", "#", "seed2d.dgn"}).Log(),
                testing::HasSubstr("are written flat"));
}

TEST_F(ExportCad, AShapesOwnHeightsColourByBlockAndLineweightGoIntoTheDrawing) {
    // As a drawing read gives them: every class has an Elevation; a vertical line, a sloping one and one at 0.
    MakeFeatures("in.gpkg/lines", "Elevation DOUBLE, Color SHORT, LineWt SHORT",
                 {{"LINESTRING Z (0 0 1, 0 0 9)", 1.0, 0, 18},
                  {"LINESTRING Z (2 3 4, 3 4 5, 5 5 6)", 4.0, 256, -1},
                  {"LINESTRING Z (0 0 0, 5 0 0)", 7.0, 3, -1}});
    const ToolResult result = Run("ExporttoCAD", {"in.gpkg/lines", "DXF_R2013", "out.dxf"});
    EXPECT_FALSE(result.Warned(86117)) << result.Log();
    const cad::Drawing drawing = cad::LoadDxf(sandbox / "out.dxf");
    std::vector<std::vector<double>> heights;
    std::vector<int> colours;
    for (const cad::Entity& entity : drawing.ModelSpace().entities) {
        std::vector<double>& z = heights.emplace_back();
        if (const auto* line = std::get_if<cad::Line>(&entity.data))
            z = {line->start.z, line->end.z};
        else if (const auto* polyline = std::get_if<cad::Polyline3d>(&entity.data))
            for (const cad::PolylineVertex& vertex : polyline->vertices)
                z.push_back(vertex.position.z);
        else if (const auto* flat = std::get_if<cad::LwPolyline>(&entity.data))
            z = std::vector<double>(flat->vertices.size(), flat->elevation);
        colours.push_back(entity.common.color);
    }
    EXPECT_EQ(heights, (std::vector<std::vector<double>>{{1, 9}, {4, 5, 6}, {7, 7}}));
    EXPECT_EQ(colours, (std::vector<int>{0, 256, 3}));
    // Before R2000 a drawing holds no lineweight, which is said.
    EXPECT_TRUE(Run("ExporttoCAD", {"in.gpkg/lines", "DXF_R14", "r14.dxf"}).Warned(86117));
}

TEST_F(ExportCad, AFeatureOfAHatchGoesBackAsThatHatchAndAFaceKeepsItsCornersInOrder) {
    // A hatch of two parts, one with a hole, as a drawing gives it; and a face that tilts.
    MakeFeatures("in.gpkg/areas", "Entity TEXT 20",
                 {{"MULTIPOLYGON (((0 0, 0 20, 20 20, 20 0, 0 0), (5 5, 10 5, 10 10, 5 10, 5 5)),"
                   " ((30 0, 30 20, 50 20, 50 0, 30 0)))",
                   "Hatch"}});
    const ToolResult result = Run("ExporttoCAD", {"in.gpkg/areas", "DXF_R2013", "areas.dxf"});
    EXPECT_TRUE(result.Warned(86118)) << result.Log();
    // The pattern of a hatch goes into RefName as the drawing is read, and back into the drawing from there.
    {
        cad::Drawing patterned;
        patterned.Add(patterned.ModelSpace(),
                      {.data = cad::Hatch{.pattern = "ANSI31",
                                          .solid = false,
                                          .loops = {{.flags = cad::HatchLoop::c_external | cad::HatchLoop::c_polyline,
                                                     .vertices = {{0, 0}, {10, 0}, {10, 10}, {0, 10}}}}}});
        cad::SaveDxf(patterned, "AC1027", sandbox / "ansi31.dxf");
        Run("CopyFeatures", {"ansi31.dxf/Polygon", "back.gpkg/patterned"});
        EXPECT_EQ(ReadColumn("back.gpkg/patterned", "RefName"), (Values{"ANSI31"}));
        const ToolResult kept = Run("ExporttoCAD", {"back.gpkg/patterned", "DXF_R2013", "patterned.dxf"});
        EXPECT_FALSE(kept.Warned(86118)) << kept.Log();
        const cad::Hatch hatch =
            std::get<cad::Hatch>(cad::LoadDxf(sandbox / "patterned.dxf").ModelSpace().entities.at(0).data);
        EXPECT_EQ(std::tuple(hatch.pattern, hatch.solid), std::tuple(String("ANSI31"), false));
    }
    const cad::Drawing areas = cad::LoadDxf(sandbox / "areas.dxf");
    ASSERT_EQ(areas.ModelSpace().entities.size(), 1u);
    EXPECT_EQ(std::get<cad::Hatch>(areas.ModelSpace().entities[0].data).loops.size(), 3u);
    Run("CopyFeatures", {"areas.dxf/Polygon", "back.gpkg/areas"});
    const std::vector<Geometry> back = ReadShapes("back.gpkg/areas");
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(std::tuple(back[0].PathCount(), std::abs(back[0].Area())), std::tuple(size_t{3}, 775.0));

    cad::Drawing tilted;
    tilted.Add(tilted.ModelSpace(),
               {.data = cad::Face{{.corners = {cad::Point3{0, 0, 0}, {10, 0, 1}, {10, 10, 2}, {0, 10, 3}}}}});
    cad::SaveDxf(tilted, "AC1027", sandbox / "face.dxf");
    Run("CopyFeatures", {"face.dxf/MultiPatch", "back.gpkg/faces"});
    Run("ExporttoCAD", {"back.gpkg/faces", "DXF_R2013", "faces.dxf"});
    const cad::Drawing faces = cad::LoadDxf(sandbox / "faces.dxf");
    ASSERT_EQ(faces.ModelSpace().entities.size(), 1u);
    EXPECT_EQ(std::get<cad::Face>(faces.ModelSpace().entities[0].data).corners,
              std::get<cad::Face>(tilted.ModelSpace().entities[0].data).corners);
}

TEST_F(ExportCad, ASeedKeepsItsDimensionStylesAndItsProgramsLayersAndItsOtherLayersAreMadeWritable) {
    cad::Drawing seed;
    seed.AddLayer("*ADSK_SYSTEM_LIGHTS");
    seed.AddLayer("Rooms_1");
    seed.Add(seed.ModelSpace(), {.common = {.layer = "Rooms_1"}, .data = cad::Line{{0, 0, 0}, {1, 1, 0}}});
    seed.dimStyles.push_back({.handle = seed.NewHandle(), .name = "Plans", .groups = {{140, 2.5}}});
    String bytes = cad::WriteDxf(seed, "AC1027");
    // As a program that lost the characters of a code page leaves a name.
    for (size_t at = bytes.find("Rooms_1"); at != String::npos; at = bytes.find("Rooms_1", at))
        bytes.replace(at, 7, "Rooms?1");
    ReplaceFile(sandbox / "seed.dxf", bytes);
    DamagedOnPurpose(sandbox / "seed.dxf");
    MakeFeatures("in.gpkg/lines", "", {{"LINESTRING (5 5, 6 6)"}});
    const ToolResult result = Run("ExporttoCAD", {"in.gpkg/lines", "DXF_R2013", "out.dxf", "#", "#", "seed.dxf"});
    EXPECT_TRUE(result.Warned(86119)) << result.Log();
    const cad::Drawing out = cad::LoadDxf(sandbox / "out.dxf");
    StringArray layers;
    for (const cad::Layer& layer : out.layers)
        layers.push_back(layer.name);
    EXPECT_THAT(layers, testing::IsSupersetOf({"*ADSK_SYSTEM_LIGHTS", "Rooms_1"}));
    EXPECT_EQ(out.ModelSpace().entities.at(0).common.layer, "Rooms_1");
    ASSERT_EQ(out.dimStyles.size(), 1u);
    EXPECT_EQ(out.dimStyles[0].name, "Plans");
}

TEST_F(ExportCad, ValidationNamesTheOutput) {
    MakeSite();
    const ToolResult result = Try("ExporttoCAD", {"in.gpkg/site_lines", "DXF_R2000", "out.dwg"});
    EXPECT_EQ(result.Output("Output_File"), "out.DXF");
    // A name of another kind takes the type's extension, and the run says so.
    const ToolResult shapefile = Run("ExporttoCAD", {"in.gpkg/site_lines", "DXF_R2000", "x.shp"});
    EXPECT_EQ(shapefile.Output("Output_File"), "x.DXF");
    EXPECT_THAT(shapefile.Log(), testing::HasSubstr("x.shp is no DXF drawing: it is written as x.DXF"));
    EXPECT_TRUE(fs::exists(fs::path(sandbox / "x.DXF")));
    EXPECT_FALSE(Run("ExporttoCAD", {"in.gpkg/site_lines", "DXF_R2000", "y.dxf"}).Warned(86107));
    EXPECT_EQ(Try("ExporttoCAD", {"in.gpkg/site_lines", "DXF_R99", "x.dxf"}).ErrorId(), 219);
    // A DWG is refused, and no name of a drawing that is not written is told.
    const ToolResult dwg = Try("ExporttoCAD", {"in.gpkg/site_lines", "DWG_R2007", "z.dxf"});
    EXPECT_EQ(dwg.ErrorId(), 508);
    EXPECT_FALSE(dwg.Warned(86107)) << dwg.Log();
    // Without a name, the drawing lies beside the container of its input, with one extension.
    Run("ExporttoCAD", {"in.gpkg/site_points", "DXF_R2013", "site.dxf"});
    for (const auto& [type, name] :
         {std::pair{"DXF_R2013", "Point_ExporttoCAD.dxf"}, {"DGN_V8", "Point_ExporttoCAD.dgn"}}) {
        const ToolResult named = Run("ExporttoCAD", {"site.dxf/Point", type});
        EXPECT_EQ(fs::path(named.Output("Output_File")).filename(), name);
        EXPECT_TRUE(fs::exists(fs::path(sandbox / name))) << name;
    }
}

TEST_F(ExportCad, TextsWithControlCharactersOrCaretsAreReadAsOtherReadersReadThem) {
    // A drawing keeps a control character of a text in the caret notation, which GDAL reads as the character, and a
    // caret as "^ ", since GDAL reads a caret and whatever follows it as a control character.
    MakeFeatures(
        "in.gpkg/notes", "Entity TEXT 10, TxtValue TEXT 40",
        {{"POINT (1 1)", "Text", "a\vb"}, {"POINT (2 2)", "Text", "A^B x^2"}, {"POINT (3 3)", "Text", "One\nA^B"}});
    Run("ExporttoCAD", {"in.gpkg/notes", "DXF_R2013", "out.dxf"});
    EXPECT_THAT(ReadFile(sandbox / "out.dxf"),
                testing::AllOf(testing::HasSubstr("  1\r\na^Kb\r\n"), testing::HasSubstr("  1\r\nA^ B x^ 2\r\n"),
                               testing::HasSubstr("  1\r\nOne\\PA^ B\r\n")));
    std::set<String> peer;
    for (const PeerFeature& feature : ReadFeaturesWithGdal(sandbox / "out.dxf"))
        peer.insert(FieldOf(feature, "Text"));
    EXPECT_EQ(peer, (std::set<String>{"a\vb", "A^B x^2", "One\nA^B"}));
    // Read back, they are the texts that were written; a multi-line text's are its contents.
    Run("ImportCAD", {"out.dxf", "back.gpkg"});
    const Values read = ReadColumn("back.gpkg/TxtProp", "TxtValue");
    EXPECT_EQ(std::set<Variant>(read.begin(), read.end()), (std::set<Variant>{"a\vb", "A^B x^2", "One\\PA^ B"}));
}

TEST_F(ExportCad, TextsOfSeveralLinesStayReadable) {
    cad::Drawing drawing;
    drawing.Add(drawing.ModelSpace(),
                {.data = cad::MText{.position = {3, 4, 0}, .height = 2, .value = "Line one\\PLine two"}});
    // Outside a stack a caret stands as it is, but for its guarding blank; in one it divides.
    drawing.Add(drawing.ModelSpace(), {.data = cad::MText{.position = {5, 6, 0}, .value = "Tab^Iin \\SA^ B; x^ 2"}});
    cad::Text degrees;
    degrees.value = "45%%d";
    degrees.position = degrees.alignment = {1, 1, 0};
    drawing.Add(drawing.ModelSpace(), {.data = degrees});
    cad::SaveDxf(drawing, "AC1027", sandbox / "site.dxf");
    Run("CreateFileGDB", {".", "stage.gdb"});
    Run("CADtoGeodatabase", {"site.dxf", "stage.gdb", "site", "1000"});
    // A line break goes out as the break of a multi-line text, and no value of the drawing holds one.
    MakeFeatures("in.gpkg/notes", "Entity TEXT 10, TxtValue TEXT 40", {{"POINT (9 9)", "Text", "First\r\nSecond {x}"}});
    environment.overwriteOutputs = true;
    for (const char* input : {"stage.gdb/site/Annotation", "in.gpkg/notes"}) {
        Run("ExporttoCAD", {input, "DXF_R2013", "out.dxf"});
        std::set<String> peer;
        for (const PeerFeature& feature : ReadFeaturesWithGdal(sandbox / "out.dxf"))
            peer.insert(FieldOf(feature, "Text"));
        std::set<String> ours;
        const cad::Drawing out = cad::LoadDxf(sandbox / "out.dxf");
        for (const cad::Entity& entity : out.ModelSpace().entities)
            if (const auto* text = std::get_if<cad::MText>(&entity.data))
                ours.insert(text->value);
        if (StringView(input) == "in.gpkg/notes") {
            EXPECT_EQ(peer, (std::set<String>{"First\nSecond {x}"}));
            EXPECT_EQ(ours, (std::set<String>{"First\\PSecond \\{x\\}"}));
        } else {
            EXPECT_TRUE(peer.contains("Line one\nLine two"));
            EXPECT_EQ(ours, (std::set<String>{"Line one\\PLine two"}));
        }
    }
    // A design file holds the texts of a drawing as the drawing shows them.
    Run("ExporttoCAD", {"site.dxf/Annotation", "DGN_V8", "out.dgn"});
    std::set<String> shown;
    for (const PeerFeature& feature : ReadFeaturesWithGdal(sandbox / "out.dgn"))
        shown.insert(FieldOf(feature, "Text"));
    // GDAL gives a text's bytes as they stand, in the design's Windows-1252.
    EXPECT_EQ(shown, (std::set<String>{"Line one\nLine two", "45\xB0", "Tab^Iin A/B x^2"}));
}

TEST_F(ExportCad, ADrawingsTextGoesIntoADesignAsItShowsOnce) {
    // The class shows the text already: what shows as a backslash, a brace or a percent code is no code again.
    cad::Drawing drawing;
    drawing.Add(drawing.ModelSpace(), {.data = cad::MText{.height = 2, .value = "C:\\\\Temp \\{x\\} 100%%%%%%%dd"}});
    cad::SaveDxf(drawing, "AC1027", sandbox / "path.dxf");
    EXPECT_EQ(ReadColumn("path.dxf/Annotation", "TxtMemo"), (Values{"C:\\Temp {x} 100%%%dd"}));
    Run("ExporttoCAD", {"path.dxf/Annotation", "DGN_V8", "path.dgn"});
    const std::vector<PeerFeature> features = ReadFeaturesWithGdal(sandbox / "path.dgn");
    ASSERT_EQ(features.size(), 1u);
    EXPECT_EQ(FieldOf(features[0], "Text"), "C:\\Temp {x} 100%%%dd");
}

}  // namespace
}  // namespace kessaline
