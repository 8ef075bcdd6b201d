#pragma once

// The tables of the ortho-mapping workflow, as docs/orthomapping.md describes them: the control points (tie points,
// ground control points and check points) that the block adjustment reads, and the image features they were
// matched from.

#include "engines/photogrammetry/tie_points.h"
#include "host/framework/output_schema.h"
#include "host/framework/table_output.h"

namespace kessaline {

/// The kinds of point in the control point table's Type field.
enum class ControlPointType { TiePoint = 1, GroundControlPoint = 2, CheckPoint = 3 };

/// The control point table: PointID, ImageID, Type, XImage, YImage, V1, V2 and a point shape with Z.
OutputSpec ControlPointTableSpec(const SpatialReference& reference);
/// The image features: ImageID, PointID, XImage, YImage and a point shape.
OutputSpec ImageFeatureTableSpec(const SpatialReference& reference);

/// One row for each image's observation of each tie point, at the place its image's georeference gives it.
void WriteTiePoints(TableOutput& output, std::span<const TiePointObservation> points);
void WriteImageFeatures(TableOutput& output, std::span<const TiePointObservation> points);

}  // namespace kessaline
