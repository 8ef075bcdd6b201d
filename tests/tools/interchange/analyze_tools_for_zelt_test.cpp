/*
 * Checks the reports that AnalyzeToolsForZelt writes on toolboxes, tools and Python scripts,
 * comparing the text that it leaves in a file. Scripts are created on the spot, one that compiles
 * and one that does not, and a last test cancels the run through its progress tracker.
 */
#include "support/tool_test.h"

namespace kessaline {
namespace {

using AnalyzeToolsForZelt = ToolTest;

TEST_F(AnalyzeToolsForZelt, FindsToolboxesToolsAndScriptsThatDoNotCompile) {
    // The loop writes report.txt once per case, so the later runs have to replace it.
    environment.overwriteOutputs = true;
    const std::pair<String, String> cases[] = {
        {"Data Management",
         "Analyzing toolbox DataManagement(Data Management) for use within SylvarZelt:\nNo problems"},
        {"featurecompare", "Analyzing tool FeatureCompare_DataManagement for use within SylvarZelt:\nNo problems"},
        // As the report names a tool.
        {"featurecompare_datamanagement",
         "Analyzing tool FeatureCompare_DataManagement for use within SylvarZelt:\nNo problems"},
    };
    for (const auto& [input, report] : cases) {
        Run("AnalyzeToolsForZelt", {input, "report.txt"});
        EXPECT_EQ(ReadFile("report.txt"), report);
    }
    ReplaceFile("good.py", "print('fine')\n");
    // A print statement without brackets is a syntax error in Python 3, so this script does not
    // compile.
    ReplaceFile("old.py", "print 'python two'\n");
    Run("AnalyzeToolsForZelt", {"good.py", "good.txt"});
    EXPECT_EQ(ReadFile("good.txt"), "Analyzing Python script good.py for use within SylvarZelt:\nNo problems");
    const ToolResult old = Run("AnalyzeToolsForZelt", {"old.py", "old.txt"});
    EXPECT_EQ(old.messages.size(), 1u);
    EXPECT_THAT(ReadFile("old.txt"),
                testing::StartsWith("Analyzing Python script old.py for use within SylvarZelt:\n"));
    EXPECT_THAT(ReadFile("old.txt"), testing::Not(testing::HasSubstr("No problems")));
    EXPECT_NE(Try("AnalyzeToolsForZelt", {"nothing here"}).ErrorId(), 0);
}

TEST_F(AnalyzeToolsForZelt, ACancelledAnalysisFailsAndWritesNoReport) {
    ReplaceFile("good.py", "print('fine')\n");
    ProgressLog tracker;
    // Stops the run at the very start, before a report can be written.
    tracker.stopAt = 0;
    const ToolResult result = Try("AnalyzeToolsForZelt", {"good.py", "report.txt"}, &tracker);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.status, E_ABORT);
    EXPECT_FALSE(std::filesystem::exists("report.txt"));
}

}  // namespace
}  // namespace kessaline
