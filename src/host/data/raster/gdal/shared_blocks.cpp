#include "host/data/raster/gdal/shared_blocks.h"

#include <future>
#include <list>
#include <map>
#include <mutex>

namespace kessaline::gdal_rasters {
namespace {

class Kept {
public:
    static Kept& Only() {
        static Kept kept;
        return kept;
    }

    SharedBlocks::Block Of(const SharedBlockKey& key, const std::function<std::vector<std::byte>()>& decode) {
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
            auto block = std::make_shared<const std::vector<std::byte>>(decode());
            decoding.set_value(block);
            const std::lock_guard lock(m_mutex);
            m_blocks.at(key).bytes = block->size();
            m_bytes += block->size();
            Trim();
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

    /// Forgets the blocks used longest ago, but for those being decoded, until the rest fit.
    void Trim() {
        for (auto at = m_used.begin(); m_bytes > SharedBlocks::c_mostBytes && at != m_used.end();) {
            const auto entry = m_blocks.find(*at);
            if (entry->second.bytes == 0) {
                ++at;
                continue;
            }
            m_bytes -= entry->second.bytes;
            m_blocks.erase(entry);
            at = m_used.erase(at);
        }
    }

    std::mutex m_mutex;
    std::map<SharedBlockKey, Entry> m_blocks;
    /// The keys of the blocks in the order of their last use.
    std::list<SharedBlockKey> m_used;
    size_t m_bytes = 0;
};

}  // namespace

SharedBlocks::Block SharedBlocks::Of(const SharedBlockKey& key, const std::function<std::vector<std::byte>()>& decode) {
    return Kept::Only().Of(key, decode);
}

}  // namespace kessaline::gdal_rasters
