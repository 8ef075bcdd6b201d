#include "host/data/files/zip_archive.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <zlib.h>

#include "host/data/files/file.h"
#include "host/data/files/messages.h"
#include "host/data/files/zip_library.h"
#include "platform/call_poll.h"
#include "platform/control_characters.h"
#include "platform/error.h"
#include "platform/parallel.h"

namespace kessaline {
namespace {

namespace fs = std::filesystem;

constexpr size_t c_bufferSize = 1 << 16;
/// How much of a piece of a file is read at a time to be deflated.
constexpr size_t c_readPart = 1 << 16;
/// How many bytes may be written between two looks at the disk's free space.
constexpr std::uint64_t c_freeSpaceRecheck = std::uint64_t{64} << 20;

[[noreturn]] void Unsafe(StringView archive, StringView why) {
    throw Error(msg::UnsafeZip(archive, why), E_INVALIDARG);
}

/// The entry's place under the folder that it unpacks into, refused where it could reach outside it or change
/// what the path does.
String SafePath(StringView archive, StringView name) {
    const String shown = ShowControlCharacters(name);
    if (name.empty())
        Unsafe(archive, "an entry has no name");
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte == 0)
            Unsafe(archive, Format("the entry {} holds a null character", shown));
        if (byte < 0x20 || byte == 0x7f)
            Unsafe(archive, Format("the entry {} holds a control character", shown));
    }
    if (name.front() == '/')
        Unsafe(archive, Format("the entry {} is named absolutely", shown));
    if (name.find('\\') != name.npos)
        Unsafe(archive, Format("the entry {} is named with a backslash", shown));
    if (name.size() >= 2 && name[1] == ':' && std::isalpha(static_cast<unsigned char>(name[0])))
        Unsafe(archive, Format("the entry {} is named with a drive letter", shown));
    String path;
    for (StringView rest = name; !rest.empty();) {
        const size_t slash = rest.find('/');
        const StringView step = rest.substr(0, slash);
        rest = slash == rest.npos ? StringView() : rest.substr(slash + 1);
        if (step == "..")
            Unsafe(archive, Format("the entry {} climbs out of its folder", shown));
        if (step.empty() || step == ".")
            continue;
        if (!path.empty())
            path += '/';
        path += step;
    }
    if (path.empty())
        Unsafe(archive, Format("the entry {} names no file", shown));
    return path;
}

std::uint64_t Times(std::uint64_t value, std::uint64_t factor) {
    if (factor != 0 && value > UINT64_MAX / factor)
        return UINT64_MAX;
    return value * factor;
}

std::uint64_t FreeSpace(const fs::path& at) {
    struct statvfs disk {};
    if (statvfs(at.c_str(), &disk) != 0)
        throw Error(msg::CannotCreateOutput(at.string()).With(std::strerror(errno)), E_FAIL);
    return Times(disk.f_bavail, disk.f_frsize);
}

/// What may still be written to the disk of a folder: its free space less the margin, looked at again now and then,
/// since others write to the same disk.
class DiskAllowance {
public:
    DiskAllowance(StringView archive, fs::path folder, std::uint64_t margin)
        : m_archive(archive), m_folder(std::move(folder)), m_margin(margin) {
        Look();
    }

    void Claim(std::uint64_t bytes) {
        if (bytes > m_left)
            throw Error(msg::NoRoomToUnpack(m_archive, Format("{}", m_margin), m_folder.string()), E_FAIL);
        m_left -= bytes;
        m_sinceLook += bytes;
        if (m_sinceLook >= c_freeSpaceRecheck)
            Look();
    }

private:
    void Look() {
        const std::uint64_t free = FreeSpace(m_folder);
        m_left = free > m_margin ? free - m_margin : 0;
        m_sinceLook = 0;
    }

    String m_archive;
    fs::path m_folder;
    std::uint64_t m_margin;
    std::uint64_t m_left = 0;
    std::uint64_t m_sinceLook = 0;
};

std::uint64_t Little(const char* bytes, int size) {
    std::uint64_t value = 0;
    for (int i = size - 1; i >= 0; --i)
        value = (value << 8) | static_cast<unsigned char>(bytes[i]);
    return value;
}

void PutLittle(String& bytes, std::uint64_t value, int size) {
    for (int i = 0; i < size; ++i)
        bytes += static_cast<char>((value >> (8 * i)) & 0xff);
}

constexpr std::uint32_t c_most32 = 0xffffffff;
constexpr std::uint16_t c_zip64Field = 0x0001;
/// The field in which an entry deflated in pieces lists where each piece begins, so that the pieces can be unpacked
/// at once: the bytes that each piece unpacks to, four, then the packed bytes of each piece but the last, four each.
/// Every reader that does not know the field unpacks the entry as one stream, which it is.
constexpr std::uint16_t c_piecesField = 0x534b;
constexpr std::uint16_t c_stored = 0, c_deflated = 8;
/// The largest piece that is unpacked at once with others; an entry of larger pieces is unpacked as one stream.
constexpr std::uint64_t c_largestPiece = std::uint64_t{4} << 20;

/// Where an entry's bytes lie and how they were packed, as its record of the central directory says.
struct StoredEntry {
    String name;
    std::uint64_t size = 0, compressedSize = 0, offset = 0;
    std::uint32_t crc = 0;
    std::uint16_t method = 0, flags = 0;
    /// Of an entry deflated in pieces: the bytes that each piece unpacks to, and the packed bytes of each piece.
    std::uint64_t pieceSize = 0;
    std::vector<std::uint64_t> pieces;
};

/// Reads the extra fields of a record of the central directory: its 64-bit sizes and offset, and its pieces.
void ReadExtraFields(StringView archive, StringView extra, StoredEntry& entry) {
    while (extra.size() >= 4) {
        const auto id = static_cast<std::uint16_t>(Little(extra.data(), 2));
        const size_t size = Little(extra.data() + 2, 2);
        if (size > extra.size() - 4)
            Unsafe(archive, "its central directory is damaged");
        StringView field = extra.substr(4, size);
        extra.remove_prefix(4 + size);
        if (id == c_zip64Field) {
            for (std::uint64_t* value : {&entry.size, &entry.compressedSize, &entry.offset}) {
                if (*value != c_most32)
                    continue;
                if (field.size() < 8)
                    Unsafe(archive, "its central directory is damaged");
                *value = Little(field.data(), 8);
                field.remove_prefix(8);
            }
        } else if (id == c_piecesField && size >= 4 && size % 4 == 0) {
            entry.pieceSize = Little(field.data(), 4);
            for (size_t at = 4; at < size; at += 4)
                entry.pieces.push_back(Little(field.data() + at, 4));
        }
    }
}

/// The records of the central directory as they are stored, names with their lengths: the library hands names out
/// as C texts, which end at a null character that the name goes on after.
std::vector<StoredEntry> StoredEntries(StringView archive) {
    std::ifstream file{fs::path(String(archive)), std::ios::binary};
    const auto readAt = [&](std::uint64_t offset, size_t size) {
        String bytes(size, '\0');
        file.seekg(static_cast<std::streamoff>(offset));
        if (!file.read(bytes.data(), static_cast<std::streamsize>(size)))
            Unsafe(archive, "its central directory cannot be read");
        return bytes;
    };
    file.seekg(0, std::ios::end);
    const auto fileSize = static_cast<std::uint64_t>(file.tellg());
    const std::uint64_t tailSize = std::min<std::uint64_t>(fileSize, 22 + 0xffff);
    const String tail = readAt(fileSize - tailSize, tailSize);
    const size_t end = tail.rfind(StringView("PK\5\6", 4));
    if (end == String::npos || end + 22 > tail.size())
        Unsafe(archive, "it has no central directory");
    std::uint64_t count = Little(&tail[end + 10], 2);
    std::uint64_t offset = Little(&tail[end + 16], 4);
    if (count == 0xffff || offset == c_most32) {
        if (end < 20 || tail.compare(end - 20, 4, StringView("PK\6\7", 4)) != 0)
            Unsafe(archive, "its central directory cannot be found");
        const String record = readAt(Little(&tail[end - 20 + 8], 8), 56);
        if (record.compare(0, 4, StringView("PK\6\6", 4)) != 0)
            Unsafe(archive, "its central directory cannot be found");
        count = Little(&record[32], 8);
        offset = Little(&record[48], 8);
    }
    std::vector<StoredEntry> entries;
    for (std::uint64_t i = 0; i < count; ++i) {
        const String header = readAt(offset, 46);
        if (header.compare(0, 4, StringView("PK\1\2", 4)) != 0)
            Unsafe(archive, "its central directory is damaged");
        StoredEntry& entry = entries.emplace_back();
        const std::uint64_t nameSize = Little(&header[28], 2), extraSize = Little(&header[30], 2);
        entry.flags = static_cast<std::uint16_t>(Little(&header[8], 2));
        entry.method = static_cast<std::uint16_t>(Little(&header[10], 2));
        entry.crc = static_cast<std::uint32_t>(Little(&header[16], 4));
        entry.compressedSize = Little(&header[20], 4);
        entry.size = Little(&header[24], 4);
        entry.offset = Little(&header[42], 4);
        entry.name = readAt(offset + 46, nameSize);
        ReadExtraFields(archive, readAt(offset + 46 + nameSize, extraSize), entry);
        offset += 46 + nameSize + extraSize + Little(&header[32], 2);
    }
    return entries;
}

/// Reads `size` bytes at `offset` of an open file, all of them.
void ReadFully(int fd, char* into, size_t size, std::uint64_t offset, const std::function<void()>& failed) {
    while (size > 0) {
        const ssize_t read = ::pread(fd, into, size, static_cast<off_t>(offset));
        if (read < 0 && errno == EINTR)
            continue;
        if (read <= 0)
            failed();
        into += read;
        size -= static_cast<size_t>(read);
        offset += static_cast<std::uint64_t>(read);
    }
}

void WriteFully(int fd, StringView bytes, std::uint64_t offset, const std::function<void()>& failed) {
    while (!bytes.empty()) {
        const ssize_t written = ::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            failed();
        bytes.remove_prefix(static_cast<size_t>(written));
        offset += static_cast<std::uint64_t>(written);
    }
}

/// A file that this process made, removed unless kept.
class NewFile {
public:
    explicit NewFile(const fs::path& path) : m_path(path), m_shown(path) {
        m_fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (m_fd < 0)
            Fail();
    }
    /// Takes the file at `path` that this process made and opened as `fd`, named in messages as `shown`.
    NewFile(const fs::path& path, int fd, const fs::path& shown) : m_path(path), m_shown(shown), m_fd(fd) {}
    NewFile(const NewFile&) = delete;
    NewFile& operator=(const NewFile&) = delete;
    ~NewFile() {
        if (m_fd >= 0) {
            ::close(m_fd);
            if (!m_path.empty())
                ::unlink(m_path.c_str());
        }
    }

    int Descriptor() const { return m_fd; }

    void Write(StringView bytes) {
        while (!bytes.empty()) {
            const ssize_t written = ::write(m_fd, bytes.data(), bytes.size());
            if (written < 0 && errno == EINTR)
                continue;
            if (written <= 0)
                Fail();
            bytes.remove_prefix(static_cast<size_t>(written));
        }
    }

    /// Writes at `offset`, which any thread may do at once with others, each at its own place.
    void WriteAt(StringView bytes, std::uint64_t offset) {
        WriteFully(m_fd, bytes, offset, [&] { Fail(); });
    }

    void Keep() {
        const int fd = m_fd;
        m_fd = -1;
        if (::close(fd) != 0) {
            const int error = errno;
            ::unlink(m_path.c_str());
            errno = error;
            Fail();
        }
    }

    /// Keeps the file at `path` in the place of what was there.
    void KeepAs(const fs::path& path) {
        if (m_path.empty()) {
            // A file without a name is named in its place while it is open.
            NameUnnamedFile(m_fd, path);
            m_path = path;
            Keep();
            return;
        }
        Keep();
        if (::rename(m_path.c_str(), path.c_str()) != 0) {
            const int error = errno;
            ::unlink(m_path.c_str());
            errno = error;
            Fail();
        }
    }

    [[noreturn]] void Fail() const {
        const String why = IsNoRoomLeft(errno) ? msg::DiskFull(m_shown.string()).text : std::strerror(errno);
        throw Error(msg::CannotCreateOutput(m_shown.string()).With(why), E_FAIL);
    }

private:
    fs::path m_path, m_shown;
    int m_fd = -1;
};

/// Records each entry's place, and refuses two entries at one place or a file where a folder must be.
class Places {
public:
    explicit Places(StringView archive) : m_archive(archive) {}

    void Take(const ZipEntry& entry) {
        for (size_t slash = entry.path.find('/'); slash != String::npos; slash = entry.path.find('/', slash + 1))
            Put(entry.path.substr(0, slash), true, entry.name);
        Put(entry.path, entry.folder, entry.name);
    }

private:
    void Put(const String& path, bool folder, StringView name) {
        const auto [at, added] = m_kinds.try_emplace(path, folder);
        if (added || (folder && at->second))
            return;
        if (folder || at->second)
            Unsafe(m_archive,
                   Format("the entry {} makes {} both a file and a folder", ShowControlCharacters(name), path));
        Unsafe(m_archive, Format("the entry {} is there twice", ShowControlCharacters(name)));
    }

    String m_archive;
    std::map<String, bool> m_kinds;
};

}  // namespace

struct ZipReader::Archive {
    zip_t* zip = nullptr;
    /// The archive opened again for the entries that are read without the library, from any thread.
    int fd = -1;
    std::uint64_t fileSize = 0;
    std::vector<StoredEntry> stored;
    /// The library reads an archive from one thread at a time.
    std::mutex library;

    ~Archive() {
        if (zip)
            Zip().discard(zip);
        if (fd >= 0)
            ::close(fd);
    }
};

/// Why the zip library cannot open an archive, in our words where its code tells what the user can do about it.
static String WhyNoArchive(const String& path, int code, StringView libraryWords) {
    switch (code) {
        case ZIP_ER_NOZIP:
            // The list of entries ends the archive: one that begins as an archive does and lacks it is cut short.
            return IsZipArchive(path) ? "It is a zip archive cut short: the list of its entries, which ends it, is "
                                        "missing. Copy or download it again"
                                      : "It is no zip archive";
        case ZIP_ER_INCONS:
            return "It is a damaged zip archive: the list of its entries does not agree with the entries";
        case ZIP_ER_MEMORY: return "There is not enough memory to read the list of its entries";
        case ZIP_ER_OPEN:
        case ZIP_ER_READ:
        case ZIP_ER_SEEK: return Format("It cannot be read: {}", libraryWords);
        default: return Format("It is no zip archive that can be read: {}", libraryWords);
    }
}

std::optional<String> WhyNoZipArchive(StringView path) {
    int error = 0;
    zip_t* zip = Zip().open(String(path).c_str(), ZIP_RDONLY, &error);
    if (zip) {
        Zip().discard(zip);
        return std::nullopt;
    }
    zip_error_t detail;
    Zip().errorInitWithCode(&detail, error);
    const String why = Zip().errorStrerror(&detail);
    Zip().errorFini(&detail);
    return WhyNoArchive(String(path), error, why);
}

ZipReader::ZipReader(StringView path, ZipLimits limits)
    : m_path(path), m_limits(limits), m_archive(std::make_unique<Archive>()) {
    int error = 0;
    m_archive->zip = Zip().open(m_path.c_str(), ZIP_RDONLY, &error);
    if (!m_archive->zip) {
        zip_error_t detail;
        Zip().errorInitWithCode(&detail, error);
        const String why = Zip().errorStrerror(&detail);
        Zip().errorFini(&detail);
        throw Error(msg::CannotOpen(m_path).With(WhyNoArchive(m_path, error, why) + "."), E_INVALIDARG);
    }
    zip_t* zip = m_archive->zip;
    const zip_int64_t count = Zip().getNumEntries(zip, 0);
    m_archive->stored = StoredEntries(m_path);
    const std::vector<StoredEntry>& stored = m_archive->stored;
    if (stored.size() != static_cast<size_t>(std::max<zip_int64_t>(count, 0)))
        Unsafe(m_path, "its central directory is inconsistent");
    Places places(m_path);
    std::uint64_t compressed = 0;
    for (zip_uint64_t i = 0; i < static_cast<zip_uint64_t>(std::max<zip_int64_t>(count, 0)); ++i) {
        zip_stat_t stat;
        Zip().statInit(&stat);
        if (Zip().statIndex(zip, i, ZIP_FL_ENC_GUESS, &stat) != 0 || !(stat.valid & ZIP_STAT_NAME))
            Unsafe(m_path, Zip().strerror(zip));
        ZipEntry entry;
        entry.name = stat.name;
        // A name that is not flagged as UTF-8 is taken as CP437, which shows control characters as symbols: they
        // are looked for in the name as stored.
        SafePath(m_path, stored[i].name);
        entry.index = i;
        entry.folder = !entry.name.empty() && entry.name.back() == '/';
        entry.path = SafePath(m_path, entry.name);
        entry.size = (stat.valid & ZIP_STAT_SIZE) ? stat.size : 0;
        entry.compressedSize = (stat.valid & ZIP_STAT_COMP_SIZE) ? stat.comp_size : 0;
        if (entry.size != stored[i].size || entry.compressedSize != stored[i].compressedSize)
            Unsafe(m_path, "its central directory is inconsistent");
        if (((stat.valid & ZIP_STAT_ENCRYPTION_METHOD) && stat.encryption_method != ZIP_EM_NONE) ||
            (stored[i].flags & 1) != 0)
            Unsafe(m_path, Format("the entry {} is encrypted", ShowControlCharacters(entry.name)));
        // A bomb is refused whether or not its reader would unpack it.
        if (!entry.folder && entry.size > Times(entry.compressedSize, m_limits.ratio))
            throw Error(msg::ZipEntryOutgrows(m_path, ShowControlCharacters(entry.name),
                                              Format("claims {} bytes, more than {} times its {} compressed bytes",
                                                     entry.size, m_limits.ratio, entry.compressedSize)),
                        E_INVALIDARG);
        zip_uint8_t system = 0;
        zip_uint32_t attributes = 0;
        if (Zip().fileGetExternalAttributes(zip, i, 0, &system, &attributes) == 0 && system == ZIP_OPSYS_UNIX) {
            const unsigned type = (attributes >> 16) & S_IFMT;
            if (type == S_IFLNK)
                Unsafe(m_path, Format("the entry {} is a link", ShowControlCharacters(entry.name)));
            if (type != 0 && type != S_IFREG && type != S_IFDIR)
                Unsafe(m_path, Format("the entry {} is a device, a pipe or a socket, not a file",
                                      ShowControlCharacters(entry.name)));
            if (type == S_IFDIR)
                entry.folder = true;
        }
        places.Take(entry);
        compressed += entry.compressedSize;
        m_entries.push_back(std::move(entry));
    }
    std::error_code failed;
    const std::uintmax_t fileSize = fs::file_size(fs::path(m_path), failed);
    if (!failed && compressed > fileSize)
        throw Error(msg::ZipEntryOutgrows(m_path, "entries",
                                          Format("claim {} compressed bytes, more than the {} bytes of the archive, "
                                                 "so that they overlap",
                                                 compressed, fileSize)),
                    E_INVALIDARG);
    m_archive->fileSize = failed ? 0 : fileSize;
    m_archive->fd = ::open(m_path.c_str(), O_RDONLY | O_CLOEXEC);
    if (m_archive->fd < 0)
        throw Error(msg::CannotOpen(m_path).With(std::strerror(errno)), E_FAIL);
}

ZipReader::~ZipReader() = default;

const ZipEntry* ZipReader::Find(StringView path) const {
    const auto found = std::ranges::find_if(m_entries, [&](const ZipEntry& entry) { return entry.path == path; });
    return found == m_entries.end() ? nullptr : &*found;
}

namespace {

/// Raw deflate, as entries hold it.
class Inflater {
public:
    Inflater() {
        if (inflateInit2(&m_stream, -MAX_WBITS) != Z_OK)
            throw std::bad_alloc();
    }
    Inflater(const Inflater&) = delete;
    Inflater& operator=(const Inflater&) = delete;
    ~Inflater() { inflateEnd(&m_stream); }

    void Give(StringView packed) {
        m_stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
        m_stream.avail_in = static_cast<uInt>(packed.size());
    }
    bool HasInput() const { return m_stream.avail_in > 0; }

    /// Unpacks into `into` what it can; returns the bytes unpacked, and whether the stream has ended.
    std::pair<size_t, bool> Take(char* into, size_t room, const std::function<void(StringView)>& damaged) {
        m_stream.next_out = reinterpret_cast<Bytef*>(into);
        m_stream.avail_out = static_cast<uInt>(room);
        const int status = inflate(&m_stream, Z_NO_FLUSH);
        if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR)
            damaged(m_stream.msg ? m_stream.msg : "it cannot be inflated");
        return {room - m_stream.avail_out, status == Z_STREAM_END};
    }

private:
    z_stream m_stream{};
};

}  // namespace

std::uint64_t ZipReader::DataStart(const ZipEntry& entry) const {
    const StoredEntry& stored = m_archive->stored[entry.index];
    char header[30];
    ReadFully(m_archive->fd, header, sizeof header, stored.offset,
              [&] { Damaged(entry, "its header cannot be read"); });
    if (StringView(header, 4) != StringView("PK\3\4", 4))
        Damaged(entry, "its header is not where the central directory puts it");
    const std::uint64_t start = stored.offset + 30 + Little(header + 26, 2) + Little(header + 28, 2);
    if (start > m_archive->fileSize || entry.compressedSize > m_archive->fileSize - start)
        Damaged(entry, "its bytes run beyond the end of the archive");
    return start;
}

void ZipReader::Damaged(const ZipEntry& entry, StringView why) const {
    throw Error(
        msg::CannotOpen(m_path).With(Format("The entry {} is damaged: {}.", ShowControlCharacters(entry.name), why)),
        E_INVALIDARG);
}

void ZipReader::Copy(const ZipEntry& entry, std::uint64_t limit, const std::function<void(StringView)>& sink) const {
    const String shown = ShowControlCharacters(entry.name);
    const auto outgrows = [&](StringView how) { throw Error(msg::ZipEntryOutgrows(m_path, shown, how), E_INVALIDARG); };
    const std::uint64_t ratioLimit = Times(entry.compressedSize, m_limits.ratio);
    if (entry.size > ratioLimit)
        outgrows(Format("claims {} bytes, more than {} times its {} compressed bytes", entry.size, m_limits.ratio,
                        entry.compressedSize));
    if (entry.size > limit)
        outgrows(Format("claims {} bytes, more than the {} that are read of it", entry.size, limit));
    std::uint64_t total = 0;
    std::uint32_t crc = crc32(0, nullptr, 0);
    const auto deliver = [&](StringView bytes) {
        total += bytes.size();
        if (total > entry.size)
            outgrows(Format("unpacks to more than the {} bytes that its header claims", entry.size));
        if (total > ratioLimit)
            outgrows(
                Format("unpacks to more than {} times its {} compressed bytes", m_limits.ratio, entry.compressedSize));
        if (total > limit)
            outgrows(Format("unpacks to more than the {} bytes that are read of it", limit));
        crc = crc32(crc, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size()));
        sink(bytes);
    };
    const StoredEntry& stored = m_archive->stored[entry.index];
    if (stored.method != c_stored && stored.method != c_deflated) {
        CopyThroughLibrary(entry, deliver);
        return;
    }
    std::uint64_t at = DataStart(entry);
    std::uint64_t left = entry.compressedSize;
    std::vector<char> packed(c_bufferSize), buffer(c_bufferSize);
    const auto readNext = [&] {
        const size_t size = static_cast<size_t>(std::min<std::uint64_t>(left, packed.size()));
        ReadFully(m_archive->fd, packed.data(), size, at, [&] { Damaged(entry, "its bytes cannot be read"); });
        at += size;
        left -= size;
        return StringView(packed.data(), size);
    };
    if (stored.method == c_stored) {
        while (left > 0)
            deliver(readNext());
    } else {
        Inflater inflater;
        for (bool ended = false; !ended;) {
            if (!inflater.HasInput()) {
                if (left == 0)
                    Damaged(entry, "its stream ends early");
                inflater.Give(readNext());
            }
            const auto [size, end] =
                inflater.Take(buffer.data(), buffer.size(), [&](StringView why) { Damaged(entry, why); });
            if (size == 0 && !end && inflater.HasInput())
                Damaged(entry, "its stream cannot be inflated");
            ended = end;
            if (size > 0)
                deliver(StringView(buffer.data(), size));
        }
    }
    if (total != entry.size)
        Damaged(entry, Format("it unpacks to {} bytes, not to the {} that its header claims", total, entry.size));
    if (crc != stored.crc)
        Damaged(entry, "its CRC does not match");
}

void ZipReader::CopyThroughLibrary(const ZipEntry& entry, const std::function<void(StringView)>& sink) const {
    const std::lock_guard lock(m_archive->library);
    zip_file_t* file = Zip().fopenIndex(m_archive->zip, entry.index, 0);
    if (!file)
        throw Error(
            msg::CannotOpen(m_path).With(Format("The entry {} cannot be read: {}.", ShowControlCharacters(entry.name),
                                                Zip().strerror(m_archive->zip))),
            E_INVALIDARG);
    const std::unique_ptr<zip_file_t, int (*)(zip_file_t*)> closing(file, Zip().fclose);
    std::vector<char> buffer(c_bufferSize);
    for (;;) {
        const zip_int64_t read = Zip().fread(file, buffer.data(), buffer.size());
        if (read < 0)
            Damaged(entry, Zip().fileStrerror(file));
        if (read == 0)
            break;
        sink(StringView(buffer.data(), static_cast<size_t>(read)));
    }
}

bool ZipReader::CopyPieces(const ZipEntry& entry,
                           const std::function<void(StringView bytes, std::uint64_t at)>& sink) const {
    const StoredEntry& stored = m_archive->stored[entry.index];
    const std::uint64_t pieceSize = stored.pieceSize;
    const size_t count = stored.pieces.size() + 1;
    std::uint64_t packedBefore = 0;
    for (const std::uint64_t piece : stored.pieces)
        packedBefore += piece;
    // Pieces that do not fit the sizes that the headers claim, or would take much memory, are unpacked as one
    // stream, which counts the bytes as it goes.
    const std::uint64_t packedMost = pieceSize + pieceSize / 8 + 4096;
    if (stored.method != c_deflated || count < 2 || pieceSize == 0 || pieceSize > c_largestPiece ||
        entry.size / pieceSize + (entry.size % pieceSize != 0 ? 1 : 0) != count ||
        packedBefore >= entry.compressedSize || entry.compressedSize - packedBefore > packedMost ||
        std::ranges::any_of(stored.pieces, [&](std::uint64_t piece) { return piece > packedMost; }) ||
        entry.size > Times(entry.compressedSize, m_limits.ratio))
        return false;
    const std::uint64_t start = DataStart(entry);
    std::vector<std::uint64_t> begins{start};
    for (const std::uint64_t piece : stored.pieces)
        begins.push_back(begins.back() + piece);
    begins.push_back(start + entry.compressedSize);
    std::vector<std::uint32_t> crcs(count);
    ParallelFor(count, [&](size_t i) {
        const bool last = i + 1 == count;
        const std::uint64_t offset = i * pieceSize;
        const auto expected = static_cast<size_t>(last ? entry.size - offset : pieceSize);
        String packed(static_cast<size_t>(begins[i + 1] - begins[i]), '\0');
        ReadFully(m_archive->fd, packed.data(), packed.size(), begins[i],
                  [&] { Damaged(entry, "its bytes cannot be read"); });
        String bytes(expected, '\0');
        Inflater inflater;
        inflater.Give(packed);
        size_t made = 0;
        bool ended = false;
        const auto damaged = [&](StringView why) { Damaged(entry, why); };
        while (!ended && made < expected && inflater.HasInput()) {
            const auto [size, end] = inflater.Take(bytes.data() + made, expected - made, damaged);
            made += size;
            ended = end;
            if (size == 0 && !end)
                break;
        }
        if (!ended && made == expected && inflater.HasInput()) {
            char more = 0;
            if (inflater.Take(&more, 1, damaged).first > 0)
                throw Error(msg::ZipEntryOutgrows(
                                m_path, ShowControlCharacters(entry.name),
                                Format("unpacks to more than the {} bytes that its header claims", entry.size)),
                            E_INVALIDARG);
        }
        if (made != expected || ended != last || (!last && inflater.HasInput()))
            Damaged(entry, "one of its pieces does not unpack to its place");
        crcs[i] = crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size()));
        sink(bytes, offset);
    });
    std::uint32_t crc = crcs[0];
    for (size_t i = 1; i < count; ++i)
        crc = static_cast<std::uint32_t>(
            crc32_combine(crc, crcs[i], static_cast<z_off_t>(i + 1 == count ? entry.size - i * pieceSize : pieceSize)));
    if (crc != stored.crc)
        Damaged(entry, "its CRC does not match");
    return true;
}

void ZipReader::Stream(const ZipEntry& entry, const std::function<void(StringView bytes)>& sink) const {
    Copy(entry, UINT64_MAX, sink);
}

String ZipReader::Read(const ZipEntry& entry, std::uint64_t limit) const {
    String bytes;
    Copy(entry, limit, [&](StringView piece) { bytes += piece; });
    return bytes;
}

void ZipReader::UnpackFile(const ZipEntry& entry, const String& at,
                           const std::function<void(std::uint64_t bytes)>& claim) const {
    NewFile file{fs::path(at)};
    const bool inPieces = CopyPieces(entry, [&](StringView bytes, std::uint64_t offset) {
        claim(bytes.size());
        file.WriteAt(bytes, offset);
    });
    if (!inPieces) {
        Copy(entry, UINT64_MAX, [&](StringView bytes) {
            claim(bytes.size());
            file.Write(bytes);
        });
    }
    file.Keep();
}

void ZipReader::Unpack(const ZipEntry& entry, StringView target) const {
    if (entry.folder)
        throw Error(msg::CannotCreateOutput(target).With(
                        Format("The entry {} is a folder.", ShowControlCharacters(entry.name))),
                    E_INVALIDARG);
    const fs::path at{String(target)};
    const fs::path parent = at.parent_path().empty() ? fs::path(".") : at.parent_path();
    DiskAllowance(m_path, parent, m_limits.freeSpaceMargin).Claim(entry.size);
    DiskAllowance disk(m_path, parent, m_limits.freeSpaceMargin);
    std::mutex claiming;
    UnpackFile(entry, at.string(), [&](std::uint64_t bytes) {
        const std::lock_guard lock(claiming);
        disk.Claim(bytes);
    });
}

void ZipReader::UnpackAll(StringView folder) const {
    const fs::path root = fs::path(String(folder)).lexically_normal();
    std::error_code failed;
    const bool made = !fs::exists(root, failed);
    if (made)
        fs::create_directories(root);
    else if (!fs::is_directory(root) || !fs::is_empty(root))
        throw Error(msg::CannotCreateOutput(root.string()).With("The folder to unpack into is not empty."),
                    E_INVALIDARG);
    try {
        // What the headers claim is weighed before the first byte is written, and each byte again as it is.
        std::uint64_t claimed = 0;
        for (const ZipEntry& entry : m_entries) {
            if (!entry.folder && entry.size > Times(entry.compressedSize, m_limits.ratio))
                throw Error(msg::ZipEntryOutgrows(m_path, ShowControlCharacters(entry.name),
                                                  Format("claims {} bytes, more than {} times its {} compressed bytes",
                                                         entry.size, m_limits.ratio, entry.compressedSize)),
                            E_INVALIDARG);
            claimed += entry.folder ? 0 : entry.size;
        }
        DiskAllowance(m_path, root, m_limits.freeSpaceMargin).Claim(claimed);
        DiskAllowance disk(m_path, root, m_limits.freeSpaceMargin);
        std::mutex claiming;
        std::vector<const ZipEntry*> files;
        for (const ZipEntry& entry : m_entries) {
            const fs::path at = root / entry.path;
            fs::create_directories(entry.folder ? at : at.parent_path());
            if (!entry.folder)
                files.push_back(&entry);
        }
        // The files are unpacked on all threads, and the pieces of a large one too.
        ParallelFor(files.size(), [&](size_t i) {
            UnpackFile(*files[i], (root / files[i]->path).string(), [&](std::uint64_t bytes) {
                const std::lock_guard lock(claiming);
                disk.Claim(bytes);
            });
        });
    } catch (...) {
        if (made) {
            fs::remove_all(root, failed);
        } else {
            for (const fs::directory_entry& each : fs::directory_iterator(root, failed))
                fs::remove_all(each.path(), failed);
        }
        throw;
    }
}

bool IsZipArchive(StringView path) {
    std::ifstream file{fs::path(String(path)), std::ios::binary};
    char magic[4] = {};
    return file.read(magic, 4) && magic[0] == 'P' && magic[1] == 'K' && magic[2] == 3 && magic[3] == 4;
}

namespace {

[[noreturn]] void CannotPack(StringView archive, StringView what, StringView why) {
    throw Error(msg::CannotCreateOutput(archive).With(Format("{} cannot be packed: {}.", what, why)), E_FAIL);
}

/// The bytes that each piece of an entry of `size` bytes holds: pieces are deflated at once, and each begins anew,
/// so that they can be inflated at once too. So many pieces are at most as the field that lists them holds.
std::uint64_t PieceSize(std::uint64_t size) {
    constexpr std::uint64_t least = std::uint64_t{1} << 20, most = 16000, step = std::uint64_t{1} << 16;
    const std::uint64_t fitting = (size + most - 1) / most;
    return std::max(least, (fitting + step - 1) / step * step);
}

/// What a piece packs to, in blocks as it came: a piece under way holds about what its bytes have packed to so far,
/// where one buffer grown as it fills would hold up to twice as much, and copy it each time it grows.
struct PackedBytes {
    std::vector<String> blocks;

    std::uint64_t Size() const {
        std::uint64_t size = 0;
        for (const String& block : blocks)
            size += block.size();
        return size;
    }
};

/// Deflates one piece at the fastest level, its bytes given a part at a time: the strongest packs data such as
/// geodatabases a tenth smaller in fifteen times the time. A piece but the last ends on a byte, with no final block,
/// so that the next follows on.
class Deflation {
public:
    Deflation() {
        if (deflateInit2(&m_stream, 1, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
            throw std::bad_alloc();
    }
    Deflation(const Deflation&) = delete;
    Deflation& operator=(const Deflation&) = delete;
    ~Deflation() { deflateEnd(&m_stream); }

    /// The next bytes of the piece; `end` with its last, of the entry's last piece where `last`.
    void Add(StringView bytes, bool end, bool last) {
        m_stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
        m_stream.avail_in = static_cast<uInt>(bytes.size());
        const int flush = !end ? Z_NO_FLUSH : last ? Z_FINISH : Z_SYNC_FLUSH;
        for (;;) {
            if (m_packed.blocks.empty() || m_stream.avail_out == 0) {
                Trim();
                m_packed.blocks.emplace_back(c_block, '\0');
                m_stream.next_out = reinterpret_cast<Bytef*>(m_packed.blocks.back().data());
                m_stream.avail_out = static_cast<uInt>(c_block);
            }
            const int status = deflate(&m_stream, flush);
            if (status == Z_STREAM_END)
                return;
            if (status != Z_OK && status != Z_BUF_ERROR)
                throw std::bad_alloc();
            // Done once all is taken and, where it is flushed, all of it given out: room is left over.
            if (flush != Z_FINISH && m_stream.avail_in == 0 && m_stream.avail_out > 0)
                return;
        }
    }

    PackedBytes Take() {
        Trim();
        return std::move(m_packed);
    }

private:
    static constexpr size_t c_block = 1 << 16;

    /// Cuts the last block to what was packed into it.
    void Trim() {
        if (!m_packed.blocks.empty())
            m_packed.blocks.back().resize(c_block - m_stream.avail_out);
    }

    z_stream m_stream{};
    PackedBytes m_packed;
};

std::pair<std::uint16_t, std::uint16_t> DosTime(std::time_t time) {
    std::tm local{};
    localtime_r(&time, &local);
    if (local.tm_year < 80)
        return {0, (1 << 5) | 1};
    return {static_cast<std::uint16_t>((local.tm_hour << 11) | (local.tm_min << 5) | (local.tm_sec / 2)),
            static_cast<std::uint16_t>(((local.tm_year - 80) << 9) | ((local.tm_mon + 1) << 5) | local.tm_mday)};
}

/// The bytes to deflate, or sixteen times as many to copy, that make it worth packing on all threads.
constexpr std::uint64_t c_worthThreads = std::uint64_t{2} << 20;

/// The pieces that are packed at once at most: seventeen held some 6 MiB more than eight beside the rest of a layer
/// package's run, and took a twentieth less of its time.
constexpr size_t c_mostPiecesUnderWay = 8;

/// Below this size an entry's sizes fit in its local header whatever deflating makes of it.
constexpr std::uint64_t c_zip64From = 0xff000000;

}  // namespace

namespace {

/// An entry as it is added, and where and how writing put it.
struct PackedEntry {
    /// Its name as stored, a folder's ending in '/'.
    String name;
    /// The file whose bytes it holds, else `bytes`.
    String file;
    String bytes;
    bool folder = false;
    ZipMethod method = ZipMethod::Deflate;
    std::uint64_t size = 0;
    std::time_t time = 0;
    // What writing finds.
    std::uint64_t offset = 0, compressedSize = 0;
    std::uint32_t crc = 0;
    std::vector<std::uint64_t> pieces;
};
}  // namespace

struct ZipWriter::Archive {
    std::vector<PackedEntry> items;
    std::set<String> names;

    void Add(StringView archive, PackedEntry item) {
        if (!names.insert(item.name).second)
            CannotPack(archive, item.name, "an entry of that name is there already");
        items.push_back(std::move(item));
    }
};

ZipWriter::ZipWriter(StringView path) : m_path(path), m_archive(std::make_unique<Archive>()) {
    const fs::path at{m_path};
    std::error_code failed;
    if (fs::is_directory(at, failed))
        throw Error(msg::CannotCreateOutput(m_path).With("It is a folder."), E_FAIL);
    if (const fs::path parent = at.parent_path(); !parent.empty() && !fs::is_directory(parent, failed))
        throw Error(msg::CannotCreateOutput(m_path).With(std::strerror(ENOENT)), E_FAIL);
}

ZipWriter::~ZipWriter() = default;

void ZipWriter::AddFolder(StringView name) {
    m_archive->Add(m_path,
                   {.name = SafePath(m_path, name) + '/', .folder = true, .time = m_time.value_or(std::time(nullptr))});
}

void ZipWriter::AddFile(StringView name, StringView file, ZipMethod method) {
    const String path = SafePath(m_path, name);
    struct stat status {};
    if (::stat(String(file).c_str(), &status) != 0)
        CannotPack(m_path, file, std::strerror(errno));
    if (!S_ISREG(status.st_mode))
        CannotPack(m_path, file, "it is no file");
    m_archive->Add(m_path,
                   {.name = path, .file = String(file), .method = method, .time = m_time.value_or(status.st_mtime)});
}

void ZipWriter::AddBytes(StringView name, String bytes, ZipMethod method) {
    m_archive->Add(m_path, {.name = SafePath(m_path, name),
                            .bytes = std::move(bytes),
                            .method = method,
                            .time = m_time.value_or(std::time(nullptr))});
}

void ZipWriter::AddTree(StringView name, StringView folder, ZipMethod method) {
    const fs::path from{String(folder)};
    const String top = SafePath(m_path, name);
    AddFolder(top);
    std::vector<fs::directory_entry> found(fs::recursive_directory_iterator(from), {});
    std::ranges::sort(found, {}, [](const fs::directory_entry& each) { return each.path(); });
    for (const fs::directory_entry& each : found) {
        const String inside = top + '/' + fs::relative(each.path(), from).generic_string();
        if (each.is_symlink())
            CannotPack(m_path, each.path().string(), "it is a link");
        if (each.is_directory())
            AddFolder(inside);
        else if (each.is_regular_file())
            AddFile(inside, each.path().string(), method);
        else
            CannotPack(m_path, each.path().string(), "it is no file or folder");
    }
}

namespace {

using Item = PackedEntry;

bool IsZip64(const Item& item) {
    return item.size >= c_zip64From;
}

std::uint16_t MethodOf(const Item& item) {
    return item.folder || item.method == ZipMethod::Store ? c_stored : c_deflated;
}

std::uint16_t FlagsOf(const Item& item) {
    const bool utf8 = std::ranges::any_of(item.name, [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
    return static_cast<std::uint16_t>((utf8 ? 0x0800 : 0) | (MethodOf(item) == c_deflated ? 0x0004 : 0));
}

std::uint16_t VersionNeeded(const Item& item) {
    return IsZip64(item) ? 45 : MethodOf(item) == c_deflated || item.folder ? 20 : 10;
}

/// The fields that local and central headers share, from the version needed to the length of the name.
String CommonFields(const Item& item, std::uint64_t compressedSize, std::uint64_t size) {
    String fields;
    const auto [time, date] = DosTime(item.time);
    PutLittle(fields, VersionNeeded(item), 2);
    PutLittle(fields, FlagsOf(item), 2);
    PutLittle(fields, MethodOf(item), 2);
    PutLittle(fields, time, 2);
    PutLittle(fields, date, 2);
    PutLittle(fields, item.crc, 4);
    PutLittle(fields, compressedSize, 4);
    PutLittle(fields, size, 4);
    PutLittle(fields, item.name.size(), 2);
    return fields;
}

String LocalHeader(const Item& item) {
    String header("PK\3\4", 4);
    const bool zip64 = IsZip64(item);
    header += CommonFields(item, zip64 ? c_most32 : item.compressedSize, zip64 ? c_most32 : item.size);
    PutLittle(header, zip64 ? 20 : 0, 2);
    header += item.name;
    if (zip64) {
        PutLittle(header, c_zip64Field, 2);
        PutLittle(header, 16, 2);
        PutLittle(header, item.size, 8);
        PutLittle(header, item.compressedSize, 8);
    }
    return header;
}

String CentralHeader(const Item& item) {
    const bool zip64 = IsZip64(item), farOffset = item.offset >= c_most32;
    String extra;
    if (zip64 || farOffset) {
        String values;
        if (zip64) {
            PutLittle(values, item.size, 8);
            PutLittle(values, item.compressedSize, 8);
        }
        if (farOffset)
            PutLittle(values, item.offset, 8);
        PutLittle(extra, c_zip64Field, 2);
        PutLittle(extra, values.size(), 2);
        extra += values;
    }
    if (MethodOf(item) == c_deflated && item.pieces.size() > 1) {
        PutLittle(extra, c_piecesField, 2);
        PutLittle(extra, 4 * item.pieces.size(), 2);
        PutLittle(extra, PieceSize(item.size), 4);
        for (size_t i = 0; i + 1 < item.pieces.size(); ++i)
            PutLittle(extra, item.pieces[i], 4);
    }
    String header("PK\1\2", 4);
    PutLittle(header, (3 << 8) | 63, 2);
    header += CommonFields(item, zip64 ? c_most32 : item.compressedSize, zip64 ? c_most32 : item.size);
    PutLittle(header, extra.size(), 2);
    PutLittle(header, 0, 2);
    PutLittle(header, 0, 2);
    PutLittle(header, 0, 2);
    PutLittle(header, (item.folder ? (S_IFDIR | 0755U) << 16 | 0x10 : (S_IFREG | 0644U) << 16), 4);
    PutLittle(header, farOffset ? c_most32 : item.offset, 4);
    return header + item.name + extra;
}

String EndOfDirectory(std::uint64_t count, std::uint64_t offset, std::uint64_t size) {
    String end;
    const bool zip64 = count >= 0xffff || offset >= c_most32 || size >= c_most32;
    if (zip64) {
        const std::uint64_t record = offset + size;
        end += StringView("PK\6\6", 4);
        PutLittle(end, 44, 8);
        PutLittle(end, (3 << 8) | 63, 2);
        PutLittle(end, 45, 2);
        PutLittle(end, 0, 4);
        PutLittle(end, 0, 4);
        PutLittle(end, count, 8);
        PutLittle(end, count, 8);
        PutLittle(end, size, 8);
        PutLittle(end, offset, 8);
        end += StringView("PK\6\7", 4);
        PutLittle(end, 0, 4);
        PutLittle(end, record, 8);
        PutLittle(end, 1, 4);
    }
    end += StringView("PK\5\6", 4);
    PutLittle(end, 0, 4);
    PutLittle(end, zip64 ? 0xffff : count, 2);
    PutLittle(end, zip64 ? 0xffff : count, 2);
    PutLittle(end, zip64 ? c_most32 : size, 4);
    PutLittle(end, zip64 ? c_most32 : offset, 4);
    PutLittle(end, 0, 2);
    return end;
}

/// The archive as it is written beside its path, which it takes the place of once whole.
class ArchiveFile {
public:
    explicit ArchiveFile(const fs::path& path) : m_path(path), m_file(Temporary(path)) {}

    std::uint64_t Position() const { return m_written + m_buffer.size(); }

    void Append(StringView bytes) {
        if (bytes.size() >= c_flushAt / 16) {
            Flush();
            m_file.WriteAt(bytes, m_written);
            m_written += bytes.size();
            return;
        }
        m_buffer += bytes;
        if (m_buffer.size() >= c_flushAt)
            Flush();
    }

    /// Writes `bytes` again at `offset`, where as many were written before.
    void Overwrite(StringView bytes, std::uint64_t offset) {
        if (offset >= m_written) {
            m_buffer.replace(static_cast<size_t>(offset - m_written), bytes.size(), bytes);
            return;
        }
        Flush();
        m_file.WriteAt(bytes, offset);
    }

    void Publish() {
        Flush();
        // The archive is kept with the rights that a new file gets, not the private ones of a temporary file.
        const mode_t mask = ::umask(0);
        ::umask(mask);
        if (::fchmod(m_file.Descriptor(), 0666 & ~mask) != 0)
            m_file.Fail();
        m_file.KeepAs(m_path);
    }

private:
    static constexpr size_t c_flushAt = 1 << 20;

    /// Without a name, so that a run that ends before the archive is whole leaves nothing of it; on a file system
    /// without such files, with a hidden name beside it.
    static NewFile Temporary(const fs::path& path) {
        const fs::path folder = path.parent_path().empty() ? fs::path(".") : path.parent_path();
        if (const int unnamed = OpenUnnamedFile(folder); unnamed >= 0)
            return {fs::path(), unnamed, path};
        String name = (folder / ("." + path.filename().string() + ".XXXXXX")).string();
        const int fd = ::mkstemp(name.data());
        if (fd < 0)
            throw Error(msg::CannotCreateOutput(path.string()).With(std::strerror(errno)), E_FAIL);
        return {name, fd, path};
    }

    void Flush() {
        m_file.WriteAt(m_buffer, m_written);
        m_written += m_buffer.size();
        m_buffer.clear();
    }

    fs::path m_path;
    NewFile m_file;
    String m_buffer;
    std::uint64_t m_written = 0;
};

/// A piece of an entry, and what packing it gives.
struct Piece {
    size_t item = 0;
    std::uint64_t offset = 0, size = 0;
    bool first = false, last = false;
};
struct PackedPiece {
    PackedBytes bytes;
    std::uint32_t crc = 0;
    /// Of a piece of a file that is only copied: its bytes are read and checked as they are written, a part at a time.
    bool copiedAsWritten = false;
};

/// Gives `take(buffer, bytes, end)` the bytes of a piece of a file, `part` of them at a time.
template <class Take>
void ReadPiece(StringView archive, const Item& item, const Piece& piece, size_t part, Take&& take) {
    const int fd = ::open(item.file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        CannotPack(archive, item.file, std::strerror(errno));
    String bytes(static_cast<size_t>(std::min<std::uint64_t>(part, piece.size)), '\0');
    const auto failed = [&] {
        const int error = errno;
        ::close(fd);
        CannotPack(archive, item.file, error != 0 ? std::strerror(error) : "it has grown shorter since it was added");
    };
    // An empty piece, of an empty file, is given once too.
    std::uint64_t done = 0;
    do {
        const auto size = static_cast<size_t>(std::min<std::uint64_t>(bytes.size(), piece.size - done));
        errno = 0;
        ReadFully(fd, bytes.data(), size, piece.offset + done, failed);
        done += size;
        try {
            take(bytes, StringView(bytes).substr(0, size), done == piece.size);
        } catch (...) {
            ::close(fd);
            throw;
        }
    } while (done < piece.size);
    ::close(fd);
}

}  // namespace

void ZipWriter::Close() {
    std::vector<PackedEntry>& items = m_archive->items;
    for (Item& item : items) {
        if (item.file.empty()) {
            item.size = item.bytes.size();
            continue;
        }
        struct stat status {};
        if (::stat(item.file.c_str(), &status) != 0)
            CannotPack(m_path, item.file, std::strerror(errno));
        item.size = static_cast<std::uint64_t>(status.st_size);
    }
    ArchiveFile file{fs::path(m_path)};
    // Pieces are read and packed on all threads, and written in order.
    size_t next = 0;
    std::uint64_t nextOffset = 0;
    const auto read = [&](Piece& piece) {
        if (next == items.size())
            return false;
        PollCall();
        const Item& item = items[next];
        const std::uint64_t size = std::min(PieceSize(item.size), item.size - nextOffset);
        piece = {.item = next, .offset = nextOffset, .size = size, .first = nextOffset == 0};
        nextOffset += size;
        piece.last = nextOffset == item.size;
        if (piece.last) {
            ++next;
            nextOffset = 0;
        }
        return true;
    };
    const auto compute = [&](Piece& piece) {
        const Item& item = items[piece.item];
        PackedPiece packed;
        if (item.folder)
            return packed;
        const bool deflated = MethodOf(item) == c_deflated;
        const auto pack = [&](StringView bytes, bool end, Deflation* deflation) {
            packed.crc = static_cast<std::uint32_t>(
                crc32(packed.crc, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
            if (deflation)
                deflation->Add(bytes, end, piece.last);
        };
        if (item.file.empty()) {
            const StringView bytes = StringView(item.bytes).substr(static_cast<size_t>(piece.offset), piece.size);
            if (deflated) {
                Deflation deflation;
                pack(bytes, true, &deflation);
                packed.bytes = deflation.Take();
            } else {
                pack(bytes, true, nullptr);
                packed.bytes.blocks.emplace_back(bytes);
            }
        } else if (deflated) {
            // A piece of a file is deflated as it is read, a part at a time.
            Deflation deflation;
            ReadPiece(m_path, item, piece, c_readPart,
                      [&](String&, StringView bytes, bool end) { pack(bytes, end, &deflation); });
            packed.bytes = deflation.Take();
        } else {
            packed.copiedAsWritten = true;
        }
        return packed;
    };
    const auto write = [&](Piece& piece, PackedPiece& packed) {
        PollCall();
        Item& item = items[piece.item];
        if (piece.first) {
            item.offset = file.Position();
            file.Append(LocalHeader(item));
        }
        for (const String& block : packed.bytes.blocks)
            file.Append(block);
        std::uint64_t copied = 0;
        if (packed.copiedAsWritten)
            ReadPiece(m_path, item, piece, c_readPart, [&](String&, StringView bytes, bool) {
                packed.crc = static_cast<std::uint32_t>(
                    crc32(packed.crc, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
                file.Append(bytes);
                copied += bytes.size();
            });
        item.crc =
            piece.first
                ? packed.crc
                : static_cast<std::uint32_t>(crc32_combine(item.crc, packed.crc, static_cast<z_off_t>(piece.size)));
        const std::uint64_t packedSize = packed.bytes.Size() + copied;
        item.compressedSize += packedSize;
        item.pieces.push_back(packedSize);
        if (!piece.last)
            return;
        if (!IsZip64(item) && item.compressedSize >= c_most32)
            CannotPack(m_path, item.name, "it packs to more than four gibibytes");
        file.Overwrite(LocalHeader(item), item.offset);
        item.bytes = String();
    };
    // Threads are not worth starting for a few files, nor for files that are only copied, whose CRCs take as long
    // as reading them.
    std::uint64_t work = 0;
    for (const Item& item : items)
        work += MethodOf(item) == c_deflated ? item.size : item.size / 16;
    if (work >= c_worthThreads) {
        // A piece under way holds a part of its file, the state of its deflating and what it packs to, some 0.6 MiB:
        // a few more than the threads keep them all busy, up to `c_mostPiecesUnderWay`.
        RunBatchesInOrder(
            [&]() -> BatchWork {
                auto piece = std::make_shared<Piece>();
                if (!read(*piece))
                    return {};
                return [&, piece]() -> BatchDelivery {
                    auto packed = std::make_shared<PackedPiece>(compute(*piece));
                    return [&, piece, packed] { write(*piece, *packed); };
                };
            },
            std::min(static_cast<size_t>(ThreadCount()) + 2, c_mostPiecesUnderWay));
    } else {
        for (Piece piece; read(piece);) {
            PackedPiece packed = compute(piece);
            write(piece, packed);
        }
    }
    const std::uint64_t directory = file.Position();
    for (const Item& item : items)
        file.Append(CentralHeader(item));
    file.Append(EndOfDirectory(items.size(), directory, file.Position() - directory));
    file.Publish();
}

}  // namespace kessaline
