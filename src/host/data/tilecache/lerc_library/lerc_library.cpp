/*
 * Makes the table of LERC functions that `Lerc()` hands out.
 */
#include "host/data/tilecache/lerc_library.h"

KESSALINE_LIBRARY_TABLE_ENTRY(LercLibrary)
