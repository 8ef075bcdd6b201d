#pragma once

#include <algorithm>
#include <deque>
#include <exception>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/parallel.h"

namespace kessaline {

/// Work that is started on a few threads as soon as it is handed in, and whose results one thread takes in the order
/// in which the work came: a stage of a pipeline that keeps ahead of a thread that must do its own part in order.
/// The threads sleep while there is no work, rather than spinning between pieces and taking the time of the threads
/// that work. It takes no more threads than the process's limit leaves beside the one that waits, and under a limit of
/// one the waiting thread does the work itself.
template <class Result>
class ResultsAhead {
public:
    explicit ResultsAhead(int threads) : m_threads(threads) {}
    ResultsAhead(const ResultsAhead&) = delete;
    ResultsAhead& operator=(const ResultsAhead&) = delete;
    /// Waits for the work under way, this thread doing what no other has begun.
    ~ResultsAhead() { Wait(); }

    /// Where there is no room to hand the work on, throws, and nothing of it is under way.
    void Start(std::function<Result()> work) {
        auto piece = std::make_shared<Piece>();
        {
            const std::scoped_lock lock(m_mutex);
            m_pieces.push_back(piece);
        }
        try {
            piece->work = m_threads.Start([piece = piece.get(), work = std::move(work)] {
                try {
                    piece->result.emplace(work());
                } catch (...) {
                    piece->failure = std::current_exception();
                }
            });
        } catch (...) {
            const std::scoped_lock lock(m_mutex);
            m_pieces.pop_back();
            throw;
        }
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
        ThreadShare::Wait(*piece->work);
        if (piece->failure)
            std::rethrow_exception(piece->failure);
        return std::move(piece->result);
    }

    /// Destroys `thing` on these threads, so that the thread that took it can go on; but here where they are too busy
    /// for it, so that such things do not pile up.
    template <class Thing>
    void LetGo(Thing thing) {
        const std::scoped_lock lock(m_mutex);
        std::erase_if(m_lettingGo, [](const auto& work) { return ThreadShare::IsDone(*work); });
        if (m_threads.Threads() == 0 || m_lettingGo.size() >= c_mostLettingGo)
            return;
        m_lettingGo.push_back(
            m_threads.Start([held = std::make_shared<std::optional<Thing>>(std::move(thing))] { held->reset(); }));
    }

    /// Waits for all the work under way, this thread doing what no other has begun.
    void Wait() {
        std::vector<std::shared_ptr<ThreadShare::Work>> underWay;
        {
            const std::scoped_lock lock(m_mutex);
            for (const std::shared_ptr<Piece>& piece : m_pieces) {
                if (piece->work)
                    underWay.push_back(piece->work);
            }
            std::ranges::move(m_lettingGo, std::back_inserter(underWay));
            m_lettingGo.clear();
        }
        for (const std::shared_ptr<ThreadShare::Work>& work : underWay)
            ThreadShare::Wait(*work);
    }

private:
    struct Piece {
        std::shared_ptr<ThreadShare::Work> work;
        std::optional<Result> result;
        std::exception_ptr failure;
    };

    static constexpr size_t c_mostLettingGo = 2;

    ThreadShare m_threads;
    std::mutex m_mutex;
    std::deque<std::shared_ptr<Piece>> m_pieces;
    std::vector<std::shared_ptr<ThreadShare::Work>> m_lettingGo;
};

}  // namespace kessaline
