/*
 * Reads, writes and alters files through GDAL itself, and looks up coordinate systems through
 * PROJ, to give tests a second opinion that does not pass through the layer under test. Each GDAL
 * function opens or creates its own dataset and closes it before it returns, so that changes reach
 * the file and the next reader finds them. What cannot be opened, created or found is reported as
 * a std::runtime_error. StartPeer registers the drivers and sets the sidecar option that the
 * reading and writing rely on.
 */
#include "support/gdal_peer.h"

#include <stdexcept>

#include <gdal_rat.h>
#include <gdal_utils.h>
#include <ogr_spatialref.h>
#include <ogrsf_frmts.h>
#include <proj.h>

namespace kessaline {
namespace {

/// The layer under test turns sidecar files off for the process, and on for its own calls.
void StartPeer() {
    // A static initializer runs once, even when several threads arrive together, so the drivers
    // are registered a single time.
    static const bool started = [] {
        GDALAllRegister();
        return true;
    }();
    (void)started;
    // Set on each call and not once, because the option belongs to the calling thread; there it
    // takes precedence over the setting for the process.
    CPLSetThreadLocalConfigOption("GDAL_PAM_ENABLED", "YES");
}

}  // namespace

// Gives two extents for each layer, the one the file states and the one its shapes add up to, so
// that a caller can compare them.
std::map<String, PeerExtents> ExtentsWithGdal(const String& path) {
    StartPeer();
    GDALDatasetUniquePtr dataset(GDALDataset::Open(path.c_str(), GDAL_OF_VECTOR | GDAL_OF_READONLY));
    if (!dataset)
        throw std::runtime_error("GDAL cannot open " + path + ": " + CPLGetLastErrorMsg());
    std::map<String, PeerExtents> extents;
    for (OGRLayer* layer : dataset->GetLayers()) {
        PeerExtents& extent = extents[layer->GetName()];
        // Not forced: what the file says, not what a scan finds.
        if (layer->GetExtent(&extent.kept, FALSE) != OGRERR_NONE)
            throw std::runtime_error("GDAL finds no extent of " + String(layer->GetName()) + " in " + path);
        for (const auto& feature : *layer) {
            // Features without a geometry add nothing, so a layer without shapes keeps the box it
            // began with.
            if (const OGRGeometry* shape = feature->GetGeometryRef()) {
                OGREnvelope box;
                shape->getEnvelope(&box);
                extent.shapes.Merge(box);
            }
        }
    }
    return extents;
}

// Reads the features of all layers into one list, layer after layer. Options are written as
// NAME=value and hold for this thread while the file is read.
std::vector<PeerFeature> ReadFeaturesWithGdal(const String& path, const std::vector<String>& options) {
    StartPeer();
    std::vector<std::pair<String, String>> set;
    for (const String& option : options) {
        // Splits at the first equals sign, so the value may contain more of them: A=b=c sets A to
        // b=c.
        const size_t equals = option.find('=');
        set.emplace_back(option.substr(0, equals), option.substr(equals + 1));
        // Has to come before the opening, since drivers may read their options there.
        CPLSetThreadLocalConfigOption(set.back().first.c_str(), set.back().second.c_str());
    }
    GDALDatasetUniquePtr dataset(GDALDataset::Open(path.c_str(), GDAL_OF_VECTOR | GDAL_OF_READONLY));
    std::vector<PeerFeature> features;
    if (!dataset)
        throw std::runtime_error("GDAL cannot open " + path + ": " + CPLGetLastErrorMsg());
    for (OGRLayer* layer : dataset->GetLayers())
        for (const auto& feature : *layer) {
            PeerFeature& peer = features.emplace_back();
            peer.layer = layer->GetName();
            // Unset and null fields are left out of the map, so a missing entry can be told from
            // an empty text.
            for (int field = 0; field < feature->GetFieldCount(); ++field)
                if (feature->IsFieldSetAndNotNull(field))
                    peer.fields[feature->GetFieldDefnRef(field)->GetNameRef()] = feature->GetFieldAsString(field);
            if (const OGRGeometry* shape = feature->GetGeometryRef()) {
                OGRWktOptions wkt;
                // Seventeen significant digits are enough to tell any two doubles apart, so
                // coordinates can be compared exactly.
                wkt.precision = 17;
                wkt.format = OGRWktFormat::G;
                peer.wkt = shape->exportToWkt(wkt);
            }
        }
    // A null value removes the thread's own setting, and the one for the process applies again.
    for (const auto& [name, value] : set)
        CPLSetThreadLocalConfigOption(name.c_str(), nullptr);
    return features;
}

// Collects what GDAL knows of a raster. Cells are read from every band, whereas type, no-data
// value, statistics, histogram, colours and attribute table describe the first band alone.
PeerRaster ReadWithGdal(const String& path) {
    StartPeer();
    GDALDatasetUniquePtr dataset(GDALDataset::Open(path.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY));
    if (!dataset)
        throw std::runtime_error("GDAL cannot open " + path);
    PeerRaster raster;
    raster.driver = dataset->GetDriver()->GetDescription();
    raster.columns = dataset->GetRasterXSize();
    raster.rows = dataset->GetRasterYSize();
    raster.bands = dataset->GetRasterCount();
    // Without a stored transform GDAL fills in its default, with origin 0, 0 and steps of 1.
    dataset->GetGeoTransform(raster.transform);
    if (const OGRSpatialReference* reference = dataset->GetSpatialRef()) {
        char* wkt = nullptr;
        reference->exportToWkt(&wkt);
        raster.wkt = wkt ? wkt : "";
        // The text was allocated by GDAL and has to be released by its own function, after the
        // copy above.
        CPLFree(wkt);
    }
    // The list ends with a null pointer, and may itself be null when there is no metadata.
    for (char** item = dataset->GetMetadata(); item && *item; ++item) {
        const StringView text = *item;
        raster.metadata.emplace(text.substr(0, text.find('=')), text.substr(text.find('=') + 1));
    }
    for (int band = 1; band <= raster.bands; ++band) {
        GDALRasterBand* gdalBand = dataset->GetRasterBand(band);
        // Cells of any type are read as doubles. Widening the first factor keeps the product from
        // overflowing an int in a large raster.
        std::vector<double> cells(static_cast<size_t>(raster.columns) * raster.rows);
        if (gdalBand->RasterIO(GF_Read, 0, 0, raster.columns, raster.rows, cells.data(), raster.columns, raster.rows,
                               GDT_Float64, 0, 0) != CE_None)
            throw std::runtime_error("GDAL cannot read " + path);
        raster.cells.push_back(std::move(cells));
        if (band > 1)
            continue;
        raster.type = gdalBand->GetRasterDataType();
        int hasNoData = 0;
        const double noData = gdalBand->GetNoDataValue(&hasNoData);
        if (hasNoData)
            raster.noData = noData;
        raster.overviews = gdalBand->GetOverviewCount();
        gdalBand->GetBlockSize(&raster.block[0], &raster.block[1]);
        double minimum = 0, maximum = 0, mean = 0, deviation = 0;
        // The two false arguments ask for exact statistics and forbid computing them, so only
        // those already stored are returned and the member stays empty otherwise.
        if (gdalBand->GetStatistics(false, false, &minimum, &maximum, &mean, &deviation) == CE_None)
            raster.statistics = std::array{minimum, maximum, mean, deviation};
        for (char** item = gdalBand->GetMetadata(); item && *item; ++item) {
            const StringView text = *item;
            raster.bandMetadata.emplace(text.substr(0, text.find('=')), text.substr(text.find('=') + 1));
        }
        double least = 0, most = 0;
        int buckets = 0;
        GUIntBig* counts = nullptr;
        // Nor is a histogram computed here: without a stored one the call does not return CE_None.
        if (gdalBand->GetDefaultHistogram(&least, &most, &buckets, &counts, false, nullptr, nullptr) == CE_None) {
            raster.histogram.emplace(counts, counts + buckets);
            // The counts are copied first, because the caller owns the array and has to free it.
            VSIFree(counts);
        }
        if (const GDALColorTable* table = gdalBand->GetColorTable()) {
            // Made before the loop, so that a table without entries still differs from no table.
            raster.colormap.emplace();
            for (int i = 0; i < table->GetColorEntryCount(); ++i) {
                const GDALColorEntry* entry = table->GetColorEntry(i);
                raster.colormap->push_back({i, entry->c1, entry->c2, entry->c3});
            }
        }
        if (const GDALRasterAttributeTable* table = gdalBand->GetDefaultRAT()) {
            raster.ratRows = table->GetRowCount();
            // The column is found by its usage, whatever its name; -1 means that there is none,
            // and then no counts are read.
            const int counts = table->GetColOfUsage(GFU_PixelCount);
            for (int row = 0; band == 1 && counts >= 0 && row < raster.ratRows; ++row)
                raster.ratCounts.push_back(table->GetValueAsDouble(row, counts));
        }
    }
    // Asking for things that a file lacks can leave an error behind, which a later look at the
    // last error would take for its own.
    CPLErrorReset();
    return raster;
}

// Each point holds column, row, x and y, in that order, with x and y in the system of the given
// EPSG code.
void SetControlPointsWithGdal(const String& path, const std::vector<std::array<double, 4>>& points, int epsg) {
    GDALDatasetUniquePtr dataset(GDALDataset::Open(path.c_str(), GDAL_OF_RASTER | GDAL_OF_UPDATE));
    if (!dataset)
        throw std::runtime_error("GDAL cannot open " + path);
    std::vector<GDAL_GCP> gcps(points.size());
    // Gives each point the empty texts that GDAL expects to own, which the call to GDALDeinitGCPs
    // releases again.
    GDALInitGCPs(static_cast<int>(gcps.size()), gcps.data());
    for (size_t at = 0; at < points.size(); ++at) {
        gcps[at].dfGCPPixel = points[at][0];
        gcps[at].dfGCPLine = points[at][1];
        gcps[at].dfGCPX = points[at][2];
        gcps[at].dfGCPY = points[at][3];
    }
    OGRSpatialReference system;
    system.importFromEPSG(epsg);
    // The dataset keeps copies of the points and the system, so both may go afterwards.
    dataset->SetGCPs(static_cast<int>(gcps.size()), gcps.data(), &system);
    GDALDeinitGCPs(static_cast<int>(gcps.size()), gcps.data());
}

// Creates a raster and fills it from value, which is called with band, column and row, all counted
// from 0. An epsg of 0 leaves the raster without a coordinate system.
void WriteWithGdal(const String& path, const char* driver, int columns, int rows, int bands, GDALDataType type,
                   std::array<double, 6> transform, std::optional<double> noData,
                   const std::function<double(int, int, int)>& value, int epsg, std::vector<String> options) {
    StartPeer();
    CPLStringList list;
    for (const String& option : options)
        list.AddString(option.c_str());
    GDALDriver* gdalDriver = GetGDALDriverManager()->GetDriverByName(driver);
    GDALDatasetUniquePtr dataset(gdalDriver->Create(path.c_str(), columns, rows, bands, type, list.List()));
    if (!dataset)
        throw std::runtime_error("GDAL cannot create " + path);
    dataset->SetGeoTransform(transform.data());
    if (epsg) {
        OGRSpatialReference reference;
        reference.importFromEPSG(epsg);
        dataset->SetSpatialRef(&reference);
    }
    for (int band = 1; band <= bands; ++band) {
        std::vector<double> cells(static_cast<size_t>(columns) * rows);
        for (int row = 0; row < rows; ++row) {
            // Row by row from the top, the layout in which RasterIO takes the buffer: with 4
            // columns, column 1 of row 2 is cell 9.
            for (int column = 0; column < columns; ++column)
                cells[static_cast<size_t>(row) * columns + column] = value(band - 1, column, row);
        }
        GDALRasterBand* gdalBand = dataset->GetRasterBand(band);
        if (noData)
            gdalBand->SetNoDataValue(*noData);
        // The buffer holds doubles whatever the type of the band; GDAL converts them, rounding and
        // clamping for integer types.
        if (gdalBand->RasterIO(GF_Write, 0, 0, columns, rows, cells.data(), columns, rows, GDT_Float64, 0, 0) !=
            CE_None)
            throw std::runtime_error("GDAL cannot write " + path);
    }
}

// Gives the first band an attribute table in which the row number is the cell value, with one name
// for each row and, if wanted, its colour.
void NameClassesWithGdal(const String& path, const char* field, GDALRATFieldUsage usage,
                         const std::vector<const char*>& names, const std::vector<std::array<short, 3>>& colours) {
    StartPeer();
    GDALDatasetUniquePtr dataset(GDALDataset::Open(path.c_str(), GDAL_OF_RASTER | GDAL_OF_UPDATE));
    if (!dataset)
        throw std::runtime_error("GDAL cannot open " + path);
    GDALDefaultRasterAttributeTable table;
    table.CreateColumn(field, GFT_String, usage);
    if (!colours.empty()) {
        table.CreateColumn("Red", GFT_Integer, GFU_Red);
        table.CreateColumn("Green", GFT_Integer, GFU_Green);
        table.CreateColumn("Blue", GFT_Integer, GFU_Blue);
    }
    // Starts at 0 with bins of width 1, so row 3 describes the value 3 and the table needs no
    // column of values.
    table.SetLinearBinning(0, 1);
    table.SetRowCount(static_cast<int>(names.size()));
    for (size_t row = 0; row < names.size(); ++row) {
        table.SetValue(static_cast<int>(row), 0, names[row]);
        // There may be fewer colours than names; the rows beyond them get no colour set. Columns 1
        // to 3 follow the name in column 0.
        for (int part = 0; row < colours.size() && part < 3; ++part)
            table.SetValue(static_cast<int>(row), 1 + part, colours[row][part]);
    }
    if (dataset->GetRasterBand(1)->SetDefaultRAT(&table) != CE_None)
        throw std::runtime_error("GDAL cannot give " + path + " a table");
}

// Hides the first hiddenColumns columns in all bands and marks the remaining cells as valid.
void MaskLeftColumnsWithGdal(const String& path, int hiddenColumns) {
    StartPeer();
    // Needed before the mask is made, or a TIFF would get it in a file of its own beside it.
    // Declared ahead of the dataset, the option also outlasts its closing.
    const CPLConfigOptionSetter inside("GDAL_TIFF_INTERNAL_MASK", "YES", false);
    GDALDatasetUniquePtr dataset(GDALDataset::Open(path.c_str(), GDAL_OF_RASTER | GDAL_OF_UPDATE));
    if (!dataset || dataset->CreateMaskBand(GMF_PER_DATASET) != CE_None)
        throw std::runtime_error("GDAL cannot mask " + path);
    const int columns = dataset->GetRasterXSize(), rows = dataset->GetRasterYSize();
    std::vector<uint8_t> valid(static_cast<size_t>(columns) * rows);
    // The remainder is the column: with 4 columns and 1 hidden, cell 4 is in column 0 and gets 0,
    // and cell 5 is in column 1 and gets 255.
    for (size_t cell = 0; cell < valid.size(); ++cell)
        valid[cell] = static_cast<int>(cell % static_cast<size_t>(columns)) < hiddenColumns ? 0 : 255;
    // The mask belongs to the whole dataset, so writing it through the first band covers the
    // others.
    if (dataset->GetRasterBand(1)->GetMaskBand()->RasterIO(GF_Write, 0, 0, columns, rows, valid.data(), columns, rows,
                                                           GDT_Byte, 0, 0) != CE_None)
        throw std::runtime_error("GDAL cannot mask " + path);
}

// The position of a colour in the list is the cell value that it paints; all of them are opaque.
void ColourWithGdal(const String& path, const std::vector<std::array<short, 3>>& colours) {
    StartPeer();
    GDALDatasetUniquePtr dataset(GDALDataset::Open(path.c_str(), GDAL_OF_RASTER | GDAL_OF_UPDATE));
    if (!dataset)
        throw std::runtime_error("GDAL cannot open " + path);
    GDALColorTable table;
    for (size_t value = 0; value < colours.size(); ++value) {
        const GDALColorEntry entry{colours[value][0], colours[value][1], colours[value][2], 255};
        table.SetColorEntry(static_cast<int>(value), &entry);
    }
    if (dataset->GetRasterBand(1)->SetColorTable(&table) != CE_None)
        throw std::runtime_error("GDAL cannot give " + path + " a colormap");
}

// Each band holds the other's no-data value as an ordinary one. With 5 for the first band and 6
// for the second, a row r of the first reads 5, 6, 10+r, 10+r. The second reads 6 throughout in
// row 0, and 5, 21, 22, 23 below it.
int CellOfBandsOfDifferentNoData(int band, int column, int row) {
    if (band == 0)
        return column == 0 ? 5 : column == 1 ? 6 : 10 + row;
    return row == 0 ? 6 : column == 0 ? 5 : 20 + column;
}

// Writes 4 by 3 cells of size 1, which reach from left to left + 4 and from 3 down to 0.
void WriteBandsOfDifferentNoData(const String& path, double left) {
    WriteWithGdal(path, "HFA", 4, 3, 2, GDT_Byte, {left, 1, 0, 3, 0, -1}, 5.0, CellOfBandsOfDifferentNoData);
    // The first call gave both bands the value 5, so the closed file is opened again to change the
    // second band alone.
    GDALDatasetUniquePtr dataset(GDALDataset::Open(path.c_str(), GDAL_OF_RASTER | GDAL_OF_UPDATE));
    if (!dataset)
        throw std::runtime_error("GDAL cannot open " + path);
    dataset->GetRasterBand(2)->SetNoDataValue(6);
}

std::optional<double> NoDataOfBandWithGdal(const String& path, int band) {
    StartPeer();
    GDALDatasetUniquePtr dataset(GDALDataset::Open(path.c_str(), GDAL_OF_RASTER));
    if (!dataset)
        throw std::runtime_error("GDAL cannot open " + path);
    int has = 0;
    // Here band counts from 0, while GDAL counts from 1. The number returned means something only
    // when the flag is set.
    const double noData = dataset->GetRasterBand(band + 1)->GetNoDataValue(&has);
    return has ? std::optional(noData) : std::nullopt;
}

void ScaleWithGdal(const String& path, const std::vector<std::pair<double, double>>& scalings) {
    StartPeer();
    GDALDatasetUniquePtr dataset(GDALDataset::Open(path.c_str(), GDAL_OF_RASTER | GDAL_OF_UPDATE));
    if (!dataset)
        throw std::runtime_error("GDAL cannot open " + path);
    for (size_t band = 0; band < scalings.size(); ++band) {
        GDALRasterBand* own = dataset->GetRasterBand(static_cast<int>(band) + 1);
        own->SetScale(scalings[band].first);
        own->SetOffset(scalings[band].second);
    }
}

// Writes an image of one byte band that is placed only by its rational polynomial coefficients, as
// neither a transform nor a coordinate system is set.
void WriteRpcImageWithGdal(const String& path, int columns, int rows, const std::map<String, String>& rpc,
                           const std::function<double(int, int)>& value) {
    StartPeer();
    GDALDatasetUniquePtr image(
        GetGDALDriverManager()->GetDriverByName("GTiff")->Create(path.c_str(), columns, rows, 1, GDT_Byte, nullptr));
    if (!image)
        throw std::runtime_error("GDAL cannot create " + path);
    std::vector<double> cells(static_cast<size_t>(columns) * rows);
    for (int row = 0; row < rows; ++row) {
        for (int column = 0; column < columns; ++column)
            cells[static_cast<size_t>(row) * columns + column] = value(column, row);
    }
    if (image->GetRasterBand(1)->RasterIO(GF_Write, 0, 0, columns, rows, cells.data(), columns, rows, GDT_Float64, 0,
                                          0) != CE_None)
        throw std::runtime_error("GDAL cannot write " + path);
    CPLStringList items;
    for (const auto& [key, text] : rpc)
        items.SetNameValue(key.c_str(), text.c_str());
    // The domain name matters: GDAL looks for the coefficients there and not among the ordinary
    // metadata.
    image->SetMetadata(items.List(), "RPC");
}

void CopyWithGdal(const String& source, const String& target, const char* driver, const std::vector<String>& options) {
    StartPeer();
    CPLStringList list;
    for (const String& option : options)
        list.AddString(option.c_str());
    GDALDatasetUniquePtr input(GDALDataset::Open(source.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY));
    if (!input)
        throw std::runtime_error("GDAL cannot open " + source);
    // The false argument lets a driver adapt what its format cannot hold exactly, where a strict
    // copy would fail.
    GDALDatasetUniquePtr copy(GetGDALDriverManager()->GetDriverByName(driver)->CreateCopy(
        target.c_str(), input.get(), false, list.List(), nullptr, nullptr));
    if (!copy)
        throw std::runtime_error("GDAL cannot write " + target);
}

// Converts vector data as ogr2ogr does, with the options written as on its command line.
void TranslateWithGdal(const String& source, const String& target, const char* driver,
                       const std::vector<const char*>& options) {
    StartPeer();
    GDALDatasetUniquePtr input(GDALDataset::Open(source.c_str(), GDAL_OF_VECTOR | GDAL_OF_READONLY));
    if (!input)
        throw std::runtime_error("GDAL cannot open " + source);
    std::vector<const char*> arguments = {"-f", driver};
    arguments.insert(arguments.end(), options.begin(), options.end());
    // GDAL gets no count and reads the arguments up to this null pointer.
    arguments.push_back(nullptr);
    GDALVectorTranslateOptions* translation =
        GDALVectorTranslateOptionsNew(const_cast<char**>(arguments.data()), nullptr);
    // A view of the source only; input still owns the dataset and closes it.
    GDALDatasetH handle = input.get();
    GDALDatasetH output = GDALVectorTranslate(target.c_str(), nullptr, 1, &handle, translation, nullptr);
    // Freed before the result is checked, so that the failing path releases it too.
    GDALVectorTranslateOptionsFree(translation);
    if (!output)
        throw std::runtime_error("GDAL cannot write " + target);
    // The output belongs to the caller, and closing it is what completes the file.
    GDALClose(output);
}

// Warps as gdalwarp does, with the same arguments. Links, if there are any, tie cells of the
// source to places and are used as its control points.
void WarpWithGdal(const String& source, const String& target, const std::vector<String>& arguments,
                  const std::vector<PeerLink>& links) {
    StartPeer();
    GDALDatasetUniquePtr input(GDALDataset::Open(source.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY));
    if (!input)
        throw std::runtime_error("GDAL cannot open " + source);
    if (!links.empty()) {
        // The points go onto a copy in memory, so the source file stays as it was.
        GDALDataset* copy = GetGDALDriverManager()->GetDriverByName("MEM")->CreateCopy("", input.get(), false, nullptr,
                                                                                       nullptr, nullptr);
        std::vector<GDAL_GCP> gcps(links.size());
        GDALInitGCPs(static_cast<int>(gcps.size()), gcps.data());
        for (size_t i = 0; i < links.size(); ++i) {
            gcps[i].dfGCPPixel = links[i].column;
            gcps[i].dfGCPLine = links[i].row;
            gcps[i].dfGCPX = links[i].x;
            gcps[i].dfGCPY = links[i].y;
        }
        copy->SetGCPs(static_cast<int>(gcps.size()), gcps.data(), input->GetSpatialRef());
        GDALDeinitGCPs(static_cast<int>(gcps.size()), gcps.data());
        // Comes last, since it closes the source, whose coordinate system was still needed for the
        // points above.
        input.reset(copy);
    }
    CPLStringList list;
    for (const String& argument : arguments)
        list.AddString(argument.c_str());
    GDALWarpAppOptions* options = GDALWarpAppOptionsNew(list.List(), nullptr);
    GDALDatasetH sources[] = {GDALDataset::ToHandle(input.get())};
    int failed = 0;
    GDALDatasetH output = GDALWarp(target.c_str(), nullptr, 1, sources, options, &failed);
    GDALWarpAppOptionsFree(options);
    // The flag is checked as well as the result, so a misuse that GDAL reports only there is not
    // missed.
    if (!output || failed)
        throw std::runtime_error("GDAL cannot warp " + source);
    GDALClose(output);
}

// Finds the code of a projected coordinate system by its name, written as authority and number,
// such as EPSG:32633. The name has to match exactly, and only the first match is used.
String SystemCodeWithProj(const char* name) {
    PJ_CONTEXT* context = proj_context_create();
    const PJ_TYPE types[] = {PJ_TYPE_PROJECTED_CRS};
    PJ_OBJ_LIST* found = proj_create_from_name(context, nullptr, name, types, 1, false, 1, nullptr);
    PJ* system = found && proj_list_get_count(found) > 0 ? proj_list_get(context, found, 0) : nullptr;
    const char* authority = system ? proj_get_id_auth_name(system, 0) : nullptr;
    // Copied into a String before the objects are destroyed, because the authority's name lives
    // inside the system.
    const String code = authority ? Format("{}:{}", authority, proj_get_id_code(system, 0)) : String();
    proj_destroy(system);
    proj_list_destroy(found);
    proj_context_destroy(context);
    // Thrown only after everything has been released, so that a failed search leaks nothing.
    if (code.empty())
        throw std::runtime_error(Format("PROJ knows no coordinate system named {}.", name));
    return code;
}

}  // namespace kessaline
