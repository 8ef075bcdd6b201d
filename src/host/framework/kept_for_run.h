#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <typeinfo>

#include "platform/error.h"

namespace kessaline {

/// What was opened, or why it could not be.
template <class T>
struct Opened {
    std::shared_ptr<const T> value;
    /// Why there is no value; none where nothing was asked.
    std::optional<Error> failure;

    explicit operator bool() const { return value != nullptr; }
    const T& operator*() const { return *value; }
    const T* operator->() const { return value.get(); }
    /// The failure's text; empty where there is none.
    String Why() const { return failure ? String(failure->what()) : String(); }
};

/// What a tool opened while it was validated, such as a web service that it reached, kept for its run, so that the
/// service is reached once rather than on every pass of validation and again by the run. Each is known by its type
/// and by a key that says what was asked of it, the address and what was asked there; a failure is kept as well, a
/// cancellation never. The tool keeps them from its validation until its run ends. A tool is validated and run on
/// one thread at a time.
class KeptForRun {
public:
    /// What `open` gave for the key the first time, or gives now.
    template <class T>
    Opened<T> Open(StringView key, const std::function<T()>& open) {
        const String own = OwnKey<T>(key);
        if (const auto found = m_kept.find(own); found != m_kept.end())
            return {std::static_pointer_cast<const T>(found->second.value), found->second.failure};
        Opened<T> opened = OpenNow(open);
        m_kept.emplace(own, Entry{opened.value, opened.failure});
        return opened;
    }

    /// Makes what was opened known by another key too, unless something is kept under that key already.
    template <class T>
    void KnowAlsoAs(StringView key, const Opened<T>& opened) {
        m_kept.try_emplace(OwnKey<T>(key), Entry{opened.value, opened.failure});
    }

    /// Without keeping it.
    template <class T>
    static Opened<T> OpenNow(const std::function<T()>& open) {
        try {
            return {std::make_shared<const T>(open()), std::nullopt};
        } catch (const Error& error) {
            if (error.IsCancellation())
                throw;
            return {nullptr, error};
        }
    }

    void Clear() { m_kept.clear(); }

private:
    template <class T>
    static String OwnKey(StringView key) {
        return Format("{}\n{}", typeid(T).name(), key);
    }

    struct Entry {
        std::shared_ptr<const void> value;
        std::optional<Error> failure;
    };

    std::map<String, Entry> m_kept;
};

}  // namespace kessaline
