/*
 * Builds a folder's next state in a work folder and swaps it in whole. The constructor makes the
 * missing parents, notes the folder's inode, takes the lock where the key file exists, and fills
 * the work folder with links or leaves it empty. The caller then writes there, and publishing goes
 * ahead if the inode is still the one noted.
 */
#include "host/data/files/folder_revision.h"

#include <sys/stat.h>

#include "platform/directories.h"
#include "platform/messages.h"

namespace kessaline {
namespace {

namespace fs = std::filesystem;

// The path itself is looked at, not what a symbolic link leads to: a link to a folder gives 0, as
// do a plain file and a missing path.
uintmax_t InodeOf(const fs::path& folder) {
    struct stat status {};
    return lstat(folder.c_str(), &status) == 0 && S_ISDIR(status.st_mode) ? status.st_ino : 0;
}

}  // namespace

void LinkTree(const fs::path& from, const fs::path& to) {
    fs::create_directory(to);
    for (const fs::directory_entry& entry : fs::directory_iterator(from)) {
        if (entry.path().filename().string().starts_with(".kessaline-"))
            continue;
        const fs::path target = to / entry.path().filename();
        // Symbolic links, pipes and sockets match neither branch and are left out of the new tree.
        if (entry.symlink_status().type() == fs::file_type::directory) {
            LinkTree(entry.path(), target);
        } else if (entry.symlink_status().type() == fs::file_type::regular) {
            std::error_code elsewhere;
            fs::create_hard_link(entry.path(), target, elsewhere);
            // A hard link cannot cross file systems. The copy that takes its place throws if it
            // fails too.
            if (elsewhere)
                fs::copy_file(entry.path(), target);
        }
    }
}

FolderRevision::MadeFolders::~MadeFolders() {
    // Removing a folder that holds something fails, and so leaves what others put there meanwhile.
    for (const fs::path& folder : kept ? std::vector<fs::path>() : made) {
        std::error_code ignored;
        fs::remove(folder, ignored);
    }
}

FolderRevision::MadeFolders FolderRevision::MakeFolders(const fs::path& folder, StringView datasetPath) {
    MadeFolders folders;
    // Must run before the folders are made. For /a/b/c where /a exists, the list becomes /a/b/c,
    // /a/b.
    for (fs::path at = folder; !at.empty() && !fs::exists(fs::symlink_status(at)); at = at.parent_path())
        folders.made.push_back(at);
    std::error_code failed;
    fs::create_directories(folder, failed);
    if (failed)
        throw Error(Format("Cannot prepare the new state of {}: {}.", datasetPath, failed.message()), E_FAIL);
    return folders;
}

FolderRevision::FolderRevision(const fs::path& folder, StringView keyFile, StringView datasetPath, bool keepOld)
    : m_folder(fs::absolute(folder).lexically_normal()),
      m_datasetPath(datasetPath),
      m_madeFolders(MakeFolders(m_folder.parent_path(), datasetPath)),
      m_stage(m_folder.parent_path()),
      m_path(m_stage.Incoming(m_folder.filename().string())),
      m_inode(InodeOf(m_folder)) {
    if (m_inode && IsRegularFile(m_folder / keyFile))
        m_lock.emplace(m_folder / keyFile, datasetPath);
    try {
        if (m_inode && keepOld)
            LinkTree(m_folder, m_path);
        else
            fs::create_directory(m_path);
    } catch (const fs::filesystem_error& failure) {
        throw Error(Format("Cannot prepare the new state of {}: {}.", m_datasetPath, failure.code().message()), E_FAIL);
    }
}

void FolderRevision::Publish() {
    // Another writer that went first, and made the folder or replaced it, keeps what it wrote.
    if (InodeOf(m_folder) != m_inode)
        throw m_inode ? ChangedByAnotherProgram(m_datasetPath)
                      : Error(msg::OutputExists(m_datasetPath), E_ALREADY_EXISTS);
    m_stage.Publish({}, m_folder.filename().string());
    m_madeFolders.kept = true;
}

}  // namespace kessaline
