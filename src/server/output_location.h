#pragma once

#include "host/framework/validation.h"

/// For the tools that are given their output as a location and a name.
namespace kessaline {

/// A workspace, a feature dataset, or a `.gpkg` or `.gdb` that the output will create.
const DataType& OutputLocationType();

/// The path of the new dataset; in a folder a table or feature class gets its extension. Throws unless the name is
/// one plain name that the location allows, and the location can hold that kind.
String OutputPathOf(const ParameterValues& values, int location, int name, const DatasetKind& kind);

/// Reports on the name parameter what is wrong with the name, or that the output exists (a warning when it may be
/// overwritten). Completes the name with its extension and points the derived output at the path.
/// Returns whether no parameter has an error.
bool ValidateOutputName(Validation& validation, int location, int name, int derivedOutput, const DatasetKind& kind);

/// The optional parameter "config_keyword" of a new dataset in a geodatabase.
ParameterBuilder AddConfigKeyword(ParameterListBuilder& list);
/// The optional parameters "spatial_grid_1" to "spatial_grid_3" of a new feature class, each from its environment.
void AddSpatialGrids(ParameterListBuilder& list);
/// The path of a dataset beside the output, named after it: roads gives roads_pnt with `suffix` "_pnt", and a file
/// keeps its extension.
String SiblingOutputPath(StringView output, StringView suffix);

}  // namespace kessaline
