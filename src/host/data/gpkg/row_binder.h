#pragma once

#include "host/data/gpkg/table_definition.h"
#include "host/data/row.h"

namespace kessaline::gpkg {

/// Gives the values of a row to a statement. It holds what it has encoded until it binds the next row.
class RowBinder {
public:
    /// Binds the listed fields from parameter `at` on, and returns the envelope of the shape if that is among them.
    /// An empty shape is stored as null, which is the form that every program reads.
    WKSEnvelope Bind(Statement& statement, int at, const TableDefinition& table, const Row& row,
                     std::span<const int> fields);

private:
    Blob m_shape;
    StringArray m_dates;
};

/// The values of a batch of rows as a statement takes them, encoded on any thread into one stretch of memory, which
/// the thread that binds them then reads in order rather than from all over the rows.
class EncodedRows {
public:
    /// The shapes are encoded for a shape column of type `shapeColumn`. Throws where one is longer than `lengthLimit`
    /// bytes.
    EncodedRows(const TableDefinition& table, WkbType shapeColumn, std::span<const Row> rows,
                std::span<const int> fields, int64_t lengthLimit);
    EncodedRows() = default;

    /// Whether a shape has curves, which may change the type of the shape column, as the rows before it cannot: then
    /// nothing is encoded, and the rows are left to be bound one by one.
    bool HasCurves() const { return m_hasCurves; }
    size_t Size() const { return m_envelopes.size(); }
    /// About how many bytes a row takes in the table, on average; none when nothing is encoded.
    size_t BytesPerRow() const;
    ObjectId IdOf(size_t row) const { return m_ids[row]; }
    /// Of the shape, empty without one.
    const WKSEnvelope& EnvelopeOf(size_t row) const { return m_envelopes[row]; }
    /// Binds the values of a row from parameter `at` on, but for the id if `withoutId`, which the statement then
    /// leaves to the database. They last as long as this does.
    void Bind(Statement& statement, int at, size_t row, bool withoutId) const;

private:
    struct Value {
        Variant::Kind kind = Variant::Kind::Null;
        bool isId = false;
        size_t length = 0;
        union {
            int64_t integer;
            double real;
            size_t offset;
        };
    };

    /// Copies the text or bytes of `value` to the stretch of memory.
    void Keep(Value& value, std::span<const uint8_t> bytes);

    size_t m_fields = 0;
    std::vector<Value> m_values;
    std::vector<uint8_t> m_bytes;
    std::vector<ObjectId> m_ids;
    std::vector<WKSEnvelope> m_envelopes;
    bool m_hasCurves = false;
};

/// The fields that an insertion gives values for, and the statement up to those values.
std::vector<int> InsertedFields(const TableDefinition& table);
String InsertHead(const TableDefinition& table, std::span<const int> fields, StringView onConflict);

}  // namespace kessaline::gpkg
