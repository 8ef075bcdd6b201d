#include <map>

#include "host/data/files/zip_maker.h"
#include "host/data/raster/tiling_scheme.h"
#include "platform/directories.h"
#include "support/tool_test.h"

namespace kessaline {
namespace {

namespace fs = std::filesystem;

/// Each file below the folder, but for the zips given, by its path with its size and the time it was written.
std::map<String, std::pair<uintmax_t, fs::file_time_type>> FilesBelow(const fs::path& folder) {
    std::map<String, std::pair<uintmax_t, fs::file_time_type>> files;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder)) {
        const String name = fs::relative(entry.path(), folder).string();
        if (name.starts_with("hostile"))
            continue;
        files[name] = {entry.is_regular_file() ? entry.file_size() : 0, entry.last_write_time()};
    }
    return files;
}

/// Every tool that reads a zip (a package, a tile package, a zipped workspace document) refuses one with an entry
/// that would land outside its folder, a link, or a bomb, before it writes anything.
class UnsafePackages : public ToolTest {};

TEST_F(UnsafePackages, EveryReaderOfAZipRefusesAnUnsafeOneBeforeWritingAnything) {
    const String level = NumberText(InstalledTilingScheme("Sylvar_Online_Bing_Maps_Google_Maps.xml")->levels[14].scale);
    environment.Set("outputCoordinateSystem", "EPSG:32633");
    Run("CreateRandomRaster", {".", "land.tif", "INTEGER 1 6", "390000 5818000 391000 5819000", "10"});
    Run("ManageTileCache", {".", "RECREATE_ALL_TILES", "cache", "land.tif", "SYLVARONLINE_SCHEME", "", level,
                            "--max_cached_scale=" + level});
    Run("ExportTileCache", {"cache", ".", "tiles", "TILE_PACKAGE"});
    MakeTable("target.gpkg/notes", "note TEXT 10", {{"mine"}});
    Run("ExportXMLWorkspaceDocument", {"target.gpkg/notes", "notes.xml"});
    const String conf = ReadFile("cache/conf.xml"), document = ReadFile("notes.xml");

    const struct {
        const char* tool;
        std::vector<Member> safe;
        StringArray values;
    } readers[] = {
        {"ExtractPackage", {{"kavoinfo/manifest.json", R"({"kind": "layer"})"}}, {"hostile", "out"}},
        {"ImportTileCache",
         {{"kavoinfo/manifest.json", R"({"kind": "tile"})"}, {"tiles/conf.xml", conf}},
         {"cache", "hostile", level}},
        {"ImportXMLWorkspaceDocument", {{"notes.xml", document}}, {"target.gpkg", "hostile"}},
    };
    const String outside = fs::absolute("outside.txt").string();
    const struct {
        const char* why;
        Member member;
    } unsafe[] = {
        {"an entry that climbs out", {"../outside.txt", "x"}},
        {"an entry named absolutely", {outside, "x"}},
        {"a link", {"link", "/etc/passwd", 0120000}},
        // Zeros, which unpack to more than a thousand times what they take in the zip.
        {"a bomb", {"zeros.bin", String(std::size_t{64} << 20, '\0')}},
    };
    for (const auto& [tool, safe, values] : readers) {
        for (const auto& [why, member] : unsafe) {
            SCOPED_TRACE(Format("{}: {}", tool, why));
            std::vector<Member> members = safe;
            members.push_back(member);
            const String zip = Format("hostile{}", EqualsNoCase(tool, "ImportXMLWorkspaceDocument") ? ".zip"
                                                   : EqualsNoCase(tool, "ImportTileCache")          ? ".tpk"
                                                                                                    : ".lpk");
            MakeZip(zip, members);
            StringArray given = values;
            std::ranges::replace(given, String("hostile"), zip);
            const auto before = FilesBelow(".");
            const ToolResult refused = Try(tool, given);
            EXPECT_FALSE(refused.ok) << refused.Log();
            EXPECT_EQ(FilesBelow("."), before);
            EXPECT_FALSE(fs::exists(outside));
            fs::remove(zip);
        }
    }
}

}  // namespace
}  // namespace kessaline
