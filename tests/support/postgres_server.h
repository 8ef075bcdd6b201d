#pragma once

#include <optional>

#include <pwd.h>
#include <sys/types.h>

#include "platform/directories.h"
#include "platform/string.h"

namespace kessaline {

/// A PostgreSQL server with PostGIS of its own, in a temporary folder, that ends with this object or with the
/// process. It listens only on a socket in its folder, so any number can run side by side. Its superuser "admin" logs
/// in without a password; members of the role password_login must give theirs. Every statement is logged.
class ThrowawayServer {
public:
    /// Throws when the server cannot be made or does not start. It lets so many transactions wait prepared. The
    /// server's own process has `environment` ("NAME=value") in its environment too, and so have the processes that
    /// it forks.
    explicit ThrowawayServer(int preparedTransactions = 8, StringArray environment = {});
    ~ThrowawayServer();
    ThrowawayServer(const ThrowawayServer&) = delete;
    ThrowawayServer& operator=(const ThrowawayServer&) = delete;

    /// The folder of its socket and its data; it listens on port `c_port` there.
    String Folder() const { return (m_folder.Path() / "server").string(); }
    static constexpr int c_port = 5432;
    String Log() const;
    /// The server's own process, whose children serve the connections; 0 while it is stopped.
    pid_t Process() const { return m_server; }
    /// Shuts the server down, as its owner would, and starts it again on the same data.
    void Stop();
    void Restart();

    struct Output {
        bool succeeded = false;
        /// What psql printed: the rows as "a|b", a line each, or the error.
        String text;
    };
    /// Runs statements through psql as `user`.
    Output Sql(StringView user, StringView statements, StringView database = "postgres") const;

private:
    /// Starts the server and waits until it takes connections.
    void Run();
    pid_t Start(StringArray command, const char* outputFile, const StringArray& environment = {}) const;
    static bool Succeeds(pid_t process);

    /// The path of a socket must be short. It stays the test's own, with the server's folder within it, so that the
    /// next sweep of temporary folders takes it whole where the test was killed.
    TemporaryDirectory m_folder{"/tmp"};
    String m_programs;
    /// The server refuses to run as root.
    std::optional<passwd> m_account;
    int m_preparedTransactions = 0;
    StringArray m_environment;
    pid_t m_server = 0;
};

}  // namespace kessaline
