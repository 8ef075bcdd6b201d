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
constexpr char c_guidType = 10, c_globalIdType = 11;

template <class Number>
Number HeaderNumber(const File& file, size_t offset) {
    String bytes(sizeof(Number), '\0');
    file.ReadAt(offset, bytes.data(), bytes.size());
    return LoadLittle<Number>(bytes, 0);
}

/// The description of a field starts with its name and its alias, each after its length, and then its type.
void Retype(const fs::path& table, StringView field, char from, char to) {
    File file(table, File::Mode::Update);
    const uint64_t start = HeaderNumber<uint64_t>(file, c_fieldsOffsetAt);
    String fields(std::min<uint64_t>(HeaderNumber<uint32_t>(file, start), file.Stamp().size), '\0');
    file.ReadAt(start, fields.data(), fields.size());

    const String utf16 = ToUtf16(field), name = static_cast<char>(utf16.size() / 2) + utf16;
    for (size_t at = fields.find(name); at != String::npos; at = fields.find(name, at + 1)) {
        const size_t aliasAt = at + name.size(), typeAt = aliasAt + 1 + 2 * static_cast<uint8_t>(fields[aliasAt]);
        if (typeAt < fields.size() && fields[typeAt] == from)
            return file.WriteAt(start + typeAt, {&to, 1});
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

}  // namespace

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
    Retype(table, field, c_globalIdType, c_guidType);
}

void RevealGlobalId(const fs::path& table, StringView field) {
    Retype(table, field, c_guidType, c_globalIdType);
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
