#pragma once

#include <map>
#include <memory>
#include <mutex>

#include "platform/string.h"

namespace kessaline {

/// What the stores opened for one tool call, kept from its first pass of validation until its run ends, so that what
/// each pass and the run would read again, such as the catalogue of a `.gdb`, is read once; and let go of then, so
/// that a call leaves no file open. A tool call keeps one, which is that of its thread while it is validated or run
/// (`Scope`).
class CallHolds {
public:
    /// Keeps `held` under `key` for the call that this thread validates or runs now, in place of what it kept under
    /// the key before; where there is no such call, does nothing. Whether it kept it.
    static bool Keep(const String& key, std::shared_ptr<const void> held);
    /// Lets go of all that it keeps.
    void Clear();

    /// Makes `holds` those of this thread while it lives.
    class Scope {
    public:
        explicit Scope(CallHolds& holds);
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        CallHolds* m_before;
    };

private:
    std::mutex m_mutex;
    std::map<String, std::shared_ptr<const void>> m_held;
};

}  // namespace kessaline
