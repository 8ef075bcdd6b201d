#include "host/data/raster/gdal/gdal_raster_store.h"

#include <chrono>
#include <cmath>
#include <cstring>
#include <exception>
#include <filesystem>
#include <map>
#include <mutex>
#include <tuple>

#include <gdal_priv.h>
#include <gdal_vrt.h>
#include <gdalwarper.h>
#include <nlohmann/json.hpp>
#include <vrtdataset.h>

#include "host/data/files/file.h"
#include "host/data/files/http.h"
#include "host/data/files/xml_decoding.h"
#include "host/data/gdal/ogr.h"
#include "host/data/gpkg/sqlite.h"
#include "host/data/raster/gdal/shared_blocks.h"
#include "host/data/raster/messages.h"
#include "host/data/raster/raster_dataset.h"
#include "host/data/raster/raster_keeps.h"
#include "platform/debug_output.h"
#include "platform/parallel.h"

namespace kessaline {

using namespace gdal_rasters;

GdalRasterStore::~GdalRasterStore() {
    QuietHdf5();
    // A handle that a failure left behind is closed, whatever state the failure left it in.
    if (m_idleHandles && m_dataset && m_scratch.empty() && !m_reserved && !m_made && !m_headerWithoutColours &&
        std::uncaught_exceptions() == 0) {
        // What was set on a dataset that is only read, such as statistics, GDAL writes beside it as it closes.
        auto* sidecars = dynamic_cast<GDALPamDataset*>(m_dataset);
        if (!sidecars || !(sidecars->GetPamFlags() & GPF_DIRTY)) {
            m_idleHandles->Give(m_path, m_cellsOnly,
                                {.dataset = m_dataset, .stamps = std::move(m_stamps), .system = std::move(m_system)});
            m_dataset = nullptr;
        }
    }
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

void GdalRasterStore::LeaveIdleIn(std::shared_ptr<IdleHandles> handles, HandleStamps stamps, bool cellsOnly) {
    m_idleHandles = std::move(handles);
    m_stamps = std::move(stamps);
    m_cellsOnly = cellsOnly;
}

void GdalRasterStore::Abandon() {
    // A .tif fills every block never written with its NoData as it closes, which for a NoData other than 0 means
    // writing them all, as long as writing the whole raster would take; without one it only lengthens the file.
    if (!m_made || !m_dataset || !m_dataset->GetDriver() || !EQUAL(m_dataset->GetDriver()->GetDescription(), "GTiff"))
        return;
    for (int band = 1; band <= m_dataset->GetRasterCount(); ++band)
        m_dataset->GetRasterBand(band)->DeleteNoDataValue();
    CPLErrorReset();
}

bool GdalRasterStore::KeepsStatisticsAsWritten() {
    // A new .tif written in place keeps them in its tags and its histograms beside it, as one opened again would; a
    // copy made as the store closes would not take the histograms along.
    return m_made && m_dataset && !m_target && m_dataset->GetDriver() &&
           EQUAL(m_dataset->GetDriver()->GetDescription(), "GTiff") && !KeptStatistics();
}

RasterShape GdalRasterStore::Shape() {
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
        shape.turned = GeoTransform{transform[0], transform[1], transform[2], transform[3], transform[4], transform[5]};
        shape.grid.cellWidth = std::hypot(transform[1], transform[4]);
        shape.grid.cellHeight = std::hypot(transform[2], transform[5]);
    }
    shape.placed = georeferenced;
    shape.bands = m_dataset->GetRasterCount();
    shape.wkt = m_system ? SystemText(*m_system) : SystemToRead(*m_dataset, [this] { return System(); });
    for (int band = 0; band < shape.bands; ++band) {
        GDALRasterBand& gdalBand = Band(band);
        shape.noData.push_back(NoDataOf(gdalBand));
    }
    if (shape.bands > 0) {
        GDALRasterBand& first = Band(0);
        shape.pixelType = PixelTypeOf(first);
        shape.complexCells = ComplexTypeOf(first.GetRasterDataType());
        first.GetBlockSize(&shape.blockColumns, &shape.blockRows);
        shape.overviews = first.GetOverviewCount();
    }
    if (shape.bands > 1 && Band(shape.bands - 1).GetColorInterpretation() == GCI_AlphaBand)
        shape.alphaBand = shape.bands - 1;
    shape.alphaPremultiplied =
        shape.alphaBand && IsGeoTiff() && FirstTiffShort(m_dataset->GetDescription(), 338).value_or(0) == 1;
    for (int band = 0; band < shape.bands && !shape.masked; ++band)
        shape.masked = MaskOf(band) == BandMask::OfDataset;
    // Some drivers name it for the dataset, others for each band.
    const char* compression = m_dataset->GetMetadataItem("COMPRESSION", "IMAGE_STRUCTURE");
    if (!compression && shape.bands > 0)
        compression = Band(0).GetMetadataItem("COMPRESSION", "IMAGE_STRUCTURE");
    shape.compression = compression ? compression : "";
    return shape;
}

String GdalRasterStore::SystemWkt() {
    const SidecarsOn sidecars;
    return System();
}

String GdalRasterStore::System() {
    if (!m_system)
        m_system = SystemOf(*m_dataset);
    return *m_system;
}

void GdalRasterStore::KnowGivenSystem(const String& wkt, bool asKeys) {
    const GDALDriver* driver = m_dataset->GetDriver();
    std::tuple key{String(driver ? driver->GetDescription() : ""), asKeys, wkt};
    static std::mutex mutex;
    static std::map<decltype(key), String> given;
    {
        const std::lock_guard lock(mutex);
        if (const auto found = given.find(key); found != given.end()) {
            m_system = found->second;
            return;
        }
    }
    m_system.reset();
    const String system = System();
    const std::lock_guard lock(mutex);
    // A run gives its rasters few systems.
    if (given.size() >= 64)
        given.clear();
    given.try_emplace(std::move(key), system);
}

void GdalRasterStore::Read(int band, const CellWindow& window, double* cells) {
    ReadCells(band, window, cells, false);
}

void GdalRasterStore::ReadBeneathAlpha(int band, const CellWindow& window, double* cells) {
    ReadCells(band, window, cells, true);
}

void GdalRasterStore::ReadCells(int band, const CellWindow& window, double* cells, bool beneathAlpha) {
    QuietHdf5();
    const LoginOn login(m_login);
    const GdalWatch watch("read", m_path, ExplainReadFailure);
    FindLinesBefore(band, window.row, watch);
    SayRealPartsRead(band);
    // GDAL gives the bytes of a signed band as 0 to 255: they are read as they are stored, and taken as signed.
    if (PixelTypeOf(Band(band)) == PixelType::S8) {
        std::vector<int8_t> bytes(static_cast<size_t>(window.CellCount()));
        watch.Check(Band(band).RasterIO(GF_Read, static_cast<int>(window.column), static_cast<int>(window.row),
                                        static_cast<int>(window.columns), static_cast<int>(window.rows), bytes.data(),
                                        static_cast<int>(window.columns), static_cast<int>(window.rows), GDT_Byte, 0, 0,
                                        nullptr) == CE_None);
        std::copy(bytes.begin(), bytes.end(), cells);
        MaskCells(band, window, cells, watch, beneathAlpha);
        return;
    }
    watch.Check(Band(band).RasterIO(GF_Read, static_cast<int>(window.column), static_cast<int>(window.row),
                                    static_cast<int>(window.columns), static_cast<int>(window.rows), cells,
                                    static_cast<int>(window.columns), static_cast<int>(window.rows), GDT_Float64, 0, 0,
                                    nullptr) == CE_None);
    MaskCells(band, window, cells, watch, beneathAlpha);
}

void GdalRasterStore::Write(int band, const CellWindow& window, const double* cells) {
    const GdalWatch watch("write", m_shown, ExplainWriteFailure);
    // GDAL would keep values of a signed band to 0 to 255: they are rounded into -128 to 127, and stored as bytes.
    if (PixelTypeOf(Band(band)) == PixelType::S8) {
        std::vector<int8_t> bytes(static_cast<size_t>(window.CellCount()));
        std::transform(cells, cells + bytes.size(), bytes.begin(), [](double value) {
            return static_cast<int8_t>(std::isnan(value) ? 0 : std::lround(std::clamp(value, -128.0, 127.0)));
        });
        watch.Check(Band(band).RasterIO(GF_Write, static_cast<int>(window.column), static_cast<int>(window.row),
                                        static_cast<int>(window.columns), static_cast<int>(window.rows), bytes.data(),
                                        static_cast<int>(window.columns), static_cast<int>(window.rows), GDT_Byte, 0, 0,
                                        nullptr) == CE_None);
    } else {
        watch.Check(Band(band).RasterIO(GF_Write, static_cast<int>(window.column), static_cast<int>(window.row),
                                        static_cast<int>(window.columns), static_cast<int>(window.rows),
                                        const_cast<double*>(cells), static_cast<int>(window.columns),
                                        static_cast<int>(window.rows), GDT_Float64, 0, 0, nullptr) == CE_None);
    }
    if (m_streamed)
        m_streamed->Written(band, window, watch);
}

void GdalRasterStore::SayRealPartsRead(int band) {
    if (m_saidRealParts || !GDALDataTypeIsComplex(Band(band).GetRasterDataType()))
        return;
    m_saidRealParts = true;
    WarnOfComplexCells(*m_dataset, m_path);
}

bool GdalRasterStore::ReadStored(int band, const CellWindow& window, PixelType type, void* cells) {
    QuietHdf5();
    GDALRasterBand& own = Band(band);
    // Complex cells are read as those of their own type or of one that holds each of their parts.
    const std::optional<PixelType> complex = ComplexTypeOf(own.GetRasterDataType());
    const bool holds = complex && IsComplex(type) && (*complex == type || WiderType(*complex) == type);
    if (StoredBytes(type) == 0 || own.GetRasterDataType() != GdalTypeOf(type) || PixelTypeOf(own) != type ||
        MaskOf(band) == BandMask::OfDataset) {
        if (!holds || MaskOf(band) == BandMask::OfDataset)
            return false;
    }
    const LoginOn login(m_login);
    const GdalWatch watch("read", m_path, ExplainReadFailure);
    FindLinesBefore(band, window.row, watch);
    // A file only being read has no block in memory that is newer than the file's.
    if (m_dataset->GetAccess() == GA_ReadOnly && IsGeoTiff() && own.GetRasterDataType() == GdalTypeOf(type) &&
        (CopyBlocks(own, window, StoredBytes(type), static_cast<std::byte*>(cells), false, watch) ||
         CopySharedBlocks(own, band, window, StoredBytes(type), static_cast<std::byte*>(cells), watch)))
        return true;
    watch.Check(own.RasterIO(GF_Read, static_cast<int>(window.column), static_cast<int>(window.row),
                             static_cast<int>(window.columns), static_cast<int>(window.rows), cells,
                             static_cast<int>(window.columns), static_cast<int>(window.rows), GdalTypeOf(type), 0, 0,
                             nullptr) == CE_None);
    return true;
}

void GdalRasterStore::WriteStored(int band, const CellWindow& window, PixelType type, const void* cells) {
    const GdalWatch watch("write", m_shown, ExplainWriteFailure);
    // A block of a band of its own is written as it is; one that holds the cells of every band is written whole
    // once each band's cells are in memory, which the format library's blocks gather.
    if (IsGeoTiff() && Band(band).GetRasterDataType() == GdalTypeOf(type) &&
        (m_dataset->GetRasterCount() == 1 || Interleave() == "BAND") &&
        CopyBlocks(Band(band), window, StoredBytes(type), static_cast<std::byte*>(const_cast<void*>(cells)), true,
                   watch)) {
        StartWritingBack(static_cast<uint64_t>(window.CellCount()) * StoredBytes(type), m_path);
        return;
    }
    watch.Check(Band(band).RasterIO(GF_Write, static_cast<int>(window.column), static_cast<int>(window.row),
                                    static_cast<int>(window.columns), static_cast<int>(window.rows),
                                    const_cast<void*>(cells), static_cast<int>(window.columns),
                                    static_cast<int>(window.rows), GdalTypeOf(type), 0, 0, nullptr) == CE_None);
    if (m_streamed)
        m_streamed->Written(band, window, watch);
}

void GdalRasterStore::Warp(int band, const CellWindow& window, const CellMapping& mapping, StringView resampling,
                           double* cells, std::vector<bool>& missing) {
    WarpInto(band, window, mapping, resampling, std::nullopt, cells, missing);
}

bool GdalRasterStore::WarpStored(int band, const CellWindow& window, const CellMapping& mapping, StringView resampling,
                                 PixelType type, void* cells, std::vector<bool>& missing) {
    return WarpInto(band, window, mapping, resampling, type, cells, missing);
}

bool GdalRasterStore::WarpInto(int band, const CellWindow& window, const CellMapping& mapping, StringView resampling,
                               std::optional<PixelType> stored, void* out, std::vector<bool>& missing) {
    const LoginOn login(m_login);
    const GdalWatch watch("resample", m_path, ExplainIfCutOrDamaged);
    // GDAL_NUM_THREADS warps on GDAL's own threads.
    const uint64_t threadFailures = GdalThreadFailures();
    // The warper reads the lines that it needs in any order.
    FindLinesBefore(band, m_dataset->GetRasterYSize(), watch);
    SayRealPartsRead(band);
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
    // Reals of 32 bits that are stored so are resampled so: the warper computes in doubles and rounds each cell to
    // its type, as a cell resampled as a double is rounded when it is stored.
    const bool singles = source == GDT_Float32 && stored == PixelType::F32;
    if (stored && !singles && (!narrow || signedBytes || *stored == PixelType::S8 || StoredBytes(*stored) == 0))
        return false;
    const GDALDataType working = narrow ? source : singles ? GDT_Float32 : GDT_Float64;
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
    // The warper asks for the sources of each row of cells at once, which the mapping places within its tolerance.
    const GDALTransformerFunc transformer = [](void* argument, int toSource, int count, double* x, double* y, double*,
                                               int* succeeded) -> int {
        const auto& own = *static_cast<const Context*>(argument);
        if (toSource && own.mapping.toSource) {
            thread_local std::vector<WKSPoint> cells;
            cells.resize(static_cast<size_t>(count));
            for (int i = 0; i < count; ++i)
                cells[i] = {x[i] + own.column, y[i] + own.row};
            own.mapping.ToSourceAlongRow(cells);
            for (int i = 0; i < count; ++i) {
                x[i] = cells[i].x;
                y[i] = cells[i].y;
                succeeded[i] = IsFinite(cells[i]);
            }
            return TRUE;
        }
        for (int i = 0; i < count; ++i) {
            if (toSource || !own.mapping.fromSource) {
                succeeded[i] = FALSE;
                continue;
            }
            succeeded[i] = own.mapping.fromSource(x[i], y[i]) && std::isfinite(x[i]) && std::isfinite(y[i]);
            if (succeeded[i]) {
                x[i] -= own.column;
                y[i] -= own.row;
            }
        }
        return TRUE;
    };

    std::optional<double> noData = mapping.noDataIsData ? std::nullopt : NoDataOf(Band(band));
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
        watch.Check(VRTAddComplexSource(static_cast<VRTSourcedRasterBandH>(own), &Band(band), 0, 0, width, height, 0, 0,
                                        width, height, 0, 1, *mapping.ignored) == CE_None);
        input = masked.get();
        inputBand = 1;
    }
    // The transparency, as the warper weighs each cell by it: those of alpha 0 count for nothing.
    int alphaBand = 0;
    if (mapping.alpha) {
        alphaBand = *mapping.alpha + 1;
        if (input != DirectReadsOrOwn()) {
            const int width = m_dataset->GetRasterXSize(), height = m_dataset->GetRasterYSize();
            GDALRasterBand& alpha = Band(*mapping.alpha);
            watch.Check(input->AddBand(alpha.GetRasterDataType(), nullptr) == CE_None);
            alphaBand = input->GetRasterCount();
            watch.Check(VRTAddSimpleSource(static_cast<VRTSourcedRasterBandH>(input->GetRasterBand(alphaBand)), &alpha,
                                           0, 0, width, height, 0, 0, width, height, nullptr,
                                           VRT_NODATA_UNSET) == CE_None);
        }
    }

    GDALWarpOptions* options = GDALCreateWarpOptions();
    options->nSrcAlphaBand = alphaBand;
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
    // The nearest cells of reals are taken as they are, and those that hold the NoData are found once they are warped,
    // as the warper's masks find them: without masks, the warper copies each cell, where it weighs each by them. A
    // mask of the band's own stays the warper's.
    const bool unmasked = !narrow && alphaBand == 0 && options->eResampleAlg == GRA_NearestNeighbour &&
                          (input->GetRasterBand(inputBand)->GetMaskFlags() & GMF_PER_DATASET) == 0;
    if (noData && !unmasked) {
        options->padfSrcNoDataReal = static_cast<double*>(CPLMalloc(sizeof(double)));
        options->padfSrcNoDataReal[0] = *noData;
    }
    if (narrow) {
        options->nDstAlphaBand = 2;
        options->papszWarpOptions = CSLSetNameValue(options->papszWarpOptions, "INIT_DEST", "0");
    } else if (!unmasked) {
        // A cell that a mask weighs is weighed against what the target held before, which is nothing.
        options->padfDstNoDataReal = static_cast<double*>(CPLMalloc(sizeof(double)));
        options->padfDstNoDataReal[0] = empty;
    }
    options->papszWarpOptions = CSLSetNameValue(options->papszWarpOptions, "XSCALE", "1");
    options->papszWarpOptions = CSLSetNameValue(options->papszWarpOptions, "YSCALE", "1");
    options->pfnTransformer = transformer;
    options->pTransformerArg = &context;
    GDALWarpOperation operation;
    const bool ready = operation.Initialize(options) == CE_None;
    // Reals are warped straight into the cells asked for, which hold NaN until then, where the target's band would
    // take them first, to be copied into them after. The target then only names their size.
    const bool direct = !narrow;
    const size_t count = static_cast<size_t>(window.CellCount());
    const auto fillEmpty = [&](void* cells, size_t cellCount) {
        if (singles)
            std::fill_n(static_cast<float*>(cells), cellCount, std::numeric_limits<float>::quiet_NaN());
        else
            std::fill_n(static_cast<double*>(cells), cellCount, empty);
    };
    if (direct)
        fillEmpty(out, count);
    const auto cellBytes = static_cast<size_t>(GDALGetDataTypeSizeBytes(working));
    std::vector<std::byte> partCells;
    const WarpPart intoCells = [&](const CellWindow& part, const CellWindow& box) {
        // A part of the window, as the warper's memory halves it, is warped on its own and copied into its place.
        const bool whole = part.columns == window.columns && part.rows == window.rows;
        if (!whole) {
            partCells.resize(static_cast<size_t>(part.CellCount()) * cellBytes);
            fillEmpty(partCells.data(), static_cast<size_t>(part.CellCount()));
        }
        if (operation.WarpRegionToBuffer(
                static_cast<int>(part.column), static_cast<int>(part.row), static_cast<int>(part.columns),
                static_cast<int>(part.rows), whole ? out : partCells.data(), working, static_cast<int>(box.column),
                static_cast<int>(box.row), static_cast<int>(box.columns), static_cast<int>(box.rows)) != CE_None)
            return false;
        const auto rowBytes = static_cast<size_t>(part.columns) * cellBytes;
        for (int64_t row = 0; !whole && row < part.rows; ++row) {
            const auto at = static_cast<size_t>((part.row + row) * window.columns + part.column) * cellBytes;
            std::memcpy(static_cast<std::byte*>(out) + at, partCells.data() + static_cast<size_t>(row) * rowBytes,
                        rowBytes);
        }
        return true;
    };
    // A part that no cell of the band reaches has none: NaN, or 0 in the alpha band that a new target holds.
    const auto beyond = [&](const CellWindow& part) {
        if (narrow || direct)
            return true;
        const std::vector<double> nothing(static_cast<size_t>(part.CellCount()), empty);
        return target->GetRasterBand(1)->RasterIO(GF_Write, static_cast<int>(part.column), static_cast<int>(part.row),
                                                  static_cast<int>(part.columns), static_cast<int>(part.rows),
                                                  const_cast<double*>(nothing.data()), static_cast<int>(part.columns),
                                                  static_cast<int>(part.rows), GDT_Float64, 0, 0, nullptr) == CE_None;
    };
    const std::pair<int64_t, int64_t> size{input->GetRasterXSize(), input->GetRasterYSize()};
    const bool warped = ready && WarpInParts(operation, window, CellWindow{0, 0, window.columns, window.rows}, mapping,
                                             size, resampling, GDALGetDataTypeSizeBytes(working) + 1.0, beyond,
                                             direct ? intoCells : WarpPart());
    GDALDestroyWarpOptions(options);
    watch.CheckOwnThreads(threadFailures);
    watch.Check(warped);
    if (!direct)
        watch.Check(target->GetRasterBand(1)->RasterIO(GF_Read, 0, 0, columns, rows, out, columns, rows,
                                                       stored ? GdalTypeOf(*stored) : GDT_Float64, 0, 0,
                                                       nullptr) == CE_None);
    auto* const cells = stored ? nullptr : static_cast<double*>(out);
    missing.assign(count, false);
    // What the warper's mask of the source takes for the NoData: the value, or any within two units of its last place.
    const std::optional<double> copiedNoData = unmasked && noData && !std::isnan(*noData) ? noData : std::nullopt;
    const auto markMissing = [&]<class Cell>(Cell* values) {
        const Cell empty = std::numeric_limits<Cell>::quiet_NaN();
        const Cell own = copiedNoData ? static_cast<Cell>(*copiedNoData) : empty;
        for (size_t i = 0; i < count; ++i) {
            if (std::isnan(values[i])) {
                missing[i] = true;
            } else if (copiedNoData && ARE_REAL_EQUAL(values[i], own)) {
                missing[i] = true;
                values[i] = empty;
            }
        }
    };
    if (singles) {
        markMissing(static_cast<float*>(out));
        return true;
    }
    if (!narrow) {
        markMissing(cells);
        return true;
    }
    std::vector<uint16_t> alpha(count);
    watch.Check(target->GetRasterBand(2)->RasterIO(GF_Read, 0, 0, columns, rows, alpha.data(), columns, rows,
                                                   GDT_UInt16, 0, 0, nullptr) == CE_None);
    // Most windows lie within the band, and cells without data are sought, not tested one by one.
    for (auto zero = std::ranges::find(alpha, 0); zero != alpha.end(); zero = std::find(zero + 1, alpha.end(), 0)) {
        const auto i = static_cast<size_t>(zero - alpha.begin());
        missing[i] = true;
        if (cells)
            cells[i] = empty;
    }
    return true;
}

std::optional<String> GdalRasterStore::WhyUnreadable() {
    const SidecarsOn sidecars;
    const bool tiff = m_dataset->GetDriver() && EQUAL(m_dataset->GetDriver()->GetDescription(), "GTiff");
    VSIStatBufL file;
    // A GeoTIFF tells where each block lies, which the file must reach. One that holds what its structure declares,
    // its blocks among it, holds every block.
    if (const std::optional<std::filesystem::path> local = tiff ? LocalFileOf(m_path) : std::nullopt;
        local && HoldsAllItDeclares(*local))
        return std::nullopt;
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
                    const char* offset = own.GetMetadataItem(Format("BLOCK_OFFSET_{}_{}", column, row).c_str(), "TIFF");
                    const char* bytes = own.GetMetadataItem(Format("BLOCK_SIZE_{}_{}", column, row).c_str(), "TIFF");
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

void GdalRasterStore::ReleaseBlocks() {
    // A store that only reads has no block to write, so flushing only frees them.
    if (m_dataset->GetAccess() == GA_ReadOnly)
        m_dataset->FlushCache(false);
}

void GdalRasterStore::Close() {
    if (m_writingBack.valid())
        m_writingBack.wait();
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
        // A .gpkg names its system in WKT 1, and a .bil in the .prj of the same words beside it.
        if (const OGRSpatialReference* reference = m_dataset->GetSpatialRef();
            reference && (EQUAL(driver->GetDescription(), "GPKG") || EQUAL(driver->GetDescription(), "EHdr")))
            RequireFirstWkt(*reference, EQUAL(driver->GetDescription(), "GPKG")
                                            ? String(".gpkg")
                                            : Format(".{}", m_target->format->extensions[0]));
        const GdalDatasetCloser source = CopySource(*m_dataset, *driver, options, watch);
        const DraftWithoutSyncs unsynced(m_target->path);
        PolledSteps steps;
        const bool streamed = m_streamed && m_streamed->Streams(watch);
        // Tiles written as their rows came were written of the raster as it was then.
        if (streamed && source.get() != m_dataset)
            throw Error(
                Format("{} cannot be written: its colours changed after its first tiles were written.", m_shown));
        GDALDataset* copy = streamed ? m_streamed->Finish(options, watch, steps)
                            : EQUAL(driver->GetDescription(), "GPKG") && source.get() == m_dataset
                                ? CopyIntoGeoPackage(*m_dataset, *driver, options, m_target->path, watch, steps)
                                : driver->CreateCopy(m_target->path.c_str(), source.get(), false, options.List(),
                                                     &PolledSteps::Ask, &steps);
        if (steps.Stopped() && copy)
            GDALClose(copy);
        steps.Rethrow();
        watch.Check(copy != nullptr);
        // A colormap that its tiles do not hold is kept beside the statistics.
        if (const char* table = options.FetchNameValue("RASTER_TABLE"); table && source->GetRasterCount() == 1 &&
                                                                        !source->GetRasterBand(1)->GetColorTable() &&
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
    if (written || m_wroteOverviewRows)
        watch.CheckOwnThreads(m_threadFailures);
    if (m_made)
        NoteWrittenWhole(m_target ? m_target->path : m_path);
}

void GdalRasterStore::MaskCells(int band, const CellWindow& window, double* cells, const GdalWatch& watch,
                                bool beneathAlpha) {
    if (const BandMask mask = MaskOf(band); mask == BandMask::None || (beneathAlpha && mask == BandMask::Alpha))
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

const RasterStoreKeeps& GdalRasterStore::Keeps() const {
    return KeepsOfDriver(m_dataset->GetDriver() ? m_dataset->GetDriver()->GetDescription() : "");
}

bool GdalRasterStore::IsGeoTiff() const {
    return m_dataset->GetDriver() && EQUAL(m_dataset->GetDriver()->GetDescription(), "GTiff");
}

GDALDataset* GdalRasterStore::DirectReadsOrOwn() {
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

String GdalRasterStore::Interleave() const {
    const char* interleave = m_dataset->GetMetadataItem("INTERLEAVE", "IMAGE_STRUCTURE");
    return interleave ? String(interleave) : String();
}

bool GdalRasterStore::CopyBlocks(GDALRasterBand& band, const CellWindow& window, int bytes, std::byte* cells,
                                 bool writing, const GdalWatch& watch) {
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
                // What lies beyond the band's edge is never read; a block within it is written over whole.
                if (width < blockColumns || height < blockRows)
                    std::fill(block.begin(), block.end(), std::byte{0});
                for (int64_t r = 0; r < height; ++r)
                    std::memcpy(block.data() + r * static_cast<int64_t>(rowBytes), first + r * window.columns * bytes,
                                static_cast<size_t>(width * bytes));
            }
            const CPLErr result = writing ? band.WriteBlock(static_cast<int>(x), static_cast<int>(y), buffer)
                                          : band.ReadBlock(static_cast<int>(x), static_cast<int>(y), buffer);
            watch.Check(result == CE_None);
            if (!whole && !writing) {
                for (int64_t r = 0; r < height; ++r)
                    std::memcpy(first + r * window.columns * bytes, block.data() + r * static_cast<int64_t>(rowBytes),
                                static_cast<size_t>(width * bytes));
            }
        }
    }
    return true;
}

bool GdalRasterStore::CopySharedBlocks(GDALRasterBand& band, int bandIndex, const CellWindow& window, int bytes,
                                       std::byte* cells, const GdalWatch& watch) {
    int blockColumns = 0, blockRows = 0;
    band.GetBlockSize(&blockColumns, &blockRows);
    const int64_t columns = band.GetXSize(), rows = band.GetYSize();
    // Tiles of a band of its own: a strip of lines or the tile of every band holds what other reads would share.
    if (bytes <= 0 || blockColumns >= columns || blockRows < 16 || window.columns <= 0 || window.rows <= 0 ||
        window.column < 0 || window.row < 0 || window.column + window.columns > columns ||
        window.row + window.rows > rows || (m_dataset->GetRasterCount() > 1 && Interleave() != "BAND"))
        return false;
    if (!m_sharedFile) {
        const String file = m_dataset->GetDescription();
        const FileStamp stamp = FileStamp::Of(file);
        constexpr int64_t c_step = int64_t{2'000'000'000};
        const int64_t now =
            std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
                .count();
        const bool settled = stamp != FileStamp{} && stamp.modified < now - c_step;
        m_sharedFile.emplace(settled ? file : String(), stamp);
    }
    if (m_sharedFile->first.empty())
        return false;
    const auto rowBytes = static_cast<size_t>(blockColumns) * static_cast<size_t>(bytes);
    SharedBlockKey key{.file = m_sharedFile->first,
                       .stamp = m_sharedFile->second,
                       .band = bandIndex,
                       .columns = static_cast<int>(columns),
                       .rows = static_cast<int>(rows)};
    const int64_t firstX = window.column / blockColumns, firstY = window.row / blockRows;
    const int64_t lastX = (window.column + window.columns - 1) / blockColumns;
    const int64_t lastY = (window.row + window.rows - 1) / blockRows;
    // Windows are read in rows from the top, one a thread, side by side: those under way fill as many rows of windows
    // as the threads take, and on many threads one more while a window of the row before is still read. The rows of
    // blocks that they reach are what the reads under way share, and the room of the rows above them is taken by those
    // below; a bound of a window's own rows for each thread would keep the rows that windows side by side share once
    // for each.
    const size_t blockBytes = rowBytes * static_cast<size_t>(blockRows);
    const int64_t windowsAcross = (columns + window.columns - 1) / window.columns;
    const int64_t windowRows = (ThreadCount() + windowsAcross - 1) / windowsAcross + (ThreadCount() > 1 ? 1 : 0);
    const int64_t blockRowsReached = (windowRows * window.rows + blockRows - 1) / blockRows + 1;
    const size_t needed = static_cast<size_t>(blockRowsReached) *
                          static_cast<size_t>((columns + blockColumns - 1) / blockColumns) * blockBytes;
    for (int64_t y = firstY; y <= lastY; ++y) {
        for (int64_t x = firstX; x <= lastX; ++x) {
            key.x = static_cast<int>(x);
            key.y = static_cast<int>(y);
            const SharedBlocks::Block block = SharedBlocks::Of(key, blockBytes, needed, [&](std::byte* decoded) {
                watch.Check(band.ReadBlock(key.x, key.y, decoded) == CE_None);
            });
            // The part of the block that the window holds, row by row.
            const int64_t c0 = std::max(window.column, x * blockColumns);
            const int64_t c1 = std::min(window.column + window.columns, (x + 1) * blockColumns);
            const int64_t r0 = std::max(window.row, y * blockRows);
            const int64_t r1 = std::min(window.row + window.rows, (y + 1) * blockRows);
            for (int64_t r = r0; r < r1; ++r)
                std::memcpy(cells + ((r - window.row) * window.columns + (c0 - window.column)) * bytes,
                            block.get() + static_cast<size_t>(r - y * blockRows) * rowBytes +
                                static_cast<size_t>((c0 - x * blockColumns) * bytes),
                            static_cast<size_t>((c1 - c0) * bytes));
        }
    }
    return true;
}

void GdalRasterStore::StartWritingBack(uint64_t bytes, const String& path) {
    m_unsentBytes += bytes;
    if (m_unsentBytes < c_writtenBackBytes)
        return;
    m_unsentBytes = 0;
    // The file system takes its time over it on the thread that asks, which would be the one that writes the blocks.
    // What one under way leaves out goes with the next.
    if (m_writingBack.valid()) {
        if (m_writingBack.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
            return;
        m_writingBack.get();
    }
    std::error_code unreadable;
    if (!std::filesystem::is_regular_file(path, unreadable))
        return;
    m_writingBack = std::async(std::launch::async, [path] {
        try {
            File(path, File::Mode::Read).StartSync();
        } catch (const std::exception&) {
            // Only a hint: the sync before the file takes its place does it all.
        }
    });
}

GDALRasterBand& GdalRasterStore::Band(int band) {
    GDALRasterBand* gdalBand = m_dataset->GetRasterBand(band + 1);
    if (!gdalBand)
        throw Error(Format("{} has no band {}.", m_path, band + 1));
    return *gdalBand;
}

void GdalRasterStore::FindLinesBefore(int band, int64_t row, const GdalWatch& watch) {
    if (m_linesFound >= row || !m_dataset->GetDriver())
        return;
    const StringView driver = m_dataset->GetDriver()->GetDescription();
    if (driver != "AAIGrid" && driver != "GRASSASCIIGrid" && driver != "ISG") {
        m_linesFound = row;
        return;
    }
    double cell = 0;
    for (; m_linesFound < row; ++m_linesFound)
        watch.Check(Band(band).RasterIO(GF_Read, 0, static_cast<int>(m_linesFound), 1, 1, &cell, 1, 1, GDT_Float64, 0,
                                        0, nullptr) == CE_None);
}

}  // namespace kessaline
