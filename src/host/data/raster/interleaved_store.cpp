/*
 * Lays cells of several bands out as plain bytes in one file and writes the text files beside it
 * that describe them. Three byte distances, set once in the constructor, turn a band, column and
 * row into a file offset, so reading and writing share one path for both layouts. Cells go to the
 * file at once, while NoData waits in memory until the store is closed. The side files are written
 * on closing, and a store destroyed before that removes what it made.
 */
#include "host/data/raster/interleaved_store.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "host/data/files/file.h"
#include "host/data/raster/pending_settings.h"
#include "host/geometry/spatial_reference.h"

namespace kessaline {
namespace {

namespace fs = std::filesystem;

// Needs a value within the range of Cell, as the cast is undefined beyond it for integers. A
// fraction is cut, so 2.7 becomes 2 in an int16_t. The copy by bytes is there because `out` may
// have any alignment.
template <class Cell>
void Put(char* out, double value) {
    const Cell cell = static_cast<Cell>(value);
    std::memcpy(out, &cell, sizeof(Cell));
}

template <class Cell>
double Got(const char* in) {
    Cell cell;
    std::memcpy(&cell, in, sizeof(Cell));
    return static_cast<double>(cell);
}

/// Cells are kept as the bytes of their type, which values already fitted to it reach unchanged.
void Encode(PixelType type, double value, char* out) {
    switch (type) {
        case PixelType::S8: Put<int8_t>(out, value); break;
        case PixelType::U16: Put<uint16_t>(out, value); break;
        case PixelType::S16: Put<int16_t>(out, value); break;
        case PixelType::U32: Put<uint32_t>(out, value); break;
        case PixelType::S32: Put<int32_t>(out, value); break;
        case PixelType::F32: Put<float>(out, value); break;
        case PixelType::F64: Put<double>(out, value); break;
        // One byte is the fallback, which fits because the constructor turns types of fewer than 8
        // bits into U8.
        default: Put<uint8_t>(out, value); break;
    }
}

double Decode(PixelType type, const char* in) {
    switch (type) {
        case PixelType::S8: return Got<int8_t>(in);
        case PixelType::U16: return Got<uint16_t>(in);
        case PixelType::S16: return Got<int16_t>(in);
        case PixelType::U32: return Got<uint32_t>(in);
        case PixelType::S32: return Got<int32_t>(in);
        case PixelType::F32: return Got<float>(in);
        case PixelType::F64: return Got<double>(in);
        default: return Got<uint8_t>(in);
    }
}

class InterleavedStore final : public PendingSettingsStore {
public:
    // For 3 bands of U16 with 100 columns and 50 rows, BSQ gives steps of 2 bytes per cell, 200
    // per line and 10000 per band. BIP gives 6 per cell, 600 per line and 2 per band. Both come to
    // 30000 bytes.
    explicit InterleavedStore(const NewRasterStore& spec)
        : PendingSettingsStore(spec.path, spec.shape.bands, *spec.format),
          m_spec(spec),
          m_bandInterleaved(spec.format->keyword == "BSQ") {
        RasterShape& shape = m_spec.shape;
        if (BitsOf(shape.pixelType) < 8)
            shape.pixelType = PixelType::U8;
        m_cellBytes = static_cast<uint64_t>(BitsOf(shape.pixelType) / 8);
        // One entry per band, empty where the caller gave none, so that `SetNoData` can index by
        // band.
        shape.noData.resize(static_cast<size_t>(shape.bands));
        const uint64_t columns = static_cast<uint64_t>(shape.grid.columns);
        const uint64_t bands = static_cast<uint64_t>(shape.bands);
        if (m_bandInterleaved) {
            m_pixelOffset = m_cellBytes;
            m_lineOffset = m_cellBytes * columns;
            m_bandOffset = m_lineOffset * static_cast<uint64_t>(shape.grid.rows);
        } else {
            m_pixelOffset = m_cellBytes * bands;
            m_lineOffset = m_pixelOffset * columns;
            m_bandOffset = m_cellBytes;
        }
        m_file = File(spec.path, File::Mode::Create);
        // GDAL recognises no file of fewer than two bytes, so the one cell of one byte is followed by a spare one.
        m_file.Resize(std::max<uint64_t>(
            m_lineOffset * static_cast<uint64_t>(shape.grid.rows) * (m_bandInterleaved ? bands : 1), 2));
    }

    // Without a completed `Close` the file is partial, so it goes together with its side files.
    // The handle is released first, and failures to remove are ignored because a destructor must
    // not throw.
    ~InterleavedStore() override {
        if (m_closed)
            return;
        m_file = File();
        std::error_code ignored;
        for (const String& file : {m_spec.path, HeaderPath(), SidePath(".prj"), SidePath(".clr")})
            fs::remove(file, ignored);
    }

    RasterShape Shape() override { return m_spec.shape; }

    void Read(int band, const CellWindow& window, double* cells) override {
        RequireBand(band);
        String bytes(RowSpan(window.columns), '\0');
        for (int64_t r = 0; r < window.rows; ++r) {
            m_file.ReadAt(Offset(band, window.column, window.row + r), bytes.data(), bytes.size());
            for (int64_t c = 0; c < window.columns; ++c)
                cells[r * window.columns + c] =
                    Decode(m_spec.shape.pixelType, bytes.data() + static_cast<uint64_t>(c) * m_pixelOffset);
        }
    }

    // Where bands alternate cell by cell, each row is read, changed in this band's cells and
    // written back. Writes that touch the same rows must therefore not run at the same time. With
    // one band, or band after band, the row is contiguous and is written without reading.
    void Write(int band, const CellWindow& window, const double* cells) override {
        RequireBand(band);
        String bytes(RowSpan(window.columns), '\0');
        for (int64_t r = 0; r < window.rows; ++r) {
            const uint64_t offset = Offset(band, window.column, window.row + r);
            // The cells of the other bands lie between those of this one.
            if (m_pixelOffset != m_cellBytes)
                m_file.ReadAt(offset, bytes.data(), bytes.size());
            for (int64_t c = 0; c < window.columns; ++c)
                Encode(m_spec.shape.pixelType, cells[r * window.columns + c],
                       bytes.data() + static_cast<uint64_t>(c) * m_pixelOffset);
            m_file.WriteAt(offset, bytes);
        }
    }

    // Changes no cell. The first band's value reaches the header only if it is set before `Close`.
    void SetNoData(int band, std::optional<double> value) override {
        RequireBand(band);
        m_spec.shape.noData[static_cast<size_t>(band)] = value;
    }

    // The cells are flushed and the file released before the header that describes them is
    // written. If a step up to the colormap throws, `m_closed` is still false and the destructor
    // removes the files. A throw from `StoreTheRest` leaves them in place.
    void Close() override {
        m_file.Sync();
        m_file = File();
        WriteHeader();
        if (!m_spec.shape.wkt.empty())
            File(SidePath(".prj"), File::Mode::Create)
                .WriteAt(0, SpatialReference::Parse(m_spec.shape.wkt).Wkt(SpatialReference::WktDialect::PrjFile));
        WriteColormapFile(SidePath(".clr"));
        m_closed = true;
        // What the header has no words for goes into the .aux.xml, where GDAL keeps it for such files.
        StoreTheRest();
    }

private:
    // Bytes from the first cell of a row to the end of the last, without the other bands' cells
    // after it. With 10 columns and steps of 6 bytes for cells of 2, that is 9 * 6 + 2 = 56.
    // Stopping there keeps the last band's last row from running past the end of the file.
    size_t RowSpan(int64_t columns) const {
        return columns <= 0 ? 0
                            : static_cast<size_t>((static_cast<uint64_t>(columns) - 1) * m_pixelOffset + m_cellBytes);
    }

    uint64_t Offset(int band, int64_t column, int64_t row) const {
        return static_cast<uint64_t>(band) * m_bandOffset + static_cast<uint64_t>(row) * m_lineOffset +
               static_cast<uint64_t>(column) * m_pixelOffset;
    }

    // Replaces the last extension only: "a.v2.bsq" gives "a.v2.hdr" for ".hdr".
    String SidePath(StringView extension) const {
        return fs::path(m_spec.path).replace_extension(String(extension)).string();
    }
    String HeaderPath() const { return SidePath(".hdr"); }

    void WriteHeader() const {
        const RasterShape& shape = m_spec.shape;
        const RasterGrid& grid = shape.grid;
        const PixelType type = shape.pixelType;
        const char* kind = IsFloatingPoint(type) ? "FLOAT" : IsSigned(type) ? "SIGNEDINT" : "UNSIGNEDINT";
        const uint64_t bandRow = m_cellBytes * static_cast<uint64_t>(grid.columns);
        // Must agree with `Put`, which copies cells in the byte order of the machine.
        String text = Format("BYTEORDER      {}\n", std::endian::native == std::endian::little ? "I" : "M");
        text += Format("LAYOUT         {}\n", m_bandInterleaved ? "BSQ" : "BIP");
        text += Format("NROWS          {}\n", grid.rows);
        text += Format("NCOLS          {}\n", grid.columns);
        text += Format("NBANDS         {}\n", shape.bands);
        text += Format("NBITS          {}\n", BitsOf(type));
        // One band's share of a row, 200 in the example of the constructor. The total below it is
        // the same for BSQ and 600 for BIP.
        text += Format("BANDROWBYTES   {}\n", bandRow);
        text += Format("TOTALROWBYTES  {}\n", m_lineOffset);
        text += "BANDGAPBYTES   0\n";
        text += Format("PIXELTYPE      {}\n", kind);
        // The header places the centre of the upper-left cell, not its corner: left 100 and top
        // 500 with cells of 10 give 105 and 495. Seventeen digits bring back the same double.
        text += Format("ULXMAP         {:.17g}\n", grid.left + grid.cellWidth / 2);
        text += Format("ULYMAP         {:.17g}\n", grid.top - grid.cellHeight / 2);
        text += Format("XDIM           {:.17g}\n", grid.cellWidth);
        text += Format("YDIM           {:.17g}\n", grid.cellHeight);
        // The header holds one NoData for all bands: the first band's.
        if (!shape.noData.empty() && shape.noData.front() && !std::isnan(*shape.noData.front()))
            text += Format("NODATA         {:.17g}\n", *shape.noData.front());
        File(HeaderPath(), File::Mode::Create).WriteAt(0, text);
    }

    NewRasterStore m_spec;
    bool m_bandInterleaved;
    uint64_t m_cellBytes = 1, m_pixelOffset = 1, m_lineOffset = 0, m_bandOffset = 0;
    File m_file;
    bool m_closed = false;
};

}  // namespace

std::unique_ptr<RasterStore> CreateInterleavedStore(const NewRasterStore& spec) {
    return std::make_unique<InterleavedStore>(spec);
}

}  // namespace kessaline
