#pragma once

// Raster catalogs. A catalog is a feature class of a geodatabase whose rows each carry one raster: its footprint in
// "Shape", the raster in "Raster" and a name in "Name". A managed catalog holds each raster as a GeoTIFF in the row;
// an unmanaged one holds the path of a raster elsewhere, as UTF-8 text. Catalogs are feature classes to the
// catalogue, so they are copied, renamed and deleted as such, rasters and all.
//
// Guarantees, each tested under its name:
// - FootprintIsTheExtent: an item's footprint is its raster's extent as a polygon in the catalog's spatial reference,
//   where a turned grid or control points put it; a raster in another one is projected along edges that are densified
//   first, so the footprint follows them.
// - ItemsLoadTogether: the items that one loader adds appear together at its `Commit`, or none of them does.
// - ManagedItemsStandAlone: an item of a managed catalog reads the same after its source is gone; one of an
//   unmanaged catalog reads the file that its path names.
// - WholePathElements: a path is repaired only where the original path is a whole leading part of it, compared
//   without regard to case.

#include "host/data/raster/raster_dataset.h"
#include "host/data/raster/raster_statistics.h"
#include "host/data/table.h"
#include "platform/directories.h"

namespace kessaline {

class RpcModel;

inline constexpr StringView c_catalogRasterField = "Raster";
inline constexpr StringView c_catalogNameField = "Name";
/// A managed item is held in one value, which this bounds.
inline constexpr int64_t c_largestManagedRaster = int64_t{1} << 30;

/// What a new catalog is to be.
struct RasterCatalogDefinition {
    /// Of the footprints, and of the rasters that they stand for unless `rasterReference` is known.
    SpatialReference reference;
    /// Of the rasters, as the catalog's raster column records it.
    SpatialReference rasterReference;
    bool managed = true;
    /// Added after "Name", in their order.
    Fields extraFields;
    String configKeyword;
    SpatialGrid grid{};
};

/// Whether a table is a catalog: a feature class of polygons with a raster field.
bool IsRasterCatalog(const TableSchema& schema);

/// Makes an empty catalog at `path`, in a `.gpkg`, a `.gdb` or a database, replacing one that is there.
void CreateRasterCatalog(StringView path, const RasterCatalogDefinition& definition);

/// An open catalog.
class RasterCatalog {
public:
    /// Throws 5369 when the table is no catalog.
    explicit RasterCatalog(TablePtr table);
    static RasterCatalog Open(StringView path);

    Table& GetTable() const { return *m_table; }
    const TablePtr& TablePointer() const { return m_table; }
    bool IsManaged() const;
    /// The coordinate system that its raster column records: its own, else that of the footprints.
    SpatialReference RasterReference() const;
    int RasterField() const { return m_rasterField; }
    /// None when the catalog has no "Name" field.
    std::optional<int> NameField() const { return m_nameField; }

    /// The path that an item of an unmanaged catalog names; empty for a managed one, or a row without a raster.
    String PathOf(const Row& row) const;
    /// The raster of an item. That of a managed catalog is written into `scratch`, which must outlive its use.
    RasterDataset OpenItem(const Row& row, const TemporaryDirectory& scratch) const;

private:
    TablePtr m_table;
    int m_rasterField = -1;
    std::optional<int> m_nameField;
};

/// A raster's extent as a polygon in `reference`; densified and projected when the raster is in another one, shifting
/// the datum by the named transformations. An image without a georeference that has a rational polynomial model is
/// placed by the model, at the height about which it was fitted.
Geometry FootprintOf(const RasterDataset& raster, const SpatialReference& reference,
                     const StringArray& transformations = {});
/// The same, read through a handle on the raster that the caller holds.
Geometry FootprintOf(const RasterDataset& raster, const SpatialReference& reference, RasterStore& store,
                     const StringArray& transformations = {});
/// The rational polynomial model of an image that has no georeference but that model; none for any other.
std::shared_ptr<const RpcModel> PlacingRpcOf(const RasterDataset& raster);
/// The rational polynomial model of an image that no coordinate system places, with or without a geotransform, which
/// places it on the ground where nothing else does; none for any other image.
std::shared_ptr<const RpcModel> SensorRpcOf(const RasterDataset& raster);
/// The mean size in `reference` (WGS 84 where that is unknown) of the middle cells of an image that only its model
/// places, at the height about which the model was fitted; none for any other image.
std::optional<double> RpcCellSizeOf(const RasterDataset& raster, const SpatialReference& reference);

/// The catalogue path of a catalog's item by its name: the catalog's path, then the query "Raster.Name = 'name'",
/// with the name's quotes doubled, so that the name stays one text.
String CatalogItemPath(StringView catalog, StringView name);

struct CatalogItemName {
    String catalog, name;
};
/// The catalog and the item's name that such a path gives; none for any other path.
std::optional<CatalogItemName> CatalogItemOfPath(StringView path);

/// Whether such a path names an item of a raster catalog.
bool NamesCatalogItem(StringView path);
/// The raster of the first item, by id, that such a path names; throws that the dataset is not found when there is
/// none. That of a managed catalog is a copy of its cells, which can only be read.
RasterDataset OpenCatalogItem(StringView path);

/// The items of the catalog that have this name, which is compared as it stands.
std::vector<ObjectId> ItemsNamed(const RasterCatalog& catalog, StringView name);

/// Adds rasters to a catalog, one row each, within one edit of it.
class RasterCatalogLoader {
public:
    /// With `statistics`, a managed item gets the statistics of its cells, counted as they say.
    /// `transformations` are those named for the session: a footprint in the catalog's system takes the one of them
    /// that leads there, or the best for the raster, as its cells do.
    explicit RasterCatalogLoader(const RasterCatalog& catalog, std::optional<StatisticsOptions> statistics = {},
                                 StringArray transformations = {});
    ~RasterCatalogLoader();

    /// Loads the raster under the name; a managed catalog takes a GeoTIFF copy of it. `values` gives further fields
    /// of the catalog by name. Returns the new row's id.
    ObjectId Add(const RasterDataset& raster, StringView name, const Poll& poll,
                 const std::vector<std::pair<String, Variant>>& values = {});
    /// Loads the raster as `Add` does, in place of the items that have that name, in the same edit: the first of them,
    /// by id, takes it and keeps its id. Returns that id, or the new row's where there was none.
    ObjectId Replace(const RasterDataset& raster, StringView name, const Poll& poll);
    /// Loads a .tif or .img (as `WriteItemFile` writes one) into a managed catalog as it stands, with the georeference
    /// that it keeps (control points, a turned grid), its key properties and what its format keeps beside it, as a
    /// new item or, with `replaces`, as `Replace` does. It is given statistics where the loader makes them, so it
    /// must be a file of the caller's.
    ObjectId LoadGeoTiff(const RasterDataset& tiff, StringView name, bool replaces, const Poll& poll);
    int64_t Count() const { return m_count; }
    /// The items appear, together.
    void Commit();

private:
    ObjectId Load(const RasterDataset& raster, StringView name, bool replaces, bool asItIs, const Poll& poll,
                  const std::vector<std::pair<String, Variant>>& values);
    /// Writes the raster as a file of the loader's, the item's, which messages call `shown`.
    std::filesystem::path WriteItem(const RasterDataset& raster, const String& shown, const Poll& poll);

    struct State;
    std::unique_ptr<State> m_state;
    int64_t m_count = 0;
};

/// Writes a raster that is to be an item of a managed catalog into a folder of its own in `scratch`, by `write(path,
/// options)`, which must write it at `path` with those options and its own: as a .tif where that keeps the raster
/// whole, else as a .img where that does (a colormap of cells of 16 bits signed, say); where neither does, as the
/// .tif, and what it could not keep is told to the run of the thread, of `shown`, the item. Returns where it is.
std::filesystem::path WriteItemFile(
    const std::filesystem::path& scratch, StringView shown,
    const std::function<void(const String& path, const RasterWriteOptions& options)>& write);

/// Every raster dataset that a folder, or a `.gpkg` or `.gdb`, holds directly, by path, in the order in which it
/// lists them.
StringArray RastersIn(StringView workspace);
/// The one walk of a folder tree's rasters, which every tool that loads or changes the rasters of a workspace takes:
/// `visit` hears the workspace and, with `subfolders` where it is a folder, every folder below it, each before those
/// below it and those in the order of their names, with the rasters that `RastersIn` lists of it; hidden folders,
/// geodatabases and the folders that are rasters themselves (a GRID, a tile cache) are passed by. A folder that cannot
/// be listed is heard with its failure and no rasters, and the folders below it are not walked; a cancellation goes
/// through.
void WalkRasterFolders(
    StringView workspace, bool subfolders,
    const std::function<void(const String& folder, const StringArray& rasters, const Error* failure)>& visit,
    const Poll& poll = {});
/// The rasters of that walk, one folder after another; throws where a folder cannot be listed.
StringArray RastersInTree(StringView workspace, bool subfolders, const Poll& poll = {});

/// `path` with its leading part `from` replaced by `to`, where `from` is a whole leading part of it, compared without
/// regard to case and to the kind of separator; none elsewhere. A `from` of "*" stands for the folder of each path.
std::optional<String> ReplacePathPrefix(StringView path, StringView from, StringView to);
/// The same into `replaced`, whose memory it reuses; returns whether it replaced, and leaves `replaced` as it may be
/// where not.
bool ReplacePathPrefix(StringView path, StringView from, StringView to, String& replaced);

/// Whether a raster can be read at the path that an unmanaged item names.
bool IsReachable(StringView path);

/// Writes a table of the catalog's item paths, "SourceOID" and "Path", one row per item of the filter, or only per item
/// whose raster cannot be read. It appears whole at the end.
void ExportCatalogPaths(const RasterCatalog& catalog, const QueryFilter& filter, bool brokenOnly, StringView table,
                        const Poll& poll);

/// Replaces the leading path in the items' paths, each original path of the list by the new one at its place. The
/// changed rows commit together. Returns how many were changed.
int64_t RepairCatalogPaths(const RasterCatalog& catalog, const StringArray& from, const StringArray& to,
                           const Poll& poll);
/// Deletes the items whose raster cannot be read, together. Returns how many.
int64_t RemoveBrokenItems(const RasterCatalog& catalog, const Poll& poll);

}  // namespace kessaline
