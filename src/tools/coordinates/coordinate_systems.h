#pragma once

#include "host/framework/execution.h"
#include "host/framework/validation.h"
#include "host/geometry/projection.h"

/// What several of these tools do with coordinate systems.
namespace kessaline {

/// The system of a parameter, or of the dataset that it names; the unknown one when it has none.
SpatialReference SystemOf(const ParameterValues& values, int index);

/// Proposes the known system of the dataset in `input` for a parameter that the user has not set.
void ProposeSystemOfInput(Validation& validation, int index, int input);
/// Gives a parameter without a known system the environment's output coordinate system, or else WGS 84.
void ReplaceUnknownSystem(Validation& validation, int index);

/// Why an existing dataset cannot be given another coordinate system, as a sentence.
std::optional<String> ObstacleToDefinition(const DatasetValue& dataset);
/// Whether the dataset is a raster dataset.
bool IsRasterDataset(const DatasetValue& dataset);
/// Records the coordinate system that the cells of a raster dataset lie in, as a change in place.
void DefineRasterProjection(Execution& run, const DatasetValue& dataset, const SpatialReference& reference);
/// Records what the coordinates of a feature class, or of a feature dataset and its members, mean.
void DefineDatasetProjection(const DatasetValue& dataset, const SpatialReference& reference);

}  // namespace kessaline
