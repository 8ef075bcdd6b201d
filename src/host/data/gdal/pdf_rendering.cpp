#include "host/data/gdal/pdf_rendering.h"

#include <vector>

#include <cpl_string.h>
#include <gdal_priv.h>

#include "platform/error.h"

namespace kessaline {
namespace {

/// The bytes of true colour rendered at once: each request renders the page anew, so a few large bands of it are far
/// quicker than many small ones, and still never the whole of a large page.
constexpr size_t c_bytesAtOnce = size_t{80} << 20;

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

}  // namespace

void RenderPdfPage(const PdfRendering& rendering, const std::function<void()>& poll) {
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

    const int width = page->GetRasterXSize(), height = page->GetRasterYSize();
    CPLStringList creation;
    creation.SetNameValue("PROFILE", "BASELINE");
    creation.SetNameValue("TILED", "NO");
    creation.SetNameValue("COMPRESS", rendering.compression.c_str());
    creation.SetNameValue("PHOTOMETRIC", rendering.cmyk ? "CMYK" : "RGB");
    if (rendering.compression == "JPEG")
        creation.SetNameValue("BLOCKYSIZE", "16");
    GDALDriver* tiff = GetGDALDriverManager()->GetDriverByName("GTiff");
    const int bands = rendering.cmyk ? 4 : 3;
    GDALDatasetUniquePtr out(tiff->Create(rendering.output.c_str(), width, height, bands, GDT_Byte, creation.List()));
    if (!out)
        throw Error(Format("The TIFF {} cannot be written: {}", rendering.output, LastGdalError()));

    const int rowsAtOnce = static_cast<int>(
        std::min<size_t>(std::max<size_t>(c_bytesAtOnce / (3 * static_cast<size_t>(width)), 16), height));
    std::vector<uint8_t> rgb(static_cast<size_t>(width) * rowsAtOnce * 3);
    std::vector<uint8_t> cmyk(rendering.cmyk ? static_cast<size_t>(width) * rowsAtOnce * 4 : 0);
    for (int row = 0; row < height; row += rowsAtOnce) {
        poll();
        const int rows = std::min(rowsAtOnce, height - row);
        if (page->RasterIO(GF_Read, 0, row, width, rows, rgb.data(), width, rows, GDT_Byte, 3, nullptr, 3,
                           3 * static_cast<GSpacing>(width), 1, nullptr) != CE_None)
            throw Error(Format("Page {} of {} cannot be rendered: {}", rendering.page, rendering.pdf, LastGdalError()));
        uint8_t* cells = rgb.data();
        if (rendering.cmyk) {
            ToCmyk(rgb.data(), cmyk.data(), static_cast<size_t>(width) * rows);
            cells = cmyk.data();
        }
        if (out->RasterIO(GF_Write, 0, row, width, rows, cells, width, rows, GDT_Byte, bands, nullptr, bands,
                          bands * static_cast<GSpacing>(width), 1, nullptr) != CE_None)
            throw Error(Format("The TIFF {} cannot be written: {}", rendering.output, LastGdalError()));
    }
    CPLErrorReset();
    out->FlushCache();
    out.reset();
    if (CPLGetLastErrorType() == CE_Failure)
        throw Error(Format("The TIFF {} cannot be written: {}", rendering.output, LastGdalError()));
}

}  // namespace kessaline
