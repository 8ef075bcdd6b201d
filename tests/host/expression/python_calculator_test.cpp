/*
 * Tests how CompilePython turns an expression, a code block and a schema into a calculator, and
 * what that calculator gives for a row: values, shapes, faults or a cancellation. Most tests hand
 * tables of cases to shared helpers, with expected numbers that follow from the sample row. The
 * last test needs no expected values: it compiles each calculation in two ways and compares what
 * Outcome tells of both, row by row.
 */
#include "host/expression/python_calculator.h"

#include "host/expression/sample_row.h"

namespace kessaline {
namespace {

using testing::HasSubstr;

// The sample row has a POP of 7 and an AREA of 2.5, so the first case gives 7 * 2.5 + 1 = 18.5.
// The name contains quotes and a bracket, which would break the code if its text were pasted in.
// Within a string literal a marked field becomes its text and a null becomes nothing, while marks
// around no known field stay as written. A date with an offset is turned into UTC: midnight at
// -05:00 gives 05:00.
TEST(PythonCalculator, BindsFieldsAsValues) {
    ExpectValues(CompilePython,
                 {
                     {" !pop! * !AREA! + 1 # it's !NOTHING!", 18.5},
                     {"!NAME!.upper() + \"\\\"!\"", "ZOË \"X\") & ('\"!"},
                     {"'!POP!'.zfill(3) + r\"\\d!NAME!!owners.NONE!{}\"", "007\\dZoë \"x\") & ('{}"},
                     {"'Hi!POP' + '! Oh!you! And!POP. So!'", "Hi!POP! Oh!you! And!POP. So!"},
                     {"!owners.NONE.year!", c_null},
                     {"!POP! != 7 or !POP!!=!AREA!", 1},
                     {"f'{!POP!:03d}! {{!POP!}} {!AREA!!r} {1!s}!'", "007! {!POP!} 2.5 1!"},
                     {"!owners.NONE!", c_null},
                     {"!SEEN.year! + math.floor(2.5)", 2026},
                     {"!SEEN! + datetime.timedelta(days=1)", DateOf("2024-02-01 13:05:09")},
                     {"datetime.datetime.fromisoformat('2024-01-01T00:00-05:00')", DateOf("2024-01-01 05:00")},
                     {"2 ** 70", 0x1p70},
                     {"Decimal('1.25')", 1.25, "from decimal import Decimal"},
                     {"sum(!POP! * i for i in range(3))", 21},
                 });
}

TEST(PythonCalculator, ShowsShapesAndTakesThemBack) {
    // The numbers agree with a rectangle 4 wide and 2 high at the origin: 8 + 12 = 20, then 2 * 10
    // + 2 = 22, then 5 points, the closing one included, plus an x of 4.
    ExpectValues(CompilePython, {
                                    {"!shape.area! + !SHAPE.LENGTH!", 20},
                                    {"!shape.centroid.X! * 10 + !shape!.extent.ymax", 22},
                                    {"len(!shape.points!) + !shape.paths![0][2].x", 9},
                                });
    const auto shapeOf = [](StringView expression, GeometryType type) {
        Calculation calculation = SampleCalculation(expression);
        // The geometry type of the schema decides how a result is read, so the same kind of list
        // can become a ring or a line.
        calculation.schema.geometry.type = type;
        Geometry shape = CompilePython(calculation)->EvaluateShape(SampleRow());
        shape.SetAwareness(false, false);
        return shape;
    };
    EXPECT_EQ(shapeOf("!shape!", GeometryType::Polygon), SampleRow().shape);
    EXPECT_EQ(shapeOf("!shape.paths!", GeometryType::Polygon), SampleRow().shape);
    EXPECT_EQ(shapeOf("!shape.centroid!", GeometryType::Point), FromWkt("POINT (2 1)"));
    // The ring is left open, yet it counts as the triangle with area 2 * 2 / 2 = 2. The nested
    // list below makes two parts, of lengths 1 and 2.
    EXPECT_EQ(shapeOf("[(0, 0), (2, 0), (0, 2)]", GeometryType::Polygon).Area(), 2);
    EXPECT_EQ(shapeOf("[[(0, 0), (1, 0)], [(0, 1), (0, 3)]]", GeometryType::Polyline).Length(), 3);
    EXPECT_THAT(FailureOf([&] { shapeOf("(1, 2)", GeometryType::Polyline); }).text, HasSubstr("of 1 point"));
}

TEST(PythonCalculator, GlobalsLastAcrossRowsButNotAcrossCalculations) {
    const auto counter =
        CompilePython(SampleCalculation("count()", "n = 0\ndef count():\n global n\n n += 1\n return n"));
    EXPECT_EQ(counter->Evaluate(SampleRow()), 1);
    EXPECT_EQ(counter->Evaluate(SampleRow()), 2);
    // This compiles anew, so the n that the counter's code block defined must be unknown here.
    ExpectFaults(CompilePython, {{"n", "NameError"}});
}

TEST(PythonCalculator, ASeedMakesRandomNumbersRepeatable) {
    Calculation calculation = SampleCalculation("random.random()", "import random");
    calculation.randomSeed = 5;
    const auto first = CompilePython(calculation)->Evaluate(SampleRow());
    // A second calculator is needed: another call on the first would continue its sequence and
    // give the next number.
    EXPECT_EQ(CompilePython(calculation)->Evaluate(SampleRow()), first);
}

TEST(PythonCalculator, FaultsTellWhatAndWhere) {
    // The second case would be valid code if it were simply wrapped in brackets, as (1) + (2), so
    // it must be parsed by itself. The call to sys.exit has to end as a fault of the calculation
    // and not end the test process.
    ExpectFaults(CompilePython,
                 {
                     {"f(0)", "ZeroDivisionError: division by zero (line 2 of the code block). The row has the id 17.",
                      "def f(x):\n return 1 / x"},
                     {"1) + (2", "SyntaxError"},
                     {"!POPP!", "no field POPP, but there is POP"},
                     {"!shape.area@acres!", "are not converted: write !shape.area! times the factor"},
                     {"!shape.size!", "only area, length"},
                     {"!NAME!.upper", "has not been called"},
                     {"math.inf", "no field can hold"},
                     {"1", "SystemExit", "import sys\nsys.exit(3)"},
                     {"f()", "RecursionError", "def f(): return f()"},
                     {String(100'000, '('), "too many nested parentheses"},
                 });
}

TEST(PythonCalculator, EndlessLoopsCanBeCancelled) {
    // In the second case the bare except catches an exception raised inside the loop and returns
    // 1, so raising one once is not enough to make the calculation end as cancelled.
    ExpectCancellable(CompilePython, "1", "while True: pass");
    ExpectCancellable(CompilePython, "f()", "def f():\n try:\n  while True: f\n except: return 1");
}

TEST(PythonCalculator, CheckingRunsNothing) {
    const Sandbox sandbox;
    // No value means that no fault was found. Had the code been run, it would have created the
    // file that the next line looks for.
    EXPECT_EQ(CheckPythonCode("open('ran', 'w')"), std::nullopt);
    EXPECT_FALSE(std::filesystem::exists("ran"));
    EXPECT_THAT(CheckPythonCode("x = 1\ndef f(:").value_or(""), HasSubstr("line 2 of the code block"));
}

/// The value of a row, or the fault that it gives, with its kind: 1 and 1.0 differ here, as do 0.0 and -0.0.
String Outcome(PythonCalculator& calculator, const Row& row) {
    try {
        const std::optional<Variant> value = calculator.Evaluate(row);
        if (!value)
            return "no value";
        switch (value->GetKind()) {
            case Variant::Kind::Null: return "null";
            case Variant::Kind::Integer: return Format("whole {}", value->Integer());
            // Hexadecimal digits show the exact bits, so neighbouring values differ as texts. NaN
            // also equals itself this way, which a comparison of the numbers would deny.
            case Variant::Kind::Real: return Format("real {:a}", value->Real());
            case Variant::Kind::Text: return Format("text '{}'", value->Text());
            default: return "other " + value->ToText();
        }
    } catch (const Error& error) {
        // A fault becomes part of the result, so two calculators agree only if their messages
        // match as well.
        return Format("fault {}", error.what());
    }
}

TEST(PythonCalculator, PlainCodeComputedWithoutTheInterpreterGivesWhatTheInterpreterGives) {
    const Fields fields{{"i"}, {"r", FieldType::Double}, {"t", FieldType::Text}, {"d", FieldType::Date}};
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The rows sit at the edges of the types: 2^53 + 1 has no exact double, the extreme integers
    // overflow when negated or multiplied, and one text is not valid UTF-8. The text with a null
    // inside needs its length of 3, or it would end after the "a".
    const std::vector<std::vector<Variant>> rows{
        {c_null, c_null, c_null, c_null},
        {0, 0.0, "", DateOf("2024-01-31")},
        {7, 2.5, "a", c_null},
        {-7, -0.0, "\xc3\xa9", c_null},
        {3, 3.0, "b", c_null},
        {-3, -0.5, "\xff\xfe", c_null},
        {(int64_t{1} << 53) + 1, 1e308, "ab", c_null},
        {INT64_MAX, nan, String("a\0b", 3), c_null},
        {INT64_MIN, -1e-300, "A", c_null},
        {1, 0.1, "10", c_null},
    };
    // With i = 7 and r = 2.5, f(i, r) gives 4.5; with 3 and 3.0 it gives 'same'. With i = 1 and r
    // = 0.1, f(r, i) takes the pass branch and returns 0.1, since 0.1 % 2 is not zero.
    const StringView choices = R"(def f(a, b):
    """Compares."""
    if a is None or b is None:
        return None
    elif a > b:
        return a - b
    elif a == b:
        return 'same'
    elif -2 < a <= b < 4:
        pass
    else:
        return a * b / 2
    if b:
        return a if a % 2 else b
)";
    const struct {
        StringView expression, codeBlock;
        // Tells whether the interpreter should be avoided, not whether the code succeeds: len(!i!)
        // is plain and still faults. Plain code must keep Python's rules. For i = -7 the case with
        // // and % gives -3 + 2 - 1 * -3 = 2, where the truncation of C++ would give 0. For i =
        // 2^53 + 1, the comparison with 9007199254740993.0 is false, as that literal rounds to
        // 2^53; converting i to a double would make it true.
        bool isPlain = true;
    } cases[] = {
        {"f(!i!, !r!)", choices},
        {"f(!r!, !i!) or !t!", choices},
        {"!i! // 3 + !i! % 3 - !i! // -4 * (!i! % -4)", {}},
        {"!r! / 4 + 1 - !i! / 2 + !i! / !r!", {}},
        {"!i! * 3 + 1", {}},
        {"-!i!", {}},
        {"+!r! * -1.5e308", {}},
        {"!r! // 2", {}},
        {"!t! + 'x' + !t!", {}},
        {"!t! == 'a' or !t! != 'ab' and !t! in ('A', '\xc3\xa9', '', 10, None)", {}},
        {"!t! not in ['b', 'a\\0b']", {}},
        {"!t! < 'b'", {}},
        {"!i! < 'b'", {}},
        {"!t! + !i!", {}},
        {"!i! == !r! or !i! is None or None is not !r!", {}},
        {"(not !i!, !r! and !i!, !i! or !t!, !r! if !i! else !t!)[0]", {}, false},
        {"not !i!", {}},
        {"!r! and !i!", {}},
        {"!i! or !t!", {}},
        {"!r! if !i! else !t!", {}},
        {"True + (!i! > 0) - False * 2", {}},
        {"!i! > 0", {}},
        {"g(1 / !i!)", "def g(x):\n    return 5"},
        {"g(!d!)", "def g(x):\n    return 5"},
        {"g(!i!, !i!) + g(!r!, 1)", "def g(x, y, /):\n    if x is not None:\n        return x + y\n    return 0"},
        {"h(!i!)", "def h(x):\n    if x:\n        return 1 < x == 1.0 < 2\n    elif x is None:\n        return\n"},
        {"!i! == 9007199254740993.0", {}},
        {"!i! < 1.5", {}},
        {"!r! ** 2", {}, false},
        {"len(!t!) * 2 + !r!", {}},
        {"!t!.upper() + !t!.lower() + !t!.upper().lower()", {}},
        {"len(!t!.lower()) == len(!t!)", {}},
        {"!i!.upper()", {}},
        {"len(!i!)", {}},
        {"f(!t!)", "def f(x):\n    return len(x) if x else x.upper()"},
        {"len(!t!)", "def len(x):\n    return 5"},
        {"f(!t!)", "def f(x):\n    return len(x)\ndef len(x):\n    return 2", false},
        {"len(!t!, 2)", {}, false},
        {"!t!.upper(1)", {}, false},
    };
    for (const auto& [expression, codeBlock, isPlain] : cases) {
        // The result also has to fit the field it goes into, so each case runs once for a number
        // and once for a text.
        for (const FieldType resultType : {FieldType::Double, FieldType::Text}) {
            SCOPED_TRACE(
                Format("{} after {}, into a field of type {}", expression, codeBlock, static_cast<int>(resultType)));
            Calculation calculation{String(expression), String(codeBlock), {fields}};
            calculation.resultType = resultType;
            // This has to be compiled before the code block is extended below, or both calculators
            // would use the interpreter.
            const auto plain = CompilePython(calculation);
            // Code beside the functions is never plain. After them, it leaves the lines of a fault as they are.
            calculation.codeBlock += "\nimport math";
            const auto interpreted = CompilePython(calculation);
            // Without this check the test could compare the plain path with itself and pass.
            EXPECT_FALSE(interpreted->IsComputedWithoutTheInterpreter());
            EXPECT_EQ(plain->IsComputedWithoutTheInterpreter(), isPlain);
            for (ObjectId id = 0; const auto& values : rows) {
                const Row row{++id, values};
                // Both calculators are kept for all the rows, so anything that one row left behind
                // would show up in the rows after it.
                EXPECT_EQ(Outcome(*plain, row), Outcome(*interpreted, row)) << "row " << id;
            }
        }
    }
}

}  // namespace
}  // namespace kessaline
