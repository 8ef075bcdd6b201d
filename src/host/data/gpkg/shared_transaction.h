#pragma once

#include <functional>
#include <memory>

#include "host/data/gpkg/sqlite.h"

namespace kessaline::gpkg {

/// A connection has one transaction, but edits of different tables must each commit or roll back on their own. So
/// each takes a share in it, which starts with a savepoint. While there are several, their changes are noted; a share
/// rolls back by returning to its savepoint and making the others' changes again. The file is committed when the
/// last share ends, so a process that is killed before then leaves it as it was.
class SharedTransaction {
public:
    /// What precedes each transaction, before it takes the file's write lock; what each does first, before any share;
    /// what it does last before it commits, which no share undoes, such as forgetting what the file keeps of runs that
    /// are over; and what follows its end, committed or not, which must not throw.
    struct Bounds {
        std::function<void(Database&)> opens, begins, commits, ends;
    };
    explicit SharedTransaction(Database& database, Bounds bounds = {})
        : m_database(database), m_bounds(std::move(bounds)) {}

    /// Rolls back unless it is committed.
    class Share {
    public:
        /// The first takes the file's write lock.
        explicit Share(SharedTransaction& transaction);
        Share(const Share&) = delete;
        Share& operator=(const Share&) = delete;
        ~Share();

        /// Makes a change of one statement. It may be made again, from copies of the arguments and after the share
        /// has ended, so it must refer to nothing else but the database.
        template <class Change, class... Arguments>
        void Apply(const Change& change, const Arguments&... arguments) {
            m_transaction.RequireIntact();
            std::invoke(change, arguments...);
            if (m_transaction.m_openShares > 1)
                m_transaction.m_changes.push_back({m_id, [=] { std::invoke(change, arguments...); }});
        }

        /// Whether no other share is open, so that a change need not be made again.
        bool Alone() const { return m_transaction.m_openShares == 1; }

        /// The same for any work, which is done wholly or not at all, while the cursors stand still.
        void Restructure(std::function<void(Database&)> work);

        /// From now on the share stands for the whole transaction, as the first share of a run whose other writes
        /// are to land with its own or not at all: ending without committing rolls back what every share wrote,
        /// those that committed too. A share that is not the first is left as it is.
        void Enclose();
        /// The same for a share that is not the first, whose run has taken over the whole transaction: as a change
        /// that is kept apart, to be made again where the transaction does not commit.
        void UndoesAll();

        void Commit();

    private:
        SharedTransaction& m_transaction;
        const int m_id;
        const bool m_first;
        bool m_committed = false, m_encloses = false;
    };

    /// Whether a share is open, whose changes a new share would have to be able to make again.
    bool HasOpenShares() const { return m_openShares > 0; }
    int OpenShares() const { return m_openShares; }
    /// Keeps `companion` until the transaction ends, committed or not, such as what records its changes.
    void KeepWhileOpen(std::shared_ptr<void> companion) { m_companion = std::move(companion); }
    /// How many shares have begun, of which a change is made of as many as it began.
    int SharesBegun() const { return m_nextId; }

private:
    struct NotedChange {
        int share;
        std::function<void()> repeat;
    };

    void RequireIntact() const;
    void Undo(int share);
    void Abandon() noexcept;
    void CommitAll();
    void Ended() noexcept;

    Database& m_database;
    const Bounds m_bounds;
    std::vector<NotedChange> m_changes;
    int m_openShares = 0, m_nextId = 0;
    bool m_holdsCommittedWork = false;
    /// While a share that stands for the whole transaction is open: its end commits or rolls back all.
    bool m_enclosed = false;
    std::shared_ptr<void> m_companion;
};

}  // namespace kessaline::gpkg
