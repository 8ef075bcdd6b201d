#include "host/data/edit_session.h"
#include "host/data/postgres/postgres_table.h"
#include "host/data/where_clause.h"

namespace kessaline {
namespace {

constexpr int c_idsReserved = 1000;
constexpr size_t c_updateBytes = 32 << 20;

}  // namespace

/// One transaction, which makes a new state of the version and ends by moving the version to it. The version is
/// locked for its length, and nothing else: sessions in other versions go on beside it.
class PostgresTable::VersionedEditor final : public TableEditor {
public:
    explicit VersionedEditor(PostgresTable& table)
        : m_table(table),
          m_stored(table.m_stored),
          m_registration(*table.m_registration),
          m_connection(table.m_server->BeginWriting()) {
        VersionInfo version = VersionById(*m_connection, table.m_server->Versioning().CurrentVersionId());
        LockVersions(*m_connection, {&version}, true);
        m_state = std::to_string(NewChildState(*m_connection, version.stateId, version.id));
        if (version.IsDefault())
            m_defaultWas = version.stateId;
        m_connection->Run("UPDATE brv.versions SET state_id = $2 WHERE id = $1", {std::to_string(version.id), m_state});
        Describe();
        const size_t id =
            std::ranges::find(m_registration.columns, m_registration.idColumn) - m_registration.columns.begin();
        m_sequence = m_connection
                         ->Run("SELECT pg_get_serial_sequence($1, $2)",
                               {m_registration.table.Sql(), m_registration.names.at(id)})
                         .Text(0, 0);
        table.m_editor = this;
        table.m_editSession = [this] { return Session(); };
    }

    ~VersionedEditor() override {
        m_table.m_editor = nullptr;
        if (m_committed)
            return;
        try {
            m_connection->Run("ROLLBACK");
        } catch (const Error&) {
            // A session that fails here is closed, which rolls back as well.
        }
    }

    const ConnectionPtr& Session() {
        m_loader.Flush(*m_connection, m_adds);
        if (!m_updates.ids.empty())
            FlushUpdates();
        return m_connection;
    }

    ObjectId Insert(const Row& row) override {
        if (m_ids.empty()) {
            const SqlResult ids = Session()->Run("SELECT nextval($1::regclass) FROM generate_series(1, $2)",
                                                 {m_sequence, std::to_string(c_idsReserved)});
            for (int at = ids.RowCount(); at-- > 0;)
                m_ids.push_back(ids.Integer(at, 0));
        }
        const ObjectId oid = m_ids.back();
        m_ids.pop_back();
        Row added = row;
        added.values.push_back(Variant(ParseInteger(m_state).value_or(0)));
        m_loader.Add(m_adds, added, oid);
        m_changed = true;
        if (m_loader.IsFull())
            Session();
        return oid;
    }

    /// Updates are gathered and written in bulk, as many as come for the same fields and for different rows.
    void Update(const Row& row, std::span<const int> fields, bool withShape) override {
        std::vector<int> columns(fields.begin(), fields.end());
        if (withShape)
            columns.push_back(*m_stored.ShapeField());
        if (columns.empty())
            return;
        if (!m_updates.ids.empty() && (m_updates.columns != columns || m_updates.ids.contains(row.oid)))
            FlushUpdates();
        m_updates.columns = columns;
        m_updates.ids.insert(row.oid);
        m_updates.rows += std::to_string(row.oid);
        for (const int field : columns) {
            m_updates.rows += '\t';
            AppendCopyCell(m_updates.rows, field == m_stored.ShapeField() && withShape
                                               ? SqlText(row.shape, m_stored.shapes)
                                               : SqlText(row[field]));
        }
        m_updates.rows += '\n';
        m_changed = true;
        if (m_updates.rows.size() >= c_updateBytes)
            FlushUpdates();
    }

    /// A row that this session added is deleted at the state that added it, which hides it as well.
    void Delete(ObjectId oid) override {
        Session()->ChangeOneRow(
            kessaline::Format("INSERT INTO {} (objectid, state_id, deleted_at) SELECT {}, state_id, {} FROM {} "
                              "WHERE v.{} = $1",
                              m_registration.deletes.Sql(), m_registration.idColumn, m_state, m_visible,
                              m_registration.idColumn),
            {std::to_string(oid)});
        m_changed = true;
    }

    void DeleteAll() override {
        Session()->Run(
            kessaline::Format("INSERT INTO {} (objectid, state_id, deleted_at) SELECT {}, state_id, {} FROM {}",
                              m_registration.deletes.Sql(), m_registration.idColumn, m_state, m_visible));
        m_changed = true;
    }

    /// The field goes into the table, the rows that versions added and the history, in this session's transaction:
    /// every version has it once the session commits, empty where no value was given.
    void AddField(const Field& field) override {
        Field filled = field;
        filled.defaultValue = field.EmptyValue();
        const ConnectionPtr& session = Session();
        std::vector<String> tables{m_registration.table.Sql(), m_registration.adds.Sql()};
        const SqlResult archive =
            session->Run("SELECT archive_table::regclass::text FROM brv.versioned_tables WHERE regid = $1 AND "
                         "archive_table IS NOT NULL",
                         {std::to_string(m_registration.regid)});
        if (archive.RowCount() > 0)
            tables.push_back(archive.Text(0, 0));
        for (const String& table : tables) {
            session->Run(kessaline::Format("ALTER TABLE {} ADD COLUMN {}", table, ColumnDeclaration(filled)));
            if (field.defaultValue.IsNull() && !filled.defaultValue.IsNull())
                session->Run(kessaline::Format("ALTER TABLE {} ALTER COLUMN {} DROP DEFAULT", table,
                                               QuoteIdentifier(StoredName(field.name))));
        }
        m_table.ReadDescription(*session);
        m_registration = *m_table.m_registration;
        Describe();
        m_changed = true;
    }
    void AlterField(int, const Field&) override { RefuseSchemaChange(); }
    void DeleteField(int) override { RefuseSchemaChange(); }
    void AddIndex(const TableIndex&) override { RefuseSchemaChange(); }
    void DeleteIndex(StringView) override { RefuseSchemaChange(); }
    void SetSpatialReference(const SpatialReference&) override { RefuseSchemaChange(); }
    void RecalculateExtent() override {}

    void Finish() override { Session()->Run("SET CONSTRAINTS ALL IMMEDIATE"); }

    void Commit() override {
        // A session without changes leaves the version where it was.
        if (m_changed && m_defaultWas) {
            ArchiveMove(*Session(), *m_defaultWas, ParseInteger(m_state).value_or(0));
            MoveEditsToBase(*Session());
        }
        if (m_changed)
            Session()->Commit();
        else
            Session()->Run("ROLLBACK");
        m_committed = true;
    }

private:
    /// What the session writes to, as the table is laid out now.
    void Describe() {
        m_visible = kessaline::Format("({}) AS v", m_registration.VisibleRows(m_state));
        m_adds = m_stored;
        m_adds.source = m_registration.adds.Sql();
        m_adds.schema.fields.push_back({.name = "state_id", .type = FieldType::Integer});
        m_adds.columns.push_back("state_id");
        m_adds.types.push_back("bigint");
    }

    /// The rows as they are now replace their versions in this state, or are deleted and added again in it: one
    /// statement reads each row once and writes both tables.
    void FlushUpdates() {
        const Updates updates = std::exchange(m_updates, {});
        m_loader.Flush(*m_connection, m_adds);
        const String& id = m_registration.idColumn;
        StringArray declared, pending, values, settings;
        std::map<String, String> replaced;
        for (size_t at = 0; at < updates.columns.size(); ++at) {
            const int field = updates.columns[at];
            // Named so that no column of the table can have the name.
            const String value = kessaline::Format("\"kessaline new {}\"", at);
            declared.push_back(value + " text");
            pending.push_back("p." + value);
            replaced[m_stored.columns[field]] = kessaline::Format("v.{}::{}", value, m_stored.types[field]);
            settings.push_back(
                kessaline::Format("{} = v.{}::{}", m_stored.columns[field], value, m_stored.types[field]));
        }
        for (const String& column : m_registration.columns) {
            const auto value = replaced.find(column);
            values.push_back(value == replaced.end() ? "v." + column : value->second);
        }
        m_connection->Run("DROP TABLE IF EXISTS pending_updates");
        m_connection->Run(kessaline::Format("CREATE TEMP TABLE pending_updates (objectid int8, {}) ON COMMIT DROP",
                                            Join(declared, ", ")));
        m_connection->Copy("COPY pending_updates FROM STDIN", updates.rows);
        // Row versions that this state added are changed where they are; the others are deleted at this state and
        // added to it anew.
        const int64_t found =
            m_connection
                ->Run(kessaline::Format(
                    "WITH v AS MATERIALIZED (SELECT v.*, {0} FROM {1} JOIN pending_updates p ON p.objectid = v.{2}), "
                    "gone AS (INSERT INTO {3} (objectid, state_id, deleted_at) SELECT {2}, state_id, {4} FROM v "
                    "WHERE state_id <> {4}), "
                    "own AS (UPDATE {5} a SET {6} FROM v WHERE v.state_id = {4} AND a.state_id = {4} AND a.{2} = "
                    "v.{2}), "
                    "added AS (INSERT INTO {5} ({7}, state_id) SELECT {8}, {4} FROM v WHERE state_id <> {4}) "
                    "SELECT count(*) FROM v",
                    Join(pending, ", "), m_visible, id, m_registration.deletes.Sql(), m_state,
                    m_registration.adds.Sql(), Join(settings, ", "), Join(m_registration.columns, ", "),
                    Join(values, ", ")))
                .Integer(0, 0);
        if (found != static_cast<int64_t>(updates.ids.size()))
            throw Error(
                kessaline::Format("A table of {} has no row with an id that was to be changed.", m_table.Path()));
    }

    [[noreturn]] void RefuseSchemaChange() const {
        throw Error(kessaline::Format(
            "{} is registered as versioned, so its fields (other than new ones), indexes and coordinate "
            "system change only once it is unregistered.",
            m_table.Path()));
    }

    PostgresTable& m_table;
    const StoredRelation& m_stored;
    Registration m_registration;
    ConnectionPtr m_connection;
    String m_state, m_visible, m_sequence;
    /// The table that the version's new rows go to, laid out as `m_stored` with the state last.
    StoredRelation m_adds;
    RowLoader m_loader;
    std::vector<ObjectId> m_ids;
    struct Updates {
        std::vector<int> columns;
        std::set<ObjectId> ids;
        String rows;
    } m_updates;
    /// The state that DEFAULT had, when the session is in DEFAULT: its history moves with it.
    std::optional<int64_t> m_defaultWas;
    bool m_changed = false, m_committed = false;
};

std::unique_ptr<TableEditor> PostgresTable::MakeVersionedEditor() {
    return std::make_unique<VersionedEditor>(*this);
}

}  // namespace kessaline
