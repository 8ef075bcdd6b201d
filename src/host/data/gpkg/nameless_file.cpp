#include "host/data/gpkg/nameless_file.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <tuple>

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include "host/data/files/file.h"
#include "host/data/gpkg/gathered_journal.h"
#include "host/data/gpkg/gathered_writes.h"
#include "host/data/gpkg/kernel_failure.h"
#include "host/data/gpkg/write_under_way.h"

namespace kessaline::gpkg {
namespace {

/// SQLite opens files by name only, so this file system of ours takes the number of a descriptor for a name.
constexpr const char* c_fileSystemName = "kessaline-descriptor";

int WriteThrough(int descriptor, const char* bytes, size_t size, int64_t offset) {
    for (ssize_t done = 0, count = 0; done < static_cast<ssize_t>(size); done += count) {
        count = pwrite(descriptor, bytes + done, size - done, offset + done);
        if (count <= 0) {
            const int error = count < 0 ? errno : 0;
            return KernelFailure::Kept(error == ENOSPC ? SQLITE_FULL : SQLITE_IOERR_WRITE, error);
        }
    }
    return SQLITE_OK;
}

/// Writes through, and sends what it wrote on to the disk at once, so that syncing the whole file at the end finds
/// most of it there.
int WriteOnToDisk(int descriptor, const char* bytes, size_t size, int64_t offset) {
    const int status = WriteThrough(descriptor, bytes, size, offset);
    if (status == SQLITE_OK)
        std::ignore = sync_file_range(descriptor, offset, static_cast<off_t>(size), SYNC_FILE_RANGE_WRITE);
    return status;
}

/// What waits is written before the file is synced, truncated, unlocked or closed, and before a read of it that it
/// cannot serve itself; what is under way is waited for then too.
struct OpenFile : sqlite3_file {
    static constexpr size_t c_gathered = size_t{1} << 20;

    /// Writes what was gathered on another thread, and anything else here, each after the write before.
    struct Writer {
        OpenFile& file;

        int operator()(std::vector<char>& bytes, int64_t offset) const {
            return file.underWay.Send(bytes, offset,
                                      [descriptor = file.descriptor](const char* sent, size_t size, int64_t at) {
                                          return WriteOnToDisk(descriptor, sent, size, at);
                                      });
        }
        int operator()(const char* bytes, size_t size, int64_t offset) const {
            if (const int status = file.underWay.Wait())
                return status;
            return WriteOnToDisk(file.descriptor, bytes, size, offset);
        }
    };

    int descriptor;
    GatheredWrites pending{c_gathered};
    WriteUnderWay underWay;

    int Flush() {
        if (const int status = pending.Flush(Writer{*this}))
            return status;
        return underWay.Wait();
    }
};

OpenFile& Opened(sqlite3_file* file) {
    return *static_cast<OpenFile*>(file);
}

int Read(sqlite3_file* file, void* bytes, int size, sqlite3_int64 offset) {
    OpenFile& open = Opened(file);
    if (open.pending.Read(static_cast<char*>(bytes), size, offset))
        return SQLITE_OK;
    if (open.pending.Overlaps(size, offset) || open.underWay.Overlaps(size, offset)) {
        if (const int status = open.Flush())
            return status;
    }
    const ssize_t count = pread(open.descriptor, bytes, size, offset);
    if (count < 0)
        return KernelFailure::Kept(SQLITE_IOERR_READ);
    std::memset(static_cast<char*>(bytes) + count, 0, size - count);
    return count == size ? SQLITE_OK : SQLITE_IOERR_SHORT_READ;
}

int Write(sqlite3_file* file, const void* bytes, int size, sqlite3_int64 offset) {
    OpenFile& open = Opened(file);
    return open.pending.Add(static_cast<const char*>(bytes), size, offset, OpenFile::Writer{open});
}

int Flush(sqlite3_file* file) {
    return Opened(file).Flush();
}

int Size(sqlite3_file* file, sqlite3_int64* size) {
    const OpenFile& open = Opened(file);
    struct stat status {};
    if (fstat(open.descriptor, &status) != 0)
        return KernelFailure::Kept(SQLITE_IOERR_FSTAT);
    *size = status.st_size;
    for (const int64_t end :
         {open.pending.IsEmpty() ? 0 : open.pending.End(), open.underWay.IsEmpty() ? 0 : open.underWay.End()})
        *size = std::max<int64_t>(*size, end);
    return SQLITE_OK;
}

int Truncate(sqlite3_file* file, sqlite3_int64 size) {
    if (const int status = Flush(file))
        return status;
    return ftruncate(Opened(file).descriptor, size) == 0 ? SQLITE_OK : KernelFailure::Kept(SQLITE_IOERR_TRUNCATE);
}

int Close(sqlite3_file* file) {
    const int status = Flush(file);
    Opened(file).~OpenFile();
    return status;
}

constexpr sqlite3_io_methods c_methods{
    .iVersion = 1,
    .xClose = Close,
    .xRead = Read,
    .xWrite = Write,
    .xTruncate = Truncate,
    // The owner of the descriptor syncs it, when the file is whole.
    .xSync = [](sqlite3_file* file, int) { return Flush(file); },
    .xFileSize = Size,
    .xLock = [](sqlite3_file*, int) { return SQLITE_OK; },
    .xUnlock = [](sqlite3_file* file, int) { return Flush(file); },
    .xCheckReservedLock = [](sqlite3_file*, int* reserved) { return *reserved = 0; },
    .xFileControl = [](sqlite3_file*, int, void*) { return SQLITE_NOTFOUND; },
    .xSectorSize = [](sqlite3_file*) { return 0; },
    .xDeviceCharacteristics = [](sqlite3_file*) { return 0; },
};

sqlite3_vfs* Usual() {
    static sqlite3_vfs* const usual = sqlite3_vfs_find(GatheringFileSystem());
    return usual;
}

/// Temporary files, for sorting, are left to the file system of our named files, which tells how they fail.
int Open(sqlite3_vfs*, const char* name, sqlite3_file* file, int flags, int* outFlags) {
    if (!(flags & SQLITE_OPEN_MAIN_DB))
        return Usual()->xOpen(Usual(), name, file, flags, outFlags);
    new (file) OpenFile{{&c_methods}, static_cast<int>(ParseInteger(name).value_or(-1))};
    if (outFlags)
        *outFlags = flags;
    return SQLITE_OK;
}

int RegisterFileSystem() {
    static sqlite3_vfs fileSystem = *Usual();
    fileSystem.zName = c_fileSystemName;
    fileSystem.pAppData = nullptr;
    fileSystem.szOsFile = std::max(fileSystem.szOsFile, static_cast<int>(sizeof(OpenFile)));
    fileSystem.xOpen = Open;
    fileSystem.xDelete = [](sqlite3_vfs*, const char*, int) { return SQLITE_OK; };
    fileSystem.xAccess = [](sqlite3_vfs*, const char*, int, int* exists) { return *exists = 0; };
    fileSystem.xFullPathname = [](sqlite3_vfs*, const char* name, int size, char* full) {
        sqlite3_snprintf(size, full, "%s", name);
        return SQLITE_OK;
    };
    fileSystem.xGetLastError = KernelFailure::Last;
    return sqlite3_vfs_register(&fileSystem, false);
}

}  // namespace

NamelessFile::NamelessFile(std::filesystem::path path) : m_path(std::move(path)) {
    m_descriptor = open(m_path.parent_path().c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
    if (m_descriptor >= 0)
        return;
    // Some file systems only know files that have had a name. Those cannot be linked again, so the file need not lie
    // beside `path`: it is made in the temporary folder, where a process killed before the name goes leaves it to the
    // system rather than in the user's folder.
    const std::filesystem::path temporary = std::filesystem::temp_directory_path();
    String name = temporary / "kessaline-draft-XXXXXX";
    m_descriptor = mkostemp(name.data(), O_CLOEXEC);
    if (m_descriptor < 0)
        throw FileError("write in the folder", temporary);
    unlink(name.c_str());
}

NamelessFile::~NamelessFile() {
    close(m_descriptor);
}

String NamelessFile::Location() const {
    [[maybe_unused]] static const int registered = RegisterFileSystem();
    return Format("file:{}?vfs={}", m_descriptor, c_fileSystemName);
}

void NamelessFile::Sync() const {
    if (fdatasync(m_descriptor) != 0)
        throw FileError("write", m_path);
}

std::filesystem::path NamelessFile::Self() const {
    return Format("/proc/self/fd/{}", m_descriptor);
}

bool NamelessFile::Link(const std::filesystem::path& as) const {
    return linkat(AT_FDCWD, Self().c_str(), AT_FDCWD, (as.empty() ? m_path : as).c_str(), AT_SYMLINK_FOLLOW) == 0;
}

}  // namespace kessaline::gpkg
