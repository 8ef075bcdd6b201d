#include "host/data/gpkg/sqlite.h"

#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

#include "host/data/edit_session.h"
#include "host/data/files/file.h"
#include "host/data/gpkg/gathered_journal.h"
#include "host/data/gpkg/kernel_failure.h"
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

/// What SQLite refused, in our words: a rule of the file that a row breaks, or a table, column or function that a
/// statement, a view or a trigger of the file names and the file lacks. SQLite's own words for anything else.
String RefusalOf(sqlite3* database) {
    const StringView text = sqlite3_errmsg(database);
    const auto after = [&](StringView lead) {
        return text.starts_with(lead) ? std::optional<String>(text.substr(lead.size())) : std::nullopt;
    };
    // SQLite names a table of the main schema as "main.t".
    const auto bare = [](String name) { return name.starts_with("main.") ? name.substr(5) : name; };
    switch (sqlite3_extended_errcode(database)) {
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
        case SQLITE_MISMATCH: return "a value is of a type that its column does not take";
        case SQLITE_TOOBIG: return "a value is larger than the file can hold";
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
    return String(text);
}

}  // namespace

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
    // Counting its memory would make all connections share a lock. This has no effect once SQLite is in use.
    [[maybe_unused]] static const int configured = sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
    sqlite3* handle = nullptr;
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
    const int status = sqlite3_open_v2(location.c_str(), &handle, flags, GatheringFileSystem());
    m_handle.reset(handle);
    if (status != SQLITE_OK)
        Fail();
    WaitForLocks(false);
}

Database::Scan::Scan(Database& database) : m_database(database) {
    // A little more than a level of a table's tree, which every step goes through.
    constexpr const char* c_scanCache = "PRAGMA main.cache_size = -1024";
    if (database.InTransaction())
        return;
    if (database.m_scans == 0) {
        database.m_cacheSize = database.Value("PRAGMA main.cache_size");
        database.Execute(c_scanCache);
    }
    ++database.m_scans;
    m_keepsFewPages = true;
}

Database::Scan::~Scan() {
    if (!m_keepsFewPages || --m_database.m_scans > 0)
        return;
    const String restore = Format("PRAGMA main.cache_size = {}", m_database.m_cacheSize.ToInteger().value_or(-2000));
    sqlite3_exec(m_database.Get(), restore.c_str(), nullptr, nullptr, nullptr);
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
    // A journal that the disk had no room to begin is left empty, which SQLite passes over but does not remove. Only
    // the writer of the file, whose lock this takes, may remove it: another's would be its own journal.
    struct stat status {};
    if (stat(journal.c_str(), &status) != 0 || status.st_size != 0 ||
        sqlite3_exec(Get(), "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK)
        return;
    if (stat(journal.c_str(), &status) == 0 && status.st_size == 0)
        unlink(journal.c_str());
    sqlite3_exec(Get(), "ROLLBACK", nullptr, nullptr, nullptr);
}

void Database::Fail() const {
    const auto failure = [&](StringView cause, HRESULT status = E_FAIL) {
        return Error(Format("{}: {}.", m_path, cause), status);
    };
    switch (sqlite3_errcode(Get())) {
        case SQLITE_BUSY: throw Error(msg::CannotLockSchema(m_path).With("The file is locked."));
        case SQLITE_NOMEM: throw std::bad_alloc();
        case SQLITE_NOTADB:
            throw failure(
                "the file is damaged or is no .gpkg. Give a whole .gpkg, such as a copy from before the damage");
        case SQLITE_CORRUPT: throw failure("the file is damaged or cut short. Give a copy from before the damage");
        case SQLITE_FULL: throw DiskFullError(m_path);
        case SQLITE_READONLY:
            throw failure("the file or its folder is read-only. Make them writable, or write elsewhere",
                          E_ACCESSDENIED);
        case SQLITE_IOERR:
        case SQLITE_CANTOPEN:
            if (IsNoRoomLeft(KernelFailure::Last()))
                throw DiskFullError(m_path);
            throw failure(sqlite3_errmsg(Get()) + FailedCall(Get()));
        default: throw failure(RefusalOf(Get()));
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

String FileLocation(StringView path) {
    return "file:" + ReplaceAll(ReplaceAll(ReplaceAll(path, "%", "%25"), "?", "%3F"), "#", "%23");
}

}  // namespace kessaline::gpkg
