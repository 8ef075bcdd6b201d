#include "host/data/table_sort.h"

#include <bit>
#include <deque>

#include <tbb/parallel_sort.h>

#include "host/data/row_file.h"
#include "host/data/row_packing.h"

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
        bits = value.GetKind() == Variant::Kind::Date ? value.Date().Microseconds() + c_sign : ~uint64_t{0};
    }
    return rank << 62 | bits >> 2;
}

int CompareByKey(const Variant& a, const Variant& b, const SortKey& key) {
    const int order = Compare(a, b);
    return order == 0 ? 0 : (order < 0) != key.descending ? -1 : 1;
}

/// As many rows as fit in memory, sorted. They are kept packed, with only their keys at hand.
class MemoryRun final : public Cursor {
public:
    MemoryRun(Cursor& source, std::span<const SortKey> keys, const SortOptions& options) {
        for (Row row; m_bytes <= options.memoryLimit && (m_sourceHasMore = source.Next(row));) {
            if (options.poll)
                options.poll();
            Add(row, keys);
        }
        tbb::parallel_sort(m_order, [&](const Entry& a, const Entry& b) {
            if (a.rough != b.rough)
                return a.rough < b.rough;
            for (size_t i = 0; i < keys.size(); ++i) {
                if (const int order = CompareByKey(m_keys[a.firstKey + i], m_keys[b.firstKey + i], keys[i]); order != 0)
                    return order < 0;
            }
            return a.firstKey < b.firstKey;
        });
        m_keys.clear();
    }

    bool SourceHasMore() const { return m_sourceHasMore; }

    bool Next(Row& row) override {
        if (m_next == m_order.size())
            return false;
        Unpacker(m_order[m_next++].packed).TakeRow(row);
        return true;
    }

    /// The rows in their order in a file, where they go as they are packed, without being built again.
    CursorPtr Spill(const Poll& poll) const {
        auto file = std::make_unique<RowFile>();
        for (const Entry& entry : m_order) {
            if (poll)
                poll();
            file->WritePacked({entry.packed, Unpacker(entry.packed).SkipRow()});
        }
        file->Rewind();
        return file;
    }

private:
    static constexpr size_t c_blockSize = 64 << 10;

    struct Entry {
        uint64_t rough;
        size_t firstKey;
        const uint8_t* packed;
    };

    void Add(const Row& row, std::span<const SortKey> keys) {
        m_record.clear();
        Packer(m_record).PutRow(row);
        if (m_blocks.empty() || m_blocks.back().capacity() - m_blocks.back().size() < m_record.size())
            m_blocks.emplace_back().reserve(std::max(c_blockSize, m_record.size()));
        Blob& block = m_blocks.back();
        const uint8_t* packed = &*block.insert(block.end(), m_record.begin(), m_record.end());

        // Without keys, the place in the source is all that orders rows.
        const uint64_t rough = keys.empty() ? m_order.size() : RoughOrder(row[keys[0].field]);
        m_order.push_back({!keys.empty() && keys[0].descending ? ~rough : rough, m_keys.size(), packed});
        m_bytes += m_record.size() + sizeof(Entry);
        for (const SortKey& key : keys) {
            const Variant& value = m_keys.emplace_back(row[key.field]);
            m_bytes += sizeof value + (value.IsText() ? value.Text().size() : 0);
        }
    }

    /// A block never grows beyond its capacity, so its rows stay where they are.
    std::vector<Blob> m_blocks;
    Blob m_record;
    std::deque<Variant> m_keys;
    std::vector<Entry> m_order;
    size_t m_bytes = 0, m_next = 0;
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
        if (const int order = CompareByKey(a[key.field], b[key.field], key); order != 0)
            return order;
    }
    return 0;
}

CursorPtr SortRows(Cursor& rows, std::vector<SortKey> keys, const SortOptions& options) {
    // Each level's runs are made of `c_maxRunsMerged` of the level below, and hold earlier rows than those.
    std::vector<std::vector<CursorPtr>> levels;
    auto latest = std::make_unique<MemoryRun>(rows, keys, options);
    while (latest->SourceHasMore()) {
        CursorPtr run = std::exchange(latest, nullptr)->Spill(options.poll);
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
