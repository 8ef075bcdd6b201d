/*
 * Hands work from calling threads to one worker through a queue, and blocks each caller until its
 * own work has run. A queued request refers to locals of the waiting caller, to which failures and
 * exceptions come back. One mutex guards the queue and the done flags, and one condition variable
 * wakes both the worker and the callers.
 */
#include "host/data/gdal/systems_thread.h"

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

#include <cpl_conv.h>
#include <cpl_error.h>
#include <cpl_string.h>

#include "platform/string.h"

namespace kessaline {
namespace {

// Warnings are dropped, and of the failures "a" and then "b" only "a" stays.
void KeepFirstFailure(CPLErr severity, CPLErrorNum, const char* text) {
    auto* failure = static_cast<String*>(CPLGetErrorHandlerUserData());
    if (severity >= CE_Failure && failure->empty())
        *failure = text;
}

class SystemsThread {
public:
    static SystemsThread& Instance() {
        static SystemsThread thread;
        return thread;
    }

    void Run(const std::function<void()>& work) {
        // Work that calls in here again runs at once: queued, it would wait for the very thread
        // that it occupies.
        if (std::this_thread::get_id() == m_thread.get_id()) {
            work();
            return;
        }
        // The work sees this thread's settings, such as whether sidecar files are read.
        const CPLStringList settings(CPLGetThreadLocalConfigOptions());
        String failure;
        std::exception_ptr thrown;
        bool done = false;
        std::unique_lock lock(m_mutex);
        m_waiting.push_back({[&] {
                                 const CPLStringList own(CPLGetThreadLocalConfigOptions());
                                 CPLSetThreadLocalConfigOptions(settings.List());
                                 CPLPushErrorHandlerEx(KeepFirstFailure, &failure);
                                 try {
                                     work();
                                 } catch (...) {
                                     // An exception that left the thread's function would end the
                                     // process; caught, it also lets the handler and settings
                                     // below be put back.
                                     thrown = std::current_exception();
                                 }
                                 CPLPopErrorHandler();
                                 CPLErrorReset();
                                 CPLSetThreadLocalConfigOptions(own.List());
                             },
                             &done});
        m_changed.notify_all();
        // Another caller's request may have caused the wake-up, so each looks at its own flag.
        m_changed.wait(lock, [&] { return done; });
        lock.unlock();
        if (!failure.empty())
            CPLError(CE_Failure, CPLE_AppDefined, "%s", failure.c_str());
        if (thrown)
            std::rethrow_exception(thrown);
    }

private:
    SystemsThread() : m_thread([this](const std::stop_token& stop) { Serve(stop); }) {}

    ~SystemsThread() {
        {
            // Under the lock, the stop cannot fall between the worker's check and its sleep, where
            // the notification would be lost.
            const std::lock_guard lock(m_mutex);
            m_thread.request_stop();
        }
        m_changed.notify_all();
    }

    void Serve(const std::stop_token& stop) {
        std::unique_lock lock(m_mutex);
        while (true) {
            m_changed.wait(lock, [&] { return stop.stop_requested() || !m_waiting.empty(); });
            // A stop ends the loop only once the queue is empty.
            if (m_waiting.empty())
                return;
            const Request request = std::move(m_waiting.front());
            m_waiting.pop_front();
            // Other threads can queue requests while this one runs.
            lock.unlock();
            request.work();
            lock.lock();
            *request.done = true;
            m_changed.notify_all();
        }
    }

    struct Request {
        std::function<void()> work;
        bool* done;
    };

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<Request> m_waiting;
    /// Last, so that it starts when the rest is ready and is joined before the rest goes.
    std::jthread m_thread;
};

}  // namespace

void OnSystemsThread(const std::function<void()>& work) {
    SystemsThread::Instance().Run(work);
}

}  // namespace kessaline
