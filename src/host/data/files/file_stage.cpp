#include "host/data/files/file_stage.h"

#include <cstdio>
#include <map>
#include <mutex>
#include <regex>
#include <set>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "host/data/feature_dataset.h"
#include "host/data/files/messages.h"
#include "platform/directories.h"
#include "platform/messages.h"
#include "platform/parallel.h"

namespace kessaline {
namespace {

namespace fs = std::filesystem;

constexpr StringView c_committed = "committed";
constexpr StringView c_incoming = "incoming";
constexpr StringView c_incomingLast = "last";
constexpr StringView c_obsoleteList = "obsolete";
/// The incoming folders that exchange places with their namesakes, each as "<name>/<device>/<inode>", by which a
/// repeated attempt tells whether the exchange has taken place.
constexpr StringView c_exchangedList = "exchanged";
/// A change of more files than this is synced as one.
constexpr size_t c_manyFiles = 64;
/// A prepared change waits under a name with this prefix, with its record, for its decider.
constexpr StringView c_preparedPrefix = "prepared-";
constexpr StringView c_record = "record";
/// A decision that prepared changes in several places take effect lies under a name with this prefix, listing them,
/// until none of them waits any more; it is written under the other name first, so that it is whole where it is found.
constexpr StringView c_decidedPrefix = "decided-", c_decidingPrefix = "deciding-";
/// The kind of the records of changes that such a decision publishes: "<kind> <token> <folder>".
constexpr StringView c_joinedKind = "joined-files";
/// The kind of the records of prepared changes whose decision is known not to have been taken, which the next lock of
/// the folder drops: "<kind> <the record that it had>" (`FileStage::LeaveDropped`).
constexpr StringView c_notTakenKind = "not-taken";
/// The changes of folders within the folder that its lock completes too lie in a file with this prefix, a line each,
/// locked while their process lives (`ChangesBelow`).
constexpr StringView c_belowPrefix = "below-";
/// A store that a run has made, which its first commit fills, lies named in a file with this prefix, "<kind>\t<name>",
/// locked while its process lives (`MadeStore`).
constexpr StringView c_madePrefix = "made-";

std::mutex g_decidersGuard;
std::map<String, PreparedChangeDecider, std::less<>>& Deciders() {
    static std::map<String, PreparedChangeDecider, std::less<>> deciders;
    return deciders;
}

std::mutex g_publishersGuard;
std::map<String, PreparedChangePublisher, std::less<>>& Publishers() {
    static std::map<String, PreparedChangePublisher, std::less<>> publishers;
    return publishers;
}

std::map<String, PreparedChangeDropper, std::less<>>& Droppers() {
    static std::map<String, PreparedChangeDropper, std::less<>> droppers;
    return droppers;
}

std::map<String, MadeStoreRemover, std::less<>>& MadeStoreRemovers() {
    static std::map<String, MadeStoreRemover, std::less<>> removers;
    return removers;
}

std::map<String, FolderRecoverer, std::less<>>& FolderRecoverers() {
    static std::map<String, FolderRecoverer, std::less<>> recoverers;
    return recoverers;
}

/// The kinds of made stores that lie within other stores, whose removers go first (`SetMadeStoreRemover`).
std::set<String, std::less<>>& MadeWithinKinds() {
    static std::set<String, std::less<>> kinds;
    return kinds;
}

/// The folders whose locks this thread holds, which it must not take again: a second lock of one process on another
/// descriptor of the folder waits for the first.
thread_local std::vector<String> t_lockedFolders;

String LockedKey(const fs::path& folder) {
    return (fs::absolute(folder).lexically_normal() / "").parent_path().native();
}

/// The stages that live, each with the folder that it publishes into.
std::mutex g_stagesGuard;
std::vector<std::pair<fs::path, fs::path>> g_stages;
/// Of each stage, the files that `WriteFileOfChange` wrote into it unsynced.
std::map<fs::path, std::vector<fs::path>> g_written;

std::mutex g_unsyncedGuard;
std::vector<fs::path> g_unsynced;

/// Whether the folder lies in one whose content need not survive a power cut.
bool IsUnsynced(const fs::path& folder) {
    const std::scoped_lock lock(g_unsyncedGuard);
    return std::ranges::any_of(g_unsynced, [&](const fs::path& unsynced) {
        const fs::path relative = folder.lexically_relative(unsynced);
        return !relative.empty() && *relative.begin() != "..";
    });
}

/// Each user has an own, so that nobody can have files removed under another's rights.
fs::path WorkArea(const fs::path& folder) {
    return folder / Format(".kessaline-{}", geteuid());
}

bool IsOurs(const fs::path& workArea, const fs::path& folder) {
    struct stat area {
    }, parent{};
    if (lstat(workArea.c_str(), &area) != 0 || !S_ISDIR(area.st_mode) || stat(folder.c_str(), &parent) != 0)
        return false;
    // Without the sticky bit, whoever could make the area could as well remove the files. Some file systems also
    // show one owner for everything.
    return area.st_uid == geteuid() || !(parent.st_mode & S_ISVTX);
}

void RemoveTree(const fs::path& path) {
    std::error_code failed;
    fs::remove_all(path, failed);
    if (!failed)
        return;
    // A folder of ours that its owner may not enter or change, as one that was given a file's rights, is opened to its
    // owner first, each before it is entered: the rights of a user who is not root hold for the owner too.
    const auto open = [](const fs::path& folder) {
        struct stat status {};
        if (lstat(folder.c_str(), &status) == 0 && S_ISDIR(status.st_mode) && status.st_uid == geteuid())
            chmod(folder.c_str(), (status.st_mode & 07777) | S_IRWXU);
    };
    open(path);
    failed.clear();
    for (auto entry = fs::recursive_directory_iterator(path, failed);
         !failed && entry != fs::recursive_directory_iterator(); entry.increment(failed))
        open(entry->path());
    fs::remove_all(path, failed);
}

/// Waits until the files are on the disk: each on its own, together, or, of a change of many, all that their file
/// system holds at once through `anchor`, a file there opened before they were written, which then tells of a failure
/// to write any of them.
void SyncFiles(const std::vector<fs::path>& files, File& anchor) {
    if (files.size() > c_manyFiles)
        return anchor.SyncFileSystem();
    ParallelFor(files.size(), [&](size_t i) { File(files[i], File::Mode::Read).Sync(); });
}

struct Identity {
    dev_t device = 0;
    ino_t inode = 0;
};

std::optional<Identity> IdentityOf(const fs::path& path) {
    struct stat status {};
    if (lstat(path.c_str(), &status) != 0)
        return std::nullopt;
    return Identity{status.st_dev, status.st_ino};
}

/// The names of `c_exchangedList`, with the identities of the folders that take their places.
std::map<String, Identity> ReadExchanged(const fs::path& stage) {
    std::map<String, Identity> exchanged;
    if (!IsRegularFile(stage / c_exchangedList))
        return exchanged;
    const StringArray parts = Split(ReadFile(stage / c_exchangedList), '/');
    for (size_t i = 0; i + 2 < parts.size(); i += 3) {
        exchanged[parts[i]] = {static_cast<dev_t>(ParseInteger(parts[i + 1]).value_or(0)),
                               static_cast<ino_t>(ParseInteger(parts[i + 2]).value_or(0))};
    }
    return exchanged;
}

/// Puts a new folder, such as a GRID, in the place of the old one in one step, so that the place never stands empty:
/// the two exchange places, and the old one, now in the stage, goes. Repeated, it finds the new one in place.
void ExchangeFolder(const fs::path& incoming, const fs::path& target, const Identity& fresh) {
    const std::optional<Identity> placed = IdentityOf(target);
    if (placed && placed->device == fresh.device && placed->inode == fresh.inode)
        return RemoveTree(incoming);
    if (!placed)
        return MoveFile(incoming, target);
    if (renameat2(AT_FDCWD, incoming.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) == 0)
        return RemoveTree(incoming);
    // A file system that cannot exchange them: the old one goes first.
    RemoveTree(target);
    MoveFile(incoming, target);
}

/// The files of one table or dataset share their names up to the first dot, as `roads.shp` and `roads.dbf`.
StringView FileGroup(StringView name) {
    return name.substr(0, name.find('.'));
}

/// Removes each of `names` from `folder`; a dataset may be a folder of files, such as a GRID.
void RemoveEach(const fs::path& folder, const StringArray& names) {
    for (const String& name : names) {
        std::error_code ignored;
        if (fs::is_directory(fs::symlink_status(folder / name, ignored)))
            RemoveTree(folder / name);
        else
            RemoveFile(folder / name);
    }
}

/// Every step can be repeated, so it does not matter where an earlier attempt stopped.
/// The old files go once the new ones are in place, so that another program never finds the old data gone and the new
/// not yet there, as the tables of a `.gdb` that its old catalogue names. Those named as a key file but for their
/// extension, such as a shapefile's `.prj` or spatial index, go just before it, as a program that finds the new key
/// file takes what stands beside it to be new too.
void ApplyCommittedChange(const fs::path& folder) {
    const fs::path change = WorkArea(folder) / c_committed;
    const std::map<String, Identity> exchanged = ReadExchanged(change);
    StringArray obsolete =
        IsRegularFile(change / c_obsoleteList) ? Split(ReadFile(change / c_obsoleteList), '/') : StringArray{};
    // An empty name would name the folder itself, and one with a "/" or of ".." a file of another folder.
    std::erase_if(obsolete, [](const String& name) { return !IsEntryName(name); });
    const auto incomingOf = [&](const String& name) {
        std::error_code ignored;
        for (const fs::path& source : {change / c_incoming, change / c_incomingLast}) {
            if (fs::exists(fs::symlink_status(source / name, ignored)))
                return source / name;
        }
        return fs::path();
    };
    // A name that is obsolete and arrives too, as where changes joined: a file takes the place of a file, and a folder
    // that exchanges places with its namesake that of a folder, but otherwise the old one has to go first. The list
    // is then rewritten without them, so that a repeat leaves what came in be.
    StringArray arriving;
    std::ranges::copy_if(obsolete, std::back_inserter(arriving),
                         [&](const String& name) { return !incomingOf(name).empty(); });
    if (!arriving.empty()) {
        for (const String& name : arriving) {
            std::error_code ignored;
            if (!exchanged.contains(name) &&
                (fs::is_directory(incomingOf(name)) || fs::is_directory(fs::symlink_status(folder / name, ignored))))
                RemoveEach(folder, {name});
        }
        std::erase_if(obsolete,
                      [&](const String& name) { return std::ranges::find(arriving, name) != arriving.end(); });
        ReplaceFile(change / c_obsoleteList, Join(obsolete, "/"));
    }
    const auto move = [&](const fs::path& source, const String& name) {
        if (const auto found = exchanged.find(name); found != exchanged.end())
            ExchangeFolder(source / name, folder / name, found->second);
        else
            MoveFile(source / name, folder / name);
    };
    // The files of one table or dataset go in one after the other, so that a program finds them in step for all but a
    // moment; the groups go in any order, on all threads: a file that takes the place of another waits for the file
    // system to let go of the old one, and a change may hold thousands. A group with a key file goes once all others
    // are in, its old files that are not replaced just before its key file, which comes last.
    struct Group {
        StringArray incoming, keyFiles;
    };
    std::map<StringView, Group> groups;
    const fs::path source = change / c_incoming, last = change / c_incomingLast;
    const StringArray names = IsOurs(source, folder) ? NamesInFolder(source) : StringArray{};
    const StringArray keyFiles = IsOurs(last, folder) ? NamesInFolder(last) : StringArray{};
    for (const String& name : names)
        groups[FileGroup(name)].incoming.push_back(name);
    for (const String& name : keyFiles)
        groups[FileGroup(name)].keyFiles.push_back(name);
    std::vector<const Group*> plain, keyed;
    for (const auto& [name, group] : groups)
        (group.keyFiles.empty() ? plain : keyed).push_back(&group);
    ParallelFor(plain.size(), [&](size_t i) {
        for (const String& name : plain[i]->incoming)
            move(source, name);
    });
    ParallelFor(keyed.size(), [&](size_t i) {
        const Group& group = *keyed[i];
        for (const String& name : group.incoming)
            move(source, name);
        const StringView key = FileGroup(group.keyFiles.front());
        for (const String& name : obsolete) {
            if (FileGroup(name) == key)
                RemoveEach(folder, {name});
        }
        for (const String& name : group.keyFiles)
            move(last, name);
    });
    RemoveEach(folder, obsolete);
    RemoveTree(change);
}

/// A decider reads data that may lie in the same folder, whose lock it would then wait for.
thread_local bool t_deciding = false;

/// Publishes the changes that a decision kept in a folder lists, where their processes are gone, wherever they are:
/// where one of them is found decided, or has taken effect, so that it is not seen without the others.
void PublishListed(const fs::path& decision) {
    const String token = decision.filename().string().substr(c_decidedPrefix.size());
    try {
        for (const String& prepared : Split(ReadFile(decision), '\n')) {
            if (!prepared.empty())
                PublishDecided(prepared, token);
        }
    } catch (const Error& error) {
        if (error.IsCancellation())
            throw;
        // Left to the next that opens either place.
    } catch (const std::exception&) {
        // Likewise.
    }
}

/// What the deciders say of the prepared changes of processes that are gone, by their names. Asked before the folder is
/// locked; none while a decider is asked.
std::map<String, bool> DecidePreparedChanges(const fs::path& folder) {
    std::map<String, bool> decided;
    const fs::path workArea = WorkArea(folder);
    if (t_deciding || !IsOurs(workArea, folder))
        return decided;
    t_deciding = true;
    struct Reset {
        ~Reset() { t_deciding = false; }
    } reset;
    for (const String& name : NamesInFolder(workArea)) {
        if (name.starts_with(c_decidedPrefix)) {
            PublishListed(workArea / name);
            continue;
        }
        if (!name.starts_with(c_preparedPrefix))
            continue;
        try {
            if (!File(workArea / name, File::Mode::Read).TryLock())
                continue;  // Its process lives, and publishes it or drops it itself.
            if (const std::optional<bool> verdict = DecidePrepared(ReadFile(workArea / name / c_record)))
                decided[name] = *verdict;
        } catch (const std::exception&) {
            // Left to a later attempt.
        }
    }
    return decided;
}

/// Whether a decision still has prepared changes to publish, by its list of them.
bool IsAwaited(const fs::path& decision) {
    try {
        std::error_code ignored;
        return std::ranges::any_of(Split(ReadFile(decision), '\n'), [&](const String& prepared) {
            return !prepared.empty() && fs::exists(fs::symlink_status(prepared, ignored));
        });
    } catch (const Error&) {
        return true;  // Left to a later attempt.
    }
}

/// Of `handlers` by their markers, the one of the marker that the prepared change holds; none where it holds none.
template <class Handler>
Handler ForMarkerOf(const fs::path& prepared, const std::map<String, Handler, std::less<>>& handlers) {
    const std::lock_guard guard(g_publishersGuard);
    for (const auto& [marker, each] : handlers) {
        if (IsRegularFile(prepared / marker))
            return each;
    }
    return {};
}

/// Publishes a prepared change that its stage's marker gives to a publisher of its own (`SetPreparedChangePublisher`),
/// and removes it: false where none has a marker, so that it is moved into the folder as a change of its files.
bool PublishApart(const fs::path& prepared) {
    const PreparedChangePublisher publisher = ForMarkerOf(prepared, Publishers());
    if (!publisher)
        return false;
    const StringArray record = Split(ReadFile(prepared / c_record), ' ');
    publisher(prepared, record.size() > 1 ? StringView(record[1]) : StringView());
    RemoveTree(prepared);
    return true;
}

/// Drops a prepared change whose decision was not taken: its marker's dropper first, where it has one
/// (`SetPreparedChangeDropper`).
void DropPrepared(const fs::path& prepared) {
    if (const PreparedChangeDropper dropper = ForMarkerOf(prepared, Droppers()))
        dropper(prepared);
    RemoveTree(prepared);
}

/// Completes what killed processes left of the changes of folders within the folder that they listed there
/// (`ChangesBelow`), before the folder is locked: the lock of each of those may ask a decider.
void CompleteChangesBelow(const fs::path& folder) {
    const fs::path workArea = WorkArea(folder);
    if (t_deciding || !IsOurs(workArea, folder))
        return;
    for (const String& name : NamesInFolder(workArea)) {
        if (!name.starts_with(c_belowPrefix))
            continue;
        try {
            File list(workArea / name, File::Mode::Read);
            if (!list.TryLock())
                continue;  // Its process lives, and completes them itself.
            for (const String& below : Split(ReadFile(workArea / name), '\n')) {
                if (!below.empty() && std::ranges::find(t_lockedFolders, LockedKey(below)) == t_lockedFolders.end())
                    RecoverFolder(below);
            }
            RemoveFile(workArea / name);
        } catch (const Error& error) {
            if (error.IsCancellation())
                throw;
            // Left to the next attempt.
        }
    }
}

/// Removes the store that a killed process made and named in `record` (`MadeStore`), where nothing was published into
/// it, and then the record; nothing while its process lives.
void RemoveMadeStore(const fs::path& folder, const fs::path& record) {
    try {
        if (!File(record, File::Mode::Read).TryLock())
            return;
        // "<kind>\t<name>", then, once the store was made, the device and inode that it has and what it held.
        // One killed before it was written names nothing, and its store was not made yet.
        const StringArray lines = Split(ReadFile(record), '\n');
        const String named = lines.empty() ? String() : lines.front();
        const size_t tab = named.find('\t');
        MadeStoreRemover remover;
        {
            const std::lock_guard guard(g_publishersGuard);
            const auto found = MadeStoreRemovers().find(StringView(named).substr(0, tab));
            if (found != MadeStoreRemovers().end())
                remover = found->second;
        }
        const String name = tab == String::npos ? String() : named.substr(tab + 1);
        const fs::path store = folder / name;
        const bool same = lines.size() > 1 && !name.empty() && name.find('/') == String::npos && name != "." &&
                          name != ".." && FileIdentity(store) == lines[1];
        if (remover && same)
            remover(store, StringArray(lines.begin() + 2, lines.end()));
    } catch (const Error& error) {
        if (error.IsCancellation())
            throw;
        // What cannot be told is left as it is.
    } catch (const std::exception&) {
    }
    std::error_code ignored;
    fs::remove(record, ignored);
}

/// Completes the change that a killed process committed, publishes or drops its prepared changes as decided, and
/// removes the stages of processes that are gone: a live stage is locked by its holder. Call it while holding the
/// folder's lock.
void TidyWorkArea(const fs::path& folder, const std::map<String, bool>& decided) {
    const fs::path workArea = WorkArea(folder);
    if (!IsOurs(workArea, folder))
        return;
    if (IsOurs(workArea / c_committed, folder))
        ApplyCommittedChange(folder);
    for (const auto& [name, publish] : decided) {
        const fs::path prepared = workArea / name;
        try {
            if (!IsOurs(prepared, folder) || !File(prepared, File::Mode::Read).TryLock())
                continue;
        } catch (const Error&) {
            continue;
        }
        if (!publish) {
            try {
                DropPrepared(prepared);
            } catch (const Error& error) {
                if (error.IsCancellation())
                    throw;
                // Left to the next attempt, as decided.
            } catch (const std::exception&) {
            }
            continue;
        }
        try {
            if (PublishApart(prepared))
                continue;
        } catch (const Error& error) {
            if (error.IsCancellation())
                throw;
            continue;  // Left to the next attempt, as decided.
        } catch (const std::exception&) {
            continue;
        }
        MoveFile(prepared, workArea / c_committed);
        ApplyCommittedChange(folder);
    }
    const StringArray names = NamesInFolder(workArea);
    // A store that a killed run made may yet take what a change that waits holds.
    const bool waits =
        std::ranges::any_of(names, [](const String& name) { return name.starts_with(c_preparedPrefix); });
    // A store within another that a killed run made goes before that one, which may then hold nothing.
    std::vector<std::pair<bool, String>> made;
    for (const String& name : names) {
        if (!name.starts_with(c_madePrefix) || waits)
            continue;
        String kind;
        try {
            const String record = ReadFile(workArea / name);
            kind = record.substr(0, record.find('\t'));
        } catch (const Error&) {
            // Read again as it is removed.
        }
        const std::lock_guard guard(g_publishersGuard);
        made.emplace_back(!MadeWithinKinds().contains(kind), name);
    }
    std::ranges::sort(made);
    for (const auto& [outer, name] : made)
        RemoveMadeStore(folder, workArea / name);
    for (const String& name : names) {
        if (name.starts_with(c_preparedPrefix) || name.starts_with(c_belowPrefix) || name.starts_with(c_madePrefix))
            continue;  // Its decider could not yet tell; the changes below are completed before the lock.
        if (name.starts_with(c_decidedPrefix)) {
            if (!IsAwaited(workArea / name))
                RemoveFile(workArea / name);
            continue;
        }
        try {
            if (File(workArea / name, File::Mode::Read).TryLock())
                RemoveTree(workArea / name);
        } catch (const Error&) {
            // What cannot be opened is left to the next attempt.
        }
    }
    rmdir(workArea.c_str());
}

/// The changes open on this thread, by their folders.
thread_local std::map<String, FolderChange*> t_changes;

String ChangeKey(const fs::path& folder) {
    std::error_code unknown;
    fs::path full = fs::weakly_canonical(fs::absolute(folder), unknown);
    if (unknown)
        full = fs::absolute(folder).lexically_normal();
    return (full / "").parent_path().native();
}

FolderChange* OpenChange(const fs::path& folder) {
    if (t_changes.empty())
        return nullptr;
    const auto found = t_changes.find(ChangeKey(folder));
    return found == t_changes.end() ? nullptr : found->second;
}

}  // namespace

fs::path PublishedPath(const fs::path& path) {
    const std::scoped_lock lock(g_stagesGuard);
    for (const auto& [stage, folder] : g_stages) {
        const fs::path within = path.lexically_relative(stage);
        if (within.empty() || *within.begin() == "..")
            continue;
        const fs::path first = *within.begin();
        if (std::next(within.begin()) == within.end() || (first != c_incoming && first != c_incomingLast))
            return folder;
        fs::path published = folder;
        for (auto part = std::next(within.begin()); part != within.end(); ++part)
            published /= *part;
        return published;
    }
    return path;
}

String WithPublishedPaths(StringView text) {
    // A stage is ".kessaline-<user>/<stage>/" in the folder, and its new files lie in "incoming/" or "last/" there.
    static const std::regex staged(R"(/\.kessaline-[0-9]+/[^/\s]+/(incoming|last)/)");
    if (text.find("/.kessaline-") == StringView::npos)
        return String(text);
    return std::regex_replace(String(text), staged, "/");
}

void WriteFileOfChange(const fs::path& path, StringView content) {
    fs::path stage;
    {
        const std::scoped_lock lock(g_stagesGuard);
        for (const auto& [staged, folder] : g_stages) {
            const fs::path within = path.lexically_relative(staged);
            if (!within.empty() && *within.begin() != ".." && !IsUnsynced(fs::absolute(folder).lexically_normal()))
                stage = staged;
        }
    }
    if (stage.empty())
        return ReplaceFile(path, content);
    const fs::path written = path.parent_path() / Format(".{}.{}", path.filename().string(), getpid());
    unlink(written.c_str());
    try {
        File file(written, File::Mode::Create);
        file.WriteAt(0, content);
        // Its data is on its way to the disk while the rest is written; the stage waits for it.
        file.StartSync();
    } catch (...) {
        unlink(written.c_str());
        throw;
    }
    MoveFile(written, path);
    const std::scoped_lock lock(g_stagesGuard);
    g_written[stage].push_back(path);
}

void SetPreparedChangeDecider(StringView kind, PreparedChangeDecider decider) {
    const std::lock_guard guard(g_decidersGuard);
    Deciders()[String(kind)] = std::move(decider);
}

std::optional<bool> DecidePrepared(StringView record) {
    const size_t blank = record.find(' ');
    PreparedChangeDecider decider;
    {
        const std::lock_guard guard(g_decidersGuard);
        const auto found = Deciders().find(record.substr(0, blank));
        if (blank == StringView::npos || found == Deciders().end())
            return std::nullopt;
        decider = found->second;
    }
    return decider(record.substr(blank + 1));
}

String JoinedDecisionRecord(const fs::path& folder, StringView token) {
    return Format("{} {} {}", c_joinedKind, token, fs::absolute(folder).lexically_normal().string());
}

void RecordJoinedDecision(const fs::path& folder, StringView token, const std::vector<fs::path>& prepared) {
    StringArray lines;
    std::ranges::transform(prepared, std::back_inserter(lines),
                           [](const fs::path& path) { return fs::absolute(path).lexically_normal().string(); });
    const fs::path workArea = WorkArea(folder);
    MakeFolder(workArea);
    const fs::path deciding = workArea / (String(c_decidingPrefix) + String(token));
    {
        File file(deciding, File::Mode::Create);
        file.WriteAt(0, Join(lines, "\n"));
        file.Sync();
    }
    MoveFile(deciding, workArea / (String(c_decidedPrefix) + String(token)));
    File(workArea, File::Mode::Read).Sync();
}

void ForgetJoinedDecision(const fs::path& folder, StringView token) {
    const fs::path workArea = WorkArea(folder);
    RemoveFile(workArea / (String(c_decidedPrefix) + String(token)));
    rmdir(workArea.c_str());
}

namespace {

/// A joined change takes effect where its decision is found, and so do the others that it lists, so that the one is not
/// seen without them.
std::optional<bool> WasJoinedDecisionTaken(StringView record) {
    const size_t blank = record.find(' ');
    if (blank == StringView::npos)
        return false;
    const fs::path folder(String(record.substr(blank + 1)));
    const fs::path decision = WorkArea(folder) / (String(c_decidedPrefix) + String(record.substr(0, blank)));
    std::error_code ignored;
    if (!fs::exists(fs::symlink_status(decision, ignored)))
        return false;
    PublishListed(decision);
    return true;
}

[[maybe_unused]] const bool c_decidesJoinedChanges = [] {
    SetPreparedChangeDecider(c_joinedKind, WasJoinedDecisionTaken);
    SetPreparedChangeDecider(c_notTakenKind, [](StringView) -> std::optional<bool> { return false; });
    return true;
}();

}  // namespace

FolderLock::FolderLock(const fs::path& folder) : m_folder(folder, File::Mode::Read), m_key(LockedKey(folder)) {
    CompleteChangesBelow(folder);
    const std::map<String, bool> decided = DecidePreparedChanges(folder);
    if (!m_folder.Lock())
        throw Error(msg::CannotLockSchema(ShownPath(folder.string())));
    t_lockedFolders.push_back(m_key);
    struct Unlisted {
        const String& key;
        bool done = false;
        ~Unlisted() {
            if (!done)
                t_lockedFolders.erase(std::ranges::find(t_lockedFolders, key));
        }
    } unlisted{m_key};
    TidyWorkArea(folder, decided);
    unlisted.done = true;
}

FolderLock::~FolderLock() {
    if (const auto held = std::ranges::find(t_lockedFolders, m_key); held != t_lockedFolders.end())
        t_lockedFolders.erase(held);
}

void RecoverFolder(const fs::path& folder) {
    std::vector<FolderRecoverer> recoverers;
    {
        const std::lock_guard guard(g_publishersGuard);
        for (const auto& [kind, recoverer] : FolderRecoverers())
            recoverers.push_back(recoverer);
    }
    for (const FolderRecoverer& recoverer : recoverers)
        recoverer(folder);
    if (IsOurs(WorkArea(folder), folder))
        const FolderLock lock(folder);
}

void SetFolderRecoverer(StringView kind, FolderRecoverer recoverer) {
    const std::lock_guard guard(g_publishersGuard);
    FolderRecoverers()[String(kind)] = std::move(recoverer);
}

namespace {

/// A file of `content` in the folder's work area under a name with `prefix`, locked by `held` while this process
/// lives, so that whoever next locks the folder after a kill acts on it.
fs::path WriteHeldRecord(const fs::path& folder, StringView prefix, StringView content, File& held) {
    const FolderLock lock(folder);
    const fs::path workArea = WorkArea(folder);
    MakeFolder(workArea);
    if (!IsOurs(workArea, folder))
        throw Error(Format("Cannot write in {}: {} belongs to another user.", folder.string(), workArea.string()));
    String name = (workArea / prefix).string() + "XXXXXX";
    const int descriptor = mkstemp(name.data());
    if (descriptor < 0)
        throw FileError("write in", folder);
    close(descriptor);
    held = File(name, File::Mode::Update);
    held.TryLock();
    held.WriteAt(0, content);
    return name;
}

/// Removes such a record, and the work area where it is empty then.
void RemoveHeldRecord(const fs::path& folder, const fs::path& file, File& held) {
    held = File();
    unlink(file.c_str());
    try {
        const FolderLock lock(folder);
        rmdir(WorkArea(folder).c_str());
    } catch (const std::exception&) {
        // The next stage sweeps the empty folder away.
    }
}

}  // namespace

ChangesBelow::ChangesBelow(const fs::path& folder, const std::vector<fs::path>& below) : m_folder(folder) {
    StringArray lines;
    std::ranges::transform(below, std::back_inserter(lines),
                           [](const fs::path& path) { return fs::absolute(path).lexically_normal().string(); });
    m_file = WriteHeldRecord(folder, c_belowPrefix, Join(lines, "\n"), m_held);
}

ChangesBelow::~ChangesBelow() {
    if (m_kept) {
        m_held = File();
        return;
    }
    RemoveHeldRecord(m_folder, m_file, m_held);
}

std::optional<String> FileIdentity(const fs::path& path, bool followed) {
    struct statx made {};
    if (statx(AT_FDCWD, path.c_str(), followed ? 0 : AT_SYMLINK_NOFOLLOW, STATX_INO | STATX_BTIME, &made) != 0)
        return std::nullopt;
    const bool born = (made.stx_mask & STATX_BTIME) != 0;
    return Format("{}:{} {} {}.{}", made.stx_dev_major, made.stx_dev_minor, made.stx_ino,
                  born ? made.stx_btime.tv_sec : 0, born ? made.stx_btime.tv_nsec : 0);
}

std::optional<int64_t> BornAt(const fs::path& path) {
    struct statx made {};
    if (statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BTIME, &made) != 0 ||
        (made.stx_mask & STATX_BTIME) == 0)
        return std::nullopt;
    return made.stx_btime.tv_sec * int64_t{1'000'000'000} + made.stx_btime.tv_nsec;
}

MadeStore::MadeStore(const fs::path& folder, StringView name, StringView kind)
    : m_folder(folder),
      m_name(name),
      m_file(WriteHeldRecord(folder, c_madePrefix, Format("{}\t{}", kind, name), m_held)),
      m_named(kind.size() + 1 + name.size()),
      m_recorded(m_named) {
    m_held.Sync();
}

void MadeStore::Made(const fs::path& before) noexcept {
    Record(before.empty() ? m_folder / m_name : before, {}, true, !before.empty());
}

void MadeStore::Made(const StringArray& details, const fs::path& before) noexcept {
    Record(before.empty() ? m_folder / m_name : before, details, false, !before.empty());
}

void MadeStore::MakeFolder() {
    const fs::path place = m_folder / m_name;
    const FileStage stage(m_folder);
    const fs::path made = stage.Scratch("made") / m_name;
    kessaline::MakeFolder(made.parent_path());
    kessaline::MakeFolder(made);
    Made(made);
    if (renameat2(AT_FDCWD, made.c_str(), AT_FDCWD, place.c_str(), RENAME_NOREPLACE) != 0)
        throw FileError("create", place);
}

void MadeStore::Record(const fs::path& place, const StringArray& details, bool listed, bool followed) noexcept {
    const std::optional<String> identity = FileIdentity(place, followed);
    if (!identity)
        return;
    String text = "\n" + *identity;
    for (const String& detail : details)
        text += "\n" + detail;
    std::error_code unread;
    if (listed && fs::is_directory(followed ? fs::status(place, unread) : fs::symlink_status(place, unread))) {
        for (auto entry = fs::directory_iterator(place, unread); !unread && entry != fs::directory_iterator();
             entry.increment(unread))
            text += "\n" + entry->path().filename().string();
    }
    if (unread)
        return;
    try {
        // In one write over what was recorded before, so that a kill leaves the one or the other.
        m_held.WriteAt(m_named, text);
        if (m_named + text.size() < m_recorded)
            m_held.Resize(m_named + text.size());
        m_held.Sync();
        m_recorded = m_named + text.size();
    } catch (const std::exception&) {
        // Unknown, it stays after a kill.
    }
}

bool IsIdleWorkArea(const fs::path& folder, StringView name) {
    const fs::path workArea = WorkArea(folder);
    if (name != workArea.filename().string() || !IsOurs(workArea, folder))
        return false;
    return std::ranges::none_of(NamesInFolder(workArea), [](const String& entry) {
        return entry == c_committed || entry.starts_with(c_preparedPrefix) || entry.starts_with(c_belowPrefix) ||
               entry.starts_with(c_decidedPrefix) || entry.starts_with(c_decidingPrefix) ||
               entry.starts_with(c_madePrefix);
    });
}

MadeStore::~MadeStore() {
    RemoveHeldRecord(m_folder, m_file, m_held);
}

void SetMadeStoreRemover(StringView kind, MadeStoreRemover remover, bool within) {
    const std::lock_guard guard(g_publishersGuard);
    MadeStoreRemovers()[String(kind)] = std::move(remover);
    if (within)
        MadeWithinKinds().emplace(kind);
}

namespace {

/// Once what a killed process left within it is completed or swept away, a folder that holds folders at most; a folder
/// that an output was built in aside, whole.
[[maybe_unused]] const bool c_removesMadeFolders = [] {
    SetMadeStoreRemover(c_madeFolder, [](const fs::path& path, const StringArray&) {
        if (!fs::is_directory(fs::symlink_status(path)))
            return;
        RecoverFolder(path);
        for (const fs::directory_entry& entry : fs::recursive_directory_iterator(path)) {
            if (!entry.is_directory() || entry.is_symlink())
                return;
        }
        RemoveTree(path);
    });
    SetMadeStoreRemover(c_madeAside, [](const fs::path& path, const StringArray&) {
        if (fs::is_directory(fs::symlink_status(path)))
            RemoveTree(path);
    });
    return true;
}();

}  // namespace

void SetPreparedChangePublisher(StringView marker, PreparedChangePublisher publisher) {
    const std::lock_guard guard(g_publishersGuard);
    Publishers()[String(marker)] = std::move(publisher);
}

void SetPreparedChangeDropper(StringView marker, PreparedChangeDropper dropper) {
    const std::lock_guard guard(g_publishersGuard);
    Droppers()[String(marker)] = std::move(dropper);
}

void RecoverPreparedFor(const fs::path& folder, StringView marker, StringView name) {
    const fs::path workArea = WorkArea(folder);
    if (!IsOurs(workArea, folder) || std::ranges::find(t_lockedFolders, LockedKey(folder)) != t_lockedFolders.end())
        return;
    const bool awaited = std::ranges::any_of(NamesInFolder(workArea), [&](const String& stage) {
        if (!stage.starts_with(c_preparedPrefix) || !IsRegularFile(workArea / stage / marker))
            return false;
        try {
            const StringArray lines = Split(ReadFile(workArea / stage / marker), '\n');
            return std::ranges::any_of(
                lines, [&](const String& line) { return !line.empty() && Split(line, '\t').front() == name; });
        } catch (const Error&) {
            return false;
        }
    });
    if (awaited)
        RecoverFolder(folder);
}

void RecoverLeftStages(const fs::path& folder) {
    const fs::path workArea = WorkArea(folder);
    if (!IsOurs(workArea, folder) || std::ranges::find(t_lockedFolders, LockedKey(folder)) != t_lockedFolders.end())
        return;
    // A stage is locked while its process lives; a change that waits for a decision is left to those who open it.
    const auto isLeft = [&](const String& stage) {
        if (stage.starts_with(c_preparedPrefix) || stage.starts_with(c_decidedPrefix) ||
            stage.starts_with(c_belowPrefix))
            return false;
        try {
            return File(workArea / stage, File::Mode::Read).TryLock();
        } catch (const Error&) {
            return false;
        }
    };
    const StringArray names = NamesInFolder(workArea);
    const bool left = names.empty() || std::ranges::any_of(names, isLeft);
    if (left)
        RecoverFolder(folder);
}

bool PublishDecided(const fs::path& prepared, StringView token) {
    const fs::path workArea = prepared.parent_path(), folder = workArea.parent_path();
    std::error_code ignored;
    // Another user's change waits for that user's next open.
    if (!prepared.is_absolute() || workArea != WorkArea(folder) ||
        !prepared.filename().string().starts_with(c_preparedPrefix) || !IsOurs(workArea, folder))
        return !fs::exists(fs::symlink_status(prepared, ignored));
    if (!fs::exists(fs::symlink_status(prepared, ignored)) && !IsOurs(workArea / c_committed, folder))
        return true;
    // The decision is known, so no decider is asked, which might open the store that is opening now.
    const bool deciding = std::exchange(t_deciding, true);
    struct Reset {
        bool before;
        ~Reset() { t_deciding = before; }
    } reset{deciding};
    const FolderLock lock(folder);
    if (!fs::exists(fs::symlink_status(prepared, ignored)))
        return true;  // Published or dropped meanwhile; the lock completed what was committed.
    if (!IsOurs(prepared, folder) || !File(prepared, File::Mode::Read).TryLock())
        return false;  // Its process lives, and publishes it itself.
    // Only the change that waits for this very decision.
    const StringArray record = Split(ReadFile(prepared / c_record), ' ');
    if (record.size() < 2 || record[1] != token)
        return true;
    if (PublishApart(prepared)) {
        rmdir(workArea.c_str());
        return true;
    }
    MoveFile(prepared, workArea / c_committed);
    ApplyCommittedChange(folder);
    rmdir(workArea.c_str());
    return true;
}

DatasetLock::DatasetLock(const fs::path& file, StringView datasetPath, bool wait) {
    for (;;) {
        {
            // The holder may replace the file as it ends, so each attempt opens it anew.
            const FolderLock steady(file.parent_path());
            if (!IsRegularFile(file))
                return;
            try {
                m_file = File(file, File::Mode::Update);
            } catch (const Error& error) {
                // Named as the dataset, not by the file of it that holds the lock, such as a GRID's header.
                throw Error(Message{error.GetMessage().id,
                                    ReplaceAll(error.GetMessage().text, file.string(), String(datasetPath))},
                            error.Status());
            }
            if (m_file.TryLock())
                return;
            if (!wait)
                throw Error(msg::CannotLockSchema(ShownPath(datasetPath)));
            m_file = File();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

void RequireNoLockWithin(const fs::path& path, StringView datasetPath) {
    // Links are passed over, as they lead out of the dataset, and so are pipes and sockets, which may block.
    const auto isLocked = [](const fs::path& entry, const fs::file_status& status) {
        if (!fs::is_regular_file(status) && !fs::is_directory(status))
            return false;
        try {
            return !File(entry, File::Mode::Read).TryLock();
        } catch (const Error&) {
            return false;  // What cannot be opened holds no lock that this could see.
        }
    };
    std::error_code failure;
    bool locked = isLocked(path, fs::symlink_status(path, failure));
    if (fs::is_directory(fs::symlink_status(path, failure))) {
        for (auto entry = fs::recursive_directory_iterator(path, failure);
             !locked && !failure && entry != fs::recursive_directory_iterator(); entry.increment(failure))
            locked = isLocked(entry->path(), entry->symlink_status(failure));
    }
    if (locked)
        throw Error(msg::CannotLockSchema(ShownPath(datasetPath)));
}

Error ChangedByAnotherProgram(StringView datasetPath) {
    return Error(
        Format("Another program has changed {} since it was opened. Run the tool again.", ShownPath(datasetPath)));
}

FileStage::FileStage(fs::path folder) : m_folder(std::move(folder)) {
    const FolderLock lock(m_folder);
    const fs::path workArea = WorkArea(m_folder);
    MakeFolder(workArea);
    if (!IsOurs(workArea, m_folder))
        throw Error(Format("Cannot write in {}: {} belongs to another user.", m_folder.string(), workArea.string()));

    String stage = workArea / "XXXXXX";
    if (!mkdtemp(stage.data()))
        throw FileError("write in", m_folder);
    m_stage = stage;
    m_inUse = File(m_stage, File::Mode::Read);
    m_inUse.TryLock();
    MakeFolder(m_stage / c_incoming);
    const std::scoped_lock guard(g_stagesGuard);
    g_stages.emplace_back(m_stage, m_folder);
    m_registered = m_stage;
}

FileStage::~FileStage() {
    {
        const std::scoped_lock guard(g_stagesGuard);
        std::erase_if(g_stages, [&](const auto& stage) { return stage.first == m_registered; });
        g_written.erase(m_registered);
    }
    if (m_stage.empty())
        return;
    // A prepared change that goes is first an ordinary stage again, so that a kill as its files go leaves no prepared
    // change without its record, which nobody could then decide or drop.
    if (m_prepared) {
        const fs::path plain = m_stage.parent_path() / m_stage.filename().string().substr(c_preparedPrefix.size());
        if (std::rename(m_stage.c_str(), plain.c_str()) == 0)
            m_stage = plain;
    }
    for (const String& name : NamesInFolder(m_stage))
        RemoveTree(m_stage / name);
    try {
        const FolderLock lock(m_folder);
        rmdir(m_stage.c_str());
        rmdir(WorkArea(m_folder).c_str());
    } catch (const Error&) {
        // The next stage sweeps the empty folders away.
    }
}

fs::path FileStage::Incoming(StringView name) const {
    return m_stage / c_incoming / name;
}

fs::path FileStage::Scratch(StringView name) const {
    return m_stage / Format("scratch-{}", name);
}

Error FileStage::AsPublished(const Error& error) const {
    const String incoming = (m_stage / c_incoming).string() + "/";
    String folder = m_folder.string();
    if (!folder.empty() && !folder.ends_with('/'))
        folder += '/';
    return Error(Message{error.GetMessage().id, ReplaceAll(error.GetMessage().text, incoming, folder)}, error.Status());
}

/// Gives each incoming file the rights of the one that it replaces, and tells whether there is any such.
UnsyncedFolder::UnsyncedFolder(fs::path folder) : m_folder(fs::absolute(std::move(folder)).lexically_normal()) {
    const std::scoped_lock lock(g_unsyncedGuard);
    g_unsynced.push_back(m_folder);
}

UnsyncedFolder::~UnsyncedFolder() {
    const std::scoped_lock lock(g_unsyncedGuard);
    g_unsynced.erase(std::ranges::find(g_unsynced, m_folder));
}

bool FileStage::PrepareToReplace() const {
    bool replaces = false;
    for (const String& name : NamesInFolder(m_stage / c_incoming)) {
        struct stat old {};
        if (stat((m_folder / name).c_str(), &old) != 0)
            continue;
        if (S_ISDIR(old.st_mode) && fs::is_directory(Incoming(name))) {
            replaces = true;
            continue;
        }
        if (!S_ISREG(old.st_mode))
            throw Error(Format("Cannot write {}: it is not a plain file.", (m_folder / name).string()));
        replaces = true;
        // A folder that takes the place of a file keeps its own rights: those of a file would close it to its owner.
        if (!IsRegularFile(Incoming(name)))
            continue;
        if (chown(Incoming(name).c_str(), old.st_uid, old.st_gid) != 0)
            std::ignore = chown(Incoming(name).c_str(), -1, old.st_gid);
        chmod(Incoming(name).c_str(), old.st_mode & 0777);
    }
    return replaces;
}

void FileStage::SyncWritten() {
    std::vector<fs::path> written;
    {
        const std::scoped_lock guard(g_stagesGuard);
        if (const auto found = g_written.find(m_registered); found != g_written.end())
            written = std::exchange(found->second, {});
    }
    if (written.empty())
        return;
    // Each folder between a file and the stage received an entry, the file's or a folder's on the way to it. A file
    // written twice is synced once, and one removed since, such as a tile written again in another format, not at all.
    std::set<fs::path> files, folders;
    for (const fs::path& file : written) {
        if (files.contains(file) || !IsRegularFile(file))
            continue;
        files.insert(file);
        for (fs::path folder = file.parent_path(); folder.has_relative_path() && folders.insert(folder).second;
             folder = folder.parent_path()) {
            if (folder == m_stage)
                break;
        }
    }
    written.assign(files.begin(), files.end());
    std::ranges::copy(folders, std::back_inserter(written));
    // Together, so that the disk can take them in one go; the files' data is mostly there by now.
    SyncFiles(written, m_inUse);
}

void FileStage::Ready(StringArray obsolete, StringView keyFile, bool syncAlways) {
    // A change removes and replaces entries of its folder, each by its own name: a path within another folder, or one
    // that climbs out of it as the target of a link may, names what is no file of the change's.
    for (const StringView name : obsolete) {
        if (!IsEntryName(name))
            throw Error(Format("{} is not a file of the folder {}, so it is not removed with a change there.", name,
                               m_folder.empty() ? String(".") : m_folder.string()),
                        E_INVALIDARG);
    }
    SyncWritten();
    const StringArray incoming = NamesInFolder(m_stage / c_incoming);
    // Looked up for each obsolete name, of which a change may have thousands.
    const std::set<String, std::less<>> incomingNames(incoming.begin(), incoming.end());
    const auto isIncoming = [&](StringView name) { return incomingNames.contains(name); };
    // Old data may go only once the new would survive a power cut.
    const bool replaces = PrepareToReplace();
    if ((replaces || !obsolete.empty() || syncAlways) && !IsUnsynced(fs::absolute(m_folder).lexically_normal())) {
        std::vector<fs::path> unsynced;
        for (const String& name : incoming) {
            if (fs::is_directory(Incoming(name))) {
                for (const String& inner : NamesInFolder(Incoming(name)))
                    unsynced.push_back(Incoming(name) / inner);
            }
            // A file linked from the one that it replaces is that file, and as safe as it was. A symbolic link is its
            // text alone, which the folder that receives it keeps.
            std::error_code unknown;
            if (fs::is_symlink(fs::symlink_status(Incoming(name), unknown)))
                continue;
            if (!fs::equivalent(Incoming(name), m_folder / name, unknown))
                unsynced.push_back(Incoming(name));
        }
        // Together, so that the disk can take them in one go.
        SyncFiles(unsynced, m_inUse);
    }

    // A file takes the place of its namesake in one step; so does a folder, such as a GRID, by exchanging places with
    // the old one. Only a folder that would take the place of a file needs that to go first.
    StringArray exchanged;
    for (const String& name : incoming) {
        std::error_code ignored;
        const fs::file_status old = fs::symlink_status(m_folder / name, ignored);
        if (!fs::is_directory(Incoming(name)) || !fs::exists(old))
            continue;
        if (!fs::is_directory(old)) {
            if (std::ranges::find(obsolete, name) == obsolete.end())
                obsolete.push_back(name);
            continue;
        }
        const std::optional<Identity> fresh = IdentityOf(Incoming(name));
        if (!fresh)
            throw FileError("write", Incoming(name));
        exchanged.push_back(Format("{}/{}/{}", name, fresh->device, fresh->inode));
        std::erase(obsolete, name);
    }
    std::erase_if(obsolete, [&](const String& name) { return isIncoming(name) && !fs::is_directory(Incoming(name)); });
    if (!exchanged.empty())
        WriteOwnFile(c_exchangedList, Join(exchanged, "/"), keyFile);
    // The key file comes last, so that a program that finds the new one finds the rest new too. It replaces the old
    // one in that one step: the dataset is never away from its place, even where the process is killed meanwhile.
    if (isIncoming(keyFile) && incoming.size() + obsolete.size() > 1) {
        MakeFolder(m_stage / c_incomingLast);
        MoveFile(Incoming(keyFile), m_stage / c_incomingLast / keyFile);
    }
    WriteOwnFile(c_obsoleteList, Join(obsolete, "/"), keyFile);
}

void FileStage::WriteOwnFile(StringView name, StringView content, StringView keyFile, bool sync) const {
    try {
        File file(m_stage / name, File::Mode::Create);
        file.WriteAt(0, content);
        if (sync)
            file.Sync();
    } catch (const Error& error) {
        if (error.GetMessage().id != msg::DiskFull.id)
            throw;
        throw Error(msg::DiskFull(ShownPath((keyFile.empty() ? m_folder : m_folder / keyFile).string())));
    }
}

void FileStage::Publish(StringArray obsolete, StringView keyFile) {
    Ready(std::move(obsolete), keyFile);
    if (!JoinChange({}))
        CommitPrepared();
}

namespace {

bool AreFree(const fs::path& folder, const StringArray& names) {
    std::error_code ignored;
    return std::ranges::none_of(
        names, [&](const String& name) { return fs::exists(fs::symlink_status(folder / name, ignored)); });
}

}  // namespace

bool FileStage::PublishIfFree(StringArray obsolete, StringView keyFile, const StringArray& mustBeFree) {
    Ready(std::move(obsolete), keyFile);
    if (m_joins && OpenChange(m_folder)) {
        if (!AreFree(m_folder, mustBeFree))
            return false;
        return JoinChange(mustBeFree);
    }
    const FolderLock lock(m_folder);
    if (!AreFree(m_folder, mustBeFree))
        return false;
    CommitReady();
    return true;
}

bool FileStage::JoinChange(const StringArray& mustBeFree) {
    FolderChange* change = m_joins ? OpenChange(m_folder) : nullptr;
    if (!change)
        return false;
    FileStage& joined = change->Stage();
    if (&joined == this)
        return false;
    for (const StringView part : {c_incoming, c_incomingLast}) {
        if (!fs::is_directory(m_stage / part))
            continue;
        MakeFolder(joined.m_stage / part);
        for (const String& name : NamesInFolder(m_stage / part))
            MoveFile(m_stage / part / name, joined.m_stage / part / name);
    }
    if (IsRegularFile(m_stage / c_obsoleteList)) {
        for (String& name : Split(ReadFile(m_stage / c_obsoleteList), '/')) {
            if (!name.empty() && std::ranges::find(change->m_obsolete, name) == change->m_obsolete.end())
                change->m_obsolete.push_back(std::move(name));
        }
    }
    if (IsRegularFile(m_stage / c_exchangedList))
        change->m_exchanged.push_back(ReadFile(m_stage / c_exchangedList));
    std::ranges::copy(mustBeFree, std::back_inserter(change->m_mustBeFree));
    return true;
}

void FileStage::PublishNew(StringArray obsolete, StringView keyFile, const StringArray& made, bool replace) {
    if (replace)
        return Publish(std::move(obsolete), keyFile);
    if (PublishIfFree(std::move(obsolete), keyFile, made))
        return;
    std::error_code ignored;
    const auto taken = std::ranges::find_if(
        made, [&](const String& name) { return fs::exists(fs::symlink_status(m_folder / name, ignored)); });
    throw Error(msg::OutputExists((m_folder / (taken == made.end() ? made.front() : *taken)).string()),
                E_ALREADY_EXISTS);
}

void FileStage::Prepare(StringArray obsolete, StringView keyFile, StringView record) {
    Ready(std::move(obsolete), keyFile, true);
    MakePrepared(record, keyFile, {});
}

void FileStage::MakePrepared(StringView record, StringView keyFile, const StringArray& mustBeFree) {
    WriteOwnFile(c_record, record, keyFile, true);
    const FolderLock lock(m_folder);
    for (const String& name : mustBeFree) {
        std::error_code ignored;
        if (fs::exists(fs::symlink_status(m_folder / name, ignored)))
            throw Error(msg::OutputExists((m_folder / name).string()), E_ALREADY_EXISTS);
    }
    const fs::path prepared = WorkArea(m_folder) / (String(c_preparedPrefix) + m_stage.filename().string());
    // Its lock is on the folder itself, which keeps it under the new name.
    MoveFile(m_stage, prepared);
    m_stage = prepared;
    m_prepared = true;
    // The decision may be taken as soon as this returns, and the change must then outlast a power cut: the entries of
    // its files, each synced as it was written, and its new name.
    if (!IsUnsynced(fs::absolute(m_folder).lexically_normal())) {
        m_inUse.Sync();
        File(WorkArea(m_folder), File::Mode::Read).Sync();
    }
    const std::scoped_lock guard(g_stagesGuard);
    for (auto& [stage, folder] : g_stages) {
        if (stage == m_registered)
            stage = m_registered = prepared;
    }
}

namespace {

/// A folder takes the place of one that was there when the change was readied, but one that another run has made since
/// cannot be renamed over: the change is refused before it is committed, so that nothing of it is left to complete.
void RefuseFoldersMadeMeanwhile(const fs::path& stage, const fs::path& folder) {
    StringArray obsolete =
        IsRegularFile(stage / c_obsoleteList) ? Split(ReadFile(stage / c_obsoleteList), '/') : StringArray{};
    for (const auto& [name, identity] : ReadExchanged(stage))
        obsolete.push_back(name);
    for (const fs::path& incoming : {stage / c_incoming, stage / c_incomingLast}) {
        for (const String& name : fs::is_directory(incoming) ? NamesInFolder(incoming) : StringArray{}) {
            std::error_code ignored;
            if (fs::is_directory(incoming / name) && fs::exists(fs::symlink_status(folder / name, ignored)) &&
                std::ranges::find(obsolete, name) == obsolete.end())
                throw Error(msg::OutputExists((folder / name).string()), E_ALREADY_EXISTS);
        }
    }
}

}  // namespace

void FileStage::CommitPrepared() {
    const FolderLock lock(m_folder);
    CommitReady();
}

void FileStage::CommitReady() {
    RefuseFoldersMadeMeanwhile(m_stage, m_folder);
    MoveFile(m_stage, WorkArea(m_folder) / c_committed);
    m_stage.clear();
    ApplyCommittedChange(m_folder);
    rmdir(WorkArea(m_folder).c_str());
}

void FileStage::LeaveToDecider() {
    m_stage.clear();
    m_inUse = File();
}

void FileStage::LeaveDropped() {
    if (m_prepared && !m_stage.empty()) {
        try {
            ReplaceFile(m_stage / c_record, Format("{} {}", c_notTakenKind, ReadFile(m_stage / c_record)));
        } catch (const std::exception&) {
            // Its decider is asked then.
        }
    }
    LeaveToDecider();
}

FolderChange::FolderChange(fs::path folder) : m_folder(std::move(folder)), m_key(ChangeKey(m_folder)) {
    FolderChange*& open = t_changes[m_key];
    if (open)
        m_outer = open;
    else
        open = this;
}

FolderChange::FolderChange(fs::path folder, OnNoThread)
    : m_folder(std::move(folder)), m_key(ChangeKey(m_folder)), m_onNoThread(true) {}

FolderChange::~FolderChange() {
    if (m_outer)
        return;
    if (!m_onNoThread)
        t_changes.erase(m_key);
    m_stage.reset();
    for (const std::function<void()>& work : m_afterwards) {
        try {
            work();
        } catch (...) {
            // What is stored stands; a dataset that cannot be read anew says so when it is next used.
        }
    }
}

FileStage& FolderChange::Stage() {
    if (m_outer)
        return m_outer->Stage();
    if (!m_stage)
        m_stage = std::make_unique<FileStage>(m_folder);
    return *m_stage;
}

fs::path FolderChange::Incoming(StringView name) {
    return Stage().Incoming(name);
}

void FolderChange::Publish() {
    if (m_outer || !m_stage)
        return;
    FileStage& stage = *m_stage;
    stage.SyncWritten();
    stage.WriteOwnFile(c_obsoleteList, Join(m_obsolete, "/"), "");
    if (!m_exchanged.empty())
        stage.WriteOwnFile(c_exchangedList, Join(m_exchanged, "/"), "");
    {
        const FolderLock lock(m_folder);
        for (const String& name : m_mustBeFree) {
            std::error_code ignored;
            if (fs::exists(fs::symlink_status(m_folder / name, ignored)))
                throw Error(msg::OutputExists((m_folder / name).string()), E_ALREADY_EXISTS);
        }
        stage.CommitReady();
    }
    m_stage.reset();
}

bool FolderChange::Prepare(StringView record) {
    if (m_outer || !m_stage)
        return false;
    FileStage& stage = *m_stage;
    stage.SyncWritten();
    stage.WriteOwnFile(c_obsoleteList, Join(m_obsolete, "/"), "");
    if (!m_exchanged.empty())
        stage.WriteOwnFile(c_exchangedList, Join(m_exchanged, "/"), "");
    // What joined was synced only where it replaced something.
    if (!IsUnsynced(fs::absolute(m_folder).lexically_normal())) {
        std::vector<fs::path> files;
        for (const StringView part : {c_incoming, c_incomingLast}) {
            std::error_code ignored;
            for (auto entry = fs::recursive_directory_iterator(stage.m_stage / part, ignored);
                 !ignored && entry != fs::recursive_directory_iterator(); entry.increment(ignored)) {
                if (entry->is_regular_file())
                    files.push_back(entry->path());
            }
        }
        SyncFiles(files, stage.m_inUse);
    }
    stage.MakePrepared(record, "", m_mustBeFree);
    return true;
}

void FolderChange::CommitPrepared() {
    if (m_outer || !m_stage)
        return;
    m_stage->CommitPrepared();
    m_stage.reset();
}

void FolderChange::LeaveToDecider() {
    if (m_outer || !m_stage)
        return;
    m_stage->LeaveToDecider();
    m_stage.reset();
}

FolderChange::Here::Here(FolderChange& change) : m_key(change.m_key) {
    FolderChange*& open = t_changes[m_key];
    m_before = std::exchange(open, &change);
}

FolderChange::Here::~Here() {
    if (m_before)
        t_changes[m_key] = m_before;
    else
        t_changes.erase(m_key);
}

void FolderChange::Afterwards(const fs::path& folder, std::function<void()> work) {
    FolderChange* change = OpenChange(folder);
    if (!change)
        return work();
    while (change->m_outer)
        change = change->m_outer;
    change->m_afterwards.push_back(std::move(work));
}

}  // namespace kessaline
