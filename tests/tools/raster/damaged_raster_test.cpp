#include <filesystem>

#include <unistd.h>

#include "support/gdal_peer.h"
#include "support/tool_test.h"

namespace kessaline {
namespace {

using DamagedRaster = ToolTest;

TEST_F(DamagedRaster, ACutFileIsNamedAsTheUserGaveItWithWhatToDo) {
    WriteWithGdal("made.tif", "GTiff", 600, 600, 1, GDT_Float64, {0, 1, 0, 600, 0, -1}, std::nullopt,
                  [](int, int column, int row) { return column + row; });
    // A copy has its directory before its cells, so that a file cut short still opens.
    CopyWithGdal("made.tif", "cut.tif", "GTiff");
    std::filesystem::resize_file("cut.tif", std::filesystem::file_size("cut.tif") / 2);
    for (const StringArray& call :
         {StringArray{"CalculateStatistics", "cut.tif"}, StringArray{"CopyRaster", "cut.tif", "copy.tif"}}) {
        const ToolResult result = Try(call[0], StringArray(call.begin() + 1, call.end()));
        EXPECT_FALSE(result.ok) << call[0];
        EXPECT_THAT(result.ErrorText(), testing::HasSubstr("raster cut.tif: ")) << call[0];
        EXPECT_THAT(result.ErrorText(),
                    testing::HasSubstr("cut short, as by a copy or a download that stopped. Give a whole copy of it."))
            << call[0];
        EXPECT_THAT(result.Log(), testing::Not(testing::HasSubstr(Format("/.kessaline-{}/", geteuid())))) << call[0];
    }
}

}  // namespace
}  // namespace kessaline
