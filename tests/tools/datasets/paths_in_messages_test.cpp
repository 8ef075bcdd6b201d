/*
 * Runs tools on paths given as relative, with a leading ./ or as absolute, and holds the text that
 * comes back to the spelling in the call. The first test prepares damaged and whole inputs, then
 * sends a table of failing calls through one loop that joins the log and the parameters' messages
 * before it checks them. The second compares the output values of tools that edit their input, and
 * the third gives WithPathsAsGiven sentences directly, after registering the paths in them.
 */
#include <filesystem>
#include <fstream>

#include <unistd.h>

#include "host/data/feature_dataset.h"
#include "host/data/gpkg/sqlite.h"
#include "host/data/raster/raster_dataset.h"
#include "support/gdal_peer.h"
#include "support/tight_disk.h"
#include "support/tool_test.h"

namespace kessaline {
namespace {

using PathsInMessages = ToolTest;

TEST_F(PathsInMessages, NameADatasetAsTheUserGaveItWhereverTheMessageComesFrom) {
    std::filesystem::create_directory("sub");
    std::filesystem::create_directory("my dir");
    WriteWithGdal("made.tif", "GTiff", 600, 600, 1, GDT_Float64, {0, 1, 0, 600, 0, -1}, std::nullopt,
                  [](int, int column, int row) { return column + row; });
    // A copy has its directory before its cells, so that a file cut short still opens.
    CopyWithGdal("made.tif", "sub/cut.tif", "GTiff");
    // Uncompressed, 600 by 600 cells of 8 bytes come to 2,880,000 bytes, so half the length loses
    // many cells while the directory in front of them stays readable.
    std::filesystem::resize_file("sub/cut.tif", std::filesystem::file_size("sub/cut.tif") / 2);
    WriteWithGdal("small.tif", "GTiff", 20, 20, 1, GDT_Byte, {0, 1, 0, 20, 0, -1}, std::nullopt,
                  [](int, int column, int) { return column; });
    // The cells are bytes, on which the NoData case below relies: -5 lies outside 0 to 255. No
    // colormap is set either, so DeleteColormap finds none.
    Run("CopyRaster", {"small.tif", "sub/o.gpkg/rr"});
    std::ofstream("sub/cut.json") << R"({"type":"FeatureCollection","features":[)";
    // A text field of 50 characters takes 50 bytes in each .dbf record, whatever it holds, so
    // 20000 rows need over 1,000,000 bytes there, five times the 200'000 passed to TightDisk. With
    // a few rows the full-disk case could succeed.
    Grid points;
    for (int i = 0; i < 20000; ++i)
        points.push_back({Format("POINT ({} {})", i, i), "name", i});
    MakeFeatures("in.gpkg/points", "name TEXT 50, n LONG", points);
    Run("CreateFileGDB", {"my dir", "k.gdb"});
    Run("CreateFeatureDataset", {"my dir/k.gdb", "fd", "EPSG:4326"});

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
        // Formats that are only read, in a folder whose name holds a blank too, through a tool that makes the path
        // absolute.
        {{"Copy", "small.tif", "my dir/o.asc"},
         "my dir/o.asc names a raster format that is only read: .asc files are read, never written."},
        {{"CopyRaster", "small.tif", "sub/o.nc"}, "sub/o.nc names a raster format that is only read"},
        // A keyword that no check could know of before the geodatabase was made.
        {{"CopyFeatures", "in.gpkg/points", "my dir/new.gdb/p", "NO_SUCH_KEYWORD"},
         "NO_SUCH_KEYWORD is no configuration keyword of my dir/new.gdb."},
        // A raster lies in its geodatabase itself, never within another dataset.
        {{"CopyRaster", "small.tif", "sub/o.gpkg/rr/rr"},
         "sub/o.gpkg/rr cannot hold a raster dataset: a raster lies in its geodatabase itself, never in a feature "
         "dataset or another dataset. Name it there, as sub/o.gpkg/rr."},
        {{"Copy", "small.tif", "my dir/k.gdb/fd/r"}, "my dir/k.gdb/fd cannot hold a raster dataset"},
    };
    for (const auto& [call, named, diskFull] : cases) {
        SCOPED_TRACE(Join(call, " "));
        // Declared outside the block, so that the TightDisk is destroyed before the messages are
        // gathered and checked, while the result lives on.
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
        // One case gives its raster by an absolute path, and there the sandbox is rightly part of
        // the text. Where the first parameter is relative, the folder must not appear.
        if (!call[1].starts_with('/')) {
            EXPECT_THAT(log, testing::Not(testing::HasSubstr(folder))) << log;
        }
        EXPECT_THAT(log, testing::Not(testing::HasSubstr(Format("/.kessaline-{}/", geteuid())))) << log;
        // The call for sub/o.gpkg/rr/rr must be answered with sub/o.gpkg/rr, both as what cannot
        // hold a raster and as the name to use instead. Echoing the nested path would leave rr/rr
        // in the text.
        EXPECT_THAT(log, testing::Not(testing::HasSubstr("rr/rr"))) << log;
    }
    // Nothing was made where no raster can lie.
    gpkg::Database database("sub/o.gpkg", "sub/o.gpkg");
    // The pattern matches a slash anywhere in a name, the trace that rr/rr would leave if it were
    // taken as a table name.
    gpkg::Statement nested(database, "SELECT count(*) FROM gpkg_contents WHERE table_name LIKE '%/%'");
    ASSERT_TRUE(nested.Step());
    EXPECT_EQ(nested.Integer(0), 0);
    // The refused copy to k.gdb/fd/r must leave no class in the dataset, and no raster r one level
    // up in the geodatabase.
    EXPECT_EQ(FeatureClassesOf(sandbox / "my dir/k.gdb/fd"), StringArray{});
    EXPECT_FALSE(RasterExists(sandbox / "my dir/k.gdb/r"));
}

// The output must equal `call[1]` character for character, so ./sub/o.img keeps its ./ and is not
// shortened to sub/o.img.
TEST_F(PathsInMessages, AnInputChangedInPlaceIsItsOwnOutputAsTheUserGaveIt) {
    std::filesystem::create_directory("sub");
    WriteWithGdal("sub/small.tif", "GTiff", 20, 20, 1, GDT_Byte, {0, 1, 0, 20, 0, -1}, std::nullopt,
                  [](int, int column, int) { return column; });
    Run("CopyRaster", {"sub/small.tif", "sub/o.img"});
    const struct {
        StringArray call;
        StringView output;
    } cases[] = {
        {{"SetRasterProperties", "sub/o.img", "GENERIC", "#", "#", "1 5"}, "out_raster"},
        {{"CalculateStatistics", "./sub/o.img"}, "out_raster"},
        {{"AddField", "sub/t.dbf", "n", "LONG"}, "out_table"},
    };
    MakeTable("sub/t.dbf", "a LONG", {{1}});
    for (const auto& [call, output] : cases) {
        SCOPED_TRACE(Join(call, " "));
        EXPECT_EQ(Run(call[0], StringArray(call.begin() + 1, call.end())).Output(output), call[1]);
    }
}

// The folder and two paths below it are registered, so a text can match more than one entry, and
// the longer must win: the path ending in /cut becomes cut, where the folder's entry would give
// ./cut. The one ending in /other has no entry of its own and falls back to the folder, as
// ./other. What follows a match, such as /fd, is kept.
TEST_F(PathsInMessages, APathWithinAFolderThatIsNamedTooIsShownAsGivenAndTheSentenceGoesOn) {
    const String folder = std::filesystem::path(sandbox / "").parent_path().string();
    PathsAsGiven given;
    PathsAsGiven::Add(folder, ".");
    PathsAsGiven::Add(folder + "/cut", "cut");
    PathsAsGiven::Add(folder + "/my dir/k.gdb", "my dir/k.gdb");
    const struct {
        String text, shown;
    } cases[] = {
        {"A tile of " + folder + "/cut is damaged, at level 15.", "A tile of cut is damaged, at level 15."},
        {"A tile of " + folder + "/other is damaged.", "A tile of ./other is damaged."},
        {folder + "/my dir/k.gdb/fd cannot hold a raster.", "my dir/k.gdb/fd cannot hold a raster."},
    };
    for (const auto& [text, shown] : cases)
        EXPECT_EQ(WithPathsAsGiven(text), shown);
}

}  // namespace
}  // namespace kessaline
