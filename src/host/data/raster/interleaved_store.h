#pragma once

// Raw cells of several bands, band after band (.bsq) or cell by cell (.bip), written by our own code, with the
// labelled header (.hdr) that says how they lie and the coordinate system (.prj) beside them. Cells are stored in the
// order of this machine's bytes, uncompressed, from the top row down. GDAL reads such a file through its EHdr driver,
// cell for cell; statistics, attribute tables and key properties go into its `.aux.xml`, a colormap into its `.clr`.

#include "host/data/raster/raster_store.h"

namespace kessaline {

/// A new dataset at the file `spec.path`, whole once it is closed.
std::unique_ptr<RasterStore> CreateInterleavedStore(const NewRasterStore& spec);

}  // namespace kessaline
