/*
 * Groups rows by their key fields and hands each group, with its row count and statistics, to a
 * visitor. SummarizeGroups first tries to hold all groups in memory. If they take too much room,
 * it reads the table again, sorted by the key fields, and then holds one group at a time. The
 * first way visits nothing unless it has read all rows, so no group is visited twice.
 */
#include "tools/fields/group_summaries.h"

#include <deque>

#include "tools/fields/table_fields.h"

namespace kessaline {
namespace {

using Visit = std::function<void(const GroupSummary&)>;
using Key = std::span<const Variant>;

struct SameKey {
    bool operator()(Key a, Key b) const { return std::ranges::equal(a, b); }
};

class Summarizer {
public:
    Summarizer(const std::vector<int>& keyFields, const GroupStatistics& statistics)
        : m_keyFields(keyFields), m_statistics(statistics), m_key(keyFields.size()) {}

    /// The fast way, which needs no sort. It gives up, having visited nothing, when the groups outgrow their memory.
    bool TryInMemory(Rows rows, const Visit& visit) {
        constexpr size_t memoryLimit = size_t{48} << 20, overheadOfGroup = 160;
        const size_t groupSize = overheadOfGroup + m_keyFields.size() * sizeof(Variant) +
                                 m_statistics.InputFields().size() * sizeof(StatisticsFieldAccumulator);
        std::deque<GroupSummary> groups;
        std::unordered_map<Key, GroupSummary*, VariantHash, SameKey> byKey;
        for (const Row& row : rows) {
            auto found = byKey.find(KeyOf(row));
            if (found == byKey.end()) {
                // The limit is 50,331,648 bytes. If a group took 400, then 125,830 groups would
                // come to 50,332,000, and the next new one would be refused.
                if (groups.size() * groupSize > memoryLimit)
                    return false;
                // The map holds a span over the group's own key and a pointer to the group. Both
                // stay valid because a deque does not move its elements when it grows at the end.
                GroupSummary& group = groups.emplace_back(m_key, 0, m_statistics);
                found = byKey.emplace(group.key, &group).first;
            }
            Add(row, *found->second);
        }
        // The map has no order, so the groups are sorted by key for the visitor. This moves their
        // contents about, so byKey must not be used afterwards.
        std::ranges::sort(groups, {}, &GroupSummary::key);
        std::ranges::for_each(groups, std::cref(visit));
        return true;
    }

    void FromSorted(Rows rows, const Visit& visit) {
        GroupSummary group{.statistics = m_statistics};
        for (const Row& row : rows) {
            // For the keys A, A, B the change to B visits A with 2 rows, and the end of the rows
            // visits B. The count of 0 keeps the empty group at the start from being visited.
            if (KeyOf(row) != group.key) {
                if (group.rowCount > 0)
                    visit(group);
                group.key = m_key;
                group.rowCount = 0;
                group.statistics.Reset();
            }
            Add(row, group);
        }
        if (group.rowCount > 0)
            visit(group);
    }

private:
    // The result is m_key itself, which the next call overwrites, so a key that must last is
    // copied.
    const std::vector<Variant>& KeyOf(const Row& row) {
        std::ranges::transform(m_keyFields, m_key.begin(), [&](int field) -> const Variant& { return row[field]; });
        return m_key;
    }

    static void Add(const Row& row, GroupSummary& group) {
        ++group.rowCount;
        group.statistics.AccumulateRow(row);
    }

    const std::vector<int>& m_keyFields;
    const GroupStatistics& m_statistics;
    std::vector<Variant> m_key;
};

}  // namespace

void SummarizeGroups(Execution& run, const TableSource& input, const std::vector<int>& keyFields,
                     const GroupStatistics& statistics, const Visit& visit) {
    std::vector<int> fields = keyFields;
    std::ranges::copy(statistics.InputFields(), std::back_inserter(fields));
    Summarizer summarizer(keyFields, statistics);
    if (!summarizer.TryInMemory(run.Read(input.Only(fields)), visit))
        summarizer.FromSorted(SortedBy(run, run.Read(input.Only(fields)), keyFields), visit);
}

}  // namespace kessaline
