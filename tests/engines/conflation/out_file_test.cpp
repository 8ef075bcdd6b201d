/*
 * Checks an output file that is emptied or created on opening, is held by one writer at a time,
 * and drops writes when it could not be opened.
 */
#include "engines/conflation/out_file.h"

#include <fstream>

#include <gtest/gtest.h>

#include "support/isolation.h"

namespace kessaline::conflation {
namespace {

std::string Contents(const std::filesystem::path& path) {
    // Binary mode keeps line ends from being translated, so the bytes are compared as written.
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), {}};
}

TEST(COutFile, EmptiedOrMade) {
    Sandbox sandbox;
    const std::filesystem::path path = std::filesystem::path(sandbox / "report.txt");
    // The temporary stream closes at the end of this statement, so the old text is on disk before
    // the file is opened again.
    std::ofstream(path) << "old text";
    {
        COutFile file(path);
        EXPECT_TRUE(file.IsOpen());
    }
    EXPECT_EQ(Contents(path), "");
    COutFile nowhere(std::filesystem::path(sandbox / "missing/report.txt"));
    EXPECT_FALSE(nowhere.IsOpen());
    nowhere.Write("lost");
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(sandbox / "missing")));
}

TEST(COutFile, HeldAloneAndBytesAsGiven) {
    Sandbox sandbox;
    const std::filesystem::path path = std::filesystem::path(sandbox / "report.txt");
    {
        COutFile file(path);
        file.Write("ab");
        file.Write("");
        file.Write("cd, Straße\n");
        // The first object is still open, so this one gets no access and its "xx" never arrives.
        COutFile second(path);
        EXPECT_FALSE(second.IsOpen());
        second.Write("xx");
    }
    EXPECT_EQ(Contents(path), "abcd, Straße\n");
}

}  // namespace
}  // namespace kessaline::conflation
