#include "host/data/gpkg/held_drafts.h"

#include "host/data/files/file.h"
#include "host/data/files/file_stage.h"
#include "host/data/gpkg/contents.h"
#include "host/data/gpkg/gpkg_workspace.h"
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

}  // namespace

StringArray PublishKeptDrafts(const fs::path& prepared, StringView token) {
    const std::vector<KeptDraft> kept = ReadKeptDrafts(prepared);
    StringArray taken;
    if (kept.empty())
        return taken;
    const String file = (prepared.parent_path().parent_path() / kept.front().file).string();
    Database target(file, file);
    AddShapeFunctions(target);
    target.Execute("PRAGMA busy_timeout = 10000");
    // SQLite copies rows between attached files without decoding them; it attaches none within a transaction.
    // Attached read-only, the drafts take no part in the commit, which would otherwise go through a further journal
    // that names them all, written and synced beside the file.
    for (size_t i = 0; i < kept.size(); ++i) {
        if (!kept[i].changes)
            target.Execute(Format("ATTACH ? AS draft{}", i),
                           {FileLocation((prepared / kept[i].draft).string()) + "?mode=ro"});
    }
    try {
        target.Execute("BEGIN IMMEDIATE");
        target.Execute(Format(c_createPublished, c_published));
        if (target.Value(Format("SELECT 1 FROM {} WHERE token = ?", c_published), {Variant(String(token))}).IsNull()) {
            for (size_t i = 0; i < kept.size(); ++i) {
                if (kept[i].changes) {
                    if (const std::optional<String> table = HeldChanges::Apply(target, prepared / kept[i].draft))
                        taken.push_back(NotPutIn(file, *table));
                } else if (!CopyIn(target, Format("draft{}", i), prepared / kept[i].draft, kept[i])) {
                    taken.push_back(TakenMeanwhile(file, kept[i].entry));
                }
            }
            target.Execute(Format(c_insertPublished, c_published),
                           {Variant(String(token)), Variant(prepared.string())});
        }
        target.Execute("COMMIT");
    } catch (...) {
        sqlite3_exec(target.Get(), "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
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
        std::error_code ignored;
        if (!fs::exists(fs::symlink_status(done[1].ToText(), ignored)))
            database.Execute(Format("DELETE FROM {} WHERE token = ?", c_published), {done[0]});
    }
    if (database.Value(Format("SELECT count(*) FROM {}", c_published)).ToInteger().value_or(0) == 0)
        database.Execute(Format("DROP TABLE {}", c_published));
}

}  // namespace kessaline::gpkg
