#pragma once

#include "platform/string.h"
#include "support/postgres_server.h"

namespace kessaline {

/// An account of a test's own in a PostgreSQL database with PostGIS: a new user, who sees only an empty schema of the
/// same name. The first one in a test program starts a throwaway server, which ends with the program.
class TestDatabase {
public:
    /// Writes the connection file, so that "db.brv/roads" is a table in the account.
    explicit TestDatabase(StringView connectionFile = "db.brv");
    TestDatabase(TestDatabase&& other) noexcept
        : m_user(std::exchange(other.m_user, {})), m_database(std::move(other.m_database)) {}
    /// Ends the account's sessions, which the program keeps open for later use, and all those in its own database.
    ~TestDatabase();

    /// A database of the user's own, with PostGIS, for what there is only one of in a database.
    static TestDatabase OwnDatabase(StringView connectionFile = "db.brv");

    const String& User() const { return m_user; }
    const String& Database() const { return m_database; }
    /// Runs statements as the user, and fails the test if they fail. Returns the rows as "a|b", a line each.
    String Sql(StringView statements) const;

    /// Runs statements as `user` in the account's database, whether they fail or not.
    ThrowawayServer::Output TrySql(StringView user, StringView statements) const;

    /// Runs statements as the superuser "admin", who logs in without a password.
    static String AdminSql(StringView statements, StringView database = "postgres");
    /// The folder of the server's socket; it listens on port 5432.
    static String ServerFolder();
    /// Everything that the server has logged, every statement included. Members of the role password_login must log
    /// in with their password.
    static String ServerLog();

private:
    TestDatabase(StringView connectionFile, bool ownDatabase);

    String m_user, m_database;
};

/// Another login of a test's database, "<user>_<suffix>", with a connection file of its own; its sessions end with
/// this object, so that a test leaves none of them open on the program's server.
class OtherLogin {
public:
    OtherLogin(const TestDatabase& database, StringView suffix, StringView connectionFile);
    ~OtherLogin();
    OtherLogin(const OtherLogin&) = delete;
    OtherLogin& operator=(const OtherLogin&) = delete;

    const String& User() const { return m_user; }

private:
    String m_user;
};

}  // namespace kessaline
