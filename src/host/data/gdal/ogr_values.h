#pragma once

#include "host/data/files/text_encoding.h"
#include "host/data/gdal/ogr.h"
#include "host/data/table.h"

/// Our fields, values, shapes and coordinate systems to and from GDAL's.
namespace kessaline {

/// Times of day and lists become texts.
Field FieldOf(const OGRFieldDefn& definition);
void DefineOgrField(const Field& field, OGRFieldDefn& definition);

/// In UTC if it has a time zone; null when it is no date.
Variant DateOf(const OGRField& field);
void SetDate(OGRFeature& feature, int index, DateTime value);

/// `Null` for a type that admits shapes of several of ours.
GeometryType ShapeTypeOf(OGRwkbGeometryType type);
OGRwkbGeometryType OgrTypeOf(const GeometryDef& definition);

SpatialReference ReferenceOf(const OGRSpatialReference* system);
/// Null for the unknown system.
std::shared_ptr<OGRSpatialReference> OgrSystemOf(const SpatialReference& reference);

/// Converts between rows and the features of a layer, whose fields are the last ones of the schema.
class OgrRowConverter {
public:
    /// The schema must outlive the converter. With `idsAsField`, the field before those of the features holds their
    /// ids.
    explicit OgrRowConverter(const TableSchema& schema, bool idsAsField = false)
        : m_schema(schema), m_idsAsField(idsAsField) {}

    void Read(const OGRFeature& feature, ObjectId oid, const ScanRequest& request, Row& row);
    /// The shape of a row from its ISO WKB, as `Read` makes it from a feature's geometry: for readers that make the
    /// WKB themselves, without the library's geometry between.
    void ReadShape(std::span<const uint8_t> wkb, bool asStored, Geometry& shape) const;
    void WriteValue(const Row& row, int field, OGRFeature& feature) const;
    void WriteShape(const Geometry& shape, OGRFeature& feature) { WriteShape(shape, feature, m_wkb); }
    /// With a buffer of the caller's, so that features can be filled on several threads at once.
    static void WriteShape(const Geometry& shape, OGRFeature& feature, std::vector<uint8_t>& wkb);

private:
    void ReadValue(const OGRFeature& feature, int index, FieldType type, Variant& value);
    void ReadShape(const OGRGeometry* geometry, bool asStored, Geometry& shape);
    /// Says once of each field that a real that is no number, NaN, is read as null.
    void SayNoNumber(int field, ObjectId oid);

    const TableSchema& m_schema;
    bool m_idsAsField;
    std::vector<bool> m_noNumberSaid;
    TextEncoding m_encoding;
    String m_text;
    std::vector<uint8_t> m_wkb;
};

}  // namespace kessaline
