#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "platform/message.h"

namespace kessaline {

/// What reading data passed over without failing, such as the entities of a drawing that its classes leave out, to be
/// said to the user once in a run, however often the data is read. A run keeps one on its thread while it lives, and
/// the runs that it starts on that thread share it; a reader takes the one of the thread that opens it, and may post
/// to it from any thread. One that a run makes is said by it whether it ends well or fails.
class ReadNotices {
public:
    /// Keeps `message` to be said, unless the same was kept before.
    void Post(const Message& message);
    /// The messages kept since last asked, in the order they came.
    std::vector<Message> Take();

    /// That of the run on this thread, or of the run whose work this thread does (`CarriedState`, `Carried`); null on
    /// a thread that does no run's work, such as one that prepares the process for every later run.
    static std::shared_ptr<ReadNotices> Current();
    /// Posts to `Current`, and answers whether a run took it; where there is none, as while a tool's parameters are
    /// judged before it runs, to the call being judged on this thread (`Judging`), whose run says it. Elsewhere it is
    /// said to no one but the debug output: in a process of many users' runs, no other run may be told what was
    /// raised for one.
    static bool PostToRun(const Message& message);

    /// Makes `notices` take what `PostToRun` posts on this thread, outside any run, while it lives: those of one tool
    /// call's validation, for that call's run.
    class Judging {
    public:
        explicit Judging(std::shared_ptr<ReadNotices> notices);
        ~Judging();
        Judging(const Judging&) = delete;
        Judging& operator=(const Judging&) = delete;

    private:
        std::shared_ptr<ReadNotices> m_before;
    };

    /// Makes the work of this thread, while it lives, that of the process and of no run, such as loading a library
    /// ahead of the runs that will use it: what is raised on it is told to no run, not even to one that it seems to
    /// work for (as a thread that a library starts for a run's call does).
    class OfNoRun {
    public:
        OfNoRun();
        ~OfNoRun();
        OfNoRun(const OfNoRun&) = delete;
        OfNoRun& operator=(const OfNoRun&) = delete;

    private:
        bool m_before;
    };
    /// Whether this thread does the work of no run now (`OfNoRun`).
    static bool ForNoRun();

    /// Makes a new one current on this thread while it lives, unless one is already: then it shares that one.
    class Scope {
    public:
        Scope();
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

        ReadNotices& Notices() const { return *m_notices; }
        /// Whether it made the one that it shares with the scopes within it.
        bool Owns() const { return m_own; }

    private:
        std::shared_ptr<ReadNotices> m_notices;
        bool m_own = false;
    };

private:
    std::mutex m_mutex;
    std::vector<Message> m_said, m_waiting;
};

}  // namespace kessaline
