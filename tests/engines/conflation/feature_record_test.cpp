/*
 * Checks the free functions and records that the chain and matching code rests on, with small
 * lines whose angles, lengths and ratios can be worked out by hand. A record takes its length and
 * direction from its vertices when it is made, while the lists of fractions and turns are filled
 * only on request. Turns are signed, left positive, and signed ids carry a line's direction of
 * travel. Several helpers change what they are given: a straightness check stores the class in the
 * record, and projecting line ends may reverse the second line.
 */
#include "engines/conflation/feature_record.h"

#include <gtest/gtest.h>

#include "engines/conflation/feature_network.h"

namespace kessaline::conflation {
namespace {

TEST(FeatureRecord, TurnSigns) {
    EXPECT_EQ(TurnAngle({0, 0}, {1, 0}, {2, 0}), 0);
    // Doubling back is a half turn to either side, so only its size is checked, not its sign.
    EXPECT_DOUBLE_EQ(std::abs(TurnAngle({0, 0}, {1, 0}, {0, 0})), 180);
    EXPECT_DOUBLE_EQ(TurnAngle({0, 0}, {1, 0}, {1, 1}), 90);
    EXPECT_DOUBLE_EQ(TurnAngle({0, 0}, {1, 0}, {1, -1}), -90);
    // The sign is ignored on both sides: 5 is found as -5, and -5 as 5.
    EXPECT_TRUE(ContainsSignedId(5, std::vector<int64_t>{3, -5}));
    EXPECT_TRUE(ContainsSignedId(-5, std::vector<int64_t>{5}));
    EXPECT_FALSE(ContainsSignedId(5, std::vector<int64_t>{}));
    std::vector<int64_t> path{3, -7, 2};
    // Walking a path backwards meets its lines in the opposite order and each against its former
    // direction, so the order and every sign flip: 3, -7, 2 becomes -2, 7, -3.
    ReverseSignedPath(path);
    EXPECT_EQ(path, (std::vector<int64_t>{-2, 7, -3}));
}

TEST(FeatureRecord, DerivedListsOnDemand) {
    FeatureRecord line({{0, 0}, {3, 4}, {0, 8}});
    // Two legs of 5 make the length 10. The direction is that from the first vertex to the last,
    // (0, 0) to (0, 8), hence 90, whatever the legs do between.
    EXPECT_EQ(line.length, 10);
    EXPECT_EQ(line.direction, 90);
    EXPECT_TRUE(line.fractions.empty());
    ASSERT_TRUE(line.ComputeFractions());
    EXPECT_EQ(line.fractions, (std::vector<double>{0, 0.5, 1}));
    ASSERT_TRUE(line.ComputeTurns());
    // An open line has no turn at its ends, but the list keeps a 0 there so that it runs parallel
    // to the vertices.
    EXPECT_EQ(line.turns.front(), 0);
    EXPECT_EQ(line.turns.back(), 0);
    // The heading goes from 53.1301 to 126.8699 degrees at (3, 4).
    EXPECT_NEAR(line.turns[1], 73.7398, 1e-4);  // a turn to the left

    // In a closed line the end vertex has a turn too, from the last segment into the first. It is
    // stored at both ends of the list, so all five entries are filled, here each a right angle to
    // the right.
    FeatureRecord ring({{0, 0}, {0, 1}, {1, 1}, {1, 0}, {0, 0}});
    ring.ComputeTurns();
    ASSERT_EQ(ring.turns.size(), 5u);
    EXPECT_DOUBLE_EQ(ring.turns.front(), ring.turns[1]);
    EXPECT_EQ(ring.turns.front(), ring.turns.back());

    // Coinciding vertices give a length of 0, by which no fraction can be taken, so the call
    // reports failure.
    FeatureRecord point({{2, 2}, {2, 2}});
    EXPECT_EQ(point.length, 0);
    EXPECT_EQ(point.direction, 0);
    EXPECT_FALSE(point.ComputeFractions());
    EXPECT_FALSE(FeatureRecord().ComputeTurns());
}

TEST(FeatureRecord, SharpestTurnsInVertexOrder) {
    // The turns are not computed beforehand in this test; the search has to see to that itself. -1
    // marks a place for which no turning vertex was found.
    FeatureRecord straight({{0, 0}, {1, 0}, {2, 0}});
    const auto none = straight.FindSharpestTurns();
    EXPECT_EQ(none.first, -1);
    EXPECT_EQ(none.second, -1);

    FeatureRecord bend({{0, 0}, {1, 0}, {1, 1}});
    const auto one = bend.FindSharpestTurns();
    EXPECT_EQ(one.first, 1);
    EXPECT_EQ(one.second, -1);
    EXPECT_DOUBLE_EQ(one.firstAngle, 90);

    // The sharper turn comes later, but the earlier vertex comes first, with its signed turn.
    FeatureRecord two({{0, 0}, {1, 0}, {2, 1}, {2, 3}});
    // The headings are 0, 45 and 90 degrees, so vertices 1 and 2 each turn by 45.
    const auto both = two.FindSharpestTurns();
    EXPECT_EQ(both.first, 1);
    EXPECT_EQ(both.second, 2);
    EXPECT_DOUBLE_EQ(both.firstAngle, 45);
    EXPECT_DOUBLE_EQ(both.secondAngle, 45);
}

TEST(FeatureRecord, OverlapAlongALine) {
    const std::vector<WKSPoint> b{{0, 0}, {4, 0}};
    // Ratios are positions along b, whose length is 4. The line from -1 to 5 gives -0.25 and 1.25:
    // ratios are not cut off at b's ends, but the overlap's start and end points are. The line
    // from 6 to 8 gives 1.5 and 2 with a gap of 0, as gaps are measured from b's extension. In the
    // reversed case the ratios still rise from 0 to 1, while the points keep a's order.
    const struct {
        std::vector<WKSPoint> a, b;
        double startRatio, endRatio, startGap, endGap, overlap;
        bool reversed;
        WKSPoint start, end;
    } cases[] = {
        {b, b, 0, 1, 0, 0, 1, false, {0, 0}, {4, 0}},
        {{{0, 1}, {4, 1}}, b, 0, 1, 1, 1, 1, false, {0, 0}, {4, 0}},
        {{{4, 0}, {0, 0}}, b, 0, 1, 0, 0, 1, true, {4, 0}, {0, 0}},
        {{{-1, 0}, {5, 0}}, b, -0.25, 1.25, 0, 0, 1, false, {0, 0}, {4, 0}},
        {{{6, 0}, {8, 0}}, b, 1.5, 2, 0, 0, 0, false, {4, 0}, {4, 0}},
    };
    for (const auto& c : cases) {
        const std::optional<LineOverlap> overlap = MeasureLineOverlap(c.a, c.b);
        ASSERT_TRUE(overlap);
        EXPECT_DOUBLE_EQ(overlap->startRatio, c.startRatio);
        EXPECT_DOUBLE_EQ(overlap->endRatio, c.endRatio);
        EXPECT_DOUBLE_EQ(overlap->startGap, c.startGap);
        EXPECT_DOUBLE_EQ(overlap->overlap, c.overlap);
        EXPECT_EQ(overlap->reversed, c.reversed);
        // Without an overlap there is no shared stretch, so its points and the end gap are not
        // compared.
        if (c.overlap > 0) {
            EXPECT_EQ(overlap->start, c.start);
            EXPECT_EQ(overlap->end, c.end);
            EXPECT_DOUBLE_EQ(overlap->endGap, c.endGap);
        }
    }
    EXPECT_FALSE(MeasureLineOverlap({}, b));

    std::vector<WKSPoint> against{{4, 0}, {0, 0}};
    // The second line is turned in place to run with the first, which is why it is a variable here
    // and equals b afterwards.
    const std::optional<LineEnds> ends = ProjectLineEnds(b, against, 0.001);
    ASSERT_TRUE(ends);
    EXPECT_TRUE(ends->reversed);
    EXPECT_EQ(against, b);
    EXPECT_EQ(ends->flags, 0x2 | 0x100);
    std::vector<WKSPoint> shorter{{0, 0}, {2, 0}};
    EXPECT_EQ(ProjectLineEnds(b, shorter, 0.001)->flags, 0x2 | 0x200);
}

TEST(FeatureRecord, Straightness) {
    FeatureRecord two({{0, 0}, {9, 3}});
    // With two vertices there is nothing to turn at, so any limit passes, and the record is given
    // its class.
    EXPECT_TRUE(IsNearlyStraight(two, 1));
    EXPECT_EQ(two.shapeClass, c_straight);

    // Builds a line of unit segments that has the given turns at its inner vertices. There is one
    // segment more than there are turns, so no turn is applied after the last one.
    const auto bent = [](std::vector<double> turns) {
        std::vector<WKSPoint> points{{0, 0}};
        double heading = 0;
        for (size_t i = 0; i <= turns.size(); ++i) {
            points.push_back({points.back().x + std::cos(heading), points.back().y + std::sin(heading)});
            if (i < turns.size())
                heading += turns[i] * std::numbers::pi / 180;
        }
        return FeatureRecord(points);
    };
    FeatureRecord once = bent({20}), sameWay = bent({20, 20}), alternating = bent({20, -20});
    // Turns add up with their signs against the limit of 30: 20 passes, 20 + 20 = 40 does not, and
    // 20 - 20 cancels out. A failed check leaves the record unclassified.
    EXPECT_TRUE(IsNearlyStraight(once, 30));
    EXPECT_FALSE(IsNearlyStraight(sameWay, 30));
    EXPECT_EQ(sameWay.shapeClass, c_notClassified);
    EXPECT_TRUE(IsNearlyStraight(alternating, 30));

    EXPECT_TRUE(IsPointListStraight(bent({30, -30}).vertices));
    EXPECT_FALSE(IsPointListStraight(bent({30, 30}).vertices));
    FeatureRecord gentle = bent({3, -2, 4});
    EXPECT_TRUE(IsRecordStraight(gentle));
    FeatureRecord corner = bent({90});
    EXPECT_FALSE(IsRecordStraight(corner));

    FeatureRecord a({{0, 0}, {10, 0}}), b({{0, 1}, {10, 1}});
    // The lines are exactly 1 apart, and a distance equal to the limit still counts as alongside.
    EXPECT_TRUE(LinesRunAlongside(a, b, 1, 0.001));
    EXPECT_FALSE(LinesRunAlongside(a, b, 0.5, 0.001));
    FeatureRecord c({{10, 0}, {20, 0}});
    // Touching end to end is not running alongside, although the gap at (10, 0) is 0.
    EXPECT_FALSE(LinesRunAlongside(a, c, 1, 0.001));

    // Vertices that repeat the starting point are skipped; if there are no others, there is no
    // result.
    EXPECT_EQ(NextVertexFrom(std::vector<WKSPoint>{{0, 0}, {0, 0}, {2, 0}}, {0, 0}), (WKSPoint{2, 0}));
    EXPECT_FALSE(NextVertexFrom(std::vector<WKSPoint>{{1, 1}, {1, 1}}, {1, 1}));
}

TEST(FeatureRecord, ValuesCompareAsUsersWould) {
    EXPECT_TRUE(ValuesEqual(Variant(), Variant()));
    // Text is compared without outer blanks and without regard to case, and integers by value
    // whatever their width.
    EXPECT_TRUE(ValuesEqual(Variant(" Main St "), Variant("main st")));
    EXPECT_TRUE(ValuesEqual(Variant(5), Variant(int64_t{5})));
    EXPECT_FALSE(ValuesEqual(Variant("a"), Variant("b")));
    EXPECT_TRUE(FieldValuesEqual(nullptr, nullptr, {}));
    const std::vector<Variant> first{Variant(1), Variant("x")}, second{Variant("X "), Variant(1)};
    // Each pair names a field of the first row and one of the second, so 1 is compared with 1 and
    // "x" with "X ", though the fields are stored in different order.
    EXPECT_TRUE(FieldValuesEqual(&first, &second, {{0, 1}, {1, 0}}));
    EXPECT_FALSE(FieldValuesEqual(&first, nullptr, {{0, 1}}));
}

TEST(FeatureNetwork, FoldedDirections) {
    // A difference is taken around the circle, so 5 and 355 are 10 apart, and lines that run
    // nearly opposite count as nearly parallel: 10 and 200 differ by 190, which folds to 10. 135
    // stays 135 and does not become 45.
    const struct {
        double a, b, folded;
    } cases[] = {{5, 355, 10}, {0, 12, 12}, {0, 180, 0}, {10, 200, 10}, {0, 90, 90}, {0, 135, 135}};
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(FoldDirectionDifference(c.a, c.b), c.folded) << c.a << " " << c.b;
    // This variant brings 359 down to 1 but leaves 200 as it is.
    EXPECT_DOUBLE_EQ(FoldDirectionDifference300(359, 0), 1);
    EXPECT_DOUBLE_EQ(FoldDirectionDifference300(200, 0), 200);
}

}  // namespace
}  // namespace kessaline::conflation
