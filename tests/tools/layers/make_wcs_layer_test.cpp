/*
 * Cuts service addresses into their parts, then makes layers from coverage and image services that
 * run inside the test process and checks the cells, messages and requests that result. In the
 * fixture a tool's request reaches the loopback server, which hands its path to Answer and sends
 * back XML or a TIFF written by GDAL. The cell values tell the band and the side, so a copy made
 * by CopyRaster shows which part of the coverage a layer holds. Tests of failures, silence, logins
 * and counts start servers of their own. Environment variables belong to the whole process, so
 * tests that change them put them back.
 */
#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include <arpa/inet.h>
#include <cpl_conv.h>
#include <cpl_vsi.h>
#include <netinet/in.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <unistd.h>

#include "host/data/layer.h"
#include "host/data/raster/wcs_coverage.h"
#include "support/gdal_peer.h"
#include "support/loopback_server.h"
#include "support/tool_test.h"
#include "support/untrusted_server.h"

namespace kessaline {
namespace {

TEST(WcsAddress, CutIntoItsParts) {
    // The order of the keys matters: what follows "version=" is the version up to the end of the
    // text, so a coverage is found only ahead of it. Without a version, 1.0.0 is taken. Keys that
    // are not cut out stay in the base, which ends in a question mark even after "service=WCS&".
    const struct {
        StringView text, base, version, coverage;
    } cases[] = {
        {"http://h/wcs?coverage=dem&version=1.1.0", "http://h/wcs?", "1.1.0", "dem"},
        {"http://h/wcs?version=1.1.0&coverage=dem", "http://h/wcs?", "1.1.0&coverage=dem", ""},
        {"http://h/wcs?service=WCS&coverage=dem", "http://h/wcs?service=WCS&?", "1.0.0", "dem"},
        {"  http://h/wcs", "http://h/wcs?", "1.0.0", ""},
        {"http://h/wcs?COVERAGE=a/b&", "http://h/wcs?", "1.0.0", "a/b"},
    };
    for (const auto& c : cases) {
        const WcsAddress address = ParseWcsAddress(c.text);
        EXPECT_EQ(address.base, c.base) << c.text;
        EXPECT_EQ(address.version, c.version) << c.text;
        EXPECT_EQ(address.coverage, c.coverage) << c.text;
    }
    const std::vector<WcsCoverageEntry> offered{{"dem", "dem", "Elevation"}, {"a/b", "a\\b", "Other"}};
    // The label matches as well as the key does, and in any case of letters: ELEVATION finds the
    // entry labelled Elevation.
    EXPECT_EQ(ChooseWcsCoverage(offered, ParseWcsAddress("http://h/?coverage=ELEVATION"))->key, "dem");
    // The second text of an entry is matched too, but the key is what comes back, here with a
    // slash for the backslash.
    EXPECT_EQ(ChooseWcsCoverage(offered, ParseWcsAddress("http://h/?coverage=a\\b"))->key, "a/b");
    EXPECT_EQ(ChooseWcsCoverage(offered, ParseWcsAddress("http://h/"))->key, "dem") << "the first";
    // A name that is not offered gives nothing, unlike an address without a name, which gives the
    // first entry.
    EXPECT_FALSE(ChooseWcsCoverage(offered, ParseWcsAddress("http://h/?coverage=none")));
    // A login is no part of the service's address, and messages do not show its password.
    const WcsAddress login = ParseWcsAddress("http://al%69ce:p%3A@w@h/wcs?coverage=dem");
    EXPECT_EQ(login.base, "http://h/wcs?");
    // The login ends at the last @ before the host, so the password may hold a bare one. The
    // escapes are decoded after the cut: %69 is the i of alice and %3A a colon.
    EXPECT_EQ(login.login, (ServerLogin{"alice", "p:@w"}));
    // Colon and @ of the password are escaped on the way out, so the address can be cut again into
    // the same parts.
    EXPECT_EQ(WcsCoverageAddress(login, "dem"), "http://alice:p%3A%40w@h/wcs?coverage=dem");
    EXPECT_FALSE(ParseWcsAddress("http://h/wcs?coverage=a@b").login) << "an @ beyond the host";
    EXPECT_EQ(WithoutPassword("http://alice:p%3A@w@h/wcs"), "http://alice:***@h/wcs");
}

/// A coverage service of one coverage, "dem", of two bands of 10 m cells over 500000 to 500400 and 3999700 to
/// 4000000 in UTM 33N: band b holds 10 b + 1 west of 500200, 10 b + 2 east of it.
class WcsLayer : public ToolTest {
protected:
    // Keys are put in lower case, as clients differ in how they write them; values stay as sent,
    // with their escapes. A pair without an equals sign is skipped, a repeated key keeps its last
    // value, and a target without a question mark gives an empty map.
    static std::map<String, String> Query(const String& target) {
        std::map<String, String> keys;
        const size_t question = target.find('?');
        for (const String& pair : Split(question == String::npos ? String() : target.substr(question + 1), '&')) {
            const size_t equals = pair.find('=');
            if (equals != String::npos)
                keys[ToLower(pair.substr(0, equals))] = pair.substr(equals + 1);
        }
        return keys;
    }

    // Answers the three requests of the service by the "request" key and gives nullopt for other
    // requests, or for a box or size that makes no raster; the servers turn that into a 404. It is
    // static and needs no fixture object, so the handlers of other servers can call it too.
    static std::optional<String> Answer(const String& target) {
        const std::map<String, String> query = Query(target);
        const auto value = [&](StringView key) {
            const auto found = query.find(String(key));
            return found == query.end() ? String() : found->second;
        };
        const String request = ToLower(value("request"));
        if (request == "getcapabilities")
            return String(R"(<?xml version="1.0"?><WCS_Capabilities version="1.0.0" xmlns="http://www.opengis.net/wcs">
<ContentMetadata><CoverageOfferingBrief><name>dem</name><label>Elevation</label></CoverageOfferingBrief>
</ContentMetadata></WCS_Capabilities>)");
        // The grid limits include both ends, so 0 to 39 and 0 to 29 are 40 by 30 cells. The origin
        // is the centre of the upper left cell: 500005 is 500000 plus half a cell of 10 m, and
        // 3999995 is 4000000 less half a cell.
        if (request == "describecoverage")
            return String(R"(<?xml version="1.0"?>
<CoverageDescription version="1.0.0" xmlns="http://www.opengis.net/wcs" xmlns:gml="http://www.opengis.net/gml">
<CoverageOffering><name>dem</name><label>Elevation</label>
<lonLatEnvelope srsName="urn:ogc:def:crs:OGC:1.3:CRS84"><gml:pos>14.99 36.1</gml:pos><gml:pos>15 36.2</gml:pos>
</lonLatEnvelope><domainSet><spatialDomain>
<gml:Envelope srsName="EPSG:32633"><gml:pos>500000 3999700</gml:pos><gml:pos>500400 4000000</gml:pos></gml:Envelope>
<gml:RectifiedGrid dimension="2"><gml:limits><gml:GridEnvelope><gml:low>0 0</gml:low><gml:high>39 29</gml:high>
</gml:GridEnvelope></gml:limits><gml:axisName>x</gml:axisName><gml:axisName>y</gml:axisName>
<gml:origin><gml:pos>500005 3999995</gml:pos></gml:origin>
<gml:offsetVector>10 0</gml:offsetVector><gml:offsetVector>0 -10</gml:offsetVector></gml:RectifiedGrid>
</spatialDomain></domainSet><rangeSet><RangeSet><name>bands</name><label>bands</label></RangeSet></rangeSet>
<supportedCRSs><requestResponseCRSs>EPSG:32633</requestResponseCRSs></supportedCRSs>
<supportedFormats><formats>GeoTIFF</formats></supportedFormats></CoverageOffering></CoverageDescription>)");
        if (request != "getcoverage")
            return std::nullopt;
        // The box comes as xMin, yMin, xMax, yMax.
        const StringArray box = Split(value("bbox"), ',');
        const int columns = std::stoi(value("width")), rows = std::stoi(value("height"));
        if (box.size() != 4 || columns < 1 || rows < 1)
            return std::nullopt;
        const double xMin = std::stod(box[0]), yMin = std::stod(box[1]), xMax = std::stod(box[2]),
                     yMax = std::stod(box[3]);
        // The cell size follows from the box and the size asked for: 200 m in 20 columns gives
        // cells of 10 m.
        const double width = (xMax - xMin) / columns, height = (yMax - yMin) / rows;
        // The files under /vsimem are shared by the whole process, so each answer takes a number
        // of its own; the atomic counter keeps requests answered at the same time apart.
        static std::atomic<int> next{0};
        const String file = Format("/vsimem/coverage_{}.tif", next++);
        // The raster starts at its upper left corner and runs south, hence yMax and the negative
        // height.
        WriteWithGdal(file, "GTiff", columns, rows, 2, GDT_Byte, {xMin, width, 0, yMax, 0, -height}, std::nullopt,
                      [&](int band, int column, int) {
                          // The centre of a cell decides its side. With 10 m cells from 500000,
                          // column 19 is centred at 500195 and ends in 1, column 20 at 500205 and
                          // ends in 2. Bands count from 0 here, so the first holds 11 and 12, the
                          // second 21 and 22.
                          return 10 * (band + 1) + (xMin + (column + 0.5) * width < 500200 ? 1 : 2);
                      });
        vsi_l_offset length = 0;
        // TRUE removes the file from /vsimem and hands its buffer to the caller, so the bytes are
        // copied into the string first and then freed with CPLFree.
        GByte* bytes = VSIGetMemFileBuffer(file.c_str(), &length, TRUE);
        String tiff(reinterpret_cast<const char*>(bytes), static_cast<size_t>(length));
        CPLFree(bytes);
        return tiff;
    }

    LoopbackServer server{[](const LoopbackServer::Request& request) {
        const std::optional<String> answer = Answer(request.path);
        return answer ? LoopbackServer::Reply{.body = *answer, .contentType = "application/octet-stream"}
                      : LoopbackServer::Reply{.status = 404, .body = "<html>Not Found</html>"};
    }};
    // This must stay below server, as members are initialised in the order of their declaration
    // and the address needs a server that exists.
    const String service = server.Address("wcs");
};

TEST_F(WcsLayer, ShowsTheCoverageAsAsked) {
    // The box is the eastern half, 200 by 300 m, so 20 by 30 cells come back. Of the two bands
    // only the second is asked for, and its eastern cells hold 10 * 2 + 2 = 22.
    const ToolResult made = Run("MakeWCSLayer", {service + "?coverage=dem", "#", "500200 3999700 500400 4000000", "2"});
    EXPECT_EQ(made.Output("out_wcs_layer"), "dem_Layer");
    Run("CopyRaster", {"dem_Layer", "east.tif"});
    const PeerRaster east = ReadWithGdal("east.tif");
    ASSERT_EQ(east.bands, 1);
    EXPECT_EQ(east.columns, 20);
    EXPECT_EQ(east.rows, 30);
    EXPECT_EQ(east.cells[0][0], 22);
    // The whole coverage, where the address asks for none: the input then names the first.
    const ToolResult first = Run("MakeWCSLayer", {service, "whole", "#"});
    EXPECT_EQ(first["in_wcs_coverage"].value.Text(), service + "?coverage=dem");
    Run("CopyRaster", {"whole", "whole.tif"});
    const PeerRaster whole = ReadWithGdal("whole.tif");
    EXPECT_EQ(whole.bands, 2);
    EXPECT_EQ(whole.columns, 40);
    EXPECT_EQ(whole.cells[0][0], 11);
    // Cells are indexed by band and then by position along the rows, so 39 is the last cell of the
    // first row, in the east, and holds 22 in the second band.
    EXPECT_EQ(whole.cells[1][39], 22);
}

TEST_F(WcsLayer, AVersionBeforeTheCoverageAsksForTheFirst) {
    // All that follows "version=" is the version, so the address asks for no coverage; the service is still asked in
    // the version that the text begins with.
    const ToolResult made = Run("MakeWCSLayer", {service + "?version=1.0.0&coverage=none", "versioned"});
    // The service lists no coverage called none, so a run that took the name from this address
    // would be refused. The rewritten input names the first coverage and has lost the version.
    EXPECT_EQ(made["in_wcs_coverage"].value.Text(), service + "?coverage=dem");
    Run("CopyRaster", {"versioned", "versioned.tif"});
    EXPECT_EQ(ReadWithGdal("versioned.tif").cells[1][39], 22);
}

TEST_F(WcsLayer, ALayerOrLayerFileOfACoverageNamesItsCoverage) {
    // The source shows only the eastern half and band 2. A layer made from it that inherited the
    // clip or the band would have 20 columns, or start with 22 instead of 11.
    Run("MakeWCSLayer", {service + "?coverage=dem", "east", "500200 3999700 500400 4000000", "2"});
    Run("SaveLayerToFile", {"east", "east.lyr"});
    // The new layer shows the whole coverage, with its own bands.
    Run("MakeWCSLayer", {"east", "again", "#", "1"});
    Run("MakeWCSLayer", {"east.lyr", "from_file"});
    Run("CopyRaster", {"again", "again.tif"});
    Run("CopyRaster", {"from_file", "from_file.tif"});
    const PeerRaster again = ReadWithGdal("again.tif"), fromFile = ReadWithGdal("from_file.tif");
    EXPECT_EQ(again.bands, 1);
    EXPECT_EQ(again.columns, 40);
    EXPECT_EQ(again.cells[0][0], 11);
    EXPECT_EQ(fromFile.bands, 2);
    EXPECT_EQ(fromFile.cells[1][39], 22);
    // A layer file that does not exist is refused too.
    EXPECT_EQ(Try("MakeWCSLayer", {"none.lyr", "none"}).ErrorId(), 999);
}

TEST_F(WcsLayer, ShownInTheOutputCoordinateSystem) {
    // Validation proposes the coverage's extent in the output system; the layer is clipped and shown in it.
    environment.Set(GPEnvConstants::c_outputCoordinateSystem, "EPSG:4326");
    Run("MakeWCSLayer", {service + "?coverage=dem", "geographic"});
    Run("CopyRaster", {"geographic", "geographic.tif"});
    const PeerRaster geographic = ReadWithGdal("geographic.tif");
    EXPECT_NE(geographic.wkt.find("4326"), String::npos);
    // The easting 500000 is the central meridian of UTM zone 33, 15 degrees east, so the left edge
    // is known exactly. The tolerance of a thousandth of a degree is about 100 m on the ground.
    EXPECT_NEAR(geographic.transform[0], 15.0, 1e-3);
    EXPECT_NEAR(geographic.transform[3], 36.1447, 1e-3);
    // The cells are resampled into degrees, so the count need not be the 40 of the source; the
    // bound only rules out a much coarser grid.
    EXPECT_GT(geographic.columns, 30);
}

TEST_F(WcsLayer, NamesAndRefusals) {
    // With both names taken the result is dem_Layer12: the 2 is appended to dem_Layer1, the last
    // name tried, and does not replace its 1.
    LayerStore::Session().Add(Layer{.name = "dem_Layer"});
    LayerStore::Session().Add(Layer{.name = "dem_Layer1"});
    EXPECT_EQ(Run("MakeWCSLayer", {service + "?coverage=dem"}).Output("out_wcs_layer"), "dem_Layer12");
    // Validation refuses an http:// address that opens no coverage, and says why; the run refuses an https:// one.
    const ToolResult none = Try("MakeWCSLayer", {service + "?coverage=none", "x"});
    EXPECT_EQ(none.ErrorId(), 999);
    EXPECT_THAT(none.ErrorText(), testing::HasSubstr("lists no coverage none."));
    // Nothing answers at this port, so each scheme fails to download. The scheme is compared
    // without regard to case: HTTP sets a message on the input during validation as http does,
    // while HTTPS leaves the failure to the run.
    for (const String scheme : {"http", "HTTP", "HTTPS"}) {
        const ToolResult refused = Try("MakeWCSLayer", {scheme + "://127.0.0.1:1/wcs?coverage=slope"});
        EXPECT_EQ(refused["in_wcs_coverage"].message.has_value(), scheme != "HTTPS") << scheme;
        EXPECT_NE(refused.status, S_OK) << scheme;
        EXPECT_THAT(refused.ErrorText(), testing::HasSubstr("Cannot download")) << scheme;
        // It is named by its coverage all the same.
        EXPECT_EQ(refused["out_wcs_layer"].value.Text(), "slope_Layer") << scheme;
    }
    // A server given an empty map has no page to serve, so each request gets a 404, and the
    // message must carry that number.
    const LoopbackServer nothing(std::map<String, String>{});
    const ToolResult missing = Try("MakeWCSLayer", {nothing.Address("wcs") + "?coverage=dem", "w"});
    EXPECT_THAT(missing.ErrorText(), testing::HasSubstr("404")) << missing.Log();
    EXPECT_EQ(Try("MakeWCSLayer", {service + "?coverage=dem", "z", "#", "3"}).ErrorId(), 800) << "no band 3";
    // The refused band must not leave a layer behind under the name asked for.
    EXPECT_FALSE(LayerStore::Session().Find("z"));
}

TEST_F(WcsLayer, AServerThatGivesNoRasterIsToldInOurWordsWithWhatToDo) {
    // A server that fails in each of the usual ways, by its path.
    const LoopbackServer failing([](const LoopbackServer::Request& request) {
        const String path = request.path.substr(0, request.path.find('?'));
        // The sleep of 1.3 s outlasts the timeout of 1 s that GDAL is given for this address.
        if (path == "/slow/ImageServer")
            std::this_thread::sleep_for(std::chrono::milliseconds(1300));
        // Capabilities and description are answered as usual, so the coverage opens; the request
        // for cells falls through to the status 500 below.
        if (path == "/cells" && ToLower(request.path).find("getcoverage") == String::npos)
            return LoopbackServer::Reply{.body = *Answer(request.path), .contentType = "text/xml"};
        // Following this would make a remote server choose a file of this machine to read, so the
        // message must say that the redirect is not followed.
        if (path == "/elsewhere/ImageServer")
            return LoopbackServer::Reply{.status = 302, .headers = {{"Location", "file:///etc/hostname"}}};
        // The reference stands for U+000B, which XML 1.0 forbids even when it is written as a
        // reference. It lands in the label, the element that the expected message names.
        if (path == "/control")
            return LoopbackServer::Reply{.body = ReplaceAll(*Answer(request.path), "Elevation", "Ele&#11;vation"),
                                         .contentType = "text/xml"};
        // The page that is no raster comes with 200, so its failure shows only when the content is
        // read, not in the status. Paths without a case of their own get 404.
        const int status = path == "/login"                                    ? 401
                           : path == "/cells" || path == "/broken/ImageServer" ? 500
                           : path == "/page/ImageServer"                       ? 200
                                                                               : 404;
        return LoopbackServer::Reply{.status = status, .body = "<html>Not here</html>"};
    });
    const String base = failing.Address("");
    const struct {
        String address, said;
    } c_cases[] = {
        {base + "missing?coverage=dem", "its server has nothing at that address (HTTP 404). Check the address."},
        {base + "login?coverage=dem", "its server asks for a login (HTTP 401). Give a user and password"},
        {base + "broken/ImageServer", "its server failed as it answered (HTTP 500). Try again later"},
        {base + "page/ImageServer", "its server answers with something that no raster format reads"},
        {base + "elsewhere/ImageServer", "its server sends the request on to a file:// address, which is not "
                                         "followed: only http://, https:// and ftp:// addresses are read"},
        {"http://127.0.0.1:1/wcs?coverage=dem", "nothing answers at 127.0.0.1:1: no server takes connections there"},
        {"http://no-such-host.invalid/ImageServer", "no name server knows its host, no-such-host.invalid"},
        // The coverage is described, and its cells fail as they are fetched; the coverage is named by its address.
        {base + "cells?coverage=dem",
         Format("Cannot open the raster {}cells?: its server failed as it answered (HTTP 500)", base)},
        // Its description holds what XML does not allow, which the format library would refuse.
        {base + "control?coverage=dem",
         Format("The description of the coverage dem of {}control? cannot be written: a text that it would hold at "
                "line 1, in WCS_GDAL / CoverageOffering / label holds the character U+000B",
                base)},
    };
    // One that answers later than the reader waits.
    CPLSetConfigOption("GDAL_HTTP_TIMEOUT", "1");
    const ToolResult late = Try("MakeImageServerLayer", {base + "slow/ImageServer", "x"});
    // Null removes the option again, so the cases below run under the usual timeout.
    CPLSetConfigOption("GDAL_HTTP_TIMEOUT", nullptr);
    EXPECT_THAT(late.ErrorText(), testing::HasSubstr(Format("{} gave no answer in time. Try again later",
                                                            base.substr(7, base.size() - 8))));
    for (const auto& [address, said] : c_cases) {
        SCOPED_TRACE(address);
        // The address picks the tool: one that asks for a coverage goes to MakeWCSLayer, the
        // others to MakeImageServerLayer.
        const bool coverage = address.find("coverage=") != String::npos;
        const ToolResult refused = Try(coverage ? "MakeWCSLayer" : "MakeImageServerLayer", {address, "x"});
        EXPECT_FALSE(refused.ok);
        EXPECT_THAT(refused.ErrorText(), testing::HasSubstr(said));
        // The libraries' own words stay theirs.
        EXPECT_THAT(refused.ErrorText(), testing::Not(testing::ContainsRegex("returned error|HTTP error code|Could "
                                                                             "not|Couldn't|recogni[sz]ed|Failed "
                                                                             "to|libcurl|<WCS_GDAL>")));
    }
}

TEST_F(WcsLayer, AnHttpsAddressOfAServerThatTakesNoHttpsIsToldInOurWords) {
    // A web server that does not take https:// at its port answers the client's first bytes as a request it cannot
    // read.
    const LoopbackListener listener = ListenOnLoopback(8);
    const int listening = listener.socket;
    // The thread sends the refusal to each client without reading what it sent, closes the
    // connection and waits for the next. The loop ends when accept fails, which the shutdown below
    // brings about.
    std::thread answering([listening] {
        for (int client; (client = accept(listening, nullptr, nullptr)) >= 0; close(client)) {
            constexpr StringView c_refusal =
                "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
            // The client may have hung up already. Without MSG_NOSIGNAL the write would then raise
            // SIGPIPE and end the whole test process.
            send(client, c_refusal.data(), c_refusal.size(), MSG_NOSIGNAL);
        }
    });
    const String host = Format("127.0.0.1:{}", listener.Port());
    for (const auto& [tool, value] : {std::pair{"MakeImageServerLayer", Format("https://{}/x/ImageServer", host)},
                                      std::pair{"MakeWCSLayer", Format("https://{}/wcs?coverage=dem", host)}}) {
        const ToolResult refused = Try(tool, {value, "x"});
        EXPECT_THAT(refused.ErrorText(),
                    testing::HasSubstr(Format("no secure connection could be made with {}: it may not take https:// "
                                              "there. Check the address and its port",
                                              host)))
            << tool;
        EXPECT_THAT(refused.ErrorText(), testing::Not(testing::HasSubstr("SSL"))) << tool;
    }
    // The order matters: on Linux shutdown makes the waiting accept fail, which a close alone does
    // not, and without it the join would wait forever.
    shutdown(listening, SHUT_RDWR);
    close(listening);
    answering.join();
}

TEST_F(WcsLayer, AnHttpsAddressOfAServerWhoseCertificateNoOneTrustsIsToldInOurWords) {
    const UntrustedServer server;
    const String host = server.Address("").substr(8, server.Address("").size() - 9);
    for (const auto& [tool, value] : {std::pair{"MakeImageServerLayer", server.Address("x/ImageServer")},
                                      std::pair{"MakeWCSLayer", server.Address("wcs?coverage=dem")}}) {
        const ToolResult refused = Try(tool, {value, "x"});
        EXPECT_THAT(refused.ErrorText(),
                    testing::HasSubstr(Format("the certificate of {} cannot be trusted: it has run out, is made out to "
                                              "another host, or is signed by an authority that this machine does not "
                                              "know. Check the address, or have the authority's certificate trusted "
                                              "on this machine",
                                              host)))
            << tool;
        EXPECT_THAT(refused.ErrorText(), testing::Not(testing::ContainsRegex("SSL|self[- ]signed"))) << tool;
    }
}

TEST_F(WcsLayer, NothingThatARunPutsInTheTemporaryFolderIsTakenAwayAgain) {
    // What a run names there and removes again, a kill in between would leave; what stays there is kept on purpose.
    const std::filesystem::path temporary = sandbox / "temporary";
    std::filesystem::create_directory(temporary);
    const char* const usual = std::getenv("TMPDIR");
    // The text is copied, as the pointer from getenv may no longer hold the old value once setenv
    // has changed the variable.
    const String usualFolder = usual ? usual : "";
    setenv("TMPDIR", temporary.c_str(), 1);
    // The watch has to stand before the run starts, as inotify reports only what happens after it
    // was added. Events queue up during the run; IN_NONBLOCK lets the read below fail on an empty
    // queue where it would otherwise wait.
    const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    inotify_add_watch(watch, temporary.c_str(), IN_CREATE | IN_MOVED_TO | IN_DELETE | IN_MOVED_FROM);
    Run("MakeWCSLayer", {service + "?coverage=dem", "watched", "#", "2"});
    StringArray named, removed;
    // The buffer is read as inotify_event records, so it needs their alignment.
    alignas(inotify_event) char events[64 * 1024];
    for (ssize_t length; (length = read(watch, events, sizeof events)) > 0;) {
        // One read returns several records of different lengths. Each is the fixed part plus len
        // bytes of name, which gives the step to the next.
        for (ssize_t at = 0; at < length;) {
            const auto* event = reinterpret_cast<const inotify_event*>(events + at);
            (event->mask & (IN_CREATE | IN_MOVED_TO) ? named : removed).push_back(event->len ? event->name : "");
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
    close(watch);
    // A variable that was not set before is removed, not left empty, as the two can mean different
    // things to a reader.
    usual ? setenv("TMPDIR", usualFolder.c_str(), 1) : unsetenv("TMPDIR");
    // Only removals fail the test. The names that appeared go into the message, to help find what
    // was taken away.
    EXPECT_EQ(removed, StringArray()) << "named: " << Join(named, ", ");
}

TEST_F(WcsLayer, TheServiceIsAskedOnceForTheValidationAndTheRun) {
    // The handler uses the map and the mutex by reference. Both are declared before the server, so
    // they are destroyed after it.
    std::map<String, int> asked;
    std::mutex counting;
    LoopbackServer counted{[&](const LoopbackServer::Request& request) {
        {
            // The lock covers the count alone and is released before the answer is built, so
            // requests do not wait for each other's rasters.
            const std::lock_guard lock(counting);
            ++asked[ToLower(Query(request.path)["request"])];
        }
        const std::optional<String> answer = Answer(request.path);
        return answer ? LoopbackServer::Reply{.body = *answer, .contentType = "application/octet-stream"}
                      : LoopbackServer::Reply{.status = 404, .body = "<html>Not Found</html>"};
    }};
    // The input that names no coverage is rewritten to the one found, and the run takes that too.
    for (const String& input : {counted.Address("wcs") + "?coverage=dem", counted.Address("wcs")}) {
        SCOPED_TRACE(input);
        asked.clear();
        // The two inputs differ in length, so the size in the name gives each round a layer of its
        // own.
        Run("MakeWCSLayer", {input, Format("once{}", input.size()), "#", "2"});
        EXPECT_EQ(asked["getcapabilities"], 1);
        EXPECT_EQ(asked["describecoverage"], 1);
    }
    // Another call asks again.
    Run("MakeWCSLayer", {counted.Address("wcs") + "?coverage=dem", "twice"});
    // The second round left the count at 1, and this call brings it to 2: what the service said is
    // shared between the validation and the run of one call, not between calls.
    EXPECT_EQ(asked["getcapabilities"], 2);
}

TEST_F(WcsLayer, ACancelEndsTheFetchOfTheCapabilitiesOrTheDescriptionAtOnce) {
    // Under a limit that the test would notice, a service that answers all but one request and keeps silent on it.
    setenv("KESSALINE_SERVER_TIMEOUT", "30", 1);
    // Each round silences one of the two requests, so the cancel meets the fetch at both stages.
    for (const char* silent : {"getcapabilities", "describecoverage"}) {
        SCOPED_TRACE(silent);
        const LoopbackServer stalling([&](const LoopbackServer::Request& request) {
            if (ToLower(Query(request.path)["request"]) == silent)
                return LoopbackServer::Reply{.stallAfter = 0};
            return LoopbackServer::Reply{.body = Answer(request.path).value_or(""), .contentType = "text/xml"};
        });
        CancelSoon stopping;
        const auto start = std::chrono::steady_clock::now();
        const ToolResult cancelled = Try("MakeWCSLayer", {stalling.Address("wcs"), "cancelled", "#"}, &stopping);
        // The time limit of the server is 30 s, so an end within 10 s comes from the cancel and
        // not from the timeout.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
        EXPECT_EQ(cancelled.status, E_ABORT) << cancelled.Log();
        // The cancel must be told as such, not as a failure of the server.
        EXPECT_EQ(cancelled.ErrorText(), Error::Cancelled().GetMessage().text);
    }
    unsetenv("KESSALINE_SERVER_TIMEOUT");
}

TEST_F(WcsLayer, ACancelEndsTheReadOfTheCellsOfACoverageAtOnce) {
    // The format library fetches the cells, as the layer is made and as it is read; the service keeps silent on them
    // from the moment asked.
    setenv("KESSALINE_SERVER_TIMEOUT", "30", 1);
    // The test sets the flag while the server's handler reads it, hence the atomic.
    std::atomic<bool> silent = false;
    const LoopbackServer stalling([&](const LoopbackServer::Request& request) {
        if (silent && ToLower(Query(request.path)["request"]) == "getcoverage")
            return LoopbackServer::Reply{.stallAfter = 0};
        const std::optional<String> answer = Answer(request.path);
        return answer ? LoopbackServer::Reply{.body = *answer, .contentType = "application/octet-stream"}
                      : LoopbackServer::Reply{.status = 404, .body = "<html>Not Found</html>"};
    });
    Run("MakeWCSLayer", {stalling.Address("wcs") + "?coverage=dem", "answered"});
    // The service may fall silent only now, as making the first layer fetches cells as well and
    // would otherwise stall.
    silent = true;
    // The first case reads the cells of a layer that exists already, the second stalls while a new
    // layer is being made.
    for (const auto& [tool, values] : {std::pair<String, StringArray>{"CopyRaster", {"answered", "answered.tif"}},
                                       {"MakeWCSLayer", {stalling.Address("wcs") + "?coverage=dem", "silent"}}}) {
        SCOPED_TRACE(tool);
        // The second before the cancel gives the tool time to reach the request for cells.
        CancelSoon stopping(std::chrono::seconds(1));
        const auto start = std::chrono::steady_clock::now();
        const ToolResult cancelled = Try(tool, values, &stopping);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(6));
        EXPECT_EQ(cancelled.status, E_ABORT) << cancelled.Log();
        EXPECT_EQ(cancelled.ErrorText(), Error::Cancelled().GetMessage().text);
    }
    // Neither a part of the copy nor the unfinished layer may remain after the cancel.
    EXPECT_FALSE(std::filesystem::exists("answered.tif"));
    EXPECT_FALSE(LayerStore::Session().Find("silent"));
    unsetenv("KESSALINE_SERVER_TIMEOUT");
}

TEST_F(WcsLayer, ALoginIsSentAndKeptInMemoryOnly) {
    LoopbackServer guarded{[](const LoopbackServer::Request& request) {
        const auto login = request.headers.find("authorization");
        // A request without the header, or with another login, gets a 401 and never reaches
        // Answer.
        if (login == request.headers.end() || login->second != "Basic YWxpY2U6czNjckB0")
            return LoopbackServer::Reply{.status = 401, .body = "<html>Unauthorized</html>"};
        const std::optional<String> answer = Answer(request.path);
        return answer ? LoopbackServer::Reply{.body = *answer, .contentType = "application/octet-stream"}
                      : LoopbackServer::Reply{.status = 404, .body = "<html>Not Found</html>"};
    }};
    const String address = guarded.Address("wcs");
    const String withLogin = String(address).insert(7, "alice:s3cr%40t@");
    EXPECT_EQ(Try("MakeWCSLayer", {address + "?coverage=dem", "none"}).ErrorId(), 999) << "no login";
    // The input that names no coverage is given the first with the login; GDAL reads the cells with it.
    const ToolResult made = Run("MakeWCSLayer", {withLogin, "guarded"});
    // The input keeps the login when the coverage is added to it, as the run reads its address
    // from there.
    EXPECT_EQ(made["in_wcs_coverage"].value.Text(), withLogin + "?coverage=dem");
    Run("CopyRaster", {"guarded", "guarded.tif"});
    EXPECT_EQ(ReadWithGdal("guarded.tif").cells[1][39], 22);
    // Nothing that the layer keeps, shows or writes holds the password.
    EXPECT_EQ(LayerStore::Session().Find("guarded")->raster->dataset.find("s3cr"), String::npos);
    // A refusal that quotes the address is the likeliest place for the password to show, so the
    // whole log is searched.
    const ToolResult wrong = Try("MakeWCSLayer", {withLogin + "?coverage=none", "wrong"});
    EXPECT_EQ(wrong.ErrorId(), 999);
    EXPECT_EQ(wrong.Log().find("s3cr"), String::npos) << wrong.Log();
    Run("SaveLayerToFile", {"guarded", "guarded.lyr"});
    // The search takes in the saved layer file and the copied raster. It looks for the start of
    // the password, ahead of the escaped character, so it finds both the escaped and the decoded
    // form.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(".")) {
        std::ostringstream text;
        text << std::ifstream(entry.path(), std::ios::binary).rdbuf();
        EXPECT_EQ(text.str().find("s3cr"), String::npos) << entry.path();
    }
    // Another input connects with its own login, or with none; the layer made before still reads with its own.
    EXPECT_EQ(Try("MakeWCSLayer", {address + "?coverage=dem", "other"}).ErrorId(), 999);
    // The call without a login has failed just before, and this layer must still send its own:
    // logins belong to the layer, not to the last connection.
    Run("CopyRaster", {"guarded", "again.tif"});
    EXPECT_EQ(ReadWithGdal("again.tif").cells[0][0], 11);
}

}  // namespace
}  // namespace kessaline
