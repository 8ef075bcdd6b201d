/*
 * Decides whether a map's data can be taken offline as a check-out, makes the check-out, and later
 * finds the replica and its parent from what was made. The plan and the check-out walk the layers
 * with the same visitor, and the plan notes for each visited layer the index of its source. The
 * second walk uses up those indexes by position, so the map given to it must have the same data
 * layers in the same order as the planned one.
 */
#include "server/package/offline_replica.h"

#include "host/data/catalog.h"
#include "host/data/package/package.h"
#include "host/geometry/projection.h"
#include "platform/error.h"
#include "server/package/messages.h"

namespace kessaline {
namespace {

namespace fs = std::filesystem;

/// The layers of a map's groups and their own with sources, but for the basemap groups and the layers of services,
/// whose data stays on them, from the top down.
template <class Layers, class Visit>
void VisitDataLayers(Layers& layers, const Visit& visit) {
    for (auto& layer : layers) {
        // A basemap group is skipped with everything below it, whereas a service's layer or one
        // without a source is merely not visited itself, and its children still are.
        if (layer.basemap)
            continue;
        if (!layer.source.empty() && !layer.IsService())
            visit(layer);
        VisitDataLayers(layer.layers, visit);
    }
}

/// The last part of a table's name, which is its name in a replica's child.
String ChildName(StringView name) {
    const String file = GPCatalogPath(name).GetFile();
    // A name such as db.owner.roads gives roads; one without a dot is kept whole.
    return file.substr(file.rfind('.') == String::npos ? 0 : file.rfind('.') + 1);
}

}  // namespace

std::optional<OfflineCheckOut> PlanOfflineCheckOut(const MapDocument& document, const Map& map,
                                                   const std::optional<WKSEnvelope>& extent, StringView name) {
    OfflineCheckOut plan;
    WorkspacePtr parent;
    bool possible = true;
    VisitDataLayers(map.layers, [&](const MapLayer& layer) {
        const String path = document.SourcePath(layer);
        // The walk cannot be stopped from here, so after a first failure the flag makes the
        // remaining layers return before their tables are opened.
        if (!possible || !EndsWithNoCase(GPCatalogPath(path).WorkspacePath(), ".brv") || !DatasetExists(path)) {
            possible = false;
            return;
        }
        const TablePtr table = OpenTable(path);
        // The parent is null until a first table passes; that table sets the geodatabase which the
        // later ones must share.
        if (!table->IsVersioned() || !table->GetFields().Find(FieldType::GlobalId) ||
            (parent && table->GetWorkspace() != parent)) {
            possible = false;
            return;
        }
        parent = table->GetWorkspace();
        // A table that two layers draw is checked out once, with the rows of the first layer's query.
        const auto known = std::ranges::find_if(plan.sources, [&](const ReplicaSource& source) {
            return EqualsNoCase(source.table->Path(), table->Path());
        });
        // For a table not yet known, this distance is the index that it is about to get, so it has
        // to be taken before the source is added, which may also invalidate the iterator. Layers
        // that draw tables A, B and A give 0, 1, 0.
        plan.tables.push_back(static_cast<size_t>(known - plan.sources.begin()));
        if (known == plan.sources.end())
            plan.sources.push_back({.table = table,
                                    .filter = {.whereClause = layer.query},
                                    .allRows = !table->Schema().HasShapes() && layer.query.empty()});
    });
    // A map without any data layer gives no plan either.
    if (!possible || plan.sources.empty())
        return std::nullopt;
    plan.options = {.name = String(name), .checkOut = true};
    if (extent) {
        const SpatialReference& reference = plan.sources.front().table->GetSpatialReference();
        plan.options.geometry = Geometry::Rectangle(Projector(map.reference, reference).Project(*extent));
    }
    return plan;
}

void CheckOutOfflineData(const OfflineCheckOut& plan, Map& offline, const fs::path& gpkg, StringView relativeGpkg,
                         const ReplicaProgress& progress) {
    // Comes first, so that the layers keep their sources if the replica cannot be created.
    CreateReplica(plan.sources, gpkg.string(), plan.options, progress);
    size_t at = 0;
    VisitDataLayers(offline.layers, [&](MapLayer& layer) {
        layer.source = Format("{}/{}", relativeGpkg, ChildName(plan.sources[plan.tables[at++]].table->Path()));
    });
}

OfflineReplica FindOfflineReplica(const String& path) {
    String gpkg = path;
    // A file geodatabase is a folder as well, but is taken as the data itself and not searched.
    if (fs::is_directory(path.c_str()) && !EndsWithNoCase(path, ".gdb")) {
        // An offline map's folder holds its data in the one GeoPackage of data/.
        gpkg.clear();
        const fs::path data = fs::path(path.c_str()) / "data";
        // A default iterator is the end iterator, so a folder without data/ yields no entries, the
        // path stays empty, and the test below reports it.
        for (const fs::directory_entry& entry :
             fs::exists(data) ? fs::directory_iterator(data) : fs::directory_iterator())
            if (EqualsNoCase(entry.path().extension().string(), ".gpkg"))
                gpkg = entry.path().string();
    }
    if (gpkg.empty() || !DatasetExists(gpkg))
        throw Error(msg::NoOfflineReplica(path, "it holds no GeoPackage of data"), E_INVALIDARG);
    OfflineReplica found{.child = OpenWorkspace(gpkg)};
    for (const ReplicaInfo& replica : ListReplicas(*found.child)) {
        // Only the child's side of a check-out counts; where several match, the last one listed is
        // kept.
        if (replica.checkOut && !replica.IsParent())
            found.replica = replica;
    }
    if (found.replica.guid.empty())
        throw Error(msg::NoOfflineReplica(path, "its data are copies, not a check-out of a geodatabase"), E_INVALIDARG);
    const std::optional<String> parent = FindPartner(found.replica);
    if (!parent)
        throw Error(msg::NoOfflineReplica(
                        path, Format("the geodatabase that it was checked out from, {}, cannot be found; put its "
                                     "connection file in the user's connections folder",
                                     found.replica.partner)),
                    E_FAIL);
    found.parent = OpenWorkspace(*parent);
    return found;
}

}  // namespace kessaline
