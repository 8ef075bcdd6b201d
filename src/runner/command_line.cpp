/*
 * Sorts the words of a command into its name, values, named values and options. Parse goes through
 * the words once and hands those that start with "--" to ReadOption, which stores what it
 * understands and returns a message for the rest. Nothing is thrown: the first message is kept in
 * the command, and reading goes on.
 */
#include "runner/command_line.h"

namespace kessaline {
namespace {

constexpr std::pair<StringView, bool Options::*> c_switches[] = {
    {"--overwrite", &Options::overwrite}, {"--json", &Options::json},       {"--quiet", &Options::quiet},
    {"--help", &Options::help},           {"--version", &Options::version},
};

std::optional<Assignment> ParseAssignment(StringView text) {
    // Only the first "=" separates, so a value may contain more of them or be empty: "A=b=c" is A
    // with "b=c". A name is required.
    const size_t equals = text.find('=');
    if (equals == 0 || equals == StringView::npos)
        return std::nullopt;
    return Assignment{String(text.substr(0, equals)), String(text.substr(equals + 1))};
}

/// Returns what is wrong with the word, if anything.
std::optional<String> ReadOption(StringView word, Command& command) {
    // Parse has made sure of the two dashes. For "--env=A=b" this gives env with "A=b", which is
    // then split once more.
    const auto assignment = ParseAssignment(word.substr(2));
    if (word == "--env" || word.starts_with("--env=")) {
        const auto setting = assignment ? ParseAssignment(assignment->value) : std::nullopt;
        if (!setting)
            return Format("\"{}\" is incomplete. Write --env=NAME=VALUE.", word);
        command.options.environment.push_back(*setting);
        return std::nullopt;
    }
    if (assignment && assignment->name == "result" && EndsWithNoCase(assignment->value, ".rlt")) {
        command.options.result = assignment->value;
        return std::nullopt;
    }
    // No tool has a parameter of that name: it is the option, given wrongly.
    if (assignment && assignment->name == "result")
        return Format("{} names no results file: a results file's name ends in .rlt. Write --result=FILE.rlt.", word);
    if (word == "--result")
        return String("--result needs the results file that each call is added to: write --result=FILE.rlt.");
    // This must follow the options that take a value, or they would be stored as parameters. A
    // switch with a value ends up here too: "--json=1" is a parameter named json.
    if (assignment) {
        command.namedValues.push_back(*assignment);
        return std::nullopt;
    }

    StringArray names;
    for (const auto& [name, member] : c_switches) {
        if (word == name) {
            command.options.*member = true;
            return std::nullopt;
        }
        names.emplace_back(name);
    }
    if (const auto match = ClosestMatch(word, names))
        return Format("There is no option {}. Did you mean {}?", word, *match);
    return Format("There is no option {}. To give a parameter by name, write {}=VALUE.", word, word);
}

}  // namespace

Command Command::Parse(std::span<const String> words) {
    Command command;
    bool optionsEnded = false;
    // The bare "--" is tested before ReadOption, which would report it as unknown. ReadOption runs
    // even after a mistake, so a later "--json" still counts. In "Tool a --quiet -- --b", the
    // values are "a" and "--b".
    for (const String& word : words) {
        if (!optionsEnded && word == "-h")
            command.options.help = true;
        else if (optionsEnded || !word.starts_with("--"))
            command.values.push_back(word);
        else if (word == "--")
            optionsEnded = true;
        else if (const auto mistake = ReadOption(word, command); !command.mistake)
            command.mistake = mistake;
    }
    if (!command.values.empty()) {
        command.name = command.values.front();
        command.values.erase(command.values.begin());
    }
    return command;
}

}  // namespace kessaline
