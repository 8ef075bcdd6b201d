/*
 * Converts coverage tables to and from fixed-width, big-endian records: a directory of 380-byte
 * entries, and for each table a file of 144-byte item definitions and one of packed rows. To read,
 * Tables parses arc.dir and Read follows one of its entries to the two files. To write, Stage puts
 * a table under a new number and returns its entry, and ListingWith merges such entries into the
 * bytes of a new arc.dir; neither writes arc.dir itself. The layout is spelled out twice, by the
 * append helpers and by loads at fixed positions, so both must change together.
 */
#include "host/data/coverage/info_directory.h"

#include <cmath>
#include <cstring>

#include "host/data/coverage/coverage_journal.h"
#include "host/data/files/bytes.h"
#include "host/data/messages.h"
#include "platform/directories.h"
#include "platform/error.h"

namespace kessaline::coverage {
namespace fs = std::filesystem;
namespace {

constexpr size_t c_entrySize = 380, c_itemSize = 144;
constexpr size_t c_nameSize = 32, c_fileNameSize = 8;

// Adds exactly `size` bytes whatever the length of the text: longer text is cut, shorter text is
// filled with blanks. Later fields sit at fixed positions and rely on this.
void AppendPadded(String& bytes, StringView text, size_t size) {
    const size_t kept = std::min(size, text.size());
    bytes.append(text.data(), kept);
    bytes.append(size - kept, ' ');
}

// Drops blanks and NULs at the end but keeps leading blanks. The explicit length 2 is needed
// because a NUL would otherwise end the set of characters.
String Trimmed(StringView text) {
    const size_t end = text.find_last_not_of(StringView(" \0", 2));
    return String(end == StringView::npos ? StringView() : text.substr(0, end + 1));
}

String FileName(int number) {
    return Format("arc{:04}", number);
}

// Values are packed without gaps, so a record is the plain sum of its widths. This holds only if
// AppendValue writes `width` bytes: 2 or 4 for Integer, 4 or 8 for Float, 8 for Date.
int RecordSize(const InfoTable& table) {
    int size = 0;
    for (const Item& item : table.items)
        size += item.width;
    return size;
}

String ItemDefinitions(const InfoTable& table) {
    String bytes;
    // Offsets in the file count from 1, and Read subtracts the 1 again. Widths 4, 8 and 2 give
    // offsets 1, 5 and 13.
    int offset = 1;
    for (size_t i = 0; i < table.items.size(); ++i) {
        const Item& item = table.items[i];
        AppendPadded(bytes, item.name, 16);
        // These 13 numbers fill bytes 16 to 41. Read takes the width at 16, the offset at 20, the
        // output width at 26, the decimals at 28 and the type at 30, so their order is fixed. With
        // the name and the fill below, a definition comes to 16 + 26 + 16 + 56 + 2 + 28 = 144
        // bytes.
        for (const int value : {item.width, -1, offset, 4, -1, item.outputWidth, item.decimals,
                                static_cast<int>(item.type), -1, -1, -1, -1, -1})
            AppendBig<int16_t>(bytes, static_cast<int16_t>(value));
        bytes.append(16, ' ');
        bytes.append(56, '\0');
        AppendBig<int16_t>(bytes, static_cast<int16_t>(i + 1));
        bytes.append(28, '\0');
        offset += item.width;
    }
    return bytes;
}

void AppendValue(String& bytes, const Item& item, const Variant& value) {
    switch (item.type) {
        case ItemType::Integer: {
            // Numbers have no null on disk: a null or unconvertible value is stored as 0 and reads
            // back as 0.
            const int64_t number = value.ToInteger().value_or(0);
            // Clamping comes before the narrowing cast, so 70000 in a 2-byte item becomes 32767
            // instead of wrapping to 4464.
            if (item.width == 2)
                AppendBig<int16_t>(bytes, static_cast<int16_t>(std::clamp<int64_t>(number, INT16_MIN, INT16_MAX)));
            else
                AppendBig<int32_t>(bytes, static_cast<int32_t>(std::clamp<int64_t>(number, INT32_MIN, INT32_MAX)));
            return;
        }
        case ItemType::Float: {
            const double number = value.ToDouble().value_or(0);
            if (item.width == 4)
                AppendBig<float>(bytes, static_cast<float>(number));
            else
                AppendBig<double>(bytes, number);
            return;
        }
        case ItemType::Date: {
            const std::optional<DateTime> date = value.ToDate();
            const CivilTime civil = date ? date->Civil() : CivilTime{};
            // A missing date becomes eight blanks, which ValueOf turns back into null.
            AppendPadded(bytes, date ? Format("{:04}{:02}{:02}", civil.year, civil.month, civil.day) : String(), 8);
            return;
        }
        case ItemType::Character:
            AppendPadded(bytes, value.IsNull() ? StringView() : LeftBytes(value.ToText(), item.width), item.width);
            return;
    }
}

// The reverse of AppendValue for the bytes of one item. A number of an unsupported width gives
// null instead of an error. Text loses its trailing blanks, so a null text comes back as an empty
// one.
Variant ValueOf(const Item& item, StringView bytes) {
    switch (item.type) {
        case ItemType::Integer:
            return bytes.size() == 2   ? Variant(int64_t{LoadBig<int16_t>(bytes, 0)})
                   : bytes.size() == 4 ? Variant(int64_t{LoadBig<int32_t>(bytes, 0)})
                                       : Variant();
        case ItemType::Float:
            return bytes.size() == 4   ? Variant(double{LoadBig<float>(bytes, 0)})
                   : bytes.size() == 8 ? Variant(LoadBig<double>(bytes, 0))
                                       : Variant();
        case ItemType::Date: {
            const String text = Trimmed(bytes);
            if (text.size() != 8 || !std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; }))
                return Variant();
            // Eight digits are split by division: 20240315 gives year 2024, month 202403 % 100 = 3
            // and day 15.
            const int number = static_cast<int>(ParseInteger(text).value_or(0));
            const std::optional<DateTime> date =
                DateTime::FromCivil({.year = number / 10000, .month = number / 100 % 100, .day = number % 100});
            return date ? Variant(*date) : Variant();
        }
        default: return Variant(Trimmed(bytes));
    }
}

String Records(const InfoTable& table) {
    String bytes;
    for (const std::vector<Variant>& row : table.rows) {
        // A row shorter than the item list is filled up with nulls, so that each record keeps the
        // same length and Read can find record n at n times the size.
        for (size_t i = 0; i < table.items.size(); ++i)
            AppendValue(bytes, table.items[i], i < row.size() ? row[i] : Variant());
    }
    return bytes;
}

void AppendEntry(String& bytes, const InfoDirectory::Entry& entry) {
    // An entry that came from arc.dir goes back byte for byte, which preserves the parts of its
    // 380 bytes that this code does not interpret.
    if (!entry.stored.empty()) {
        bytes.append(entry.stored);
        return;
    }
    // The buffer may already hold earlier entries, so the final fill to 380 bytes is measured from
    // here.
    const size_t start = bytes.size();
    AppendPadded(bytes, entry.name, c_nameSize);
    AppendPadded(bytes, ToUpper(FileName(entry.number)), c_fileNameSize);
    AppendBig<int16_t>(bytes, static_cast<int16_t>(entry.itemCount));
    AppendBig<int16_t>(bytes, static_cast<int16_t>(entry.recordSize));
    bytes.append(18, '\0');
    AppendBig<int16_t>(bytes, 0);
    AppendBig<int32_t>(bytes, static_cast<int32_t>(entry.recordCount));
    bytes.append(10, '\0');
    bytes.append(2, entry.external ? 'X' : ' ');
    bytes.resize(start + c_entrySize, '\0');
}

}  // namespace

InfoDirectory::InfoDirectory(fs::path folder, bool forWriting) : m_folder(std::move(folder)) {
    if (!forWriting)
        return;
    // A folder that already exists is no failure here.
    std::error_code failure;
    fs::create_directories(m_folder, failure);
    if (failure)
        throw Error(msg::CannotCreateOutput(m_folder.string()).With(failure.message()));
}

std::vector<InfoDirectory::Entry> InfoDirectory::Tables() const {
    std::vector<Entry> entries;
    const fs::path path = m_folder / "arc.dir";
    std::error_code missing;
    // Without arc.dir the folder simply has no tables. An incomplete entry at the end of the file
    // is ignored below.
    if (!fs::exists(path, missing))
        return entries;
    const String bytes = ReadFile(path);
    for (size_t at = 0; at + c_entrySize <= bytes.size(); at += c_entrySize) {
        const StringView entry = StringView(bytes).substr(at, c_entrySize);
        // Entries with a nonzero number here are passed over, and so they are also absent from
        // what ListingWith builds.
        if (LoadBig<int16_t>(entry, 62) != 0)
            continue;
        const String file = ToLower(Trimmed(entry.substr(c_nameSize, c_fileNameSize)));
        // The number of its files, "arc0001.dat" and "arc0001.nit"; -1 for a name of no such form.
        int number = -1;
        if (const auto digits =
                file.size() == 7 && file.starts_with("arc") ? ParseInteger(file.substr(3)) : std::nullopt;
            digits && *digits >= 0)
            number = static_cast<int>(*digits);
        entries.push_back({.name = Trimmed(entry.substr(0, c_nameSize)),
                           .number = number,
                           .itemCount = LoadBig<int16_t>(entry, 40),
                           .recordSize = LoadBig<int16_t>(entry, 42),
                           .recordCount = LoadBig<int32_t>(entry, 64),
                           .external = entry.substr(78, 2) == "XX",
                           .stored = String(entry)});
    }
    return entries;
}

InfoTable InfoDirectory::Read(const Entry& entry) const {
    const fs::path items = m_folder / (FileName(entry.number) + ".nit");
    const fs::path records = m_folder / (FileName(entry.number) + ".dat");
    const auto damaged = [&](const fs::path& path) {
        return Error(msg::CannotOpen(path.string()).With("The file is damaged."));
    };
    std::error_code missing;
    // The records of an external table lie outside this folder and the entry does not hold their
    // path, so it is refused like one without a usable number.
    if (entry.number < 0 || entry.external || !fs::exists(items, missing) || !fs::exists(records, missing))
        throw damaged(items);
    // The suffix keeps its dot: "ROADS.AAT" gives ".AAT". Without a dot, `find` returns npos,
    // which the minimum turns into the name's length and so an empty suffix.
    InfoTable table{.suffix = String(StringView(entry.name).substr(std::min(entry.name.find('.'), entry.name.size())))};
    const String definitions = ReadFile(items);
    std::vector<int> offsets;
    for (size_t at = 0; at + c_itemSize <= definitions.size() && std::ssize(table.items) < entry.itemCount;
         at += c_itemSize) {
        const StringView definition = StringView(definitions).substr(at, c_itemSize);
        Item item{.name = Trimmed(definition.substr(0, 16)),
                  .type = static_cast<ItemType>(LoadBig<int16_t>(definition, 30)),
                  .width = LoadBig<int16_t>(definition, 16),
                  .outputWidth = LoadBig<int16_t>(definition, 26),
                  .decimals = LoadBig<int16_t>(definition, 28)};
        const int offset = LoadBig<int16_t>(definition, 20) - 1;
        // Each item must lie within the record, since the loop over the records cuts by these
        // offsets without checking again.
        if (item.width <= 0 || offset < 0 || offset + item.width > entry.recordSize)
            throw damaged(items);
        offsets.push_back(offset);
        table.items.push_back(std::move(item));
    }
    const String bytes = ReadFile(records);
    const auto size = static_cast<size_t>(entry.recordSize);
    // Dividing the file size avoids a product that could overflow. With 100 bytes and records of
    // 12, at most 8 records are accepted; bytes beyond the counted records are ignored.
    if (size == 0 || entry.recordCount < 0 || static_cast<size_t>(entry.recordCount) > bytes.size() / size)
        throw damaged(records);
    for (int64_t r = 0; r < entry.recordCount; ++r) {
        const StringView record = StringView(bytes).substr(static_cast<size_t>(r) * size, size);
        std::vector<Variant>& row = table.rows.emplace_back();
        for (size_t i = 0; i < table.items.size(); ++i)
            row.push_back(
                ValueOf(table.items[i], record.substr(static_cast<size_t>(offsets[i]), table.items[i].width)));
    }
    return table;
}

InfoDirectory::Entry InfoDirectory::Stage(const String& name, const InfoTable& table,
                                          const std::optional<fs::path>& records,
                                          const std::function<void(const fs::path&)>& staging) {
    // The directory is consulted until a number is known; afterwards the member counts on, so
    // several tables staged before arc.dir is rewritten get different numbers.
    if (m_lastNumber < 0) {
        for (const Entry& entry : Tables())
            m_lastNumber = std::max(m_lastNumber, entry.number);
    }
    std::error_code ignored;
    int number = m_lastNumber + 1;
    // Files that arc.dir does not list also block a number. If the highest listed is 5 and
    // arc0006.dat exists, the table gets 7; gaps below 5 are not reused.
    while (fs::exists(m_folder / (FileName(number) + ".nit"), ignored) ||
           fs::exists(m_folder / (FileName(number) + ".dat"), ignored))
        ++number;
    m_lastNumber = number;

    const fs::path items = m_folder / (FileName(number) + ".nit");
    const fs::path data = records.value_or(m_folder / (FileName(number) + ".dat"));
    // Both announcements come before the first write, so the caller knows the paths even if
    // writing fails halfway. A records path that the caller gave is not announced.
    staging(items);
    if (!records)
        staging(data);
    WriteNewFile(items, ItemDefinitions(table));
    WriteNewFile(data, Records(table));
    return {.name = name,
            .number = number,
            .itemCount = static_cast<int>(table.items.size()),
            .recordSize = RecordSize(table),
            .recordCount = std::ssize(table.rows),
            .external = records.has_value()};
}

InfoDirectory::Listing InfoDirectory::ListingWith(const String& cover, const std::vector<Entry>& entries) const {
    Listing listing;
    std::vector<Entry> kept;
    for (Entry& entry : Tables()) {
        // The dot must follow the cover's name directly: "ROADS" matches "roads.AAT" but not
        // "ROADS2.AAT". The length test comes first to keep the index in range.
        const bool ofCover = entry.name.size() > cover.size() && entry.name[cover.size()] == '.' &&
                             EqualsNoCase(StringView(entry.name).substr(0, cover.size()), cover);
        if (!ofCover) {
            kept.push_back(std::move(entry));
            continue;
        }
        // Files are only listed here, not deleted. For an external table just the items file is
        // named, as its records are not in this folder.
        listing.obsolete.push_back(m_folder / (FileName(entry.number) + ".nit"));
        if (!entry.external)
            listing.obsolete.push_back(m_folder / (FileName(entry.number) + ".dat"));
    }
    for (const Entry& entry : kept)
        AppendEntry(listing.bytes, entry);
    for (const Entry& entry : entries)
        AppendEntry(listing.bytes, entry);
    return listing;
}

}  // namespace kessaline::coverage
