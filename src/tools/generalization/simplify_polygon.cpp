/*
 * Sets up polygon simplification on the same base as the line tool, through a layout that also
 * carries the position of a minimum area. ParameterInfo puts the tool's own parameters between the
 * base's first and last ones, and the constructor hands the base the positions it needs. The two
 * must agree, because the layout holds bare indices.
 */
#include "server/tool_component.h"
#include "tools/generalization/simplify_base.h"

namespace kessaline {

class GPSimplifyPolygon final : public ToolComponent<GPSimplifyPolygon, GPKAVOSimplifyFunctionBase> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPSimplifyPolygon",
        .classId = "891A155C-4CC9-4828-B6AD-F3FEB093257F"_guid,
        .toolbox = Toolbox::DataManagement,
        .title = "Simplify Polygon",
        .summary = "Removes the vertices of polygon outlines that a tolerance can do without; boundaries that "
                   "polygons share stay shared, and polygons and holes under a minimum area can go. Vertices within "
                   "the XY tolerance of each other are one, and one within it of another polygon's segment lies on "
                   "it, so that boundaries written twice a rounding apart are shared. Its report counts a vertex that "
                   "polygons share once.",
    };

    GPSimplifyPolygon()
        : ToolComponent(Layout{.shapeType = GeometryType::Polygon,
                               .idField = "InPoly_FID",
                               .flagField = "SimPgnFlag",
                               .minimumArea = MinimumArea,
                               .collapsedPoints = CollapsedPoints,
                               .pointOutput = OutPointFeatureClass,
                               .barriers = InBarriers}) {}

private:
    // Minimum area comes first here, so CollapsedPoints is Tolerance + 3, against Tolerance + 2 in
    // the line tool; the base has to take the position from the layout.
    enum Index { MinimumArea = Tolerance + 1, ErrorOption, CollapsedPoints, OutPointFeatureClass, InBarriers };

    void ParameterInfo(ParameterListBuilder& list) const override {
        DeclareFirstParameters(list);
        list.Input("minimum_area", {4072, "Minimum Area"}, DataType::ArealUnit).Optional("0").DependsOn(InFeatures);
        // One keyword parameter stands where the line tool has two switches. It is disabled and
        // its position isn't in the layout, but it still holds the place before CollapsedPoints.
        list.Input("error_option", {3733, "Handling Topological Errors"}, DataType::Text)
            .Keywords("NO_CHECK,FLAG_ERRORS,RESOLVE_ERRORS")
            .Optional("RESOLVE_ERRORS")
            .Disabled();
        list.Switch("collapsed_point_option", {4078, "Keep collapsed points"}, "KEEP_COLLAPSED_POINTS", "NO_KEEP",
                    true);
        DeclareLastParameters(list);
    }
};

template struct ClassRecordOf<GPSimplifyPolygon>;

}  // namespace kessaline
