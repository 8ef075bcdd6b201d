#include "host/data/raster/gdal/gdal_raster.h"

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <regex>
#include <set>
#include <unordered_map>

#include <dlfcn.h>
#include <fcntl.h>
#include <gdal_pam.h>
#include <gdal_priv.h>
#include <gdal_rat.h>
#include <gdal_utils.h>
#include <gdal_vrt.h>
#include <gdalwarper.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <unistd.h>
#include <vrtdataset.h>

#include "host/data/feature_dataset.h"
#include "host/data/files/file.h"
#include "host/data/files/file_stage.h"
#include "host/data/files/http.h"
#include "host/data/files/xml_decoding.h"
#include "host/data/files/xml_text.h"
#include "host/data/gdal/direct_files.h"
#include "host/data/gdal/ogr.h"
#include "host/data/gdal/web_access.h"
#include "host/data/gpkg/sqlite.h"
#include "host/data/raster/gdal/declared_length.h"
#include "host/data/raster/gdal/geotiff_keys.h"
#include "host/data/raster/gdal/netcdf_classic.h"
#include "host/data/raster/messages.h"
#include "host/data/raster/raster_dataset.h"
#include "host/data/raster/raster_keeps.h"
#include "host/data/raster/raster_status.h"
#include "host/data/raster/sensor_model.h"
#include "host/data/read_notices.h"
#include "host/data/where_clause.h"
#include "platform/call_poll.h"
#include "platform/debug_output.h"
#include "platform/directories.h"
#include "platform/parallel.h"

namespace kessaline {
namespace {

/// Hands the call's cancel to a long step of the library that takes a progress function, such as the copy of a staged
/// raster into the format that it is saved in. `Rethrow` after the step throws what stopped it.
class PolledSteps {
public:
    static int Ask(double, const char*, void* data) {
        auto& self = *static_cast<PolledSteps*>(data);
        try {
            PollCall();
            return TRUE;
        } catch (...) {
            self.m_stop = std::current_exception();
            return FALSE;
        }
    }

    bool Stopped() const { return m_stop != nullptr; }
    void Rethrow() {
        if (!m_stop)
            return;
        CPLErrorReset();
        std::rethrow_exception(std::exchange(m_stop, nullptr));
    }

private:
    std::exception_ptr m_stop;
};

/// The HDF5 library beneath the netCDF driver prints its stack of errors to the terminal of its own accord, even of
/// lookups that fail as expected, such as of attributes that a netCDF-4 file need not have; GDAL's own HDF5 driver
/// turns that off, the netCDF driver does not. It is turned off on each thread that calls GDAL for rasters, as the
/// library keeps that setting for each thread.
void QuietHdf5() {
    thread_local bool quiet = false;
    if (quiet)
        return;
    quiet = true;
    // H5Eset_auto2(H5E_DEFAULT, no function, no data), where the format library brought HDF5 in.
    using SetAuto = int (*)(int64_t stack, void* function, void* data);
    if (auto* setAuto = reinterpret_cast<SetAuto>(dlsym(RTLD_DEFAULT, "H5Eset_auto2")))
        setAuto(0, nullptr, nullptr);
}

/// The file on the local disk that a path of the format library names, where it names one: that of a subdataset
/// (`NETCDF:"file":variable`) or of a table of a GeoPackage (`GPKG:file:table`), or the path itself.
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

/// The bytes that a file says that it holds at least, where its format says it cheaply. The last variable's cells
/// of a classic netCDF file need not be followed by the padding to 4 bytes that its header counts.
std::optional<uint64_t> LengthDeclared(const std::filesystem::path& file) {
    if (const std::optional<uint64_t> netcdf = NetcdfClassicBytesNeeded(file))
        return *netcdf > 3 ? *netcdf - 3 : *netcdf;
    return BytesDeclared(file);
}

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

/// Whether the file, as it is now, ends before what it declares: judged once for each length and time of change, so
/// that a raster opened many times in a run is read for it once.
std::optional<CutFile> CutShort(const std::filesystem::path& file) {
    struct stat status {};
    if (::stat(file.c_str(), &status) != 0 || !S_ISREG(status.st_mode))
        return std::nullopt;
    const auto size = static_cast<uintmax_t>(status.st_size);
    const int64_t changed = int64_t{status.st_mtim.tv_sec} * 1000000000 + status.st_mtim.tv_nsec;
    std::optional<uint64_t> declared;
    {
        const std::lock_guard lock(g_judgedGuard);
        if (const auto found = g_judged.find(file.string());
            found != g_judged.end() && found->second.size == size && found->second.changed == changed) {
            declared = found->second.declared;
            return declared && size < *declared ? std::optional(CutFile{file, size, *declared}) : std::nullopt;
        }
    }
    declared = LengthDeclared(file);
    KeepJudged(file, status, declared);
    return declared && size < *declared ? std::optional(CutFile{file, size, *declared}) : std::nullopt;
}

/// Of a file that this process has just written whole: as it stands, it is not cut short, which need not be read
/// from it again as it is opened next.
void NoteWrittenWhole(StringView path) {
    const std::optional<std::filesystem::path> file = LocalFileOf(path);
    struct stat status {};
    if (file && ::stat(file->c_str(), &status) == 0 && S_ISREG(status.st_mode))
        KeepJudged(*file, status, std::nullopt);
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

/// A path of the format library as the user names the raster: a GeoPackage's table `GPKG:file:table` as
/// `file/table`, and the file that keeps a raster of a .gdb as the raster's name in it.
String ShownRasterPath(StringView path) {
    if (path.starts_with("GPKG:") && path.rfind(':') > 5)
        return ShownPath(Format("{}/{}", path.substr(5, path.rfind(':') - 5), path.substr(path.rfind(':') + 1)));
    static const std::regex c_inGdb(R"((^|/)kessaline\.raster\.([^/]+)\.tif$)", std::regex::icase);
    return ShownPath(std::regex_replace(String(path), c_inGdb, "$1$2"));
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

/// Warns of a raster that opened although a file of it, or of its pyramids, is cut short: the format library reads
/// what lies beyond its end as 0 or leaves it out, without failing, as it does for the blocks of an .img and for the
/// tags of a .tif. One opened to be changed in place is refused where its own file or its file of cells is cut, as
/// what it would keep of the change is no whole raster; its pyramids can be built again.
void WarnOfCutFiles(StringView path, bool toChange) {
    const std::optional<std::filesystem::path> file = LocalFileOf(path);
    if (!file)
        return;
    std::optional<CutFile> cut = CutShort(*file);
    if (!cut)
        cut = CutPyramidFileOf(*file);
    if (!cut)
        cut = CutSpillFileOf(*file);
    if (!cut)
        return;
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
}

/// Whether the format library's words tell of a file that ends before what it has to read: one cut short, as by a
/// copy or a download that stopped, or whose header points beyond its end.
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

/// The address of the server that a path of the format library reads from: that of a coverage of a service (its
/// text), or of a file read in ranges (`c_webAccessPrefix`), or the path where it is an address; else empty.
String ServerAddressOf(StringView path) {
    if (path.starts_with("<WCS_GDAL>")) {
        const CPLXMLTreeCloser tree(CPLParseXMLString(String(path).c_str()));
        return tree ? CPLGetXMLValue(tree.get(), "=WCS_GDAL.ServiceURL", "") : "";
    }
    if (path.starts_with(c_webAccessPrefix))
        path.remove_prefix(StringView(c_webAccessPrefix).size());
    return IsServerAddress(path) ? String(path) : String();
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

/// A failure to read a file's header or cells, in our words: a file cut short is named as such with its size; one
/// that the user may not read, so; any other as damaged. The format library's own words go to the debug output
/// alone. Paths that name no local file, such as a service's, keep the library's words.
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

/// The same for a step that reads a file and does more, such as resampling or building pyramids: a file cut short,
/// or whose cells cannot be decoded, is named as such, and any other failure, which need not be the file's, is told
/// as the library tells it.
Message ExplainIfCutOrDamaged(StringView action, StringView path, StringView cause) {
    if (!LocalFileOf(path) && !ServerAddressOf(path).empty())
        return ExplainServerFailure(action, path, cause);
    if (LocalFileOf(path) && (TellsOfWantOfBytes(cause) || TellsOfUndecodableCells(cause)))
        return ExplainReadFailure("read", path, cause);
    return {0, Format("Cannot {} {}: {}{}", action, path, cause.empty() ? "the format library failed" : cause,
                      cause.ends_with('.') ? "" : ".")};
}

/// The type of cells that a type of the format library is, where it is one of ours; its bytes are taken as unsigned.
std::optional<PixelType> PixelTypeOfGdal(GDALDataType type) {
    switch (type) {
        case GDT_Byte: return PixelType::U8;
        case GDT_UInt16: return PixelType::U16;
        case GDT_Int16: return PixelType::S16;
        case GDT_UInt32: return PixelType::U32;
        case GDT_Int32: return PixelType::S32;
        case GDT_Float32: return PixelType::F32;
        case GDT_Float64: return PixelType::F64;
        default: return std::nullopt;
    }
}

/// The keyword of a cell type that the format library names as it does, such as "Byte" or "Int16".
String KeywordOfGdalType(StringView name) {
    const std::optional<PixelType> type = PixelTypeOfGdal(GDALGetDataTypeByName(String(name).c_str()));
    return type ? String(KeywordOf(*type)) : String(name);
}

/// A failure to write a raster or to change what it keeps beside its cells, in our words with what to do, where the
/// format library's words say why: cells of a type, a number of bands or a coordinate system that the format does
/// not hold, a NoData value that no cell could have, a change that the format takes only as the raster is written,
/// a file that may not be written. Any other cause is told as the library tells it, so that a fault of an option is
/// not taken for one of these.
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
    static const std::regex c_tileTables("too large regarding tile size|tile arrays larger than", c_icase);
    if (found(c_tileTables))
        return {0, msg::TooManyCellsForFormat(action, path)};
    static const std::regex c_disk(R"(free disk space available is ([0-9]+) bytes, whereas ([0-9]+) are)", c_icase);
    if (found(c_disk, &parts))
        return {0, msg::NotEnoughDiskFor(action, path, ParseDouble(parts[2].str()).value_or(0),
                                         ParseDouble(parts[1].str()).value_or(0))};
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

/// Open options for a path: a coverage of a web coverage service keeps what the driver caches of the service in
/// the temporary folder, not in the user's home.
CPLStringList OpenOptions(const String& path) {
    CPLStringList options;
    if (path.starts_with("<WCS_GDAL>"))
        options.AddNameValue("CACHE", (std::filesystem::temp_directory_path() / "kessaline-wcs-cache").c_str());
    return options;
}

namespace fs = std::filesystem;

/// While it lives, a GeoPackage that the format library opens to write or writes on this thread, at `path`, commits
/// without syncs where it is a draft, a file that a stage holds on its way to its place: a draft goes with a failure,
/// and is synced once before it becomes a file of its own, or goes into its file by a commit of the file's, so that
/// SQLite's syncs of each of the library's small commits to it only cost time.
class DraftWithoutSyncs {
public:
    explicit DraftWithoutSyncs(StringView path) {
        String file(path);
        if (StartsWithNoCase(file, "GPKG:")) {
            file = file.substr(5);
            file = file.substr(0, file.rfind(':'));
        }
        if (!EndsWithNoCase(file, ".gpkg") || PublishedPath(file.c_str()) == fs::path(file.c_str()))
            return;
        m_set = true;
        if (const char* before = CPLGetThreadLocalConfigOption(c_option, nullptr))
            m_before = before;
        CPLSetThreadLocalConfigOption(c_option, "OFF");
    }
    ~DraftWithoutSyncs() {
        if (m_set)
            CPLSetThreadLocalConfigOption(c_option, m_before ? m_before->c_str() : nullptr);
    }
    DraftWithoutSyncs(const DraftWithoutSyncs&) = delete;
    DraftWithoutSyncs& operator=(const DraftWithoutSyncs&) = delete;

private:
    static constexpr const char* c_option = "OGR_SQLITE_SYNCHRONOUS";
    bool m_set = false;
    std::optional<String> m_before;
};

/// What the `.aux.xml` beside a raster file keeps of one band, as the file holds it: its items of metadata and its
/// first histogram. The format library writes that file for the formats without a place of their own for statistics,
/// but its readers of some of them, such as an R raster's `.grd`, never read it back, so that what was stored there
/// would read as missing, and be computed and written again at every run.
struct SidecarBand {
    std::map<String, String, std::less<>> items;
    std::optional<Histogram> histogram;

    const char* Item(StringView key) const {
        const auto found = items.find(key);
        return found == items.end() ? nullptr : found->second.c_str();
    }
};

std::optional<Histogram> HistogramOfSidecar(const CPLXMLNode& item) {
    const std::optional<double> minimum = ParseDouble(CPLGetXMLValue(&item, "HistMin", ""));
    const std::optional<double> maximum = ParseDouble(CPLGetXMLValue(&item, "HistMax", ""));
    const std::optional<int64_t> buckets = ParseInteger(CPLGetXMLValue(&item, "BucketCount", ""));
    if (!minimum || !maximum || !buckets || *buckets < 1)
        return std::nullopt;
    Histogram histogram{*minimum, *maximum, {}};
    for (const String& count : Split(CPLGetXMLValue(&item, "HistCounts", ""), '|')) {
        const std::optional<int64_t> number = ParseInteger(count);
        if (!number || *number < 0)
            return std::nullopt;
        histogram.counts.push_back(static_cast<uint64_t>(*number));
    }
    if (std::ssize(histogram.counts) != *buckets)
        return std::nullopt;
    return histogram;
}

/// None where the file has no such sidecar, or it says nothing of the band.
std::optional<SidecarBand> ReadSidecarBand(const String& path, int band) {
    const String file = path + ".aux.xml";
    if (!IsRegularFile(path) || !IsRegularFile(file))
        return std::nullopt;
    const CPLXMLTreeCloser tree(CPLParseXMLFile(file.c_str()));
    CPLErrorReset();
    const CPLXMLNode* root = tree ? CPLGetXMLNode(tree.get(), "=PAMDataset") : nullptr;
    for (const CPLXMLNode* node = root ? root->psChild : nullptr; node; node = node->psNext) {
        if (node->eType != CXT_Element || !EQUAL(node->pszValue, "PAMRasterBand") ||
            ParseInteger(CPLGetXMLValue(node, "band", "")) != band + 1)
            continue;
        SidecarBand own;
        for (const CPLXMLNode* part = node->psChild; part; part = part->psNext) {
            // Only the items of no domain: those of the others are not the band's statistics.
            if (part->eType != CXT_Element || !EQUAL(part->pszValue, "Metadata") ||
                *CPLGetXMLValue(part, "domain", "") != '\0')
                continue;
            for (const CPLXMLNode* item = part->psChild; item; item = item->psNext) {
                if (item->eType == CXT_Element && EQUAL(item->pszValue, "MDI"))
                    own.items.emplace(CPLGetXMLValue(item, "key", ""), CPLGetXMLValue(item, nullptr, ""));
            }
        }
        if (const CPLXMLNode* item = CPLGetXMLNode(node, "Histograms.HistItem"))
            own.histogram = HistogramOfSidecar(*item);
        return own;
    }
    return std::nullopt;
}

/// The statistics that the items hold, as the format library reads them from its sidecars: none where one of the
/// four is missing, or they were only approximated.
std::optional<BandStatistics> StatisticsOfItems(const SidecarBand& band) {
    std::optional<double> values[4];
    const char* keys[] = {"STATISTICS_MINIMUM", "STATISTICS_MAXIMUM", "STATISTICS_MEAN", "STATISTICS_STDDEV"};
    for (int i = 0; i < 4; ++i) {
        const char* text = band.Item(keys[i]);
        values[i] = text ? ParseDouble(text) : std::nullopt;
        if (!values[i])
            return std::nullopt;
    }
    if (band.Item("STATISTICS_APPROXIMATE"))
        return std::nullopt;
    return BandStatistics{*values[0], *values[1], *values[2], *values[3]};
}

/// The skip factors and the values left out that the statistics were computed with, from the band's items.
void ReadCountingOf(BandStatistics& statistics, const std::function<const char*(const char*)>& item) {
    const auto number = [&](const char* key) {
        const char* text = item(key);
        return text ? static_cast<int>(
                          std::clamp<int64_t>(ParseInteger(text).value_or(1), 1, std::numeric_limits<int>::max()))
                    : 1;
    };
    statistics.skipX = number("STATISTICS_SKIPFACTORX");
    statistics.skipY = number("STATISTICS_SKIPFACTORY");
    if (const char* excluded = item("STATISTICS_EXCLUDEDVALUES"))
        statistics.excludedValues = excluded;
}

/// Whether the format library's pyramids in an .ovr beside the file serve the dataset, as its reader set them up; the
/// readers of some formats, such as an R raster's `.grd`, do not, and then no pyramids can be built for it.
bool OverviewsBesideServe(GDALDataset& dataset) {
    // The library lets only its readers ask it: the overviews beside a file are a protected part of each dataset.
    struct Asked : GDALDataset {
        static bool Of(GDALDataset& dataset) { return (dataset.*(&Asked::oOvManager)).IsInitialized(); }
    };
    return Asked::Of(dataset);
}

/// Statistics, histograms and tables go into `.aux.xml` files where a format has no place of its own for them.
/// The vector side turns that off for the whole process, so rasters turn it on for their own calls.
/// GDAL decides on its first use of them, so every call that may touch them needs it.
class SidecarsOn {
public:
    explicit SidecarsOn(bool on = true) : m_before(CPLGetThreadLocalConfigOption("GDAL_PAM_ENABLED", "")) {
        CPLSetThreadLocalConfigOption("GDAL_PAM_ENABLED", on ? "YES" : "NO");
    }
    ~SidecarsOn() { CPLSetThreadLocalConfigOption("GDAL_PAM_ENABLED", m_before.empty() ? nullptr : m_before.c_str()); }

private:
    String m_before;
};

/// The names beside a raster file among which GDAL looks for its sidecars at an open, from a listing of its folder
/// that is kept while the folder does not change (`KeptNamesInFolder`): GDAL would list the folder again at each open,
/// which costs a run that opens or replaces many files of one large folder a listing for each. As GDAL does itself, a
/// folder of more entries than it lists at an open has each sidecar looked for by its name. A path that is no file,
/// such as a folder, a subdataset or one that GDAL reads through its own file systems, is left to GDAL.
class SiblingFiles {
public:
    explicit SiblingFiles(const String& path) {
        // Where the user has GDAL look for each sidecar by its name already, or lists only a folder without its files.
        if (const char* own = CPLGetConfigOption("GDAL_DISABLE_READDIR_ON_OPEN", nullptr);
            (own && CPLTestBool(own)) || !IsRegularFile(path))
            return;
        const int limit = std::atoi(CPLGetConfigOption("GDAL_READDIR_LIMIT_ON_OPEN", "1000"));
        // A folder that changes as the run goes, such as one that it fills, GDAL lists itself, where it needs to.
        const std::shared_ptr<const FolderNames> names = NamesInFolderIfKept(fs::path(path).parent_path());
        if (!names)
            return;
        // The folder's own entries, which GDAL counts.
        if (limit > 0 && names->Names().size() + 2 > static_cast<size_t>(limit)) {
            m_disabled = true;
            m_before = CPLGetThreadLocalConfigOption("GDAL_DISABLE_READDIR_ON_OPEN", "");
            CPLSetThreadLocalConfigOption("GDAL_DISABLE_READDIR_ON_OPEN", "YES");
            return;
        }
        m_list.AddString(".");
        m_list.AddString("..");
        for (const String& name : names->Names())
            m_list.AddString(name.c_str());
    }
    SiblingFiles(const SiblingFiles&) = delete;
    SiblingFiles& operator=(const SiblingFiles&) = delete;
    ~SiblingFiles() {
        if (m_disabled)
            CPLSetThreadLocalConfigOption("GDAL_DISABLE_READDIR_ON_OPEN",
                                          m_before.empty() ? nullptr : m_before.c_str());
    }

    /// None where GDAL is to look for itself.
    char** List() { return m_list.empty() ? nullptr : m_list.List(); }

private:
    CPLStringList m_list;
    bool m_disabled = false;
    String m_before;
};

/// What GDAL fetches from a server that has a login (see `UseServerLogin`), it fetches with it: the login is this
/// thread's setting for the length of a call, and is kept nowhere else.
class LoginOn {
public:
    explicit LoginOn(const std::optional<ServerLogin>& login) : m_set(login.has_value()) {
        if (!m_set)
            return;
        m_before = CPLGetThreadLocalConfigOption("GDAL_HTTP_USERPWD", "");
        CPLSetThreadLocalConfigOption("GDAL_HTTP_USERPWD", (login->user + ":" + login->password).c_str());
    }
    ~LoginOn() {
        if (m_set)
            CPLSetThreadLocalConfigOption("GDAL_HTTP_USERPWD", m_before.empty() ? nullptr : m_before.c_str());
    }

private:
    bool m_set;
    String m_before;
};

/// The login of the server that a coverage of a service (its text) or an address is read from.
std::optional<ServerLogin> LoginOfPath(StringView path) {
    const String address = ServerAddressOf(path);
    return address.empty() ? std::nullopt : ServerLoginFor(address);
}

GDALDataType GdalTypeOf(PixelType type) {
    switch (type) {
        case PixelType::U1:
        case PixelType::U2:
        case PixelType::U4:
        case PixelType::U8:
        case PixelType::S8: return GDT_Byte;
        case PixelType::U16: return GDT_UInt16;
        case PixelType::S16: return GDT_Int16;
        case PixelType::U32: return GDT_UInt32;
        case PixelType::S32: return GDT_Int32;
        case PixelType::F32: return GDT_Float32;
        case PixelType::F64: return GDT_Float64;
    }
    return GDT_Float64;
}

PixelType PixelTypeOf(GDALRasterBand& band) {
    if (const GDALDataType type = band.GetRasterDataType(); type != GDT_Byte)
        return PixelTypeOfGdal(type).value_or(PixelType::F64);
    const char* bits = band.GetMetadataItem("NBITS", "IMAGE_STRUCTURE");
    const char* kind = band.GetMetadataItem("PIXELTYPE", "IMAGE_STRUCTURE");
    if (kind && EqualsNoCase(kind, "SIGNEDBYTE"))
        return PixelType::S8;
    const int64_t nbits = bits ? ParseInteger(bits).value_or(8) : 8;
    return nbits == 1 ? PixelType::U1 : nbits == 2 ? PixelType::U2 : nbits == 4 ? PixelType::U4 : PixelType::U8;
}

/// The band's NoData as its cells hold it. A header keeps the value as text, which for cells of 32-bit floats may be
/// the double nearest the written text, such as -3.4e+38, where the cells hold the float nearest it: the two are
/// matched in the band's own type, as other readers of the file match them.
std::optional<double> NoDataOf(GDALRasterBand& band) {
    int has = 0;
    const double value = band.GetNoDataValue(&has);
    if (!has)
        return std::nullopt;
    if (band.GetRasterDataType() == GDT_Float32 && std::isfinite(value) &&
        std::abs(value) <= std::numeric_limits<float>::max())
        return static_cast<double>(static_cast<float>(value));
    return value;
}

/// Creation options that make the pixel type, where the format holds it as it is inside a wider type of the format
/// library's: cells of fewer bits than a byte, and bytes with a sign.
void AddTypeOptions(const NewRasterStore& spec, CPLStringList& options) {
    const PixelType type = spec.shape.pixelType;
    if (spec.format->StoredType(type) != type)
        return;
    if (BitsOf(type) < 8)
        options.SetNameValue("NBITS", std::to_string(BitsOf(type)).c_str());
    if (type == PixelType::S8)
        options.SetNameValue("PIXELTYPE", "SIGNEDBYTE");
}

/// Some of GDAL's drivers, JPEG's among them, make their list of creation options when it is first asked for, and two
/// threads that ask at once free it under each other. Every copy asks for it, so each driver is asked once, alone.
void ListCreationOptionsOnce(GDALDriver& driver) {
    static std::mutex mutex;
    static std::set<const GDALDriver*> listed;
    const std::lock_guard lock(mutex);
    if (listed.insert(&driver).second)
        driver.GetMetadataItem(GDAL_DMD_CREATIONOPTIONLIST);
}

/// A compression that the format does not know, which the format library would leave out with no more than a
/// warning, is left out with a word to the run.
void LeaveOutUnknownCompression(GDALDriver& driver, CPLStringList& options, StringView path, StringView title) {
    const char* asked = options.FetchNameValue("COMPRESS");
    if (!asked)
        return;
    ListCreationOptionsOnce(driver);
    const CPLXMLTreeCloser list(CPLParseXMLString(driver.GetMetadataItem(GDAL_DMD_CREATIONOPTIONLIST)));
    const CPLXMLNode* known = nullptr;
    for (const CPLXMLNode* option = list ? CPLGetXMLNode(list.get(), "=CreationOptionList")->psChild : nullptr; option;
         option = option->psNext)
        if (option->eType == CXT_Element && EQUAL(CPLGetXMLValue(option, "name", ""), "COMPRESS"))
            known = option;
    if (!known)
        return;
    StringArray names;
    for (const CPLXMLNode* value = known->psChild; value; value = value->psNext) {
        if (value->eType != CXT_Element || !EQUAL(value->pszValue, "Value"))
            continue;
        if (EQUAL(CPLGetXMLValue(value, nullptr, ""), asked))
            return;
        names.push_back(CPLGetXMLValue(value, nullptr, ""));
    }
    ReadNotices::PostToRun(Message{0, Format("{} is written without compression: the format {} knows no compression "
                                             "{}, only {}. Give one of them, or LZ77, in the compression setting.",
                                             path, title, asked, Join(names, ", "))});
    options.SetNameValue("COMPRESS", nullptr);
}

/// Sets the driver of a dataset that a driver's own function made, as the format library's creation does.
struct DriverSetter : GDALDataset {
    static void Set(GDALDataset& dataset, GDALDriver& driver) {
        GDALDriver* GDALDataset::*const member = &DriverSetter::poDriver;
        if (!(dataset.*member))
            dataset.*member = &driver;
    }
};

/// A new dataset of the driver. The format library's creation first asks every driver whether a dataset of the name is
/// there to be deleted, each under the lock of the list of drivers, which costs a small raster more than its writing
/// and makes the threads that write many wait for each other. Where nothing has the name, nothing is there to delete,
/// and the driver's own function makes it, after the same check of the options; else the library deletes it first.
GDALDataset* CreateDataset(GDALDriver& driver, const String& path, int columns, int rows, int bands, GDALDataType type,
                           CSLConstList options) {
    VSIStatBufL found;
    const bool taken = VSIStatExL(path.c_str(), &found, VSI_STAT_EXISTS_FLAG) == 0;
    // The library refuses a dataset of no cells or of fewer than no bands in its own words.
    if (taken || (!driver.pfnCreate && !driver.pfnCreateEx) || CPLFetchBool(options, "APPEND_SUBDATASET", false) ||
        columns < 1 || rows < 1 || bands < 0)
        return driver.Create(path.c_str(), columns, rows, bands, type, options);
    if (CPLTestBool(CPLGetConfigOption("GDAL_VALIDATE_CREATION_OPTIONS", "YES")))
        GDALValidateCreationOptions(&driver, options);
    char** list = const_cast<char**>(options);
    GDALDataset* dataset = driver.pfnCreateEx
                               ? driver.pfnCreateEx(&driver, path.c_str(), columns, rows, bands, type, list)
                               : driver.pfnCreate(path.c_str(), columns, rows, bands, type, list);
    if (!dataset)
        return nullptr;
    if (!dataset->GetDescription() || !*dataset->GetDescription())
        dataset->SetDescription(path.c_str());
    DriverSetter::Set(*dataset, driver);
    return dataset;
}

/// A coordinate system as WKT2.
String WktOf(const OGRSpatialReference& reference) {
    char* wkt = nullptr;
    const char* const options[] = {"FORMAT=WKT2_2019", nullptr};
    reference.exportToWkt(&wkt, options);
    String text = wkt ? wkt : "";
    CPLFree(wkt);
    return text;
}

String WktOf(const GDALDataset& dataset) {
    const OGRSpatialReference* reference = dataset.GetSpatialRef();
    return reference ? WktOf(*reference) : "";
}

/// GDAL reads the angles that GeoTIFF keys spell out in grads as degrees, so that a Lambert zone of NTF (Paris) that
/// names its code and spells out its parameters lands 545 km north of where the code puts it. Where the keys of such a
/// system name a code and GDAL finds their parameters not the code's, the code's own definition holds, as the keys'
/// reference listing reads them; elsewhere the keys' definition.
String KeysSystemWkt(GDALDataset& dataset) {
    const OGRSpatialReference* read = dataset.GetSpatialRef();
    if (!read || !read->IsProjected())
        return WktOf(dataset);
    const char* unit = nullptr;
    read->GetAngularUnits(&unit);
    const char* authority = read->GetAuthorityName("PROJCS");
    const char* code = read->GetAuthorityCode("PROJCS");
    if (!unit || !EqualsNoCase(unit, "grad") || !authority || !EqualsNoCase(authority, "EPSG") || !code)
        return WktOf(dataset);
    OGRSpatialReference registered;
    const char* const criteria[] = {"IGNORE_DATA_AXIS_TO_SRS_AXIS_MAPPING=YES", "CRITERION=EQUIVALENT", nullptr};
    if (registered.importFromEPSG(std::atoi(code)) != OGRERR_NONE || read->IsSame(&registered, criteria))
        return WktOf(dataset);
    double shift[7] = {};
    if (read->GetTOWGS84(shift, 7) == OGRERR_NONE)
        registered.SetTOWGS84(shift[0], shift[1], shift[2], shift[3], shift[4], shift[5], shift[6]);
    return WktOf(registered);
}

/// The coordinate system of a dataset whose georeferencing has been read. PROJ takes a millisecond to make one of a
/// GeoTIFF's keys, and much longer the first time on each thread, while the tiles of a folder mostly share their
/// keys: a GeoTIFF whose keys alone give its system (no GCPs, nothing in its .aux.xml) takes the system that GDAL
/// made of the same keys before.
String SystemOf(GDALDataset& dataset) {
    const GDALDriver* driver = dataset.GetDriver();
    // A GeoPackage's undefined systems, -1 and 0, are none: the format library reads them as systems of these names.
    if (driver && EqualsNoCase(driver->GetDescription(), "GPKG")) {
        const OGRSpatialReference* reference = dataset.GetSpatialRef();
        const StringView name = reference && reference->GetName() ? reference->GetName() : "";
        if ((name == "Undefined Cartesian SRS" && reference->IsLocal()) ||
            (name == "Undefined geographic SRS" && reference->IsGeographic()))
            return "";
    }
    const String path = dataset.GetDescription();
    const auto* sidecars = dynamic_cast<const GDALPamDataset*>(&dataset);
    std::error_code ignored;
    const bool byKeys = driver && EqualsNoCase(driver->GetDescription(), "GTiff") && sidecars &&
                        !path.starts_with("/vsi") && fs::is_regular_file(path, ignored) && dataset.GetGCPCount() == 0 &&
                        !sidecars->GDALPamDataset::GetSpatialRef();
    const std::optional<std::string> keys = byKeys ? StoredGeoTiffKeys(path) : std::nullopt;
    if (!keys)
        return WktOf(dataset);
    // The tiles that the threads open at once wait for the first to be read rather than each reading it.
    static std::mutex mutex;
    static std::unordered_map<std::string, String> known;
    const std::lock_guard lock(mutex);
    const auto [found, isNew] = known.try_emplace(*keys);
    if (isNew) {
        try {
            found->second = KeysSystemWkt(dataset);
        } catch (...) {
            known.erase(found);
            throw;
        }
    }
    return found->second;
}

using GdalDatasetCloser = std::unique_ptr<GDALDataset, void (*)(GDALDataset*)>;

/// A virtual raster over `dataset`, as GDAL's translation makes it with `arguments`.
GdalDatasetCloser VirtualCopy(GDALDataset& dataset, const StringArray& arguments, const GdalWatch& watch) {
    CPLStringList list;
    list.AddString("-of");
    list.AddString("VRT");
    for (const String& argument : arguments)
        list.AddString(argument.c_str());
    GDALTranslateOptions* translate = GDALTranslateOptionsNew(list.List(), nullptr);
    GDALDatasetH copy = GDALTranslate("", &dataset, translate, nullptr);
    GDALTranslateOptionsFree(translate);
    return {GDALDataset::FromHandle(watch.Require(copy)), [](GDALDataset* own) { GDALClose(own); }};
}

/// Whether a GeoPackage would change the cells of a band of colours: GDAL's writer stores a tile that the raster
/// fills only in part as colours, and its reader takes each colour back to one value of the colormap, so the values
/// of a colour that the colormap gives to several would come back as one of the others.
bool ColoursRepeat(GDALDataset& dataset) {
    const GDALColorTable* table = dataset.GetRasterCount() == 1 ? dataset.GetRasterBand(1)->GetColorTable() : nullptr;
    std::set<std::array<short, 4>> colours;
    for (int index = 0; table && index < table->GetColorEntryCount(); ++index) {
        const GDALColorEntry* entry = table->GetColorEntry(index);
        if (!colours.insert({entry->c1, entry->c2, entry->c3, entry->c4}).second)
            return true;
    }
    return false;
}

/// What `driver` is to copy `dataset` from. GDAL's GeoPackage writer, where it lays the tiles out by a tiling scheme,
/// warps them with the first band's NoData as that of one band only, and of three bands or more reads the others
/// past the end of what it holds. It gets the cells without NoData values instead, and the first band's NoData as the
/// mask of the whole raster, which leads the warp to the same tiles. A band of colours that `ColoursRepeat` says the
/// GeoPackage would change goes into it without them, as values. Other copies take `dataset` itself.
GdalDatasetCloser CopySource(GDALDataset& dataset, const GDALDriver& driver, const CPLStringList& options,
                             const GdalWatch& watch) {
    const bool geoPackage = EQUAL(driver.GetDescription(), "GPKG");
    const char* scheme = options.FetchNameValue("TILING_SCHEME");
    int hasNoData = FALSE;
    if (geoPackage && scheme && !EQUAL(scheme, "CUSTOM") && dataset.GetRasterCount() >= 3)
        dataset.GetRasterBand(1)->GetNoDataValue(&hasNoData);
    const bool withoutColours = KeepsOfDriver(driver.GetDescription()).sharedColoursAside && ColoursRepeat(dataset);
    if (!hasNoData && !withoutColours)
        return {&dataset, [](GDALDataset*) {}};
    GdalDatasetCloser source = hasNoData ? VirtualCopy(dataset, {"-a_nodata", "none", "-mask", "mask"}, watch)
                                         : VirtualCopy(dataset, {}, watch);
    if (withoutColours) {
        source->GetRasterBand(1)->SetColorTable(nullptr);
        source->GetRasterBand(1)->SetColorInterpretation(GCI_GrayIndex);
    }
    return source;
}

/// The format library keeps a GeoPackage raster's system in the first version of well-known text alone, which has no
/// words for a system derived from another by a conversion, as one whose pole is rotated.
void RequireFirstWkt(const OGRSpatialReference& reference) {
    char* wkt = nullptr;
    const char* const options[] = {"FORMAT=WKT1", nullptr};
    CPLPushErrorHandler(CPLQuietErrorHandler);
    const OGRErr failed = reference.exportToWkt(&wkt, options);
    CPLPopErrorHandler();
    CPLFree(wkt);
    if (failed != OGRERR_NONE)
        throw Error(
            Format("A raster in a .gpkg cannot keep the coordinate system {}, which is derived from another by a "
                   "conversion, as by a rotation of the pole. Write a .tif or an .img, which keep it.",
                   reference.GetName() ? reference.GetName() : "unnamed"),
            E_INVALIDARG);
}

/// A GeoPackage's copy of `source`, as `driver.CreateCopy` makes it at `path` with `options`. The format library
/// encodes each tile (a PNG, or a TIFF of reals) on the one thread that copies, which took five of the six seconds of a
/// mosaic of 121 million reals. A raster of many rows of tiles in the format's own tiling is copied in stripes of rows
/// of tiles on all threads instead, each through a virtual raster of its own, which reads `source`'s file through a
/// handle of its own, into a GeoPackage of its own; the copy itself is made without cells, and the stripes' tiles, with
/// the records of each tile's values, then join it, moved down by the rows of tiles above them.
GDALDataset* CopyIntoGeoPackage(GDALDataset& source, GDALDriver& driver, const CPLStringList& options,
                                const String& path, const GdalWatch& watch, PolledSteps& steps) {
    const auto plain = [&] {
        return driver.CreateCopy(path.c_str(), &source, false, options.List(), &PolledSteps::Ask, &steps);
    };
    const char* table = options.FetchNameValue("RASTER_TABLE");
    const char* scheme = options.FetchNameValue("TILING_SCHEME");
    const int tileRows = std::max(1, atoi(CSLFetchNameValueDef(options.List(), "BLOCKYSIZE", "256")));
    const int columns = source.GetRasterXSize(), rows = source.GetRasterYSize();
    const int tilesDown = (rows + tileRows - 1) / tileRows;
    const int wanted = std::min(ThreadCount(), tilesDown / 2);
    if (!table || (scheme && !EQUAL(scheme, "CUSTOM")) || wanted < 2 ||
        static_cast<int64_t>(columns) * rows < (int64_t{1} << 22))
        return plain();
    const int stripeTiles = (tilesDown + wanted - 1) / wanted, stripes = (tilesDown + stripeTiles - 1) / stripeTiles;
    const int stripeRows = stripeTiles * tileRows;
    const auto partPath = [&](int stripe) { return Format("{}.kessaline-stripe{}.gpkg", path, stripe); };
    const auto removeParts = [&] {
        for (int stripe = 0; stripe < stripes; ++stripe)
            for (const char* suffix : {"", "-journal", "-wal", "-shm"})
                VSIUnlink((partPath(stripe) + suffix).c_str());
    };
    removeParts();
    struct PartsGone {
        const std::function<void()>& remove;
        ~PartsGone() { remove(); }
    } gone{removeParts};
    // Each stripe as a virtual raster's text, which has the bands' NoData, colours and scales as `source` has them.
    StringArray views;
    for (int top = 0; top < rows; top += stripeRows) {
        const GdalDatasetCloser cut = VirtualCopy(
            source,
            {"-srcwin", "0", Format("{}", top), Format("{}", columns), Format("{}", std::min(stripeRows, rows - top))},
            watch);
        char** text = cut->GetMetadata("xml:VRT");
        watch.Check(text && *text);
        views.emplace_back(*text);
    }
    ParallelFor(views.size(), [&](size_t stripe) {
        const SidecarsOn sidecars;
        const String part = partPath(static_cast<int>(stripe));
        const GdalWatch own("write", watch.Path(), ExplainWriteFailure);
        CPLSetThreadLocalConfigOption("OGR_SQLITE_SYNCHRONOUS", "OFF");
        GDALDataset* opened = GDALDataset::Open(views[stripe].c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY);
        own.Check(opened != nullptr);
        const GdalDatasetCloser view{opened, [](GDALDataset* dataset) { GDALClose(dataset); }};
        // Each stripe hears the call's cancel.
        PolledSteps stripeSteps;
        GDALDataset* copy =
            driver.CreateCopy(part.c_str(), view.get(), false, options.List(), &PolledSteps::Ask, &stripeSteps);
        if (stripeSteps.Stopped() && copy)
            GDALClose(copy);
        stripeSteps.Rethrow();
        own.Check(copy != nullptr);
        GDALClose(copy);
        CPLSetThreadLocalConfigOption("OGR_SQLITE_SYNCHRONOUS", nullptr);
        own.Check();
    });
    // The copy of a view of the raster without its cells, which has every other part of it.
    const GdalDatasetCloser empty = VirtualCopy(source, {}, watch);
    for (int band = 1; band <= empty->GetRasterCount(); ++band) {
        if (auto* virtualBand = dynamic_cast<VRTRasterBand*>(empty->GetRasterBand(band)))
            virtualBand->CloseDependentDatasets();
    }
    GDALDataset* copy = driver.CreateCopy(path.c_str(), empty.get(), false, options.List(), &PolledSteps::Ask, &steps);
    if (steps.Stopped()) {
        if (copy)
            GDALClose(copy);
        return nullptr;
    }
    watch.Check(copy != nullptr);
    GDALClose(copy);
    {
        gpkg::Database database(path, path);
        const String quoted = QuoteIdentifier(table);
        const auto deepest = [&](StringView schema) {
            return database
                .Value(Format("SELECT max(zoom_level) FROM {}.gpkg_tile_matrix WHERE table_name = ?", schema),
                       {Variant(String(table))})
                .ToInteger()
                .value_or(0);
        };
        const int64_t zoom = deepest("main");
        const bool ancillary = database.Has("gpkg_2d_gridded_tile_ancillary");
        // The file is a draft, which a failure leaves to go, so its changes need no transaction of their own but
        // for their speed.
        const auto transact = [&](const std::function<void()>& work) {
            database.Execute("BEGIN");
            work();
            database.Execute("COMMIT");
        };
        transact([&] {
            // A raster without NoData has its tiles of nothing written.
            database.Execute(Format("DELETE FROM {}", quoted));
            if (ancillary)
                database.Execute("DELETE FROM gpkg_2d_gridded_tile_ancillary WHERE tpudt_name = ?",
                                 {Variant(String(table))});
        });
        for (int stripe = 0; stripe < stripes; ++stripe) {
            PollCall();
            database.Execute("ATTACH DATABASE ? AS stripe", {Variant(partPath(stripe))});
            transact([&] {
                const int64_t base =
                    database.Value(Format("SELECT coalesce(max(id), 0) FROM {}", quoted)).ToInteger().value_or(0);
                const int64_t down = static_cast<int64_t>(stripe) * stripeTiles;
                database.Execute(Format("INSERT INTO {0} (id, zoom_level, tile_column, tile_row, tile_data) SELECT "
                                        "id + ?, ?, tile_column, tile_row + ?, tile_data FROM stripe.{0} WHERE "
                                        "zoom_level = ?",
                                        quoted),
                                 {Variant(base), Variant(zoom), Variant(down), Variant(deepest("stripe"))});
                if (ancillary)
                    database.Execute(
                        "INSERT INTO gpkg_2d_gridded_tile_ancillary (tpudt_name, tpudt_id, scale, \"offset\", min, "
                        "max, "
                        "mean, std_dev) SELECT tpudt_name, tpudt_id + ?, scale, \"offset\", min, max, mean, std_dev "
                        "FROM stripe.gpkg_2d_gridded_tile_ancillary WHERE tpudt_name = ?",
                        {Variant(base), Variant(String(table))});
            });
            database.Execute("DETACH DATABASE stripe");
        }
    }
    CPLStringList open;
    open.AddNameValue("TABLE", table);
    return GDALDataset::Open(path.c_str(), GDAL_OF_RASTER | GDAL_OF_UPDATE, nullptr, open.List());
}

/// GDAL keeps no statistics of the rasters of a GeoPackage, so they are a record of the GeoPackage's metadata of our
/// own, in JSON, that refers to the raster's table: other readers of the file list it among its metadata.
constexpr const char* c_statisticsStandard = "http://kessaline.org/raster-statistics";

/// The statistics and histograms of a GeoPackage's raster, in the record of its table.
class GeoPackageStatistics {
public:
    GeoPackageStatistics(GDALDataset& dataset, String table) : m_dataset(dataset), m_table(std::move(table)) {}

    nlohmann::json Read() const {
        if (!HasMetadataTables())
            return nlohmann::json::object();
        OGRLayer* rows = m_dataset.ExecuteSQL(
            Format("SELECT m.metadata FROM gpkg_metadata m JOIN gpkg_metadata_reference r ON r.md_file_id = m.id "
                   "WHERE m.md_standard_uri = '{}' AND r.reference_scope = 'table' AND lower(r.table_name) = lower({}) "
                   "ORDER BY m.id DESC LIMIT 1",
                   c_statisticsStandard, Literal(m_table))
                .c_str(),
            nullptr, "SQLITE");
        nlohmann::json json = nlohmann::json::object();
        if (rows) {
            if (OGRFeature* row = rows->GetNextFeature()) {
                json = nlohmann::json::parse(row->GetFieldAsString(0), nullptr, false);
                OGRFeature::DestroyFeature(row);
            }
            m_dataset.ReleaseResultSet(rows);
        }
        CPLErrorReset();
        return json.is_object() ? json : nlohmann::json::object();
    }

    /// What is kept of one band; an empty object where nothing is.
    nlohmann::json Band(int band) const {
        const nlohmann::json all = Read();
        const nlohmann::json own =
            all.contains("bands") && band < std::ssize(all["bands"]) ? all["bands"][band] : nlohmann::json();
        return own.is_object() ? own : nlohmann::json::object();
    }

    void Write(const nlohmann::json& json, const String& path) {
        const GdalWatch watch("store the statistics of", path);
        if (!HasMetadataTables()) {
            Run("CREATE TABLE IF NOT EXISTS gpkg_metadata (id INTEGER CONSTRAINT m_pk PRIMARY KEY ASC NOT NULL, "
                "md_scope TEXT NOT NULL DEFAULT 'dataset', md_standard_uri TEXT NOT NULL, mime_type TEXT NOT NULL "
                "DEFAULT 'text/xml', metadata TEXT NOT NULL DEFAULT '')");
            Run("CREATE TABLE IF NOT EXISTS gpkg_metadata_reference (reference_scope TEXT NOT NULL, table_name TEXT, "
                "column_name TEXT, row_id_value INTEGER, timestamp DATETIME NOT NULL DEFAULT "
                "(strftime('%Y-%m-%dT%H:%M:%fZ','now')), md_file_id INTEGER NOT NULL, md_parent_id INTEGER, "
                "CONSTRAINT crmr_mfi_fk FOREIGN KEY (md_file_id) REFERENCES gpkg_metadata(id), CONSTRAINT "
                "crmr_mpi_fk FOREIGN KEY (md_parent_id) REFERENCES gpkg_metadata(id))");
            // A file of tiles alone may have no extensions yet.
            Run("CREATE TABLE IF NOT EXISTS gpkg_extensions (table_name TEXT, column_name TEXT, extension_name TEXT "
                "NOT NULL, definition TEXT NOT NULL, scope TEXT NOT NULL, CONSTRAINT ge_tce UNIQUE (table_name, "
                "column_name, extension_name))");
            for (const char* table : {"gpkg_metadata", "gpkg_metadata_reference"})
                Run(Format(
                    "INSERT INTO gpkg_extensions (table_name, column_name, extension_name, definition, scope) "
                    "SELECT '{0}', NULL, 'gpkg_metadata', 'http://www.geopackage.org/spec120/#extension_metadata',"
                    " 'read-write' WHERE NOT EXISTS (SELECT 1 FROM gpkg_extensions WHERE table_name = '{0}' "
                    "AND extension_name = 'gpkg_metadata')",
                    table));
        }
        const String owned = Format("SELECT m.id FROM gpkg_metadata m JOIN gpkg_metadata_reference r ON r.md_file_id "
                                    "= m.id WHERE m.md_standard_uri = '{}' AND lower(r.table_name) = lower({})",
                                    c_statisticsStandard, Literal(m_table));
        Run(Format("DELETE FROM gpkg_metadata_reference WHERE md_file_id IN ({})", owned));
        Run(Format("DELETE FROM gpkg_metadata WHERE md_standard_uri = '{}' AND id NOT IN (SELECT md_file_id FROM "
                   "gpkg_metadata_reference)",
                   c_statisticsStandard));
        Run(Format("INSERT INTO gpkg_metadata (md_scope, md_standard_uri, mime_type, metadata) VALUES ('dataset', "
                   "'{}', 'application/json', {})",
                   c_statisticsStandard, Literal(json.dump())));
        Run(Format("INSERT INTO gpkg_metadata_reference (reference_scope, table_name, md_file_id) VALUES ('table', {}, "
                   "(SELECT max(id) FROM gpkg_metadata WHERE md_standard_uri = '{}'))",
                   Literal(m_table), c_statisticsStandard));
        watch.Check();
    }

private:
    static String Literal(StringView text) { return "'" + ReplaceAll(text, "'", "''") + "'"; }

    bool HasMetadataTables() const {
        OGRLayer* rows = m_dataset.ExecuteSQL(
            "SELECT count(*) FROM sqlite_master WHERE name IN ('gpkg_metadata', 'gpkg_metadata_reference')", nullptr,
            "SQLITE");
        bool found = false;
        if (rows) {
            if (OGRFeature* row = rows->GetNextFeature()) {
                found = row->GetFieldAsInteger(0) == 2;
                OGRFeature::DestroyFeature(row);
            }
            m_dataset.ReleaseResultSet(rows);
        }
        CPLErrorReset();
        return found;
    }

    void Run(const String& statement) {
        if (OGRLayer* result = m_dataset.ExecuteSQL(statement.c_str(), nullptr, "SQLITE"))
            m_dataset.ReleaseResultSet(result);
    }

    GDALDataset& m_dataset;
    String m_table;
};

/// GDAL's RPC transformer, without a DEM: the height of each place is given with it. The ground-to-image direction
/// evaluates the polynomials and keeps no state, so any thread may take it; the other iterates, one thread at a time.
class GdalRpcModel final : public RpcModel {
public:
    explicit GdalRpcModel(const GDALRPCInfoV2& info)
        : m_transformer(GDALCreateRPCTransformerV2(&info, FALSE, 0, nullptr), GDALDestroyRPCTransformer),
          m_meanHeight(info.dfHEIGHT_OFF) {}

    bool Valid() const { return m_transformer != nullptr; }

    bool ToImage(WKSPoint& point, double height) const override { return Transform(TRUE, point, height); }
    bool ToGround(WKSPoint& point, double height) const override {
        const std::lock_guard lock(m_mutex);
        return Transform(FALSE, point, height);
    }
    double MeanHeight() const override { return m_meanHeight; }

private:
    bool Transform(int toImage, WKSPoint& point, double height) const {
        int succeeded = 0;
        GDALRPCTransform(m_transformer.get(), toImage, 1, &point.x, &point.y, &height, &succeeded);
        return succeeded != 0 && IsFinite(point);
    }

    std::unique_ptr<void, void (*)(void*)> m_transformer;
    double m_meanHeight;
    mutable std::mutex m_mutex;
};

/// Reserves the disk space of a new uncompressed GeoTIFF's blocks before they are written, so that the file system
/// finds room for them at once rather than as each block comes; the file keeps its size. The bytes reserved, none
/// where the format, the compression or the file system leaves nothing to reserve, or where the file is small: the
/// file system places a small file, which goes to the disk once written, in one piece, but the room reserved after its
/// header is written would leave that apart from the rest, and every read and removal of the file would take two
/// pieces.
int64_t ReserveBlocks(GDALDataset& dataset, const String& path) {
    if (!dataset.GetDriver() || !EQUAL(dataset.GetDriver()->GetDescription(), "GTiff") || dataset.GetRasterCount() == 0)
        return 0;
    const char* compression = dataset.GetMetadataItem("COMPRESSION", "IMAGE_STRUCTURE");
    if (compression && !EQUAL(compression, "NONE"))
        return 0;
    GDALRasterBand& band = *dataset.GetRasterBand(1);
    int blockColumns = 0, blockRows = 0;
    band.GetBlockSize(&blockColumns, &blockRows);
    if (blockColumns <= 0 || blockRows <= 0)
        return 0;
    const int64_t across = (band.GetXSize() + blockColumns - 1) / blockColumns;
    const int64_t down = (band.GetYSize() + blockRows - 1) / blockRows;
    const int64_t bytes = across * down * blockColumns * blockRows *
                          GDALGetDataTypeSizeBytes(band.GetRasterDataType()) * dataset.GetRasterCount();
    constexpr int64_t c_smallFile = 4 << 20;
    if (bytes < c_smallFile)
        return 0;
    const int file = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (file < 0)
        return 0;
    const bool reserved = fallocate(file, FALLOC_FL_KEEP_SIZE, 0, bytes) == 0;
    close(file);
    return reserved ? bytes : 0;
}

/// Gives back what was reserved beyond the end of a file that `ReserveBlocks` reserved room for.
void ReleaseReserve(const String& path) {
    struct stat written {};
    if (stat(path.c_str(), &written) == 0 && S_ISREG(written.st_mode))
        truncate(path.c_str(), written.st_size);
}

/// A .ntf gives the centres of its corner cells in a field of fixed width: in a UTM zone by eastings of six digits
/// and northings of seven, whole metres, or by degrees of latitude and longitude. A raster whose corners that field
/// cannot hold is refused before GDAL would give up on it.
void RequireCornersThatTheFormatHolds(GDALDataset& dataset, const NewRasterStore& target) {
    double transform[6];
    const OGRSpatialReference* reference = dataset.GetSpatialRef();
    if (KeepsOf(*target.format).systems != RasterSystems::DegreesOrUtm || !reference ||
        dataset.GetGeoTransform(transform) != CE_None)
        return;
    int north = 0;
    const int zone = reference->GetUTMZone(&north);
    const double columns = dataset.GetRasterXSize(), rows = dataset.GetRasterYSize();
    for (const auto& [column, row] :
         {std::pair(0.5, 0.5), {columns - 0.5, 0.5}, {columns - 0.5, rows - 0.5}, {0.5, rows - 0.5}}) {
        const double x = transform[0] + transform[1] * column + transform[2] * row;
        const double y = transform[3] + transform[4] * column + transform[5] * row;
        const double easting = std::floor(x + 0.5), northing = std::floor(y + 0.5);
        const bool held = zone != 0
                              ? easting > -100000 && easting < 1000000 && northing > -1000000 && northing < 10000000
                              : std::abs(x) <= 180 && std::abs(y) <= 90;
        if (held)
            continue;
        const String range = zone != 0 ? Format("in UTM zone {}{} by eastings of -99,999 to 999,999 m and northings of "
                                                "-999,999 to 9,999,999 m",
                                                zone, north ? "N" : "S")
                                       : String("by longitudes of -180 to 180 and latitudes of -90 to 90 degrees");
        throw Error(Format("{} cannot place its cells: the format NITF gives the centres of its corner cells {}, and "
                           "one lies at ({}, {}). Check the raster's coordinate system and where its cells lie, or "
                           "write a .tif or .img, which place cells anywhere.",
                           target.path, range, NumberText(x), NumberText(y)),
                    E_INVALIDARG);
    }
}

/// Warps `part` of the warper's target, whose cell (0, 0) is the window's first, from the box of the band's cells that
/// `SourceWindowOf` finds for it rather than the one that the warper would find from the part's edges alone, which
/// misses a pole or a corner of the band that lies within. A part that needs more memory than the warper may take is
/// halved along its longer side; one whose cells map onto none of the band's is handed to `beyond`.
bool WarpInParts(GDALWarpOperation& operation, const CellWindow& window, const CellWindow& part,
                 const CellMapping& mapping, std::pair<int64_t, int64_t> band, StringView resampling,
                 double bytesPerCell, const std::function<bool(const CellWindow&)>& beyond) {
    const CellWindow placed{window.column + part.column, window.row + part.row, part.columns, part.rows};
    const std::optional<CellWindow> box = SourceWindowOf(placed, mapping, band.first, band.second, resampling);
    if (!box)
        return beyond(part);
    const double bytes = static_cast<double>(box->CellCount() + part.CellCount()) * bytesPerCell;
    if (bytes > operation.GetOptions()->dfWarpMemoryLimit && (part.columns > 1 || part.rows > 1)) {
        const bool across = part.columns >= part.rows;
        const int64_t half = (across ? part.columns : part.rows) / 2;
        const CellWindow first = across ? CellWindow{part.column, part.row, half, part.rows}
                                        : CellWindow{part.column, part.row, part.columns, half};
        const CellWindow second = across ? CellWindow{part.column + half, part.row, part.columns - half, part.rows}
                                         : CellWindow{part.column, part.row + half, part.columns, part.rows - half};
        return WarpInParts(operation, window, first, mapping, band, resampling, bytesPerCell, beyond) &&
               WarpInParts(operation, window, second, mapping, band, resampling, bytesPerCell, beyond);
    }
    return operation.WarpRegion(static_cast<int>(part.column), static_cast<int>(part.row),
                                static_cast<int>(part.columns), static_cast<int>(part.rows),
                                static_cast<int>(box->column), static_cast<int>(box->row),
                                static_cast<int>(box->columns), static_cast<int>(box->rows)) == CE_None;
}

class GdalRasterStore final : public RasterStore {
public:
    GdalRasterStore(GDALDataset* dataset, String path)
        : m_dataset(dataset), m_path(std::move(path)), m_shown(ShownRasterPath(m_path)) {}

    /// For formats that GDAL can only copy: `scratch` is written, and copied to the target when closed.
    GdalRasterStore(GDALDataset* dataset, String scratch, NewRasterStore target)
        : m_dataset(dataset),
          m_path(target.path),
          m_shown(ShownRasterPath(m_path)),
          m_scratch(std::move(scratch)),
          m_target(std::move(target)) {}

    bool KeepsUnwrittenBlocksEmpty() const override { return m_dataset && Keeps().leavesOutEmptyBlocks; }

    ~GdalRasterStore() override {
        QuietHdf5();
        if (m_dataset) {
            const SidecarsOn sidecars;
            GDALClose(m_dataset);
            CPLErrorReset();
            if (m_reserved)
                ReleaseReserve(m_path);
        }
        if (!m_scratch.empty()) {
            GDALDeleteDataset(nullptr, m_scratch.c_str());
            // What GDAL kept beside the copy's source as it closed.
            VSIUnlink((m_scratch + ".aux.xml").c_str());
            CPLErrorReset();
        }
    }

    RasterShape Shape() override {
        const SidecarsOn sidecars;
        RasterShape shape;
        double transform[6] = {0, 1, 0, 0, 0, -1};
        const bool georeferenced = m_dataset->GetGeoTransform(transform) == CE_None;
        shape.grid = {.columns = m_dataset->GetRasterXSize(),
                      .rows = m_dataset->GetRasterYSize(),
                      .left = transform[0],
                      .top = georeferenced ? transform[3] : m_dataset->GetRasterYSize(),
                      .cellWidth = std::abs(transform[1]),
                      .cellHeight = std::abs(transform[5])};
        if (georeferenced && (transform[2] != 0 || transform[4] != 0 || transform[1] < 0 || transform[5] > 0)) {
            shape.turned =
                GeoTransform{transform[0], transform[1], transform[2], transform[3], transform[4], transform[5]};
            shape.grid.cellWidth = std::hypot(transform[1], transform[4]);
            shape.grid.cellHeight = std::hypot(transform[2], transform[5]);
        }
        shape.placed = georeferenced;
        shape.bands = m_dataset->GetRasterCount();
        shape.wkt = System();
        for (int band = 0; band < shape.bands; ++band) {
            GDALRasterBand& gdalBand = Band(band);
            shape.noData.push_back(NoDataOf(gdalBand));
        }
        if (shape.bands > 0) {
            GDALRasterBand& first = Band(0);
            shape.pixelType = PixelTypeOf(first);
            first.GetBlockSize(&shape.blockColumns, &shape.blockRows);
            shape.overviews = first.GetOverviewCount();
        }
        if (shape.bands > 1 && Band(shape.bands - 1).GetColorInterpretation() == GCI_AlphaBand)
            shape.alphaBand = shape.bands - 1;
        for (int band = 0; band < shape.bands && !shape.masked; ++band)
            shape.masked = MaskOf(band) == BandMask::OfDataset;
        // Some drivers name it for the dataset, others for each band.
        const char* compression = m_dataset->GetMetadataItem("COMPRESSION", "IMAGE_STRUCTURE");
        if (!compression && shape.bands > 0)
            compression = Band(0).GetMetadataItem("COMPRESSION", "IMAGE_STRUCTURE");
        shape.compression = compression ? compression : "";
        return shape;
    }

    String SystemWkt() override {
        const SidecarsOn sidecars;
        return System();
    }

    String System() {
        if (!m_system)
            m_system = SystemOf(*m_dataset);
        return *m_system;
    }

    void MarkMade() { m_made = true; }

    void UseLogin(std::optional<ServerLogin> login) { m_login = std::move(login); }

    void Read(int band, const CellWindow& window, double* cells) override {
        QuietHdf5();
        const LoginOn login(m_login);
        const GdalWatch watch("read", m_path, ExplainReadFailure);
        FindLinesBefore(band, window.row, watch);
        // GDAL gives the bytes of a signed band as 0 to 255: they are read as they are stored, and taken as signed.
        if (PixelTypeOf(Band(band)) == PixelType::S8) {
            std::vector<int8_t> bytes(static_cast<size_t>(window.CellCount()));
            watch.Check(Band(band).RasterIO(GF_Read, static_cast<int>(window.column), static_cast<int>(window.row),
                                            static_cast<int>(window.columns), static_cast<int>(window.rows),
                                            bytes.data(), static_cast<int>(window.columns),
                                            static_cast<int>(window.rows), GDT_Byte, 0, 0, nullptr) == CE_None);
            std::copy(bytes.begin(), bytes.end(), cells);
            MaskCells(band, window, cells, watch);
            return;
        }
        watch.Check(Band(band).RasterIO(GF_Read, static_cast<int>(window.column), static_cast<int>(window.row),
                                        static_cast<int>(window.columns), static_cast<int>(window.rows), cells,
                                        static_cast<int>(window.columns), static_cast<int>(window.rows), GDT_Float64, 0,
                                        0, nullptr) == CE_None);
        MaskCells(band, window, cells, watch);
    }

    void Write(int band, const CellWindow& window, const double* cells) override {
        const GdalWatch watch("write", m_shown, ExplainWriteFailure);
        // GDAL would keep values of a signed band to 0 to 255: they are rounded into -128 to 127, and stored as bytes.
        if (PixelTypeOf(Band(band)) == PixelType::S8) {
            std::vector<int8_t> bytes(static_cast<size_t>(window.CellCount()));
            std::transform(cells, cells + bytes.size(), bytes.begin(), [](double value) {
                return static_cast<int8_t>(std::isnan(value) ? 0 : std::lround(std::clamp(value, -128.0, 127.0)));
            });
            watch.Check(Band(band).RasterIO(GF_Write, static_cast<int>(window.column), static_cast<int>(window.row),
                                            static_cast<int>(window.columns), static_cast<int>(window.rows),
                                            bytes.data(), static_cast<int>(window.columns),
                                            static_cast<int>(window.rows), GDT_Byte, 0, 0, nullptr) == CE_None);
            return;
        }
        watch.Check(Band(band).RasterIO(GF_Write, static_cast<int>(window.column), static_cast<int>(window.row),
                                        static_cast<int>(window.columns), static_cast<int>(window.rows),
                                        const_cast<double*>(cells), static_cast<int>(window.columns),
                                        static_cast<int>(window.rows), GDT_Float64, 0, 0, nullptr) == CE_None);
    }

    bool ReadStored(int band, const CellWindow& window, PixelType type, void* cells) override {
        QuietHdf5();
        GDALRasterBand& own = Band(band);
        if (StoredBytes(type) == 0 || own.GetRasterDataType() != GdalTypeOf(type) || PixelTypeOf(own) != type ||
            MaskOf(band) == BandMask::OfDataset)
            return false;
        const LoginOn login(m_login);
        const GdalWatch watch("read", m_path, ExplainReadFailure);
        FindLinesBefore(band, window.row, watch);
        // A file only being read has no block in memory that is newer than the file's.
        if (m_dataset->GetAccess() == GA_ReadOnly && IsGeoTiff() &&
            CopyBlocks(own, window, StoredBytes(type), static_cast<std::byte*>(cells), false, watch))
            return true;
        watch.Check(own.RasterIO(GF_Read, static_cast<int>(window.column), static_cast<int>(window.row),
                                 static_cast<int>(window.columns), static_cast<int>(window.rows), cells,
                                 static_cast<int>(window.columns), static_cast<int>(window.rows), GdalTypeOf(type), 0,
                                 0, nullptr) == CE_None);
        return true;
    }

    void WriteStored(int band, const CellWindow& window, PixelType type, const void* cells) override {
        const GdalWatch watch("write", m_shown, ExplainWriteFailure);
        // A block of a band of its own is written as it is; one that holds the cells of every band is written whole
        // once each band's cells are in memory, which the format library's blocks gather.
        if (IsGeoTiff() && Band(band).GetRasterDataType() == GdalTypeOf(type) &&
            (m_dataset->GetRasterCount() == 1 || Interleave() == "BAND") &&
            CopyBlocks(Band(band), window, StoredBytes(type), static_cast<std::byte*>(const_cast<void*>(cells)), true,
                       watch))
            return;
        watch.Check(Band(band).RasterIO(GF_Write, static_cast<int>(window.column), static_cast<int>(window.row),
                                        static_cast<int>(window.columns), static_cast<int>(window.rows),
                                        const_cast<void*>(cells), static_cast<int>(window.columns),
                                        static_cast<int>(window.rows), GdalTypeOf(type), 0, 0, nullptr) == CE_None);
    }

    void Warp(int band, const CellWindow& window, const CellMapping& mapping, StringView resampling, double* cells,
              std::vector<bool>& missing) override {
        WarpInto(band, window, mapping, resampling, std::nullopt, cells, missing);
    }

    bool WarpStored(int band, const CellWindow& window, const CellMapping& mapping, StringView resampling,
                    PixelType type, void* cells, std::vector<bool>& missing) override {
        return WarpInto(band, window, mapping, resampling, type, cells, missing);
    }

    /// Warps into doubles, or, where `stored` and the band's cells are of up to 16 bits, into cells of that type.
    bool WarpInto(int band, const CellWindow& window, const CellMapping& mapping, StringView resampling,
                  std::optional<PixelType> stored, void* out, std::vector<bool>& missing) {
        const LoginOn login(m_login);
        const GdalWatch watch("resample", m_path, ExplainIfCutOrDamaged);
        // GDAL_NUM_THREADS warps on GDAL's own threads.
        const uint64_t threadFailures = GdalThreadFailures();
        // The warper reads the lines that it needs in any order.
        FindLinesBefore(band, m_dataset->GetRasterYSize(), watch);
        const int columns = static_cast<int>(window.columns), rows = static_cast<int>(window.rows);
        GDALDriver* memory = GetGDALDriverManager()->GetDriverByName("MEM");
        if (!memory)
            watch.Fail();
        // Cells of up to 16 bits are resampled as they are, with an alpha band for the cells that have no data;
        // wider ones as doubles, NaN where there is none. GDAL would take a signed band's bytes as 0 to 255: it is
        // resampled through a 16-bit view that reads them as -128 to 127.
        const bool signedBytes = PixelTypeOf(Band(band)) == PixelType::S8;
        const GDALDataType source = signedBytes ? GDT_Int16 : Band(band).GetRasterDataType();
        const bool narrow = source == GDT_Byte || source == GDT_UInt16 || source == GDT_Int16;
        if (stored && (!narrow || signedBytes || *stored == PixelType::S8 || StoredBytes(*stored) == 0))
            return false;
        const GDALDataType working = narrow ? source : GDT_Float64;
        const std::unique_ptr<GDALDataset, void (*)(GDALDataset*)> target(
            memory->Create("", columns, rows, narrow ? 2 : 1, working, nullptr),
            [](GDALDataset* dataset) { GDALClose(dataset); });
        watch.Check(target != nullptr);
        const double empty = std::numeric_limits<double>::quiet_NaN();
        if (!narrow)
            target->GetRasterBand(1)->SetNoDataValue(empty);

        struct Context {
            const CellMapping& mapping;
            double column, row;
        } context{mapping, static_cast<double>(window.column), static_cast<double>(window.row)};
        const GDALTransformerFunc transformer = [](void* argument, int toSource, int count, double* x, double* y,
                                                   double*, int* succeeded) -> int {
            const auto& own = *static_cast<const Context*>(argument);
            const auto& map = toSource ? own.mapping.toSource : own.mapping.fromSource;
            for (int i = 0; i < count; ++i) {
                if (!map) {
                    succeeded[i] = FALSE;
                    continue;
                }
                if (toSource) {
                    x[i] += own.column;
                    y[i] += own.row;
                }
                succeeded[i] = map(x[i], y[i]) && std::isfinite(x[i]) && std::isfinite(y[i]);
                if (!toSource && succeeded[i]) {
                    x[i] -= own.column;
                    y[i] -= own.row;
                }
            }
            return TRUE;
        };

        std::optional<double> noData = NoDataOf(Band(band));
        // A value that has no data beside the band's NoData reads as that NoData through a virtual band.
        std::unique_ptr<GDALDataset, void (*)(GDALDataset*)> masked(nullptr,
                                                                    [](GDALDataset* dataset) { GDALClose(dataset); });
        GDALDataset* input = DirectReadsOrOwn();
        int inputBand = band + 1;
        if (signedBytes) {
            masked.reset(SignedView(band, noData, mapping.ignored));
            watch.Check(masked != nullptr);
            input = masked.get();
            inputBand = 1;
            if (mapping.ignored)
                noData = mapping.ignored;
        } else if (mapping.ignored && !noData) {
            noData = mapping.ignored;
        } else if (mapping.ignored &&
                   !(*noData == *mapping.ignored || (std::isnan(*noData) && std::isnan(*mapping.ignored)))) {
            GDALDriver* virtualDriver = GetGDALDriverManager()->GetDriverByName("VRT");
            if (!virtualDriver)
                watch.Fail();
            const int width = m_dataset->GetRasterXSize(), height = m_dataset->GetRasterYSize();
            masked.reset(virtualDriver->Create("", width, height, 0, source, nullptr));
            watch.Check(masked != nullptr && masked->AddBand(source, nullptr) == CE_None);
            GDALRasterBand* own = masked->GetRasterBand(1);
            watch.Check(own->SetNoDataValue(*noData) == CE_None);
            watch.Check(VRTAddComplexSource(static_cast<VRTSourcedRasterBandH>(own), &Band(band), 0, 0, width, height,
                                            0, 0, width, height, 0, 1, *mapping.ignored) == CE_None);
            input = masked.get();
            inputBand = 1;
        }

        GDALWarpOptions* options = GDALCreateWarpOptions();
        options->hSrcDS = input;
        options->hDstDS = target.get();
        options->nBandCount = 1;
        options->panSrcBands = static_cast<int*>(CPLMalloc(sizeof(int)));
        options->panSrcBands[0] = inputBand;
        options->panDstBands = static_cast<int*>(CPLMalloc(sizeof(int)));
        options->panDstBands[0] = 1;
        options->eWorkingDataType = working;
        options->eResampleAlg = EqualsNoCase(resampling, "BILINEAR") ? GRA_Bilinear
                                : EqualsNoCase(resampling, "CUBIC")  ? GRA_Cubic
                                                                     : GRA_NearestNeighbour;
        if (noData) {
            options->padfSrcNoDataReal = static_cast<double*>(CPLMalloc(sizeof(double)));
            options->padfSrcNoDataReal[0] = *noData;
        }
        if (narrow) {
            options->nDstAlphaBand = 2;
            options->papszWarpOptions = CSLSetNameValue(options->papszWarpOptions, "INIT_DEST", "0");
        } else {
            options->padfDstNoDataReal = static_cast<double*>(CPLMalloc(sizeof(double)));
            options->padfDstNoDataReal[0] = empty;
            options->papszWarpOptions = CSLSetNameValue(options->papszWarpOptions, "INIT_DEST", "NO_DATA");
        }
        options->papszWarpOptions = CSLSetNameValue(options->papszWarpOptions, "XSCALE", "1");
        options->papszWarpOptions = CSLSetNameValue(options->papszWarpOptions, "YSCALE", "1");
        void* approximate =
            mapping.tolerance > 0 ? GDALCreateApproxTransformer(transformer, &context, mapping.tolerance) : nullptr;
        options->pfnTransformer = approximate ? GDALApproxTransform : transformer;
        options->pTransformerArg = approximate ? approximate : &context;
        GDALWarpOperation operation;
        const bool ready = operation.Initialize(options) == CE_None;
        // A part that no cell of the band reaches has none: NaN, or 0 in the alpha band that a new target holds.
        const auto beyond = [&](const CellWindow& part) {
            if (narrow)
                return true;
            const std::vector<double> nothing(static_cast<size_t>(part.CellCount()), empty);
            return target->GetRasterBand(1)->RasterIO(GF_Write, static_cast<int>(part.column),
                                                      static_cast<int>(part.row), static_cast<int>(part.columns),
                                                      static_cast<int>(part.rows), const_cast<double*>(nothing.data()),
                                                      static_cast<int>(part.columns), static_cast<int>(part.rows),
                                                      GDT_Float64, 0, 0, nullptr) == CE_None;
        };
        const std::pair<int64_t, int64_t> size{input->GetRasterXSize(), input->GetRasterYSize()};
        const bool warped =
            ready && WarpInParts(operation, window, CellWindow{0, 0, window.columns, window.rows}, mapping, size,
                                 resampling, GDALGetDataTypeSizeBytes(working) + 1.0, beyond);
        GDALDestroyWarpOptions(options);
        if (approximate)
            GDALDestroyApproxTransformer(approximate);
        watch.CheckOwnThreads(threadFailures);
        watch.Check(warped);
        watch.Check(target->GetRasterBand(1)->RasterIO(GF_Read, 0, 0, columns, rows, out, columns, rows,
                                                       stored ? GdalTypeOf(*stored) : GDT_Float64, 0, 0,
                                                       nullptr) == CE_None);
        auto* const cells = stored ? nullptr : static_cast<double*>(out);
        const size_t count = static_cast<size_t>(window.CellCount());
        missing.assign(count, false);
        if (!narrow) {
            for (size_t i = 0; i < count; ++i)
                missing[i] = std::isnan(cells[i]);
            return true;
        }
        std::vector<uint16_t> alpha(count);
        watch.Check(target->GetRasterBand(2)->RasterIO(GF_Read, 0, 0, columns, rows, alpha.data(), columns, rows,
                                                       GDT_UInt16, 0, 0, nullptr) == CE_None);
        for (size_t i = 0; i < count; ++i)
            if (alpha[i] == 0) {
                missing[i] = true;
                if (cells)
                    cells[i] = empty;
            }
        return true;
    }

    /// Fills the pyramids of a signed byte band, made empty, by `method` from its cells offset by 128, then takes the
    /// offset back off their bytes.
    CPLErr BuildSignedOverviews(int band, const String& method, GDALProgressFunc progress, void* state) {
        int hasNoData = 0;
        const double noData = Band(band).GetNoDataValue(&hasNoData);
        const std::unique_ptr<GDALDataset, void (*)(GDALDataset*)> offset(
            VirtualBand(
                band, "Byte", "<LUT>0:128,127:255,128:0,255:127</LUT>",
                hasNoData ? std::optional<double>((static_cast<int>(std::lround(noData)) + 384) % 256) : std::nullopt),
            [](GDALDataset* dataset) { GDALClose(dataset); });
        if (!offset)
            return CE_Failure;
        std::vector<GDALRasterBandH> pyramids;
        for (int level = 0; level < Band(band).GetOverviewCount(); ++level)
            pyramids.push_back(Band(band).GetOverview(level));
        if (GDALRegenerateOverviews(offset->GetRasterBand(1), static_cast<int>(pyramids.size()), pyramids.data(),
                                    method.c_str(), progress, state) != CE_None)
            return CE_Failure;
        for (GDALRasterBandH handle : pyramids) {
            GDALRasterBand& pyramid = *GDALRasterBand::FromHandle(handle);
            const int columns = pyramid.GetXSize(), rows = pyramid.GetYSize();
            std::vector<uint8_t> line(static_cast<size_t>(columns));
            for (int row = 0; row < rows; ++row) {
                if (pyramid.RasterIO(GF_Read, 0, row, columns, 1, line.data(), columns, 1, GDT_Byte, 0, 0, nullptr) !=
                    CE_None)
                    return CE_Failure;
                for (uint8_t& cell : line)
                    cell ^= 0x80;
                if (pyramid.RasterIO(GF_Write, 0, row, columns, 1, line.data(), columns, 1, GDT_Byte, 0, 0, nullptr) !=
                    CE_None)
                    return CE_Failure;
            }
        }
        return CE_None;
    }

    /// A virtual band of `type` over a band of the file, as `source` (elements of a complex source) reads it.
    GDALDataset* VirtualBand(int band, StringView type, StringView source, std::optional<double> noData) {
        m_dataset->FlushCache();
        const String document = Format(
            R"(<VRTDataset rasterXSize="{}" rasterYSize="{}"><VRTRasterBand dataType="{}" band="1">{})"
            R"(<ComplexSource><SourceFilename relativeToVRT="0">{}</SourceFilename><SourceBand>{}</SourceBand>{})"
            "</ComplexSource></VRTRasterBand></VRTDataset>",
            m_dataset->GetRasterXSize(), m_dataset->GetRasterYSize(), type,
            noData ? Format("<NoDataValue>{}</NoDataValue>", *noData) : String(), XmlEscaped(m_path), band + 1, source);
        return GDALDataset::Open(document.c_str(), GDAL_OF_RASTER);
    }

    /// A virtual 16-bit band over a signed byte band's file, its bytes read as -128 to 127; where some value beside
    /// the band's NoData has no data, it reads as that value, which is the view's NoData.
    GDALDataset* SignedView(int band, std::optional<double> noData, std::optional<double> ignored) {
        String source = "<LUT>0:0,127:127,128:-128,255:-1</LUT>";
        if (ignored && noData && *noData != *ignored)
            source += Format("<NODATA>{}</NODATA>", static_cast<uint8_t>(std::lround(*noData)));
        return VirtualBand(band, "Int16", source, ignored ? ignored : noData);
    }

    std::optional<BandStatistics> GetStatistics(int band) override {
        const SidecarsOn sidecars;
        if (const std::optional<GeoPackageStatistics> kept = KeptStatistics()) {
            const nlohmann::json own = kept->Band(band);
            if (!own.contains("minimum"))
                return std::nullopt;
            return BandStatistics{own.at("minimum"),
                                  own.at("maximum"),
                                  own.at("mean"),
                                  own.at("standardDeviation"),
                                  own.value("skipX", 1),
                                  own.value("skipY", 1),
                                  own.value("excludedValues", String())};
        }
        GDALRasterBand& gdalBand = Band(band);
        BandStatistics statistics;
        if (gdalBand.GetStatistics(false, false, &statistics.minimum, &statistics.maximum, &statistics.mean,
                                   &statistics.standardDeviation) != CE_None) {
            CPLErrorReset();
            const std::optional<SidecarBand> sidecar = ReadSidecarBand(m_path, band);
            std::optional<BandStatistics> kept = sidecar ? StatisticsOfItems(*sidecar) : std::nullopt;
            if (kept)
                ReadCountingOf(*kept, [&](const char* key) { return sidecar->Item(key); });
            return kept;
        }
        ReadCountingOf(statistics, [&](const char* key) { return gdalBand.GetMetadataItem(key); });
        return statistics;
    }

    std::optional<Histogram> GetHistogram(int band) override {
        const SidecarsOn sidecars;
        if (const std::optional<GeoPackageStatistics> kept = KeptStatistics()) {
            const nlohmann::json own = kept->Band(band);
            if (!own.contains("histogram"))
                return std::nullopt;
            const nlohmann::json& histogram = own["histogram"];
            return Histogram{histogram.at("minimum"), histogram.at("maximum"),
                             histogram.at("counts").get<std::vector<uint64_t>>()};
        }
        Histogram histogram;
        int buckets = 0;
        GUIntBig* counts = nullptr;
        if (Band(band).GetDefaultHistogram(&histogram.minimum, &histogram.maximum, &buckets, &counts, false, nullptr,
                                           nullptr) != CE_None) {
            CPLErrorReset();
            const std::optional<SidecarBand> sidecar = ReadSidecarBand(m_path, band);
            return sidecar ? sidecar->histogram : std::nullopt;
        }
        histogram.counts.assign(counts, counts + buckets);
        VSIFree(counts);
        return histogram;
    }

    void SetStatistics(int band, const BandStatistics& statistics, const std::optional<Histogram>& histogram) override {
        const SidecarsOn sidecars;
        if (std::optional<GeoPackageStatistics> kept = KeptStatistics()) {
            nlohmann::json all = kept->Read();
            nlohmann::json& bands = all["bands"];
            if (!bands.is_array())
                bands = nlohmann::json::array();
            while (std::ssize(bands) <= band)
                bands.push_back(nlohmann::json::object());
            nlohmann::json own{{"minimum", statistics.minimum},
                               {"maximum", statistics.maximum},
                               {"mean", statistics.mean},
                               {"standardDeviation", statistics.standardDeviation},
                               {"skipX", statistics.skipX},
                               {"skipY", statistics.skipY},
                               {"excludedValues", statistics.excludedValues}};
            if (histogram)
                own["histogram"] = {
                    {"minimum", histogram->minimum}, {"maximum", histogram->maximum}, {"counts", histogram->counts}};
            else if (bands[band].is_object())
                bands[band].erase("histogram");
            // What else the band keeps, such as its colormap, stays.
            if (!bands[band].is_object())
                bands[band] = nlohmann::json::object();
            bands[band].update(own);
            return kept->Write(all, m_path);
        }
        const GdalWatch watch("store the statistics of", m_shown, ExplainWriteFailure);
        GDALRasterBand& gdalBand = Band(band);
        watch.Check(gdalBand.SetStatistics(statistics.minimum, statistics.maximum, statistics.mean,
                                           statistics.standardDeviation) == CE_None);
        gdalBand.SetMetadataItem("STATISTICS_SKIPFACTORX", std::to_string(statistics.skipX).c_str());
        gdalBand.SetMetadataItem("STATISTICS_SKIPFACTORY", std::to_string(statistics.skipY).c_str());
        if (!statistics.excludedValues.empty() || gdalBand.GetMetadataItem("STATISTICS_EXCLUDEDVALUES"))
            gdalBand.SetMetadataItem("STATISTICS_EXCLUDEDVALUES",
                                     statistics.excludedValues.empty() ? nullptr : statistics.excludedValues.c_str());
        // An .img keeps a median and a mode beside the others, which would otherwise read as 0.
        if (histogram && Keeps().medianAndMode)
            SetMedianAndMode(gdalBand, *histogram);
        if (histogram) {
            std::vector<GUIntBig> counts(histogram->counts.begin(), histogram->counts.end());
            watch.Check(gdalBand.SetDefaultHistogram(histogram->minimum, histogram->maximum,
                                                     static_cast<int>(counts.size()), counts.data()) == CE_None);
        }
        watch.Check();
    }

    void SetNoData(int band, std::optional<double> value) override {
        const SidecarsOn sidecars;
        const GdalWatch watch("set the NoData value of", m_shown, ExplainWriteFailure);
        GDALRasterBand& gdalBand = Band(band);
        // A GRID's NoData is fixed by its cell type; a value beside it in a sidecar would be read by nobody.
        const GDALDriver* driver = m_dataset->GetDriver();
        const RasterStoreKeeps& keeps = Keeps();
        if (keeps.noDataOfItsOwn) {
            int has = 0;
            const double own = gdalBand.GetNoDataValue(&has);
            if (value && has && *value == own)
                return;
            throw Error(
                Format("The NoData value of the GRID {} is the format's own, {}, and cannot be changed to {}. "
                       "Copy it to a format that holds a NoData value of its own, such as .tif or .img, and "
                       "set it there.",
                       m_path, has ? NumberText(own) : String("none"), value ? NumberText(*value) : String("none")),
                E_INVALIDARG);
        }
        // A GIF keeps its NoData as the colour that it makes transparent and an .mrf in its header, each only as the
        // file is written: such a value would be held in memory alone. A PNG takes it from the file beside it, where
        // its own transparent value does not say another.
        const String format = driver ? driver->GetDescription() : "";
        int own = 0;
        gdalBand.GetNoDataValue(&own);
        if (value && (keeps.noDataChange == RasterNoDataChange::OnlyAsWritten ||
                      (keeps.noDataChange == RasterNoDataChange::BesideUnlessOwn && own)))
            throw Error(msg::NoDataNotKept(m_path, *value, format), E_INVALIDARG);
        auto* sidecar = dynamic_cast<GDALPamRasterBand*>(&gdalBand);
        if (value && keeps.noDataChange == RasterNoDataChange::BesideUnlessOwn && sidecar)
            watch.Check(sidecar->GDALPamRasterBand::SetNoDataValue(*value) == CE_None);
        else if (value) {
            if (gdalBand.SetNoDataValue(*value) == CE_None)
                return watch.Check();
            // Its coverage of cells other than bytes keeps the value in a row that is written with the raster.
            if (keeps.coverages && gdalBand.GetRasterDataType() != GDT_Byte)
                throw Error(Format("Cannot set the NoData value of {}: a GeoPackage keeps the NoData value of cells "
                                   "of the type {} only as the raster is written. Copy the raster into it with Copy "
                                   "Raster and a nodata_value of {}.",
                                   m_shown, KeywordOf(PixelTypeOf(gdalBand)), NumberText(*value)),
                            E_INVALIDARG);
            watch.Fail();
        } else if (int has = 0; gdalBand.GetNoDataValue(&has), has)
            watch.Check(gdalBand.DeleteNoDataValue() == CE_None);
    }

    std::optional<std::vector<ColormapEntry>> GetColormap(int band) override {
        const SidecarsOn sidecars;
        if (const std::optional<GeoPackageStatistics> kept = KeptStatistics())
            if (const nlohmann::json own = kept->Band(band); own.contains("colormap")) {
                std::vector<ColormapEntry> entries;
                for (const nlohmann::json& entry : own["colormap"])
                    entries.push_back({entry.at(0), entry.at(1), entry.at(2), entry.at(3)});
                return entries;
            }
        const GDALColorTable* table = Band(band).GetColorTable();
        if (!table)
            return std::nullopt;
        std::vector<ColormapEntry> entries;
        for (int index = 0; index < table->GetColorEntryCount(); ++index) {
            const GDALColorEntry* entry = table->GetColorEntry(index);
            entries.push_back({index, entry->c1, entry->c2, entry->c3, entry->c4});
        }
        return entries;
    }

    void SetColormap(int band, const std::vector<ColormapEntry>& entries) override {
        const SidecarsOn sidecars;
        const GdalWatch watch("store the colormap of", m_shown, ExplainWriteFailure);
        // A GRID's colours are read from the .clr beside its folder alone, so they go there.
        if (Keeps().colormapBeside) {
            Band(band);
            return WriteColoursBeside(entries);
        }
        if (entries.empty()) {
            if (Band(band).GetColorTable() && Band(band).SetColorTable(nullptr) != CE_None)
                RefuseColormapChange(watch, true);
            // An ENVI header's colours of its classes are read before any the format library keeps beside it, which
            // writes them there again as it closes the raster: they leave the header once it is closed.
            if (Keeps().classNamesByCommas) {
                const CPLStringList files(m_dataset->GetFileList());
                for (int i = 0; i < files.size(); ++i)
                    if (EndsWithNoCase(files[i], ".hdr"))
                        m_headerWithoutColours = files[i];
            }
            return watch.Check();
        }
        GDALColorTable table;
        for (const ColormapEntry& entry : entries) {
            if (entry.value < 0 || entry.value > 65535)
                throw Error(Format("The colormap of {} cannot give a colour to the value {}.", m_path, entry.value));
            const GDALColorEntry colour{static_cast<short>(entry.red), static_cast<short>(entry.green),
                                        static_cast<short>(entry.blue), static_cast<short>(entry.alpha)};
            table.SetColorEntry(entry.value, &colour);
        }
        if (Band(band).SetColorTable(&table) != CE_None)
            RefuseColormapChange(watch, false);
        watch.Check();
        Band(band).SetColorInterpretation(GCI_PaletteIndex);
        // An ENVI header keeps the colours of the classes that it lists, so each value that has a colour is listed,
        // without a name where nothing names it yet.
        if (Keeps().classNamesByCommas) {
            CPLStringList names(CSLDuplicate(Band(band).GetCategoryNames()));
            for (int value = names.size(); value < table.GetColorEntryCount(); ++value)
                names.AddString("");
            watch.Check(Band(band).SetCategoryNames(names.List()) == CE_None);
        }
    }

    /// Writes `entries` into the .clr beside the raster's folder, or removes it where there are none.
    void WriteColoursBeside(const std::vector<ColormapEntry>& entries) const {
        const String file = std::filesystem::path(m_path).lexically_normal().string();
        const String colours = (file.ends_with('/') ? file.substr(0, file.size() - 1) : file) + ".clr";
        if (entries.empty()) {
            std::filesystem::remove(colours);
            return;
        }
        String text;
        for (const ColormapEntry& entry : entries)
            text += Format("{} {} {} {}\n", entry.value, entry.red, entry.green, entry.blue);
        WriteFileOfChange(colours, text);
    }

    /// Where the format library refuses a colormap, some of its formats without a word.
    [[noreturn]] void RefuseColormapChange(const GdalWatch& watch, bool removing) const {
        const RasterStoreKeeps& keeps = Keeps();
        if (keeps.colormapOnlyAsWritten)
            throw Error(Format("Cannot store the colormap of {}: a GeoPackage takes a colormap only as the raster is "
                               "written, and only of cells of the type {}. Give the colormap to a copy in a .tif or "
                               ".img, and copy that here with Copy Raster, which writes it with the cells.",
                               m_shown, KeywordOf(PixelType::U8)));
        if (keeps.colormapAlways && removing)
            throw Error(Format("Cannot remove the colormap of {}: a .bmp of 8-bit cells always keeps one. Copy the "
                               "raster with Copy Raster to a .tif, and remove the colormap of the copy.",
                               m_shown));
        watch.Fail();
    }

    ValueScaling GetScaling(int band) override {
        ValueScaling scaling = GetScaleAndOffset(band);
        const SidecarsOn sidecars;
        // A .tif whose band names no unit gives that of its vertical system, which the format library finds by
        // building the raster's coordinate system.
        const char* unit = Band(band).GetUnitType();
        scaling.unit = unit ? unit : "";
        return scaling;
    }

    ValueScaling GetScaleAndOffset(int band) override {
        const SidecarsOn sidecars;
        int hasScale = 0, hasOffset = 0;
        const double scale = Band(band).GetScale(&hasScale), offset = Band(band).GetOffset(&hasOffset);
        return {.scale = hasScale ? scale : 1, .offset = hasOffset ? offset : 0};
    }

    void SetScaling(int band, const ValueScaling& scaling) override {
        const SidecarsOn sidecars;
        GDALRasterBand& own = Band(band);
        // A format whose driver has no place for them keeps them in the .aux.xml, where GDAL reads them too; one that
        // has neither, such as a .gpkg, does not keep them, which the writer finds and tells.
        if (!scaling.IsIdentity() &&
            (own.SetScale(scaling.scale) != CE_None || own.SetOffset(scaling.offset) != CE_None))
            if (auto* sidecar = dynamic_cast<GDALPamRasterBand*>(&own)) {
                sidecar->GDALPamRasterBand::SetScale(scaling.scale);
                sidecar->GDALPamRasterBand::SetOffset(scaling.offset);
            }
        // A GeoPackage takes the unit of its cells only as it is made (`CreationOptions`).
        if (!scaling.unit.empty() && own.SetUnitType(scaling.unit.c_str()) != CE_None)
            if (auto* sidecar = dynamic_cast<GDALPamRasterBand*>(&own))
                sidecar->GDALPamRasterBand::SetUnitType(scaling.unit.c_str());
        CPLErrorReset();
    }

    std::optional<RasterValueTable> GetAttributeTable(int band) override {
        const SidecarsOn sidecars;
        GDALRasterAttributeTable* table = Band(band).GetDefaultRAT();
        // Where the driver has no table of its own, one that it has no place for may be in the .aux.xml.
        if (auto* sidecar = dynamic_cast<GDALPamRasterBand*>(&Band(band)); !table && sidecar)
            table = sidecar->GDALPamRasterBand::GetDefaultRAT();
        if (!table || table->GetRowCount() == 0)
            return ClassNamesOf(band);
        const int value =
            table->GetColOfUsage(GFU_MinMax) >= 0 ? table->GetColOfUsage(GFU_MinMax) : FindColumn(*table, "Value");
        const int count = table->GetColOfUsage(GFU_PixelCount) >= 0 ? table->GetColOfUsage(GFU_PixelCount)
                                                                    : FindColumn(*table, "Count");
        // A table without a column of values gives them by its rows' bins.
        double first = 0, binSize = 1;
        if (value < 0 && !table->GetLinearBinning(&first, &binSize)) {
            first = 0;
            binSize = 1;
        }
        RasterValueTable read;
        if (value >= 0)
            read.valueField = table->GetNameOfCol(value);
        if (count >= 0)
            read.countField = table->GetNameOfCol(count);
        std::vector<int> others;
        for (int column = 0; column < table->GetColumnCount(); ++column) {
            if (column == value || column == count)
                continue;
            others.push_back(column);
            const GDALRATFieldType type = table->GetTypeOfCol(column);
            read.fields.push_back({.name = table->GetNameOfCol(column),
                                   .kind = type == GFT_Integer ? Variant::Kind::Integer
                                           : type == GFT_Real  ? Variant::Kind::Real
                                                               : Variant::Kind::Text,
                                   .role = RoleOf(table->GetUsageOfCol(column))});
        }
        for (int row = 0; row < table->GetRowCount(); ++row) {
            RasterTableRow& own = read.rows.emplace_back(
                RasterTableRow{value >= 0 ? table->GetValueAsDouble(row, value) : first + row * binSize,
                               count >= 0 ? static_cast<int64_t>(table->GetValueAsDouble(row, count)) : 0});
            for (size_t i = 0; i < others.size(); ++i) {
                switch (read.fields[i].kind) {
                    case Variant::Kind::Integer: own.others.emplace_back(table->GetValueAsInt(row, others[i])); break;
                    case Variant::Kind::Real: own.others.emplace_back(table->GetValueAsDouble(row, others[i])); break;
                    default: own.others.emplace_back(String(table->GetValueAsString(row, others[i])));
                }
            }
        }
        // A table of colours alone, as another program writes one into an .img, leaves the names of the classes to
        // the band's names of its values from 0.
        char** names = Band(band).GetCategoryNames();
        if (names && *names && !ClassNamesField(read, true)) {
            const int count = CSLCount(names);
            read.fields.push_back({.name = String(c_classNameField), .role = RasterTableField::Role::Name});
            for (RasterTableRow& row : read.rows) {
                const bool named = row.value >= 0 && row.value < count && row.value == std::floor(row.value);
                row.others.emplace_back(String(named ? names[static_cast<int>(row.value)] : ""));
            }
        }
        return read;
    }

    /// The names that a band gives its values, as an ENVI header names its classes, as a table of a row for each
    /// value, by its position, and a field of names; none where it names none.
    std::optional<RasterValueTable> ClassNamesOf(int band) {
        char** names = Band(band).GetCategoryNames();
        if (!names || !*names)
            return std::nullopt;
        RasterValueTable table{.fields = {{.name = String(c_classNameField), .role = RasterTableField::Role::Name}}};
        for (int value = 0; names[value]; ++value)
            table.rows.push_back({.value = static_cast<double>(value), .others = {Variant(String(names[value]))}});
        return table;
    }

    static constexpr StringView c_classNameField = "Class_Name";

    /// The format library's table of `values`, without the fields of colours where `withoutColours`.
    static std::unique_ptr<GDALDefaultRasterAttributeTable> GdalTableOf(const RasterValueTable& values,
                                                                        bool withoutColours) {
        const std::vector<RasterTableRow>& rows = values.rows;
        auto table = std::make_unique<GDALDefaultRasterAttributeTable>();
        table->CreateColumn(values.valueField.c_str(), GFT_Integer, GFU_MinMax);
        table->CreateColumn(values.countField.c_str(), GFT_Real, GFU_PixelCount);
        std::vector<int> columns;
        for (const RasterTableField& field : values.fields) {
            const bool colour =
                field.role != RasterTableField::Role::Other && field.role != RasterTableField::Role::Name;
            columns.push_back(withoutColours && colour ? -1 : table->GetColumnCount());
            if (columns.back() >= 0)
                table->CreateColumn(field.name.c_str(),
                                    field.kind == Variant::Kind::Integer ? GFT_Integer
                                    : field.kind == Variant::Kind::Real  ? GFT_Real
                                                                         : GFT_String,
                                    UsageOf(field.role));
        }
        table->SetRowCount(static_cast<int>(rows.size()));
        for (size_t row = 0; row < rows.size(); ++row) {
            const int at = static_cast<int>(row);
            table->SetValue(at, 0, static_cast<int>(rows[row].value));
            table->SetValue(at, 1, static_cast<double>(rows[row].count));
            for (size_t i = 0; i < rows[row].others.size() && i < values.fields.size(); ++i) {
                const Variant& other = rows[row].others[i];
                const int column = columns[i];
                if (column < 0)
                    continue;
                if (values.fields[i].kind == Variant::Kind::Integer)
                    table->SetValue(at, column, static_cast<int>(other.ToInteger().value_or(0)));
                else if (values.fields[i].kind == Variant::Kind::Real)
                    table->SetValue(at, column, other.ToDouble().value_or(0));
                else
                    table->SetValue(at, column, other.ToText().c_str());
            }
        }
        return table;
    }

    void SetAttributeTable(int band, const RasterValueTable& values) override {
        const SidecarsOn sidecars;
        const GdalWatch watch("store the attribute table of", m_shown, ExplainWriteFailure);
        const std::vector<RasterTableRow>& rows = values.rows;
        // The names of a table's classes are also the band's names of its values from 0: an ENVI header holds them
        // as its classes, and other readers of the .aux.xml beside most formats find them there, as GDAL finds those of
        // a .bil, whose table it reads from the .clr alone. An .img holds them in its table.
        const RasterStoreKeeps& keeps = Keeps();
        // A GeoPackage's raster has no place for a table or for names of its values, and would drop them unsaid.
        if (keeps.KeepsNowhere(RasterPart::AttributeTable) && !rows.empty())
            throw Error(Format("Cannot store the attribute table of {}: a GeoPackage keeps no attribute table of a "
                               "raster. Copy the raster with Copy Raster to a .tif or .img, which keeps it, and give "
                               "the copy its table.",
                               m_shown),
                        E_INVALIDARG);
        if (!keeps.tableHoldsNamesAndColours && !rows.empty())
            SetClassNames(band, values);
        if (rows.empty()) {
            // An .img drops no table, but takes an empty one in its place.
            if (Band(band).GetDefaultRAT() && Band(band).SetDefaultRAT(nullptr) != CE_None) {
                CPLErrorReset();
                const GDALDefaultRasterAttributeTable empty;
                watch.Check(Band(band).SetDefaultRAT(&empty) == CE_None);
            }
            return;
        }
        // An .img keeps its colormap as the colours of its table: a band with a colormap keeps those of the colormap,
        // which the table's own may contradict.
        const std::unique_ptr<GDALDefaultRasterAttributeTable> own =
            GdalTableOf(values, keeps.tableHoldsNamesAndColours && Band(band).GetColorTable());
        GDALDefaultRasterAttributeTable& table = *own;
        // A format whose driver has no place for a table, such as a .bil's, keeps it in the .aux.xml.
        if (Band(band).SetDefaultRAT(&table) != CE_None)
            if (auto* sidecar = dynamic_cast<GDALPamRasterBand*>(&Band(band))) {
                CPLErrorReset();
                watch.Check(sidecar->GDALPamRasterBand::SetDefaultRAT(&table) == CE_None);
            }
        watch.Check();
    }

    void SetClassNames(int band, const RasterValueTable& values) {
        // An ENVI header, whose classes other programs read by their names, also takes them from a table's only field
        // of text; it separates them by commas.
        const bool envi = Keeps().classNamesByCommas;
        const std::optional<size_t> named = ClassNamesField(values, envi);
        if (!named)
            return;
        const size_t field = *named;
        std::vector<String> names;
        for (const RasterTableRow& row : values.rows) {
            if (row.value < 0 || row.value > 65535 || row.value != std::floor(row.value) || field >= row.others.size())
                continue;
            const auto value = static_cast<size_t>(row.value);
            if (names.size() <= value)
                names.resize(value + 1);
            names[value] = envi ? EnviClassName(row.others[field].ToText()) : row.others[field].ToText();
        }
        // A class that the table leaves out or leaves unnamed keeps the name it had, or stays without one.
        char** had = Band(band).GetCategoryNames();
        const auto count = static_cast<size_t>(CSLCount(had));
        CPLStringList list;
        for (size_t value = 0; value < std::max(names.size(), count); ++value) {
            const String text = value < names.size() && !names[value].empty() ? names[value]
                                : value < count                               ? String(had[value])
                                                                              : String();
            list.AddString(text.c_str());
        }
        if (Band(band).SetCategoryNames(list.List()) != CE_None)
            if (auto* sidecar = dynamic_cast<GDALPamRasterBand*>(&Band(band)))
                sidecar->GDALPamRasterBand::SetCategoryNames(list.List());
        CPLErrorReset();
    }

    void AddTextColumn(int band, const String& name, int width,
                       const std::function<String(double value)>& textOf) override {
        const SidecarsOn sidecars;
        const GdalWatch watch("add a text column to the attribute table of", m_shown, ExplainWriteFailure);
        const GDALRasterAttributeTable* existing = Band(band).GetDefaultRAT();
        if (!existing || existing->GetRowCount() == 0)
            throw Error(Format("{} has no attribute table to add {} to.", m_path, name), E_INVALIDARG);
        const std::unique_ptr<GDALRasterAttributeTable> table(existing->Clone());
        const int value =
            table->GetColOfUsage(GFU_MinMax) >= 0 ? table->GetColOfUsage(GFU_MinMax) : FindColumn(*table, "Value");
        if (value < 0)
            throw Error(Format("The attribute table of {} has no Value column.", m_path), E_INVALIDARG);
        watch.Check(table->CreateColumn(name.c_str(), GFT_String, GFU_Name) == CE_None);
        const int column = table->GetColumnCount() - 1;
        for (int row = 0; row < table->GetRowCount(); ++row) {
            const String text(Left(textOf(table->GetValueAsDouble(row, value)), static_cast<size_t>(width)));
            table->SetValue(row, column, text.c_str());
        }
        watch.Check(Band(band).SetDefaultRAT(table.get()) == CE_None);
    }

    std::map<String, String> Metadata() override {
        const SidecarsOn sidecars;
        std::map<String, String> items;
        for (char** item = m_dataset->GetMetadata(); item && *item; ++item) {
            const StringView text = *item;
            if (const size_t equals = text.find('='); equals != StringView::npos)
                items.emplace(text.substr(0, equals), text.substr(equals + 1));
        }
        return items;
    }

    bool TellsOfItsFile(StringView key) override { return Keeps().TellsOfItsFile(key); }

    std::shared_ptr<const RpcModel> Rpc() override {
        const SidecarsOn sidecars;
        GDALRPCInfoV2 info;
        char** items = m_dataset->GetMetadata("RPC");
        if (!items || !GDALExtractRPCInfoV2(items, &info))
            return nullptr;
        auto model = std::make_shared<GdalRpcModel>(info);
        return model->Valid() ? model : nullptr;
    }

    void SetSpatialReference(const String& wkt) override {
        const SidecarsOn sidecars;
        const GdalWatch watch("record the coordinate system of", m_shown, ExplainWriteFailure);
        m_system.reset();
        // An ASCII grid keeps its system in a .prj of its stem, which the format library writes only with a new grid:
        // of an existing one it records the system in the .aux.xml, which no reader of the grid looks at.
        if (m_dataset->GetDriver() && EQUAL(m_dataset->GetDriver()->GetDescription(), "AAIGrid")) {
            const std::filesystem::path prj = std::filesystem::path(m_path).replace_extension(".prj");
            // Whole or not at all: the old file stays where the new one cannot be written.
            if (wkt.empty())
                RemoveFile(prj);
            else
                ReplaceFile(prj, SpatialReference::Parse(wkt).Wkt(SpatialReference::WktDialect::PrjFile));
            return;
        }
        watch.Check(m_dataset->SetProjection(wkt.c_str()) == CE_None);
    }

    std::optional<String> WhyUnreadable() override {
        const SidecarsOn sidecars;
        const bool tiff = m_dataset->GetDriver() && EQUAL(m_dataset->GetDriver()->GetDescription(), "GTiff");
        VSIStatBufL file;
        // A GeoTIFF tells where each block lies, which the file must reach.
        if (tiff && VSIStatL(m_path.c_str(), &file) == 0) {
            const auto size = static_cast<uint64_t>(file.st_size);
            for (int band = 0; band < m_dataset->GetRasterCount(); ++band) {
                GDALRasterBand& own = Band(band);
                int blockColumns = 0, blockRows = 0;
                own.GetBlockSize(&blockColumns, &blockRows);
                if (blockColumns <= 0 || blockRows <= 0)
                    continue;
                const int across = (own.GetXSize() + blockColumns - 1) / blockColumns;
                const int down = (own.GetYSize() + blockRows - 1) / blockRows;
                for (int row = 0; row < down; ++row) {
                    for (int column = 0; column < across; ++column) {
                        const char* offset =
                            own.GetMetadataItem(Format("BLOCK_OFFSET_{}_{}", column, row).c_str(), "TIFF");
                        const char* bytes =
                            own.GetMetadataItem(Format("BLOCK_SIZE_{}_{}", column, row).c_str(), "TIFF");
                        if (!offset || !bytes)
                            continue;
                        const uint64_t end = std::strtoull(offset, nullptr, 10) + std::strtoull(bytes, nullptr, 10);
                        if (end > size)
                            return Format("The file is cut short: it ends at byte {}, and the cells of band {} reach "
                                          "byte {}.",
                                          size, band + 1, end);
                    }
                }
            }
            return std::nullopt;
        }
        for (int band = 0; band < m_dataset->GetRasterCount(); ++band) {
            GDALRasterBand& own = Band(band);
            int blockColumns = 0, blockRows = 0;
            own.GetBlockSize(&blockColumns, &blockRows);
            const int columns = std::clamp(blockColumns, 1, own.GetXSize()),
                      rows = std::clamp(blockRows, 1, own.GetYSize());
            std::vector<double> cells(static_cast<size_t>(columns) * static_cast<size_t>(rows));
            CPLErrorReset();
            const CPLErr read = own.RasterIO(GF_Read, own.GetXSize() - columns, own.GetYSize() - rows, columns, rows,
                                             cells.data(), columns, rows, GDT_Float64, 0, 0, nullptr);
            if (read != CE_None || CPLGetLastErrorType() >= CE_Failure) {
                const String why = CPLGetLastErrorMsg();
                CPLErrorReset();
                OutputDebugString(Format("{}: {}\n", m_path, why));
                const std::optional<std::filesystem::path> local = LocalFileOf(m_path);
                std::error_code unknown;
                const std::optional<uint64_t> declared = local ? LengthDeclared(*local) : std::nullopt;
                if (declared ? std::filesystem::file_size(*local, unknown) < *declared : TellsOfWantOfBytes(why))
                    return Format("The file is cut short: it ends before the last cells of band {}.", band + 1);
                return Format("The last cells of band {} are damaged, so that they cannot be read.", band + 1);
            }
        }
        return std::nullopt;
    }

    void ReleaseBlocks() override {
        // A store that only reads has no block to write, so flushing only frees them.
        if (m_dataset->GetAccess() == GA_ReadOnly)
            m_dataset->FlushCache(false);
    }

    std::optional<GeoTransform> GetGeoTransform() override {
        const SidecarsOn sidecars;
        GeoTransform transform{};
        if (m_dataset->GetGeoTransform(transform.data()) != CE_None)
            return std::nullopt;
        return transform;
    }

    void SetGeoTransform(const GeoTransform& transform) override {
        const SidecarsOn sidecars;
        const GdalWatch watch("change where the cells lie of", m_shown, ExplainWriteFailure);
        if (const RasterFormat* format =
                m_target ? m_target->format : RasterFormatOfDriver(m_dataset->GetDriver()->GetDescription()))
            RefuseTurnedCells(m_path, *format, transform);
        // GDAL keeps one or the other, and warns when it drops the points.
        if (m_dataset->GetGCPCount() > 0)
            watch.Check(m_dataset->SetGCPs(0, nullptr, static_cast<const OGRSpatialReference*>(nullptr)) == CE_None);
        GeoTransform own = transform;
        watch.Check(m_dataset->SetGeoTransform(own.data()) == CE_None);
    }

    std::vector<GroundControlPoint> GroundControlPoints() override {
        const SidecarsOn sidecars;
        std::vector<GroundControlPoint> points;
        const GDAL_GCP* gcps = m_dataset->GetGCPs();
        for (int i = 0; i < m_dataset->GetGCPCount(); ++i)
            points.push_back({gcps[i].dfGCPPixel, gcps[i].dfGCPLine, {gcps[i].dfGCPX, gcps[i].dfGCPY}});
        return points;
    }

    String GroundControlWkt() override {
        const SidecarsOn sidecars;
        const OGRSpatialReference* reference = m_dataset->GetGCPSpatialRef();
        if (!reference)
            return {};
        char* wkt = nullptr;
        const char* const options[] = {"FORMAT=WKT2_2019", nullptr};
        reference->exportToWkt(&wkt, options);
        String text = wkt ? wkt : "";
        CPLFree(wkt);
        return text;
    }

    void SetGroundControlPoints(const std::vector<GroundControlPoint>& points, const String& wkt) override {
        const SidecarsOn sidecars;
        const GdalWatch watch("record the ground control points of", m_shown, ExplainWriteFailure);
        std::vector<GDAL_GCP> gcps(points.size());
        std::vector<String> ids;
        ids.reserve(points.size());
        for (size_t i = 0; i < points.size(); ++i) {
            ids.push_back(std::to_string(i + 1));
            gcps[i] = {.pszId = ids.back().data(),
                       .pszInfo = const_cast<char*>(""),
                       .dfGCPPixel = points[i].column,
                       .dfGCPLine = points[i].row,
                       .dfGCPX = points[i].ground.x,
                       .dfGCPY = points[i].ground.y,
                       .dfGCPZ = 0};
        }
        OGRSpatialReference reference;
        if (!wkt.empty())
            watch.Check(reference.importFromWkt(wkt.c_str()));
        watch.Check(m_dataset->SetGCPs(static_cast<int>(gcps.size()), gcps.data(),
                                       wkt.empty() ? nullptr : &reference) == CE_None);
    }

    std::vector<std::pair<String, String>> Subdatasets() override {
        std::vector<std::pair<String, String>> found;
        char** items = m_dataset->GetMetadata("SUBDATASETS");
        for (int number = 1;; ++number) {
            const char* name = CSLFetchNameValue(items, Format("SUBDATASET_{}_NAME", number).c_str());
            if (!name)
                return found;
            const char* description = CSLFetchNameValue(items, Format("SUBDATASET_{}_DESC", number).c_str());
            found.emplace_back(name, description ? description : name);
        }
    }

    String BandName(int band) override {
        const SidecarsOn sidecars;
        const char* name = Band(band).GetDescription();
        return name ? String(name) : String();
    }

    String BandRole(int band) override {
        const SidecarsOn sidecars;
        return GDALGetColorInterpretationName(Band(band).GetColorInterpretation());
    }

    void SetBandRole(int band, StringView role) override {
        const SidecarsOn sidecars;
        const GDALColorInterp kind = GDALGetColorInterpretationByName(String(role).c_str());
        // A band of a palette is one where its colormap is: the format library's writers take a palette band's
        // colormap for granted. A format that tags no bands refuses, and so keeps none: the writer reads it back.
        if (kind != GCI_PaletteIndex && Band(band).GetColorInterpretation() != kind)
            Band(band).SetColorInterpretation(kind);
        CPLErrorReset();
    }

    BandMask MaskOf(int band) override {
        if (m_masks.empty()) {
            const SidecarsOn sidecars;
            for (int own = 0; own < m_dataset->GetRasterCount(); ++own) {
                const int flags = m_dataset->GetRasterBand(own + 1)->GetMaskFlags();
                m_masks.push_back(flags == GMF_PER_DATASET                 ? BandMask::OfDataset
                                  : flags == (GMF_PER_DATASET | GMF_ALPHA) ? BandMask::Alpha
                                                                           : BandMask::None);
            }
            CPLErrorReset();
        }
        return m_masks.at(static_cast<size_t>(band));
    }

    int64_t MaskedCells(int band) override {
        if (MaskOf(band) == BandMask::None)
            return 0;
        const SidecarsOn sidecars;
        const GdalWatch watch("read the mask of", m_path, ExplainReadFailure);
        GDALRasterBand* mask = Band(band).GetMaskBand();
        watch.Check(mask != nullptr);
        const int columns = m_dataset->GetRasterXSize(), rows = m_dataset->GetRasterYSize();
        std::vector<uint8_t> line(static_cast<size_t>(columns));
        int64_t masked = 0;
        for (int row = 0; row < rows; ++row) {
            watch.Check(mask->RasterIO(GF_Read, 0, row, columns, 1, line.data(), columns, 1, GDT_Byte, 0, 0, nullptr) ==
                        CE_None);
            masked += std::ranges::count(line, uint8_t{0});
        }
        return masked;
    }

    bool WriteMask(const CellWindow& window, const uint8_t* valid) override {
        const SidecarsOn sidecars;
        if (m_dataset->GetRasterCount() == 0)
            return false;
        GDALRasterBand& first = Band(0);
        if (first.GetMaskFlags() != GMF_PER_DATASET) {
            // The format library keeps a mask inside a .tif, and beside a file of most other formats as a .msk.
            if (first.CreateMaskBand(GMF_PER_DATASET) != CE_None) {
                CPLErrorReset();
                return false;
            }
            m_masks.clear();
        }
        const GdalWatch watch("write the mask of", m_shown, ExplainWriteFailure);
        GDALRasterBand* mask = first.GetMaskBand();
        watch.Check(mask != nullptr);
        watch.Check(mask->RasterIO(GF_Write, static_cast<int>(window.column), static_cast<int>(window.row),
                                   static_cast<int>(window.columns), static_cast<int>(window.rows),
                                   const_cast<uint8_t*>(valid), static_cast<int>(window.columns),
                                   static_cast<int>(window.rows), GDT_Byte, 0, 0, nullptr) == CE_None);
        return true;
    }

    int StoredBits(int band) override {
        const SidecarsOn sidecars;
        const char* bits = Band(band).GetMetadataItem("NBITS", "IMAGE_STRUCTURE");
        const int own = bits ? static_cast<int>(ParseInteger(bits).value_or(0)) : 0;
        return own > 0 && own < GDALGetDataTypeSizeBits(Band(band).GetRasterDataType()) ? own : 0;
    }

    std::map<String, String> DomainItems(StringView domain) override {
        const SidecarsOn sidecars;
        std::map<String, String> items;
        for (char** item = m_dataset->GetMetadata(String(domain).c_str()); item && *item; ++item) {
            const StringView text = *item;
            if (const size_t equals = text.find('='); equals != StringView::npos)
                items.emplace(text.substr(0, equals), text.substr(equals + 1));
        }
        return items;
    }

    void SetDomainItems(StringView domain, const std::map<String, String>& items) override {
        const SidecarsOn sidecars;
        CPLStringList list;
        for (const auto& [key, value] : items)
            list.SetNameValue(key.c_str(), value.c_str());
        m_dataset->SetMetadata(list.List(), String(domain).c_str());
        CPLErrorReset();
    }

    std::map<String, String> BandMetadata(int band) override {
        const SidecarsOn sidecars;
        std::map<String, String> items;
        for (char** item = Band(band).GetMetadata(); item && *item; ++item) {
            const StringView text = *item;
            // The statistics are the band's own, counted anew for each copy.
            if (const size_t equals = text.find('='); equals != StringView::npos && !text.starts_with("STATISTICS_"))
                items.emplace(text.substr(0, equals), text.substr(equals + 1));
        }
        return items;
    }

    void SetBandName(int band, const String& name) override {
        RequireWritableInXml(name, Format("The name of band {} of {}", band + 1, m_shown), "the name",
                             "Take it out, and run again.");
        const SidecarsOn sidecars;
        Band(band).SetDescription(name.c_str());
    }

    void SetBandMetadata(int band, const String& key, const String& value) override {
        const String document = Format("The items of band {} of {}", band + 1, m_shown);
        RequireWritableInXml(key, document, "the name of an item", "Take it out, and run again.");
        RequireWritableInXml(value, document, Format("the value of the item {}", key), "Take it out, and run again.");
        const SidecarsOn sidecars;
        Band(band).SetMetadataItem(key.c_str(), value.empty() ? nullptr : value.c_str());
    }

    void SetMetadata(const String& key, const String& value) override {
        // The format library keeps them as XML, in the file or beside it, and drops what XML cannot hold without a
        // word.
        const String document = Format("The properties of {}", m_shown);
        RequireWritableInXml(key, document, "the name of a key property", "Take it out, and run again.");
        RequireWritableInXml(value, document, Format("the value of the key property {}", key),
                             "Take it out, and run again.");
        const SidecarsOn sidecars;
        m_dataset->SetMetadataItem(key.c_str(), value.empty() ? nullptr : value.c_str());
    }

    bool TakesPyramids() override {
        // The formats of the table build their own, some of them without the library's overviews beside any file,
        // which the readers of most other formats take and some do not.
        const GDALDriver* driver = m_dataset->GetDriver();
        return (driver && RasterFormatOfDriver(driver->GetDescription())) || OverviewsBesideServe(*m_dataset);
    }

    void BuildOverviews(std::span<const int> factors, StringView resampling, StringView compression,
                        const Poll& poll) override {
        const SidecarsOn sidecars;
        const GdalWatch watch("build the pyramids of", m_path, ExplainIfCutOrDamaged);
        const uint64_t threadFailures = GdalThreadFailures();
        const String method(resampling), compress(compression);
        CPLSetThreadLocalConfigOption("COMPRESS_OVERVIEW", compress.empty() ? nullptr : compress.c_str());
        // Those of an .img go into an .rrd beside it, which other programs look for.
        CPLSetThreadLocalConfigOption("HFA_USE_RRD", "YES");
        // Smaller pieces than GDAL's own take no longer, and let many rasters be given pyramids at once.
        CPLSetThreadLocalConfigOption("GDAL_OVR_CHUNK_MAX_SIZE", "2097152");
        struct Progress {
            const Poll& poll;
            RasterActivity activity;
            std::exception_ptr stop;
        } state{poll, RasterActivity("Building pyramids"), nullptr};
        const auto progress = [](double done, const char*, void* data) -> int {
            Progress& state = *static_cast<Progress*>(data);
            try {
                if (state.poll)
                    state.poll();
                state.activity.Progress(done * 100);
                return TRUE;
            } catch (...) {
                state.stop = std::current_exception();
                return FALSE;
            }
        };
        std::vector<int> levels(factors.begin(), factors.end());
        // GDAL would average a signed band's bytes as 0 to 255. Its pyramids are made empty, then computed from a
        // view whose bytes run from 0 for -128 to 255 for 127, which keeps every mean and nearest cell, and their
        // bytes turned back.
        const bool signedBytes = m_dataset->GetRasterCount() > 0 && PixelTypeOf(Band(0)) == PixelType::S8 &&
                                 !EqualsNoCase(method, "NEAREST") && !EqualsNoCase(method, "NONE");
        CPLErr status =
            m_dataset->BuildOverviews(signedBytes ? "NONE" : method.c_str(), static_cast<int>(levels.size()),
                                      levels.data(), 0, nullptr, progress, &state);
        for (int band = 0; signedBytes && status == CE_None && band < m_dataset->GetRasterCount(); ++band)
            status = BuildSignedOverviews(band, method, progress, &state);
        CPLSetThreadLocalConfigOption("COMPRESS_OVERVIEW", nullptr);
        CPLSetThreadLocalConfigOption("HFA_USE_RRD", nullptr);
        CPLSetThreadLocalConfigOption("GDAL_OVR_CHUNK_MAX_SIZE", nullptr);
        if (state.stop) {
            CPLErrorReset();
            std::rethrow_exception(state.stop);
        }
        if (poll)
            poll();
        // GDAL_NUM_THREADS reads and resamples the cells on GDAL's own threads, whose failure is that of the call.
        watch.CheckOwnThreads(threadFailures);
        watch.Check(status == CE_None);
    }

    std::unique_ptr<RasterStore> OpenOverview(int overview) override {
        const SidecarsOn sidecars;
        const GdalWatch watch("open the pyramids of", m_path);
        if (overview < 0 || m_dataset->GetRasterCount() == 0 || overview >= Band(0).GetOverviewCount())
            return RasterStore::OpenOverview(overview);
        const String level = Format("OVERVIEW_LEVEL={}", overview);
        const char* const options[] = {level.c_str(), nullptr};
        auto* dataset = static_cast<GDALDataset*>(GDALOpenEx(
            m_path.c_str(), GDAL_OF_RASTER | GDAL_OF_VERBOSE_ERROR | GDAL_OF_READONLY, nullptr, options, nullptr));
        watch.Check(dataset != nullptr);
        return std::make_unique<GdalRasterStore>(dataset, m_path);
    }

    void Close() override {
        const SidecarsOn sidecars;
        const GdalWatch watch("write", m_shown, ExplainWriteFailure);
        // Blocks that GDAL compresses on threads of its own fail there, and are then left out of the file.
        const bool written = m_dataset && m_dataset->GetAccess() == GA_Update;
        if (m_target) {
            m_dataset->FlushCache();
            GDALDriver* driver = GetGDALDriverManager()->GetDriverByName(String(m_target->format->driver).c_str());
            watch.Require(driver);
            CPLStringList options;
            for (const String& option : m_target->options)
                options.AddString(option.c_str());
            AddTypeOptions(*m_target, options);
            RequireCornersThatTheFormatHolds(*m_dataset, *m_target);
            if (const OGRSpatialReference* reference = m_dataset->GetSpatialRef();
                reference && EQUAL(driver->GetDescription(), "GPKG"))
                RequireFirstWkt(*reference);
            const GdalDatasetCloser source = CopySource(*m_dataset, *driver, options, watch);
            const DraftWithoutSyncs unsynced(m_target->path);
            PolledSteps steps;
            GDALDataset* copy = EQUAL(driver->GetDescription(), "GPKG") && source.get() == m_dataset
                                    ? CopyIntoGeoPackage(*m_dataset, *driver, options, m_target->path, watch, steps)
                                    : driver->CreateCopy(m_target->path.c_str(), source.get(), false, options.List(),
                                                         &PolledSteps::Ask, &steps);
            if (steps.Stopped() && copy)
                GDALClose(copy);
            steps.Rethrow();
            watch.Check(copy != nullptr);
            // A colormap that its tiles do not hold is kept beside the statistics.
            if (const char* table = options.FetchNameValue("RASTER_TABLE");
                table && source->GetRasterCount() == 1 && !source->GetRasterBand(1)->GetColorTable() &&
                m_dataset->GetRasterBand(1)->GetColorTable()) {
                GeoPackageStatistics kept(*copy, table);
                nlohmann::json all = kept.Read();
                nlohmann::json colours = nlohmann::json::array();
                for (const ColormapEntry& entry : GetColormap(0).value_or(std::vector<ColormapEntry>{}))
                    colours.push_back({entry.value, entry.red, entry.green, entry.blue});
                all["bands"] = nlohmann::json::array({{{"colormap", colours}}});
                kept.Write(all, m_target->path);
            }
            GDALClose(copy);
            watch.Check();
        }
        GDALDataset* dataset = std::exchange(m_dataset, nullptr);
        GDALClose(dataset);
        if (m_headerWithoutColours)
            DropEnviHeaderKey(*m_headerWithoutColours, "class_lookup");
        if (m_reserved)
            ReleaseReserve(m_path);
        watch.Check();
        if (written)
            watch.CheckOwnThreads(m_threadFailures);
        if (m_made)
            NoteWrittenWhole(m_target ? m_target->path : m_path);
    }

    void ReserveBlocks() { m_reserved = kessaline::ReserveBlocks(*m_dataset, m_path) > 0; }

private:
    /// Gives the cells of the window that the dataset's mask marks as without data as NaN.
    void MaskCells(int band, const CellWindow& window, double* cells, const GdalWatch& watch) {
        if (MaskOf(band) != BandMask::OfDataset)
            return;
        GDALRasterBand* mask = Band(band).GetMaskBand();
        watch.Check(mask != nullptr);
        std::vector<uint8_t> valid(static_cast<size_t>(window.CellCount()));
        watch.Check(mask->RasterIO(GF_Read, static_cast<int>(window.column), static_cast<int>(window.row),
                                   static_cast<int>(window.columns), static_cast<int>(window.rows), valid.data(),
                                   static_cast<int>(window.columns), static_cast<int>(window.rows), GDT_Byte, 0, 0,
                                   nullptr) == CE_None);
        for (size_t i = 0; i < valid.size(); ++i)
            if (valid[i] == 0)
                cells[i] = std::numeric_limits<double>::quiet_NaN();
    }

    /// What the format of the dataset keeps, as its driver writes it.
    const RasterStoreKeeps& Keeps() const {
        return KeepsOfDriver(m_dataset->GetDriver() ? m_dataset->GetDriver()->GetDescription() : "");
    }

    bool IsGeoTiff() const {
        return m_dataset->GetDriver() && EQUAL(m_dataset->GetDriver()->GetDescription(), "GTiff");
    }

    /// What a warp reads its cells from. The warper reads the box of cells that each part needs once; through the
    /// blocks of the cache, every thread's handle read and copied the whole lines of each box again, as often as twenty
    /// times each line of a raster round a pole. A GeoTIFF without compression that is only read is read through a
    /// second handle, straight from the file into the warper's buffer, the columns that a box needs alone.
    GDALDataset* DirectReadsOrOwn() {
        if (!m_directTried) {
            m_directTried = true;
            const char* compression = m_dataset->GetMetadataItem("COMPRESSION", "IMAGE_STRUCTURE");
            const String file = m_dataset->GetDescription();
            if (IsGeoTiff() && m_dataset->GetAccess() == GA_ReadOnly && (!compression || EQUAL(compression, "NONE")) &&
                !file.starts_with("/vsi")) {
                const char* before = CPLGetThreadLocalConfigOption(c_directReads, nullptr);
                const std::optional<String> kept = before ? std::optional<String>(before) : std::nullopt;
                // The files that make up the raster, so that the folder is not listed again.
                CPLStringList siblings;
                const CPLStringList parts(m_dataset->GetFileList());
                for (int i = 0; i < parts.size(); ++i)
                    siblings.AddString(CPLGetFilename(parts[i]));
                CPLSetThreadLocalConfigOption(c_directReads, "YES");
                m_direct.reset(static_cast<GDALDataset*>(
                    GDALOpenEx(file.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY, nullptr, nullptr, siblings.List())));
                CPLSetThreadLocalConfigOption(c_directReads, kept ? kept->c_str() : nullptr);
                CPLErrorReset();
                // The same cells, or none.
                if (m_direct && (m_direct->GetRasterCount() != m_dataset->GetRasterCount() ||
                                 m_direct->GetRasterXSize() != m_dataset->GetRasterXSize() ||
                                 m_direct->GetRasterYSize() != m_dataset->GetRasterYSize()))
                    m_direct.reset();
            }
        }
        return m_direct ? m_direct.get() : m_dataset;
    }

    String Interleave() const {
        const char* interleave = m_dataset->GetMetadataItem("INTERLEAVE", "IMAGE_STRUCTURE");
        return interleave ? String(interleave) : String();
    }

    /// Reads or writes a window that starts at a block's corner and ends at a block's far edge or the band's, block by
    /// block, straight between the file and `cells` (of `bytes` each, in rows of the window), past the blocks that the
    /// format library keeps in memory. False, with nothing done, for any other window, or where the library holds one
    /// of its blocks in memory, which would be older or newer than the file.
    bool CopyBlocks(GDALRasterBand& band, const CellWindow& window, int bytes, std::byte* cells, bool writing,
                    const GdalWatch& watch) {
        int blockColumns = 0, blockRows = 0;
        band.GetBlockSize(&blockColumns, &blockRows);
        const int64_t columns = band.GetXSize(), rows = band.GetYSize();
        const auto fits = [](int64_t start, int64_t length, int64_t block, int64_t size) {
            const int64_t end = start + length;
            return block > 0 && length > 0 && start >= 0 && start % block == 0 && end <= size &&
                   (end % block == 0 || end == size);
        };
        if (bytes <= 0 || !fits(window.column, window.columns, blockColumns, columns) ||
            !fits(window.row, window.rows, blockRows, rows))
            return false;
        const int64_t firstX = window.column / blockColumns, firstY = window.row / blockRows;
        const int64_t lastX = (window.column + window.columns - 1) / blockColumns;
        const int64_t lastY = (window.row + window.rows - 1) / blockRows;
        for (int64_t y = firstY; y <= lastY; ++y) {
            for (int64_t x = firstX; x <= lastX; ++x) {
                if (GDALRasterBlock* held = band.TryGetLockedBlockRef(static_cast<int>(x), static_cast<int>(y))) {
                    held->DropLock();
                    return false;
                }
            }
        }
        const auto rowBytes = static_cast<size_t>(blockColumns) * static_cast<size_t>(bytes);
        // A block that the window holds whole, row for row, goes straight from or into its cells.
        const bool direct = window.columns == blockColumns;
        std::vector<std::byte> block;
        for (int64_t y = firstY; y <= lastY; ++y) {
            const int64_t top = y * blockRows - window.row;
            const int64_t height = std::min<int64_t>(blockRows, rows - y * blockRows);
            for (int64_t x = firstX; x <= lastX; ++x) {
                const int64_t left = x * blockColumns - window.column;
                const int64_t width = std::min<int64_t>(blockColumns, columns - x * blockColumns);
                std::byte* first = cells + (top * window.columns + left) * bytes;
                const bool whole = direct && height == blockRows;
                if (!whole && block.empty())
                    block.resize(rowBytes * static_cast<size_t>(blockRows));
                std::byte* buffer = whole ? first : block.data();
                if (!whole && writing) {
                    // What lies beyond the band's edge is never read.
                    std::fill(block.begin(), block.end(), std::byte{0});
                    for (int64_t r = 0; r < height; ++r)
                        std::memcpy(block.data() + r * static_cast<int64_t>(rowBytes),
                                    first + r * window.columns * bytes, static_cast<size_t>(width * bytes));
                }
                const CPLErr result = writing ? band.WriteBlock(static_cast<int>(x), static_cast<int>(y), buffer)
                                              : band.ReadBlock(static_cast<int>(x), static_cast<int>(y), buffer);
                watch.Check(result == CE_None);
                if (!whole && !writing) {
                    for (int64_t r = 0; r < height; ++r)
                        std::memcpy(first + r * window.columns * bytes,
                                    block.data() + r * static_cast<int64_t>(rowBytes),
                                    static_cast<size_t>(width * bytes));
                }
            }
        }
        return true;
    }

    GDALRasterBand& Band(int band) {
        GDALRasterBand* gdalBand = m_dataset->GetRasterBand(band + 1);
        if (!gdalBand)
            throw Error(Format("{} has no band {}.", m_path, band + 1));
        return *gdalBand;
    }

    /// Where the statistics of a raster in a GeoPackage are kept; none for other formats.
    std::optional<GeoPackageStatistics> KeptStatistics() const {
        if (!Keeps().statisticsInOwnRecord)
            return std::nullopt;
        const size_t colon = m_path.rfind(':');
        if (!StartsWithNoCase(m_path, "GPKG:") || colon < 5)
            return std::nullopt;
        return GeoPackageStatistics(*m_dataset, m_path.substr(colon + 1));
    }

    /// From the histogram: the centres of the bin that holds the middle cell and of the fullest bin; of whole numbers,
    /// the whole number in the bin nearest its centre, which a bin narrower than 1 that holds cells holds alone.
    static void SetMedianAndMode(GDALRasterBand& band, const Histogram& histogram) {
        const size_t bins = histogram.counts.size();
        uint64_t total = 0;
        for (const uint64_t count : histogram.counts)
            total += count;
        if (bins == 0 || total == 0)
            return;
        const double width = (histogram.maximum - histogram.minimum) / static_cast<double>(bins);
        const bool whole = !GDALDataTypeIsFloating(band.GetRasterDataType());
        const auto centre = [&](size_t bin) {
            const double low = histogram.minimum + static_cast<double>(bin) * width;
            const double middle = low + width / 2;
            return whole ? std::clamp(std::round(middle), std::ceil(low),
                                      std::max(std::ceil(low), std::floor(low + width)))
                         : middle;
        };
        size_t median = 0, mode = 0;
        uint64_t running = 0;
        for (size_t bin = 0; bin < bins; ++bin) {
            if (running * 2 < total && (running + histogram.counts[bin]) * 2 >= total)
                median = bin;
            running += histogram.counts[bin];
            if (histogram.counts[bin] > histogram.counts[mode])
                mode = bin;
        }
        band.SetMetadataItem("STATISTICS_MEDIAN", NumberText(centre(median)).c_str());
        band.SetMetadataItem("STATISTICS_MODE", NumberText(centre(mode)).c_str());
    }

    static RasterTableField::Role RoleOf(GDALRATFieldUsage usage) {
        switch (usage) {
            case GFU_Name: return RasterTableField::Role::Name;
            case GFU_Red: return RasterTableField::Role::Red;
            case GFU_Green: return RasterTableField::Role::Green;
            case GFU_Blue: return RasterTableField::Role::Blue;
            case GFU_Alpha: return RasterTableField::Role::Alpha;
            default: return RasterTableField::Role::Other;
        }
    }

    static GDALRATFieldUsage UsageOf(RasterTableField::Role role) {
        switch (role) {
            case RasterTableField::Role::Name: return GFU_Name;
            case RasterTableField::Role::Red: return GFU_Red;
            case RasterTableField::Role::Green: return GFU_Green;
            case RasterTableField::Role::Blue: return GFU_Blue;
            case RasterTableField::Role::Alpha: return GFU_Alpha;
            case RasterTableField::Role::Other: return GFU_Generic;
        }
        return GFU_Generic;
    }

    static int FindColumn(GDALRasterAttributeTable& table, StringView name) {
        for (int column = 0; column < table.GetColumnCount(); ++column) {
            if (EqualsNoCase(table.GetNameOfCol(column), name))
                return column;
        }
        return -1;
    }

    /// GDAL finds a line of an ASCII grid by reading the lines before it, once for each earlier line that it has not
    /// found yet, so that a line beyond the end of a file cut short takes it twice as long as the line before, without
    /// end. The lines before a window are read in their order first: each is found once, and a cut where it is.
    void FindLinesBefore(int band, int64_t row, const GdalWatch& watch) {
        if (m_linesFound >= row || !m_dataset->GetDriver())
            return;
        const StringView driver = m_dataset->GetDriver()->GetDescription();
        if (driver != "AAIGrid" && driver != "GRASSASCIIGrid" && driver != "ISG") {
            m_linesFound = row;
            return;
        }
        double cell = 0;
        for (; m_linesFound < row; ++m_linesFound)
            watch.Check(Band(band).RasterIO(GF_Read, 0, static_cast<int>(m_linesFound), 1, 1, &cell, 1, 1, GDT_Float64,
                                            0, 0, nullptr) == CE_None);
    }

    GDALDataset* m_dataset;
    static constexpr const char* c_directReads = "GTIFF_DIRECT_IO";
    /// `DirectReadsOrOwn`'s handle, and whether it has been looked for.
    std::unique_ptr<GDALDataset, void (*)(GDALDataset*)> m_direct{nullptr,
                                                                  [](GDALDataset* dataset) { GDALClose(dataset); }};
    bool m_directTried = false;
    /// How each band marks its cells without data, once asked.
    std::vector<BandMask> m_masks;
    String m_path;
    /// The path as the user names the raster, for what a failure says.
    String m_shown;
    String m_scratch;
    std::optional<NewRasterStore> m_target;
    std::optional<ServerLogin> m_login;
    /// How many lines from the first `FindLinesBefore` has found.
    int64_t m_linesFound = 0;
    /// Whether disk space was reserved for the blocks of the file at `m_path`.
    bool m_reserved = false;
    /// What `GdalThreadFailures` gave as the store was opened.
    uint64_t m_threadFailures = GdalThreadFailures();
    /// Its coordinate system, once read, until one is set: the shape and what a copy kept of it read it each.
    std::optional<String> m_system;
    /// Whether it was made by `Create`, so that the file is whole once closed.
    bool m_made = false;
    /// The ENVI header from which the colours of its classes go once the raster is closed.
    std::optional<String> m_headerWithoutColours;
};

/// WKT of the GDAL dialect without its authorities' codes: what names, parameters, units and axes a system has.
String WithoutCodes(const String& wkt) {
    static const std::regex c_codes(R"re(,AUTHORITY\["[^"]*","[^"]*"\])re");
    return std::regex_replace(wkt, c_codes, "");
}

String WktWithoutCodes(const OGRSpatialReference& reference) {
    char* wkt = nullptr;
    reference.exportToWkt(&wkt);
    String text = wkt ? wkt : "";
    CPLFree(wkt);
    return WithoutCodes(text);
}

/// A coordinate system of WKT for GDAL, parsed once in a process: PROJ takes long to parse one on a thread that has
/// not used it before, and the pieces of a split are written on all threads. Null where it is no WKT. `asKeys` says
/// that GDAL writes it as GeoTIFF keys.
std::unique_ptr<OGRSpatialReference> ReferenceOf(const String& wkt, bool asKeys) {
    static std::mutex mutex;
    // Kept to the end of the process, which may outlast PROJ's own state.
    static auto* parsed = new std::map<std::pair<String, bool>, std::unique_ptr<OGRSpatialReference>>;
    const std::lock_guard lock(mutex);
    std::unique_ptr<OGRSpatialReference>& reference = (*parsed)[{wkt, asKeys}];
    if (!reference) {
        auto made = std::make_unique<OGRSpatialReference>();
        made->SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
        if (made->importFromWkt(wkt.c_str()) != OGRERR_NONE) {
            parsed->erase({wkt, asKeys});
            return nullptr;
        }
        // The same system made from the register, as its WKT shows, is written without looking its names up again
        // on each thread. GeoTIFF keys take a system of the register by its code, and its names: one that differs
        // from the register's only in the codes that its parts lack, as WKT of an older dialect writes it, gives the
        // same keys. The WKT as given is compared first: GDAL writes that dialect of a system whose datum has no code
        // only after PROJ has read the names of every datum, on each thread once.
        const char* authority = made->GetAuthorityName(nullptr);
        const char* code = made->GetAuthorityCode(nullptr);
        auto registered = std::make_unique<OGRSpatialReference>();
        registered->SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
        const auto sameWithoutCodes = [&] {
            const String plain = WktWithoutCodes(*registered);
            return plain == WithoutCodes(wkt) || plain == WktWithoutCodes(*made);
        };
        if (authority && code && EqualsNoCase(authority, "EPSG") &&
            registered->importFromEPSG(static_cast<int>(ParseInteger(code).value_or(0))) == OGRERR_NONE &&
            (WktOf(*registered) == WktOf(*made) || (asKeys && registered->IsSame(made.get()) && sameWithoutCodes())))
            made = std::move(registered);
        CPLErrorReset();
        reference = std::move(made);
    }
    return std::unique_ptr<OGRSpatialReference>(reference->Clone());
}

/// `asKeys` says that the dataset is the GeoTIFF that is kept, whose system is written as keys. A raster that lies
/// nowhere is written without a georeference, as it was read, but into a format that gives every raster one.
void ApplyShape(GDALDataset& dataset, const RasterShape& shape, bool asKeys, bool needsPlace, const GdalWatch& watch) {
    double transform[6] = {shape.grid.left, shape.grid.cellWidth, 0, shape.grid.top, 0, -shape.grid.cellHeight};
    // Nor does one that its control points place, on the grid that such a raster is read on: its system is theirs.
    const RasterGrid& grid = shape.grid;
    const bool readNowhere = !shape.placed && grid.left == 0 && grid.top == static_cast<double>(grid.rows) &&
                             grid.cellWidth == 1 && grid.cellHeight == 1;
    if (needsPlace || !(shape.LiesNowhere() || readNowhere))
        watch.Check(dataset.SetGeoTransform(transform) == CE_None);
    if (!shape.wkt.empty()) {
        const std::unique_ptr<OGRSpatialReference> reference = ReferenceOf(shape.wkt, asKeys);
        watch.Check(reference != nullptr);
        // GDAL's reader of an .img takes a projected system named "unknown" for none at all, so such a system is
        // named after its projection. Only the name changes: naming it anew as a projected system would drop its
        // projection and parameters.
        const GDALDriver* driver = dataset.GetDriver();
        if (driver && EQUAL(driver->GetDescription(), "HFA") && reference->IsProjected() &&
            (!reference->GetName() || EQUAL(reference->GetName(), "unknown") || !reference->GetName()[0]))
            if (const char* projection = reference->GetAttrValue("PROJECTION")) {
                const String name(projection);
                reference->SetNode("PROJCS", name.c_str());
            }
        watch.Check(dataset.SetSpatialRef(reference.get()) == CE_None);
    }
    for (int band = 0; band < shape.bands && band < std::ssize(shape.noData); ++band) {
        if (shape.noData[band])
            watch.Check(dataset.GetRasterBand(band + 1)->SetNoDataValue(*shape.noData[band]) == CE_None);
    }
}

/// A .ntf gives its corners in degrees or in a UTM zone, and GDAL writes no corners at all for a raster in any other
/// system, so such a raster is refused rather than written where it would lie nowhere.
void RequireSystemThatTheFormatHolds(const NewRasterStore& spec) {
    if (KeepsOf(*spec.format).systems != RasterSystems::DegreesOrUtm || spec.shape.LiesNowhere())
        return;
    if (spec.shape.wkt.empty())
        throw Error(Format("{} cannot place its cells: the format NITF places cells only by degrees or in a UTM zone, "
                           "and the raster has no coordinate system. Define its system first (Define Projection), or "
                           "write a .tif or .img, which keep cells without one.",
                           spec.path),
                    E_INVALIDARG);
    const std::unique_ptr<OGRSpatialReference> reference = ReferenceOf(spec.shape.wkt, false);
    if (!reference || (reference->IsGeographic() && reference->GetPrimeMeridian() == 0) || reference->GetUTMZone() != 0)
        return;
    throw Error(Format("{} cannot keep its coordinate system, {}: the format NITF places cells only by degrees or in "
                       "a UTM zone. Project the raster into such a system first (Project Raster), or write a .tif or "
                       ".img, which keep any system.",
                       spec.path, reference->GetName() ? reference->GetName() : "unnamed"),
                E_INVALIDARG);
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

/// Refuses a file of cells without compression, such as a .bil or .dat, that ends before the cells that its header
/// describes: GDAL would read the cells beyond its end as 0.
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

class GdalRasterDriverImpl final : public RasterDriver {
public:
    GdalRasterDriverImpl() {
        StartGdal();
        // Every thread reads through a handle of its own, and their blocks are seldom read twice, so a large cache
        // only holds memory.
        if (!CPLGetConfigOption("GDAL_CACHEMAX", nullptr))
            GDALSetCacheMax64(c_blockCache);
    }

    static constexpr GIntBig c_blockCache = GIntBig(16) << 20;

    std::unique_ptr<RasterStore> Open(const String& path, bool update) override {
        QuietHdf5();
        const SidecarsOn sidecars;
        CheckSourcesThatAFileNames(path);
        const GdalWatch watch("open the raster", path, ExplainReadFailure);
        const bool toChange = update;
        // A format that GDAL only writes as a copy (.png, .jpg, .gif) takes no changes in place: what is set on it,
        // statistics, tables and metadata, goes into its .aux.xml, which GDAL writes for a dataset opened to read.
        if (update)
            if (GDALDriverH driver = GDALIdentifyDriver(path.c_str(), nullptr);
                driver && !GDALGetMetadataItem(driver, GDAL_DCAP_CREATE, nullptr))
                update = false;
        const unsigned flags = GDAL_OF_RASTER | GDAL_OF_VERBOSE_ERROR | (update ? GDAL_OF_UPDATE : GDAL_OF_READONLY);
        const CPLStringList options = OpenOptions(path);
        const std::optional<ServerLogin> login = LoginOfPath(path);
        const LoginOn loggedIn(login);
        SiblingFiles siblings(path);
        std::optional<DraftWithoutSyncs> unsynced;
        if (update)
            unsynced.emplace(path);
        auto* dataset =
            static_cast<GDALDataset*>(GDALOpenEx(path.c_str(), flags, nullptr, options.List(), siblings.List()));
        if (!dataset)
            RefuseEmptyRasterFile(path);
        else
            watch.SayUnknownSystem("cells");
        watch.Check(dataset != nullptr);
        auto store = std::make_unique<GdalRasterStore>(dataset, path);
        RefuseCutRawFile(*dataset, path);
        WarnOfCutFiles(path, toChange);
        store->UseLogin(login);
        return store;
    }

    std::unique_ptr<RasterStore> OpenCells(const String& path) override {
        QuietHdf5();
        const SidecarsOn sidecars(false);
        CheckSourcesThatAFileNames(path);
        const GdalWatch watch("open the raster", path, ExplainReadFailure);
        const CPLStringList options = OpenOptions(path);
        const std::optional<ServerLogin> login = LoginOfPath(path);
        const LoginOn loggedIn(login);
        SiblingFiles siblings(path);
        auto* dataset = static_cast<GDALDataset*>(GDALOpenEx(path.c_str(),
                                                             GDAL_OF_RASTER | GDAL_OF_VERBOSE_ERROR | GDAL_OF_READONLY,
                                                             nullptr, options.List(), siblings.List()));
        if (!dataset)
            RefuseEmptyRasterFile(path);
        else
            watch.SayUnknownSystem("cells");
        watch.Check(dataset != nullptr);
        auto store = std::make_unique<GdalRasterStore>(dataset, path);
        RefuseCutRawFile(*dataset, path);
        WarnOfCutFiles(path, false);
        store->UseLogin(login);
        return store;
    }

    std::unique_ptr<RasterStore> Create(const NewRasterStore& spec) override {
        const SidecarsOn sidecars;
        const String shown = ShownRasterPath(spec.path);
        const GdalWatch watch("create the raster", shown, ExplainWriteFailure);
        GDALDriver* driver = GetGDALDriverManager()->GetDriverByName(String(spec.format->driver).c_str());
        if (!driver)
            throw Error(Format("Cannot create the raster {}: its format, {}, is not installed.", spec.path,
                               spec.format->Shown(spec.path)));
        RequireSystemThatTheFormatHolds(spec);
        const RasterStoreKeeps& keeps = KeepsOf(*spec.format);
        const bool direct = driver->GetMetadataItem(GDAL_DCAP_CREATE) != nullptr && !keeps.copiedFromStage;
        const String target = direct ? spec.path : spec.path + ".kessaline-scratch.tif";
        GDALDriver* writer = direct ? driver : GetGDALDriverManager()->GetDriverByName("GTiff");
        if (!writer)
            watch.Fail();
        CPLStringList options;
        if (direct) {
            for (const String& option : spec.options)
                options.AddString(option.c_str());
            AddTypeOptions(spec, options);
            LeaveOutUnknownCompression(*writer, options, shown, spec.format->Shown(spec.path));
        } else {
            options.SetNameValue("TILED", "YES");
            options.SetNameValue("BIGTIFF", "IF_SAFER");
        }
        const RasterShape& shape = spec.shape;
        // A GeoTIFF's blocks are written to the file as GDAL hands them over.
        const String written = EqualsNoCase(writer->GetDescription(), "GTiff") ? DirectFilePath(target) : target;
        GDALDataset* dataset =
            CreateDataset(*writer, written, static_cast<int>(shape.grid.columns), static_cast<int>(shape.grid.rows),
                          shape.bands, GdalTypeOf(shape.pixelType), options.List());
        if (!dataset)
            watch.Fail();
        watch.Check();
        std::unique_ptr<GdalRasterStore> store = direct ? std::make_unique<GdalRasterStore>(dataset, spec.path)
                                                        : std::make_unique<GdalRasterStore>(dataset, target, spec);
        ApplyShape(*dataset, shape, direct && EqualsNoCase(writer->GetDescription(), "GTiff"), keeps.placesEveryRaster,
                   watch);
        if (direct && !options.FetchBool("SPARSE_OK", false))
            store->ReserveBlocks();
        store->MarkMade();
        return store;
    }

    StringArray FilesOf(const String& path) override {
        const SidecarsOn sidecars;
        const GdalWatch watch("open the raster", path);
        SiblingFiles siblings(path);
        auto* dataset = static_cast<GDALDataset*>(
            GDALOpenEx(path.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY, nullptr, nullptr, siblings.List()));
        if (!dataset) {
            CPLErrorReset();
            return {};
        }
        StringArray files;
        char** list = dataset->GetFileList();
        for (char** file = list; file && *file; ++file)
            files.emplace_back(*file);
        CSLDestroy(list);
        GDALClose(dataset);
        CPLErrorReset();
        return files;
    }

    bool KeepsStatisticsBeside(const String& path) override {
        const SidecarsOn sidecars;
        GDALDriverH driver = GDALIdentifyDriver(path.c_str(), nullptr);
        CPLErrorReset();
        if (!driver)
            return false;
        // A format that is only written as a copy is opened to be read (`Open`); these others write statistics into
        // their sidecar even when opened to be written. An .img, a .bil (.stx) and an ENVI header keep theirs of
        // their own, or have the header settled as they are put in place.
        return !GDALGetMetadataItem(driver, GDAL_DCAP_CREATE, nullptr) ||
               KeepsOfDriver(GDALGetDescription(driver)).statisticsBeside;
    }

    bool ReadsExtension(StringView extension) override {
        GDALDriverManager* drivers = GetGDALDriverManager();
        for (int i = 0; i < drivers->GetDriverCount() && !extension.empty(); ++i) {
            GDALDriver* driver = drivers->GetDriver(i);
            const char* extensions = driver->GetMetadataItem(GDAL_DMD_EXTENSIONS);
            if (!extensions || !driver->GetMetadataItem(GDAL_DCAP_RASTER))
                continue;
            for (const String& own : Split(extensions, ' '))
                if (EqualsNoCase(own, extension))
                    return true;
        }
        return false;
    }

    bool Reads(const String& path) override {
        // A file of an extension that no raster driver names, or of none, is read where a driver knows it by its
        // content, but for the driver of points in rows of text, which would take any text of numbers: such files stay
        // files.
        const String extension = fs::path(path).extension().string();
        const bool named = extension.size() > 1 && ReadsExtension(StringView(extension).substr(1));
        const SidecarsOn sidecars(false);
        const GDALDriverH found = GDALIdentifyDriverEx(path.c_str(), GDAL_OF_RASTER, nullptr, nullptr);
        CPLErrorReset();
        return found && (named || !EQUAL(GDALGetDriverShortName(found), "XYZ"));
    }

    String ScratchFolder() override {
        static std::atomic<int64_t> made = 0;
        return Format("/vsimem/kessaline-scratch-{}", ++made);
    }

    void RemoveScratch(const String& folder) override {
        VSIRmdirRecursive(folder.c_str());
        CPLErrorReset();
    }

    std::string EncodeImage(StringView format, const TileImage& image, const StringArray& options) override {
        static std::atomic<int64_t> made = 0;
        const String path = Format("/vsimem/kessaline-image-{}", ++made);
        const GdalWatch watch("encode the image", path);
        GDALDriver* memory = GetGDALDriverManager()->GetDriverByName("MEM");
        GDALDriver* driver = GetGDALDriverManager()->GetDriverByName(String(format).c_str());
        if (!memory || !driver)
            watch.Fail();
        ListCreationOptionsOnce(*driver);
        GDALDataset* pixels = memory->Create("", image.width, image.height, image.bands, GDT_Byte, nullptr);
        if (!pixels)
            watch.Fail();
        const std::unique_ptr<GDALDataset, void (*)(GDALDataset*)> source(pixels, [](GDALDataset* d) { GDALClose(d); });
        watch.Check(pixels->RasterIO(GF_Write, 0, 0, image.width, image.height,
                                     const_cast<uint8_t*>(image.pixels.data()), image.width, image.height, GDT_Byte,
                                     image.bands, nullptr, image.bands, GSpacing(image.bands) * image.width, 1,
                                     nullptr) == CE_None);
        if (!image.palette.empty()) {
            GDALColorTable table;
            for (const ColormapEntry& entry : image.palette) {
                const GDALColorEntry colour{static_cast<short>(entry.red), static_cast<short>(entry.green),
                                            static_cast<short>(entry.blue),
                                            static_cast<short>(entry.value == image.transparentEntry ? 0 : 255)};
                table.SetColorEntry(entry.value, &colour);
            }
            watch.Check(pixels->GetRasterBand(1)->SetColorTable(&table) == CE_None);
        }
        CPLStringList list;
        for (const String& option : options)
            list.AddString(option.c_str());
        GDALDataset* copy = driver->CreateCopy(path.c_str(), pixels, FALSE, list.List(), nullptr, nullptr);
        if (!copy)
            watch.Fail();
        GDALClose(copy);
        vsi_l_offset size = 0;
        GByte* bytes = VSIGetMemFileBuffer(path.c_str(), &size, TRUE);
        std::string encoded(reinterpret_cast<const char*>(bytes), static_cast<size_t>(size));
        CPLFree(bytes);
        watch.Check();
        return encoded;
    }

    void InverseDistanceGrid(std::span<const WKSPoint> points, std::span<const double> heights, const RasterGrid& grid,
                             double power, double radius, int most, double* cells) override {
        std::vector<double> x(points.size()), y(points.size());
        for (size_t i = 0; i < points.size(); ++i) {
            x[i] = points[i].x;
            y[i] = points[i].y;
        }
        GDALGridInverseDistanceToAPowerNearestNeighborOptions options{};
        options.nSizeOfStructure = sizeof options;
        options.dfPower = power;
        options.dfRadius = radius;
        options.nMaxPoints = static_cast<GUInt32>(most);
        options.nMinPoints = 1;
        options.dfNoDataValue = c_nan;
        // Rows run from the first y given to the second, so the top comes first.
        const GdalWatch watch("interpolate a grid for", "the points");
        watch.Check(GDALGridCreate(GGA_InverseDistanceToAPowerNearestNeighbor, &options,
                                   static_cast<GUInt32>(points.size()), x.data(), y.data(), heights.data(), grid.left,
                                   grid.Right(), grid.top, grid.Bottom(), static_cast<GUInt32>(grid.columns),
                                   static_cast<GUInt32>(grid.rows), GDT_Float64, cells, nullptr, nullptr) == CE_None);
    }

    TileImage DecodeImage(std::string_view bytes, StringView shown) override {
        static std::atomic<int64_t> read = 0;
        const String path = Format("/vsimem/kessaline-decode-{}", ++read);
        const GdalWatch watch("decode", path, "It is damaged.", GdalWatch::CellsOf{shown});
        VSILFILE* file = VSIFileFromMemBuffer(path.c_str(), reinterpret_cast<GByte*>(const_cast<char*>(bytes.data())),
                                              bytes.size(), FALSE);
        if (!file)
            watch.Fail();
        VSIFCloseL(file);
        auto* dataset = static_cast<GDALDataset*>(
            GDALOpenEx(path.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY, nullptr, nullptr, nullptr));
        if (!dataset) {
            VSIUnlink(path.c_str());
            watch.Fail();
        }
        TileImage image;
        image.width = dataset->GetRasterXSize();
        image.height = dataset->GetRasterYSize();
        const GDALColorTable* table = dataset->GetRasterBand(1)->GetColorTable();
        image.bands = table ? 4 : dataset->GetRasterCount();
        const int stored = dataset->GetRasterCount();
        std::vector<uint8_t> raw(size_t(image.width) * image.height * stored);
        const CPLErr status =
            dataset->RasterIO(GF_Read, 0, 0, image.width, image.height, raw.data(), image.width, image.height, GDT_Byte,
                              stored, nullptr, stored, GSpacing(stored) * image.width, 1, nullptr);
        GDALClose(dataset);
        VSIUnlink(path.c_str());
        watch.Check(status == CE_None);
        if (!table) {
            image.pixels = std::move(raw);
            return image;
        }
        image.pixels.resize(size_t(image.width) * image.height * 4);
        for (size_t i = 0; i < size_t(image.width) * image.height; ++i) {
            const GDALColorEntry* entry = table->GetColorEntry(raw[i * stored]);
            const uint8_t colour[4] = {
                static_cast<uint8_t>(entry ? entry->c1 : 0), static_cast<uint8_t>(entry ? entry->c2 : 0),
                static_cast<uint8_t>(entry ? entry->c3 : 0), static_cast<uint8_t>(entry ? entry->c4 : 0)};
            std::copy(colour, colour + 4, image.pixels.begin() + i * 4);
        }
        return image;
    }
};

}  // namespace

RasterDriver& GdalRasterDriver() {
    static GdalRasterDriverImpl driver;
    return driver;
}

}  // namespace kessaline
