#include "host/data/files/file_stage.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <map>
#include <set>
#include <thread>

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "host/data/dataset_location.h"
#include "host/data/edit_session.h"
#include "host/data/workspace_kinds.h"
#include "platform/messages.h"

namespace kessaline {
namespace {

namespace fs = std::filesystem;

#ifdef SYS_rename
constexpr uint64_t c_rename = SYS_rename;
constexpr uint64_t c_mkdir = SYS_mkdir;
constexpr uint64_t c_unlink = SYS_unlink;
#else
constexpr uint64_t c_rename = SYS_renameat;
constexpr uint64_t c_mkdir = SYS_mkdirat;
constexpr uint64_t c_unlink = SYS_unlinkat;
#endif

/// Work done in another process, which is killed at one of its system calls.
struct Killing {
    static bool IsAboutToMake(pid_t process, std::span<const uint64_t> calls) {
        __ptrace_syscall_info call{};
        ptrace(PTRACE_GET_SYSCALL_INFO, process, sizeof call, &call);
        return call.op == PTRACE_SYSCALL_INFO_ENTRY && std::ranges::find(calls, call.entry.nr) != calls.end();
    }

    static bool KillAtRename(int nth, const std::function<void()>& work) {
        constexpr uint64_t c_renames[] = {c_rename};
        return KillAtCall(nth, c_renames, work);
    }

    /// Runs `work` in another process, which is killed just before its nth call of one of `calls`, such as renaming
    /// a file. False when it ends first.
    /// A child forked from this process, which runs threads of earlier tests, can wait for ever on a lock that one
    /// of them held at the fork; one that makes no call for a minute is killed there, which is a kill as good as any.
    static bool KillAtCall(int nth, std::span<const uint64_t> calls, const std::function<void()>& work) {
        const pid_t child = fork();
        if (child == 0) {
            if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) == 0 && raise(SIGSTOP) == 0)
                work();
            _exit(0);
        }
        std::atomic<int64_t> stops = 0;
        std::atomic<bool> done = false, stuck = false;
        std::thread watch([&] {
            auto since = std::chrono::steady_clock::now();
            for (int64_t seen = -1; !done; std::this_thread::sleep_for(std::chrono::milliseconds(100))) {
                if (const int64_t now = stops; now != seen) {
                    seen = now;
                    since = std::chrono::steady_clock::now();
                } else if (std::chrono::steady_clock::now() - since > std::chrono::minutes(1) &&
                           !stuck.exchange(true)) {
                    kill(child, SIGKILL);
                }
            }
        });
        for (int status = 0; waitpid(child, &status, 0) == child && WIFSTOPPED(status); ++stops) {
            ptrace(PTRACE_SETOPTIONS, child, nullptr, PTRACE_O_TRACESYSGOOD);
            if (IsAboutToMake(child, calls) && --nth == 0)
                kill(child, SIGKILL);
            ptrace(PTRACE_SYSCALL, child, nullptr, nullptr);
        }
        done = true;
        watch.join();
        return nth <= 0 || stuck;
    }

    /// Runs `checks` in a child process, under another path, so that it does not share the objects it has inherited.
    static void ExpectInAnotherProcess(const std::function<void()>& checks) {
        const pid_t child = fork();
        if (child == 0) {
            const String moved = fs::current_path().string() + "-moved", here = fs::current_path();
            fs::rename(here, moved);
            checks();
            fs::rename(moved, here);
            _exit(testing::Test::HasFailure());
        }
        int status = -1;
        waitpid(child, &status, 0);
        EXPECT_EQ(status, 0);
    }

    static bool HasLeftovers() {
        return std::ranges::any_of(fs::recursive_directory_iterator("."), [](const fs::path& path) {
            return path.filename().string().starts_with(".kessaline");
        });
    }
};

/// Datasets that consist of several files, and so cannot be replaced by renaming one.
class SeveralFiles : public testing::TestWithParam<const char*>, protected Killing {
protected:
    Sandbox m_sandbox;
    const String m_path = GetParam();
    const String m_keyFile = m_path.ends_with(".shp") ? m_path : "t.gdb/a00000001.gdbtable";
};

TEST_P(SeveralFiles, AKilledProcessLeavesTheOldOrTheNewAndNothingToCleanUp) {
    const auto replace = [&] { MakeFeatures(m_path, {"POINT (2 2)"}); };
    const auto edit = [&] {
        AutoEditSession session(OpenTable(m_path));
        session.Delete(*session.GetTable().SelectIds().begin());
        session.Commit();
    };
    for (const auto& [change, changed] : {std::pair<std::function<void()>, String>{replace, "r1"}, {edit, "r2"}}) {
        std::set<String> outcomes;
        for (int nth = 1; MakeFeatures(m_path, Diagonal(2)), !HasLeftovers() && KillAtRename(nth, change); nth += 2) {
            // Before anything finishes the killed commit, another program finds the file by which it knows the
            // dataset in its place.
            EXPECT_TRUE(fs::exists(m_keyFile)) << nth;
            const TablePtr table = OpenTable(m_path);
            outcomes.insert(Column(*table, "name"));
            EXPECT_EQ(ReadRows(*table).back().shape, FromWkt("POINT (2 2)")) << nth;
        }
        EXPECT_FALSE(HasLeftovers());
        if (outcomes.empty())
            GTEST_SKIP() << "This system does not let a process trace its child.";
        EXPECT_THAT(outcomes, testing::UnorderedElementsAre("r1 r2", changed));
    }
}

/// The names of the files outside the work areas, below the current folder.
std::set<String> FilesShown() {
    std::set<String> names;
    for (auto entry = fs::recursive_directory_iterator("."); entry != fs::recursive_directory_iterator(); ++entry) {
        if (entry->path().filename().string().starts_with(".kessaline")) {
            entry.disable_recursion_pending();
            continue;
        }
        if (entry->is_regular_file())
            names.insert(entry->path().lexically_normal().string());
    }
    return names;
}

TEST_P(SeveralFiles, AKilledProcessTakesNoOldFileAwayBeforeTheNewOnesAreInPlace) {
    // The new data has no spatial reference, so the old `.prj` of a shapefile goes with the change.
    const auto replace = [&] { MakeFeatures(m_path, {"POINT (2 2)"}); };
    const String keyStem = fs::path(m_keyFile).replace_extension().string() + '.';
    constexpr uint64_t c_changes[] = {c_rename, SYS_renameat2, c_unlink, SYS_unlinkat, SYS_rmdir};
    int kills = 0;
    for (int nth = 1;; ++nth, ++kills) {
        // Each table that a .gdb is given takes a new number, so the files of the old and the new are those that
        // stand before the change and after the next open completes it, or drops it where it was not committed.
        MakeFeatures(m_path, Diagonal(2), SpatialReference::FromEpsg(32633));
        const std::set<String> old = FilesShown();
        if (!KillAtCall(nth, c_changes, replace))
            break;
        const std::set<String> shown = FilesShown();
        const String keyShown = ReadFile(m_keyFile);
        ForgetOpenWorkspaces();
        OpenTable(m_path);
        const std::set<String> fresh = FilesShown();
        // Before anything finishes the killed change, another program finds all of the old files or all of the new.
        EXPECT_TRUE(std::ranges::includes(shown, old) || std::ranges::includes(shown, fresh))
            << nth << "\n"
            << testing::PrintToString(shown) << "\nholds neither\n"
            << testing::PrintToString(old) << "\nnor\n"
            << testing::PrintToString(fresh);
        // Beside the new key file stands none of the old files that it would take for its own.
        if (keyShown == ReadFile(m_keyFile)) {
            for (const String& name : shown)
                EXPECT_TRUE(!name.starts_with(keyStem) || fresh.contains(name)) << nth << ": " << name;
        }
    }
    if (kills == 0)
        GTEST_SKIP() << "This system does not let a process trace its child.";
}

TEST_P(SeveralFiles, WhatADeadProcessStagedGoesWhenTheDatasetIsNextOpened) {
    MakeFeatures(m_path, Diagonal(2));
    if (const pid_t child = fork(); child == 0) {
        AutoEditSession edit(OpenTable(m_path));
        edit.DeleteAll();
        _exit(0);  // Without unwinding, as if it were killed.
    } else {
        waitpid(child, nullptr, 0);
    }
    ASSERT_TRUE(HasLeftovers());
    ForgetOpenWorkspaces();  // As the next run finds them.
    EXPECT_EQ(Column(*OpenTable(m_path), "n"), "1 2");
    EXPECT_FALSE(HasLeftovers());
}

TEST_P(SeveralFiles, AnEditKeepsOtherProcessesFromWritingButNotFromReading) {
    AutoEditSession edit(MakeFeatures(m_path, Diagonal(2)));
    edit.DeleteAll();
    // An edit of another process waits for this one, which the examples' TableEdits show: a child of this process
    // shares its lock, and would wait for itself.
    ExpectInAnotherProcess([&] {
        EXPECT_EQ(Column(*OpenTable(m_path), "n"), "1 2");
        EXPECT_EQ(FailureOf([&] { DeleteDataset(m_path); }).id, msg::CannotLockSchema.id);
        EXPECT_THAT(FailureOf([&] { MakeFeatures(m_path, Diagonal(1)); }).text, testing::HasSubstr("lock"));
    });
    edit.Commit();
    EXPECT_EQ(OpenTable(m_path)->Count(), 0);
}

TEST_P(SeveralFiles, AnEditKeepsOtherProcessesFromRemovingOrReplacingWhatHoldsIt) {
    fs::create_directory("box");
    const String path = "box/" + m_path, container = GPCatalogPath(path).WorkspacePath();
    const String extension = fs::path(container).extension();
    MakeFeatures(path, Diagonal(2));
    CopyDataset(container, "copy" + extension);
    AutoEditSession edit(OpenTable(path));
    edit.DeleteAll();
    ExpectInAnotherProcess([&] {
        for (const auto& change : std::vector<std::function<void()>>{
                 [&] { DeleteDataset(container); },
                 [&] { RenameDataset(container, "renamed" + extension); },
                 [&] { CopyDataset("copy" + extension, container); },
             })
            EXPECT_EQ(FailureOf(change).id, msg::CannotLockSchema.id);
    });
    edit.Commit();
    EXPECT_EQ(OpenTable(path)->Count(), 0);
    DeleteDataset(container);
    EXPECT_FALSE(DatasetExists(container));
}

INSTANTIATE_TEST_SUITE_P(, SeveralFiles, testing::Values("t.shp", "t.gdb/t"));

TEST(ReplacedFolder, AlwaysStandsInItsPlaceOldOrNew) {
    const Sandbox sandbox;
    // A folder that is one dataset, as a GRID is, with a file beside it that goes with it.
    const auto put = [](const fs::path& file, StringView content) {
        fs::remove(file);
        File(file, File::Mode::Create).WriteAt(0, content);
    };
    const auto write = [&](const fs::path& grid, StringView content) {
        fs::create_directories(grid);
        put(grid / "hdr.adf", content);
        put(grid / "w001001.adf", content);
    };
    const auto replace = [&] {
        FileStage stage(fs::current_path());
        write(stage.Incoming("dem"), "new");
        put(stage.Incoming("dem.aux.xml"), "new");
        stage.Publish({"dem", "dem.aux.xml"}, "dem");
    };
    const auto contentOf = [](const fs::path& file) { return IsRegularFile(file) ? ReadFile(file) : String("none"); };
    constexpr uint64_t c_changes[] = {c_rename, SYS_renameat2, c_unlink, SYS_unlinkat, SYS_rmdir};
    // The new one exchanges places with an old folder; a file in its place goes first, and the completion of a change
    // killed after that keeps the folder that came in.
    for (const bool wasFolder : {true, false}) {
        std::set<String> outcomes;
        for (int nth = 1;; ++nth) {
            fs::remove_all("dem");
            wasFolder ? write("dem", "old") : put("dem", "old");
            put("dem.aux.xml", "old");
            if (!Killing::KillAtCall(nth, c_changes, replace))
                break;
            if (wasFolder) {
                // Before anything completes the killed change, another program finds the old folder or the new, whole.
                EXPECT_EQ(contentOf("dem/hdr.adf"), contentOf("dem/w001001.adf")) << nth;
                EXPECT_NE(contentOf("dem/hdr.adf"), "none") << nth;
            }
            RecoverFolder(fs::current_path());
            EXPECT_EQ(contentOf("dem/hdr.adf"), contentOf("dem/w001001.adf")) << nth;
            outcomes.insert((IsRegularFile("dem") ? ReadFile("dem") : contentOf("dem/hdr.adf")) + " " +
                            contentOf("dem.aux.xml"));
            EXPECT_FALSE(Killing::HasLeftovers()) << nth;
            // A folder in the place of a file keeps a folder's rights, which a user who is not root needs to enter it.
            if (fs::is_directory("dem")) {
                EXPECT_NE(fs::status("dem").permissions() & fs::perms::owner_exec, fs::perms::none) << nth;
            }
        }
        if (outcomes.empty())
            GTEST_SKIP() << "This system does not let a process trace its child.";
        EXPECT_THAT(outcomes, testing::UnorderedElementsAre("old old", "new new")) << wasFolder;
    }
}

TEST(PreparedChange, PublishedOrDroppedAsItsDeciderSaysOnceItsProcessIsGone) {
    const Sandbox sandbox;
    // The decider tells by the record's text: "yes" was committed, "no" was not, anything else cannot yet tell.
    SetPreparedChangeDecider("test", [](StringView record) -> std::optional<bool> {
        if (record == "yes" || record == "no")
            return record == "yes";
        return std::nullopt;
    });
    for (const StringView record : {"yes", "no", "later"}) {
        const fs::path folder = fs::path("f") / String(record);
        fs::create_directories(folder);
        ReplaceFile(folder / "tile.tif", "old");
        if (const pid_t child = fork(); child == 0) {
            FileStage stage(folder);
            ReplaceFile(stage.Incoming("tile.tif"), "new");
            stage.Prepare({}, "", Format("test {}", record));
            _exit(0);  // Killed, as it were, between the commit elsewhere and the publication.
        } else {
            waitpid(child, nullptr, 0);
        }
        EXPECT_EQ(ReadFile(folder / "tile.tif"), "old") << "not before a lock of the folder";
        RecoverFolder(folder);
        EXPECT_EQ(ReadFile(folder / "tile.tif"), record == "yes" ? "new" : "old") << record;
        EXPECT_EQ(NamesInFolder(folder).size(), record == "later" ? 2U : 1U) << "what cannot be told yet waits";
    }
    // A stage that is dropped before its publication drops the change with it.
    {
        FileStage stage("f/yes");
        ReplaceFile(stage.Incoming("tile.tif"), "newer");
        stage.Prepare({}, "", "test yes");
    }
    RecoverFolder("f/yes");
    EXPECT_EQ(ReadFile("f/yes/tile.tif"), "new");
    EXPECT_EQ(NamesInFolder("f/yes").size(), 1U);
    // One that its process leaves knowing that its decision was not taken goes with the next lock, whatever its
    // decider would say, or could not yet tell, as where the store of the decision is gone.
    for (const StringView record : {"yes", "later"}) {
        {
            FileStage stage("f/yes");
            ReplaceFile(stage.Incoming("tile.tif"), "not taken");
            stage.Prepare({}, "", Format("test {}", record));
            stage.LeaveDropped();
        }
        EXPECT_EQ(NamesInFolder("f/yes").size(), 2U) << "left to the next lock";
        RecoverFolder("f/yes");
        EXPECT_EQ(ReadFile("f/yes/tile.tif"), "new") << record;
        EXPECT_EQ(NamesInFolder("f/yes").size(), 1U) << record;
    }
}

TEST(PreparedChange, OneThatItsProcessDropsLeavesNothingWhereTheProcessIsKilledAsItGoes) {
    const Sandbox sandbox;
    SetPreparedChangeDecider("test", [](StringView record) -> std::optional<bool> { return record == "yes"; });
    const auto drop = [] {
        FileStage stage("f");
        ReplaceFile(stage.Incoming("tile.tif"), "new");
        for (const char* scratch : {"a", "b", "c"})
            ReplaceFile(stage.Scratch(scratch), "");
        stage.Prepare({}, "", "test no");
    };
    constexpr uint64_t c_changes[] = {c_rename, SYS_renameat2, c_unlink, SYS_unlinkat, SYS_rmdir};
    int kills = 0;
    for (int nth = 1;; ++nth) {
        fs::remove_all("f");
        fs::create_directory("f");
        ReplaceFile("f/tile.tif", "old");
        if (!Killing::KillAtCall(nth, c_changes, drop))
            break;
        ++kills;
        RecoverFolder("f");
        EXPECT_EQ(ReadFile("f/tile.tif"), "old") << nth;
        EXPECT_FALSE(Killing::HasLeftovers()) << nth;
    }
    if (kills == 0)
        GTEST_SKIP() << "This system does not let a process trace its child.";
}

TEST(PreparedChange, TheStoreOfItsDecisionPublishesItWhenItsProcessIsGone) {
    const Sandbox sandbox;
    fs::create_directories("f");
    ReplaceFile("f/tile.tif", "old");
    fs::path waiting;
    if (const pid_t child = fork(); child == 0) {
        FileStage stage("f");
        ReplaceFile(stage.Incoming("tile.tif"), "new");
        stage.Prepare({}, "", "elsewhere token-1 store.gpkg");
        ReplaceFile("waiting", stage.PreparedPath().string());
        _exit(0);  // Killed, as it were, after the commit of the store.
    } else {
        waitpid(child, nullptr, 0);
        waiting = fs::absolute(ReadFile("waiting"));
    }
    // Only the decision that it waits for publishes it.
    EXPECT_TRUE(PublishDecided(waiting, "token-2"));
    EXPECT_EQ(ReadFile("f/tile.tif"), "old");
    EXPECT_TRUE(PublishDecided(waiting, "token-1"));
    EXPECT_EQ(ReadFile("f/tile.tif"), "new");
    EXPECT_EQ(NamesInFolder("f"), StringArray{"tile.tif"});
    EXPECT_TRUE(PublishDecided(waiting, "token-1")) << "nothing waits any more";
    // A change whose process lives is that process's to publish.
    FileStage stage("f");
    ReplaceFile(stage.Incoming("tile.tif"), "newer");
    stage.Prepare({}, "", "elsewhere token-3 store.gpkg");
    EXPECT_FALSE(PublishDecided(fs::absolute(stage.PreparedPath()), "token-3"));
    EXPECT_EQ(ReadFile("f/tile.tif"), "new");
    stage.CommitPrepared();
    EXPECT_EQ(ReadFile("f/tile.tif"), "newer");
}

TEST(MadeStore, AKilledProcessLeavesNoStoreThatItMadeAndRemovesNoneThatItDidNot) {
    const Sandbox sandbox;
    fs::create_directory("f");
    // Told what it removes, and what each store held once it was made.
    std::map<String, StringArray> removed;
    SetMadeStoreRemover("test store", [&](const fs::path& path, const StringArray& madeWith) {
        removed[path.filename().string()] = madeWith;
        fs::remove_all(path);
    });
    // Killed, as it were, with "made" made and filled, and "unmade" not made yet; "replaced" made, then replaced by
    // another program after the kill, and "unmade" made by one. The record of "blank" was killed before it was
    // written; "linked" is a file made without a name, known before it was given its name, and killed then.
    if (const pid_t child = fork(); child == 0) {
        new MadeStore("f", "blank", "test store");
        for (const auto& entry : fs::recursive_directory_iterator("f")) {
            if (entry.path().filename().string().starts_with("made-"))
                fs::resize_file(entry.path(), 0);
        }
        const String nameless = Format("/proc/self/fd/{}", open("f", O_TMPFILE | O_WRONLY, 0644));
        (new MadeStore("f", "linked", "test store"))->Made(nameless);
        if (linkat(AT_FDCWD, nameless.c_str(), AT_FDCWD, "f/linked", AT_SYMLINK_FOLLOW) != 0)
            _exit(1);
        for (const char* name : {"made", "unmade", "replaced"}) {
            auto* const record = new MadeStore("f", name, "test store");
            if (String(name) != "unmade") {
                fs::create_directory(fs::path("f") / name);
                ReplaceFile(fs::path("f") / name / "first", "");
                record->Made();
            }
        }
        _exit(0);
    } else {
        int status = -1;
        waitpid(child, &status, 0);
        ASSERT_EQ(status, 0);
    }
    fs::remove_all("f/replaced");
    for (const char* name : {"replaced", "unmade"}) {
        fs::create_directory(fs::path("f") / name);
        ReplaceFile(fs::path("f") / name / "theirs", "");
    }
    RecoverFolder("f");
    EXPECT_EQ(removed, (std::map<String, StringArray>{{"linked", {}}, {"made", {"first"}}}));
    EXPECT_FALSE(fs::exists("f/made"));
    EXPECT_TRUE(fs::exists("f/replaced/theirs"));
    EXPECT_TRUE(fs::exists("f/unmade/theirs"));
    StringArray left = NamesInFolder("f");
    std::ranges::sort(left);
    EXPECT_EQ(left, (StringArray{"replaced", "unmade"}));
}

TEST(MadeStore, AKilledRunsGdbGoesOnlyWhereNothingWasPutIntoIt) {
    const Sandbox sandbox;
    // Made for a run's outputs, which is killed before it commits into them; then another program writes a file into
    // one of them.
    for (const char* name : {"a/kept.gdb", "b/left.gdb"}) {
        fs::create_directory(fs::path(name).parent_path());
        if (const pid_t child = fork(); child == 0) {
            DatasetLocation location = Locate(Format("{}/roads", name));
            new std::shared_ptr<ContainerClaim>(ClaimContainer(location));
            _exit(0);
        } else {
            waitpid(child, nullptr, 0);
        }
        ASSERT_TRUE(fs::is_directory(name));
    }
    ReplaceFile("a/kept.gdb/notes.txt", "theirs");
    for (const char* folder : {"a", "b"})
        RecoverFolder(folder);
    EXPECT_EQ(ReadFile("a/kept.gdb/notes.txt"), "theirs");
    EXPECT_FALSE(fs::exists("b/left.gdb"));
}

/// Kills a process that runs `make` before each of its `calls` in turn, and has the next lock of the folder "c" find
/// nothing at `left` after each kill.
void ExpectNothingLeftAfterAnyKill(std::span<const uint64_t> calls, void (*make)(), const char* left) {
    const Sandbox sandbox;
    fs::create_directory("c");
    int kills = 0;
    for (int nth = 1;; ++nth) {
        const bool killed = Killing::KillAtCall(nth, calls, [make] {
            try {
                make();
            } catch (const std::exception&) {
                _exit(1);
            }
        });
        if (!killed)
            break;
        ++kills;
        RecoverFolder("c");
        EXPECT_FALSE(fs::exists(left)) << nth;
        EXPECT_FALSE(Killing::HasLeftovers()) << nth;
    }
    if (kills == 0)
        GTEST_SKIP() << "This system does not let a process trace its child.";
}

TEST(MadeStore, AKilledRunLeavesNoGdbThatItWasMakingAtAnyMoment) {
    constexpr uint64_t c_calls[] = {c_rename, SYS_renameat2, SYS_write, SYS_pwrite64};
    ExpectNothingLeftAfterAnyKill(
        c_calls,
        [] {
            DatasetLocation location = Locate("c/new.gdb/roads");
            new std::shared_ptr<ContainerClaim>(ClaimContainer(location));
        },
        "c/new.gdb");
}

TEST(MadeStore, AKilledRunLeavesNoFolderThatItWasMakingAtAnyMoment) {
    constexpr uint64_t c_calls[] = {c_rename, SYS_renameat2, SYS_write, SYS_pwrite64, c_mkdir, SYS_mkdirat};
    ExpectNothingLeftAfterAnyKill(
        c_calls, [] { (new MadeStore("c", ".out.building", c_madeAside))->MakeFolder(); }, "c/.out.building");
}

TEST(MadeStore, AKilledRunsGpkgGoesOnlyWhereNoOtherProgramHasItOpenOrHasWrittenIntoIt) {
    const Sandbox sandbox;
    // Made for a run's outputs in several stores, which is killed before it commits into it.
    for (const char* name : {"a/left.gpkg", "b/open.gpkg", "c/written.gpkg"}) {
        fs::create_directory(fs::path(name).parent_path());
        if (const pid_t child = fork(); child == 0) {
            const DatasetLocation location = Locate(Format("{}/roads", name));
            const auto* const workspace = new WorkspacePtr(ConnectWorkspace(location));
            new std::unique_ptr<CommitGroup>((*workspace)->Offers<CommitGroups>()->BeginCommitGroup());
            _exit(0);
        } else {
            waitpid(child, nullptr, 0);
        }
        ASSERT_TRUE(IsRegularFile(name));
    }
    // Another program holds one open, doing nothing, and has put only a coordinate system into another.
    const File held("b/open.gpkg", File::Mode::Read);
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open("c/written.gpkg", &other), SQLITE_OK);
    ASSERT_EQ(
        sqlite3_exec(other,
                     "INSERT INTO gpkg_spatial_ref_sys (srs_name, srs_id, organization, organization_coordsys_id, "
                     "definition) VALUES ('theirs', 990001, 'THEIRS', 1, 'undefined')",
                     nullptr, nullptr, nullptr),
        SQLITE_OK);
    sqlite3_close(other);
    for (const char* folder : {"a", "b", "c"})
        RecoverFolder(folder);
    EXPECT_FALSE(fs::exists("a/left.gpkg"));
    EXPECT_TRUE(IsRegularFile("b/open.gpkg"));
    EXPECT_TRUE(IsRegularFile("c/written.gpkg"));
}

TEST(KeptNamesInFolder, AListingThatIsKeptSeesEveryChangeOfItsFolder) {
    const Sandbox sandbox;
    fs::create_directory("many");
    const auto make = [](const fs::path& file) { File(file, File::Mode::Create); };
    const auto names = [] {
        StringArray listed = KeptNamesInFolder("many")->Names();
        std::ranges::sort(listed);
        return listed;
    };
    // A folder is kept only once its last change lies far enough back to tell the next one from it.
    make("many/a.tif");
    EXPECT_EQ(names(), StringArray{"a.tif"});
    EXPECT_FALSE(NamesInFolderIfKept("many")) << "changed just now";
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(names(), StringArray{"a.tif"});
    ASSERT_TRUE(NamesInFolderIfKept("many"));

    // A change right after the listing was kept, in the same tick of the clock.
    make("many/a.bil");
    EXPECT_EQ(names(), (StringArray{"a.bil", "a.tif"}));
    EXPECT_EQ(KeptNamesInFolder("many")->WithStem("A").size(), 2U) << "stems in any case";

    // A name removed, with the folder's time of change set back as a program that copies times does.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(names(), (StringArray{"a.bil", "a.tif"}));
    const fs::file_time_type stamped = fs::last_write_time("many");
    fs::remove("many/a.bil");
    fs::last_write_time("many", stamped);
    EXPECT_EQ(names(), StringArray{"a.tif"});
    EXPECT_EQ(KeptNamesInFolder("many")->WithStem("a").size(), 1U);
    EXPECT_TRUE(KeptNamesInFolder("none")->Names().empty());
}

}  // namespace
}  // namespace kessaline
