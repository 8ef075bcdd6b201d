/*
 * Builds zip packages member by member and checks what unpacking, packing and saving them leave on
 * disk. Tests unpack into a nested folder of the sandbox and then list everything but the package,
 * so a refused package is seen to leave nothing behind.
 */
#include "host/data/versioning/message_package.h"

#include <filesystem>

#include <sys/stat.h>

#include "host/data/files/zip_maker.h"
#include "support/isolation.h"

namespace kessaline {
namespace {

namespace fs = std::filesystem;

class MessagePackage : public testing::Test {
protected:
    // Unpacking happens two folders deep, so that an entry climbing by one or two levels would
    // still land in the sandbox, where Files() finds it.
    MessagePackage() { fs::create_directories(m_sandbox / "inside/deeper"); }

    /// Everything that lies in the sandbox, but for the package.
    static std::vector<String> Files() {
        std::vector<String> found;
        for (const fs::directory_entry& each : fs::recursive_directory_iterator(fs::current_path())) {
            if (each.path().filename() != "package.zip")
                found.push_back(fs::relative(each.path()).generic_string());
        }
        // Directories are walked in no set order, so the list is sorted before it is compared.
        std::ranges::sort(found);
        return found;
    }

    Sandbox m_sandbox;
};

TEST_F(MessagePackage, AnEntryNeverLandsOutsideItsFolder) {
    // The cases climb with "..", also from within a folder entry, or use absolute paths, drive
    // letters, backslashes and symbolic links. In the last one a link is made first and then
    // written through as if it were a folder.
    const std::vector<std::vector<Member>> hostile = {
        {{"../escaped.xml", "x"}},
        {{"../../escaped.xml", "x"}},
        {{"changes.gdb/", ""}, {"changes.gdb/../../escaped", "x"}},
        {{"changes.gdb/", ""}, {"changes.gdb/a/../../../escaped", "x"}},
        {{"/tmp/escaped.xml", "x"}},
        {{"C:/escaped.xml", "x"}},
        {{"c:escaped.xml", "x"}},
        {{"..\\escaped.xml", "x"}},
        {{"changes.gdb\\..\\..\\escaped", "x"}},
        {{"escaped.xml", "/etc/passwd", S_IFLNK}},
        {{"changes.gdb/", ""}, {"changes.gdb/a", "../../escaped", S_IFLNK}, {"changes.gdb/a/b", "x"}},
    };
    for (const std::vector<Member>& members : hostile) {
        MakeZip(m_sandbox / "package.zip", members);
        EXPECT_THROW(UnpackMessage(m_sandbox / "package.zip", m_sandbox / "inside/deeper"), Error)
            << members.back().name;
        EXPECT_EQ(Files(), (std::vector<String>{"inside", "inside/deeper"})) << members.back().name;
    }
}

TEST_F(MessagePackage, OneMessagePerPackage) {
    // In turn: no message, two files, a plain folder around a file, two .gdb folders, and one name
    // used for both a file and a folder.
    const std::vector<std::vector<Member>> several = {
        {},
        {{"one.xml", "1"}, {"two.xml", "2"}},
        {{"folder/", ""}, {"folder/one.xml", "1"}},
        {{"changes.gdb/", ""}, {"changes.gdb/a", "1"}, {"other.gdb/", ""}},
        {{"changes.gdb", "a file named like a folder"}, {"changes.gdb/a", "1"}},
    };
    for (const std::vector<Member>& members : several) {
        MakeZip(m_sandbox / "package.zip", members);
        EXPECT_THROW(UnpackMessage(m_sandbox / "package.zip", m_sandbox / "inside/deeper"), Error);
        EXPECT_EQ(Files(), (std::vector<String>{"inside", "inside/deeper"}));
    }

    // No entry is given for the folder changes.gdb/a, so unpacking has to make it for the file b.
    MakeZip(m_sandbox / "package.zip", {{"changes.gdb/", ""}, {"changes.gdb/a/b", "1"}, {"changes.gdb/c", "2"}});
    EXPECT_EQ(UnpackMessage(m_sandbox / "package.zip", m_sandbox / "inside/deeper"),
              m_sandbox / "inside/deeper/changes.gdb");
    EXPECT_EQ(ReadFile(m_sandbox / "inside/deeper/changes.gdb/a/b"), "1");
}

TEST_F(MessagePackage, NoScratchIsLeft) {
    // The folder "old" must be gone after saving: the new message replaces what was there and is
    // not merged into it.
    fs::create_directories("out.gdb/old");
    fs::create_directories("source.gdb/inner");
    ReplaceFile("source.gdb/inner/rows", "rows");
    PackMessage(m_sandbox / "source.gdb", m_sandbox / "package.zip");
    EXPECT_TRUE(IsMessagePackage(m_sandbox / "package.zip"));
    fs::remove_all("source.gdb");
    // The message takes the place of what was there, and nothing else stays behind.
    SavePackagedMessage(m_sandbox / "package.zip", m_sandbox / "out.gdb");
    EXPECT_EQ(Files(),
              (std::vector<String>{"inside", "inside/deeper", "out.gdb", "out.gdb/inner", "out.gdb/inner/rows"}));
    // A save that fails must leave the earlier out.gdb as it was.
    MakeZip(m_sandbox / "package.zip", {{"../escaped.xml", "x"}});
    EXPECT_THROW(SavePackagedMessage(m_sandbox / "package.zip", m_sandbox / "out.gdb"), Error);
    EXPECT_EQ(Files(),
              (std::vector<String>{"inside", "inside/deeper", "out.gdb", "out.gdb/inner", "out.gdb/inner/rows"}));
    ReplaceFile("plain.xml", "<x/>");
    EXPECT_FALSE(IsMessagePackage(m_sandbox / "plain.xml"));
}

}  // namespace
}  // namespace kessaline
