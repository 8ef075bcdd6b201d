/*
 * Expands the library table entry macro once, for PostgresClient, at file scope.
 */
#include "host/data/postgres/client.h"

KESSALINE_LIBRARY_TABLE_ENTRY(PostgresClient)
