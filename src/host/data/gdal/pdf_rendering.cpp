#include "host/data/gdal/pdf_rendering.h"

#include <vector>

#include <cpl_string.h>
#include <gdal_priv.h>

#include "platform/error.h"
#include "platform/parallel.h"

namespace kessaline {
namespace {

/// The bytes of true colour rendered at once: each request renders the page anew, so a few large bands of it are far
/// quicker than many small ones, and still never the whole of a large page.
constexpr size_t c_bytesAtOnce = size_t{80} << 20;
constexpr size_t c_stripBytes = size_t{256} << 10;

String LastGdalError() {
    const String text = CPLGetLastErrorMsg();
    return text.empty() ? String("no cause was given") : text;
}

/// Cyan, magenta, yellow and black of a colour, undercolour removed in full.
void ToCmyk(const uint8_t* rgb, uint8_t* cmyk, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        const int r = rgb[3 * i], g = rgb[3 * i + 1], b = rgb[3 * i + 2];
        const int k = 255 - std::max({r, g, b});
        const int rest = 255 - k;
        cmyk[4 * i] = static_cast<uint8_t>(rest == 0 ? 0 : (rest - r) * 255 / rest);
        cmyk[4 * i + 1] = static_cast<uint8_t>(rest == 0 ? 0 : (rest - g) * 255 / rest);
        cmyk[4 * i + 2] = static_cast<uint8_t>(rest == 0 ? 0 : (rest - b) * 255 / rest);
        cmyk[4 * i + 3] = static_cast<uint8_t>(k);
    }
}

GDALDatasetUniquePtr OpenPage(const PdfRendering& rendering) {
    CPLStringList openOptions;
    openOptions.SetNameValue("DPI", std::to_string(rendering.dpi).c_str());
    openOptions.SetNameValue("BANDS", "3");
    if (!rendering.password.empty())
        openOptions.SetNameValue("USER_PWD", rendering.password.c_str());
    const char* const drivers[] = {"PDF", nullptr};
    const String name = Format("PDF:{}:{}", rendering.page, rendering.pdf);
    CPLErrorReset();
    GDALDatasetUniquePtr page(
        GDALDataset::Open(name.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY, drivers, openOptions.List()));
    if (!page)
        throw Error(Format("Page {} of {} cannot be rendered: {}", rendering.page, rendering.pdf, LastGdalError()));
    return page;
}

}  // namespace

PdfPageSize MeasurePdfPage(const PdfRendering& rendering) {
    const GDALDatasetUniquePtr page = OpenPage(rendering);
    return {page->GetRasterXSize(), page->GetRasterYSize()};
}

void RenderPdfPage(const PdfRendering& rendering, const std::function<void()>& poll) {
    const GDALDatasetUniquePtr page = OpenPage(rendering);
    PdfRendering::Window kept{0, 0, page->GetRasterXSize(), page->GetRasterYSize()};
    if (rendering.window) {
        const PdfRendering::Window& asked = *rendering.window;
        kept.column = std::clamp(asked.column, 0, kept.columns);
        kept.row = std::clamp(asked.row, 0, kept.rows);
        kept.columns = std::clamp(asked.columns, 0, kept.columns - kept.column);
        kept.rows = std::clamp(asked.rows, 0, kept.rows - kept.row);
        if (kept.columns == 0 || kept.rows == 0)
            throw Error(
                Format("Page {} of {} holds none of the window to be rendered.", rendering.page, rendering.pdf));
    }
    const int width = kept.columns, height = kept.rows;
    CPLStringList creation;
    // GeoTIFF tags, where there is a georeference, and no tag of GDAL's own.
    creation.SetNameValue("PROFILE", rendering.transform ? "GeoTIFF" : "BASELINE");
    creation.SetNameValue("TILED", "NO");
    creation.SetNameValue("COMPRESS", rendering.compression.c_str());
    creation.SetNameValue("PHOTOMETRIC", rendering.cmyk ? "CMYK" : "RGB");
    creation.SetNameValue("NUM_THREADS", std::to_string(ThreadCount()).c_str());
    // Strips of JPEG are 16 rows; others of about a quarter of a mebibyte, each compressed on a thread of its own.
    const int stripRows = rendering.compression == "JPEG"
                              ? 16
                              : static_cast<int>(std::max<size_t>(1, c_stripBytes / (4 * static_cast<size_t>(width))));
    creation.SetNameValue("BLOCKYSIZE", std::to_string(stripRows).c_str());
    GDALDriver* tiff = GetGDALDriverManager()->GetDriverByName("GTiff");
    const int bands = rendering.cmyk ? 4 : 3;
    GDALDatasetUniquePtr out(tiff->Create(rendering.output.c_str(), width, height, bands, GDT_Byte, creation.List()));
    if (!out)
        throw Error(Format("The TIFF {} cannot be written: {}", rendering.output, LastGdalError()));
    if (rendering.transform) {
        std::array<double, 6> transform = *rendering.transform;  // GDAL takes it to change
        if (out->SetGeoTransform(transform.data()) != CE_None ||
            (!rendering.wkt.empty() && out->SetProjection(rendering.wkt.c_str()) != CE_None))
            throw Error(Format("The TIFF {} cannot be georeferenced: {}", rendering.output, LastGdalError()));
    }

    // Whole strips at once, so that none is written before all its rows are there.
    const size_t bandRows = c_bytesAtOnce / (3 * static_cast<size_t>(width)) / stripRows * stripRows;
    const int rowsAtOnce = static_cast<int>(std::min<size_t>(std::max<size_t>(bandRows, stripRows), height));
    const int rowsFlushed = stripRows * 4 * ThreadCount();
    std::vector<uint8_t> rgb(static_cast<size_t>(width) * rowsAtOnce * 3);
    std::vector<uint8_t> cmyk(rendering.cmyk ? static_cast<size_t>(width) * rowsAtOnce * 4 : 0);
    for (int row = 0; row < height; row += rowsAtOnce) {
        poll();
        const int rows = std::min(rowsAtOnce, height - row);
        if (page->RasterIO(GF_Read, kept.column, kept.row + row, width, rows, rgb.data(), width, rows, GDT_Byte, 3,
                           nullptr, 3, 3 * static_cast<GSpacing>(width), 1, nullptr) != CE_None)
            throw Error(Format("Page {} of {} cannot be rendered: {}", rendering.page, rendering.pdf, LastGdalError()));
        uint8_t* cells = rgb.data();
        if (rendering.cmyk) {
            ToCmyk(rgb.data(), cmyk.data(), static_cast<size_t>(width) * rows);
            cells = cmyk.data();
        }
        // A few strips for each thread at a time go to be compressed and written, so that the block cache holds
        // little of the band.
        for (int done = 0; done < rows; done += rowsFlushed) {
            const int part = std::min(rowsFlushed, rows - done);
            const GSpacing line = bands * static_cast<GSpacing>(width);
            if (out->RasterIO(GF_Write, 0, row + done, width, part, cells + done * line, width, part, GDT_Byte, bands,
                              nullptr, bands, line, 1, nullptr) != CE_None)
                throw Error(Format("The TIFF {} cannot be written: {}", rendering.output, LastGdalError()));
            out->FlushCache(false);
        }
    }
    CPLErrorReset();
    out->FlushCache();
    out.reset();
    if (CPLGetLastErrorType() == CE_Failure)
        throw Error(Format("The TIFF {} cannot be written: {}", rendering.output, LastGdalError()));
}

}  // namespace kessaline
