#include "platform/directories.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <unistd.h>

#include "platform/error.h"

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

TemporaryDirectory::TemporaryDirectory(const fs::path& parent) {
    String pattern = parent / "kessaline-XXXXXX";
    if (!mkdtemp(pattern.data()))
        throw SystemError("create a temporary folder in", parent);
    m_path = pattern;
}

TemporaryDirectory::~TemporaryDirectory() {
    std::error_code ignored;
    fs::remove_all(m_path, ignored);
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

String ReadFile(const fs::path& path) {
    const File file(std::fopen(path.c_str(), "rb"), std::fclose);
    if (!file)
        throw SystemError("read", path);
    String content;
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
        const Error error = SystemError("write", path);
        unlink(staged.c_str());
        throw error;
    }
}

}  // namespace kessaline
