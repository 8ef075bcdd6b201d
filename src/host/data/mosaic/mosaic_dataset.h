#pragma once

// Mosaic datasets. A mosaic dataset M in a geodatabase is a set of tables beside each other: the catalog M, a feature
// class of polygons with one row (an item) for each raster that it mosaics, with the raster's footprint and path; its
// boundary M_boundary; its seamlines M_seamlines; its cell size levels M_levels; the log of the runs that changed it,
// M_log; the findings of its analysis, M_analysis; and its definition M_definition, rows of a key and a JSON value.
// Overviews and item caches are GeoTIFFs in folders beside the geodatabase. docs/mosaic.md describes the stored form.
//
// Guarantees, each tested under its name:
// - OneRunOneCommit: what one run changes (items, boundary, levels, seamlines, log, definition, overview and cache
//   files) takes effect together at `Finish`.
// - FailureLeavesItAsItWas: a run that fails or is cancelled before `Finish` leaves M, its tables and its files as
//   they were.
// - ReadAsOneRaster: `RasterDataset::Open` of M gives a read-only raster of the mosaic at its finest cell size, the
//   items that cover a cell combined FIRST, in seamline order where M has seamlines, else from the north-west, so
//   that every raster tool reads it.
// - TablesGdalReads: every table is an ordinary table of its format, and every file a GeoTIFF, which GDAL reads.
// - MovesWhole: copying, renaming and deleting M takes all its tables and files along.
// - OverviewsGoStaleBelowWhatChanged: at `Finish`, the overview tiles below whatever the run changed of what M shows
//   (items added, removed or changed, their footprints, seamlines, and how the items are ordered, combined and
//   clipped) are marked stale, except those that the run rendered itself.

#include <variant>

#include "host/data/mosaic/mosaic_rule.h"
#include "host/data/raster/raster_dataset.h"
#include "host/data/table.h"

namespace kessaline {

enum class Resampling;

/// The suffixes of the tables beside the catalog.
inline constexpr StringView c_mosaicTableSuffixes[] = {"_boundary", "_seamlines", "_levels",
                                                       "_log",      "_analysis",  "_definition"};
/// The side tables that a mosaic dataset has only where Alter Mosaic Dataset Schema added them: the colour
/// correction of its items, and the stereo pairs among them.
inline constexpr StringView c_mosaicSideTableSuffixes[] = {"_colorcorrection", "_stereo"};
/// The version of the definition that this system writes; older ones are upgraded by Upgrade Dataset.
inline constexpr int c_mosaicVersion = 1;
/// Item categories.
inline constexpr int c_primaryItem = 1, c_overviewItem = 2;

/// One band of a product definition.
struct MosaicBand {
    String name;
    std::optional<double> wavelengthMin, wavelengthMax;

    bool operator==(const MosaicBand&) const = default;
};

/// A named set of bands that a mosaic dataset can be made for: the key that its definition keeps, and the keyword
/// that users choose it by.
struct ProductDefinition {
    StringView key, keyword;
    std::vector<MosaicBand> bands;
};

/// The catalogue of product definitions, in the order in which tools offer them.
std::span<const ProductDefinition> ProductDefinitions();
/// By keyword or key, without regard to case; null for "NONE", "CUSTOM" and any other text.
const ProductDefinition* FindProductDefinition(StringView keywordOrKey);

/// A serving property: a yes or no, a whole number, a real or a text.
using ServingValue = std::variant<bool, int64_t, double, String>;

/// What M is, as M_definition keeps it.
struct MosaicDefinition {
    int version = c_mosaicVersion;
    SpatialReference reference;
    /// None leaves it to the first items.
    std::optional<PixelType> pixelType;
    /// 0 for as many as the items have.
    int bandCount = 0;
    String product = "NONE";
    std::vector<MosaicBand> bands;
    /// One for each band; none where a band has none.
    std::vector<std::optional<double>> noData;
    /// Cell sizes within this factor of each other share a level.
    double cellSizeTolerance = 0.8;
    /// The coarsest level's MaxPS is its LowPS times this.
    double maxRangeFactor = 10;
    /// Of a referenced mosaic dataset: the path of the mosaic dataset or catalog whose items it shows.
    String referencedSource;
    /// Side tables added by Alter Mosaic Dataset Schema, by suffix.
    StringArray sideTables;
    /// The raster types that items were added with.
    StringArray rasterTypes;
    /// The overview definition (JSON text): folder, factor, tile size, resampling, compression, quality.
    String overviews;
    /// The item cache definition (JSON text).
    String cache;
    /// Key properties, such as SensorName and DataType.
    std::map<String, String> properties;
    /// How the mosaic is served and shown, by name, such as MaxImageHeight and AllowedMosaicMethods
    /// (`serving_properties.h` reads them).
    std::map<String, ServingValue> serving;
    /// The geographic transformations that clients may apply, by name, each with its direction (0 forwards).
    std::vector<std::pair<String, int>> transformations;
    /// Paths of raster function templates that clients may apply, the default first.
    StringArray processingTemplates;
    /// How many runs have changed the overview and cache files. Such a run counts itself in the commit of the tables,
    /// and publishes the files after it: where it was killed in between, its files are published when next the folder
    /// is locked, as this count says.
    int64_t publication = 0;
    /// The chain of raster functions that the mosaic of the items goes through where the mosaic dataset is read as a
    /// raster: a stored template whose variable `c_mosaicItemsVariable` is that mosaic. Empty for the mosaic alone.
    String functions;

    bool operator==(const MosaicDefinition&) const = default;
};

/// The variable of a mosaic dataset's chain that stands for the mosaic of its items.
inline constexpr StringView c_mosaicItemsVariable = "MosaicItems";
/// The chain of a mosaic dataset that has none of its own: the Mosaic Function of its items.
String DefaultMosaicChain();

/// One item of the catalog.
struct MosaicItem {
    ObjectId oid = -1;
    Geometry shape;
    /// The path of a raster, or the text that `RasterDataset::Open` opens as one.
    String raster;
    String name, rasterType;
    int category = c_primaryItem;
    String tag, groupName, productName;
    double centerX = 0, centerY = 0;
    int zOrder = 0;
    double lowPS = 0, highPS = 0, minPS = 0, maxPS = 0;
    int bands = 0;
    String pixelType;
    /// The NoData of each band, blank between them; empty for none.
    String noData;
    /// The valid range of each band, "minimum maximum", ";" between bands; empty for none.
    String validRange;
    bool stale = false;
    /// When the item last changed, in UTC.
    DateTime itemTS;
    /// The source's modification time and size when it was added.
    DateTime srcTime;
    int64_t srcSize = 0;
    String cachePath;
    /// Further fields of the raster types, by name.
    std::map<String, Variant> extra;

    bool operator==(const MosaicItem&) const = default;
};

/// A row of M_levels.
struct MosaicLevel {
    double cellSize = 0, minPS = 0, maxPS = 0;
    int flags = 1;
    bool hasSeamlines = false;

    bool operator==(const MosaicLevel&) const = default;
};

/// A row of M_seamlines.
struct MosaicSeamline {
    ObjectId itemOid = -1;
    Geometry shape;
    /// The width of the band at the seamline's edge over which the item blends into its neighbours; 0 for none.
    double blendWidth = 0;
    double lowPS = 0, minPS = 0, maxPS = 0;
    /// Where the band lies: 1 astride the edge, 2 inside the seamline, 3 outside it.
    int blendType = 1;
    /// Whether the width is in the mosaic dataset's units, else in cells of the view that shows it.
    bool blendInGroundUnits = false;

    bool operator==(const MosaicSeamline&) const = default;
};

/// A row of M_analysis.
struct MosaicFinding {
    int resultId = 0;
    String resultType;
    int severity = 0;
    String messageText;
    int64_t itemCount = 0;
};

/// A row of a side table (`c_mosaicSideTableSuffixes`): its values by field name, and its shape where the table has
/// one. The colour correction holds ItemOID, Method and Parameters (JSON); the stereo pairs ItemOID1, ItemOID2,
/// Overlap, IntersectionAngle, OmegaPhiDifference, GSDRatio and Selected, with the overlap as the shape.
struct MosaicSideRow {
    std::map<String, Variant> values;
    Geometry shape;
};

/// The value of a field of an item, as the catalog row holds it; null for a field that it does not have.
Variant ItemFieldValue(const MosaicItem& item, StringView field);

/// The field of an item whose raster is read in a coordinate system that is not its own: the one given to it as it
/// was added, where it had none or was to take that one in place of its own, as the text of the system. Only a
/// catalog that has such items has the field, which `Finish` adds; items keep its value in `extra`.
inline constexpr StringView c_itemSystemField = "SrcCoordinateSystem";
/// The coordinate system that the item's raster is read in where it is not its own; none for its own.
std::optional<SpatialReference> GivenSystemOf(const MosaicItem& item);
/// Has the item's raster read in `system` in place of its own, or in its own for none.
void SetGivenSystem(MosaicItem& item, const std::optional<SpatialReference>& system);
/// The item's raster as the mosaic dataset reads it: in the coordinate system that it was given, where it was given
/// one, so that it lies where its footprint does.
RasterDataset OpenItemRaster(const MosaicItem& item);

/// The names of the catalog's own fields, in their order.
std::span<const StringView> MosaicCatalogFieldNames();

/// Whether the entry that the workspace lists is the catalog of a mosaic dataset: a feature class with its definition
/// table.
bool IsMosaicCatalog(Workspace& workspace, const DatasetEntry& entry);
/// Whether the catalogue path names a mosaic dataset.
bool IsMosaicDataset(StringView path);

/// Where the overviews and the item cache of the mosaic dataset at `path` are kept by default.
String DefaultOverviewFolder(StringView path);
String DefaultCacheFolder(StringView path);
/// Where the thumbnails of the items of the mosaic dataset at `path` are kept: `<OBJECTID>.png`.
String ThumbnailFolder(StringView path);

/// A mosaic dataset, opened for one run. Reading shows what is committed, and what the run has changed so far; the
/// changes take effect together at `Finish`, and are dropped with the object otherwise.
class MosaicDataset {
public:
    /// Makes an empty one at `path` in a `.gpkg`, a `.gdb` or a database, all its tables in one step.
    static void Create(StringView path, const MosaicDefinition& definition, StringView configKeyword = {});
    /// A referenced one, in a `.amd` file of its own, or in a geodatabase.
    static void CreateReferenced(StringView path, const MosaicDefinition& definition);
    /// Throws 229 when no mosaic dataset of ours is there. `forEdit` holds the right to change it until this goes,
    /// which one run at a time has, in any process: it waits while another run has it, and fails with 464 when that
    /// takes longer than a minute. It reads the dataset once it has the right.
    static MosaicDataset Open(StringView path, bool forEdit = false);

    MosaicDataset(MosaicDataset&&) noexcept;
    MosaicDataset& operator=(MosaicDataset&&) noexcept;
    ~MosaicDataset();

    const String& Path() const;
    const MosaicDefinition& Definition() const;
    void SetDefinition(MosaicDefinition definition);
    /// Whether its items belong to another dataset, so that it takes no footprints, overviews or caches of its own.
    bool IsReferenced() const;
    /// Whether its definition is of an older version than this system writes.
    bool IsOlderVersion() const;
    const SpatialReference& Reference() const;
    /// The folder of each workspace of M: where the tables are, and the workspace object.
    const WorkspacePtr& GetWorkspace() const;
    /// One of its tables as committed: the catalog, or the table of a suffix of `c_mosaicTableSuffixes`.
    TablePtr OpenTable(StringView suffix = {}) const;

    /// All items, by id, as the run sees them.
    const std::vector<MosaicItem>& Items() const;
    /// The ids of the items that the where clause and the selection admit (all for an empty clause and no selection).
    std::vector<ObjectId> SelectItems(StringView whereClause, const std::optional<IdSet>& selection = {}) const;
    MosaicItem& Item(ObjectId oid);
    /// A new item; its id is given at once.
    ObjectId AddItem(MosaicItem item);
    /// Removes the item; its footprint goes into the log.
    void RemoveItem(ObjectId oid);
    /// Marks an item as changed, so that it is written and stamped.
    void Touch(ObjectId oid);
    /// Marks only these fields of an item as changed, so that only they are written ("Shape" for the footprint),
    /// and keeps its stamp; a `Touch` of the item writes all of it.
    void TouchFields(ObjectId oid, const StringArray& fields);
    /// Hands `edit` each item, or, where the items have not been read, only its id and its raster and cache paths;
    /// where it returns true the item's paths are written at `Finish`, and nothing else of it. The item keeps its
    /// time of change. Items that have not been read are edited as they are written, in one pass over the catalog, so
    /// `edit` must last until `Finish` or until the items are read.
    void EditItemPaths(std::function<bool(MosaicItem&)> edit);
    /// How many items `EditItemPaths` has edited: those not read once `Finish` has written them.
    int64_t EditedItemPaths() const;
    /// A field that the catalog is to have, added at `Finish` where it has none; items keep its values in `extra`.
    void AddCatalogField(const Field& field);

    Geometry Boundary() const;
    void SetBoundary(Geometry boundary);
    const std::vector<MosaicLevel>& Levels() const;
    void SetLevels(std::vector<MosaicLevel> levels);
    const std::vector<MosaicSeamline>& Seamlines() const;
    void SetSeamlines(std::vector<MosaicSeamline> seamlines);
    std::vector<MosaicFinding> Findings() const;
    void SetFindings(std::vector<MosaicFinding> findings);
    /// Footprints of removed items logged after `since`, in M's reference.
    std::vector<Geometry> RemovedSince(const DateTime& since) const;

    /// Gives M the side tables whose suffixes are listed, at `Finish`, and drops the others of
    /// `c_mosaicSideTableSuffixes` where they hold no rows; returns the suffixes of those that hold rows and stay.
    StringArray SetSideTables(const StringArray& suffixes);
    /// Whether M has the side table, or is to have it at `Finish`.
    bool HasSideTable(StringView suffix) const;
    /// The rows of a side table as the run sees them; none where M has no such table.
    std::vector<MosaicSideRow> SideRows(StringView suffix) const;
    /// Replaces the rows of a side table at `Finish`, giving M the table, or the fields it lacks, where it has not.
    void SetSideRows(StringView suffix, std::vector<MosaicSideRow> rows);
    /// Has the catalog keep who added and last changed each item and when, in fields of its own, from `Finish` on.
    void EnableEditorTracking();

    /// Adds a row to the log: the tool, its parameters as JSON and a text.
    void Log(StringView tool, StringView parameters, StringView text);

    /// A file to be written at `path` (under the overview or cache folders) when the run commits; returns where to
    /// write it meanwhile.
    String StageFile(const String& path);
    /// A file to be removed when the run commits.
    void RemoveFileAtFinish(const String& path);

    /// The completion call: commits what the run changed, together.
    void Finish();

    /// The mosaic of the primary items, as one raster (see ReadAsOneRaster); at `cellSize` where that is above 0,
    /// each item then read straight at that size, by `resampling` where given, else as M's serving properties say.
    RasterDataset View(double cellSize = 0, std::optional<Resampling> resampling = {}) const;

private:
    struct State;
    explicit MosaicDataset(std::unique_ptr<State> state);
    /// Marks stale the overview tiles below which the run changed what the mosaic shows: items added, removed or
    /// changed, seamlines, and how the items are ordered, combined and clipped; not those that it rendered itself.
    void MarkStaleOverviews();
    std::unique_ptr<State> m_state;
};

class MadeStore;
class ContainerClaim;

/// For a run that makes a mosaic dataset and then fills it in a .gdb, which shows it as soon as it is made, before its
/// items: while this lives, the mosaic dataset at `path` that `MosaicDataset::Create` makes is the run's, and so is the
/// .gdb where this makes it, so that where the run is killed the next open of the .gdb drops the mosaic dataset while
/// its catalog holds no item, and then the .gdb that the run made where it holds nothing (`MadeStore`,
/// `ClaimContainer`). Only the very
/// one made goes: one whose items were written since stays. Make it before the mosaic dataset, tell it `Made` once
/// `Create` has made it, and keep it until the run's outputs have taken effect (`Execution::KeepUntilDone`).
/// Elsewhere it does nothing: a .gpkg takes the new mosaic dataset in one change with its items
/// (`Execution::CommitTogetherWithOutputs`). One built `aside`, to take the place of another, goes whatever it holds.
class MadeMosaic {
public:
    explicit MadeMosaic(StringView path, bool aside = false);
    MadeMosaic(const MadeMosaic&) = delete;
    MadeMosaic& operator=(const MadeMosaic&) = delete;
    ~MadeMosaic();

    void Made() noexcept;

private:
    /// What the remover is told: the name, when the record was written, the identity of the catalog's rows (empty
    /// before they are made), and whether it is built aside.
    StringArray Details(const String& catalog) const;

    String m_path, m_name;
    std::filesystem::path m_gdb;
    bool m_aside = false;
    std::shared_ptr<ContainerClaim> m_container;
    std::unique_ptr<MadeStore> m_record;
};

/// The kinds of `RasterDataset::Open`: the view of the mosaic dataset at `path`, through its chain where it has one.
RasterDataset OpenMosaicView(StringView path);
/// The chain of the mosaic dataset at `path`, read alone; empty where it has none.
String MosaicChainOf(StringView path);
/// What a layer of a mosaic dataset changes of its view: the items shown, and how they are ordered and combined.
struct MosaicViewSettings {
    String whereClause;
    std::optional<MosaicRule> rule;
    /// The grid on which the items are mosaicked, in place of the finest one over all of them; its cells are read
    /// from the items by the dataset's DefaultResamplingMethod, or bilinearly where it has none.
    std::optional<RasterGrid> grid;
};
/// The view of the mosaic dataset at `path` as a layer shows it, with the items as they are when it is opened.
RasterDataset OpenMosaicView(StringView path, const MosaicViewSettings& settings);
/// A view that another holds, by the storage path of its location, while that one lives; none for any other text.
std::optional<RasterDataset> OpenHeldMosaicView(StringView storagePath);
/// A handle on a view that `OpenMosaicView` located.
std::unique_ptr<RasterStore> OpenMosaicStore(const RasterLocation& location);

/// Of a mosaic dataset whose folders have moved, each pair an old place and its new one: leads the items' paths into
/// those folders to their new places, in one commit. The catalogue copies, renames and deletes a mosaic dataset with
/// all its tables and folders, through `CopyDataset`, `RenameDataset` and `DeleteDataset`.
void RelocateMosaicFiles(StringView path, const std::vector<std::pair<String, String>>& folders);

/// Puts the mosaic dataset at `from`, such as one built aside, in the place of the one at `to` in the same workspace,
/// in one change where the workspace joins commits, so that a kill leaves the one or the other whole, never neither.
/// The folders of `to` go, and those of `from` move after that change, as `RenameDataset` moves them.
void ReplaceMosaicDataset(StringView from, StringView to);

/// Deletes the mosaic dataset with all its tables and thumbnails, and its overview and cache folders where asked; the
/// folders that stay are kept where they are.
void DeleteMosaicDataset(StringView path, bool overviews, bool cache);

/// The cell size of a raster at its centre in `reference`, as the mean of its width and height there, its datum
/// shifted by the named transformations.
double CellSizeIn(const RasterDataset& raster, const SpatialReference& reference,
                  const StringArray& transformations = {});

/// The datum transformations by which the mosaic dataset shows a raster in `from`, whose cells lie within `extent`
/// (all of the datum's area for an empty one): of the geographic transformations that its definition lists, those
/// that lead from that datum to its own; else the best of those that lead there for that extent. None where the
/// datums are the same, or where none leads there, so that the coordinates are only projected.
StringArray ItemDatumShifts(const MosaicDefinition& definition, const SpatialReference& from,
                            const WKSEnvelope& extent = {});

}  // namespace kessaline
