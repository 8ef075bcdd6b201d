#include "host/data/postgres/client.h"

const kessaline::PostgresClient* KessalinePostgresClient() {
    static const kessaline::PostgresClient client;
    return &client;
}
