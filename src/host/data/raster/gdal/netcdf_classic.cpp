#include "host/data/raster/gdal/netcdf_classic.h"

#include <algorithm>
#include <array>
#include <fstream>
#include <utility>
#include <vector>

namespace kessaline {
namespace {

/// Reads the header's numbers, big-endian, from its bytes; false once they end.
class HeaderReader {
public:
    HeaderReader(std::vector<unsigned char> bytes, int version) : m_bytes(std::move(bytes)), m_version(version) {}

    bool Read(int size, uint64_t& value) {
        if (m_at + static_cast<size_t>(size) > m_bytes.size()) {
            m_ranOut = true;
            return false;
        }
        value = 0;
        for (int i = 0; i < size; ++i)
            value = (value << 8) | m_bytes[m_at++];
        return true;
    }
    /// A count of elements or a length: 8 bytes in CDF-5, else 4.
    bool Count(uint64_t& value) { return Read(m_version == 5 ? 8 : 4, value); }
    /// The offset of a variable's cells: 4 bytes in CDF-1, else 8.
    bool Offset(uint64_t& value) { return Read(m_version == 1 ? 4 : 8, value); }
    bool Skip(uint64_t size) {
        // Names and values are padded to 4 bytes.
        const uint64_t padded = (size + 3) / 4 * 4;
        if (padded > m_bytes.size() - m_at) {
            m_ranOut = true;
            return false;
        }
        m_at += static_cast<size_t>(padded);
        return true;
    }
    bool Name() {
        uint64_t length = 0;
        return Count(length) && Skip(length);
    }
    /// A list's tag and its count; an absent list has a tag of 0.
    bool List(uint64_t expectedTag, uint64_t& count) {
        uint64_t tag = 0;
        if (!Read(4, tag) || !Count(count))
            return false;
        return tag == expectedTag || (tag == 0 && count == 0);
    }
    bool Attributes() {
        uint64_t count = 0;
        if (!List(c_attributeTag, count))
            return false;
        for (uint64_t i = 0; i < count; ++i) {
            uint64_t type = 0, values = 0;
            if (!Name() || !Read(4, type) || !Count(values) || !Skip(values * TypeSize(type)))
                return false;
        }
        return true;
    }

    static uint64_t TypeSize(uint64_t type) {
        switch (type) {
            case 1:
            case 2:
            case 7: return 1;
            case 3:
            case 8: return 2;
            case 4:
            case 5:
            case 9: return 4;
            default: return 8;
        }
    }

    static constexpr uint64_t c_dimensionTag = 0x0A, c_variableTag = 0x0B, c_attributeTag = 0x0C;

    /// Whether the bytes ended before the header did.
    bool RanOut() const { return m_ranOut; }
    size_t Size() const { return m_bytes.size(); }

private:
    std::vector<unsigned char> m_bytes;
    int m_version;
    size_t m_at = 4;
    bool m_ranOut = false;
};

}  // namespace

/// The same, from the header's first bytes, which `header` reads; none also where they end before the header does.
static std::optional<uint64_t> BytesNeeded(HeaderReader& header) {
    uint64_t records = 0, dimensionCount = 0;
    if (!header.Count(records) || !header.List(HeaderReader::c_dimensionTag, dimensionCount))
        return std::nullopt;
    // A file written as a stream does not say how many records it holds.
    const bool streamed = records == 0xFFFFFFFF || records == UINT64_MAX;
    std::vector<uint64_t> lengths;
    for (uint64_t i = 0; i < dimensionCount; ++i) {
        uint64_t length = 0;
        if (!header.Name() || !header.Count(length))
            return std::nullopt;
        lengths.push_back(length);
    }
    uint64_t variableCount = 0;
    if (!header.Attributes() || !header.List(HeaderReader::c_variableTag, variableCount))
        return std::nullopt;
    struct Variable {
        uint64_t size = 0, begin = 0;
        bool record = false;
    };
    std::vector<Variable> variables;
    uint64_t recordSize = 0;
    for (uint64_t i = 0; i < variableCount; ++i) {
        uint64_t dimensions = 0, type = 0;
        Variable variable;
        if (!header.Name() || !header.Count(dimensions))
            return std::nullopt;
        for (uint64_t d = 0; d < dimensions; ++d) {
            uint64_t id = 0;
            if (!header.Count(id) || id >= lengths.size())
                return std::nullopt;
            if (d == 0 && lengths[id] == 0)
                variable.record = true;
        }
        if (!header.Attributes() || !header.Read(4, type) || !header.Count(variable.size) ||
            !header.Offset(variable.begin))
            return std::nullopt;
        if (variable.record)
            recordSize += variable.size;
        variables.push_back(variable);
    }
    uint64_t needed = 0;
    for (const Variable& variable : variables) {
        // A size that the header could not hold is given as its largest value: the file's length is then unknown.
        if (variable.size >= 0xFFFFFFFC)
            return std::nullopt;
        if (!variable.record)
            needed = std::max(needed, variable.begin + variable.size);
        else if (!streamed && records > 0)
            needed = std::max(needed, variable.begin + (records - 1) * recordSize + variable.size);
    }
    return needed;
}

std::optional<uint64_t> NetcdfClassicBytesNeeded(const std::filesystem::path& file) {
    std::ifstream stream(file, std::ios::binary);
    return NetcdfClassicBytesNeeded(stream);
}

std::optional<uint64_t> NetcdfClassicBytesNeeded(std::istream& stream) {
    // Another file is told by its first bytes, without reading its header.
    std::array<char, 4> magic{};
    stream.clear();
    stream.seekg(0);
    if (!stream.read(magic.data(), magic.size()) || magic[0] != 'C' || magic[1] != 'D' || magic[2] != 'F' ||
        (magic[3] != 1 && magic[3] != 2 && magic[3] != 5))
        return std::nullopt;
    // Most headers are short; one of many attributes is read further, and one beyond that not at all.
    for (const std::streamsize length : {std::streamsize(64) << 10, std::streamsize(4) << 20}) {
        std::vector<unsigned char> bytes(static_cast<size_t>(length));
        stream.clear();
        stream.seekg(0);
        stream.read(reinterpret_cast<char*>(bytes.data()), length);
        bytes.resize(static_cast<size_t>(stream.gcount()));
        if (bytes.size() < 8 || bytes[0] != 'C' || bytes[1] != 'D' || bytes[2] != 'F' ||
            (bytes[3] != 1 && bytes[3] != 2 && bytes[3] != 5))
            return std::nullopt;
        const bool whole = std::cmp_less(bytes.size(), length);
        const int version = bytes[3];
        HeaderReader header(std::move(bytes), version);
        if (std::optional<uint64_t> needed = BytesNeeded(header))
            return needed;
        // A file that ends within its header holds less than the header goes on to describe.
        if (whole)
            return header.RanOut() ? std::optional<uint64_t>(header.Size() + 4) : std::nullopt;
    }
    return std::nullopt;
}

}  // namespace kessaline
