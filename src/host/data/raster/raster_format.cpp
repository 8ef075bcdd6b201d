/*
 * Answers from one constant table what a raster format can hold, and finds the row that a keyword,
 * extension, path or driver means. The lookups walk the table from its top and return a pointer to
 * the first row that fits, or null, so the order of rows matters where two share a driver. A path
 * is first reduced to a keyword or an extension, which the other lookups then search for. Names of
 * subdatasets are parsed and composed here too, without the table.
 */
#include "host/data/raster/raster_format.h"

#include <filesystem>

#include "host/data/catalog.h"

namespace kessaline {
namespace {

// clang-format off
constexpr RasterFormat c_formats[] = {
    {"TIFF", "TIFF", {"tif", "tiff"}, "GTiff", "0123456789ABCDE", "tfw"},
    {"IMAGINE Image", "IMAGINE Image", {"img"}, "HFA", "0123456789ADEDE", "igw"},
    {"BMP", "BMP", {"bmp"}, "BMP", "3333-------", "bpw", true, true, true, "13"},
    {"GIF", "GIF", {"gif"}, "GIF", "3333-------", "gfw", false, true, true, "1"},
    {"PNG", "PNG", {"png"}, "PNG", "0123-5-----", "pgw", true, true, true, "1234"},
    {"JPEG", "JPEG", {"jpg", "jpeg"}, "JPEG", "3333-------", "jgw", true, true, true, "134"},
    {"JP2", "JPEG2000", {"jp2"}, "JP2OpenJPEG", "3333656----", "j2w"},
    {"GRID", "Kavo Grid", {}, "kessaline.grid", "88888888899", "", true, true, false},
    {"BIL", "Kavo BIL", {"bil"}, "EHdr", "0123456789-", "", true, true, false},
    {"BSQ", "Kavo BSQ", {"bsq"}, "kessaline.bsq", "3333456789-", "", true, true, false},
    {"BIP", "Kavo BIP", {"bip"}, "kessaline.bip", "3333456789-", "", true, true, false},
    {"ENVI", "ENVI", {"dat", "env"}, "ENVI", "3333656789ADEDE", ""},
    {"CACHE", "CRF", {"crf"}, "", "-----------", "", true, false},
    {"CACHE_TILES", "Tile Cache", {}, "kessaline.tilecache", "-----------", "", true, false},
    {"MRF", "MRF", {"mrf"}, "MRF", "3333656789A", "", true, true, false},
    {"", "GDB Raster", {}, "GTiff", "0-23456789A", ""},
    {"DTED", "DTED", {"dt0", "dt1", "dt2"}, "DTED", "66666-6----", "", false, true, false, "1"},
    {"GPKG", "GeoPackage", {}, "GPKG", "33336569999", "", true, true, false, "1234", "1", "24"},
    {"NITF", "NITF", {"ntf", "nitf"}, "NITF", "3333656789A", ""},
    {"HDF4", "HDF4", {"hdf", "hdf4"}, "HDF4", "3333456789A", "", true, false},
    {"HDF5", "HDF5", {"h5", "hdf5", "he5"}, "HDF5", "3333456789A", "", true, false},
    {"GRIB", "GRIB", {"grb", "grib", "grb2"}, "GRIB", "3333456789A", "", true, false},
    {"PostgreSQL", "PostgreSQL Raster", {}, "kessaline.postgres", "0-23456789A", ""},
    {"GTX", "GTX", {"gtx"}, "GTX", "-----------", "", false, false},
    {"AFR", "Function Raster", {"afr"}, "kessaline.function", "0123456789A", "", true, false},
};
// clang-format on

}  // namespace

std::optional<PixelType> RasterFormat::StoredType(PixelType type) const {
    const auto code = static_cast<size_t>(type);
    // Rows of 11 characters say nothing of codes from 11 on: a code past the end counts as '-', so
    // the length must be tested before the row is indexed.
    const char stored = code < storedTypes.size() ? storedTypes[code] : '-';
    if (stored == '-')
        return std::nullopt;
    // In the row of IMAGINE Image, code 11 finds 'D', which gives 3 + 10 = 13: such cells are
    // stored as the type of code 13.
    return static_cast<PixelType>(stored >= 'A' ? stored - 'A' + 10 : stored - '0');
}

StringView RasterFormat::BandCounts(PixelType stored) const {
    const bool wide = stored != PixelType::U1 && stored != PixelType::U2 && stored != PixelType::U4 &&
                      stored != PixelType::U8 && stored != PixelType::S8;
    // Without counts of their own, wide cells follow bandCounts. A GPKG takes 1 to 4 bands of U8,
    // but only 1 of a wider type.
    return wide && !wideBandCounts.empty() ? wideBandCounts : bandCounts;
}

bool RasterFormat::TakesLastBandForAlpha(int bands, PixelType stored) const {
    // The counts are single digits, so a number outside 1 to 9 must be refused before it is made a
    // character: '0' + 10 would be ':'. For GPKG, "24" makes 2 and 4 bands of U8 true, 3 false.
    return stored == PixelType::U8 && bands > 0 && bands <= 9 &&
           alphaBandCounts.find(static_cast<char>('0' + bands)) != alphaBandCounts.npos;
}

int DtedLongitudePosts(int latitude, int latitudePosts) {
    // South of the equator the nearer edge is the northern one, a degree up: -80 gives 79 and a
    // quarter of the posts, -50 gives 49 and all of them, while 50 gives half.
    const int zone = latitude < 0 ? -(latitude + 1) : latitude;
    if (zone <= 49)
        return latitudePosts;
    if (zone <= 69)
        return latitudePosts / 2;
    if (zone <= 74)
        return latitudePosts / 3;
    if (zone <= 79)
        return latitudePosts / 4;
    return latitudePosts / 6;
}

String RasterFormat::NewExtension() const {
    return extensions[0].empty() ? String() : "." + String(extensions[0]);
}

String RasterFormat::Shown(StringView path) const {
    // GRID has no extensions, so it would otherwise be shown by its title.
    if (IsGrid())
        return String(keyword);
    const String own = ToLower(std::filesystem::path(String(path)).extension().string());
    for (const StringView extension : extensions) {
        if (!extension.empty() && own == "." + String(extension))
            return own;
    }
    // A path with an extension of another format, or with none, gets that of new files: for JPEG,
    // "a.JPEG" gives .jpeg but "a.tif" gives .jpg.
    return extensions[0].empty() ? String(title) : NewExtension();
}

std::span<const RasterFormat> RasterFormats() {
    return c_formats;
}

const RasterFormat* RasterFormatOfKeyword(StringView keyword) {
    keyword = Trim(keyword);
    for (const RasterFormat& format : c_formats) {
        // A blank keyword is trimmed to the empty one, which finds the row of rasters in a .gdb.
        if (EqualsNoCase(format.keyword, keyword) || (!keyword.empty() && EqualsNoCase(format.title, keyword)))
            return &format;
    }
    return nullptr;
}

const RasterFormat* RasterFormatOfExtension(StringView extension) {
    for (const RasterFormat& format : c_formats) {
        for (StringView own : format.extensions) {
            // Unused places in a row's list are empty, and must be skipped lest a name without an
            // extension match the first row that has one.
            if (!own.empty() && EqualsNoCase(own, extension))
                return &format;
        }
    }
    return nullptr;
}

const RasterFormat* RasterFormatOfPath(StringView path) {
    const GPCatalogPath parsed(path);
    switch (parsed.Format()) {
        case DataFormat::Gdb: return RasterFormatOfKeyword("");
        case DataFormat::Gpkg: return RasterFormatOfKeyword("GPKG");
        case DataFormat::Database: return RasterFormatOfKeyword("PostgreSQL");
        case DataFormat::Shp: {
            const String extension = parsed.GetExtension();
            // An extension that no row lists gives null here; it does not fall through to GRID.
            if (!extension.empty())
                return RasterFormatOfExtension(extension);
            std::error_code error;
            // With an error code, a path that cannot be examined does not throw but counts as
            // having no conf.xml, and so becomes GRID.
            if (std::filesystem::is_regular_file(std::filesystem::path(String(path)) / "conf.xml", error))
                return RasterFormatOfKeyword("CACHE_TILES");
            return RasterFormatOfKeyword("GRID");
        }
        default: return nullptr;
    }
}

// A path in a .gdb gives the empty text as well, that being its format's keyword; only
// RasterFormatOfPath tells it from a path of no format.
String DeriveRasterFormat(StringView path) {
    const RasterFormat* format = RasterFormatOfPath(path);
    return format ? String(format->keyword) : String();
}

const RasterFormat& OtherRasterFormat() {
    // It stands outside the table, so no lookup returns it. Its empty keyword is also that of the
    // .gdb row, so looking it up by keyword finds that row instead.
    static constexpr RasterFormat c_other{"", "Raster", {}, "", "0123456789A", "", true, false};
    return c_other;
}

const RasterFormat* RasterFormatOfDriver(StringView driver) {
    for (const RasterFormat& format : c_formats) {
        // GTiff stands in two rows, and the first, TIFF, is the one found.
        if (EqualsNoCase(format.driver, driver))
            return &format;
    }
    return nullptr;
}

std::optional<SubdatasetName> SubdatasetNameOf(StringView path) {
    std::optional<SubdatasetName> name = ReadSubdatasetName(path);
    std::error_code unreadable;
    // A Zarr store is a folder of its arrays' files.
    if (name && !std::filesystem::is_regular_file(name->file, unreadable) &&
        !(EqualsNoCase(name->driver, "ZARR") && std::filesystem::is_directory(name->file, unreadable)))
        return std::nullopt;
    return name;
}

std::optional<SubdatasetName> ReadSubdatasetName(StringView path) {
    const size_t colon = path.find(':');
    // The character after the colon must be a quote, which keeps a Windows path such as C:\data
    // from being read as a driver named C.
    if (colon == StringView::npos || colon == 0 || path.size() < colon + 4 || path[colon + 1] != '"')
        return std::nullopt;
    const StringView driver = path.substr(0, colon);
    // The cast matters: isalnum is undefined for negative values, which a char beyond ASCII may
    // have.
    if (!std::ranges::all_of(driver, [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }))
        return std::nullopt;
    // The file ends at the first quote followed by a colon, and the rest may hold further colons.
    // In NETCDF:"file.nc":temperature the colon is at 6 and the closing quote at 15, so the file
    // is the 7 characters from 8.
    const size_t close = path.find("\":", colon + 2);
    if (close == StringView::npos || close + 2 >= path.size())
        return std::nullopt;
    SubdatasetName name{String(driver), String(path.substr(colon + 2, close - colon - 2)),
                        String(path.substr(close + 2))};
    if (name.file.empty())
        return std::nullopt;
    return name;
}

String SubdatasetName::Absolute() const {
    // The file is resolved against the current folder, and its dots are removed by text alone,
    // without following links.
    return SubdatasetName{driver, std::filesystem::absolute(file).lexically_normal().string(), rest}.Text();
}

String SubdatasetName::Text() const {
    return Format("{}:\"{}\":{}", driver, file, rest);
}

bool IsRasterExtension(StringView extension) {
    const RasterFormat* format = RasterFormatOfExtension(extension);
    // A .crf is in the table but is not counted here.
    return format && format->keyword != "CACHE";
}

bool IsMapCache(const RasterFormat& format) {
    return format.keyword == "CACHE" || format.keyword == "CACHE_TILES";
}

}  // namespace kessaline
