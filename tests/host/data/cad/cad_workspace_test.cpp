/*
 * Writes small DXF and DGN drawings into a sandbox folder and opens them again through the general
 * table, workspace and dataset calls, so a drawing is exercised as a container whose children are
 * feature classes. Site() supplies most of the content, and the expected row counts follow from
 * its entities. On top of that come the choice of the spatial reference, the refusal of edits, and
 * the companion files that have to follow a drawing when it is copied, renamed or deleted.
 */
#include "host/data/cad/cad_workspace.h"

#include <fstream>

#include "host/data/cad/dgn_design.h"
#include "host/data/cad/dxf.h"
#include "host/data/catalog.h"
#include "host/data/dataset_location.h"
#include "host/data/gdal_formats.h"
#include "host/data/workspace_kinds.h"
#include "support/isolation.h"

namespace kessaline::cad {
namespace {

/// A drawing with one entity of each class, and a closed polyline that is a line and an area.
Drawing Site() {
    // The row counts expected of a saved Site() come from these seven entities: points 2 (point,
    // insert), polylines 3 (both polylines, circle), polygons 2 (closed polyline, circle),
    // annotation 1, multipatch 1. An entity added here changes those numbers in the tests below.
    Drawing drawing;
    drawing.AddLayer("Roads").color = 3;
    drawing.AddBlock("Tree");
    Block& model = drawing.ModelSpace();
    // The entity's colour 5 differs from its layer's 3, so a Color column filled from the layer
    // would be noticed.
    drawing.Add(model, {.common = {.layer = "Roads", .color = 5, .linetype = "DASHED"},
                        .data = LwPolyline{.vertices = {{0, 0}, {10, 0}, {10, 10}}}});
    drawing.Add(model, {.data = LwPolyline{.closed = true, .vertices = {{0, 0}, {4, 0}, {4, 4}}}});
    drawing.Add(model, {.data = Circle{{50, 50, 0}, 2}});
    drawing.Add(model, {.data = PointEntity{{7, 7, 1}}});
    drawing.Add(model, {.data = Insert{.block = "Tree", .position = {20, 20, 0}}});
    Text text;
    text.value = "Main Street";
    text.position = {1, 2, 0};
    text.height = 2.5;
    drawing.Add(model, {.data = text});
    Face face;
    face.corners = {Point3{0, 0, 1}, Point3{1, 0, 1}, Point3{1, 1, 2}, Point3{0, 1, 2}};
    drawing.Add(model, {.data = face});
    return drawing;
}

int64_t CountOf(const String& path) {
    return OpenTable(path)->Count();
}

TEST(CadWorkspace, ClassesAlwaysListed) {
    const Sandbox sandbox;
    SaveDxf(Drawing(), "AC1027", sandbox / "empty.dxf");
    StringArray names;
    for (const String& child : ListChildren(sandbox / "empty.dxf"))
        names.push_back(GPCatalogPath(child).GetFile());
    // The arrays are compared in order, so the classes must come in this sequence and not merely
    // be present.
    EXPECT_EQ(names, (StringArray{"Point", "Polyline", "Polygon", "Annotation", "MultiPatch"}));
    // The class has to be found although its name is in lower case here.
    const TablePtr annotation = OpenTable(sandbox / "empty.dxf/annotation");
    EXPECT_EQ(annotation->Count(), 0);
    EXPECT_EQ(annotation->Schema().featureType, FeatureType::CoverageAnnotation);
    for (const StringView field : {"Entity",    "Handle",    "Layer",   "Color",    "Linetype", "LineWt",   "Elevation",
                                   "Thickness", "RefName",   "DocName", "DocPath",  "DocType",  "DocVer",   "TxtValue",
                                   "TxtHt",     "TxtRotate", "TxtFont", "TxtStyle", "TxtJust",  "VertAlign"})
        EXPECT_TRUE(annotation->GetFields().Find(field)) << field;
    EXPECT_FALSE(OpenTable(sandbox / "empty.dxf/Point")->GetFields().Find("TxtValue"));
}

TEST(CadWorkspace, EntitiesInTheirClass) {
    const Sandbox sandbox;
    const String path = sandbox / "site.dxf";
    SaveDxf(Site(), "AC1018", path.c_str());
    EXPECT_EQ(CountOf(path + "/Point"), 2);
    EXPECT_EQ(CountOf(path + "/Polyline"), 3);
    EXPECT_EQ(CountOf(path + "/Polygon"), 2);
    EXPECT_EQ(CountOf(path + "/Annotation"), 1);
    EXPECT_EQ(CountOf(path + "/MultiPatch"), 1);

    const TablePtr lines = OpenTable(path + "/Polyline");
    const std::vector<Row> rows = ReadRows(*lines);
    ASSERT_EQ(rows.size(), 3u);
    // Rows come in the order of the drawing, so row 0 is the open polyline on Roads.
    EXPECT_EQ(rows[0][lines->FieldIndex("Layer")].ToText(), "Roads");
    EXPECT_EQ(rows[0][lines->FieldIndex("Color")].ToInteger().value_or(0), 5);
    EXPECT_EQ(rows[0][lines->FieldIndex("Linetype")].ToText(), "DASHED");
    EXPECT_EQ(rows[0][lines->FieldIndex("DocName")].ToText(), "site.dxf");
    EXPECT_EQ(rows[0][lines->FieldIndex("DocPath")].ToText(), path);
    EXPECT_EQ(rows[0][lines->FieldIndex("DocType")].ToText(), "DXF");
    EXPECT_EQ(rows[0][lines->FieldIndex("DocVer")].ToText(), "AC1018");
    EXPECT_FALSE(rows[0][lines->FieldIndex("Handle")].ToText().empty());
    // Two sides of 10 each. Were the polyline closed, the diagonal would bring the length to about
    // 34.14.
    EXPECT_DOUBLE_EQ(rows[0].shape.Length(), 20);

    const TablePtr texts = OpenTable(path + "/Annotation");
    // The loop alone would pass on an empty table; the Annotation count of 1 checked above is what
    // gives it a row.
    for (const Row& row : ReadRows(*texts)) {
        EXPECT_EQ(row[texts->FieldIndex("TxtValue")].ToText(), "Main Street");
        EXPECT_DOUBLE_EQ(row[texts->FieldIndex("TxtHt")].ToDouble().value_or(0), 2.5);
        EXPECT_DOUBLE_EQ(row.shape.VertexAt(0).y, 2);
    }
}

TEST(CadWorkspace, DesignFilesByLevel) {
    const Sandbox sandbox;
    DgnDesign design;
    design.elements = {
        {.type = c_dgnLineString, .level = 12, .color = 7, .vertices = {{0, 0, 0}, {1, 1, 0}, {2, 0, 0}}},
        {.type = c_dgnShape, .level = 3, .vertices = {{0, 0, 0}, {0, 4, 0}, {4, 4, 0}, {4, 0, 0}, {0, 0, 0}}},
        {.type = c_dgnText, .level = 4, .origin = {1.5, 2.5, 0}, .text = "Main Street"},
    };
    const String path = sandbox / "site.dgn";
    Gdal().WriteDgn(design, Gdal().DgnSeed(false), path.c_str());
    const TablePtr lines = OpenTable(path + "/Polyline");
    const std::vector<Row> rows = ReadRows(*lines);
    ASSERT_EQ(rows.size(), 2u);  // the line string, and the outline of the shape
    // A DGN level is a number, and the Layer column gives it as text.
    EXPECT_EQ(rows[0][lines->FieldIndex("Layer")].ToText(), "12");
    EXPECT_EQ(rows[0][lines->FieldIndex("DocType")].ToText(), "DGN");
    // The segments run (1, 1) and (1, -1), each the square root of 2 long, about 2.828 together.
    EXPECT_NEAR(rows[0].shape.Length(), 2 * std::sqrt(2.0), 1e-6);
    EXPECT_EQ(rows[1][lines->FieldIndex("Layer")].ToText(), "3");
    EXPECT_EQ(CountOf(path + "/Polygon"), 1);
    EXPECT_EQ(CountOf(path + "/Annotation"), 1);
}

// Three sources are ranked here. A KAVO_PRJ record directly in the named objects wins, then the
// .prj with the drawing's own name, then KAVO_CAD.prj of the folder. The drawings share one
// sandbox, so each later case is tried with the weaker sources still in place.
TEST(CadWorkspace, ReferenceOfTheDrawing) {
    const Sandbox sandbox;
    const String wgs84 = SpatialReference::FromEpsg(4326).Wkt(SpatialReference::WktDialect::PrjFile);
    const String utm = SpatialReference::FromEpsg(32633).Wkt(SpatialReference::WktDialect::PrjFile);
    SaveDxf(Site(), "AC1027", sandbox / "a.dxf");
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before OpenTable looks for it.
    std::ofstream(sandbox / "KAVO_CAD.prj") << wgs84;
    EXPECT_EQ(OpenTable(sandbox / "a.dxf/Point")->GetSpatialReference().EpsgCode(), 4326);

    SaveDxf(Site(), "AC1027", sandbox / "b.dxf");
    // KAVO_CAD.prj is still beside it, so b.prj has to win and not just be found.
    std::ofstream(sandbox / "b.prj") << utm;
    EXPECT_EQ(OpenTable(sandbox / "b.dxf/Point")->GetSpatialReference().EpsgCode(), 32633);

    Drawing own = Site();
    own.AddObject(own.namedObjects, "KAVO_PRJ", Xrecord{{{1, SpatialReference::FromEpsg(3857).Wkt()}}});
    SaveDxf(own, "AC1027", sandbox / "c.dxf");
    // The record says 3857 and this file 32633, so the expected code tells which of the two was
    // used.
    std::ofstream(sandbox / "c.prj") << utm;
    EXPECT_EQ(OpenTable(sandbox / "c.dxf/Point")->GetSpatialReference().EpsgCode(), 3857);

    // The name as a text, and as an entry of an extension dictionary, is no system of the drawing's own.
    Drawing named = Site();
    Text text;
    text.value = "KAVO_PRJ";
    named.Add(named.ModelSpace(), {.data = text});
    const Handle dictionary = named.AddObject(named.namedObjects, "OTHER", Dictionary{}).handle;
    named.AddObject(dictionary, "KAVO_PRJ", Xrecord{{{1, SpatialReference::FromEpsg(3857).Wkt()}}});
    SaveDxf(named, "AC1027", sandbox / "d.dxf");
    std::ofstream(sandbox / "d.prj") << utm;
    EXPECT_EQ(OpenTable(sandbox / "d.dxf/Point")->GetSpatialReference().EpsgCode(), 32633);

    // Far into a large drawing, past texts that read OBJECTS, as a section's name does.
    Drawing large = own;
    for (int at = 0; at < 30000; ++at) {
        Text decoy;
        decoy.value = "OBJECTS";
        // A DXF section opens with the word SECTION followed by its name, so these texts put both
        // words close together without starting a section.
        decoy.style = "SECTION";
        large.Add(large.ModelSpace(), {.data = decoy});
    }
    SaveDxf(large, "AC1027", sandbox / "e.dxf");
    // 3u << 20 is 3145728 bytes, about 105 for each of the 30000 texts. If they came to be written
    // more briefly, the test would stop here instead of passing on a file too small to prove the
    // point.
    ASSERT_GT(std::filesystem::file_size(sandbox / "e.dxf"), 3u << 20);
    EXPECT_EQ(DrawingReference(sandbox / "e.dxf").EpsgCode(), 3857);

    // Without building the classes, every drawing gives the system its classes have.
    for (const char* name : {"a.dxf", "b.dxf", "c.dxf", "d.dxf"})
        EXPECT_EQ(DrawingReference(sandbox / name).EpsgCode(),
                  OpenTable(sandbox / name + "/Point")->GetSpatialReference().EpsgCode())
            << name;
}

// Editing is refused at each level: the table, the workspace, and the deletion of a class. The
// last must throw, since a quiet return would look like success.
TEST(CadWorkspace, ReadOnly) {
    const Sandbox sandbox;
    SaveDxf(Site(), "AC1027", sandbox / "site.dxf");
    const TablePtr table = OpenTable(sandbox / "site.dxf/Polyline");
    EXPECT_FALSE(table->CanEdit());
    EXPECT_FALSE(OpenWorkspace(sandbox / "site.dxf")->IsWritable());
    EXPECT_ANY_THROW(OpenWorkspace(sandbox / "site.dxf")->Delete("Polyline"));
}

TEST(CadWorkspace, DrawingsGoWithTheirCompanions) {
    const Sandbox sandbox;
    std::filesystem::create_directory(sandbox / "b");
    SaveDxf(Site(), "AC1027", sandbox / "site.dxf");
    std::ofstream(sandbox / "site.prj") << SpatialReference::FromEpsg(32633).Wkt(SpatialReference::WktDialect::PrjFile);
    std::ofstream(sandbox / "site.wld") << "wld";
    SaveDxf(Drawing(), "AC1027", sandbox / "b/old.dxf");
    // The drawing to be replaced has a reference of its own, 4326, under an upper-case ending.
    // That tells its old companion from the copied old.prj where the file system keeps case apart.
    std::ofstream(sandbox / "b/old.PRJ") << SpatialReference::FromEpsg(4326).Wkt(SpatialReference::WktDialect::PrjFile);
    // Kinds are compared by address, so Locate must return the one shared CadDrawing object.
    EXPECT_EQ(Locate(sandbox / "site.dxf").kind, &DatasetKind::CadDrawing);
    const auto exists = [&](const char* name) { return std::filesystem::exists(sandbox / name); };

    CopyDataset(sandbox / "site.dxf", sandbox / "b/old.dxf");
    EXPECT_TRUE(exists("b/old.prj") && exists("b/old.wld"));
    EXPECT_FALSE(exists("b/old.PRJ")) << "the replaced drawing's own companion is gone";
    // The replaced drawing was empty, so equal counts mean that the content was copied as well.
    EXPECT_EQ(CountOf(sandbox / "b/old.dxf/Point"), CountOf(sandbox / "site.dxf/Point"));
    // 32633 is the source's system; 4326 would mean that the old .PRJ was still in use.
    EXPECT_EQ(OpenTable(sandbox / "b/old.dxf/Point")->GetSpatialReference().EpsgCode(), 32633);

    RenameDataset(sandbox / "b/old.dxf", sandbox / "b/new.dxf");
    EXPECT_FALSE(exists("b/old.dxf") || exists("b/old.prj") || exists("b/old.wld"));
    EXPECT_TRUE(exists("b/new.dxf") && exists("b/new.prj") && exists("b/new.wld"));

    DeleteDataset(sandbox / "b/new.dxf");
    EXPECT_FALSE(exists("b/new.dxf") || exists("b/new.prj") || exists("b/new.wld"));
    // The source was only copied from, so the rename and deletion of the copy must leave its three
    // files alone.
    EXPECT_TRUE(exists("site.dxf") && exists("site.prj") && exists("site.wld"));
}

}  // namespace
}  // namespace kessaline::cad
