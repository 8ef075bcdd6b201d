/*
 * Splits stored shapes into header and well-known binary, turns them into geometries, writes them
 * back and offers parts of this to SQL. A `ShapeBlob` views the bytes it is given, or a
 * translation of them when they are in SpatiaLite's form; `Envelope` answers from the header where
 * it can, while `Decode` reads the whole shape and fits it to its table. On the way out,
 * `ColumnTypeFor` settles the column's type, which must be known before `AppendShape` writes a
 * shape for that column. SQL calls reach the same code through `CallShapeFunction`, which builds a
 * `ShapeBlob` from the first argument.
 */
#include "host/data/gpkg/shape_blob.h"

#include <bit>
#include <cstring>

#include "platform/error.h"
#include "platform/fault.h"

namespace kessaline::gpkg {
namespace {

// The fixed header is the letters G and P, a version byte, the flags at 3 and the system's id at 4
// to 7; an envelope, if any, starts at 8. Well-known binary opens with one byte for its byte order
// and four for its type.
constexpr size_t c_fixedHeaderSize = 8, c_flagsAt = 3, c_srsIdAt = 4, c_wkbHeaderSize = 5;
// The kind of envelope is a number in the three bits above the lowest, so 0x02 is kind 1, an
// envelope of X and Y alone.
constexpr uint8_t c_littleEndian = 0x01, c_withXYEnvelope = 0x02, c_empty = 0x10, c_extended = 0x20;

// Copies the bytes out first, because values in a blob lie at offsets that need not suit the
// alignment of T. The bytes are reversed for big-endian input, which takes the host to be
// little-endian: 00 00 00 05 is then read as 5.
template <class T>
T Load(const uint8_t* at, bool littleEndian) {
    std::array<uint8_t, sizeof(T)> raw;
    std::memcpy(raw.data(), at, raw.size());
    if (!littleEndian)
        std::ranges::reverse(raw);
    return std::bit_cast<T>(raw);
}

template <class T>
void Append(Blob& blob, const T& value, bool littleEndian = true) {
    auto raw = std::bit_cast<std::array<uint8_t, sizeof(T)>>(value);
    if (!littleEndian)
        std::ranges::reverse(raw);
    blob.insert(blob.end(), raw.begin(), raw.end());
}

// The range relies on the numbering of well-known binary, where circular string, compound curve
// and curve polygon are 8, 9 and 10. Points are not among these types, so `AsMulti` passes them on
// unwrapped.
bool HoldsOnePart(WkbType type) {
    using enum WkbType;
    return type == LineString || type == Polygon || (type >= CircularString && type <= CurvePolygon);
}

// Such a type stands for no single kind of shape. A column declared so is not widened, and each
// shape in it is written under a type of its own.
bool HoldsAnything(WkbType type) {
    return ShapeTypeOf(type) == GeometryType::Null;
}

/// The standard has no type for surfaces in space, so their faces are stored as a multipolygon.
WkbType MultiTypeOf(GeometryType type, bool withCurves) {
    return type == GeometryType::Multipatch ? WkbType::MultiPolygon : WkbTypeOf(type, withCurves);
}

// Rewrites only the type in front, since a multipolygon and a polyhedral surface both go on with a
// count and that many polygons. The thousands for Z and M stay: 1006 becomes 1015. The new type
// has to be in the byte order of the old one, because the first byte is kept and also governs the
// count that follows.
Geometry AsMultipatch(const ShapeBlob& blob, bool asStored) {
    const uint32_t code = blob.TypeCode();
    Blob retyped{blob.wkb[0]};
    Append(retyped, code - code % 1000 + static_cast<uint32_t>(WkbType::PolyhedralSurface), blob.wkb[0] == 1);
    retyped.insert(retyped.end(), blob.wkb.begin() + c_wkbHeaderSize, blob.wkb.end());
    Geometry shape;
    ReadWkb(retyped, shape, asStored);
    return shape;
}

// Replaces four bytes and copies the rest. The flags are copied unchanged, so the new id has to be
// written in the byte order that they announce.
Variant WithSrsId(const ShapeBlob& blob, sqlite3_value** arguments) {
    Blob result(blob.header.begin(), blob.header.begin() + c_srsIdAt);
    Append<int32_t>(result, sqlite3_value_int(arguments[1]), blob.header[c_flagsAt] & c_littleEndian);
    result.insert(result.end(), blob.header.begin() + c_fixedHeaderSize, blob.header.end());
    result.insert(result.end(), blob.wkb.begin(), blob.wkb.end());
    return result;
}

/// Wraps a line or a polygon, byte for byte, in a collection of one.
Variant AsMulti(const ShapeBlob& blob, sqlite3_value**) {
    const uint32_t code = blob.TypeCode();
    const auto type = static_cast<WkbType>(code % 1000);
    Blob result(blob.header.begin(), blob.header.end());
    // The wrapper is little-endian whatever the shape inside is, which is allowed because each
    // member of a collection states its own byte order. A line with Z, 1002, is put behind the
    // type 1005 and a count of 1. The header can stay, as wrapping does not change the envelope.
    // Other types are copied as they are.
    if (HoldsOnePart(type)) {
        const WkbType multi = WkbTypeOf(ShapeTypeOf(type), HoldsCurves(type));
        result.push_back(1);
        Append(result, code - code % 1000 + static_cast<uint32_t>(multi));
        Append<uint32_t>(result, 1);
    }
    result.insert(result.end(), blob.wkb.begin(), blob.wkb.end());
    return result;
}

// One entry of the table below. SQLite holds a pointer to it as the function's user data, so
// entries must live as long as the connections do, which static storage ensures.
struct ShapeFunction {
    const char* name;
    int arguments;
    Variant (*compute)(const ShapeBlob&, sqlite3_value** arguments);
};

// One instance for each side of the envelope. An empty shape has no sides, and gives NULL instead
// of a number.
template <double WKSEnvelope::*Side>
Variant SideOf(const ShapeBlob& blob, sqlite3_value**) {
    const WKSEnvelope envelope = blob.Envelope();
    return envelope.IsEmpty() ? Variant() : envelope.*Side;
}

constexpr ShapeFunction c_functions[] = {
    {"ST_MinX", 1, SideOf<&WKSEnvelope::xMin>},
    {"ST_MaxX", 1, SideOf<&WKSEnvelope::xMax>},
    {"ST_MinY", 1, SideOf<&WKSEnvelope::yMin>},
    {"ST_MaxY", 1, SideOf<&WKSEnvelope::yMax>},
    {"ST_IsEmpty", 1, [](const ShapeBlob& blob, sqlite3_value**) -> Variant { return blob.Envelope().IsEmpty(); }},
    {"ST_SRID", 1,
     [](const ShapeBlob& blob, sqlite3_value**) -> Variant {
         return Load<int32_t>(&blob.header[c_srsIdAt], blob.header[c_flagsAt] & c_littleEndian);
     }},
    {"ST_GeometryType", 1,
     [](const ShapeBlob& blob, sqlite3_value**) -> Variant {
         // The remainder drops the thousands for Z and M, so 3006 is named like 6.
         return WkbTypeName(static_cast<WkbType>(blob.TypeCode() % 1000));
     }},
    {"kessaline_with_srs", 2, WithSrsId},
    {"kessaline_as_multi", 1, AsMulti},
};

// SQLITE_TRANSIENT has SQLite copy text and bytes before the call returns, which is needed because
// `result` is a temporary of the caller.
void SetResult(sqlite3_context* context, const Variant& result) {
    switch (result.GetKind()) {
        case Variant::Kind::Null: return sqlite3_result_null(context);
        case Variant::Kind::Integer: return sqlite3_result_int64(context, result.Integer());
        case Variant::Kind::Real: return sqlite3_result_double(context, result.Real());
        case Variant::Kind::Text: return sqlite3_result_text(context, result.Text().c_str(), -1, SQLITE_TRANSIENT);
        default: return sqlite3_result_blob64(context, result.Bytes().data(), result.Bytes().size(), SQLITE_TRANSIENT);
    }
}

// No exception may pass through SQLite's C code, so each becomes an error of the SQL statement
// here. When the first argument is NULL no result is set, which SQLite takes as NULL.
void CallShapeFunction(sqlite3_context* context, int, sqlite3_value** arguments) {
    const auto& function = *static_cast<const ShapeFunction*>(sqlite3_user_data(context));
    try {
        if (sqlite3_value_type(arguments[0]) != SQLITE_NULL)
            SetResult(context, function.compute(ShapeBlob(BytesOf(arguments[0])), arguments));
    } catch (const std::exception& error) {
        sqlite3_result_error(context, CauseText(error).c_str(), -1);
    }
}

/// The triggers of early versions of the standard ask this. Columns are widened before it could be false.
void IsAssignable(sqlite3_context* context, int, sqlite3_value**) {
    sqlite3_result_int(context, 1);
}

/// A shape in SpatiaLite's own form, as GDAL's SQLite dialect writes it into a GeoPackage: a header with the system
/// and the envelope, and then entities as in well-known binary but for their marks, with lines and rings whose
/// vertices after the first may be offsets in single precision ("compressed").
class SpatialiteShape {
public:
    static constexpr size_t c_headerSize = 39;

    // The header is a zero byte, the byte order, four bytes of id, 32 of envelope and the mark
    // 0x7C at 38. At least a type and the end mark 0xFE must follow, hence 44 bytes or more. A
    // GeoPackage blob starts with G, so the two forms cannot be confused.
    static bool Holds(Bytes blob) {
        return blob.size() > c_headerSize + 4 && blob[0] == 0x00 && blob[1] <= 1 && blob[38] == 0x7C &&
               blob.back() == 0xFE;
    }

    explicit SpatialiteShape(Bytes blob) : m_blob(blob), m_little(blob[1] == 1) {}

    WKSEnvelope Envelope() const {
        // The envelope starts at byte 6 with both minimums before both maximums, unlike a
        // GeoPackage header, which puts xMax second.
        const auto side = [&](size_t i) { return Load<double>(&m_blob[6 + 8 * i], m_little); };
        return {side(0), side(1), side(2), side(3)};
    }

    /// The same shape in well-known binary, of the same byte order.
    Blob Translate() {
        Blob wkb;
        m_at = c_headerSize;
        Entity(Word(), wkb);
        // Just the end mark may be left; anything more means that the counts and the length
        // disagree.
        if (m_at + 1 != m_blob.size())
            Damaged();
        return wkb;
    }

private:
    static constexpr uint8_t c_entityMark = 0x69;
    static constexpr uint32_t c_compressed = 1'000'000;

    [[noreturn]] static void Damaged() {
        throw Error("The shape is damaged: it is in SpatiaLite's form, which ends before its entities do.");
    }

    // Every read of the entities goes through here. The comparison is `>=` so that the last byte,
    // the end mark, cannot be taken as data. This also stops the loops over a count that is larger
    // than the blob can hold.
    const uint8_t* Take(size_t size) {
        if (m_at + size >= m_blob.size())
            Damaged();
        const uint8_t* at = &m_blob[m_at];
        m_at += size;
        return at;
    }
    uint32_t Word() { return Load<uint32_t>(Take(4), m_little); }
    void Copy(size_t size, Blob& wkb) {
        const uint8_t* at = Take(size);
        wkb.insert(wkb.end(), at, at + size);
    }

    // Writes one entity and, for collections, its members by recursion. The type carries a million
    // for compression, thousands for Z and M and the kind in the rest: 1003002 is a compressed
    // line with Z and M, written as 3002 with four coordinates to a vertex.
    void Entity(uint32_t type, Blob& wkb) {
        const bool compressed = type > c_compressed;
        const uint32_t plain = type % c_compressed, kind = plain % 1000, dimensions = plain / 1000;
        if (kind < 1 || kind > 7 || dimensions > 3)
            Damaged();
        // Dimensions 0 to 3 stand for XY, XYZ, XYM and XYZM, which gives 2, 3, 3 and 4
        // coordinates.
        const size_t coordinates = 2 + (dimensions == 1 || dimensions == 3) + (dimensions >= 2);
        wkb.push_back(m_little ? 1 : 0);
        Append(wkb, plain, m_little);
        const auto points = [&] {
            const uint32_t count = Word();
            Append(wkb, count, m_little);
            Points(count, coordinates, compressed, dimensions >= 2, wkb);
        };
        if (kind == 1) {
            Copy(8 * coordinates, wkb);
        } else if (kind == 2) {
            points();
        } else if (kind == 3) {
            const uint32_t rings = Word();
            Append(wkb, rings, m_little);
            for (uint32_t ring = 0; ring < rings; ++ring)
                points();
        } else {
            const uint32_t members = Word();
            Append(wkb, members, m_little);
            for (uint32_t member = 0; member < members; ++member) {
                // A member has this mark where well-known binary has its byte order, so the mark
                // is dropped and `Entity` writes the byte order in its place. The outermost entity
                // has none; the 0x7C that ends the header precedes it.
                if (*Take(1) != c_entityMark)
                    Damaged();
                Entity(Word(), wkb);
            }
        }
    }

    /// A compressed line keeps its ends whole; the vertices between are offsets from the one before, in single
    /// precision but for a measure.
    void Points(uint32_t count, size_t coordinates, bool compressed, bool measured, Blob& wkb) {
        // With fewer than three vertices there are only ends, and both are whole. A compressed XY
        // line of 5 takes 16 + 3 * 8 + 16 = 56 bytes here and 80 once written out.
        if (!compressed || count < 3)
            return Copy(8 * coordinates * count, wkb);
        std::vector<double> last(coordinates);
        const auto whole = [&] {
            for (double& value : last) {
                value = Load<double>(Take(8), m_little);
                Append(wkb, value, m_little);
            }
        };
        whole();
        for (uint32_t vertex = 1; vertex + 1 < count; ++vertex) {
            for (size_t i = 0; i < coordinates; ++i) {
                const bool isMeasure = measured && i + 1 == coordinates;
                // `last` holds the vertex just rebuilt, in double precision, so the vertices must
                // be read in order. The measure is the last coordinate and replaces the one before
                // instead of adding to it.
                last[i] = isMeasure ? Load<double>(Take(8), m_little) : last[i] + Load<float>(Take(4), m_little);
                Append(wkb, last[i], m_little);
            }
        }
        // Reading the last vertex whole keeps the rounding of the summed offsets out of it, so a
        // closed ring still closes exactly.
        whole();
    }

    Bytes m_blob;
    bool m_little;
    size_t m_at = 0;
};

}  // namespace

ShapeBlob::ShapeBlob(Bytes blob) {
    if (SpatialiteShape::Holds(blob)) {
        SpatialiteShape shape(blob);
        recordedEnvelope = shape.Envelope();
        // `wkb` views the translation, and copies of this object share ownership of it, so the
        // view holds in them too. In the other form `header` and `wkb` view the caller's bytes,
        // which must outlive the object.
        m_translated = std::make_shared<const Blob>(shape.Translate());
        wkb = *m_translated;
        return;
    }
    // Bytes of envelope by its kind: none, XY, XYZ, XYM and XYZM. Kinds 5 to 7 are refused. Flags
    // of 0x03 mean little-endian with kind 1, so the header is 40 bytes long and the blob at least
    // 45.
    constexpr size_t c_envelopeSizes[] = {0, 32, 48, 48, 64};
    const uint8_t flags = blob.size() > c_flagsAt ? blob[c_flagsAt] : 0;
    const size_t envelopeKind = flags >> 1 & 7;
    // The order of the tests matters: the kind is checked before it indexes the table, and the
    // size before any byte is read. A blob too short to have flags counts as kind 0 and fails on
    // its size. The five bytes required after the header are what `TypeCode` reads.
    if (envelopeKind >= std::size(c_envelopeSizes) ||
        blob.size() < c_fixedHeaderSize + c_envelopeSizes[envelopeKind] + c_wkbHeaderSize || blob[0] != 'G' ||
        blob[1] != 'P' || (flags & c_extended))
        throw Error("The shape is damaged: its header is not valid.");
    header = blob.first(c_fixedHeaderSize + c_envelopeSizes[envelopeKind]);
    wkb = blob.subspan(header.size());
    isEmpty = flags & c_empty;
    const auto side = [&](size_t i) {
        return Load<double>(&header[c_fixedHeaderSize + 8 * i], flags & c_littleEndian);
    };
    // The header stores xMin, xMax, yMin, yMax, so the middle two change places.
    if (envelopeKind != 0)
        recordedEnvelope = {side(0), side(2), side(1), side(3)};
}

// The empty flag wins over a recorded envelope. Without either the whole shape is read, as for the
// points that `AppendShape` writes, into a geometry that each thread keeps for reuse.
WKSEnvelope ShapeBlob::Envelope() const {
    if (isEmpty || recordedEnvelope)
        return isEmpty ? WKSEnvelope{} : *recordedEnvelope;
    thread_local Geometry shape;
    ReadWkb(wkb, shape, true);
    return shape.Envelope();
}

// Z and M may be told by thousands or by high bits, and both come out as thousands: 0x80000003 and
// 1003 both give 1003. The third high bit is dropped.
uint32_t ShapeBlob::TypeCode() const {
    constexpr uint32_t c_flagZ = 0x80000000, c_flagM = 0x40000000, c_flags = 0xE0000000;
    const auto word = Load<uint32_t>(&wkb[1], wkb[0] == 1);
    return (word & ~c_flags) + (word & c_flagZ ? 1000 : 0) + (word & c_flagM ? 2000 : 0);
}

void ShapeBlob::Decode(const GeometryDef& table, bool asStored, Geometry& shape) const {
    if (table.type == GeometryType::Multipatch && TypeCode() % 1000 == static_cast<uint32_t>(WkbType::MultiPolygon))
        shape = AsMultipatch(*this, asStored);
    else
        ReadWkb(wkb, shape, asStored);

    // Two mismatches are accepted: a single point where the table has the other type of point,
    // such as a multipoint of one vertex in a table of points, and an empty shape, which becomes
    // an empty one of the table's type.
    if (shape.Type() != table.type) {
        const bool onePoint = Dimension(shape.Type()) == 0 && Dimension(table.type) == 0 && shape.VertexCount() == 1;
        if (!onePoint && !shape.IsEmpty()) {
            throw Error(Format("It is a {} among {} shapes; a table can only be used with one kind.",
                               GeometryTypeName(shape.Type()), GeometryTypeName(table.type)));
        }
        // The vertex has to be copied before `Reset` discards it.
        const Vertex point = onePoint ? shape.VertexAt(0) : Vertex{};
        shape.Reset(table.type, table.hasZ, table.hasM);
        if (onePoint)
            shape.AddVertex(point);
    }
    if (shape.HasZ() != table.hasZ || shape.HasM() != table.hasM)
        shape.SetAwareness(table.hasZ, table.hasM);
}

namespace {

// A segment is named by the vertex it starts at, so the last vertex is not asked for a curve. The
// loop finds nothing wrong with a path of one vertex, which the final comparison rules out.
bool IsOneRunOfArcs(const Geometry& shape) {
    if (shape.Type() != GeometryType::Polyline || shape.PathCount() != 1)
        return false;
    const PathRange path = shape.Path(0);
    for (size_t i = path.begin; i + 1 < path.end; ++i) {
        if (!shape.CurveAt(i))
            return false;
    }
    return path.end - path.begin >= 2;
}

}  // namespace

WkbType ColumnTypeFor(const Geometry& shape, WkbType declared) {
    if (HoldsAnything(declared) || declared == WkbType::PolyhedralSurface)
        return declared;
    if (declared == WkbType::Tin || declared == WkbType::Triangle)
        return WkbType::Any;
    // A column of circular strings keeps a path of arcs alone as it is; any other shape widens it.
    if (declared == WkbType::CircularString && IsOneRunOfArcs(shape))
        return declared;
    // Curves count if either the shape or the column has them, so a column is not narrowed by a
    // straight shape. A straight line of two parts turns a LineString column into a
    // MultiLineString one, and a curved polygon turns Polygon into MultiSurface, while a
    // CurvePolygon column stays as it is for a straight polygon of one part.
    const bool withCurves = shape.HasCurves() || HoldsCurves(declared);
    const bool fitsSingle = HoldsOnePart(declared) && declared != WkbType::CircularString &&
                            withCurves == HoldsCurves(declared) && shape.PartCount() <= 1;
    return fitsSingle ? declared : MultiTypeOf(shape.Type(), withCurves);
}

WKSEnvelope EncodeShape(const Geometry& shape, WkbType column, int srsId, Blob& blob) {
    blob.clear();
    return AppendShape(shape, column, srsId, blob);
}

// Points go without an envelope, so their header is 8 bytes long; other shapes that are not empty
// get one of 40. The header is little-endian throughout, as the flags say.
WKSEnvelope AppendShape(const Geometry& shape, WkbType column, int srsId, Blob& blob) {
    const WKSEnvelope envelope = shape.Envelope();
    const bool withEnvelope = shape.Type() != GeometryType::Point && !envelope.IsEmpty();
    blob.insert(blob.end(),
                {'G', 'P', 0, static_cast<uint8_t>(c_littleEndian | (withEnvelope ? c_withXYEnvelope : 0))});
    Append<int32_t>(blob, srsId);
    if (withEnvelope)
        Append(blob, std::array{envelope.xMin, envelope.xMax, envelope.yMin, envelope.yMax});
    // Straight shapes keep their plain type also beside curved ones, for the sake of programs that know no other.
    const bool isOpen = HoldsAnything(column) || column == WkbType::MultiCurve || column == WkbType::MultiSurface;
    // A multipatch becomes a polyhedral surface only in a column that holds anything. In a
    // multipolygon column it takes the column's type, and `Decode` turns it back by the type of
    // the table.
    const WkbType own = shape.Type() == GeometryType::Multipatch && HoldsAnything(column)
                            ? WkbType::PolyhedralSurface
                            : MultiTypeOf(shape.Type(), shape.HasCurves());
    AppendWkb(shape, blob, isOpen ? own : column);
    return envelope;
}

// The functions belong to one connection, so each connection that runs the triggers needs this
// call. Being deterministic lets SQLite use them in indexes and reuse results, which holds as they
// depend on their arguments alone. Being innocuous lets triggers call them even where the schema
// is not trusted.
void AddShapeFunctions(Database& database) {
    constexpr int c_traits = SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS;
    for (const ShapeFunction& function : c_functions) {
        sqlite3_create_function(database.Get(), function.name, function.arguments, c_traits,
                                const_cast<ShapeFunction*>(&function), CallShapeFunction, nullptr, nullptr);
    }
    sqlite3_create_function(database.Get(), "GPKG_IsAssignable", 2, c_traits, nullptr, IsAssignable, nullptr, nullptr);
}

}  // namespace kessaline::gpkg
