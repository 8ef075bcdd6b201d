/*
 * Builds the table of PROJ functions in the library that links them.
 */
#include "host/geometry/coordinate_library.h"

KESSALINE_LIBRARY_TABLE_ENTRY(CoordinateLibrary)
