#pragma once

#include <algorithm>
#include <list>

namespace kessaline {

/// The few entries that one of this process's caches used last, the most recent first.
template <class Entry>
class RecentEntries {
public:
    /// The first entry that `matches`, which becomes the most recent; null where none does.
    template <class Matches>
    const Entry* Find(const Matches& matches) {
        const auto found = std::ranges::find_if(m_entries, matches);
        if (found == m_entries.end())
            return nullptr;
        m_entries.splice(m_entries.begin(), m_entries, found);
        return &m_entries.front();
    }
    void Keep(Entry entry) {
        m_entries.push_front(std::move(entry));
        if (m_entries.size() > c_kept)
            m_entries.pop_back();
    }

private:
    static constexpr size_t c_kept = 4;
    std::list<Entry> m_entries;
};

}  // namespace kessaline
