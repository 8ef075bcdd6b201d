#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <span>

#include "platform/directories.h"
#include "platform/error.h"

namespace kessaline {

/// Whether the disk of `path`, or of the nearest folder above it that exists, has less than a megabyte left: where a
/// library's write failed without saying why, it most likely found no room.
bool HasLittleRoomLeft(const std::filesystem::path& path);
/// "Cannot <action> <path>: <cause>.", for the system call that has just failed; 88020 where the file could not grow.
Error FileError(StringView action, const std::filesystem::path& path);
/// 88020 for `path`, which could not grow. A file that is on its way into a folder is named by its place there, and
/// one that only helps to make it by the folder, so that the message names what the user gave.
Error DiskFullError(const std::filesystem::path& path);
/// For a file whose content makes no sense; `problem` is a clause such as "it ends too early".
Error DamagedFileError(const std::filesystem::path& path, StringView problem);

/// These answer false, or nothing, where the file system refuses to tell.
bool IsRegularFile(const std::filesystem::path& path);
bool IsWritablePath(const std::filesystem::path& path);
/// Whether `name` names an entry of a folder itself: not empty, not "." or "..", and without a "/".
bool IsEntryName(StringView name);
/// Whether nothing is at `path`, not even a link: false where the file system refuses to tell.
bool IsGone(const std::filesystem::path& path);
/// The names of all that a folder holds, in no order.
StringArray NamesInFolder(const std::filesystem::path& folder);
/// Whether the file is open anywhere, in another process or in this one, as the system tells by refusing a write lease
/// on it to any but its only opener; none where it cannot tell, as of a file of another owner or on a file system
/// without leases.
std::optional<bool> IsOpenAnywhere(const std::filesystem::path& file);

/// What one listing of a folder found.
class FolderNames {
public:
    explicit FolderNames(StringArray names);
    /// In the order in which the file system gave them.
    const StringArray& Names() const { return m_names; }
    /// Those whose name without its last extension is `stem`, in any case.
    std::span<const String> WithStem(StringView stem) const;
    /// Those that are `stem` or begin with it and a "." or "_", in any case: the names that programs give the files
    /// that they keep beside a file of that stem.
    StringArray NamedFor(StringView stem) const;
    /// Whether one of them is `name`, in its case.
    bool Holds(StringView name) const;

private:
    StringArray m_names;
    /// The stems of the names in one case, in order, and the names in the same order; made at the first question.
    mutable std::once_flag m_ordered;
    mutable StringArray m_stems, m_byStem;
    /// The names in one case, in order, and the names in the same order; made at the first question.
    mutable std::once_flag m_sorted;
    mutable StringArray m_folded, m_byFolded;
};

/// The names of all that a folder holds, as `NamesInFolder` gives them, listed again only where the folder has changed
/// since: for a run that opens or replaces many files of one large folder, which would list it for each. A listing is
/// kept only where the folder's change time tells every later change, on a disk of this machine whose times are
/// exact, and only once that time lies far enough in the past that a change in the same tick of the clock cannot follow
/// unseen. Empty where the folder cannot be listed.
std::shared_ptr<const FolderNames> KeptNamesInFolder(const std::filesystem::path& folder);
/// As `KeptNamesInFolder`, but none, without a listing, where it would not be kept: for a caller that can do without.
std::shared_ptr<const FolderNames> NamesInFolderIfKept(const std::filesystem::path& folder);

/// Does nothing when it is there.
void MakeFolder(const std::filesystem::path& path);
void CopyFile(const std::filesystem::path& from, const std::filesystem::path& to);
/// Gives a file a second name, or a copy where the file system has no links. Neither may be written afterwards. Of a
/// symbolic link it makes another of the same text, for a file that is put back beside it, as a rename does.
void LinkFile(const std::filesystem::path& from, const std::filesystem::path& to);
void MoveFile(const std::filesystem::path& from, const std::filesystem::path& to);
/// A new file to write in `folder` that has no name there yet, so that a process that ends before it is named, however
/// that ends, leaves nothing of it; -1 where the folder's file system knows no such file.
int OpenUnnamedFile(const std::filesystem::path& folder);
/// Gives the file `descriptor` of `OpenUnnamedFile` the name `path`, in the place of a file that had it in one step;
/// where one had it, the new file has a name of its own beside it for as long as that step takes.
void NameUnnamedFile(int descriptor, const std::filesystem::path& path);
/// Does nothing when the file is missing.
void RemoveFile(const std::filesystem::path& path);

/// Changes whenever a file is written or replaced. All zero for a missing file.
struct FileStamp {
    uint64_t device = 0, inode = 0, size = 0;
    int64_t modified = 0;

    static FileStamp Of(const std::filesystem::path& path);
    auto operator<=>(const FileStamp&) const = default;
};

/// Remembers what took a pass over a large file to find out, since one run opens its inputs several times.
template <class Result>
class FileSurveyCache {
public:
    template <class Survey>
    Result Get(const FileStamp& stamp, Survey&& survey) {
        if (stamp.size < c_worthRemembering)
            return survey();
        const std::lock_guard guard(m_mutex);
        const auto known = m_results.find(stamp);
        return known != m_results.end() ? known->second : m_results.emplace(stamp, survey()).first->second;
    }

private:
    static constexpr uint64_t c_worthRemembering = 4 << 20;

    std::mutex m_mutex;
    std::map<FileStamp, Result> m_results;
};

/// An open file or folder. Every failure throws with the path and the cause.
class File {
public:
    enum class Mode { Read, Update, Create };

    File() = default;
    File(std::filesystem::path path, Mode mode);
    File(File&& other) noexcept { *this = std::move(other); }
    File& operator=(File&& other) noexcept;
    ~File();

    const std::filesystem::path& Path() const { return m_path; }
    /// The file has been moved to `path`, under which failures name it from now on.
    void MovedTo(std::filesystem::path path) { m_path = std::move(path); }
    FileStamp Stamp() const;

    /// Reads all of `size` bytes; a file that is too short for that is damaged.
    void ReadAt(uint64_t offset, char* bytes, size_t size) const;
    void WriteAt(uint64_t offset, StringView bytes);
    void Resize(uint64_t size);
    /// Waits until the content is on the disk.
    void Sync();
    /// Sets the content on its way to the disk without waiting for it, so that a `Sync` later waits less.
    void StartSync();
    /// Waits until all that is written on the file system of the file is on the disk, as one: for a change of many
    /// files, each of which would otherwise wait for the disk on its own. Throws where writing any of it failed since
    /// this was opened.
    void SyncFileSystem();

    /// Takes a lock that excludes every other `File`, in any process, until this one is closed. False when another
    /// has it. On a file system without locks it succeeds; where the lock cannot be asked for at all, it throws.
    bool TryLock();
    /// The same, but waits for some seconds before it gives up.
    bool Lock();

private:
    std::filesystem::path m_path;
    int m_descriptor = -1;
};

}  // namespace kessaline
