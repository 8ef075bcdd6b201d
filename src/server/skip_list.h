#pragma once

#include <memory_resource>
#include <set>

namespace kessaline {

/// An ordered list of distinct records for sweeps, which fill and empty it many times and mostly search forwards.
/// It remembers where the last search ended, so a search or an insertion at or just after that place takes constant
/// time, and it keeps its nodes for reuse. `Less` may also compare records with keys of other types.
template <class Record, class Less = std::less<>>
class SkipList {
    using Records = std::pmr::set<Record, Less>;

public:
    using Position = typename Records::const_iterator;

    struct Found {
        Position position;  ///< of the first record that is not before the key, else `end()`
        bool exact;
    };

    explicit SkipList(Less less = {}) : m_records(std::move(less), &m_nodes) {}

    template <class Key>
    Found Find(const Key& key) {
        m_beforeFirst = false;
        const Less less = m_records.key_comp();
        const auto before = [&](Position at) { return at != end() && less(*at, key); };
        if (before(m_finger))
            ++m_finger;
        if (before(m_finger) || (m_finger != begin() && !before(std::prev(m_finger))))
            m_finger = m_records.lower_bound(key);
        return {m_finger, m_finger != end() && !less(key, *m_finger)};
    }

    /// False, and no change, when an equal record is present.
    bool Insert(Record record) {
        if (Find(record).exact)
            return false;
        m_finger = m_records.insert(m_finger, std::move(record));
        return true;
    }

    /// Returns the position after the removed record.
    Position Remove(Position position) { return m_finger = m_records.erase(position); }

    /// The cursor stands before the record where the last search or move ended. `Seek` moves it, either way, before
    /// the first record that is not before the key and returns that record, or null past the last.
    template <class Key>
    const Record* Seek(const Key& key) {
        return RecordAt(Find(key).position);
    }
    /// Moves the cursor behind the last record.
    void SeekEnd() {
        m_beforeFirst = false;
        m_finger = end();
    }
    /// Moves the cursor back over one record and returns it; null, and the cursor before the first, when there is
    /// none.
    const Record* Previous() {
        if (m_finger == begin() || m_beforeFirst) {
            m_beforeFirst = true;
            return nullptr;
        }
        return &*--m_finger;
    }
    /// Removes the record after the cursor and returns the one that follows it, or null at the end.
    const Record* RemoveAtCursor() {
        m_beforeFirst = false;
        if (m_finger == end())
            return nullptr;
        return RecordAt(Remove(m_finger));
    }

    void Clear() {
        m_records.clear();
        m_finger = end();
        m_beforeFirst = false;
    }

    /// Empties the list and gives its memory back.
    void FreeBlocks() {
        Clear();
        m_nodes.release();
    }

    size_t Count() const { return m_records.size(); }
    Position begin() const { return m_records.begin(); }
    Position end() const { return m_records.end(); }

private:
    const Record* RecordAt(Position at) const { return at == end() ? nullptr : &*at; }

    std::pmr::unsynchronized_pool_resource m_nodes;
    Records m_records;
    Position m_finger = end();
    /// After `Previous` has passed the first record; the finger then stays on it.
    bool m_beforeFirst = false;
};

}  // namespace kessaline
