#pragma once

#include "host/compare/compare_results.h"

namespace kessaline::compare {

/// The texts of the findings of one kind, in order.
inline std::vector<String> Texts(const CompareResults& results, FindingKind kind = FindingKind::Difference) {
    std::vector<String> texts;
    for (const Finding& finding : results.Findings()) {
        if (finding.kind == kind)
            texts.push_back(finding.text);
    }
    return texts;
}

}  // namespace kessaline::compare
