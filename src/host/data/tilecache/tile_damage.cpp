#include <cstring>

#include <zlib.h>

#include "host/data/tilecache/lerc_library.h"
#include "host/data/tilecache/tile_cache.h"
#include "platform/directories.h"
#include "platform/error.h"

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

/// A JPEG's markers, each segment of the length it gives and the coded data of each scan up to the next marker,
/// through a frame and a scan to EOI.
std::optional<String> JpegDamage(std::string_view bytes) {
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    const size_t size = bytes.size();
    bool frame = false, scan = false;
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
        // Frames of every kind of coding; DHT (C4), JPG (C8) and DAC (CC) share their range.
        frame = frame || (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC);
        at += length;
        if (marker != 0xDA)
            continue;
        scan = true;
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

/// A LERC blob's header, the length that it gives, and from version 3 its check sum.
std::optional<String> LercDamage(std::string_view bytes) {
    constexpr StringView c_key = "Lerc2 ";
    // The key, the version and the check sum come first.
    constexpr size_t c_summed = 6 + 4 + 4;
    // Blobs of LERC's first version carry no length of their own.
    if (bytes.starts_with("CntZImage "))
        return std::nullopt;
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
    if (!cache.Scheme().IsExploded()) {
        for (const fs::directory_entry& file : fs::directory_iterator(folder, error)) {
            if (file.path().extension() != ".bundle" || file.path().filename().string().starts_with("."))
                continue;
            if (poll)
                poll();
            try {
                ForEachBundleTile(file.path(), level,
                                  [&](const TileAddress& tile, std::string_view bytes) { damaged.Check(tile, bytes); });
            } catch (const Error& unreadable) {
                if (unreadable.IsCancellation())
                    throw;
                if (everyBundleRead)
                    *everyBundleRead = false;
            }
        }
        return damaged;
    }
    for (const fs::directory_entry& column : fs::directory_iterator(folder, error)) {
        const std::optional<int64_t> x = ParseInteger(column.path().filename().string());
        if (!x || !column.is_directory(error))
            continue;
        if (poll)
            poll();
        for (const fs::directory_entry& file : fs::directory_iterator(column.path(), error)) {
            const String name = file.path().stem().string();
            const std::optional<int64_t> y = ParseInteger(name);
            if (!y || name.starts_with(".") || !file.is_regular_file(error))
                continue;
            damaged.Check({level, *x, *y}, ReadFile(file.path()));
        }
    }
    return damaged;
}

}  // namespace kessaline
