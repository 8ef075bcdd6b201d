/*
 * Words the differences, collects them and decides when a comparison has to stop. A FindingSink
 * writes straight into the CompareResults it refers to, and its return value tells the comparing
 * code whether to go on.
 */
#include "host/compare/compare_results.h"

#include <algorithm>

#include "platform/string.h"

namespace kessaline::compare {

void CompareResults::AddDifference(StringView identifier, StringView message, StringView base, StringView test) {
    // A value of the data, a line of a binary file say, is shown as text and cut where it runs long.
    constexpr size_t c_longestValue = 200;
    // SplitFindingText takes this text apart again by its colons, blanks and parentheses, so a
    // change of the punctuation here shifts the columns of the report.
    Add(FindingKind::Difference, Format("{}: {} (Base: {}, Test: {})", identifier, message,
                                        PrintableText(base, c_longestValue), PrintableText(test, c_longestValue)));
}

void CompareResults::Append(const CompareResults& other) {
    m_findings.insert(m_findings.end(), other.m_findings.begin(), other.m_findings.end());
}

bool CompareResults::HasDifferences() const {
    return std::ranges::any_of(m_findings,
                               [](const Finding& finding) { return finding.kind == FindingKind::Difference; });
}

bool FindingSink::Differ(StringView identifier, StringView message, StringView base, StringView test) {
    if (m_stopped)
        return false;
    m_results.AddDifference(identifier, message, base, test);
    // With m_continue off, the first call records its difference and returns false; later calls
    // record nothing.
    m_stopped = !m_continue;
    return m_continue;
}

bool FindingSink::Add(Finding finding) {
    if (m_stopped)
        return false;
    const bool isDifference = finding.kind == FindingKind::Difference;
    m_results.Add(finding.kind, std::move(finding.text));
    // A note never stops the comparison, but after a stop this method drops notes too.
    m_stopped = isDifference && !m_continue;
    return !m_stopped;
}

}  // namespace kessaline::compare
