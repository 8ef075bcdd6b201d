/*
 * Checks the making and sweeping of temporary folders with a forked child, and the search for the
 * documents folder with a changed environment. Both tests work inside a TemporaryDirectory of
 * their own, so neither depends on what the machine's real folders hold.
 */
#include "platform/directories.h"

#include <optional>
#include <string>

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
        // The child's memory is its own after the fork, so the path of its folder reaches the
        // parent process through a file.
        ReplaceFile(parent.Path() / "left", dying.Path().string());
        // _exit runs no destructors, so the folder of `dying` stays on disk although the process
        // is gone.
        _exit(0);
    } else {
        int status = 0;
        // Until the child has ended, its folder counts as in use and the file `left` may not be
        // written yet.
        waitpid(child, &status, 0);
    }
    left = ReadFile(parent.Path() / "left");
    ASSERT_TRUE(fs::exists(left / "part"));
    const TemporaryDirectory next(parent.Path());
    EXPECT_FALSE(fs::exists(left));
    EXPECT_TRUE(fs::exists(inUse.Path()));
    EXPECT_TRUE(fs::exists(next.Path()));
}

/// The documents folder is found as other programs find it: user-dirs.dirs first, then the variable, then ~/Documents.
TEST(UserDocumentsDirectory, ComesFromUserDirsThenTheVariableThenHome) {
    const TemporaryDirectory home;
    const auto set = [](const char* name, const char* value) {
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    };
    // Copies the value, since a later setenv may invalidate what getenv points to, and keeps an
    // unset variable apart from an empty one, so that each can be put back as it was.
    const auto keep = [](const char* name) {
        const char* value = std::getenv(name);
        return value ? std::optional<std::string>(value) : std::nullopt;
    };
    const auto oldHome = keep("HOME"), oldConfig = keep("XDG_CONFIG_HOME"), oldDocuments = keep("XDG_DOCUMENTS_DIR");
    set("HOME", home.Path().c_str());
    set("XDG_CONFIG_HOME", nullptr);
    set("XDG_DOCUMENTS_DIR", nullptr);
    EXPECT_EQ(UserDocumentsDirectory(), home.Path() / "Documents");
    set("XDG_DOCUMENTS_DIR", "/srv/papers");
    EXPECT_EQ(UserDocumentsDirectory(), fs::path("/srv/papers"));
    fs::create_directories(home.Path() / ".config");
    ReplaceFile(home.Path() / ".config" / "user-dirs.dirs",
                "# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
                "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n");
    // The variable still says /srv/papers here, so this shows that the file goes before it.
    EXPECT_EQ(UserDocumentsDirectory(), home.Path() / "Dokumente");
    set("XDG_CONFIG_HOME", (home.Path() / "elsewhere").c_str());
    // The folder `elsewhere` does not exist, so no user-dirs.dirs is found there, the one in
    // ~/.config is passed over, and the variable counts again.
    EXPECT_EQ(UserDocumentsDirectory(), fs::path("/srv/papers")) << "user-dirs.dirs lies under XDG_CONFIG_HOME";
    set("HOME", oldHome ? oldHome->c_str() : nullptr);
    set("XDG_CONFIG_HOME", oldConfig ? oldConfig->c_str() : nullptr);
    set("XDG_DOCUMENTS_DIR", oldDocuments ? oldDocuments->c_str() : nullptr);
}

}  // namespace
}  // namespace kessaline
