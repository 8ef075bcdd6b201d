#include <algorithm>
#include <cstring>
#include <vector>

#include <zlib.h>

#include "host/data/tilecache/lerc_library.h"
#include "host/data/tilecache/tile_cache.h"
#include "platform/directories.h"
#include "platform/error.h"
#include "platform/parallel.h"

namespace kessaline {
namespace {

namespace fs = std::filesystem;

uint32_t BigEndian32(const unsigned char* bytes) {
    return uint32_t(bytes[0]) << 24 | uint32_t(bytes[1]) << 16 | uint32_t(bytes[2]) << 8 | uint32_t(bytes[3]);
}

/// A PNG's chunks from its header to IEND, each of the length it gives and with its check sum.
std::optional<String> PngDamage(std::string_view bytes) {
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    size_t at = 8;
    for (bool first = true;; first = false) {
        if (bytes.size() - at < 12)
            return Format("it ends after {} bytes, before the PNG chunk IEND that closes it", bytes.size());
        const uint32_t length = BigEndian32(data + at);
        const String type(bytes.substr(at + 4, 4));
        if (length > bytes.size() - at - 12)
            return Format("its PNG chunk {} at byte {} claims {} bytes, beyond its end", type, at, length);
        if (first && type != "IHDR")
            return Format("it starts with the PNG chunk {} where IHDR belongs", type);
        const auto sum = static_cast<uint32_t>(crc32(crc32(0, nullptr, 0), data + at + 4, length + 4));
        if (sum != BigEndian32(data + at + 8 + length))
            return Format("its PNG chunk {} at byte {} does not match its check sum", type, at);
        at += 12 + size_t(length);
        if (type == "IEND")
            return std::nullopt;
    }
}

/// A Huffman table of a JPEG (DHT), canonical: by code length, the first and last code and where its symbols begin;
/// codes of up to `c_quick` bits also by a table of their own.
struct HuffmanTable {
    static constexpr int c_quick = 9;

    bool defined = false;
    int32_t first[17] = {}, last[17] = {}, start[17] = {};
    unsigned char symbols[256] = {};
    /// By the first `c_quick` bits: the code's length and its symbol, or 0 where the code is longer.
    uint16_t quick[1 << c_quick] = {};

    /// From a segment's 16 counts and their symbols; false where they do not fit.
    bool Define(const unsigned char* counts, const unsigned char* values, size_t available) {
        size_t total = 0;
        for (int length = 1; length <= 16; ++length)
            total += counts[length - 1];
        if (total > 256 || total > available)
            return false;
        std::memcpy(symbols, values, total);
        std::fill(std::begin(quick), std::end(quick), 0);
        int32_t code = 0, index = 0;
        for (int length = 1; length <= 16; ++length) {
            const int count = counts[length - 1];
            first[length] = code;
            start[length] = index;
            last[length] = count == 0 ? -1 : code + count - 1;
            for (int i = 0; i < count && length <= c_quick; ++i) {
                const int shift = c_quick - length;
                for (int fill = 0; fill < 1 << shift; ++fill)
                    quick[((code + i) << shift) | fill] = static_cast<uint16_t>(length << 8 | symbols[index + i]);
            }
            code = (code + count) << 1;
            index += count;
        }
        defined = true;
        return true;
    }
};

/// The bits of a scan's coded data, its stuffed bytes taken out; it ends at the first marker.
class ScanBits {
public:
    ScanBits(const unsigned char* data, size_t size, size_t at) : m_data(data), m_size(size), m_at(at) {}

    /// Holds at least `wanted` bits (at most 24) where the coded data goes on so far.
    void Fill(int wanted) {
        while (m_count < wanted && m_at < m_size) {
            const unsigned char byte = m_data[m_at];
            if (byte == 0xFF) {
                if (m_at + 1 >= m_size || m_data[m_at + 1] != 0)
                    return;
                ++m_at;
            }
            ++m_at;
            m_buffer = m_buffer << 8 | byte;
            m_count += 8;
        }
    }
    /// The next symbol of `table`; -1 where the coded data ends first, -2 where its bits are no code of the table.
    int Decode(const HuffmanTable& table) {
        Fill(16);
        if (m_count >= HuffmanTable::c_quick) {
            const uint16_t hit = table.quick[Peek(HuffmanTable::c_quick)];
            if (hit != 0) {
                m_count -= hit >> 8;
                return hit & 0xFF;
            }
        }
        for (int length = 1; length <= 16; ++length) {
            if (length > m_count)
                return -1;
            const auto code = static_cast<int32_t>(Peek(length));
            if (code <= table.last[length]) {
                m_count -= length;
                return table.symbols[table.start[length] + code - table.first[length]];
            }
        }
        return -2;
    }
    /// Passes over `count` bits; false where the coded data ends first.
    bool Skip(int count) {
        Fill(count);
        if (m_count < count)
            return false;
        m_count -= count;
        return true;
    }
    /// At a restart marker: the bits left of the last byte pad it, and the marker is passed over. False where the
    /// next is no restart marker.
    bool Restart() {
        m_count = 0;
        if (m_at + 1 >= m_size || m_data[m_at] != 0xFF || m_data[m_at + 1] < 0xD0 || m_data[m_at + 1] > 0xD7)
            return false;
        m_at += 2;
        return true;
    }
    /// Where the bytes not yet taken begin.
    size_t Position() const { return m_at; }

private:
    uint32_t Peek(int count) const {
        return static_cast<uint32_t>(m_buffer >> (m_count - count)) & ((1u << count) - 1);
    }

    const unsigned char* m_data;
    size_t m_size, m_at;
    uint64_t m_buffer = 0;
    int m_count = 0;
};

/// What a JPEG's frame and tables declare, for its scans.
struct JpegDeclared {
    struct Component {
        int id = 0, across = 1, down = 1;
    };
    /// Of a baseline or extended frame of Huffman codes, whose scans are walked; other codings are not.
    bool walked = false;
    int columns = 0, rows = 0;
    std::vector<Component> components;
    HuffmanTable tables[2][4];
    int restartInterval = 0;
};

/// Walks the coded data of a scan that begins at `at` (after its header `header`, of `length` bytes) through the
/// blocks that the frame declares: each block's codes must be there before the data ends, and be codes of its
/// tables. Sets `at` past the data walked; why the scan falls short, where it does.
std::optional<String> WalkScan(const JpegDeclared& declared, const unsigned char* header, size_t length,
                               const unsigned char* data, size_t size, size_t& at) {
    const size_t scanAt = at - length - 2;
    const int count = length >= 1 ? header[0] : 0;
    if (count < 1 || count > 4 || length < size_t(4 + 2 * count))
        return Format("its JPEG scan at byte {} has a header that it cannot have", scanAt);
    int widest = 1, tallest = 1;
    for (const JpegDeclared::Component& component : declared.components) {
        widest = std::max(widest, component.across);
        tallest = std::max(tallest, component.down);
    }
    struct Coded {
        const HuffmanTable *dc, *ac;
        int across, down;
        int64_t blocksAcross, blocksDown;
    };
    std::vector<Coded> coded;
    for (int i = 0; i < count; ++i) {
        const int id = header[1 + 2 * i], dc = header[2 + 2 * i] >> 4, ac = header[2 + 2 * i] & 15;
        const auto component = std::ranges::find(declared.components, id, &JpegDeclared::Component::id);
        if (component == declared.components.end() || dc > 3 || ac > 3)
            return Format("its JPEG scan at byte {} names a component that its frame does not declare", scanAt);
        if (!declared.tables[0][dc].defined || !declared.tables[1][ac].defined)
            return Format("its JPEG scan at byte {} uses a code table that it does not define", scanAt);
        const int64_t columns = (int64_t(declared.columns) * component->across + widest - 1) / widest;
        const int64_t rows = (int64_t(declared.rows) * component->down + tallest - 1) / tallest;
        coded.push_back({&declared.tables[0][dc], &declared.tables[1][ac], component->across, component->down,
                         (columns + 7) / 8, (rows + 7) / 8});
    }
    // Interleaved, a unit holds each component's blocks across and down; alone, one block.
    const bool interleaved = count > 1;
    const int64_t units = interleaved ? ((int64_t(declared.columns) + 8 * widest - 1) / (8 * widest)) *
                                            ((int64_t(declared.rows) + 8 * tallest - 1) / (8 * tallest))
                                      : coded[0].blocksAcross * coded[0].blocksDown;
    ScanBits bits(data, size, at);
    const auto fallsShort = [&](int64_t unit, int status) {
        return status == -2 ? Format("its JPEG scan at byte {} holds bits that are no code of its tables, in block "
                                     "unit {} of {}",
                                     scanAt, unit + 1, units)
                            : Format("its JPEG scan at byte {} ends after {} of the {} block units of cells that its "
                                     "frame declares",
                                     scanAt, unit, units);
    };
    for (int64_t unit = 0; unit < units; ++unit) {
        if (declared.restartInterval > 0 && unit > 0 && unit % declared.restartInterval == 0 && !bits.Restart())
            return fallsShort(unit, -1);
        for (const Coded& component : coded) {
            const int blocks = interleaved ? component.across * component.down : 1;
            for (int block = 0; block < blocks; ++block) {
                const int dc = bits.Decode(*component.dc);
                if (dc < 0 || dc > 16 || !bits.Skip(dc))
                    return fallsShort(unit, dc < 0 ? dc : dc > 16 ? -2 : -1);
                for (int k = 1; k < 64;) {
                    const int symbol = bits.Decode(*component.ac);
                    if (symbol < 0)
                        return fallsShort(unit, symbol);
                    const int run = symbol >> 4, extra = symbol & 15;
                    if (extra == 0 && run != 15)
                        break;
                    k += run + 1;
                    if (k > 64 || !bits.Skip(extra))
                        return fallsShort(unit, k > 64 ? -2 : -1);
                }
            }
        }
    }
    at = bits.Position();
    return std::nullopt;
}

/// A JPEG's markers, each segment of the length it gives and the coded data of each scan up to the next marker,
/// through a frame and a scan to EOI. The scans of a frame of Huffman codes, baseline or extended, are walked through
/// every block of cells that the frame declares, so that a JPEG cut short and closed again is found.
std::optional<String> JpegDamage(std::string_view bytes) {
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    const size_t size = bytes.size();
    bool frame = false, scan = false;
    JpegDeclared declared;
    size_t at = 2;
    while (true) {
        if (at >= size || data[at] != 0xFF)
            return at >= size ? Format("it ends after {} bytes, before the JPEG marker EOI that closes it", size)
                              : Format("it holds no JPEG marker at byte {}, where one belongs", at);
        while (at < size && data[at] == 0xFF)
            ++at;
        if (at >= size)
            return Format("it ends after {} bytes, before the JPEG marker EOI that closes it", size);
        const unsigned char marker = data[at++];
        if (marker == 0xD9) {
            if (!frame || !scan)
                return String("it closes before a JPEG frame and scan");
            return std::nullopt;
        }
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7))
            continue;
        if (size - at < 2)
            return Format("it ends after {} bytes, within a JPEG marker", size);
        const size_t length = size_t(data[at]) << 8 | data[at + 1];
        if (length < 2 || length > size - at)
            return Format("its JPEG segment at byte {} claims {} bytes, beyond its end", at - 2, length);
        const unsigned char* segment = data + at + 2;
        const size_t inside = length - 2;
        // Frames of every kind of coding; DHT (C4), JPG (C8) and DAC (CC) share their range.
        const bool isFrame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (isFrame && !frame && inside >= 6) {
            declared.rows = segment[1] << 8 | segment[2];
            declared.columns = segment[3] << 8 | segment[4];
            const int count = segment[5];
            // Rows that a later segment gives (DNL), and cells of other than 8 bits, are not walked.
            declared.walked = (marker == 0xC0 || marker == 0xC1) && segment[0] == 8 && declared.rows > 0 &&
                              declared.columns > 0 && count >= 1 && inside >= size_t(6 + 3 * count);
            for (int i = 0; declared.walked && i < count; ++i) {
                const unsigned char factors = segment[7 + 3 * i];
                declared.components.push_back({segment[6 + 3 * i], factors >> 4, factors & 15});
                declared.walked =
                    (factors >> 4) >= 1 && (factors >> 4) <= 4 && (factors & 15) >= 1 && (factors & 15) <= 4;
            }
        }
        if (marker == 0xC4) {
            for (size_t part = 0; part + 17 <= inside;) {
                const int kind = segment[part] >> 4, id = segment[part] & 15;
                if (kind > 1 || id > 3 ||
                    !declared.tables[kind][id].Define(segment + part + 1, segment + part + 17, inside - part - 17))
                    return Format("its JPEG code table at byte {} cannot be read", at - 2);
                size_t total = 0;
                for (int i = 1; i <= 16; ++i)
                    total += segment[part + i];
                part += 17 + total;
            }
        }
        if (marker == 0xDD && inside >= 2)
            declared.restartInterval = segment[0] << 8 | segment[1];
        frame = frame || isFrame;
        at += length;
        if (marker != 0xDA)
            continue;
        scan = true;
        if (declared.walked)
            if (std::optional<String> short_ = WalkScan(declared, segment, inside, data, size, at))
                return short_;
        // The coded data: a 0xFF within it is followed by 0 (a stuffed byte) or by a restart marker.
        while (at + 1 < size &&
               !(data[at] == 0xFF && data[at + 1] != 0 && (data[at + 1] < 0xD0 || data[at + 1] > 0xD7)))
            ++at;
        if (at + 1 >= size)
            return Format("it ends after {} bytes, within the coded data of a JPEG scan, before EOI", size);
    }
}

/// Fletcher's sum of 32 bits, as LERC keeps it of its blob: of pairs of bytes, the first the high one.
uint32_t LercCheckSum(const unsigned char* bytes, size_t length) {
    uint32_t low = 0xFFFF, high = 0xFFFF;
    for (size_t words = length / 2; words > 0;) {
        const size_t round = std::min<size_t>(words, 359);
        words -= round;
        for (size_t i = 0; i < round; ++i, bytes += 2) {
            low += uint32_t(bytes[0]) << 8;
            high += low += bytes[1];
        }
        low = (low & 0xFFFF) + (low >> 16);
        high = (high & 0xFFFF) + (high >> 16);
    }
    if (length % 2 == 1)
        high += low += uint32_t(bytes[0]) << 8;
    low = (low & 0xFFFF) + (low >> 16);
    high = (high & 0xFFFF) + (high >> 16);
    return high << 16 | low;
}

constexpr StringView c_firstVersionKey = "CntZImage ";

int32_t LittleEndian32(const unsigned char* bytes) {
    int32_t value = 0;
    std::memcpy(&value, bytes, 4);
    return value;
}

/// The blobs of LERC's first version, one a band: each declares its version, kind and size of cells, then the length
/// of each of its two parts, of counts and of values. Writers may pad the last.
std::optional<String> FirstLercDamage(std::string_view bytes) {
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    // The key, the version, the kind, the rows and columns, the greatest error.
    constexpr size_t c_header = 10 + 4 * 4 + 8;
    // Tiles down and across, the length, the greatest value.
    constexpr size_t c_partHeader = 4 * 3 + 4;
    size_t at = 0;
    do {
        if (bytes.size() - at < c_header)
            return Format("its LERC header at byte {} is cut short", at);
        const int32_t version = LittleEndian32(data + at + 10), kind = LittleEndian32(data + at + 14);
        const int32_t rows = LittleEndian32(data + at + 18), columns = LittleEndian32(data + at + 22);
        if (version != 11 || kind != 8 || rows <= 0 || columns <= 0 || rows > 1 << 16 || columns > 1 << 16)
            return Format("its LERC header at byte {} declares what no LERC blob of the first version holds", at);
        at += c_header;
        for (const char* part : {"counts", "values"}) {
            if (bytes.size() - at < c_partHeader)
                return Format("it ends after {} bytes, within the header of its LERC {}", bytes.size(), part);
            const int32_t length = LittleEndian32(data + at + 8);
            if (length < 0 || size_t(length) > bytes.size() - at - c_partHeader)
                return Format("its LERC {} at byte {} claim {} bytes, beyond its end at {}", part, at, length,
                              bytes.size());
            at += c_partHeader + size_t(length);
        }
    } while (bytes.substr(at).starts_with(c_firstVersionKey));
    return std::nullopt;
}

/// A LERC blob's header, the length that it gives, and from version 3 its check sum.
std::optional<String> LercDamage(std::string_view bytes) {
    constexpr StringView c_key = "Lerc2 ";
    // The key, the version and the check sum come first.
    constexpr size_t c_summed = 6 + 4 + 4;
    if (bytes.starts_with(c_firstVersionKey))
        return FirstLercDamage(bytes);
    if (!bytes.starts_with(c_key))
        return String("it is no PNG, JPEG or LERC tile");
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    unsigned int info[8] = {};
    if (Lerc().getBlobInfo(data, static_cast<unsigned int>(bytes.size()), info, nullptr, 8, 0) != 0)
        return Format("its LERC header cannot be read, or claims more than its {} bytes", bytes.size());
    const size_t blob = info[7];
    if (blob > bytes.size() || blob < c_summed)
        return Format("its LERC header claims {} bytes, where it holds {}", blob, bytes.size());
    int32_t version = 0;
    std::memcpy(&version, data + 6, 4);
    uint32_t stored = 0;
    std::memcpy(&stored, data + 10, 4);
    if (version >= 3 && LercCheckSum(data + c_summed, blob - c_summed) != stored)
        return String("its LERC cells do not match their check sum");
    return std::nullopt;
}

}  // namespace

std::optional<String> TileDamage(std::string_view bytes) {
    if (bytes.starts_with("\x89PNG\r\n\x1A\n"))
        return PngDamage(bytes);
    if (bytes.starts_with("\xFF\xD8"))
        return JpegDamage(bytes);
    return LercDamage(bytes);
}

void DamagedTiles::Check(const TileAddress& tile, std::string_view bytes) {
    std::optional<String> why = TileDamage(bytes);
    if (!why)
        return;
    if (m_count++ == 0 || tile < m_first) {
        m_first = tile;
        m_why = std::move(*why);
    }
}

void DamagedTiles::Add(const DamagedTiles& other) {
    if (other.m_count == 0)
        return;
    if (m_count == 0 || other.m_first < m_first) {
        m_first = other.m_first;
        m_why = other.m_why;
    }
    m_count += other.m_count;
}

std::optional<String> DamagedTiles::Warning(const TileCache& cache) const {
    if (m_count == 0)
        return std::nullopt;
    const std::vector<TilingLevel>& levels = cache.Scheme().levels;
    const String scale =
        m_first.level < std::ssize(levels) ? Format(" (scale {})", NumberText(levels[m_first.level].scale)) : String();
    const String others = m_count == 1   ? String()
                          : m_count == 2 ? String(", as was one other damaged tile")
                                         : Format(", as were {} other damaged tiles", m_count - 1);
    return Format("A tile of {} is damaged, at level {}{}, row {}, column {}: {}. It was copied as it is{}, and shows "
                  "what a reader makes of it. Make the tiles of that level again with Manage Tile Cache, or copy them "
                  "from an undamaged cache.",
                  cache.Shown().string(), m_first.level, scale, m_first.row, m_first.column, m_why, others);
}

DamagedTiles CheckLevelTiles(const TileCache& cache, int level, const Poll& poll, bool* everyBundleRead) {
    DamagedTiles damaged;
    const fs::path folder = cache.LevelFolder(level);
    std::error_code error;
    if (!fs::is_directory(folder, error))
        return damaged;
    // Tiles are read on this thread, which polls between batches, and checked a batch at a time on all threads.
    constexpr size_t c_batch = 256;
    std::vector<std::pair<TileAddress, std::string>> batch;
    const auto checkBatch = [&] {
        if (poll)
            poll();
        std::vector<DamagedTiles> found(batch.size());
        ParallelFor(batch.size(), [&](size_t i) { found[i].Check(batch[i].first, batch[i].second); });
        for (const DamagedTiles& each : found)
            damaged.Add(each);
        batch.clear();
    };
    const auto take = [&](const TileAddress& tile, std::string bytes) {
        batch.emplace_back(tile, std::move(bytes));
        if (batch.size() == c_batch)
            checkBatch();
    };
    if (!cache.Scheme().IsExploded()) {
        for (const fs::directory_entry& file : fs::directory_iterator(folder, error)) {
            if (file.path().extension() != ".bundle" || file.path().filename().string().starts_with("."))
                continue;
            try {
                ForEachBundleTile(file.path(), level,
                                  [&](const TileAddress& tile, std::string_view bytes) { take(tile, String(bytes)); });
            } catch (const Error& unreadable) {
                if (unreadable.IsCancellation())
                    throw;
                if (everyBundleRead)
                    *everyBundleRead = false;
            }
        }
        checkBatch();
        return damaged;
    }
    for (const fs::directory_entry& column : fs::directory_iterator(folder, error)) {
        const std::optional<int64_t> x = ParseInteger(column.path().filename().string());
        if (!x || !column.is_directory(error))
            continue;
        for (const fs::directory_entry& file : fs::directory_iterator(column.path(), error)) {
            const String name = file.path().stem().string();
            const std::optional<int64_t> y = ParseInteger(name);
            if (!y || name.starts_with(".") || !file.is_regular_file(error))
                continue;
            take({level, *x, *y}, ReadFile(file.path()));
        }
    }
    checkBatch();
    return damaged;
}

}  // namespace kessaline
