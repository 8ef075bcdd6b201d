#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "host/data/mosaic/mosaic_operations.h"
#include "platform/directories.h"
#include "support/gdal_peer.h"
#include "support/tool_test.h"

namespace kessaline {
namespace {

namespace fs = std::filesystem;

/// A web server on the loopback interface that answers each request for a file of `files` with it, and any other
/// with an error page, until it is destroyed.
class LoopbackServer {
public:
    explicit LoopbackServer(std::map<String, String> files) : m_files(std::move(files)) {
        m_socket = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{.sin_family = AF_INET, .sin_port = 0, .sin_addr = {htonl(INADDR_LOOPBACK)}};
        EXPECT_EQ(bind(m_socket, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        socklen_t length = sizeof address;
        getsockname(m_socket, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
        listen(m_socket, 8);
        m_thread = std::thread([this] { Serve(); });
    }
    ~LoopbackServer() {
        shutdown(m_socket, SHUT_RDWR);
        close(m_socket);
        m_thread.join();
    }

    String Address(StringView file) const { return Format("http://127.0.0.1:{}/{}", m_port, file); }

private:
    void Serve() {
        for (;;) {
            const int client = accept(m_socket, nullptr, nullptr);
            if (client < 0)
                return;
            char request[4096] = {};
            const ssize_t read = recv(client, request, sizeof request - 1, 0);
            const String line(request, read > 0 ? static_cast<size_t>(read) : 0);
            const size_t start = line.find('/') + 1, end = line.find(' ', start);
            const auto found = m_files.find(line.substr(start, end - start));
            const String body = found != m_files.end() ? found->second : String("<html>Not Found</html>");
            const String reply = Format("HTTP/1.1 {}\r\nContent-Length: {}\r\nConnection: close\r\n\r\n{}",
                                        found != m_files.end() ? "200 OK" : "404 Not Found", body.size(), body);
            send(client, reply.data(), reply.size(), MSG_NOSIGNAL);
            close(client);
        }
    }

    std::map<String, String> m_files;
    int m_socket = -1, m_port = 0;
    std::thread m_thread;
};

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
    EXPECT_THAT(Try("DownloadRasters", {"m.gpkg/images", "out"}).ErrorText(),
                testing::HasSubstr("no selection is defined"));
    EXPECT_THAT(Try("DownloadRasters", {"m.gpkg/images", "out", "Name = 'none'"}).ErrorText(),
                testing::HasSubstr("no selection is returned"));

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
    EXPECT_FALSE(fs::exists("out/gone.tif"));
    EXPECT_FALSE(fs::exists("out/gone.tif.partial"));

    // A server's folders never lead out of the folder: ".." is a plain name there.
    const LoopbackServer escaping({{"x.tif", ReadFile("survey/2024/west.tif")}});
    Run("DownloadRasters",
        {escaping.Address("a/../../x.tif"), "out", "#", "#", "#", "#", "#", "#", "#", "MAINTAIN_FOLDER"});
    EXPECT_FALSE(fs::exists("x.tif"));
    EXPECT_TRUE(fs::exists("out/a/_/_/x.tif"));
    EXPECT_EQ(Try("DownloadRasters", {"nothing here", "out"}).ErrorId(), 999);
}

}  // namespace
}  // namespace kessaline
