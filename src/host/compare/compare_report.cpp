/*
 * Turns the findings of a comparison into comma-separated text and puts it in a file.
 * WriteCompareReport has ReportText build the whole text, one SplitFindingText row for each
 * finding, before ReplaceFile is called. The splitting works back from the wording of a finding,
 * so it depends on the form that CompareResults::AddDifference gives it. The functions that pick a
 * folder and a free name stand apart: a caller combines them with the writing.
 */
#include "host/compare/compare_report.h"

#include <cstdlib>

#include "platform/directories.h"

namespace kessaline::compare {

namespace {

constexpr StringView c_blankColumn = "\" \"";

String Quoted(StringView text) {
    return Format("\"{}\"", text);
}

/// The position of `what` in `text`; a find at position 0 counts as none, as the report has always had it.
std::optional<size_t> Found(size_t position) {
    return position == StringView::npos || position == 0 ? std::nullopt : std::optional(position);
}

/// text[from, to), empty when the bounds cross.
StringView Cut(StringView text, size_t from, size_t to) {
    to = std::min(to, text.size());
    return from >= to ? StringView() : text.substr(from, to - from);
}

}  // namespace

ReportRow SplitFindingText(StringView text, FindingKind kind) {
    ReportRow row{kind != FindingKind::Note ? "\"true\"" : "\"false\"",
                  String(c_blankColumn),
                  String(c_blankColumn),
                  String(c_blankColumn),
                  String(c_blankColumn),
                  "-1"};
    const auto colon = Found(text.find(':'));
    if (!colon)
        return row;
    row[1] = Quoted(text.substr(0, *colon));
    const size_t start = *colon + (*colon + 1 < text.size() && text[*colon + 1] == ' ' ? 2 : 1);
    const auto parenthesis = Found(text.find('('));
    if (!parenthesis) {
        row[2] = Quoted(Cut(text, start, text.size() - 1));
        return row;
    }
    // Found never gives 0, so the subtraction cannot wrap; it drops the blank before the
    // parenthesis. A parenthesis inside the identifier makes the bounds cross, and the message
    // becomes a pair of quotes with nothing between.
    row[2] = Quoted(Cut(text, start, *parenthesis - 1));

    // Searches the quoted column, not the bare message: the opening quote puts a leading
    // "ObjectID" at position 1, which Found accepts. The 9 skips the word and its blank, so
    // "ObjectID 12 has" gives 12. Without a blank after the number the column stays -1.
    const auto objectId = [&] {
        const auto at = Found(StringView(row[2]).find("ObjectID"));
        if (!at)
            return;
        const StringView rest = StringView(row[2]).substr(std::min(*at + 9, row[2].size()));
        if (const auto blank = Found(rest.find(' ')))
            row[5] = String(rest.substr(0, *blank));
    };
    const StringView values = text.substr(*parenthesis + 1);
    const auto lastColon = Found(values.rfind(':'));
    if (!lastColon)
        return row;
    // Of "Base: 12, Test: 15)" this keeps "Base: 12, Test". The base value then runs from behind
    // the first ": " to the comma before the last blank, which gives 12.
    const StringView labelled = values.substr(0, *lastColon);
    const auto labelEnd = Found(labelled.find(": "));
    const auto lastBlank = Found(labelled.rfind(' '));
    if (!labelEnd || !lastBlank)
        return row;
    row[3] = Quoted(Cut(labelled, *labelEnd + 2, *lastBlank - 1));
    const size_t testStart = *lastColon + (*lastColon + 1 < values.size() && values[*lastColon + 1] == ' ' ? 2 : 1);
    const StringView test = values.substr(std::min(testStart, values.size()));
    const auto close = Found(test.find(')'));
    if (!close)
        return row;
    row[4] = Quoted(test.substr(0, *close));
    // Runs last, so a row that returned early for want of either value keeps -1.
    objectId();
    return row;
}

String ReportText(const CompareResults& results) {
    String text = String(c_reportHeader) + '\n';
    for (const FindingKind kind : {FindingKind::Difference, FindingKind::Note}) {
        for (const Finding& finding : results.Findings()) {
            if (finding.kind != kind)
                continue;
            const ReportRow row = SplitFindingText(finding.text, kind);
            text += Format("{}, {}, {}, {}, {}, {}\n", row[0], row[1], row[2], row[3], row[4], row[5]);
        }
    }
    return text;
}

std::filesystem::path ReportFilePath(const std::filesystem::path& path) {
    std::filesystem::path file = path;
    // Anything after a last dot counts as an extension: "out" becomes "out.txt", but "out.v2"
    // stays as it is.
    if (!file.has_extension())
        file += ".txt";
    return file;
}

void WriteCompareReport(const std::filesystem::path& path, const CompareResults& results) {
    ReplaceFile(ReportFilePath(path), ReportText(results));
}

std::filesystem::path DefaultReportFolder() {
    return UserDocumentsDirectory() / "Sylvar";
}

// Only looks and creates nothing, so the name is free just at that moment. In a folder that does
// not exist, the plain name counts as free.
std::optional<std::filesystem::path> FreeReportPath(const std::filesystem::path& folder) {
    for (int n = 0; n <= 999998; ++n) {
        std::filesystem::path candidate =
            folder / (n == 0 ? String("FeatureCompareOut.txt") : Format("FeatureCompareOut_{}.txt", n));
        std::error_code error;
        const bool exists = std::filesystem::exists(candidate, error);
        // A failed look says nothing about the name, so the search ends here instead of trying the
        // remaining numbers.
        if (error)
            return std::nullopt;
        if (!exists)
            return candidate;
    }
    return std::nullopt;
}

}  // namespace kessaline::compare
