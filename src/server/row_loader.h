#pragma once

#include "host/framework/execution.h"
#include "server/field_mapping.h"

/// The row work of the tools that copy. Rows are read through their layers' queries and selections, projected, given
/// the destination's Z and M, and converted; a value that its field refuses becomes that field's default.
namespace kessaline {

/// Whether a copy has the shapes of its source.
enum class CopyMode { Rows = 1, Features = 2 };

/// How a geodatabase is to store a copy: its configuration keyword (empty for the environment's) and the grid of its
/// spatial index.
struct CopyStorage {
    String configKeyword;
    SpatialGrid grid{};
    /// See `OutputSpec::keepGlobalIds`.
    bool keepGlobalIds = false;
};

/// Copies a source, with the fields that it shows, into a new dataset at an output parameter's path.
void GPCopyDeleteFeatures(Execution& run, const TableSource& source, int output, CopyMode mode,
                          const CopyStorage& storage = {});

/// Warns of each field of the mapping that has no domain, or no default value, because its sources do not share one.
void WarnOfRulesLeftOut(Execution& run, std::span<const TableSource> inputs, const FieldMapping& mapping,
                        StringView output);

/// Copies the inputs one after another through a mapping, into an output whose first extra fields are the
/// mapping's. `alsoSet`, if given, sets the others from the input row (of the input with that position).
void GPCopyDeleteFeaturesEx(Execution& run, std::span<const TableSource> inputs, const FieldMapping& mapping,
                            TableOutput& output, const std::function<void(const Row&, int input)>& alsoSet = {});

/// The same into an existing table, which must have a field for each of the mapping's. Given a subtype, every row
/// is of it, with its defaults where the inputs give nothing.
void GPCopyDeleteFeaturesEx(Execution& run, std::span<const TableSource> inputs, const FieldMapping& mapping,
                            TableEdit& target, std::optional<int32_t> subtype = std::nullopt);

/// What an output with the fields of a mapping looks like: of the first input's feature type, and an annotation class
/// with its extension.
OutputSpec MappedOutput(std::span<const TableSource> inputs, Fields fields);

}  // namespace kessaline
