#include "host/data/gdal/pdf_rendering.h"

#include <atomic>
#include <cstring>
#include <exception>
#include <memory>
#include <thread>
#include <vector>

#include <cpl_string.h>
#include <gdal_priv.h>
#include <tiffio.h>

#include "platform/error.h"
#include "platform/page_buffer.h"
#include "platform/parallel.h"

namespace kessaline {
namespace {

/// The bytes of true colour rendered at once. Each request renders the page anew, and the renderer draws an image of
/// the whole page for it, however few rows it asks for: a few large bands are far quicker than many small ones, and
/// still never the whole of a large page.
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

/// A TIFF in memory, which compresses one strip as the file's own codec would.
class MemoryTiff {
public:
    std::vector<uint8_t> bytes;
    uint64_t position = 0;

    static tmsize_t Read(thandle_t, void*, tmsize_t) { return 0; }
    static tmsize_t Write(thandle_t handle, void* data, tmsize_t size) {
        auto& file = *static_cast<MemoryTiff*>(handle);
        if (file.bytes.size() < file.position + size)
            file.bytes.resize(file.position + size);
        std::memcpy(file.bytes.data() + file.position, data, static_cast<size_t>(size));
        file.position += size;
        return size;
    }
    static toff_t Seek(thandle_t handle, toff_t offset, int whence) {
        auto& file = *static_cast<MemoryTiff*>(handle);
        file.position = whence == SEEK_SET   ? offset
                        : whence == SEEK_CUR ? file.position + offset
                                             : file.bytes.size() + offset;
        return file.position;
    }
    static int Close(thandle_t) { return 0; }
    static toff_t Size(thandle_t handle) { return static_cast<MemoryTiff*>(handle)->bytes.size(); }
    static int Map(thandle_t, void**, toff_t*) { return 0; }
    static void Unmap(thandle_t, void*, toff_t) {}
};

/// How a TIFF of strips, of one byte a sample with its samples side by side, is compressed.
struct StripLayout {
    uint32_t width = 0;
    uint16_t samples = 3, photometric = PHOTOMETRIC_RGB, compression = COMPRESSION_LZW;
};

/// The strip of `rows` rows at `cells`, compressed.
std::vector<uint8_t> CompressStrip(const StripLayout& layout, const uint8_t* cells, uint32_t rows) {
    MemoryTiff file;
    TIFF* tiff = TIFFClientOpen("strip", "w", &file, &MemoryTiff::Read, &MemoryTiff::Write, &MemoryTiff::Seek,
                                &MemoryTiff::Close, &MemoryTiff::Size, &MemoryTiff::Map, &MemoryTiff::Unmap);
    if (!tiff)
        throw Error("A strip of the TIFF cannot be compressed.");
    const std::unique_ptr<TIFF, void (*)(TIFF*)> closer(tiff, &TIFFCleanup);
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, layout.width);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, rows);
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, rows);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, layout.samples);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, layout.photometric);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, layout.compression);
    const tmsize_t size = static_cast<tmsize_t>(layout.width) * layout.samples * rows;
    // The codec takes the cells to work on, though it leaves them as they were.
    if (TIFFWriteEncodedStrip(tiff, 0, const_cast<uint8_t*>(cells), size) != size)
        throw Error("A strip of the TIFF cannot be compressed.");
    uint64_t *offsets = nullptr, *counts = nullptr;
    if (!TIFFGetField(tiff, TIFFTAG_STRIPOFFSETS, &offsets) || !TIFFGetField(tiff, TIFFTAG_STRIPBYTECOUNTS, &counts) ||
        offsets[0] + counts[0] > file.bytes.size())
        throw Error("A strip of the TIFF cannot be compressed.");
    return {file.bytes.begin() + static_cast<ptrdiff_t>(offsets[0]),
            file.bytes.begin() + static_cast<ptrdiff_t>(offsets[0] + counts[0])};
}

std::optional<uint16_t> TiffCompressionOf(StringView compression) {
    if (compression == "LZW")
        return COMPRESSION_LZW;
    if (compression == "DEFLATE")
        return COMPRESSION_ADOBE_DEFLATE;
    if (compression == "PACKBITS")
        return COMPRESSION_PACKBITS;
    if (compression == "NONE")
        return COMPRESSION_NONE;
    return std::nullopt;
}

/// Fills the strips of a TIFF that has none yet, in their order. Each band's strips are compressed on all threads and
/// written on a thread of its own while the caller renders the next band, and the band's pages go back to the system
/// as their strips are compressed, so that two bands are never held whole at once.
class StripWriter {
public:
    StripWriter(const String& path, const StripLayout& layout, uint32_t rowsPerStrip)
        : m_path(path), m_layout(layout), m_rowsPerStrip(rowsPerStrip) {
        TIFFSetWarningHandler(nullptr);
        TIFFSetErrorHandler(nullptr);
        m_tiff.reset(TIFFOpen(path.c_str(), "r+"));
        if (!m_tiff)
            throw Error(Format("The TIFF {} cannot be written.", path));
    }
    StripWriter(const StripWriter&) = delete;
    StripWriter& operator=(const StripWriter&) = delete;
    /// A band still under way stops within a few strips.
    ~StripWriter() {
        m_abandoned = true;
        if (m_band.joinable())
            m_band.join();
    }

    /// Whole strips, save at the end of the raster. Waits for the band before, and throws what stopped it.
    void Write(PageBuffer cells, uint32_t rows) {
        WaitForBand();
        m_band = std::thread([this, cells = std::move(cells), rows]() mutable {
            try {
                WriteBand(cells, rows);
            } catch (...) {
                m_failure = std::current_exception();
            }
        });
    }

    /// Waits for the last band and writes where the strips lie.
    void Close() {
        WaitForBand();
        if (!TIFFFlush(m_tiff.get()))
            throw Error(Format("The TIFF {} cannot be written.", m_path));
        m_tiff.reset();
    }

private:
    void WaitForBand() {
        if (m_band.joinable())
            m_band.join();
        if (m_failure)
            std::rethrow_exception(std::exchange(m_failure, nullptr));
    }

    void WriteBand(PageBuffer& cells, uint32_t rows) {
        const size_t line = static_cast<size_t>(m_layout.width) * m_layout.samples;
        const uint32_t strips = (rows + m_rowsPerStrip - 1) / m_rowsPerStrip;
        uint32_t next = 0;
        RunBatchesInOrder([&]() -> BatchWork {
            if (next == strips || m_abandoned)
                return {};
            const uint32_t first = next++ * m_rowsPerStrip, count = std::min(m_rowsPerStrip, rows - first);
            return [&, first, count]() -> BatchDelivery {
                auto strip =
                    std::make_shared<std::vector<uint8_t>>(CompressStrip(m_layout, cells.Data() + first * line, count));
                cells.Release(first * line, count * line);
                return [this, strip] {
                    const auto size = static_cast<tmsize_t>(strip->size());
                    if (TIFFWriteRawStrip(m_tiff.get(), m_nextStrip++, strip->data(), size) != size)
                        throw Error(Format("The TIFF {} cannot be written.", m_path));
                };
            };
        });
    }

    String m_path;
    StripLayout m_layout;
    uint32_t m_rowsPerStrip;
    uint32_t m_nextStrip = 0;
    std::unique_ptr<TIFF, void (*)(TIFF*)> m_tiff{nullptr, &TIFFClose};
    std::atomic<bool> m_abandoned = false;
    std::exception_ptr m_failure;
    std::thread m_band;
};

}  // namespace

PdfPageSize MeasurePdfPage(const PdfRendering& rendering) {
    const GDALDatasetUniquePtr page = OpenPage(rendering);
    return {page->GetRasterXSize(), page->GetRasterYSize()};
}

namespace {

PdfRendering::Window KeptWindow(const PdfRendering& rendering, GDALDataset& page) {
    PdfRendering::Window kept{0, 0, page.GetRasterXSize(), page.GetRasterYSize()};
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
    return kept;
}

/// Strips of JPEG are 16 rows; others of about a quarter of a mebibyte.
int StripRowsOf(const PdfRendering& rendering, int width) {
    return rendering.compression == "JPEG"
               ? 16
               : static_cast<int>(std::max<size_t>(1, c_stripBytes / (4 * static_cast<size_t>(width))));
}

/// The new TIFF with its tags and georeference. Where `sparse`, it has no strips yet.
GDALDatasetUniquePtr CreateTiff(const PdfRendering& rendering, int width, int height, int stripRows, bool sparse) {
    CPLStringList creation;
    // GeoTIFF tags, where there is a georeference, and no tag of GDAL's own.
    creation.SetNameValue("PROFILE", rendering.transform ? "GeoTIFF" : "BASELINE");
    creation.SetNameValue("TILED", "NO");
    creation.SetNameValue("COMPRESS", rendering.compression.c_str());
    creation.SetNameValue("PHOTOMETRIC", rendering.cmyk ? "CMYK" : "RGB");
    creation.SetNameValue("BLOCKYSIZE", std::to_string(stripRows).c_str());
    if (sparse)
        creation.SetNameValue("SPARSE_OK", "TRUE");
    else
        creation.SetNameValue("NUM_THREADS", std::to_string(ThreadCount()).c_str());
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
    return out;
}

void CloseTiff(GDALDatasetUniquePtr out, const String& path) {
    CPLErrorReset();
    out->FlushCache();
    out.reset();
    if (CPLGetLastErrorType() == CE_Failure)
        throw Error(Format("The TIFF {} cannot be written: {}", path, LastGdalError()));
}

/// Rows of the page, from the top of what is kept, into `cells`: three samples a cell.
void RenderRows(GDALDataset& page, const PdfRendering& rendering, const PdfRendering::Window& kept, int row, int rows,
                uint8_t* cells) {
    const int width = kept.columns;
    if (page.RasterIO(GF_Read, kept.column, kept.row + row, width, rows, cells, width, rows, GDT_Byte, 3, nullptr, 3,
                      3 * static_cast<GSpacing>(width), 1, nullptr) != CE_None)
        throw Error(Format("Page {} of {} cannot be rendered: {}", rendering.page, rendering.pdf, LastGdalError()));
}

/// Rows in whole strips, so that none is written before all its rows are there.
int RowsAtOnce(int width, int height, int stripRows) {
    const size_t bandRows = c_bytesAtOnce / (3 * static_cast<size_t>(width)) / stripRows * stripRows;
    return static_cast<int>(std::min<size_t>(std::max<size_t>(bandRows, stripRows), height));
}

/// Through GDAL's writer, whose threads compress the strips of JPEG with tables that all share.
void RenderThroughGdal(GDALDataset& page, const PdfRendering& rendering, const PdfRendering::Window& kept,
                       const std::function<void()>& poll) {
    const int width = kept.columns, height = kept.rows, stripRows = StripRowsOf(rendering, width);
    GDALDatasetUniquePtr out = CreateTiff(rendering, width, height, stripRows, false);
    const int bands = rendering.cmyk ? 4 : 3;
    const int rowsAtOnce = RowsAtOnce(width, height, stripRows);
    const int rowsFlushed = stripRows * 4 * ThreadCount();
    std::vector<uint8_t> rgb(static_cast<size_t>(width) * rowsAtOnce * 3);
    std::vector<uint8_t> cmyk(rendering.cmyk ? static_cast<size_t>(width) * rowsAtOnce * 4 : 0);
    for (int row = 0; row < height; row += rowsAtOnce) {
        poll();
        const int rows = std::min(rowsAtOnce, height - row);
        RenderRows(page, rendering, kept, row, rows, rgb.data());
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
    CloseTiff(std::move(out), rendering.output);
}

/// GDAL writes the tags and the georeference, and the band's strips are compressed on all threads as the file's own
/// codec would, while this thread writes them as they are.
void RenderInStrips(GDALDataset& page, const PdfRendering& rendering, const PdfRendering::Window& kept,
                    uint16_t compression, const std::function<void()>& poll) {
    const int width = kept.columns, height = kept.rows, stripRows = StripRowsOf(rendering, width);
    CloseTiff(CreateTiff(rendering, width, height, stripRows, true), rendering.output);
    const StripLayout layout{
        .width = static_cast<uint32_t>(width),
        .samples = static_cast<uint16_t>(rendering.cmyk ? 4 : 3),
        .photometric = static_cast<uint16_t>(rendering.cmyk ? PHOTOMETRIC_SEPARATED : PHOTOMETRIC_RGB),
        .compression = compression};
    StripWriter writer(rendering.output, layout, static_cast<uint32_t>(stripRows));
    const int rowsAtOnce = RowsAtOnce(width, height, stripRows);
    for (int row = 0; row < height; row += rowsAtOnce) {
        poll();
        const int rows = std::min(rowsAtOnce, height - row);
        const size_t count = static_cast<size_t>(width) * rows;
        PageBuffer cells(count * 3);
        RenderRows(page, rendering, kept, row, rows, cells.Data());
        if (rendering.cmyk) {
            PageBuffer cmyk(count * 4);
            ToCmyk(cells.Data(), cmyk.Data(), count);
            cells = std::move(cmyk);
        }
        writer.Write(std::move(cells), static_cast<uint32_t>(rows));
    }
    poll();
    writer.Close();
}

}  // namespace

void RenderPdfPage(const PdfRendering& rendering, const std::function<void()>& poll) {
    const GDALDatasetUniquePtr page = OpenPage(rendering);
    const PdfRendering::Window kept = KeptWindow(rendering, *page);
    if (const std::optional<uint16_t> compression = TiffCompressionOf(rendering.compression))
        RenderInStrips(*page, rendering, kept, *compression, poll);
    else
        RenderThroughGdal(*page, rendering, kept, poll);
}

}  // namespace kessaline
