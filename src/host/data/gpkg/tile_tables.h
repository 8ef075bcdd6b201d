#pragma once

#include "host/data/gpkg/gpkg_workspace.h"

/// Rasters in a GeoPackage: tables of tiles, which GDAL writes, with the rows that describe them in the standard's
/// tables of tile matrices, gridded coverages, extensions and metadata.
namespace kessaline::gpkg {

/// Puts the raster table `name` of the GeoPackage file `draft` into the workspace, in one transaction, in place of a
/// dataset of that name: its tiles, its tile matrices, its coverage records, its extensions, its metadata and its
/// coordinate system. Unless `replace`, only where nothing has the name, else it throws 258.
void InstallRasterTable(GpkgWorkspace& workspace, const String& draft, const String& name, bool replace = true);
/// The same for several raster tables of one draft, in one transaction.
void InstallRasterTables(GpkgWorkspace& workspace, const String& draft, const StringArray& names, bool replace = true);

/// Puts the raster table `name` of the GeoPackage file `draft` into the GeoPackage file `into`, in place of the table
/// of that name, in one transaction: drafts of one file, each with one raster changed, become one draft.
void MergeRasterTable(const String& into, const String& draft, const String& name);

/// Moves the raster table `name` of the GeoPackage file `file` on the ground, so that its upper left corner lies at
/// (`left`, `top`) and the cells of its finest level are `cellWidth` wide and `cellHeight` high, in its tile matrices
/// and bounds, in one transaction; its tiles stay as they are, and every level keeps its cells' ratio to the finest.
/// A place that lies a whole number of cells from the corner stays so, and a move back to where the table lay gives
/// its values as they were. Both sides are positive, as the tile matrices lie north up.
void MoveRasterTable(const String& file, const String& name, double left, double top, double cellWidth,
                     double cellHeight);

/// Has the gridded coverage of whole numbers `name` of the GeoPackage file `file` give its cells as the values that
/// they stand for by `scale` and `offset` (value = cell * scale + offset), beside the scale and offset by which its
/// tiles hold the cells: readers apply both, and read the values as reals. Whether the table is such a coverage; a
/// table of bytes or reals has no place for them.
bool ScaleCoverage(const String& file, const String& name, double scale, double offset);

/// `NameSystemsByTheirRegisters` of the file that the format library wrote.
void NameSystemsByTheirRegisters(const String& file);

/// A coverage's cells as its tiles hold them, 16 bits unsigned: the scale and offset by which readers make them
/// values, and the cell that has no data.
struct CoverageCells {
    double scale = 1, offset = 0;
    std::optional<double> noData;
};
/// Of the raster table `name` of the GeoPackage file `file`, where it is a coverage of whole numbers whose readers
/// read its cells scaled, as reals (all but those of a scale of 1 and an offset of 0 or -32768, which they read as
/// 16-bit cells), its cells; none otherwise.
std::optional<CoverageCells> ScaledCoverageCells(const String& file, const String& name);

/// Writes the raster table `name` of the GeoPackage, with the rows that describe it and the coordinate systems, as
/// they stand when the call begins, into the new GeoPackage file `draft`, in which the raster can be changed and then
/// put back with `InstallRasterTable`; what others commit meanwhile is not in the draft, and nothing else of the file
/// is copied.
void DraftOfRasterTable(GpkgWorkspace& workspace, const String& draft, const String& name);

/// Lets go of the drafts whose rasters joined a transaction of the connection (`InstallRasterTables`), which SQLite
/// keeps attached until it has ended: once it has.
void DetachJoinedDrafts(Database& database);

/// Removes the rows that describe the tiles of a table, which `DropTable` calls.
void ForgetTiles(Database& database, const String& name);

}  // namespace kessaline::gpkg
