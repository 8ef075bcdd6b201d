#pragma once

// Image packages: zip archives (.ipk) of rasters, read as one raster.

#include "host/data/files/file_stage.h"
#include "host/data/raster/raster_dataset.h"
#include "platform/parallel.h"

namespace kessaline {

/// "s" and the 36 digits of a new GUID in lower case, with "_" in place of "-": a name of 37 characters that no other
/// call gives.
String MakeGuidName();

/// The raster datasets of a folder, by name, then those of each of its folders in turn, by name, depth first. A
/// folder that a GRID is, is one raster and is not entered.
std::vector<RasterDataset> CollectRasterDatasetsRecursive(const String& folder);

/// A new folder for what a package holds, named by `MakeGuidName`: beside `output` where the folder of that is one,
/// else in the temporary folder. It goes, with all it holds, when the object does, unless it is kept.
class PackageFolder {
public:
    explicit PackageFolder(const String& output);
    PackageFolder(const PackageFolder&) = delete;
    PackageFolder& operator=(const PackageFolder&) = delete;
    ~PackageFolder();

    const String& Path() const { return m_path; }
    /// For what stays on reading the rasters, such as a function raster dataset that names them.
    void Keep();

private:
    String m_path;
    bool m_kept = false;
    /// Until it is kept, the folder goes after a kill with the next open of the folder that holds it.
    std::unique_ptr<MadeStore> m_made;
};

/// Whether a path names an image package: a file whose name ends in ".ipk", in any case.
bool IsImagePackagePath(StringView path);

/// Whether Copy Raster takes its input for an image package: an address that begins with "http" and holds
/// "/sharing/content/items" further on, or a text of more than four characters whose first ".ipk" ends it (in any
/// case), so that "a.ipk.tif" is none.
bool IsImagePackageInput(StringView text);

/// The raster of a package: it is unpacked, through the checks of `ZipReader`, into "images" in `folder`, which must
/// exist and stays with what was unpacked. One raster in it is that raster; several are one Mosaic function raster of
/// all of them, in the order that `CollectRasterDatasetsRecursive` gives. Throws for a package that holds no raster.
/// `poll` is called while a package on a server is fetched, and what it throws stops the fetch.
RasterDataset OpenImagePackage(const String& package, const String& folder, const Poll& poll = {});

}  // namespace kessaline
