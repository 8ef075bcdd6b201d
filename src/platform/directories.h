#pragma once

#include <cstdio>
#include <filesystem>
#include <memory>

#include "platform/string.h"

namespace kessaline {

/// Kessaline's folders under XDG_CONFIG_HOME and XDG_DATA_HOME. They may not exist yet.
std::filesystem::path UserConfigDirectory();
std::filesystem::path UserDataDirectory();
/// The user's documents folder as other programs find it: XDG_DOCUMENTS_DIR of the user's user-dirs.dirs, else the
/// variable of that name, else ~/Documents. It may not exist.
std::filesystem::path UserDocumentsDirectory();

/// A new hidden folder that only this user can enter, removed with all it holds when the object goes. While it lives
/// it is locked; making one removes the folders of its kind in the same parent that no process holds any more, which
/// those that were killed left.
class TemporaryDirectory {
public:
    explicit TemporaryDirectory(const std::filesystem::path& parent = std::filesystem::temp_directory_path());
    TemporaryDirectory(const TemporaryDirectory&) = delete;
    TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;
    ~TemporaryDirectory();

    const std::filesystem::path& Path() const { return m_path; }
    String operator/(StringView name) const { return m_path / name; }

private:
    std::filesystem::path m_path;
    /// Open, and locked, while the folder is in use.
    int m_lock = -1;
};

/// A new file in the temporary directory that has no name, so that nothing of it outlives the process; throws with
/// the cause.
std::unique_ptr<std::FILE, int (*)(std::FILE*)> OpenNamelessFile();

/// A name from data or from a user made a plain file name, which leads nowhere but into its folder: the characters
/// that paths and file systems give a meaning (/ \ : * ? " < > | and NUL) become "_", and blanks at its ends go;
/// `otherwise` where nothing, "." or ".." is left.
String PlainFileName(StringView name, StringView otherwise);

/// Whether a write failed with `error` (an errno) because the file could not grow.
bool IsNoRoomLeft(int error);

/// The whole content of a file; throws with the path and the cause.
String ReadFile(const std::filesystem::path& path);
/// Writes a file so that it holds either its old content or all of the new; throws with the path and the cause, 88020
/// where the disk has no room for it.
void ReplaceFile(const std::filesystem::path& path, StringView content);

}  // namespace kessaline
