#pragma once

// Toolboxes as files: a ".tbx" (JSON) of tools, each a model of tool calls, a script or a stored result, with the
// values of its parameters. docs/formats.md describes the layout.

#include <filesystem>

#include "host/data/package/consolidation.h"

namespace kessaline {

struct ToolboxParameter {
    String name;
    /// "input" or "output".
    String direction = "input";
    String type;
    String value;

    bool operator==(const ToolboxParameter&) const = default;
};

struct ToolboxTool {
    String name, label;
    /// "model", "script" or "result".
    String kind = "model";
    /// Of a model: its tool calls, a line each.
    StringArray lines;
    /// Of a script: its file, relative to the toolbox's folder or absolute.
    String script;
    /// Of a result: the tool that gave it.
    String tool;
    std::vector<ToolboxParameter> parameters;

    bool operator==(const ToolboxTool&) const = default;
};

struct ToolboxFile {
    String name, alias;
    /// None where it was never written.
    std::optional<String> description;
    std::vector<ToolboxTool> tools;

    /// Throws, naming the file and the cause, where it is no toolbox.
    static ToolboxFile Read(const std::filesystem::path& path);
    void Write(const std::filesystem::path& path) const;
};

/// Whether the path names a toolbox, by its extension.
bool IsToolboxFile(StringView path);

/// Copies the toolbox into `toolboxFolder` (the folder where none is given), as `<name>.tbx`, with the data that its
/// tools' input values name, and with `withOutputs` those of their outputs that exist, placed in the folder as
/// `ConsolidateSources` places them, and the files of its scripts (in scripts/), its values and scripts led there
/// relative to it. Returns the copy's path.
std::filesystem::path ConsolidateToolbox(const std::filesystem::path& toolbox, const std::filesystem::path& folder,
                                         const ConsolidationOptions& options, const Poll& poll,
                                         bool withOutputs = false,
                                         const std::optional<std::filesystem::path>& toolboxFolder = std::nullopt);

}  // namespace kessaline
