/*
 * Drives the GenerateRasterCollection tool over a folder of small rasters and checks the
 * collection it leaves in a GeoPackage as well as the rasters it writes. The constructor of the
 * fixture puts the inputs into the working folder, and each test names them by relative paths. Run
 * serves the calls that are to succeed and Try those whose outcome is itself examined. Results are
 * read back through MosaicDataset for the items and through GDAL for the cells, so the two sides
 * of the output are checked separately.
 */
#include "host/data/mosaic/mosaic_dataset.h"
#include "platform/directories.h"
#include "support/gdal_peer.h"
#include "support/tool_test.h"

namespace kessaline {
namespace {

namespace fs = std::filesystem;

// Holds no members of its own: the inputs live as files in the working folder, made anew for each
// test because the test framework constructs a fixture object per test.
class RasterCollection : public ToolTest {
protected:
    // The three tiles lie edge to edge: t0 starts at x 500000 and is 10 cells of 10 wide, so it
    // ends at 500100, where t1 starts. A cell holds 10 * i + column + row, so the corner cell
    // tells the tile: 0 in t0, 10 in t1, 20 in t2. The later tests rely on these numbers.
    RasterCollection() {
        fs::create_directory("tiles");
        for (int i = 0; i < 3; ++i)
            WriteWithGdal(Format("tiles/t{}.tif", i), "GTiff", 10, 10, 1, GDT_Byte,
                          {500000 + 100.0 * i, 10, 0, 4000000, 0, -10}, std::nullopt,
                          [i](int, int c, int r) { return 10 * i + c + r; });
        WriteWithGdal("tiles/other.img", "HFA", 10, 10, 1, GDT_Byte, {500000, 10, 0, 3999000, 0, -10}, std::nullopt,
                      [](int, int, int) { return 1; });
        // The template leaves its second operand open as the variable Amount, which a call fills
        // with an argument such as "Amount 5". With Operation 1 the function adds, as the expected
        // cells below show.
        ReplaceFile("plus.json", R"({"version": 1, "function": "Arithmetic", "arguments": {"Raster": {"variable":
            "Raster"}, "Raster2": {"variable": "Amount"}, "Operation": 1}})");
    }
};

TEST_F(RasterCollection, FormatsAsTheyAreOffered) {
    fs::create_directory("out");
    // The arguments go by position, and "#" keeps a place whose default is wanted. The format
    // comes last, so each call copies this list and appends its own.
    const StringArray values{"c.gpkg/coll", "Folder", "Path tiles;Filter *.tif", "#",
                             "#",           "#",      "GENERATE_RASTERS",        "out"};
    const ToolResult crf = Try("GenerateRasterCollection", [&] {
        StringArray v = values;
        v.push_back("CRF");
        return v;
    }());
    EXPECT_EQ(crf.ErrorId(), 152) << "CRF cannot be written";
    EXPECT_FALSE(fs::exists("c.gpkg"));
    EXPECT_EQ(crf["format"].domain.Names(),
              (StringArray{"TIFF", "IMAGINE Image", "Kavo Grid", "CRF", "MRF", "GDB Raster"}));
    Run("GenerateRasterCollection", [&] {
        StringArray v = values;
        v.push_back("GDB Raster");
        return v;
    }());
    EXPECT_TRUE(fs::exists("out/t0.mrf")) << "as without a format";
    // Cells that MRF's PNG tiles cannot hold are written all the same.
    fs::create_directory("floats");
    Run("GenerateRasterCollection", {"c.gpkg/floats", "Folder", "Path tiles;Filter t0.tif", "plus.json", "Amount 0.5",
                                     "#", "GENERATE_RASTERS", "floats"});
    // The second cell of the first row is column 1, row 0 of t0, thus 0 + 1 + 0 = 1, and the
    // template adds the 0.5 given as Amount.
    EXPECT_DOUBLE_EQ(ReadWithGdal("floats/t0.mrf").cells[0][1], 1.5);
}

TEST_F(RasterCollection, WhatTheFormatOfTheRastersCannotKeepIsSaid) {
    // Classes of 16-bit cells with their colours, which an MRF has no place for.
    fs::create_directory("classes");
    WriteWithGdal("classes/c0.img", "HFA", 4, 4, 1, GDT_Int16, {500000, 10, 0, 4000000, 0, -10}, std::nullopt,
                  [](int, int c, int r) { return (c + r) % 3; });
    ColourWithGdal("classes/c0.img", {{0, 0, 0}, {80, 0, 0}, {160, 0, 0}});
    fs::create_directory("made");
    const ToolResult run = Run("GenerateRasterCollection",
                               {"c.gpkg/made", "Folder", "Path classes", "#", "#", "#", "GENERATE_RASTERS", "made"});
    EXPECT_THAT(run.Log(), testing::HasSubstr("made/c0.mrf keeps no colormap: the format .mrf holds none of cells of "
                                              "16_BIT_SIGNED"));
}

TEST_F(RasterCollection, ItemsOfTheBuilderThroughTheTemplate) {
    // Choosing a builder shows its arguments, with their defaults.
    const ToolResult shown = Try("GenerateRasterCollection", {"c.gpkg/coll", "Folder"});
    EXPECT_NE(shown["collection_builder_arguments"].value.Text().find("Recursive"), String::npos);

    EXPECT_FALSE(Try("GenerateRasterCollection",
                     {"c.gpkg/coll", "Folder", "Path tiles", "#", "#", "#", "GENERATE_RASTERS", "out"})
                     .ok);
    EXPECT_FALSE(fs::exists("c.gpkg"));
    fs::create_directory("out");
    Run("GenerateRasterCollection", {"c.gpkg/coll", "Folder", "Path tiles;Filter *.tif", "plus.json", "Amount 5",
                                     "SensorName Test", "GENERATE_RASTERS", "out", "TIFF"});
    MosaicDataset collection = MosaicDataset::Open("c.gpkg/coll");
    ASSERT_EQ(collection.Items().size(), 3u);
    EXPECT_EQ(collection.Definition().properties.at("SensorName"), "Test");
    EXPECT_FALSE(collection.Boundary().IsEmpty());
    // Each item is the template over its raster, and its raster was written where asked.
    const MosaicItem& first = collection.Items().front();
    EXPECT_EQ(first.name, "t0");
    EXPECT_NE(first.raster.find("Arithmetic"), String::npos);
    const PeerRaster written = ReadWithGdal("out/t0.tif");
    // Index 11 of a raster 10 cells wide is column 1 of row 1, which holds 1 + 1 = 2 in t0; the
    // Amount of 5 is added to it.
    EXPECT_EQ(written.cells[0][11], 5 + 2);

    // An existing collection takes more items; without GENERATE_RASTERS nothing is written.
    Run("GenerateRasterCollection", {"c.gpkg/coll", "List", "Rasters tiles/other.img"});
    // Kept by absolute path, so that the collection reads from any working folder.
    EXPECT_EQ(MosaicDataset::Open("c.gpkg/coll").Items().size(), 4u);
    EXPECT_EQ(MosaicDataset::Open("c.gpkg/coll").Items()[3].raster, fs::absolute("tiles/other.img").generic_string());
    EXPECT_FALSE(fs::exists("out/other.tif"));
}

TEST_F(RasterCollection, RastersGoIntoAFolderTogetherOrIntoAGeodatabase) {
    // One output that is there already stops the run before any raster is written.
    fs::create_directory("out");
    // The output that stands in the way belongs to the last of the three items. A run that wrote
    // until it met it would leave t0.tif behind, which is what the check below rules out.
    fs::copy_file("tiles/t2.tif", "out/t2.tif");
    const StringArray values{"c.gpkg/coll", "Folder", "Path tiles;Filter *.tif", "#", "#", "#", "GENERATE_RASTERS"};
    StringArray toFolder = values;
    toFolder.insert(toFolder.end(), {"out", "TIFF"});
    EXPECT_EQ(Try("GenerateRasterCollection", toFolder).ErrorId(), 258);
    EXPECT_FALSE(fs::exists("out/t0.tif"));
    EXPECT_FALSE(fs::exists("c.gpkg"));
    // A geodatabase holds them as its own rasters, named after the items.
    Run("CreateFileGDB", {".", "w.gdb"});
    StringArray toGeodatabase = values;
    toGeodatabase.insert(toGeodatabase.end(), {"w.gdb", "TIFF"});
    Run("GenerateRasterCollection", toGeodatabase);
    Run("CopyRaster", {"w.gdb/t1", "t1.tif"});
    // The corner of t1 holds 10 * 1 + 0 + 0 = 10, a value that the corners of t0 and t2 do not
    // have, so the name in the geodatabase is tied to the right item.
    EXPECT_EQ(ReadWithGdal("t1.tif").cells[0][0], 10);
    EXPECT_EQ(MosaicDataset::Open("c.gpkg/coll").Items()[1].cachePath, fs::absolute("w.gdb/t1").generic_string());
}

}  // namespace
}  // namespace kessaline
