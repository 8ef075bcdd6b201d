#include "engines/photogrammetry/ortho_tables.h"

#include <nlohmann/json.hpp>

namespace kessaline {
namespace {

const Field c_pointId{.name = "PointID", .type = FieldType::Integer};
const Field c_imageId{.name = "ImageID", .type = FieldType::Integer};
const Field c_type{.name = "Type", .type = FieldType::SmallInteger};
const Field c_xImage{.name = "XImage", .type = FieldType::Double};
const Field c_yImage{.name = "YImage", .type = FieldType::Double};
const Field c_v1{.name = "V1", .type = FieldType::Double};
const Field c_v2{.name = "V2", .type = FieldType::Double};
const Field c_kind{.name = "Kind", .type = FieldType::Text, .length = 16};
const Field c_parameters{.name = "Parameters", .type = FieldType::Text, .length = 1024};
const Field c_rmse{.name = "RMSE", .type = FieldType::Double};
const Field c_status{.name = "Status", .type = FieldType::SmallInteger};
const Field c_residual{.name = "Residual", .type = FieldType::Double};

}  // namespace

OutputSpec ControlPointTableSpec(const SpatialReference& reference) {
    return {.shapeType = GeometryType::Point,
            .extraFields = {c_pointId, c_imageId, c_type, c_xImage, c_yImage, c_v1, c_v2},
            .spatialReference = reference,
            .hasZ = true,
            .hasM = false};
}

OutputSpec ImageFeatureTableSpec(const SpatialReference& reference) {
    return {.shapeType = GeometryType::Point,
            .extraFields = {c_imageId, c_pointId, c_xImage, c_yImage},
            .spatialReference = reference,
            .hasZ = false,
            .hasM = false};
}

void WriteTiePoints(TableOutput& output, std::span<const TiePointObservation> points) {
    for (const TiePointObservation& point : points) {
        output.Set(c_pointId, point.pointId);
        output.Set(c_imageId, point.imageId);
        output.Set(c_type, static_cast<int64_t>(ControlPointType::TiePoint));
        output.Set(c_xImage, point.image.x);
        output.Set(c_yImage, point.image.y);
        output.Insert(Geometry::Point(point.ground));
    }
}

void WriteImageFeatures(TableOutput& output, std::span<const TiePointObservation> points) {
    for (const TiePointObservation& point : points) {
        output.Set(c_imageId, point.imageId);
        output.Set(c_pointId, point.pointId);
        output.Set(c_xImage, point.image.x);
        output.Set(c_yImage, point.image.y);
        output.Insert(Geometry::Point(point.ground));
    }
}

OutputSpec SolutionTableSpec() {
    return {.extraFields = {c_imageId, c_kind, c_parameters, c_rmse}};
}

OutputSpec SolutionPointTableSpec(const SpatialReference& reference) {
    return {.shapeType = GeometryType::Point,
            .extraFields = {c_pointId, c_imageId, c_status, c_residual},
            .spatialReference = reference,
            .hasZ = false,
            .hasM = false};
}

void WriteSolution(TableOutput& output, const AdjustmentSolution& solution, StringView kind) {
    for (const ImageCorrection& image : solution.images) {
        output.Set(c_imageId, image.imageId);
        output.Set(c_kind, String(kind));
        output.Set(c_parameters, nlohmann::json{{"coefficients", image.coefficients}}.dump());
        output.Set(c_rmse, image.rmse);
        output.Insert();
    }
}

void WriteSolutionPoints(TableOutput& output, const AdjustmentSolution& solution) {
    for (const ObservationResidual& point : solution.observations) {
        output.Set(c_pointId, point.pointId);
        output.Set(c_imageId, point.imageId);
        output.Set(c_status, int64_t{point.kept ? 1 : 0});
        output.Set(c_residual, point.residual);
        output.Insert(Geometry::Point(point.ground));
    }
}

}  // namespace kessaline
