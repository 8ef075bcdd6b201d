#include "host/expression/python_calculator.h"

#include "host/expression/sample_row.h"

namespace kessaline {
namespace {

using testing::HasSubstr;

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
    ExpectValues(CompilePython, {
                                    {"!shape.area! + !SHAPE.LENGTH!", 20},
                                    {"!shape.centroid.X! * 10 + !shape!.extent.ymax", 22},
                                    {"len(!shape.points!) + !shape.paths![0][2].x", 9},
                                });
    const auto shapeOf = [](StringView expression, GeometryType type) {
        Calculation calculation = SampleCalculation(expression);
        calculation.schema.geometry.type = type;
        Geometry shape = CompilePython(calculation)->EvaluateShape(SampleRow());
        shape.SetAwareness(false, false);
        return shape;
    };
    EXPECT_EQ(shapeOf("!shape!", GeometryType::Polygon), SampleRow().shape);
    EXPECT_EQ(shapeOf("!shape.paths!", GeometryType::Polygon), SampleRow().shape);
    EXPECT_EQ(shapeOf("!shape.centroid!", GeometryType::Point), FromWkt("POINT (2 1)"));
    EXPECT_EQ(shapeOf("[(0, 0), (2, 0), (0, 2)]", GeometryType::Polygon).Area(), 2);
    EXPECT_EQ(shapeOf("[[(0, 0), (1, 0)], [(0, 1), (0, 3)]]", GeometryType::Polyline).Length(), 3);
    EXPECT_THAT(FailureOf([&] { shapeOf("(1, 2)", GeometryType::Polyline); }).text, HasSubstr("of 1 point"));
}

TEST(PythonCalculator, GlobalsLastAcrossRowsButNotAcrossCalculations) {
    const auto counter =
        CompilePython(SampleCalculation("count()", "n = 0\ndef count():\n global n\n n += 1\n return n"));
    EXPECT_EQ(counter->Evaluate(SampleRow()), 1);
    EXPECT_EQ(counter->Evaluate(SampleRow()), 2);
    ExpectFaults(CompilePython, {{"n", "NameError"}});
}

TEST(PythonCalculator, ASeedMakesRandomNumbersRepeatable) {
    Calculation calculation = SampleCalculation("random.random()", "import random");
    calculation.randomSeed = 5;
    const auto first = CompilePython(calculation)->Evaluate(SampleRow());
    EXPECT_EQ(CompilePython(calculation)->Evaluate(SampleRow()), first);
}

TEST(PythonCalculator, FaultsTellWhatAndWhere) {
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
    ExpectCancellable(CompilePython, "1", "while True: pass");
    ExpectCancellable(CompilePython, "f()", "def f():\n try:\n  while True: f\n except: return 1");
}

TEST(PythonCalculator, CheckingRunsNothing) {
    const Sandbox sandbox;
    EXPECT_EQ(CheckPythonCode("open('ran', 'w')"), std::nullopt);
    EXPECT_FALSE(std::filesystem::exists("ran"));
    EXPECT_THAT(CheckPythonCode("x = 1\ndef f(:").value_or(""), HasSubstr("line 2 of the code block"));
}

}  // namespace
}  // namespace kessaline
