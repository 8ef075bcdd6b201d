#include "support/gdal_peer.h"
#include "support/tool_test.h"

namespace kessaline {
namespace {

namespace fs = std::filesystem;

class PolygonToRaster : public ToolTest {
protected:
    /// The cells of a raster of 4 by 4 cells of 1 from (0, 0) that the polygons give, in rows from the top; 0 for
    /// NoData.
    std::vector<double> Rasterize(const Grid& polygons, const StringArray& more = {}) {
        const String path = Format("squares{}.gpkg/squares", ++m_runs);
        MakeFeatures(path, "code LONG, rank LONG", polygons);
        environment.Set("extent", "0 0 4 4");
        const String output = Format("out{}.tif", m_runs);
        StringArray values{path, "code", output, "CELL_CENTER"};
        values.insert(values.end(), more.begin(), more.end());
        while (values.size() < 6)
            values.push_back("#");
        values[5] = "1";
        Run("PolygonToRaster", values);
        PeerRaster raster = ReadWithGdal(output);
        EXPECT_EQ(std::pair(raster.columns, raster.rows), std::pair(4, 4));
        for (double& cell : raster.cells[0])
            cell = cell == *raster.noData ? 0 : cell;
        return raster.cells[0];
    }

    int m_runs = 0;
};

TEST_F(PolygonToRaster, CellCentresInsideOrOnTheBoundary) {
    // The corners' centres lie on the square's corners, so all nine cells are inside.
    EXPECT_EQ(Rasterize({{"POLYGON ((0.5 0.5, 0.5 2.5, 2.5 2.5, 2.5 0.5, 0.5 0.5))", 7, 0}}),
              (std::vector<double>{0, 0, 0, 0, 7, 7, 7, 0, 7, 7, 7, 0, 7, 7, 7, 0}));
    EXPECT_EQ(Rasterize({{"POLYGON ((0.6 0.6, 0.6 2.4, 2.4 2.4, 2.4 0.6, 0.6 0.6))", 7, 0}}),
              (std::vector<double>{0, 0, 0, 0, 0, 0, 0, 0, 0, 7, 0, 0, 0, 0, 0, 0}));
    // A hole leaves its cells out, but for those of the second polygon; where both hold a centre, the smaller id
    // wins.
    EXPECT_EQ(Rasterize({{"POLYGON ((0 0, 0 4, 4 4, 4 0, 0 0), (1.2 1.2, 2.8 1.2, 2.8 2.8, 1.2 2.8, 1.2 1.2))", 5, 0},
                         {"POLYGON ((2 0, 2 4, 4 4, 4 0, 2 0))", 9, 0}}),
              (std::vector<double>{5, 5, 5, 5, 5, 0, 9, 5, 5, 0, 9, 5, 5, 5, 5, 5}));
}

TEST_F(PolygonToRaster, PrioritiesDecideWhereTheyAreInUse) {
    EXPECT_EQ(Rasterize({{"POLYGON ((0 0, 0 4, 4 4, 4 0, 0 0))", 5, 1}, {"POLYGON ((2 0, 2 4, 4 4, 4 0, 2 0))", 9, 2}},
                        {"rank"}),
              (std::vector<double>{5, 5, 9, 9, 5, 5, 9, 9, 5, 5, 9, 9, 5, 5, 9, 9}));
}

TEST_F(PolygonToRaster, RefusesWhatItCannotDo) {
    MakeFeatures("one.gpkg/one", "code LONG", {{"POLYGON ((0 0, 0 4, 4 4, 4 0, 0 0))", 1}});
    EXPECT_EQ(Try("PolygonToRaster", {"one.gpkg/one", "code", "bad.tif", "CELL_CENTER", "#", "0"}).ErrorId(), 996);
    EXPECT_FALSE(Try("PolygonToRaster", {"one.gpkg/one", "code", "bad.tif", "MAXIMUM_AREA", "#", "1"}).ok);
    EXPECT_FALSE(fs::exists("bad.tif"));
}

}  // namespace
}  // namespace kessaline
