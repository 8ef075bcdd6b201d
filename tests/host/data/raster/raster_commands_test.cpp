/*
 * Runs numbered commands through RunRasterCommands and checks the order of the results, the limit
 * on commands running at once, and that a cancellation or a failing command ends the run with an
 * error. The commands only sleep and count, so timing alone decides how they interleave.
 */
#include "host/data/raster/raster_commands.h"

#include <atomic>

#include "platform/error.h"

namespace kessaline {
namespace {

/// Hands out `count` commands named by their number.
class Numbered final : public RasterCommands {
public:
    explicit Numbered(int count) : m_count(count) {}
    // The counter has no lock, so this source relies on being asked for one command at a time. An
    // empty result marks the end, and asking again gives the same.
    std::optional<RasterCommand> NextCommand() override {
        if (m_next == m_count)
            return std::nullopt;
        return RasterCommand{std::to_string(m_next++), {}};
    }

private:
    int m_count, m_next = 0;
};

TEST(RasterCommands, InOrderOfCommands) {
    // Even 0 instances must run all 40 commands.
    for (const int instances : {0, 1, 4}) {
        Numbered commands(40);
        const std::vector<String> results = RunRasterCommands(
            commands, instances,
            [](const RasterCommand& command) {
                // Later commands finish first.
                std::this_thread::sleep_for(std::chrono::microseconds(200 * (40 - std::stoi(command.name))));
                return "done " + command.name;
            },
            {});
        ASSERT_EQ(results.size(), 40) << instances;
        for (int i = 0; i < 40; ++i)
            EXPECT_EQ(results[i], "done " + std::to_string(i)) << instances;
    }
}

TEST(RasterCommands, AtMostInstancesAtOnce) {
    std::atomic<int> most = 0, now = 0;
    Numbered commands(30);
    RunRasterCommands(commands, 3,
                      [&](const RasterCommand&) {
                          most = std::max(most.load(), ++now);
                          // The pause keeps commands running long enough to overlap.
                          std::this_thread::sleep_for(std::chrono::milliseconds(2));
                          --now;
                          return String();
                      },
                      {});
    EXPECT_LE(most, 3);
}

TEST(RasterCommands, StopsWhenCancelled) {
    std::atomic<int> started = 0;
    int polls = 0;
    Numbered commands(100);
    EXPECT_THROW(RunRasterCommands(
                     commands, 2,
                     [&](const RasterCommand&) {
                         ++started;
                         std::this_thread::sleep_for(std::chrono::milliseconds(1));
                         return String();
                     },
                     [&] {
                         // The sixth poll throws. With two commands at once and 1 ms for each,
                         // only a few of the 100 have started by then.
                         if (++polls > 5)
                             throw Error::Cancelled();
                     }),
                 Error);
    EXPECT_LT(started, 10);
    Numbered failing(10);
    // An error thrown inside a command must reach the caller, though commands 4 to 9 may still be
    // waiting.
    EXPECT_THROW(RunRasterCommands(failing, 2,
                                   [](const RasterCommand& command) -> String {
                                       if (command.name == "3")
                                           throw Error("The third cannot be done.");
                                       return {};
                                   },
                                   {}),
                 Error);
}

}  // namespace
}  // namespace kessaline
