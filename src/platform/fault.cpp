#include "platform/fault.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <new>
#include <stdexcept>
#include <system_error>
#include <tuple>

#include <nlohmann/json.hpp>
#include <unistd.h>

#include "platform/debug_output.h"
#include "platform/messages.h"

namespace kessaline {
namespace {

thread_local String t_tool;

/// A token as the JSON reader names it, in our words.
String TokenInOurWords(StringView token, StringView context) {
    static constexpr std::pair<StringView, StringView> c_words[] = {
        {"true literal", "true"},
        {"false literal", "false"},
        {"null literal", "null"},
        {"string literal", "a text in double quotes"},
        {"number literal", "a number"},
        {"'['", "["},
        {"'{'", "{"},
        {"':'", "a colon"},
        {"','", "a comma"},
        {"end of input", "the end of the text"},
        {"'[', '{', or a literal", "a value"},
    };
    // Within an object or a list, another member may follow as well as its end.
    if (token == "'}'" || token == "']'")
        return context == "object" || context == "array" ? Format("a comma or {}", token.substr(1, 1))
                                                         : String(token.substr(1, 1));
    for (const auto& [name, words] : c_words)
        if (token == name)
            return String(words);
    return String(token);
}

/// What the reader's lexer found wrong, in our words: "invalid literal; last read: 'tru'".
String LexerInOurWords(StringView problem) {
    constexpr size_t c_longest = 20;
    const size_t read = problem.find("; last read: '");
    String last = read == StringView::npos ? String() : String(problem.substr(read + 14));
    if (const size_t expected = last.rfind("'; expected "); expected != String::npos)
        last.resize(expected);
    else if (!last.empty() && last.back() == '\'')
        last.pop_back();
    // The lexer keeps what it read since the last text; a last character that can stand in no literal broke it off.
    if (problem.starts_with("invalid literal") && !last.empty()) {
        const auto literal = [](char c) {
            return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
        };
        const String whole = last;
        if (!literal(last.back()))
            last.pop_back();
        size_t start = last.size();
        while (start > 0 && literal(last[start - 1]))
            --start;
        last = start == last.size() ? whole.substr(whole.size() - 1) : last.substr(start);
    }
    if (last.size() > c_longest) {
        last.resize(c_longest);
        last += "...";
    }
    if (problem.starts_with("invalid literal"))
        return Format("{} is no value: a value is a number, a text in double quotes, true, false, null, an object or "
                      "a list",
                      last);
    if (problem.starts_with("invalid number"))
        return Format("{} is no number as JSON writes one", last);
    if (problem.starts_with("invalid string: missing closing quote"))
        return "a text lacks its closing quote";
    if (problem.starts_with("invalid string: ill-formed UTF-8"))
        return "a text holds bytes that are not UTF-8";
    if (const size_t code = problem.find("control character U+"); code != StringView::npos)
        return Format("a text holds the control character {}, which JSON writes as \\u{}", problem.substr(code + 18, 6),
                      problem.substr(code + 20, 4));
    if (problem.starts_with("invalid string"))
        return "a text is not written as JSON writes texts";
    return "something stands there that JSON does not hold";
}

/// What a JSON reader's failure says of the document, in our words.
String JsonCause(const nlohmann::json::exception& failure) {
    if (const auto* parse = dynamic_cast<const nlohmann::json::parse_error*>(&failure)) {
        // "... parse error at line 3, column 5: syntax error while parsing object key - unexpected '}'; expected
        // string literal", where the reader counts lines.
        const StringView text = parse->what();
        const size_t line = text.find("at line ");
        const size_t end = line == StringView::npos ? line : text.find(':', line);
        const String place =
            end == StringView::npos ? Format("at byte {}", parse->byte) : String(text.substr(line, end - line));
        if (text.find("unexpected end of input") != StringView::npos)
            return Format("it ends early, {}", place);
        const size_t dash = text.find(" - ");
        if (dash == StringView::npos)
            return Format("it is no well-formed JSON {}", place);
        const StringView problem = text.substr(dash + 3);
        const size_t parsing = text.find("while parsing ");
        const StringView context = parsing == StringView::npos || parsing > dash
                                       ? StringView()
                                       : text.substr(parsing + 14, dash - parsing - 14);
        if (!problem.starts_with("unexpected "))
            return Format("it is no well-formed JSON {}: {}", place, LexerInOurWords(problem));
        const size_t expected = problem.find("; expected ");
        const StringView found = problem.substr(11, expected == StringView::npos ? StringView::npos : expected - 11);
        if (expected == StringView::npos)
            return Format("it is no well-formed JSON {}: {} stands there", place, TokenInOurWords(found, context));
        return Format("it is no well-formed JSON {}: {} stands where {} belongs", place,
                      TokenInOurWords(found, context), TokenInOurWords(problem.substr(expected + 11), context));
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
    // 302: "type must be string, but is number".
    if (const size_t must = text.find("type must be "); failure.id == 302 && must != StringView::npos) {
        const size_t but = text.find(", but is ", must);
        if (but != StringView::npos) {
            const auto kind = [](StringView type) {
                static constexpr std::pair<StringView, StringView> c_kinds[] = {
                    {"string", "a text"}, {"number", "a number"},  {"boolean", "true or false"},
                    {"array", "a list"},  {"object", "an object"}, {"null", "null"}};
                for (const auto& [name, words] : c_kinds)
                    if (type == name)
                        return String(words);
                return String(type);
            };
            return Format("a member holds {} where {} belongs", kind(text.substr(but + 9)),
                          kind(text.substr(must + 13, but - must - 13)));
        }
    }
    return "a member is missing, or holds a value of another kind than it should";
}

const std::filesystem::filesystem_error* FileSystemFailure(const std::exception& failure) {
    return dynamic_cast<const std::filesystem::filesystem_error*>(&failure);
}

String PathOf(const std::filesystem::filesystem_error& failure) {
    return (failure.path1().empty() ? failure.path2() : failure.path1()).string();
}

/// Memory that the system refused, or the room for another thread's stack, which comes from it.
bool IsWantOfMemory(const std::exception& failure) {
    if (dynamic_cast<const std::bad_alloc*>(&failure))
        return true;
    const auto* system = dynamic_cast<const std::system_error*>(&failure);
    return system && !dynamic_cast<const std::filesystem::filesystem_error*>(&failure) &&
           system->code() == std::errc::resource_unavailable_try_again;
}

String WhileClause(StringView doing) {
    return doing.empty() ? String() : Format(" while {}", doing);
}

std::terminate_handler s_usualTermination = nullptr;

/// A want of memory that nothing catches, as in the making of a library's static objects before the run begins or on
/// a thread of a library's own, ends the run as any other want of memory does, where it aborted with the words of the
/// C++ library.
/// oneTBB's words for a worker that it could not start, which it throws on a worker of its own that starts others.
bool IsUnstartedWorker(const std::exception& failure) {
    return dynamic_cast<const std::runtime_error*>(&failure) &&
           StringView(failure.what()).starts_with("pthread_create has failed");
}

[[noreturn]] void Terminate() {
    if (const std::exception_ptr current = std::current_exception()) {
        try {
            std::rethrow_exception(current);
        } catch (const std::exception& failure) {
            if (IsWantOfMemory(failure) || IsUnstartedWorker(failure))
                EndForWantOfMemory();
        } catch (...) {
        }
    }
    if (s_usualTermination)
        s_usualTermination();
    std::abort();
}

[[maybe_unused]] const bool c_wantOfMemoryEndsTheRun = [] {
    s_usualTermination = std::set_terminate(Terminate);
    return true;
}();

}  // namespace

void EndForWantOfMemory() noexcept {
    // On the stack, from the text as it stands: there may be no room for a copy of it, and the libraries' objects may
    // not all be made yet.
    char line[256];
    const StringView text = msg::OutOfMemory.Text();
    const int length = std::snprintf(line, sizeof line, "ERROR %06d: %.*s\n", msg::OutOfMemory.id,
                                     static_cast<int>(text.size()), text.data());
    std::ignore = write(STDERR_FILENO, line, length > 0 ? std::min(static_cast<size_t>(length), sizeof line - 1) : 0);
    _exit(1);
}

void NoteForDeveloper(const std::exception& failure) {
    OutputDebugString(Format("exception: {}\n", failure.what()));
}

String CauseText(const std::exception& failure) {
    if (const auto* own = dynamic_cast<const Error*>(&failure))
        return own->GetMessage().text;
    NoteForDeveloper(failure);
    if (IsWantOfMemory(failure))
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
    if (IsWantOfMemory(failure))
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
