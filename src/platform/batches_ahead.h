#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "platform/results_ahead.h"

namespace kessaline {

/// Batches that one thread reads in order and hands out item by item, each batch finished first (its shapes decoded
/// or projected) on a few other threads while this one reads the batches after it. A batch that is not worth handing
/// on while none is under way is finished here. A `Batch` holds its `rows`, the `count` of them that were read, and
/// the `failure` that comes after them, which is thrown once those rows are handed out. Where the steps measure a
/// batch's `bytes`, no batch is read while those under way hold the most bytes that are allowed, so that a table of
/// large shapes holds as little as one of small ones.
template <class Batch>
class BatchesAhead {
public:
    struct Steps {
        /// Reads the next rows into `batch`, a spare one to be read into again, and sets `ended` where reading ends,
        /// at the end or at a failure.
        std::function<void(Batch& batch, bool& ended)> read;
        /// Called on any thread; may shorten the batch to the rows before a failure of its own.
        std::function<void(Batch& batch)> finish;
        std::function<bool(const Batch& batch)> worthHandingOn;
        /// What a batch that has been read holds until it is finished, where the batches under way are bounded by
        /// their bytes too.
        std::function<size_t(const Batch& batch)> bytes;
    };

    BatchesAhead(int threads, size_t mostUnderWay, Steps steps, size_t mostBytes = SIZE_MAX)
        : m_mostUnderWay(mostUnderWay), m_mostBytes(mostBytes), m_steps(std::move(steps)), m_finishing(threads) {}

    /// Swaps the next row into `row`; false after the last. Rethrows a failure after the rows read before it.
    template <class Row>
    bool Next(Row& row) {
        if (!HasMore())
            return false;
        std::swap(row, m_current.rows[m_next++]);
        return true;
    }

    /// Hands out the rows of a batch not yet handed out at once, as `take(batch, first)` takes them from the row
    /// `first` on: what it leaves in the batch is read into again. False after the last, as `Next`.
    template <class Take>
    bool NextRows(Take&& take) {
        if (!HasMore())
            return false;
        take(m_current, m_next);
        m_next = m_current.count;
        return true;
    }

private:
    bool HasMore() {
        while (m_next == m_current.count) {
            if (m_current.failure) {
                // Batches read after a row that could not be finished are not handed out.
                m_ended = true;
                m_underWay = 0;
                m_bytesUnderWay.clear();
                std::rethrow_exception(std::exchange(m_current.failure, nullptr));
            }
            if (!Refill())
                return false;
        }
        return true;
    }

    bool Refill() {
        m_next = 0;
        m_current.count = 0;
        Batch spare = std::move(m_current);
        while (!m_ended && m_underWay < m_mostUnderWay && BytesUnderWay() < m_mostBytes) {
            Batch batch = std::exchange(spare, {});
            m_steps.read(batch, m_ended);
            if (m_underWay == 0 && !m_steps.worthHandingOn(batch)) {
                m_steps.finish(batch);
                m_current = std::move(batch);
                return m_current.count > 0 || m_current.failure;
            }
            ++m_underWay;
            m_bytesUnderWay.push_back(m_steps.bytes ? m_steps.bytes(batch) : 0);
            m_finishing.Start([this, held = std::make_shared<Batch>(std::move(batch))] {
                m_steps.finish(*held);
                return std::move(*held);
            });
        }
        if (m_underWay == 0)
            return false;
        --m_underWay;
        m_bytesUnderWay.erase(m_bytesUnderWay.begin());
        m_current = *m_finishing.Take();
        return true;
    }

    size_t BytesUnderWay() const {
        size_t sum = 0;
        for (size_t bytes : m_bytesUnderWay)
            sum += bytes;
        return sum;
    }

    const size_t m_mostUnderWay, m_mostBytes;
    const Steps m_steps;
    Batch m_current;
    size_t m_next = 0, m_underWay = 0;
    /// Of each batch under way, in the order in which they are taken.
    std::vector<size_t> m_bytesUnderWay;
    bool m_ended = false;
    /// Last, so that the work under way, which refers to the members above, ends first.
    ResultsAhead<Batch> m_finishing;
};

}  // namespace kessaline
