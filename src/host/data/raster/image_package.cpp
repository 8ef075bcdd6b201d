/*
 * Opens an image package as one raster dataset: a package on a server is downloaded, the archive
 * is unpacked into the run's folder, and the rasters found there are opened in a fixed order. A
 * single raster is returned as it is, several are joined by a Mosaic function. The package folder
 * class makes a uniquely named folder and removes it again unless it was told to keep it.
 */
#include "host/data/raster/image_package.h"

#include <regex>

#include "host/data/files/file_stage.h"
#include "host/data/files/http.h"
#include "host/data/files/zip_archive.h"
#include "host/data/raster/functions/function_raster.h"
#include "platform/guid.h"

namespace kessaline {
namespace {

namespace fs = std::filesystem;

void Collect(const fs::path& folder, std::vector<RasterDataset>& found) {
    std::vector<fs::path> rasters, folders;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
        // The raster test comes first, so a folder that itself counts as a raster is opened whole
        // and not searched. Linked folders are not followed, since a link to a parent would
        // recurse without end.
        if (IsRasterFile(entry.path()))
            rasters.push_back(entry.path());
        else if (entry.is_directory() && !entry.is_symlink())
            folders.push_back(entry.path());
    }
    // Directory iteration has no set order; sorting gives the same list, and so the same mosaic
    // input, on each run.
    std::ranges::sort(rasters);
    std::ranges::sort(folders);
    for (const fs::path& raster : rasters)
        found.push_back(RasterDataset::Open(raster.string()));
    for (const fs::path& inner : folders)
        Collect(inner, found);
}

/// The kind of the package folders that a run makes (`MadeStore`), which only help to read a package: one that a kill
/// leaves goes whatever it holds.
constexpr StringView c_packageKind = "package";

[[maybe_unused]] const bool c_removesPackageFolders = [] {
    SetMadeStoreRemover(c_packageKind, [](const fs::path& path, const StringArray&) {
        // Matches what `MakeGuidName` builds: an s, then 32 hex digits and 4 underscores, 36
        // characters. A change to either must be made in both, or leftover folders would no longer
        // be recognized.
        static const std::regex guidName("s[0-9a-f_]{36}");
        if (std::regex_match(path.filename().string(), guidName) && fs::is_directory(fs::symlink_status(path)))
            fs::remove_all(path);
    });
    return true;
}();

}  // namespace

String MakeGuidName() {
    String text = ToLower(Guid::Create().Text());
    text = ReplaceAll(text, "-", "_");
    return "s" + String(Trim(ReplaceAll(ReplaceAll(text, "{", " "), "}", " ")));
}

std::vector<RasterDataset> CollectRasterDatasetsRecursive(const String& folder) {
    if (!fs::is_directory(folder))
        throw Error(Format("{} is no folder to look for rasters in.", folder), E_FAIL);
    std::vector<RasterDataset> found;
    Collect(folder, found);
    return found;
}

PackageFolder::PackageFolder(const String& output) {
    // Made absolute first, because a bare file name has an empty parent path and would otherwise
    // send the folder to the temporary directory.
    const fs::path beside = fs::absolute(fs::path(output)).parent_path();
    const fs::path folder = fs::is_directory(beside) ? beside : fs::temp_directory_path();
    const String name = MakeGuidName();
    m_path = (folder / name).string();
    m_made = std::make_unique<MadeStore>(folder, name, c_packageKind);
    m_made->MakeFolder();
}

PackageFolder::~PackageFolder() {
    // Taking the error code keeps a failed removal from throwing out of the destructor, which
    // would end the program.
    std::error_code ignored;
    if (!m_kept)
        fs::remove_all(m_path, ignored);
}

void PackageFolder::Keep() {
    m_kept = true;
    m_made.reset();
}

bool IsImagePackagePath(StringView path) {
    path = Trim(path);
    return path.size() > 4 && EndsWithNoCase(path, ".ipk");
}

bool IsImagePackageInput(StringView text) {
    text = Trim(text);
    const String lower = ToLower(text);
    if (lower.starts_with("http") && lower.find("/sharing/content/items", 1) != String::npos)
        return true;
    return text.size() > 4 && lower.find(".ipk") == lower.size() - 4;
}

RasterDataset OpenImagePackage(const String& package, const String& folder, const Poll& poll) {
    const fs::path images = fs::path(folder) / "images";
    // A package on a server is fetched first, whole, into the run's folder.
    String local = package;
    if (IsServerAddress(Trim(package))) {
        local = (fs::path(folder) / "images.ipk").string();
        DownloadFile(Trim(package), local, "Image Server Layer", std::nullopt, poll);
    }
    ZipReader(local).UnpackAll(images.string());
    // Only `images` is searched; the downloaded archive lies beside it, not in it.
    const std::vector<RasterDataset> rasters = CollectRasterDatasetsRecursive(images.string());
    if (rasters.empty())
        throw Error(Format("The image package {} holds no raster.", package), E_INVALIDARG);
    if (rasters.size() == 1)
        return rasters.front();
    std::vector<FunctionValue> paths;
    // The mosaic names its rasters by their paths under `folder`, so those files must stay in
    // place while the result is in use.
    for (const RasterDataset& raster : rasters)
        paths.push_back(FunctionValue::Text(raster.Path()));
    RasterFunctionNode mosaic{.function = "Mosaic"};
    mosaic.Set("Rasters", FunctionValue::List(std::move(paths)));
    return OpenFunctionRaster(FunctionTemplate(std::move(mosaic)), folder);
}

}  // namespace kessaline
