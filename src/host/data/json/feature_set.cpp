#include "host/data/json/feature_set.h"

#include <cstring>
#include <fstream>
#include <mutex>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include "host/data/field_checker.h"
#include "host/data/files/file.h"
#include "host/data/files/mapped_file.h"
#include "host/data/files/text_encoding.h"
#include "host/data/held_rows_cursor.h"
#include "host/data/json/json_stream.h"
#include "host/data/messages.h"
#include "host/data/open_objects.h"
#include "host/data/read_notices.h"
#include "host/data/workspace_factory.h"
#include "host/geometry/curve_points.h"
#include "platform/base64.h"
#include "platform/call_poll.h"
#include "platform/directories.h"
#include "platform/error.h"
#include "platform/guid.h"
#include "platform/messages.h"

namespace kessaline {
namespace {

using Json = nlohmann::json;

/// Reads nothing; only finds where the text stops being JSON.
class SyntaxCheck final : public JsonPassOver {
public:
    bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& error) override {
        failedAt = position;
        overflows = error.id == c_numberOverflow;
        return false;
    }

    /// The parser's number for a number beyond the range of a real, such as 1e400, which JSON's grammar allows.
    static constexpr int c_numberOverflow = 406;
    std::optional<size_t> failedAt;
    bool overflows = false;
};

/// The start of the number whose last character is at `last`.
size_t NumberStart(StringView text, size_t last) {
    size_t first = last;
    while (first > 0 && std::strchr("0123456789+-.eE", text[first - 1]))
        --first;
    return first;
}

/// Throws, saying where and what to do, when `text` is no JSON document.
void CheckSyntax(const String& path, StringView text) {
    SyntaxCheck check;
    Json::sax_parse(text, &check);
    if (!check.failedAt)
        return;
    // The parser counts the byte that it could not take from 1; past the end, the text ended while a value was open.
    const size_t at = std::min(*check.failedAt, text.size() + 1) - 1;
    if (at >= text.size() || text.find_first_not_of(" \t\r\n", at) == String::npos)
        throw Error(
            Format("{} ends early: its JSON stops after byte {} with a value still open, as a file that was cut "
                   "short does. Write the file again, or copy it whole.",
                   path, text.size()),
            E_INVALIDARG);
    const auto placeOf = [&](size_t byte) {
        const size_t lineStart = byte == 0 ? 0 : text.rfind('\n', byte - 1) + 1;
        const auto line = 1 + std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(byte), '\n');
        return Format("at line {}, column {} (byte {})", line, byte - lineStart + 1, byte + 1);
    };
    // GDAL's reader would take 1e400 for an infinity, but 1e+400 for 1: such a number is refused, whatever its form.
    if (check.overflows) {
        const size_t first = NumberStart(text, at);
        throw Error(Format("{} holds a number beyond the range of a real, {}, {}, which no field keeps. Write it as a "
                           "text, or as a number within about 1.8e308 of 0.",
                           path, PrintableText(text.substr(first, at + 1 - first), 40), placeOf(first)),
                    E_INVALIDARG);
    }
    // JSON is UTF-8: a file in another encoding fails at its first byte that is no part of a character.
    if (const size_t invalid = InvalidUtf8At(text); invalid <= at)
        throw Error(Format("{} is no JSON that can be read: its text is not UTF-8, as JSON must be, {}: the byte {} "
                           "there is no part of a character. Save it as UTF-8, and read it again.",
                           path, placeOf(invalid), PrintableText(text.substr(invalid, 1))),
                    E_INVALIDARG);
    throw Error(Format("{} is no JSON that can be read: {}, \"{}\" is not what may come there. Mend the file, or "
                       "write it again.",
                       path, placeOf(at), PrintableText(text.substr(at, 20), 20)),
                E_INVALIDARG);
}

/// The document that `text` holds, parsed once; where it holds none, throws as `CheckSyntax` does, which is asked
/// only then, as it parses the text anew to find where it stops being JSON.
Json ParseChecked(const String& path, StringView text) {
    Json document = Json::parse(text, nullptr, false);
    if (document.is_discarded())
        CheckSyntax(path, text);
    return document;
}

/// A feature set names types with a word of its writer's before "FieldType" or "Geometry": what follows that.
StringView TokenAfter(StringView token, StringView word) {
    const size_t at = token.find(word);
    return at == StringView::npos ? StringView() : token.substr(at + word.size());
}

std::optional<FieldType> FieldTypeOf(StringView token) {
    static const std::pair<StringView, FieldType> c_types[] = {{"SmallInteger", FieldType::SmallInteger},
                                                               {"Integer", FieldType::Integer},
                                                               {"BigInteger", FieldType::BigInteger},
                                                               {"Single", FieldType::Single},
                                                               {"Double", FieldType::Double},
                                                               {"String", FieldType::Text},
                                                               {"Date", FieldType::Date},
                                                               {"OID", FieldType::Oid},
                                                               {"GUID", FieldType::Guid},
                                                               {"GlobalID", FieldType::GlobalId},
                                                               {"XML", FieldType::Xml},
                                                               {"Blob", FieldType::Blob}};
    const StringView word = TokenAfter(token, "FieldType");
    for (const auto& [name, type] : c_types) {
        if (word == name)
            return type;
    }
    return std::nullopt;
}

std::optional<GeometryType> GeometryTypeOf(StringView token) {
    const StringView word = TokenAfter(token, "Geometry");
    if (word == "Point")
        return GeometryType::Point;
    if (word == "Multipoint")
        return GeometryType::Multipoint;
    if (word == "Polyline")
        return GeometryType::Polyline;
    if (word == "Polygon" || word == "Envelope")
        return GeometryType::Polygon;
    return std::nullopt;
}

/// Where the set cannot be read as it was written; the file is then left to GDAL's reader.
struct NotTaken {};

/// A segment of a feature set's curves that is none of theirs. GDAL's reader takes no curves, so the file is refused.
struct UnreadableCurve {
    String segment;
};

double Coordinate(const Json& value) {
    if (value.is_number())
        return value.get<double>();
    if (value.is_null() || (value.is_string() && value.get<std::string>() == "NaN"))
        return c_nan;
    throw NotTaken{};
}

/// [x, y], then z where the set has heights, then m where it has measures.
Vertex VertexOf(const Json& position, const GeometryDef& geometry) {
    if (!position.is_array() || position.size() < 2)
        throw NotTaken{};
    Vertex vertex{Coordinate(position[0]), Coordinate(position[1])};
    size_t next = 2;
    if (geometry.hasZ && next < position.size())
        vertex.z = Coordinate(position[next++]);
    if (geometry.hasM && next < position.size())
        vertex.m = Coordinate(position[next]);
    return vertex;
}

WKSPoint PointOf(const Json& position) {
    const Vertex vertex = VertexOf(position, {});
    if (!IsFinite(vertex.XY()))
        throw NotTaken{};
    return vertex.XY();
}

double NumberOf(const Json& value) {
    if (!value.is_number() || !std::isfinite(value.get<double>()))
        throw NotTaken{};
    return value.get<double>();
}

bool FlagOf(const Json& value) {
    if (value.is_boolean())
        return value.get<bool>();
    return NumberOf(value) != 0;
}

/// Goes on from the last vertex through `inner` to `end`, its heights and measures shared out by length.
void AddThrough(Geometry& shape, const std::vector<WKSPoint>& inner, const Vertex& end) {
    const Vertex start = shape.VertexAt(shape.VertexCount() - 1);
    double total = 0;
    WKSPoint last = start.XY();
    std::vector<double> along;
    along.reserve(inner.size());
    for (const WKSPoint point : inner) {
        total += Distance(last, point);
        along.push_back(total);
        last = point;
    }
    total += Distance(last, end.XY());
    for (size_t i = 0; i < inner.size(); ++i) {
        const Vertex share = Interpolate(start, end, total > 0 ? along[i] / total : 0);
        shape.AddVertex({inner[i].x, inner[i].y, share.z, share.m});
    }
    shape.AddVertex(end);
}

/// Goes on from the last vertex of a path, where `follows`, along a curve: a circular arc through a point ({"c":
/// [end, through]}) or about its centre ({"a": [end, centre, minor, clockwise]}), an elliptic arc ({"a": [end,
/// centre, minor, clockwise, rotation, semi-major axis, ratio of the axes]}) or a cubic Bezier curve ({"b": [end,
/// control, control]}). Elliptic arcs and Bezier curves become points along them; `asPoints` counts them.
void AddCurve(const Json& segment, const GeometryDef& geometry, Geometry& shape, bool follows, size_t& asPoints) {
    if (segment.size() != 1 || !follows)
        throw NotTaken{};
    const auto& [kind, curve] = *segment.items().begin();
    if (!curve.is_array() || curve.empty())
        throw NotTaken{};
    const Vertex end = VertexOf(curve[0], geometry);
    const WKSPoint start = shape.XY().back();
    if (kind == "c" && curve.size() == 2) {
        shape.AddArc(PointOf(curve[1]), end);
    } else if (kind == "a" && (curve.size() == 4 || curve.size() == 7)) {
        const WKSPoint center = PointOf(curve[1]);
        const bool minor = FlagOf(curve[2]), clockwise = FlagOf(curve[3]);
        const double ratio = curve.size() == 7 ? NumberOf(curve[6]) : 1;
        const double semiMajor = curve.size() == 7 ? NumberOf(curve[5]) : Distance(start, center);
        if (!(ratio > 0) || !(semiMajor > 0))
            throw NotTaken{};
        const EllipticArc arc = EllipticArc::From(start, end.XY(), center, semiMajor, ratio,
                                                  curve.size() == 7 ? NumberOf(curve[4]) : 0, clockwise, !minor);
        if (ratio == 1) {
            // A circle stays an arc, the point through it halfway along.
            if (arc.sweep != 0)
                shape.AddArc(arc.PointAt(0.5), end);
            else
                shape.AddVertex(end);
        } else {
            AddThrough(shape, arc.InnerPoints(), end);
            ++asPoints;
        }
    } else if (kind == "b" && curve.size() == 3) {
        AddThrough(shape, BezierInnerPoints(start, PointOf(curve[1]), PointOf(curve[2]), end.XY()), end);
        ++asPoints;
    } else {
        throw NotTaken{};
    }
}

/// Adds a path, its segments straight, [x, y, ...], or curves.
void AddPath(const Json& path, const GeometryDef& geometry, Geometry& shape, size_t& asPoints) {
    if (!path.is_array())
        throw NotTaken{};
    shape.BeginPath();
    const size_t first = shape.VertexCount();
    for (const Json& segment : path) {
        if (!segment.is_object()) {
            shape.AddVertex(VertexOf(segment, geometry));
            continue;
        }
        try {
            AddCurve(segment, geometry, shape, shape.VertexCount() > first, asPoints);
        } catch (const NotTaken&) {
            throw UnreadableCurve{PrintableText(segment.dump(), 80)};
        }
    }
}

Geometry ShapeOf(const Json& json, const GeometryDef& geometry, size_t& asPoints) {
    Geometry shape(geometry.type, geometry.hasZ, geometry.hasM);
    if (json.is_null() || (json.is_object() && json.empty()))
        return shape;
    if (!json.is_object())
        throw NotTaken{};
    if (geometry.type == GeometryType::Point) {
        Vertex vertex{Coordinate(json.value("x", Json())), Coordinate(json.value("y", Json())),
                      Coordinate(json.value("z", Json())), Coordinate(json.value("m", Json()))};
        if (!std::isnan(vertex.x) && !std::isnan(vertex.y))
            shape.AddVertex(vertex);
        return shape;
    }
    if (geometry.type == GeometryType::Multipoint) {
        for (const Json& point : json.value("points", Json::array()))
            shape.AddVertex(VertexOf(point, geometry));
        return shape;
    }
    const bool isLine = geometry.type == GeometryType::Polyline;
    for (const char* member : {isLine ? "paths" : "rings", isLine ? "curvePaths" : "curveRings"}) {
        if (const auto paths = json.find(member); paths != json.end()) {
            if (!paths->is_array())
                throw NotTaken{};
            for (const Json& path : *paths)
                AddPath(path, geometry, shape, asPoints);
            return shape;
        }
    }
    if (!isLine && json.contains("xmin")) {
        const double xmin = Coordinate(json["xmin"]), ymin = Coordinate(json.value("ymin", Json())),
                     xmax = Coordinate(json.value("xmax", Json())), ymax = Coordinate(json.value("ymax", Json()));
        if (std::isnan(xmin) || std::isnan(ymin) || std::isnan(xmax) || std::isnan(ymax))
            return shape;
        Geometry box = Geometry::Rectangle({xmin, ymin, xmax, ymax});
        box.SetAwareness(geometry.hasZ, geometry.hasM);
        return box;
    }
    throw NotTaken{};
}

Variant ValueOf(const Json& value, FieldType type) {
    if (value.is_null())
        return {};
    switch (type) {
        case FieldType::Date:
            // Milliseconds since 1970, or a text that names the moment.
            if (value.is_number())
                return DateTime::FromMilliseconds(std::llround(value.get<double>()));
            if (value.is_string()) {
                if (const std::optional<DateTime> date = DateTime::Parse(value.get<std::string>()))
                    return *date;
            }
            throw NotTaken{};
        case FieldType::SmallInteger:
        case FieldType::Integer:
        case FieldType::BigInteger:
        case FieldType::Oid:
            if (value.is_number_integer())
                return value.get<int64_t>();
            if (value.is_number())
                return value.get<double>();
            break;
        case FieldType::Single:
        case FieldType::Double:
            if (value.is_number())
                return value.get<double>();
            break;
        case FieldType::Blob:
            if (!value.is_string())
                throw NotTaken{};
            if (std::optional<Blob> bytes = FromBase64(value.get<std::string>()))
                return std::move(*bytes);
            throw NotTaken{};
        default: break;
    }
    if (value.is_string())
        return String(value.get<std::string>());
    if (value.is_number_integer())
        return value.get<int64_t>();
    if (value.is_number())
        return value.get<double>();
    if (value.is_boolean())
        return value.get<bool>() ? 1 : 0;
    throw NotTaken{};
}

SpatialReference ReferenceOf(const Json& json) {
    if (!json.is_object())
        return {};
    if (const auto wkt = json.find("wkt"); wkt != json.end() && wkt->is_string())
        return SpatialReference::Parse(wkt->get<std::string>());
    for (const char* member : {"latestWkid", "wkid"}) {
        if (const auto code = json.find(member); code != json.end() && code->is_number_integer())
            return SpatialReference::FromAnyAuthority(code->get<int>());
    }
    return {};
}

/// What a feature set holds, as a table.
struct SetContents {
    String name;
    TableSchema schema;
    RenamedOnReading renamed;
    std::vector<Row> rows;
    /// The elliptic arcs and Bezier curves read as points along them.
    size_t curvesAsPoints = 0;
    /// Of a GeoJSON file without features, whose kind of shapes is not known.
    bool kindUnknown = false;
};

/// The attribute fields that a set declares, or, where it declares none, that its features' values show.
Fields DeclaredFields(const Json& set) {
    Fields fields;
    if (const auto declared = set.find("fields"); declared != set.end()) {
        if (!declared->is_array())
            throw NotTaken{};
        for (const Json& field : *declared) {
            if (!field.is_object() || !field.contains("name") || !field["name"].is_string())
                throw NotTaken{};
            const String type = field.value("type", "");
            // The set's shapes are its own member, not a field.
            if (TokenAfter(type, "FieldType") == "Geometry" || TokenAfter(type, "FieldType") == "Raster")
                continue;
            Field made{.name = field["name"].get<std::string>(),
                       .type = FieldTypeOf(type).value_or(FieldType::Text),
                       .alias = field.value("alias", "")};
            // A Global ID field is never null, and is given its name as its alias where it is added.
            if (made.alias == made.name && made.type != FieldType::GlobalId)
                made.alias.clear();
            made.nullable = made.type != FieldType::GlobalId;
            if (made.type == FieldType::Text && field.contains("length") && field["length"].is_number_integer())
                made.length = std::max(0, field["length"].get<int>());
            fields.push_back(std::move(made));
        }
        return fields;
    }
    for (const Json& feature : set["features"]) {
        const auto attributes = feature.find("attributes");
        if (attributes == feature.end() || !attributes->is_object())
            continue;
        for (const auto& [name, value] : attributes->items()) {
            const FieldType type = value.is_number_integer() ? FieldType::Integer
                                   : value.is_number()       ? FieldType::Double
                                                             : FieldType::Text;
            if (const auto known = fields.Find(name)) {
                Field& field = fields[*known];
                if (!value.is_null() && field.type != type)
                    field.type =
                        field.type == FieldType::Text || type == FieldType::Text ? FieldType::Text : FieldType::Double;
            } else {
                fields.push_back({.name = name, .type = type});
            }
        }
    }
    return fields;
}

std::shared_ptr<const SetContents> ReadSet(const String& path, const Json& set, DataFormat format) {
    const std::optional<GeometryType> type = GeometryTypeOf(set.value("geometryType", ""));
    const auto features = set.find("features");
    if (!type || features == set.end() || !features->is_array())
        throw NotTaken{};
    TableSchema attributes{.geometry = {*type, set.value("hasZ", false), set.value("hasM", false),
                                        ReferenceOf(set.value("spatialReference", Json()))}};
    std::optional<String> idName;
    for (Field& field : DeclaredFields(set)) {
        if (field.type == FieldType::Oid && !idName)
            idName = field.name;
        else
            attributes.fields.push_back(std::move(field));
    }
    auto contents = std::make_shared<SetContents>();
    contents->name = std::filesystem::path(path).stem().string();
    contents->schema = WithSystemFieldsBeside(attributes, format, &contents->renamed);
    const int firstAttribute = contents->schema.fields.Count() - attributes.fields.Count();
    if (idName && !attributes.fields.Contains(*idName))
        contents->schema.fields[*contents->schema.fields.Find(FieldType::Oid)].name = *idName;

    // The ids that the set gives are kept where every feature has one of its own.
    std::unordered_set<int64_t> ids;
    bool ownIds = idName.has_value();
    for (const Json& feature : *features) {
        if (!feature.is_object())
            throw NotTaken{};
        const Json attributesOf = feature.value("attributes", Json::object());
        if (!attributesOf.is_object())
            throw NotTaken{};
        Row& row = contents->rows.emplace_back();
        row.values.resize(contents->schema.fields.size());
        for (int i = 0; i < attributes.fields.Count(); ++i) {
            const Field& field = attributes.fields[i];
            if (const auto value = attributesOf.find(field.name); value != attributesOf.end())
                row.values[firstAttribute + i] = ValueOf(*value, field.type);
        }
        if (ownIds) {
            const auto id = attributesOf.find(*idName);
            ownIds = id != attributesOf.end() && id->is_number_integer() && id->get<int64_t>() > 0 &&
                     ids.insert(id->get<int64_t>()).second;
            if (ownIds)
                row.oid = id->get<int64_t>();
        }
        try {
            row.shape = ShapeOf(feature.value("geometry", Json()), attributes.geometry, contents->curvesAsPoints);
        } catch (const UnreadableCurve& curve) {
            throw Error(msg::CurveNotRead(path, contents->rows.size(), curve.segment));
        }
    }
    const std::optional<int> oidField = contents->schema.fields.Find(FieldType::Oid);
    for (size_t i = 0; i < contents->rows.size(); ++i) {
        Row& row = contents->rows[i];
        if (!ownIds)
            row.oid = static_cast<ObjectId>(i + 1);
        if (oidField)
            row.values[*oidField] = Variant(row.oid);
    }
    return contents;
}

/// An empty GeoJSON FeatureCollection, which says nothing of its shapes: an empty class of points, in the system that
/// it names, else in GeoJSON's own.
std::shared_ptr<const SetContents> ReadEmptyCollection(const String& path, const Json& collection, DataFormat format) {
    SpatialReference reference = SpatialReference::FromEpsg(4326);
    if (const Json crs = collection.value("crs", Json()); crs.is_object()) {
        const Json name = crs.value("properties", Json::object()).value("name", Json());
        if (!name.is_string())
            throw NotTaken{};
        // GeoJSON's own system, by its name of longitude first, is WGS 84, as GDAL's reader takes it.
        const String text = name.get<std::string>();
        if (!EndsWithNoCase(text, "CRS84"))
            reference = SpatialReference::Parse(text);
    }
    auto contents = std::make_shared<SetContents>();
    contents->name = std::filesystem::path(path).stem().string();
    contents->schema = WithSystemFieldsBeside({.geometry = {GeometryType::Point, false, false, reference}}, format);
    contents->kindUnknown = true;
    return contents;
}

/// The bytes of a mapped file, one at a time, for the parser: the pages read are let go as it goes, and a string
/// longer than any text that is read ends the bytes at its `c_longestJsonText`th byte, as the file's end would.
class StreamedBytes {
public:
    explicit StreamedBytes(const MappedFile& file) : m_file(file), m_released(file.Begin()) {}

    class Iterator {
    public:
        using iterator_category = std::input_iterator_tag;
        using value_type = char;
        using difference_type = std::ptrdiff_t;
        using pointer = const char*;
        using reference = const char&;

        Iterator(const char* at, StreamedBytes* bytes) : m_at(at), m_bytes(bytes) {}
        const char& operator*() const { return *m_at; }
        Iterator& operator++() {
            m_at = m_bytes->After(m_at);
            return *this;
        }
        Iterator operator++(int) {
            Iterator before = *this;
            ++*this;
            return before;
        }
        bool operator==(const Iterator& other) const { return m_at == other.m_at; }

    private:
        const char* m_at;
        StreamedBytes* m_bytes;
    };

    Iterator begin() { return {m_file.Begin(), this}; }
    Iterator end() { return {m_file.End(), this}; }
    /// Where the string that was too long begins, if one was.
    const char* LongText() const { return m_longText; }

private:
    const char* After(const char* at) {
        const char c = *at++;
        if (m_string) {
            if (m_escaped)
                m_escaped = false;
            else if (c == '\\')
                m_escaped = true;
            else if (c == '"')
                m_string = nullptr;
            else if (at - m_string > static_cast<std::ptrdiff_t>(c_longestJsonText)) {
                m_longText = m_string;
                return m_file.End();
            }
        } else if (c == '"') {
            m_string = at - 1;
        }
        if (at - m_released >= c_releaseEvery) {
            m_file.Release(m_released, at);
            m_released = at;
            PollCall();
        }
        return at;
    }

    static constexpr std::ptrdiff_t c_releaseEvery = 8 << 20;
    const MappedFile& m_file;
    const char* m_released;
    const char* m_string = nullptr;
    bool m_escaped = false;
    const char* m_longText = nullptr;
};

/// What a JSON document names, read as a stream and kept of none of its values: whether it names a "geometryType",
/// a "type" or "features", whether its "features" are an empty list, and whether it is an array; and how many
/// features have begun, for saying where something is.
class JsonOutline final : public JsonPassOver {
public:
    bool string(string_t& text) override {
        namesGeometryType = namesGeometryType || text == "geometryType";
        Nul(text);
        if (m_coordinatesAt && textCoordinates++ == 0) {
            firstTextCoordinate = text;
            if (m_inFeatures)
                featureOfTextCoordinate = features;
        }
        return Value();
    }
    bool start_object(std::size_t) override {
        if (m_propertiesNext && !m_propertiesAt)
            m_propertiesAt = m_depth;
        Value();
        if (m_inFeatures && m_depth == 2)
            ++features;
        ++m_depth;
        return true;
    }
    bool key(string_t& key) override {
        Nul(key);
        namesGeometryType = namesGeometryType || key == "geometryType";
        namesType = namesType || key == "type";
        namesFeatures = namesFeatures || key == "features";
        m_featuresNext = m_depth == 1 && key == "features";
        // The values of a feature's properties are the user's, whatever their names.
        m_coordinatesNext = key == "coordinates" && !m_propertiesAt;
        m_propertiesNext = key == "properties";
        return true;
    }
    bool end_object() override {
        if (--m_depth == m_propertiesAt)
            m_propertiesAt.reset();
        return true;
    }
    bool start_array(std::size_t) override {
        isArray = isArray || m_depth == 0;
        m_inFeatures = m_inFeatures || m_featuresNext;
        m_emptyNext = m_featuresNext && !sawFeatures;
        sawFeatures = sawFeatures || m_featuresNext;
        if (m_coordinatesNext && !m_coordinatesAt)
            m_coordinatesAt = m_depth;
        m_featuresNext = m_coordinatesNext = m_propertiesNext = false;
        ++m_depth;
        return true;
    }
    bool end_array() override {
        emptyFeatures = emptyFeatures || m_emptyNext;
        m_emptyNext = false;
        if (--m_depth == 1)
            m_inFeatures = false;
        if (m_coordinatesAt == m_depth)
            m_coordinatesAt.reset();
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        failed = true;
        return false;
    }

    bool namesGeometryType = false, namesType = false, namesFeatures = false, sawFeatures = false;
    bool emptyFeatures = false, isArray = false, failed = false;
    size_t features = 0;
    /// The texts and names that hold the character U+0000, and the feature of the first.
    size_t nulTexts = 0;
    std::optional<size_t> firstNul;
    /// The coordinates of GeoJSON's shapes that are texts, the first, and its feature.
    size_t textCoordinates = 0;
    String firstTextCoordinate;
    std::optional<size_t> featureOfTextCoordinate;

private:
    bool Scalar() override { return Value(); }
    void Nul(const string_t& text) {
        if (text.find('\0') == string_t::npos)
            return;
        if (nulTexts++ == 0 && m_inFeatures)
            firstNul = features;
    }
    /// A value, which is no feature, and not the list of the first "features" either.
    bool Value() {
        m_featuresNext = m_emptyNext = m_coordinatesNext = m_propertiesNext = false;
        return true;
    }

    int m_depth = 0;
    bool m_featuresNext = false, m_emptyNext = false, m_inFeatures = false, m_coordinatesNext = false;
    bool m_propertiesNext = false;
    /// The depths of the array of "coordinates" and of the object of "properties" that are being read.
    std::optional<int> m_coordinatesAt, m_propertiesAt;
};

/// Null where the text holds no feature set, nor an empty FeatureCollection.
std::shared_ptr<const SetContents> ReadContents(const String& path, DataFormat format) {
    const MappedFile file(path);
    if (!file.Begin()) {
        // Throws, saying why, where the file cannot be read.
        CheckSyntax(path, ReadFile(path));
        return nullptr;
    }
    // Most files that come here are GeoJSON, of any size: only one that may be a set, or an empty collection, is read
    // whole; the others are read as a stream, and only checked.
    JsonOutline outline;
    {
        StreamedBytes bytes(file);
        Json::sax_parse(bytes.begin(), bytes.end(), &outline);
        if (bytes.LongText())
            RefuseLongJsonText(path, outline.features ? std::optional(outline.features) : std::nullopt,
                               static_cast<size_t>(bytes.LongText() - file.Begin()));
    }
    if (outline.failed)
        CheckSyntax(path, file.Text());
    if (!outline.namesGeometryType && !outline.emptyFeatures) {
        // Valid JSON that names no kind of object and holds no features is no file of features, nor damaged.
        if (outline.isArray || (!outline.namesType && !outline.namesFeatures))
            throw Error(Format("{} is JSON, but neither GeoJSON nor a feature set: it holds {}, where GeoJSON is an "
                               "object whose \"type\" is FeatureCollection, Feature or a kind of shape, and a "
                               "feature set an object of \"features\" and a \"geometryType\".",
                               path, outline.isArray ? "an array" : "no \"type\""),
                        E_INVALIDARG);
        // GDAL's reader, which reads the file, would read the feature without its shape.
        if (outline.textCoordinates > 0)
            throw Error(
                Format("{} holds {} coordinate(s) that are no numbers, as \"{}\"{}: the format library would "
                       "read the feature without its shape. Mend the coordinates, or leave them out of the "
                       "file.",
                       path, outline.textCoordinates, PrintableText(outline.firstTextCoordinate, 40),
                       outline.featureOfTextCoordinate ? Format(" in its feature {}", *outline.featureOfTextCoordinate)
                                                       : String()),
                E_INVALIDARG);
        // GDAL's reader, which reads the file, cuts such texts.
        if (outline.nulTexts > 0)
            ReadNotices::PostToRun({0, NulTextsNotice(path, outline.nulTexts, outline.firstNul)});
        return nullptr;
    }
    const Json json = ParseChecked(path, file.Text());
    if (!json.is_object())
        return nullptr;
    try {
        if (json.value("type", Json()) == "FeatureCollection") {
            const Json list = json.value("features", Json());
            return list.is_array() && list.empty() ? ReadEmptyCollection(path, json, format) : nullptr;
        }
        return ReadSet(path, json, format);
    } catch (const NotTaken&) {
        return nullptr;
    } catch (const Json::exception&) {
        // A member of another type than a set's, such as a text for "hasZ".
        return nullptr;
    }
}

class FeatureSetTable final : public Table {
public:
    FeatureSetTable(WorkspacePtr workspace, std::shared_ptr<const SetContents> contents)
        : m_workspace(std::move(workspace)), m_contents(std::move(contents)) {}

    String Name() const override { return m_contents->name; }
    String Path() const override { return m_workspace->Path() + '/' + m_contents->name; }
    WorkspacePtr GetWorkspace() const override { return m_workspace; }
    const TableSchema& Schema() const override { return m_contents->schema; }

private:
    CursorPtr Scan(const ScanRequest& request) const override {
        if (const std::shared_ptr<ReadNotices> notices = ReadNotices::Current(); notices && m_contents->curvesAsPoints)
            notices->Post(msg::CurvesReadAsPoints(m_workspace->Path(), m_contents->curvesAsPoints));
        m_contents->renamed.Say(Path());
        return std::make_unique<HeldRowsCursor>(m_contents, m_contents->rows, request);
    }
    std::optional<int64_t> StoredRowCount() const override { return std::ssize(m_contents->rows); }

    WorkspacePtr m_workspace;
    std::shared_ptr<const SetContents> m_contents;
};

class FeatureSetWorkspace final : public Workspace {
public:
    FeatureSetWorkspace(String path, std::shared_ptr<const SetContents> contents, DataFormat format)
        : m_path(std::move(path)), m_contents(std::move(contents)), m_format(format) {}

    String Path() const override { return m_path; }
    DataFormat Format() const override { return m_format; }
    bool IsWritable() const override { return false; }

    std::vector<DatasetEntry> List() override { return {Entry()}; }

    std::optional<DatasetEntry> Find(StringView name) override {
        return EqualsNoCase(name, m_contents->name) ? std::optional(Entry()) : std::nullopt;
    }

    TablePtr OpenTable(StringView name) override {
        if (!EqualsNoCase(name, m_contents->name))
            throw Error(msg::DatasetNotFound(kessaline::Format("{}/{}", Path(), name)));
        // GeoJSON says the kinds of its shapes and fields only in its features.
        if (m_contents->kindUnknown)
            ReadNotices::PostToRun(
                {0, kessaline::Format("{} holds no features, and GeoJSON says the kinds of shapes and fields "
                                      "only in its features: it is read as a class of points without fields. "
                                      "To keep another kind, make the class with Create Feature Class and "
                                      "Append the file to it.",
                                      Path())});
        return m_tables.Get(m_contents->name,
                            [&] { return std::make_shared<FeatureSetTable>(shared_from_this(), m_contents); });
    }

    std::unique_ptr<StagedTable> Stage(StringView, const TableSchema&, std::span<const TableIndex>) override {
        throw Error(msg::NotEditable(Path()));
    }
    void Delete(StringView) override { throw Error(msg::NotEditable(Path())); }
    void Rename(StringView, StringView) override { throw Error(msg::NotEditable(Path())); }

private:
    DatasetEntry Entry() const { return {m_contents->name, &DatasetKind::FeatureClass}; }

    String m_path;
    std::shared_ptr<const SetContents> m_contents;
    DataFormat m_format;
    OpenObjects<FeatureSetTable> m_tables;
};

}  // namespace

void RefuseLongJsonText(const String& path, std::optional<size_t> feature, size_t byte) {
    throw Error(
        Format("{} holds a text longer than {} bytes{}, from byte {} on: no text of a JSON file is read that is "
               "longer. Keep so long a text in a file of its own, and name that file in the feature.",
               path, c_longestJsonText, feature ? Format(" in its feature {}", *feature) : String(), byte + 1),
        E_INVALIDARG);
}

String NulTextsNotice(const String& path, size_t count, std::optional<size_t> feature) {
    return Format("{} holds {} text(s) or name(s) with the character U+0000, written \\u0000{}: each is read up to "
                  "that character alone, as no text of a field or name holds it.",
                  path, count, feature ? Format(", the first in its feature {}", *feature) : String());
}

bool IsGeoJsonFile(const String& path) {
    class TopType final : public JsonPassOver {
    public:
        bool string(string_t& text) override {
            if (m_depth == 1 && m_key == "type") {
                m_type = text;
                return false;
            }
            return Scalar();
        }
        bool start_object(std::size_t) override { return ++m_depth, true; }
        bool start_array(std::size_t) override { return ++m_depth > 1; }
        bool end_object() override { return --m_depth > 0; }
        bool end_array() override { return --m_depth > 0; }
        bool key(string_t& name) override {
            m_key = name;
            return true;
        }
        const String& Type() const { return m_type; }

    private:
        bool Scalar() override { return m_depth > 0; }

        int m_depth = 0;
        String m_key, m_type;
    };
    std::ifstream file(path, std::ios::binary);
    TopType reader;
    if (file)
        Json::sax_parse(file, &reader, Json::input_format_t::json, false);
    constexpr StringView c_kinds[] = {"FeatureCollection",  "Feature",         "Point",   "MultiPoint",
                                      "LineString",         "MultiLineString", "Polygon", "MultiPolygon",
                                      "GeometryCollection", "Topology"};
    return std::ranges::find(c_kinds, StringView(reader.Type())) != std::end(c_kinds);
}

void CheckJsonFile(const String& path) {
    // A FeatureCollection whose features have shapes of several kinds, which GDAL reads without a kind of shape.
    const Json document = ParseChecked(path, ReadFile(path));
    const auto features = document.is_object() ? document.find("features") : document.end();
    if (features == document.end() || !features->is_array())
        return;
    StringArray kinds;
    for (const Json& feature : *features) {
        const auto geometry = feature.is_object() ? feature.find("geometry") : feature.end();
        if (geometry == feature.end() || !geometry->is_object() || !geometry->contains("type") ||
            !(*geometry)["type"].is_string())
            continue;
        // One class holds polygons and multipolygons alike, and lines alike.
        String kind = (*geometry)["type"].get<String>();
        if (kind == "MultiPolygon" || kind == "MultiLineString")
            kind = kind.substr(5);
        if (!FindNoCase(kinds, kind))
            kinds.push_back(kind);
    }
    if (kinds.size() > 1) {
        const String last = kinds.back();
        kinds.pop_back();
        throw Error(Format("{} holds features of the types {} and {}, which one feature class cannot hold. Split the "
                           "file into one of each type, and read each.",
                           path, Join(kinds, ", "), last),
                    E_INVALIDARG);
    }
}

WorkspacePtr OpenFeatureSet(const String& path, DataFormat format) {
    // A run looks at its input several times: the last file looked at is remembered, taken or not.
    static std::mutex mutex;
    static auto& last = *new std::pair<std::pair<String, FileStamp>, std::shared_ptr<const SetContents>>;
    std::shared_ptr<const SetContents> contents;
    {
        const std::scoped_lock lock(mutex);
        const std::pair key(path, FileStamp::Of(path));
        if (last.first != key)
            last = {key, ReadContents(path, format)};
        contents = last.second;
    }
    return contents ? std::make_shared<FeatureSetWorkspace>(path, std::move(contents), format) : nullptr;
}

}  // namespace kessaline
