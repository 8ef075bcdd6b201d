/*
 * Deletes most rows of a GeoPackage and of a file geodatabase through a layer, then checks that
 * compacting does not enlarge them or lose the remaining rows. A plain folder and the in-memory
 * workspace must be refused.
 */
#include <filesystem>

#include "support/tool_test.h"

namespace kessaline {
namespace {

namespace fs = std::filesystem;

using Compact = ToolTest;

TEST_F(Compact, GivesBackTheRoomOfDeletedRowsAndKeepsTheRest) {
    Grid points;
    for (int i = 0; i < 5000; ++i)
        points.push_back({Format("POINT ({} {})", i, i), Format("name {}", i)});
    for (const char* workspace : {"city.gpkg", "city.gdb"}) {
        const String path = String(workspace) + "/points";
        MakeFeatures(path, "name TEXT 40", points);
        // Of the 5000 rows, those numbered 1 to 10 lie outside the layer and survive the deletion.
        MakeLayer("most", path, "OBJECTID > 10");
        Run("DeleteRows", {"most"});
        const auto size = [&] {
            uintmax_t bytes = 0;
            for (const auto& file : fs::recursive_directory_iterator(fs::is_directory(workspace) ? workspace : "."))
                bytes += file.is_regular_file() && file.path().string().find(workspace) != String::npos
                             ? file.file_size()
                             : 0;
            // A .gdb is a folder, so its files are summed; a .gpkg is measured as one file.
            return fs::is_directory(workspace) ? bytes : fs::file_size(workspace);
        };
        const uintmax_t before = size();
        EXPECT_EQ(Run("Compact", {workspace}).Output("out_workspace"), workspace);
        EXPECT_LE(size(), before) << workspace;
        EXPECT_EQ(ReadColumn(path, "name").size(), 10) << workspace;
    }
    // The comparison in the loop also passes at an unchanged size, so the GeoPackage gets a fixed
    // bound too.
    EXPECT_LT(fs::file_size("city.gpkg"), 200'000);
}

TEST_F(Compact, TakesOnlyFileGeodatabases) {
    MakeFeatures("points.shp", "", {{"POINT (1 2)"}});
    EXPECT_EQ(Try("Compact", {"."}).ErrorId(), 825);
    EXPECT_EQ(Try("Compact", {"in_memory"}).ErrorId(), 262);
}

}  // namespace
}  // namespace kessaline
