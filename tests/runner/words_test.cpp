/*
 * Pins down the runner's text handling at its edges: SplitScript cuts a script into numbered lines
 * of words, Command::Parse sorts a list of words into name, values and options, and ProgressLine
 * lays out a line of fixed width. The tests share no state. They compare whole results, so a
 * change in spacing, order or numbering shows up.
 */
#include <gmock/gmock.h>

#include "runner/command_line.h"
#include "runner/progress_bar.h"
#include "runner/script.h"
#include "support/isolation.h"

namespace kessaline {
namespace {

using testing::ElementsAre;
using testing::FieldsAre;

TEST(Script, SplitsAsAShellDoesAndExpandsNothing) {
    // A line carries the number where it begins: in the seventh case the joined line starts at 1
    // and h lands on 6. A backslash joins lines outside quotes and in double quotes, but stays
    // literal in single quotes and does nothing in a comment.
    const std::pair<StringView, StringView> cases[] = {
        {"a  b\tc", "1:a|b|c"},
        {"\n# comment, it's\n  a # b\nc#d '#' \\#", "3:a 4:c#d|#|#"},
        {R"(a'b c'"d e" '' "")", "1:ab cd e||"},
        {R"('\"' "\"\\\n\$'" \'a\ b)", R"(1:\"|"\\n$'|'a b)"},
        {"$HOME * ~ `x` a;b >c", "1:$HOME|*|~|`x`|a;b|>c"},
        {"a 'b\nc' d\ne", "1:a|b\nc|d 3:e"},
        {"a \\\n b\\\nc \"d\\\ne\" 'f\\\ng'\nh", "1:a|bc|de|f\\\ng 6:h"},
        {"a # no joining \\\nb", "1:a 2:b"},
        {"\xEF\xBB\xBFx \\\r\n y\r\nz\r\n", "1:x|y 3:z"},
    };
    for (const auto& [script, expected] : cases) {
        StringArray lines;
        for (const ScriptLine& line : SplitScript(script))
            lines.push_back(Format("{}:{}", line.number, Join(line.words, "|")));
        EXPECT_EQ(Join(lines, " "), expected);
    }
}

TEST(Script, AnOpenQuoteIsReportedWhereItBegins) {
    EXPECT_EQ(FailureOf([] { SplitScript("a\nb \"c\nd\\\"\n"); }).text, "line 2: The quote \" is never closed.");
}

TEST(Command, OnlyTwoDashesStartAnOption) {
    // Only the first = after the name splits, so where keeps a=1. The named value overwrite=NO
    // leaves options.overwrite unset.
    const Command command = Command::Parse(StringArray{"--json", "Tool", "-2 Meters", "--overwrite=NO", "--where=a=1",
                                                       "--env=extent=-1 0 1 1", "", "--", "--quiet"});
    EXPECT_EQ(command.name, "Tool");
    EXPECT_THAT(command.values, ElementsAre("-2 Meters", "", "--quiet"));
    EXPECT_THAT(command.namedValues, ElementsAre(FieldsAre("overwrite", "NO"), FieldsAre("where", "a=1")));
    EXPECT_THAT(command.options.environment, ElementsAre(FieldsAre("extent", "-1 0 1 1")));
    EXPECT_TRUE(command.options.json);
    EXPECT_FALSE(command.options.overwrite || command.options.quiet || command.mistake);
}

TEST(ProgressLine, AlwaysFillsItsWidth) {
    EXPECT_EQ(ProgressLine("Reading", 1, 2, 30), "Reading [#####-----]  50%     ");
    // The label is cut by characters, not bytes, and 9 of 2 stops at 100%.
    EXPECT_EQ(ProgressLine("Reading Zürich's roads", 9, 2, 30), "Reading Züri [##########] 100%");
    EXPECT_EQ(ProgressLine("Reading", 1200, 0, 14), "Reading 1200  ");
    EXPECT_EQ(ProgressLine("Reading", 1, 2, 3).size(), 3);
    // A step that names nothing still names a phase.
    EXPECT_EQ(ProgressLine("", 3, 4, 30), "Working [#######---]  75%     ");
}

}  // namespace
}  // namespace kessaline
