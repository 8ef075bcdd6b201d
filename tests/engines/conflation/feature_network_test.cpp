#include "engines/conflation/feature_network.h"

#include <gtest/gtest.h>

#include "engines/conflation/shape_class.h"

namespace kessaline::conflation {
namespace {

std::vector<WKSPoint> Arc(double from, double to, int vertices = 8) {
    std::vector<WKSPoint> points;
    for (int i = 0; i < vertices; ++i) {
        const double angle = (from + (to - from) * i / (vertices - 1)) * std::numbers::pi / 180;
        points.push_back({100 * std::cos(angle), 100 * std::sin(angle)});
    }
    return points;
}

WKSPoint At(double degrees, double length) {
    const double angle = degrees * std::numbers::pi / 180;
    return {length * std::cos(angle), length * std::sin(angle)};
}

/// Each line a chain of its own, of the line's id.
void GiveEachLineItsChain(FeatureNetwork& network) {
    for (const auto& [oid, points] : network.Members()) {
        int64_t id = oid;
        network.SetChain(id, {oid});
    }
}

TEST(FeatureNetwork, ChainBookkeeping) {
    FeatureNetwork network;
    network.xyTolerance = 0.001;
    network.SetMembers({{3, {{0, 0}, {1, 0}}}, {5, {{2, 0}, {1, 0}}}, {7, {{0, 0}, {0, 1}, {0, 2}}}, {8, {{4, 4}}}});
    EXPECT_EQ(network.GetMemberPoints(-7), (std::vector<WKSPoint>{{0, 2}, {0, 1}, {0, 0}}));
    EXPECT_TRUE(network.GetMemberPoints(8).empty());
    EXPECT_EQ(network.JoinMemberPoints(std::vector<int64_t>{3, -5}), (std::vector<WKSPoint>{{0, 0}, {1, 0}, {2, 0}}));

    for (int64_t member = 11; member <= 14; ++member) {
        int64_t next = 0;
        network.SetChain(next, {member});
    }
    int64_t id = -1;
    ASSERT_TRUE(network.SetChain(id, {-7}));
    EXPECT_EQ(id, 5);
    EXPECT_EQ(network.GetChainMembers(5), (std::vector<int64_t>{7}));
    EXPECT_EQ(network.GetChainOfMember(7), 5);
    ASSERT_TRUE(network.UpdateChain(2, {}));
    EXPECT_FALSE(network.GetChainMembers(2));
    EXPECT_EQ(network.GetChainOfMember(12), -1);
    EXPECT_FALSE(network.UpdateChain(2, {12}));
    // The next id after both the count and the largest id.
    const int64_t joined = network.AddChain({3, -5});
    EXPECT_EQ(joined, 6);
    EXPECT_EQ(network.GetChainPoints(joined), (std::vector<WKSPoint>{{0, 0}, {1, 0}, {2, 0}}));
    EXPECT_EQ(network.GetChainNodePoints(joined), (std::vector<WKSPoint>{{0, 0}, {1, 0}, {2, 0}}));
    EXPECT_TRUE(network.ChainsShareEnd(joined, 5));
    EXPECT_FALSE(network.ChainsShareEnd(joined, 1));

    const auto first = network.GetEndSegment(1, std::vector<WKSPoint>{{0, 0}, {0.0001, 0}, {5, 0}});
    EXPECT_EQ(first->second, (WKSPoint{5, 0}));
    const auto last = network.GetEndSegment(2, std::vector<WKSPoint>{{0, 0}, {5, 0}, {5.0001, 0}});
    EXPECT_EQ(last->first, (WKSPoint{0, 0}));
    EXPECT_EQ(last->second, (WKSPoint{5, 0}));
}

TEST(FeatureNetwork, ChainsWalkThroughCircularLines) {
    FeatureNetwork network;
    network.xyTolerance = 0.001;
    network.searchDistance = 10;
    // Three pieces of one circle, the last drawn the other way, and a straight line apart.
    network.SetMembers({{1, Arc(0, 20)}, {2, Arc(20, 40)}, {3, Arc(60, 40)}, {4, {{500, 0}, {600, 0}}}});
    network.BuildFeatureRecords();
    network.BuildNodeGraph();
    network.WalkChains();
    ASSERT_EQ(network.ChainCount(), 1u);
    const auto members = network.GetChainMembers(1);
    ASSERT_TRUE(members);
    EXPECT_EQ(members->size(), 3u);
    EXPECT_TRUE(network.IsWalkedChain(1));
    EXPECT_EQ(network.GetChainOfMember(4), -1);
    // Consecutive members meet exactly.
    const std::vector<WKSPoint> points = network.GetChainPoints(1);
    EXPECT_EQ(points.size(), 22u);
    const FeatureRecord* record = network.GetChainRecord(1);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->shapeClass, c_circular);
    EXPECT_NEAR(record->value, 100, 1e-6);
}

TEST(FeatureNetwork, StraightContinuation) {
    FeatureNetwork network;
    const std::vector<WKSPoint> arriving{{-10, 0}, {0, 0}};
    network.SetMembers(
        {{2, {{0, 0}, At(12, 10)}}, {3, {{0, 0}, At(8, 5), At(8, 5) + At(60, 20)}}, {4, {{0, 0}, At(8, 10)}}});
    double d = -1;
    EXPECT_TRUE(network.ContinuesStraight(arriving, {0, 0}, 2, d));
    EXPECT_NEAR(d, 12, 1e-9);
    EXPECT_FALSE(network.ContinuesStraight(arriving, {0, 0}, 3, d));
    EXPECT_TRUE(network.ContinuesStraight(arriving, {0, 0}, 4, d));
    EXPECT_NEAR(d, 8, 1e-9);

    double difference = 0;
    EXPECT_TRUE(EndsContinueWithin15(arriving, std::vector<WKSPoint>{{0, 0}, At(-10, 5)}, &difference));
    EXPECT_NEAR(difference, -350 + 360, 1e-9);
    EXPECT_FALSE(EndsContinueWithin15(arriving, std::vector<WKSPoint>{{0, 0}, At(30, 5)}));
}

TEST(FeatureNetwork, ContinuingBeyondAConnector) {
    FeatureNetwork network;
    network.xyTolerance = 0.001;
    network.searchDistance = 10;
    // Connector 1 ends at (10, 0), where line 2 goes on 5 degrees off, line 3 8 degrees off, and corner 4 goes
    // straight on before it turns back.
    network.SetMembers({{1, {{0, 0}, {10, 0}}},
                        {2, {{10, 0}, WKSPoint{10, 0} + At(5, 30)}},
                        {3, {WKSPoint{10, 0} + At(-8, 30), {10, 0}}},
                        {4, {{10, 0}, {40, 0}, {20, 15}}},
                        {5, {{50, 50}, {60, 50}}}});
    network.BuildFeatureRecords();
    network.BuildNodeGraph();
    ASSERT_EQ(network.GetFeatureRecord(4)->shapeClass, c_singleCorner);
    const std::vector<int64_t> incident = network.GetNodeIncidentIds({10, 0}, network.xyTolerance);
    ASSERT_EQ(incident.size(), 4u);
    EXPECT_EQ(network.ContinueBeyondConnector(1, {10, 0}, incident), 2);
    // A line in a chain is not free to carry the connector on; nor is anything without a node, or a connector
    // without vertices.
    int64_t chain = 0;
    network.SetChain(chain, {2});
    EXPECT_EQ(network.ContinueBeyondConnector(1, {10, 0}, incident), 3);
    EXPECT_EQ(network.ContinueBeyondConnector(1, {10, 0}, {}), -1);
    EXPECT_EQ(network.ContinueBeyondConnector(9, {10, 0}, incident), -1);
    network.SetChain(chain = 0, {3});
    EXPECT_EQ(network.ContinueBeyondConnector(1, {10, 0}, incident), -1);
}

}  // namespace
}  // namespace kessaline::conflation

namespace kessaline::conflation {
namespace {

TEST(FeatureNetwork, ChainsAcrossAPassThroughNode) {
    FeatureNetwork network;
    network.xyTolerance = 0.001;
    // 1 ends where 2 begins, and 2 ends alone; 3 ends where 4 and 5 begin.
    const WKSPoint pass{10, 0}, junction{10, 50};
    network.SetMembers({{1, {{0, 0}, pass}},
                        {2, {pass, {20, 5}}},
                        {3, {{0, 50}, junction}},
                        {4, {junction, {20, 50}}},
                        {5, {junction, {20, 60}}}});
    network.BuildNodeGraph();
    GiveEachLineItsChain(network);
    int64_t partner = 0;
    EXPECT_EQ(network.GetFirstNodeDegree(1, pass, partner), 2);
    EXPECT_EQ(partner, 2);
    EXPECT_EQ(network.GetFirstNodeDegree(3, junction, partner), 3);
    EXPECT_EQ(partner, -1);
    EXPECT_EQ(network.GetFirstNodeDegree(2, {50, 50}, partner), 0);
    EXPECT_EQ(network.FindChainAcrossPassNode(1), 2);
    // At a junction, at a dangling end, or for a chain that is not there, no line goes on.
    EXPECT_EQ(network.FindChainAcrossPassNode(3), -1);
    EXPECT_EQ(network.FindChainAcrossPassNode(2), -1);
    EXPECT_EQ(network.FindChainAcrossPassNode(9), -1);
}

TEST(FeatureNetwork, RemainingLinesWalkStraightOn) {
    FeatureNetwork network;
    network.xyTolerance = 0.001;
    network.searchDistance = 10;
    network.SetMembers({{1, {{0, 0}, {10, 0}}}, {2, {{10, 0}, {20, 0}}}, {3, {{30, 0}, {20, 0}}}});
    network.BuildFeatureRecords();
    network.BuildNodeGraph();
    network.WalkRemainingFeatures();
    ASSERT_EQ(network.ChainCount(), 1u);
    EXPECT_EQ(network.GetChainMembers(1), (std::vector<int64_t>{1, 2, -3}));
    EXPECT_EQ(network.GetChainRecord(1)->shapeClass, c_straight);
}

TEST(FeatureNetwork, ConnectorsMerge) {
    // The connector turns by 27 degrees at both ends: too much to be walked on, little enough to join.
    const struct {
        double length;
        size_t chains;
    } cases[] = {{10, 1}, {4, 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length);
        FeatureNetwork network;
        network.xyTolerance = 0.001;
        network.searchDistance = 10;
        network.SetMembers(
            {{1, {{10 - c.length, 0}, {10, 0}}}, {2, {{11, 0.5}, {11 + c.length, 0.5}}}, {3, {{10, 0}, {11, 0.5}}}});
        network.BuildFeatureRecords();
        network.BuildNodeGraph();
        network.WalkRemainingFeatures();
        EXPECT_EQ(network.ChainCount(), c.chains);
        if (c.chains == 1) {
            EXPECT_EQ(network.GetChainMembers(network.GetChainOfMember(1)), (std::vector<int64_t>{1, 3, 2}));
        }
    }
}

}  // namespace
}  // namespace kessaline::conflation

namespace kessaline::conflation {
namespace {

TEST(FeatureNetwork, ArcsJoinAtNodes) {
    FeatureNetwork network;
    network.xyTolerance = 0.001;
    network.searchDistance = 10;
    // A straight piece between two pieces of one circle takes the circle of the piece at its start.
    const std::vector<WKSPoint> first = Arc(0, 30), second = Arc(32, 60);
    network.SetMembers({{1, first}, {2, {first.back(), second.front()}}, {3, second}});
    network.BuildFeatureRecords();
    ASSERT_EQ(network.GetFeatureRecord(2)->shapeClass, c_straight);
    network.BuildNodeGraph();
    network.JoinArcsAtNodes();
    const FeatureRecord* piece = network.GetFeatureRecord(2);
    EXPECT_EQ(piece->shapeClass, c_circular);
    EXPECT_NEAR(piece->value, 100, 1e-6);
    EXPECT_EQ(piece->keyPoint, network.GetFeatureRecord(1)->keyPoint);
}

}  // namespace
}  // namespace kessaline::conflation

namespace kessaline::conflation {
namespace {

TEST(FeatureNetwork, MergingAlongAReference) {
    FeatureNetwork network;
    network.xyTolerance = 0.001;
    network.SetMembers({{1, {{10, 1}, {40, 1}}},
                        {2, {{45, 1}, {80, 1}}},
                        {3, {{60, 1}, {90, 1}}},
                        {4, {{40, 1}, {60, 1}}},
                        {5, {{40, 1}, {10, 1}}},
                        {6, {{20, 2}, {30, 2}}}});
    GiveEachLineItsChain(network);
    const std::vector<WKSPoint> reference{{0, 0}, {100, 0}};
    // b follows a: appended, and b is gone.
    EXPECT_TRUE(network.MergeChainsAlongReference(1, 2, reference));
    EXPECT_EQ(network.GetChainMembers(1), (std::vector<int64_t>{1, 2}));
    EXPECT_FALSE(network.GetChainMembers(2));
    // b ends where a starts: put before it.
    EXPECT_TRUE(network.MergeChainsAlongReference(3, 4, reference));
    EXPECT_EQ(network.GetChainMembers(3), (std::vector<int64_t>{4, 3}));
    // a runs against the reference and overlaps b: nothing changes, not even a's order.
    EXPECT_FALSE(network.MergeChainsAlongReference(5, 6, reference));
    EXPECT_EQ(network.GetChainMembers(5), (std::vector<int64_t>{5}));
    EXPECT_EQ(network.GetChainMembers(6), (std::vector<int64_t>{6}));
}

TEST(FeatureNetwork, JoiningAtNodes) {
    FeatureNetwork network;
    network.xyTolerance = 0.001;
    // Two arcs of one circle that meet at 90 degrees, the second stored against the first, and an arc elsewhere.
    network.SetMembers({{1, Arc(0, 90)}, {2, Arc(180, 90)}, {3, Arc(200, 260)}});
    for (int64_t member = 1; member <= 3; ++member) {
        int64_t id = member;
        network.SetChain(id, {member});
    }
    const std::vector<WKSPoint> across{At(5, 100), At(175, 100)};
    // The other input's line ends short of the node on one side: no join, nothing changes.
    EXPECT_FALSE(network.JoinAtNodes(1, 2, std::vector<WKSPoint>{At(5, 100), At(85, 100)}));
    EXPECT_EQ(network.GetChainMembers(2), (std::vector<int64_t>{2}));
    // Chains that do not meet stay apart.
    EXPECT_FALSE(network.JoinAtNodes(1, 3, across));
    EXPECT_FALSE(network.JoinAtNodes(1, 1, across));
    // Across the node: the second arc turned to follow the first, under the kept chain's id.
    ASSERT_TRUE(network.JoinAtNodes(1, 2, across));
    EXPECT_EQ(network.GetChainMembers(1), (std::vector<int64_t>{1, -2}));
    EXPECT_FALSE(network.GetChainMembers(2));
    EXPECT_EQ(network.GetChainOfMember(2), 1);
    EXPECT_EQ(network.GetChainEndPoints(1)->second, At(180, 100));
    // Joined before the kept chain where the other one ends at its start.
    FeatureNetwork before;
    before.xyTolerance = 0.001;
    before.SetMembers({{1, Arc(0, 90)}, {2, Arc(-90, 0)}});
    for (int64_t member = 1; member <= 2; ++member) {
        int64_t id = member;
        before.SetChain(id, {member});
    }
    ASSERT_TRUE(before.JoinAtNodes(1, 2, std::vector<WKSPoint>{At(80, 100), At(-80, 100)}));
    EXPECT_EQ(before.GetChainMembers(1), (std::vector<int64_t>{2, 1}));
}

TEST(FeatureNetwork, UnmatchedChainsByWeight) {
    FeatureNetwork network;
    network.SetMembers({{7, {{0, 0}, {3, 0}}},
                        {8, {{3, 0}, {6, 0}}},
                        {9, {{6, 0}, {10, 0}}},
                        {10, {{0, 5}, {25, 5}}},
                        {11, {{0, 9}, {90, 9}}}});
    int64_t heavy = -1, light = -1, matched = -1;
    network.SetChain(light, {10});
    network.SetChain(heavy, {7, 8, 9});
    network.SetChain(matched, {11});
    network.SetMatchedChain(matched, 4);
    const std::vector<QueuedChain> queue = network.QueueUnmatchedChains();
    ASSERT_EQ(queue.size(), 2u);
    EXPECT_EQ(queue[0].chainId, heavy);
    EXPECT_DOUBLE_EQ(queue[0].priority, 30);
    EXPECT_EQ(queue[1].chainId, light);
}

}  // namespace
}  // namespace kessaline::conflation
