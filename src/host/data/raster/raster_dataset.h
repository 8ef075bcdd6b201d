#pragma once

// The raster layer. A raster dataset is named by a catalogue path, as tables are; what it holds is read block by
// block, through a `Raster` view, and written on all threads.
//
// Guarantees, each tested under its name:
// - WholeOrNothing: a new raster dataset appears with all its files, statistics and pyramids at once, or not at
//   all; the one that it replaces stays intact until then.
// - SidecarsTravel: copying, renaming and deleting a raster takes the files beside it (statistics and tables in
//   `.aux.xml`, pyramids in `.ovr` or `.rrd`, world file, colormap, header) along.
// - SameOnAnyThreadCount: the cells, statistics and histograms written do not depend on the number of threads.
// - StoredWhereGdalLooks: statistics, histograms, attribute tables, colormaps and pyramids go where GDAL and the
//   programs built on it find them for the format, so that every output reads back through GDAL.
// - TypesHeld: a pixel type is written only to a format that holds it, as the format table says; a value outside the
//   range of the type that a view asks for is clamped to it, never wrapped, and one that only the format's narrower
//   cells cannot hold is refused.
// - OneChangeAtATime: of two processes that read a dataset and replace it (`LockForEdit`), the second fails clearly,
//   and neither loses the other's cells.

#include <functional>
#include <span>

#include "host/data/files/file_stage.h"
#include "host/data/raster/raster_store.h"
#include "host/data/workspace.h"
#include "host/geometry/spatial_reference.h"

namespace kessaline {

struct RasterInventory;

/// Where a raster dataset is stored, and in which format.
struct RasterLocation {
    /// As the user gave it, made absolute.
    String catalogPath;
    /// What the format library opens: a file, the folder of a GRID, or "GPKG:<file>:<table>".
    String storagePath;
    /// The folder that holds the dataset's files; that of the container for a dataset inside one.
    String folder;
    /// The file name of the main file within `folder`, or of the GRID folder.
    String fileName;
    const RasterFormat* format = nullptr;
    DataFormat workspaceFormat{};
    /// Of a mosaic dataset, which is read as the raster that its items make (see `OpenMosaicView`).
    bool mosaicView = false;
    /// Of a raster that a view shows, such as a layer's: what opens a handle on it.
    std::function<std::unique_ptr<RasterStore>()> openView;
};

/// Where a raster at the catalogue path is, or would be, stored. Throws when no raster can be stored there.
RasterLocation LocateRaster(StringView path);
/// Why a new raster at `path` cannot hold `cells`: its format has no room for their pixel type, for so many bands, or
/// for so many columns or rows.
/// None where it can. Throws where the path names no place for a raster, as `LocateRaster` does.
std::optional<Message> CellsMisfit(StringView path, const RasterCells& cells);
/// Why no raster can be written at `path`, located at `location`, where it names a GeoPackage and no raster inside
/// it; none where it names one, or no GeoPackage.
std::optional<Message> UnnamedInGpkg(StringView path, const RasterLocation& location);
/// Whether a raster dataset, or a raster catalog's item, exists at the catalogue path.
bool RasterExists(StringView path);
/// Refuses a new raster at `path` where its store cannot hold one, as a database without the raster type, before
/// anything is said of what it would be.
void RequireRasterStore(StringView path);

/// A raster dataset that exists. A cheap value: it holds what it found when it was opened, and opens the data again
/// for each reader.
class RasterDataset {
public:
    /// Throws when nothing, or nothing readable, is there. A path that names an item of a raster catalog by its name
    /// (`CatalogItemPath`) opens the item's raster. The text of a raster function template (JSON or XML) opens the
    /// function raster that it computes, as an .afr file of it does.
    static RasterDataset Open(StringView path);
    /// The same, with a handle on it for this thread: the one that its shape was read through, where there was one.
    static RasterDataset Open(StringView path, std::unique_ptr<RasterStore>& handle);
    /// Where the catalogue does not lead, such as to a dataset that is being written.
    static RasterDataset OpenAt(RasterLocation location);
    /// Of one whose shape is known without opening it, as that of a dataset just written and moved there unchanged.
    static RasterDataset At(RasterLocation location, RasterShape shape);
    /// The files of the raster at the catalogue path, as `Open(path).OwnFiles()` gives them, or none where there is no
    /// raster: for a run that replaces rasters of a folder, whose stage (`FileStage`) completed what a killed run had
    /// left there as it began. A file in a folder is read through its format once, for its files alone.
    static StringArray FilesAt(StringView path);

    const RasterLocation& Location() const { return m_location; }
    const String& Path() const { return m_location.catalogPath; }
    const RasterFormat& Format() const { return *m_location.format; }
    /// Its format as it is shown: the title, or the extension of a file of a format that the catalogue only reads,
    /// such as ".asc".
    String FormatName() const;
    const RasterShape& Shape() const { return m_shape; }
    const RasterGrid& Grid() const { return m_shape.grid; }
    int BandCount() const { return m_shape.bands; }
    PixelType GetPixelType() const { return m_shape.pixelType; }
    /// None also beyond its bands, as of a file of subdatasets, which has none.
    std::optional<double> NoData(int band = 0) const {
        return band >= 0 && band < std::ssize(m_shape.noData) ? m_shape.noData[static_cast<size_t>(band)]
                                                              : std::nullopt;
    }
    /// Throws, for a dataset without a band, such as a file of subdatasets, that it has no cells to read: such a
    /// file is named as one, with its subdatasets, and how to give one of them instead.
    void RequireBands() const;
    SpatialReference GetSpatialReference() const;
    /// Key properties of the dataset's own, such as EMPTY=YES.
    std::map<String, String> Properties() const;
    /// Of a file that holds several rasters, such as a .ntf, .hdf or .grb file: the name that opens each with
    /// `OpenSubdataset`, and its description.
    std::vector<std::pair<String, String>> Subdatasets() const;
    /// One of those, read as a dataset of the file's format. Throws for one that holds text (`HoldsText`).
    RasterDataset OpenSubdataset(const String& name) const;

    /// Whether its cells are computed by raster functions (`functions/function_raster.h`) rather than stored.
    bool IsFunctionRaster() const { return m_location.format && m_location.format->driver == "kessaline.function"; }

    /// A new handle on the data, for one thread.
    std::unique_ptr<RasterStore> OpenStore(bool update = false) const;
    /// A new handle that reads cells only: its shape and band settings need not be the dataset's.
    std::unique_ptr<RasterStore> OpenCellStore() const;
    /// The main file first, then the sidecars that exist, and the other files that its format reads for it.
    StringArray ReadFiles() const;
    /// The files that go along where it is copied, renamed or changed as a copy (`RasterStaging`): its own
    /// (`OwnFiles`); of a format that is only read, which may keep its cells in files named otherwise, those of
    /// `ReadFiles` that lie in its folder or below.
    StringArray Files() const;
    /// The files that are the raster's alone, which go when it is deleted or replaced: those of `ReadFiles` but the
    /// ones that its format reads beside it under a name not its own (a scene's description that every raster of the
    /// folder reads) or elsewhere (the sources of a .vrt).
    StringArray OwnFiles() const;
    /// The right to replace the dataset, which one process has at a time, for a change that reads it first. Taken
    /// before the dataset is read, and held until its replacement is published, it keeps two such changes from
    /// losing one another's work. Throws when another holds it; open the dataset again once it is taken.
    DatasetLock LockForEdit() const;
    /// The same, waiting for another run that holds it as long as a call waits for any lock (`MayWaitForLock`).
    DatasetLock AwaitLockForEdit() const;

    /// The dataset as a copy of `original`, whose files live as long as `holder` does, which each copy of the value
    /// keeps. A copy can only be read: what it was copied from would not take the changes.
    RasterDataset CopyOf(String original, std::shared_ptr<const void> holder) &&;
    /// Of a copy, what it was copied from; empty otherwise.
    const String& Original() const { return m_original; }
    /// Throws, for a copy, that it cannot be changed.
    void CheckChangeable() const;
    /// Whether what is stored of its statistics goes into the `.aux.xml` beside it, its own files left as they are, as
    /// a store opened to be read keeps them (`StatisticsOptions::beside`): those of a .tif, which is not rewritten for
    /// them, and of the formats that have no place of their own for them, such as an R raster's .grd. A change of
    /// statistics alone then stages that file only (`RasterStaging::Stage`).
    bool KeepsStatisticsBeside() const;
    /// Defines the coordinate system where the format reads it from a file of its own, as an .asc, a .bil, a .flt, a
    /// .bsq and a .bip do from a .prj beside their cells and a GRID from one in its folder, by writing that file
    /// alone: the cells stay as they are. False, with nothing written, for other formats.
    bool DefineSystemBeside(const SpatialReference& reference) const;
    /// The dataset read as if its cells lay in `reference`, which it does not itself store, such as a raster that a
    /// mosaic dataset was given the coordinate system of: its grid stays as it is, and only the system changes.
    RasterDataset InSystem(const SpatialReference& reference) &&;

private:
    friend class RasterStaging;

    /// `Open`, which puts the handle that read the shape of a file in `handle` where that is given.
    static RasterDataset OpenOf(StringView path, std::unique_ptr<RasterStore>* handle);

    RasterLocation m_location;
    RasterShape m_shape;
    String m_original;
    std::shared_ptr<const void> m_holder;
};

/// Whether a subdataset, by its description in the list of its file, holds text rather than cells, as a netCDF
/// variable of characters does: the format library offers it as bands of bytes, one for each character, which it then
/// cannot read as numbers.
bool HoldsText(StringView subdatasetDescription);
/// The first of the subdatasets that holds cells, by its position in the list; none where each holds text.
std::optional<size_t> FirstOfCells(const std::vector<std::pair<String, String>>& subdatasets);

/// Calls `body` with the position of each of the catalogue paths: on all threads where each names a file of its own in
/// a folder, which the format library alone reads, else one after another. Throws what the first call in their order
/// that fails threw.
void ForEachRasterPath(std::span<const String> paths, const std::function<void(size_t)>& body);
/// The datasets at the catalogue paths, in their order, each opened as `RasterDataset::Open` opens it, on all threads
/// where `ForEachRasterPath` calls on all threads.
std::vector<RasterDataset> OpenRasters(std::span<const String> paths);

/// Hears what a write could not keep by telling it to the run of the thread that calls this, once, as the run ends;
/// empty on a thread of no run.
std::function<void(const String& what)> TellRunWhatIsLost();
/// The same of a warning, which keeps its number.
std::function<void(const Message& warning)> TellRunWhatIsSaid();

/// A compression of new rasters as the compression setting gives it: a keyword, such as LZ77, and a quality, as in
/// "JPEG 80" (75 where it names none).
struct RasterCompression {
    String keyword;
    int quality = 75;
};
/// That of a setting's text; none where it is empty.
std::optional<RasterCompression> RasterCompressionOf(StringView setting);
/// The compression setting of the run whose work this thread does, which every new raster whose writer asks for no
/// compression of its own takes; none where the run has none, and on a thread of no run.
std::optional<RasterCompression> RunRasterCompression();
/// Makes the text of a run's compression setting that of the work of this thread while it lives.
class RunRasterCompressionScope {
public:
    explicit RunRasterCompressionScope(StringView setting);
    ~RunRasterCompressionScope();
    RunRasterCompressionScope(const RunRasterCompressionScope&) = delete;
    RunRasterCompressionScope& operator=(const RunRasterCompressionScope&) = delete;

private:
    std::shared_ptr<const RasterCompression> m_before;
};

/// `lost` for an output written at `written` that the user knows as `shown`, such as a file of a folder that appears
/// whole later: its sentences name `shown`.
std::function<void(const String& what)> LostAs(std::function<void(const String& what)> lost, StringView written,
                                               StringView shown);
/// `said` likewise: its warnings name `shown`, and keep their numbers.
std::function<void(const Message& warning)> SaidAs(std::function<void(const Message& warning)> said, StringView written,
                                                   StringView shown);

/// What a new dataset is to be, beyond its cells.
struct RasterWriteOptions {
    /// A keyword of the format table; empty takes the format from the path.
    String format;
    /// NONE, LZW, DEFLATE (LZ77), JPEG, PACKBITS, LERC; empty leaves the format's default.
    String compression;
    int compressionQuality = 75;
    /// Of blocks, where the format stores it in blocks.
    int tileColumns = 256, tileRows = 256;
    /// Whether that size was asked for, as a tool's tile size or the tileSize setting: every format that stores its
    /// cells in blocks then takes it (a .tif in multiples of 16, an .img square), and one that keeps other blocks says
    /// which. Otherwise a .tif takes it and every other format its own.
    bool tileSizeAsked = false;
    /// Of the windows in which `WriteRaster` computes the cells, where they are smaller than the blocks; 0 takes the
    /// blocks. The windows are taken block by block, so that one block at a time is being written, and what is
    /// computed at once stays small when the blocks are large.
    int workColumns = 0, workRows = 0;
    /// Options of the format library's writer beyond those above, "NAME=VALUE", such as the tiling of a GeoPackage.
    StringArray creationOptions;
    /// Key properties to store, such as EMPTY=YES.
    std::map<String, String> properties;
    /// Of the first band; none when empty.
    std::vector<ColormapEntry> colormap;
    /// Of the first band, where it has one: the classes of its values.
    std::optional<RasterValueTable> valueTable;
    /// Whether the cells bring attribute tables of their own, as a copy brings its source's. The rows of these, and of
    /// `valueTable`, count the cells written of their values, whatever the tables that they came from counted.
    bool cellsBringTables = false;
    /// Of each band in turn, by which its stored cells stand for its values; one that is missing is 1 and 0.
    std::vector<ValueScaling> scalings;
    /// Of each band in turn, its name; one that is missing or empty has none.
    std::vector<String> bandNames;
    /// Whether to replace a dataset that is there.
    bool overwrite = true;
    /// For a file in a folder of the run's own that appears whole later, such as a piece of a split: whether it is
    /// written there as it is, without being staged beside its place first.
    bool inPlace = false;
    /// Whether to store statistics and histograms, and an attribute table of its values, which then appear with it.
    bool statistics = false;
    bool attributeTable = false;
    /// Whether the user asked for the pixel type of the cells written: a format that would round such whole numbers,
    /// as the 32-bit reals of a .gpkg round those beyond 2^24, then writes them rounded and says how many changed,
    /// where it would otherwise refuse them.
    bool pixelTypeAsked = false;
    /// Whether a window of `workColumns` by `workRows` cells (a block where they are 0), counted in rows from the top
    /// left, holds no cell with data. Where the store can leave such
    /// blocks unwritten, they are neither filled nor written, and read back as NoData.
    std::function<bool(int64_t block)> emptyBlock;
    /// Last changes to the written store before it takes the place of the output, such as a georeference that its
    /// grid does not give.
    std::function<void(RasterStore& store)> finish;
    /// Last steps on the written dataset, such as pyramids or statistics that are not counted as it is written. What
    /// they write beside a file appears with it; a raster in a database or a .gpkg takes them once it is there.
    std::function<void(const RasterDataset& written)> beforePublishing;
    /// Hears, in a sentence that names the output, what its format could not keep of what was written: the colours
    /// of its colormap, its attribute table, its coordinate system or the exact place of its cells. The dataset is
    /// written all the same. By default the run of the thread that made the options hears it as it ends; a write
    /// whose losses are its format's nature, such as the images of a tile cache, empties it.
    std::function<void(const String& what)> lost = TellRunWhatIsLost();
    /// Hears the one warning that names what the written raster holds otherwise than the writer meant (`meant`), with
    /// its number; where it is empty, `lost` hears its text. By default the run hears it as it hears `lost`; a writer
    /// that hears `lost` itself hears this too, or empties it.
    std::function<void(const Message& warning)> said = TellRunWhatIsSaid();
    /// What the writer means the new raster to keep of its input beside its cells and their tables: what its bands
    /// stand for, the mask of its cells, their bits, its sensor model and control points, and the vertical part of its
    /// system. The writer gives the new raster these and says what it does not read back; none where it means none.
    std::shared_ptr<const RasterInventory> meant;
};

/// What a writing says, held until the writing is known to stand, as one that may begin again. The options that `Hold`
/// gives hear it in place of `asked`'s, and `Tell` passes it on to those, each warning with its number where `asked`
/// hears numbers.
class HeldWarnings {
public:
    explicit HeldWarnings(const RasterWriteOptions& asked) : m_asked(asked) {}
    HeldWarnings(const HeldWarnings&) = delete;
    HeldWarnings& operator=(const HeldWarnings&) = delete;

    /// `options`, with what they would say held here; what `asked` would not hear is not held.
    RasterWriteOptions Hold(RasterWriteOptions options);
    void Tell();
    void Forget() { m_held.clear(); }

private:
    const RasterWriteOptions& m_asked;
    std::vector<Message> m_held;
};

}  // namespace kessaline

namespace kessaline {

/// Handles on one dataset for the threads that read it, each used by one thread at a time.
class RasterStorePool {
public:
    explicit RasterStorePool(const RasterDataset& dataset) : m_dataset(dataset) {}

    std::unique_ptr<RasterStore> Take();
    void Give(std::unique_ptr<RasterStore> store);

private:
    const RasterDataset& m_dataset;
    std::mutex m_mutex;
    std::vector<std::unique_ptr<RasterStore>> m_idle;
};

/// Reads `count` windows of a band on all threads, each through a handle of its own, and calls `visit(i, window,
/// cells)` for each, on any thread.
void ReadWindows(const RasterDataset& dataset, int band, size_t count, const std::function<CellWindow(size_t)>& window,
                 const std::function<void(size_t, const CellWindow&, std::span<const double>)>& visit);

/// Removes every entry of the key (in lower case, "_" for a blank, as "class_lookup") from an ENVI header.
void DropEnviHeaderKey(const std::filesystem::path& header, StringView key);
/// Whether a file or folder is one that a folder shows as a raster dataset.
bool IsRasterFile(const std::filesystem::path& path);
/// Whether a file with no extension, or one that names none of the formats, is a raster all the same, of
/// `OtherRasterFormat`.
bool IsOtherRasterFile(const std::filesystem::path& path);
/// Whether another raster file in the folder has the same name but for its extension, so that the files named by the
/// stem alone (a .hdr, a .prj) may be that one's.
bool SharesStem(const std::filesystem::path& file);

/// The catalogue's operations on raster datasets, with all their files. A copy or a new name appears whole or not at
/// all; one in another format is written anew.
void CopyRasterDataset(StringView from, StringView to, const Poll& poll);
void RenameRasterDataset(StringView from, StringView to);
void DeleteRasterDataset(StringView path);

}  // namespace kessaline

namespace kessaline {

class FileStage;

/// Changes to raster datasets in place that take effect together: each dataset is changed as a copy beside it, and
/// the copies replace the datasets at `Publish`, folder by folder. Until then, and if it is never called, the datasets
/// stay as they were. `Stage` may be called on several threads at once. A raster in a database is copied into memory,
/// and takes back what was changed of its copy (statistics, pyramids, georeference, key properties), each raster in a
/// transaction of its own.
class RasterStaging {
public:
    RasterStaging();
    ~RasterStaging();

    /// What the caller changes of a staged copy, which decides what of it is copied: the rest is linked, so that it
    /// stays as it is, and must not be opened to be written.
    enum class Change {
        /// Any of its files: all are copied.
        Files,
        /// Only what the format library keeps beside any dataset, its `.aux.xml` and its pyramids in an `.ovr`, `.aux`
        /// or `.rrd`: those are copied.
        Sidecars,
        /// Only its statistics, in the `.aux.xml` beside it: the sidecars are copied but for pyramids in an `.ovr`,
        /// which are read and never written.
        Statistics,
    };

    /// The copy to change, with all its files, as `change` says.
    RasterDataset Stage(const RasterDataset& dataset, Change change = Change::Files);
    /// Says that a staged copy is changed as it is to be: its files set out for the disk, where they must be before
    /// they may replace the old ones, while the other copies are changed.
    static void Finish(const RasterDataset& staged);
    void Publish();

private:
    struct Folder;
    /// A raster in a database, changed as a copy in memory.
    struct InDatabase;
    /// A raster in a GeoPackage, changed in a draft that holds it alone, whose tables then replace the file's own.
    struct InGpkg;

    std::mutex m_mutex;
    std::map<String, std::unique_ptr<Folder>> m_folders;
    std::vector<std::unique_ptr<InDatabase>> m_inDatabase;
    std::vector<std::unique_ptr<InGpkg>> m_inGpkg;
};

}  // namespace kessaline
