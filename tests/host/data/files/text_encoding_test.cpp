#include "host/data/files/text_encoding.h"

namespace kessaline {
namespace {

using namespace std::string_literals;

struct Decoding {
    const char* encoding;
    String bytes;
    String text;
};

// Bytes below 0x80 are the text itself only where the encoding keeps ASCII as it is: in UTF-16 and UTF-32 they are
// halves or quarters of characters, zero bytes among them, and in EBCDIC other characters.
TEST(TextEncoding, DecodesTextOfBytesBelow0x80AsItsEncodingReadsThem) {
    const Decoding cases[] = {
        {"UTF-16LE", "N\0a\0m\0e\0"s, "Name"},
        {"UTF-16BE", "\0N\0a\0m\0e"s, "Name"},
        {"UTF-16LE", "C\0a\0f\0\xE9\0"s, "Caf\u00E9"},
        {"UTF-32LE", "O\0\0\0k\0\0\0"s, "Ok"},
        {"IBM037", "\xC1\x40\x81"s, "A a"},
        {"IBM037", "\x40\x40"s, "  "},
        {"1252", "Name", "Name"},
        {"1252", "Caf\xE9", "Caf\u00E9"},
        {"UTF-8", "Name", "Name"},
    };
    for (const Decoding& each : cases) {
        SCOPED_TRACE(each.encoding);
        const std::optional<TextEncoding> encoding = TextEncoding::Named(each.encoding);
        ASSERT_TRUE(encoding);
        String buffer;
        EXPECT_EQ(encoding->Decode(each.bytes, buffer), each.text);
        // Written back, the text gives its bytes again.
        String written;
        const std::optional<StringView> encoded = encoding->Encode(each.text, written);
        ASSERT_TRUE(encoded);
        EXPECT_EQ(*encoded, each.bytes);
    }
}

TEST(TextEncoding, CutHalfOfAUtf16CharacterIsAReplacementCharacter) {
    String buffer;
    EXPECT_EQ(TextEncoding::Named("UTF-16LE")->Decode("A\0B"s, buffer), "A\uFFFD");
}

}  // namespace
}  // namespace kessaline
