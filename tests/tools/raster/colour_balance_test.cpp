#include <cmath>

#include "host/data/mosaic/mosaic_dataset.h"
#include "host/geometry/projection.h"
#include "support/gdal_peer.h"
#include "support/tool_test.h"

namespace kessaline {
namespace {

namespace fs = std::filesystem;

constexpr int c_side = 200;
constexpr double c_left = 500000, c_top = 5760000;

/// A ground texture of values from 40 to 200: random values on a lattice of 6 m, smoothly interpolated.
double Texture(double x, double y) {
    const auto lattice = [](int64_t i, int64_t j) {
        uint64_t h =
            static_cast<uint64_t>(i) * 0x9E3779B97F4A7C15ull ^ static_cast<uint64_t>(j) * 0xC2B2AE3D27D4EB4Full;
        h ^= h >> 31;
        h *= 0xBF58476D1CE4E5B9ull;
        h ^= h >> 29;
        return static_cast<double>(h % 160);
    };
    const double u = x / 6, v = y / 6;
    const double fu = u - std::floor(u), fv = v - std::floor(v);
    const auto i = static_cast<int64_t>(std::floor(u)), j = static_cast<int64_t>(std::floor(v));
    const double top = lattice(i, j) * (1 - fu) + lattice(i + 1, j) * fu;
    const double bottom = lattice(i, j + 1) * (1 - fu) + lattice(i + 1, j + 1) * fu;
    return 40 + top * (1 - fv) + bottom * fv;
}

/// Two tiles of one texture side by side, 1 m cells: the west one as it is, the east one as `east` makes its values.
class ColourBalance : public ToolTest {
protected:
    /// `eastEpsg` puts the east tile in another system, at the same place.
    /// `west` makes the values of the west tile.
    void Tiles(
        const std::function<double(double value, int column)>& east, int eastEpsg = 32633,
        const std::function<double(double value)>& west = [](double value) { return value; }) {
        fs::create_directory("tiles");
        WriteWithGdal("tiles/west.tif", "GTiff", c_side, c_side, 1, GDT_Byte, {c_left, 1, 0, c_top, 0, -1},
                      std::nullopt, [&](int, int c, int r) { return std::lround(west(Texture(c + 0.5, r + 0.5))); });
        WKSPoint corner{c_left + c_side, c_top};
        if (eastEpsg != 32633)
            corner = Projector(SpatialReference::FromEpsg(32633), SpatialReference::FromEpsg(eastEpsg))
                         .Project(corner)
                         .value();
        WriteWithGdal(
            "tiles/east.tif", "GTiff", c_side, c_side, 1, GDT_Byte, {corner.x, 1, 0, corner.y, 0, -1}, std::nullopt,
            [&](int, int c, int r) {
                return std::clamp<double>(std::lround(east(Texture(c_side + c + 0.5, r + 0.5), c)), 0, 255);
            },
            eastEpsg);
        Run("CreateMosaicDataset", {"block.gpkg", "tiles", "EPSG:32633"});
        Run("AddRastersToMosaicDataset", {"block.gpkg/tiles", "Raster Dataset", "tiles"});
    }

    /// The mosaic's cells of the columns [from, to) of a tile (0 west, 1 east), as the mosaic dataset shows them.
    std::vector<double> Shown(int tile, int from = 0, int to = c_side) {
        if (!fs::exists("shown.tif"))
            Run("CopyRaster", {"block.gpkg/tiles", "shown.tif"});
        const PeerRaster shown = ReadWithGdal("shown.tif");
        std::vector<double> cells;
        for (int r = 0; r < shown.rows; ++r)
            for (int c = tile * c_side + from; c < tile * c_side + to; ++c)
                cells.push_back(shown.cells[0][static_cast<size_t>(r * shown.columns + c)]);
        return cells;
    }
    void Rebalance(const StringArray& values) {
        fs::remove("shown.tif");
        StringArray all{"block.gpkg/tiles"};
        all.insert(all.end(), values.begin(), values.end());
        Run("ColorBalanceMosaicDataset", all);
    }

    static double Mean(const std::vector<double>& cells) {
        return std::accumulate(cells.begin(), cells.end(), 0.0) / static_cast<double>(cells.size());
    }
    static double Deviation(const std::vector<double>& cells) {
        const double mean = Mean(cells);
        double sum = 0;
        for (double v : cells)
            sum += (v - mean) * (v - mean);
        return std::sqrt(sum / static_cast<double>(cells.size()));
    }
    static double Quantile(std::vector<double> cells, double share) {
        std::ranges::sort(cells);
        return cells[static_cast<size_t>(share * static_cast<double>(cells.size() - 1))];
    }
};

TEST_F(ColourBalance, EachMethodEvensTheTilesOut) {
    // The east tile darker, with half the contrast.
    Tiles([](double v, int) { return 0.5 * v + 20; });
    ASSERT_GT(std::abs(Mean(Shown(0)) - Mean(Shown(1))), 30);

    Rebalance({"STANDARD_DEVIATION"});
    EXPECT_NEAR(Mean(Shown(0)), Mean(Shown(1)), 1.5);
    EXPECT_NEAR(Deviation(Shown(0)), Deviation(Shown(1)), 1.5);
    EXPECT_EQ(ReadGrid("block.gpkg/tiles_colorcorrection", "ItemOID, Method").size(), 2u);

    Rebalance({"HISTOGRAM"});
    for (double share : {0.1, 0.5, 0.9})
        EXPECT_NEAR(Quantile(Shown(0), share), Quantile(Shown(1), share), 3) << share;

    Rebalance({"DODGING", "SINGLE_COLOR"});
    EXPECT_NEAR(Mean(Shown(0)), Mean(Shown(1)), 2);
    EXPECT_NEAR(Deviation(Shown(0)), Deviation(Shown(1)), 3);
    // Corrected values stay bytes.
    for (double v : Shown(1))
        ASSERT_TRUE(v >= 0 && v <= 255);
}

TEST_F(ColourBalance, ACorrectionNeverTurnsACellIntoNoData) {
    // The west tile reaches down to 1, the least value with data, and the east one lies below most of it: dodging
    // darkens the west tile's darkest cells to less than 1, which stay 1 rather than becoming the mosaic's NoData.
    Tiles([](double v, int) { return 0.5 * v; }, 32633, [](double v) { return v - 39; });
    Rebalance({"DODGING"});
    Run("SetMosaicDatasetProperties", {"block.gpkg/tiles", "--color_correction=APPLY"});
    Shown(0);
    const PeerRaster shown = ReadWithGdal("shown.tif");
    EXPECT_EQ(shown.noData, 0.0);
    EXPECT_EQ(std::ranges::count(shown.cells[0], 0.0), 0);
    EXPECT_GT(std::ranges::count(shown.cells[0], 1.0), 0);
}

TEST_F(ColourBalance, ALayerBalancesTheItemsOfItsQuery) {
    Tiles([](double v, int) { return 0.5 * v + 20; });
    Run("MakeMosaicLayer", {"block.gpkg/tiles", "eastern", "Name = 'east'"});
    Run("ColorBalanceMosaicDataset", {"eastern", "STANDARD_DEVIATION"});
    const MosaicDataset mosaic = MosaicDataset::Open("block.gpkg/tiles");
    const std::vector<ObjectId> east = mosaic.SelectItems("Name = 'east'");
    ASSERT_EQ(east.size(), 1u);
    const Grid corrected = ReadGrid("block.gpkg/tiles_colorcorrection", "ItemOID");
    ASSERT_EQ(corrected.size(), 1u);
    EXPECT_EQ(corrected[0][0].ToInteger(), east[0]);
}

TEST_F(ColourBalance, DodgingEvensOutBrightnessWithinATile) {
    // The east tile brightens from its west edge to its east edge by 80.
    Tiles([](double v, int column) { return 0.6 * v + 0.4 * column; });
    const auto westPart = [&] { return Mean(Shown(1, 0, 40)); };
    const auto eastPart = [&] { return Mean(Shown(1, 160, 200)); };
    ASSERT_GT(eastPart() - westPart(), 50);
    // A correction of the tile as a whole leaves the ramp; dodging to one colour takes it away.
    Rebalance({"STANDARD_DEVIATION"});
    EXPECT_GT(eastPart() - westPart(), 40);
    Rebalance({"DODGING", "SINGLE_COLOR"});
    EXPECT_LT(std::abs(eastPart() - westPart()), 10);
    EXPECT_NEAR(Mean(Shown(0)), Mean(Shown(1)), 4);
}

TEST_F(ColourBalance, DodgingInTheMosaicsSystem) {
    // The east tile in the next UTM zone, brightening along its own rows: shown projected, and corrected where the
    // mosaic shows it.
    Tiles([](double v, int column) { return 0.6 * v + 0.4 * column; }, 32632);
    const auto westPart = [&] { return Mean(Shown(1, 20, 60)); };
    const auto eastPart = [&] { return Mean(Shown(1, 140, 180)); };
    ASSERT_GT(eastPart() - westPart(), 30);
    Rebalance({"DODGING", "SINGLE_COLOR"});
    EXPECT_LT(std::abs(eastPart() - westPart()), 10);
}

TEST_F(ColourBalance, DodgingFollowsTheTargetsSurface) {
    Tiles([](double v, int) { return 0.5 * v + 20; });
    // A target over both tiles that brightens from west to east by 120.
    WriteWithGdal("target.tif", "GTiff", 2 * c_side, c_side, 1, GDT_Byte, {c_left, 1, 0, c_top, 0, -1}, std::nullopt,
                  [](int, int c, int r) { return std::lround(0.5 * Texture(c + 0.5, r + 0.5) + 30 + 0.3 * c); });
    // The means of the four quarters of the mosaic, from west to east.
    const auto quarters = [&] {
        std::vector<double> means;
        for (int tile = 0; tile < 2; ++tile)
            for (int half = 0; half < 2; ++half)
                means.push_back(Mean(Shown(tile, half * c_side / 2, (half + 1) * c_side / 2)));
        return means;
    };
    Rebalance({"DODGING", "SINGLE_COLOR", "target.tif"});
    const std::vector<double> flat = quarters();
    EXPECT_LT(flat.back() - flat.front(), 15);
    for (const char* surface : {"COLOR_GRID", "FIRST_ORDER", "SECOND_ORDER", "THIRD_ORDER"}) {
        SCOPED_TRACE(surface);
        Rebalance({"DODGING", surface, "target.tif"});
        const std::vector<double> means = quarters();
        // The target's quarters lie 30 apart.
        for (size_t i = 1; i < means.size(); ++i)
            EXPECT_NEAR(means[i] - means[i - 1], 30, 10) << i;
    }
}

TEST_F(ColourBalance, TargetAndExcludedAreas) {
    Tiles([](double v, int) { return 0.5 * v + 20; });
    // A target of the west tile's texture made twice as bright.
    WriteWithGdal("target.tif", "GTiff", c_side, c_side, 1, GDT_Byte, {c_left, 1, 0, c_top, 0, -1}, std::nullopt,
                  [](int, int c, int r) { return std::lround(std::min(255.0, 1.2 * Texture(c + 0.5, r + 0.5))); });
    const double target = 1.2 * Mean(Shown(0));
    Rebalance({"STANDARD_DEVIATION", "#", "target.tif"});
    EXPECT_NEAR(Mean(Shown(0)), target, 3);
    EXPECT_NEAR(Mean(Shown(1)), target, 3);

    // A white field over the west half of the west tile, left out of the statistics by the exclude area, leaves the
    // east tile balanced to the west tile's texture alone.
    WriteWithGdal("tiles/west.tif", "GTiff", c_side, c_side, 1, GDT_Byte, {c_left, 1, 0, c_top, 0, -1}, std::nullopt,
                  [](int, int c, int r) { return c < c_side / 2 ? 255 : std::lround(Texture(c + 0.5, r + 0.5)); });
    WriteWithGdal("exclude.tif", "GTiff", 2 * c_side, c_side, 1, GDT_Byte, {c_left, 1, 0, c_top, 0, -1}, std::nullopt,
                  [](int, int c, int) { return c < c_side / 2 ? 1 : 0; });
    Rebalance({"STANDARD_DEVIATION", "#", "#", "exclude.tif"});
    EXPECT_NEAR(Mean(Shown(0, c_side / 2, c_side)), Mean(Shown(1)), 4);
}

TEST_F(ColourBalance, StretchedFirst) {
    // Both tiles dull, from 60 to 140; stretched over the bytes before they are balanced.
    Tiles([](double v, int) { return 0.5 * v + 40; });
    const auto all = [&] {
        std::vector<double> cells = Shown(0);
        const std::vector<double> east = Shown(1);
        cells.insert(cells.end(), east.begin(), east.end());
        return cells;
    };
    Rebalance({"STANDARD_DEVIATION", "#", "#", "#", "MINIMUM_MAXIMUM"});
    EXPECT_LT(Quantile(all(), 0.001), 10);
    EXPECT_GT(Quantile(all(), 0.999), 240);
    // A gamma of 2 raises the stretched fractions to the power 1/2: the middle brightens.
    const double plain = Mean(all());
    Rebalance({"STANDARD_DEVIATION", "#", "#", "#", "MINIMUM_MAXIMUM", "2"});
    EXPECT_GT(Mean(all()), plain + 20);
    // Equalised, each quarter of the bytes holds about a quarter of the cells.
    Rebalance({"STANDARD_DEVIATION", "#", "#", "#", "ADAPTIVE"});
    EXPECT_NEAR(Quantile(all(), 0.25), 64, 8);
    EXPECT_NEAR(Quantile(all(), 0.75), 191, 8);
}

TEST_F(ColourBalance, ValidationEnablesBySetting) {
    Tiles([](double v, int) { return v; });
    struct Case {
        const char* method;
        const char* stretch;
        bool surface, gamma;
    };
    for (const Case& c :
         {Case{"DODGING", "NONE", true, false}, Case{"dodging", "standard_deviation", true, true},
          Case{"HISTOGRAM", "MINIMUM_MAXIMUM", false, true}, Case{"STANDARD_DEVIATION", "ADAPTIVE", false, false}}) {
        SCOPED_TRACE(Format("{} {}", c.method, c.stretch));
        const ToolResult result =
            Try("ColorBalanceMosaicDataset", {"block.gpkg/tiles", c.method, "#", "#", "#", c.stretch});
        EXPECT_EQ(result.parameters[2].enabled, c.surface);
        EXPECT_EQ(result.parameters[6].enabled, c.gamma);
    }
}

}  // namespace
}  // namespace kessaline
