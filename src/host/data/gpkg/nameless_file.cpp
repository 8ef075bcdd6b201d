#include "host/data/gpkg/nameless_file.h"

#include <cstring>

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include "host/data/files/file.h"

namespace kessaline::gpkg {
namespace {

/// SQLite opens files by name only, so this file system of ours takes the number of a descriptor for a name.
constexpr const char* c_fileSystemName = "kessaline-descriptor";

struct OpenFile : sqlite3_file {
    int descriptor;
};

int DescriptorOf(sqlite3_file* file) {
    return static_cast<OpenFile*>(file)->descriptor;
}

int Read(sqlite3_file* file, void* bytes, int size, sqlite3_int64 offset) {
    const ssize_t count = pread(DescriptorOf(file), bytes, size, offset);
    if (count < 0)
        return SQLITE_IOERR_READ;
    std::memset(static_cast<char*>(bytes) + count, 0, size - count);
    return count == size ? SQLITE_OK : SQLITE_IOERR_SHORT_READ;
}

int Write(sqlite3_file* file, const void* bytes, int size, sqlite3_int64 offset) {
    for (ssize_t done = 0, count = 0; done < size; done += count) {
        count = pwrite(DescriptorOf(file), static_cast<const char*>(bytes) + done, size - done, offset + done);
        if (count <= 0)
            return errno == ENOSPC ? SQLITE_FULL : SQLITE_IOERR_WRITE;
    }
    return SQLITE_OK;
}

int Size(sqlite3_file* file, sqlite3_int64* size) {
    struct stat status {};
    const bool known = fstat(DescriptorOf(file), &status) == 0;
    *size = status.st_size;
    return known ? SQLITE_OK : SQLITE_IOERR_FSTAT;
}

constexpr sqlite3_io_methods c_methods{
    .iVersion = 1,
    .xClose = [](sqlite3_file*) { return SQLITE_OK; },
    .xRead = Read,
    .xWrite = Write,
    .xTruncate = [](sqlite3_file* file,
                    sqlite3_int64 size) { return ftruncate(DescriptorOf(file), size) == 0 ? SQLITE_OK : SQLITE_IOERR; },
    .xSync = [](sqlite3_file*, int) { return SQLITE_OK; },
    .xFileSize = Size,
    .xLock = [](sqlite3_file*, int) { return SQLITE_OK; },
    .xUnlock = [](sqlite3_file*, int) { return SQLITE_OK; },
    .xCheckReservedLock = [](sqlite3_file*, int* reserved) { return *reserved = 0; },
    .xFileControl = [](sqlite3_file*, int, void*) { return SQLITE_NOTFOUND; },
    .xSectorSize = [](sqlite3_file*) { return 0; },
    .xDeviceCharacteristics = [](sqlite3_file*) { return 0; },
};

/// Temporary files, for sorting, are left to the usual file system.
int Open(sqlite3_vfs*, const char* name, sqlite3_file* file, int flags, int* outFlags) {
    sqlite3_vfs* usual = sqlite3_vfs_find(nullptr);
    if (!(flags & SQLITE_OPEN_MAIN_DB))
        return usual->xOpen(usual, name, file, flags, outFlags);
    *static_cast<OpenFile*>(file) = {{&c_methods}, static_cast<int>(ParseInteger(name).value_or(-1))};
    if (outFlags)
        *outFlags = flags;
    return SQLITE_OK;
}

int RegisterFileSystem() {
    static sqlite3_vfs fileSystem = *sqlite3_vfs_find(nullptr);
    fileSystem.zName = c_fileSystemName;
    fileSystem.xOpen = Open;
    fileSystem.xDelete = [](sqlite3_vfs*, const char*, int) { return SQLITE_OK; };
    fileSystem.xAccess = [](sqlite3_vfs*, const char*, int, int* exists) { return *exists = 0; };
    fileSystem.xFullPathname = [](sqlite3_vfs*, const char* name, int size, char* full) {
        sqlite3_snprintf(size, full, "%s", name);
        return SQLITE_OK;
    };
    return sqlite3_vfs_register(&fileSystem, false);
}

}  // namespace

NamelessFile::NamelessFile(std::filesystem::path path) : m_path(std::move(path)) {
    m_descriptor = open(m_path.parent_path().c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
    if (m_descriptor >= 0)
        return;
    // Some file systems only know files that have had a name. Those cannot be linked again.
    String name = m_path.parent_path() / ".kessaline-XXXXXX";
    m_descriptor = mkostemp(name.data(), O_CLOEXEC);
    if (m_descriptor < 0)
        throw FileError("write in the folder", m_path.parent_path());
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

bool NamelessFile::Link() const {
    const String self = Format("/proc/self/fd/{}", m_descriptor);
    return linkat(AT_FDCWD, self.c_str(), AT_FDCWD, m_path.c_str(), AT_SYMLINK_FOLLOW) == 0;
}

}  // namespace kessaline::gpkg
