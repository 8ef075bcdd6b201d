/*
 * Sets up the shared dissolve tool to join lines: it narrows the parameters to polylines and
 * certain field types and switches the request to unsplitting, while DissolveTool supplies the
 * rest.
 */
#include "engines/overlay/dissolve_tool.h"
#include "server/tool_component.h"

namespace kessaline {

class GPUnsplitLineFeatures final : public ToolComponent<GPUnsplitLineFeatures, DissolveTool> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPUnsplitLineFeatures",
        .classId = "69E99367-DEAD-457A-89A0-A2C4B9144960"_guid,
        .toolbox = Toolbox::DataManagement,
        .title = "Unsplit Line",
        .summary = "Joins lines where exactly two ends meet, if they have the same values in chosen fields.",
    };

private:
    void ParameterInfo(ParameterListBuilder& list) const override {
        using enum FieldType;
        // Dates may tell lines apart as dissolve fields but are left out of the statistics; the
        // other types are in both lists.
        AddSharedParameters(list, {.features = Domain::ShapeTypes({GeometryType::Polyline}),
                                   .dissolveFields = {SmallInteger, Integer, Single, Double, Text, Date, Oid},
                                   .statisticsFields = {SmallInteger, Integer, Single, Double, Text, Oid}});
    }

    void Complete(DissolveRequest& request, const ParameterValues&) const override { request.unsplitLines = true; }
};

template struct ClassRecordOf<GPUnsplitLineFeatures>;

}  // namespace kessaline
