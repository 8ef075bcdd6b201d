/*
 * Turns a tool's messages, progress and results into output: messages and the bar go to standard
 * error, results to standard output as lines or one JSON object. The bar is erased before a
 * message is printed, and completed or erased before the results, since they may share a terminal.
 */
#include "runner/report.h"

#include <unistd.h>

#include "runner/interruption.h"
#include "runner/json.h"

namespace kessaline {
namespace {

StringView TypeName(MessageType type) {
    return type == MessageType::Error ? "error" : type == MessageType::Warning ? "warning" : "info";
}

Json ToJson(const GPMessage& message) {
    // A message without a parameter gets null here, not an empty string.
    return {{"type", TypeName(message.type)},
            {"id", message.id},
            {"text", message.text},
            {"parameter", message.parameter.empty() ? Json() : Json(message.parameter)}};
}

}  // namespace

String MessageLine(const GPMessage& message, int scriptLine) {
    if (message.type == MessageType::Informative)
        return PrintableText(message.text);
    String line = ToUpper(TypeName(message.type)) + (message.id != 0 ? Format(" {:06}: ", message.id) : ": ");
    if (scriptLine > 0)
        line += Format("line {}: ", scriptLine);
    if (!message.parameter.empty() && !message.text.starts_with(message.parameter + ':'))
        line += message.parameter + ": ";
    // A text that names its own kind, as "Warning: ..." does, is not told its kind twice.
    StringView text = message.text;
    if (const String kind = String(TypeName(message.type)) + ": "; StartsWithNoCase(text, kind))
        text.remove_prefix(kind.size());
    return PrintableText(line + String(text));
}

Report::Report(const Options& options, int scriptLine)
    : m_options(options), m_scriptLine(scriptLine), m_showsProgress(!options.quiet && isatty(STDERR_FILENO)) {}

// The JSON lists what `m_messages` holds, whatever `Show` held back as quiet or repeated.
void Report::Finish(StringView tool, bool ok, const std::vector<std::pair<String, String>>& outputs) {
    if (ok)
        m_progressBar.Complete(tool);
    else
        m_progressBar.Erase();
    if (!m_options.json) {
        for (const auto& [name, text] : outputs)
            PrintLine(Format("{} = {}", name, text));
        return;
    }
    Json result{{"tool", tool}, {"ok", ok}, {"messages", Json::array()}, {"outputs", Json::object()}};
    for (const GPMessage& message : m_messages.All())
        result["messages"].push_back(ToJson(message));
    // Of outputs with the same name the last one stays, while the plain form above prints each.
    for (const auto& [name, text] : outputs)
        result["outputs"][name] = text;
    PrintJson(result);
}

// Once false it stays false, as nothing resets the recorded interruption.
bool Report::Continue() {
    return !Interrupted();
}

void Report::ShowProgress(StringView activity, int64_t done, int64_t total) {
    if (m_showsProgress)
        m_progressBar.Show(activity, done, total);
}

void Report::Show(const GPMessage& message) {
    if (m_options.quiet && message.type == MessageType::Informative)
        return;
    // Type, id and text make a repeat; the parameter does not count.
    if (!m_shown.emplace(message.type, message.id, message.text).second)
        return;
    m_progressBar.Erase();
    PrintToError(MessageLine(message, m_scriptLine) + '\n');
}

}  // namespace kessaline
