#pragma once

#include "host/data/gpkg/sqlite.h"
#include "host/data/schema.h"
#include "host/geometry/wkb.h"

namespace kessaline::gpkg {

/// How a field is stored, beyond what its definition says.
struct Column {
    bool dateOnly = false;
    bool generated = false;
};

/// All that is needed to read and write a table or a view.
struct TableDefinition {
    String name;
    /// The feature dataset that holds it, if any.
    String group;
    TableSchema schema;
    /// One for each field.
    std::vector<Column> columns;

    /// What to select from, and the id of a row in it, as SQL. Rows without a key of their own are numbered.
    String source, id;
    /// False for views and the like, which can neither be edited nor find a row quickly by its id.
    bool hasRowIds = true;

    /// These four apply to feature classes.
    String shapeColumn;
    WkbType shapeColumnType = WkbType::Any;
    int srsId = -1;
    bool hasSpatialIndex = false;
    /// Kept in our notes while the table has its spatial index.
    SpatialGrid spatialGrid{};

    /// Of attributes, by the names that they have in the file. Those are shared by all tables, so an index may be
    /// known to the user by another.
    std::map<String, TableIndex> indexes;
    /// What of our notes on the table cannot be read, each in a sentence that names it and says what is wrong: the
    /// table is read without it, and an edit of it is refused rather than write over what it still holds.
    StringArray unreadable;

    String SpatialIndexName() const { return Format("rtree_{}_{}", name, shapeColumn); }
    /// Within the workspace.
    String EntryName() const { return group.empty() ? name : group + '/' + name; }
};

/// `entryName` is as the workspace lists it.
TableDefinition ReadDefinition(Database& database, StringView entryName);

/// The definition of a table that is to be made; `entryName` may start with a feature dataset.
TableDefinition NewDefinition(StringView entryName, const TableSchema& schema);
String CreateTableSql(const TableDefinition& table);

/// Creates an index of attributes and enters it in `table`.
void CreateIndex(Database& database, TableDefinition& table, const TableIndex& index);

/// Records in our catalogue what the standard's tables cannot say about a table.
void SaveDefinition(Database& database, const TableDefinition& table);

}  // namespace kessaline::gpkg
