// SQLite declares its sessions only where they are asked for; the library is built with them.
#define SQLITE_ENABLE_SESSION 1
#define SQLITE_ENABLE_PREUPDATE_HOOK 1

#include <set>

#include <sqlite3.h>

#include "host/data/files/file.h"
#include "host/data/gpkg/held_drafts.h"
#include "host/data/where_clause.h"
#include "platform/directories.h"
#include "platform/error.h"

namespace kessaline::gpkg {
namespace {

namespace fs = std::filesystem;

/// A table of the connection's own, which the file does not hold: a single row once a row of a table without a primary
/// key has changed, whose changes SQLite's sessions do not record.
constexpr StringView c_unkeyedChanges = "kessaline_unkeyed_changes";

/// Of a spatial index, whose module writes them as the triggers of its table call it: they follow the table's rows as
/// they are made again, and are neither recorded nor made again themselves.
bool IsIndexShadow(StringView table) {
    if (!StartsWithNoCase(table, "rtree_"))
        return false;
    for (StringView suffix : {"_node", "_rowid", "_parent"}) {
        if (EndsWithNoCase(table, suffix))
            return true;
    }
    return false;
}

/// The records of decisions, which publishing itself writes.
bool IsRecordOfDecisions(StringView table) {
    return EqualsNoCase(table, c_published) || EqualsNoCase(table, c_decisions);
}

/// The definitions of the file but those of the records of decisions. A spatial index counts by its name alone: its
/// rows follow the table's as they are made again, however it was declared, and a rebuild declares it anew in the words
/// of this SQLite, where another program's SQLite may have used others ("nodeno INTEGER" in place of "nodeno").
String Definitions(Database& database) {
    String text;
    for (const Record& entry : database.Records("SELECT type, name, tbl_name, sql FROM main.sqlite_master WHERE "
                                                "tbl_name NOT IN (?, ?) ORDER BY type, name",
                                                {Variant(String(c_published)), Variant(String(c_decisions))})) {
        const String name = entry[1].ToText(), sql = entry[3].ToText();
        if (IsIndexShadow(name))
            continue;
        const bool isIndex = StartsWithNoCase(name, "rtree_") && StartsWithNoCase(sql, "CREATE VIRTUAL TABLE");
        text += Format("{}\t{}\t{}\t{}\n", entry[0].ToText(), name, entry[2].ToText(), isIndex ? String() : sql);
    }
    return text;
}

/// Has triggers of the connection's own, which the file does not hold, note that a row of a table without a primary
/// key changed (`c_unkeyedChanges`); their names.
StringArray WatchUnkeyed(Database& database) {
    database.Execute(Format("CREATE TEMP TABLE IF NOT EXISTS {} (changes INTEGER)", c_unkeyedChanges));
    database.Execute(Format("DELETE FROM temp.{}", c_unkeyedChanges));
    StringArray triggers;
    for (const Record& table : database.Records(
             "SELECT name FROM main.sqlite_master AS m WHERE type = 'table' AND sql NOT LIKE 'CREATE VIRTUAL%' AND "
             "name NOT LIKE 'sqlite\\_%' ESCAPE '\\' AND NOT EXISTS (SELECT 1 FROM pragma_table_info(m.name) WHERE "
             "pk > 0)")) {
        for (StringView event : {"INSERT", "UPDATE", "DELETE"}) {
            // Named by their table, so that one that an earlier group could not drop serves again.
            const String trigger = QuoteIdentifier(Format("kessaline_unkeyed_{}_{}", event, table[0].ToText()));
            database.Execute(
                Format("CREATE TEMP TRIGGER IF NOT EXISTS {0} AFTER {1} ON main.{2} WHEN NOT EXISTS (SELECT 1 FROM "
                       "temp.{3}) BEGIN INSERT INTO {3} VALUES (1); END",
                       trigger, event, QuoteIdentifier(table[0].ToText()), c_unkeyedChanges));
            triggers.push_back(trigger);
        }
    }
    return triggers;
}

}  // namespace

struct HeldChanges::Session {
    sqlite3_session* handle = nullptr;
    /// As the file held them when the group began, folded, and those of them that go or are replaced.
    std::set<String> tables, left;
    /// The last table not to be recorded.
    String refused;
    /// Those of `WatchUnkeyed`.
    StringArray watchers;
    ~Session() {
        if (handle)
            sqlite3session_delete(handle);
    }
};

HeldChanges::HeldChanges(Database& database)
    : m_database(database), m_session(std::make_unique<Session>()), m_definitions(Definitions(database)) {
    m_session->watchers = WatchUnkeyed(database);
    for (const Record& table : database.Records("SELECT name FROM main.sqlite_master WHERE type = 'table'"))
        m_session->tables.insert(FoldCase(table[0].ToText()));
    if (sqlite3session_create(database.Get(), "main", &m_session->handle) != SQLITE_OK)
        database.Fail();
    // Only the rows of tables that were there before: a new table is copied in from a draft of its own.
    sqlite3session_table_filter(
        m_session->handle,
        [](void* context, const char* table) {
            // Asked again at each change of a table that is not recorded, as of each row of a new one.
            auto& session = *static_cast<Session*>(context);
            if (session.refused == table)
                return 0;
            const String folded = FoldCase(table);
            const bool recorded = session.tables.contains(folded) && !session.left.contains(folded) &&
                                  !IsIndexShadow(table) && !IsRecordOfDecisions(table);
            if (!recorded)
                session.refused = table;
            return static_cast<int>(recorded);
        },
        m_session.get());
    if (sqlite3session_attach(m_session->handle, nullptr) != SQLITE_OK)
        database.Fail();
}

HeldChanges::~HeldChanges() {
    for (const String& trigger : m_session->watchers)
        sqlite3_exec(m_database.Get(), ("DROP TRIGGER IF EXISTS temp." + trigger).c_str(), nullptr, nullptr, nullptr);
}

void HeldChanges::Leave(const StringArray& tables) {
    for (const String& table : tables)
        m_session->left.insert(FoldCase(table));
    m_session->refused.clear();
    m_left = true;
}

bool HeldChanges::KeepAt(const fs::path& path) {
    if (m_left || Definitions(m_database) != m_definitions ||
        m_database.Value(Format("SELECT count(*) FROM temp.{}", c_unkeyedChanges)).ToInteger().value_or(0) > 0)
        return false;
    {
        File definitions(DefinitionsOf(path), File::Mode::Create);
        definitions.WriteAt(0, m_definitions);
        definitions.Sync();
    }
    File changes(path, File::Mode::Create);
    struct Output {
        File& file;
        uint64_t at = 0;
    } output{changes};
    const int status = sqlite3session_changeset_strm(
        m_session->handle,
        [](void* context, const void* data, int size) {
            auto& out = *static_cast<Output*>(context);
            try {
                out.file.WriteAt(out.at, StringView(static_cast<const char*>(data), static_cast<size_t>(size)));
            } catch (const std::exception&) {
                return SQLITE_IOERR_WRITE;
            }
            out.at += static_cast<uint64_t>(size);
            return SQLITE_OK;
        },
        &output);
    if (status != SQLITE_OK)
        m_database.Fail(status);
    changes.Sync();
    return true;
}

fs::path HeldChanges::DefinitionsOf(const fs::path& changes) {
    return fs::path(changes.string() + ".tables");
}

std::optional<String> HeldChanges::Apply(Database& target, const fs::path& changes) {
    if (ReadFile(DefinitionsOf(changes)) != Definitions(target))
        return String();
    // What the file's triggers did as the rows changed was recorded with them, and is made again as it was: a trigger
    // that ran again would make it twice, or find it made already and take that for the change of another program, as
    // another program's count of rows does ("trigger_insert_feature_count_…" adds one to gpkg_ogr_contents). They are
    // put back as they were once the changes are made. Those of a spatial index write what is not recorded, and run.
    const std::vector<Record> triggers = target.Records(
        "SELECT name, sql FROM main.sqlite_master WHERE type = 'trigger' AND sql IS NOT NULL AND name NOT LIKE "
        "'rtree\\_%' ESCAPE '\\' ORDER BY rowid");
    for (const Record& trigger : triggers)
        target.Execute("DROP TRIGGER main." + QuoteIdentifier(trigger[0].ToText()));
    struct Input {
        File file;
        uint64_t at = 0, size = 0;
        String conflicted;
    } input{File(changes, File::Mode::Read)};
    input.size = fs::file_size(changes);
    const int status = sqlite3changeset_apply_strm(
        target.Get(),
        [](void* context, void* data, int* size) {
            auto& in = *static_cast<Input*>(context);
            const auto taken = static_cast<int>(std::min<uint64_t>(static_cast<uint64_t>(*size), in.size - in.at));
            try {
                in.file.ReadAt(in.at, static_cast<char*>(data), static_cast<size_t>(taken));
            } catch (const std::exception&) {
                return SQLITE_IOERR_READ;
            }
            in.at += static_cast<uint64_t>(taken);
            *size = taken;
            return SQLITE_OK;
        },
        &input, [](void*, const char* table) { return static_cast<int>(!IsIndexShadow(table)); },
        [](void* context, int, sqlite3_changeset_iter* change) {
            // A row that another program has changed, made or removed since: none of the changes are made.
            const char* table = nullptr;
            int columns = 0, operation = 0;
            if (sqlite3changeset_op(change, &table, &columns, &operation, nullptr) == SQLITE_OK && table)
                static_cast<Input*>(context)->conflicted = table;
            return SQLITE_CHANGESET_ABORT;
        },
        &input);
    for (const Record& trigger : triggers)
        target.Execute(trigger[1].ToText());
    if (status == SQLITE_ABORT)
        return input.conflicted;
    if (status != SQLITE_OK)
        target.Fail(status);
    return std::nullopt;
}

}  // namespace kessaline::gpkg
