#include "host/data/read_ahead_cursor.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "platform/carried_state.h"

namespace kessaline {
namespace {

/// Enough to keep the caller busy while the reader waits for the disk, small enough to cost little memory: the
/// cursor's batches end at a few hundred rows or about a megabyte (`Cursor::NextBatch`), so that rows of large
/// shapes ahead stay few.
constexpr size_t c_batchesAhead = 4;
/// Batches that the caller has been through are read into again, so that their rows keep the room of their values.
constexpr size_t c_batchesKept = 4;

}  // namespace

struct ReadAheadCursor::Reader {
    explicit Reader(CursorPtr source) : cursor(std::move(source)), thread(Carried([this] { Read(); })) {}

    ~Reader() {
        {
            const std::scoped_lock lock(mutex);
            stopped = true;
        }
        changed.notify_all();
        thread.join();
    }

    void Read() {
        cursor->ReadInBatches();
        for (bool more = true; more;) {
            // The cursor's own batches, which measure their rows where they are at hand.
            Batch read{.rows = Spent()};
            std::exception_ptr failed;
            try {
                more = cursor->NextBatch(read);
            } catch (...) {
                failed = std::current_exception();
                more = false;
            }
            std::vector<Row> batch = std::move(read.rows);
            std::vector<size_t> measured = std::move(read.bytes);
            if (!more)
                batch.clear();
            // The table is free again once its cursor is gone, before the caller hears of the end.
            if (!more)
                cursor.reset();
            std::unique_lock lock(mutex);
            changed.wait(lock, [&] { return stopped || ready.size() < c_batchesAhead; });
            if (stopped)
                return;
            if (!batch.empty())
                ready.emplace_back(std::move(batch), std::move(measured));
            failure = failed;
            ended = !more;
            lock.unlock();
            changed.notify_all();
        }
    }

    /// A batch that the caller has been through, or an empty one.
    std::vector<Row> Spent() {
        const std::scoped_lock lock(mutex);
        if (spent.empty())
            return {};
        std::vector<Row> batch = std::move(spent.back());
        spent.pop_back();
        return batch;
    }

    void GiveBack(std::vector<Row> batch) {
        const std::scoped_lock lock(mutex);
        if (spent.size() < c_batchesKept)
            spent.push_back(std::move(batch));
    }

    /// The next batch with the bytes of each of its rows, or an empty one at the end.
    std::pair<std::vector<Row>, std::vector<size_t>> Take() {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return !ready.empty() || ended; });
        if (ready.empty()) {
            if (failure)
                std::rethrow_exception(std::exchange(failure, nullptr));
            return {};
        }
        std::pair<std::vector<Row>, std::vector<size_t>> batch = std::move(ready.front());
        ready.pop_front();
        lock.unlock();
        changed.notify_all();
        return batch;
    }

    CursorPtr cursor;
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::pair<std::vector<Row>, std::vector<size_t>>> ready;
    std::vector<std::vector<Row>> spent;
    bool stopped = false, ended = false;
    std::exception_ptr failure;
    std::thread thread;
};

ReadAheadCursor::ReadAheadCursor(CursorPtr cursor) : m_reader(std::make_unique<Reader>(std::move(cursor))) {}

ReadAheadCursor::~ReadAheadCursor() = default;

bool ReadAheadCursor::Next(Row& row) {
    if (m_next == m_batch.size()) {
        if (!m_reader)
            return false;
        if (!m_batch.empty())
            m_reader->GiveBack(std::move(m_batch));
        std::tie(m_batch, m_bytes) = m_reader->Take();
        m_next = 0;
        if (m_batch.empty()) {
            m_reader.reset();
            return false;
        }
    }
    // The caller's row goes back with the batch, to be read into again.
    std::swap(row, m_batch[m_next++]);
    return true;
}

bool ReadAheadCursor::NextBatch(Batch& batch) {
    // What `Next` has left of a batch comes first.
    if (m_next < m_batch.size()) {
        batch.rows.assign(std::make_move_iterator(m_batch.begin() + static_cast<ptrdiff_t>(m_next)),
                          std::make_move_iterator(m_batch.end()));
        batch.bytes.assign(m_bytes.begin() + static_cast<ptrdiff_t>(m_next), m_bytes.end());
        m_next = m_batch.size();
        return true;
    }
    if (!m_reader)
        return false;
    if (!batch.rows.empty())
        m_reader->GiveBack(std::move(batch.rows));
    batch.rows.clear();
    std::tie(batch.rows, batch.bytes) = m_reader->Take();
    if (batch.rows.empty()) {
        m_reader.reset();
        return false;
    }
    return true;
}

void ReadAheadCursor::GiveBack(std::vector<Row> rows) {
    if (m_reader && !rows.empty())
        m_reader->GiveBack(std::move(rows));
}

std::optional<size_t> ReadAheadCursor::BytesOfLast() const {
    return m_next > 0 && m_next <= m_bytes.size() ? std::optional(m_bytes[m_next - 1]) : std::nullopt;
}

}  // namespace kessaline
