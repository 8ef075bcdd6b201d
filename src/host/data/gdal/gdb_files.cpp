#include "host/data/gdal/gdb_files.h"

#include "host/data/files/bytes.h"
#include "host/data/files/file.h"
#include "host/data/files/text_encoding.h"
#include "platform/directories.h"

namespace kessaline {
namespace {

namespace fs = std::filesystem;

/// Where the header of a `.gdbtable` states its size and the place of its fields, and a `.gdbtablx` the highest id.
constexpr size_t c_tableSizeAt = 24, c_fieldsOffsetAt = 32, c_highestIdAt = 8;
/// The types of the fields of a `.gdbtable`, as its description of them numbers them.
enum GdbType : uint8_t {
    c_int16 = 0,
    c_int32 = 1,
    c_float32 = 2,
    c_float64 = 3,
    c_string = 4,
    c_dateTime = 5,
    c_objectId = 6,
    c_geometry = 7,
    c_binary = 8,
    c_raster = 9,
    c_guid = 10,
    c_globalId = 11,
    c_xml = 12,
    c_int64 = 13,
    c_date = 14,
    c_time = 15,
    c_dateTimeWithOffset = 16,
};

template <class Number>
Number HeaderNumber(const File& file, size_t offset) {
    String bytes(sizeof(Number), '\0');
    file.ReadAt(offset, bytes.data(), bytes.size());
    return LoadLittle<Number>(bytes, 0);
}

/// The description of a field starts with its name and its alias, each after its length, and then its type.
void Retype(const fs::path& table, StringView field, GdbType from, GdbType to) {
    File file(table, File::Mode::Update);
    const uint64_t start = HeaderNumber<uint64_t>(file, c_fieldsOffsetAt);
    String fields(std::min<uint64_t>(HeaderNumber<uint32_t>(file, start), file.Stamp().size), '\0');
    file.ReadAt(start, fields.data(), fields.size());

    const String utf16 = ToUtf16(field), name = static_cast<char>(utf16.size() / 2) + utf16;
    for (size_t at = fields.find(name); at != String::npos; at = fields.find(name, at + 1)) {
        const size_t aliasAt = at + name.size(), typeAt = aliasAt + 1 + 2 * static_cast<uint8_t>(fields[aliasAt]);
        if (typeAt < fields.size() && static_cast<uint8_t>(fields[typeAt]) == from) {
            const char type = static_cast<char>(to);
            return file.WriteAt(start + typeAt, {&type, 1});
        }
    }
}

/// The list of indexes starts with a count. Each entry is a name, some flags, what it is on, and two more bytes.
constexpr size_t c_countSize = 4, c_flagsSize = 12, c_trailerSize = 2;

struct Entry {
    TableIndex index;
    StringView bytes;
};

std::vector<Entry> ParseList(StringView content, const fs::path& file) {
    size_t at = 0;
    const auto take = [&](size_t size) {
        if (size > content.size() - at)
            throw DamagedFileError(file, "it ends too early");
        return content.substr(std::exchange(at, at + size), size);
    };
    const auto takeText = [&] { return FromUtf16(take(size_t{2} * LoadLittle<uint32_t>(take(c_countSize), 0))); };

    std::vector<Entry> entries;
    for (uint32_t count = LoadLittle<uint32_t>(take(c_countSize), 0); count > 0; --count) {
        const size_t start = at;
        TableIndex index{.name = takeText()};
        take(c_flagsSize);
        for (const String& term : Split(takeText(), ',')) {
            // Texts may be indexed as "LOWER(name)".
            const StringView field = StringView(term).substr(term.find('(') + 1);
            index.fields.emplace_back(Trim(field.substr(0, field.find(')'))));
        }
        take(c_trailerSize);
        entries.push_back({std::move(index), content.substr(start, at - start)});
    }
    return entries;
}

/// Bytes read in order, which throws `Short` where they end too early.
class ByteReader {
public:
    struct Short {};

    explicit ByteReader(StringView bytes) : m_bytes(bytes) {}

    StringView Take(size_t size) {
        if (size > m_bytes.size() - m_at)
            throw Short{};
        return m_bytes.substr(std::exchange(m_at, m_at + size), size);
    }
    template <class Number>
    Number Next() {
        return LoadLittle<Number>(Take(sizeof(Number)), 0);
    }
    /// A whole number in groups of seven bits, the lowest first, each but the last with its high bit set.
    uint64_t NextVarying() {
        uint64_t value = 0;
        for (int shift = 0; shift < 64; shift += 7) {
            const auto byte = Next<uint8_t>();
            value |= uint64_t{byte & 0x7Fu} << shift;
            if ((byte & 0x80) == 0)
                return value;
        }
        throw Short{};
    }
    size_t At() const { return m_at; }

private:
    StringView m_bytes;
    size_t m_at = 0;
};

/// Goes past what the description of a shape field holds after its type, and tells whether it may be null: two bytes
/// with its flags, its coordinate system, which of Z and M it has, the origins, scales and tolerances of its axes and
/// its extent, perhaps the ranges of Z and M, and then the sizes of the cells of its spatial index after a byte 0 and
/// their number.
bool SkipShapeField(ByteReader& reader) {
    reader.Next<uint8_t>();
    const bool nullable = (reader.Next<uint8_t>() & 1) != 0;
    reader.Take(reader.Next<uint16_t>());
    const auto axes = reader.Next<uint8_t>();
    const bool hasM = (axes & 2) != 0, hasZ = (axes & 4) != 0;
    reader.Take(8 * (3 + 2 * hasM + 2 * hasZ + 1 + hasM + hasZ + 4));
    for (int ranges = 0;; ++ranges) {
        const StringView marker = reader.Take(5);
        const auto cells = static_cast<uint8_t>(marker[1]);
        if (marker[0] == 0 && cells >= 1 && cells <= 3 && marker.substr(2) == StringView("\0\0\0", 3)) {
            reader.Take(size_t{8} * cells);
            return nullable;
        }
        if (ranges == 2)
            throw ByteReader::Short{};
        reader.Take(16 - 5);
    }
}

/// Where a field's value takes no room of its own or room after its length, 0 or -1; else the room that it takes.
int ValueSize(uint8_t type) {
    switch (type) {
        case c_int16: return 2;
        case c_int32:
        case c_float32: return 4;
        case c_float64:
        case c_dateTime:
        case c_int64:
        case c_date:
        case c_time: return 8;
        case c_dateTimeWithOffset: return 10;
        case c_guid:
        case c_globalId: return 16;
        case c_objectId: return 0;
        default: return -1;
    }
}

/// The days from 1899-12-30, the day 0 of the format, to 1970-01-01.
constexpr double c_epochDay = 25569;

}  // namespace

std::optional<GdbStoredDates> GdbStoredDates::Of(const fs::path& table) {
    try {
        GdbStoredDates dates;
        dates.m_rows = File(table, File::Mode::Read);
        dates.m_offsets = File(fs::path(table).replace_extension(".gdbtablx"), File::Mode::Read);
        const uint64_t start = HeaderNumber<uint64_t>(dates.m_rows, c_fieldsOffsetAt);
        const uint64_t size = HeaderNumber<uint32_t>(dates.m_rows, start);
        if (start > dates.m_rows.Stamp().size || size > dates.m_rows.Stamp().size - start)
            return std::nullopt;
        String bytes(size, '\0');
        dates.m_rows.ReadAt(start + 4, bytes.data(), bytes.size());
        ByteReader reader(bytes);
        reader.Take(8);
        for (auto count = reader.Next<uint16_t>(); count > 0; --count) {
            Column column;
            column.name = FromUtf16(reader.Take(size_t{2} * reader.Next<uint8_t>()));
            reader.Take(size_t{2} * reader.Next<uint8_t>());
            column.type = reader.Next<uint8_t>();
            if (column.type == c_geometry) {
                column.nullable = SkipShapeField(reader);
            } else if (column.type == c_string) {
                reader.Take(4);
                column.nullable = (reader.Next<uint8_t>() & 1) != 0;
                reader.Take(reader.NextVarying());
            } else if (column.type == c_objectId || column.type == c_binary || column.type == c_guid ||
                       column.type == c_globalId || column.type == c_xml) {
                reader.Take(1);
                const bool flagged = (reader.Next<uint8_t>() & 1) != 0;
                column.nullable = flagged && column.type != c_objectId;
            } else if (ValueSize(column.type) > 0) {
                reader.Take(1);
                column.nullable = (reader.Next<uint8_t>() & 1) != 0;
                reader.Take(reader.Next<uint8_t>());
            } else {
                return std::nullopt;
            }
            dates.m_columns.push_back(std::move(column));
        }
        // A description read wrongly would hardly end where the file says that it does, after at most a few bytes
        // that mark its end.
        if (bytes.size() - reader.At() > 8)
            return std::nullopt;
        return dates;
    } catch (const ByteReader::Short&) {
        return std::nullopt;
    } catch (const Error&) {
        return std::nullopt;
    }
}

std::optional<DateTime> GdbStoredDates::Read(ObjectId oid, StringView name) const {
    try {
        // The place of each row in the `.gdbtable`, in blocks of 1,024 ids, after a header that says how many blocks
        // there are, how many rows, and how many bytes a place takes; where blocks are left out, a map of them follows.
        const auto blocks = HeaderNumber<uint32_t>(m_offsets, 4), rows = HeaderNumber<uint32_t>(m_offsets, 8);
        const auto width = HeaderNumber<uint32_t>(m_offsets, 12);
        if (oid < 1 || oid > rows || width < 4 || width > 8)
            return std::nullopt;
        const uint64_t mapAt = 16 + uint64_t{blocks} * 1024 * width;
        uint64_t entry = static_cast<uint64_t>(oid - 1);
        if (const auto words = HeaderNumber<uint32_t>(m_offsets, mapAt); words > 0) {
            const uint64_t block = entry / 1024;
            if (block >= uint64_t{words} * 32 || words > m_offsets.Stamp().size)
                return std::nullopt;
            String map(size_t{4} * words, '\0');
            m_offsets.ReadAt(mapAt + 16, map.data(), map.size());
            const auto bit = [&](uint64_t at) { return (static_cast<uint8_t>(map[at / 8]) >> (at % 8) & 1) != 0; };
            if (!bit(block))
                return std::nullopt;
            uint64_t before = 0;
            for (uint64_t other = 0; other < block; ++other)
                before += bit(other);
            entry = before * 1024 + entry % 1024;
        }
        String place(8, '\0');
        m_offsets.ReadAt(16 + entry * width, place.data(), width);
        const auto offset = LoadLittle<uint64_t>(place, 0);
        if (offset == 0)
            return std::nullopt;
        const auto size = HeaderNumber<uint32_t>(m_rows, offset);
        if (offset > m_rows.Stamp().size || size > m_rows.Stamp().size - offset)
            return std::nullopt;
        String row(size, '\0');
        m_rows.ReadAt(offset + 4, row.data(), row.size());

        ByteReader reader(row);
        const auto nullable = std::ranges::count_if(m_columns, &Column::nullable);
        const StringView nulls = reader.Take(static_cast<size_t>(nullable + 7) / 8);
        for (size_t column = 0, flag = 0; column < m_columns.size(); ++column) {
            const auto& [own, type, mayBeNull] = m_columns[column];
            const bool isNull = mayBeNull && (static_cast<uint8_t>(nulls[flag / 8]) >> (flag % 8) & 1) != 0;
            flag += mayBeNull;
            if (EqualsNoCase(own, name)) {
                if (isNull || type != c_dateTime)
                    return std::nullopt;
                const double days = reader.Next<double>();
                if (!std::isfinite(days) || std::abs(days - c_epochDay) > 4e6)
                    return std::nullopt;
                return DateTime::FromMilliseconds(std::llround((days - c_epochDay) * 86'400'000));
            }
            if (isNull)
                continue;
            const int size = ValueSize(type);
            reader.Take(size >= 0 ? static_cast<size_t>(size) : reader.NextVarying());
        }
        return std::nullopt;
    } catch (const ByteReader::Short&) {
        return std::nullopt;
    } catch (const Error&) {
        return std::nullopt;
    }
}

ObjectId CheckGdbTableFiles(const fs::path& table) {
    const File rows(table, File::Mode::Read), offsets(fs::path(table).replace_extension(".gdbtablx"), File::Mode::Read);
    if (HeaderNumber<uint64_t>(rows, c_tableSizeAt) > rows.Stamp().size)
        throw DamagedFileError(table, "it ends too early");
    return HeaderNumber<uint32_t>(offsets, c_highestIdAt);
}

std::optional<ObjectId> ReadGdbHighestId(const fs::path& table) {
    try {
        return HeaderNumber<uint32_t>(File(fs::path(table).replace_extension(".gdbtablx"), File::Mode::Read),
                                      c_highestIdAt);
    } catch (const Error&) {
        return std::nullopt;
    }
}

void DisguiseGlobalId(const fs::path& table, StringView field) {
    Retype(table, field, c_globalId, c_guid);
}

void RevealGlobalId(const fs::path& table, StringView field) {
    Retype(table, field, c_guid, c_globalId);
}

std::vector<TableIndex> ReadGdbIndexList(const fs::path& file) {
    std::vector<TableIndex> indexes;
    if (IsRegularFile(file))
        std::ranges::transform(ParseList(ReadFile(file), file), std::back_inserter(indexes), &Entry::index);
    return indexes;
}

void RemoveFromGdbIndexList(const fs::path& file, StringView name) {
    const String content = ReadFile(file);
    std::vector<Entry> entries = ParseList(content, file);
    std::erase_if(entries, [&](const Entry& entry) { return entry.index.name == name; });
    String shortened;
    AppendLittle<uint32_t>(shortened, entries.size());
    for (const Entry& entry : entries)
        shortened += entry.bytes;
    ReplaceFile(file, shortened);
}

}  // namespace kessaline
