#include <chrono>
#include <filesystem>
#include <future>
#include <map>

#include "host/data/catalog.h"
#include "host/data/dataset_kinds.h"
#include "host/data/edit_session.h"
#include "host/data/fault_injection.h"
#include "host/data/postgres/connection_file.h"
#include "host/data/postgres/postgres_table.h"
#include "host/data/postgres/postgres_workspace.h"
#include "host/data/read_ahead_cursor.h"
#include "host/data/table_writer.h"
#include "host/data/versioning/base_spool.h"
#include "host/data/versioning/child_writing.h"
#include "host/data/versioning/messages.h"
#include "host/data/versioning/replica_datasets.h"
#include "host/data/versioning/replica_sides.h"
#include "host/geometry/wkt.h"
#include "platform/carried_state.h"
#include "platform/directories.h"
#include "platform/error.h"
#include "platform/guid.h"
#include "platform/messages.h"

namespace kessaline::replication {
namespace {

/// A key that names a row written after the row that holds it: its place `to` in the child's table, and the row of
/// the dataset `origin` of the parent's id `named`.
struct PendingKey {
    int to = -1;
    size_t origin = 0;
    ObjectId named = -1;
};

/// A row of the child with such keys.
struct RowWithLaterKeys {
    size_t dataset = 0;
    ObjectId row = -1;
    std::vector<PendingKey> keys;
};

/// Gives the rows of the child their keys that name rows written after them; a key that names a row which the child
/// does not hold stays null.
void GiveLaterKeys(Workspace& child, const std::vector<ReplicaDataset>& datasets,
                   const std::vector<RowWithLaterKeys>& rows,
                   const std::vector<std::unordered_map<ObjectId, ObjectId>>& childIds) {
    std::map<size_t, AutoEditSession> edits;
    for (const RowWithLaterKeys& each : rows) {
        auto edit = edits.find(each.dataset);
        if (edit == edits.end())
            edit = edits.emplace(each.dataset, child.OpenTable(UnqualifiedName(datasets[each.dataset].name))).first;
        for (const PendingKey& key : each.keys) {
            const auto found = childIds[key.origin].find(key.named);
            if (found != childIds[key.origin].end())
                edit->second.SetValue(each.row, key.to, found->second);
        }
    }
    for (auto& [dataset, edit] : edits)
        edit.Finish();
    for (auto& [dataset, edit] : edits)
        edit.Commit();
}

/// A table of a new replica's child: a new one, or, where the schema is reused, the one that the child has, emptied.
/// A new one brings the domains of its fields from the parent's `source`, so that the child's edits keep to them as
/// the parent's do.
class ChildTable {
public:
    ChildTable(const String& path, const TableSchema& schema, bool reuse, const Table& source) {
        if (reuse && DatasetExists(path)) {
            const TablePtr table = OpenTable(path);
            if (!table->GetFields().Find(FieldType::GlobalId))
                throw Error(Format("The schema of {} cannot be reused: it has no GlobalID field.", path), E_INVALIDARG);
            for (const Field& field : schema.fields) {
                if ((field.IsAttribute() || field.type == FieldType::GlobalId) && !table->GetFields().Find(field.name))
                    throw Error(Format("The schema of {} cannot be reused: it has no field {}.", path, field.name),
                                E_INVALIDARG);
            }
            m_edit.emplace(table);
            m_edit->KeepGlobalIds();
            m_edit->DeleteAll();
            return;
        }
        m_writer.emplace(path, schema);
        m_writer->KeepGlobalIds();
        if (const WorkspacePtr parent = source.GetWorkspace())
            m_writer->TakeDomainsFrom(*parent);
    }

    /// Where the field at `field` of the source's schema lies here.
    std::optional<int> PositionOf(const Fields& source, int field) const {
        if (m_writer)
            return m_writer->PositionOf(field);
        return m_edit->GetTable().GetFields().Find(source[field].name);
    }
    Row NewRow() const {
        if (m_writer)
            return m_writer->NewRow();
        return Row{.values = std::vector<Variant>(m_edit->GetTable().GetFields().size())};
    }
    ObjectId Insert(Row row) {
        if (m_writer)
            return m_writer->Insert(std::move(row));
        return m_edit->Insert(std::move(row));
    }
    void Finish() {
        if (m_writer)
            m_writer->Finish();
        else
            m_edit->Finish();
    }
    void Commit() {
        if (m_writer)
            m_writer->Commit();
        else
            m_edit->Commit();
    }

private:
    std::optional<TableWriter> m_writer;
    std::optional<AutoEditSession> m_edit;
};

/// How the database of a connection file is known without it: its user is the one that the file names, else the one
/// that it connected as. None for a workspace that is no database.
std::optional<PartnerDatabase> PartnerDatabaseOf(const String& path, const String& user) {
    if (!EndsWithNoCase(path, ".brv"))
        return std::nullopt;
    const ConnectionFile file = ConnectionFile::Read(path);
    return PartnerDatabase{.server = file.server,
                           .instance = file.instance,
                           .database = file.database,
                           .user = file.user.empty() ? user : file.user};
}

/// A database that is to be a replica's child keeps the replica's records in its catalogue, beside the rows, and is
/// another database than the parent: the two sides' records of a replica share its GlobalID.
void RequireChildDatabase(Workspace& parent, StringView childPath) {
    const WorkspacePtr child = OpenWorkspace(childPath);
    Versions* versions = child->Offers<Versions>();
    if (!versions)
        throw Error(msg::NoVersioningCatalogue(childPath), E_FAIL);
    // The version that the child is edited in is there.
    versions->CurrentVersion();
    // Two connections reach one database where they see the same database of a server started at the same moment,
    // whatever names they give the server by.
    const auto identity = [](const Workspace& workspace) -> std::optional<String> {
        const auto* server = dynamic_cast<const ServerWorkspace*>(&workspace);
        if (!server)
            return std::nullopt;
        return server->Connect()->Run("SELECT current_database() || ' ' || pg_postmaster_start_time()").Text(0, 0);
    };
    const std::optional<String> from = identity(parent);
    if (from && from == identity(*child))
        throw Error(Format("{} cannot be a replica's child: it connects to the database that the replica's datasets "
                           "come from.",
                           childPath),
                    E_INVALIDARG);
}

/// The names of a new replica's datasets in its child. A child database's tables are in the schema of the user who
/// made them, which the search paths of its other users need not hold, so its records name them with that schema.
std::vector<String> NamesInChild(Workspace& child, const std::vector<ReplicaDataset>& datasets, bool isDatabase) {
    std::vector<String> names;
    for (const ReplicaDataset& dataset : datasets) {
        String name = UnqualifiedName(dataset.name);
        if (isDatabase)
            name = child.OpenTable(name)->Path().substr(child.Path().size() + 1);
        names.push_back(std::move(name));
    }
    return names;
}

/// The child's record of a new replica whose tables the workspace `made` holds.
ReplicaInfo ChildRecord(const ReplicaInfo& replica, Workspace& made, const Workspace& parent,
                        const std::optional<PartnerDatabase>& childDatabase, const String& user,
                        const NewReplica& options) {
    ReplicaInfo child = replica;
    child.role = 1;
    // A child database's record is of the user whose tables hold the rows there.
    if (childDatabase)
        child.owner = childDatabase->user;
    child.version.clear();
    child.partner = parent.Path();
    child.partnerDatabase = PartnerDatabaseOf(parent.Path(), user);
    child.sender = options.checkOut || options.childSendsFirst;
    const std::vector<String> childNames = NamesInChild(made, replica.datasets, childDatabase.has_value());
    // Names of the parent's datasets become the child's; others lose their owner.
    const auto inChild = [&](const String& name) {
        const std::optional<size_t> at = FindDataset(replica.datasets, name);
        return at ? childNames[*at] : UnqualifiedName(name);
    };
    for (size_t i = 0; i < child.datasets.size(); ++i) {
        ReplicaDataset& dataset = child.datasets[i];
        dataset.name = childNames[i];
        dataset.whereClause.clear();
        dataset.selection.reset();
        for (ReplicaRelation& relation : dataset.related) {
            relation.origin = inChild(relation.origin);
            relation.through = inChild(relation.through);
        }
        for (ReplicaIdKey& key : dataset.idKeys)
            key.origin = inChild(key.origin);
    }
    return child;
}

/// Whether the child of the parent's replica holds it; none where the child cannot be read now.
std::optional<bool> ChildHolds(const ReplicaInfo& replica) {
    try {
        if (!DatasetExists(replica.partner)) {
            if (EndsWithNoCase(replica.partner, ".gpkg") || EndsWithNoCase(replica.partner, ".gdb"))
                return false;
            return std::nullopt;
        }
        return std::ranges::any_of(ListReplicas(*OpenWorkspace(replica.partner)),
                                   [&](const ReplicaInfo& each) { return EqualsNoCase(each.guid, replica.guid); });
    } catch (const Error& error) {
        if (error.IsCancellation())
            throw;
        return std::nullopt;
    }
}

/// Whether the parent's replica is one that its child does not hold: a run that made it stopped after the parent's
/// commit and before the child's. A child that cannot be read is not judged.
bool IsUnfinished(const ReplicaInfo& replica) {
    return ChildHolds(replica) == false;
}

/// The advisory locks by which the run that makes a replica is known to live, by the hash of its GlobalID.
constexpr int c_makingLocks = 70109;

/// While it lives, the session of the parent that it holds tells that the run making the replica lives: a kill ends
/// the session, and the lock with it.
class MakingLock {
public:
    MakingLock(Workspace& parent, const String& guid) : m_guid(guid) {
        if (auto* server = dynamic_cast<ServerWorkspace*>(&parent)) {
            m_session = server->Connect();
            m_session->Run(Format("SELECT pg_advisory_lock({}, hashtext($1))", c_makingLocks), {m_guid});
        }
    }
    MakingLock(const MakingLock&) = delete;
    MakingLock& operator=(const MakingLock&) = delete;
    ~MakingLock() {
        try {
            if (m_session)
                m_session->Run(Format("SELECT pg_advisory_unlock({}, hashtext($1))", c_makingLocks), {m_guid});
        } catch (const std::exception&) {
            // The lock ends with the session.
        }
    }

    /// Takes the lock of a replica's run where that run is gone; none where it lives.
    static std::unique_ptr<MakingLock> OfGone(Workspace& parent, const String& guid) {
        auto* server = dynamic_cast<ServerWorkspace*>(&parent);
        if (!server)
            return nullptr;
        ConnectionPtr session = server->Connect();
        if (!session->Run(Format("SELECT pg_try_advisory_lock({}, hashtext($1))", c_makingLocks), {guid}).Boolean(0, 0))
            return nullptr;
        return std::unique_ptr<MakingLock>(new MakingLock(std::move(session), guid));
    }

private:
    MakingLock(ConnectionPtr session, String guid) : m_guid(std::move(guid)), m_session(std::move(session)) {}

    String m_guid;
    ConnectionPtr m_session;
};

/// Removes the parent's record of a replica, and a check-out's version; in the store's transaction.
void Forget(ReplicaStore& store, Versions& versions, const ReplicaInfo& replica) {
    store.Remove(replica.guid);
    if (replica.checkOut && versions.FindVersion(replica.version))
        versions.DeleteVersion(replica.version);
}

/// The parent's record of the replica of that name that a run of Create Replica set aside to replace it.
std::optional<ReplicaInfo> FindSetAside(ReplicaStore& store, StringView name) {
    for (ReplicaInfo& replica : store.Load()) {
        if (EqualsNoCase(replica.name, SetAsideName(name)))
            return std::move(replica);
    }
    return std::nullopt;
}

/// A run that replaced a replica and stopped before it was done leaves the old one set aside: where its child still
/// holds it and not the new one, it takes its name back, and the new one goes; where the child took the new one, it
/// goes.
void SettleSetAside(Workspace& parent, StringView name) {
    // A new replica that a killed run left unmade is settled first, with the one that it replaced.
    const std::optional<ReplicaInfo> current = FindReplica(parent, name);
    const std::unique_ptr<ReplicaStore> store = RequireStore(parent);
    const std::optional<ReplicaInfo> aside = FindSetAside(*store, name);
    if (!aside)
        return;
    Versions& versions = *parent.Offers<Versions>();
    store->ShareWithEdits(parent);
    if (!IsUnfinished(*aside) && (!current || IsUnfinished(*current))) {
        if (current)
            Forget(*store, versions, *current);
        store->Rename(aside->guid, String(name));
    } else {
        Forget(*store, versions, *aside);
    }
    store->Commit();
}

/// The parent's replica whose record is `unmade` (`UnmadeName`), of the run gone, takes its name where its child holds
/// it, and the one that it replaced goes; else it goes, and the one that it replaced takes its name back.
void SettleOne(Workspace& parent, const ReplicaInfo& unmade, const String& name) {
    const std::unique_ptr<MakingLock> gone = MakingLock::OfGone(parent, unmade.guid);
    if (!gone)
        return;
    const std::optional<bool> holds = ChildHolds(unmade);
    if (!holds)
        return;
    const std::unique_ptr<ReplicaStore> store = RequireStore(parent);
    const std::optional<ReplicaInfo> aside = FindSetAside(*store, name);
    Versions& versions = *parent.Offers<Versions>();
    store->ShareWithEdits(parent);
    if (*holds) {
        if (aside)
            Forget(*store, versions, *aside);
        store->Rename(unmade.guid, name);
    } else {
        Forget(*store, versions, unmade);
        if (aside)
            store->Rename(aside->guid, name);
    }
    store->Commit();
}

/// Takes the parent's record of a new replica back, and a check-out's version, once its child could not be written;
/// the replica that it was to replace takes its name back. Where that fails too, the next run of its name does so.
void TakeBack(Workspace& parent, const ReplicaInfo& replica, const std::optional<ReplicaInfo>& aside) {
    try {
        const std::unique_ptr<ReplicaStore> store = RequireStore(parent);
        store->ShareWithEdits(parent);
        Forget(*store, *parent.Offers<Versions>(), replica);
        if (aside)
            store->Rename(aside->guid, replica.name);
        store->Commit();
    } catch (const std::exception&) {
        // What the run failed of is what the user is told.
    }
}

/// One run of Create Replica: its checks, the records that it plans, the child's tables that it writes and the
/// commits of both sides. Members are declared in the order in which they are made, so that what the child's tables
/// are written with goes before the writing of the child itself.
class ReplicaMaking {
public:
    ReplicaMaking(StringView childPath, const NewReplica& options, const ReplicaProgress& progress)
        : m_childPath(childPath), m_options(options), m_progress(progress) {}

    ReplicaInfo Make(const std::vector<ReplicaSource>& givenSources) {
        OpenParent(givenSources);
        m_sources = Expanded(givenSources, *m_parent, m_options);
        OpenChild();
        FindReplaced();
        PlanRecords();
        RequireRoomInChild();
        m_into.emplace(m_childPath);
        ListDatasets();
        CopyRows();
        Commit();
        return m_replica;
    }

private:
    void Report(StringView activity, int64_t done, int64_t total) const {
        if (m_progress)
            m_progress(activity, done, total, true);
    }

    /// The geodatabase of the sources, which keeps versions; one that uses archiving reads DEFAULT's history.
    void OpenParent(const std::vector<ReplicaSource>& givenSources) {
        if (givenSources.empty())
            throw Error("A replica needs at least one dataset.", E_INVALIDARG);
        m_parent = givenSources.front().table->GetWorkspace();
        m_versions = m_parent->Offers<Versions>();
        if (!m_versions)
            throw Error(msg::NoVersioningCatalogue(m_parent->Path()), E_FAIL);
        for (const ReplicaSource& source : givenSources) {
            if (source.table->GetWorkspace() != m_parent)
                throw Error("The datasets of a replica must come from one geodatabase.", E_INVALIDARG);
        }
        m_byMoments = UsesArchive(m_options);
        if (!m_byMoments)
            return;
        if (!m_versions->CurrentVersion().IsDefault())
            throw Error(Format("A one-way replica that uses archiving reads the history of DEFAULT, so it is made from "
                               "brv.DEFAULT, not from {}.",
                               m_versions->CurrentVersion().QualifiedName()),
                        E_INVALIDARG);
        for (const ReplicaSource& source : givenSources) {
            const String name = ListedName(*source.table);
            if (!m_versions->IsArchiving(name))
                throw Error(msg::NotArchivedForReplica(name), E_INVALIDARG);
        }
    }

    /// A table's name in the parent's list of datasets.
    String ListedName(const Table& table) const { return table.Path().substr(m_parent->Path().size() + 1); }

    void OpenChild() {
        const String& childPath = m_childPath;
        if (!EndsWithNoCase(childPath, ".gpkg") && !EndsWithNoCase(childPath, ".gdb") &&
            !EndsWithNoCase(childPath, ".brv"))
            throw Error(Format("{} cannot be a replica's child: it must be a .gpkg, a .gdb or the .brv connection of a "
                               "PostgreSQL geodatabase (or, for data changes, an .xml message).",
                               childPath),
                        E_INVALIDARG);
        if (EndsWithNoCase(childPath, ".brv"))
            RequireChildDatabase(*m_parent, childPath);
        else
            // What a stopped run left beside the child is finished where it committed, and swept away elsewhere,
            // before the child is judged.
            RecoverFolder(std::filesystem::absolute(std::filesystem::path(childPath)).parent_path());
    }

    /// The replica of the name that the new one replaces, on either side, which it may only where it is asked to.
    void FindReplaced() {
        SettleSetAside(*m_parent, m_options.name);
        m_replaced = FindReplica(*m_parent, m_options.name);
        m_replacedChild =
            DatasetExists(m_childPath) ? FindReplica(*OpenWorkspace(m_childPath), m_options.name) : std::nullopt;
        // The parent knows its child by the child's absolute path, from wherever it is synchronized.
        m_childAt = CanonicalPath(m_childPath);
        const bool sameChild = m_replaced && (m_replaced->partner == m_childAt || m_replaced->partner == m_childPath);
        // A run that stopped after the parent's commit left a replica that its child does not hold; this one takes
        // its place, and that of the tables that it made there.
        m_unfinished = sameChild && IsUnfinished(*m_replaced);
        if ((m_replaced && !((m_options.replace || m_unfinished) && sameChild)) ||
            (m_replacedChild && !m_options.replace))
            throw Error(Format("A replica named {} exists already.", m_options.name), E_ALREADY_EXISTS);
        const String& name = m_options.name;
        if (name.empty() || name.size() > 62 || name.find_first_of(".'\";") != String::npos)
            throw Error(Format("A replica cannot be named \"{}\": a name must not be empty, hold a full stop, a quote "
                               "or a semicolon, or be longer than 62 characters.",
                               name),
                        E_INVALIDARG);
    }

    /// The parent's record of the new replica, its version, and where its rows are read.
    void PlanRecords() {
        m_user = m_versions->ConnectedUser();
        m_parentVersion = m_versions->CurrentVersion().QualifiedName();
        // A check-out's version starts where its parent is, so the rows are read there; it is made with the parent's
        // record of the replica, once all is read.
        const String version = m_options.checkOut ? m_user + '.' + m_options.name : m_parentVersion;
        const bool versionReplaced = m_replaced && m_replaced->checkOut && EqualsNoCase(m_replaced->version, version);
        if (m_options.checkOut && !versionReplaced && m_versions->FindVersion(version))
            throw Error(msg::VersionNameTaken(version), E_ALREADY_EXISTS);
        // A parent that only sends, or that takes the edits of a check-out back once, keeps no merge base of its own:
        // the rows are read at a state, which is the base, and which Compress then keeps.
        m_parentStore = RequireStore(*m_parent);
        // One that uses archiving reads them at a moment of the archive instead.
        m_baseFromStates =
            (m_options.checkOut || m_options.kind == ReplicaKind::OneWay) && m_parentStore->KeepsStates();
        if (m_byMoments && !m_baseFromStates)
            throw Error("The replica catalogue of this database is older than replicas that use archiving. Upgrade it "
                        "(Upgrade Geodatabase) first.",
                        E_FAIL);
        m_sourcePoint = m_byMoments ? HistoryPoint{.moment = m_versions->SettledMoment()}
                                    : HistoryPoint{.state = m_versions->CurrentVersion().stateId};
        m_source = !m_baseFromStates ? m_versions->OpenInVersion(m_parentVersion)
                   : m_byMoments     ? m_versions->OpenAtMoment(*m_sourcePoint.moment)
                                     : m_versions->OpenAtState(m_sourcePoint.state);
        m_childDatabase =
            EndsWithNoCase(m_childPath, ".brv")
                ? PartnerDatabaseOf(m_childPath, OpenWorkspace(m_childPath)->Offers<Versions>()->ConnectedUser())
                : std::nullopt;
        m_replica = ReplicaInfo{.name = m_options.name,
                                .guid = Guid::Create().Text(),
                                .owner = m_user,
                                .role = 0,
                                .kind = m_options.checkOut ? ReplicaKind::TwoWay : m_options.kind,
                                .model = m_options.model,
                                .checkOut = m_options.checkOut,
                                .version = version,
                                .partner = m_childAt,
                                .partnerDatabase = m_childDatabase,
                                .geometry = m_options.geometry ? ToWkt(*m_options.geometry) : String(),
                                .sender = !m_options.childSendsFirst && !m_options.checkOut,
                                .archiving = m_byMoments};
    }

    /// A table of the child that is in the way, such as one of a database user's own, stays unless it may go.
    void RequireRoomInChild() {
        m_reuse = m_options.reuseSchema && DatasetExists(m_childPath);
        if (m_reuse || m_options.replace || !DatasetExists(m_childPath))
            return;
        for (const ReplicaSource& input : m_sources) {
            const String name = UnqualifiedName(ListedName(*input.table));
            const bool leftOver =
                m_unfinished && std::ranges::any_of(m_replaced->datasets, [&](const ReplicaDataset& each) {
                    return EqualsNoCase(UnqualifiedName(each.name), name);
                });
            if (const String path = Format("{}/{}", m_childPath, name); DatasetExists(path) && !leftOver)
                throw Error(msg::OutputExists(path), E_ALREADY_EXISTS);
        }
    }

    /// The replica's datasets, their fields, and the relations and keys between them.
    void ListDatasets() {
        const bool schemaOnly = m_options.schemaOnly;
        for (const ReplicaSource& input : m_sources) {
            const TablePtr& table = m_tables.emplace_back(m_source->OpenTable(ListedName(*input.table)));
            if (!table->IsVersioned())
                throw Error(Format("{} is not registered as versioned, which replicas need.", table->Path()),
                            E_INVALIDARG);
            ReplicaDataset& dataset = m_replica.datasets.emplace_back(
                ReplicaDataset{.name = ListedName(*input.table),
                               .whereClause = input.allRows ? String() : input.filter.whereClause,
                               .schemaOnly = input.schemaOnly || schemaOnly,
                               .allRows = input.allRows && !input.schemaOnly && !schemaOnly,
                               .selection = input.allRows ? std::nullopt : input.filter.ids});
            for (const Field& field : table->GetFields()) {
                if (field.IsAttribute() && field.type != FieldType::GlobalId)
                    dataset.fields.push_back(field.name);
            }
            if (table->Schema().HasShapes())
                dataset.fields.push_back(String(c_shapeField));
        }
        m_classes = ClassesOfParent(*m_parent);
        if (m_options.relatedData && !schemaOnly) {
            // Rows related through a class's table are found at each moment of the history, which that table must
            // keep too; without it the class is left out, and so are the rows that it would bring.
            std::vector<JoinedClass> relating = m_classes;
            if (m_byMoments)
                std::erase_if(relating, [&](const JoinedClass& each) {
                    return !each.table.empty() && !m_versions->IsArchiving(each.table);
                });
            RelateDatasets(m_replica.datasets, relating);
        }
        if (!schemaOnly)
            PairDatasets(m_replica.datasets, m_classes);
        NoteIdKeys(m_replica.datasets, m_classes, m_tables);
    }

    /// Writes the rows into the child's tables, uncommitted, and spools the merge bases of both sides.
    void CopyRows() {
        // The rows that relations bring along, as the rows read show them.
        m_held.emplace(*m_source, m_replica);
        // The child numbers its rows itself. Its keys of object IDs take its own ids of the rows that they name,
        // written before them; in its merge base, a key that names a row which the child does not hold names none.
        m_identities.emplace(*m_source);
        m_childIds.resize(m_sources.size());
        for (size_t at = 0; at < m_sources.size(); ++at) {
            const TablePtr& table = m_tables[at];
            TableSchema schema = table->Schema();
            // The child keeps the GlobalIDs that the rows have.
            for (Field& field : schema.fields) {
                if (field.type == FieldType::GlobalId)
                    field.editable = true;
            }
            m_writers.emplace_back(Format("{}/{}", m_into->Path(), UnqualifiedName(m_replica.datasets[at].name)),
                                   schema, m_reuse, *table);
            m_bases.push_back(std::make_unique<BaseSpool>(table->Path()));
        }
        for (const size_t at : WriteOrder(m_replica.datasets)) {
            CopyDataset(at);
            m_written.push_back(at);
        }
        for (ChildTable& writer : m_writers)
            writer.Finish();
    }

    /// A key of a dataset: where it lies in the table and in the child, and the dataset whose rows it names.
    struct KeyPlace {
        int position = -1, to = -1;
        size_t origin = 0;
    };

    void CopyDataset(size_t at) {
        const ReplicaDataset& dataset = m_replica.datasets[at];
        const TablePtr& table = m_tables[at];
        const FieldMap fields(*table, dataset, &*m_identities);
        ChildTable& writer = m_writers[at];
        BaseSpool& base = *m_bases[at];
        if (!dataset.HoldsRows())
            return;
        std::vector<KeyPlace> keys;
        for (size_t i = 0; i < dataset.fields.size(); ++i) {
            if (!fields.originOf[i])
                continue;
            const std::optional<int> to = writer.PositionOf(table->GetFields(), fields.positions[i]);
            if (!to)
                throw Error(Format("The child cannot hold the key {} of {}.", dataset.fields[i], dataset.name),
                            E_INVALIDARG);
            keys.push_back({.position = fields.positions[i],
                            .to = *to,
                            .origin = IndexOfDataset(m_replica.datasets, *fields.originOf[i])});
        }
        const bool noteIds = std::ranges::any_of(m_replica.datasets, [&](const ReplicaDataset& each) {
            return std::ranges::any_of(each.idKeys,
                                       [&](const ReplicaIdKey& key) { return EqualsNoCase(key.origin, dataset.name); });
        });
        QueryFilter filter;
        if (const IdSet* ids = m_held->Of(at)) {
            filter.ids = *ids;
        } else {
            filter = FilterOf(m_replica, dataset, *table);
        }
        const String activity = Format("Copying the rows of {}", dataset.name);
        int64_t read = 0;
        // The rows are counted for the progress in a session of their own, while this one reads them: the progress
        // starts once the count is in, and no row waits for it. A count that fails there leaves the progress without
        // a total, since the run may be writing the child by then and must not fail for it. A table being edited is
        // counted in this session, at the first row, before anything is written.
        const bool countApart = !table->IsBeingEdited();
        std::future<int64_t> counting =
            std::async(countApart ? std::launch::async : std::launch::deferred, Carried([&table, &filter, countApart] {
                           try {
                               return table->Count(filter);
                           } catch (const Error& error) {
                               if (!countApart || error.IsCancellation())
                                   throw;
                               return int64_t(0);
                           }
                       }));
        std::optional<int64_t> total;
        const auto report = [&](bool waitForCount) {
            if (!total && (waitForCount || counting.wait_for(std::chrono::seconds(0)) != std::future_status::timeout))
                total = counting.get();
            if (total)
                Report(activity, read, *total);
        };
        // The rows are read and decoded a few batches ahead, while those before them are written; a table being
        // edited is read on the session that counts it.
        const CursorPtr cursor =
            table->IsBeingEdited() ? table->Search(filter) : std::make_unique<ReadAheadCursor>(table->Search(filter));
        std::optional<ReplicaArea> area;
        if (filter.extent)
            area.emplace(*m_options.geometry, table->GetSpatialReference());
        // Where each value read goes in the child.
        std::vector<std::pair<int, int>> copied;
        for (int i = 0; i < table->GetFields().Count(); ++i) {
            const Field& field = table->GetFields()[i];
            if (const std::optional<int> to = writer.PositionOf(table->GetFields(), i);
                to && (field.IsAttribute() || field.type == FieldType::GlobalId))
                copied.emplace_back(i, *to);
        }
        for (Row row; cursor->Next(row);) {
            ++read;
            report(false);
            if (area && !area->Holds(row.shape))
                continue;
            const std::optional<Guid> guid = GlobalIdOf(row[fields.globalId]);
            if (!guid)
                throw Error(Format("Row {} of {} has no GlobalID.", row.oid, table->Path()), E_INVALIDARG);
            base.Add(*guid, fields.Packed(row));
            Row copy = writer.NewRow();
            // The keys are taken before the values move, and written over them.
            std::vector<PendingKey> pending;
            std::vector<std::pair<int, Variant>> keyValues = ChildKeys(row, keys, pending);
            for (const auto& [from, to] : copied)
                copy[to] = std::move(row[from]);
            for (auto& [to, value] : keyValues)
                copy[to] = std::move(value);
            copy.shape = std::move(row.shape);
            const ObjectId made = writer.Insert(std::move(copy));
            if (noteIds)
                m_childIds[at].emplace(row.oid, made);
            if (!pending.empty())
                m_later.push_back({.dataset = at, .row = made, .keys = std::move(pending)});
        }
        report(true);
    }

    /// The keys of a row, as the child numbers the rows that they name. A row that is written later (of the same
    /// table, or of one whose keys name this one's rows) gives its id once all are in: such keys go to `pending`.
    std::vector<std::pair<int, Variant>> ChildKeys(const Row& row, const std::vector<KeyPlace>& keys,
                                                   std::vector<PendingKey>& pending) const {
        std::vector<std::pair<int, Variant>> values;
        for (const KeyPlace& key : keys) {
            const std::optional<int64_t> named =
                row[key.position].IsNull() ? std::nullopt : row[key.position].ToInteger();
            const auto found = named ? m_childIds[key.origin].find(*named) : m_childIds[key.origin].end();
            if (found != m_childIds[key.origin].end()) {
                values.emplace_back(key.to, found->second);
                continue;
            }
            values.emplace_back(key.to, Variant());
            if (named && std::ranges::find(m_written, key.origin) == m_written.end())
                pending.push_back({.to = key.to, .origin = key.origin, .named = *named});
        }
        return values;
    }

    void WriteBase(BaseSpool& spool, size_t dataset, ReplicaStore& store) const {
        const String activity = Format("Writing the merge base of {}", m_replica.datasets[dataset].name);
        int64_t written = 0;
        spool.Replay([&](const std::shared_ptr<const NewBase>& chunk) {
            store.AddBase(m_replica.guid, static_cast<int>(dataset), chunk);
            written += static_cast<int64_t>(chunk->size());
            Report(activity, written, spool.Count());
        });
    }

    /// The parent commits in one transaction: its record, the merge base that it keeps and a check-out's version.
    /// A replica that is replaced is set aside in it, under a name that the index of names allows beside the new
    /// one's, until the child holds the new one; one that its child does not hold goes at once.
    void CommitParent() {
        m_making.emplace(*m_parent, m_replica.guid);
        m_parentStore->ShareWithEdits(*m_parent);
        if (m_replaced && m_unfinished) {
            Forget(*m_parentStore, *m_versions, *m_replaced);
        } else if (m_replaced) {
            m_parentStore->Rename(m_replaced->guid, SetAsideName(m_replaced->name));
            m_aside = m_replaced;
            m_aside->name = SetAsideName(m_replaced->name);
            if (m_aside->checkOut)
                m_aside->version =
                    Format("{}.{}", m_aside->version.substr(0, m_aside->version.rfind('.')), m_aside->name);
        }
        if (m_options.checkOut)
            m_versions->CreateVersion(m_parentVersion, m_options.name, VersionAccess::Private,
                                      Format("The check-out {} to {}.", m_options.name, m_childPath));
        // Until the child holds it, the record is unmade: a kill in between leaves it to the next listing of the
        // parent's replicas, which completes it or takes it back (`SettleUnmade`).
        ReplicaInfo unmade = m_replica;
        unmade.name = UnmadeName(m_replica.name);
        m_parentStore->Save(unmade);
        if (m_baseFromStates)
            m_parentStore->NoteGeneration(m_replica.guid, 0, "sent", m_sourcePoint);
        for (size_t i = 0; i < m_bases.size() && !m_baseFromStates; ++i)
            WriteBase(*m_bases[i], i, *m_parentStore);
        InjectedFault::Check(DataOperation::Write);
        m_parentStore->Commit();
    }

    /// Commits the child's tables, gives them their later keys and classes, and writes the child's records.
    void WriteChild() {
        for (ChildTable& writer : m_writers)
            writer.Commit();
        m_writers.clear();
        const WorkspacePtr made = OpenWorkspace(m_into->Path());
        GiveLaterKeys(*made, m_replica.datasets, m_later, m_childIds);
        AddChildClasses(*made, m_replica.datasets, m_classes, m_tables);
        ReplicaStore& childStore = m_into->Store();
        if (m_replacedChild)
            childStore.Remove(m_replacedChild->guid);
        const ReplicaInfo record = ChildRecord(m_replica, *made, *m_parent, m_childDatabase, m_user, m_options);
        childStore.Save(record);
        for (size_t i = 0; i < m_bases.size(); ++i) {
            const ReplicaDataset& dataset = record.datasets[i];
            if (!ReadsBaseBack(dataset, *made->OpenTable(dataset.name))) {
                WriteBase(*m_bases[i], i, childStore);
                continue;
            }
            BaseSpool kept(Format("{}/{}", m_into->Path(), dataset.name));
            if (dataset.HoldsRows())
                VisitRows(*made, record, dataset,
                          [&](const String& globalId, ObjectId, const String& packed) { kept.Add(globalId, packed); });
            WriteBase(kept, i, childStore);
        }
    }

    /// Whether the child's merge base of the dataset is its rows as the child reads them back rather than the
    /// parent's: where the child sends its edits and keeps a value less finely than the parent, as a .gdb keeps shapes
    /// on its grid and dates to the second, since a row of the child that nobody edited must read as its entry there
    /// to the byte; and where keys of object IDs name rows that the child does not hold, which name none there.
    bool ReadsBaseBack(const ReplicaDataset& dataset, const Table& table) const {
        return (m_replica.kind != ReplicaKind::OneWay && !Likeness(dataset, &table).KeepsAsTaken()) ||
               !dataset.idKeys.empty();
    }

    /// The child commits last, so that a failure until then leaves it as it was; the parent's record is then taken
    /// back. Nobody sees the child's writes before it commits, so they are all made before the parent commits, whose
    /// record is unmade until the child holds the replica, and then takes its name, the one that it replaced going
    /// in the same transaction. A run killed in between leaves the record to the next listing of the parent's
    /// replicas, which completes it where the child holds the replica and else takes it back (`SettleUnmade`).
    void Commit() {
        WriteChild();
        CommitParent();
        try {
            m_into->Publish();
        } catch (...) {
            TakeBack(*m_parent, m_replica, m_aside);
            throw;
        }
        try {
            const std::unique_ptr<ReplicaStore> store = RequireStore(*m_parent);
            store->ShareWithEdits(*m_parent);
            if (m_aside)
                Forget(*store, *m_versions, *m_aside);
            store->Rename(m_replica.guid, m_replica.name);
            store->Commit();
        } catch (const Error& error) {
            if (error.IsCancellation())
                throw;
            // The child holds the replica: the next listing of the parent's replicas gives it its name.
        }
        m_making.reset();
    }

    String m_childPath;
    const NewReplica& m_options;
    const ReplicaProgress& m_progress;
    WorkspacePtr m_parent;
    Versions* m_versions = nullptr;
    bool m_byMoments = false;
    std::vector<ReplicaSource> m_sources;
    std::optional<ReplicaInfo> m_replaced, m_replacedChild;
    String m_childAt;
    bool m_unfinished = false;
    String m_user, m_parentVersion;
    std::unique_ptr<ReplicaStore> m_parentStore;
    bool m_baseFromStates = false;
    HistoryPoint m_sourcePoint;
    WorkspacePtr m_source;
    std::optional<PartnerDatabase> m_childDatabase;
    ReplicaInfo m_replica;
    bool m_reuse = false;
    std::optional<ChildWriting> m_into;
    std::vector<std::unique_ptr<BaseSpool>> m_bases;
    std::vector<ChildTable> m_writers;
    std::vector<TablePtr> m_tables;
    std::vector<JoinedClass> m_classes;
    std::optional<HeldRows> m_held;
    std::optional<RowIdentities> m_identities;
    std::vector<std::unordered_map<ObjectId, ObjectId>> m_childIds;
    /// The datasets whose rows are in the child, in the order written.
    std::vector<size_t> m_written;
    std::vector<RowWithLaterKeys> m_later;
    std::optional<ReplicaInfo> m_aside;
    std::optional<MakingLock> m_making;
};

}  // namespace
}  // namespace kessaline::replication

namespace kessaline::replication {

bool SettleUnmade(Workspace& parent) {
    // A child's listing, which the settling asks for, settles nothing of its own.
    thread_local bool settling = false;
    if (settling || !parent.IsWritable() || !parent.Offers<Versions>())
        return false;
    struct Settling {
        Settling() { settling = true; }
        ~Settling() { settling = false; }
    } const during;
    std::vector<std::pair<ReplicaInfo, String>> unmade;
    {
        const std::unique_ptr<ReplicaStore> store = ReplicaStore::Open(parent);
        for (ReplicaInfo& replica : store ? store->Load() : std::vector<ReplicaInfo>{}) {
            if (std::optional<String> name = MadeName(replica.name); name && replica.IsParent())
                unmade.emplace_back(std::move(replica), std::move(*name));
        }
    }
    if (unmade.empty())
        return false;
    bool changed = false;
    for (const auto& [replica, name] : unmade) {
        try {
            SettleOne(parent, replica, name);
            changed = true;
        } catch (const Error& error) {
            if (error.IsCancellation())
                throw;
            // Left to the next listing.
        }
    }
    return changed;
}

namespace {

/// A replica that a killed run left unmade is settled as soon as one of ours opens its parent, where its records show
/// one; one whose child cannot be read now is left to the next open or listing.
[[maybe_unused]] const bool c_settlesUnmadeOnOpen = [] {
    SetDatabaseOpenSettler([](Workspace& database) {
        try {
            auto* server = dynamic_cast<ServerWorkspace*>(&database);
            if (!server)
                return;
            const ConnectionPtr session = server->Connect();
            if (session->Run("SELECT to_regclass('brv.replicas') IS NOT NULL").Boolean(0, 0) &&
                session
                    ->Run("SELECT EXISTS (SELECT FROM brv.replicas WHERE right(name, length($1)) = $1)",
                          {UnmadeName("")})
                    .Boolean(0, 0))
                SettleUnmade(database);
        } catch (const Error& error) {
            if (error.IsCancellation())
                throw;
        } catch (const std::exception&) {
            // Left to the next open or listing.
        }
    });
    return true;
}();

}  // namespace

}  // namespace kessaline::replication

namespace kessaline {

using namespace replication;

ReplicaInfo CreateReplica(const std::vector<ReplicaSource>& givenSources, StringView childPath,
                          const NewReplica& options, const ReplicaProgress& progress) {
    return ReplicaMaking(childPath, options, progress).Make(givenSources);
}

}  // namespace kessaline
