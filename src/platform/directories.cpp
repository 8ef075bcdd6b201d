#include "platform/directories.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/error.h"
#include "platform/messages.h"

namespace kessaline {
namespace {

namespace fs = std::filesystem;

using File = std::unique_ptr<FILE, int (*)(FILE*)>;

fs::path XdgDirectory(const char* variable, const char* underHome) {
    if (const char* value = std::getenv(variable); value && *value == '/')
        return fs::path(value) / "kessaline";
    const char* home = std::getenv("HOME");
    return fs::path(home ? home : "/") / underHome / "kessaline";
}

Error SystemError(StringView action, const fs::path& path) {
    return Error(Format("Cannot {} {}: {}.", action, path.string(), std::strerror(errno)));
}

}  // namespace

fs::path UserConfigDirectory() {
    return XdgDirectory("XDG_CONFIG_HOME", ".config");
}

fs::path UserDataDirectory() {
    return XdgDirectory("XDG_DATA_HOME", ".local/share");
}

namespace {

/// XDG_DOCUMENTS_DIR as user-dirs.dirs sets it: a line `XDG_DOCUMENTS_DIR="$HOME/Documents"`, the value quoted and
/// either absolute or under $HOME.
std::optional<fs::path> DocumentsOfUserDirs(const fs::path& home) {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    const fs::path file = (config && *config == '/' ? fs::path(config) : home / ".config") / "user-dirs.dirs";
    std::FILE* opened = std::fopen(file.c_str(), "r");
    if (!opened)
        return std::nullopt;
    const File closer(opened, std::fclose);
    constexpr StringView c_key = "XDG_DOCUMENTS_DIR=\"";
    std::optional<fs::path> found;
    for (char line[4096]; std::fgets(line, sizeof line, opened);) {
        StringView text = Trim(line);
        if (!text.starts_with(c_key) || !text.ends_with('"') || text.size() <= c_key.size())
            continue;
        text = text.substr(c_key.size(), text.size() - c_key.size() - 1);
        if (text.starts_with("$HOME/"))
            found = home / String(text.substr(6)).c_str();
        else if (text == "$HOME")
            found = home;
        else if (text.starts_with('/'))
            found = fs::path(String(text).c_str());
    }
    return found;
}

}  // namespace

fs::path UserDocumentsDirectory() {
    const char* homeVariable = std::getenv("HOME");
    const fs::path home(homeVariable && *homeVariable ? homeVariable : "/tmp");
    if (std::optional<fs::path> documents = DocumentsOfUserDirs(home))
        return *documents;
    if (const char* documents = std::getenv("XDG_DOCUMENTS_DIR"); documents && *documents == '/')
        return documents;
    return home / "Documents";
}

namespace {

/// Folders of this name are locked while they are in use, so that those which no process holds may go. They are
/// hidden, as what a run leaves is no data of the user's.
constexpr StringView c_temporaryPrefix = ".kessaline-held-";
/// What a temporary folder is called until it is held.
constexpr StringView c_newPrefix = ".kessaline-new-";

/// A folder of ours, held by its process with a lock that ends with it: a lock of a record, which the locks of whole
/// files that other code takes on folders do not meet.
int HoldFolder(const fs::path& folder) {
    const int descriptor = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    struct flock lock {};
    lock.l_type = F_RDLCK;
    lock.l_whence = SEEK_SET;
    if (descriptor >= 0 && fcntl(descriptor, F_OFD_SETLK, &lock) != 0) {
        close(descriptor);
        return -1;
    }
    return descriptor;
}

bool IsHeld(const fs::path& folder) {
    const int descriptor = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0)
        return true;
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    const bool held = fcntl(descriptor, F_OFD_GETLK, &lock) != 0 || lock.l_type != F_UNLCK;
    close(descriptor);
    return held;
}

/// Removes the temporary folders of this user in `parent` whose processes are gone.
void SweepTemporaryFolders(const fs::path& parent) {
    std::error_code failed;
    for (auto entry = fs::directory_iterator(parent, failed); !failed && entry != fs::directory_iterator();
         entry.increment(failed)) {
        const String name = entry->path().filename().string();
        struct stat status {};
        if (!name.starts_with(c_temporaryPrefix) || name.size() != c_temporaryPrefix.size() + 6 ||
            lstat(entry->path().c_str(), &status) != 0 || !S_ISDIR(status.st_mode) || status.st_uid != geteuid())
            continue;
        if (!IsHeld(entry->path())) {
            std::error_code ignored;
            fs::remove_all(entry->path(), ignored);
        }
    }
}

}  // namespace

TemporaryDirectory::TemporaryDirectory(const fs::path& parent) {
    SweepTemporaryFolders(parent);
    // The folder is made under a name that no sweep takes, and takes its held name only once it is locked: made
    // under that name, another process's sweep could remove it between its making and its lock.
    for (;;) {
        String pattern = parent / Format("{}XXXXXX", c_newPrefix);
        if (!mkdtemp(pattern.data()))
            throw SystemError("create a temporary folder in", parent);
        m_lock = HoldFolder(pattern);
        const fs::path held = parent / Format("{}{}", c_temporaryPrefix, pattern.substr(pattern.size() - 6));
        if (m_lock >= 0 && renameat2(AT_FDCWD, pattern.c_str(), AT_FDCWD, held.c_str(), RENAME_NOREPLACE) == 0) {
            m_path = held;
            return;
        }
        const int cause = errno;
        if (m_lock >= 0)
            close(m_lock);
        rmdir(pattern.c_str());
        if (m_lock < 0 || cause != EEXIST) {
            errno = cause;
            throw SystemError("create a temporary folder in", parent);
        }
    }
}

TemporaryDirectory::~TemporaryDirectory() {
    std::error_code ignored;
    fs::remove_all(m_path, ignored);
    if (m_lock >= 0)
        close(m_lock);
}

std::unique_ptr<std::FILE, int (*)(std::FILE*)> OpenNamelessFile() {
    const fs::path parent = fs::temp_directory_path();
    String name = parent / "kessaline-XXXXXX";
    const int descriptor = mkstemp(name.data());
    if (descriptor < 0)
        throw SystemError("create a temporary file in", parent);
    unlink(name.c_str());
    std::FILE* file = fdopen(descriptor, "w+b");
    if (!file) {
        close(descriptor);
        throw SystemError("open a temporary file in", parent);
    }
    return {file, std::fclose};
}

String PlainFileName(StringView name, StringView otherwise) {
    String plain;
    for (const char c : Trim(name))
        plain += String("/\\:*?\"<>|").find(c) == String::npos && c != '\0' ? c : '_';
    return plain.empty() || plain == "." || plain == ".." ? String(otherwise) : plain;
}

String ReadFile(const fs::path& path) {
    const File file(std::fopen(path.c_str(), "rb"), std::fclose);
    if (!file)
        throw SystemError("read", path);
    String content;
    // A file is read into room of the size that it has, at once; what it grows by meanwhile follows.
    struct stat status {};
    if (fstat(fileno(file.get()), &status) == 0 && S_ISREG(status.st_mode) && status.st_size > 0) {
        content.resize(static_cast<size_t>(status.st_size));
        content.resize(std::fread(content.data(), 1, content.size(), file.get()));
    }
    char buffer[1 << 16];
    while (const size_t count = std::fread(buffer, 1, sizeof buffer, file.get()))
        content.append(buffer, count);
    if (std::ferror(file.get()))
        throw SystemError("read", path);
    return content;
}

void ReplaceFile(const fs::path& path, StringView content) {
    const fs::path staged = path.parent_path() / Format(".{}.{}", path.filename().string(), getpid());
    unlink(staged.c_str());
    const File file(std::fopen(staged.c_str(), "wbx"), std::fclose);
    if (!file || (!content.empty() && std::fwrite(content.data(), content.size(), 1, file.get()) != 1) ||
        std::fflush(file.get()) != 0 || fsync(fileno(file.get())) != 0 ||
        std::rename(staged.c_str(), path.c_str()) != 0) {
        const Error error = IsNoRoomLeft(errno) ? Error(msg::DiskFull(path.string())) : SystemError("write", path);
        unlink(staged.c_str());
        throw error;
    }
}

bool IsNoRoomLeft(int error) {
    return error == ENOSPC || error == EDQUOT || error == EFBIG;
}

}  // namespace kessaline
