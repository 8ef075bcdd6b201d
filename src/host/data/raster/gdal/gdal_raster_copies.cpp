#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <unordered_map>

#include <fcntl.h>
#include <gdal_pam.h>
#include <gdal_priv.h>
#include <gdal_utils.h>
#include <gdal_vrt.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vrtdataset.h>

#include "host/data/files/file.h"
#include "host/data/files/http.h"
#include "host/data/files/xml_decoding.h"
#include "host/data/files/xml_text.h"
#include "host/data/gdal/ogr.h"
#include "host/data/gpkg/sqlite.h"
#include "host/data/raster/gdal/gdal_raster_support.h"
#include "host/data/raster/gdal/geotiff_keys.h"
#include "host/data/raster/messages.h"
#include "host/data/raster/raster_dataset.h"
#include "host/data/raster/raster_keeps.h"
#include "host/data/where_clause.h"
#include "host/geometry/spatial_reference.h"
#include "platform/call_poll.h"
#include "platform/carried_state.h"
#include "platform/directories.h"
#include "platform/parallel.h"

namespace kessaline {

using namespace gdal_rasters;

namespace {

namespace fs = std::filesystem;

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

}  // namespace

namespace gdal_rasters {

void AddTypeOptions(const NewRasterStore& spec, CPLStringList& options) {
    const PixelType type = spec.shape.pixelType;
    if (spec.format->StoredType(type) != type)
        return;
    if (BitsOf(type) < 8)
        options.SetNameValue("NBITS", std::to_string(BitsOf(type)).c_str());
    if (type == PixelType::S8)
        options.SetNameValue("PIXELTYPE", "SIGNEDBYTE");
}

String WktOf(const OGRSpatialReference& reference) {
    char* wkt = nullptr;
    const char* const options[] = {"FORMAT=WKT2_2019", nullptr};
    reference.exportToWkt(&wkt, options);
    String text = wkt ? wkt : "";
    CPLFree(wkt);
    return text;
}

namespace {

/// The text of the first bracketed member named `keyword` of a WKT, without its name and brackets; empty where there
/// is none. Quoted names may hold brackets.
String WktMember(StringView wkt, StringView keyword) {
    const size_t at = wkt.find(Format("{}[", keyword));
    if (at == StringView::npos)
        return {};
    const size_t begin = at + keyword.size() + 1;
    int depth = 1;
    bool quoted = false;
    for (size_t i = begin; i < wkt.size(); ++i) {
        const char c = wkt[i];
        if (c == '"')
            quoted = !quoted;
        else if (!quoted && c == '[')
            ++depth;
        else if (!quoted && c == ']' && --depth == 0)
            return String(wkt.substr(begin, i - begin));
    }
    return {};
}

}  // namespace

String WktOf(const GDALDataset& dataset) {
    const OGRSpatialReference* reference = dataset.GetSpatialRef();
    if (!reference)
        return "";
    String wkt = WktOf(*reference);
    // A .img names its datum's shift to WGS 84, of nothing where it knows none, which binds a rotated pole's system
    // to WGS 84; PROJ then carries places through the bound system's base and leaves the rotation out, thousands of
    // kilometres off. Without a shift the system is its own.
    double shift[7] = {};
    if (wkt.starts_with("BOUNDCRS[") && reference->IsDerivedGeographic() &&
        reference->GetTOWGS84(shift, 7) == OGRERR_NONE &&
        std::all_of(shift, shift + 6, [](double value) { return value == 0; }) && (shift[6] == 0 || shift[6] == 1)) {
        if (String source = WktMember(wkt, "SOURCECRS"); !source.empty())
            wkt = std::move(source);
    }
    return wkt;
}

namespace {

/// Of a GeoTIFF whose keys alone give its system (no GCPs, nothing in its .aux.xml): those keys.
std::optional<std::string> SystemKeysOf(GDALDataset& dataset) {
    const GDALDriver* driver = dataset.GetDriver();
    const String path = dataset.GetDescription();
    const auto* sidecars = dynamic_cast<const GDALPamDataset*>(&dataset);
    std::error_code ignored;
    const bool byKeys = driver && EqualsNoCase(driver->GetDescription(), "GTiff") && sidecars &&
                        !path.starts_with("/vsi") && fs::is_regular_file(path, ignored) && dataset.GetGCPCount() == 0 &&
                        !sidecars->GDALPamDataset::GetSpatialRef();
    return byKeys ? StoredGeoTiffKeys(path) : std::nullopt;
}

/// The systems that GDAL made of the keys of GeoTIFFs. One is made at a time (`reading`), so that the tiles that the
/// threads open at once wait for the first to be read rather than each reading it; what is known is looked up
/// meanwhile (`mutex`).
struct KnownSystems {
    std::mutex reading, mutex;
    std::unordered_map<std::string, String> ofKeys;

    std::optional<String> Find(const std::string& keys) {
        const std::lock_guard lock(mutex);
        const auto found = ofKeys.find(keys);
        return found == ofKeys.end() ? std::nullopt : std::optional(found->second);
    }
    void Add(const std::string& keys, const String& system) {
        const std::lock_guard lock(mutex);
        ofKeys.try_emplace(keys, system);
    }
};

KnownSystems& Known() {
    static KnownSystems known;
    return known;
}

}  // namespace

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
    // Our own look-ups of systems are then likely to follow.
    PrepareCoordinateSystemsAhead();
    const std::optional<std::string> keys = SystemKeysOf(dataset);
    if (!keys)
        return WktOf(dataset);
    KnownSystems& known = Known();
    if (std::optional<String> found = known.Find(*keys))
        return std::move(*found);
    const std::lock_guard reading(known.reading);
    if (std::optional<String> found = known.Find(*keys))
        return std::move(*found);
    String system = KeysSystemWkt(dataset);
    known.Add(*keys, system);
    return system;
}

namespace {

/// What GDAL makes of `keys`, read from a file of one cell that stores them.
String SystemOfKeys(const std::string& keys, bool heights = false) {
    KnownSystems& known = Known();
    // Those read with their heights are known apart.
    const std::string key = heights ? keys + "\nheights" : keys;
    if (std::optional<String> found = known.Find(key))
        return std::move(*found);
    const std::lock_guard reading(known.reading);
    if (std::optional<String> found = known.Find(key))
        return std::move(*found);
    PrepareCoordinateSystemsAhead();
    static std::atomic<uint64_t> files = 0;
    const String name = Format("/vsimem/kessaline-keys-{}.tif", files++);
    std::string tiff = TiffOfKeys(keys);
    VSILFILE* file = VSIFileFromMemBuffer(name.c_str(), reinterpret_cast<GByte*>(tiff.data()),
                                          static_cast<vsi_l_offset>(tiff.size()), FALSE);
    if (file)
        VSIFCloseL(file);
    const struct Unlinked {
        const String& name;
        ~Unlinked() { VSIUnlink(name.c_str()); }
    } unlinked{name};
    const GdalWatch watch("read the coordinate system of", "a GeoTIFF");
    const char* const drivers[] = {"GTiff", nullptr};
    // The library reads a vertical system of keys only where it is asked to, and as the system is first asked for.
    const struct WithHeights {
        bool on;
        explicit WithHeights(bool on) : on(on) {
            if (on)
                CPLSetThreadLocalConfigOption("GTIFF_REPORT_COMPD_CS", "YES");
        }
        ~WithHeights() {
            if (on)
                CPLSetThreadLocalConfigOption("GTIFF_REPORT_COMPD_CS", nullptr);
        }
    } withHeights(heights);
    const GdalDatasetCloser dataset(static_cast<GDALDataset*>(GDALOpenEx(
                                        name.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY, drivers, nullptr, nullptr)),
                                    [](GDALDataset* opened) {
                                        if (opened)
                                            GDALClose(opened);
                                    });
    watch.Check(dataset != nullptr);
    String system = KeysSystemWkt(*dataset);
    known.Add(key, system);
    return system;
}

}  // namespace

namespace {

/// Reads systems of keys on threads of their own, ahead of the runs that will ask for them (`SystemText::ReadAhead`),
/// each set of keys once; what they read is known to all (`Known`). A thread still reading as the process ends is
/// waited for.
class SystemsAhead {
public:
    SystemsAhead() { Known(); }
    ~SystemsAhead() {
        for (std::thread& reading : m_reading)
            reading.join();
    }

    void Start(const std::string& keys) {
        const std::lock_guard lock(m_mutex);
        if (!m_started.insert(keys).second)
            return;
        m_reading.emplace_back(CarriedWork([keys] {
            try {
                SystemOfKeys(keys);
            } catch (...) {
                // Whoever asks reads it again, and fails in its own run.
            }
            CPLErrorReset();
        }));
    }

private:
    std::mutex m_mutex;
    std::set<std::string> m_started;
    std::vector<std::thread> m_reading;
};

void ReadKeysAhead(const std::string& keys) {
    static SystemsAhead ahead;
    ahead.Start(keys);
}

}  // namespace

std::future<void> LearnSystemOfKeysAhead(std::unique_ptr<OGRSpatialReference> reference, StringArray options) {
    // Without a thread to spare, it is made of the written file.
    try {
        return std::async(
            std::launch::async, CarriedWork([reference = std::move(reference), options = std::move(options)] {
                // What fails here is no loss: the system is then made of the written file's keys, as it was before.
                CPLPushErrorHandler(CPLQuietErrorHandler);
                const struct Popped {
                    ~Popped() { CPLPopErrorHandler(); }
                } popped;
                try {
                    GDALDriver* driver = GetGDALDriverManager()->GetDriverByName("GTiff");
                    if (!driver)
                        return;
                    static std::atomic<uint64_t> files = 0;
                    const String name = Format("/vsimem/kessaline-written-keys-{}.tif", files++);
                    CPLStringList list;
                    for (const String& option : options)
                        list.AddString(option.c_str());
                    const struct Unlinked {
                        const String& name;
                        ~Unlinked() { VSIUnlink(name.c_str()); }
                    } unlinked{name};
                    GDALDataset* probe = driver->Create(name.c_str(), 1, 1, 1, GDT_Byte, list.List());
                    if (!probe)
                        return;
                    double transform[6] = {0, 1, 0, 1, 0, -1};
                    const bool set = probe->SetGeoTransform(transform) == CE_None &&
                                     probe->SetSpatialRef(reference.get()) == CE_None;
                    GDALClose(probe);
                    if (!set)
                        return;
                    vsi_l_offset size = 0;
                    const GByte* bytes = VSIGetMemFileBuffer(name.c_str(), &size, FALSE);
                    if (!bytes)
                        return;
                    if (const std::optional<std::string> keys = HeldGeoTiffKeys(
                            std::string_view(reinterpret_cast<const char*>(bytes), static_cast<size_t>(size))))
                        SystemOfKeys(*keys);
                } catch (...) {
                }
            }));
    } catch (const std::system_error&) {
        return {};
    }
}

SystemText SystemToRead(GDALDataset& dataset, const std::function<String()>& readNow) {
    std::optional<std::string> keys = dataset.GetAccess() == GA_ReadOnly ? SystemKeysOf(dataset) : std::nullopt;
    if (!keys)
        return readNow();
    if (std::optional<String> found = Known().Find(*keys))
        return std::move(*found);
    auto read = [keys = *keys] { return SystemOfKeys(keys); };
    return SystemText::Deferred(std::move(read), [keys = std::move(*keys)] { ReadKeysAhead(keys); });
}

GdalDatasetCloser CopySource(GDALDataset& dataset, const GDALDriver& driver, const CPLStringList& options,
                             const GdalWatch& watch) {
    const bool geoPackage = EQUAL(driver.GetDescription(), "GPKG");
    const char* scheme = options.FetchNameValue("TILING_SCHEME");
    // A tiling scheme whose grid the raster lies on already takes its cells as they are, where the format library
    // makes the cells without data transparent only of an alpha band: of one band, one is added, of its mask.
    int hasNoData = FALSE;
    const int bands = dataset.GetRasterCount();
    if (geoPackage && scheme && !EQUAL(scheme, "CUSTOM") && (bands == 1 || bands >= 3))
        dataset.GetRasterBand(1)->GetNoDataValue(&hasNoData);
    const bool withoutColours = KeepsOfDriver(driver.GetDescription()).sharedColoursAside && ColoursRepeat(dataset);
    if (!hasNoData && !withoutColours)
        return {&dataset, [](GDALDataset*) {}};
    GdalDatasetCloser source =
        !hasNoData  ? VirtualCopy(dataset, {}, watch)
        : bands > 1 ? VirtualCopy(dataset, {"-a_nodata", "none", "-mask", "mask"}, watch)
                    : VirtualCopy(dataset, {"-b", "1", "-b", "mask", "-colorinterp", "gray,alpha"}, watch);
    if (withoutColours) {
        source->GetRasterBand(1)->SetColorTable(nullptr);
        source->GetRasterBand(1)->SetColorInterpretation(GCI_GrayIndex);
    }
    return source;
}

void NameForItsFormat(const GDALDataset& dataset, OGRSpatialReference& reference) {
    const GDALDriver* driver = const_cast<GDALDataset&>(dataset).GetDriver();
    if (!driver || !EQUAL(driver->GetDescription(), "HFA") || !reference.IsProjected())
        return;
    if (reference.GetName() && reference.GetName()[0] && !EQUAL(reference.GetName(), "unknown"))
        return;
    if (const char* projection = reference.GetAttrValue("PROJECTION")) {
        const String name(projection);
        reference.SetNode("PROJCS", name.c_str());
    }
}

void RequireFirstWkt(const OGRSpatialReference& reference, StringView extension) {
    char* wkt = nullptr;
    const char* const options[] = {"FORMAT=WKT1", nullptr};
    CPLPushErrorHandler(CPLQuietErrorHandler);
    const OGRErr failed = reference.exportToWkt(&wkt, options);
    CPLPopErrorHandler();
    CPLFree(wkt);
    if (failed != OGRERR_NONE)
        throw Error(Format("A raster in a {} cannot keep the coordinate system {}, which is derived from another by a "
                           "conversion, as by a rotation of the pole. Write a .tif or an .img, which keep it.",
                           extension, reference.GetName() ? reference.GetName() : "unnamed"),
                    E_INVALIDARG);
}

std::optional<GeoPackageStripes> GeoPackageStripes::Plan(const CPLStringList& options, int columns, int rows, int bands,
                                                         String path) {
    const char* table = options.FetchNameValue("RASTER_TABLE");
    const char* scheme = options.FetchNameValue("TILING_SCHEME");
    const int tileRows = std::max(1, atoi(CSLFetchNameValueDef(options.List(), "BLOCKYSIZE", "256")));
    const int tilesDown = (rows + tileRows - 1) / tileRows;
    const int threads = std::min(ThreadCount(), tilesDown / 2);
    if (!table || (scheme && !EQUAL(scheme, "CUSTOM")) || threads < 2 ||
        static_cast<int64_t>(columns) * rows < (int64_t{1} << 22))
        return std::nullopt;
    // Stripes of a few rows of tiles, each written on a thread of its own and then moved into the file and let go
    // of, in their order, while the next are written: what the stripes under way hold, in memory and on disk, stays
    // within some 64 MiB however large the raster (the format library holds some 8 MiB for each stripe that it
    // writes and a byte for each of its cells), with enough stripes to keep the threads busy.
    constexpr int64_t c_stripeCells = int64_t{16} << 20, c_bytesUnderWay = int64_t{64} << 20,
                      c_bytesOfAStripe = int64_t{8} << 20;
    const int64_t rowOfTiles = static_cast<int64_t>(columns) * tileRows * bands;
    GeoPackageStripes plan;
    plan.m_path = std::move(path);
    plan.m_table = table;
    plan.m_columns = columns;
    plan.m_rows = rows;
    plan.m_stripeTiles =
        std::clamp(tilesDown / (4 * threads), 1, static_cast<int>(std::max<int64_t>(1, c_stripeCells / rowOfTiles)));
    plan.m_stripes = (tilesDown + plan.m_stripeTiles - 1) / plan.m_stripeTiles;
    plan.m_stripeRows = plan.m_stripeTiles * tileRows;
    plan.m_underWay = static_cast<size_t>(std::clamp<int64_t>(
        c_bytesUnderWay / (c_bytesOfAStripe + rowOfTiles * plan.m_stripeTiles), std::min(4, threads + 1), threads + 1));
    return plan;
}

String GeoPackageStripes::PartPath(int stripe) const {
    return Format("{}.kessaline-stripe{}.gpkg", m_path, stripe);
}

void GeoPackageStripes::RemovePart(int stripe) const {
    for (const char* suffix : {"", "-journal", "-wal", "-shm"})
        VSIUnlink((PartPath(stripe) + suffix).c_str());
}

void GeoPackageStripes::RemoveParts() const {
    for (int stripe = 0; stripe < m_stripes; ++stripe)
        RemovePart(stripe);
}

String GeoPackageStripes::ViewOf(GDALDataset& source, int stripe, const GdalWatch& watch) const {
    const int top = stripe * m_stripeRows;
    const GdalDatasetCloser cut = VirtualCopy(source,
                                              {"-srcwin", "0", Format("{}", top), Format("{}", m_columns),
                                               Format("{}", std::min(m_stripeRows, m_rows - top))},
                                              watch);
    // The stripe's file takes no coordinate system: only its tiles join the copy.
    cut->SetSpatialRef(nullptr);
    char** text = cut->GetMetadata("xml:VRT");
    watch.Check(text && *text);
    return *text;
}

void GeoPackageStripes::Write(int stripe, const String& view, GDALDriver& driver, const CPLStringList& options,
                              const GdalWatch& watch) const {
    const SidecarsOn sidecars;
    const GdalWatch own("write", watch.Path(), ExplainWriteFailure);
    GDALDataset* opened = GDALDataset::Open(view.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY);
    own.Check(opened != nullptr);
    const GdalDatasetCloser cut{opened, [](GDALDataset* dataset) { GDALClose(dataset); }};
    WriteOf(stripe, *cut, driver, options, own);
}

void GeoPackageStripes::WriteOf(int stripe, GDALDataset& cut, GDALDriver& driver, const CPLStringList& options,
                                const GdalWatch& watch) const {
    const SidecarsOn sidecars;
    const String part = PartPath(stripe);
    const GdalWatch own("write", watch.Path(), ExplainWriteFailure);
    CPLSetThreadLocalConfigOption("OGR_SQLITE_SYNCHRONOUS", "OFF");
    // The cells go in swaths of whole rows of tiles, so that each tile's block is whole as it is first written: the
    // format library writes a tile whose block leaves the shared cache, and a tile written from half its rows and
    // read back to take the rest lost them where the cache let blocks go on other threads.
    const int tileRows = std::max(1, atoi(options.FetchNameValueDef("BLOCKYSIZE", "256")));
    const int64_t line = static_cast<int64_t>(cut.GetRasterXSize()) * cut.GetRasterCount() *
                         GDALGetDataTypeSizeBytes(cut.GetRasterBand(1)->GetRasterDataType());
    const int64_t bytes = line * std::min(tileRows, cut.GetRasterYSize());
    CPLSetThreadLocalConfigOption("GDAL_SWATH_SIZE", Format("{}", bytes).c_str());
    const struct Synchronous {
        ~Synchronous() {
            CPLSetThreadLocalConfigOption("OGR_SQLITE_SYNCHRONOUS", nullptr);
            CPLSetThreadLocalConfigOption("GDAL_SWATH_SIZE", nullptr);
        }
    } synchronous;
    // Each stripe hears the call's cancel.
    PolledSteps stripeSteps;
    GDALDataset* copy = driver.CreateCopy(part.c_str(), &cut, false, options.List(), &PolledSteps::Ask, &stripeSteps);
    if (stripeSteps.Stopped() && copy)
        GDALClose(copy);
    stripeSteps.Rethrow();
    own.Check(copy != nullptr);
    GDALClose(copy);
    own.Check();
}

String GeoPackageStripes::WithoutCells(GDALDataset& source, const GdalWatch& watch) {
    const GdalDatasetCloser view = VirtualCopy(source, {}, watch);
    char** text = view->GetMetadata("xml:VRT");
    watch.Check(text && *text);
    return *text;
}

namespace {

constexpr const char* c_bandCount = "BAND_COUNT";

/// Whether the image is of fewer than four bands of bytes, which the format's readers take for four unless told.
bool TellsItsBandCount(GDALDataset& view) {
    return view.GetRasterCount() < 4 && view.GetRasterBand(1)->GetRasterDataType() == GDT_Byte;
}

/// The format library keeps an image's count of bands, where its readers need it, among the items of the image
/// structure in its record of the GeoPackage's metadata, but writes it there only as it copies cells. A GeoPackage
/// made without them has the count set as an item of its own, which is moved here into its place, first of them.
void PlaceBandCount(const String& path, const String& table) {
    gpkg::Database database(path, path);
    const std::vector<gpkg::Record> records = database.Records(
        "SELECT m.id, m.metadata FROM gpkg_metadata m JOIN gpkg_metadata_reference r ON r.md_file_id = m.id WHERE "
        "m.md_standard_uri = 'http://gdal.org' AND r.reference_scope = 'table' AND lower(r.table_name) = lower(?)",
        {Variant(table)});
    if (records.size() != 1)
        throw Error(Format("{} was made without the record of its metadata that it needs.", path));
    const std::unique_ptr<CPLXMLNode, void (*)(CPLXMLNode*)> tree(CPLParseXMLString(records[0][1].Text().c_str()),
                                                                  CPLDestroyXMLNode);
    CPLXMLNode* root = tree ? CPLGetXMLNode(tree.get(), "=GDALMultiDomainMetadata") : nullptr;
    CPLXMLNode *plain = nullptr, *structure = nullptr, *count = nullptr;
    for (CPLXMLNode* node = root ? root->psChild : nullptr; node; node = node->psNext) {
        if (node->eType != CXT_Element || !EQUAL(node->pszValue, "Metadata"))
            continue;
        const char* domain = CPLGetXMLValue(node, "domain", "");
        if (!*domain)
            plain = node;
        else if (EQUAL(domain, "IMAGE_STRUCTURE"))
            structure = node;
    }
    for (CPLXMLNode* item = plain ? plain->psChild : nullptr; item && !count; item = item->psNext) {
        if (item->eType == CXT_Element && EQUAL(CPLGetXMLValue(item, "key", ""), c_bandCount))
            count = item;
    }
    if (!count)
        throw Error(Format("{} was made without the record of its metadata that it needs.", path));
    CPLRemoveXMLChild(plain, count);
    count->psNext = nullptr;
    if (!structure) {
        structure = CPLCreateXMLNode(nullptr, CXT_Element, "Metadata");
        CPLAddXMLAttributeAndValue(structure, "domain", "IMAGE_STRUCTURE");
        // After the items of no domain, as the library orders its domains.
        if (plain && plain->psNext) {
            structure->psNext = plain->psNext;
            plain->psNext = structure;
        } else {
            CPLAddXMLChild(root, structure);
        }
    }
    // First of the structure's items, after its attribute.
    CPLXMLNode* before = nullptr;
    for (CPLXMLNode* node = structure->psChild; node && node->eType == CXT_Attribute; node = node->psNext)
        before = node;
    if (before) {
        count->psNext = before->psNext;
        before->psNext = count;
    } else {
        count->psNext = structure->psChild;
        structure->psChild = count;
    }
    bool plainEmpty = plain != nullptr;
    for (CPLXMLNode* node = plain ? plain->psChild : nullptr; node; node = node->psNext)
        plainEmpty = plainEmpty && node->eType == CXT_Attribute;
    if (plainEmpty) {
        CPLRemoveXMLChild(root, plain);
        CPLDestroyXMLNode(plain);
    }
    char* text = CPLSerializeXMLTree(tree.get());
    const String serialized(text ? text : "");
    CPLFree(text);
    database.Execute("UPDATE gpkg_metadata SET metadata = ? WHERE id = ?", {Variant(serialized), records[0][0]});
}

/// Whether a GeoPackage made by `Create` and given `view`'s parts is what its copy would be but for its tiles: not
/// where the copy would take parts that only a copy writes, as control points, a table of values or a mask.
bool TakesItsPartsAsMade(GDALDataset& view) {
    if (view.GetRasterCount() == 0 || view.GetGCPCount() > 0 || view.GetMetadata("RPC") ||
        view.GetMetadataItem(c_bandCount))
        return false;
    const GDALDataType type = view.GetRasterBand(1)->GetRasterDataType();
    for (int band = 1; band <= view.GetRasterCount(); ++band) {
        GDALRasterBand& of = *view.GetRasterBand(band);
        const int mask = of.GetMaskFlags();
        if (of.GetRasterDataType() != type || of.GetDefaultRAT() ||
            ((mask & GMF_PER_DATASET) && !(mask & (GMF_ALPHA | GMF_NODATA))))
            return false;
    }
    return true;
}

/// The parts of `view` that a copy takes before its cells, set on `made`, as the format library's copy sets them:
/// without its tiles, the file is then the copy's.
void TakeParts(GDALDataset& view, GDALDataset& made) {
    double transform[6];
    if (view.GetGeoTransform(transform) == CE_None && (transform[0] != 0 || transform[1] != 1 || transform[2] != 0 ||
                                                       transform[3] != 0 || transform[4] != 0 || transform[5] != 1))
        made.SetGeoTransform(transform);
    if (const OGRSpatialReference* reference = view.GetSpatialRef(); reference && !reference->IsEmpty())
        made.SetSpatialRef(reference);
    if (char** items = view.GetMetadata(); CSLCount(items) > 0)
        made.SetMetadata(items);
    for (int band = 1; band <= view.GetRasterCount(); ++band) {
        GDALRasterBand& from = *view.GetRasterBand(band);
        GDALRasterBand& to = *made.GetRasterBand(band);
        if (GDALColorTable* colours = from.GetColorTable())
            to.SetColorTable(colours);
        // As the copy does, what the format cannot keep of a band is left out quietly.
        CPLPushErrorHandler(CPLQuietErrorHandler);
        if (const char* description = from.GetDescription(); description && *description)
            to.SetDescription(description);
        if (char** items = from.GetMetadata(); CSLCount(items) > 0)
            to.SetMetadata(items);
        int has = FALSE;
        if (const double offset = from.GetOffset(&has); has && offset != 0)
            to.SetOffset(offset);
        if (const double scale = from.GetScale(&has); has && scale != 1)
            to.SetScale(scale);
        if (const double noData = from.GetNoDataValue(&has); has)
            to.SetNoDataValue(noData);
        if (const GDALColorInterp colour = from.GetColorInterpretation();
            colour != GCI_Undefined && colour != to.GetColorInterpretation())
            to.SetColorInterpretation(colour);
        if (char** names = from.GetCategoryNames())
            to.SetCategoryNames(names);
        CPLPopErrorHandler();
        CPLErrorReset();
    }
}

}  // namespace

bool GeoPackageStripes::MakeEmpty(GDALDataset& source, GDALDriver& driver, const CPLStringList& options,
                                  const GdalWatch& watch, PolledSteps& steps) const {
    // Of a view of the raster without its cells, which has every other part of it, and takes the stripes' tiles.
    const GdalDatasetCloser empty = VirtualCopy(source, {}, watch);
    for (int band = 1; band <= empty->GetRasterCount(); ++band) {
        if (auto* virtualBand = dynamic_cast<VRTRasterBand*>(empty->GetRasterBand(band)))
            virtualBand->CloseDependentDatasets();
    }
    // Made with the view's parts and no tile, as its copy would be but for the tiles, which the copy writes of
    // the empty view for every place, cells that a reader takes for no tile at all, and which go as the stripes join.
    if (TakesItsPartsAsMade(*empty)) {
        PollCall();
        GDALDataset* made =
            driver.Create(m_path.c_str(), empty->GetRasterXSize(), empty->GetRasterYSize(), empty->GetRasterCount(),
                          empty->GetRasterBand(1)->GetRasterDataType(), options.List());
        watch.Check(made != nullptr);
        TakeParts(*empty, *made);
        const bool counted = TellsItsBandCount(*empty);
        if (counted)
            made->SetMetadataItem(c_bandCount, Format("{}", empty->GetRasterCount()).c_str());
        GDALClose(made);
        watch.Check();
        if (counted)
            PlaceBandCount(m_path, m_table);
        return true;
    }
    GDALDataset* copy =
        driver.CreateCopy(m_path.c_str(), empty.get(), false, options.List(), &PolledSteps::Ask, &steps);
    if (steps.Stopped()) {
        if (copy)
            GDALClose(copy);
        return false;
    }
    watch.Check(copy != nullptr);
    GDALClose(copy);
    return true;
}

GeoPackageStripes::Merging::Merging(const GeoPackageStripes& plan)
    : m_plan(plan),
      m_database(std::make_unique<gpkg::Database>(plan.m_path, plan.m_path)),
      m_quoted(QuoteIdentifier(plan.m_table)) {
    m_zoom =
        m_database
            ->Value("SELECT max(zoom_level) FROM main.gpkg_tile_matrix WHERE table_name = ?", {Variant(m_plan.m_table)})
            .ToInteger()
            .value_or(0);
    m_ancillary = m_database->Has("gpkg_2d_gridded_tile_ancillary");
    // The file is a draft, which a failure leaves to go, so its changes need no transaction of their own but for
    // their speed. A raster without NoData has its tiles of nothing written.
    m_database->Execute("BEGIN");
    m_database->Execute(Format("DELETE FROM {}", m_quoted));
    if (m_ancillary)
        m_database->Execute("DELETE FROM gpkg_2d_gridded_tile_ancillary WHERE tpudt_name = ?",
                            {Variant(m_plan.m_table)});
    m_database->Execute("COMMIT");
}

GeoPackageStripes::Merging::~Merging() = default;

void GeoPackageStripes::Merging::Merge(int stripe) {
    PollCall();
    MergeFrom(m_plan.PartPath(stripe), static_cast<int64_t>(stripe) * m_plan.m_stripeTiles);
    m_plan.RemovePart(stripe);
}

void GeoPackageStripes::Merging::MergeFrom(const String& file, int64_t down) {
    gpkg::Database& database = *m_database;
    database.Execute("ATTACH DATABASE ? AS stripe", {Variant(file)});
    database.Execute("BEGIN");
    const int64_t base =
        database.Value(Format("SELECT coalesce(max(id), 0) FROM {}", m_quoted)).ToInteger().value_or(0);
    const int64_t deepest = database
                                .Value("SELECT max(zoom_level) FROM stripe.gpkg_tile_matrix WHERE table_name = ?",
                                       {Variant(m_plan.m_table)})
                                .ToInteger()
                                .value_or(0);
    database.Execute(Format("INSERT INTO {0} (id, zoom_level, tile_column, tile_row, tile_data) SELECT id + ?, "
                            "?, tile_column, tile_row + ?, tile_data FROM stripe.{0} WHERE zoom_level = ?",
                            m_quoted),
                     {Variant(base), Variant(m_zoom), Variant(down), Variant(deepest)});
    if (m_ancillary)
        database.Execute("INSERT INTO gpkg_2d_gridded_tile_ancillary (tpudt_name, tpudt_id, scale, \"offset\", min, "
                         "max, mean, std_dev) SELECT tpudt_name, tpudt_id + ?, scale, \"offset\", min, max, mean, "
                         "std_dev FROM stripe.gpkg_2d_gridded_tile_ancillary WHERE tpudt_name = ?",
                         {Variant(base), Variant(m_plan.m_table)});
    database.Execute("COMMIT");
    database.Execute("DETACH DATABASE stripe");
}

GDALDataset* GeoPackageStripes::Open() const {
    CPLStringList open;
    open.AddNameValue("TABLE", m_table.c_str());
    return GDALDataset::Open(m_path.c_str(), GDAL_OF_RASTER | GDAL_OF_UPDATE, nullptr, open.List());
}

GDALDataset* CopyIntoGeoPackage(GDALDataset& source, GDALDriver& driver, const CPLStringList& options,
                                const String& path, const GdalWatch& watch, PolledSteps& steps) {
    const std::optional<GeoPackageStripes> plan = GeoPackageStripes::Plan(
        options, source.GetRasterXSize(), source.GetRasterYSize(), source.GetRasterCount(), path);
    if (!plan)
        return driver.CreateCopy(path.c_str(), &source, false, options.List(), &PolledSteps::Ask, &steps);
    plan->RemoveParts();
    struct PartsGone {
        const GeoPackageStripes& plan;
        ~PartsGone() { plan.RemoveParts(); }
    } gone{*plan};
    if (!plan->MakeEmpty(source, driver, options, watch, steps))
        return nullptr;
    {
        GeoPackageStripes::Merging merging(*plan);
        int next = 0;
        RunBatchesInOrder(
            [&]() -> BatchWork {
                if (next == plan->Count())
                    return {};
                const int stripe = next++;
                return [&, stripe, view = plan->ViewOf(source, stripe, watch)]() -> BatchDelivery {
                    plan->Write(stripe, view, driver, options, watch);
                    return [&, stripe] { merging.Merge(stripe); };
                };
            },
            plan->UnderWay());
    }
    return plan->Open();
}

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

void ReleaseReserve(const String& path) {
    struct stat written {};
    if (stat(path.c_str(), &written) == 0 && S_ISREG(written.st_mode))
        truncate(path.c_str(), written.st_size);
}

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

}  // namespace gdal_rasters

String SystemOfGeoTiffKeys(const std::string& keys, bool heights) {
    return gdal_rasters::SystemOfKeys(keys, heights);
}

}  // namespace kessaline
