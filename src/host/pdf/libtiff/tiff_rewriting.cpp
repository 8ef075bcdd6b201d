/*
 * Copies a TIFF into a new one through libtiff, row by row, optionally cropped to a window and
 * given a georeference. Rewrite carries over the tags that describe the pixels, sets the new size,
 * then pulls rows from a RowReader, which hides whether the input has strips or tiles, and writes
 * them as strips. Files are held by TiffFile, so they are closed on every return. Callers reach
 * the functions through the table that KessalineTiffRewriting returns.
 */
#include "host/pdf/tiff_rewriting.h"

#include <algorithm>
#include <memory>
#include <vector>

#include <tiffio.h>
#include <xtiffio.h>

namespace kessaline::pdf {
namespace {

struct TiffCloser {
    void operator()(TIFF* tiff) const { XTIFFClose(tiff); }
};
using TiffFile = std::unique_ptr<TIFF, TiffCloser>;

TiffFile Open(const String& path, const char* mode) {
    // The handlers belong to libtiff as a whole and not to one file, so this silences its messages
    // for the entire process. Failures show only in return values.
    TIFFSetWarningHandler(nullptr);
    TIFFSetErrorHandler(nullptr);
    // XTIFFOpen and not TIFFOpen, because it makes the GeoTIFF tags known to libtiff;
    // WriteGeoreference could not set them otherwise.
    return TiffFile(XTIFFOpen(path.c_str(), mode));
}

// `T` must be exactly the type libtiff stores for the tag: the value passes through variable
// arguments, where the compiler checks nothing. A tag missing from the input is not written.
template <class T>
void CopyTag(TIFF* from, TIFF* to, ttag_t tag) {
    T value{};
    if (TIFFGetField(from, tag, &value))
        TIFFSetField(to, tag, value);
}

void CopyTags(TIFF* in, TIFF* out) {
    for (ttag_t tag : {TIFFTAG_PHOTOMETRIC, TIFFTAG_BITSPERSAMPLE, TIFFTAG_SAMPLESPERPIXEL, TIFFTAG_PLANARCONFIG,
                       TIFFTAG_ORIENTATION})
        CopyTag<uint16_t>(in, out, tag);
    uint16_t compression = COMPRESSION_NONE;
    TIFFGetField(in, TIFFTAG_COMPRESSION, &compression);
    CopyTag<uint32_t>(in, out, TIFFTAG_ROWSPERSTRIP);
    // The compression must be set before the JPEG tags below, as libtiff knows those on a file
    // only once its JPEG codec is chosen.
    TIFFSetField(out, TIFFTAG_COMPRESSION, compression);
    if (compression == COMPRESSION_JPEG) {
        CopyTag<int>(in, out, TIFFTAG_JPEGCOLORMODE);
        uint32_t count = 0;
        void* tables = nullptr;
        if (TIFFGetField(in, TIFFTAG_JPEGTABLES, &count, &tables) && count != 0 && tables)
            TIFFSetField(out, TIFFTAG_JPEGTABLES, count, tables);
    }
    CopyTag<uint16_t>(in, out, TIFFTAG_RESOLUTIONUNIT);
    uint16_t *red = nullptr, *green = nullptr, *blue = nullptr;
    if (TIFFGetField(in, TIFFTAG_COLORMAP, &red, &green, &blue))
        TIFFSetField(out, TIFFTAG_COLORMAP, red, green, blue);
    for (ttag_t tag : {TIFFTAG_XRESOLUTION, TIFFTAG_YRESOLUTION}) {
        float resolution = 0;
        // libtiff hands these out as float but takes them as double, hence the separate loop.
        if (TIFFGetField(in, tag, &resolution))
            TIFFSetField(out, tag, static_cast<double>(resolution));
    }
}

// The transform reads x = x0 + a * column + b * row and y = y0 + c * column + d * row. Without
// rotation, a tie point for pixel 0, 0 and a scale are enough; otherwise the full matrix is
// needed.
void WriteGeoreference(TIFF* out, const GeoTransform& t) {
    const auto [x0, a, b, y0, c, d] = t;
    if (b == 0 && c == 0) {
        const double tiepoint[6] = {0, 0, 0, x0, y0, 0};
        // GeoTIFF counts the vertical scale as positive when rows run southward, so a `d` of -10
        // is written as 10.
        const double scale[3] = {a, -d, 0};
        TIFFSetField(out, TIFFTAG_GEOTIEPOINTS, 6, tiepoint);
        TIFFSetField(out, TIFFTAG_GEOPIXELSCALE, 3, scale);
    } else {
        const double matrix[16] = {a, b, 0, x0, c, d, 0, y0, 0, 0, 0, 0, 0, 0, 0, 1};
        TIFFSetField(out, TIFFTAG_GEOTRANSMATRIX, 16, matrix);
    }
}

/// The rows of a TIFF from the first of a strip on, one at a time; of a tiled one, a row of tiles at a time.
class RowReader {
public:
    explicit RowReader(TIFF* tiff) : m_tiff(tiff), m_row(static_cast<size_t>(TIFFScanlineSize(tiff))) {
        if (!TIFFIsTiled(tiff))
            return;
        TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &m_width);
        TIFFGetField(tiff, TIFFTAG_TILEWIDTH, &m_tileWidth);
        TIFFGetField(tiff, TIFFTAG_TILELENGTH, &m_tileLength);
        m_tile.resize(static_cast<size_t>(TIFFTileSize(tiff)));
        m_band.resize(m_row.size() * m_tileLength);
    }

    /// Null when the row cannot be read.
    const uint8_t* Read(uint32_t row) {
        if (m_tile.empty())
            return TIFFReadScanline(m_tiff, m_row.data(), row, 0) < 0 ? nullptr : m_row.data();
        // With tiles 256 rows high, row 300 belongs to the band that starts at 256 and is its row
        // 44.
        const uint32_t first = row / m_tileLength * m_tileLength;
        if (first != m_bandFirst) {
            const size_t pixel = m_row.size() / m_width, tileRow = m_tileWidth * pixel;
            for (uint32_t x = 0; x < m_width; x += m_tileWidth) {
                if (TIFFReadTile(m_tiff, m_tile.data(), x, first, 0, 0) < 0)
                    return nullptr;
                // The last tile of a band reaches past the image and only its real part is copied:
                // at width 1000 with tiles of 256, the tile at 768 gives 232 pixels.
                const size_t bytes = std::min<size_t>(m_width - x, m_tileWidth) * pixel;
                for (uint32_t r = 0; r < m_tileLength; ++r)
                    std::copy_n(m_tile.data() + r * tileRow, bytes, m_band.data() + r * m_row.size() + x * pixel);
            }
            // Set only after the whole band is read, so a band that failed halfway is not taken
            // for a loaded one.
            m_bandFirst = first;
        }
        return m_band.data() + (row - first) * m_row.size();
    }

private:
    TIFF* m_tiff;
    std::vector<uint8_t> m_row, m_tile, m_band;
    // The start value of `m_bandFirst` means that no band is loaded yet, which makes the first
    // read fetch one.
    uint32_t m_width = 0, m_tileWidth = 0, m_tileLength = 0, m_bandFirst = UINT32_MAX;
};

std::optional<TiffSize> ReadSize(const String& path) {
    TiffFile tiff = Open(path, "r");
    if (!tiff)
        return std::nullopt;
    TiffSize size;
    TIFFGetField(tiff.get(), TIFFTAG_IMAGEWIDTH, &size.width);
    TIFFGetField(tiff.get(), TIFFTAG_IMAGELENGTH, &size.height);
    return size;
}

// The output is created before the window is checked and the rows are read, so a false result can
// leave a file behind; only true means that it is complete.
bool Rewrite(const String& input, const String& output, const std::optional<GeoTransform>& geotransform,
             const std::optional<CropWindow>& window) {
    TiffFile in = Open(input, "r");
    if (!in)
        return false;
    TiffFile out = Open(output, "w");
    if (!out)
        return false;
    uint32_t width = 0, length = 0, rowsPerStrip = 1;
    uint16_t samples = 1, bits = 8;
    TIFFGetField(in.get(), TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(in.get(), TIFFTAG_IMAGELENGTH, &length);
    TIFFGetFieldDefaulted(in.get(), TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
    TIFFGetFieldDefaulted(in.get(), TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(in.get(), TIFFTAG_BITSPERSAMPLE, &bits);
    CopyTags(in.get(), out.get());
    if (TIFFIsTiled(in.get())) {
        // The output has strips even if the input has tiles. One strip takes the height of a tile,
        // which also makes the starting row below fall on a band.
        TIFFGetField(in.get(), TIFFTAG_TILELENGTH, &rowsPerStrip);
        TIFFSetField(out.get(), TIFFTAG_ROWSPERSTRIP, rowsPerStrip);
    }

    // A window is kept within the raster, so that no row is read past its end.
    CropWindow kept{0, static_cast<int>(width), 0, static_cast<int>(length)};
    if (window) {
        // The first edge is clamped before the end, which then uses it as its lower bound. At
        // width 1000, columns 900 to 1200 become 900 to 1000, while 1200 to 1300 shrink to nothing
        // and are refused.
        kept.firstColumn = std::clamp(window->firstColumn, 0, static_cast<int>(width));
        kept.endColumn = std::clamp(window->endColumn, kept.firstColumn, static_cast<int>(width));
        kept.firstRow = std::clamp(window->firstRow, 0, static_cast<int>(length));
        kept.endRow = std::clamp(window->endRow, kept.firstRow, static_cast<int>(length));
        if (kept.Width() == 0 || kept.Height() == 0)
            return false;
    }
    TIFFSetField(out.get(), TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(kept.Width()));
    TIFFSetField(out.get(), TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(kept.Height()));
    // The transform is written as given and applies to the output's own first pixel, so for a
    // cropped raster it must already include the shift. Without one, the output gets no
    // georeference, since CopyTags carries none over.
    if (geotransform)
        WriteGeoreference(out.get(), *geotransform);

    RowReader rows(in.get());
    std::vector<uint8_t> row(static_cast<size_t>(TIFFScanlineSize(in.get())));
    const size_t offset = static_cast<size_t>(kept.firstColumn) * samples * bits / 8;
    // Compressed strips are read from their start.
    const uint32_t first = static_cast<uint32_t>(kept.firstRow) / rowsPerStrip * rowsPerStrip;
    // With 64 rows in a strip and a window from row 150, reading starts at 128 and 22 rows are
    // dropped.
    for (uint32_t r = first; r < static_cast<uint32_t>(kept.firstRow); ++r)
        if (!rows.Read(r))
            return false;
    for (int i = 0; i < kept.Height(); ++i) {
        const uint8_t* cells = rows.Read(static_cast<uint32_t>(kept.firstRow + i));
        if (!cells)
            return false;
        // Moves the kept columns to the front. The buffer has the width of the input, but libtiff
        // takes only as many bytes as a row of the output needs.
        std::copy(cells + offset, cells + row.size(), row.begin());
        if (TIFFWriteScanline(out.get(), row.data(), static_cast<uint32_t>(i), 0) < 0)
            return false;
    }
    in.reset();
    // libtiff writes the directory of the output on closing, so the file is complete only after
    // this.
    out.reset();
    return true;
}

}  // namespace
}  // namespace kessaline::pdf

const kessaline::pdf::TiffRewriting* KessalineTiffRewriting() {
    static const kessaline::pdf::TiffRewriting rewriting{.readSize = kessaline::pdf::ReadSize,
                                                         .rewrite = kessaline::pdf::Rewrite};
    return &rewriting;
}
