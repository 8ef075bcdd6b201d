#include "host/data/postgres/postgres_table.h"

#include <map>
#include <mutex>
#include <set>

#include "host/data/edit_session.h"
#include "host/data/feature_dataset.h"
#include "host/data/files/file_stage.h"
#include "host/data/lock_waits.h"
#include "host/data/postgres/catalogue.h"
#include "host/data/read_notices.h"
#include "host/data/where_clause.h"
#include "platform/carried_state.h"
#include "platform/messages.h"

namespace kessaline {

/// The joined transactions of a run, one for each database, which the threads that it hands work to share with it.
struct JoinedSet {
    std::mutex mutex;
    std::vector<JoinedTransaction*> joined;
    /// Whether the run was told which of its several databases cannot wait prepared.
    bool databasesTold = false;
};

namespace {

/// The database, as sessions that may share a transaction see it.
auto DatabaseOf(const ConnectionProperties& properties) {
    return std::tie(properties.host, properties.port, properties.database, properties.user);
}

/// The database that a login reaches and the user that it logs in as, as the server names them, so that logins that
/// name the server otherwise, as "localhost" and "127.0.0.1" do, or two paths of the folder of its socket, are one: the
/// identifier of the server's data, where the user may read it, with the moment the server started and its port,
/// which a copy of the data on another server does not share; the database's oid; the user.
constexpr const char* c_reachedSql =
    "SELECT concat_ws('/', CASE WHEN has_function_privilege('pg_control_system()', 'EXECUTE') THEN (SELECT "
    "system_identifier::text FROM pg_control_system()) END, pg_postmaster_start_time(), current_setting('port'), "
    "d.oid, session_user) FROM pg_database d WHERE d.datname = current_database()";

/// Asked of the server once in the process for each login.
String Reached(const ConnectionProperties& properties, const String& path) {
    static std::mutex mutex;
    static std::map<ConnectionProperties, String> known;
    {
        const std::scoped_lock lock(mutex);
        if (const auto found = known.find(properties); found != known.end())
            return found->second;
    }
    const String reached = Connection::Borrow(properties, path)->Run(c_reachedSql).Text(0, 0);
    const std::scoped_lock lock(mutex);
    return known.emplace(properties, reached).first->second;
}

thread_local std::shared_ptr<JoinedSet> t_joined;

std::shared_ptr<JoinedSet>& OwnJoined() {
    if (!t_joined)
        t_joined = std::make_shared<JoinedSet>();
    return t_joined;
}

/// The work that a run hands to other threads writes in the run's joined transactions, so that no thread of the run
/// waits for the locks that another holds in them: a thread that lends its set has one first. The run outlives the
/// work that it hands on.
[[maybe_unused]] const bool c_carried = CarryToOtherThreads<SharedSlotCarrier<&OwnJoined>>();

}  // namespace

JoinedTransaction::JoinedTransaction(ConnectionProperties properties, String path)
    : m_properties(std::move(properties)),
      m_path(std::move(path)),
      m_reached(Reached(m_properties, m_path)),
      m_set(OwnJoined()) {
    std::vector<std::pair<ConnectionProperties, String>> databases;
    {
        const std::scoped_lock lock(m_set->mutex);
        m_set->joined.push_back(this);
        // The run's changes of several databases wait prepared for one decision, where their servers let them.
        if (!m_set->databasesTold) {
            std::set<String> reached;
            for (const JoinedTransaction* joined : m_set->joined) {
                if (reached.insert(joined->m_reached).second)
                    databases.emplace_back(joined->m_properties, joined->m_path);
            }
            m_set->databasesTold = databases.size() > 1;
            if (!m_set->databasesTold)
                databases.clear();
        }
    }
    for (const auto& [other, otherPath] : databases) {
        try {
            if (!HoldsPrepared(*Connection::Borrow(other, otherPath)))
                ReadNotices::PostToRun(
                    {0, Format("The server of {} holds no prepared transactions (its max_prepared_transactions is 0), "
                               "so where the run's change there is not the one that decides for the run's databases, "
                               "it commits right after that one: a kill between the two commits leaves {} without "
                               "the run's outputs.",
                               ShownPath(otherPath), ShownPath(otherPath))});
        } catch (const Error&) {
            // Its change is refused when it is made.
        }
    }
}

JoinedTransaction::~JoinedTransaction() {
    {
        const std::scoped_lock lock(m_set->mutex);
        std::erase(m_set->joined, this);
    }
    if (!m_session)
        return;
    m_session->AbandonEnclosure();
    // Drafts that were to become tables in it.
    if (m_draftsApart) {
        try {
            DropAbandonedDrafts(*Connection::Borrow(m_properties, m_path));
        } catch (const Error&) {
            // Left to the next open of the database.
        }
    }
}

JoinedTransaction* JoinedTransaction::Of(const ConnectionProperties& properties, const String& path) {
    const std::shared_ptr<JoinedSet> set = t_joined;
    if (!set)
        return nullptr;
    {
        const std::scoped_lock lock(set->mutex);
        if (set->joined.empty())
            return nullptr;
        // A login named as the transaction's is its, without asking the server.
        for (JoinedTransaction* joined : set->joined) {
            if (DatabaseOf(joined->m_properties) == DatabaseOf(properties))
                return joined;
        }
    }
    const String reached = Reached(properties, path.empty() ? properties.database : path);
    const std::scoped_lock lock(set->mutex);
    const auto found = std::ranges::find_if(
        set->joined, [&](const JoinedTransaction* joined) { return joined->m_reached == reached; });
    return found == set->joined.end() ? nullptr : *found;
}

void JoinedTransaction::CommitJoining(const ConnectionPtr& transaction, const ConnectionProperties& properties) {
    if (!transaction->IsEnclosed()) {
        if (JoinedTransaction* joined = Of(properties)) {
            const std::scoped_lock lock(joined->m_mutex);
            if (!joined->m_session) {
                transaction->Enclose();
                joined->m_session = transaction;
            }
        }
    }
    transaction->Commit();
}

namespace {

/// The advisory locks of drafts that wait for a joined transaction, by the hash of their names.
constexpr int c_draftLocks = 0x6b657373;

}  // namespace

ConnectionPtr JoinedTransaction::PublishingSession(ConnectionPtr transaction, const ConnectionProperties& properties,
                                                   const RelationName& draft) {
    JoinedTransaction* joined = transaction->IsEnclosed() ? nullptr : Of(properties);
    const ConnectionPtr session = joined ? joined->Begun() : nullptr;
    if (!session)
        return transaction;
    // Locked before it commits, so that no open of the database takes it for one that a killed run left.
    session->Run(Format("SELECT pg_advisory_xact_lock({}, hashtext($1))", c_draftLocks), {draft.Text()});
    transaction->Run(Format("COMMENT ON TABLE {} IS '{}'", draft.Sql(), c_awaitingDraft));
    transaction->Commit();
    joined->m_draftsApart = true;
    return session;
}

void JoinedTransaction::DropAbandonedDrafts(Connection& connection) {
    const SqlResult drafts = connection.Run(
        "SELECT n.nspname || '.' || c.relname, format('%I.%I', n.nspname, c.relname) FROM pg_class c "
        "JOIN pg_namespace n ON n.oid = c.relnamespace WHERE c.relkind = 'r' AND starts_with(c.relname, 'draft_') "
        "AND pg_has_role(c.relowner, 'USAGE') AND obj_description(c.oid, 'pg_class') = $1",
        {String(c_awaitingDraft)});
    for (int row = 0; row < drafts.RowCount(); ++row) {
        try {
            connection.Run("BEGIN");
            if (connection
                    .Run(Format("SELECT pg_try_advisory_xact_lock({}, hashtext($1))", c_draftLocks),
                         {drafts.Text(row, 0)})
                    .Boolean(0, 0))
                connection.Run("DROP TABLE IF EXISTS " + drafts.Text(row, 1));
            connection.Commit();
        } catch (const Error&) {
            // Left to the next open.
            connection.RollBack();
        }
    }
}

ConnectionPtr JoinedTransaction::Session() {
    const std::scoped_lock lock(m_mutex);
    if (!m_session) {
        ConnectionPtr session = Connection::Borrow(m_properties, m_path);
        session->Run("BEGIN");
        session->Enclose();
        m_session = std::move(session);
    }
    return m_session;
}

ConnectionPtr JoinedTransaction::Begun() {
    const std::scoped_lock lock(m_mutex);
    return m_session;
}

void JoinedTransaction::Commit() {
    ConnectionPtr session;
    {
        const std::scoped_lock lock(m_mutex);
        session = std::exchange(m_session, nullptr);
    }
    if (session)
        session->CommitEnclosure();
}

bool HoldsPrepared(Connection& connection) {
    return connection.Run("SELECT current_setting('max_prepared_transactions')::int > 0").Boolean(0, 0);
}

bool JoinedTransaction::Prepare(StringView gid) {
    ConnectionPtr session;
    {
        const std::scoped_lock lock(m_mutex);
        session = std::exchange(m_session, nullptr);
    }
    if (!session)
        return false;
    session->PrepareEnclosure(gid);
    return true;
}

bool JoinedTransaction::JoinsOthers() const {
    const std::scoped_lock lock(m_set->mutex);
    return std::ranges::any_of(m_set->joined,
                               [&](const JoinedTransaction* joined) { return joined->m_reached != m_reached; });
}

ConnectionPtr ServerWorkspace::Connect() const {
    if (m_enclosure)
        return m_enclosure->connection;
    if (JoinedTransaction* joined = JoinedTransaction::Of(m_properties, m_path))
        return joined->Session();
    return Connection::Borrow(m_properties, m_path);
}

ConnectionPtr ServerWorkspace::Begin(const String& statement) const {
    ConnectionPtr connection = Connect();
    // One transaction is under way in it already.
    if (!connection->IsEnclosed())
        connection->Run(statement);
    return connection;
}

void ServerWorkspace::Enclose() {
    // Within the run's joined transaction the enclosure is a part of that, which commits with the run's change, and
    // which is undone alone where nothing else wrote since it began, or else undoes the whole change.
    m_enclosurePart.reset();
    ConnectionPtr connection;
    JoinedTransaction* joined = JoinedTransaction::Of(m_properties, m_path);
    m_enclosureJoins = joined != nullptr;
    if (joined) {
        connection = joined->Session();
        m_enclosurePart = connection->BeginPart();
    } else {
        connection = BeginWriting();
        connection->Enclose();
    }
    m_enclosure = std::make_shared<SharedTransaction>(SharedTransaction{.connection = std::move(connection)});
    // Edits of tables and of versions take part in it as they would in a run's shared transaction.
    m_versions.ShareWrites(m_enclosure);
}

void ServerWorkspace::CommitEnclosure() {
    const std::shared_ptr<SharedTransaction> enclosure = std::exchange(m_enclosure, nullptr);
    const std::optional<String> part = std::exchange(m_enclosurePart, std::nullopt);
    const bool joins = std::exchange(m_enclosureJoins, false);
    Connection& connection = *enclosure->connection;
    if (enclosure->undone) {
        joins ? connection.UndoPart(part) : connection.AbandonEnclosure();
        throw Error(
            kessaline::Format("An edit of {} was undone, so nothing of the run was kept there.", ShownPath(m_path)));
    }
    if (!joins)
        return connection.CommitEnclosure();
    connection.KeepPart(part);
    // What failed in it fails the run's change, which then commits nothing.
    connection.Commit();
}

void ServerWorkspace::AbandonEnclosure() noexcept {
    const std::optional<String> part = std::exchange(m_enclosurePart, std::nullopt);
    const bool joins = std::exchange(m_enclosureJoins, false);
    if (const std::shared_ptr<SharedTransaction> enclosure = std::exchange(m_enclosure, nullptr))
        joins ? enclosure->connection->UndoPart(part) : enclosure->connection->AbandonEnclosure();
}

bool PostgresTable::IsBeingEditedAnywhere() const {
    if (IsBeingEdited())
        return true;
    const SqlResult locks = m_server->Connect()->Run(
        "SELECT 1 FROM pg_locks l JOIN pg_class c ON c.oid = l.relation JOIN pg_namespace n ON n.oid = c.relnamespace "
        "WHERE l.locktype = 'relation' AND n.nspname = $1 AND c.relname = $2 AND l.mode = 'ShareRowExclusiveLock' "
        "AND l.granted AND l.pid <> pg_backend_pid()",
        {m_stored.name.schema, m_stored.name.name});
    return locks.RowCount() > 0;
}

/// One transaction, under a lock that lets others read but not write.
class PostgresTable::Editor final : public TableEditor, public ComputedDefaults {
public:
    explicit Editor(PostgresTable& table)
        : m_table(table),
          m_stored(table.m_stored),
          m_before(table.m_stored),
          m_shared(table.m_server->Versioning().SharedWrites()),
          m_connection(m_shared ? m_shared->connection : table.m_server->BeginWriting()),
          m_part(m_shared ? std::nullopt : m_connection->BeginPart()) {
        try {
            const Connection::Speaking own(*m_connection, m_part);
            Lock();
            Reread();
            if (m_stored.columns != m_before.columns || m_stored.types != m_before.types) {
                RefuseChangedFields(table.Path());
                m_before = m_stored;
            }
        } catch (...) {
            if (!m_shared)
                m_connection->UndoPart(m_part);
            throw;
        }
        table.m_editor = this;
        table.m_editSession = [this] { return Session(); };
    }

    ~Editor() override {
        m_table.m_editor = nullptr;
        if (m_committed)
            return;
        m_stored = m_before;
        if (m_shared) {
            m_shared->undone = true;
            return;
        }
        // A cursor may keep the session, which must not keep the lock; in a joined transaction only the edit's own
        // work goes.
        m_connection->UndoPart(m_part);
    }

    /// With all rows so far sent.
    const ConnectionPtr& Session() {
        const Connection::Speaking own(*m_connection, m_part);
        m_loader.Flush(*m_connection, m_stored);
        return m_connection;
    }

    ObjectId Insert(const Row& row) override {
        const Connection::Speaking own(*m_connection, m_part);
        // The lock keeps other writers out, so ids can be counted here and the rows loaded in bulk.
        const ObjectId oid = m_lastId ? *m_lastId + 1 : NextId(*Session(), m_stored);
        m_loader.Add(m_stored, row, oid);
        CountDroppedTimes(m_stored, row, std::nullopt, m_droppedTimes);
        m_lastId = oid;
        if (m_loader.IsFull())
            Session();
        return oid;
    }

    void LeaveToDefaults(std::span<const int> fields) override {
        Session();
        m_loader.LeaveToDefaults(m_stored, fields);
    }

    void Update(const Row& row, std::span<const int> fields, bool withShape) override {
        const Connection::Speaking own(*m_connection, m_part);
        SqlParameters values{std::to_string(row.oid)};
        StringArray settings;
        const auto set = [&](int field, std::optional<String> value) {
            values.push_back(std::move(value));
            settings.push_back(kessaline::Format("{} = ${}", m_stored.columns[field], values.size()));
        };
        for (const int field : fields)
            set(field, SqlText(row[field]));
        if (withShape)
            set(*m_stored.ShapeField(), SqlText(row.shape, m_stored.shapes));
        Session()->ChangeOneRow(
            kessaline::Format("UPDATE {} SET {} WHERE {} = $1", m_stored.source, Join(settings, ", "), IdColumn()),
            values, ShownPath(m_table.Path()));
        CountDroppedTimes(m_stored, row, fields, m_droppedTimes);
    }

    void Delete(ObjectId oid) override {
        const Connection::Speaking own(*m_connection, m_part);
        Session()->ChangeOneRow(kessaline::Format("DELETE FROM {} WHERE {} = $1", m_stored.source, IdColumn()),
                                {std::to_string(oid)}, ShownPath(m_table.Path()));
    }

    void DeleteAll() override {
        const Connection::Speaking own(*m_connection, m_part);
        Session()->Run("DELETE FROM " + m_stored.source);
    }

    bool MayDelete() override {
        const Connection::Speaking own(*m_connection, m_part);
        if (!m_mayDelete)
            m_mayDelete = Session()
                              ->Run("SELECT has_table_privilege($1::regclass, 'DELETE')", {m_stored.name.Sql()})
                              .Boolean(0, 0);
        return *m_mayDelete;
    }

    void AddField(const Field& field) override {
        const Connection::Speaking own(*m_connection, m_part);
        Field filled = field;
        filled.defaultValue = field.EmptyValue();
        Alter("ADD COLUMN " + ColumnDeclaration(filled));
        if (field.defaultValue.IsNull() && !filled.defaultValue.IsNull())
            Alter(kessaline::Format("ALTER COLUMN {} DROP DEFAULT", QuoteIdentifier(StoredName(field.name))));
        m_stored.schema.fields.push_back(field);
        SchemaChanged();
    }

    void AlterField(int field, const Field& definition) override {
        const Connection::Speaking own(*m_connection, m_part);
        const Field old = m_stored.schema.fields[field];
        if (!m_stored.canKeepNotes && (old.alias != definition.alias || old.domain != definition.domain))
            throw Error(kessaline::Format(
                "Only the owner of {} can give it an alias or a domain, and only while its id column has no comment.",
                m_table.Path()));
        const String column = m_stored.columns[field], renamed = QuoteIdentifier(StoredName(definition.name));
        const auto alter = [&](const String& change) {
            Alter(kessaline::Format("ALTER COLUMN {} {}", column, change));
        };
        const bool newDefault = old.defaultValue != definition.defaultValue;
        if (newDefault || old.type != definition.type)
            alter("DROP DEFAULT");
        // The type changes only while all values are null.
        if (old.type != definition.type || old.length != definition.length)
            alter("TYPE " + ColumnTypeOf(definition) + (old.type == definition.type ? "" : " USING NULL"));
        if (!definition.defaultValue.IsNull() && (newDefault || old.type != definition.type))
            alter("SET DEFAULT " + DefaultSql(definition.defaultValue));
        if (old.nullable != definition.nullable)
            alter(definition.nullable ? "DROP NOT NULL" : "SET NOT NULL");
        if (old.name != definition.name && column != renamed)
            Alter(kessaline::Format("RENAME COLUMN {} TO {}", column, renamed));
        m_stored.schema.fields[field] = definition;
        SchemaChanged();
    }

    void DeleteField(int field) override {
        const Connection::Speaking own(*m_connection, m_part);
        Alter("DROP COLUMN " + m_stored.columns[field]);
        Reread();
    }

    void AddIndex(const TableIndex& index) override {
        const Connection::Speaking own(*m_connection, m_part);
        CreateIndex(*Session(), m_stored, m_stored.name, index);
        // Our notes keep the grid sizes of a spatial index.
        if (index.spatial && m_stored.canKeepNotes)
            WriteNotes(*Session(), m_stored, m_stored.registered, index.grid);
        Reread();
    }

    void DeleteIndex(StringView name) override {
        const Connection::Speaking own(*m_connection, m_part);
        const auto found = std::ranges::find(m_stored.indexes, name, &TableIndex::name);
        if (found->spatial && m_stored.canKeepNotes)
            WriteNotes(*Session(), m_stored, m_stored.registered);
        const String& stored = found->storedName;
        // The index of a constraint goes only with it.
        Alter("DROP CONSTRAINT IF EXISTS " + QuoteIdentifier(stored));
        Session()->Run("DROP INDEX IF EXISTS " + RelationName{m_stored.name.schema, stored}.Sql());
        Reread();
    }

    void SetSpatialReference(const SpatialReference& reference) override {
        const Connection::Speaking own(*m_connection, m_part);
        Alter(SpatialReferenceChange(*Session(), m_stored, reference, m_table.Path()));
        m_stored.schema.geometry.spatialReference = reference;
        SchemaChanged();
    }

    void SetSubtypes(const Subtypes& subtypes) override {
        if (!m_stored.canKeepNotes)
            throw Error(kessaline::Format(
                "Only the owner of {} can give it subtypes, and only while its id column has no comment.",
                m_table.Path()));
        m_stored.schema.subtypes = subtypes;
        SchemaChanged();
    }

    void SetEditorTracking(const EditorTracking& tracking) override {
        if (!m_stored.canKeepNotes)
            throw Error(kessaline::Format(
                "Only the owner of {} can have its editors tracked, and only while its id column has no comment.",
                m_table.Path()));
        m_stored.schema.tracking = tracking;
        SchemaChanged();
    }

    void SetFeatureType(FeatureType type, const String& annotation) override {
        if (!m_stored.canKeepNotes)
            throw Error(kessaline::Format(
                "Only the owner of {} can make it annotation, and only while its id column has no comment.",
                m_table.Path()));
        m_stored.schema.featureType = type;
        m_stored.schema.annotation = annotation;
        SchemaChanged();
    }

    /// The extent is measured whenever it is asked for; what the server keeps is the planner's estimate.
    void RecalculateExtent() override {
        const Connection::Speaking own(*m_connection, m_part);
        Session()->Run("ANALYZE " + m_stored.source);
    }

    void Finish() override {
        const Connection::Speaking own(*m_connection, m_part);
        if (m_lastId)
            ContinueIdsAfter(*Session(), m_stored, *m_lastId);
        Session()->Run("SET CONSTRAINTS ALL IMMEDIATE");
    }

    void Commit() override {
        const Connection::Speaking own(*m_connection, m_part);
        Session();
        if (!m_shared) {
            m_connection->KeepPart(m_part);
            JoinedTransaction::CommitJoining(m_connection, m_table.m_server->Properties());
        }
        m_committed = true;
        PostDroppedTimes(m_stored, m_table.Path(), m_droppedTimes);
    }

private:
    /// Waiting for the lock as long as it takes where the run waits for locks, but no longer than that in a
    /// transaction that goes on after it.
    void Lock() {
        const String table = m_stored.source;
        try {
            if (!WaitingForLocks::Active()) {
                m_connection->Run(kessaline::Format("LOCK TABLE {} IN SHARE ROW EXCLUSIVE MODE", table));
                return;
            }
            const String before = m_connection->Run("SHOW lock_timeout").Text(0, 0);
            m_connection->Run("SET LOCAL lock_timeout = 0");
            m_connection->Run(kessaline::Format("LOCK TABLE {} IN SHARE ROW EXCLUSIVE MODE", table));
            m_connection->Run("SELECT set_config('lock_timeout', $1, true)", {before});
        } catch (const Error& error) {
            throw error.GetMessage().id == msg::CannotLockSchema.id
                ? Error(msg::CannotLockSchema(ShownPath(m_table.Path())))
                : error;
        }
    }

    const String& IdColumn() const { return m_stored.columns[m_stored.IdField()]; }

    void Alter(const String& change) {
        Session()->Run(kessaline::Format("ALTER TABLE {} {}", m_stored.source, change));
    }

    void SchemaChanged() {
        const Connection::Speaking own(*m_connection, m_part);
        if (m_stored.canKeepNotes)
            WriteNotes(*m_connection, m_stored, m_stored.registered, m_stored.KeptGrid());
        Reread();
    }

    void Reread() { m_table.ReadDescription(*m_connection); }

    PostgresTable& m_table;
    StoredRelation& m_stored;
    StoredRelation m_before;
    std::shared_ptr<SharedTransaction> m_shared;
    ConnectionPtr m_connection;
    /// Its own part of a joined transaction.
    std::optional<String> m_part;
    RowLoader m_loader;
    std::optional<ObjectId> m_lastId;
    std::optional<bool> m_mayDelete;
    DroppedTimes m_droppedTimes;
    bool m_committed = false;
};

void PostgresTable::ReadDescription(Connection& connection) {
    // Copied, not moved, so that references to the fields hold while those stay the same.
    StoredRelation now = StoredRelation::Read(connection, m_stored.name);
    m_registration = FindRegistration(connection, now.name);
    // A grant or revoke on the table alone has reached the tables of its versions only once this has run.
    m_unshared = m_registration && !now.owned && PrivilegesDiffer(connection, *m_registration, now.name) &&
                 !FollowPrivileges(*m_server->Connect(), now.name);
    m_unreadable = m_unshared && !connection
                                      .Run("SELECT has_table_privilege($1::regclass, 'SELECT') AND "
                                           "has_table_privilege($2::regclass, 'SELECT')",
                                           {m_registration->adds.Sql(), m_registration->deletes.Sql()})
                                      .Boolean(0, 0);
    // The versions' rows are read by the planner's statistics of them, which tables that an earlier release wrote,
    // or another program, may lack.
    if (m_registration && !m_unreadable)
        AnalyzeGrownDeltas(connection, *m_registration);
    const std::optional<DateTime> moment = m_server->Versioning().Moment();
    now.composed = moment.has_value() || m_registration.has_value();
    if (moment) {
        now.source = RowsAtMoment(connection, now.name, now.columns, *moment);
    } else if (const std::optional<int64_t> state = m_server->Properties().state; m_registration && state) {
        now.source =
            kessaline::Format("({}) AS versioned", m_registration->VisibleRows(std::to_string(*state), {}, true));
    } else if (m_registration) {
        now.source = kessaline::Format(
            "({}) AS versioned",
            m_registration->VisibleRows(StateOfVersion(m_server->Versioning().CurrentVersionId()), {}, true));
    }
    m_stored = now;
    if (!m_stored.unreadable.empty())
        ReadNotices::PostToRun({0, kessaline::Format("{} The table is read as if it had none; a tool that would change "
                                                     "it is refused, so that what the text holds is not written over.",
                                                     m_stored.unreadable)});
}

void PostgresTable::LeaveToDefaults(std::span<const int> fields) {
    if (auto* const editor = dynamic_cast<ComputedDefaults*>(m_editor))
        editor->LeaveToDefaults(fields);
}

std::shared_ptr<const void> PostgresTable::KeepDescription() {
    ++m_descriptionKept;
    return {static_cast<const void*>(this), [kept = shared_from_this(), this](const void*) { --m_descriptionKept; }};
}

std::optional<int64_t> PostgresTable::CountOfIds(const IdSet& ids) const {
    // The server counts some 50 rows of a range, with its parallel workers, which no cursor has, in the time that it
    // takes to read an id back, so a set that covers at least a fiftieth of its span is counted there: where every id
    // of the span is a row's, each of the set is one.
    constexpr uint64_t c_rowsCountedInAReadBack = 50;
    if (ids.empty() || !m_stored.hasKey || m_stored.composed)
        return std::nullopt;
    const ObjectId least = *ids.begin(), greatest = *std::prev(ids.end());
    const uint64_t span = static_cast<uint64_t>(greatest) - static_cast<uint64_t>(least) + 1;
    if (ids.size() * c_rowsCountedInAReadBack < span)
        return std::nullopt;
    RequireReadable();
    const String range =
        kessaline::Format("{} BETWEEN {} AND {}", m_stored.columns[m_stored.IdField()], least, greatest);
    const int64_t rows =
        NamingLocks([&] { return Reader()->Run("SELECT count(*) " + m_stored.FromClause({range})).Integer(0, 0); });
    return static_cast<uint64_t>(rows) == span ? std::optional<int64_t>(ids.size()) : std::nullopt;
}

std::optional<IdSet> RelationTable::LookUpGuids(int field, std::span<const Guid> guids) const {
    const Relation& relation = GetRelation();
    if (relation.types.at(field) != "uuid")
        return std::nullopt;
    String list = "{";
    for (const Guid& guid : guids) {
        if (list.size() > 1)
            list += ',';
        const String text = guid.Text();
        list.append(text, 1, text.size() - 2);
    }
    list += '}';
    // A constant, which the server hashes; the texts are of hexadecimal digits and dashes alone.
    const SqlResult rows = Reader()->Run(kessaline::Format(
        "SELECT {} {}", relation.columns[relation.IdField()],
        relation.FromClause({kessaline::Format("{} = ANY('{}'::uuid[])", relation.columns[field], list)})));
    std::vector<ObjectId> ids;
    ids.reserve(rows.RowCount());
    for (int row = 0; row < rows.RowCount(); ++row)
        ids.push_back(rows.Integer(row, 0));
    return IdSet(std::move(ids));
}

ConnectionPtr PostgresTable::Reader() const {
    return m_editor ? m_editSession() : m_server->BeginReading();
}

std::optional<String> PostgresTable::PastRows() const {
    if (const std::optional<DateTime> moment = m_server->Versioning().Moment())
        return kessaline::Format("{} is read as it was at {}, from its history, which cannot be edited.",
                                 ShownPath(Path()), moment->Text());
    if (m_server->Properties().state && m_registration)
        return kessaline::Format("{} is read as a past state of its versions sees it, which cannot be edited.",
                                 ShownPath(Path()));
    return std::nullopt;
}

Message PostgresTable::NotEditableMessage() const {
    if (const std::optional<String> past = PastRows())
        return {msg::NotEditable.id, *past};
    if (!m_stored.hasKey)
        return {msg::NotEditable.id, WithoutKey()};
    if (!m_stored.mayWrite) {
        const String& user = m_server->Properties().user;
        return {msg::NotEditable.id,
                kessaline::Format("{} cannot be edited: the user {}of this connection may only read it. Its owner can "
                                  "grant the right to change it (Change Privileges), or connect as a user who has it.",
                                  ShownPath(Path()), user.empty() ? String() : user + ' ')};
    }
    return {msg::NotEditable.id,
            kessaline::Format("{} cannot be edited in its versions: the tables that keep them do not grant the user of "
                              "this connection what the table does. {}",
                              ShownPath(Path()), HowToShare())};
}

String PostgresTable::WithoutKey() const {
    const String path = ShownPath(Path());
    const StringView kind = m_stored.relationKind;
    if (kind == "v")
        return kessaline::Format("{} cannot be edited: it is a view, whose rows are numbered as they are read.", path);
    if (kind == "m")
        return kessaline::Format("{} cannot be edited: it is a materialized view, which only a refresh of it changes, "
                                 "and whose rows are numbered as they are read.",
                                 path);
    if (kind == "f")
        return kessaline::Format("{} cannot be edited: it is a foreign table, whose rows another server keeps, with no "
                                 "key to tell them by; they are numbered as they are read.",
                                 path);
    if (kind == "p" || m_stored.isPartition)
        // The server gives neither a new column: a key of one column that holds for all partitions must be the key
        // that the table is partitioned by.
        return kessaline::Format(
            "{} cannot be edited: it has no key of whole numbers, a primary key or another unique column, to tell its "
            "rows by, and being {} it can be given no such column. Copy Features (Copy Rows for a table without "
            "shapes) makes a copy of it that can be edited.",
            path, kind == "p" ? "partitioned" : "a partition of another table");
    return kessaline::Format("{} cannot be edited: it has no key of whole numbers, a primary key or another unique "
                             "column, to tell its rows by. Add Incrementing ID Field gives it one.",
                             path);
}

String PostgresTable::HowToShare() const {
    return "It has no function that makes them follow, as tables registered as versioned by an older release have "
           "none: the geodatabase administrator gives it one with Upgrade Geodatabase, or its owner shares them by "
           "changing the table's privileges (Change Privileges).";
}

void PostgresTable::RequireReadable() const {
    if (m_unreadable)
        throw Error(
            msg::CannotOpen(ShownPath(Path()))
                .With(kessaline::Format(
                    "It cannot be read in its versions: the tables that keep them do not grant the user {}of this "
                    "connection what the table does. {}",
                    m_server->Properties().user.empty() ? String() : m_server->Properties().user + ' ', HowToShare())),
            E_ACCESSDENIED);
}

namespace {

/// A domain that the fields of `schema` hold to, in their own right or in a subtype, whose definition cannot be read
/// is a rule that an edit could not hold: why the table cannot be changed, where there is one.
String UnreadableDomainOf(Connection& connection, const TableSchema& schema, StringView path) {
    StringArray used;
    for (const Field& field : schema.fields) {
        if (!field.domain.empty())
            used.push_back(field.domain);
    }
    for (const Subtype& subtype : schema.subtypes.subtypes) {
        for (const auto& [name, own] : subtype.fields) {
            if (!own.domain.empty())
                used.push_back(own.domain);
        }
    }
    if (used.empty())
        return {};
    for (const DatabaseCatalogue::Entry& entry : DatabaseCatalogue(connection).List(c_domainKind)) {
        if (!FindNoCase(used, entry.name))
            continue;
        try {
            AttributeDomain::FromJson(entry.definition, entry.name);
        } catch (const Error& error) {
            return kessaline::Format("{} cannot be changed: its fields hold to the domain {}, whose rule an edit could "
                                     "not hold. {} Mend the definition in the catalogue of the database, delete the "
                                     "domain with Delete Domain and create it anew, or copy the table, whose rows and "
                                     "fields are read, and change the copy.",
                                     path, entry.name, error.what());
        }
    }
    return {};
}

}  // namespace

String PostgresTable::DamagedDefinition() const {
    if (!m_stored.unreadable.empty())
        return kessaline::Format("{} cannot be changed. {} Mend the comment, or copy the table, whose rows and fields "
                                 "are read, and change the copy.",
                                 ShownPath(Path()), m_stored.unreadable);
    return UnreadableDomainOf(*Reader(), m_stored.schema, ShownPath(Path()));
}

std::unique_ptr<TableEditor> PostgresTable::BeginEdit() {
    if (const std::optional<String> past = PastRows())
        throw Error(*past, E_ACCESSDENIED);
    if (const String damaged = DamagedDefinition(); !damaged.empty())
        throw Error(damaged, E_ACCESSDENIED);
    if (m_registration)
        return MakeVersionedEditor();
    return std::make_unique<Editor>(*this);
}

}  // namespace kessaline
