/*
 * Checks how findings become a report: one text split into six columns, the whole file with its
 * order and line ends, the replacing of an older file and the choice of a free name. Splitting is
 * checked against a fixed table, the whole report against a second, simpler writer built on
 * regular expressions. Tests that touch files each use a Sandbox of their own, so the names found
 * there come from the test itself.
 */
#include "host/compare/compare_report.h"

#include <regex>

#include "host/data/files/file.h"
#include "support/isolation.h"
#include "support/printers.h"

namespace kessaline::compare {
namespace {

// The cells in row already carry their quotes, so an empty column is a quoted blank; the ObjectID
// is bare and is -1 when none was split off.
struct SplitCase {
    StringView text;
    FindingKind kind;
    ReportRow row;
};

TEST(CompareReport, SplitsFindingsIntoSixColumns) {
    const SplitCase cases[] = {
        {"Field A: Value differs (Base: 12, Test: 13).",
         FindingKind::Difference,
         {"\"true\"", "\"Field A\"", "\"Value differs\"", "\"12\"", "\"13\"", "-1"}},
        {"Extent: Extents are different.",
         FindingKind::Difference,
         {"\"true\"", "\"Extent\"", "\"Extents are different\"", "\" \"", "\" \"", "-1"}},
        {"Field NAME: ObjectID 17 has a different value (Base: a b, Test: c)",
         FindingKind::Difference,
         {"\"true\"", "\"Field NAME\"", "\"ObjectID 17 has a different value\"", "\"a b\"", "\"c\"", "17"}},
        {"Geometry: ObjectID 4 has a different shape (Base: 5 vertices, Test: 6 vertices)",
         FindingKind::Difference,
         {"\"true\"", "\"Geometry\"", "\"ObjectID 4 has a different shape\"", "\"5 vertices\"", "\"6 vertices\"", "4"}},
        {"no colon at all", FindingKind::Note, {"\"false\"", "\" \"", "\" \"", "\" \"", "\" \"", "-1"}},
        // A colon at the very start counts as none.
        {": starts with one", FindingKind::Difference, {"\"true\"", "\" \"", "\" \"", "\" \"", "\" \"", "-1"}},
        // A value that holds a comma is cut at the last blank before "Test", and nothing is escaped.
        {"Extent: Values are different (Base: 1, 2 \"3\", Test: 4)",
         FindingKind::Difference,
         {"\"true\"", "\"Extent\"", "\"Values are different\"", "\"1, 2 \"3\"\"", "\"4\"", "-1"}},
        // Without a colon in the parenthesis nothing more is split, not even the ObjectID.
        {"Row: ObjectID 9 is gone (none)",
         FindingKind::Difference,
         {"\"true\"", "\"Row\"", "\"ObjectID 9 is gone\"", "\" \"", "\" \"", "-1"}},
    };
    for (const SplitCase& test : cases)
        EXPECT_EQ(SplitFindingText(test.text, test.kind), test.row) << test.text;
}

/// The report as a plain reading of its definition would write it: differences first, then notes.
String ModelReport(const CompareResults& results) {
    // The identifier ends at the first colon, and the test value may hold no closing parenthesis.
    // The pattern must match to the end, so a finding that closes with a period would fail here.
    const std::regex finding(R"(^([^:]+): (.*) \(Base: (.*), Test: ([^)]*)\)$)");
    String text = "Has_error, Identifier, Message, Base_value, Test_value, ObjectID\n";
    // One pass per kind puts notes behind differences, while within a kind the order of adding
    // stays.
    for (const FindingKind kind : {FindingKind::Difference, FindingKind::Note}) {
        for (const Finding& item : results.Findings()) {
            if (item.kind != kind)
                continue;
            std::smatch parts;
            EXPECT_TRUE(std::regex_match(item.text, parts, finding)) << item.text;
            std::smatch id;
            // The match in id points into this string, so it needs a name and must outlive the
            // search.
            const String message = parts[2];
            const std::regex objectId(R"(ObjectID (\d+) )");
            const String oid = std::regex_search(message, id, objectId) ? String(id[1]) : String("-1");
            text += Format("\"{}\", \"{}\", \"{}\", \"{}\", \"{}\", {}\n", kind == FindingKind::Note ? "false" : "true",
                           String(parts[1]), message, String(parts[3]), String(parts[4]), oid);
        }
    }
    return text;
}

TEST(CompareReport, EveryFindingHasOneLineAndLinesEndInLineFeeds) {
    Sandbox sandbox;
    CompareResults results;
    results.AddNote("Row count: Counts are checked (Base: 3, Test: 3)");
    for (int i = 0; i < 40; ++i)
        results.AddDifference(Format("Field F{}", i % 3), Format("ObjectID {} has a different value", i), "é ü",
                              Format("{}", i));
    results.AddNote("Extent: Values are the same (Base: 0 0 1 1, Test: 0 0 1 1)");
    // The path has no extension; the report is expected at report.txt.
    WriteCompareReport(sandbox / "report", results);
    const String written = ReadFile(sandbox / "report.txt");
    EXPECT_EQ(written, ModelReport(results));
    EXPECT_EQ(written.find('\r'), String::npos);
    // One header, 40 differences and 2 notes make 43 lines, the last one ended by a line feed too.
    EXPECT_EQ(std::ranges::count(written, '\n'), 43);
}

TEST(CompareReport, AppearsWholeOverAnOldReport) {
    Sandbox sandbox;
    // The old content is far longer than the new report, so a tail of x would show if the file
    // were overwritten without being cut.
    ReplaceFile(sandbox / "old.txt", String(100000, 'x'));
    CompareResults none;
    WriteCompareReport(sandbox / "old.txt", none);
    EXPECT_EQ(ReadFile(sandbox / "old.txt"), String(c_reportHeader) + "\n");
    // A temporary file left beside the report would raise this count.
    EXPECT_EQ(NamesInFolder(sandbox / "").size(), 1u);
}

TEST(CompareReport, FreeReportPathCountsUp) {
    Sandbox sandbox;
    EXPECT_EQ(FreeReportPath(sandbox / "").value().filename(), "FeatureCompareOut.txt");
    // An empty file is enough to take a name.
    ReplaceFile(sandbox / "FeatureCompareOut.txt", "");
    EXPECT_EQ(FreeReportPath(sandbox / "").value().filename(), "FeatureCompareOut_1.txt");
    ReplaceFile(sandbox / "FeatureCompareOut_1.txt", "");
    EXPECT_EQ(FreeReportPath(sandbox / "").value().filename(), "FeatureCompareOut_2.txt");
    // A folder that is not there counts as empty.
    EXPECT_EQ(FreeReportPath(sandbox / "missing").value().filename(), "FeatureCompareOut.txt");
}

}  // namespace
}  // namespace kessaline::compare
