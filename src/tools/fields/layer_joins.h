#pragma once

#include "host/data/joined_table.h"
#include "host/framework/table_source.h"

/// A join changes the names of a layer's fields. These carry over all that refers to them: the definition query,
/// the field info and the renderer.
namespace kessaline {

/// The layer that an input names; throws when it names a dataset.
Layer& RequireLayer(const TableSource& input);

/// The layer, showing a join of its table. Where the destination is that of another layer, that one's definition
/// query and field info apply too.
Layer WithJoin(Layer layer, JoinDefinition join, const Layer* destinationLayer);

/// The layer as it was before it got one of its joins.
Layer WithoutJoin(Layer layer, const JoinedTable& join);

}  // namespace kessaline
