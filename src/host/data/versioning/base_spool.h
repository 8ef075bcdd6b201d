#pragma once

#include <cstdio>
#include <functional>
#include <memory>

#include "host/data/versioning/replica_store.h"
#include "platform/directories.h"
#include "platform/external_sort.h"
#include "platform/guid.h"

namespace kessaline::replication {

/// The merge base of a new replica on its way to the stores of both sides, in a file rather than in memory: every
/// row as both sides hold it. It is handed on in the order of the GlobalIDs, the order of the stores' keys, so that
/// each store adds its entries at the end of its index rather than all over it; to one side after the other.
class BaseSpool {
public:
    explicit BaseSpool(String table) : m_table(std::move(table)) {}

    /// `globalId` is in the form that `NormalGlobalId` gives.
    void Add(const String& globalId, const String& packed);
    void Add(const Guid& globalId, const String& packed);

    int64_t Count() const { return m_keys.Count(); }

    /// Hands the entries to `put` a chunk at a time, by GlobalID.
    void Replay(const std::function<void(std::shared_ptr<const NewBase>)>& put);

private:
    /// With what the kernel said of the call that failed, `error`.
    [[noreturn]] static void Failed(StringView doing, int error);

    static constexpr size_t c_chunk = 20000;
    /// Chunks whose entries are copied while `Replay` hands the earlier ones on.
    static constexpr size_t c_chunksUnderWay = 4;
    /// Runs of keys this large are sorted on threads of their own while the rows are read.
    static constexpr size_t c_sortBudget = size_t{4} << 20;

    struct Key {
        Guid guid;
        uint64_t at = 0;
        uint32_t size = 0;

        bool operator<(const Key& other) const { return guid < other.guid; }
    };

    String m_table;
    /// Files without names, so that nothing of them outlives the process.
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> m_file = OpenNamelessFile();
    uint64_t m_size = 0;
    ExternalSort<Key> m_keys{{}, c_sortBudget};
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> m_sorted = OpenNamelessFile();
    bool m_replayed = false;
};

}  // namespace kessaline::replication
