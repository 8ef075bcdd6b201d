/*
 * Turns rows into parameter values for SQLite statements in two ways. One binds a row at a time
 * and encodes its shape and dates just before handing them over; the other first encodes a whole
 * batch into one buffer, without touching a statement, and binds its rows later by index. In both,
 * values go out in the order of the field list, which is also the order in which the insert
 * statement names its columns, so the same list has to serve for all of them. Empty shapes become
 * null, dates become text, and a shape above the length limit throws.
 */
#include "host/data/gpkg/row_binder.h"

#include "host/data/gpkg/columns.h"
#include "host/data/gpkg/shape_blob.h"
#include "host/data/where_clause.h"
#include "platform/error.h"
#include "platform/messages.h"

namespace kessaline::gpkg {
namespace {

// A view of the same memory, not a copy, so the text has to outlive it.
std::span<const uint8_t> AsBytes(StringView text) {
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

StringView AsText(std::span<const uint8_t> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

/// At least the bytes that a row's shape and texts take encoded, or a little more: the blob's header and envelope,
/// each vertex with the byte order and type that a point of a multipoint has, and each path with a count and a header.
/// Room for them all at once spares the stretch of a batch's values growing by copies to as much as twice its size.
size_t EncodedBytesOf(const Row& row) {
    // A vertex with x and y counts 2 * 8 + 5 = 21 bytes, one that also has z 29. Numbers add
    // nothing, since they are kept in the value entries and not in the buffer.
    constexpr size_t c_header = 8 + 8 * sizeof(double) + 9, c_pointHeader = 5, c_pathHeader = 9, c_date = 32;
    const Geometry& shape = row.shape;
    const size_t dimensions = 2 + (shape.HasZ() ? 1 : 0) + (shape.HasM() ? 1 : 0);
    size_t bytes = shape.IsEmpty() ? 0
                                   : c_header + shape.VertexCount() * (dimensions * sizeof(double) + c_pointHeader) +
                                         shape.PathCount() * c_pathHeader;
    for (const Variant& value : row.values) {
        if (value.IsText())
            bytes += value.Text().size();
        else if (value.GetKind() == Variant::Kind::Bytes)
            bytes += value.Bytes().size();
        else if (value.GetKind() == Variant::Kind::Date)
            bytes += c_date;
    }
    return bytes;
}

}  // namespace

WKSEnvelope RowBinder::Bind(Statement& statement, int at, const TableDefinition& table, const Row& row,
                            std::span<const int> fields) {
    WKSEnvelope envelope;
    // Sized before the loop, one string per column, so that no string moves once a parameter has
    // been bound to it.
    m_dates.resize(table.columns.size());
    for (int field : fields) {
        if (table.schema.fields[field].type == FieldType::Geometry) {
            if (!row.shape.IsEmpty()) {
                envelope = EncodeShape(row.shape, table.shapeColumnType, table.srsId, m_shape);
                if (const int64_t limit = statement.LengthLimit(); std::ssize(m_shape) > limit)
                    throw Error(msg::ShapeTooLarge(m_shape.size(), limit, ".gpkg"));
            }
            row.shape.IsEmpty() ? statement.BindNull(at) : statement.BindBytes(at, m_shape);
        } else if (row[field].GetKind() == Variant::Kind::Date) {
            FormatDate(row[field].Date(), !table.columns[field].dateOnly, m_dates[field]);
            statement.BindText(at, m_dates[field]);
        } else {
            statement.Bind(at, row[field]);
        }
        // Nulls take a parameter too: the k-th listed field, counted from 0, is always parameter
        // `at` + k.
        ++at;
    }
    return envelope;
}

EncodedRows::EncodedRows(const TableDefinition& table, WkbType shapeColumn, std::span<const Row> rows,
                         std::span<const int> fields, int64_t lengthLimit)
    : m_fields(fields.size()) {
    m_values.resize(rows.size() * fields.size());
    m_ids.reserve(rows.size());
    m_envelopes.resize(rows.size());
    size_t bytes = 0;
    for (const Row& row : rows)
        bytes += EncodedBytesOf(row);
    m_bytes.reserve(bytes);
    String date;
    // Walks the table of values row by row: field k of row i lands at i * fields.size() + k, where
    // Bind looks for it.
    Value* value = m_values.data();
    for (size_t i = 0; i < rows.size(); ++i) {
        const Row& row = rows[i];
        // One curve discards what earlier rows have encoded, and Size() falls back to 0. The flag
        // is set after the reset, which would otherwise clear it.
        if (row.shape.HasCurves()) {
            *this = {};
            m_hasCurves = true;
            return;
        }
        m_ids.push_back(row.oid);
        for (int field : fields) {
            if (table.schema.fields[field].type == FieldType::Geometry) {
                // An empty shape leaves its entry at the default kind, null, and its envelope
                // empty.
                if (!row.shape.IsEmpty()) {
                    // Encoded where it is kept: a copy of a large shape would be memory new to the process.
                    value->offset = m_bytes.size();
                    m_envelopes[i] = AppendShape(row.shape, shapeColumn, table.srsId, m_bytes);
                    value->length = m_bytes.size() - value->offset;
                    if (std::cmp_greater(value->length, lengthLimit))
                        throw Error(msg::ShapeTooLarge(value->length, lengthLimit, ".gpkg"));
                    value->kind = Variant::Kind::Bytes;
                }
            } else {
                const Variant& own = row[field];
                // Noted here because Bind has no table definition by which to recognise the id.
                value->isId = table.schema.fields[field].type == FieldType::Oid;
                switch (value->kind = own.GetKind()) {
                    case Variant::Kind::Null: break;
                    case Variant::Kind::Integer: value->integer = own.Integer(); break;
                    case Variant::Kind::Real: value->real = own.Real(); break;
                    case Variant::Kind::Text: Keep(*value, AsBytes(own.Text())); break;
                    case Variant::Kind::Date:
                        FormatDate(own.Date(), !table.columns[field].dateOnly, date);
                        // Replaces the kind copied above, so that Bind meets a date as ordinary
                        // text.
                        value->kind = Variant::Kind::Text;
                        Keep(*value, AsBytes(date));
                        break;
                    case Variant::Kind::Bytes: Keep(*value, own.Bytes()); break;
                }
            }
            ++value;
        }
    }
}

size_t EncodedRows::BytesPerRow() const {
    // A number takes up to 8 bytes, and each value a byte or more that tells its kind.
    constexpr size_t c_numberBytes = 9;
    // Two rows of three fields with 100 bytes in the buffer give (100 + 6 * 9) / 2 = 77.
    return Size() == 0 ? 0 : (m_bytes.size() + m_values.size() * c_numberBytes) / Size();
}

void EncodedRows::Keep(Value& value, std::span<const uint8_t> bytes) {
    // An offset stays right when the buffer grows and moves, which a pointer would not.
    value.offset = m_bytes.size();
    value.length = bytes.size();
    m_bytes.insert(m_bytes.end(), bytes.begin(), bytes.end());
}

void EncodedRows::Bind(Statement& statement, int at, size_t row, bool withoutId) const {
    for (const Value& value : std::span(m_values).subspan(row * m_fields, m_fields)) {
        // A skipped id uses up no parameter, so later values move down by one: of id, name and
        // shape bound from 1, name becomes 1 and shape 2. The statement must then leave out the id
        // column as well.
        if (value.isId && withoutId)
            continue;
        // Called for text and bytes alone, because in other kinds the union holds a number or
        // nothing in place of the offset.
        const auto bytes = [&] { return std::span(m_bytes).subspan(value.offset, value.length); };
        switch (value.kind) {
            case Variant::Kind::Integer: statement.BindInteger(at, value.integer); break;
            case Variant::Kind::Real: statement.BindReal(at, value.real); break;
            case Variant::Kind::Text: statement.BindText(at, AsText(bytes())); break;
            case Variant::Kind::Bytes: statement.BindBytes(at, bytes()); break;
            default: statement.BindNull(at); break;
        }
        ++at;
    }
}

std::vector<int> InsertedFields(const TableDefinition& table) {
    std::vector<int> fields;
    for (int field = 0; field < table.schema.fields.Count(); ++field) {
        // SQLite refuses an insertion that names a generated column.
        if (!table.columns[field].generated)
            fields.push_back(field);
    }
    return fields;
}

String InsertHead(const TableDefinition& table, std::span<const int> fields, StringView onConflict) {
    StringArray names;
    for (int field : fields) {
        const Field& definition = table.schema.fields[field];
        names.push_back(definition.type == FieldType::Oid ? table.id : QuoteIdentifier(definition.name));
    }
    // `onConflict` goes into the SQL as it is, so it must be one of SQLite's conflict keywords,
    // such as FAIL or REPLACE. The text ends after the column list, and the caller adds the
    // values.
    return Format("INSERT OR {} INTO main.{} ({})", onConflict, table.source, Join(names, ", "));
}

}  // namespace kessaline::gpkg
