#include "host/data/gdal/pdf_rendering.h"

#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include <cpl_string.h>
#include <gdal_priv.h>
#include <tiffio.h>

#include "host/data/gdal/ogr.h"
#include "host/data/gdal/pdf_slices.h"
#include "host/data/library_words.h"
#include "platform/error.h"
#include "platform/page_buffer.h"
#include "platform/parallel.h"

namespace kessaline {
namespace {

/// The bytes of true colour of the bands under way at once, and the least and most of one band. A band renders only
/// its own rows, so that many small bands cost little more than a few large ones.
constexpr size_t c_bytesUnderWay = size_t{48} << 20;
constexpr size_t c_leastBandBytes = size_t{1} << 20, c_mostBandBytes = size_t{16} << 20;
/// Two bands for each thread, the one it renders and one done, but no more than so many on a machine of many threads.
constexpr size_t c_mostBandsUnderWay = 32;
/// Where the renderer enlarges an image as a whole for each band, whatever the band's size, bands are few: each of
/// so many bytes.
constexpr size_t c_wholeImageBandBytes = size_t{80} << 20;
constexpr size_t c_stripBytes = size_t{256} << 10;

String LastGdalError() {
    const String text = CPLGetLastErrorMsg();
    return text.empty() ? String("no cause was given") : LibraryWords(text);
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

/// A TIFF made without strips, whose strips are written as they are, in their order.
class StripFile {
public:
    explicit StripFile(const String& path) : m_path(path) {
        TIFFSetWarningHandler(nullptr);
        TIFFSetErrorHandler(nullptr);
        m_tiff.reset(TIFFOpen(path.c_str(), "r+"));
        if (!m_tiff)
            throw Error(Format("The TIFF {} cannot be written.", path));
    }

    void Write(const std::vector<uint8_t>& strip) {
        const auto size = static_cast<tmsize_t>(strip.size());
        // The codec takes the bytes to write, though it leaves them as they were.
        if (TIFFWriteRawStrip(m_tiff.get(), m_nextStrip++, const_cast<uint8_t*>(strip.data()), size) != size)
            throw Error(Format("The TIFF {} cannot be written.", m_path));
    }

    /// Writes where the strips lie.
    void Close() {
        if (!TIFFFlush(m_tiff.get()))
            throw Error(Format("The TIFF {} cannot be written.", m_path));
        m_tiff.reset();
    }

private:
    String m_path;
    uint32_t m_nextStrip = 0;
    std::unique_ptr<TIFF, void (*)(TIFF*)> m_tiff{nullptr, &TIFFClose};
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

/// `threadFailures` is what `GdalThreadFailures` gave before the TIFF was made: a strip that GDAL's threads failed to
/// compress is left out of the file.
void CloseTiff(GDALDatasetUniquePtr out, const String& path, uint64_t threadFailures) {
    CPLErrorReset();
    out->FlushCache();
    out.reset();
    if (CPLGetLastErrorType() == CE_Failure)
        throw Error(Format("The TIFF {} cannot be written: {}", path, LastGdalError()));
    GdalWatch("write", path).CheckOwnThreads(threadFailures);
}

/// Whether the format library reads the page from tiles of images that lie on its cells as they are, which it does
/// only where the page is made of such tiles at the resolution asked for: its blocks are then the tiles.
bool ReadFromTiles(GDALDataset& page) {
    const int width = page.GetRasterXSize(), height = page.GetRasterYSize();
    int blockWidth = 0, blockHeight = 0;
    page.GetRasterBand(1)->GetBlockSize(&blockWidth, &blockHeight);
    const bool rows = width < 64 * 1024 * 1024 / height;
    return rows ? blockWidth != width || blockHeight != 1
                : blockWidth != std::min(1024, width) || blockHeight != std::min(1024, height);
}

/// Rows of what is kept of the page, rendered a slice at a time, so that no image of the page is enlarged beyond the
/// slice, on any number of threads at once, each with the document open on its own; save where the format library
/// reads the page from its tiles, which it does on one thread at a time.
class KeptRows {
public:
    KeptRows(GDALDataset& page, const PdfRendering& rendering, const PdfRendering::Window& kept)
        : m_page(page), m_rendering(rendering), m_kept(kept), m_fromTiles(ReadFromTiles(page)) {
        if (!m_fromTiles) {
            m_idle.push_back(Take());
            // True colour and alpha.
            m_enlargementBytes = 4 * m_idle.back()->LargestEnlargement();
        }
    }

    /// Whether bands may be rendered on all threads at once, which they may where each takes memory for its own rows
    /// alone, or little more.
    bool InParallel() const {
        return !m_fromTiles && m_enlargementBytes * ThreadCount() <= static_cast<double>(c_bytesUnderWay);
    }

    /// Rows from `row` of what is kept into `cells`: three samples a cell.
    void Render(int row, int rows, uint8_t* cells) const {
        const int width = m_kept.columns;
        if (!m_fromTiles) {
            std::unique_ptr<PdfPageSlices> slices = Take();
            slices->Render(m_kept.column, m_kept.row + row, width, rows, cells);
            const std::lock_guard lock(m_mutex);
            m_idle.push_back(std::move(slices));
            return;
        }
        const std::lock_guard lock(m_mutex);
        if (m_page.RasterIO(GF_Read, m_kept.column, m_kept.row + row, width, rows, cells, width, rows, GDT_Byte, 3,
                            nullptr, 3, 3 * static_cast<GSpacing>(width), 1, nullptr) != CE_None)
            throw Error(
                Format("Page {} of {} cannot be rendered: {}", m_rendering.page, m_rendering.pdf, LastGdalError()));
    }

private:
    std::unique_ptr<PdfPageSlices> Take() const {
        {
            const std::lock_guard lock(m_mutex);
            if (!m_idle.empty()) {
                std::unique_ptr<PdfPageSlices> slices = std::move(m_idle.back());
                m_idle.pop_back();
                return slices;
            }
        }
        return std::make_unique<PdfPageSlices>(m_rendering.pdf, m_rendering.page, m_rendering.dpi,
                                               m_rendering.password);
    }

    GDALDataset& m_page;
    const PdfRendering& m_rendering;
    PdfRendering::Window m_kept;
    bool m_fromTiles;
    double m_enlargementBytes = 0;
    mutable std::mutex m_mutex;
    mutable std::vector<std::unique_ptr<PdfPageSlices>> m_idle;
};

/// The rows of a band: whole strips, so that none is written before all its rows are there.
int BandRows(int width, int height, int stripRows, size_t bandBytes) {
    const size_t bandRows = bandBytes / (3 * static_cast<size_t>(width)) / stripRows * stripRows;
    return static_cast<int>(std::min<size_t>(std::max<size_t>(bandRows, stripRows), height));
}

/// Renders what is kept of the page in bands, in the file's samples, and has `finish` make on the band's thread what
/// is to be done with each band, which is done in their order. Small bands are rendered on all threads at once, so
/// that the bands under way hold little, as each holds a few copies of its cells while it is rendered; but where the
/// renderer enlarges an image of the page as a whole for each band, a few large bands, one at a time.
void RenderBands(const KeptRows& source, const PdfRendering& rendering, const PdfRendering::Window& kept, int stripRows,
                 const std::function<void()>& poll,
                 const std::function<BatchDelivery(int row, int rows, PageBuffer cells)>& finish) {
    const int width = kept.columns, height = kept.rows;
    const bool inParallel = source.InParallel();
    const size_t underWay = inParallel ? std::min(2 * static_cast<size_t>(ThreadCount()), c_mostBandsUnderWay) : 1;
    const size_t bandBytes =
        inParallel ? std::clamp(c_bytesUnderWay / underWay, c_leastBandBytes, c_mostBandBytes) : c_wholeImageBandBytes;
    const int bandRows = BandRows(width, height, stripRows, bandBytes);
    int row = 0;
    RunBatchesInOrder(
        [&]() -> BatchWork {
            poll();
            if (row == height)
                return {};
            const int first = row, rows = std::min(bandRows, height - row);
            row += rows;
            return [&, first, rows]() -> BatchDelivery {
                const size_t count = static_cast<size_t>(width) * rows;
                PageBuffer cells(count * 3);
                source.Render(first, rows, cells.Data());
                if (rendering.cmyk) {
                    PageBuffer cmyk(count * 4);
                    ToCmyk(cells.Data(), cmyk.Data(), count);
                    cells = std::move(cmyk);
                }
                return finish(first, rows, std::move(cells));
            };
        },
        underWay);
}

/// Through GDAL's writer, whose threads compress the strips of JPEG with tables that all share.
void RenderThroughGdal(const KeptRows& source, const PdfRendering& rendering, const PdfRendering::Window& kept,
                       const std::function<void()>& poll) {
    const int width = kept.columns, height = kept.rows, stripRows = StripRowsOf(rendering, width);
    const uint64_t threadFailures = GdalThreadFailures();
    GDALDatasetUniquePtr out = CreateTiff(rendering, width, height, stripRows, false);
    const int bands = rendering.cmyk ? 4 : 3;
    const GSpacing line = bands * static_cast<GSpacing>(width);
    RenderBands(source, rendering, kept, stripRows, poll, [&](int row, int rows, PageBuffer cells) -> BatchDelivery {
        return [&, row, rows, cells = std::make_shared<PageBuffer>(std::move(cells))] {
            if (out->RasterIO(GF_Write, 0, row, width, rows, cells->Data(), width, rows, GDT_Byte, bands, nullptr,
                              bands, line, 1, nullptr) != CE_None)
                throw Error(Format("The TIFF {} cannot be written: {}", rendering.output, LastGdalError()));
            // The block cache holds little of the page.
            out->FlushCache(false);
        };
    });
    CloseTiff(std::move(out), rendering.output, threadFailures);
}

/// GDAL writes the tags and the georeference, and each band's strips are compressed on its thread as the file's own
/// codec would, while this thread writes them as they are.
void RenderInStrips(const KeptRows& source, const PdfRendering& rendering, const PdfRendering::Window& kept,
                    uint16_t compression, const std::function<void()>& poll) {
    const int width = kept.columns, height = kept.rows, stripRows = StripRowsOf(rendering, width);
    CloseTiff(CreateTiff(rendering, width, height, stripRows, true), rendering.output, GdalThreadFailures());
    const StripLayout layout{
        .width = static_cast<uint32_t>(width),
        .samples = static_cast<uint16_t>(rendering.cmyk ? 4 : 3),
        .photometric = static_cast<uint16_t>(rendering.cmyk ? PHOTOMETRIC_SEPARATED : PHOTOMETRIC_RGB),
        .compression = compression};
    const size_t line = static_cast<size_t>(width) * layout.samples;
    StripFile file(rendering.output);
    RenderBands(source, rendering, kept, stripRows, poll, [&](int, int rows, PageBuffer cells) -> BatchDelivery {
        const auto strips = std::make_shared<std::vector<std::vector<uint8_t>>>(
            static_cast<size_t>((rows + stripRows - 1) / stripRows));
        ParallelFor(strips->size(), [&](size_t strip) {
            const size_t first = strip * stripRows, count = std::min<size_t>(stripRows, rows - first);
            (*strips)[strip] = CompressStrip(layout, cells.Data() + first * line, static_cast<uint32_t>(count));
            cells.Release(first * line, count * line);
        });
        return [&file, strips] {
            for (const std::vector<uint8_t>& strip : *strips)
                file.Write(strip);
        };
    });
    poll();
    file.Close();
}

}  // namespace

void RenderPdfPage(const PdfRendering& rendering, const std::function<void()>& poll) {
    const GDALDatasetUniquePtr page = OpenPage(rendering);
    const PdfRendering::Window kept = KeptWindow(rendering, *page);
    const KeptRows source(*page, rendering, kept);
    if (const std::optional<uint16_t> compression = TiffCompressionOf(rendering.compression))
        RenderInStrips(source, rendering, kept, *compression, poll);
    else
        RenderThroughGdal(source, rendering, kept, poll);
}

}  // namespace kessaline
