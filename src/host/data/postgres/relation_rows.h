#pragma once

#include "host/data/postgres/relation.h"

/// Rows on their way from and to the server.
namespace kessaline {

/// Streams the rows from one snapshot. The connection must be in a transaction.
CursorPtr ScanRelation(ConnectionPtr connection, const Relation& relation, const ScanRequest& request);
int64_t CountRows(Connection& connection, const Relation& relation);
WKSEnvelope MeasureShapes(Connection& connection, const Relation& relation);

/// As the server reads it into a column.
std::optional<String> SqlText(const Variant& value);
/// Curves are densified if the column has none.
std::optional<String> SqlText(const Geometry& shape, const ShapeColumn& column);

/// Appends a value, or null, as a cell of the text format of COPY.
void AppendCopyCell(String& rows, const std::optional<String>& text);

/// Collects new rows, with their ids, and loads them with COPY.
class RowLoader {
public:
    void Add(const Relation& relation, const Row& row, ObjectId oid);
    bool IsFull() const;
    /// The rows added from now on go without values for the fields whose columns compute their defaults, so that the
    /// database gives them those. Rows added before must have been flushed.
    void LeaveToDefaults(const Relation& relation, std::span<const int> fields);
    /// `relation` must be a table, laid out as it was for `Add`.
    void Flush(Connection& connection, const Relation& relation);

private:
    String m_rows;
    /// By field, those that the rows go without.
    std::vector<bool> m_leftOut;
    bool IsLeftOut(int field) const { return field < std::ssize(m_leftOut) && m_leftOut[field]; }
    /// Whether the table's row-level security holds for this role, once asked.
    std::optional<bool> m_rowSecurity;
};

}  // namespace kessaline
