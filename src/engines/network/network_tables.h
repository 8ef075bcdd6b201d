#pragma once

#include "engines/network/network.h"
#include "host/data/dataset_location.h"
#include "host/data/table_writer.h"

/// How a network's own tables are laid out.
namespace kessaline::network {

inline constexpr StringView c_elementsSuffix = "_Elements", c_buildErrorsSuffix = "_BuildErrors";

/// With `rowIds`, also the id of each element's row, in the same order.
std::vector<Element> ReadElements(StringView path, std::vector<ObjectId>* rowIds = nullptr);
/// Writes an element into a row of the elements table.
void FillElementRow(const Element& element, Row& row, const Table& table);
/// Stages the elements as the whole of the table; the caller commits.
TableWriter WriteElements(StringView path, std::span<const Element> elements, const SpatialReference& reference);
TableWriter WriteBuildErrors(StringView path, std::span<const BuildError> errors, const SpatialReference& reference);

}  // namespace kessaline::network
