#include <filesystem>
#include <fstream>
#include <mutex>
#include <regex>
#include <unordered_map>

#include <gdal_priv.h>
#include <sys/stat.h>
#include <unistd.h>

#include "host/data/feature_dataset.h"
#include "host/data/files/http.h"
#include "host/data/files/xml_decoding.h"
#include "host/data/files/xml_text.h"
#include "host/data/gdal/direct_files.h"
#include "host/data/gdal/ogr.h"
#include "host/data/gdal/web_access.h"
#include "host/data/gpkg/sqlite.h"
#include "host/data/raster/gdal/declared_length.h"
#include "host/data/raster/gdal/gdal_raster_support.h"
#include "host/data/raster/gdal/netcdf_classic.h"
#include "host/data/raster/messages.h"
#include "host/data/raster/raster_dataset.h"
#include "host/data/read_notices.h"
#include "platform/debug_output.h"

namespace kessaline {

using namespace gdal_rasters;

namespace {

/// A file of a raster that ends before the byte that what it says of itself reaches.
struct CutFile {
    std::filesystem::path file;
    uintmax_t size = 0;
    uint64_t declared = 0;
    /// What the file is to the raster, where it is not its own: its "pyramid file", its "file of cells".
    StringView role;
};

/// What was judged of a file at a length and time of change.
struct JudgedLength {
    uintmax_t size;
    int64_t changed;
    std::optional<uint64_t> declared;
};

std::mutex g_judgedGuard;

std::unordered_map<String, JudgedLength> g_judged;

/// Keeps what was judged of the file at the length and time of change of `status`.
void KeepJudged(const std::filesystem::path& file, const struct stat& status, std::optional<uint64_t> declared) {
    const std::lock_guard lock(g_judgedGuard);
    if (g_judged.size() > 100000)
        g_judged.clear();
    g_judged[file.string()] = {static_cast<uintmax_t>(status.st_size),
                               int64_t{status.st_mtim.tv_sec} * 1000000000 + status.st_mtim.tv_nsec, declared};
}

/// How long the file is and how long it declares itself, as it is now: judged once for each length and time of
/// change, so that a raster opened many times in a run is read for it once. None where it is no file.
std::optional<std::pair<uintmax_t, std::optional<uint64_t>>> JudgedNow(const std::filesystem::path& file) {
    struct stat status {};
    if (::stat(file.c_str(), &status) != 0 || !S_ISREG(status.st_mode))
        return std::nullopt;
    const auto size = static_cast<uintmax_t>(status.st_size);
    const int64_t changed = int64_t{status.st_mtim.tv_sec} * 1000000000 + status.st_mtim.tv_nsec;
    {
        const std::lock_guard lock(g_judgedGuard);
        if (const auto found = g_judged.find(file.string());
            found != g_judged.end() && found->second.size == size && found->second.changed == changed)
            return std::pair{size, found->second.declared};
    }
    const std::optional<uint64_t> declared = LengthDeclared(file);
    KeepJudged(file, status, declared);
    return std::pair{size, declared};
}

/// Whether the file, as it is now, ends before what it declares.
std::optional<CutFile> CutShort(const std::filesystem::path& file) {
    const auto judged = JudgedNow(file);
    if (!judged || !judged->second || judged->first >= *judged->second)
        return std::nullopt;
    return CutFile{file, judged->first, *judged->second};
}

/// The files beside a raster's file that the format library reads its pyramids from, where there are any: an .ovr (a
/// .tif), or an .aux with the .rrd that it may keep them in; an .img keeps them in an .rrd of its own too.
std::vector<std::filesystem::path> PyramidFilesOf(const std::filesystem::path& file) {
    std::filesystem::path stem = file;
    stem.replace_extension();
    const auto there = [](const std::filesystem::path& candidate) {
        struct stat status {};
        return ::stat(candidate.c_str(), &status) == 0 && S_ISREG(status.st_mode);
    };
    std::vector<std::filesystem::path> files;
    if (const std::filesystem::path ovr = file.string() + ".ovr"; there(ovr))
        files.push_back(ovr);
    bool aux = false;
    for (const std::filesystem::path& candidate :
         {std::filesystem::path(stem.string() + ".aux"), std::filesystem::path(file.string() + ".aux")})
        if (candidate != file && there(candidate)) {
            files.push_back(candidate);
            aux = true;
        }
    if (const std::filesystem::path rrd = stem.string() + ".rrd";
        (aux || EqualsNoCase(file.extension().string(), ".img")) && rrd != file && there(rrd))
        files.push_back(rrd);
    return files;
}

/// The first of the pyramid files of a raster's file that is cut short.
std::optional<CutFile> CutPyramidFileOf(const std::filesystem::path& file) {
    for (const std::filesystem::path& pyramid : PyramidFilesOf(file))
        if (std::optional<CutFile> cut = CutShort(pyramid)) {
            cut->role = "pyramid file";
            return cut;
        }
    return std::nullopt;
}

/// The first of the files of its own that an .img keeps the blocks of its bands in (an .ige) that is shorter than
/// they are; judged once for each length and time of change of the .img.
std::optional<CutFile> CutSpillFileOf(const std::filesystem::path& file) {
    if (!EqualsNoCase(file.extension().string(), ".img"))
        return std::nullopt;
    struct stat status {};
    if (::stat(file.c_str(), &status) != 0 || !S_ISREG(status.st_mode))
        return std::nullopt;
    const std::pair<off_t, int64_t> version{status.st_size,
                                            int64_t{status.st_mtim.tv_sec} * 1000000000 + status.st_mtim.tv_nsec};
    static std::mutex mutex;
    static std::unordered_map<String, std::pair<std::pair<off_t, int64_t>, std::vector<SpillFile>>> judged;
    std::vector<SpillFile> spills;
    {
        const std::lock_guard lock(mutex);
        if (const auto found = judged.find(file.string()); found != judged.end() && found->second.first == version)
            spills = found->second.second;
        else {
            spills = SpillFilesDeclared(file);
            if (judged.size() > 100000)
                judged.clear();
            judged[file.string()] = {version, spills};
        }
    }
    for (const SpillFile& spill : spills) {
        std::error_code unreadable;
        const uintmax_t size = std::filesystem::file_size(spill.file, unreadable);
        if (!unreadable && size < spill.bytes)
            return CutFile{spill.file, size, spill.bytes, "file of cells"};
    }
    return std::nullopt;
}

/// "the file ends early, after N bytes, where what it says of itself reaches byte M", or of another file of the
/// raster, by its role and name.
String EndsEarly(const CutFile& cut, const std::filesystem::path& main) {
    return Format(
        "{} ends early, after {} bytes, where {} reaches byte {}",
        cut.role.empty() || cut.file == main ? String("the file") : Format("its {} {}", cut.role, cut.file.string()),
        cut.size, cut.role == "file of cells" ? "what the raster says of its blocks" : "what it says of itself",
        cut.declared);
}

/// A failure to read from a server, in our words: why no answer came, or that the answer is no raster.
Message ExplainServerFailure(StringView action, StringView path, StringView cause) {
    OutputDebugString(Format("Cannot {} {}: {}\n", action, path, cause));
    const String address = WithoutPassword(ServerAddressOf(path));
    if (const std::optional<String> problem = ServerProblem(address, 0, cause))
        return {0, Format("Cannot {} {}: {}.", action, address, *problem)};
    static const std::regex c_noRaster("not recogni[sz]ed as a supported (file )?format|not a supported|unsupported "
                                       "(file )?format|not a valid|invalid (tiff|image|coverage)|cannot identify",
                                       std::regex::icase);
    if (std::regex_search(cause.begin(), cause.end(), c_noRaster))
        return {0, Format("Cannot {} {}: its server answers with something that no raster format reads, such as a "
                          "page of text. Check that the address leads to a raster or a service of rasters.",
                          action, address)};
    return {0, Format("Cannot {} {}: {}{}", action, address, cause.empty() ? "it cannot be read" : cause,
                      cause.ends_with('.') ? "" : ".")};
}

/// Whether the file is netCDF, of the classic forms or of HDF5.
bool IsNetcdfFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    char start[8] = {};
    in.read(start, sizeof start);
    const StringView head(start, static_cast<size_t>(in.gcount()));
    return (head.starts_with("CDF") && head.size() > 3 && (head[3] == 1 || head[3] == 2 || head[3] == 5)) ||
           (head == StringView("\x89HDF\r\n\x1a\n", 8) && EqualsNoCase(file.extension().string(), ".nc"));
}

/// Refuses the raster at `path` whose `file` ends, after `size` bytes, before byte `needed`, which its header
/// describes cells up to.
[[noreturn]] void RefuseCutShort(const String& path, const String& file, uintmax_t size, uint64_t needed) {
    throw Error(
        Format("Cannot open the raster {}: {} ends early, after {} bytes, where its header describes cells up "
               "to byte {}, so it has been cut short, as by a copy or a download that stopped. Give a whole "
               "copy of it.",
               ShownRasterPath(path), file == path ? String("the file") : Format("its file {}", file), size, needed),
        E_INVALIDARG);
}

}  // namespace

namespace gdal_rasters {

std::optional<std::filesystem::path> LocalFileOf(StringView path) {
    String file(path);
    if (const std::optional<SubdatasetName> subdataset = SubdatasetNameOf(path))
        file = subdataset->file;
    else if (path.starts_with("GPKG:") && path.rfind(':') > 5)
        file = String(path.substr(5, path.rfind(':') - 5));
    if (file.starts_with("/vsi") || file.starts_with("<") || IsServerAddress(file))
        return std::nullopt;
    std::error_code unreadable;
    if (!std::filesystem::exists(file, unreadable))
        return std::nullopt;
    return std::filesystem::path(file);
}

std::optional<uint64_t> LengthDeclared(const std::filesystem::path& file) {
    // Opened once, for both questions.
    std::ifstream stream(file, std::ios::binary);
    if (const std::optional<uint64_t> netcdf = NetcdfClassicBytesNeeded(stream))
        return *netcdf > 3 ? *netcdf - 3 : *netcdf;
    return BytesDeclared(file, std::move(stream));
}

bool HoldsAllItDeclares(const std::filesystem::path& file) {
    const auto judged = JudgedNow(file);
    return judged && judged->second && judged->first >= *judged->second;
}

void NoteWrittenWhole(StringView path) {
    const std::optional<std::filesystem::path> file = LocalFileOf(path);
    struct stat status {};
    if (file && ::stat(file->c_str(), &status) == 0 && S_ISREG(status.st_mode))
        KeepJudged(*file, status, std::nullopt);
}

String ShownRasterPath(StringView path) {
    if (path.starts_with("GPKG:") && path.rfind(':') > 5)
        return ShownPath(Format("{}/{}", path.substr(5, path.rfind(':') - 5), path.substr(path.rfind(':') + 1)));
    static const std::regex c_inGdb(R"((^|/)kessaline\.raster\.([^/]+)\.tif$)", std::regex::icase);
    return ShownPath(std::regex_replace(String(path), c_inGdb, "$1$2"));
}

bool WarnOfCutFiles(StringView path, bool toChange) {
    const std::optional<std::filesystem::path> file = LocalFileOf(path);
    if (!file)
        return false;
    std::optional<CutFile> cut = CutShort(*file);
    if (!cut)
        cut = CutPyramidFileOf(*file);
    if (!cut)
        cut = CutSpillFileOf(*file);
    if (!cut)
        return false;
    if (toChange && cut->role != "pyramid file")
        throw Error(Format("Cannot change the raster {}: {}, so it has been cut short, as by a copy or a download that "
                           "stopped. Give a whole copy of it.",
                           ShownRasterPath(path), EndsEarly(*cut, *file)),
                    E_INVALIDARG);
    ReadNotices::PostToRun(
        Message{0, Format("The raster {}: {}, so it has been cut short, as by a copy or a download that stopped; what "
                          "lies beyond its end is missing and is read as 0, or left out. Give a whole copy of it{}.",
                          ShownRasterPath(path), EndsEarly(*cut, *file),
                          cut->role == "pyramid file" ? ", or delete it and build the pyramids again" : "")});
    return true;
}

bool TellsOfWantOfBytes(StringView cause) {
    static const std::regex c_short(
        "got -?[0-9]+ bytes?, expected [0-9]+|read error|can ?not read tiff (directory|header)|cannot read tiff "
        "header|vsifreadl\\(.*\\).* failed|can't read from offset|file (is )?(too )?short|premature end|unexpected "
        "end of (file|data)|end of file|short read|truncated|not enough data|stream too short|segment too long|unable "
        "to "
        "read [0-9]+ bytes|unable to read data page|read of [0-9]+ bytes.* failed|failed to read scanline",
        std::regex::icase | std::regex::optimize);
    return std::regex_search(cause.begin(), cause.end(), c_short);
}

String ServerAddressOf(StringView path) {
    if (path.starts_with("<WCS_GDAL>")) {
        const CPLXMLTreeCloser tree(CPLParseXMLString(String(path).c_str()));
        return tree ? CPLGetXMLValue(tree.get(), "=WCS_GDAL.ServiceURL", "") : "";
    }
    if (path.starts_with(c_webAccessPrefix))
        path.remove_prefix(StringView(c_webAccessPrefix).size());
    return IsServerAddress(path) ? String(path) : String();
}

Message ExplainReadFailure(StringView action, StringView path, StringView cause) {
    const std::optional<std::filesystem::path> file = LocalFileOf(path);
    if (!file && !ServerAddressOf(path).empty())
        return ExplainServerFailure(action, path, cause);
    if (!file)
        return {0, Format("Cannot {} {}: {}{}", action, path, cause.empty() ? "it cannot be read" : cause,
                          cause.ends_with('.') ? "" : ".")};
    OutputDebugString(Format("Cannot {} {}: {}\n", action, path, cause));
    const String shown = ShownRasterPath(path);
    std::error_code unreadable;
    const bool regular = std::filesystem::is_regular_file(*file, unreadable);
    if (::access(file->c_str(), R_OK) != 0)
        return {0, Format("Cannot {} {}: the user who runs the tool may not read {}. Give that user the right to "
                          "read it, or give a copy that it may read.",
                          action, shown, regular ? "the file" : "its files")};
    // A .vrt may compute its cells with code of its own, which the library runs only where told to trust it: here
    // never, since the file is no program of the user's.
    if (cause.find("Python code") != StringView::npos && cause.find("needs to be executed") != StringView::npos)
        return {0, Format("Cannot {} {}: it computes its cells with Python code that it holds, which is never run "
                          "here. Give a raster of the cells themselves, such as a .tif that the program that made it "
                          "writes.",
                          action, shown)};
    // A file that holds its cells, as a .vrt's source, that the user may not read.
    static const std::regex c_denied("(/[^ ,;:]+?)\\.?: Permission denied", std::regex::icase);
    if (std::match_results<StringView::const_iterator> found;
        std::regex_search(cause.begin(), cause.end(), found, c_denied)) {
        return {0, Format("Cannot {} {}: it keeps its cells in {}, which you may not read (permission denied). Ask "
                          "its owner to let you read it and the folders that hold it, or give a copy that you may "
                          "read.",
                          action, shown, found[1].str())};
    }
    // A file beside it that holds its cells or their index, as an .mrf's or a .vrt's source, that is not there.
    static const std::regex c_missing(
        "(?:unable to open|can't open|cannot open|could not open)[^/]*(/[^ ,;:]+?)\\.?(?=No such file|[ ,;:]|$)|"
        "(/[^ ,;:]+): No such file",
        std::regex::icase);
    if (std::match_results<StringView::const_iterator> found;
        std::regex_search(cause.begin(), cause.end(), found, c_missing)) {
        const String missing = found[1].matched ? found[1].str() : found[2].str();
        if (!std::filesystem::exists(missing, unreadable))
            return {0, Format("Cannot {} {}: it keeps its cells in {}, which is not there. Give the raster with every "
                              "file that it keeps beside it.",
                              action, shown, missing)};
    }
    // Where the file says how long it is, that tells whether it is cut short, whatever the library says; a netCDF
    // file whose header describes more than it holds fails to open without saying so. A whole file whose pyramids
    // are cut short fails where they are read.
    const uintmax_t size = regular ? std::filesystem::file_size(*file, unreadable) : 0;
    const std::optional<uint64_t> declared = regular && !unreadable ? LengthDeclared(*file) : std::nullopt;
    if (regular && !(declared && size < *declared))
        if (const std::optional<CutFile> pyramid = CutPyramidFileOf(*file))
            return {0, Format("Cannot {} {}: {}, so it has been cut short, as by a copy or a download that stopped. "
                              "Give a whole copy of it, or delete it and build the pyramids again.",
                              action, shown, EndsEarly(*pyramid, *file))};
    if (declared ? size < *declared : TellsOfWantOfBytes(cause)) {
        // The size is of no help where the cells lie in other files, as those of an .mrf or a .vrt do.
        const bool cellsWithin = regular && !unreadable && !EndsWithNoCase(file->string(), ".mrf") &&
                                 !EndsWithNoCase(file->string(), ".vrt");
        return {0, Format("Cannot {} {}: {} ends early{}, so it has been cut short, as by a copy or a download that "
                          "stopped. Give a whole copy of it.",
                          action, shown, cellsWithin ? "the file" : "a file of it",
                          !cellsWithin ? String()
                          : declared   ? Format(", after {} bytes, where what it says of itself reaches byte {}", size,
                                                *declared)
                                       : Format(", after {} bytes, before all that its header says it holds", size))};
    }
    // A source that a file such as a .vrt names, which is there but holds no raster: from a server, often a page of
    // the server's own in the place of the file.
    static const std::regex c_unrecognised("`([^']+)' not recognized as a supported file format");
    if (std::match_results<StringView::const_iterator> found;
        std::regex_search(cause.begin(), cause.end(), found, c_unrecognised) &&
        std::filesystem::weakly_canonical(found[1].str(), unreadable) !=
            std::filesystem::weakly_canonical(*file, unreadable)) {
        String source = found[1].str();
        for (const StringView handler : {"/vsicurl/", "/vsicurl_streaming/"})
            if (source.starts_with(handler))
                source = source.substr(handler.size());
        if (!ServerAddressOf(source).empty())
            return {0, Format("Cannot {} {}: its source {} is no raster that can be read, as the server sends it: "
                              "the server may have answered with a page of its own in the place of the file. Check "
                              "that the address gives the raster itself.",
                              action, shown, WithoutPassword(source))};
        return {0, Format("Cannot {} {}: its source {} is no raster in a format that can be read. Give the raster "
                          "that it names as a source, or a file that names the right one.",
                          action, shown, source)};
    }
    if (action == "read")
        return {0, Format("Cannot read {}: its cells are damaged, so that the format library cannot decode them. Give "
                          "an undamaged copy of it, or one written again by the program that made it.",
                          shown)};
    // A netCDF file of other variables than grids, such as polygons kept as arrays of coordinates, is whole.
    if (regular && IsNetcdfFile(*file))
        return {0, Format("Cannot {} {}: it is a netCDF file, but none of its variables is a grid of cells that a "
                          "raster is read from, nor are they columns of one length that features are read from, as "
                          "polygons kept as arrays of coordinates are not. Convert its variables with the program "
                          "that made the file, into a raster such as a .tif or features such as a .gpkg.",
                          action, shown)};
    return {0, Format("Cannot {} {}: no raster format reads it as it is, so it is no raster or its header is "
                      "damaged. Check that it is a raster and whole, or give a copy that is.",
                      action, shown)};
}

Message ExplainIfCutOrDamaged(StringView action, StringView path, StringView cause) {
    if (!LocalFileOf(path) && !ServerAddressOf(path).empty())
        return ExplainServerFailure(action, path, cause);
    if (LocalFileOf(path) && (TellsOfWantOfBytes(cause) || TellsOfUndecodableCells(cause)))
        return ExplainReadFailure("read", path, cause);
    return {0, Format("Cannot {} {}: {}{}", action, path, cause.empty() ? "the format library failed" : cause,
                      cause.ends_with('.') ? "" : ".")};
}

Message ExplainWriteFailure(StringView action, StringView path, StringView cause) {
    OutputDebugString(Format("Cannot {} {}: {}\n", action, path, cause));
    const auto found = [&](const std::regex& pattern, std::match_results<StringView::const_iterator>* parts = nullptr) {
        std::match_results<StringView::const_iterator> own;
        return std::regex_search(cause.begin(), cause.end(), parts ? *parts : own, pattern);
    };
    constexpr auto c_icase = std::regex::icase | std::regex::optimize;
    std::match_results<StringView::const_iterator> parts;
    static const std::regex c_colormapTypes(R"(SetColorTable\(\) only supported for (\w+) or (\w+) bands)", c_icase);
    if (found(c_colormapTypes, &parts))
        return {0, Format("Cannot {} {}: its format keeps a colormap only of cells of the type {} or {}, and these "
                          "cells are of another. Copy the raster with Copy Raster and one of these pixel types, or "
                          "into a .img, which keeps a colormap of whole numbers of any type, and give it the colormap "
                          "there.",
                          action, path, KeywordOfGdalType(parts[1].str()), KeywordOfGdalType(parts[2].str()))};
    static const std::regex c_noData(R"(invalid nodata value for an? (\w+) band: *([^ ]+?)\.?$)", c_icase);
    if (found(c_noData, &parts))
        return {0, msg::NoDataOutsideCells(path, ParseDouble(parts[2].str()).value_or(std::nan("")),
                                           KeywordOfGdalType(parts[1].str()))};
    // Where the cell size or the extent makes more cells than the format or the disk holds.
    static const std::regex c_tileTables("too large regarding tile size|tile arrays larger than|too many blocks",
                                         c_icase);
    if (found(c_tileTables))
        return {0, msg::TooManyCellsForFormat(action, path)};
    static const std::regex c_disk(R"(free disk space available is ([0-9]+) bytes, whereas ([0-9]+) are)", c_icase);
    if (found(c_disk, &parts))
        return {0, msg::NotEnoughDiskFor(action, path, ParseDouble(parts[2].str()).value_or(0),
                                         ParseDouble(parts[1].str()).value_or(0))};
    // The netCDF library's own errors, with the file and line of the format library's source where it met them.
    static const std::regex c_netcdf(R"(netcdf error #(-?[0-9]+))", c_icase);
    if (found(c_netcdf, &parts)) {
        constexpr int c_nameInUse = -42;
        const String why =
            ParseInteger(parts[1].str()).value_or(0) == c_nameInUse
                ? String("the file already holds a variable or attribute of a name that the change "
                         "would give another, as one written by another program may")
                : Format("the netCDF library refuses that change to the file (its error {})", parts[1].str());
        return {0, Format("Cannot {} {}: {}. Copy the raster into a .tif or .img with Copy Raster, and make the change "
                          "on the copy.",
                          action, path, why)};
    }
    // Causes told in the words of each, with the action and the path as {0} and {1}.
    static const std::pair<std::regex, const char*> c_causes[] = {
        // A GeoPackage's tiles lie on a grid of the map, which a raster placed by control points alone has not.
        {std::regex("missing call to SetGeoTransform", c_icase),
         "Cannot {0} {1}: its format keeps only rasters whose cells lie on a grid of the map, and this one is placed "
         "by control points. Lay it on a grid first with Project Raster, or write it to a .tif or .img, which keep "
         "its control points."},
        {std::regex("only (supported|possible|allowed|be set)? ?(on|for|during|at) (a )?(newly created|creation|file "
                    "create|create)|can be set only during|cannot modify \\w+ (once|after)|only be (set|changed) once|"
                    "should have been created with",
                    c_icase),
         "Cannot {0} {1}: its format takes that only as the raster is written, not as a change of a raster that is "
         "there. Make the change on a copy in a .tif or .img, and copy that here with Copy Raster, which writes it "
         "with the cells."},
        {std::regex("permission denied|read-only|opened in read|read only mode|not opened in update|update access",
                    c_icase),
         "Cannot {0} {1}: it may not be written, as the user who runs the tool may not write it or its disk is "
         "read-only. Give that user the right to write it, or copy it with Copy Raster to a folder that may be "
         "written, and change the copy."},
        {std::regex("(only supports?|supports only|accepts only) [0-9][0-9, or]* bands?|too many bands|bands? count .* "
                    "not supported",
                    c_icase),
         "Cannot {0} {1}: its format does not hold this number of bands. Choose the bands to write (Composite "
         "Bands), or a format that holds them all, such as .tif or .img."},
        {std::regex("(data ?type|pixel ?type)[^.]{0,40}(not supported|unsupported|not allowed|illegal)|(unsupported|"
                    "illegal) (data ?type|pixel ?type)|(does not|doesn't) support [^.]{0,30}(data ?type|pixel ?type)",
                    c_icase),
         "Cannot {0} {1}: its format does not hold cells of this type. Choose a pixel_type that it holds, or a "
         "format that holds these cells, such as .tif."},
        {std::regex("only supports? [^.]{0,60}(projections?|coordinate systems?|srs)|(projection|coordinate system|"
                    "srs)[^.]{0,40}(not supported|unsupported)",
                    c_icase),
         "Cannot {0} {1}: its format does not hold this coordinate system. Project the raster (Project Raster) into a "
         "system that the format holds, or write it to a .tif or .img, which hold any."},
    };
    for (const auto& [pattern, text] : c_causes)
        if (found(pattern))
            return {0, Format(text, action, path)};
    if (cause.empty())
        return {0, Format("Cannot {} {}: the format library refused it without a cause: the format may not allow "
                          "that change, or the file may be damaged. Make the change on a copy in a .tif or .img "
                          "(Copy Raster).",
                          action, path)};
    return {0, Format("Cannot {} {}: {}{}", action, path, cause, cause.ends_with('.') ? "" : ".")};
}

void WarnOfComplexCells(GDALDataset& dataset, StringView path) {
    for (int band = 1; band <= dataset.GetRasterCount(); ++band) {
        const GDALDataType type = dataset.GetRasterBand(band)->GetRasterDataType();
        if (!GDALDataTypeIsComplex(type))
            continue;
        ReadNotices::PostToRun(Message{
            0, Format("The raster {} holds complex cells ({}), of which the tools read the real parts alone where "
                      "they compute with them, as statistics, resampling by interpolation and map algebra do: their "
                      "imaginary parts are left out of what is computed. Copies, clips, splits and resampling by "
                      "NEAREST keep both parts. "
                      "Split the cells into a band of each part with the program that made them, to compute with both.",
                      ShownRasterPath(path), GDALGetDataTypeName(type))});
        return;
    }
}

void RefuseCutRawFile(GDALDataset& dataset, const String& path) {
    // The netCDF library reads a variable's cells beyond the end of the file as zeros.
    if (dataset.GetDriver() && EQUAL(dataset.GetDriver()->GetDescription(), "netCDF")) {
        const std::optional<std::filesystem::path> file = LocalFileOf(path);
        std::error_code unreadable;
        const std::optional<uint64_t> needed = file ? NetcdfClassicBytesNeeded(*file) : std::nullopt;
        const uintmax_t size = needed ? std::filesystem::file_size(*file, unreadable) : 0;
        // The last variable's cells need not be followed by the padding to 4 bytes that its size counts.
        if (needed && !unreadable && size + 3 < *needed)
            RefuseCutShort(path, file->string(), size, *needed);
        return;
    }
    GDALDataset::RawBinaryLayout layout;
    if (dataset.GetRasterCount() == 0 || !dataset.GetRawBinaryLayout(layout) || layout.eDataType == GDT_Unknown)
        return;
    // A .tif whose cells begin at byte 0, where its header lies, has none written: its strips were left sparse, as the
    // format library leaves blocks that it was given no cells for, and they read as 0 however long the file is.
    if (layout.nImageOffset == 0 && dataset.GetDriver() && EQUAL(dataset.GetDriver()->GetDescription(), "GTiff"))
        return;
    const auto farthest = [](GIntBig step, int count) { return std::max<GIntBig>(0, step * (count - 1)); };
    const auto needed = static_cast<vsi_l_offset>(
        static_cast<GIntBig>(layout.nImageOffset) + farthest(layout.nPixelOffset, dataset.GetRasterXSize()) +
        farthest(layout.nLineOffset, dataset.GetRasterYSize()) +
        farthest(layout.nBandOffset, dataset.GetRasterCount()) + GDALGetDataTypeSizeBytes(layout.eDataType));
    VSIStatBufL stat;
    if (VSIStatL(layout.osRawFilename.c_str(), &stat) != 0 || static_cast<vsi_l_offset>(stat.st_size) >= needed)
        return;
    RefuseCutShort(path, ReplaceAll(String(layout.osRawFilename), c_directFilePrefix, ""),
                   static_cast<uintmax_t>(stat.st_size), needed);
}

}  // namespace gdal_rasters

}  // namespace kessaline
