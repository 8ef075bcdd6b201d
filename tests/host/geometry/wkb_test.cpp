/*
 * Checks how shapes pass to and from well-known binary, using WKT as the reference for what a
 * shape should be. Bytes turns spaced hex into a buffer and Read parses a buffer into a fresh
 * Geometry, so a case pairs a buffer with a shape or an error text. Buffers come from AppendWkb,
 * sometimes edited afterwards, or from hex written out in the test.
 */
#include "host/geometry/wkb.h"

#include "support/isolation.h"
#include "support/printers.h"

namespace kessaline {
namespace {

using testing::HasSubstr;

std::vector<uint8_t> Bytes(StringView hex) {
    std::vector<uint8_t> bytes;
    const String digits = ReplaceAll(hex, " ", "");
    // Two digits make one byte, so "3F F0" gives 0x3F and 0xF0; the spaces serve readability
    // alone.
    for (size_t i = 0; i < digits.size(); i += 2)
        bytes.push_back(std::stoi(digits.substr(i, 2), nullptr, 16));
    return bytes;
}

Geometry Read(std::span<const uint8_t> bytes, bool asStored = false) {
    Geometry shape;
    ReadWkb(bytes, shape, asStored);
    return shape;
}

TEST(Wkb, EveryShapeSurvivesARoundTripAndNoPartOfOneIsAccepted) {
    for (const char* wkt : {
             "POINT EMPTY",
             "POINT M (1 2 3)",
             "MULTIPOINT ZM (1 2 3 4, 5 6 7 8)",
             "MULTIPOLYGON EMPTY",
             "MULTILINESTRING Z ((0 0 1, 1 1 2), (3 3 3, 4 4 4))",
             "MULTICURVE ((5 5, 6 6), CIRCULARSTRING (0 0, 1 1, 2 0, 3 -1, 4 0))",
             "COMPOUNDCURVE Z ((-1 0 1, 0 0 2), CIRCULARSTRING (0 0 2, 1 1 3, 2 0 4), (2 0 4, 3 0 5))",
             "MULTIPOLYGON (((0 0, 0 9, 9 9, 0 0), (1 4, 2 4, 2 5, 1 4)), ((20 0, 20 1, 21 1, 20 0)))",
             "CURVEPOLYGON (CIRCULARSTRING (0 0, 9 0, 0 0), (1 0, 2 0, 2 1, 1 0))",
             "POLYHEDRALSURFACE Z (((0 0 0, 0 0 1, 1 0 1, 0 0 0)), ((0 0 0, 1 0 0, 1 1 0, 0 0 0)))",
         }) {
        std::vector<uint8_t> bytes;
        AppendWkb(FromWkt(wkt), bytes);
        EXPECT_EQ(Read(bytes), FromWkt(wkt));
        // The cuts run from an empty buffer to one byte short of the whole, so a count or
        // coordinate that reaches past the end must be noticed wherever it falls.
        for (size_t size = 0; size < bytes.size(); ++size)
            EXPECT_THAT(FailureOf([&] { Read(std::span(bytes).first(size)); }).text, HasSubstr("damaged"));
    }
}

TEST(Wkb, ReadsOtherWritersDialects) {
    const String one = "000000000000F03F", two = "0000000000000040";
    EXPECT_EQ(Read(Bytes("00 00000001 3FF0000000000000 4000000000000000")), FromWkt("POINT (1 2)"));
    EXPECT_EQ(Read(Bytes("00 00000002 00000002 3FF0000000000000 4000000000000000 4000000000000000 3FF0000000000000")),
              FromWkt("LINESTRING (1 2, 2 1)"));
    // The type word is 0xA0000001: 1 for a point, 0x80000000 for Z and 0x20000000 for a spatial
    // reference id, here 0x10E6 = 4326, which stands before the coordinates.
    EXPECT_EQ(Read(Bytes("01 010000A0 E6100000" + one + two + two)), FromWkt("POINT Z (1 2 2)"));
    EXPECT_EQ(Read(Bytes("01 07000000 01000000 01 01000000" + one + two)), FromWkt("MULTIPOINT (1 2)"));

    const auto mixed = Bytes("01 07000000 02000000 01 01000000" + one + two + "01 02000000 00000000");
    EXPECT_THAT(FailureOf([&] { Read(mixed); }).text, HasSubstr("mixes"));

    // The ring is (1 1), (2 1), (2 2) with no closing point. A normal read closes and reverses it,
    // while asStored keeps the 3 vertices.
    const auto openCounterClockwise = Bytes("01 03000000 01000000 03000000" + one + one + two + one + two + two);
    EXPECT_EQ(ToWkt(Read(openCounterClockwise)), ToWkt(FromWkt("POLYGON ((1 1, 2 2, 2 1, 1 1))")));
    EXPECT_EQ(Read(openCounterClockwise, true).VertexCount(), 3);
}

TEST(Wkb, AMultipatchHasNoCurves) {
    const String face = "CURVEPOLYGON (CIRCULARSTRING (0 0, 9 0, 0 0))";
    std::vector<uint8_t> bytes;
    AppendWkb(FromWkt(face), bytes);
    // Byte 1 is the low byte of the type, after the byte order mark, so this relabels the shape
    // and leaves its curved ring in place.
    bytes[1] = static_cast<uint8_t>(WkbType::PolyhedralSurface);
    EXPECT_THAT(FailureOf([&] { Read(bytes); }).text, HasSubstr("has curves"));
    EXPECT_THAT(FailureOf([&] { FromWkt("POLYHEDRALSURFACE (" + face + ")"); }).text, HasSubstr("straight"));
}

TEST(Wkb, ASingleTypeHoldsOnePart) {
    std::vector<uint8_t> bytes;
    AppendWkb(FromWkt("LINESTRING (0 0, 1 1)"), bytes, WkbType::LineString);
    EXPECT_EQ(bytes[1], 2);
    for (const char* wkt :
         {"MULTILINESTRING ((0 0, 1 1), (2 2, 3 3))", "CIRCULARSTRING (0 0, 1 1, 2 0)", "POINT (0 0)"})
        EXPECT_THAT(FailureOf([&] { AppendWkb(FromWkt(wkt), bytes, WkbType::LineString); }).text,
                    HasSubstr("LINESTRING"));
}

}  // namespace
}  // namespace kessaline
