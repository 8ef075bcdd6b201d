// Rasters that the format library reads from web servers by fetches of its own: the tiles of a service that a file of
// the library describes.

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <set>
#include <thread>

#include <arpa/inet.h>
#include <cpl_conv.h>
#include <cpl_http.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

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

    /// A raster of 20 by 20 cells that hold 7.
    static String Raster() {
        WriteWithGdal("a.tif", "GTiff", 20, 20, 1, GDT_Byte, {500000, 10, 0, 4000000, 0, -10}, std::nullopt,
                      [](int, int, int) { return 7.0; });
        return ReadFile("a.tif");
    }

    /// The raster at the address, read through a layer.
    double CellAt(const String& address) {
        Run("MakeImageServerLayer", {address, "web"});
        Run("CopyRaster", {"web", "web.tif"});
        return ReadWithGdal("web.tif").cells.at(0).at(0);
    }

    /// The capabilities of a WMTS service, in a file, of one layer of one tile of the whole world at `base`.
    static void DescribeService(const String& path, const String& base) {
        ReplaceFile(path, Format(R"(<Capabilities xmlns="http://www.opengis.net/wmts/1.0"
            xmlns:ows="http://www.opengis.net/ows/1.1" version="1.0.0"><Contents><Layer>
            <ows:Identifier>l</ows:Identifier><Style isDefault="true"><ows:Identifier>default</ows:Identifier></Style>
            <Format>image/png</Format><TileMatrixSetLink><TileMatrixSet>world</TileMatrixSet></TileMatrixSetLink>
            <ResourceURL format="image/png" resourceType="tile"
                template="{}/{{TileMatrix}}/{{TileCol}}/{{TileRow}}.png"/></Layer><TileMatrixSet>
            <ows:Identifier>world</ows:Identifier><ows:SupportedCRS>urn:ogc:def:crs:EPSG::3857</ows:SupportedCRS>
            <TileMatrix><ows:Identifier>0</ows:Identifier><ScaleDenominator>559082264.0287178</ScaleDenominator>
            <TopLeftCorner>-20037508.3428 20037508.3428</TopLeftCorner><TileWidth>256</TileWidth>
            <TileHeight>256</TileHeight><MatrixWidth>1</MatrixWidth><MatrixHeight>1</MatrixHeight></TileMatrix>
            </TileMatrixSet></Contents></Capabilities>)",
                                 base));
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
    // Tiles that come are read, in a file of the library's own and by a service's capabilities.
    const LoopbackServer serving(std::map<String, String>{{"tiles/0/0/0.png", Tile()}});
    const LoopbackServer silent([](const LoopbackServer::Request&) { return LoopbackServer::Reply{.stallAfter = 0}; });
    const auto files = std::to_array<std::pair<String, void (*)(const String&, const String&)>>(
        {{"tms", &DescribeTiles}, {"wmts", &DescribeService}});
    for (const auto& [kind, describe] : files) {
        SCOPED_TRACE(kind);
        describe(kind + "_served.xml", serving.Address("tiles"));
        Run("CopyRaster", {kind + "_served.xml", kind + "_served.tif"});
        EXPECT_EQ(ReadWithGdal(kind + "_served.tif").cells.at(2).at(5 * 256 + 5), 20);
        // A server that takes every request and never answers.
        describe(kind + "_silent.xml", silent.Address("tiles"));
        CancelSoon stopping(std::chrono::seconds(1));
        const auto start = std::chrono::steady_clock::now();
        const ToolResult cancelled = Try("CopyRaster", {kind + "_silent.xml", kind + "_silent.tif"}, &stopping);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(6));
        EXPECT_EQ(cancelled.status, E_ABORT) << cancelled.Log();
        EXPECT_EQ(cancelled.ErrorText(), Error::Cancelled().GetMessage().text);
    }
}

TEST_F(LibraryFetches, ARequestThatTheServerCannotAnswerForNowIsSentAgainAsTheLibrarysSettingsSay) {
    // A server that is busy for the first requests it takes, then hands out the raster; it notes what was asked.
    const String raster = Raster();
    std::atomic<int> busy = 0;
    std::mutex noting;
    std::vector<String> asked;
    const LoopbackServer server([&](const LoopbackServer::Request& request) {
        const auto range = request.headers.find("range");
        {
            const std::lock_guard lock(noting);
            asked.push_back(request.method + " " + (range == request.headers.end() ? String() : range->second));
        }
        if (busy-- > 0)
            return LoopbackServer::Reply{.status = 503, .body = "<html>Busy</html>"};
        return LoopbackServer::Reply{.body = raster, .contentType = "image/tiff"};
    });
    // Without the settings, it is not asked again.
    busy = 1000;
    const ToolResult refused = Try("MakeImageServerLayer", {server.Address("a.tif"), "web"});
    EXPECT_THAT(refused.ErrorText(), testing::HasSubstr("(HTTP 503)"));
    // With them, the same request is sent again, and the third is answered.
    asked.clear();
    busy = 2;
    CPLSetConfigOption("GDAL_HTTP_MAX_RETRY", "2");
    CPLSetConfigOption("GDAL_HTTP_RETRY_DELAY", "0.1");
    const double cell = CellAt(server.Address("a.tif"));
    CPLSetConfigOption("GDAL_HTTP_MAX_RETRY", nullptr);
    CPLSetConfigOption("GDAL_HTTP_RETRY_DELAY", nullptr);
    EXPECT_EQ(cell, 7);
    ASSERT_GE(asked.size(), 3u);
    EXPECT_EQ(asked[1], asked[0]);
    EXPECT_EQ(asked[2], asked[0]);
}

TEST_F(LibraryFetches, TheLibrarysSettingsOfItsFetchesGoWithEachRequest) {
    // A server that takes a login offered by digest alone, and notes the other lines of each request's header.
    const String raster = Raster();
    std::mutex noting;
    std::map<String, String> seen;
    const LoopbackServer server([&](const LoopbackServer::Request& request) {
        const std::lock_guard lock(noting);
        for (const char* name : {"x-key", "x-list", "cookie"})
            if (const auto found = request.headers.find(name); found != request.headers.end())
                seen[name] = found->second;
        const auto login = request.headers.find("authorization");
        if (login == request.headers.end() || !login->second.starts_with("Digest ") ||
            login->second.find("username=\"alice\"") == String::npos)
            return LoopbackServer::Reply{
                .status = 401,
                .body = "<html>Login</html>",
                .headers = {{"WWW-Authenticate", R"(Digest realm="maps", nonce="5e1f", qop="auth")"}}};
        return LoopbackServer::Reply{.body = raster, .contentType = "image/tiff"};
    });
    const std::pair<const char*, const char*> settings[] = {
        {"GDAL_HTTP_USERPWD", "alice:secret"},
        {"GDAL_HTTP_AUTH", "DIGEST"},
        {"GDAL_HTTP_HEADERS", R"(X-Key: k1,X-List: "a, \"b\"")"},
        {"GDAL_HTTP_COOKIE", "session=9"},
    };
    for (const auto& [option, value] : settings)
        CPLSetConfigOption(option, value);
    const ToolResult made = Try("MakeImageServerLayer", {server.Address("a.tif"), "web"});
    for (const auto& [option, value] : settings)
        CPLSetConfigOption(option, nullptr);
    EXPECT_TRUE(made.ok) << made.Log();
    EXPECT_EQ(seen["x-key"], "k1");
    EXPECT_EQ(seen["x-list"], R"(a, "b")");
    EXPECT_EQ(seen["cookie"], "session=9");
}

TEST_F(LibraryFetches, AFetchLeftToTheLibraryKeepsTheProgressFunctionOfItsCaller) {
    const String raster = Raster();
    const LoopbackServer serving(std::map<String, String>{{"a.tif", raster}});
    // The library is started as a run starts it.
    EXPECT_EQ(CellAt(serving.Address("a.tif")), 7);
    // An option that our requests do not take leaves the fetch to the library's own.
    int heard = 0;
    const char* const options[] = {"HTTP_VERSION=1.1", nullptr};
    CPLHTTPResult* const fetched = CPLHTTPFetchEx(
        serving.Address("a.tif").c_str(), options,
        [](double, const char*, void* count) {
            ++*static_cast<int*>(count);
            return TRUE;
        },
        &heard, nullptr, nullptr);
    ASSERT_NE(fetched, nullptr);
    EXPECT_EQ(fetched->nStatus, 0) << (fetched->pszErrBuf ? fetched->pszErrBuf : "");
    EXPECT_EQ(String(reinterpret_cast<const char*>(fetched->pabyData), static_cast<size_t>(fetched->nDataLen)), raster);
    CPLHTTPDestroyResult(fetched);
    EXPECT_GT(heard, 0);
}

TEST_F(LibraryFetches, AnAddressThatTookNoConnectionInTheUsersLimitIsAskedAgainOnceThatLimitHasPassed) {
    // A server whose queue of connections is full, so that a connection waits, until it begins to take them.
    const String raster = Raster();
    const LoopbackListener listener = ListenOnLoopback(0);
    const int listening = listener.socket;
    const int waiting = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_EQ(connect(waiting, reinterpret_cast<const sockaddr*>(&listener.address), sizeof listener.address), 0);
    const String at = Format("http://127.0.0.1:{}/a.tif", listener.Port());
    CPLSetConfigOption("GDAL_HTTP_CONNECTTIMEOUT", "1");
    const ToolResult late = Try("MakeImageServerLayer", {at, "late"});
    EXPECT_THAT(late.ErrorText(), testing::HasSubstr("gave no answer in time")) << late.Log();
    close(waiting);
    std::thread answering([&] {
        for (int client; (client = accept(listening, nullptr, nullptr)) >= 0; close(client)) {
            String request;
            char bytes[4096];
            for (ssize_t got;
                 request.find("\r\n\r\n") == String::npos && (got = recv(client, bytes, sizeof bytes, 0)) > 0;)
                request.append(bytes, static_cast<size_t>(got));
            const String answer = Format("HTTP/1.1 200 OK\r\nContent-Type: image/tiff\r\nContent-Length: {}\r\n"
                                         "Connection: close\r\n\r\n{}",
                                         raster.size(), request.starts_with("HEAD") ? String() : raster);
            send(client, answer.data(), answer.size(), MSG_NOSIGNAL);
        }
    });
    // Past the user's limit, the address is asked again.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    const ToolResult made = Try("MakeImageServerLayer", {at, "web"});
    CPLSetConfigOption("GDAL_HTTP_CONNECTTIMEOUT", nullptr);
    shutdown(listening, SHUT_RDWR);
    close(listening);
    answering.join();
    EXPECT_TRUE(made.ok) << made.Log();
}

TEST_F(LibraryFetches, ACancelEndsAReadThroughTheProxyThatTheLibraryIsGiven) {
    // A proxy that takes every request and never answers.
    const LoopbackServer origin([](const LoopbackServer::Request&) { return LoopbackServer::Reply{}; });
    const LoopbackServer proxy([](const LoopbackServer::Request&) { return LoopbackServer::Reply{.stallAfter = 0}; });
    const String host = proxy.Address("");
    CPLSetConfigOption("GDAL_HTTP_PROXY", host.substr(7, host.size() - 8).c_str());
    CancelSoon stopping(std::chrono::seconds(1));
    const auto start = std::chrono::steady_clock::now();
    const ToolResult cancelled = Try("MakeImageServerLayer", {origin.Address("a.tif"), "web"}, &stopping);
    const auto took = std::chrono::steady_clock::now() - start;
    CPLSetConfigOption("GDAL_HTTP_PROXY", nullptr);
    EXPECT_LT(took, std::chrono::seconds(6));
    EXPECT_EQ(cancelled.status, E_ABORT) << cancelled.Log();
}

}  // namespace
TEST_F(LibraryFetches, ARasterAtAnAddressIsAnInputOfTheRasterToolsAndOnlyTheFileNamedIsAskedFor) {
    const String raster = Raster();
    std::mutex guard;
    std::set<String> asked;
    const LoopbackServer server([&](const LoopbackServer::Request& request) {
        const std::scoped_lock lock(guard);
        asked.insert(request.path);
        if (request.path == "/a.tif")
            return LoopbackServer::Reply{.body = raster, .contentType = "image/tiff"};
        return LoopbackServer::Reply{.status = 404, .body = "<html>None</html>"};
    });
    for (const String& input : {server.Address("a.tif"), "/vsicurl/" + server.Address("a.tif")}) {
        SCOPED_TRACE(input);
        std::filesystem::remove("copy.tif");
        Run("CopyRaster", {input, "copy.tif"});
        EXPECT_EQ(ReadWithGdal("copy.tif").cells.at(0).at(0), 7);
    }
    // No file that may lie beside a raster on a disk, such as its .aux.xml or .ovr, is looked for on the server.
    EXPECT_EQ(asked, std::set<String>{"/a.tif"});
    EXPECT_THAT(Try("CopyRaster", {server.Address("none.tif"), "none.tif"}).ErrorText(),
                testing::AllOf(testing::HasSubstr(server.Address("none.tif")), testing::HasSubstr("HTTP 404")));
}

TEST_F(LibraryFetches, AServerThatAFileNamesIsSaidOnceAndADatabaseThatItNamesIsNeverOpened) {
    const String raster = Raster();
    std::atomic<int> asked = 0;
    const LoopbackServer server([&](const LoopbackServer::Request& request) {
        ++asked;
        if (request.path.ends_with("page.tif"))
            return LoopbackServer::Reply{.body = "<html>Sign in first</html>", .contentType = "text/html"};
        if (request.path.ends_with(".tif"))
            return LoopbackServer::Reply{.body = raster, .contentType = "image/tiff"};
        return LoopbackServer::Reply{.status = 404, .body = "<html>None</html>"};
    });
    const String origin = server.Address("").substr(0, server.Address("").size() - 1);
    const String said = Format("which the file names as a source: what the server sends is read with the file.");
    // The sources of a .vrt and the coordinate system that a GeoJSON links to, each read from the server.
    ReplaceFile("web.vrt", Format(R"(<VRTDataset rasterXSize="20" rasterYSize="20">
  <GeoTransform>500000, 10, 0, 4000000, 0, -10</GeoTransform>
  <VRTRasterBand dataType="Byte" band="1"><SimpleSource>
    <SourceFilename relativeToVRT="0">/vsicurl/{}</SourceFilename><SourceBand>1</SourceBand>
  </SimpleSource></VRTRasterBand>
</VRTDataset>)",
                                  server.Address("a.tif")));
    const ToolResult copied = Run("CopyRaster", {"web.vrt", "copy.tif"});
    EXPECT_EQ(ReadWithGdal("copy.tif").cells.at(0).at(0), 7);
    EXPECT_THAT(copied.Log(), testing::HasSubstr(Format("Reading web.vrt reaches the server {}, {}", origin, said)));
    // Also where the address is given as an option.
    ReplaceFile("options.vrt", ReplaceAll(ReadFile("web.vrt"), "/vsicurl/" + server.Address("a.tif"),
                                          "/vsicurl?use_head=no&amp;url=" + server.Address("a.tif")));
    const ToolResult optioned = Run("CopyRaster", {"options.vrt", "optioned.tif"});
    EXPECT_EQ(ReadWithGdal("optioned.tif").cells.at(0).at(0), 7);
    EXPECT_THAT(optioned.Log(),
                testing::HasSubstr(Format("Reading options.vrt reaches the server {}, {}", origin, said)));
    // Escaped, the address still reaches the server, which the format library asks for the file's size.
    ReplaceFile("escaped.vrt",
                ReplaceAll(ReadFile("web.vrt"), "/vsicurl/" + server.Address("a.tif"),
                           "/vsicurl?url=" + ReplaceAll(ReplaceAll(server.Address("a.tif"), ":", "%3A"), "/", "%2F")));
    EXPECT_THAT(Try("CopyRaster", {"escaped.vrt", "escaped.tif"}).Log(),
                testing::HasSubstr(Format("Reading escaped.vrt reaches the server {}, {}", origin, said)));
    // A server that answers with a page of its own in the place of the source is named with the source.
    ReplaceFile("page.vrt", ReplaceAll(ReadFile("web.vrt"), "a.tif", "page.tif"));
    EXPECT_THAT(Try("CopyRaster", {"page.vrt", "page.tif"}).ErrorText(),
                testing::HasSubstr(Format("Cannot read page.vrt: its source {} is no raster that can be read, as the "
                                          "server sends it: the server may have answered with a page of its own",
                                          server.Address("page.tif"))));
    ReplaceFile("linked.geojson",
                Format(R"({{"type":"FeatureCollection","crs":{{"type":"link","properties":{{"href":"{}",)"
                       R"("type":"proj4"}}}},"features":[{{"type":"Feature","properties":{{"a":1}},)"
                       R"("geometry":{{"type":"Point","coordinates":[1,2]}}}}]}})",
                       server.Address("system")));
    const ToolResult linked = Run("CopyFeatures", {"linked.geojson", "linked.gpkg/t"});
    EXPECT_THAT(linked.Log(),
                testing::HasSubstr(Format("Reading linked.geojson reaches the server {}, {}", origin, said)));
    const auto times = [](const String& log) {
        size_t count = 0;
        for (size_t at = log.find("reaches the server"); at != String::npos;
             at = log.find("reaches the server", at + 1))
            ++count;
        return count;
    };
    EXPECT_EQ(times(copied.Log()), 1u) << copied.Log();
    EXPECT_EQ(times(linked.Log()), 1u) << linked.Log();

    // A database, which the file would open with a connection and a login of its own: no connection is made.
    const LoopbackListener database = ListenOnLoopback(8);
    for (
        const String& vrt :
        {Format(
             R"(<OGRVRTDataSource><OGRVRTLayer name="l"><SrcDataSource>PG:host=127.0.0.1 port={} dbname=x )"
             R"(user=y password=secret connect_timeout=2</SrcDataSource><SrcLayer>t</SrcLayer></OGRVRTLayer></OGRVRTDataSource>)",
             database.Port()),
         Format(
             R"(<VRTDataset rasterXSize="2" rasterYSize="2"><VRTRasterBand dataType="Byte" band="1"><SimpleSource>)"
             R"(<SourceFilename>PG:host=127.0.0.1 port={} dbname=x table=t connect_timeout=2</SourceFilename></SimpleSource>)"
             R"(</VRTRasterBand></VRTDataset>)",
             database.Port())}) {
        ReplaceFile("db.vrt", vrt);
        const ToolResult refused = Try("GetCount", {"db.vrt"});
        EXPECT_THAT(refused.ErrorText(),
                    testing::HasSubstr("Cannot read db.vrt: it takes its rows from a database that it names by a PG: "
                                       "connection of its own, which a file that is read never opens here."));
        EXPECT_THAT(refused.Log(), testing::Not(testing::HasSubstr("secret")));
        pollfd waiting{.fd = database.socket, .events = POLLIN};
        EXPECT_EQ(::poll(&waiting, 1, 0), 0) << "a connection reached the database";
    }
    ::close(database.socket);
}

}  // namespace kessaline
