#include "host/data/postgres/postgres_workspace.h"

#include <chrono>
#include <map>
#include <mutex>
#include <set>

#include "host/data/dataset_kinds.h"
#include "host/data/fault_injection.h"
#include "host/data/files/file_stage.h"
#include "host/data/joined_commits.h"
#include "host/data/open_objects.h"
#include "host/data/postgres/administration.h"
#include "host/data/postgres/catalogue.h"
#include "host/data/postgres/feature_datasets.h"
#include "host/data/postgres/query_table.h"
#include "host/data/read_notices.h"
#include "host/data/versioning/messages.h"
#include "host/data/where_clause.h"
#include "platform/guid.h"
#include "platform/messages.h"

namespace kessaline {
namespace {

/// The table of a relationship class is listed as the class.
DatasetEntry EntryOf(const ListedRelation& relation, std::span<const RelationshipClass> classes) {
    for (const RelationshipClass& owner : classes) {
        if ((owner.HasTable() || !owner.unreadable.empty()) && EqualsNoCase(owner.name, relation.name.name))
            return {relation.name.Text(), &DatasetKind::RelationshipClass};
    }
    if (relation.hasRaster && !relation.hasShapes)
        return {relation.name.Text(), &DatasetKind::RasterDataset};
    return {relation.name.Text(), relation.hasShapes ? &DatasetKind::FeatureClass : &DatasetKind::Table};
}

/// Where a table of this name is to be made: a name without a schema goes to `usualSchema`.
RelationName NewName(Connection& connection, StringView name, const String& usualSchema) {
    const size_t dot = name.rfind('.');
    if (dot == name.npos && usualSchema.empty())
        throw Error("The user has no schema to make tables in. Name one, as in owner.roads.");
    if (dot == name.npos)
        return {usualSchema, StoredName(name)};
    const String schema(name.substr(0, dot));
    const SqlResult stored = connection.Run("SELECT nspname FROM pg_namespace WHERE lower(nspname) = lower($1::text) "
                                            "ORDER BY nspname::text = $1::text DESC",
                                            {schema});
    return {stored.RowCount() > 0 ? stored.Text(0, 0) : schema, StoredName(name.substr(dot + 1))};
}

/// The decisions of changes of other stores that took effect with a commit of the database, each with the paths by
/// which those changes waited for it, one a line: a table of each user's own, in the first schema of its search
/// path, which is not listed.
constexpr StringView c_decisions = "kessaline_decisions";

/// That table of the user's own: its name, quoted with its schema, and whether it is there for the user to read,
/// write and make. Not a table of that name further along the search path, which may be another user's. None where
/// the search path names no schema that is there.
struct OwnDecisions {
    String table;
    bool there = false, written = false, made = false;
};

/// The prepared transactions of changes that wait for a decision kept elsewhere, each with the record of that
/// decision (`CommitGroup::Prepare`), a table of the user's own too. The session that prepares one holds an advisory
/// lock on its name from before its record is written until the change is settled, or the session ends, so that an
/// open elsewhere meanwhile leaves it be.
constexpr StringView c_prepared = "kessaline_prepared";
/// Names of our prepared transactions begin so; the rest is a GUID.
constexpr StringView c_preparedPrefix = "kessaline";
/// The class of those advisory locks.
constexpr int c_preparedLocks = 0x6b657374;
/// The other databases whose changes may come to wait prepared for a decision that a commit of this one is to keep,
/// by its token, one connection file a line: written before they prepare, and forgotten by the commit that keeps the
/// decision, so that the next open after a run killed before it takes their changes back. A table of the user's own
/// too. The transaction that is to keep the decision holds an advisory lock on its token until it ends, so that an
/// open meanwhile leaves the row be.
constexpr StringView c_expected = "kessaline_expected";
/// The class of those advisory locks.
constexpr int c_expectedLocks = 0x6b657375;
/// How many seconds an open waits to reach another database whose change waits for a decision kept here.
constexpr int c_settlingConnectTimeout = 5;

std::optional<OwnDecisions> FindOwnDecisions(Connection& connection, StringView table = c_decisions) {
    const SqlResult found = connection.Run(kessaline::Format(
        "SELECT t.name, t.id IS NOT NULL, t.id IS NOT NULL AND has_table_privilege(t.id, 'SELECT') AND "
        "has_table_privilege(t.id, 'INSERT') AND has_table_privilege(t.id, 'DELETE'), "
        "has_schema_privilege(current_schema(), 'CREATE') FROM (SELECT format('%I.%I', current_schema(), '{0}') AS "
        "name, to_regclass(format('%I.%I', current_schema(), '{0}')) AS id WHERE current_schema() IS NOT NULL) t",
        table));
    if (found.RowCount() == 0)
        return std::nullopt;
    return OwnDecisions{.table = found.Text(0, 0),
                        .there = found.Boolean(0, 1),
                        .written = found.Boolean(0, 2),
                        .made = found.Boolean(0, 3)};
}

/// Whether this session takes now the advisory lock of `key` in the class `locks`, through `function`:
/// pg_try_advisory_lock, or pg_try_advisory_xact_lock for one that ends with the transaction.
bool TakesAdvisoryLock(Connection& connection, StringView function, int locks, const String& key) {
    return connection.Run(kessaline::Format("SELECT {}({}, hashtext($1))", function, locks), {key}).Boolean(0, 0);
}

/// The rows of one of this user's own tables of decisions, records or expectations, with the table's name; none where
/// the user cannot write it.
struct OwnRows {
    String table;
    SqlResult rows;
};

std::optional<OwnRows> ReadOwnRows(Connection& connection, StringView table, StringView columns) {
    const std::optional<OwnDecisions> own = FindOwnDecisions(connection, table);
    if (!own || !own->written)
        return std::nullopt;
    return OwnRows{own->table, connection.Run(kessaline::Format("SELECT {} FROM {}", columns, own->table))};
}

class PostgresWorkspace final : public ServerWorkspace,
                                public SqlQueries,
                                public UnregisteredTables,
                                public PostgresAdministration,
                                public AttributeDomains,
                                public RelationshipClasses,
                                public FeatureDatasets,
                                public CompositeDatasets,
                                public ConfigurationKeywords,
                                public CommitGroups,
                                public Versions {
public:
    explicit PostgresWorkspace(const String& path) : PostgresWorkspace(path, ConnectionProperties::Read(path)) {}
    PostgresWorkspace(const String& path, ConnectionProperties properties)
        : ServerWorkspace(path, std::move(properties)),
          PostgresAdministration(static_cast<ServerWorkspace&>(*this)),
          m_writable(Connect()->Run("SHOW transaction_read_only").Cell(0, 0) == "off") {
        // Resolves the version or the moment that the connection names, or fails for one that it cannot see.
        Versioning().CurrentVersionId();
        if (Versioning().Moment())
            m_writable = false;
        if (m_writable) {
            ShareCatalogue();
            // Not in a run's joined transaction, whose commit must not depend on another's records.
            if (!JoinedTransaction::Of(Properties())) {
                JoinedTransaction::DropAbandonedDrafts(*Connect());
                CompletePreparedChanges();
                TakeBackUndecidedChanges();
                CompleteDecidedChanges();
            }
        }
    }

    DataFormat Format() const override { return DataFormat::Database; }
    bool IsWritable() const override { return m_writable; }

    /// Without the tables in which the geodatabase and its catalogue keep what they know, which are found by name.
    /// The members of a feature dataset are listed as "transport/owner.roads".
    std::vector<DatasetEntry> List() override {
        const ConnectionPtr connection = Connect();
        // One look tells whether the database has a catalogue, for every kind that it is read for.
        DatabaseCatalogue catalogue(*connection);
        const std::vector<StoredFeatureDataset> groups = StoredFeatureDataset::ReadAll(catalogue);
        std::vector<DatasetEntry> entries;
        for (const StoredFeatureDataset& group : groups)
            entries.push_back({group.name, &DatasetKind::FeatureDataset});
        for (DatasetEntry& composite : Composites(catalogue))
            entries.push_back(std::move(composite));
        const std::set<String> deltas = DeltaTables(*connection);
        const std::vector<RelationshipClass> classes = ClassesIn(catalogue);
        const std::vector<ListedRelation> listed = ListRelations(*connection);
        for (const RelationshipClass& relation : classes) {
            // One whose definition cannot be read is listed as the table of its name where there is one.
            const auto isTable = [&](const ListedRelation& table) {
                return EqualsNoCase(table.name.name, relation.name) &&
                       (relation.schema.empty() || table.name.schema == relation.schema);
            };
            if (!relation.HasTable() && (relation.unreadable.empty() || std::ranges::none_of(listed, isTable)))
                entries.push_back(ClassEntry(relation, groups));
        }
        // The levels of a raster's pyramids are part of it.
        std::set<String> levels;
        for (const RasterOverview& overview : ListRasterOverviews(*connection))
            levels.insert(overview.table.Text());
        for (const ListedRelation& relation : listed) {
            if (relation.name.schema != "brv" && relation.name.schema != "kessaline" &&
                relation.name.name != c_decisions && relation.name.name != c_prepared &&
                relation.name.name != c_expected && !deltas.contains(relation.name.Text()) &&
                !levels.contains(relation.name.Text()))
                entries.push_back(InGroup(EntryOf(relation, classes), GroupOf(groups, relation.name)));
        }
        return entries;
    }

    std::optional<DatasetEntry> Find(StringView name) override {
        const ConnectionPtr connection = Connect();
        DatabaseCatalogue catalogue(*connection);
        const std::vector<StoredFeatureDataset> groups = StoredFeatureDataset::ReadAll(catalogue);
        const size_t slash = name.find('/');
        if (slash == name.npos) {
            if (const StoredFeatureDataset* group = Named(groups, name))
                return DatasetEntry{group->name, &DatasetKind::FeatureDataset};
        }
        for (DatasetEntry& composite : Composites(catalogue)) {
            if (EqualsNoCase(composite.name, name) || EqualsNoCase(WithoutGroup(composite.name), name))
                return std::move(composite);
        }
        const std::vector<RelationshipClass> classes = ClassesIn(catalogue);
        for (const RelationshipClass& relation : classes) {
            if (relation.HasTable())
                continue;
            if (DatasetEntry entry = ClassEntry(relation, groups);
                EqualsNoCase(relation.name, name) || EqualsNoCase(entry.name, name))
                return entry;
        }
        const StringView own = slash == name.npos ? name : name.substr(slash + 1);
        std::optional<ListedRelation> relation = FindRelation(*connection, own);
        // The table of a class is found by the class's name too, in the schema of the class's tables.
        for (auto each = classes.begin(); !relation && each != classes.end(); ++each) {
            if (each->HasTable() && EqualsNoCase(each->name, own))
                relation = FindRelation(*connection, each->Qualified(each->name));
        }
        if (!relation)
            return std::nullopt;
        const StoredFeatureDataset* group = GroupOf(groups, relation->name);
        if (slash != name.npos && (!group || !EqualsNoCase(group->name, name.substr(0, slash))))
            return std::nullopt;
        return InGroup(EntryOf(*relation, classes), group);
    }

    std::optional<String> Withheld(StringView name) override { return WithheldIn(*Connect(), name); }

    /// Joins what this thread does in the database into one transaction (`JoinedTransaction`), which commits at
    /// `Publish`, or with the decision of a change of several stores. None while the run shares a transaction with the
    /// edits (`Enclose`), or joins one already, which hold them.
    std::unique_ptr<CommitGroup> BeginCommitGroup() override {
        class Group final : public DecidingCommitGroup {
        public:
            explicit Group(std::shared_ptr<PostgresWorkspace> workspace)
                : m_workspace(std::move(workspace)), m_joined(m_workspace->Properties(), m_workspace->Path()) {}
            /// What the workspace read of its tables within the transaction is forgotten with it. A change prepared
            /// and neither published nor left to its decider is settled by the decision where that can be told now.
            ~Group() override {
                if (!m_gid.empty()) {
                    try {
                        if (const std::optional<bool> decided = DecidePrepared(m_record)) {
                            SettlePrepared(*m_guard, m_gid, *decided);
                            m_published = *decided;
                        }
                    } catch (const std::exception&) {
                        // Left to the next open of either database.
                    }
                    LeaveToDecider();
                }
                if (!m_published)
                    m_workspace->ForgetTables();
            }

            /// Where its server lets it, the change of a database that does not decide waits for the decision as a
            /// prepared transaction.
            bool CanPrepare() const override { return m_workspace->HoldsPreparedChanges(); }

            /// The record goes first into the user's table of them, committed, then the transaction is prepared under a
            /// name that the record's row holds. The session that prepares it holds a lock on that name from before the
            /// record is written until the change is settled: where the process is killed while the server carries out
            /// the PREPARE, the server ends that session, and its lock, only once the transaction is prepared or rolled
            /// back, so that no open finds the record without its transaction while that may still come to wait.
            bool Prepare(StringView record) override {
                if (!CanPrepare())
                    return false;
                const ConnectionPtr session = m_joined.Begun();
                if (!session)
                    return false;  // It changed nothing.
                const String gid = kessaline::Format("{} {}", c_preparedPrefix, Guid::Create().Text());
                // Taken within the transaction, it is the session's, which the prepared transaction leaves behind.
                session->Run(kessaline::Format("SELECT pg_advisory_lock({}, hashtext($1))", c_preparedLocks), {gid});
                try {
                    Connection recording(m_workspace->Properties(), m_workspace->Path());
                    const std::optional<OwnDecisions> own = FindOwnDecisions(recording, c_prepared);
                    recording.Run("BEGIN");
                    if (!own->there)
                        recording.Run(kessaline::Format(
                            "CREATE TABLE IF NOT EXISTS {} (gid text PRIMARY KEY, record text)", own->table));
                    recording.Run(kessaline::Format("INSERT INTO {} (gid, record) VALUES ($1, $2)", own->table),
                                  {gid, String(record)});
                    recording.Commit();
                    try {
                        m_joined.Prepare(gid);
                    } catch (...) {
                        ForgetPrepared(recording, gid);
                        throw;
                    }
                } catch (...) {
                    LetGo(*session, gid);
                    throw;
                }
                m_gid = gid;
                m_record = String(record);
                m_guard = session;
                return true;
            }

            void CommitPrepared() override {
                SettlePrepared(*m_guard, m_gid, true);
                m_published = true;
                LeaveToDecider();
            }

            /// The session lets go of the lock, so that the next open of either database settles it.
            void LeaveToDecider() override {
                if (m_guard)
                    LetGo(*m_guard, m_gid);
                m_gid.clear();
                m_guard.reset();
            }

            /// The connection file and the name of the prepared transaction, which the deciding database's open
            /// commits where it finds the decision kept (`CompleteDecidedChanges`).
            std::filesystem::path PreparedPath() const override {
                return std::filesystem::absolute(String(m_workspace->Path())).lexically_normal().string() + "#" + m_gid;
            }

            /// The commit forgets the prepared changes of other databases that it expected, which wait for it no
            /// longer, or never came to wait, as those of a server that holds none.
            void Publish() override {
                if (!m_expected.empty())
                    m_joined.Session()->Run(kessaline::Format("DELETE FROM {} WHERE token = $1", m_expected),
                                            {m_expectedToken});
                m_joined.Commit();
                m_published = true;
            }

            bool OnlyDecides() const override { return true; }

            /// The decision is a row that the transaction writes before it commits; where the user can keep none, the
            /// commit is plain, and a kill right after it leaves the other stores without their change.
            void PublishDecidingFor(StringView token, std::span<const std::filesystem::path> waiting) override {
                StringArray paths;
                std::ranges::transform(waiting, std::back_inserter(paths),
                                       [](const std::filesystem::path& path) { return path.string(); });
                KeepDecision(*m_joined.Session(), token, Join(paths, "\n"));
                Publish();
            }

            /// Only other databases hold their prepared changes locked until they are settled; what other stores keep
            /// apart waits for their own next open.
            void ExpectPrepared(StringView token, std::span<const std::filesystem::path> stores) override {
                StringArray databases;
                for (const std::filesystem::path& store : stores) {
                    if (EqualsNoCase(store.extension().string(), ".brv"))
                        databases.push_back(store.string());
                }
                if (databases.empty())
                    return;
                m_joined.Session()->Run(
                    kessaline::Format("SELECT pg_advisory_xact_lock({}, hashtext($1))", c_expectedLocks),
                    {String(token)});
                Connection recording(m_workspace->Properties(), m_workspace->Path());
                const std::optional<OwnDecisions> own = FindOwnDecisions(recording, c_expected);
                if (!own || (own->there ? !own->written : !own->made))
                    return;
                recording.Run("BEGIN");
                if (!own->there)
                    recording.Run(kessaline::Format(
                        "CREATE TABLE IF NOT EXISTS {} (token text PRIMARY KEY, stores text)", own->table));
                recording.Run(kessaline::Format("INSERT INTO {} (token, stores) VALUES ($1, $2)", own->table),
                              {String(token), Join(databases, "\n")});
                recording.Commit();
                m_expected = own->table;
                m_expectedToken = String(token);
            }

        private:
            /// The session, which goes back among those kept for reuse, no longer holds the lock of `gid`.
            static void LetGo(Connection& session, const String& gid) noexcept {
                try {
                    session.Run(kessaline::Format("SELECT pg_advisory_unlock({}, hashtext($1))", c_preparedLocks),
                                {gid});
                } catch (const Error&) {
                    // A session that fails is closed, which lets go too.
                }
            }

            std::shared_ptr<PostgresWorkspace> m_workspace;
            JoinedTransaction m_joined;
            bool m_published = false;
            /// Of the prepared transaction: its name, the record of its decision, and the session that prepared it and
            /// holds its lock.
            String m_gid, m_record;
            ConnectionPtr m_guard;
            /// The table that expects the prepared changes of other databases, where the decision is to be kept here,
            /// and the token of that decision.
            String m_expected, m_expectedToken;
        };
        if (!m_writable || Versioning().SharedWrites() || JoinedTransaction::Of(Properties()))
            return nullptr;
        return std::make_unique<Group>(std::static_pointer_cast<PostgresWorkspace>(shared_from_this()));
    }

    std::optional<bool> WasDecided(StringView token) override { return IsDecided(*Connect(), token); }

    static bool IsDecided(Connection& connection, StringView token) {
        const std::optional<OwnDecisions> decisions = FindOwnDecisions(connection);
        if (!decisions || !decisions->written)
            return false;
        return connection
                   .Run(kessaline::Format("SELECT count(*) FROM {} WHERE token = $1", decisions->table),
                        {String(token)})
                   .Integer(0, 0) > 0;
    }

    /// A catalogue of an earlier release, which only its owner writes, is opened to every user by the first who may
    /// as it opens the database; any other user is told once in the run who may, and how.
    /// Nothing is written, nor a transaction begun, where there is nothing to open.
    void ShareCatalogue() {
        const std::optional<DatabaseCatalogue::Unshared> unshared = DatabaseCatalogue(*Connect()).FindUnshared();
        if (!unshared)
            return;
        if (unshared->mayShare) {
            const ConnectionPtr transaction = BeginWriting();
            // Another session may have opened it meanwhile, which `ShareOnOpen` finds.
            if (!DatabaseCatalogue(*transaction).ShareOnOpen()) {
                transaction->Commit();
                return;
            }
        }
        // Once in the process to a run of this connection, however often it opens the database.
        static std::mutex toldMutex;
        static std::set<String> told;
        if (const std::lock_guard lock(toldMutex); told.contains(Path()))
            return;
        const bool toRun = ReadNotices::PostToRun(
            {0, kessaline::Format("The catalogue of {}, which keeps its feature datasets, domains and "
                                  "relationship classes, was made by an earlier release, in which only "
                                  "its owner {} writes it: the user {} of this connection reads them, but "
                                  "may make or change none of them until it is opened to every user. {}",
                                  Path(), unshared->owner, unshared->user,
                                  DatabaseCatalogue::HowToShare(unshared->owner))});
        if (toRun) {
            const std::lock_guard lock(toldMutex);
            told.insert(Path());
        }
    }

    void CreateFeatureDataset(StringView name, const SpatialReference& reference) override {
        if (Find(name))
            throw Error(msg::AlreadyExists(kessaline::Format("{}/{}", Path(), name)), E_ALREADY_EXISTS);
        const ConnectionPtr transaction = BeginWriting();
        const StoredFeatureDataset group{.name = StoredName(name),
                                         .owner = transaction->Run("SELECT current_user").Text(0, 0),
                                         .srid = SridOf(*transaction, reference),
                                         .reference = reference};
        group.Write(*transaction);
        InjectedFault::Check(DataOperation::Write);
        transaction->Commit();
    }

    SpatialReference FeatureDatasetReference(StringView name) override {
        const ConnectionPtr connection = Connect();
        const std::vector<StoredFeatureDataset> groups = StoredFeatureDataset::ReadAll(*connection);
        if (const StoredFeatureDataset* group = Named(groups, name))
            return group->reference;
        throw Error(msg::DatasetNotFound(kessaline::Format("{}/{}", Path(), name)));
    }

    std::optional<CompositeDefinition> ReadComposite(StringView name) override {
        const ConnectionPtr connection = Connect();
        for (const DatasetKind* kind : {&DatasetKind::Topology, &DatasetKind::GeometricNetwork}) {
            if (const auto entry = DatabaseCatalogue(*connection).FindNamed(kind->name, WithoutGroup(name)))
                return CompositeDefinition::Parse(entry->definition);
        }
        return std::nullopt;
    }

    void WriteComposite(StringView name, const CompositeDefinition& definition) override {
        const ConnectionPtr transaction = BeginWriting();
        DatabaseCatalogue(*transaction).Put(definition.kind->name, name, definition.Text());
        InjectedFault::Check(DataOperation::Write);
        transaction->Commit();
    }

    /// A class of the table whose definition cannot be read is told as it opens.
    TablePtr OpenTable(StringView name) override {
        TablePtr table = Open(WithoutGroup(name));
        ClassesOf(table->Name());
        return table;
    }

    /// Those of the geodatabase; a plain database stores all its tables alike.
    StringArray Keywords() override {
        const ConnectionPtr connection = Connect();
        if (connection->Run("SELECT to_regclass('brv.keywords')").IsNull(0, 0))
            return {};
        const SqlResult rows = connection->Run("SELECT DISTINCT keyword FROM brv.keywords ORDER BY keyword");
        StringArray keywords;
        for (int row = 0; row < rows.RowCount(); ++row)
            keywords.push_back(rows.Text(row, 0));
        return keywords;
    }

    std::unique_ptr<StagedTable> Stage(StringView name, const TableSchema& schema,
                                       std::span<const TableIndex> indexes) override {
        TableSchema stored = WithSystemFields(schema, Format());
        stored.configKeyword = schema.configKeyword;
        return Stage(name, stored, indexes, true);
    }

    /// A feature dataset goes with its members, and a table with its relationship classes, in one transaction.
    void Delete(StringView name) override {
        const DatasetEntry entry = Existing(name);
        const ConnectionPtr transaction = BeginWriting();
        std::vector<StoredFeatureDataset> groups = StoredFeatureDataset::ReadAll(*transaction);
        std::vector<RelationName> dropped;
        if (entry.kind == &DatasetKind::RelationshipClass) {
            RemoveClassIn(*transaction, WithoutGroup(entry.name), dropped);
        } else if (entry.kind->IsComposite()) {
            // Its own tables go with it.
            const String own(WithoutGroup(entry.name));
            const CompositeDefinition definition =
                CompositeDefinition::Parse(*DatabaseCatalogue(*transaction).Find(entry.kind->name, own));
            for (const String& table : definition.tables) {
                const std::optional<ListedRelation> relation = FindRelation(*transaction, table);
                if (!relation)
                    continue;
                dropped.push_back(Drop(*transaction, *relation));
                if (StoredFeatureDataset* group = GroupOf(groups, relation->name)) {
                    std::erase(group->members, relation->name.Text());
                    group->Write(*transaction);
                }
            }
            DatabaseCatalogue(*transaction).Remove(entry.kind->name, own);
        } else if (entry.kind == &DatasetKind::FeatureDataset) {
            for (const ListedRelation& relation : ListRelations(*transaction)) {
                if (GroupOf(groups, relation.name) == Named(groups, entry.name))
                    dropped.push_back(Drop(*transaction, relation));
            }
            for (const DatasetEntry& composite : Composites(*transaction)) {
                if (composite.name.starts_with(entry.name + '/'))
                    DatabaseCatalogue(*transaction).Remove(composite.kind->name, WithoutGroup(composite.name));
            }
            for (const RelationshipClass& relation : ClassesIn(*transaction)) {
                if (EqualsNoCase(relation.group, entry.name))
                    RemoveClassIn(*transaction, relation.name, dropped);
            }
            StoredFeatureDataset::Remove(*transaction, entry.name);
        } else {
            const ListedRelation relation = Require(*transaction, WithoutGroup(entry.name));
            if (relation.hasRaster) {
                for (const RasterOverview& overview : RasterOverviewsOf(*transaction, relation.name))
                    dropped.push_back(Drop(*transaction, {.name = overview.table, .kind = "TABLE"}));
            }
            dropped.push_back(Drop(*transaction, relation));
            if (StoredFeatureDataset* group = GroupOf(groups, relation.name)) {
                std::erase(group->members, relation.name.Text());
                group->Write(*transaction);
            }
        }
        DropClassesOfDropped(*transaction, dropped);
        transaction->Commit();
        std::ranges::for_each(dropped, [this](const RelationName& relation) { Forget(relation); });
    }

    void Rename(StringView name, StringView newName) override {
        const DatasetEntry entry = Existing(name);
        const ConnectionPtr transaction = BeginWriting();
        if (entry.kind == &DatasetKind::FeatureDataset) {
            DatabaseCatalogue(*transaction).Rename("FeatureDataset", entry.name, StoredName(newName));
            // Topologies and networks name their feature dataset.
            for (const DatasetEntry& composite : Composites(*transaction)) {
                if (!composite.name.starts_with(entry.name + '/'))
                    continue;
                const String own(WithoutGroup(composite.name));
                CompositeDefinition definition =
                    CompositeDefinition::Parse(*DatabaseCatalogue(*transaction).Find(composite.kind->name, own));
                definition.group = StoredName(newName);
                DatabaseCatalogue(*transaction).Put(composite.kind->name, own, definition.Text());
            }
            // So do relationship classes.
            for (RelationshipClass& relation : ClassesIn(*transaction)) {
                if (!EqualsNoCase(relation.group, entry.name))
                    continue;
                RequireReadable(relation, entry.name);
                relation.group = StoredName(newName);
                DatabaseCatalogue(*transaction)
                    .Put(DatasetKind::RelationshipClass.name, relation.name, relation.ToJson());
            }
            transaction->Commit();
            return;
        }
        if (entry.kind->IsComposite()) {
            DatabaseCatalogue(*transaction).Rename(entry.kind->name, WithoutGroup(entry.name), newName);
            transaction->Commit();
            return;
        }
        if (entry.kind == &DatasetKind::RelationshipClass)
            throw Error(kessaline::Format("The relationship class {} cannot be renamed. Create it anew.", entry.name),
                        E_NOTIMPL);
        const ListedRelation from = Require(*transaction, WithoutGroup(entry.name));
        const RelationName to = NewName(*transaction, newName, from.name.schema);
        if (to.schema != from.name.schema)
            throw Error("Renaming does not move a table to another schema. Copy it instead.", E_INVALIDARG);
        if (to.name != from.name.name) {
            RequireOwner(*transaction, from.name, "rename");
            const std::vector<RasterOverview> levels =
                from.hasRaster ? RasterOverviewsOf(*transaction, from.name) : std::vector<RasterOverview>();
            transaction->Run(
                kessaline::Format("ALTER {} {} RENAME TO {}", from.kind, from.name.Sql(), QuoteIdentifier(to.name)));
            RenameRegistration(*transaction, from.name, to.name);
            MoveRasterOverviews(*transaction, levels, to);
        }
        std::vector<StoredFeatureDataset> groups = StoredFeatureDataset::ReadAll(*transaction);
        if (StoredFeatureDataset* group = GroupOf(groups, from.name)) {
            std::ranges::replace(group->members, from.name.Text(), to.Text());
            group->Write(*transaction);
        }
        // The relationship classes of a table follow its name.
        for (RelationshipClass& relation : ClassesIn(*transaction)) {
            bool renamed = false;
            for (String* end : {&relation.origin, &relation.destination}) {
                if (EqualsNoCase(*end, from.name.name)) {
                    RequireReadable(relation, from.name.Text());
                    *end = to.name;
                    renamed = true;
                }
            }
            if (renamed)
                DatabaseCatalogue(*transaction)
                    .Put(DatasetKind::RelationshipClass.name, relation.name, relation.ToJson());
        }
        transaction->Commit();
        Forget(from.name);
    }

    QueryDescription DescribeQuery(StringView query) override { return DescribePostgresQuery(*this, query); }

    SpatialReference ReferenceOfSrid(StringView srid) override {
        const std::optional<int64_t> number = ParseInteger(srid);
        if (const auto reference = number ? kessaline::ReferenceOfSrid(*Connect(), *number) : std::nullopt)
            return *reference;
        throw Error(kessaline::Format("The database knows no coordinate system with the SRID {}.", srid), E_INVALIDARG);
    }

    TablePtr OpenQuery(StringView name, const QueryDescription& description) override {
        return OpenPostgresQuery(Self(), name, description);
    }

    bool IsRegistered(StringView name) override { return Open(name)->IsRegistered(); }

    void CreateUnregisteredTable(StringView name, const TableSchema& schema) override {
        const std::unique_ptr<StagedTable> table = Stage(name, schema, {}, false);
        table->Finish();
        table->Publish(true);
    }

    void AddIncrementingIdField(StringView table, StringView field) override {
        const RelationName name = Require(table).name;
        // A partition takes no column of its own, and a partitioned table no unique one beside its partition key.
        const SqlResult kind = Connect()->Run(
            "SELECT relkind = 'p', relispartition FROM pg_class WHERE oid = to_regclass($1)", {name.Sql()});
        if (kind.RowCount() > 0 && (kind.Boolean(0, 0) || kind.Boolean(0, 1)))
            throw Error(msg::InvalidInput(kessaline::Format(
                "{}/{} is {}, which PostgreSQL gives no column of its own ids. Copy Features (Copy Rows for a table "
                "without shapes) makes a copy of it that has one.",
                Path(), table, kind.Boolean(0, 0) ? "a partitioned table" : "a partition of another table")));
        Connect()->Run(kessaline::Format("ALTER TABLE {} ADD COLUMN {} integer GENERATED BY DEFAULT AS IDENTITY UNIQUE",
                                         name.Sql(), QuoteIdentifier(StoredName(field))));
        ReloadIfOpen(name);
    }

    VersionInfo CurrentVersion() override { return Versioning().CurrentVersion(); }
    std::vector<VersionInfo> ListVersions() override { return Versioning().ListVersions(); }
    std::optional<VersionInfo> FindVersion(StringView name) override { return Versioning().FindVersion(name); }
    String ConnectedUser() override { return Versioning().ConnectedUser(); }
    WorkspacePtr OpenInVersion(StringView version) override {
        ConnectionProperties properties = Properties();
        properties.version = Versioning().FindVersion(version).value_or(VersionInfo{}).QualifiedName();
        if (properties.version == ".")
            throw Error(msg::VersionNotFound(version), E_FAIL);
        properties.historical = {};
        return std::make_shared<PostgresWorkspace>(Path(), std::move(properties));
    }
    std::optional<DateTime> Moment() override { return Versioning().Moment(); }
    WorkspacePtr OpenAtMoment(DateTime moment) override {
        ConnectionProperties properties = Properties();
        properties.version.clear();
        properties.historical = {.at = moment};
        return std::make_shared<PostgresWorkspace>(Path(), std::move(properties));
    }
    DateTime SettledMoment() override { return Versioning().SettledMoment(); }
    std::vector<int64_t> RowsChangedBetweenMoments(StringView table, DateTime from, DateTime to) override {
        return Versioning().RowsChangedBetweenMoments(Require(table).name, from, to);
    }
    bool Sees(StringView version, int64_t state) override { return Versioning().Sees(version, state); }
    VersionEditShare JoinEdit() override { return Versioning().JoinEdit(); }
    WorkspacePtr OpenAtState(int64_t state) override {
        ConnectionProperties properties = Properties();
        properties.historical = {};
        properties.state = state;
        return std::make_shared<PostgresWorkspace>(Path(), std::move(properties));
    }
    std::vector<int64_t> RowsChangedBetween(StringView table, int64_t from, int64_t to) override {
        return Versioning().RowsChangedBetween(Require(table).name, from, to);
    }
    VersionInfo CreateVersion(StringView parent, StringView name, VersionAccess access,
                              StringView description) override {
        return Versioning().CreateVersion(parent, name, access, description);
    }
    void AlterVersion(StringView name, std::optional<String> newName, std::optional<String> description,
                      std::optional<VersionAccess> access) override {
        Versioning().AlterVersion(name, std::move(newName), std::move(description), access);
    }
    void DeleteVersion(StringView name) override { Versioning().DeleteVersion(name); }
    bool IsVersioned(StringView table) override { return Versioning().IsVersioned(Require(table).name); }
    /// The table that keeps a table's attachments is versioned with it, and so are the tables of the relationship
    /// classes whose origin it is, whose rows its deletions delete.
    void RegisterAsVersioned(StringView table, bool editsToBase) override {
        std::vector<RelationName> tables{Require(table).name};
        for (const RelationName& files : AttachmentTablesOf(*Connect(), tables[0])) {
            if (!Versioning().IsVersioned(files))
                tables.push_back(files);
        }
        for (const RelationshipClass& relation : ClassesIn(*Connect())) {
            if (!relation.unreadable.empty() || !relation.HasTable())
                continue;
            const std::optional<ListedRelation> origin = FindRelation(*Connect(), relation.Qualified(relation.origin));
            const std::optional<ListedRelation> own = FindRelation(*Connect(), relation.Qualified(relation.name));
            if (origin && own && origin->name.Text() == tables[0].Text() && !Versioning().IsVersioned(own->name) &&
                std::ranges::none_of(tables, [&](const RelationName& name) { return name.Text() == own->name.Text(); }))
                tables.push_back(own->name);
        }
        Versioning().RegisterAsVersioned(tables, editsToBase);
        std::ranges::for_each(tables, [this](const RelationName& name) { ReloadIfOpen(name); });
    }
    void UnregisterAsVersioned(StringView table, bool keepEdits) override {
        std::vector<RelationName> tables{Require(table).name};
        for (const RelationName& files : AttachmentTablesOf(*Connect(), tables[0])) {
            if (Versioning().IsVersioned(files))
                tables.push_back(files);
        }
        Versioning().UnregisterAsVersioned(tables, keepEdits);
        std::ranges::for_each(tables, [this](const RelationName& name) { ReloadIfOpen(name); });
    }
    ReconcileOutcome Reconcile(StringView edit, StringView target, const ReconcileOptions& options) override {
        return Versioning().Reconcile(edit, target, options);
    }
    void Post(StringView edit, StringView target) override { Versioning().Post(edit, target); }
    int64_t Compress() override { return Versioning().Compress(); }
    bool IsArchiving(StringView table) override { return Versioning().IsArchiving(Require(table).name); }
    void EnableArchiving(StringView table) override { Versioning().EnableArchiving(Require(table).name); }
    void DisableArchiving(StringView table, bool keepHistory) override {
        Versioning().DisableArchiving(Require(table).name, keepHistory);
    }
    StringArray DiagnoseVersions(bool repair) override { return Versioning().DiagnoseVersions(repair); }
    StringArray DiagnoseVersionTables(const StringArray& tables, bool repair) override {
        return Versioning().DiagnoseVersionTables(tables, repair);
    }
    bool IsOwner(StringView table) override { return Versioning().IsOwner(Require(table).name); }
    StringArray ConflictFilters(StringView table) override { return Versioning().ConflictFilters(Require(table).name); }
    void SetConflictFilters(StringView table, const StringArray& fields) override {
        Versioning().SetConflictFilters(Require(table).name, fields);
    }
    VersionedView CreateVersionedView(StringView table, StringView name) override {
        return Versioning().CreateVersionedView(Require(table).name, name);
    }
    bool IsViewNameTaken(StringView table, StringView name) override {
        return Versioning().IsViewNameTaken(Require(table).name, name);
    }
    bool IsVersionedView(StringView name) override { return Versioning().IsVersionedView(Require(name).name); }
    bool IsHistory(StringView name) override { return Versioning().IsHistory(Require(name).name); }

private:
    std::vector<AttributeDomain> ReadDomains() override {
        const ConnectionPtr connection = BeginReading();
        std::vector<AttributeDomain> domains;
        for (const DatabaseCatalogue::Entry& entry : DatabaseCatalogue(*connection).List(c_domainKind)) {
            // One that cannot be read keeps no other from being used.
            try {
                domains.push_back(AttributeDomain::FromJson(entry.definition, entry.name));
            } catch (const Error& error) {
                ReadNotices::PostToRun({0, kessaline::Format("{} Tools go on without it; an edit of a table whose "
                                                             "fields hold to it is refused.",
                                                             error.what())});
                continue;
            }
            domains.back().name = entry.name;
        }
        return domains;
    }

    std::vector<std::pair<String, String>> UnreadableDomains() override {
        const ConnectionPtr connection = BeginReading();
        std::vector<std::pair<String, String>> unreadable;
        for (const DatabaseCatalogue::Entry& entry : DatabaseCatalogue(*connection).List(c_domainKind)) {
            try {
                AttributeDomain::FromJson(entry.definition, entry.name);
            } catch (const Error& error) {
                unreadable.emplace_back(entry.name, error.what());
            }
        }
        return unreadable;
    }

    void WriteDomain(const AttributeDomain& domain, bool isNew) override {
        const ConnectionPtr transaction = BeginWriting();
        AttributeDomain owned = domain;
        if (isNew)
            owned.owner = transaction->Run("SELECT current_user").Text(0, 0);
        DatabaseCatalogue(*transaction).Put(c_domainKind, owned.name, owned.ToJson());
        InjectedFault::Check(DataOperation::Write);
        transaction->Commit();
    }

    /// Locks of the database, for as long as a session of their own keeps its transaction open.
    NameLocks LockAcrossProcesses(const StringArray& names, bool exclusive) override {
        ConnectionPtr session = BeginWriting();
        const String take =
            kessaline::Format("SELECT {}(hashtext('kessaline.domain'), hashtext(lower($1)))",
                              exclusive ? "pg_try_advisory_xact_lock" : "pg_try_advisory_xact_lock_shared");
        for (const String& name : names) {
            if (!session->Run(take, {name}).Boolean(0, 0))
                return {.refused = name};
        }
        return {.held = std::move(session)};
    }

    void RemoveDomain(const String& name) override {
        const ConnectionPtr transaction = BeginWriting();
        DatabaseCatalogue(*transaction).Remove(c_domainKind, name);
        InjectedFault::Check(DataOperation::Write);
        transaction->Commit();
    }

    static std::vector<RelationshipClass> ClassesIn(Connection& connection) {
        DatabaseCatalogue catalogue(connection);
        return ClassesIn(catalogue);
    }
    static std::vector<RelationshipClass> ClassesIn(DatabaseCatalogue& catalogue) {
        std::vector<RelationshipClass> classes;
        for (const DatabaseCatalogue::Entry& entry : catalogue.List(DatasetKind::RelationshipClass.name))
            classes.push_back(ClassOf(catalogue.Session(), entry));
        return classes;
    }

    static RelationshipClass ClassOf(Connection& connection, const DatabaseCatalogue::Entry& entry) {
        RelationshipClass relation;
        try {
            relation = RelationshipClass::FromJson(entry.definition, entry.name);
        } catch (const Error& error) {
            relation =
                RelationshipClass::Unreadable(entry.definition, entry.name, error.what(), [&](const String& table) {
                    // A table of that name that the user sees, in whichever schema: the class may have named either.
                    return connection
                        .Run("SELECT EXISTS (SELECT FROM pg_class WHERE relname = $1::name AND relkind IN ('r', 'p', "
                             "'v') "
                             "AND has_table_privilege(oid, 'SELECT'))",
                             {StoredName(table)})
                        .Boolean(0, 0);
                });
        }
        relation.name = entry.name;
        if (relation.schema.empty())
            relation.schema = SchemaOfOlderClass(connection, relation);
        return relation;
    }

    /// A class whose definition cannot be read is not written over with what is known of it: a renaming of what it
    /// names, `renamed`, is refused.
    void RequireReadable(const RelationshipClass& relation, StringView renamed) const {
        if (!relation.unreadable.empty())
            throw Error(kessaline::Format("{}/{} cannot be renamed: the relationship class {} names it. {} Delete the "
                                          "class and create it anew with Create Relationship Class.",
                                          Path(), renamed, relation.name, relation.unreadable),
                        E_INVALIDARG);
    }

    /// A class recorded before classes noted their schema names its tables as its maker saw them: in the first schema
    /// of the search path that holds both ends, else in the one schema that does. Empty where none or several do.
    static String SchemaOfOlderClass(Connection& connection, const RelationshipClass& relation) {
        const SqlResult schemas = connection.Run(
            "SELECT n.nspname, array_position(current_schemas(false), n.nspname) IS NOT NULL FROM pg_namespace n "
            "WHERE EXISTS (SELECT FROM pg_class c WHERE c.relnamespace = n.oid AND c.relname = $1::name) "
            "AND EXISTS (SELECT FROM pg_class c WHERE c.relnamespace = n.oid AND c.relname = $2::name) "
            "ORDER BY array_position(current_schemas(false), n.nspname) NULLS LAST, n.nspname LIMIT 2",
            {StoredName(relation.origin), StoredName(relation.destination)});
        if (schemas.RowCount() == 1 || (schemas.RowCount() > 1 && schemas.Boolean(0, 1)))
            return schemas.Text(0, 0);
        return {};
    }

    std::vector<RelationshipClass> ReadClasses() override { return ClassesIn(*BeginReading()); }

    /// The attachments of a versioned table are versioned with it from the start.
    void WriteClass(const RelationshipClass& added) override {
        const ConnectionPtr transaction = BeginWriting();
        RequireGroup(*transaction, added);
        DatabaseCatalogue(*transaction).Put(DatasetKind::RelationshipClass.name, added.name, added.ToJson());
        if (added.isAttachment) {
            const RelationName files = Require(*transaction, added.Qualified(added.destination)).name;
            const std::optional<Registration> origin =
                FindRegistration(*transaction, Require(*transaction, added.Qualified(added.origin)).name);
            if (origin && !FindRegistration(*transaction, files))
                RegisterTable(*transaction, files, origin->editsToBase);
        }
        InjectedFault::Check(DataOperation::Write);
        transaction->Commit();
    }

    void RemoveClass(const String& name) override {
        const ConnectionPtr transaction = BeginWriting();
        std::vector<RelationName> dropped;
        RemoveClassIn(*transaction, name, dropped);
        InjectedFault::Check(DataOperation::Write);
        transaction->Commit();
        std::ranges::for_each(dropped, [this](const RelationName& relation) { Forget(relation); });
    }

    /// In one transaction.
    void ReplaceClass(const RelationshipClass& old, const RelationshipClass& added, const String& written) override {
        const ConnectionPtr transaction = BeginWriting();
        std::vector<RelationName> dropped;
        InjectedFault::Check(DataOperation::Write);
        RemoveClassIn(*transaction, old.name, dropped);
        if (added.HasTable()) {
            const ListedRelation from = Require(*transaction, added.Qualified(WithoutGroup(written)));
            transaction->Run(kessaline::Format("ALTER {} {} RENAME TO {}", from.kind, from.name.Sql(),
                                               QuoteIdentifier(StoredName(added.name))));
            dropped.push_back(from.name);
        }
        RequireGroup(*transaction, added);
        DatabaseCatalogue(*transaction).Put(DatasetKind::RelationshipClass.name, added.name, added.ToJson());
        transaction->Commit();
        std::ranges::for_each(dropped, [this](const RelationName& relation) { Forget(relation); });
    }

    /// Its table goes with it.
    void RemoveClassIn(Connection& connection, StringView name, std::vector<RelationName>& dropped) {
        DatabaseCatalogue catalogue(connection);
        std::optional<DatabaseCatalogue::Entry> entry = catalogue.FindNamed(DatasetKind::RelationshipClass.name, name);
        // The table of a class is listed with its schema.
        if (!entry && name.find('.') != StringView::npos)
            entry = catalogue.FindNamed(DatasetKind::RelationshipClass.name, UnqualifiedName(name));
        if (!entry)
            return;
        if (const RelationshipClass relation = ClassOf(connection, *entry); relation.HasTable()) {
            if (const std::optional<ListedRelation> table = FindRelation(connection, relation.Qualified(entry->name)))
                dropped.push_back(Drop(connection, *table));
        }
        DatabaseCatalogue(connection).Remove(DatasetKind::RelationshipClass.name, entry->name);
    }

    /// The classes of dropped tables go with them, and so do the attachments of a dropped table.
    void DropClassesOfDropped(Connection& connection, std::vector<RelationName>& dropped) {
        for (size_t next = 0; next < dropped.size(); ++next) {
            const RelationName table = dropped[next];
            for (RelationshipClass& relation : ClassesIn(connection)) {
                if (!IsClassOf(relation, table))
                    continue;
                RemoveClassIn(connection, relation.name, dropped);
                if (!relation.isAttachment || !EqualsNoCase(relation.origin, table.name))
                    continue;
                if (const std::optional<ListedRelation> files =
                        FindRelation(connection, relation.Qualified(relation.destination)))
                    dropped.push_back(Drop(connection, *files));
            }
        }
    }

    /// The tables that keep the attachments of a table.
    std::vector<RelationName> AttachmentTablesOf(Connection& connection, const RelationName& table) const {
        std::vector<RelationName> tables;
        for (const RelationshipClass& relation : ClassesIn(connection)) {
            if (!relation.isAttachment || !IsClassOf(relation, table) || !EqualsNoCase(relation.origin, table.name))
                continue;
            if (const std::optional<ListedRelation> files =
                    FindRelation(connection, relation.Qualified(relation.destination)))
                tables.push_back(files->name);
        }
        return tables;
    }

    /// Whether the class relates the table: one of its ends, in its schema.
    static bool IsClassOf(const RelationshipClass& relation, const RelationName& table) {
        return (relation.schema.empty() || relation.schema == table.schema) &&
               (EqualsNoCase(relation.origin, table.name) || EqualsNoCase(relation.destination, table.name));
    }

    std::shared_ptr<ServerWorkspace> Self() { return std::static_pointer_cast<ServerWorkspace>(shared_from_this()); }

    ListedRelation Require(StringView name) const { return Require(*Connect(), name); }

    ListedRelation Require(Connection& connection, StringView name) const {
        if (const std::optional<ListedRelation> relation = FindRelation(connection, name))
            return *relation;
        const String path = kessaline::Format("{}/{}", Path(), name);
        if (const std::optional<String> why = WithheldIn(connection, name))
            throw Error(msg::CannotOpen(path).With(*why), E_ACCESSDENIED);
        throw Error(msg::DatasetNotFound(path));
    }

    /// A table or view of the name, in the schema that it names or else in one of the search path, that the user may
    /// not read. Any user may learn from the server's catalogue that it is there, and whose it is; not what it holds.
    static std::optional<String> WithheldIn(Connection& connection, StringView name) {
        const StringView own = WithoutGroup(name);
        const size_t dot = own.rfind('.');
        const String schema(dot == own.npos ? StringView() : own.substr(0, dot));
        const SqlResult found = connection.Run(
            "SELECT n.nspname || '.' || c.relname, pg_get_userbyid(c.relowner), current_user FROM pg_class c "
            "JOIN pg_namespace n ON n.oid = c.relnamespace WHERE c.relkind IN ('r', 'p', 'v', 'm', 'f') "
            "AND lower(c.relname::text) = lower($2::text) AND CASE WHEN $1::text = '' THEN n.nspname = ANY "
            "(current_schemas(false)) ELSE lower(n.nspname::text) = lower($1::text) END "
            "AND NOT (has_schema_privilege(n.oid, 'USAGE') AND has_table_privilege(c.oid, 'SELECT')) "
            "ORDER BY c.relname::text = $2::text DESC, n.nspname::text = $1::text DESC, "
            "array_position(current_schemas(false), n.nspname) LIMIT 1",
            {schema, String(dot == own.npos ? own : own.substr(dot + 1))});
        if (found.RowCount() == 0)
            return std::nullopt;
        return kessaline::Format(
            "{} exists, but the user {} of this connection may not read it. Its owner {} can grant "
            "the right to view it (Change Privileges), or connect as a user who has it.",
            found.Text(0, 0), found.Text(0, 2), found.Text(0, 1));
    }

    DatasetEntry Existing(StringView name) {
        if (std::optional<DatasetEntry> entry = Find(name))
            return *entry;
        throw Error(msg::DatasetNotFound(kessaline::Format("{}/{}", Path(), name)));
    }

    static StringView WithoutGroup(StringView name) { return name.substr(name.find('/') + 1); }

    /// A class without a table of its own is listed in its feature dataset, while that exists.
    static DatasetEntry ClassEntry(const RelationshipClass& relation, const std::vector<StoredFeatureDataset>& groups) {
        const StoredFeatureDataset* group = relation.group.empty() ? nullptr : Named(groups, relation.group);
        return InGroup({relation.name, &DatasetKind::RelationshipClass}, group);
    }

    void RequireGroup(Connection& connection, const RelationshipClass& relation) const {
        if (!relation.group.empty() && !Named(StoredFeatureDataset::ReadAll(connection), relation.group))
            throw Error(msg::DatasetNotFound(kessaline::Format("{}/{}", Path(), relation.group)));
    }

    /// The topologies and networks, as members of their feature datasets.
    static std::vector<DatasetEntry> Composites(Connection& connection) {
        DatabaseCatalogue catalogue(connection);
        return Composites(catalogue);
    }
    static std::vector<DatasetEntry> Composites(DatabaseCatalogue& catalogue) {
        std::vector<DatasetEntry> entries;
        for (const DatasetKind* kind : {&DatasetKind::Topology, &DatasetKind::GeometricNetwork}) {
            for (const DatabaseCatalogue::Entry& entry : catalogue.List(kind->name))
                entries.push_back({CompositeDefinition::Parse(entry.definition).group + '/' + entry.name, kind});
        }
        return entries;
    }

    static StoredFeatureDataset* Named(std::vector<StoredFeatureDataset>& groups, StringView name) {
        const auto found =
            std::ranges::find_if(groups, [&](const auto& group) { return EqualsNoCase(group.name, name); });
        return found == groups.end() ? nullptr : &*found;
    }
    static const StoredFeatureDataset* Named(const std::vector<StoredFeatureDataset>& groups, StringView name) {
        return Named(const_cast<std::vector<StoredFeatureDataset>&>(groups), name);
    }

    /// The feature dataset that a table is a member of.
    static StoredFeatureDataset* GroupOf(std::vector<StoredFeatureDataset>& groups, const RelationName& relation) {
        const auto found = std::ranges::find_if(
            groups, [&](const auto& group) { return std::ranges::count(group.members, relation.Text()); });
        return found == groups.end() ? nullptr : &*found;
    }
    static const StoredFeatureDataset* GroupOf(const std::vector<StoredFeatureDataset>& groups,
                                               const RelationName& relation) {
        return GroupOf(const_cast<std::vector<StoredFeatureDataset>&>(groups), relation);
    }

    static DatasetEntry InGroup(DatasetEntry entry, const StoredFeatureDataset* group) {
        if (group)
            entry.name = group->name + '/' + entry.name;
        return entry;
    }

    /// The levels of a raster's pyramids follow its name, and are registered again as its overviews.
    static void MoveRasterOverviews(Connection& connection, const std::vector<RasterOverview>& levels,
                                    const RelationName& raster) {
        for (const RasterOverview& level : levels) {
            const String name = OverviewTableName(raster, level.factor).name;
            connection.Run("SELECT DropOverviewConstraints($1::name, $2::name, $3::name)",
                           {level.table.schema, level.table.name, level.column});
            if (name != level.table.name)
                connection.Run(
                    kessaline::Format("ALTER TABLE {} RENAME TO {}", level.table.Sql(), QuoteIdentifier(name)));
            connection.Run("SELECT AddOverviewConstraints($1::name, $2::name, $3::name, $4::name, $5::name, $6::name, "
                           "$7::integer)",
                           {level.table.schema, name, level.column, raster.schema, raster.name, level.rasterColumn,
                            std::to_string(level.factor)});
        }
    }

    /// Only the owner of a table, a member of its role or a superuser may drop or rename it.
    static void RequireOwner(Connection& connection, const RelationName& name, StringView doing) {
        const SqlResult owner =
            connection.Run("SELECT pg_has_role(relowner, 'USAGE'), pg_get_userbyid(relowner), current_user FROM "
                           "pg_class WHERE oid = to_regclass($1)",
                           {name.Sql()});
        if (owner.RowCount() > 0 && !owner.Boolean(0, 0))
            throw Error(
                kessaline::Format("The user {} may not {} {}: only its owner {} may, or a superuser. Connect "
                                  "as {} to {} it.",
                                  owner.Text(0, 2), doing, name.Text(), owner.Text(0, 1), owner.Text(0, 1), doing),
                E_ACCESSDENIED);
    }

    static RelationName Drop(Connection& connection, const ListedRelation& relation) {
        RequireOwner(connection, relation.name, "delete");
        DropRegistration(connection, relation.name);
        connection.Run(kessaline::Format("DROP {} {}", relation.kind, relation.name.Sql()));
        return relation.name;
    }

    std::shared_ptr<PostgresTable> Open(StringView name) {
        const RelationName stored = Require(name).name;
        const auto table = m_tables.Get(stored.Sql(), [&] { return std::make_shared<PostgresTable>(Self(), stored); });
        if (!table->IsBeingEdited() && !table->KeepsDescription())
            table->Reload();
        return table;
    }

    std::unique_ptr<StagedTable> Stage(StringView name, const TableSchema& schema, std::span<const TableIndex> indexes,
                                       bool registered) {
        const ConnectionPtr transaction = BeginWriting();
        const size_t slash = name.find('/');
        const StringView own = WithoutGroup(name);
        const std::optional<ListedRelation> replaced = FindRelation(*transaction, own);
        const RelationName stored =
            replaced ? replaced->name
                     : NewName(*transaction, own, transaction->Run("SELECT current_schema()").Text(0, 0));
        if (replaced)
            RequireOwner(*transaction, stored, "replace");
        if (const SqlResult may =
                transaction->Run("SELECT has_schema_privilege($1, 'CREATE'), current_user", {stored.schema});
            !may.Boolean(0, 0))
            throw Error(kessaline::Format("The user {} may not make tables in the schema {}. Write into a schema of "
                                          "its own, as in {}.{}, or connect as a user who may.",
                                          may.Text(0, 1), stored.schema, may.Text(0, 1), stored.name),
                        E_ACCESSDENIED);
        // A new member joins its feature dataset as it is published, so that tables being written into one feature
        // dataset do not wait for each other.
        std::function<void(Connection&)> join;
        if (slash != name.npos) {
            const String groupName(name.substr(0, slash));
            std::vector<StoredFeatureDataset> groups = StoredFeatureDataset::ReadAll(*transaction);
            if (!Named(groups, groupName))
                throw Error(msg::DatasetNotFound(kessaline::Format("{}/{}", Path(), groupName)));
            join = [this, groupName, stored](Connection& publishing) {
                std::vector<StoredFeatureDataset> current = StoredFeatureDataset::ReadAll(publishing);
                StoredFeatureDataset* group = Named(current, groupName);
                if (!group)
                    throw Error(msg::DatasetNotFound(kessaline::Format("{}/{}", Path(), groupName)));
                if (!std::ranges::count(group->members, stored.Text())) {
                    group->members.push_back(stored.Text());
                    group->Write(publishing);
                }
            };
        }
        // The relationship classes and attachments of a table that this one replaces go with it.
        auto dropped = std::make_shared<std::vector<RelationName>>();
        std::function<void(Connection&)> publish = join;
        if (replaced) {
            publish = [this, join = std::move(join), stored, dropped](Connection& publishing) {
                if (join)
                    join(publishing);
                DatabaseCatalogue catalogue(publishing);
                if (const auto own = catalogue.FindNamed(DatasetKind::RelationshipClass.name, stored.name))
                    catalogue.Remove(DatasetKind::RelationshipClass.name, own->name);
                std::vector<RelationName> gone{stored};
                DropClassesOfDropped(publishing, gone);
                dropped->assign(gone.begin() + 1, gone.end());
            };
        }
        return StagePostgresTable(transaction, stored, schema, indexes, registered, std::move(publish), Properties(),
                                  [this, keptOpen = Self(), stored, dropped] {
                                      std::ranges::for_each(*dropped,
                                                            [this](const RelationName& relation) { Forget(relation); });
                                      ReloadIfOpen(stored);
                                  });
    }

    void Changed(const RelationName& name) override { ReloadIfOpen(name); }

    void ReloadIfOpen(const RelationName& name) const {
        if (const std::shared_ptr<PostgresTable> table = m_tables.Find(name.Sql()))
            table->Reload();
    }

    void Forget(const RelationName& name) {
        m_tables.ForgetIf([&](const String& key) { return key == name.Sql(); });
    }

    void ForgetTables() {
        m_tables.ForgetIf([](const String&) { return true; });
    }

    /// In the transaction that commits the decision. Nothing where the user may make no table in its first schema.
    /// Nor where that table is another user's, which the user may not write.
    static void KeepDecision(Connection& connection, StringView token, const String& waiting) {
        const std::optional<OwnDecisions> decisions = FindOwnDecisions(connection);
        if (!decisions || (decisions->there ? !decisions->written : !decisions->made))
            return;
        if (!decisions->there)
            connection.Run(kessaline::Format("CREATE TABLE IF NOT EXISTS {} (token text PRIMARY KEY, waiting text)",
                                             decisions->table));
        connection.Run(kessaline::Format("INSERT INTO {} (token, waiting) VALUES ($1, $2)", decisions->table),
                       {String(token), waiting});
    }

    /// Completes the changes of other stores that wait for a decision that the database's commit kept, as a run
    /// killed after that commit leaves them, and forgets the decisions that nothing waits for any more.
    void CompleteDecidedChanges() {
        const ConnectionPtr connection = Connect();
        const std::optional<OwnDecisions> own = FindOwnDecisions(*connection);
        if (!own || !own->written)
            return;
        const SqlResult decisions = connection->Run(kessaline::Format("SELECT token, waiting FROM {}", own->table));
        for (int row = 0; row < decisions.RowCount(); ++row) {
            const String token = decisions.Text(row, 0);
            bool settled = true;
            for (const String& waiting : Split(decisions.Text(row, 1), '\n')) {
                if (waiting.empty())
                    continue;
                try {
                    // A prepared transaction of another database waits by its connection file and its name.
                    if (const size_t mark = waiting.rfind(kessaline::Format("#{} ", c_preparedPrefix));
                        mark != String::npos) {
                        settled = CommitPreparedIn(waiting.substr(0, mark), waiting.substr(mark + 1)) && settled;
                        continue;
                    }
                    settled = PublishDecided(std::filesystem::path(waiting), token) && settled;
                } catch (const Error& error) {
                    if (error.IsCancellation())
                        throw;
                    settled = false;  // Left to the next open, here or of its own store.
                } catch (const std::exception&) {
                    settled = false;
                }
            }
            if (settled) {
                try {
                    connection->Run(kessaline::Format("DELETE FROM {} WHERE token = $1", own->table), {token});
                } catch (const Error&) {
                    // Left to the next open.
                }
            }
        }
    }

    /// Whether the server lets a change wait prepared, and the user may keep the records of such changes.
    bool HoldsPreparedChanges() const {
        if (!m_holdsPrepared) {
            const ConnectionPtr connection = Connect();
            const std::optional<OwnDecisions> own = FindOwnDecisions(*connection, c_prepared);
            m_holdsPrepared = HoldsPrepared(*connection) && own && (own->there ? own->written : own->made);
        }
        return *m_holdsPrepared;
    }

    /// Whether `gid` is a name that `Prepare` gives: the records lie in a table that the user may write, and a
    /// transaction may be prepared under any name.
    static bool IsOwnPreparedName(StringView gid) {
        const String prefix = kessaline::Format("{} ", c_preparedPrefix);
        return gid.starts_with(prefix) && Guid::Parse(gid.substr(prefix.size())).has_value();
    }

    /// Commits or rolls back the prepared transaction `gid`, where it is still there, and forgets its record. A name
    /// that this program did not give is left alone.
    static void SettlePrepared(Connection& connection, const String& gid, bool commit) {
        if (!IsOwnPreparedName(gid))
            return;
        if (connection.Run("SELECT 1 FROM pg_prepared_xacts WHERE gid = $1", {gid}).RowCount() > 0)
            connection.Run(
                kessaline::Format("{} PREPARED {}", commit ? "COMMIT" : "ROLLBACK", QuoteLiteral(Variant(gid))));
        ForgetPrepared(connection, gid);
    }

    static void ForgetPrepared(Connection& connection, const String& gid) noexcept {
        try {
            if (const std::optional<OwnDecisions> own = FindOwnDecisions(connection, c_prepared); own && own->written)
                connection.Run(kessaline::Format("DELETE FROM {} WHERE gid = $1", own->table), {gid});
        } catch (const Error&) {
            // A record without its transaction does no harm, and goes with the next open.
        }
    }

    /// Whether the prepared transaction `gid` that the database of `connectionFile` holds for a decision that was
    /// taken is committed now, or gone already; not while its process lives.
    bool CommitPreparedIn(const String& connectionFile, const String& gid) const {
        const std::unique_ptr<Connection> reached = ReachWaiting(connectionFile);
        if (!reached)
            return false;
        Connection& connection = *reached;
        if (!TakesAdvisoryLock(connection, "pg_try_advisory_lock", c_preparedLocks, gid))
            return false;
        SettlePrepared(connection, gid, true);
        return true;
    }

    /// Takes back the prepared changes of other databases that were to wait for a decision that a commit here was to
    /// keep, where the run that expected them has ended without taking it, as a run killed before its decision does;
    /// and forgets what nothing waits for any more. A decision that was taken completes them
    /// (`CompleteDecidedChanges`).
    void TakeBackUndecidedChanges() {
        const ConnectionPtr connection = Connect();
        const std::optional<OwnRows> expected = ReadOwnRows(*connection, c_expected, "token, stores");
        if (!expected)
            return;
        for (int row = 0; row < expected->rows.RowCount(); ++row) {
            const String token = expected->rows.Text(row, 0);
            Connection settling(Properties(), Path());
            try {
                settling.Run("BEGIN");
                if (!TakesAdvisoryLock(settling, "pg_try_advisory_xact_lock", c_expectedLocks, token)) {
                    settling.RollBack();
                    continue;  // The transaction that is to keep the decision has not ended.
                }
                bool settled = true;
                if (!IsDecided(settling, token)) {
                    for (const String& store : Split(expected->rows.Text(row, 1), '\n')) {
                        if (!store.empty())
                            settled = RollBackPreparedIn(store, token) && settled;
                    }
                }
                if (settled)
                    settling.Run(kessaline::Format("DELETE FROM {} WHERE token = $1", expected->table), {token});
                settling.Commit();
            } catch (const Error& error) {
                if (error.IsCancellation())
                    throw;
                // Left to the next open.
            }
        }
    }

    /// Whether the prepared transactions that the database of `connectionFile` holds for the decision `token`, which
    /// was not taken, are rolled back now, or gone already; not while a process settles one.
    bool RollBackPreparedIn(const String& connectionFile, StringView token) const {
        const std::unique_ptr<Connection> reached = ReachWaiting(connectionFile);
        if (!reached)
            return false;
        Connection& connection = *reached;
        const std::optional<OwnDecisions> own = FindOwnDecisions(connection, c_prepared);
        if (!own || !own->written)
            return true;
        // Each record names the token of the decision that its change waits for.
        const SqlResult waiting = connection.Run(
            kessaline::Format("SELECT gid FROM {} WHERE strpos(record, $1) > 0", own->table), {String(token)});
        bool settled = true;
        for (int row = 0; row < waiting.RowCount(); ++row) {
            const String gid = waiting.Text(row, 0);
            if (!TakesAdvisoryLock(connection, "pg_try_advisory_lock", c_preparedLocks, gid)) {
                settled = false;
                continue;
            }
            SettlePrepared(connection, gid, false);
        }
        return settled;
    }

    /// Another database whose change waits for a decision kept here, reached to settle that change; null where it
    /// cannot be reached now, which a run is told once, with what to do: the change waits there, holding the locks of
    /// its tables, until an open here or there reaches it. One found out of reach is not tried again for a while, so
    /// that the opens of a run meanwhile do not each wait for it.
    std::unique_ptr<Connection> ReachWaiting(const String& connectionFile) const {
        using Clock = std::chrono::steady_clock;
        constexpr auto c_retryAfter = std::chrono::seconds(60);
        static std::mutex mutex;
        static std::map<String, Clock::time_point> outOfReach;
        static std::set<String> told;
        const std::filesystem::path file = std::filesystem::absolute(connectionFile).lexically_normal();
        {
            const std::scoped_lock lock(mutex);
            if (const auto found = outOfReach.find(file); found != outOfReach.end()) {
                if (Clock::now() - found->second < c_retryAfter)
                    return nullptr;
                outOfReach.erase(found);
            }
        }
        try {
            ConnectionProperties properties = ConnectionProperties::Read(connectionFile);
            properties.connectTimeout = c_settlingConnectTimeout;
            return std::make_unique<Connection>(properties, connectionFile);
        } catch (const Error& error) {
            if (error.IsCancellation())
                throw;
            const std::scoped_lock lock(mutex);
            outOfReach[file] = Clock::now();
            if (!told.contains(file) &&
                ReadNotices::PostToRun(
                    {0, kessaline::Format("{} keeps the decision of a run that was killed, whose change in {} waits "
                                          "for it there, holding the locks of its tables, but {} cannot be reached "
                                          "now. {} Start its server or mend its connection file: the next open of "
                                          "either database that reaches it settles the change.",
                                          Path(), connectionFile, connectionFile, error.what())}))
                told.insert(file);
            return nullptr;
        }
    }

    /// Settles the prepared transactions of the user here whose processes are gone, each by the decision that its
    /// record names: committed where it was taken, rolled back where it was not, left where that cannot be told now.
    void CompletePreparedChanges() {
        const ConnectionPtr connection = Connect();
        const std::optional<OwnRows> records = ReadOwnRows(*connection, c_prepared, "gid, record");
        if (!records)
            return;
        for (int row = 0; row < records->rows.RowCount(); ++row) {
            const String gid = records->rows.Text(row, 0);
            // A session of its own, whose locks end with it.
            Connection settling(Properties(), Path());
            try {
                if (!TakesAdvisoryLock(settling, "pg_try_advisory_lock", c_preparedLocks, gid))
                    continue;  // Its process lives, and settles it itself.
                if (settling.Run("SELECT 1 FROM pg_prepared_xacts WHERE gid = $1", {gid}).RowCount() == 0) {
                    ForgetPrepared(settling, gid);
                    continue;
                }
                if (const std::optional<bool> decided = DecidePrepared(records->rows.Text(row, 1)))
                    SettlePrepared(settling, gid, *decided);
            } catch (const Error& error) {
                if (error.IsCancellation())
                    throw;
                // Left to the next open.
            }
        }
    }

    bool m_writable;
    mutable std::optional<bool> m_holdsPrepared;
    OpenObjects<PostgresTable> m_tables;
};

DatabaseOpenSettler& OpenSettler() {
    static DatabaseOpenSettler settler;
    return settler;
}

}  // namespace

void SetDatabaseOpenSettler(DatabaseOpenSettler settler) {
    OpenSettler() = std::move(settler);
}

WorkspaceFactory PostgresWorkspaceFactory() {
    return {.format = DataFormat::Database,
            .isContainer = [](const String&, StringView extension) { return extension == "brv"; },
            .open = [](const String& path) -> WorkspacePtr {
                // A file for a closed platform is refused as such, before anything else.
                const ConnectionFile file =
                    OnFailure(msg::CannotOpen(path), [&] { return ConnectionFile::Read(path); });
                if (file.Platform() != "postgresql")
                    ConnectionProperties::Of(file, path);
                const auto workspace =
                    OnFailure(msg::CannotOpen(path), [&] { return std::make_shared<PostgresWorkspace>(path); });
                if (const DatabaseOpenSettler& settle = OpenSettler();
                    settle && workspace->IsWritable() && !JoinedTransaction::Of(workspace->Properties()))
                    settle(*workspace);
                return workspace;
            }};
}

}  // namespace kessaline
