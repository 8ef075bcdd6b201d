/*
 * Checks how forks are found where a road divides into two lanes, and how the forks of two
 * networks are matched. Two branches that leave a node are compared by length, direction and
 * separation, which gives a code or no split. A network then goes from members through records,
 * node graph and chains to split candidates and split nodes, whose pairs hold chain ids. Matching
 * compares a split node of one network with those of another by place, directions and code.
 */
#include <gtest/gtest.h>

#include "engines/conflation/feature_network.h"
#include "engines/conflation/shape_class.h"

namespace kessaline::conflation {
namespace {

// The turns are filled in here, before the branch is compared.
FeatureRecord Branch(std::vector<WKSPoint> points) {
    FeatureRecord record(std::move(points));
    record.ComputeTurns();
    return record;
}

// Gives one vertex more than there are pieces, evenly spaced; by default only the two ends.
std::vector<WKSPoint> Straight(WKSPoint from, double degrees, double length, int pieces = 1) {
    const double angle = degrees * std::numbers::pi / 180;
    std::vector<WKSPoint> points;
    for (int i = 0; i <= pieces; ++i)
        points.push_back(
            {from.x + length * i / pieces * std::cos(angle), from.y + length * i / pieces * std::sin(angle)});
    return points;
}

TEST(SplitNodes, CompareBranches) {
    struct Case {
        const char* what;
        std::vector<WKSPoint> a, b;
        int code;
    };
    // Worked by hand: the length ratio, the direction of each branch, their separations at a quarter, a half and
    // three quarters of their lengths.
    const Case cases[] = {
        {"meet again, lengths 100 and 115", {{0, 0}, {50, 0}, {100, 0}}, {{0, 0}, {50, 28.395}, {100, 0}}, 1},
        {"meet again, lengths 100 and 130", {{0, 0}, {50, 0}, {100, 0}}, {{0, 0}, {50, 41.533}, {100, 0}}, c_noSplit},
        {"lengths 100 and 79", Straight({0, 0}, 0, 100), Straight({0, 0}, 3, 79), c_noSplit},
        {"2 and 359 degrees are 3 apart", Straight({0, 0}, 2, 100), Straight({0, 0}, 359, 100), 1},
        {"straight, 7 degrees apart", Straight({0, 0}, 0, 100), Straight({0, 0}, 7, 100), 3},
        {"200 degrees apart", Straight({0, 0}, 0, 100), Straight({0, 0}, 200, 100), c_noSplit},
        {"at right angles", Straight({0, 0}, 0, 100), Straight({0, 0}, 95, 100), c_noSplit},
        {"parting steadily at 30 degrees", Straight({0, 0}, 0, 100, 4), Straight({0, 0}, 30, 100, 4), 3},
        {"parting at 30 degrees, too few vertices", Straight({0, 0}, 0, 100), Straight({0, 0}, 30, 100), c_noSplit},
        {"side by side after a step", {{0, 0}, {10, 5}, {100, 5}}, {{0, 0}, {10, -5}, {100, -5}}, 1},
    };
    // The detour over (50, 28.395) has two legs of 57.5, so 115, and 100 / 115 = 0.87 is close
    // enough; over (50, 41.533) it is 130, and 100 / 130 = 0.77 is not. The pair at 30 degrees
    // gets a code only with five vertices each, not with two.
    for (const Case& c : cases) {
        FeatureRecord a = Branch(c.a), b = Branch(c.b);
        double da = 0, db = 0;
        EXPECT_EQ(CompareBranches(a, b, da, db), c.code) << c.what;
    }
    FeatureRecord shortA = Branch(Straight({0, 0}, 0, 100)), shortB = Branch(Straight({0, 0}, 3, 79));
    double da = 0, db = 0;
    CompareBranches(shortA, shortB, da, db);
    // Both outputs start at 0, so -1 shows that they are set even when the lengths rule out a
    // split.
    EXPECT_EQ(da, -1.0);
    EXPECT_EQ(db, -1.0);

    FeatureRecord a = Branch(Straight({0, 0}, 0, 100)), b = Branch(Straight({0, 0}, 0, 80));
    // The shorter line must have at least 0.8 of the longer one's length: 80 of 100 just passes,
    // 79 does not.
    EXPECT_TRUE(LengthsAgree(a, b));
    b = Branch(Straight({0, 0}, 0, 79));
    EXPECT_FALSE(LengthsAgree(a, b));
}

TEST(SplitNodes, GentleShapes) {
    const auto turns = [](std::vector<double> t) {
        FeatureRecord record;
        // Only the turns are set and there are no vertices, so the answer rests on the turns
        // alone.
        record.turns = std::move(t);
        return IsGentleShape(record);
    };
    EXPECT_TRUE(turns({0, 18, 0}));
    // Each turn of 16 would pass by itself, as 18 does above, but together they make 32; a single
    // turn of 21 is too much already.
    EXPECT_FALSE(turns({0, 16, 16, 0}));
    EXPECT_FALSE(turns({0, 21, 0}));
    EXPECT_TRUE(turns({40}));
    // The first entry does not count.
    EXPECT_TRUE(turns({40, 5, 0}));
}

/// A road from the west that divides at the origin into two lanes 10 apart, which run on east side by side, with
/// the whole moved by `shift`.
FeatureNetwork Fork(WKSPoint shift, bool eastWard = true) {
    FeatureNetwork network;
    network.xyTolerance = 0.001;
    network.searchDistance = 20;
    const auto moved = [&](std::vector<WKSPoint> points) {
        for (WKSPoint& point : points)
            point = point + shift;
        return points;
    };
    std::map<ObjectId, std::vector<WKSPoint>> members{
        {1, moved({{-100, 0}, {0, 0}})},
        {2, moved({{0, 0}, {10, 5}, {100, 5}})},
        {3, moved({{0, 0}, {10, -5}, {100, -5}})},
        // A street apart, crossing nothing.
        {4, moved({{0, 300}, {100, 300}})},
    };
    // Stores the northern lane so that it ends at the fork instead of starting there. It has to
    // happen before the members are moved into the network.
    if (!eastWard)
        std::ranges::reverse(members[2]);
    network.SetMembers(std::move(members));
    // The order matters: chains are walked over the records and the node graph, and the split
    // nodes are built from the candidates collected just before.
    network.BuildFeatureRecords();
    network.BuildNodeGraph();
    network.WalkChains();
    network.CollectSplitCandidates();
    network.BuildSplitNodes();
    return network;
}

TEST(SplitNodes, SplitNodesFoundAndPaired) {
    // Which way a lane was drawn must not change the outcome, so every check runs for both.
    for (const bool eastWard : {true, false}) {
        FeatureNetwork network = Fork({0, 0}, eastWard);
        ASSERT_EQ(network.SplitCandidates().size(), 1u);
        EXPECT_EQ(network.SplitCandidates().begin()->first, (WKSPoint{0, 0}));
        ASSERT_EQ(network.SplitNodes().size(), 1u);
        const SplitNode& node = *network.SplitNodes().at(1);
        EXPECT_EQ(node.code, 1);
        ASSERT_EQ(node.firstPair.size(), 2u);
        EXPECT_TRUE(node.secondPair.empty());
        // The first of the pair is the lane that the other turns left from: the southern one.
        const int64_t south = network.GetChainOfMember(3), north = network.GetChainOfMember(2);
        EXPECT_EQ(node.firstPair, (std::vector<int64_t>{south, north}));
        // The direction is that of the lane's run east from (10, -5) to (100, -5). From end to end
        // it would be about 357 degrees.
        EXPECT_NEAR(node.firstDirections[0], 0, 1e-9);
        EXPECT_EQ(network.GetPairedChain(south), north);
        EXPECT_EQ(network.GetPairedChain(north), south);
        // 0 means that a chain has no partner.
        EXPECT_EQ(network.GetPairedChain(network.GetChainOfMember(1)), 0);
        const FeatureRecord* record = network.GetChainRecord(north);
        ASSERT_TRUE(record);
        EXPECT_EQ(record->shapeClass, c_splitNodeChain);
        EXPECT_EQ(record->keyPoint, (WKSPoint{0, 0}));
        // For a split node chain the value holds the id of the partner chain, and the key point is
        // the fork itself.
        EXPECT_EQ(record->value, static_cast<double>(south));
        EXPECT_EQ(record->vertices, network.GetChainPoints(north));
    }
}

TEST(SplitNodes, NarrowForks) {
    // A road that only crosses another, or meets it at a right angle, is no fork.
    FeatureNetwork network;
    network.xyTolerance = 0.001;
    network.searchDistance = 20;
    network.SetMembers({{1, {{-100, 0}, {0, 0}}}, {2, {{0, 0}, {100, 0}}}, {3, {{0, 0}, {0, 100}}}});
    network.BuildFeatureRecords();
    network.BuildNodeGraph();
    // Seen from the node the lines leave at 180, 0 and 90 degrees, so no two are closer than a
    // right angle.
    EXPECT_FALSE(network.HasNarrowFork({0, 0}, network.GetNodeIncidentIds({0, 0}, 0.001)));
    // Two lines that leave 40 degrees apart, alone at the node, are one.
    network.SetMembers({{1, Straight({0, 0}, 0, 100)}, {2, Straight({0, 0}, 40, 100)}});
    // The members were replaced, so records and node graph are built again before the node is
    // asked about.
    network.BuildFeatureRecords();
    network.BuildNodeGraph();
    EXPECT_TRUE(network.HasNarrowFork({0, 0}, network.GetNodeIncidentIds({0, 0}, 0.001)));
}

TEST(SplitNodes, SplitNodesMatch) {
    FeatureNetwork source = Fork({3, 2});
    FeatureNetwork target = Fork({0, 0});
    const SplitNode& s = *source.SplitNodes().at(1);
    // The source fork lies about 3.6 away from the target's, well within the search distance of
    // 20.
    EXPECT_EQ(target.FindMatchingSplitNode(s), target.SplitNodes().at(1));
    SplitNode far = s;
    far.point = {500, 500};
    EXPECT_EQ(target.FindMatchingSplitNode(far), nullptr);
    SplitNode turned = s;
    // The target's first direction is 0, and 31 degrees is too far off.
    turned.firstDirections = {31, 0};
    EXPECT_EQ(target.FindMatchingSplitNode(turned), nullptr);
    SplitNode wrapped = s;
    // 350 is only 10 degrees from 0 when measured across north of the scale, so this still
    // matches.
    wrapped.firstDirections = {350, 10};
    EXPECT_EQ(target.FindMatchingSplitNode(wrapped), target.SplitNodes().at(1));
    SplitNode other = s;
    other.code = 6;
    // Codes need not be equal: 6 goes with the target's 1, but 3 does not.
    EXPECT_EQ(target.FindMatchingSplitNode(other), target.SplitNodes().at(1));
    other.code = 3;
    EXPECT_EQ(target.FindMatchingSplitNode(other), nullptr);
}

TEST(SplitNodes, ChainIdsInOrder) {
    FeatureNetwork network;
    for (const int64_t id : {2, 5, 9}) {
        // SetChain takes the id by reference and may write to it, so it gets a copy that can
        // change.
        int64_t chain = id;
        network.SetChain(chain, {id * 10});
    }
    // 0 is no chain's id but starts the sequence at the smallest one.
    EXPECT_EQ(network.GetNextChainId(0), 2);
    EXPECT_EQ(network.GetNextChainId(2), 5);
    EXPECT_FALSE(network.GetNextChainId(9));
    // Any other id has to exist: 3 gives nothing, although 5 comes after it.
    EXPECT_FALSE(network.GetNextChainId(3));
}

}  // namespace
}  // namespace kessaline::conflation
