#include "host/data/files/name_locks.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kessaline {
namespace {

namespace fs = std::filesystem;

/// The byte that stands for a name: one of 2^40 past the first, by the FNV-1a hash of the name in one case.
off_t ByteOf(StringView name) {
    uint64_t hash = 14695981039346656037ULL;
    for (const unsigned char letter : FoldCase(name)) {
        hash ^= letter;
        hash *= 1099511628211ULL;
    }
    return static_cast<off_t>(1 + hash % (uint64_t{1} << 40));
}

enum class Outcome { Locked, HeldByAnother, NotKept };

/// Locks of an open file description, which its other descriptions in this process do not share. A `length` of 0
/// reaches to the end of every file. A file system that keeps no such locks keeps none of them.
Outcome TryLock(int descriptor, short type, off_t start, off_t length) {
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = start;
    lock.l_len = length;
    if (fcntl(descriptor, F_OFD_SETLK, &lock) == 0)
        return Outcome::Locked;
    return errno == EAGAIN || errno == EACCES ? Outcome::HeldByAnother : Outcome::NotKept;
}

/// Whether the open file is still the one that `file` names, and not one that its last holder removed.
bool IsNamed(int descriptor, const fs::path& file) {
    struct stat open {
    }, named{};
    return fstat(descriptor, &open) == 0 && stat(file.c_str(), &named) == 0 && open.st_dev == named.st_dev &&
           open.st_ino == named.st_ino;
}

/// Its locks end as it closes; the last holder, which can lock the whole file, removes it first.
void Release(int descriptor, const fs::path& file) noexcept {
    if (TryLock(descriptor, F_WRLCK, 0, 0) == Outcome::Locked)
        unlink(file.c_str());
    close(descriptor);
}

}  // namespace

NameLocks TryLockNames(const fs::path& file, const StringArray& names, bool exclusive) {
    for (;;) {
        const int descriptor = open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        if (descriptor < 0)
            return {};
        for (const String& name : names) {
            const Outcome outcome = TryLock(descriptor, exclusive ? F_WRLCK : F_RDLCK, ByteOf(name), 1);
            if (outcome == Outcome::Locked)
                continue;
            close(descriptor);
            if (outcome == Outcome::HeldByAnother)
                return {.refused = name};
            // Where nobody can lock it, the file serves nobody.
            unlink(file.c_str());
            return {};
        }
        // A file that its last holder removed meanwhile locks nobody out: lock the one that is there now.
        if (!IsNamed(descriptor, file)) {
            close(descriptor);
            continue;
        }
        return {.held = std::shared_ptr<void>(nullptr, [descriptor, file](void*) { Release(descriptor, file); })};
    }
}

}  // namespace kessaline
