/*
 * Wraps Linux file calls so that a failure becomes an Error that names the path and the cause.
 * `FileError` reads errno, so it has to be called straight after the call that failed. Listings of
 * folders are shared through a small cache under a mutex, checked against the folder's stamp, and
 * `FolderNames` sorts its names only when first asked. Copies, links and names given to unnamed
 * files try the cheapest way first and fall back to a slower one. `File` owns one descriptor,
 * whose closing also lets go of its lock.
 */
#include "host/data/files/file.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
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

#include "host/data/feature_dataset.h"
#include "host/data/files/file_stage.h"
#include "host/data/files/messages.h"
#include "platform/folder_stamp.h"

namespace kessaline {
namespace {

namespace fs = std::filesystem;

FileStamp StampOf(const struct stat& status) {
    // The time is in nanoseconds: 2 s and 5 ns give 2,000,000,005.
    return {status.st_dev, status.st_ino, static_cast<uint64_t>(status.st_size),
            status.st_mtim.tv_sec * 1'000'000'000 + status.st_mtim.tv_nsec};
}

/// A run over a thousand inputs needs more descriptors than the usual soft limit allows.
bool RaiseDescriptorLimit() {
    rlimit limit{};
    // False once the soft limit has reached the hard one, so that the constructor of `File` stops
    // retrying.
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == limit.rlim_max)
        return false;
    limit.rlim_cur = limit.rlim_max;
    return setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

}  // namespace

Error FileError(StringView action, const fs::path& path) {
    // Kept first, as the calls below may change errno.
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
    // Climbs to the nearest folder that exists, since the file itself may not have been made yet;
    // the root is its own parent and ends the climb.
    while (!existing.empty() && !fs::exists(existing, unknown) && existing.has_parent_path() &&
           existing.parent_path() != existing)
        existing = existing.parent_path();
    const fs::space_info space = fs::space(existing, unknown);
    // `fs::space` clears the error when it succeeds, so a failed look at a missing path above does
    // not count here.
    return !unknown && space.available < c_little;
}

Error DiskFullError(const fs::path& path) {
    return Error(msg::DiskFull(ShownPath(PublishedPath(path).string())));
}

Error DamagedFileError(const fs::path& path, StringView problem) {
    return Error(Format("The file {} is damaged: {}.", path.string(), problem));
}

bool IsRegularFile(const fs::path& path) {
    std::error_code ignored;
    return fs::is_regular_file(path, ignored);
}

bool IsGone(const fs::path& path) {
    std::error_code unknown;
    return fs::symlink_status(path, unknown).type() == fs::file_type::not_found;
}

bool IsWritablePath(const fs::path& path) {
    // AT_EACCESS asks for the effective user, by whose rights files are opened, where access()
    // would ask for the real one.
    return faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0;
}

bool IsEntryName(StringView name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == StringView::npos;
}

StringArray NamesInFolder(const fs::path& folder) {
    StringArray names;
    // A folder that cannot be opened gives a null listing, for which closedir is not called, and
    // so no names.
    const std::unique_ptr<DIR, int (*)(DIR*)> listing(opendir(folder.c_str()), closedir);
    while (const dirent* entry = listing ? readdir(listing.get()) : nullptr) {
        if (const StringView name = entry->d_name; name != "." && name != "..")
            names.emplace_back(name);
    }
    return names;
}

FolderNames::FolderNames(StringArray names) : m_names(std::move(names)) {}

namespace {

/// Puts `names` in the order of the keys that `key` gives them, into `keys` and `byKey`.
void OrderByKey(const StringArray& names, const std::function<String(const String&)>& key, StringArray& keys,
                StringArray& byKey) {
    std::vector<std::pair<String, size_t>> keyed;
    keyed.reserve(names.size());
    for (size_t i = 0; i < names.size(); ++i)
        keyed.emplace_back(key(names[i]), i);
    // Equal keys are ordered by their index, so names that differ by case alone keep the order of
    // the listing.
    std::ranges::sort(keyed);
    keys.reserve(keyed.size());
    byKey.reserve(keyed.size());
    for (auto& [text, i] : keyed) {
        keys.push_back(std::move(text));
        byKey.push_back(names[i]);
    }
}

}  // namespace

// The stem loses the last extension only: "roads" finds "Roads.shp" but not "roads.shp.xml", whose
// stem is "roads.shp". The span points into this object and must not outlive it.
std::span<const String> FolderNames::WithStem(StringView stem) const {
    // Sorts once even where several threads share the listing and ask at the same time.
    std::call_once(m_ordered, [&] {
        OrderByKey(
            m_names, [](const String& name) { return FoldCase(fs::path(name).stem().string()); }, m_stems, m_byStem);
    });
    const auto [first, last] = std::ranges::equal_range(m_stems, FoldCase(stem));
    return std::span(m_byStem).subspan(static_cast<size_t>(first - m_stems.begin()), static_cast<size_t>(last - first));
}

// In folded order, names with one prefix stand together, so each prefix takes one binary search
// and a short walk. For "roads" this gives "roads.shp" first, then "Roads_1.tif", then a plain
// "roads", but not "roads2.shp".
StringArray FolderNames::NamedFor(StringView stem) const {
    std::call_once(m_sorted, [&] {
        OrderByKey(
            m_names, [](const String& name) { return FoldCase(name); }, m_folded, m_byFolded);
    });
    StringArray named;
    const String own = FoldCase(stem);
    for (const String& prefix : {own + ".", own + "_"}) {
        for (auto at = std::ranges::lower_bound(m_folded, prefix); at != m_folded.end() && at->starts_with(prefix);
             ++at)
            named.push_back(m_byFolded[static_cast<size_t>(at - m_folded.begin())]);
    }
    const auto [first, last] = std::ranges::equal_range(m_folded, own);
    for (auto at = first; at != last; ++at)
        named.push_back(m_byFolded[static_cast<size_t>(at - m_folded.begin())]);
    return named;
}

// The search in folded case narrows the names down, and the exact comparison then settles the
// case.
bool FolderNames::Holds(StringView name) const {
    const StringArray named = NamedFor(name);
    return std::ranges::find(named, name) != named.end();
}

namespace {

struct KeptListing {
    FolderStamp stamp;
    // The value of the counter `uses` at the last use; the listing with the lowest makes room for
    // another.
    uint64_t used = 0;
    std::shared_ptr<const FolderNames> names;
};

/// The listing kept, or made and kept where it can be; where it cannot be, a new one unless `onlyKept`.
std::shared_ptr<const FolderNames> ListedFolder(const fs::path& folder, bool onlyKept) {
    constexpr size_t c_folders = 16, c_names = 1'000'000;
    static std::mutex mutex;
    static std::vector<KeptListing> kept;
    static uint64_t uses = 0;
    const fs::path listed = folder.empty() ? fs::path(".") : folder;
    const auto unkept = [&]() {
        return onlyKept ? nullptr : std::make_shared<const FolderNames>(NamesInFolder(listed));
    };
    // Taken before the folder is read, to be compared with a second stamp afterwards.
    const std::optional<FolderStamp> before = FolderStamp::Of(listed);
    if (!before)
        return onlyKept ? nullptr : std::make_shared<const FolderNames>(StringArray());
    {
        // Held for the lookup only, not while a folder is listed, so two threads may list the same
        // folder; the later one then replaces the listing of the earlier.
        const std::lock_guard lock(mutex);
        for (KeptListing& listing : kept) {
            if (listing.stamp == *before) {
                listing.used = ++uses;
                return listing.names;
            }
        }
    }
    if (!before->Settled(listed))
        return unkept();
    auto names = std::make_shared<const FolderNames>(NamesInFolder(listed));
    // A folder that changed while it was read, or one of more than a million names, is not kept,
    // though its names still go to a caller that did not ask for kept ones only.
    if (FolderStamp::Of(listed) != before || names->Names().size() > c_names)
        return onlyKept ? nullptr : names;
    const std::lock_guard lock(mutex);
    // Looks for the folder by device and inode, without its times, so that a listing from before a
    // change is replaced and takes up no second place among the 16.
    const auto same = std::ranges::find_if(kept, [&](const KeptListing& listing) {
        return listing.stamp.device == before->device && listing.stamp.inode == before->inode;
    });
    if (same != kept.end())
        kept.erase(same);
    else if (kept.size() >= c_folders)
        kept.erase(std::ranges::min_element(kept, {}, &KeptListing::used));
    kept.push_back({*before, ++uses, names});
    return names;
}

}  // namespace

std::shared_ptr<const FolderNames> KeptNamesInFolder(const fs::path& folder) {
    return ListedFolder(folder, false);
}

std::shared_ptr<const FolderNames> NamesInFolderIfKept(const fs::path& folder) {
    return ListedFolder(folder, true);
}

void MakeFolder(const fs::path& path) {
    // Makes the last folder of the path only; those above it must exist.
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
    // O_EXCL leaves a file that is already there alone: the open fails and `target` stays
    // negative.
    const int target = fstat(source, &status) == 0
                           ? open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, status.st_mode & 07777)
                           : -1;
    // The mode as the copy would give it, whatever the process's mask.
    const bool cloned =
        target >= 0 && ioctl(target, FICLONE, source) == 0 && fchmod(target, status.st_mode & 07777) == 0;
    if (target >= 0) {
        // Reached only for a file made here, so the unlink cannot hit one that was there before.
        close(target);
        if (!cloned)
            unlink(to.c_str());
    }
    close(source);
    return cloned;
}

}  // namespace

// Does not overwrite: where `to` exists, both the clone and `copy_file`, called without options,
// fail, and this throws.
void CopyFile(const fs::path& from, const fs::path& to) {
    if (CloneFile(from, to))
        return;
    std::error_code failure;
    if (fs::copy_file(from, to, failure))
        return;
    // The kernel's copy between files of one file system may say only that its input or output failed.
    std::error_code unknown;
    // An input or output error counts as a full disk where less is free than the whole source
    // needs, as with 3 MB free for a file of 5 MB.
    if (IsNoRoomLeft(failure.value()) ||
        (failure.value() == EIO && fs::space(to.parent_path(), unknown).available < fs::file_size(from, unknown)))
        throw DiskFullError(to);
    throw Error(Format("Cannot copy {} to {}: {}.", from.string(), to.string(), failure.message()));
}

void LinkFile(const fs::path& from, const fs::path& to) {
    // A symbolic link stays one, naming what it named: a second name for the file that it names would be a copy of
    // that file wherever the two lie on different disks.
    std::error_code notLink;
    if (const fs::path target = fs::read_symlink(from, notLink); !notLink) {
        fs::create_symlink(target, to);
        return;
    }
    // Any failure to link, such as between two disks, leads to a copy, which reports what still
    // stands in the way.
    if (linkat(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), AT_SYMLINK_FOLLOW) != 0)
        CopyFile(from, to);
}

std::optional<bool> IsOpenAnywhere(const fs::path& file) {
    // Where another holds a lease on it, it has it open.
    const int descriptor = open(file.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    // With O_NONBLOCK, an open that meets another's lease fails at once and does not wait for its
    // holder to give it up.
    if (descriptor < 0)
        return errno == EWOULDBLOCK ? std::optional<bool>(true) : std::nullopt;
    std::optional<bool> held;
    // The lease only asks the question and is given back at once, so that it does not hold up
    // others who open the file.
    if (fcntl(descriptor, F_SETLEASE, F_WRLCK) == 0) {
        held = false;
        fcntl(descriptor, F_SETLEASE, F_UNLCK);
    } else if (errno == EAGAIN) {
        held = true;
    }
    close(descriptor);
    return held;
}

void MoveFile(const fs::path& from, const fs::path& to) {
    // Replaces a file at `to` in one step, but only within one file system; rename does not copy
    // between disks.
    if (std::rename(from.c_str(), to.c_str()) != 0)
        throw FileError("write", to);
}

int OpenUnnamedFile(const fs::path& folder) {
    // Opened without O_EXCL, which with O_TMPFILE would forbid naming the file later.
    return open((folder.empty() ? fs::path(".") : folder).c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
}

void NameUnnamedFile(int descriptor, const fs::path& path) {
    // Linking through /proc needs no special right, as linking the descriptor directly may.
    const String self = Format("/proc/self/fd/{}", descriptor);
    if (linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0)
        return;
    // A link cannot replace a file that is there, but a rename can, so the file first gets a name
    // beside it: for "a.tif" in process 42, ".a.tif.42-0", with the counter moving on where that
    // is taken.
    if (errno != EEXIST)
        throw FileError("write", path);
    static std::atomic<unsigned> s_next = 0;
    for (;;) {
        const fs::path beside = path.parent_path() / Format(".{}.{}-{}", path.filename().string(), getpid(), s_next++);
        if (linkat(AT_FDCWD, self.c_str(), AT_FDCWD, beside.c_str(), AT_SYMLINK_FOLLOW) == 0) {
            if (std::rename(beside.c_str(), path.c_str()) == 0)
                return;
            // The unlink may change errno, and the check and the message below need the cause of
            // the failed rename.
            const int error = errno;
            unlink(beside.c_str());
            errno = error;
        }
        if (errno != EEXIST)
            throw FileError("write", path);
    }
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
    // Out of descriptors, it raises the limit and tries again; any other failure, or a limit that
    // cannot be raised, ends the loop.
    do
        m_descriptor = open(m_path.c_str(), flags | O_CLOEXEC, 0666);
    while (m_descriptor < 0 && errno == EMFILE && RaiseDescriptorLimit());
    if (m_descriptor < 0)
        throw FileError(mode == Mode::Read ? "read" : "write", m_path);
}

// Swaps, so that the old descriptor is closed when `other` goes: assigning a temporary `File()`
// closes the file, and drops its lock, at the end of that statement.
File& File::operator=(File&& other) noexcept {
    std::swap(m_path, other.m_path);
    std::swap(m_descriptor, other.m_descriptor);
    return *this;
}

File::~File() {
    if (m_descriptor >= 0)
        close(m_descriptor);
}

// Asks the descriptor, not the path, so it tells of the opened file even after another has taken
// its name.
FileStamp File::Stamp() const {
    struct stat status {};
    if (fstat(m_descriptor, &status) != 0)
        throw FileError("read", m_path);
    return StampOf(status);
}

// One pread may return less than was asked: of 10 bytes, 6 may come first, and the next call then
// reads 4 at `offset` + 6. An interrupted call counts as 0 bytes and is repeated. The descriptor's
// own position is neither used nor moved.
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

// Goes on after short and interrupted writes as `ReadAt` does. Writing past the end makes the file
// longer.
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
    // EINVAL means that this kind of file cannot be synced, which is passed over.
    if (fsync(m_descriptor) != 0 && errno != EINVAL)
        throw FileError("write", m_path);
}

void File::SyncFileSystem() {
    if (syncfs(m_descriptor) != 0)
        throw FileError("write", m_path);
}

void File::StartSync() {
    // Only a hint: where the file system takes none, `Sync` does all the work.
    std::ignore = sync_file_range(m_descriptor, 0, 0, SYNC_FILE_RANGE_WRITE);
}

// A flock belongs to one opening of the file, so a second `File` on it is refused even in this
// process. True may also mean that the file system keeps no locks, so that nothing is excluded.
bool File::TryLock() {
    while (flock(m_descriptor, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK)
            return false;
        // A file system that keeps no locks, as a network share without a lock service.
        if (errno == ENOLCK || errno == EOPNOTSUPP)
            return true;
        if (errno != EINTR)
            throw FileError("lock", m_path);
    }
    return true;
}

bool File::Lock() {
    using namespace std::chrono_literals;
    // The steady clock keeps the 20 seconds true when the system time is set meanwhile.
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!TryLock()) {
        // Checked only after a failed attempt, so a free lock is taken at once; otherwise it is
        // tried again about every millisecond.
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

}  // namespace kessaline
