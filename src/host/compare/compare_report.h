#pragma once

#include <array>
#include <filesystem>

#include "host/compare/compare_results.h"

namespace kessaline::compare {

/// The report of a comparison: a header line, then a line for each difference in the order found, then one for each
/// note. It guarantees that
/// - every finding of kind 0 or 1 has one line, split into six columns as `SplitFindingText` splits it;
/// - it is UTF-8 text whose lines end in a line feed alone;
/// - it appears whole or not at all, and a file that it replaces stays intact until then.
inline constexpr StringView c_reportHeader = "Has_error, Identifier, Message, Base_value, Test_value, ObjectID";

/// Has_error, Identifier, Message, Base_value and Test_value, each in double quotes, then the bare ObjectID. A column
/// that the text does not hold is `" "`, and a missing ObjectID is -1. Nothing is escaped.
using ReportRow = std::array<String, 6>;
ReportRow SplitFindingText(StringView text, FindingKind kind);

String ReportText(const CompareResults& results);

/// Where a report of `path` goes: a path without an extension gets ".txt".
std::filesystem::path ReportFilePath(const std::filesystem::path& path);
/// Writes the report; throws with the path and the cause when it cannot.
void WriteCompareReport(const std::filesystem::path& path, const CompareResults& results);

/// The folder of reports that were not asked for: "Sylvar" in the user's documents folder, which is not made here.
std::filesystem::path DefaultReportFolder();
/// The first of "FeatureCompareOut.txt", "FeatureCompareOut_1.txt", ... up to _999998 that is not in `folder`.
std::optional<std::filesystem::path> FreeReportPath(const std::filesystem::path& folder);

/// Findings beyond this many go to a report file only, never to messages.
inline constexpr size_t c_mostFindingMessages = 1500;

}  // namespace kessaline::compare
