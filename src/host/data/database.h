#pragma once

#include "host/data/postgres/connection_file.h"
#include "host/data/table.h"

/// The capabilities of a workspace that is a database server; ask for them with `Workspace::Offers`.
namespace kessaline {

/// What a query returns, and how it is to be read as a table.
struct QueryDescription {
    String query;
    /// Its columns; the first with shapes has the type `Geometry`.
    Fields fields;
    /// Of the type `Null` when there are no shapes, and also when neither the column nor its rows tell their type.
    GeometryDef geometry;
    /// The database's own number for the coordinate system.
    String srid;
    /// The fields that tell the rows apart. One field of whole numbers gives the ids; else rows are numbered in the
    /// order of these fields.
    StringArray oidFields;

    bool IsSpatial() const { return fields.Find(FieldType::Geometry).has_value(); }
    static bool CanIdentifyRows(const Field& field);
};

/// The capability of running a user's SQL. It is one statement, and runs in a transaction that cannot write.
class SqlQueries {
public:
    /// Throws the database's own words when it refuses the query.
    virtual QueryDescription DescribeQuery(StringView query) = 0;
    /// The coordinate system that the database knows under a number; throws when it knows none.
    virtual SpatialReference ReferenceOfSrid(StringView srid) = 0;
    /// A read-only table that runs the query whenever it is read. Rows whose shapes are of another dimension than
    /// the description's are left out.
    virtual TablePtr OpenQuery(StringView name, const QueryDescription& description) = 0;

protected:
    ~SqlQueries() = default;
};

/// The capability of holding plain tables of the database beside those that `TableWriter` makes, which are
/// registered: the geodatabase looks after their ids and fields.
class UnregisteredTables {
public:
    virtual bool IsRegistered(StringView name) = 0;
    /// Makes an empty table in the place of any of that name, in one step. `schema` has an id field, a shape field if
    /// it has shapes, and valid and distinct names.
    virtual void CreateUnregisteredTable(StringView name, const TableSchema& schema) = 0;
    /// Adds a field that numbers the present rows and, by the database's own means, all later ones. It becomes the id
    /// field of a table that has none.
    virtual void AddIncrementingIdField(StringView table, StringView field) = 0;

protected:
    ~UnregisteredTables() = default;
};

/// A row of the geodatabase's settings: a text or a number under a name.
struct GeodatabaseSetting {
    String name;
    std::optional<String> text;
    std::optional<double> number;
};

/// One run of `DatabaseAdministration::CompressGeodatabase`: the states before and after.
struct CompressionRun {
    int64_t statesBefore = 0, statesAfter = 0;
};

/// A parameter of a configuration keyword: TABLESPACE (a name, or empty for the database's default) or STORAGE (the
/// storage parameters of a table, as "fillfactor = 80, autovacuum_enabled = false").
struct ConfigurationKeyword {
    String keyword, parameter, value;

    /// The same in the form in which the geodatabase keeps it: names in upper case, a tablespace folded to lower case,
    /// storage parameters by their known names with numbers or booleans. Throws 152 for anything else, so no value
    /// can become SQL of its own.
    ConfigurationKeyword Checked() const;
    /// The SQL of STORAGE as WITH takes it, from a checked value.
    static String StorageSql(StringView value);
};

/// What Register With Geodatabase tells of a plain table.
struct GeodatabaseRegistration {
    /// Made, numbering the rows, when the table has no column of that name.
    String idField = "OBJECTID";
    /// Empty for a table without shapes.
    String shapeField;
    /// Unknown keeps what the column says.
    GeometryType geometryType = GeometryType::Null;
    std::optional<SpatialReference> reference;
    std::optional<WKSEnvelope> extent;
};

struct GeodatabaseRelease {
    int major = 0, minor = 0, bugfix = 0, number = 0;
    bool current = false;
};

struct VersionTables {
    String adds, deletes, archive;
};

/// A privilege that Change Privileges grants, revokes or leaves as it is.
enum class PrivilegeChange { Keep, Grant, Revoke };

/// The capability of administering the database of a connection and the geodatabase in it.
///
/// - Names that come from outside (users, roles, tables, views) are folded to lower case and then quoted, so no name
///   can change what a statement does; values are bound.
/// - Each operation is one transaction: it happens whole or not at all.
/// - A password reaches the server only as a SCRAM verifier, so no statement and no server log holds it.
class DatabaseAdministration {
public:
    /// The user that the connection logs in as, and its database.
    virtual String ConnectedUser() = 0;
    virtual String ConnectedDatabase() = 0;
    /// Whether the database holds a geodatabase: brv.releases exists.
    virtual bool IsGeodatabase() = 0;
    /// Whether the connected user is the geodatabase administrator brv, or a superuser.
    virtual bool IsAdministrator() = 0;

    /// Makes the geodatabase in the database: the schema brv and its tables, owned by the login role brv and readable
    /// by everyone. The connected user must be brv or a superuser, and PostGIS must be installed or installable.
    virtual void EnableGeodatabase() = 0;

    /// A login role with a schema of its own and the use of the geodatabase's schema; with a password unless the
    /// operating system authenticates it. `role`, when not empty, is granted to it.
    virtual void CreateUser(StringView name, const std::optional<String>& password, StringView role) = 0;
    /// Makes the role when it does not exist, then grants it to or revokes it from each of `users`.
    virtual void CreateRole(StringView role, bool grant, const StringArray& users) = 0;
    /// View is SELECT; edit is INSERT, UPDATE and DELETE (and, when granted, view as well). Of all the tables or of
    /// none: one that the user may not change fails the change of every other.
    virtual void ChangePrivileges(const StringArray& tables, StringView user, PrivilegeChange view,
                                  PrivilegeChange edit) = 0;
    /// A view of exactly one SELECT statement, replacing one of that name in the same transaction.
    virtual void CreateView(StringView name, StringView definition) = 0;
    /// The views and materialized views that the user may read, as "schema.name".
    virtual StringArray Views() = 0;
    /// Refreshes the statistics of a table.
    virtual void Analyze(StringView table) = 0;
    /// The tables that keep the versions' adds and deletes of a table registered as versioned, and its history when
    /// it is archived, as "schema.name"; empty where it has none.
    virtual VersionTables VersionTablesOf(StringView table) = 0;
    virtual void Reindex(StringView table) = 0;
    /// Installs an extension that the server has, such as postgis or postgis_raster.
    virtual void CreateExtension(StringView name) = 0;
    /// Installs PostGIS and, given a password, makes the login role brv with it or gives brv that password, in one
    /// transaction. The server sees only the password's SCRAM verifier.
    virtual void CreateSpatialType(const std::optional<String>& brvPassword) = 0;
    virtual bool HasExtension(StringView name) = 0;
    /// Writes settings of the geodatabase, each replacing one of its name, in one transaction.
    virtual void SetSettings(std::span<const GeodatabaseSetting> settings) = 0;

    /// Compresses the versions (`Versions::Compress`), notes the run in brv.compressions and then refreshes the
    /// geodatabase's own tables (VACUUM ANALYZE). Needs the administrator (684).
    virtual CompressionRun CompressGeodatabase() = 0;

    /// The configuration keywords of the geodatabase, by keyword and parameter.
    virtual std::vector<ConfigurationKeyword> ExportKeywords() = 0;
    /// Writes the keywords, each replacing the parameter of its keyword, in one transaction. Each is checked first
    /// (`ConfigurationKeyword::Checked`), so none is written when one is refused. Needs the administrator (684).
    virtual void ImportKeywords(std::span<const ConfigurationKeyword> keywords) = 0;
    /// Moves a table and its indexes to the tablespace of a configuration keyword and gives the table the keyword's
    /// storage parameters, in one transaction. An unknown keyword is refused (800); the table must be the user's.
    virtual void SetStorage(StringView table, StringView keyword) = 0;

    /// Registers a plain table of the database with the geodatabase: gives it an id field unless it has one, notes
    /// its fields, shapes and coordinate system, and adds its row to brv.registrations, all in one transaction.
    /// Only its owner may (1400); a registered table is refused (1050).
    virtual void Register(StringView table, const GeodatabaseRegistration& registration) = 0;

    /// The release that the geodatabase is at, and whether it is the current one: not while a table registered as
    /// versioned lacks what the current release gives such tables.
    virtual GeodatabaseRelease Release() = 0;
    /// Checks what upgrading needs: the administrator, no other session in the database, PostGIS 3. Throws the first
    /// that fails. With `upgrade`, then brings the geodatabase's tables to the current release in one transaction,
    /// and gives the tables registered as versioned what they lack, where the user may act as their owners. Returns
    /// the tables left without, as "schema.table".
    virtual StringArray Upgrade(bool upgrade) = 0;

protected:
    ~DatabaseAdministration() = default;
};

/// What a server says of a connection that a file would make.
struct ServerProbe {
    /// The database that the login lands in.
    String database;
    /// Those of the server that its user may connect to, in the order of their names.
    StringArray databases;
    /// Of a geodatabase: its versions as "owner.name" that the user may see, by name, and its historical markers.
    StringArray versions, historicalMarkers;
    String defaultVersion;
};

/// Logs in as `file` says, with `password` when it is not empty, and asks. Throws the server's words, or 171 for a
/// platform that has no client here.
ServerProbe ProbeServer(const ConnectionFile& file, const String& password);

/// Closes the sessions that are kept open for reuse, of the connection file `path`, or all when it is empty. Sessions
/// in use stay, and open again when next needed.
void CloseIdleSessions(StringView path = {});

/// What Create Enterprise Geodatabase asks of a PostgreSQL server.
struct NewEnterpriseGeodatabase {
    /// The server, as a connection file's SERVER gives it: "host", "host,port" or the folder of a socket.
    String instance;
    String database;
    /// A superuser and the password to log in with; an empty password leaves it to ~/.pgpass and PGPASSWORD.
    String administrator, administratorPassword;
    /// The password of the login role brv, which is made if it does not exist.
    String brvPassword;
    /// Where the database is made, when it is made; empty for the server's default.
    String tablespace;
};

/// Makes the database unless it exists, the login role brv unless it exists, PostGIS, and the geodatabase in it.
/// Throws the server's words, and then leaves no geodatabase behind. False when the database already holds a
/// geodatabase, which is left as it is.
bool CreateEnterpriseGeodatabase(const NewEnterpriseGeodatabase& request);

}  // namespace kessaline
