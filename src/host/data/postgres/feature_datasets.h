#pragma once

#include "host/data/postgres/catalogue.h"
#include "host/data/postgres/connection.h"
#include "host/geometry/spatial_reference.h"

namespace kessaline {

/// A feature dataset of a PostgreSQL database: a row of kind "FeatureDataset" in the database's catalogue, whose
/// definition names its owner, its parent (none), its SRID, its coordinate system and its members. The members are
/// ordinary tables; the catalogue only groups them, so other programs see them as they always were.
struct StoredFeatureDataset {
    String name, owner;
    int srid = 0;
    SpatialReference reference;
    /// "schema.table", as `RelationName::Text` gives them.
    StringArray members;

    /// All of them, by name; none when the database has no catalogue.
    static std::vector<StoredFeatureDataset> ReadAll(Connection& connection);
    static std::vector<StoredFeatureDataset> ReadAll(DatabaseCatalogue& catalogue);
    /// Within the connection's transaction.
    void Write(Connection& connection) const;
    static void Remove(Connection& connection, StringView name);
};

}  // namespace kessaline
