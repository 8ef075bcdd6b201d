#pragma once

// What the tools that edit, repair and synchronise the items of a mosaic dataset do to it. Each operation changes the
// open `MosaicDataset` and leaves the commit to its `Finish`, so that the operations of one run take effect together,
// or not at all.
//
// Guarantees, each tested under its name:
// - NothingNarrowsNothingGoes: items are chosen by a where clause, a selection and an area that their footprints
//   intersect; an operation that is given none of the three takes every item only where it says so.
// - RemovedWithTheirFiles: removed items take their overview images and cache files with them at `Finish`, and the
//   overviews that they touch become stale.
// - RepairThereAndBack: replacing a path's leading folders and replacing them back gives the paths of the start.
// - StaleBySource: an item is stale when its source's modification time or size is no longer what it recorded.
// - MergeThenSplit: splitting merged items gives back their members with their paths, footprints and fields, and
//   the mosaic shows the same cells before, between and after.
// - CandidatesByOverlap: the item that most overlaps the others is dropped first, as long as what the dropped items
//   alone cover stays within the allowed loss.

#include "host/data/mosaic/mosaic_dataset.h"
#include "host/data/raster/raster_statistics.h"

namespace kessaline {

/// Which items an operation takes.
struct ItemFilter {
    String whereClause;
    std::optional<IdSet> selection;
    /// In the mosaic dataset's system: items whose footprint intersects it.
    std::optional<WKSEnvelope> area;

    bool NarrowsAnything() const { return !Trim(whereClause).empty() || selection || area; }
};

/// The ids of the items that the filter admits, in id order.
std::vector<ObjectId> FilterItems(const MosaicDataset& mosaic, const ItemFilter& filter);

struct RemoveItemsOptions {
    ItemFilter filter;
    bool deleteOverviewImages = true, deleteItemCache = true, markOverviews = true;
    /// Without it only the files go: the items stay, without their caches.
    bool removeItems = true;
};

/// Removes the chosen items. Returns how many items were removed (or had their files removed).
int64_t RemoveItems(MosaicDataset& mosaic, const RemoveItemsOptions& options);

/// Replaces the leading part of the items' raster and cache paths, and of the paths of the rasters that an item's
/// function reads: each original path of the pairs, whole folders compared without regard to case ("*" stands for
/// any folder), by its new path; the first pair that matches a path applies. The paths are written at `Finish`, after
/// which `EditedItemPaths` tells how many items changed.
void RepairPaths(MosaicDataset& mosaic, const std::vector<std::pair<String, String>>& pairs, const ItemFilter& filter);

/// The paths of the rasters that an item's raster reads: the raster itself, or those that its function names, as
/// stored. A function that cannot be read names none.
std::vector<String> ItemRasterPaths(const String& raster);

/// The paths that an item reads or caches, as Export Mosaic Dataset Paths lists them.
struct ItemPath {
    ObjectId item = -1;
    /// Absolute, with "/" between folders.
    String path;
    /// "RASTER" or "ITEM_CACHE".
    StringView type;
    bool broken = false;
};

struct ExportPathsOptions {
    ItemFilter filter;
    bool rasters = true, caches = true, brokenOnly = false;
};

/// The paths of the chosen items: every file that an item's raster reads (those that its function names, and those of
/// the items that it mosaics), and its cache. Of a referenced mosaic dataset, the path of its source.
std::vector<ItemPath> ItemPaths(const MosaicDataset& mosaic, const ExportPathsOptions& options);
/// Writes them as a table of SourceOID, Path and Type, which appears whole at its end, replacing one that is there.
void ExportPaths(const MosaicDataset& mosaic, const ExportPathsOptions& options, StringView table,
                 StringView configKeyword);

struct SynchronizeOptions {
    ItemFilter filter;
    /// Only the items whose source changed; else all.
    bool staleOnly = true;
    /// Reads the source again: footprint, cell size, bands, pixel type and NoData.
    bool rebuildRaster = true;
    /// The updatable fields (see `UpdatableFields`) that keep their values.
    StringArray fieldsNotToUpdate;
    bool updateExisting = true, removeBroken = false;
    /// Makes the key properties of the dataset anew from its items.
    bool refreshAggregate = false;
    bool estimateStatistics = false;
    /// Built in the source of each item that is brought in line, before it is read again; none where not given.
    std::optional<PyramidOptions> pyramids;
    std::optional<StatisticsOptions> statistics;
};

/// The catalog fields that synchronising may change: Shape, Raster, Tag, GroupName, ProductName, CenterX, CenterY,
/// ZOrder and those that raster types add.
StringArray UpdatableFields(const MosaicDataset& mosaic);

/// Marks stale the overview tiles that meet any of `areas`, whose cells then no longer show the items below them,
/// except the tiles `except`.
void MarkOverviewsStale(MosaicDataset& mosaic, std::span<const Geometry> areas, const std::set<ObjectId>& except = {});

/// Brings the chosen items in line with their sources, on all threads. Returns whether anything changed.
bool SynchronizeItems(MosaicDataset& mosaic, const SynchronizeOptions& options, const Poll& poll);

struct AddRastersResult;

/// Adds the rasters that the dataset's crawls (the runs of Add Rasters To Mosaic Dataset that its log records) find
/// now, each crawl with the coordinate system that it gave its inputs; a raster that is an item already is skipped, or
/// replaced with `overwrite`. What all the crawls added, could not read and added without a coordinate system.
AddRastersResult AddNewItems(MosaicDataset& mosaic, bool overwrite, const Poll& poll);

struct MergeItemsOptions {
    ItemFilter filter;
    /// Items of one value of the field are merged together, those without a value too; empty merges all together.
    String blockField;
    /// The most items that one merged item takes.
    int64_t maxRows = 1000;
};

/// The names of the catalog's fields that can group items: of whole numbers, reals, texts, dates and ids.
StringArray BlockFields(const MosaicDataset& mosaic);

/// Merges the chosen primary items, group by group in id order and at most `maxRows` at a time, into items whose
/// raster is a Mosaic function of their members, whose footprint is the union of theirs and whose other fields are
/// the first member's. Returns how many merged items were made.
int64_t MergeItems(MosaicDataset& mosaic, const MergeItemsOptions& options);
/// Puts the members of the chosen merged items back in their place, as they were when they were merged. Returns how
/// many were split.
int64_t SplitItems(MosaicDataset& mosaic, const ItemFilter& filter);
/// The members that a merged item keeps in its raster; none for an item that is not merged.
std::optional<std::vector<MosaicItem>> MergedMembers(const MosaicItem& item);
/// The raster of a merged item of these members.
String MergedRaster(const std::vector<MosaicItem>& members);

/// What Import Mosaic Geometry replaces.
enum class GeometryTarget { Footprint = 1, Boundary = 2, Seamline = 3 };

/// The names of the fields of the target that a join can use: of whole numbers, reals, texts and dates.
StringArray JoinFields(const MosaicDataset& mosaic, GeometryTarget target);

/// Replaces the shapes of the target's rows by those of the polygons whose join value is the same: numbers compared
/// as numbers, texts exactly. Polygons are given in the mosaic dataset's system, with their join values; of several on
/// one value the first counts. Returns how many rows got a shape, and the values that several polygons had.
struct ImportResult {
    int64_t imported = 0;
    StringArray ambiguous;
};
ImportResult ImportGeometry(MosaicDataset& mosaic, GeometryTarget target, StringView joinField,
                            const std::vector<std::pair<Variant, Geometry>>& polygons);

/// Marks in the field "Candidate" (1 kept, 0 dropped) which primary items a mosaic needs: candidates are dropped,
/// most overlapped first, while their overlap with the other candidates exceeds `maximumOverlap` and the area that
/// only they cover stays within `maximumAreaLoss` of the whole, both fractions. Returns how many were dropped.
int64_t ComputeCandidates(MosaicDataset& mosaic, const ItemFilter& filter, double maximumOverlap,
                          double maximumAreaLoss);

}  // namespace kessaline
