/*
 * Takes maps offline into a folder and checks the data, basemap tiles, locator and manifest that
 * arrive there. One fixture works on plain files, where the data is copied or left in place. The
 * other works on a versioned geodatabase in PostgreSQL, where the copied data becomes a check-out
 * whose edits can be synchronized with the parent. The tests read the written map document back
 * and follow its sources, so they check both the paths and the rows behind them.
 */
#include "host/data/map/map_document.h"
#include "host/data/package/locator.h"
#include "host/data/package/package.h"
#include "host/data/tilecache/tile_cache.h"
#include "host/data/versioning/replicas.h"
#include "platform/directories.h"
#include "support/postgres.h"
#include "support/tool_test.h"

namespace kessaline {
namespace {

namespace fs = std::filesystem;

/// A map of roads over a basemap of fields, in UTM 33N.
class OfflineMap : public ToolTest {
protected:
    OfflineMap() {
        fs::create_directories("data");
        MakeFeatures(
            "data/town.gpkg/fields", "name TEXT 10",
            {{"POLYGON ((390000 5818000, 392000 5818000, 392000 5820000, 390000 5820000, 390000 5818000))", "field"}});
        // The extent used below ends at 393000, 5821000. The long road lies inside it and the far
        // one, which starts at 395000, 5825000, outside, so one row is left after clipping.
        MakeFeatures("data/roads.gpkg/roads", "name TEXT 10",
                     {{"LINESTRING (390000 5819000, 392000 5819000)", "long"},
                      {"LINESTRING (395000 5825000, 396000 5825000)", "far"}});
        // The basemap is a group layer with the fields inside. Roads is therefore layer 0 and Base
        // layer 1, and the tests rely on these positions.
        document.maps.push_back(
            {.name = "Layers",
             .reference = SpatialReference::FromEpsg(32633),
             .layers = {{.name = "Roads", .source = "data/roads.gpkg/roads", .symbol = "#0000ff"},
                        {.name = "Base",
                         .basemap = true,
                         .layers = {{.name = "Fields", .source = "data/town.gpkg/fields", .symbol = "#ff0000"}}}}});
        document.description = {.summary = "A town", .text = "The town's roads."};
        document.Write("town.kmap");
        LocatorFile{}.Write("streets.loc");
    }

    MapDocument document;
};

TEST_F(OfflineMap, CarriesTheDataTheBasemapAndTheLocator) {
    fs::create_directory("out");
    ReplaceFile("out/mine.txt", "the user's own");
    // A layer of a service stays on it.
    const String service = "https://tiles.example.org/imagery";
    document.maps[0].layers.push_back({.name = "Imagery", .source = service});
    document.Write("town.kmap");
    // The arguments after the document and the folder are the basemap, the locator and the extent.
    // The last three set up the basemap's tiles as for a tile package.
    const ToolResult made = Run(
        "OfflineMapPackage",
        {"town.kmap", "out", "Base", "streets.loc", "390000 5818000 393000 5821000", "#", "#", "ONLINE", "PNG", "13"});
    EXPECT_THAT(made.Log(), testing::HasSubstr("Imagery: its data stays on the service"));
    EXPECT_EQ(ReadFile("out/mine.txt"), "the user's own") << "An offline map empties nothing";
    const MapDocument offline = MapDocument::Read("out/town.kmap");
    // The copied roads go into a GeoPackage named after the map document, town, and not after
    // their own source, roads.gpkg.
    EXPECT_EQ(offline.View().layers[0].source, "data/town.gpkg/roads");
    // The sources are written relative to the document, so SourcePath has to resolve them before
    // the rows can be read.
    EXPECT_EQ(ReadGrid(offline.SourcePath(offline.View().layers[0]), "name"), (Grid{{"long"}}))
        << "Only the rows that meet the extent";
    // The whole group has become one layer that reads the tile package made from it.
    EXPECT_EQ(offline.View().layers[1].source, "basemap/Base.tpk");
    EXPECT_EQ(offline.View().layers[2].source, service);
    ASSERT_TRUE(ReadPackageManifest("out/basemap/Base.tpk"));
    EXPECT_TRUE(fs::exists("out/locator/streets.loc"));
    EXPECT_THAT(ReadFile("out/kavoinfo/manifest.json"), testing::HasSubstr("\"offline\""));
}

TEST_F(OfflineMap, CarriesTheFirstBasemapOfItsNameAndLeavesTheOthersOut) {
    // Of two basemaps named Base the first goes; the second, of a service, could not.
    document.maps[0].layers.push_back(
        {.name = "Base", .basemap = true, .layers = {{.name = "Sky", .source = "https://tiles.example/sky"}}});
    // The layers are now Roads, Base, the second Base and Other, at positions 0 to 3.
    document.maps[0].layers.push_back(
        {.name = "Other", .basemap = true, .layers = {{.name = "Fields", .source = "data/town.gpkg/fields"}}});
    // The call below gives no extent, so the one set on the map decides which rows go.
    document.maps[0].extent = {390000, 5818000, 393000, 5821000};
    document.Write("town.kmap");
    // The basemap is asked for as "base", while the layers are named "Base": the match ignores
    // case.
    const ToolResult made =
        Run("OfflineMapPackage", {"town.kmap", "out", "base", "#", "#", "#", "#", "ONLINE", "PNG", "13"});
    EXPECT_THAT(made.Log(), testing::HasSubstr("Other: it is a basemap layer other than the one chosen"));
    const MapDocument offline = MapDocument::Read("out/town.kmap");
    // Four layers went in. Roads and the first Base remain, while the second Base and Other are
    // dropped.
    ASSERT_EQ(offline.View().layers.size(), 2u) << "No layer reads what the folder does not hold";
    EXPECT_EQ(offline.View().layers[1].source, "basemap/Base.tpk");
    EXPECT_EQ(ReadGrid(offline.SourcePath(offline.View().layers[0]), "name"), (Grid{{"long"}}))
        << "Without an extent, the rows that meet what the map shows";
    const PackageManifest manifest = *ReadPackageManifest("out/basemap/Base.tpk");
    EXPECT_EQ(manifest.kind, "tile");
    const String options = ReadFile("out/kavoinfo/manifest.json");
    // The manifest holds the name as the document spells it, not "base" as the call gave it.
    EXPECT_THAT(options, testing::HasSubstr("\"Basemap\": \"Base\""));
    EXPECT_THAT(options, testing::HasSubstr("\"LowestLOD\": 13"));
    EXPECT_THAT(options, testing::Not(testing::HasSubstr("LocatorByRef"))) << "No locator was given";
    // A basemap's name from the document leads its tiles nowhere but into the folder.
    document.maps[0].layers[3].name = "../../Escaped";
    document.Write("town.kmap");
    // The parent folders are made beforehand, since the output folder itself is the one new level.
    fs::create_directories("deep/er");
    Run("OfflineMapPackage", {"town.kmap", "deep/er/esc", "../../Escaped", "#", "#", "#", "#", "ONLINE", "PNG", "13"});
    // The slashes of the layer's name are replaced by underscores, which turns "../../Escaped"
    // into the plain file name ".._.._Escaped".
    EXPECT_TRUE(fs::exists("deep/er/esc/basemap/.._.._Escaped.tpk"));
    EXPECT_FALSE(fs::exists("Escaped.tpk") || fs::exists("deep/Escaped.tpk"));
    // Without its features and tables, the map reads them where they lie.
    Run("OfflineMapPackage", {"town.kmap", "net", "#", "#", "#", "NETWORK_DATA"});
    // The document has moved into another folder, where the relative source would lead elsewhere,
    // so the path is written out in full.
    EXPECT_EQ(MapDocument::Read("net/town.kmap").View().layers[0].source,
              fs::absolute("data/roads.gpkg/roads").string());
}

TEST_F(OfflineMap, RefusesWhatCannotBeTakenOffline) {
    // This is the fields layer inside the Base group. Tiles cannot be drawn from a service's data,
    // so choosing Base has to fail.
    document.maps[0].layers[1].layers[0].source = "https://tiles.example/fields";
    document.Write("service.kmap");
    EXPECT_EQ(Try("OfflineMapPackage", {"service.kmap", "out", "Base"}).ErrorId(), 111000004);
    EXPECT_NE(Try("OfflineMapPackage", {"town.kmap", "out", "Nothing"}).ErrorId(), -1);
    // The locator's domain takes address locators only.
    ReplaceFile("notes.loc", "{\"notes\": 1}");
    const ToolResult notALocator = Try("OfflineMapPackage", {"town.kmap", "out", "#", "notes.loc"});
    EXPECT_EQ(notALocator.ErrorId(), 825) << notALocator.Log();
    EXPECT_THAT(notALocator.ErrorText(), testing::HasSubstr("notes.loc is not an address locator"));
    EXPECT_EQ(Try("OfflineMapPackage", {"town.kmap", "out", "#", "town.kmap"}).ErrorId(), 825);
    // Checked once at the end for all the calls above: none of them may leave an output folder
    // behind.
    EXPECT_FALSE(fs::exists("out"));
}

/// A map of the roads of a geodatabase, versioned and with GlobalIDs, which goes offline as a check-out.
class OfflineCheckOut : public ToolTest {
protected:
    OfflineCheckOut() {
        // Roles belong to the whole PostgreSQL server and outlive a single database, and CREATE
        // ROLE has no IF NOT EXISTS. The block looks the role up first, so that it can run again
        // for the next test.
        TestDatabase::AdminSql("DO $$ BEGIN IF NOT EXISTS (SELECT FROM pg_roles WHERE rolname = 'brv') THEN "
                               "CREATE ROLE brv LOGIN; END IF; END $$");
        ReplaceFile("admin.brv", Format("SERVER={},5432\nDATABASE={}\nUSER=admin\n", TestDatabase::ServerFolder(),
                                        database.Database()));
        Run("EnableEnterpriseGeodatabase", {"admin.brv"});
        // The values follow the order of the geometry and the fields. The empty Variant stands in
        // the place of the GlobalID.
        MakeFeatures("db.brv/roads", "gid GLOBALID, name TEXT 10, lanes LONG",
                     {{"LINESTRING (390000 5819000, 392000 5819000)", Variant(), "long", 2},
                      {"LINESTRING (395000 5825000, 396000 5825000)", Variant(), "far", 1}});
        // Comes after the table is made and before the map is packaged, because a check-out is
        // made only of versioned data.
        Run("RegisterAsVersioned", {"db.brv/roads"});
        MapDocument document;
        document.maps.push_back({.name = "Roads",
                                 .reference = SpatialReference::FromEpsg(32633),
                                 .layers = {{.name = "Roads", .source = "db.brv/roads", .symbol = "#0000ff"}}});
        document.description = {.summary = "Roads", .text = "The roads of the geodatabase."};
        document.Write("roads.kmap");
    }

    // Members are initialized before the constructor's body runs, so the database exists when the
    // body writes its name into the connection file.
    const TestDatabase database = TestDatabase::OwnDatabase();
};

TEST_F(OfflineCheckOut, ItsDataIsACheckOutWhoseEditsTheSynchronizationSendsBothWays) {
    Run("OfflineMapPackage", {"roads.kmap", "out", "#", "#", "390000 5818000 393000 5821000"});
    const MapDocument offline = MapDocument::Read("out/roads.kmap");
    ASSERT_EQ(offline.View().layers[0].source, "data/roads.gpkg/roads");
    EXPECT_EQ(ReadGrid("out/data/roads.gpkg/roads", "name, lanes"), (Grid{{"long", 2}})) << "The rows of the extent";
    // The copy itself records that it is a replica. The name found here also identifies the
    // replica in the parent, which is how its version is looked up below.
    const std::vector<ReplicaInfo> replicas = ListReplicas(*OpenWorkspace("out/data/roads.gpkg"));
    ASSERT_EQ(replicas.size(), 1U);
    EXPECT_TRUE(replicas[0].checkOut);
    // The check-out's version of the parent.
    ReplaceFile(
        "crew.brv",
        ReadFile("db.brv") + Format("VERSION={}\n", FindReplica(*OpenWorkspace("db.brv"), replicas[0].name)->version));

    // The field's edit reaches the check-out's version, and the version's comes back.
    Run("CalculateField", {"out/data/roads.gpkg/roads", "lanes", "5", "PYTHON"});
    // The folder of the offline map is given here, and the GeoPackage inside it further down: the
    // tool takes either.
    const ToolResult synchronized = Run("SynchronizeOfflineMapPackage", {"out"});
    EXPECT_EQ(synchronized.Output("out_results"), "true");
    // The version shows the whole table, so the far road is there too, untouched by an edit that
    // only reached the row in the extent.
    EXPECT_EQ(ReadGrid("crew.brv/roads", "name, lanes"), (Grid{{"long", 5}, {"far", 1}}));
    EXPECT_EQ(ReadGrid("db.brv/roads", "name, lanes"), (Grid{{"long", 2}, {"far", 1}})) << "DEFAULT is as it was";
    // The selection limits the calculation to one row. Without it the far road would be renamed as
    // well.
    Run("MakeFeatureLayer", {"crew.brv/roads", "long", "name = 'long'"});
    Run("CalculateField", {"long", "name", "'main'", "PYTHON"});
    Run("SynchronizeOfflineMapPackage", {"out/data/roads.gpkg"});
    // The name comes from the version and the 5 from the earlier edit in the field, so
    // synchronizing brought the new value without losing the old one.
    EXPECT_EQ(ReadGrid("out/data/roads.gpkg/roads", "name, lanes"), (Grid{{"main", 5}}));
}

TEST_F(OfflineCheckOut, AMapOfCopiesHasNothingToSynchronize) {
    MakeFeatures("plain.gpkg/roads", "name TEXT 10", {{"LINESTRING (390000 5819000, 392000 5819000)", "plain"}});
    MapDocument document = MapDocument::Read("roads.kmap");
    document.maps[0].layers.push_back({.name = "Plain", .source = "plain.gpkg/roads"});
    document.Write("mixed.kmap");
    Run("OfflineMapPackage", {"mixed.kmap", "copies"});
    // One table that is not versioned decides for the whole map: the geodatabase's roads are
    // copied plainly as well, and no replica is recorded.
    EXPECT_TRUE(ListReplicas(*OpenWorkspace("copies/data/mixed.gpkg")).empty()) << "Not every table is versioned";
    const ToolResult refused = Try("SynchronizeOfflineMapPackage", {"copies"});
    EXPECT_EQ(refused.ErrorId(), 1123);
    EXPECT_NE(refused.Output("out_results"), "true");
    // The working folder, which is not itself the output of an offline map, gives the same error.
    EXPECT_EQ(Try("SynchronizeOfflineMapPackage", {"."}).ErrorId(), 1123);
}

}  // namespace
}  // namespace kessaline
