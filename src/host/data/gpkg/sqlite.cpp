#include "host/data/gpkg/sqlite.h"

#include <cstring>
#include <filesystem>
#include <regex>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "host/data/edit_session.h"
#include "host/data/feature_dataset.h"
#include "host/data/files/file.h"
#include "host/data/gpkg/gathered_journal.h"
#include "host/data/gpkg/kernel_failure.h"
#include "platform/call_poll.h"
#include "platform/error.h"
#include "platform/messages.h"

namespace kessaline::gpkg {
namespace {

/// How long to wait for another program to let go of the file.

Statement Prepared(Database& database, StringView sql, Parameters parameters) {
    Statement statement(database, sql);
    for (int at = 1; const Variant& parameter : parameters)
        statement.Bind(at++, parameter);
    return statement;
}

/// What the kernel said of the call behind a failure of the file, or, where it said nothing, which call it was.
String CauseOfFailure(sqlite3* database) {
    if (const int error = KernelFailure::Last())
        return std::strerror(error);
    switch (sqlite3_extended_errcode(database)) {
        case SQLITE_IOERR_READ: return "a read failed";
        case SQLITE_IOERR_SHORT_READ: return "the file ends before what was read";
        case SQLITE_IOERR_WRITE: return "a write failed";
        case SQLITE_IOERR_FSYNC:
        case SQLITE_IOERR_DIR_FSYNC: return "the disk did not take what was written";
        case SQLITE_IOERR_TRUNCATE: return "the file could not be cut to size";
        case SQLITE_IOERR_FSTAT: return "the size of the file could not be read";
        case SQLITE_IOERR_DELETE: return "a file could not be removed";
        case SQLITE_IOERR_LOCK:
        case SQLITE_IOERR_RDLOCK:
        case SQLITE_IOERR_UNLOCK:
        case SQLITE_IOERR_CHECKRESERVEDLOCK: return "the file could not be locked or unlocked";
        case SQLITE_IOERR_CORRUPTFS: return "the file system is damaged";
        default: return {};
    }
}

/// The cause in brackets, or nothing when it is not known.
String FailedCall(sqlite3* database) {
    const String cause = CauseOfFailure(database);
    return cause.empty() ? String() : Format(" ({})", cause);
}

/// "the field name of the table towns", or "the fields a and b of the table towns", of SQLite's "towns.a, towns.b".
String ColumnsNamed(StringView listed) {
    StringArray fields;
    String table;
    for (const String& column : Split(String(listed), ',')) {
        const String trimmed(Trim(column));
        const size_t dot = trimmed.find('.');
        if (dot != String::npos)
            table = trimmed.substr(0, dot);
        fields.push_back(dot == String::npos ? trimmed : trimmed.substr(dot + 1));
    }
    const String named =
        fields.size() == 1
            ? Format("the field {}", fields[0])
            : Format("the fields {} and {}", Join(StringArray(fields.begin(), fields.end() - 1), ", "), fields.back());
    return table.empty() ? named : Format("{} of the table {}", named, table);
}

/// What SQLite refused, in our words: a rule of the file that a row breaks, or a table, column, function or module
/// that a statement, a view or a trigger of the file names and the file lacks. SQLite's own words for anything else.
String RefusalOf(int code, StringView text) {
    const auto after = [&](StringView lead) {
        return text.starts_with(lead) ? std::optional<String>(text.substr(lead.size())) : std::nullopt;
    };
    // SQLite names a table of the main schema as "main.t".
    const auto bare = [](String name) { return name.starts_with("main.") ? name.substr(5) : name; };
    switch (code) {
        case SQLITE_CONSTRAINT_UNIQUE:
        case SQLITE_CONSTRAINT_PRIMARYKEY:
            if (const auto columns = after("UNIQUE constraint failed: "))
                return Format("a row repeats a value of {}, which an index of the file takes once only. Leave out the "
                              "rows whose values are there already, or drop the index",
                              ColumnsNamed(*columns));
            break;
        case SQLITE_CONSTRAINT_NOTNULL:
            if (const auto column = after("NOT NULL constraint failed: "))
                return Format("a row has no value for {}, which takes no null. Give the rows a value there",
                              ColumnsNamed(*column));
            break;
        case SQLITE_CONSTRAINT_CHECK:
            if (const auto check = after("CHECK constraint failed: "))
                return Format("a row holds values that the check \"{}\" of the file refuses", *check);
            break;
        case SQLITE_CONSTRAINT_FOREIGNKEY:
            return "a row refers to a row of another table that is not there, which the file does not allow";
        case SQLITE_CONSTRAINT_TRIGGER: return Format("a trigger of the file refuses the change: {}", text);
        case SQLITE_CONSTRAINT_DATATYPE: {
            // SQLite names the types, the table and the column: "cannot store TEXT value in INTEGER column t.a".
            static const std::regex c_stored(R"(cannot store (\w+) value in (\w+) column (.+)\.([^.]+)$)");
            if (std::match_results<StringView::const_iterator> parts;
                std::regex_search(text.begin(), text.end(), parts, c_stored))
                return Format("a value of the type {} is given to the field {} of the table {}, which the file keeps "
                              "strict: the field takes values of the type {} alone. Give the field values of its type",
                              parts[1].str(), parts[4].str(), bare(parts[3].str()), parts[2].str());
            return "a value is of a type that its column, of a table that the file keeps strict, does not take. Give "
                   "the field values of its type";
        }
        case SQLITE_MISMATCH:
            return "a value is of a type that its column does not take, as where an object ID is no whole number. "
                   "Give the field values of its type";
        case SQLITE_TOOBIG:
            return "a value, or a row, is larger than SQLite takes in one piece (unless it was built otherwise, a "
                   "billion bytes). Leave out such values, or keep them in files beside the data and their paths in "
                   "the table";
        default: break;
    }
    if (const auto table = after("no such table: "))
        return Format("the table {} is read, which the file does not hold: a view of the file may read a table that "
                      "was removed",
                      bare(*table));
    if (const auto column = after("no such column: "))
        return Format("the field {} is read, which its table does not hold: a view of the file may read a field that "
                      "was removed",
                      *column);
    if (const auto function = after("no such function: "))
        return Format("a view or trigger of the file calls the function {}, which only the program that made the file "
                      "provides",
                      *function);
    if (const auto module = after("no such module: "))
        return Format("a table of the file is made by the module {}, which only the program that made the file "
                      "provides, so no other program reads it. Read the file's other tables, or copy that one out "
                      "with the program that made it",
                      *module);
    if (const auto collation = after("no such collation sequence: "))
        return Format("a field or index of the file sorts by the collation {}, which only the program that made the "
                      "file provides. Read it with that program, or copy its rows into a table without that collation",
                      *collation);
    return String(text);
}

/// What lies beside the file at `path` where SQLite keeps a journal, a log or the log's shared memory, and is no
/// file that it can write: "x.gpkg-journal beside it is a folder, ...". Nothing where all is well.
String BesideTheFile(StringView path) {
    const std::pair<const char*, const char*> kept[] = {
        {"-journal", "the journal of the changes under way"},
        {"-wal", "the log of the changes"},
        {"-shm", "what the readers of its log share"},
    };
    for (const auto& [suffix, what] : kept) {
        const String beside = String(path) + suffix;
        struct stat status {};
        if (stat(beside.c_str(), &status) != 0)
            continue;
        const String name = std::filesystem::path(beside).filename().string();
        if (S_ISDIR(status.st_mode))
            return Format(": {} beside it is a folder, where SQLite keeps {} as a file. Remove or rename that folder, "
                          "and run again",
                          name, what);
        if (!S_ISREG(status.st_mode) || access(beside.c_str(), R_OK | W_OK) != 0)
            return Format(": {} beside it, where SQLite keeps {}, is no file that this user may read and write. "
                          "Give this user access to it, and run again",
                          name, what);
    }
    return {};
}

/// What SQLite found damaged on each thread, as any connection of the process read a file: ours, or one of the format
/// library's, which reads a tile on a damaged page as a tile that is not there.
thread_local uint64_t t_damageFound = 0;

void HearLog(void*, int code, const char*) noexcept {
    if ((code & 0xFF) == SQLITE_CORRUPT)
        ++t_damageFound;
}

/// As the library is loaded, before any connection, which SQLite asks of its log and of counting its memory.
[[maybe_unused]] const int c_logHeard = sqlite3_config(SQLITE_CONFIG_LOG, &HearLog, nullptr);
/// Counting its memory makes every allocation of every connection of the process, ours and the format library's and
/// the coordinate library's, take one lock: threads that each write a file of their own waited on it.
[[maybe_unused]] const int c_memoryUncounted = sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);

}  // namespace

uint64_t DamageFoundOnThisThread() {
    return t_damageFound;
}

Statement::Statement(Database& database, StringView sql) : m_database(&database) {
    sqlite3_stmt* handle = nullptr;
    Check(sqlite3_prepare_v2(database.Get(), sql.data(), static_cast<int>(sql.size()), &handle, nullptr));
    m_handle.reset(handle);
}

void Statement::Bind(int at, const Variant& value) {
    switch (value.GetKind()) {
        case Variant::Kind::Null: return BindNull(at);
        case Variant::Kind::Integer: return BindInteger(at, value.Integer());
        case Variant::Kind::Real: return BindReal(at, value.Real());
        case Variant::Kind::Text: return BindText(at, value.Text());
        default: return BindBytes(at, value.Bytes());
    }
}

void Statement::BindText(int at, StringView text) {
    Check(sqlite3_bind_text64(Get(), at, text.empty() ? "" : text.data(), text.size(), SQLITE_STATIC, SQLITE_UTF8));
}

void Statement::BindBytes(int at, Bytes bytes) {
    Check(bytes.empty() ? sqlite3_bind_zeroblob(Get(), at, 0)
                        : sqlite3_bind_blob64(Get(), at, bytes.data(), bytes.size(), SQLITE_STATIC));
}

bool Statement::Step() {
    if (sqlite3_step(Get()) == SQLITE_ROW)
        return true;
    Check(sqlite3_reset(Get()));
    return false;
}

void Statement::Run() {
    while (Step()) {
    }
}

void Statement::Check(int status) const {
    if (status != SQLITE_OK)
        m_database->Fail();
}

void ReadValue(sqlite3_value* stored, Variant& value) {
    switch (sqlite3_value_type(stored)) {
        case SQLITE_INTEGER: value = sqlite3_value_int64(stored); return;
        case SQLITE_FLOAT: value = sqlite3_value_double(stored); return;
        case SQLITE_TEXT: value.SetText(TextOf(stored)); return;
        case SQLITE_BLOB: value.SetBytes(BytesOf(stored)); return;
        default: value = {};
    }
}

Bytes BytesOf(sqlite3_value* stored) {
    const auto* data = static_cast<const uint8_t*>(sqlite3_value_blob(stored));
    return {data, static_cast<size_t>(sqlite3_value_bytes(stored))};
}

StringView TextOf(sqlite3_value* stored) {
    const auto* data = reinterpret_cast<const char*>(sqlite3_value_text(stored));
    return {data, static_cast<size_t>(sqlite3_value_bytes(stored))};
}

Database::Database(const String& location, String path) : m_path(std::move(path)) {
    sqlite3* handle = nullptr;
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
    const int status = sqlite3_open_v2(location.c_str(), &handle, flags, GatheringFileSystem());
    m_handle.reset(handle);
    if (status != SQLITE_OK)
        Fail();
    WaitForLocks(false);
    sqlite3_progress_handler(handle, c_stepsPerPoll, &Database::AskToGoOn, this);
}

int Database::AskToGoOn(void* database) noexcept {
    try {
        PollCall();
        return 0;
    } catch (...) {
        static_cast<Database*>(database)->m_stop = std::current_exception();
        return 1;
    }
}

Database::Scan::Scan(Database& database) : m_database(database) {
    // A little more than a level of a table's tree, which every step goes through, beside the changed pages of a
    // transaction under way, which stay in memory until it commits: the pages that are not changed are let go of.
    // SQLite writes changed pages out once they are nine tenths of its cache, so they are given room beside them.
    constexpr int c_scanKib = 1024;
    if (database.m_scans == 0) {
        int held = 0, highest = 0;
        if (!database.InTransaction() || sqlite3_db_release_memory(database.Get()) != SQLITE_OK ||
            sqlite3_db_status(database.Get(), SQLITE_DBSTATUS_CACHE_USED, &held, &highest, 0) != SQLITE_OK)
            held = 0;
        database.m_scanCache.emplace(database, c_scanKib + held / 1024 * 5 / 4);
    }
    ++database.m_scans;
    m_keepsFewPages = true;
}

Database::Scan::~Scan() {
    if (m_keepsFewPages && --m_database.m_scans == 0)
        m_database.m_scanCache.reset();
}

Database::CacheSize::CacheSize(Database& database, int kib)
    : m_database(database), m_found(database.Value("PRAGMA main.cache_size")) {
    database.Execute(Format("PRAGMA main.cache_size = -{}", kib));
}

Database::CacheSize::~CacheSize() {
    const String restore = Format("PRAGMA main.cache_size = {}", m_found.ToInteger().value_or(-2000));
    sqlite3_exec(m_database.Get(), restore.c_str(), nullptr, nullptr, nullptr);
}

Database::LargeChange::LargeChange(Database& database)
    : m_database(database), m_cache(database, c_onceReadCacheKib), m_spill(database.Value("PRAGMA main.cache_spill")) {
    database.Execute(Format("PRAGMA main.cache_spill = -{}", c_onceReadCacheKib));
}

Database::LargeChange::~LargeChange() {
    // In pages, as it was read.
    const String restore = Format("PRAGMA main.cache_spill = {}", m_spill.ToInteger().value_or(1));
    sqlite3_exec(m_database.Get(), restore.c_str(), nullptr, nullptr, nullptr);
}

void Database::KeepCacheForChanges() {
    if (!m_changesCache)
        m_changesCache.emplace(*this, c_writeCacheKib);
}

namespace {

int WaitForEver(void*, int) {
    sqlite3_sleep(20);
    return 1;
}

int WaitWithinCall(void*, int) {
    if (!MayWaitForLock())
        return 0;
    sqlite3_sleep(20);
    return 1;
}

}  // namespace

void Database::WaitForLocks(bool forever) {
    sqlite3_busy_handler(Get(), forever ? WaitForEver : WaitWithinCall, nullptr);
}

void Database::ReadyForCommit() {
    // A write-ahead log takes the pages without a lock that keeps readers out, and they pass over what it holds until
    // its commit.
    if (EqualsNoCase(Value("PRAGMA main.journal_mode").ToText(), "wal")) {
        if (const int status = sqlite3_db_cacheflush(Get()); status != SQLITE_OK)
            Fail(status);
        return;
    }
    sqlite3_file* file = nullptr;
    if (sqlite3_file_control(Get(), "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK || !file || !file->pMethods)
        return;
    // SQLite itself would take the lock once it writes a page, and keep it until the transaction ends.
    const bool forever = WaitingForLocks::Active();
    for (int status = file->pMethods->xLock(file, SQLITE_LOCK_EXCLUSIVE); status != SQLITE_OK;
         status = file->pMethods->xLock(file, SQLITE_LOCK_EXCLUSIVE)) {
        if ((status & 0xFF) != SQLITE_BUSY || !(forever || MayWaitForLock()))
            Fail(status);
        sqlite3_sleep(20);
    }
    if (sqlite3_file* journal = nullptr;
        sqlite3_file_control(Get(), "main", SQLITE_FCNTL_JOURNAL_POINTER, &journal) == SQLITE_OK && journal &&
        journal->pMethods) {
        sqlite3_int64 size = 0;
        if (const int status = journal->pMethods->xFileSize(journal, &size); status != SQLITE_OK)
            Fail(status);
    }
    sqlite3_int64 size = Value("PRAGMA main.page_count").Integer() * Value("PRAGMA main.page_size").Integer();
    if (const int status = sqlite3_file_control(Get(), "main", c_keepRoom, &size);
        status != SQLITE_OK && status != SQLITE_NOTFOUND)
        Fail(status);
}

bool Database::HasChangesUnderWay() {
    if (!InTransaction())
        return false;
    // SQLite opens the rollback journal as a transaction first changes a page, and closes it at the end, unless it
    // keeps it open from one to the next. Without one, or with a write-ahead log, nothing tells.
    const String mode = Value("PRAGMA main.journal_mode").ToText();
    if (EqualsNoCase(mode, "wal") || EqualsNoCase(mode, "off"))
        return true;
    sqlite3_file* journal = nullptr;
    return sqlite3_file_control(Get(), "main", SQLITE_FCNTL_JOURNAL_POINTER, &journal) != SQLITE_OK || !journal ||
           journal->pMethods;
}

std::vector<Record> Database::Records(StringView sql, Parameters parameters) {
    Statement statement = Prepared(*this, sql, parameters);
    std::vector<Record> records;
    while (statement.Step()) {
        Record& record = records.emplace_back(sqlite3_column_count(statement.Get()));
        for (size_t i = 0; i < record.size(); ++i)
            ReadValue(statement.Column(static_cast<int>(i)), record[i]);
    }
    return records;
}

Variant Database::Value(StringView sql, Parameters parameters) {
    Statement statement = Prepared(*this, sql, parameters);
    Variant value;
    if (statement.Step())
        ReadValue(statement.Column(0), value);
    return value;
}

bool Database::Has(StringView name) {
    return !Value("SELECT 1 FROM main.sqlite_master WHERE name = ? COLLATE NOCASE", {name}).IsNull();
}

void Database::StopReaders() {
    for (Statement* reader : readers)
        reader->Reset();
}

void Database::PlayBackJournal() noexcept {
    const char* file = sqlite3_db_filename(Get(), "main");
    const std::string journal = file ? std::string(file) + "-journal" : std::string();
    if (!file || *file == '\0' || InTransaction() || access(journal.c_str(), F_OK) != 0)
        return;
    // A read of the file plays back a journal that no writer holds.
    StopReaders();
    sqlite3_exec(Get(), "SELECT 1 FROM main.sqlite_master LIMIT 1", nullptr, nullptr, nullptr);
    // SQLite passes over, but does not remove, a journal that the disk had no room to begin, which is empty, and one
    // of a transaction that ended before any page reached the file, whose header it marks as one to play back only
    // then. Only the writer of the file, whose lock this takes, may remove it: another's would be its own journal.
    const auto passedOver = [&journal] {
        char first = 0;
        const int descriptor = open(journal.c_str(), O_RDONLY | O_CLOEXEC);
        const bool isPassedOver = descriptor >= 0 && (read(descriptor, &first, 1) == 0 || first == 0);
        if (descriptor >= 0)
            close(descriptor);
        return isPassedOver;
    };
    if (!passedOver())
        return;
    sqlite3_busy_handler(Get(), nullptr, nullptr);
    if (sqlite3_exec(Get(), "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK) {
        if (passedOver())
            unlink(journal.c_str());
        sqlite3_exec(Get(), "ROLLBACK", nullptr, nullptr, nullptr);
    }
    WaitForLocks(false);
}

void Database::Fail() const {
    Fail(sqlite3_extended_errcode(Get()));
}

void Database::Fail(int code) const {
    const auto failure = [&](StringView cause, HRESULT status = E_FAIL) {
        return Error(Format("{}: {}.", m_path, cause), status);
    };
    // What a call that sets no error of the connection, such as a flush of its pages, failed with has only SQLite's
    // general words.
    const StringView text = code == sqlite3_extended_errcode(Get()) ? sqlite3_errmsg(Get()) : sqlite3_errstr(code);
    switch (code & 0xFF) {
        case SQLITE_INTERRUPT:
            if (m_stop)
                std::rethrow_exception(std::exchange(m_stop, nullptr));
            throw Error::Cancelled();
        case SQLITE_BUSY: throw Error(msg::CannotLockSchema(ShownPath(m_path)).With("The file is locked."));
        case SQLITE_NOMEM: throw std::bad_alloc();
        case SQLITE_NOTADB:
            throw failure(
                "the file is damaged or is no .gpkg. Give a whole .gpkg, such as a copy from before the damage");
        case SQLITE_CORRUPT:
            if (code == SQLITE_CORRUPT_INDEX)
                throw failure("an index of the file does not match its table, as where another program changed the "
                              "table without its indexes. Rebuild the file's indexes, as sqlite3's REINDEX does, or "
                              "give a copy from before the damage");
            throw failure("the file is damaged or cut short. Give a copy from before the damage");
        case SQLITE_FULL: throw DiskFullError(m_path);
        case SQLITE_READONLY:
            if (code == SQLITE_READONLY_DBMOVED)
                throw failure("the file was moved, renamed or removed while it was open. Run again on the file where "
                              "it is now");
            if (const String beside = BesideTheFile(m_path); !beside.empty())
                throw failure("the file cannot be written" + beside, E_ACCESSDENIED);
            if (code == SQLITE_READONLY_RECOVERY || code == SQLITE_READONLY_ROLLBACK ||
                code == SQLITE_READONLY_CANTINIT || code == SQLITE_READONLY_CANTLOCK)
                throw failure("a journal or log that another program left beside the file must be played back before "
                              "it is read, which needs the file and its folder writable. Make them writable, or open "
                              "the file once with the program that wrote it",
                              E_ACCESSDENIED);
            throw failure("the file or its folder is read-only. Make them writable, or write elsewhere",
                          E_ACCESSDENIED);
        case SQLITE_IOERR:
        case SQLITE_CANTOPEN: {
            if (IsNoRoomLeft(KernelFailure::Last()))
                throw DiskFullError(m_path);
            if (const String beside = BesideTheFile(m_path); !beside.empty())
                throw failure("the file cannot be read or written" + beside);
            if ((code & 0xFF) == SQLITE_CANTOPEN)
                throw failure(Format("the file, or the journal that SQLite makes beside it, cannot be opened{}. Check "
                                     "that the file is there and that its folder lets this user make files, and run "
                                     "again",
                                     FailedCall(Get())));
            throw failure(Format("the disk did not carry out a read or a write of the file or of the journal beside "
                                 "it{}. Check the disk, or copy the file to another disk, and run again",
                                 FailedCall(Get())));
        }
        case SQLITE_LOCKED:
            throw failure("one of its tables is still being read by this run where it is to be changed, which SQLite "
                          "does not allow. Run the tool again; should it fail again, copy the data into a new .gpkg");
        case SQLITE_PERM:
            throw failure("the system refused this user the access that the file needs. Give this user access to the "
                          "file and its folder, and run again",
                          E_ACCESSDENIED);
        case SQLITE_AUTH:
            throw failure("the file lets only the logins that it names use it, and this system logs in as none. Copy "
                          "its data into a file without logins, with the program that made it",
                          E_ACCESSDENIED);
        case SQLITE_PROTOCOL:
            throw failure("its file system does not keep the locks that SQLite takes, as some network drives do not. "
                          "Copy the file to a local disk, and run again");
        case SQLITE_NOLFS:
            throw failure("the file is larger than this system's file functions reach. Work on a copy of it on a "
                          "disk of another file system");
        case SQLITE_SCHEMA:
            throw failure("another program changed the tables of the file while this run read them. Run again once "
                          "it has finished");
        default: throw failure(RefusalOf(code, text));
    }
}

Statement& Database::InsertStatement(StringView head, int columns, size_t rows) {
    const std::pair key(String(head), rows);
    if (const auto known = m_inserts.find(key); known != m_inserts.end())
        return known->second;
    const String row = Format("({})", Join(StringArray(columns, "?"), ","));
    return m_inserts.try_emplace(key, *this, Format("{} VALUES {}", head, Join(StringArray(rows, row), ",")))
        .first->second;
}

ScopedFunction::ScopedFunction(Database& database, const char* name, int arguments, void* data, Call call)
    : m_database(data ? database.Get() : nullptr), m_name(name), m_arguments(arguments) {
    if (m_database)
        sqlite3_create_function(m_database, name, arguments, SQLITE_UTF8 | SQLITE_DIRECTONLY, data, call, nullptr,
                                nullptr);
}

ScopedFunction::~ScopedFunction() {
    if (m_database)
        sqlite3_create_function(m_database, m_name, m_arguments, SQLITE_UTF8, nullptr, nullptr, nullptr, nullptr);
}

String FileLocation(StringView path) {
    return "file:" + ReplaceAll(ReplaceAll(ReplaceAll(path, "%", "%25"), "?", "%3F"), "#", "%23");
}

}  // namespace kessaline::gpkg
