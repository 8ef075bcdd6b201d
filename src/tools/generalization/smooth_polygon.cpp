/*
 * Adapts the smoothing base to polygons with a layout alone; the polygon shape type also makes the
 * base's Execute call SmoothPolygons instead of SmoothLines.
 */
#include "server/tool_component.h"
#include "tools/generalization/smooth_base.h"

namespace kessaline {

class GPSmoothPolygon final : public ToolComponent<GPSmoothPolygon, GPSmoothFunctionBase> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPSmoothPolygon",
        .classId = "C9E6D59B-25C9-4C7B-8607-10A407749932"_guid,
        .toolbox = Toolbox::DataManagement,
        .title = "Smooth Polygon",
        .summary = "Smooths polygon outlines by a local polynomial fit (PAEK) or by Bezier curves; with FLAG_ERRORS "
                   "shared boundaries are smoothed once, so neighbours stay together, and those that then cross are "
                   "flagged. Bezier curves are drawn within the tolerance, or within a hundredth of each segment "
                   "without one.",
    };

    // The endpoint keyword differs from the line tool's FIXED_CLOSED_ENDPOINT, while both share
    // NO_FIXED for the other state, so the keyword has to come from the layout.
    GPSmoothPolygon()
        : ToolComponent(Layout{.shapeType = GeometryType::Polygon,
                               .endpointLabel = {2138, "Preserve endpoint for rings"},
                               .keepEnds = "FIXED_ENDPOINT",
                               .idField = "InPoly_FID",
                               .flagField = "SmoPgnFlag"}) {}
};

// Instantiating the template explicitly makes the compiler emit its members here, though nothing
// else in the file calls on them.
template struct ClassRecordOf<GPSmoothPolygon>;

}  // namespace kessaline
