#include <filesystem>
#include <map>
#include <mutex>

#include <gdal_priv.h>
#include <gdalwarper.h>

#include "host/data/files/file.h"
#include "host/data/files/xml_decoding.h"
#include "host/data/files/xml_text.h"
#include "host/data/gdal/ogr.h"
#include "host/data/gpkg/sqlite.h"
#include "host/data/raster/gdal/gdal_raster_store.h"
#include "host/data/raster/messages.h"
#include "host/data/raster/raster_dataset.h"
#include "host/data/raster/raster_format.h"
#include "host/data/raster/raster_status.h"
#include "host/data/raster/sensor_model.h"
#include "host/data/read_notices.h"
#include "platform/directories.h"
#include "platform/parallel.h"

namespace kessaline {

using namespace gdal_rasters;

namespace {

/// Whether the format library's pyramids in an .ovr beside the file serve the dataset, as its reader set them up; the
/// readers of some formats, such as an R raster's `.grd`, do not, and then no pyramids can be built for it.
bool OverviewsBesideServe(GDALDataset& dataset) {
    // The library lets only its readers ask it: the overviews beside a file are a protected part of each dataset.
    struct Asked : GDALDataset {
        static bool Of(GDALDataset& dataset) { return (dataset.*(&Asked::oOvManager)).IsInitialized(); }
    };
    return Asked::Of(dataset);
}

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

}  // namespace

std::map<String, String> GdalRasterStore::Metadata() {
    const SidecarsOn sidecars;
    std::map<String, String> items;
    for (char** item = m_dataset->GetMetadata(); item && *item; ++item) {
        const StringView text = *item;
        if (const size_t equals = text.find('='); equals != StringView::npos)
            items.emplace(text.substr(0, equals), text.substr(equals + 1));
    }
    return items;
}

bool GdalRasterStore::TellsOfItsFile(StringView key) {
    if (Keeps().TellsOfItsFile(key))
        return true;
    if (!m_dataset->GetDriver() || !EQUAL(m_dataset->GetDriver()->GetDescription(), "netCDF"))
        return false;
    if (!m_netcdfHeader) {
        String variable;
        if (m_dataset->GetRasterCount() > 0) {
            const std::map<String, String> band = BandMetadata(0);
            if (const auto found = band.find("NETCDF_VARNAME"); found != band.end())
                variable = found->second;
        }
        m_netcdfHeader.emplace(Metadata(), std::move(variable));
    }
    return NetcdfItemTellsOfItsFile(key, m_netcdfHeader->first, m_netcdfHeader->second);
}

std::shared_ptr<const RpcModel> GdalRasterStore::Rpc() {
    const SidecarsOn sidecars;
    GDALRPCInfoV2 info;
    char** items = m_dataset->GetMetadata("RPC");
    if (!items || !GDALExtractRPCInfoV2(items, &info))
        return nullptr;
    auto model = std::make_shared<GdalRpcModel>(info);
    return model->Valid() ? model : nullptr;
}

void GdalRasterStore::SetSpatialReference(const String& wkt) {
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
    if (wkt.empty())
        return watch.Check(m_dataset->SetSpatialRef(nullptr) == CE_None);
    // As the format library reads the text itself, but named where its format needs a name.
    OGRSpatialReference reference;
    reference.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    watch.Check(reference.importFromWkt(wkt.c_str()) == OGRERR_NONE);
    NameForItsFormat(*m_dataset, reference);
    watch.Check(m_dataset->SetSpatialRef(&reference) == CE_None);
}

std::optional<GeoTransform> GdalRasterStore::GetGeoTransform() {
    const SidecarsOn sidecars;
    GeoTransform transform{};
    if (m_dataset->GetGeoTransform(transform.data()) != CE_None)
        return std::nullopt;
    return transform;
}

void GdalRasterStore::SetGeoTransform(const GeoTransform& transform) {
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

std::vector<GroundControlPoint> GdalRasterStore::GroundControlPoints() {
    const SidecarsOn sidecars;
    std::vector<GroundControlPoint> points;
    const GDAL_GCP* gcps = m_dataset->GetGCPs();
    for (int i = 0; i < m_dataset->GetGCPCount(); ++i)
        points.push_back({gcps[i].dfGCPPixel, gcps[i].dfGCPLine, {gcps[i].dfGCPX, gcps[i].dfGCPY}});
    return points;
}

String GdalRasterStore::GroundControlWkt() {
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

void GdalRasterStore::SetGroundControlPoints(const std::vector<GroundControlPoint>& points, const String& wkt) {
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
    // Some formats give no system beside control points.
    m_system.reset();
    watch.Check(m_dataset->SetGCPs(static_cast<int>(gcps.size()), gcps.data(), wkt.empty() ? nullptr : &reference) ==
                CE_None);
}

namespace {

/// The kind of values of a variable of a netCDF file that the format library lists with no type, "[3x4] label ()":
/// "string", "enumeration", "compound of temp, qual" or "list of values of any length"; empty where it is none of
/// these. A string variable is text, as one of characters is.
String KindOfUntypedVariable(GDALGroup& root, const String& variable) {
    CPLPushErrorHandler(CPLQuietErrorHandler);
    const std::shared_ptr<GDALMDArray> array =
        root.OpenMDArrayFromFullname(variable.starts_with('/') ? variable : "/" + variable);
    CPLPopErrorHandler();
    CPLErrorReset();
    const GDALExtendedDataType& type = array ? array->GetDataType() : GDALExtendedDataType::Create(GDT_Unknown);
    // Listed untyped, a variable of numbers is of an enumeration; one of no known numbers is of lists.
    if (type.GetClass() == GEDTC_NUMERIC && type.GetNumericDataType() == GDT_Unknown)
        return "list of values of any length";
    if (type.GetClass() == GEDTC_STRING)
        return "string";
    if (type.GetClass() == GEDTC_COMPOUND) {
        StringArray members;
        for (const auto& member : type.GetComponents())
            members.push_back(member->GetName());
        return Format("compound of {}", Join(members, ", "));
    }
    return "enumeration";
}

}  // namespace

std::vector<std::pair<String, String>> GdalRasterStore::Subdatasets() {
    std::vector<std::pair<String, String>> found;
    char** items = m_dataset->GetMetadata("SUBDATASETS");
    std::unique_ptr<GDALDataset> structure;
    for (int number = 1;; ++number) {
        const char* name = CSLFetchNameValue(items, Format("SUBDATASET_{}_NAME", number).c_str());
        if (!name)
            return found;
        const char* description = CSLFetchNameValue(items, Format("SUBDATASET_{}_DESC", number).c_str());
        String shown = description ? description : name;
        // A variable of a netCDF-4 file of a type that the library reads as no numbers is listed with "()".
        const std::optional<SubdatasetName> variable = ReadSubdatasetName(name);
        if (shown.ends_with(" ()") && variable && EqualsNoCase(variable->driver, "NETCDF")) {
            if (!structure) {
                CPLPushErrorHandler(CPLQuietErrorHandler);
                structure.reset(GDALDataset::Open(variable->file.c_str(), GDAL_OF_MULTIDIM_RASTER | GDAL_OF_READONLY));
                CPLPopErrorHandler();
                CPLErrorReset();
            }
            if (const std::shared_ptr<GDALGroup> root = structure ? structure->GetRootGroup() : nullptr)
                shown = shown.substr(0, shown.size() - 2) + "(" + KindOfUntypedVariable(*root, variable->rest) + ")";
        }
        found.emplace_back(name, std::move(shown));
    }
}

String GdalRasterStore::BandName(int band) {
    const SidecarsOn sidecars;
    const char* name = Band(band).GetDescription();
    return name ? String(name) : String();
}

String GdalRasterStore::BandRole(int band) {
    const SidecarsOn sidecars;
    return GDALGetColorInterpretationName(Band(band).GetColorInterpretation());
}

void GdalRasterStore::SetBandRole(int band, StringView role) {
    const SidecarsOn sidecars;
    const GDALColorInterp kind = GDALGetColorInterpretationByName(String(role).c_str());
    // A band of a palette is one where its colormap is: the format library's writers take a palette band's
    // colormap for granted. A format that tags no bands refuses, and so keeps none: the writer reads it back.
    if (kind != GCI_PaletteIndex && Band(band).GetColorInterpretation() != kind)
        Band(band).SetColorInterpretation(kind);
    CPLErrorReset();
}

BandMask GdalRasterStore::MaskOf(int band) {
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

int64_t GdalRasterStore::MaskedCells(int band) {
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

bool GdalRasterStore::WriteMask(const CellWindow& window, const uint8_t* valid) {
    const SidecarsOn sidecars;
    if (m_dataset->GetRasterCount() == 0)
        return false;
    GDALRasterBand& first = Band(0);
    if (first.GetMaskFlags() != GMF_PER_DATASET) {
        // The format library keeps a mask inside a .tif, where it is asked to, and beside a file of most other
        // formats as a .msk.
        const CPLConfigOptionSetter inside("GDAL_TIFF_INTERNAL_MASK", "YES", true);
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

int GdalRasterStore::StoredBits(int band) {
    const SidecarsOn sidecars;
    const char* bits = Band(band).GetMetadataItem("NBITS", "IMAGE_STRUCTURE");
    const int own = bits ? static_cast<int>(ParseInteger(bits).value_or(0)) : 0;
    return own > 0 && own < GDALGetDataTypeSizeBits(Band(band).GetRasterDataType()) ? own : 0;
}

std::map<String, String> GdalRasterStore::DomainItems(StringView domain) {
    const SidecarsOn sidecars;
    std::map<String, String> items;
    for (char** item = m_dataset->GetMetadata(String(domain).c_str()); item && *item; ++item) {
        const StringView text = *item;
        if (const size_t equals = text.find('='); equals != StringView::npos)
            items.emplace(text.substr(0, equals), text.substr(equals + 1));
    }
    return items;
}

void GdalRasterStore::SetDomainItems(StringView domain, const std::map<String, String>& items) {
    const SidecarsOn sidecars;
    CPLStringList list;
    for (const auto& [key, value] : items)
        list.SetNameValue(key.c_str(), value.c_str());
    m_dataset->SetMetadata(list.List(), String(domain).c_str());
    CPLErrorReset();
}

std::map<String, String> GdalRasterStore::BandMetadata(int band) {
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

void GdalRasterStore::SetBandName(int band, const String& name) {
    RequireWritableInXml(name, Format("The name of band {} of {}", band + 1, m_shown), "the name",
                         "Take it out, and run again.");
    const SidecarsOn sidecars;
    Band(band).SetDescription(name.c_str());
}

void GdalRasterStore::SetBandMetadata(int band, const String& key, const String& value) {
    const String document = Format("The items of band {} of {}", band + 1, m_shown);
    RequireWritableInXml(key, document, "the name of an item", "Take it out, and run again.");
    RequireWritableInXml(value, document, Format("the value of the item {}", key), "Take it out, and run again.");
    const SidecarsOn sidecars;
    Band(band).SetMetadataItem(key.c_str(), value.empty() ? nullptr : value.c_str());
}

void GdalRasterStore::SetMetadata(const String& key, const String& value) {
    // The format library keeps them as XML, in the file or beside it, and drops what XML cannot hold without a
    // word.
    const String document = Format("The properties of {}", m_shown);
    RequireWritableInXml(key, document, "the name of a key property", "Take it out, and run again.");
    RequireWritableInXml(value, document, Format("the value of the key property {}", key),
                         "Take it out, and run again.");
    const SidecarsOn sidecars;
    m_dataset->SetMetadataItem(key.c_str(), value.empty() ? nullptr : value.c_str());
}

bool GdalRasterStore::TakesPyramids() {
    // The formats of the table build their own, some of them without the library's overviews beside any file,
    // which the readers of most other formats take and some do not.
    const GDALDriver* driver = m_dataset->GetDriver();
    return (driver && RasterFormatOfDriver(driver->GetDescription())) || OverviewsBesideServe(*m_dataset);
}

void GdalRasterStore::BuildOverviews(std::span<const int> factors, StringView resampling, StringView compression,
                                     const Poll& poll) {
    const SidecarsOn sidecars;
    const GdalWatch watch("build the pyramids of", m_path, ExplainIfCutOrDamaged);
    m_overviewRows.clear();
    const uint64_t threadFailures = GdalThreadFailures();
    const String method(resampling), compress(compression);
    CPLSetThreadLocalConfigOption("COMPRESS_OVERVIEW", compress.empty() ? nullptr : compress.c_str());
    // Those of an .img go into an .rrd beside it, which other programs look for.
    CPLSetThreadLocalConfigOption("HFA_USE_RRD", "YES");
    // Smaller pieces than GDAL's own take no longer, and let many rasters be given pyramids at once.
    CPLSetThreadLocalConfigOption("GDAL_OVR_CHUNK_MAX_SIZE", "2097152");
    // Levels made empty for `WriteOverviewRows` compress the blocks written into them on the library's threads.
    const String threads = std::to_string(ThreadCount());
    const bool empty = EqualsNoCase(method, "NONE") && !compress.empty() && !EqualsNoCase(compress, "NONE");
    CPLSetThreadLocalConfigOption("GDAL_NUM_THREADS", empty ? threads.c_str() : nullptr);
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
    CPLErr status = m_dataset->BuildOverviews(signedBytes ? "NONE" : method.c_str(), static_cast<int>(levels.size()),
                                              levels.data(), 0, nullptr, progress, &state);
    for (int band = 0; signedBytes && status == CE_None && band < m_dataset->GetRasterCount(); ++band)
        status = BuildSignedOverviews(band, method, progress, &state);
    CPLSetThreadLocalConfigOption("COMPRESS_OVERVIEW", nullptr);
    CPLSetThreadLocalConfigOption("HFA_USE_RRD", nullptr);
    CPLSetThreadLocalConfigOption("GDAL_OVR_CHUNK_MAX_SIZE", nullptr);
    CPLSetThreadLocalConfigOption("GDAL_NUM_THREADS", nullptr);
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

bool GdalRasterStore::KeepsPyramidsWithin() {
    if (!IsGeoTiff() || m_dataset->GetRasterCount() == 0)
        return false;
    const SidecarsOn sidecars;
    bool overviewsBeside = false, maskBeside = false;
    const CPLStringList files(m_dataset->GetFileList());
    for (int i = 0; i < files.size(); ++i) {
        overviewsBeside = overviewsBeside || EQUAL(CPLGetExtension(files[i]), "ovr");
        maskBeside = maskBeside || EQUAL(CPLGetExtension(files[i]), "msk");
    }
    CPLErrorReset();
    return (Band(0).GetOverviewCount() > 0 && !overviewsBeside) || (MaskOf(0) == BandMask::OfDataset && !maskBeside);
}

bool GdalRasterStore::LaidOutForParts() {
    if (!IsGeoTiff() || m_dataset->GetRasterCount() == 0)
        return false;
    const SidecarsOn sidecars;
    // The writer of cloud-optimised GeoTIFFs says so in the file's header, also of one that it wrote without pyramids,
    // and the format library no longer does once another program has changed the file in place.
    const char* layout = m_dataset->GetMetadataItem("LAYOUT", "IMAGE_STRUCTURE");
    CPLErrorReset();
    if (layout && EQUAL(layout, "COG"))
        return true;
    if (!KeepsPyramidsWithin() || Band(0).GetOverviewCount() == 0)
        return false;
    int columns = 0, rows = 0;
    Band(0).GetBlockSize(&columns, &rows);
    if (columns != rows || columns % 16 != 0)
        return false;
    // Where the library keeps each image's header, and its first block, in the file.
    const auto offset = [](GDALRasterBand& band, const char* item) {
        const char* value = band.GetMetadataItem(item, "TIFF");
        return value ? std::optional<uint64_t>(std::strtoull(value, nullptr, 10)) : std::nullopt;
    };
    std::vector<GDALRasterBand*> levels{&Band(0)};
    for (int level = 0; level < Band(0).GetOverviewCount(); ++level)
        levels.push_back(Band(0).GetOverview(level));
    uint64_t lastHeader = 0, firstCells = std::numeric_limits<uint64_t>::max();
    for (GDALRasterBand* level : levels) {
        const std::optional<uint64_t> header = offset(*level, "IFD_OFFSET");
        const std::optional<uint64_t> cells = offset(*level, "BLOCK_OFFSET_0_0");
        if (!header)
            return false;
        lastHeader = std::max(lastHeader, *header);
        if (cells && *cells > 0)
            firstCells = std::min(firstCells, *cells);
    }
    // The coarsest level's cells come first, and the finest's last.
    const std::optional<uint64_t> finest = offset(Band(0), "BLOCK_OFFSET_0_0");
    const std::optional<uint64_t> coarsest = offset(*levels.back(), "BLOCK_OFFSET_0_0");
    CPLErrorReset();
    return lastHeader < firstCells && finest && coarsest && *coarsest <= *finest;
}

bool GdalRasterStore::LayOutForParts(const Poll& poll) {
    const String compression = ToUpper(Shape().compression);
    if (compression.find("JPEG") != String::npos || compression.starts_with("WEBP") || compression.starts_with("LERC"))
        return false;
    const SidecarsOn sidecars;
    int block = 0, rows = 0;
    Band(0).GetBlockSize(&block, &rows);
    CPLStringList options;
    options.SetNameValue("COMPRESS", compression.empty() ? "NONE" : compression.c_str());
    if (const std::optional<unsigned> predictor = FirstTiffShort(m_path, 317); predictor && *predictor > 1)
        options.SetNameValue("PREDICTOR", std::to_string(*predictor).c_str());
    options.SetNameValue("BLOCKSIZE", std::to_string(block).c_str());
    options.SetNameValue("OVERVIEWS", "FORCE_USE_EXISTING");
    options.SetNameValue("BIGTIFF", "IF_SAFER");
    GDALDriver* driver = GetGDALDriverManager()->GetDriverByName("COG");
    const GdalWatch watch("lay out", m_shown, ExplainWriteFailure);
    watch.Require(driver);
    m_dataset->FlushCache();
    const String laidOut = m_path + ".parts.tif";
    PolledSteps steps;
    GDALDataset* copy =
        driver->CreateCopy(laidOut.c_str(), m_dataset, false, options.List(), &PolledSteps::Ask, &steps);
    if (copy)
        GDALClose(copy);
    const auto dropCopy = [&] {
        VSIUnlink(laidOut.c_str());
        VSIUnlink((laidOut + ".aux.xml").c_str());
    };
    if (steps.Stopped() || !copy)
        dropCopy();
    steps.Rethrow();
    watch.Check(copy != nullptr);
    Close();
    std::error_code failed;
    std::filesystem::rename(laidOut, m_path, failed);
    VSIUnlink((laidOut + ".aux.xml").c_str());
    if (failed) {
        dropCopy();
        throw Error(Format("Cannot lay out {} anew: {}", m_shown, failed.message()), E_FAIL);
    }
    if (poll)
        poll();
    return true;
}

bool GdalRasterStore::WritesOverviewRows() {
    // The levels of a GeoTIFF, in its file or in an .ovr beside it, are GeoTIFFs too, whose blocks go straight into
    // their file where each holds the cells of one band.
    return IsGeoTiff() && (m_dataset->GetRasterCount() == 1 || Interleave() == "BAND");
}

void GdalRasterStore::WriteOverviewRows(int band, int overview, int64_t row, int64_t rows, PixelType type,
                                        const void* cells) {
    const SidecarsOn sidecars;
    const GdalWatch watch("build the pyramids of", m_path, ExplainIfCutOrDamaged);
    const int bytes = StoredBytes(type);
    GDALRasterBand* level = overview < Band(band).GetOverviewCount() ? Band(band).GetOverview(overview) : nullptr;
    watch.Check(level != nullptr && bytes > 0 && level->GetRasterDataType() == GdalTypeOf(type));
    int blockColumns = 0, blockRows = 0;
    level->GetBlockSize(&blockColumns, &blockRows);
    const int64_t columns = level->GetXSize();
    const auto rowBytes = static_cast<size_t>(columns) * static_cast<size_t>(bytes);
    // Rows are gathered into whole rows of blocks, each written once, in order, straight into the file.
    std::vector<std::byte>& pending = m_overviewRows[{band, overview}];
    const int64_t first = row - static_cast<int64_t>(pending.size() / rowBytes);
    const auto* given = static_cast<const std::byte*>(cells);
    pending.insert(pending.end(), given, given + static_cast<size_t>(rows) * rowBytes);
    const auto held = static_cast<int64_t>(pending.size() / rowBytes);
    const int64_t whole = row + rows >= level->GetYSize() ? held : held / std::max(blockRows, 1) * blockRows;
    if (whole == 0)
        return;
    m_wroteOverviewRows = true;
    if (!CopyBlocks(*level, {0, first, columns, whole}, bytes, pending.data(), true, watch))
        watch.Check(level->RasterIO(GF_Write, 0, static_cast<int>(first), static_cast<int>(columns),
                                    static_cast<int>(whole), pending.data(), static_cast<int>(columns),
                                    static_cast<int>(whole), GdalTypeOf(type), 0, 0, nullptr) == CE_None);
    if (const GDALDataset* file = level->GetDataset())
        StartWritingBack(static_cast<uint64_t>(whole) * rowBytes, file->GetDescription());
    pending.erase(pending.begin(), pending.begin() + static_cast<ptrdiff_t>(static_cast<size_t>(whole) * rowBytes));
}

std::unique_ptr<RasterStore> GdalRasterStore::OpenOverview(int overview) {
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

}  // namespace kessaline
