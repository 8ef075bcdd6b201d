/*
 * Runs VB expressions and code blocks against the sample row and checks the value or the fault
 * that comes out. The cases go through CompileVb and the templates of sample_row.h, which compile
 * anew for each case; one test instead keeps a single calculator and feeds it two rows. The later
 * tests turn from values to faults, with their line and column, and to code that would nest, grow
 * or loop without end.
 */
#include "host/expression/vb_calculator.h"

#include "host/expression/sample_row.h"

namespace kessaline {
namespace {

String Repeated(StringView text, int times) {
    return Join(StringArray(times, String(text)), "");
}

TEST(VbCalculator, Operators) {
    // Two texts are joined by +, but a text and a number are added: "1" + "2" is "12" and "1" + 2
    // is 3. A whole number that would overflow 64 bits turns into a double, and a comparison that
    // holds gives -1.
    ExpectValues(CompileVb, {
                                {"[pop] * [AREA] + 1", 18.5},
                                {"-2 ^ 2 + 2 ^ -1 + 2 ^ 3 ^ 2", 60.5},
                                {"17 \\ 2 * 3 & -7 Mod 3 & 7.5 \\ 2", "2-14"},
                                {"10 - 4 - 3 + &HFF + .5E1", 263},
                                {"9223372036854775807 + 1", 0x1p63},
                                {"\"1\" + \"2\" & \"1\" + 2 & 0.1 + 0.2", "1230.3"},
                                {"Not 1 > 2 And \"10\" > 9 And \"B\" < \"a\"", -1},
                                {"6 And 3 Or 8 Xor 1", 11},
                                {"[NAME] & \"\"\"\"", "Zoë \"x\") & ('\""},
                                {"[SEEN] + 1.5", DateOf("2024-02-02 01:05:09")},
                                {"#3/1/2024# - #2024-02-01#", 29},
                                {"[SEEN] > \"2024-01-31\"", -1},
                            });
}

// Null passes through arithmetic, comparison and functions, but & takes it as an empty text. And
// and Or give Null only while the other side leaves the answer open: Null And False is 0, Null Or
// True is -1, Null And True stays Null. A Null condition makes IIf take its last value.
TEST(VbCalculator, NullPropagates) {
    ExpectValues(CompileVb, {
                                {"[owners.NONE] + 1", c_null},
                                {"Null = Null", c_null},
                                {"UCase(Left(Null, 2))", c_null},
                                {"Null & \"a\"", "a"},
                                {"Null And False", 0},
                                {"Null Or True", -1},
                                {"Null And True", c_null},
                                {"IIf(Null > 0, 1 / 2, IsNull([owners.NONE]))", -1},
                            });
}

// Positions count characters, not bytes: in [NAME] the x is the sixth character although ë takes
// two bytes in UTF-8. Halves round to the even neighbour, so Round(2.5) is 2 and Round(3.5) is 4.
// DateDiff counts the boundaries crossed, not the time elapsed, so less than twelve hours over
// midnight are one day.
TEST(VbCalculator, Functions) {
    // Parts of a date may run over: month 14 of 2024 is February 2025, and its day 0 is the last
    // day before it, January 31. Adding a month to January 31 stops at February 29 instead. Val
    // reads up to the first character that does not fit, so Val("1,234") is 1, and 255 + 15 + 1
    // makes 271.
    ExpectValues(
        CompileVb,
        {
            {"UCase(Left([NAME], 3)) & Right(\"añb\", 2) & Mid(\"añb\", 2, 1) & Len(\"añb\")", "ZOËñbñ3"},
            {"InStr([NAME], \"x\") & InStr(2, \"aBab\", \"b\", vbTextCompare) & InStrRev(\"abab\", \"a\")", "623"},
            {"Replace(\"a-b-c\", \"-\", \"\") & Replace(\"aAa\", \"a\", \"x\", 1, 2, 1)", "abcxxa"},
            // Arguments that are numbers, read as their texts.
            {"InStr(12345, [POP] - 3) & Replace(1212, 2, [POP]) & Len([AREA] * 10) & UCase([POP] / 2)", "4171723.5"},
            {"Split(\"12 Main St\")(1) & UBound(Split(\"a,,b\", \",\")) & Join(Array(1, 2), \"-\")", "Main21-2"},
            {"StrConv(\"émile zola\", vbProperCase) & Trim(\" a \") & String(2, \"0\") & Chr(233)", "Émile Zolaa00é"},
            {"Round(2.5) & Round(3.5) & \" \" & Round(2.675, 2) & Int(-1.5) & Fix(-1.5) & CInt(\"4.5\")",
             "24 2.68-2-14"},
            {"FormatNumber(-1234567.125) & \" \" & FormatPercent(0.256, 0)", "-1,234,567.13 26%"},
            {"Val(\"12.5 km\") + Val(\"x\") + Sqr(16) + Abs(-1)", 17.5},
            {"Val(\"&HFF\") + Val(\"&o17\") + Val(\"1,234\")", 271},
            {"CDbl(FormatNumber(1234.5, 2)) + CDbl(\"&H10\") & IsNumeric(\"1,23\") & IsNumeric(\"12,345,678.5\")",
             "1250.5FalseTrue"},
            {"Month(CDate(\"1 March 2024\")) & Day(CDate(\"March 9, 2024\"))", "39"},
            // Before 1899-12-30 a date's fraction counts forward from the day that its whole number names.
            {"CDbl(#1899-12-29 12:00#) & \" \" & CDbl(#1899-12-28 18:00#) & \" \" & CDbl(#1899-12-29#)",
             "-1.5 -2.75 -1"},
            {"CDate(-1.25)", DateOf("1899-12-29 06:00")},
            {"CDate(-0.5) = CDate(0.5) And #1899-12-29 12:00# + 0.25 = CDate(-1.25)", -1},
            {"IsNumeric(\"1e3\") & IsNumeric(\"\") & IsDate(\"2024-02-30\")", "TrueFalseFalse"},
            {"DateAdd(\"m\", 1, [SEEN])", DateOf("2024-02-29 13:05:09")},
            {"DateSerial(2024, 14, 0) + TimeSerial(6, 30, 0)", DateOf("2025-01-31 06:30")},
            {"DateDiff(\"yyyy\", #12/31/2023#, [SEEN]) & DateDiff(\"d\", [SEEN], #2/1/2024 1:00 AM#)", "11"},
            {"WeekdayName(Weekday([SEEN])) & DatePart(\"ww\", [SEEN]) & Weekday(#1/1/1960#, vbMonday)", "Wednesday55"},
            {"FormatDateTime([SEEN], vbLongDate) & \"|\" & FormatDateTime([SEEN], 2) & FormatDateTime([SEEN], 4)",
             "Wednesday, January 31, 2024|2024-01-3113:05"},
            {"TypeName([POP]) & VarType([NAME]) & TypeName(Null) & Join(Filter(Split(\"ab c AB\"), \"b\", True, 1))",
             "Long8Nullab AB"},
        });
}

// The block runs first and the expression then reads its variables, whose names ignore case.
// Arguments go by reference unless marked ByVal, so Bump raises a to 2 and leaves b at 1.
// Assigning an array copies it, so writing b(1) leaves a(1) at 1. The For loop joins 5, 3 and 1
// and leaves at -1.
TEST(VbCalculator, CodeBlocks) {
    ExpectValues(
        CompileVb,
        {
            {"size", "mid",
             "Dim Size ' a class\nIf [POP] < 5 Then\n size = \"low\"\nElseIf [POP] < _\n 9 Then\n"
             " SIZE = \"mid\"\nElse\n size = \"high\"\nEnd If"},
            {"a & b", "23", "If [POP] = 1 Then a = 1 : b = 1 Else a = 2 : b = 3"},
            {"r", 2, "Select Case [POP]\nCase 1, 2, Is > 9\n r = 1\nCase 5 To 7: r = 2\nCase Else\n r = 3\nEnd Select"},
            {"s", "531", "For i = 5 To -9 Step -2\n If i < 0 Then Exit For\n s = s & i\nNext i"},
            {"n", 12,
             "Do\n n = n + 1\nLoop Until n = 3\nWhile n < 10 : n = n * 2 : Wend\nDo While False\n n = 0\nLoop"},
            {"s & a(1)", "xy1", "Dim a(1)\na(1) = 1\nb = a\nb(1) = 2\nFor Each p In Split(\"x y\") : s = s & p : Next"},
            {"i", 2, "Dim i As Integer\ni = 2.4"},
            {"f", 5040,
             "f = Fact([POP])\nFunction Fact(n)\n Fact = 1\n If n = 0 Then Exit Function\n"
             " Fact = n * Fact(n - 1)\nEnd Function"},
            {"a & b", "21",
             "Function Bump(x, ByVal y)\n x = x + 1 : y = y + 1\nEnd Function\na = 1 : b = 1\nBump(a, b)"},
        });
}

TEST(VbCalculator, EachRowStartsAfresh) {
    const auto calculator = CompileVb(SampleCalculation("x", "If [POP] > 0 Then x = [POP] / [AREA]"));
    // Fields are given by their index in the calculation, here POP and AREA, and a field named
    // only in the code block counts too.
    EXPECT_THAT(calculator->FieldsUsed(), testing::ElementsAre(1, 2));
    Row row = SampleRow();
    EXPECT_EQ(calculator->Evaluate(row), 2.8);
    // With POP at 0 the block assigns nothing, so x must be Null and not the 2.8 (7 / 2.5) left
    // from the row before.
    row[1] = 0;
    EXPECT_EQ(calculator->Evaluate(row), std::nullopt);
}

// Lines and columns count from 1, and the column is that of the operator at fault: the slash in "1
// + [POP] / 0" is character 11. In the IIf case 10 / (7 - 7) fails at column 22 even though the
// condition picks the 0.
TEST(VbCalculator, FaultsTellWhatAndWhere) {
    ExpectFaults(CompileVb, {
                                {"1 + [POP] / 0",
                                 "division by zero (line 1, column 11 of the expression). The row has the id 17."},
                                {"x", "is not a number (line 2, column 12 of the code block)", "\nx = [NAME] * 2"},
                                {"[POPP]", "no field POPP, but there is POP"},
                                {"POP + 1", "a field is written [POP]"},
                                {"!POP!", "PYTHON"},
                                {"1", "no statement Static", "Static n As Long"},
                                {"[Shape]", "use Python"},
                                {"(1 + ", "a value was expected"},
                                {"\"open", "closing \""},
                                {"Left(\"a\")", "takes 2 argument(s), not 1"},
                                // Both values of IIf are found, as of any function.
                                {"IIf([POP] = 7, 0, 10 / ([POP] - 7))", "division by zero (line 1, column 22"},
                                {"Mid(\"a\", 0)", "at least 1"},
                                {"Sqr(-1)", "not a number"},
                                {"CreateObject(\"x\")", "no function CreateObject"},
                                {"1", "\"End If\" was expected", "If True Then\nx = 1"},
                                {"1", "that Exit stands in", "Exit For"},
                            });
}

// Depth is bounded both in parsing and in running. The f with ninety nested Abs calls leaves all
// of them waiting at each level of recursion, so it uses far more depth per call than the plain
// f(n) after it. Doubling s must end in a fault about its length.
TEST(VbCalculator, RunawayCodeIsStopped) {
    ExpectFaults(CompileVb,
                 {
                     {Repeated("(", 100'000), "nested too deeply"},
                     {Repeated("-", 100'000) + "1", "nested too deeply"},
                     {"1", "nested too deeply", Repeated("Do\n", 100'000)},
                     {"f(1)", "too deeply",
                      "Function f(n)\nf = " + Repeated("1 + Abs(", 90) + "f(n)" + Repeated(")", 90) + "\nEnd Function"},
                     {"f(1)", "too deeply", "Function f(n)\nf = f(n)\nEnd Function"},
                     {"s", "cannot have the length", "s = \"x\"\nDo\ns = s & s\nLoop"},
                 });
    // A long chain of operators is not deep nesting: 100,000 additions must still compile and give
    // their sum.
    ExpectValues(CompileVb, {{"0" + Repeated("+1", 100'000), 100'000}});
    // The empty loop never ends by itself, so this returns only if the loop polls for
    // cancellation.
    ExpectCancellable(CompileVb, "1", "Do\nLoop");
}

}  // namespace
}  // namespace kessaline
