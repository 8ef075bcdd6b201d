#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <utility>

#include "platform/results_ahead.h"

namespace kessaline {

/// Batches that one thread reads in order and hands out item by item, each batch finished first (its shapes decoded
/// or projected) on a few other threads while this one reads the batches after it. A batch that is not worth handing
/// on while none is under way is finished here. A `Batch` holds its `rows`, the `count` of them that were read, and
/// the `failure` that comes after them, which is thrown once those rows are handed out.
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
    };

    BatchesAhead(int threads, size_t mostUnderWay, Steps steps)
        : m_mostUnderWay(mostUnderWay), m_steps(std::move(steps)), m_finishing(threads) {}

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
        while (!m_ended && m_underWay < m_mostUnderWay) {
            Batch batch = std::exchange(spare, {});
            m_steps.read(batch, m_ended);
            if (m_underWay == 0 && !m_steps.worthHandingOn(batch)) {
                m_steps.finish(batch);
                m_current = std::move(batch);
                return m_current.count > 0 || m_current.failure;
            }
            ++m_underWay;
            m_finishing.Start([this, held = std::make_shared<Batch>(std::move(batch))] {
                m_steps.finish(*held);
                return std::move(*held);
            });
        }
        if (m_underWay == 0)
            return false;
        --m_underWay;
        m_current = *m_finishing.Take();
        return true;
    }

    const size_t m_mostUnderWay;
    const Steps m_steps;
    Batch m_current;
    size_t m_next = 0, m_underWay = 0;
    bool m_ended = false;
    /// Last, so that the work under way, which refers to the members above, ends first.
    ResultsAhead<Batch> m_finishing;
};

}  // namespace kessaline
