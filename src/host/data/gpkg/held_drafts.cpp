#include "host/data/gpkg/held_drafts.h"

#include <array>
#include <map>

#include "host/data/files/file.h"
#include "host/data/files/file_stage.h"
#include "host/data/gpkg/contents.h"
#include "host/data/gpkg/gpkg_workspace.h"
#include "host/data/gpkg/logged_commit.h"
#include "host/data/gpkg/rtree.h"
#include "host/data/gpkg/shape_blob.h"
#include "host/data/read_notices.h"

namespace kessaline::gpkg {
namespace {

namespace fs = std::filesystem;

constexpr StringView c_createPublished = "CREATE TABLE IF NOT EXISTS {} (token TEXT PRIMARY KEY, prepared TEXT)",
                     c_insertPublished = "INSERT INTO {} (token, prepared) VALUES (?, ?)";

/// The kind of a kept draft that holds changes of rows (`HeldChanges`).
constexpr StringView c_changes = "changes";

struct KeptDraft {
    String file, draft, entry;
    bool replaces = false, changes = false;
};

std::vector<KeptDraft> ReadKeptDrafts(const fs::path& prepared) {
    std::vector<KeptDraft> kept;
    for (const String& line : Split(ReadFile(prepared / c_keptDrafts), '\n')) {
        const StringArray parts = Split(line, '\t');
        if (parts.size() == 4)
            kept.push_back({parts[0], parts[1], parts[2], parts[3] == "1", parts[3] == c_changes});
    }
    return kept;
}

/// The draft's table, whose file is attached to `target` as `schema`, with all that the workspace keeps of it; false
/// where another run has made a table of its name meanwhile, which it does not replace.
bool CopyIn(Database& target, const String& schema, const fs::path& file, const KeptDraft& kept) {
    Database draft(file.string(), file.string());
    const TableDefinition table = ReadDefinition(draft, kept.entry);
    if (!kept.replaces && target.Has(table.name))
        return false;
    const GpkgWorkspace::Followers followers = FollowersIn(target, {table.name});
    DropTable(target, table.name);
    for (const String& follower : followers.tables)
        DropTable(target, follower);
    for (const String& relation : followers.classes)
        DropRelationshipClass(target, relation);
    target.Execute(
        draft.Value("SELECT sql FROM sqlite_master WHERE type = 'table' AND name = ?", {Variant(table.name)}).ToText());
    target.Execute(Format("INSERT INTO main.{0} SELECT * FROM {1}.{0}", table.source, schema));
    for (const Record& index :
         draft.Records("SELECT sql FROM sqlite_master WHERE type = 'index' AND tbl_name = ? AND sql IS NOT NULL",
                       {Variant(table.name)}))
        target.Execute(index[0].ToText());
    RegisterTable(target, table);
    if (!table.schema.HasShapes())
        return true;
    const WKSEnvelope extent = RebuildSpatialIndex(target, table);
    RecordExtent(target, table.name, RecordedExtent(draft, table.name).value_or(extent));
    CreateSpatialIndexTriggers(target, table);
    return true;
}

String TakenMeanwhile(const String& file, const String& entry) {
    return Format("A run that was killed had made {0}/{1} with its other outputs, which took effect; another run has "
                  "made a table {1} there since, which stands: the table of the killed run was not put in. Run it "
                  "again to make its table.",
                  file, entry);
}

String ChangedMeanwhile(const String& file, const String& entry) {
    return Format("A run that was killed had made {0}/{1} with its other outputs, which took effect; another run has "
                  "made a change to the file since, which stands: the table of the killed run was not put in. Run it "
                  "again to make its table.",
                  file, entry);
}

String NotPutIn(const String& file, const String& table) {
    if (table.empty())
        return Format("A run that was killed had changed rows of {} with its other outputs, which took effect; a "
                      "definition of the file has changed since, so the changes of the killed run were not put in. "
                      "Run it again to make them.",
                      file);
    return Format("A run that was killed had changed rows of {}/{} with its other outputs, which took effect; another "
                  "program has changed those rows since, so the changes of the killed run were not put in. Run it "
                  "again to make them.",
                  file, table);
}

/// Read most significant first.
uint32_t Counted(const unsigned char* bytes) {
    return (uint32_t{bytes[0]} << 24) | (uint32_t{bytes[1]} << 16) | (uint32_t{bytes[2]} << 8) | uint32_t{bytes[3]};
}

/// The file change counter of a database's header (bytes 24 to 27 of its first page).
constexpr uint64_t c_counterAt = 24;

/// The file change counter that the first page of the database held before the commit whose rollback journal `undo`
/// is, as the journal saved it: none where it saved no such page. A journal is a run of parts, each a header of the
/// journal's sector size (its magic, the number of pages of the part, its nonce, the database's pages before the
/// transaction, the sector size and the page size), followed by pages, each its number, its content and a checksum.
std::optional<uint32_t> CounterBefore(const fs::path& undo) {
    static constexpr unsigned char c_magic[] = {0xd9, 0xd5, 0x05, 0xf9, 0x20, 0xa1, 0x63, 0xd7};
    const File journal(undo, File::Mode::Read);
    const uint64_t size = fs::file_size(undo);
    uint64_t sector = 0, page = 0;
    for (uint64_t header = 0; header + 28 <= size;) {
        unsigned char fields[28];
        journal.ReadAt(header, reinterpret_cast<char*>(fields), sizeof(fields));
        if (!std::equal(std::begin(c_magic), std::end(c_magic), fields))
            return std::nullopt;
        if (header == 0) {
            sector = Counted(fields + 20);
            page = Counted(fields + 24);
            if (sector < 32 || page < 512)
                return std::nullopt;
        }
        const uint64_t record = page + 8;
        uint64_t at = header + sector;
        uint64_t pages = Counted(fields + 8);
        // A journal that is never synced counts its pages by its length.
        if (pages == 0xffffffff)
            pages = size > at ? (size - at) / record : 0;
        for (uint64_t i = 0; i < pages && at + record <= size; ++i, at += record) {
            unsigned char number[4];
            journal.ReadAt(at, reinterpret_cast<char*>(number), sizeof(number));
            if (Counted(number) == 1) {
                unsigned char counter[4];
                journal.ReadAt(at + 4 + c_counterAt, reinterpret_cast<char*>(counter), sizeof(counter));
                return Counted(counter);
            }
        }
        header = (at + sector - 1) / sector * sector;
    }
    return std::nullopt;
}

/// The first bytes of the header of the main file of `database`, as the file holds them, not its cache.
std::array<unsigned char, 28> HeaderOf(Database& database) {
    sqlite3_file* handle = nullptr;
    std::array<unsigned char, 28> header = {};
    if (sqlite3_file_control(database.Get(), "main", SQLITE_FCNTL_FILE_POINTER, &handle) != SQLITE_OK || !handle ||
        !handle->pMethods ||
        handle->pMethods->xRead(handle, header.data(), static_cast<int>(header.size()), 0) != SQLITE_OK)
        database.Fail(SQLITE_IOERR_READ);
    return header;
}

/// Whether a file of this header keeps a write-ahead log.
bool IsLogged(const std::array<unsigned char, 28>& header) {
    return header[18] == 2 || header[19] == 2;
}

String WrittenSince(const fs::path& file) {
    return Format("A run that was killed had changed {} before its other outputs took effect, which they did not; "
                  "another program has written the file since, so what it wrote stands and the change of the killed "
                  "run was not taken back. Check the file, and run the tool again.",
                  file.string());
}

/// After a kill, the change is removed here, so that its record in the file can go with the next transaction there.
[[maybe_unused]] const bool c_publishesKeptDrafts = [] {
    SetPreparedChangePublisher(c_keptDrafts, [](const fs::path& prepared, StringView token) {
        // The run that was killed told of its outputs as made, so what of them cannot be put in now is told here.
        for (const String& notPutIn : PublishKeptDrafts(prepared, token))
            ReadNotices::PostToRun({0, notPutIn});
        RemovePublishedDrafts(prepared);
    });
    return true;
}();

/// A commit that took effect before its decision is in place where the decision was taken, and taken back where not.
[[maybe_unused]] const bool c_takesBackCommits = [] {
    SetPreparedChangePublisher(c_undoImage, [](const fs::path&, StringView) {});
    SetPreparedChangeDropper(c_undoImage, [](const fs::path& prepared) {
        for (const String& line : Split(ReadFile(prepared / c_undoImage), '\n')) {
            const StringArray parts = Split(line, '\t');
            if (parts.size() != 2 || !IsRegularFile(prepared / parts[1]))
                continue;
            if (const std::optional<String> left =
                    TakeBackCommit(prepared.parent_path().parent_path() / parts[0], prepared / parts[1]))
                ReadNotices::PostToRun({0, *left});
        }
    });
    return true;
}();

/// Whether a prepared change in the work area of `prepared` other than it waits to make or take back a change of the
/// folder's file `name`.
bool OthersWaitFor(const fs::path& prepared, const String& name) {
    const fs::path workArea = prepared.parent_path();
    for (const auto& entry : fs::directory_iterator(workArea)) {
        if (entry.path() == prepared || !entry.path().filename().string().starts_with("prepared-"))
            continue;
        for (const StringView marker : {c_keptDrafts, c_undoImage}) {
            const fs::path list = entry.path() / marker;
            if (!IsRegularFile(list))
                continue;
            for (const String& line : Split(ReadFile(list), '\n')) {
                if (!line.empty() && Split(line, '\t').front() == name)
                    return true;
            }
        }
    }
    return false;
}

/// A file that a killed run switched from its write-ahead log to a rollback journal keeps its log again, once what
/// waited for a decision there has been made or taken back: both read the file as the run left it.
[[maybe_unused]] const bool c_putsLogsBack = [] {
    SetPreparedChangeDecider(c_logBefore, [](StringView) -> std::optional<bool> { return false; });
    SetPreparedChangeDropper(c_logBefore, [](const fs::path& prepared) {
        for (const String& name : Split(ReadFile(prepared / c_logBefore), '\n')) {
            const fs::path file = prepared.parent_path().parent_path() / name;
            if (name.empty() || !IsRegularFile(file))
                continue;
            if (OthersWaitFor(prepared, name))
                throw Error(Format("{} waits for a decision.", file.string()));
            Database database(FileLocation(file.string()), file.string());
            database.Execute("PRAGMA busy_timeout = 10000");
            database.Value("PRAGMA main.journal_mode = WAL");
        }
    });
    return true;
}();

}  // namespace

std::optional<String> TakeBackCommit(const fs::path& file, const fs::path& undo) {
    if (IsLoggedCommitImage(undo))
        return TakeBackLoggedCommit(file, undo);
    const std::optional<uint32_t> before = CounterBefore(undo);
    if (!before || !IsRegularFile(file))
        return std::nullopt;
    Database database(FileLocation(file.string()), file.string());
    database.Execute("PRAGMA busy_timeout = 10000");
    // Under the file's write lock nobody writes it between the look at its counter and the journal's return.
    database.Execute("BEGIN IMMEDIATE");
    std::optional<String> left;
    try {
        const std::array<unsigned char, 28> header = HeaderOf(database);
        const uint32_t now = Counted(header.data() + c_counterAt);
        // A file kept with a write-ahead log counts none of its commits there.
        const bool logged = IsLogged(header);
        if (now == *before) {
            // The commit did not take place, or has been taken back.
        } else if (now != *before + 1 || logged) {
            left = WrittenSince(file);
        } else {
            const char* name = sqlite3_db_filename(database.Get(), "main");
            const String journal = String(sqlite3_filename_journal(name));
            MoveFile(undo, journal.c_str());
            // Its new name is synced before the prepared change that held it goes, so that no power cut loses both.
            File(fs::path(journal).parent_path(), File::Mode::Read).Sync();
        }
    } catch (...) {
        sqlite3_exec(database.Get(), "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
    database.Execute("ROLLBACK");
    // Once the lock is let go, the next read plays the journal back, whoever reads.
    database.PlayBackJournal();
    return left;
}

String StateOfFile(Database& database, const fs::path& draft, const String& entry, bool ownReader) {
    const std::array<unsigned char, 28> header = HeaderOf(database);
    String state = Format("{}", Counted(header.data() + c_counterAt));
    if (!IsLogged(header))
        return state;
    const String table = [&] {
        Database kept(draft.string(), draft.string());
        return ReadDefinition(kept, entry).name;
    }();
    const String path = sqlite3_db_filename(database.Get(), "main");
    std::optional<Database> own;
    if (ownReader)
        own.emplace(FileLocation(path), path);
    Database& reader = own ? *own : database;
    const Variant sql =
        reader.Value("SELECT sql FROM sqlite_master WHERE type = 'table' AND name = ?", {Variant(table)});
    if (sql.IsNull())
        return state + " none";
    // Of the definition its length and an FNV-1a hash, which are the same in every build.
    const String definition = sql.ToText();
    uint64_t hash = 0xcbf29ce484222325;
    for (const char c : definition)
        hash = (hash ^ static_cast<unsigned char>(c)) * 0x100000001b3;
    return Format("{} {} {} {}", state,
                  reader.Value(Format("SELECT count(*) FROM \"{}\"", table)).ToInteger().value_or(0), definition.size(),
                  hash);
}

StringArray PublishKeptDrafts(const fs::path& prepared, StringView token) {
    const std::vector<KeptDraft> kept = ReadKeptDrafts(prepared);
    std::map<String, String> before;
    if (IsRegularFile(prepared / c_stateBefore)) {
        for (const String& line : Split(ReadFile(prepared / c_stateBefore), '\n')) {
            if (const size_t tab = line.find('\t'); tab != String::npos)
                before[line.substr(0, tab)] = line.substr(tab + 1);
        }
    }
    StringArray taken;
    if (kept.empty())
        return taken;
    const String file = (prepared.parent_path().parent_path() / kept.front().file).string();
    Database target(file, file);
    AddShapeFunctions(target);
    target.Execute("PRAGMA busy_timeout = 10000");
    target.Execute(c_writeSpill);
    // SQLite copies rows between attached files without decoding them; it attaches none within a transaction.
    // Attached read-only, the drafts take no part in the commit, which would otherwise go through a further journal
    // that names them all, written and synced beside the file.
    for (size_t i = 0; i < kept.size(); ++i) {
        if (!kept[i].changes)
            target.Execute(Format("ATTACH ? AS draft{}", i),
                           {FileLocation((prepared / kept[i].draft).string()) + "?mode=ro"});
    }
    target.Transact([&] {
        target.Execute(Format(c_createPublished, c_published));
        if (target.Value(Format("SELECT 1 FROM {} WHERE token = ?", c_published), {Variant(String(token))}).IsNull()) {
            for (size_t i = 0; i < kept.size(); ++i) {
                if (kept[i].changes) {
                    if (const std::optional<String> table = HeldChanges::Apply(target, prepared / kept[i].draft))
                        taken.push_back(NotPutIn(file, *table));
                } else if (const auto was = before.find(kept[i].entry);
                           kept[i].replaces && was != before.end() &&
                           StateOfFile(target, prepared / kept[i].draft, kept[i].entry, false) != was->second) {
                    taken.push_back(ChangedMeanwhile(file, kept[i].entry));
                } else if (!CopyIn(target, Format("draft{}", i), prepared / kept[i].draft, kept[i])) {
                    taken.push_back(TakenMeanwhile(file, kept[i].entry));
                }
            }
            target.Execute(Format(c_insertPublished, c_published),
                           {Variant(String(token)), Variant(prepared.string())});
        }
    });
    return taken;
}

void RecordPublishedDrafts(Database& database, StringView token, const fs::path& prepared) {
    database.Execute(Format(c_createPublished, c_published));
    database.Execute(Format(c_insertPublished, c_published), {Variant(String(token)), Variant(prepared.string())});
}

void RemovePublishedDrafts(const fs::path& prepared) {
    const fs::path done = prepared.parent_path() / Format("done-{}", prepared.filename().string());
    MoveFile(prepared, done);
    std::error_code ignored;
    fs::remove_all(done, ignored);
}

void ForgetPublishedDrafts(Database& database) {
    if (!database.Has(c_published))
        return;
    for (const Record& done : database.Records(Format("SELECT token, prepared FROM {}", c_published))) {
        if (IsGone(done[1].ToText()))
            database.Execute(Format("DELETE FROM {} WHERE token = ?", c_published), {done[0]});
    }
    if (database.Value(Format("SELECT count(*) FROM {}", c_published)).ToInteger().value_or(0) == 0)
        database.Execute(Format("DROP TABLE {}", c_published));
}

}  // namespace kessaline::gpkg
