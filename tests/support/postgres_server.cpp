/*
 * Makes, runs and ends a private PostgreSQL server by starting its command line programs as child
 * processes. The constructor goes through initdb, the access rules, the server's start and the
 * PostGIS extension, in that order, as each step needs the one before. Start launches each program
 * with its output in a file of the temporary folder, and Succeeds waits for it to end. The server
 * is left running instead, its process number in m_server, until Stop or the destructor ends it.
 * psql and pg_isready share the file "output", so calls of Sql on one server must not overlap.
 */
#include "support/postgres_server.h"

#include <algorithm>
#include <csignal>
#include <thread>

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/error.h"

namespace kessaline {
namespace {

namespace fs = std::filesystem;

/// Debian keeps the server's programs off the path, in a folder for each version.
fs::path ProgramFolder() {
    // Versions without PostGIS are passed over. Of the others the greatest path wins: 17 over 16.
    fs::path newest;
    for (const fs::directory_entry& version : fs::directory_iterator("/usr/lib/postgresql")) {
        if (fs::exists(version.path() / "lib/postgis-3.so"))
            newest = std::max(newest, version.path() / "bin");
    }
    if (newest.empty())
        throw Error("No PostgreSQL server with PostGIS is installed: scripts/install-packages installs it.");
    return newest;
}

}  // namespace

ThrowawayServer::ThrowawayServer(int preparedTransactions, StringArray environment)
    : m_programs(ProgramFolder()), m_environment(std::move(environment)) {
    // Otherwise m_account stays empty, and the children run as the user of the test.
    if (geteuid() == 0)
        m_account = *getpwnam("nobody");
    fs::create_directory(Folder());
    // The server's account may pass through the test's folder to its own, and no further.
    if (m_account && (chown(Folder().c_str(), m_account->pw_uid, m_account->pw_gid) != 0 ||
                      chmod(m_folder.Path().c_str(), 0711) != 0))
        throw Error("Cannot hand the throwaway server its folder.");
    if (!Succeeds(
            Start({"initdb", "-D", "data", "-U", "admin", "-A", "trust", "-E", "UTF8", "--locale=C.UTF-8", "--no-sync"},
                  "log")))
        throw Error("Cannot make the throwaway server: " + Log());
    const fs::path access = fs::path(Folder()) / "data/pg_hba.conf";
    // The first line that matches a login decides, so the line that asks for passwords must stand
    // before the one that trusts everybody. The plus sign means the members of the role.
    ReplaceFile(access, "local all stranger,+password_login scram-sha-256\nlocal all all trust\n");
    fs::permissions(access, fs::perms::others_read, fs::perm_options::add);
    m_preparedTransactions = preparedTransactions;
    Run();
    // The database "postgres" exists already, so it gets nothing from the template and needs the
    // extension itself.
    for (StringView database : {"postgres", "template1"}) {
        // The template gives PostGIS to the databases made later.
        const Output made = Sql("admin", "CREATE EXTENSION postgis", database);
        if (!made.succeeded)
            throw Error("The throwaway server cannot load PostGIS: " + made.text);
    }
}

ThrowawayServer::~ThrowawayServer() {
    // Signalling process 0 would reach the whole process group, the test program included.
    if (m_server == 0)
        return;
    // An immediate shutdown, as the data is thrown away. Waiting for the end keeps the server from
    // using its folder while m_folder removes it.
    kill(m_server, SIGQUIT);
    Succeeds(m_server);
}

void ThrowawayServer::Run() {
    m_server = Start({"postgres",
                      "-D",
                      "data",
                      "-k",
                      Folder(),
                      "-h",
                      "",
                      "-p",
                      std::to_string(c_port),
                      "-F",
                      "-c",
                      "shared_buffers=16MB",
                      "-c",
                      "autovacuum=off",
                      "-c",
                      "dynamic_shared_memory_type=mmap",
                      "-c",
                      Format("max_prepared_transactions={}", m_preparedTransactions),
                      "-c",
                      "log_statement=all"},
                     "log", m_environment);
    // Asks up to 1001 times with 30 milliseconds between, so it gives up after 30 seconds at the
    // earliest.
    for (int attempt = 0; !Succeeds(Start({"pg_isready", "-h", Folder(), "-p", std::to_string(c_port)}, "output"));
         ++attempt) {
        if (attempt == 1000)
            throw Error("The throwaway server does not start: " + Log());
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
}

void ThrowawayServer::Stop() {
    // A fast shutdown, which keeps the prepared transactions for the next start.
    kill(m_server, SIGINT);
    // The old process must be gone before another may open the same data folder.
    Succeeds(m_server);
    m_server = 0;
}

// Needs Stop first, as Run overwrites m_server. The log begins afresh, since Start empties its
// file.
void ThrowawayServer::Restart() {
    Run();
}

String ThrowawayServer::Log() const {
    return ReadFile(m_folder.Path() / "log");
}

ThrowawayServer::Output ThrowawayServer::Sql(StringView user, StringView statements, StringView database) const {
    // The options leave out the user's psql settings, the column names and the padding, so that
    // only rows as "a|b" remain. Errors land in the same file.
    const bool succeeded = Succeeds(Start({"psql", "-XAtq", "-h", Folder(), "-p", std::to_string(c_port), "-U",
                                           String(user), "-d", String(database), "-c", String(statements)},
                                          "output"));
    return {succeeded, String(Trim(ReadFile(m_folder.Path() / "output")))};
}

pid_t ThrowawayServer::Start(StringArray command, const char* outputFile, const StringArray& environment) const {
    command[0] = (fs::path(m_programs) / command[0]).string();
    // The one element beyond the words stays null, which ends the list for execve.
    std::vector<char*> arguments(command.size() + 1);
    std::ranges::transform(command, arguments.begin(), [](String& word) { return word.data(); });
    // Made before the fork, as the child may only exec.
    std::vector<char*> variables;
    for (char** variable = environ; *variable; ++variable)
        variables.push_back(*variable);
    for (const String& variable : environment)
        variables.push_back(const_cast<char*>(variable.c_str()));
    variables.push_back(nullptr);
    // Opened by the parent, so with the test's own rights: the server's account may not create
    // files in this folder. The child's copies on its standard output and error outlive the exec,
    // while this descriptor closes.
    const int output = open((m_folder.Path() / outputFile).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const pid_t child = fork();
    if (child == 0) {
        dup2(output, STDOUT_FILENO);
        dup2(output, STDERR_FILENO);
        // The group changes first, as the process may no longer change it once it has given up
        // root. The death signal is asked for after both, because a change of user clears it.
        const bool ready = chdir(Folder().c_str()) == 0 &&
                           (!m_account || (setgid(m_account->pw_gid) == 0 && setuid(m_account->pw_uid) == 0));
        // No server outlives the process that started it.
        if (ready && prctl(PR_SET_PDEATHSIG, SIGQUIT) == 0)
            execve(arguments[0], arguments.data(), variables.data());
        // Reached when any step fails, so that Succeeds gives false. It leaves without running the
        // exit handlers copied from the test program.
        _exit(EXIT_FAILURE);
    }
    close(output);
    return child;
}

// Also reaps the child. A status of 0 means exit code 0 and no signal.
bool ThrowawayServer::Succeeds(pid_t process) {
    int status = 0;
    return waitpid(process, &status, 0) == process && status == 0;
}

}  // namespace kessaline
