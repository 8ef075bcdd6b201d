#include "host/data/gdal/direct_files.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include <cpl_vsi_virtual.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

/// Those of the file open as `file`: one count for every handle of the same file.
std::shared_ptr<Writes> WritesOf(int file) {
    struct stat status {};
    if (fstat(file, &status) != 0)
        return std::make_shared<Writes>(0);
    static std::mutex mutex;
    static std::map<std::pair<dev_t, ino_t>, std::weak_ptr<Writes>> counts;
    const std::scoped_lock lock(mutex);
    std::erase_if(counts, [](const auto& entry) { return entry.second.expired(); });
    std::weak_ptr<Writes>& known = counts[{status.st_dev, status.st_ino}];
    std::shared_ptr<Writes> writes = known.lock();
    if (!writes) {
        writes = std::make_shared<Writes>(0);
        known = writes;
    }
    return writes;
}

/// A local file read and written at a position of its own, each call of GDAL's one call of the kernel, but for small
/// reads: the format library reads a file's header and directory a few bytes at a time, several times over as it
/// writes a new one and reads it back, which one page kept at hand serves. The page is read again where another handle
/// of the process has written the file since it was read.
class DirectFile final : public VSIVirtualHandle {
public:
    explicit DirectFile(int file) : m_file(file), m_writes(WritesOf(file)) {}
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
            m_position = static_cast<vsi_l_offset>(status.st_size) + offset;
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
        size_t written = 0;
        while (written < size * count) {
            const ssize_t done =
                pwrite(m_file, bytes + written, size * count - written, static_cast<off_t>(m_position + written));
            if (done < 0 && errno == EINTR)
                continue;
            if (done <= 0)
                break;
            written += static_cast<size_t>(done);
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

    int Close() override {
        if (m_file < 0)
            return 0;
        const int result = close(m_file);
        m_file = -1;
        return result;
    }

    int Truncate(vsi_l_offset size) override {
        m_page.clear();
        const int result = ftruncate(m_file, static_cast<off_t>(size));
        m_writes->fetch_add(1);
        return result;
    }

    /// A handle that empties the file as it opens it writes it.
    void Emptied() { m_writes->fetch_add(1); }

    void* GetNativeFileDescriptor() override { return reinterpret_cast<void*>(static_cast<intptr_t>(m_file)); }

    bool HasPRead() const override { return true; }

    size_t PRead(void* buffer, size_t size, vsi_l_offset offset) const override { return ReadAt(buffer, size, offset); }

private:
    size_t ReadAt(void* buffer, size_t size, vsi_l_offset offset) const {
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
    int m_file;
    vsi_l_offset m_position = 0;
    bool m_isAtEnd = false;
    /// The page kept, from `m_pageStart`: shorter than a page where the file ended there as it was read.
    std::vector<char> m_page;
    vsi_l_offset m_pageStart = 0;
    std::shared_ptr<Writes> m_writes;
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
        return VSIStatExL(LocalPath(name).c_str(), status, flags);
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
