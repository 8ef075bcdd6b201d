#include "support/gdal_peer.h"
#include "support/tool_test.h"

namespace kessaline {
namespace {

/// The tools that lay out a grid of their own, from features or from an extent, and one that resamples a raster.
class SnapRaster : public ToolTest {
protected:
    SnapRaster() {
        environment.overwriteOutputs = true;
        // 10 m cells whose edges run through x = ...5 and y = ...5.
        WriteWithGdal("snap.tif", "GTiff", 4, 4, 1, GDT_Byte, {500005, 10, 0, 5760045, 0, -10}, std::nullopt,
                      [](int, int, int) { return 1; });
        MakeFeatures("in.gpkg/areas", "code LONG",
                     {{"POLYGON ((500012 5760012, 500012 5760088, 500088 5760088, "
                       "500088 5760012, 500012 5760012))",
                       1}});
        MakeFeatures("in.gpkg/lines", "code LONG", {{"LINESTRING (500012 5760012, 500088 5760088)", 1}});
        MakeFeatures("in.gpkg/points", "code LONG", {{"MULTIPOINT ((500012 5760012), (500088 5760088))", 1}});
        WriteWithGdal("heights.tif", "GTiff", 8, 8, 1, GDT_Byte, {500010, 10, 0, 5760090, 0, -10}, std::nullopt,
                      [](int, int column, int row) { return column + row; });
    }
};

TEST_F(SnapRaster, EveryNewGridLiesOnTheSnapRastersCells) {
    const struct {
        StringView tool;
        StringArray values;
        bool coversTheExtent;  ///< rather than a raster's cells, which it moves by less than a cell
    } cases[] = {
        {"PolygonToRaster", {"in.gpkg/areas", "code", "out.tif", "CELL_CENTER", "#", "10"}, true},
        {"PolylineToRaster", {"in.gpkg/lines", "code", "out.tif", "#", "#", "10"}, true},
        {"PointToRaster", {"in.gpkg/points", "code", "out.tif", "#", "#", "10"}, true},
        {"CreateRandomRaster", {".", "out.tif", "#", "500012 5760012 500088 5760088", "10"}, true},
        {"Resample", {"heights.tif", "out.tif", "10"}, false},
    };
    for (const auto& [tool, values, coversTheExtent] : cases) {
        environment.Set("snapRaster", "");
        Run(String(tool), values);
        EXPECT_EQ(ReadWithGdal("out.tif").transform[0], 500010) << tool;
        environment.Set("snapRaster", "snap.tif");
        Run(String(tool), values);
        const PeerRaster snapped = ReadWithGdal("out.tif");
        EXPECT_EQ(std::fmod(snapped.transform[0] - 500005, 10), 0) << tool;
        EXPECT_EQ(std::fmod(snapped.transform[3] - 5760005, 10), 0) << tool;
        EXPECT_EQ(snapped.transform[1], 10) << tool;
        if (coversTheExtent) {
            // The lower left corner moves down and left onto the snap raster's cells, the rest outward.
            EXPECT_EQ(std::pair(snapped.transform[0], snapped.transform[3]), std::pair(500005.0, 5760095.0)) << tool;
            EXPECT_EQ(std::pair(snapped.columns, snapped.rows), std::pair(9, 9)) << tool;
        }
    }
}

}  // namespace
}  // namespace kessaline
