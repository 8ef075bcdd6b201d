#include "host/data/table_sort.h"

#include <bit>
#include <deque>

#include <tbb/parallel_sort.h>

#include "host/data/row_file.h"

namespace kessaline {
namespace {

/// Merging so many runs into one keeps the number of open files low.
constexpr size_t c_maxRunsMerged = 64;

/// A number that never orders two values against `Compare`. It decides most comparisons without a look at the rows,
/// which lie all over the memory.
uint64_t RoughOrder(const Variant& value) {
    constexpr uint64_t c_sign = uint64_t{1} << 63;
    uint64_t rank = 0, bits = 0;
    if (value.IsNumber()) {
        const double number = *value.ToDouble() + 0.0;  // adding zero turns -0 into 0
        rank = 1;
        bits = std::bit_cast<uint64_t>(number);
        bits = std::isnan(number) ? 0 : bits & c_sign ? ~bits : bits | c_sign;
    } else if (value.IsText()) {
        rank = 2;
        for (size_t i = 0; i < sizeof bits; ++i)
            bits = bits << 8 | (i < value.Text().size() ? static_cast<uint8_t>(value.Text()[i]) : 0);
    } else if (!value.IsNull()) {
        rank = 3;
        bits = value.GetKind() == Variant::Kind::Date ? value.Date().milliseconds + c_sign : ~uint64_t{0};
    }
    return rank << 62 | bits >> 2;
}

/// As many rows as fit in memory, sorted.
class MemoryRun final : public Cursor {
public:
    MemoryRun(Cursor& source, std::span<const SortKey> keys, const SortOptions& options) {
        size_t bytes = 0;
        for (Row row; bytes < std::max<size_t>(options.memoryLimit, 1) && (m_sourceHasMore = source.Next(row));) {
            if (options.poll)
                options.poll();
            const uint64_t rough = keys.empty() ? 0 : RoughOrder(row[keys[0].field]);
            m_order.push_back({!keys.empty() && keys[0].descending ? ~rough : rough, m_rows.size()});
            bytes += MemoryOf(row) + sizeof(Entry);
            m_rows.push_back(std::exchange(row, {}));
        }
        tbb::parallel_sort(m_order, [&](const Entry& a, const Entry& b) {
            if (a.rough != b.rough)
                return a.rough < b.rough;
            const int order = CompareRows(m_rows[a.row], m_rows[b.row], keys);
            return order != 0 ? order < 0 : a.row < b.row;
        });
    }

    bool SourceHasMore() const { return m_sourceHasMore; }

    bool Next(Row& row) override {
        if (m_next == m_order.size())
            return false;
        row = std::move(m_rows[m_order[m_next++].row]);
        return true;
    }

private:
    struct Entry {
        uint64_t rough;
        size_t row;
    };

    std::deque<Row> m_rows;
    std::vector<Entry> m_order;
    size_t m_next = 0;
    bool m_sourceHasMore = true;
};

/// Of equal rows, that of the earlier run comes first.
class MergedRuns final : public Cursor {
public:
    MergedRuns(std::vector<CursorPtr> runs, std::vector<SortKey> keys)
        : m_runs(std::move(runs)), m_keys(std::move(keys)), m_heads(m_runs.size()) {
        for (size_t run = 0; run < m_runs.size(); ++run)
            Advance(run);
    }

    bool Next(Row& row) override {
        if (m_heap.empty())
            return false;
        std::ranges::pop_heap(m_heap, std::bind_front(&MergedRuns::ComesAfter, this));
        const size_t run = m_heap.back();
        m_heap.pop_back();
        std::swap(row, m_heads[run]);
        Advance(run);
        return true;
    }

private:
    bool ComesAfter(size_t a, size_t b) const {
        const int order = CompareRows(m_heads[a], m_heads[b], m_keys);
        return order != 0 ? order > 0 : a > b;
    }

    void Advance(size_t run) {
        if (!m_runs[run]->Next(m_heads[run]))
            return;
        m_heap.push_back(run);
        std::ranges::push_heap(m_heap, std::bind_front(&MergedRuns::ComesAfter, this));
    }

    std::vector<CursorPtr> m_runs;
    std::vector<SortKey> m_keys;
    std::vector<Row> m_heads;
    std::vector<size_t> m_heap;
};

CursorPtr Spill(Cursor& rows, const Poll& poll) {
    auto file = std::make_unique<RowFile>();
    for (Row row; rows.Next(row);) {
        if (poll)
            poll();
        file->Write(row);
    }
    file->Rewind();
    return file;
}

}  // namespace

std::vector<SortKey> AscendingKeys(std::span<const int> fields) {
    std::vector<SortKey> keys;
    for (int field : fields)
        keys.push_back({field});
    return keys;
}

int CompareRows(const Row& a, const Row& b, std::span<const SortKey> keys) {
    for (const SortKey& key : keys) {
        if (const int order = Compare(a[key.field], b[key.field]); order != 0)
            return (order < 0) != key.descending ? -1 : 1;
    }
    return 0;
}

CursorPtr SortRows(Cursor& rows, std::vector<SortKey> keys, const SortOptions& options) {
    // Each level's runs are made of `c_maxRunsMerged` of the level below, and hold earlier rows than those.
    std::vector<std::vector<CursorPtr>> levels;
    auto latest = std::make_unique<MemoryRun>(rows, keys, options);
    while (latest->SourceHasMore()) {
        CursorPtr run = Spill(*std::exchange(latest, nullptr), options.poll);
        for (size_t level = 0; run; ++level) {
            levels.resize(std::max(levels.size(), level + 1));
            levels[level].push_back(std::move(run));
            if (levels[level].size() == c_maxRunsMerged) {
                MergedRuns merged(std::exchange(levels[level], {}), keys);
                run = Spill(merged, options.poll);
            }
        }
        latest = std::make_unique<MemoryRun>(rows, keys, options);
    }
    if (levels.empty())
        return latest;

    std::vector<CursorPtr> runs;
    for (std::vector<CursorPtr>& level : levels | std::views::reverse)
        std::ranges::move(level, std::back_inserter(runs));
    runs.push_back(std::move(latest));
    return std::make_unique<MergedRuns>(std::move(runs), std::move(keys));
}

}  // namespace kessaline
