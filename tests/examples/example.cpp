/*
 * Turns the paragraphs of the example files into named examples, and their text into commands that
 * the tests run. Files are read once, on the first request, and split at blank lines; a paragraph
 * that yields no commands is dropped. What a run should end in is read from the comment lines of
 * the same text, so the wording of those lines matters.
 */
#include "examples/example.h"

#include <regex>

#include "platform/directories.h"
#include "runner/script.h"

namespace kessaline {
namespace {

namespace fs = std::filesystem;

// Two blank lines in a row give an empty paragraph between them, which the caller has to skip.
StringArray Paragraphs(StringView text) {
    StringArray paragraphs(1);
    for (const String& line : Split(Trim(text), '\n')) {
        if (line.empty())
            paragraphs.emplace_back();
        else
            paragraphs.back() += line + '\n';
    }
    return paragraphs;
}

std::vector<Example> ReadExamples() {
    std::vector<Example> examples;
    std::map<String, int> countByTool;
    // The set sorts the paths, so the numbers in the names do not depend on the order in which the
    // directory is listed.
    for (const fs::path& file : std::set<fs::path>(fs::directory_iterator(KESSALINE_EXAMPLES "/tools"), {})) {
        for (const String& paragraph : Paragraphs(ReadFile(file))) {
            Example example{.text = paragraph};
            // Must come before Tool(), which takes the last command and needs one to exist.
            if (example.Commands().empty())
                continue;
            const int count = ++countByTool[example.Tool()];
            // The first example of Copy is "Copy", the second "Copy2".
            example.name = count == 1 ? example.Tool() : Format("{}{}", example.Tool(), count);
            examples.push_back(example);
        }
    }
    return examples;
}

/// The number of the error that a comment line of the example names in `pattern`.
std::optional<int> ErrorNamed(const String& text, const std::regex& pattern) {
    // Going line by line lets the patterns' ^ stand for the start of any line; the first match
    // wins, and "001324" gives 1324.
    for (const String& line : Split(text, '\n')) {
        if (std::smatch found; std::regex_search(line, found, pattern))
            return std::stoi(found[1].str());
    }
    return std::nullopt;
}

}  // namespace

std::vector<Command> Example::Commands() const {
    return CommandsOf(text);
}

std::optional<int> Example::ExpectedError() const {
    // The capital F keeps "A second run fails with ERROR" from matching here.
    static const std::regex failure(R"(^# .*Fails with ERROR (\d+)\.)");
    return ErrorNamed(text, failure);
}

std::optional<int> Example::ErrorWhenRunAgain() const {
    static const std::regex failure(R"(^# .*A second run fails with ERROR (\d+)\.)");
    return ErrorNamed(text, failure);
}

bool Example::EndedByTheNextRun() const {
    static const std::regex ended(R"(^# .*for the next run to end\.)");
    return std::ranges::any_of(Split(text, '\n'), [](const String& line) { return std::regex_search(line, ended); });
}

const std::vector<Example>& AllExamples() {
    static const std::vector<Example> examples = ReadExamples();
    return examples;
}

std::vector<Command> CommandsOf(StringView script) {
    std::vector<Command> commands;
    for (const ScriptLine& line : SplitScript(script))
        commands.push_back(Command::Parse(line.words));
    return commands;
}

StringArray ArgumentsOf(const Command& command) {
    StringArray words;
    for (const auto& [name, value] : command.namedValues)
        words.push_back(Format("--{}={}", name, value));
    for (const auto& [name, value] : command.options.environment)
        words.push_back(Format("--env={}={}", name, value));
    if (!command.options.result.empty())
        words.push_back("--result=" + command.options.result);
    // After a bare "--", a value that begins with "--" is a value too.
    words.emplace_back("--");
    words.insert(words.end(), command.values.begin(), command.values.end());
    return words;
}

}  // namespace kessaline
