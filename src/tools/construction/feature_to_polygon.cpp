/*
 * Plans how lines and boundaries become polygons, and adds an optional label layer to the
 * parameters of AreasOrLinesTool. MakePlan sorts the inputs into those that give values and those
 * that only give shape, then names the source of the values.
 */
#include "server/tool_component.h"
#include "tools/construction/areas_or_lines.h"

namespace kessaline {

class GPCreateAreas final : public ToolComponent<GPCreateAreas, AreasOrLinesTool> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPCreateAreas",
        .classId = "6DF2584B-FD52-4720-A788-0B53AA2311EB"_guid,
        .toolbox = Toolbox::DataManagement,
        .title = "Feature To Polygon",
        .summary = "Writes a polygon for each area that the lines and polygon boundaries of the inputs enclose. It "
                   "gets the attributes of a label point in it or, without labels, of the polygons that it lies in.",
    };

private:
    // This index holds only if the base adds its parameters first, as ParameterInfo does.
    static constexpr int c_labelFeatures = FirstOwnParameter;

    void ParameterInfo(ParameterListBuilder& list) const override {
        AreasOrLinesTool::ParameterInfo(list);
        list.Input("label_features", {2081, "Label Features"}, DataType::FeatureLayer)
            .Optional()
            .ShapeTypes({GeometryType::Multipoint, GeometryType::Point});
    }

    /// The attributes option concerns only the labels.
    Plan MakePlan(const ParameterValues& values) const override {
        Plan plan{.shapeType = GeometryType::Polygon};
        const bool hasLabels = values.Has(c_labelFeatures);
        for (FeatureSource& input : values.DecodeFeatureLayers(InFeatures)) {
            // Without labels, a polygon layer goes to withValues and a line layer to others. With
            // labels, both go to others.
            const bool givesValues = !hasLabels && input.ShapeType() == GeometryType::Polygon;
            (givesValues ? plan.withValues : plan.others).push_back(std::move(input));
        }
        if (hasLabels && values.Boolean(Attributes))
            plan.withValues = {values.DecodeFeatureLayer(c_labelFeatures)};
        // If nothing gives values, as with line layers alone, the plan keeps its default.
        if (!plan.withValues.empty())
            plan.values = hasLabels ? ValuesFrom::Labels : ValuesFrom::Lineage;
        return plan;
    }
};

template struct ClassRecordOf<GPCreateAreas>;

}  // namespace kessaline
