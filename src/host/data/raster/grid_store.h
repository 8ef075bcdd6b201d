#pragma once

// The binary-grid folder of one band, written by our own code: a header (hdr.adf), one tile of blocks with its index
// (w001001.adf, w001001x.adf), the bounds (dblbnd.adf), the statistics (sta.adf) and the coordinate system (prj.adf).
// Cells are stored as 32-bit signed integers or 32-bit floats, uncompressed, big-endian; cells with no data hold the
// format's own NoData value. GDAL reads such a folder through its AIG driver, cell for cell. Statistics, attribute
// tables and key properties go into `<folder>.aux.xml` beside it, a colormap into `<folder>.clr`.

#include "host/data/raster/raster_store.h"

namespace kessaline {

/// What a cell with no data holds in a GRID of whole numbers, and of reals.
inline constexpr double c_gridIntegerNoData = -2147483647.0;
inline constexpr double c_gridFloatNoData = -static_cast<double>(std::numeric_limits<float>::max());

/// A new GRID at the folder `spec.path`, written out when it is closed; one of several bands is a VRT file at the path
/// over GRID folders `<path>c1`, `<path>c2`, ..., one for each band. Until then the cells are kept in scratch files.
std::unique_ptr<RasterStore> CreateGridStore(const NewRasterStore& spec);
/// Refuses a grid of more cells than the one file of a GRID's cells holds, naming the limit and a format to write.
void RequireGridHolds(const RasterGrid& grid);

/// Whether `transform` lies north up, with its rows from the top down, as a GRID and a GeoPackage's tiles must.
bool LiesNorthUp(const GeoTransform& transform);

/// Moves the GRID at `path` (a folder, or the VRT file of a GRID of several bands) of `columns` by `rows` cells to
/// where `transform` puts it, by rewriting the header and bounds of each of its folders, and the VRT's transform. Its
/// cells stay as they are. A GRID lies north up with its rows from the top down: a transform that turns, skews or
/// flips the cells is refused before anything is written.
void PlaceGrid(const String& path, int64_t columns, int64_t rows, const GeoTransform& transform);

}  // namespace kessaline
