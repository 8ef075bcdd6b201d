#pragma once

#include "host/data/postgres/connection_file.h"
#include "host/framework/parameter_values.h"

/// How the connection tools turn their values into a connection file.
namespace kessaline {

/// The database systems that a connection file can name, as Create Database Connection offers them.
inline constexpr StringView c_databasePlatforms =
    "SQL_SERVER,ORACLE,DB2,DB2ZOS,INFORMIX,NETEZZA,POSTGRESQL,TERADATA,SAP HANA,ALTIBASE,DAMENG";

/// What applies to the values given, and what is missing for a connection.
struct ConnectionChoices {
    ConnectionFile file;
    bool credentialsApply = false, saveApplies = false, databaseApplies = false, versionsApply = true;
    bool versionApplies = false, dateApplies = false;
    /// Why no connection can be made; empty when one can be tried.
    String missing;
    /// The file names no database of the user's own, so the one that the login lands in must be found.
    bool needsDatabase = false;
};

/// The parameters of Create Database Connection, by position.
struct ConnectionParameters {
    int platform, instance, databaseAuthentication, user, password, save, database, schema, versionType, version, date;
};

ConnectionChoices ConnectionChoicesOf(const ParameterValues& values, const ConnectionParameters& parameters);

/// Whether a database of that name is not one of the server's own ("master", "postgres", ...).
bool IsUserDatabase(StringView platform, StringView database);

/// "D/N.brv" for the name "N"; a name with another extension keeps it.
String ConnectionFilePath(const ParameterValues& values, int folder, int name);

}  // namespace kessaline
