#pragma once

#include <functional>

#include "support/tool_test.h"

namespace kessaline {

/// Asks a run whether to go on, as every run does while it works, and does `meanwhile` at the `nth` question: at the
/// last, that is just before the run commits, as another run that makes the same output then would.
struct AnotherRunAt final : ITrackCancel {
    AnotherRunAt(int nth, std::function<void()> meanwhile) : nth(nth), meanwhile(std::move(meanwhile)) {}

    bool Continue() override {
        if (++asked == nth)
            meanwhile();
        return true;
    }

    int nth, asked = 0;
    std::function<void()> meanwhile;
};

/// How many questions `run` asks, which must succeed; `undo` then takes away what it made.
inline int QuestionsAsked(const std::function<ToolResult(ITrackCancel*)>& run, const std::function<void()>& undo) {
    AnotherRunAt counting(-1, [] {});
    EXPECT_TRUE(run(&counting).ok);
    undo();
    return counting.asked;
}

}  // namespace kessaline
