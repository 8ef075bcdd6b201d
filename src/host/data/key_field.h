#pragma once

#include "host/data/schema.h"

/// A query may take its ids from a field of the user's, such as a parcel number. A copy numbers its rows anew, so it
/// must keep such a field as an attribute.
namespace kessaline {

constexpr int c_bigKeyDigits = 19;

/// A field of whole numbers as the id field of a query.
inline Field AsKeyField(Field field) {
    field.precision = field.type == FieldType::BigInteger ? c_bigKeyDigits : 0;
    field.type = FieldType::Oid;
    field.nullable = false;
    return field;
}

/// Whether the field gives ids that are the user's values, not the format's.
inline bool IsKeyField(const Field& field) {
    return field.type == FieldType::Oid && field.editable;
}

/// The type of an attribute that holds the values of an id field.
inline FieldType TypeOfIds(const Field& idField) {
    return idField.precision == c_bigKeyDigits ? FieldType::BigInteger : FieldType::Integer;
}

}  // namespace kessaline
