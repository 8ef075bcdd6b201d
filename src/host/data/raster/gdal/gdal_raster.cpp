#include "host/data/raster/gdal/gdal_raster.h"

#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <regex>
#include <set>

#include <gdal_priv.h>

#include "host/data/files/file.h"
#include "host/data/files/http.h"
#include "host/data/files/xml_decoding.h"
#include "host/data/files/xml_text.h"
#include "host/data/gdal/direct_files.h"
#include "host/data/gdal/ogr.h"
#include "host/data/gdal/sibling_files.h"
#include "host/data/gpkg/sqlite.h"
#include "host/data/raster/gdal/gdal_raster_store.h"
#include "host/data/raster/messages.h"
#include "host/data/raster/raster_dataset.h"
#include "host/data/raster/raster_keeps.h"
#include "host/data/read_notices.h"

namespace kessaline {

using namespace gdal_rasters;

namespace {

namespace fs = std::filesystem;

/// Open options for a path: a coverage of a web coverage service keeps what the driver caches of the service in
/// the temporary folder, not in the user's home.
CPLStringList OpenOptions(const String& path) {
    CPLStringList options;
    if (path.starts_with("<WCS_GDAL>"))
        options.AddNameValue("CACHE", (std::filesystem::temp_directory_path() / "kessaline-wcs-cache").c_str());
    return options;
}

/// The login of the server that a coverage of a service (its text) or an address is read from.
std::optional<ServerLogin> LoginOfPath(StringView path) {
    const String address = ServerAddressOf(path);
    return address.empty() ? std::nullopt : ServerLoginFor(address);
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
        NameForItsFormat(dataset, *reference);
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
    // A .bil names its system in a .prj of the first version of well-known text, which the format library writes as
    // the raster is made: refused then in its own words.
    if (spec.format->driver == "EHdr" && !spec.shape.wkt.empty())
        if (const std::unique_ptr<OGRSpatialReference> reference = ReferenceOf(spec.shape.wkt, false))
            RequireFirstWkt(*reference, Format(".{}", spec.format->extensions[0]));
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

/// The handles that the stores of the tool call under way leave idle, where `path` names a file of a folder that is
/// read without a login; none elsewhere.
std::shared_ptr<IdleHandles> IdleHandlesOf(const String& path) {
    if (path.empty() || path.starts_with("/vsi"))
        return nullptr;
    const std::optional<fs::path> file = LocalFileOf(path);
    if (!file || file->string() != path || !IsRegularFile(*file) || LoginOfPath(path))
        return nullptr;
    return IdleHandles::Current();
}

/// A store of an idle handle on `path`, where there is one.
std::unique_ptr<RasterStore> ServedIdle(const std::shared_ptr<IdleHandles>& idle, const String& path, bool cellsOnly) {
    if (!idle)
        return nullptr;
    std::optional<IdleHandle> handle = idle->Take(path, cellsOnly);
    if (!handle)
        return nullptr;
    auto store = std::make_unique<GdalRasterStore>(handle->dataset, path);
    store->KnowReadSystem(std::move(handle->system));
    store->LeaveIdleIn(idle, std::move(handle->stamps), cellsOnly);
    return store;
}

/// Grows the block cache, where it was left to us, to hold four rows of the raster's blocks: a window read with
/// the cells about it (a slope, a shade, a bilinear kernel) reaches the row of blocks above and below its own, which
/// the next window along reads again, and a cache that holds fewer than three rows and a spare decodes each block up
/// to three times.
void HoldRowsOfBlocksAbout(GDALDataset& dataset, GIntBig least) {
    static const bool ours = !CPLGetConfigOption("GDAL_CACHEMAX", nullptr);
    constexpr GIntBig c_most = GIntBig(128) << 20;
    GIntBig rowOfBlocks = 0;
    for (int band = 1; band <= dataset.GetRasterCount(); ++band) {
        GDALRasterBand* cells = dataset.GetRasterBand(band);
        int blockColumns = 0, blockRows = 0;
        cells->GetBlockSize(&blockColumns, &blockRows);
        rowOfBlocks +=
            GIntBig(dataset.GetRasterXSize()) * blockRows * GDALGetDataTypeSizeBytes(cells->GetRasterDataType());
    }
    const GIntBig wanted = std::clamp(4 * rowOfBlocks, least, c_most);
    if (ours && wanted > GDALGetCacheMax64())
        GDALSetCacheMax64(wanted);
}

/// Lets a new store's handle go idle as the store closes. A virtual raster is left out, as the files that it reads
/// from may change where its own does not, and so is a file that was changed too lately to tell a change after it.
void LeaveIdle(GdalRasterStore& store, GDALDataset& dataset, const std::shared_ptr<IdleHandles>& idle,
               HandleStamps stamps, bool cellsOnly) {
    const GDALDriver* driver = dataset.GetDriver();
    if (!driver || EQUAL(driver->GetDescription(), "VRT") || !stamps.Settled())
        return;
    store.LeaveIdleIn(idle, std::move(stamps), cellsOnly);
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
        if (const std::shared_ptr<IdleHandles> reading = update ? IdleHandlesOf(path) : nullptr)
            reading->Release(path);
        const std::shared_ptr<IdleHandles> idle = update ? nullptr : IdleHandlesOf(path);
        if (std::unique_ptr<RasterStore> served = ServedIdle(idle, path, false))
            return served;
        HandleStamps stamps = idle ? HandleStamps::Of(path) : HandleStamps{};
        CheckSourcesThatAFileNames(path);
        const GdalWatch watch("open the raster", path, ExplainReadFailure);
        const bool toChange = update;
        // A format that GDAL only writes as a copy (.png, .jpg, .gif) takes no changes in place: what is set on it,
        // statistics, tables and metadata, goes into its .aux.xml, which GDAL writes for a dataset opened to read.
        SiblingFiles siblings(path);
        if (update)
            if (GDALDriverH driver = GDALIdentifyDriver(path.c_str(), siblings.List());
                driver && !GDALGetMetadataItem(driver, GDAL_DCAP_CREATE, nullptr))
                update = false;
        const unsigned flags = GDAL_OF_RASTER | GDAL_OF_VERBOSE_ERROR | (update ? GDAL_OF_UPDATE : GDAL_OF_READONLY);
        const CPLStringList options = OpenOptions(path);
        const std::optional<ServerLogin> login = LoginOfPath(path);
        const LoginOn loggedIn(login);
        std::optional<DraftWithoutSyncs> unsynced;
        if (update)
            unsynced.emplace(path);
        auto* dataset =
            static_cast<GDALDataset*>(GDALOpenEx(path.c_str(), flags, nullptr, options.List(), siblings.List()));
        if (!dataset)
            RefuseEmptyRasterFile(path);
        const bool said = dataset && watch.SayUnknownSystem("cells");
        watch.Check(dataset != nullptr);
        HoldRowsOfBlocksAbout(*dataset, c_blockCache);
        auto store = std::make_unique<GdalRasterStore>(dataset, path);
        RefuseCutRawFile(*dataset, path);
        const bool cut = WarnOfCutFiles(path, toChange);
        store->UseLogin(login);
        // What opening it said is said again by opening it again.
        if (idle && !said && !cut)
            LeaveIdle(*store, *dataset, idle, std::move(stamps), false);
        return store;
    }

    std::unique_ptr<RasterStore> OpenCells(const String& path) override {
        QuietHdf5();
        const SidecarsOn sidecars(false);
        const std::shared_ptr<IdleHandles> idle = IdleHandlesOf(path);
        if (std::unique_ptr<RasterStore> served = ServedIdle(idle, path, true))
            return served;
        HandleStamps stamps = idle ? HandleStamps::Of(path) : HandleStamps{};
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
        const bool said = dataset && watch.SayUnknownSystem("cells");
        watch.Check(dataset != nullptr);
        HoldRowsOfBlocksAbout(*dataset, c_blockCache);
        auto store = std::make_unique<GdalRasterStore>(dataset, path);
        RefuseCutRawFile(*dataset, path);
        const bool cut = WarnOfCutFiles(path, false);
        store->UseLogin(login);
        if (idle && !said && !cut)
            LeaveIdle(*store, *dataset, idle, std::move(stamps), true);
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
        // The cells of a raster of a GeoPackage that come in rows from the top go into its tiles as they come.
        if (!direct && spec.writtenInRowOrder) {
            CPLStringList targetOptions;
            for (const String& option : spec.options)
                targetOptions.AddString(option.c_str());
            AddTypeOptions(spec, targetOptions);
            if (std::unique_ptr<StreamedGeoPackage> streamed = StreamedGeoPackage::For(spec, *driver, targetOptions)) {
                GDALDataset* dataset = streamed->Dataset();
                auto store = std::make_unique<GdalRasterStore>(dataset, String(), spec);
                store->StreamInto(std::move(streamed));
                ApplyShape(*dataset, spec.shape, false, keeps.placesEveryRaster, watch);
                if (!spec.shape.wkt.empty())
                    store->KnowGivenSystem(spec.shape.wkt, false);
                store->MarkMade();
                return store;
            }
        }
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
                          shape.bands, GdalTypeOf(shape.complexCells.value_or(shape.pixelType)), options.List());
        if (!dataset)
            watch.Fail();
        watch.Check();
        std::unique_ptr<GdalRasterStore> store = direct ? std::make_unique<GdalRasterStore>(dataset, spec.path)
                                                        : std::make_unique<GdalRasterStore>(dataset, target, spec);
        const bool asKeys = direct && EqualsNoCase(writer->GetDescription(), "GTiff");
        ApplyShape(*dataset, shape, asKeys, keeps.placesEveryRaster, watch);
        if (!shape.wkt.empty())
            store->KnowGivenSystem(shape.wkt, asKeys);
        // The system of the keys that a large GeoTIFF will store is made while its cells are written, where it would
        // otherwise be made of the file once written, waiting for PROJ's database.
        constexpr int64_t c_cellsWorthLearning = int64_t{1} << 22;
        if (asKeys && !shape.wkt.empty() && shape.grid.columns * shape.grid.rows >= c_cellsWorthLearning) {
            StringArray keyOptions;
            for (const String& option : spec.options)
                if (StartsWithNoCase(option, "GEOTIFF_") || StartsWithNoCase(option, "PROFILE="))
                    keyOptions.push_back(option);
            if (std::unique_ptr<OGRSpatialReference> reference = ReferenceOf(shape.wkt, asKeys))
                store->LearnSystemAhead(LearnSystemOfKeysAhead(std::move(reference), std::move(keyOptions)));
        }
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
        SiblingFiles siblings(path);
        GDALDriverH driver = GDALIdentifyDriver(path.c_str(), siblings.List());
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
        SiblingFiles siblings(path);
        const GDALDriverH found = GDALIdentifyDriverEx(path.c_str(), GDAL_OF_RASTER, nullptr, siblings.List());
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
