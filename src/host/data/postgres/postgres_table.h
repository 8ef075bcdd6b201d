#pragma once

#include <atomic>
#include <mutex>

#include "host/data/computed_defaults.h"
#include "host/data/description_keeping.h"
#include "host/data/feature_dataset.h"
#include "host/data/postgres/relation_rows.h"
#include "host/data/postgres/stored_relation.h"
#include "host/data/table_writer.h"
#include "host/data/versioning/engine.h"
#include "host/data/workspace.h"
#include "platform/messages.h"

namespace kessaline {

struct JoinedSet;

/// While one lives, whatever its run does in one database, on its own thread and on those that it hands work to,
/// through any workspace and any login that reaches that database as the same user, goes through one session in one
/// transaction, which only `Commit` commits: the change of a run whose commits there join one (`CommitGroup`), so that
/// the run sees its own new tables and never waits for the locks that it holds itself. The threads take turns in the
/// session. A transaction that the run began apart before, such as that of a table that it was writing already,
/// becomes this one where it is the first to end (`CommitJoining`); one that ends after another has begun this one
/// commits on its own.
class JoinedTransaction {
public:
    JoinedTransaction(ConnectionProperties properties, String path);
    /// Rolls back what was not committed.
    ~JoinedTransaction();
    JoinedTransaction(const JoinedTransaction&) = delete;
    JoinedTransaction& operator=(const JoinedTransaction&) = delete;

    /// The run's, on this thread, for the database that `properties` reach; `path`, for messages, is of their file.
    static JoinedTransaction* Of(const ConnectionProperties& properties, const String& path = {});
    /// Commits `transaction`, begun in the database of `properties`, or leaves it to the run's joined transaction
    /// there, to commit with it, where that has begun no session of its own yet.
    static void CommitJoining(const ConnectionPtr& transaction, const ConnectionProperties& properties);

    /// The session in which to publish a new table that `transaction`, begun in the database of `properties`, holds
    /// as `draft`: that one, unless the run's joined transaction there has a session of its own, in which case the
    /// draft commits apart, hidden (`c_awaitingDraft`) and locked for it, and the session is that one's, which makes
    /// it the table.
    static ConnectionPtr PublishingSession(ConnectionPtr transaction, const ConnectionProperties& properties,
                                           const RelationName& draft);
    /// Drops the drafts that a killed run committed apart, which no run publishes any more.
    static void DropAbandonedDrafts(Connection& connection);

    /// The session, which begins the transaction at its first use.
    ConnectionPtr Session();
    /// Throws, having rolled it all back, where a part of it failed.
    void Commit();
    /// Ends it as the server's prepared transaction `gid` (`Connection::PrepareEnclosure`); false where it has begun
    /// no session, having changed nothing.
    bool Prepare(StringView gid);
    /// Whether the run's joined transactions on this thread reach another database too.
    bool JoinsOthers() const;
    /// The session where it has begun one, else null.
    ConnectionPtr Begun();

private:
    ConnectionProperties m_properties;
    String m_path;
    /// The database and the user, as the server names them.
    String m_reached;
    std::shared_ptr<JoinedSet> m_set;
    std::mutex m_mutex;
    ConnectionPtr m_session;
    bool m_draftsApart = false;
};

/// Whether the server of `connection` lets a transaction wait prepared (max_prepared_transactions above 0).
bool HoldsPrepared(Connection& connection);

/// A workspace with a server behind it. Each cursor, edit and new table has a session and a transaction of its own,
/// so they end independently; only while a run shares a transaction with the edits (`SharedTransaction`), or joins its
/// commits there (`JoinedTransaction`), do they write in that one.
class ServerWorkspace : public Workspace {
public:
    explicit ServerWorkspace(String path) : ServerWorkspace(path, ConnectionProperties::Read(path)) {}
    ServerWorkspace(String path, ConnectionProperties properties)
        : m_path(std::move(path)),
          m_properties(std::move(properties)),
          m_versions([this] { return Connect(); }, m_path, m_properties.version, m_properties.historical) {}

    String Path() const override { return m_path; }
    /// A session of its own, or the enclosure's while one is held, or this thread's joined transaction's.
    ConnectionPtr Connect() const;
    ConnectionPtr BeginReading() const { return Begin("BEGIN READ ONLY"); }
    ConnectionPtr BeginWriting() const { return Begin("BEGIN"); }
    /// The versions of the database, and the one that this workspace reads and edits in.
    VersionEngine& Versioning() { return m_versions; }
    const ConnectionProperties& Properties() const { return m_properties; }

    /// From now on every session of the workspace is one, in one transaction (`Connection::Enclose`): what is read
    /// sees what was written before, new tables included, and nothing is seen elsewhere or kept until
    /// `CommitEnclosure`. Without it, or after `AbandonEnclosure`, nothing of it is kept. Where this thread's run has a
    /// joined transaction in the database (`JoinedTransaction`), the enclosure is a part of that one, which
    /// `CommitEnclosure` leaves to commit with it.
    void Enclose();
    void CommitEnclosure();
    void AbandonEnclosure() noexcept;

private:
    ConnectionPtr Begin(const String& statement) const;

    String m_path;
    ConnectionProperties m_properties;
    VersionEngine m_versions;
    std::shared_ptr<SharedTransaction> m_enclosure;
    /// Whether the enclosure lies within a joined transaction, and its savepoint there.
    bool m_enclosureJoins = false;
    std::optional<String> m_enclosurePart;
};

/// What tables, views and queries have in common.
class RelationTable : public Table {
public:
    explicit RelationTable(std::shared_ptr<ServerWorkspace> server) : m_server(std::move(server)) {}

    WorkspacePtr GetWorkspace() const override { return m_server; }
    const TableSchema& Schema() const override { return GetRelation().schema; }
    WKSEnvelope Extent() const override {
        return NamingLocks([&] { return MeasureShapes(*Reader(), GetRelation()); });
    }
    /// Whether the column of the field keeps instants, which are read and written in UTC.
    bool KeepsInstants(int field) const { return kessaline::KeepsInstants(GetRelation(), field); }
    /// Whether the column of the field keeps days without a time of day ("date").
    bool KeepsDaysOnly(int field) const { return kessaline::KeepsDaysOnly(GetRelation(), field); }
    /// Whether its shape column keeps arcs and curves, as a column of another program's may not.
    bool KeepsCurves() const { return HoldsCurves(GetRelation().shapes); }

protected:
    virtual const Relation& GetRelation() const = 0;
    /// A session in a transaction.
    virtual ConnectionPtr Reader() const { return m_server->BeginReading(); }

    CursorPtr Scan(const ScanRequest& request) const override {
        return NamingLocks([&] { return ScanRelation(Reader(), GetRelation(), request); });
    }
    std::optional<int64_t> StoredRowCount() const override {
        return NamingLocks([&] { return CountRows(*Reader(), GetRelation()); });
    }
    /// Does `read`, naming this table where a lock that another session holds on it stops the read: the server's
    /// report names none.
    template <class Read>
    auto NamingLocks(Read&& read) const -> decltype(read()) {
        try {
            return read();
        } catch (const Error& error) {
            if (error.GetMessage().id != msg::CannotLockSchema.id)
                throw;
            throw Error(msg::CannotLockSchema(ShownPath(Path())), error.Status());
        }
    }
    /// The server looks up a column of uuids.
    std::optional<IdSet> LookUpGuids(int field, std::span<const Guid> guids) const override;

    std::shared_ptr<ServerWorkspace> m_server;
};

/// A table or a view.
class PostgresTable final : public RelationTable, public DescriptionKeeping, public ComputedDefaults {
public:
    PostgresTable(std::shared_ptr<ServerWorkspace> server, RelationName name)
        : RelationTable(std::move(server)), m_stored{.name = std::move(name)} {}

    String Name() const override { return m_stored.name.name; }
    String Path() const override { return m_server->Path() + '/' + m_stored.name.Text(); }
    std::vector<TableIndex> Indexes() const override { return {m_stored.indexes.begin(), m_stored.indexes.end()}; }
    bool CanEdit() const override { return m_stored.hasKey && m_stored.mayWrite && !m_unshared && !PastRows(); }
    /// Its user may only read it, or it shows rows of the past.
    Message NotEditableMessage() const override;
    bool IsOwnedByUser() const override { return m_stored.owned; }
    bool IsRegistered() const { return m_stored.registered; }
    bool IsVersioned() const override { return m_registration.has_value(); }
    StringArray ConflictFilters() const override { return m_registration ? m_registration->filters : StringArray{}; }
    /// Our notes keep the grid sizes, and only a table that holds them has any.
    bool IsGridless() const override { return !m_stored.canKeepNotes; }
    /// Where our notes on it in the comment on its id column cannot be read, or a domain that its fields hold to.
    String DamagedDefinition() const override;
    /// An edit holds a lock on the table that lets others only read.
    bool IsBeingEditedAnywhere() const override;

    /// Reads the description anew.
    void Reload() { ReadDescription(*Reader()); }
    std::shared_ptr<const void> KeepDescription() override;
    void LeaveToDefaults(std::span<const int> fields) override;
    /// Whether a `KeepDescription` is held, so that opening it again does not read the description anew.
    bool KeepsDescription() const { return m_descriptionKept > 0; }

    WKSEnvelope Extent() const override {
        RequireReadable();
        return RelationTable::Extent();
    }

private:
    class Editor;
    class VersionedEditor;

    void ReadDescription(Connection& connection);
    /// What it shows, when that is the rows of a moment of its history or of a past state of its versions.
    std::optional<String> PastRows() const;
    const Relation& GetRelation() const override { return m_stored; }
    ConnectionPtr Reader() const override;
    CursorPtr Scan(const ScanRequest& request) const override {
        RequireReadable();
        return RelationTable::Scan(request);
    }
    std::optional<int64_t> StoredRowCount() const override {
        RequireReadable();
        return RelationTable::StoredRowCount();
    }
    std::optional<int64_t> CountOfIds(const IdSet& ids) const override;
    /// Throws, saying what to do, where the user may read the table but not the tables of its versions.
    void RequireReadable() const;
    /// What makes the tables of its versions share its privileges, where nothing can.
    String HowToShare() const;
    /// Why it cannot be edited, having no key, and what to do.
    String WithoutKey() const;
    std::unique_ptr<TableEditor> BeginEdit() override;
    /// Edits in the workspace's version, as a new state of it.
    std::unique_ptr<TableEditor> MakeVersionedEditor();

    StoredRelation m_stored;
    /// For a table registered as versioned: its rows are those that the workspace's version sees.
    std::optional<Registration> m_registration;
    /// The tables of its versions do not grant the user what it does, and nothing can make them follow.
    bool m_unshared = false;
    /// Of those, the user may not even read them.
    bool m_unreadable = false;
    TableEditor* m_editor = nullptr;
    std::function<ConnectionPtr()> m_editSession;
    std::atomic<int> m_descriptionKept = 0;
};

/// A new table that takes the place of any of its name. `schema` has the id field and the shape field too.
/// `beforePublishing`, if given, runs in the transaction that publishes it, just before the commit: this thread's
/// joined transaction in the database of `database`, where there is one (`JoinedTransaction`).
std::unique_ptr<StagedTable> StagePostgresTable(ConnectionPtr transaction, RelationName name, const TableSchema& schema,
                                                std::span<const TableIndex> indexes, bool registered,
                                                std::function<void(Connection&)> beforePublishing,
                                                const ConnectionProperties& database,
                                                std::function<void()> onPublished);

}  // namespace kessaline
