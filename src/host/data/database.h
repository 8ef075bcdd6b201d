#pragma once

#include "host/data/table.h"

/// The capabilities of a workspace that is a database server; ask for them with `Workspace::Offers`.
namespace kessaline {

/// What a query returns, and how it is to be read as a table.
struct QueryDescription {
    String query;
    /// Its columns; the first with shapes has the type `Geometry`.
    Fields fields;
    /// Of the type `Null` when there are no shapes, and also when neither the column nor its rows tell their type.
    GeometryDef geometry;
    /// The database's own number for the coordinate system.
    String srid;
    /// The fields that tell the rows apart. One field of whole numbers gives the ids; else rows are numbered in the
    /// order of these fields.
    StringArray oidFields;

    bool IsSpatial() const { return fields.Find(FieldType::Geometry).has_value(); }
    static bool CanIdentifyRows(const Field& field);
};

/// The capability of running a user's SQL. It is one statement, and runs in a transaction that cannot write.
class SqlQueries {
public:
    /// Throws the database's own words when it refuses the query.
    virtual QueryDescription DescribeQuery(StringView query) = 0;
    /// The coordinate system that the database knows under a number; throws when it knows none.
    virtual SpatialReference ReferenceOfSrid(StringView srid) = 0;
    /// A read-only table that runs the query whenever it is read. Rows whose shapes are of another dimension than
    /// the description's are left out.
    virtual TablePtr OpenQuery(StringView name, const QueryDescription& description) = 0;

protected:
    ~SqlQueries() = default;
};

/// The capability of holding plain tables of the database beside those that `TableWriter` makes, which are
/// registered: the geodatabase looks after their ids and fields.
class UnregisteredTables {
public:
    virtual bool IsRegistered(StringView name) = 0;
    /// Makes an empty table in the place of any of that name, in one step. `schema` has an id field, a shape field if
    /// it has shapes, and valid and distinct names.
    virtual void CreateUnregisteredTable(StringView name, const TableSchema& schema) = 0;
    /// Adds a field that numbers the present rows and, by the database's own means, all later ones. It becomes the id
    /// field of a table that has none.
    virtual void AddIncrementingIdField(StringView table, StringView field) = 0;

protected:
    ~UnregisteredTables() = default;
};

}  // namespace kessaline
