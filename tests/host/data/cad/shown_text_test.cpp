/*
 * Checks how text stored in drawings turns into the text a reader sees, and back. Tables of
 * strings go through the conversion of multi-line contents, while single-line values and the
 * choice by entity and format have checks of their own. Results alone are compared, so the tests
 * share no state.
 */
#include "host/data/cad/shown_text.h"

#include <gtest/gtest.h>

namespace kessaline::cad {
namespace {

// A pair of input and expected output; where text goes back to contents, stored holds the shown
// text and shown the contents.
struct Case {
    const char* stored;
    const char* shown;
};

TEST(ShownText, MTextCodesAreShown) {
    // A code takes only its own digits: \U+00e9b is four hex digits and then a letter b. The digit
    // after \M+ chooses the encoding, so 5 with D6D0 and 2 with A4A4 both come to U+4E2D.
    const Case cases[] = {{"Main\\~St", "Main St"},
                          {"First\\PSecond", "First\nSecond"},
                          {"Dimension\\XText", "Dimension\nText"},
                          {"first column\\Nsecond column", "first column\nsecond column"},
                          {"C:\\\\Temp \\{x\\}", "C:\\Temp {x}"},
                          {"{Main} {St}", "Main St"},
                          {"A\\U+00e9b", "A\u00e9b"},
                          {"\\M+18ABF \\M+5D6D0 \\M+2A4A4", "\u6F22 \u4E2D \u4E2D"},
                          {"\\S1/2; in", "1/2 in"},
                          {"\\S3^4;", "3/4"},
                          {"\\S5#8", "5/8"},
                          // Outside a stack a caret stands, but for its guarding blank; in one, it divides.
                          {"x^Iy a^Jb abc^@def", "x^Iy a^Jb abc^@def"},
                          {"x^ 2, A^ B", "x^2, A^B"},
                          {"x^2 a^b", "x^2 a^b"},
                          {"\\SA^ B;", "A/B"},
                          {"\\Sa^b; x^ y", "a/b x^y"},
                          {"end^", "end^"}};
    for (const Case& c : cases)
        EXPECT_EQ(ShownMTextContents(c.stored), c.shown) << c.stored;
}

TEST(ShownText, FormattingIsDropped) {
    // In \H2xbig the x still belongs to the height, so big is left. In \C1red the code ends at the
    // number, and the later semicolon stays as text.
    const Case cases[] = {
        {"{\\fDejaVu Sans|b0|i0|c0|p34;Main St}", "Main St"},
        {"{\\H2.5x;Main} \\H3;St", "Main St"},
        {"\\C1;Red \\c255;Blue", "Red Blue"},
        {"\\W0.8;\\T1.1;\\Q15;\\A1;\\pxi-3,l3,t3;Main", "Main"},
        {"\\LMain\\l \\OSt\\o \\Kx\\k", "Main St x"},
        {"{\\Farial.shx;Main\\~St}", "Main St"},
        // Numbers without their ";" end where the text begins.
        {"before {\\C1red words} after; more", "before red words after; more"},
        {"\\H2xbig \\H0.5small \\A1top \\c255true \\W-0.8w \\T+2t \\Q15o", "big small top true w t o"},
        {"\\C;red \\C12;a", "red a"}};
    for (const Case& c : cases)
        EXPECT_EQ(ShownMTextContents(c.stored), c.shown) << c.stored;
}

TEST(ShownText, PercentCodesAreShown) {
    EXPECT_EQ(ShownMTextContents("45%%d %%p0.5 %%c10 100%%%"), "45\u00B0 \u00B10.5 \u230010 100%");
    // %%u leaves nothing behind, the letter of a code may be of either case, and three digits give
    // a character by its decimal number, 65 being A.
    EXPECT_EQ(ShownTextValue("%%uMain%%u St 45%%D %%065"), "Main St 45\u00B0 A");
    EXPECT_EQ(ShownTextValue("Main\\~St"), "Main\\~St");
}

TEST(ShownText, ShownTextGoesBackAsContents) {
    const Case cases[] = {{"Line one\nLine two", "Line one\\PLine two"},
                          {"a\r\nb\rc", "a\\Pb\\Pc"},
                          {"C:\\Temp {x}", "C:\\\\Temp \\{x\\}"},
                          {"45%%d", "45%%d"},
                          {"x^2 A^B", "x^ 2 A^ B"}};
    for (const Case& c : cases)
        EXPECT_EQ(MTextContentsOf(c.stored), c.shown) << c.stored;
    // Line breaks come back in one form: \r\n becomes \P, which is shown as \n.
    EXPECT_EQ(ShownMTextContents(MTextContentsOf("a\r\nb {c}\\")), "a\nb {c}\\");
    EXPECT_EQ(ShownMTextContents(MTextContentsOf("x^2 A^B ^")), "x^2 A^B ^");
    // Contents keep their codes, and lose only their raw line breaks.
    EXPECT_EQ(WithMTextBreaks("{\\H2;Big}\nSmall\r\n"), "{\\H2;Big}\\PSmall\\P");
}

TEST(ShownText, OtherTextStandsAsItIs) {
    // What is no complete code stays as text, so \U+12 with its two digits is kept; \H2.5 is
    // complete without a semicolon and leaves nothing.
    const Case cases[] = {{"C:\\dir", "C:\\dir"},
                          {"end\\", "end\\"},
                          {"\\U+12", "\\U+12"},
                          {"\\H2.5", ""},
                          {"50%%", "50%%"},
                          // Codes of U+0000, which no text holds whole.
                          {"\\U+0000 \\M+10041", "\\U+0000 \\M+10041"}};
    for (const Case& c : cases)
        EXPECT_EQ(ShownMTextContents(c.stored), c.shown) << c.stored;
    // By entity: design files and other entities keep what they store.
    EXPECT_EQ(ShownEntityText("Main\\~St", "MText", "DXF"), "Main St");
    EXPECT_EQ(ShownEntityText("45%%d", "Text", "DWG"), "45\u00B0");
    EXPECT_EQ(ShownEntityText("45%%d", "Text", "DGN"), "45%%d");
    EXPECT_EQ(ShownEntityText("Main\\~St", "", ""), "Main\\~St");
}

}  // namespace
}  // namespace kessaline::cad
