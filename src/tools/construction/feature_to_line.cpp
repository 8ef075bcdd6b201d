/*
 * Plans how features become lines; the base AreasOrLinesTool takes the plan from here and supplies
 * the parameters that it reads.
 */
#include "server/tool_component.h"
#include "tools/construction/areas_or_lines.h"

namespace kessaline {

class GPCreateLines final : public ToolComponent<GPCreateLines, AreasOrLinesTool> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPCreateLines",
        .classId = "39511BE5-5CA2-43C7-9BAF-C2E7CEA55A33"_guid,
        .toolbox = Toolbox::DataManagement,
        .title = "Feature To Line",
        .summary = "Writes the lines and polygon boundaries of the inputs, cut wherever they meet or cross.",
    };

private:
    Plan MakePlan(const ParameterValues& values) const override {
        // With the option on, all inputs go into withValues and pass on their values by lineage.
        // Otherwise they all go into others.
        if (values.Boolean(Attributes))
            return {.values = ValuesFrom::Lineage, .withValues = values.DecodeFeatureLayers(InFeatures)};
        return {.others = values.DecodeFeatureLayers(InFeatures)};
    }
};

template struct ClassRecordOf<GPCreateLines>;

}  // namespace kessaline
