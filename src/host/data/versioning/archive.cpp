#include "host/data/versioning/engine.h"
#include "host/data/versioning/messages.h"
#include "host/data/where_clause.h"

namespace kessaline {
namespace {

constexpr const char* c_now = "(now() AT TIME ZONE 'UTC')";
constexpr const char* c_open = "'9999-12-31'::timestamp";

RelationName ArchiveOf(const RelationName& table) {
    return {table.schema, table.name + "_h"};
}

/// The stored, not computed, columns of a table, quoted; and its key.
std::pair<StringArray, String> KeyedColumns(Connection& connection, const RelationName& table) {
    const SqlResult rows = connection.Run(
        "SELECT a.attname, EXISTS (SELECT FROM pg_index i WHERE i.indrelid = a.attrelid AND i.indisprimary AND "
        "a.attnum = i.indkey[0]) FROM pg_attribute a WHERE a.attrelid = $1::regclass AND a.attnum > 0 AND NOT "
        "a.attisdropped AND a.attgenerated = '' ORDER BY a.attnum",
        {table.Sql()});
    StringArray columns;
    String key;
    for (int row = 0; row < rows.RowCount(); ++row) {
        columns.push_back(QuoteIdentifier(rows.Cell(row, 0)));
        if (rows.Boolean(row, 1))
            key = columns.back();
    }
    if (key.empty())
        throw Error(Format("{} has no key, so its history cannot be kept.", table.Text()));
    return {columns, key};
}

bool HasTrigger(Connection& connection, const RelationName& table) {
    return connection
               .Run("SELECT count(*) FROM pg_trigger WHERE tgrelid = $1::regclass AND tgname = 'archive'",
                    {table.Sql()})
               .Integer(0, 0) > 0;
}

bool IsKeepingHistory(Connection& connection, const RelationName& table) {
    if (const std::optional<Registration> registration = FindRegistration(connection, table))
        return connection
            .Run("SELECT archive_table IS NOT NULL FROM brv.versioned_tables WHERE regid = $1",
                 {std::to_string(registration->regid)})
            .Boolean(0, 0);
    return HasTrigger(connection, table);
}

/// The states that one of the two states sees and the other does not: those whose edits tell them apart.
String StatesBetween(int64_t from, int64_t to) {
    const auto seen = [](int64_t state) {
        return Format("SELECT l.state_id FROM brv.state_lineages l JOIN brv.states s ON l.lineage_name = "
                      "s.lineage_name AND l.state_id <= s.id WHERE s.id = {}",
                      state);
    };
    return Format("(({0}) EXCEPT ({1})) UNION (({1}) EXCEPT ({0}))", seen(from), seen(to));
}

}  // namespace

void ArchiveMove(Connection& connection, int64_t from, int64_t to) {
    if (from == to)
        return;
    std::optional<String> now;
    for (const Registration& table : Registrations(connection)) {
        if (!connection
                 .Run("SELECT archive_table IS NOT NULL FROM brv.versioned_tables WHERE regid = $1",
                      {std::to_string(table.regid)})
                 .Boolean(0, 0))
            continue;
        // One moment for the whole move, taken under DEFAULT's lock (see SettledMoment).
        if (!now)
            now = QuoteLiteral(connection.Run("SELECT (clock_timestamp() AT TIME ZONE 'UTC')::text").Text(0, 0)) +
                  "::timestamp";
        RequireReadable(connection, table, "moving DEFAULT keeps the history of every table that has one");
        const String& id = table.idColumn;
        const RelationName archive = ArchiveOf(table.table);
        // Only the rows that the states between the two added or deleted can differ: those are read, by the states'
        // keys, and of a table that none of them touched nothing more.
        connection.Run("DROP TABLE IF EXISTS archived, touched_ids");
        connection.Run(Format("CREATE TEMP TABLE touched_ids ON COMMIT DROP AS SELECT {0} AS objectid FROM {1} WHERE "
                              "state_id IN ({3}) UNION SELECT objectid FROM {2} WHERE deleted_at IN ({3})",
                              id, table.adds.Sql(), table.deletes.Sql(), StatesBetween(from, to)));
        if (!connection.Run("SELECT EXISTS (SELECT FROM touched_ids)").Boolean(0, 0))
            continue;
        constexpr StringView touchedIds = "SELECT objectid FROM touched_ids";
        connection.Run(Format("CREATE TEMP TABLE archived ON COMMIT DROP AS SELECT coalesce(o.{0}, n.{0}) AS objectid "
                              "FROM ({1}) AS o FULL JOIN ({2}) AS n ON o.{0} = n.{0} WHERE o.state_id IS DISTINCT FROM "
                              "n.state_id",
                              id, table.VisibleRows(std::to_string(from), touchedIds),
                              table.VisibleRows(std::to_string(to), touchedIds)));
        // A table that the move leaves as it was keeps its history untouched, so that a user who may only read it
        // still moves DEFAULT.
        if (!connection.Run("SELECT EXISTS (SELECT FROM archived)").Boolean(0, 0))
            continue;
        connection.Run(Format("UPDATE {} SET gdb_to_date = {} WHERE {} IN (SELECT objectid FROM archived) AND "
                              "gdb_to_date = {}",
                              archive.Sql(), *now, id, c_open));
        StringArray columns;
        for (const String& column : table.columns)
            columns.push_back("n." + column);
        // In the order of the rows' ids, as a table read whole would give them.
        connection.Run(Format("INSERT INTO {} ({}, gdb_from_date) SELECT {}, {} FROM ({}) AS n JOIN archived a ON "
                              "a.objectid = n.{} ORDER BY n.{}",
                              archive.Sql(), Join(table.columns, ", "), Join(columns, ", "), *now,
                              table.VisibleRows(std::to_string(to), "SELECT objectid FROM archived"), id, id));
    }
}

String RowsAtMoment(Connection& connection, const RelationName& table, const StringArray& columns, DateTime moment) {
    if (!IsKeepingHistory(connection, table))
        throw Error(Message{msg::NotArchiving.id, Format("{} keeps no history, so it cannot be read at a moment. "
                                                         "Enable Archiving keeps it from then on.",
                                                         table.Text())});
    // The text of a moment is digits, blanks, colons, dashes, a full stop, and the letters of BC or infinity.
    const String at = Format("'{}'::timestamp", moment.Text());
    return Format("(SELECT {0} FROM {1} WHERE gdb_from_date <= {2} AND {2} < gdb_to_date) AS historical",
                  Join(columns, ", "), ArchiveOf(table).Sql(), at);
}

DateTime VersionEngine::SettledMoment() {
    return InTransaction([&](Connection& connection) {
        // DEFAULT's history moves only under its lock, at the moment of the move: once a share of it is had, every
        // move before now has committed, and every later one comes after now.
        connection.Run("SELECT FROM brv.versions WHERE id = 1 FOR SHARE");
        const String now =
            connection.Run("SELECT to_char(clock_timestamp() AT TIME ZONE 'UTC', 'YYYY-MM-DD HH24:MI:SS.US')")
                .Text(0, 0);
        const std::optional<DateTime> moment = DateTime::Parse(now);
        if (!moment)
            throw Error(Format("The database gave the moment \"{}\", which cannot be read.", now), E_UNEXPECTED);
        return *moment;
    });
}

std::vector<int64_t> VersionEngine::RowsChangedBetweenMoments(const RelationName& table, DateTime from, DateTime to) {
    const ConnectionPtr connection = m_connect();
    if (!IsKeepingHistory(*connection, table))
        throw Error(
            Message{msg::NotArchiving.id,
                    Format("{} keeps no history, so what changed in it cannot be read from one.", table.Text())});
    const auto [columns, key] = KeyedColumns(*connection, table);
    // The texts of moments are digits, blanks, colons, dashes, full stops, and the letters of BC or infinity.
    const SqlResult rows = connection->Run(
        Format("SELECT DISTINCT {0} FROM {1} WHERE (gdb_from_date > '{2}'::timestamp AND gdb_from_date <= "
               "'{3}'::timestamp) OR (gdb_to_date > '{2}'::timestamp AND gdb_to_date <= '{3}'::timestamp)",
               key, ArchiveOf(table).Sql(), from.Text(), to.Text()));
    std::vector<int64_t> ids;
    ids.reserve(rows.RowCount());
    for (int row = 0; row < rows.RowCount(); ++row)
        ids.push_back(rows.Integer(row, 0));
    return ids;
}

bool VersionEngine::IsHistory(const RelationName& table) {
    if (!EndsWithNoCase(table.name, "_h"))
        return false;
    const RelationName of{table.schema, table.name.substr(0, table.name.size() - 2)};
    const ConnectionPtr connection = m_connect();
    return !connection->Run("SELECT to_regclass($1)", {of.Sql()}).IsNull(0, 0) && IsKeepingHistory(*connection, of);
}

bool VersionEngine::IsArchiving(const RelationName& table) {
    return IsKeepingHistory(*m_connect(), table);
}

void VersionEngine::EnableArchiving(const RelationName& table) {
    InTransaction([&](Connection& connection) {
        RequireOwner(connection, table, "enable archiving on");
        const std::optional<Registration> registration = FindRegistration(connection, table);
        const auto [columns, key] = KeyedColumns(connection, table);
        const RelationName archive = ArchiveOf(table);
        // A history that was kept goes on from now; one that an older release kept holds its rows open till now.
        if (connection.Run("SELECT to_regclass($1)", {archive.Sql()}).IsNull(0, 0)) {
            connection.Run(Format("CREATE TABLE {} (LIKE {} INCLUDING DEFAULTS)", archive.Sql(), table.Sql()));
            connection.Run(Format("ALTER TABLE {} ALTER COLUMN {} DROP DEFAULT, ADD COLUMN gdb_from_date timestamp NOT "
                                  "NULL, ADD COLUMN gdb_to_date timestamp NOT NULL DEFAULT {}, ADD COLUMN "
                                  "gdb_archive_oid bigserial PRIMARY KEY",
                                  archive.Sql(), key, c_open));
            connection.Run(Format("CREATE INDEX ON {} ({}, gdb_to_date)", archive.Sql(), key));
        } else {
            connection.Run(
                Format("UPDATE {} SET gdb_to_date = {} WHERE gdb_to_date = {}", archive.Sql(), c_now, c_open));
        }
        SharePrivileges(connection, table);
        if (registration) {
            const int64_t state = VersionById(connection, 1).stateId;
            connection.Run(Format("INSERT INTO {} ({}, gdb_from_date) SELECT {}, {} FROM ({}) AS d", archive.Sql(),
                                  Join(columns, ", "), Join(columns, ", "), c_now,
                                  registration->VisibleRows(std::to_string(state))));
            connection.Run("UPDATE brv.versioned_tables SET archive_table = $2 WHERE regid = $1",
                           {std::to_string(registration->regid), archive.Text()});
            return;
        }
        // A table without versions keeps its history by triggers.
        connection.Run(Format("INSERT INTO {} ({}, gdb_from_date) SELECT {}, {} FROM {}", archive.Sql(),
                              Join(columns, ", "), Join(columns, ", "), c_now, table.Sql()));
        StringArray values;
        for (const String& column : columns)
            values.push_back("NEW." + column);
        const RelationName function{table.schema, table.name + "_archive"};
        // The body is a quoted text, since names can hold any dollar quote.
        const String body = Format("BEGIN IF TG_OP IN ('UPDATE', 'DELETE') THEN UPDATE {0} SET gdb_to_date = {1} WHERE "
                                   "{2} = OLD.{2} AND gdb_to_date = {3}; END IF; IF TG_OP IN ('INSERT', 'UPDATE') THEN "
                                   "INSERT INTO {0} ({4}, gdb_from_date) VALUES ({5}, {1}); END IF; RETURN NULL; END",
                                   archive.Sql(), c_now, key, c_open, Join(columns, ", "), Join(values, ", "));
        connection.Run(
            Format("CREATE FUNCTION {}() RETURNS trigger LANGUAGE plpgsql AS {}", function.Sql(), QuoteLiteral(body)));
        connection.Run(Format("CREATE TRIGGER archive AFTER INSERT OR UPDATE OR DELETE ON {} FOR EACH ROW EXECUTE "
                              "FUNCTION {}()",
                              table.Sql(), function.Sql()));
    });
}

void VersionEngine::DisableArchiving(const RelationName& table, bool keepHistory) {
    InTransaction([&](Connection& connection) {
        RequireOwner(connection, table, "disable archiving on");
        const RelationName archive = ArchiveOf(table);
        if (const std::optional<Registration> registration = FindRegistration(connection, table)) {
            connection.Run("UPDATE brv.versioned_tables SET archive_table = NULL WHERE regid = $1",
                           {std::to_string(registration->regid)});
        } else {
            connection.Run(Format("DROP TRIGGER archive ON {}", table.Sql()));
            connection.Run(Format("DROP FUNCTION {}()", RelationName{table.schema, table.name + "_archive"}.Sql()));
        }
        // A history that is kept ends now: the rows that it holds open are no longer followed, and would otherwise
        // stand for what the table held until archiving began again.
        if (keepHistory)
            connection.Run(
                Format("UPDATE {} SET gdb_to_date = {} WHERE gdb_to_date = {}", archive.Sql(), c_now, c_open));
        else
            connection.Run(Format("DROP TABLE {}", archive.Sql()));
    });
}

}  // namespace kessaline
