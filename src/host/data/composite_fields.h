#pragma once

#include <functional>

#include "host/data/table.h"

namespace kessaline {

struct CompositeDefinition;
struct DatasetKind;

/// The fields of its member `member` that a topology or network of one kind reads, as the engine of that kind knows
/// them, such as the field that enables each feature of a network and those that its weights are taken from.
using CompositeFieldUse = std::function<StringArray(const CompositeDefinition& definition, StringView member)>;
/// Set once, by the engine of the kind.
void SetCompositeFieldUse(const DatasetKind& kind, CompositeFieldUse use);

/// The topology or network, by its path, that reads the field `field` of `table`, a class that it is made of; none
/// where none does. A field that one reads is neither deleted nor renamed while the class belongs to it.
std::optional<String> CompositeUsingField(const Table& table, StringView field);

}  // namespace kessaline
