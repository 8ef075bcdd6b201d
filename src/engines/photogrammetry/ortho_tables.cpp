/*
 * Lays out the tables that carry point observations and adjustment results, fills them row by row,
 * and turns a stored solution row back into an ImageCorrection. The spec functions and the writers
 * share one set of field constants, so a column has the same name and type where it is declared
 * and where it is set. Each writer sets the fields of a row first and then calls Insert, which
 * ends that row. The solution's parameters travel as JSON text: SolutionParametersOf produces it
 * and ReadSolutionParameters checks and decodes it, so the two must change together.
 */
#include "engines/photogrammetry/ortho_tables.h"

#include <nlohmann/json.hpp>

namespace kessaline {
namespace {

// A new column needs a constant here, an entry in the spec's extraFields and a Set call in the
// matching writer. Several constants serve more than one table, so changing a type or length here
// changes it in all of them.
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
const Field c_tiePoints{.name = "TiePoints", .type = FieldType::Integer};
const Field c_controlPoints{.name = "ControlPoints", .type = FieldType::Integer};
const Field c_maximumResidual{.name = "MaximumResidual", .type = FieldType::Double};
const Field c_shiftX{.name = "ShiftX", .type = FieldType::Double};
const Field c_shiftY{.name = "ShiftY", .type = FieldType::Double};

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
        // The enumerator's number is what gets stored, so renumbering ControlPointType would
        // change the meaning of rows already written.
        output.Set(c_type, static_cast<int64_t>(ControlPointType::TiePoint));
        output.Set(c_xImage, point.image.x);
        output.Set(c_yImage, point.image.y);
        output.Insert(Geometry::Point(point.ground));
    }
}

void WriteGroundControl(TableOutput& output, std::span<const TiePointObservation> points) {
    for (const TiePointObservation& point : points) {
        output.Set(c_pointId, point.pointId);
        output.Set(c_imageId, point.imageId);
        output.Set(c_type, static_cast<int64_t>(ControlPointType::GroundControlPoint));
        output.Set(c_xImage, point.image.x);
        output.Set(c_yImage, point.image.y);
        Geometry shape(GeometryType::Point, true);
        // Only x and y are taken from the observation. NaN marks the height as unknown, where a 0
        // would pass for a real elevation.
        shape.AddVertex({point.ground.x, point.ground.y, std::numeric_limits<double>::quiet_NaN()});
        output.Insert(shape);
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
    // No shape type or reference is given because WriteSolution inserts its rows without a
    // geometry; QualityTableSpec and WriteQuality pair up in the same way.
    return {.extraFields = {c_imageId, c_kind, c_parameters, c_rmse}};
}

OutputSpec QualityTableSpec() {
    return {.extraFields = {c_imageId, c_tiePoints, c_controlPoints, c_rmse, c_maximumResidual, c_shiftX, c_shiftY}};
}

OutputSpec SolutionPointTableSpec(const SpatialReference& reference) {
    return {.shapeType = GeometryType::Point,
            .extraFields = {c_pointId, c_imageId, c_status, c_residual},
            .spatialReference = reference,
            .hasZ = false,
            .hasM = false};
}

// An image with a camera is stored as that camera, any other as its coefficients. The camera's
// JSON text is parsed before it is nested, so it becomes an object inside "camera" and not a
// quoted string, which ReadSolutionParameters would refuse.
String SolutionParametersOf(const ImageCorrection& image) {
    return image.camera ? nlohmann::json{{"camera", nlohmann::json::parse(image.camera->ToJson())}}.dump()
                        : nlohmann::json{{"coefficients", image.coefficients}}.dump();
}

// One kind is written to all rows, while the form of the parameters is chosen per image. The
// reader goes by the kind, so "Frame" has to go with images that have a camera, and other kinds
// with images that have none.
void WriteSolution(TableOutput& output, const AdjustmentSolution& solution, StringView kind) {
    for (const ImageCorrection& image : solution.images) {
        output.Set(c_imageId, image.imageId);
        output.Set(c_kind, String(kind));
        output.Set(c_parameters, SolutionParametersOf(image));
        output.Set(c_rmse, image.rmse);
        output.Insert();
    }
}

void WriteSolutionPoints(TableOutput& output, const AdjustmentSolution& solution) {
    for (const ObservationResidual& point : solution.observations) {
        output.Set(c_pointId, point.pointId);
        output.Set(c_imageId, point.imageId);
        // Rejected observations are written too, with status 0, so the table has a row for every
        // observation of the solution.
        output.Set(c_status, int64_t{point.kept ? 1 : 0});
        output.Set(c_residual, point.residual);
        output.Insert(Geometry::Point(point.ground));
    }
}

void WriteQuality(TableOutput& output, const AdjustmentSolution& solution) {
    for (const ImageCorrection& image : solution.images) {
        output.Set(c_imageId, image.imageId);
        // Brace initialisation refuses a narrowing conversion, so a change of the count's type
        // that could lose values fails to compile.
        output.Set(c_tiePoints, int64_t{image.tiePoints});
        output.Set(c_controlPoints, int64_t{image.controlPoints});
        output.Set(c_rmse, image.rmse);
        output.Set(c_maximumResidual, image.maximumResidual);
        output.Set(c_shiftX, image.centreShift.x);
        output.Set(c_shiftY, image.centreShift.y);
        output.Insert();
    }
}

ImageCorrection ReadSolutionParameters(StringView kind, StringView parameters, StringView table) {
    // Declared to return an ImageCorrection, though it always throws, so that each check can leave
    // with a plain "return fail()".
    const auto fail = [&]() -> ImageCorrection {
        throw Error(Format("A row of the solution table {} holds no parameters of a {} solution.", table, kind),
                    E_INVALIDARG);
    };
    // With exceptions turned off, malformed or empty text gives a discarded value that is not an
    // object. It therefore meets the same error, naming the table, as valid JSON of the wrong
    // shape such as [1, 2].
    const nlohmann::json json = nlohmann::json::parse(parameters, nullptr, false);
    if (!json.is_object())
        return fail();
    ImageCorrection correction;
    // The kind decides which key is required; a "Frame" row that holds only coefficients is
    // refused even though its JSON is valid.
    if (EqualsNoCase(kind, "Frame")) {
        if (!json.contains("camera") || !json.at("camera").is_object())
            return fail();
        correction.camera = FrameCamera::FromJson(json.at("camera").dump());
        return correction;
    }
    // The size is checked before the loop reads indexes 0 to 5, so five or seven entries are
    // refused and none is padded or ignored.
    if (!json.contains("coefficients") || !json.at("coefficients").is_array() || json.at("coefficients").size() != 6)
        return fail();
    for (size_t i = 0; i < 6; ++i) {
        // Integers pass as well as decimals, so [0, 1, 0, 0, 0, 1] is read, but a quoted "1" or a
        // null is refused. The JSON library writes a NaN as null, so such a coefficient does not
        // come back as a number.
        if (!json.at("coefficients")[i].is_number())
            return fail();
        correction.coefficients[i] = json.at("coefficients")[i].get<double>();
    }
    return correction;
}

}  // namespace kessaline
