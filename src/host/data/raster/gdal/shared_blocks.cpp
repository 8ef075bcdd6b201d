#include "host/data/raster/gdal/shared_blocks.h"

#include <algorithm>
#include <future>
#include <list>
#include <map>
#include <mutex>

#include "platform/page_buffer.h"

namespace kessaline::gdal_rasters {
namespace {

/// The room of the decoded blocks, in slabs of pages of their own. A slab holds blocks of one size; the room of a block
/// that its last reader has let go is taken by the next block of that size, where fresh memory would be given its
/// pages 4 KiB at a time as it is first written, which takes longer than reading the block. A slab that holds no
/// block goes back to the system, but for the last of its size.
class Slabs {
public:
    static constexpr size_t c_slabBytes = size_t{8} << 20;

    Slabs() = default;
    Slabs(const Slabs&) = delete;
    Slabs& operator=(const Slabs&) = delete;

    /// Room for `bytes`, whose bytes are not cleared, until the last copy of the pointer is let go.
    std::shared_ptr<std::byte[]> Take(size_t bytes) {
        const std::lock_guard lock(m_mutex);
        auto slab =
            std::ranges::find_if(m_slabs, [&](const Slab& own) { return own.slot == bytes && !own.free.empty(); });
        if (slab == m_slabs.end()) {
            const size_t slots = std::max<size_t>(1, c_slabBytes / bytes);
            PageBuffer pages(slots * bytes);
            slab = m_slabs.emplace(m_slabs.end());
            slab->slot = bytes;
            for (size_t i = slots; i-- > 0;)
                slab->free.push_back(reinterpret_cast<std::byte*>(pages.Data()) + i * bytes);
            slab->pages = std::move(pages);
        }
        std::byte* room = slab->free.back();
        slab->free.pop_back();
        return {room, [this, slab](std::byte* given) { Give(slab, given); }};
    }

private:
    struct Slab {
        PageBuffer pages;
        size_t slot = 0;
        std::vector<std::byte*> free;
    };

    void Give(std::list<Slab>::iterator slab, std::byte* room) {
        const std::lock_guard lock(m_mutex);
        slab->free.push_back(room);
        // One slab of a size is kept while it holds none, for the next block.
        const bool empty = slab->free.size() * slab->slot == slab->pages.Size();
        if (empty && std::ranges::any_of(
                         m_slabs, [&](const Slab& other) { return &other != &*slab && other.slot == slab->slot; }))
            m_slabs.erase(slab);
    }

    std::mutex m_mutex;
    std::list<Slab> m_slabs;
};

class Kept {
public:
    static Kept& Only() {
        static Kept kept;
        return kept;
    }

    SharedBlocks::Block Of(const SharedBlockKey& key, size_t bytes, size_t needed,
                           const std::function<void(std::byte*)>& decode) {
        std::promise<SharedBlocks::Block> decoding;
        {
            std::unique_lock lock(m_mutex);
            if (const auto found = m_blocks.find(key); found != m_blocks.end()) {
                m_used.splice(m_used.end(), m_used, found->second.used);
                const std::shared_future<SharedBlocks::Block> block = found->second.block;
                lock.unlock();
                return block.get();
            }
            m_used.push_back(key);
            m_blocks.emplace(key, Entry{decoding.get_future().share(), 0, std::prev(m_used.end())});
        }
        try {
            std::shared_ptr<std::byte[]> cells = m_slabs.Take(bytes);
            decode(cells.get());
            SharedBlocks::Block block = std::move(cells);
            decoding.set_value(block);
            const std::lock_guard lock(m_mutex);
            m_blocks.at(key).bytes = bytes;
            m_bytes += bytes;
            m_bandBytes[BandOf(key)] += bytes;
            Trim();
            TrimBand(BandOf(key), needed);
            return block;
        } catch (...) {
            decoding.set_exception(std::current_exception());
            const std::lock_guard lock(m_mutex);
            const auto failed = m_blocks.find(key);
            m_used.erase(failed->second.used);
            m_blocks.erase(failed);
            throw;
        }
    }

private:
    struct Entry {
        std::shared_future<SharedBlocks::Block> block;
        /// 0 while it is being decoded.
        size_t bytes = 0;
        std::list<SharedBlockKey>::iterator used;
    };

    /// The band of a block's key, as the key of its first block.
    static SharedBlockKey BandOf(const SharedBlockKey& key) {
        SharedBlockKey band = key;
        band.x = band.y = 0;
        return band;
    }

    /// Forgets the blocks used longest ago, but for those being decoded, until the rest fit.
    void Trim() {
        for (auto at = m_used.begin(); m_bytes > SharedBlocks::c_mostBytes && at != m_used.end();)
            at = Forget(at);
    }

    /// The same of the blocks of one band, until they fit in `most` bytes.
    void TrimBand(const SharedBlockKey& band, size_t most) {
        const auto held = [&] {
            const auto found = m_bandBytes.find(band);
            return found == m_bandBytes.end() ? 0 : found->second;
        };
        for (auto at = m_used.begin(); held() > most && at != m_used.end();)
            at = SameBand(*at, band) ? Forget(at) : std::next(at);
    }

    static bool SameBand(const SharedBlockKey& a, const SharedBlockKey& b) {
        return a.band == b.band && a.columns == b.columns && a.rows == b.rows && a.stamp == b.stamp && a.file == b.file;
    }

    /// Forgets the block at `at` where it is not being decoded; the next block used after it.
    std::list<SharedBlockKey>::iterator Forget(std::list<SharedBlockKey>::iterator at) {
        const auto entry = m_blocks.find(*at);
        if (entry->second.bytes == 0)
            return std::next(at);
        m_bytes -= entry->second.bytes;
        if (const auto band = m_bandBytes.find(BandOf(*at)); (band->second -= entry->second.bytes) == 0)
            m_bandBytes.erase(band);
        m_blocks.erase(entry);
        return m_used.erase(at);
    }

    /// Before the blocks, which give their room back to it as they go.
    Slabs m_slabs;
    std::mutex m_mutex;
    std::map<SharedBlockKey, Entry> m_blocks;
    /// The keys of the blocks in the order of their last use.
    std::list<SharedBlockKey> m_used;
    size_t m_bytes = 0;
    /// What the blocks of each band hold.
    std::map<SharedBlockKey, size_t> m_bandBytes;
};

}  // namespace

SharedBlocks::Block SharedBlocks::Of(const SharedBlockKey& key, size_t bytes, size_t needed,
                                     const std::function<void(std::byte*)>& decode) {
    return Kept::Only().Of(key, bytes, needed, decode);
}

}  // namespace kessaline::gdal_rasters
