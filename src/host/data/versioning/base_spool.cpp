#include "host/data/versioning/base_spool.h"

#include <cerrno>
#include <cstring>

#include <sys/mman.h>

#include "platform/error.h"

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
    }
    ~MappedFile() {
        if (m_bytes)
            munmap(const_cast<char*>(m_bytes), m_size);
    }
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;

    /// Whether every byte can be read.
    bool Holds() const { return m_size == 0 || m_bytes; }
    StringView At(uint64_t at, uint64_t size) const {
        if (at + size > m_size)
            throw Error("The merge base of the new replica could not be read back from its scratch file.", E_FAIL);
        return {m_bytes + at, size};
    }

private:
    uint64_t m_size;
    const char* m_bytes = nullptr;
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
        Failed("write");
    m_size += packed.size();
}

void BaseSpool::Replay(const std::function<void(std::shared_ptr<const NewBase>)>& put) {
    // The entries are read where they lie, in the order of their keys: from a mapping of the file rather than by
    // a call each.
    const bool flushed = std::fflush(m_file.get()) == 0;
    const MappedFile file(m_file.get(), m_size);
    if (!flushed || !file.Holds())
        throw Error("The merge base of the new replica could not be read back from its scratch file.", E_FAIL);
    auto chunk = std::make_shared<NewBase>();
    std::optional<Guid> previous;
    // The keys come out of their sort once; they are kept in their order for the next time.
    const bool again = m_replayed;
    m_replayed = true;
    if (std::fseek(m_sorted.get(), 0, SEEK_SET) != 0)
        Failed("read");
    bool kept = true;
    int64_t replayed = 0;
    const auto next = [&](Key& key) {
        if (again) {
            if (std::fread(&key, sizeof key, 1, m_sorted.get()) != 1)
                return false;
            ++replayed;
            return true;
        }
        if (!m_keys.Next(key))
            return false;
        kept = kept && std::fwrite(&key, sizeof key, 1, m_sorted.get()) == 1;
        return true;
    };
    for (Key key; next(key); previous = key.guid) {
        String globalId = key.guid.Text();
        if (key.guid == previous)
            throw Error(
                Format("{} holds two rows with the GlobalID {}, by which replicas know rows.", m_table, globalId),
                E_INVALIDARG);
        chunk->emplace_back(std::move(globalId), String(file.At(key.at, key.size)));
        if (chunk->size() == c_chunk) {
            put(std::move(chunk));
            chunk = std::make_shared<NewBase>();
        }
    }
    // A second reading that ends early is a fault of the file, not the end of the base.
    if (again && (std::ferror(m_sorted.get()) || replayed != Count()))
        Failed("read");
    if (!chunk->empty())
        put(std::move(chunk));
    if (!kept || std::fflush(m_sorted.get()) != 0)
        Failed("keep");
}

void BaseSpool::Failed(StringView doing) {
    throw Error(
        Format("Cannot {} the merge base of the new replica in a temporary file: {}.", doing, std::strerror(errno)));
}

}  // namespace kessaline::replication
