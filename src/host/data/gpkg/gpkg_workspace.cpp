#include "host/data/gpkg/gpkg_workspace.h"

#include <array>
#include <cstddef>
#include <list>
#include <memory>
#include <mutex>
#include <span>

#include <fcntl.h>
#include <unistd.h>

#include "host/data/dataset_kinds.h"
#include "host/data/dataset_location.h"
#include "host/data/fault_injection.h"
#include "host/data/feature_dataset.h"
#include "host/data/files/file.h"
#include "host/data/files/file_stage.h"
#include "host/data/gpkg/contents.h"
#include "host/data/gpkg/coordinate_systems.h"
#include "host/data/gpkg/domains.h"
#include "host/data/gpkg/gathered_journal.h"
#include "host/data/gpkg/gpkg_factory.h"
#include "host/data/gpkg/gpkg_table.h"
#include "host/data/gpkg/held_drafts.h"
#include "host/data/gpkg/logged_commit.h"
#include "host/data/gpkg/nameless_file.h"
#include "host/data/gpkg/shape_blob.h"
#include "host/data/gpkg/staged_table.h"
#include "host/data/gpkg/tile_tables.h"
#include "host/data/joined_commits.h"
#include "host/data/read_notices.h"
#include "host/data/where_clause.h"
#include "platform/messages.h"
#include "platform/sha256.h"

namespace kessaline::gpkg {
namespace {

/// As `OnFailure`, but a lock that another holds on the file is told as it is: the file can be opened once that ends.
template <class Work>
void OnFailureUnlessLocked(const Message& message, Work&& work) {
    try {
        work();
    } catch (const Error& error) {
        if (error.GetMessage().id == msg::CannotLockSchema.id)
            throw;
        OnFailure(message, [&] { throw error; });
    }
}

namespace fs = std::filesystem;

/// VACUUM packs the database into a copy of its own and then writes the copy back over the file, through the
/// journal. A copy of up to 32 MiB, twice the cache that a connection keeps for its queries, is built in memory rather
/// than in a temporary file that would be written and read back; a larger one goes to a file, so that compacting a
/// large database does not hold it in memory.
constexpr int64_t c_largestCopyInMemory = int64_t{32} << 20;

void RequireUserName(StringView name) {
    if (IsReservedName(name))
        throw Error(Format("The format keeps names such as \"{}\" for itself. Choose another.", name), E_INVALIDARG);
}

bool IsFolderWritable(const String& path) {
    return IsWritablePath(fs::path(path).parent_path());
}

/// A file that is kept with a write-ahead log can only be read where that log can be made, unless it is taken to be
/// unchanging. In a folder that cannot be written, and without a log, it is.
String LocationOf(const String& path) {
    const bool unchanging = !IsFolderWritable(path) && !IsWritablePath(path) &&
                            std::ranges::none_of(c_gpkgJournalSuffixes, [&](StringView suffix) {
                                return IsRegularFile(path + String(suffix));
                            });
    return FileLocation(path) + (unchanging ? "?immutable=1" : "");
}

/// What this process read last of some files, as each file committed it: tools look datasets up many times in their
/// validation and their execution, each time through a listing and a table's definition, and a workspace with its
/// connection lasts only as long as something holds it.
template <class T, size_t c_kept>
class CommittedReadings {
public:
    template <class Read>
    T Of(const String& key, const CommittedFileState& state, Read&& read) {
        {
            const std::lock_guard lock(m_mutex);
            const auto found = std::ranges::find_if(m_read, [&](const Reading& r) { return r.key == key; });
            if (found != m_read.end() && found->state == state)
                return found->value;
        }
        T value = read();
        const std::lock_guard lock(m_mutex);
        std::erase_if(m_read, [&](const Reading& r) { return r.key == key; });
        m_read.push_front({key, state, value});
        if (m_read.size() > c_kept)
            m_read.pop_back();
        return value;
    }

private:
    struct Reading {
        String key;
        CommittedFileState state;
        T value;
    };
    std::mutex m_mutex;
    std::list<Reading> m_read;
};

/// The datasets of a file.
CommittedReadings<std::vector<DatasetEntry>, 8>& ProcessContents() {
    static CommittedReadings<std::vector<DatasetEntry>, 8> contents;
    return contents;
}

/// The definitions of tables, by the file's path and the table's entry.
CommittedReadings<TableDefinition, 64>& ProcessDefinitions() {
    static CommittedReadings<TableDefinition, 64> definitions;
    return definitions;
}

/// Reads `bytes.size()` bytes at `offset` of the database `file` through SQLite's own file system. A descriptor of
/// our own would not do: closing it drops every lock that this process holds on the file, those of its connections'
/// running queries among them, whereas SQLite keeps its descriptor open until those locks are let go.
bool ReadThroughSqlite(const String& file, int64_t offset, std::span<unsigned char> bytes) {
    sqlite3_vfs* const usual = sqlite3_vfs_find(nullptr);
    const auto memory = std::make_unique<std::max_align_t[]>(
        (static_cast<size_t>(usual->szOsFile) + sizeof(std::max_align_t) - 1) / sizeof(std::max_align_t));
    auto* const handle = reinterpret_cast<sqlite3_file*>(memory.get());
    handle->pMethods = nullptr;
    int opened = 0;
    const int status = usual->xOpen(usual, file.c_str(), handle, SQLITE_OPEN_READONLY | SQLITE_OPEN_MAIN_DB, &opened);
    const bool read =
        status == SQLITE_OK && handle->pMethods &&
        handle->pMethods->xRead(handle, bytes.data(), static_cast<int>(bytes.size()), offset) == SQLITE_OK;
    if (handle->pMethods)
        handle->pMethods->xClose(handle);
    return read;
}

}  // namespace

std::optional<CommittedFileState> CommittedStateOfFile(const String& file, Database* connection) {
    try {
        for (const StringView beside : {"-journal", "-wal"})
            if (FileStamp::Of(file + String(beside)).inode != 0)
                return std::nullopt;
        CommittedFileState state{.file = FileStamp::Of(file)};
        if (state.file.inode == 0)
            return std::nullopt;
        // The header's file change counter, at bytes 24 to 27, most significant first.
        std::array<unsigned char, 4> counter{};
        if (connection) {
            sqlite3_file* handle = nullptr;
            sqlite3_file_control(connection->Get(), "main", SQLITE_FCNTL_FILE_POINTER, &handle);
            if (!handle || !handle->pMethods ||
                handle->pMethods->xRead(handle, counter.data(), static_cast<int>(counter.size()), 24) != SQLITE_OK)
                return std::nullopt;
        } else if (!ReadThroughSqlite(file, 24, counter)) {
            return std::nullopt;
        }
        for (const unsigned char byte : counter)
            state.commits = (state.commits << 8) | byte;
        return state;
    } catch (const Error& error) {
        if (error.IsCancellation())
            throw;
        return std::nullopt;
    }
}

namespace {

/// Of the decisions (`c_decisions`), one a line, the paths by which the changes wait; a table that an earlier release
/// made has tokens alone.
constexpr StringView c_waiting = "waiting";

bool ListsWaitingChanges(Database& database) {
    return !database
                .Value("SELECT 1 FROM pragma_table_info(?) WHERE name = ?",
                       {Variant(String(c_decisions)), Variant(String(c_waiting))})
                .IsNull();
}

/// Completes the changes elsewhere that wait for a decision that the file's commit kept, as a run killed after that
/// commit leaves them, so that nothing reads the file without them. The decisions themselves are forgotten by the next
/// transaction of ours that writes the file (`ForgetSettledRecords`).
void CompleteDecidedChanges(Database& database) {
    if (!database.Has(c_decisions) || !ListsWaitingChanges(database))
        return;
    for (const Record& decision : database.Records(
             kessaline::Format("SELECT token, {0} FROM {1} WHERE {0} IS NOT NULL", c_waiting, c_decisions))) {
        const String token = decision[0].ToText();
        for (const String& waiting : Split(decision[1].ToText(), '\n')) {
            try {
                if (!waiting.empty())
                    PublishDecided(fs::path(waiting), token);
            } catch (const Error& error) {
                if (error.IsCancellation())
                    throw;
                // Left to the next open, here or of its own store.
            } catch (const std::exception&) {
            }
        }
    }
}

/// Within the file's transaction, the decisions that no change waits for any longer, each of whose changes has taken
/// effect and gone from where it waited.
void ForgetSettledDecisions(Database& database) {
    if (!database.Has(c_decisions) || !ListsWaitingChanges(database))
        return;
    for (const Record& decision : database.Records(
             kessaline::Format("SELECT token, {0} FROM {1} WHERE {0} IS NOT NULL", c_waiting, c_decisions))) {
        const StringArray waiting = Split(decision[1].ToText(), '\n');
        if (std::ranges::all_of(waiting, [](const String& path) { return path.empty() || IsGone(path); }))
            database.Execute(kessaline::Format("DELETE FROM {} WHERE token = ?", c_decisions), {decision[0]});
    }
    if (database.Value(kessaline::Format("SELECT count(*) FROM {}", c_decisions)).ToInteger().value_or(0) == 0)
        database.Execute(kessaline::Format("DROP TABLE {}", c_decisions));
}

/// What runs that are over leave in the file for a kill that did not come: their decisions and the records that their
/// drafts were copied in. Each transaction of ours that writes the file forgets them before it commits, so that
/// forgetting takes no commit of its own, within which a kill would leave a journal to be played back. They do no harm
/// meanwhile.
void ForgetSettledRecords(Database& database) {
    database.Execute("SAVEPOINT settled");
    try {
        ForgetSettledDecisions(database);
        ForgetPublishedDrafts(database);
    } catch (const Error& error) {
        if (error.IsCancellation() || !database.InTransaction())
            throw;
        database.Execute("ROLLBACK TO settled");  // A later transaction forgets them.
    }
    database.Execute("RELEASE settled");
}

/// The bounds of each transaction of ours that writes the file.
const SharedTransaction::Bounds c_writes = {
    .begins =
        [](Database& database) {
            database.Execute(c_writeSpill);
            database.KeepCacheForChanges();
        },
    .commits = ForgetSettledRecords,
    .ends =
        [](Database& database) {
            database.EndCacheForChanges();
            database.Execute(c_querySpill);
        },
};

/// Writes the list of what a prepared change keeps, one a line, synced.
void WriteList(const fs::path& path, const StringArray& lines) {
    File list(path, File::Mode::Create);
    list.WriteAt(0, Join(lines, "\n"));
    list.Sync();
}

fs::path FolderOfFile(const String& file) {
    const fs::path folder = fs::path(file).parent_path();
    return folder.empty() ? fs::path(".") : folder;
}

/// The kind of the stores that `CreateEmpty` makes (`MadeStore`).
constexpr StringView c_madeKind = "gpkg";

/// Whether nothing was ever committed into the file but the core tables and records of ours: no dataset, no table of
/// another program's.
bool HoldsNothing(Database& database) {
    const Variant others = database.Value(
        "SELECT count(*) FROM sqlite_master WHERE type IN ('table', 'view') AND name NOT LIKE 'gpkg\\_%' ESCAPE '\\' "
        "AND name NOT LIKE 'sqlite\\_%' ESCAPE '\\' AND name NOT LIKE 'gpkgext\\_kessaline\\_%' ESCAPE '\\'");
    if (others.ToInteger().value_or(1) != 0)
        return false;
    for (const StringView table : {StringView("gpkg_contents"), c_catalogue}) {
        if (database.Has(table) &&
            database.Value(kessaline::Format("SELECT count(*) FROM {}", table)).ToInteger().value_or(1) != 0)
            return false;
    }
    return true;
}

/// What the file holds beside our own records, as a digest: its definitions and the rows of its gpkg_ tables, so that a
/// file into which another program has written since it was made, if only such rows as a coordinate system or a
/// domain, is told from the file as it was made.
String ContentDigest(Database& database) {
    String content;
    for (const Record& entry :
         database.Records("SELECT type, name, sql FROM sqlite_master WHERE name NOT LIKE 'sqlite\\_%' ESCAPE '\\' AND "
                          "tbl_name NOT LIKE 'gpkgext\\_kessaline\\_%' ESCAPE '\\' ORDER BY type, name")) {
        for (const Variant& value : entry)
            content += value.ToText() + '\x1f';
        content += '\n';
    }
    for (const Record& table : database.Records("SELECT name FROM sqlite_master WHERE type = 'table' AND name LIKE "
                                                "'gpkg\\_%' ESCAPE '\\' ORDER BY name")) {
        StringArray columns;
        for (const Record& column : database.Records("SELECT name FROM pragma_table_info(?)", {table[0]}))
            columns.push_back(kessaline::Format("quote({})", QuoteIdentifier(column[0].ToText())));
        if (columns.empty())
            continue;
        content += table[0].ToText() + '\n';
        for (const Record& row : database.Records(kessaline::Format(
                 "SELECT {} FROM {} ORDER BY rowid", Join(columns, "||','||"), QuoteIdentifier(table[0].ToText()))))
            content += row[0].ToText() + '\n';
    }
    return Sha256Hex(content);
}

/// A file that a killed run made for its outputs, none of which was committed into it, goes where it holds what it held
/// when made (`madeWith`, its `ContentDigest`) and no other program has it open, even idle: under its lock, so that no
/// program that opens it meanwhile can read or commit, and with what SQLite kept beside it.
[[maybe_unused]] const bool c_removesMadeFiles = [] {
    SetMadeStoreRemover(c_madeKind, [](const fs::path& path, const StringArray& madeWith) {
        if (!IsRegularFile(path) || IsOpenAnywhere(path).value_or(false))
            return;
        Database database(FileLocation(path.string()), path.string());
        database.Execute("PRAGMA busy_timeout = 0");
        database.Execute("BEGIN EXCLUSIVE");
        if (!HoldsNothing(database) || (!madeWith.empty() && ContentDigest(database) != madeWith.front())) {
            database.Execute("ROLLBACK");
            return;
        }
        RemoveFile(path);
        for (StringView suffix : c_gpkgJournalSuffixes) {
            std::error_code ignored;
            fs::remove(path.string() + String(suffix), ignored);
        }
        database.Execute("ROLLBACK");
    });
    return true;
}();

}  // namespace

GpkgWorkspace::GpkgWorkspace(String path) : m_path(std::move(path)) {
    // New tables that another store's commit decided for the file, kept apart by a run that was killed since.
    RecoverPreparedFor(FolderOfFile(m_path), c_keptDrafts, fs::path(m_path).filename().string());
    // Or a commit of the file that took effect before the decision, which it takes back where that was not taken.
    RecoverPreparedFor(FolderOfFile(m_path), c_undoImage, fs::path(m_path).filename().string());
    // The write-ahead log of a file that a killed run switched to a rollback journal, after both.
    RecoverPreparedFor(FolderOfFile(m_path), c_logBefore, fs::path(m_path).filename().string());
    // Such as the draft of an edit of one of its rasters, whose run was killed.
    RecoverLeftStages(FolderOfFile(m_path));
    if (!Exists())
        return;
    CompleteDecidedChanges(Connection());
}

GpkgWorkspace::~GpkgWorkspace() {
    m_transaction.reset();
    PutLogBack();
    if (m_heldLogs.empty())
        return;
    // This process's connection closes while the log is held, so that it takes no commit into the file, and then the
    // commits are taken back, or else the decision that they waited for is settled.
    m_database.reset();
    bool undecided = false;
    for (HeldLog& held : m_heldLogs) {
        if (!held.hold->LetGo()) {
            if (held.stage)
                held.stage->LeaveDropped();
        } else if (!held.stage) {
            undecided = true;
        } else {
            try {
                if (const std::optional<String> left = TakeBackCommit(m_path, held.stage->Scratch("undo")))
                    ReadNotices::PostToRun({0, *left});
            } catch (const std::exception&) {
                held.stage->LeaveDropped();
            }
        }
    }
    m_heldLogs.clear();
    try {
        if (undecided)
            RecoverPreparedFor(FolderOfFile(m_path), c_undoImage, fs::path(m_path).filename().string());
    } catch (const std::exception&) {
        // Left to the next open.
    }
}

void GpkgWorkspace::TakeBackWhenClosed(std::unique_ptr<LogHold> hold, std::unique_ptr<FileStage> stage) {
    m_heldLogs.push_back({std::move(hold), std::move(stage)});
}

bool GpkgWorkspace::IsWritable() const {
    return IsFolderWritable(m_path) && (!Exists() || IsWritablePath(m_path));
}

void GpkgWorkspace::Compact() {
    if (!Exists())
        return;
    OnFailure(msg::CannotOpen(m_path), [&] {
        Database& database = Connection();
        // The pages in use bound the packed copy.
        const int64_t pagesInUse =
            database.Value("PRAGMA page_count").Integer() - database.Value("PRAGMA freelist_count").Integer();
        const bool copyInMemory = pagesInUse * database.Value("PRAGMA page_size").Integer() <= c_largestCopyInMemory;
        // Changing where temporary tables live drops those of the connection: they are scratch tables, which their
        // users make again when they find none.
        const int64_t temporaryStore = database.Value("PRAGMA temp_store").Integer();
        if (copyInMemory)
            database.Execute("PRAGMA temp_store = MEMORY");
        // VACUUM writes every page of the file anew: those that changes would otherwise spill reach the file before its
        // commit, and the journal close the file to programs that may only read it from then on.
        database.Execute(c_writeSpill);
        // It reads each page of the file once, so the pages read need not stay: in a cache of the query's size each
        // would take memory of its own, fresh from the system.
        std::exception_ptr failure;
        {
            const Database::CacheSize onceRead(database, c_onceReadCacheKib);
            try {
                database.Execute("VACUUM");
            } catch (...) {
                failure = std::current_exception();
            }
        }
        database.Execute(c_querySpill);
        if (copyInMemory)
            database.Execute(kessaline::Format("PRAGMA temp_store = {}", temporaryStore));
        if (failure)
            std::rethrow_exception(failure);
    });
}

std::vector<DatasetEntry> GpkgWorkspace::List() {
    if (!Exists())
        return {};
    Database& database = Connection();
    // Taken before the tables are read, so that what is read is at least as new as what is kept under it. Within a
    // transaction of this connection, the file need not hold what it sees.
    const std::optional<CommittedFileState> state =
        database.InTransaction() ? std::nullopt : CommittedStateOfFile(m_path, &database);
    if (!state)
        return ListContents(database);
    return ProcessContents().Of(m_path, *state, [&] { return ListContents(database); });
}

TableDefinition GpkgWorkspace::ReadTable(const String& entryName) {
    Database& database = Connection();
    // As `List`.
    const std::optional<CommittedFileState> state =
        database.InTransaction() ? std::nullopt : CommittedStateOfFile(m_path, &database);
    if (!state)
        return ReadDefinition(database, entryName);
    return ProcessDefinitions().Of(m_path + '\n' + entryName, *state,
                                   [&] { return ReadDefinition(database, entryName); });
}

std::optional<DatasetEntry> GpkgWorkspace::Find(StringView name) {
    for (DatasetEntry& entry : List()) {
        if (EqualsNoCase(entry.name, name) || EqualsNoCase(NameWithoutGroup(entry.name), name))
            return std::move(entry);
    }
    return std::nullopt;
}

TablePtr GpkgWorkspace::OpenTable(StringView name) {
    const DatasetEntry entry = Existing(name);
    const auto table =
        m_tables.Get(FoldCase(NameWithoutGroup(entry.name)), [&] { return std::make_shared<GpkgTable>(Self()); });
    OnFailureUnlessLocked(msg::CannotOpen(m_path + '/' + entry.name), [&] { table->Load(entry.name); });
    // A class of the table whose definition cannot be read is told as it opens.
    ClassesOf(NameWithoutGroup(entry.name));
    return table;
}

std::unique_ptr<StagedTable> GpkgWorkspace::Stage(StringView name, const TableSchema& schema,
                                                  std::span<const TableIndex> indexes) {
    TableDefinition table = NewDefinition(name, schema);
    RequireUserName(table.name);
    if (schema.HasShapes())
        table.srsId = ChooseSrsId(Exists() ? &Connection() : nullptr, schema.geometry.spatialReference);
    return StageTable(Self(), std::move(table), indexes);
}

/// The relationship classes of the tables go with them, and so do their own tables.
void GpkgWorkspace::Delete(StringView name) {
    const DatasetEntry entry = Existing(name);
    StringArray tables = TablesAt(entry);
    const Followers followers = FollowersOf(tables);
    if (entry.kind == &DatasetKind::RelationshipClass && !Connection().Has(NameWithoutGroup(entry.name)))
        std::erase_if(tables, [&](const String& table) { return EqualsNoCase(table, NameWithoutGroup(entry.name)); });
    tables.insert(tables.end(), followers.tables.begin(), followers.tables.end());
    ChangeTables(tables, [tables, classes = followers.classes, own = NameWithoutGroup(entry.name)](Database& database) {
        for (const String& table : tables)
            DropTable(database, table);
        for (const String& relation : classes)
            DropRelationshipClass(database, relation);
        DropCatalogueEntry(database, own);
    });
}

GpkgWorkspace::Followers GpkgWorkspace::FollowersOf(const StringArray& tables) {
    return Exists() ? FollowersIn(Connection(), tables) : Followers{};
}

void GpkgWorkspace::NoteDrafted(std::shared_ptr<DraftedTable> table) {
    if (m_drafted)
        m_drafted->push_back(std::move(table));
}

void GpkgWorkspace::RecordChanges() {
    SharedTransaction& transaction = Transaction();
    if (transaction.OpenShares() != 1)
        return;
    auto held = std::make_shared<HeldChanges>(Connection());
    m_heldChanges = held;
    transaction.KeepWhileOpen(std::move(held));
}

GpkgWorkspace::Followers FollowersIn(Database& database, const StringArray& tables) {
    GpkgWorkspace::Followers followers;
    const auto follows = [&](const String& table) {
        if (!FindNoCase(tables, table) && !FindNoCase(followers.tables, table) && database.Has(table))
            followers.tables.push_back(table);
    };
    for (const RelationshipClass& relation : ReadRelationshipClasses(database)) {
        const bool isOrigin = FindNoCase(tables, relation.origin).has_value();
        if (!isOrigin && !FindNoCase(tables, relation.destination) && !FindNoCase(tables, relation.name))
            continue;
        followers.classes.push_back(relation.name);
        if (relation.HasTable() || !relation.unreadable.empty())
            follows(relation.name);
        // Attachments go with their table.
        if (relation.isAttachment && isOrigin)
            follows(relation.destination);
    }
    return followers;
}

/// The relationship classes of a table follow its name.
void GpkgWorkspace::Rename(StringView name, StringView newName) {
    const DatasetEntry entry = Existing(name);
    RequireUserName(newName);
    if (entry.kind == &DatasetKind::RelationshipClass)
        throw Error(kessaline::Format("The relationship class {} cannot be renamed. Create it anew.", entry.name),
                    E_NOTIMPL);
    std::vector<RelationshipClass> renamed;
    for (RelationshipClass& relation : ReadClasses()) {
        // The classes of a feature dataset name it too.
        if (entry.kind == &DatasetKind::FeatureDataset && relation.unreadable.empty() &&
            EqualsNoCase(relation.group, entry.name)) {
            relation.group = newName;
            renamed.push_back(relation);
            continue;
        }
        for (String* end : {&relation.origin, &relation.destination}) {
            if (EqualsNoCase(*end, NameWithoutGroup(entry.name)) && !relation.unreadable.empty())
                throw Error(kessaline::Format("{} cannot be renamed: the relationship class {} names it, and would no "
                                              "longer find it. {} Delete the class and create it anew with Create "
                                              "Relationship Class.",
                                              m_path + '/' + entry.name, relation.name, relation.unreadable),
                            E_INVALIDARG);
            if (EqualsNoCase(*end, NameWithoutGroup(entry.name))) {
                *end = newName;
                renamed.push_back(relation);
            }
        }
    }
    ChangeTables(TablesAt(entry), [entry, renamed, newName = String(newName)](Database& database) {
        if (entry.kind == &DatasetKind::FeatureDataset || entry.kind->IsComposite())
            RenameCatalogueEntry(database, NameWithoutGroup(entry.name), newName);
        else
            RenameTable(database, ReadDefinition(database, entry.name), newName);
        for (const RelationshipClass& relation : renamed)
            WriteRelationshipClass(database, relation);
    });
}

void GpkgWorkspace::CreateFeatureDataset(StringView name, const SpatialReference& reference) {
    if (Find(name))
        throw Error(msg::AlreadyExists(m_path + '/' + String(name)), E_ALREADY_EXISTS);
    CreateIfMissing([&] {
        ChangeTables({}, [name = String(name), text = reference.Text()](Database& database) {
            EnsureCoreTables(database);
            WriteCatalogueEntry(database, name, DatasetKind::FeatureDataset, "", text);
        });
    });
}

SpatialReference GpkgWorkspace::FeatureDatasetReference(StringView name) {
    return SpatialReference::Parse(ReadCatalogueNotes(Connection(), Existing(name).name));
}

void GpkgWorkspace::RedefineFeatureDataset(StringView name, const SpatialReference& reference) {
    ChangeTables({}, [name = Existing(name).name, text = reference.Text()](Database& database) {
        WriteCatalogueEntry(database, name, DatasetKind::FeatureDataset, "", text);
    });
}

std::vector<AttributeDomain> GpkgWorkspace::ReadDomains() {
    return Exists() ? gpkg::ReadDomains(Connection()) : std::vector<AttributeDomain>{};
}

std::vector<std::pair<String, String>> GpkgWorkspace::UnreadableDomains() {
    return Exists() ? gpkg::ReadUnkeptDomains(Connection()) : std::vector<std::pair<String, String>>{};
}

void GpkgWorkspace::WriteDomain(const AttributeDomain& domain, bool) {
    CreateIfMissing([&] {
        // The change is made again after this call only where another share is open meanwhile; only then is the
        // list of codes, which may hold a million, copied for it.
        const auto kept = Transaction().HasOpenShares() ? std::make_shared<const AttributeDomain>(domain) : nullptr;
        ChangeTables({}, [&domain, kept](Database& database) { gpkg::WriteDomain(database, kept ? *kept : domain); });
    });
}

void GpkgWorkspace::RemoveDomain(const String& name) {
    ChangeTables({}, [name](Database& database) {
        gpkg::DropDomain(database, name);
        InjectedFault::Check(DataOperation::Write);
    });
}

std::vector<RelationshipClass> GpkgWorkspace::ReadClasses() {
    return Exists() ? ReadRelationshipClasses(Connection()) : std::vector<RelationshipClass>{};
}

void GpkgWorkspace::WriteClass(const RelationshipClass& added) {
    ChangeTables({}, [added](Database& database) { WriteRelationshipClass(database, added); });
}

void GpkgWorkspace::RemoveClass(const String& name) {
    Delete(name);
}

/// In one transaction.
void GpkgWorkspace::ReplaceClass(const RelationshipClass& old, const RelationshipClass& added, const String& written) {
    StringArray tables;
    if (old.HasTable())
        tables.push_back(old.name);
    if (added.HasTable())
        tables.push_back(NameWithoutGroup(written));
    ChangeTables(tables, [old, added, written = NameWithoutGroup(written)](Database& database) {
        InjectedFault::Check(DataOperation::Write);
        if (old.HasTable() && database.Has(old.name))
            DropTable(database, old.name);
        DropRelationshipClass(database, old.name);
        if (added.HasTable())
            RenameTable(database, ReadDefinition(database, written), added.name);
        WriteRelationshipClass(database, added);
    });
}

std::optional<CompositeDefinition> GpkgWorkspace::ReadComposite(StringView name) {
    const std::optional<DatasetEntry> entry = Find(name);
    if (!entry || !entry->kind->IsComposite())
        return std::nullopt;
    CompositeDefinition definition =
        CompositeDefinition::Parse(ReadCatalogueNotes(Connection(), NameWithoutGroup(entry->name)));
    // Its feature dataset may have been renamed since.
    definition.group = entry->name.substr(0, entry->name.find('/'));
    return definition;
}

void GpkgWorkspace::WriteComposite(StringView name, const CompositeDefinition& definition) {
    ChangeTables({}, [name = String(name), definition](Database& database) {
        WriteCatalogueEntry(database, name, *definition.kind, definition.group, definition.Text());
    });
}

bool GpkgWorkspace::Exists() const {
    std::error_code ignored;
    return m_database || fs::exists(m_path, ignored);
}

Database& GpkgWorkspace::Connection() {
    if (m_database)
        return *m_database;
    try {
        OnFailureUnlessLocked(msg::CannotOpen(m_path), [&] {
            m_database.emplace(LocationOf(m_path), m_path);
            // What a killed run left is played back or removed now, not by whoever reads the file next.
            m_database->PlayBackJournal();
            AddShapeFunctions(*m_database);
            RequireGpkg(*m_database);
            m_database->Execute(c_queryCache);
            m_database->Execute("PRAGMA secure_delete = OFF");
        });
    } catch (...) {
        m_database.reset();
        throw;
    }
    return *m_database;
}

std::unique_ptr<Database> GpkgWorkspace::Reader() {
    if (!Exists() || Connection().HasChangesUnderWay())
        return nullptr;
    // Such reads are of many rows, each page once: SQLite's small cache holds what they read again. They are of one
    // transaction, in which SQLite looks once whether the file has changed, not at every statement.
    auto reader = std::make_unique<Database>(LocationOf(m_path), m_path);
    reader->Execute("BEGIN");
    return reader;
}

std::unique_ptr<CommitGroup> GpkgWorkspace::BeginCommitGroup() {
    class Group final : public DecidingCommitGroup {
    public:
        explicit Group(GpkgWorkspace& workspace)
            : m_workspace(workspace),
              m_database(workspace.Connection()),
              m_beginsTransaction(!workspace.Transaction().HasOpenShares()),
              m_share(std::in_place, workspace.Transaction()),
              m_sharesBefore(workspace.Transaction().SharesBegun()),
              m_nested(workspace.m_drafted.has_value()) {
            m_share->Enclose();
            // A group within another, such as a mosaic dataset's within the run's, leaves the drafts to the outer.
            if (!m_nested)
                m_workspace.m_drafted.emplace();
            if (m_beginsTransaction && MayJoinOthers::Active())
                m_workspace.RecordChanges();
        }
        ~Group() override {
            if (!m_nested)
                m_workspace.m_drafted.reset();
            m_share.reset();
            LetGoOfDrafts();
            // A commit made before a decision that was not taken after all. One into a write-ahead log cannot be
            // taken back while this process has the file open: it is held apart until the workspace has closed its
            // connection, and taken back then.
            if (m_logHold && m_stage && m_undoKept) {
                LeaveLogToDecider();
                m_workspace.TakeBackWhenClosed(std::move(m_logHold), std::move(m_stage));
            } else if (m_stage && m_undoKept) {
                try {
                    if (const std::optional<String> left = TakeBackCommit(m_workspace.Path(), m_stage->Scratch("undo")))
                        ReadNotices::PostToRun({0, *left});
                    m_workspace.m_awaitsDecision = false;
                    m_workspace.PutLogBack();
                } catch (const std::exception&) {
                    // Its stage is left to the next open, which takes it back, and then puts the file's log back.
                    m_stage->LeaveDropped();
                    LeaveLogToDecider();
                }
            }
            // A file made for the group that nothing went into, as after a failure, goes again.
            if (!m_nested && !m_published) {
                try {
                    if (m_workspace.RemoveIfMadeHereAndEmpty())
                        ForgetWorkspaces(m_workspace.Path());
                } catch (const std::exception&) {
                    // Left to the next open of the folder, as after a kill.
                }
            }
        }

        void Publish() override {
            if (!m_nested)
                m_workspace.m_drafted.reset();
            m_share->Commit();
            Filled();
            LetGoOfDrafts();
        }

        /// Where another store's commit decides, the group keeps what it would make again apart, beside the file:
        /// the drafts of its new tables where every change is such a table, or else the changes of rows of tables
        /// that were there before, where it made no other. The file's transaction stays open until the decision is
        /// taken, and commits then; where the process is killed before that, the next open makes it again from them.
        /// Any other change, such as of definitions, commits before the decision, keeping its undo image
        /// (`c_undoImage`), so that the next open takes it back where the decision was not taken.
        bool Prepare(StringView record) override {
            if (m_nested)
                return false;
            std::vector<std::shared_ptr<DraftedTable>> drafted =
                std::move(m_workspace.m_drafted).value_or(std::vector<std::shared_ptr<DraftedTable>>());
            m_workspace.m_drafted.reset();
            const StringArray words = Split(String(record), ' ');
            const int changes = m_workspace.Transaction().SharesBegun() - m_sharesBefore;
            const std::shared_ptr<HeldChanges> held = m_workspace.m_heldChanges.lock();
            if (words.size() < 3 || m_workspace.Transaction().OpenShares() != 1)
                return false;
            const fs::path file(m_workspace.Path());
            auto stage = std::make_unique<FileStage>(FolderOfFile(m_workspace.Path()));
            const fs::path own = stage->Scratch("list").parent_path();
            StringArray lines, states;
            // Each of them took one share of the transaction, and nothing else did.
            if (!drafted.empty() && changes == static_cast<int>(drafted.size()) &&
                m_database.Value("PRAGMA encoding") == "UTF-8") {
                for (size_t i = 0; i < drafted.size(); ++i) {
                    const fs::path draft = stage->Scratch(kessaline::Format("draft-{}.gpkg", i));
                    drafted[i]->KeepAt(draft);
                    lines.push_back(kessaline::Format("{}\t{}\t{}\t{}", file.filename().string(),
                                                      draft.filename().string(), drafted[i]->EntryName(),
                                                      drafted[i]->Replaces() ? 1 : 0));
                    if (drafted[i]->Replaces())
                        states.push_back(
                            kessaline::Format("{}\t{}", drafted[i]->EntryName(),
                                              StateOfFile(m_database, draft, drafted[i]->EntryName(), true)));
                }
                if (!states.empty())
                    WriteList(own / c_stateBefore, states);
            } else if (const fs::path kept = stage->Scratch("changes-0");
                       drafted.empty() && held && held->KeepAt(kept)) {
                lines.push_back(
                    kessaline::Format("{}\t{}\t\tchanges", file.filename().string(), kept.filename().string()));
            } else {
                return PrepareUndoImage(std::move(stage), record);
            }
            WriteList(own / c_keptDrafts, lines);
            stage->Prepare({}, "", record);
            m_stage = std::move(stage);
            m_token = words[1];
            m_share->UndoesAll();
            return true;
        }
        /// The transaction holds the change, with a record that the decision is carried out, so that the drafts are
        /// not made again after a kill before they are removed.
        void CommitPrepared() override {
            const fs::path prepared = m_stage->PreparedPath();
            if (m_undoKept) {
                // The commit took effect already.
                m_stage->LeaveToDecider();
                m_stage.reset();
                RemovePublishedDrafts(prepared);
                m_logHold.reset();
                m_workspace.m_awaitsDecision = false;
                m_workspace.PutLogBack();
                return;
            }
            m_share->Apply([](Database* database, const String& token,
                              const String& path) { RecordPublishedDrafts(*database, token, path); },
                           &m_database, m_token, prepared.string());
            m_share->Commit();
            Filled();
            m_stage->LeaveToDecider();
            m_stage.reset();
            RemovePublishedDrafts(prepared);
        }
        /// The transaction rolls back, and the next open makes its change again from what was kept apart.
        void LeaveToDecider() override {
            // What was kept apart goes into the file that is there.
            m_published = true;
            if (m_logHold)
                m_workspace.TakeBackWhenClosed(std::move(m_logHold));
            LeaveLogToDecider();
            m_share.reset();
            if (m_stage)
                m_stage->LeaveToDecider();
            m_stage.reset();
        }
        fs::path PreparedPath() const override { return m_stage ? m_stage->PreparedPath() : fs::path(); }

        void PublishDecidingFor(StringView token, std::span<const fs::path> waiting) override {
            StringArray paths;
            std::ranges::transform(waiting, std::back_inserter(paths),
                                   [](const fs::path& path) { return path.string(); });
            m_share->Apply(
                [](Database* database, const String& decided, const String& listed) {
                    InjectedFault::Check(DataOperation::Write);
                    database->Execute(kessaline::Format(
                        "CREATE TABLE IF NOT EXISTS {} (token TEXT PRIMARY KEY, {} TEXT)", c_decisions, c_waiting));
                    if (!ListsWaitingChanges(*database))
                        database->Execute(
                            kessaline::Format("ALTER TABLE {} ADD COLUMN {} TEXT", c_decisions, c_waiting));
                    database->Execute(
                        kessaline::Format("INSERT INTO {} (token, {}) VALUES (?, ?)", c_decisions, c_waiting),
                        {Variant(decided), Variant(listed)});
                },
                &m_database, String(token), Join(paths, "\n"));
            m_share->Commit();
            Filled();
            LetGoOfDrafts();
        }

    private:
        /// A file that the group's commit has filled is known as made no longer, once the enclosing commit is made.
        void Filled() {
            m_published = true;
            if (!m_nested)
                m_workspace.Filled();
        }

        /// Commits the file's transaction now, its rollback journal kept as the undo image of the commit in the stage,
        /// which then waits for the decision: where the process is killed before the decision is taken, the next open
        /// of the file takes the commit back. In a file with a write-ahead log, the image tells which frames of the
        /// log are the commit's, and the log is held so that no checkpoint takes them into the file until the
        /// decision is taken.
        bool PrepareUndoImage(std::unique_ptr<FileStage> stage, StringView record) {
            const String mode = m_database.Value("PRAGMA main.journal_mode").ToText();
            const bool logged = EqualsNoCase(mode, "wal");
            if (!EqualsNoCase(mode, "delete") && !logged)
                return false;
            const fs::path undo = stage->Scratch("undo");
            WriteList(undo.parent_path() / c_undoImage,
                      {kessaline::Format("{}\t{}", fs::path(m_workspace.Path()).filename().string(),
                                         undo.filename().string())});
            stage->Prepare({}, "", record);
            m_stage = std::move(stage);
            m_undoKept = true;
            m_workspace.m_awaitsDecision = true;
            if (logged) {
                m_logHold = std::make_unique<LogHold>(m_workspace.Path());
                const KeptLogCommit kept(m_database, m_stage->Scratch("undo"));
                m_share->Commit();
                return true;
            }
            const char* name = sqlite3_db_filename(m_database.Get(), "main");
            const KeptJournal kept(sqlite3_filename_journal(name), m_stage->Scratch("undo").string());
            m_share->Commit();
            return true;
        }

        /// Where the decision is left to the next open, so is putting back the file's log that the run left.
        void LeaveLogToDecider() {
            m_workspace.m_awaitsDecision = true;
            if (m_workspace.m_logBefore)
                m_workspace.m_logBefore->LeaveToDecider();
            m_workspace.m_logBefore.reset();
        }

        /// Those of the rasters that joined the group, once its transaction has ended.
        void LetGoOfDrafts() noexcept {
            try {
                DetachJoinedDrafts(m_database);
            } catch (const std::exception&) {
                // The next raster that goes into the file lets go of them.
            }
        }

        GpkgWorkspace& m_workspace;
        Database& m_database;
        const bool m_beginsTransaction;
        std::optional<SharedTransaction::Share> m_share;
        const int m_sharesBefore;
        const bool m_nested;
        std::unique_ptr<FileStage> m_stage;
        String m_token;
        /// Whether the file's change is committed, its undo image in the stage.
        bool m_undoKept = false;
        bool m_published = false;
        /// Of a file with a write-ahead log, until the decision is taken.
        std::unique_ptr<LogHold> m_logHold;
    };
    // The tables of a group go into a file that is there before them, so that they reach it together: a new one is
    // made holding no dataset, whole in one step, as a killed run may leave it.
    if (!Exists() && !CreateEmpty())
        return nullptr;
    return std::make_unique<Group>(*this);
}

std::optional<bool> GpkgWorkspace::WasDecided(StringView token) {
    if (!Exists())
        return false;
    Database& database = Connection();
    if (!database.Has(c_decisions))
        return false;
    return database
               .Value(kessaline::Format("SELECT count(*) FROM {} WHERE token = ?", c_decisions),
                      {Variant(String(token))})
               .ToInteger()
               .value_or(0) > 0;
}

bool GpkgWorkspace::CreateEmpty() {
    if (!IsFolderWritable(m_path))
        return false;
    RemoveStaleJournals();
    try {
        const NamelessFile file(m_path);
        {
            Database database(file.Location(), m_path);
            database.Execute("PRAGMA journal_mode = OFF");
            EnsureCoreTables(database);
        }
        file.Sync();
        String digest;
        {
            Database database(file.Location(), m_path);
            digest = ContentDigest(database);
        }
        auto made = std::make_unique<MadeStore>(FolderOfFile(m_path), fs::path(m_path).filename().string(), c_madeKind);
        // Known before it has its name, so that a kill as it gets it leaves no empty file.
        made->Made(StringArray{digest}, file.Self());
        m_madeHere = file.Link();
        if (m_madeHere)
            m_made = std::move(made);
    } catch (const Error&) {
        return false;  // The first table makes the file, alone.
    }
    return Exists();
}

void GpkgWorkspace::Filled() {
    m_made.reset();
}

SharedTransaction& GpkgWorkspace::Transaction() {
    if (m_transaction)
        return *m_transaction;
    SharedTransaction::Bounds bounds = c_writes;
    bounds.opens = [this](Database& database) { KeepJournalForRun(database); };
    bounds.ends = [this](Database& database) {
        c_writes.ends(database);
        if (!m_awaitsDecision)
            PutLogBack();
    };
    return m_transaction.emplace(Connection(), std::move(bounds));
}

void GpkgWorkspace::KeepJournalForRun(Database& database) {
    if (m_logBefore || !MayJoinOthers::JoinsBeyond(m_path) ||
        !EqualsNoCase(database.Value("PRAGMA main.journal_mode").ToText(), "wal"))
        return;
    try {
        auto record = std::make_unique<FileStage>(FolderOfFile(m_path));
        const String name = fs::path(m_path).filename().string();
        WriteList(record->Scratch("list").parent_path() / c_logBefore, {name});
        record->Prepare({}, "", kessaline::Format("{} {}", c_logBefore, name));
        // Leaving the log takes the file to itself, with its log copied in: where another connection has it open, it
        // keeps its log, and a commit before a decision keeps its undo image there (`KeptLogCommit`).
        sqlite3_busy_handler(database.Get(), nullptr, nullptr);
        String mode;
        try {
            mode = database.Value("PRAGMA main.journal_mode = DELETE").ToText();
        } catch (const Error& error) {
            database.WaitForLocks(false);
            if (error.IsCancellation())
                throw;
        }
        database.WaitForLocks(false);
        if (EqualsNoCase(mode, "delete"))
            m_logBefore = std::move(record);
    } catch (const Error& error) {
        if (error.IsCancellation())
            throw;
    }
}

void GpkgWorkspace::PutLogBack() noexcept {
    if (!m_logBefore || !m_database || m_awaitsDecision)
        return;
    try {
        m_database->Execute("PRAGMA busy_timeout = 10000");
        m_database->Value("PRAGMA main.journal_mode = WAL");
        m_database->WaitForLocks(false);
        const fs::path prepared = m_logBefore->PreparedPath();
        m_logBefore->LeaveToDecider();
        m_logBefore.reset();
        RemovePublishedDrafts(prepared);
    } catch (const std::exception&) {
        // The next open puts it back.
        if (m_logBefore)
            m_logBefore->LeaveToDecider();
        m_logBefore.reset();
    }
}

bool GpkgWorkspace::Adopt(const NamelessFile& file) {
    if (Exists())
        return false;
    RemoveStaleJournals();
    m_madeHere = file.Link();
    return m_madeHere;
}

void GpkgWorkspace::CreateIfMissing(const std::function<void()>& fill) {
    if (Exists())
        return fill();
    RemoveStaleJournals();
    const int descriptor = open(m_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (descriptor < 0 && errno == EEXIST)
        return fill();
    if (descriptor < 0)
        throw FileError("create", m_path);
    close(descriptor);
    m_madeHere = true;
    try {
        m_made = std::make_unique<MadeStore>(FolderOfFile(m_path), fs::path(m_path).filename().string(), c_madeKind);
        m_made->Made(StringArray{Sha256Hex("")});
        fill();
        m_made.reset();
    } catch (...) {
        m_made.reset();
        m_madeHere = false;
        m_transaction.reset();
        m_database.reset();
        // Another program may have got in first.
        if (std::error_code ignored; fs::is_empty(m_path, ignored))
            fs::remove(m_path, ignored);
        throw;
    }
}

bool GpkgWorkspace::RemoveIfMadeHereAndEmpty() {
    if (!m_madeHere || !Exists() || (m_transaction && m_transaction->HasOpenShares()))
        return false;
    // What this object made is kept now, or removed here.
    m_madeHere = false;
    const std::unique_ptr<MadeStore> made = std::move(m_made);
    {
        const SharedTransaction::Share lock(Transaction());
        if (!List().empty())
            return false;
        RemoveFile(m_path);
    }
    return true;
}

void GpkgWorkspace::ChangeTables(const StringArray& names, std::function<void(Database&)> change) {
    // Their rows go or are replaced: a group that changes them keeps no changes of rows apart.
    if (const std::shared_ptr<HeldChanges> held = m_heldChanges.lock())
        held->Leave(names);
    std::vector<std::shared_ptr<GpkgTable>> held;
    for (const String& name : names) {
        if (const auto table = m_tables.Find(FoldCase(name))) {
            if (table->IsBeingEdited())
                throw Error(msg::CannotLockSchema(ShownPath(table->Path())));
            held.push_back(table);
        }
    }
    {
        SharedTransaction::Share share(Transaction());
        share.Restructure(std::move(change));
        share.Commit();
    }
    for (const auto& table : held) {
        table->Invalidate();
        if (const auto entry = Find(table->Name()))
            table->Load(entry->name);
    }
}

DatasetEntry GpkgWorkspace::Existing(StringView name) {
    if (auto entry = Find(name))
        return *entry;
    throw Error(msg::DatasetNotFound(m_path + '/' + String(name)));
}

/// The table of an entry, or the members of a feature dataset.
StringArray GpkgWorkspace::TablesAt(const DatasetEntry& entry) {
    if (entry.kind->IsComposite()) {
        StringArray tables =
            CompositeDefinition::Parse(ReadCatalogueNotes(Connection(), NameWithoutGroup(entry.name))).tables;
        tables.push_back(NameWithoutGroup(entry.name));
        return tables;
    }
    if (entry.kind != &DatasetKind::FeatureDataset)
        return {NameWithoutGroup(entry.name)};
    StringArray members;
    for (const DatasetEntry& other : List()) {
        if (other.name.starts_with(entry.name + '/'))
            members.push_back(NameWithoutGroup(other.name));
    }
    return members;
}

/// SQLite would take the journal of a file that has been deleted for that of the new one.
void GpkgWorkspace::RemoveStaleJournals() const {
    for (StringView suffix : c_gpkgJournalSuffixes) {
        if (const String journal = m_path + String(suffix); IsRegularFile(journal) && !Exists())
            RemoveFile(journal);
    }
}

}  // namespace kessaline::gpkg

namespace kessaline {

void RequireNoGpkgWriter(const String& path, StringView datasetPath) {
    try {
        gpkg::Database database(path, String(datasetPath));
        // Readers do not stand in the way, and a writer is not waited for.
        database.Execute("PRAGMA busy_timeout = 0");
        database.Execute("BEGIN IMMEDIATE");
        database.Execute("ROLLBACK");
    } catch (const Error& error) {
        if (error.GetMessage().id == msg::CannotLockSchema.id)
            throw;
    }
}

WorkspaceFactory GpkgWorkspaceFactory() {
    return {
        .format = DataFormat::Gpkg,
        // A referenced mosaic dataset in a folder (.amd) is a GeoPackage too.
        .isContainer = [](const String&, StringView extension) { return extension == "gpkg" || extension == "amd"; },
        .open = [](const String& path) -> WorkspacePtr { return std::make_shared<gpkg::GpkgWorkspace>(path); },
        .create =
            [](const String& path) {
                gpkg::GpkgWorkspace workspace(path);
                workspace.CreateIfMissing([&] { workspace.ChangeTables({}, gpkg::EnsureCoreTables); });
            },
        .createsOnPublish = true};
}

}  // namespace kessaline
