/*
 * Builds small sets of lines in memory, lets the match engine pick, join, cut and compare chains
 * of them, and checks the results against worked tables. `TargetLines` fills the target network
 * and the segment index; a test that needs source lines too fills the source network of the same
 * engine, then calls the engine on the pair. New chains get ids from 1 in the order they are set,
 * and a negative member is a line followed backwards, so expected values depend on the order of
 * the set-up. The tests on `ToolTest` start from datasets instead: one loads the segment index,
 * the other works out the processing extent.
 */
#include <gtest/gtest.h>

#include "engines/conflation/match_engine.h"
#include "engines/conflation/shape_class.h"
#include "support/tool_test.h"

namespace kessaline::conflation {
namespace {

// Polar to plane coordinates, counterclockwise from the x axis: `At(90, 10)` is (0, 10) up to
// rounding. Added to a point, it gives the end of a leg in that direction.
WKSPoint At(double degrees, double length) {
    const double angle = degrees * std::numbers::pi / 180;
    return {length * std::cos(angle), length * std::sin(angle)};
}

/// An engine whose target network holds `lines`, each its own chain unless `chains` groups them, with every
/// segment of the target in the segment index.
struct TargetLines {
    MatchEngine engine;

    // `chains` comes by value because its member lists are moved into the network. A test that
    // needs other distances passes `searchDistance`, since lines farther off than that are not
    // found as near.
    TargetLines(std::map<ObjectId, std::vector<WKSPoint>> lines, std::vector<std::vector<int64_t>> chains = {},
                double searchDistance = 5) {
        engine.SetDistances(searchDistance, 0.001);
        FeatureNetwork& target = engine.Network(FeatureNetwork::c_target);
        target.SetMembers(lines);
        target.BuildFeatureRecords();
        target.BuildNodeGraph();
        if (chains.empty()) {
            for (const auto& [oid, points] : lines)
                chains.push_back({oid});
        }
        for (std::vector<int64_t>& members : chains) {
            // An id of 0 asks for a new chain. It is declared inside the loop because `SetChain`
            // takes it by name and an id left from the round before would no longer ask for one.
            int64_t id = 0;
            target.SetChain(id, std::move(members));
        }
        // Lines have to lie within this envelope: a segment beyond the grid is held but a query
        // does not return it.
        engine.segmentIndex = CreateSegmentDetector({-1000, -1000, 1000, 1000});
        for (const auto& [oid, points] : lines) {
            // Starting at 1 pairs each point with the one before it, so n points give n - 1
            // segments and a line of one point or none gives none.
            for (size_t i = 1; i < points.size(); ++i) {
                // Including both ends makes the box right whichever way the segment runs, while
                // the segment itself keeps its direction in `from` and `to`.
                WKSEnvelope box;
                box.Include(points[i - 1]);
                box.Include(points[i]);
                engine.segmentIndex->Add({FeatureNetwork::c_target, oid, points[i - 1], points[i]}, box);
            }
        }
    }
    FeatureNetwork& Target() { return engine.Network(FeatureNetwork::c_target); }
};

using SegmentIndexLoading = ToolTest;

// The sides are given by position, one for each input. The table has no shapes but still takes up
// the second place, so the areas get side 1 and the target side 2.
TEST_F(SegmentIndexLoading, EverySegmentOfEachInputWithItsSide) {
    MakeFeatures("in_memory/source", "", {{"LINESTRING (0 0, 10 0, 20 0)"}, {"LINESTRING (0 -10, 20 10)"}});
    MakeFeatures("in_memory/areas", "", {{"POLYGON ((0 -10, 20 10, 20 -10, 0 -10))"}});
    MakeFeatures("in_memory/target", "", {{"LINESTRING (0 5, 20 5)"}, {"LINESTRING (100 100, 110 100)"}});
    MakeTable("in_memory/table", "name TEXT 5", {{"a"}});
    ParameterList parameters;
    GPMessages messages;
    Execution run(parameters, Environment(), nullptr, messages);
    std::vector<FeatureSource> inputs;
    for (const char* path : {"in_memory/source", "in_memory/table", "in_memory/areas", "in_memory/target"})
        inputs.emplace_back(OpenTable(path));
    MatchEngine engine;
    // Two sides for four inputs are refused, and the index passed in stays unset.
    EXPECT_FALSE(engine.LoadSegmentIndex(run, inputs, std::vector<int>{1, 2}, engine.segmentIndex));
    EXPECT_FALSE(engine.segmentIndex);
    ASSERT_TRUE(engine.LoadSegmentIndex(run, inputs, std::vector<int>{1, 2, 1, 2}, engine.segmentIndex));
    ASSERT_TRUE(engine.segmentIndex);

    // The grid lies over the first input's extent, segments along its upper sides included: the target's line far
    // beyond it is held but never found.
    EXPECT_EQ(engine.segmentIndex->Size(), 8u);
    std::vector<std::tuple<int, ObjectId, WKSPoint, WKSPoint>> found;
    for (const Seg* seg : engine.segmentIndex->Query({-1e6, -1e6, 1e6, 1e6}))
        found.emplace_back(seg->side, seg->oid, seg->from, seg->to);
    // Sorted by side, object id and then points, so that the check does not depend on the order in
    // which the grid returns its segments.
    std::ranges::sort(found);
    EXPECT_EQ(found, (std::vector<std::tuple<int, ObjectId, WKSPoint, WKSPoint>>{
                         {1, 1, {0, -10}, {20, 10}},
                         {1, 1, {0, 0}, {10, 0}},
                         {1, 1, {10, 0}, {20, 0}},
                         {1, 1, {20, -10}, {0, -10}},
                         {1, 1, {20, 10}, {20, -10}},
                         {1, 2, {0, -10}, {20, 10}},
                         {2, 1, {0, 5}, {20, 5}},
                     }));
    // Nothing but the loading has touched this engine, so this is the reference that the target
    // network has after it.
    EXPECT_EQ(engine.Network(FeatureNetwork::c_target).spatialReference.EpsgCode(), 32633);
}

// `members` and `path` go in as the path so far and come out extended in place; the call returns
// the id of the chain it followed, or 0 if it found none.
TEST(MatchCandidates, PathsExtendAlongALine) {
    // Target 1 and 3 are one chain along y = 2, 2 runs back along y = -3, 5 crosses at 45 degrees.
    const std::map<ObjectId, std::vector<WKSPoint>> lines{
        {1, {{0, 2}, {100, 2}}}, {2, {{100, -3}, {0, -3}}}, {3, {{100, 2}, {200, 2}}}, {5, {{40, -10}, {60, 10}}}};
    const std::vector<WKSPoint> line{{0, 0}, {100, 0}};
    // `members` and `path` are the state before the call, `members2` and `path2` the state after
    // it. With `firstMatched`, chain 1 already has a partner.
    struct Case {
        const char* name;
        std::vector<WKSPoint> line;
        std::vector<int64_t> members;
        std::vector<WKSPoint> path;
        bool firstMatched;
        int64_t chain;
        std::vector<int64_t> members2;
        std::vector<WKSPoint> path2;
    };
    const std::vector<Case> cases{
        {"the nearer parallel line", line, {}, {}, false, 1, {1}, {{0, 2}, {100, 2}}},
        {"a matched chain is passed over, the one that runs back is turned",
         line,
         {},
         {},
         true,
         2,
         {-2},
         {{0, -3}, {100, -3}}},
        {"the path goes on where it ends",
         line,
         {7},
         {{-50, -3}, {0, -3}},
         false,
         2,
         {7, -2},
         {{-50, -3}, {0, -3}, {100, -3}}},
        {"carried on through its chain", {{0, 0}, {170, 0}}, {}, {}, false, 1, {1, 3}, {{0, 2}, {100, 2}, {200, 2}}},
        {"nothing near", {{500, 500}, {600, 500}}, {4}, {{1, 1}}, false, 0, {4}, {{1, 1}}},
    };
    for (const Case& c : cases) {
        TargetLines t(lines, {{1, 3}, {2}, {5}});
        if (c.firstMatched)
            t.Target().SetMatchedChain(1, 9);
        std::vector<int64_t> members = c.members;
        std::vector<WKSPoint> path = c.path;
        // Starts as true so that the check below shows that the call writes it. It comes out false
        // even where the path has grown.
        bool changed = true;
        EXPECT_EQ(t.engine.ExtendPathAlongLine(FeatureNetwork::c_source, 0, c.line, members, path, changed), c.chain)
            << c.name;
        EXPECT_FALSE(changed);
        EXPECT_EQ(members, c.members2) << c.name;
        EXPECT_EQ(path, c.path2) << c.name;
    }

    // Directions within 20 degrees of the line's either way count as parallel, unfolded up to 225 degrees.
    for (const auto& [first, last, parallel] : std::vector<std::tuple<WKSPoint, WKSPoint, bool>>{
             {WKSPoint{100, 1 + 100 * std::tan(15 * std::numbers::pi / 180)}, {0, 1}, true},
             {WKSPoint{100, 1 - 100 * std::tan(10 * std::numbers::pi / 180)}, {0, 1}, true},
             {WKSPoint{0, 1}, {100, 1 + 100 * std::tan(30 * std::numbers::pi / 180)}, false}}) {
        // The distance of 40 lets the slanted lines count as near: at 15 degrees the far end is
        // about 27.8 from the line. Their directions are 195, 170 and 30 degrees; the first two
        // are within 20 of 180, the third is 30 away from 0.
        TargetLines t({{6, {first, last}}}, {}, 40);
        std::vector<int64_t> members;
        std::vector<WKSPoint> path;
        bool changed = true;
        EXPECT_EQ(t.engine.ExtendPathAlongLine(FeatureNetwork::c_source, 0, line, members, path, changed),
                  parallel ? 1 : 0)
            << Direction(first, last);
    }

    // A line that bends away at the end of a long leg counts where its stretch along the line runs parallel to it,
    // though the line from its first to its last point does not; a straight line at that angle does not count.
    for (const int shapeClass : {int{c_bendAtLongLeg}, int{c_straight}}) {
        // From (0, 2) to (100, 60) the direction is about 30 degrees, beyond the 20 allowed, while
        // the first leg runs exactly parallel.
        TargetLines t({{6, {{0, 2}, {100, 2}, {100, 60}}}});
        // Set after the fixture has built the records, so that both rounds have the same geometry
        // and differ in the class alone.
        t.Target().GetFeatureRecord(6)->shapeClass = shapeClass;
        std::vector<int64_t> members;
        std::vector<WKSPoint> path;
        bool changed = true;
        EXPECT_EQ(t.engine.ExtendPathAlongLine(FeatureNetwork::c_source, 0, line, members, path, changed),
                  shapeClass == c_straight ? 0 : 1);
        EXPECT_EQ(members.size(), shapeClass == c_straight ? 0u : 1u);
    }
}

TEST(MatchCandidates, SegmentHitsPruned) {
    MatchEngine engine;
    FeatureNetwork& source = engine.Network(FeatureNetwork::c_source);
    source.SetMembers({{1, {{0, 0}, {1, 0}}}, {4, {{0, 1}, {1, 1}}}});
    int64_t chain = 0;
    source.SetChain(chain, {1});
    // The last hit on a line stays, and none on the searching chain's lines.
    std::vector<Seg> hits{{2, 5, {0, 0}, {1, 0}}, {1, 1, {}, {}}, {1, 4, {}, {}}, {2, 5, {1, 0}, {2, 0}}, {2, 6}};
    // Works on the vector in place: five hits become three, ordered by side and object id rather
    // than by when they were found.
    engine.PruneSegmentHits(FeatureNetwork::c_source, chain, hits);
    std::vector<std::pair<int, ObjectId>> kept;
    for (const Seg& hit : hits)
        kept.emplace_back(hit.side, hit.oid);
    EXPECT_EQ(kept, (std::vector<std::pair<int, ObjectId>>{{1, 4}, {2, 5}, {2, 6}}));
    EXPECT_EQ(hits[1].from, (WKSPoint{1, 0}));
}

// Chains 1 and 2 are the pair to merge, so `chains` lists them first; any after them are free
// chains that may bridge the gap. `after` is the whole chain table, so it also shows that a
// refused merge leaves the chains as they were.
TEST(MatchCandidates, ChainsMergeAlongTheirPartner) {
    struct Case {
        const char* name;
        std::map<ObjectId, std::vector<WKSPoint>> lines;
        std::vector<std::vector<int64_t>> chains;
        bool merged;
        std::map<int64_t, std::vector<int64_t>> after;
    };
    const std::vector<Case> cases{
        {"touching at a node", {{1, {{0, 2}, {100, 2}}}, {3, {{200, 2}, {100, 2}}}}, {{1}, {3}}, true, {{1, {1, -3}}}},
        {"bridged by one free chain",
         {{1, {{0, 2}, {100, 2}}}, {2, {{100, 2}, {200, 2}}}, {3, {{200, 2}, {300, 2}}}},
         {{1}, {3}, {2}},
         true,
         {{1, {1, 2, 3}}}},
        {"three bridges are too many",
         {{1, {{0, 2}, {100, 2}}},
          {2, {{100, 2}, {133, 2}}},
          {4, {{133, 2}, {166, 2}}},
          {5, {{166, 2}, {200, 2}}},
          {3, {{200, 2}, {300, 2}}}},
         {{1}, {3}, {2}, {4}, {5}},
         false,
         {{1, {1}}, {2, {3}}, {3, {2}}, {4, {4}}, {5, {5}}}},
        {"no neighbour goes on: merged across the gap",
         {{1, {{0, 2}, {100, 2}}}, {3, {{110, 2}, {300, 2}}}},
         {{1}, {3}},
         true,
         {{1, {1, 3}}}},
        {"overlapping each other",
         {{1, {{0, 2}, {220, 2}}}, {3, {{80, 2}, {300, 2}}}},
         {{1}, {3}},
         false,
         {{1, {1}}, {2, {3}}}},
    };
    for (const Case& c : cases) {
        TargetLines t({{1, {{0, 0}, {300, 0}}}});
        FeatureNetwork& source = t.engine.Network(FeatureNetwork::c_source);
        // The fixture prepares the target alone, so the source takes the same steps here: members,
        // records, node graph, then chains.
        source.SetMembers(c.lines);
        source.BuildFeatureRecords();
        source.BuildNodeGraph();
        // Each member list is copied because the cases are const and `SetChain` is given the list
        // to keep.
        for (std::vector<int64_t> members : c.chains) {
            int64_t id = 0;
            source.SetChain(id, std::move(members));
        }
        EXPECT_EQ(t.engine.MergeChainsAlongPartner(source, 1, 2, t.Target(), 1), c.merged) << c.name;
        EXPECT_EQ(source.Chains(), c.after) << c.name;
    }

    // The chain given first keeps both, in the partner's order.
    TargetLines t({{1, {{0, 0}, {200, 0}}}});
    FeatureNetwork& source = t.engine.Network(FeatureNetwork::c_source);
    source.SetMembers({{1, {{0, 2}, {100, 2}}}, {3, {{100, 2}, {200, 2}}}});
    source.BuildFeatureRecords();
    source.BuildNodeGraph();
    for (const int64_t member : {1, 3}) {
        int64_t id = 0;
        source.SetChain(id, {member});
    }
    ASSERT_TRUE(t.engine.MergeChainsAlongPartner(source, 2, 1, t.Target(), 1));
    EXPECT_EQ(source.Chains(), (std::map<int64_t, std::vector<int64_t>>{{2, {1, 3}}}));
}

TEST(MatchCandidates, LeadingMembersDetached) {
    // Lines 1 and 2 run 30 away from the partner before 3 comes down to it.
    const std::map<ObjectId, std::vector<WKSPoint>> lines{
        {1, {{0, 30}, {40, 30}}}, {2, {{40, 30}, {80, 30}}}, {3, {{80, 30}, {100, 2}}}, {4, {{100, 2}, {300, 2}}}};
    // The reversed chain holds the same lines written from the other end, so the part to cut is at
    // its back, and the flag tells the engine which end to work from.
    for (const bool reversed : {false, true}) {
        TargetLines t({{1, {{100, 0}, {300, 0}}}}, {}, 10);
        FeatureNetwork& source = t.engine.Network(FeatureNetwork::c_source);
        source.SetMembers(lines);
        int64_t id = 0;
        source.SetChain(id, reversed ? std::vector<int64_t>{-4, -3, -2, -1} : std::vector<int64_t>{1, 2, 3, 4});
        ASSERT_TRUE(t.engine.DetachLeadingMembers(t.Target(), 1, source, 1, reversed)) << reversed;
        EXPECT_EQ(source.GetChainMembers(1), reversed ? std::vector<int64_t>({-4, -3}) : std::vector<int64_t>({3, 4}));
        // The cut lines become chain 2 in their own direction, even when they were -2, -1 in the
        // chain they came from.
        EXPECT_EQ(source.GetChainMembers(2), (std::vector<int64_t>{1, 2}));
        EXPECT_EQ(source.GetChainOfMember(2), 2);
        ASSERT_TRUE(source.GetChainRecord(2));
        EXPECT_EQ(source.GetChainRecord(2)->shapeClass, c_straight);
        // Two lines of two points joined at (40, 30), which counts once. The new chain has its
        // record straight after the cut, without a separate call to build it.
        EXPECT_EQ(source.GetChainRecord(2)->vertices.size(), 3u);
        // What is left starts near the partner: nothing more to cut.
        EXPECT_FALSE(t.engine.DetachLeadingMembers(t.Target(), 1, source, 1, reversed));
    }
    // A chain of one line is never cut.
    TargetLines t({{1, {{100, 0}, {300, 0}}}}, {}, 10);
    FeatureNetwork& source = t.engine.Network(FeatureNetwork::c_source);
    source.SetMembers(lines);
    int64_t id = 0;
    source.SetChain(id, {1});
    EXPECT_FALSE(t.engine.DetachLeadingMembers(t.Target(), 1, source, 1, false));
    EXPECT_EQ(source.ChainCount(), 1u);
}

TEST(MatchCandidates, CandidateTests) {
    MatchEngine engine;
    engine.SetDistances(5, 0.001);
    // Alike records: lengths within a tenth of the longer; corners whose turns add up within 10 degrees.
    const auto straight = [](double length) {
        FeatureRecord record({{0, 0}, {length, 0}});
        record.shapeClass = c_straight;
        return record;
    };
    // The first leg runs along the x axis and the second leaves at `turn` degrees, so `turn` is
    // exactly the angle at the corner.
    const auto corner = [](double turn) {
        FeatureRecord record({{0, 0}, {10, 0}, WKSPoint{10, 0} + At(turn, 10)});
        record.shapeClass = c_singleCorner;
        return record;
    };
    // 100 and 109 differ by 9, under a tenth of 109; 100 and 112 differ by 12, over 11.2. Turns of
    // 80 and 89 are 9 apart, 80 and 91 are 11 apart.
    for (const auto& [a, b, alike] :
         std::vector<std::tuple<FeatureRecord, FeatureRecord, bool>>{{straight(100), straight(109), true},
                                                                     {straight(100), straight(112), false},
                                                                     {corner(80), corner(89), true},
                                                                     {corner(80), corner(91), false}}) {
        FeatureRecord ra = a, rb = b;
        EXPECT_EQ(engine.RecordsAlike(&ra, &rb), alike) << a.length << " " << b.length << " " << b.vertices.back().y;
    }

    // The longer leg of a corner against a straight record, folded at 180.
    FeatureRecord bend({{0, 0}, At(15, 30), At(15, 30) + At(100, 5)});
    FeatureRecord across({{0, 0}, At(190, 10)});
    across.shapeClass = c_straight;
    EXPECT_TRUE(CornerLegParallel(bend, across));
    across = FeatureRecord({{0, 0}, At(60, 10)});
    across.shapeClass = c_straight;
    EXPECT_FALSE(CornerLegParallel(bend, across));

    // Of two ways on, a point at the start is never preferred over; without paths the nearer one wins.
    const std::vector<WKSPoint> pathA{{0, 0}, {10, 0}}, pathB{{0, 0}, {10, 5}};
    EXPECT_FALSE(engine.PreferFirstContinuation({0, 0}, {10, 0}, {0, 0}, pathA, pathB));
    // One empty path is enough to fall back on distance: 1 against 2 from the start, although path
    // B has points.
    EXPECT_TRUE(engine.PreferFirstContinuation({0, 0}, {1, 0}, {2, 0}, {}, pathB));
    EXPECT_FALSE(engine.PreferFirstContinuation({0, 0}, {2, 0}, {1, 0}, {}, pathB));
    // A, toward the far end of path B, beats B, which turns away from it.
    EXPECT_TRUE(engine.PreferFirstContinuation({0, 0}, {1, 1}, {1, -1}, std::vector<WKSPoint>{{0, 0}, {0, 0}},
                                               std::vector<WKSPoint>{{0, 0}, {0, 3}}));
}

TEST(MatchCandidates, StraightPartnersAndSeparations) {
    // The source chain is 100 long. A target of 140 or 60 is still its partner, one twice as long
    // is not.
    for (const auto& [length, partner] : std::vector<std::pair<double, int64_t>>{{200, -1}, {140, 1}, {60, 1}}) {
        TargetLines t({{1, {{0, 3}, {length, 3}}}});
        FeatureNetwork& source = t.engine.Network(FeatureNetwork::c_source);
        source.SetMembers({{1, {{0, 0}, {100, 0}}}, {2, {{-100, 20}, {10, 20}}}});
        source.BuildFeatureRecords();
        int64_t id = 0;
        source.SetChain(id, {1});
        double distance = 0;
        EXPECT_EQ(t.engine.FindStraightPartner(FeatureNetwork::c_source, 1, distance), partner) << length;
        if (partner > 0) {
            EXPECT_NEAR(distance, 3, 1e-9);
        }
        // Chains that overlap by half are as far apart as their ends on average; others twice the search distance.
        EXPECT_NEAR(t.engine.ChainPairSeparation(source, 1, t.Target(), 1), 3, 1e-9);
        // Back to 0, or the call would name chain 1 instead of adding chain 2.
        id = 0;
        source.SetChain(id, {2});
        EXPECT_EQ(t.engine.ChainPairSeparation(source, 2, t.Target(), 1), 10);
    }
    // Without a segment index there is no straight partner.
    MatchEngine engine;
    double distance = 0;
    EXPECT_EQ(engine.FindStraightPartner(FeatureNetwork::c_source, 1, distance), -1);
}

// `r` is a possible continuation of the source chain, which runs from (0, 0) to (50, 0), and it
// has to touch one of those ends. In the first two cases only the partner differs: beginning at
// 60, before `r` ends at 80, it gives no; beginning at 90, ahead of that end, yes. From the first
// point, `r` counts where it runs alongside the partner, not where it stops short at -30.
TEST(MatchCandidates, LinesThatExtendTowardAPartner) {
    struct Case {
        const char* name;
        std::vector<WKSPoint> r, partner;
        bool toward;
    };
    const std::vector<Case> cases{
        {"from the last point, away from the partner", {{50, 0}, {80, 0}}, {{60, 5}, {150, 5}}, false},
        {"from the last point, toward the partner", {{50, 0}, {80, 0}}, {{90, 5}, {200, 5}}, true},
        {"from the first point, toward a partner it does not correspond to",
         {{0, 0}, {-30, 0}},
         {{-100, 5}, {-40, 5}},
         false},
        {"from the first point, toward a partner along it", {{0, 0}, {-100, 0}}, {{-90, 2}, {-60, 2}}, true},
        {"not touching", {{10, 10}, {20, 10}}, {{90, 5}, {200, 5}}, false},
    };
    for (const Case& c : cases) {
        TargetLines t({{1, c.partner}});
        FeatureNetwork& source = t.engine.Network(FeatureNetwork::c_source);
        source.SetMembers({{1, {{0, 0}, {50, 0}}}});
        int64_t id = 0;
        source.SetChain(id, {1});
        // The record stands alone, outside the source network, so its class is given by hand.
        FeatureRecord r(c.r);
        r.shapeClass = c_straight;
        EXPECT_EQ(t.engine.ExtendsTowardPartner(source, 1, r, t.Target(), 1), c.toward) << c.name;
    }
}

}  // namespace
}  // namespace kessaline::conflation

namespace kessaline::conflation {
namespace {

using ProcessingExtent = ToolTest;

TEST_F(ProcessingExtent, FromTheEnvironmentOrTheInputs) {
    MakeFeatures("in_memory/a", "", {{"LINESTRING (0 0, 10 10)"}});
    MakeFeatures("in_memory/b", "", {{"LINESTRING (5 5, 20 20)"}});
    MakeFeatures("in_memory/empty", "", {});
    MakeTable("in_memory/table", "name TEXT 5", {{"a"}});
    const auto sources = [&](std::vector<const char*> paths) {
        std::vector<FeatureSource> inputs;
        for (const char* path : paths)
            inputs.emplace_back(OpenTable(path));
        return inputs;
    };
    // The table and the empty class stand between the two lines to show that inputs without an
    // extent are skipped: they neither widen the union nor empty the intersection.
    const std::vector<FeatureSource> both =
        sources({"in_memory/a", "in_memory/table", "in_memory/empty", "in_memory/b"});
    const SpatialReference utm = SpatialReference::FromEpsg(32633);
    // The lines cover 0 to 10 and 5 to 20, so their union is 0 to 20 and their intersection 5 to
    // 10. Four numbers are read as xMin, yMin, xMax, yMax and replace the extents of the inputs.
    const struct {
        const char* extent;
        std::optional<WKSEnvelope> expected;
    } cases[] = {
        {"", WKSEnvelope{0, 0, 20, 20}},
        {"MAXOF", WKSEnvelope{0, 0, 20, 20}},
        {"MINOF", WKSEnvelope{5, 5, 10, 10}},
        {"1 2 3 4", WKSEnvelope{1, 2, 3, 4}},
    };
    for (const auto& c : cases) {
        // A new environment for each case, so that no extent set earlier remains.
        Environment environment;
        if (*c.extent)
            environment.Set(GPEnvConstants::c_extent, c.extent);
        EXPECT_EQ(GetProcessingExtent(&environment, both, utm), c.expected) << c.extent;
    }
    // Without an environment the inputs are united, and with a reference that names no system
    // their coordinates come out unchanged.
    EXPECT_EQ(GetProcessingExtent(nullptr, both, SpatialReference()), (WKSEnvelope{0, 0, 20, 20}));
    // Inputs without an extent give none; extents that do not meet share an empty one.
    EXPECT_FALSE(GetProcessingExtent(nullptr, sources({"in_memory/empty", "in_memory/table"}), utm));
    MakeFeatures("in_memory/far", "", {{"LINESTRING (100 100, 200 200)"}});
    const auto apart = IntersectDatasetExtents(sources({"in_memory/a", "in_memory/far"}), utm);
    // The optional has a value although the boxes do not meet, so a caller has to test for an
    // empty envelope as well as for a missing one.
    ASSERT_TRUE(apart);
    EXPECT_TRUE(apart->IsEmpty());

    // Each extent is taken into the reference asked for.
    MakeFeatures("in_memory/degrees", "", {{"LINESTRING (15 0, 15 1)"}}, "EPSG:4326");
    const auto projected = UnionDatasetExtents(sources({"in_memory/degrees"}), utm);
    ASSERT_TRUE(projected);
    // 15 degrees east is the central meridian of UTM zone 33, where x is 500000 by definition. One
    // degree north of the equator is about 110574 m, times the scale of 0.9996 about 110530.
    EXPECT_NEAR(projected->xMin, 500000, 1e-3);
    EXPECT_NEAR(projected->yMax, 110530.159, 1e-2);
}

}  // namespace
}  // namespace kessaline::conflation
