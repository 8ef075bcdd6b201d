/*
 * Translates between GDAL's vector features and the rows that the rest of the program works with:
 * field definitions, values, dates, shapes and coordinate systems, each in both directions. One
 * table pairs the field types, and is searched by GDAL's type when reading and by ours when
 * writing. The row converter takes the fields of a GDAL feature to be the last ones of its schema,
 * so reading and writing both shift indexes by the difference of the two counts. Shapes travel as
 * ISO well-known binary, except multipatches, which are read face by face, and single points,
 * which are written directly.
 */
#include "host/data/gdal/ogr_values.h"

#include "host/data/read_notices.h"
#include "host/data/stored_shapes.h"
#include "host/geometry/rings.h"

namespace kessaline {
namespace {

using OwnedText = std::unique_ptr<char, decltype([](char* text) { CPLFree(text); })>;

// When reading, a `subType` of `OFSTNone` accepts any subtype, so a row with a definite subtype
// has to stand before the general row of the same `ogrType`. When writing, `type`, `meaning` and
// `daysOnly` must all be equal.
struct OgrFieldType {
    FieldType type;
    OGRFieldType ogrType;
    OGRFieldSubType subType = OFSTNone;
    ValueMeaning meaning = ValueMeaning::None;
    bool daysOnly = false;
};

/// The first row that matches holds, in either direction; what matches none is a text.
constexpr OgrFieldType c_fieldTypes[] = {
    {FieldType::SmallInteger, OFTInteger, OFSTBoolean, ValueMeaning::Boolean},
    {FieldType::SmallInteger, OFTInteger, OFSTInt16},
    {FieldType::Integer, OFTInteger},
    {FieldType::BigInteger, OFTInteger64},
    {FieldType::Single, OFTReal, OFSTFloat32},
    {FieldType::Double, OFTReal},
    {FieldType::Date, OFTDate, OFSTNone, ValueMeaning::None, true},
    {FieldType::Date, OFTDateTime},
    {FieldType::Blob, OFTBinary},
    {FieldType::Text, OFTString, OFSTJSON, ValueMeaning::Json},
    {FieldType::Text, OFTTime, OFSTNone, ValueMeaning::TimeOfDay},
};

/// GDAL's flag for a time in UTC; each step from it is a quarter of an hour.
constexpr int c_utcFlag = 100;

// Walks collections down to their polygons and makes one patch of each ring. Multipolygons count
// as collections, TINs as polyhedral surfaces and triangles as polygons. Points and lines match no
// branch and add nothing.
void AddPatches(const OGRGeometry& geometry, Geometry& shape) {
    const OGRwkbGeometryType type = wkbFlatten(geometry.getGeometryType());
    if (OGR_GT_IsSubClassOf(type, wkbGeometryCollection)) {
        for (const OGRGeometry* member : *geometry.toGeometryCollection())
            AddPatches(*member, shape);
    } else if (OGR_GT_IsSubClassOf(type, wkbPolyhedralSurface)) {
        for (const OGRPolygon* face : *geometry.toPolyhedralSurface())
            AddPatches(*face, shape);
    } else if (OGR_GT_IsSubClassOf(type, wkbPolygon)) {
        for (const OGRLinearRing* ring : *geometry.toPolygon()) {
            shape.BeginPatch(ring == geometry.toPolygon()->getExteriorRing() ? PatchKind::OuterRing
                                                                             : PatchKind::InnerRing);
            // A ring without M would give 0 from `getM`, which reads as a real measure; NaN marks
            // it as absent instead.
            for (int i = 0; i < ring->getNumPoints(); ++i)
                shape.AddVertex(
                    {ring->getX(i), ring->getY(i), ring->getZ(i), ring->IsMeasured() ? ring->getM(i) : c_nan});
        }
    }
}

/// Whether the shape is, or its collections hold, a ring standing alone, as a KML or GML <LinearRing> is read: GDAL
/// cannot write such a ring as well-known binary.
bool HoldsLoneRing(const OGRGeometry& geometry) {
    // Asked by name, since a lone ring gives its type as `wkbLineString` and cannot be told from a
    // line by it.
    if (EQUAL(geometry.getGeometryName(), "LINEARRING"))
        return true;
    if (!OGR_GT_IsSubClassOf(wkbFlatten(geometry.getGeometryType()), wkbGeometryCollection))
        return false;
    // The rings of a polygon are no members of a collection, so they are not reached here and do
    // not count.
    return std::ranges::any_of(*geometry.toGeometryCollection(),
                               [](const OGRGeometry* member) { return HoldsLoneRing(*member); });
}

/// The shape with each ring that stands alone as the line that it is, as GDAL's own conversions take it.
std::unique_ptr<OGRGeometry> WithRingsAsLines(const OGRGeometry& geometry) {
    if (EQUAL(geometry.getGeometryName(), "LINEARRING"))
        return std::make_unique<OGRLineString>(*geometry.toLineString());
    if (!OGR_GT_IsSubClassOf(wkbFlatten(geometry.getGeometryType()), wkbGeometryCollection))
        return std::unique_ptr<OGRGeometry>(geometry.clone());
    // Created without Z and M: the collection takes these on from its members as they are added.
    // `addGeometryDirectly` takes ownership, hence the `release`.
    std::unique_ptr<OGRGeometry> made(OGRGeometryFactory::createGeometry(wkbFlatten(geometry.getGeometryType())));
    for (const OGRGeometry* member : *geometry.toGeometryCollection())
        made->toGeometryCollection()->addGeometryDirectly(WithRingsAsLines(*member).release());
    return made;
}

}  // namespace

// Types without a row, such as strings and lists, become texts. A length is kept for strings
// alone, as GDAL's width of a number counts digits.
Field FieldOf(const OGRFieldDefn& definition) {
    // An `OFTInteger` of subtype `OFSTInt16` passes over the Boolean row and stops at the second,
    // as a small integer; one with no subtype goes on to the third, as an integer.
    const auto known = std::ranges::find_if(c_fieldTypes, [&](const OgrFieldType& entry) {
        return entry.ogrType == definition.GetType() &&
               (entry.subType == OFSTNone || entry.subType == definition.GetSubType());
    });
    const bool isKnown = known != std::end(c_fieldTypes);
    Field field{.name = definition.GetNameRef(),
                .type = isKnown ? known->type : FieldType::Text,
                .length = definition.GetType() == OFTString ? definition.GetWidth() : 0,
                .alias = definition.GetAlternativeNameRef(),
                .nullable = definition.IsNullable() != 0,
                .domain = definition.GetDomainName(),
                .daysOnly = isKnown && known->daysOnly,
                .meaning = isKnown ? known->meaning : ValueMeaning::None};
    // GDAL gives a default as an SQL literal: 'it''s' loses its outer quotes and has the inner
    // pair made one, giving it's. Expressions that only one driver understands are passed over,
    // and so is a text that does not convert to the field's type.
    if (definition.GetDefault() && !definition.IsDefaultDriverSpecific()) {
        const StringView text = definition.GetDefault();
        Variant value = text.starts_with('\'') ? ReplaceAll(text.substr(1, text.size() - 2), "''", "'") : String(text);
        if (field.Convert(value))
            field.defaultValue = std::move(value);
    }
    return field;
}

void DefineOgrField(const Field& field, OGRFieldDefn& definition) {
    // Times of day are written as the texts that they are.
    const ValueMeaning meaning = field.meaning == ValueMeaning::TimeOfDay ? ValueMeaning::None : field.meaning;
    // A plain text finds no row here, for the text rows all carry a meaning, and so falls to
    // `OFTString` below. `daysOnly` is heeded for dates alone.
    const auto known = std::ranges::find_if(c_fieldTypes, [&](const OgrFieldType& entry) {
        return entry.type == field.type && entry.meaning == meaning &&
               entry.daysOnly == (field.type == FieldType::Date && field.daysOnly);
    });
    const OgrFieldType type = known == std::end(c_fieldTypes) ? OgrFieldType{field.type, OFTString} : *known;
    definition.SetName(field.name.c_str());
    definition.SetType(type.ogrType);
    // Set after the type, because GDAL checks a subtype against the type that the definition has
    // at that moment.
    definition.SetSubType(type.subType);
    definition.SetWidth(type.ogrType == OFTString ? field.length : 0);
    definition.SetAlternativeName(field.alias.c_str());
    definition.SetNullable(field.nullable);
    // The reverse of what `FieldOf` reads: it's becomes 'it''s', and a number stands unquoted. A
    // default of any other kind is not handed on.
    if (field.defaultValue.IsText())
        definition.SetDefault(('\'' + ReplaceAll(field.defaultValue.Text(), "'", "''") + '\'').c_str());
    else if (field.defaultValue.IsNumber())
        definition.SetDefault(field.defaultValue.ToText().c_str());
}

// Gives null where the parts make no valid date. A time with a zone is brought to UTC; flags 0
// (unknown) and 1 (local) leave it as it stands. A flag of 104 is four quarters ahead of UTC, so
// 3,600,000 ms are taken off. Seconds are rounded, not cut: 0.7 as a float is slightly less, and
// would be cut to 699 ms.
Variant DateOf(const OGRField& field) {
    const auto& date = field.Date;
    std::optional<DateTime> time = DateTime::FromCivil({date.Year, date.Month, date.Day, date.Hour, date.Minute});
    if (!time)
        return {};
    return time->Plus(
        1000 * (std::lround(date.Second * 1000.0) - (date.TZFlag > 1 ? (date.TZFlag - c_utcFlag) * 900'000 : 0)));
}

// Passes no zone flag, so GDAL holds the time as one of unknown zone, which `DateOf` reads back
// unshifted. Seconds carry the milliseconds as a fraction: 7 s and 250 ms are 7.25.
void SetDate(OGRFeature& feature, int index, DateTime value) {
    const CivilTime time = value.Civil();
    feature.SetField(index, time.year, time.month, time.day, time.hour, time.minute,
                     static_cast<float>(time.second + time.millisecond / 1000.0));
}

// Types beyond `wkbTriangle`, among them `wkbNone`, and the abstract curve and surface have no
// shape type here. The others share their numbers with `WkbType`, which the cast relies on.
GeometryType ShapeTypeOf(OGRwkbGeometryType type) {
    const OGRwkbGeometryType flat = wkbFlatten(type);
    return flat > wkbTriangle || flat == wkbCurve || flat == wkbSurface ? GeometryType::Null
                                                                        : ShapeTypeOf(static_cast<WkbType>(flat));
}

OGRwkbGeometryType OgrTypeOf(const GeometryDef& definition) {
    if (definition.type == GeometryType::Null)
        return wkbNone;
    // Always with Z, whatever the definition says; `AddPatches` takes such a collection apart
    // again on reading.
    if (definition.type == GeometryType::Multipatch)
        return wkbGeometryCollection25D;
    return OGR_GT_SetModifier(static_cast<OGRwkbGeometryType>(WkbTypeOf(definition.type, false)), definition.hasZ,
                              definition.hasM);
}

SpatialReference ReferenceOf(const OGRSpatialReference* system) {
    if (!system || system->IsEmpty())
        return {};
    // Either may be null. Only EPSG codes are carried over as codes; a system of another authority
    // goes by its whole WKT.
    const char *authority = system->GetAuthorityName(nullptr), *code = system->GetAuthorityCode(nullptr);
    if (authority && code && EqualsNoCase(authority, "EPSG"))
        return SpatialReference::Parse(Format("EPSG:{}", code));
    char* text = nullptr;
    const char* const options[] = {"FORMAT=WKT2_2019", nullptr};
    system->exportToWkt(&text, options);
    const OwnedText owned(text);
    return SpatialReference::Parse(text ? text : "");
}

std::shared_ptr<OGRSpatialReference> OgrSystemOf(const SpatialReference& reference) {
    if (reference.IsUnknown())
        return nullptr;
    // Released, not deleted: the object counts its references, and a layer or geometry of GDAL's
    // may still hold one.
    std::shared_ptr<OGRSpatialReference> system(new OGRSpatialReference, [](OGRSpatialReference* s) { s->Release(); });
    const std::optional<int> code = reference.EpsgCode();
    if ((code ? system->importFromEPSG(*code) : system->importFromWkt(reference.Wkt().c_str())) != OGRERR_NONE)
        throw Error(Format("The coordinate system {} cannot be stored in this format.", reference.Name()));
    // Keeps x as the easting or longitude. By GDAL's default, EPSG:4326 would take latitude first,
    // and coordinates would be swapped.
    system->SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    return system;
}

void OgrRowConverter::Read(const OGRFeature& feature, ObjectId oid, const ScanRequest& request, Row& row) {
    const Fields& fields = m_schema.fields;
    // With 12 fields in the schema and 10 in the feature, `first` is 2, and field 5 of the schema
    // is field 3 of the feature.
    const int first = fields.Count() - feature.GetFieldCount();
    row.oid = oid;
    row.values.resize(fields.size());
    row[0] = oid;
    for (int field = 1; field < fields.Count(); ++field) {
        // The test against `first` must come before the last one, which does not check its index.
        // Fields that are not wanted or not set are made null, so that a reused row keeps nothing
        // of the row before.
        if (field >= first && request.wantedFields[field] && feature.IsFieldSetAndNotNullUnsafe(field - first)) {
            ReadValue(feature, field - first, fields[field].type, row[field]);
            if (row[field].IsNull() && IsNumericType(fields[field].type))
                SayNoNumber(field, oid);
        } else
            row[field] = Variant();
    }
    // Has to follow the loop, which sets this field to null because it lies before `first`.
    if (m_idsAsField && request.wantedFields[first - 1])
        row[first - 1] = static_cast<int64_t>(feature.GetFID());
    ReadShape(request.withShapes ? feature.GetGeometryRef() : nullptr, request.shapesAsStored, row.shape);
}

void OgrRowConverter::SayNoNumber(int field, ObjectId oid) {
    // Grows as needed and never shrinks, so each field is spoken of once in the converter's life,
    // with the first row where it occurs.
    m_noNumberSaid.resize(std::max(m_noNumberSaid.size(), static_cast<size_t>(field) + 1));
    if (m_noNumberSaid[static_cast<size_t>(field)])
        return;
    m_noNumberSaid[static_cast<size_t>(field)] = true;
    ReadNotices::PostToRun(Message{
        0, Format("The field {} holds NaN, a real that is no number, in row {}, which is read as null, as in every "
                  "such row: a field here holds a number or nothing.",
                  m_schema.fields[field].name, oid)});
}

// Goes by our type first, and expects a field that is set and not null, as `Read` has made sure.
// Among numbers, NaN becomes null, by which `Read` knows to give notice.
void OgrRowConverter::ReadValue(const OGRFeature& feature, int index, FieldType type, Variant& value) {
    if (IsIntegerType(type)) {
        value = feature.GetFieldAsInteger64(index);
    } else if (IsNumericType(type)) {
        const double number = feature.GetFieldAsDouble(index);
        value = std::isnan(number) ? Variant() : type == FieldType::Single ? RoundToSingle(number) : number;
    } else if (type == FieldType::Date) {
        value = DateOf(*feature.GetRawFieldRef(index));
    } else if (type == FieldType::Blob || type == FieldType::Raster) {
        int size = 0;
        const GByte* bytes = feature.GetFieldAsBinary(index, &size);
        value = Blob(bytes, bytes + size);
    } else if (feature.GetFieldDefnRef(index)->GetType() == OFTRealList) {
        // GDAL's own text of the list gives each number 17 digits, 6.1 as 6.0999999999999996.
        int count = 0;
        const double* numbers = feature.GetFieldAsDoubleList(index, &count);
        String text = "[";
        // The numbers 6.1 and 7 give "[ 6.1, 7 ]", and an empty list gives "[ ]".
        for (int i = 0; i < count; ++i)
            text.append(i == 0 ? " " : ", ").append(NumberText(numbers[i]));
        value.SetText(text + " ]");
    } else if (const OwnedText list(feature.GetFieldAsSerializedJSon(index)); list) {
        // Lists of other types come as JSON, in a text that we must free. For a field that is no
        // list GDAL returns null, and the plain string below is taken.
        value.SetText(m_encoding.Decode(list.get(), m_text));
    } else {
        value.SetText(m_encoding.Decode(feature.GetFieldAsString(index), m_text));
    }
}

void OgrRowConverter::ReadShape(const OGRGeometry* geometry, bool asStored, Geometry& shape) {
    const GeometryDef& definition = m_schema.geometry;
    if (!geometry || geometry->IsEmpty())
        return shape.Reset();
    if (definition.type == GeometryType::Multipatch) {
        shape.Reset(definition.type, definition.hasZ, definition.hasM);
        return AddPatches(*geometry, shape);
    }

    // Declared out here because `geometry` may point into it until the export is done.
    std::unique_ptr<OGRGeometry> lines;
    if (HoldsLoneRing(*geometry)) {
        lines = WithRingsAsLines(*geometry);
        geometry = lines.get();
    }
    // Sized after any lone ring has been replaced, and kept between rows to spare an allocation
    // for each.
    m_wkb.resize(geometry->WkbSize());
    geometry->exportToWkb(wkbNDR, m_wkb.data(), wkbVariantIso);
    ReadShape(m_wkb, asStored, shape);
}

void OgrRowConverter::ReadShape(std::span<const uint8_t> wkb, bool asStored, Geometry& shape) const {
    const GeometryDef& definition = m_schema.geometry;
    ReadWkb(wkb, shape, asStored);
    // GDAL's writing of a .gdb may store a curved hole clockwise, which its reading then takes for a polygon of its
    // own: the curves' areas nest such rings again.
    if (!asStored && shape.Type() == GeometryType::Polygon && shape.HasCurves() && shape.PathCount() > 1)
        OrganizeRings(shape);
    ConformShape(shape, definition);
}

void OgrRowConverter::WriteValue(const Row& row, int field, OGRFeature& feature) const {
    // The shift of `Read`, so `field` must be one that the feature has; an earlier one would give
    // a negative index.
    const int index = field - (m_schema.fields.Count() - feature.GetFieldCount());
    const Variant& value = row[field];
    // Chosen by the kind of the value, not by the field's type; GDAL converts to the latter as it
    // sets the field.
    switch (value.GetKind()) {
        case Variant::Kind::Null: return feature.SetFieldNull(index);
        case Variant::Kind::Real: return feature.SetField(index, value.Real());
        case Variant::Kind::Text: return feature.SetField(index, value.Text().c_str());
        case Variant::Kind::Bytes:
            return feature.SetField(index, static_cast<int>(value.Bytes().size()),
                                    static_cast<const void*>(value.Bytes().data()));
        case Variant::Kind::Date: return SetDate(feature, index, value.Date());
        case Variant::Kind::Integer:
            // GDAL stores the nearest value that fits, so 3,000,000,000 in a 32-bit field becomes
            // 2,147,483,647. Reading it back shows the change, and the write fails rather than
            // store another number.
            feature.SetField(index, static_cast<GIntBig>(value.Integer()));
            if (feature.GetFieldAsInteger64(index) != value.Integer())
                throw Error(Format("The value {} of the field {} has more digits than this format holds.",
                                   value.Integer(), m_schema.fields[field].name));
    }
}

void OgrRowConverter::WriteShape(const Geometry& shape, OGRFeature& feature, std::vector<uint8_t>& wkb) {
    // A point is made as GDAL would read it from its WKB, without the WKB.
    if (shape.Type() == GeometryType::Point && shape.VertexCount() == 1 && std::isfinite(shape.XY()[0].x) &&
        std::isfinite(shape.XY()[0].y)) {
        // The point starts with x and y alone; setting Z or M also gives it that dimension, so
        // each is set only where the shape has it.
        const Vertex vertex = shape.VertexAt(0);
        auto point = std::make_unique<OGRPoint>(vertex.x, vertex.y);
        if (shape.HasZ())
            point->setZ(vertex.z);
        if (shape.HasM())
            point->setM(vertex.m);
        feature.SetGeometryDirectly(point.release());
        return;
    }
    // Stays null for an empty shape, which then clears any geometry that a reused feature still
    // holds.
    OGRGeometry* geometry = nullptr;
    if (!shape.IsEmpty()) {
        // `AppendWkb` adds to the end, so the bytes of the shape before must go first; the
        // caller's buffer keeps its capacity.
        wkb.clear();
        AppendWkb(shape, wkb);
        if (OGRGeometryFactory::createFromWkb(wkb.data(), nullptr, &geometry, wkb.size(), wkbVariantIso) != OGRERR_NONE)
            throw Error("A shape has a ring or an arc that this format cannot hold. Repair it first.");
    }
    // The feature takes ownership of the geometry.
    feature.SetGeometryDirectly(geometry);
}

}  // namespace kessaline
