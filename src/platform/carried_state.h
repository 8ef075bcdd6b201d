#pragma once

#include <concepts>
#include <cstddef>
#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

namespace kessaline {

/// What a thread lends the threads to which it hands work, for that work, such as the run that the work is done for,
/// which hears what the work raises there. Every pool of the process carries it with each piece of work that it is
/// given, and the thread that does the piece has it while it does it, then has again what it had before.
class ThreadCarrier {
public:
    virtual ~ThreadCarrier() = default;
    /// What this thread has, to lend.
    virtual std::shared_ptr<void> Lend() const = 0;
    /// Puts `lent` on this thread, and returns what it had.
    virtual std::shared_ptr<void> Put(std::shared_ptr<void> lent) const = 0;
};
/// Has every pool carry what `carrier` lends, from now on; `carrier` lives as long as the process. For the few
/// carriers of the process, registered as it starts: at most `c_mostCarriers`.
void CarryToOtherThreads(const ThreadCarrier& carrier);
inline constexpr size_t c_mostCarriers = 8;

/// The same with a carrier of its own of that type, for a constant of the file that defines it:
/// `[[maybe_unused]] const bool c_carried = CarryToOtherThreads<MyCarrier>();`.
template <std::derived_from<ThreadCarrier> Carrier>
bool CarryToOtherThreads() {
    static const Carrier carrier;
    CarryToOtherThreads(carrier);
    return true;
}

/// The carrier of the shared pointer that `Slot()` gives of the calling thread, usually a `thread_local` of the file:
/// what the thread lends is what it holds there, and what it is lent takes its place.
template <auto Slot>
class SharedSlotCarrier final : public ThreadCarrier {
public:
    std::shared_ptr<void> Lend() const override { return std::const_pointer_cast<Pointee>(Slot()); }
    std::shared_ptr<void> Put(std::shared_ptr<void> lent) const override {
        return std::const_pointer_cast<Pointee>(
            std::exchange(Slot(), std::static_pointer_cast<Pointee>(std::move(lent))));
    }

private:
    using Pointee = std::remove_const_t<typename std::remove_reference_t<decltype(Slot())>::element_type>;
};

/// What the carriers lend of the thread that makes it (`ThreadCarrier`), for work that it hands on.
class CarriedState {
public:
    CarriedState();

    /// Puts the state on this thread while it lives, and then what the thread had.
    class On;

private:
    /// Empty, for what a thread had.
    explicit CarriedState(std::nullptr_t) {}

    std::shared_ptr<void> m_lent[c_mostCarriers];
};

class CarriedState::On {
public:
    explicit On(const CarriedState& state);
    ~On();
    On(const On&) = delete;
    On& operator=(const On&) = delete;

private:
    CarriedState m_before{nullptr};
};

/// `work` with what the carriers lend of the thread that makes it, which whatever thread calls it has while the call
/// lasts: for work handed to a thread that no pool of ours runs, such as one of `std::async`, `std::thread` or a loop
/// of the task library, so that what the work raises there reaches the run that asked for it.
template <class Work>
class CarriedWork {
public:
    explicit CarriedWork(Work work) : m_work(std::move(work)) {}

    template <class... Args>
    requires std::invocable<Work&, Args...>
    decltype(auto) operator()(Args&&... args) {
        const CarriedState::On on(m_state);
        return std::invoke(m_work, std::forward<Args>(args)...);
    }
    template <class... Args>
    requires std::invocable<const Work&, Args...>
    decltype(auto) operator()(Args&&... args) const {
        const CarriedState::On on(m_state);
        return std::invoke(m_work, std::forward<Args>(args)...);
    }

private:
    CarriedState m_state;
    Work m_work;
};

template <class Work>
CarriedWork<std::decay_t<Work>> Carried(Work&& work) {
    return CarriedWork<std::decay_t<Work>>(std::forward<Work>(work));
}

}  // namespace kessaline
