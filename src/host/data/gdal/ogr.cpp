#include "host/data/gdal/ogr.h"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <mutex>
#include <regex>

#include <pugixml.hpp>

#include "host/data/files/file.h"
#include "host/data/files/http.h"
#include "host/data/files/zip_archive.h"
#include "host/data/gdal/direct_files.h"
#include "host/data/gdal/paged_access.h"
#include "host/data/gdal/web_access.h"
#include "host/data/gpkg/sqlite.h"
#include "host/data/library_words.h"
#include "host/data/messages.h"
#include "host/data/read_notices.h"
#include "platform/call_poll.h"
#include "platform/debug_output.h"
#include "platform/fault.h"

namespace kessaline {
namespace {

thread_local String firstFailure;
/// The errno as it was given: that of the call that failed, where that was a write that found no room.
thread_local int firstFailureCause = 0;
/// Whether a watch ever lived on this thread, which is then ours rather than one of GDAL's own.
thread_local bool watchedThread = false;
/// The watch of the call that this thread makes now, the innermost, if any.
thread_local const GdalWatch* currentWatch = nullptr;

/// The runs whose threads are within a watched call now, each as often as one of its threads is, with the polls of
/// their calls: the threads that GDAL starts work on within such a call work for one of them.
class CallingRuns {
public:
    struct Caller {
        std::shared_ptr<ReadNotices> run;
        std::shared_ptr<const Poll> poll;
        bool operator==(const Caller&) const = default;
    };

    void Enter(Caller caller) {
        const std::lock_guard lock(m_mutex);
        m_callers.push_back(std::move(caller));
    }
    void Leave(const Caller& caller) {
        const std::lock_guard lock(m_mutex);
        m_callers.erase(std::ranges::find(m_callers, caller));
    }
    /// The run for which GDAL works on a thread of its own: the one run within a call now. Of several, it cannot be
    /// told which.
    std::shared_ptr<ReadNotices> Sole() const { return SoleOf(&Caller::run); }
    /// The poll of the one call within GDAL now, the same of each of its threads; none where several are.
    std::shared_ptr<const Poll> SolePoll() const { return SoleOf(&Caller::poll); }

private:
    template <class Member>
    Member SoleOf(Member Caller::*member) const {
        const std::lock_guard lock(m_mutex);
        Member sole;
        for (const Caller& caller : m_callers) {
            if (!(caller.*member))
                continue;
            if (sole && sole != caller.*member)
                return nullptr;
            sole = caller.*member;
        }
        return sole;
    }

    mutable std::mutex m_mutex;
    std::vector<Caller> m_callers;
};

CallingRuns& Calling() {
    static CallingRuns runs;
    return runs;
}

/// The run and the poll of this thread's outermost watched call, while it lasts.
thread_local CallingRuns::Caller callingRun;

/// The failures of GDAL's own threads, the last few with their numbers.
class ThreadFailures {
public:
    struct Failure {
        uint64_t number = 0;
        String text;
        int cause = 0;
    };

    void Add(String text, int cause) {
        // A file that GDAL makes in memory to decode a block on such a thread is no file of the user's.
        if (text.starts_with("/vsimem/") && text.find(':') != String::npos)
            text = Trim(text.substr(text.find(':') + 1));
        const std::lock_guard lock(m_mutex);
        if (m_kept.size() == c_kept)
            m_kept.erase(m_kept.begin());
        m_kept.push_back({++m_count, std::move(text), cause});
    }
    uint64_t Count() const { return m_count; }
    /// The first after the one numbered `count`, or the earliest kept where it is gone.
    std::optional<Failure> After(uint64_t count) const {
        const std::lock_guard lock(m_mutex);
        const auto found = std::ranges::find_if(m_kept, [&](const Failure& failure) { return failure.number > count; });
        return found == m_kept.end() ? std::nullopt : std::optional(*found);
    }

private:
    static constexpr size_t c_kept = 16;
    mutable std::mutex m_mutex;
    std::atomic<uint64_t> m_count = 0;
    std::vector<Failure> m_kept;
};

ThreadFailures& OwnThreadFailures() {
    static ThreadFailures failures;
    return failures;
}

/// GDAL only warns that it could not write the file beside a raster that keeps its statistics and tables, which are
/// then lost, and the file may be left cut short.
bool IsLostSidecar(CPLErr severity, StringView text) {
    return severity == CE_Warning && text.starts_with("Unable to save auxiliary information");
}

/// The JPEG library only warns of a file that ends before its cells do, and GDAL then gives the missing cells as grey.
bool IsCutImage(CPLErr severity, StringView text) {
    return severity == CE_Warning && text.find("Premature end of JPEG file") != StringView::npos;
}

/// Where the coordinate system library failed to know a system that a file names, by code or by address, what the
/// file names it by, in our words: the library's own say which of its functions failed, or which of its options
/// forbade fetching the address.
std::optional<String> UnknownSystemOf(StringView text) {
    if ((text.starts_with("PROJ: proj_create_from_database: ") || text.starts_with("PROJ: proj_create: ")) &&
        text.ends_with("crs not found"))
        return String("a coordinate system that no authority known here defines");
    static constexpr StringView c_import = "Cannot import ", c_network = " due to ALLOW_NETWORK_ACCESS=NO";
    const size_t network = text.find(c_network);
    if (text.starts_with(c_import) && network != StringView::npos)
        return Format("its coordinate system by the address {}, which is never fetched here",
                      WithoutPassword(String(text.substr(c_import.size(), network - c_import.size()))));
    return std::nullopt;
}

}  // namespace

bool TellsOfUndecodableCells(StringView cause) {
    static const std::regex c_damaged("corrupt|damaged|decod(e|ing) error|error (while |in )?decod|wrong length of "
                                      "decoded|invalid (huffman|code|marker)|bad huffman|premature end of (jpeg|data)",
                                      std::regex::icase | std::regex::optimize);
    return std::regex_search(cause.begin(), cause.end(), c_damaged);
}

namespace {

/// What GDAL warns of on a thread of its own, such as a tile that it decoded or compressed there, in our words; its
/// own go to the debug output alone.
Message OwnThreadWarning(StringView text) {
    OutputDebugString(Format("The format library warned on a thread of its own: {}\n", text));
    if (TellsOfUndecodableCells(text))
        return {0, "A block of cells that the format library decoded on a thread of its own is damaged: it gave what "
                   "it could read of it, which need not be what was stored. Give an undamaged copy of the raster, or "
                   "one written again by the program that made it."};
    return {0, "The format library warned as it worked on cells on a thread of its own: check the cells that it read "
               "or wrote there. With KESSALINE_DEBUG=1 its own words reach the terminal."};
}

/// The text with the prefixes of our own ways of reaching files taken out, as the user gave the paths.
String WithoutAccessPrefixes(StringView text) {
    return ReplaceAll(ReplaceAll(ReplaceAll(text, c_pagedAccessPrefix, ""), c_directFilePrefix, ""), c_webAccessPrefix,
                      "");
}

/// The same of a block of the raster at `path` that GDAL decoded on a thread of ours.
Message DamagedBlockWarning(StringView text, StringView path) {
    OutputDebugString(Format("The format library warned: {}\n", text));
    return {0, Format("A block of cells of {} is damaged: the format library gave what it could read of it, which need "
                      "not be what was stored. Give an undamaged copy of the raster, or one written again by the "
                      "program that made it.",
                      WithoutAccessPrefixes(path))};
}

void RecordFailure(CPLErr severity, CPLErrorNum number, const char* text) {
    // The library aborts once it has told of a fatal failure, as where it obtains no memory.
    if (severity == CE_Fatal && number == CPLE_OutOfMemory)
        EndForWantOfMemory();
    // A thread of the process's own work, such as the one that loads GDAL ahead of the runs, is no thread of GDAL's,
    // whose words would be taken for those of a run's call.
    if (ReadNotices::ForNoRun() && !watchedThread) {
        OutputDebugString(Format("Told to no run: the format library said {}\n", Trim(text)));
        return;
    }
    // What GDAL warns of on a thread of its own nothing else would tell.
    if (severity == CE_Warning && !watchedThread && !IsLostSidecar(severity, text)) {
        // A thread of ours does the work of its run; one of GDAL's, that of the run whose call set it to work.
        std::shared_ptr<ReadNotices> run = ReadNotices::Current();
        if (!run)
            run = Calling().Sole();
        const Message warning = OwnThreadWarning(Trim(text));
        if (run)
            run->Post(warning);
        return;
    }
    // A reader that cuts whole numbers to what 64 bits hold, as GDAL's GeoJSON reader does, only warns.
    if (severity == CE_Warning && currentWatch &&
        StringView(text).find("clamped to INT64_MIN/INT64_MAX") != StringView::npos) {
        ReadNotices::PostToRun(
            {0, Format("{} holds whole numbers beyond the 64 bits that a field of integers holds: the format library "
                       "read each as the nearest that 64 bits hold, 9223372036854775807 or -9223372036854775808. "
                       "Write them in the file as texts, or as reals with a decimal point.",
                       WithoutAccessPrefixes(currentWatch->Path()))});
        return;
    }
    // A value that a reader takes for a number of its field though it is none, as a GPX extension's element, is read
    // as far as it is one; GDAL only warns, naming the field, which is said once a field.
    static const std::regex c_incomplete("Value '.*' of field (.*) parsed incompletely to (integer|real) ");
    if (std::cmatch found; severity == CE_Warning && currentWatch && std::regex_search(text, found, c_incomplete)) {
        ReadNotices::PostToRun(
            {0, Format("The field {} of {} holds values that are no {}, which the format library read as far as they "
                       "are ones, as 0 where not at all.",
                       found[1].str(), WithoutAccessPrefixes(currentWatch->Path()),
                       found[2].str() == "integer" ? "whole numbers" : "numbers")});
        return;
    }
    // OpenStreetMap's reader leaves out the area of a relation whose ring does not close, and only warns.
    if (severity == CE_Warning && currentWatch && StringView(text).starts_with("Non closed ring detected")) {
        ReadNotices::PostToRun({0, Format("{} holds a relation whose ring does not close, whose area the format "
                                          "library leaves out of the areas that it reads.",
                                          WithoutAccessPrefixes(currentWatch->Path()))});
        return;
    }
    // On a thread of ours, of any pool, our own checks say the rest in our words; but a block of a raster that
    // decoded damaged only warns, and gives what could be read of it.
    if (severity == CE_Warning && currentWatch && currentWatch->DecodesCells() && !IsCutImage(severity, text) &&
        TellsOfUndecodableCells(text)) {
        if (const std::shared_ptr<ReadNotices> run = ReadNotices::Current())
            run->Post(DamagedBlockWarning(Trim(text), currentWatch->Path()));
        return;
    }
    if (!(severity >= CE_Failure || IsLostSidecar(severity, text) || IsCutImage(severity, text)))
        return;
    if (!watchedThread)
        OwnThreadFailures().Add(String(Trim(text)), errno);
    if (firstFailure.empty()) {
        firstFailureCause = errno;
        firstFailure = Trim(text);
    }
}

/// Opens to us the driver's own step of `OGRLayer::CreateFeature`, which follows the conversion of the shapes.
struct DriverStep : OGRLayer {
    static OGRErr Create(OGRLayer& layer, OGRFeature& feature) {
        return (layer.*&DriverStep::ICreateFeature)(&feature);
    }
};

/// A file is data, never a program nor a request: whatever the environment that the tool runs in says, the library
/// runs no code that a file holds (a .vrt's Python pixel functions), loads no extension into the SQLite of a .gpkg,
/// opens none of the other datasets that the virtual tables of a .sqlite name, and fetches neither the documents that
/// a .gml links to nor the schema that its header points at; and reading one writes nothing beside it.
void ForbidWhatFilesCarry() {
    CPLSetConfigOption("GDAL_VRT_ENABLE_PYTHON", "NO");
    CPLSetConfigOption("OGR_SQLITE_LOAD_EXTENSIONS", "");
    CPLSetConfigOption("OGR_SQLITE_LIST_VIRTUAL_OGR", "NO");
    CPLSetConfigOption("GML_SKIP_RESOLVE_ELEMS", "ALL");
    CPLSetConfigOption("GML_DOWNLOAD_WFS_SCHEMA", "NO");
    // Reading a file through /vsigzip/ writes nothing beside it, as the library's note of its size would be.
    CPLSetConfigOption("CPL_VSIL_GZIP_WRITE_PROPERTIES", "NO");
}

/// The memory driver opens a name of "MEM:::DATAPOINTER=..." as cells at that address of the process: a file that
/// names one, as a .vrt's source may, would have it read any memory, or end the process. The driver makes datasets
/// as before; it opens no name.
void RefuseNamesOfMemory() {
    if (GDALDriver* memory = GetGDALDriverManager()->GetDriverByName("MEM")) {
        memory->pfnIdentify = nullptr;
        memory->pfnOpen = [](GDALOpenInfo* info) -> GDALDataset* {
            if (STARTS_WITH_CI(info->pszFilename, "MEM:::"))
                CPLError(CE_Failure, CPLE_NotSupported, "%s names cells in memory, which are never read from a name",
                         info->pszFilename);
            return nullptr;
        };
    }
}

}  // namespace

void StartGdal() {
    // The formats and the rasters each start the library as they are made, and the second start would only install
    // the same handlers and register the same drivers again.
    static std::once_flag started;
    std::call_once(started, [] {
        CPLSetErrorHandler(RecordFailure);
        // Some writers, GDAL among them, have left .gdb spatial indexes that hide rows. Boxes are tested instead.
        CPLSetConfigOption("OPENFILEGDB_USE_SPATIAL_INDEX", "NO");
        CPLSetConfigOption("OPENFILEGDB_IN_MEMORY_SPI", "NO");
        CPLSetConfigOption("GDAL_PAM_ENABLED", "NO");
        CPLSetConfigOption("OGR_GEOJSON_MAX_OBJ_SIZE", "0");
        // An .osm file whose nodes are not in the order of their ids, as some servers write them, is read whole: the
        // library's own index of nodes takes them in that order only, and gives up on the file.
        CPLSetConfigOption("OSM_USE_CUSTOM_INDEXING", "NO");
        // Warnings reach nobody (see `RecordFailure`), and the check of creation options that gives them reads a
        // driver's whole list of its options again for every dataset that it makes.
        CPLSetConfigOption("GDAL_VALIDATE_CREATION_OPTIONS", "NO");
        // A file that names a deprecated code, as EPSG:3410, is in that code's system: the library would take the code
        // that replaces it, another system (EPSG:6933, on another ellipsoid), and move the cells by up to 20 km.
        CPLSetConfigOption("OSR_USE_NON_DEPRECATED", "NO");
        ForbidWhatFilesCarry();
        InstallPagedAccess();
        InstallWebAccess();
        GDALAllRegister();
        RefuseNamesOfMemory();
    });
}

OgrFeatureWriter::OgrFeatureWriter(OGRLayer& layer)
    : m_layer(&layer),
      m_takesEveryShape(layer.TestCapability(OLCCurveGeometries) != 0 &&
                        layer.TestCapability(OLCMeasuredGeometries) != 0) {}

OGRErr OgrFeatureWriter::Create(OGRFeature& feature) const {
    return m_takesEveryShape ? DriverStep::Create(*m_layer, feature) : m_layer->CreateFeature(&feature);
}

std::shared_ptr<const Poll> GdalCallPoll() {
    if (std::shared_ptr<const Poll> own = SharedCallPoll())
        return own;
    return watchedThread ? nullptr : Calling().SolePoll();
}

uint64_t GdalThreadFailures() {
    return OwnThreadFailures().Count();
}

GdalWatch::GdalWatch(StringView action, StringView path, StringView next)
    : m_action(action),
      m_path(path),
      m_next(next),
      m_ownThreads(GdalThreadFailures()),
      m_damageFound(gpkg::DamageFoundOnThisThread()),
      m_outer(currentWatch) {
    watchedThread = true;
    currentWatch = this;
    if (!m_outer) {
        callingRun = {.run = ReadNotices::Current(), .poll = SharedCallPoll()};
        if (callingRun.run || callingRun.poll)
            Calling().Enter(callingRun);
    }
    Forget();
}

StringView GdalWatch::OutermostPath() {
    const GdalWatch* outermost = currentWatch;
    while (outermost && outermost->m_outer)
        outermost = outermost->m_outer;
    return outermost ? outermost->Path() : StringView();
}

GdalWatch::~GdalWatch() {
    currentWatch = m_outer;
    if (!m_outer && (callingRun.run || callingRun.poll))
        Calling().Leave(std::exchange(callingRun, {}));
}

GdalWatch::GdalWatch(StringView action, StringView path, Explain explain) : GdalWatch(action, path) {
    m_explain = explain;
}

GdalWatch::GdalWatch(StringView action, StringView path, StringView next, CellsOf cells)
    : GdalWatch(action, path, next) {
    m_shown = cells.shown;
    m_decodes = true;
}

void GdalWatch::CheckOwnThreads(uint64_t count) const {
    const std::optional<ThreadFailures::Failure> failure = OwnThreadFailures().After(count);
    if (!failure)
        return;
    // One that this thread saw is nearer the call.
    if (firstFailure.empty()) {
        firstFailure = failure->text;
        firstFailureCause = failure->cause;
    }
    Fail();
}

void GdalWatch::Forget() {
    firstFailure.clear();
}

bool GdalWatch::SayUnknownSystem(StringView contents) const {
    const std::optional<String> named = UnknownSystemOf(firstFailure);
    if (!named)
        return false;
    ReadNotices::PostToRun({0, Format("{} names {}, so its {} are read without one. Give them theirs with Define "
                                      "Projection.",
                                      WithoutAccessPrefixes(String(m_shown)), *named, contents)});
    Forget();
    return true;
}

void GdalWatch::Check(bool succeeded) const {
    if (!succeeded || !firstFailure.empty() || gpkg::DamageFoundOnThisThread() != m_damageFound)
        Fail();
}

void GdalWatch::Fail() const {
    // Whatever failed after a cancel, the call ends as cancelled: a read from a server that heard it fails so.
    if (const Poll& poll = CallPoll()) {
        try {
            poll();
        } catch (const Error& error) {
            if (error.IsCancellation()) {
                Forget();
                throw;
            }
        }
    }
    // A page of a database that SQLite found damaged, which GDAL may have read as a tile or a row that is not there.
    if (gpkg::DamageFoundOnThisThread() != m_damageFound) {
        Forget();
        // A raster of a GeoPackage as the user names it, `file/table`, where GDAL names it `GPKG:file:table`.
        String shown = WithoutAccessPrefixes(String(m_shown));
        if (shown.starts_with("GPKG:") && shown.rfind(':') > 5)
            shown = Format("{}/{}", shown.substr(5, shown.rfind(':') - 5), shown.substr(shown.rfind(':') + 1));
        throw Error(Format("Cannot {} {}: the file is damaged or cut short, as SQLite finds pages of it that do not "
                           "read as it wrote them. Give a copy from before the damage.",
                           m_action, shown));
    }
    // A call that failed without a word on this thread failed on GDAL's own, as a read that it decodes there does.
    if (firstFailure.empty()) {
        if (const std::optional<ThreadFailures::Failure> failure = OwnThreadFailures().After(m_ownThreads)) {
            firstFailure = failure->text;
            firstFailureCause = failure->cause;
        }
    }
    // The .gdb driver tells a write that found no room only as "Error occurred in <file> at line <n>".
    const bool unexplained = firstFailure.starts_with("Error occurred in ");
    if (IsNoRoomLeft(firstFailureCause) || (firstFailure.empty() && IsNoRoomLeft(errno)) ||
        (unexplained && HasLittleRoomLeft(std::filesystem::path(String(m_path))))) {
        Forget();
        throw DiskFullError(m_path);
    }
    if (m_explain) {
        const String own = ReplaceAll(ReplaceAll(firstFailure, Format("{}: ", m_path), ""), Format("{}:", m_path), "");
        const String cause = LibraryWords(WithoutAccessPrefixes(own));
        Forget();
        throw Error(m_explain(m_action, m_path, cause));
    }
    // The path is said once, before the cause. GDAL says nothing of a zipped dataset whose archive cannot be opened.
    std::optional<String> archive;
    if (firstFailure.empty() && EndsWithNoCase(m_path, ".zip") && IsRegularFile(std::filesystem::path(String(m_path))))
        archive = WhyNoZipArchive(m_path);
    if (archive)
        (*archive)[0] = static_cast<char>(std::tolower(static_cast<unsigned char>((*archive)[0])));
    String cause =
        archive ? *archive
        : firstFailure.empty()
            ? "it is damaged, or its format does not allow that"
            : LibraryWords(ReplaceAll(ReplaceAll(firstFailure, Format("{}: ", m_path), ""), Format("{}:", m_path), ""));
    Forget();
    const String text = Format("Cannot {} {}: {}{}", m_action, m_shown, cause, cause.ends_with('.') ? "" : ".");
    throw Error(Message{0, WithoutAccessPrefixes(text)}.With(m_next));
}

GDALDriver& DriverFor(StringView extension) {
    for (int i = 0; i < GDALGetDriverCount(); ++i) {
        GDALDriver& driver = *GDALDriver::FromHandle(GDALGetDriver(i));
        const char* own = driver.GetMetadataItem(GDAL_DMD_EXTENSION);
        if (own && own == extension && driver.GetMetadataItem(GDAL_DCAP_VECTOR) &&
            driver.GetMetadataItem(GDAL_DCAP_CREATE))
            return driver;
    }
    throw Error(Format("The installed GDAL has no driver for .{} datasets.", extension));
}

GDALDatasetUniquePtr OpenOgr(const String& path, OgrAccess access, GDALDriver* driver, OpenFailures failures) {
    const char* const drivers[] = {driver ? driver->GetDescription() : nullptr, nullptr};
    // Reading must neither leave files behind nor go to the network. The "@" is for drivers without the option.
    const char* const options[] = {"@WRITE_GFS=NO", "@DOWNLOAD_SCHEMA=NO", nullptr};
    const unsigned flags = GDAL_OF_VECTOR | (access == OgrAccess::Update ? GDAL_OF_UPDATE : GDAL_OF_READONLY);
    CheckSourcesThatAFileNames(path);
    const GdalWatch watch("read", path);
    // A driver that reports a failure and hands back a dataset all the same, as the GML reader does of a file nested
    // deeper than it parses, has read less than the file holds: its tables would read as empty, or short of rows.
    GDALDatasetUniquePtr dataset(GDALDataset::Open(path.c_str(), flags, driver ? drivers : nullptr, options));
    if (failures == OpenFailures::LeftToCaller)
        return GDALDatasetUniquePtr(watch.Require(dataset.release()));
    // A coordinate system that the data names and no authority here knows leaves its shapes without one, as it
    // leaves those of a .prj that cannot be understood; the rest is read.
    if (dataset)
        watch.SayUnknownSystem();
    watch.Check(dataset != nullptr);
    return dataset;
}

namespace {

/// The file that a source of the .vrt at `vrt` names, found as the format library finds it: beside the .vrt where the
/// source says so.
std::filesystem::path SourcePath(const std::filesystem::path& vrt, const pugi::xml_node& source) {
    const String text(Trim(source.text().as_string()));
    for (const pugi::xml_attribute& attribute : source.attributes())
        if (EqualsNoCase(attribute.name(), "relativeToVRT") && attribute.as_bool())
            return vrt.parent_path() / text;
    return text;
}

/// Whether `file` lies in `folder` or below it, links resolved.
bool LiesWithin(const std::filesystem::path& file, const std::filesystem::path& folder) {
    std::error_code unknown;
    const std::filesystem::path own = std::filesystem::weakly_canonical(std::filesystem::absolute(file), unknown);
    const std::filesystem::path root = std::filesystem::weakly_canonical(std::filesystem::absolute(folder), unknown);
    if (unknown)
        return false;
    const auto [rootEnd, ownAt] = std::ranges::mismatch(root, own);
    return rootEnd == root.end() && ownAt != own.end();
}

/// The server that a source of GDAL's access to addresses names, as "/vsicurl?url=http%3A%2F%2Fhost%2Fx.tif" does,
/// the address given in the options after the prefix.
std::optional<String> ServerOfAddressOptions(const String& text) {
    static const std::regex c_options("^/vsicurl(_streaming)?\\?(.*)$", std::regex::icase);
    std::smatch options;
    if (!std::regex_match(text, options, c_options))
        return std::nullopt;
    for (const String& pair : Split(options[2].str(), '&'))
        if (StartsWithNoCase(pair, "url=")) {
            char* decoded = CPLUnescapeString(pair.substr(4).c_str(), nullptr, CPLES_URL);
            const String address = decoded ? decoded : "";
            CPLFree(decoded);
            static const std::regex c_server("^[A-Za-z][A-Za-z0-9+.-]*://[^/\\s]+");
            std::smatch server;
            if (std::regex_search(address, server, c_server))
                return server[0].str();
            return address;
        }
    return std::nullopt;
}

/// Checks the sources of the .vrt at `vrt`, and those of the .vrt files among them, `depth` files deep.
void CheckVrtSources(const std::filesystem::path& vrt, int depth, std::vector<std::filesystem::path>& seen) {
    std::error_code unknown;
    const std::filesystem::path own = std::filesystem::weakly_canonical(std::filesystem::absolute(vrt), unknown);
    constexpr int c_deepest = 16;
    if (depth > c_deepest || std::ranges::find(seen, own) != seen.end())
        return;
    seen.push_back(own);
    pugi::xml_document document;
    if (!document.load_file(vrt.c_str()))
        return;  // The driver says what is wrong with it.
    const String shown = vrt.string();
    // Connections of GDAL's own to databases; other prefixes, such as "NETCDF:" or "GPKG:", name parts of files.
    static const std::regex c_database(
        "^\\s*(PG|MYSQL|OCI|MSSQL|ODBC|HANA|MONGODB|MONGODBV3|COUCHDB|ES|ELASTICSEARCH):", std::regex::icase);
    // A server by its address ("http://host:port"), else a store of the cloud by its bucket.
    static const std::regex c_address("[A-Za-z][A-Za-z0-9+.-]*://[^/\\s]+");
    static const std::regex c_cloud("/vsi(s3|gs|az|adls|oss|swift|hdfs|webhdfs)(_streaming)?/[^/\\s]*",
                                    std::regex::icase);
    for (const pugi::xpath_node& found : document.select_nodes("//SrcDataSource | //SourceFilename")) {
        const pugi::xml_node source = found.node();
        const String text(Trim(source.text().as_string()));
        std::smatch match;
        if (StartsWithNoCase(text, "MEM:::"))
            throw Error(msg::FileNamesMemory(shown, text.substr(0, text.find(','))));
        if (std::regex_search(text, match, c_database))
            throw Error(msg::FileNamesDatabase(shown, ToUpper(match[1].str())));
        const pugi::xml_node band = source.parent();
        if (EqualsNoCase(band.name(), "VRTRasterBand") &&
            EqualsNoCase(band.attribute("subClass").as_string(), "VRTRawRasterBand") &&
            (text.starts_with("/vsi") || !LiesWithin(SourcePath(vrt, source), vrt.parent_path())))
            throw Error(msg::RawBandOutsideFolder(shown, band.attribute("band").as_int(1), text));
        if (const std::optional<String> server = ServerOfAddressOptions(text))
            ReadNotices::PostToRun(msg::FileReachesServer(shown, WithoutPassword(*server)));
        else if (std::regex_search(text, match, c_address) || std::regex_search(text, match, c_cloud))
            ReadNotices::PostToRun(msg::FileReachesServer(shown, WithoutPassword(match[0].str())));
        else if (const std::filesystem::path named = SourcePath(vrt, source);
                 EqualsNoCase(named.extension().string(), ".vrt") && std::filesystem::is_regular_file(named, unknown))
            CheckVrtSources(named, depth + 1, seen);
    }
}

}  // namespace

void CheckSourcesThatAFileNames(const String& path) {
    if (StartsWithNoCase(path, "MEM:::"))
        throw Error(Format("Cannot read {}: it names cells at an address in the memory of the program that reads it, "
                           "not a file. Give the raster's file.",
                           path.substr(0, path.find(','))),
                    E_INVALIDARG);
    std::error_code unknown;
    if (!EqualsNoCase(std::filesystem::path(path).extension().string(), ".vrt") ||
        !std::filesystem::is_regular_file(path.c_str(), unknown))
        return;
    std::vector<std::filesystem::path> seen;
    CheckVrtSources(path, 0, seen);
}

void CloseOgr(GDALDatasetUniquePtr& dataset, StringView path) {
    const GdalWatch watch("write", path);
    dataset.reset();
    watch.Check();
}

void RunOgrCommand(GDALDataset& dataset, const String& command, const GdalWatch& watch) {
    if (OGRLayer* result = dataset.ExecuteSQL(command.c_str(), nullptr, nullptr))
        dataset.ReleaseResultSet(result);
    watch.Check();
}

}  // namespace kessaline
