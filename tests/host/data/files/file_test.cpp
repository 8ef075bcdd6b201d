#include "host/data/files/file.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/isolation.h"

namespace kessaline {
namespace {

TEST(FileLock, IsTakenOnceAndAFileThatCannotBeLockedIsAnErrorNotALock) {
    const Sandbox sandbox;
    File first("held", File::Mode::Create), second("held", File::Mode::Read);
    EXPECT_TRUE(first.TryLock());
    EXPECT_FALSE(second.TryLock());
    // A file that is no longer open cannot be locked: that is no lock taken, and says why.
    File moved = std::move(second);
    try {
        std::ignore = second.TryLock();
        ADD_FAILURE() << "a closed file was taken to be locked";
    } catch (const Error& error) {
        EXPECT_THAT(error.what(), testing::HasSubstr("Cannot lock"));
    }
    EXPECT_THROW(std::ignore = second.Lock(), Error);
    first = File();
    EXPECT_TRUE(moved.TryLock());
}

}  // namespace
}  // namespace kessaline
