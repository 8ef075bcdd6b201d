#include "platform/directories.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kessaline {
namespace {

namespace fs = std::filesystem;

/// A temporary folder that a killed process left goes when the next is made beside it; one in use stays.
TEST(TemporaryDirectory, TheNextOneSweepsAwayWhatAKilledProcessLeft) {
    const TemporaryDirectory parent;
    const TemporaryDirectory inUse(parent.Path());
    fs::path left;
    if (const pid_t child = fork(); child == 0) {
        // Dies holding its folder, as a killed run does.
        const TemporaryDirectory dying(parent.Path());
        ReplaceFile(dying.Path() / "part", "half");
        ReplaceFile(parent.Path() / "left", dying.Path().string());
        _exit(0);
    } else {
        int status = 0;
        waitpid(child, &status, 0);
    }
    left = ReadFile(parent.Path() / "left");
    ASSERT_TRUE(fs::exists(left / "part"));
    const TemporaryDirectory next(parent.Path());
    EXPECT_FALSE(fs::exists(left));
    EXPECT_TRUE(fs::exists(inUse.Path()));
    EXPECT_TRUE(fs::exists(next.Path()));
}

}  // namespace
}  // namespace kessaline
