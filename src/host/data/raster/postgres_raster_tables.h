#pragma once

// The tables of a raster in a database: found in the catalog, written tile by tile, registered and rewritten.

#include "host/data/postgres/postgres_table.h"
#include "host/data/raster/postgres_raster_tiles.h"

namespace kessaline::raster_internal {

/// The database in which the catalogue path lies; refused where it lies in none.
std::shared_ptr<ServerWorkspace> ServerOf(StringView path);

/// The raster column of a table, and the comment on it; none where the table has none.
std::optional<std::pair<String, String>> RasterColumnOf(Connection& connection, const RelationName& name);

/// The column by which the tiles of a table are told apart, as SQL names it: "rid", as PostGIS's loader makes it,
/// else a primary key of one whole-number column.
String TileKeyOf(Connection& connection, const RelationName& table);

/// The table of a raster that exists.
std::optional<ListedRelation> FindRasterTable(Connection& connection, StringView path);

/// Registers a table of tiles among the raster columns, its edge tiles being smaller than the others, and indexes
/// where they lie.
void RegisterTileTable(Connection& transaction, const RelationName& name);

/// The geotransform of a grid whose rows run south and whose columns run east.
GeoTransform NorthUp(const RasterGrid& grid);

/// The geotransform of a level of pyramids whose cells are `factor` times as large, from the same corner.
GeoTransform Scaled(GeoTransform transform, int factor);

/// The grid of a raster that the geotransform places, as `RasterShape` has it.
void PlaceGrid(RasterShape& shape, const GeoTransform& t);

/// Writes the cells of `source` into a new table in tiles of the shape's blocks, placed by the geotransform.
void WriteTileTable(Connection& transaction, const RelationName& name, RasterStore& source, const RasterShape& shape,
                    const GeoTransform& placed, int srid, const Poll& poll);

/// Drops the tables of the pyramids of a raster.
void DropOverviews(Connection& transaction, const RelationName& raster);

/// Writes the pyramids of `staged`, a copy of the raster's cells, as the overview tables of the raster, which the
/// geotransform places.
void WriteOverviews(Connection& transaction, const RelationName& raster, const String& rasterColumn,
                    RasterStore& staged, const RasterShape& shape, const GeoTransform& placed, int srid,
                    const Poll& poll);

/// Copies the cells into a tiled GeoTIFF in `folder`, whose path it returns.
String StageAsTiff(RasterStore& source, RasterShape shape, const String& folder, const Poll& poll);

/// Writes a table of tiles anew with other NoData values in the headers of their bands, and each tile moved from
/// where the geotransform `from` places its cells to where `to` does, in the transaction, under its own name; its
/// raster column becomes "rast".
void RewriteTiles(Connection& transaction, const RelationName& table, const String& column,
                  const std::vector<std::optional<double>>& noData, const GeoTransform& from, const GeoTransform& to,
                  const String& path);

}  // namespace kessaline::raster_internal
