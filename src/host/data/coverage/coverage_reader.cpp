/*
 * Reads the parts of a coverage that are handled without GDAL into one `Contents`, and stamps the
 * files so that changes are noticed. `ForEachRecord` checks a file's header and cuts the rest into
 * records; a `CoverReader` bounded to one record hands out its numbers, which `ReadArcs` and
 * `ReadTexts` must ask for in the order in which they are stored. `ReadCoverage` takes arcs, texts
 * and projection from the folder first, then the INFO tables, whose text items join texts already
 * read. A missing arc or projection file leaves its part empty, while a record that does not fit
 * throws.
 */
#include "host/data/coverage/coverage.h"
#include "host/data/coverage/info_directory.h"
#include "host/data/files/bytes.h"
#include "host/data/messages.h"
#include "platform/directories.h"
#include "platform/error.h"

namespace kessaline::coverage {
namespace fs = std::filesystem;
namespace {

constexpr size_t c_headerSize = 100;
constexpr int32_t c_signature = 9993;

Error Damaged(const fs::path& path) {
    return Error(msg::CannotOpen(path.string()).With("The file is damaged."));
}

/// Reads the big-endian numbers of a file of a coverage in order; a number beyond its end is damage.
class CoverReader {
public:
    // The reader keeps a reference to the path and a view of the bytes, so both must outlive it;
    // `end` is the end of its record, not of the file.
    CoverReader(const fs::path& path, StringView bytes, size_t at, size_t end, Precision precision)
        : m_path(path), m_bytes(bytes), m_at(at), m_end(end), m_precision(precision) {}

    int32_t Int() { return Take<int32_t>(); }
    int16_t Short() { return Take<int16_t>(); }
    double Real() { return m_precision == Precision::Double ? Take<double>() : Take<float>(); }
    float Single() { return Take<float>(); }
    WKSPoint Point() {
        const double x = Real();
        return {x, Real()};
    }
    String Characters(size_t count) {
        // Text fills whole groups of 4 bytes: 5 characters take (5 + 3) / 4 * 4 = 8. The padding
        // is skipped too, or the numbers after it would be read from the wrong place.
        const size_t padded = (count + 3) / 4 * 4;
        Need(padded);
        String text(m_bytes.substr(m_at, count));
        m_at += padded;
        return text;
    }
    /// A count of things of at least `size` bytes each that the rest can hold.
    size_t Count(int32_t count, size_t size) {
        // Dividing what is left avoids a product that could overflow, and stops a damaged count
        // before memory is reserved for it. With 40 bytes left and points of 16, a count of 2
        // passes and 3 throws.
        if (count < 0 || static_cast<size_t>(count) > (m_end - m_at) / size)
            throw Damaged(m_path);
        return static_cast<size_t>(count);
    }
    size_t PointSize() const { return m_precision == Precision::Double ? 16 : 8; }

private:
    template <class Number>
    Number Take() {
        Need(sizeof(Number));
        const Number value = LoadBig<Number>(m_bytes, m_at);
        m_at += sizeof(Number);
        return value;
    }
    void Need(size_t size) const {
        if (m_at + size > m_end)
            throw Damaged(m_path);
    }

    const fs::path& m_path;
    StringView m_bytes;
    size_t m_at, m_end;
    Precision m_precision;
};

/// The records of a file that its header opens: each a number, a length in 16-bit words and as many words.
template <class ReadRecord>
void ForEachRecord(const fs::path& path, ReadRecord&& read) {
    const String bytes = ReadFile(path);
    if (bytes.size() < c_headerSize || LoadBig<int32_t>(bytes, 0) != c_signature)
        throw Damaged(path);
    // Above 1000 the coordinates are doubles.
    const Precision precision = LoadBig<int32_t>(bytes, 4) > 1000 ? Precision::Double : Precision::Single;
    for (size_t at = c_headerSize; at + 8 <= bytes.size();) {
        // The length is widened before it is doubled, as twice a large 32-bit count would
        // overflow. A length of 26 words is 52 bytes, so that record ends 60 bytes after its
        // start.
        const auto length = static_cast<int64_t>(LoadBig<int32_t>(bytes, at + 4)) * 2;
        if (length < 0 || at + 8 + static_cast<size_t>(length) > bytes.size())
            throw Damaged(path);
        const size_t end = at + 8 + static_cast<size_t>(length);
        CoverReader record(path, bytes, at + 8, end, precision);
        read(record);
        // The next record starts where the length says, whatever the callback left unread.
        at = end;
    }
}

std::vector<Arc> ReadArcs(const fs::path& path) {
    std::vector<Arc> arcs;
    ForEachRecord(path, [&](CoverReader& record) {
        Arc& arc = arcs.emplace_back();
        arc.userId = record.Int();
        arc.fromNode = record.Int();
        arc.toNode = record.Int();
        arc.leftPolygon = record.Int();
        arc.rightPolygon = record.Int();
        const size_t count = record.Count(record.Int(), record.PointSize());
        arc.points.reserve(count);
        for (size_t k = 0; k < count; ++k)
            arc.points.push_back(record.Point());
    });
    return arcs;
}

TextSubclass ReadTexts(const fs::path& path) {
    constexpr int c_justifications = 20;
    TextSubclass subclass{.name = path.stem().string()};
    ForEachRecord(path, [&](CoverReader& record) {
        Text& text = subclass.texts.emplace_back();
        text.userId = record.Int();
        text.level = record.Int();
        // Values that are not kept are still read, as a read is what moves the position on to the
        // next one.
        record.Single();
        text.symbol = record.Int();
        const int32_t linePoints = record.Int();
        record.Int();
        const int32_t characters = record.Int();
        record.Int();  // the points of an arrow, which follow the line's and which nothing here draws
        for (int k = 0; k < c_justifications; ++k) {
            const int16_t code = record.Short();
            if (k == 0)
                text.horizontal = code;
        }
        for (int k = 0; k < c_justifications; ++k) {
            const int16_t code = record.Short();
            if (k == 0)
                text.vertical = code;
        }
        text.height = record.Real();
        record.Real();
        record.Real();
        text.text = record.Characters(record.Count(characters, 1));
        const size_t count = record.Count(linePoints, record.PointSize());
        for (size_t k = 0; k < count; ++k)
            text.line.push_back(record.Point());
    });
    return subclass;
}

const Item* FindItem(const InfoTable& table, StringView name) {
    const auto found =
        std::ranges::find_if(table.items, [&](const Item& item) { return EqualsNoCase(item.name, name); });
    return found == table.items.end() ? nullptr : &*found;
}

int32_t IntegerAt(const std::vector<Variant>& row, size_t column) {
    // A column past the row's end reads as 0, and so does a value that gives no integer, so a
    // missing item does not stop the reading.
    return column < row.size() ? static_cast<int32_t>(row[column].ToInteger().value_or(0)) : 0;
}

double RealAt(const std::vector<Variant>& row, size_t column) {
    return column < row.size() ? row[column].ToDouble().value_or(0) : 0;
}

/// The user's items of a subclass's table: those after its `standard` first ones.
InfoTable UserItems(const InfoTable& table, size_t standard) {
    InfoTable user{.suffix = table.suffix};
    if (table.items.size() <= standard)
        return user;
    user.items.assign(table.items.begin() + static_cast<ptrdiff_t>(standard), table.items.end());
    // The `min` lets a row shorter than the standard items give an empty row, which keeps the rows
    // in step with the features. For a NAT table of 5 items, 3 are standard and the last 2 are the
    // user's.
    for (const std::vector<Variant>& row : table.rows)
        user.rows.emplace_back(row.begin() + static_cast<ptrdiff_t>(std::min(standard, row.size())), row.end());
    return user;
}

}  // namespace

Contents ReadCoverage(const fs::path& folder) {
    Contents contents;
    std::error_code ignored;
    if (fs::is_regular_file(folder / "arc.adf", ignored))
        contents.arcs = ReadArcs(folder / "arc.adf");
    for (const fs::directory_entry& entry : fs::directory_iterator(folder, ignored)) {
        if (entry.path().extension() == ".txt" && entry.is_regular_file(ignored))
            contents.texts.push_back(ReadTexts(entry.path()));
    }
    // The order in which a folder lists its files is not fixed; sorting gives the same order at
    // each reading.
    std::ranges::sort(contents.texts, {}, &TextSubclass::name);
    if (fs::is_regular_file(folder / "prj.adf", ignored))
        contents.projection = ReadFile(folder / "prj.adf");

    const String cover = ToUpper(folder.filename().string());
    const InfoDirectory info(folder.parent_path() / "info");
    // A SEC table may be listed before its RAT table, so the sections wait here until the routes
    // are known.
    std::map<String, InfoTable, LessNoCase> sections;
    for (const InfoDirectory::Entry& entry : info.Tables()) {
        // The dot is compared as well: for ROADS the prefix is "ROADS.", so the tables of ROADS2
        // do not match.
        if (!EqualsNoCase(StringView(entry.name).substr(0, std::min(entry.name.size(), cover.size() + 1)), cover + "."))
            continue;
        const String suffix = ToUpper(StringView(entry.name).substr(cover.size() + 1));
        // RATBUS gives "bus" and a plain AAT gives an empty name; the `min` keeps the start within
        // a suffix shorter than 3.
        const String name = ToLower(StringView(suffix).substr(std::min<size_t>(3, suffix.size())));
        if (suffix == "NAT") {
            const InfoTable table = info.Read(entry);
            // The first three columns are standard; the second goes unread, because a node's
            // number is its place among the rows.
            for (const std::vector<Variant>& row : table.rows)
                contents.nodes.push_back({.userId = IntegerAt(row, 2), .arc = IntegerAt(row, 0)});
            contents.nodeAttributes = UserItems(table, 3);
        } else if (suffix.starts_with("RAT") && !name.empty()) {
            const InfoTable table = info.Read(entry);
            RouteSystem& system = contents.routes.emplace_back(RouteSystem{.name = name});
            for (const std::vector<Variant>& row : table.rows)
                system.routes.push_back(IntegerAt(row, 1));
            system.attributes = UserItems(table, 2);
        } else if (suffix.starts_with("SEC") && !name.empty()) {
            sections[name] = info.Read(entry);
        } else if (suffix.starts_with("TAT") && !name.empty()) {
            // Texts were named after their files, and the table's items are dropped when no file
            // of that name was read.
            const auto subclass = std::ranges::find(contents.texts, name, &TextSubclass::name);
            if (subclass != contents.texts.end())
                subclass->attributes = UserItems(info.Read(entry), 2);
        }
    }
    for (RouteSystem& system : contents.routes) {
        const auto found = sections.find(system.name);
        if (found == sections.end())
            continue;
        const InfoTable& table = found->second;
        const auto column = [&](StringView item) -> size_t {
            const Item* found = FindItem(table, item);
            // A missing item gets the column after the last one, which `IntegerAt` and `RealAt`
            // read as 0.
            return found ? static_cast<size_t>(found - table.items.data()) : table.items.size();
        };
        const size_t route = column("ROUTELINK#"), arc = column("ARCLINK#"), fromMeasure = column("F-MEAS"),
                     toMeasure = column("T-MEAS"), fromPosition = column("F-POS"), toPosition = column("T-POS");
        for (const std::vector<Variant>& row : table.rows)
            system.sections.push_back({.route = IntegerAt(row, route),
                                       .arc = IntegerAt(row, arc),
                                       .fromMeasure = RealAt(row, fromMeasure),
                                       .toMeasure = RealAt(row, toMeasure),
                                       .fromPosition = RealAt(row, fromPosition),
                                       .toPosition = RealAt(row, toPosition)});
    }
    std::ranges::sort(contents.routes, {}, &RouteSystem::name);
    return contents;
}

FileStamp CoverageStamp(const fs::path& folder) {
    std::error_code ignored;
    FileStamp stamp = FileStamp::Of(folder);
    const auto add = [&](const fs::path& files) {
        for (const fs::directory_entry& entry : fs::directory_iterator(files, ignored)) {
            const FileStamp file = FileStamp::Of(entry.path());
            // Sum, exclusive or and maximum give the same result in whatever order the files are
            // listed.
            stamp.size += file.size;
            stamp.inode ^= file.inode;
            stamp.modified = std::max(stamp.modified, file.modified);
        }
    };
    if (!fs::is_directory(folder, ignored))
        return stamp;
    add(folder);
    // The info folder is shared by the coverages beside this one, so a change to the tables of one
    // of those changes this stamp too, at the price of a reading that was not needed.
    if (const fs::path info = folder.parent_path() / "info"; fs::is_directory(info, ignored))
        add(info);
    return stamp;
}

}  // namespace kessaline::coverage
