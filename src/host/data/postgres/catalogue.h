#pragma once

#include "host/data/postgres/connection.h"

namespace kessaline {

/// The kind of the catalogue's entries for attribute domains.
inline constexpr StringView c_domainKind = "Domain";

/// What a database holds that SQL cannot describe (feature datasets, domains, relationship classes, topologies, ...),
/// in one table per database, `kessaline.catalogue (kind, name, definition jsonb)`. Other programs read it as a plain
/// table.
///
/// - Every call runs on the caller's session, inside its transaction, so an entry commits or rolls back with the
///   tables that it describes.
/// - Reading a database that has no catalogue yet finds nothing and changes nothing; the first write makes it.
/// - An entry is found by its kind and its exact name; `FindNamed` also finds a name that differs only in case, as the
///   names of domains and classes do.
/// - A definition is a JSON text; the server checks it, and keeps it as jsonb.
/// - Every user adds entries; an entry is changed or removed only by the user that made it (its `owner`), a member
///   of that role, or a superuser. A catalogue made before entries had owners is opened so by its table's owner (a
///   member of its role, or a superuser) as it opens the database (`ShareOnOpen`), or as it first writes; until
///   then every other user reads it, and is refused writing it, naming who may open it.
class DatabaseCatalogue {
public:
    struct Entry {
        String name;
        String definition;
    };

    explicit DatabaseCatalogue(Connection& connection) : m_connection(connection) {}

    /// The session that it reads and writes in.
    Connection& Session() const { return m_connection; }

    /// The definition of one entry; none when there is none.
    std::optional<String> Find(StringView kind, StringView name);
    /// The entry of this name in any case, the exact one first.
    std::optional<Entry> FindNamed(StringView kind, StringView name);
    /// The entries of one kind, by name.
    std::vector<Entry> List(StringView kind);

    /// Adds the entry, or replaces the definition of the one of that name.
    void Put(StringView kind, StringView name, StringView definition);
    /// Whether there was such an entry.
    bool Remove(StringView kind, StringView name);
    /// Gives an entry another name; false when it has none. Refuses a name that another entry of its kind has.
    bool Rename(StringView kind, StringView name, StringView newName);

    /// Makes the catalogue where there is none, open to every user to add entries, as making a geodatabase does; one of
    /// an earlier release is opened so where this session may. Needs the right to make schemas where the schema
    /// `kessaline` is not there yet. Runs in the caller's transaction.
    void Install();

    /// Gives every user the right to add entries, where the catalogue is one of an earlier release, still only its
    /// table owner's to write, and this session may change that. Else the owner, who may; none where there is no
    /// catalogue, or it is shared already. Runs in the caller's transaction.
    std::optional<String> ShareOnOpen();
    /// A catalogue of an earlier release that waits to be opened to every user, read in one statement that writes
    /// nothing: its table's owner, and whether this session may open it. None where there is no catalogue, or it is
    /// shared already.
    struct Unshared {
        String owner, user;
        bool mayShare = false;
    };
    std::optional<Unshared> FindUnshared();
    /// What the `owner` of a catalogue of an earlier release is to do to open it to everyone.
    static String HowToShare(StringView owner);

private:
    bool Exists();
    /// The schema and the table, where they are not there yet.
    void MakeIfMissing();
    /// Refuses, saying who may, a user that may not make the schema.
    void CheckMayMakeSchema();
    void Create();
    /// As `ShareOnOpen`, of a catalogue that exists.
    std::optional<String> ShareWriting();
    /// Refuses to change an entry that another user made.
    void CheckMayChange(StringView kind, StringView name);

    Connection& m_connection;
    /// As the first call that needed it found it, or made it.
    std::optional<bool> m_exists;
    /// Whether its entries have owners.
    std::optional<bool> m_owned;
};

}  // namespace kessaline
