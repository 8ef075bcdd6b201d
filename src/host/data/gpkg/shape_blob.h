#pragma once

#include "host/data/gpkg/sqlite.h"
#include "host/data/schema.h"
#include "host/geometry/wkb.h"

namespace kessaline::gpkg {

/// A stored shape: a header, with the id of its coordinate system and perhaps its envelope, and well-known binary.
struct ShapeBlob {
    /// Throws when the header is damaged.
    explicit ShapeBlob(Bytes blob);

    /// From the header if it is there, else from the shape.
    WKSEnvelope Envelope() const;
    /// Of the well-known binary, with the thousands that tell of Z and M.
    uint32_t TypeCode() const;
    /// Gives the shape the type and awareness of its table; throws when it is of another kind.
    void Decode(const GeometryDef& table, bool asStored, Geometry& shape) const;

    Bytes header, wkb;
    bool isEmpty = false;
    std::optional<WKSEnvelope> recordedEnvelope;

private:
    /// The well-known binary of a shape that was stored in SpatiaLite's form, which `wkb` views.
    std::shared_ptr<const Blob> m_translated;
};

/// The type that a column must have to hold `shape` as well as what it is `declared` to.
WkbType ColumnTypeFor(const Geometry& shape, WkbType declared);

/// Overwrites `blob` with a shape that is not empty, for a column that can hold it. Returns its envelope.
WKSEnvelope EncodeShape(const Geometry& shape, WkbType column, int srsId, Blob& blob);
/// The same, after what `blob` holds.
WKSEnvelope AppendShape(const Geometry& shape, WkbType column, int srsId, Blob& blob);

/// Adds the SQL functions that the standard's triggers call, and two of ours that rewrite a blob:
/// kessaline_with_srs(blob, id) and kessaline_as_multi(blob).
void AddShapeFunctions(Database& database);

}  // namespace kessaline::gpkg
