/*
 * Checks raster comparison on small GeoTIFF files that GDAL writes from cell functions. The first
 * test counts differing cells with a plain loop over the same functions and expects the notes to
 * give the same numbers. The others set up rasters that differ in known properties and compare the
 * texts of the findings, with and without tolerances and with the comparison stopping early.
 * Datasets are opened after both files are written.
 */
#include "host/compare/raster_comparer.h"

#include "host/compare/findings.h"
#include "support/gdal_peer.h"
#include "support/isolation.h"
#include "support/printers.h"

namespace kessaline::compare {
namespace {

// Some names carry leading blanks on purpose: the findings are expected all the same, under the
// trimmed name.
const StringArray c_rasterProperties = {
    "BandCount", "Extent", "Columns And Rows", " Pixel Type", " NoData", "    Spatial Reference", " Pixel Value"};

// Values are whole numbers from 0 to 49, which both a byte and a 32-bit float hold exactly. Bands
// count from 0 here, while the notes print band + 1.
double Cell(int band, int column, int row) {
    return (band * 7 + column * 3 + row) % 50;
}

/// Cells that the test raster changes, and by how much.
double Changed(int band, int column, int row) {
    // The first rule wins where both apply, as in column 0, row 0. Column 1, row 76 of band 0
    // meets only the second (13 + 76 = 89), so 29 becomes 29.25. Both 10 and 0.25 are exact in a
    // 32-bit float, so rounding adds no differences of its own.
    const double cell = Cell(band, column, row);
    if ((column * 31 + row * 17) % 97 == 0)
        return cell + 10;
    if ((column * 13 + row) % 89 == 0)
        return cell + 0.25;  // within a tolerance of 0.5
    return cell;
}

TEST(RasterComparer, PixelValuesDifferCellByCellBeyondTheirTolerance) {
    Sandbox sandbox;
    const std::array<double, 6> transform{500000, 10, 0, 4000000, 0, -10};
    // The NoData value of -1 lies outside the values written, 0 to 59, so no cell drops out of the
    // count.
    WriteWithGdal(sandbox / "a.tif", "GTiff", 300, 200, 2, GDT_Float32, transform, -1, Cell);
    WriteWithGdal(sandbox / "b.tif", "GTiff", 300, 200, 2, GDT_Float32, transform, -1, Changed);
    const RasterDataset a = RasterDataset::Open(sandbox / "a.tif"), b = RasterDataset::Open(sandbox / "b.tif");
    for (const double tolerance : {0.0, 0.5}) {
        RasterCompareOptions options{.properties = c_rasterProperties, .continueCompare = true};
        // With a tolerance of 0 no entry is set, which also checks that the default is exact. The
        // key has an underscore where the property has a blank.
        if (tolerance > 0)
            options.tolerances["Pixel_Value"] = {tolerance, false};
        CompareResults results;
        CompareRasters(a, b, options, results);
        // The model: count the cells of each band that a plain loop finds different.
        std::vector<String> notes;
        for (int band = 0; band < 2; ++band) {
            int differing = 0;
            for (int row = 0; row < 200; ++row) {
                for (int column = 0; column < 300; ++column)
                    differing += std::abs(Changed(band, column, row) - Cell(band, column, row)) > tolerance;
            }
            notes.push_back(
                Format("Pixel Value: {} in band {}.", Counted(differing, "cell differs", "cells differ"), band + 1));
        }
        const std::vector<String> found = Texts(results, FindingKind::Note);
        // Each band is expected to give two notes, the second with its count, so the counts stand
        // at 1 and 3.
        ASSERT_EQ(found.size(), 4u);
        EXPECT_EQ(found[1], notes[0]);
        EXPECT_EQ(found[3], notes[1]);
        EXPECT_EQ(Texts(results).size(), 2u);
    }
}

TEST(RasterComparer, ComparesOnlyThePropertiesAskedFor) {
    Sandbox sandbox;
    WriteWithGdal(sandbox / "a.tif", "GTiff", 30, 20, 1, GDT_Byte, {0, 1, 0, 20, 0, -1}, 0, Cell);
    WriteWithGdal(sandbox / "b.tif", "GTiff", 31, 20, 1, GDT_Int16, {0.2, 1, 0, 20, 0, -1}, std::nullopt, Cell, 32634);
    const RasterDataset a = RasterDataset::Open(sandbox / "a.tif"), b = RasterDataset::Open(sandbox / "b.tif");
    CompareResults results;
    CompareRasters(a, b, {.properties = c_rasterProperties, .continueCompare = true}, results);
    // The band counts agree and give no finding. Pixel values are asked for too, yet no pixel
    // finding is expected between grids of 30 and 31 columns.
    EXPECT_EQ(Texts(results), (std::vector<String>{
                                  "Extent: Values are different (Base: 0 0 30 20, Test: 0.2 0 31.2 20)",
                                  "Columns And Rows: Values are different (Base: 30 20, Test: 31 20)",
                                  "Pixel Type: Values are different (Base: 8_BIT_UNSIGNED, Test: 16_BIT_SIGNED)",
                                  "NoData: Values are different (Base: 0, Test: none)",
                                  "Spatial Reference: Values are different (Base: WGS 84 / UTM zone 33N, Test: WGS 84 "
                                  "/ UTM zone 34N)",
                              }));
    // A fraction of the cell size lets the extent pass; the ignored properties are not looked at.
    CompareResults fewer;
    RasterCompareOptions options{.properties = {"Extent", "Tile Size"}, .continueCompare = true};
    // The flag makes 1.5 a multiple of the cell size, here 1. The largest shift is 31.2 - 30 =
    // 1.2, so the extent passes. The lower-case key must still find the property.
    options.tolerances["extent"] = {1.5, true};
    CompareRasters(a, b, options, fewer);
    EXPECT_FALSE(fewer.HasDifferences());
    CompareResults stopped;
    CompareRasters(a, b, {.properties = c_rasterProperties}, stopped);
    // Continuing is off by default, so the extent, the first property that differs, ends the
    // comparison.
    EXPECT_EQ(stopped.Count(), 1u);
}

TEST(RasterComparer, ComparesWhatTheDatasetKeeps) {
    Sandbox sandbox;
    WriteWithGdal(sandbox / "a.tif", "GTiff", 30, 20, 1, GDT_Byte, {0, 1, 0, 20, 0, -1}, 0, Cell);
    // Same cells, NoData value and placement as the first file; only the compression differs, so
    // it must be the only finding.
    WriteWithGdal(sandbox / "b.tif", "GTiff", 30, 20, 1, GDT_Byte, {0, 1, 0, 20, 0, -1}, 0, Cell, 32633,
                  {"COMPRESS=LZW"});
    const RasterDataset a = RasterDataset::Open(sandbox / "a.tif"), b = RasterDataset::Open(sandbox / "b.tif");
    CompareResults results;
    CompareRasterDatasets(
        a, b, {.properties = {"Statistics", "Pyramids Exist", "Compression Type", "Colormap"}, .continueCompare = true},
        results);
    EXPECT_EQ(Texts(results), std::vector<String>{"Compression Type: Values are different (Base: None, Test: LZW)"});
}

}  // namespace
}  // namespace kessaline::compare
