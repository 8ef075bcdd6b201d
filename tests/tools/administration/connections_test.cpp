/*
 * Checks the connection files that the tools write, the errors they give when they refuse or
 * cannot connect, and that passwords stay out of files, messages and the server's log. The fixture
 * hands its password over in an environment variable, which a tool value names as
 * "env:CONNECTION_PASSWORD", and holds a database for the test. Environment variables belong to
 * the whole process, so those set here are removed or restored when a test ends.
 */
#include "support/postgres.h"
#include "support/tight_disk.h"
#include "support/tool_test.h"

namespace kessaline {
namespace {

using testing::HasSubstr;
using testing::Not;

// Distinctive enough that finding it in a text means that the password got there.
constexpr const char* c_password = "Conn-Pa55-never-shown";

class Connections : public ToolTest {
protected:
    Connections() { setenv("CONNECTION_PASSWORD", c_password, 1); }
    ~Connections() override { unsetenv("CONNECTION_PASSWORD"); }

    // The server's folder and port in the one text that SERVER holds in a connection file.
    const String instance = TestDatabase::ServerFolder() + ",5432";
    const TestDatabase database = TestDatabase::OwnDatabase();
};

TEST_F(Connections, AFileKeepsTheUserButNeverThePassword) {
    // The "#" is in the place where the second call gives DO_NOT_SAVE_USERNAME; left so, the user
    // is kept.
    const ToolResult result =
        Run("CreateDatabaseConnection", {".", "mine", "POSTGRESQL", instance, "DATABASE_AUTH", database.User(),
                                         "env:CONNECTION_PASSWORD", "#", database.Database()});
    EXPECT_TRUE(result.Warned(566));
    EXPECT_EQ(result.Output("out_workspace"), "./mine.brv");
    // DATABASE and USER are both filled from `User()`, so this relies on the database being named
    // like its user.
    EXPECT_EQ(ReadFile("mine.brv"), Format("SERVER={0}\nINSTANCE=brv:postgresql:{0}\nDATABASE={1}\n"
                                           "AUTHENTICATION_MODE=DBMS\nUSER={1}\n",
                                           instance, database.User()));
    EXPECT_TRUE(ListChildren("mine.brv").empty());

    Run("CreateDatabaseConnection", {".", "anyone.txt", "POSTGRESQL", instance, "#", database.User(),
                                     "env:CONNECTION_PASSWORD", "DO_NOT_SAVE_USERNAME", database.Database()});
    EXPECT_THAT(ReadFile("anyone.txt"), Not(HasSubstr("USER")));
    EXPECT_THAT(TestDatabase::ServerLog(), Not(HasSubstr(c_password)));
}

TEST_F(Connections, RefusesBeforeWritingAnything) {
    // In turn: a password written out instead of named by "env:", no database, the database
    // "Postgres", a user without a password, and a platform that is not accepted.
    const std::pair<StringArray, int> cases[] = {
        {{".", "c", "POSTGRESQL", instance, "#", database.User(), c_password, "#", database.Database()}, 841},
        {{".", "c", "POSTGRESQL", instance, "#", database.User(), "env:CONNECTION_PASSWORD"}, 1401},
        {{".", "c", "POSTGRESQL", instance, "#", database.User(), "env:CONNECTION_PASSWORD", "#", "Postgres"}, 1401},
        {{".", "c", "POSTGRESQL", instance, "#", database.User()}, 565},
        {{".", "c", "MYSQL", instance, "OPERATING_SYSTEM_AUTH"}, 800},
    };
    for (const auto& [values, id] : cases) {
        const ToolResult result = Try("CreateDatabaseConnection", values);
        // The remainder keeps the index within the shorter lists: 9 or 7 values show the one at 6,
        // the password; 6 values show the first, and 5 the second.
        EXPECT_EQ(result.ErrorId(), id) << values[6 % values.size()];
        EXPECT_THAT(result.Log(), Not(HasSubstr(c_password)));
    }
    // All cases use the name "c", so one look after the loop covers them.
    EXPECT_FALSE(std::filesystem::exists("c.brv"));
}

TEST_F(Connections, AFileForAClosedPlatformIsWrittenAndCannotBeOpened) {
    // The leading space is deliberate input: SERVER drops it along with "/orcl", while INSTANCE
    // keeps both.
    Run("CreateDatabaseConnection", {".", "oracle", "ORACLE", " dbhost/orcl", "OPERATING_SYSTEM_AUTH", "--schema=GIS",
                                     "--version_type=HISTORICAL", "--version=spring"});
    EXPECT_EQ(ReadFile("oracle.brv"), "SERVER=dbhost\nINSTANCE=brv:oracle$ dbhost/orcl$GIS\nAUTHENTICATION_MODE=OSA\n"
                                      "HISTORICAL_NAME=spring\n");
    EXPECT_EQ(FailureOf([] { OpenWorkspace("oracle.brv"); }).id, 171);

    // The date "2024-03-01 10:30" is stored with a "T" between day and time and with seconds
    // added.
    Run("CreateDatabaseConnection", {".", "then", "SQL_SERVER", "host", "OPERATING_SYSTEM_AUTH", "--database=gis",
                                     "--version_type=POINT_IN_TIME", "--date=2024-03-01 10:30"});
    EXPECT_EQ(ReadFile("then.brv"), "SERVER=host\nINSTANCE=brv:sqlserver:host\nDATABASE=gis\n"
                                    "AUTHENTICATION_MODE=OSA\nHISTORICAL_TIMESTAMP=2024-03-01T10:30:00\n");
    // Its system databases give no database, and no versions.
    Run("CreateDatabaseConnection",
        {".", "master", "SQL_SERVER", "host", "OPERATING_SYSTEM_AUTH", "--database=MSDB", "--version=v"});
    EXPECT_EQ(ReadFile("master.brv"), "SERVER=host\nINSTANCE=brv:sqlserver:host\nAUTHENTICATION_MODE=OSA\n");
}

TEST_F(Connections, AFileThatItsDiskHasNoRoomForSaysSoAndLeavesNothing) {
    // Declared before the run, so that the file system stays mounted until the end of the test.
    const SmallDisk disk("small", 1);
    if (!disk.Mounted())
        GTEST_SKIP() << "A file system of the test's own cannot be mounted here.";
    // With 0 bytes left free, the filler takes all available room, and the new connection file
    // finds none for its text.
    disk.FillLeaving(0);
    const ToolResult full =
        Try("CreateDatabaseConnection", {"small", "oracle", "ORACLE", " dbhost/orcl", "OPERATING_SYSTEM_AUTH"});
    EXPECT_THAT(full.ErrorText(), HasSubstr("small/oracle.brv cannot grow: its disk is full"));
    EXPECT_THAT(full.ErrorText(), Not(HasSubstr("No space left")));
    // The one entry is the filler; a second would be a connection file left behind unfinished.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator("small"), {}), 1);
}

TEST_F(Connections, TheOlderToolKeepsServerServiceAndVersion) {
    // This tool turns "old.txt" into "old.brv", whereas CreateDatabaseConnection kept the name
    // "anyone.txt". It also writes `Server` and `Instance` in mixed case and adds the default
    // version.
    Run("CreateSpatialDatabaseConnectionFile",
        {".", "old.txt", instance, "brv:postgresql:" + instance, database.Database(), "DATABASE_AUTH", database.User(),
         "env:CONNECTION_PASSWORD"});
    EXPECT_EQ(ReadFile("old.brv"), Format("Server={0}\nInstance=brv:postgresql:{0}\nDATABASE={1}\n"
                                          "AUTHENTICATION_MODE=DBMS\nUSER={2}\nVERSION=brv.DEFAULT\n",
                                          instance, database.Database(), database.User()));
    EXPECT_EQ(Try("CreateSpatialDatabaseConnectionFile", {".", "other", "h", "s", "#", "#", "u", c_password}).ErrorId(),
              841);
}

TEST_F(Connections, AWrongPasswordIsNamedNowhere) {
    constexpr const char* wrong = "Wrong-Pa55-never-shown";
    setenv("WRONG_PASSWORD", wrong, 1);
    // The server's own account that must give its password.
    const ToolResult result = Try("CreateDatabaseConnection", {".", "stranger", "POSTGRESQL", instance, "DATABASE_AUTH",
                                                               "stranger", "env:WRONG_PASSWORD", "#", "postgres"});
    EXPECT_THAT(result.Log(), AllOf(HasSubstr("refused the login of the role stranger: the password is wrong"),
                                    Not(HasSubstr(wrong))));
    // Looks into each entry of the folder, whatever its name, so a leftover under another name
    // would be found too.
    for (const auto& entry : std::filesystem::directory_iterator("."))
        EXPECT_THAT(ReadFile(entry.path()), Not(HasSubstr(wrong))) << entry.path();
    EXPECT_THAT(TestDatabase::ServerLog(), Not(HasSubstr(wrong)));
    // The fixture's destructor removes only its own variable.
    unsetenv("WRONG_PASSWORD");
}

TEST_F(Connections, ARoleThatTheServerLacksIsSaidWithHowToMakeIt) {
    ReplaceFile("nobody.brv", Format("SERVER={}\nDATABASE={}\nUSER=nobody_here\n", instance, database.Database()));
    // The table "t" need not exist, since the login fails before any table is looked for.
    EXPECT_THAT(Try("GetCount", {"nobody.brv/t"}).ErrorText(),
                AllOf(HasSubstr("has no role nobody_here. Connect as a role that it has, or make this one first"),
                      HasSubstr("CREATE ROLE nobody_here LOGIN"), Not(HasSubstr("FATAL"))));
}

TEST_F(Connections, APasswordFileIsCheckedHereAndItsRefusalsSaidInOurWords) {
    database.Sql("CREATE TABLE counted (id integer)");
    // From here on the server asks this role for its password, which the connection has to find in
    // the password file.
    TestDatabase::AdminSql(Format("ALTER USER {0} PASSWORD 'right-one'; GRANT password_login TO {0}", database.User()),
                           database.Database());
    const String file = std::filesystem::absolute("pgpass").string();
    setenv("PGPASSFILE", file.c_str(), 1);
    // A destructor removes the variable even when an exception leaves the test early.
    const struct Unset {
        ~Unset() { unsetenv("PGPASSFILE"); }
    } unset;
    // Each call rewrites the file with one line that fits any host, port and database but only
    // this user, sets its rights and then connects. PostgreSQL's client library prints its own
    // warning about loose rights to stderr, so that stream is captured and must stay empty.
    const auto getCount = [&](StringView line, std::filesystem::perms rights) {
        ReplaceFile(file, Format("*:*:*:{}:{}\n", database.User(), line));
        std::filesystem::permissions(file, rights);
        testing::internal::CaptureStderr();
        const ToolResult result = Try("GetCount", {"db.brv/counted"});
        const String printed = testing::internal::GetCapturedStderr();
        EXPECT_EQ(printed, "") << "the client library says nothing of its own";
        return result;
    };
    using std::filesystem::perms;

    // One that others may read is left out, and said once, however often the run connects.
    const ToolResult open = getCount("right-one", perms::owner_read | perms::owner_write | perms::group_read);
    EXPECT_EQ(open.ErrorId(), 229);
    // Read and write for the owner (0600) and read for the group (0040) make 0640.
    const String log = open.Log(),
                 warning = Format("Others than its owner may use the password file {} (its rights are 0640)", file);
    EXPECT_NE(log.find(warning), String::npos) << log;
    // The first and the last place found are the same only if the warning occurs once.
    EXPECT_EQ(log.find(warning), log.rfind(warning)) << log;
    EXPECT_THAT(open.ErrorText(), HasSubstr(Format("asks for the password of the role {}, and none was given. Give the "
                                                   "connection its password, or add a line for {} to the password "
                                                   "file {}.",
                                                   database.User(), database.User(), file)));

    // With rights 0600 the file is used, so the wrong password reaches the server and the refusal
    // comes from there.
    const ToolResult wrong = getCount("wrong-one", perms::owner_read | perms::owner_write);
    EXPECT_THAT(wrong.ErrorText(),
                AllOf(HasSubstr(Format("refused the login of the role {}: the password is wrong. Check the line for {} "
                                       "in the password file {}",
                                       database.User(), database.User(), file)),
                      HasSubstr(TestDatabase::ServerFolder()), Not(HasSubstr("FATAL")),
                      Not(HasSubstr("authentication failed")), Not(HasSubstr("wrong-one"))));
    EXPECT_THAT(wrong.Log(), Not(HasSubstr("Others than")));

    // Read access for the owner alone is enough, and the table was created empty.
    EXPECT_EQ(getCount("right-one", perms::owner_read).Output("row_count"), "0");
}

// Relies on PGPASSFILE being unset, because the client library prefers it to the file in the home
// folder.
TEST_F(Connections, APasswordFileIsTakenFromTheHomeFolderThatHomeNames) {
    database.Sql("CREATE TABLE counted (id integer)");
    TestDatabase::AdminSql(Format("ALTER USER {0} PASSWORD 'from-home'; GRANT password_login TO {0}", database.User()),
                           database.Database());
    const std::filesystem::path home = std::filesystem::absolute("home");
    std::filesystem::create_directory(home);
    ReplaceFile((home / ".pgpass").string(), Format("*:*:*:{}:from-home\n", database.User()));
    // The client library ignores a password file that group or others may use.
    std::filesystem::permissions(home / ".pgpass", std::filesystem::perms::owner_read);
    const char* const before = std::getenv("HOME");
    // Copied, because `setenv` may invalidate the pointer that `getenv` returned.
    const String kept = before ? before : "";
    setenv("HOME", home.c_str(), 1);
    // Refers to `kept`, which is declared earlier and so outlives it. `had` tells a HOME that was
    // unset from an empty one.
    const struct Restore {
        const String& home;
        bool had;
        ~Restore() { had ? setenv("HOME", home.c_str(), 1) : unsetenv("HOME"); }
    } restore{kept, before != nullptr};
    EXPECT_EQ(Run("GetCount", {"db.brv/counted"}).Output("row_count"), "0");
}

}  // namespace
}  // namespace kessaline
