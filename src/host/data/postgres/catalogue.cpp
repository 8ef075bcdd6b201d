/*
 * Keeps entries as rows of kind, name and jsonb definition in one PostgreSQL table, and settles
 * which database user may make, open or change them. Reads first ask `Exists` and come back empty
 * where the table is missing. `Put` goes through `Create`, which makes the table where needed and
 * lets `ShareWriting` add the owner column, the row policies and the grants; `Remove` and `Rename`
 * make nothing. The row policies enforce ownership in the server, while `CheckMayChange` asks much
 * the same question beforehand so that a refusal can name the users concerned.
 */
#include "host/data/postgres/catalogue.h"

#include <cctype>

#include "host/data/where_clause.h"

namespace kessaline {

// `to_regclass` gives NULL for a missing table instead of raising an error, which would abort the
// caller's transaction. The answer is asked for once per object, and a "no" is kept too, until
// `MakeIfMissing` of this same object turns it to true.
bool DatabaseCatalogue::Exists() {
    if (!m_exists)
        m_exists = !m_connection.Run("SELECT to_regclass('kessaline.catalogue') IS NULL").Boolean(0, 0);
    return *m_exists;
}

void DatabaseCatalogue::MakeIfMissing() {
    if (!Exists()) {
        // Making a schema needs a right on the database, even when the schema is there already. Every user of the
        // database reads what its datasets are, or could open none of them.
        if (m_connection.Run("SELECT to_regnamespace('kessaline') IS NULL").Boolean(0, 0)) {
            // Comes before CREATE SCHEMA so that the user reads who can help, where the server
            // would only report a denied permission and leave the transaction aborted.
            CheckMayMakeSchema();
            m_connection.Run("CREATE SCHEMA IF NOT EXISTS kessaline");
            m_connection.Run("GRANT USAGE ON SCHEMA kessaline TO PUBLIC");
        }
        // Made without the `owner` column on purpose of the flow: both callers run `ShareWriting`
        // next, which finds the column missing and adds it, so a new table and an older one take
        // the same path.
        m_connection.Run("CREATE TABLE IF NOT EXISTS kessaline.catalogue "
                         "(kind text, name text, definition jsonb NOT NULL, PRIMARY KEY (kind, name))");
        m_connection.Run("GRANT SELECT ON kessaline.catalogue TO PUBLIC");
        m_exists = true;
    }
}

// Drops the owner that `ShareWriting` may return, so a catalogue that this session may not open is
// left as it is without an error; `Create` throws in the same case.
void DatabaseCatalogue::Install() {
    MakeIfMissing();
    ShareWriting();
}

void DatabaseCatalogue::CheckMayMakeSchema() {
    // Gives one row, for the current database: the right to make schemas, the user, the database,
    // the database's owner, and whether `brv.releases` exists. The last one picks the advice: with
    // that table there is a geodatabase to upgrade, without it one has yet to be enabled.
    const SqlResult rights = m_connection.Run(
        "SELECT has_database_privilege(current_database(), 'CREATE'), current_user, current_database(), "
        "pg_get_userbyid(datdba), to_regclass('brv.releases') IS NOT NULL FROM pg_database WHERE datname = "
        "current_database()");
    if (rights.Boolean(0, 0))
        return;
    const String user = rights.Text(0, 1), database = rights.Text(0, 2);
    const String what = Format("The database {} has no catalogue of feature datasets, domains and relationship "
                               "classes yet, and the user {} may not make one: that takes the right to make schemas "
                               "in the database.",
                               database, user);
    if (rights.Boolean(0, 4))
        throw Error(Format("{} An earlier release made the geodatabase without it. Have the administrator brv, or a "
                           "superuser, run Upgrade Geodatabase: it makes the catalogue for every user.",
                           what),
                    E_ACCESSDENIED);
    throw Error(Format("{} Have a superuser make the database a geodatabase (Enable Enterprise Geodatabase), which "
                       "makes the catalogue for every user, or have its owner {} grant {} that right (GRANT CREATE ON "
                       "DATABASE {} TO {}).",
                       what, rights.Text(0, 3), user, QuoteIdentifier(database), QuoteIdentifier(user)),
                E_ACCESSDENIED);
}

void DatabaseCatalogue::Create() {
    MakeIfMissing();
    // An owner comes back only when this session lacks that role's rights, so the write stops
    // here, before `Put` sends its INSERT.
    if (const std::optional<String> owner = ShareWriting()) {
        const String user = m_connection.Run("SELECT current_user").Text(0, 0);
        throw Error(Format("The user {} may not write the catalogue of feature datasets, domains and relationship "
                           "classes of this database yet: an earlier release made it, which only its owner {} writes. "
                           "{}",
                           user, *owner, HowToShare(*owner)),
                    E_ACCESSDENIED);
    }
}

String DatabaseCatalogue::HowToShare(StringView owner) {
    return Format("Run any tool once on a connection as {} (or as a superuser): it opens the catalogue to every user.",
                  owner);
}

std::optional<String> DatabaseCatalogue::ShareWriting() {
    if (m_owned)
        return std::nullopt;
    // Runs before and again after the lock. Its columns are whether the `owner` column is there,
    // the table's owner, and whether this session has that role's rights. The `regclass` cast
    // raises an error for a missing table, so callers first make sure that it exists.
    const auto look = [&] {
        const SqlResult table = m_connection.Run(
            "SELECT EXISTS (SELECT 1 FROM pg_attribute WHERE attrelid = c.oid AND attname = 'owner' AND NOT "
            "attisdropped), pg_get_userbyid(c.relowner), pg_has_role(c.relowner, 'USAGE') FROM pg_class c WHERE c.oid "
            "= 'kessaline.catalogue'::regclass");
        m_owned = table.Boolean(0, 0);
        return table;
    };
    const SqlResult table = look();
    if (table.Boolean(0, 0))
        return std::nullopt;
    // Only the table's owner, a member of its role or a superuser may open it to others; until then the others only
    // read it.
    if (!table.Boolean(0, 2))
        return table.Text(0, 1);
    // Two sessions may find it so at once: the one that waits for the other finds it done.
    m_connection.Run("LOCK TABLE kessaline.catalogue IN ACCESS EXCLUSIVE MODE");
    // The lock lasts until the transaction ends, and PostgreSQL refuses LOCK TABLE outside one.
    // Without this second look, a session that had waited would go on to add a column that the
    // other has just added, and fail.
    if (look().Boolean(0, 0))
        return std::nullopt;
    // Every user may add entries, and change or remove only those that it, or a role that it is a member of, made.
    // The rows that are there were made by the table's owner, the one user who could write it.
    const String mayWrite = "owner = current_user OR EXISTS (SELECT 1 FROM pg_roles r WHERE r.rolname = owner AND "
                            "pg_has_role(current_user, r.oid, 'MEMBER'))";
    // The order matters. The column comes without a default, since `current_user` would credit old
    // rows to whoever runs this: if ana owns the table and a superuser opens it, the rows must go
    // to ana. They are filled before NOT NULL, which would fail on empty owners, and before row
    // security, which without a policy would hide them from the UPDATE. FORCE binds the table's
    // owner to the policies too. Permissive policies add up, so everyone reads each row, while
    // writing needs `owners_write`.
    for (const String& statement :
         {String("ALTER TABLE kessaline.catalogue ADD COLUMN owner text"),
          String("UPDATE kessaline.catalogue SET owner = (SELECT pg_get_userbyid(relowner) FROM pg_class WHERE oid = "
                 "'kessaline.catalogue'::regclass)"),
          String("ALTER TABLE kessaline.catalogue ALTER COLUMN owner SET DEFAULT current_user, ALTER COLUMN owner SET "
                 "NOT NULL"),
          String("ALTER TABLE kessaline.catalogue ENABLE ROW LEVEL SECURITY"),
          String("ALTER TABLE kessaline.catalogue FORCE ROW LEVEL SECURITY"),
          String("CREATE POLICY everyone_reads ON kessaline.catalogue FOR SELECT USING (true)"),
          Format("CREATE POLICY owners_write ON kessaline.catalogue USING ({0}) WITH CHECK ({0})", mayWrite),
          String("GRANT INSERT, UPDATE, DELETE ON kessaline.catalogue TO PUBLIC")})
        m_connection.Run(statement);
    m_owned = true;
    return std::nullopt;
}

// Makes no catalogue where there is none, so opening a database without one leaves it unchanged.
std::optional<String> DatabaseCatalogue::ShareOnOpen() {
    if (!Exists())
        return std::nullopt;
    return ShareWriting();
}

std::optional<DatabaseCatalogue::Unshared> DatabaseCatalogue::FindUnshared() {
    // A missing table makes `to_regclass` NULL, which matches no row, and a table with an `owner`
    // column is filtered out; both cases therefore end as no rows.
    const SqlResult table = m_connection.Run(
        "SELECT pg_get_userbyid(c.relowner), current_user, pg_has_role(c.relowner, 'USAGE') FROM pg_class c WHERE "
        "c.oid "
        "= to_regclass('kessaline.catalogue') AND NOT EXISTS (SELECT 1 FROM pg_attribute WHERE attrelid = c.oid AND "
        "attname = 'owner' AND NOT attisdropped)");
    if (table.RowCount() == 0)
        return std::nullopt;
    return Unshared{.owner = table.Text(0, 0), .user = table.Text(0, 1), .mayShare = table.Boolean(0, 2)};
}

void DatabaseCatalogue::CheckMayChange(StringView kind, StringView name) {
    if (!m_owned) {
        m_owned = m_connection
                      .Run("SELECT EXISTS (SELECT 1 FROM pg_attribute WHERE attrelid = 'kessaline.catalogue'::regclass "
                           "AND attname = 'owner' AND NOT attisdropped)")
                      .Boolean(0, 0);
    }
    // Such a catalogue has no `owner` column for the query below to read; the table's own grants
    // decide there.
    if (!*m_owned)
        return;
    // The superuser test matters where the owner's role has since been dropped: `pg_roles` then
    // has no row for it, and the membership test finds nothing.
    const SqlResult found = m_connection.Run(
        "SELECT owner, owner = current_user OR EXISTS (SELECT 1 FROM pg_roles r WHERE r.rolname = owner AND "
        "pg_has_role(current_user, r.oid, 'MEMBER')) OR (SELECT rolsuper FROM pg_roles WHERE rolname = current_user), "
        "current_user FROM kessaline.catalogue WHERE kind = $1 AND name = $2",
        {String(kind), String(name)});
    // No row means that the name is free or the entry is missing, which is no refusal: `Put` goes
    // on to add it, and `Remove` and `Rename` report false.
    if (found.RowCount() > 0 && !found.Boolean(0, 1)) {
        // "FeatureDataset" is told as "feature dataset".
        String what;
        for (const char c : kind) {
            if (std::isupper(static_cast<unsigned char>(c)) && !what.empty())
                what += ' ';
            what += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
        throw Error(Format("The {} {} was made by {}, and only {} may change it: the user {} of this connection may "
                           "not. Connect as {} to change it.",
                           what, name, found.Text(0, 0), found.Text(0, 0), found.Text(0, 2), found.Text(0, 0)),
                    E_ACCESSDENIED);
    }
}

std::optional<String> DatabaseCatalogue::Find(StringView kind, StringView name) {
    if (!Exists())
        return std::nullopt;
    // The text is jsonb's own rendering, so spacing, key order and repeated keys may differ from
    // what `Put` was given.
    const SqlResult found = m_connection.Run(
        "SELECT definition::text FROM kessaline.catalogue WHERE kind = $1 AND name = $2", {String(kind), String(name)});
    return found.RowCount() > 0 ? std::optional(found.Text(0, 0)) : std::nullopt;
}

std::optional<DatabaseCatalogue::Entry> DatabaseCatalogue::FindNamed(StringView kind, StringView name) {
    if (!Exists())
        return std::nullopt;
    // True sorts above false in descending order, so the exact name wins. With "ROADS" and "Roads"
    // stored, "Roads" finds itself, while "roads" finds whichever of the two sorts first.
    const SqlResult found =
        m_connection.Run("SELECT name, definition::text FROM kessaline.catalogue WHERE kind = $1 AND lower(name) = "
                         "lower($2) ORDER BY name = $2 DESC, name LIMIT 1",
                         {String(kind), String(name)});
    return found.RowCount() > 0 ? std::optional(Entry{found.Text(0, 0), found.Text(0, 1)}) : std::nullopt;
}

std::vector<DatabaseCatalogue::Entry> DatabaseCatalogue::List(StringView kind) {
    std::vector<Entry> entries;
    if (!Exists())
        return entries;
    const SqlResult found = m_connection.Run(
        "SELECT name, definition::text FROM kessaline.catalogue WHERE kind = $1 ORDER BY name", {String(kind)});
    for (int row = 0; row < found.RowCount(); ++row)
        entries.push_back({found.Text(row, 0), found.Text(row, 1)});
    return entries;
}

void DatabaseCatalogue::Put(StringView kind, StringView name, StringView definition) {
    Create();
    CheckMayChange(kind, name);
    // A new row takes its owner from the column's default. A replacement sets only the definition,
    // so an entry that a superuser or a member of the role rewrites still belongs to its maker.
    m_connection.Run("INSERT INTO kessaline.catalogue (kind, name, definition) VALUES ($1, $2, $3::jsonb) "
                     "ON CONFLICT (kind, name) DO UPDATE SET definition = excluded.definition",
                     {String(kind), String(name), String(definition)});
}

bool DatabaseCatalogue::Remove(StringView kind, StringView name) {
    if (!Exists())
        return false;
    // Row security would silently skip another user's row, and the DELETE would report that there
    // was no such entry; this check turns that into an error.
    CheckMayChange(kind, name);
    return m_connection
               .Run("DELETE FROM kessaline.catalogue WHERE kind = $1 AND name = $2 RETURNING 1",
                    {String(kind), String(name)})
               .RowCount() > 0;
}

bool DatabaseCatalogue::Rename(StringView kind, StringView name, StringView newName) {
    if (!Exists())
        return false;
    // An entry keeping its name would find itself here, hence the first test. `Find` is exact, so
    // "Roads" may become "roads". A taken new name throws even when the entry to rename does not
    // exist.
    if (name != newName && Find(kind, newName))
        throw Error(Format("The database already has a {} named {}.", kind, newName), E_INVALIDARG);
    CheckMayChange(kind, name);
    // Changes the name column alone: a name written inside the definition stays as it was, as do
    // other entries that mention the old one.
    return m_connection
               .Run("UPDATE kessaline.catalogue SET name = $3 WHERE kind = $1 AND name = $2 RETURNING 1",
                    {String(kind), String(name), String(newName)})
               .RowCount() > 0;
}

}  // namespace kessaline
