#include "host/data/run_facts.h"

#include <thread>

#include <fcntl.h>
#include <sys/stat.h>

#include "host/data/catalog.h"
#include "host/data/dataset_location.h"
#include "support/isolation.h"

namespace kessaline {
namespace {

namespace fs = std::filesystem;

constexpr StringView c_collection =
    R"({"type": "FeatureCollection", "features": [{"type": "Feature", "properties": {"n": 1},
"geometry": {"type": "Point", "coordinates": [0, 0]}}]})";

/// Text of the length of `text` that no driver reads.
String NoFormatLike(StringView text) {
    return String(text.size(), 'x');
}

/// Writes `content` at `path` with the times of change that the file had, as a program that keeps them would.
void RewriteKeepingTimes(const String& path, StringView content) {
    struct stat before {};
    ASSERT_EQ(stat(path.c_str(), &before), 0);
    {
        std::FILE* file = std::fopen(path.c_str(), "r+");
        ASSERT_TRUE(file);
        std::fwrite(content.data(), 1, content.size(), file);
        std::fclose(file);
    }
    const timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

/// Waits until a change of `path` would show in its times of change: the answers about one changed within the tick
/// of the clock that stamps them are not kept.
void WaitTillChangesShow(const String& path) {
    struct stat status {};
    ASSERT_EQ(stat(path.c_str(), &status), 0);
    for (timespec now{};
         clock_gettime(CLOCK_REALTIME_COARSE, &now) == 0 &&
         std::pair(now.tv_sec, now.tv_nsec) <= std::pair(status.st_ctim.tv_sec, status.st_ctim.tv_nsec);)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

TEST(RunFacts, AFileIsAskedAboutOnceWhileItStaysAsItIsAndOnlyInItsRun) {
    const Sandbox sandbox;
    ReplaceFile("a.json", c_collection);
    int asked = 0;
    const auto ask = [&] {
        ++asked;
        return true;
    };
    // How many questions have been asked once `a.json` has been asked about again.
    const auto askedOfA = [&] {
        AskOfFile("a.json", PathQuestion::ReadAsVectorByGdal, ask);
        return asked;
    };
    WaitTillChangesShow("a.json");
    // Without facts held every question is asked; where nothing is there, none is.
    EXPECT_TRUE(AskOfFile("a.json", PathQuestion::ReadAsVectorByGdal, ask));
    EXPECT_TRUE(AskOfFile("a.json", PathQuestion::ReadAsVectorByGdal, ask));
    EXPECT_FALSE(AskOfFile("none.json", PathQuestion::ReadAsVectorByGdal, ask));
    fs::create_directory("folder.json");
    EXPECT_FALSE(AskOfFile("folder.json", PathQuestion::ReadAsVectorByGdal, ask));
    EXPECT_EQ(asked, 2);

    RunFacts run;
    int seen = 0;
    {
        const RunFacts::Held held(run);
        for (int time = 0; time < 3; ++time)
            EXPECT_TRUE(AskOfFile("a.json", PathQuestion::ReadAsVectorByGdal, ask));
        EXPECT_EQ(asked, 3);
        // Written to by the run, even to the same size with its times put back: asked again.
        RewriteKeepingTimes("a.json", NoFormatLike(c_collection));
        EXPECT_EQ(askedOfA(), 4);
        // Replaced by another file.
        ReplaceFile("b.json", c_collection);
        fs::rename("b.json", "a.json");
        EXPECT_EQ(askedOfA(), 5);
        // Asked again while the change might not show in its times yet, and kept once it would.
        WaitTillChangesShow("a.json");
        seen = askedOfA();
        EXPECT_EQ(askedOfA(), seen);
        {
            // A tool that another runs learns for itself.
            RunFacts inner;
            const RunFacts::Held innerHeld(inner);
            EXPECT_EQ(askedOfA(), seen + 1);
        }
        EXPECT_EQ(askedOfA(), seen + 1);
    }
    // The next run asks again.
    RunFacts next;
    const RunFacts::Held held(next);
    EXPECT_EQ(askedOfA(), seen + 2);
}

TEST(RunFacts, WhatARunKnowsOfAFileByItsContentIsWhatItWouldBeToldAnew) {
    const Sandbox sandbox;
    const auto isContainer = [](const String& path) { return ContainerFactory(path) != nullptr; };
    ReplaceFile("points.json", c_collection);
    ReplaceFile("settings.json", NoFormatLike(c_collection));
    ReplaceFile("points.txt", c_collection);
    ReplaceFile("points.dat", c_collection);
    ReplaceFile("notes.xml", "<notes/>");
    const StringArray files = {"points.json", "settings.json", "points.txt", "points.dat", "notes.xml"};
    fs::create_directory("folder");
    ReplaceFile("folder/a.csv", "n\n1\n");
    const StringArray listed = ListChildren("folder");
    for (const String& path : files)
        WaitTillChangesShow(path);
    WaitTillChangesShow("folder");
    std::vector<bool> anew;
    for (const String& file : files)
        anew.push_back(isContainer(file));
    EXPECT_EQ(anew, (std::vector<bool>{true, false, true, true, false}));

    RunFacts run;
    const RunFacts::Held held(run);
    for (int time = 0; time < 2; ++time) {
        for (size_t i = 0; i < files.size(); ++i)
            EXPECT_EQ(isContainer(files[i]), anew[i]) << files[i];
    }
    // The run writes one file in place of another kind, to the same size and with the same times.
    RewriteKeepingTimes("points.json", NoFormatLike(c_collection));
    RewriteKeepingTimes("settings.json", c_collection);
    EXPECT_FALSE(isContainer("points.json"));
    EXPECT_TRUE(isContainer("settings.json"));
    fs::remove("points.txt");
    EXPECT_FALSE(isContainer("points.txt"));

    // A folder's entries, as the run changes them.
    EXPECT_EQ(ListChildren("folder"), listed);
    EXPECT_EQ(ListChildren("folder"), listed);
    ReplaceFile("folder/b.csv", "n\n1\n");
    EXPECT_EQ(ListChildren("folder").size(), 2);
    fs::remove("folder/a.csv");
    fs::remove("folder/b.csv");
    EXPECT_TRUE(ListChildren("folder").empty());
}

}  // namespace
}  // namespace kessaline
