#pragma once

#include <filesystem>

#include "host/data/map/map_document.h"
#include "host/data/versioning/replicas.h"

namespace kessaline {

/// The data of an offline map as a check-out of a geodatabase: the layers' tables, each a versioned table of one
/// PostgreSQL geodatabase with GlobalIDs, and the rows of each that its query and the extent leave.
struct OfflineCheckOut {
    std::vector<ReplicaSource> sources;
    NewReplica options;
    /// For each layer with a source, in the order of `SourceLayers`, its table in `sources`.
    std::vector<size_t> tables;
};

/// The check-out that the map's layers (but for its basemap groups) can be taken offline as; none where a layer's
/// source is not such a table, or where they are tables of more than one geodatabase, and the map's data is then
/// copied. `extent` is in the map's coordinates.
std::optional<OfflineCheckOut> PlanOfflineCheckOut(const MapDocument& document, const Map& map,
                                                   const std::optional<WKSEnvelope>& extent, StringView name);

/// Makes the check-out into the GeoPackage, and points each layer of `offline` (a copy of the map) at the check-out's
/// table: `relativeGpkg` is the GeoPackage's path as the layers name it.
void CheckOutOfflineData(const OfflineCheckOut& plan, Map& offline, const std::filesystem::path& gpkg,
                         StringView relativeGpkg, const ReplicaProgress& progress);

/// The replica that an offline map's data is a check-out of, and the geodatabase that it was checked out from: `path`
/// is the offline map's folder or its GeoPackage. Throws 1123 where it holds none.
struct OfflineReplica {
    WorkspacePtr child, parent;
    ReplicaInfo replica;
};
OfflineReplica FindOfflineReplica(const String& path);

}  // namespace kessaline
