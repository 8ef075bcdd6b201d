#pragma once

#include <memory>

#include "host/data/files/file.h"

namespace kessaline {

/// While it lives no `FileStage` publishes into the folder, so the files that are opened belong together. Taking it
/// first completes a publication whose process was killed, and removes the stages of processes that are gone. Hold it
/// briefly, and only once.
class FolderLock {
public:
    explicit FolderLock(const std::filesystem::path& folder);

private:
    File m_folder;
};

/// Completes a publication into the folder whose process was killed, and removes what killed processes left staged
/// there. Next to free when there is nothing of the kind.
void RecoverFolder(const std::filesystem::path& folder);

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

/// For an edit that would rest on rows and ids which are no longer the dataset's.
Error ChangedByAnotherProgram(StringView datasetPath);

/// A change to several files of a folder that takes effect wholly or not at all, even if the process is killed.
///
/// New files are written in a hidden folder beside their targets. Renaming that folder commits the change; its files
/// are then moved into place, by this process or else by the next that takes a `FolderLock`. What a killed process
/// had not committed is swept away by the next that takes one too, as opening a workspace there does.
class FileStage {
public:
    explicit FileStage(std::filesystem::path folder);
    FileStage(const FileStage&) = delete;
    FileStage& operator=(const FileStage&) = delete;
    ~FileStage();

    /// Where to write the file that is to be `name` in the folder.
    std::filesystem::path Incoming(StringView name) const;
    /// A place, on the same file system, for a file or folder that is not published.
    std::filesystem::path Scratch(StringView name) const;

    /// Removes the files `obsolete` from the folder and puts the incoming ones there. `keyFile`, by which other
    /// programs know the dataset, is away while the others change, so that no program sees old and new files mixed.
    void Publish(StringArray obsolete, StringView keyFile);

private:
    bool PrepareToReplace() const;

    std::filesystem::path m_folder, m_stage;
    File m_inUse;
};

}  // namespace kessaline
