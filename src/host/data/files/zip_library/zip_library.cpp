/*
 * Builds the table of libzip functions that the host loads on demand.
 */
#include "host/data/files/zip_library.h"

KESSALINE_LIBRARY_TABLE_ENTRY(ZipLibrary)
