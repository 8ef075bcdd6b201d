/*
 * Declares the opening parameters of the tools that create an empty feature class, and turns their
 * values into a geometry definition. During validation the first template can propose the shape
 * type; at the end Shapes combines keywords, templates and environment. Both rely on the positions
 * in the Index enum, which follow the order of declaration.
 */
#include "tools/datasets/new_feature_class.h"

#include "server/shape_keywords.h"
#include "tools/datasets/new_dataset.h"

namespace kessaline::NewFeatureClass {
namespace {

// No value means that the keyword itself does not decide, and Shapes falls back on the template or
// the environment.
constexpr Keyword<std::optional<bool>> c_awareness[] = {
    {"DISABLED", false}, {"SAME_AS_TEMPLATE", std::nullopt}, {"ENABLED", true}};

}  // namespace

// The order of these calls must match Index.
void DeclareParameters(ParameterListBuilder& list, const DataType& location, StringView shapeKeywords) {
    list.Input("out_path", {2647, "Feature Class Location"}, location);
    list.Input("out_name", {2648, "Feature Class Name"}, DataType::Text);
    list.Input("geometry_type", {2574, "Geometry Type"}, DataType::Text).Optional("POLYGON").Keywords(shapeKeywords);
    list.Input("template", {2967, "Template Feature Class"}, DataType::MultiValue(DataType::FeatureLayer)).Optional();
    list.Input("has_m", {2586, "Has M"}, DataType::Text).Optional("DISABLED").Keywords(c_awareness);
    list.Input("has_z", {2587, "Has Z"}, DataType::Text).Optional("DISABLED").Keywords(c_awareness);
    list.Input("spatial_reference", {2924, "Coordinate System"}, DataType::CoordinateSystem)
        .Optional()
        .DefaultEnvironment(GPEnvConstants::c_outputCoordinateSystem)
        .DependsOn(OutPath);
}

void DefaultToTemplateShapeType(Validation& validation) {
    // Without a shape type from the templates, the declared default "POLYGON" stays.
    if (const GeometryType type = validation.ShapeType(Templates); type != GeometryType::Null) {
        const StringView keyword = ShapeTypeKeyword(type);
        // Looks the keyword up in the parameter's own domain, since each tool passes its own list
        // of shape keywords.
        validation.SetDefault(ShapeType,
                              validation.Parameters()[ShapeType].domain.Find(keyword) ? keyword : "POLYLINE");
    }
}

GeometryDef Shapes(const ParameterValues& values) {
    const Environment& environment = values.GetEnvironment();
    const std::vector<FeatureSource> templates = values.DecodeFeatureLayers(Templates);
    // Only the first template counts. If it has Z, SAME_AS_TEMPLATE gives Z and DISABLED still
    // gives none; with no template, SAME_AS_TEMPLATE follows the environment's output setting.
    const bool templateHasZ =
        templates.empty() ? environment.OutputHasZ(false) : templates.front().GetGeometryDef().hasZ;
    const bool templateHasM =
        templates.empty() ? environment.OutputHasM(false) : templates.front().GetGeometryDef().hasM;
    return {.type = values.Choice(ShapeType, c_shapeTypeKeywords),
            .hasZ = values.Choice(HasZ, c_awareness).value_or(templateHasZ),
            .hasM = values.Choice(HasM, c_awareness).value_or(templateHasM),
            .spatialReference = WithEnvironmentPrecision(
                values.Get<SpatialReference>(Reference).value_or(SpatialReference()), environment)};
}

}  // namespace kessaline::NewFeatureClass
