#pragma once

// Rasters in a PostgreSQL database, as PostGIS keeps them: a table (rid integer primary key, rast raster) of tiles in
// raster WKB, one block of the grid a row, numbered in rows from the top left, registered with the raster
// constraints that make the database list it among its raster columns. What PostGIS has no place for (statistics,
// histograms, colormap, attribute table, key properties, control points) is JSON in the comment on the raster
// column, which goes with the table when it is renamed or dropped. Pyramids are tables of their own beside it,
// "o_<factor>_<name>", registered as its overviews; they are renamed and dropped with it. The database needs its raster
// type (postgis_raster).
//
// Guarantees, each tested under its name:
// - WholeOrNothing: a raster is written, and replaces one of its name with its pyramids, in one transaction; a run
//   that stops midway leaves the old one, or none. So are its pyramids built, and its NoData and georeference
//   changed: the tiles keep them, so the raster is written anew.
// - PlacedAnew: a raster whose geotransform changes has its tiles and those of its pyramids written where it puts
//   them, in one transaction. Control points are kept in the comment, and the tiles keep their grid. A raster written
//   with a turned grid or with control points keeps them so. PostGIS and our own reading see the tiles where they
//   lie; GDAL's driver reads them so only where they are north up, and takes turned ones as if they were not.
// - WarpedAsFilesAre: a raster in a database is resampled onto another grid, moved or projected, cell for cell as the
//   same raster in a file is, through GDAL's warper on the cells read from its tiles.
// - ReadByGdal: GDAL's PostGIS raster driver reads what is written cell for cell, with its georeference, pixel type,
//   NoData and pyramids.

#include "host/data/raster/raster_dataset.h"

namespace kessaline {

/// A handle on the raster at `location`, which lies in a database. Its cells cannot be changed in place; with
/// `update` its NoData, georeference, statistics, tables, colormap and key properties can, and are committed at
/// `Close`.
std::unique_ptr<RasterStore> OpenPostgresRaster(const RasterLocation& location, bool update);

/// The right to replace the raster, which one session of the database has at a time.
DatasetLock LockPostgresRaster(const RasterLocation& location);

/// A copy of the raster in a GeoTIFF under `folder`, with its statistics, key properties and georeference, to be
/// changed and then handed back with `InstallPostgresChanges`.
RasterDataset StagePostgresRaster(const RasterDataset& dataset, const String& folder);
/// Gives the raster at `location` what was changed of `staged`, its copy, in one transaction: its statistics, its
/// pyramids where it has any, the key properties that differ from `stagedMetadata` (the copy's as it was staged), and
/// where its cells lie. The cells stay as they are. A raster placed anew is written anew in its new place, its
/// pyramids too; control points, for which the tiles have no place, are kept beside them.
void InstallPostgresChanges(const RasterDataset& staged, const std::map<String, String>& stagedMetadata,
                            const RasterLocation& location, const Poll& poll);

/// Whether a raster is stored at the catalogue path of a database.
bool PostgresRasterExists(StringView path);
/// Refuses a raster at the catalogue path of a database that has no raster type, where none can be written.
void RequirePostgresRasterType(StringView path);

/// Copies the raster at `from` to `to` in the same database, its tiles, pyramids and all it keeps, as they are, in one
/// transaction, replacing a raster there.
void CopyPostgresRaster(const RasterLocation& from, const RasterLocation& to, const Poll& poll);

/// Writes `staged`, a dataset in files with its statistics and tables, as the raster at `location` in one
/// transaction, replacing one there: in tiles of `tiles`, columns and rows, where they are not 0, else of the blocks of
/// `staged`.
void InstallPostgresRaster(const RasterDataset& staged, const RasterLocation& location, const Poll& poll,
                           std::array<int, 2> tiles = {});

}  // namespace kessaline
