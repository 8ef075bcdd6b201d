#include <limits>

#include "host/data/edit_session.h"
#include "host/data/postgres/postgres_table.h"
#include "host/data/versioning/engine.h"
#include "host/data/where_clause.h"

namespace kessaline {
namespace {

constexpr int c_idsReserved = 1000;
/// Updates go to the server in batches of so many rows or bytes at most: each is one statement, which holds its
/// rows, with their versions as they were, within the server's work_mem.
constexpr size_t c_updateRows = 20'000, c_updateBytes = 2 << 20;

/// Appends a value, or null, as an element of an array's text.
void AppendArrayElement(String& elements, const std::optional<String>& text) {
    if (!elements.empty())
        elements += ',';
    if (!text) {
        elements += "NULL";
        return;
    }
    elements += '"';
    for (const char c : *text) {
        if (c == '"' || c == '\\')
            elements += '\\';
        elements += c;
    }
    elements += '"';
}

}  // namespace

/// A share in the edit session of the workspace's version (see `VersionEdit`), which makes a new state of the
/// version and ends by moving the version to it. The version is locked for its length, and nothing else: sessions in
/// other versions go on beside it.
class PostgresTable::VersionedEditor final : public TableEditor, public ComputedDefaults {
public:
    explicit VersionedEditor(PostgresTable& table)
        : m_table(table),
          m_stored(table.m_stored),
          m_registration(*table.m_registration),
          m_share(table.m_server->Versioning().JoinEdit()),
          m_state(std::to_string(m_share.Edit().State())) {
        Describe();
        const size_t id =
            std::ranges::find(m_registration.columns, m_registration.idColumn) - m_registration.columns.begin();
        m_sequence =
            Db().Run("SELECT pg_get_serial_sequence($1, $2)", {m_registration.table.Sql(), m_registration.names.at(id)})
                .Text(0, 0);
        table.m_editor = this;
        table.m_editSession = [this] { return Session(); };
    }

    ~VersionedEditor() override { m_table.m_editor = nullptr; }

    const ConnectionPtr& Session() {
        m_loader.Flush(Db(), m_adds);
        if (!m_updates.ids.empty())
            FlushUpdates();
        return m_share.Edit().Session();
    }

    /// The table of the rows that a version adds has the defaults of the table's own.
    void LeaveToDefaults(std::span<const int> fields) override {
        Session();
        m_loader.LeaveToDefaults(m_adds, fields);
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
        CountDroppedTimes(m_stored, row, std::nullopt, m_droppedTimes);
        m_share.Edit().NoteChange();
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
        m_updates.values.resize(columns.size());
        m_updates.ids.insert(row.oid);
        m_updates.order += (m_updates.order.empty() ? "" : ",") + std::to_string(row.oid);
        m_updates.bytes += 20;
        for (size_t at = 0; at < columns.size(); ++at) {
            const int field = columns[at];
            String& values = m_updates.values[at];
            const size_t before = values.size();
            AppendArrayElement(values, field == m_stored.ShapeField() && withShape ? SqlText(row.shape, m_stored.shapes)
                                                                                   : SqlText(row[field]));
            m_updates.bytes += values.size() - before;
        }
        CountDroppedTimes(m_stored, row, fields, m_droppedTimes);
        m_share.Edit().NoteChange();
        if (m_updates.ids.size() >= c_updateRows || m_updates.bytes >= c_updateBytes)
            FlushUpdates();
    }

    /// In batches of a share of the ids each, one statement a batch, which computes the value of each row, replaces
    /// the rows whose values it computed as `FlushUpdates` does, and gives the ids of the others.
    std::optional<IdSet> UpdateComputed(const IdSet* ids, int field, const StoredComputation& value) override {
        const ConnectionPtr& session = Session();
        SqlParameters parameters;
        const std::optional<String> computed = ComputedSql(value, value.nodes.size() - 1, parameters);
        const std::optional<String> fits = computed ? FitTest(field, value) : std::nullopt;
        if (!fits)
            return std::nullopt;
        const String& id = m_registration.idColumn;
        const String readTest = ReadTest(value);
        // Each batch: a test of the ids, as a range of the tables' keys, and of a list, the ids that it names.
        std::vector<std::pair<String, String>> batches;
        if (ids) {
            const std::vector<ObjectId> all(ids->begin(), ids->end());
            for (size_t first = 0; first < all.size(); first += c_updateRows) {
                const size_t end = std::min(all.size(), first + c_updateRows);
                String listed;
                for (size_t at = first; at < end; ++at)
                    listed += (at == first ? "" : ",") + std::to_string(all[at]);
                batches.emplace_back(kessaline::Format(" BETWEEN {} AND {}", all[first], all[end - 1]),
                                     "{" + listed + "}");
            }
        } else {
            const SqlResult bounds = session->Run(kessaline::Format(
                "SELECT min(l), max(g) FROM (SELECT min({0}) AS l, max({0}) AS g FROM {1} UNION ALL SELECT "
                "min({0}), max({0}) FROM {2}) AS b",
                id, m_registration.table.Sql(), m_registration.adds.Sql()));
            if (bounds.IsNull(0, 0))
                return IdSet();
            const int64_t least = bounds.Integer(0, 0), greatest = bounds.Integer(0, 1);
            // Ids spread so thinly that most batches would be empty are left to the batches of the calculator's
            // values.
            constexpr uint64_t c_mostBatches = 10'000;
            const auto span = static_cast<uint64_t>(greatest) - static_cast<uint64_t>(least);
            if (span / c_updateRows >= c_mostBatches)
                return std::nullopt;
            for (uint64_t first = 0; first <= span; first += c_updateRows)
                batches.emplace_back(
                    kessaline::Format(" BETWEEN {} AND {}", least + static_cast<int64_t>(first),
                                      least + static_cast<int64_t>(std::min(span, first + c_updateRows - 1))),
                    String());
        }
        StringArray values;
        const String newValue = kessaline::Format("c.\"kessaline new\"::{}", m_stored.types[field]);
        for (const String& column : m_registration.columns)
            values.push_back(column == m_stored.columns[field] ? newValue : "c." + column);
        const String listTest = kessaline::Format(" AND v.{} = ANY(${}::int8[])", id, parameters.size() + 1);
        std::vector<ObjectId> left;
        for (const auto& [idTest, listed] : batches) {
            const String visible =
                kessaline::Format("({}) AS v", m_registration.VisibleRows(m_state, {}, false, idTest));
            // The rows that it computes replace their versions in this state, or are deleted and added again in it;
            // the others are given back. The changes meet the rows by a hash, where the planner would sort both.
            const String batch = kessaline::Format(
                "WITH c AS MATERIALIZED (SELECT w.*, ({0}) IS TRUE AS \"kessaline computed\" FROM (SELECT v.*, CASE "
                "WHEN {13} THEN {1} END AS \"kessaline new\" FROM {2} WHERE true{3}) AS w), "
                "gone AS (INSERT INTO {4} (objectid, state_id, deleted_at) SELECT {5}, state_id, {6} FROM c WHERE "
                "\"kessaline computed\" AND state_id <> {6}), "
                "own AS (UPDATE {7} a SET {8} = {9} FROM c WHERE \"kessaline computed\" AND c.state_id = {6} AND "
                "a.state_id = {6} AND a.{5} = c.{5} AND a.{5}{10}), "
                "added AS (INSERT INTO {7} ({11}, state_id) SELECT {12}, {6} FROM c WHERE \"kessaline computed\" "
                "AND state_id <> {6}) "
                "SELECT {5} FROM c WHERE NOT \"kessaline computed\" ORDER BY {5}",
                *fits, *computed, visible, listed.empty() ? String() : listTest, m_registration.deletes.Sql(), id,
                m_state, m_registration.adds.Sql(), m_stored.columns[field], newValue, idTest,
                Join(m_registration.columns, ", "), Join(values, ", "), readTest);
            SqlParameters given = parameters;
            if (!listed.empty())
                given.push_back(listed);
            session->Run("SELECT set_config('enable_mergejoin', 'off', true)");
            const SqlResult others = session->Run(batch, given);
            session->Run("SELECT set_config('enable_mergejoin', reset_val, true) FROM pg_settings WHERE name = "
                         "'enable_mergejoin'");
            for (int row = 0; row < others.RowCount(); ++row)
                left.push_back(others.Integer(row, 0));
        }
        m_share.Edit().NoteChange();
        return IdSet(std::move(left));
    }

    /// A row that this session added is deleted at the state that added it, which hides it as well.
    void Delete(ObjectId oid) override {
        Session()->ChangeOneRow(
            kessaline::Format("INSERT INTO {} (objectid, state_id, deleted_at) SELECT {}, state_id, {} FROM {} "
                              "WHERE v.{} = $1",
                              m_registration.deletes.Sql(), m_registration.idColumn, m_state, m_visible,
                              m_registration.idColumn),
            {std::to_string(oid)}, ShownPath(m_table.Path()));
        m_share.Edit().NoteChange();
    }

    void DeleteAll() override {
        Session()->Run(
            kessaline::Format("INSERT INTO {} (objectid, state_id, deleted_at) SELECT {}, state_id, {} FROM {}",
                              m_registration.deletes.Sql(), m_registration.idColumn, m_state, m_visible));
        m_share.Edit().NoteChange();
    }

    /// A deletion is a row of the deletes table.
    bool MayDelete() override {
        if (!m_mayDelete)
            m_mayDelete =
                Session()
                    ->Run("SELECT has_table_privilege($1::regclass, 'INSERT')", {m_registration.deletes.Sql()})
                    .Boolean(0, 0);
        return *m_mayDelete;
    }

    /// The field goes into the table, the rows that versions added and the history, in this session's transaction:
    /// every version has it once the session commits, empty where no value was given. A Global ID field gives each
    /// row one Global ID in all its versions.
    void AddField(const Field& field) override {
        Field filled = field;
        filled.defaultValue = field.EmptyValue();
        const ConnectionPtr& session = Session();
        const String column = QuoteIdentifier(StoredName(field.name));
        const std::vector<String> tables = RowTables();
        // The table's versioned views show the new field too.
        KeepVersionedViews(*session, m_registration.table, [&] {
            for (const String& table : tables) {
                // The versions of a row share its Global ID, so only the table itself can hold each once.
                const bool copy = field.type == FieldType::GlobalId && table != tables[0];
                session->Run(kessaline::Format("ALTER TABLE {} ADD COLUMN {}", table,
                                               copy ? column + " uuid" : ColumnDeclaration(filled)));
                if (!copy && field.defaultValue.IsNull() && !filled.defaultValue.IsNull())
                    session->Run(kessaline::Format("ALTER TABLE {} ALTER COLUMN {} DROP DEFAULT", table, column));
            }
        });
        if (field.type == FieldType::GlobalId)
            ShareGlobalIds(*session, column, std::span(tables).subspan(1));
        // The notes tell what the column holds, a Global ID among others, as they do for a table that is not
        // versioned.
        if (m_stored.canKeepNotes) {
            Relation base = Base();
            base.schema.fields.push_back(field);
            WriteNotes(*session, base, m_stored.registered, m_stored.KeptGrid());
        }
        SchemaChanged();
    }

    /// Aliases and domains of fields are notes, and defaults hold for new rows, the same in every version. The rest
    /// changes in the rows of every version at once: a type only while no version holds a value in the field.
    void AlterField(int field, const Field& definition) override {
        const Field old = m_stored.schema.fields.at(field);
        Field noted = old;
        const bool newDefault = noted.defaultValue != definition.defaultValue;
        noted.alias = definition.alias;
        noted.domain = definition.domain;
        noted.defaultValue = definition.defaultValue;
        if (noted != definition) {
            const String column = m_stored.columns[field];
            if (old.type != definition.type) {
                for (const String& table : RowTables()) {
                    if (Session()
                            ->Run(
                                kessaline::Format("SELECT EXISTS (SELECT FROM {} WHERE {} IS NOT NULL)", table, column))
                            .Boolean(0, 0))
                        throw Error(kessaline::Format("The type of the field {} of {} cannot change while a version "
                                                      "of one of its rows holds a value there.",
                                                      old.name, m_table.Path()),
                                    E_INVALIDARG);
                }
            }
            if (old.type != definition.type && !old.defaultValue.IsNull())
                AlterEveryVersion(kessaline::Format("ALTER COLUMN {} DROP DEFAULT", column), true);
            if (old.type != definition.type || old.length != definition.length)
                AlterEveryVersion(kessaline::Format("ALTER COLUMN {} TYPE {}{}", column, ColumnTypeOf(definition),
                                                    old.type == definition.type ? "" : " USING NULL"));
            if (old.nullable != definition.nullable)
                AlterEveryVersion(kessaline::Format("ALTER COLUMN {} {}", column,
                                                    definition.nullable ? "DROP NOT NULL" : "SET NOT NULL"));
            if (const String renamed = QuoteIdentifier(StoredName(definition.name));
                old.name != definition.name && renamed != column)
                AlterEveryVersion(kessaline::Format("RENAME COLUMN {} TO {}", column, renamed));
            SchemaChanged();
        }
        if (newDefault || (old.type != definition.type && !definition.defaultValue.IsNull())) {
            const String alter = kessaline::Format("ALTER TABLE {} ALTER COLUMN {} ", m_registration.table.Sql(),
                                                   m_stored.columns[field]);
            Session()->Run(definition.defaultValue.IsNull()
                               ? alter + "DROP DEFAULT"
                               : alter + "SET DEFAULT " + DefaultSql(definition.defaultValue));
        }
        ChangeNotes([&](TableSchema& schema) { schema.fields[field] = definition; });
    }
    void SetSubtypes(const Subtypes& subtypes) override {
        ChangeNotes([&](TableSchema& schema) { schema.subtypes = subtypes; });
    }
    void SetEditorTracking(const EditorTracking& tracking) override {
        ChangeNotes([&](TableSchema& schema) { schema.tracking = tracking; });
    }
    void SetFeatureType(FeatureType type, const String& annotation) override {
        ChangeNotes([&](TableSchema& schema) {
            schema.featureType = type;
            schema.annotation = annotation;
        });
    }
    /// Writes the row versions where they are stored, as a new field's values are: the related rows' Global IDs are
    /// the same in each of their versions.
    void FillGlobalKeys(int field, int key, Table& related) override {
        const auto* other = dynamic_cast<const PostgresTable*>(&related);
        if (!other || other->m_server.get() != m_table.m_server.get())
            throw Error(kessaline::Format("{} is not in the database of {}.", related.Path(), m_table.Path()),
                        E_INVALIDARG);
        const StoredRelation& stored = other->m_stored;
        const String id = stored.columns[*stored.schema.fields.Find(FieldType::Oid)],
                     globalId = stored.columns[*stored.schema.fields.Find(FieldType::GlobalId)];
        StringArray sources{other->m_registration ? other->m_registration->table.Sql() : stored.name.Sql()};
        if (other->m_registration)
            sources.push_back(other->m_registration->adds.Sql());
        StringArray selects;
        for (const String& source : sources)
            selects.push_back(kessaline::Format("SELECT {} AS id, {} AS global_id FROM {}", id, globalId, source));
        const String rows =
            kessaline::Format("SELECT DISTINCT id, global_id FROM ({}) AS r", Join(selects, " UNION ALL "));
        for (const String& table : RowTables())
            Session()->Run(kessaline::Format("UPDATE {0} AS k SET {1} = r.global_id FROM ({2}) AS r WHERE k.{3} = r.id",
                                             table, m_stored.columns[field], rows, m_stored.columns[key]));
        m_share.Edit().NoteChange();
    }

    /// From the rows of every version, with the indexes that use it.
    void DeleteField(int field) override {
        AlterEveryVersion("DROP COLUMN " + m_stored.columns[field]);
        SchemaChanged();
    }

    /// On the table, which holds most rows of every version. None is unique: a row may have versions beside it.
    void AddIndex(const TableIndex& index) override {
        if (index.unique)
            throw Error(kessaline::Format("{} is registered as versioned, so its indexes cannot be unique: the "
                                          "versions of a row would break them.",
                                          m_table.Path()),
                        E_INVALIDARG);
        CreateIndex(*Session(), Base(), m_registration.table, index);
        SchemaChanged(index.spatial ? index.grid : m_stored.KeptGrid());
    }

    void DeleteIndex(StringView name) override {
        const auto found = std::ranges::find(m_stored.indexes, name, &TableIndex::name);
        const bool spatial = found->spatial;
        const String& stored = found->storedName;
        AlterEveryVersion("DROP CONSTRAINT IF EXISTS " + QuoteIdentifier(stored), true);
        Session()->Run("DROP INDEX IF EXISTS " + RelationName{m_registration.table.schema, stored}.Sql());
        SchemaChanged(spatial ? SpatialGrid{} : m_stored.KeptGrid());
    }

    /// In the shapes of every version.
    void SetSpatialReference(const SpatialReference& reference) override {
        StoredRelation changed = m_stored;
        AlterEveryVersion(SpatialReferenceChange(*Session(), changed, reference, m_table.Path()));
        ChangeNotes([&](TableSchema& schema) { schema.geometry.spatialReference = reference; });
    }
    void RecalculateExtent() override {}

    void Finish() override { Session()->Run("SET CONSTRAINTS ALL IMMEDIATE"); }

    void Commit() override {
        Session();
        AnalyzeGrownDeltas(Db(), m_registration);
        m_share.Commit();
        PostDroppedTimes(m_stored, m_table.Path(), m_droppedTimes);
    }

private:
    Connection& Db() const { return *m_share.Edit().Session(); }

    /// What the session writes to, as the table is laid out now.
    void Describe() {
        m_visible = kessaline::Format("({}) AS v", m_registration.VisibleRows(m_state, {}, true));
        m_adds = m_stored;
        m_adds.source = m_registration.adds.Sql();
        m_adds.schema.fields.push_back({.name = "state_id", .type = FieldType::Integer});
        m_adds.columns.push_back("state_id");
        m_adds.types.push_back("bigint");
    }

    /// The rows as they are now replace their versions in this state, or are deleted and added again in it: one
    /// statement reads each row once and writes both tables. Their ids, in order, are a range of the tables' keys
    /// where they lie close, and are looked up one by one where they are scattered.
    void FlushUpdates() {
        const Updates updates = std::exchange(m_updates, {});
        m_loader.Flush(Db(), m_adds);
        const String& id = m_registration.idColumn;
        SqlParameters parameters{"{" + updates.order + "}"};
        StringArray arrays{"$1::int8[]"}, declared{"objectid"}, pending, values, settings;
        std::map<String, String> replaced;
        for (size_t at = 0; at < updates.columns.size(); ++at) {
            const int field = updates.columns[at];
            // Named so that no column of the table can have the name.
            const String value = kessaline::Format("\"kessaline new {}\"", at);
            parameters.push_back("{" + updates.values[at] + "}");
            arrays.push_back(kessaline::Format("${}::text[]", parameters.size()));
            declared.push_back(value);
            pending.push_back("p." + value);
            replaced[m_stored.columns[field]] = kessaline::Format("v.{}::{}", value, m_stored.types[field]);
            settings.push_back(
                kessaline::Format("{} = v.{}::{}", m_stored.columns[field], value, m_stored.types[field]));
        }
        for (const String& column : m_registration.columns) {
            const auto value = replaced.find(column);
            values.push_back(value == replaced.end() ? "v." + column : value->second);
        }
        const ObjectId least = *updates.ids.begin(), greatest = *updates.ids.rbegin();
        constexpr uint64_t c_closeEnough = 4;
        const String idTest =
            static_cast<uint64_t>(greatest) - static_cast<uint64_t>(least) < c_closeEnough * updates.ids.size()
                ? kessaline::Format(" BETWEEN {} AND {}", least, greatest)
                : String(" = ANY($1::int8[])");
        const String visible = kessaline::Format("({}) AS v", m_registration.VisibleRows(m_state, {}, false, idTest));
        // Row versions that this state added are changed where they are, found among its others by their ids, which
        // may be many; the others are deleted at this state and added to it anew. The changes meet the rows by a
        // hash, where the planner would sort both. The server writes the batch while the next is made here; one
        // whose ids it does not all find gives no row, and fails as a change of a row that is not there.
        constexpr StringView noMerges = "SELECT set_config('enable_mergejoin', 'off', true)",
                             merges = "SELECT set_config('enable_mergejoin', reset_val, true) FROM pg_settings WHERE "
                                      "name = 'enable_mergejoin'";
        const String batch = kessaline::Format(
            "WITH p AS (SELECT * FROM unnest({9}) AS p ({10})), "
            "v AS MATERIALIZED (SELECT v.*, {0} FROM {1} JOIN p ON p.objectid = v.{2}), "
            "gone AS (INSERT INTO {3} (objectid, state_id, deleted_at) SELECT {2}, state_id, {4} FROM v "
            "WHERE state_id <> {4}), "
            "own AS (UPDATE {5} a SET {6} FROM v WHERE v.state_id = {4} AND a.state_id = {4} AND a.{2} = v.{2} AND "
            "a.{2}{11}), "
            "added AS (INSERT INTO {5} ({7}, state_id) SELECT {8}, {4} FROM v WHERE state_id <> {4}) "
            "SELECT count(*) FROM v HAVING count(*) = {12}",
            Join(pending, ", "), visible, id, m_registration.deletes.Sql(), m_state, m_registration.adds.Sql(),
            Join(settings, ", "), Join(m_registration.columns, ", "), Join(values, ", "), Join(arrays, ", "),
            Join(declared, ", "), idTest, updates.ids.size());
        Db().SendChanges({{String(noMerges), {}}, {batch, parameters}, {String(merges), {}}},
                         ShownPath(m_table.Path()));
    }

    /// The versions of a row take the Global ID that the table gave it, and a row that only versions hold gets one
    /// of its own, the same in each of them.
    void ShareGlobalIds(Connection& session, const String& column, std::span<const String> copies) const {
        const String& id = m_registration.idColumn;
        for (const String& copy : copies) {
            session.Run(kessaline::Format("UPDATE {0} c SET {1} = t.{1} FROM {2} t WHERE t.{3} = c.{3}", copy, column,
                                          m_registration.table.Sql(), id));
            if (copy != copies.front())
                session.Run(kessaline::Format("UPDATE {0} c SET {1} = a.{1} FROM (SELECT DISTINCT ON ({3}) {3}, {1} "
                                              "FROM {2}) AS a WHERE a.{3} = c.{3} AND c.{1} IS NULL",
                                              copy, column, copies.front(), id));
            session.Run(kessaline::Format(
                "UPDATE {0} c SET {1} = n.g FROM (SELECT {2}, gen_random_uuid() AS g FROM (SELECT DISTINCT {2} FROM "
                "{0} WHERE {1} IS NULL) AS d) AS n WHERE c.{2} = n.{2} AND c.{1} IS NULL",
                copy, column, id));
        }
    }

    /// The tables that hold the table's rows: its own, the rows that versions added and the history.
    std::vector<String> RowTables() {
        std::vector<String> tables{m_registration.table.Sql(), m_registration.adds.Sql()};
        const SqlResult archive =
            Session()->Run("SELECT archive_table::regclass::text FROM brv.versioned_tables WHERE regid = $1 AND "
                           "archive_table IS NOT NULL",
                           {std::to_string(m_registration.regid)});
        if (archive.RowCount() > 0)
            tables.push_back(archive.Text(0, 0));
        return tables;
    }

    /// Changes all of them in this session's transaction, so that every version sees the change once it commits.
    /// With `tableOnly`, only the table's own.
    /// The table's versioned views, which would block the change, follow it.
    void AlterEveryVersion(const String& change, bool tableOnly = false) {
        const ConnectionPtr& session = Session();
        KeepVersionedViews(*session, m_registration.table, [&] {
            for (const String& table : RowTables()) {
                session->Run(kessaline::Format("ALTER TABLE {} {}", table, change));
                if (tableOnly)
                    break;
            }
        });
    }

    /// The table itself, as the description of the workspace's version lays it out.
    Relation Base() const {
        Relation base = m_stored;
        base.source = m_registration.table.Sql();
        return base;
    }

    /// Reads what the session made of the table, and keeps the grid sizes of its spatial index in its notes.
    void SchemaChanged(std::optional<SpatialGrid> grid = std::nullopt) {
        const ConnectionPtr& session = Session();
        if (grid && m_stored.canKeepNotes)
            WriteNotes(*session, Base(), m_stored.registered, *grid);
        m_table.ReadDescription(*session);
        m_registration = *m_table.m_registration;
        Describe();
        m_share.Edit().NoteChange();
    }

    /// Changes what the notes on the table say, which every version reads once the session commits.
    void ChangeNotes(const std::function<void(TableSchema&)>& change) {
        if (!m_stored.canKeepNotes)
            throw Error(kessaline::Format(
                "Only the owner of {} can change its domains, subtypes or editor tracking, and only while its id "
                "column has no comment.",
                m_table.Path()));
        Relation base = m_stored;
        base.source = m_registration.table.Sql();
        change(base.schema);
        WriteNotes(*Session(), base, m_stored.registered, m_stored.KeptGrid());
        m_table.ReadDescription(*Session());
        m_registration = *m_table.m_registration;
        Describe();
        m_share.Edit().NoteChange();
    }

    /// The SQL of a node of a computation, of the rows of the visible rows `v`: whole numbers as exact decimals,
    /// reals as doubles, texts as texts, constants as parameters. None where a field read is stored in a type that the
    /// calculator would not read as the computation takes it.
    std::optional<String> ComputedSql(const StoredComputation& value, size_t node, SqlParameters& parameters) const {
        using Op = StoredComputation::Op;
        using Kind = StoredComputation::Kind;
        const StoredComputation::Node& at = value.nodes.at(node);
        const auto typeOf = [](Kind kind) {
            return kind == Kind::Whole ? "numeric" : kind == Kind::Real ? "float8" : "text";
        };
        std::vector<String> operands;
        for (const int operand : at.operands) {
            const std::optional<String> sql = ComputedSql(value, operand, parameters);
            if (!sql)
                return std::nullopt;
            // A whole number is taken for a real where it meets one.
            operands.push_back(value.nodes[operand].kind == at.kind ? *sql : kessaline::Format("{}::float8", *sql));
        }
        switch (at.op) {
            case Op::Constant:
                parameters.push_back(at.constant);
                return kessaline::Format("${}::{}", parameters.size(), typeOf(at.kind));
            case Op::Field: {
                const String& type = m_stored.types.at(at.field);
                const bool fits = at.kind == Kind::Whole ? (type == "smallint" || type == "integer" || type == "bigint")
                                  : at.kind == Kind::Real ? type == "double precision"
                                                          : (type == "text" || type.starts_with("character varying"));
                if (!fits)
                    return std::nullopt;
                return kessaline::Format("v.{}::{}", m_stored.columns[at.field], typeOf(at.kind));
            }
            case Op::Add:
                return kessaline::Format("({} {} {})", operands[0], at.kind == Kind::Text ? "||" : "+", operands[1]);
            case Op::Subtract: return kessaline::Format("({} - {})", operands[0], operands[1]);
            case Op::Multiply: return kessaline::Format("({} * {})", operands[0], operands[1]);
            case Op::Negate: return kessaline::Format("(- {})", operands[0]);
        }
        return std::nullopt;
    }

    /// The test of a row of `v` that the computation may be computed of it: none of the fields read is null or,
    /// where reals are computed, beyond the bound, within which no step overflows.
    String ReadTest(const StoredComputation& value) const {
        StringArray tests{"true"};
        for (const int read : value.fields) {
            tests.push_back(kessaline::Format("v.{} IS NOT NULL", m_stored.columns.at(read)));
            if (value.fieldBound && m_stored.schema.fields.at(read).type != FieldType::Text)
                tests.push_back(kessaline::Format("abs(v.{}) <= {:.0f}", m_stored.columns.at(read), *value.fieldBound));
        }
        return Join(tests, " AND ");
    }

    /// The test of a row's computed value, `w."kessaline new"`, which is null where `ReadTest` failed, that the field
    /// `field` holds it as it is: it lies within the field's range or length.
    std::optional<String> FitTest(int field, const StoredComputation& value) const {
        using Kind = StoredComputation::Kind;
        StringArray tests{"w.\"kessaline new\" IS NOT NULL"};
        const Field& target = m_stored.schema.fields.at(field);
        const String& type = m_stored.types.at(field);
        const Kind kind = value.Root().kind;
        const auto range = [&](auto least, auto greatest) {
            tests.push_back(kessaline::Format("w.\"kessaline new\" BETWEEN {} AND {}", least, greatest));
        };
        if (kind == Kind::Text) {
            if (target.type != FieldType::Text || !(type == "text" || type.starts_with("character varying")))
                return std::nullopt;
            // The field counts the bytes of a text, which are as many as its characters at least.
            if (target.length > 0)
                tests.push_back(kessaline::Format("octet_length(w.\"kessaline new\") <= {}", target.length));
        } else if (target.type == FieldType::Double && type == "double precision") {
            // A whole number becomes the same real on both sides where the real holds it exactly.
            if (kind == Kind::Whole)
                range(-(int64_t(1) << 53), int64_t(1) << 53);
        } else if (kind != Kind::Whole) {
            return std::nullopt;
        } else if (type == "smallint" && target.type == FieldType::SmallInteger) {
            range(std::numeric_limits<int16_t>::min(), std::numeric_limits<int16_t>::max());
        } else if (type == "integer" && target.type == FieldType::Integer) {
            range(std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max());
        } else if (type == "bigint" && target.type == FieldType::BigInteger) {
            range(std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max());
        } else {
            return std::nullopt;
        }
        return Join(tests, " AND ");
    }

    PostgresTable& m_table;
    const StoredRelation& m_stored;
    Registration m_registration;
    VersionEditShare m_share;
    const String m_state;
    String m_visible, m_sequence;
    /// The table that the version's new rows go to, laid out as `m_stored` with the state last.
    StoredRelation m_adds;
    RowLoader m_loader;
    std::vector<ObjectId> m_ids;
    std::optional<bool> m_mayDelete;
    DroppedTimes m_droppedTimes;
    /// The rows to update: their ids, and in the order that they came, as arrays' texts, their ids and their values
    /// by column.
    struct Updates {
        std::vector<int> columns;
        std::set<ObjectId> ids;
        String order;
        std::vector<String> values;
        size_t bytes = 0;
    } m_updates;
};

std::unique_ptr<TableEditor> PostgresTable::MakeVersionedEditor() {
    return std::make_unique<VersionedEditor>(*this);
}

}  // namespace kessaline
