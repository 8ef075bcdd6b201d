/*
 * Writes rows of features as JSON text to a stream, either as GeoJSON or as a feature set. The
 * writer's constructor settles which fields and coordinates go out and writes the head of the
 * document, which is built as a small JSON tree; each row after that is put together as text by
 * the emitter in one buffer and then sent to the stream. Finish closes the document, so it must
 * come once, after the last row. Values that JSON cannot hold become null and are counted along
 * the way, and the counts are posted as notices at the end. A separate function writes nothing and
 * compares the schema asked for with what the chosen form keeps.
 */
#include "host/data/json/feature_json.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <optional>

#include <nlohmann/json.hpp>

#include "host/data/feature_dataset.h"
#include "host/data/gdal_formats.h"
#include "host/data/read_notices.h"
#include "host/data/table_inventory.h"
#include "host/data/vector_keeps.h"
#include "host/geometry/coordinates.h"
#include "host/geometry/densify.h"
#include "platform/base64.h"

namespace kessaline {

namespace {

using Json = nlohmann::ordered_json;

/// A feature set names the types of its fields and shapes with the tokens that a .gdb's definitions use, which begin
/// with the word that GDAL writes there.
String FeatureSetFieldType(FieldType type) {
    // FieldTypeOf in feature_set.cpp matches these words exactly, case included, and a word it
    // does not know is read as text, so a word changed on one side alone turns the field into text
    // without an error.
    const auto word = [&] {
        switch (type) {
            case FieldType::SmallInteger: return "SmallInteger";
            case FieldType::Integer: return "Integer";
            case FieldType::BigInteger: return "BigInteger";
            case FieldType::Single: return "Single";
            case FieldType::Double: return "Double";
            case FieldType::Date: return "Date";
            case FieldType::Oid: return "OID";
            case FieldType::Guid: return "GUID";
            case FieldType::GlobalId: return "GlobalID";
            case FieldType::Xml: return "XML";
            case FieldType::Blob: return "Blob";
            default: return "String";
        }
    };
    return Gdal().DefinitionTokenPrefix() + "FieldType" + word();
}

// GeometryTypeOf in feature_set.cpp reads these words back. It wants "Multipoint" with a small p,
// unlike the "MultiPoint" that GeoJSON uses further down.
String FeatureSetGeometryType(GeometryType type) {
    const auto word = [&] {
        switch (type) {
            case GeometryType::Point: return "Point";
            case GeometryType::Multipoint: return "Multipoint";
            case GeometryType::Polyline: return "Polyline";
            default: return "Polygon";
        }
    };
    return Gdal().DefinitionTokenPrefix() + "Geometry" + word();
}

/// What a coordinate holds in the output: z and m where they are wanted and the shape has them.
struct Layout {
    // A flag may be true only where the shape has that array, as Position indexes Z() and M()
    // without asking.
    bool z = false, m = false;
};

/// Appends JSON text as it goes, indented as a dump with two blanks a level is, so that a feature costs no tree.
class Emitter {
public:
    // `level` is the number of brackets already open around the text in the whole document, which
    // this object has not written itself. `out` is held by reference and only appended to.
    Emitter(String& out, bool formatted, int level) : m_out(out), m_formatted(formatted), m_base(level) {}

    // Each Begin needs its End, in nested order: Close reads and pops the innermost level without
    // looking whether there is one.
    void BeginObject() { Open('{', false); }
    void BeginArray() { Open('[', true); }
    void EndObject() { Close('}'); }
    void EndArray() { Close(']'); }

    // Writes the comma and line break for the whole member, then sets m_afterKey so that the value
    // that follows stays on the key's line. An object must be open, as Separate works on the
    // innermost level.
    void Key(StringView key) {
        Separate();
        Quoted(key);
        m_out += m_formatted ? ": " : ":";
        m_afterKey = true;
    }

    /// The shortest text that reads back as the value; `real` keeps a whole number's ".0", so that readers take it
    /// for a real, as other writers of JSON write one.
    void Number(double value, bool real = false) {
        // Comes before the test for finite values, since a null needs its comma and line break as
        // much as a number does.
        BeforeValue();
        // to_chars would write "inf" or "nan" here, which is no JSON.
        if (!std::isfinite(value)) {
            m_out += "null";
            return;
        }
        // The longest shortest form of a double has 24 characters, as in -2.2250738585072014e-308,
        // so the conversion cannot run out of room.
        char text[32];
        const auto end = std::to_chars(text, text + sizeof text, value).ptr;
        m_out.append(text, end);
        // With `real`, 5 comes out of to_chars as "5" and becomes "5.0", while 0.5 has its point
        // and 100000 comes out as "1e+05", whose exponent already marks it as a real.
        if (real && std::find_if(text, end, [](char c) { return c == '.' || c == 'e'; }) == end)
            m_out += ".0";
    }
    void Boolean(bool value) {
        BeforeValue();
        m_out += value ? "true" : "false";
    }
    void Integer(int64_t value) {
        BeforeValue();
        // The longest value, -9223372036854775808, takes 20 characters.
        char text[24];
        m_out.append(text, std::to_chars(text, text + sizeof text, value).ptr);
    }
    void Text(StringView value) {
        BeforeValue();
        Quoted(value);
    }
    void Null() {
        BeforeValue();
        m_out += "null";
    }

private:
    // One open bracket. `empty` decides both whether the next entry needs a comma and whether the
    // closing bracket gets a line of its own.
    struct Level {
        bool isArray;
        bool empty = true;
    };

    void Open(char bracket, bool isArray) {
        // The separator belongs to the level around the bracket, so it is written before the new
        // level is pushed; afterwards it would be indented too far and mark the new level as
        // filled.
        BeforeValue();
        m_out += bracket;
        m_levels.push_back({isArray});
    }

    void Close(char bracket) {
        const bool empty = m_levels.back().empty;
        // Popped before the line break, so that the closing bracket lines up with the line that
        // opened it. A level without entries closes at once, as {} or [].
        m_levels.pop_back();
        if (!empty)
            NewLine();
        m_out += bracket;
    }

    // Runs before every value. After a key the separation is already done, and the outermost value
    // has no level to separate in, so its surroundings are left to the caller.
    void BeforeValue() {
        if (m_afterKey) {
            m_afterKey = false;
            return;
        }
        if (!m_levels.empty())
            Separate();
    }

    void Separate() {
        // At least one level must be open; Key and BeforeValue are the ways in, and only the
        // latter checks.
        Level& level = m_levels.back();
        if (!level.empty)
            m_out += ',';
        level.empty = false;
        NewLine();
    }

    void NewLine() {
        if (m_formatted) {
            m_out += '\n';
            // With a base of 2 and the feature's own object open, a member is indented by (2 + 1)
            // * 2 = 6 blanks.
            m_out.append(static_cast<size_t>(m_base + std::ssize(m_levels)) * 2, ' ');
        }
    }

    void Quoted(StringView text) {
        m_out += '"';
        for (const char c : text) {
            switch (c) {
                case '"': m_out += "\\\""; break;
                case '\\': m_out += "\\\\"; break;
                case '\n': m_out += "\\n"; break;
                case '\r': m_out += "\\r"; break;
                case '\t': m_out += "\\t"; break;
                default:
                    if (static_cast<unsigned char>(c) < 0x20)
                        m_out += Format("\\u{:04x}", static_cast<int>(c));
                    else
                        m_out += c;
            }
        }
        m_out += '"';
    }

    String& m_out;
    bool m_formatted;
    int m_base;
    std::vector<Level> m_levels;
    bool m_afterKey = false;
};

void Position(Emitter& out, const Geometry& shape, size_t vertex, Layout layout) {
    const WKSPoint point = shape.XY()[vertex];
    out.BeginArray();
    out.Number(point.x);
    out.Number(point.y);
    // Numbers in a position have no names and are told apart by place alone, so z has to come
    // before m.
    if (layout.z)
        out.Number(shape.Z()[vertex]);
    if (layout.m)
        out.Number(shape.M()[vertex]);
    out.EndArray();
}

/// `backwards` writes the vertices from the last to the first.
void Positions(Emitter& out, const Geometry& shape, PathRange range, Layout layout, bool backwards = false) {
    out.BeginArray();
    // The range is half open. Written backwards, the range from 4 to 8 starts at 8 - 1 - 0 = 7 and
    // ends at 8 - 1 - 3 = 4.
    for (size_t i = range.begin; i < range.end; ++i)
        Position(out, shape, backwards ? range.end - 1 - (i - range.begin) : i, layout);
    out.EndArray();
}

/// A path as a feature set keeps arcs: its first point, then for each segment its end, or {"c": [end, through]}.
void CurvePath(Emitter& out, const Geometry& shape, PathRange range, Layout layout) {
    out.BeginArray();
    // Written without a check, so the path must have at least one vertex.
    Position(out, shape, range.begin, layout);
    for (size_t vertex = range.begin + 1; vertex < range.end; ++vertex) {
        // A curve is found under the vertex its segment starts from, which is the one before the
        // vertex being written.
        const Curve* curve = shape.CurveAt(vertex - 1);
        if (!curve) {
            Position(out, shape, vertex, layout);
            continue;
        }
        // An arc from 0,0 to 10,0 through 5,5 adds {"c": [[10,0],[5,5]]}. The end carries z and m
        // as any vertex does; the point through which the arc goes has x and y alone, and AddCurve
        // reads it that way.
        out.BeginObject();
        out.Key("c");
        out.BeginArray();
        Position(out, shape, vertex, layout);
        out.BeginArray();
        out.Number(curve->through.x);
        out.Number(curve->through.y);
        out.EndArray();
        out.EndArray();
        out.EndObject();
    }
    out.EndArray();
}

void FeatureSetGeometry(Emitter& out, const Geometry& shape, Layout layout, bool curves) {
    // Has to come first, since the point below reads vertex 0. The null keeps the "geometry"
    // member, whose key is already written, complete.
    if (shape.IsEmpty())
        return out.Null();
    out.BeginObject();
    if (shape.Type() == GeometryType::Point) {
        const WKSPoint point = shape.XY()[0];
        out.Key("x");
        out.Number(point.x);
        out.Key("y");
        out.Number(point.y);
        if (layout.z) {
            out.Key("z");
            out.Number(shape.Z()[0]);
        }
        if (layout.m) {
            out.Key("m");
            out.Number(shape.M()[0]);
        }
    } else if (shape.Type() == GeometryType::Multipoint) {
        out.Key("points");
        Positions(out, shape, {0, shape.VertexCount()}, layout);
    } else {
        // A single arc puts all paths of the shape under the curve name, where straight segments
        // stay plain positions. ShapeOf reads the first of the two members it finds and stops, so
        // paths must not be split between them.
        const bool withCurves = curves && shape.HasCurves();
        const bool isLine = shape.Type() == GeometryType::Polyline;
        out.Key(withCurves ? (isLine ? "curvePaths" : "curveRings") : (isLine ? "paths" : "rings"));
        out.BeginArray();
        for (size_t path = 0; path < shape.PathCount(); ++path) {
            if (withCurves)
                CurvePath(out, shape, shape.Path(path), layout);
            else
                Positions(out, shape, shape.Path(path), layout);
        }
        out.EndArray();
    }
    out.EndObject();
}

void GeoJsonGeometry(Emitter& out, const Geometry& shape, Layout layout) {
    if (shape.IsEmpty())
        return out.Null();
    // `layout` is a copy, so this leaves the caller's flags alone.
    layout.m = false;
    out.BeginObject();
    out.Key("type");
    switch (shape.Type()) {
        case GeometryType::Point:
            out.Text("Point");
            out.Key("coordinates");
            Position(out, shape, 0, layout);
            break;
        case GeometryType::Multipoint:
            out.Text("MultiPoint");
            out.Key("coordinates");
            Positions(out, shape, {0, shape.VertexCount()}, layout);
            break;
        case GeometryType::Polyline:
            out.Text(shape.PathCount() == 1 ? "LineString" : "MultiLineString");
            out.Key("coordinates");
            // A LineString's coordinates are the positions themselves, one array less deep than
            // the paths of a MultiLineString.
            if (shape.PathCount() == 1) {
                Positions(out, shape, shape.Path(0), layout);
                break;
            }
            out.BeginArray();
            for (size_t path = 0; path < shape.PathCount(); ++path)
                Positions(out, shape, shape.Path(path), layout);
            out.EndArray();
            break;
        default: {
            // Each exterior ring with the holes that follow it.
            std::vector<std::vector<size_t>> polygons;
            // Relies on the order of the paths, as a hole joins the last exterior ring before it:
            // exterior, hole, exterior gives {0, 1} and {2}, a MultiPolygon. A hole that comes
            // first still opens a polygon, since back() needs one to exist.
            for (size_t path = 0; path < shape.PathCount(); ++path) {
                if (shape.IsExteriorRing(path) || polygons.empty())
                    polygons.emplace_back();
                polygons.back().push_back(path);
            }
            out.Text(polygons.size() == 1 ? "Polygon" : "MultiPolygon");
            out.Key("coordinates");
            if (polygons.size() > 1)
                out.BeginArray();
            // GeoJSON winds an exterior ring counterclockwise and a hole clockwise, the other way round from
            // the rings of a shape.
            for (const std::vector<size_t>& rings : polygons) {
                out.BeginArray();
                for (const size_t ring : rings)
                    Positions(out, shape, shape.Path(ring), layout, true);
                out.EndArray();
            }
            if (polygons.size() > 1)
                out.EndArray();
        }
    }
    out.EndObject();
}

// The kind of the value held chooses the form and the field only refines it, so a text in a field
// of another type is still written as a text.
void Value(Emitter& out, const Variant& value, const Field& field, bool geoJson) {
    const FieldType type = field.type;
    const bool isReal = type == FieldType::Double || type == FieldType::Single;
    switch (value.GetKind()) {
        case Variant::Kind::Null: return out.Null();
        case Variant::Kind::Integer:
            // GeoJSON has booleans of its own; the other form of features has none.
            if (geoJson && field.meaning == ValueMeaning::Boolean)
                return out.Boolean(value.Integer() != 0);
            // A whole number held in a real field, such as 5, is written as 5.0, and a real 5 held
            // in an integer field as 5.
            return isReal ? out.Number(static_cast<double>(value.Integer()), true) : out.Integer(value.Integer());
        case Variant::Kind::Real: return out.Number(value.Real(), isReal);
        case Variant::Kind::Text: return out.Text(value.Text());
        case Variant::Kind::Date: {
            // The open ends of time do not get this far, as Write replaces them with null. A
            // moment 25 hours into 1970 is 90000000 in a feature set and 1970-01-02T01:00:00 in
            // GeoJSON.
            const DateTime date = value.Date();
            if (!geoJson)
                return out.Integer(date.Milliseconds());
            const CivilTime civil = date.Civil();
            // A day alone is written as one, which readers take for a date without a time of day.
            if (field.daysOnly && civil.hour == 0 && civil.minute == 0 && civil.second == 0 && civil.millisecond == 0)
                return out.Text(Format("{:04}-{:02}-{:02}", civil.year, civil.month, civil.day));
            // The fraction of a second is written where there is one, as other writers of GeoJSON write it.
            return out.Text(civil.millisecond == 0
                                ? Format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", civil.year, civil.month, civil.day,
                                         civil.hour, civil.minute, civil.second)
                                : Format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}", civil.year, civil.month,
                                         civil.day, civil.hour, civil.minute, civil.second, civil.millisecond));
        }
        // Bytes are written as base64, which is text that JSON holds as it stands.
        case Variant::Kind::Bytes: return out.Text(Base64(value.Bytes()));
    }
}

}  // namespace

// The stream and the schema are kept by reference and must outlive the writer. The head goes to
// the stream during construction, before any row.
FeatureJsonWriter::FeatureJsonWriter(std::ostream& out, const TableSchema& schema,
                                     std::vector<std::pair<int, String>> fields, FeatureJsonOptions options)
    : m_out(out), m_schema(schema), m_fields(std::move(fields)), m_options(options) {
    if (m_options.geoJson) {
        // The id of a feature is its own member.
        m_options.withM = false;
        // Each entry carries its own position in the row, so dropping some does not shift the
        // others.
        std::erase_if(m_fields, [&](const auto& field) { return schema.fields[field.first].type == FieldType::Oid; });
    }
    // From here on the flags mean both asked for and present in the schema. Begin writes them as
    // hasZ and hasM, so it must come after.
    m_options.withZ &= schema.geometry.hasZ;
    m_options.withM &= schema.geometry.hasM;
    Begin();
}

String FeatureJsonWriter::Indent(int level) const {
    return m_options.formatted ? "\n" + String(static_cast<size_t>(level) * 2, ' ') : String();
}

void FeatureJsonWriter::Begin() {
    const SpatialReference& reference = m_schema.geometry.spatialReference;
    const std::optional<int> code = reference.EpsgCode();
    // An ordered object dumps its members in the order they are set here. With "type" first,
    // IsGeoJsonFile can stop reading at once.
    Json head = Json::object();
    if (m_options.geoJson) {
        head["type"] = "FeatureCollection";
        // GeoJSON's own system is WGS 84, of heights above its ellipsoid: shapes of WGS 84 with heights of no such
        // system name it, so that they are not read as of those heights.
        if (!reference.IsUnknown() && (code != 4326 || m_options.withZ)) {
            // WGS 84 gets here only when heights are written. Another system with a code, such as
            // 3857, becomes urn:ogc:def:crs:EPSG::3857, and one without a code is named by its
            // whole WKT.
            const String name = code == 4326 ? String("urn:ogc:def:crs:OGC:1.3:CRS84")
                                : code       ? Format("urn:ogc:def:crs:EPSG::{}", *code)
                                             : reference.Wkt();
            // The doubled braces round "name" make an object of one member; a single pair would
            // make an array of two texts.
            head["crs"] = {{"type", "name"}, {"properties", {{"name", name}}}};
        }
    } else {
        String display;
        Json aliases = Json::object(), fields = Json::array();
        for (const auto& [position, name] : m_fields) {
            const Field& field = m_schema.fields[position];
            // The display field is the first text field in the order of writing, under its written
            // name, and stays empty where there is none.
            if (display.empty() && field.type == FieldType::Text)
                display = name;
            // A field without an alias repeats its name. DeclaredFields in feature_set.cpp drops
            // such an alias again, except for a Global ID.
            aliases[name] = field.alias.empty() ? name : field.alias;
            Json description = {{"name", name},
                                {"type", FeatureSetFieldType(field.type)},
                                {"alias", field.alias.empty() ? name : field.alias}};
            if (field.type == FieldType::Text)
                description["length"] = field.length;
            fields.push_back(std::move(description));
        }
        head["displayFieldName"] = display;
        head["fieldAliases"] = std::move(aliases);
        head["geometryType"] = FeatureSetGeometryType(m_schema.geometry.type);
        head["hasZ"] = m_options.withZ;
        head["hasM"] = m_options.withM;
        // The code is preferred, and the WKT stands in where there is none. An unknown system gets
        // no member at all, which ReferenceOf reads back as an unset reference.
        if (code)
            head["spatialReference"] = {{"wkid", *code}};
        else if (!reference.IsUnknown())
            head["spatialReference"] = {{"wkt", reference.Wkt(SpatialReference::WktDialect::Version1)}};
        head["fields"] = std::move(fields);
    }
    // The head without its closing brace, then the features.
    String text = m_options.formatted ? head.dump(2, ' ', false, Json::error_handler_t::replace)
                                      : head.dump(-1, ' ', false, Json::error_handler_t::replace);
    // Takes off the closing brace and then the line break before it, so that the comma sits right
    // behind the last member and the object stays open for "features". Finish writes the brace
    // that is removed here.
    text.pop_back();
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    m_out << text << (head.empty() ? "" : ",") << Indent(1) << "\"features\":" << (m_options.formatted ? " [" : "[");
}

void FeatureJsonWriter::Write(const Row& row) {
    // Asks the row's shape as well, since the schema may have heights or measures that this shape
    // lacks.
    const Layout layout{m_options.withZ && row.shape.HasZ(), m_options.withM && row.shape.HasM()};
    m_buffer.clear();
    // The comma goes in front of every feature but the first, so that none is left over when the
    // rows end.
    if (m_written++ > 0)
        m_buffer += ',';
    // The feature stands inside the document's object and its "features" array, hence 2. The
    // emitter puts no break before an outermost value, so the one below is written by hand, and
    // its four blanks must agree with this level.
    Emitter out(m_buffer, m_options.formatted, 2);
    if (m_options.formatted)
        m_buffer += "\n    ";
    out.BeginObject();
    // Both forms write the same object of fields, under another name and at another place. A
    // position indexes the row and the schema alike.
    const auto attributes = [&] {
        out.BeginObject();
        for (const auto& [position, name] : m_fields) {
            out.Key(name);
            // JSON has no date for the open ends of time: a number of milliseconds or a text would be a wrong one.
            if (row[position].GetKind() == Variant::Kind::Date && row[position].Date().IsInfinite()) {
                // A name not seen before starts from 0 in the map. The date must be caught here,
                // as Value would turn it into a number or a text.
                ++m_endsOfTime[name];
                out.Null();
                continue;
            }
            // Only counts the row; the null itself comes from Number, by way of Value.
            if (row[position].GetKind() == Variant::Kind::Real && !std::isfinite(row[position].Real()))
                ++m_notNumbers[name];
            Value(out, row[position], m_schema.fields[position], m_options.geoJson);
        }
        out.EndObject();
    };
    // GeoJSON holds no curves, nor a feature set that is not to: they go as the points along them.
    std::optional<Geometry> straight;
    // `layout` was taken from the row's own shape and is used on the straightened one too, so
    // Linearize must keep heights and measures.
    if (row.shape.HasCurves() && (m_options.geoJson || !m_options.writeCurves))
        straight = Linearize(row.shape);
    // May refer into `straight`, which therefore has to live until the geometry is written.
    const Geometry& shape = straight ? *straight : row.shape;
    // A point of no finite place is the empty point; any other shape with such a coordinate loses it to null.
    if (!shape.IsEmpty() && shape.Type() != GeometryType::Point &&
        !std::ranges::all_of(shape.XY(), [](WKSPoint point) { return IsFinite(point); }))
        ++m_shapesNotFinite;
    if (m_options.geoJson) {
        out.Key("type");
        out.Text("Feature");
        out.Key("id");
        // Taken from the row rather than from a field, since the constructor has removed the
        // object id fields from the list.
        out.Integer(row.oid);
        out.Key("geometry");
        GeoJsonGeometry(out, shape, layout);
        out.Key("properties");
        attributes();
    } else {
        out.Key("attributes");
        attributes();
        out.Key("geometry");
        // Where curves are not wanted the shape has been straightened above, so the flag and the
        // shape agree.
        FeatureSetGeometry(out, shape, layout, m_options.writeCurves);
    }
    out.EndObject();
    m_out << m_buffer;
}

void FeatureJsonWriter::Finish() {
    // With rows, the indented form ends in a line with "  ]" and one with "}". Without rows the
    // bracket follows its opening one directly, as [], because no line was begun inside it.
    m_out << (m_written > 0 ? Indent(1) : String()) << "]" << Indent(0) << "}\n";
    m_out.flush();
    // Posted once the counts are complete, so a field gets one notice for the whole run of rows
    // and not one a row. The map gives the fields in the order of their names.
    for (const auto& [name, rows] : m_notNumbers)
        ReadNotices::PostToRun(Message{
            0, Format("The field {} is given infinity, -infinity or NaN in {} row(s), which JSON has no number for: "
                      "they are written as null. Copy the table into a .gpkg or a PostgreSQL table to keep them.",
                      name, rows)});
    if (m_shapesNotFinite > 0)
        ReadNotices::PostToRun(Message{
            0, Format("{} feature(s) have a coordinate of infinity, -infinity or NaN, which JSON has no number for: "
                      "it is written as null, and other programs read such a feature without its shape. Copy the "
                      "features into a .gpkg to keep them.",
                      m_shapesNotFinite)});
    for (const auto& [name, rows] : m_endsOfTime)
        ReadNotices::PostToRun(Message{
            0, Format("The field {} is given infinity or -infinity, the open ends of time, in {} row(s), which JSON "
                      "has no date for: they are written as null. Copy the table into a PostgreSQL table or a .csv "
                      "to keep them.",
                      name, rows)});
}

std::optional<Message> FeatureJsonLosses(const TableSchema& schema, std::span<const std::pair<int, String>> fields,
                                         const FeatureJsonOptions& options, StringView file) {
    // GeoJSON's readers take its true and false for booleans, and its texts of days and of times of day for those.
    const bool geoJson = options.geoJson;
    // A field that is true here is one that the form keeps. The two that depend on the form are
    // those that GeoJSON can tell from plain numbers and texts by how they are written.
    const VectorStoreKeeps keeps{.booleans = geoJson,
                                 .json = false,
                                 .timesOfDay = geoJson,
                                 .daysAlone = geoJson,
                                 .titles = false,
                                 .descriptions = false};
    // `asked` is what the schema holds and `kept` what the file gives back. The description is set
    // on the first alone, so that its loss shows as a difference.
    TableSchema asked{.description = schema.description}, kept;
    std::vector<std::optional<String>> names;
    for (const auto& [position, name] : fields) {
        Field field = schema.fields[position];
        // Fields that are no attributes are left out of both sides, and so are not reported as
        // lost.
        if (!field.IsAttribute())
            continue;
        // Renamed before the copy is made, so that both sides bear the written name and differ
        // only in what the form drops.
        field.name = name;
        asked.fields.push_back(field);
        if (!KeepsMeaning(keeps, field.meaning))
            field.meaning = ValueMeaning::None;
        // A field of days alone stays one in GeoJSON; in a feature set, where dates are
        // milliseconds, the flag is cleared on the kept side only.
        field.daysOnly = field.daysOnly && keeps.daysAlone;
        field.title.clear();
        // Moved from here on, which is why the list of names is filled from `name`. Its entries
        // stay in step with the fields of `kept`.
        kept.fields.push_back(std::move(field));
        names.emplace_back(name);
    }
    Differences differences;
    CompareTableInventories(asked, kept, names, keeps, differences);
    return DifferencesWarning(ShownPath(file), std::filesystem::path(String(file)).extension().string(), differences);
}

}  // namespace kessaline
