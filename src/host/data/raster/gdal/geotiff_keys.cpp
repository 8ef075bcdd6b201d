#include "host/data/raster/gdal/geotiff_keys.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <span>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace kessaline {
namespace {

constexpr uint16_t c_keyDirectory = 34735, c_keyNumbers = 34736, c_keyTexts = 34737, c_gdalMetadata = 42112;
/// The keys of a vertical system: its code, citation, datum and unit.
constexpr uint64_t c_firstVerticalKey = 4096, c_lastVerticalKey = 4099;
/// More than any coordinate system takes: a larger field is no key directory to trust.
constexpr uint64_t c_largestField = 1 << 20;

/// Reads the numbers of a TIFF file in its byte order.
class TiffBytes {
public:
    explicit TiffBytes(const String& path) : m_file(open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
    /// Of a file held in memory.
    explicit TiffBytes(std::string_view held) : m_held(held) {}
    ~TiffBytes() {
        if (m_file >= 0)
            close(m_file);
    }
    TiffBytes(const TiffBytes&) = delete;
    TiffBytes& operator=(const TiffBytes&) = delete;

    bool IsOpen() const { return m_file >= 0 || m_held.data(); }
    void SetBigEndian(bool big) { m_bigEndian = big; }

    bool Read(uint64_t offset, void* bytes, size_t size) const {
        if (m_file < 0) {
            if (offset > m_held.size() || size > m_held.size() - offset)
                return false;
            std::memcpy(bytes, m_held.data() + offset, size);
            return true;
        }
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
    int m_file = -1;
    std::string_view m_held;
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

/// The fields of the first image of a TIFF file whose tags are among those asked for, in their order in the file.
struct FirstImageFields {
    struct Field {
        uint64_t tag = 0;
        /// The entry as stored, without its value or offset, and the value.
        std::string entry, value;
    };
    /// 'I' where the file keeps its numbers with the least byte first, 'M' where with the most.
    char byteOrder = 'I';
    /// Whether the file is a BigTIFF, whose entries hold wider counts.
    bool big = false;
    std::vector<Field> fields;

    const Field* Find(uint64_t tag) const {
        const auto found = std::ranges::find(fields, tag, &Field::tag);
        return found == fields.end() ? nullptr : &*found;
    }
    /// The number of 2 bytes at `offset` of a field's value.
    uint64_t Short(const Field& field, size_t offset) const {
        const auto* bytes = reinterpret_cast<const unsigned char*>(field.value.data()) + offset;
        return byteOrder == 'M' ? uint64_t(bytes[0]) << 8 | bytes[1] : uint64_t(bytes[1]) << 8 | bytes[0];
    }
};

/// None where the file is no TIFF or cannot be read, or a field is larger than any that is trusted here.
std::optional<FirstImageFields> ReadFirstImageFields(TiffBytes& file, std::span<const uint16_t> tags) {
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

    FirstImageFields read{.byteOrder = static_cast<char>(header[0]), .big = big};
    for (uint64_t i = 0; i < entries; ++i) {
        const auto* entry = reinterpret_cast<const unsigned char*>(table.data()) + i * entrySize;
        const uint64_t tag = file.Number(entry, 2);
        if (std::ranges::find(tags, tag) == tags.end())
            continue;
        const uint64_t type = file.Number(entry + 2, 2);
        const uint64_t count = file.Number(entry + 4, big ? 8 : 4);
        const size_t typeSize = SizeOfType(type);
        if (typeSize == 0 || count > c_largestField / typeSize)
            return std::nullopt;
        const uint64_t size = count * typeSize;
        FirstImageFields::Field& field = read.fields.emplace_back();
        field.tag = tag;
        field.entry.assign(reinterpret_cast<const char*>(entry), big ? 12 : 8);
        field.value.resize(size);
        const unsigned char* stored = entry + (big ? 12 : 8);
        if (size <= inPlace)
            std::memcpy(field.value.data(), stored, size);
        else if (!file.Read(file.Number(stored, inPlace), field.value.data(), size))
            return std::nullopt;
    }
    return read;
}

std::optional<FirstImageFields> ReadFirstImageFields(const String& path, std::span<const uint16_t> tags) {
    TiffBytes file(path);
    return ReadFirstImageFields(file, tags);
}

/// The GeoTIFF keys of the first image of `file`, as `StoredGeoTiffKeys` gives them.
std::optional<std::string> GeoTiffKeysOf(TiffBytes&& file) {
    const std::optional<FirstImageFields> read =
        ReadFirstImageFields(file, std::array{c_keyDirectory, c_keyNumbers, c_keyTexts});
    if (!read || !read->Find(c_keyDirectory))
        return std::nullopt;
    std::string keys(1, read->byteOrder);
    keys += read->big ? 'B' : 'C';
    for (const FirstImageFields::Field& field : read->fields)
        keys += field.entry + field.value;
    return keys;
}

}  // namespace

std::optional<std::string> StoredGeoTiffKeys(const String& path) {
    return GeoTiffKeysOf(TiffBytes(path));
}

std::optional<std::string> HeldGeoTiffKeys(std::string_view tiff) {
    return GeoTiffKeysOf(TiffBytes(tiff));
}

std::optional<std::string> GeoTiffKeysOfRecords(std::string_view directory, std::string_view numbers,
                                                std::string_view texts) {
    if (directory.size() < 8)
        return std::nullopt;
    std::string keys = "IC";
    const auto append = [&](uint64_t value, size_t size) {
        for (size_t i = 0; i < size; ++i)
            keys += static_cast<char>(value >> (8 * i));
    };
    // The tag, the type (short, double, text) and the count of values of each, then its bytes.
    const auto field = [&](uint16_t tag, uint16_t type, size_t size, std::string_view value) {
        if (value.empty())
            return;
        append(tag, 2);
        append(type, 2);
        append(value.size() / size, 4);
        keys += value.substr(0, value.size() / size * size);
    };
    field(c_keyDirectory, 3, 2, directory);
    field(c_keyNumbers, 12, 8, numbers);
    field(c_keyTexts, 2, 1, texts);
    return keys;
}

bool StoredWithoutCellUnits(const String& path) {
    const std::optional<FirstImageFields> read = ReadFirstImageFields(path, std::array{c_keyDirectory, c_gdalMetadata});
    if (!read)
        return false;
    // An item of the metadata that names a unit, of whichever band.
    if (const FirstImageFields::Field* metadata = read->Find(c_gdalMetadata);
        metadata && ContainsNoCase(metadata->value, "unittype"))
        return false;
    const FirstImageFields::Field* directory = read->Find(c_keyDirectory);
    if (!directory)
        return true;
    // Four numbers of the directory's own, the last the count of keys, then four for each key, the first its number.
    const FirstImageFields::Field& keys = *directory;
    if (keys.value.size() < 8 || keys.value.size() % 8 != 0)
        return false;
    const uint64_t count = read->Short(keys, 6);
    if (count > keys.value.size() / 8 - 1)
        return false;
    for (uint64_t key = 1; key <= count; ++key) {
        const uint64_t number = read->Short(keys, static_cast<size_t>(key * 8));
        if (number >= c_firstVerticalKey && number <= c_lastVerticalKey)
            return false;
    }
    return true;
}

std::string TiffOfKeys(const std::string& keys) {
    if (keys.size() < 2 || (keys[0] != 'I' && keys[0] != 'M'))
        return {};
    const bool bigEndian = keys[0] == 'M', big = keys[1] == 'B';
    const auto number = [bigEndian](const char* bytes, size_t size) {
        uint64_t value = 0;
        for (size_t i = 0; i < size; ++i)
            value |= uint64_t(static_cast<unsigned char>(bytes[bigEndian ? i : size - 1 - i])) << (8 * (size - 1 - i));
        return value;
    };
    const auto append = [bigEndian](std::string& bytes, uint64_t value, size_t size) {
        for (size_t i = 0; i < size; ++i)
            bytes += static_cast<char>(value >> (8 * (bigEndian ? size - 1 - i : i)));
    };
    struct Field {
        uint64_t tag, type, count;
        std::string value;
    };
    std::vector<Field> fields{{256, 3, 1, {}}, {257, 3, 1, {}}, {258, 3, 1, {}}, {259, 3, 1, {}}, {262, 3, 1, {}},
                              {273, 4, 1, {}}, {277, 3, 1, {}}, {278, 3, 1, {}}, {279, 4, 1, {}}};
    for (const auto& [tag, value] : std::initializer_list<std::pair<uint64_t, uint64_t>>{
             {256, 1}, {257, 1}, {258, 8}, {259, 1}, {262, 1}, {273, 0}, {277, 1}, {278, 1}, {279, 1}})
        append(std::ranges::find(fields, tag, &Field::tag)->value, value, tag == 273 || tag == 279 ? 4 : 2);
    const size_t entrySize = big ? 12 : 8;
    for (size_t at = 2; at < keys.size();) {
        if (keys.size() - at < entrySize)
            return {};
        Field field{number(&keys[at], 2), number(&keys[at + 2], 2), number(&keys[at + 4], big ? 8 : 4), {}};
        const size_t size = SizeOfType(field.type) * field.count;
        at += entrySize;
        if (SizeOfType(field.type) == 0 || keys.size() - at < size)
            return {};
        field.value = keys.substr(at, size);
        at += size;
        fields.push_back(std::move(field));
    }
    std::ranges::stable_sort(fields, {}, &Field::tag);
    // A classic TIFF: its header, the one cell, the values that do not fit in their entries, then the directory.
    std::string tiff(1, keys[0]);
    tiff += keys[0];
    append(tiff, 42, 2);
    append(tiff, 0, 4);
    const size_t cell = tiff.size();
    tiff += '\0';
    std::vector<uint64_t> placed(fields.size());
    for (size_t i = 0; i < fields.size(); ++i) {
        if (fields[i].value.size() <= 4)
            continue;
        if (tiff.size() % 2)
            tiff += '\0';
        placed[i] = tiff.size();
        tiff += fields[i].value;
    }
    if (tiff.size() % 2)
        tiff += '\0';
    const size_t directory = tiff.size();
    std::string header = tiff.substr(0, 4);
    append(header, directory, 4);
    tiff.replace(0, 8, header);
    append(tiff, fields.size(), 2);
    for (size_t i = 0; i < fields.size(); ++i) {
        const Field& field = fields[i];
        append(tiff, field.tag, 2);
        append(tiff, field.type, 2);
        append(tiff, field.count, 4);
        if (field.tag == 273) {
            append(tiff, cell, 4);
        } else if (field.value.size() <= 4) {
            std::string inPlace = field.value;
            inPlace.resize(4, '\0');
            tiff += inPlace;
        } else {
            append(tiff, placed[i], 4);
        }
    }
    append(tiff, 0, 4);
    return tiff;
}

}  // namespace kessaline
