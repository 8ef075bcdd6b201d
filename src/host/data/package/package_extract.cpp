#include <map>

#include "host/data/files/folder_revision.h"
#include "host/data/files/zip_archive.h"
#include "host/data/package/consolidation.h"
#include "host/data/package/messages.h"
#include "host/data/package/package.h"
#include "platform/error.h"

namespace kessaline {
namespace {

namespace fs = std::filesystem;

constexpr StringView c_infoFolder = "kavoinfo";
/// What the zip reader refuses an archive with: unsafe entries, entries that outgrow their headers, a full disk.
constexpr int c_zipRefusals[] = {88010, 88011, 88012};

bool IsInfoEntry(const ZipEntry& entry) {
    return EqualsNoCase(entry.path, c_infoFolder) || StartsWithNoCase(entry.path, Format("{}/", c_infoFolder));
}

/// The nearest folder at or above the path that exists: the package is unpacked there, on the output's disk.
fs::path ExistingAncestor(fs::path path) {
    path = fs::absolute(path).lexically_normal();
    while (!path.empty() && !fs::is_directory(path) && path != path.parent_path())
        path = path.parent_path();
    return path;
}

/// Refuses a place under the output that is a link, or is a file where the package has a folder or the other way
/// round: what is put there must not reach beyond the output or take the place of what is not of its kind.
void CheckPlace(const fs::path& root, const fs::path& relative, bool folder) {
    fs::path place = root;
    for (auto step = relative.begin(); step != relative.end(); ++step) {
        place /= *step;
        std::error_code error;
        const fs::file_status status = fs::symlink_status(place, error);
        if (error || status.type() == fs::file_type::not_found)
            return;
        const bool last = std::next(step) == relative.end();
        if (status.type() == fs::file_type::symlink)
            throw Error(
                msg::PackageContentNotCopied(relative.generic_string(),
                                             Format("{} is a link, which extraction does not follow", place.string())),
                E_FAIL);
        const bool isFolder = status.type() == fs::file_type::directory;
        if ((last ? folder : true) != isFolder)
            throw Error(msg::PackageContentNotCopied(
                            relative.generic_string(),
                            Format("{} is {} where the package has {}", place.string(),
                                   isFolder ? "a folder" : "a file", last && !folder ? "a file" : "a folder")),
                        E_FAIL);
    }
}

/// Moves a file over the one of its name, copying it where the two lie on different disks. What it replaces is
/// replaced, never written over: it may be linked from the folder that the new one takes the place of.
void PutFile(const fs::path& from, const fs::path& to) {
    std::error_code error;
    fs::rename(from, to, error);
    if (error == std::errc::cross_device_link) {
        error.clear();
        fs::remove(to, error);
        error.clear();
        fs::copy_file(from, to, error);
    }
    if (error)
        throw fs::filesystem_error("cannot be put in place", from, to, error);
}

}  // namespace

ExtractedPackage ExtractPackage(const fs::path& package, const fs::path& folder,
                                const std::function<void(const fs::path& content)>& prepare,
                                const std::function<void()>& beforeWriting) {
    const fs::path target = fs::absolute(folder).lexically_normal();
    if (!fs::is_regular_file(package))
        throw Error(msg::NotAPackage(package.string(), "there is no such file"), E_INVALIDARG);
    if (!IsZipArchive(package.string()))
        throw Error(msg::NotAPackage(package.string(), "it is no zip archive"), E_INVALIDARG);
    std::optional<ZipReader> reader;
    try {
        reader.emplace(package.string());
    } catch (const Error& error) {
        if (std::ranges::find(c_zipRefusals, error.GetMessage().id) != std::end(c_zipRefusals))
            throw Error(msg::UnsafePackage(error.GetMessage().text), E_INVALIDARG);
        // The reader's refusal is a sentence of its own, whose full stop the message puts.
        String why = error.GetMessage().text;
        if (why.ends_with('.'))
            why.pop_back();
        throw Error(msg::NotAPackage(package.string(), why), E_INVALIDARG);
    }
    ExtractedPackage extracted;
    {
        const std::optional<PackageManifest> manifest = ReadPackageManifest(package);
        if (!manifest)
            throw Error(msg::NotAPackage(package.string(), "it holds no readable kavoinfo/manifest.json"),
                        E_INVALIDARG);
        extracted.manifest = *manifest;
    }

    const TemporaryDirectory stage(ExistingAncestor(target.parent_path()));
    const fs::path unpacked = stage.Path() / "content";
    try {
        reader->UnpackAll(unpacked.string());
    } catch (const Error& error) {
        if (std::ranges::find(c_zipRefusals, error.GetMessage().id) != std::end(c_zipRefusals))
            throw Error(msg::UnsafePackage(error.GetMessage().text), E_INVALIDARG);
        throw;
    }
    std::error_code error;
    fs::remove_all(unpacked / c_infoFolder, error);
    error.clear();

    std::vector<const ZipEntry*> entries;
    for (const ZipEntry& entry : reader->Entries()) {
        if (!IsInfoEntry(entry))
            entries.push_back(&entry);
    }
    // The layer tables of a layer or schema package, which are made into tables once the content is in place, are read
    // before anything is written.
    const bool tables = EqualsNoCase(extracted.manifest.type, "Schema Package") ||
                        EqualsNoCase(extracted.manifest.type, "Layer Package");
    for (const ZipEntry* entry : entries) {
        if (!tables || entry->folder || !EndsWithNoCase(entry->path, ".lut"))
            continue;
        try {
            ReadLayerTable(unpacked / fs::path(entry->path.c_str()));
        } catch (const Error& error) {
            throw Error(msg::PackageContentNotCopied(entry->path, error.GetMessage().text), E_INVALIDARG);
        }
    }
    // What arrives is what the package holds, as `prepare` has made it.
    std::map<const ZipEntry*, std::uintmax_t> sizes;
    if (prepare)
        prepare(unpacked);
    for (const ZipEntry* entry : entries) {
        std::error_code unread;
        const std::uintmax_t size = fs::file_size(unpacked / fs::path(entry->path.c_str()), unread);
        sizes[entry] = unread ? entry->size : size;
    }
    MergeFolderInto(unpacked, target, beforeWriting);
    // Every file of the package must have arrived whole.
    for (const ZipEntry* entry : entries) {
        if (entry->folder)
            continue;
        const fs::path place = target / fs::path(entry->path.c_str());
        if (!fs::is_regular_file(fs::symlink_status(place)) || fs::file_size(place, error) != sizes[entry])
            throw Error(msg::PackageContentNotCopied(entry->path, Format("{} is missing or not whole", place.string())),
                        E_FAIL);
        extracted.files.push_back(place);
    }
    return extracted;
}

void MergeFolderInto(const fs::path& from, const fs::path& to, const std::function<void()>& beforeWriting) {
    const fs::path target = fs::absolute(to).lexically_normal();
    if (fs::exists(fs::symlink_status(target)) && !fs::is_directory(fs::symlink_status(target)))
        throw Error(msg::PackageContentNotCopied(target.string(), "it is a file or a link, not a folder"), E_FAIL);
    std::vector<std::pair<fs::path, bool>> entries;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(from)) {
        if (entry.is_symlink())
            throw Error(msg::PackageContentNotCopied(entry.path().string(), "it is a link"), E_FAIL);
        entries.emplace_back(fs::relative(entry.path(), from), entry.is_directory());
    }
    for (const auto& [relative, folder] : entries)
        CheckPlace(target, relative, folder);

    if (beforeWriting)
        beforeWriting();
    const auto failed = [&](const fs::path& relative, const fs::filesystem_error& failure) {
        return Error(msg::PackageContentNotCopied(relative.generic_string(), failure.code().message()), E_FAIL);
    };
    if (!fs::exists(target)) {
        // A new folder takes the whole content in one step.
        try {
            fs::create_directories(target.parent_path());
            fs::rename(from, target);
            return;
        } catch (const fs::filesystem_error& failure) {
            if (failure.code() != std::errc::cross_device_link)
                throw failed(target, failure);
            fs::create_directory(target);
        }
    }
    // The content's top entries take their places in one change of the folder, which a killed process leaves undone
    // or the next run completes: a folder that merges with one of its name is made beside it, from links to the old
    // one's files and the content's over them.
    FileStage stage(target);
    for (const fs::directory_entry& entry : fs::directory_iterator(from)) {
        const fs::path name = entry.path().filename();
        if (entry.is_directory() && fs::is_directory(fs::symlink_status(target / name))) {
            try {
                LinkTree(target / name, stage.Incoming(name.string()));
            } catch (const fs::filesystem_error& failure) {
                throw failed(name, failure);
            }
        }
    }
    for (const auto& [relative, folder] : entries) {
        const fs::path first = *relative.begin(), rest = fs::relative(relative, first);
        const fs::path place = rest == "." ? stage.Incoming(first.string()) : stage.Incoming(first.string()) / rest;
        try {
            if (folder) {
                fs::create_directories(place);
            } else {
                fs::create_directories(place.parent_path());
                PutFile(from / relative, place);
            }
        } catch (const fs::filesystem_error& failure) {
            throw failed(relative, failure);
        }
    }
    try {
        stage.Publish({}, "");
    } catch (const fs::filesystem_error& failure) {
        throw failed(target, failure);
    }
}

}  // namespace kessaline
