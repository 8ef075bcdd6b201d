#include "host/data/gdal_formats.h"

#include <cstdlib>

#include "host/data/files/file.h"
#include "host/data/run_facts.h"
#include "platform/module_path.h"

namespace kessaline {
namespace {

/// The HDF5 library beneath netCDF-4 files would lock each file that it opens, and refuse one that the lock of a run's
/// change in place holds (`DatasetLock`), which guards the file's changes already. It reads the setting from the
/// environment, which is set here as this library is loaded, before the process starts threads: the format library is
/// loaded later, on whichever thread first needs it, and a change of the environment while other threads read it
/// could break their reads.
[[maybe_unused]] const bool c_hdf5WithoutFileLocks = (setenv("HDF5_USE_FILE_LOCKING", "FALSE", 0), true);

constexpr const char* c_libraryName = "libkessaline_gdal_formats.so";

/// Extensions for which GDAL need not be loaded to tell whether a file is a vector one. The first are vector formats
/// whether or not the file exists; the others are ours (`IsOwnFileExtension`), and tables of text, documents and
/// rasters, which stay plain files even where a vector driver would take them. Any other file is what GDAL's drivers
/// find in it: a text, an .xml file or a file named for no format may hold GeoJSON, GML or a VRT.
constexpr StringView c_vectorExtensions[] = {"geojson", "geojsonl", "geojsons", "fgb", "gml", "kml", "kmz", "gpx"};
constexpr StringView c_ownExtensions[] = {"shp", "shx", "dbf", "prj",  "cpg", "qix", "zip",
                                          "lpk", "mpk", "gpk", "gcpk", "tpk", "spk"};
constexpr StringView c_plainExtensions[] = {"csv", "tsv", "csvt", "pdf", "svg", "tif", "tiff", "jp2", "nc"};

GdalFormats& Load() {
    const auto entry = LoadModuleEntry(c_libraryName, "KessalineGdalFormats", "this format");
    return *reinterpret_cast<decltype(&KessalineGdalFormats)>(entry)();
}

/// Metadata beside a dataset, as "roads.shp.xml" or "dem.tif.aux.xml", whose stem has an extension of its own.
bool IsCompanionXml(const String& path) {
    return std::filesystem::path(path).stem().has_extension();
}

/// Whether GDAL's vector drivers read the regular file at `path`, asked of GDAL once in a run.
bool IsReadAsVectorByGdal(const String& path) {
    return AskOfFile(path, PathQuestion::ReadAsVectorByGdal, [&] { return Gdal().IsVectorFile(path); });
}

bool IsVectorFile(const String& path, StringView extension) {
    const auto isAmong = [&](std::span<const StringView> list) { return std::ranges::count(list, extension) > 0; };
    // An .xml file is named for no format: GML, GeoRSS and AIXM files are, and GDAL tells them by what they hold.
    if (extension == "xml")
        return !IsCompanionXml(path) && IsReadAsVectorByGdal(path);
    if (IsZippedFormatFile(path))
        return IsReadAsVectorByGdal(path);
    if (IsOwnFileExtension(extension) || isAmong(c_plainExtensions))
        return false;
    std::error_code ignored;
    if (isAmong(c_vectorExtensions))
        return !std::filesystem::is_directory(path, ignored);
    return IsReadAsVectorByGdal(path);
}

}  // namespace

bool IsOwnFileExtension(StringView extension) {
    return std::ranges::count(c_ownExtensions, ToLower(extension)) > 0;
}

bool IsZippedFormatFile(const std::filesystem::path& path) {
    const std::filesystem::path stem = path.stem();
    return EqualsNoCase(path.extension().string(), ".zip") && stem.has_extension() &&
           !EqualsNoCase(stem.extension().string(), ".zip");
}

GdalFormats& Gdal() {
    static GdalFormats& formats = Load();
    return formats;
}

WorkspaceFactory GdbWorkspaceFactory() {
    return {.format = DataFormat::Gdb,
            .isContainer = [](const String&, StringView extension) { return extension == "gdb"; },
            .open = [](const String& path) { return Gdal().OpenGdb(path); },
            .create = [](const String& path) { Gdal().CreateGdb(path); }};
}

WorkspaceFactory VectorFileWorkspaceFactory() {
    return {.format = DataFormat::Other, .isContainer = IsVectorFile, .open = [](const String& path) {
                return Gdal().OpenVectorFile(path);
            }};
}

}  // namespace kessaline
