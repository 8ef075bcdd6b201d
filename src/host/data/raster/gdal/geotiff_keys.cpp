#include "host/data/raster/gdal/geotiff_keys.h"

#include <array>
#include <cstdint>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace kessaline {
namespace {

constexpr uint16_t c_keyDirectory = 34735, c_keyNumbers = 34736, c_keyTexts = 34737;
/// More than any coordinate system takes: a larger field is no key directory to trust.
constexpr uint64_t c_largestField = 1 << 20;

/// Reads the numbers of a TIFF file in its byte order.
class TiffBytes {
public:
    explicit TiffBytes(const String& path) : m_file(open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
    ~TiffBytes() {
        if (m_file >= 0)
            close(m_file);
    }
    TiffBytes(const TiffBytes&) = delete;
    TiffBytes& operator=(const TiffBytes&) = delete;

    bool IsOpen() const { return m_file >= 0; }
    void SetBigEndian(bool big) { m_bigEndian = big; }

    bool Read(uint64_t offset, void* bytes, size_t size) const {
        return pread(m_file, bytes, size, static_cast<off_t>(offset)) == static_cast<ssize_t>(size);
    }
    /// A number of `size` bytes (2, 4 or 8) at the start of `bytes`.
    uint64_t Number(const unsigned char* bytes, size_t size) const {
        uint64_t value = 0;
        for (size_t i = 0; i < size; ++i)
            value |= uint64_t(bytes[m_bigEndian ? i : size - 1 - i]) << (8 * (size - 1 - i));
        return value;
    }

private:
    int m_file;
    bool m_bigEndian = false;
};

size_t SizeOfType(uint64_t type) {
    switch (type) {
        case 1:
        case 2:
        case 6:
        case 7: return 1;
        case 3:
        case 8: return 2;
        case 4:
        case 9:
        case 11:
        case 13: return 4;
        case 5:
        case 10:
        case 12:
        case 16:
        case 17:
        case 18: return 8;
        default: return 0;
    }
}

}  // namespace

std::optional<std::string> StoredGeoTiffKeys(const String& path) {
    TiffBytes file(path);
    std::array<unsigned char, 16> header{};
    if (!file.IsOpen() || !file.Read(0, header.data(), header.size()))
        return std::nullopt;
    if (header[0] != header[1] || (header[0] != 'I' && header[0] != 'M'))
        return std::nullopt;
    file.SetBigEndian(header[0] == 'M');
    const uint64_t version = file.Number(&header[2], 2);
    if (version != 42 && version != 43)
        return std::nullopt;
    const bool big = version == 43;
    // A classic entry holds 4 bytes of its value in place, a BigTIFF one 8.
    const size_t countSize = big ? 8 : 2, entrySize = big ? 20 : 12, inPlace = big ? 8 : 4;
    const uint64_t directory = big ? file.Number(&header[8], 8) : file.Number(&header[4], 4);

    std::array<unsigned char, 8> countBytes{};
    if (!file.Read(directory, countBytes.data(), countSize))
        return std::nullopt;
    const uint64_t entries = file.Number(countBytes.data(), countSize);
    if (entries == 0 || entries > 4096)
        return std::nullopt;
    std::string table(entries * entrySize, '\0');
    if (!file.Read(directory + countSize, table.data(), table.size()))
        return std::nullopt;

    std::string keys(1, static_cast<char>(header[0]));
    bool hasDirectory = false;
    for (uint64_t i = 0; i < entries; ++i) {
        const auto* entry = reinterpret_cast<const unsigned char*>(table.data()) + i * entrySize;
        const uint64_t tag = file.Number(entry, 2);
        if (tag != c_keyDirectory && tag != c_keyNumbers && tag != c_keyTexts)
            continue;
        const uint64_t type = file.Number(entry + 2, 2);
        const uint64_t count = file.Number(entry + 4, big ? 8 : 4);
        const size_t typeSize = SizeOfType(type);
        if (typeSize == 0 || count > c_largestField / typeSize)
            return std::nullopt;
        const uint64_t size = count * typeSize;
        std::string value(size, '\0');
        const unsigned char* field = entry + (big ? 12 : 8);
        if (size <= inPlace)
            std::memcpy(value.data(), field, size);
        else if (!file.Read(file.Number(field, inPlace), value.data(), size))
            return std::nullopt;
        keys.append(reinterpret_cast<const char*>(entry), big ? 12 : 8);
        keys += value;
        hasDirectory = hasDirectory || tag == c_keyDirectory;
    }
    return hasDirectory ? std::optional(std::move(keys)) : std::nullopt;
}

}  // namespace kessaline
