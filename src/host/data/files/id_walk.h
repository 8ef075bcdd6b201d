#pragma once

#include "host/data/row.h"

namespace kessaline {

/// The ids that a scan visits in a table whose rows can be read by id: those of [first, end), or only the chosen ones.
class IdWalk {
public:
    IdWalk(ObjectId first, ObjectId end, const IdSet* chosen) : m_end(end), m_next(first) {
        if (chosen) {
            m_chosen.emplace(std::ranges::lower_bound(*chosen, first), std::ranges::lower_bound(*chosen, end));
            m_next = 0;
            m_end = std::ssize(*m_chosen);
        }
    }

    std::optional<ObjectId> Next() {
        if (m_next >= m_end)
            return std::nullopt;
        return m_chosen ? (*m_chosen)[m_next++] : m_next++;
    }

private:
    std::optional<std::vector<ObjectId>> m_chosen;
    int64_t m_end, m_next;
};

}  // namespace kessaline
