#pragma once

#include <map>
#include <memory>
#include <mutex>

#include "platform/string.h"

namespace kessaline {

/// Keeps one object for each key for as long as somebody holds it.
template <class T>
class OpenObjects {
public:
    /// Null when none is open.
    std::shared_ptr<T> Find(const String& key) const {
        const std::scoped_lock lock(m_mutex);
        const auto found = m_objects.find(key);
        return found == m_objects.end() ? nullptr : found->second.lock();
    }

    /// The open object, or else the one that `open` returns.
    template <class Open>
    std::shared_ptr<T> Get(const String& key, Open&& open) {
        const std::scoped_lock lock(m_mutex);
        std::shared_ptr<T> object = Find(key);
        if (!object) {
            object = open();
            m_objects[key] = object;
        }
        return object;
    }

    /// The objects whose keys `matches` accepts stay with their holders, but are not handed out again.
    template <class Predicate>
    void ForgetIf(Predicate&& matches) {
        const std::scoped_lock lock(m_mutex);
        std::erase_if(m_objects, [&](const auto& entry) { return matches(entry.first); });
    }

private:
    mutable std::recursive_mutex m_mutex;
    std::map<String, std::weak_ptr<T>> m_objects;
};

}  // namespace kessaline
