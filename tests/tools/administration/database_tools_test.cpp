/*
 * Runs the database administration tools against a live PostgreSQL server and compares what a tool
 * reports with what the server's catalogs then hold. The fixture gives a test its own database and
 * two connection files to start from: admin.brv acts as the superuser, db.brv as the database's
 * ordinary user. Run is used where a tool should finish and Try where it should fail, and SQL sent
 * around the tools then shows whether anything changed. Most refusals are therefore checked twice,
 * by error id or text and by the state left behind. Steps within a test build on each other, so
 * their order matters.
 */
#include <filesystem>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

#include "support/postgres.h"
#include "support/tool_test.h"

namespace kessaline {
namespace {

using testing::AllOf;
using testing::HasSubstr;
using testing::Not;

// The tests search the server log for these exact strings, so each must be a text that nothing
// else would write there. Tools get them as env:NAME; the literal is passed just where it has to
// be refused.
constexpr const char* c_adminPassword = "Admin-Pa55-never-shown";
constexpr const char* c_brvPassword = "Brv-Pa55-never-shown";
constexpr const char* c_userPassword = "User-Pa55-never-shown";

/// A geodatabase of its own, reached as the superuser through admin.brv.
class DatabaseTools : public ToolTest {
protected:
    // The members declared below are initialised before this body runs, so instance and database
    // can be used in it. The variables must be set before a tool resolves an env:NAME parameter,
    // and the last argument 1 overwrites values left by an earlier test in the same process.
    DatabaseTools() {
        setenv("ADMIN_PASSWORD", c_adminPassword, 1);
        setenv("BRV_PASSWORD", c_brvPassword, 1);
        setenv("USER_PASSWORD", c_userPassword, 1);
        ReplaceFile("admin.brv", Format("SERVER={}\nDATABASE={}\nUSER=admin\n", instance, database.Database()));
        // Enabling a geodatabase needs its owner, which a test may find made already.
        TestDatabase::AdminSql("DO $$BEGIN CREATE ROLE brv LOGIN; EXCEPTION WHEN duplicate_object THEN NULL; END$$");
    }

    // Runs as the superuser inside this test's database, whereas AdminSql without a second
    // argument is used for what the whole server shares. Expected results are plain text: columns
    // joined by "|", rows by a newline, booleans as t and f, and null as nothing.
    String Server(StringView sql) const { return TestDatabase::AdminSql(sql, database.Database()); }

    const String instance = TestDatabase::ServerFolder() + ",5432";
    // Tables, schemas and extensions stay within this database, but PostgreSQL shares roles and
    // tablespaces across the server. A test that needs a role or tablespace of its own therefore
    // builds the name from this database or its user.
    const TestDatabase database = TestDatabase::OwnDatabase();
};

TEST_F(DatabaseTools, CreateEnterpriseGeodatabaseMakesTheDatabaseAndBrv) {
    // Values are positional and "#" leaves one unset. The name is given as Survey while the check
    // below connects to survey, so the tool has to fold it to lower case.
    const StringArray values = {"PostgreSQL", instance, "Survey",          "#", "admin", "env:ADMIN_PASSWORD",
                                "#",          "#",      "env:BRV_PASSWORD"};
    EXPECT_EQ(Run("CreateEnterpriseGeodatabase", values).Output("out_result"), "true");
    EXPECT_EQ(
        TestDatabase::AdminSql("SELECT pg_get_userbyid(nspowner) FROM pg_namespace WHERE nspname = 'brv'", "survey"),
        "brv");
    // Repeating the same call must end in a warning, not an error, since the database and brv are
    // there already.
    EXPECT_TRUE(Run("CreateEnterpriseGeodatabase", values).Warned(152));

    // In order: a password written out instead of env:NAME, no password for brv, no database name,
    // and a platform other than PostgreSQL.
    const std::pair<StringArray, int> refused[] = {
        {{"PostgreSQL", instance, "other", "#", "admin", c_adminPassword, "#", "#", "env:BRV_PASSWORD"}, 841},
        {{"PostgreSQL", instance, "other", "#", "admin", "env:ADMIN_PASSWORD"}, 152},
        {{"PostgreSQL", instance, "#", "#", "admin", "env:ADMIN_PASSWORD", "#", "#", "env:BRV_PASSWORD"}, 735},
        {{"Oracle", "dbhost/orcl", "#", "#", "#", "env:ADMIN_PASSWORD", "#", "#", "env:BRV_PASSWORD"}, 171},
    };
    for (const auto& [values, id] : refused)
        EXPECT_EQ(Try("CreateEnterpriseGeodatabase", values).ErrorId(), id) << values[0];
    // The first two refused calls name this database, so a count of 0 shows that the values are
    // checked before anything is made.
    EXPECT_EQ(TestDatabase::AdminSql("SELECT count(*) FROM pg_database WHERE datname = 'other'"), "0");
    // One refused call carried the administrator's password as a literal, so this also covers a
    // value that the tool turned down.
    EXPECT_THAT(TestDatabase::ServerLog(), AllOf(Not(HasSubstr(c_adminPassword)), Not(HasSubstr(c_brvPassword))));
}

TEST_F(DatabaseTools, EnableEnterpriseGeodatabaseOnceAndThenWarns) {
    // As the connection tools write a file: for DEFAULT, which a database without versions is read as, while another
    // version is not there.
    ReplaceFile("default.brv", ReadFile("admin.brv") + "VERSION=brv.DEFAULT\n");
    // The version admin.survey is made nowhere in this test, so opening through this file has to
    // fail.
    ReplaceFile("survey.brv", ReadFile("admin.brv") + "VERSION=admin.survey\n");
    // The table brv.releases is missing as well at this point, but a missing table gives 732
    // elsewhere in these tests. The 229 shows that the connection itself is what fails.
    EXPECT_EQ(Try("GetCount", {"survey.brv/brv.releases"}).ErrorId(), 229);
    EXPECT_EQ(Run("EnableEnterpriseGeodatabase", {"default.brv"}).Output("out_workspace"), "default.brv");
    // The upgrade test expects the same number after an upgrade, so a new release number has to be
    // changed in both.
    EXPECT_EQ(Server("SELECT release_number FROM brv.releases"), "320000");
    // A different connection file reaches the same database, so the warning must come from what
    // the server holds and not from the file's name.
    EXPECT_TRUE(Run("EnableEnterpriseGeodatabase", {"admin.brv"}).Warned(152));
}

TEST_F(DatabaseTools, EveryUserOfAGeodatabaseAddsFeatureDatasetsDomainsAndRelationshipClassesFromItsStart) {
    // In a plain database whose owner made none yet, another user may not make the schema of the catalogue, and is
    // told who may.
    const TestDatabase plain = TestDatabase::OwnDatabase("plain.brv");
    // A second login in the plain database, with its own connection file, which owns nothing
    // there.
    const OtherLogin stranger(plain, "other", "other.brv");
    // The message has to send the user to the tool that helps. Change Privileges works on datasets
    // and could not give the right to make a schema, so it must not be mentioned.
    EXPECT_THAT(Try("CreateDomain", {"other.brv", "Kind", "", "SHORT", "CODED"}).ErrorText(),
                AllOf(HasSubstr(Format("the user {} may not make one", stranger.User())),
                      HasSubstr("Enable Enterprise Geodatabase"), Not(HasSubstr("Change Privileges"))));

    // A geodatabase made as a superuser, and a user that it makes, who may make no schema.
    Run("CreateEnterpriseGeodatabase", {"PostgreSQL", instance, database.Database(), "#", "admin", "env:ADMIN_PASSWORD",
                                        "#", "#", "env:BRV_PASSWORD"});
    // Roles belong to the whole server, so the name is derived from this database's user to keep
    // it apart from those of other tests.
    const String ann = database.User() + "_ann";
    Run("CreateDatabaseUser", {"admin.brv", "DATABASE_USER", ann, "env:USER_PASSWORD"});
    // ann.brv is written by hand because CreateDatabaseUser makes the role on the server and the
    // tools below need a file to connect with.
    ReplaceFile("ann.brv", Format("SERVER={}\nDATABASE={}\nUSER={}\n", instance, database.Database(), ann));
    Run("CreateFeatureDataset", {"ann.brv", "transport", "EPSG:4267"});
    Run("CreateDomain", {"ann.brv", "Kind", "", "SHORT", "CODED"});
    MakeFeatures("ann.brv/counties", "FIPS TEXT 5", {{"POINT (1 1)", "37009"}}, "EPSG:4267");
    MakeTable("ann.brv/census", "FIPS TEXT 5", {{"37009"}});
    Run("CreateRelationshipClass", {"ann.brv/counties", "ann.brv/census", "ann.brv/county_census", "SIMPLE", "census",
                                    "county", "NONE", "ONE_TO_ONE", "NONE", "FIPS", "FIPS"});
    // Sorting by kind alone gives a fixed text as long as there is one item of each kind. A second
    // domain in this test would need the name in the ORDER BY too.
    const auto catalogue = [&] {
        return Server("SELECT string_agg(kind || ' ' || name || ' ' || owner, ', ' ORDER BY kind) FROM "
                      "kessaline.catalogue");
    };
    // The owner recorded for each item is the user who made it, ann, although the schema that
    // holds the catalogue belongs to brv.
    EXPECT_EQ(catalogue(),
              Format("Domain Kind {0}, FeatureDataset transport {0}, RelationshipClass county_census {0}", ann));
    // Ann may make no schema, so this one must have been made with the geodatabase and not by her
    // first call.
    EXPECT_EQ(Server("SELECT pg_get_userbyid(nspowner) FROM pg_namespace WHERE nspname = 'kessaline'"), "brv");

    // A geodatabase that an earlier release made without it: its users are told to have it upgraded, which makes it.
    Server("DROP SCHEMA kessaline CASCADE");
    // The brv schema is still in place, so this is a geodatabase that lacks a part. The advice is
    // therefore Upgrade and not Enable, unlike in the plain database above.
    EXPECT_THAT(Try("CreateDomain", {"ann.brv", "Kind", "", "SHORT", "CODED"}).ErrorText(),
                AllOf(HasSubstr("run Upgrade Geodatabase"), Not(HasSubstr("Change Privileges"))));
    // The release row has not been touched since the geodatabase was made. The missing catalogue
    // alone must give the upgrade something to do, where a complete geodatabase gives 1046.
    Run("UpgradeGeodatabase", {"admin.brv"});
    Run("CreateDomain", {"ann.brv", "Kind", "", "SHORT", "CODED"});
    // Dropping the schema took the three earlier rows with it, so the name Kind is free again and
    // the new domain is the sole entry.
    EXPECT_EQ(catalogue(), Format("Domain Kind {}", ann));
}

TEST_F(DatabaseTools, UsersRolesAndPrivilegesAreCheckedOnTheServer) {
    Run("EnableEnterpriseGeodatabase", {"admin.brv"});
    // No step here makes the role Field_Crew beforehand, so the tool has to provide it. Both names
    // are folded to lower case, as the query below shows.
    EXPECT_EQ(Run("CreateDatabaseUser", {"admin.brv", "#", "Surveyor", "env:USER_PASSWORD", "Field_Crew"})
                  .Output("out_result"),
              "true");
    // "SCRAM-SHA-256$" is 14 characters long and starts a PostgreSQL SCRAM verifier, so the
    // comparison shows that no readable password is stored. The last column shows that a new user
    // may use the brv schema at once.
    EXPECT_EQ(Server("SELECT left(rolpassword, 14), pg_has_role('surveyor', 'field_crew', 'MEMBER'), "
                     "has_schema_privilege('surveyor', 'brv', 'USAGE') FROM pg_authid WHERE rolname = 'surveyor'"),
              "SCRAM-SHA-256$|t|t");
    // In order: a role that exists already, since the fixture makes brv, a missing password, and a
    // password written out.
    const std::pair<StringArray, int> refused[] = {
        {{"admin.brv", "#", "brv", "env:USER_PASSWORD"}, 198},
        {{"admin.brv", "#", "nopass"}, 152},
        {{"admin.brv", "#", "literal", c_userPassword}, 841},
    };
    for (const auto& [values, id] : refused)
        EXPECT_EQ(Try("CreateDatabaseUser", values).ErrorId(), id) << values[2];
    // Neither name may be left behind: the password is checked before the role is made.
    EXPECT_EQ(Server("SELECT count(*) FROM pg_roles WHERE rolname IN ('nopass', 'literal')"), "0");

    Run("CreateDatabaseUser", {"admin.brv", "#", "helper", "env:USER_PASSWORD"});
    // The list may have a space after the comma, and the role editors is made by the same call
    // that grants it.
    Run("CreateRole", {"admin.brv", "editors", "GRANT", "surveyor, helper"});
    EXPECT_EQ(Server("SELECT pg_has_role('surveyor', 'editors', 'MEMBER'), pg_has_role('helper', 'editors', "
                     "'MEMBER')"),
              "t|t");
    // Revoking takes the membership from the named user and leaves the role, which the privilege
    // checks below still need.
    Run("CreateRole", {"admin.brv", "editors", "REVOKE", "helper"});
    EXPECT_EQ(Server("SELECT pg_has_role('helper', 'editors', 'MEMBER')"), "f");

    MakeTable("admin.brv/wells", "depth DOUBLE", {{4.5}});
    MakeTable("local.gpkg/wells", "depth DOUBLE", {{4.5}});
    // One item outside an enterprise geodatabase refuses the whole list, even though the other
    // item could be granted.
    EXPECT_EQ(Try("ChangePrivileges", {"admin.brv/wells;local.gpkg/wells", "editors", "GRANT"}).ErrorId(), 186);
    // A user that the database lacks is named, with where to make one.
    const std::pair<StringArray, const char*> unknown[] = {
        {{"ChangePrivileges", "admin.brv/wells", "nobody_here", "GRANT"},
         "There is no user or role nobody_here. Name one that the database has, or make it with Create Database User "
         "or Create Role."},
        {{"CreateRole", "admin.brv", "editors", "GRANT", "nobody_here"},
         "There is no user nobody_here to grant the role to. Name one that the database has, or make it with Create "
         "Database User."},
    };
    // The first string of an entry is the tool and the rest are its parameters, so two tools can
    // share the loop.
    for (const auto& [call, text] : unknown)
        EXPECT_THAT(Try(call[0], {call.begin() + 1, call.end()}).ErrorText(), HasSubstr(text)) << call[0];
    // Gives the view right and then the edit right of editors, so "t|f" means that it may read but
    // not update.
    const auto rights = [&] {
        return Server("SELECT has_table_privilege('editors', 'wells', 'SELECT'), "
                      "has_table_privilege('editors', 'wells', 'UPDATE')");
    };
    // The third value sets the right to view and the fourth the right to edit. Traced through the
    // next calls: GRANT and GRANT give t|t, AS_IS and REVOKE leave the view and give t|f, and
    // REVOKE alone gives f|f.
    Run("ChangePrivileges", {"admin.brv/wells", "editors", "GRANT", "GRANT"});
    EXPECT_EQ(rights(), "t|t");
    Run("ChangePrivileges", {"admin.brv/wells", "editors", "AS_IS", "REVOKE"});
    EXPECT_EQ(rights(), "t|f");
    Run("ChangePrivileges", {"admin.brv/wells", "editors", "REVOKE"});
    EXPECT_EQ(rights(), "f|f");
    // Revoking the view revokes the edit, whatever it says.
    Run("ChangePrivileges", {"admin.brv/wells", "editors", "GRANT", "GRANT"});
    Run("ChangePrivileges", {"admin.brv/wells", "editors", "REVOKE", "GRANT"});
    EXPECT_EQ(rights(), "f|f");
    // The literal handed to the refused CreateDatabaseUser call is covered too, so even a refusal
    // must not send it to the server in readable form.
    EXPECT_THAT(TestDatabase::ServerLog(), Not(HasSubstr(c_userPassword)));
}

TEST_F(DatabaseTools, ATableThatTheUserMayNotReadIsToldApartFromOneThatIsNotThere) {
    MakeTable("db.brv/wells", "depth DOUBLE", {{4.5}});
    // Made by the superuser in public and granted to nobody, so the other login can find the name
    // but not read the rows.
    Server("CREATE TABLE public.springs (id integer PRIMARY KEY, flow double precision)");
    const OtherLogin other(database, "other", "other.brv");
    // The schema is spelled out because wells lies in the schema of the database's user, which an
    // unqualified name from other.brv does not reach.
    const String wells = Format("other.brv/{}.wells", database.User());
    // The second path has no schema, yet the message must name public.springs, so the tool has to
    // work out where the table is and who owns it.
    const struct {
        String path, table, owner;
    } hidden[] = {{wells, database.User() + ".wells", database.User()},
                  {"other.brv/springs", "public.springs", "admin"}};
    for (const auto& [path, table, owner] : hidden) {
        const ToolResult refused = Try("GetCount", {path});
        // 229 means that the table is there but closed to this user, while 732 below means that it
        // is not there. The message may name table and owner but not the columns depth or flow.
        EXPECT_EQ(refused.ErrorId(), 229) << path;
        EXPECT_THAT(refused.ErrorText(),
                    AllOf(HasSubstr(Format("{} exists, but the user {} of this connection may not read it.", table,
                                           other.User())),
                          HasSubstr(Format("Its owner {} can grant the right to view it (Change Privileges)", owner)),
                          Not(HasSubstr("depth")), Not(HasSubstr("flow"))))
            << path;
    }
    // Tables of both names exist, but in other schemas: springs is in public, and wells belongs to
    // the database's user. The hint about privileges must not appear for a table that merely has
    // the same name elsewhere.
    for (const String& missing : {Format("other.brv/{}.springs", database.User()), String("other.brv/wells")})
        EXPECT_EQ(Try("GetCount", {missing}).ErrorId(), 732) << missing;
    // PostgreSQL also wants USAGE on the schema before a table in it can be read. The count that
    // follows works only if the owner's call grants both.
    Run("ChangePrivileges", {"db.brv/wells", other.User(), "GRANT"});
    EXPECT_EQ(Run("GetCount", {wells}).Output("row_count"), "1");
}

TEST_F(DatabaseTools, AGrantOrRevokeThatTheServerDoesNotCarryOutFailsNamingTheOwner) {
    MakeTable("db.brv/wells", "depth DOUBLE", {{4.5}});
    const OtherLogin viewer(database, "viewer", "viewer.brv");
    const OtherLogin third(database, "third", "third.brv");
    // Both grants come from the owner. PostgreSQL records who granted a privilege, and the
    // failures below turn on that.
    Run("ChangePrivileges", {"db.brv/wells", viewer.User(), "GRANT"});
    Run("ChangePrivileges", {"db.brv/wells", third.User(), "GRANT", "GRANT"});
    const String table = database.User() + ".wells", wells = "viewer.brv/" + table;
    // Reads the rights of third, who starts with both, so "t|t" after a failed call means that
    // nothing was taken away.
    const auto rights = [&] {
        return Server(Format("SELECT has_table_privilege('{0}', '{1}', 'SELECT'), "
                             "has_table_privilege('{0}', '{1}', 'UPDATE')",
                             third.User(), table));
    };
    // The viewer holds SELECT alone, without the grant option: the server would only warn, and change nothing.
    for (const StringArray& values :
         {StringArray{wells, third.User(), "AS_IS", "REVOKE"}, StringArray{wells, third.User(), "REVOKE"},
          StringArray{wells, database.User(), "GRANT", "GRANT"}}) {
        // The last of the three calls grants to the table's owner, which must fail as well
        // although the owner holds every right already.
        const ToolResult refused = Try("ChangePrivileges", values);
        EXPECT_FALSE(refused.ok) << Join(values, " ");
        EXPECT_THAT(refused.ErrorText(), AllOf(HasSubstr(Format("The user {} may not", viewer.User())),
                                               HasSubstr(Format("its owner {} may", database.User()))))
            << Join(values, " ");
    }
    EXPECT_EQ(rights(), "t|t");
    // One who holds the privileges with the grant option may grant them, but not revoke what the owner granted.
    Server(Format("GRANT ALL ON {} TO {} WITH GRANT OPTION", table, viewer.User()));
    // The GRANT above ran as a superuser, which PostgreSQL records as made by the table's owner.
    // The viewer now holds the grant option but is not the grantor of what third has.
    const OtherLogin fourth(database, "fourth", "fourth.brv");
    // The use of the owner's schema is the owner's to give.
    const auto unreachable = HasSubstr("cannot reach the table: the use of its schema");
    // The grant is carried out and the log carries the notice, so a missing right on the schema
    // does not make the call fail.
    EXPECT_THAT(Run("ChangePrivileges", {wells, fourth.User(), "GRANT"}).Log(), unreachable);
    // has_table_privilege looks at the table alone, so it says t although fourth cannot use the
    // schema yet.
    EXPECT_EQ(Server(Format("SELECT has_table_privilege('{}', '{}', 'SELECT')", fourth.User(), table)), "t");
    // Gives what the viewer could not. It also matters further on, where granting on another table
    // of this schema must no longer produce the notice.
    Server(Format("GRANT USAGE ON SCHEMA {} TO {}", database.User(), fourth.User()));
    // REVOKE in PostgreSQL takes back what the same grantor gave. Third got its rights from the
    // owner, so the server would leave them in place, and the tool has to notice this and report
    // it.
    const ToolResult kept = Try("ChangePrivileges", {wells, third.User(), "REVOKE"});
    EXPECT_FALSE(kept.ok);
    EXPECT_THAT(kept.ErrorText(),
                AllOf(HasSubstr("were granted by another user"), HasSubstr(Format("its owner {}", database.User()))));
    EXPECT_EQ(rights(), "t|t");
    // One who may grant only the right to view takes back the view that it gave.
    Server(Format("REVOKE ALL ON {0} FROM {1} CASCADE; GRANT SELECT ON {0} TO {1} WITH GRANT OPTION", table,
                  viewer.User()));
    // CASCADE in the statement above also removed what the viewer had given to fourth, so the view
    // is granted afresh. The viewer now has no say over UPDATE, and the revoke that follows must
    // not fail because of that.
    Run("ChangePrivileges", {wells, fourth.User(), "GRANT"});
    Run("ChangePrivileges", {wells, fourth.User(), "REVOKE"});
    EXPECT_EQ(Server(Format("SELECT has_table_privilege('{}', '{}', 'SELECT')", fourth.User(), table)), "f");
    // The grant option for viewing is not enough here, as the right of third still comes from the
    // owner.
    EXPECT_FALSE(Try("ChangePrivileges", {wells, third.User(), "REVOKE"}).ok);
    EXPECT_EQ(rights(), "t|t");
    // Taking back a view that the grantee does not hold needs only the grant option of viewing.
    Run("ChangePrivileges", {wells, fourth.User(), "REVOKE"});
    // A table whose owner never changed its privileges with the tools: another who may grant them does so without
    // making anything of the owner's.
    MakeTable("db.brv/plain", "depth DOUBLE", {{1.0}});
    // The two tables differ in one point: the viewer gets the grant option on plain but mere
    // SELECT on closed.
    MakeTable("db.brv/closed", "depth DOUBLE", {{2.0}});
    const String plain = database.User() + ".plain", closed = database.User() + ".closed";
    // Superuser SQL is used so that no privilege tool touches these tables before the viewer does.
    Server(Format("GRANT SELECT ON {0} TO {2} WITH GRANT OPTION; GRANT SELECT ON {1} TO {2}", plain, closed,
                  viewer.User()));
    const auto views = [&](StringView of) {
        return Server(Format("SELECT has_table_privilege('{}', '{}', 'SELECT')", fourth.User(), of));
    };
    // Fourth was given the use of this schema further up, so the notice about an unreachable table
    // must be gone.
    EXPECT_THAT(Run("ChangePrivileges", {"viewer.brv/" + plain, fourth.User(), "GRANT"}).Log(), Not(unreachable));
    EXPECT_EQ(views(plain), "t");
    Run("ChangePrivileges", {"viewer.brv/" + plain, fourth.User(), "REVOKE"});
    EXPECT_EQ(views(plain), "f");
    // Of several tables, one that the user may not change leaves every other as it was, in either order.
    for (const String& both :
         {Format("viewer.brv/{};viewer.brv/{}", plain, closed), Format("viewer.brv/{};viewer.brv/{}", closed, plain)}) {
        // With plain listed first, a tool that worked through the list one by one would grant on
        // plain and then fail on closed. Views must still be f, so all tables are checked before
        // the first grant or the work is undone.
        const ToolResult refused = Try("ChangePrivileges", {both, fourth.User(), "GRANT"});
        EXPECT_THAT(refused.ErrorText(), HasSubstr(Format("may not grant privileges on {}", closed))) << both;
        EXPECT_EQ(views(plain), "f") << both;
    }
}

TEST_F(DatabaseTools, TheFeatureClassesOfAFeatureDatasetTakeWhatItIsGranted) {
    Run("CreateFeatureDataset", {"db.brv", "transport", "EPSG:25832"});
    MakeFeatures("db.brv/transport/roads", "", {{"LINESTRING (0 0, 1 1)"}}, "EPSG:25832");
    MakeFeatures("db.brv/transport/rails", "", {{"LINESTRING (0 1, 1 0)"}}, "EPSG:25832");
    const OtherLogin viewer(database, "viewer", "viewer.brv");
    // The cast to text writes true and false in full. Sorting puts rails before roads, so
    // "truefalse,truefalse" reads as view without edit on both classes.
    const auto rights = [&](StringView user) {
        return Server(Format("SELECT string_agg(has_table_privilege('{0}', t, 'SELECT')::text || "
                             "has_table_privilege('{0}', t, 'UPDATE')::text, ',' ORDER BY t) FROM "
                             "unnest(ARRAY['{1}.rails', '{1}.roads']) t",
                             user, database.User()));
    };
    // The path names the feature dataset, which is no table on the server, so the tool has to
    // apply the grant to both classes inside it.
    Run("ChangePrivileges", {"db.brv/transport", viewer.User(), "GRANT", "GRANT"});
    EXPECT_EQ(rights(viewer.User()), "truetrue,truetrue");
    Run("ChangePrivileges", {"db.brv/transport", viewer.User(), "AS_IS", "REVOKE"});
    EXPECT_EQ(rights(viewer.User()), "truefalse,truefalse");
    // The viewer may grant nothing on the classes, nor on a feature dataset of which it sees none.
    const OtherLogin third(database, "third", "third.brv");
    // The viewer sees the classes but holds no grant option, so the refusal names the owner who
    // could do it.
    const ToolResult refused = Try("ChangePrivileges", {"viewer.brv/transport", third.User(), "GRANT"});
    EXPECT_THAT(refused.ErrorText(), AllOf(HasSubstr(Format("The user {} may not grant", viewer.User())),
                                           HasSubstr(Format("its owner {} may", database.User()))));
    // Third was granted nothing and sees no class in the dataset, which calls for a message of its
    // own instead of a success without effect.
    const ToolResult unseen = Try("ChangePrivileges", {"third.brv/transport", viewer.User(), "REVOKE"});
    EXPECT_FALSE(unseen.ok);
    EXPECT_THAT(unseen.ErrorText(), HasSubstr("holds no feature class that the user of this connection may see"));
    // Neither failed call may have changed either user's rights.
    EXPECT_EQ(rights(viewer.User()), "truefalse,truefalse");
    EXPECT_EQ(rights(third.User()), "falsefalse,falsefalse");
}

TEST_F(DatabaseTools, AViewIsOneStatementAndReplacesTheOldOneOnlyWhenItWorks) {
    MakeTable("db.brv/wells", "depth DOUBLE", {{4.5}, {12.0}});
    // Of the depths 4.5 and 12.0 the condition keeps the second, which tells the view apart from
    // the table.
    Run("CreateDatabaseView", {"db.brv", "deep_wells", "SELECT objectid, depth FROM wells WHERE depth > 10"});
    EXPECT_EQ(ReadColumn("db.brv/deep_wells", "depth"), Values{12.0});
    // Without this the next call could fail simply because deep_wells exists, and the test would
    // say nothing about the two statements.
    environment.overwriteOutputs = true;
    EXPECT_NE(Try("CreateDatabaseView", {"db.brv", "deep_wells", "SELECT 1; DROP TABLE wells"}).ErrorId(), -1);
    // The old view still answers, so it is not given up before the new definition has worked.
    EXPECT_EQ(ReadColumn("db.brv/deep_wells", "depth"), Values{12.0});
    // Both rows are there, so the second statement was not run.
    EXPECT_EQ(ReadColumn("db.brv/wells", "depth").size(), 2);
}

TEST_F(DatabaseTools, AnalyzesAndReindexesWhatIsChosen) {
    Run("EnableEnterpriseGeodatabase", {"admin.brv"});
    MakeTable("db.brv/wells", "depth DOUBLE", {{4.5}});
    // analyze_count counts ANALYZE commands given by hand, while PostgreSQL counts autovacuum's
    // runs in autoanalyze_count. Background work on the server therefore cannot turn an f into a
    // t.
    const auto analyzed = [&](StringView schema, StringView table) {
        return Server(Format("SELECT analyze_count > 0 FROM pg_stat_all_tables WHERE schemaname = '{}' AND relname = "
                             "'{}'",
                             schema, table));
    };
    // A run asked to do nothing says so, and fails.
    for (const StringArray& idle : {StringArray{"AnalyzeDatasets", "db.brv", "NO_SYSTEM"},
                                    {"AnalyzeDatasets", "db.brv", "NO_SYSTEM", "wells", "NO_ANALYZE_BASE",
                                     "NO_ANALYZE_DELTA", "NO_ANALYZE_ARCHIVE"},
                                    {"RebuildIndexes", "db.brv", "NO_SYSTEM"}}) {
        // Three ways of asking for nothing: no system tables and no dataset, a dataset with each
        // kind of table switched off, and a rebuild without a dataset.
        const ToolResult result = Try(idle[0], StringArray(idle.begin() + 1, idle.end()));
        EXPECT_FALSE(result.ok) << Join(idle, " ");
        EXPECT_EQ(result.ErrorText(), "Function had no effect.") << Join(idle, " ");
    }
    Run("AnalyzeDatasets", {"db.brv", "NO_SYSTEM", "wells"});
    EXPECT_EQ(analyzed(database.User(), "wells"), "t");
    // NO_SYSTEM must leave the tables of brv alone. This has to be checked before the SYSTEM run
    // below, which does analyze them.
    EXPECT_EQ(analyzed("brv", "versions"), "f");
    // The system tables belong to the administrator, so the ordinary user is refused with 684.
    EXPECT_EQ(Try("AnalyzeDatasets", {"db.brv", "SYSTEM"}).ErrorId(), 684);
    Run("AnalyzeDatasets", {"admin.brv", "SYSTEM"});
    EXPECT_EQ(analyzed("brv", "versions"), "t");
    // The table has no shapes, and asking for FEATURE along with BUSINESS is accepted all the
    // same.
    Run("Analyze", {"db.brv/wells", "BUSINESS;FEATURE"});
    EXPECT_EQ(Try("Analyze", {"local.gpkg/none", "BUSINESS"}).ErrorId(), 732);

    // REINDEX writes an index into a new file, so a changed relfilenode shows that it was rebuilt
    // and an unchanged one that it was not.
    const auto indexFile = [&] { return Server("SELECT relfilenode FROM pg_class WHERE relname = 'wells_pkey'"); };
    const String before = indexFile();
    // Without the last value the table's own index is left alone. The run still succeeds, unlike
    // the one above that named no dataset.
    Run("RebuildIndexes", {"db.brv", "NO_SYSTEM", "wells"});
    EXPECT_EQ(indexFile(), before);
    Run("RebuildIndexes", {"db.brv", "NO_SYSTEM", "wells", "ALL"});
    EXPECT_NE(indexFile(), before);
}

TEST_F(DatabaseTools, InstallsTheSpatialAndRasterTypes) {
    // The database has no geodatabase yet, and the message has to say which tool makes one.
    EXPECT_THAT(Try("CreateRasterType", {"admin.brv"}).ErrorText(),
                AllOf(HasSubstr("not valid"), HasSubstr("Geodatabase instance do not exists."),
                      HasSubstr("Make the database one first with Enable Enterprise Geodatabase")));
    EXPECT_EQ(Try("CreateRasterType", {"admin.brv"}).ErrorId(), 152);
    // The administrator gets the password, which the server only ever sees as a verifier.
    Run("CreateSpatialType", {"admin.brv", "env:BRV_PASSWORD"});
    // The fixture makes brv without a password, and here a verifier must be stored and the role
    // able to log in.
    EXPECT_EQ(Server("SELECT left(rolpassword, 14), rolcanlogin FROM pg_authid WHERE rolname = 'brv'"),
              "SCRAM-SHA-256$|t");
    EXPECT_THAT(TestDatabase::ServerLog(), Not(HasSubstr(c_brvPassword)));
    Run("EnableEnterpriseGeodatabase", {"admin.brv"});
    // Kept to show that a second CreateSpatialType leaves the geodatabase's release as it was.
    const String release = Server("SELECT release_number FROM brv.releases");
    EXPECT_TRUE(Run("CreateSpatialType", {"admin.brv", "env:BRV_PASSWORD"}).Warned(152));
    EXPECT_EQ(Server("SELECT release_number FROM brv.releases"), release);
    const ToolResult byUser = Try("CreateRasterType", {"db.brv"});
    EXPECT_EQ(byUser.ErrorId(), 152);
    EXPECT_THAT(byUser.ErrorText(), HasSubstr("This Create Raster Type tool works only with admin user. Connect as "
                                              "the geodatabase administrator brv."));
    // The refusal has to come before the extension is made, or the ordinary user's call would
    // leave it behind.
    EXPECT_EQ(Server("SELECT count(*) FROM pg_extension WHERE extname = 'postgis_raster'"), "0");
    Run("CreateRasterType", {"admin.brv"});
    // PostGIS raster needs the postgis extension, so both are listed.
    EXPECT_EQ(Server("SELECT string_agg(extname, ',' ORDER BY extname) FROM pg_extension WHERE extname LIKE "
                     "'postgis%'"),
              "postgis,postgis_raster");
    // The INSTANCE entry marks this as an Oracle connection, and the tool refuses it with 171.
    ReplaceFile("oracle.brv", "SERVER=dbhost\nINSTANCE=brv:oracle$dbhost/orcl\n");
    EXPECT_EQ(Try("CreateSpatialType", {"oracle.brv", "env:BRV_PASSWORD"}).ErrorId(), 171);
}

TEST_F(DatabaseTools, RemoveWorkspaceCacheClosesTheIdleSessions) {
    MakeTable("db.brv/wells", "depth DOUBLE", {{4.5}});
    // Counts the sessions of this database's user. The query itself runs as the superuser and so
    // does not count itself.
    const auto sessions = [&] {
        return Server(Format("SELECT count(*) FROM pg_stat_activity WHERE usename = '{}'", database.User()));
    };
    // Stops the test if no session is open, since finding none afterwards would then prove
    // nothing.
    ASSERT_NE(sessions(), "0");
    EXPECT_EQ(Run("RemoveWorkspaceCache", {"db.brv"}).Output("out_results"), "true");
    // A server process may end a little after its client has closed the connection, so the count
    // is polled up to 100 times at 20 ms, about two seconds in all.
    for (int attempt = 0; attempt < 100 && sessions() != "0"; ++attempt)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(sessions(), "0");
    // Closing the sessions must not spoil the connection file: the next read connects again.
    EXPECT_EQ(ReadColumn("db.brv/wells", "depth"), Values{4.5});
    // A file that is not there gives a warning, and a call without any workspace is accepted too.
    EXPECT_TRUE(Run("RemoveWorkspaceCache", {"nowhere.brv"}).Warned(110));
    Run("RemoveWorkspaceCache", {});

    // A workspace that is held open is opened anew for the next that asks for it.
    MakeTable("local.gpkg/wells", "depth DOUBLE", {{4.5}});
    // The next line must get the same workspace back, which shows that it is shared before the
    // cache is cleared.
    const WorkspacePtr held = OpenWorkspace("local.gpkg");
    EXPECT_EQ(OpenWorkspace("local.gpkg"), held);
    // The path names a table, so the tool has to find the workspace that contains it.
    Run("RemoveWorkspaceCache", {"local.gpkg/wells"});
    EXPECT_NE(OpenWorkspace("local.gpkg"), held);
}

TEST_F(DatabaseTools, CompressDropsTheStatesThatNoVersionReachesAndNotesTheRun) {
    EXPECT_EQ(Try("Compress", {"admin.brv"}).ErrorId(), 99);
    Run("EnableEnterpriseGeodatabase", {"admin.brv"});
    MakeTable("db.brv/wells", "depth DOUBLE", {{4.5}, {12.0}});
    Run("RegisterAsVersioned", {"db.brv/wells"});
    Run("CreateVersion", {"db.brv", "DEFAULT", "north", "PUBLIC"});
    // The VERSION line is appended to a copy of db.brv, so that file has to end with a newline.
    ReplaceFile("north.brv", ReadFile("db.brv") + Format("VERSION={}.north\n", database.User()));
    // Editing in north makes states that DEFAULT does not use. Deleting north afterwards leaves
    // them without a version, which is what Compress has to clear.
    Run("CalculateField", {"north.brv/wells", "depth", "1"});
    Run("DeleteVersion", {"db.brv", "north"});
    const String statesBefore = Server("SELECT count(*) FROM brv.states");

    // Refused before it does anything: the table of runs below holds one row, for the
    // administrator's run alone.
    EXPECT_EQ(Try("Compress", {"db.brv"}).ErrorId(), 684);
    EXPECT_EQ(Run("Compress", {"admin.brv"}).Output("out_workspace"), "admin.brv");
    EXPECT_EQ(Server("SELECT count(*) FROM brv.states"), "1");
    // With a single row, min simply reads its value. If there were 3 states before, the text would
    // be "1|3|1".
    EXPECT_EQ(Server("SELECT count(*), min(states_before), min(states_after) FROM brv.compressions"),
              Format("1|{}|1", statesBefore));
    // The edit that set depth to 1 was made in north and did not reach DEFAULT, so the original
    // values remain.
    EXPECT_EQ(ReadColumn("db.brv/wells", "depth"), (Values{4.5, 12.0}));
}

TEST_F(DatabaseTools, RegisterWithGeodatabaseGivesAPlainTableItsIdsAndRecordsItsShapes) {
    Run("EnableEnterpriseGeodatabase", {"admin.brv"});
    // database.Sql runs as the database's own user, who therefore owns the table. Registration
    // depends on that ownership.
    database.Sql("CREATE TABLE plain (name text, depth float8, shape geometry(Point, 32633))");
    database.Sql("INSERT INTO plain VALUES ('a', 1, 'SRID=32633;POINT(1 2)'), ('b', 2, 'SRID=32633;POINT(5 7)')");
    MakeTable("local.gpkg/wells", "depth DOUBLE", {{4.5}});
    // A GeoPackage table cannot be registered and gives 1050, the id that a table registered
    // already gives below.
    EXPECT_EQ(Try("RegisterWithGeodatabase", {"local.gpkg/wells"}).ErrorId(), 1050);
    Run("RegisterWithGeodatabase", {"db.brv/plain", "#", "shape", "point", "#", "0 0 10 10"});
    // "d" in attidentity stands for GENERATED BY DEFAULT, so the server fills the id but a row may
    // still bring its own.
    EXPECT_EQ(database.Sql("SELECT attidentity FROM pg_attribute WHERE attrelid = 'plain'::regclass AND attname = "
                           "'objectid'"),
              "d");
    // The spatial reference was left unset, so 32633 must come from the column. The extent is the
    // one given, with 10 as its largest x, although the points reach only 5.
    EXPECT_EQ(Server(Format("SELECT owner, table_name, id_field, shape_field, srid, geometry_type, extent_xmax FROM "
                            "brv.registrations WHERE table_name = 'plain'")),
              Format("{}|plain|objectid|shape|32633|1|10", database.User()));
    // Rows that were there before the registration get ids as well.
    EXPECT_EQ(ReadColumn("db.brv/plain", "OBJECTID"), (Values{1, 2}));
    EXPECT_EQ(Try("RegisterWithGeodatabase", {"db.brv/plain"}).ErrorId(), 1050);
    // Without an extent of the user's, the table's own is recorded.
    database.Sql("CREATE TABLE spots (shape geometry(Point, 32633))");
    database.Sql("INSERT INTO spots VALUES ('SRID=32633;POINT(1 2)'), ('SRID=32633;POINT(5 7)')");
    Run("RegisterWithGeodatabase", {"db.brv/spots", "#", "shape"});
    // No geometry type was given either: the 1 for points comes from the column, and 5 is the
    // largest x of the two points.
    EXPECT_EQ(Server("SELECT geometry_type, extent_xmax FROM brv.registrations WHERE table_name = 'spots'"), "1|5");

    // An id field of its own is kept; another user's table is refused.
    database.Sql("CREATE TABLE counted (id integer PRIMARY KEY, name text)");
    Run("RegisterWithGeodatabase", {"db.brv/counted", "id"});
    // attnum > 0 leaves out PostgreSQL's system columns. Two columns, id and name, mean that no
    // objectid was added.
    EXPECT_EQ(database.Sql("SELECT count(*) FROM pg_attribute WHERE attrelid = 'counted'::regclass AND attnum > 0"),
              "2");
    // Reading is open to everybody, so the 1400 that follows is about ownership and not about
    // access.
    Server("CREATE TABLE public.theirs (name text); GRANT SELECT ON public.theirs TO PUBLIC");
    EXPECT_EQ(Try("RegisterWithGeodatabase", {"db.brv/public.theirs"}).ErrorId(), 1400);
    database.Sql("CREATE TABLE mine (name text)");
    EXPECT_EQ(Try("RegisterWithGeodatabase", {"admin.brv/" + database.User() + ".mine"}).ErrorId(), 1400)
        << "nor may a superuser who does not own it";
    // Plain, spots and counted are recorded. The refused tables have left no row.
    EXPECT_EQ(Server("SELECT count(*) FROM brv.registrations"), "3");
}

TEST_F(DatabaseTools, KeywordsMoveThroughFilesAndSetTheStorageOfTables) {
    EXPECT_THAT(Try("ExportGeodatabaseConfigurationKeywords", {"admin.brv", "keywords.txt"}).ErrorText(),
                HasSubstr("Geodatabase instance do not exists."));
    Run("EnableEnterpriseGeodatabase", {"admin.brv"});
    EXPECT_THAT(Try("ExportGeodatabaseConfigurationKeywords", {"db.brv", "keywords.txt"}).ErrorText(),
                HasSubstr("Must be connected as geodatabase administrator"));
    Run("ExportGeodatabaseConfigurationKeywords", {"admin.brv", "keywords.txt"});
    EXPECT_THAT(ReadFile("keywords.txt"), HasSubstr("[DEFAULTS]\nSTORAGE = \nTABLESPACE = \n"));

    // Mixes what a file may hold: a comment line, a comment after a value, upper and lower case,
    // uneven spaces and an empty value.
    ReplaceFile("keywords.txt", "# Tables that are seldom changed.\n[dense]\nSTORAGE = fillfactor=70, "
                                "AUTOVACUUM_ENABLED=off  # packed\nTABLESPACE =\n");
    Run("ImportGeodatabaseConfigurationKeywords", {"admin.brv", "keywords.txt"});
    // The import stores a normal form: the keyword in upper case, parameter names in lower case, "
    // = " between name and value, and off as false. The empty TABLESPACE is stored as an empty
    // text.
    EXPECT_EQ(Server("SELECT parameter, value FROM brv.keywords WHERE keyword = 'DENSE' ORDER BY 1"),
              "STORAGE|fillfactor = 70, autovacuum_enabled = false\nTABLESPACE|");
    // Nothing that is not a storage parameter, a number or a name reaches the server, and a refused file changes
    // nothing.
    for (const char* file :
         {"[LOOSE]\nSTORAGE = fillfactor=70); DROP TABLE wells; --\n", "[LOOSE]\nSTORAGE = fillfactor=7 0\n",
          "[LOOSE]\nTABLESPACE = pg_default; DROP\n", "[LOOSE]\nSTORAGE = fillfactor=70\n[LOOSE]\nCOMPRESS = yes\n",
          "STORAGE = fillfactor=70\n"}) {
        // In order: text after the closing parenthesis, a number broken by a space, a second
        // statement in a tablespace name, an unknown parameter after a section that is good by
        // itself, and a setting before the first section.
        ReplaceFile("bad.txt", file);
        EXPECT_EQ(Try("ImportGeodatabaseConfigurationKeywords", {"admin.brv", "bad.txt"}).ErrorId(), 152) << file;
    }
    EXPECT_EQ(Try("ImportGeodatabaseConfigurationKeywords", {"admin.brv", "missing.txt"}).ErrorId(), 732);
    // This includes the file whose first section was good, so a file is taken as a whole or not at
    // all.
    EXPECT_EQ(Server("SELECT count(*) FROM brv.keywords WHERE keyword = 'LOOSE'"), "0");

    MakeTable("db.brv/wells", "depth DOUBLE", {{4.5}});
    MakeTable("db.brv/springs", "depth DOUBLE", {{1.5}});
    // Sorted by name, so springs comes first whatever the order in the call. A table without
    // options shows nothing after the "|".
    const auto options = [&] {
        return database.Sql(
            "SELECT relname, reloptions FROM pg_class WHERE relname IN ('wells', 'springs') ORDER BY 1");
    };
    // The keyword is found whatever its case. The output's name has to be spelled exactly as here.
    EXPECT_EQ(Run("MigrateStorage", {"db.brv/wells;db.brv/springs", "dense"}).Output("out_datasetss"),
              "db.brv/wells;db.brv/springs");
    EXPECT_EQ(options(),
              "springs|{fillfactor=70,autovacuum_enabled=false}\nwells|{fillfactor=70,autovacuum_enabled=false}");
    EXPECT_EQ(Try("MigrateStorage", {"db.brv/wells", "NONE"}).ErrorId(), 800);
    MakeTable("local.gpkg/wells", "depth DOUBLE", {{4.5}});
    EXPECT_EQ(Try("MigrateStorage", {"db.brv/wells;local.gpkg/wells", "DEFAULTS"}).ErrorId(), 706);
    // DEFAULTS has an empty STORAGE, so the options are removed from wells, while springs, which
    // is not named, keeps its own.
    Run("MigrateStorage", {"db.brv/wells", "DEFAULTS"});
    EXPECT_EQ(options(), "springs|{fillfactor=70,autovacuum_enabled=false}\nwells|");
}

TEST_F(DatabaseTools, KeywordsPlaceTablesAndTheirIndexesInTablespaces) {
    Run("EnableEnterpriseGeodatabase", {"admin.brv"});
    // Tablespaces are shared by the whole server, so the database's name makes this one distinct.
    const String tablespace = "space_" + database.Database();
    // The folder lies with the server's own, and belongs to whoever runs it.
    const std::filesystem::path folder = std::filesystem::path(TestDatabase::ServerFolder()) / tablespace;
    std::filesystem::create_directory(folder);
    // The word struct is needed because a function named stat hides the type.
    struct stat server {};
    ASSERT_EQ(stat(TestDatabase::ServerFolder().c_str(), &server), 0);
    // PostgreSQL requires the folder of a tablespace to exist and to belong to the account that
    // the server runs as. The test's process needs the right to hand it over.
    ASSERT_EQ(chown(folder.c_str(), server.st_uid, server.st_gid), 0);
    TestDatabase::AdminSql(Format("CREATE TABLESPACE {} LOCATION '{}'", tablespace, folder.string()));
    // The tools below work as the ordinary user, who may place a table there only with this
    // privilege.
    TestDatabase::AdminSql(Format("GRANT CREATE ON TABLESPACE {} TO {}", tablespace, database.User()));
    ReplaceFile("keywords.txt", Format("[FAR]\nTABLESPACE = {}\nSTORAGE = fillfactor=60\n", tablespace));
    Run("ImportGeodatabaseConfigurationKeywords", {"admin.brv", "keywords.txt"});
    // The table and its indexes, counted, and the tablespaces that they are in.
    const auto placed = [&](StringView table) {
        // PostgreSQL stores 0 for the database's default tablespace, which has no row to join, so
        // the LEFT JOIN and coalesce turn it into "-". DISTINCT gives a single name when the table
        // and its indexes lie together.
        return database.Sql(Format("SELECT count(*), string_agg(DISTINCT coalesce(t.spcname, '-'), ',') FROM pg_class "
                                   "c LEFT JOIN pg_tablespace t ON t.oid = c.reltablespace WHERE c.oid = "
                                   "'{0}'::regclass OR c.oid IN (SELECT indexrelid FROM pg_index WHERE indrelid = "
                                   "'{0}'::regclass)",
                                   table));
    };

    // A table moves there with its indexes, and back.
    MakeFeatures("db.brv/wells", "depth DOUBLE", {{"POINT (1 2)", 4.5}});
    Run("MigrateStorage", {"db.brv/wells", "far"});
    // Three are the table and two indexes. A table without shapes counts two, as the last check of
    // this test shows.
    EXPECT_EQ(placed("wells"), "3|" + tablespace);
    // The move rewrites storage, so shape and attribute are read back to show that the data came
    // through.
    EXPECT_EQ(ReadGrid("db.brv/wells", "@wkt, depth"), (Grid{{"POINT (1 2)", 4.5}}));
    Run("MigrateStorage", {"db.brv/wells", "DEFAULTS"});
    EXPECT_EQ(placed("wells"), "3|-");

    // A new table is made there when its keyword says so; the keywords are offered and checked.
    Run("CopyFeatures", {"db.brv/wells", "db.brv/far_wells", "FAR"});
    EXPECT_EQ(placed("far_wells"), "3|" + tablespace);
    // The keyword applies its STORAGE to a new table as well, not just its TABLESPACE.
    EXPECT_EQ(database.Sql("SELECT reloptions FROM pg_class WHERE relname = 'far_wells'"), "{fillfactor=60}");
    EXPECT_THAT(Try("CreateTable", {"db.brv", "near", "#", "NEAR"}).ErrorText(),
                HasSubstr("\"NEAR\" is not one of DEFAULTS, FAR"));
    Run("CreateTable", {"db.brv", "plain"});
    EXPECT_EQ(placed("plain"), "2|-");
}

TEST_F(DatabaseTools, UpgradeGeodatabaseChecksThenBringsAnOlderReleaseUpToDate) {
    EXPECT_EQ(Try("UpgradeGeodatabase", {"admin.brv"}).ErrorId(), 1056);
    Run("EnableEnterpriseGeodatabase", {"admin.brv"});
    // Just enabled, the geodatabase is up to date, so there is nothing to upgrade. A file
    // geodatabase gives the same id below.
    EXPECT_EQ(Try("UpgradeGeodatabase", {"admin.brv"}).ErrorId(), 1046);
    Run("CreateFileGDB", {".", "local"});
    EXPECT_EQ(Try("UpgradeGeodatabase", {"local.gdb"}).ErrorId(), 1046);

    // A geodatabase as an earlier release left it.
    Server("UPDATE brv.releases SET major = 2, release_number = 200000; "
           "ALTER TABLE brv.registrations DROP COLUMN geometry_type");
    // An upgraded geodatabase has more than one row in releases, so the current one has to be
    // picked.
    const auto release = [&] { return Server("SELECT release_number FROM brv.releases WHERE current"); };
    // With both the check and the upgrade switched off there is nothing to do, and that is an
    // error of its own.
    EXPECT_EQ(Try("UpgradeGeodatabase", {"admin.brv", "NO_PREREQUISITE_CHECK", "NO_UPGRADE"}).ErrorId(), 1047);
    // Checking alone must leave the release at 200000, or the later upgrade would have nothing to
    // show.
    Run("UpgradeGeodatabase", {"admin.brv", "PREREQUISITE_CHECK", "NO_UPGRADE"});
    EXPECT_EQ(release(), "200000");
    EXPECT_NE(Try("UpgradeGeodatabase", {"db.brv"}).ErrorId(), -1);
    EXPECT_EQ(release(), "200000");

    EXPECT_EQ(Run("UpgradeGeodatabase", {"admin.brv"}).Output("out_workspace"), "admin.brv");
    EXPECT_EQ(release(), "320000");
    // The column dropped above must be back: the upgrade repairs the tables and does not merely
    // raise the number.
    EXPECT_EQ(Server("SELECT count(*) FROM pg_attribute WHERE attrelid = 'brv.registrations'::regclass AND attname = "
                     "'geometry_type'"),
              "1");
    // The upgrade adds a row and moves the current mark to it, so the older release stays on
    // record.
    EXPECT_EQ(Server("SELECT count(*), count(*) FILTER (WHERE current) FROM brv.releases"), "2|1");
}

TEST_F(DatabaseTools, ToolsForWhatThisSystemDoesNotHaveRefuseAndChangeNothing) {
    EXPECT_THAT(Try("DeleteSchemaGeodatabase", {"admin.brv"}).ErrorText(),
                HasSubstr("Geodatabase instance do not exists."));
    Run("EnableEnterpriseGeodatabase", {"admin.brv"});
    EXPECT_THAT(Try("DeleteSchemaGeodatabase", {"admin.brv"}).ErrorText(),
                HasSubstr("This delete tool works only for Oracle user-schema geodatabases."));
    // The release row is still there, so the refused deletion touched nothing.
    EXPECT_EQ(Server("SELECT count(*) FROM brv.releases"), "1");
    ReplaceFile("oracle.brv", "SERVER=dbhost\nINSTANCE=brv:oracle$dbhost/orcl\nUSER=owner\n");
    // An Oracle connection is refused too, though with an id of its own, so the tool deletes
    // nothing on either platform.
    EXPECT_EQ(Try("DeleteSchemaGeodatabase", {"oracle.brv"}).ErrorId(), 171);

    ReplaceFile("field.geodatabase", "SQLite format 3");
    const ToolResult copied = Try("CopyRuntimeGeodatabaseToFileGeodatabase", {"field.geodatabase", "copy.dat"});
    // The tool fails and yet sets its output: copy.dat becomes copy.gdb, and without a name the
    // next call derives field.gdb from the input. The file itself must not appear.
    EXPECT_EQ(copied.ErrorId(), 1730);
    EXPECT_THAT(copied.Output("out_file"), testing::EndsWith("copy.gdb"));
    EXPECT_THAT(Try("CopyRuntimeGeodatabaseToFileGeodatabase", {"field.geodatabase"}).Output("out_file"),
                testing::EndsWith("field.gdb"));
    EXPECT_FALSE(std::filesystem::exists("copy.gdb"));

    MakeTable("local.gpkg/wells", "depth DOUBLE", {{4.5}});
    EXPECT_EQ(Try("UpgradeDataset", {"local.gpkg/wells"}).ErrorId(), 1267);
}

TEST_F(DatabaseTools, UpgradeSpatialReferenceSaysWhyEachDatasetNeedsNone) {
    MakeFeatures("local.gpkg/wells", "depth DOUBLE", {{"POINT (1 2)", 4.5}});
    Run("CreateFeatureDataset", {"local.gpkg", "survey", "EPSG:32633"});
    MakeFeatures("local.gpkg/survey/springs", "depth DOUBLE", {{"POINT (1 2)", 1.5}});
    MakeFeatures("wells.shp", "depth DOUBLE", {{"POINT (1 2)", 4.5}});
    // A feature class by itself and a feature dataset give 661, a class inside a dataset 660 and a
    // shapefile 664, so where a class is stored decides the reason.
    const std::pair<const char*, int> cases[] = {
        {"local.gpkg/wells", 661}, {"local.gpkg/survey", 661}, {"local.gpkg/survey/springs", 660}, {"wells.shp", 664}};
    for (const auto& [input, id] : cases)
        EXPECT_EQ(Try("UpgradeSpatialReference", {input}).ErrorId(), id) << input;
}

TEST_F(DatabaseTools, TheDeltaAndArchiveTablesOfAVersionedTableAreAnalyzedAndReindexed) {
    Run("EnableEnterpriseGeodatabase", {"admin.brv"});
    MakeTable("db.brv/wells", "depth DOUBLE", {{4.5}});
    MakeTable("db.brv/springs", "depth DOUBLE", {{1.5}});
    Run("RegisterAsVersioned", {"db.brv/wells"});
    Run("EnableArchiving", {"db.brv/wells"});
    // The delta tables are named after this number: for 7 they would be a7 for added rows and d7
    // for deleted ones.
    const String regid = Server("SELECT regid FROM brv.versioned_tables WHERE name = 'wells'");
    // Gives the count itself, so that exactly one run can be told from two. A name without
    // statistics gives 0 through coalesce.
    const auto analyzed = [&](StringView table) {
        return database.Sql(
            Format("SELECT coalesce(max(analyze_count), 0) FROM pg_stat_all_tables WHERE relname = '{}'", table));
    };
    Run("Analyze", {"db.brv/wells", "ADDS"});
    EXPECT_EQ(analyzed("a" + regid), "1");
    EXPECT_EQ(analyzed("d" + regid), "0");
    // Springs is not versioned and has no delta tables, and the call must pass all the same.
    Run("Analyze", {"db.brv/springs", "ADDS;DELETES"});
    // Kept for comparison, as the next run leaves out the base table and must not raise its count.
    const String base = analyzed("wells");
    Run("AnalyzeDatasets", {"db.brv", "NO_SYSTEM", "wells", "NO_ANALYZE_BASE", "ANALYZE_DELTA", "ANALYZE_ARCHIVE"});
    EXPECT_EQ(analyzed("d" + regid), "1");
    EXPECT_EQ(analyzed("wells_h"), "1");
    EXPECT_EQ(analyzed("wells"), base);

    const auto file = [&](StringView table) {
        return database.Sql(Format("SELECT relfilenode FROM pg_class WHERE relname = '{}_pkey'", table));
    };
    const String adds = file("a" + regid), springs = file("springs");
    // For springs, which has no delta tables, ONLY_DELTAS leaves nothing to rebuild, and its index
    // must keep its file.
    Run("RebuildIndexes", {"db.brv", "NO_SYSTEM", "wells;springs", "ONLY_DELTAS"});
    EXPECT_NE(file("a" + regid), adds);
    EXPECT_EQ(file("springs"), springs);
}

TEST_F(DatabaseTools, ConnectionToolsOfferTheVersionsOfTheGeodatabase) {
    Run("EnableEnterpriseGeodatabase", {"admin.brv"});
    Run("CreateVersion", {"db.brv", "DEFAULT", "north", "PUBLIC"});
    const String north = database.User() + ".north";
    // The result also shows the parameters as the tool left them, so the values offered for
    // version can be checked without a user interface.
    const ToolResult made =
        Run("CreateDatabaseConnection", {".", "north", "POSTGRESQL", instance, "DATABASE_AUTH", database.User(),
                                         "env:USER_PASSWORD", "#", database.Database()});
    // No version was given, so the tool fills in the default one, while north is among those
    // offered.
    EXPECT_EQ(made.Output("version"), "brv.DEFAULT");
    EXPECT_THAT(made["version"].domain.Names(), testing::Contains(north));
    EXPECT_FALSE(made["schema"].enabled);

    const ToolResult older = Run("CreateSpatialDatabaseConnectionFile",
                                 {".", "older", instance, "brv:postgresql:" + instance, database.Database(),
                                  "DATABASE_AUTH", database.User(), "env:USER_PASSWORD", "#", north});
    EXPECT_THAT(older["version"].domain.Names(), testing::Contains(north));
    // The newline in the expected text makes sure that the whole version name is matched and not
    // just the start of a longer one.
    EXPECT_THAT(ReadFile("older.brv"), HasSubstr("VERSION=" + north + "\n"));
    // A server that does not answer is told of, and the file is written all the same.
    const ToolResult unanswered =
        Run("CreateSpatialDatabaseConnectionFile",
            {".", "nowhere", "/nonexistent", "brv:postgresql:/nonexistent", "#", "OPERATING_SYSTEM_AUTH"});
    EXPECT_TRUE(unanswered.Warned(565));
    EXPECT_TRUE(std::filesystem::exists("nowhere.brv"));
}

TEST_F(DatabaseTools, LogFileSettingsAreKeptByTheGeodatabase) {
    EXPECT_EQ(Try("ConfigureGeodatabaseLogFileTables", {"admin.brv"}).ErrorId(), 31094);
    Run("EnableEnterpriseGeodatabase", {"admin.brv"});
    Run("ConfigureGeodatabaseLogFileTables", {"admin.brv", "SESSION_LOG_FILE", "20"});
    // No size is given this time, so the 20 of the first run must stay while the type changes. The
    // type is stored in upper case although it was given in lower case.
    Run("ConfigureGeodatabaseLogFileTables", {"admin.brv", "shared_log_file"});
    // Outside SQL Server the TempDB option is not handed on.
    EXPECT_EQ(Server("SELECT name, text_value, number_value FROM brv.settings ORDER BY name"),
              "LOGFILE_POOLSIZE||20\nLOGFILE_TYPE|SHARED_LOG_FILE|");
    // The ordinary user can see the releases table and use the schema, so the refusal below is
    // about not being the administrator and not about failing to find the geodatabase.
    EXPECT_EQ(database.Sql("SELECT to_regclass('brv.releases') IS NOT NULL, has_schema_privilege('brv', 'USAGE')"),
              "t|t");
    const ToolResult byUser = Try("ConfigureGeodatabaseLogFileTables", {"db.brv"});
    EXPECT_EQ(byUser.ErrorId(), 152);
    // The message is matched letter for letter, the spelling of "Geodatabse" included.
    EXPECT_THAT(byUser.ErrorText(),
                HasSubstr("This Geodatabse log file table configuration tool works only with admin user."));
}

}  // namespace
}  // namespace kessaline
