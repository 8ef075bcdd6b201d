#pragma once

// Function rasters: a template (`function_template.h`) whose cells are computed from its inputs when they are read.
// `RasterDataset::Open` of an .afr file, or of a template's text, gives a dataset whose stores compute them, so every
// tool that reads rasters reads function rasters too. Inputs are paths, relative ones from the folder of the .afr, or
// functions; a function's grid is that of its first input (of the panchromatic image for pansharpening, the union of
// all for a mosaic), and other inputs are resampled onto it.
//
// Guarantees, each tested under its name:
// - CellsFollowTheFormula: each function's cells equal its formula (docs/raster-functions.md), computed in doubles
//   from the values of the inputs' cells; a cell where an input that the formula uses has no data has none.
// - SameOnEveryWindowAndThreadCount: a cell's value depends neither on the window in which it is read nor on the
//   number of threads that read; statistics that a function needs of a whole input are computed over all its cells.
// - ReadOnly: a function raster's cells and settings cannot be written; saving it writes a new dataset.
// - BadTemplatesFailNamingIt: an unknown function, a missing or unreadable argument, a band that an input lacks or an
//   open variable fails when the raster is opened, naming the function and the argument.

#include "host/data/raster/functions/function_template.h"
#include "host/data/raster/raster_dataset.h"

namespace kessaline {

/// The keyword of function raster datasets in the format table.
inline constexpr StringView c_functionRasterKeyword = "AFR";

/// The functions that can be computed, by their stored names.
std::span<const StringView> RasterFunctionNames();

/// The store that computes the cells of a template. `folder` is where relative paths of inputs start.
std::unique_ptr<RasterStore> OpenFunctionStore(const FunctionTemplate& function, const String& folder);

/// The store of a function raster dataset: its .afr file, or the text of its template, in the location's storage path;
/// relative paths start at the location's folder.
std::unique_ptr<RasterStore> OpenFunctionStoreAt(const RasterLocation& location);

/// The raster that a function names by `text`, where relative paths start at `folder`: a path, or the file within the
/// name of a subdataset, such as `NETCDF:"file.nc":sst`, joined to the folder.
String FunctionInputPath(StringView text, const String& folder);

/// The location of a template held as text, as `RasterDataset::OpenAt` takes it.
RasterLocation FunctionLocation(const String& text, const String& folder);

/// A template as a dataset, without a file.
RasterDataset OpenFunctionRaster(const FunctionTemplate& function, const String& folder);

/// Writes the template as a function raster dataset (.afr) at the path, which appears whole or not at all.
void SaveFunctionRaster(const FunctionTemplate& function, StringView path);

/// The template of a function raster dataset.
FunctionTemplate TemplateOf(const RasterDataset& dataset);

}  // namespace kessaline
