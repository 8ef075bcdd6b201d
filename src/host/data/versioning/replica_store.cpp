#include "host/data/versioning/replica_store.h"

#include <filesystem>
#include <fstream>
#include <set>

#include <nlohmann/json.hpp>

#include "host/data/gpkg/gpkg_workspace.h"
#include "host/data/postgres/postgres_table.h"
#include "host/data/postgres/relation_rows.h"
#include "host/data/versioning/engine.h"
#include "host/data/versioning/replica_rows.h"
#include "platform/carried_state.h"
#include "platform/parallel.h"

namespace kessaline {
namespace {

using nlohmann::json;

String Number(int64_t value) {
    return Format("{}", value);
}

json RelationsJson(const std::vector<ReplicaRelation>& relations) {
    json list = json::array();
    for (const ReplicaRelation& relation : relations)
        list.push_back({{"origin", relation.origin},
                        {"originKey", relation.originKey},
                        {"key", relation.key},
                        {"through", relation.through},
                        {"throughOriginKey", relation.throughOriginKey},
                        {"throughKey", relation.throughKey},
                        {"pairs", relation.pairs}});
    return list;
}

std::vector<ReplicaRelation> RelationsOf(const json& list) {
    std::vector<ReplicaRelation> relations;
    for (const json& each : list)
        relations.push_back({.origin = each.at("origin").get<String>(),
                             .originKey = each.at("originKey").get<String>(),
                             .key = each.at("key").get<String>(),
                             .through = each.value("through", ""),
                             .throughOriginKey = each.value("throughOriginKey", ""),
                             .throughKey = each.value("throughKey", ""),
                             .pairs = each.value("pairs", false)});
    return relations;
}

json IdKeysJson(const std::vector<ReplicaIdKey>& keys) {
    json list = json::array();
    for (const ReplicaIdKey& key : keys)
        list.push_back({{"field", key.field}, {"origin", key.origin}});
    return list;
}

std::vector<ReplicaIdKey> IdKeysOf(const json& list) {
    std::vector<ReplicaIdKey> keys;
    for (const json& each : list)
        keys.push_back({.field = each.at("field").get<String>(), .origin = each.at("origin").get<String>()});
    return keys;
}

json SelectionJson(const std::optional<IdSet>& selection) {
    return selection ? json(std::vector<ObjectId>(selection->begin(), selection->end())) : json();
}

std::optional<IdSet> SelectionOf(const json& list) {
    return list.is_array() ? std::optional<IdSet>(IdSet(list.get<std::vector<ObjectId>>())) : std::nullopt;
}

json DatasetsJson(const std::vector<ReplicaDataset>& datasets) {
    json list = json::array();
    for (const ReplicaDataset& dataset : datasets)
        list.push_back({{"name", dataset.name},
                        {"fields", dataset.fields},
                        {"where", dataset.whereClause},
                        {"schemaOnly", dataset.schemaOnly},
                        {"allRows", dataset.allRows},
                        {"selection", SelectionJson(dataset.selection)},
                        {"related", RelationsJson(dataset.related)},
                        {"idKeys", IdKeysJson(dataset.idKeys)}});
    return list;
}

std::vector<ReplicaDataset> DatasetsOf(const json& list) {
    std::vector<ReplicaDataset> datasets;
    for (const json& each : list)
        datasets.push_back({.name = each.at("name").get<String>(),
                            .fields = each.at("fields").get<StringArray>(),
                            .whereClause = each.at("where").get<String>(),
                            .schemaOnly = each.at("schemaOnly").get<bool>(),
                            .allRows = each.value("allRows", false),
                            .selection = SelectionOf(each.value("selection", json())),
                            .related = RelationsOf(each.value("related", json::array())),
                            .idKeys = IdKeysOf(each.value("idKeys", json::array()))});
    return datasets;
}

json PartnerJson(const std::optional<PartnerDatabase>& partner) {
    return partner ? json{{"server", partner->server},
                          {"instance", partner->instance},
                          {"database", partner->database},
                          {"user", partner->user}}
                   : json();
}

std::optional<PartnerDatabase> PartnerOf(const json& partner) {
    if (!partner.is_object())
        return std::nullopt;
    return PartnerDatabase{.server = partner.value("server", ""),
                           .instance = partner.value("instance", ""),
                           .database = partner.value("database", ""),
                           .user = partner.value("user", "")};
}

String RecordJson(const ReplicaInfo& replica) {
    return json{{"name", replica.name},
                {"guid", replica.guid},
                {"owner", replica.owner},
                {"role", replica.role},
                {"kind", static_cast<int>(replica.kind)},
                {"model", replica.model},
                {"checkOut", replica.checkOut},
                {"version", replica.version},
                {"partner", replica.partner},
                {"geometry", replica.geometry},
                {"sent", replica.sent},
                {"received", replica.received},
                {"acked", replica.acked},
                {"sender", replica.sender},
                {"archiving", replica.archiving},
                {"datasets", DatasetsJson(replica.datasets)},
                {"partnerDatabase", PartnerJson(replica.partnerDatabase)}}
        .dump();
}

ReplicaInfo RecordOf(StringView text) {
    const json record = json::parse(text);
    const auto found = record.find("partnerDatabase");
    std::optional<PartnerDatabase> partner = found == record.end() ? std::nullopt : PartnerOf(*found);
    return {.name = record.at("name").get<String>(),
            .guid = record.at("guid").get<String>(),
            .owner = record.at("owner").get<String>(),
            .role = record.at("role").get<int>(),
            .kind = static_cast<ReplicaKind>(record.at("kind").get<int>()),
            .model = record.at("model").get<int>(),
            .checkOut = record.at("checkOut").get<bool>(),
            .version = record.at("version").get<String>(),
            .partner = record.at("partner").get<String>(),
            .partnerDatabase = std::move(partner),
            .geometry = record.at("geometry").get<String>(),
            .sent = record.at("sent").get<int64_t>(),
            .received = record.at("received").get<int64_t>(),
            .acked = record.at("acked").get<int64_t>(),
            .sender = record.at("sender").get<bool>(),
            .archiving = record.value("archiving", false),
            .datasets = DatasetsOf(record.at("datasets"))};
}

/// A child's merge base, looked up by its key. A row that was sent as it was acknowledged keeps its text once. Each
/// row is kept compacted (`replication::Compact`), as a blob, or else as its text, which a child made by an earlier
/// version keeps everywhere.
constexpr StringView c_baseTableName = "gpkgext_kessaline_merge_base";
/// Rows of a table with row ids rather than one ordered by the key, which would keep each row longer than a quarter of
/// a page on pages of its own beyond the first quarter, most of them empty: for a row of a shape of a few hundred
/// vertices four times what it holds.
constexpr const char* c_baseTable =
    "CREATE TABLE IF NOT EXISTS gpkgext_kessaline_merge_base (guid TEXT NOT NULL, dataset INTEGER NOT NULL, "
    "global_id TEXT NOT NULL, acked, sent, sent_in INTEGER NOT NULL DEFAULT 0, sent_is_acked INTEGER NOT NULL DEFAULT "
    "0, UNIQUE (guid, dataset, global_id))";
/// Where a child made by an earlier version keeps its merge base, ordered by its key. It is kept there; rows written
/// into it from now on are compacted.
constexpr StringView c_orderedBaseTable = "gpkgext_kessaline_replica_base";
/// Where a child made by a version before that kept it, with each text twice; it moves into today's table with the
/// first change.
constexpr StringView c_firstBaseTable = "gpkgext_kessaline_replica_rows";

/// Binds a packed row, compacted where it can be: the bytes or the text must last until the statement has run.
void BindPacked(gpkg::Statement& statement, int at, const String& packed, std::vector<uint8_t>& compacted) {
    if (std::optional<std::vector<uint8_t>> bytes = replication::Compact(packed)) {
        compacted = std::move(*bytes);
        statement.BindBytes(at, compacted);
    } else {
        statement.BindText(at, packed);
    }
}

/// A packed row as a merge base keeps it, compacted or as its text.
String PackedOf(sqlite3_value* stored) {
    if (sqlite3_value_type(stored) == SQLITE_BLOB)
        return replication::Uncompact(gpkg::BytesOf(stored));
    return String(gpkg::TextOf(stored));
}

/// The tables of a child, in its own SQLite file or in another of its own.
constexpr const char* c_childTables[] = {
    "CREATE TABLE IF NOT EXISTS gpkgext_kessaline_replicas (guid TEXT PRIMARY KEY, record TEXT NOT NULL)",
    c_baseTable,
    "CREATE TABLE IF NOT EXISTS gpkgext_kessaline_replica_generations (guid TEXT NOT NULL, generation INTEGER NOT "
    "NULL, "
    "direction TEXT NOT NULL, moment TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%SZ', 'now')))",
};

/// A store in SQLite. Every change goes through `change`, which for a `.gpkg` takes part in the file's shared
/// transaction, so that it commits with the run's edits.
class SqliteStore final : public ReplicaStore {
public:
    using Change = std::function<void(std::function<void(gpkg::Database&)>)>;

    SqliteStore(gpkg::Database& database, Change change, std::function<void()> commit)
        : m_database(&database), m_change(std::move(change)), m_commit(std::move(commit)) {
        if (m_database->Has("gpkgext_kessaline_replica_generations")) {
            if (m_database->Has(c_baseTableName))
                return;
            if (m_database->Has(c_orderedBaseTable)) {
                m_table = c_orderedBaseTable;
                return;
            }
            // A child made by an earlier version keeps its merge base in a table with an index beside it, each row's
            // texts twice, and may lack the generation of each row. It is read as it is and moved into the table of
            // today with the first change, so that reading it writes nothing.
            m_table = c_firstBaseTable;
            for (const char* column : {"sent_in", "sent_is_acked"}) {
                if (m_database
                        ->Records("SELECT 1 FROM pragma_table_info('gpkgext_kessaline_replica_rows') WHERE name = ?",
                                  {String(column)})
                        .empty())
                    m_missing.emplace_back(column);
            }
            return;
        }
        for (const char* statement : c_childTables)
            Write([sql = String(statement)](gpkg::Database& database, const String&) { database.Execute(sql); });
    }

    std::vector<ReplicaInfo> Load() override {
        std::vector<ReplicaInfo> replicas;
        if (!m_database->Has("gpkgext_kessaline_replicas"))
            return replicas;
        for (const gpkg::Record& record :
             m_database->Records("SELECT record FROM gpkgext_kessaline_replicas ORDER BY rowid"))
            replicas.push_back(RecordOf(record[0].Text()));
        return replicas;
    }

    void Save(const ReplicaInfo& replica) override {
        Write([guid = replica.guid, record = RecordJson(replica)](gpkg::Database& database, const String&) {
            database.Execute("INSERT INTO gpkgext_kessaline_replicas VALUES (?, ?) ON CONFLICT (guid) DO UPDATE SET "
                             "record = excluded.record",
                             {guid, record});
        });
    }

    void Remove(const String& guid) override {
        Write([guid](gpkg::Database& database, const String& table) {
            database.Execute("DELETE FROM gpkgext_kessaline_replicas WHERE guid = ?", {guid});
            database.Execute(Format("DELETE FROM {} WHERE guid = ?", table), {guid});
        });
    }

    MergeBase Base(const String& guid, int dataset, const GlobalIds* only) override {
        return BaseIn(*m_database, guid, dataset, only);
    }

    /// `Base`, read through `database`, a connection to the same file.
    MergeBase BaseIn(gpkg::Database& database, const String& guid, int dataset, const GlobalIds* only) const {
        MergeBase base;
        if (!only) {
            VisitBaseIn(database, guid, dataset,
                        [&](const String& globalId, const BaseEntry& entry) { base.emplace(globalId, entry); });
            return base;
        }
        // The few wanted are found by the key rather than among all, in its order, so that each page of the table is
        // read once.
        gpkg::Statement select(database, Format("SELECT {} FROM {} WHERE guid = ? AND dataset = ? AND global_id = ?",
                                                EntryColumns(), m_table));
        for (const String& globalId : std::set<String>(only->begin(), only->end())) {
            select.BindText(1, guid);
            select.BindInteger(2, dataset);
            select.BindText(3, globalId);
            if (select.Step())
                base.emplace(globalId, EntryOf(select, 0));
            select.Reset();
        }
        return base;
    }

    void VisitBase(const String& guid, int dataset, const BaseVisitor& visit, BaseEntries which) override {
        VisitBaseIn(*m_database, guid, dataset, visit, which);
    }

    void VisitBaseIn(gpkg::Database& database, const String& guid, int dataset, const BaseVisitor& visit,
                     BaseEntries which = BaseEntries::All) const {
        // A row sent as it was acknowledged is marked so, where the table has the mark; its texts are alike anyway.
        String unacknowledged;
        if (which == BaseEntries::Unacknowledged)
            unacknowledged = std::ranges::count(m_missing, "sent_is_acked")
                                 ? " AND sent IS NOT acked"
                                 : " AND NOT sent_is_acked AND sent IS NOT acked";
        gpkg::Statement select(database, Format("SELECT global_id, {} FROM {} WHERE guid = ? AND dataset = ?{}",
                                                EntryColumns(), m_table, unacknowledged));
        select.BindText(1, guid);
        select.BindInteger(2, dataset);
        while (select.Step())
            visit(String(gpkg::TextOf(select.Column(0))), EntryOf(select, 1));
    }

    void PutBase(const String& guid, int dataset, const std::vector<std::pair<String, BaseEntry>>& rows) override {
        Put(guid, dataset, rows);
    }

    void AddBase(const String& guid, int dataset, std::shared_ptr<const NewBase> rows) override {
        Write([guid, dataset, rows = std::move(rows)](gpkg::Database& database, const String& table) {
            // The rows that a statement of many binds stay compacted until it has run.
            std::vector<std::vector<uint8_t>> compacted(rows->size());
            // A failure keeps the rows before it in its statement, which the share then undoes with the rest;
            // so SQLite need not first copy aside each page that a statement of many rows changes.
            database.InsertRows(Format("INSERT OR FAIL{}", Into(table)), 7, rows->size(),
                                [&](gpkg::Statement& insert, int at, size_t row) {
                                    const auto& [globalId, text] = (*rows)[row];
                                    insert.BindText(at, guid);
                                    insert.BindInteger(at + 1, dataset);
                                    insert.BindText(at + 2, globalId);
                                    BindPacked(insert, at + 3, text, compacted[row]);
                                    insert.BindNull(at + 4);
                                    insert.BindInteger(at + 5, 0);
                                    insert.BindInteger(at + 6, 1);
                                });
        });
    }

    void NoteGeneration(const String& guid, int64_t generation, StringView direction,
                        std::optional<HistoryPoint>) override {
        Write([guid, generation, direction = String(direction)](gpkg::Database& database, const String&) {
            database.Execute(
                "INSERT INTO gpkgext_kessaline_replica_generations (guid, generation, direction) VALUES (?, ?, ?)",
                {guid, generation, direction});
        });
    }

    void NoteConflicts(const String& guid, const std::vector<ReplicaConflict>& conflicts) override {
        Write([guid, conflicts](gpkg::Database& database, const String&) {
            database.Execute(
                "CREATE TABLE IF NOT EXISTS gpkgext_kessaline_replica_conflicts (guid TEXT NOT NULL, dataset INTEGER "
                "NOT NULL, objectid INTEGER NOT NULL, global_id TEXT NOT NULL, kind TEXT NOT NULL, fields TEXT NOT "
                "NULL, found TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%SZ', 'now')))");
            for (const ReplicaConflict& conflict : conflicts)
                database.Execute("INSERT INTO gpkgext_kessaline_replica_conflicts (guid, dataset, objectid, global_id, "
                                 "kind, fields) VALUES (?, ?, ?, ?, ?, ?)",
                                 {guid, conflict.dataset, conflict.oid, conflict.globalId, conflict.kind,
                                  json(conflict.fields).dump()});
        });
    }
    std::optional<HistoryPoint> SentAt(const String&, int64_t) override { return std::nullopt; }
    bool KeepsStates() override { return false; }

    void Commit() override { m_commit(); }

    /// Reads and writes in another copy of the same records from now on.
    void Use(gpkg::Database& database) { m_database = &database; }

private:
    /// Makes a change, given the table of the merge base, after moving the merge base of an earlier version's child
    /// into today's table where it was kept with each text twice.
    void Write(std::function<void(gpkg::Database&, const String&)> change) {
        if (m_table != c_firstBaseTable) {
            m_change(
                [change = std::move(change), table = m_table](gpkg::Database& database) { change(database, table); });
            return;
        }
        m_change([columns = EntryColumns(), change = std::move(change)](gpkg::Database& database) {
            database.Execute(c_baseTable);
            // What was sent as it was acknowledged is kept once.
            database.Execute(Format(
                "INSERT INTO {} SELECT guid, dataset, global_id, acked, CASE WHEN sent = acked THEN NULL ELSE sent "
                "END, sent_in, CASE WHEN sent = acked THEN 1 ELSE sent_is_acked END FROM (SELECT guid, dataset, "
                "global_id, {} FROM {})",
                c_baseTableName, columns, c_firstBaseTable));
            database.Execute(Format("DROP TABLE {}", c_firstBaseTable));
            change(database, String(c_baseTableName));
        });
        m_table = c_baseTableName;
        m_missing.clear();
    }

    /// What `EntryOf` reads, from a table that may lack some of the columns.
    String EntryColumns() const {
        StringArray columns = {"acked", "sent"};
        for (const char* column : {"sent_in", "sent_is_acked"})
            columns.push_back(std::ranges::count(m_missing, column) ? Format("0 AS {}", column) : String(column));
        return Join(columns, ", ");
    }

    /// The entry whose acked, sent, generation and whether it was sent as acknowledged are the columns from `first`
    /// on. A row that was sent as the other side acknowledged it keeps its text once.
    static BaseEntry EntryOf(gpkg::Statement& select, int first) {
        BaseEntry entry;
        if (sqlite3_column_type(select.Get(), first) != SQLITE_NULL)
            entry.acked = PackedOf(select.Column(first));
        if (sqlite3_column_int64(select.Get(), first + 3) != 0)
            entry.sent = entry.acked;
        else if (sqlite3_column_type(select.Get(), first + 1) != SQLITE_NULL)
            entry.sent = PackedOf(select.Column(first + 1));
        entry.sentIn = sqlite3_column_int64(select.Get(), first + 2);
        return entry;
    }

    static String Into(StringView table) {
        return Format(" INTO {} (guid, dataset, global_id, acked, sent, sent_in, sent_is_acked)", table);
    }

    /// Binds the columns of `Into` from `at` on; `compacted` holds the bytes bound until the statement has run.
    static void BindEntry(gpkg::Statement& statement, int at, const String& guid, int dataset, const String& globalId,
                          const BaseEntry& entry, std::array<std::vector<uint8_t>, 2>& compacted) {
        const bool sentAsAcked = entry.acked && entry.sent && *entry.acked == *entry.sent;
        statement.BindText(at, guid);
        statement.BindInteger(at + 1, dataset);
        statement.BindText(at + 2, globalId);
        for (const auto& [column, text] : {std::pair{at + 3, &entry.acked}, {at + 4, &entry.sent}}) {
            if (*text && !(column == at + 4 && sentAsAcked))
                BindPacked(statement, column, **text, compacted[column - at - 3]);
            else
                statement.BindNull(column);
        }
        statement.BindInteger(at + 5, entry.sentIn);
        statement.BindInteger(at + 6, sentAsAcked);
    }

    void Put(const String& guid, int dataset, const std::vector<std::pair<String, BaseEntry>>& rows) {
        Write([guid, dataset, rows](gpkg::Database& database, const String& table) {
            gpkg::Statement put(database, Format("INSERT{} VALUES (?, ?, ?, ?, ?, ?, ?) ON CONFLICT DO UPDATE SET "
                                                 "acked = excluded.acked, sent = excluded.sent, sent_in = "
                                                 "excluded.sent_in, sent_is_acked = excluded.sent_is_acked",
                                                 Into(table)));
            gpkg::Statement remove(database,
                                   Format("DELETE FROM {} WHERE guid = ? AND dataset = ? AND global_id = ?", table));
            std::array<std::vector<uint8_t>, 2> compacted;
            // In the order of the key, so that each page of the table is written once.
            std::vector<const std::pair<String, BaseEntry>*> ordered;
            ordered.reserve(rows.size());
            for (const auto& row : rows)
                ordered.push_back(&row);
            std::ranges::sort(ordered, {}, [](const auto* row) -> const String& { return row->first; });
            for (const auto* row : ordered) {
                const auto& [globalId, entry] = *row;
                if (entry.acked || entry.sent) {
                    BindEntry(put, 1, guid, dataset, globalId, entry, compacted);
                    put.Run();
                    continue;
                }
                remove.BindText(1, guid);
                remove.BindInteger(2, dataset);
                remove.BindText(3, globalId);
                remove.Run();
            }
        });
    }

    gpkg::Database* m_database;
    Change m_change;
    std::function<void()> m_commit;
    /// Where the merge base is read from.
    String m_table = String(c_baseTableName);
    StringArray m_missing;
};

/// A `.gpkg`: a share in the file's one transaction.
class GpkgStore final {
public:
    explicit GpkgStore(gpkg::GpkgWorkspace& workspace)
        : m_workspace(&workspace),
          m_share(std::make_shared<gpkg::SharedTransaction::Share>(workspace.Transaction())),
          m_store(
              workspace.Connection(),
              [share = m_share, &workspace](std::function<void(gpkg::Database&)> change) {
                  share->Apply([&workspace, change] { change(workspace.Connection()); });
              },
              [share = m_share] { share->Commit(); }) {}

    /// The edits of the file are in its one transaction already; they land with the records or not at all.
    void ShareWithEdits(Workspace&) { m_share->Enclose(); }

    /// Through a connection of its own, while nothing is written that only the file's own connection sees.
    std::future<MergeBase> BaseAlongside(const String& guid, int dataset, const GlobalIds* only) {
        std::shared_ptr<gpkg::Database> reader = ThreadCount() > 1 ? m_workspace->Reader() : nullptr;
        if (!reader)
            return std::async(std::launch::deferred, [=, this] { return m_store.Base(guid, dataset, only); });
        return std::async(std::launch::async, Carried([=, this, reader = std::move(reader)]() mutable {
                              // The connection ends with the read, before anything is written.
                              const std::shared_ptr<gpkg::Database> own = std::move(reader);
                              return m_store.BaseIn(*own, guid, dataset, only);
                          }));
    }

    gpkg::GpkgWorkspace* m_workspace;
    std::shared_ptr<gpkg::SharedTransaction::Share> m_share;
    SqliteStore m_store;
};

/// A `.gdb`: a file of its own in the folder, with a transaction of its own. While the records change with edits of the
/// `.gdb`'s tables, they change in a copy that the revision of those edits publishes with them, in one step.
class SidecarStore final {
public:
    explicit SidecarStore(const String& folder)
        : m_database(Opened(folder)),
          m_store(
              *m_database, [this](std::function<void(gpkg::Database&)> change) { Change(std::move(change)); },
              [this] { Commit(); }) {}
    ~SidecarStore() {
        for (gpkg::Database* database : {m_staged.get(), m_database.get()}) {
            try {
                if (database && database->InTransaction())
                    database->Execute("ROLLBACK");
            } catch (const Error&) {
                // A copy whose revision was dropped has gone with it; what is published stands.
            }
        }
    }

    void Change(std::function<void(gpkg::Database&)> change) {
        gpkg::Database& database = m_staged ? *m_staged : *m_database;
        if (!database.InTransaction())
            database.Execute("BEGIN IMMEDIATE");
        change(database);
    }

    void Commit() {
        gpkg::Database& database = m_staged ? *m_staged : *m_database;
        if (database.InTransaction())
            database.Execute("COMMIT");
        if (m_staged) {
            // The copy is complete once it is closed; the revision puts it in place.
            m_store.Use(*m_database);
            m_staged.reset();
        }
    }

    void PublishWith(const JoinedCommits& joined) {
        const std::optional<std::filesystem::path> copy = joined.Incoming(c_sidecar);
        if (m_staged || !copy)
            return;
        if (m_database->InTransaction())
            m_database->Execute("COMMIT");
        m_database->Execute("VACUUM INTO ?", {copy->string()});
        m_staged = std::make_unique<gpkg::Database>(gpkg::FileLocation(copy->string()), copy->string());
        m_store.Use(*m_staged);
    }

    static std::unique_ptr<gpkg::Database> Opened(const String& folder) {
        const std::filesystem::path file = std::filesystem::path(folder) / c_sidecar;
        if (!std::filesystem::exists(file))
            std::ofstream{file};
        return std::make_unique<gpkg::Database>(gpkg::FileLocation(file.string()), file.string());
    }

    static constexpr const char* c_sidecar = "kessaline.replicas.sqlite";

    std::unique_ptr<gpkg::Database> m_database, m_staged;
    SqliteStore m_store;
};

/// Holds what a store stands on beside it.
template <class Holder>
class Held final : public ReplicaStore {
public:
    template <class... Arguments>
    explicit Held(Arguments&&... arguments) : m_holder(std::forward<Arguments>(arguments)...) {}

    std::vector<ReplicaInfo> Load() override { return m_holder.m_store.Load(); }
    void Save(const ReplicaInfo& replica) override { m_holder.m_store.Save(replica); }
    void Remove(const String& guid) override { m_holder.m_store.Remove(guid); }
    MergeBase Base(const String& guid, int dataset, const GlobalIds* only) override {
        return m_holder.m_store.Base(guid, dataset, only);
    }
    std::future<MergeBase> BaseAlongside(const String& guid, int dataset, const GlobalIds* only) override {
        if constexpr (requires { m_holder.BaseAlongside(guid, dataset, only); })
            return m_holder.BaseAlongside(guid, dataset, only);
        else
            return ReplicaStore::BaseAlongside(guid, dataset, only);
    }
    void VisitBase(const String& guid, int dataset, const BaseVisitor& visit, BaseEntries which) override {
        m_holder.m_store.VisitBase(guid, dataset, visit, which);
    }
    void PutBase(const String& guid, int dataset, const std::vector<std::pair<String, BaseEntry>>& rows) override {
        m_holder.m_store.PutBase(guid, dataset, rows);
    }
    void AddBase(const String& guid, int dataset, std::shared_ptr<const NewBase> rows) override {
        m_holder.m_store.AddBase(guid, dataset, std::move(rows));
    }
    void NoteGeneration(const String& guid, int64_t generation, StringView direction,
                        std::optional<HistoryPoint> point) override {
        m_holder.m_store.NoteGeneration(guid, generation, direction, point);
    }
    void NoteConflicts(const String& guid, const std::vector<ReplicaConflict>& conflicts) override {
        m_holder.m_store.NoteConflicts(guid, conflicts);
    }
    std::optional<HistoryPoint> SentAt(const String& guid, int64_t generation) override {
        return m_holder.m_store.SentAt(guid, generation);
    }
    bool KeepsStates() override { return m_holder.m_store.KeepsStates(); }
    void ShareWithEdits(Workspace& edited) override {
        if constexpr (requires { m_holder.ShareWithEdits(edited); })
            m_holder.ShareWithEdits(edited);
    }
    void PublishWith(const JoinedCommits& joined) override {
        if constexpr (requires { m_holder.PublishWith(joined); })
            m_holder.PublishWith(joined);
    }
    void Commit() override { m_holder.m_store.Commit(); }

private:
    Holder m_holder;
};

/// Entries of a merge base as lines of COPY, each after `prefix`: GlobalID, acked, sent and the generation.
void AppendCopyEntries(String& text, StringView prefix, const std::vector<std::pair<String, BaseEntry>>& rows) {
    for (const auto& [globalId, entry] : rows) {
        text += prefix;
        AppendCopyCell(text, globalId);
        text += '\t';
        AppendCopyCell(text, entry.acked);
        text += '\t';
        AppendCopyCell(text, entry.sent);
        text += '\t';
        text += std::to_string(entry.sentIn);
        text += '\n';
    }
}

/// The catalogue of a PostgreSQL geodatabase, in one transaction.
class DatabaseStore final : public ReplicaStore {
    static constexpr int c_page = 20000;

    /// The columns of an entry as `EntryOf` reads them: the text as sent comes only where it differs from the one
    /// acknowledged, as it seldom does, which halves what the server sends.
    static constexpr const char* c_entryColumns =
        "r.global_id, r.acked, CASE WHEN r.sent IS DISTINCT FROM r.acked THEN r.sent END, r.sent_in, r.sent IS NOT "
        "DISTINCT FROM r.acked";

    static BaseEntry EntryOf(const SqlResult& rows, int row) {
        BaseEntry entry{.sentIn = rows.Integer(row, 3)};
        if (!rows.IsNull(row, 1))
            entry.acked = rows.Text(row, 1);
        if (rows.Boolean(row, 4))
            entry.sent = entry.acked;
        else if (!rows.IsNull(row, 2))
            entry.sent = rows.Text(row, 2);
        return entry;
    }

    String ReplicaId(const String& guid) {
        const SqlResult id = m_connection->Run("SELECT id FROM brv.replicas WHERE guid = $1", {guid});
        return id.RowCount() > 0 ? id.Text(0, 0) : "0";
    }

public:
    explicit DatabaseStore(ServerWorkspace& workspace) : m_server(workspace), m_connection(workspace.BeginWriting()) {}

    std::vector<ReplicaInfo> Load() override {
        const SqlResult rows = m_connection->Run(
            "SELECT r.id, r.name, r.guid, r.owner, r.role, r.kind, r.model, r.check_out, coalesce(v.owner || '.' || "
            "v.name, ''), r.partner, coalesce(r.geometry, ''), r.sent, r.received, r.acked, r.sender, "
            "coalesce(to_jsonb(r) ->> 'partner_database', 'null'), coalesce((to_jsonb(r) ->> 'archiving')::boolean, "
            "false) FROM brv.replicas r LEFT JOIN brv.versions v ON v.id = r.version_id ORDER BY r.id");
        std::vector<ReplicaInfo> replicas;
        for (int row = 0; row < rows.RowCount(); ++row) {
            ReplicaInfo replica{.name = rows.Text(row, 1),
                                .guid = rows.Text(row, 2),
                                .owner = rows.Text(row, 3),
                                .role = static_cast<int>(rows.Integer(row, 4)),
                                .kind = static_cast<ReplicaKind>(rows.Integer(row, 5)),
                                .model = static_cast<int>(rows.Integer(row, 6)),
                                .checkOut = rows.Boolean(row, 7),
                                .version = rows.Text(row, 8),
                                .partner = rows.Text(row, 9),
                                .geometry = rows.Text(row, 10),
                                .sent = rows.Integer(row, 11),
                                .received = rows.Integer(row, 12),
                                .acked = rows.Integer(row, 13),
                                .sender = rows.Boolean(row, 14),
                                .archiving = rows.Boolean(row, 16)};
            replica.partnerDatabase = PartnerOf(json::parse(rows.Cell(row, 15)));
            // A catalogue made before datasets could take all their rows, or related ones, reads as one whose
            // datasets do not.
            const SqlResult datasets = m_connection->Run(
                "SELECT dataset, array_to_json(fields)::text, where_clause, schema_only, coalesce((to_jsonb(d) ->> "
                "'all_rows')::boolean, false), coalesce(to_jsonb(d) ->> 'related', '[]'), coalesce(to_jsonb(d) ->> "
                "'selection', 'null'), coalesce(to_jsonb(d) ->> 'id_keys', '[]') FROM brv.replica_datasets d "
                "WHERE replica_id = $1 ORDER BY position",
                {rows.Text(row, 0)});
            for (int each = 0; each < datasets.RowCount(); ++each)
                replica.datasets.push_back({.name = datasets.Text(each, 0),
                                            .fields = json::parse(datasets.Cell(each, 1)).get<StringArray>(),
                                            .whereClause = datasets.Text(each, 2),
                                            .schemaOnly = datasets.Boolean(each, 3),
                                            .allRows = datasets.Boolean(each, 4),
                                            .selection = SelectionOf(json::parse(datasets.Cell(each, 6))),
                                            .related = RelationsOf(json::parse(datasets.Cell(each, 5))),
                                            .idKeys = IdKeysOf(json::parse(datasets.Cell(each, 7)))});
            NameWithOwner(replica);
            replicas.push_back(std::move(replica));
        }
        return replicas;
    }

    /// Records written before they named their tables with a schema name them without one, as their owner, whose
    /// tables they are, found them; other users find them in the owner's schema. A name that it does not hold stays.
    void NameWithOwner(ReplicaInfo& replica) {
        std::unordered_map<String, String> known;
        const auto qualify = [&](String& name) {
            if (name.empty() || name.find('.') != String::npos)
                return;
            auto [at, added] = known.try_emplace(FoldCase(name), name);
            if (added) {
                const SqlResult found = m_connection->Run(
                    "SELECT n.nspname || '.' || c.relname FROM pg_class c JOIN pg_namespace n ON n.oid = "
                    "c.relnamespace WHERE lower(n.nspname) = lower($1::text) AND lower(c.relname) = lower($2::text) "
                    "ORDER BY n.nspname = $1::text DESC, c.relname = $2::text DESC LIMIT 1",
                    {replica.owner, name});
                if (found.RowCount() > 0)
                    at->second = found.Text(0, 0);
            }
            name = at->second;
        };
        for (ReplicaDataset& dataset : replica.datasets) {
            qualify(dataset.name);
            for (ReplicaRelation& relation : dataset.related) {
                qualify(relation.origin);
                qualify(relation.through);
            }
            for (ReplicaIdKey& key : dataset.idKeys)
                qualify(key.origin);
        }
    }

    void Save(const ReplicaInfo& replica) override {
        std::optional<String> versionId;
        if (!replica.version.empty())
            versionId = Number(RequireVersion(*m_connection, replica.version).id);
        const String id =
            m_connection
                ->Run(
                    "INSERT INTO brv.replicas (guid, name, owner, role, kind, model, check_out, version_id, partner, "
                    "geometry, sent, received, acked, sender) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, "
                    "nullif($10, ''), $11, $12, $13, $14) ON CONFLICT (guid) DO UPDATE SET name = excluded.name, "
                    "version_id = excluded.version_id, partner = excluded.partner, sent = excluded.sent, received = "
                    "excluded.received, acked = excluded.acked, sender = excluded.sender RETURNING id",
                    {replica.guid, replica.name, replica.owner, Number(replica.role),
                     Number(static_cast<int>(replica.kind)), Number(replica.model), replica.checkOut ? "true" : "false",
                     versionId, replica.partner, replica.geometry, Number(replica.sent), Number(replica.received),
                     Number(replica.acked), replica.sender ? "true" : "false"})
                .Text(0, 0);
        // A catalogue made before replicas knew a partner database by its server finds its partner by its path alone.
        if (replica.partnerDatabase && HasColumn("replicas", "partner_database"))
            m_connection->Run("UPDATE brv.replicas SET partner_database = $2 WHERE id = $1",
                              {id, PartnerJson(replica.partnerDatabase).dump()});
        if (replica.archiving) {
            if (!HasColumn("replicas", "archiving"))
                throw Error("The replica catalogue of this database is older than replicas that use archiving. Upgrade "
                            "it (Upgrade Geodatabase) first.",
                            E_FAIL);
            m_connection->Run("UPDATE brv.replicas SET archiving = true WHERE id = $1", {id});
        }
        SaveDatasets(id, replica.datasets);
    }

    /// A dataset is written only where it changed, so that synchronizing, which one who may only read the datasets may
    /// do, leaves what the replica is as it was.
    void SaveDatasets(const String& id, const std::vector<ReplicaDataset>& datasets) {
        const bool complete =
            m_connection
                ->Run("SELECT count(*) = 4 FROM information_schema.columns WHERE table_schema = 'brv' AND table_name "
                      "= 'replica_datasets' AND column_name IN ('all_rows', 'related', 'selection', 'id_keys')")
                .Boolean(0, 0);
        if (!complete && std::ranges::any_of(datasets, [](const ReplicaDataset& dataset) {
                return dataset.allRows || dataset.selection || !dataset.related.empty() || !dataset.idKeys.empty();
            }))
            throw Error("The replica catalogue of this database is older than datasets that take all their rows, "
                        "a selection, related ones or keys of object IDs. Upgrade it (Upgrade "
                        "Geodatabase) first.",
                        E_FAIL);
        m_connection->Run("DELETE FROM brv.replica_datasets WHERE replica_id = $1 AND position >= $2",
                          {id, Number(datasets.size())});
        StringArray columns = {"dataset", "fields", "where_clause", "schema_only"};
        StringArray values = {"$3", "ARRAY(SELECT json_array_elements_text($4::json))", "$5", "$6"};
        if (complete) {
            columns.insert(columns.end(), {"all_rows", "related", "selection", "id_keys"});
            values.insert(values.end(), {"$7", "$8", "$9", "$10"});
        }
        StringArray updated, old, now;
        for (const String& column : columns) {
            updated.push_back(Format("{0} = excluded.{0}", column));
            old.push_back("d." + column);
            now.push_back("excluded." + column);
        }
        const String upsert =
            Format("INSERT INTO brv.replica_datasets AS d (replica_id, position, {}) VALUES ($1, $2, {}) ON CONFLICT "
                   "(replica_id, position) DO UPDATE SET {} WHERE ({}) IS DISTINCT FROM ({})",
                   Join(columns, ", "), Join(values, ", "), Join(updated, ", "), Join(old, ", "), Join(now, ", "));
        for (size_t i = 0; i < datasets.size(); ++i) {
            const ReplicaDataset& dataset = datasets[i];
            SqlParameters parameters{id,
                                     Number(i),
                                     dataset.name,
                                     json(dataset.fields).dump(),
                                     dataset.whereClause,
                                     dataset.schemaOnly ? "true" : "false"};
            if (complete) {
                parameters.push_back(dataset.allRows ? "true" : "false");
                parameters.push_back(RelationsJson(dataset.related).dump());
                parameters.push_back(dataset.selection ? std::optional<String>(SelectionJson(dataset.selection).dump())
                                                       : std::nullopt);
                parameters.push_back(IdKeysJson(dataset.idKeys).dump());
            }
            m_connection->Run(upsert, parameters);
        }
    }

    /// The merge base goes with the record. It refers to it by its number without a foreign key, whose check
    /// for each row would double the time of writing a replica's base.
    void Remove(const String& guid) override {
        m_connection->Run(
            "DELETE FROM brv.replica_rows WHERE replica_id = (SELECT id FROM brv.replicas WHERE guid = $1)", {guid});
        m_connection->Run("DELETE FROM brv.replicas WHERE guid = $1", {guid});
    }

    void Rename(const String& guid, const String& name) override {
        m_connection->Run("UPDATE brv.versions SET name = $2 WHERE id = (SELECT version_id FROM brv.replicas WHERE "
                          "guid = $1 AND check_out)",
                          {guid, name});
        m_connection->Run("UPDATE brv.replicas SET name = $2 WHERE guid = $1", {guid, name});
    }

    MergeBase Base(const String& guid, int dataset, const GlobalIds* only) override {
        MergeBase base;
        const auto keep = [&](const SqlResult& rows) {
            for (int row = 0; row < rows.RowCount(); ++row)
                base.emplace(rows.Text(row, 0), EntryOf(rows, row));
        };
        if (!only) {
            VisitBase(
                guid, dataset, [&](const String& globalId, const BaseEntry& entry) { base.emplace(globalId, entry); },
                BaseEntries::All);
            return base;
        }
        if (only->empty())
            return base;
        m_connection->Run("CREATE TEMPORARY TABLE IF NOT EXISTS replica_rows_wanted (global_id text PRIMARY KEY) ON "
                          "COMMIT DROP");
        m_connection->Run("TRUNCATE replica_rows_wanted");
        String ids;
        for (const String& globalId : *only) {
            AppendCopyCell(ids, globalId);
            ids += '\n';
        }
        m_connection->Copy("COPY replica_rows_wanted FROM STDIN", ids);
        // From the few wanted to the many kept, whatever the planner guesses of their numbers.
        keep(m_connection->Run(Format("SELECT {} FROM replica_rows_wanted w CROSS JOIN LATERAL (SELECT * FROM "
                                      "brv.replica_rows r WHERE r.replica_id = $1 AND r.dataset = $2 AND r.global_id = "
                                      "w.global_id LIMIT 1) AS r",
                                      c_entryColumns),
                               {ReplicaId(guid), Number(dataset)}));
        return base;
    }

    /// A page at a time, in the order of the key.
    void VisitBase(const String& guid, int dataset, const BaseVisitor& visit, BaseEntries which) override {
        String after;
        const String id = ReplicaId(guid);
        for (;;) {
            const SqlResult rows = m_connection->Run(
                Format("SELECT {} FROM brv.replica_rows r WHERE r.replica_id = $1 AND r.dataset = $2 AND r.global_id > "
                       "$3{} ORDER BY r.global_id LIMIT {}",
                       c_entryColumns,
                       which == BaseEntries::Unacknowledged ? " AND r.sent IS DISTINCT FROM r.acked" : "", c_page),
                {id, Number(dataset), after});
            for (int row = 0; row < rows.RowCount(); ++row)
                visit(rows.Text(row, 0), EntryOf(rows, row));
            if (rows.RowCount() < c_page)
                return;
            after = rows.Text(rows.RowCount() - 1, 0);
        }
    }

    void PutBase(const String& guid, int dataset, const std::vector<std::pair<String, BaseEntry>>& rows) override {
        if (rows.empty())
            return;
        m_connection->Run(
            "CREATE TEMPORARY TABLE IF NOT EXISTS replica_rows_in (global_id text, acked text, sent text, sent_in "
            "bigint) "
            "ON COMMIT DROP");
        m_connection->Run("TRUNCATE replica_rows_in");
        String text;
        AppendCopyEntries(text, "", rows);
        m_connection->Copy("COPY replica_rows_in FROM STDIN", text);
        const SqlParameters key{guid, Number(dataset)};
        if (std::ranges::any_of(rows, [](const auto& row) { return !row.second.acked && !row.second.sent; }))
            m_connection->Run("DELETE FROM brv.replica_rows r USING replica_rows_in i WHERE r.replica_id = (SELECT id "
                              "FROM brv.replicas WHERE guid = $1) AND r.dataset = $2 AND r.global_id = i.global_id "
                              "AND i.acked IS NULL AND i.sent IS NULL",
                              key);
        m_connection->Run("INSERT INTO brv.replica_rows SELECT (SELECT id FROM brv.replicas WHERE guid = $1), $2, "
                          "global_id, acked, sent, sent_in FROM replica_rows_in WHERE acked IS NOT NULL OR sent IS "
                          "NOT NULL ON CONFLICT (replica_id, dataset, global_id) DO UPDATE SET acked = excluded.acked, "
                          "sent = excluded.sent, sent_in = excluded.sent_in",
                          key);
    }

    void AddBase(const String& guid, int dataset, std::shared_ptr<const NewBase> rows) override {
        if (rows->empty())
            return;
        const String prefix = Format(
            "{}\t{}\t", m_connection->Run("SELECT id FROM brv.replicas WHERE guid = $1", {guid}).Text(0, 0), dataset);
        String text;
        for (const auto& [globalId, packed] : *rows) {
            text += prefix;
            AppendCopyCell(text, globalId);
            for (int side = 0; side < 2; ++side) {
                text += '\t';
                AppendCopyCell(text, packed);
            }
            text += "\t0\n";
        }
        m_connection->Copy("COPY brv.replica_rows (replica_id, dataset, global_id, acked, sent, sent_in) FROM STDIN",
                           text);
    }

    /// Against the replica's version, else DEFAULT, and the versioned table of the dataset, as a reconcile's are: the
    /// version's side is the one favoured.
    void NoteConflicts(const String& guid, const std::vector<ReplicaConflict>& conflicts) override {
        if (conflicts.empty())
            return;
        const SqlResult role = m_connection->Run("SELECT id, role FROM brv.replicas WHERE guid = $1", {guid});
        if (role.RowCount() > 0 && role.Integer(0, 1) == 1) {
            NoteChildConflicts(role.Text(0, 0), conflicts);
            return;
        }
        // A catalogue made before conflicts were noted by GlobalID gets the column where the user may add it.
        const bool byGlobalId = NotesConflictsByGlobalId(*m_connection);
        const String insert = Format(
            "INSERT INTO brv.conflicts (version_id, target_id, regid, objectid, kind, fields, favoured, state_id{}) "
            "SELECT v.id, v.id, t.regid, $3, $4, ARRAY(SELECT json_array_elements_text($5::json)), 'target', "
            "v.state_id{} FROM brv.replicas r JOIN brv.versions v ON v.id = coalesce(r.version_id, (SELECT id FROM "
            "brv.versions WHERE owner = 'brv' AND name = 'DEFAULT')) JOIN brv.replica_datasets d ON d.replica_id = "
            "r.id AND d.position = $2 JOIN brv.versioned_tables t ON lower(d.dataset) = lower(t.owner || '.' || "
            "t.name) OR (strpos(d.dataset, '.') = 0 AND lower(d.dataset) = lower(t.name) AND lower(t.owner) = "
            "lower(r.owner)) WHERE r.guid = $1",
            byGlobalId ? ", global_id" : "", byGlobalId ? ", $6" : "");
        for (const ReplicaConflict& conflict : conflicts) {
            SqlParameters values{guid, Number(conflict.dataset), Number(conflict.oid), conflict.kind,
                                 json(conflict.fields).dump()};
            if (byGlobalId)
                values.push_back(conflict.globalId);
            m_connection->Run(insert, values);
        }
    }

    /// A child's tables need not be versioned, so its conflicts are noted by replica and dataset, as a local child
    /// notes them.
    void NoteChildConflicts(const String& replicaId, const std::vector<ReplicaConflict>& conflicts) {
        if (m_connection->Run("SELECT to_regclass('brv.replica_conflicts') IS NULL").Boolean(0, 0))
            throw Error("The replica catalogue of this database is older than the conflicts of a child. Upgrade it "
                        "(Upgrade Geodatabase) first.",
                        E_FAIL);
        for (const ReplicaConflict& conflict : conflicts)
            m_connection->Run("INSERT INTO brv.replica_conflicts (replica_id, dataset, objectid, global_id, kind, "
                              "fields) VALUES ($1, $2, $3, $4, $5, ARRAY(SELECT json_array_elements_text($6::json)))",
                              {replicaId, Number(conflict.dataset), Number(conflict.oid), conflict.globalId,
                               conflict.kind, json(conflict.fields).dump()});
    }

    void NoteGeneration(const String& guid, int64_t generation, StringView direction,
                        std::optional<HistoryPoint> point) override {
        if (!point) {
            m_connection->Run("INSERT INTO brv.replica_generations SELECT id, $2, $3 FROM brv.replicas WHERE guid = $1 "
                              "ON CONFLICT DO NOTHING",
                              {guid, Number(generation), String(direction)});
            return;
        }
        // A generation sent again is sent from the state or moment of the first time.
        if (point->moment) {
            m_connection->Run("INSERT INTO brv.replica_generations (replica_id, generation, direction, moment) SELECT "
                              "id, $2, $3, $4::timestamp FROM brv.replicas WHERE guid = $1 ON CONFLICT DO NOTHING",
                              {guid, Number(generation), String(direction), point->moment->Text()});
            return;
        }
        m_connection->Run(
            "INSERT INTO brv.replica_generations (replica_id, generation, direction, state_id) SELECT id, "
            "$2, $3, $4 FROM brv.replicas WHERE guid = $1 ON CONFLICT DO NOTHING",
            {guid, Number(generation), String(direction), Number(point->state)});
    }

    /// A replica that uses archiving sent each generation at its moment; the others, where they send from states,
    /// at the state noted.
    std::optional<HistoryPoint> SentAt(const String& guid, int64_t generation) override {
        if (!KeepsStates())
            return std::nullopt;
        const SqlResult sent = m_connection->Run(
            "SELECT g.state_id, to_char(g.moment, 'YYYY-MM-DD HH24:MI:SS.MS'), coalesce((to_jsonb(r) ->> "
            "'archiving')::boolean, false) FROM brv.replica_generations g JOIN brv.replicas r ON r.id = g.replica_id "
            "WHERE r.guid = $1 AND g.generation = $2 AND g.direction = 'sent'",
            {guid, Number(generation)});
        if (sent.RowCount() == 0)
            return std::nullopt;
        if (!sent.IsNull(0, 0))
            return HistoryPoint{.state = sent.Integer(0, 0)};
        if (!sent.Boolean(0, 2))
            return std::nullopt;
        const std::optional<DateTime> moment = DateTime::Parse(sent.Text(0, 1));
        if (!moment)
            throw Error(
                Format("The moment {} of the replica's generation {} cannot be read.", sent.Text(0, 1), generation),
                E_UNEXPECTED);
        return HistoryPoint{.moment = moment};
    }

    bool HasDatasetColumn(StringView column) { return HasColumn("replica_datasets", column); }

    bool HasColumn(StringView table, StringView column) {
        return m_connection
                   ->Run("SELECT count(*) FROM information_schema.columns WHERE table_schema = 'brv' AND table_name = "
                         "$1 AND column_name = $2",
                         {String(table), String(column)})
                   .Integer(0, 0) > 0;
    }

    bool KeepsStates() override {
        if (!m_keepsStates)
            m_keepsStates = RecordsReplicaStates(*m_connection);
        return *m_keepsStates;
    }

    void ShareWithEdits(Workspace& edited) override {
        auto* server = dynamic_cast<ServerWorkspace*>(&edited);
        const auto database = [](const ConnectionProperties& properties) {
            return std::tie(properties.host, properties.port, properties.database, properties.user);
        };
        if (!server || database(server->Properties()) != database(m_server.Properties()))
            return;
        if (!m_shared)
            m_shared = std::make_shared<SharedTransaction>(SharedTransaction{.connection = m_connection});
        server->Versioning().ShareWrites(m_shared);
    }

    void Commit() override {
        const std::shared_ptr<SharedTransaction> shared = std::exchange(m_shared, nullptr);
        if (shared && shared->undone)
            throw Error("An edit of the import was undone, so neither the edits nor the replica's records were kept.");
        m_connection->Commit();
    }

private:
    ServerWorkspace& m_server;
    std::shared_ptr<SharedTransaction> m_shared;
    ConnectionPtr m_connection;
    std::optional<bool> m_keepsStates;
};

}  // namespace

std::future<MergeBase> ReplicaStore::BaseAlongside(const String& guid, int dataset, const GlobalIds* only) {
    return std::async(std::launch::deferred, [=, this] { return Base(guid, dataset, only); });
}

void ReplicaStore::Rename(const String& guid, const String& name) {
    for (ReplicaInfo& replica : Load()) {
        if (replica.guid == guid) {
            replica.name = name;
            Save(replica);
        }
    }
}

std::unique_ptr<ReplicaStore> ReplicaStore::Open(Workspace& workspace, bool forWriting) {
    if (auto* server = dynamic_cast<ServerWorkspace*>(&workspace)) {
        if (!workspace.Offers<Versions>())
            return nullptr;
        return std::make_unique<DatabaseStore>(*server);
    }
    if (auto* gpkg = dynamic_cast<gpkg::GpkgWorkspace*>(&workspace))
        return gpkg->Exists() ? std::make_unique<Held<GpkgStore>>(*gpkg) : nullptr;
    const String path = workspace.Path();
    if (EndsWithNoCase(path, ".gdb") && std::filesystem::is_directory(path)) {
        if (!forWriting && !std::filesystem::exists(std::filesystem::path(path) / SidecarStore::c_sidecar))
            return nullptr;
        return std::make_unique<Held<SidecarStore>>(path);
    }
    return nullptr;
}

}  // namespace kessaline
