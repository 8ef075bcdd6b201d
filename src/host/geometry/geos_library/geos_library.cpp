/*
 * Provides the `GeosLibrary` table from the separate library that `Geos()` loads.
 */
#include "host/geometry/geos_library.h"

KESSALINE_LIBRARY_TABLE_ENTRY(GeosLibrary)
