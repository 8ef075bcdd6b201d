#pragma once

#include <set>

#include "host/data/dropped_times.h"
#include "host/data/postgres/connection.h"
#include "host/data/table.h"
#include "host/data/table_notes.h"
#include "host/geometry/wkb.h"

namespace kessaline {

/// The name of a table or a view, as it is stored.
struct RelationName {
    String schema, name;

    /// "public.roads", and the same quoted for SQL.
    String Text() const { return schema + '.' + name; }
    String Sql() const;
};

/// A column as the database declares it.
struct DeclaredColumn {
    String name;
    /// As SQL writes it: "character varying(20)", "geometry(PointZ,4326)".
    String type;
    bool nullable = true;
    /// The database computes its values.
    bool generated = false;
    String defaultExpression;
};

/// How a column holds shapes.
struct ShapeColumn {
    WkbType container = WkbType::Any;
    int srid = 0;
    bool isGeography = false;
    /// Of geography: whether it holds lines or areas, whose edges follow great circles, which nothing here can read as
    /// they are. Their shapes are then refused.
    bool geodesicEdges = false;
};

/// Rows that can be read with SQL, and how they appear as a table.
struct Relation {
    /// What follows FROM.
    String source;
    /// `source` puts the rows together from the history of a table, or from the versions of its rows, so that
    /// reading them in the order of their ids sorts many rows and matches them with their deletions.
    bool composed = false;
    /// A test that every row must pass; may be empty.
    String condition;
    TableSchema schema;
    /// For each field, the column's quoted name and its declared type.
    StringArray columns, types;
    ShapeColumn shapes;
    /// The quoted names of the columns whose defaults the database computes, as now() or nextval(...).
    std::set<String> computedDefaults;

    /// Lays out `declared`, with the first column of shapes as the shape field. Looks at some rows where the column's
    /// type leaves their type or coordinate system open. There is no id field yet.
    static Relation Of(Connection& connection, String source, std::span<const DeclaredColumn> declared);
    void UseAsId(int field);
    /// Adds an id field that counts the rows in an order; an empty one leaves the order to the database.
    void NumberRows(StringView orderBy);

    int IdField() const { return *schema.fields.Find(FieldType::Oid); }
    std::optional<int> ShapeField() const { return schema.fields.Find(FieldType::Geometry); }
    /// The shapes as plain geometry.
    String ShapeSql() const;
    /// "FROM ... WHERE ...", with further tests.
    String FromClause(StringArray tests = {}) const;
};

/// Counts in `times` the values of `fields` of `row` that a column of days ("date") keeps without their time of day;
/// all the row's fields where `fields` is none.
void CountDroppedTimes(const Relation& relation, const Row& row, std::optional<std::span<const int>> fields,
                       DroppedTimes& times);
/// Tells the run of the times that the days of `table`'s columns left out.
void PostDroppedTimes(const Relation& relation, StringView table, DroppedTimes& times);
/// Whether the column of the field keeps instants ("timestamp with time zone"), which we read and write in UTC.
bool KeepsInstants(const Relation& relation, int field);
/// Whether the column of the field keeps days without a time of day ("date").
bool KeepsDaysOnly(const Relation& relation, int field);
/// Whether the column keeps arcs and curves as they are, rather than straight segments along them.
bool HoldsCurves(const ShapeColumn& column);

/// Our field for a column; a type that we lack is read and written as text.
Field FieldOfColumn(const DeclaredColumn& column);
/// The type of the column for an attribute field.
String ColumnTypeOf(const Field& field);
String ShapeColumnType(const GeometryDef& definition, const ShapeColumn& column);

/// None when the database does not know the number; 0 is the unknown system.
std::optional<SpatialReference> ReferenceOfSrid(Connection& connection, int64_t srid);
/// The SRID of the system: its authority's, else a row of spatial_ref_sys that defines it, else one added for it.
/// 0 for the unknown system, and where the role may add no row.
int SridOf(Connection& connection, const SpatialReference& reference);
/// Tells the run that `table` keeps `reference` only for our own readers, having no SRID for it.
void SayKeptWithoutSrid(const SpatialReference& reference, StringView table);

/// As the server folds a name that is not quoted, so that users need no quotes in their own SQL.
String StoredName(StringView name);

}  // namespace kessaline
