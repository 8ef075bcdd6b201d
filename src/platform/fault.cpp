#include "platform/fault.h"

#include <filesystem>
#include <new>

#include <nlohmann/json.hpp>

#include "platform/debug_output.h"
#include "platform/messages.h"

namespace kessaline {
namespace {

thread_local String t_tool;

/// What a JSON reader's failure says of the document, in our words.
String JsonCause(const nlohmann::json::exception& failure) {
    if (const auto* parse = dynamic_cast<const nlohmann::json::parse_error*>(&failure)) {
        // "... parse error at line 3, column 5: ...", where the reader counts lines.
        const StringView text = parse->what();
        const size_t line = text.find("at line ");
        const size_t end = line == StringView::npos ? line : text.find(':', line);
        const String place =
            end == StringView::npos ? Format("at byte {}", parse->byte) : String(text.substr(line, end - line));
        if (text.find("unexpected end of input") != StringView::npos)
            return Format("it ends early, {}", place);
        return Format("it is no well-formed JSON {}", place);
    }
    // 316: a text that the writer cannot put into JSON.
    if (dynamic_cast<const nlohmann::json::type_error*>(&failure) && failure.id == 316)
        return "it holds text that is not UTF-8";
    // 403: "key 'name' not found".
    const StringView text = failure.what();
    if (const size_t open = text.find("key '"); failure.id == 403 && open != StringView::npos) {
        const size_t close = text.find('\'', open + 5);
        if (close != StringView::npos)
            return Format("it lacks the member \"{}\"", text.substr(open + 5, close - open - 5));
    }
    return "a member is missing, or holds a value of another kind than it should";
}

const std::filesystem::filesystem_error* FileSystemFailure(const std::exception& failure) {
    return dynamic_cast<const std::filesystem::filesystem_error*>(&failure);
}

String PathOf(const std::filesystem::filesystem_error& failure) {
    return (failure.path1().empty() ? failure.path2() : failure.path1()).string();
}

String WhileClause(StringView doing) {
    return doing.empty() ? String() : Format(" while {}", doing);
}

}  // namespace

void NoteForDeveloper(const std::exception& failure) {
    OutputDebugString(Format("exception: {}\n", failure.what()));
}

String CauseText(const std::exception& failure) {
    if (const auto* own = dynamic_cast<const Error*>(&failure))
        return own->GetMessage().text;
    NoteForDeveloper(failure);
    if (dynamic_cast<const std::bad_alloc*>(&failure))
        return "there is not enough memory";
    if (const auto* files = FileSystemFailure(failure))
        return Format("{} cannot be used ({})", PathOf(*files), files->code().message());
    if (const auto* json = dynamic_cast<const nlohmann::json::exception*>(&failure))
        return JsonCause(*json);
    return "an internal fault stopped the reading; please report it with the command that was run";
}

Message UnexpectedFailure(const std::exception& failure, StringView doing) {
    if (const auto* own = dynamic_cast<const Error*>(&failure))
        return own->GetMessage();
    if (dynamic_cast<const std::bad_alloc*>(&failure))
        return msg::OutOfMemory();
    NoteForDeveloper(failure);
    const String tool = t_tool.empty() ? String("Kessaline") : t_tool;
    if (const auto* files = FileSystemFailure(failure))
        return msg::PathUnusable(tool, WhileClause(doing), PathOf(*files), files->code().message());
    return msg::InternalFault(tool, WhileClause(doing));
}

bool IsInternalFault(const Message& message) {
    return message.id == msg::InternalFault.id || message.id == msg::PathUnusable.id;
}

FaultingTool::FaultingTool(StringView title) : m_before(std::exchange(t_tool, String(title))) {}

FaultingTool::~FaultingTool() {
    t_tool = std::move(m_before);
}

}  // namespace kessaline
