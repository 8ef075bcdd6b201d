#include "host/data/gpkg/logged_commit.h"

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <sstream>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "host/data/files/file.h"
#include "host/data/read_notices.h"
#include "platform/directories.h"
#include "platform/error.h"

namespace kessaline::gpkg {
namespace {

namespace fs = std::filesystem;

/// The first line of an undo image of a logged commit.
constexpr StringView c_mark = "logged-commit";

/// A log begins with a header of 32 bytes: its magic, whose last bit tells the order in which its checksums read
/// words, the format's version, the page size, the checkpoint's sequence, two salts and the header's checksum. Each
/// frame follows as a header of 24 bytes (the page's number, the file's size in pages where the frame completes a
/// commit and 0 where not, the salts and the checksum of everything up to the frame) and the page.
constexpr uint32_t c_magic = 0x377f0682;
constexpr uint64_t c_logHeader = 32, c_frameHeader = 24;

uint32_t BigEndian(const unsigned char* bytes) {
    return (uint32_t{bytes[0]} << 24) | (uint32_t{bytes[1]} << 16) | (uint32_t{bytes[2]} << 8) | uint32_t{bytes[3]};
}

struct Sums {
    uint32_t first = 0, second = 0;
    bool operator==(const Sums&) const = default;
};

Sums StoredSums(const unsigned char* bytes) {
    return {BigEndian(bytes), BigEndian(bytes + 4)};
}

/// `sums` carried on over `bytes`, a multiple of 8, read as words in the log's order.
Sums Checksum(bool bigEndian, const unsigned char* bytes, size_t size, Sums sums) {
    const auto word = [bigEndian](const unsigned char* at) {
        return bigEndian ? BigEndian(at)
                         : uint32_t{at[0]} | (uint32_t{at[1]} << 8) | (uint32_t{at[2]} << 16) | (uint32_t{at[3]} << 24);
    };
    for (size_t i = 0; i + 8 <= size; i += 8) {
        sums.first += word(bytes + i) + sums.second;
        sums.second += word(bytes + i + 4) + sums.first;
    }
    return sums;
}

struct LogHeader {
    bool bigEndian = false;
    uint32_t pageSize = 0;
    uint32_t salts[2] = {};
    Sums sums;
};

std::optional<LogHeader> ParseHeader(const unsigned char* bytes) {
    const uint32_t magic = BigEndian(bytes);
    if ((magic & ~1u) != c_magic)
        return std::nullopt;
    LogHeader header{.bigEndian = (magic & 1) != 0, .pageSize = BigEndian(bytes + 8)};
    header.salts[0] = BigEndian(bytes + 16);
    header.salts[1] = BigEndian(bytes + 20);
    header.sums = StoredSums(bytes + 24);
    if (header.pageSize < 512 || header.pageSize > 65536 || (header.pageSize & (header.pageSize - 1)) != 0 ||
        Checksum(header.bigEndian, bytes, 24, {}) != header.sums)
        return std::nullopt;
    return header;
}

/// Reads all of the bytes asked for at an offset of a log, or says that it cannot.
using LogReader = std::function<bool(uint64_t offset, unsigned char* bytes, size_t size)>;

uint64_t FrameAt(const LogHeader& header, uint64_t frame) {
    return c_logHeader + (frame - 1) * (c_frameHeader + header.pageSize);
}

/// Whether the frame of `bytes` (its header and page) is one of the log of `header` that follows those whose
/// checksum is `sums`, which then become its own.
bool IsFrame(const LogHeader& header, const unsigned char* bytes, Sums& sums) {
    if (BigEndian(bytes) == 0 || BigEndian(bytes + 8) != header.salts[0] || BigEndian(bytes + 12) != header.salts[1])
        return false;
    Sums carried = Checksum(header.bigEndian, bytes, 8, sums);
    carried = Checksum(header.bigEndian, bytes + c_frameHeader, header.pageSize, carried);
    if (carried != StoredSums(bytes + 16))
        return false;
    sums = carried;
    return true;
}

/// Its header, and how many of its frames its commits hold: those up to the last frame that completes one.
struct Committed {
    std::optional<LogHeader> header;
    uint64_t frames = 0;
};

Committed CommittedFrames(const LogReader& read) {
    Committed committed;
    unsigned char bytes[c_logHeader];
    if (!read(0, bytes, sizeof(bytes)) || !(committed.header = ParseHeader(bytes)))
        return committed;
    std::vector<unsigned char> frame(c_frameHeader + committed.header->pageSize);
    Sums sums = committed.header->sums;
    for (uint64_t at = 1; read(FrameAt(*committed.header, at), frame.data(), frame.size()); ++at) {
        if (!IsFrame(*committed.header, frame.data(), sums))
            break;
        if (BigEndian(frame.data() + 4) != 0)
            committed.frames = at;
    }
    return committed;
}

/// An FNV-1a hash of a page, the same in every build.
uint64_t PageHash(const unsigned char* bytes, size_t size) {
    uint64_t hash = 0xcbf29ce484222325;
    for (size_t i = 0; i < size; ++i)
        hash = (hash ^ bytes[i]) * 0x100000001b3;
    return hash;
}

/// A database file opened through SQLite's usual file system, whose locks it shares with the connections of this
/// process: closing a descriptor of our own would drop theirs.
class UsualFile {
public:
    UsualFile(const String& path, int flags) {
        sqlite3_vfs* const usual = sqlite3_vfs_find(nullptr);
        m_memory.resize((static_cast<size_t>(usual->szOsFile) + sizeof(std::max_align_t) - 1) /
                        sizeof(std::max_align_t));
        m_file = reinterpret_cast<sqlite3_file*>(m_memory.data());
        m_file->pMethods = nullptr;
        int opened = 0;
        if (usual->xOpen(usual, path.c_str(), m_file, flags | SQLITE_OPEN_MAIN_DB, &opened) != SQLITE_OK ||
            !m_file->pMethods) {
            Close();
            throw Error(Format("{} cannot be opened.", path));
        }
    }
    UsualFile(const UsualFile&) = delete;
    UsualFile& operator=(const UsualFile&) = delete;
    ~UsualFile() { Close(); }

    /// The page, as the file holds it: zeros beyond its end.
    uint64_t HashOfPage(uint32_t page, uint32_t pageSize) const {
        std::vector<unsigned char> bytes(pageSize);
        const int status = m_file->pMethods->xRead(m_file, bytes.data(), static_cast<int>(pageSize),
                                                   static_cast<sqlite3_int64>(page - 1) * pageSize);
        if (status != SQLITE_OK && status != SQLITE_IOERR_SHORT_READ)
            throw Error("A page of the database cannot be read.");
        return PageHash(bytes.data(), bytes.size());
    }
    /// Whether no other connection, of this process or another, has the file open: it is then locked for this one.
    bool LockAlone() {
        m_locked = true;
        return m_file->pMethods->xLock(m_file, SQLITE_LOCK_SHARED) == SQLITE_OK &&
               m_file->pMethods->xLock(m_file, SQLITE_LOCK_EXCLUSIVE) == SQLITE_OK;
    }

private:
    void Close() noexcept {
        if (m_file && m_file->pMethods) {
            if (m_locked)
                m_file->pMethods->xUnlock(m_file, SQLITE_LOCK_NONE);
            m_file->pMethods->xClose(m_file);
        }
        m_file = nullptr;
    }

    std::vector<std::max_align_t> m_memory;
    sqlite3_file* m_file = nullptr;
    bool m_locked = false;
};

/// The image, as it is written: the mark; the log's salts and page size, the frames that it held before the commit
/// and with it, and the checksum of its last frame; then, one a line, each page of the commit, the hash of what the
/// commit wrote of it and the hash of what the file held of it before.
struct Image {
    uint32_t salts[2] = {};
    uint32_t pageSize = 0;
    uint64_t before = 0, after = 0;
    Sums sums;
    struct Page {
        uint32_t number = 0;
        uint64_t written = 0, held = 0;
    };
    std::vector<Page> pages;

    String Text() const {
        String text = Format("{}\n{} {} {} {} {} {} {}\n", c_mark, salts[0], salts[1], pageSize, before, after,
                             sums.first, sums.second);
        for (const Page& page : pages)
            text += Format("{} {} {}\n", page.number, page.written, page.held);
        return text;
    }

    static std::optional<Image> Parse(const String& text) {
        const StringArray lines = Split(text, '\n');
        if (lines.size() < 2 || lines[0] != c_mark)
            return std::nullopt;
        Image image;
        const StringArray words = Split(lines[1], ' ');
        if (words.size() != 7)
            return std::nullopt;
        try {
            image.salts[0] = static_cast<uint32_t>(std::stoul(words[0]));
            image.salts[1] = static_cast<uint32_t>(std::stoul(words[1]));
            image.pageSize = static_cast<uint32_t>(std::stoul(words[2]));
            image.before = std::stoull(words[3]);
            image.after = std::stoull(words[4]);
            image.sums = {static_cast<uint32_t>(std::stoul(words[5])), static_cast<uint32_t>(std::stoul(words[6]))};
            for (size_t i = 2; i < lines.size(); ++i) {
                const StringArray page = Split(lines[i], ' ');
                if (page.size() == 3)
                    image.pages.push_back(
                        {static_cast<uint32_t>(std::stoul(page[0])), std::stoull(page[1]), std::stoull(page[2])});
            }
        } catch (const std::exception&) {
            return std::nullopt;
        }
        if (image.pageSize < 512 || image.after <= image.before)
            return std::nullopt;
        return image;
    }
};

/// A commit whose undo image is to be kept, by the name of its log.
struct Recording {
    String database;
    fs::path image;
    /// The log as it was before the commit.
    Committed before;
    /// The header of the frame that completes the commit, once it has been written, and where.
    unsigned char last[c_frameHeader] = {};
    uint64_t lastAt = 0;
    bool kept = false;
};

struct Recordings {
    std::mutex mutex;
    std::map<String, Recording, std::less<>> byLog;
    std::atomic<int> count = 0;
};

Recordings& Recorded() {
    static Recordings recordings;
    return recordings;
}

int WriteSynced(const fs::path& path, const String& content) {
    const int descriptor = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (descriptor < 0)
        return SQLITE_IOERR_WRITE;
    bool written = true;
    for (size_t done = 0; written && done < content.size();) {
        const ssize_t now = write(descriptor, content.data() + done, content.size() - done);
        written = now > 0 || (now < 0 && errno == EINTR);
        done += now > 0 ? static_cast<size_t>(now) : 0;
    }
    written = written && fsync(descriptor) == 0;
    close(descriptor);
    if (!written)
        return SQLITE_IOERR_WRITE;
    const int folder = open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const bool synced = folder >= 0 && fsync(folder) == 0;
    if (folder >= 0)
        close(folder);
    return synced ? SQLITE_OK : SQLITE_IOERR_DIR_FSYNC;
}

/// The undo image of the commit that the page `page` completes, in the log of `file`, whose frame header was written
/// before it.
int KeepImage(Recording& recording, sqlite3_file* file, const unsigned char* page, uint32_t pageSize) {
    Image image;
    image.pageSize = pageSize;
    image.salts[0] = BigEndian(recording.last + 8);
    image.salts[1] = BigEndian(recording.last + 12);
    image.sums = StoredSums(recording.last + 16);
    image.after = (recording.lastAt - c_logHeader) / (c_frameHeader + pageSize) + 1;
    // A log that had been taken into the file whole starts anew with the commit, with new salts.
    const std::optional<LogHeader>& header = recording.before.header;
    image.before = header && header->salts[0] == image.salts[0] && header->salts[1] == image.salts[1] &&
                           header->pageSize == pageSize && recording.before.frames < image.after
                       ? recording.before.frames
                       : 0;
    std::map<uint32_t, uint64_t> written;
    std::vector<unsigned char> frame(c_frameHeader + pageSize);
    for (uint64_t at = image.before + 1; at < image.after; ++at) {
        const sqlite3_int64 offset = static_cast<sqlite3_int64>(c_logHeader + (at - 1) * frame.size());
        if (file->pMethods->xRead(file, frame.data(), static_cast<int>(frame.size()), offset) != SQLITE_OK)
            return SQLITE_IOERR_READ;
        written[BigEndian(frame.data())] = PageHash(frame.data() + c_frameHeader, pageSize);
    }
    written[BigEndian(recording.last)] = PageHash(page, pageSize);
    // What the file held of a page before the commit is its last frame in the log before the commit's, or else its
    // page in the file, which no checkpoint changes meanwhile: the log holds no later frame of it that is committed.
    std::map<uint32_t, uint64_t> lastFrame;
    for (uint64_t at = 1; at <= image.before; ++at) {
        const sqlite3_int64 offset = static_cast<sqlite3_int64>(c_logHeader + (at - 1) * frame.size());
        if (file->pMethods->xRead(file, frame.data(), static_cast<int>(c_frameHeader), offset) != SQLITE_OK)
            return SQLITE_IOERR_READ;
        if (const uint32_t number = BigEndian(frame.data()); written.contains(number))
            lastFrame[number] = static_cast<uint64_t>(offset);
    }
    try {
        const UsualFile database(recording.database, SQLITE_OPEN_READONLY);
        for (const auto& [number, hash] : written) {
            uint64_t held = 0;
            if (const auto found = lastFrame.find(number); found != lastFrame.end()) {
                if (file->pMethods->xRead(file, frame.data(), static_cast<int>(frame.size()),
                                          static_cast<sqlite3_int64>(found->second)) != SQLITE_OK)
                    return SQLITE_IOERR_READ;
                held = PageHash(frame.data() + c_frameHeader, pageSize);
            } else {
                held = database.HashOfPage(number, pageSize);
            }
            image.pages.push_back({number, hash, held});
        }
    } catch (const Error&) {
        return SQLITE_IOERR_READ;
    }
    if (const int status = WriteSynced(recording.image, image.Text()))
        return status;
    recording.kept = true;
    return SQLITE_OK;
}

/// Whether a process other than this one holds a lock on the file, as each connection of SQLite to a file that keeps a
/// write-ahead log does for as long as it has it open: the kernel's list of locks tells, where the locks of this
/// process would hide theirs from a lock of its own. True where that cannot be told.
bool IsLockedByAnotherProcess(const String& path) {
    struct stat file {};
    if (stat(path.c_str(), &file) != 0)
        return false;
    const String id = Format("{:02x}:{:02x}:{}", major(file.st_dev), minor(file.st_dev), file.st_ino);
    const String own = Format("{}", getpid());
    std::ifstream locks("/proc/locks");
    if (!locks)
        return true;
    // As "1: POSIX  ADVISORY  READ 7209 fe:00:10959836 1073741826 1073742335", a waiter's with "->" after the number.
    for (String line; std::getline(locks, line);) {
        std::istringstream words(line);
        String before, word;
        while (words >> word && word != id)
            before = word;
        if (word == id && before != own)
            return true;
    }
    return !locks.eof();
}

String TakenInSince(const fs::path& file) {
    return Format("A run that was killed had changed {} before its other outputs took effect, which they did not; "
                  "another program has written the file since, or taken that change from the file's log into the "
                  "file, so the change of the killed run stands and was not taken back. Check the file, and run the "
                  "tool again.",
                  file.string());
}

}  // namespace

LogHold::LogHold(const String& path) : m_path(path), m_reader(std::make_unique<Database>(FileLocation(path), path)) {
    m_reader->Execute("BEGIN");
    m_reader->Value("SELECT count(*) FROM sqlite_master");
}

LogHold::~LogHold() = default;

void LogHold::KeepUntilExit() {
    if (!m_reader)
        return;
    sqlite3_db_config(m_reader->Get(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    static std::mutex mutex;
    static auto* const kept = new std::vector<std::unique_ptr<Database>>;
    const std::lock_guard lock(mutex);
    kept->push_back(std::move(m_reader));
}

bool LogHold::LetGo() {
    if (!m_reader)
        return false;
    if (IsLockedByAnotherProcess(m_path)) {
        KeepUntilExit();
        return false;
    }
    sqlite3_db_config(m_reader->Get(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    m_reader.reset();
    return true;
}

KeptLogCommit::KeptLogCommit(Database& writer, fs::path image) {
    const char* name = sqlite3_db_filename(writer.Get(), "main");
    m_log = sqlite3_filename_wal(name);
    Recording recording{.database = name, .image = std::move(image)};
    // Under the writer's lock the log's commits stand still: a checkpoint only copies them into the file.
    if (IsRegularFile(m_log)) {
        const File log(m_log, File::Mode::Read);
        const uint64_t size = fs::file_size(m_log);
        recording.before = CommittedFrames([&](uint64_t offset, unsigned char* bytes, size_t length) {
            if (offset + length > size)
                return false;
            log.ReadAt(offset, reinterpret_cast<char*>(bytes), length);
            return true;
        });
    }
    Recordings& recordings = Recorded();
    const std::lock_guard lock(recordings.mutex);
    recordings.byLog[m_log] = std::move(recording);
    ++recordings.count;
}

KeptLogCommit::~KeptLogCommit() {
    Recordings& recordings = Recorded();
    const std::lock_guard lock(recordings.mutex);
    recordings.byLog.erase(m_log);
    --recordings.count;
}

int NoteLogWrite(const String& log, sqlite3_file* file, const void* bytes, int size, sqlite3_int64 offset) {
    Recordings& recordings = Recorded();
    if (recordings.count.load() == 0)
        return SQLITE_OK;
    const std::lock_guard lock(recordings.mutex);
    const auto found = recordings.byLog.find(log);
    if (found == recordings.byLog.end() || found->second.kept || offset < static_cast<sqlite3_int64>(c_logHeader))
        return SQLITE_OK;
    Recording& recording = found->second;
    const auto* written = static_cast<const unsigned char*>(bytes);
    // SQLite writes a frame's header, then its page.
    if (size == static_cast<int>(c_frameHeader)) {
        if (BigEndian(written + 4) != 0) {
            std::copy(written, written + c_frameHeader, recording.last);
            recording.lastAt = static_cast<uint64_t>(offset);
        }
        return SQLITE_OK;
    }
    if (recording.lastAt == 0 || static_cast<uint64_t>(offset) != recording.lastAt + c_frameHeader || size < 512)
        return SQLITE_OK;
    return KeepImage(recording, file, written, static_cast<uint32_t>(size));
}

bool IsLoggedCommitImage(const fs::path& image) {
    try {
        return IsRegularFile(image) && ReadFile(image).starts_with(String(c_mark) + '\n');
    } catch (const Error&) {
        return false;
    }
}

std::optional<String> TakeBackLoggedCommit(const fs::path& file, const fs::path& undo) {
    const std::optional<Image> image = Image::Parse(ReadFile(undo));
    if (!image || !IsRegularFile(file))
        return std::nullopt;
    UsualFile database(file.string(), SQLITE_OPEN_READWRITE);
    if (!database.LockAlone()) {
        // Told at each open until then.
        const String told = Format("{} is open in another program. A run that was killed had changed it before its "
                                   "other outputs took effect, which they did not; the change is taken back once the "
                                   "file is opened while no other program has it open.",
                                   file.string());
        ReadNotices::PostToRun({0, told});
        throw Error(told);
    }
    // Where the log holds the commit no longer, the commit did not complete where the file still holds each page that
    // it would have replaced; otherwise what the file holds stands.
    const auto notInLog = [&]() -> std::optional<String> {
        const bool untouched = std::ranges::all_of(image->pages, [&](const Image::Page& page) {
            return page.written == page.held || database.HashOfPage(page.number, image->pageSize) == page.held;
        });
        return untouched ? std::nullopt : std::optional<String>(TakenInSince(file));
    };
    const fs::path logPath = file.string() + "-wal";
    if (!IsRegularFile(logPath))
        return notInLog();
    File log(logPath, File::Mode::Update);
    const uint64_t size = fs::file_size(logPath);
    const LogReader read = [&](uint64_t offset, unsigned char* bytes, size_t length) {
        if (offset + length > size)
            return false;
        log.ReadAt(offset, reinterpret_cast<char*>(bytes), length);
        return true;
    };
    unsigned char headerBytes[c_logHeader];
    const std::optional<LogHeader> header =
        read(0, headerBytes, sizeof(headerBytes)) ? ParseHeader(headerBytes) : std::nullopt;
    if (!header || header->salts[0] != image->salts[0] || header->salts[1] != image->salts[1] ||
        header->pageSize != image->pageSize)
        return notInLog();
    // The checksum of the frames before the commit's last, and then that frame.
    std::vector<unsigned char> frame(c_frameHeader + header->pageSize);
    Sums sums = header->sums;
    if (image->after > 1) {
        if (!read(FrameAt(*header, image->after - 1), frame.data(), c_frameHeader))
            return std::nullopt;
        sums = StoredSums(frame.data() + 16);
    }
    // With the same salts the log was not started anew, so frames after those it held before are the commit's or,
    // where it did not complete, whatever came after.
    if (!read(FrameAt(*header, image->after), frame.data(), frame.size()) || !IsFrame(*header, frame.data(), sums) ||
        sums != image->sums)
        return std::nullopt;
    if (read(FrameAt(*header, image->after + 1), frame.data(), frame.size()) && IsFrame(*header, frame.data(), sums))
        return TakenInSince(file);
    for (const Image::Page& page : image->pages) {
        if (page.written != page.held && database.HashOfPage(page.number, image->pageSize) == page.written)
            return TakenInSince(file);
    }
    // The next connection finds the index of the log wrong for it and builds it anew from the log.
    log.Resize(c_logHeader + image->before * (c_frameHeader + header->pageSize));
    log.Sync();
    return std::nullopt;
}

}  // namespace kessaline::gpkg
