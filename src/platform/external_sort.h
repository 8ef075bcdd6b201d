#pragma once

#include <algorithm>
#include <cstdio>
#include <functional>
#include <future>
#include <memory>
#include <type_traits>
#include <vector>

#include "platform/carried_state.h"

namespace kessaline {

/// Records of one size in a temporary file that has no name: a run of an external sort, or any store of records
/// that outgrows memory.
class RecordFile {
public:
    RecordFile();
    ~RecordFile();
    RecordFile(const RecordFile&) = delete;
    RecordFile& operator=(const RecordFile&) = delete;

    void Write(const void* records, size_t size, size_t count);
    /// Starts reading from the first record.
    void Rewind();
    /// Reads up to `count` records; returns how many it read.
    size_t Read(void* records, size_t size, size_t count);
    /// Reads `count` records from record `at` on, wherever the file stands.
    void ReadAt(void* records, size_t size, size_t count, int64_t at);

private:
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> m_file;
};

/// Sorts more records of one trivially copyable type than memory holds. Records are kept in memory up to a budget;
/// beyond it they go, sorted, to run files in the temporary directory that have no name (TMPDIR), and the runs are
/// merged as the records are read back. A full buffer is sorted and written on a thread of its own while the next one
/// fills, so memory holds up to twice the budget, and merging about the budget. Records that all fit in the budget are
/// sorted where they are; where there are runs, the last buffer is written as the last of them, so that merging holds
/// no more than a block of each. The order is stable: records that compare equal come back in the order in which they
/// were added. Add them all, then `Sort` once, then take them with `Next`. A failing disk throws, from `Add` or `Sort`.
template <class Record, class Less = std::less<Record>>
class ExternalSort {
    static_assert(std::is_trivially_copyable_v<Record>);

public:
    explicit ExternalSort(Less less = {}, size_t memoryBudget = size_t{64} << 20)
        : m_less(std::move(less)), m_capacity(std::max<size_t>(memoryBudget / sizeof(Record), 16)) {}

    void Add(const Record& record);
    void Sort();
    /// The next record in order; false after the last.
    bool Next(Record& record);

    int64_t Count() const { return m_count; }
    /// The run files written so far.
    size_t RunCount() const { return m_runs.size(); }

private:
    /// A run file, and the block of it that is read.
    struct Run {
        std::unique_ptr<RecordFile> file;
        std::vector<Record> buffer;
        size_t at = 0;
        int64_t left = 0;

        bool Advance() {
            if (++at < buffer.size())
                return true;
            if (left == 0)
                return false;
            buffer.resize(std::min<int64_t>(left, static_cast<int64_t>(buffer.capacity())));
            buffer.resize(file->Read(buffer.data(), sizeof(Record), buffer.size()));
            left -= static_cast<int64_t>(buffer.size());
            at = 0;
            return !buffer.empty();
        }
    };

    /// Sorts and writes the buffer as a run on a thread of its own, and with `refill` gives the buffer room for more.
    void Spill(bool refill = true);
    /// Waits for the run that is being written, and throws what it threw.
    void FinishSpill() {
        if (m_spilling.valid())
            m_spare = m_spilling.get();
    }
    /// Whether run a's record goes after run b's, for a heap that gives the first one first.
    bool After(size_t a, size_t b) const {
        const Record &x = m_runs[a]->buffer[m_runs[a]->at], &y = m_runs[b]->buffer[m_runs[b]->at];
        if (m_less(y, x))
            return true;
        return !m_less(x, y) && a > b;
    }

    Less m_less;
    size_t m_capacity;
    std::vector<Record> m_buffer;
    size_t m_next = 0;
    int64_t m_count = 0;
    bool m_sorted = false;
    std::vector<std::unique_ptr<Run>> m_runs;
    /// The runs whose records are still to come, but for the one that the next record comes from, which stays out of
    /// the heap for as long as its records go first: records that were added close together mostly come in long
    /// stretches of one run.
    std::vector<size_t> m_heap;
    size_t m_current = 0;
    bool m_merging = false;
    /// The run being sorted and written; it goes before the runs, which it writes into. It hands its buffer back,
    /// to be filled again without new pages.
    std::future<std::vector<Record>> m_spilling;
    std::vector<Record> m_spare;
};

[[noreturn]] void FailAddingToReadSort();

template <class Record, class Less>
void ExternalSort<Record, Less>::Add(const Record& record) {
    if (m_sorted)
        FailAddingToReadSort();
    if (m_buffer.size() >= m_capacity)
        Spill();
    m_buffer.push_back(record);
    ++m_count;
}

template <class Record, class Less>
void ExternalSort<Record, Less>::Spill(bool refill) {
    FinishSpill();
    Run& run = *m_runs.emplace_back(std::make_unique<Run>());
    run.file = std::make_unique<RecordFile>();
    m_spilling = std::async(std::launch::async, Carried([&run, less = m_less, records = std::move(m_buffer)]() mutable {
                                std::stable_sort(records.begin(), records.end(), less);
                                run.file->Write(records.data(), sizeof(Record), records.size());
                                run.left = static_cast<int64_t>(records.size());
                                records.clear();
                                return std::move(records);
                            }));
    m_buffer = std::move(m_spare);
    m_spare = {};
    m_buffer.clear();
    if (refill)
        m_buffer.reserve(m_capacity);
}

template <class Record, class Less>
void ExternalSort<Record, Less>::Sort() {
    if (m_sorted)
        return;
    m_sorted = true;
    if (m_runs.empty()) {
        std::stable_sort(m_buffer.begin(), m_buffer.end(), m_less);
        return;
    }
    // The last buffer is written as a run too. Its records were added after all those before: it goes last among
    // equals.
    if (!m_buffer.empty())
        Spill(false);
    FinishSpill();
    m_spare = {};
    m_buffer = {};
    // The runs are read a block at a time: together about the budget, each between 4 and 64 KiB.
    const size_t readAhead = std::max<size_t>(
        std::clamp<size_t>(m_capacity * sizeof(Record) / m_runs.size(), 4096, 65536) / sizeof(Record), 1);
    for (size_t i = 0; i < m_runs.size(); ++i) {
        Run& run = *m_runs[i];
        run.file->Rewind();
        run.buffer.reserve(readAhead);
        run.at = 0;
        run.buffer.clear();
        if (run.Advance())
            m_heap.push_back(i);
    }
    const auto after = [this](size_t a, size_t b) { return After(a, b); };
    std::make_heap(m_heap.begin(), m_heap.end(), after);
    if (!m_heap.empty()) {
        std::pop_heap(m_heap.begin(), m_heap.end(), after);
        m_current = m_heap.back();
        m_heap.pop_back();
        m_merging = true;
    }
}

template <class Record, class Less>
bool ExternalSort<Record, Less>::Next(Record& record) {
    if (!m_sorted)
        Sort();
    if (m_runs.empty()) {
        if (m_next >= m_buffer.size())
            return false;
        record = m_buffer[m_next++];
        return true;
    }
    if (!m_merging)
        return false;
    Run& run = *m_runs[m_current];
    record = run.buffer[run.at];
    const bool more = run.Advance();
    if (more && (m_heap.empty() || !After(m_current, m_heap.front())))
        return true;
    const auto after = [this](size_t a, size_t b) { return After(a, b); };
    if (more) {
        m_heap.push_back(m_current);
        std::push_heap(m_heap.begin(), m_heap.end(), after);
    }
    if (m_heap.empty()) {
        m_merging = false;
        return true;
    }
    std::pop_heap(m_heap.begin(), m_heap.end(), after);
    m_current = m_heap.back();
    m_heap.pop_back();
    return true;
}

}  // namespace kessaline
