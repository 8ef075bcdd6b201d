/*
 * Prints the list of tools, the help of one tool and the general usage, as text or, for the first
 * two, as JSON. The text is built from the class registry and from the parameters of the tool
 * itself, so it follows their declarations. Examples come from a text of blocks, which ExamplesOf
 * takes apart and assigns to tools. Long lines pass through Wrapped, which measures them in
 * characters.
 */
#include "runner/help.h"

#include <algorithm>

#include "platform/class_registry.h"
#include "runner/json.h"

namespace kessaline {
namespace {

constexpr size_t c_pageWidth = 100;
constexpr size_t c_detailIndent = 6;

/// Breaks a text at blanks into lines that fit the page; all but the first are indented by `indent`.
String Wrapped(StringView start, StringView text, size_t indent) {
    String lines(start);
    size_t column = CharacterCount(start);
    StringView blank;
    // `blank` is empty before the first word of a line, so a line never breaks there, and a word
    // longer than the page stays whole. A word that would end in column 101 moves to the next
    // line, and the blank before it is dropped.
    for (const String& word : Split(text, ' ')) {
        if (!blank.empty() && column + 1 + CharacterCount(word) > c_pageWidth) {
            lines += '\n' + String(indent, ' ');
            column = indent;
            blank = "";
        }
        lines += String(blank) + word;
        column += blank.size() + CharacterCount(word);
        blank = " ";
    }
    return lines;
}

std::vector<ClassDescription> ToolsWith(StringView word) {
    std::vector<ClassDescription> tools;
    for (const ClassDescription& each : ClassRegistry::Process().Classes()) {
        // The line breaks keep a word from matching across the end of one name and the start of
        // the next.
        const String names = Format("{}\n{}\n{}\n{}", each.ToolName(), each.className, each.title, each.toolbox);
        if (each.IsTool() && ContainsNoCase(names, word))
            tools.push_back(each);
    }
    // PrintByToolbox relies on this order, since it prints a heading wherever the toolbox changes;
    // unsorted tools would repeat headings. Titles are folded so that case does not affect their
    // order.
    std::ranges::sort(tools, {},
                      [](const ClassDescription& tool) { return std::pair(tool.toolbox, FoldCase(tool.title)); });
    return tools;
}

void PrintByToolbox(std::span<const ClassDescription> tools) {
    size_t nameWidth = 0;
    for (const ClassDescription& tool : tools)
        nameWidth = std::max(nameWidth, tool.ToolName().size());
    // Empty until the first heading, which therefore gets no empty line above it.
    StringView toolbox;
    for (const ClassDescription& tool : tools) {
        if (tool.toolbox != toolbox)
            PrintLine(Format("{}{}", toolbox.empty() ? "" : "\n", tool.toolbox));
        toolbox = tool.toolbox;
        PrintLine(Format("  {}  {}", Padded(tool.ToolName(), nameWidth), tool.title));
    }
}

StringView DirectionName(const Parameter& parameter) {
    return parameter.direction == Direction::Input ? "input" : "output";
}

StringView NeedName(const Parameter& parameter) {
    switch (parameter.type) {
        case ParameterType::Required: return "required";
        case ParameterType::Optional: return "optional";
        default: return "derived";
    }
}

/// The default as the user would write it: by its keyword where it has one.
String DefaultText(const Parameter& parameter) {
    // Falls back to the stored text when the domain has no such code, or has one without a name.
    const Domain::Code* code = parameter.domain.Find(parameter.defaultText);
    return code && !code->name.empty() ? code->name : parameter.defaultText;
}

Json ToJson(const Parameter& parameter) {
    Json columns = Json::array();
    for (const DataType::Column& column : parameter.dataType.Columns()) {
        // The size of `columns` is read before the new entry is added, so it is the index of the
        // current column: 0 for the first, 1 for the second.
        columns.push_back({{"label", column.label.text},
                           {"type", column.type.Name()},
                           {"keywords", parameter.domain.Column(columns.size()).Names()}});
    }
    // Each key is present for every parameter. Where there is no default, source or note, the
    // value is an empty Json instead of an empty text, so that readers need not tell the two
    // apart.
    return {{"name", parameter.name},
            {"label", parameter.label.text},
            {"type", parameter.dataType.Name()},
            {"direction", DirectionName(parameter)},
            {"required", parameter.type == ParameterType::Required},
            {"derived", parameter.type == ParameterType::Derived},
            {"default", parameter.defaultText.empty() ? Json() : Json(DefaultText(parameter))},
            {"default_from", parameter.defaultFrom.empty() ? Json() : Json(parameter.defaultFrom)},
            {"keywords", parameter.domain.Names()},
            {"columns", columns},
            {"note", parameter.note.empty() ? Json() : Json(parameter.note)}};
}

// Prints nothing for an empty text, so callers can pass what a parameter may lack, such as its
// note or keywords. Further lines are indented by 6 + 4 = 10.
void PrintDetail(StringView heading, StringView text) {
    if (!text.empty())
        PrintLine(Wrapped(Format("{}{}: ", String(c_detailIndent, ' '), heading), text, c_detailIndent + 4));
}

void PrintParameter(const Parameter& parameter) {
    PrintLine(Format("  {}  ({} {})", parameter.name, NeedName(parameter), DirectionName(parameter)));
    PrintDetail(parameter.label.text, parameter.dataType.Name());
    for (size_t i = 0; const DataType::Column& column : parameter.dataType.Columns()) {
        // The domain counts columns from 0 and the heading from 1; the increment here serves both,
        // so the heading must be made after it.
        const StringArray keywords = parameter.domain.Column(i++).Names();
        PrintDetail(Format("column {}, {}", i, column.label.text),
                    keywords.empty() ? column.type.Name() : Join(keywords, " | "));
    }
    PrintDetail("keywords", Join(parameter.domain.Names(), " | "));
    if (!parameter.defaultEnvironment.empty())
        PrintDetail("default from the setting", parameter.defaultEnvironment);
    // A default that is taken from elsewhere is shown in place of the fixed one.
    PrintDetail("default", parameter.defaultFrom.empty() ? DefaultText(parameter) : parameter.defaultFrom);
    PrintDetail("note", parameter.note);
}

String Synopsis(const ToolCall& tool) {
    String synopsis = "kessaline " + tool.Info().Name();
    // Derived parameters are left out because the user does not give them. A required and an
    // optional one read "in [out]".
    for (const Parameter& parameter : tool.Parameters()) {
        if (parameter.type != ParameterType::Derived)
            synopsis += Format(parameter.type == ParameterType::Required ? " {}" : " [{}]", parameter.name);
    }
    return synopsis;
}

void PrintExamples(StringView tool) {
    const std::vector<ToolExample> examples = ExamplesOf(tool);
    if (examples.empty())
        return;
    PrintLine("\nExamples:");
    for (const ToolExample& example : examples) {
        PrintLine(Wrapped("  ", example.comment, 2));
        if (example.commands.size() == 1) {
            PrintLine("      kessaline " + example.commands[0]);
            continue;
        }
        // Several commands run as one session, in which layers last.
        PrintLine("      kessaline run - <<'END'");
        // A command may span several lines, each of which gets the same indent.
        for (const String& command : example.commands)
            PrintLine("      " + ReplaceAll(command, "\n", "\n      "));
        PrintLine("      END");
    }
}

}  // namespace

// Blocks are separated by empty lines and hold comments, which start with "#", and commands. A
// block belongs to the tool that its last command calls; the commands before it only prepare. So
// "# Why", "A in mid", "B mid out" is an example of B with two commands, and asking for A does not
// find it. The case of the tool's name does not matter.
std::vector<ToolExample> ExamplesOf(StringView tool, StringView text) {
    std::vector<ToolExample> examples;
    for (size_t at = 0; at < text.size();) {
        const size_t end = std::min(text.find("\n\n", at), text.size());
        ToolExample example;
        StringArray comment;
        for (size_t line = at; line < end;) {
            // A command goes on after a line that ends in a backslash.
            size_t next = text.find('\n', line);
            // `next > line` keeps the look at the character before from leaving the current line,
            // or the text when both are 0. A backslash on the last line of a block does not draw
            // in the next block, because the end is limited to `end` below.
            while (next < end && next > line && text[next - 1] == '\\')
                next = text.find('\n', next + 1);
            next = std::min(next, end);
            const StringView content = text.substr(line, next - line);
            if (content.starts_with('#'))
                comment.emplace_back(Trim(content.substr(1)));
            else if (!Trim(content).empty())
                example.commands.emplace_back(content);
            line = next + 1;
        }
        // Skips any number of empty lines. At the end of the text this is npos, which ends the
        // loop.
        at = text.find_first_not_of('\n', end);
        if (example.commands.empty())
            continue;
        const StringView called = example.commands.back();
        // The command's name ends at a blank or a line break; without either, the whole command is
        // the name.
        if (EqualsNoCase(called.substr(0, called.find_first_of(" \n")), tool)) {
            example.comment = Join(comment, " ");
            examples.push_back(std::move(example));
        }
    }
    return examples;
}

String Usage() {
    // The settings are listed from Environment::Names, while options and exit statuses are written
    // out here and must be kept in step with the parser and ExitStatus.
    return R"(Usage:
  kessaline list [WORD]                       the tools by toolbox, or those that match WORD
  kessaline help TOOL                         what a tool does, and its parameters
  kessaline TOOL [VALUE...] [--NAME=VALUE...] run a tool; "#" leaves a value unset
  kessaline run FILE                          run one tool call per line, in one session; "-" is standard input
  kessaline register | unregister             record the library's classes in the user's settings, or remove them

Options:
  --overwrite        allow outputs to replace existing datasets
  --env=NAME=VALUE   set an environment setting
  --json             print each result as one line of JSON
  --quiet            show only warnings and errors, and no progress
  --result=FILE.rlt  add each call's result, its values and messages, to a results file
  -h, --help         this text, or with a tool what it does
  --version          the version of kessaline

Environment settings:
)" + Wrapped("  ", Join(Environment::Names(), ", "), 2) +
           "\n\nExit status: 0 success, 1 the run failed, 2 bad usage or values, 130 cancelled.";
}

void PrintToolList(StringView word, bool asJson) {
    const std::vector<ClassDescription> tools = ToolsWith(word);
    // With JSON, no match is an empty array, so the output can still be parsed. As text, the
    // message goes to the error output and the normal output stays empty.
    if (asJson) {
        Json list = Json::array();
        for (const ClassDescription& tool : tools) {
            list.push_back({{"name", tool.ToolName()},
                            {"class", tool.className},
                            {"title", tool.title},
                            {"toolbox", tool.toolbox}});
        }
        PrintJson(list);
    } else if (tools.empty()) {
        PrintToError(PrintableText(Format("No tool matches \"{}\".", word)) + '\n');
    } else {
        PrintByToolbox(tools);
    }
}

void PrintHelp(const ToolCall& tool, bool asJson) {
    const ToolInfo& info = tool.Info();
    const StringView toolbox = InfoOf(info.toolbox).name;
    if (asJson) {
        // The array is created at once, so a tool without parameters still has an empty list.
        Json help{{"name", info.Name()}, {"class", info.className}, {"title", info.title},
                  {"toolbox", toolbox},  {"summary", info.summary}, {"parameters", Json::array()}};
        for (const Parameter& parameter : tool.Parameters())
            help["parameters"].push_back(ToJson(parameter));
        PrintJson(help);
        return;
    }
    PrintLine(Format("{} ({})\n{}\n", info.title, toolbox, Wrapped("", info.summary, 0)));
    // Further lines of the synopsis are indented by 11, four more than the width of "Usage: ".
    PrintLine(Wrapped("Usage: ", Synopsis(tool), 11) + "\n\nParameters:");
    for (const Parameter& parameter : tool.Parameters())
        PrintParameter(parameter);
    PrintExamples(info.Name());
}

}  // namespace kessaline
