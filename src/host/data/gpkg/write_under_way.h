#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <sqlite3.h>

#include "host/data/gpkg/kernel_failure.h"
#include "platform/parallel.h"
#include "platform/results_ahead.h"

namespace kessaline::gpkg {

/// Gathered writes of a file on their way to it on another thread, one at a time, while the thread that writes the
/// pages goes on with SQLite's own work. A write that fails does so at the next call that waits for it, with the
/// kernel's word for it. Its owner waits for it before anything else reaches the file.
class WriteUnderWay {
public:
    bool IsEmpty() const { return m_size == 0; }
    int64_t End() const { return m_start + static_cast<int64_t>(m_size); }
    bool Overlaps(size_t size, int64_t offset) const {
        return !IsEmpty() && offset < End() && m_start < offset + static_cast<int64_t>(size);
    }

    /// The status of the write under way, once it is done.
    int Wait() {
        if (IsEmpty())
            return SQLITE_OK;
        std::optional<Done> done = m_ahead->Take();
        m_size = 0;
        m_room = std::move(done->room);
        return done->status == SQLITE_OK ? SQLITE_OK : KernelFailure::Kept(done->status, done->error);
    }

    /// After the write before, sends the gathered `bytes` on their way through `write(bytes, size, offset)`, which
    /// returns SQLite's status and keeps the kernel's word for a failure as `KernelFailure` does, and leaves in their
    /// place the room that the write before took. With no other thread, writes them here.
    template <class Write>
    int Send(std::vector<char>& bytes, int64_t offset, Write write) {
        if (const int status = Wait())
            return status;
        if (ThreadCount() <= 1)
            return write(bytes.data(), bytes.size(), offset);
        // Where there is no room to hand them on, such as for another thread, they are written here: a journal that
        // is being played back after a want of memory must still reach its file.
        const size_t size = bytes.size();
        std::shared_ptr<std::vector<char>> sent;
        try {
            if (!m_ahead)
                m_ahead.emplace(1);
            sent = std::make_shared<std::vector<char>>(std::move(bytes));
            m_ahead->Start([write, offset, sent]() mutable {
                const int status = write(sent->data(), sent->size(), offset);
                return Done{status, KernelFailure::Last(), std::move(*sent)};
            });
        } catch (const std::exception&) {
            if (sent)
                bytes = std::move(*sent);
            return write(bytes.data(), bytes.size(), offset);
        }
        m_start = offset;
        m_size = size;
        bytes = std::move(m_room);
        return SQLITE_OK;
    }

private:
    struct Done {
        int status, error;
        std::vector<char> room;
    };

    int64_t m_start = 0;
    size_t m_size = 0;
    std::vector<char> m_room;
    /// Made with the first write that it sends.
    std::optional<ResultsAhead<Done>> m_ahead;
};

}  // namespace kessaline::gpkg
