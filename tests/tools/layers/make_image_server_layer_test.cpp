#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>

#include <cpl_conv.h>

#include "host/data/layer.h"
#include "host/data/mosaic/image_service.h"
#include "support/loopback_server.h"
#include "support/two_tile_mosaic.h"

namespace kessaline {
namespace {

TEST(ImageServiceTexts, EscapedAndReadBack) {
    const ImageServiceProperties properties{.mosaicMethod = "ByAttribute",
                                            .lockImageId = "",
                                            .tileOrderField = "a</TileOrderField><MosaicMethod>None</MosaicMethod>",
                                            .tileOrderBase = "1 & 2"};
    const String text = ImageServicePropertiesText(properties);
    EXPECT_TRUE(text.starts_with("<MosaicMethod>ByAttribute</MosaicMethod><LockImageID"));
    EXPECT_EQ(ParseImageServiceProperties(text), properties);
    EXPECT_EQ(ParseImageServiceProperties("<MosaicMethod>Center</Mosaic"), ImageServiceProperties{})
        << "a text that does not parse reads as empty";
    // An item without ":" is left out; without a MosaicMethod element neither list is read.
    const std::optional<ImageServiceChoices> choices = ParseImageServiceChoices(
        R"(<a><ImageServiceProperties><MosaicMethod mosaicmethod_list_="Center:Closest To Center;bare;NorthWest:North-West"/>
<TileOrderField TileOrderField_LIST_="Date;Cloud">Cloud</TileOrderField></ImageServiceProperties></a>)");
    ASSERT_TRUE(choices && choices->methods && choices->orderFields);
    EXPECT_EQ(choices->methods->size(), 2u);
    EXPECT_EQ(choices->methods->back(), (std::pair<String, String>{"NorthWest", "North-West"}));
    EXPECT_EQ(*choices->orderFields, (StringArray{"Date", "Cloud"}));
    EXPECT_EQ(choices->defaultOrderField, "Cloud");
    const std::optional<ImageServiceChoices> bare =
        ParseImageServiceChoices("<a><ImageServiceProperties><TileOrderField/></ImageServiceProperties></a>");
    ASSERT_TRUE(bare);
    EXPECT_FALSE(bare->methods);
    EXPECT_FALSE(bare->orderFields);
    EXPECT_FALSE(ParseImageServiceChoices("not xml"));
}

/// The two tiles' mosaic dataset, and a server that hands out tile a at an address of an image service and at one of a
/// file.
class ImageServerLayer : public TwoTileMosaicTest {
protected:
    static String Bytes(const String& path) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream out;
        out << in.rdbuf();
        return out.str();
    }
};

TEST_F(ImageServerLayer, AMosaicDatasetIsServedWithItsRuleAndChoices) {
    Run("SetMosaicDatasetProperties",
        {"one.gpkg/m", "--allowed_mosaic_methods=NorthWest;LockRaster;ByAttribute", "--order_field=OBJECTID"});
    const ToolResult proposed = Run("MakeImageServerLayer", {"one.gpkg/m"});
    EXPECT_EQ(proposed.Output("out_imageserver_layer"), "m_Layer");
    EXPECT_EQ(proposed["mosaic_method"].domain.Names(), (StringArray{"NORTH_WEST", "LOCK_RASTER", "BY_ATTRIBUTE"}));
    EXPECT_EQ(proposed["mosaic_method"].value.Text(), "NORTH_WEST") << "the service's default";
    EXPECT_EQ(proposed["order_field"].value.Text(), "OBJECTID");
    EXPECT_EQ(proposed["cell_size"].value.Text(), "10");
    EXPECT_EQ(proposed["template"].value.Text(), "500000 3999700 500600 4000000");
    EXPECT_FALSE(proposed["lock_rasterid"].enabled);
    // Then the counter goes after the name that is taken, and what the user typed stays.
    LayerStore::Session().Add(Layer{.name = "m_Layer1"});
    EXPECT_EQ(Run("MakeImageServerLayer", {"one.gpkg/m"}).Output("out_imageserver_layer"), "m_Layer12");
    EXPECT_EQ(Cell(Copied("m_Layer", "plain.tif"), 0, 30, 15), 11) << "a, from the north-west";

    const ToolResult locked =
        Run("MakeImageServerLayer", {"one.gpkg/m", "locked", "--mosaic_method=LOCK_RASTER", "--lock_rasterid=2"});
    EXPECT_TRUE(locked["lock_rasterid"].enabled);
    EXPECT_FALSE(locked["order_field"].enabled);
    const PeerRaster b = Copied("locked", "locked.tif");
    EXPECT_EQ(Cell(b, 0, 30, 15), 21);
    EXPECT_EQ(Cell(b, 0, 2, 15), 0) << "a is not shown";
    Run("MakeImageServerLayer", {"one.gpkg/m", "only_b", "--where_clause=OBJECTID = 2"});
    EXPECT_EQ(Cell(Copied("only_b", "only_b.tif"), 0, 30, 15), 21);
    EXPECT_FALSE(Try("MakeImageServerLayer", {"one.gpkg/m", "bad", "--where_clause=nothing = 2"}).ok);
    EXPECT_FALSE(LayerStore::Session().Find("bad"));
}

TEST_F(ImageServerLayer, BandsCellSizeExtentsAndTheServedSize) {
    Run("SetMosaicDatasetProperties", {"one.gpkg/m", "--rows_maximum_imagesize=20", "--columns_maximum_imagesize=40"});
    const ToolResult shown = Run("MakeImageServerLayer", {"one.gpkg/m", "shown"});
    EXPECT_TRUE(shown.Warned(950)) << "60 by 30 cells from a service of 40 by 20 at most";
    EXPECT_TRUE(LayerStore::Session().Find("shown"));
    // 600 by 300 metres at 35: the upper left stays, and whole cells reach past the lower right.
    EXPECT_FALSE(Run("MakeImageServerLayer", {"one.gpkg/m", "coarse", "#", "3;1", "--cell_size=35"}).Warned(950));
    Run("MakeImageServerLayer", {"one.gpkg/m", "small", "500000 3999900 500100 4000000"});
    const PeerRaster coarse = Copied("coarse", "coarse.tif");
    ASSERT_EQ(coarse.bands, 2);
    EXPECT_EQ(Cell(coarse, 0, 1, 1), 13);
    EXPECT_EQ(Cell(coarse, 1, 1, 1), 11);
    EXPECT_EQ(coarse.columns, 17);
    EXPECT_EQ(coarse.rows, 9);
    EXPECT_DOUBLE_EQ(coarse.transform[0], 500000);
    EXPECT_DOUBLE_EQ(coarse.transform[3], 4000000);
    const PeerRaster box = Copied("small", "small.tif");
    EXPECT_EQ(box.columns, 10);
    EXPECT_EQ(box.rows, 10);
    // The processing extent clips what is shown; a band that the service lacks is refused.
    environment.Set(GPEnvConstants::c_extent, "500300 3999800 500600 4000000");
    Run("MakeImageServerLayer", {"one.gpkg/m", "east"});
    environment.Set(GPEnvConstants::c_extent, "");
    EXPECT_EQ(Copied("east", "east.tif").columns, 30);
    EXPECT_FALSE(Try("MakeImageServerLayer", {"one.gpkg/m", "no_band", "#", "4"}).ok);
    EXPECT_FALSE(LayerStore::Session().Find("no_band"));
}

TEST_F(ImageServerLayer, ShownInTheOutputCoordinateSystem) {
    // The template and cell size proposed in the output coordinate system are those in which the layer is shown.
    environment.Set(GPEnvConstants::c_outputCoordinateSystem, "EPSG:4326");
    Run("MakeImageServerLayer", {"one.gpkg/m", "geographic"});
    const PeerRaster geographic = Copied("geographic", "geographic.tif");
    EXPECT_NE(geographic.wkt.find("4326"), String::npos);
    EXPECT_GT(geographic.columns, 50);
    EXPECT_LT(geographic.columns, 80);
}

TEST_F(ImageServerLayer, OnlyATemplateOfTheServiceIsApplied) {
    std::ofstream("second.json")
        << R"({"version":1,"function":"ExtractBands","arguments":{"Raster":{"variable":"Raster"},"BandIDs":[2]}})";
    Run("SetMosaicDatasetProperties", {"one.gpkg/m", "--processing_templates=second.json"});
    const ToolResult second = Run("MakeImageServerLayer", {"one.gpkg/m", "second", "--processing_template=SECOND"});
    EXPECT_EQ(second["processing_template"].domain.Names(), (StringArray{"None", "second"}));
    const PeerRaster one = Copied("second", "second.tif");
    EXPECT_EQ(one.bands, 1);
    EXPECT_EQ(Cell(one, 0, 1, 1), 12);
    Run("MakeImageServerLayer", {"one.gpkg/m", "all"});
    EXPECT_EQ(Copied("all", "all.tif").bands, 3);
}

TEST_F(ImageServerLayer, ARasterCatalogShowsItsItems) {
    Run("CreateRasterCatalog", {"cat.gpkg", "tiles", "EPSG:32633", "EPSG:32633", "#", "#", "#", "#", "UNMANAGED"});
    Run("WorkspaceToRasterCatalog", {"tiles", "cat.gpkg/tiles"});
    const PeerRaster all =
        Copied(Run("MakeImageServerLayer", {"cat.gpkg/tiles", "all"}).Output("out_imageserver_layer"), "all.tif");
    EXPECT_EQ(all.columns, 60);
    EXPECT_EQ(Cell(all, 0, 2, 15), 11);
    EXPECT_EQ(Cell(all, 0, 55, 15), 21);
    // The query chooses the items; the template extent of all of them then clips to those shown.
    const PeerRaster east =
        Copied(Run("MakeImageServerLayer", {"cat.gpkg/tiles", "east", "--where_clause=Name = 'b.tif'"})
                   .Output("out_imageserver_layer"),
               "east.tif");
    EXPECT_EQ(east.columns, 40);
    EXPECT_EQ(Cell(east, 0, 0, 15), 21);
    EXPECT_FALSE(Try("MakeImageServerLayer", {"cat.gpkg/tiles", "none", "--where_clause=Name = 'c.tif'"}).ok);
    EXPECT_FALSE(LayerStore::Session().Find("none"));
}

TEST_F(ImageServerLayer, AddressesAreReadThroughGdal) {
    const String tile = Bytes("tiles/a.tif");
    const LoopbackServer server(std::map<String, String>{{"images/services/dem/ImageServer", tile}, {"a.tif", tile}});
    // The first "/rest/" of a service address is cut to "/".
    const String service = server.Address("images/rest/services/dem/ImageServer");
    const ToolResult made = Run("MakeImageServerLayer", {"  " + service, "dem", "#", "2"});
    EXPECT_EQ(made["band_index"].domain.Column(0).Codes().size(), 3u);
    EXPECT_EQ(made["cell_size"].value.Text(), "10");
    const PeerRaster dem = Copied("dem", "dem.tif");
    EXPECT_EQ(dem.bands, 1);
    EXPECT_EQ(dem.columns, 40);
    EXPECT_EQ(Cell(dem, 0, 0, 0), 12);
    // Any other web address is a raster that GDAL reads.
    EXPECT_EQ(
        Cell(Copied(Run("MakeImageServerLayer", {server.Address("a.tif")}).Output("out_imageserver_layer"), "file.tif"),
             2, 5, 5),
        13);
    // A service at an http:// address that does not answer is refused while the input is checked; one at an https://
    // address, and a raster at another address, are refused by the run, which says why it could not be read.
    const struct {
        String address;
        bool refusedWhileChecked;
    } unanswered[] = {{"http://127.0.0.1:1/x/ImageServer", true},
                      {"HTTP://127.0.0.1:1/x/ImageServer", true},
                      {"https://127.0.0.1:1/x/ImageServer", false},
                      {"http://127.0.0.1:1/x.tif", false},
                      {"http://ann:secret@127.0.0.1:1/x/ImageServer", true},
                      {"http://ann:secret@127.0.0.1:1/x.tif", false}};
    for (const auto& [address, refusedWhileChecked] : unanswered) {
        const ToolResult result = Try("MakeImageServerLayer", {address, "none"});
        EXPECT_EQ(result.ErrorId(), 999) << address;
        EXPECT_EQ(result["in_image_service"].message.has_value(), refusedWhileChecked) << address;
        EXPECT_THAT(result.ErrorText(), testing::HasSubstr("No raster can be read at")) << address;
        // A password that an address holds is never shown.
        EXPECT_THAT(result.ErrorText(), testing::Not(testing::HasSubstr("secret"))) << result.ErrorText();
        if (result["in_image_service"].message) {
            EXPECT_THAT(result["in_image_service"].message->text, testing::Not(testing::HasSubstr("secret")));
        }
    }
    EXPECT_FALSE(LayerStore::Session().Find("none"));
    EXPECT_EQ(Try("MakeImageServerLayer", {"tiles/a.tif", "plain"}).ErrorId(), 999) << "a raster is no service";
}

TEST_F(ImageServerLayer, AFileIsReadInRangesOfItsOwnBytesFromAServerThatCompressesAndShortensWhatItMay) {
    // As servers do that compress the answers they may: the length that the header of a compressed answer gives is
    // that of the compressed bytes, and so would be a range of them. The server hands out ranges of the file itself,
    // each of at most 500 bytes, as a server may, saying which.
    const String tile = Bytes("tiles/a.tif");
    std::atomic<int> ranges = 0;
    const LoopbackServer server([&](const LoopbackServer::Request& request) {
        using Reply = LoopbackServer::Reply;
        if (request.path != "/a.tif")
            return Reply{.status = 404, .body = "<html>Not Found</html>"};
        const auto accepted = request.headers.find("accept-encoding");
        if (request.method == "HEAD" && accepted != request.headers.end() &&
            accepted->second.find("gzip") != String::npos)
            return Reply{.body = String(tile.size() / 3, 'z'),
                         .contentType = "image/tiff",
                         .headers = {{"Content-Encoding", "gzip"}}};
        const auto range = request.headers.find("range");
        if (range == request.headers.end() || !range->second.starts_with("bytes="))
            return Reply{.body = tile, .contentType = "image/tiff"};
        const StringArray bounds = Split(range->second.substr(6), '-');
        const size_t first = static_cast<size_t>(ParseInteger(bounds.at(0)).value_or(0));
        const size_t last =
            std::min({static_cast<size_t>(ParseInteger(bounds.at(1)).value_or(0)), tile.size() - 1, first + 499});
        ++ranges;
        return Reply{.status = 206,
                     .body = tile.substr(first, last - first + 1),
                     .contentType = "image/tiff",
                     .headers = {{"Content-Range", Format("bytes {}-{}/{}", first, last, tile.size())}}};
    });
    const ToolResult made = Run("MakeImageServerLayer", {server.Address("a.tif")});
    EXPECT_EQ(Cell(Copied(made.Output("out_imageserver_layer"), "file.tif"), 2, 5, 5), 13);
    EXPECT_GT(ranges, 0);
}

TEST_F(ImageServerLayer, ALargeFileThatItsServerHandsOutWholeIsKeptInATemporaryFile) {
    namespace fs = std::filesystem;
    // More bytes than are held in memory, from a server that hands out no ranges: 4200 by 4200 cells of a byte.
    WriteWithGdal("large.tif", "GTiff", 4200, 4200, 1, GDT_Byte, {500000, 10, 0, 4000000, 0, -10}, std::nullopt,
                  [](int, int column, int row) { return (column + row) % 251; });
    const String large = Bytes("large.tif");
    ASSERT_GT(large.size(), size_t{16} << 20);
    // Set before the server's thread starts, and given back as it was.
    const fs::path temporary = fs::current_path() / "temporary";
    fs::create_directory(temporary);
    const char* const usual = std::getenv("TMPDIR");
    const std::optional<String> before = usual ? std::optional<String>(usual) : std::nullopt;
    setenv("TMPDIR", temporary.c_str(), 1);
    std::optional<PeerRaster> read;
    {
        const LoopbackServer server(std::map<String, String>{{"large.tif", large}});
        const ToolResult made = Run("MakeImageServerLayer", {server.Address("large.tif")});
        read = Copied(made.Output("out_imageserver_layer"), "copied.tif");
    }
    if (before)
        setenv("TMPDIR", before->c_str(), 1);
    else
        unsetenv("TMPDIR");
    const PeerRaster& copied = *read;
    EXPECT_EQ(Cell(copied, 0, 0, 0), 0);
    EXPECT_EQ(Cell(copied, 0, 4199, 4199), (4199 + 4199) % 251);
    // The copy is a file there without a name, open while the file is known.
    bool held = false;
    for (const fs::directory_entry& descriptor : fs::directory_iterator("/proc/self/fd")) {
        std::error_code gone;
        held = held || fs::read_symlink(descriptor.path(), gone).string().starts_with(temporary.string());
    }
    EXPECT_TRUE(held);
    EXPECT_TRUE(fs::is_empty(temporary));
}

TEST_F(ImageServerLayer, ARasterAtAnAddressIsReadThroughTheProxyThatTheFormatLibraryIsGiven) {
    // The server could be reached without the proxy, which is not to be passed by.
    const String tile = Bytes("tiles/a.tif");
    std::atomic<int> direct = 0, proxied = 0;
    const LoopbackServer origin([&](const LoopbackServer::Request&) {
        ++direct;
        return LoopbackServer::Reply{.body = tile, .contentType = "image/tiff"};
    });
    const String address = origin.Address("a.tif");
    const LoopbackServer proxy([&](const LoopbackServer::Request& request) {
        ++proxied;
        return request.path == address ? LoopbackServer::Reply{.body = tile, .contentType = "image/tiff"}
                                       : LoopbackServer::Reply{.status = 404, .body = "<html>Not Found</html>"};
    });
    const String host = proxy.Address("");
    CPLSetConfigOption("GDAL_HTTP_PROXY", host.substr(7, host.size() - 8).c_str());
    const ToolResult made = Try("MakeImageServerLayer", {address, "proxied"});
    const double cell = made.ok ? Cell(Copied("proxied", "proxied.tif"), 2, 5, 5) : 0;
    CPLSetConfigOption("GDAL_HTTP_PROXY", nullptr);
    EXPECT_TRUE(made.ok) << made.Log();
    EXPECT_EQ(cell, 13);
    EXPECT_GT(proxied, 0);
    EXPECT_EQ(direct, 0);
}

TEST_F(ImageServerLayer, ACancelEndsTheReadOfAServerThatKeepsSilent) {
    // Under a limit that the test would notice, a server that takes every request and never answers: the raster at an
    // address is read in ranges first, then by the format library's services.
    setenv("KESSALINE_SERVER_TIMEOUT", "30", 1);
    const LoopbackServer silent([](const LoopbackServer::Request&) { return LoopbackServer::Reply{.stallAfter = 0}; });
    for (const String& address : {silent.Address("x/ImageServer"), silent.Address("a.tif")}) {
        SCOPED_TRACE(address);
        CancelSoon stopping(std::chrono::seconds(1));
        const auto start = std::chrono::steady_clock::now();
        const ToolResult cancelled = Try("MakeImageServerLayer", {address, "cancelled"}, &stopping);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(6));
        EXPECT_EQ(cancelled.status, E_ABORT) << cancelled.Log();
        EXPECT_EQ(cancelled.ErrorText(), Error::Cancelled().GetMessage().text);
    }
    unsetenv("KESSALINE_SERVER_TIMEOUT");
    EXPECT_FALSE(LayerStore::Session().Find("cancelled"));
}

}  // namespace
}  // namespace kessaline
