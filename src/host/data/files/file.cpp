#include "host/data/files/file.h"

#include <chrono>
#include <cstring>
#include <thread>
#include <tuple>

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "host/data/files/file_stage.h"
#include "host/data/files/messages.h"

namespace kessaline {
namespace {

namespace fs = std::filesystem;

FileStamp StampOf(const struct stat& status) {
    return {status.st_dev, status.st_ino, static_cast<uint64_t>(status.st_size),
            status.st_mtim.tv_sec * 1'000'000'000 + status.st_mtim.tv_nsec};
}

/// A run over a thousand inputs needs more descriptors than the usual soft limit allows.
bool RaiseDescriptorLimit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == limit.rlim_max)
        return false;
    limit.rlim_cur = limit.rlim_max;
    return setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

}  // namespace

bool IsNoRoomLeft(int error) {
    return error == ENOSPC || error == EDQUOT || error == EFBIG;
}

Error FileError(StringView action, const fs::path& path) {
    const int cause = errno;
    if (IsNoRoomLeft(cause))
        return DiskFullError(path);
    // Named as the user knows it, where it is a file on its way into a folder.
    const String shown = PublishedPath(path).string();
    if (cause == EROFS)
        return Error(Format("Cannot {} {}: its disk is read-only, so that nothing on it can change. Write to a folder "
                            "on a disk that can be written, or copy what is to change there and change the copy.",
                            action, shown),
                     E_ACCESSDENIED);
    if (cause == EACCES || cause == EPERM)
        return Error(Format("Cannot {} {}: the user who runs the tool has no right to do that there. Give that user "
                            "the right, or use a folder where it has it.",
                            action, shown),
                     E_ACCESSDENIED);
    return Error(Format("Cannot {} {}: {}.", action, shown, std::strerror(cause)), E_FAIL);
}

bool HasLittleRoomLeft(const fs::path& path) {
    constexpr uintmax_t c_little = 1 << 20;
    std::error_code unknown;
    fs::path existing = fs::absolute(path, unknown);
    while (!existing.empty() && !fs::exists(existing, unknown) && existing.has_parent_path() &&
           existing.parent_path() != existing)
        existing = existing.parent_path();
    const fs::space_info space = fs::space(existing, unknown);
    return !unknown && space.available < c_little;
}

Error DiskFullError(const fs::path& path) {
    return Error(msg::DiskFull(PublishedPath(path).string()));
}

Error DamagedFileError(const fs::path& path, StringView problem) {
    return Error(Format("The file {} is damaged: {}.", path.string(), problem));
}

bool IsRegularFile(const fs::path& path) {
    std::error_code ignored;
    return fs::is_regular_file(path, ignored);
}

bool IsWritablePath(const fs::path& path) {
    return faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0;
}

StringArray NamesInFolder(const fs::path& folder) {
    StringArray names;
    const std::unique_ptr<DIR, int (*)(DIR*)> listing(opendir(folder.c_str()), closedir);
    while (const dirent* entry = listing ? readdir(listing.get()) : nullptr) {
        if (const StringView name = entry->d_name; name != "." && name != "..")
            names.emplace_back(name);
    }
    return names;
}

void MakeFolder(const fs::path& path) {
    if (mkdir(path.c_str(), 0777) != 0 && errno != EEXIST)
        throw FileError("write in", path.parent_path());
}

namespace {

/// Makes `to` share the blocks of `from`, which each of them copies only as it is written, on a file system that can
/// (such as XFS or Btrfs): a copy of any size at once. False, with nothing made, where it cannot.
bool CloneFile(const fs::path& from, const fs::path& to) {
    const int source = open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (source < 0)
        return false;
    struct stat status {};
    const int target = fstat(source, &status) == 0
                           ? open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, status.st_mode & 07777)
                           : -1;
    // The mode as the copy would give it, whatever the process's mask.
    const bool cloned =
        target >= 0 && ioctl(target, FICLONE, source) == 0 && fchmod(target, status.st_mode & 07777) == 0;
    if (target >= 0) {
        close(target);
        if (!cloned)
            unlink(to.c_str());
    }
    close(source);
    return cloned;
}

}  // namespace

void CopyFile(const fs::path& from, const fs::path& to) {
    if (CloneFile(from, to))
        return;
    std::error_code failure;
    if (fs::copy_file(from, to, failure))
        return;
    // The kernel's copy between files of one file system may say only that its input or output failed.
    std::error_code unknown;
    if (IsNoRoomLeft(failure.value()) ||
        (failure.value() == EIO && fs::space(to.parent_path(), unknown).available < fs::file_size(from, unknown)))
        throw DiskFullError(to);
    throw Error(Format("Cannot copy {} to {}: {}.", from.string(), to.string(), failure.message()));
}

void LinkFile(const fs::path& from, const fs::path& to) {
    if (linkat(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), AT_SYMLINK_FOLLOW) != 0)
        CopyFile(from, to);
}

void MoveFile(const fs::path& from, const fs::path& to) {
    if (std::rename(from.c_str(), to.c_str()) != 0)
        throw FileError("write", to);
}

void RemoveFile(const fs::path& path) {
    if (unlink(path.c_str()) != 0 && errno != ENOENT)
        throw FileError("delete", path);
}

FileStamp FileStamp::Of(const fs::path& path) {
    struct stat status {};
    return stat(path.c_str(), &status) == 0 ? StampOf(status) : FileStamp{};
}

File::File(fs::path path, Mode mode) : m_path(std::move(path)) {
    const int flags = mode == Mode::Read ? O_RDONLY : mode == Mode::Update ? O_RDWR : O_RDWR | O_CREAT | O_EXCL;
    do
        m_descriptor = open(m_path.c_str(), flags | O_CLOEXEC, 0666);
    while (m_descriptor < 0 && errno == EMFILE && RaiseDescriptorLimit());
    if (m_descriptor < 0)
        throw FileError(mode == Mode::Read ? "read" : "write", m_path);
}

File& File::operator=(File&& other) noexcept {
    std::swap(m_path, other.m_path);
    std::swap(m_descriptor, other.m_descriptor);
    return *this;
}

File::~File() {
    if (m_descriptor >= 0)
        close(m_descriptor);
}

FileStamp File::Stamp() const {
    struct stat status {};
    if (fstat(m_descriptor, &status) != 0)
        throw FileError("read", m_path);
    return StampOf(status);
}

void File::ReadAt(uint64_t offset, char* bytes, size_t size) const {
    for (size_t done = 0; done < size;) {
        const ssize_t count = pread(m_descriptor, bytes + done, size - done, offset + done);
        if (count == 0)
            throw DamagedFileError(m_path, "it ends too early");
        if (count < 0 && errno != EINTR)
            throw FileError("read", m_path);
        done += std::max<ssize_t>(count, 0);
    }
}

void File::WriteAt(uint64_t offset, StringView bytes) {
    for (size_t done = 0; done < bytes.size();) {
        const ssize_t count = pwrite(m_descriptor, bytes.data() + done, bytes.size() - done, offset + done);
        if (count < 0 && errno != EINTR)
            throw FileError("write", m_path);
        done += std::max<ssize_t>(count, 0);
    }
}

void File::Resize(uint64_t size) {
    if (ftruncate(m_descriptor, static_cast<off_t>(size)) != 0)
        throw FileError("write", m_path);
}

void File::Sync() {
    if (fsync(m_descriptor) != 0 && errno != EINVAL)
        throw FileError("write", m_path);
}

void File::StartSync() {
    // Only a hint: where the file system takes none, `Sync` does all the work.
    std::ignore = sync_file_range(m_descriptor, 0, 0, SYNC_FILE_RANGE_WRITE);
}

bool File::TryLock() {
    return flock(m_descriptor, LOCK_EX | LOCK_NB) == 0 || errno != EWOULDBLOCK;
}

bool File::Lock() {
    using namespace std::chrono_literals;
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!TryLock()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

}  // namespace kessaline
