#pragma once

#include <functional>
#include <future>
#include <map>

#include <gdal_priv.h>
#include <gdal_rat.h>

#include "host/data/files/http.h"
#include "host/data/gdal/ogr.h"
#include "host/data/raster/gdal/gdal_raster_support.h"
#include "host/data/raster/gdal/idle_handles.h"
#include "host/data/raster/gdal/streamed_geopackage.h"
#include "host/data/raster/raster_dataset.h"
#include "host/data/raster/raster_keeps.h"
#include "host/data/raster/sensor_model.h"
#include "platform/parallel.h"

namespace kessaline::gdal_rasters {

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

    bool KeepsStatisticsAsWritten() override;

    ~GdalRasterStore() override;

    RasterShape Shape() override;

    String SystemWkt() override;

    String System();
    /// Of a new raster that was given the system `wkt`, as a GeoTIFF's keys where `asKeys`: `System` as the format
    /// library gives it back, read once for all the rasters of a run that are given it, such as the pieces of a split.
    void KnowGivenSystem(const String& wkt, bool asKeys);

    void MarkMade() { m_made = true; }
    /// Keeps `learning`, which `LearnSystemOfKeysAhead` gave, to be waited for when the store goes.
    void LearnSystemAhead(std::future<void> learning) { m_systemAhead = std::move(learning); }

    void UseLogin(std::optional<ServerLogin> login) { m_login = std::move(login); }

    /// Of a store opened only to be read: as it closes, its handle goes to `handles` for the next store of the file,
    /// with the system read through it, where nothing was changed through it that the format library would write as
    /// it closes (`IdleHandles`).
    void LeaveIdleIn(std::shared_ptr<IdleHandles> handles, HandleStamps stamps, bool cellsOnly);
    /// Of a store of an idle handle: the system that a store before it read through it.
    void KnowReadSystem(std::optional<String> system) { m_system = std::move(system); }

    void Read(int band, const CellWindow& window, double* cells) override;
    void ReadBeneathAlpha(int band, const CellWindow& window, double* cells) override;

    void Write(int band, const CellWindow& window, const double* cells) override;

    bool ReadStored(int band, const CellWindow& window, PixelType type, void* cells) override;

    void WriteStored(int band, const CellWindow& window, PixelType type, const void* cells) override;

    void Warp(int band, const CellWindow& window, const CellMapping& mapping, StringView resampling, double* cells,
              std::vector<bool>& missing) override;

    bool WarpStored(int band, const CellWindow& window, const CellMapping& mapping, StringView resampling,
                    PixelType type, void* cells, std::vector<bool>& missing) override;

    /// Warps into doubles, or, where `stored` and the band's cells are of up to 16 bits, into cells of that type.
    bool WarpInto(int band, const CellWindow& window, const CellMapping& mapping, StringView resampling,
                  std::optional<PixelType> stored, void* out, std::vector<bool>& missing);

    /// Fills the pyramids of a signed byte band, made empty, by `method` from its cells offset by 128, then takes the
    /// offset back off their bytes.
    CPLErr BuildSignedOverviews(int band, const String& method, GDALProgressFunc progress, void* state);

    /// A virtual band of `type` over a band of the file, as `source` (elements of a complex source) reads it.
    GDALDataset* VirtualBand(int band, StringView type, StringView source, std::optional<double> noData);

    /// A virtual 16-bit band over a signed byte band's file, its bytes read as -128 to 127; where some value beside
    /// the band's NoData has no data, it reads as that value, which is the view's NoData.
    GDALDataset* SignedView(int band, std::optional<double> noData, std::optional<double> ignored);

    std::optional<BandStatistics> GetStatistics(int band) override;

    std::optional<Histogram> GetHistogram(int band) override;

    void SetStatistics(int band, const BandStatistics& statistics, const std::optional<Histogram>& histogram) override;

    void SetNoData(int band, std::optional<double> value) override;

    std::optional<std::vector<ColormapEntry>> GetColormap(int band) override;

    void SetColormap(int band, const std::vector<ColormapEntry>& entries) override;

    /// Writes `entries` into the .clr beside the raster's folder, or removes it where there are none.
    void WriteColoursBeside(const std::vector<ColormapEntry>& entries) const;

    /// Where the format library refuses a colormap, some of its formats without a word.
    [[noreturn]] void RefuseColormapChange(const GdalWatch& watch, bool removing) const;

    ValueScaling GetScaling(int band) override;

    ValueScaling GetScaleAndOffset(int band) override;

    void SetScaling(int band, const ValueScaling& scaling) override;

    std::optional<RasterValueTable> GetAttributeTable(int band) override;

    /// The names that a band gives its values, as an ENVI header names its classes, as a table of a row for each
    /// value, by its position, and a field of names; none where it names none.
    std::optional<RasterValueTable> ClassNamesOf(int band);

    static constexpr StringView c_classNameField = "Class_Name";

    /// The format library's table of `values`, without the fields of colours where `withoutColours`.
    static std::unique_ptr<GDALDefaultRasterAttributeTable> GdalTableOf(const RasterValueTable& values,
                                                                        bool withoutColours);

    void SetAttributeTable(int band, const RasterValueTable& values) override;

    void SetClassNames(int band, const RasterValueTable& values);

    void AddTextColumn(int band, const String& name, int width,
                       const std::function<String(double value)>& textOf) override;

    std::map<String, String> Metadata() override;

    bool TellsOfItsFile(StringView key) override;

    std::shared_ptr<const RpcModel> Rpc() override;

    void SetSpatialReference(const String& wkt) override;

    std::optional<String> WhyUnreadable() override;

    void ReleaseBlocks() override;

    std::optional<GeoTransform> GetGeoTransform() override;

    void SetGeoTransform(const GeoTransform& transform) override;

    std::vector<GroundControlPoint> GroundControlPoints() override;

    String GroundControlWkt() override;

    void SetGroundControlPoints(const std::vector<GroundControlPoint>& points, const String& wkt) override;

    std::vector<std::pair<String, String>> Subdatasets() override;

    String BandName(int band) override;

    String BandRole(int band) override;

    void SetBandRole(int band, StringView role) override;

    BandMask MaskOf(int band) override;

    int64_t MaskedCells(int band) override;

    bool WriteMask(const CellWindow& window, const uint8_t* valid) override;

    int StoredBits(int band) override;

    std::map<String, String> DomainItems(StringView domain) override;

    void SetDomainItems(StringView domain, const std::map<String, String>& items) override;

    std::map<String, String> BandMetadata(int band) override;

    void SetBandName(int band, const String& name) override;

    void SetBandMetadata(int band, const String& key, const String& value) override;

    void SetMetadata(const String& key, const String& value) override;

    bool TakesPyramids() override;

    void BuildOverviews(std::span<const int> factors, StringView resampling, StringView compression,
                        const Poll& poll) override;

    bool WritesOverviewRows() override;
    bool KeepsPyramidsWithin() override;
    bool LaidOutForParts() override;
    bool LayOutForParts(const Poll& poll) override;

    void WriteOverviewRows(int band, int overview, int64_t row, int64_t rows, PixelType type,
                           const void* cells) override;

    std::unique_ptr<RasterStore> OpenOverview(int overview) override;

    void Close() override;

    void Abandon() override;

    void ReserveBlocks() { m_reserved = gdal_rasters::ReserveBlocks(*m_dataset, m_path) > 0; }

    /// Of a store for a GeoPackage made with `streamed`'s dataset: the tiles are written as the rows come.
    void StreamInto(std::unique_ptr<StreamedGeoPackage> streamed) { m_streamed = std::move(streamed); }

private:
    /// Gives the cells of the window that the dataset's mask marks as without data as NaN.
    /// Makes the cells that the band's mask marks NaN: that of the dataset, and its alpha band's unless `beneathAlpha`.
    void MaskCells(int band, const CellWindow& window, double* cells, const GdalWatch& watch,
                   bool beneathAlpha = false);
    void ReadCells(int band, const CellWindow& window, double* cells, bool beneathAlpha);
    /// Tells the run, once, that the band's complex cells are read as their real parts, where it holds such cells.
    void SayRealPartsRead(int band);

    /// What the format of the dataset keeps, as its driver writes it.
    const RasterStoreKeeps& Keeps() const;

    bool IsGeoTiff() const;

    /// What a warp reads its cells from. The warper reads the box of cells that each part needs once; through the
    /// blocks of the cache, every thread's handle read and copied the whole lines of each box again, as often as twenty
    /// times each line of a raster round a pole. A GeoTIFF without compression that is only read is read through a
    /// second handle, straight from the file into the warper's buffer, the columns that a box needs alone.
    GDALDataset* DirectReadsOrOwn();

    String Interleave() const;

    /// Reads or writes a window that starts at a block's corner and ends at a block's far edge or the band's, block by
    /// block, straight between the file and `cells` (of `bytes` each, in rows of the window), past the blocks that the
    /// format library keeps in memory. False, with nothing done, for any other window, or where the library holds one
    /// of its blocks in memory, which would be older or newer than the file.
    bool CopyBlocks(GDALRasterBand& band, const CellWindow& window, int bytes, std::byte* cells, bool writing,
                    const GdalWatch& watch);

    /// Reads a window of a tiled band of a file only being read from the blocks that every thread's handle shares
    /// (`SharedBlocks`), each decoded once while it is kept. False, with nothing read, where the file is not such a
    /// one, or was changed too lately to tell a change after it by its stamp.
    bool CopySharedBlocks(GDALRasterBand& band, int bandIndex, const CellWindow& window, int bytes, std::byte* cells,
                          const GdalWatch& watch);

    GDALRasterBand& Band(int band);

    /// Counts blocks written straight into the file, and sets what has been written on its way to the disk at every
    /// `c_writtenBackBytes`, so that the sync before the raster takes its place waits only for the last of them.
    void StartWritingBack(uint64_t bytes, const String& path);

    /// Where the statistics of a raster in a GeoPackage are kept; none for other formats.
    std::optional<GeoPackageStatistics> KeptStatistics() const;

    /// From the histogram: the centres of the bin that holds the middle cell and of the fullest bin; of whole numbers,
    /// the whole number in the bin nearest its centre, which a bin narrower than 1 that holds cells holds alone.
    static void SetMedianAndMode(GDALRasterBand& band, const Histogram& histogram);

    static RasterTableField::Role RoleOf(GDALRATFieldUsage usage);

    static GDALRATFieldUsage UsageOf(RasterTableField::Role role);

    static int FindColumn(GDALRasterAttributeTable& table, StringView name);

    /// GDAL finds a line of an ASCII grid by reading the lines before it, once for each earlier line that it has not
    /// found yet, so that a line beyond the end of a file cut short takes it twice as long as the line before, without
    /// end. The lines before a window are read in their order first: each is found once, and a cut where it is.
    void FindLinesBefore(int band, int64_t row, const GdalWatch& watch);

    GDALDataset* m_dataset;
    static constexpr const char* c_directReads = "GTIFF_DIRECT_IO";
    /// `DirectReadsOrOwn`'s handle, and whether it has been looked for.
    std::unique_ptr<GDALDataset, void (*)(GDALDataset*)> m_direct{nullptr,
                                                                  [](GDALDataset* dataset) { GDALClose(dataset); }};
    bool m_directTried = false;
    bool m_saidRealParts = false;
    /// Of a netCDF file, its header and the name of its variable, once asked which items tell of the file.
    std::optional<std::pair<std::map<String, String>, String>> m_netcdfHeader;
    /// The file and its stamp by which `CopySharedBlocks` shares its blocks, once looked for; no file where they are
    /// not shared.
    std::optional<std::pair<String, FileStamp>> m_sharedFile;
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
    static constexpr uint64_t c_writtenBackBytes = uint64_t{8} << 20;
    /// Written by `CopyBlocks` since the last `StartWritingBack` that set them going.
    uint64_t m_unsentBytes = 0;
    /// The rows given to `WriteOverviewRows` of each band and level that fill no row of the level's blocks yet, by
    /// band and level.
    std::map<std::pair<int, int>, std::vector<std::byte>> m_overviewRows;
    /// Whether `WriteOverviewRows` wrote blocks, which GDAL may compress on threads of its own.
    bool m_wroteOverviewRows = false;
    /// The last setting of written blocks on their way to the disk (`StartWritingBack`), under way on a thread of its
    /// own; waited for as the store closes.
    std::future<void> m_writingBack;
    /// What `GdalThreadFailures` gave as the store was opened.
    uint64_t m_threadFailures = GdalThreadFailures();
    /// Its coordinate system, once read, until one is set: the shape and what a copy kept of it read it each.
    std::optional<String> m_system;
    /// Whether it was made by `Create`, so that the file is whole once closed.
    bool m_made = false;
    /// What learns the system of the keys that it will store, while its cells are written.
    std::future<void> m_systemAhead;
    /// The ENVI header from which the colours of its classes go once the raster is closed.
    std::optional<String> m_headerWithoutColours;
    /// Where its handle goes as it closes (`LeaveIdleIn`).
    std::shared_ptr<IdleHandles> m_idleHandles;
    HandleStamps m_stamps;
    bool m_cellsOnly = false;
    /// Where the cells of a new raster of a GeoPackage go as they are written, in place of a scratch file.
    std::unique_ptr<StreamedGeoPackage> m_streamed;
};

}  // namespace kessaline::gdal_rasters
