// Rasters that the format library reads from web servers by fetches of its own: the tiles of a service that a file of
// the library describes.

#include <chrono>
#include <cstdlib>

#include "platform/directories.h"
#include "support/gdal_peer.h"
#include "support/loopback_server.h"
#include "support/tool_test.h"

namespace kessaline {
namespace {

class LibraryFetches : public ToolTest {
protected:
    void SetUp() override {
        ToolTest::SetUp();
        // Under a limit that the test would notice.
        setenv("KESSALINE_SERVER_TIMEOUT", "30", 1);
    }
    void TearDown() override {
        unsetenv("KESSALINE_SERVER_TIMEOUT");
        ToolTest::TearDown();
    }

    /// A tile of 256 by 256 cells of three bands, as a PNG: the cells of the bands hold 0, 10 and 20.
    static String Tile() {
        WriteWithGdal("tile.tif", "GTiff", 256, 256, 3, GDT_Byte, {0, 1, 0, 0, 0, -1}, std::nullopt,
                      [](int band, int, int) { return 10.0 * band; });
        CopyWithGdal("tile.tif", "tile.png", "PNG", {});
        return ReadFile("tile.png");
    }

    /// A file of the format library that describes the tiles at `base`, one tile of the whole world.
    static void DescribeTiles(const String& path, const String& base) {
        ReplaceFile(path, Format(R"(<GDAL_WMS><Service name="TMS"><ServerUrl>{}/${{z}}/${{x}}/${{y}}.png</ServerUrl>
            </Service><DataWindow><UpperLeftX>-20037508.34</UpperLeftX><UpperLeftY>20037508.34</UpperLeftY>
            <LowerRightX>20037508.34</LowerRightX><LowerRightY>-20037508.34</LowerRightY><TileLevel>0</TileLevel>
            <TileCountX>1</TileCountX><TileCountY>1</TileCountY><YOrigin>top</YOrigin></DataWindow>
            <Projection>EPSG:3857</Projection><BlockSizeX>256</BlockSizeX><BlockSizeY>256</BlockSizeY>
            <BandsCount>3</BandsCount></GDAL_WMS>)",
                                 base));
    }
};

TEST_F(LibraryFetches, ACancelEndsTheTilesOfAServiceThatKeepsSilent) {
    // Tiles that come are read as before.
    const LoopbackServer serving(std::map<String, String>{{"tiles/0/0/0.png", Tile()}});
    DescribeTiles("served.xml", serving.Address("tiles"));
    Run("CopyRaster", {"served.xml", "served.tif"});
    const PeerRaster served = ReadWithGdal("served.tif");
    EXPECT_EQ(served.cells.at(2).at(5 * 256 + 5), 20);
    // A server that takes every request and never answers.
    const LoopbackServer silent([](const LoopbackServer::Request&) { return LoopbackServer::Reply{.stallAfter = 0}; });
    DescribeTiles("silent.xml", silent.Address("tiles"));
    CancelSoon stopping(std::chrono::seconds(1));
    const auto start = std::chrono::steady_clock::now();
    const ToolResult cancelled = Try("CopyRaster", {"silent.xml", "silent.tif"}, &stopping);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(6));
    EXPECT_EQ(cancelled.status, E_ABORT) << cancelled.Log();
    EXPECT_EQ(cancelled.ErrorText(), Error::Cancelled().GetMessage().text);
}

}  // namespace
}  // namespace kessaline
