#pragma once

#include <filesystem>

#include "host/data/files/file_stage.h"

namespace kessaline {

/// The folder's tree again at `to`, its files links to the same data (copies where they lie on another disk); our
/// own work areas are left out. A file of the copy must be replaced, never changed where it lies.
void LinkTree(const std::filesystem::path& from, const std::filesystem::path& to);

/// A new state of a folder, such as a tile cache, that takes the old one's place whole or not at all, even if the
/// process is killed: it is written in a `FileStage` beside the folder and published as one change of the folder's
/// parent, which the next `FolderLock` there completes if the process dies meanwhile.
///
/// A revision of a folder that exists starts as links to the old folder's files, so that it costs no copy. Every file
/// written into it must therefore be written anew and renamed into place, never changed where it lies: a linked file
/// is the old folder's too. While the revision lives, it holds the lock of the folder's `keyFile`, so that a second
/// writer of the folder is refused at once; and a folder that another program made or replaced meanwhile is not
/// replaced. Folders that the folder's parent lacks are made, and go again with a revision that is not published.
class FolderRevision {
public:
    /// `keyFile` is the file, in the folder, by which the folder is known and locked (a cache's conf.xml). Unless
    /// `keepOld`, the new state starts empty, and replaces the old folder's content.
    FolderRevision(const std::filesystem::path& folder, StringView keyFile, StringView datasetPath,
                   bool keepOld = true);

    /// Where the new state is written.
    const std::filesystem::path& Path() const { return m_path; }
    /// Whether the folder was there when the revision began.
    bool Revises() const { return m_inode != 0; }
    /// Puts the new state in the folder's place.
    void Publish();

private:
    /// The folders made on the way to the folder's parent, the deepest first: those still empty go with the revision
    /// unless it was published. Declared before the stage, so that they go after it.
    struct MadeFolders {
        std::vector<std::filesystem::path> made;
        bool kept = false;
        ~MadeFolders();
    };
    static MadeFolders MakeFolders(const std::filesystem::path& folder, StringView datasetPath);

    std::filesystem::path m_folder;
    String m_datasetPath;
    MadeFolders m_madeFolders;
    std::optional<DatasetLock> m_lock;
    FileStage m_stage;
    std::filesystem::path m_path;
    /// The old folder's, 0 where there was none.
    uintmax_t m_inode = 0;
};

}  // namespace kessaline
