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

/// The fields that an insertion gives values for, and the statement up to those values.
std::vector<int> InsertedFields(const TableDefinition& table);
String InsertHead(const TableDefinition& table, std::span<const int> fields, StringView onConflict);

}  // namespace kessaline::gpkg
