/*
 * Turns the command line into `Options`, picks the workloads whose names match, and either lists
 * their commands or measures them one by one through a `Report`. Control runs from `main` through
 * `ReadOptions` to `Run`, and an error thrown on the way comes back to `main`, which prints it.
 * The exit status is 0 on success, 1 where a workload failed and 2 where an error ended the bench.
 */
#include <iostream>

#include "platform/error.h"
#include "report.h"

namespace kessaline::bench {
namespace {

constexpr StringView c_usage = R"(Usage: bench_tools [--scale=1] [--runs=3] [--growth] [--peers] [--list] [WORD...]

Times the workloads whose names hold one of the words, or all of them; a word that begins with = must be the whole
name. --growth runs each at ten times the scale too, taking the fastest of as many runs there.
--peers races each with the other program that it names, where that is installed, and checks that both results
agree. --list shows their commands instead.)";

struct Options {
    double scale = 1;
    int runs = 3;
    bool growth = false, peers = false, list = false;
    StringArray words;

    // Letter case does not count: "CLIP" chooses a workload named "clip-lines", while "=clip" does
    // not, as the whole name must then match.
    bool Chooses(const Workload& workload) const {
        const auto isInName = [&](const String& word) {
            if (word.starts_with('='))
                return EqualsNoCase(workload.name, StringView(word).substr(1));
            return ContainsNoCase(workload.name, word);
        };
        return words.empty() || std::ranges::any_of(words, isInName);
    }
};

// Text that is no number counts as 0, which is below the least that either caller asks for, so
// "--runs=many" ends in the same error as "--runs=0".
double NumberAtLeast(double least, StringView option) {
    const double number = ParseDouble(option.substr(option.find('=') + 1)).value_or(0);
    if (number < least)
        throw Error(Format("{} needs a number of at least {}.", option, least));
    return number;
}

// A later option overrides an earlier one of the same name. A fraction of a run is dropped, so
// --runs=2.7 gives 2.
Options ReadOptions(std::span<char*> arguments) {
    Options options;
    for (StringView argument : arguments) {
        if (argument.starts_with("--scale="))
            options.scale = NumberAtLeast(0.1, argument);
        else if (argument.starts_with("--runs="))
            options.runs = static_cast<int>(NumberAtLeast(1, argument));
        else if (argument == "--growth")
            options.growth = true;
        else if (argument == "--peers")
            options.peers = true;
        else if (argument == "--list")
            options.list = true;
        else if (argument.starts_with("-"))
            throw Error(String(c_usage));
        else
            options.words.emplace_back(argument);
    }
    return options;
}

int Run(const Options& options) {
    auto chosen = Workloads() | std::views::filter([&](const Workload& workload) { return options.Chooses(workload); });
    if (chosen.empty())
        throw Error(
            Format("No workload is named like \"{}\". --list shows them all.", Join(options.words, "\" or \"")));
    if (options.list) {
        for (const Workload& workload : chosen) {
            std::cout << "# " << workload.name << '\n' << workload.command << "\n\n";
            if (workload.peer.IsSet()) {
                std::cout << "# its peer, " << workload.peer.program << '\n';
                if (!workload.peer.prepare.empty())
                    std::cout << workload.peer.prepare << "  # untimed\n";
                std::cout << workload.peer.command << "\n\n";
            }
        }
        return 0;
    }

    // This must come before the report, whose heading already runs the unit's command: the shells
    // that the bench starts inherit this PATH and search our command folder first.
    const char* path = std::getenv("PATH");
    setenv("PATH", Format("{}:{}", KESSALINE_COMMAND_FOLDER, path ? path : "/usr/bin").c_str(), true);
    Report report(options.scale, options.runs, options.growth, options.peers);
    report.PrintHeading();
    for (const Workload& workload : chosen)
        report.PrintRow(workload);
    return report.HasFailure() ? 1 : 0;
}

}  // namespace
}  // namespace kessaline::bench

int main(int argc, char** argv) {
    using namespace kessaline::bench;
    try {
        return Run(ReadOptions({argv + 1, argv + argc}));
    } catch (const std::exception& error) {
        std::cerr << error.what() << '\n';
        return 2;
    }
}
