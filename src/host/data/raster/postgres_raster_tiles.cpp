/*
 * Converts tiles between their decoded form and raster WKB, and bytes to and from the hexadecimal
 * digits in which they travel as text. EncodeTile writes a header and then, for each band, a flag
 * byte, a NoData value and the cells; DecodeTile reads the same fields in the same order through
 * WkbReader, so a change to one needs the same change in the other. Cells are doubles in memory
 * whatever their stored type. Damaged or unsupported input throws an error that names the raster's
 * path.
 */
#include "host/data/raster/postgres_raster_tiles.h"

#include <bit>
#include <cstring>

#include "platform/messages.h"

namespace kessaline::raster_internal {
namespace {

/// PostGIS's codes of pixel types, by our codes.
constexpr std::array<uint8_t, c_pixelTypeCount> c_pixelCodes = {0, 1, 2, 4, 3, 6, 5, 8, 7, 10, 11};

// Searches the table that EncodeTile indexes, so that the two directions cannot drift apart. A
// code not in it, such as 9, gives none.
std::optional<PixelType> PixelTypeOfCode(uint8_t code) {
    for (int type = 0; type < c_pixelTypeCount; ++type) {
        if (c_pixelCodes[static_cast<size_t>(type)] == code)
            return static_cast<PixelType>(type);
    }
    return std::nullopt;
}

template <class T>
void Put(String& out, T value) {
    // Copies the value as it lies in memory, which is why EncodeTile has to state the machine's
    // byte order.
    char bytes[sizeof(T)];
    std::memcpy(bytes, &value, sizeof(T));
    out.append(bytes, sizeof(T));
}

void PutCell(String& out, PixelType type, double value) {
    switch (type) {
        case PixelType::U1:
        case PixelType::U2:
        case PixelType::U4:
        case PixelType::U8: return Put(out, static_cast<uint8_t>(value));
        case PixelType::S8: return Put(out, static_cast<int8_t>(value));
        case PixelType::U16: return Put(out, static_cast<uint16_t>(value));
        case PixelType::S16: return Put(out, static_cast<int16_t>(value));
        case PixelType::U32: return Put(out, static_cast<uint32_t>(value));
        case PixelType::S32: return Put(out, static_cast<int32_t>(value));
        case PixelType::F32: return Put(out, static_cast<float>(value));
        case PixelType::F64:
        default: return Put(out, value);
    }
}

/// Reads raster WKB, failing clearly where it ends early.
class WkbReader {
public:
    // Keeps a view and a reference, so the bytes and the path must outlive the reader.
    WkbReader(StringView bytes, const String& path) : m_bytes(bytes), m_path(path) {}

    template <class T>
    T Get() {
        // Checked before each read, so that a truncated tile ends in an error and not in a read
        // past its end.
        if (m_at + sizeof(T) > m_bytes.size())
            throw Error(Format("A tile of the raster {} is cut short.", m_path), E_FAIL);
        T value;
        std::memcpy(&value, m_bytes.data() + m_at, sizeof(T));
        m_at += sizeof(T);
        // On a little-endian machine the big-endian bytes 01 00 are first taken as 1, and reversed
        // give 256.
        if (m_bigEndian)
            std::reverse(reinterpret_cast<char*>(&value), reinterpret_cast<char*>(&value) + sizeof(T));
        return value;
    }
    // A double holds every value of these types exactly, so decoding loses nothing.
    double GetCell(PixelType type) {
        switch (type) {
            case PixelType::U1:
            case PixelType::U2:
            case PixelType::U4:
            case PixelType::U8: return Get<uint8_t>();
            case PixelType::S8: return Get<int8_t>();
            case PixelType::U16: return Get<uint16_t>();
            case PixelType::S16: return Get<int16_t>();
            case PixelType::U32: return Get<uint32_t>();
            case PixelType::S32: return Get<int32_t>();
            case PixelType::F32: return Get<float>();
            case PixelType::F64:
            default: return Get<double>();
        }
        return 0;
    }
    void SetBigEndian(bool big) { m_bigEndian = big; }

private:
    StringView m_bytes;
    const String& m_path;
    size_t m_at = 0;
    bool m_bigEndian = false;
};

}  // namespace

String HexOf(StringView bytes) {
    static constexpr char c_digits[] = "0123456789ABCDEF";
    String hex;
    hex.reserve(bytes.size() * 2);
    for (const char byte : bytes) {
        // The cast keeps bytes from 0x80 up from becoming negative indexes where char is signed:
        // 0xAF gives "AF".
        hex.push_back(c_digits[static_cast<uint8_t>(byte) >> 4]);
        hex.push_back(c_digits[static_cast<uint8_t>(byte) & 15]);
    }
    return hex;
}

String BytesOfHex(StringView hex, const String& path) {
    const auto digit = [&](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        throw Error(Format("A tile of the raster {} is no raster WKB.", path), E_FAIL);
    };
    // Two digits make a byte: "4f" is 4 * 16 + 15 = 79. Empty text gives no bytes, which
    // DecodeTile refuses as cut short.
    String bytes(hex.size() / 2, '\0');
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(digit(hex[2 * i]) * 16 + digit(hex[2 * i + 1]));
    return bytes;
}

// The header takes 61 bytes, and a band of 256 by 256 one-byte cells adds 65538: flags, NoData and
// 65536 cells. Each band must hold columns times rows cells, since the count is not checked here.
// One pixel type serves all bands.
String EncodeTile(const DecodedTile& tile) {
    String out;
    Put<uint8_t>(out, std::endian::native == std::endian::little ? 1 : 0);
    Put<uint16_t>(out, 0);
    Put<uint16_t>(out, static_cast<uint16_t>(tile.bands.size()));
    // Raster WKB keeps the height with the sign of a geotransform, so a height of 10 with rows
    // running south is written as -10.
    for (const double value : {tile.cellWidth, -tile.cellHeight, tile.left, tile.top, tile.skewX, tile.skewY})
        Put(out, value);
    Put<int32_t>(out, tile.srid);
    Put<uint16_t>(out, static_cast<uint16_t>(tile.columns));
    Put<uint16_t>(out, static_cast<uint16_t>(tile.rows));
    for (size_t band = 0; band < tile.bands.size(); ++band) {
        // The list may be shorter than the bands; those beyond it have no NoData value.
        const std::optional<double> noData = band < tile.noData.size() ? tile.noData[band] : std::nullopt;
        Put<uint8_t>(out,
                     static_cast<uint8_t>(c_pixelCodes[static_cast<size_t>(tile.pixelType)] | (noData ? 0x40 : 0)));
        // The field is there even without a NoData value; then it holds 0, and the missing 0x40
        // flag tells readers to ignore it.
        PutCell(out, tile.pixelType, noData.value_or(0));
        for (const double value : tile.bands[band])
            PutCell(out, tile.pixelType, value);
    }
    return out;
}

DecodedTile DecodeTile(StringView bytes, const String& path) {
    WkbReader reader(bytes, path);
    // The first byte is read before the order is known, which is harmless for a single byte; all
    // later values depend on it.
    reader.SetBigEndian(reader.Get<uint8_t>() == 0);
    DecodedTile tile;
    if (reader.Get<uint16_t>() != 0)
        throw Error(Format("A tile of the raster {} has a version of raster WKB that is not read.", path), E_FAIL);
    const int bands = reader.Get<uint16_t>();
    tile.cellWidth = reader.Get<double>();
    tile.cellHeight = -reader.Get<double>();
    tile.left = reader.Get<double>();
    tile.top = reader.Get<double>();
    tile.skewX = reader.Get<double>();
    tile.skewY = reader.Get<double>();
    tile.srid = reader.Get<int32_t>();
    tile.columns = reader.Get<uint16_t>();
    tile.rows = reader.Get<uint16_t>();
    for (int band = 0; band < bands; ++band) {
        const uint8_t flags = reader.Get<uint8_t>();
        // Such a band holds a reference to a file in place of its cells, so reading on would take
        // other bytes for cells.
        if (flags & 0x80)
            throw Error(
                Format("Band {} of the raster {} lies outside the database, and so is not read.", band + 1, path),
                E_NOTIMPL);
        // The low four bits are the type; 0x10 and 0x20 are not looked at.
        const std::optional<PixelType> type = PixelTypeOfCode(flags & 0x0F);
        if (!type)
            throw Error(Format("Band {} of the raster {} has an unknown pixel type.", band + 1, path), E_FAIL);
        tile.pixelType = *type;
        // Read even where the flag is missing, to move on to the first cell.
        const double noData = reader.GetCell(*type);
        tile.noData.push_back(flags & 0x40 ? std::optional(noData) : std::nullopt);
        std::vector<double>& cells = tile.bands.emplace_back(static_cast<size_t>(tile.columns * tile.rows));
        for (double& cell : cells)
            cell = reader.GetCell(*type);
    }
    return tile;
}

}  // namespace kessaline::raster_internal
