#include "host/data/gpkg/shared_transaction.h"

#include "host/data/edit_session.h"
#include "platform/error.h"

namespace kessaline::gpkg {
namespace {

void RunAtomically(Database* database, const std::function<void(Database&)>& work) {
    database->StopReaders();
    database->Execute("SAVEPOINT step");
    try {
        work(*database);
    } catch (...) {
        if (database->InTransaction())
            database->Execute("ROLLBACK TO step");
        throw;
    }
    database->Execute("RELEASE step");
}

}  // namespace

SharedTransaction::Share::Share(SharedTransaction& transaction)
    : m_transaction(transaction), m_id(transaction.m_nextId++), m_first(transaction.m_openShares == 0) {
    Database& database = transaction.m_database;
    database.StopReaders();
    if (transaction.m_openShares == 0) {
        if (transaction.m_bounds.opens)
            transaction.m_bounds.opens(database);
        const bool forever = WaitingForLocks::Active();
        database.WaitForLocks(forever);
        try {
            database.Execute("BEGIN IMMEDIATE");
        } catch (...) {
            database.WaitForLocks(false);
            throw;
        }
        database.WaitForLocks(false);
        // What is committed into a file that another process has removed meanwhile, under this lock, is lost.
        if (int moved = 0;
            sqlite3_file_control(database.Get(), "main", SQLITE_FCNTL_HAS_MOVED, &moved) == SQLITE_OK && moved) {
            sqlite3_exec(database.Get(), "ROLLBACK", nullptr, nullptr, nullptr);
            throw Error(Format("{} was removed or replaced by another program while this one had it open. Run the "
                               "tool again.",
                               database.Path()));
        }
        if (transaction.m_bounds.begins) {
            try {
                transaction.m_bounds.begins(database);
            } catch (...) {
                sqlite3_exec(database.Get(), "ROLLBACK", nullptr, nullptr, nullptr);
                transaction.Ended();
                throw;
            }
        }
        transaction.m_holdsCommittedWork = false;
    }
    transaction.RequireIntact();
    const auto begin = [&database, id = m_id] { database.Execute(Format("SAVEPOINT share{}", id)); };
    begin();
    transaction.m_changes.push_back({m_id, begin});
    ++transaction.m_openShares;
}

SharedTransaction::Share::~Share() {
    if (m_committed)
        return;
    const bool isLast = --m_transaction.m_openShares == 0;
    if (m_encloses) {
        // The shares still open learn of it when they next use the transaction.
        m_transaction.Abandon();
        return;
    }
    try {
        if (!isLast || m_transaction.m_holdsCommittedWork) {
            m_transaction.Undo(m_id);
            if (!isLast)
                return;
            m_transaction.CommitAll();
        }
    } catch (const std::exception&) {
        // The other shares learn of it when they next use the transaction.
    }
    m_transaction.Abandon();
}

void SharedTransaction::Share::Enclose() {
    m_encloses = m_first;
    m_transaction.m_enclosed = m_transaction.m_enclosed || m_first;
}

void SharedTransaction::Share::UndoesAll() {
    m_encloses = true;
    m_transaction.m_enclosed = true;
}

void SharedTransaction::Share::Restructure(std::function<void(Database&)> work) {
    Apply(RunAtomically, &m_transaction.m_database, work);
}

void SharedTransaction::Share::Commit() {
    Database& database = m_transaction.m_database;
    m_transaction.RequireIntact();
    database.StopReaders();
    if (m_transaction.m_openShares == 1) {
        m_transaction.CommitAll();
        m_transaction.m_changes.clear();
        m_transaction.m_enclosed = false;
        m_transaction.m_companion.reset();
        m_transaction.Ended();
    } else if (!m_transaction.m_enclosed || m_encloses) {
        // The commit may come when the last share ends, where a failure could no longer be told.
        m_transaction.m_enclosed = false;
        database.ReadyForCommit();
    }
    // Otherwise the commit of the share that stands for the whole transaction tells of a lock or a full disk.
    m_transaction.m_holdsCommittedWork = m_committed = true;
    --m_transaction.m_openShares;
}

/// SQLite itself rolls back after some failures, such as a full disk.
void SharedTransaction::RequireIntact() const {
    if (!m_database.InTransaction())
        throw Error(Format("The changes to {} have been undone after an earlier failure.", m_database.Path()));
}

void SharedTransaction::Undo(int share) {
    RequireIntact();
    m_database.StopReaders();
    m_database.Execute(Format("ROLLBACK TO share{}", share));
    const size_t start = std::ranges::find(m_changes, share, &NotedChange::share) - m_changes.begin();
    std::erase_if(m_changes, [&](const NotedChange& change) { return change.share == share; });
    for (const NotedChange& change : std::span(m_changes).subspan(start))
        change.repeat();
}

void SharedTransaction::Abandon() noexcept {
    m_database.StopReaders();
    if (m_database.InTransaction())
        sqlite3_exec(m_database.Get(), "ROLLBACK", nullptr, nullptr, nullptr);
    m_changes.clear();
    m_enclosed = false;
    m_companion.reset();
    // A failure of the file, such as a full disk, may have had SQLite give up the transaction itself.
    m_database.PlayBackJournal();
    Ended();
}

void SharedTransaction::CommitAll() {
    if (m_bounds.commits)
        m_bounds.commits(m_database);
    m_database.Execute("COMMIT");
}

void SharedTransaction::Ended() noexcept {
    try {
        if (m_bounds.ends && !m_database.InTransaction())
            m_bounds.ends(m_database);
    } catch (const std::exception&) {
        // What follows the end is of no account to the transaction.
    }
}

}  // namespace kessaline::gpkg
