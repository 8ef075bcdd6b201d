#include "host/data/library_words.h"

#include <regex>

#include "platform/debug_output.h"

namespace kessaline {

String LibraryWords(StringView text) {
    // An option of the library is named in capitals joined by underscores; advice asks to set, define or use it,
    // naming it as an option or giving it a value, as "Use NAME=VALUE" does. A field of such a name is no option.
    static const std::regex c_option(R"((^|[^A-Za-z0-9_])[A-Z][A-Z0-9]*(_[A-Z0-9]+)+($|[^A-Za-z0-9_]))",
                                     std::regex::optimize);
    static const std::regex c_asking(R"(\b([Uu]se|[Ss]et|[Ss]etting|[Dd]efine|[Dd]efining|[Aa]dd)\b)",
                                     std::regex::optimize);
    static const std::regex c_asOption(R"(configuration option|config option|--config|[A-Z0-9]=[A-Z0-9])",
                                       std::regex::optimize);
    // Where in its own sources it failed tells a user nothing.
    static const std::regex c_sourceLine(R"(^Error occurred in \S+ at line \d+)", std::regex::optimize);
    StringArray kept, dropped;
    bool located = false;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find(". ", start);
        end = end == StringView::npos ? text.size() : end + 1;
        const String sentence(Trim(text.substr(start, end - start)));
        start = end;
        if (sentence.empty())
            continue;
        const bool advice = std::regex_search(sentence, c_option) && std::regex_search(sentence, c_asking) &&
                            std::regex_search(sentence, c_asOption);
        const bool sourceLine = std::regex_search(sentence, c_sourceLine);
        located = located || sourceLine;
        (advice || sourceLine ? dropped : kept).push_back(sentence);
    }
    if (located && kept.empty()) {
        OutputDebugString(Format("The format library said: {}\n", text));
        return "the format library failed without saying why";
    }
    if (dropped.empty() || kept.empty())
        return String(Trim(text));
    OutputDebugString(Format("The format library advised: {}\n", Join(dropped, " ")));
    return Join(kept, " ");
}

}  // namespace kessaline
