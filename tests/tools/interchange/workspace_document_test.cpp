#include <cstdlib>

#include "support/gdal_peer.h"
#include "support/postgres.h"
#include "support/tool_test.h"

namespace kessaline {
namespace {

class WorkspaceDocuments : public ToolTest {
protected:
    /// A geodatabase with a feature class and a table.
    static void MakeTown(StringView gdb) {
        const String path(gdb);
        MakeFeatures(path + "/roads", "name TEXT 20, lanes SHORT",
                     {{"LINESTRING (0 0, 10 5)", "High Street", 2}, {"LINESTRING (3 3, 4 4)", "Mill Lane", 1}});
        MakeTable(path + "/owners", "parcel LONG, owner TEXT 30, since DATE",
                  {{101, "Ada Brandt", "2020-01-02"}, {102, null, null}});
    }
};

TEST_F(WorkspaceDocuments, ExportsWhatElementTreeReadsAndImportsItBack) {
    MakeTown("town.gpkg");
    for (const StringView storage : {"BINARY", "NORMALIZED"}) {
        const String document = Format("town_{}.xml", storage);
        const ToolResult exported = Run("ExportXMLWorkspaceDocument", {"town.gpkg", document, "DATA", String(storage)});
        EXPECT_THAT(exported.Log(), testing::HasSubstr("roads (Feature Class)"));
        ReplaceFile("check.py", Format(R"(import xml.etree.ElementTree as ET
root = ET.parse('{}').getroot()
assert root.tag == 'WorkspaceDocument' and root.get('storage') == '{}'
tables = {{t.get('name'): t for t in root.findall('Table')}}
assert set(tables) == {{'roads', 'owners'}}, tables
assert [f.get('name') for f in tables['roads'].findall('Field')] == ['name', 'lanes']
assert len(tables['owners'].find('Data').findall('Row')) == 2
)",
                                       document, storage));
        EXPECT_EQ(std::system("python3 check.py"), 0) << storage;
        const String target = Format("copy_{}.gdb", storage);
        Run("CreateFileGDB", {".", target});
        Run("ImportXMLWorkspaceDocument", {target, document});
        EXPECT_EQ(ReadGrid(target + "/roads", "@wkt, name, lanes"), ReadGrid("town.gpkg/roads", "@wkt, name, lanes"));
        EXPECT_EQ(ReadGrid(target + "/owners", "parcel, owner, since"),
                  ReadGrid("town.gpkg/owners", "parcel, owner, since"));
    }
}

TEST_F(WorkspaceDocuments, ZipsHoldOneDocumentAndSchemaOnlyHasNoRows) {
    MakeTown("town.gpkg");
    Run("ExportXMLWorkspaceDocument", {"town.gpkg/roads", "roads.ZIP", "SCHEMA_ONLY"});
    ReplaceFile("check.py", R"(import zipfile
z = zipfile.ZipFile('roads.ZIP')
assert z.namelist() == ['roads.xml'], z.namelist()
text = z.read('roads.xml').decode('utf-8')
assert '<Table name="roads"' in text and '<Data' not in text and 'owners' not in text
)");
    EXPECT_EQ(std::system("python3 check.py"), 0);
    Run("ImportXMLWorkspaceDocument", {"town.gpkg", "roads.ZIP"});
    // The name was taken, so the class came in beside it, without rows.
    EXPECT_EQ(ReadGrid("town.gpkg/roads_1", "name"), Grid{});
    EXPECT_EQ(ReadGrid("town.gpkg/roads", "name").size(), 2u);
}

TEST_F(WorkspaceDocuments, ReplacesWhenOutputsMayBeOverwrittenAndRefusesADamagedDocument) {
    MakeTown("town.gpkg");
    Run("ExportXMLWorkspaceDocument", {"town.gpkg/owners", "owners.xml"});
    MakeTable("other.gpkg/owners", "x LONG", {{1}});
    environment.overwriteOutputs = true;
    Run("ImportXMLWorkspaceDocument", {"other.gpkg", "owners.xml"});
    EXPECT_EQ(FieldNames("other.gpkg/owners"), "parcel,owner,since");
    ReplaceFile("bad.xml", "<WorkspaceDocument><Table name='t'><Field name='a' type='NOPE'/></Table>");
    EXPECT_EQ(Try("ImportXMLWorkspaceDocument", {"other.gpkg", "bad.xml"}).ErrorId(), 1162);
    // A class of a drawing is refused, and no document written.
    Run("ExportToCAD", {"town.gpkg/roads", "DXF_R2013", "town.dxf"});
    EXPECT_EQ(Try("ExportXMLWorkspaceDocument", {"town.dxf/Polyline", "drawing.xml"}).ErrorId(), 808);
    EXPECT_FALSE(std::filesystem::exists(sandbox / "drawing.xml"));
}

TEST_F(WorkspaceDocuments, AServersDatasetsAreNeverReplaced) {
    const TestDatabase database;
    MakeTown("town.gpkg");
    Run("ExportXMLWorkspaceDocument", {"town.gpkg/owners", "owners.xml"});
    MakeTable("db.brv/owners", "x LONG", {{1}});
    environment.overwriteOutputs = true;
    // Outputs may be overwritten, but the server's table stays and the document's comes in beside it.
    const ToolResult imported = Run("ImportXMLWorkspaceDocument", {"db.brv", "owners.xml"});
    EXPECT_TRUE(imported.Warned(1163));
    EXPECT_FALSE(imported.Warned(1164));
    EXPECT_EQ(ReadGrid("db.brv/owners", "x"), (Grid{{1}}));
    EXPECT_EQ(FieldNames("db.brv/owners_1"), "parcel,owner,since");
}

TEST_F(WorkspaceDocuments, RefusesATileCacheAndARasterWhichItCannotHold) {
    WriteWithGdal(
        "web.tif", "GTiff", 20, 10, 1, GDT_Byte, {1000000, 100, 0, 6000000, 0, -100}, 0.0,
        [](int, int, int) { return 7.0; }, 3857);
    Run("ManageTileCache", {".", "RECREATE_ALL_TILES", "cache", "web.tif"});
    EXPECT_EQ(Try("ExportXMLWorkspaceDocument", {"cache", "out.xml"}).ErrorId(), 808);
    // A raster was written as a document of nothing, and reported done.
    const ToolResult raster = Try("ExportXMLWorkspaceDocument", {"web.tif", "out.xml"});
    EXPECT_EQ(raster.ErrorId(), 808);
    EXPECT_THAT(raster.ErrorText(), testing::HasSubstr("web.tif is a raster dataset"));
    EXPECT_FALSE(std::filesystem::exists("out.xml"));

    // A geodatabase's raster is left out of its document with a word of it, and the rest written.
    WriteWithGdal(
        "both.gpkg", "GPKG", 20, 10, 1, GDT_Byte, {1000000, 100, 0, 6000000, 0, -100}, 0.0,
        [](int, int, int) { return 7.0; }, 3857);
    MakeTable("both.gpkg/owners", "name TEXT 10", {{"a"}});
    const ToolResult whole = Run("ExportXMLWorkspaceDocument", {"both.gpkg", "both.xml"});
    EXPECT_TRUE(whole.Warned(808)) << whole.Log();
    EXPECT_THAT(whole.Log(), testing::HasSubstr("owners (Table)"));
    // A raster catalog lost its rasters as a feature class of footprints.
    Run("CreateRasterCatalog", {"both.gpkg", "photos"});
    EXPECT_EQ(Try("ExportXMLWorkspaceDocument", {"both.gpkg/photos", "photos.xml"}).ErrorId(), 808);
    environment.overwriteOutputs = true;
    const ToolResult again = Run("ExportXMLWorkspaceDocument", {"both.gpkg", "both.xml"});
    EXPECT_THAT(again.Log(), testing::HasSubstr("photos is a raster catalog"));
    EXPECT_THAT(again.Log(), testing::Not(testing::HasSubstr("photos (Feature Class)")));
}

}  // namespace
}  // namespace kessaline
