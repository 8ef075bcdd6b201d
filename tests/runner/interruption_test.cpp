#include <chrono>
#include <csignal>
#include <fstream>
#include <numbers>
#include <regex>
#include <thread>

#include <fcntl.h>
#include <gmock/gmock.h>
#include <sys/wait.h>
#include <unistd.h>

#include "host/data/catalog.h"
#include "host/data/dataset_kinds.h"
#include "host/data/table.h"
#include "support/tool_test.h"

namespace kessaline {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const fs::path c_command = fs::canonical("/proc/self/exe").parent_path().parent_path() / "kessaline";

/// A run of the command started in `folder`, its outputs in `folder` + ".out" beside it and its messages in ".err".
class CommandRun {
public:
    CommandRun(const fs::path& folder, const StringArray& words) {
        StringArray arguments = {c_command.string()};
        arguments.insert(arguments.end(), words.begin(), words.end());
        std::vector<char*> argv;
        for (String& argument : arguments)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        const String directory = folder.string(), outputs = directory + ".out", messages = directory + ".err";
        m_outputs = outputs;
        // There before the run starts, which a signal may end before it has opened them.
        ReplaceFile(outputs, "");
        ReplaceFile(messages, "");
        m_started = Clock::now();
        m_pid = fork();
        if (m_pid == 0) {
            const int out = open(outputs.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644),
                      err = open(messages.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (out < 0 || err < 0 || chdir(directory.c_str()) != 0)
                _exit(127);
            dup2(out, STDOUT_FILENO);
            dup2(err, STDERR_FILENO);
            execv(argv[0], argv.data());
            _exit(127);
        }
    }

    /// Sends SIGINT at `after` from the start, unless the run has ended by then or has given its outputs, which it
    /// does once all its work is done; tells whether it was sent. The run is held still while that is looked at, so
    /// that it cannot give its outputs and end between the look and the signal: the signal is then heard as the run
    /// goes on.
    bool InterruptAt(Clock::duration after) {
        std::this_thread::sleep_until(m_started + after);
        if (kill(m_pid, SIGSTOP) != 0 || waitpid(m_pid, &m_status, WUNTRACED) != m_pid || !WIFSTOPPED(m_status)) {
            m_ended = true;
            return false;
        }
        std::error_code missing;
        const bool givenOutputs = fs::file_size(m_outputs, missing) > 0 && !missing;
        const bool sent = !givenOutputs && kill(m_pid, SIGINT) == 0;
        kill(m_pid, SIGCONT);
        return sent;
    }

    /// The exit status.
    int Wait() {
        if (!m_ended)
            waitpid(m_pid, &m_status, 0);
        m_ended = true;
        m_took = Clock::now() - m_started;
        return WIFEXITED(m_status) ? WEXITSTATUS(m_status) : 128 + WTERMSIG(m_status);
    }

    Clock::duration Took() const { return m_took; }
    /// Whether the signal ended the process before it had set itself to hear it, which leaves nothing behind either.
    bool EndedBySignal() const { return WIFSIGNALED(m_status); }

private:
    pid_t m_pid = -1;
    int m_status = 0;
    bool m_ended = false;
    String m_outputs;
    Clock::time_point m_started;
    Clock::duration m_took{};
};

/// What a folder holds as others see it: every file, hidden ones and journals too, and every dataset with its rows.
/// The identifiers that name the files of a dataset, new in each run, are left out.
String StateOf(const fs::path& folder) {
    static const std::regex identifier("[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}");
    StringArray lines;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file())
            lines.push_back(std::regex_replace(fs::relative(entry.path(), folder).string(), identifier, "ID"));
    }
    const std::function<void(const String&)> describe = [&](const String& path) {
        for (const String& child : ListChildren(path)) {
            const std::optional<DataElement> element = Describe(child);
            if (!element)
                continue;
            String line = fs::relative(child, folder).string();
            if (element->Is(DatasetKind::FeatureClass) || element->Is(DatasetKind::Table))
                line += Format(" {} rows", OpenTable(child)->Count());
            lines.push_back(line);
            if (element->Is(DatasetKind::FeatureDataset) || child.ends_with(".gpkg") || child.ends_with(".gdb"))
                describe(child);
        }
    };
    describe(fs::absolute(folder).string());
    std::ranges::sort(lines);
    return Join(lines, "\n");
}

class Interruption;

/// A long run of a tool, on data that `prepare` makes in the current folder.
struct LongRun {
    const char* name;
    std::function<void(Interruption&)> prepare;
    StringArray command;
};

/// Asks each long run to stop at several moments of it, each in a folder of its own made as the test's was: a run
/// stops with 130 and leaves the folder as it was, or, asked too late, finishes and says so.
class Interruption : public ToolTest, public testing::WithParamInterface<LongRun> {
public:
    using ToolTest::Run;

    /// Squares of `size` by `size` edges, each side a line of its own: 2 `size` (`size` + 1) lines.
    static void MakeGridOfLines(StringView path, int size) {
        Grid lines;
        for (int i = 0; i <= size; ++i) {
            for (int j = 0; j < size; ++j) {
                lines.push_back({Format("LINESTRING ({} {}, {} {})", j, i, j + 1, i)});
                lines.push_back({Format("LINESTRING ({} {}, {} {})", i, j, i, j + 1)});
            }
        }
        MakeFeatures(path, "", lines);
    }

    /// A star of `vertices` / 2 thin spikes as one ring, one spike in 200 reaching across to the other side, so that
    /// the ring crosses itself everywhere; beside it a square.
    static void MakeCrossingStar(StringView path, int vertices) {
        String star = "POLYGON ((";
        const double turn = 2 * std::numbers::pi / vertices;
        for (int i = 0; i <= vertices; ++i) {
            const int at = i % vertices, across = at % 400 ? at : at + vertices / 2;
            const double radius = at % 2 ? 1500 : 500;
            star += Format("{}{} {}", i ? ", " : "", radius * std::cos(turn * at), radius * std::sin(turn * across));
        }
        MakeFeatures(path, "", {{star + "))"}, {"POLYGON ((2000 0, 2000 100, 2100 100, 2100 0, 2000 0))"}});
    }

    /// Squares of 500 by 500.
    void MakeCells(StringView path) {
        Run("CreateFishnet", {String(path), "0 0", "0 1", "1", "1", "500", "500", "#", "NO_LABELS", "#", "POLYGON"});
    }

    /// Of the squares, with the rule that they must not overlap, in the feature dataset fd of `workspace`.
    void MakeTopology(StringView workspace) {
        if (String(workspace).ends_with(".gdb"))
            Run("CreateFileGDB", {".", String(workspace)});
        Run("CreateFeatureDataset", {String(workspace), "fd", "EPSG:32633"});
        const String dataset = String(workspace) + "/fd";
        MakeCells(dataset + "/cells");
        Run("CreateTopology", {dataset, "topo"});
        Run("AddFeatureClassToTopology", {dataset + "/topo", dataset + "/cells"});
        Run("AddRuleToTopology", {dataset + "/topo", "Must Not Overlap (Area)", dataset + "/cells"});
    }

    /// Two rasters of 3000 by 3000 cells that overlap by a quarter, and t.gpkg, which holds squares.
    void MakeRasters() {
        Run("CreateRandomRaster", {".", "r1.tif", "#", "0 0 3000 3000", "1"});
        Run("CreateRandomRaster", {".", "r2.tif", "#", "1500 1500 4500 4500", "1"});
        MakeFeatures("t.gpkg/squares", "", {{"POLYGON ((0 0, 0 1, 1 1, 1 0, 0 0))"}});
    }
};

TEST_P(Interruption, ARunThatIsAskedToStopStopsAndLeavesNothingOrSaysItCameTooLate) {
    const LongRun& tried = GetParam();
    fs::create_directory("base");
    fs::current_path("base");
    tried.prepare(*this);
    fs::current_path("..");
    const String before = StateOf("base");

    fs::copy("base", "whole", fs::copy_options::recursive);
    CommandRun whole("whole", tried.command);
    ASSERT_EQ(whole.Wait(), 0) << ReadFile("whole.err");
    const String after = StateOf("whole");
    ASSERT_NE(after, before);

    constexpr double c_moments[] = {0.1, 0.35, 0.6, 0.85};
    std::vector<std::thread> runs;
    struct Outcome {
        int status = -1;
        bool sent = false, bySignal = false;
    };
    std::vector<Outcome> outcomes(std::size(c_moments));
    for (size_t at = 0; at < std::size(c_moments); ++at) {
        const String folder = Format("at{}", at);
        fs::copy("base", folder, fs::copy_options::recursive);
        runs.emplace_back([&, at, folder] {
            CommandRun run(folder, tried.command);
            const bool sent =
                run.InterruptAt(std::chrono::duration_cast<Clock::duration>(whole.Took() * c_moments[at]));
            const int status = run.Wait();
            outcomes[at] = {status, sent, run.EndedBySignal()};
        });
    }
    for (std::thread& run : runs)
        run.join();
    for (size_t at = 0; at < std::size(c_moments); ++at) {
        const String folder = Format("at{}", at);
        const String messages = ReadFile(folder + ".err");
        SCOPED_TRACE(Format("asked to stop at {} of the run: {}", c_moments[at], messages));
        const auto [status, sent, bySignal] = outcomes[at];
        if (status == 130) {
            if (!bySignal) {
                EXPECT_THAT(messages, testing::HasSubstr("The run was cancelled."));
            }
            EXPECT_EQ(StateOf(folder), before);
        } else {
            ASSERT_EQ(status, 0);
            if (sent) {
                EXPECT_THAT(messages, testing::HasSubstr("The cancel came too late to take effect"));
            }
            EXPECT_EQ(StateOf(folder), after);
        }
    }
}

using EarlySignal = ToolTest;

TEST_F(EarlySignal, ASignalThatComesBeforeTheScriptIsReadCancelsTheRunInItsWords) {
    int script[2];
    ASSERT_EQ(pipe(script), 0);
    ReplaceFile("early.err", "");
    const pid_t pid = fork();
    if (pid == 0) {
        const int err = open("early.err", O_WRONLY | O_TRUNC);
        dup2(script[0], STDIN_FILENO);
        dup2(err, STDERR_FILENO);
        close(script[1]);
        execl(c_command.c_str(), c_command.c_str(), "run", "-", nullptr);
        _exit(127);
    }
    close(script[0]);
    // The run reads its script once it has started: it is then waiting in read(2) on its standard input.
    const auto readsItsScript = [&] {
        std::ifstream call(Format("/proc/{}/syscall", pid));
        String line;
        return std::getline(call, line) && line.starts_with("0 0x0 ");
    };
    for (int tries = 0; tries < 6000 && !readsItsScript(); ++tries)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(kill(pid, SIGINT), 0);
    const auto kept = std::signal(SIGPIPE, SIG_IGN);
    constexpr StringView c_line = "CreateFileGDB . early.gdb\n";
    EXPECT_GT(write(script[1], c_line.data(), c_line.size()), 0);
    close(script[1]);
    std::signal(SIGPIPE, kept);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 130);
    EXPECT_THAT(ReadFile("early.err"), testing::HasSubstr("The run was cancelled."));
    EXPECT_FALSE(fs::exists("early.gdb"));
}

TEST_F(EarlySignal, ASignalThatComesWhileTheLibrariesLoadCancelsTheRunInItsWords) {
    // As the libraries' initialisers run, and before the loader maps them, when no code of the command has run.
    for (const auto& [variable, library] : {std::pair{"LD_PRELOAD", SIGNAL_AT_LOAD}, {"LD_AUDIT", SIGNAL_IN_LOADER}}) {
        SCOPED_TRACE(variable);
        ReplaceFile("load.err", "");
        const pid_t pid = fork();
        if (pid == 0) {
            const int err = open("load.err", O_WRONLY | O_TRUNC);
            dup2(err, STDERR_FILENO);
            setenv(variable, library, 1);
            execl(c_command.c_str(), c_command.c_str(), "CreateFileGDB", ".", "load.gdb", nullptr);
            _exit(127);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
        EXPECT_EQ(WEXITSTATUS(status), 130);
        EXPECT_THAT(ReadFile("load.err"), testing::HasSubstr("The run was cancelled."));
        EXPECT_FALSE(fs::exists("load.gdb"));
    }
}

void PrintTo(const LongRun& run, std::ostream* out) {
    *out << run.name;
}

}  // namespace

INSTANTIATE_TEST_SUITE_P(
    Tools, Interruption,
    testing::Values(LongRun{"CreateGeometricNetwork",
                            [](Interruption& test) {
                                test.Run("CreateFeatureDataset", {"t.gpkg", "fd", "EPSG:32633"});
                                Interruption::MakeGridOfLines("t.gpkg/fd/g", 250);
                            },
                            {"CreateGeometricNetwork", "t.gpkg/fd", "gn", "g SIMPLE_EDGE NO"}},
                    LongRun{"ValidateTopologyInAGpkg",
                            [](Interruption& test) { test.MakeTopology("t.gpkg"); },
                            {"ValidateTopology", "t.gpkg/fd/topo"}},
                    LongRun{"ValidateTopologyInAGdb",
                            [](Interruption& test) { test.MakeTopology("t.gdb"); },
                            {"ValidateTopology", "t.gdb/fd/topo"}},
                    LongRun{"MosaicToNewRasterIntoAGpkg",
                            [](Interruption& test) { test.MakeRasters(); },
                            {"MosaicToNewRaster", "r1.tif;r2.tif", "t.gpkg", "mos", "#", "32_BIT_FLOAT", "1", "1"}},
                    LongRun{"MosaicToNewRasterIntoATif",
                            [](Interruption& test) { test.MakeRasters(); },
                            {"MosaicToNewRaster", "r1.tif;r2.tif", ".", "mos.tif", "#", "32_BIT_FLOAT", "1", "1"}},
                    LongRun{"SimplifyPolygonOfARingThatCrossesItselfEverywhere",
                            [](Interruption&) { Interruption::MakeCrossingStar("t.gpkg/star", 20000); },
                            {"SimplifyPolygon", "t.gpkg/star", "out.gpkg/star", "POINT_REMOVE", "1 Meters"}},
                    LongRun{"PackageLayer",
                            [](Interruption& test) { test.MakeCells("t.gpkg/cells"); },
                            {"PackageLayer", "t.gpkg/cells", "cells.lpk"}},
                    LongRun{"CopyFeaturesIntoAGpkg",
                            [](Interruption& test) { test.MakeCells("t.gpkg/cells"); },
                            {"CopyFeatures", "t.gpkg/cells", "out.gpkg/cells"}},
                    LongRun{"CopyFeaturesIntoAGdb",
                            [](Interruption& test) {
                                test.MakeCells("t.gpkg/cells");
                                test.Run("CreateFileGDB", {".", "out.gdb"});
                            },
                            {"CopyFeatures", "t.gpkg/cells", "out.gdb/cells"}}),
    [](const testing::TestParamInfo<LongRun>& info) { return String(info.param.name); });

}  // namespace kessaline
