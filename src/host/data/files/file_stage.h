#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "host/data/files/file.h"

namespace kessaline {

/// `path` as the user knows it: a file on its way into a folder by a `FileStage` is named by its place there, and any
/// other that the stage holds, which only helps to make what it publishes, by the folder. Any other path is itself.
std::filesystem::path PublishedPath(const std::filesystem::path& path);

/// `text` with each path of a file on its way into a folder by a `FileStage` named by its place there, whether or not
/// the stage still lives: for messages, which name what the user gave.
String WithPublishedPaths(StringView text);

/// A decision that the prepared changes of several stores take effect, kept in the folder until each of them has: for
/// changes of which none can be the decision itself, as the commit of a database can. `prepared` are the paths of the
/// prepared changes (`FileStage::PreparedPath`). The record of each is `JoinedDecisionRecord`.
String JoinedDecisionRecord(const std::filesystem::path& folder, StringView token);
void RecordJoinedDecision(const std::filesystem::path& folder, StringView token,
                          const std::vector<std::filesystem::path>& prepared);
void ForgetJoinedDecision(const std::filesystem::path& folder, StringView token);

/// While it lives no `FileStage` publishes into the folder, so the files that are opened belong together. Taking it
/// first completes a publication whose process was killed, and removes the stages of processes that are gone. Hold it
/// briefly, and only once.
class FolderLock {
public:
    explicit FolderLock(const std::filesystem::path& folder);
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;
    ~FolderLock();

private:
    File m_folder;
    String m_key;
};

/// Completes a publication into the folder whose process was killed, and removes what killed processes left staged
/// there. Next to free when there is nothing of the kind.
void RecoverFolder(const std::filesystem::path& folder);

/// Completes or removes what a killed process left of a change of the folder that is kept otherwise than in its work
/// area, such as a format's own journal of its writes, so that whoever lists or opens the folder finds what was
/// committed in place: `RecoverFolder` calls it first. It must be quick where there is nothing of the kind, and must
/// not throw.
using FolderRecoverer = std::function<void(const std::filesystem::path& folder)>;
void SetFolderRecoverer(StringView kind, FolderRecoverer recoverer);

/// While it lives, the lock of `folder` completes, after a kill, what is left of the changes of the folders `below`,
/// which lie within it, as their own locks do: for a run that fills a folder through changes of folders within it,
/// so that whoever next opens the folder that the user named finds all of them or none. Where the changes may not
/// all be in place, it is `Kept` until the folder is next locked.
class ChangesBelow {
public:
    ChangesBelow(const std::filesystem::path& folder, const std::vector<std::filesystem::path>& below);
    ChangesBelow(const ChangesBelow&) = delete;
    ChangesBelow& operator=(const ChangesBelow&) = delete;
    ~ChangesBelow();
    void Keep() { m_kept = true; }

private:
    std::filesystem::path m_folder, m_file;
    File m_held;
    bool m_kept = false;
};

/// What tells a file or folder from another that has its name later: its device and inode, and when it was made, as an
/// inode that is set free is soon given again. None where it is not there.
std::optional<String> FileIdentity(const std::filesystem::path& path, bool followed = false);
/// When the file or folder was made, in nanoseconds by the clock of its file system; none where that is not known.
std::optional<int64_t> BornAt(const std::filesystem::path& path);

/// While it lives, the store `name` in `folder` (a file or a folder), which this process has just made empty for a
/// run that fills it, is known as made by a process that lives. Where the process is killed before anything was
/// published into it, whoever next locks the folder, as opening a workspace there does, has the remover of `kind`
/// (`SetMadeStoreRemover`) remove it, so that no empty store is left under the user's name. Make it before the store,
/// and tell it `Made` once the store is there: only the file or folder that this process made is removed, not one that
/// the user or another program made under that name after a kill.
class MadeStore {
public:
    MadeStore(const std::filesystem::path& folder, StringView name, StringView kind);
    MadeStore(const MadeStore&) = delete;
    MadeStore& operator=(const MadeStore&) = delete;
    ~MadeStore();

    /// Records the store as this process made it: the file or folder itself, and the names of what a folder holds.
    /// Where that cannot be read, the store stays after a kill. `before` names the file that is to take the store's
    /// name, where it has none yet (as `/proc/self/fd/<n>` does): recorded before it is given the name, the store goes
    /// after a kill at any moment once it has it.
    void Made(const std::filesystem::path& before = {}) noexcept;
    /// Records the store itself, with `details` for its remover in place of what a folder holds: for a store that is
    /// told by what lies within it, such as a dataset in a .gdb. Called again, it records them anew.
    void Made(const StringArray& details, const std::filesystem::path& before = {}) noexcept;
    /// Makes the store, an empty folder, apart and records it before it takes its name, so that a kill at no moment
    /// leaves one that is not known; fails where something has the name.
    void MakeFolder();
    /// When the record was written, as `BornAt` tells: what was made after it was born no earlier.
    std::optional<int64_t> Born() const { return BornAt(m_file); }

private:
    /// Records the store as it is at `place`, through a link where `followed`, with `details`, and what a folder there
    /// holds where `listed`, in one write over what was recorded before.
    void Record(const std::filesystem::path& place, const StringArray& details, bool listed, bool followed) noexcept;

    std::filesystem::path m_folder;
    String m_name;
    /// Before the record, which is written through it.
    File m_held;
    std::filesystem::path m_file;
    /// The length of the record before what `Made` writes, and after it.
    uint64_t m_named = 0, m_recorded = 0;
};

/// The kind of a folder that a run makes for its outputs: after a kill it goes where it holds no file.
inline constexpr StringView c_madeFolder = "folder";
/// The kind of a folder that a run makes to build an output in aside, before it moves the output out of it into its
/// place: after a kill it goes with whatever it holds.
inline constexpr StringView c_madeAside = "aside";

/// Removes the store at `path`, which a killed process made (`MadeStore`), where nothing was published into it; a
/// folder held the entries of `madeWith` once it was made. It is called under the lock of the store's folder, must open
/// nothing that takes it, and may leave what it cannot tell.
using MadeStoreRemover = std::function<void(const std::filesystem::path& path, const std::vector<String>& madeWith)>;
/// A store `within` another, such as a dataset in a .gdb, is removed before the stores of kinds that are not, so that
/// one that a killed run made for it is then found holding nothing.
void SetMadeStoreRemover(StringView kind, MadeStoreRemover remover, bool within = false);
/// Whether the entry `name` of `folder` is this user's work area there, holding no change that waits or was committed
/// and no record of a process: only stages that a killed run left, which go with the folder.
bool IsIdleWorkArea(const std::filesystem::path& folder, StringView name);

/// Publishes the prepared change that waits by `prepared` (`FileStage::PreparedPath`) for the decision `token`, which
/// was taken, where its process is gone, and completes what a killed process committed in its folder: for the store
/// that keeps the decision, as it is opened, so that it is never seen without the changes that took effect with it.
/// Whether nothing waits there for the decision any more; false while its process lives, where it is another user's,
/// or where it cannot be done now.
bool PublishDecided(const std::filesystem::path& prepared, StringView token);

/// The right to change or replace a dataset, which one holder has at a time, across processes. It is a lock on one of
/// the dataset's files, so it ends with its process and leaves nothing behind.
class DatasetLock {
public:
    /// Throws when another holds it, unless asked to `wait` as long as that takes, or when the file is read-only. A
    /// missing file needs no lock.
    DatasetLock(const std::filesystem::path& file, StringView datasetPath, bool wait = false);
    /// One that another keeper holds, such as a session of a database, for as long as this lives.
    explicit DatasetLock(std::shared_ptr<const void> keeper) : m_keeper(std::move(keeper)) {}

private:
    File m_file;
    std::shared_ptr<const void> m_keeper;
};

/// Throws when anything at or below `path`, a folder or a file, is locked, by another process or by this one: an
/// edit or a new dataset under way. A lock taken afterwards finds the files gone.
void RequireNoLockWithin(const std::filesystem::path& path, StringView datasetPath);

/// For an edit that would rest on rows and ids which are no longer the dataset's; names the dataset as the user gave
/// it.
Error ChangedByAnotherProgram(StringView datasetPath);

/// Tells, by the record that a change was prepared with, whether the commit that it waited for took place: true
/// publishes the change, false drops it, none leaves it for a later attempt. It may read data elsewhere, and complete
/// the changes that took effect with that commit there and here (`PublishDecided`): it is asked before the folder is
/// locked.
using PreparedChangeDecider = std::function<std::optional<bool>(StringView record)>;
/// The decider of the prepared changes whose records are of `kind`.
void SetPreparedChangeDecider(StringView kind, PreparedChangeDecider decider);
/// What the decider of its kind tells of a prepared change by its `record` ("<kind> <details>"); none where no decider
/// knows that kind.
std::optional<bool> DecidePrepared(StringView record);

/// Publishes a prepared change that is not a change of the folder's files, such as a draft of tables that are to be
/// copied into a file there, which waited for the decision `token`: a prepared change whose stage holds a file named
/// `marker` (`FileStage::Scratch`) goes to the publisher of that marker instead of being moved into the folder, and is
/// removed once it returns. It is called under the folder's lock, must open nothing that takes it, and must be able
/// to run again after a kill, finding the change made.
using PreparedChangePublisher = std::function<void(const std::filesystem::path& prepared, StringView token)>;
void SetPreparedChangePublisher(StringView marker, PreparedChangePublisher publisher);

/// Drops such a change where its decision was not taken, before it is removed: for a change that took effect before
/// its decision and is taken back, such as a commit of a file that keeps its undo image. It is called under the
/// folder's lock, as a publisher is, and a failure leaves the change to the next attempt.
using PreparedChangeDropper = std::function<void(const std::filesystem::path& prepared)>;
void SetPreparedChangeDropper(StringView marker, PreparedChangeDropper dropper);

/// Completes or drops what waits in the folder for a decision, as `RecoverFolder` does, where a prepared change of a
/// process that is gone holds a file `marker` that names `name` in one of its lines: for a store that is opened, so
/// that it is not seen without what another store's commit decided for it. Nothing where this thread holds the
/// folder's lock.
void RecoverPreparedFor(const std::filesystem::path& folder, StringView marker, StringView name);

/// Removes what killed processes left staged in the folder, as `RecoverFolder` does, where there is anything of the
/// kind: for a file there that is opened, such as a .gpkg, which the draft of an edit of one of its rasters would
/// otherwise outlast until the folder is next changed or opened. Nothing where this thread holds the folder's lock.
void RecoverLeftStages(const std::filesystem::path& folder);

/// While it lives, what is published at or below `folder` need not survive a power cut, so nothing there waits for
/// the disk: the folder is a private stage of this process, such as a package's content before it is packed, which a
/// crash throws away whole. The folder itself is no concern of this object's.
class UnsyncedFolder {
public:
    explicit UnsyncedFolder(std::filesystem::path folder);
    UnsyncedFolder(const UnsyncedFolder&) = delete;
    UnsyncedFolder& operator=(const UnsyncedFolder&) = delete;
    ~UnsyncedFolder();

private:
    std::filesystem::path m_folder;
};

/// Writes `content` as the file `path` in one step, so that it holds its old content or all of the new, as
/// `ReplaceFile` does. A file that lies in a `FileStage` of this process, on its way into a folder, is not synced on
/// its own: its writeback starts, and the stage makes it durable, together with the others written so and the folders
/// that received them, before its change is decided. Any other is synced at once.
void WriteFileOfChange(const std::filesystem::path& path, StringView content);

/// A change to several files of a folder that takes effect wholly or not at all, even if the process is killed.
///
/// New files are written in a hidden folder beside their targets. Renaming that folder commits the change; its files
/// are then moved into place, by this process or else by the next that takes a `FolderLock`. What a killed process
/// had not committed is swept away by the next that takes one too, as opening a workspace there does.
///
/// A change whose commit lies elsewhere, such as in the same transaction as rows of a database, is `Prepare`d before
/// that commit and published by `CommitPrepared` after it. Where the process is killed in between, the next
/// `FolderLock` asks the decider of its record whether the commit took place.
class FileStage {
public:
    explicit FileStage(std::filesystem::path folder);
    FileStage(const FileStage&) = delete;
    FileStage& operator=(const FileStage&) = delete;
    ~FileStage();

    /// Has `Publish` and `PublishIfFree` hand what they publish to a `FolderChange` open for the folder on this
    /// thread, where there is one, so that it takes effect with that change: for files that nothing reads until then.
    void JoinOpenChanges() { m_joins = true; }

    /// Where to write the file that is to be `name` in the folder.
    std::filesystem::path Incoming(StringView name) const;
    /// A place, on the same file system, for a file or folder that is not published.
    std::filesystem::path Scratch(StringView name) const;
    /// The failure, where it names a file that is on its way into the folder, naming it by its place there, as the
    /// user knows it.
    Error AsPublished(const Error& error) const;

    /// Removes the files `obsolete` from the folder and puts the incoming ones there, each file in the place of its
    /// namesake in one step. `keyFile`, by which other programs know the dataset, comes last, so that a program that
    /// opens the new one sees no old files beside it; the old one stays in place until then.
    void Publish(StringArray obsolete, StringView keyFile);
    /// As `Publish`, only where nothing in the folder has one of the names `mustBeFree`, which it decides under the
    /// lock under which it publishes, so that of two runs that make one dataset at once only one does. False, with
    /// nothing changed, where something has.
    bool PublishIfFree(StringArray obsolete, StringView keyFile, const StringArray& mustBeFree);
    /// As `Publish` where `replace`; else as `PublishIfFree` of the names `made`, failing with 258, which names the
    /// first of them that another run has made meanwhile.
    void PublishNew(StringArray obsolete, StringView keyFile, const StringArray& made, bool replace);
    /// As `Publish`, up to the commit, which waits for `CommitPrepared`. `record` is "<kind> <text>", `kind` that of a
    /// decider. A stage that is dropped before `CommitPrepared` drops the change.
    void Prepare(StringArray obsolete, StringView keyFile, StringView record);
    void CommitPrepared();
    /// Leaves a prepared change to the decider, as a killed process would: for a commit that may have taken place.
    void LeaveToDecider();
    /// Leaves a prepared change whose decision is known not to have been taken to whoever next locks the folder, which
    /// drops it, whether or not the store that was to keep the decision is still there: for a change that cannot be
    /// dropped now.
    void LeaveDropped();
    /// Where a prepared change waits; empty before `Prepare`.
    std::filesystem::path PreparedPath() const { return m_prepared ? m_stage : std::filesystem::path(); }

private:
    friend class FolderChange;

    /// Where a `FolderChange` is open for the folder on this thread, hands what is ready to it, with the names that
    /// must still be free when it takes effect, and tells that it did.
    bool JoinChange(const StringArray& mustBeFree);
    bool PrepareToReplace() const;
    /// Writes a file of the stage's own, such as the list of files that a change removes. The disk that cannot hold it
    /// cannot hold `keyFile` either, which the failure names, as the user knows it.
    void WriteOwnFile(StringView name, StringView content, StringView keyFile, bool sync = false) const;
    /// Syncs what `WriteFileOfChange` wrote into the stage, and the folders that received it.
    void SyncWritten();
    /// Syncs the new files where they replace old ones or `always`, as before a change that another decides.
    void Ready(StringArray obsolete, StringView keyFile, bool syncAlways = false);
    /// Makes the stage a prepared change, waiting for its decider under `record`, where nothing in the folder has one
    /// of the names `mustBeFree` (else 258).
    void MakePrepared(StringView record, StringView keyFile, const StringArray& mustBeFree);
    /// Commits a change that is ready, under the folder's lock.
    void CommitReady();

    std::filesystem::path m_folder, m_stage;
    /// Under which `PublishedPath` knows it.
    std::filesystem::path m_registered;
    File m_inUse;
    bool m_joins = false, m_prepared = false;
};

/// While it lives, what the `FileStage`s of this thread publish into one folder joins one change, which takes effect at
/// `Publish`, wholly, even if the process is killed then, or else not at all: such as the outputs of a run that go
/// together, two shapefiles or a shapefile and a table. A change opened within another for the same folder is a part
/// of that.
class FolderChange {
public:
    explicit FolderChange(std::filesystem::path folder);
    /// One that is open on no thread until `Here` puts it there: for a change that the threads of a pool join, each
    /// in its turn, and that one of them publishes.
    struct OnNoThread {};
    FolderChange(std::filesystem::path folder, OnNoThread);
    FolderChange(const FolderChange&) = delete;
    FolderChange& operator=(const FolderChange&) = delete;
    /// Drops what joined, unless it has been published.
    ~FolderChange();

    /// Fails with 258 where another run has meanwhile made a dataset of a name that one that joined made anew.
    void Publish();
    /// As `Publish`, up to the commit, as `FileStage::Prepare`; false where nothing joined, so that there is nothing to
    /// publish.
    bool Prepare(StringView record);
    void CommitPrepared();
    void LeaveToDecider();
    /// See `FileStage::PreparedPath`.
    std::filesystem::path PreparedPath() const { return m_stage ? m_stage->PreparedPath() : std::filesystem::path(); }
    /// Where to write a file that is to be `name` in the folder, to take its place with the change.
    std::filesystem::path Incoming(StringView name);

    /// Does `work` once the change open for `folder` on this thread has taken effect or been dropped, such as letting
    /// go of the lock of a dataset that it replaces; at once where there is none.
    static void Afterwards(const std::filesystem::path& folder, std::function<void()> work);

    /// While it lives, the change is the one open for its folder on this thread, and what is published there joins it.
    /// One thread at a time.
    class Here {
    public:
        explicit Here(FolderChange& change);
        Here(const Here&) = delete;
        Here& operator=(const Here&) = delete;
        ~Here();

    private:
        String m_key;
        FolderChange* m_before;
    };

private:
    friend class FileStage;

    FileStage& Stage();

    std::filesystem::path m_folder;
    String m_key;
    FolderChange* m_outer = nullptr;
    bool m_onNoThread = false;
    std::unique_ptr<FileStage> m_stage;
    StringArray m_obsolete, m_exchanged, m_mustBeFree;
    std::vector<std::function<void()>> m_afterwards;
};

}  // namespace kessaline
