#include "host/data/files/zip_archive.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <zip.h>

#include "host/data/files/messages.h"
#include "platform/control_characters.h"
#include "platform/error.h"

namespace kessaline {
namespace {

namespace fs = std::filesystem;

constexpr size_t c_bufferSize = 1 << 16;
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

/// A file that this process made, removed unless kept.
class NewFile {
public:
    explicit NewFile(const fs::path& path) : m_path(path) {
        m_fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (m_fd < 0)
            throw Error(msg::CannotCreateOutput(path.string()).With(std::strerror(errno)), E_FAIL);
    }
    NewFile(const NewFile&) = delete;
    NewFile& operator=(const NewFile&) = delete;
    ~NewFile() {
        if (m_fd >= 0) {
            ::close(m_fd);
            ::unlink(m_path.c_str());
        }
    }

    void Write(StringView bytes) {
        while (!bytes.empty()) {
            const ssize_t written = ::write(m_fd, bytes.data(), bytes.size());
            if (written < 0 && errno == EINTR)
                continue;
            if (written <= 0)
                throw Error(msg::CannotCreateOutput(m_path.string()).With(std::strerror(errno)), E_FAIL);
            bytes.remove_prefix(static_cast<size_t>(written));
        }
    }

    void Keep() {
        const int fd = m_fd;
        m_fd = -1;
        if (::close(fd) != 0) {
            ::unlink(m_path.c_str());
            throw Error(msg::CannotCreateOutput(m_path.string()).With(std::strerror(errno)), E_FAIL);
        }
    }

private:
    fs::path m_path;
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

std::uint64_t Little(const char* bytes, int size) {
    std::uint64_t value = 0;
    for (int i = size - 1; i >= 0; --i)
        value = (value << 8) | static_cast<unsigned char>(bytes[i]);
    return value;
}

/// The names of the central directory as they are stored, with their lengths: the library hands them out as C
/// texts, which end at a null character that the name goes on after.
std::vector<String> StoredNames(StringView archive) {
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
    if (count == 0xffff || offset == 0xffffffff) {
        if (end < 20 || tail.compare(end - 20, 4, StringView("PK\6\7", 4)) != 0)
            Unsafe(archive, "its central directory cannot be found");
        const String record = readAt(Little(&tail[end - 20 + 8], 8), 56);
        if (record.compare(0, 4, StringView("PK\6\6", 4)) != 0)
            Unsafe(archive, "its central directory cannot be found");
        count = Little(&record[32], 8);
        offset = Little(&record[48], 8);
    }
    std::vector<String> names;
    for (std::uint64_t i = 0; i < count; ++i) {
        const String header = readAt(offset, 46);
        if (header.compare(0, 4, StringView("PK\1\2", 4)) != 0)
            Unsafe(archive, "its central directory is damaged");
        const std::uint64_t nameSize = Little(&header[28], 2);
        names.push_back(readAt(offset + 46, nameSize));
        offset += 46 + nameSize + Little(&header[30], 2) + Little(&header[32], 2);
    }
    return names;
}

}  // namespace

struct ZipReader::Archive {
    zip_t* zip = nullptr;
    ~Archive() {
        if (zip)
            zip_discard(zip);
    }
};

ZipReader::ZipReader(StringView path, ZipLimits limits)
    : m_path(path), m_limits(limits), m_archive(std::make_unique<Archive>()) {
    int error = 0;
    m_archive->zip = zip_open(m_path.c_str(), ZIP_RDONLY, &error);
    if (!m_archive->zip) {
        zip_error_t detail;
        zip_error_init_with_code(&detail, error);
        const String why = zip_error_strerror(&detail);
        zip_error_fini(&detail);
        throw Error(msg::CannotOpen(m_path).With(Format("It is no zip archive that can be read: {}.", why)),
                    E_INVALIDARG);
    }
    zip_t* zip = m_archive->zip;
    const zip_int64_t count = zip_get_num_entries(zip, 0);
    const std::vector<String> stored = StoredNames(m_path);
    if (stored.size() != static_cast<size_t>(std::max<zip_int64_t>(count, 0)))
        Unsafe(m_path, "its central directory is inconsistent");
    Places places(m_path);
    std::uint64_t compressed = 0;
    for (zip_uint64_t i = 0; i < static_cast<zip_uint64_t>(std::max<zip_int64_t>(count, 0)); ++i) {
        zip_stat_t stat;
        zip_stat_init(&stat);
        if (zip_stat_index(zip, i, ZIP_FL_ENC_GUESS, &stat) != 0 || !(stat.valid & ZIP_STAT_NAME))
            Unsafe(m_path, zip_strerror(zip));
        ZipEntry entry;
        entry.name = stat.name;
        // A name that is not flagged as UTF-8 is taken as CP437, which shows control characters as symbols: they
        // are looked for in the name as stored.
        SafePath(m_path, stored[i]);
        entry.index = i;
        entry.folder = !entry.name.empty() && entry.name.back() == '/';
        entry.path = SafePath(m_path, entry.name);
        entry.size = (stat.valid & ZIP_STAT_SIZE) ? stat.size : 0;
        entry.compressedSize = (stat.valid & ZIP_STAT_COMP_SIZE) ? stat.comp_size : 0;
        if ((stat.valid & ZIP_STAT_ENCRYPTION_METHOD) && stat.encryption_method != ZIP_EM_NONE)
            Unsafe(m_path, Format("the entry {} is encrypted", ShowControlCharacters(entry.name)));
        // A bomb is refused whether or not its reader would unpack it.
        if (!entry.folder && entry.size > Times(entry.compressedSize, m_limits.ratio))
            throw Error(msg::ZipEntryOutgrows(m_path, ShowControlCharacters(entry.name),
                                              Format("claims {} bytes, more than {} times its {} compressed bytes",
                                                     entry.size, m_limits.ratio, entry.compressedSize)),
                        E_INVALIDARG);
        zip_uint8_t system = 0;
        zip_uint32_t attributes = 0;
        if (zip_file_get_external_attributes(zip, i, 0, &system, &attributes) == 0 && system == ZIP_OPSYS_UNIX) {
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
}

ZipReader::~ZipReader() = default;

const ZipEntry* ZipReader::Find(StringView path) const {
    const auto found = std::ranges::find_if(m_entries, [&](const ZipEntry& entry) { return entry.path == path; });
    return found == m_entries.end() ? nullptr : &*found;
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
    zip_file_t* file = zip_fopen_index(m_archive->zip, entry.index, 0);
    if (!file)
        throw Error(msg::CannotOpen(m_path).With(
                        Format("The entry {} cannot be read: {}.", shown, zip_strerror(m_archive->zip))),
                    E_INVALIDARG);
    const std::unique_ptr<zip_file_t, int (*)(zip_file_t*)> closing(file, zip_fclose);
    std::vector<char> buffer(c_bufferSize);
    std::uint64_t total = 0;
    for (;;) {
        const zip_int64_t read = zip_fread(file, buffer.data(), buffer.size());
        if (read < 0)
            throw Error(
                msg::CannotOpen(m_path).With(Format("The entry {} is damaged: {}.", shown, zip_file_strerror(file))),
                E_INVALIDARG);
        if (read == 0)
            break;
        total += static_cast<std::uint64_t>(read);
        if (total > entry.size)
            outgrows(Format("unpacks to more than the {} bytes that its header claims", entry.size));
        if (total > ratioLimit)
            outgrows(
                Format("unpacks to more than {} times its {} compressed bytes", m_limits.ratio, entry.compressedSize));
        if (total > limit)
            outgrows(Format("unpacks to more than the {} bytes that are read of it", limit));
        sink(StringView(buffer.data(), static_cast<size_t>(read)));
    }
}

void ZipReader::Stream(const ZipEntry& entry, const std::function<void(StringView bytes)>& sink) const {
    Copy(entry, UINT64_MAX, sink);
}

String ZipReader::Read(const ZipEntry& entry, std::uint64_t limit) const {
    String bytes;
    Copy(entry, limit, [&](StringView piece) { bytes += piece; });
    return bytes;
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
    NewFile file(at);
    Copy(entry, UINT64_MAX, [&](StringView bytes) {
        disk.Claim(bytes.size());
        file.Write(bytes);
    });
    file.Keep();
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
        for (const ZipEntry& entry : m_entries) {
            const fs::path at = root / entry.path;
            if (entry.folder) {
                fs::create_directories(at);
                continue;
            }
            fs::create_directories(at.parent_path());
            NewFile file(at);
            Copy(entry, UINT64_MAX, [&](StringView bytes) {
                disk.Claim(bytes.size());
                file.Write(bytes);
            });
            file.Keep();
        }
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

struct ZipWriter::Archive {
    zip_t* zip = nullptr;
    ~Archive() {
        if (zip)
            zip_discard(zip);
    }
};

ZipWriter::ZipWriter(StringView path) : m_path(path), m_archive(std::make_unique<Archive>()) {
    int error = 0;
    m_archive->zip = zip_open(m_path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!m_archive->zip) {
        zip_error_t detail;
        zip_error_init_with_code(&detail, error);
        const String why = zip_error_strerror(&detail);
        zip_error_fini(&detail);
        throw Error(msg::CannotCreateOutput(m_path).With(why), E_FAIL);
    }
}

ZipWriter::~ZipWriter() = default;

namespace {

[[noreturn]] void CannotPack(StringView archive, StringView what, StringView why) {
    throw Error(msg::CannotCreateOutput(archive).With(Format("{} cannot be packed: {}.", what, why)), E_FAIL);
}

/// Adds the bytes of `source` under `name`, which the archive then owns, or frees them and throws.
void AddSource(zip_t* zip, StringView archive, StringView name, zip_source_t* source, ZipMethod method,
               StringView what) {
    const String path = SafePath(archive, name);
    const zip_int64_t index = source ? zip_file_add(zip, path.c_str(), source, ZIP_FL_ENC_UTF_8) : -1;
    if (index < 0) {
        if (source)
            zip_source_free(source);
        CannotPack(archive, what, zip_strerror(zip));
    }
    // Deflated at the fastest level: the strongest packs data such as geodatabases a tenth smaller in fifteen times
    // the time.
    const bool set = method == ZipMethod::Store ? zip_set_file_compression(zip, index, ZIP_CM_STORE, 0) == 0
                                                : zip_set_file_compression(zip, index, ZIP_CM_DEFLATE, 1) == 0;
    if (!set)
        CannotPack(archive, what, zip_strerror(zip));
}

}  // namespace

void ZipWriter::AddFolder(StringView name) {
    const String path = SafePath(m_path, name);
    if (zip_dir_add(m_archive->zip, path.c_str(), ZIP_FL_ENC_UTF_8) < 0)
        CannotPack(m_path, name, zip_strerror(m_archive->zip));
}

void ZipWriter::AddFile(StringView name, StringView file, ZipMethod method) {
    SafePath(m_path, name);
    zip_t* zip = m_archive->zip;
    AddSource(zip, m_path, name, zip_source_file(zip, String(file).c_str(), 0, 0), method, file);
}

void ZipWriter::AddBytes(StringView name, String bytes, ZipMethod method) {
    SafePath(m_path, name);
    zip_t* zip = m_archive->zip;
    const String& kept = *m_bytes.emplace_back(std::make_unique<String>(std::move(bytes)));
    AddSource(zip, m_path, name, zip_source_buffer(zip, kept.data(), kept.size(), 0), method, name);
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

void ZipWriter::Close() {
    if (zip_close(m_archive->zip) != 0)
        throw Error(msg::CannotCreateOutput(m_path).With(zip_strerror(m_archive->zip)), E_FAIL);
    m_archive->zip = nullptr;
}

}  // namespace kessaline
