/*
 * Stores what a tool call keeps open under its keys, reaching the current call through a pointer
 * per thread that a Scope sets and puts back.
 */
#include "host/data/call_holds.h"

namespace kessaline {
namespace {

thread_local CallHolds* t_holds = nullptr;

}  // namespace

bool CallHolds::Keep(const String& key, std::shared_ptr<const void> held) {
    if (!t_holds)
        return false;
    std::shared_ptr<const void> before;
    const std::scoped_lock lock(t_holds->m_mutex);
    std::shared_ptr<const void>& kept = t_holds->m_held[key];
    // What it replaces goes once the lock is let go of.
    before = std::exchange(kept, std::move(held));
    return true;
}

void CallHolds::Clear() {
    // Declared before the lock, so the held objects are destroyed after it is released.
    std::map<String, std::shared_ptr<const void>> held;
    const std::scoped_lock lock(m_mutex);
    held.swap(m_held);
}

CallHolds::Scope::Scope(CallHolds& holds) : m_before(std::exchange(t_holds, &holds)) {}

CallHolds::Scope::~Scope() {
    t_holds = m_before;
}

}  // namespace kessaline
