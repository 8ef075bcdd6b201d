#include "host/data/raster/raster_dataset.h"
#include "support/tool_test.h"

namespace kessaline {
namespace {

using Demo = ToolTest;

TEST_F(Demo, FindsWhoLivesByTheRiverTurnsTheDistrictsIntoCellsAndCanBeRepeated) {
    for (int run = 0; run < 2; ++run)
        ASSERT_EQ(std::system("'" KESSALINE_EXAMPLES "/demo' '" KESSALINE_COMMAND "' 'my demo' >printed 2>&1"), 0);

    EXPECT_THAT(
        ReadColumn("my demo/town.gpkg/homes_at_risk", "address"),
        testing::UnorderedElementsAre("2 High Street", "8 High Street", "3 Mill Lane", "Weir Cottage", "Ferry House"));
    EXPECT_EQ(ReadGrid("my demo/people_at_risk.csv", "district, FREQUENCY, SUM_residents"),
              (Grid{{"Old Town", 2, 7}, {"Southfields", 3, 13}}));
    EXPECT_THAT(ReadFile("printed"), testing::HasSubstr(sandbox / "my demo/town.gpkg"));

    // The raster of the districts, ready to draw; and the town for a smaller map.
    const RasterDataset districts = RasterDataset::Open("my demo/districts.tif");
    const RasterShape& cells = districts.Shape();
    EXPECT_EQ(cells.grid.cellWidth, 1);
    EXPECT_GT(cells.overviews, 0);
    EXPECT_TRUE(std::filesystem::exists("my demo/districts.tif.aux.xml"));
    EXPECT_EQ(ReadShapes("my demo/town.gpkg/district_borders").size(), 2);
    EXPECT_LT(ReadShapes("my demo/town.gpkg/blocks").size(), ReadShapes("my demo/town.gpkg/parcels").size());
    EXPECT_EQ(ReadShapes("my demo/town.gpkg/river_smooth").size(), 1);

    // The raster again, as a mosaic dataset of its three pieces, with overviews.
    const RasterShape mosaic = RasterDataset::Open("my demo/town.gpkg/district_mosaic").Shape();
    EXPECT_EQ(std::tuple(mosaic.grid.columns, mosaic.grid.rows), std::tuple(cells.grid.columns, cells.grid.rows));
    EXPECT_FALSE(std::filesystem::is_empty("my demo/town.gpkg.overviews/district_mosaic"));
    // Whose classes it keeps: nothing is said of resampling or compressing them.
    EXPECT_THAT(ReadFile("printed"), testing::Not(testing::HasSubstr("WARNING")));

    // The roads and parcels in a drawing, and back from it: each ring of a parcel as an area of its own.
    EXPECT_GE(ReadShapes("my demo/town.gpkg/drawing/Polygon").size(), ReadShapes("my demo/town.gpkg/parcels").size());
    EXPECT_TRUE(std::filesystem::exists("my demo/town.dxf"));
}

}  // namespace
}  // namespace kessaline
