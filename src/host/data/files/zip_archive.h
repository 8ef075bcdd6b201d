#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "platform/string.h"

/// Zip archives: the one way in which anything of Kessaline reads or writes a zip, whatever it carries (replica
/// messages, packages, tile packages).
///
/// Guarantees of `ZipReader`, each tested under its name:
/// - *Every entry is checked before anything is written.* An archive is refused (88010) when one of its entries is
///   named absolutely, with a drive letter, a backslash, a `..` step, a NUL or another control character, or names no
///   file; when two entries name the same place, or one is a file where another needs a folder; when an entry is a
///   link, a device, a pipe or a socket, or is encrypted. Only plain files and folders are unpacked.
/// - *Bytes are counted as they are written, never taken from the headers.* An entry that unpacks to more bytes than
///   its header claims, or to more than `ZipLimits::ratio` times its compressed size, is refused (88011) as soon as
///   it does, before the rest is read; so is an archive whose entries claim more compressed bytes than its file holds,
///   and one with an entry whose header claims more than that ratio, even if its reader would not unpack that entry.
/// - *Unpacking never fills the disk.* What the headers claim, and then each byte as it is written, must fit in the
///   free space of the target's disk less `ZipLimits::freeSpaceMargin`, else the archive is refused (88012).
/// - *A refused archive leaves nothing.* Whatever the failure, what an unpacking wrote is removed again, so a caller
///   never sees part of a package.
/// - *Memory stays bounded.* Entries are streamed through a buffer of fixed size; only `Read` holds an entry whole,
///   and only up to the limit its caller gives.
///
/// Guarantees of `ZipWriter`:
/// - *An archive appears whole or not at all.* It is written beside its path and takes the place of what was there
///   only at `Close`; a writer destroyed before that leaves the old file as it was.
/// - *It writes only what `ZipReader` accepts.* Names are checked by the same rules, and a link in a packed folder is
///   refused.
///
/// Both pack and unpack on all threads: each file's entry at once with others, and a large file's in pieces, each of
/// which the writer deflates anew and lists in a field of the entry that others' readers pass over, so that its
/// reader can inflate them at once too. To other readers such an entry is one deflated stream. Every count and check
/// above holds for each piece and for the entry whole, its CRC among them.
///
/// A reader or writer is used from one thread at a time.
namespace kessaline {

/// The bounds within which an archive is unpacked.
struct ZipLimits {
    /// The most bytes that an entry may unpack to for each compressed byte.
    std::uint64_t ratio = 1000;
    /// The free space that unpacking leaves on the target's disk at the least.
    std::uint64_t freeSpaceMargin = std::uint64_t{64} << 20;
};

/// One entry of an archive, as it was checked.
struct ZipEntry {
    /// Its name in the archive, as stored.
    String name;
    /// Its place under the folder that it unpacks into: the steps of its name, joined with '/', without a trailing
    /// one, `.` steps or empty steps.
    String path;
    bool folder = false;
    /// What its headers claim. Unpacking holds the entry to them but does not trust them.
    std::uint64_t size = 0;
    std::uint64_t compressedSize = 0;
    std::uint64_t index = 0;
};

/// Why the zip library cannot open the archive at `path`, as a sentence without its full stop ("It is a zip archive
/// cut short: ..."); none where it opens.
std::optional<String> WhyNoZipArchive(StringView path);

/// An archive opened for reading. Opening checks all entries, and throws for an archive that is unsafe anywhere.
class ZipReader {
public:
    explicit ZipReader(StringView path, ZipLimits limits = {});
    ZipReader(const ZipReader&) = delete;
    ZipReader& operator=(const ZipReader&) = delete;
    ~ZipReader();

    StringView Path() const { return m_path; }
    /// The entries in the order of the archive. Folders that an entry lies in need not be entries of their own.
    const std::vector<ZipEntry>& Entries() const { return m_entries; }
    /// The entry whose `path` is `path` (case counts), or none.
    const ZipEntry* Find(StringView path) const;

    /// Unpacks every entry into `folder`, which must be empty or absent; it is made if absent. On failure nothing that
    /// this call wrote remains, and a folder that it made is removed.
    void UnpackAll(StringView folder) const;
    /// Unpacks the file entry to the new file `target`, which must not exist; on failure it is removed.
    void Unpack(const ZipEntry& entry, StringView target) const;
    /// The bytes of the file entry, refused (88011) beyond `limit` bytes as beyond its header and ratio.
    String Read(const ZipEntry& entry, std::uint64_t limit = std::uint64_t{16} << 20) const;
    /// Hands the bytes of the file entry to `sink` piece by piece, under the same counts as `Unpack`, but for the
    /// disk's free space, which is the sink's to look after.
    void Stream(const ZipEntry& entry, const std::function<void(StringView bytes)>& sink) const;

private:
    struct Archive;
    void Copy(const ZipEntry& entry, std::uint64_t limit, const std::function<void(StringView)>& sink) const;
    void CopyThroughLibrary(const ZipEntry& entry, const std::function<void(StringView)>& sink) const;
    /// Unpacks an entry deflated in pieces on all threads, handing each piece to `sink` at its place in the entry;
    /// false, having done nothing, for an entry of no pieces.
    bool CopyPieces(const ZipEntry& entry, const std::function<void(StringView bytes, std::uint64_t at)>& sink) const;
    void UnpackFile(const ZipEntry& entry, const String& at, const std::function<void(std::uint64_t)>& claim) const;
    /// Where the entry's packed bytes begin, as its local header says.
    std::uint64_t DataStart(const ZipEntry& entry) const;
    [[noreturn]] void Damaged(const ZipEntry& entry, StringView why) const;

    String m_path;
    ZipLimits m_limits;
    std::unique_ptr<Archive> m_archive;
    std::vector<ZipEntry> m_entries;
};

/// How an entry is stored: compressed, or as it is (for bytes that are compressed already, such as tiles).
enum class ZipMethod { Deflate, Store };

/// A new archive, which replaces the file at its path at `Close`.
class ZipWriter {
public:
    explicit ZipWriter(StringView path);
    ZipWriter(const ZipWriter&) = delete;
    ZipWriter& operator=(const ZipWriter&) = delete;
    ~ZipWriter();

    /// Adds a folder entry. `name` is a relative path with '/' between its steps.
    void AddFolder(StringView name);
    /// Adds the file at `file` under `name`; it is read at `Close`, so it must stay until then.
    void AddFile(StringView name, StringView file, ZipMethod method = ZipMethod::Deflate);
    void AddBytes(StringView name, String bytes, ZipMethod method = ZipMethod::Deflate);
    /// Adds the folder at `folder` as `name`, with everything that lies in it; refuses a link in it.
    void AddTree(StringView name, StringView folder, ZipMethod method = ZipMethod::Deflate);
    /// Writes the archive and puts it in place; throws with the cause, leaving the old file.
    void Close();
    /// Stamps the entries added after it with `time` in place of their files' or the moment they are added, so that
    /// the same files make the same bytes.
    void StampWith(std::time_t time) { m_time = time; }

private:
    struct Archive;
    String m_path;
    std::optional<std::time_t> m_time;
    std::unique_ptr<Archive> m_archive;
};

/// Whether the file at `path` begins as a zip archive does.
bool IsZipArchive(StringView path);

}  // namespace kessaline
