#include "support/postgres.h"

#include <csignal>
#include <thread>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/directories.h"
#include "platform/error.h"

namespace kessaline {
namespace {

namespace fs = std::filesystem;

/// Debian keeps the server's programs off the path, in a folder for each version.
fs::path ProgramFolder() {
    fs::path newest;
    for (const fs::directory_entry& version : fs::directory_iterator("/usr/lib/postgresql")) {
        if (fs::exists(version.path() / "lib/postgis-3.so"))
            newest = std::max(newest, version.path() / "bin");
    }
    return newest;
}

/// It listens only on a socket in its own folder, so any number can run side by side.
class Cluster {
public:
    Cluster() {
        if (m_account && chown(Folder().c_str(), m_account->pw_uid, m_account->pw_gid) != 0)
            throw Error("Cannot hand the test server its folder.");
        if (!Succeeds(Start(
                {"initdb", "-D", "data", "-U", "admin", "-A", "trust", "-E", "UTF8", "--locale=C.UTF-8", "--no-sync"},
                "log")))
            throw Error("Cannot make the test server: " + ReadFile(m_folder / "log"));
        ReplaceFile(m_folder / "data/pg_hba.conf",
                    "local all stranger,+password_login scram-sha-256\nlocal all all trust\n");
        fs::permissions(m_folder / "data/pg_hba.conf", fs::perms::others_read, fs::perm_options::add);
        m_server =
            Start({"postgres", "-D", "data", "-k", Folder(), "-h", "", "-p", "5432", "-F", "-c", "shared_buffers=16MB",
                   "-c", "autovacuum=off", "-c", "dynamic_shared_memory_type=mmap", "-c", "log_statement=all"},
                  "log");
        for (int attempt = 0; !Succeeds(Start({"pg_isready", "-h", Folder(), "-p", "5432"}, "output")); ++attempt) {
            if (attempt == 1000)
                throw Error("The test server does not start: " + ReadFile(m_folder / "log"));
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
        }
        Sql("admin",
            "CREATE EXTENSION postgis; CREATE USER stranger PASSWORD 'open sesame'; CREATE ROLE password_login; "
            "CREATE ROLE postgres SUPERUSER LOGIN");
        // The template of the databases that accounts own.
        Sql("admin", "CREATE EXTENSION postgis", "template1");
    }

    ~Cluster() {
        kill(m_server, SIGQUIT);
        Succeeds(m_server);
    }

    String Folder() const { return m_folder.Path(); }

    String Log() const { return ReadFile(m_folder / "log"); }

    String Sql(const String& user, StringView statements, const String& database = "postgres") const {
        const bool succeeded = Succeeds(
            Start({"psql", "-XAtq", "-h", Folder(), "-p", "5432", "-U", user, "-d", database, "-c", String(statements)},
                  "output"));
        const String output(Trim(ReadFile(m_folder / "output")));
        EXPECT_TRUE(succeeded) << output;
        return output;
    }

private:
    pid_t Start(StringArray command, const char* outputFile) const {
        command[0] = m_programs / command[0];
        std::vector<char*> arguments(command.size() + 1);
        std::ranges::transform(command, arguments.begin(), [](String& word) { return word.data(); });
        const int output = open((m_folder / outputFile).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        const pid_t child = fork();
        if (child == 0) {
            dup2(output, STDOUT_FILENO);
            dup2(output, STDERR_FILENO);
            const bool ready = chdir(m_folder.Path().c_str()) == 0 &&
                               (!m_account || (setgid(m_account->pw_gid) == 0 && setuid(m_account->pw_uid) == 0));
            // No server outlives a test program that crashes.
            if (ready && prctl(PR_SET_PDEATHSIG, SIGQUIT) == 0)
                execv(arguments[0], arguments.data());
            _exit(EXIT_FAILURE);
        }
        close(output);
        return child;
    }

    static bool Succeeds(pid_t process) {
        int status = 0;
        return waitpid(process, &status, 0) == process && status == 0;
    }

    /// The path of a socket must be short.
    TemporaryDirectory m_folder{"/tmp"};
    fs::path m_programs = ProgramFolder();
    /// The server refuses to run as root.
    std::optional<passwd> m_account = geteuid() == 0 ? std::optional(*getpwnam("nobody")) : std::nullopt;
    pid_t m_server = 0;
};

const Cluster& TheCluster() {
    static const Cluster cluster;
    return cluster;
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
    ReplaceFile(fs::absolute(connectionFile),
                Format("SERVER={},5432\nDATABASE={}\nUSER={}\n", TheCluster().Folder(), m_database, m_user));
}

TestDatabase::~TestDatabase() {
    if (m_user.empty())
        return;
    TheCluster().Sql(
        "admin", Format("SELECT count(pg_terminate_backend(pid)) FROM pg_stat_activity WHERE usename = '{}'", m_user));
}

String TestDatabase::Sql(StringView statements) const {
    return TheCluster().Sql(m_user, statements, m_database);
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

}  // namespace kessaline
