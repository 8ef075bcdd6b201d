/*
 * Checks the reduction of a three-band raster to a colormap: few colours must survive exactly,
 * many must be merged into at most 256, and the result must not depend on the number of threads.
 * The rasters are written and read back with GDAL, so the saved files are judged by another
 * reader.
 */
#include "host/data/raster/color_model.h"

#include "platform/parallel.h"
#include "support/gdal_peer.h"
#include "support/isolation.h"

namespace kessaline {
namespace {

// In GDAL's order: left edge, cell width, 0, top edge, 0, and the cell height, negative because
// rows run downwards.
constexpr std::array<double, 6> c_transform = {500000, 10, 0, 4000000, 0, -10};

TEST(ColorModel, MedianCutKeepsFewColoursExact) {
    const Sandbox sandbox;
    // Five colours, one of them in few cells, and black cells that are NoData in one band only.
    const std::array<std::array<int, 3>, 5> colours{{{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {120, 60, 30}, {0, 0, 9}}};
    // The fifth colour gets a single cell of the 2000. Its blue is 9, the NoData value, but its
    // red and green are not, so the cell still counts as data.
    WriteWithGdal("rgb.tif", "GTiff", 50, 40, 3, GDT_Byte, c_transform, 9.0, [&](int band, int column, int row) {
        return row == 0 && column == 0 ? colours[4][band] : colours[(column / 10 + row) % 4][band];
    });
    const Raster rgb(RasterDataset::Open("rgb.tif"));
    // The 9 is a value that no entry may take, so that no coloured cell reads as NoData.
    std::vector<ColormapEntry> entries = MedianCutColormap(rgb, 9, {});
    ASSERT_EQ(entries.size(), 5u);
    std::set<std::array<int, 3>> found;
    for (const ColormapEntry& entry : entries) {
        EXPECT_NE(entry.value, 9) << "NoData takes no entry";
        found.insert({entry.red, entry.green, entry.blue});
    }
    EXPECT_EQ(found, (std::set<std::array<int, 3>>(colours.begin(), colours.end())));

    // Many colours: no more than 256 entries, each the mean of its cells.
    WriteWithGdal("many.tif", "GTiff", 300, 300, 3, GDT_Byte, c_transform, std::nullopt,
                  [](int band, int column, int row) { return band == 0   ? column % 256
                                                             : band == 1 ? row % 256
                                                                         : 77; });
    const Raster many(RasterDataset::Open("many.tif"));
    entries = MedianCutColormap(many, std::nullopt, {});
    EXPECT_EQ(entries.size(), 256u);
    for (const ColormapEntry& entry : entries)
        EXPECT_EQ(entry.blue, 77);
}

TEST(ColorModel, SameOnAnyThreadCount) {
    const Sandbox sandbox;
    WriteWithGdal("photo.tif", "GTiff", 700, 500, 3, GDT_Byte, c_transform, std::nullopt,
                  [](int band, int column, int row) { return (column * (band + 3) + row * (7 - band)) % 256; });
    const Raster rgb(RasterDataset::Open("photo.tif"));
    SaveRgbAsColormap(rgb, "many.tif", {}, {});
    {
        // Holds until the end of the block; the first file was saved without this limit.
        const ThreadLimit limit(1);
        SaveRgbAsColormap(rgb, "one.tif", {}, {});
    }
    const PeerRaster many = ReadWithGdal("many.tif"), one = ReadWithGdal("one.tif");
    EXPECT_EQ(many.cells, one.cells);
    // Equal cells alone would not do, since the same index can stand for another colour.
    EXPECT_EQ(many.colormap, one.colormap);
    // Without this, two files that both lack a colormap would pass as equal.
    ASSERT_TRUE(many.colormap);
}

}  // namespace
}  // namespace kessaline
