/*
 * Looks through the raw bytes or text of a map file for places where its contents contradict what
 * it declares, and names the first such place in a message. The functions outside the unnamed
 * namespaces are independent of one another: each takes a path, opens the file itself and keeps
 * nothing afterwards. Binary layouts are read through ReadAt and FlatTable, GPX and KML through
 * the tags that XmlTags yields, and TopoJSON through a parsed tree. Contradictions that would
 * spoil shapes or rows are thrown as errors, while features that would merely go unread come back
 * as a Message. A binary or TopoJSON file whose layout is not recognised passes without a word.
 */
#include "host/data/gdal/declared_layout.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "host/data/files/bytes.h"
#include "host/data/files/file.h"
#include "host/data/files/mapped_file.h"

namespace kessaline {
namespace {

namespace fs = std::filesystem;

/// The file beside `path` of its stem and this extension, in whatever case the folder has it.
std::optional<fs::path> Beside(const fs::path& path, StringView extension) {
    // Given an error code, the iterator is empty for a folder that cannot be opened, so such a
    // folder reads as one without the sidecar.
    std::error_code ignored;
    // A bare file name has an empty parent path, which cannot be iterated, so the current folder
    // stands in for it.
    for (const fs::directory_entry& entry :
         fs::directory_iterator(path.parent_path().empty() ? "." : path.parent_path(), ignored)) {
        const fs::path& other = entry.path();
        if (EqualsNoCase(other.stem().string(), path.stem().string()) &&
            EqualsNoCase(other.extension().string(), extension))
            return other;
    }
    return std::nullopt;
}

/// Reads `size` bytes at `offset`, or none where the file ends before them.
std::optional<String> ReadAt(std::ifstream& file, uint64_t offset, size_t size) {
    String bytes(size, '\0');
    // A read that met the end of the file leaves the stream failed, and every later seek would
    // fail with it, so the state is cleared first.
    file.clear();
    file.seekg(static_cast<std::streamoff>(offset));
    // A read that comes up short sets the fail state, so a caller gets either the full `size`
    // bytes or none.
    if (!file.read(bytes.data(), static_cast<std::streamsize>(size)))
        return std::nullopt;
    return bytes;
}

/// The tables of a flat buffer, read with every offset checked against its bytes: a field that lies outside reads as
/// absent.
class FlatTable {
public:
    static std::optional<FlatTable> Root(StringView bytes) {
        if (bytes.size() < 4)
            return std::nullopt;
        // The buffer begins with the position of its root table, as a 32-bit number.
        return At(bytes, LoadLittle<uint32_t>(bytes, 0));
    }

    template <class Number>
    std::optional<Number> Scalar(int field) const {
        const std::optional<size_t> at = FieldAt(field);
        // An absent field and one that runs past the bytes look alike here; callers put the
        // schema's default in place of either.
        if (!at || *at + sizeof(Number) > m_bytes.size())
            return std::nullopt;
        return LoadLittle<Number>(m_bytes, *at);
    }
    std::optional<FlatTable> Table(int field) const {
        const std::optional<size_t> target = Target(field);
        return target ? At(m_bytes, *target) : std::nullopt;
    }
    /// The count of elements of a vector, and where they begin.
    std::optional<std::pair<uint32_t, size_t>> Vector(int field) const {
        const std::optional<size_t> target = Target(field);
        // Only the count itself is checked to lie within the bytes. The elements are not, so code
        // that goes on to read them must check their extent itself.
        if (!target || *target + 4 > m_bytes.size())
            return std::nullopt;
        return std::pair(LoadLittle<uint32_t>(m_bytes, *target), *target + 4);
    }

private:
    // Made only by At, which has checked that the four bytes at the start of the vtable lie within
    // the buffer. FieldAt relies on that when it reads the vtable's size.
    FlatTable(StringView bytes, size_t table, size_t vtable) : m_bytes(bytes), m_table(table), m_vtable(vtable) {}

    static std::optional<FlatTable> At(StringView bytes, uint64_t table) {
        if (table + 4 > bytes.size())
            return std::nullopt;
        // A table starts with the signed distance back to its vtable, which may therefore lie on
        // either side of it: a table at 20 that stores 8 has its vtable at 12, and one that stores
        // -8 has it at 28.
        const int64_t vtable = static_cast<int64_t>(table) - LoadLittle<int32_t>(bytes, table);
        if (vtable < 0 || static_cast<uint64_t>(vtable) + 4 > bytes.size())
            return std::nullopt;
        return FlatTable(bytes, table, static_cast<size_t>(vtable));
    }
    std::optional<size_t> FieldAt(int field) const {
        // A vtable opens with two 16-bit sizes, its own and the table's, and then has a 16-bit
        // entry for each field: that of field 8 lies 4 + 16 = 20 bytes in.
        const size_t entry = m_vtable + 4 + 2 * static_cast<size_t>(field);
        // A vtable may end before the entries of fields that its writer did not set or know, so an
        // entry beyond its declared size means an absent field, not damage.
        if (entry + 2 > m_vtable + LoadLittle<uint16_t>(m_bytes, m_vtable) || entry + 2 > m_bytes.size())
            return std::nullopt;
        const uint16_t offset = LoadLittle<uint16_t>(m_bytes, entry);
        // An entry of 0 marks a field that was left out; others count from the start of the table,
        // not of the vtable.
        return offset == 0 ? std::nullopt : std::optional<size_t>(m_table + offset);
    }
    std::optional<size_t> Target(int field) const {
        const std::optional<size_t> at = FieldAt(field);
        if (!at || *at + 4 > m_bytes.size())
            return std::nullopt;
        // An offset to a table or vector counts from the place where it is stored. The sum is not
        // checked here: At and Vector do that before they read there.
        return *at + LoadLittle<uint32_t>(m_bytes, *at);
    }

    // A view, which the tables reached through this one share, so the buffer must outlive them
    // all.
    StringView m_bytes;
    size_t m_table, m_vtable;
};

// The fields of FlatGeobuf's header, feature and geometry tables that are looked at, by their places.
constexpr int c_headerGeometryType = 2, c_headerFeaturesCount = 8, c_headerIndexNodeSize = 9;
constexpr int c_featureGeometry = 0;
constexpr int c_geometryEnds = 0, c_geometryXy = 1, c_geometryParts = 7;
constexpr uint8_t c_pointType = 1;
// Flat buffers leave out a field that has its default value, so an absent node size means this one
// and not a file without an index.
constexpr uint16_t c_defaultNodeSize = 16;
constexpr uint64_t c_indexNodeBytes = 40;

/// The bytes of the packed tree of envelopes that lies between a FlatGeobuf's header and its features.
uint64_t IndexBytes(uint64_t features, uint16_t nodeSize) {
    // A node size of 0 declares that there is no index. The guard also keeps the loop below
    // finite: with no features the level would stay at 0, and with a node size of 1 it would never
    // shrink.
    if (features == 0 || nodeSize < 2)
        return 0;
    // The tree has a root above its leaves even where they are one.
    uint64_t nodes = features, level = features;
    do {
        // Each level has one node for every `nodeSize` nodes below it, rounded up. For 100
        // features and a node size of 16 the levels are 100, 7 and 1, so 108 nodes and 4320 bytes;
        // a single feature has 2 nodes and 80 bytes.
        level = (level + nodeSize - 1) / nodeSize;
        nodes += level;
    } while (level != 1);
    return nodes * c_indexNodeBytes;
}

/// How many vertices a feature's shape has, where it has more than one or several parts.
std::optional<uint32_t> VerticesBeyondAPoint(StringView feature) {
    const std::optional<FlatTable> root = FlatTable::Root(feature);
    const std::optional<FlatTable> geometry = root ? root->Table(c_featureGeometry) : std::nullopt;
    // A feature without a geometry is no contradiction: it has no vertices to lose.
    if (!geometry)
        return std::nullopt;
    const auto xy = geometry->Vector(c_geometryXy);
    // The vector counts single numbers, two to a vertex: 8 numbers are 4 vertices.
    const uint32_t vertices = xy ? xy->first / 2 : 0;
    // The mere presence of ends or parts marks a shape of several pieces, however few vertices its
    // own list has.
    if (vertices > 1 || geometry->Vector(c_geometryEnds) || geometry->Vector(c_geometryParts))
        return vertices;
    return std::nullopt;
}

/// The name of a TopoJSON feature as a message shows it: " (\"B\")", from its name or id; empty where it has neither.
String FeatureNameOf(const nlohmann::json& geometry) {
    // The keys are tried in this order, and for each one the properties come before the geometry
    // itself. A key whose value is neither text nor a number is passed over for the next.
    for (const char* key : {"name", "NAME", "id"}) {
        const nlohmann::json* value = nullptr;
        if (const auto properties = geometry.find("properties");
            properties != geometry.end() && properties->is_object() && properties->contains(key))
            value = &(*properties)[key];
        else if (geometry.contains(key))
            value = &geometry[key];
        if (value && (value->is_string() || value->is_number()))
            return Format(" (\"{}\")", value->is_string() ? value->get<std::string>() : value->dump());
    }
    return {};
}

/// The first arc that `arcs`, a shape's nested lists of arc numbers, names beyond `count`, as it names it.
std::optional<int64_t> ArcBeyond(const nlohmann::json& arcs, size_t count) {
    if (arcs.is_number_integer()) {
        const int64_t named = arcs.get<int64_t>();
        // A negative number names arc ~n, run backwards.
        const int64_t arc = named < 0 ? ~named : named;
        // With 5 arcs, -5 names arc 4 and passes, while -6 names arc 5 and is given back as -6, so
        // that the message shows what stands in the file.
        return static_cast<uint64_t>(arc) >= count ? std::optional(named) : std::nullopt;
    }
    if (arcs.is_array()) {
        // The depth of nesting depends on the kind of shape: a line has a plain list, a polygon a
        // list for each ring, a multipolygon one more level. Recursion takes them all alike.
        for (const nlohmann::json& member : arcs) {
            if (const std::optional<int64_t> beyond = ArcBeyond(member, count))
                return beyond;
        }
    }
    return std::nullopt;
}

// Checks a geometry, or each member of a collection in turn, and throws at the first arc that does
// not exist. `place` counts from 1 within the nearest collection, so the members of a nested
// collection are numbered anew.
void RequireArcsOf(const String& path, const String& object, const nlohmann::json& geometry, int64_t place,
                   size_t count) {
    if (!geometry.is_object())
        return;
    if (const auto members = geometry.find("geometries"); members != geometry.end() && members->is_array()) {
        int64_t member = 0;
        for (const nlohmann::json& each : *members)
            RequireArcsOf(path, object, each, ++member, count);
        return;
    }
    // Points carry coordinates of their own and no arcs, so their absence is in order.
    const auto arcs = geometry.find("arcs");
    if (arcs == geometry.end())
        return;
    if (const std::optional<int64_t> beyond = ArcBeyond(*arcs, count))
        throw DamagedFileError(
            fs::path(path),
            Format("feature {}{} of {} names arc {}, where the file holds {} arcs, numbered 0 to {}. Mend its list of "
                   "arcs, or give a whole copy of the file",
                   place, FeatureNameOf(geometry), object, *beyond, count, static_cast<int64_t>(count) - 1));
}

}  // namespace

// Throws where the .dat beside a .tab is shorter than its header declares. A table without a .dat,
// or with one that does not begin as a .dbf does, is let through, since its length cannot be
// judged by this layout.
void RequireWholeMapInfoTable(const String& path) {
    if (!EndsWithNoCase(path, ".tab"))
        return;
    const std::optional<fs::path> data = Beside(fs::path(path), ".dat");
    // Without a .dat the stream is opened on an empty path, and the condition below keeps it from
    // being read.
    std::ifstream file(data.value_or(fs::path()), std::ios::binary);
    // A table of attributes is laid out as a .dbf: its count of rows, the size of its header and of each row.
    const std::optional<String> header = data ? ReadAt(file, 0, 12) : std::nullopt;
    if (!header || (*header)[0] != '\x03')
        return;
    const uint32_t rows = LoadLittle<uint32_t>(*header, 4);
    const uint16_t headerSize = LoadLittle<uint16_t>(*header, 8), rowSize = LoadLittle<uint16_t>(*header, 10);
    std::error_code unknown;
    const uintmax_t size = fs::file_size(*data, unknown);
    // The product is taken in 64 bits, as a 32-bit count of rows times a 16-bit size can exceed
    // 32. A longer file passes, since bytes after the last row, such as an end mark, take nothing
    // from the rows.
    if (unknown || rowSize == 0 || size >= headerSize + uint64_t{rows} * rowSize)
        return;
    // With a header of 97 bytes and rows of 20, a file of 250 bytes has (250 - 97) / 20 = 7 whole
    // rows and so ends within row 8. One that ends within its header is reported at row 1.
    const uint64_t whole = size < headerSize ? 0 : (size - headerSize) / rowSize;
    throw Error(Format("The table of {}, {}, is cut short: it ends after {} bytes, within row {} of the {} that it "
                       "declares. Give a whole copy of the file.",
                       path, data->filename().string(), size, whole + 1, rows),
                E_FAIL);
}

namespace {

/// Goes through the tags of an XML text in their order, without a tree: enough for finding elements by their names,
/// their attributes and their texts, passing over comments, CDATA and declarations.
class XmlTags {
public:
    // Keeps only a view, and the tags given out point into the same text, so the text must outlive
    // both.
    explicit XmlTags(StringView text) : m_text(text), m_counted(text.data()) {}

    struct Tag {
        /// Without a prefix of a namespace.
        StringView name;
        /// What follows the name within the tag.
        StringView attributes;
        /// What follows the tag, up to the next one.
        StringView text;
        /// Of the element's parent: 0 for the root.
        int depth = 0;
        // The opening bracket of the tag, kept as a pointer so that LineOf can work out its line
        // only when a message needs it.
        const char* at = nullptr;
    };

    /// The next opening tag; none at the end.
    std::optional<Tag> Next() {
        while (m_at < m_text.size()) {
            const size_t open = m_text.find('<', m_at);
            if (open == StringView::npos)
                break;
            const StringView rest = m_text.substr(open);
            // Comments and CDATA are told apart before the general "<!", as they may hold a ">" of
            // their own that would end them too soon.
            if (rest.starts_with("<!--")) {
                m_at = SkipTo(open, "-->");
            } else if (rest.starts_with("<![CDATA[")) {
                m_at = SkipTo(open, "]]>");
            } else if (rest.starts_with("<?") || rest.starts_with("<!")) {
                m_at = SkipTo(open, ">");
            } else if (rest.starts_with("</")) {
                m_at = SkipTo(open, ">");
                --m_depth;
            } else {
                const size_t close = m_text.find('>', open);
                if (close == StringView::npos)
                    break;
                const StringView inside = m_text.substr(open + 1, close - open - 1);
                // The slash is among the ends of a name so that <name/> gives "name".
                const size_t nameEnd = std::min(inside.find_first_of(" \t\r\n/"), inside.size());
                StringView name = inside.substr(0, nameEnd);
                if (const size_t colon = name.rfind(':'); colon != StringView::npos)
                    name.remove_prefix(colon + 1);
                // An element closed within its own tag has no closing tag to lower the depth
                // again, so it must not raise it.
                const bool empty = inside.ends_with('/');
                const size_t next = std::min(m_text.find('<', close), m_text.size());
                // The depth is taken before this element raises it, so the root has 0 and its
                // children 1, which CheckKmlPlaces depends on.
                Tag tag{name, inside.substr(nameEnd), m_text.substr(close + 1, next - close - 1), m_depth,
                        m_text.data() + open};
                if (!empty)
                    ++m_depth;
                m_at = close + 1;
                return tag;
            }
        }
        return std::nullopt;
    }

    /// The line, from 1, of a place at or after the last one asked for.
    int64_t LineOf(const char* place) {
        // Counting resumes where the last call stopped, so asking for many places costs one pass
        // over the text. An earlier place would make the length negative, and so huge once
        // converted, which is why places must be asked for in order.
        while (const auto* newline =
                   static_cast<const char*>(std::memchr(m_counted, '\n', static_cast<size_t>(place - m_counted)))) {
            ++m_line;
            m_counted = newline + 1;
        }
        m_counted = place;
        return m_line;
    }

private:
    size_t SkipTo(size_t from, StringView end) const {
        // Where the end is missing, the rest of the text is skipped and Next finds no further tag.
        const size_t found = m_text.find(end, from);
        return found == StringView::npos ? m_text.size() : found + end.size();
    }

    StringView m_text;
    size_t m_at = 0;
    int m_depth = 0;
    const char* m_counted;
    int64_t m_line = 1;
};

/// The value of an attribute within a tag, as it stands.
std::optional<StringView> AttributeOf(StringView attributes, StringView name) {
    for (size_t at = 0; (at = attributes.find(name, at)) != StringView::npos; at += name.size()) {
        // A match must follow a blank, or "lat" would also be found at the end of a longer name.
        if (at > 0 && !std::strchr(" \t\r\n", attributes[at - 1]))
            continue;
        size_t p = attributes.find_first_not_of(" \t\r\n", at + name.size());
        // A name that goes on, as "lat" does in "latitude", is not followed by an equals sign and
        // is passed over.
        if (p == StringView::npos || attributes[p] != '=')
            continue;
        p = attributes.find_first_not_of(" \t\r\n", p + 1);
        if (p == StringView::npos || (attributes[p] != '"' && attributes[p] != '\''))
            continue;
        // The value ends at the same kind of quote that opened it, so it may hold the other kind.
        const size_t end = attributes.find(attributes[p], p + 1);
        if (end != StringView::npos)
            return attributes.substr(p + 1, end - p - 1);
    }
    return std::nullopt;
}

/// Whether a text, less blanks about it, is a finite number.
bool IsNumber(StringView text) {
    text = Trim(text);
    // std::from_chars takes a minus sign but no plus.
    if (text.starts_with('+'))
        text.remove_prefix(1);
    double value = 0;
    const auto [end, failure] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be used up, which turns away "12abc"; "inf" and "nan" do parse, and are
    // turned away as not finite.
    return !text.empty() && failure == std::errc() && end == text.data() + text.size() && std::isfinite(value);
}

/// The first of the numbers of a KML <coordinates> that is none, taking commas and blanks alike for what parts them.
std::optional<StringView> FirstThatIsNoNumber(StringView coordinates) {
    constexpr StringView c_between = ", \t\r\n";
    for (size_t at = coordinates.find_first_not_of(c_between); at != StringView::npos;) {
        const size_t end = std::min(coordinates.find_first_of(c_between, at), coordinates.size());
        if (!IsNumber(coordinates.substr(at, end - at))) {
            // Named by the whole position that it is a part of.
            constexpr StringView c_blanks = " \t\r\n";
            // In "10,20 30,x" the wrong part is "x", and the blanks on either side of it widen
            // that to "30,x", which is easier to find in the file.
            const size_t before = coordinates.find_last_of(c_blanks, at),
                         after = coordinates.find_first_of(c_blanks, at);
            const size_t from = before == StringView::npos ? 0 : before + 1;
            return coordinates.substr(from, (after == StringView::npos ? coordinates.size() : after) - from);
        }
        at = coordinates.find_first_not_of(c_between, end);
    }
    return std::nullopt;
}

}  // namespace

// Throws if any waypoint, route point or track point lacks a readable lat or lon. Only being a
// finite number is asked of them; their range is not looked at.
void RequireGpxDegrees(const String& path) {
    const MappedFile file(path);
    XmlTags tags(file.Text());
    int64_t count = 0;
    String first;
    while (const std::optional<XmlTags::Tag> tag = tags.Next()) {
        if (tag->name != "wpt" && tag->name != "rtept" && tag->name != "trkpt")
            continue;
        for (const StringView axis : {"lat", "lon"}) {
            const std::optional<StringView> value = AttributeOf(tag->attributes, axis);
            if (value && IsNumber(*value))
                continue;
            // Only the first wrong point is described, the others just counted, so the error is
            // thrown after the whole file has been read.
            if (count++ == 0)
                first = value ? Format("{}=\"{}\" of the <{}> at line {}", axis, PrintableText(*value, 40), tag->name,
                                       tags.LineOf(tag->at))
                              : Format("the <{}> at line {}, which has no {}", tag->name, tags.LineOf(tag->at), axis);
            // A point with both axes wrong counts once.
            break;
        }
    }
    if (count > 0)
        throw Error(Format("{} holds {} point(s) whose lat or lon is no number of degrees, as {}: the format library "
                           "would place them at 0, 0. Give each point its degrees, or leave it out of the file.",
                           path, count, first),
                    E_INVALIDARG);
}

// Throws for coordinates that are no numbers, and otherwise returns a notice of features beyond
// the first at the root, if `rootFeatureAlone` says that only that one is read.
std::optional<Message> CheckKmlPlaces(const String& path, bool rootFeatureAlone) {
    // A .kmz is a zip archive, whose bytes are not XML text that could be searched for tags.
    if (EqualsNoCase(fs::path(path).extension().string(), ".kmz"))
        return std::nullopt;
    static constexpr StringView c_features[] = {"Placemark",    "Document",      "Folder",       "NetworkLink",
                                                "PhotoOverlay", "ScreenOverlay", "GroundOverlay"};
    const MappedFile file(path);
    XmlTags tags(file.Text());
    // `lastUnread` is the number of the placemark last counted as unread. It starts at -1, not 0,
    // so that coordinates ahead of the first placemark are counted too.
    int64_t placemarks = 0, unread = 0, atRoot = 0, lastUnread = -1;
    String first;
    while (const std::optional<XmlTags::Tag> tag = tags.Next()) {
        // Depth 1 is directly beneath the root element, so features within a Document or Folder
        // are not counted.
        if (tag->depth == 1 && std::ranges::find(c_features, tag->name) != std::end(c_features))
            ++atRoot;
        if (tag->name == "Placemark")
            ++placemarks;
        if (tag->name != "coordinates")
            continue;
        // A placemark may have several lists of coordinates, as a polygon with holes does; it
        // counts once, however many of them are wrong.
        if (const std::optional<StringView> wrong = FirstThatIsNoNumber(tag->text); wrong && lastUnread != placemarks) {
            lastUnread = placemarks;
            if (unread++ == 0)
                first = Format("\"{}\" at line {}", PrintableText(*wrong, 40), tags.LineOf(tag->at));
        }
    }
    if (unread > 0)
        throw Error(Format("{} holds {} placemark(s) whose coordinates are no numbers, as {}: the format library would "
                           "leave them out, or place them at 0. Mend their coordinates, or leave them out of the file.",
                           path, unread, first),
                    E_INVALIDARG);
    if (rootFeatureAlone && atRoot > 1)
        return Message{0,
                       Format("{} holds {} features at its root, where KML holds one, as a <Document> that holds the "
                              "others: only the first is read, and {} more left out. Put them in a <Document> to "
                              "read them all.",
                              path, atRoot, atRoot - 1)};
    return std::nullopt;
}

void RequireTopologyArcs(const String& path) {
    std::ifstream file(path, std::ios::binary);
    // Parsing without exceptions gives a discarded value for text that is not JSON, which is no
    // object and so returns below.
    const nlohmann::json topology = nlohmann::json::parse(file, nullptr, false);
    // Each key is looked for before it is indexed, because indexing a constant JSON object by a
    // missing key is undefined.
    if (!topology.is_object() || !topology.contains("arcs") || !topology["arcs"].is_array() ||
        !topology.contains("objects") || !topology["objects"].is_object())
        return;
    const size_t count = topology["arcs"].size();
    // All objects draw on the one list of arcs. An object that is a single geometry and no
    // collection is reported as feature 1.
    for (const auto& [name, object] : topology["objects"].items())
        RequireArcsOf(path, name, object, 1, count);
}

// Walks the features by their lengths to compare their count with the header's. Throws where a
// file declared as points holds larger shapes, and returns a notice where the header counts fewer
// features than there are.
std::optional<Message> CheckFlatGeobufHeader(const String& path) {
    std::ifstream file(path, std::ios::binary);
    // The first 8 bytes are the signature, the next 4 the size of the header table that follows
    // them.
    const std::optional<String> start = ReadAt(file, 0, 12);
    if (!start || !start->starts_with("fgb"))
        return std::nullopt;
    const uint32_t headerSize = LoadLittle<uint32_t>(*start, 8);
    const std::optional<String> headerBytes = ReadAt(file, 12, headerSize);
    const std::optional<FlatTable> header = headerBytes ? FlatTable::Root(*headerBytes) : std::nullopt;
    if (!header)
        return std::nullopt;
    const uint8_t type = header->Scalar<uint8_t>(c_headerGeometryType).value_or(0);
    const uint64_t declared = header->Scalar<uint64_t>(c_headerFeaturesCount).value_or(0);
    const uint16_t nodeSize = header->Scalar<uint16_t>(c_headerIndexNodeSize).value_or(c_defaultNodeSize);
    std::error_code unknown;
    const uintmax_t size = fs::file_size(path, unknown);
    if (unknown)
        return std::nullopt;
    // The features start after the header and the index, whose size follows from the declared
    // count; a count of 0 means no index to step over.
    uint64_t at = 12 + uint64_t{headerSize} + IndexBytes(declared, nodeSize), held = 0;
    while (at < size) {
        const std::optional<String> length = ReadAt(file, at, 4);
        // A length that runs past the end of the file stops the walk without a verdict, as the
        // count so far could not be relied on.
        if (!length || at + 4 + LoadLittle<uint32_t>(*length, 0) > size)
            return std::nullopt;
        const uint32_t bytes = LoadLittle<uint32_t>(*length, 0);
        ++held;
        // The features' own bytes are read only for a file of points; for other types the walk
        // just hops from length to length.
        if (type == c_pointType) {
            const std::optional<String> feature = ReadAt(file, at + 4, bytes);
            if (const std::optional<uint32_t> vertices = feature ? VerticesBeyondAPoint(*feature) : std::nullopt)
                throw DamagedFileError(
                    fs::path(path),
                    Format("its header declares points, where feature {} holds a shape of {} vertices, which would be "
                           "read as its first. Write the file again with the type of its shapes",
                           held, *vertices));
        }
        // Each feature is preceded by its length in 4 bytes, which that length does not include.
        at += 4 + bytes;
    }
    // A count of 0 is that of a writer that did not know it, after which every feature is read.
    if (declared == 0 || declared >= held)
        return std::nullopt;
    return Message{0, Format("The header of {} counts {} features where the file holds {}: only the first {} are read. "
                             "Write the file again to read them all.",
                             path, declared, held, declared)};
}

}  // namespace kessaline
