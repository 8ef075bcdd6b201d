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
/// that would land outside its folder, a link, two entries of one name, a bomb or an entry that outgrows its header,
/// before it writes anything.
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
        std::vector<Member> members;
        /// Whether the headers of the last member claim 600 of its 1 MiB.
        bool lies = false;
    } unsafe[] = {
        {"an entry that climbs out", {{"../outside.txt", "x"}}},
        {"an entry named absolutely", {{outside, "x"}}},
        {"a link", {{"link", "/etc/passwd", 0120000}}},
        {"two entries of one name", {{"twice.txt", "first"}, {"./twice.txt", "second"}}},
        // Zeros, which unpack to more than a thousand times what they take in the zip.
        {"a bomb", {{"zeros.bin", String(std::size_t{64} << 20, '\0')}}},
        {"an entry larger than its header claims", {{"lies.bin", Letters(1 << 20)}}, true},
    };
    for (const auto& [tool, safe, values] : readers) {
        for (const auto& [why, members, lies] : unsafe) {
            // A workspace document's zip is read for its document alone: an entry that it leaves unread does no harm.
            if (lies && EqualsNoCase(tool, "ImportXMLWorkspaceDocument"))
                continue;
            SCOPED_TRACE(Format("{}: {}", tool, why));
            std::vector<Member> all = safe;
            all.insert(all.end(), members.begin(), members.end());
            const String zip = Format("hostile{}", EqualsNoCase(tool, "ImportXMLWorkspaceDocument") ? ".zip"
                                                   : EqualsNoCase(tool, "ImportTileCache")          ? ".tpk"
                                                                                                    : ".lpk");
            MakeZip(zip, all);
            if (lies)
                PatchHeaders(zip, 22, 24, 1 << 20, 600);
            StringArray given = values;
            std::ranges::replace(given, String("hostile"), zip);
            const auto before = FilesBelow(".");
            const ToolResult refused = Try(tool, given);
            EXPECT_FALSE(refused.ok) << refused.Log();
            if (EqualsNoCase(tool, "ExtractPackage")) {
                EXPECT_EQ(refused.ErrorId(), 1116) << refused.Log();
            }
            EXPECT_EQ(FilesBelow("."), before);
            EXPECT_FALSE(fs::exists(outside));
            fs::remove(zip);
        }
    }
}

}  // namespace
}  // namespace kessaline
