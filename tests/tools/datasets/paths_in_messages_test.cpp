#include <filesystem>
#include <fstream>

#include <unistd.h>

#include "support/gdal_peer.h"
#include "support/tight_disk.h"
#include "support/tool_test.h"

namespace kessaline {
namespace {

using PathsInMessages = ToolTest;

TEST_F(PathsInMessages, NameADatasetAsTheUserGaveItWhereverTheMessageComesFrom) {
    std::filesystem::create_directory("sub");
    WriteWithGdal("made.tif", "GTiff", 600, 600, 1, GDT_Float64, {0, 1, 0, 600, 0, -1}, std::nullopt,
                  [](int, int column, int row) { return column + row; });
    // A copy has its directory before its cells, so that a file cut short still opens.
    CopyWithGdal("made.tif", "sub/cut.tif", "GTiff");
    std::filesystem::resize_file("sub/cut.tif", std::filesystem::file_size("sub/cut.tif") / 2);
    WriteWithGdal("small.tif", "GTiff", 20, 20, 1, GDT_Byte, {0, 1, 0, 20, 0, -1}, std::nullopt,
                  [](int, int column, int) { return column; });
    Run("CopyRaster", {"small.tif", "sub/o.gpkg/rr"});
    std::ofstream("sub/cut.json") << R"({"type":"FeatureCollection","features":[)";
    Grid points;
    for (int i = 0; i < 20000; ++i)
        points.push_back({Format("POINT ({} {})", i, i), "name", i});
    MakeFeatures("in.gpkg/points", "name TEXT 50, n LONG", points);

    const String folder = sandbox / "";
    const struct {
        StringArray call;
        String named;
        bool diskFull = false;
    } cases[] = {
        // Read in place, in a copy that an edit makes, and while the parameters are checked.
        {{"CalculateStatistics", "sub/cut.tif"}, "Cannot open the raster sub/cut.tif: the file ends early"},
        {{"SetRasterProperties", "sub/cut.tif", "ELEVATION"}, "Cannot open the raster sub/cut.tif: "},
        {{"CopyRaster", "sub/cut.tif", "copy.tif"}, "Cannot open the raster sub/cut.tif: "},
        {{"BuildPyramids", "./sub/cut.tif"}, "Cannot open the raster ./sub/cut.tif: "},
        {{"CalculateStatistics", sandbox / "sub/cut.tif"},
         Format("Cannot open the raster {}: ", folder + "sub/cut.tif")},
        {{"DeleteColormap", "sub/o.gpkg/rr"}, "sub/o.gpkg/rr has no colormap to delete."},
        {{"SetRasterProperties", "sub/o.gpkg/rr", "#", "#", "#", "1 -5"},
         "Cannot set the NoData value of sub/o.gpkg/rr: no cell of the type"},
        {{"JSONToFeatures", "sub/cut.json", "out.gpkg/j"}, "Cannot open sub/cut.json. sub/cut.json ends early"},
        {{"ExportToCAD", "in.gpkg/points", "DWG_R2013", "sub/x.dwg"}, "The drawing sub/x.dwg cannot be written"},
        // The file of a shapefile's attributes, which no parameter names.
        {{"CopyFeatures", "in.gpkg/points", "sub/full.shp"}, "sub/full.dbf cannot grow", true},
    };
    for (const auto& [call, named, diskFull] : cases) {
        SCOPED_TRACE(Join(call, " "));
        ToolResult result;
        {
            std::optional<TightDisk> disk;
            if (diskFull)
                disk.emplace(200'000);
            result = Try(call[0], StringArray(call.begin() + 1, call.end()));
        }
        EXPECT_FALSE(result.ok);
        // What the run says and what the check of its parameters says of them.
        String log = result.Log();
        for (const Parameter& parameter : result.parameters)
            if (parameter.message)
                log += "\n" + parameter.message->text;
        EXPECT_THAT(log, testing::HasSubstr(named)) << log;
        if (!call[1].starts_with('/')) {
            EXPECT_THAT(log, testing::Not(testing::HasSubstr(folder))) << log;
        }
        EXPECT_THAT(log, testing::Not(testing::HasSubstr(Format("/.kessaline-{}/", geteuid())))) << log;
        EXPECT_THAT(log, testing::Not(testing::HasSubstr("rr/rr"))) << log;
    }
}

}  // namespace
}  // namespace kessaline
