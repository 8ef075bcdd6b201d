#include "host/data/postgres/administration.h"

#include "host/data/postgres/stored_relation.h"
#include "host/data/versioning/catalogue.h"
#include "host/data/where_clause.h"
#include "platform/messages.h"

namespace kessaline {
namespace {

constexpr StringView c_administrator = "brv";

/// What the geodatabase adds to the catalogue of versions. Everyone may read it; only brv writes it.
constexpr const char* c_geodatabaseTables = R"(
CREATE TABLE brv.releases (
    major integer NOT NULL,
    minor integer NOT NULL,
    bugfix integer NOT NULL,
    release_number integer NOT NULL,
    current boolean NOT NULL DEFAULT true);
INSERT INTO brv.releases VALUES (3, 0, 0, 300000, true);
CREATE TABLE brv.keywords (
    keyword text NOT NULL,
    parameter text NOT NULL,
    value text NOT NULL DEFAULT '',
    PRIMARY KEY (keyword, parameter));
INSERT INTO brv.keywords VALUES ('DEFAULTS', 'TABLESPACE', ''), ('DEFAULTS', 'STORAGE', '');
CREATE TABLE brv.settings (
    name text PRIMARY KEY,
    text_value text,
    number_value double precision);
CREATE TABLE brv.registrations (
    id integer PRIMARY KEY DEFAULT nextval('brv.registration_ids'),
    owner text NOT NULL,
    table_name text NOT NULL,
    id_field text NOT NULL,
    shape_field text,
    srid integer,
    registered timestamp NOT NULL DEFAULT (now() AT TIME ZONE 'UTC'),
    UNIQUE (owner, table_name));
CREATE TABLE brv.compressions (
    id integer GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
    started timestamp NOT NULL,
    ended timestamp NOT NULL,
    user_name text NOT NULL,
    states_before bigint NOT NULL,
    states_after bigint NOT NULL);
GRANT USAGE ON SCHEMA brv TO PUBLIC;
GRANT SELECT ON ALL TABLES IN SCHEMA brv TO PUBLIC;
)";

/// A name from outside, folded as the server folds one that is not quoted, then quoted.
String Quoted(StringView name) {
    return QuoteIdentifier(ToLower(Trim(name)));
}

/// "name" or "schema.name", each part folded and quoted.
String QuotedRelation(StringView name) {
    const size_t dot = name.find('.');
    return dot == name.npos ? Quoted(name) : Quoted(name.substr(0, dot)) + '.' + Quoted(name.substr(dot + 1));
}

bool RoleExists(Connection& connection, StringView role) {
    return connection.Run("SELECT 1 FROM pg_roles WHERE rolname = $1", {ToLower(Trim(role))}).RowCount() > 0;
}

bool IsSuperuser(Connection& connection) {
    return connection.Run("SELECT rolsuper FROM pg_roles WHERE rolname = current_user").Boolean(0, 0);
}

bool HasGeodatabase(Connection& connection) {
    return !connection.Run("SELECT to_regclass('brv.releases')").IsNull(0, 0);
}

}  // namespace

void InstallGeodatabase(Connection& connection) {
    const bool isSuperuser = IsSuperuser(connection);
    if (!isSuperuser && connection.Run("SELECT current_user").Text(0, 0) != c_administrator)
        throw Error("Only the geodatabase administrator brv, or a superuser, can make a geodatabase.", E_ACCESSDENIED);
    if (!RoleExists(connection, c_administrator))
        throw Error("The database has no login role brv, which is to own the geodatabase. Create it first.");
    if (HasGeodatabase(connection))
        throw Error("The database already holds a geodatabase.");
    connection.Run("CREATE EXTENSION IF NOT EXISTS postgis");
    connection.Run("CREATE SCHEMA IF NOT EXISTS brv AUTHORIZATION brv");
    // What a superuser makes now belongs to brv, as if brv had made it; and brv may make schemas, as the
    // administrator of the geodatabase must.
    if (isSuperuser) {
        connection.Run("GRANT CREATE ON DATABASE " +
                       QuoteIdentifier(connection.Run("SELECT current_database()").Text(0, 0)) + " TO brv");
        connection.Run("SET LOCAL ROLE brv");
    }
    InstallVersioningCatalogue(connection);
    for (const String& statement : Split(c_geodatabaseTables, ';')) {
        if (!Trim(statement).empty())
            connection.Run(statement);
    }
    if (isSuperuser)
        connection.Run("RESET ROLE");
}

String PostgresAdministration::ConnectedUser() {
    return m_server.Connect()->Run("SELECT current_user").Text(0, 0);
}

String PostgresAdministration::ConnectedDatabase() {
    return m_server.Connect()->Run("SELECT current_database()").Text(0, 0);
}

bool PostgresAdministration::IsGeodatabase() {
    return HasGeodatabase(*m_server.Connect());
}

bool PostgresAdministration::IsAdministrator() {
    const ConnectionPtr connection = m_server.Connect();
    return IsSuperuser(*connection) || connection->Run("SELECT current_user").Text(0, 0) == c_administrator;
}

void PostgresAdministration::EnableGeodatabase() {
    const ConnectionPtr transaction = m_server.BeginWriting();
    InstallGeodatabase(*transaction);
    transaction->Commit();
}

void PostgresAdministration::CreateUser(StringView name, const std::optional<String>& password, StringView role) {
    const String user = ToLower(Trim(name));
    if (user == c_administrator)
        throw Error("The geodatabase administrator brv is made with the geodatabase, not as a user.", E_INVALIDARG);
    const ConnectionPtr transaction = m_server.BeginWriting();
    const String login =
        password ? " LOGIN PASSWORD " + QuoteLiteral(transaction->PasswordVerifier(*password, user)) : String(" LOGIN");
    transaction->Run((RoleExists(*transaction, user) ? "ALTER ROLE " : "CREATE ROLE ") + Quoted(user) + login);
    transaction->Run(Format("CREATE SCHEMA IF NOT EXISTS {0} AUTHORIZATION {0}", Quoted(user)));
    if (HasGeodatabase(*transaction))
        transaction->Run("GRANT USAGE ON SCHEMA brv TO " + Quoted(user));
    if (!Trim(role).empty()) {
        if (!RoleExists(*transaction, role))
            transaction->Run("CREATE ROLE " + Quoted(role));
        transaction->Run(Format("GRANT {} TO {}", Quoted(role), Quoted(user)));
    }
    transaction->Commit();
}

void PostgresAdministration::CreateRole(StringView role, bool grant, const StringArray& users) {
    const ConnectionPtr transaction = m_server.BeginWriting();
    if (!RoleExists(*transaction, role))
        transaction->Run("CREATE ROLE " + Quoted(role));
    for (const String& user : users) {
        if (!RoleExists(*transaction, user))
            throw Error(Format("There is no user {} to {}.", ToLower(Trim(user)),
                               grant ? "grant the role to" : "revoke the role from"),
                        E_INVALIDARG);
        transaction->Run(Format(grant ? "GRANT {} TO {}" : "REVOKE {} FROM {}", Quoted(role), Quoted(user)));
    }
    transaction->Commit();
}

RelationName PostgresAdministration::Existing(Connection& connection, StringView table) const {
    if (const std::optional<ListedRelation> relation = FindRelation(connection, table))
        return relation->name;
    throw Error(msg::DatasetNotFound(Format("{}/{}", m_server.Path(), table)));
}

void PostgresAdministration::ChangePrivileges(StringView table, StringView user, PrivilegeChange view,
                                              PrivilegeChange edit) {
    const ConnectionPtr transaction = m_server.BeginWriting();
    const RelationName relation = Existing(*transaction, table);
    const String grantee = EqualsNoCase(Trim(user), "public") ? String("PUBLIC") : Quoted(user);
    if (grantee != "PUBLIC" && !RoleExists(*transaction, user))
        throw Error(Format("There is no user or role {}.", ToLower(Trim(user))), E_INVALIDARG);
    const auto run = [&](StringView privileges, bool grant) {
        transaction->Run(
            Format(grant ? "GRANT {} ON {} TO {}" : "REVOKE {} ON {} FROM {}", privileges, relation.Sql(), grantee));
    };
    // Revoking the right to view also takes the right to edit, which needs it.
    if (view == PrivilegeChange::Revoke)
        run("SELECT, INSERT, UPDATE, DELETE", false);
    else if (edit == PrivilegeChange::Revoke)
        run("INSERT, UPDATE, DELETE", false);
    if (view == PrivilegeChange::Grant || edit == PrivilegeChange::Grant) {
        transaction->Run(Format("GRANT USAGE ON SCHEMA {} TO {}", QuoteIdentifier(relation.schema), grantee));
        run(edit == PrivilegeChange::Grant && view != PrivilegeChange::Revoke ? "SELECT, INSERT, UPDATE, DELETE"
                                                                              : "SELECT",
            true);
    }
    transaction->Commit();
}

void PostgresAdministration::CreateView(StringView name, StringView definition) {
    const ConnectionPtr transaction = m_server.BeginWriting();
    const String view = QuotedRelation(name);
    transaction->Run("DROP VIEW IF EXISTS " + view);
    // The server takes one statement only, so the definition cannot run anything beside the view.
    try {
        transaction->Run(Format("CREATE VIEW {} AS {}", view, definition));
    } catch (const Error& error) {
        throw Error(Format("The view definition is not one SELECT statement that the database accepts. {}",
                           error.GetMessage().text),
                    E_INVALIDARG);
    }
    transaction->Commit();
}

void PostgresAdministration::Analyze(StringView table) {
    const ConnectionPtr connection = m_server.Connect();
    connection->Run("ANALYZE " + Existing(*connection, table).Sql());
}

void PostgresAdministration::Reindex(StringView table) {
    const ConnectionPtr connection = m_server.Connect();
    connection->Run("REINDEX TABLE " + Existing(*connection, table).Sql());
}

void PostgresAdministration::CreateExtension(StringView name) {
    m_server.Connect()->Run("CREATE EXTENSION IF NOT EXISTS " + Quoted(name));
}

bool PostgresAdministration::HasExtension(StringView name) {
    return m_server.Connect()->Run("SELECT 1 FROM pg_extension WHERE extname = $1", {ToLower(Trim(name))}).RowCount() >
           0;
}

void PostgresAdministration::SetSettings(std::span<const GeodatabaseSetting> settings) {
    const ConnectionPtr transaction = m_server.BeginWriting();
    for (const GeodatabaseSetting& setting : settings) {
        transaction->Run(
            "INSERT INTO brv.settings (name, text_value, number_value) VALUES ($1, $2, $3::float8) "
            "ON CONFLICT (name) DO UPDATE SET text_value = excluded.text_value, "
            "number_value = excluded.number_value",
            {setting.name, setting.text, setting.number ? std::optional(NumberText(*setting.number)) : std::nullopt});
    }
    transaction->Commit();
}

void CloseIdleSessions(StringView path) {
    Connection::CloseIdle(path.empty() ? std::nullopt : std::optional(ConnectionProperties::Read(String(path))));
}

ServerProbe ProbeServer(const ConnectionFile& file, const String& password) {
    const String label = Format("the server {}", file.server.empty() ? file.instance : file.server);
    ConnectionProperties properties = ConnectionProperties::Of(file, label);
    properties.password = password;
    Connection connection(properties, label);
    ServerProbe probe{.database = connection.Run("SELECT current_database()").Text(0, 0)};
    const SqlResult databases = connection.Run("SELECT datname FROM pg_database WHERE datallowconn AND "
                                               "has_database_privilege(datname, 'CONNECT') ORDER BY datname");
    for (int row = 0; row < databases.RowCount(); ++row)
        probe.databases.push_back(databases.Text(row, 0));
    return probe;
}

bool CreateEnterpriseGeodatabase(const NewEnterpriseGeodatabase& request) {
    const String label = Format("the server {}", request.instance);
    const auto propertiesOf = [&](StringView database) {
        ConnectionProperties properties = ConnectionProperties::Of(
            {.server = request.instance, .database = String(database), .user = request.administrator}, label);
        properties.password = request.administratorPassword;
        return properties;
    };
    const String database = ToLower(Trim(request.database));
    Connection server(propertiesOf("postgres"), label);
    if (!IsSuperuser(server))
        throw Error(Format("{} is no superuser of {}, which only a superuser can make a geodatabase in.",
                           request.administrator, label),
                    E_ACCESSDENIED);
    const bool isNew = server.Run("SELECT 1 FROM pg_database WHERE datname = $1", {database}).RowCount() == 0;
    if (isNew) {
        const String tablespace = Trim(request.tablespace).empty() ? "" : " TABLESPACE " + Quoted(request.tablespace);
        server.Run(Format("CREATE DATABASE {}{}", Quoted(database), tablespace));
    }
    try {
        Connection transaction(propertiesOf(database), Format("the database {} of {}", database, label));
        transaction.Run("BEGIN");
        if (!RoleExists(transaction, c_administrator))
            transaction.Run("CREATE ROLE brv LOGIN PASSWORD " +
                            QuoteLiteral(transaction.PasswordVerifier(request.brvPassword, String(c_administrator))));
        if (HasGeodatabase(transaction))
            return false;
        InstallGeodatabase(transaction);
        transaction.Commit();
        return true;
    } catch (const Error&) {
        if (isNew)
            server.Run(Format("DROP DATABASE IF EXISTS {}", Quoted(database)));
        throw;
    }
}

}  // namespace kessaline
