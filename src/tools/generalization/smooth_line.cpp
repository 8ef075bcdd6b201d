/*
 * Adapts the smoothing base to polylines with nothing but a layout; parameters, checks and the run
 * itself come from the base.
 */
#include "server/tool_component.h"
#include "tools/generalization/smooth_base.h"

namespace kessaline {

class GPLineSmooth final : public ToolComponent<GPLineSmooth, GPSmoothFunctionBase> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPLineSmooth",
        .classId = "7811A298-E142-456E-98D3-84B60468A8F1"_guid,
        .toolbox = Toolbox::DataManagement,
        .title = "Smooth Line",
        .summary =
            "Smooths lines by a local polynomial fit (PAEK) or by Bezier curves through their vertices; with "
            "FLAG_ERRORS lines stay joined where they met, and those that then cross are flagged. Bezier curves are "
            "drawn within the tolerance, or within a hundredth of each segment without one.",
    };

    // The endpoint keyword is the one for the switch's on state, paired in the base with NO_FIXED.
    // The flag field goes into the output under this very name, with its capital L, so whatever
    // reads the field by name depends on the spelling.
    GPLineSmooth()
        : ToolComponent(Layout{.shapeType = GeometryType::Polyline,
                               .endpointLabel = {2711, "Preserve endpoint for closed lines"},
                               .keepEnds = "FIXED_CLOSED_ENDPOINT",
                               .idField = "InLine_FID",
                               .flagField = "SmoLnFLag"}) {}
};

template struct ClassRecordOf<GPLineSmooth>;

}  // namespace kessaline
