#include <thread>

#include "host/data/mosaic/mosaic_operations.h"
#include "platform/directories.h"
#include "support/gdal_peer.h"
#include "support/loopback_server.h"
#include "support/tool_test.h"

namespace kessaline {
namespace {

namespace fs = std::filesystem;

class DownloadRasters : public ToolTest {
protected:
    DownloadRasters() {
        fs::create_directories("survey/2024/east");
        WriteWithGdal("survey/2024/west.tif", "GTiff", 10, 10, 1, GDT_Byte, {500000, 10, 0, 4000100, 0, -10},
                      std::nullopt, [](int, int c, int r) { return c + r; });
        WriteWithGdal("survey/2024/east/east.tif", "GTiff", 10, 10, 1, GDT_Byte, {500100, 10, 0, 4000100, 0, -10},
                      std::nullopt, [](int, int c, int) { return c; });
        MosaicDataset::Create("m.gpkg/images", {.reference = SpatialReference::FromEpsg(32633)});
        MosaicDataset mosaic = MosaicDataset::Open("m.gpkg/images");
        AddRasters(mosaic, {.inputs = {"survey"}}, [] {});
        mosaic.Finish();
        fs::create_directory("out");
    }
};

TEST_F(DownloadRasters, ChosenItemsOfAMosaicDataset) {
    // Never the whole service unasked; a query that chooses nothing fails.
    // Each failure of the tool's own is posted with number 1.
    const ToolResult unchosen = Try("DownloadRasters", {"m.gpkg/images", "out"});
    EXPECT_THAT(unchosen.ErrorText(), testing::HasSubstr("no selection is defined"));
    EXPECT_EQ(unchosen.ErrorId(), 1);
    const ToolResult none = Try("DownloadRasters", {"m.gpkg/images", "out", "Name = 'none'"});
    EXPECT_THAT(none.ErrorText(), testing::HasSubstr("no selection is returned"));
    EXPECT_EQ(none.ErrorId(), 1);

    // The items that the extent meets, their folders kept below the folder; the drive and staging parts go.
    Run("DownloadRasters",
        {"m.gpkg/images", "out", "#", "500150 4000020 500160 4000030", "#", "#", "#", "#", "#", "MAINTAIN_FOLDER"});
    const String kept = (fs::path("out") / fs::current_path().relative_path() / "survey/2024/east/east.tif").string();
    EXPECT_EQ(ReadWithGdal(kept).cells, ReadWithGdal("survey/2024/east/east.tif").cells);
    EXPECT_FALSE(fs::exists("out/west.tif"));

    // Clipped and converted, by name alone.
    Run("DownloadRasters", {"m.gpkg/images", "out", "Name = 'west'", "500000 4000000 500050 4000100", "CLIPPING",
                            "ALWAYS_CONVERT", "IMAGINE Image"});
    EXPECT_EQ(ReadWithGdal("out/west.img").columns, 5);
}

TEST_F(DownloadRasters, FilesOnServersArriveWholeOrNotAtAll) {
    const LoopbackServer server({{"tile.tif", ReadFile("survey/2024/west.tif")}});
    const ToolResult fetched = Run("DownloadRasters", {server.Address("tile.tif"), "out"});
    EXPECT_THAT(fetched.Log(), testing::HasSubstr("Downloading out/tile.tif"));
    EXPECT_EQ(ReadWithGdal("out/tile.tif").cells, ReadWithGdal("survey/2024/west.tif").cells);

    // An error page is no raster: nothing stays, and the run fails with the texts of the tool.
    const ToolResult missing = Try("DownloadRasters", {server.Address("gone.tif"), "out"});
    EXPECT_FALSE(missing.ok);
    EXPECT_THAT(missing.Log(), testing::HasSubstr("404"));
    EXPECT_THAT(missing.ErrorText(), testing::HasSubstr("no file is downloaded"));
    EXPECT_EQ(missing.ErrorId(), 1);
    EXPECT_FALSE(fs::exists("out/gone.tif"));
    EXPECT_FALSE(fs::exists("out/gone.tif.partial"));

    // A server's folders never lead out of the folder: ".." is a plain name there.
    const LoopbackServer escaping({{"x.tif", ReadFile("survey/2024/west.tif")}});
    Run("DownloadRasters",
        {escaping.Address("a/../../x.tif"), "out", "#", "#", "#", "#", "#", "#", "#", "MAINTAIN_FOLDER"});
    EXPECT_FALSE(fs::exists("x.tif"));
    EXPECT_TRUE(fs::exists("out/a/_/_/x.tif"));
}

TEST_F(DownloadRasters, InputsThatAreNoImageService) {
    // 999 is an address of a service's own protocol, and only of http://; a layer of anything else than a mosaic
    // dataset is 1158; any other text cannot be opened.
    MakeFeatures("f.gpkg/points", "", {{"POINT (500000 4000000)"}});
    MakeLayer("points", "f.gpkg/points");
    const std::pair<StringView, int> cases[] = {
        {"HTTP://host/rest/services/x/ImageServer", 999}, {"points", 1158}, {"nothing here", 229}};
    for (const auto& [input, id] : cases)
        EXPECT_EQ(Try("DownloadRasters", {String(input), "out"}).ErrorId(), id) << input;
    // A layer of the mosaic dataset gives the items that its query shows.
    Run("MakeMosaicLayer", {"m.gpkg/images", "eastern", "Name = 'east'"});
    Run("DownloadRasters", {"eastern", "out", "Name LIKE '%'"});
    EXPECT_TRUE(fs::exists("out/east.tif"));
    EXPECT_FALSE(fs::exists("out/west.tif"));
}

TEST_F(DownloadRasters, ServersThatKeepSilentAreGivenUpOnInTime) {
    // One that accepts the request and never answers, and one that stops sending half-way: each is given up on
    // after the seconds that the setting gives, in our words, and leaves nothing behind.
    const String tile = ReadFile("survey/2024/west.tif");
    setenv("KESSALINE_SERVER_TIMEOUT", "1", 1);
    for (const size_t sent : {size_t{0}, tile.size() / 2}) {
        SCOPED_TRACE(Format("{} bytes sent", sent));
        const LoopbackServer server([&](const LoopbackServer::Request&) {
            return LoopbackServer::Reply{
                .body = tile, .contentType = "image/tiff", .stallAfter = sent ? sent + 100 : 0};
        });
        const auto start = std::chrono::steady_clock::now();
        const ToolResult silent = Try("DownloadRasters", {server.Address("tile.tif"), "out"});
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
        EXPECT_FALSE(silent.ok);
        EXPECT_THAT(silent.Log(), testing::HasSubstr("127.0.0.1:"));
        EXPECT_THAT(silent.Log(), testing::HasSubstr("gave no answer in time"));
        EXPECT_FALSE(fs::exists("out/tile.tif"));
        EXPECT_FALSE(fs::exists("out/tile.tif.partial"));
    }
    unsetenv("KESSALINE_SERVER_TIMEOUT");

    // Under the usual limit, a cancel is heard while the server keeps silent.
    const LoopbackServer silent([](const LoopbackServer::Request&) { return LoopbackServer::Reply{.stallAfter = 0}; });
    CancelSoon stopping;
    const auto start = std::chrono::steady_clock::now();
    const ToolResult cancelled = Try("DownloadRasters", {silent.Address("tile.tif"), "out"}, &stopping);
    EXPECT_EQ(cancelled.status, E_ABORT);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    EXPECT_FALSE(fs::exists("out/tile.tif.partial"));
}

}  // namespace
}  // namespace kessaline
