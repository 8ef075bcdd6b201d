#pragma once

#include <filesystem>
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

/// Does `meanwhile` at the first question that a run asks once it has begun to write a file `name` in the hidden stage
/// of `folder`, where its new files wait to be published: for runs whose number of questions varies, as those that
/// ask them from several threads do.
struct AnotherRunOnceStaged final : ITrackCancel {
    AnotherRunOnceStaged(std::filesystem::path folder, String name, std::function<void()> meanwhile)
        : folder(std::move(folder)), name(std::move(name)), meanwhile(std::move(meanwhile)) {}

    bool Continue() override {
        if (!done && Staged()) {
            done = true;
            meanwhile();
        }
        return true;
    }

    bool Staged() const {
        std::error_code ignored;
        for (auto entry = std::filesystem::recursive_directory_iterator(folder, ignored);
             entry != std::filesystem::recursive_directory_iterator(); entry.increment(ignored)) {
            if (entry->path().filename() == name && entry->path().parent_path() != folder)
                return true;
        }
        return false;
    }

    std::filesystem::path folder;
    String name;
    std::function<void()> meanwhile;
    bool done = false;
};

/// How many questions `run` asks, which must succeed; `undo` then takes away what it made.
inline int QuestionsAsked(const std::function<ToolResult(ITrackCancel*)>& run, const std::function<void()>& undo) {
    AnotherRunAt counting(-1, [] {});
    EXPECT_TRUE(run(&counting).ok);
    undo();
    return counting.asked;
}

}  // namespace kessaline
