#pragma once

#include "host/framework/execution.h"

/// What the two tools that create plain tables of a database share.
namespace kessaline {

/// An id field, a shape field if there are shapes, and the templates' attributes, under names that a database accepts.
/// The first two are named as the first template's are; without one, `usualIdName` and "Shape".
TableSchema UnregisteredSchema(std::span<const TableSource> templates, StringView usualIdName,
                               const GeometryDef& shapes, const Environment& environment);

/// Throws when the path is not in a database.
void CreateUnregistered(Execution& run, const String& path, const TableSchema& schema);

}  // namespace kessaline
