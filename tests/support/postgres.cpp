#include "support/postgres.h"

#include <gtest/gtest.h>

#include "support/postgres_server.h"

namespace kessaline {
namespace {

namespace fs = std::filesystem;

/// The server of the test program, with the roles that the tests of logins need.
class Cluster {
public:
    Cluster() {
        Sql("admin", "CREATE USER stranger PASSWORD 'open sesame'; CREATE ROLE password_login; "
                     "CREATE ROLE postgres SUPERUSER LOGIN");
    }

    String Folder() const { return m_server.Folder(); }
    String Log() const { return m_server.Log(); }

    ThrowawayServer::Output TrySql(StringView user, StringView statements, StringView database) const {
        return m_server.Sql(user, statements, database);
    }

    String Sql(const String& user, StringView statements, const String& database = "postgres") const {
        const ThrowawayServer::Output output = m_server.Sql(user, statements, database);
        EXPECT_TRUE(output.succeeded) << output.text;
        return output.text;
    }

private:
    ThrowawayServer m_server;
};

const Cluster& TheCluster() {
    static const Cluster cluster;
    return cluster;
}

/// The program keeps sessions open for later use, and the server admits only so many.
void EndSessionsOf(const String& user) {
    TheCluster().Sql(
        "admin", Format("SELECT count(pg_terminate_backend(pid)) FROM pg_stat_activity WHERE usename = '{}'", user));
}

}  // namespace

TestDatabase::TestDatabase(StringView connectionFile) : TestDatabase(connectionFile, false) {}

TestDatabase TestDatabase::OwnDatabase(StringView connectionFile) {
    return TestDatabase(connectionFile, true);
}

TestDatabase::TestDatabase(StringView connectionFile, bool ownDatabase) {
    static int accounts = 0;
    m_user = Format("user{}", ++accounts);
    m_database = ownDatabase ? m_user : "postgres";
    TheCluster().Sql("admin", Format("CREATE USER {0}; CREATE SCHEMA AUTHORIZATION {0}", m_user));
    if (ownDatabase) {
        TheCluster().Sql("admin", Format("CREATE DATABASE {0} OWNER {0} STRATEGY FILE_COPY", m_user));
        TheCluster().Sql("admin", Format("CREATE SCHEMA AUTHORIZATION {0}", m_user), m_database);
    }
    ReplaceFile(fs::absolute(connectionFile), Format("SERVER={},{}\nDATABASE={}\nUSER={}\n", TheCluster().Folder(),
                                                     ThrowawayServer::c_port, m_database, m_user));
}

TestDatabase::~TestDatabase() {
    if (m_user.empty())
        return;
    // A database of the account's own is used by no other test, so the sessions that others opened there, the
    // superuser's among them, end too.
    TheCluster().Sql("admin", Format("SELECT count(pg_terminate_backend(pid)) FROM pg_stat_activity WHERE usename = "
                                     "'{}' OR (datname = '{}' AND datname <> 'postgres' AND pid <> pg_backend_pid())",
                                     m_user, m_database));
    // Tests that make a town afresh for each try would otherwise leave a database of its own for every try.
    if (m_database != "postgres")
        TheCluster().Sql("admin", Format("DROP DATABASE IF EXISTS {} WITH (FORCE)", m_database));
}

String TestDatabase::Sql(StringView statements) const {
    return TheCluster().Sql(m_user, statements, m_database);
}

ThrowawayServer::Output TestDatabase::TrySql(StringView user, StringView statements) const {
    return TheCluster().TrySql(user, statements, m_database);
}

String TestDatabase::AdminSql(StringView statements, StringView database) {
    return TheCluster().Sql("admin", statements, String(database));
}

String TestDatabase::ServerFolder() {
    return TheCluster().Folder();
}

String TestDatabase::ServerLog() {
    return TheCluster().Log();
}

OtherLogin::OtherLogin(const TestDatabase& database, StringView suffix, StringView connectionFile)
    : m_user(Format("{}_{}", database.User(), suffix)) {
    TheCluster().Sql("admin", Format("CREATE USER {}", m_user));
    ReplaceFile(fs::absolute(connectionFile), Format("SERVER={},{}\nDATABASE={}\nUSER={}\n", TheCluster().Folder(),
                                                     ThrowawayServer::c_port, database.Database(), m_user));
}

OtherLogin::~OtherLogin() {
    EndSessionsOf(m_user);
}

}  // namespace kessaline
