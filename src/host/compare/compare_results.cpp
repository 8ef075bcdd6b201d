#include "host/compare/compare_results.h"

#include <algorithm>

#include "platform/string.h"

namespace kessaline::compare {

void CompareResults::AddDifference(StringView identifier, StringView message, StringView base, StringView test) {
    Add(FindingKind::Difference, Format("{}: {} (Base: {}, Test: {})", identifier, message, base, test));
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
    m_stopped = !m_continue;
    return m_continue;
}

bool FindingSink::Add(Finding finding) {
    if (m_stopped)
        return false;
    const bool isDifference = finding.kind == FindingKind::Difference;
    m_results.Add(finding.kind, std::move(finding.text));
    m_stopped = isDifference && !m_continue;
    return !m_stopped;
}

}  // namespace kessaline::compare
