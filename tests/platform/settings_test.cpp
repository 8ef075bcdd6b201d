/*
 * Checks the settings both as an object in memory and as a JSON file on disk. The tests that touch
 * the file hold a Sandbox and reach it through ReadSetting and Settings::Edit; the others need
 * neither.
 */
#include "platform/settings.h"

#include <thread>

#include <gmock/gmock.h>

#include "support/isolation.h"

namespace kessaline {
namespace {

constexpr Settings::Root c_user = Settings::Root::CurrentUser;

// Goes round Settings, so that a test can put text on disk that Settings itself refuses.
void WriteByHand(StringView text) {
    std::filesystem::create_directories(UserConfigDirectory());
    ReplaceFile(Settings::FileOf(c_user), text);
}

TEST(Settings, ValuesAreReadWithoutRegardToCase) {
    const Sandbox sandbox;
    EXPECT_TRUE(ReadSetting("Software\\KAVO\\Engine", "TopLevel").IsNull());
    WriteByHand(R"({"Software\\KAVO\\Engine": {"TopLevel": 3, "Factor": 0.5, "Field": "X", "Allow": true}})");
    for (const auto& [name, text] : {std::pair{"toplevel", "3"}, {"Factor", "0.5"}, {"FIELD", "X"}, {"Allow", "1"}})
        EXPECT_EQ(ReadSetting("SOFTWARE\\kavo\\Engine", name).ToText(), text);
}

TEST(Settings, AMalformedFileIsReportedAndNeverOverwritten) {
    const Sandbox sandbox;
    // In turn: text that breaks off, a list at the top, a key that is no object, and a value that
    // is a list.
    for (StringView text : {"{", "[1]", R"({"key": 1})", R"({"key": {"name": []}})"}) {
        WriteByHand(text);
        const Message failure = FailureOf([] { Settings::Edit(c_user, [](Settings& s) { s.CreateKey("new"); }); });
        EXPECT_THAT(failure.text, testing::HasSubstr("settings.json is malformed"));
        EXPECT_EQ(ReadFile(Settings::FileOf(c_user)), text);
    }
}

TEST(Settings, DeletingAKeySparesKeysThatOnlyBeginAlike) {
    Settings settings;
    for (StringView key : {"a\\b\\c", "a\\b.1", "a\\bc", "a\\B\\d\\e"})
        settings.CreateKey(key);
    // Takes a\B\d\e too, as case does not count, but spares a\b.1 and a\bc: only a backslash ends
    // a key's name.
    EXPECT_TRUE(settings.DeleteKeyRecursive("A\\b"));
    EXPECT_FALSE(settings.DeleteKeyRecursive("a\\b"));
    EXPECT_FALSE(settings.HasKey("a\\b\\d"));
    EXPECT_TRUE(settings.HasKey("a\\b.1") && settings.HasKey("a\\bc") && settings.HasKey("a"));
}

TEST(Settings, ConcurrentEditsLoseNothing) {
    const Sandbox sandbox;
    // Reads, then writes one more, with a missing value counting as 0. If two edits both read 3,
    // both would write 4 and the sum would fall short of 8.
    const auto increment = [](Settings& s) { s.SetValue("key", "n", s.Value("key", "n").ToInteger().value_or(0) + 1); };
    {
        // The closing brace joins the threads, so the value is read after the last edit.
        std::vector<std::jthread> writers;
        for (int i = 0; i < 8; ++i)
            writers.emplace_back([&] { Settings::Edit(c_user, increment); });
    }
    EXPECT_EQ(ReadSetting("key", "n").ToInteger(), 8);
}

TEST(Settings, OnlyOurOwnPathsAreMappedToAnInstallation) {
    // The installation's name goes in right after KAVO, and the rest keeps its spelling. A path
    // that already has it, in whatever case, stays as it is, as does KAVOS, which only begins
    // alike.
    const StringView cases[][2] = {
        {"software\\kavo\\Tools", "software\\kavo\\v2\\Tools"},
        {"\\SOFTWARE\\KAVO", "\\SOFTWARE\\KAVO\\v2"},
        {"SOFTWARE\\KAVO\\V2\\Tools", "SOFTWARE\\KAVO\\V2\\Tools"},
        {"SOFTWARE\\KAVOS\\Tools", "SOFTWARE\\KAVOS\\Tools"},
    };
    for (const auto& [path, mapped] : cases) {
        EXPECT_EQ(MapRegistryPathToInstallation(path, "v2"), mapped);
        EXPECT_EQ(MapRegistryPathToInstallation(path, ""), path);
    }
}

}  // namespace
}  // namespace kessaline
