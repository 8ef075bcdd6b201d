#pragma once

// What the mosaic dataset tools do to a mosaic dataset: each operation changes the open `MosaicDataset` and leaves the
// commit to its `Finish`, so that a run takes effect whole.
//
// Guarantees, each tested under its name:
// - ItemsInAddingOrder: items get ids from the next free one in the order in which they are found, a folder's files
//   by name before its subfolders.
// - SameSourceIsDuplicate: two inputs that lead to one canonical path are one raster, for the duplicate rules.
// - LevelsFromCellSizes: items whose cell sizes lie within the tolerance factor of each other share a level; a level's
//   MinPS is the next finer level's MaxPS (0 for the finest), its MaxPS the next coarser level's cell size (the
//   coarsest: its own times the range factor).
// - FootprintsAsPolygonized: a RADIOMETRY footprint covers the cells whose value lies in the range, as polygonizing
//   the item's mask would give, less the regions and slivers that are too small.
// - BoundaryIsUnion: the boundary is the union of the primary footprints (and of the old boundary when appending),
//   or its convex hull or envelope.

#include <functional>
#include <set>

#include "host/data/mosaic/mosaic_dataset.h"
#include "host/data/raster/raster_statistics.h"

namespace kessaline {

/// The built-in raster types.
inline constexpr StringView c_rasterDatasetType = "Raster Dataset", c_tableType = "Table",
                            c_mosaicDatasetType = "Mosaic Dataset";

enum class DuplicateAction { Allow = 1, Exclude = 2, Overwrite = 3 };

/// The properties of the "Table" type: the field that holds the paths of the rasters (by default Raster, Path or
/// Location) and the one that holds the date of each (by default AcquisitionDate or Date), which its item keeps.
inline constexpr StringView c_pathFieldProperty = "PathField", c_dateFieldProperty = "DateField";

/// The catalog's field of the day an item's raster was taken.
inline const Field c_acquisitionDateField{.name = "AcquisitionDate", .type = FieldType::Date};

struct AddRastersOptions {
    String rasterType = String(c_rasterDatasetType);
    /// Files, folders, rasters in geodatabases; tables for the "Table" type; mosaic datasets for that type.
    StringArray inputs;
    /// A wildcard pattern of file names, such as "*.tif"; empty for every raster file.
    String filter;
    bool recurse = true;
    DuplicateAction duplicates = DuplicateAction::Allow;
    /// The coordinate system of inputs that have none, or of all with `forceReference`.
    std::optional<SpatialReference> inputReference;
    bool forceReference = false;
    /// -1 for all of an item's pyramid levels.
    int maxPyramidLevels = -1;
    /// 0 for no limit.
    double maxCellSize = 0;
    int64_t minimumDimension = 1500;
    /// Built in each raster before it is added; none where not given.
    std::optional<PyramidOptions> pyramids;
    std::optional<StatisticsOptions> statistics;
    /// The properties of the raster type, by name, as `RasterTypeProperties` names them.
    std::map<String, String> typeProperties;
    /// In the mosaic dataset's system: only rasters whose footprint meets it are added; none for all.
    std::optional<WKSEnvelope> area;
};

struct AddRastersResult {
    /// The rasters that the inputs led to, added or not.
    int64_t found = 0;
    int64_t added = 0;
    /// Of those found, the ones left out as items already, and as lying outside the area that the run takes.
    int64_t duplicates = 0, outside = 0;
    /// The inputs that could not be read, with why.
    std::vector<std::pair<String, String>> failed;
    /// The rasters added without a coordinate system of their own or given, to a mosaic dataset that has one: their
    /// coordinates are taken as they stand, as if in its system.
    StringArray withoutReference;
    /// The rasters added whose cells have no place in the mosaic dataset's system, so that their items have no
    /// footprint, and show nowhere.
    StringArray withoutFootprint;
    /// Of the rasters added on another datum than the mosaic dataset's, by the name of that datum: the transformations
    /// that shift them (`ItemDatumShifts`), none where none leads there.
    std::map<String, StringArray> datumShifts;
};

/// The item of a raster, as `AddRasters` makes it: its footprint, cell sizes, bands and source stamps.
MosaicItem RasterItem(const RasterDataset& raster, const String& source, const MosaicDataset& mosaic,
                      const AddRastersOptions& options);
/// The same, read through a handle on the raster that the caller holds.
MosaicItem RasterItem(const RasterDataset& raster, RasterStore& store, const String& source,
                      const MosaicDataset& mosaic, const AddRastersOptions& options);

/// Adds an item for each raster that the inputs lead to. An input that cannot be read is reported in the result and
/// skipped.
AddRastersResult AddRasters(MosaicDataset& mosaic, const AddRastersOptions& options, const Poll& poll);

struct CellSizeRangeOptions {
    std::vector<ObjectId> items;
    bool computeMinimum = true, computeMaximum = true;
    double maxRangeFactor = 10;
    double toleranceFactor = 0.8;
    /// Only items whose MinPS and MaxPS are both 0 get new ones.
    bool updateMissingOnly = false;
};

/// Groups the items into levels by their cell sizes, gives each item its level's range and rewrites M_levels.
void ComputeCellSizeRanges(MosaicDataset& mosaic, const CellSizeRangeOptions& options);

enum class Simplification { None = 0, ConvexHull = 1, Envelope = 2 };

struct BoundaryOptions {
    /// Empty for all primary items.
    std::optional<std::vector<ObjectId>> items;
    bool append = false;
    Simplification simplification = Simplification::None;
};

void BuildBoundary(MosaicDataset& mosaic, const BoundaryOptions& options);

enum class FootprintMethod { Geometry = 0, Radiometry = 1, None = 2, CopyToSibling = 3 };

/// The cells with data of an item that a footprint's range of values leaves out, but for a collar of 0 or of the
/// greatest value of their type: how many lie below it and above it, and the least and greatest of them.
struct CellsOutOfRange {
    int64_t below = 0, above = 0;
    double least = 0, greatest = 0;
};

struct FootprintOptions {
    std::vector<ObjectId> items;
    FootprintMethod method = FootprintMethod::Radiometry;
    double minDataValue = 1, maxDataValue = 254;
    /// -1 keeps all vertices.
    int approxVertices = 80;
    double shrinkDistance = 0;
    int64_t requestSize = 2000;
    int64_t minRegionSize = 100;
    Simplification simplification = Simplification::None;
    int64_t maxSliverSize = 20;
    double minThinnessRatio = 0.05;
    /// Hears, of each item whose footprint by radiometry leaves cells with data out, which they are.
    std::function<void(ObjectId, const CellsOutOfRange&)> outOfRange;
};

/// Gives each item a new footprint. Returns the items whose raster could not be read, which keep theirs.
std::vector<ObjectId> BuildFootprints(MosaicDataset& mosaic, const FootprintOptions& options, const Poll& poll);

/// The union of the cells of `grid` for which `inside(column, row)` holds, asked row by row, from the top.
Geometry PolygonOfCells(const RasterGrid& grid, const std::function<bool(int64_t, int64_t)>& inside);

/// The footprint of cells of `raster` whose first band lies within the range, in `reference`, its datum shifted by the
/// named transformations.
Geometry RadiometricFootprint(const RasterDataset& raster, const SpatialReference& reference,
                              const FootprintOptions& options, const StringArray& transformations = {},
                              CellsOutOfRange* outOfRange = nullptr);

enum class SeamlineSort { NorthWest, ClosestToViewpoint, ByAttribute };
enum class SeamlineMethod { Geometry, Radiometry, CopyFootprint, CopyToSibling, EdgeDetection, Voronoi, Disparity };
enum class BlendType { Both = 1, Inside = 2, Outside = 3 };

struct SeamlineOptions {
    std::vector<ObjectId> items;
    /// Only items shown at one of these cell sizes get seamlines; empty for all.
    std::vector<double> cellSizes;
    SeamlineSort sort = SeamlineSort::NorthWest;
    bool ascending = true;
    /// Of `ByAttribute`: the field and the value that items are ranked by their distance from.
    String attribute;
    double baseValue = 0;
    std::optional<WKSPoint> viewPoint;
    SeamlineMethod method = SeamlineMethod::Geometry;
    /// Of the band at each seamline's edge over which the view blends the item into its neighbours; -1 for none.
    double blendWidth = -1;
    BlendType blendType = BlendType::Both;
    /// Whether the width is in the mosaic dataset's units, else in cells of the view.
    bool blendInGroundUnits = false;
    /// Of RADIOMETRY and EDGE_DETECTION: the cells are read at no more than `requestSize` along either side of an
    /// overlap, or, with `requestSizeIsFactor`, at `requestSize` times the items' cell size.
    int64_t requestSize = 1000;
    bool requestSizeIsFactor = false;
    /// Parts that a cut leaves of fewer cells than this, or slivers (a thinness 4 pi A / P^2 below the ratio and fewer
    /// cells than the sliver size), go to the other side of the cut.
    int64_t minRegionSize = 100;
    double minThinnessRatio = 0.05;
    int64_t maxSliverSize = 20;
    /// Seamlines are built only within it, where given.
    Geometry areaOfInterest;
    /// Whether the seamlines of items outside the area of interest stay.
    bool updateExisting = false;
    /// Of DISPARITY: the cost of each cell of `grid` for a cut through the overlap of two items, by how far the
    /// heights that they show as a stereo model lie from the ground; none for a pair that is no stereo model, which
    /// is cut as EDGE_DETECTION cuts.
    std::function<std::optional<std::vector<double>>(const MosaicItem& upper, const MosaicItem& lower,
                                                     const RasterGrid& grid)>
        disparity;
};

/// Ranks the items and gives each the part of the mosaic that it shows: GEOMETRY its footprint less those of the
/// items ranked before it, VORONOI the cell of its centre among all centres, cut by its footprint and by the cells
/// of the items before it, COPY_FOOTPRINT its footprint, COPY_TO_SIBLING the seamline of its group's primary item.
/// RADIOMETRY, EDGE_DETECTION and DISPARITY cut each overlap of an item with one ranked before it along the least-cost
/// path between the two places where the overlap meets neither: the cost of a cell is how much the two items differ
/// there, for EDGE_DETECTION how little either changes there, and for DISPARITY what `SeamlineOptions::disparity`
/// gives.
void BuildSeamlines(MosaicDataset& mosaic, const SeamlineOptions& options, const Poll& poll = {});

struct OverviewDefinition {
    /// Where the tiles go; empty for the mosaic dataset's own overview folder.
    String folder;
    /// Of the tiles; empty for the boundary's envelope.
    std::optional<WKSEnvelope> extent;
    /// Of the first level; 0 for the coarsest MaxPS of the primary items.
    double pixelSize = 0;
    /// -1 for as many as it takes to cover the extent with one tile.
    int levels = -1;
    int64_t tileRows = 5120, tileColumns = 5120;
    int factor = 3;
    /// Whether tiles are defined also where the items have pyramids of their own that would do.
    bool force = false;
    String resampling = "BILINEAR";
    String compression = "JPEG";
    int quality = 80;

    String Text() const;
    static OverviewDefinition Parse(StringView text);
};

/// Keeps the definition in M_definition.
void DefineOverviews(MosaicDataset& mosaic, const OverviewDefinition& definition);

struct OverviewBuild {
    bool defineMissingTiles = true, generate = true;
    bool missingOnly = true, staleOnly = true;
    /// The items picked, where they are not all: only the tiles among them, and those over the primary items among
    /// them, are rendered.
    std::optional<std::vector<ObjectId>> items;
};

/// Defines the overview tiles that are missing, as items of category 2, level by level from the first level's cell
/// size, each `factor` times coarser, until one tile covers the extent; and renders each tile that has no image, or
/// is stale, from the primary items as a GeoTIFF in the overview folder, staged until the run commits. Returns how
/// many tiles were rendered.
int64_t BuildOverviews(MosaicDataset& mosaic, const OverviewBuild& build, const Poll& poll);

enum class CacheCompression { None, Lossless, Lossy };

struct ItemCacheOptions {
    std::vector<ObjectId> items;
    bool define = true, generate = true;
    /// Where the cached rasters go; empty for the mosaic dataset's own cache folder.
    String folder;
    CacheCompression compression = CacheCompression::Lossless;
    int quality = 80;
    int64_t maxRows = 200000, maxColumns = 200000;
    /// The cell size of a cached raster: its item's times `requestSize`, or `requestSize` itself.
    bool requestSizeIsFactor = true;
    double requestSize = 1;
};

/// Defines the item cache, kept in the definition, and writes for each item a GeoTIFF `<OBJECTID>.tif` of its raster
/// in the mosaic dataset's reference (DEFLATE for LOSSLESS, JPEG at the quality for LOSSY), at the request size and
/// within the largest rows and columns, staged until the run commits; its CachePath then names it, and the view reads
/// it instead of the source. Generating without defining uses the definition that is kept. An item keeps a cache that
/// the same settings wrote (each cached raster keeps them) after its source file last changed, on the cells it would
/// have now. Returns the items whose raster could not be cached, with why; they keep the cache they had.
std::vector<std::pair<ObjectId, String>> BuildItemCache(MosaicDataset& mosaic, const ItemCacheOptions& options,
                                                        const Poll& poll);

/// One item as the mosaic reads it: its cache where that is there, else its source, in the mosaic dataset's system at
/// the item's cell size, with the item's own NoData counted as none.
struct MosaicItemReading {
    RasterDataset dataset;
    Raster raster;
    double cellSize = 0;
    /// The value of each band that Define Mosaic Dataset NoData gave the item, whose cells have no data in the band.
    std::vector<std::optional<double>> ignored;
};
MosaicItemReading ReadMosaicItem(const MosaicItem& item, const MosaicDefinition& definition);
/// The NoData text that adding a raster records for its item: the NoData of each band, blank between them.
String NoDataText(const RasterDataset& raster);

/// The longer side of a thumbnail, in cells.
inline constexpr int64_t c_thumbnailSide = 200;
/// Writes for each primary item a thumbnail `<OBJECTID>.png` in the mosaic dataset's thumbnail folder: the item as the
/// mosaic reads it, at a cell size that makes its longer side at most `c_thumbnailSide` cells, in bytes (other pixel
/// types stretched from the item's minimum and maximum to 0-255), staged until the run commits. Returns the items
/// whose thumbnail could not be written, with why.
std::vector<std::pair<ObjectId, String>> BuildThumbnails(MosaicDataset& mosaic, std::span<const ObjectId> items,
                                                         const Poll& poll);

/// The checks of Analyze Mosaic Dataset, each of which finds its own kinds of findings (docs/mosaic.md lists them).
enum class MosaicCheck {
    Footprint,
    Function,
    Raster,
    Paths,
    SourceValidity,
    Stale,
    Pyramids,
    Statistics,
    Performance,
    Information
};

/// Result types and severities of findings.
inline constexpr int c_findingError = 0, c_findingWarning = 1, c_findingMessage = 3;
inline constexpr int c_severityHigh = 0, c_severityMedium = 1, c_severityLow = 2;

/// Checks the items and the mosaic dataset as the checks ask, and keeps the findings in M_analysis in place of the
/// last analysis's: one row for each kind of finding, with the number of items it concerns.
std::vector<MosaicFinding> AnalyzeMosaic(MosaicDataset& mosaic, const std::vector<ObjectId>& items,
                                         const std::set<MosaicCheck>& checks, const Poll& poll);

/// A finding as a line of the report: "Warning: High: text [12 items]", with no severity for a message.
String FindingText(const MosaicFinding& finding);

/// The names of the properties that a raster type takes; none for a type that has none.
StringArray RasterTypeProperties(StringView rasterType);

/// The fields that a raster type fills in the catalog beyond the common ones; none for a type that has none.
std::vector<Field> AuxiliaryFieldsOf(StringView rasterType);

}  // namespace kessaline
