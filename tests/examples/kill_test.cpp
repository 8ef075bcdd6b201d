#include <csignal>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <thread>

#include <fcntl.h>
#include <gmock/gmock.h>
#include <sys/wait.h>
#include <unistd.h>

#include "examples/snapshot.h"
#include "examples/town.h"
#include "host/data/fault_injection.h"
#include "host/data/gpkg/sqlite.h"
#include "support/killed_run.h"

namespace kessaline {
namespace {

/// The words that run a command line as it is written, with all its values and options.
StringArray WordsOf(const Command& command) {
    StringArray words = {KESSALINE_COMMAND, command.name, "--overwrite", "--quiet"};
    const StringArray arguments = ArgumentsOf(command);
    words.insert(words.end(), arguments.begin(), arguments.end());
    return words;
}

/// Runs a command and sends it SIGKILL just before its nth write, if it gets that far. Returns the writes it came to,
/// and gives the journals that it left to be played back.
int64_t RunLineUntilWrite(const Command& command, int64_t nth, StringArray& liveJournals, bool withoutNamelessFiles) {
    return RunUntilWrite(WordsOf(command), nth, liveJournals, withoutNamelessFiles);
}

/// What a command prints, its warnings among it.
String OutputOf(const String& command) {
    String output;
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    for (char buffer[4096]; pipe && std::fgets(buffer, sizeof buffer, pipe);)
        output += buffer;
    if (pipe)
        pclose(pipe);
    return output;
}

/// The .gpkg files below the current folder that a program which may only read them cannot read, as where a journal
/// must first be played back: not those in hidden places, which are ours alone.
StringArray GpkgClosedToReaders() {
    StringArray closed;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(".")) {
        const String path = entry.path();
        if (!entry.is_regular_file() || !path.ends_with(".gpkg") || path.find("/.", 1) != String::npos)
            continue;
        try {
            gpkg::Database(gpkg::FileLocation(path) + "?mode=ro", path).Value("SELECT count(*) FROM sqlite_master");
        } catch (const Error&) {
            closed.push_back(entry.path().filename());
        }
    }
    return closed;
}

/// The journals and the files in hidden places below the current folder. An empty hidden folder does no harm, and goes
/// when something is next written beside it.
StringArray WorkFiles() {
    StringArray files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(".")) {
        const String path = entry.path();
        if (entry.is_regular_file() && (path.find("/.") != String::npos || path.ends_with("-journal")))
            files.push_back(path);
    }
    return files;
}

/// Whether `path` is there as another program finds it: a file, or a table of a .gpkg ("x.gpkg/table"), which a
/// connection of its own is asked for, as any reader of the file would be, so that nothing of ours completes what
/// waits.
bool IsThere(const String& path) {
    const size_t slash = path.find(".gpkg/");
    if (slash == String::npos)
        return IsRegularFile(path);
    const String file = path.substr(0, slash + 5), table = path.substr(slash + 6);
    if (!IsRegularFile(file))
        return false;
    gpkg::Database database(file, file);
    return !database.Value("SELECT 1 FROM gpkg_contents WHERE table_name = ?", {Variant(table)}).IsNull();
}

/// A server may still be carrying out the last request of a client that is dead.
void AwaitDatabases(const Town& town) {
    constexpr StringView c_busy = "SELECT pid FROM pg_stat_activity "
                                  "WHERE usename = current_user AND state <> 'idle' AND pid <> pg_backend_pid()";
    for (const TestDatabase* database : {town.Database(), town.Site()}) {
        for (int attempt = 0; database && !database->Sql(c_busy).empty(); ++attempt)
            ASSERT_LT(attempt, 500);
    }
}

struct Case {
    const char* name;
    const char* workspace;
    /// The last line is the one that is killed. Running it twice gives the same as running it once.
    String script;
    /// Of the writes between the first and the last three, how many to try.
    int spread = 4;
    /// Also finds, by halving, the write at which the old data give way to the new, and tries those beside it: where
    /// the run commits, which the steps spread over the writes may miss.
    bool findCommit = false;
    /// The run makes a replica of db.brv: after a kill, once one of ours has opened db.brv, both sides hold it or
    /// neither, and no record of it is left unsettled there.
    bool makesReplica = false;
    /// After each kill, before anything else opens the folder, a dataset whose store is opened first, by another
    /// process, and a file or .gpkg table of an output of the same run in another store (`IsThere`): the one is there
    /// where the other is. Without the second, the store is only opened first.
    std::pair<const char*, const char*> openedFirst = {};
    /// Running the last line again after a kill gives the new data: false for a run that changes its input in place
    /// by what it was, such as features that it moves.
    bool runsAgain = true;
    /// Before the last line, town.gpkg has what files that other programs wrote have (`AsAnotherProgram`).
    bool indexesOfAnotherProgram = false;
    /// The killed run cannot make files without a name, as on a file system that has none.
    bool withoutNamelessFiles = false;
    /// A .gpkg that is there before the script, empty, with its texts in UTF-16, as other programs may make one.
    const char* inUtf16 = nullptr;
    /// Before the last line, this .gpkg keeps a write-ahead log, as other programs often set their files to.
    const char* inWal = nullptr;
    /// Before the last line, another program has changed town.gpkg with its rollback journal kept in this mode
    /// ("TRUNCATE", "PERSIST"), which leaves the journal beside the file once it is done.
    const char* journalOfAnotherProgram = nullptr;
    /// While the last line runs, a program that may only read this .gpkg has it open, as a viewer of the data does,
    /// and closes it after the kill.
    const char* readWhileRunning = nullptr;
    /// Also tries the write this many before the last one, which the spread may miss.
    int64_t alsoBeforeTheLast = 0;
    /// After each kill, before anything else opens the current folder, another process in another folder lists it
    /// (Select Data, which gives the first child that the listing holds, in the order of their names): the dataset of
    /// this name is that child, the old or the new.
    const char* listedFirst = nullptr;
};

/// Gives the spatial indexes of `file` what files that other programs wrote some years ago have, and a rebuild of an
/// index would write otherwise: tables declared in the words of an older SQLite ("nodeno INTEGER" where this one
/// writes "nodeno"), and no row in gpkg_extensions. Beside them goes a table of 12,000 rows without a primary key, as
/// writers of plain SQLite tables make them.
void AsAnotherProgram(const String& file) {
    gpkg::Database database(gpkg::FileLocation(file), file);
    database.Execute("CREATE TABLE readings (station TEXT, level REAL)");
    database.Execute("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 12000) INSERT INTO "
                     "readings SELECT 's' || (i % 7), i / 10.0 FROM n");
    const int64_t version = database.Value("PRAGMA schema_version").ToInteger().value_or(0);
    database.Execute("PRAGMA writable_schema = ON");
    database.Execute("UPDATE sqlite_master SET sql = replace(replace(replace(sql, ',nodeno)', ', nodeno INTEGER)'), "
                     "',data)', ', data BLOB)'), ',parentnode)', ', parentnode INTEGER)') WHERE type = 'table' AND "
                     "name LIKE 'rtree\\_%' ESCAPE '\\'");
    database.Execute(Format("PRAGMA schema_version = {}", version + 1));
    database.Execute("PRAGMA writable_schema = RESET");
    database.Execute("DELETE FROM gpkg_extensions WHERE extension_name = 'gpkg_rtree_index'");
    ASSERT_EQ(database.Value("PRAGMA integrity_check").ToText(), "ok");
    DamagedOnPurpose(file);
}

void PrintTo(const Case& tried, std::ostream* out) {
    *out << tried.script;
}

/// A connection file that opens the tables of the account in its version "survey", for the scripts that name it.
constexpr StringView c_inSurvey = "survey.brv";
/// A connection file that names the server of db.brv otherwise, by another path of the folder of its socket, as
/// "localhost" and "127.0.0.1" name one server: the same database, as the same user.
constexpr StringView c_sameDatabase = "same.brv";

class KilledRunner : public testing::TestWithParam<Case> {
protected:
    ~KilledRunner() override { LeaveTown(); }

    /// The file that another program wrote stays outside the standard in the tables that a run does not touch.
    void LeaveTown() {
        if (m_town && GetParam().indexesOfAnotherProgram)
            DamagedOnPurpose("town.gpkg");
        m_town.reset();
    }

    void Restart() {
        LeaveTown();
        m_town.emplace(GetParam().workspace, GetParam().script);
        if (const char* file = GetParam().inUtf16) {
            File(file, File::Mode::Create);
            gpkg::Database database(gpkg::FileLocation(file), file);
            for (const char* sql : {"PRAGMA encoding = 'UTF-16le'", "CREATE TABLE t (x)", "DROP TABLE t"})
                database.Execute(sql);
        }
        if (StringView(GetParam().script).find(c_inSurvey) != StringView::npos)
            ReplaceFile(c_inSurvey, ReadFile("db.brv") + Format("VERSION={}.survey\n", m_town->Database()->User()));
        if (StringView(GetParam().script).find(c_sameDatabase) != StringView::npos)
            ReplaceFile(c_sameDatabase, ReplaceAll(ReadFile("db.brv"), TestDatabase::ServerFolder() + ',',
                                                   TestDatabase::ServerFolder() + "/,"));
        std::for_each(m_commands.begin(), m_commands.end() - 1, RunCommand);
        if (GetParam().indexesOfAnotherProgram)
            AsAnotherProgram("town.gpkg");
        if (const char* file = GetParam().inWal)
            gpkg::Database(gpkg::FileLocation(file), file).Execute("PRAGMA journal_mode = WAL");
        if (const char* mode = GetParam().journalOfAnotherProgram) {
            gpkg::Database other(gpkg::FileLocation("town.gpkg"), "town.gpkg");
            for (const String& sql :
                 {Format("PRAGMA journal_mode = {}", mode), String("CREATE TABLE t (x)"), String("DROP TABLE t")})
                other.Execute(sql);
            ASSERT_TRUE(IsRegularFile("town.gpkg-journal"));
        }
    }

    /// The data, and the records of the replicas in the databases: what each side sent, received and acknowledged,
    /// its merge base (without the Global IDs, which are new in each run) and the conflicts that it noted.
    Snapshot SnapshotOfDataAndReplicas() const {
        Snapshot snapshot = SnapshotOfData();
        // The domains of each geodatabase, which its datasets show only where a field holds to one.
        for (const String& path : ListChildren(std::filesystem::current_path().string())) {
            if (!path.ends_with(".gpkg") && !path.ends_with(".gdb") && !path.ends_with(".brv"))
                continue;
            const WorkspacePtr store = OpenWorkspace(path);
            auto* domains = store->Offers<AttributeDomains>();
            // Each database of a run has an owner of its own.
            for (AttributeDomain domain : domains ? domains->Domains() : std::vector<AttributeDomain>()) {
                domain.owner.clear();
                snapshot[Format("domain {} of {}", domain.name, std::filesystem::path(path).filename().string())] =
                    domain.ToJson();
            }
        }
        for (const auto& [file, database] : {std::pair("db.brv", m_town->Database()), {"site.brv", m_town->Site()}}) {
            if (database && database->Sql("SELECT count(*) FROM pg_tables WHERE schemaname = 'brv' AND tablename = "
                                          "'replica_conflicts'") == "1")
                snapshot[Format("replicas in {}", file)] = database->Sql(
                    "SELECT r.name, r.sent, r.received, r.acked, (SELECT string_agg(g.generation || ' ' || "
                    "g.direction, ', ' ORDER BY g.generation, g.direction) FROM brv.replica_generations g WHERE "
                    "g.replica_id = r.id), (SELECT md5(coalesce(string_agg(e, ',' ORDER BY e), '')) FROM (SELECT "
                    "regexp_replace(concat_ws('|', b.dataset, b.acked, b.sent, b.sent_in), '[0-9A-Fa-f]{8}-[0-9A-Fa-"
                    "f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}', '', 'g') AS e FROM brv.replica_rows b WHERE "
                    "b.replica_id = r.id) AS base), (SELECT count(*) FROM brv.replica_conflicts c WHERE c.replica_id "
                    "= r.id), (SELECT count(*) FROM brv.conflicts) FROM brv.replicas r ORDER BY r.name");
        }
        return snapshot;
    }

    const std::vector<Command> m_commands = CommandsOf(MovedTo(GetParam().workspace, GetParam().script));
    std::optional<Town> m_town;
};

/// While it lives, a connection of its own that may only read `file`, where one is named, has read it.
std::unique_ptr<gpkg::Database> ReaderOf(const char* file) {
    if (!file)
        return nullptr;
    auto reader = std::make_unique<gpkg::Database>(gpkg::FileLocation(file) + "?mode=ro", file);
    reader->Value("SELECT count(*) FROM sqlite_master");
    return reader;
}

TEST_P(KilledRunner, LeavesTheOldDataOrTheNewAndNothingToTidyUp) {
    Restart();
    const Snapshot oldData = SnapshotOfDataAndReplicas();
    // What each write of the run changes.
    const StringArray written = [&] {
        const std::unique_ptr<gpkg::Database> reader = ReaderOf(GetParam().readWhileRunning);
        return WrittenNames(WordsOf(m_commands.back()), GetParam().withoutNamelessFiles);
    }();
    const auto writes = static_cast<int64_t>(written.size());
    const Snapshot newData = SnapshotOfDataAndReplicas();
    ASSERT_NE(oldData, newData);

    // Whether a kill at the step left the new data; a step that leaves neither fails the test.
    const auto killAt = [&](int64_t step) {
        SCOPED_TRACE(Format("killed at write {} of {}", step, writes));
        Restart();
        StringArray liveJournals;
        {
            const std::unique_ptr<gpkg::Database> reader = ReaderOf(GetParam().readWhileRunning);
            RunLineUntilWrite(m_commands.back(), step, liveJournals, GetParam().withoutNamelessFiles);
        }
        // A .gpkg is closed to programs that may only read it while the journal of a commit is to be played back:
        // only where the run was killed within the commit, once it had marked the journal so and before it removed
        // it. This run's own calls tell, as the number of writes of a commit differs from one run to the next.
        for (const String& closed : GpkgClosedToReaders())
            EXPECT_THAT(liveJournals, testing::Contains(closed + "-journal"))
                << closed << " cannot be read by a program that may not write it, though the run was not killed "
                << "within a commit of it";
        AwaitDatabases(*m_town);
        if (const auto [dataset, file] = GetParam().openedFirst; dataset) {
            // Twice: the first open completes what waits, and the second finds it so.
            for (int open = 0; open < 2; ++open) {
                const bool inStore =
                    std::system(Format("{} GetCount {} --quiet >/dev/null 2>&1", KESSALINE_COMMAND, dataset).c_str()) ==
                    0;
                if (file) {
                    EXPECT_EQ(inStore, IsThere(file)) << dataset << " beside " << file;
                }
            }
        }
        if (const char* child = GetParam().listedFirst) {
            EXPECT_THAT(OutputOf(Format("cd / && {} SelectData {} --json", KESSALINE_COMMAND,
                                        std::filesystem::current_path().string())),
                        testing::HasSubstr(Format("/{}\"}}", child)))
                << child << " is not in the listing of its folder";
        }
        // A bare open of the parent settles the replica, which other programs find there or not; then a replica tool
        // that offers the parent's replicas refuses one that is not there.
        if (GetParam().makesReplica) {
            EXPECT_EQ(std::system(Format("{} GetCount db.brv/parcels --quiet >/dev/null", KESSALINE_COMMAND).c_str()),
                      0);
            EXPECT_EQ(m_town->Database()->Sql("SELECT string_agg(name, ',') FROM brv.replicas WHERE name LIKE "
                                              "'%;unmade'"),
                      "");
            EXPECT_NE(std::system(Format("{} ExportDataChangeMessage db.brv absent.xml absent --quiet >/dev/null 2>&1",
                                         KESSALINE_COMMAND)
                                      .c_str()),
                      0);
        }
        Snapshot found = SnapshotOfDataAndReplicas();
        const bool isNew = found == newData;
        // A store made before its first tables, which a kill left empty, is gone once it is looked at.
        if (!isNew) {
            EXPECT_EQ(Differences(oldData, found), "");
        }

        // A message imported again after the kill finds no conflicts, which its records would show.
        StringArray left = WorkFiles();
        if (GetParam().runsAgain) {
            RunCommand(m_commands.back());
            EXPECT_EQ(Differences(newData, SnapshotOfDataAndReplicas()), "");
            left = WorkFiles();
        } else {
            // A journal that holds nothing to play back goes with the next change of its file, which is not made here.
            std::erase_if(left, [](const String& file) { return file.ends_with("-journal"); });
        }
        EXPECT_THAT(left, testing::IsEmpty());
        // A file that kept a write-ahead log keeps it again, once it has been opened.
        if (const char* file = GetParam().inWal) {
            EXPECT_EQ(gpkg::Database(gpkg::FileLocation(file), file).Value("PRAGMA journal_mode").ToText(), "wal");
        }
        return isNew;
    };
    std::map<int64_t, bool> tried;
    std::set<int64_t> steps = StepsToTry(writes, GetParam().spread);
    if (const int64_t before = GetParam().alsoBeforeTheLast; before > 0 && before < writes)
        steps.insert(writes - before);
    for (int64_t step : steps) {
        tried[step] = killAt(step);
        if (HasFailure())
            return;
    }
    if (!GetParam().findCommit)
        return;
    int64_t old = 0, fresh = writes + 1;
    for (const auto& [step, isNew] : tried) {
        if (isNew) {
            fresh = step;
            break;
        }
        old = step;
    }
    while (fresh - old > 1 && !HasFailure()) {
        const int64_t middle = old + (fresh - old) / 2;
        (killAt(middle) ? fresh : old) = middle;
    }
}

/// `lines` after making a geodatabase with the parcels, registered as versioned, and a version "survey" of them.
String InAVersion(StringView lines) {
    return "CreateEnterpriseGeodatabase PostgreSQL localhost,5432 survey --database_admin=postgres "
           "--database_admin_password=env:PGPASSWORD --gdb_admin_password=env:BRV_PASSWORD \n "
           "EnableEnterpriseGeodatabase admin.brv \n CopyFeatures town.gpkg/parcels db.brv/parcels \n "
           "RegisterAsVersioned db.brv/parcels \n CreateVersion db.brv DEFAULT survey PUBLIC \n " +
           String(lines);
}

/// `lines` after making a geodatabase with the parcels, with Global IDs and registered as versioned, and a child
/// that holds the stops, where one is named.
String Replicable(StringView lines, StringView child) {
    const String childDatabase = child == "site.brv" ? "EnableEnterpriseGeodatabase siteadmin.brv \n " : "";
    const String stops = child.empty() ? String() : Format("CopyFeatures town.gpkg/stops {}/stops \n ", child);
    return "CreateEnterpriseGeodatabase PostgreSQL localhost,5432 survey --database_admin=postgres "
           "--database_admin_password=env:PGPASSWORD --gdb_admin_password=env:BRV_PASSWORD \n "
           "EnableEnterpriseGeodatabase admin.brv \n " +
           childDatabase +
           "CopyFeatures town.gpkg/parcels db.brv/parcels \n AddGlobalIDs db.brv/parcels \n "
           "RegisterAsVersioned db.brv/parcels \n " +
           stops + String(lines);
}

/// The same with a replica "crew" of the parcels of the kind given in `child`.
String Replicated(StringView kind, StringView lines, StringView child = "child.gpkg") {
    return Replicable(Format("CreateReplica db.brv/parcels {1} {0} crew \n {2}", child, kind, lines), child);
}

/// `lines` after adding two rasters of the survey to a mosaic dataset "images" of the town.
String SurveyMosaic(StringView lines) {
    return "CreateFolder . survey \n "
           "CreateRandomRaster survey west.tif 'INTEGER 1 6' '500000 5760000 500400 5760400' 10 \n "
           "CreateRandomRaster survey east.tif 'INTEGER 7 9' '500300 5760100 500700 5760500' 10 \n "
           "CreateMosaicDataset town.gpkg images EPSG:32633 \n "
           "AddRastersToMosaicDataset town.gpkg/images 'Raster Dataset' survey \n " +
           String(lines);
}

/// Transfer Attributes adds fields to a table of town.gpkg, one of them of a domain, beside its output in new.gpkg.
constexpr const char* c_fieldsAdded =
    "CreateDomain town.gpkg kinds Kinds TEXT CODED \n AddCodedValueToDomain town.gpkg kinds main Main \n "
    "AddCodedValueToDomain town.gpkg kinds lane Lane \n AssignDomainToField town.gpkg/roads class kinds \n "
    "CopyFeatures town.gpkg/roads town.gpkg/target \n DeleteField town.gpkg/target 'name;class' \n "
    "TransferAttributes town.gpkg/roads town.gpkg/target 'name;class' '20 Meters' '#' new.gpkg/matches";

/// The same, where town.gpkg keeps a write-ahead log and `readWhileRunning`, where it is named, has it open. Where
/// none has it open, the last commit of town.gpkg gives it back its log, and its journal is often marked on one thread
/// while another thread's zeroing of its header is still let go.
Case FieldsAddedInWal(const char* name, const char* readWhileRunning) {
    Case added{name, "town.gpkg", c_fieldsAdded, 6, true};
    added.runsAgain = false;
    added.inWal = "town.gpkg";
    added.readWhileRunning = readWhileRunning;
    added.alsoBeforeTheLast = readWhileRunning ? 0 : 10;
    return added;
}

/// The same, where another program keeps town.gpkg with its journal in `mode`, and `readWhileRunning`, where it is
/// named, has it open.
Case FieldsAddedBesideJournal(const char* name, const char* mode, const char* readWhileRunning) {
    Case added{name, "town.gpkg", c_fieldsAdded, 6, true};
    added.runsAgain = false;
    added.journalOfAnotherProgram = mode;
    added.readWhileRunning = readWhileRunning;
    return added;
}

/// A coverage is put in place of the old one with its tables in the shared info folder: whoever lists the folder after
/// a kill finds the one or the other.
Case BuiltCoverage() {
    Case built{"BuiltCoverage", "town.gpkg",
               "BuildCoverage 'town.gpkg/parcels POLYGON;town.gpkg/roads' cover \n "
               "BuildCoverage 'town.gpkg/parcels POLYGON;town.gpkg/roads ARC;town.gpkg/stops LABEL' cover",
               8, true};
    built.listedFirst = "cover";
    return built;
}

/// A network or topology renamed with the tables that it names after itself: running the Rename again finds it gone.
Case Renamed(const char* name, const char* workspace, const String& script) {
    Case renamed{name, workspace, script, 6, true};
    renamed.runsAgain = false;
    return renamed;
}

String RenamedNetwork(StringView store) {
    return Format("CreateFeatureDataset {0} transit EPSG:32633 \n CopyFeatures {0}/roads {0}/transit/streets \n "
                  "CopyFeatures {0}/stops {0}/transit/halts \n CreateGeometricNetwork {0}/transit streets_net "
                  "'streets COMPLEX_EDGE NO;halts SIMPLE_JUNCTION YES' 0.5 \n "
                  "Rename {0}/transit/streets_net {0}/transit/lines",
                  store);
}

String RenamedTopology(StringView store) {
    return Format("CreateFeatureDataset {0} land EPSG:32633 \n CopyFeatures {0}/parcels {0}/land/lots \n "
                  "CreateTopology {0}/land checks 0.01 \n AddFeatureClassToTopology {0}/land/checks {0}/land/lots \n "
                  "AddRuleToTopology {0}/land/checks 'Must Not Overlap (Area)' {0}/land/lots \n "
                  "ValidateTopology {0}/land/checks \n Rename {0}/land/checks {0}/land/audit",
                  store);
}

/// A document of three tables, one of whose fields holds to a domain, and a relationship class between two of them,
/// imported into `target`, which holds a table of its own; `before` adds to the document.
String ImportedDocument(StringView target, StringView before = {}) {
    return Format("{1}CreateDomain a.gpkg kinds Kinds TEXT CODED \n AddCodedValueToDomain a.gpkg kinds main Main \n "
                  "AddCodedValueToDomain a.gpkg kinds lane Lane \n AssignDomainToField a.gpkg/roads class kinds \n "
                  "CreateRelationshipClass a.gpkg/parcels a.gpkg/owners a.gpkg/parcel_owners SIMPLE owners parcels "
                  "NONE ONE_TO_MANY NONE parcel parcel \n ExportXMLWorkspaceDocument a.gpkg ws.xml DATA \n "
                  "CopyRows a.gpkg/owners {0}/keep \n ImportXMLWorkspaceDocument {0} ws.xml DATA",
                  target, before);
}

/// The same into a database, where a dataset of the document's names is not replaced: the import again takes new
/// names.
Case ImportedDocumentIntoPostgres() {
    Case imported{"ImportedDocumentIntoPostgres", "a.gpkg", ImportedDocument("db.brv"), 4, true};
    imported.runsAgain = false;
    return imported;
}

/// `copy` after a relationship class between the parcels and the owners of `store`.
Case Related(const char* name, const char* store, StringView copy) {
    return {name, store,
            Format("CreateRelationshipClass {0}/parcels {0}/owners {0}/parcel_owners SIMPLE owners parcels NONE "
                   "ONE_TO_MANY NONE parcel parcel \n {1}",
                   store, copy),
            4, true};
}

/// `lines` after making a geodatabase of the account's own that holds the parcels and the owners.
String InAGeodatabase(StringView lines) {
    return "CreateEnterpriseGeodatabase PostgreSQL localhost,5432 survey --database_admin=postgres "
           "--database_admin_password=env:PGPASSWORD --gdb_admin_password=env:BRV_PASSWORD \n "
           "EnableEnterpriseGeodatabase admin.brv \n CopyFeatures town.gpkg/parcels db.brv/parcels \n "
           "CopyRows town.gpkg/owners db.brv/owners \n " +
           String(lines);
}

/// A copy of the parcels of `store` with their related tables, then another over it once the parcels have changed.
String ReplacedWithRelated(StringView store) {
    return Format("Copy {0}/parcels {0}/p2 \n CalculateField {0}/parcels price 1 \n Copy {0}/parcels {0}/p2", store);
}

const Case c_cases[] = {
    {"NewGpkg", "folder", "CopyFeatures folder/roads.shp new.gpkg/roads"},
    // The table of a relationship class and its record appear together.
    {"RelationshipClassFromTableGpkg", "a.gpkg",
     "TableToRelationshipClass a.gpkg/parcels a.gpkg/owners a.gpkg/holdings SIMPLE owners parcels NONE MANY_TO_MANY "
     "a.gpkg/owners '#' parcel parcel owner owner",
     4, true},
    {"ReplacedGpkg", "a.gpkg", "CopyFeatures a.gpkg/roads a.gpkg/parcels"},
    {"EditedGpkg", "a.gpkg", "Near a.gpkg/buildings a.gpkg/stops"},
    {"NewGdb", "folder", "CopyFeatures folder/roads.shp new.gdb/roads"},
    {"ReplacedGdb", "a.gdb", "CopyFeatures a.gdb/roads a.gdb/parcels"},
    {"EditedGdb", "a.gdb", "Near a.gdb/buildings a.gdb/stops"},
    {"ReplacedShp", "folder", "CopyFeatures folder/roads.shp folder/parcels.shp"},
    // Two new outputs in one workspace appear together.
    {"TwoOutputsInGpkg", "a.gpkg", "CreateFishnet a.gpkg/fn '#' '#' 10 10 30 30 '#' LABELS a.gpkg/roads POLYGON", 6,
     true},
    {"TwoOutputsInGdb", "a.gdb", "CreateFishnet a.gdb/fn '#' '#' 10 10 30 30 '#' LABELS a.gdb/roads POLYGON", 6, true},
    {"TwoOutputsInNewGpkg", "folder",
     "CreateFishnet new.gpkg/fn '#' '#' 10 10 30 30 '#' LABELS folder/roads.shp POLYGON", 6, true},
    {"TwoOutputsInFolder", "folder",
     "CreateFishnet folder/fn.shp '#' '#' 10 10 30 30 '#' LABELS folder/roads.shp POLYGON", 6, true},
    // Outputs of one run in different stores appear together too.
    {"TwoOutputsInGpkgAndFolder", "town.gpkg",
     "AggregatePolygons town.gpkg/parcels town.gpkg/agg '20 Meters' '#' '#' '#' '#' agg.dbf", 6, true},
    {"TwoOutputsInGpkgAndFolderOpenedByTheGpkg",
     "town.gpkg",
     "AggregatePolygons town.gpkg/parcels town.gpkg/agg '20 Meters' '#' '#' '#' '#' agg.dbf",
     6,
     true,
     false,
     {"town.gpkg/agg", "agg.dbf"}},
    {"TwoOutputsInGdbAndFolder", "town.gpkg",
     "CreateFileGDB . a.gdb \n AggregatePolygons town.gpkg/parcels a.gdb/agg '20 Meters' '#' '#' '#' '#' agg.dbf", 6,
     true},
    {"TwoOutputsInGdbAndFolderOpenedByTheGdb",
     "town.gpkg",
     "CreateFileGDB . a.gdb \n AggregatePolygons town.gpkg/parcels a.gdb/agg '20 Meters' '#' '#' '#' '#' agg.dbf",
     6,
     true,
     false,
     {"a.gdb/agg", "agg.dbf"}},
    // The .gdb's open asks the .gpkg whose commit decided the run.
    {"TwoOutputsInGpkgAndGdbOpenedByTheGdb",
     "town.gpkg",
     "CreateFileGDB . a.gdb \n AggregatePolygons town.gpkg/parcels town.gpkg/agg '20 Meters' '#' '#' '#' '#' "
     "a.gdb/aggt",
     6,
     true,
     false,
     {"a.gdb/aggt", "town.gpkg/agg"}},
    // The table in the second .gpkg is kept apart as a draft until the first one's commit, which the next open of
    // either copies in.
    {"TwoOutputsInTwoGpkgTheFeaturesOpenedFirst",
     "town.gpkg",
     "AggregatePolygons town.gpkg/parcels town.gpkg/agg '20 Meters' '#' '#' '#' '#' new.gpkg/aggt",
     6,
     true,
     false,
     {"town.gpkg/agg", "new.gpkg/aggt"}},
    {"TwoOutputsInTwoGpkgTheTableOpenedFirst",
     "town.gpkg",
     "AggregatePolygons town.gpkg/parcels town.gpkg/agg '20 Meters' '#' '#' '#' '#' new.gpkg/aggt",
     6,
     true,
     false,
     {"new.gpkg/aggt", "town.gpkg/agg"}},
    // The stores decide in the order of their paths, so here the table kept apart goes into a file that the run makes.
    {"TwoOutputsInTwoGpkgOneOfThemNew",
     "town.gpkg",
     "AggregatePolygons town.gpkg/parcels ./town.gpkg/agg '20 Meters' '#' '#' '#' '#' new.gpkg/aggt",
     6,
     true,
     false,
     {"new.gpkg/aggt", "town.gpkg/agg"}},
    {"TwoOutputsReplacedInTwoGpkg", "town.gpkg",
     "CopyFeatures town.gpkg/parcels town.gpkg/agg \n CopyRows town.gpkg/stops b.gpkg/aggt \n "
     "AggregatePolygons town.gpkg/parcels town.gpkg/agg '20 Meters' '#' '#' '#' '#' b.gpkg/aggt",
     6, true},
    // An edit in place takes effect with the run's outputs in other stores: in a second .gpkg, its changes of rows wait
    // beside the file for the first one's commit.
    {"EditedInASecondGpkg",
     "town.gpkg",
     "TransformFeatures town.gpkg/parcels town.gpkg/roads AFFINE new.gpkg/links",
     6,
     true,
     false,
     {},
     false},
    // An edit of a .gdb waits prepared for the commit of a .gpkg that the run makes, and goes where the kill left that
    // file to be removed, holding nothing, by the next look at its folder.
    {"EditedInAGdbBesideANewGpkg",
     "a.gdb",
     "TransformFeatures a.gdb/parcels a.gdb/roads AFFINE new.gpkg/links",
     6,
     true,
     false,
     {},
     false},
    // An edit of a shapefile in place waits in a change of its folder for the commit of the .gpkg.
    {"EditedShpBesideANewGpkg",
     "folder",
     "TransformFeatures folder/parcels.shp folder/roads.shp AFFINE new.gpkg/links",
     6,
     true,
     false,
     {},
     false},
    // The file's spatial index is built anew, where another program declared it otherwise.
    {"EditedInASecondGpkgThatAnotherProgramWrote",
     "town.gpkg",
     "CreateFishnet town.gpkg/fn '#' '#' 10 10 6 6 '#' NO_LABELS town.gpkg/roads POLYGON \n "
     "TransformFeatures town.gpkg/fn town.gpkg/roads AFFINE new.gpkg/links",
     6,
     true,
     false,
     {},
     false,
     true},
    // Where no file can be made without a name, a draft kept apart is a copy of its own.
    {"TwoOutputsReplacedInTwoGpkgWithoutNamelessFiles",
     "town.gpkg",
     "CopyFeatures town.gpkg/parcels town.gpkg/agg \n CopyRows town.gpkg/stops b.gpkg/aggt \n "
     "AggregatePolygons town.gpkg/parcels town.gpkg/agg '20 Meters' '#' '#' '#' '#' b.gpkg/aggt",
     6,
     true,
     false,
     {},
     true,
     false,
     true},
    // Any other change of a second .gpkg commits before the first one's, keeping its undo image, which the next open
    // of the file plays back where the first one's commit did not take place: fields added, one of them of a domain.
    {"FieldsAddedInASecondGpkg", "town.gpkg", c_fieldsAdded, 6, true, false, {}, false},
    // The same where the second .gpkg keeps a write-ahead log, which the run switches to a rollback journal; or where
    // another program has the file open, so that it keeps its log, and the commit's frames are kept apart in it.
    FieldsAddedInWal("FieldsAddedInASecondGpkgThatKeepsAWriteAheadLog", nullptr),
    FieldsAddedInWal("FieldsAddedInASecondGpkgThatKeepsAWriteAheadLogOpenInAnotherProgram", "town.gpkg"),
    // The journal modes of a rollback journal are those of a connection, not of the file: a program that truncates its
    // journal or keeps it, zeroed, leaves it beside the file, and the run's own connection deletes its journal, which
    // is kept as the undo image.
    FieldsAddedBesideJournal("FieldsAddedInASecondGpkgWhoseJournalAnotherProgramTruncates", "TRUNCATE", nullptr),
    FieldsAddedBesideJournal("FieldsAddedInASecondGpkgWhoseJournalAnotherProgramKeepsWithTheFileOpen", "PERSIST",
                             "town.gpkg"),
    // A new table in a second .gpkg whose texts are not in UTF-8, which a draft could not be copied into.
    {"NewTableInASecondGpkgNotInUtf8",
     "town.gpkg",
     "AggregatePolygons town.gpkg/parcels z.gpkg/agg '20 Meters' '#' '#' '#' '#' new.gpkg/aggt",
     6,
     true,
     false,
     {"z.gpkg/agg", "new.gpkg/aggt"},
     true,
     false,
     false,
     "z.gpkg"},
    // A feature class in a feature dataset of a second .gpkg.
    {"InAFeatureDatasetOfASecondGpkg",
     "town.gpkg",
     "CreateFeatureDataset z.gpkg fd EPSG:32633 \n "
     "AggregatePolygons town.gpkg/parcels z.gpkg/fd/agg '20 Meters' '#' '#' '#' '#' new.gpkg/aggt",
     6,
     true,
     false,
     {"z.gpkg/agg", "new.gpkg/aggt"}},
    // A table of a database beside a table of a .gpkg: the database's commit keeps the decision, and the open of
    // either completes the change of the other.
    {"PolygonsInGpkgTableInPostgres",
     "town.gpkg",
     "AggregatePolygons town.gpkg/parcels town.gpkg/agg '20 Meters' '#' '#' '#' '#' db.brv/aggt",
     6,
     true,
     false,
     {"db.brv/aggt", "town.gpkg/agg"}},
    {"PolygonsInPostgresTableInGpkg",
     "town.gpkg",
     "AggregatePolygons town.gpkg/parcels db.brv/agg '20 Meters' '#' '#' '#' '#' town.gpkg/aggt",
     6,
     true,
     false,
     {"db.brv/agg", "town.gpkg/aggt"}},
    // Both in the database: the table that is finished second is committed as a draft and made the table in the
    // transaction of the first.
    {"PolygonsAndTableInPostgres", "town.gpkg",
     "AggregatePolygons town.gpkg/parcels db.brv/agg '20 Meters' '#' '#' '#' '#' db.brv/aggt", 6, true},
    // The same through two logins that reach the database as one user: one transaction still.
    // The second database's transaction waits prepared for the decision that the first one's commit keeps.
    {"PolygonsAndTableInTwoPostgresDatabases", "town.gpkg",
     "AggregatePolygons town.gpkg/parcels db.brv/agg '20 Meters' '#' '#' '#' '#' site.brv/aggt", 6, true},
    // The waiting one opened first asks the deciding one.
    {"PolygonsAndTableInTwoPostgresDatabasesOpenedByTheSecond",
     "town.gpkg",
     "AggregatePolygons town.gpkg/parcels db.brv/agg '20 Meters' '#' '#' '#' '#' site.brv/aggt",
     6,
     true,
     false,
     {"site.brv/aggt", nullptr}},
    {"PolygonsAndTableInPostgresThroughTwoLogins", "town.gpkg",
     "AggregatePolygons town.gpkg/parcels db.brv/agg '20 Meters' '#' '#' '#' '#' same.brv/aggt", 6, true},
    // An edit of a table of the database, which commits in the transaction that keeps the decision, beside a table
    // of a .gpkg: fields added and rows changed.
    {"EditedInPostgresBesideAGpkgTable",
     "town.gpkg",
     "CopyFeatures town.gpkg/roads db.brv/target \n DeleteField db.brv/target 'name;class' \n "
     "TransferAttributes town.gpkg/roads db.brv/target 'name;class' '20 Meters' '#' town.gpkg/matches",
     6,
     true,
     false,
     {},
     false},
    // Two edits in one database, the second of which ends after the first began the run's transaction there. The ends
    // move by what they were, so a second run moves them again.
    {"TwoEditsInPostgres",
     "town.gpkg",
     "Select town.gpkg/roads db.brv/lanes \"class = 'lane'\" \n Select town.gpkg/roads db.brv/mains \"class = 'main'\" "
     "\n "
     "GenerateEdgematchLinks db.brv/lanes db.brv/mains town.gpkg/links '300 Meters' \n "
     "EdgematchFeatures db.brv/lanes town.gpkg/links MOVE_ENDPOINT db.brv/mains",
     6,
     true,
     false,
     {},
     false},
    // Two edits in two stores, the second finished before the first commits: a shapefile and a .gdb.
    {"TwoEditsInAShapefileAndAGdb",
     "town.gpkg",
     "CreateFileGDB . a.gdb \n Select town.gpkg/roads lanes.shp \"class = 'lane'\" \n "
     "Select town.gpkg/roads a.gdb/mains \"class = 'main'\" \n "
     "GenerateEdgematchLinks lanes.shp a.gdb/mains town.gpkg/links '300 Meters' \n "
     "EdgematchFeatures lanes.shp town.gpkg/links MOVE_ENDPOINT a.gdb/mains",
     6,
     true,
     false,
     {},
     false},
    {"EditedShp", "folder", "Densify folder/roads.shp DISTANCE '50 Meters'"},
    {"ReplacedDbf", "folder", "CopyRows folder/levels.dbf folder/owners.dbf"},
    {"EditedDbf", "folder", "CalculateField folder/levels.dbf flow 0"},
    {"ReplacedCsv", "folder", "CopyRows folder/owners.dbf old.csv \n CopyRows folder/levels.dbf old.csv"},
    {"ReplacedPostgres", "db.brv", "CopyFeatures db.brv/roads db.brv/parcels"},
    {"EditedPostgres", "db.brv", "Near db.brv/buildings db.brv/stops"},
    {"EditedInAVersion", "town.gpkg", InAVersion("CalculateField survey.brv/parcels price 1000")},
    {"Reconciled", "town.gpkg",
     InAVersion("CalculateField survey.brv/parcels price 1000 \n CalculateField db.brv/parcels land_use '\"park\"' \n "
                "ReconcileVersion db.brv survey DEFAULT BY_ATTRIBUTE")},
    {"Posted", "town.gpkg",
     InAVersion("CalculateField survey.brv/parcels price 1000 \n ReconcileVersion db.brv survey DEFAULT \n "
                "PostVersion db.brv survey")},
    {"ImportedIntoChild", "town.gpkg",
     Replicated("ONE_WAY_REPLICA", "CalculateField db.brv/parcels price 1000 \n "
                                   "ExportDataChangeMessage db.brv changes.xml crew \n "
                                   "ImportMessage child.gpkg changes.xml")},
    {"ImportedIntoParent", "town.gpkg",
     Replicated("TWO_WAY_REPLICA", "CalculateField child.gpkg/parcels price 1000 \n "
                                   "ExportDataChangeMessage child.gpkg changes.xml crew \n "
                                   "ImportMessage db.brv changes.xml")},
    // The edits and the records of a database side commit in one transaction: in the parent's version, and in the
    // tables of a child database.
    {"ImportedIntoParentThroughItsVersion", "town.gpkg",
     Replicated("TWO_WAY_REPLICA",
                "CalculateField site.brv/parcels price 1000 \n "
                "ExportDataChangeMessage site.brv changes.xml crew \n "
                "ImportMessage db.brv changes.xml",
                "site.brv"),
     4, true},
    {"ImportedIntoChildDatabase", "town.gpkg",
     Replicated("ONE_WAY_REPLICA",
                "CalculateField db.brv/parcels price 1000 \n "
                "ExportDataChangeMessage db.brv changes.xml crew \n "
                "ImportMessage site.brv changes.xml",
                "site.brv"),
     4, true},
    // An edit of a .gdb works on a staged copy of the table, which a killed run leaves behind.
    {"ImportedIntoGdbChild", "town.gpkg",
     Replicated("ONE_WAY_REPLICA",
                "CalculateField db.brv/parcels price 1000 \n ExportDataChangeMessage db.brv changes.xml crew \n "
                "ImportMessage child.gdb changes.xml",
                "child.gdb")},
    // A new replica's child takes its tables and records in one transaction of its file, or in one step from a stage
    // beside it, after the parent's commit, which keeps the record apart until the child holds it.
    {"ReplicaCreatedInGpkg", "town.gpkg",
     Replicable("CreateReplica db.brv/parcels TWO_WAY_REPLICA child.gpkg crew", "child.gpkg"), 4, true, true},
    {"ReplicaCreatedFromServerInGdb", "town.gpkg",
     Replicable("CreateReplicaFromServer db.brv parcels ONE_WAY_REPLICA child.gdb crew", "child.gdb"), 4, true, true},
    {"CheckedOutToNewGpkg", "town.gpkg", Replicable("CheckOut db.brv/parcels co.gpkg crew", ""), 4, true, true},
    // A child database takes the tables, their keys and classes and its records in one transaction.
    {"ReplicaCreatedInChildDatabase", "town.gpkg",
     Replicable("CreateReplica db.brv/parcels TWO_WAY_REPLICA site.brv crew", "site.brv"), 4, true, true},
    // Messages that are geodatabases.
    {"ImportedGdbMessageIntoChild", "town.gpkg",
     Replicated("ONE_WAY_REPLICA", "CalculateField db.brv/parcels price 1000 \n "
                                   "ExportDataChangeMessage db.brv changes.gdb crew \n "
                                   "ImportMessage child.gpkg changes.gdb")},
    {"ImportedGdbMessageIntoParent", "town.gpkg",
     Replicated("TWO_WAY_REPLICA", "CalculateField child.gpkg/parcels price 1000 \n "
                                   "ExportDataChangeMessage child.gpkg changes.gdb crew \n "
                                   "ImportMessage db.brv changes.gdb")},

    {"ValidatedTopology", "town.gpkg",
     "CreateFeatureDataset town.gpkg land EPSG:32633 \n CopyFeatures town.gpkg/parcels town.gpkg/land/lots \n "
     "CreateTopology town.gpkg/land checks 0.01 \n "
     "AddFeatureClassToTopology town.gpkg/land/checks town.gpkg/land/lots \n "
     "AddRuleToTopology town.gpkg/land/checks 'Must Not Overlap (Area)' town.gpkg/land/lots \n "
     "AddRuleToTopology town.gpkg/land/checks 'Must Not Have Gaps (Area)' town.gpkg/land/lots \n "
     "ValidateTopology town.gpkg/land/checks"},
    // The members' edits, the errors and the dirty areas of a validation, and the definition's stamps, are one
    // change of the catalogue: each parcel twice gives errors where the dirty areas go.
    {"ValidatedTopologyGdb", "a.gdb",
     "CreateFeatureDataset a.gdb land EPSG:32633 \n CopyFeatures a.gdb/parcels a.gdb/land/lots \n "
     "Append a.gdb/parcels a.gdb/land/lots NO_TEST \n CreateTopology a.gdb/land checks 0.01 \n "
     "AddFeatureClassToTopology a.gdb/land/checks a.gdb/land/lots \n "
     "AddRuleToTopology a.gdb/land/checks 'Must Not Overlap (Area)' a.gdb/land/lots \n "
     "ValidateTopology a.gdb/land/checks",
     4, true},
    // The topology's tables and the dirty areas and errors that its validation writes are one transaction.
    {"ValidatedTopologyPostgres", "town.gpkg",
     "CreateFeatureDataset db.brv land EPSG:32633 \n CopyFeatures town.gpkg/parcels db.brv/land/lots \n "
     "CreateTopology db.brv/land checks 0.01 \n AddFeatureClassToTopology db.brv/land/checks db.brv/land/lots \n "
     "AddRuleToTopology db.brv/land/checks 'Must Not Overlap (Area)' db.brv/land/lots \n "
     "AddRuleToTopology db.brv/land/checks 'Must Not Have Gaps (Area)' db.brv/land/lots \n "
     "ValidateTopology db.brv/land/checks",
     6, true},
    {"BuiltNetwork", "town.gpkg",
     "CreateFeatureDataset town.gpkg transit EPSG:32633 \n CopyFeatures town.gpkg/roads town.gpkg/transit/streets \n "
     "CopyFeatures town.gpkg/stops town.gpkg/transit/halts \n "
     "CreateGeometricNetwork town.gpkg/transit streets_net 'streets COMPLEX_EDGE NO;halts SIMPLE_JUNCTION YES' 0.5"},
    // A network's tables, its definition and the members' new fields are one change of the catalogue.
    {"BuiltNetworkGdb", "a.gdb",
     "CreateFeatureDataset a.gdb transit EPSG:32633 \n CopyFeatures a.gdb/roads a.gdb/transit/streets \n "
     "CopyFeatures a.gdb/stops a.gdb/transit/halts \n "
     "CreateGeometricNetwork a.gdb/transit streets_net 'streets COMPLEX_EDGE NO;halts SIMPLE_JUNCTION YES' 0.5",
     12},
    // The members' new fields and the network's tables and definition are one transaction of the database, which
    // commits once the run is done.
    {"BuiltNetworkPostgres", "town.gpkg",
     "CreateFeatureDataset db.brv transit EPSG:32633 \n CopyFeatures town.gpkg/roads db.brv/transit/streets \n "
     "CopyFeatures town.gpkg/stops db.brv/transit/halts \n "
     "CreateGeometricNetwork db.brv/transit streets_net 'streets COMPLEX_EDGE NO;halts SIMPLE_JUNCTION YES' 0.5",
     6, true},
    // The old network goes in the transaction that makes the new one.
    {"ReplacedNetworkPostgres", "town.gpkg",
     "CreateFeatureDataset db.brv transit EPSG:32633 \n CopyFeatures town.gpkg/roads db.brv/transit/streets \n "
     "CopyFeatures town.gpkg/stops db.brv/transit/halts \n "
     "CreateGeometricNetwork db.brv/transit streets_net 'streets COMPLEX_EDGE NO;halts SIMPLE_JUNCTION YES' 0.5 \n "
     "CreateGeometricNetwork db.brv/transit streets_net 'streets COMPLEX_EDGE NO' 0.5",
     6, true},
    // The elements follow the edit of their features in the same step.
    {"EditedNetworkGdb", "a.gdb",
     "CreateFeatureDataset a.gdb transit EPSG:32633 \n CopyFeatures a.gdb/roads a.gdb/transit/streets \n "
     "CopyFeatures a.gdb/stops a.gdb/transit/halts \n "
     "CreateGeometricNetwork a.gdb/transit streets_net 'streets COMPLEX_EDGE NO;halts SIMPLE_JUNCTION YES' 0.5 \n "
     "Densify a.gdb/transit/streets DISTANCE '50 Meters'",
     12},
    BuiltCoverage(),
    {"WrittenTif", "town.gpkg",
     "CreateRasterDataset . dem.tif 10 16_BIT_SIGNED EPSG:32633 \n CopyRaster dem.tif copy.tif"},
    {"WrittenImg", "town.gpkg",
     "CreateRasterDataset . dem.tif 10 16_BIT_SIGNED EPSG:32633 \n CopyRaster dem.tif copy.img"},
    {"WrittenGrid", "town.gpkg",
     "CreateRasterDataset . dem.tif 10 16_BIT_SIGNED EPSG:32633 \n CopyRaster dem.tif grid1"},
    {"SplitRaster", "town.gpkg",
     "CreateRandomRaster . land.tif 'INTEGER 1 6' '500000 5760000 500400 5760400' 10 \n CreateFolder . tiles \n "
     "SplitRaster land.tif tiles part SIZE_OF_TILE TIFF NEAREST '#' '20 20'"},
    // The pieces are written on several threads, and still appear together.
    {"SplitRasterInParallel", "town.gpkg",
     "CreateRandomRaster . land.tif 'INTEGER 1 6' '500000 5760000 500400 5760400' 10 \n CreateFolder . tiles \n "
     "SplitRaster land.tif tiles part SIZE_OF_TILE TIFF NEAREST '#' '20 20' --env=parallelProcessingFactor=4"},
    {"WrittenPostgresRaster", "town.gpkg",
     "CreateEnterpriseGeodatabase PostgreSQL localhost,5432 survey --database_admin=postgres "
     "--database_admin_password=env:PGPASSWORD --gdb_admin_password=env:BRV_PASSWORD \n "
     "EnableEnterpriseGeodatabase admin.brv \n CreateRasterType admin.brv \n "
     "CreateRandomRaster . land.tif 'INTEGER 1 6' '500000 5760000 502600 5762600' 10 \n "
     "CopyRaster land.tif db.brv/land"},
    // The raster in the database is written anew, grown to take the input.
    {"MosaickedPostgresRaster", "town.gpkg",
     "CreateEnterpriseGeodatabase PostgreSQL localhost,5432 survey --database_admin=postgres "
     "--database_admin_password=env:PGPASSWORD --gdb_admin_password=env:BRV_PASSWORD \n "
     "EnableEnterpriseGeodatabase admin.brv \n CreateRasterType admin.brv \n "
     "CreateRandomRaster . land.tif 'INTEGER 1 3' '500100 5760000 500500 5760300' 10 \n "
     "CreateRandomRaster . west.tif 'INTEGER 1 6' '500000 5760000 500400 5760400' 10 \n "
     "CopyRaster land.tif db.brv/land \n Mosaic west.tif db.brv/land LAST"},
    // Placed back where it was, its tiles and those of its pyramids are written anew in one transaction.
    {"ResetPostgresRaster", "town.gpkg",
     "CreateEnterpriseGeodatabase PostgreSQL localhost,5432 survey --database_admin=postgres "
     "--database_admin_password=env:PGPASSWORD --gdb_admin_password=env:BRV_PASSWORD \n "
     "EnableEnterpriseGeodatabase admin.brv \n CreateRasterType admin.brv \n "
     "CreateRandomRaster . coarse.tif 'INTEGER 1 6' '500000 5760000 502600 5762600' 20 \n "
     "Resample coarse.tif land.tif 2 \n Shift land.tif shifted.tif 30 -20 \n CopyRaster land.tif db.brv/land \n "
     "BuildPyramids db.brv/land \n "
     "RegisterRaster db.brv/land CREATE_LINKS shifted.tif '#' POLYORDER0 links.txt \n "
     "RegisterRaster db.brv/land REGISTER '#' links.txt POLYORDER0 \n RegisterRaster db.brv/land RESET"},
    // A GeoPackage's raster is changed in a draft of the file, whose tables replace the raster's in one transaction.
    {"ResetGpkgRaster", "town.gpkg",
     "CreateRandomRaster . land.tif 'INTEGER 1 6' '500000 5760000 502600 5762600' 10 \n "
     "Shift land.tif shifted.tif 30 -20 \n CopyRaster land.tif town.gpkg/land \n "
     "RegisterRaster town.gpkg/land CREATE_LINKS shifted.tif '#' POLYORDER0 links.txt \n "
     "RegisterRaster town.gpkg/land REGISTER '#' links.txt POLYORDER0 \n RegisterRaster town.gpkg/land RESET"},
    {"BatchedGpkgRasters", "town.gpkg",
     "CreateRandomRaster . land.tif 'INTEGER 1 6' '500000 5760000 502600 5762600' 2 \n "
     "CopyRaster land.tif town.gpkg/land \n CopyRaster land.tif town.gpkg/more \n "
     "BatchBuildPyramidsAndCalculateStatistics town.gpkg"},
    // Pyramids, statistics and properties of a GeoPackage's raster are changed in a draft, as registration is.
    {"PyramidsOfAGpkgRaster", "town.gpkg",
     "CreateRandomRaster . land.tif 'INTEGER 1 6' '500000 5760000 502600 5762600' 2 \n "
     "CopyRaster land.tif town.gpkg/land \n BuildPyramids town.gpkg/land"},
    {"PropertiesOfAnImg", "town.gpkg",
     "CreateRandomRaster . land.tif 'INTEGER 1 6' '500000 5760000 502600 5762600' 10 \n CopyRaster land.tif land.img "
     "\n "
     "SetRasterProperties land.img ELEVATION '1 0 6 3 1' '#' '1 9' 'SOURCE survey'",
     6, true},
    {"StatisticsOfAnImg", "town.gpkg",
     "CreateRandomRaster . land.tif 'INTEGER 1 6' '500000 5760000 502600 5762600' 10 \n CopyRaster land.tif land.img "
     "\n "
     "CalculateStatistics land.img 2 2",
     6, true},
    {"PropertiesOfAGpkgRaster", "town.gpkg",
     "CreateRandomRaster . land.tif 'INTEGER 1 6' '500000 5760000 502600 5762600' 10 \n "
     "CopyRaster land.tif town.gpkg/land \n "
     "SetRasterProperties town.gpkg/land ELEVATION '1 0 6 3 1' '#' '1 9' 'SOURCE survey'"},
    {"WrittenGpkgTiles", "town.gpkg",
     "CreateRandomRaster . land.tif 'INTEGER 1 6' '500000 5760000 500400 5760400' 10 \n "
     "RasterToGeoPackage land.tif town.gpkg land"},
    // The target grows in one pass and takes each input's cells in another.
    {"Mosaicked", "town.gpkg",
     "CreateRandomRaster . west.tif 'INTEGER 1 6' '500000 5760000 500400 5760400' 10 \n "
     "CreateRandomRaster . east.tif 'INTEGER 7 9' '500300 5760100 500700 5760500' 10 \n "
     "CreateRandomRaster . land.tif 'INTEGER 1 3' '500100 5760000 500500 5760300' 10 \n "
     "Mosaic 'west.tif;east.tif' land.tif LAST"},
    // Three inputs are two passes, and the target's pyramids and statistics are made anew with its cells.
    {"MosaickedWithPyramids", "town.gpkg",
     "CreateRandomRaster . west.tif 'INTEGER 1 6' '500000 5760000 500600 5760600' 10 \n "
     "CreateRandomRaster . east.tif 'INTEGER 7 9' '501200 5760100 501800 5760700' 10 \n "
     "CreateRandomRaster . north.tif 'INTEGER 4 5' '500500 5761300 501100 5761900' 10 \n "
     "CreateRandomRaster . land.tif 'INTEGER 1 3' '500000 5760000 502050 5762050' 2 \n "
     "BuildPyramids land.tif \n CalculateStatistics land.tif \n Mosaic 'west.tif;east.tif;north.tif' land.tif LAST",
     24},
    // Statistics counted on a coarser grid come after the cells, and appear with them.
    {"MosaickedToNewRaster", "town.gpkg",
     "CreateRandomRaster . west.tif 'INTEGER 1 6' '500000 5760000 500400 5760400' 10 \n "
     "CreateRandomRaster . east.tif 'INTEGER 7 9' '500300 5760100 500700 5760500' 10 \n "
     "MosaicToNewRaster 'west.tif;east.tif' . both.tif '#' '#' '#' 1 '--env=statistics=STATISTICS 2 2'",
     16},
    // Pyramids built in place replace the old ones whole.
    {"BuiltPyramidsInPlace", "town.gpkg",
     "CreateRandomRaster . land.tif 'INTEGER 1 6' '500000 5760000 502600 5762600' 2 \n BuildPyramids land.tif 1 \n "
     "BuildPyramids land.tif '#' '#' BILINEAR",
     16},
    // The pyramids of a rasterized output are built before its cells appear, and appear with them.
    {"RasterizedWithPyramids", "town.gpkg",
     "PolylineToRaster town.gpkg/roads '#' roads.tif MAXIMUM_LENGTH '#' 1 --env=pyramid=PYRAMIDS", 16},
    // A tile cache's new state is made beside it and takes its place whole, whether it is new, made anew over an old
    // one, exported or imported into.
    {"ManagedTileCache", "town.gpkg",
     "CreateRandomRaster . land.tif 'INTEGER 1 250' '500000 5760000 501000 5761000' 10 --env=randomGenerator=7 "
     "--env=outputCoordinateSystem=EPSG:32633 \n "
     "ManageTileCache . RECREATE_ALL_TILES cache land.tif SYLVARONLINE_SCHEME '' '18055.954822;9027.977411' "
     "'#' '#' '#' 9027.977411"},
    {"RemadeTileCache", "town.gpkg",
     "CreateRandomRaster . land.tif 'INTEGER 1 250' '500000 5760000 501000 5761000' 10 --env=randomGenerator=7 "
     "--env=outputCoordinateSystem=EPSG:32633 \n ManageTileCache . RECREATE_ALL_TILES cache land.tif "
     "SYLVARONLINE_SCHEME '' '18055.954822;9027.977411' '#' '#' '#' 9027.977411 \n "
     "CreateRandomRaster . other.tif 'INTEGER 1 250' '500000 5760000 501000 5761000' 10 --env=randomGenerator=8 "
     "--env=outputCoordinateSystem=EPSG:32633 \n "
     "ManageTileCache . RECREATE_ALL_TILES cache other.tif SYLVARONLINE_SCHEME '' '18055.954822;9027.977411' "
     "'#' '#' '#' 9027.977411"},
    {"ExportedTileCache", "town.gpkg",
     "CreateRandomRaster . land.tif 'INTEGER 1 250' '500000 5760000 501000 5761000' 10 --env=randomGenerator=7 "
     "--env=outputCoordinateSystem=EPSG:32633 \n ManageTileCache . RECREATE_ALL_TILES cache land.tif "
     "SYLVARONLINE_SCHEME '' '18055.954822;9027.977411' '#' '#' '#' 9027.977411 \n ExportTileCache "
     "cache . xyz TILE_CACHE EXPLODED"},
    {"ImportedTileCache", "town.gpkg",
     "CreateRandomRaster . land.tif 'INTEGER 1 250' '500000 5760000 501000 5761000' 10 --env=randomGenerator=7 "
     "--env=outputCoordinateSystem=EPSG:32633 \n ManageTileCache . RECREATE_ALL_TILES cache land.tif "
     "SYLVARONLINE_SCHEME '' '18055.954822;9027.977411' '#' '#' '#' 9027.977411 \n ExportTileCache "
     "cache . land TILE_PACKAGE COMPACT 9027.977411 \n "
     "ManageTileCache . RECREATE_ALL_TILES coarse land.tif SYLVARONLINE_SCHEME '' 18055.954822 '#' '#' '#' "
     "18055.954822 \n ImportTileCache coarse land.tpk 9027.977411"},
    // A package is written beside its path and renamed over it; extracting one merges it into the folder at once.
    {"WrittenTilePackage", "town.gpkg",
     "CreateRandomRaster . land.tif 'INTEGER 1 250' '500000 5760000 501000 5761000' 10 --env=randomGenerator=7 "
     "--env=outputCoordinateSystem=EPSG:32633 \n ManageTileCache . RECREATE_ALL_TILES cache land.tif "
     "SYLVARONLINE_SCHEME '' '18055.954822;9027.977411' '#' '#' '#' 9027.977411 \n ExportTileCache "
     "cache . land TILE_PACKAGE"},
    {"WrittenLayerPackage", "town.gpkg",
     "PackageLayer town.gpkg/parcels parcels.lpk PRESERVE '#' '#' '#' '#' CURRENT \n "
     "PackageLayer town.gpkg/parcels parcels.lpk CONVERT '#' '#' '#' '#' CURRENT"},
    {"ExtractedPackage", "town.gpkg",
     "CreateRandomRaster . land.tif 'INTEGER 1 250' '500000 5760000 501000 5761000' 10 --env=randomGenerator=7 "
     "--env=outputCoordinateSystem=EPSG:32633 \n ManageTileCache . RECREATE_ALL_TILES cache land.tif "
     "SYLVARONLINE_SCHEME '' '18055.954822;9027.977411' '#' '#' '#' 9027.977411 \n ExportTileCache "
     "cache . land TILE_PACKAGE \n CreateFolder . out \n "
     "CopyFeatures town.gpkg/roads out/roads.shp \n ExtractPackage land.tpk out"},
    // A mosaic dataset's items, their footprints, cell size ranges and boundary commit together.
    {"AddedToMosaicDataset", "town.gpkg",
     "CreateFolder . survey \n "
     "CreateRandomRaster survey west.tif 'INTEGER 1 6' '500000 5760000 500400 5760400' 10 \n "
     "CreateRandomRaster survey east.tif 'INTEGER 7 9' '500300 5760100 500700 5760500' 10 \n "
     "CreateMosaicDataset town.gpkg images EPSG:32633 \n "
     "AddRastersToMosaicDataset town.gpkg/images 'Raster Dataset' survey '#' '#' '#' '#' '#' '#' '#' '#' '#' "
     "EXCLUDE_DUPLICATES"},
    {"BuiltSeamlines", "town.gpkg", SurveyMosaic("BuildSeamlines town.gpkg/images '#' NORTH_WEST"), 4, true},
    // The first overviews appear in a folder of their own, with their rows.
    {"FirstOverviews", "town.gpkg",
     SurveyMosaic("DefineOverviews town.gpkg/images '#' '#' '#' 20 '#' 10 10 \n BuildOverviews town.gpkg/images"), 4,
     true},
    // Tiles are rendered anew where an item went and made where the mosaic grew, and appear with their rows, the
    // tables committing first and the tiles following from what they say.
    {"BuiltOverviews", "town.gpkg",
     SurveyMosaic("DefineOverviews town.gpkg/images '#' '#' '#' 20 '#' 10 10 \n BuildOverviews town.gpkg/images \n "
                  "CreateRandomRaster survey north.tif 'INTEGER 3 4' '500100 5760300 500500 5760700' 10 \n "
                  "AddRastersToMosaicDataset town.gpkg/images 'Raster Dataset' survey/north.tif \n "
                  "RemoveMosaicDatasetItems town.gpkg/images \"Name = 'east'\" \n BuildOverviews town.gpkg/images"),
     4, true},
    // An item cache appears with its paths in the catalog, and one written anew replaces the old with them; a run
    // again finds it whole and leaves it.
    {"FirstItemCache", "town.gpkg", SurveyMosaic("BuildItemCache town.gpkg/images"), 4, true},
    {"FirstItemCacheInGdb", "a.gdb", SurveyMosaic("BuildItemCache town.gpkg/images"), 4, true},
    {"ReplacedItemCacheInGdb", "a.gdb",
     SurveyMosaic("BuildItemCache town.gpkg/images \n BuildItemCache town.gpkg/images '#' '#' '#' '#' LOSSY"), 4, true},
    // In a .gdb too, where the tiles and the tables are published by the geodatabase's own stage.
    {"BuiltOverviewsInGdb", "a.gdb",
     SurveyMosaic("DefineOverviews town.gpkg/images '#' '#' '#' 20 '#' 10 10 \n BuildOverviews town.gpkg/images \n "
                  "RemoveMosaicDatasetItems town.gpkg/images \"Name = 'east'\" \n BuildOverviews town.gpkg/images"),
     4, true},
    {"SynchronizedMosaicDatasetInGdb", "a.gdb",
     SurveyMosaic("CreateRandomRaster survey north.tif 'INTEGER 3 4' '500100 5760300 500500 5760700' 10 \n "
                  "SynchronizeMosaicDataset town.gpkg/images '#' UPDATE_WITH_NEW_ITEMS"),
     4, true},
    // New items, their cell size ranges and the boundary commit together.
    {"SynchronizedMosaicDataset", "town.gpkg",
     SurveyMosaic("CreateRandomRaster survey north.tif 'INTEGER 3 4' '500100 5760300 500500 5760700' 10 \n "
                  "SynchronizeMosaicDataset town.gpkg/images '#' UPDATE_WITH_NEW_ITEMS"),
     4, true},
    // Drawings are written beside their targets and put in place together once all are whole.
    {"ExportedToCad", "town.gpkg",
     "ExporttoCAD town.gpkg/roads DXF_R2013 town.dxf --env=randomGenerator=7 \n "
     "ExporttoCAD 'town.gpkg/roads;town.gpkg/stops' DXF_R2013 town.dxf --env=randomGenerator=7"},
    // The staging dataset and its tables replace the old ones in one step.
    {"ImportedFromCad", "town.gpkg",
     "ExporttoCAD town.gpkg/roads DXF_R2013 roads.dxf --env=randomGenerator=7 \n "
     "ExporttoCAD town.gpkg/stops DXF_R2013 stops.dxf --env=randomGenerator=7 \n ImportCAD roads.dxf staging.gpkg \n "
     "ImportCAD 'roads.dxf;stops.dxf' staging.gpkg"},
    // In a .gdb the staging dataset is built under a name of its own, which the next open takes back after a kill;
    // what it replaces, its name and the tables beside it change in one revision.
    {"ImportedFromCadIntoGdb", "a.gdb",
     "ExporttoCAD a.gdb/roads DXF_R2013 roads.dxf --env=randomGenerator=7 \n "
     "ExporttoCAD a.gdb/stops DXF_R2013 stops.dxf --env=randomGenerator=7 \n ImportCAD roads.dxf a.gdb \n "
     "ImportCAD 'roads.dxf;stops.dxf' a.gdb",
     4, true},
    {"CopiedFeatureDatasetGdb", "a.gdb",
     "CreateFeatureDataset a.gdb transit EPSG:32633 \n CopyFeatures a.gdb/roads a.gdb/transit/streets \n "
     "CopyFeatures a.gdb/stops a.gdb/transit/halts \n Copy a.gdb/transit a.gdb/lines \n "
     "CopyFeatures a.gdb/stops a.gdb/transit/more \n Copy a.gdb/transit a.gdb/lines",
     4, true},
    // A topology is copied with its feature dataset, in the same revision.
    {"CopiedFeatureDatasetWithTopologyGdb", "a.gdb",
     "CreateFeatureDataset a.gdb land EPSG:32633 \n CopyFeatures a.gdb/parcels a.gdb/land/lots \n "
     "CreateTopology a.gdb/land checks 0.01 \n AddFeatureClassToTopology a.gdb/land/checks a.gdb/land/lots \n "
     "AddRuleToTopology a.gdb/land/checks 'Must Not Overlap (Area)' a.gdb/land/lots \n Copy a.gdb/land a.gdb/plots",
     4, true},
    // A network too, its members numbered in the copy and its build errors naming them so.
    {"CopiedFeatureDatasetWithNetworkGdb", "a.gdb",
     "CreateFeatureDataset a.gdb transit EPSG:32633 \n CopyFeatures a.gdb/roads a.gdb/transit/streets \n "
     "CopyFeatures a.gdb/stops a.gdb/transit/halts \n CreateGeometricNetwork a.gdb/transit net "
     "'streets SIMPLE_EDGE NO;halts SIMPLE_JUNCTION YES' 0.5 \n Copy a.gdb/transit a.gdb/lines",
     4, true},
    // The tables that the copy brings along outside the feature dataset, with their attachments, and the classes, one
    // with a table of its own, go with the copy where the kill came before it was whole. A copy over the copy brings
    // them along again, under new names.
    {"CopiedFeatureDatasetWithRelatedTablesGdb",
     "a.gdb",
     "CreateFeatureDataset a.gdb land EPSG:32633 \n CopyFeatures a.gdb/parcels a.gdb/land/lots \n "
     "CreateRelationshipClass a.gdb/land/lots a.gdb/owners a.gdb/land/lot_owners SIMPLE owners lot NONE ONE_TO_MANY "
     "NONE parcel parcel \n "
     "CreateRelationshipClass a.gdb/land/lots a.gdb/masts a.gdb/land/lot_masts SIMPLE masts lots NONE MANY_TO_MANY "
     "NONE OBJECTID lot_id OBJECTID mast_id \n "
     "EnableAttachments a.gdb/owners \n Copy a.gdb/land a.gdb/plots",
     4,
     true,
     false,
     {},
     false},
    {"ProjectedFeatureDatasetGdb", "a.gdb",
     "CreateFeatureDataset a.gdb transit EPSG:32633 \n CopyFeatures a.gdb/roads a.gdb/transit/streets \n "
     "CopyFeatures a.gdb/stops a.gdb/transit/halts \n Project a.gdb/transit a.gdb/wgs EPSG:4326",
     4, true},
    // A workspace document's domains, tables and relationship classes appear together in the store that it is
    // imported into, or none of them.
    {"ImportedDocumentIntoGpkg", "a.gpkg", ImportedDocument("w.gpkg"), 4, true},
    {"ImportedDocumentIntoGdb", "a.gpkg", ImportedDocument("w.gdb"), 4, true},
    // A .gdb shows its feature datasets before the change that fills them, and takes them back after a kill.
    {"ImportedDocumentWithFeatureDatasetIntoGdb", "a.gpkg",
     ImportedDocument("w.gdb", "CreateFeatureDataset a.gpkg land EPSG:32633 \n "
                               "CopyFeatures a.gpkg/stops a.gpkg/land/halts \n "),
     4, true},
    ImportedDocumentIntoPostgres(),
    // A table copied within its store with the tables related to it and their classes: all of them appear together.
    Related("CopiedWithRelatedGpkg", "a.gpkg", "Copy a.gpkg/parcels a.gpkg/p2"),
    Related("CopiedWithRelatedGdb", "a.gdb", "Copy a.gdb/parcels a.gdb/p2"),
    {"CopiedWithRelatedPostgres", "town.gpkg",
     InAGeodatabase(Related("", "db.brv", "Copy db.brv/parcels db.brv/p2").script), 4, true},
    // A copy over the copy replaces it, its related tables and its classes in the same change.
    Related("ReplacedWithRelatedGpkg", "a.gpkg", ReplacedWithRelated("a.gpkg")),
    Related("ReplacedWithRelatedGdb", "a.gdb", ReplacedWithRelated("a.gdb")),
    {"ReplacedWithRelatedPostgres", "town.gpkg",
     InAGeodatabase(Related("", "db.brv", ReplacedWithRelated("db.brv")).script), 4, true},
    // A network or topology, its own tables and the names in its definition are renamed in one change.
    Renamed("RenamedNetwork", "town.gpkg", RenamedNetwork("town.gpkg")),
    Renamed("RenamedNetworkGdb", "a.gdb", RenamedNetwork("a.gdb")),
    Renamed("RenamedTopology", "town.gpkg", RenamedTopology("town.gpkg")),
    Renamed("RenamedTopologyGdb", "a.gdb", RenamedTopology("a.gdb")),
};

INSTANTIATE_TEST_SUITE_P(Formats, KilledRunner, testing::ValuesIn(c_cases),
                         [](const auto& info) { return info.param.name; });

/// Whether a change of the second .gpkg of a run waits beside it for the decision that the first one holds: kept
/// apart, or committed with its undo image ("undo-image").
bool Waits(StringView kept = "kept-drafts") {
    std::error_code none;
    for (const auto& entry : std::filesystem::directory_iterator(Format(".kessaline-{}", geteuid()), none)) {
        if (entry.path().filename().string().starts_with("prepared-") && IsRegularFile(entry.path() / kept))
            return true;
    }
    return false;
}

/// Rows of a table of a .gpkg as they are stored, read as another program reads them; none where there is no table.
String RowsOf(const String& file, const String& table) {
    gpkg::Database database(file, file);
    String rows;
    if (!database.Has(table))
        return rows;
    for (const gpkg::Record& row : database.Records(Format("SELECT * FROM \"{}\" ORDER BY 1", table))) {
        for (const Variant& value : row)
            rows += value.ToText() + '|';
        rows += '\n';
    }
    return rows;
}

TEST(KilledRunWaiting, WhatAnotherProgramChangedMeanwhileStandsAndTheOpenThatCompletesTheRunSaysSo) {
    struct Tried {
        String script, decided, table;
        /// What another program does to the second .gpkg, town.gpkg, after the kill.
        StringArray meanwhile;
        const char* told;
        /// Whether the run replaces the table, which the commands before it make.
        bool overwrites = false;
        /// Whether town.gpkg keeps a write-ahead log, which counts none of its commits in the file.
        bool logged = false;
    };
    std::vector<Tried> cases = {
        // A new table of the killed run, whose name another program has taken since.
        {"AggregatePolygons town.gpkg/parcels town.gpkg/agg '20 Meters' '#' '#' '#' '#' new.gpkg/aggt",
         "new.gpkg/aggt",
         "agg",
         {"CREATE TABLE agg (fid INTEGER PRIMARY KEY, note TEXT)",
          "INSERT INTO gpkg_contents (table_name, data_type, identifier) VALUES ('agg', 'attributes', 'agg')"},
         "town.gpkg/agg with its other outputs, which took effect; another run has made a table agg there since, "
         "which stands: the table of the killed run was not put in."},
        // Rows that the killed run changed, one of which another program has deleted since.
        {"TransformFeatures town.gpkg/parcels town.gpkg/roads AFFINE new.gpkg/links",
         "new.gpkg/links",
         "parcels",
         {"DELETE FROM parcels WHERE OBJECTID = 1"},
         "town.gpkg/parcels with its other outputs, which took effect; another program has changed those rows since, "
         "so the changes of the killed run were not put in."},
        // A table that the killed run replaces, to which another program has added a row since.
        {"CopyRows town.gpkg/stops town.gpkg/agg \n "
         "AggregatePolygons town.gpkg/parcels town.gpkg/agg '20 Meters' '#' '#' '#' '#' new.gpkg/aggt",
         "new.gpkg/aggt",
         "agg",
         {"INSERT INTO agg (OBJECTID) VALUES (1000)"},
         "town.gpkg/agg with its other outputs, which took effect; another run has made a change to the file since, "
         "which stands: the table of the killed run was not put in.",
         true},
    };
    // The same in a file that keeps a write-ahead log.
    cases.push_back(cases.back());
    cases.back().logged = true;
    for (const Tried& tried : cases) {
        SCOPED_TRACE(tried.script);
        const std::vector<Command> commands = CommandsOf(tried.script);
        const Command& command = commands.back();
        StringArray words = {KESSALINE_COMMAND, command.name, "--quiet"};
        if (tried.overwrites)
            words.push_back("--overwrite");
        const StringArray arguments = ArgumentsOf(command);
        words.insert(words.end(), arguments.begin(), arguments.end());
        const auto setUp = [&] {
            std::for_each(commands.begin(), commands.end() - 1, RunCommand);
            if (tried.logged)
                gpkg::Database("town.gpkg", "town.gpkg").Execute("PRAGMA journal_mode = WAL");
        };
        int64_t writes = 0;
        {
            const Town town("town.gpkg", tried.script);
            setUp();
            writes = RunUntilWrite(words, c_never);
        }
        // From the end, the last write at which the change waits.
        bool found = false;
        for (int64_t step = writes; step > 0 && !found; --step) {
            const Town town("town.gpkg", tried.script);
            setUp();
            const String before = RowsOf("town.gpkg", tried.table);
            RunUntilWrite(words, step);
            if (!IsThere(tried.decided) || !Waits() || RowsOf("town.gpkg", tried.table) != before)
                continue;
            found = true;
            {
                gpkg::Database other("town.gpkg", "town.gpkg");
                for (const String& sql : tried.meanwhile)
                    other.Execute(sql);
            }
            const String stands = RowsOf("town.gpkg", tried.table);
            const String output = OutputOf(Format("{} GetCount town.gpkg/{}", KESSALINE_COMMAND, tried.table));
            EXPECT_THAT(output, testing::HasSubstr(tried.told));
            EXPECT_EQ(RowsOf("town.gpkg", tried.table), stands);
            EXPECT_FALSE(Waits());
            // Told once.
            EXPECT_THAT(OutputOf(Format("{} GetCount town.gpkg/{}", KESSALINE_COMMAND, tried.table)),
                        testing::Not(testing::HasSubstr("killed")));
        }
        EXPECT_TRUE(found);
    }
}

/// Each commit is a moment within which a kill leaves a journal that closes the file to programs that may only read it,
/// so a run into two .gpkg files commits once into each: what it keeps for a kill that did not come, its decision and
/// the record that its table was put in, goes with the next transaction of ours that writes the file. Reading writes
/// nothing.
TEST(JoinedRun, IntoTwoGpkgCommitsOnceIntoEachAndWhatItKeepsGoesWithTheNextRun) {
    constexpr StringView c_script =
        "AggregatePolygons town.gpkg/parcels town.gpkg/agg '20 Meters' '#' '#' '#' '#' new.gpkg/aggt";
    const Town town("town.gpkg", String(c_script));
    const Command command = CommandsOf(String(c_script)).back();
    StringArray words = {KESSALINE_COMMAND, command.name, "--overwrite", "--quiet"};
    const StringArray arguments = ArgumentsOf(command);
    words.insert(words.end(), arguments.begin(), arguments.end());
    const auto records = [] {
        int64_t kept = 0;
        for (const char* file : {"town.gpkg", "new.gpkg"}) {
            gpkg::Database database(file, file);
            for (const char* table : {"gpkgext_kessaline_decisions", "gpkgext_kessaline_published"}) {
                if (database.Has(table))
                    kept += database.Value(Format("SELECT count(*) FROM {}", table)).ToInteger().value_or(0);
            }
        }
        return kept;
    };
    // The first run makes new.gpkg, and looks for a journal that a program killed before may have left beside it.
    RunUntilWrite(words, c_never);
    for (int run = 0; run < 3; ++run) {
        SCOPED_TRACE(run);
        const StringArray removed = RemovedFiles(words);
        EXPECT_EQ(std::ranges::count(removed, "town.gpkg-journal"), 1);
        EXPECT_EQ(std::ranges::count(removed, "new.gpkg-journal"), 1);
        EXPECT_THAT(RowsOf("new.gpkg", "aggt"), testing::Not(testing::IsEmpty()));
        EXPECT_LE(records(), 2);
    }
    for (const char* read : {"town.gpkg/agg", "new.gpkg/aggt"})
        EXPECT_THAT(WrittenNames({KESSALINE_COMMAND, "GetCount", "--quiet", read}),
                    testing::Each(testing::Not(
                        testing::AnyOf("town.gpkg", "new.gpkg", "town.gpkg-journal", "new.gpkg-journal"))));
}

/// SQLite writes the pages of a change to the file once they fill its cache, and from then on a kill leaves a journal
/// to be played back before a program that may only read the file can read it. The pages of a change of some 11 MiB,
/// more than SQLite's own cache holds, wait for its commit.
/// The same holds for Compact, which writes every page of the file anew.
TEST(ChangedPages, OfAChangeThatTheCacheForChangesHoldsReachTheFileOnlyWithinItsCommit) {
    const Town town("folder", "");
    for (const char* line : {"CreateFishnet big.gpkg/cells '0 0' '0 10' 1 1 250 250 '#' NO_LABELS '#' POLYGON",
                             "AddField big.gpkg/cells value LONG"})
        RunCommand(CommandsOf(line).back());
    for (const StringArray& words :
         {StringArray{KESSALINE_COMMAND, "CalculateField", "--quiet", "big.gpkg/cells", "value", "1"},
          StringArray{KESSALINE_COMMAND, "Compact", "--quiet", "big.gpkg"}}) {
        SCOPED_TRACE(words[1]);
        const StringArray written = WrittenNames(words);
        const auto firstPage = std::ranges::find(written, "big.gpkg");
        ASSERT_NE(firstPage, written.end());
        // Its journal is only removed after the file's pages are written.
        EXPECT_EQ(std::count(firstPage, written.end(), "big.gpkg-journal"), 1);
        EXPECT_GT(std::ranges::count(written, "big.gpkg"), 100);
    }
}

/// The open that puts in what a killed run kept apart keeps the file's pages in memory until its commit, as a run does:
/// here the changed rows of 62,500 cells, some 8 MiB, more than SQLite's own cache holds.
TEST(ChangedPages, OfWhatAKilledRunKeptApartReachTheFileOnlyWithinTheCommitOfTheOpenThatPutsItIn) {
    const auto prepare = [] {
        std::ofstream("links.csv") << "x1,y1,x2,y2\n0,0,3,2\n1000,0,1013,2\n0,1000,3,992\n1000,1000,1013,992\n";
        for (const char* line : {"XYToLine links.csv t.gpkg/links x1 y1 x2 y2 GEODESIC '#' EPSG:3857",
                                 "CreateFishnet t.gpkg/cells '0 0' '0 10' 4 4 250 250 '#' NO_LABELS '#' POLYGON"})
            RunCommand(CommandsOf(line).back());
    };
    const StringArray words = {KESSALINE_COMMAND, "TransformFeatures", "--quiet", "t.gpkg/cells", "t.gpkg/links",
                               "AFFINE",          "n.gpkg/lt"};
    int64_t writes = 0;
    {
        const Town town("folder", "");
        prepare();
        writes = RunUntilWrite(words, c_never);
    }
    // From the end, the last write at which the moved cells wait for the open, the link table made.
    bool found = false;
    for (int64_t step = writes; step > 0 && !found; --step) {
        const Town town("folder", "");
        prepare();
        const String before = RowsOf("t.gpkg", "cells");
        RunUntilWrite(words, step);
        if (!Waits() || !IsThere("n.gpkg/lt") || RowsOf("t.gpkg", "cells") != before)
            continue;
        found = true;
        const StringArray written = WrittenNames({KESSALINE_COMMAND, "GetCount", "--quiet", "t.gpkg/cells"});
        EXPECT_NE(RowsOf("t.gpkg", "cells"), before);
        const auto firstPage = std::ranges::find(written, "t.gpkg");
        ASSERT_NE(firstPage, written.end());
        EXPECT_EQ(std::count(firstPage, written.end(), "t.gpkg-journal"), 1);
    }
    EXPECT_TRUE(found);
}

/// The names of the columns of a table of a .gpkg, as another program reads them, which may only read the file where
/// `readOnly`.
String ColumnsOf(const String& file, const String& table, bool readOnly = false) {
    gpkg::Database database(readOnly ? gpkg::FileLocation(file) + "?mode=ro" : file, file);
    String columns;
    for (const gpkg::Record& column : database.Records(Format("SELECT name FROM pragma_table_info('{}')", table)))
        columns += column[0].ToText() + ' ';
    return columns;
}

TEST(KilledRunWaiting, ACommitMadeBeforeItsDecisionIsTakenBackUnlessAnotherProgramHasWrittenTheFileSince) {
    // Fields added to a table of the second .gpkg, town.gpkg, whose commit comes before that of new.gpkg.
    const String script = "CopyFeatures town.gpkg/roads town.gpkg/target \n DeleteField town.gpkg/target name \n "
                          "TransferAttributes town.gpkg/roads town.gpkg/target name '20 Meters' '#' new.gpkg/matches";
    const std::vector<Command> commands = CommandsOf(script);
    StringArray words = {KESSALINE_COMMAND, commands.back().name, "--quiet"};
    const StringArray arguments = ArgumentsOf(commands.back());
    words.insert(words.end(), arguments.begin(), arguments.end());
    // Also where town.gpkg keeps a write-ahead log and another program has it open while the run goes, so that the
    // commit lies in the log: it is read without being written, which would take the log into the file.
    for (const bool logged : {false, true}) {
        SCOPED_TRACE(logged ? "in the log" : "with its journal");
        const auto setUp = [&] {
            std::for_each(commands.begin(), commands.end() - 1, RunCommand);
            if (logged)
                gpkg::Database("town.gpkg", "town.gpkg").Execute("PRAGMA journal_mode = WAL");
        };
        const auto columns = [logged] { return ColumnsOf("town.gpkg", "target", logged); };
        const auto killAt = [&](int64_t step) {
            const std::unique_ptr<gpkg::Database> reader = ReaderOf(logged ? "town.gpkg" : nullptr);
            return RunUntilWrite(words, step);
        };
        int64_t writes = 0;
        String before;
        {
            const Town town("town.gpkg", script);
            setUp();
            before = columns();
            writes = killAt(c_never);
            ASSERT_NE(columns(), before);
        }
        for (const bool writtenMeanwhile : {false, true}) {
            SCOPED_TRACE(writtenMeanwhile ? "written meanwhile" : "untouched");
            // From the end, the last write at which the commit waits for its decision.
            bool found = false;
            for (int64_t step = writes; step > 0 && !found; --step) {
                const Town town("town.gpkg", script);
                setUp();
                killAt(step);
                if (IsThere("new.gpkg/matches") || !Waits("undo-image") || columns() == before)
                    continue;
                found = true;
                if (writtenMeanwhile)
                    gpkg::Database("town.gpkg", "town.gpkg").Execute("UPDATE owners SET owner = 'Nobody'");
                const String stands = columns();
                const String output = OutputOf(Format("{} GetCount town.gpkg/target", KESSALINE_COMMAND));
                if (writtenMeanwhile) {
                    EXPECT_THAT(output, testing::HasSubstr(logged ? "another program has written the file since, or "
                                                                    "taken that change from the file's log into the "
                                                                    "file, so the change of the killed run stands"
                                                                  : "another program has written the file since, so "
                                                                    "what it wrote stands and the change of the killed "
                                                                    "run was not taken back."));
                    EXPECT_EQ(columns(), stands);
                    EXPECT_EQ(gpkg::Database("town.gpkg", "town.gpkg")
                                  .Value("SELECT count(*) FROM owners WHERE owner <> 'Nobody'")
                                  .ToInteger(),
                              0);
                } else {
                    EXPECT_THAT(output, testing::Not(testing::HasSubstr("killed")));
                    EXPECT_EQ(columns(), before);
                }
                EXPECT_FALSE(Waits("undo-image"));
                EXPECT_THAT(WorkFiles(), testing::IsEmpty());
            }
            EXPECT_TRUE(found);
        }
    }
}

/// A run whose commit into its second .gpkg came before the decision, kept in its file's write-ahead log where another
/// program had the file open, and whose decision then failed: the commit is taken back once the run lets go of the
/// file, in the same process, where the other program has closed it by then. The run fails at each write in turn.
TEST(KilledRunWaiting, ACommitIntoALogWhoseDecisionFailedIsTakenBackOnceTheRunLetsGoOfTheFile) {
    const std::vector<Command> commands = CommandsOf(c_fieldsAdded);
    const auto setUp = [&commands] {
        std::for_each(commands.begin(), commands.end() - 1, RunCommand);
        gpkg::Database("town.gpkg", "town.gpkg").Execute("PRAGMA journal_mode = WAL");
    };
    int64_t writes = 0;
    {
        const Town town("town.gpkg", c_fieldsAdded);
        setUp();
        const InjectedFault counted(DataOperation::Write, c_never);
        RunCommand(commands.back());
        writes = counted.Seen();
    }
    int waited = 0;
    for (int64_t nth = 1; nth <= writes; ++nth) {
        SCOPED_TRACE(Format("failed at write {} of {}", nth, writes));
        const Town town("town.gpkg", c_fieldsAdded);
        setUp();
        const String before = ColumnsOf("town.gpkg", "target");
        // Another program has the file open as the run begins, so that it keeps its log.
        std::optional<gpkg::Database> other(std::in_place, "town.gpkg", "town.gpkg");
        other->Value("SELECT count(*) FROM sqlite_master");
        {
            ToolCall call = OverwritingCall(commands.back());
            GPMessages messages;
            ASSERT_TRUE(call.Validate(messages));
            HRESULT status = S_OK;
            {
                const InjectedFault fault(DataOperation::Write, nth);
                status = call.Execute(nullptr, messages);
            }
            ASSERT_TRUE(Failed(status));
            // Committed before the decision, which failed: the other program closes the file before the run lets go of
            // it.
            if (Waits("undo-image") && ColumnsOf("town.gpkg", "target") != before)
                ++waited;
            other.reset();
        }
        EXPECT_EQ(ColumnsOf("town.gpkg", "target"), before);
        EXPECT_FALSE(IsThere("new.gpkg/matches"));
        EXPECT_FALSE(Waits("undo-image"));
        EXPECT_THAT(WorkFiles(), testing::IsEmpty());
        EXPECT_EQ(gpkg::Database("town.gpkg", "town.gpkg").Value("PRAGMA journal_mode").ToText(), "wal");
        if (HasFailure())
            return;
    }
    EXPECT_GT(waited, 0) << "of " << writes;
}

/// The messages in passing of a run that is killed, in the temporary folder: whatever of ours next makes a temporary
/// folder there removes them, and a live run's stay (`TemporaryDirectory`).
StringArray MessagesInPassing() {
    StringArray messages;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(std::filesystem::temp_directory_path())) {
        if (entry.is_regular_file() && entry.path().filename().string().starts_with("kessaline-replica-"))
            messages.push_back(entry.path());
    }
    return messages;
}

TEST(KilledSynchronize, LeavesNoMessageInPassingOnceTheNextRunHasBegun) {
    const String script = Replicated("TWO_WAY_REPLICA", "CalculateField child.gpkg/parcels price 1000 \n "
                                                        "CalculateField db.brv/parcels land_use '\"park\"' \n "
                                                        "SynchronizeChanges db.brv crew child.gpkg BOTH_DIRECTIONS");
    const std::vector<Command> commands = CommandsOf(MovedTo("town.gpkg", script));
    int64_t writes = 0;
    {
        const Town town("town.gpkg", script);
        std::for_each(commands.begin(), commands.end() - 1, RunCommand);
        StringArray liveJournals;
        writes = RunLineUntilWrite(commands.back(), c_never, liveJournals, false);
        EXPECT_THAT(MessagesInPassing(), testing::IsEmpty());
    }
    int leftByTheKill = 0;
    for (const int64_t step : StepsToTry(writes, 8)) {
        SCOPED_TRACE(Format("killed at write {} of {}", step, writes));
        const Town town("town.gpkg", script);
        std::for_each(commands.begin(), commands.end() - 1, RunCommand);
        StringArray liveJournals;
        RunLineUntilWrite(commands.back(), step, liveJournals, false);
        leftByTheKill += !MessagesInPassing().empty();
        RunCommand(commands.back());
        EXPECT_THAT(MessagesInPassing(), testing::IsEmpty());
    }
    EXPECT_GT(leftByTheKill, 0) << "of " << writes;
}

/// A run into two databases, the second on a server that lets no transaction wait prepared: the second commits right
/// after the first, which decides, and the run says so.
TEST(JoinedRun, IntoADatabaseWhoseServerHoldsNoPreparedTransactionsCommitsAfterTheDecisionAndSaysSo) {
    const String script =
        "AggregatePolygons town.gpkg/parcels db.brv/agg '20 Meters' '#' '#' '#' '#' unprepared.brv/aggt";
    const Town town("town.gpkg", script);
    const ThrowawayServer unprepared(0);
    ReplaceFile("unprepared.brv",
                Format("SERVER={},{}\nDATABASE=postgres\nUSER=admin\n", unprepared.Folder(), ThrowawayServer::c_port));
    const String output = OutputOf(Format("{} {}", KESSALINE_COMMAND, script));
    EXPECT_THAT(output, testing::HasSubstr("unprepared.brv holds no prepared transactions (its "
                                           "max_prepared_transactions is 0), so where the run's change there is not "
                                           "the one that decides"));
    EXPECT_THAT(output, testing::Not(testing::HasSubstr("db.brv holds no prepared transactions")));
    EXPECT_EQ(unprepared.Sql("admin", "SELECT count(*) > 0 FROM aggt").text, "t");
    EXPECT_EQ(town.Database()->Sql("SELECT count(*) > 0 FROM agg"), "t");
    // Nothing waits for the decision, and nothing is expected to.
    EXPECT_EQ(town.Database()->Sql("SELECT count(*) FROM kessaline_expected"), "0");
}

/// Rolls back, as it ends, what the user of `database` left prepared, which would keep the database from being dropped.
struct RolledBackPrepared {
    const TestDatabase& database;
    ~RolledBackPrepared() {
        for (const String& gid :
             Split(database.Sql("SELECT gid FROM pg_prepared_xacts WHERE owner = current_user"), '\n'))
            if (!gid.empty())
                database.Sql(Format("ROLLBACK PREPARED '{}'", ReplaceAll(gid, "'", "''")));
    }
};

/// A run into two databases, killed while the second one's change waits prepared for the decision that the first
/// one's commit was to keep: the next open of the first takes that change back, so that the tables it holds are not
/// locked for other programs until something of ours opens the second database too.
TEST(KilledRunWaiting, APreparedChangeOfASecondDatabaseIsTakenBackByTheNextOpenOfTheFirst) {
    const String script = "AggregatePolygons town.gpkg/parcels db.brv/agg '20 Meters' '#' '#' '#' '#' site.brv/aggt";
    const std::vector<Command> commands = CommandsOf(script);
    const auto prepared = [](const TestDatabase& site) {
        return site.Sql("SELECT count(*) FROM pg_prepared_xacts WHERE owner = current_user");
    };
    int64_t writes = 0;
    {
        const Town town("town.gpkg", script);
        StringArray liveJournals;
        writes = RunLineUntilWrite(commands.back(), c_never, liveJournals, false);
        EXPECT_EQ(town.Database()->Sql("SELECT count(*) FROM kessaline_expected"), "0");
    }
    // The change waits prepared between the last writes of the run, where its commits are: for the decision, or
    // after it, to be committed.
    int undecided = 0, waiting = 0;
    for (int64_t step = writes; step > writes - 40 && !HasFailure(); --step) {
        SCOPED_TRACE(Format("killed at write {} of {}", step, writes));
        const Town town("town.gpkg", script);
        const TestDatabase& site = *town.Site();
        const RolledBackPrepared rolledBack{site};
        StringArray liveJournals;
        RunLineUntilWrite(commands.back(), step, liveJournals, false);
        AwaitDatabases(town);
        if (prepared(site) == "0") {
            if (waiting > 0)
                break;
            continue;
        }
        ++waiting;
        const bool decided =
            std::system(Format("{} GetCount db.brv/agg --quiet >/dev/null 2>&1", KESSALINE_COMMAND).c_str()) == 0;
        undecided += !decided;
        EXPECT_EQ(prepared(site), "0");
        EXPECT_EQ(site.Sql("SELECT count(*) FROM pg_tables WHERE tablename = 'aggt'"), decided ? "1" : "0");
        EXPECT_EQ(town.Database()->Sql("SELECT count(*) FROM kessaline_expected"), "0");
    }
    EXPECT_GT(undecided, 0) << "of " << waiting << " kills with a change waiting prepared, of " << writes << " writes";
}

/// A run into two databases on two servers, killed while the second one's change waits prepared, whose server is then
/// down: the next open of the first one succeeds and says once that the change waits there, and the open after the
/// server is back settles it.
TEST(KilledRunWaiting, AChangeThatWaitsOnAServerThatIsDownIsSaidOnceAndSettledWhenItIsBack) {
    const String script = "AggregatePolygons town.gpkg/parcels db.brv/agg '20 Meters' '#' '#' '#' '#' far.brv/aggt";
    const std::vector<Command> commands = CommandsOf(script);
    ThrowawayServer far;
    const auto farSql = [&far](StringView statements) {
        const ThrowawayServer::Output output = far.Sql("admin", statements);
        EXPECT_TRUE(output.succeeded) << output.text;
        return output.text;
    };
    const auto prepared = [&] { return farSql("SELECT count(*) FROM pg_prepared_xacts"); };
    const auto settle = [&] {
        for (const String& gid : Split(farSql("SELECT gid FROM pg_prepared_xacts"), '\n'))
            if (!gid.empty())
                farSql(Format("ROLLBACK PREPARED '{}'", ReplaceAll(gid, "'", "''")));
        farSql("DROP TABLE IF EXISTS aggt");
    };
    const auto connect = [&far] {
        ReplaceFile("far.brv",
                    Format("SERVER={},{}\nDATABASE=postgres\nUSER=admin\n", far.Folder(), ThrowawayServer::c_port));
    };
    int64_t writes = 0;
    {
        const Town town("town.gpkg", script);
        connect();
        StringArray liveJournals;
        writes = RunLineUntilWrite(commands.back(), c_never, liveJournals, false);
        ASSERT_EQ(farSql("SELECT count(*) > 0 FROM aggt"), "t");
    }
    // Both where the decision was kept and where it was not.
    std::set<bool> tried;
    for (int64_t step = writes; step > writes - 40 && tried.size() < 2 && !HasFailure(); --step) {
        SCOPED_TRACE(Format("killed at write {} of {}", step, writes));
        settle();
        const Town town("town.gpkg", script);
        connect();
        town.Database()->Sql("CREATE TABLE kept (n integer)");
        StringArray liveJournals;
        RunLineUntilWrite(commands.back(), step, liveJournals, false);
        AwaitDatabases(town);
        while (farSql("SELECT count(*) FROM pg_stat_activity WHERE state <> 'idle' AND backend_type = 'client backend' "
                      "AND pid <> pg_backend_pid()") != "0")
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (prepared() == "0")
            continue;
        const bool decided = town.Database()->Sql("SELECT count(*) FROM kessaline_expected") == "0";
        if (!tried.insert(decided).second)
            continue;
        SCOPED_TRACE(decided ? "decided" : "undecided");
        far.Stop();
        const String output = OutputOf(Format("{} GetCount db.brv/kept", KESSALINE_COMMAND));
        EXPECT_THAT(output, testing::Not(testing::HasSubstr("ERROR")));
        const String told = "far.brv cannot be reached now.";
        EXPECT_THAT(output, testing::HasSubstr(told));
        EXPECT_THAT(output, testing::HasSubstr("Start its server or mend its connection file"));
        EXPECT_EQ(output.find(told), output.rfind(told)) << output;
        far.Restart();
        EXPECT_THAT(OutputOf(Format("{} GetCount db.brv/kept", KESSALINE_COMMAND)),
                    testing::Not(testing::HasSubstr("cannot be reached")));
        EXPECT_EQ(prepared(), "0");
        EXPECT_EQ(farSql("SELECT count(*) FROM pg_tables WHERE tablename = 'aggt'"), decided ? "1" : "0");
        EXPECT_EQ(town.Database()->Sql("SELECT count(*) FROM kessaline_expected"), "0");
    }
    EXPECT_EQ(tried.size(), 2U) << "of " << writes << " writes";
    settle();
}

/// A run into two databases killed while the server of the second one carries out its PREPARE, which a check of new
/// rows that waits for the end of the transaction makes slow: an open of the first meanwhile leaves the record of that
/// change be, as the change may still come to wait, and the next open once it waits takes it back.
TEST(KilledRunWaiting, AChangeKilledWhileItsServerPreparesItIsTakenBackOnceItWaits) {
    const String script = "AggregatePolygons town.gpkg/parcels db.brv/agg '20 Meters' '#' '#' '#' '#' site.brv/aggt";
    const Town town("town.gpkg", script);
    const TestDatabase& site = *town.Site();
    const RolledBackPrepared rolledBack{site};
    // Each table that the run alters in the second database leaves a mark there, which is checked, once a
    // transaction, as that ends: the check waits for the lock that the test holds until it lets the PREPARE end.
    TestDatabase::AdminSql(R"(
        CREATE TABLE public.slow_marks (at timestamptz DEFAULT now());
        CREATE TABLE public.slow_release (at timestamptz DEFAULT now());
        CREATE FUNCTION public.slow_check() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN
            IF current_setting('slow_check.done', true) IS DISTINCT FROM 'yes' THEN
                PERFORM set_config('slow_check.done', 'yes', true);
                PERFORM pg_advisory_lock_shared(7071);
                PERFORM pg_advisory_unlock_shared(7071);
            END IF;
            RETURN NULL;
        END $$;
        CREATE CONSTRAINT TRIGGER slow_check AFTER INSERT ON public.slow_marks DEFERRABLE INITIALLY DEFERRED
            FOR EACH ROW EXECUTE FUNCTION public.slow_check();
        CREATE FUNCTION public.mark_slowly() RETURNS event_trigger LANGUAGE plpgsql SECURITY DEFINER AS $$ BEGIN
            IF EXISTS (SELECT FROM pg_event_trigger_ddl_commands() WHERE object_identity NOT LIKE '%kessaline%') THEN
                INSERT INTO public.slow_marks DEFAULT VALUES;
            END IF;
        END $$;
        CREATE EVENT TRIGGER mark_slowly ON ddl_command_end WHEN TAG IN ('ALTER TABLE')
            EXECUTE FUNCTION public.mark_slowly();)",
                           site.Database());
    const auto count = [](const TestDatabase& database, StringView what) {
        return database.Sql(Format("SELECT count(*) FROM {}", what));
    };
    const String preparing = "pg_stat_activity WHERE usename = current_user AND state = 'active' AND "
                             "query LIKE 'PREPARE TRANSACTION%'";
    const String prepared = "pg_prepared_xacts WHERE owner = current_user";
    // The table is there only where the decision was taken: the open settles the change either way.
    const auto openFirst = [] {
        std::system(Format("{} GetCount db.brv/agg --quiet >/dev/null 2>&1", KESSALINE_COMMAND).c_str());
    };

    // The lock that keeps the PREPARE under way, held by a session of its own until the test lets it go.
    std::thread holder([&] {
        TestDatabase::AdminSql(R"(DO $$ BEGIN
            PERFORM pg_advisory_lock(7071);
            WHILE NOT EXISTS (SELECT FROM public.slow_release) LOOP PERFORM pg_sleep(0.02); END LOOP;
        END $$)",
                               site.Database());
    });
    const auto letGo = [&] {
        if (holder.joinable()) {
            TestDatabase::AdminSql("INSERT INTO public.slow_release DEFAULT VALUES", site.Database());
            holder.join();
        }
    };
    const std::shared_ptr<void> lettingGo(nullptr, [&](void*) { letGo(); });
    while (TestDatabase::AdminSql("SELECT count(*) FROM pg_locks WHERE locktype = 'advisory' AND objid = 7071 AND "
                                  "granted AND database = (SELECT oid FROM pg_database WHERE datname = "
                                  "current_database())",
                                  site.Database()) != "1")
        std::this_thread::sleep_for(std::chrono::milliseconds(20));

    // Killed as soon as the server carries out its PREPARE.
    const StringArray words = WordsOf(CommandsOf(script).back());
    std::vector<char*> arguments;
    for (const String& word : words)
        arguments.push_back(const_cast<char*>(word.c_str()));
    arguments.push_back(nullptr);
    const pid_t run = fork();
    if (run == 0) {
        const int nowhere = open("/dev/null", O_WRONLY);
        dup2(nowhere, STDOUT_FILENO);
        dup2(nowhere, STDERR_FILENO);
        execvp(arguments[0], arguments.data());
        _exit(127);
    }
    ASSERT_GT(run, 0);
    bool ended = false;
    while (!ended && count(site, preparing) == "0")
        ended = waitpid(run, nullptr, WNOHANG) == run;
    if (!ended) {
        kill(run, SIGKILL);
        waitpid(run, nullptr, 0);
    }
    ASSERT_FALSE(ended) << "the run ended before its server prepared its change";

    // An open while the PREPARE is under way, which it outlasts.
    openFirst();
    ASSERT_EQ(count(site, preparing), "1");
    letGo();
    while (count(site, preparing) != "0")
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    AwaitDatabases(town);
    EXPECT_EQ(count(site, prepared), "1");
    openFirst();
    EXPECT_EQ(count(site, prepared), "0");
    EXPECT_EQ(count(site, "pg_tables WHERE tablename = 'aggt'"), "0");
    EXPECT_EQ(count(site, "kessaline_prepared"), "0");
    EXPECT_EQ(count(*town.Database(), "kessaline_expected"), "0");
}

/// Prepared transactions that another program gave names like ours, with records that say they are to be rolled back,
/// are left alone by the next open; one under a name that we give is settled by its record.
TEST(KilledRunWaiting, APreparedTransactionThatWeDidNotNameIsNeitherCommittedNorRolledBackByUs) {
    const String script = "CopyFeatures town.gpkg/roads db.brv/roads";
    const Town town("town.gpkg", script);
    RunCommand(CommandsOf(script).back());
    const TestDatabase& database = *town.Database();
    const String guid = "{6E1A5D1C-0B0E-4D38-9C2B-2F6A1F0E7A11}";
    const StringArray names = {"kessaline " + guid, "kessaline " + guid + "x", "kessaline " + guid + "'; --",
                               "Kessaline " + guid, "kessaline  " + guid,      "kessaline {6E1A5D1C}"};
    // The records name a decider that took no decision: a .gpkg that is not there.
    const String record = Format("joined-commit {} {}", guid, (std::filesystem::current_path() / "gone.gpkg").string());
    database.Sql("CREATE TABLE kessaline_prepared (gid text PRIMARY KEY, record text)");
    for (size_t i = 0; i < names.size(); ++i) {
        const String quoted = "'" + ReplaceAll(names[i], "'", "''") + "'";
        database.Sql(Format("INSERT INTO kessaline_prepared VALUES ({}, '{}')", quoted, record));
        database.Sql(Format("BEGIN; CREATE TABLE waiting{} (x int); PREPARE TRANSACTION {}", i, quoted));
    }
    const auto prepared = [&] {
        return database.Sql("SELECT gid FROM pg_prepared_xacts WHERE owner = current_user ORDER BY gid");
    };
    const RolledBackPrepared rolledBack{database};
    StringArray all = names, others(names.begin() + 1, names.end());
    std::ranges::sort(all);
    std::ranges::sort(others);
    ASSERT_EQ(prepared(), Join(all, "\n"));

    EXPECT_EQ(std::system(Format("{} GetCount db.brv/roads --quiet >/dev/null", KESSALINE_COMMAND).c_str()), 0);
    EXPECT_EQ(prepared(), Join(others, "\n"));
}

}  // namespace
}  // namespace kessaline
