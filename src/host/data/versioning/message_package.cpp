/*
 * Packs a replica message into a zip and takes it out again, with the message's own name as the
 * top step of the entries' paths. Unpacking checks the entry list against that layout before it
 * writes, then builds the returned path from the shared top name. Saving unpacks through the same
 * check into a temporary directory and renames the result to the target, so the packed name is
 * dropped.
 */
#include "host/data/versioning/message_package.h"

#include <filesystem>

#include "host/data/files/messages.h"
#include "host/data/files/zip_archive.h"
#include "platform/directories.h"
#include "platform/error.h"

namespace kessaline {
namespace {

namespace fs = std::filesystem;

[[noreturn]] void NoMessage(StringView package, StringView why) {
    throw Error(msg::UnsafeZip(package, Format("as a replica message package, {}", why)), E_INVALIDARG);
}

/// The first step of an entry's place.
StringView TopOf(const ZipEntry& entry) {
    // Without a slash, `find` gives npos and the whole path is kept: "a.gdb/t1" gives "a.gdb",
    // "m.xml" gives itself. The view points into `entry`, which must outlive it.
    return StringView(entry.path).substr(0, entry.path.find('/'));
}

}  // namespace

bool IsMessagePackage(StringView path) {
    return IsZipArchive(path);
}

void PackMessage(StringView source, StringView package) {
    const fs::path from{String(source)};
    ZipWriter archive(package);
    const String top = from.filename().string();
    if (fs::is_directory(from))
        archive.AddTree(top, source);
    else if (fs::is_regular_file(from))
        archive.AddFile(top, source);
    else
        throw Error(Format("{} is no message file or folder that can be packed.", source), E_INVALIDARG);
    archive.Close();
}

String UnpackMessage(StringView package, StringView folder) {
    const ZipReader archive(package);
    const std::vector<ZipEntry>& entries = archive.Entries();
    if (entries.empty())
        NoMessage(package, "it is empty");
    const String top(TopOf(entries.front()));
    // A path equal to its top has no folder above it, so a lone "sub/m.xml" is not single and
    // fails the ".gdb" test below.
    const bool single = entries.size() == 1 && entries.front().path == top && !entries.front().folder;
    if (!single) {
        if (!EndsWithNoCase(top, ".gdb"))
            NoMessage(package, "it holds more than one file, and they are not the files of one .gdb folder");
        for (const ZipEntry& entry : entries) {
            if (TopOf(entry) != top)
                NoMessage(package, "it holds more than one message");
        }
    }
    archive.UnpackAll(folder);
    return (fs::path(String(folder)).lexically_normal() / top).string();
}

void SavePackagedMessage(StringView package, StringView target) {
    const fs::path to = fs::absolute(fs::path(String(target)));
    const TemporaryDirectory beside(to.parent_path());
    const fs::path message(UnpackMessage(package, beside.Path().string()));
    std::error_code ignored;
    // A rename can put a file over a file, but not replace a filled folder or a file with a
    // folder, so there the old target goes first.
    if (fs::is_directory(to) || fs::is_directory(message))
        fs::remove_all(to, ignored);
    fs::rename(message, to);
}

}  // namespace kessaline
