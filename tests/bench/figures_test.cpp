#include <cstring>

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "measurement.h"
#include "platform/directories.h"
#include "server_memory.h"

namespace kessaline::bench {
namespace {

constexpr double c_kibPerMib = 1024;

/// A process that holds `own` MiB of its own at its peak, beside `shared` MiB that it shares.
ServerProcess Served(int64_t forked, int64_t ended, double own, double shared) {
    return {forked, ended, (own + shared) * c_kibPerMib, shared * c_kibPerMib};
}

TEST(ServerMemory, CountsWhatProcessesHeldAtOnceAndWhatTheyShareOnce) {
    struct Case {
        const char* what;
        std::vector<ServerProcess> processes;
        double mebibytes;
    };
    const Case cases[] = {
        {"no process", {}, 0},
        {"one process, its whole peak", {Served(0, 10, 30, 20)}, 50},
        {"side by side, their own memory added", {Served(0, 10, 30, 20), Served(5, 15, 10, 20)}, 60},
        {"one forked as the other ends, the larger", {Served(0, 10, 30, 20), Served(10, 20, 10, 20)}, 50},
        {"one after another, the larger", {Served(20, 30, 10, 20), Served(0, 10, 30, 20)}, 50},
        {"what they share, the most that one mapped", {Served(0, 10, 30, 20), Served(5, 15, 10, 40)}, 80},
        {"a leader and two workers, then a larger backend alone",
         {Served(0, 100, 40, 60), Served(10, 90, 20, 60), Served(10, 80, 20, 60), Served(100, 200, 70, 60)},
         140},
        {"a peak below what it maps shared, nothing of its own", {Served(0, 10, 30, 20), {0, 10, 1024, 40960}}, 70},
    };
    for (const Case& tried : cases)
        EXPECT_DOUBLE_EQ(MebibytesAtOnce(tried.processes), tried.mebibytes) << tried.what;
}

TEST(ServerMemory, ReadsTheLinesOfTheProcessesForkedSinceTheRunBegan) {
    const std::vector<ServerProcess> processes = ServerProcessesIn("11 100 900 5000 3000 1000 1250000\n"
                                                                   "12 50 150 7000 3000 1000 900000\n"
                                                                   "13 200 300 6000\n"
                                                                   "14 200 400 9000 2500 500 500000\n",
                                                                   100);
    ASSERT_EQ(processes.size(), 2);
    EXPECT_EQ(processes[0].forked, 100);
    EXPECT_EQ(processes[0].ended, 900);
    EXPECT_EQ(processes[0].peakKiB, 5000);
    EXPECT_EQ(processes[0].sharedKiB, 4000);
    EXPECT_EQ(processes[0].cpuSeconds, 1.25);
    EXPECT_EQ(processes[1].sharedKiB, 3000);
    // All that each used, the one forked before the run left out.
    EXPECT_DOUBLE_EQ(CpuSecondsOf(processes), 1.75);
    EXPECT_THROW(ServerProcessesIn("11 100 900 -1 3000 1000 0\n", 0), std::exception);
    EXPECT_THROW(ServerProcessesIn("11 100 900 5000 3000 1000 -1\n", 0), std::exception);
}

long long KiBOfStatus(const char* name) {
    const String status = ReadFile("/proc/self/status");
    const size_t at = status.find(Format("\n{}:", name));
    return at == String::npos ? -1 : std::atoll(status.c_str() + at + std::strlen(name) + 2);
}

/// Processor time that this process has used, in seconds.
double CpuSecondsUsed() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

/// The processor time that the first child of `ServeOneAfterAnother` uses, in seconds, and the second none.
constexpr double c_firstChildsCpu = 0.2;

/// Of the process that loads the server's library: forks one child that holds `first` MiB of its own and uses
/// `c_firstChildsCpu` of the processor, and then, once that has ended, another that holds `second`, each touching all
/// of `shared` MiB that they share.
[[noreturn]] void ServeOneAfterAnother(const String& peaks, int first, int second, int shared) {
    setenv("KESSALINE_SERVER_PEAKS", peaks.c_str(), 1);
    if (!dlopen(KESSALINE_PROCESS_PEAKS, RTLD_NOW))
        _exit(10);
    const size_t sharedBytes = static_cast<size_t>(shared) << 20;
    void* common = mmap(nullptr, sharedBytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (common == MAP_FAILED)
        _exit(11);
    std::memset(common, 1, sharedBytes);
    for (const int own : {first, second}) {
        const pid_t child = fork();
        if (child == 0) {
            const size_t bytes = static_cast<size_t>(own) << 20;
            void* mine = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            if (mine == MAP_FAILED)
                _exit(12);
            std::memset(mine, 2, bytes);
            volatile char sum = 0;
            for (size_t at = 0; at < sharedBytes; at += 4096)
                sum = static_cast<char>(sum + static_cast<const char*>(common)[at]);
            while (own == first && CpuSecondsUsed() < c_firstChildsCpu)
                sum = static_cast<char>(sum + 1);
            // As a server's process ends, through exit, which runs the library's handler.
            exit(0);
        }
        int status = 0;
        if (child < 0 || waitpid(child, &status, 0) != child || status != 0)
            _exit(13);
    }
    _exit(0);
}

TEST(ServerMemory, TheServersLibraryTellsTheMemoryOfEachProcessAsItEnds) {
    const TemporaryDirectory folder;
    const String peaks = folder / "process-peaks";
    // What a child starts with of its parent's, which it counts as its own.
    const double inherited = static_cast<double>(KiBOfStatus("RssAnon")) / c_kibPerMib;
    constexpr int c_first = 48, c_second = 16, c_shared = 32, c_slack = 6;
    const pid_t server = fork();
    ASSERT_GE(server, 0);
    if (server == 0)
        ServeOneAfterAnother(peaks, c_first, c_second, c_shared);
    int status = 0;
    ASSERT_EQ(waitpid(server, &status, 0), server);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

    // The process that loaded it, which forked the others, writes no line of its own.
    const std::vector<ServerProcess> processes = ServerProcessesIn(ReadFile(peaks), 0);
    ASSERT_EQ(processes.size(), 2);
    for (size_t i = 0; i < 2; ++i) {
        const ServerProcess& process = processes[i];
        const double own = (process.peakKiB - process.sharedKiB) / c_kibPerMib;
        const int expected = i == 0 ? c_first : c_second;
        EXPECT_GE(own, expected) << i;
        EXPECT_LE(own, expected + inherited + c_slack) << i;
        EXPECT_GE(process.sharedKiB / c_kibPerMib, c_shared) << i;
        EXPECT_LT(process.forked, process.ended) << i;
    }
    // Its own time, not its parent's: the second child used next to none.
    EXPECT_GE(processes[0].cpuSeconds, c_firstChildsCpu);
    EXPECT_LT(processes[0].cpuSeconds, c_firstChildsCpu + 0.15);
    EXPECT_LT(processes[1].cpuSeconds, 0.1);
    EXPECT_LT(processes[0].ended, processes[1].forked);
    // The first alone at its peak, with what both share counted once.
    const double atOnce = MebibytesAtOnce(processes);
    EXPECT_GE(atOnce, c_first + c_shared);
    EXPECT_LE(atOnce, c_first + inherited + processes[0].sharedKiB / c_kibPerMib + c_slack);
}

TEST(Verdicts, AFigureIsMarkedWhereItMissesItsLimit) {
    EXPECT_EQ(Judged("0.40", 0.40, 0.5), "0.40 (0.5)");
    EXPECT_EQ(Judged("0.50", 0.5, 0.5), "0.50 (0.5)");
    EXPECT_EQ(Judged("0.60", 0.6, 0.5), "**0.60 (0.5) MISS**");
    EXPECT_EQ(Judged("9.00", 9, 0), "9.00");
}

TEST(Verdicts, MemoryIsJudgedOnTheCommandAndItsServerTogether) {
    struct Case {
        const char* what;
        Limits limits;
        double command, server, scale;
        const char* cell;
    };
    const Case cases[] = {
        {"within", {.mebibytes = 100}, 60, 0, 1, "60 (100)"},
        {"over", {.mebibytes = 100}, 120, 0, 1, "**120 (100) MISS**"},
        {"the command within, with its server over", {.mebibytes = 100}, 60, 50, 1, "**110 (60 + 50) (100) MISS**"},
        {"with its server, within", {.mebibytes = 100}, 40, 50, 1, "90 (40 + 50) (100)"},
        {"the change kept to its commit comes on top",
         {.mebibytes = 100, .keepsItsChange = true},
         300,
         0,
         1,
         "300 (356)"},
        {"no limit", {}, 900, 0, 1, "900"},
        {"at ten times, a limit only of streaming", {.mebibytes = 100}, 500, 0, 10, "500"},
        {"at ten times, streaming", {.mebibytes = 100, .streams = true}, 500, 0, 10, "**500 (100) MISS**"},
        {"below one, the limit of one", {.mebibytes = 100}, 120, 0, 0.1, "**120 (100) MISS**"},
    };
    for (const Case& tried : cases) {
        const Measurement measured{.mebibytes = tried.command, .serverMebibytes = tried.server};
        EXPECT_EQ(JudgedMemory(tried.limits, measured, tried.scale), tried.cell) << tried.what;
    }
}

TEST(Verdicts, ProcessorTimeIsTheCommandsAndItsServersTogether) {
    EXPECT_EQ(CpuFigure({.cpuSeconds = 1.234}), "1.23");
    // A run that used the server: both parts, also where the server's processes used next to no time.
    EXPECT_EQ(CpuFigure({.cpuSeconds = 0.02, .serverMebibytes = 80, .serverCpuSeconds = 1.9}), "1.92 (0.02 + 1.90)");
    EXPECT_EQ(CpuFigure({.cpuSeconds = 0.3, .serverMebibytes = 40}), "0.30 (0.30 + 0.00)");
}

TEST(Verdicts, TimeIsHeldToTheStricterOfItsLimitAndItsRivals) {
    EXPECT_EQ(TimeLimit({.units = 0.25}, 0, 1), 0.25);
    EXPECT_EQ(TimeLimit({}, 0, 1), 0);
    // 0.4 times a rival of 0.5 s, in units of 0.8 s.
    EXPECT_DOUBLE_EQ(TimeLimit({.timesRival = 0.4, .rival = "r"}, 0.5, 0.8), 0.25);
    EXPECT_DOUBLE_EQ(TimeLimit({.units = 0.2, .timesRival = 0.4, .rival = "r"}, 0.5, 0.8), 0.2);
    EXPECT_DOUBLE_EQ(TimeLimit({.units = 0.3, .timesRival = 0.4, .rival = "r"}, 0.5, 0.8), 0.25);
}

TEST(Verdicts, TheBestRunIsTheFastestWithTheMemoryOfTheRunThatHeldTheMost) {
    Measurement best{.seconds = std::numeric_limits<double>::infinity()};
    for (const Measurement& run :
         {Measurement{.seconds = 1.0, .cpuSeconds = 3, .mebibytes = 50},
          Measurement{.seconds = 0.8, .cpuSeconds = 2, .mebibytes = 40, .serverCpuSeconds = 5},
          Measurement{.seconds = 0.9, .cpuSeconds = 4, .mebibytes = 30, .serverMebibytes = 30, .serverCpuSeconds = 6}})
        best = BestOf(best, run);
    EXPECT_EQ(best.seconds, 0.8);
    // The time of the fastest run, its command's and its server's.
    EXPECT_EQ(best.cpuSeconds, 2);
    EXPECT_EQ(best.serverCpuSeconds, 5);
    // Both parts from the one run, not the most of each from different runs.
    EXPECT_EQ(best.mebibytes, 30);
    EXPECT_EQ(best.serverMebibytes, 30);
}

}  // namespace
}  // namespace kessaline::bench
