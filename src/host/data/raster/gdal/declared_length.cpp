#include "host/data/raster/gdal/declared_length.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <vector>

namespace kessaline {
namespace {

/// Reads numbers at offsets of a file of `size` bytes, in the byte order of the format.
class FileBytes {
public:
    FileBytes(const std::filesystem::path& file, uint64_t size)
        : FileBytes(std::ifstream(file, std::ios::binary), size) {}
    FileBytes(std::ifstream stream, uint64_t size) : m_stream(std::move(stream)), m_size(size) {
        m_stream.clear();
        m_stream.seekg(0);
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
    /// `count` unsigned numbers of `width` bytes each (2, 4 or 8), one after the other, read at once.
    bool Numbers(uint64_t at, size_t width, size_t count, std::vector<uint64_t>& values) {
        std::vector<unsigned char> bytes(width * count);
        if (width > 8 || !Read(at, bytes.size(), bytes.data()))
            return false;
        values.resize(count);
        for (size_t i = 0; i < count; ++i) {
            const unsigned char* number = bytes.data() + i * width;
            uint64_t value = 0;
            for (size_t b = 0; b < width; ++b)
                value |= static_cast<uint64_t>(number[m_big ? b : width - 1 - b]) << (8 * (width - 1 - b));
            values[i] = value;
        }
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
    // Where a tag of offsets or sizes keeps its values, as many as it counts; none where they cannot be told.
    struct Values {
        uint64_t at = 0, count = 0;
        size_t width = 0;
    };
    const auto values = [&](uint64_t entry) -> std::optional<Values> {
        uint64_t type = 0, count = 0;
        if (!file.Number(entry + 2, 2, type) || !file.Number(entry + 4, offset, count))
            return std::nullopt;
        const size_t width = type == 3 ? 2 : type == 4 ? 4 : type == 16 ? 8 : 0;
        if (width == 0)
            return std::nullopt;
        if (count > file.Size())
            return Values{};
        uint64_t at = entry + 4 + offset;
        if (count * width > offset) {
            if (!file.Number(at, offset, at))
                return std::nullopt;
            reach = std::max(reach, at + count * width);
            if (at + count * width > file.Size())
                return Values{};
        }
        return Values{at, count, width};
    };
    // The farthest end of the blocks, the offsets and sizes read a share at a time, so that a file of a million
    // blocks costs a few reads and little memory.
    const auto blocksReach = [&](const Values& starts, const Values& sizes) {
        constexpr uint64_t c_share = 65536;
        const uint64_t count = std::min(starts.count, sizes.count);
        std::vector<uint64_t> start, size;
        for (uint64_t first = 0; first < count; first += c_share) {
            const size_t share = static_cast<size_t>(std::min(c_share, count - first));
            if (!file.Numbers(starts.at + first * starts.width, starts.width, share, start) ||
                !file.Numbers(sizes.at + first * sizes.width, sizes.width, share, size))
                return false;
            for (size_t i = 0; i < share; ++i)
                if (size[i] > 0)
                    reach = std::max(reach, start[i] + size[i]);
        }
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
        std::optional<Values> starts, sizes;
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
            if ((tag == 273 || tag == 324) && !(starts = values(entry)))
                return std::nullopt;
            if ((tag == 279 || tag == 325) && !(sizes = values(entry)))
                return std::nullopt;
        }
        if (starts && sizes && !blocksReach(*starts, *sizes))
            return std::nullopt;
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

/// An entry of an .img (or .aux or .rrd): where it lies, its type, its data and its parent.
struct HfaEntry {
    uint64_t at = 0, parent = 0, data = 0, dataSize = 0;
    std::array<unsigned char, 32> type{};

    bool Is(const char* name) const { return std::memcmp(type.data(), name, std::strlen(name) + 1) == 0; }
};

/// Walks the entries of an .img from its root, calling `visit(entry)` for each whole one; the length of an entry,
/// or none where the tree is not of an .img. `reach` is given the farthest byte of the header, the dictionary and
/// the entries.
template <class Visit>
std::optional<uint64_t> ForEachHfaEntry(FileBytes& file, uint64_t& reach, Visit&& visit) {
    uint64_t header = 0, root = 0, entryLength = 0, dictionary = 0;
    if (!file.Number(16, 4, header)) {
        reach = 20;
        return 0;
    }
    if (!file.Number(header + 8, 4, root) || !file.Number(header + 12, 2, entryLength) ||
        !file.Number(header + 14, 4, dictionary)) {
        reach = header + 18;
        return 0;
    }
    // The entry's links, its data and size, its name of 64 bytes and type of 32, and the time it changed.
    constexpr uint64_t c_entryBytes = 128, c_typeAt = 88;
    if (entryLength < 124 || entryLength > 4096)
        entryLength = c_entryBytes;
    reach = std::max(header + 18, dictionary + 1);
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
        HfaEntry entry{.at = at};
        uint64_t next = 0, child = 0;
        if (!file.Number(at, 4, next) || !file.Number(at + 8, 4, entry.parent) || !file.Number(at + 12, 4, child) ||
            !file.Number(at + 16, 4, entry.data) || !file.Number(at + 20, 4, entry.dataSize) ||
            !file.Read(at + c_typeAt, entry.type.size(), entry.type.data()))
            return entryLength;
        pending.push_back(next);
        pending.push_back(child);
        if (!visit(entry))
            return std::nullopt;
    }
    return entryLength;
}

/// The farthest byte that the entries of an .img (or of the .aux or .rrd that holds its pyramids) reach with their
/// data, and the blocks of cells that their band states place in the file itself; blocks in a file of their own (an
/// .ige) are counted there (`SpillFilesDeclared`).
std::optional<uint64_t> HfaBytes(FileBytes& file) {
    constexpr uint64_t c_blockInfoBytes = 14;
    uint64_t reach = 0;
    const std::optional<uint64_t> walked = ForEachHfaEntry(file, reach, [&](const HfaEntry& entry) {
        if (entry.dataSize == 0)
            return true;
        reach = std::max(reach, entry.data + entry.dataSize);
        if (!entry.Is("Edms_State") || entry.data + entry.dataSize > file.Size())
            return true;
        // The band's state: three counts and its compression, then its list of blocks, each a file code, an offset,
        // a size, whether it holds cells, and its compression.
        uint64_t blocks = 0;
        if (entry.dataSize < 22 || !file.Number(entry.data + 14, 4, blocks) ||
            blocks > (entry.dataSize - 22) / c_blockInfoBytes)
            return false;
        std::vector<unsigned char> infos(static_cast<size_t>(blocks * c_blockInfoBytes));
        if (!file.Read(entry.data + 22, infos.size(), infos.data()))
            return false;
        const auto little = [&](size_t i, size_t width) {
            uint64_t value = 0;
            for (size_t b = 0; b < width; ++b)
                value |= static_cast<uint64_t>(infos[i + b]) << (8 * b);
            return value;
        };
        for (size_t i = 0; i < infos.size(); i += c_blockInfoBytes)
            if (little(i, 2) == 0 && little(i + 10, 2) == 1)
                reach = std::max(reach, little(i + 2, 4) + little(i + 6, 4));
        return true;
    });
    if (!walked)
        return std::nullopt;
    return reach;
}

}  // namespace

std::vector<SpillFile> SpillFilesDeclared(const std::filesystem::path& path) {
    std::error_code unreadable;
    const uintmax_t size = std::filesystem::file_size(path, unreadable);
    if (unreadable)
        return {};
    FileBytes file(path, size);
    if (!file.Good() || !file.Starts(0, "EHFA_HEADER_TAG", 16))
        return {};
    // The bits of a cell of each type of an .img's layers: u1, u2, u4, u8, s8, u16, s16, u32, s32, f32, f64, c64 and
    // c128.
    constexpr std::array<uint64_t, 13> c_bits = {1, 2, 4, 8, 8, 16, 16, 32, 32, 32, 64, 64, 128};
    std::map<std::filesystem::path, uint64_t> needed;
    uint64_t reach = 0;
    ForEachHfaEntry(file, reach, [&](const HfaEntry& entry) {
        // The band's file of its own: its name, where its flags and its blocks begin, how many bands the file holds
        // and which this one is; the band, its parent, gives the size of its blocks.
        if (!entry.Is("ImgExternalRaster") || entry.dataSize < 8 || entry.data + entry.dataSize > file.Size())
            return true;
        uint64_t length = 0;
        if (!file.Number(entry.data, 4, length) || length == 0 || length > 4096 || 8 + length + 24 > entry.dataSize)
            return true;
        std::string name(static_cast<size_t>(length), '\0');
        if (!file.Read(entry.data + 8, name.size(), reinterpret_cast<unsigned char*>(name.data())))
            return true;
        name.resize(std::strlen(name.c_str()));
        const uint64_t after = entry.data + 8 + length;
        uint64_t dataLow = 0, dataHigh = 0, bands = 0;
        uint64_t width = 0, height = 0, type = 0, blockWidth = 0, blockHeight = 0;
        if (name.empty() || !file.Number(after + 8, 4, dataLow) || !file.Number(after + 12, 4, dataHigh) ||
            !file.Number(after + 16, 4, bands) || bands == 0 || bands > 65536)
            return true;
        uint64_t parentData = 0, parentSize = 0;
        if (!file.Number(entry.parent + 16, 4, parentData) || !file.Number(entry.parent + 20, 4, parentSize) ||
            parentSize < 20 || !file.Number(parentData, 4, width) || !file.Number(parentData + 4, 4, height) ||
            !file.Number(parentData + 10, 2, type) || !file.Number(parentData + 12, 4, blockWidth) ||
            !file.Number(parentData + 16, 4, blockHeight) || type >= c_bits.size() || blockWidth == 0 ||
            blockHeight == 0 || width == 0 || height == 0)
            return true;
        const uint64_t blocks = ((width + blockWidth - 1) / blockWidth) * ((height + blockHeight - 1) / blockHeight);
        const uint64_t blockBytes = (blockWidth * blockHeight * c_bits[type] + 7) / 8;
        const uint64_t end = (dataHigh << 32 | dataLow) + blocks * blockBytes * bands;
        const std::filesystem::path spill = path.parent_path() / name;
        needed[spill] = std::max(needed[spill], end);
        return true;
    });
    std::vector<SpillFile> files;
    for (const auto& [spill, bytes] : needed)
        files.push_back({spill, bytes});
    return files;
}

std::optional<uint64_t> BytesDeclared(const std::filesystem::path& path) {
    return BytesDeclared(path, std::ifstream(path, std::ios::binary));
}

std::optional<uint64_t> BytesDeclared(const std::filesystem::path& path, std::ifstream stream) {
    std::error_code unreadable;
    const uintmax_t size = std::filesystem::file_size(path, unreadable);
    if (unreadable)
        return std::nullopt;
    FileBytes file(std::move(stream), size);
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
