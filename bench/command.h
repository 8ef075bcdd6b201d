#pragma once

#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/string.h"

namespace kessaline {

/// Runs a program to its end and records its peak memory. If it fails, the benchmark is skipped and this is false.
inline bool RunCommand(benchmark::State& state, StringArray words) {
    std::vector<char*> arguments;
    for (String& word : words)
        arguments.push_back(word.data());
    arguments.push_back(nullptr);

    pid_t child = 0;
    int status = 0;
    rusage usage{};
    if (posix_spawnp(&child, arguments[0], nullptr, nullptr, arguments.data(), environ) != 0 ||
        wait4(child, &status, 0, &usage) < 0 || status != 0) {
        state.SkipWithError("The command failed.");
        return false;
    }
    state.counters["peak MiB"] = usage.ru_maxrss / 1024.0;
    return true;
}

}  // namespace kessaline
