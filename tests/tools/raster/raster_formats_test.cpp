#include <ogr_spatialref.h>

#include "host/data/raster/raster_dataset.h"
#include "support/gdal_peer.h"
#include "support/tool_test.h"

namespace kessaline {
namespace {

namespace fs = std::filesystem;

// Systems that no authority has a code for, as other programs write them.
constexpr const char* c_albers = "+proj=aea +lat_0=23 +lon_0=-96 +lat_1=29.5 +lat_2=45.5 +x_0=0 +y_0=0 +datum=NAD83 "
                                 "+units=m +no_defs";
constexpr const char* c_stereographic = "+proj=sterea +lat_0=52.1561605555556 +lon_0=5.38763888888889 +k=0.9999079 "
                                        "+x_0=155000 +y_0=463000 +datum=WGS84 +units=m +no_defs";

/// Gives a file a coordinate system of a PROJ string, and band 1 a colormap where `colours` is given, through GDAL.
void DescribeWithGdal(const String& path, const char* system, const std::vector<std::array<short, 3>>& colours = {}) {
    GDALDatasetUniquePtr dataset(GDALDataset::Open(path.c_str(), GDAL_OF_RASTER | GDAL_OF_UPDATE));
    ASSERT_NE(dataset, nullptr);
    OGRSpatialReference reference;
    ASSERT_EQ(reference.importFromProj4(system), OGRERR_NONE);
    dataset->SetSpatialRef(&reference);
    if (colours.empty())
        return;
    GDALColorTable table;
    for (size_t value = 0; value < colours.size(); ++value) {
        const GDALColorEntry entry{colours[value][0], colours[value][1], colours[value][2], 255};
        table.SetColorEntry(static_cast<int>(value), &entry);
    }
    dataset->GetRasterBand(1)->SetColorTable(&table);
}

bool SameSystem(const String& wkt, const char* system) {
    OGRSpatialReference read, expected;
    return read.importFromWkt(wkt.c_str()) == OGRERR_NONE && expected.importFromProj4(system) == OGRERR_NONE &&
           read.IsSame(&expected);
}

class RasterFormats : public ToolTest {
protected:
    RasterFormats() {
        // Land cover as other programs write it: classes of bytes, most of them 0, with a colormap that gives
        // several classes one colour, and no NoData, in the size of no whole tile.
        WriteWithGdal(
            "classes.tif", "GTiff", 84, 46, 1, GDT_Byte, {3092415, 30, 0, 59415, 0, -30}, std::nullopt,
            [](int, int column, int row) { return (column + row) % 5 == 0 ? 11 * (row % 9) : 0; }, 0);
        std::vector<std::array<short, 3>> colours(256, {0, 0, 0});
        for (short value = 11; value < 256; value += 11)
            colours[value] = {static_cast<short>(value), 250, 0};
        DescribeWithGdal("classes.tif", c_albers, colours);
        WriteWithGdal(
            "heights.tif", "GTiff", 40, 50, 1, GDT_Int16, {178400, 40, 0, 334000, 0, -40}, -32768.0,
            [](int, int column, int row) { return column * 37 - row * 53; }, 0);
        DescribeWithGdal("heights.tif", c_stereographic);
    }
};

TEST_F(RasterFormats, EachSystemOfAGeoPackageHasAnIdOfItsOwn) {
    Run("CopyRaster", {"classes.tif", "both.gpkg/classes"});
    Run("CopyRaster", {"heights.tif", "both.gpkg/heights"});
    Run("CopyRaster", {"classes.tif", "both.gpkg/again"});
    EXPECT_TRUE(SameSystem(ReadWithGdal("GPKG:both.gpkg:classes").wkt, c_albers));
    EXPECT_TRUE(SameSystem(ReadWithGdal("GPKG:both.gpkg:heights").wkt, c_stereographic));
    EXPECT_TRUE(SameSystem(ReadWithGdal("GPKG:both.gpkg:again").wkt, c_albers));
    EXPECT_TRUE(SameSystem(RasterDataset::Open("both.gpkg/heights").Shape().wkt, c_stereographic));
}

TEST_F(RasterFormats, AGeoPackageKeepsTheValuesOfAColormapThatRepeatsItsColours) {
    Run("CopyRaster", {"classes.tif", "classes.gpkg/classes"});
    const PeerRaster source = ReadWithGdal("classes.tif");
    EXPECT_EQ(ReadWithGdal("GPKG:classes.gpkg:classes").cells, source.cells);
    // Read back by the tools, the colours are there too.
    Run("CopyRaster", {"classes.gpkg/classes", "back.tif"});
    const PeerRaster back = ReadWithGdal("back.tif");
    EXPECT_EQ(back.cells, source.cells);
    EXPECT_EQ(back.colormap, source.colormap);
}

}  // namespace
}  // namespace kessaline
