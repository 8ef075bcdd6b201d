#include "host/data/versioning/replica_messages.h"

#include <filesystem>

#include "support/isolation.h"

namespace kessaline {
namespace {

namespace fs = std::filesystem;

/// A message of data changes whose generations are `generation` and whose one change sets "amount" to `amount`.
ReplicaMessage Changes(int64_t generation, StringView amount) {
    return {.kind = "DataChanges",
            .replica = "field",
            .guid = "{5D1C7A2E-0B7F-4C3E-9A51-3F0E2B6C8D41}",
            .sender = "parent",
            .target = "child",
            .first = generation,
            .last = generation,
            .datasets = {{.name = "points",
                          .changes = {{.kind = ChangeKind::Update,
                                       .globalId = "{0000900A-2967-41A4-85AE-CAFC4EF466E5}",
                                       .fields = {{.name = "amount", .value = String(amount)}}}}}}};
}

String AmountOf(const ReplicaMessage& message) {
    return *message.datasets.at(0).changes.at(0).fields.at(0).value;
}

TEST(ReplicaMessages, AMessageLookedAtIsReadAsItsFileHoldsItWhenItIsReadForGood) {
    const Sandbox sandbox;
    const String path = sandbox / "changes.xml", other = sandbox / "other.xml";
    WriteReplicaMessage(Changes(1, "1.5"), path);
    WriteReplicaMessage(Changes(2, "2.5"), other);

    // Unchanged, the look's message is the one read.
    EXPECT_EQ(AmountOf(*LookAtReplicaMessage(path)), "1.5");
    EXPECT_EQ(AmountOf(*LookAtReplicaMessage(path)), "1.5");
    const ReplicaMessage read = ReadReplicaMessage(path);
    EXPECT_EQ(read.last, 1);
    EXPECT_EQ(AmountOf(read), "1.5");
    EXPECT_EQ(AmountOf(ReadReplicaMessage(path)), "1.5");

    // Written anew, or copied over in place, the file is read again.
    EXPECT_EQ(AmountOf(*LookAtReplicaMessage(path)), "1.5");
    WriteReplicaMessage(Changes(3, "3.5"), path);
    EXPECT_EQ(AmountOf(ReadReplicaMessage(path)), "3.5");
    EXPECT_EQ(AmountOf(*LookAtReplicaMessage(path)), "3.5");
    fs::copy_file(other, path, fs::copy_options::overwrite_existing);
    EXPECT_EQ(AmountOf(*LookAtReplicaMessage(path)), "2.5");
    const ReplicaMessage copied = ReadReplicaMessage(path);
    EXPECT_EQ(copied.last, 2);
    EXPECT_EQ(AmountOf(copied), "2.5");

    // A look at one file keeps nothing for another.
    EXPECT_EQ(AmountOf(*LookAtReplicaMessage(other)), "2.5");
    WriteReplicaMessage(Changes(4, "4.5"), path);
    EXPECT_EQ(AmountOf(ReadReplicaMessage(path)), "4.5");
}

}  // namespace
}  // namespace kessaline
