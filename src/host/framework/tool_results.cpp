/*
 * Turns a tool call into a plain record of texts, keeps that record in memory for the session and,
 * when a file is named, adds it to a JSON file. RecordResult drives the path: the call becomes a
 * StoredResult, goes to the session list and is then appended to the file. Reading goes the other
 * way, from JSON back to the same records. CheckResultFile makes the tests of AppendResult ahead
 * of time, so it belongs before the call runs, and AppendResult still makes its own.
 */
#include "host/framework/tool_results.h"

#include <nlohmann/json.hpp>
#include <unistd.h>

#include "platform/directories.h"
#include "platform/error.h"
#include "platform/fault.h"

namespace kessaline {
namespace {

using Json = nlohmann::ordered_json;

// The keys written here are the ones ResultOfJson looks up, so the two must change together. The
// ordered JSON type keeps the keys in the order they are written.
Json ResultJson(const StoredResult& result) {
    Json parameters = Json::array();
    for (const StoredParameter& parameter : result.parameters)
        parameters.push_back({{"name", parameter.name},
                              {"direction", parameter.direction},
                              {"type", parameter.type},
                              {"text", parameter.text}});
    Json messages = Json::array();
    // The message type is stored as its number, so renumbering MessageType would change the
    // meaning of files already written.
    for (const GPMessage& message : result.messages)
        messages.push_back({{"type", static_cast<int>(message.type)}, {"id", message.id}, {"text", message.text}});
    return {{"class", result.className}, {"name", result.name},      {"title", result.title},
            {"ok", result.ok},           {"parameters", parameters}, {"messages", messages}};
}

// Only the names of the tool and of each parameter are required, and `at` throws where one is
// missing. Everything else falls back to a default: a result that holds just {"name": "Clip"}
// reads as a failed call with no parameters and no messages.
StoredResult ResultOfJson(const Json& json) {
    StoredResult result{.className = json.value("class", String()),
                        .name = json.at("name").get<String>(),
                        .title = json.value("title", String()),
                        .ok = json.value("ok", false)};
    for (const Json& parameter : json.value("parameters", Json::array()))
        result.parameters.push_back({parameter.at("name").get<String>(), parameter.value("direction", String()),
                                     parameter.value("type", String()), parameter.value("text", String())});
    for (const Json& message : json.value("messages", Json::array()))
        result.messages.push_back({static_cast<MessageType>(message.value("type", 0)), message.value("id", 0),
                                   message.value("text", String())});
    return result;
}

}  // namespace

StoredResult ResultOf(const ToolCall& call, bool ok, const std::vector<GPMessage>& messages) {
    StoredResult result{.className = String(call.Info().className),
                        .name = call.Info().Name(),
                        .title = String(call.Info().title),
                        .ok = ok,
                        .messages = messages};
    // The text comes from the parameter's value as it stands now, not from the text that was
    // given, so this has to run after the call for the outputs to show what the run left in them.
    for (const Parameter& parameter : call.Parameters())
        result.parameters.push_back({parameter.name, parameter.direction == Direction::Output ? "output" : "input",
                                     parameter.dataType.Name(), parameter.value.Text()});
    return result;
}

std::vector<StoredResult> ReadResults(const std::filesystem::path& file) {
    try {
        // Syntax errors, a missing "results" and a wrong type inside an entry all arrive as
        // Json::exception, so one bad entry refuses the whole file rather than being skipped.
        const Json json = Json::parse(ReadFile(file));
        std::vector<StoredResult> results;
        for (const Json& result : json.at("results"))
            results.push_back(ResultOfJson(result));
        return results;
    } catch (const Json::exception& error) {
        throw Error(Format("{} is no results file: {}", file.string(), CauseText(error)), E_INVALIDARG);
    }
}

void AppendResult(const std::filesystem::path& file, const StoredResult& result) {
    Json json = {{"results", Json::array()}};
    if (std::filesystem::exists(file)) {
        // With exceptions turned off, a text that is not JSON parses to a discarded value. That is
        // no object, so it fails the next test and throws before ReplaceFile can touch the file.
        json = Json::parse(ReadFile(file), nullptr, false);
        // `contains` has to come before the brackets, which would add a null "results" to an
        // object that has none.
        if (!json.is_object() || !json.contains("results") || !json["results"].is_array())
            throw Error(Format("{} is no results file, and is left as it is.", file.string()), E_INVALIDARG);
    }
    json["results"].push_back(ResultJson(result));
    ReplaceFile(file, json.dump(2) + "\n");
}

void CheckResultFile(const std::filesystem::path& file) {
    // A path that cannot be looked at for another reason than that it is not there is said where the result is added.
    const auto lookAt = [](const std::filesystem::path& path) -> std::optional<std::filesystem::file_status> {
        std::error_code failure;
        const std::filesystem::file_status status = std::filesystem::status(path, failure);
        if (failure && failure != std::errc::no_such_file_or_directory)
            return std::nullopt;
        return status;
    };
    // A bare name such as "runs.rlt" has no parent path, and its folder is the current one.
    const std::filesystem::path folder = file.has_parent_path() ? file.parent_path() : ".";
    const std::optional<std::filesystem::file_status> status = lookAt(file);
    const std::optional<std::filesystem::file_status> folderStatus = lookAt(folder);
    // Where either look failed for another reason, nothing is said here, and AppendResult reports
    // the trouble.
    if (!status || !folderStatus)
        return;
    const String shown = file.string();
    if (std::filesystem::exists(*status)) {
        if (!std::filesystem::is_regular_file(*status) || access(file.c_str(), R_OK | W_OK) != 0)
            throw Error(Format("The results file {} cannot be written: it is no file that this user may change. Name "
                               "another results file.",
                               shown),
                        E_INVALIDARG);
        // The same test as in AppendResult, so a file of another layout is refused before the tool
        // runs and not after.
        const Json json = Json::parse(ReadFile(file), nullptr, false);
        if (!json.is_object() || !json.contains("results") || !json["results"].is_array())
            throw Error(Format("{} is no results file, and is left as it is. Name another results file.", shown),
                        E_INVALIDARG);
    } else if (!std::filesystem::is_directory(*folderStatus)) {
        throw Error(Format("The results file {} cannot be written: there is no folder {}. Make it first, or name a "
                           "results file in a folder that is there.",
                           shown, folder.string()),
                    E_INVALIDARG);
    } else if (access(folder.c_str(), W_OK | X_OK) != 0) {
        // Adding a file to a folder takes both the right to write in it and the right to pass
        // through it.
        throw Error(Format("The results file {} cannot be written: this user may not add files to the folder {}. Name "
                           "a results file in another folder.",
                           shown, folder.string()),
                    E_INVALIDARG);
    }
}

void RecordResult(const ToolCall& call, bool ok, const std::vector<GPMessage>& messages, StringView file) {
    StoredResult result = ResultOf(call, ok, messages);
    // The session takes a copy before the file is tried, so the result is kept for the session
    // even when AppendResult throws.
    SessionResults::Session().Add(result);
    if (!file.empty())
        AppendResult(std::filesystem::path(String(file)), result);
}

SessionResults& SessionResults::Session() {
    static SessionResults session;
    return session;
}

// Searches from the newest end, so of two runs of one tool the second is found. The pointer leads
// into the vector: a later Add or Clear can leave it dangling, so copy what must outlast them.
const StoredResult* SessionResults::Latest(StringView tool) const {
    for (auto result = m_results.rbegin(); result != m_results.rend(); ++result) {
        if (EqualsNoCase(result->name, tool) || EqualsNoCase(result->className, tool))
            return &*result;
    }
    return nullptr;
}

}  // namespace kessaline
