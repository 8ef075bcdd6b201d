#pragma once

#include <vector>

#include "platform/string.h"

namespace kessaline::compare {

enum class FindingKind { Note = 0, Difference = 1 };

/// One thing that a comparison found. The text of a difference reads "<identifier>: <message> (Base: <b>, Test:
/// <t>)", where the message holds "ObjectID <n> " when it is about one row.
struct Finding {
    FindingKind kind = FindingKind::Difference;
    String text;

    bool operator==(const Finding&) const = default;
};

/// The findings of one or more comparisons, in the order in which they were made.
class CompareResults {
public:
    void Add(FindingKind kind, String text) { m_findings.push_back({kind, std::move(text)}); }
    void AddNote(String text) { Add(FindingKind::Note, std::move(text)); }
    /// "<identifier>: <message> (Base: <base>, Test: <test>)".
    void AddDifference(StringView identifier, StringView message, StringView base, StringView test);
    /// Appends the findings of another comparison.
    void Append(const CompareResults& other);
    void Clear() { m_findings.clear(); }

    bool HasDifferences() const;
    size_t Count() const { return m_findings.size(); }
    const std::vector<Finding>& Findings() const { return m_findings; }

private:
    std::vector<Finding> m_findings;
};

/// How far one comparison goes: with `continueCompare` off it stops at the first difference that it records.
class FindingSink {
public:
    FindingSink(CompareResults& results, bool continueCompare) : m_results(results), m_continue(continueCompare) {}

    /// Records a difference; returns whether the comparison goes on.
    bool Differ(StringView identifier, StringView message, StringView base, StringView test);
    void Note(String text) { m_results.AddNote(std::move(text)); }
    /// Records a finding of another comparison; returns whether the comparison goes on.
    bool Add(Finding finding);
    /// Whether a difference has stopped the comparison.
    bool Stopped() const { return m_stopped; }

private:
    CompareResults& m_results;
    bool m_continue;
    bool m_stopped = false;
};

}  // namespace kessaline::compare
