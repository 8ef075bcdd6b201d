#include "host/data/gpkg/gathered_journal.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <map>
#include <mutex>
#include <new>
#include <string>
#include <tuple>

#include <dirent.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include "host/data/gpkg/gathered_writes.h"
#include "host/data/gpkg/kernel_failure.h"
#include "host/data/gpkg/logged_commit.h"
#include "host/data/gpkg/write_under_way.h"

namespace kessaline::gpkg {
namespace {

constexpr const char* c_fileSystemName = "kessaline-gathering";
/// The usual file system writes less than 128 KiB in one call.
constexpr size_t c_capacity = size_t{64} << 10;
/// How much of a journal or a database is sent on to the disk at a time.
constexpr int64_t c_sentOn = int64_t{4} << 20;
constexpr int c_notLookedFor = -2;

sqlite3_vfs* Usual() {
    static sqlite3_vfs* const usual = sqlite3_vfs_find(nullptr);
    return usual;
}

/// Calls a method of the usual file system, keeping what the kernel said when it fails.
template <class Method, class... Arguments>
int Usually(Method method, Arguments... arguments) {
    errno = 0;
    return KernelFailure::Kept(method(arguments...));
}

/// Our part of an open file; the usual file system's follows it in the same memory.
struct GatheredFile : sqlite3_file {
    sqlite3_file* usual;
    /// Of a journal, or of a file that only its connection sees and that goes when it is closed: what waits to be
    /// written.
    bool gathers = false, vanishes = false;
    GatheredWrites pending{c_capacity};
    /// Of a journal: what was gathered, on its way to the file on another thread.
    WriteUnderWay underWay;
    /// Of a journal: whether it has been synced since its transaction began. SQLite then writes a page of the
    /// database only once the journal that saves what the page held has been synced again, so what the journal
    /// holds back saves no page that the database is given.
    bool synced = false;
    /// Of a database: the name of its journal; of a journal: its own.
    std::string journal;
    /// Of a database: the lock that this connection holds on it.
    int level = SQLITE_LOCK_NONE;
    /// Of a journal: a descriptor of our own by which what is written is sent on to the disk at once, so that the
    /// syncs that SQLite asks for before it writes the database find most of the journal there. Journals are never
    /// locked, so closing it takes no lock away.
    int onToDisk = -1;
    /// Where the part of the journal that has not yet been sent on begins; of a database, how much has been written
    /// since its pages were last sent on.
    int64_t unsent = 0;
    /// Of a write-ahead log: its name.
    std::string log;
    /// Of a database: its name, and the descriptor by which the usual file system holds it once it is looked for.
    std::string database;
    int heldBy = c_notLookedFor;
    /// Of a database that this connection has locked for itself, as it does to write its pages: those that SQLite
    /// writes one by one, mostly in the order of the file, gathered. No other connection reads the file meanwhile,
    /// and they are written before anything else reaches it. A commit then takes a few calls of the kernel where it
    /// took one for each page, in the short time in which a run that is killed leaves the journal to be played back.
    GatheredWrites pages{c_capacity};

    int WritePages(const char* bytes, size_t size, int64_t offset) {
        const int status = Usually(usual->pMethods->xWrite, usual, bytes, static_cast<int>(size), offset);
        if (status == SQLITE_OK)
            SendDatabaseOn(static_cast<int>(size));
        return status;
    }
    int FlushPages() {
        return pages.Flush(
            [this](const char* bytes, size_t size, int64_t offset) { return WritePages(bytes, size, offset); });
    }
    /// Whether its pages may wait: a database locked for this connection alone, which SQLite does not read through a
    /// mapping of the file that would not show them.
    bool GathersPages() {
        if (database.empty() || level < SQLITE_LOCK_EXCLUSIVE)
            return false;
        sqlite3_int64 mapped = -1;
        return usual->pMethods->xFileControl(usual, SQLITE_FCNTL_MMAP_SIZE, &mapped) == SQLITE_OK && mapped == 0;
    }

    int WriteThrough(const char* bytes, size_t size, int64_t offset) {
        const int status = Usually(usual->pMethods->xWrite, usual, bytes, static_cast<int>(size), offset);
        if (status != SQLITE_OK || onToDisk < 0)
            return status;
        // Sent in large parts, each of which the kernel places on the disk in one piece; what is written again
        // behind them, such as the journal's header, waits for the sync.
        const int64_t end = offset + static_cast<int64_t>(size);
        if (end - unsent >= c_sentOn) {
            std::ignore = sync_file_range(onToDisk, unsent, end - unsent, SYNC_FILE_RANGE_WRITE);
            unsent = end;
        }
        return status;
    }

    /// Writes what was gathered on another thread, and anything else here, each after the write before.
    struct Writer {
        GatheredFile& file;

        int operator()(std::vector<char>& bytes, int64_t offset) const {
            return file.underWay.Send(bytes, offset, [&file = file](const char* sent, size_t size, int64_t at) {
                return file.WriteThrough(sent, size, at);
            });
        }
        int operator()(const char* bytes, size_t size, int64_t offset) const {
            if (const int status = file.underWay.Wait())
                return status;
            return file.WriteThrough(bytes, size, offset);
        }
    };

    /// Writes what waits, and waits for what is under way.
    int Flush() {
        if (const int status = pending.Flush(Writer{*this}))
            return status;
        return underWay.Wait();
    }

    /// A database is written only once the journal that saves what its pages held has been synced, so they can go on
    /// to the disk at once, and the sync of the commit waits for little.
    void SendDatabaseOn(int written);

    /// Of a database: `c_keepRoom`.
    int KeepRoom(int64_t size);
};

/// The descriptor by which this process holds the file at `path`, when it holds it by one alone: then it is the one of
/// the usual file system's open file, which lasts as long as that does. A descriptor of our own would not do: closing
/// it drops every lock that this process holds on the file, whereas SQLite keeps its own open until they are let go.
int SoleDescriptorOf(const std::string& path) {
    struct stat named {};
    DIR* listing = stat(path.c_str(), &named) == 0 ? opendir("/proc/self/fd") : nullptr;
    if (!listing)
        return -1;
    int found = -1, count = 0;
    while (const dirent* entry = readdir(listing)) {
        int descriptor = -1;
        const char* end = entry->d_name + std::char_traits<char>::length(entry->d_name);
        struct stat held {};
        if (std::from_chars(entry->d_name, end, descriptor).ptr == end && descriptor != dirfd(listing) &&
            fstat(descriptor, &held) == 0 && held.st_dev == named.st_dev && held.st_ino == named.st_ino) {
            found = descriptor;
            ++count;
        }
    }
    closedir(listing);
    return count == 1 ? found : -1;
}

void GatheredFile::SendDatabaseOn(int written) {
    unsent += written;
    if (database.empty() || unsent < c_sentOn)
        return;
    unsent = 0;
    if (heldBy == c_notLookedFor)
        heldBy = SoleDescriptorOf(database);
    if (heldBy >= 0)
        std::ignore = sync_file_range(heldBy, 0, 0, SYNC_FILE_RANGE_WRITE);
}

int GatheredFile::KeepRoom(int64_t size) {
    if (database.empty())
        return SQLITE_NOTFOUND;
    if (heldBy == c_notLookedFor)
        heldBy = SoleDescriptorOf(database);
    struct stat status {};
    if (heldBy < 0 || fstat(heldBy, &status) != 0 || status.st_size >= size ||
        fallocate(heldBy, FALLOC_FL_KEEP_SIZE, status.st_size, size - status.st_size) == 0)
        return SQLITE_OK;
    const int error = errno;
    return error == ENOSPC || error == EDQUOT ? KernelFailure::Kept(SQLITE_FULL, error) : SQLITE_OK;
}

GatheredFile& Gathered(sqlite3_file* file) {
    return *static_cast<GatheredFile*>(file);
}

/// The journals that are open, by name, so that a database flushes its own before it is written or its locks change.
class OpenJournals {
public:
    void Add(GatheredFile& journal) {
        const std::lock_guard lock(m_mutex);
        m_open[journal.journal] = &journal;
    }
    void Remove(const GatheredFile& journal) {
        const std::lock_guard lock(m_mutex);
        if (const auto found = m_open.find(journal.journal); found != m_open.end() && found->second == &journal)
            m_open.erase(found);
    }
    /// Only the connection that holds the database's reserved lock, or a stronger one, has a journal open, and it
    /// alone flushes it, on its own thread. Before a write of the database, a journal that has been synced since its
    /// transaction began is left as it is.
    int Flush(const std::string& name, bool forWrite = false) {
        GatheredFile* journal = nullptr;
        {
            const std::lock_guard lock(m_mutex);
            if (const auto found = m_open.find(name); found != m_open.end())
                journal = found->second;
        }
        return journal && !(forWrite && journal->synced) ? journal->Flush() : SQLITE_OK;
    }

private:
    std::mutex m_mutex;
    std::map<std::string, GatheredFile*> m_open;
};

OpenJournals& Journals() {
    static OpenJournals journals;
    return journals;
}

/// Before anything that another process or a later reader could see, what a journal holds back is written; before a
/// write of its database, only what a journal that SQLite does not sync holds back.
int Settle(GatheredFile& file, bool forWrite = false) {
    if (file.gathers)
        return file.Flush();
    if (!forWrite) {
        if (const int status = file.FlushPages())
            return status;
    }
    if (file.journal.empty() || file.level < SQLITE_LOCK_RESERVED)
        return SQLITE_OK;
    return Journals().Flush(file.journal, forWrite);
}

int Close(sqlite3_file* file) {
    GatheredFile& gathered = Gathered(file);
    // What would be written into a file that goes now need not be.
    if (gathered.vanishes)
        gathered.pending.Discard();
    const int flushed = Settle(gathered);
    if (gathered.gathers && !gathered.vanishes)
        Journals().Remove(gathered);
    if (gathered.onToDisk >= 0)
        close(gathered.onToDisk);
    sqlite3_file* usual = gathered.usual;
    gathered.~GatheredFile();
    const int closed = usual->pMethods ? Usually(usual->pMethods->xClose, usual) : SQLITE_OK;
    return flushed != SQLITE_OK ? flushed : closed;
}

int Read(sqlite3_file* file, void* bytes, int size, sqlite3_int64 offset) {
    GatheredFile& gathered = Gathered(file);
    if (gathered.gathers) {
        if (gathered.pending.Read(static_cast<char*>(bytes), static_cast<size_t>(size), offset))
            return SQLITE_OK;
        if (const int status = gathered.Flush())
            return status;
    } else if (!gathered.pages.IsEmpty()) {
        if (gathered.pages.Read(static_cast<char*>(bytes), static_cast<size_t>(size), offset))
            return SQLITE_OK;
        if (const int status = gathered.FlushPages())
            return status;
    }
    return Usually(gathered.usual->pMethods->xRead, gathered.usual, bytes, size, offset);
}

int Write(sqlite3_file* file, const void* bytes, int size, sqlite3_int64 offset) {
    GatheredFile& gathered = Gathered(file);
    if (!gathered.log.empty()) {
        if (const int status = NoteLogWrite(gathered.log, gathered.usual, bytes, size, offset))
            return status;
    }
    if (!gathered.gathers) {
        if (const int status = Settle(gathered, true))
            return status;
        const auto through = [&gathered](const char* written, size_t length, int64_t at) {
            return gathered.WritePages(written, length, at);
        };
        if (gathered.GathersPages())
            return gathered.pages.Add(static_cast<const char*>(bytes), static_cast<size_t>(size), offset, through);
        if (const int status = gathered.FlushPages())
            return status;
        return through(static_cast<const char*>(bytes), static_cast<size_t>(size), offset);
    }
    // A transaction begins with the journal's header.
    if (offset == 0)
        gathered.synced = false;
    return gathered.pending.Add(static_cast<const char*>(bytes), static_cast<size_t>(size), offset,
                                GatheredFile::Writer{gathered});
}

int Truncate(sqlite3_file* file, sqlite3_int64 size) {
    GatheredFile& gathered = Gathered(file);
    if (const int status = Settle(gathered))
        return status;
    gathered.unsent = std::min<int64_t>(gathered.unsent, size);
    gathered.synced = false;
    return Usually(gathered.usual->pMethods->xTruncate, gathered.usual, size);
}

int Sync(sqlite3_file* file, int flags) {
    GatheredFile& gathered = Gathered(file);
    if (const int status = Settle(gathered))
        return status;
    const int status = Usually(gathered.usual->pMethods->xSync, gathered.usual, flags);
    gathered.synced = gathered.gathers && status == SQLITE_OK;
    return status;
}

int FileSize(sqlite3_file* file, sqlite3_int64* size) {
    GatheredFile& gathered = Gathered(file);
    if (const int status = Settle(gathered))
        return status;
    return Usually(gathered.usual->pMethods->xFileSize, gathered.usual, size);
}

int Lock(sqlite3_file* file, int level) {
    GatheredFile& gathered = Gathered(file);
    if (const int status = Settle(gathered))
        return status;
    const int status = Usually(gathered.usual->pMethods->xLock, gathered.usual, level);
    if (status == SQLITE_OK)
        gathered.level = std::max(gathered.level, level);
    return status;
}

int Unlock(sqlite3_file* file, int level) {
    GatheredFile& gathered = Gathered(file);
    if (const int status = Settle(gathered))
        return status;
    const int status = Usually(gathered.usual->pMethods->xUnlock, gathered.usual, level);
    if (status == SQLITE_OK)
        gathered.level = std::min(gathered.level, level);
    return status;
}

int CheckReservedLock(sqlite3_file* file, int* reserved) {
    sqlite3_file* usual = Gathered(file).usual;
    return usual->pMethods->xCheckReservedLock(usual, reserved);
}

int FileControl(sqlite3_file* file, int operation, void* argument) {
    GatheredFile& gathered = Gathered(file);
    if (const int status = Settle(gathered))
        return status;
    if (operation == c_keepRoom)
        return gathered.KeepRoom(*static_cast<sqlite3_int64*>(argument));
    return Usually(gathered.usual->pMethods->xFileControl, gathered.usual, operation, argument);
}

int SectorSize(sqlite3_file* file) {
    sqlite3_file* usual = Gathered(file).usual;
    return usual->pMethods->xSectorSize(usual);
}

int DeviceCharacteristics(sqlite3_file* file) {
    sqlite3_file* usual = Gathered(file).usual;
    return usual->pMethods->xDeviceCharacteristics(usual);
}

int ShmMap(sqlite3_file* file, int region, int size, int extend, void volatile** mapped) {
    sqlite3_file* usual = Gathered(file).usual;
    return usual->pMethods->xShmMap(usual, region, size, extend, mapped);
}

int ShmLock(sqlite3_file* file, int offset, int count, int flags) {
    sqlite3_file* usual = Gathered(file).usual;
    return usual->pMethods->xShmLock(usual, offset, count, flags);
}

void ShmBarrier(sqlite3_file* file) {
    sqlite3_file* usual = Gathered(file).usual;
    usual->pMethods->xShmBarrier(usual);
}

int ShmUnmap(sqlite3_file* file, int deleteFlag) {
    sqlite3_file* usual = Gathered(file).usual;
    return usual->pMethods->xShmUnmap(usual, deleteFlag);
}

int Fetch(sqlite3_file* file, sqlite3_int64 offset, int size, void** page) {
    GatheredFile& gathered = Gathered(file);
    if (const int status = Settle(gathered))
        return status;
    return Usually(gathered.usual->pMethods->xFetch, gathered.usual, offset, size, page);
}

int Unfetch(sqlite3_file* file, sqlite3_int64 offset, void* page) {
    sqlite3_file* usual = Gathered(file).usual;
    return usual->pMethods->xUnfetch(usual, offset, page);
}

constexpr auto c_close = Guarded<Close>::Call;
constexpr auto c_read = Guarded<Read>::Call;
constexpr auto c_write = Guarded<Write>::Call;
constexpr auto c_truncate = Guarded<Truncate>::Call;
constexpr auto c_sync = Guarded<Sync>::Call;
constexpr auto c_fileSize = Guarded<FileSize>::Call;
constexpr auto c_lock = Guarded<Lock>::Call;
constexpr auto c_unlock = Guarded<Unlock>::Call;
constexpr auto c_fileControl = Guarded<FileControl>::Call;

/// The methods of the usual file system's files, one version at most 3, each passing through ours.
const sqlite3_io_methods* MethodsFor(const sqlite3_io_methods& usual) {
    static const sqlite3_io_methods c_versions[] = {
        {1, c_close, c_read, c_write, c_truncate, c_sync, c_fileSize, c_lock, c_unlock, CheckReservedLock,
         c_fileControl, SectorSize, DeviceCharacteristics, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
        {2, c_close, c_read, c_write, c_truncate, c_sync, c_fileSize, c_lock, c_unlock, CheckReservedLock,
         c_fileControl, SectorSize, DeviceCharacteristics, ShmMap, ShmLock, ShmBarrier, ShmUnmap, nullptr, nullptr},
        {3, c_close, c_read, c_write, c_truncate, c_sync, c_fileSize, c_lock, c_unlock, CheckReservedLock,
         c_fileControl, SectorSize, DeviceCharacteristics, ShmMap, ShmLock, ShmBarrier, ShmUnmap, Guarded<Fetch>::Call,
         Unfetch},
    };
    return &c_versions[std::clamp(usual.iVersion, 1, 3) - 1];
}

int Open(sqlite3_vfs*, const char* name, sqlite3_file* file, int flags, int* outFlags) {
    auto* gathered = new (file) GatheredFile{};
    gathered->pMethods = nullptr;
    gathered->usual = reinterpret_cast<sqlite3_file*>(reinterpret_cast<char*>(file) + sizeof(GatheredFile));
    gathered->usual->pMethods = nullptr;
    const int status = Usually(Usual()->xOpen, Usual(), name, gathered->usual, flags, outFlags);
    if (status != SQLITE_OK || !gathered->usual->pMethods) {
        // SQLite calls no method of a file that did not open, but the usual one may need its close.
        const sqlite3_io_methods* usual = gathered->usual->pMethods;
        sqlite3_file* const own = gathered->usual;
        gathered->~GatheredFile();
        if (usual)
            usual->xClose(own);
        file->pMethods = nullptr;
        return status != SQLITE_OK ? status : SQLITE_CANTOPEN;
    }
    gathered->pMethods = MethodsFor(*gathered->usual->pMethods);
    if (name && (flags & SQLITE_OPEN_MAIN_JOURNAL)) {
        gathered->gathers = true;
        gathered->journal = name;
        gathered->onToDisk = open(name, O_RDONLY | O_CLOEXEC);
        Journals().Add(*gathered);
    } else if ((flags & SQLITE_OPEN_DELETEONCLOSE) && (flags & (SQLITE_OPEN_TEMP_DB | SQLITE_OPEN_TEMP_JOURNAL |
                                                                SQLITE_OPEN_SUBJOURNAL | SQLITE_OPEN_TRANSIENT_DB))) {
        // Such as the copy that VACUUM makes.
        gathered->gathers = gathered->vanishes = true;
    } else if (name && (flags & SQLITE_OPEN_WAL)) {
        gathered->log = name;
    } else if (name && (flags & SQLITE_OPEN_MAIN_DB)) {
        gathered->database = name;
        gathered->journal = gathered->database + "-journal";
    }
    return SQLITE_OK;
}

/// The journals that `KeptJournal`s keep, and where, by their names.
struct KeptJournals {
    std::mutex mutex;
    std::map<std::string, std::string> kept;
};

KeptJournals& Kept() {
    static KeptJournals kept;
    return kept;
}

/// Syncs the folder of `path`, so that a name given or taken there lasts.
int SyncFolderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    const std::string folder =
        slash == std::string::npos ? std::string(".") : path.substr(0, std::max<size_t>(slash, 1));
    const int descriptor = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0)
        return KernelFailure::Kept(SQLITE_IOERR_DIR_FSYNC, errno);
    const int status = fsync(descriptor) == 0 ? SQLITE_OK : KernelFailure::Kept(SQLITE_IOERR_DIR_FSYNC, errno);
    close(descriptor);
    return status;
}

int Delete(sqlite3_vfs*, const char* name, int sync) {
    std::string kept;
    {
        KeptJournals& journals = Kept();
        const std::lock_guard lock(journals.mutex);
        if (const auto found = name ? journals.kept.find(name) : journals.kept.end(); found != journals.kept.end()) {
            kept = std::move(found->second);
            journals.kept.erase(found);
        }
    }
    if (kept.empty())
        return Usually(Usual()->xDelete, Usual(), name, sync);
    if (rename(name, kept.c_str()) != 0)
        return KernelFailure::Kept(SQLITE_IOERR_DELETE, errno);
    if (const int status = SyncFolderOf(kept))
        return status;
    return SyncFolderOf(name);
}

int Register() {
    static sqlite3_vfs fileSystem = *Usual();
    fileSystem.szOsFile = static_cast<int>(sizeof(GatheredFile)) + Usual()->szOsFile;
    fileSystem.zName = c_fileSystemName;
    fileSystem.pAppData = nullptr;
    fileSystem.xOpen = Guarded<Open>::Call;
    fileSystem.xDelete = Guarded<Delete>::Call;
    fileSystem.xAccess = [](sqlite3_vfs*, const char* name, int flags, int* result) {
        return Usually(Usual()->xAccess, Usual(), name, flags, result);
    };
    fileSystem.xFullPathname = [](sqlite3_vfs*, const char* name, int size, char* full) {
        return Usually(Usual()->xFullPathname, Usual(), name, size, full);
    };
    fileSystem.xGetLastError = KernelFailure::Last;
    return sqlite3_vfs_register(&fileSystem, false);
}

}  // namespace

KeptJournal::KeptJournal(std::string journal, std::string kept) : m_journal(std::move(journal)) {
    KeptJournals& journals = Kept();
    const std::lock_guard lock(journals.mutex);
    journals.kept[m_journal] = std::move(kept);
}

KeptJournal::~KeptJournal() {
    KeptJournals& journals = Kept();
    const std::lock_guard lock(journals.mutex);
    journals.kept.erase(m_journal);
}

const char* GatheringFileSystem() {
    [[maybe_unused]] static const int registered = Register();
    return c_fileSystemName;
}

}  // namespace kessaline::gpkg
