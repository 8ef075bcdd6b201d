#pragma once

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "host/data/gpkg/sqlite.h"

namespace kessaline {

/// Another program's transaction on a .gpkg, which keeps every other connection from reading or writing it for
/// `held`, from a connection of its own, as the sqlite3 shell's BEGIN EXCLUSIVE does.
class GpkgHeldExclusively {
public:
    GpkgHeldExclusively(const String& path, std::chrono::milliseconds held) {
        std::promise<void> locked;
        std::future<void> isLocked = locked.get_future();
        m_holder = std::thread([path, held, locked = std::move(locked), this]() mutable {
            gpkg::Database database(path, path);
            database.Execute("BEGIN EXCLUSIVE");
            locked.set_value();
            std::unique_lock lock(m_guard);
            m_release.wait_for(lock, held, [&] { return m_ended; });
            database.Execute("ROLLBACK");
        });
        isLocked.wait();
    }
    GpkgHeldExclusively(const GpkgHeldExclusively&) = delete;
    GpkgHeldExclusively& operator=(const GpkgHeldExclusively&) = delete;
    ~GpkgHeldExclusively() {
        {
            const std::scoped_lock lock(m_guard);
            m_ended = true;
        }
        m_release.notify_all();
        m_holder.join();
    }

private:
    std::mutex m_guard;
    std::condition_variable m_release;
    bool m_ended = false;
    std::thread m_holder;
};

}  // namespace kessaline
