#pragma once

#include <future>
#include <map>
#include <memory>
#include <mutex>

#include "host/data/postgres/client.h"
#include "host/data/postgres/connection_file.h"
#include "platform/error.h"

namespace kessaline {

/// The values of $1, $2, ... as texts; none is null. They never become part of a statement's text.
using SqlParameters = std::vector<std::optional<String>>;

class SqlResult {
public:
    SqlResult() = default;
    explicit SqlResult(PGresult* result) : m_result(result, Pq().clear) {}

    int RowCount() const { return Pq().ntuples(m_result.get()); }
    bool IsNull(int row, int column) const { return Pq().getisnull(m_result.get(), row, column); }
    /// Empty for null.
    StringView Cell(int row, int column) const {
        return {Pq().getvalue(m_result.get(), row, column),
                static_cast<size_t>(Pq().getlength(m_result.get(), row, column))};
    }
    /// For results in text.
    String Text(int row, int column) const { return String(Cell(row, column)); }
    int64_t Integer(int row, int column) const { return ParseInteger(Cell(row, column)).value_or(0); }
    bool Boolean(int row, int column) const { return Cell(row, column) == "t"; }

    PGresult* Get() const { return m_result.get(); }

private:
    std::shared_ptr<PGresult> m_result;
};

/// One session with the server. Every failure throws the server's own words, after the path of the connection file.
/// Several threads may use one, as the threads of a run use the session of its joined transaction: each call has the
/// session to itself.
class Connection {
public:
    /// An idle session, or a new one. When the last holder lets go, what it has not committed is rolled back and it
    /// waits for its next use, since one run opens its workspaces many times.
    static std::shared_ptr<Connection> Borrow(const ConnectionProperties& properties, const String& path);

    Connection(const ConnectionProperties& properties, String path);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    /// Closes the idle sessions kept for reuse: those of `only`, or all of them.
    static void CloseIdle(const std::optional<ConnectionProperties>& only = std::nullopt);

    /// Each runs exactly one statement.
    SqlResult Run(const String& statement, const SqlParameters& parameters = {}) {
        return Execute(statement, parameters, false);
    }
    SqlResult RunBinary(const String& statement) { return Execute(statement, {}, true); }
    /// The columns that a statement would return, without running it.
    SqlResult Describe(const String& statement);
    /// `rows` are in the text format of COPY.
    void Copy(const String& statement, StringView rows);

    /// Sends a statement that must change exactly one row, without waiting for the answer: a round trip for each row
    /// would make edits slow. A failure surfaces in a later call, at the latest in the next of any other kind; one
    /// that finds no row names `table`, "A table of db.brv".
    void ChangeOneRow(const String& statement, const SqlParameters& parameters, StringView table);
    /// Sends statements that must each give exactly one row, once those sent before have ended, and leaves them to
    /// the server, as ChangeOneRow does: the next batch of an edit is made here while the server writes the last.
    /// One that gives none fails as a change of rows of `table` that are not there.
    void SendChanges(const std::vector<std::pair<String, SqlParameters>>& statements, StringView table);

    /// Starts a statement whose result is in binary on a thread of its own, and gives the ticket by which `TakeAhead`
    /// collects the result, so that the server works on the next rows of a cursor while the last ones are read here.
    /// Any other use of the session first waits for it and keeps its result; one that failed throws there already.
    int64_t RunAhead(const String& statement);
    SqlResult TakeAhead(int64_t ticket);
    /// Forgets a result that will not be collected.
    void DropAhead(int64_t ticket);

    /// Throws unless the transaction really was committed. In an enclosure, only throws if a part of it failed.
    void Commit();
    /// Rolls back the transaction under way. Never throws: a session that fails here is closed, which rolls back as
    /// well. In an enclosure, the whole will roll back when it ends.
    void RollBack() noexcept;

    /// Makes the transaction under way an enclosure, which only `CommitEnclosure` or `AbandonEnclosure` end: each
    /// part of a run that writes in the session commits and rolls back within it, so that the run lands whole or not
    /// at all.
    void Enclose() { m_enclosure = Enclosure::Open; }
    bool IsEnclosed() const { return m_enclosure != Enclosure::None; }
    /// Commits the enclosure; throws, having rolled it back, if a part of it rolled back or failed.
    void CommitEnclosure();
    /// Ends the enclosure as a prepared transaction of the server named `gid`, which holds its changes and locks,
    /// seen nowhere, until a COMMIT PREPARED or ROLLBACK PREPARED in any session; throws as `CommitEnclosure` does.
    void PrepareEnclosure(StringView gid);
    void AbandonEnclosure() noexcept;

    /// A part of the transaction under way that can be undone alone: in an enclosure, a savepoint, so that an edit
    /// that is dropped takes back its own work and leaves the rest to commit; elsewhere none, the transaction being
    /// the part's own. `KeepPart` and `UndoPart` end it, given what this returned; the statements that are the part's
    /// own run while a `Speaking` for it lives.
    std::optional<String> BeginPart();
    void KeepPart(const std::optional<String>& part);
    /// Without a savepoint, rolls back the transaction. A savepoint is undone only where nothing but the part itself
    /// has written since it began, no later part is open and no cursor declared since is, as undoing it would undo
    /// those too; else the enclosure rolls back as a whole. Never throws.
    void UndoPart(const std::optional<String>& part) noexcept;
    /// Whether a cursor of this name is open in the transaction under way: one that a part declared goes when the
    /// part is undone.
    bool HasCursor(const String& name);

    /// While one lives, the session is its thread's alone, and what runs in it is `part`'s own.
    class Speaking {
    public:
        Speaking(Connection& connection, const std::optional<String>& part);
        ~Speaking();
        Speaking(const Speaking&) = delete;
        Speaking& operator=(const Speaking&) = delete;

    private:
        Connection& m_connection;
        std::unique_lock<std::recursive_mutex> m_use;
        std::optional<String> m_before;
    };

    /// The SCRAM verifier of a password for a role, made here, so that the password itself never reaches the server.
    String PasswordVerifier(const String& password, const String& role);

private:
    SqlResult Execute(const String& statement, const SqlParameters& parameters, bool binary);
    /// Ends the enclosure, with neither a commit nor a rollback yet; throws, having rolled it back, where a part of
    /// it failed.
    void EndEnclosure();
    SqlResult Checked(PGresult* result) const;
    SqlResult Checked(SqlResult result) const;
    Error Failure(const PGresult* result) const;
    void AwaitChanges();
    /// Waits for the statement that runs ahead, if one does.
    void Settle();
    bool MakeIdle() noexcept;
    bool IsAlive();

    std::unique_ptr<PGconn, void (*)(PGconn*)> m_session;
    String m_path;
    /// The names of the prepared statements, by their text.
    std::map<String, String> m_prepared;
    int m_changesUnderWay = 0;
    /// What the changes under way change, as a failure names it.
    /// What each change under way changes, in the order sent.
    std::vector<String> m_changing;
    /// The statement that runs ahead, and the results of those that have ended, by their tickets.
    struct Ahead {
        int64_t ticket = 0;
        std::future<PGresult*> result;
    };
    std::optional<Ahead> m_ahead;
    std::map<int64_t, SqlResult> m_arrived;
    int64_t m_lastTicket = 0;
    enum class Enclosure { None, Open, Doomed } m_enclosure = Enclosure::None;
    /// The open parts, the newest last: the statement with which each began, and whether another has written since.
    struct Part {
        String name;
        int64_t begunAt = 0;
        bool touched = false, kept = false;
    };
    std::vector<Part> m_parts;
    int64_t m_statements = 0, m_lastPart = 0;
    std::optional<String> m_speaking;
    /// The open cursors, by their names, with the statements that declared them.
    std::map<String, int64_t> m_cursors;
    /// Counts a statement, and notes what it changes for the open parts.
    void Note(StringView statement);
    /// Lets go of the parts that were kept, the newest first, while no open one is newer.
    void ReleaseKept();
    /// Held by each call that uses the session.
    std::recursive_mutex m_use;
};

using ConnectionPtr = std::shared_ptr<Connection>;

}  // namespace kessaline
