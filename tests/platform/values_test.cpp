/*
 * Pins down the text helpers and value types: comparison without case, cutting by characters,
 * printable text, number parsing, name suggestions, dates, variants and GUIDs. The parsers answer
 * std::nullopt for text that they refuse, so a caller can tell bad input from any real value. The
 * checks share no state and may run in any order.
 */
#include <gmock/gmock.h>

#include "platform/guid.h"
#include "platform/variant.h"

namespace kessaline {
namespace {

TEST(Strings, IgnoreCaseAndCutBetweenCharacters) {
    EXPECT_TRUE(EqualsNoCase("Ärger", "äRGER"));
    EXPECT_LT(CompareNoCase("abc", "ABCD"), 0);
    EXPECT_EQ(Left("añob", 2), "añ");
    // The counts are of characters, not bytes: añob is four characters in five bytes, so 4 must
    // return all of it.
    EXPECT_EQ(Left("añob", 4), "añob");
    EXPECT_EQ(Left("añ", 3), "añ");
    EXPECT_EQ(Mid("añob", 1, 2), "ño");
    // Here the count is of bytes. The second byte is the first half of ñ, so the cut falls back to
    // the end of a.
    EXPECT_EQ(LeftBytes("añob", 2), "a");
    EXPECT_THAT(Split("a,,b,", ','), testing::ElementsAre("a", "", "b", ""));
}

TEST(Strings, CompareWithoutCaseAsTheirWholeFoldedTextsDo) {
    // Each pair both ways, beside what folding both whole gives.
    const std::vector<String> texts = {"",         "a",
                                       "A",        "epsg:4326",
                                       "EPSG:",    "EPSG:4326",
                                       "Straße",   "STRASSE",
                                       "strasse",  "STRAẞE",
                                       "ß",        "ss",
                                       "SS",       "\u212A",
                                       "k",        "K",
                                       "Ärger",    "äRGER",
                                       "ÄRGER ab", "ab ÄRGER",
                                       "AB ärger", "x°",
                                       "X°",       "°x",
                                       "°X",       "GEOGCS[\"Bogotá\"]",
                                       "geogcs",   "İ",
                                       "i̇",        "ﬁle",
                                       "FILE",     "\xC3",
                                       "\xC3\x84"};
    for (const String& a : texts) {
        for (const String& b : texts) {
            SCOPED_TRACE(a + " / " + b);
            EXPECT_EQ(EqualsNoCase(a, b), FoldCase(a) == FoldCase(b));
            EXPECT_EQ(StartsWithNoCase(a, b), FoldCase(a).starts_with(FoldCase(b)));
            EXPECT_EQ(EndsWithNoCase(a, b), FoldCase(a).ends_with(FoldCase(b)));
        }
    }
}

TEST(Strings, ArePrintableAsUtf8AndCutBetweenCharacters) {
    EXPECT_EQ(PrintableText("añob\n\tok"), "añob\n\tok");
    // The explicit length of 5 keeps the NUL inside the text; without it the String would end
    // after a.
    EXPECT_EQ(PrintableText(String("a\0b\x01\x7F", 5)), "a\\x00b\\x01\\x7F");
    // A lone continuation byte, a lead without its continuation, an overlong form and a surrogate are no text.
    EXPECT_EQ(PrintableText("\x80x\xC3y\xC0\xAF\xED\xA0\x80"), "\\x80x\\xC3y\\xC0\\xAF\\xED\\xA0\\x80");
    // The limit counts characters, and the dots are added only when something was cut off, as the
    // next check shows.
    EXPECT_EQ(PrintableText("ñññ", 2), "ññ...");
    EXPECT_EQ(PrintableText("ññ", 2), "ññ");
}

TEST(Strings, NumbersMustFillTheText) {
    EXPECT_EQ(ParseDouble(" +1.5e2 "), 150);
    for (const char* text : {"", "1,5", "1x", "nan", "inf", "+-1"})
        EXPECT_EQ(ParseDouble(text), std::nullopt) << text;
    EXPECT_EQ(NumberText(3), "3");
    EXPECT_EQ(NumberText(0.1), "0.1");
}

TEST(Strings, SuggestOnlyNearMisses) {
    const StringArray names{"Buffer", "Clip", "Dissolve"};
    EXPECT_EQ(ClosestMatch("bufer", names), "Buffer");
    EXPECT_EQ(ClosestMatch("Project", names), std::nullopt);
    // Of two as near, the one that holds every letter typed, whichever comes first.
    for (const StringArray& tools : {StringArray{"ImportCAD", "ExporttoCAD"}, StringArray{"ExporttoCAD", "ImportCAD"}})
        EXPECT_EQ(ClosestMatch("ExportCAD", tools), "ExporttoCAD");
    // Among the many names of a folder: the name itself, wherever it stands, one that goes on from what was typed,
    // however much longer, and none of those that are as near in letters but say the opposite.
    StringArray folder;
    for (int i = 0; i < 2000; ++i)
        folder.push_back(Format("f{}.txt", i));
    const struct {
        StringArray names;
        StringView typed;
        std::optional<String> meant;
    } cases[] = {
        {{"cache1", "caches", "Cache"}, "cache", "Cache"},
        {{"counties_of_minnesota_2020"}, "counties", "counties_of_minnesota_2020"},
        {{"no_roads", "road"}, "roads", "road"},
        {{"roads.shx"}, "roads.shp", "roads.shx"},
        {{}, "f12.txt", "f12.txt"},
    };
    // Each case works on its own copy of the 2000 names and puts its names in at position 1000, so
    // that a match cannot be owed to standing first or last. The last case adds nothing and looks
    // for a name that is already there.
    for (const auto& c : cases) {
        StringArray names = folder;
        names.insert(names.begin() + 1000, c.names.begin(), c.names.end());
        EXPECT_EQ(ClosestMatch(c.typed, names), c.meant) << c.typed;
    }
}

TEST(Dates, RoundTripAndRefuseWhatTheCalendarLacks) {
    for (const char* text :
         {"1600-02-29", "1969-12-31 23:59:59.999", "2024-03-01 13:05:09", "1969-12-31 23:59:59.999999",
          "0044-03-15 12:00:00 BC", "0001-02-29 BC", "infinity", "-infinity"})
        EXPECT_EQ(DateTime::Parse(text).value().Text(), text);
    // Half past midnight at an offset of +01:00 is 23:30 UTC on the day before, which is 29
    // February in a leap year.
    EXPECT_EQ(DateTime::Parse("2024/03/01T00:30+01:00").value().Text(), "2024-02-29 23:30:00");
    EXPECT_EQ(DateTime::Parse("2023-02-29"), std::nullopt);
    EXPECT_EQ(DateTime::Parse("0002-02-29 BC"), std::nullopt) << "3 BC was no leap year";
    // The year 1 BC comes just before the year 1, and the ends of time lie beyond every year.
    EXPECT_EQ(DateTime::Parse("0001-12-31 BC")->Plus(DateTime::c_microsecondsPerDay), DateTime::Parse("0001-01-01"));
    // Civil years count through zero: 1 BC is 0, so 44 BC is 1 - 44 = -43.
    EXPECT_EQ(DateTime::Parse("0044-03-15 BC")->Civil().year, -43);
    EXPECT_LT(DateTime::Parse("9999-12-31 23:59:59.999999"), DateTime::Infinity());
    EXPECT_FALSE(DateTime::Infinity().YearWithin(1, 9999));
    EXPECT_EQ(DateTime::Parse("9999-12-31 23:59:59")->Plus(5 * int64_t{3'600'000'000}).Text(), "10000-01-01 04:59:59");
    // Serial 2 is the start of 1900-01-01, so serial 0 falls on 1899-12-30; the fraction .5 is
    // noon.
    EXPECT_EQ(DateTime::FromSerial(2.5).value().Text(), "1900-01-01 12:00:00");
}

TEST(Variants, HaveOneOrderThatEqualityAndHashingShare) {
    // The kinds rank as null, numbers, text, dates, blobs. 0x1p53 is a double and its neighbour an
    // integer larger by one, which a double cannot hold: comparing both as doubles would make them
    // equal, so the order must be exact.
    const std::vector<Variant> ascending{{}, -1.5, 1,   0x1p53,     (int64_t{1} << 53) + 1,
                                         "", "B",  "a", DateTime{}, Blob{1}};
    for (size_t i = 1; i < ascending.size(); ++i)
        EXPECT_TRUE(ascending[i - 1] < ascending[i]) << i;
    EXPECT_TRUE(Variant(2) == Variant(2.0));
    // Equal values must hash alike, or a hash table would keep the integer 2 and the double 2.0 as
    // two keys.
    EXPECT_EQ(Variant(2).Hash(), Variant(2.0).Hash());
}

TEST(Guids, RoundTrip) {
    const Guid guid = Guid::Create();
    EXPECT_EQ(Guid::Parse(ToLower(guid.Text())), guid);
    EXPECT_EQ(Guid::Parse("{not a guid}"), std::nullopt);
    const Guid known = "9CD757B3-EBC1-4BB9-BFD1-D13384D8A7EE"_guid;
    EXPECT_EQ(known.bytes[0], 0x9C);
    EXPECT_EQ(known.bytes[15], 0xEE);
    // Braces are optional but come as a pair, and the letters may mix cases.
    for (const StringView text : {"9cd757b3-ebc1-4bb9-bfd1-d13384d8a7ee", "{9Cd757B3-eBC1-4bB9-BFd1-D13384d8A7Ee}"})
        EXPECT_EQ(Guid::Parse(text), known) << text;
    // A digit past F, a dash out of place, a character above 127, a brace missing.
    for (const StringView text : {"9CD757B3-EBC1-4BB9-BFD1-D13384D8A7EG", "9CD757B3E-BC1-4BB9-BFD1-D13384D8A7EE",
                                  "9CD757B3-EBC1-4BB9-BFD1-D13384D8A7E\xC9", "{9CD757B3-EBC1-4BB9-BFD1-D13384D8A7EE"})
        EXPECT_EQ(Guid::Parse(text), std::nullopt) << text;
}

}  // namespace
}  // namespace kessaline
