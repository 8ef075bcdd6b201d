#include "host/data/raster/raster_commands.h"

#include <condition_variable>

#include <oneapi/tbb/global_control.h>
#include <oneapi/tbb/task_arena.h>
#include <oneapi/tbb/task_group.h>

#include "platform/carried_state.h"

namespace kessaline {

std::vector<String> RunRasterCommands(RasterCommands& commands, int instances, const RasterCommandRunner& run,
                                      const Poll& poll) {
    std::vector<String> results;
    // No more workers than the process may run beside this thread; without any, this thread does the work.
    const int workers =
        static_cast<int>(tbb::global_control::active_value(tbb::global_control::max_allowed_parallelism)) - 1;
    instances = std::min(instances, workers);
    if (instances <= 0) {
        while (const std::optional<RasterCommand> command = commands.NextCommand()) {
            if (poll)
                poll();
            results.push_back(run(*command));
        }
        return results;
    }
    std::mutex mutex;
    std::condition_variable changed;
    std::exception_ptr failure;
    size_t running = 0;
    // No slot is kept for this thread, which only hands out commands and waits.
    tbb::task_arena arena(instances, 0);
    // Each command spreads its own work over its share of the threads only, so that many commands at once do not
    // each hold a reader, and its memory, on every thread.
    const int share = std::max(1, workers / instances);
    tbb::task_group group;
    const auto stopIfCancelled = [&] {
        try {
            if (poll)
                poll();
        } catch (...) {
            const std::lock_guard guard(mutex);
            if (!failure)
                failure = std::current_exception();
        }
    };
    // No more commands are handed out than there are workers, so that a cancellation stops the rest.
    for (std::optional<RasterCommand> command; (command = commands.NextCommand());) {
        std::unique_lock lock(mutex);
        if (failure)
            break;
        while (running >= static_cast<size_t>(instances) && !failure) {
            changed.wait_for(lock, std::chrono::milliseconds(50));
            lock.unlock();
            stopIfCancelled();
            lock.lock();
        }
        lock.unlock();
        stopIfCancelled();
        lock.lock();
        if (failure)
            break;
        const size_t slot = results.size();
        results.emplace_back();
        ++running;
        lock.unlock();
        arena.execute([&, slot, command = std::move(*command), carried = CarriedState()] {
            group.run([&, slot, command, carried] {
                const CarriedState::On on(carried);
                String result;
                std::exception_ptr error;
                try {
                    tbb::task_arena own(share);
                    own.execute([&] { result = run(command); });
                } catch (...) {
                    error = std::current_exception();
                }
                const std::lock_guard guard(mutex);
                results[slot] = std::move(result);
                if (error && !failure)
                    failure = error;
                --running;
                changed.notify_all();
            });
        });
    }
    arena.execute([&] { group.wait(); });
    if (failure)
        std::rethrow_exception(failure);
    return results;
}

}  // namespace kessaline
