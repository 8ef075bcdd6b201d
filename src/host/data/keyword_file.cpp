/*
 * Turns configuration keywords into sectioned text and back. The writer opens a section where the
 * keyword differs from that of the entry before, so entries of one keyword share a section when
 * they stand together. The reader carries the name of the current section from line to line and
 * gives it to each parameter below it.
 */
#include "host/data/keyword_file.h"

#include "platform/directories.h"
#include "platform/error.h"
#include "platform/messages.h"

namespace kessaline {

String KeywordFileText(std::span<const ConfigurationKeyword> keywords) {
    String text = "# Configuration keywords: TABLESPACE is the tablespace of a table and its indexes, STORAGE its "
                  "storage parameters.\n";
    String keyword;
    for (const ConfigurationKeyword& each : keywords) {
        if (each.keyword != keyword)
            text += Format("{}[{}]\n", keyword.empty() ? "" : "\n", keyword = each.keyword);
        text += Format("{} = {}\n", each.parameter, each.value);
    }
    return text;
}

std::vector<ConfigurationKeyword> ReadKeywordFile(const String& path) {
    std::vector<ConfigurationKeyword> keywords;
    String keyword;
    int number = 0;
    for (const String& whole : Split(ReadFile(path), '\n')) {
        ++number;
        // The comment is cut before trimming, so a line that holds just a comment comes out empty
        // and is skipped.
        const StringView line = Trim(StringView(whole).substr(0, whole.find('#')));
        if (line.empty())
            continue;
        const auto refuse = [&](StringView why) {
            return Error(msg::InvalidInput(Format("Line {} of {} {}", number, path, why)), E_INVALIDARG);
        };
        if (line.starts_with('[')) {
            if (!line.ends_with(']'))
                throw refuse("opens a keyword with [ but does not close it with ].");
            keyword = String(Trim(line.substr(1, line.size() - 2)));
            continue;
        }
        // The first = splits the line: "A = b = c" gives the parameter A the value "b = c".
        const size_t equals = line.find('=');
        if (equals == StringView::npos)
            throw refuse("is no PARAMETER = value line.");
        // A section line "[]" leaves the name empty, so a parameter below it is refused here too.
        if (keyword.empty())
            throw refuse("gives a parameter before the first [KEYWORD] line.");
        keywords.push_back({keyword, String(Trim(line.substr(0, equals))), String(Trim(line.substr(equals + 1)))});
    }
    return keywords;
}

}  // namespace kessaline
