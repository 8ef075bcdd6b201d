/*
 * Learns the layout of a query's result and opens the query as a table with chosen identifying
 * fields.
 */
#pragma once

#include "host/data/database.h"
#include "host/data/postgres/postgres_table.h"

namespace kessaline {

QueryDescription DescribePostgresQuery(const ServerWorkspace& server, StringView query);
TablePtr OpenPostgresQuery(std::shared_ptr<ServerWorkspace> server, StringView name,
                           const QueryDescription& description);

}  // namespace kessaline
