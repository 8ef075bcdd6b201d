/*
 * Keeps a raster in a PostGIS database as a table with one tile to a row, through SQL on a
 * connection the caller passes in. WriteTileTable cuts a grid into blocks, encodes each as raster
 * WKB and sends them by COPY; WriteOverviews runs it once for each level of a staged copy, and
 * RewriteTiles decodes the tiles of a table into a replacement. Both ways of filling a table end
 * in RegisterTileTable, since its constraints are derived from the rows already there. Nothing
 * here begins or commits a transaction, so after a failure the caller has to roll back.
 */
#include "host/data/raster/postgres_raster_tables.h"

#include "host/data/catalog.h"
#include "host/data/postgres/stored_relation.h"
#include "host/data/raster/postgres_raster_tiles.h"
#include "host/data/raster/raster_status.h"
#include "host/data/where_clause.h"
#include "platform/messages.h"

namespace kessaline::raster_internal {

/// The tiles sent to the server at a time.
constexpr int64_t c_tilesPerCopy = 16;

std::shared_ptr<ServerWorkspace> ServerOf(StringView path) {
    const WorkspacePtr workspace = OpenWorkspace(GPCatalogPath(path).WorkspacePath());
    auto server = std::dynamic_pointer_cast<ServerWorkspace>(workspace);
    if (!server)
        throw Error(Format("{} lies in no database.", path), E_INVALIDARG);
    return server;
}

// to_regtype gives null where the database has no raster type, so the query then finds no row
// instead of failing. Of several raster columns the first in table order is taken. The name comes
// back unquoted.
std::optional<std::pair<String, String>> RasterColumnOf(Connection& connection, const RelationName& name) {
    const SqlResult column =
        connection.Run("SELECT a.attname, coalesce(col_description(a.attrelid, a.attnum), '') FROM pg_attribute a "
                       "WHERE a.attrelid = $1::regclass AND a.atttypid = to_regtype('raster') AND NOT a.attisdropped "
                       "ORDER BY a.attnum LIMIT 1",
                       {name.Sql()});
    if (column.RowCount() == 0)
        return std::nullopt;
    return std::pair(column.Text(0, 0), column.Text(0, 1));
}

String TileKeyOf(Connection& connection, const RelationName& table) {
    // False sorts before true, so a column rid wins over a primary key of another name.
    const SqlResult key = connection.Run(
        "SELECT a.attname FROM pg_attribute a WHERE a.attrelid = $1::regclass AND NOT a.attisdropped AND "
        "a.atttypid IN ('smallint'::regtype, 'integer'::regtype, 'bigint'::regtype) AND (a.attname = 'rid' OR "
        "EXISTS (SELECT FROM pg_index i WHERE i.indrelid = a.attrelid AND i.indisprimary AND i.indnatts = 1 AND "
        "i.indkey[0] = a.attnum)) ORDER BY a.attname <> 'rid' LIMIT 1",
        {table.Sql()});
    if (key.RowCount() == 0)
        throw Error(Format("The tiles of the raster table {0} are read by a whole-number column rid, or a primary key "
                           "of one whole-number column, and it has neither. Give it one: ALTER TABLE {0} ADD COLUMN "
                           "rid serial PRIMARY KEY.",
                           table.Text()),
                    E_NOTIMPL);
    return QuoteIdentifier(key.Text(0, 0));
}

std::optional<ListedRelation> FindRasterTable(Connection& connection, StringView path) {
    std::optional<ListedRelation> relation = FindRelation(connection, GPCatalogPath(path).NameInWorkspace());
    if (!relation || !relation->hasRaster)
        return std::nullopt;
    return relation;
}

void RegisterTileTable(Connection& transaction, const RelationName& name) {
    // Runs after the rows are in: PostGIS reads the scale, pixel types and extent to enforce from
    // the tiles it finds.
    transaction.Run("SELECT AddRasterConstraints($1::name, $2::name, 'rast'::name, blocksize_x => false, "
                    "blocksize_y => false)",
                    {name.schema, name.name});
    transaction.Run(Format("CREATE INDEX ON {} USING gist (ST_ConvexHull(rast))", name.Sql()));
}

// A left of 100, a top of 200 and cells of 10 give {100, 10, 0, 200, 0, -10}, which puts the
// corner of column 2, row 3 at 120, 170.
GeoTransform NorthUp(const RasterGrid& grid) {
    return {grid.left, grid.cellWidth, 0, grid.top, 0, -grid.cellHeight};
}

GeoTransform Scaled(GeoTransform transform, int factor) {
    // Elements 0 and 3 are the corner, and stay as they are.
    for (const size_t i : {size_t{1}, size_t{2}, size_t{4}, size_t{5}})
        transform[i] *= factor;
    return transform;
}

/// Gives a tile the cells' sides of the geotransform, and its corner where that puts the cell `column`, `row`.
void Place(DecodedTile& tile, const GeoTransform& transform, int64_t column, int64_t row) {
    const WKSPoint corner = GroundOf(transform, static_cast<double>(column), static_cast<double>(row));
    tile.left = corner.x;
    tile.top = corner.y;
    tile.cellWidth = transform[1];
    // A geotransform has a negative height where rows run south, a tile a positive one; EncodeTile
    // turns the sign back.
    tile.cellHeight = -transform[5];
    tile.skewX = transform[2];
    tile.skewY = transform[4];
}

void PlaceGrid(RasterShape& shape, const GeoTransform& t) {
    RasterGrid& grid = shape.grid;
    grid.left = t[0];
    grid.top = t[3];
    grid.cellWidth = std::abs(t[1]);
    grid.cellHeight = std::abs(t[5]);
    // Cleared first, so that a shape placed before as turned does not stay so.
    shape.turned.reset();
    if (t[2] != 0 || t[4] != 0 || t[1] < 0 || t[5] > 0) {
        shape.turned = t;
        // A step of one column moves by t[1] across and t[4] up, so its length is the cell's
        // width: 3 and 4 give 5. Without skews this equals the absolute values above.
        grid.cellWidth = std::hypot(t[1], t[4]);
        grid.cellHeight = std::hypot(t[2], t[5]);
    }
}

void WriteTileTable(Connection& transaction, const RelationName& name, RasterStore& source, const RasterShape& shape,
                    const GeoTransform& placed, int srid, const Poll& poll) {
    transaction.Run(Format("CREATE TABLE {} (rid integer PRIMARY KEY, rast raster NOT NULL)", name.Sql()));
    const RasterGrid& grid = shape.grid;
    // Rounded up, so that a partial block gets a tile: 600 columns in blocks of 256 make 3 tiles,
    // the last of them 88 wide. EncodeTile writes the sides in 16 bits, so a block may have at
    // most 65535 cells a side.
    const int64_t across = (grid.columns + shape.blockColumns - 1) / shape.blockColumns;
    const int64_t down = (grid.rows + shape.blockRows - 1) / shape.blockRows;
    RasterSteps steps(across * down);
    DecodedTile tile{.srid = srid,
                     .pixelType = shape.pixelType,
                     .noData = shape.noData,
                     .bands = std::vector<std::vector<double>>(static_cast<size_t>(shape.bands))};
    String rows;
    for (int64_t index = 0; index < across * down; ++index) {
        // Tiles run row by row: with 3 across, index 4 is the second tile of the second row, and
        // starts at column 256, row 256.
        const CellWindow window{
            index % across * shape.blockColumns, index / across * shape.blockRows,
            std::min<int64_t>(shape.blockColumns, grid.columns - index % across * shape.blockColumns),
            std::min<int64_t>(shape.blockRows, grid.rows - index / across * shape.blockRows)};
        Place(tile, placed, window.column, window.row);
        tile.columns = window.columns;
        tile.rows = window.rows;
        for (int band = 0; band < shape.bands; ++band) {
            tile.bands[band].resize(static_cast<size_t>(window.CellCount()));
            source.Read(band, window, tile.bands[band].data());
        }
        rows += Format("{}\t{}\n", index + 1, HexOf(EncodeTile(tile)));
        // Sent in batches to bound the text held: a band of 256 by 256 cells of 8 bytes is about 1
        // MB of digits a tile, 16 MB a batch. The second condition sends the last, shorter batch.
        if ((index + 1) % c_tilesPerCopy == 0 || index + 1 == across * down) {
            if (poll)
                poll();
            transaction.Copy(Format("COPY {} (rid, rast) FROM STDIN", name.Sql()), rows);
            rows.clear();
        }
        steps.Step();
    }
    RegisterTileTable(transaction, name);
}

void DropOverviews(Connection& transaction, const RelationName& raster) {
    // Without CASCADE the server refuses to drop a level on which a view depends.
    for (const RasterOverview& level : RasterOverviewsOf(transaction, raster))
        transaction.Run(Format("DROP TABLE {}", level.table.Sql()));
}

/// The power of two by which a level of GDAL's pyramids reduces a grid: its sides are those divided, rounded up.
int FactorOf(const RasterGrid& grid, const RasterGrid& level) {
    // Both sides must match, and the smallest such power wins: 1000 by 700 against 250 by 175
    // fails at 2, which gives 500 by 350, and matches at 4.
    for (int64_t factor = 2; factor <= (int64_t{1} << 30); factor *= 2) {
        if ((grid.columns + factor - 1) / factor == level.columns && (grid.rows + factor - 1) / factor == level.rows)
            return static_cast<int>(factor);
    }
    // For levels of no power of two the ratio of the widths is rounded: 1000 to 333 gives 3. The
    // divisor is kept from zero and the result from falling below 2.
    return static_cast<int>(std::max<int64_t>(
        2, std::llround(static_cast<double>(grid.columns) / static_cast<double>(std::max<int64_t>(1, level.columns)))));
}

void WriteOverviews(Connection& transaction, const RelationName& raster, const String& rasterColumn,
                    RasterStore& staged, const RasterShape& shape, const GeoTransform& placed, int srid,
                    const Poll& poll) {
    // The levels have to be built in `staged` beforehand; with none, no table is written.
    const int levels = staged.Shape().overviews;
    for (int level = 0; level < levels; ++level) {
        const std::unique_ptr<RasterStore> cells = staged.OpenOverview(level);
        const RasterGrid own = cells->Shape().grid;
        const int factor = FactorOf(shape.grid, own);
        // Placed as PostGIS places levels: from the raster's corner, in cells as many times as large.
        RasterShape levelShape = shape;
        // Only the size of the grid changes, so a level keeps the block size, pixel type and
        // NoData of the raster. A width of 1001 halves to 501 columns, which at twice the size
        // reach one cell past the raster's edge.
        levelShape.grid.columns = own.columns;
        levelShape.grid.rows = own.rows;
        const RelationName name = OverviewTableName(raster, factor);
        WriteTileTable(transaction, name, *cells, levelShape, Scaled(placed, factor), srid, poll);
        // The level's own column is "rast", as WriteTileTable makes it, while that of the raster
        // may have another name. It is passed as a value, so `rasterColumn` must come unquoted.
        transaction.Run("SELECT AddOverviewConstraints($1::name, $2::name, 'rast'::name, $3::name, $4::name, "
                        "$5::name, $6::integer)",
                        {name.schema, name.name, raster.schema, raster.name, rasterColumn, std::to_string(factor)});
    }
}

String StageAsTiff(RasterStore& source, RasterShape shape, const String& folder, const Poll& poll) {
    // The same sides as in the options below, so that each window written is one whole block of
    // the file. The shape is a copy, and the caller's keeps its blocks.
    shape.blockColumns = shape.blockRows = 256;
    // The file name is fixed, so each staging needs a folder of its own.
    NewRasterStore spec{.path = folder + "/cells.tif",
                        .format = RasterFormatOfKeyword("TIFF"),
                        .shape = shape,
                        .options = {"TILED=YES", "BLOCKXSIZE=256", "BLOCKYSIZE=256", "BIGTIFF=IF_SAFER"}};
    const std::unique_ptr<RasterStore> copy = Rasters().Create(spec);
    std::vector<double> cells;
    const RasterGrid& grid = shape.grid;
    for (int64_t row = 0; row < grid.rows; row += shape.blockRows) {
        if (poll)
            poll();
        for (int64_t column = 0; column < grid.columns; column += shape.blockColumns) {
            const CellWindow window{column, row, std::min<int64_t>(shape.blockColumns, grid.columns - column),
                                    std::min<int64_t>(shape.blockRows, grid.rows - row)};
            cells.resize(static_cast<size_t>(window.CellCount()));
            for (int band = 0; band < shape.bands; ++band) {
                source.Read(band, window, cells.data());
                copy->Write(band, window, cells.data());
            }
        }
    }
    // Closed before the path is returned, as the caller may open the file by it.
    copy->Close();
    return spec.path;
}

void RewriteTiles(Connection& transaction, const RelationName& table, const String& column,
                  const std::vector<std::optional<double>>& noData, const GeoTransform& from, const GeoTransform& to,
                  const String& path) {
    // In the schema of the table, because RENAME cannot move a table to another one.
    const RelationName fresh{table.schema, "kessaline_rewritten_tiles"};
    transaction.Run(Format("CREATE TABLE {} (rid integer PRIMARY KEY, rast raster NOT NULL)", fresh.Sql()));
    const String key = TileKeyOf(transaction, table);
    // Only the keys are listed here; the tiles follow in batches, so the raster is never held
    // whole. Rows without a raster are left out, as the new column takes no null. `column` is put
    // into the SQL as it stands, so it must come quoted where its name needs that.
    const SqlResult rids =
        transaction.Run(Format("SELECT {} FROM {} WHERE {} IS NOT NULL ORDER BY {}", key, table.Sql(), column, key));
    RasterSteps steps(rids.RowCount());
    for (int first = 0; first < rids.RowCount(); first += c_tilesPerCopy) {
        StringArray wanted;
        for (int row = first; row < std::min<int>(rids.RowCount(), first + c_tilesPerCopy); ++row)
            wanted.push_back(String(rids.Cell(row, 0)));
        // Numbered anew from 1, in the order of their keys.
        const SqlResult tiles = transaction.Run(
            Format("SELECT {0}, {1} FROM {2} WHERE {0} = ANY($1::bigint[]) ORDER BY {0}", key, column, table.Sql()),
            {"{" + Join(wanted, ",") + "}"});
        String rows;
        for (int row = 0; row < tiles.RowCount(); ++row) {
            DecodedTile tile = DecodeTile(BytesOfHex(tiles.Cell(row, 1), path), path);
            // Changes the headers alone: cells that held the old value keep it.
            tile.noData = noData;
            if (from != to) {
                // Finds which cell of the raster the tile's corner is. With a left of 100 and
                // cells of 10, a tile at 2660 starts at column 256; a new left of 0 and cells of 5
                // put it at 1280.
                const std::optional<WKSPoint> cell = CellOf(from, {tile.left, tile.top});
                if (!cell)
                    throw Error(Format("The cells of the raster {} have no size.", path), E_FAIL);
                // Rounded to whole cells, so that errors of the division do not open gaps between
                // neighbouring tiles.
                Place(tile, to, std::llround(cell->x), std::llround(cell->y));
            }
            // Continues over the batches: the first tile of the second batch, with `first` at 16,
            // gets rid 17.
            rows += Format("{}\t{}\n", first + row + 1, HexOf(EncodeTile(tile)));
            steps.Step();
        }
        transaction.Copy(Format("COPY {} (rid, rast) FROM STDIN", fresh.Sql()), rows);
    }
    // The old table must go before its name is free. Its indexes, constraints and other columns go
    // with it; registering then makes the first two anew.
    transaction.Run(Format("DROP TABLE {}", table.Sql()));
    transaction.Run(Format("ALTER TABLE {} RENAME TO {}", fresh.Sql(), QuoteIdentifier(table.name)));
    RegisterTileTable(transaction, table);
}

}  // namespace kessaline::raster_internal
