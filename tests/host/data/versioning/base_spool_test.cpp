#include "host/data/versioning/base_spool.h"

#include <gmock/gmock.h>

#include "platform/error.h"
#include "support/tight_disk.h"

namespace kessaline::replication {
namespace {

TEST(BaseSpool, NamesWhyTheDiskTookNoMoreOfTheMergeBase) {
    // The spool writes whole blocks as it fills, so the file reaches the limit exactly and only the last of its
    // bytes, flushed as the entries are read back, lies beyond it.
    constexpr uint64_t limit = uint64_t{1} << 20;
    const TightDisk disk(limit);
    BaseSpool spool("points");
    uint64_t size = 0;
    for (uint32_t entry = 0; size < limit + 1; ++entry) {
        const uint64_t length = std::min<uint64_t>(1000, limit + 1 - size);
        spool.Add(Format("{{{:08X}-0000-4000-8000-000000000000}}", entry), String(length, 'x'));
        size += length;
    }
    try {
        spool.Replay([](const std::shared_ptr<const NewBase>&) {});
        FAIL() << "the merge base was read back whole";
    } catch (const Error& error) {
        EXPECT_THAT(error.what(), testing::HasSubstr(": File too large.")) << error.what();
    }
}

}  // namespace
}  // namespace kessaline::replication
