/*
 * Checks how the SplitRaster tool cuts one raster into numbered tiles or polygon pieces, and what
 * it leaves on disk. The tests start from the same small raster whose cells hold their own column
 * number, so a cell's value tells where a tile was cut. Most run the tool through Run, or through
 * Try where it must refuse, then read the results back with GDAL and compare the exact list of
 * files in the output folder. Settings made on the shared environment hold for the later runs of
 * the same test, so the order of runs and settings matters. Several tests go on to copy, rename or
 * delete tiles with other tools.
 */
#include <chrono>
#include <fstream>
#include <map>
#include <thread>

#include "support/gdal_peer.h"
#include "support/tool_test.h"

namespace kessaline {
namespace {

namespace fs = std::filesystem;

// Gives each test field.tif and an empty folder named tiles. The cells are 1 m wide and x starts
// at 0, so a tile's left edge, its first column in the field and the value of its first cell are
// all the same number.
class SplitRaster : public ToolTest {
protected:
    SplitRaster() {
        // 1000 x 600 cells of 1 m, each holding its column, from (0, 0) at the lower left.
        WriteWithGdal("field.tif", "GTiff", 1000, 600, 1, GDT_UInt16, {0, 1, 0, 600, 0, -1}, std::nullopt,
                      [](int, int column, int) { return column; });
        // The folder has to exist and be empty before a test's first run, since the tests compare
        // its whole content, not only the files they expect.
        fs::create_directory("tiles");
    }

    // Lists the names directly inside the folder, subfolders and hidden entries included, so an
    // exact comparison also catches anything left over from writing. It throws if the folder does
    // not exist.
    static StringArray Files(const String& folder) {
        StringArray names;
        for (const fs::directory_entry& entry : fs::directory_iterator(folder))
            names.push_back(entry.path().filename().string());
        // Directory iteration has no defined order. The sort is by character code, so upper case
        // comes before lower case: part1.TIF.aux.xml precedes part1.tfw, and expected lists must
        // be written in that order.
        std::ranges::sort(names);
        return names;
    }
};

TEST_F(SplitRaster, BottomRowFirst) {
    Run("SplitRaster", {"field.tif", "tiles", "part", "SIZE_OF_TILE", "TIFF", "#", "#", "256 256", "10"});
    // Steps of 246 cells: 5 tiles across, the last cut to 16 cells, and 3 rows, the top one cut to 108.
    EXPECT_EQ(Files("tiles").size(), 15U);
    // Tile 0 spans y from 0 to 256, so its upper edge, which is what transform[3] holds, is 256
    // and not the 600 of the field.
    const PeerRaster first = ReadWithGdal("tiles/part0.TIF");
    EXPECT_EQ(std::tuple(first.columns, first.rows, first.transform[0], first.transform[3]),
              std::tuple(256, 256, 0.0, 256.0))
        << "tile 0 is at the lower left";
    EXPECT_EQ(first.cells[0][255], 255);
    // Number 14 is row 2, column 4, as 2 * 5 + 4. It starts at x = 4 * 246 = 984, which leaves
    // 1000 - 984 = 16 columns, and at y = 2 * 246 = 492, which leaves 108 rows below the top at
    // 600.
    const PeerRaster last = ReadWithGdal("tiles/part14.TIF");
    EXPECT_EQ(std::tuple(last.columns, last.rows, last.transform[0], last.transform[3]),
              std::tuple(16, 108, 984.0, 600.0));
    EXPECT_EQ(last.cells[0][0], 984);

    // 1000 columns in 3 tiles round up to 334 each, so the last tile keeps 1000 - 2 * 334 = 332.
    // The new base name keeps these outputs apart from the 15 tiles already in the folder.
    Run("SplitRaster", {"field.tif", "tiles", "grid", "NUMBER_OF_TILES", "GRID", "#", "3 2"});
    for (const String name : {"grid0", "grid5"})
        EXPECT_TRUE(fs::is_directory("tiles/" + name)) << name;
    const PeerRaster corner = ReadWithGdal("tiles/grid5");
    EXPECT_EQ(std::tuple(corner.columns, corner.rows), std::tuple(332, 300)) << "the last column is cut to the extent";

    // A tile no larger than the overlap leaves no tiles, and that is no failure.
    Run("SplitRaster", {"field.tif", "tiles", "none", "SIZE_OF_TILE", "TIFF", "#", "#", "16 16", "20"});
    EXPECT_FALSE(fs::exists("tiles/none0.TIF"));
}

// A malformed pair must be refused with error 840 and a text that quotes the value, says what the
// two numbers mean and gives an example. The hint on how digits are written belongs only where a
// part is not a number at all.
TEST_F(SplitRaster, ANumberOrSizeOfTilesOfTheWrongFormIsToldWhatItsNumbersStandFor) {
    const struct {
        StringArray values;
        const char* told;
    } cases[] = {
        {{"NUMBER_OF_TILES", "TIFF", "#", "x 2"},
         "\"x 2\" is not a valid number of output rasters. Give the number of tiles along x and along y, two numbers "
         "between blanks, as in \"2 3\". A number is written in digits"},
        {{"SIZE_OF_TILE", "TIFF", "#", "#", "1,5 3"},
         "\"1,5 3\" is not a valid size of output rasters. Give the width and the height of a tile, two numbers "
         "between blanks, as in \"2048 2048\". A number is written in digits, with a point before its decimals"},
        // Three numbers are numbers, but not two.
        {{"SIZE_OF_TILE", "TIFF", "#", "#", "#", "#", "#", "#", "1 2 3"},
         "\"1 2 3\" is not a valid point. Give x and y, two numbers between blanks, as in \"10.5 20\"."},
    };
    for (const auto& [values, told] : cases) {
        // The first three values are the same for each case, so a case lists only what follows
        // them; its placeholders move the faulty text to the right parameter.
        StringArray call = {"field.tif", "tiles", "part"};
        call.insert(call.end(), values.begin(), values.end());
        const ToolResult refused = Try("SplitRaster", call);
        EXPECT_EQ(refused.ErrorId(), 840) << told;
        EXPECT_THAT(refused.ErrorText(), testing::HasSubstr(told));
        // HasSubstr alone would not notice an extra hint. This compares presence on both sides, so
        // the case "1 2 3" fails if the text starts to explain how to write digits.
        EXPECT_EQ(refused.ErrorText().find("A number is written") != String::npos,
                  StringView(told).find("A number is written") != StringView::npos)
            << told;
    }
    // A refused call must leave nothing behind, not even for the case where the fault is in a
    // later parameter.
    EXPECT_TRUE(Files("tiles").empty());
}

// The method used is read from the tool's derived output. With "#" it comes from the environment,
// here CUBIC; a method given in the call wins over the environment, here NEAREST.
TEST_F(SplitRaster, ResamplingLeftEmptyIsTheEnvironments) {
    environment.Set("resamplingMethod", "CUBIC");
    const ToolResult split = Run("SplitRaster", {"field.tif", "tiles", "part", "NUMBER_OF_TILES", "TIFF", "#", "2 1"});
    EXPECT_EQ(split.Output("resampling_type"), "CUBIC");
    EXPECT_EQ(Run("SplitRaster", {"field.tif", "tiles", "near", "NUMBER_OF_TILES", "TIFF", "NEAREST", "2 1"})
                  .Output("resampling_type"),
              "NEAREST");
}

// Existing outputs are checked for the whole set before the first tile is written, so a refusal
// cannot leave a mixture of old and new tiles.
TEST_F(SplitRaster, TilesAppearTogether) {
    Run("SplitRaster", {"field.tif", "tiles", "part", "NUMBER_OF_TILES", "TIFF", "#", "2 1"});
    const StringArray before = Files("tiles");
    // With part0 gone, only part1 stands in the way of the next run. A tool that checked each tile
    // just before writing it would create part0 first and then fail, which the check after the
    // refusal would show.
    fs::remove("tiles/part0.TIF");
    EXPECT_EQ(Try("SplitRaster", {"field.tif", "tiles", "part", "NUMBER_OF_TILES", "TIFF", "#", "3 1"}).ErrorId(), 258)
        << "part1 is there";
    EXPECT_FALSE(fs::exists("tiles/part0.TIF")) << "nothing was written before the refusal";

    environment.overwriteOutputs = true;
    Run("SplitRaster", {"field.tif", "tiles", "part", "NUMBER_OF_TILES", "TIFF", "#", "3 1"});
    // The tile from the first split was 500 columns wide. A width of 334, a third of 1000 rounded
    // up, shows that part1 was really replaced.
    EXPECT_EQ(ReadWithGdal("tiles/part1.TIF").columns, 334);
    EXPECT_EQ(Files("tiles"), (StringArray{"part0.TIF", "part1.TIF", "part2.TIF"}));
}

TEST_F(SplitRaster, ReplacedTilesTakeTheirOldSidecarsWithThem) {
    // 17 x 10 tiles, more than lie side by side in one folder while they are written.
    const StringArray call = {"field.tif", "tiles", "part", "SIZE_OF_TILE", "TIFF", "#", "#", "60 60"};
    Run("SplitRaster", call);
    ASSERT_EQ(Files("tiles").size(), 170U);
    // What other programs left beside some tiles, and a raster of another name.
    for (const char* stale : {"part3.tfw", "part64.TIF.aux.xml", "part169.TIF.ovr"})
        std::ofstream(String("tiles/") + stale) << "stale";
    // A raster in the same folder that is not one of the outputs. It and its world file must
    // survive the replacement.
    fs::copy_file("tiles/part0.TIF", "tiles/other.TIF");
    std::ofstream("tiles/other.tfw") << "0.5\n0\n0\n-0.5\n0\n600\n";

    environment.overwriteOutputs = true;
    Run("SplitRaster", call);
    StringArray expected = {"other.TIF", "other.tfw"};
    for (int tile = 0; tile < 170; ++tile)
        expected.push_back(Format("part{}.TIF", tile));
    std::ranges::sort(expected);
    EXPECT_EQ(Files("tiles"), expected);
    // The tiles that had leftovers. Tile 64 is row 3, column 13, as 3 * 17 + 13, so it starts at x
    // = 13 * 60 = 780 and its first cell must hold 780.
    for (const int tile : {3, 64, 169}) {
        const PeerRaster read = ReadWithGdal(Format("tiles/part{}.TIF", tile));
        EXPECT_EQ(read.cells[0][0], read.transform[0]) << "tile " << tile << " holds its own columns";
        EXPECT_EQ(read.transform[1], 1.0) << "tile " << tile << " lies where it did, not where a stale world file says";
    }
}

// A file that GDAL reports for several rasters in a folder belongs to none of them alone.
// Overwriting, copying over or deleting one tile must therefore leave it in place, and the same
// goes for rasters that a .vrt only refers to.
TEST_F(SplitRaster, ReplacedTilesLeaveWhatTheFolderHoldsForAllOfThem) {
    const StringArray call = {"field.tif", "tiles", "part", "NUMBER_OF_TILES", "TIFF", "#", "2 1"};
    Run("SplitRaster", call);
    // A scene's description under its fixed name, which the format library reads for every tile beside it.
    std::ofstream("tiles/metadata.dim")
        << "<Dimap_Document><Metadata_Id><METADATA_FORMAT>DIMAP</METADATA_FORMAT></Metadata_Id></Dimap_Document>\n";
    environment.overwriteOutputs = true;
    Run("SplitRaster", call);
    EXPECT_EQ(Files("tiles"), (StringArray{"metadata.dim", "part0.TIF", "part1.TIF"}));
    // Overwriting is still on from above, which lets the copy replace the existing part1.TIF. The
    // .aux.xml in the last list of files is there after this copy; the split itself left none.
    Run("CopyRaster", {"tiles/part0.TIF", "tiles/part1.TIF"});
    Run("Delete", {"tiles/part0.TIF"});
    EXPECT_TRUE(fs::exists("tiles/metadata.dim")) << "neither a copy over a tile nor its deletion takes it";

    // The format library names the rasters that a .vrt shows among its files; they are not its own.
    std::ofstream("tiles/view.vrt") << R"(<VRTDataset rasterXSize="500" rasterYSize="600">
  <VRTRasterBand dataType="UInt16" band="1"><SimpleSource>
    <SourceFilename relativeToVRT="1">part1.TIF</SourceFilename><SourceBand>1</SourceBand>
  </SimpleSource></VRTRasterBand>
</VRTDataset>)";
    // Deleting the .vrt must remove that file alone. part1.TIF, its source, has to remain.
    Run("Delete", {"tiles/view.vrt"});
    EXPECT_EQ(Files("tiles"), (StringArray{"metadata.dim", "part1.TIF", "part1.TIF.aux.xml"}));
}

TEST_F(SplitRaster, ACopyOrRenameOfATileTakesItsOwnFilesAndNoneOfItsFolders) {
    Run("SplitRaster", {"field.tif", "tiles", "part", "NUMBER_OF_TILES", "TIFF", "#", "2 1"});
    std::ofstream("tiles/metadata.dim")
        << "<Dimap_Document><Metadata_Id><METADATA_FORMAT>DIMAP</METADATA_FORMAT></Metadata_Id></Dimap_Document>\n";
    // Its own by name: a world file, and a mask that only the format library knows of.
    std::ofstream("tiles/part1.tfw") << "1\n0\n0\n-1\n500.5\n599.5\n";
    WriteWithGdal("tiles/part1.TIF.msk", "GTiff", 500, 600, 1, GDT_Byte, {0, 1, 0, 600, 0, -1}, std::nullopt,
                  [](int, int, int) { return 255; });
    fs::create_directory("copies");
    // Copied straight after the folder changed, and again below after a pause, so that both ways
    // of finding a tile's files are tested and must give the same set.
    Run("Copy", {"tiles/part1.TIF", "copies/fresh.TIF"});
    // Once the folder has not changed for a while, its listing is kept, and what a tile's files are is read from it.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    Run("Copy", {"tiles/part1.TIF", "copies/kept.TIF"});
    Run("CopyRaster", {"tiles/part1.TIF", "copies/written.TIF"});
    // Copy takes the mask and world file along under the new name, while CopyRaster writes a new
    // raster with only an .aux.xml beside it. In none of the three cases may metadata.dim come
    // along.
    EXPECT_EQ(Files("copies"), (StringArray{"fresh.TIF", "fresh.TIF.msk", "fresh.tfw", "kept.TIF", "kept.TIF.msk",
                                            "kept.tfw", "written.TIF", "written.TIF.aux.xml"}));
    // The extension changes case as well, so the mask must follow the full new name as
    // moved.tif.msk, while the world file follows the stem as moved.tfw.
    Run("Rename", {"tiles/part1.TIF", "tiles/moved.tif"});
    EXPECT_EQ(Files("tiles"), (StringArray{"metadata.dim", "moved.tfw", "moved.tif", "moved.tif.msk", "part0.TIF"}));
    Run("Delete", {"copies/kept.TIF"});
    // Eight files less kept.TIF, its mask and its world file leave five; the other copies lose
    // nothing.
    EXPECT_EQ(Files("copies").size(), 5U) << testing::PrintToString(Files("copies"));
}

TEST_F(SplitRaster, EveryTileTakesTheColoursAndClassesOfTheInput) {
    WriteWithGdal("classes.tif", "GTiff", 100, 60, 1, GDT_Byte, {0, 1, 0, 60, 0, -1}, std::nullopt,
                  [](int, int column, int) { return column % 3; });
    ColourWithGdal("classes.tif", {{0, 10, 20}, {80, 10, 20}, {160, 10, 20}});
    NameClassesWithGdal("classes.tif", "Class", GFU_Name, {"water", "field", "wood"});
    Run("SplitRaster", {"classes.tif", "tiles", "part", "NUMBER_OF_TILES", "TIFF", "#", "3 2"});
    // Each with the .aux.xml that keeps its classes.
    ASSERT_EQ(Files("tiles").size(), 12U) << testing::PrintToString(Files("tiles"));
    for (int tile = 0; tile < 6; ++tile) {
        const PeerRaster read = ReadWithGdal(Format("tiles/part{}.TIF", tile));
        ASSERT_TRUE(read.colormap) << "tile " << tile;
        // A colour entry is read back as the cell value followed by red, green and blue, so value
        // 2 must have the third colour given above.
        EXPECT_EQ((*read.colormap)[2], (std::array<int, 4>{2, 160, 10, 20})) << "tile " << tile;
        EXPECT_EQ(read.ratRows, 3) << "tile " << tile;
    }
}

// Each polygon gives a raster of its own extent, with the cells outside the polygon set to the
// NoData value. The third polygon lies beyond the field and gives no file. 65535 fits 16 bits and
// cannot be mistaken for a column number, which ends at 999.
TEST_F(SplitRaster, PolygonsCutAndMask) {
    MakeFeatures("fields.gpkg/plots", "name TEXT",
                 {{"POLYGON ((10 10, 10 110, 110 110, 10 10))", "a"},
                  {"POLYGON ((500 300, 500 400, 600 400, 600 300, 500 300))", "b"},
                  {"POLYGON ((2000 0, 2000 10, 2010 10, 2000 0))", "outside"}});
    Run("SplitRaster", {"field.tif", "tiles", "plot", "POLYGON_FEATURES", "TIFF", "#", "#", "#", "#", "#", "#", "#",
                        "fields.gpkg/plots", "#", "#", "65535"});
    EXPECT_EQ(Files("tiles"), (StringArray{"plot0_0.TIF", "plot0_1.TIF"}));
    const PeerRaster triangle = ReadWithGdal("tiles/plot0_0.TIF");
    EXPECT_EQ(std::tuple(triangle.columns, triangle.rows, triangle.noData), std::tuple(100, 100, 65535.0));
    EXPECT_EQ(triangle.cells[0][0], 10) << "the top left corner lies in the triangle";
    // Cells are stored row by row, so row 99, column 99 of a piece 100 wide is at 99 * 100 + 99.
    // Its centre, (109.5, 10.5), lies below the diagonal from (10, 10) to (110, 110), outside the
    // triangle.
    EXPECT_EQ(triangle.cells[0][99 * 100 + 99], 65535) << "the lower right corner does not";
    const PeerRaster square = ReadWithGdal("tiles/plot0_1.TIF");
    EXPECT_EQ(std::tuple(square.columns, square.rows, square.transform[0]), std::tuple(100, 100, 500.0));
}

TEST_F(SplitRaster, PiecesWithoutDataAreLeftOut) {
    // The right half of the field holds no data.
    WriteWithGdal("half.tif", "GTiff", 1000, 600, 1, GDT_UInt16, {0, 1, 0, 600, 0, -1}, 0.0,
                  [](int, int column, int) { return column < 500 ? column + 1 : 0; });
    const ToolResult split = Run("SplitRaster", {"half.tif", "tiles", "half", "NUMBER_OF_TILES", "TIFF", "#", "2 1"});
    EXPECT_TRUE(split.Warned(5386));
    EXPECT_THAT(split.Log(), testing::HasSubstr("half1.TIF"));
    EXPECT_EQ(Files("tiles"), (StringArray{"half0.TIF"}));
    EXPECT_EQ(ReadWithGdal("tiles/half0.TIF").cells[0][499], 500);
}

TEST_F(SplitRaster, TheSameOnAnyNumberOfInstances) {
    // Polygons and tiles both, with statistics and pyramids from the environment, in order and on four instances.
    MakeFeatures("fields.gpkg/plots", "name TEXT",
                 {{"POLYGON ((10 10, 10 110, 110 110, 10 10))", "a"},
                  {"POLYGON ((500 300, 500 400, 600 400, 600 300, 500 300))", "b"}});
    environment.Set("statistics", "STATISTICS 2 2");
    environment.Set("pyramid", "PYRAMIDS 1");
    // The "#" in second place is only a placeholder for the output folder, filled in for each run
    // below.
    const StringArray byTiles = {"field.tif", "#", "part", "SIZE_OF_TILE", "TIFF", "#", "#", "512 512", "10"};
    const StringArray byPolygons = {"field.tif", "#", "plot", "POLYGON_FEATURES",  "TIFF", "#", "#",    "#", "#",
                                    "#",         "#", "#",    "fields.gpkg/plots", "#",    "#", "65535"};
    for (const String folder : {"sequential", "parallel"}) {
        fs::create_directory(folder);
        environment.Set("parallelProcessingFactor", folder == "parallel" ? "4" : "#");
        // Taken by copy, because the folder is written into the values and the originals are used
        // again for the second folder.
        for (StringArray values : {byTiles, byPolygons}) {
            values[1] = folder;
            Run("SplitRaster", values);
        }
    }
    const StringArray names = Files("sequential");
    // This has to hold before the loop, which reads each name of the first folder from the second
    // as well.
    ASSERT_EQ(names, Files("parallel"));
    EXPECT_EQ(ReadWithGdal("parallel/part0.TIF").overviews, 1) << "a tile of 512 cells gets one level";
    for (const String& name : names) {
        // The folders may also hold files beside the tiles, which are not rasters to be read.
        if (!name.ends_with(".TIF"))
            continue;
        SCOPED_TRACE(name);
        const PeerRaster a = ReadWithGdal("sequential/" + name), b = ReadWithGdal("parallel/" + name);
        EXPECT_EQ(a.cells, b.cells);
        EXPECT_EQ(a.statistics, b.statistics);
        EXPECT_EQ(a.bandMetadata.at("STATISTICS_SKIPFACTORX"), "2");
        EXPECT_EQ(a.overviews, b.overviews);
        for (int i = 0; i < 6; ++i)
            EXPECT_EQ(a.transform[i], b.transform[i]);
    }
}

TEST_F(SplitRaster, TheTileSizeOfTheEnvironmentHoldsOnAnyNumberOfInstances) {
    // A tile size without a compression: a .tif keeps tiles of a multiple of 16 cells, and says so, however many
    // instances write.
    environment.Set("tileSize", "100 50");
    // Counted for each folder separately. A warning lost or repeated when several instances write
    // would otherwise go unnoticed, as the tiles themselves would still be right.
    std::map<String, size_t> warned;
    for (const String folder : {"sequential", "parallel"}) {
        fs::create_directory(folder);
        environment.Set("parallelProcessingFactor", folder == "parallel" ? "4" : "#");
        const String log =
            Run("SplitRaster", {"field.tif", folder, "part", "NUMBER_OF_TILES", "TIFF", "#", "2 1"}).Log();
        for (size_t at = log.find("rather than the tile size 100 by 50 asked"); at != String::npos;
             at = log.find("rather than the tile size 100 by 50 asked", at + 1))
            ++warned[folder];
        for (const char* name : {"part0.TIF", "part1.TIF"}) {
            SCOPED_TRACE(folder + "/" + name);
            // Each side goes up to the next multiple of 16: 100 becomes 7 * 16 = 112 and 50
            // becomes 4 * 16 = 64.
            EXPECT_EQ(ReadWithGdal(folder + "/" + name).block, (std::array<int, 2>{112, 64}));
        }
    }
    EXPECT_EQ(warned["sequential"], 2U);
    EXPECT_EQ(warned["parallel"], 2U);
}

TEST_F(SplitRaster, TilesSmallerThanABlockTakeNoMoreThanTheirCells) {
    // Tiles of 100 by 100 cells of 16 bits where no tile size is asked for: each .tif holds its cells in blocks of its
    // own width, not in one block of 256 by 256 cells, most of them empty.
    Run("SplitRaster", {"field.tif", "tiles", "part", "SIZE_OF_TILE", "TIFF", "#", "#", "100 100"});
    // The first and the last of 10 * 6 = 60 tiles.
    for (const char* name : {"part0.TIF", "part59.TIF"}) {
        SCOPED_TRACE(name);
        const PeerRaster tile = ReadWithGdal(Format("tiles/{}", name));
        EXPECT_EQ(std::pair(tile.columns, tile.rows), std::pair(100, 100));
        EXPECT_EQ(tile.block[0], 100);
        // The cells take 100 * 100 * 2 = 20000 bytes, with 2048 more allowed for the rest of the
        // file. A single block of 256 by 256 such cells would take 131072 bytes and fail.
        EXPECT_LT(fs::file_size(Format("tiles/{}", name)), uintmax_t{100 * 100 * 2 + 2048});
    }
}

// Headers and error texts must give the final path of a tile, not one under tiles/.kessaline.
TEST_F(SplitRaster, ATileAndItsFailureNameItWhereItLies) {
    // An ENVI header names its file.
    Run("SplitRaster", {"field.tif", "tiles", "part", "NUMBER_OF_TILES", "ENVI", "#", "2 1"});
    for (const char* header : {"tiles/part0.hdr", "tiles/part1.hdr"})
        EXPECT_THAT(ReadFile(header), testing::Not(testing::HasSubstr("tiles/.kessaline"))) << header;
    // A .bmp holds no 16-bit cells.
    const String failure =
        Try("SplitRaster", {"field.tif", "tiles", "wide", "NUMBER_OF_TILES", "BMP", "#", "2 1"}).ErrorText();
    EXPECT_THAT(failure, testing::HasSubstr("tiles/wide0.BMP cannot hold cells of the type 16_BIT_UNSIGNED"));
    EXPECT_THAT(failure, testing::Not(testing::HasSubstr("tiles/.kessaline")));
}

TEST_F(SplitRaster, EveryTileSaysWhatItsFormatKeepsOfItsSystem) {
    // Systems in US survey feet, which an ENVI header keeps in international feet: each tile of each says so.
    const std::pair<int, const char*> systems[] = {{26771, "NAD27 / Illinois East"},
                                                   {2272, "NAD83 / Pennsylvania South (ftUS)"}};
    for (const auto& [code, name] : systems) {
        SCOPED_TRACE(name);
        // The code is part of both names, so the second system's input and tiles do not meet those
        // of the first in the same folder.
        const String input = Format("feet{}.tif", code), base = Format("part{}_", code);
        WriteWithGdal(
            input, "GTiff", 40, 40, 1, GDT_Byte, {681480, 32.8, 0, 1913050, 0, -32.8}, std::nullopt,
            [](int, int column, int row) { return column + row; }, code);
        const String log = Run("SplitRaster", {input, "tiles", base, "NUMBER_OF_TILES", "ENVI", "#", "2 2"}).Log();
        // Each of the 2 * 2 tiles is looked for by its own path, so one warning for the whole
        // split would not be enough.
        for (int tile = 0; tile < 4; ++tile)
            EXPECT_THAT(log, testing::HasSubstr(Format("88030 : tiles/{}{}.ENV does not keep all that its input "
                                                       "holds: the coordinate system: {} kept as {}, the nearest that "
                                                       "the format holds (its unit US survey foot",
                                                       base, tile, name, name)));
    }
}

TEST_F(SplitRaster, TilesTakeTheOutputCoordinateSystem) {
    // 100 m cells in UTM zone 33 north, split in geographic coordinates: the cell size is that of the diagonal there,
    // and the tiles cover the projected extent.
    WriteWithGdal(
        "utm.tif", "GTiff", 200, 100, 1, GDT_Byte, {500000, 100, 0, 5000000, 0, -100}, std::nullopt,
        [](int, int column, int row) { return (column + row) % 250; }, 32633);
    environment.Set("outputCoordinateSystem", "EPSG:4326");
    Run("SplitRaster", {"utm.tif", "tiles", "geo", "NUMBER_OF_TILES", "TIFF", "#", "2 1"});
    const PeerRaster left = ReadWithGdal("tiles/geo0.TIF"), right = ReadWithGdal("tiles/geo1.TIF");
    EXPECT_THAT(left.wkt, testing::HasSubstr("4326"));
    // Zone 33 is centred on 15 degrees east; 20 km east of the meridian at about 45 degrees north.
    EXPECT_NEAR(left.transform[0], 15.0, 0.01);
    EXPECT_NEAR(left.transform[3], 45.15, 0.05);
    EXPECT_NEAR(left.transform[1], -left.transform[5], 1e-12) << "square cells";
    // At 45 degrees north, 100 m is about 0.0009 degrees of latitude but about 0.0013 of
    // longitude. A square cell taken from the diagonal must lie between the two.
    EXPECT_GT(left.transform[1], 0.0009);
    EXPECT_LT(left.transform[1], 0.0014);
    // The right tile starts exactly where the left one ends, so no gap or overlap arises from the
    // change of system.
    EXPECT_NEAR(right.transform[0], left.transform[0] + left.columns * left.transform[1], 1e-9);
}

}  // namespace
}  // namespace kessaline
