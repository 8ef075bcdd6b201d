#include "host/data/gdal/direct_files.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include <cpl_error.h>
#include <cpl_vsi_virtual.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/parallel.h"

namespace kessaline {
namespace {

/// Our names are the prefix followed by the absolute local path, whose first slash ends the handler's prefix.
constexpr StringView c_prefix = c_directFilePrefix;
constexpr const char* c_handlerPrefix = "/vsikessaline_direct/";

/// The local path that a name of ours stands for.
String LocalPath(const char* name) {
    const StringView text(name);
    return String(text.starts_with(c_prefix) ? text.substr(c_prefix.size()) : text);
}

/// How often a file has been written through any of the handles of the process that have it open, so that a page
/// that one handle keeps is read again where another has written since.
using Writes = std::atomic<uint64_t>;

/// The writes of blocks of cells that go on behind the thread that hands them over: GDAL's writer of a .tif hands
/// over each block as it is made, and the kernel's copying of it into the file, most of that thread's time, overlaps
/// with the making of the next. They are written in the order given, by one thread at a time; whatever else is asked
/// of the file waits for them first, and after a write that failed every write and the file's closing fail.
class WritesBehind {
public:
    WritesBehind() : m_share(1) {}
    WritesBehind(const WritesBehind&) = delete;
    WritesBehind& operator=(const WritesBehind&) = delete;
    ~WritesBehind() { Finish(); }

    /// Writes `size` bytes at `offset` of `file`, behind the caller where it can, else here. False, with errno set,
    /// where this or an earlier write failed.
    bool Add(int file, const char* bytes, size_t size, off_t offset) {
        const std::unique_lock lock(m_mutex);
        if (m_failure != 0) {
            errno = m_failure;
            return false;
        }
        // A write over one under way waits for it, so that the later bytes are the ones kept.
        const off_t end = offset + static_cast<off_t>(size);
        if (std::ranges::any_of(m_underWay, [&](const UnderWay& other) {
                return other.offset < end && offset < other.offset + static_cast<off_t>(other.bytes->size());
            }))
            FinishLocked();
        while (!m_underWay.empty() && m_heldBytes + size > c_mostHeldBytes)
            FinishFirstLocked();
        try {
            auto held = std::make_shared<std::vector<char>>(TakeBuffer());
            held->assign(bytes, bytes + size);
            // Kept before it is handed on, so that no write goes on unknown to `Finish`.
            m_underWay.push_back({nullptr, held, offset});
            try {
                m_underWay.back().work = m_share.Start([this, file, held, offset] {
                    if (!WriteWhole(file, held->data(), held->size(), offset))
                        m_lateFailure.store(errno == 0 ? EIO : errno);
                });
            } catch (...) {
                m_underWay.pop_back();
                throw;
            }
        } catch (const std::exception&) {
            // No room in memory for another block or a thread: this one is written here, after those before it.
            FinishLocked();
            if (m_failure != 0 || !WriteWhole(file, bytes, size, offset))
                return Fail();
            m_end = std::max(m_end, end);
            return true;
        }
        m_heldBytes += size;
        m_end = std::max(m_end, end);
        return true;
    }

    /// Waits until every write added is done. False, with errno set, where one failed.
    bool Finish() {
        const std::unique_lock lock(m_mutex);
        FinishLocked();
        if (m_failure != 0)
            errno = m_failure;
        return m_failure == 0;
    }

    /// The end of the file that the writes added leave, at least.
    off_t End() const {
        const std::unique_lock lock(m_mutex);
        return m_end;
    }

    /// After the file was cut to `size`, which its writes were all done before.
    void Cut(off_t size) {
        const std::unique_lock lock(m_mutex);
        m_end = size;
    }

    /// Writes all of `size` bytes at `offset`, as the kernel takes them; false, with errno set, where it fails.
    static bool WriteWhole(int file, const char* bytes, size_t size, off_t offset) {
        size_t written = 0;
        while (written < size) {
            const ssize_t done = pwrite(file, bytes + written, size - written, offset + static_cast<off_t>(written));
            if (done < 0 && errno == EINTR)
                continue;
            if (done <= 0) {
                if (done == 0)
                    errno = ENOSPC;
                return false;
            }
            written += static_cast<size_t>(done);
        }
        return true;
    }

private:
    struct UnderWay {
        std::shared_ptr<ThreadShare::Work> work;
        std::shared_ptr<std::vector<char>> bytes;
        off_t offset = 0;
    };

    /// Blocks written are not let go of, so that the next ones need no fresh memory, whose every page costs the kernel
    /// a fault and a clearing.
    std::vector<char> TakeBuffer() {
        if (m_free.empty())
            return {};
        std::vector<char> buffer = std::move(m_free.back());
        m_free.pop_back();
        return buffer;
    }

    void FinishFirstLocked() {
        UnderWay first = std::move(m_underWay.front());
        m_underWay.pop_front();
        ThreadShare::Wait(*first.work);
        m_heldBytes -= first.bytes->size();
        if (const int failure = m_lateFailure.load(); failure != 0 && m_failure == 0)
            m_failure = failure;
        if (first.bytes.use_count() == 1 && m_free.size() < c_mostHeldBytes / std::max<size_t>(first.bytes->size(), 1))
            m_free.push_back(std::move(*first.bytes));
    }

    void FinishLocked() {
        while (!m_underWay.empty())
            FinishFirstLocked();
    }

    bool Fail() {
        if (m_failure == 0)
            m_failure = errno == 0 ? EIO : errno;
        errno = m_failure;
        return false;
    }

    static constexpr size_t c_mostHeldBytes = size_t{4} << 20;
    ThreadShare m_share;
    mutable std::mutex m_mutex;
    std::deque<UnderWay> m_underWay;
    std::vector<std::vector<char>> m_free;
    size_t m_heldBytes = 0;
    off_t m_end = 0;
    int m_failure = 0;
    std::atomic<int> m_lateFailure{0};
};

/// What every handle of a file shares.
struct SharedFile {
    Writes writes{0};
    WritesBehind behind;
};

/// Those of the file open as `file`, or at `path` where `file` is below 0; none for a path that is no file.
std::shared_ptr<SharedFile> SharedFileOf(int file, const char* path = nullptr) {
    struct stat status {};
    if (file >= 0 ? fstat(file, &status) != 0 : stat(path, &status) != 0)
        return file >= 0 ? std::make_shared<SharedFile>() : nullptr;
    static std::mutex mutex;
    static std::map<std::pair<dev_t, ino_t>, std::weak_ptr<SharedFile>> shared;
    const std::scoped_lock lock(mutex);
    std::erase_if(shared, [](const auto& entry) { return entry.second.expired(); });
    if (file < 0) {
        const auto found = shared.find({status.st_dev, status.st_ino});
        return found == shared.end() ? nullptr : found->second.lock();
    }
    std::weak_ptr<SharedFile>& known = shared[{status.st_dev, status.st_ino}];
    std::shared_ptr<SharedFile> own = known.lock();
    if (!own) {
        own = std::make_shared<SharedFile>();
        known = own;
    }
    return own;
}

/// A local file read and written at a position of its own, each call of GDAL's one call of the kernel, but for small
/// reads: the format library reads a file's header and directory a few bytes at a time, several times over as it
/// writes a new one and reads it back, which one page kept at hand serves. The page is read again where another handle
/// of the process has written the file since it was read.
class DirectFile final : public VSIVirtualHandle {
public:
    explicit DirectFile(int file) : m_file(file), m_shared(SharedFileOf(file)), m_writes(&m_shared->writes) {}
    ~DirectFile() override { DirectFile::Close(); }

    int Seek(vsi_l_offset offset, int whence) override {
        m_isAtEnd = false;
        if (whence == SEEK_SET) {
            m_position = offset;
        } else if (whence == SEEK_CUR) {
            m_position += offset;
        } else {
            struct stat status {};
            if (fstat(m_file, &status) != 0)
                return -1;
            // The file ends where the writes still under way leave it.
            m_position = static_cast<vsi_l_offset>(std::max(status.st_size, m_shared->behind.End())) + offset;
        }
        return 0;
    }

    vsi_l_offset Tell() override { return m_position; }

    size_t Read(void* buffer, size_t size, size_t count) override {
        if (size == 0 || count == 0)
            return 0;
        const size_t read = ReadSmall(buffer, size * count, m_position);
        m_position += read;
        if (read < size * count)
            m_isAtEnd = true;
        return read / size;
    }

    size_t Write(const void* buffer, size_t size, size_t count) override {
        if (size == 0 || count == 0)
            return 0;
        const auto* bytes = static_cast<const char*>(buffer);
        const uint64_t before = m_writes->load();
        const size_t whole = size * count;
        size_t written = 0;
        if (whole >= c_writtenBehind) {
            if (m_shared->behind.Add(m_file, bytes, whole, static_cast<off_t>(m_position)))
                written = whole;
        } else if (m_shared->behind.Finish()) {
            while (written < whole) {
                const ssize_t done =
                    pwrite(m_file, bytes + written, whole - written, static_cast<off_t>(m_position + written));
                if (done < 0 && errno == EINTR)
                    continue;
                if (done <= 0)
                    break;
                written += static_cast<size_t>(done);
            }
        }
        // The page stays only where no other handle wrote before this write was counted.
        if (m_writes->fetch_add(1) == before && m_pageWrites == before) {
            KeepPageWritten(bytes, written, m_position);
            m_pageWrites = before + 1;
        } else {
            m_page.clear();
        }
        m_position += written;
        return written / size;
    }

    int Eof() override { return m_isAtEnd ? 1 : 0; }

    int Flush() override { return m_shared->behind.Finish() ? 0 : -1; }

    int Close() override {
        if (m_file < 0)
            return 0;
        // A write that failed behind the writer fails the closing, which the format library may not tell.
        const bool written = m_shared->behind.Finish();
        if (!written)
            CPLError(CE_Failure, CPLE_FileIO, "%s", strerror(errno));
        const int result = close(m_file);
        m_file = -1;
        return written ? result : -1;
    }

    int Truncate(vsi_l_offset size) override {
        m_page.clear();
        if (!m_shared->behind.Finish())
            return -1;
        const int result = ftruncate(m_file, static_cast<off_t>(size));
        m_shared->behind.Cut(static_cast<off_t>(size));
        m_writes->fetch_add(1);
        return result;
    }

    /// A handle that empties the file as it opens it writes it.
    void Emptied() { m_writes->fetch_add(1); }

    void* GetNativeFileDescriptor() override {
        m_shared->behind.Finish();
        return reinterpret_cast<void*>(static_cast<intptr_t>(m_file));
    }

    bool HasPRead() const override { return true; }

    size_t PRead(void* buffer, size_t size, vsi_l_offset offset) const override { return ReadAt(buffer, size, offset); }

private:
    size_t ReadAt(void* buffer, size_t size, vsi_l_offset offset) const {
        if (!m_shared->behind.Finish())
            return 0;
        auto* bytes = static_cast<char*>(buffer);
        size_t read = 0;
        while (read < size) {
            const ssize_t done = pread(m_file, bytes + read, size - read, static_cast<off_t>(offset + read));
            if (done < 0 && errno == EINTR)
                continue;
            if (done <= 0)
                break;
            read += static_cast<size_t>(done);
        }
        return read;
    }

    /// Reads less than a page from the page kept, which is read first where it is another.
    size_t ReadSmall(void* buffer, size_t size, vsi_l_offset offset) {
        if (size >= c_page)
            return ReadAt(buffer, size, offset);
        const vsi_l_offset start = offset / c_page * c_page;
        if (const uint64_t writes = m_writes->load();
            m_page.empty() || m_pageStart != start || m_pageWrites != writes) {
            m_page.resize(c_page);
            m_page.resize(ReadAt(m_page.data(), c_page, start));
            m_pageStart = start;
            m_pageWrites = writes;
        }
        // What lies beyond the page, or beyond the end of the file as the page was read, is read as it stands.
        if (offset + size > m_pageStart + m_page.size())
            return ReadAt(buffer, size, offset);
        std::memcpy(buffer, m_page.data() + (offset - m_pageStart), size);
        return size;
    }

    /// Keeps the page kept as the file now holds it, after `size` bytes were written at `offset`.
    void KeepPageWritten(const char* bytes, size_t size, vsi_l_offset offset) {
        if (m_page.empty() || offset + size <= m_pageStart || offset >= m_pageStart + c_page)
            return;
        // A write that lengthens the file within the page leaves what it now holds to be read again.
        if (offset + size > m_pageStart + m_page.size() && m_page.size() < c_page) {
            m_page.clear();
            return;
        }
        const vsi_l_offset from = std::max(offset, m_pageStart);
        const vsi_l_offset to = std::min<vsi_l_offset>(offset + size, m_pageStart + m_page.size());
        std::memcpy(m_page.data() + (from - m_pageStart), bytes + (from - offset), to - from);
    }

    static constexpr size_t c_page = 4096;
    /// Writes of this size or more, blocks of cells, go on behind the writer.
    static constexpr size_t c_writtenBehind = size_t{64} << 10;
    int m_file;
    vsi_l_offset m_position = 0;
    bool m_isAtEnd = false;
    /// The page kept, from `m_pageStart`: shorter than a page where the file ended there as it was read.
    std::vector<char> m_page;
    vsi_l_offset m_pageStart = 0;
    std::shared_ptr<SharedFile> m_shared;
    Writes* m_writes;
    /// The count of writes before the page was read, or after this handle's own last write that it kept.
    uint64_t m_pageWrites = 0;
};

/// Our names of local files: the files are opened as `DirectFile`s, and all else is asked of the local path. Unlike
/// `InstallPagedAccess`'s files, which keep a few pages of small records at hand, these keep one, for the header: they
/// are for blocks of cells, which are written once, in pieces larger than such pages.
class DirectFiles final : public VSIFilesystemHandler {
public:
    VSIVirtualHandle* Open(const char* name, const char* access, bool setError, CSLConstList) override {
        const String path = LocalPath(name);
        const StringView mode(access);
        const bool both = mode.find('+') != StringView::npos;
        int flags = 0;
        if (mode.starts_with('r'))
            flags = both ? O_RDWR : O_RDONLY;
        else if (mode.starts_with('w'))
            flags = (both ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC;
        else
            // Appending, which GDAL's writers of rasters never ask for, goes by GDAL's own handler.
            return reinterpret_cast<VSIVirtualHandle*>(VSIFOpenExL(path.c_str(), access, setError));
        // A file emptied as it opens has what other handles still write put in first.
        if ((flags & O_TRUNC) != 0) {
            if (const std::shared_ptr<SharedFile> shared = SharedFileOf(-1, path.c_str()))
                shared->behind.Finish();
        }
        const int file = open(path.c_str(), flags | O_CLOEXEC, 0666);
        if (file < 0) {
            if (setError)
                VSIError(VSIE_FileError, "%s: %s", path.c_str(), strerror(errno));
            return nullptr;
        }
        auto* opened = new DirectFile(file);
        if ((flags & O_TRUNC) != 0)
            opened->Emptied();
        return opened;
    }

    int Stat(const char* name, VSIStatBufL* status, int flags) override {
        const String path = LocalPath(name);
        // The size of a file that is being written is that which its writes under way leave.
        if (const std::shared_ptr<SharedFile> shared = SharedFileOf(-1, path.c_str()))
            shared->behind.Finish();
        return VSIStatExL(path.c_str(), status, flags);
    }
    int Unlink(const char* name) override { return VSIUnlink(LocalPath(name).c_str()); }
    int Mkdir(const char* name, long mode) override { return VSIMkdir(LocalPath(name).c_str(), mode); }
    int Rmdir(const char* name) override { return VSIRmdir(LocalPath(name).c_str()); }
    char** ReadDirEx(const char* name, int most) override { return VSIReadDirEx(LocalPath(name).c_str(), most); }
    int Rename(const char* from, const char* to) override {
        return VSIRename(LocalPath(from).c_str(), LocalPath(to).c_str());
    }
    GIntBig GetDiskFreeSpace(const char* name) override { return VSIGetDiskFreeSpace(LocalPath(name).c_str()); }
    int SupportsSparseFiles(const char* name) override { return VSISupportsSparseFiles(LocalPath(name).c_str()); }
};

}  // namespace

String DirectFilePath(const String& path) {
    if (path.empty() || path.starts_with("/vsi"))
        return path;
    static std::once_flag installed;
    std::call_once(installed, [] { VSIFileManager::InstallHandler(c_handlerPrefix, new DirectFiles); });
    String name(c_prefix);
    name += std::filesystem::absolute(path).string();
    return name;
}

}  // namespace kessaline
