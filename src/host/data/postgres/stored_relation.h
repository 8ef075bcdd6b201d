#pragma once

#include "host/data/postgres/relation.h"

namespace kessaline {

/// A table or a view as the catalogue of the database describes it.
struct StoredRelation : Relation {
    struct Index : TableIndex {
        String storedName;
    };

    RelationName name;
    /// Whether it is a table, and not a view.
    bool isTable = false;
    /// What the catalogue calls it: "r" a table, "p" a partitioned table, "v" a view, "m" a materialized view, "f" a
    /// foreign table.
    String relationKind;
    /// Whether it is a table that is a partition of another.
    bool isPartition = false;
    /// Whether it is a table with a column that identifies its rows; others can only be read.
    bool hasKey = false;
    bool mayWrite = false;
    /// Whether the user is, or plays, the role that owns it.
    bool owned = false;
    /// Our notes are the comment on the id column, so a comment of somebody else's leaves no room for them.
    bool canKeepNotes = false;
    bool registered = false;
    std::vector<Index> indexes;
    /// Why our notes on it cannot be read, where they cannot: it is then read without them, and neither edited nor
    /// given new notes, so that what they hold is not written over.
    String unreadable;

    /// Of its spatial index, as our notes keep them; all 0 when it has none.
    SpatialGrid KeptGrid() const;

    static StoredRelation Read(Connection& connection, const RelationName& name);
};

struct ListedRelation {
    RelationName name;
    bool hasShapes = false;
    /// Whether it has a column of rasters, as PostGIS keeps them.
    bool hasRaster = false;
    /// Whether SQL finds it without its schema.
    bool inSearchPath = false;
    /// "TABLE", "VIEW" and so on, as DROP wants it.
    String kind;
};

/// The comment of a draft that waits, committed, for a run's joined transaction to make it a table: no listing shows
/// it.
inline constexpr StringView c_awaitingDraft = "kessaline: a draft that a run publishes";

/// Those that the user may read, apart from the server's and its extensions' own.
std::vector<ListedRelation> ListRelations(Connection& connection);
/// By "roads" or "owner.roads", in any case; an exact match wins.
std::optional<ListedRelation> FindRelation(Connection& connection, StringView name);

/// A level of the pyramids of a raster table: a table of its own, registered with PostGIS as an overview of it.
struct RasterOverview {
    RelationName table, raster;
    /// The raster columns of the level and of the raster.
    String column, rasterColumn;
    int factor = 0;
};

/// All that the database lists, finest first; none where it has no raster type.
std::vector<RasterOverview> ListRasterOverviews(Connection& connection);
/// Those of one raster table.
std::vector<RasterOverview> RasterOverviewsOf(Connection& connection, const RelationName& raster);
/// Where the level of a raster's pyramids that reduces it by `factor` is kept: "o_<factor>_<name>" beside it, as
/// PostGIS's loader names it. Throws where that name is longer than the database keeps.
RelationName OverviewTableName(const RelationName& raster, int factor);

/// These run within the connection's transaction.
void WriteNotes(Connection& connection, const Relation& table, bool registered, const SpatialGrid& spatialGrid = {});
void CreateIndex(Connection& connection, const Relation& table, const RelationName& name, const TableIndex& index);
/// The change of the table's shape column, for an ALTER TABLE, that gives its shapes the coordinate system, whose
/// number it sets in `table`. Throws when the database has none for it and the table cannot note it.
String SpatialReferenceChange(Connection& connection, StoredRelation& table, const SpatialReference& reference,
                              StringView path);
/// The first id that neither the table nor the sequence of its id column has used.
ObjectId NextId(Connection& connection, const Relation& table);
/// Has the column's sequence, if it has one, go on after this id.
void ContinueIdsAfter(Connection& connection, const Relation& table, ObjectId lastId);
/// The part of CREATE TABLE and ADD COLUMN that declares an attribute field.
String ColumnDeclaration(const Field& field);
String DefaultSql(const Variant& value);

}  // namespace kessaline
