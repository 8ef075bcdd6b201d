/*
 * Passes one of several input values on as the output, by the same routine in validation and in
 * execution, so both phases choose by the same rule.
 */
#include <algorithm>

#include "host/framework/dataset_types.h"
#include "server/tool_component.h"

namespace kessaline {

class GPMergeBranch final : public ToolComponent<GPMergeBranch> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPMergeBranch",
        .classId = "2057B23B-6707-4EA8-BDD2-D31B7E68C70C"_guid,
        .toolbox = Toolbox::DataManagement,
        .title = "Merge Branch",
        .summary = "Hands on the first of several values whose branch has run, which is the first that names an "
                   "existing dataset or layer; failing that, the first value.",
    };

private:
    enum Index { InValues, OutValue };

    void ParameterInfo(ParameterListBuilder& list) const override {
        list.Input("in_values", {3067, "In Values"}, DataType::MultiValue(DataType::Any)).Optional();
        list.Derived("out_value", {3050, "output_value"}, DataType::Any);
    }

    void Validate(Validation& validation) override { PassOnBranchValue(validation); }
    void Execute(Execution& run) override { PassOnBranchValue(run); }

    static void PassOnBranchValue(ParameterValues& values) {
        const StringArray branches = values.Texts(InValues);
        // A branch counts as run when its text resolves to an element under the current
        // environment; nothing else about the branch is looked at.
        const auto hasRun = [&](const String& text) {
            return FindDataset(text, values.GetEnvironment()).element.has_value();
        };
        const auto finished = std::ranges::find_if(branches, hasRun);
        // With the values A, B and C, of which only B and C are found, the output is B; if none is
        // found, it is A. An empty list leaves the output untouched, which also keeps `front` from
        // being called on it.
        if (!branches.empty())
            values.Set(OutValue, finished != branches.end() ? *finished : branches.front());
    }
};

template struct ClassRecordOf<GPMergeBranch>;

}  // namespace kessaline
