#include "host/data/raster/gdal/declared_length.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <fstream>
#include <set>
#include <vector>

namespace kessaline {
namespace {

/// Reads numbers at offsets of a file of `size` bytes, in the byte order of the format.
class FileBytes {
public:
    FileBytes(const std::filesystem::path& file, uint64_t size) : m_stream(file, std::ios::binary), m_size(size) {
        // The headers and directories of most files lie in their first bytes, which are read at once.
        m_head.resize(static_cast<size_t>(std::min<uint64_t>(size, c_headBytes)));
        if (!m_stream.read(reinterpret_cast<char*>(m_head.data()), static_cast<std::streamsize>(m_head.size())))
            m_head.clear();
    }

    bool Good() const { return static_cast<bool>(m_stream); }
    uint64_t Size() const { return m_size; }
    void SetBigEndian(bool big) { m_big = big; }

    /// False where the bytes reach beyond the end of the file.
    bool Read(uint64_t at, size_t count, unsigned char* bytes) {
        if (at > m_size || count > m_size - at)
            return false;
        if (at + count <= m_head.size()) {
            std::memcpy(bytes, m_head.data() + at, count);
            return true;
        }
        m_stream.clear();
        m_stream.seekg(static_cast<std::streamoff>(at));
        m_stream.read(reinterpret_cast<char*>(bytes), static_cast<std::streamsize>(count));
        return static_cast<size_t>(m_stream.gcount()) == count;
    }
    /// An unsigned number of `width` bytes (1 to 8).
    bool Number(uint64_t at, size_t width, uint64_t& value) {
        std::array<unsigned char, 8> bytes{};
        if (width > bytes.size() || !Read(at, width, bytes.data()))
            return false;
        value = 0;
        for (size_t i = 0; i < width; ++i)
            value |= static_cast<uint64_t>(bytes[m_big ? i : width - 1 - i]) << (8 * (width - 1 - i));
        return true;
    }
    bool Starts(uint64_t at, const char* signature, size_t length) {
        std::vector<unsigned char> bytes(length);
        return Read(at, length, bytes.data()) && std::memcmp(bytes.data(), signature, length) == 0;
    }

private:
    static constexpr uint64_t c_headBytes = 16384;

    std::ifstream m_stream;
    std::vector<unsigned char> m_head;
    uint64_t m_size;
    bool m_big = false;
};

/// The end of file that an HDF5 superblock records, after the base address; the superblock lies at 0 or after a
/// block of the user's of 512 bytes, doubled.
std::optional<uint64_t> Hdf5Bytes(FileBytes& file) {
    constexpr char c_signature[] = "\x89HDF\r\n\x1a\n";
    for (uint64_t at = 0; at < file.Size(); at = at == 0 ? 512 : at * 2) {
        if (!file.Starts(at, c_signature, 8))
            continue;
        uint64_t version = 0, offsets = 0;
        if (!file.Number(at + 8, 1, version))
            return at + 9;
        // Versions 0 and 1 give the size of addresses at byte 13, and the addresses from byte 24 or 28; the later
        // ones at byte 9, and the addresses from byte 12: the base, then another, then the end of file.
        const uint64_t sizeAt = version <= 1 ? at + 13 : at + 9;
        const uint64_t addresses = version == 0 ? at + 24 : version == 1 ? at + 28 : at + 12;
        if (version > 3)
            return std::nullopt;
        if (!file.Number(sizeAt, 1, offsets))
            return sizeAt + 1;
        if (offsets != 2 && offsets != 4 && offsets != 8)
            return std::nullopt;
        uint64_t base = 0, end = 0;
        if (!file.Number(addresses, offsets, base) || !file.Number(addresses + 2 * offsets, offsets, end))
            return addresses + 3 * offsets;
        const uint64_t undefined = offsets == 8 ? UINT64_MAX : (uint64_t{1} << (8 * offsets)) - 1;
        if (end == undefined || base == undefined || end > UINT64_MAX - base)
            return std::nullopt;
        return base + end;
    }
    return std::nullopt;
}

/// The bytes of a value of each type of TIFF tag, by its code; 0 for codes of no type.
constexpr std::array<uint64_t, 19> c_tiffTypeWidths = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8, 4, 0, 0, 8, 8, 8};

/// The farthest byte that the images of a .tif reach with their directories, the values of their tags and their
/// blocks.
std::optional<uint64_t> TiffBytes(FileBytes& file) {
    std::array<unsigned char, 4> order{};
    if (!file.Read(0, 4, order.data()))
        return std::nullopt;
    const bool big = order[0] == 'M' && order[1] == 'M';
    if (!big && !(order[0] == 'I' && order[1] == 'I'))
        return std::nullopt;
    file.SetBigEndian(big);
    uint64_t magic = 0;
    file.Number(2, 2, magic);
    if (magic != 42 && magic != 43)
        return std::nullopt;
    const bool bigTiff = magic == 43;
    const size_t offset = bigTiff ? 8 : 4, countSize = bigTiff ? 8 : 2, entrySize = bigTiff ? 20 : 12;
    uint64_t next = 0;
    if (!file.Number(bigTiff ? 8 : 4, offset, next))
        return bigTiff ? 16 : 8;
    uint64_t reach = 0;
    std::set<uint64_t> seen;
    // The values of a tag of offsets or sizes, as many as it counts.
    const auto values = [&](uint64_t entry, std::vector<uint64_t>& out) {
        uint64_t type = 0, count = 0;
        if (!file.Number(entry + 2, 2, type) || !file.Number(entry + 4, offset, count))
            return false;
        const size_t width = type == 3 ? 2 : type == 4 ? 4 : type == 16 ? 8 : 0;
        if (width == 0 || count > file.Size())
            return width != 0;
        uint64_t at = entry + 4 + offset;
        if (count * width > offset) {
            if (!file.Number(at, offset, at))
                return false;
            reach = std::max(reach, at + count * width);
            if (at + count * width > file.Size())
                return true;
        }
        out.resize(static_cast<size_t>(count));
        for (uint64_t i = 0; i < count; ++i)
            if (!file.Number(at + i * width, width, out[static_cast<size_t>(i)]))
                return false;
        return true;
    };
    while (next != 0 && seen.insert(next).second && seen.size() < 100000) {
        uint64_t entries = 0;
        if (!file.Number(next, countSize, entries))
            return std::max(reach, next + countSize);
        // More entries than the whole file could hold are no directory's.
        if (entries > file.Size() / entrySize)
            return std::nullopt;
        const uint64_t end = next + countSize + entries * entrySize + offset;
        reach = std::max(reach, end);
        if (end > file.Size())
            return reach;
        std::vector<uint64_t> starts, sizes;
        for (uint64_t i = 0; i < entries; ++i) {
            const uint64_t entry = next + countSize + i * entrySize;
            uint64_t tag = 0, type = 0, count = 0, at = 0;
            file.Number(entry, 2, tag);
            // The values of every tag that do not fit in its entry lie where it points, as the georeference does.
            if (file.Number(entry + 2, 2, type) && file.Number(entry + 4, offset, count)) {
                const uint64_t width = type < c_tiffTypeWidths.size() ? c_tiffTypeWidths[type] : 0;
                if (width != 0 && count > (uint64_t{1} << 40))
                    return std::nullopt;
                if (width != 0 && count * width > offset && file.Number(entry + 4 + offset, offset, at))
                    reach = std::max(reach, at + count * width);
            }
            if ((tag == 273 || tag == 324) && !values(entry, starts))
                return std::nullopt;
            if ((tag == 279 || tag == 325) && !values(entry, sizes))
                return std::nullopt;
        }
        for (size_t i = 0; i < std::min(starts.size(), sizes.size()); ++i)
            if (sizes[i] > 0)
                reach = std::max(reach, starts[i] + sizes[i]);
        if (!file.Number(end - offset, offset, next))
            return reach;
    }
    return reach;
}

/// The end of the last chunk of a .png, IEND.
std::optional<uint64_t> PngBytes(FileBytes& file) {
    file.SetBigEndian(true);
    uint64_t at = 8;
    for (;;) {
        uint64_t length = 0;
        std::array<unsigned char, 4> type{};
        if (!file.Number(at, 4, length) || !file.Read(at + 4, 4, type.data()))
            return at + 12;
        at += 12 + length;
        if (std::memcmp(type.data(), "IEND", 4) == 0 || at > file.Size())
            return at;
    }
}

/// The end of a .gif's trailer, after its blocks of colours, images and extensions.
std::optional<uint64_t> GifBytes(FileBytes& file) {
    uint64_t packed = 0;
    if (!file.Number(10, 1, packed))
        return 13;
    uint64_t at = 13 + ((packed & 0x80) != 0 ? 3 * (uint64_t{2} << (packed & 7)) : 0);
    // Blocks of data, each after its length, up to one of none.
    const auto subBlocks = [&]() {
        for (uint64_t length = 1; length != 0; at += length) {
            if (!file.Number(at++, 1, length))
                return false;
        }
        return true;
    };
    for (;;) {
        uint64_t kind = 0;
        if (!file.Number(at++, 1, kind))
            return at;
        if (kind == 0x3B)
            return at;
        if (kind == 0x21) {
            ++at;
        } else if (kind == 0x2C) {
            uint64_t local = 0;
            if (!file.Number(at + 8, 1, local))
                return at + 10;
            at += 9 + ((local & 0x80) != 0 ? 3 * (uint64_t{2} << (local & 7)) : 0) + 1;
        } else {
            return std::nullopt;
        }
        if (!subBlocks())
            return at;
    }
}

/// The end of a .jp2's last box; a codestream that runs to the end of the file ends with its end marker.
std::optional<uint64_t> Jp2Bytes(FileBytes& file) {
    file.SetBigEndian(true);
    uint64_t at = 0;
    while (at < file.Size()) {
        uint64_t length = 0;
        std::array<unsigned char, 4> type{};
        if (!file.Number(at, 4, length) || !file.Read(at + 4, 4, type.data()))
            return at + 8;
        if (length == 1 && !file.Number(at + 8, 8, length))
            return at + 16;
        if (length == 0) {
            std::array<unsigned char, 2> marker{};
            const bool ends = std::memcmp(type.data(), "jp2c", 4) != 0 ||
                              (file.Read(file.Size() - 2, 2, marker.data()) && marker[0] == 0xFF && marker[1] == 0xD9);
            return ends ? file.Size() : file.Size() + 2;
        }
        // A length that runs past every address is no box's.
        if (length < 8 || length > UINT64_MAX - at)
            return std::nullopt;
        at += length;
    }
    return at;
}

/// The farthest byte that the entries of an .img (or of the .aux or .rrd that holds its pyramids) reach with their
/// data, and the blocks of cells that their band states place in the file itself; blocks in a file of their own (an
/// .ige) are not counted.
std::optional<uint64_t> HfaBytes(FileBytes& file) {
    uint64_t header = 0, root = 0, entryLength = 0, dictionary = 0;
    if (!file.Number(16, 4, header))
        return 20;
    if (!file.Number(header + 8, 4, root) || !file.Number(header + 12, 2, entryLength) ||
        !file.Number(header + 14, 4, dictionary))
        return header + 18;
    // The entry's links, its data and size, its name of 64 bytes and type of 32, and the time it changed.
    constexpr uint64_t c_entryBytes = 128, c_typeAt = 88, c_blockInfoBytes = 14;
    if (entryLength < 124 || entryLength > 4096)
        entryLength = c_entryBytes;
    uint64_t reach = std::max(header + 18, dictionary + 1);
    std::set<uint64_t> seen;
    std::vector<uint64_t> pending = {root};
    while (!pending.empty()) {
        const uint64_t at = pending.back();
        pending.pop_back();
        if (at == 0 || !seen.insert(at).second)
            continue;
        if (seen.size() > 1000000)
            return std::nullopt;
        reach = std::max(reach, at + entryLength);
        uint64_t next = 0, child = 0, data = 0, dataSize = 0;
        std::array<unsigned char, 32> type{};
        if (!file.Number(at, 4, next) || !file.Number(at + 12, 4, child) || !file.Number(at + 16, 4, data) ||
            !file.Number(at + 20, 4, dataSize) || !file.Read(at + c_typeAt, type.size(), type.data()))
            return reach;
        pending.push_back(next);
        pending.push_back(child);
        if (dataSize == 0)
            continue;
        reach = std::max(reach, data + dataSize);
        if (std::memcmp(type.data(), "Edms_State", 11) != 0 || data + dataSize > file.Size())
            continue;
        // The band's state: three counts and its compression, then its list of blocks, each a file code, an offset,
        // a size, whether it holds cells, and its compression.
        uint64_t blocks = 0;
        if (dataSize < 22 || !file.Number(data + 14, 4, blocks) || blocks > (dataSize - 22) / c_blockInfoBytes)
            return std::nullopt;
        std::vector<unsigned char> infos(static_cast<size_t>(blocks * c_blockInfoBytes));
        if (!file.Read(data + 22, infos.size(), infos.data()))
            return std::nullopt;
        const auto little = [&](size_t i, size_t width) {
            uint64_t value = 0;
            for (size_t b = 0; b < width; ++b)
                value |= static_cast<uint64_t>(infos[i + b]) << (8 * b);
            return value;
        };
        for (size_t i = 0; i < infos.size(); i += c_blockInfoBytes)
            if (little(i, 2) == 0 && little(i + 10, 2) == 1)
                reach = std::max(reach, little(i + 2, 4) + little(i + 6, 4));
    }
    return reach;
}

}  // namespace

std::optional<uint64_t> BytesDeclared(const std::filesystem::path& path) {
    std::error_code unreadable;
    const uintmax_t size = std::filesystem::file_size(path, unreadable);
    if (unreadable)
        return std::nullopt;
    FileBytes file(path, size);
    if (!file.Good())
        return std::nullopt;
    if (file.Starts(0, "\x89PNG\r\n\x1a\n", 8))
        return PngBytes(file);
    if (file.Starts(0, "GIF87a", 6) || file.Starts(0, "GIF89a", 6))
        return GifBytes(file);
    if (file.Starts(0, "\0\0\0\x0CjP  \r\n\x87\n", 12))
        return Jp2Bytes(file);
    if (file.Starts(0, "II", 2) || file.Starts(0, "MM", 2))
        return TiffBytes(file);
    if (file.Starts(0, "EHFA_HEADER_TAG", 16))
        return HfaBytes(file);
    return Hdf5Bytes(file);
}

}  // namespace kessaline
