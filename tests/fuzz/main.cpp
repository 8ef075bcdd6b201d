// fuzz                         lists the targets
// fuzz TARGET SECONDS [SEED]   feeds one with mutated inputs, and at the first fault prints the input and aborts

#include <chrono>
#include <csignal>
#include <cstdio>
#include <random>

#include <unistd.h>

#include "fuzz/mutator.h"
#include "fuzz/targets.h"
#include "support/isolation.h"

/// Every report ends in `abort`, so that the input is printed. No input is large enough to need a large allocation.
extern "C" const char* __asan_default_options() {
    // The sanitizer runtime looks this function up by its exact name and calls it during startup,
    // before `main`.
    return "abort_on_error=1:quarantine_size_mb=16:malloc_context_size=5:max_allocation_size_mb=512:hard_rss_limit_mb="
           "2048";
}

extern "C" const char* __ubsan_default_options() {
    return "abort_on_error=1:print_stacktrace=1";
}

// The sanitizer runtime supplies this, so the program links only when built with one.
extern "C" void __sanitizer_print_stack_trace();

namespace kessaline::fuzz {
namespace {

constexpr unsigned c_secondsPerInput = 20;
/// Accepted inputs are mutated further, which leads deeper than single changes to the seeds do.
constexpr size_t c_poolSize = 500;

// This is global because a signal handler receives nothing but the signal's number.
Input currentInput;

void ReportFault(int signal) {
    // With the default action back, an abort while the report is printed ends the process instead
    // of entering this handler again.
    std::signal(SIGABRT, SIG_DFL);
    __sanitizer_print_stack_trace();
    std::fputs(signal == SIGALRM ? "This input takes too long:\n" : "This input shows the fault:\n", stderr);
    for (const String& part : currentInput) {
        std::fputc('"', stderr);
        // Bytes are printed as in a C string literal, a line feed as \012 and a quote as \042.
        // Three digits each time keep a digit that follows from joining the escape.
        for (const unsigned char c : part)
            std::fprintf(stderr, c >= ' ' && c <= '~' && c != '"' && c != '\\' ? "%c" : "\\%03o", c);
        std::fputs("\"\n", stderr);
    }
    // Exit handlers and destructors are skipped, since the state of the program can no longer be
    // relied on.
    _exit(EXIT_FAILURE);
}

bool Accepts(const Target& target, const Input& input) {
    currentInput = input;
    // Each call replaces the alarm still pending, so every input gets the full time.
    alarm(c_secondsPerInput);
    try {
        // Only an `Error` is caught. Any other exception ends in `abort`, and so in the report.
        target.run(currentInput);
        return true;
    } catch (const Error&) {
        return false;
    }
}

void Fuzz(const Target& target, std::chrono::seconds duration, uint64_t seed) {
    const Sandbox sandbox;
    const std::vector<Input> seeds = target.seeds();
    for (const Input& input : seeds) {
        try {
            currentInput = input;
            target.run(currentInput);
        } catch (const Error& error) {
            std::fputs(Format("A seed is refused: {}\n", error.what()).c_str(), stderr);
            Require(false, "every seed is accepted");
        }
    }

    RandomGenerator random(seed);
    Mutator mutator(seeds, random);
    std::vector<Input> pool(c_poolSize);
    int64_t tried = 0, accepted = 0;
    for (const auto start = std::chrono::steady_clock::now(); std::chrono::steady_clock::now() - start < duration;) {
        // Half-explored inputs live in slots: an accepted one replaces its own ancestor below,
        // while a refused one leaves the slot alone.
        Input& kept = pool[random.Integer(0, c_poolSize - 1)];
        const bool startsAfresh = kept.empty() || random.Integer(0, 15) == 0;
        Input input = mutator.Mutated(startsAfresh ? seeds[random.Integer(0, std::ssize(seeds) - 1)] : kept);
        ++tried;
        if (Accepts(target, input)) {
            kept = std::move(input);
            ++accepted;
        }
    }
    // A pending alarm could otherwise go off during the cleanup and blame the last input.
    alarm(0);
    std::puts(Format("{}: no fault in {} inputs, of which {} were accepted", target.name, tried, accepted).c_str());
}

int Main(const StringArray& arguments) {
    const std::vector<Target> targets = AllTargets();
    if (arguments.empty()) {
        for (const Target& target : targets)
            std::puts(String(target.name).c_str());
        return EXIT_SUCCESS;
    }

    const auto target = std::ranges::find(targets, arguments[0], &Target::name);
    const auto seconds = arguments.size() > 1 ? ParseInteger(arguments[1]) : std::nullopt;
    const auto seed = arguments.size() > 2 ? ParseInteger(arguments[2]) : std::random_device()();
    if (target == targets.end() || !seconds || !seed) {
        std::fputs("usage: fuzz [TARGET SECONDS [SEED]]\n", stderr);
        return EXIT_FAILURE;
    }
    // This repeats the arguments with the seed that was drawn, so a run can be started again with
    // the same random numbers.
    std::fputs(Format("fuzz {} {} {}\n", target->name, *seconds, *seed).c_str(), stderr);
    std::signal(SIGABRT, ReportFault);
    std::signal(SIGALRM, ReportFault);
    Fuzz(*target, std::chrono::seconds(*seconds), *seed);
    // What fails from here on, such as the leak checker at exit, is no fault of an input.
    std::signal(SIGABRT, SIG_DFL);
    return EXIT_SUCCESS;
}

std::vector<std::span<const Target> (*)()>& Tables() {
    // Tables register while globals are being initialised, in no fixed order across files. A
    // static inside a function is made at its first use.
    static std::vector<std::span<const Target> (*)()> tables;
    return tables;
}

}  // namespace

TargetTable::TargetTable(std::span<const Target> (*targets)()) {
    Tables().push_back(targets);
}

std::vector<Target> AllTargets() {
    std::vector<Target> targets;
    for (const auto table : Tables())
        targets.insert(targets.end(), table().begin(), table().end());
    std::ranges::sort(targets, {}, &Target::name);
    return targets;
}

void Require(bool holds, StringView promise) {
    if (holds)
        return;
    std::fputs(Format("It is not true that {}.\n", promise).c_str(), stderr);
    // An exception here could be taken for a refusal, so a broken promise aborts.
    std::abort();
}

}  // namespace kessaline::fuzz

int main(int count, char** words) {
    return kessaline::fuzz::Main({words + 1, words + count});
}
