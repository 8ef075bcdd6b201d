#include "host/data/versioning/replica_rows.h"

#include <set>

#include <gtest/gtest.h>

namespace kessaline::replication {
namespace {

/// A merge base keeps a row compacted only where the bytes give back its text exactly, as rows are compared by it.
TEST(ReplicaRows, ACompactedRowGivesBackItsTextToTheByte) {
    const Encoded rows[] = {
        {},
        {std::nullopt, String("0"), String("-7"), String("9223372036854775807"), String("-9223372036854775808")},
        {String("007"), String("-0"), String("+1"), String("1e16"), String("0.1"), String("-2.5"), String("1E-5")},
        {String("0102000000"), String("abcdef"), String("ABC"), String(""), String("AB")},
        {String("q\"b\\s/t\tn\nr\rb\bf\f\x01\x1f\x7f"), String("Ž and \""), String("[\"x\",null]")},
    };
    for (const Encoded& row : rows) {
        const String packed = Pack(row);
        const std::optional<std::vector<uint8_t>> bytes = Compact(packed);
        ASSERT_TRUE(bytes) << packed;
        EXPECT_EQ(Uncompact(*bytes), packed);
    }
    // Texts that are not as the rows are packed stay texts.
    for (const char* other : {"[\"a\\/b\"]", "[\"\\u00e9\"]", "[\"\\u001F\"]", "[ null]", "[null,]", "[\"x\"", "",
                              "[\"\\u0009\"]", "[\"\xff\"]"})
        EXPECT_FALSE(Compact(other)) << other;
    // A shape's well-known binary takes half its hexadecimal digits.
    const String shape = Pack({String(String(2000, 'A'))});
    EXPECT_LT(Compact(shape)->size(), 1010U);
}

/// A row is taken for unchanged where its digest is its base's, so texts that differ anywhere, by a byte of their
/// last few or by a length alone, must differ there.
TEST(ReplicaRows, TextsThatDifferByAByteOrALengthHaveOtherDigests) {
    std::set<Digest> seen;
    size_t texts = 0;
    const auto add = [&](const String& text) {
        ++texts;
        EXPECT_TRUE(seen.insert(DigestOf(text)).second) << text.size();
    };
    for (size_t size = 0; size <= 40; ++size) {
        const String text(size, 'A');
        add(text);
        for (size_t at = 0; at < size; ++at) {
            String changed = text;
            changed[at] = 'B';
            add(changed);
            changed[at] = '\0';
            add(changed);
        }
    }
    EXPECT_EQ(seen.size(), texts);
    EXPECT_EQ(DigestOf(std::nullopt), Digest{});
    EXPECT_NE(DigestOf(String()), Digest{});
}

}  // namespace
}  // namespace kessaline::replication
