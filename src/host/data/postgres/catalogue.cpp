#include "host/data/postgres/catalogue.h"

namespace kessaline {

bool DatabaseCatalogue::Exists() {
    if (!m_exists)
        m_exists = !m_connection.Run("SELECT to_regclass('kessaline.catalogue') IS NULL").Boolean(0, 0);
    return *m_exists;
}

void DatabaseCatalogue::Create() {
    if (Exists())
        return;
    // Making a schema needs a right on the database, even when the schema is there already. Every user of the
    // database reads what its datasets are, or could open none of them.
    if (m_connection.Run("SELECT to_regnamespace('kessaline') IS NULL").Boolean(0, 0)) {
        m_connection.Run("CREATE SCHEMA IF NOT EXISTS kessaline");
        m_connection.Run("GRANT USAGE ON SCHEMA kessaline TO PUBLIC");
    }
    m_connection.Run("CREATE TABLE IF NOT EXISTS kessaline.catalogue "
                     "(kind text, name text, definition jsonb NOT NULL, PRIMARY KEY (kind, name))");
    m_connection.Run("GRANT SELECT ON kessaline.catalogue TO PUBLIC");
    m_exists = true;
}

std::optional<String> DatabaseCatalogue::Find(StringView kind, StringView name) {
    if (!Exists())
        return std::nullopt;
    const SqlResult found = m_connection.Run(
        "SELECT definition::text FROM kessaline.catalogue WHERE kind = $1 AND name = $2", {String(kind), String(name)});
    return found.RowCount() > 0 ? std::optional(found.Text(0, 0)) : std::nullopt;
}

std::optional<DatabaseCatalogue::Entry> DatabaseCatalogue::FindNamed(StringView kind, StringView name) {
    if (!Exists())
        return std::nullopt;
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
    m_connection.Run("INSERT INTO kessaline.catalogue (kind, name, definition) VALUES ($1, $2, $3::jsonb) "
                     "ON CONFLICT (kind, name) DO UPDATE SET definition = excluded.definition",
                     {String(kind), String(name), String(definition)});
}

bool DatabaseCatalogue::Remove(StringView kind, StringView name) {
    if (!Exists())
        return false;
    return m_connection
               .Run("DELETE FROM kessaline.catalogue WHERE kind = $1 AND name = $2 RETURNING 1",
                    {String(kind), String(name)})
               .RowCount() > 0;
}

bool DatabaseCatalogue::Rename(StringView kind, StringView name, StringView newName) {
    if (!Exists())
        return false;
    if (name != newName && Find(kind, newName))
        throw Error(Format("The database already has a {} named {}.", kind, newName), E_INVALIDARG);
    return m_connection
               .Run("UPDATE kessaline.catalogue SET name = $3 WHERE kind = $1 AND name = $2 RETURNING 1",
                    {String(kind), String(name), String(newName)})
               .RowCount() > 0;
}

}  // namespace kessaline
