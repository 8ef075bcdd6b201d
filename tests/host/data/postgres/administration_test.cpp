/*
 * Runs the administration of a PostgreSQL geodatabase against a real test server: creating and
 * enabling it, users, roles, privileges, views, extensions and connection files. The suite creates
 * one geodatabase, and each test then acts through Admin and checks the outcome through Server,
 * which asks the system catalogs directly instead of trusting the code under test. Tables, roles
 * and views made by one test are not removed by it, so names have to stay distinct between tests.
 * Refused operations are checked twice: for their message and for having changed nothing.
 */
#include "host/data/catalog.h"
#include "host/data/database.h"
#include "host/data/postgres/connection.h"
#include "host/data/workspace_kinds.h"
#include "platform/messages.h"
#include "support/postgres.h"

namespace kessaline {
namespace {

using testing::HasSubstr;
using testing::Not;

constexpr StringView c_brvPassword = "brv-Pa55-never-shown", c_annPassword = "ann-Pa55-never-shown";

/// One geodatabase for the whole program, made as the tools make it.
class GeodatabaseAdministration : public testing::Test {
protected:
    // Runs once, before the first test of the suite. The database is asked for as GisData but
    // reached as gisdata from then on, since the name is folded to lower case.
    static void SetUpTestSuite() {
        EXPECT_TRUE(CreateEnterpriseGeodatabase({.instance = TestDatabase::ServerFolder() + ",5432",
                                                 .database = "GisData",
                                                 .administrator = "admin",
                                                 .brvPassword = String(c_brvPassword)}));
    }

    // The members are built before this body runs, so the sandbox and the server are in place when
    // the file is written.
    GeodatabaseAdministration() {
        ReplaceFile("admin.brv",
                    Format("SERVER={},5432\nDATABASE=gisdata\nUSER=admin\n", TestDatabase::ServerFolder()));
    }

    // The answer comes back as text, with columns parted by a bar and truth values as t or f,
    // which is the form of the expected strings below.
    static String Server(StringView sql) { return TestDatabase::AdminSql(sql, "gisdata"); }
    static DatabaseAdministration& Admin() {
        // Opened on the first call and kept until the program ends, so all tests share this
        // workspace and admin.brv is read for it only once, from the sandbox of whichever test
        // comes first.
        static const WorkspacePtr workspace = OpenWorkspace("admin.brv");
        return *workspace->Offers<DatabaseAdministration>();
    }

    // Declared first and so destroyed last: the sandbox outlasts m_database.
    Sandbox m_sandbox;
    TestDatabase m_database;
};

TEST_F(GeodatabaseAdministration, TheGeodatabaseBelongsToBrvAndEveryoneMayReadIt) {
    // The first 14 characters show that the server keeps a SCRAM verifier and not the password
    // itself.
    EXPECT_EQ(Server("SELECT rolcanlogin, left(rolpassword, 14) FROM pg_authid WHERE rolname = 'brv'"),
              "t|SCRAM-SHA-256$");
    EXPECT_EQ(Server("SELECT * FROM brv.releases"), "3|2|0|320000|t");
    // Gives name, owner and whether the role stranger may read, for each table. Sorting by name
    // keeps the text stable, and a table added to the schema has to be added here as well.
    EXPECT_EQ(Server("SELECT string_agg(relname || ':' || pg_get_userbyid(relowner) || ':' || "
                     "has_table_privilege('stranger', oid, 'SELECT'), ' ' ORDER BY relname) FROM pg_class "
                     "WHERE relnamespace = 'brv'::regnamespace AND relkind = 'r'"),
              "compressions:brv:true conflicts:brv:true historical_markers:brv:true keywords:brv:true "
              "registrations:brv:true releases:brv:true replica_conflicts:brv:true replica_datasets:brv:true "
              "replica_generations:brv:true "
              "replica_rows:brv:true replicas:brv:true settings:brv:true state_lineages:brv:true states:brv:true "
              "versioned_tables:brv:true versions:brv:true");
    EXPECT_EQ(Server("SELECT owner, name, state_id FROM brv.versions"), "brv|DEFAULT|0");
    EXPECT_EQ(Server("SELECT count(*) FROM pg_extension WHERE extname = 'postgis'"), "1");
    EXPECT_TRUE(Admin().IsGeodatabase());
    EXPECT_TRUE(Admin().IsAdministrator());
}

TEST_F(GeodatabaseAdministration, ASecondGeodatabaseInTheSameDatabaseIsRefusedAndChangesNothing) {
    // pg_class also holds indexes and sequences, so the count would reveal more than a stray
    // table.
    const String before = Server("SELECT count(*) FROM pg_class WHERE relnamespace = 'brv'::regnamespace");
    EXPECT_THAT(FailureOf([] { Admin().EnableGeodatabase(); }).text, HasSubstr("already holds a geodatabase"));
    // The two ways in answer differently: enabling throws, while creating returns false.
    EXPECT_FALSE(CreateEnterpriseGeodatabase(
        {.instance = TestDatabase::ServerFolder() + ",5432", .database = "gisdata", .administrator = "admin"}));
    EXPECT_EQ(Server("SELECT count(*) FROM pg_class WHERE relnamespace = 'brv'::regnamespace"), before);
}

TEST_F(GeodatabaseAdministration, AFailedCreationLeavesNoDatabaseBehind) {
    // Its user is no superuser.
    const String user = m_database.User();
    EXPECT_THAT(FailureOf([&] {
                    CreateEnterpriseGeodatabase({.instance = TestDatabase::ServerFolder() + ",5432",
                                                 .database = "other",
                                                 .administrator = user,
                                                 .brvPassword = "x"});
                }).text,
                HasSubstr("no superuser"));
    // PostgreSQL cannot create a database inside a transaction, so no rollback would take it away
    // again; the list of databases has to show that none was left.
    EXPECT_EQ(TestDatabase::AdminSql("SELECT count(*) FROM pg_database WHERE datname = 'other'"), "0");
}

TEST_F(GeodatabaseAdministration, EnablesAPlainDatabaseAsBrv) {
    // CREATE DATABASE is sent alone because it may not run in a transaction, and several
    // statements sent together form one.
    TestDatabase::AdminSql("CREATE DATABASE plain");
    // Roles belong to the whole server, so brv already exists here. It still needs CREATE on this
    // database to add its schema.
    TestDatabase::AdminSql("GRANT CREATE ON DATABASE plain TO brv; CREATE EXTENSION IF NOT EXISTS postgis", "plain");
    ReplaceFile("brv.brv", Format("SERVER={},5432\nDATABASE=plain\nUSER=brv\n", TestDatabase::ServerFolder()));
    const WorkspacePtr workspace = OpenWorkspace("brv.brv");
    DatabaseAdministration& admin = *workspace->Offers<DatabaseAdministration>();
    EXPECT_FALSE(admin.IsGeodatabase());
    admin.EnableGeodatabase();
    // The same object answers false before and true after, so the answer must not be remembered
    // from the opening.
    EXPECT_TRUE(admin.IsGeodatabase());
    EXPECT_EQ(TestDatabase::AdminSql("SELECT nspowner::regrole FROM pg_namespace WHERE nspname = 'brv'", "plain"),
              "brv");

    // Another user may not.
    ReplaceFile("user.brv",
                Format("SERVER={},5432\nDATABASE=plain\nUSER={}\n", TestDatabase::ServerFolder(), m_database.User()));
    // The temporary workspace lives to the end of the whole expression, which keeps the pointer
    // from Offers valid for the call.
    EXPECT_FALSE(OpenWorkspace("user.brv")->Offers<DatabaseAdministration>()->IsAdministrator());
}

TEST_F(GeodatabaseAdministration, UsersLogInWithTheirPasswordWhichNoStatementHolds) {
    setenv("ANN_PASSWORD", String(c_annPassword).c_str(), 1);
    // Both names are folded to lower case, as the queries below for ann and editors show.
    Admin().CreateUser("Ann", String(c_annPassword), "Editors");
    EXPECT_EQ(Server("SELECT rolcanlogin, left(rolpassword, 14) FROM pg_authid WHERE rolname = 'ann'"),
              "t|SCRAM-SHA-256$");
    // A new user owns a schema of the same name, may use the brv schema and is a member of the
    // role given.
    EXPECT_EQ(Server("SELECT pg_get_userbyid(nspowner), has_schema_privilege('ann', 'brv', 'USAGE'), "
                     "pg_has_role('ann', 'editors', 'MEMBER') FROM pg_namespace WHERE nspname = 'ann'"),
              "ann|t|t");

    Server("GRANT password_login TO ann");
    // Server and database come from the administrator's file; only the login is replaced.
    ConnectionProperties properties = ConnectionProperties::Read("admin.brv");
    properties.user = "ann";
    properties.password = String(c_annPassword);
    EXPECT_EQ(Connection(properties, "ann").Run("SELECT current_user").Text(0, 0), "ann");
    properties.password = "wrong";
    EXPECT_THAT(
        FailureOf([&] { Connection(properties, "ann"); }).text,
        HasSubstr(
            "refused the login of the role ann: the password is wrong. Check the password given for the connection."));

    // An operating-system user has none.
    Admin().CreateUser("os_user", std::nullopt, "");
    // Without a password the catalog holds null, not the verifier of an empty text.
    EXPECT_EQ(Server("SELECT rolpassword IS NULL FROM pg_authid WHERE rolname = 'os_user'"), "t");
    // The name of the administrator is refused in capitals too, because case does not set names
    // apart.
    EXPECT_THAT(FailureOf([] { Admin().CreateUser("BRV", std::nullopt, ""); }).text, HasSubstr("administrator"));
    // Read last, so that the log covers the creation of the user and both logins above.
    EXPECT_THAT(TestDatabase::ServerLog(), AllOf(Not(HasSubstr(c_annPassword)), Not(HasSubstr(c_brvPassword))));
}

TEST_F(GeodatabaseAdministration, NamesFromOutsideAreNamesAndNothingElse) {
    // The double quote would end a quoted identifier and let the rest run as a statement. Quoted
    // rightly, the whole text is one name: the user and the role with an added s make the 2 found
    // below, and brv.releases still has its row.
    const String name = "x\"; DROP TABLE brv.releases; --";
    Admin().CreateUser(name, std::nullopt, name + "s");
    EXPECT_EQ(Server("SELECT count(*) FROM pg_roles WHERE rolname LIKE 'x\"; drop table brv.releases; --%'"), "2");
    EXPECT_EQ(Server("SELECT count(*) FROM brv.releases"), "1");
}

TEST_F(GeodatabaseAdministration, RolesAndPrivilegesAreGrantedAndRevoked) {
    Server("CREATE TABLE public.parcels (id int PRIMARY KEY, v text)");
    Admin().CreateUser("bob", std::nullopt, "");
    Admin().CreateUser("carl", std::nullopt, "");
    // The flag says whether the listed users join the role or leave it. This call also creates the
    // role, and the next one finds it under its lower-case name.
    Admin().CreateRole("Viewers", true, {"bob", "carl"});
    EXPECT_EQ(Server("SELECT pg_has_role('bob', 'viewers', 'MEMBER'), pg_has_role('carl', 'viewers', 'MEMBER')"),
              "t|t");
    Admin().CreateRole("viewers", false, {"carl"});
    EXPECT_EQ(Server("SELECT pg_has_role('carl', 'viewers', 'MEMBER')"), "f");
    EXPECT_THAT(FailureOf([] { Admin().CreateRole("viewers", true, {"nobody_here"}); }).text, HasSubstr("no user"));

    // Reads bob's rights to select, insert and delete, in that order.
    const auto privileges = [] {
        return Server("SELECT has_table_privilege('bob', 'public.parcels', 'SELECT'), "
                      "has_table_privilege('bob', 'public.parcels', 'INSERT'), "
                      "has_table_privilege('bob', 'public.parcels', 'DELETE')");
    };
    // The first change is for reading and the second for editing, and Keep leaves its side alone.
    // Granting to read gives t|f|f, granting to edit then gives t|t|t, and revoking the edit right
    // brings back t|f|f.
    Admin().ChangePrivileges({"public.parcels"}, "bob", PrivilegeChange::Grant, PrivilegeChange::Keep);
    EXPECT_EQ(privileges(), "t|f|f");
    // A table without its schema and a user in capitals have to lead to the same table and role as
    // before.
    Admin().ChangePrivileges({"parcels"}, "BOB", PrivilegeChange::Keep, PrivilegeChange::Grant);
    EXPECT_EQ(privileges(), "t|t|t");
    Admin().ChangePrivileges({"parcels"}, "bob", PrivilegeChange::Keep, PrivilegeChange::Revoke);
    EXPECT_EQ(privileges(), "t|f|f");
    Admin().ChangePrivileges({"parcels"}, "bob", PrivilegeChange::Revoke, PrivilegeChange::Keep);
    EXPECT_EQ(privileges(), "f|f|f");
    EXPECT_EQ(FailureOf([] {
                  Admin().ChangePrivileges({"nothing"}, "bob", PrivilegeChange::Grant, PrivilegeChange::Keep);
              }).id,
              msg::DatasetNotFound.id);
}

TEST_F(GeodatabaseAdministration, AViewIsReplacedWholeOrNotAtAll) {
    Server("CREATE TABLE public.towns (id int PRIMARY KEY, name text); INSERT INTO public.towns VALUES (1, 'a')");
    Admin().CreateView("public.Town_Names", "SELECT name FROM public.towns");
    // The new definition puts id ahead of name. CREATE OR REPLACE VIEW in PostgreSQL only allows
    // columns to be added at the end, so that statement alone could not do this.
    Admin().CreateView("public.town_names", "SELECT id, name FROM public.towns");
    EXPECT_EQ(Server("SELECT * FROM public.town_names"), "1|a");
    // One text holds a second statement and the other names a column that does not exist. Both
    // have to fail with the same message and leave the earlier view readable, which also proves
    // that towns was not dropped.
    for (const StringView definition : {"SELECT 1; DROP TABLE public.towns", "SELECT nothing FROM public.towns"})
        EXPECT_THAT(FailureOf([&] { Admin().CreateView("public.town_names", definition); }).text,
                    HasSubstr("not one SELECT statement"));
    EXPECT_EQ(Server("SELECT * FROM public.town_names"), "1|a");
}

TEST_F(GeodatabaseAdministration, AnalyzesReindexesAndInstallsExtensions) {
    Server("CREATE TABLE public.wells (id int PRIMARY KEY); INSERT INTO public.wells SELECT generate_series(1, 9)");
    Admin().Analyze("wells");
    Admin().Reindex("public.wells");
    // analyze_count counts only analyses asked for by hand; those of autovacuum are counted apart
    // and cannot make this pass.
    EXPECT_EQ(Server("SELECT analyze_count > 0 FROM pg_stat_user_tables WHERE relname = 'wells'"), "t");
    EXPECT_FALSE(Admin().HasExtension("postgis_raster"));
    // The name is given in mixed case, but the catalog lists the extension in lower case.
    Admin().CreateExtension("PostGIS_Raster");
    EXPECT_EQ(Server("SELECT count(*) FROM pg_extension WHERE extname = 'postgis_raster'"), "1");
    EXPECT_TRUE(Admin().HasExtension("postgis_raster"));
}

TEST_F(GeodatabaseAdministration, ConnectionFilesKeepEveryKeyButThePassword) {
    // With mixedCaseServerKeys only Server and Instance are written in mixed case; the other keys
    // stay in capitals.
    ConnectionFile file{.server = "db.example.org",
                        .instance = "brv:oracle$db.example.org/orcl$GIS",
                        .authenticationMode = "DBMS",
                        .user = "ann",
                        .version = "brv.DEFAULT",
                        .historicalTimestamp = "2024-03-01T10:00:00",
                        .mixedCaseServerKeys = true};
    ReplaceFile("oracle.brv", file.Text());
    EXPECT_EQ(ReadFile("oracle.brv"), "Server=db.example.org\nInstance=brv:oracle$db.example.org/orcl$GIS\n"
                                      "AUTHENTICATION_MODE=DBMS\nUSER=ann\nVERSION=brv.DEFAULT\n"
                                      "HISTORICAL_TIMESTAMP=2024-03-01T10:00:00\n");
    const ConnectionFile read = ConnectionFile::Read("oracle.brv");
    // Equal text means that the style of the keys survives reading as well as their values.
    EXPECT_EQ(read.Text(), file.Text());
    // The platform is the part of the instance after "brv:", ended here by a dollar sign and below
    // by a colon. With a server and no instance it is postgresql.
    EXPECT_EQ(read.Platform(), "oracle");
    EXPECT_EQ(ConnectionFile{.instance = "brv:sqlserver:host"}.Platform(), "sqlserver");
    EXPECT_EQ(ConnectionFile{.server = "host"}.Platform(), "postgresql");

    // A line break in a value cannot add a key.
    EXPECT_EQ(ConnectionFile{.user = "ann\nPASSWORD=x"}.Text(), "USER=ann PASSWORD=x\n");

    const Message closed = FailureOf([] { OpenWorkspace("oracle.brv"); });
    EXPECT_EQ(closed.id, msg::CannotOpenWorkspace.id);
    EXPECT_THAT(closed.text, HasSubstr("No client for oracle is installed"));

    // A table of its own to list, whatever other tests made.
    Server("CREATE TABLE IF NOT EXISTS listed (n integer)");
    const String good = ReadFile("admin.brv");
    // The version is stored as DEFAULT, so its name is matched without regard to case.
    ReplaceFile("default.brv", good + "VERSION=brv.default\n");
    EXPECT_TRUE(Admin().IsGeodatabase());
    EXPECT_FALSE(ListChildren("default.brv").empty());
    ReplaceFile("child.brv", good + "VERSION=ann.edits\n");
    // A version that does not exist has to fail on opening, not fall back to the default one.
    EXPECT_THAT(FailureOf([] { OpenWorkspace("child.brv"); }).text, HasSubstr("There is no version ann.edits"));
}

}  // namespace
}  // namespace kessaline
