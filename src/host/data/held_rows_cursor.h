#pragma once

#include "host/data/table.h"

namespace kessaline {

/// Reads rows that a format holds in memory, as a request asks for ids and shapes; `owner` keeps them alive while the
/// cursor lives.
class HeldRowsCursor final : public Cursor {
public:
    HeldRowsCursor(std::shared_ptr<const void> owner, const std::vector<Row>& rows, const ScanRequest& request)
        : m_owner(std::move(owner)), m_rows(rows), m_request(request) {}

    bool Next(Row& row) override {
        while (m_next < m_rows.size()) {
            const Row& stored = m_rows[m_next++];
            if (m_request.ids && !m_request.ids->Contains(stored.oid))
                continue;
            row = stored;
            if (!m_request.withShapes)
                row.shape = Geometry();
            return true;
        }
        return false;
    }

private:
    std::shared_ptr<const void> m_owner;
    const std::vector<Row>& m_rows;
    const ScanRequest& m_request;
    size_t m_next = 0;
};

}  // namespace kessaline
