/*
 * Packs small GeoTIFF tiles into zip files and opens them as image packages, checking that several
 * rasters come back as one mosaic, a lone raster as itself, and a package without rasters as an
 * error. Each package is closed before it is opened, and unpacks into a work folder made
 * beforehand.
 */
#include "host/data/raster/image_package.h"

#include "host/data/files/zip_archive.h"
#include "support/gdal_peer.h"
#include "support/isolation.h"

namespace kessaline {
namespace {

namespace fs = std::filesystem;

// Four cells of 10 m make a tile 40 m wide, so lefts of 500000, 500040 and 500080 abut without
// overlap and give the mosaic its 12 columns.
void Tile(const String& path, double left, double value) {
    WriteWithGdal(path, "GTiff", 4, 4, 1, GDT_Byte, {left, 10, 0, 4000000, 0, -10}, std::nullopt,
                  [value](int, int, int) { return value; });
}

TEST(ImagePackage, NamesAreNewGuids) {
    const String first = MakeGuidName(), second = MakeGuidName();
    EXPECT_NE(first, second);
    // The letter s, 32 hexadecimal digits and 4 underscores make 37.
    EXPECT_EQ(first.size(), 37u);
    EXPECT_EQ(first[0], 's');
    EXPECT_EQ(first.find_first_of("-{} ABCDEF"), String::npos) << first;
    EXPECT_EQ(std::ranges::count(first, '_'), 4);
}

TEST(ImagePackage, OpensAsOneRaster) {
    const Sandbox sandbox;
    fs::create_directories("tiles/east");
    Tile("tiles/west.tif", 500000, 1);
    Tile("tiles/east/a.tif", 500040, 2);
    Tile("tiles/east/b.tif", 500080, 3);
    // Those of a folder come before those of its folders.
    StringArray order;
    for (const RasterDataset& raster : CollectRasterDatasetsRecursive(sandbox / "tiles"))
        order.push_back(fs::path(raster.Path()).filename().string());
    EXPECT_EQ(order, (StringArray{"west.tif", "a.tif", "b.tif"}));
    EXPECT_THROW(CollectRasterDatasetsRecursive("missing"), Error);

    ZipWriter several("several.ipk");
    several.AddTree("tiles", "tiles");
    several.Close();
    EXPECT_TRUE(IsImagePackagePath("several.IPK"));
    fs::create_directory("work");
    const RasterDataset mosaic = OpenImagePackage("several.ipk", "work");
    EXPECT_TRUE(mosaic.IsFunctionRaster());
    EXPECT_EQ(mosaic.Grid().columns, 12);
    std::vector<double> cells(12);
    mosaic.OpenStore()->Read(0, {0, 0, 12, 1}, cells.data());
    EXPECT_EQ(cells, (std::vector<double>{1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3}));

    ZipWriter one("one.ipk");
    one.AddFile("only/west.tif", "tiles/west.tif");
    one.Close();
    fs::create_directory("work1");
    // A lone raster is opened where it was unpacked, under images with its folder in the package
    // kept, and not wrapped in a mosaic.
    EXPECT_EQ(OpenImagePackage("one.ipk", "work1").Path(), sandbox / "work1/images/only/west.tif");

    ZipWriter none("none.ipk");
    none.AddBytes("readme.txt", "no rasters");
    none.Close();
    fs::create_directory("work2");
    EXPECT_THAT(FailureOf([] { OpenImagePackage("none.ipk", "work2"); }).text, testing::HasSubstr("holds no raster"));
}

}  // namespace
}  // namespace kessaline
