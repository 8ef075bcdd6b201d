#include "server/package/result_packaging.h"

#include "host/data/catalog.h"
#include "host/data/package/toolbox_file.h"
#include "host/framework/tool_call.h"
#include "server/package/messages.h"

namespace kessaline {

std::vector<StoredResult> FindResults(const StringArray& texts) {
    std::vector<StoredResult> results;
    for (const String& text : texts) {
        if (EndsWithNoCase(text, ".rlt") && std::filesystem::is_regular_file(text.c_str())) {
            std::ranges::move(ReadResults(text.c_str()), std::back_inserter(results));
            continue;
        }
        const StoredResult* latest = SessionResults::Session().Latest(text);
        if (!latest)
            throw Error(msg::NoSuchResult(text), E_INVALIDARG);
        results.push_back(*latest);
    }
    return results;
}

void CheckResultTools(Validation& validation, int index) {
    for (const String& text : validation.Texts(index)) {
        try {
            for (const StoredResult& result : FindResults({text})) {
                if (!ResultValidates(result, validation.GetEnvironment()))
                    return validation.SetBadParameter(index, msg::ResultToolNotValid(result.name));
            }
        } catch (const Error&) {
        }
    }
}

bool ResultValidates(const StoredResult& result, const Environment& environment) {
    try {
        // The copy may name the outputs that the result made, which are there now.
        Environment own = environment;
        own.overwriteOutputs = true;
        ToolCall call(result.className.empty() ? result.name : result.className, own);
        for (const StoredParameter& parameter : result.parameters) {
            const auto declared = std::ranges::find(call.Parameters(), parameter.name, &Parameter::name);
            if (declared != call.Parameters().end() && declared->type != ParameterType::Derived &&
                !parameter.text.empty())
                call.Set(parameter.name, parameter.text);
        }
        GPMessages messages;
        return call.Validate(messages);
    } catch (const Error& error) {
        return false;
    }
}

void WriteResultToolbox(const std::vector<StoredResult>& results, const std::filesystem::path& toolbox) {
    ToolboxFile file{.name = toolbox.stem().string(), .alias = "Results", .description = "The results of tool calls."};
    std::set<String, LessNoCase> taken;
    for (const StoredResult& result : results) {
        String name = result.name;
        for (int n = 1; taken.contains(name); ++n)
            name = Format("{}_{}", result.name, n);
        taken.insert(name);
        ToolboxTool tool{.name = name, .label = result.title, .kind = "result", .tool = result.name};
        for (const StoredParameter& parameter : result.parameters) {
            // Data named relative to where the tool ran are found from anywhere.
            String text = parameter.text;
            if (!text.empty() && std::filesystem::path(text.c_str()).is_relative() && DatasetExists(text))
                text = std::filesystem::absolute(text.c_str()).string();
            tool.parameters.push_back({parameter.name, parameter.direction, parameter.type, text});
        }
        file.tools.push_back(std::move(tool));
    }
    file.Write(toolbox);
}

}  // namespace kessaline
