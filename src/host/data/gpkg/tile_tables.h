#pragma once

#include "host/data/gpkg/gpkg_workspace.h"

/// Rasters in a GeoPackage: tables of tiles, which GDAL writes, with the rows that describe them in the standard's
/// tables of tile matrices, gridded coverages, extensions and metadata.
namespace kessaline::gpkg {

/// Puts the raster table `name` of the GeoPackage file `draft` into the workspace, in one transaction, in place of a
/// dataset of that name: its tiles, its tile matrices, its coverage records, its extensions, its metadata and its
/// coordinate system.
void InstallRasterTable(GpkgWorkspace& workspace, const String& draft, const String& name);

/// Removes the rows that describe the tiles of a table, which `DropTable` calls.
void ForgetTiles(Database& database, const String& name);

}  // namespace kessaline::gpkg
