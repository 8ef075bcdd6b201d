/*
 * Sets up line simplification on top of a shared base, which gets a layout from the constructor:
 * the shape type, the names of the result fields and the positions of the parameters it must look
 * up. The tool adds only its own switches, between the parameters the base declares first and
 * those it declares last. No geometry is handled here.
 */
#include "server/tool_component.h"
#include "tools/generalization/simplify_base.h"

namespace kessaline {

class GPLineSimplify final : public ToolComponent<GPLineSimplify, GPKAVOSimplifyFunctionBase> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPLineSimplify",
        .classId = "C5EA266B-DDEE-42C9-9BBC-85F5B35C8331"_guid,
        .toolbox = Toolbox::DataManagement,
        .title = "Simplify Line",
        .summary = "Removes the vertices of lines that a tolerance can do without, keeping lines that meet joined and "
                   "making no crossing, with each other or with barriers, that the input lacked. Vertices within the "
                   "XY tolerance of each other are one, and one within it of another line's segment lies on it. Its "
                   "report counts a vertex that lines share once.",
    };

    GPLineSimplify()
        : ToolComponent(Layout{.shapeType = GeometryType::Polyline,
                               .idField = "InLine_FID",
                               .flagField = "SimLnFlag",
                               .collapsedPoints = CollapsedPoints,
                               .pointOutput = OutPointFeatureClass,
                               .barriers = InBarriers}) {}

private:
    // Tolerance has to be the last parameter that DeclareFirstParameters adds, as the count goes
    // on from it, and ParameterInfo must add the rest in this order; a switch moved without its
    // enumerator would send the base to the wrong parameter.
    enum Index { ErrorResolving = Tolerance + 1, CollapsedPoints, ErrorChecking, OutPointFeatureClass, InBarriers };

    void ParameterInfo(ParameterListBuilder& list) const override {
        DeclareFirstParameters(list);
        // The two error switches are declared disabled and the layout passes neither position on,
        // yet each takes up a place, so removing one would shift the parameters after it.
        list.Switch("error_resolving_option", {2160, "Resolve topological errors"}, "RESOLVE_ERRORS", "FLAG_ERRORS",
                    true)
            .Disabled();
        list.Switch("collapsed_point_option", {2705, "Keep collapsed points"}, "KEEP_COLLAPSED_POINTS", "NO_KEEP",
                    true);
        list.Switch("error_checking_option", {2147, "Check for topological errors"}, "CHECK", "NO_CHECK", true)
            .Disabled();
        DeclareLastParameters(list);
    }
};

template struct ClassRecordOf<GPLineSimplify>;

}  // namespace kessaline
