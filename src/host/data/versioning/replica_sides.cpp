/*
 * Decides which rows each side of a replica holds, reads them by GlobalID, and finds and opens the
 * side that a workspace keeps. FindReplica, OpenSide and CreateReplicaFootprints go through
 * ListReplicas, which first settles replicas left unmade and hides names marked with a semicolon.
 * The Side that OpenSide returns caches the HeldRows found for it, now or at a point of its
 * history, and their ids reach DatasetRows::Visit as `held`, in place of what FilterOf gives. An
 * extent from FilterOf is just a bounding box, so the code that reads with it tests the exact area
 * again, row by row.
 */
#include "host/data/versioning/replica_sides.h"

#include <deque>
#include <filesystem>
#include <set>

#include "host/data/postgres/connection_file.h"
#include "host/data/table_writer.h"
#include "host/geometry/projection.h"
#include "host/geometry/wkt.h"
#include "platform/directories.h"
#include "platform/error.h"
#include "platform/guid.h"

namespace kessaline::replication {
namespace {

/// The ids of the rows of the dataset that its filter and the replica's area admit.
std::vector<ObjectId> OwnRows(Workspace& workspace, const ReplicaInfo& info, const ReplicaDataset& dataset) {
    std::vector<ObjectId> ids;
    // Such a dataset starts with no rows of its own, though in HeldRows its relations can still
    // bring some in.
    if (dataset.schemaOnly)
        return ids;
    const TablePtr table = workspace.OpenTable(dataset.name);
    QueryFilter filter = FilterOf(info, dataset, *table);
    // A list that is set but empty: just the id, and below perhaps the shape, of a row is used
    // here.
    filter.subFields.emplace();
    std::optional<ReplicaArea> area;
    // The extent admits rows in the corners of the area's envelope that lie outside the area
    // itself, so the shape is read and tested too. Without an extent no shape is needed.
    if (filter.extent)
        area.emplace(FromWkt(info.geometry), table->GetSpatialReference());
    filter.withShapes = area.has_value();
    const CursorPtr cursor = table->Search(filter);
    for (Row row; cursor->Next(row);) {
        if (!area || area->Holds(row.shape))
            ids.push_back(row.oid);
    }
    return ids;
}

/// A key as relations compare it: GlobalIDs and GUIDs as this system writes them, numbers of either kind alike.
std::optional<String> KeyOf(const Field& field, int at, const Row& row) {
    // The id is taken from the row itself, not from its values.
    if (field.type == FieldType::Oid)
        return Format("{}", row.oid);
    const Variant& value = row[at];
    // A null key relates to nothing, not even to another null.
    if (value.GetKind() == Variant::Kind::Null)
        return std::nullopt;
    if (field.type == FieldType::GlobalId || field.type == FieldType::Guid) {
        String text = NormalGlobalId(value);
        return text.empty() ? std::nullopt : std::optional<String>(std::move(text));
    }
    return EncodeValue(value);
}

using Keys = std::unordered_set<String>;

/// The values of the field `key` in the rows of the ids `ids`, or in all rows.
Keys KeysOf(const Table& table, StringView key, const std::optional<IdSet>& ids = std::nullopt) {
    // A set, since many rows may share a key; rows without a key add nothing.
    Keys keys;
    const int at = table.FieldIndex(key);
    const Field& field = table.GetFields()[at];
    // One field is asked for, yet the row is still indexed by the field's position in the table.
    const CursorPtr cursor = table.Search({.ids = ids, .subFields = std::vector<int>{at}, .withShapes = false});
    for (Row row; cursor->Next(row);) {
        if (std::optional<String> value = KeyOf(field, at, row))
            keys.insert(std::move(*value));
    }
    return keys;
}

/// The ids of the rows whose field `key` holds one of the keys.
std::vector<ObjectId> RowsWithKeys(const Table& table, StringView key, const Keys& keys) {
    std::vector<ObjectId> ids;
    // Without keys nothing can match, which spares reading the table.
    if (keys.empty())
        return ids;
    const int at = table.FieldIndex(key);
    const Field& field = table.GetFields()[at];
    // The whole table is read and compared here rather than by a where clause, because both ends
    // of a relation must first be brought to the one text form that KeyOf gives.
    const CursorPtr cursor = table.Search({.subFields = std::vector<int>{at}, .withShapes = false});
    for (Row row; cursor->Next(row);) {
        const std::optional<String> value = KeyOf(field, at, row);
        if (value && keys.contains(*value))
            ids.push_back(row.oid);
    }
    return ids;
}

[[noreturn]] void NoSuchReplica(const Workspace& workspace, StringView name) {
    throw Error(Format("{} holds no replica named {}.", workspace.Path(), name), E_FAIL);
}

// True of the names that SetAsideName and UnmadeName make alike, as both put a semicolon after the
// replica's name.
bool IsSetAside(const ReplicaInfo& replica) {
    return replica.name.find(';') != String::npos;
}

}  // namespace

// On a child, or for a dataset that takes all rows, the filter stays empty and admits the whole
// table. A set `extent` also tells callers that they must test the replica's area.
QueryFilter FilterOf(const ReplicaInfo& info, const ReplicaDataset& dataset, const Table& table) {
    const bool filtered = info.IsParent() && !dataset.allRows;
    QueryFilter filter{.whereClause = filtered ? dataset.whereClause : String()};
    if (filtered)
        filter.ids = dataset.selection;
    if (filtered && !info.geometry.empty() && table.Schema().HasShapes())
        filter.extent = FromWkt(info.geometry).Envelope();
    return filter;
}

HeldRows::HeldRows(Workspace& workspace, const ReplicaInfo& info) {
    const std::vector<ReplicaDataset>& datasets = info.datasets;
    // Sized before the early return, so that Of answers null for each dataset of a replica without
    // relations.
    m_held.resize(datasets.size());
    if (!Needed(info))
        return;
    const auto indexOf = [&](const String& name) -> std::optional<size_t> {
        for (size_t i = 0; i < datasets.size(); ++i) {
            if (EqualsNoCase(datasets[i].name, name))
                return i;
        }
        return std::nullopt;
    };
    // Datasets that have relations or are the origin of one; the others are neither opened nor
    // read here.
    std::vector<bool> involved(datasets.size());
    for (size_t i = 0; i < datasets.size(); ++i) {
        for (const ReplicaRelation& relation : datasets[i].related) {
            const std::optional<size_t> origin = indexOf(relation.origin);
            // Refused up front, because the loops below take it that each origin is found; the
            // last one dereferences the index unchecked.
            if (!origin)
                throw Error(Format("The replica {} relates {} to {}, which it does not hold.", info.name,
                                   datasets[i].name, relation.origin),
                            E_FAIL);
            involved[i] = involved[*origin] = true;
        }
    }
    std::vector<std::set<ObjectId>> members(datasets.size());
    std::vector<TablePtr> tables(datasets.size());
    std::deque<size_t> grown;
    for (size_t i = 0; i < datasets.size(); ++i) {
        if (!involved[i])
            continue;
        tables[i] = workspace.OpenTable(datasets[i].name);
        // Tables of pairs start empty and out of the queue: their rows depend on what both ends
        // hold once the growth is over.
        if (HoldsPairs(datasets[i]))
            continue;
        for (const ObjectId id : OwnRows(workspace, info, datasets[i]))
            members[i].insert(id);
        grown.push_back(i);
    }
    // Grows the sets until nothing more comes along. Ids are only ever added, so this ends even
    // where relations form a circle. With a table related to itself, where row 2 points to 1 and 3
    // to 2, and 1 is held: the first pass adds 2 and queues the table again, the second adds 3,
    // the third adds nothing.
    while (!grown.empty()) {
        const size_t origin = grown.front();
        grown.pop_front();
        if (members[origin].empty())
            continue;
        // A copy, since a dataset related to itself has its set extended while these ids are in
        // use.
        const IdSet held(std::vector<ObjectId>(members[origin].begin(), members[origin].end()));
        for (size_t i = 0; i < datasets.size(); ++i) {
            for (const ReplicaRelation& relation : datasets[i].related) {
                if (relation.pairs || indexOf(relation.origin) != origin)
                    continue;
                Keys keys = KeysOf(*tables[origin], relation.originKey, held);
                // A relation through a third table takes two steps: origin key 5 finds the row (5,
                // 9) there, and its 9 becomes the key sought in the related dataset.
                if (!relation.through.empty()) {
                    const TablePtr through = workspace.OpenTable(relation.through);
                    keys = KeysOf(*through, relation.throughKey,
                                  IdSet(RowsWithKeys(*through, relation.throughOriginKey, keys)));
                }
                bool grew = false;
                // The insertion stands on the right of |=, which always evaluates it; with || the
                // rows after the first new one would be left out.
                for (const ObjectId id : RowsWithKeys(*tables[i], relation.key, keys))
                    grew |= members[i].insert(id).second;
                // What grew must pass its new rows on to the datasets related to it. One already
                // waiting is not queued twice, as its turn will see the larger set.
                if (grew && std::ranges::find(grown, i) == grown.end())
                    grown.push_back(i);
            }
        }
    }
    // The tables of classes pair the rows that all that holds.
    for (size_t i = 0; i < datasets.size(); ++i) {
        // Unset until a relation that pairs is met, which tells "no such relation" from "no row
        // pairs". The first such relation takes its matches whole, and later ones keep what is
        // common. With keys 1 and 2 held at one end and 7 at the other, the rows (1, 7) and (2, 8)
        // both pass the first, and just (1, 7) the second.
        std::optional<std::set<ObjectId>> pairs;
        for (const ReplicaRelation& relation : datasets[i].related) {
            if (!relation.pairs)
                continue;
            const size_t origin = *indexOf(relation.origin);
            const Keys keys =
                members[origin].empty()
                    ? Keys{}
                    : KeysOf(*tables[origin], relation.originKey,
                             IdSet(std::vector<ObjectId>(members[origin].begin(), members[origin].end())));
            std::set<ObjectId> pairing;
            for (const ObjectId id : RowsWithKeys(*tables[i], relation.key, keys)) {
                if (!pairs || pairs->contains(id))
                    pairing.insert(id);
            }
            pairs = std::move(pairing);
        }
        if (pairs)
            members[i] = std::move(*pairs);
    }
    // Only datasets with relations get a set, even an empty one, which means that no row is held.
    // For an origin without relations, its filter and area still say it all.
    for (size_t i = 0; i < datasets.size(); ++i) {
        if (!datasets[i].related.empty())
            m_held[i] = IdSet(std::vector<ObjectId>(members[i].begin(), members[i].end()));
    }
}
// Keeps references to the record and the dataset, which must outlive it. The members are
// initialised in the order of their declaration: the field map needs the opened table and the
// address of the identities.
DatasetRows::DatasetRows(Workspace& workspace, const ReplicaInfo& info, const ReplicaDataset& dataset)
    : m_info(info),
      m_dataset(dataset),
      m_table(workspace.OpenTable(dataset.name)),
      m_identities(workspace),
      m_fields(*m_table, dataset, &m_identities) {}

void VisitRows(Workspace& workspace, const ReplicaInfo& info, const ReplicaDataset& dataset, const RowVisitor& visit,
               const GlobalIds* only, const std::optional<IdSet>& ids, const IdSet* held) {
    DatasetRows(workspace, info, dataset).Visit(visit, only, ids, held);
}

void DatasetRows::Visit(const RowVisitor& visit, const GlobalIds* only, const std::optional<IdSet>& ids,
                        const IdSet* held) {
    QueryFilter filter;
    // Rows held through relations may lie outside the filter and the area, so neither is applied
    // to them: no extent is set, and the area test below is skipped.
    if (held)
        filter.ids = ids ? ids->Intersection(*held) : *held;
    else
        filter = FilterOf(m_info, m_dataset, *m_table);
    // Where `held` is given, the ids have already been intersected with it above.
    if (ids && !held)
        filter.And(*ids);
    if (only) {
        // Only the rows that hold the GlobalIDs wanted are read.
        std::vector<Guid> guids;
        guids.reserve(only->size());
        // Text that is not a GUID is passed over, as no row can be looked up by it.
        for (const String& globalId : *only) {
            if (const std::optional<Guid> guid = Guid::Parse(globalId))
                guids.push_back(*guid);
        }
        filter.And(m_table->IdsOfGuids(m_fields.globalId, guids));
    }
    std::optional<ReplicaArea> area;
    if (filter.extent)
        area.emplace(FromWkt(m_info.geometry), m_table->GetSpatialReference());
    const CursorPtr cursor = m_table->Search(filter);
    for (Row row; cursor->Next(row);) {
        if (area && !area->Holds(row.shape))
            continue;
        const String globalId = NormalGlobalId(row[m_fields.globalId]);
        // A row without a GlobalID cannot be matched with the other side, so it is not visited.
        if (!globalId.empty() && (!only || only->contains(globalId)))
            visit(globalId, row.oid, m_fields.Packed(row));
    }
}

std::unique_ptr<ReplicaStore> RequireStore(Workspace& workspace) {
    std::unique_ptr<ReplicaStore> store = ReplicaStore::Open(workspace, true);
    if (!store)
        throw Error(
            Format("{} cannot hold replicas: only a PostgreSQL geodatabase, a .gpkg and a .gdb can.", workspace.Path()),
            E_INVALIDARG);
    return store;
}

// Stops at the first dataset that cannot be edited, with the message of its table.
void RequireEditable(const Side& side) {
    for (const ReplicaDataset& dataset : side.info.datasets) {
        if (const TablePtr table = side.Table(dataset); !table->CanEdit())
            throw Error(table->NotEditableMessage(), E_ACCESSDENIED);
    }
}

Side OpenSide(Workspace& workspace, StringView replica, StringView shownAs) {
    const std::vector<ReplicaInfo> known = ListReplicas(workspace);
    // Checked against the list before RequireStore, so that an unknown name is reported as such
    // even where the workspace cannot hold replicas at all. Listing also settles unmade replicas
    // before the records are loaded below.
    if (std::ranges::none_of(known, [&](const ReplicaInfo& each) {
            return EqualsNoCase(each.name, replica) || EqualsNoCase(each.guid, replica);
        }))
        NoSuchReplica(workspace, shownAs.empty() ? replica : shownAs);
    Side side{.store = RequireStore(workspace)};
    for (ReplicaInfo& each : side.store->Load()) {
        if (EqualsNoCase(each.name, replica) || EqualsNoCase(each.guid, replica)) {
            // The record is moved in first, since the lines below read it from the side.
            side.info = std::move(each);
            side.workspace = workspace.shared_from_this();
            // From here on the side reads the replica's version, while its store stays that of the
            // workspace given.
            if (side.info.IsParent() && !side.info.version.empty())
                side.workspace = workspace.Offers<Versions>()->OpenInVersion(side.info.version);
            // A point noted for generation 0 marks a parent that finds its merge base in its
            // history.
            side.baseFromStates = side.info.IsParent() && side.store->SentAt(side.info.guid, 0).has_value();
            return side;
        }
    }
    // Reached if the record is gone since it was listed. The call does not return, so the function
    // needs no value here.
    NoSuchReplica(workspace, shownAs.empty() ? replica : shownAs);
}

const char* SideName(int role) {
    return role == 0 ? "parent" : "child";
}

bool Side::JoinFields(size_t dataset, const StringArray& names) {
    ReplicaDataset& joining = info.datasets[dataset];
    const TablePtr table = Table(joining);
    bool joined = false;
    for (const String& name : names) {
        const std::optional<int> at = table->GetFields().Find(name);
        // Looks at the list as it grows, so a name given twice joins once.
        if (!at || std::ranges::any_of(joining.fields, [&](const String& each) { return EqualsNoCase(each, name); }))
            continue;
        const Field& field = table->GetFields()[*at];
        if (!field.IsAttribute() || field.type == FieldType::GlobalId)
            continue;
        // Kept as the table spells it, not as the caller does.
        joining.fields.push_back(field.name);
        joined = true;
    }
    return joined;
}

// One-way replicas send from the parent, child-to-parent ones from the child, and two-way ones
// from whichever side is now marked as the sender. Any other kind sends from neither.
bool MaySend(const ReplicaInfo& replica) {
    switch (replica.kind) {
        case ReplicaKind::OneWay: return replica.IsParent();
        case ReplicaKind::ChildToParent: return !replica.IsParent();
        case ReplicaKind::TwoWay: return replica.sender;
    }
    return false;
}

std::unordered_map<String, String> RowsAtState(const Side& side, const ReplicaDataset& dataset,
                                               const HistoryPoint& point, const IdSet& ids) {
    std::unordered_map<String, String> rows;
    // Returns before the history is opened and the held rows are worked out, both of which read
    // the database.
    if (ids.empty())
        return rows;
    const WorkspacePtr atState = side.OpenAt(point);
    // Assigning by GlobalID lets the last row read replace an earlier one with the same GlobalID.
    VisitRows(
        *atState, side.info, dataset,
        [&](const String& globalId, ObjectId, String packed) { rows[globalId] = std::move(packed); }, nullptr, ids,
        side.HeldAt(point).Of(side.IndexOf(dataset)));
    return rows;
}

// `m_held` points into the cache of the side, and `m_rows` refers to the side's record and to the
// dataset, so both must outlive this object. The workspace is declared before the rows, which are
// opened from it.
RowsAtPoint::RowsAtPoint(const Side& side, const ReplicaDataset& dataset, const HistoryPoint& point)
    : m_held(side.HeldAt(point).Of(side.IndexOf(dataset))),
      m_workspace(side.OpenAt(point)),
      m_rows(*m_workspace, side.info, dataset) {}

std::vector<std::pair<String, String>> RowsAtPoint::Sorted(const IdSet& ids) {
    std::vector<std::pair<String, String>> rows;
    if (ids.empty())
        return rows;
    m_rows.Visit(
        [&](const String& globalId, ObjectId, String packed) { rows.emplace_back(globalId, std::move(packed)); },
        nullptr, ids, m_held);
    // The rows are ordered by the first eight bytes of their GlobalIDs, which part nearly all, and by the whole text
    // where those are the same, without moving the rows until their places are known. Of rows that hold the same
    // GlobalID, the last read stands, as in `RowsAtState`.
    struct Place {
        uint64_t first;
        uint32_t row;
    };
    std::vector<Place> places(rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        const String& globalId = rows[i].first;
        // The first character goes into the highest byte, so that comparing the numbers orders
        // them as comparing the text would: "AB" becomes 0x4142000000000000. Shorter text is
        // filled with zeros, and the cast to unsigned keeps bytes above 127 from spreading into
        // the higher ones.
        uint64_t first = 0;
        for (size_t j = 0; j < 8; ++j)
            first = first << 8 | (j < globalId.size() ? static_cast<unsigned char>(globalId[j]) : 0);
        places[i] = {first, static_cast<uint32_t>(i)};
    }
    // The sort is not stable, so the order of reading breaks ties and puts the last row read at
    // the end of its equals.
    std::ranges::sort(places, [&](const Place& a, const Place& b) {
        if (a.first != b.first)
            return a.first < b.first;
        const int order = rows[a.row].first.compare(rows[b.row].first);
        return order != 0 ? order < 0 : a.row < b.row;
    });
    std::vector<std::pair<String, String>> sorted;
    sorted.reserve(rows.size());
    for (size_t i = 0; i < places.size(); ++i) {
        auto& row = rows[places[i].row];
        // A row gives way to the next one with the same GlobalID. Read as (B, x), (A, y), (B, z),
        // the result is (A, y), (B, z). The next row is still whole when compared, as rows are
        // moved out in their own turn.
        if (i + 1 < places.size() && row.first == rows[places[i + 1].row].first)
            continue;
        sorted.push_back(std::move(row));
    }
    return sorted;
}

// "roads" becomes "roads;replaced", which ListReplicas leaves out.
String SetAsideName(StringView name) {
    return Format("{};replaced", name);
}

namespace {
constexpr StringView c_unmade = ";unmade";
}  // namespace

String UnmadeName(StringView name) {
    return Format("{}{}", name, c_unmade);
}

// Undoes UnmadeName: "roads;unmade" gives "roads", while "roads" and "roads;replaced" give
// nothing.
std::optional<String> MadeName(StringView name) {
    if (!name.ends_with(c_unmade))
        return std::nullopt;
    return String(name.substr(0, name.size() - c_unmade.size()));
}

}  // namespace kessaline::replication

namespace kessaline {

using namespace replication;

// Tries the recorded path first, then the user's connection files, for one that names the recorded
// database.
std::optional<String> FindPartner(const ReplicaInfo& replica) {
    namespace fs = std::filesystem;
    std::error_code error;
    // With an error code given, a path that cannot be examined counts as absent instead of
    // throwing.
    if (!replica.partner.empty() && fs::exists(fs::path(replica.partner), error))
        return replica.partner;
    const fs::path folder = UserConfigDirectory() / "connections";
    if (!replica.partnerDatabase || !fs::is_directory(folder, error))
        return std::nullopt;
    std::vector<fs::path> files;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder, error)) {
        const String name = entry.path().filename().string();
        if (!name.starts_with('.') && EndsWithNoCase(name, ".brv") && entry.is_regular_file(error))
            files.push_back(entry.path());
    }
    // A directory is listed in no set order; sorting makes the choice the same each time when
    // several files name the database.
    std::ranges::sort(files);
    for (const fs::path& path : files) {
        try {
            const ConnectionFile file = ConnectionFile::Read(path.string());
            const PartnerDatabase named{
                .server = file.server, .instance = file.instance, .database = file.database, .user = file.user};
            if (named == *replica.partnerDatabase)
                return path.string();
        } catch (const Error&) {
            // A file that cannot be read names no partner.
        }
    }
    return std::nullopt;
}

std::vector<ReplicaInfo> ListReplicas(Workspace& workspace) {
    std::unique_ptr<ReplicaStore> store = ReplicaStore::Open(workspace);
    std::vector<ReplicaInfo> replicas = store ? store->Load() : std::vector<ReplicaInfo>{};
    // A replica that a killed run left unmade is completed or taken back first.
    if (std::ranges::any_of(replicas, [](const ReplicaInfo& each) { return MadeName(each.name).has_value(); }) &&
        (store.reset(), SettleUnmade(workspace))) {
        // The store was released before settling and is opened again only if that changed
        // something; otherwise the records already loaded stand.
        store = ReplicaStore::Open(workspace);
        replicas = store ? store->Load() : std::vector<ReplicaInfo>{};
    }
    // Comes last, because unmade names hold a semicolon too and would be gone before they could be
    // settled. Those that had to stay unmade are hidden here.
    std::erase_if(replicas, IsSetAside);
    return replicas;
}

// Matches by name alone, ignoring case, where OpenSide also takes a GlobalID.
std::optional<ReplicaInfo> FindReplica(Workspace& workspace, StringView name) {
    for (ReplicaInfo& replica : ListReplicas(workspace)) {
        if (EqualsNoCase(replica.name, name))
            return std::move(replica);
    }
    return std::nullopt;
}

void CreateReplicaFootprints(Workspace& workspace, StringView outputPath) {
    const std::vector<ReplicaInfo> replicas = ListReplicas(workspace);
    TableSchema schema{.geometry = {.type = GeometryType::Polygon}};
    // The order of these four fields is what the numbers given to `put` below refer to.
    schema.fields.push_back(Field{.name = "name", .type = FieldType::Text, .length = 64});
    schema.fields.push_back(Field{.name = "kind", .type = FieldType::Integer});
    schema.fields.push_back(Field{.name = "role", .type = FieldType::Integer});
    schema.fields.push_back(Field{.name = "partner", .type = FieldType::Text, .length = 255});
    // A replica's area is kept in the coordinates of its datasets, which the first of them with shapes gives; the
    // footprints are in those of the first replica that has such a dataset.
    std::vector<std::vector<TablePtr>> shaped(replicas.size());
    std::optional<SpatialReference> reference;
    for (size_t i = 0; i < replicas.size(); ++i) {
        for (const ReplicaDataset& dataset : replicas[i].datasets) {
            // Tables without shapes are dropped, so the first entry left is the one whose
            // coordinates the replica's area is in.
            if (TablePtr table = workspace.OpenTable(dataset.name); table->Schema().HasShapes())
                shaped[i].push_back(std::move(table));
        }
        if (!reference && !shaped[i].empty())
            reference = shaped[i].front()->GetSpatialReference();
    }
    if (reference)
        schema.geometry.spatialReference = *reference;
    TableWriter writer(outputPath, schema);
    for (size_t i = 0; i < replicas.size(); ++i) {
        const ReplicaInfo& replica = replicas[i];
        Row row = writer.NewRow();
        // Goes by the field's place in the schema above, and drops the value if the writer has no
        // position for it.
        const auto put = [&](int field, Variant value) {
            if (const std::optional<int> at = writer.PositionOf(field))
                row[*at] = std::move(value);
        };
        put(0, replica.name);
        put(1, replica.KindCode());
        put(2, replica.role);
        put(3, replica.partner);
        if (!replica.geometry.empty()) {
            row.shape = FromWkt(replica.geometry);
        } else if (!shaped[i].empty()) {
            // Without an area, the footprint is the extent of the replica's data.
            WKSEnvelope extent = shaped[i].front()->Extent();
            // The extents may be in different coordinates, so they are brought to those of the
            // first table before they are joined.
            for (const TablePtr& table : shaped[i])
                extent.Include(Projector(table->GetSpatialReference(), shaped[i].front()->GetSpatialReference())
                                   .Project(table->Extent()));
            row.shape = Geometry::Rectangle(extent);
        }
        // A replica with a shaped table implies that `reference` is set, as the loop above takes
        // it from the first such one. Without a shaped table there is nothing to project from, and
        // the shape stays as it is.
        if (!shaped[i].empty())
            Projector(shaped[i].front()->GetSpatialReference(), *reference).Project(row.shape);
        writer.Insert(std::move(row));
    }
    // An error in any row above leaves before the commit is reached.
    writer.Finish();
    writer.Commit();
}

}  // namespace kessaline
