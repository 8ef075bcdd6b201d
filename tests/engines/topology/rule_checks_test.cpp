/*
 * Table-driven and cross-checked tests of CheckRule, which takes one rule and the member shapes of
 * its classes and returns the errors it finds. The table gives shapes and expected errors as
 * well-known text; ShapesOf turns the text into numbered shapes, and the errors are written back
 * as text and compared after sorting. A second test compares total areas and lengths with those of
 * Intersect, Difference and Union, so it does not depend on how an error is split or ordered. The
 * last test fixes which feature of a pair is named first.
 */
#include "engines/topology/rule_checks.h"

#include <gmock/gmock.h>

#include "host/geometry/set_operators.h"
#include "host/geometry/wkt.h"

namespace kessaline::topology {
namespace {

// Filled by position in the table below. The two shape lists have the same type, so swapping them
// would still compile and would test the rule the wrong way round.
struct RuleCase {
    int type;
    // The destination stays empty for rules that work within one class. The second id of an error
    // then belongs to the origin list as well, as in "1:2" of rule 3, while 0 stands where no
    // second feature is named.
    StringArray origin, destination;
    /// "origin:destination shape", ids from 1 in the order of the shapes, and sorted.
    StringArray errors;
};

std::vector<MemberShape> ShapesOf(const StringArray& texts) {
    std::vector<MemberShape> shapes;
    // The id is worked out from the size before the shape is added, so the first shape gets 1 and
    // the ids follow the order of the texts.
    for (const String& text : texts)
        shapes.push_back({static_cast<int64_t>(shapes.size() + 1), FromWkt(text)});
    return shapes;
}

// Each case was worked out by hand; rings run clockwise, as shapes store them. The classes are 1 and 2.
const RuleCase c_cases[] = {
    {1,
     {"POLYGON ((0 0, 30 0, 30 10, 0 10, 0 0))", "POLYGON ((0 20, 30 20, 30 30, 0 30, 0 20))",
      "POLYGON ((0 10, 10 10, 10 20, 0 20, 0 10))", "POLYGON ((20 10, 30 10, 30 20, 20 20, 20 10))"},
     {},
     {"0:0 LINESTRING (0 0, 0 10, 0 20, 0 30, 30 30, 30 20, 30 10, 30 0, 0 0)",
      "0:0 LINESTRING (10 10, 20 10, 20 20, 10 20, 10 10)"}},
    {3,
     {"POLYGON ((0 0, 10 0, 10 10, 0 10, 0 0))", "POLYGON ((8 0, 18 0, 18 10, 8 10, 8 0))"},
     {},
     {"1:2 POLYGON ((8 10, 10 10, 10 0, 8 0, 8 10))"}},
    {4,
     {"POLYGON ((0 0, 10 0, 10 10, 0 10, 0 0))"},
     {"POLYGON ((0 0, 6 0, 6 10, 0 10, 0 0))"},
     {"1:0 POLYGON ((6 10, 10 10, 10 0, 6 0, 6 10))"}},
    {5,
     {"POLYGON ((0 0, 10 0, 10 10, 0 10, 0 0))"},
     {"POLYGON ((5 0, 15 0, 15 10, 5 10, 5 0))"},
     {"1:0 POLYGON ((0 0, 0 10, 5 10, 5 0, 0 0))", "1:0 POLYGON ((10 10, 15 10, 15 0, 10 0, 10 10))"}},
    {7,
     {"POLYGON ((2 2, 4 2, 4 4, 2 4, 2 2))", "POLYGON ((1 1, 2 1, 2 2, 1 2, 1 1))"},
     {"POLYGON ((0 0, 3 0, 3 6, 0 6, 0 0))", "POLYGON ((3 0, 6 0, 6 6, 3 6, 3 0))"},
     {"1:0 POLYGON ((2 2, 2 4, 4 4, 4 2, 2 2))"}},
    {8,
     {"POLYGON ((0 0, 10 0, 10 10, 0 10, 0 0))"},
     {"POLYGON ((8 0, 18 0, 18 10, 8 10, 8 0))"},
     {"1:1 POLYGON ((8 10, 10 10, 10 0, 8 0, 8 10))"}},
    {10, {"LINESTRING (0 0, 10 0)"}, {"POLYGON ((0 0, 5 0, 5 5, 0 5, 0 0))"}, {"1:0 LINESTRING (5 0, 10 0)"}},
    {11, {"LINESTRING (0 5, 15 5)"}, {"POLYGON ((0 0, 10 0, 10 10, 0 10, 0 0))"}, {"1:0 LINESTRING (10 5, 15 5)"}},
    {13, {"POINT (0 5)", "POINT (5 5)"}, {"POLYGON ((0 0, 10 0, 10 10, 0 10, 0 0))"}, {"2:0 POINT (5 5)"}},
    {15,
     {"POINT (5 5)", "POINT (0 5)", "POINT (20 20)"},
     {"POLYGON ((0 0, 10 0, 10 10, 0 10, 0 0))"},
     {"2:0 POINT (0 5)", "3:0 POINT (20 20)"}},
    {16,
     {"POLYGON ((0 0, 10 0, 10 10, 0 10, 0 0))", "POLYGON ((20 0, 30 0, 30 10, 20 10, 20 0))",
      "POLYGON ((40 0, 50 0, 50 10, 40 10, 40 0))"},
     {"POINT (5 5)", "POINT (25 5)", "POINT (30 5)"},
     {"2:0 POLYGON ((20 0, 20 10, 30 10, 30 0, 20 0))", "3:0 POLYGON ((40 0, 40 10, 50 10, 50 0, 40 0))"}},
    {19, {"LINESTRING (0 0, 10 0)", "LINESTRING (5 0, 15 0)"}, {}, {"1:2 LINESTRING (5 0, 10 0)"}},
    {20,
     {"LINESTRING (0 0, 10 10)", "LINESTRING (0 10, 10 0)", "LINESTRING (10 10, 20 10)", "LINESTRING (15 10, 15 20)"},
     {},
     {"1:2 POINT (5 5)"}},
    {21, {"LINESTRING (0 0, 10 0)", "LINESTRING (10 0, 10 10)"}, {}, {"1:0 POINT (0 0)", "2:0 POINT (10 10)"}},
    // An end on its own line, of the same path or another, is a node of three ends.
    {21,
     {"LINESTRING (20 0, 30 0, 30 10, 25 0)", "MULTILINESTRING ((40 0, 50 0), (45 0, 45 5))"},
     {},
     {"1:0 POINT (20 0)", "2:0 POINT (40 0)", "2:0 POINT (45 5)", "2:0 POINT (50 0)"}},
    {22,
     {"LINESTRING (0 0, 10 0)", "LINESTRING (10 0, 20 0)", "LINESTRING (20 0, 30 0)", "LINESTRING (20 0, 20 9)"},
     {},
     {"1:2 POINT (10 0)"}},
    {26, {"LINESTRING (0 0, 10 0)"}, {"LINESTRING (0 0, 6 0)"}, {"1:0 LINESTRING (6 0, 10 0)"}},
    {28, {"LINESTRING (0 0, 10 0)"}, {"LINESTRING (5 0, 15 0)"}, {"1:1 LINESTRING (5 0, 10 0)"}},
    {29, {"POINT (5 0)", "POINT (5 5)"}, {"LINESTRING (0 0, 10 0)"}, {"2:0 POINT (5 5)"}},
    {31, {"POINT (0 0)", "POINT (5 0)"}, {"LINESTRING (0 0, 10 0)"}, {"2:0 POINT (5 0)"}},
    {34, {"POINT (1 1)", "POINT (1 1)", "POINT (2 2)"}, {}, {"1:2 POINT (1 1)"}},
    {35, {"POINT (1 1)", "POINT (2 2)"}, {"POINT (1 1)"}, {"2:0 POINT (2 2)"}},
    {37,
     {"POLYGON ((0 0, 10 0, 10 10, 0 10, 0 0))"},
     {"LINESTRING (0 0, 10 0)"},
     {"1:0 LINESTRING (0 0, 0 10, 10 10, 10 0)"}},
    {38,
     {"POLYGON ((0 0, 10 0, 10 10, 0 10, 0 0))"},
     {"POLYGON ((0 0, 10 0, 10 5, 0 5, 0 0))"},
     {"1:0 LINESTRING (0 5, 0 10, 10 10, 10 5)"}},
    {39, {"LINESTRING (0 0, 10 0, 5 0)", "LINESTRING (0 5, 10 5)"}, {}, {"1:0 LINESTRING (5 0, 10 0)"}},
    {40,
     {"LINESTRING (0 0, 10 10, 10 0, 0 10)", "LINESTRING (0 20, 10 20, 10 30, 0 30, 0 20)"},
     {},
     {"1:0 POINT (5 5)"}},
    {41, {"LINESTRING (0 0, 10 0)", "LINESTRING (5 0, 5 10)", "LINESTRING (10 0, 20 0)"}, {}, {"1:2 POINT (5 0)"}},
    {42, {"LINESTRING (0 0, 10 0)"}, {"POINT (0 0)"}, {"1:0 POINT (10 0)"}},
    {43,
     {"POLYGON ((0 0, 10 0, 10 10, 0 10, 0 0))", "POLYGON ((20 0, 30 0, 30 10, 20 10, 20 0))"},
     {"POINT (5 5)"},
     {"2:0 POLYGON ((20 0, 20 10, 30 10, 30 0, 20 0))"}},
    {44,
     {"MULTILINESTRING ((0 0, 1 0), (2 0, 3 0))", "LINESTRING (0 5, 1 5)"},
     {},
     {"1:0 MULTILINESTRING ((0 0, 1 0), (2 0, 3 0))"}},
    {45,
     {"LINESTRING (0 0, 10 10)", "LINESTRING (20 0, 30 0)"},
     {"LINESTRING (0 10, 10 0)", "LINESTRING (30 0, 40 0)"},
     {"1:1 POINT (5 5)"}},
    {46,
     {"LINESTRING (0 0, 10 0)", "LINESTRING (20 0, 30 0)"},
     {"LINESTRING (5 0, 5 10)", "LINESTRING (30 0, 40 0)"},
     {"1:1 POINT (5 0)"}},
};

TEST(RuleChecks, EachRuleFindsWhatItForbids) {
    for (const RuleCase& rule : c_cases) {
        // The destination class is 2 even for rules whose destination list is empty, so CheckRule
        // gets a class id with no shapes behind it.
        const TopologyRule definition{.type = rule.type, .originClass = 1, .destinationClass = 2};
        const std::vector<MemberShape> origin = ShapesOf(rule.origin), destination = ShapesOf(rule.destination);
        StringArray found;
        for (const TopologyError& error : CheckRule(definition, origin, destination, 0.001, {})) {
            EXPECT_EQ(error.ruleType, rule.type);
            // For rule 8 the origin square spans x 0 to 10 and the destination 8 to 18, so the one
            // error reads "1:1 POLYGON ((8 10, 10 10, 10 0, 8 0, 8 10))". The start and direction
            // of a ring are part of the text and so are tested too.
            found.push_back(Format("{}:{} {}", error.originOid, error.destinationOid, ToWkt(error.shape, 6)));
        }
        // Sorting is by text, not by id, and the expected lists must be in that same order; the
        // order in which CheckRule returns its errors is left open.
        std::ranges::sort(found);
        // A failed expectation does not stop the loop, so one run shows which rules differ, by
        // their numbers.
        EXPECT_EQ(found, rule.errors) << "rule " << rule.type;
    }
}

/// Areas and lengths that GEOS, by its own set operations, finds for the same shapes.
TEST(RuleChecks, AreasAndLinesAgreeWithGeos) {
    const std::vector<MemberShape> a =
        ShapesOf({"POLYGON ((0 0, 10 0, 10 10, 0 10, 0 0))", "POLYGON ((7 3, 14 3, 14 12, 7 12, 7 3))"});
    const std::vector<MemberShape> b = ShapesOf({"POLYGON ((2 -1, 6 -1, 9 5, 2 8, 2 -1))"});
    // The measure is passed in, so the same sum serves areas for the overlap rules and lengths for
    // the line rules.
    const auto total = [](const std::vector<TopologyError>& errors, auto measure) {
        double sum = 0;
        for (const TopologyError& error : errors)
            sum += measure(error.shape);
        return sum;
    };
    const auto area = [](const Geometry& shape) { return shape.Area(); };
    const auto length = [](const Geometry& shape) { return shape.Length(); };
    // The spans only view the shapes. The temporaries passed in below live until the end of the
    // full expression, which is long enough because the errors are summed within it.
    const auto check = [&](int type, std::span<const MemberShape> origin, std::span<const MemberShape> destination) {
        return CheckRule({.type = type, .originClass = 1, .destinationClass = 2}, origin, destination, 0.001, {});
    };

    // The squares overlap from x 7 to 10 and y 3 to 10, so both sides come to 3 * 7 = 21.
    EXPECT_NEAR(total(check(3, a, {}), area), Intersect(a[0].shape, a[1].shape, GeometryType::Polygon).Area(), 1e-9);
    // The overlaps are added pair by pair. A place such as (7.5, 4) lies in both squares and in
    // the polygon of b, and counts twice on both sides of the comparison.
    EXPECT_NEAR(total(check(8, a, b), area),
                Intersect(a[0].shape, b[0].shape, GeometryType::Polygon).Area() +
                    Intersect(a[1].shape, b[0].shape, GeometryType::Polygon).Area(),
                1e-9);
    // Subtracting the one shape of b from each square is enough only because b has a single shape;
    // with more, the difference would have to be taken from their union.
    EXPECT_NEAR(total(check(4, a, b), area),
                Difference(a[0].shape, b[0].shape).Area() + Difference(a[1].shape, b[0].shape).Area(), 1e-9);
    // The same ring as the polygon of b, but as a line, because rule 26 compares lines with lines.
    const Geometry outline = FromWkt("LINESTRING (2 -1, 6 -1, 9 5, 2 8, 2 -1)");
    const Geometry line = FromWkt("LINESTRING (-5 2, 20 2)");
    // The line is 25 long and lies inside the polygon from x 2 to 7.5, so 19.5 remain. It goes
    // through text because ShapesOf reads text.
    EXPECT_NEAR(total(check(11, ShapesOf({ToWkt(line)}), b), length), Difference(line, b[0].shape).Length(), 1e-9);
    // The line meets the outline only at the points x 2 and 7.5, which take no length away, so the
    // full 25 remain.
    EXPECT_NEAR(total(check(26, ShapesOf({ToWkt(line)}), ShapesOf({ToWkt(outline)})), length),
                Difference(line, outline).Length(), 1e-9);
    // With no gap between the squares, the errors of rule 1 add up to the outline of their union:
    // 40 + 32 - 20 = 52.
    EXPECT_NEAR(total(check(1, a, {}), length), Union(a[0].shape, a[1].shape).Length(), 1e-9);
}

TEST(RuleChecks, NamesThePairWithTheLowerIdFirst) {
    // Built by hand because ShapesOf would number the points in rising order. Here the higher id
    // comes first, so merely keeping the input order would give 7:3 and fail.
    const std::vector<MemberShape> origin{{7, FromWkt("POINT (1 1)")}, {3, FromWkt("POINT (1 1)")}};
    const std::vector<TopologyError> errors = CheckRule({.type = 34, .originClass = 4}, origin, {}, 0.001, {});
    // Stops the test here if the count is wrong, since the next statement reads the first error.
    ASSERT_EQ(errors.size(), 1u);
    // The rule names no destination class, yet the error must carry class 4 on both sides, because
    // both points come from the origin class.
    EXPECT_EQ(
        std::tuple(errors[0].originClass, errors[0].originOid, errors[0].destinationClass, errors[0].destinationOid),
        std::tuple(4, 3, 4, 7));
}

}  // namespace
}  // namespace kessaline::topology
