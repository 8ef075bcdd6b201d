#pragma once

#include <atomic>
#include <cstdint>

namespace kessaline {

enum class DataOperation {
    Read,   ///< a cursor is asked for a row, or a file of a dataset is read to be copied as it is
    Write,  ///< a row is inserted, updated or deleted, a schema is changed, or a writer, an edit session or a copy
            ///< of files commits
};

/// Lets a test prove that a tool survives bad luck: while it lives, the `nth` operation of one kind, counted from 1
/// over all tables of the process, throws an `Error`. Raise `nth` until `HasFired` stays false to try every one.
class InjectedFault {
public:
    InjectedFault(DataOperation operation, int64_t nth);
    InjectedFault(const InjectedFault&) = delete;
    InjectedFault& operator=(const InjectedFault&) = delete;
    ~InjectedFault();

    bool HasFired() const { return m_seen >= m_nth; }
    /// How many operations of its kind there have been so far.
    int64_t Seen() const { return m_seen; }

    /// Called by the data layer before each operation.
    static void Check(DataOperation operation);

private:
    DataOperation m_operation;
    int64_t m_nth;
    std::atomic<int64_t> m_seen = 0;
    InjectedFault* m_outer;
};

}  // namespace kessaline
