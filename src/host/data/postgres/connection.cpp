#include "host/data/postgres/connection.h"

#include <mutex>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "host/data/catalog.h"
#include "host/data/feature_dataset.h"
#include "host/data/read_notices.h"
#include "platform/carried_state.h"
#include "platform/messages.h"

namespace kessaline {
namespace {

constexpr size_t c_maxIdleSessions = 4;
constexpr int c_maxChangesUnderWay = 500;
constexpr StringView c_lockNotAvailable = "55P03";

/// Times are read and written without a zone, as UTC. A lock that another holds is an error, not a long wait. The
/// statements that join versions' rows look costly to the planner, which would spend longer compiling them to machine
/// code than running them.
constexpr const char* c_sessionSettings =
    "SET TimeZone = 'UTC'; SET DateStyle = ISO; SET standard_conforming_strings = on; SET lock_timeout = '3s'; "
    "SET extra_float_digits = 3; SET cursor_tuple_fraction = 1; SET jit = off";

struct IdleSessions {
    std::mutex mutex;
    /// A forked process must not speak on its parent's sockets.
    std::multimap<std::pair<pid_t, ConnectionProperties>, std::unique_ptr<Connection>> sessions;
};

IdleSessions& Idle() {
    static IdleSessions& idle = *new IdleSessions;
    return idle;
}

/// What the server says of a failure, by the fields of its report.
struct ServerReport {
    StringView state, primary, detail, table, column, constraint;
    /// Of a domain's check, which no table has.
    StringView type;
};

/// "the field name of the table owners", of what the report names.
String FieldOfTable(StringView field, const ServerReport& report) {
    if (report.table.empty())
        return Format("the field {}", field);
    return Format("the field {} of the table {}", field, report.table);
}

/// The key of a report on a key, "Key (a, b)=(1, x) already exists.": "the fields a and b of the table t".
String KeyOfReport(const ServerReport& report) {
    const size_t open = report.detail.find("Key ("), close = report.detail.find(")=(");
    if (open == StringView::npos || close == StringView::npos || close < open)
        return report.table.empty() ? String("a key") : Format("a key of the table {}", report.table);
    StringArray fields;
    for (const String& field : Split(String(report.detail.substr(open + 5, close - open - 5)), ','))
        fields.push_back(String(Trim(field)));
    if (fields.size() == 1)
        return FieldOfTable(fields[0], report);
    const String named =
        Format("the fields {} and {}", Join(StringArray(fields.begin(), fields.end() - 1), ", "), fields.back());
    return report.table.empty() ? named : Format("{} of the table {}", named, report.table);
}

/// What the server refused, in our words, where its SQLSTATE says what: a rule of a table that a row breaks, a right
/// that the user lacks, a table or field that is not there, a value that its field cannot take. Empty for others.
String RefusalOf(const ServerReport& report) {
    const StringView state = report.state;
    // The server's primary text names what it lacks in double quotes: relation "x" does not exist.
    const auto quoted = [&] {
        const size_t open = report.primary.find('"'), close = report.primary.rfind('"');
        return open == StringView::npos || close <= open ? String()
                                                         : String(report.primary.substr(open + 1, close - open - 1));
    };
    if (state == "23505")
        return Format(
            "a row repeats a value of {}, which the index {} takes once only. Leave out the rows whose values "
            "are there already, or drop the index",
            KeyOfReport(report), report.constraint);
    if (state == "23502")
        return Format("a row has no value for {}, which takes no null. Give the rows a value there",
                      FieldOfTable(report.column, report));
    if (state == "23514")
        return report.table.empty() ? Format("a row holds a value that the check {} of the type {} refuses",
                                             report.constraint, report.type)
                                    : Format("a row holds values that the check {} of the table {} refuses",
                                             report.constraint, report.table);
    if (state == "23503")
        return report.detail.find("still referenced") != StringView::npos
                   ? Format("rows of the table {} refer to a row that the change would delete or change, which their "
                            "foreign key {} does not allow. Delete or change those rows first",
                            report.table, report.constraint)
                   : Format("a row refers, by {}, to a row of another table that is not there, which the foreign key "
                            "{} does not allow",
                            KeyOfReport(report), report.constraint);
    if (state == "42501")
        return "the user of the connection has not the right to do that. Ask the owner of the data, or an "
               "administrator, to give it (Change Privileges)";
    if (state == "42P01")
        return Format("the table {} is read, which the database does not hold, or not where the user looks for it",
                      quoted());
    if (state == "42703")
        return Format("the field {} is read, which its table does not hold", quoted());
    if (state == "22001")
        return "a value is longer than its field takes. Make the field longer, or the value shorter";
    if (state == "22P02" || state == "22007" || state == "22008" || state == "22003")
        return "a value is not one that its field takes: it is of another type, or beyond the field's range";
    return {};
}

/// On one line, each of its lines ended as a sentence: the client library says what failed on one line and what may be
/// wrong on the next.
String Sentence(StringView text) {
    StringArray lines;
    for (const String& part : Split(Trim(text), '\n')) {
        String line(Trim(part));
        if (line.empty())
            continue;
        if (!line.ends_with('.') && !line.ends_with('?') && !line.ends_with('!') && !line.ends_with(':'))
            line += '.';
        lines.push_back(std::move(line));
    }
    return Join(lines, " ");
}

/// Where libpq looks for passwords: PGPASSFILE, else .pgpass in $HOME, else in the home folder that the account
/// database gives the process's user, so that a run whose HOME is not that folder (a container, sudo -E, a CI runner)
/// takes the file that every other client of the server takes.
String PasswordFilePath() {
    if (const char* named = std::getenv("PGPASSFILE"); named && *named)
        return named;
    if (const char* home = std::getenv("HOME"); home && *home)
        return Format("{}/.pgpass", home);
    const passwd* const user = getpwuid(geteuid());
    return user && user->pw_dir ? Format("{}/.pgpass", user->pw_dir) : String();
}

/// A path that names no file, for libpq reads none then and says nothing.
constexpr const char* c_noPasswordFile = "/dev/null/no-password-file";

/// The password file to give libpq, which takes a password from it only where none is given. libpq leaves out a file
/// that others may read, saying so in its own words on the standard error at each connection; that is checked here
/// instead and said once in a run, and such a file is not given to libpq at all.
String PasswordFileFor(const ConnectionProperties& properties) {
    const char* const environment = std::getenv("PGPASSWORD");
    const String path = PasswordFilePath();
    struct stat status {};
    if (!properties.password.empty() || (environment && *environment) || path.empty() ||
        stat(path.c_str(), &status) != 0)
        return path;
    if (!S_ISREG(status.st_mode)) {
        ReadNotices::PostToRun(
            {0, Format("The password file {} is no plain file, so no password is taken from it.", path)});
        return c_noPasswordFile;
    }
    if ((status.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        ReadNotices::PostToRun({0, Format("Others than its owner may use the password file {} (its rights are {:04o}), "
                                          "so no password is taken from it. Make it its owner's alone (chmod 600 {}).",
                                          path, status.st_mode & 07777, path)});
        return c_noPasswordFile;
    }
    return path;
}

/// The text between `before` and the next `after` in `text`, or empty.
StringView Between(StringView text, StringView before, StringView after) {
    const size_t start = text.find(before);
    if (start == StringView::npos)
        return {};
    const StringView rest = text.substr(start + before.size());
    return rest.substr(0, std::min(rest.find(after), rest.size()));
}

/// Why connecting failed, in our words, from what libpq says of it: what the server answered follows "failed: " on
/// the line of each address that was tried, and where a password that the server refused came from.
String LoginFailure(PGconn* session, const ConnectionProperties& properties, const String& passwordFile) {
    const StringView text = Pq().errorMessage(session);
    const StringView host = Pq().host(session) ? Pq().host(session) : "",
                     port = Pq().port(session) ? Pq().port(session) : "";
    const StringView user = Pq().user(session) ? Pq().user(session) : "";
    // Within a sentence, and at its end.
    const String place = host.starts_with('/') ? Format("on the socket folder {}, port {}", host, port)
                                               : Format("on the host {}, port {}", host, port);
    const String where = place + ',';
    const auto has = [&](StringView part) { return text.find(part) != StringView::npos; };
    if (has("password authentication failed")) {
        const StringView file = Between(text, "password retrieved from file \"", "\"");
        const String check = !file.empty() ? Format("Check the line for {} in the password file {}, or "
                                                    "give the connection its password.",
                                                    user, file)
                             : !properties.password.empty() ? String("Check the password given for the connection.")
                                                            : String("Check the password in PGPASSWORD.");
        return Format("The server {} refused the login of the role {}: the password is wrong. {}", where, user, check);
    }
    if (has("no password supplied"))
        return Format("The server {} asks for the password of the role {}, and none was given. Give the connection "
                      "its password, or add a line for {} to the password file {}.",
                      where, user, user, passwordFile == c_noPasswordFile ? PasswordFilePath() : passwordFile);
    if (has("server closed the connection unexpectedly"))
        return Format("The server {} closed the connection before the login of {} ended: it stopped, or turned the "
                      "session away, and its log says why.",
                      where, user);
    if (has("could not translate host name"))
        return Format("No host is known by the name {}. Check the server of the connection.", host);
    if (has("timeout expired"))
        return Format("The server {} did not answer in time. Check that it runs and may be reached from here.", where);
    // The answer to the last address tried.
    const size_t failed = text.rfind("failed: ");
    StringView answer = failed == StringView::npos ? text : text.substr(failed + 8);
    if (answer.starts_with("FATAL:")) {
        answer.remove_prefix(6);
        if (has(Format("role \"{}\" does not exist", user)))
            return Format("The server {} has no role {}. Connect as a role that it has, or make this one first: Create "
                          "Database User makes a user, Create Enterprise Geodatabase and Create Spatial Type make the "
                          "administrator brv, and a superuser makes any in SQL (CREATE ROLE {} LOGIN PASSWORD '...').",
                          where, user, user);
        return Format("The server {} refused the login of the role {} to the database {}: {}", where, user,
                      properties.database.empty() ? user : StringView(properties.database), Sentence(answer));
    }
    if (has("Connection refused") || has("No such file or directory"))
        return Format("No server answers {}. Check the server and port of the connection, and that the server runs.",
                      place);
    return Sentence(answer);
}

PGconn* Connect(const ConnectionProperties& properties, const String& passwordFile) {
    const String timeout = properties.connectTimeout > 0      ? std::to_string(properties.connectTimeout)
                           : std::getenv("PGCONNECT_TIMEOUT") ? String()
                                                              : String("15");
    const std::pair<const char*, const char*> settings[] = {
        {"host", properties.host.c_str()},
        {"port", properties.port.c_str()},
        {"dbname", properties.database.c_str()},
        {"user", properties.user.c_str()},
        // Empty leaves it to ~/.pgpass and PGPASSWORD.
        {"password", properties.password.c_str()},
        {"passfile", passwordFile.c_str()},
        {"client_encoding", "UTF8"},
        {"fallback_application_name", "kessaline"},
        {"connect_timeout", timeout.c_str()},
        {"keepalives_idle", "30"},
        {nullptr, nullptr},
    };
    std::vector<const char*> keys, values;
    for (const auto& [key, value] : settings) {
        keys.push_back(key);
        values.push_back(value);
    }
    return Pq().connectdbParams(keys.data(), values.data(), false);
}

std::vector<const char*> Pointers(const SqlParameters& parameters) {
    std::vector<const char*> pointers;
    for (const std::optional<String>& parameter : parameters)
        pointers.push_back(parameter ? parameter->c_str() : nullptr);
    return pointers;
}

}  // namespace

ConnectionPtr Connection::Borrow(const ConnectionProperties& properties, const String& path) {
    if (WorkspaceReuseGuard::IsActive())
        return std::make_shared<Connection>(properties, path);
    const std::pair key(getpid(), properties);
    std::unique_ptr<Connection> session;
    for (const std::scoped_lock lock(Idle().mutex); auto node = Idle().sessions.extract(key);) {
        if (node.mapped()->IsAlive()) {
            session = std::move(node.mapped());
            session->m_path = path;
            break;
        }
    }
    if (!session)
        session = std::make_unique<Connection>(properties, path);
    return {session.release(), [key](Connection* returned) {
                std::unique_ptr<Connection> owned(returned);
                const bool reusable = owned->MakeIdle();
                const std::scoped_lock lock(Idle().mutex);
                if (reusable && Idle().sessions.count(key) < c_maxIdleSessions)
                    Idle().sessions.emplace(key, std::move(owned));
            }};
}

void Connection::CloseIdle(const std::optional<ConnectionProperties>& only) {
    std::vector<std::unique_ptr<Connection>> closing;
    const std::scoped_lock lock(Idle().mutex);
    for (auto at = Idle().sessions.begin(); at != Idle().sessions.end();) {
        if (!only || at->first.second == *only) {
            closing.push_back(std::move(at->second));
            at = Idle().sessions.erase(at);
        } else {
            ++at;
        }
    }
}

Connection::Connection(const ConnectionProperties& properties, String path)
    : m_session(nullptr, Pq().finish), m_path(std::move(path)) {
    const String passwordFile = PasswordFileFor(properties);
    m_session.reset(Connect(properties, passwordFile));
    if (Pq().status(m_session.get()) != CONNECTION_OK)
        throw Error(msg::CannotOpen(ShownPath(m_path)).With(LoginFailure(m_session.get(), properties, passwordFile)));
    Pq().setNoticeProcessor(
        m_session.get(), [](void*, const char*) {}, nullptr);
    Checked(Pq().exec(m_session.get(), c_sessionSettings));
}

Connection::~Connection() {
    if (m_ahead)
        Pq().clear(m_ahead->result.get());
}

bool Connection::IsAlive() {
    Settle();
    return Pq().resultStatus(SqlResult(Pq().exec(m_session.get(), "")).Get()) == PGRES_EMPTY_QUERY;
}

bool Connection::MakeIdle() noexcept {
    try {
        m_enclosure = Enclosure::None;
        m_parts.clear();
        m_cursors.clear();
        Settle();
        m_arrived.clear();
        if (Pq().transactionStatus(m_session.get()) != PQTRANS_IDLE || m_changesUnderWay > 0)
            Run("ROLLBACK");
        if (!std::exchange(m_prepared, {}).empty())
            Run("DEALLOCATE ALL");
        return true;
    } catch (const Error&) {
        // Closing the session rolls back as well.
        return false;
    }
}

Error Connection::Failure(const PGresult* result) const {
    const auto part = [&](int code) {
        return StringView(Pq().resultErrorField(result, code) ? Pq().resultErrorField(result, code) : "");
    };
    if (part(PG_DIAG_SQLSTATE) == c_lockNotAvailable)
        return Error(msg::CannotLockSchema("a table of " + ShownPath(m_path)));
    const bool isClosed = Pq().status(m_session.get()) != CONNECTION_OK;
    // libpq's own account of a session that the server ended says only that the server may have crashed.
    String cause =
        part(PG_DIAG_MESSAGE_PRIMARY).empty()
            ? (isClosed ? String("the server closed it: it stopped, or ended the session, and its log says why.")
                        : Sentence(Pq().errorMessage(m_session.get())))
            : Sentence(part(PG_DIAG_MESSAGE_PRIMARY));
    if (!part(PG_DIAG_MESSAGE_DETAIL).empty())
        cause += ' ' + Sentence(part(PG_DIAG_MESSAGE_DETAIL));
    const bool isLost = isClosed || part(PG_DIAG_SEVERITY_NONLOCALIZED) == "FATAL";
    if (isLost)
        return Error(Format("The connection to {} was lost: {}", ShownPath(m_path), cause));
    const String refusal = RefusalOf({.state = part(PG_DIAG_SQLSTATE),
                                      .primary = part(PG_DIAG_MESSAGE_PRIMARY),
                                      .detail = part(PG_DIAG_MESSAGE_DETAIL),
                                      .table = part(PG_DIAG_TABLE_NAME),
                                      .column = part(PG_DIAG_COLUMN_NAME),
                                      .constraint = part(PG_DIAG_CONSTRAINT_NAME),
                                      .type = part(PG_DIAG_DATATYPE_NAME)});
    if (refusal.empty())
        return Error(Format("The database of {} reports: {}", ShownPath(m_path), cause));
    // The server's own words stay beside ours: they say which row or value, and its code which cause.
    return Error(Format("The database of {} refuses it: {}. In the server's words ({}): {}", ShownPath(m_path), refusal,
                        part(PG_DIAG_SQLSTATE), cause));
}

SqlResult Connection::Checked(PGresult* result) const {
    return Checked(SqlResult(result));
}

SqlResult Connection::Checked(SqlResult result) const {
    const ExecStatusType status = Pq().resultStatus(result.Get());
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK && status != PGRES_COPY_IN)
        throw Failure(result.Get());
    return result;
}

void Connection::Settle() {
    if (!m_ahead)
        return;
    const SqlResult& arrived = m_arrived[m_ahead->ticket] = SqlResult(m_ahead->result.get());
    m_ahead.reset();
    // What it failed of would make the next statement fail as well, with a message of no use.
    const ExecStatusType status = Pq().resultStatus(arrived.Get());
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK)
        throw Failure(arrived.Get());
}

int64_t Connection::RunAhead(const String& statement) {
    const std::scoped_lock use(m_use);
    Settle();
    AwaitChanges();
    Note(statement);
    const int64_t ticket = ++m_lastTicket;
    m_ahead = Ahead{.ticket = ticket,
                    .result = std::async(std::launch::async, Carried([session = m_session.get(), statement] {
                                             return Pq().execParams(session, statement.c_str(), 0, nullptr, nullptr,
                                                                    nullptr, nullptr, 1);
                                         }))};
    return ticket;
}

SqlResult Connection::TakeAhead(int64_t ticket) {
    const std::scoped_lock use(m_use);
    if (m_ahead && m_ahead->ticket == ticket) {
        const SqlResult result(m_ahead->result.get());
        m_ahead.reset();
        return Checked(result);
    }
    const auto arrived = m_arrived.find(ticket);
    if (arrived == m_arrived.end())
        throw Error(Format("A result of {} was asked for twice.", ShownPath(m_path)), E_UNEXPECTED);
    const SqlResult result = std::move(arrived->second);
    m_arrived.erase(arrived);
    return Checked(result);
}

void Connection::DropAhead(int64_t ticket) {
    const std::scoped_lock use(m_use);
    if (m_ahead && m_ahead->ticket == ticket) {
        const SqlResult unread(m_ahead->result.get());
        m_ahead.reset();
    }
    m_arrived.erase(ticket);
}

SqlResult Connection::Execute(const String& statement, const SqlParameters& parameters, bool binary) {
    const std::scoped_lock use(m_use);
    Settle();
    AwaitChanges();
    Note(statement);
    return Checked(Pq().execParams(m_session.get(), statement.c_str(), static_cast<int>(parameters.size()), nullptr,
                                   Pointers(parameters).data(), nullptr, nullptr, binary));
}

SqlResult Connection::Describe(const String& statement) {
    const std::scoped_lock use(m_use);
    Settle();
    AwaitChanges();
    Checked(Pq().prepare(m_session.get(), "", statement.c_str(), 0, nullptr));
    return Checked(Pq().describePrepared(m_session.get(), ""));
}

void Connection::Copy(const String& statement, StringView rows) {
    const std::scoped_lock use(m_use);
    constexpr size_t c_messageSize = 1 << 20;
    Run(statement);
    for (size_t at = 0; at < rows.size(); at += c_messageSize) {
        const StringView piece = rows.substr(at, c_messageSize);
        if (Pq().putCopyData(m_session.get(), piece.data(), static_cast<int>(piece.size())) != 1)
            break;
    }
    Pq().putCopyEnd(m_session.get(), nullptr);
    PGresult* const outcome = Pq().getResult(m_session.get());
    while (Pq().status(m_session.get()) == CONNECTION_OK && SqlResult(Pq().getResult(m_session.get())).Get()) {
    }
    if (Pq().resultStatus(Checked(outcome).Get()) != PGRES_COMMAND_OK)
        throw Failure(nullptr);
}

void Connection::ChangeOneRow(const String& statement, const SqlParameters& parameters, StringView table) {
    const std::scoped_lock use(m_use);
    Settle();
    if (m_changesUnderWay == c_maxChangesUnderWay || !m_prepared.contains(statement))
        AwaitChanges();
    Note(statement);
    if (!m_prepared.contains(statement)) {
        const String name = Format("change{}", m_prepared.size());
        Checked(Pq().prepare(m_session.get(), name.c_str(), statement.c_str(), 0, nullptr));
        m_prepared[statement] = name;
    }
    if (!Pq().enterPipelineMode(m_session.get()) ||
        !Pq().sendQueryPrepared(m_session.get(), m_prepared[statement].c_str(), static_cast<int>(parameters.size()),
                                Pointers(parameters).data(), nullptr, nullptr, false))
        throw Failure(nullptr);
    ++m_changesUnderWay;
    m_changing.emplace_back(table);
}

void Connection::SendChanges(const std::vector<std::pair<String, SqlParameters>>& statements, StringView table) {
    const std::scoped_lock use(m_use);
    Settle();
    AwaitChanges();
    for (const auto& [statement, parameters] : statements) {
        Note(statement);
        if (!Pq().enterPipelineMode(m_session.get()) ||
            !Pq().sendQueryParams(m_session.get(), statement.c_str(), static_cast<int>(parameters.size()), nullptr,
                                  Pointers(parameters).data(), nullptr, nullptr, false))
            throw Failure(nullptr);
        ++m_changesUnderWay;
        m_changing.emplace_back(table);
    }
    // Sent now, where they would wait for the next statement, as the last of them fills no packet.
    if (Pq().flush(m_session.get()) != 0)
        throw Failure(nullptr);
}

void Connection::AwaitChanges() {
    if (m_changesUnderWay == 0)
        return;
    std::optional<Error> failure;
    Pq().pipelineSync(m_session.get());
    for (size_t change = 0; m_changesUnderWay > 0; --m_changesUnderWay, ++change) {
        const SqlResult result(Pq().getResult(m_session.get())), endOfStatement(Pq().getResult(m_session.get()));
        const ExecStatusType status = Pq().resultStatus(result.Get());
        if (!failure && status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK)
            failure = Failure(result.Get());
        else if (!failure && StringView(Pq().cmdTuples(result.Get())) != "1")
            failure = Error(Format("{} has no row with an id that was to be changed.", m_changing.at(change)));
    }
    m_changing.clear();
    const SqlResult endOfPipeline(Pq().getResult(m_session.get()));
    Pq().exitPipelineMode(m_session.get());
    if (failure)
        throw *failure;
}

String Connection::PasswordVerifier(const String& password, const String& role) {
    const std::scoped_lock use(m_use);
    Settle();
    const std::unique_ptr<char, void (*)(void*)> verifier(
        Pq().encryptPasswordConn(m_session.get(), password.c_str(), role.c_str(), "scram-sha-256"), Pq().freemem);
    if (!verifier)
        throw Error(Format("Cannot make the verifier of a password: {}", Sentence(Pq().errorMessage(m_session.get()))));
    return verifier.get();
}

void Connection::Commit() {
    const std::scoped_lock use(m_use);
    if (IsEnclosed()) {
        Settle();
        AwaitChanges();
        if (m_enclosure == Enclosure::Doomed || Pq().transactionStatus(m_session.get()) == PQTRANS_INERROR)
            throw Error(Format("The changes to {} will be rolled back because one of them failed.", ShownPath(m_path)));
        return;
    }
    // After a failed statement, the server answers a commit by rolling back.
    if (StringView(Pq().cmdStatus(Run("COMMIT").Get())) != "COMMIT")
        throw Error(Format("The changes to {} were rolled back because one of them failed.", ShownPath(m_path)));
}

void Connection::RollBack() noexcept {
    const std::scoped_lock use(m_use);
    if (IsEnclosed()) {
        m_enclosure = Enclosure::Doomed;
        return;
    }
    try {
        Run("ROLLBACK");
    } catch (const Error&) {
        // A session that fails here is closed, which rolls back as well.
    }
}

void Connection::EndEnclosure() {
    m_parts.clear();
    m_cursors.clear();
    if (std::exchange(m_enclosure, Enclosure::None) == Enclosure::Doomed) {
        RollBack();
        throw Error(Format("The changes to {} were rolled back because one of them failed.", ShownPath(m_path)));
    }
}

void Connection::CommitEnclosure() {
    const std::scoped_lock use(m_use);
    EndEnclosure();
    Commit();
}

void Connection::PrepareEnclosure(StringView gid) {
    const std::scoped_lock use(m_use);
    EndEnclosure();
    // After a failed statement, the server answers by rolling back.
    if (StringView(Pq().cmdStatus(Run(Format("PREPARE TRANSACTION '{}'", gid)).Get())) != "PREPARE TRANSACTION")
        throw Error(Format("The changes to {} were rolled back because one of them failed.", ShownPath(m_path)));
}

void Connection::AbandonEnclosure() noexcept {
    const std::scoped_lock use(m_use);
    m_parts.clear();
    m_cursors.clear();
    m_enclosure = Enclosure::None;
    RollBack();
}

std::optional<String> Connection::BeginPart() {
    const std::scoped_lock use(m_use);
    if (!IsEnclosed())
        return std::nullopt;
    String name = Format("part{}", ++m_lastPart);
    Run("SAVEPOINT " + name);
    m_parts.push_back({.name = name, .begunAt = m_statements});
    return name;
}

void Connection::Note(StringView statement) {
    ++m_statements;
    if (m_parts.empty() && m_cursors.empty())
        return;
    const StringView trimmed = Trim(statement);
    const String first = ToUpper(trimmed.substr(0, trimmed.find_first_of(" \n")));
    const auto named = [&] {
        const StringView rest = Trim(trimmed.substr(first.size()));
        return String(rest.substr(0, rest.find_first_of(" \n")));
    };
    if (first == "DECLARE") {
        m_cursors[named()] = m_statements;
        return;
    }
    if (first == "CLOSE") {
        m_cursors.erase(named());
        return;
    }
    // What only reads, which undoing a part may undo with it. A query that calls what changes anything, such as a
    // sequence, a lock or a setting, or locks rows, writes.
    static constexpr StringView c_changing[] = {"advisory",    "setval",     "nextval", "set_config", "brv.",
                                                " for update", " for share", "insert ", "update ",    "delete "};
    const String lower = ToLower(trimmed);
    const bool reads = first == "FETCH" || first == "SHOW" || first == "MOVE" ||
                       (first == "SELECT" && std::ranges::none_of(c_changing, [&](StringView changing) {
                            return lower.find(changing) != String::npos;
                        }));
    if (reads)
        return;
    for (Part& part : m_parts) {
        if (!m_speaking || part.name != *m_speaking)
            part.touched = true;
    }
}

void Connection::ReleaseKept() {
    while (!m_parts.empty() && m_parts.back().kept) {
        const String name = m_parts.back().name;
        m_parts.pop_back();
        Run("RELEASE SAVEPOINT " + name);
    }
}

void Connection::KeepPart(const std::optional<String>& part) {
    const std::scoped_lock use(m_use);
    const auto found = part ? std::ranges::find(m_parts, *part, &Part::name) : m_parts.end();
    if (found == m_parts.end())
        return;
    // A savepoint goes with those begun after it, so only the newest are let go of; the others commit as they are.
    found->kept = true;
    ReleaseKept();
}

void Connection::UndoPart(const std::optional<String>& part) noexcept {
    const std::scoped_lock use(m_use);
    if (!part || !IsEnclosed())
        return RollBack();
    const auto found = std::ranges::find(m_parts, *part, &Part::name);
    if (found == m_parts.end())
        return;
    const int64_t begunAt = found->begunAt;
    const bool alone = found + 1 == m_parts.end() && !found->touched &&
                       std::ranges::none_of(m_cursors, [&](const auto& cursor) { return cursor.second > begunAt; });
    m_parts.erase(found);
    if (!alone) {
        m_enclosure = Enclosure::Doomed;
        return;
    }
    // What failed within the part goes with it.
    try {
        Settle();
    } catch (const Error&) {
    }
    try {
        AwaitChanges();
    } catch (const Error&) {
    }
    try {
        Run("ROLLBACK TO SAVEPOINT " + *part);
        Run("RELEASE SAVEPOINT " + *part);
        ReleaseKept();
    } catch (const Error&) {
        m_enclosure = Enclosure::Doomed;
    }
}

Connection::Speaking::Speaking(Connection& connection, const std::optional<String>& part)
    : m_connection(connection), m_use(connection.m_use), m_before(std::exchange(connection.m_speaking, part)) {}

Connection::Speaking::~Speaking() {
    m_connection.m_speaking = std::move(m_before);
}

bool Connection::HasCursor(const String& name) {
    return Run("SELECT 1 FROM pg_cursors WHERE name = $1", {name}).RowCount() > 0;
}

}  // namespace kessaline
