#pragma once

#include <compare>

#include "platform/date_time.h"
#include "platform/string.h"

namespace kessaline {

/// Everything that a `.brv` file may say, as docs/formats.md describes it. Keys ignore case when read; the older
/// spellings "Server" and "Instance" are written where `mixedCaseServerKeys` says so. A password is never among it: a
/// file that holds one is refused, and none is ever written.
struct ConnectionFile {
    String server, instance, database;
    /// "DBMS" or "OSA"; empty is "DBMS".
    String authenticationMode;
    String user;
    /// The version to open; its historical marker or moment (ISO 8601) instead.
    String version, historicalName, historicalTimestamp;
    bool mixedCaseServerKeys = false;

    /// Throws when the file cannot be read, has a line of another form or an unknown key, or holds a password. No
    /// message repeats the file's content, for a wrong line may be a password.
    static ConnectionFile Read(const String& path);
    /// The KEY=value lines, of the keys that have a value.
    String Text() const;

    /// The word after "brv:" in the instance, in lower case, up to its ":" or "$"; "postgresql" when the instance
    /// names none.
    String Platform() const;
};

/// A moment of the archive, which a connection may read at instead of a version: a historical marker's name, or a
/// moment in UTC.
struct ArchiveMoment {
    String marker;
    std::optional<DateTime> at;

    bool IsSet() const { return !marker.empty() || at.has_value(); }
    auto operator<=>(const ArchiveMoment&) const = default;
};

/// How to reach a PostgreSQL database. What it leaves empty, libpq fills in by its own rules (PGHOST, ~/.pgpass, ...).
struct ConnectionProperties {
    String host, port, database, user;
    /// Only ever in memory, given by a tool that has it from a password parameter; a file never gives one.
    String password;
    /// The version that its tables are read and edited in; empty for DEFAULT.
    String version;
    /// When set, its tables are read as DEFAULT held them then, from their archives, and cannot be edited.
    ArchiveMoment historical;
    /// When set, its versioned tables are read as this state of the versions sees them, and cannot be edited.
    std::optional<int64_t> state;
    /// How many seconds to wait for the server when connecting; 0 for the usual wait.
    int connectTimeout = 0;

    /// Throws when the file cannot be read, is not for PostgreSQL (after the checks that need no server), names a
    /// version and a moment of the archive both, or a moment that is no date, or holds a password.
    static ConnectionProperties Read(const String& path);
    /// The same for what a file would say; `path` is for messages.
    static ConnectionProperties Of(const ConnectionFile& file, const String& path);

    auto operator<=>(const ConnectionProperties&) const = default;
};

/// The name of the default version, whose tables are the base tables.
inline constexpr StringView c_defaultVersion = "brv.DEFAULT";

}  // namespace kessaline
