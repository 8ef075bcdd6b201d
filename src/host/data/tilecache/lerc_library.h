#pragma once

// The functions of LERC that tile caches call, in a small library of their own (lerc_library/) that the first call of
// `Lerc()` loads, so that runs that read and write no LERC tiles do not wait for the loader to bind it.

#include <Lerc_c_api.h>

#include "platform/library_table.h"

namespace kessaline {

/// Each member is the LERC function of its name after "lerc_". The defaults are taken only where the table is made,
/// in the library that links LERC.
struct LercLibrary {
    decltype(&lerc_computeCompressedSize) computeCompressedSize = lerc_computeCompressedSize;
    decltype(&lerc_decode) decode = lerc_decode;
    decltype(&lerc_encode) encode = lerc_encode;
    decltype(&lerc_getBlobInfo) getBlobInfo = lerc_getBlobInfo;
};

}  // namespace kessaline

/// `Lerc()` loads LERC on the first call; throws, naming what is missing, where it is not installed.
KESSALINE_LIBRARY_TABLE(LercLibrary, Lerc, "libkessaline_lerc_library.so", "LERC tiles")
