/*
 * Reads and writes toolboxes as JSON and copies one together with what its tools use. Read and
 * Write go through ToolOf and ToolJson, which convert a single tool each way. ConsolidateToolbox
 * reads the source, has its datasets placed in the folder, copies its scripts, rewrites the values
 * and script paths in the copy held in memory, and writes that copy last, so that the paths in it
 * lead to files already in place.
 */
#include "host/data/package/toolbox_file.h"

#include <nlohmann/json.hpp>

#include "host/data/catalog.h"
#include "platform/directories.h"
#include "platform/error.h"
#include "platform/fault.h"

namespace kessaline {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// Writes only the one field that belongs to the tool's kind, so lines left in a script tool are
// not saved. The ordered JSON type keeps the keys in the order they are added here.
Json ToolJson(const ToolboxTool& tool) {
    Json json = {{"name", tool.name}, {"label", tool.label}, {"kind", tool.kind}};
    if (tool.kind == "model")
        json["lines"] = tool.lines;
    else if (tool.kind == "script")
        json["script"] = tool.script;
    else
        json["tool"] = tool.tool;
    Json parameters = Json::array();
    for (const ToolboxParameter& parameter : tool.parameters)
        parameters.push_back({{"name", parameter.name},
                              {"direction", parameter.direction},
                              {"type", parameter.type},
                              {"value", parameter.value}});
    json["parameters"] = std::move(parameters);
    return json;
}

// Only the name is required, of a tool and of each parameter; the rest have defaults. A missing
// name or a value of the wrong type throws a JSON exception, which Read turns into its own error.
ToolboxTool ToolOf(const Json& json) {
    ToolboxTool tool{.name = json.at("name").get<String>(), .label = json.value("label", String())};
    tool.kind = json.value("kind", String("model"));
    if (tool.kind != "model" && tool.kind != "script" && tool.kind != "result")
        throw Error(Format("the tool {} is of the unknown kind \"{}\"", tool.name, tool.kind), E_INVALIDARG);
    for (const Json& line : json.value("lines", Json::array()))
        tool.lines.push_back(line.get<String>());
    tool.script = json.value("script", String());
    tool.tool = json.value("tool", String());
    for (const Json& parameter : json.value("parameters", Json::array()))
        tool.parameters.push_back({.name = parameter.at("name").get<String>(),
                                   .direction = parameter.value("direction", String("input")),
                                   .type = parameter.value("type", String()),
                                   .value = parameter.value("value", String())});
    return tool;
}

}  // namespace

bool IsToolboxFile(StringView path) {
    return EndsWithNoCase(path, ".tbx");
}

ToolboxFile ToolboxFile::Read(const fs::path& path) {
    try {
        const Json json = Json::parse(ReadFile(path));
        ToolboxFile toolbox{.name = json.at("name").get<String>(), .alias = json.value("alias", String())};
        if (const auto description = json.find("description"); description != json.end())
            toolbox.description = description->get<String>();
        for (const Json& tool : json.value("tools", Json::array()))
            toolbox.tools.push_back(ToolOf(tool));
        return toolbox;
    } catch (const Json::exception& error) {
        throw Error(Format("{} is no toolbox: {}", path.string(), CauseText(error)), E_INVALIDARG);
    } catch (const Error& error) {
        throw Error(Format("{} is no toolbox: {}", path.string(), error.GetMessage().text), E_INVALIDARG);
    }
}

void ToolboxFile::Write(const fs::path& path) const {
    Json tools = Json::array();
    // `this->` is needed because the local array hides the member of the same name.
    for (const ToolboxTool& tool : this->tools)
        tools.push_back(ToolJson(tool));
    Json json = {{"name", name}, {"alias", alias}};
    // Left out where there is none, so that reading the file again tells a missing description
    // from an empty one.
    if (description)
        json["description"] = *description;
    json["tools"] = std::move(tools);
    ReplaceFile(path, json.dump(2) + "\n");
}

fs::path ConsolidateToolbox(const fs::path& toolbox, const fs::path& folder, const ConsolidationOptions& options,
                            const Poll& poll, bool withOutputs, const std::optional<fs::path>& toolboxFolder) {
    const fs::path home = toolboxFolder.value_or(folder);
    const fs::path source = fs::absolute(toolbox).lexically_normal();
    ToolboxFile copy = ToolboxFile::Read(source);
    // Relative paths are meant from the source toolbox's folder, not from the current directory.
    const auto resolved = [&](const String& path) {
        const fs::path own(path.c_str());
        return own.is_absolute() ? own : (source.parent_path() / own).lexically_normal();
    };
    // The data that the tools read: the input values that name datasets.
    std::vector<String> sources;
    // Points into copy.tools, which must not grow or shrink until the new values are written.
    // Entry i belongs to sources[i].
    std::vector<ToolboxParameter*> reading;
    for (ToolboxTool& tool : copy.tools) {
        for (ToolboxParameter& parameter : tool.parameters) {
            if ((parameter.direction != "input" && !withOutputs) || parameter.value.empty())
                continue;
            const String path = resolved(parameter.value).string();
            // A value that names no existing dataset, such as a number, stays as it is.
            if (!DatasetExists(path))
                continue;
            sources.push_back(path);
            reading.push_back(&parameter);
        }
    }
    const std::vector<ConsolidatedSource> placed = ConsolidateSources(sources, folder, options, poll);
    // Results are matched to parameters by index, so there must be one for each source, in the
    // same order. With the folder /out, the toolbox folder /out/tools and the target
    // data/roads.shp, the value becomes ../data/roads.shp.
    for (size_t i = 0; i < placed.size(); ++i)
        reading[i]->value = placed[i].referenced
                                ? placed[i].target
                                : (folder / placed[i].target.c_str()).lexically_relative(home).generic_string();
    // Compared without case, since on some disks Buffer.py and buffer.py are the same file.
    std::set<String, LessNoCase> scripts;
    for (ToolboxTool& tool : copy.tools) {
        if (tool.kind != "script" || tool.script.empty())
            continue;
        const fs::path script = resolved(tool.script);
        String name = script.filename().string();
        // Scripts from different folders may share a name: a second buffer.py becomes buffer_1.py,
        // a third buffer_2.py.
        for (int n = 1; scripts.contains(name); ++n)
            name = Format("{}_{}{}", script.stem().string(), n, script.extension().string());
        scripts.insert(name);
        fs::create_directories(home / "scripts");
        fs::copy_file(script, home / "scripts" / name, fs::copy_options::overwrite_existing);
        tool.script = Format("scripts/{}", name);
    }
    // Needed where no script was copied, as the folder may not exist yet. The copy keeps the
    // source's file name, whatever name the toolbox holds inside.
    fs::create_directories(home);
    const fs::path written = home / source.filename();
    copy.Write(written);
    return written;
}

}  // namespace kessaline
