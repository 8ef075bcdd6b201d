/*
 * Adds two switches, for multipart results and for unsplitting lines, to the parameters and the
 * work of the shared dissolve tool. Their values reach that work through the request that Complete
 * fills in.
 */
#include "engines/overlay/dissolve_tool.h"
#include "server/tool_component.h"

namespace kessaline {

class GPDissolve final : public ToolComponent<GPDissolve, DissolveTool> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPDissolve",
        .classId = "07E6FB8D-1420-4822-A618-2ECFBEBE866B"_guid,
        .toolbox = Toolbox::DataManagement,
        .title = "Dissolve",
        .summary = "Merges the features that have the same values in chosen fields, with statistics of other fields.",
    };

private:
    // Counting starts where the shared parameters end, so AddSharedParameters must be called
    // before the two switches are added, and these must keep this order.
    enum OwnIndex { MultiPart = FirstOwnParameter, UnsplitLines };

    void ParameterInfo(ParameterListBuilder& list) const override {
        using enum FieldType;
        // One list serves both purposes: the fields to dissolve by and the fields to summarize
        // accept the same types.
        const std::vector types{SmallInteger, Integer, Single, Double, Text, Date, Oid, Guid};
        AddSharedParameters(list, {.dissolveFields = types, .statisticsFields = types});
        list.Switch("multi_part", {2729, "Create multipart features"}, "MULTI_PART", "SINGLE_PART", true);
        list.Switch("unsplit_lines", {4147, "Unsplit lines"}, "UNSPLIT_LINES", "DISSOLVE_LINES", false);
    }

    void Complete(DissolveRequest& request, const ParameterValues& values) const override {
        request.multipart = values.Boolean(MultiPart);
        request.unsplitLines = values.Boolean(UnsplitLines);
    }
};

template struct ClassRecordOf<GPDissolve>;

}  // namespace kessaline
