#pragma once

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include <tbb/task_arena.h>
#include <tbb/task_group.h>

#include "platform/parallel.h"

namespace kessaline {

/// Work that is started on a few threads as soon as it is handed in, and whose results one thread takes in the order
/// in which the work came: a stage of a pipeline that keeps ahead of a thread that must do its own part in order.
/// The tasks wait in an arena of their own, which a thread that waits for them joins, besides the threads that it
/// takes; more of them would only spin there between pieces, taking the time of the threads that work. It takes no more
/// threads than the process's limit leaves beside the one that waits, and under a limit of one the waiting thread does
/// the work itself.
template <class Result>
class ResultsAhead {
public:
    explicit ResultsAhead(int threads) : m_arena(std::clamp(threads, 0, ThreadCount() - 1) + 1) {}
    ResultsAhead(const ResultsAhead&) = delete;
    ResultsAhead& operator=(const ResultsAhead&) = delete;
    /// Waits for the work under way, this thread doing what no other has begun.
    ~ResultsAhead() { Wait(); }

    void Start(std::function<Result()> work) {
        auto piece = std::make_shared<Piece>();
        piece->work = std::move(work);
        {
            const std::scoped_lock lock(m_mutex);
            m_pieces.push_back(piece);
        }
        m_arena.enqueue(m_group->defer([piece] { DoOnce(*piece); }));
    }

    /// The result of the first piece not yet taken, done here where no other thread has begun it; none where all
    /// have been taken. Rethrows what the work threw.
    std::optional<Result> Take() {
        std::shared_ptr<Piece> piece;
        {
            const std::scoped_lock lock(m_mutex);
            if (m_pieces.empty())
                return std::nullopt;
            piece = std::move(m_pieces.front());
            m_pieces.pop_front();
        }
        DoOnce(*piece);
        {
            std::unique_lock lock(piece->mutex);
            piece->changed.wait(lock, [&] { return piece->done; });
        }
        if (piece->failure)
            std::rethrow_exception(piece->failure);
        return std::move(piece->result);
    }

    /// Destroys `thing` on these threads, so that the thread that took it can go on; but here where they are too busy
    /// for it, so that such things do not pile up.
    template <class Thing>
    void LetGo(Thing thing) {
        if (m_lettingGo >= c_mostLettingGo)
            return;
        ++m_lettingGo;
        m_arena.enqueue(m_group->defer([this, held = std::make_shared<std::optional<Thing>>(std::move(thing))] {
            held->reset();
            --m_lettingGo;
        }));
    }

    /// Waits for all the work under way, this thread doing what no other has begun.
    void Wait() {
        m_arena.execute([this] { m_group->wait(); });
    }

private:
    struct Piece {
        std::function<Result()> work;
        std::optional<Result> result;
        std::exception_ptr failure;
        std::atomic<bool> claimed = false;
        std::mutex mutex;
        std::condition_variable changed;
        bool done = false;
    };

    static void DoOnce(Piece& piece) {
        if (piece.claimed.exchange(true))
            return;
        try {
            piece.result.emplace(piece.work());
        } catch (...) {
            piece.failure = std::current_exception();
        }
        piece.work = {};
        {
            const std::scoped_lock lock(piece.mutex);
            piece.done = true;
        }
        piece.changed.notify_all();
    }

    static constexpr int c_mostLettingGo = 2;

    std::mutex m_mutex;
    std::deque<std::shared_ptr<Piece>> m_pieces;
    std::atomic<int> m_lettingGo = 0;
    tbb::task_arena m_arena;
    /// By pointer, since its destructor may throw where this one may not.
    std::unique_ptr<tbb::task_group> m_group = std::make_unique<tbb::task_group>();
};

}  // namespace kessaline
