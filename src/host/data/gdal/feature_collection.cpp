#include "host/data/gdal/feature_collection.h"

#include <atomic>
#include <cstring>

#include <nlohmann/json.hpp>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_reduce.h>

#include "host/data/field_checker.h"
#include "host/data/files/file.h"
#include "host/data/files/file_stage.h"
#include "host/data/files/mapped_file.h"
#include "host/data/gdal/ogr.h"
#include "host/data/gdal/ogr_values.h"
#include "host/data/gdal/vector_file.h"
#include "host/data/json/feature_set.h"
#include "host/data/open_objects.h"
#include "host/data/read_notices.h"
#include "host/data/stored_shapes.h"
#include "host/data/workspace_factory.h"
#include "platform/call_poll.h"
#include "platform/carried_state.h"
#include "platform/messages.h"
#include "platform/pages.h"

namespace kessaline {
namespace {

/// Features parsed at once by a cursor, and by one task.
constexpr size_t c_batch = 16384, c_grain = 256;
/// The most of the file that the features parsed at once span, on all threads together: large features would
/// otherwise hold hundreds of megabytes a batch. Its pages, the features parsed from them and their rows are what
/// reading holds; 2 MiB still gives every thread a part of its own (a mark every 128 KiB), and reads as fast as 8 did.
/// The pages of the file are let go every half of it as the features are found.
constexpr ptrdiff_t c_bytesAtOnce = ptrdiff_t{2} << 20;

// The scan that splits the file: it knows strings and nesting and nothing else.

const char* SkipSpace(const char* p, const char* end) {
    while (p < end && (*p == ' ' || *p == '\n' || *p == '\r' || *p == '\t'))
        ++p;
    return p;
}

/// Where a string longer than any that is read begins, once one is found.
struct LongText {
    const char* at = nullptr;
};

/// From an opening quote to past the closing one; null when the string does not end, or, where `longText` is
/// given, when it is longer than any text that is read.
const char* SkipString(const char* p, const char* end, LongText* longText = nullptr) {
    const char* const first = ++p;
    const char* const last =
        longText && end - first > static_cast<ptrdiff_t>(c_longestJsonText) ? first + c_longestJsonText + 1 : end;
    while (p < last) {
        const auto* quote = static_cast<const char*>(std::memchr(p, '"', last - p));
        if (!quote)
            break;
        const char* back = quote;
        while (back > first && back[-1] == '\\')
            --back;
        if ((quote - back) % 2 == 0)
            return quote + 1;
        p = quote + 1;
    }
    if (longText && last != end)
        longText->at = first - 1;
    return nullptr;
}

/// Past the value that starts at `p`; null when it does not end (or holds a string longer than any that is read,
/// where `longText` is given).
const char* SkipValue(const char* p, const char* end, LongText* longText = nullptr) {
    if (p >= end)
        return nullptr;
    if (*p == '"')
        return SkipString(p, end, longText);
    if (*p != '{' && *p != '[') {
        while (p < end && !std::strchr(",}] \n\r\t", *p))
            ++p;
        return p;
    }
    int depth = 0;
    while (p < end) {
        switch (*p) {
            case '"':
                p = SkipString(p, end, longText);
                if (!p)
                    return nullptr;
                continue;
            case '{':
            case '[': ++depth; break;
            case '}':
            case ']':
                if (--depth == 0)
                    return p + 1;
                break;
            default: break;
        }
        ++p;
    }
    return nullptr;
}

struct Span {
    const char* begin;
    const char* end;
    std::string_view Text() const { return {begin, static_cast<size_t>(end - begin)}; }
};

/// Where a feature begins, and its index.
struct Mark {
    size_t index;
    const char* at;
};

/// The members of the collection other than its features, as they stand, and where every `c_grain`th feature begins,
/// and every feature that begins `c_bytesAtOnce` / 16 or more past the mark before it: the others are found again by
/// walking on from there, so that no list of every feature is held, and no mark spans much of the file.
struct Outline {
    std::vector<Span> members;
    std::vector<Mark> marks;
    size_t count = 0;
    const char* end = nullptr;

    /// The mark at or before the feature `index`.
    size_t MarkOf(size_t index) const {
        return static_cast<size_t>(
                   std::ranges::upper_bound(marks, index, std::less<>(), [](const Mark& mark) { return mark.index; }) -
                   marks.begin()) -
               1;
    }
    /// The index of the first feature after the marks before `mark`.
    size_t FirstOf(size_t mark) const { return mark < marks.size() ? marks[mark].index : count; }
};

/// Where the feature after the one that ends at `p` begins, or the end of the array.
const char* AfterFeature(const char* p, const char* end) {
    p = SkipSpace(p, end);
    return p < end && *p == ',' ? SkipSpace(p + 1, end) : p;
}

/// Goes through the features of an outline from the mark of a feature on, one at a time.
class FeatureWalk {
public:
    /// At the mark before the feature `index`.
    FeatureWalk(const Outline& outline, size_t index)
        : FeatureWalk(outline.marks[outline.MarkOf(index)], outline.end) {}
    FeatureWalk(const Mark& mark, const char* end) : m_at(mark.at), m_end(end), m_index(mark.index) {}

    /// The text of the feature `index`, which is none before it; its end is null where the file no longer holds a
    /// feature there.
    Span To(size_t index) {
        for (; m_index < index && m_at; ++m_index) {
            const char* const featureEnd = SkipValue(m_at, m_end);
            m_at = featureEnd ? AfterFeature(featureEnd, m_end) : nullptr;
        }
        if (!m_at)
            return {nullptr, nullptr};
        const Span feature{m_at, SkipValue(m_at, m_end)};
        m_at = feature.end ? AfterFeature(feature.end, m_end) : nullptr;
        ++m_index;
        return feature;
    }

private:
    const char* m_at;
    const char* m_end;
    size_t m_index;
};

std::optional<Outline> OutlineOf(const MappedFile& file, const String& path) {
    const String name = std::filesystem::path(path).filename().string();
    const char* p = file.Begin();
    const char* const end = file.End();
    const char* released = p;
    Outline outline;
    LongText longText;
    // The texts of GeoJSON are bounded, as GDAL's reader bounds them, so that no one value takes the memory.
    const auto checkLength = [&](std::optional<size_t> feature) {
        if (longText.at)
            RefuseLongJsonText(path, feature, static_cast<size_t>(longText.at - file.Begin()));
    };
    bool isCollection = false, hasFeatures = false;
    p = SkipSpace(p, end);
    if (p == end || *p != '{')
        return std::nullopt;
    p = SkipSpace(p + 1, end);
    while (p < end && *p != '}') {
        if (*p != '"')
            return std::nullopt;
        const char* const keyEnd = SkipString(p, end, &longText);
        checkLength(std::nullopt);
        if (!keyEnd)
            return std::nullopt;
        const std::string_view key(p + 1, keyEnd - p - 2);
        const char* const member = p;
        p = SkipSpace(keyEnd, end);
        if (p == end || *p != ':')
            return std::nullopt;
        p = SkipSpace(p + 1, end);
        if (key == "features") {
            if (hasFeatures || p == end || *p != '[')
                return std::nullopt;
            hasFeatures = true;
            p = SkipSpace(p + 1, end);
            while (p < end && *p != ']') {
                if (*p != '{')
                    return std::nullopt;
                const char* const featureEnd = SkipValue(p, end, &longText);
                checkLength(outline.count + 1);
                if (!featureEnd)
                    return std::nullopt;
                if (outline.count % c_grain == 0 || p - outline.marks.back().at >= c_bytesAtOnce / 16)
                    outline.marks.push_back({outline.count, p});
                ++outline.count;
                if (featureEnd - released > c_bytesAtOnce / 2) {
                    file.Release(released, p);
                    released = p;
                    // A file of gigabytes takes seconds to go through.
                    PollCall();
                    ShowCallProgress(Format("Finding the features of {}", name), p - file.Begin(),
                                     file.End() - file.Begin());
                }
                p = SkipSpace(featureEnd, end);
                if (p < end && *p == ',')
                    p = SkipSpace(p + 1, end);
                else if (p == end || *p != ']')
                    return std::nullopt;
            }
            if (p == end)
                return std::nullopt;
            ++p;
        } else {
            const char* const valueEnd = SkipValue(p, end, &longText);
            checkLength(std::nullopt);
            if (!valueEnd || key.find('\\') != std::string_view::npos)
                return std::nullopt;
            if (key == "type")
                isCollection = std::string_view(p, valueEnd - p) == "\"FeatureCollection\"";
            outline.members.push_back({member, valueEnd});
            p = valueEnd;
        }
        p = SkipSpace(p, end);
        if (p < end && *p == ',')
            p = SkipSpace(p + 1, end);
        else if (p == end || *p != '}')
            return std::nullopt;
    }
    if (p == end || SkipSpace(p + 1, end) != end || !isCollection || !hasFeatures || outline.count == 0)
        return std::nullopt;
    outline.end = end;
    return outline;
}

// One feature, parsed.

struct Value {
    /// `Huge` is a whole number beyond 64 bits, held as a real.
    enum Kind : uint8_t { Null = 1, Int32 = 2, Int64 = 4, Real = 8, Text = 16, Huge = 32 };
    Kind kind = Null;
    int64_t integer = 0;
    double real = 0;
    std::string text;
};

/// Nested arrays of numbers, flat: every array in the order in which it opens, so that the arrays within one follow
/// it, each with those within it.
struct Coordinates {
    struct Array {
        /// The arrays and the numbers directly within it, and where its first number is.
        uint32_t arrays = 0, numbers = 0, firstNumber = 0;
    };
    std::vector<Array> arrays;
    std::vector<double> numbers;

    void Clear() {
        arrays.clear();
        numbers.clear();
    }
};

struct ParsedFeature {
    bool hasId = false;
    /// The feature's own id, a whole number or a text.
    int64_t id = 0;
    bool textId = false;
    std::string idText;
    bool hasGeometry = false;
    std::string geometryType;
    Coordinates coordinates;
    std::vector<std::string> keys;
    std::vector<Value> values;
    /// How many of its texts and names hold the character U+0000.
    size_t nulTexts = 0;

    void Clear() {
        nulTexts = 0;
        hasId = hasGeometry = textId = false;
        idText.clear();
        geometryType.clear();
        coordinates.Clear();
        keys.clear();
        values.clear();
    }
};

/// Takes the members that plain features have, and refuses the rest.
class FeatureParser final : public nlohmann::json_sax<nlohmann::json> {
public:
    explicit FeatureParser(ParsedFeature& feature) : m_feature(feature) {}

    bool Parse(Span text) {
        if (!text.end)
            return false;
        m_feature.Clear();
        m_where = Where::Outside;
        m_member.clear();
        m_stack.clear();
        m_skipping = 0;
        m_seen = 0;
        m_sawType = m_sawProperties = m_geometryCoordinates = false;
        return nlohmann::json::sax_parse(text.begin, text.end, this) && m_where == Where::Done && m_sawType &&
               m_sawProperties;
    }

    bool null() override {
        if (m_skipping)
            return true;
        if (m_where == Where::Feature && m_member == "geometry")
            return true;
        return Scalar(Value{});
    }
    bool boolean(bool) override { return m_skipping > 0; }
    bool number_integer(number_integer_t number) override { return Integer(number); }
    bool number_unsigned(number_unsigned_t number) override {
        if (number <= static_cast<uint64_t>(INT64_MAX))
            return Integer(static_cast<int64_t>(number));
        return Float(static_cast<double>(number), Value::Huge);
    }
    bool number_float(number_float_t number, const string_t& text) override {
        // A whole number too large for 64 bits comes here too. GDAL's reader would cut it to the largest that 64 bits
        // hold, and this one keeps it as a real.
        return Float(number, text.find_first_of(".eE") == string_t::npos ? Value::Huge : Value::Real);
    }
    bool string(string_t& text) override {
        m_feature.nulTexts += text.find('\0') != string_t::npos;
        if (m_skipping)
            return true;
        if (m_where == Where::Feature && m_member == "type")
            return m_sawType = text == "Feature", m_sawType;
        if (m_where == Where::Geometry && m_member == "type")
            return m_feature.geometryType = std::move(text), true;
        if (m_where == Where::Feature && m_member == "id") {
            if (m_feature.hasId)
                return false;
            m_feature.idText = std::move(text);
            return m_feature.hasId = m_feature.textId = true;
        }
        return Scalar(Value{.kind = Value::Text, .text = std::move(text)});
    }
    bool binary(binary_t&) override { return false; }

    bool start_object(std::size_t) override {
        if (m_skipping)
            return false;
        if (m_where == Where::Outside)
            return m_where = Where::Feature, true;
        if (m_where == Where::Feature && m_member == "geometry")
            return m_where = Where::Geometry, m_feature.hasGeometry = true, true;
        if (m_where == Where::Feature && m_member == "properties")
            return m_where = Where::Properties, m_sawProperties = true, true;
        return false;
    }
    bool end_object() override {
        if (m_where == Where::Geometry || m_where == Where::Properties)
            m_where = Where::Feature;
        else if (m_where == Where::Feature)
            m_where = Where::Done;
        m_member.clear();
        return true;
    }
    bool key(string_t& name) override {
        m_feature.nulTexts += name.find('\0') != string_t::npos;
        // Each member once; a repeated one would leave which of them counts to the reader.
        if (m_where == Where::Feature || m_where == Where::Geometry) {
            static constexpr std::string_view featureMembers[] = {"type", "id", "geometry", "properties", "bbox"};
            static constexpr std::string_view shapeMembers[] = {"type", "coordinates", "bbox"};
            const auto members = m_where == Where::Feature ? std::span<const std::string_view>(featureMembers)
                                                           : std::span<const std::string_view>(shapeMembers);
            const auto found = std::ranges::find(members, name);
            const unsigned bit = 1u << ((found - members.begin()) + (m_where == Where::Feature ? 0 : 8));
            if (found == members.end() || (m_seen & bit))
                return false;
            m_seen |= bit;
        } else if (m_where == Where::Properties) {
            m_feature.keys.push_back(name);
        }
        m_member = std::move(name);
        return true;
    }
    bool start_array(std::size_t) override {
        if (m_skipping || (m_member == "bbox" && m_where != Where::Properties))
            return ++m_skipping, true;
        if (m_where != Where::Geometry || m_member != "coordinates")
            return false;
        Coordinates& coordinates = m_feature.coordinates;
        // Counted in 32 bits, which no shape that is read comes near.
        if (coordinates.arrays.size() >= UINT32_MAX)
            return false;
        if (m_stack.empty()) {
            if (m_geometryCoordinates)
                return false;
            m_geometryCoordinates = true;
        } else {
            ++coordinates.arrays[m_stack.back()].arrays;
        }
        m_stack.push_back(static_cast<uint32_t>(coordinates.arrays.size()));
        coordinates.arrays.push_back({.firstNumber = static_cast<uint32_t>(coordinates.numbers.size())});
        return true;
    }
    bool end_array() override {
        if (m_skipping)
            return --m_skipping, true;
        m_stack.pop_back();
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

private:
    enum class Where { Outside, Feature, Geometry, Properties, Done };

    bool Integer(int64_t number) {
        if (m_skipping)
            return true;
        if (!m_stack.empty())
            return Coordinate(static_cast<double>(number));
        if (m_where == Where::Feature && m_member == "id") {
            if (m_feature.hasId)
                return false;
            m_feature.id = number;
            return m_feature.hasId = true;
        }
        const bool narrow = number >= INT32_MIN && number <= INT32_MAX;
        return Scalar(Value{.kind = narrow ? Value::Int32 : Value::Int64, .integer = number});
    }

    bool Float(double number, Value::Kind kind) {
        if (m_skipping)
            return true;
        if (!std::isfinite(number))
            return false;
        if (!m_stack.empty())
            return Coordinate(number);
        return Scalar(Value{.kind = kind, .real = number});
    }

    bool Coordinate(double number) {
        Coordinates& coordinates = m_feature.coordinates;
        if (coordinates.numbers.size() >= UINT32_MAX)
            return false;
        ++coordinates.arrays[m_stack.back()].numbers;
        coordinates.numbers.push_back(number);
        return true;
    }

    bool Scalar(Value value) {
        if (m_where != Where::Properties || m_feature.values.size() + 1 != m_feature.keys.size())
            return false;
        m_feature.values.push_back(std::move(value));
        return true;
    }

    ParsedFeature& m_feature;
    Where m_where = Where::Outside;
    std::string m_member;
    /// The arrays of coordinates open, by their place in `Coordinates::arrays`.
    std::vector<uint32_t> m_stack;
    int m_skipping = 0;
    unsigned m_seen = 0;
    bool m_sawType = false, m_sawProperties = false, m_geometryCoordinates = false;
};

// Shapes as GDAL's reader makes them, written as ISO WKB straight from the parsed coordinates.

/// Writes the WKB of a feature's shape while it goes through its arrays in their order.
class ShapeWriter {
public:
    ShapeWriter(const Coordinates& coordinates, std::vector<uint8_t>& wkb) : m_coordinates(coordinates), m_wkb(wkb) {}

    /// False, with a WKB that means nothing, where GDAL's reader would give the feature no shape.
    bool Write(const std::string& type) {
        m_wkb.clear();
        m_at = 0;
        m_dimension = FirstDimension();
        if (m_dimension == 0)
            return false;
        if (type == "Point")
            return Header(1) && Position();
        if (type == "LineString")
            return Header(2) && Positions(2);
        if (type == "Polygon")
            return Polygon();
        const Array* root = Take();
        if (!root || root->numbers != 0 || root->arrays == 0)
            return false;
        const uint32_t parts = root->arrays;
        if (type == "MultiPoint") {
            Header(4, parts);
            for (uint32_t part = 0; part < parts; ++part) {
                if (!Header(1) || !Position())
                    return false;
            }
            return true;
        }
        if (type == "MultiLineString") {
            Header(5, parts);
            for (uint32_t part = 0; part < parts; ++part) {
                if (!Header(2) || !Positions(2))
                    return false;
            }
            return true;
        }
        if (type == "MultiPolygon") {
            Header(6, parts);
            for (uint32_t part = 0; part < parts; ++part) {
                if (!Polygon())
                    return false;
            }
            return true;
        }
        return false;
    }

    bool Is3D() const { return m_dimension == 3; }

private:
    using Array = Coordinates::Array;

    /// 2 or 3 from the first position, for checking all the others against; 0 where there is none.
    int FirstDimension() const {
        const auto& arrays = m_coordinates.arrays;
        size_t at = 0;
        while (at < arrays.size() && arrays[at].arrays > 0)
            ++at;
        if (at == arrays.size())
            return 0;
        const uint32_t count = arrays[at].numbers;
        return count == 2 || count == 3 ? static_cast<int>(count) : 0;
    }

    /// The next array, and those within it next.
    const Array* Take() { return m_at < m_coordinates.arrays.size() ? &m_coordinates.arrays[m_at++] : nullptr; }

    template <class T>
    void Put(T value) {
        const size_t at = m_wkb.size();
        m_wkb.resize(at + sizeof value);
        std::memcpy(m_wkb.data() + at, &value, sizeof value);
    }

    /// The byte order, the type, and the count that follows it where there is one.
    bool Header(uint32_t type, std::optional<uint32_t> count = std::nullopt) {
        m_wkb.push_back(1);
        Put<uint32_t>(type + (m_dimension == 3 ? 1000 : 0));
        if (count)
            Put<uint32_t>(*count);
        return true;
    }

    bool Position() {
        const Array* position = Take();
        if (!position || position->arrays != 0 || position->numbers != static_cast<uint32_t>(m_dimension))
            return false;
        for (uint32_t i = 0; i < position->numbers; ++i)
            Put<double>(m_coordinates.numbers[position->firstNumber + i]);
        return true;
    }

    /// An array of at least `least` positions, with their count; a ring where `ring`, which ends where it begins.
    bool Positions(uint32_t least, bool ring = false) {
        const Array* path = Take();
        if (!path || path->numbers != 0 || path->arrays < least)
            return false;
        Put<uint32_t>(path->arrays);
        const size_t first = m_wkb.size();
        for (uint32_t i = 0; i < path->arrays; ++i) {
            if (!Position())
                return false;
        }
        const size_t size = static_cast<size_t>(m_dimension) * sizeof(double);
        if (ring) {
            double start[3], end[3];
            std::memcpy(start, m_wkb.data() + first, size);
            std::memcpy(end, m_wkb.data() + m_wkb.size() - size, size);
            if (!std::equal(start, start + m_dimension, end))
                return false;
        }
        return true;
    }

    bool Polygon() {
        const Array* polygon = Take();
        if (!polygon || polygon->numbers != 0 || polygon->arrays == 0)
            return false;
        Header(3, polygon->arrays);
        for (uint32_t ring = 0; ring < polygon->arrays; ++ring) {
            if (!Positions(4, true))
                return false;
        }
        return true;
    }

    const Coordinates& m_coordinates;
    std::vector<uint8_t>& m_wkb;
    size_t m_at = 0;
    int m_dimension = 0;
};

/// A text that GDAL's reader may take for a date or a time.
bool MayBeTime(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t");
    return first != std::string::npos &&
           (std::isdigit(static_cast<unsigned char>(text[first])) || text[first] == '+' || text[first] == '-') &&
           text.find_first_of("-/:", first + 1) != std::string::npos;
}

// What the features hold, gathered over the whole file.

struct Survey {
    bool taken = true;
    bool empty = true;
    std::vector<std::string> keys;
    std::vector<uint8_t> kinds;
    std::string geometryType;
    size_t firstShape = SIZE_MAX, first3d = SIZE_MAX;
    bool anyId = false, anyWithoutId = false, anyTextId = false;
    /// The texts and names that hold the character U+0000, and the first feature that has one.
    size_t nulTexts = 0, firstNul = SIZE_MAX;
    /// Whether each id is the number of its feature from 1, as the ids that the table gives them are.
    bool idsCount = true;

    void Add(const ParsedFeature& feature, size_t index, std::vector<uint8_t>& wkb) {
        if (empty) {
            keys = feature.keys;
            kinds.assign(keys.size(), 0);
            empty = false;
        } else if (feature.keys != keys) {
            taken = false;
            return;
        }
        for (size_t i = 0; i < feature.values.size(); ++i) {
            const Value& value = feature.values[i];
            kinds[i] |= value.kind;
            if (value.kind == Value::Text && MayBeTime(value.text))
                taken = false;
        }
        (feature.hasId ? anyId : anyWithoutId) = true;
        anyTextId = anyTextId || feature.textId;
        if (feature.nulTexts > 0) {
            nulTexts += feature.nulTexts;
            firstNul = std::min(firstNul, index);
        }
        idsCount = idsCount && (!feature.hasId || (!feature.textId && feature.id == static_cast<int64_t>(index) + 1));
        if (feature.hasGeometry) {
            ShapeWriter shape(feature.coordinates, wkb);
            if (!shape.Write(feature.geometryType) || (!geometryType.empty() && geometryType != feature.geometryType)) {
                taken = false;
                return;
            }
            geometryType = feature.geometryType;
            firstShape = std::min(firstShape, index);
            if (shape.Is3D())
                first3d = std::min(first3d, index);
        }
    }

    /// The later features' survey, after this one's.
    void Join(const Survey& later) {
        if (!taken)
            return;
        if (!later.taken || later.empty) {
            taken = taken && later.taken;
            return;
        }
        if (empty) {
            *this = later;
            return;
        }
        if (later.keys != keys ||
            (!geometryType.empty() && !later.geometryType.empty() && geometryType != later.geometryType)) {
            taken = false;
            return;
        }
        for (size_t i = 0; i < kinds.size(); ++i)
            kinds[i] |= later.kinds[i];
        if (geometryType.empty())
            geometryType = later.geometryType;
        firstShape = std::min(firstShape, later.firstShape);
        first3d = std::min(first3d, later.first3d);
        anyId = anyId || later.anyId;
        anyWithoutId = anyWithoutId || later.anyWithoutId;
        anyTextId = anyTextId || later.anyTextId;
        nulTexts += later.nulTexts;
        firstNul = std::min(firstNul, later.firstNul);
        idsCount = idsCount && later.idsCount;
    }
};

/// As GDAL's reader settles the type of a property; nothing where it would settle one that is not read here.
std::optional<OGRFieldType> TypeOf(uint8_t kinds) {
    kinds &= ~Value::Null;
    if (kinds == 0 || kinds == Value::Text)
        return OFTString;
    if (kinds & Value::Text)
        return std::nullopt;
    if (kinds & Value::Huge)
        return OFTReal;
    if ((kinds & Value::Real) && (kinds & Value::Int64))
        return std::nullopt;
    if (kinds & Value::Real)
        return OFTReal;
    return kinds & Value::Int64 ? OFTInteger64 : OFTInteger;
}

/// GDAL's own reading of the collection without its features but the first that sets its kind of shape, for the
/// name, kind of shape and coordinate system that it gives the layer.
struct LayerLook {
    String name;
    OGRwkbGeometryType type = wkbUnknown;
    SpatialReference reference;
};

std::optional<LayerLook> LookOf(const String& path, const Outline& outline, const Survey& survey) {
    std::string text = "{";
    for (const Span& member : outline.members)
        text.append(member.Text()).append(",");
    const Span first = FeatureWalk(outline, survey.firstShape).To(survey.firstShape);
    if (!first.end)
        return std::nullopt;
    text.append("\"features\":[").append(first.Text());
    if (survey.first3d != SIZE_MAX && survey.first3d != survey.firstShape) {
        const Span first3d = FeatureWalk(outline, survey.first3d).To(survey.first3d);
        if (!first3d.end)
            return std::nullopt;
        text.append(",").append(first3d.Text());
    }
    text.append("]}");

    static std::atomic<int> counter = 0;
    const String memory =
        Format("/vsimem/kessaline_collection_{}/{}", counter++, std::filesystem::path(path).filename().string());
    VSILFILE* file = VSIFileFromMemBuffer(memory.c_str(), reinterpret_cast<GByte*>(text.data()), text.size(), FALSE);
    if (!file)
        return std::nullopt;
    VSIFCloseL(file);
    std::optional<LayerLook> look;
    {
        const char* const drivers[] = {"GeoJSON", nullptr};
        // For what the library reaches from it, as the link of a coordinate system (`SayWhatAFileReaches`).
        const GdalWatch watch("read", path);
        const GDALDatasetUniquePtr dataset(
            GDALDataset::Open(memory.c_str(), GDAL_OF_VECTOR | GDAL_OF_READONLY, drivers, nullptr, nullptr));
        // The library gives a collection whose system it does not know that of GeoJSON's own, WGS 84, unsaid.
        const bool unknownSystem = dataset && watch.SayUnknownSystem();
        if (dataset && dataset->GetLayerCount() == 1) {
            OGRLayer& layer = *dataset->GetLayer(0);
            if (layer.GetLayerDefn()->GetFieldCount() == static_cast<int>(survey.keys.size()))
                look = LayerLook{layer.GetName(), layer.GetGeomType(),
                                 unknownSystem ? SpatialReference() : ReferenceOf(layer.GetSpatialRef())};
        }
    }
    VSIUnlink(memory.c_str());
    return look;
}

/// A file taken by this reader: its outline and the table that it makes.
class Collection {
public:
    Collection(String path, FileStamp stamp, std::unique_ptr<MappedFile> file, Outline outline)
        : m_path(std::move(path)), m_stamp(stamp), m_file(std::move(file)), m_outline(std::move(outline)) {}

    /// Null when this reader does not take the file.
    static std::shared_ptr<Collection> Read(const String& path) {
        const FileStamp stamp = FileStamp::Of(path);
        auto file = std::make_unique<MappedFile>(path);
        if (!file->Begin())
            return nullptr;
        std::optional<Outline> outline = OutlineOf(*file, path);
        if (!outline)
            return nullptr;
        auto collection = std::make_shared<Collection>(path, stamp, std::move(file), std::move(*outline));
        return collection->Settle() ? collection : nullptr;
    }

    /// A run looks at its input several times, so the last file looked at is remembered, taken or not.
    static std::shared_ptr<Collection> Open(const String& path) {
        static std::mutex mutex;
        static auto& last = *new std::pair<std::pair<String, FileStamp>, std::shared_ptr<Collection>>;
        const std::scoped_lock lock(mutex);
        const std::pair key(path, FileStamp::Of(path));
        if (last.first != key)
            last = {key, Read(path)};
        return last.second;
    }

    const String& Path() const { return m_path; }
    const String& Name() const { return m_name; }
    const TableSchema& Schema() const { return m_schema; }
    const RenamedOnReading& Renamed() const { return m_renamed; }
    size_t Count() const { return m_outline.count; }
    /// The end of the marks from `mark` up to `limit` that begin within `c_bytesAtOnce` of it: at least one.
    size_t MarksWithin(size_t mark, size_t limit) const {
        const auto& marks = m_outline.marks;
        size_t last = mark + 1;
        while (last < limit && marks[last].at - marks[mark].at <= c_bytesAtOnce)
            ++last;
        return last;
    }
    /// Whether the mark before the feature `index` begins within `c_bytesAtOnce` of that before the feature `first`.
    bool NearEnough(size_t first, size_t index) const {
        const auto& marks = m_outline.marks;
        return marks[m_outline.MarkOf(index)].at - marks[m_outline.MarkOf(first)].at <= c_bytesAtOnce;
    }

    void CheckUnchanged() const {
        if (FileStamp::Of(m_path) != m_stamp)
            throw ChangedByAnotherProgram(m_path);
    }

    /// The rows of the features `indexes`, ascending, in their order. The features of each mark are found by one walk
    /// from it, and the part of the file that they lie in is let go once all are read.
    void Parse(std::span<const size_t> indexes, const ScanRequest& request, std::vector<Row>& rows) const {
        rows.resize(indexes.size());
        std::vector<size_t> groups;
        for (size_t i = 0; i < indexes.size(); ++i)
            if (i == 0 || m_outline.MarkOf(indexes[i]) != m_outline.MarkOf(indexes[i - 1]))
                groups.push_back(i);
        groups.push_back(indexes.size());
        std::vector<Span> read(groups.size() - 1, Span{nullptr, nullptr});
        tbb::parallel_for(tbb::blocked_range<size_t>(0, groups.size() - 1), Carried([&](const auto& range) {
                              ParsedFeature parsed;
                              FeatureParser parser(parsed);
                              OgrRowConverter converter(m_schema);
                              OGRFeature feature(m_definition.get());
                              std::vector<uint8_t> wkb;
                              for (size_t group = range.begin(); group != range.end(); ++group) {
                                  FeatureWalk walk(m_outline, indexes[groups[group]]);
                                  for (size_t i = groups[group]; i != groups[group + 1]; ++i) {
                                      const size_t index = indexes[i];
                                      const Span text = walk.To(index);
                                      if (!parser.Parse(text) || parsed.keys.size() != m_types.size())
                                          throw ChangedByAnotherProgram(m_path);
                                      read[group] = {read[group].begin ? read[group].begin : text.begin, text.end};
                                      Fill(parsed, feature);
                                      Row& row = rows[i];
                                      converter.Read(feature, static_cast<ObjectId>(index + 1), request, row);
                                      if (request.withShapes && parsed.hasGeometry) {
                                          if (!ShapeWriter(parsed.coordinates, wkb).Write(parsed.geometryType))
                                              throw ChangedByAnotherProgram(m_path);
                                          converter.ReadShape(wkb, request.shapesAsStored, row.shape);
                                      }
                                  }
                              }
                          }));
        if (!read.empty())
            m_file->Release(read.front().begin, read.back().end);
    }

private:
    bool Settle() {
        // The features of as many marks as a cursor's batch holds at a time, in their order, so that each part of the
        // file is let go once it is read; within it a range of marks on each thread, each walked through.
        const size_t count = m_outline.count, marks = m_outline.marks.size(), marksAtOnce = c_batch / c_grain;
        Survey survey;
        for (size_t mark = 0, endMark = 0; mark < marks && survey.taken; mark = endMark) {
            // Fewer marks where the features are large, so that the part of the file held at once stays small.
            endMark = MarksWithin(mark, std::min(marks, mark + marksAtOnce));
            const char* last = nullptr;
            survey.Join(tbb::parallel_reduce(
                tbb::blocked_range<size_t>(mark, endMark), Survey{},
                [&](const auto& range, Survey gathered) {
                    ParsedFeature parsed;
                    FeatureParser parser(parsed);
                    std::vector<uint8_t> wkb;
                    Survey own;
                    const size_t from = m_outline.FirstOf(range.begin()), to = m_outline.FirstOf(range.end());
                    FeatureWalk walk(m_outline.marks[range.begin()], m_outline.end);
                    for (size_t i = from; i != to && own.taken; ++i) {
                        const Span text = walk.To(i);
                        if (!parser.Parse(text))
                            own.taken = false;
                        else
                            own.Add(parsed, i, wkb);
                        if (range.end() == endMark)
                            last = text.end;
                    }
                    gathered.Join(own);
                    return gathered;
                },
                [](Survey first, const Survey& later) {
                    first.Join(later);
                    return first;
                }));
            m_file->Release(m_outline.marks[mark].at, last);
            PollCall();
            ShowCallProgress(Format("Finding the fields of {}", std::filesystem::path(m_path).filename().string()),
                             m_outline.FirstOf(endMark), count);
        }
        // What the threads made of the features is gone, but the allocator keeps it for them, while what comes next,
        // GDAL's look at the first feature and the coordinate system's database, takes memory of another allocator.
        // A file surveyed at once left little.
        if (marks > marksAtOnce)
            ReleaseFreedMemory();
        if (!survey.taken || survey.empty || survey.firstShape == SIZE_MAX || (survey.anyId && survey.anyWithoutId))
            return false;
        // The features' own ids are values of theirs, which the ids that count the features from 1 would lose: they
        // are kept in a field, as other ids of GeoJSON are, unless they are those very numbers. A property of that
        // name is then read by GDAL's reader alone; otherwise it is a field as any other.
        m_ids = survey.anyId && !survey.idsCount;
        // Ids of text keep their texts, and whole numbers beside them are kept as texts too, where GDAL's reader
        // would give a text the id 0 where the first feature's id is a whole number.
        m_textIds = survey.anyTextId;
        std::set<String, LessNoCase> names;
        for (const std::string& key : survey.keys) {
            if (key.empty() || (m_ids && EqualsNoCase(key, "id")) || !names.insert(key).second)
                return false;
            const std::optional<OGRFieldType> type = TypeOf(survey.kinds[names.size() - 1]);
            if (!type)
                return false;
            m_types.push_back(*type);
            if (survey.kinds[names.size() - 1] & Value::Huge)
                ReadNotices::PostToRun(
                    {0, Format("The field {} of {} holds whole numbers beyond the 64 bits that a field of integers "
                               "holds: it is read as a field of reals, which keep the first 15 to 17 digits of each.",
                               key, m_path)});
        }
        if (survey.nulTexts > 0)
            ReadNotices::PostToRun({0, NulTextsNotice(m_path, survey.nulTexts, survey.firstNul + 1)});
        const std::optional<LayerLook> look = LookOf(m_path, m_outline, survey);
        if (!look || ShapeTypeOf(look->type) == GeometryType::Null)
            return false;

        m_definition.reset(new OGRFeatureDefn(look->name.c_str()));
        m_definition->Reference();
        m_definition->SetGeomType(look->type);
        TableSchema attributes{
            .geometry = {ShapeTypeOf(look->type), OGR_GT_HasZ(look->type) != 0, OGR_GT_HasM(look->type) != 0}};
        attributes.geometry.spatialReference = look->reference;
        if (m_ids) {
            OGRFieldDefn field("id", m_textIds ? OFTString : OFTInteger64);
            m_definition->AddFieldDefn(&field);
            attributes.fields.push_back(FieldOf(field));
        }
        for (size_t i = 0; i < survey.keys.size(); ++i) {
            OGRFieldDefn field(survey.keys[i].c_str(), m_types[i]);
            m_definition->AddFieldDefn(&field);
            attributes.fields.push_back(FieldOf(field));
        }
        m_renamed = {};
        m_schema = WithSystemFieldsBeside(attributes, DataFormat::Other, &m_renamed);
        m_name = TableNameOfLayer(look->name);
        return true;
    }

    void Fill(ParsedFeature& parsed, OGRFeature& feature) const {
        if (m_ids && m_textIds)
            feature.SetField(0, parsed.textId ? parsed.idText.c_str() : std::to_string(parsed.id).c_str());
        else if (m_ids)
            feature.SetField(0, static_cast<GIntBig>(parsed.id));
        for (size_t i = 0; i < m_types.size(); ++i) {
            const Value& value = parsed.values[i];
            const int index = static_cast<int>(i) + (m_ids ? 1 : 0);
            if (value.kind == Value::Null)
                feature.SetFieldNull(index);
            else if (m_types[i] == OFTString && value.kind == Value::Text)
                feature.SetField(index, value.text.c_str());
            else if (m_types[i] == OFTReal)
                feature.SetField(index, value.kind == Value::Real || value.kind == Value::Huge
                                            ? value.real
                                            : static_cast<double>(value.integer));
            else if (value.kind == Value::Int32 || value.kind == Value::Int64)
                feature.SetField(index, static_cast<GIntBig>(value.integer));
            else
                throw ChangedByAnotherProgram(m_path);
        }
    }

    struct DefinitionRelease {
        void operator()(OGRFeatureDefn* definition) const { definition->Release(); }
    };

    String m_path;
    FileStamp m_stamp;
    std::unique_ptr<MappedFile> m_file;
    Outline m_outline;
    String m_name;
    std::vector<OGRFieldType> m_types;
    /// Whether the features' own ids come first among the fields, and whether as texts.
    bool m_ids = false, m_textIds = false;
    std::unique_ptr<OGRFeatureDefn, DefinitionRelease> m_definition;
    TableSchema m_schema;
    RenamedOnReading m_renamed;
};

class CollectionCursor final : public Cursor {
public:
    CollectionCursor(std::shared_ptr<const Collection> collection, const ScanRequest& request)
        : m_collection(std::move(collection)), m_request(request) {
        m_collection->CheckUnchanged();
    }

    bool Next(Row& row) override {
        if (m_taken == m_rows.size() && !Fill())
            return false;
        std::swap(row, m_rows[m_taken++]);
        return true;
    }

private:
    bool Fill() {
        m_indexes.clear();
        // As many features as a batch holds, and as begin within a share of memory of the first.
        while (m_next < m_collection->Count() && m_indexes.size() < c_batch &&
               (m_indexes.empty() || m_collection->NearEnough(m_indexes.front(), m_next))) {
            if (!m_request.ids || m_request.ids->Contains(static_cast<ObjectId>(m_next + 1)))
                m_indexes.push_back(m_next);
            ++m_next;
        }
        m_taken = 0;
        m_collection->Parse(m_indexes, m_request, m_rows);
        return !m_rows.empty();
    }

    std::shared_ptr<const Collection> m_collection;
    const ScanRequest& m_request;
    std::vector<size_t> m_indexes;
    std::vector<Row> m_rows;
    size_t m_next = 0, m_taken = 0;
};

class CollectionTable final : public Table {
public:
    CollectionTable(WorkspacePtr workspace, std::shared_ptr<const Collection> collection)
        : m_workspace(std::move(workspace)), m_collection(std::move(collection)) {}

    String Name() const override { return m_collection->Name(); }
    String Path() const override { return m_collection->Path() + '/' + m_collection->Name(); }
    WorkspacePtr GetWorkspace() const override { return m_workspace; }
    const TableSchema& Schema() const override { return m_collection->Schema(); }

private:
    CursorPtr Scan(const ScanRequest& request) const override {
        m_collection->Renamed().Say(Path());
        return std::make_unique<CollectionCursor>(m_collection, request);
    }
    // Every feature that the outline found was read when the file was taken.
    std::optional<int64_t> StoredRowCount() const override {
        m_collection->CheckUnchanged();
        return static_cast<int64_t>(m_collection->Count());
    }

    WorkspacePtr m_workspace;
    std::shared_ptr<const Collection> m_collection;
};

class CollectionWorkspace final : public Workspace {
public:
    CollectionWorkspace(std::shared_ptr<const Collection> collection, DataFormat format)
        : m_collection(std::move(collection)), m_format(format) {}

    String Path() const override { return m_collection->Path(); }
    DataFormat Format() const override { return m_format; }
    bool IsWritable() const override { return false; }

    std::vector<DatasetEntry> List() override { return {Entry()}; }

    std::optional<DatasetEntry> Find(StringView name) override {
        return EqualsNoCase(name, m_collection->Name()) ? std::optional(Entry()) : std::nullopt;
    }

    TablePtr OpenTable(StringView name) override {
        if (!EqualsNoCase(name, m_collection->Name()))
            throw Error(msg::DatasetNotFound(kessaline::Format("{}/{}", Path(), name)));
        return m_tables.Get(m_collection->Name(),
                            [&] { return std::make_shared<CollectionTable>(shared_from_this(), m_collection); });
    }

    std::unique_ptr<StagedTable> Stage(StringView, const TableSchema&, std::span<const TableIndex>) override {
        throw Error(msg::NotEditable(Path()));
    }
    void Delete(StringView) override { throw Error(msg::NotEditable(Path())); }
    void Rename(StringView, StringView) override { throw Error(msg::NotEditable(Path())); }

private:
    DatasetEntry Entry() const { return {m_collection->Name(), &DatasetKind::FeatureClass}; }

    std::shared_ptr<const Collection> m_collection;
    DataFormat m_format;
    OpenObjects<CollectionTable> m_tables;
};

}  // namespace

WorkspacePtr OpenFeatureCollection(const String& path, DataFormat format) {
    std::shared_ptr<Collection> collection = Collection::Open(path);
    return collection ? std::make_shared<CollectionWorkspace>(std::move(collection), format) : nullptr;
}

}  // namespace kessaline
