#pragma once

#include "host/framework/execution.h"

namespace kessaline {

/// The rows that a run could make nothing of.
class FailedRows {
public:
    void Add(ObjectId oid) { m_ids.push_back(oid); }
    size_t Count() const { return m_ids.size(); }

    /// Warns, if there are any, with their count and their first ids: "2 features of roads {problem}."
    void WarnOfFeatures(Execution& run, const TableSource& source, StringView problem) const;
    /// Writes a line for each into a new temporary file that is named after the tool, and returns its path. A log
    /// that cannot be written gives a warning with the ids instead.
    std::optional<String> WriteLog(Execution& run, StringView tool) const;

private:
    String IdsText() const;

    std::vector<ObjectId> m_ids;
};

}  // namespace kessaline
