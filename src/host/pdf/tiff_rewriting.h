#pragma once

#include "host/pdf/tiff_rewrite.h"

namespace kessaline::pdf {

/// What the library that links libtiff and libgeotiff (libtiff/) does. They bring PROJ with them, so the library is
/// loaded by the first TIFF rewritten: runs that rewrite none never load them.
struct TiffRewriting {
    decltype(&ReadTiffSize) readSize;
    decltype(&RewriteTiff) rewrite;
};

}  // namespace kessaline::pdf

/// The one entry point of that library.
extern "C" const kessaline::pdf::TiffRewriting* KessalineTiffRewriting();
