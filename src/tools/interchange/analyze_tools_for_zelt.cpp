/*
 * Decides what a piece of text names, a toolbox, a tool or else a Python script, and reports
 * whether it can be used. The names are looked up in the process's class registry, toolboxes
 * first; text that matches nothing there is taken as the path of a script, which is read and
 * checked. Problems are given as a warning, and the header and findings go to the report if one
 * was asked for.
 */
#include "host/expression/python_calculator.h"
#include "platform/class_registry.h"
#include "platform/directories.h"
#include "server/tool_component.h"

namespace kessaline {

class GPAnalyzeToolsForZelt final : public ToolComponent<GPAnalyzeToolsForZelt> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPAnalyzeToolsForZelt",
        .classId = "7E52B90E-A8B3-4317-A2C8-4555981359AF"_guid,
        .toolbox = Toolbox::DataManagement,
        .title = "Analyze Tools For Zelt",
        .summary = "Tells whether a toolbox, a tool or a Python script can be used in SylvarZelt, and writes what it "
                   "finds to a report.",
    };

private:
    enum Index { Input, Report };

    void ParameterInfo(ParameterListBuilder& list) const override {
        list.Input("input", {89, "Input"}, DataType::Composite({DataType::File, DataType::Text}));
        list.Output("report", {2028, "Output File"}, DataType::File).Optional();
    }

    void Execute(Execution& run) override {
        const String& input = run.Text(Input);
        String header, problems;
        // The order of the tests settles ambiguous names: a file called like a tool, say Buffer,
        // is taken for the tool unless its path is written so that it no longer matches, as in
        // ./Buffer.
        if (const auto toolbox = ToolboxNamed(input)) {
            header = Format("Analyzing toolbox {}({}) for use within SylvarZelt:\n", Alias(*toolbox), *toolbox);
        } else if (const ClassDescription* tool = ToolNamed(input)) {
            header =
                Format("Analyzing tool {}_{} for use within SylvarZelt:\n", tool->ToolName(), Alias(tool->toolbox));
        } else {
            // Every tool of ours can be used there; a script can, if it is Python 3.
            header = Format("Analyzing Python script {} for use within SylvarZelt:\n", input);
            // Any text unknown to the registry ends up here, a mistyped tool name included, so a
            // failure to read is reported with the input as it was given.
            const String script = OnFailure(msg::CannotOpenGiven(input), [&] { return ReadFile(run.Path(Input)); });
            if (const std::optional<String> fault = CheckPythonCode(script)) {
                problems = *fault;
                run.Warn(problems);
            }
        }
        run.CheckTrackCancel();
        // Without a report path the header is dropped, and a warning is all that tells of
        // problems.
        if (run.Has(Report)) {
            run.CheckMayCommit();
            OnFailure(msg::CannotCreateOutput(run.Path(Report)), [&] {
                ReplaceFile(run.Path(Report), header + (problems.empty() ? String("No problems") : problems));
            });
        }
    }

    /// The name of a toolbox of ours, by its name or its alias in any case.
    static std::optional<String> ToolboxNamed(StringView text) {
        // The name is returned as the registry spells it, so "datamanagement" gives "Data
        // Management" and the report's header shows the proper form.
        for (const ClassDescription& description : ClassRegistry::Process().Classes()) {
            if (description.IsTool() &&
                (EqualsNoCase(description.toolbox, text) || EqualsNoCase(Alias(description.toolbox), text)))
                return String(description.toolbox);
        }
        return std::nullopt;
    }

    /// A tool by its name, its class name, or its name and its toolbox's alias as the report names it
    /// ("Buffer_Analysis"), in any case.
    static const ClassDescription* ToolNamed(StringView text) {
        // A class found by name that isn't a tool doesn't end the search; the text may still match
        // the joined form below.
        if (const ClassDescription* tool = ClassRegistry::Process().Find(text); tool && tool->IsTool())
            return tool;
        for (const ClassDescription& description : ClassRegistry::Process().Classes()) {
            if (description.IsTool() &&
                EqualsNoCase(Format("{}_{}", description.ToolName(), Alias(description.toolbox)), text))
                return &description;
        }
        // The null result makes Execute treat the text as a script.
        return nullptr;
    }

    /// "DataManagement" for "Data Management".
    static String Alias(StringView toolbox) { return ReplaceAll(toolbox, " ", ""); }
};

template struct ClassRecordOf<GPAnalyzeToolsForZelt>;

}  // namespace kessaline
