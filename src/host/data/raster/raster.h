#pragma once

#include <map>
#include <thread>

#include "host/data/raster/raster_dataset.h"
#include "host/geometry/predicates.h"

namespace kessaline {

enum class Resampling { Nearest, Bilinear, Cubic, Majority };

/// NEAREST, BILINEAR, CUBIC and MAJORITY, in any case.
std::optional<Resampling> ResamplingOfKeyword(StringView keyword);
StringView KeywordOf(Resampling resampling);

/// Cells with data whose values change as they go into cells of a type that does not hold every value of their own:
/// how many, and the first seen, as it was and as it is kept.
struct ChangedCells {
    int64_t count = 0;
    double before = 0, after = 0;
    /// The least and the greatest of them, as they were.
    double lowest = 0, highest = 0;
    /// The type of the first seen, as it was.
    PixelType from = PixelType::U8;

    void Note(double value, double kept, PixelType type) {
        if (count++ == 0) {
            before = lowest = highest = value;
            after = kept;
            from = type;
        }
        lowest = std::min(lowest, value);
        highest = std::max(highest, value);
    }
    void Add(const ChangedCells& other);
};

/// A value as a cell of the type keeps it: whole numbers rounded and within the type's range, 32-bit reals rounded to
/// the nearest; infinities and values that are no number stay so in reals.
double KeptAs(double value, PixelType type);
/// Says that the output keeps the cells that changed as they went into cells of `type`, with one of them.
String ConvertedCellsText(StringView output, const ChangedCells& changed, PixelType type);

/// The cells that a raster stores beneath the values that every reader reads of it, where its format applies a scale
/// and offset as it is read (a .gpkg's coverage of 16-bit cells): their type, that scale and offset, with the unit of
/// the values, and the cell that has no data.
struct CellsBeneath {
    PixelType type = PixelType::U16;
    ValueScaling scaling;
    std::optional<double> noData;
};
/// Of `dataset`, where its values are so read; none where they are its cells.
std::optional<CellsBeneath> CellsBeneathValues(const RasterDataset& dataset);

/// Where a view shows its sources once their georeference has changed: a map from where a place lies in the sources
/// to where the view shows it, and back. Each gives false for a point that has no image.
class RasterPlacement {
public:
    virtual ~RasterPlacement() = default;
    virtual bool ToView(WKSPoint& point) const = 0;
    virtual bool ToSource(WKSPoint& point) const = 0;
    /// `ToSource` of each point, in place, and NaN for one that has no image. A placement that maps many points at
    /// once in less time than as many by themselves does so here.
    virtual void ToSourceEach(std::span<WKSPoint> points) const {
        for (WKSPoint& point : points) {
            if (!IsFinite(point) || !ToSource(point) || !IsFinite(point))
                point = {c_nan, c_nan};
        }
    }
};

/// A raster as it is to be read: bands of datasets, on a grid of its own, in a pixel type of its own, with NoData,
/// resampling and a linear stretch for each band. Nothing is read until a `RasterReader` asks. A cheap value.
class Raster {
public:
    /// All bands of the dataset, where they lie: on its own grid, or on a grid of the same cell count along the
    /// diagonal over the cells of a turned one (see `RasterShape::turned`), which are placed by its geotransform.
    explicit Raster(const RasterDataset& dataset);
    /// All bands of the dataset, on its own grid, also when it is turned.
    static Raster AsStored(const RasterDataset& dataset);
    /// The bands of each in turn, on the grid of the first.
    static Raster Composite(std::span<const Raster> rasters);

    const RasterGrid& Grid() const { return m_grid; }
    int BandCount() const { return static_cast<int>(m_bands.size()); }
    PixelType GetPixelType() const { return m_pixelType; }
    std::optional<double> NoData() const { return m_noData; }
    /// The NoData of one band: its source's own where the sources of the view's bands have different ones, which a
    /// copy keeps where its format keeps one for each band; else the view's.
    std::optional<double> NoDataOf(int band) const {
        return m_bandNoData.empty() ? m_noData : m_bandNoData.at(static_cast<size_t>(band));
    }
    const SpatialReference& GetSpatialReference() const { return m_reference; }
    Resampling GetResampling() const { return m_resampling; }
    /// The dataset of the first band.
    const RasterDataset& Dataset() const { return m_bands.front().dataset; }

    void SetPixelType(PixelType type) { m_pixelType = type; }
    /// The value that cells with no data get; none leaves them 0.
    void SetNoData(std::optional<double> value) {
        m_noData = value;
        m_bandNoData.clear();
    }
    /// Whether the cells that the view leaves empty, beyond its sources or outside its clip shape, need a NoData of
    /// their own where it has none. `SaveRaster` then takes a value that no cell with data holds; `keepType` keeps the
    /// pixel type that the user set where every value of it is held.
    void NeedNoData(bool keepType = false) { m_needsNoData = keepType ? NoDataNeed::KeepType : NoDataNeed::AnyType; }
    void SetResampling(Resampling resampling) { m_resampling = resampling; }
    /// The system that the view's grid is in.
    void SetSpatialReference(const SpatialReference& reference) { m_reference = reference; }
    /// Reads the sources on another grid; cells beyond them have no data.
    void SetGrid(const RasterGrid& grid) { m_grid = grid; }
    /// A source of the same cell size whose cells lie within this fraction of a cell of the grid's is read cell for
    /// cell, as if it were aligned.
    void SetAlignmentTolerance(double fraction) { m_alignmentTolerance = fraction; }
    /// Keeps only these bands, counted from 0.
    void SelectBands(std::span<const int> bands);
    /// Maps the values of a band from one range to another, as a linear stretch does, and clamps them to the second.
    void Stretch(int band, PixelRange from, PixelRange to);
    /// Source cells of this value have no data, in every band, as if it were their NoData.
    void IgnoreValue(std::optional<double> value) { m_ignored = value; }
    /// Source cells of this value have no data in the band, counted from 0, in place of the value for every band.
    void IgnoreValueOfBand(int band, std::optional<double> value) {
        m_bands.at(static_cast<size_t>(band)).ignored = value;
    }
    /// Cells with data whose value, as the view gives it, is its NoData move one value up (`step` 1) or down (-1), to
    /// the next real for reals, so that they keep their data; 0 leaves them.
    void MoveDataOffNoData(int step) { m_offNoData = step; }
    /// A view of one band through its colormap: three 8-bit bands with the red, green and blue of each value's entry.
    /// A value without an entry has no data.
    static Raster ColormapToRgb(const Raster& raster, const std::vector<ColormapEntry>& colormap);

    /// Cuts the grid to the extent, at the cell size, keeping the cell edges of the grid where the cell size stays;
    /// either may be absent. Cells are taken whole where the extent cuts them (GDAL's rule).
    void SetClipArea(const std::optional<WKSEnvelope>& extent, std::optional<double> cellSize);
    /// Where the sources are shown, when not where they lie; null for where they lie. `tolerance` is how far, in
    /// cells, the view's cells may lie from where the placement maps them, so that not every one is mapped. Cells are
    /// then resampled by the format library's warper, and MAJORITY counts the source cells that a cell's moved outline
    /// covers.
    const std::shared_ptr<const RasterPlacement>& Placement() const { return m_placement; }
    void SetPlacement(std::shared_ptr<const RasterPlacement> placement, double tolerance = 0) {
        m_placement = std::move(placement);
        m_tolerance = tolerance;
    }
    double PlacementTolerance() const { return m_tolerance; }
    /// Moves the grid's edges onto the cell edges of `snap`, by less than a cell.
    void SnapTo(const RasterGrid& snap);
    /// Cells whose centres lie outside the polygon, which is in the view's system, have no data; none keeps them all.
    void SetClipShape(std::shared_ptr<const PointLocator> polygon) { m_clipShape = std::move(polygon); }

    /// The colormap and attribute table of a band's source, where its values reach the view unchanged.
    std::optional<std::vector<ColormapEntry>> SourceColormap(int band) const;
    std::optional<RasterValueTable> SourceAttributeTable(int band) const;
    /// Both, from one opening of the source.
    struct SourceTables {
        std::optional<std::vector<ColormapEntry>> colormap;
        std::optional<RasterValueTable> attributeTable;
        ValueScaling scaling;
        /// The band's name and the items of its header, which a copy keeps.
        String name;
        std::map<String, String> items;
        /// What the band stands for, as `RasterStore::BandRole` tags it.
        String role;
    };
    SourceTables SourceTablesOf(int band) const;
    /// The same without the unit of the scaling, for reads on all threads: a format may find the unit only in the
    /// source's coordinate system, which the format library builds for each thread anew. `SourceUnitOf` gives it,
    /// read once on one thread.
    SourceTables SourceTablesWithoutUnitOf(int band) const;
    String SourceUnitOf(int band) const;
    /// Reads what `SourceTablesOf` gives of the sources of its bands once, for this view and the views made from it,
    /// which then need not open their sources again for it: for a run that writes many pieces of one view, whose
    /// sources do not change meanwhile.
    void KeepSourceTables();
    /// Lets this view and the views made from it share the handles that read the cells of their sources: a reader
    /// that is done leaves its handles open for the next, so that a run that writes many pieces of one view opens each
    /// source once for each thread that reads it at a time, not once for each piece, whose sources do not change
    /// meanwhile. The handles close with the last of these views and their readers.
    void ShareSourceHandles();
    /// Whether a band is its source's transparency, its values unchanged.
    bool IsSourceAlpha(int band) const;
    /// Whether it is, and the colours beside it in its source are premultiplied by it, which a copy keeps.
    bool IsSourcePremultipliedAlpha(int band) const {
        return IsSourceAlpha(band) && m_bands.at(static_cast<size_t>(band)).dataset.Shape().alphaPremultiplied;
    }
    /// Says what classes of a band's source, its colormap and attribute table, the view does not keep as its
    /// resampling makes values between them, as bilinear and cubic resampling do where the source is not read cell
    /// for cell; empty where it keeps them or the source has none.
    String ClassesLostByResampling(int band, StringView output) const;
    /// Whether the centres of some cells of the grid lie beyond the source of a band, where they have no data. A placed
    /// view, a turned raster's or a moved one's, is asked where the placement takes the cells along its grid's edges.
    bool ReachesBeyondSources() const;
    /// Whether a mask of the whole dataset marks cells of a band's source as without data, beyond its NoData, or its
    /// transparency hides them (`AlphaMaskOf`): those cells have none in the view either.
    bool MasksSources() const;
    /// The cells that a source's alpha band makes transparent have no data in the view's other bands of that source,
    /// also where the view carries the alpha band itself, as a function that computes with the cells does.
    void TakeAlphaAsMask() { m_alphaMasks = true; }
    /// The type of the complex cells that every band of it shows as its source holds them
    /// (`RasterShape::complexCells`), where it only moves them: each of its cells is one of its source's, read cell for
    /// cell or by NEAREST, or has no data, and none is computed with. None where a band's source holds none, or where
    /// the view computes.
    std::optional<PixelType> ComplexCells() const;
    /// Whether its last band is its source's transparency: cells beyond the sources are 0 in it, and so transparent,
    /// without a NoData of their own.
    bool CarriesAlpha() const;
    /// The view, reading the NoData of its sources as data: what its reads miss is what the masks of the sources mark
    /// and what lies beyond them.
    Raster ReadingMaskAlone() const {
        Raster alone = *this;
        alone.m_readsMaskAlone = true;
        return alone;
    }
    /// What a copy of the view means to keep of its sources beside its cells and their tables (see
    /// `RasterWriteOptions::meant`).
    std::shared_ptr<const RasterInventory> MeantOfSources() const;
    /// Whether the view shows the cells of one source as they lie, unchanged, where the source's cells stand for
    /// points at their centres (AREA_OR_POINT=Point), which a copy then keeps.
    bool ShowsPointCellsOfItsSource() const;
    /// The items of the header of the one source of a view's bands, such as the kind of its values (DataType: GENERIC,
    /// THEMATIC, ...) or the systems that a shift grid shifts between, where the view shows its values unchanged,
    /// which a copy then keeps; none elsewhere. Those that tell of the source's file, or of where its cells lie, are
    /// left out.
    std::map<String, String> HeaderItemsOfItsSource() const;
    /// The items of a store's header that a copy of its raster keeps: those that tell of its file, or of where its
    /// cells lie, are left out.
    static std::map<String, String> CarriedHeaderItems(RasterStore& store);

private:
    friend class RasterReader;

    /// The handles of `ShareSourceHandles` that no reader holds, by the storage path of their source.
    class SourceHandles;

    Raster() = default;

    /// Values by the whole number that they round to, from `first`; NaN where there is none.
    struct Lookup {
        int64_t first = 0;
        std::vector<double> values;
    };

    struct Band {
        RasterDataset dataset;
        int index = 0;
        std::shared_ptr<const Lookup> lookup;
        std::optional<std::pair<PixelRange, PixelRange>> stretch;
        std::optional<double> ignored;
    };

    enum class NoDataNeed { None, AnyType, KeepType };

    /// The value whose source cells have no data in the band.
    std::optional<double> IgnoredOf(const Band& band) const { return band.ignored ? band.ignored : m_ignored; }
    /// Forgets the bands' own NoData where they are all the same.
    void KeepBandNoData();

    /// Whether the band's values reach the view unchanged.
    bool ShowsSourceValues(const Band& band) const;
    /// The alpha band of the band's source where its transparency hides cells of the band: where the view leaves that
    /// alpha band out, or takes it as a mask (`TakeAlphaAsMask`). A view that carries it keeps the transparency in it,
    /// but where it interpolates, the band's cells, and the alpha band's own, that the alpha hides weigh nothing.
    std::optional<int> AlphaMaskOf(const Band& band) const;
    /// Whether a mask of the output, one for all its bands, stands for what the sources' masks hide: where every band
    /// comes from one source, whose cells without data a stretch of their values does not change.
    bool MaskFitsEveryBand() const;
    /// Whether the view carries the alpha band of the band's source as its own last band, its values unchanged.
    bool CarriesAlphaOf(const Band& band) const;
    /// Whether the view's resampling makes values of the band that its source does not hold.
    bool Interpolates(const Band& band) const;
    /// Whether the cells of a source on this grid are read cell for cell, as if aligned with the view's.
    bool ReadsCellForCell(const RasterGrid& source) const;
    SourceTables ReadSourceTables(int band, bool withUnit) const;
    /// Whether the view's type may change the values of a band as they are, as it does not hold every value of its
    /// source's.
    bool Converts(const Band& band) const;
    friend RasterDataset SaveRaster(const Raster&, StringView, const RasterWriteOptions&, const Poll&);

    /// The view with the NoData that `NeedNoData` asks for, taken as `SaveRaster` says. Where `tentatively`, a moved
    /// view whose first windows leave the top value free takes it unread beyond them (`m_tentativeNoData`).
    Raster WithFreeNoData(StringView path, const RasterWriteOptions& options, const Poll& poll,
                          bool tentatively = false) const;
    /// `SaveRaster` of a view whose NoData is chosen.
    static RasterDataset SaveAsChosen(const Raster& raster, StringView path, const RasterWriteOptions& options,
                                      const Poll& poll);

    std::vector<Band> m_bands;
    /// By the storage path of a source and its band (`KeepSourceTables`).
    std::shared_ptr<const std::map<std::pair<String, int>, SourceTables>> m_keptTables;
    /// What `MeantOfSources` reads of each band of a source, by the same key, once `KeepSourceTables` has read it:
    /// what the band stands for, how its cells without data are marked and the bits stored of each cell.
    struct SourceParts {
        String role;
        BandMask mask = BandMask::None;
        int bits = 0;
    };
    std::shared_ptr<const std::map<std::pair<String, int>, SourceParts>> m_keptParts;
    /// What places the cells of the first band's source, where `KeepSourceTables` read it: its sensor model, the
    /// arrays of their places and its control points with the system of their ground.
    struct PlacingParts {
        /// The storage path of the source.
        String source;
        std::map<String, String> rpc, geolocation;
        std::vector<GroundControlPoint> points;
        String wkt;
    };
    std::shared_ptr<const PlacingParts> m_keptPlacing;
    /// The same, of the source `dataset` through its `store`.
    static PlacingParts PlacingPartsOf(const RasterDataset& dataset, RasterStore& store);
    std::shared_ptr<SourceHandles> m_sourceHandles;
    RasterGrid m_grid;
    PixelType m_pixelType = PixelType::U8;
    std::optional<double> m_noData;
    /// Each band's NoData, where they differ (`NoDataOf`); empty where every band has `m_noData`.
    std::vector<std::optional<double>> m_bandNoData;
    std::optional<double> m_ignored;
    int m_offNoData = 0;
    SpatialReference m_reference;
    Resampling m_resampling = Resampling::Nearest;
    double m_alignmentTolerance = 0;
    std::shared_ptr<const RasterPlacement> m_placement;
    double m_tolerance = 0;
    std::shared_ptr<const PointLocator> m_clipShape;
    NoDataNeed m_needsNoData = NoDataNeed::None;
    /// The NoData was taken before every cell was seen: a reader that meets it in a cell with data says so.
    bool m_tentativeNoData = false;
    /// Whether its cells without data, which a mask of its sources marks, are written as a mask of the output: where
    /// no value is free to be their NoData, and where the sources have a NoData of their own beside the mask, which
    /// that NoData alone would not tell apart from it.
    bool m_writesMask = false;
    /// Whether its reads leave the NoData of the sources as data, so that what they miss is what the masks of the
    /// sources mark and what lies beyond them: the output's mask, where it is written beside a NoData.
    bool m_readsMaskAlone = false;
    bool m_alphaMasks = false;
};

/// Reads the cells of a view, for one thread at a time.
class RasterReader {
public:
    explicit RasterReader(const Raster& raster) : RasterReader(raster, std::make_shared<std::vector<double>>()) {}
    /// Readers that one thread uses in turn may share the memory into which they read their sources.
    RasterReader(const Raster& raster, std::shared_ptr<std::vector<double>> scratch)
        : m_raster(raster), m_handles(raster.m_sourceHandles), m_source(std::move(scratch)) {}
    RasterReader(const RasterReader&) = delete;
    RasterReader& operator=(const RasterReader&) = delete;
    ~RasterReader();

    /// Leaves the handles that read the cells of its sources to the view's shared handles (`ShareSourceHandles`),
    /// where it shares them, for the next reader: a reader kept for another window need not hold on to every source
    /// that it read before.
    void LeaveCellHandles();

    /// Cells of the view's grid, in rows of `window.columns`; those with no data hold the view's NoData, or 0 (but for
    /// cells that are not a number, which stay so in a view of reals without NoData).
    void Read(int band, const CellWindow& window, double* cells);
    /// Whether the last `Read` found no data in a cell, by the cell's position in the window.
    const std::vector<bool>& Missing() const { return m_missing; }
    /// Whether a cell with data read so far holds the view's tentative NoData (`Raster::WithFreeNoData`).
    bool MetNoData() const { return m_metNoData; }
    /// Where the window shows the cells of a band's source as they are stored, in `type`: cell for cell, wholly
    /// within the source, in a pixel type that holds every value of it, with the source's NoData (or the source
    /// without any, and for reals the view too) and nothing else that changes a value. Reads them so, as `Read` would
    /// give them, and returns true; else reads nothing and returns false. `Missing` is then not kept. Where the view
    /// resamples the band on a grid of its own, of whole numbers, every cell with data: the cells that `Read` gives,
    /// each rounded to `type` as a view of that type rounds it, so that what stores them need not take them as values.
    bool ReadStored(int band, const CellWindow& window, PixelType type, void* cells);
    /// The cells with data that `Read` has given changed by the view's type, where it does not hold every value of a
    /// band's source (see `Raster::SetPixelType`), since the reader was made.
    const ChangedCells& Converted() const { return m_converted; }

private:
    /// `ReadStored` of complex cells (`Raster::ComplexCells`).
    bool ReadComplexStored(int band, const CellWindow& window, PixelType type, void* cells);
    /// `ReadStored` of a view that resamples the band.
    bool ReadResampledStored(int band, const CellWindow& window, PixelType type, void* cells);
    /// Where the band's source is read cell for cell: the view's column and row of its first cell.
    std::optional<std::pair<int64_t, int64_t>> AlignedOffset(const RasterGrid& source) const;
    RasterStore& StoreOf(const RasterDataset& dataset);
    /// For reading cells, whose band settings come from the dataset, which read them when it was opened.
    RasterStore& CellStoreOf(const RasterDataset& dataset);
    /// The cells of a window of the band's source, NaN where they have no data by its mask or transparency.
    void ReadSource(RasterStore& store, const Raster::Band& band, const CellWindow& window, double* cells);
    /// Cells of a view whose sources have moved.
    void ReadPlaced(int band, const CellWindow& window, double* cells);
    /// Those that the warper resamples, as doubles or, where `stored`, as cells of that type where it warps them so.
    bool WarpPlaced(int band, const CellWindow& window, std::optional<PixelType> stored, void* cells);
    /// `ReadStored` of a moved view whose cells the warper gives as stored, with the view's NoData where they have
    /// none; nothing where it gives none so.
    std::optional<bool> ReadWarpedStored(int band, const CellWindow& window, PixelType type, void* cells);
    /// Marks the cells of the window whose centres lie outside the polygon as missing.
    void MaskOutside(const PointLocator& polygon, const RasterGrid& view, const CellWindow& window);

    /// What the warps of a moved view's band keep of its source: the columns after which its cells come round (0
    /// for none), and its landmarks (`CellMapping`).
    struct PlacedBand {
        double period = 0;
        std::shared_ptr<const std::vector<CellLandmark>> landmarks;
    };
    const PlacedBand& PlacedBandOf(int band);

    const Raster& m_raster;
    std::map<String, std::unique_ptr<RasterStore>> m_stores, m_cellStores;
    /// Where the cell stores come from and go back to, where the view shares them.
    std::shared_ptr<Raster::SourceHandles> m_handles;
    std::shared_ptr<std::vector<double>> m_source;
    /// The transparency of the window that `ReadSource` reads last.
    std::vector<double> m_alpha;
    std::vector<bool> m_missing;
    /// Whether the last `Read` found no data in any cell.
    bool m_anyMissing = false;
    bool m_metNoData = false;
    /// The cells of the strip that `ReadResampledStored` reads, kept for the next, and not filled beforehand.
    std::unique_ptr<double[]> m_strip;
    size_t m_stripCells = 0;
    /// The band and window of a moved view whose cells, in `m_strip`, `ReadResampledStored` read and could not give
    /// as stored: the `Read` of them that follows takes them as they are, as the warper's cost them once.
    std::optional<std::pair<int, CellWindow>> m_warped;
    ChangedCells m_converted;
    std::map<int, PlacedBand> m_placedBands;
};

/// Readers of one view for the threads that read it, each used by one thread at a time.
class RasterReaderPool {
public:
    explicit RasterReaderPool(const Raster& raster) : m_raster(raster) {}

    /// The reader that this thread gave last where it is free, so that what it keeps of the cells it read serves
    /// the thread's next window; else any.
    std::unique_ptr<RasterReader> Take();
    void Give(std::unique_ptr<RasterReader> reader);
    /// What the readers given back found changed by the view's type (`RasterReader::Converted`), added up.
    ChangedCells Converted();

private:
    const Raster& m_raster;
    std::mutex m_mutex;
    std::vector<std::pair<std::thread::id, std::unique_ptr<RasterReader>>> m_free;
};

/// The bilinear resampling of a window of a view's grid from the cells of a source on another, weighed as a
/// `RasterReader` with bilinear resampling weighs them: for reading several bands of one source in their own
/// grid once, and resampling each.
class BilinearWindow {
public:
    BilinearWindow(const RasterGrid& view, const RasterGrid& source, const CellWindow& window);

    /// The source's cells that the window's kernels weigh, empty where they weigh none.
    const CellWindow& Source() const { return m_source; }
    /// Whether the kernel of the window's cell at (column, row) lies wholly within the source.
    bool Within(int64_t column, int64_t row) const { return ColumnWithin(column) && RowWithin(row); }
    bool ColumnWithin(int64_t column) const { return m_columnWithin[static_cast<size_t>(column)] != 0; }
    bool RowWithin(int64_t row) const { return m_rowWithin[static_cast<size_t>(row)] != 0; }
    /// From the cells of `Source()`, which all have data, the window's cells whose kernels lie within, in rows of
    /// the window; the others are left as they are.
    void Resample(const double* source, double* cells) const;

private:
    CellWindow m_window, m_source;
    std::vector<int64_t> m_firstColumns, m_firstRows;
    std::vector<double> m_columnWeights, m_rowWeights;
    std::vector<uint8_t> m_columnWithin, m_rowWithin;
};

/// Writes the view as a new raster dataset at the catalogue path, on all threads, and returns it. Where its pixel type
/// changes cells with data of its sources (a whole number rounded or cut to the type's range, a real rounded),
/// `options.lost` hears how many, with one of them. A view that needs a NoData of its own (`Raster::NeedNoData`, or a
/// grid that `ReachesBeyondSources`) and has none takes the top value of its pixel type where no cell with data holds
/// it, else the greatest that none holds. Where its cells hold every value, it widens to the next type that the format
/// stores, unless the type is kept, and `options.lost` hears of the new type; else it takes the top value, and
/// `options.lost` hears how many cells with data become NoData.
RasterDataset SaveRaster(const Raster& raster, StringView path, const RasterWriteOptions& options, const Poll& poll);

/// Which of the values that could be the NoData of cells of `type` no cell with data of the views holds: the greatest,
/// where any, of a type of 16 bits or fewer, else of the 64 top values of the type; and how many cells hold the top
/// value. Unless `countTop`, the views are read only until every one of those values has been met, and `topCells` is
/// then not known. With `probe`, one view is read no further once `probe` of its windows have been read and none of
/// them holds the top value, and `probed` says that the rest was not read.
struct NoDataChoice {
    std::optional<double> free;
    bool probed = false;
    double top = 0;
    uint64_t topCells = 0;
};
NoDataChoice ChooseNoData(std::span<const Raster> views, PixelType type, const Poll& poll, bool countTop = true,
                          size_t probe = 0);
/// Says how many cells with data of the output become NoData where `choice` found no free value.
String NoDataTakesCells(StringView output, const NoDataChoice& choice, PixelType type);
/// Whether the output at `path`, written in the format of the keyword `format` (empty for that of its path), holds
/// `noData` as the NoData of cells of `type`: not one beyond the type's range, nor a fraction or NaN among whole
/// numbers, nor NaN in a GeoPackage, which keeps its NoData as a number of its database.
bool HoldsNoData(StringView path, StringView format, PixelType type, double noData);
/// Says that the output has the NoData value `chosen` in place of `given`, which its pixel type, or for NaN in reals
/// its format (that of the keyword `format`, empty for that of its path), does not hold.
String NoDataInPlaceOf(StringView output, double chosen, double given, PixelType type, StringView format = {});
/// The NoData of the gaps between the views of a mosaic whose views name none: a value that none of them holds, else
/// the top value of the type, where `lost` hears how many cells with data it takes.
double GapNoData(std::span<const Raster> views, PixelType type, StringView output,
                 const std::function<void(const String&)>& lost, const Poll& poll);
/// Whether the bands' NoData values `bands` differ (NaN is the same as NaN).
bool NoDataOfBandsDiffer(std::span<const std::optional<double>> bands);
/// The NoData of each band of an output at `path` in `type` (of the format of the keyword `format`, empty for that of
/// its path) whose bands' own, `bands`, differ: each its own where the format keeps one for each band and the type
/// holds each; else one for all that no cell with data of `views` holds, which `lost` hears of in place of theirs.
/// Where none is free and the cells `widen` to another type, none, and `lost` hears nothing.
std::vector<std::optional<double>> NoDataOfBands(std::span<const std::optional<double>> bands,
                                                 std::span<const Raster> views, PixelType type, StringView path,
                                                 StringView format, const std::function<void(const String&)>& lost,
                                                 const Poll& poll, bool widen = false);

/// Fills one band of one block of a new dataset, or of one window of it where the options give windows: `block`
/// counts them in rows from the top left.
using BlockFill = std::function<void(const CellWindow& window, int64_t block, int band, std::span<double> cells)>;
/// Fills one band of one block, or window, of a new dataset with cells as it stores them (see `StoredBytes`), where
/// it can: whether it did. Where it did, it gave every cell: `cells` may hold those of an earlier block.
using StoredBlockFill = std::function<bool(const CellWindow& window, int band, std::span<std::byte> cells)>;
/// Writes a new dataset whose blocks `fill` computes, on all threads; values are fitted to the stored type. Those
/// that `copy` fills, where given, are written as it filled them.
RasterDataset WriteRaster(StringView path, const RasterShape& shape, const RasterWriteOptions& options,
                          const Poll& poll, const BlockFill& fill, const StoredBlockFill& copy = {});

/// Whether cells drawn from the rasters have a place of their own: where one of them has, wherever it lies, as
/// `RasterShape::placed` says.
bool AnyPlaced(std::span<const Raster> rasters);

/// Whether cells drawn from the rasters lie nowhere: where each of them does, as `RasterShape::LiesNowhere` says, or
/// is drawn from rasters that do, as a function raster over one is.
bool AllLieNowhere(std::span<const Raster> rasters);

/// `shape` as that of cells drawn from the rasters: placed where one of them is (`AnyPlaced`), and drawn from nowhere
/// where all of them lie nowhere (`AllLieNowhere`), so that its write says where a grid gave them a place.
RasterShape DrawnFrom(RasterShape shape, std::span<const Raster> rasters);

/// What the cells of `shape` have that a .tif compressed as `compression` does not hold, as a clause ("it holds
/// cells of 8 bits without sign, and these are 32_BIT_FLOAT"); empty where it holds them.
String TiffCompressionMisfit(StringView compression, const RasterShape& shape);

/// Makes a dataset whose cells all have no data.
RasterDataset CreateEmptyRaster(StringView path, const RasterShape& shape, const RasterWriteOptions& options);

}  // namespace kessaline
