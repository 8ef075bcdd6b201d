#include <cmath>
#include <filesystem>
#include <functional>
#include <map>

#include <gdal_pam.h>
#include <gdal_priv.h>
#include <gdal_rat.h>
#include <gdal_vrt.h>
#include <nlohmann/json.hpp>
#include <vrtdataset.h>

#include "host/data/files/file.h"
#include "host/data/files/file_stage.h"
#include "host/data/files/xml_text.h"
#include "host/data/gdal/ogr.h"
#include "host/data/gpkg/sqlite.h"
#include "host/data/raster/gdal/gdal_raster_store.h"
#include "host/data/raster/gdal/geotiff_keys.h"
#include "host/data/raster/messages.h"
#include "host/data/raster/raster_dataset.h"
#include "host/data/raster/raster_keeps.h"
#include "host/data/where_clause.h"

namespace kessaline {

using namespace gdal_rasters;

namespace {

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

}  // namespace

CPLErr GdalRasterStore::BuildSignedOverviews(int band, const String& method, GDALProgressFunc progress, void* state) {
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

GDALDataset* GdalRasterStore::VirtualBand(int band, StringView type, StringView source, std::optional<double> noData) {
    m_dataset->FlushCache();
    const String document = Format(
        R"(<VRTDataset rasterXSize="{}" rasterYSize="{}"><VRTRasterBand dataType="{}" band="1">{})"
        R"(<ComplexSource><SourceFilename relativeToVRT="0">{}</SourceFilename><SourceBand>{}</SourceBand>{})"
        "</ComplexSource></VRTRasterBand></VRTDataset>",
        m_dataset->GetRasterXSize(), m_dataset->GetRasterYSize(), type,
        noData ? Format("<NoDataValue>{}</NoDataValue>", *noData) : String(), XmlEscaped(m_path), band + 1, source);
    return GDALDataset::Open(document.c_str(), GDAL_OF_RASTER);
}

GDALDataset* GdalRasterStore::SignedView(int band, std::optional<double> noData, std::optional<double> ignored) {
    String source = "<LUT>0:0,127:127,128:-128,255:-1</LUT>";
    if (ignored && noData && *noData != *ignored)
        source += Format("<NODATA>{}</NODATA>", static_cast<uint8_t>(std::lround(*noData)));
    return VirtualBand(band, "Int16", source, ignored ? ignored : noData);
}

std::optional<BandStatistics> GdalRasterStore::GetStatistics(int band) {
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

std::optional<Histogram> GdalRasterStore::GetHistogram(int band) {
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

void GdalRasterStore::SetStatistics(int band, const BandStatistics& statistics,
                                    const std::optional<Histogram>& histogram) {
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

void GdalRasterStore::SetNoData(int band, std::optional<double> value) {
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
        throw Error(Format("The NoData value of the GRID {} is the format's own, {}, and cannot be changed to {}. "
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

std::optional<std::vector<ColormapEntry>> GdalRasterStore::GetColormap(int band) {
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

void GdalRasterStore::SetColormap(int band, const std::vector<ColormapEntry>& entries) {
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

void GdalRasterStore::WriteColoursBeside(const std::vector<ColormapEntry>& entries) const {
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

void GdalRasterStore::RefuseColormapChange(const GdalWatch& watch, bool removing) const {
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

ValueScaling GdalRasterStore::GetScaling(int band) {
    ValueScaling scaling = GetScaleAndOffset(band);
    const SidecarsOn sidecars;
    // A .tif whose band names no unit gives that of its vertical system, which the format library finds by
    // building the raster's whole coordinate system, a few milliseconds for each raster opened. Where neither the file,
    // nor an .aux.xml beside it, nor what a raster open for changes holds names a unit, and its keys name no vertical
    // system, it has none.
    auto* sidecar = dynamic_cast<GDALPamRasterBand*>(&Band(band));
    const char* aside = sidecar ? sidecar->GDALPamRasterBand::GetUnitType() : nullptr;
    if (IsGeoTiff() && m_dataset->GetAccess() == GA_ReadOnly && m_dataset->GetGCPCount() == 0 && sidecar &&
        (!aside || !*aside) && !m_path.starts_with("/vsi")) {
        namespace fs = std::filesystem;
        std::error_code ignored;
        if (fs::is_regular_file(m_path, ignored) && !fs::exists(m_path + ".aux.xml", ignored) &&
            !fs::exists(m_path + ".aux", ignored) && StoredWithoutCellUnits(m_path))
            return scaling;
    }
    const char* unit = Band(band).GetUnitType();
    scaling.unit = unit ? unit : "";
    return scaling;
}

ValueScaling GdalRasterStore::GetScaleAndOffset(int band) {
    const SidecarsOn sidecars;
    int hasScale = 0, hasOffset = 0;
    const double scale = Band(band).GetScale(&hasScale), offset = Band(band).GetOffset(&hasOffset);
    return {.scale = hasScale ? scale : 1, .offset = hasOffset ? offset : 0};
}

void GdalRasterStore::SetScaling(int band, const ValueScaling& scaling) {
    const SidecarsOn sidecars;
    GDALRasterBand& own = Band(band);
    // A format whose driver has no place for them keeps them in the .aux.xml, where GDAL reads them too; one that
    // has neither, such as a .gpkg, does not keep them, which the writer finds and tells.
    if (!scaling.IsIdentity() && (own.SetScale(scaling.scale) != CE_None || own.SetOffset(scaling.offset) != CE_None))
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

std::optional<RasterValueTable> GdalRasterStore::GetAttributeTable(int band) {
    const SidecarsOn sidecars;
    GDALRasterAttributeTable* table = Band(band).GetDefaultRAT();
    // Where the driver has no table of its own, one that it has no place for may be in the .aux.xml.
    if (auto* sidecar = dynamic_cast<GDALPamRasterBand*>(&Band(band)); !table && sidecar)
        table = sidecar->GDALPamRasterBand::GetDefaultRAT();
    if (!table || table->GetRowCount() == 0)
        return ClassNamesOf(band);
    const int value =
        table->GetColOfUsage(GFU_MinMax) >= 0 ? table->GetColOfUsage(GFU_MinMax) : FindColumn(*table, "Value");
    const int count =
        table->GetColOfUsage(GFU_PixelCount) >= 0 ? table->GetColOfUsage(GFU_PixelCount) : FindColumn(*table, "Count");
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

std::optional<RasterValueTable> GdalRasterStore::ClassNamesOf(int band) {
    char** names = Band(band).GetCategoryNames();
    if (!names || !*names)
        return std::nullopt;
    RasterValueTable table{.fields = {{.name = String(c_classNameField), .role = RasterTableField::Role::Name}}};
    for (int value = 0; names[value]; ++value)
        table.rows.push_back({.value = static_cast<double>(value), .others = {Variant(String(names[value]))}});
    return table;
}

std::unique_ptr<GDALDefaultRasterAttributeTable> GdalRasterStore::GdalTableOf(const RasterValueTable& values,
                                                                              bool withoutColours) {
    const std::vector<RasterTableRow>& rows = values.rows;
    auto table = std::make_unique<GDALDefaultRasterAttributeTable>();
    table->CreateColumn(values.valueField.c_str(), GFT_Integer, GFU_MinMax);
    table->CreateColumn(values.countField.c_str(), GFT_Real, GFU_PixelCount);
    std::vector<int> columns;
    for (const RasterTableField& field : values.fields) {
        const bool colour = field.role != RasterTableField::Role::Other && field.role != RasterTableField::Role::Name;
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

void GdalRasterStore::SetAttributeTable(int band, const RasterValueTable& values) {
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

void GdalRasterStore::SetClassNames(int band, const RasterValueTable& values) {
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

void GdalRasterStore::AddTextColumn(int band, const String& name, int width,
                                    const std::function<String(double value)>& textOf) {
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

std::optional<GeoPackageStatistics> GdalRasterStore::KeptStatistics() const {
    if (!Keeps().statisticsInOwnRecord)
        return std::nullopt;
    const size_t colon = m_path.rfind(':');
    if (!StartsWithNoCase(m_path, "GPKG:") || colon < 5)
        return std::nullopt;
    return GeoPackageStatistics(*m_dataset, m_path.substr(colon + 1));
}

void GdalRasterStore::SetMedianAndMode(GDALRasterBand& band, const Histogram& histogram) {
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
        return whole ? std::clamp(std::round(middle), std::ceil(low), std::max(std::ceil(low), std::floor(low + width)))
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

RasterTableField::Role GdalRasterStore::RoleOf(GDALRATFieldUsage usage) {
    switch (usage) {
        case GFU_Name: return RasterTableField::Role::Name;
        case GFU_Red: return RasterTableField::Role::Red;
        case GFU_Green: return RasterTableField::Role::Green;
        case GFU_Blue: return RasterTableField::Role::Blue;
        case GFU_Alpha: return RasterTableField::Role::Alpha;
        default: return RasterTableField::Role::Other;
    }
}

GDALRATFieldUsage GdalRasterStore::UsageOf(RasterTableField::Role role) {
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

int GdalRasterStore::FindColumn(GDALRasterAttributeTable& table, StringView name) {
    for (int column = 0; column < table.GetColumnCount(); ++column) {
        if (EqualsNoCase(table.GetNameOfCol(column), name))
            return column;
    }
    return -1;
}

}  // namespace kessaline
