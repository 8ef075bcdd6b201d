#pragma once

#include "host/framework/execution.h"
#include "host/framework/validation.h"

/// The frame of the tools that change the shapes of their input in place.
namespace kessaline {

/// Refuses an input whose format no editing tool can write.
void CheckShapesCanBeEdited(Validation& validation, int index);

/// The same features; those of a join, in the stored table.
FeatureSource StoredFeatures(FeatureSource features);

/// The features that a parameter presents, whatever the environment's extent; those of a join, in the stored table.
FeatureSource DecodeFeaturesToEdit(const Execution& run, int index);

/// Commits an edit, and warns if its table is left without rows.
void CommitShapeEdit(Execution& run, TableEdit& edit);

/// Gives a shape's replacement, or none to leave it alone. It runs on any thread.
using ShapeChange = std::function<std::optional<Geometry>(const Geometry&)>;

/// Changes every shape, all together or not at all. A feature whose replacement is empty is deleted; one whose shape
/// is not valid is left alone, with a warning; one with a vertex that no computation can use refuses the run.
void EditShapes(Execution& run, const FeatureSource& features, const ShapeChange& change);

/// The same for a change that depends on the feature's id, within an edit that is open already. Commits that edit.
void EditFeatures(Execution& run, TableEdit& edit, const FeatureSource& features,
                  const std::function<std::optional<Geometry>(const Feature&)>& change);

}  // namespace kessaline
