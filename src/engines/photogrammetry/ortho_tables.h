#pragma once

// The tables of the ortho-mapping workflow, as docs/orthomapping.md describes them: the control points (tie points,
// ground control points and check points) that the block adjustment reads, and the image features they were
// matched from.

#include "engines/photogrammetry/block_adjustment.h"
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
/// One row for each image's observation of a ground control point, at the place the reference gives it; its height
/// is unknown (NaN) until one is appended.
void WriteGroundControl(TableOutput& output, std::span<const TiePointObservation> points);

/// The solution: ImageID, Kind (the model's keyword), Parameters (JSON: {"coefficients": [a0, a1, a2, b0, b1, b2]}
/// of `ImageCorrection`, or for Frame {"camera": the camera as `FrameCamera::ToJson` writes it}) and RMSE (cells).
OutputSpec SolutionTableSpec();
/// The adjustment quality of RPC imagery: ImageID, TiePoints and ControlPoints (kept observations), RMSE and
/// MaximumResidual (cells), ShiftX and ShiftY (how far the correction moves the image's centre, in cells).
OutputSpec QualityTableSpec();
/// The solution points: PointID, ImageID, Status (1 kept, 0 rejected), Residual (cells), at the adjusted place.
OutputSpec SolutionPointTableSpec(const SpatialReference& reference);

void WriteSolution(TableOutput& output, const AdjustmentSolution& solution, StringView kind);
/// The Parameters of a solution table's row.
String SolutionParametersOf(const ImageCorrection& image);
void WriteSolutionPoints(TableOutput& output, const AdjustmentSolution& solution);
void WriteQuality(TableOutput& output, const AdjustmentSolution& solution);

/// A solution table's row, read back: Throws, naming the table, for parameters of another form.
ImageCorrection ReadSolutionParameters(StringView kind, StringView parameters, StringView table);

}  // namespace kessaline
