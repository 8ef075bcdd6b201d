#pragma once

#include <algorithm>
#include <optional>
#include <vector>

#include "host/data/files/file.h"
#include "platform/directories.h"

namespace kessaline {

/// A sequence of plain records that is read in the order in which it was written. All but the last few are in a
/// temporary file without a name.
template <class Record>
requires std::is_trivially_copyable_v<Record>
class Spool {
public:
    /// No file is needed for up to `mostInMemory` records.
    explicit Spool(size_t mostInMemory = c_block) : m_mostInMemory(mostInMemory) {}

    size_t Size() const { return m_filed + m_recent.size(); }

    void Add(const Record& record) {
        if (m_recent.size() == m_mostInMemory)
            FileRecent();
        // Room for all that may be held, so that the records are never moved: pages that are not written to take no
        // memory.
        if (m_recent.capacity() == 0)
            m_recent.reserve(m_mostInMemory);
        m_recent.push_back(record);
    }

    /// All the records, where they are all in memory.
    std::optional<std::span<const Record>> Held() const {
        return m_filed == 0 ? std::optional(std::span<const Record>(m_recent)) : std::nullopt;
    }

    /// Nothing may be added while a reader is in use.
    class Reader {
    public:
        /// Reads the file `mostHeld` records at a time at most, or as many as a spool keeps in memory.
        explicit Reader(const Spool& spool, size_t mostHeld = c_block)
            : m_spool(spool), m_mostHeld(std::clamp<size_t>(mostHeld, 1, c_block)) {
            Refill();
        }
        Reader(const Reader&) = delete;

        bool AtEnd() const { return m_ahead.empty(); }
        const Record& Peek() const { return m_ahead.front(); }

        Record Take() {
            const Record record = Peek();
            m_ahead = m_ahead.subspan(1);
            if (m_ahead.empty())
                Refill();
            return record;
        }

    private:
        void Refill() {
            if (m_fetched < m_spool.m_filed) {
                m_block.resize(std::min(m_mostHeld, m_spool.m_filed - m_fetched));
                m_spool.m_file->ReadAt(m_fetched * sizeof(Record), reinterpret_cast<char*>(m_block.data()),
                                       m_block.size() * sizeof(Record));
                m_ahead = m_block;
            } else if (m_fetched < m_spool.Size()) {
                m_ahead = m_spool.m_recent;
            }
            m_fetched += m_ahead.size();
        }

        const Spool& m_spool;
        const size_t m_mostHeld;
        std::vector<Record> m_block;
        std::span<const Record> m_ahead;
        size_t m_fetched = 0;
    };

    template <class Visit>
    void ForEach(Visit&& visit) const {
        for (Reader reader(*this); !reader.AtEnd();)
            visit(reader.Take());
    }

private:
    static constexpr size_t c_block = 16'384;

    void FileRecent() {
        // The folder goes at once, and the file's name with it.
        if (!m_file)
            m_file.emplace(TemporaryDirectory() / "spool", File::Mode::Create);
        m_file->WriteAt(m_filed * sizeof(Record),
                        {reinterpret_cast<const char*>(m_recent.data()), m_recent.size() * sizeof(Record)});
        m_filed += m_recent.size();
        // Once some are filed, the records are read from the file whatever is held: a block at a time is enough.
        if (m_mostInMemory > c_block) {
            m_mostInMemory = c_block;
            m_recent = {};
        }
        m_recent.clear();
    }

    size_t m_mostInMemory;
    std::optional<File> m_file;
    size_t m_filed = 0;
    std::vector<Record> m_recent;
};

}  // namespace kessaline
