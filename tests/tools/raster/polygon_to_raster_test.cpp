#include <ranges>

#include "host/data/catalog.h"
#include "support/gdal_peer.h"
#include "support/tool_test.h"

namespace kessaline {
namespace {

namespace fs = std::filesystem;

class PolygonToRaster : public ToolTest {
protected:
    /// The cells of a raster of 4 by 4 cells of 1 from (0, 0) that the polygons give, in rows from the top; 0 for
    /// NoData.
    std::vector<double> Rasterize(const Grid& polygons, const StringArray& more = {},
                                  const String& assignment = "CELL_CENTER") {
        const String path = Format("squares{}.gpkg/squares", ++m_runs);
        MakeFeatures(path, "code LONG, rank LONG", polygons);
        environment.Set("extent", "0 0 4 4");
        const String output = Format("out{}.tif", m_runs);
        StringArray values{path, "code", output, assignment};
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

TEST_F(PolygonToRaster, CellsByTheAreaCovered) {
    // A quarter of each corner cell is too little; the sides are half covered.
    EXPECT_EQ(Rasterize({{"POLYGON ((0.5 0.5, 0.5 2.5, 2.5 2.5, 2.5 0.5, 0.5 0.5))", 7, 0}}, {}, "maximum_area"),
              (std::vector<double>{0, 0, 0, 0, 0, 7, 0, 0, 7, 7, 7, 0, 0, 7, 0, 0}));
    // 30 % and 30 % of value 7 beat 40 % of 9 together, not alone.
    const Grid three{{"POLYGON ((0 0, 0 1, 0.3 1, 0.3 0, 0 0))", 7, 0},
                     {"POLYGON ((0.3 0, 0.3 1, 0.6 1, 0.6 0, 0.3 0))", 7, 0},
                     {"POLYGON ((0.6 0, 0.6 1, 1 1, 1 0, 0.6 0))", 9, 0}};
    EXPECT_EQ(Rasterize(three, {}, "MAXIMUM_COMBINED_AREA")[12], 7);
    EXPECT_EQ(Rasterize(three, {}, "MAXIMUM_AREA")[12], 9);
}

TEST_F(PolygonToRaster, PixelTypeFromTheValues) {
    const struct {
        const char* values;
        GDALDataType type;
    } cases[] = {
        {"1 2 3", GDT_Byte},
        {"1 -300 3", GDT_Int16},
        {"1 40000 3", GDT_UInt16},
        {"1 -70000 3", GDT_Int32},
        {"1.5 2.25 3", GDT_Float32},
        {"0.1 2 3", GDT_Float64},
        {"16777217 0.5 1", GDT_Float64},  // a whole value seen before a real one is kept too
        {"0.5 16777217 1", GDT_Float64},
        {"1 10000000000 2", GDT_Float32},  // beyond 32 bits, so not whole in that sense
    };
    for (const auto& test : cases) {
        const StringArray values = Split(test.values, ' ');
        const String path = Format("typed{}.gpkg/typed", ++m_runs);
        MakeFeatures(path, "code DOUBLE",
                     {{"POLYGON ((0 0, 0 1, 1 1, 1 0, 0 0))", *ParseDouble(values[0])},
                      {"POLYGON ((1 0, 1 1, 2 1, 2 0, 1 0))", *ParseDouble(values[1])},
                      {"POLYGON ((2 0, 2 1, 3 1, 3 0, 2 0))", *ParseDouble(values[2])}});
        const String output = Format("typed{}.tif", m_runs);
        // A fourth cell that no polygon reaches.
        environment.Set("extent", "0 0 4 1");
        Run("PolygonToRaster", {path, "code", output, "CELL_CENTER", "#", "1"});
        const PeerRaster raster = ReadWithGdal(output);
        EXPECT_EQ(raster.type, test.type) << test.values;
        std::vector<double> expected;
        for (const String& value : values) {
            const double given = *ParseDouble(value);
            expected.push_back(raster.type == GDT_Float32 ? static_cast<float>(given) : given);
        }
        expected.push_back(*raster.noData);
        EXPECT_EQ(raster.cells[0], expected) << test.values;
        ASSERT_TRUE(raster.statistics) << test.values;
        EXPECT_EQ((*raster.statistics)[0], std::ranges::min(expected | std::views::take(3))) << test.values;
        EXPECT_EQ((*raster.statistics)[1], std::ranges::max(expected | std::views::take(3))) << test.values;
    }
    // Whole numbers of 64 bits, as a .gpkg keeps them, beyond 32 bits: kept whole in cells of reals.
    MakeFeatures("long.gpkg/long", "code BIGINTEGER",
                 {{"POLYGON ((0 0, 0 1, 1 1, 1 0, 0 0))", 10000000000.0}, {"POLYGON ((1 0, 1 1, 2 1, 2 0, 1 0))", 7}});
    Run("PolygonToRaster", {"long.gpkg/long", "code", "long.tif", "CELL_CENTER", "#", "1"});
    const PeerRaster raster = ReadWithGdal("long.tif");
    EXPECT_EQ(raster.type, GDT_Float32);
    EXPECT_EQ(raster.cells[0], (std::vector<double>{10000000000.0, 7, *raster.noData, *raster.noData}));
}

TEST_F(PolygonToRaster, PyramidsAsTheEnvironmentAsks) {
    MakeFeatures("big.gpkg/big", "code LONG", {{"POLYGON ((0 0, 0 1000, 1000 1000, 1000 0, 0 0))", 3}});
    Run("PolygonToRaster", {"big.gpkg/big", "code", "none.tif", "#", "#", "1"});
    EXPECT_EQ(ReadWithGdal("none.tif").overviews, 0);
    environment.Set("pyramid", "PYRAMIDS -1 BILINEAR");
    Run("PolygonToRaster", {"big.gpkg/big", "code", "all.tif", "#", "#", "1"});
    EXPECT_EQ(ReadWithGdal("all.tif").overviews, 2) << "1000 cells halve twice to 250";
    environment.Set("pyramid", "PYRAMIDS 1");
    MakeFeatures("line.gpkg/line", "code LONG", {{"LINESTRING (0 0, 1000 1000)", 3}});
    Run("PolylineToRaster", {"line.gpkg/line", "code", "lines.tif", "#", "#", "1"});
    EXPECT_EQ(ReadWithGdal("lines.tif").overviews, 1);
    environment.Set("pyramid", "NONE");
    Run("PolygonToRaster", {"big.gpkg/big", "code", "off.tif", "#", "#", "1"});
    EXPECT_EQ(ReadWithGdal("off.tif").overviews, 0);
}

TEST_F(PolygonToRaster, CoveringPolygonsFillTheirBlocks) {
    // Most blocks of a raster of 1000 by 1000 cells lie inside the frame, which holds them whole; the square of
    // higher priority takes its cells from it, the hole gives none.
    MakeFeatures(
        "frame.gpkg/frame", "code LONG, rank LONG",
        {{"POLYGON ((0 0, 0 1000, 1000 1000, 1000 0, 0 0), (400 400, 600 400, 600 600, 400 600, 400 400))", 3, 1},
         {"POLYGON ((100 100, 100 300.5, 300.5 300.5, 300.5 100, 100 100))", 8, 2}});
    for (const char* assignment : {"CELL_CENTER", "MAXIMUM_AREA", "MAXIMUM_COMBINED_AREA"}) {
        const String output = Format("frame_{}.tif", assignment);
        Run("PolygonToRaster", {"frame.gpkg/frame", "code", output, assignment, "rank", "1"});
        const PeerRaster raster = ReadWithGdal(output);
        ASSERT_EQ(std::pair(raster.columns, raster.rows), std::pair(1000, 1000));
        std::map<double, int64_t> counts;
        for (const double cell : raster.cells[0])
            ++counts[cell];
        // Half-covered cells go to the square under CELL_CENTER (their centres lie inside) and under the area rules
        // (its priority wins them).
        EXPECT_EQ(counts[8], 201 * 201) << assignment;
        EXPECT_EQ(counts[3], 1000 * 1000 - 200 * 200 - 201 * 201) << assignment;
        EXPECT_EQ(counts[*raster.noData], 200 * 200) << assignment;
    }
}

TEST_F(PolygonToRaster, APolygonOfManyVerticesOverManyBlocksGivesTheCellsOfItsBoundary) {
    // A diamond of 8,000 vertices and a square hole of 4,000 over a raster of 1000 by 1000 cells, four rows of
    // windows, which each look at the part of the boundary near them; no cell centre lies on the boundary. A ring
    // runs through its corners, each side cut into `pieces`.
    const auto densified = [](std::initializer_list<WKSPoint> corners, int pieces) {
        const std::vector<WKSPoint> at(corners);
        String text;
        for (size_t side = 0; side + 1 < at.size(); ++side) {
            for (int i = 0; i < pieces; ++i) {
                const WKSPoint point = at[side] + (at[side + 1] - at[side]) * (static_cast<double>(i) / pieces);
                text += Format("{} {}, ", point.x, point.y);
            }
        }
        return text + Format("{} {}", at.back().x, at.back().y);
    };
    const String ring = densified({{500, 999.75}, {999.75, 500}, {500, 0.25}, {0.25, 500}, {500, 999.75}}, 2000);
    const String hole =
        densified({{400.3, 400.3}, {400.3, 620.3}, {620.3, 620.3}, {620.3, 400.3}, {400.3, 400.3}}, 1000);
    MakeFeatures("diamond.gpkg/diamond", "code LONG, rank LONG", {{Format("POLYGON (({}), ({}))", ring, hole), 5, 1}});
    environment.Set("extent", "0 0 1000 1000");
    for (const char* assignment : {"CELL_CENTER", "MAXIMUM_AREA"}) {
        const String output = Format("diamond_{}.tif", assignment);
        Run("PolygonToRaster", {"diamond.gpkg/diamond", "code", output, assignment, "#", "1"});
        const PeerRaster raster = ReadWithGdal(output);
        ASSERT_EQ(std::pair(raster.columns, raster.rows), std::pair(1000, 1000));
        int64_t wrong = 0;
        for (int row = 0; row < 1000; ++row) {
            for (int column = 0; column < 1000; ++column) {
                const double x = column + 0.5, y = 999.5 - row;
                // The cells that the diamond covers more than half of have their centres in it, as do those of
                // the hole's edge, whose centres lie 0.2 of a cell inside or outside it.
                const bool inside = std::abs(x - 500) + std::abs(y - 500) < 499.75 &&
                                    !(x > 400.3 && x < 620.3 && y > 400.3 && y < 620.3);
                wrong += (raster.cells[0][static_cast<size_t>(row * 1000 + column)] == 5) != inside;
            }
        }
        // Under the area rule the cell at a corner of the diamond, less than half of which it covers, may hold
        // its centre.
        EXPECT_LE(wrong, assignment == String("CELL_CENTER") ? 0 : 4) << assignment;
    }
}

TEST_F(PolygonToRaster, BlocksOfTheTileSizeAndOnlyThoseThatFeaturesMeetAreWritten) {
    // 10000 by 10000 cells. A ring of 995 vertices lies in the first block, a square in the last.
    String ring = "POLYGON ((";
    for (int i = 0; i < 995; ++i) {
        const double angle = i == 994 ? 0 : 2 * std::numbers::pi * i / 994;
        ring += Format("{}{} {}", i ? ", " : "", 5 + 4 * std::cos(angle), 9995 + 4 * std::sin(angle));
    }
    ring += "))";
    MakeFeatures("corner.gpkg/corner", "code LONG",
                 {{ring, 4}, {"POLYGON ((9999 0, 9999 1, 10000 1, 10000 0, 9999 0))", 6}});
    MakeFeatures("corner.gpkg/wells", "code LONG", {{"POINT (5.5 9994.5)", 4}, {"POINT (9999.5 0.5)", 6}});
    environment.Set("extent", "0 0 10000 10000");
    struct Case {
        const char* tool;
        const char* input;
        const char* tileSize;
        int columns, rows;
    };
    // Without a tile size, the tiles of every new raster.
    for (const auto& [tool, input, tileSize, columns, rows] :
         {Case{"PolygonToRaster", "corner.gpkg/corner", "", 256, 256},
          Case{"PolygonToRaster", "corner.gpkg/corner", "2048 1024", 2048, 1024},
          Case{"PointToRaster", "corner.gpkg/wells", "", 256, 256},
          Case{"PointToRaster", "corner.gpkg/wells", "512 512", 512, 512}}) {
        SCOPED_TRACE(Format("{} {}", tool, tileSize));
        environment.Set("tileSize", tileSize);
        const String output = Format("{}{}.tif", tool, columns);
        Run(tool, {input, "code", output, "#", "#", "1"});
        GDALDatasetH dataset = GDALOpen(output.c_str(), GA_ReadOnly);
        ASSERT_TRUE(dataset);
        EXPECT_EQ(std::pair(GDALGetRasterXSize(dataset), GDALGetRasterYSize(dataset)), std::pair(10000, 10000));
        GDALRasterBandH band = GDALGetRasterBand(dataset, 1);
        int blockColumns = 0, blockRows = 0;
        GDALGetBlockSize(band, &blockColumns, &blockRows);
        EXPECT_EQ(std::pair(blockColumns, blockRows), std::pair(columns, rows));
        const int right = 9999 / columns, bottom = 9999 / rows;
        for (int y = 0; y <= bottom; ++y) {
            for (int x = 0; x <= right; ++x) {
                const char* offset = GDALGetMetadataItem(band, Format("BLOCK_OFFSET_{}_{}", x, y).c_str(), "TIFF");
                const bool written = offset != nullptr && std::string_view(offset) != "0";
                EXPECT_EQ(written, (x == 0 && y == 0) || (x == right && y == bottom)) << x << " " << y;
            }
        }
        // The cells of the two corners; those between them have no data.
        std::vector<double> top(10 * 10), last(2 * 2);
        ASSERT_EQ(GDALRasterIO(band, GF_Read, 0, 0, 10, 10, top.data(), 10, 10, GDT_Float64, 0, 0), CE_None);
        ASSERT_EQ(GDALRasterIO(band, GF_Read, 9998, 9998, 2, 2, last.data(), 2, 2, GDT_Float64, 0, 0), CE_None);
        const double noData = GDALGetRasterNoDataValue(band, nullptr);
        double minimum = 0, maximum = 0, mean = 0, deviation = 0;
        EXPECT_EQ(GDALGetRasterStatistics(band, false, false, &minimum, &maximum, &mean, &deviation), CE_None);
        EXPECT_EQ(std::pair(minimum, maximum), std::pair(4.0, 6.0));
        GDALClose(dataset);
        // The cells whose centres lie within 4 of (5, 5) from the top left, or the one of the well.
        EXPECT_EQ(std::ranges::count(top, 4), std::string_view(input).ends_with("corner") ? 52 : 1);
        EXPECT_EQ(last, (std::vector<double>{noData, noData, noData, 6}));
    }
}

/// Records the activities that a run shows.
struct Activities final : ITrackCancel {
    std::vector<String> shown;
    bool Continue() override { return true; }
    bool ShowsProgress() const override { return true; }
    void ShowProgress(StringView activity, int64_t, int64_t) override {
        if (shown.empty() || shown.back() != activity)
            shown.emplace_back(activity);
    }
};

TEST_F(PolygonToRaster, ShowsWhatItIsDoing) {
    Grid features;
    for (int i = 0; i < 1500; ++i)
        features.push_back(
            {Format("POLYGON (({0} 0, {0} 1, {1} 1, {1} 0, {0} 0))", i, i + 1), String(i % 2 ? "b" : "a")});
    MakeFeatures("named.gpkg/named", "name TEXT", features);
    Activities polygons;
    ASSERT_TRUE(Try("PolygonToRaster", {"named.gpkg/named", "name", "named.tif", "#", "#", "1"}, &polygons).ok);
    const auto has = [](const Activities& log, StringView text) { return std::ranges::count(log.shown, text) > 0; };
    EXPECT_TRUE(has(polygons, "Building polygon fid list. Scanned 1 features..."));
    EXPECT_TRUE(has(polygons, "Building polygon fid list. Scanned 1001 features..."));
    EXPECT_TRUE(has(polygons, "Adding string field..."));

    MakeFeatures("roads.gpkg/roads", "code LONG", {{"LINESTRING (0 0, 10 10)", 1}});
    Activities lines;
    ASSERT_TRUE(Try("PolylineToRaster", {"roads.gpkg/roads", "code", "roads.tif", "#", "#", "1"}, &lines).ok);
    EXPECT_TRUE(has(lines, "Building polyline fid list. Scanned 1 features..."));
    EXPECT_TRUE(has(lines, "Rasterizing..."));

    // Pyramids are created for points, built for polygons.
    environment.Set("pyramid", "PYRAMIDS 1");
    MakeFeatures("wells.gpkg/wells", "code LONG", {{"POINT (5 5)", 1}, {"POINT (900 900)", 2}});
    Activities points;
    ASSERT_TRUE(Try("PointToRaster", {"wells.gpkg/wells", "code", "wells.tif", "#", "#", "1"}, &points).ok);
    EXPECT_TRUE(has(points, "Creating pyramids..."));
    Activities squares;
    MakeFeatures("big.gpkg/big", "code LONG", {{"POLYGON ((0 0, 0 900, 900 900, 900 0, 0 0))", 3}});
    ASSERT_TRUE(Try("PolygonToRaster", {"big.gpkg/big", "code", "big.tif", "#", "#", "1"}, &squares).ok);
    EXPECT_TRUE(has(squares, "Building Pyramids..."));
}

TEST_F(PolygonToRaster, RefusesWhatItCannotDo) {
    MakeFeatures("one.gpkg/one", "code LONG", {{"POLYGON ((0 0, 0 4, 4 4, 4 0, 0 0))", 1}});
    const struct {
        const char* output;
        const char* cellSize;
        const char* field;
        int error;
    } cases[] = {
        {"bad.tif", "0", "code", 996},         {"bad.tif", "-1", "code", 996},
        {"bad.tif", "1", "nothing", 728},      {"bad.gdb/roads.main", "1", "code", 445},
        {"rivers_overflow", "1", "code", 161}, {"bad.tif", "nowhere.tif", "code", 353},
    };
    CreateWorkspace("bad.gdb");
    for (const auto& test : cases) {
        EXPECT_EQ(Try("PolygonToRaster", {"one.gpkg/one", test.field, test.output, "CELL_CENTER", "#", test.cellSize})
                      .ErrorId(),
                  test.error)
            << test.output << " " << test.cellSize;
        EXPECT_FALSE(fs::exists(test.output));
    }
}

}  // namespace
}  // namespace kessaline
