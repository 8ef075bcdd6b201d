#include "host/data/owned_files.h"

#include <fstream>

#include "host/data/files/file.h"
#include "host/data/folder/dataset_files.h"
#include "host/data/raster/raster_dataset.h"
#include "platform/error.h"

namespace kessaline {

namespace fs = std::filesystem;

namespace {

/// The absolute, normal form of a path, told without looking at the disk: a link stays the link.
fs::path Plain(const fs::path& path) {
    std::error_code ignored;
    return fs::absolute(path, ignored).lexically_normal();
}

bool IsDrawing(const fs::path& main) {
    const String extension = ToLower(main.extension().string());
    return extension == ".dxf" || extension == ".dwg" || extension == ".dgn";
}

/// Whether `name` of the folder of a dataset whose main file is named `own` is named by the stem alone, as "z.prj" of
/// "z.shp", rather than by the main file's whole name, as "z.tif.aux.xml" of "z.tif".
bool IsNamedByStem(StringView name, StringView own) {
    return !EqualsNoCase(name, own) && !(name.size() > own.size() && StartsWithNoCase(name, own));
}

bool HoldsName(const StringArray& names, StringView name) {
    return std::ranges::any_of(names, [&](const String& held) { return EqualsNoCase(held, name); });
}

}  // namespace

String PathWithin(const fs::path& file, const fs::path& folder) {
    return Plain(file).lexically_relative(Plain(folder)).string();
}

String EntryNameIn(const fs::path& file, const fs::path& folder) {
    const String name = PathWithin(file, folder);
    if (!IsEntryName(name))
        throw Error(Format("{} is not a file of the folder {}, so it is not changed with a dataset there.",
                           file.string(), folder.empty() ? String(".") : folder.string()),
                    E_INVALIDARG);
    return name;
}

StringArray FilesReadBy(const fs::path& main) {
    const fs::path folder = main.parent_path();
    StringArray names;
    const auto add = [&](const fs::path& file) {
        const String within = PathWithin(file, folder);
        if (IsEntryName(within) && !HoldsName(names, within))
            names.push_back(within);
    };
    if (const std::optional<DatasetFiles> files = DatasetFiles::Of(main)) {
        for (const String& name : files->All())
            add(folder / name);
    } else if (IsDrawing(main)) {
        std::error_code ignored;
        if (fs::exists(fs::symlink_status(main, ignored)))
            add(main);
        for (const char* extension : {".prj", ".wld", ".PRJ", ".WLD"}) {
            const fs::path companion = fs::path(main).replace_extension(extension);
            if (fs::exists(fs::symlink_status(companion, ignored)))
                add(companion);
        }
    } else if (IsRasterFile(main)) {
        try {
            for (const String& file : RasterDataset::FilesAt(main.string()))
                add(file);
        } catch (const Error& error) {
            if (error.IsCancellation())
                throw;
            // A raster that cannot be read claims only its own file, and what is named after it whole.
            add(main);
        }
    }
    return names;
}

namespace {

/// The main files of the datasets beside `main`, other than it, that read the file `name` of its folder too, by the
/// names that the folder holds, listed once for all the files of one dataset; `mine` are those that `main` reads.
StringArray OtherReaders(const fs::path& main, StringView name, const FolderNames& listed, const StringArray& mine) {
    const fs::path folder = main.parent_path().empty() ? fs::path(".") : main.parent_path();
    const String own = main.filename().string();
    StringArray readers;
    // Only another main file of the same stem reads a file that is named by the stem alone; a file of the dataset
    // itself, such as the .dbf of a .shp, reads nothing for another.
    for (const String& other : listed.WithStem(fs::path(String(name)).stem().string())) {
        if (EqualsNoCase(other, own) || EqualsNoCase(other, name) || HoldsName(mine, other))
            continue;
        if (HoldsName(FilesReadBy(folder / other), name))
            readers.push_back((main.parent_path() / other).string());
    }
    return readers;
}

std::shared_ptr<const FolderNames> ListingOf(const fs::path& main) {
    return KeptNamesInFolder(main.parent_path().empty() ? fs::path(".") : main.parent_path());
}

}  // namespace

StringArray RemovableFiles(const fs::path& main, StringArray names) {
    const String own = main.filename().string();
    if (std::ranges::none_of(names, [&](const String& name) { return IsNamedByStem(name, own); }))
        return names;
    const std::shared_ptr<const FolderNames> listed = ListingOf(main);
    const StringArray mine = FilesReadBy(main);
    std::erase_if(names, [&](const String& name) {
        return IsNamedByStem(name, own) && !OtherReaders(main, name, *listed, mine).empty();
    });
    return names;
}

void RequireUnsharedFiles(const fs::path& main, const StringArray& names) {
    const String own = main.filename().string();
    std::shared_ptr<const FolderNames> listed;
    StringArray mine;
    for (const String& name : names) {
        std::error_code ignored;
        if (!IsNamedByStem(name, own) || !fs::exists(fs::symlink_status(main.parent_path() / name, ignored)))
            continue;
        if (!listed) {
            listed = ListingOf(main);
            mine = FilesReadBy(main);
        }
        const StringArray readers = OtherReaders(main, name, *listed, mine);
        if (!readers.empty())
            throw Error(Format("{} cannot be written beside {}, which reads its {} too, so that the file would change "
                               "under it. Give the output another name.",
                               main.string(), readers.front(), name),
                        E_ALREADY_EXISTS);
    }
}

bool IsWorkspaceOfItsFormat(const fs::path& path) {
    const String extension = ToLower(path.extension().string());
    std::error_code unknown;
    if (extension == ".gdb")
        return fs::is_directory(path, unknown) && IsRegularFile(path / "a00000001.gdbtable");
    if (extension == ".gpkg") {
        if (!IsRegularFile(path))
            return false;
        char head[16] = {};
        std::ifstream(path, std::ios::binary).read(head, sizeof head);
        return StringView(head, sizeof head) == StringView("SQLite format 3\0", 16) ||
               fs::file_size(path, unknown) == 0;
    }
    return fs::exists(path, unknown);
}

void RequireReplaceableOutput(const fs::path& path, bool isDataset, StringView kind) {
    std::error_code unknown;
    const fs::file_status entry = fs::symlink_status(path, unknown);
    if (fs::is_symlink(entry) && !fs::exists(path, unknown))
        throw Error(Format("The output {} is a link to {}, which is not there: nothing is written through it. Remove "
                           "the link, or give the output another name.",
                           path.string(), fs::read_symlink(path, unknown).string()),
                    E_INVALIDARG);
    if (fs::is_directory(path, unknown) && !isDataset)
        throw Error(Format("The output {} is a folder that holds no {}, which a new one would not replace. Give the "
                           "output another name.",
                           path.string(), kind),
                    E_INVALIDARG);
}

}  // namespace kessaline
