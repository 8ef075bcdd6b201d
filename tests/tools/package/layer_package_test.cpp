/*
 * Takes layers and locators through the packaging tools and back: PackageLayer, PackageLocator or
 * ConsolidateLayer writes the output, ExtractPackage unpacks it where it is a package, and the
 * tests read the layer files and tables that result. The fixture's layer Fields shows one of its
 * table's two rows, so a test can tell the layer's view from the table behind it. Other tests
 * bring their own sources, such as a drawing, a database or a mosaic. Refusals are checked by
 * their error and by what is left on disk.
 */
#include "host/data/cad/dxf.h"
#include "host/data/catalog.h"
#include "host/data/layer_file.h"
#include "host/data/package/package.h"
#include "support/another_run.h"
#include "support/postgres.h"
#include "support/tool_test.h"

namespace kessaline {
namespace {

namespace fs = std::filesystem;

/// The town's fields as a layer of the session whose query leaves out one of them.
class LayerPackages : public ToolTest {
protected:
    LayerPackages() {
        fs::create_directories("data");
        // The two squares lie far apart, west from 0 to 100 and east from 900 to 1000, so an
        // extent can meet one and miss the other.
        MakeFeatures("data/town.gpkg/fields", "name TEXT 10",
                     {{"POLYGON ((0 0, 100 0, 100 100, 0 100, 0 0))", "west"},
                      {"POLYGON ((900 900, 1000 900, 1000 1000, 900 1000, 900 900))", "east"}});
        // The layer's name differs from its table's in case alone, which matters wherever both
        // become names of files. Later calls find the layer in the session by this name.
        Run("MakeFeatureLayer", {"data/town.gpkg/fields", "Fields", "name = 'west'"});
    }
};

TEST_F(LayerPackages, PackagesALayerFileForEachVersionWithItsData) {
    Run("PackageLayer", {"Fields", "fields", "--version=10.4;CURRENT"});
    const std::optional<PackageManifest> manifest = ReadPackageManifest("fields.lpk");
    ASSERT_TRUE(manifest) << "The output takes the extension .lpk";
    // The manifest lists versions by numbers of its own: 10.4 gives 7 and CURRENT gives 8, while
    // their folders are v104 and v105.
    EXPECT_EQ(std::tuple(manifest->kind, *manifest->Option("Versions")),
              std::tuple(String("layer"), PackageOption(String("7,8"))));
    Run("ExtractPackage", {"fields.lpk", "out"});
    const LayerFileEntry read = ReadLayerFile("out/v104/Fields.lyr");
    EXPECT_EQ(read.layer.definitionQuery, "name = 'west'");
    // The layer in the unpacked file has to point at the unpacked data, not at the source it was
    // packaged from. The canonical path settles any links in the folder's own path before the two
    // are compared.
    EXPECT_EQ(read.layer.table->Path(), fs::canonical("out/commondata/town.gpkg").string() + "/fields");
    EXPECT_TRUE(fs::exists("out/v105/Fields.lyr"));
    // "10.1" and "10.2" are one version, each listed: its folder comes once.
    Run("PackageLayer", {"Fields", "ten.lpk", "--version=10.1;10.2;current;10.5"});
    // 10.1 and 10.2 give 5 each. The words current and 10.5 both mean 8, which is listed once; the
    // lower case of current makes no difference.
    EXPECT_EQ(*ReadPackageManifest("ten.lpk")->Option("Versions"), PackageOption(String("5,5,8")));
    Run("ExtractPackage", {"ten.lpk", "ten"});
    EXPECT_EQ(ReadLayerFile("ten/v101/Fields.lyr").layer.definitionQuery, "name = 'west'");
}

TEST_F(LayerPackages, ATableNamedLikeAFileIsPackagedUnderANameThatThePackageTakes) {
    // Another program names a table after its file, as sample data often is.
    MakeFeatures("nc.gpkg/t", "name TEXT 10", {{"POLYGON ((0 0, 100 0, 100 100, 0 100, 0 0))", "west"}});
    // The table now has the same name as its geopackage, dot included, so its path reads
    // nc.gpkg/nc.gpkg.
    OpenWorkspace("nc.gpkg")->Rename("t", "nc.gpkg");
    EXPECT_EQ(Run("MakeFeatureLayer", {"nc.gpkg/nc.gpkg"}).Output("out_layer"), "nc.gpkg_Layer");
    const ToolResult packaged = Run("PackageLayer", {"nc.gpkg/nc.gpkg", "nc.lpk", "--version=CURRENT"});
    // The dot is what the package does not take, and an underscore replaces it: nc.gpkg becomes
    // nc_gpkg. The user is told, since the name no longer matches the source.
    EXPECT_THAT(packaged.Log(), testing::HasSubstr("so the dataset is named nc_gpkg there"));
    Run("ExtractPackage", {"nc.lpk", "nc"});
    EXPECT_EQ(ReadGrid("nc/commondata/nc.gpkg/nc_gpkg", "name"), Grid{{"west"}});
    const ToolResult schema = Run("PackageLayer", {"nc.gpkg/nc.gpkg", "schema.lpk", "--schema_only=SCHEMA_ONLY"});
    // For a schema package the new name is also reported on extraction, which is when its empty
    // tables are made.
    EXPECT_THAT(Run("ExtractPackage", {"schema.lpk", "schema"}).Log(),
                testing::HasSubstr("so the dataset is named nc_gpkg there"));
    EXPECT_TRUE(ReadGrid("schema/commondata/nc.gpkg/nc_gpkg", "name").empty());
    // No version was asked for here, and the package has a v10 folder all the same. The layer file
    // in it has to follow the table to its new name.
    const LayerFileEntry read = ReadLayerFile("schema/v10/nc.lyr");
    EXPECT_EQ(read.layer.table->Name(), "nc_gpkg");
}

TEST_F(LayerPackages, ANewPackageThatAnotherRunMakesMeanwhileStays) {
    ReplaceFile("town.loc", "{\"locator\": 1, \"kind\": \"single\"}");
    // Both runs of a case write the same output and differ in the summary, which later tells whose
    // package is on disk.
    const struct {
        StringArray run, other;
    } cases[] = {
        {{"PackageLayer", "Fields", "fields.lpk"}, {"PackageLayer", "Fields", "fields.lpk", "--summary=other"}},
        {{"PackageLocator", "town.loc", "town.gcpk"}, {"PackageLocator", "town.loc", "town.gcpk", "--summary=other"}},
    };
    for (const auto& [values, other] : cases) {
        const String output = values[2];
        SCOPED_TRACE(output);
        // The tracker is a parameter so that the same call can serve both for counting its
        // questions and for the run that is disturbed.
        const auto package = [&](ITrackCancel* tracker) {
            return Try(values[0], StringArray(values.begin() + 1, values.end()), tracker);
        };
        // The call is handed over with a way to remove its output, because a package left from
        // counting would make the run below refuse at its start and prove nothing. The second
        // function makes the other package while that run is under way.
        AnotherRunAt another(QuestionsAsked(package, [&] { fs::remove(output.c_str()); }),
                             [&] { Run(other[0], StringArray(other.begin() + 1, other.end())); });
        const ToolResult refused = package(&another);
        // The packager's own refusal, as it stands.
        EXPECT_EQ(refused.ErrorId(), 258);
        EXPECT_THAT(refused.ErrorText(), testing::StartsWith("The output"));
        EXPECT_THAT(refused.ErrorText(), testing::HasSubstr(output + " already exists"));
        // The summary shows that the other run's package survived and was not replaced by the one
        // refused.
        EXPECT_EQ(ReadPackageManifest(output.c_str())->summary, "other");
    }
}

TEST_F(LayerPackages, ASchemaPackageComesBackAsEmptyTables) {
    Run("PackageLayer", {"Fields", "schema.lpk", "--schema_only=SCHEMA_ONLY", "--version=CURRENT"});
    EXPECT_EQ(ReadPackageManifest("schema.lpk")->type, "Schema Package");
    Run("ExtractPackage", {"schema.lpk", "out"});
    // The schema comes back in two places: in default.gdb beside the layer file, and in a
    // geopackage under commondata at the place where the data would have been.
    EXPECT_EQ(FieldNames("out/v105/default.gdb/fields"), FieldNames("data/town.gpkg/fields"));
    EXPECT_TRUE(ReadGrid("out/commondata/town.gpkg/fields", "name").empty());
    // The layer file, whose layer has the table's name but for its case, draws the table made beside it.
    const LayerFileEntry read = ReadLayerFile("out/v105/Fields.lyr");
    EXPECT_EQ(read.layer.table->Path(), fs::canonical("out/v105/default.gdb").string() + "/fields");
    EXPECT_EQ(read.layer.definitionQuery, "name = 'west'");
}

TEST_F(LayerPackages, TakeAnyFileAsAnAdditionalFile) {
    ReplaceFile("notes.csv", "a,b\n1,2\n");
    ReplaceFile("readme.txt", "the fields of the town");
    ReplaceFile("town.loc", "{\"locator\": 1, \"kind\": \"single\"}");
    // The first string of each call is the tool's name and the rest are its arguments, so one loop
    // can drive both packagers.
    const std::pair<String, StringArray> runs[] = {
        {"fields.lpk", {"PackageLayer", "Fields", "fields.lpk", "--additional_files=notes.csv;readme.txt"}},
        {"town.gcpk", {"PackageLocator", "town.loc", "town.gcpk", "--additional_files=notes.csv;readme.txt"}},
    };
    for (const auto& [package, call] : runs) {
        SCOPED_TRACE(package);
        Run(call[0], StringArray(call.begin() + 1, call.end()));
        // Each package gets a folder of its own, named after it, so the second round cannot pass
        // on the files of the first.
        Run("ExtractPackage", {package, package + ".out"});
        EXPECT_EQ(ReadFile(package + ".out/commondata/userdata/notes.csv"), "a,b\n1,2\n");
        EXPECT_TRUE(fs::exists(package + ".out/commondata/userdata/readme.txt"));
    }
}

TEST_F(LayerPackages, KeepADrawingWholeWhereItsDataIsPreserved) {
    cad::Drawing drawing;
    // The polyline has three vertices and is not a polygon, which makes its class in the drawing
    // Polyline.
    drawing.Add(drawing.ModelSpace(), {.data = cad::LwPolyline{.vertices = {{0, 0}, {10, 0}, {10, 10}}}});
    cad::SaveDxf(drawing, "AC1015", sandbox / "rivers.dxf");
    const ToolResult packaged = Run("PackageLayer", {"rivers.dxf/Polyline", "rivers.lpk"});
    EXPECT_THAT(packaged.Log(), testing::Not(testing::HasSubstr(".kessaline"))) << "No message names a scratch folder";
    Run("ExtractPackage", {"rivers.lpk", "out"});
    // The layer uses one class of the drawing, but the file is carried byte for byte with all its
    // classes.
    EXPECT_EQ(ReadFile("out/commondata/rivers.dxf"), ReadFile("rivers.dxf"));
    const LayerFileEntry read = ReadLayerFile("out/v105/Polyline.lyr");
    EXPECT_EQ(read.layer.table->Path(), fs::canonical("out/commondata/rivers.dxf").string() + "/Polyline");
    // The special field @wkt gives the shape as text, so this compares the geometry itself.
    EXPECT_EQ(ReadGrid(read.layer.table->Path(), "@wkt"), ReadGrid("rivers.dxf/Polyline", "@wkt"));
    // Converted, or cut by an extent, it becomes a geodatabase's.
    Run("PackageLayer", {"rivers.dxf/Polyline", "converted.lpk", "CONVERT"});
    Run("ExtractPackage", {"converted.lpk", "converted"});
    // The geodatabase takes the drawing's name, rivers, and the table keeps the name of its class.
    EXPECT_EQ(ReadGrid("converted/commondata/rivers.gdb/Polyline", "@wkt"), ReadGrid("rivers.dxf/Polyline", "@wkt"));
}

TEST_F(LayerPackages, RefusesALayerWhoseDescriptionIsEmpty) {
    LayerFileEntry described{.layer = *LayerStore::Session().Find("Fields")};
    described.layer.description = "The western field.";
    WriteLayerFile(described, "described.lyr", {});
    // The description is optional: a layer without one and a layer whose description is an empty
    // string are different things, and the latter is what this test refuses.
    EXPECT_EQ(ReadLayerFile("described.lyr").layer.description, std::optional<String>("The western field."));
    described.layer.description = "";
    WriteLayerFile(described, "empty.lyr", {});
    // One such layer is enough to refuse the whole list, although the other has its description.
    EXPECT_EQ(Try("PackageLayer", {"described.lyr;empty.lyr", "fields.lpk"}).ErrorId(), 1115);
    EXPECT_FALSE(fs::exists("fields.lpk"));
    // The same call without the empty layer goes through, so it was that layer that caused the
    // refusal.
    Run("PackageLayer", {"described.lyr", "fields.lpk"});
}

TEST_F(LayerPackages, ConsolidatesLayersIntoAFolderThatKeepsWhatItHolds) {
    fs::create_directory("out");
    ReplaceFile("out/mine.txt", "the user's own");
    // Both inputs rest on the same table, once through the query of Fields and once whole.
    Run("ConsolidateLayer", {"Fields;data/town.gpkg/fields", "out", "CONVERT"});
    EXPECT_EQ(ReadFile("out/mine.txt"), "the user's own");
    EXPECT_TRUE(fs::exists("out/Fields.lyr"));
    // Fields and fields are two files where the file system tells case apart; where it does not,
    // the second needs another name.
    EXPECT_TRUE(fs::exists("out/fields.lyr") || fs::exists("out/fields_1.lyr"));
    // The table is written once for both layers and holds what they need together: two rows,
    // although Fields alone shows one.
    EXPECT_EQ(ReadGrid("out/commondata/town.gdb/fields", "name").size(), 2u);
    // A layer file given from the folder would be replaced by its consolidated self.
    WriteLayerFile({.layer = *LayerStore::Session().Find("Fields")}, "out/Fields.lyr", {});
    const String given = ReadFile("out/Fields.lyr");
    // The input stands at the very path that the output would take, so the tool has to refuse, and
    // the file has to keep its bytes.
    EXPECT_EQ(Try("ConsolidateLayer", {"out/Fields.lyr", "out"}).ErrorId(), 670);
    EXPECT_EQ(ReadFile("out/Fields.lyr"), given);
}

TEST_F(LayerPackages, TakeTheIntersectionOfTheLayersExtentsWhereTheExtentAsksForIt) {
    MakeFeatures("data/town.gpkg/strip", "name TEXT 10",
                 {{"POLYGON ((800 800, 1200 800, 1200 1200, 800 1200, 800 800))", "strip"}});
    // The fields reach from 0 to 1000 and the strip from 800 to 1200: only the eastern field meets both.
    Run("ConsolidateLayer", {"data/town.gpkg/fields;data/town.gpkg/strip", "out", "PRESERVE", "#", "MINOF"});
    EXPECT_EQ(ReadGrid("out/commondata/town.gpkg/fields", "name"), (Grid{{"east"}}));
    Run("PackageLayer",
        {"data/town.gpkg/fields;data/town.gpkg/strip", "both.lpk", "PRESERVE", "#", "MINOF", "--version=CURRENT"});
    Run("ExtractPackage", {"both.lpk", "both"});
    EXPECT_EQ(ReadGrid("both/commondata/town.gpkg/fields", "name"), (Grid{{"east"}}));
    EXPECT_EQ(ReadGrid("both/commondata/town.gpkg/strip", "name"), (Grid{{"strip"}}));
    // MAXOF spans both extents, 0 to 1200, so neither field is cut away.
    Run("PackageLayer",
        {"data/town.gpkg/fields;data/town.gpkg/strip", "all.lpk", "PRESERVE", "#", "MAXOF", "--version=CURRENT"});
    Run("ExtractPackage", {"all.lpk", "all"});
    EXPECT_EQ(ReadGrid("all/commondata/town.gpkg/fields", "name").size(), 2u);
    // A layer's extent is that of the rows that its query leaves: of Fields, the western field only.
    MakeFeatures("data/town.gpkg/wide", "name TEXT 10",
                 {{"POLYGON ((-50 -50, 950 -50, 950 950, -50 950, -50 -50))", "wide"}});
    // Fields reaches from 0 to 100 and wide from -50 to 950, so the overlap is 0 to 100. Taken
    // from the whole table, 0 to 1000, it would be 0 to 950 and touch the eastern field too.
    Run("ConsolidateLayer", {"Fields;data/town.gpkg/wide", "west", "PRESERVE", "#", "MINOF"});
    EXPECT_EQ(ReadGrid("west/commondata/town.gpkg/fields", "name"), (Grid{{"west"}}));
}

TEST_F(LayerPackages, CopiesTheTablesOfADatabaseOrCarriesTheConnection) {
    const TestDatabase database = TestDatabase::OwnDatabase();
    MakeFeatures("db.brv/roads", "name TEXT 10", {{"LINESTRING (0 0, 10 0)", "ring"}});
    // The second table has the same name in another schema, and a different row, so the copies can
    // be told apart after both lose their owner's name.
    database.Sql("CREATE SCHEMA other; CREATE TABLE other.roads (id serial PRIMARY KEY, name text, "
                 "shape geometry(LineString, 32633)); INSERT INTO other.roads (name, shape) "
                 "VALUES ('other', ST_GeomFromText('LINESTRING (0 5, 10 5)', 32633))");
    // Copied, a table goes into a file geodatabase under its own name, without its owner's; a second of that name
    // takes a free one.
    Run("PackageLayer",
        {"db.brv/roads;db.brv/other.roads", "copied.lpk", "PRESERVE", "CONVERT_BRIVEL", "--version=CURRENT"});
    Run("ExtractPackage", {"copied.lpk", "copied"});
    EXPECT_EQ(ReadGrid("copied/commondata/db.gdb/roads", "name"), (Grid{{"ring"}}));
    // The second table in the list is the one that gives way and takes the suffix.
    EXPECT_EQ(ReadGrid("copied/commondata/db.gdb/roads_1", "name"), (Grid{{"other"}}));
    // Referenced, the package carries the connection file, which holds no password, and the layer reads through it.
    Run("PackageLayer", {"db.brv/roads", "referenced.lpk", "PRESERVE", "PRESERVE_BRIVEL", "--version=CURRENT"});
    Run("ExtractPackage", {"referenced.lpk", "referenced"});
    EXPECT_EQ(ReadFile("referenced/commondata/db.brv"), ReadFile("db.brv"));
    // With the connection preserved no rows are copied into a file geodatabase; the package
    // depends on the database still being there.
    EXPECT_FALSE(fs::exists("referenced/commondata/db.gdb"));
}

TEST_F(LayerPackages, RefuseAMosaicLayerWhoseCellsTheyCannotCarry) {
    fs::create_directories("tiles");
    // The raster is 100 units wide and high with cells of 10, so 10 by 10 cells, enough for a
    // mosaic with something to show.
    Run("CreateRandomRaster", {"tiles", "a.tif", "INTEGER 1 9", "500000 5760000 500100 5760100", "10"});
    Run("CreateMosaicDataset", {"one.gpkg", "m", "EPSG:32633"});
    Run("AddRastersToMosaicDataset", {"one.gpkg/m", "Raster Dataset", "tiles"});
    Run("MakeMosaicLayer", {"one.gpkg/m", "tiles_shown"});
    const ToolResult refused = Try("PackageLayer", {"tiles_shown", "tiles.lpk"});
    EXPECT_FALSE(refused.ok);
    // The refusal has to name the reason, since packaging the mosaic's tables without its cells
    // would give a layer that draws nothing of them.
    EXPECT_TRUE(ContainsNoCase(refused.ErrorText(), "cannot carry")) << refused.ErrorText();
    EXPECT_FALSE(std::filesystem::exists("tiles.lpk"));
    // A raster file given as the layer is named as one, not as a table that lacks its attribute table.
    const ToolResult raster = Try("PackageLayer", {"tiles/a.tif", "raster.lpk"});
    // The raster has an error of its own, and like the mosaic it leaves no package behind.
    EXPECT_EQ(raster.ErrorId(), 825) << raster.Log();
    EXPECT_THAT(raster.ErrorText(), testing::HasSubstr("is a raster, not a layer or a table"));
    EXPECT_FALSE(std::filesystem::exists("raster.lpk"));
}

}  // namespace
}  // namespace kessaline
