#include "host/data/versioning/base_spool.h"

#include <cerrno>
#include <cstring>
#include <optional>

#include <sys/mman.h>

#include "platform/error.h"
#include "platform/parallel.h"

namespace kessaline::replication {
namespace {

/// A file read through a mapping of its first `size` bytes.
class MappedFile {
public:
    MappedFile(std::FILE* file, uint64_t size) : m_size(size) {
        if (size == 0)
            return;
        void* mapped = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fileno(file), 0);
        if (mapped != MAP_FAILED)
            m_bytes = static_cast<const char*>(mapped);
        else
            m_error = errno;
    }
    ~MappedFile() {
        if (m_bytes)
            munmap(const_cast<char*>(m_bytes), m_size);
    }
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;

    /// Whether every byte can be read.
    bool Holds() const { return m_size == 0 || m_bytes; }
    /// Why not.
    int Failure() const { return m_error; }
    StringView At(uint64_t at, uint64_t size) const {
        if (at + size > m_size)
            throw Error("The merge base of the new replica could not be read back from its scratch file.", E_FAIL);
        return {m_bytes + at, size};
    }

private:
    uint64_t m_size;
    const char* m_bytes = nullptr;
    int m_error = 0;
};

}  // namespace

void BaseSpool::Add(const String& globalId, const String& packed) {
    const std::optional<Guid> guid = Guid::Parse(globalId);
    if (!guid)
        throw Error(Format("{} is no GlobalID.", globalId), E_INVALIDARG);
    Add(*guid, packed);
}

void BaseSpool::Add(const Guid& globalId, const String& packed) {
    // Their bytes sort as their texts do.
    m_keys.Add({.guid = globalId, .at = m_size, .size = static_cast<uint32_t>(packed.size())});
    if (std::fwrite(packed.data(), 1, packed.size(), m_file.get()) != packed.size())
        Failed("write", errno);
    m_size += packed.size();
}

void BaseSpool::Replay(const std::function<void(std::shared_ptr<const NewBase>)>& put) {
    // The entries are read where they lie, in the order of their keys: from a mapping of the file rather than by
    // a call each.
    if (std::fflush(m_file.get()) != 0)
        Failed("write", errno);
    const MappedFile file(m_file.get(), m_size);
    if (!file.Holds())
        Failed("read back", file.Failure());
    std::optional<Guid> previous;
    // The keys come out of their sort once; they are kept in their order for the next time.
    const bool again = m_replayed;
    m_replayed = true;
    if (std::fseek(m_sorted.get(), 0, SEEK_SET) != 0)
        Failed("read", errno);
    // The errno of each failing call is taken at the call: what comes between would change it.
    std::optional<int> keepFailure, readFailure;
    int64_t replayed = 0;
    const auto next = [&](Key& key) {
        if (again) {
            if (std::fread(&key, sizeof key, 1, m_sorted.get()) != 1) {
                readFailure = std::ferror(m_sorted.get()) ? errno : 0;
                return false;
            }
            ++replayed;
            return true;
        }
        if (!m_keys.Next(key))
            return false;
        if (!keepFailure && std::fwrite(&key, sizeof key, 1, m_sorted.get()) != 1)
            keepFailure = errno;
        return true;
    };
    // The keys of a chunk are read here, in their order; its entries are copied out of the file on the threads while
    // `put` takes the chunks before it here, in their order.
    bool more = true;
    RunBatchesInOrder(
        [&]() -> BatchWork {
            auto keys = std::make_shared<std::vector<Key>>();
            keys->reserve(c_chunk);
            for (Key key; keys->size() < c_chunk && (more = more && next(key)); previous = key.guid) {
                if (key.guid == previous)
                    throw Error(Format("{} holds two rows with the GlobalID {}, by which replicas know rows.", m_table,
                                       key.guid.Text()),
                                E_INVALIDARG);
                keys->push_back(key);
            }
            if (keys->empty())
                return {};
            return [&file, &put, keys]() -> BatchDelivery {
                auto chunk = std::make_shared<NewBase>();
                chunk->reserve(keys->size());
                for (const Key& key : *keys)
                    chunk->emplace_back(key.guid.Text(), String(file.At(key.at, key.size)));
                return [&put, chunk = std::move(chunk)]() mutable { put(std::move(chunk)); };
            };
        },
        c_chunksUnderWay);
    // A second reading that ends early is a fault of the file, not the end of the base.
    if (again && (replayed != Count() || readFailure.value_or(0) != 0))
        Failed("read", readFailure.value_or(0));
    if (keepFailure)
        Failed("keep", *keepFailure);
    if (std::fflush(m_sorted.get()) != 0)
        Failed("keep", errno);
}

void BaseSpool::Failed(StringView doing, int error) {
    // A file cut short gives no error of its own.
    throw Error(Format("Cannot {} the merge base of the new replica in a temporary file: {}.", doing,
                       error != 0 ? std::strerror(error) : "it ends before its last entry"));
}

}  // namespace kessaline::replication
