/*
 * Checks rasters whose cells are computed from a template of nested functions, written as JSON or
 * XML. The first tests parse templates alone; the later ones write small files with GDAL, open a
 * template or an .afr file as a RasterDataset and compare its cells with formulas worked out here.
 * Ms and Dem give the input cells, Inputs writes them to files, and CellsOf reads a result back
 * through its store. The inputs have relative names, so each test that uses them makes its Sandbox
 * first.
 */
#include "host/data/raster/functions/function_raster.h"

#include <cmath>

#include "host/data/raster/functions/pansharpening.h"
#include "host/data/raster/raster.h"
#include "support/gdal_peer.h"
#include "support/isolation.h"

namespace kessaline {
namespace {

namespace fs = std::filesystem;

// Neither these 23 by 17 cells nor the 46 by 34 of the panchromatic image divide evenly into the 7
// by 5 windows and 16-cell tiles used below, so reads and writes also meet windows and tiles cut
// off at the right and bottom.
constexpr int c_columns = 23, c_rows = 17;

/// Band b of "ms.tif" at (c, r): smooth, with a few cells of NoData (0) in band 1.
double Ms(int b, int c, int r) {
    // Bands count from 0 here, so this is band 1 of the file. The formula below gives at least 10,
    // so a 0 cannot be mistaken for a valid cell.
    if (b == 0 && c == 5 && r == 4)
        return 0;
    // Band 2 at (3, 2) is 10 + 14 + (12 + 6 + 1) = 43. The remainder by 40 keeps each band within
    // a span of 40, which fits UInt16 without loss.
    return 10 + 7 * b + std::fmod(c * (b + 2) + r * 3 + (c * r) % 5, 40);
}
// The surface rises 3 per column with a ripple, and ever faster down the rows, so slope and aspect
// change from cell to cell. It has no NoData cell.
double Dem(int c, int r) {
    return 100 + 3.0 * c + 0.25 * r * r + std::sin(c * 0.7) * 4;
}

/// A 3-band multispectral image, a panchromatic one of twice the resolution and a DEM, in meters.
struct Inputs {
    Inputs() {
        // The transform is in GDAL's order: left, cell width, 0, top, 0, negative cell height. 23
        // cells of 20 m and 46 cells of 10 m both make 460 m, so ms.tif and pan.tif cover the same
        // ground and each multispectral cell holds 2 by 2 panchromatic ones.
        WriteWithGdal("ms.tif", "GTiff", c_columns, c_rows, 3, GDT_UInt16, {500000, 20, 0, 4000000, 0, -20}, 0.0, Ms);
        WriteWithGdal("pan.tif", "GTiff", 2 * c_columns, 2 * c_rows, 1, GDT_UInt16, {500000, 10, 0, 4000000, 0, -10},
                      std::nullopt, [](int, int c, int r) { return 20 + (c * 7 + r * 5) % 31; });
        // The DEM lies on the grid of ms.tif cell for cell, which lets the formulas below combine
        // the two at the same column and row.
        WriteWithGdal("dem.tif", "GTiff", c_columns, c_rows, 1, GDT_Float32, {500000, 20, 0, 4000000, 0, -20},
                      std::nullopt, [](int, int c, int r) { return Dem(c, r); });
    }
};

/// Every cell of every band of a dataset, read through its store in one window.
std::vector<std::vector<double>> CellsOf(const RasterDataset& dataset, std::optional<CellWindow> window = {}) {
    // Without a window the whole grid is read. The cells come back row by row, so cell (c, r) of a
    // window is at r * columns + c.
    const CellWindow all = window.value_or(CellWindow{0, 0, dataset.Grid().columns, dataset.Grid().rows});
    std::vector<std::vector<double>> bands;
    const std::unique_ptr<RasterStore> store = dataset.OpenStore();
    for (int band = 0; band < dataset.BandCount(); ++band) {
        // The reference is used before the next emplace_back, which may move the outer vector's
        // elements and leave it dangling.
        std::vector<double>& cells = bands.emplace_back(static_cast<size_t>(all.CellCount()));
        store->Read(band, all, cells.data());
    }
    return bands;
}

// The parsed tree is the yardstick: it is written out in each format and parsed again, and the
// result must equal it. The text mixes nested functions, numbers, text, null, a flag, arrays
// within arrays and variables, so a kind that one writer loses shows as a difference.
TEST(FunctionTemplate, JsonAndXmlAgree) {
    const String json = R"({"version": 1, "function": "Arithmetic", "arguments": {
        "Raster": {"function": "ExtractBands", "arguments": {"Raster": {"variable": "Raster"}, "BandIDs": [3, 1]}},
        "Raster2": 2.5, "Operation": "MULTIPLY", "Empty": "", "None": null, "Flag": true,
        "Rasters": {"variable": "Rasters", "array": true, "value": ["a.tif", "b <&> \"c\".tif"]},
        "Nested": [[1, 2], []]}})";
    const FunctionTemplate parsed = FunctionTemplate::Parse(json);
    EXPECT_EQ(FunctionTemplate::Parse(parsed.ToXml()), parsed) << parsed.ToXml();
    EXPECT_EQ(FunctionTemplate::Parse(parsed.ToJson()), parsed) << parsed.ToJson();
    // The argument was written as "Raster2", so this also holds Find to ignoring case.
    EXPECT_EQ(parsed.Root().Find("raster2")->AsNumber(), 2.5);
    EXPECT_EQ(parsed.Root().Find("Rasters")->items.at(1).text, "b <&> \"c\".tif");

    const std::vector<TemplateVariable> variables = parsed.Variables();
    // Variables are gathered from the whole tree: "Raster" sits inside the nested ExtractBands. It
    // has no value and is open, while "Rasters" brings its own list and is not.
    ASSERT_EQ(variables.size(), 2u);
    EXPECT_EQ(variables[0].name, "Raster");
    EXPECT_TRUE(variables[0].open);
    EXPECT_TRUE(variables[1].isArray);
    EXPECT_FALSE(variables[1].open);

    FunctionTemplate bound = parsed;
    // Bind also ignores case, and tells by its result whether the template has such a variable. A
    // bound variable stays in the list but is no longer open.
    EXPECT_TRUE(bound.Bind("RASTER", FunctionValue::Text("x.tif")));
    EXPECT_FALSE(bound.Bind("Missing", FunctionValue::Text("x.tif")));
    EXPECT_FALSE(bound.Variables()[0].open);
    // The copy that was parsed keeps its own tree.
    EXPECT_TRUE(parsed.Variables()[0].open);

    // A variable's default stands as the element's text, and several Value elements in one
    // argument stand for a list, whose items may differ in type.
    const String xml = R"(<Template version="1"><Function name="Identity">
        <Argument name="Raster"><Variable name="Raster">a.tif</Variable></Argument>
        <Argument name="Weights"><Value type="number">0.5</Value><Value>x</Value></Argument></Function></Template>)";
    const FunctionTemplate fromXml = FunctionTemplate::Parse(xml);
    EXPECT_EQ(fromXml.Root().Find("Raster")->text, "a.tif");
    EXPECT_EQ(FunctionTemplate::Parse(fromXml.ToJson()), fromXml);
}

TEST(FunctionTemplate, DamagedTextFailsNamingIt) {
    // Each row pairs a text with a phrase its message must hold, so a text refused for another
    // reason than the intended one still fails the test. The rows run from text that is no
    // template at all to well-formed text with a wrong version, a missing name, nesting that is
    // too deep or a repeated argument.
    const std::pair<String, StringView> cases[] = {
        {"", "empty"},
        {"raster.tif", "neither JSON nor XML"},
        {"{\"function\": ", "not JSON"},
        {R"({"version": 2, "function": "Identity"})", "version 2"},
        {R"({"version": "1", "function": "Identity"})", "whole number"},
        {R"({"arguments": {}})", "no \"function\""},
        {R"({"function": "Identity", "arguments": []})", "not an object"},
        {R"({"function": "Identity", "arguments": {"Raster": {"x": 1}}})", "neither"},
        {"<Template><Function/></Template>", "no name"},
        {"<Other/>", "<Template>"},
        {"<Template version=\"3\"><Function name=\"A\"/></Template>", "version 3"},
        {"<Template><Function name=\"A\"><Argument name=\"B\" type=\"number\">x</Argument></Function></Template>",
         "not a number"},
        {"<!DOCTYPE x [<!ENTITY e \"y\">]><Template>&e;</Template>", "<Function>"},
        {String(100, '['), "neither"},
        {"{\"function\":\"A\",\"arguments\":{\"B\":" + String(200, '[') + String(200, ']') + "}}", "deeper"},
        // Names of arguments are read without regard to case, so one given twice is ambiguous (found by the fuzzer).
        {R"(<Template><Function name="A"><Argument name="MS">1</Argument><Argument name="MS">2</Argument></Function>
            </Template>)",
         "given twice"},
        {R"({"function": "A", "arguments": {"Raster": 1, "raster": 2}})", "given twice"},
    };
    for (const auto& [text, why] : cases) {
        const Message message = FailureOf([&] { FunctionTemplate::Parse(text); });
        EXPECT_THAT(message.text, testing::HasSubstr(String(why))) << text;
        EXPECT_THAT(message.text, testing::HasSubstr("template")) << text;
    }
}

// Each template is opened as a dataset and compared cell by cell with a formula over the inputs as
// GDAL reads them, so the expected values do not pass through the code under test. Slope and
// hillshade need neighbours and are checked after the loop.
TEST(FunctionRaster, CellsFollowTheFormula) {
    const Sandbox sandbox;
    const Inputs inputs;
    const PeerRaster ms = ReadWithGdal("ms.tif"), pan = ReadWithGdal("pan.tif"), dem = ReadWithGdal("dem.tif");
    // NoData becomes NaN here and then spreads through the arithmetic, so a formula needs no case
    // of its own for it. In 23 columns the NoData cell (5, 4) is at index 4 * 23 + 5 = 97.
    const auto at = [](const PeerRaster& raster, int band, int c, int r) {
        const double value = raster.cells[static_cast<size_t>(band)][static_cast<size_t>(r * raster.columns + c)];
        return raster.noData && value == *raster.noData ? std::nan("") : value;
    };
    using Formula = std::function<double(int band, int c, int r)>;
    const auto msAt = [&](int b, int c, int r) { return at(ms, b, c, r); };
    // Rows hold the template, its band count and the formula. Templates count bands from 1 and
    // formulas from 0, so BandIDs [3, 1] reads bands 2 and 0. The slope and hillshade rows are
    // fetched by position further down, so a row added before them shifts those indexes.
    const std::tuple<String, int, Formula> cases[] = {
        {R"({"function": "Identity", "arguments": {"Raster": "ms.tif"}})", 3, msAt},
        {R"({"function": "ExtractBands", "arguments": {"Raster": "ms.tif", "BandIDs": [3, 1]}})", 2,
         [&](int b, int c, int r) { return msAt(b == 0 ? 2 : 0, c, r); }},
        {R"({"function": "CompositeBands", "arguments": {"Rasters": ["dem.tif", "ms.tif"]}})", 4,
         [&](int b, int c, int r) { return b == 0 ? at(dem, 0, c, r) : msAt(b - 1, c, r); }},
        {R"({"function": "Arithmetic", "arguments": {"Raster": "ms.tif", "Raster2": "dem.tif", "Operation": "-"}})", 3,
         [&](int b, int c, int r) { return static_cast<float>(msAt(b, c, r) - at(dem, 0, c, r)); }},
        {R"({"function": "Arithmetic", "arguments": {"Raster": "ms.tif", "Raster2": 4, "Operation": 4}})", 3,
         [&](int b, int c, int r) { return static_cast<float>(msAt(b, c, r) / 4); }},
        {R"({"function": "BandArithmetic", "arguments": {"Raster": "ms.tif", "Method": "NDVI", "BandIndexes": "3 1"}})",
         1,
         [&](int, int c, int r) {
             // BandIndexes "3 1" puts band 3 first in the difference. At (0, 0) the bands are 24
             // and 10, which gives 14 / 34, about 0.412.
             return static_cast<float>((msAt(2, c, r) - msAt(0, c, r)) / (msAt(2, c, r) + msAt(0, c, r)));
         }},
        {R"({"function": "BandArithmetic", "arguments": {"Raster": "ms.tif", "Expression": "-(B2 - 2) * B3 / 10"}})", 1,
         [&](int, int c, int r) { return static_cast<float>(-(msAt(1, c, r) - 2) * msAt(2, c, r) / 10); }},
        {R"({"function": "Stretch", "arguments": {"Raster": "ms.tif", "StretchType": "MINMAX",
             "Statistics": [5, 50, 0, 0, 0, 100, 0, 0, 20, 60, 0, 0]}})",
         3,
         [&](int b, int c, int r) {
             // Statistics holds four numbers for each band, and the first two are the low and high
             // ends used here.
             const double low[] = {5, 0, 20}, high[] = {50, 100, 60};
             const double v = msAt(b, c, r);
             // In band 0 a 10 becomes (10 - 5) * 255 / 45 = 28.3, so 28; in band 2 a 62 would
             // reach 267.75 and is cut to 255. NaN is returned first because std::clamp needs
             // values that can be ordered.
             return std::isnan(v) ? v : std::nearbyint(std::clamp((v - low[b]) * 255 / (high[b] - low[b]), 0.0, 255.0));
         }},
        {R"({"function": "Slope", "arguments": {"Raster": "dem.tif", "ZFactor": 2, "SlopeType": "PERCENT_RISE"}})", 1,
         nullptr},
        {R"({"function": "Hillshade", "arguments": {"Raster": "dem.tif", "Azimuth": 300, "Altitude": 30}})", 1,
         nullptr},
    };
    for (const auto& [json, bands, formula] : cases) {
        const RasterDataset dataset = RasterDataset::Open(json);
        ASSERT_EQ(dataset.BandCount(), bands) << json;
        ASSERT_EQ(dataset.Grid().columns, c_columns);
        const std::vector<std::vector<double>> cells = CellsOf(dataset);
        // Rows without a formula skip the cells but have had their band count and width checked
        // above.
        for (int b = 0; b < bands && formula; ++b) {
            for (int r = 0; r < c_rows; ++r) {
                for (int c = 0; c < c_columns; ++c) {
                    const double expected = formula(b, c, r);
                    double value = cells[b][r * c_columns + c];
                    // The dataset's own NoData value is turned into NaN too, so both sides mark an
                    // empty cell alike, whatever value the function chose for it.
                    if (const std::optional<double> noData = dataset.NoData(b); noData && value == *noData)
                        value = std::nan("");
                    // An empty cell must read as NoData or NaN. A 0 is accepted as well, but just
                    // for a dataset that declares no NoData value for the band.
                    if (std::isnan(expected))
                        ASSERT_TRUE(std::isnan(value) || (!dataset.NoData(b) && value == 0))
                            << json << " " << c << " " << r;
                    else
                        ASSERT_NEAR(static_cast<float>(value), expected, 1e-4)
                            << json << " " << b << " " << c << " " << r;
                }
            }
        }
    }

    // Slope and hillshade by the gradient of the eight neighbours (Horn), edges extended, at every cell.
    const auto z = [&](int c, int r) {
        // Beyond an edge the nearest cell inside is repeated, so z(-1, 0) is z(0, 0).
        return at(dem, 0, std::clamp(c, 0, c_columns - 1), std::clamp(r, 0, c_rows - 1));
    };
    // The weights 1, 2, 1 add up to 4 and the two sides lie two cells of 20 m apart, so the
    // divisor is 4 * 40 = 160. A plane that rises 3 per column gives 4 * 6 / 160 = 0.15, which is
    // 3 / 20. At the first column the repeated edge halves that.
    const auto gradient = [&](int c, int r, double factor) {
        const double dx = ((z(c + 1, r - 1) + 2 * z(c + 1, r) + z(c + 1, r + 1)) -
                           (z(c - 1, r - 1) + 2 * z(c - 1, r) + z(c - 1, r + 1))) /
                          160 * factor;
        const double dy = ((z(c - 1, r + 1) + 2 * z(c, r + 1) + z(c + 1, r + 1)) -
                           (z(c - 1, r - 1) + 2 * z(c, r - 1) + z(c + 1, r - 1))) /
                          160 * factor;
        return std::pair(dx, dy);
    };
    // Positions 8 and 9 of the table are the Slope and Hillshade rows.
    const std::vector<double> slope = CellsOf(RasterDataset::Open(std::get<0>(cases[8])))[0];
    const std::vector<double> shade = CellsOf(RasterDataset::Open(std::get<0>(cases[9])))[0];
    // The zenith angle is 90 less the altitude of 30. The azimuth runs clockwise from north, and
    // 360 - 300 + 90 = 150 turns it into an angle counterclockwise from east, as std::atan2
    // measures the aspect below.
    const double pi = std::numbers::pi, zenith = 60 * pi / 180, azimuth = (360 - 300 + 90) * pi / 180;
    for (int r = 0; r < c_rows; ++r) {
        for (int c = 0; c < c_columns; ++c) {
            const auto [dx2, dy2] = gradient(c, r, 2);
            ASSERT_NEAR(slope[r * c_columns + c], static_cast<float>(std::hypot(dx2, dy2) * 100), 1e-3);
            const auto [dx, dy] = gradient(c, r, 1);
            // Rows grow southward, so dy is the rise to the south and (-dx, dy) points downhill in
            // east and north.
            const double s = std::atan(std::hypot(dx, dy)), aspect = std::atan2(dy, -dx);
            // A level cell would get 255 * cos(60) = 127.5, rounded to 128. A slope turned away
            // from the light goes below 0 and is held at 0.
            const double expected =
                std::round(255 * std::max(0.0, std::cos(zenith) * std::cos(s) +
                                                   std::sin(zenith) * std::sin(s) * std::cos(azimuth - aspect)));
            ASSERT_EQ(shade[r * c_columns + c], expected) << c << " " << r;
        }
    }
}

// Each method's result is worked out again from the panchromatic cells and the multispectral bands
// resampled to the same grid, then compared exactly after rounding to 16 bits.
TEST(FunctionRaster, PansharpeningFollowsTheFormula) {
    const Sandbox sandbox;
    const Inputs inputs;
    // The multispectral bands on the panchromatic grid, as the bilinear view of them gives them.
    Raster view(RasterDataset::Open("ms.tif"));
    view.SetGrid(RasterDataset::Open("pan.tif").Grid());
    view.SetResampling(Resampling::Bilinear);
    // Double cells keep the bilinear values unrounded, since the formulas round once at the end.
    // With NaN as NoData, a cell that lacks data in one band makes the weighted sum NaN.
    view.SetPixelType(PixelType::F64);
    view.SetNoData(std::nan(""));
    RasterReader reader(view);
    const CellWindow all{0, 0, 2 * c_columns, 2 * c_rows};
    std::vector<std::vector<double>> m(3, std::vector<double>(static_cast<size_t>(all.CellCount())));
    for (int b = 0; b < 3; ++b)
        reader.Read(b, all, m[b].data());
    const PeerRaster pan = ReadWithGdal("pan.tif");
    const std::vector<double>& p = pan.cells[0];
    // These must stay equal to the weights in the template text and in the Gram-Schmidt call
    // below, or the expected values belong to another sharpening.
    const double w[] = {0.2, 0.3, 0.5};

    for (const StringView method : {"IHS", "BROVEY", "Kavo", "SIMPLE_MEAN", "Gram-Schmidt"}) {
        const RasterDataset sharpened = RasterDataset::Open(
            Format(R"({{"function": "Pansharpening", "arguments": {{"Panchromatic": "pan.tif", "Multispectral":
                   "ms.tif", "Method": "{}", "Weights": [0.2, 0.3, 0.5]}}}})",
                   method));
        ASSERT_EQ(sharpened.Grid(), RasterDataset::Open("pan.tif").Grid());
        ASSERT_EQ(sharpened.GetPixelType(), PixelType::U16);
        const std::vector<std::vector<double>> cells = CellsOf(sharpened);
        // Gram-Schmidt's statistics, over the multispectral grid with the panchromatic image bilinear on it.
        GramSchmidtStatistics gs;
        // The other methods leave the statistics unused, so they are computed for this one alone.
        if (method == "Gram-Schmidt")
            gs =
                GramSchmidtStatisticsOf(RasterDataset::Open("pan.tif"), RasterDataset::Open("ms.tif"), {0.2, 0.3, 0.5});
        for (size_t i = 0; i < p.size(); ++i) {
            const double sum = w[0] * m[0][i] + w[1] * m[1][i] + w[2] * m[2][i];
            for (size_t b = 0; b < 3; ++b) {
                // With bands 12, 20 and 30 and a panchromatic 28 the sum is 2.4 + 6 + 15 = 23.4.
                // For the first band IHS gives 12 + 28 - 23.4 = 16.6, BROVEY 12 * 28 / 23.4 = 14.4
                // and SIMPLE_MEAN 20. Gram-Schmidt first brings the panchromatic value to the
                // simulated mean and deviation, then adds its difference from the sum times the
                // band's gain.
                double expected = 0;
                if (method == "IHS")
                    expected = m[b][i] + p[i] - sum;
                else if (method == "BROVEY")
                    expected = m[b][i] * p[i] / sum;
                else if (method == "Kavo")
                    expected = m[b][i] + p[i] - sum;
                else if (method == "SIMPLE_MEAN")
                    expected = (m[b][i] + p[i]) / 2;
                else
                    expected = m[b][i] + gs.gains[b] * ((p[i] - gs.panMean) * gs.simulatedDeviation / gs.panDeviation +
                                                        gs.simulatedMean - sum);
                const double value = cells[b][i];
                // The test is on the sum, not on the band, so a cell that lacks data in band 1
                // must be 0 in all three bands.
                if (std::isnan(sum))
                    ASSERT_EQ(value, 0) << method;
                else
                    ASSERT_EQ(value, std::clamp(std::nearbyint(expected), 0.0, 65535.0))
                        << method << " " << b << " " << i;
            }
        }
    }

    // The weights that give the panchromatic image best, none negative: a pan that is 0.25 B1 + 0.75 B3 exactly.
    WriteWithGdal("exact.tif", "GTiff", c_columns, c_rows, 1, GDT_Float64, {500000, 20, 0, 4000000, 0, -20},
                  std::nullopt, [](int, int c, int r) { return 0.25 * Ms(0, c, r) + 0.75 * Ms(2, c, r); });
    const std::vector<double> weights =
        PansharpenWeights(RasterDataset::Open("exact.tif"), RasterDataset::Open("ms.tif"), std::vector<int>{0, 1, 2});
    // The size is asserted before the elements are read. Band 2 has no part in the image, so its
    // weight must come out at 0, the lower limit.
    ASSERT_EQ(weights.size(), 3u);
    EXPECT_NEAR(weights[0], 0.25, 1e-9);
    EXPECT_NEAR(weights[1], 0, 1e-9);
    EXPECT_NEAR(weights[2], 0.75, 1e-9);
}

// A cell must not depend on how it is asked for. The functions are ones where it easily could:
// Hillshade and Slope look past the window's edge, Gram-Schmidt and the standard deviation stretch
// need statistics of more than the window, and Mosaic joins inputs of different extents.
TEST(FunctionRaster, SameOnEveryWindowAndThreadCount) {
    const Sandbox sandbox;
    const Inputs inputs;
    const StringView functions[] = {
        R"({"function": "Hillshade", "arguments": {"Raster": "dem.tif"}})",
        R"({"function": "Pansharpening", "arguments": {"Panchromatic": "pan.tif", "Multispectral": "ms.tif",
            "Method": "Gram-Schmidt"}})",
        R"({"function": "Stretch", "arguments": {"Raster": {"function": "Slope", "arguments": {"Raster": "dem.tif"}},
            "StretchType": "STANDARD_DEVIATION"}})",
        R"({"function": "Mosaic", "arguments": {"Rasters": ["dem.tif", {"function": "Clip", "arguments":
            {"Raster": "ms.tif", "Extent": "500100 3999800 500300 4000100"}}], "Operator": "MEAN"}})",
    };
    for (const StringView json : functions) {
        const RasterDataset dataset = RasterDataset::Open(json);
        const RasterGrid& grid = dataset.Grid();
        const std::vector<std::vector<double>> whole = CellsOf(dataset);
        // In windows of 7 by 5 cells.
        for (int band = 0; band < dataset.BandCount(); ++band) {
            for (int64_t row = 0; row < grid.rows; row += 5) {
                for (int64_t column = 0; column < grid.columns; column += 7) {
                    // The last window is cut to what is left: of 23 columns, the one at column 21
                    // has 2.
                    const CellWindow window{column, row, std::min<int64_t>(7, grid.columns - column),
                                            std::min<int64_t>(5, grid.rows - row)};
                    const std::vector<double> part = CellsOf(dataset, window)[band];
                    for (int64_t r = 0; r < window.rows; ++r) {
                        for (int64_t c = 0; c < window.columns; ++c) {
                            const double a = part[r * window.columns + c];
                            // Cell (1, 2) of the window at column 14, row 10 is cell (15, 12) of
                            // the whole, at index 12 * 23 + 15 = 291.
                            const double b = whole[band][(row + r) * grid.columns + column + c];
                            // NaN is not equal to itself, so two NaN cells need their own
                            // condition.
                            ASSERT_TRUE(a == b || (std::isnan(a) && std::isnan(b))) << json << " " << a << " " << b;
                        }
                    }
                }
            }
        }
        // Tiles of 16 split even the 23 by 17 grid into four, so there is more than one tile to
        // share among threads.
        const RasterWriteOptions options{.tileColumns = 16, .tileRows = 16};
        SaveRaster(Raster(dataset), "many.tif", options, {});
        {
            const ThreadLimit one(1);
            SaveRaster(Raster(dataset), "one.tif", options, {});
        }
        // The cells are compared with ==, so a NaN in both files would count as a difference.
        EXPECT_EQ(ReadWithGdal("one.tif").cells, ReadWithGdal("many.tif").cells) << json;
    }
}

TEST(FunctionRaster, CompositeBandsBeyondARasterTakeAValueThatItsCellsDoNotHoldAsTheyAreNow) {
    // The cells of a that b leaves out have no data, and take a value that no cell holds, which is counted once for
    // the files as they are: written again, a holds the value that was free.
    const Sandbox sandbox;
    // The cell at (0, 0) takes the given value and the others stay at 54 or below, so the argument
    // alone decides which high byte values are free.
    const auto write = [](int top) {
        WriteWithGdal("a.tif", "GTiff", 8, 6, 1, GDT_Byte, {500000, 10, 0, 4000000, 0, -10}, std::nullopt,
                      [=](int, int c, int r) { return c + r == 0 ? top : (c * 7 + r) % 200; });
    };
    write(254);
    WriteWithGdal("b.tif", "GTiff", 4, 3, 1, GDT_Byte, {500000, 10, 0, 4000000, 0, -10}, std::nullopt,
                  [](int, int c, int r) { return 200 + c + r; });
    const String json = R"({"function": "CompositeBands", "arguments": {"Rasters": ["a.tif", "b.tif"]}})";
    // Band index 1 comes from b.tif, which covers 4 by 3 of the 8 by 6 cells and holds 200 to 205.
    // With 254 taken in a.tif, 255 is free; asking twice must give the same answer.
    EXPECT_EQ(RasterDataset::Open(json).NoData(1), 255.0);
    EXPECT_EQ(RasterDataset::Open(json).NoData(1), 255.0);
    // The file is rewritten under the same name. A count remembered by name alone would still
    // answer 255, which is now a valid cell.
    write(255);
    EXPECT_EQ(RasterDataset::Open(json).NoData(1), 254.0);
}

TEST(FunctionRaster, ReadOnly) {
    const Sandbox sandbox;
    const Inputs inputs;
    const String json = R"({"function": "Identity", "arguments": {"Raster": "dem.tif"}})";
    SaveFunctionRaster(FunctionTemplate::Parse(json), "dem.afr");
    const RasterDataset dataset = RasterDataset::Open("dem.afr");
    EXPECT_TRUE(dataset.IsFunctionRaster());
    EXPECT_THROW(dataset.OpenStore(true), Error);
    const std::vector<double> cells(4);
    // The buffer's four cells fit the 2 by 2 window, so the refusal cannot come from a wrong size.
    EXPECT_THROW(dataset.OpenStore()->Write(0, {0, 0, 2, 2}, cells.data()), Error);
    EXPECT_THROW(dataset.OpenStore()->SetStatistics(0, {}, {}), Error);
    // Here the source is an ordinary raster and the target's .afr name is what must be refused;
    // SaveFunctionRaster above is what writes such files.
    EXPECT_THROW(SaveRaster(Raster(RasterDataset::Open("dem.tif")), "new.afr", {}, {}), Error);
}

TEST(FunctionRaster, AfrFilesOpenAsRasterDatasets) {
    const Sandbox sandbox;
    const Inputs inputs;
    fs::create_directory("functions");
    // After the move dem.tif exists in the subfolder alone, so the template can open just by
    // resolving the name from the .afr file's folder.
    fs::rename("dem.tif", "functions/dem.tif");
    // Relative paths start at the folder of the .afr.
    SaveFunctionRaster(FunctionTemplate::Parse(R"(<Template version="1"><Function name="Arithmetic">
        <Argument name="Raster">dem.tif</Argument><Argument name="Raster2" type="number">1</Argument>
        <Argument name="Operation">+</Argument></Function></Template>)"),
                       "functions/plus.afr");
    EXPECT_TRUE(RasterExists("functions/plus.afr"));
    const RasterDataset plus = RasterDataset::Open("functions/plus.afr");
    // The dataset lists the .afr file as its own, not the raster that its template reads.
    EXPECT_EQ(plus.Files(), StringArray{sandbox / "functions/plus.afr"});
    EXPECT_EQ(TemplateOf(plus).Root().function, "Arithmetic");
    CopyRasterDataset("functions/plus.afr", "plus.tif", {});
    const PeerRaster copied = ReadWithGdal("plus.tif");
    EXPECT_EQ(copied.cells[0][0], static_cast<float>(Dem(0, 0) + 1));
    // A template of another function that holds the first.
    const RasterDataset twice = RasterDataset::Open(
        R"({"function": "Arithmetic", "arguments": {"Raster": "functions/plus.afr", "Raster2": 2, "Operation": "*"}})");
    // Index 1 is cell (1, 0), about (105.58 + 1) * 2 = 213.15. The inner cast follows the Float32
    // cells of dem.tif.
    EXPECT_EQ(CellsOf(twice)[0][1], static_cast<float>((static_cast<float>(Dem(1, 0)) + 1) * 2));
}

TEST(FunctionRaster, BadTemplatesFailNamingIt) {
    const Sandbox sandbox;
    const Inputs inputs;
    // These texts are sound JSON, and the failure comes when the dataset is opened and the
    // arguments are checked. The phrases name the function, argument, variable or band at fault,
    // so the user of a nested template can find it; ms.tif has 3 bands, hence no band 4 or 9.
    const std::pair<StringView, StringView> cases[] = {
        {R"({"function": "Sharpen", "arguments": {}})", "Sharpen is unknown"},
        {R"({"function": "Identity", "arguments": {}})", "no argument Raster"},
        {R"({"function": "Identity", "arguments": {"Raster": {"variable": "Raster"}}})",
         "variable Raster has no value"},
        {R"({"function": "Identity", "arguments": {"Raster": "missing.tif"}})",
         "argument Raster of the raster function Identity"},
        {R"({"function": "ExtractBands", "arguments": {"Raster": "ms.tif", "BandIDs": [1, 4]}})", "no band 4"},
        {R"({"function": "Arithmetic", "arguments": {"Raster": "ms.tif", "Raster2": 1, "Operation": "%"}})",
         "Operation"},
        {R"({"function": "Clip", "arguments": {"Raster": "ms.tif", "Extent": "1 2 3"}})", "Extent"},
        {R"({"function": "BandArithmetic", "arguments": {"Raster": "ms.tif", "Expression": "B1 + (B9"}})",
         "parenthesis"},
        {R"({"function": "BandArithmetic", "arguments": {"Raster": "ms.tif", "Expression": "B1 + B9"}})", "no band 9"},
        {R"({"function": "Pansharpening", "arguments": {"Panchromatic": "pan.tif", "Multispectral": "ms.tif",
            "Method": "Kavo", "Weights": [0, 0, 0]}})",
         "sum to more than 0"},
        {R"({"function": "Colormap", "arguments": {"Raster": "ms.tif", "Colormap": [[1, 2, 3]]}})", "Colormap"},
    };
    for (const auto& [json, why] : cases)
        EXPECT_THAT(FailureOf([&] { RasterDataset::Open(json); }).text, testing::HasSubstr(String(why))) << json;
}

}  // namespace
}  // namespace kessaline
