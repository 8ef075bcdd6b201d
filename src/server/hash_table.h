#pragma once

#include <algorithm>
#include <unordered_map>

#include "platform/string.h"

namespace kessaline {

/// A hash table whose entries can be listed in an order that depends only on their keys, so that output made from
/// it is the same on every run and every machine. `Order` compares two keys.
template <class Key, class Value, class Order>
class HashTable {
public:
    /// True when the key was present and its value was replaced.
    bool SetAt(const Key& key, Value value) { return !m_entries.insert_or_assign(key, std::move(value)).second; }
    /// Null when the key is absent. The value stays where it is until its key is removed.
    const Value* Lookup(const Key& key) const {
        const auto found = m_entries.find(key);
        return found == m_entries.end() ? nullptr : &found->second;
    }
    /// False when the key was absent.
    bool RemoveKey(const Key& key) { return m_entries.erase(key) > 0; }
    void RemoveAll() { m_entries.clear(); }

    size_t Count() const { return m_entries.size(); }
    std::vector<std::pair<Key, Value>> Entries() const {
        std::vector<std::pair<Key, Value>> entries(m_entries.begin(), m_entries.end());
        std::ranges::sort(entries, Order(), &std::pair<Key, Value>::first);
        return entries;
    }

private:
    std::unordered_map<Key, Value> m_entries;
};

/// By the remainder of the key after division by `BucketCount`, then by the key.
template <uint32_t BucketCount>
struct BucketOrder {
    bool operator()(uint32_t a, uint32_t b) const {
        return std::pair(a % BucketCount, a) < std::pair(b % BucketCount, b);
    }
};

/// The bucket count only decides the order of `Entries`; look-ups stay fast however many entries there are.
template <class Value, uint32_t BucketCount = 17>
using IntKeyHashTable = HashTable<uint32_t, Value, BucketOrder<BucketCount>>;

/// Case matters in its keys.
template <class Value>
using StringKeyHashTable = HashTable<String, Value, std::less<>>;

}  // namespace kessaline
