/*
 * Writes rasters as GRID folders of .adf files, and rasters of several bands as one such folder
 * per band with a VRT file that joins them. Cells arrive in windows and go to a scratch file of
 * plain 32-bit rows; closing the store reads them back strip by strip, lays them out in big-endian
 * blocks and gathers the statistics. That pass must come first, as the header needs its block
 * counts and the VRT file its range of values. A store destroyed before it was closed removes what
 * it had begun. Grids already written can be moved in place by rewriting their header, bounds and
 * VRT text, without touching a cell.
 */
#include "host/data/raster/grid_store.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <fstream>

#include "host/data/files/file.h"
#include "host/data/files/messages.h"
#include "host/data/files/xml_text.h"
#include "host/data/raster/pending_settings.h"
#include "host/geometry/spatial_reference.h"

namespace kessaline {
namespace {

namespace fs = std::filesystem;

/// The blocks of a tile, in cells, as grids are commonly made.
constexpr int c_blockColumns = 256, c_blockRows = 4;
constexpr int c_headerSize = 100;
/// Offsets and sizes are counted in 16-bit words, in 32 bits.
constexpr uint64_t c_largestTile = (uint64_t(1) << 32) - 2;

// Shifts out one byte at a time, so the result doesn't depend on the byte order of the machine:
// 2048 becomes 00 00 08 00. Callers cast their whole numbers to uint32_t, because a plain int
// would be ambiguous between this overload and the one for double.
void PutBigEndian(String& bytes, uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8)
        bytes.push_back(static_cast<char>((value >> shift) & 0xFF));
}

void PutBigEndian(String& bytes, double value) {
    const uint64_t bits = std::bit_cast<uint64_t>(value);
    for (int shift = 56; shift >= 0; shift -= 8)
        bytes.push_back(static_cast<char>((bits >> shift) & 0xFF));
}

/// The header of a tile file or of its index, which ends with the file's size in words.
String FileHeader(uint64_t fileSize) {
    String header;
    PutBigEndian(header, uint32_t(0x0000270A));
    PutBigEndian(header, uint32_t(0xFFFFFC14));
    header.resize(24, '\0');
    // Takes bytes and stores words: a tile file of one block has 100 + 4098 = 4198 bytes, stored
    // as 2099. The size can therefore be written only when the whole length of the file is known.
    PutBigEndian(header, static_cast<uint32_t>(fileSize / 2));
    header.resize(c_headerSize, '\0');
    return header;
}

}  // namespace

// Counts blocks rather than cells, since a block cut by the right or bottom edge still takes its
// full space. A grid of 257 by 5 cells needs 2 by 2 blocks, so 4 * 4098 + 100 = 16492 bytes. The
// sum is done in 64 bits, where a grid just over the limit doesn't wrap round to a small number.
void RequireGridHolds(const RasterGrid& grid) {
    const uint64_t across = (grid.columns + c_blockColumns - 1) / c_blockColumns;
    const uint64_t down = (grid.rows + c_blockRows - 1) / c_blockRows;
    // 256 * 4 cells of 4 bytes and the two bytes in front that give the block's size: 4098.
    constexpr uint64_t c_blockBytes = c_blockColumns * c_blockRows * 4 + 2;
    if (across * down * c_blockBytes + c_headerSize <= c_largestTile)
        return;
    // What whole blocks can hold: 1048064 blocks of 1024 cells, which the message gives as 1073
    // million. A narrow grid can be refused with far fewer cells, because its blocks are mostly
    // padding.
    constexpr uint64_t c_mostCells = (c_largestTile - c_headerSize) / c_blockBytes * c_blockColumns * c_blockRows;
    throw Error(Format("A GRID of {} by {} cells is too large to be written: a GRID holds its cells in one file of at "
                       "most 4 GB, some {} million cells. Write to a .tif instead.",
                       grid.columns, grid.rows, c_mostCells / 1000000),
                E_INVALIDARG);
}

namespace {

// One band as a GRID folder. Until `Close` the cells live in the scratch file, in the machine's
// own byte order and by rows of the grid, so windows can be written in any order and read back;
// the folder gets its files only at the end.
class GridStore final : public PendingSettingsStore {
public:
    /// `owner` is the raster that the user knows, of which this GRID may be a band.
    GridStore(const NewRasterStore& spec, String owner)
        : PendingSettingsStore(spec.path, 1, *spec.format),
          m_spec(spec),
          m_floating(IsFloatingPoint(spec.shape.pixelType)),
          m_owner(std::move(owner)),
          m_scratch(spec.path + ".cells") {
        // From here on the store has the format's own types: reals become 32-bit reals and whole
        // numbers 32-bit integers, whatever came in. `m_floating` was taken from the caller's type
        // before this.
        m_spec.shape.pixelType = m_floating ? PixelType::F32 : PixelType::S32;
        m_spec.shape.noData = {m_floating ? c_gridFloatNoData : c_gridIntegerNoData};
        // Taken from `spec`, as the copy in `m_spec` has just been given the format's NoData. It
        // must be set before the first call of `EncodedRow`, which compares cells with it.
        m_sourceNoData = spec.shape.noData.empty() ? std::nullopt : spec.shape.noData.front();
        const RasterGrid& grid = spec.shape.grid;
        // Comes before the folder and the scratch file are made, so a grid that is too large is
        // refused without leaving anything on the disk.
        RequireGridHolds(grid);
        MakeFolder(spec.path);
        AsOwner([&] {
            m_cells = File(m_scratch, File::Mode::Create);
            // Cells never written have no data.
            const String row = EncodedRow(std::vector<double>(static_cast<size_t>(grid.columns), c_noValue));
            for (int64_t r = 0; r < grid.rows; ++r)
                m_cells.WriteAt(static_cast<uint64_t>(r) * row.size(), row);
        });
    }

    // Without a completed `Close` the folder is only partly written and goes away whole. Errors
    // are swallowed because a destructor must not throw.
    ~GridStore() override {
        std::error_code ignored;
        if (!m_closed)
            fs::remove_all(m_spec.path, ignored);
        fs::remove(m_scratch, ignored);
    }

    RasterShape Shape() override { return m_spec.shape; }

    /// Once it is closed: the value that GDAL reports for cells without data, which depends on the range of the
    /// values of a GRID of whole numbers, as GDAL then reads it in the narrowest type that holds them.
    double ReportedNoData() const {
        // Holds only after `WriteTiles` has set the range. For whole numbers, values from 0 to 254
        // give 255; from 0 to 255 they give -32768, since 255 is then a real value; a value of
        // 40000 gives the 32-bit NoData. A grid without any data has the range 0 to 0 and so gives
        // 255.
        if (m_floating)
            return c_gridFloatNoData;
        if (m_range.first >= 0 && m_range.second <= 254)
            return 255;
        if (m_range.first >= -32767 && m_range.second <= 32767)
            return -32768;
        return c_gridIntegerNoData;
    }

    // Cells without data come back as the GRID's own NoData, not as the NoData of the source or as
    // NaN, so what is read can differ from what `Write` was given.
    void Read(int band, const CellWindow& window, double* cells) override {
        RequireBand(band);
        String bytes(static_cast<size_t>(window.columns) * 4, '\0');
        for (int64_t r = 0; r < window.rows; ++r) {
            m_cells.ReadAt(Offset(window.column, window.row + r), bytes.data(), bytes.size());
            for (int64_t c = 0; c < window.columns; ++c)
                cells[r * window.columns + c] = Decoded(bytes.data() + c * 4);
        }
    }

    void Write(int band, const CellWindow& window, const double* cells) override {
        RequireBand(band);
        AsOwner([&] {
            for (int64_t r = 0; r < window.rows; ++r) {
                const std::span<const double> row(cells + r * window.columns, static_cast<size_t>(window.columns));
                // Each row is encoded in full before it is written. A value that is refused thus
                // leaves its own row as it was, while the rows of the window above it are already
                // in the scratch file.
                m_cells.WriteAt(Offset(window.column, window.row + r), EncodedRow(row));
            }
        });
    }

    void SetNoData(int band, std::optional<double>) override {
        RequireBand(band);
        throw Error(Format("The NoData value of the GRID {} is the format's own and cannot be changed.", m_spec.path),
                    E_INVALIDARG);
    }
    void Close() override {
        AsOwner([&] {
            // First, because it reads the scratch file and sets `m_across`, `m_down` and
            // `m_range`; `WriteHeader` would otherwise store block counts of 0.
            WriteTiles();
            WriteBounds();
            WriteCoordinateSystem();
            WriteHeader();
        });
        // The file is let go before it is removed: where the system refuses to delete an open
        // file, the removal would fail unnoticed, its error being ignored.
        m_cells = File();
        std::error_code ignored;
        fs::remove(m_scratch, ignored);
        WriteColormapFile(m_spec.path + ".clr");
        // Set only now, so that a failure in any step above makes the destructor remove the
        // folder. A failure in storing the remaining settings below leaves the finished GRID in
        // place.
        m_closed = true;
        // These live in the .aux.xml beside the folder, where GDAL keeps them for a dataset that has no place.
        StoreTheRest();
    }

private:
    static constexpr double c_noValue = std::numeric_limits<double>::quiet_NaN();

    /// Does `work`, whose full disk names the raster that the user knows rather than a file of this GRID's.
    template <class Work>
    void AsOwner(Work&& work) const {
        try {
            work();
        } catch (const Error& error) {
            // Only a full disk is renamed. For a raster `dem` of several bands, the user reads of
            // `dem` and not of `demc2` or its scratch file; every other error passes through
            // unchanged.
            if (error.GetMessage().id != msg::DiskFull.id)
                throw;
            throw DiskFullError(m_owner);
        }
    }

    // In bytes, computed in 64 bits since the scratch file can reach 4 GB. In a grid of 300
    // columns, column 5 of row 2 lies at (2 * 300 + 5) * 4 = 2420.
    uint64_t Offset(int64_t column, int64_t row) const {
        return (static_cast<uint64_t>(row) * static_cast<uint64_t>(m_spec.shape.grid.columns) +
                static_cast<uint64_t>(column)) *
               4;
    }

    /// Reals come as 32 bits hold them, the type of this GRID's cells, and a NoData beyond their range, such as 1e97
    /// of a raster of 64-bit reals, then comes as the infinity of its sign.
    bool IsNoData(double value) const {
        // NaN counts as no data even where the source names no NoData. The constructor relies on
        // this when it fills the scratch file with empty rows.
        if (std::isnan(value))
            return true;
        if (!m_sourceNoData)
            return false;
        const double noData = *m_sourceNoData;
        if (m_floating && std::isfinite(noData) && std::abs(noData) > std::numeric_limits<float>::max())
            return std::isinf(value) && std::signbit(value) == std::signbit(noData);
        return value == noData;
    }

    /// Native 32-bit cells, as the scratch file keeps them. A value that the format cannot hold, or that it would take
    /// for its NoData, is refused rather than changed.
    String EncodedRow(std::span<const double> row) const {
        String bytes(row.size() * 4, '\0');
        // The lower bound is itself excluded and the upper one included: in a GRID of whole
        // numbers a cell equal to the integer NoData is refused, while 2147483647 is kept.
        const double least = m_floating ? -std::numeric_limits<float>::max() : c_gridIntegerNoData;
        const double most = m_floating ? std::numeric_limits<float>::max() : 2147483647.0;
        for (size_t i = 0; i < row.size(); ++i) {
            uint32_t bits = 0;
            const bool empty = IsNoData(row[i]);
            // Whole numbers are rounded before they are tested, with halves going to the even
            // neighbour in the default rounding mode: 2.5 becomes 2 and 3.5 becomes 4. So
            // 2147483647.4 still fits. The test must come before the cast below, as casting a
            // double beyond the range of int32_t is undefined.
            const double value = empty ? 0 : m_floating ? row[i] : std::nearbyint(row[i]);
            if (!empty && !(value > least && value <= most))
                throw Error(
                    Format("The cell value {} cannot be kept in the GRID {}, whose cells lie between {} and {}.",
                           row[i], m_spec.path, least, most),
                    E_INVALIDARG);
            if (m_floating)
                bits =
                    std::bit_cast<uint32_t>(empty ? static_cast<float>(c_gridFloatNoData) : static_cast<float>(value));
            else
                bits = std::bit_cast<uint32_t>(static_cast<int32_t>(empty ? c_gridIntegerNoData : value));
            std::memcpy(bytes.data() + i * 4, &bits, 4);
        }
        return bytes;
    }

    double Decoded(const char* bytes) const {
        uint32_t bits = 0;
        // Copied rather than read through a cast pointer, as the bytes need not be aligned for a
        // 32-bit type. A double holds every 32-bit integer and float exactly, so nothing is lost.
        std::memcpy(&bits, bytes, 4);
        return m_floating ? static_cast<double>(std::bit_cast<float>(bits))
                          : static_cast<double>(std::bit_cast<int32_t>(bits));
    }

    /// One tile holds every block, in rows from the top; each block is its size in words and its cells.
    void WriteTiles() {
        const RasterGrid& grid = m_spec.shape.grid;
        const int64_t across = (grid.columns + c_blockColumns - 1) / c_blockColumns;
        const int64_t down = (grid.rows + c_blockRows - 1) / c_blockRows;
        const double noData = *m_spec.shape.noData.front();
        File tiles(fs::path(m_spec.path) / "w001001.adf", File::Mode::Create);
        String index;
        // Blocks start right after the header, whose space is left free until the final size is
        // known.
        uint64_t offset = c_headerSize;
        constexpr uint32_t blockBytes = c_blockColumns * c_blockRows * 4;
        std::vector<double> strip(static_cast<size_t>(grid.columns) * c_blockRows);
        double least = c_infinity, most = -c_infinity, sum = 0, squares = 0;
        uint64_t counted = 0;
        for (int64_t blockRow = 0; blockRow < down; ++blockRow) {
            // The last strip may be short: with 10 rows, strip 2 starts at row 8 and has 2 rows.
            // Only one strip is held in memory at a time, whatever the height of the grid.
            const int64_t top = blockRow * c_blockRows, rows = std::min<int64_t>(c_blockRows, grid.rows - top);
            std::fill(strip.begin(), strip.end(), noData);
            Read(0, {0, top, grid.columns, rows}, strip.data());
            for (int64_t i = 0; i < rows * grid.columns; ++i) {
                const double value = strip[static_cast<size_t>(i)];
                // Cells without data stay out of the statistics and the range. The padding of the
                // blocks doesn't reach them either, since the loop runs over the cells of the grid
                // alone.
                if (value == noData)
                    continue;
                least = std::min(least, value);
                most = std::max(most, value);
                sum += value;
                squares += value * value;
                ++counted;
            }
            String bytes;
            bytes.reserve(static_cast<size_t>(across) * (blockBytes + 2));
            for (int64_t blockColumn = 0; blockColumn < across; ++blockColumn) {
                // An index entry is the block's place and its size, both in words, the size
                // without the two bytes in front. The first two entries are 50, 2048 and 2099,
                // 2048, since (100 + 4098) / 2 = 2099. Blocks and header have even lengths, so
                // halving loses nothing.
                PutBigEndian(index, static_cast<uint32_t>((offset + bytes.size()) / 2));
                PutBigEndian(index, blockBytes / 2);
                bytes.push_back(static_cast<char>((blockBytes / 2) >> 8));
                bytes.push_back(static_cast<char>((blockBytes / 2) & 0xFF));
                for (int r = 0; r < c_blockRows; ++r) {
                    for (int c = 0; c < c_blockColumns; ++c) {
                        const int64_t column = blockColumn * c_blockColumns + c;
                        // Blocks are written at full size, and what lies beyond the grid gets
                        // NoData. With 300 columns the second block holds columns 256 to 299 and
                        // then 212 padding cells in each row.
                        const double value = r < rows && column < grid.columns
                                                 ? strip[static_cast<size_t>(r * grid.columns + column)]
                                                 : noData;
                        PutBigEndian(bytes, m_floating ? std::bit_cast<uint32_t>(static_cast<float>(value))
                                                       : std::bit_cast<uint32_t>(static_cast<int32_t>(value)));
                    }
                }
            }
            tiles.WriteAt(offset, bytes);
            offset += bytes.size();
        }
        tiles.WriteAt(0, FileHeader(offset));
        File(fs::path(m_spec.path) / "w001001x.adf", File::Mode::Create)
            .WriteAt(0, FileHeader(c_headerSize + index.size()) + index);

        m_range = counted > 0 ? std::pair(least, most) : std::pair(0.0, 0.0);
        String statistics;
        if (counted > 0) {
            const double mean = sum / static_cast<double>(counted);
            // The mean of the squares less the square of the mean, dividing by the full count:
            // cells 1, 2 and 3 give 14 / 3 - 4 = 0.667. Rounding can push this slightly below 0
            // when the values are nearly equal, and the root would then be NaN.
            const double variance = std::max(0.0, squares / static_cast<double>(counted) - mean * mean);
            for (const double value : {least, most, mean, std::sqrt(variance)})
                PutBigEndian(statistics, value);
        } else {
            for (int i = 0; i < 4; ++i)
                PutBigEndian(statistics, 0.0);
        }
        File(fs::path(m_spec.path) / "sta.adf", File::Mode::Create).WriteAt(0, statistics);
        m_across = across;
        m_down = down;
    }

    void WriteBounds() const {
        const RasterGrid& grid = m_spec.shape.grid;
        String bounds;
        // Left, bottom, right, top. `PlaceGridFolder` rewrites these in the same order, so the two
        // must change together.
        for (const double value : {grid.left, grid.Bottom(), grid.Right(), grid.top})
            PutBigEndian(bounds, value);
        File(fs::path(m_spec.path) / "dblbnd.adf", File::Mode::Create).WriteAt(0, bounds);
    }

    void WriteCoordinateSystem() const {
        if (m_spec.shape.wkt.empty())
            return;
        const String text = SpatialReference::Parse(m_spec.shape.wkt).Wkt(SpatialReference::WktDialect::PrjFile);
        File(fs::path(m_spec.path) / "prj.adf", File::Mode::Create).WriteAt(0, text);
    }

    void WriteHeader() const {
        const RasterGrid& grid = m_spec.shape.grid;
        String header = "GRID1.2";
        header.resize(16, '\0');
        PutBigEndian(header, uint32_t(m_floating ? 2 : 1));
        // 1: the blocks are not compressed.
        PutBigEndian(header, uint32_t(1));
        // The cell sizes and the upper left corner start at byte 256 and take 32 bytes.
        // `PlaceGridFolder` overwrites exactly these, so neither their place nor their order may
        // change here alone.
        header.resize(256, '\0');
        PutBigEndian(header, grid.cellWidth);
        PutBigEndian(header, grid.cellHeight);
        PutBigEndian(header, grid.left);
        PutBigEndian(header, grid.top);
        PutBigEndian(header, static_cast<uint32_t>(m_across));
        PutBigEndian(header, static_cast<uint32_t>(m_down));
        PutBigEndian(header, uint32_t(c_blockColumns));
        PutBigEndian(header, uint32_t(1));
        PutBigEndian(header, uint32_t(c_blockRows));
        File(fs::path(m_spec.path) / "hdr.adf", File::Mode::Create).WriteAt(0, header);
    }

    NewRasterStore m_spec;
    bool m_floating;
    String m_owner;
    String m_scratch;
    File m_cells;
    std::optional<double> m_sourceNoData;
    int64_t m_across = 0, m_down = 0;
    // The least and greatest cell with data, set by `WriteTiles` and used by `ReportedNoData`.
    std::pair<double, double> m_range;
    bool m_closed = false;
};

/// Several bands: a GRID folder for each, `<name>c1`, `<name>c2`, ..., and a VRT file `<name>` that makes them one
/// dataset, which GDAL reads.
class MultibandGridStore final : public PendingSettingsStore {
public:
    explicit MultibandGridStore(const NewRasterStore& spec)
        : PendingSettingsStore(spec.path, spec.shape.bands, *spec.format), m_spec(spec) {
        for (int band = 0; band < spec.shape.bands; ++band) {
            NewRasterStore single = spec;
            single.path = spec.path + Format("c{}", band + 1);
            single.shape.bands = 1;
            // The list of NoData values may be shorter than the number of bands; a band beyond its
            // end has none.
            single.shape.noData = {band < std::ssize(spec.shape.noData) ? spec.shape.noData[band] : std::nullopt};
            // The band gets the path of the whole raster as its owner, for its messages. Should a
            // later band fail here, those already made are destroyed, and they remove their
            // folders.
            m_bands.push_back(std::make_unique<GridStore>(single, spec.path));
        }
        // The first band has already turned the pixel type and NoData into the format's own, so
        // its shape is taken over and only the number of bands is put back.
        m_spec.shape = m_bands.front()->Shape();
        m_spec.shape.bands = spec.shape.bands;
        m_spec.shape.noData.assign(static_cast<size_t>(spec.shape.bands), m_spec.shape.noData.front());
    }

    ~MultibandGridStore() override {
        // Removes the VRT file alone; the bands look after their own folders when they are
        // destroyed.
        if (m_closed)
            return;
        std::error_code ignored;
        fs::remove(m_spec.path, ignored);
    }

    RasterShape Shape() override { return m_spec.shape; }
    void Read(int band, const CellWindow& window, double* cells) override {
        RequireBand(band);
        m_bands[band]->Read(0, window, cells);
    }
    void Write(int band, const CellWindow& window, const double* cells) override {
        RequireBand(band);
        m_bands[band]->Write(0, window, cells);
    }
    void SetNoData(int band, std::optional<double> value) override {
        RequireBand(band);
        m_bands[band]->SetNoData(0, value);
    }

    void Close() override {
        // The bands are closed first, since `ReportedNoData` below needs the range of values that
        // closing finds.
        for (const std::unique_ptr<GridStore>& band : m_bands)
            band->Close();
        const RasterShape& shape = m_spec.shape;
        const RasterGrid& grid = shape.grid;
        const bool floating = shape.pixelType == PixelType::F32;
        String text = Format(R"(<VRTDataset rasterXSize="{}" rasterYSize="{}">)"
                             "\n",
                             grid.columns, grid.rows);
        if (!shape.wkt.empty())
            text += "  <SRS>" + XmlEscaped(shape.wkt) + "</SRS>\n";
        // The height is negative because rows run downwards from the top. Seventeen digits bring a
        // double back exactly when it is read.
        text += Format("  <GeoTransform>{:.17g}, {:.17g}, 0, {:.17g}, 0, {:.17g}</GeoTransform>\n", grid.left,
                       grid.cellWidth, grid.top, -grid.cellHeight);
        const String name = fs::path(m_spec.path).filename().string();
        for (int band = 0; band < shape.bands; ++band) {
            text += Format(R"(  <VRTRasterBand dataType="{}" band="{}">)"
                           "\n",
                           floating ? "Float32" : "Int32", band + 1);
            // The band's own NoData, which GDAL gives it by its range, becomes the file's.
            text += Format("    <NoDataValue>{:.17g}</NoDataValue>\n", *shape.noData.front());
            // GDAL skips the NODATA cells of a ComplexSource, so they show the NoDataValue of the
            // band instead. Bands can differ: one with values from 0 to 200 is given 255, one from
            // -5 to 300 is given -32768. The source is named relative to the VRT file, so the set
            // can be moved together.
            text += Format("    <ComplexSource>\n      <SourceFilename relativeToVRT=\"1\">{}c{}</SourceFilename>\n"
                           "      <SourceBand>1</SourceBand>\n      <NODATA>{:.17g}</NODATA>\n    </ComplexSource>\n",
                           XmlEscaped(name), band + 1, m_bands[band]->ReportedNoData());
            text += "  </VRTRasterBand>\n";
        }
        text += "</VRTDataset>\n";
        File(m_spec.path, File::Mode::Create).WriteAt(0, text);
        m_closed = true;
        // Statistics and tables of the bands go into the .aux.xml beside the VRT file.
        StoreTheRest();
    }

private:
    NewRasterStore m_spec;
    std::vector<std::unique_ptr<GridStore>> m_bands;
    bool m_closed = false;
};

/// The header of a GRID folder with its cell sizes and corner at `grid`, and its bounds.
void PlaceGridFolder(const fs::path& folder, const RasterGrid& grid) {
    String place;
    for (const double value : {grid.cellWidth, grid.cellHeight, grid.left, grid.top})
        PutBigEndian(place, value);
    // Updates the file in place, which keeps the cell type before these bytes and the block counts
    // after them.
    File(folder / "hdr.adf", File::Mode::Update).WriteAt(256, place);
    String bounds;
    for (const double value : {grid.left, grid.Bottom(), grid.Right(), grid.top})
        PutBigEndian(bounds, value);
    File(folder / "dblbnd.adf", File::Mode::Update).WriteAt(0, bounds);
}

}  // namespace

bool LiesNorthUp(const GeoTransform& transform) {
    // The skew terms are measured against the larger cell side, so rounding noise passes at any
    // scale: for cells of 30 it may reach 3e-8. A cell side of 0 or a positive `transform[5]`,
    // with rows running upwards, is refused.
    const double tolerance = 1e-9 * std::max(std::abs(transform[1]), std::abs(transform[5]));
    return std::abs(transform[2]) <= tolerance && std::abs(transform[4]) <= tolerance && transform[1] > 0 &&
           transform[5] < 0;
}

void PlaceGrid(const String& path, int64_t columns, int64_t rows, const GeoTransform& transform) {
    // Tested before any file is opened, so a refusal leaves the GRID as it was. Skew within the
    // tolerance is dropped below, as the grid has no room for it.
    if (!LiesNorthUp(transform))
        throw Error(Format("The GRID {} lies north up, and cannot be turned, skewed or flipped where it lies. Copy it "
                           "into a .tif and register that.",
                           path),
                    E_NOTIMPL);
    const RasterGrid grid{.columns = columns,
                          .rows = rows,
                          .left = transform[0],
                          .top = transform[3],
                          .cellWidth = transform[1],
                          .cellHeight = -transform[5]};
    std::error_code ignored;
    // A folder is a GRID of one band; otherwise the path is taken for the VRT file of several.
    if (fs::is_directory(path, ignored)) {
        PlaceGridFolder(path, grid);
        return;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw FileError("read", path);
    String text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const size_t start = text.find("<GeoTransform>"), end = text.find("</GeoTransform>");
    if (start == String::npos || end == String::npos || end < start)
        throw Error(Format("The GRID {} has no place in its VRT file.", path), E_FAIL);
    // Replaces the opening tag and the numbers; the closing tag at `end` stays, and so does the
    // rest of the text, settings included.
    text.replace(start, end - start,
                 Format("<GeoTransform>{:.17g}, {:.17g}, 0, {:.17g}, 0, {:.17g}", grid.left, grid.cellWidth, grid.top,
                        -grid.cellHeight));
    // Goes through `c1`, `c2` and so on up to the first folder that is missing, so the bands must
    // be numbered without a gap.
    for (int band = 1; fs::is_directory(path + Format("c{}", band), ignored); ++band)
        PlaceGridFolder(path + Format("c{}", band), grid);
    File vrt(path, File::Mode::Update);
    vrt.WriteAt(0, text);
    // The new numbers can be shorter than the old ones, and the end of the old text would then
    // remain after the closing tag and spoil the XML.
    vrt.Resize(text.size());
}

std::unique_ptr<RasterStore> CreateGridStore(const NewRasterStore& spec) {
    if (spec.shape.bands > 1)
        return std::make_unique<MultibandGridStore>(spec);
    // A single band is its own owner, so its messages name the path that the caller gave.
    return std::make_unique<GridStore>(spec, spec.path);
}

}  // namespace kessaline
