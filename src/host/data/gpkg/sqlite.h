#pragma once

#include <exception>
#include <map>
#include <memory>
#include <set>

#include <sqlite3.h>

#include "platform/variant.h"

namespace kessaline::gpkg {

class Database;

using Bytes = std::span<const uint8_t>;
using Parameters = std::initializer_list<Variant>;
using Record = std::vector<Variant>;

/// A prepared statement. Parameters count from 1 and columns from 0.
class Statement {
public:
    Statement(Database& database, StringView sql);

    void BindNull(int at) { Check(sqlite3_bind_null(Get(), at)); }
    void BindInteger(int at, int64_t value) { Check(sqlite3_bind_int64(Get(), at, value)); }
    void BindReal(int at, double value) { Check(sqlite3_bind_double(Get(), at, value)); }
    /// These do not copy, so the value must last until the statement has run. A date is not accepted.
    void Bind(int at, const Variant& value);
    void BindText(int at, StringView text);
    /// The most bytes that a text or blob of this statement's database may hold.
    int64_t LengthLimit() const { return sqlite3_limit(sqlite3_db_handle(Get()), SQLITE_LIMIT_LENGTH, -1); }
    void BindBytes(int at, Bytes bytes);

    /// False, and ready to run again, at the end of the rows.
    bool Step();
    /// Runs it to its end.
    void Run();
    void Reset() { sqlite3_reset(Get()); }
    bool IsRunning() const { return sqlite3_stmt_busy(Get()); }

    /// Valid until the next step.
    sqlite3_value* Column(int column) const { return sqlite3_column_value(Get(), column); }
    int64_t Integer(int column) const { return sqlite3_column_int64(Get(), column); }
    sqlite3_stmt* Get() const { return m_handle.get(); }

private:
    void Check(int status) const;

    Database* m_database;
    std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> m_handle{nullptr, sqlite3_finalize};
};

/// A value as it is stored. `ReadValue` reuses the memory of `value`.
void ReadValue(sqlite3_value* stored, Variant& value);
/// How often SQLite has found a file damaged on this thread so far, as any connection of the process read it, also
/// those of the format library, which passes over some of that without a word.
uint64_t DamageFoundOnThisThread();
Bytes BytesOf(sqlite3_value* stored);
StringView TextOf(sqlite3_value* stored);

/// The pages that a connection keeps for its queries: 16 MiB.
inline constexpr const char* c_queryCache = "PRAGMA cache_size = -16384";
/// The pages that a statement reading each page once keeps, as SQLite's default has it: 2 MiB, reused as it goes.
inline constexpr int c_onceReadCacheKib = 2048;
/// Within a transaction of ours that writes, the pages that it changes wait in memory for its commit, up to 16 MiB:
/// beyond that SQLite writes them to the file, and from then on a kill leaves the journal to be played back before the
/// file can be read. What the transaction reads takes what the changed pages leave of its cache (below), so that a run
/// that reads its inputs within it, as one writing into the file of its inputs does, keeps at most this much of them
/// too. Neither a larger threshold (up to 256 MiB) nor this one made any of the runs measured faster or slower: a new
/// table's pages go to the file once either way, and a page changed again after it went there is read back from the
/// system's own cache of the file.
inline constexpr const char* c_writeSpill = "PRAGMA cache_spill = -16384";
inline constexpr int c_writeSpillKib = 16384;
/// The cache of such a transaction: the changed pages, and 2 MiB beside them for the upper pages of the tables that its
/// statements go through. SQLite's limit counts both, and once the changed pages reach it, each page read takes the
/// place of the one read before it, so that every statement that finds a row from the top of its table, such as an
/// update of a row by its id, reads the upper pages of the table from the file again. The pages read may take what the
/// changed pages leave of it.
inline constexpr int c_writeCacheKib = c_writeSpillKib + 2048;
/// Outside such a transaction changed pages go to the file once they fill the cache, as SQLite's default has it.
inline constexpr const char* c_querySpill = "PRAGMA cache_spill = 1";

/// A connection, for one thread at a time. Every failure throws with the path and the cause.
class Database {
public:
    /// Opens an existing file, for writing too if it allows that. `path` is how messages call it.
    Database(const String& location, String path);
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    const String& Path() const { return m_path; }
    sqlite3* Get() const { return m_handle.get(); }
    bool InTransaction() const { return !sqlite3_get_autocommit(Get()); }
    /// Whether the file has changed in the connection's transaction, so that another connection would read it
    /// otherwise; also where that cannot be told.
    bool HasChangesUnderWay();
    /// Whether a lock that another connection holds is waited for as long as it takes, instead of within the time that
    /// a call of a tool waits in all (`MayWaitForLock`).
    void WaitForLocks(bool forever);
    /// Within a write transaction, readies the file for its commit while somebody can still be told that it cannot
    /// be: takes the lock that writing the file needs, which keeps other programs from reading it until the
    /// transaction ends, writes what the journal holds back and has the disk keep room for what the file grows by.
    /// The file's pages still wait: once one of them is written, the journal must be played back before the file can
    /// be read, which a program that may only read it cannot do.
    void ReadyForCommit();

    /// These take one statement.
    void Execute(StringView sql, Parameters parameters = {}) { Records(sql, parameters); }
    /// Runs `work` in a transaction of its own, begun by `begin`, and commits it; where `work` or the commit throws,
    /// rolls the transaction back and passes the failure on. "BEGIN IMMEDIATE" takes the file's write lock at once, so
    /// that nobody writes the file between what `work` reads of it and what it writes.
    template <class Work>
    void Transact(Work&& work, StringView begin = "BEGIN IMMEDIATE") {
        Execute(begin);
        try {
            work();
            Execute("COMMIT");
        } catch (...) {
            sqlite3_exec(Get(), "ROLLBACK", nullptr, nullptr, nullptr);
            throw;
        }
    }
    std::vector<Record> Records(StringView sql, Parameters parameters = {});
    /// The first value of the result; null when it has no row.
    Variant Value(StringView sql, Parameters parameters = {});
    /// Whether there is a table, view, index or trigger of this name.
    bool Has(StringView name);

    /// Runs `head` with " VALUES " for `count` rows, many at a time, which halves the cost of each.
    /// `bind(statement, firstParameter, row)` gives a row its values.
    template <class Bind>
    void InsertRows(StringView head, int columns, size_t count, Bind&& bind) {
        const size_t most = RowsPerInsert(columns);
        for (size_t row = 0; row < count;) {
            const size_t rows = count - row >= most ? most : 1;
            Statement& insert = InsertStatement(head, columns, rows);
            while (count - row >= rows) {
                for (size_t i = 0; i < rows; ++i)
                    bind(insert, static_cast<int>(1 + i * columns), row++);
                insert.Run();
            }
        }
    }
    /// How many rows `InsertRows` puts into one statement: more of them where they are narrow.
    static constexpr size_t RowsPerInsert(int columns) {
        return std::max(c_rowsPerInsert, c_valuesPerInsert / static_cast<size_t>(std::max(columns, 1)));
    }
    static constexpr size_t c_rowsPerInsert = 16, c_valuesPerInsert = 160;

    /// SQLite neither drops a table nor ends a transaction cleanly while a statement is running. So those of cursors
    /// are listed here to be stopped beforehand, and take up their work again where they left it.
    std::set<Statement*> readers;
    void StopReaders();

    /// After a failure of its file, such as a full disk, or a process that was killed, SQLite leaves the rollback
    /// journal of the transaction for the next reader to play back, and until then the file can be read only by a
    /// program that may write it. Outside a transaction this plays it back at once, so that the file is whole as the
    /// connection leaves it, and removes a journal that SQLite passes over.
    void PlayBackJournal() noexcept;

    /// While one lives, the connection keeps few pages: a scan that reads a table through once would otherwise fill
    /// its cache with pages that are not read again, each of them memory that the system must first hand over. Within
    /// a transaction, whose changed pages the cache holds, it keeps those held as it begins beside them, so it is for
    /// scans of a table that nothing changes meanwhile (`Cursor::ReadInBatches`).
    class Scan {
    public:
        explicit Scan(Database& database);
        ~Scan();
        Scan(const Scan&) = delete;
        Scan& operator=(const Scan&) = delete;

    private:
        Database& m_database;
        bool m_keepsFewPages = false;
    };

    /// While one lives, the cache of the main database holds `kib` KiB of pages; then it has the size that it had.
    class CacheSize {
    public:
        CacheSize(Database& database, int kib);
        ~CacheSize();
        CacheSize(const CacheSize&) = delete;
        CacheSize& operator=(const CacheSize&) = delete;

    private:
        Database& m_database;
        Variant m_found;
    };

    /// While one lives, a change that is known to be larger than the changed pages that a transaction of ours keeps
    /// for its commit (`c_writeSpill`) goes to the file as it is made, as it would from there on anyway: the cache and
    /// its changed pages hold `c_onceReadCacheKib` as a scan's do, so that a large copy, the sorting of its indexes and
    /// its spatial index take little memory. Then both are as they were.
    class LargeChange {
    public:
        explicit LargeChange(Database& database);
        ~LargeChange();
        LargeChange(const LargeChange&) = delete;
        LargeChange& operator=(const LargeChange&) = delete;

    private:
        Database& m_database;
        CacheSize m_cache;
        Variant m_spill;
    };

    /// From the start of a transaction of ours that writes to its end: the cache for its changes (`c_writeCacheKib`),
    /// after which the cache has the size that it had.
    void KeepCacheForChanges();
    void EndCacheForChanges() noexcept { m_changesCache.reset(); }

    /// Throws what the connection's last call failed with, or the code given, in our words with what to do.
    [[noreturn]] void Fail() const;
    [[noreturn]] void Fail(int code) const;

private:
    Statement& InsertStatement(StringView head, int columns, size_t rows);
    /// A long statement, such as the copy of a staged table into its store or the building of an index, asks the
    /// call's poll every so many of its steps (`PollCall`), and stops with what that throws.
    static int AskToGoOn(void* database) noexcept;
    static constexpr int c_stepsPerPoll = 100000;

    String m_path;
    std::unique_ptr<sqlite3, int (*)(sqlite3*)> m_handle{nullptr, sqlite3_close_v2};
    std::map<std::pair<String, size_t>, Statement> m_inserts;
    /// Of the scans that keep few pages, and the cache that they keep while the first of them lives on.
    int m_scans = 0;
    std::optional<CacheSize> m_scanCache;
    std::optional<CacheSize> m_changesCache;
    /// What the poll threw that stopped the last statement.
    mutable std::exception_ptr m_stop;
};

/// A file's path as the start of a location for `Database`, to which "?option=value" may be added.
String FileLocation(StringView path);

/// A function of SQL's that a statement of ours calls, known to the connection while this lives: `call` gets `data`
/// through `sqlite3_user_data`. Without `data` it makes nothing known.
class ScopedFunction {
public:
    using Call = void (*)(sqlite3_context*, int, sqlite3_value**);
    ScopedFunction(Database& database, const char* name, int arguments, void* data, Call call);
    ScopedFunction(const ScopedFunction&) = delete;
    ScopedFunction& operator=(const ScopedFunction&) = delete;
    ~ScopedFunction();

private:
    sqlite3* m_database;
    const char* m_name;
    int m_arguments;
};

}  // namespace kessaline::gpkg
