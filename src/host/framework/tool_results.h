#pragma once

// The results of tool calls, as the runner keeps them: those of the session, and a results file (".rlt", JSON) that
// `--result=FILE` appends each call to. docs/formats.md describes the layout.

#include <filesystem>

#include "host/framework/feedback.h"
#include "host/framework/tool_call.h"

namespace kessaline {

struct StoredParameter {
    String name;
    /// "input" or "output".
    String direction;
    String type;
    String text;

    bool operator==(const StoredParameter&) const = default;
};

/// One call of a tool: the tool, whether it succeeded, the texts of its values and its messages.
struct StoredResult {
    String className, name, title;
    bool ok = false;
    std::vector<StoredParameter> parameters;
    std::vector<GPMessage> messages;
};

/// The result of a call that has run.
StoredResult ResultOf(const ToolCall& call, bool ok, const std::vector<GPMessage>& messages);

/// The results of a results file, in the order they were added; throws, naming the file, where it cannot be read.
std::vector<StoredResult> ReadResults(const std::filesystem::path& file);
/// Adds a result at the end of a results file, made where there is none; the file is rewritten whole.
void AppendResult(const std::filesystem::path& file, const StoredResult& result);
/// Throws where a result could not be added to `file`, so that a call is refused before it writes anything.
void CheckResultFile(const std::filesystem::path& file);

/// Keeps the result of a call that has run for the session, and adds it to the results file where one is named;
/// throws, naming the file, where it cannot be written.
void RecordResult(const ToolCall& call, bool ok, const std::vector<GPMessage>& messages, StringView file);

/// The results of the calls of this session.
class SessionResults {
public:
    static SessionResults& Session();

    void Add(StoredResult result) { m_results.push_back(std::move(result)); }
    /// The latest result of the tool, by its registered or class name in any case; none where it has not run.
    const StoredResult* Latest(StringView tool) const;
    void Clear() { m_results.clear(); }

private:
    std::vector<StoredResult> m_results;
};

}  // namespace kessaline
