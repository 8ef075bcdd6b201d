/*
 * Runs the administrative work on a PostgreSQL geodatabase: installing and upgrading it, making
 * users and roles, changing privileges, registering tables, and keeping storage keywords and
 * settings. Methods that write several things take one transaction from m_server.BeginWriting and
 * commit at the end, so an error on the way leaves the database as it was; compression is the
 * exception, since it vacuums. InstallGeodatabase is shared by EnableGeodatabase and
 * CreateEnterpriseGeodatabase, and needs the role brv to exist first. The script and migrations
 * for the tables stand at the top, and Upgrade runs the same migrations again. Names from callers
 * are folded to lower case and quoted, or looked up in the catalogue, before they enter a
 * statement.
 */
#include "host/data/postgres/administration.h"

#include <chrono>
#include <thread>

#include "host/data/fault_injection.h"
#include "host/data/postgres/catalogue.h"
#include "host/data/postgres/stored_relation.h"
#include "host/data/read_notices.h"
#include "host/data/versioning/catalogue.h"
#include "host/data/versioning/engine.h"
#include "host/data/versioning/messages.h"
#include "host/data/where_clause.h"
#include "platform/messages.h"

namespace kessaline {
namespace {

// Used for comparing and looking up the role. The SQL texts in this file spell brv out themselves,
// so changing the constant alone would leave them behind.
constexpr StringView c_administrator = "brv";

/// What the geodatabase adds to the catalogue of versions. Everyone may read it; only brv writes it.
constexpr const char* c_geodatabaseTables = R"(
CREATE TABLE brv.releases (
    major integer NOT NULL,
    minor integer NOT NULL,
    bugfix integer NOT NULL,
    release_number integer NOT NULL,
    current boolean NOT NULL DEFAULT true);
INSERT INTO brv.releases VALUES (3, 2, 0, 320000, true);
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
    geometry_type integer,
    extent_xmin double precision, extent_ymin double precision, extent_xmax double precision,
    extent_ymax double precision,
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

/// Registers a table of the caller's, in brv.registrations, which only brv writes.
constexpr const char* c_registerFunction = R"(
CREATE OR REPLACE FUNCTION brv.register_table(t regclass, id_field text, shape_field text, srid integer,
                                              geometry_type integer, xmin double precision, ymin double precision,
                                              xmax double precision, ymax double precision)
RETURNS integer LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS $$
DECLARE
    schema_name text;
    table_name text;
    made integer;
BEGIN
    SELECT n.nspname, c.relname INTO schema_name, table_name FROM pg_class c
        JOIN pg_namespace n ON n.oid = c.relnamespace WHERE c.oid = t;
    IF NOT pg_has_role(session_user, (SELECT relowner FROM pg_class WHERE oid = t), 'USAGE') THEN
        RAISE EXCEPTION 'Only the owner of % may register it.', t;
    END IF;
    INSERT INTO brv.registrations (owner, table_name, id_field, shape_field, srid, geometry_type, extent_xmin,
                                   extent_ymin, extent_xmax, extent_ymax)
        VALUES (schema_name, table_name, id_field, shape_field, srid, geometry_type, xmin, ymin, xmax, ymax)
        RETURNING id INTO made;
    RETURN made;
END $$)";

/// What brings a geodatabase of an earlier release to the current one. Each statement may meet a geodatabase that
/// has what it makes already.
constexpr const char* c_migrations[] = {
    "ALTER TABLE brv.registrations ADD COLUMN IF NOT EXISTS geometry_type integer, "
    "ADD COLUMN IF NOT EXISTS extent_xmin double precision, ADD COLUMN IF NOT EXISTS extent_ymin double precision, "
    "ADD COLUMN IF NOT EXISTS extent_xmax double precision, ADD COLUMN IF NOT EXISTS extent_ymax double precision",
    c_registerFunction,
};

/// The tables of the geodatabase that Compress refreshes.
constexpr const char* c_versionTables = "brv.versions, brv.states, brv.state_lineages, brv.versioned_tables";

/// A name from outside, folded as the server folds one that is not quoted, then quoted.
String Quoted(StringView name) {
    // " Parcels " becomes the quoted name parcels. Folding comes before quoting, because a quoted
    // name keeps its case on the server: a role or table made with capitals in quotes is not
    // reached through here.
    return QuoteIdentifier(ToLower(Trim(name)));
}

/// "name" or "schema.name", each part folded and quoted.
String QuotedRelation(StringView name) {
    // Splits at the first dot only: "gis.roads" gives schema gis and relation roads, while in
    // "a.b.c" the second part is "b.c", quoted as one name.
    const size_t dot = name.find('.');
    return dot == name.npos ? Quoted(name) : Quoted(name.substr(0, dot)) + '.' + Quoted(name.substr(dot + 1));
}

// The name is folded as in Quoted, so that this answer and a later CREATE, ALTER or GRANT speak of
// the same role. pg_roles holds login users and group roles alike, so either counts.
bool RoleExists(Connection& connection, StringView role) {
    return connection.Run("SELECT 1 FROM pg_roles WHERE rolname = $1", {ToLower(Trim(role))}).RowCount() > 0;
}

// Asks about current_user, not the user who logged in: after SET LOCAL ROLE brv the answer is that
// of brv. Callers that switch roles therefore ask before they switch.
bool IsSuperuser(Connection& connection) {
    return connection.Run("SELECT rolsuper FROM pg_roles WHERE rolname = current_user").Boolean(0, 0);
}

// to_regclass gives null for a missing table, where naming the table directly would raise an error
// and abort the transaction that the caller may be in. The table brv.releases is the sign that a
// geodatabase is installed.
bool HasGeodatabase(Connection& connection) {
    return !connection.Run("SELECT to_regclass('brv.releases')").IsNull(0, 0);
}

}  // namespace

// Works in the caller's transaction and does not commit. The transaction is required: SET LOCAL
// below has no lasting effect outside one, and a failure halfway must not leave a part of the
// tables behind.
void InstallGeodatabase(Connection& connection) {
    const bool isSuperuser = IsSuperuser(connection);
    if (!isSuperuser && connection.Run("SELECT current_user").Text(0, 0) != c_administrator)
        throw Error("Only the geodatabase administrator brv, or a superuser, can make a geodatabase.", E_ACCESSDENIED);
    // Has to come before CREATE SCHEMA, whose AUTHORIZATION clause fails when the role is missing.
    if (!RoleExists(connection, c_administrator))
        throw Error("The database has no login role brv, which is to own the geodatabase. Create it first with Create "
                    "Spatial Type, which makes it with the password that it is given, or as a superuser (CREATE "
                    "ROLE brv LOGIN PASSWORD '...'), or let Create Enterprise Geodatabase make it.");
    // The table script uses plain CREATE TABLE and would fail on a second run, so an existing
    // geodatabase is turned away here with a message that says why.
    if (HasGeodatabase(connection))
        throw Error("The database already holds a geodatabase.");
    // Done before the switch to brv, while a superuser still has the right to add the extension.
    // When brv itself is connected, this passes if the extension is there already.
    connection.Run("CREATE EXTENSION IF NOT EXISTS postgis");
    connection.Run("CREATE SCHEMA IF NOT EXISTS brv AUTHORIZATION brv");
    // What a superuser makes now belongs to brv, as if brv had made it; and brv may make schemas, as the
    // administrator of the geodatabase must.
    if (isSuperuser) {
        // The database name goes into the text as a quoted identifier, because GRANT takes no
        // parameters. It must run before the role switch, since brv cannot give itself this right.
        connection.Run("GRANT CREATE ON DATABASE " +
                       QuoteIdentifier(connection.Run("SELECT current_database()").Text(0, 0)) + " TO brv");
        // LOCAL ends the role with the transaction, so the session does not stay brv after a
        // failure or a commit.
        connection.Run("SET LOCAL ROLE brv");
    }
    // Goes before the script for two reasons: brv.registrations takes its default from the
    // sequence brv.registration_ids, which the script does not create, and GRANT SELECT ON ALL
    // TABLES reaches only the tables that exist when it runs.
    InstallVersioningCatalogue(connection);
    // Cutting at each semicolon works only while no statement of the script holds one inside a
    // literal or a function body. That is why brv.register_table, whose body is full of them, is
    // run whole as a migration. The blank piece after the last semicolon is skipped.
    for (const String& statement : Split(c_geodatabaseTables, ';')) {
        if (!Trim(statement).empty())
            connection.Run(statement);
    }
    // Needed on a new geodatabase too: the columns are there already and ADD COLUMN IF NOT EXISTS
    // passes over them, but brv.register_table is created by this list and not by the table
    // script.
    for (const char* statement : c_migrations)
        connection.Run(statement);
    // Every user adds feature datasets, domains and relationship classes, which no user but brv could make the
    // schema for.
    DatabaseCatalogue(connection).Install();
    // The caller's transaction goes on after this, and gets back the role that it came with.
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

// The same rule that InstallGeodatabase and Upgrade apply, asked ahead of the work. Both questions
// use one connection.
bool PostgresAdministration::IsAdministrator() {
    const ConnectionPtr connection = m_server.Connect();
    return IsSuperuser(*connection) || connection->Run("SELECT current_user").Text(0, 0) == c_administrator;
}

void PostgresAdministration::EnableGeodatabase() {
    const ConnectionPtr transaction = m_server.BeginWriting();
    InstallGeodatabase(*transaction);
    transaction->Commit();
}

// Makes the user, or changes the one that exists, together with a schema of the same name that it
// owns. The password is optional: without it, an existing user keeps the password it has, since
// the statement then says LOGIN alone.
void PostgresAdministration::CreateUser(StringView name, const std::optional<String>& password, StringView role) {
    const String user = ToLower(Trim(name));
    if (user == c_administrator)
        throw Error("The geodatabase administrator brv is made with the geodatabase, not as a user.", E_INVALIDARG);
    const ConnectionPtr transaction = m_server.BeginWriting();
    // The statement carries a verifier instead of the password itself. It is made for the folded
    // name, the same name that the role gets, so the two must not drift apart.
    const String login =
        password ? " LOGIN PASSWORD " + QuoteLiteral(transaction->PasswordVerifier(*password, user)) : String(" LOGIN");
    transaction->Run((RoleExists(*transaction, user) ? "ALTER ROLE " : "CREATE ROLE ") + Quoted(user) + login);
    // A schema of that name that exists already is left as it is, including its owner.
    transaction->Run(Format("CREATE SCHEMA IF NOT EXISTS {0} AUTHORIZATION {0}", Quoted(user)));
    // Without a geodatabase there may be no schema brv, and a grant on it would fail and undo the
    // user as well.
    if (HasGeodatabase(*transaction))
        transaction->Run("GRANT USAGE ON SCHEMA brv TO " + Quoted(user));
    // A blank role means that none is asked for. A missing role is created without LOGIN, so it
    // serves as a group that users are put in.
    if (!Trim(role).empty()) {
        if (!RoleExists(*transaction, role))
            transaction->Run("CREATE ROLE " + Quoted(role));
        transaction->Run(Format("GRANT {} TO {}", Quoted(role), Quoted(user)));
    }
    transaction->Commit();
}

// Creates the role when it is missing, whether granting or revoking, then applies the change to
// each user. With no users it only makes the role.
void PostgresAdministration::CreateRole(StringView role, bool grant, const StringArray& users) {
    const ConnectionPtr transaction = m_server.BeginWriting();
    if (!RoleExists(*transaction, role))
        transaction->Run("CREATE ROLE " + Quoted(role));
    // An unknown user throws before the commit, so the users handled earlier in the list and a
    // role just created are undone with it.
    for (const String& user : users) {
        if (!RoleExists(*transaction, user))
            throw Error(Format("There is no user {} to {}. Name one that the database has, or make it with Create "
                               "Database User.",
                               ToLower(Trim(user)), grant ? "grant the role to" : "revoke the role from"),
                        E_INVALIDARG);
        // Both templates take the role first and the user second, which lets one argument list
        // serve for granting and revoking.
        transaction->Run(Format(grant ? "GRANT {} TO {}" : "REVOKE {} FROM {}", Quoted(role), Quoted(user)));
    }
    transaction->Commit();
}

// Turns a name from a caller into the name that the catalogue lists, or throws. Callers build
// their statements from the result and not from the text that they were given.
RelationName PostgresAdministration::Existing(Connection& connection, StringView table) const {
    if (const std::optional<ListedRelation> relation = FindRelation(connection, table))
        return relation->name;
    throw Error(msg::DatasetNotFound(Format("{}/{}", m_server.Path(), table)));
}

void PostgresAdministration::ChangePrivileges(const StringArray& tables, StringView user, PrivilegeChange view,
                                              PrivilegeChange edit) {
    // One transaction for them all: a table whose privileges the user may not change leaves every other as it was.
    const ConnectionPtr transaction = m_server.BeginWriting();
    for (const String& table : tables)
        ChangePrivilegesOf(*transaction, table, user, view, edit);
    transaction->Commit();
}

// Works in stages: decide what to revoke and what to grant, check the grant option for all of it,
// make the changes, then read the privileges back. The last part makes the tables that hold
// versions follow. It relies on ChangePrivileges for the transaction, so a throw at a late stage
// undoes the earlier ones.
void PostgresAdministration::ChangePrivilegesOf(Connection& connection, StringView table, StringView user,
                                                PrivilegeChange view, PrivilegeChange edit) {
    const RelationName relation = Existing(connection, table);
    // The user as the server names it.
    const String role = ToLower(Trim(user));
    // PUBLIC is a keyword and no role. Quoted, it would be taken for the name of a role, and
    // pg_roles does not list it, so it stays bare here and skips the check that follows.
    const String grantee = EqualsNoCase(Trim(user), "public") ? String("PUBLIC") : Quoted(user);
    if (grantee != "PUBLIC" && !RoleExists(connection, user))
        throw Error(Format("There is no user or role {}. Name one that the database has, or make it with Create "
                           "Database User or Create Role.",
                           role),
                    E_INVALIDARG);
    // Revoking the right to view also takes the right to edit, which needs it.
    const StringArray revoked = view == PrivilegeChange::Revoke   ? StringArray{"SELECT", "INSERT", "UPDATE", "DELETE"}
                                : edit == PrivilegeChange::Revoke ? StringArray{"INSERT", "UPDATE", "DELETE"}
                                                                  : StringArray{};
    // Editing needs viewing, so granting edit brings SELECT with it: edit granted with view left
    // alone gives all four privileges. View granted with edit revoked gives SELECT here, while
    // INSERT, UPDATE and DELETE stand in the list to revoke.
    const StringArray granted = view != PrivilegeChange::Grant && edit != PrivilegeChange::Grant ? StringArray{}
                                : edit == PrivilegeChange::Grant && view != PrivilegeChange::Revoke
                                    ? StringArray{"SELECT", "INSERT", "UPDATE", "DELETE"}
                                    : StringArray{"SELECT"};
    // The server only warns of a grant or revoke that the user may not make, and leaves the privileges as they were.
    const String owner =
        connection.Run("SELECT pg_get_userbyid(relowner) FROM pg_class WHERE oid = $1::regclass", {relation.Sql()})
            .Text(0, 0);
    // Builds the error and leaves the throwing to the caller. It asks the server for the current
    // user, so it must be called while the transaction still accepts statements.
    const auto refused = [&](StringView what) {
        return Error(Format("The user {} may not {} privileges on {}: its owner {} may, or a user who holds them with "
                            "the grant option. Connect as {} to change them.",
                            connection.Run("SELECT current_user").Text(0, 0), what, relation.Text(), owner, owner),
                     E_ACCESSDENIED);
    };
    // Reads what is granted to the grantee by name, not what reaches it through another role or
    // PUBLIC. A table whose privileges were never changed has a null relacl, for which acldefault
    // gives the built-in ones. In the list PUBLIC has the number 0, and DISTINCT merges a
    // privilege that several users granted.
    const auto held = [&] {
        const SqlResult rows = connection.Run(
            "SELECT DISTINCT a.privilege_type FROM pg_class c, "
            "aclexplode(coalesce(c.relacl, acldefault('r', c.relowner))) a WHERE c.oid = $1::regclass AND "
            "a.grantee = CASE WHEN $2 = 'PUBLIC' THEN 0 ELSE (SELECT oid FROM pg_roles WHERE rolname = $3) END",
            {relation.Sql(), grantee, role});
        StringArray holds;
        for (int row = 0; row < rows.RowCount(); ++row)
            holds.push_back(rows.Text(row, 0));
        return holds;
    };
    // Returns the privileges of the first list that the second holds, in the order of the first.
    // SELECT, INSERT, UPDATE, DELETE against a grantee that holds only SELECT gives SELECT.
    const auto among = [](const StringArray& privileges, const StringArray& holds) {
        StringArray found;
        std::ranges::copy_if(privileges, std::back_inserter(found), [&](const String& privilege) {
            return std::ranges::find(holds, privilege) != holds.end();
        });
        return found;
    };
    // Revoking what the grantee does not hold changes nothing, so only the rest needs the grant option: one who may
    // grant the right to view may take back the view that it gave. A revoke of nothing held needs the grant option of
    // what is asked, the view where viewing is revoked (editing goes with it), else editing.
    const StringArray revokedHeld = among(revoked, held());
    const StringArray asked = view == PrivilegeChange::Revoke ? StringArray{"SELECT"} : revoked;
    // Refers to one of the two lists above without copying it, so both must outlive its use. When
    // nothing is to be revoked, both are empty and so is this.
    const StringArray& checked = revokedHeld.empty() ? asked : revokedHeld;
    // Goes through both lists before the first change is made. The text sent is, for example,
    // "SELECT WITH GRANT OPTION", a form that has_table_privilege understands; an owner passes
    // because it holds the grant option on its own table.
    for (const auto& [privileges, what] : {std::pair{&checked, "revoke"}, std::pair{&granted, "grant"}}) {
        for (const String& privilege : *privileges) {
            if (!connection
                     .Run("SELECT has_table_privilege(current_user, $1::regclass, $2)",
                          {relation.Sql(), privilege + " WITH GRANT OPTION"})
                     .Boolean(0, 0))
                throw refused(what);
        }
    }
    // Joins the privileges into one statement, such as REVOKE INSERT, UPDATE, DELETE ON the table
    // FROM the grantee. The list must not be empty.
    const auto run = [&](const StringArray& privileges, bool grant) {
        connection.Run(Format(grant ? "GRANT {} ON {} TO {}" : "REVOKE {} ON {} FROM {}", Join(privileges, ", "),
                              relation.Sql(), grantee));
    };
    // An empty list would leave the statement without a privilege to name, which is a syntax
    // error. The same holds for the grant below.
    if (!checked.empty())
        run(checked, false);
    if (!granted.empty()) {
        connection.Run(Format("GRANT USAGE ON SCHEMA {} TO {}", QuoteIdentifier(relation.schema), grantee));
        run(granted, true);
        // Only the schema's owner, or one who holds its use with the grant option, gives its use: without it the
        // grantee reaches nothing in it.
        if (grantee != "PUBLIC" &&
            !connection.Run("SELECT has_schema_privilege($1, $2, 'USAGE')", {role, relation.schema}).Boolean(0, 0))
            ReadNotices::PostToRun(
                {0, Format("{0} is given the privileges on {1}, but cannot reach the table: the use of its schema "
                           "{2} is not this user's to give. Ask {3} to give {0} the use of {2} (GRANT USAGE ON SCHEMA "
                           "{2} TO {0}), or to change {0}'s privileges on {1} with this tool.",
                           role, relation.Text(), relation.schema, owner)});
    }
    // What the grantee holds afterwards says whether the server did it: a privilege that another user granted stays
    // until that user, or the owner, revokes it.
    if (!revoked.empty() || !granted.empty()) {
        // Read again after the changes, since the server reports success even where it changed
        // nothing.
        const StringArray holds = held();
        if (const StringArray kept = among(revoked, holds); !kept.empty())
            throw Error(Format("{} of {} on {} were granted by another user, who may revoke them, as may its owner {}. "
                               "Connect as {} to revoke them.",
                               Join(kept, ", "), role, relation.Text(), owner, owner),
                        E_ACCESSDENIED);
        // Each granted privilege appears once in the list and among keeps those found, so a
        // smaller size means that at least one did not arrive.
        if (among(granted, holds).size() != granted.size())
            throw refused("grant");
    }
    // Versions and the history are kept in tables of their own, which follow: by a function of the table's owner,
    // which only a user who may act as the owner makes.
    if (connection.Run("SELECT pg_has_role(relowner, 'USAGE') FROM pg_class WHERE oid = $1::regclass", {relation.Sql()})
            .Boolean(0, 0))
        SharePrivileges(connection, relation);
    else if (!FollowPrivileges(connection, relation) && FindRegistration(connection, relation))
        ReadNotices::PostToRun({0, Format("The tables that keep the versions of {} do not follow these privileges "
                                          "until its owner {} changes privileges on it once with this tool.",
                                          relation.Text(), owner)});
}

// Replaces a view of that name if there is one. Dropping and creating anew lets the new definition
// have different columns, which CREATE OR REPLACE VIEW would refuse if columns went away. As both
// are in one transaction, a rejected definition leaves the old view in place. The drop has no
// CASCADE, so it fails while other objects depend on the view.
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

StringArray PostgresAdministration::Views() {
    StringArray views;
    for (const ListedRelation& relation : ListRelations(*m_server.Connect())) {
        if (relation.kind == "VIEW" || relation.kind == "MATERIALIZED VIEW")
            views.push_back(relation.name.Text());
    }
    return views;
}

void PostgresAdministration::Analyze(StringView table) {
    const ConnectionPtr connection = m_server.Connect();
    connection->Run("ANALYZE " + Existing(*connection, table).Sql());
}

// What the table does not have stays unset in the result. In a database without a geodatabase that
// is everything, and the table is then not even looked up, so an unknown name raises no error
// there.
VersionTables PostgresAdministration::VersionTablesOf(StringView table) {
    const ConnectionPtr connection = m_server.Connect();
    VersionTables tables;
    if (!HasGeodatabase(*connection))
        return tables;
    const RelationName relation = Existing(*connection, table);
    if (const std::optional<Registration> registration = FindRegistration(*connection, relation)) {
        tables.adds = registration->adds.Text();
        tables.deletes = registration->deletes.Text();
    }
    const SqlResult archive = connection->Run(
        "SELECT archive_table FROM brv.versioned_tables WHERE owner = $1 AND name = $2 AND archive_table IS NOT NULL",
        {relation.schema, relation.name});
    // The archive may be stored with or without its schema. For a table in gis, parcels_h is
    // returned as gis.parcels_h, while arc.parcels_h is returned as it stands.
    if (archive.RowCount() > 0)
        tables.archive = archive.Text(0, 0).find('.') == String::npos ? relation.schema + '.' + archive.Text(0, 0)
                                                                      : archive.Text(0, 0);
    return tables;
}

void PostgresAdministration::Reindex(StringView table) {
    const ConnectionPtr connection = m_server.Connect();
    const RelationName relation = Existing(*connection, table);
    // Rebuilds the indexes that exist and makes no new ones, which is why a missing index is added
    // separately below.
    connection->Run("REINDEX TABLE " + relation.Sql());
    // The deleted row versions of a table registered before they had their index get it here.
    if (IsDeletesTable(*connection, relation))
        IndexDeletedVersions(*connection, relation);
}

void PostgresAdministration::CreateExtension(StringView name) {
    m_server.Connect()->Run("CREATE EXTENSION IF NOT EXISTS " + Quoted(name));
}

// Adds PostGIS and, if a password is given, makes brv with it or gives the existing brv that
// password. Without a password the role is left alone. Both happen in one transaction, so a
// failure with the role also takes back the extension.
void PostgresAdministration::CreateSpatialType(const std::optional<String>& brvPassword) {
    const ConnectionPtr transaction = m_server.BeginWriting();
    transaction->Run("CREATE EXTENSION IF NOT EXISTS postgis");
    if (brvPassword) {
        // Roles belong to the whole server, whose other sessions may change brv at the same moment.
        transaction->Run("SELECT pg_advisory_xact_lock(hashtext('brv'))");
        // Statements about roles take no parameters, so the verifier goes into the text as a
        // quoted literal.
        const String verifier = QuoteLiteral(transaction->PasswordVerifier(*brvPassword, String(c_administrator)));
        transaction->Run((RoleExists(*transaction, c_administrator) ? "ALTER ROLE brv LOGIN PASSWORD "
                                                                    : "CREATE ROLE brv LOGIN PASSWORD ") +
                         verifier);
    }
    transaction->Commit();
}

// pg_extension lists what is installed in this database, not what the server could install.
bool PostgresAdministration::HasExtension(StringView name) {
    return m_server.Connect()->Run("SELECT 1 FROM pg_extension WHERE extname = $1", {ToLower(Trim(name))}).RowCount() >
           0;
}

// Adds each setting or overwrites the one of the same name. The update sets both value columns, so
// a setting that comes without a number clears a number stored before. When a name occurs twice,
// the later one stays, as each is a statement of its own.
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

namespace {

// Decides how CheckedStorage reads a value and in which form it writes it back.
enum class StorageKind { Integer, Number, Boolean };

/// The storage parameters of a table that a keyword may set, and what each takes.
constexpr std::pair<StringView, StorageKind> c_storageParameters[] = {
    {"fillfactor", StorageKind::Integer},
    {"toast_tuple_target", StorageKind::Integer},
    {"parallel_workers", StorageKind::Integer},
    {"autovacuum_enabled", StorageKind::Boolean},
    {"vacuum_truncate", StorageKind::Boolean},
    {"autovacuum_vacuum_threshold", StorageKind::Integer},
    {"autovacuum_vacuum_scale_factor", StorageKind::Number},
    {"autovacuum_vacuum_insert_threshold", StorageKind::Integer},
    {"autovacuum_vacuum_insert_scale_factor", StorageKind::Number},
    {"autovacuum_analyze_threshold", StorageKind::Integer},
    {"autovacuum_analyze_scale_factor", StorageKind::Number},
    {"autovacuum_vacuum_cost_delay", StorageKind::Number},
    {"autovacuum_vacuum_cost_limit", StorageKind::Integer},
    {"autovacuum_freeze_min_age", StorageKind::Integer},
    {"autovacuum_freeze_max_age", StorageKind::Integer},
    {"autovacuum_freeze_table_age", StorageKind::Integer},
    {"log_autovacuum_min_duration", StorageKind::Integer},
};

// Accepts letters, digits and underscores, with no digit in front: GIS_1 passes, while 1GIS, A-B
// and an empty text do not. The casts are needed because the character functions are undefined for
// negative char values.
bool IsPlainName(StringView text) {
    return !text.empty() && !std::isdigit(static_cast<unsigned char>(text[0])) &&
           std::ranges::all_of(text, [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; });
}

// Builds the error for the caller to throw, so that the keyword checks report the same kind of
// failure.
Error BadKeyword(StringView what) {
    return Error(msg::InvalidInput(String(what)), E_INVALIDARG);
}

/// "name = value, ..." with known names and values of their kinds.
String CheckedStorage(StringView value) {
    // The result goes into ALTER TABLE as text, so it is put together from names in the table
    // above and from values written anew, not copied from the input. "FillFactor=70,
    // autovacuum_enabled = ON," becomes "fillfactor = 70, autovacuum_enabled = true". An input
    // with nothing in it gives an empty text.
    StringArray checked;
    for (const String& item : Split(value, ',')) {
        if (Trim(item).empty())
            continue;
        const size_t equals = item.find('=');
        // Without an equals sign the whole item counts as the name and the value is empty.
        const String name = ToLower(Trim(StringView(item).substr(0, equals)));
        const String given = equals == String::npos ? String() : String(Trim(StringView(item).substr(equals + 1)));
        const auto known = std::ranges::find(c_storageParameters, name, [](const auto& entry) { return entry.first; });
        if (known == std::end(c_storageParameters))
            throw BadKeyword(Format("STORAGE names \"{}\", which is no storage parameter of a table.", name));
        // Stays empty until a branch below accepts the value. Every accepted value writes at least
        // one character, so empty can stand for a refusal.
        String canonical;
        if (known->second == StorageKind::Boolean) {
            const String lower = ToLower(given);
            if (lower == "true" || lower == "on" || lower == "1")
                canonical = "true";
            else if (lower == "false" || lower == "off" || lower == "0")
                canonical = "false";
        } else if (known->second == StorageKind::Integer) {
            // Checks only that this is a whole number. Whether it lies in the range of the
            // parameter is left to the server, when SetStorage applies it.
            if (const std::optional<int64_t> number = ParseInteger(given))
                canonical = std::to_string(*number);
        } else if (const std::optional<double> number = ParseDouble(given); number && std::isfinite(*number)) {
            // Infinity and not-a-number do not get here, because the condition above asks for a
            // finite value.
            canonical = NumberText(*number);
        }
        if (canonical.empty())
            throw BadKeyword(Format("STORAGE gives {} the value \"{}\", which is not a {}.", name, given,
                                    known->second == StorageKind::Boolean ? "boolean" : "number"));
        checked.push_back(Format("{} = {}", name, canonical));
    }
    return Join(checked, ", ");
}

}  // namespace

// Returns a normalized copy and leaves the object unchanged. Keyword and parameter become upper
// case, so " defaults " is stored and later found as DEFAULTS; KeywordStorage::Read folds its
// search the same way.
ConfigurationKeyword ConfigurationKeyword::Checked() const {
    ConfigurationKeyword checked{ToUpper(Trim(keyword)), ToUpper(Trim(parameter)), String(Trim(value))};
    if (!IsPlainName(checked.keyword))
        throw BadKeyword(Format("\"{}\" is no name for a configuration keyword: use letters, digits and _.", keyword));
    if (checked.parameter == "TABLESPACE") {
        // Lower case, as the server folds a name that is not quoted. An empty name is allowed and
        // means the default tablespace, which TablespaceSql later writes as pg_default.
        checked.value = ToLower(checked.value);
        if (!checked.value.empty() && !IsPlainName(checked.value))
            throw BadKeyword(
                Format("TABLESPACE of {} is \"{}\", which is no name of a tablespace.", checked.keyword, value));
    } else if (checked.parameter == "STORAGE") {
        checked.value = CheckedStorage(checked.value);
    } else {
        throw BadKeyword(Format("The keyword {} has the parameter \"{}\"; a keyword has TABLESPACE and STORAGE.",
                                checked.keyword, parameter));
    }
    return checked;
}

// Opens the check above to callers outside this file. It checks again instead of relying on the
// value having gone through Checked.
String ConfigurationKeyword::StorageSql(StringView value) {
    return CheckedStorage(value);
}

// The tablespace must have a value, since it is read without a test; SetStorage asks first. An
// empty value is not the same as none: empty moves a table to pg_default, none leaves it where it
// is.
String KeywordStorage::TablespaceSql() const {
    return tablespace->empty() ? String("pg_default") : QuoteIdentifier(*tablespace);
}

// Uses a plain connection instead of a transaction, because VACUUM cannot run inside a transaction
// block. The steps therefore take effect one by one.
CompressionRun PostgresAdministration::CompressGeodatabase() {
    const ConnectionPtr connection = m_server.Connect();
    if (!HasGeodatabase(*connection))
        throw Error(msg::NoVersioningCatalogue(m_server.Path()), E_INVALIDARG);
    // Counted once before and once after the compression, for the log and the result. States that
    // other sessions add or remove in between enter the difference too.
    const auto states = [&] { return connection->Run("SELECT count(*) FROM brv.states").Integer(0, 0); };
    // Taken from the server as text and handed back unchanged, so that start and end come from the
    // same clock.
    const String started = connection->Run("SELECT clock_timestamp() AT TIME ZONE 'UTC'").Text(0, 0);
    CompressionRun run{.statesBefore = states()};
    m_server.Versioning().Compress();
    run.statesAfter = states();
    // Written only when Compress has returned, so a compression that throws leaves no row in the
    // log.
    connection->Run("INSERT INTO brv.compressions (started, ended, user_name, states_before, states_after) VALUES "
                    "($1::timestamp, clock_timestamp() AT TIME ZONE 'UTC', session_user, $2::bigint, $3::bigint)",
                    {started, std::to_string(run.statesBefore), std::to_string(run.statesAfter)});
    // The compression may leave many dead rows behind; this makes their space reusable and renews
    // the statistics that the planner uses.
    connection->Run(Format("VACUUM ANALYZE {}", c_versionTables));
    return run;
}

std::vector<ConfigurationKeyword> PostgresAdministration::ExportKeywords() {
    const SqlResult rows =
        m_server.Connect()->Run("SELECT keyword, parameter, value FROM brv.keywords ORDER BY keyword, parameter");
    std::vector<ConfigurationKeyword> keywords;
    for (int row = 0; row < rows.RowCount(); ++row)
        keywords.push_back({rows.Text(row, 0), rows.Text(row, 1), rows.Text(row, 2)});
    return keywords;
}

// Checks the whole list before a transaction is opened, so one bad keyword means that nothing is
// imported. Keywords in the database that the list does not name are kept.
void PostgresAdministration::ImportKeywords(std::span<const ConfigurationKeyword> keywords) {
    std::vector<ConfigurationKeyword> checked;
    for (const ConfigurationKeyword& keyword : keywords)
        checked.push_back(keyword.Checked());
    const ConnectionPtr transaction = m_server.BeginWriting();
    for (const ConfigurationKeyword& keyword : checked) {
        transaction->Run("INSERT INTO brv.keywords (keyword, parameter, value) VALUES ($1, $2, $3) ON CONFLICT "
                         "(keyword, parameter) DO UPDATE SET value = excluded.value",
                         {keyword.keyword, keyword.parameter, keyword.value});
    }
    // Placed after the last write and before the commit, so that a fault raised here meets changes
    // that are not committed yet.
    InjectedFault::Check(DataOperation::Write);
    transaction->Commit();
}

// Tells three cases apart: no result when the database has no table of keywords, an error when the
// table lacks this keyword, and otherwise the parts that have a row. A part without a row stays
// unset.
std::optional<KeywordStorage> KeywordStorage::Read(Connection& connection, StringView keyword) {
    if (connection.Run("SELECT to_regclass('brv.keywords')").IsNull(0, 0))
        return std::nullopt;
    const SqlResult rows =
        connection.Run("SELECT parameter, value FROM brv.keywords WHERE keyword = $1", {ToUpper(Trim(keyword))});
    if (rows.RowCount() == 0)
        throw Error(msg::NotInDomain(keyword, "the configuration keywords of the geodatabase"), E_INVALIDARG);
    KeywordStorage storage;
    for (int row = 0; row < rows.RowCount(); ++row) {
        // Rows are checked again on the way out, because they end up in the text of a statement
        // and may have reached the table by another way than ImportKeywords.
        const ConfigurationKeyword stored =
            ConfigurationKeyword{String(keyword), rows.Text(row, 0), rows.Text(row, 1)}.Checked();
        // Checked lets only TABLESPACE and STORAGE through, so the other branch is STORAGE.
        if (stored.parameter == "TABLESPACE")
            storage.tablespace = stored.value;
        else
            storage.parameters = ConfigurationKeyword::StorageSql(stored.value);
    }
    return storage;
}

// Applies a keyword to an existing table. Each part works on its own: a keyword with no TABLESPACE
// row leaves the table where it is, and one with no STORAGE row leaves its parameters alone.
void PostgresAdministration::SetStorage(StringView table, StringView keyword) {
    const ConnectionPtr transaction = m_server.BeginWriting();
    const std::optional<KeywordStorage> storage = KeywordStorage::Read(*transaction, keyword);
    if (!storage)
        throw Error(msg::NotInDomain(keyword, "the configuration keywords of the geodatabase"), E_INVALIDARG);
    const RelationName relation = Existing(*transaction, table);
    if (storage->tablespace) {
        const String tablespace = storage->TablespaceSql();
        transaction->Run(Format("ALTER TABLE {} SET TABLESPACE {}", relation.Sql(), tablespace));
        // Moving a table does not move its indexes, so they are listed and moved one at a time.
        // The cast from regclass to text gives names that are already quoted and qualified where
        // needed, hence no quoting in the loop.
        const SqlResult indexes = transaction->Run(
            "SELECT indexrelid::regclass::text FROM pg_index WHERE indrelid = $1::regclass", {relation.Sql()});
        for (int index = 0; index < indexes.RowCount(); ++index)
            transaction->Run(Format("ALTER INDEX {} SET TABLESPACE {}", indexes.Text(index, 0), tablespace));
    }
    if (storage->parameters) {
        StringArray all;
        for (const auto& [name, kind] : c_storageParameters)
            all.push_back(String(name));
        // Clears every parameter that a keyword may set, so nothing of an earlier keyword remains.
        // A table with fillfactor = 70 that gets a keyword with only autovacuum_enabled = false
        // ends with that one alone. Resetting a parameter that was not set does no harm.
        transaction->Run(Format("ALTER TABLE {} RESET ({})", relation.Sql(), Join(all, ", ")));
        // An empty STORAGE means the server's defaults, which the reset has already brought back;
        // SET with empty parentheses would be a syntax error.
        if (!storage->parameters->empty())
            transaction->Run(Format("ALTER TABLE {} SET ({})", relation.Sql(), *storage->parameters));
    }
    InjectedFault::Check(DataOperation::Write);
    transaction->Commit();
}

// Checks the table, makes sure of an id field, settles the geometry type and reference, writes the
// notes and then adds the row to brv.registrations. All of it shares one transaction, so an id
// column added on the way disappears again if a later step fails.
void PostgresAdministration::Register(StringView table, const GeodatabaseRegistration& registration) {
    const ConnectionPtr transaction = m_server.BeginWriting();
    if (!HasGeodatabase(*transaction))
        throw Error(msg::AlreadyRegistered(Format("{}/{}", m_server.Path(), table)), E_INVALIDARG);
    const std::optional<ListedRelation> listed = FindRelation(*transaction, table);
    if (!listed)
        throw Error(msg::DatasetNotFound(Format("{}/{}", m_server.Path(), table)));
    if (listed->kind != "TABLE")
        throw Error(msg::NotAStoredTable(listed->name.Text()), E_INVALIDARG);
    // Asks for the owner itself. This is stricter than the check in brv.register_table, which
    // accepts a user who holds the role of the owner.
    if (!transaction
             ->Run("SELECT relowner = (SELECT oid FROM pg_roles WHERE rolname = current_user) FROM pg_class WHERE "
                   "oid = $1::regclass",
                   {listed->name.Sql()})
             .Boolean(0, 0))
        throw Error(msg::OnlyOwnerMay("register with geodatabase"), E_ACCESSDENIED);
    // Not constant: it is read again once an id column has been added, and its spatial reference
    // may be filled in further down.
    StoredRelation stored = StoredRelation::Read(*transaction, listed->name);
    if (stored.registered)
        throw Error(msg::AlreadyRegistered(listed->name.Text()), E_INVALIDARG);

    const String idName = Trim(registration.idField).empty() ? String("OBJECTID") : String(Trim(registration.idField));
    const std::optional<int> idField = stored.schema.fields.Find(idName);
    // A field that the table lacks is added. As an identity column it numbers the rows that exist
    // already, and BY DEFAULT still lets a writer give a number of its own.
    if (!idField) {
        transaction->Run(Format("ALTER TABLE {} ADD COLUMN {} integer GENERATED BY DEFAULT AS IDENTITY UNIQUE",
                                listed->name.Sql(), QuoteIdentifier(StoredName(idName))));
        // The description read before does not know the new column, and the key check below would
        // fail on it.
        stored = StoredRelation::Read(*transaction, listed->name);
    }
    // It is not enough that the field exists: it must be the one that the stored relation uses as
    // its key. This covers a field that was found as well as one just added.
    if (!stored.hasKey || !EqualsNoCase(stored.schema.fields[stored.IdField()].name, idName))
        throw Error(Format("The field {} of {} does not tell its rows apart: it must hold unique whole numbers and no "
                           "nulls. Give another, or none to have OBJECTID made.",
                           idName, listed->name.Text()),
                    E_INVALIDARG);

    const std::optional<int> shapeField = stored.ShapeField();
    // Without a shape field in the request the table is registered as one without shapes, even if
    // it has a geometry column; shape field, srid, type and extent are then recorded as null.
    const bool withShapes = !Trim(registration.shapeField).empty();
    if (withShapes &&
        (!shapeField || !EqualsNoCase(stored.schema.fields[*shapeField].name, Trim(registration.shapeField))))
        throw Error(msg::FieldNotFound(Trim(registration.shapeField), listed->name.Text()), E_INVALIDARG);
    // The type that the column declares must agree with the request. A column without a declared
    // type takes the requested one, a request without a type takes that of the column, and two
    // different types are an error.
    GeometryType type = GeometryType::Null;
    if (withShapes) {
        type = stored.schema.geometry.type;
        if (registration.geometryType != GeometryType::Null && type != registration.geometryType &&
            type != GeometryType::Null)
            throw Error(Format("The shapes of {} are of the type {}, not {}.", listed->name.Text(),
                               GeometryTypeName(type), GeometryTypeName(registration.geometryType)),
                        E_INVALIDARG);
        if (registration.geometryType != GeometryType::Null)
            type = registration.geometryType;
        // The reference of the request counts only where the column has srid 0, which in PostGIS
        // means that none is known. A column that names its own reference keeps it.
        if (registration.reference && stored.shapes.srid == 0)
            stored.schema.geometry.spatialReference = *registration.reference;
    }
    // Comes after the reference has been settled, since the notes are written from the description
    // as it stands now.
    WriteNotes(*transaction, stored, true, stored.KeptGrid());
    const std::optional<WKSEnvelope> extent = withShapes ? registration.extent : std::nullopt;
    // A missing value becomes SQL null, and a present one goes as text that the statement casts to
    // float8.
    const auto number = [](std::optional<double> value) -> std::optional<String> {
        return value ? std::optional(NumberText(*value)) : std::nullopt;
    };
    // Goes through the function because the owner of the table has no right to write
    // brv.registrations. The type is stored as the number of the GeometryType value, so
    // renumbering that enumeration would change the meaning of rows already stored.
    transaction->Run("SELECT brv.register_table($1::regclass, $2, $3, $4::integer, $5::integer, $6::float8, "
                     "$7::float8, $8::float8, $9::float8)",
                     {listed->name.Sql(), stored.schema.fields[stored.IdField()].name,
                      withShapes ? std::optional(stored.schema.fields[*shapeField].name) : std::optional<String>(),
                      withShapes ? std::optional(std::to_string(stored.shapes.srid)) : std::optional<String>(),
                      withShapes ? std::optional(std::to_string(static_cast<int>(type))) : std::optional<String>(),
                      number(extent ? std::optional(extent->xMin) : std::nullopt),
                      number(extent ? std::optional(extent->yMin) : std::nullopt),
                      number(extent ? std::optional(extent->xMax) : std::nullopt),
                      number(extent ? std::optional(extent->yMax) : std::nullopt)});
    InjectedFault::Check(DataOperation::Write);
    transaction->Commit();
    // Follows the commit, so a registration that fails is not announced as a change.
    Changed(listed->name);
}

// Reads the highest release marked as current and says whether the geodatabase needs an upgrade.
GeodatabaseRelease PostgresAdministration::Release() {
    const SqlResult row = m_server.Connect()->Run(
        "SELECT major, minor, bugfix, release_number FROM brv.releases WHERE current ORDER BY release_number DESC");
    if (row.RowCount() == 0)
        throw Error(msg::NoVersioningCatalogue(m_server.Path()), E_INVALIDARG);
    GeodatabaseRelease release{static_cast<int>(row.Integer(0, 0)), static_cast<int>(row.Integer(0, 1)),
                               static_cast<int>(row.Integer(0, 2)), static_cast<int>(row.Integer(0, 3))};
    // Geodatabases of an earlier release lack the catalogue that every user adds feature datasets to.
    const ConnectionPtr connection = m_server.Connect();
    // The number alone does not decide: a geodatabase with the newest number still counts as
    // behind while sharing functions or the table kessaline.catalogue are missing. Upgrade
    // supplies both, whatever the number is.
    release.current = release.number >= c_currentRelease.number && !LacksSharingFunctions(*connection) &&
                      !connection->Run("SELECT to_regclass('kessaline.catalogue')").IsNull(0, 0);
    return release;
}

// With upgrade false it only tests whether an upgrade could run: it throws if not, and otherwise
// returns an empty list without changing anything. With true it does the work and returns the
// tables whose sharing functions could not be added.
StringArray PostgresAdministration::Upgrade(bool upgrade) {
    // Sessions of ours that wait for reuse are no users of the database.
    Connection::CloseIdle();
    const ConnectionPtr transaction = m_server.BeginWriting();
    if (!HasGeodatabase(*transaction))
        throw Error(msg::NoVersioningCatalogue(m_server.Path()), E_INVALIDARG);
    if (!IsSuperuser(*transaction) && transaction->Run("SELECT current_user").Text(0, 0) != c_administrator)
        throw Error("Only the geodatabase administrator brv, or a superuser, may upgrade the geodatabase.",
                    E_ACCESSDENIED);
    // The server ends the sessions just closed a moment later; others are given two seconds to go too.
    const auto othersConnected = [&] {
        // Within a transaction the server may go on answering from the activity it read first.
        // Without clearing that, each round of the wait would see the same sessions.
        transaction->Run("SELECT pg_stat_clear_snapshot()");
        // Counts the client sessions on this database apart from its own. Sessions on other
        // databases and the server's background processes do not matter.
        return transaction->Run(
            "SELECT count(*), string_agg(DISTINCT usename, ', ') FROM pg_stat_activity WHERE datname = "
            "current_database() AND pid <> pg_backend_pid() AND backend_type = 'client backend'");
    };
    SqlResult others = othersConnected();
    // Up to 20 rounds of 100 milliseconds make the two seconds. The first count is taken before
    // the loop, so nobody waits when no one else is connected.
    for (int attempt = 0; attempt < 20 && others.Integer(0, 0) > 0; ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        others = othersConnected();
    }
    if (others.Integer(0, 0) > 0)
        throw Error(Format("The geodatabase cannot be upgraded while others are connected to it ({}: {}).",
                           others.Integer(0, 0), others.Text(0, 1)),
                    E_ACCESSDENIED);
    // The version is text such as 3.4.2, of which only the beginning is compared.
    const SqlResult postgis = transaction->Run("SELECT extversion FROM pg_extension WHERE extname = 'postgis'");
    if (postgis.RowCount() == 0 || !postgis.Text(0, 0).starts_with("3"))
        throw Error("The geodatabase needs PostGIS 3, which the database does not have. Install it (Create Spatial "
                    "Type) first.",
                    E_FAIL);
    // The test ends here, before the first change; the transaction is left without a commit.
    if (!upgrade)
        return {};
    // The tables of older registrations get their sharing functions as their owners, which only a superuser can act
    // as here; brv is not one.
    const StringArray unshared = AddMissingSharingFunctions(*transaction);
    // A geodatabase with no current release has a null maximum, which becomes 0 and counts as
    // behind. The answer decides only about the row in brv.releases; the steps below run either
    // way.
    const bool behind =
        transaction
            ->Run("SELECT coalesce(max(release_number), 0) < $1::integer FROM brv.releases WHERE current",
                  {std::to_string(c_currentRelease.number)})
            .Boolean(0, 0);
    // Comes after the sharing functions, which need the superuser, and before the migrations, so
    // that what they create belongs to brv. The role ends with the transaction and needs no reset.
    if (IsSuperuser(*transaction))
        transaction->Run("SET LOCAL ROLE brv");
    for (const char* statement : c_migrations)
        transaction->Run(statement);
    // What the versions' catalogue has gained since, its rules among them.
    InstallVersioningCatalogue(*transaction);
    DatabaseCatalogue(*transaction).Install();
    if (behind) {
        // Earlier releases stay in the table but are no longer current, so that Release finds the
        // new row.
        transaction->Run("UPDATE brv.releases SET current = false");
        transaction->Run(Format("INSERT INTO brv.releases VALUES ({}, {}, {}, {}, true)", c_currentRelease.major,
                                c_currentRelease.minor, c_currentRelease.bugfix, c_currentRelease.number));
    }
    InjectedFault::Check(DataOperation::Write);
    transaction->Commit();
    return unshared;
}

void CloseIdleSessions(StringView path) {
    // An empty path names no connection file to read, so no properties are passed; otherwise those
    // read from the path say which sessions are meant.
    Connection::CloseIdle(path.empty() ? std::nullopt : std::optional(ConnectionProperties::Read(String(path))));
}

// Opens a connection of its own with the data of the file and lists what a user could choose from
// there. The password is passed separately and takes the place of the one in the properties.
ServerProbe ProbeServer(const ConnectionFile& file, const String& password) {
    const String label = Format("the server {}", file.server.empty() ? file.instance : file.server);
    ConnectionProperties properties = ConnectionProperties::Of(file, label);
    properties.password = password;
    Connection connection(properties, label);
    ServerProbe probe{.database = connection.Run("SELECT current_database()").Text(0, 0)};
    // Leaves out databases that accept no connections, and those that this user may not connect
    // to.
    const SqlResult databases = connection.Run("SELECT datname FROM pg_database WHERE datallowconn AND "
                                               "has_database_privilege(datname, 'CONNECT') ORDER BY datname");
    for (int row = 0; row < databases.RowCount(); ++row)
        probe.databases.push_back(databases.Text(row, 0));
    // In a database without a geodatabase the lists of versions and markers and the default
    // version stay empty, which is no error.
    if (HasGeodatabase(connection)) {
        // Shows versions that are open to others and the user's own, whatever their access. Owners
        // are compared without regard to case.
        const SqlResult versions = connection.Run(
            "SELECT owner || '.' || name FROM brv.versions WHERE access > 0 OR lower(owner) = lower(current_user) "
            "ORDER BY 1");
        for (int row = 0; row < versions.RowCount(); ++row)
            probe.versions.push_back(versions.Text(row, 0));
        // The default version is found by its id 1, not by its name, and the catalogue is expected
        // to hold it.
        probe.defaultVersion = connection.Run("SELECT owner || '.' || name FROM brv.versions WHERE id = 1").Text(0, 0);
        const SqlResult markers = connection.Run("SELECT name FROM brv.historical_markers ORDER BY moment, name");
        for (int row = 0; row < markers.RowCount(); ++row)
            probe.historicalMarkers.push_back(markers.Text(row, 0));
    }
    return probe;
}

// Returns true when it made the geodatabase and false when the database already had one; other
// outcomes throw. It needs two connections: one to the database postgres, from which the new
// database is created and if need be dropped, and one to the new database for the installation.
bool CreateEnterpriseGeodatabase(const NewEnterpriseGeodatabase& request) {
    const String label = Format("the server {}", request.instance);
    // The two connections differ only in the database.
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
    // Remembered for the error path: only a database that was created here may be dropped there,
    // not one that existed before.
    const bool isNew = server.Run("SELECT 1 FROM pg_database WHERE datname = $1", {database}).RowCount() == 0;
    if (isNew) {
        const String tablespace = Trim(request.tablespace).empty() ? "" : " TABLESPACE " + Quoted(request.tablespace);
        // Runs outside a transaction, as CREATE DATABASE demands, so no rollback can undo it. The
        // tablespace matters only here; an existing database stays where it is.
        server.Run(Format("CREATE DATABASE {}{}", Quoted(database), tablespace));
    }
    try {
        // Lives inside the try block so that it is closed by the time the handler runs: the server
        // refuses to drop a database that still has a session on it.
        Connection transaction(propertiesOf(database), Format("the database {} of {}", database, label));
        // This connection was opened directly, so the transaction that InstallGeodatabase needs
        // has to be started by hand.
        transaction.Run("BEGIN");
        // The role must be there before InstallGeodatabase, which throws without it. Roles belong
        // to the whole server, so brv may exist from another database; it then keeps its password
        // and the requested one is not used.
        if (!RoleExists(transaction, c_administrator))
            transaction.Run("CREATE ROLE brv LOGIN PASSWORD " +
                            QuoteLiteral(transaction.PasswordVerifier(request.brvPassword, String(c_administrator))));
        // Leaves without a commit, so a role brv created just above is rolled back with the
        // transaction.
        if (HasGeodatabase(transaction))
            return false;
        InstallGeodatabase(transaction);
        transaction.Commit();
        return true;
    } catch (const Error&) {
        // Takes back the database that was committed on its own. The role brv needs no such step,
        // as it belonged to the transaction that failed.
        if (isNew)
            server.Run(Format("DROP DATABASE IF EXISTS {}", Quoted(database)));
        throw;
    }
}

}  // namespace kessaline
