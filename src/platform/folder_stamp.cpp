#include "platform/folder_stamp.h"

#include <algorithm>
#include <array>
#include <ctime>

#include <sys/stat.h>
#include <sys/vfs.h>

namespace kessaline {

namespace {

int64_t Nanoseconds(const timespec& time) {
    return static_cast<int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

/// Whether the folder lies on a disk of this machine whose file system stamps each change of a folder with the time
/// of the kernel's clock, to the nanosecond: not one of another machine, whose times this one may see late, nor one
/// that keeps times to seconds.
bool HasExactChangeTimes(const std::filesystem::path& folder) {
    struct statfs disk {};
    if (statfs(folder.c_str(), &disk) != 0)
        return false;
    constexpr std::array<unsigned long, 7> c_exact = {
        0xEF53,      // ext2, ext3, ext4
        0x58465342,  // XFS
        0x9123683E,  // Btrfs
        0x01021994,  // tmpfs
        0xF2F52010,  // F2FS
        0x2FC12FC1,  // ZFS
        0x794C7630,  // overlay
    };
    return std::ranges::find(c_exact, static_cast<unsigned long>(disk.f_type)) != c_exact.end();
}

}  // namespace

std::optional<FolderStamp> FolderStamp::Of(const std::filesystem::path& folder) {
    struct stat status {};
    if (stat(folder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode))
        return std::nullopt;
    return FolderStamp{status.st_dev, status.st_ino, Nanoseconds(status.st_ctim)};
}

bool FolderStamp::Settled(const std::filesystem::path& folder) const {
    // The kernel stamps a change with the time of its last tick, a few milliseconds at most behind the clock; a listing
    // taken later than this after the folder's last change is told from every change after it by the change time.
    constexpr int64_t c_settled = 100'000'000;
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return Nanoseconds(now) - changed > c_settled && HasExactChangeTimes(folder);
}

}  // namespace kessaline
