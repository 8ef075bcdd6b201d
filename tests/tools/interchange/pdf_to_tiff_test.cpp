/*
 * Runs the PdfToTiff tool on small PDFs and compares the TIFFs it writes with sizes, georeferences
 * and cell values worked out by hand or rendered by GDAL. The PDFs come from two sources: GDAL's
 * PDF driver turns a synthetic raster into a georeferenced page, and WritePdf assembles a file
 * object by object where a test needs a particular dictionary, drawing or defect. Expected numbers
 * follow from 72 page units to the inch, so a page 400 units wide has 800 columns at 144 dpi. The
 * tests use relative file names, and several count or look up files in the current directory to
 * show what a run left there.
 */
#include <filesystem>
#include <fstream>

#include "host/geometry/spatial_reference.h"
#include "support/gdal_peer.h"
#include "support/tool_test.h"

namespace kessaline {
namespace {

/// A UTM raster of 400 by 300 cells of 50 m whose top left is at 500000 4000000, in one colour.
void WriteMapRaster(const String& path) {
    // The raster covers 20000 m by 15000 m. At DPI=72 GDAL gives each cell one page unit, which is
    // the basis of the sizes expected below.
    WriteWithGdal(path, "GTiff", 400, 300, 3, GDT_Byte, {500000, 50, 0, 4000000, 0, -50}, std::nullopt,
                  [](int band, int, int) {
                      return std::array{200.0, 100.0, 50.0}[static_cast<size_t>(band)];
                  });
}

/// Writes a PDF of one page per entry, each `width` by `height` units and filled grey, or drawn by `content`, with
/// `extra` in its page dictionary.
void WritePdf(const String& path, const std::vector<String>& extras, double width = 200, double height = 100,
              const String& content = {}) {
    // Object 1 is the catalog and object 2 the page tree. The tree's text stays empty until the
    // loop has collected the page references, but its place must be taken now so that the numbers
    // of the pages come out right.
    std::vector<String> objects = {"<< /Type /Catalog /Pages 2 0 R >>", ""};
    String kids;
    for (size_t k = 0; k < extras.size(); ++k) {
        // Object numbers count from 1, so the next one is the size plus 1. The first page is
        // object 3 with its content in 4, the second page is 5 with its content in 6.
        const int page = static_cast<int>(objects.size()) + 1;
        kids += Format("{} 0 R ", page);
        objects.push_back(Format("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 {} {}] /Contents {} 0 R {} >>", width,
                                 height, page + 1, extras[k]));
        const String drawing = content.empty() ? Format("0.5 g 0 0 {} {} re f", width, height) : content;
        objects.push_back(Format("<< /Length {} >>\nstream\n{}\nendstream", drawing.size(), drawing));
    }
    objects[1] = Format("<< /Type /Pages /Kids [{}] /Count {} >>", kids, extras.size());
    String pdf = "%PDF-1.6\n";
    std::vector<size_t> offsets;
    for (size_t i = 0; i < objects.size(); ++i) {
        // The offset is taken before the object is appended, so that it points at the first digit
        // of "N 0 obj", as the cross-reference table requires.
        offsets.push_back(pdf.size());
        pdf += Format("{} 0 obj\n{}\nendobj\n", i + 1, objects[i]);
    }
    const size_t xref = pdf.size();
    // The count includes the free object 0 that heads the table. Each entry has to be exactly 20
    // bytes long, which is why a space stands before the line break.
    pdf += Format("xref\n0 {}\n0000000000 65535 f \n", objects.size() + 1);
    for (const size_t offset : offsets)
        pdf += Format("{:010d} 00000 n \n", offset);
    pdf += Format("trailer\n<< /Size {} /Root 1 0 R >>\nstartxref\n{}\n%%EOF\n", objects.size() + 1, xref);
    // Binary mode keeps line breaks at one byte on every platform; otherwise the offsets and
    // stream lengths computed above would no longer fit the file. The temporary stream closes at
    // the end of the statement, so the PDF is complete when the function returns.
    std::ofstream(path, std::ios::binary) << pdf;
}

/// An OGC map frame over the whole of a 200 by 100 page, in UTM zone 33 north.
String UtmFrame(StringView georeference, StringView version = "2.1") {
    // The georeference is pasted in as raw dictionary entries, such as /CTM or /Registration, and
    // may be empty to give a frame that has neither. The neatline is in page units.
    return Format("/LGIDict << /Type /LGIDict /Version ({}) /Neatline [0 0 0 100 200 100 200 0] {} /Projection << "
                  "/Type /Projection /ProjectionType (UT) /Datum (WGE) /Zone 33 /Hemisphere (N) /Units (M) >> >>",
                  version, georeference);
}

/// The origin within half a cell; the cell size within what rounding the page to whole cells changes.
void ExpectTransform(const PeerRaster& raster, std::array<double, 6> expected) {
    // With cells of 25 m, the origin (elements 0 and 3) may be off by 12.5 m, while the cell size
    // and the rotation terms may be off by only 0.05 m.
    const double cell = std::abs(expected[1]);
    for (size_t i = 0; i < 6; ++i)
        EXPECT_NEAR(raster.transform[i], expected[i], i == 0 || i == 3 ? cell / 2 : 2e-3 * cell) << i;
}

class PdfToTiff : public ToolTest {};

TEST_F(PdfToTiff, GeoPdfsOfBothEncodingsAreGeoreferencedWithinHalfACell) {
    WriteMapRaster("map.tif");
    // Both passes write to the same directory, so the file count at the end of the loop is 3 after
    // the first (map.tif, one PDF, one TIFF) and 5 after the second. A sidecar or temporary file
    // would raise it.
    for (const StringView encoding : {"ISO32000", "OGC_BP"}) {
        SCOPED_TRACE(encoding);
        CopyWithGdal("map.tif", Format("{}.pdf", encoding), "PDF", {Format("GEO_ENCODING={}", encoding), "DPI=72"});
        const String out = Format("{}.tif", encoding);
        // 144 dpi puts two cells on each page unit: the 400 by 300 page becomes 800 by 600 cells,
        // and 50 m a unit becomes 25 m a cell.
        const ToolResult result = Run("PdfToTiff", {Format("{}.pdf", encoding), out, "--resolution=144"});
        EXPECT_THAT(result.Log(), testing::HasSubstr(encoding == "OGC_BP" ? "format: OGC" : "format: ISO"));
        const PeerRaster raster = ReadWithGdal(out);
        EXPECT_EQ(raster.columns, 800);
        EXPECT_EQ(raster.rows, 600);
        EXPECT_EQ(raster.bands, 3);
        ExpectTransform(raster, {500000, 25, 0, 4000000, 0, -25});
        EXPECT_EQ(SpatialReference::Parse(raster.wkt).EpsgCode(), 32633) << raster.wkt;
        // Cell 1000 is column 200 of the second row, well inside the map. Red and blue differ, so
        // swapped bands would show.
        EXPECT_EQ(raster.cells[0][1000], 200);
        EXPECT_EQ(raster.cells[2][1000], 50);
        // Nothing is left beside the output.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator("."), {}), encoding == "OGC_BP" ? 5 : 3);
    }
}

TEST_F(PdfToTiff, ClippingKeepsTheMapFrameAndItsGeoreference) {
    WriteMapRaster("map.tif");
    for (const StringView encoding : {"ISO32000", "OGC_BP"}) {
        SCOPED_TRACE(encoding);
        const String pdf = Format("{}.pdf", encoding);
        // The margin adds 20 units on each side, making the page 440 by 340 units. At 50 m a unit
        // the page's corner lies 1000 m west and north of the map's.
        CopyWithGdal("map.tif", pdf, "PDF", {Format("GEO_ENCODING={}", encoding), "DPI=72", "MARGIN=20"});
        Run("PdfToTiff", {pdf, Format("clip{}.tif", encoding), "--resolution=96", "--clip_option=CLIP_TO_MAP"});
        const PeerRaster clipped = ReadWithGdal(Format("clip{}.tif", encoding));
        // The frame without its margin is 400 units wide, and 400 * 96 / 72 = 533.3. The page's
        // fractional size may round either way, hence the tolerance of one cell. A cell is 50 * 72
        // / 96 = 37.5 m.
        EXPECT_NEAR(clipped.columns, 533, 1);
        EXPECT_NEAR(clipped.rows, 400, 1);
        ExpectTransform(clipped, {500000, 37.5, 0, 4000000, 0, -37.5});

        Run("PdfToTiff", {pdf, Format("whole{}.tif", encoding), "--resolution=144"});
        const PeerRaster whole = ReadWithGdal(Format("whole{}.tif", encoding));
        // Unclipped, the margin stays: 440 units at two cells each are 880 columns, and the origin
        // moves out to 499000, 4001000.
        EXPECT_EQ(whole.columns, 880);
        ExpectTransform(whole, {499000, 25, 0, 4001000, 0, -25});
    }
}

TEST_F(PdfToTiff, AClippedPageHasTheCellsOfTheWholePageWithinItsFrame) {
    // Stripes of every colour, so that a cell from the wrong place shows.
    WriteWithGdal("stripes.tif", "GTiff", 400, 300, 3, GDT_Byte, {500000, 50, 0, 4000000, 0, -50}, std::nullopt,
                  [](int band, int column, int row) { return (column * 7 + row * 13 + band * 85) % 256; });
    CopyWithGdal("stripes.tif", "page.pdf", "PDF", {"DPI=72", "MARGIN=20"});
    Run("PdfToTiff", {"page.pdf", "clip.tif", "--resolution=120", "--clip_option=CLIP_TO_MAP"});
    Run("PdfToTiff", {"page.pdf", "whole.tif", "--resolution=120"});
    const PeerRaster clipped = ReadWithGdal("clip.tif"), page = ReadWithGdal("whole.tif");
    // Both TIFFs have the same resolution, so one cell size converts the distance between their
    // origins into whole columns and rows. The row offset is subtracted the other way round
    // because northings fall as rows increase.
    const double cell = clipped.transform[1];
    const int dc = static_cast<int>(std::lround((clipped.transform[0] - page.transform[0]) / cell));
    const int dr = static_cast<int>(std::lround((page.transform[3] - clipped.transform[3]) / cell));
    // A margin of 20 units at 120 dpi is about 33 cells. An offset of 0 would mean that nothing
    // was cut off, and the comparison below would prove little.
    ASSERT_GT(dc, 0);
    ASSERT_GT(dr, 0);
    // These bounds keep the indices of the comparison inside the whole page's cells.
    ASSERT_LE(clipped.columns + dc, page.columns);
    ASSERT_LE(clipped.rows + dr, page.rows);
    for (int band = 0; band < 3; ++band) {
        // Mismatches are counted and checked once a band, so that a shifted raster gives one
        // failure with its extent and not one for every cell.
        int wrong = 0;
        for (int r = 0; r < clipped.rows; ++r)
            for (int c = 0; c < clipped.columns; ++c)
                wrong +=
                    clipped.cells[band][r * clipped.columns + c] != page.cells[band][(r + dr) * page.columns + c + dc];
        EXPECT_EQ(wrong, 0) << band;
    }
}

TEST_F(PdfToTiff, EveryCompressionKeepsTheRenderedCells) {
    WriteWithGdal("stripes.tif", "GTiff", 400, 300, 3, GDT_Byte, {500000, 50, 0, 4000000, 0, -50}, std::nullopt,
                  [](int band, int column, int row) { return (column * 7 + row * 13 + band * 85) % 256; });
    CopyWithGdal("stripes.tif", "page.pdf", "PDF", {"DPI=72", "MARGIN=20"});
    // The uncompressed TIFF is the reference for the others. At 110 dpi the page of 340 units is
    // about 519.4 rows high; 519 leaves 7 rows after the last multiple of 8, whereas 520 would
    // leave none and the check below would stop the test.
    Run("PdfToTiff", {"page.pdf", "none.tif", "--resolution=110", "--tiff_compression=NONE"});
    const PeerRaster plain = ReadWithGdal("none.tif");
    // Rows that no strip holds whole, at the end of the raster.
    ASSERT_NE(plain.rows % 8, 0);
    for (const StringView compression : {"LZW", "DEFLATE", "PACK_BITS"}) {
        SCOPED_TRACE(compression);
        const String out = Format("{}.tif", compression);
        Run("PdfToTiff", {"page.pdf", out, "--resolution=110", Format("--tiff_compression={}", compression)});
        const PeerRaster compressed = ReadWithGdal(out);
        // The sizes are asserted first, as equal cell arrays say little if the shapes differ.
        ASSERT_EQ(compressed.columns, plain.columns);
        ASSERT_EQ(compressed.rows, plain.rows);
        EXPECT_EQ(compressed.cells, plain.cells);
        ExpectTransform(compressed,
                        {plain.transform[0], plain.transform[1], 0, plain.transform[3], 0, plain.transform[5]});
        // Equal cells alone would also pass if the option were ignored and the raster written
        // uncompressed; the smaller file shows that the compression took place.
        EXPECT_LT(std::filesystem::file_size(out), std::filesystem::file_size("none.tif"));
    }
}

TEST_F(PdfToTiff, APageRenderedInSeveralBandsKeepsEveryRowInItsPlace) {
    // A hundred stripes of a unit each, every one its own grey, over a page that is rendered a band at a time: at
    // 3000 dpi it holds about a hundred mebibytes of colour.
    const auto grey = [](int stripe) { return 40 + stripe * 37 % 200; };
    String content;
    // PDF heights grow upwards, so stripe 0 is drawn at height 99 and the stripes count from the
    // top as raster rows do. Stripe 6 has the grey 40 + 222 % 200 = 62. As 37 shares no factor
    // with 200, no two of the hundred stripes have the same grey.
    for (int stripe = 0; stripe < 100; ++stripe)
        content += Format("{:.4f} g 0 {} 200 1 re f\n", grey(stripe) / 255.0, 99 - stripe);
    WritePdf("stripes.pdf", {""}, 200, 100, content);
    Run("PdfToTiff", {"stripes.pdf", "stripes.tif", "--resolution=3000", "--tiff_compression=LZW"});

    const GDALDatasetUniquePtr tiff(GDALDataset::Open("stripes.tif", GDAL_OF_RASTER));
    ASSERT_TRUE(tiff);
    const int columns = tiff->GetRasterXSize(), rows = tiff->GetRasterYSize();
    // The page is about 8333 by 4167 cells, or 104 million bytes in three bands. The check keeps
    // the test from passing on a page too small to be split.
    ASSERT_GT(static_cast<double>(columns) * rows * 3, 100e6);
    // One row is held at a time, about 25000 bytes, in place of the whole raster.
    std::vector<uint8_t> line(static_cast<size_t>(columns) * 3);
    int wrong = 0;
    for (int row = 0; row < rows; ++row) {
        // The rows that a stripe's edge crosses are left out.
        const double units = (row + 0.5) * 100 / rows, edge = 1.5 * 100 / rows;
        // Here units is the distance of the row's centre from the top in page units, and edge is
        // one and a half rows. A stripe is nearly 42 rows high, so about three rows are skipped at
        // each boundary and the rest are compared.
        if (std::abs(units - std::round(units)) < edge)
            continue;
        // The spacings interleave the bands: 3 bytes from cell to cell and 1 from band to band, so
        // the line holds red, green and blue in turn.
        ASSERT_EQ(tiff->RasterIO(GF_Read, 0, row, columns, 1, line.data(), columns, 1, GDT_Byte, 3, nullptr, 3,
                                 3 * static_cast<GSpacing>(columns), 1, nullptr),
                  CE_None);
        // Truncation gives the stripe from the top: a row centred at 6.4 units lies in stripe 6.
        const int expected = grey(static_cast<int>(units));
        // A row counts once, however many of its cells differ. One level of difference is allowed
        // because the grey is written as a fraction of four decimals.
        wrong += std::ranges::count_if(line, [&](uint8_t cell) { return std::abs(cell - expected) > 1; }) > 0;
    }
    EXPECT_EQ(wrong, 0);
}

/// The page rendered whole by GDAL's own driver, at `dpi`: red, green and blue of each cell.
std::vector<uint8_t> RenderedWhole(const String& pdf, int dpi, int& columns, int& rows) {
    const String resolution = Format("DPI={}", dpi);
    // The list must end in a null pointer, and it only points into the resolution string, which
    // therefore has to outlive the call that opens the file.
    const char* const options[] = {resolution.c_str(), "BANDS=3", nullptr};
    const GDALDatasetUniquePtr page(GDALDataset::Open(pdf.c_str(), GDAL_OF_RASTER, nullptr, options));
    EXPECT_TRUE(page);
    // GoogleTest's ASSERT macros cannot be used in a function that returns a value, so failure is
    // recorded above and an empty result returned. The columns and rows stay as the caller set
    // them, at 0, and the caller's size checks then fail.
    if (!page)
        return {};
    columns = page->GetRasterXSize();
    rows = page->GetRasterYSize();
    std::vector<uint8_t> cells(static_cast<size_t>(columns) * rows * 3);
    EXPECT_EQ(page->RasterIO(GF_Read, 0, 0, columns, rows, cells.data(), columns, rows, GDT_Byte, 3, nullptr, 3,
                             3 * static_cast<GSpacing>(columns), 1, nullptr),
              CE_None);
    return cells;
}

TEST_F(PdfToTiff, ImagesEnlargedOnAPageRenderedInBandsHaveTheCellsOfThePageRenderedWhole) {
    // An image in colour over the whole page, enlarged forty times and more, and one of a bit a cell; both inline, so
    // that the page's content goes on after each; a square drawn over them, and a page turned a quarter. And an image
    // object of the page, which each band reads on from the band above.
    String colour, bits;
    // Three bytes a cell and 30 cells a row make 90 bytes a row, so i / 90 is the row and shifts
    // the pattern by 11 each time. Byte 90, the first of the second row, is (3330 + 11) % 256 =
    // 13.
    for (int i = 0; i < 30 * 20 * 3; ++i)
        colour += static_cast<char>((i * 37 + i / 90 * 11) % 256);
    // A row of 13 cells at one bit each is padded to 2 bytes, and there are 7 rows.
    for (int i = 0; i < 2 * 7; ++i)
        bits += static_cast<char>(i * 73 % 256);
    const String content =
        Format("q 400 0 0 200 0 0 cm BI /W 30 /H 20 /CS /RGB /BPC 8 ID\n{}\nEI Q\n"
               "q 50 0 0 50 150 45 cm BI /W 13 /H 7 /CS /G /BPC 1 ID\n{}\nEI Q\n0 0 1 rg 60 30 17 13 re f\n",
               colour, bits);
    WritePdf("inline.pdf", {""}, 400, 200, content);
    WritePdf("turned.pdf", {"/Rotate 90"}, 400, 200, content);
    WriteWithGdal("stripes.tif", "GTiff", 400, 200, 3, GDT_Byte, {500000, 50, 0, 4000000, 0, -50}, std::nullopt,
                  [](int band, int column, int row) { return (column * 7 + row * 13 + band * 85) % 256; });
    // At DPI=72 this page too is 400 by 200 units, so all three PDFs reach the same number of
    // cells at a given resolution.
    CopyWithGdal("stripes.tif", "object.pdf", "PDF", {"DPI=72"});
    for (const StringView pdf : {"inline.pdf", "turned.pdf", "object.pdf"}) {
        for (const int dpi : {300, 450, 600, 800}) {
            SCOPED_TRACE(Format("{} at {} dpi", pdf, dpi));
            const String out = Format("{}_{}.tif", pdf, dpi);
            Run("PdfToTiff", {String(pdf), out, Format("--resolution={}", dpi), "--tiff_compression=NONE"});
            int columns = 0, rows = 0;
            // GDAL renders the page in one piece at the same resolution, which gives a reference
            // that no band boundary can have touched.
            const std::vector<uint8_t> whole = RenderedWhole(String(pdf), dpi, columns, rows);
            const PeerRaster banded = ReadWithGdal(out);
            ASSERT_EQ(banded.columns, columns);
            ASSERT_EQ(banded.rows, rows);
            // Bands of a few hundred rows at most.
            ASSERT_GT(static_cast<double>(columns) * rows * 3, 4e6);
            // The two sides are laid out differently: the TIFF's cells are in one array per band,
            // the reference has its bands interleaved. At 300 dpi the page is about 1667 by 833
            // cells, 4.2 million bytes, just over the limit asserted above.
            int wrong = 0;
            for (size_t cell = 0; cell < whole.size() / 3; ++cell)
                for (int band = 0; band < 3; ++band)
                    wrong += banded.cells[static_cast<size_t>(band)][cell] != whole[cell * 3 + band];
            EXPECT_EQ(wrong, 0);
        }
    }
}

TEST_F(PdfToTiff, ColourModesGiveSeparatedInksOrAPalette) {
    WriteMapRaster("map.tif");
    CopyWithGdal("map.tif", "page.pdf", "PDF", {"DPI=72"});
    Run("PdfToTiff",
        {"page.pdf", "cmyk.tif", "--resolution=96", "--color_mode=CMYK_TRUE_COLOR", "--tiff_compression=DEFLATE"});
    const PeerRaster cmyk = ReadWithGdal("cmyk.tif");
    // Four separated inks, which GDAL reads back as red, green, blue and alpha.
    ASSERT_EQ(cmyk.bands, 4);
    // At 96 dpi a row has about 533 cells, so cell 500 is still in the first row. The tolerance
    // leaves room for the way through the inks and back.
    EXPECT_NEAR(cmyk.cells[0][500], 200, 2);
    EXPECT_NEAR(cmyk.cells[1][500], 100, 2);
    EXPECT_NEAR(cmyk.cells[2][500], 50, 2);

    Run("PdfToTiff", {"page.pdf", "palette.tif", "--resolution=96", "--color_mode=RGB_PALETTE"});
    const PeerRaster palette = ReadWithGdal("palette.tif");
    ASSERT_EQ(palette.bands, 1);
    ASSERT_TRUE(palette.colormap);
    // In a palette TIFF the cell holds an index and not a colour. Elements 1 to 3 of the entry are
    // compared with red, green and blue.
    const std::array<int, 4> colour = palette.colormap->at(static_cast<size_t>(palette.cells[0][500]));
    EXPECT_NEAR(colour[1], 200, 4);
    EXPECT_NEAR(colour[2], 100, 4);
    EXPECT_NEAR(colour[3], 50, 4);
    ExpectTransform(palette, {500000, 37.5, 0, 4000000, 0, -37.5});

    Run("PdfToTiff",
        {"page.pdf", "jpeg.tif", "--resolution=96", "--tiff_compression=JPEG", "--clip_option=CLIP_TO_MAP"});
    const PeerRaster jpeg = ReadWithGdal("jpeg.tif");
    EXPECT_EQ(jpeg.bands, 3);
    // JPEG is lossy, so even a raster of one colour is compared with a tolerance.
    EXPECT_NEAR(jpeg.cells[0][500], 200, 3);
}

TEST_F(PdfToTiff, APageWithoutMapsIsRenderedAsItStandsWithAWarning) {
    // The trim box is 100 by 50 units in the middle of a page of 200 by 100, so that the two
    // extents can be told apart by their size alone.
    WritePdf("plain.pdf", {"/TrimBox [50 25 150 75]"});
    const ToolResult whole = Run("PdfToTiff", {"plain.pdf", "plain.tif", "--resolution=144"});
    EXPECT_TRUE(whole.Warned(1752));
    EXPECT_THAT(whole.Log(), testing::HasSubstr("format: Not Applicable"));
    const PeerRaster plain = ReadWithGdal("plain.tif");
    EXPECT_EQ(plain.columns, 400);
    EXPECT_TRUE(plain.wkt.empty());
    // Clipped, the trim box is kept.
    Run("PdfToTiff", {"plain.pdf", "trim.tif", "--resolution=144", "--clip_option=CLIP_TO_MAP"});
    const PeerRaster trim = ReadWithGdal("trim.tif");
    EXPECT_EQ(trim.columns, 200);
    EXPECT_EQ(trim.rows, 100);
    // The grey of 0.5 gives 127.5 of 255, which is rounded up to 128.
    EXPECT_EQ(trim.cells[0][0], 128);
}

TEST_F(PdfToTiff, OgcMapsGeoreferenceByRegistrationOrReportWhatTheyLack) {
    // Page corners and their places: 10 m a page unit.
    WritePdf("registered.pdf", {UtmFrame("/Registration [[(0) (0) (500000) (3000000)] [(200) (0) (502000) (3000000)] "
                                         "[(200) (100) (502000) (3001000)]]")});
    Run("PdfToTiff", {"registered.pdf", "registered.tif", "--resolution=144"});
    const PeerRaster registered = ReadWithGdal("registered.tif");
    // The registration spans 2000 m over 200 units, 10 m a unit and 5 m a cell at 144 dpi. The
    // origin is the top left, so its northing is 3000000 + 100 * 10 = 3001000.
    ExpectTransform(registered, {500000, 5, 0, 3001000, 0, -5});
    EXPECT_EQ(SpatialReference::Parse(registered.wkt).EpsgCode(), 32633);

    // A frame that runs 200 m beyond the page's left: the clipped TIFF starts where the page does.
    WritePdf("wide.pdf", {ReplaceAll(UtmFrame("/CTM [10 0 0 10 500000 3000000]"), "/Neatline [0 0 0 100 200 100 200 0]",
                                     "/Neatline [-20 0 -20 100 200 100 200 0]")});
    Run("PdfToTiff", {"wide.pdf", "wide.tif", "--resolution=144", "--clip_option=CLIP_TO_MAP"});
    const PeerRaster wide = ReadWithGdal("wide.tif");
    // The frame is 220 units wide, which would be 440 columns from 499800. Cut at the page's edge
    // it is 200 units, 400 columns from 500000.
    EXPECT_EQ(wide.columns, 400);
    ExpectTransform(wide, {500000, 5, 0, 3001000, 0, -5});

    // Neither matrix nor registration: the page is rendered without its maps.
    WritePdf("bare.pdf", {UtmFrame("")});
    const ToolResult bare = Run("PdfToTiff", {"bare.pdf", "bare.tif", "--resolution=144"});
    // Two warnings are expected: one for the frame that lacks its georeference, and the one that a
    // page without any maps gets.
    EXPECT_TRUE(bare.Warned(90159)) << bare.Log();
    EXPECT_TRUE(bare.Warned(1752));

    // A frame of a version below 2.0 ends the reading: a later page cannot be had.
    WritePdf("old.pdf", {UtmFrame("/CTM [10 0 0 10 500000 3000000]", "1.9"), UtmFrame("/CTM [1 0 0 1 0 0]")});
    const ToolResult old = Run("PdfToTiff", {"old.pdf", "old1.tif", "--resolution=144"});
    EXPECT_TRUE(old.Warned(1758)) << old.Log();
    // The frame on page 2 is of version 2.1, so the refusal stems from page 1. The number that was
    // a warning for page 1 is an error here, and no TIFF may appear.
    const ToolResult second = Try("PdfToTiff", {"old.pdf", "old2.tif", "--resolution=144", "--pdf_page_number=2"});
    EXPECT_EQ(second.ErrorId(), 1758) << second.Log();
    EXPECT_FALSE(std::filesystem::exists("old2.tif"));
}

TEST_F(PdfToTiff, ViewportsAreChosenByNameOrTheLargest) {
    // The smaller viewport comes first in the page's list, so taking the first one would fail the
    // test for the largest.
    const String small = "<< /Type /Viewport /Name (inset map) /BBox [0 0 50 50] /Measure << /Type /Measure "
                         "/Subtype /GEO /LPTS [0 0 0 1 1 1 1 0] /GPTS [0 0 1 0 1 1 0 1] "
                         "/GCS << /Type /GEOGCS /EPSG 4326 >> >> >>";
    const String large = "<< /Type /Viewport /Name (main) /BBox [50 0 200 100] /Measure << /Type /Measure "
                         "/Subtype /GEO /LPTS [0 0 0 1 1 1 1 0] /GPTS [40 10 41 10 41 13 40 13] "
                         "/GCS << /Type /GEOGCS /EPSG 4326 >> >> >>";
    WritePdf("two.pdf", {Format("/VP [{} {}]", small, large)});
    Run("PdfToTiff", {"two.pdf", "largest.tif", "--resolution=144", "--clip_option=CLIP_TO_MAP"});
    const PeerRaster largest = ReadWithGdal("largest.tif");
    // The main viewport is 150 by 100 units, 300 by 200 cells. GPTS gives latitude before
    // longitude: 3 degrees of longitude over 300 columns are 0.01 a cell, and 1 degree of latitude
    // over 200 rows is 0.005.
    EXPECT_EQ(largest.columns, 300);
    ExpectTransform(largest, {10, 0.01, 0, 41, 0, -0.005});

    // The name in the PDF is "inset map"; the option takes it with an underscore for the space.
    // Its 50 units make 100 columns.
    Run("PdfToTiff", {"two.pdf", "inset.tif", "--resolution=144", "--clip_option=CLIP_TO_MAP", "--pdf_map=inset_map"});
    EXPECT_EQ(ReadWithGdal("inset.tif").columns, 100);
    const ToolResult wrong = Try("PdfToTiff", {"two.pdf", "none.tif", "--pdf_map=nowhere"});
    EXPECT_EQ(wrong.ErrorId(), 800);
    // The error lists the accepted values, LARGEST first and then the viewports' names.
    EXPECT_THAT(wrong.ErrorText(), testing::HasSubstr("LARGEST|inset_map|main"));
}

TEST_F(PdfToTiff, BadInputsAreRefusedAndNothingIsWritten) {
    WritePdf("page.pdf", {""});
    std::ofstream("text.pdf") << "no PDF at all";
    std::filesystem::create_directory("sub");
    // The pairs hold the arguments and the expected error. Pages count from 1, so 0 and 2 are both
    // outside a PDF of one page. The palette and JPEG each work in a run of their own above, but
    // not together. For nowhere/out.png the missing folder is reported ahead of the extension,
    // which alone gives 814.
    const std::vector<std::pair<StringArray, int>> cases = {
        {{"missing.pdf", "out.tif"}, 732},
        {{"text.pdf", "out.tif"}, 814},
        {{"page.pdf", "out.tif", "--pdf_page_number=0"}, 1756},
        {{"page.pdf", "out.tif", "--pdf_page_number=2"}, 1756},
        {{"page.pdf", "out.tif", "--color_mode=rgb_palette", "--tiff_compression=jpeg"}, 1523},
        {{"page.pdf", "out.png"}, 814},
        {{"page.pdf", "nowhere/out.png"}, 436},
    };
    for (const auto& [values, error] : cases) {
        const ToolResult result = Try("PdfToTiff", values);
        EXPECT_EQ(result.ErrorId(), error) << Join(values, " ") << "\n" << result.Log();
    }
    // Checked once after all the cases, since every one of them names one of these outputs or a
    // folder that does not exist.
    EXPECT_FALSE(std::filesystem::exists("out.tif"));
    EXPECT_FALSE(std::filesystem::exists("out.png"));
}

TEST_F(PdfToTiff, APageThatThePageTreeLeadsNowhereIsNamedWithWhatItLeadsTo) {
    WritePdf("page.pdf", {""});
    String text = ReadFile("page.pdf");
    // Both texts are 14 characters long, so every offset in the cross-reference table stays right
    // and the reference to the page is the only damage. The file holds objects 1 to 4 and so has
    // no object 99. The space before the bracket is the one that WritePdf leaves after each page.
    text.replace(text.find("/Kids [3 0 R ]"), 14, "/Kids [99 0 R]");
    ReplaceFile("broken.pdf", text);
    const ToolResult result = Try("PdfToTiff", {"broken.pdf", "out.tif"});
    EXPECT_EQ(result.ErrorId(), 1755) << result.Log();
    EXPECT_THAT(result.ErrorText(), testing::HasSubstr("page tree is damaged, and leads it to object 99 0, which the "
                                                       "file does not hold"));
    EXPECT_FALSE(std::filesystem::exists("out.tif"));
}

}  // namespace
}  // namespace kessaline
