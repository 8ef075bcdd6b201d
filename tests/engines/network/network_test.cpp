/*
 * Exercises a network of points and lines end to end: it is built from feature classes, stored,
 * loaded as a graph, traced, edited, verified and rebuilt. Most tests write small classes from
 * well-known text, create a GeometricNetwork over them, call Load for a LogicalNetwork and compare
 * features, flows or costs with values worked out by hand. The stored tables and elements are the
 * shared state, so a graph shows only what was stored before its Load, and tests load again after
 * changing flow or roles. Two tests compare with an independent answer instead: a plain shortest
 * path algorithm, and a full rebuild after each random edit.
 */
#include "engines/network/network.h"

#include <random>
#include <set>

#include "engines/network/logical_network.h"
#include "engines/network/network_tables.h"
#include "host/data/edit_session.h"
#include "host/data/feature_dataset.h"
#include "host/geometry/wkt.h"
#include "support/postgres.h"
#include "support/tool_test.h"

namespace kessaline::network {
namespace {

/// A feature dataset "fd" in a .gpkg, a .gdb or a database, with classes made from well-known text.
class NetworkTest : public ToolTest, public testing::WithParamInterface<const char*> {
protected:
    NetworkTest() {
        // Only the third format needs a database, and it has to exist before the feature dataset
        // is built inside it.
        if (String(GetParam()) == "brv")
            m_database.emplace(TestDatabase::OwnDatabase(Workspace()));
        BuildFeatureDataset(Group(), SpatialReference::Parse("EPSG:32633"), {}, {});
    }

    // Empty for the two file formats. As a member of the fixture it keeps the database for the
    // whole of a test.
    std::optional<TestDatabase> m_database;

    // The parameter doubles as the extension: with "gpkg", In("mains") gives "net.gpkg/fd/mains".
    String Workspace() const { return String("net.") + GetParam(); }
    String Group() const { return Workspace() + "/fd"; }
    String In(StringView name) const { return Group() + '/' + String(name); }

    /// Mains 1-5: a bridge from (0 0) to (10 0), then a ring of four through (10 0), (20 0), (20 10) and (10 10);
    /// a source valve at (0 0) and a sink valve at (20 10).
    void MakeRing() {
        // Each line is drawn away from (0 0) towards (20 10), so flow from the source to the sink
        // agrees with the digitized direction on all five. The costs make the two ways round the
        // ring unequal: mains 4 and 5 cost 2 together, mains 2 and 3 cost 4.
        MakeFeatures(In("mains"), "cost DOUBLE",
                     {{"LINESTRING (0 0, 10 0)", 1.0},
                      {"LINESTRING (10 0, 20 0)", 2.0},
                      {"LINESTRING (20 0, 20 10)", 2.0},
                      {"LINESTRING (10 0, 10 10)", 1.0},
                      {"LINESTRING (10 10, 20 10)", 1.0}});
        // Valve(1), Valve(2) and SetSourceSink count on these rows getting the object ids 1 and 2
        // in this order.
        MakeFeatures(In("valves"), "kind LONG", {{"POINT (0 0)", 1}, {"POINT (20 10)", 2}});
    }

    // Needs the classes of MakeRing. The order of the classes in the request matters: mains gets
    // class id 1 and valves 2, which Main and Valve have written into them.
    GeometricNetwork MakeNetwork(double snap = 0, FeatureType mains = FeatureType::SimpleEdge) {
        BuildRequest request{.classes = {{"mains", mains}, {"valves", FeatureType::SimpleJunction, true}},
                             .snapTolerance = snap,
                             .weights = {{.name = "cost", .type = WeightType::Double}},
                             .associations = {{"cost", "mains", "cost"}}};
        // The roles can be set only after this call, because the valves are made without a
        // SourceSink field and get it when they join the network. No flow is derived here; a test
        // that needs flow sets it itself.
        GeometricNetwork network = GeometricNetwork::Create(Group(), "water", request, {});
        SetSourceSink({1, 2});
        return network;
    }

    /// Of the valves in order: 0 neither, 1 a source, 2 a sink.
    void SetSourceSink(const std::vector<int>& roles) {
        // Changes only the stored roles. Flow derived earlier is not brought up to date here, so
        // the tests call SetFlowFromSourcesAndSinks afterwards and load the graph again.
        AutoEditSession edit(OpenTable(In("valves")));
        // Object ids start at 1 and the list at 0, so roles[0] goes to valve 1. The list must not
        // be longer than the table of valves.
        for (size_t i = 0; i < roles.size(); ++i)
            edit.SetValue(static_cast<ObjectId>(i + 1), edit.GetTable().FieldIndex("SourceSink"), roles[i]);
        edit.Commit();
    }

    /// The features of the elements, as "class:oid" of the network's class names.
    static StringArray Features(const GeometricNetwork& network, const LogicalNetwork& graph,
                                const TraceResult& result) {
        // Turns element ids, which depend on how the network was built, into names that a test can
        // write down. The result is in alphabetical order whatever order the trace found the
        // elements in.
        StringArray features;
        for (const int64_t eid : result.junctions)
            features.push_back(Name(network, graph.Junction(eid)));
        for (const int64_t eid : result.edges)
            features.push_back(Name(network, graph.Edge(eid)));
        // Sorting comes first because unique drops only neighbours that are equal. Repeats arise
        // when several elements belong to one feature, as the parts of a complex edge do.
        std::ranges::sort(features);
        features.erase(std::ranges::unique(features).begin(), features.end());
        return features;
    }
    // The network's own junction class ends in "_Junctions" and is shortened to "j". For other
    // classes the part after the last dot is kept; without a dot, rfind gives npos, adding 1 wraps
    // it to 0, and the whole name stays.
    static String Name(const GeometricNetwork& network, const Element& element) {
        const String& name = network.ClassWithId(element.classId)->name;
        // A database names its tables "owner.name".
        return Format("{}:{}", name.ends_with("_Junctions") ? "j" : name.substr(name.rfind('.') + 1), element.oid);
    }

    FeatureRef Valve(ObjectId oid) const { return {.classId = 2, .oid = oid}; }
    // The position is a fraction of the way along the edge. The default of 0.5 starts a trace in
    // the middle, which is why an upstream path from a main counts only half of that main's cost.
    FeatureRef Main(ObjectId oid, double position = 0.5) const {
        return {.classId = 1, .oid = oid, .position = position};
    }
};

// Runs each TEST_P below once per format, so an expectation has to hold for all three. Names that
// a database may prefix with an owner are therefore matched by their ending or taken from the
// network.
INSTANTIATE_TEST_SUITE_P(Formats, NetworkTest, testing::Values("gpkg", "gdb", "brv"));

TEST_P(NetworkTest, BuildingJoinsEachEndAtTheJunctionOfItsPlace) {
    MakeRing();
    const GeometricNetwork network = MakeNetwork();
    const LogicalNetwork graph = network.Load();
    // Two valves and the three places where only edges meet.
    EXPECT_EQ(graph.JunctionCount(), 5u);
    EXPECT_EQ(graph.EdgeCount(), 5u);
    EXPECT_EQ(OpenTable(In("water_Junctions"))->Count(), 3);
    // Valve 1 stands at the free end of the bridge and touches main 1 alone. Valve 2 stands on the
    // ring, where mains 3 and 5 both end.
    EXPECT_EQ(graph.EdgesAt(graph.ElementsOf(ElementType::Junction, 2, 1)[0]).size(), 1U);
    EXPECT_EQ(graph.EdgesAt(graph.ElementsOf(ElementType::Junction, 2, 2)[0]).size(), 2U);
    // It is stored in its feature dataset, whose members it names, and opens again as it was.
    EXPECT_THAT(ListChildren(In("water")),
                testing::UnorderedElementsAre(testing::EndsWith("mains"), testing::EndsWith("valves"),
                                              testing::EndsWith("water_Junctions")));
    const GeometricNetwork opened = GeometricNetwork::Open(In("water"));
    // The two classes of the request and the junction class that the network added for ends
    // without a valve.
    EXPECT_EQ(opened.Classes().size(), 3u);
    EXPECT_EQ(opened.Weights().at(0).name, "cost");
    EXPECT_TRUE(OpenTable(In("mains"))->GetFields().Contains("Enabled"));
    EXPECT_TRUE(OpenTable(In("valves"))->GetFields().Contains("SourceSink"));
    // A class cannot be deleted while a network still uses it; RemoveClass has to release it
    // first.
    EXPECT_THROW(DeleteDataset(In("mains")), Error);
    // A class takes part in one network only.
    EXPECT_THROW(MakeNetwork(), Error);
}

TEST_P(NetworkTest, SnappingMovesEndsOntoJunctionFeaturesThenOntoEarlierEnds) {
    // With a tolerance of 0.5, the end at (0.3 0) is 0.3 from the valve and moves onto it. The
    // start of the second main is about 0.22 from (10 0) and that of the lateral about 0.14, so
    // both move onto the end that the first main already has there.
    MakeFeatures(In("mains"), "", {{"LINESTRING (0.3 0, 10 0)"}, {"LINESTRING (10.2 0.1, 20 0)"}});
    MakeFeatures(In("laterals"), "", {{"LINESTRING (10.1 -0.1, 10 -10)"}});
    MakeFeatures(In("valves"), "", {{"POINT (0 0)"}});
    const BuildRequest request{.classes = {{"mains", FeatureType::SimpleEdge},
                                           {"laterals", FeatureType::SimpleEdge},
                                           {"valves", FeatureType::SimpleJunction}},
                               .snapTolerance = 0.5};
    const GeometricNetwork network = GeometricNetwork::Create(Group(), "water", request, {});
    // The features themselves are rewritten, not just their elements. Ends with nothing in reach,
    // such as (20 0), keep their coordinates.
    EXPECT_EQ(ReadGrid(In("mains"), "@wkt"), (Grid{{"LINESTRING (0 0, 10 0)"}, {"LINESTRING (10 0, 20 0)"}}));
    EXPECT_EQ(ReadGrid(In("laterals"), "@wkt"), (Grid{{"LINESTRING (10 0, 10 -10)"}}));
    const LogicalNetwork graph = network.Load();
    // The valve, the place where the three meet, and the bare ends at (20 0) and (10 -10).
    EXPECT_EQ(graph.JunctionCount(), 4u);
    EXPECT_EQ(OpenTable(In("water_Junctions"))->Count(), 3);
}

// Two junctions lie on main 1 between its ends: the start of main 2 at (5 0) and the valve at (12
// 0). The same data is built once with each edge type, so any difference comes from the type
// alone.
TEST_P(NetworkTest, AComplexEdgeSplitsAtTheJunctionsOnItAndASimpleOneDoesNot) {
    MakeFeatures(In("mains"), "", {{"LINESTRING (0 0, 20 0)"}, {"LINESTRING (5 0, 5 10)"}});
    MakeFeatures(In("valves"), "", {{"POINT (12 0)"}});
    for (const FeatureType type : {FeatureType::ComplexEdge, FeatureType::SimpleEdge}) {
        environment.overwriteOutputs = true;
        // The second round needs the network of the first out of the way, since a class can take
        // part in one network only. In the first round there is none yet.
        if (GeometricNetwork::IsNetwork(In("water")))
            DeleteDataset(In("water"));
        const GeometricNetwork network = GeometricNetwork::Create(
            Group(), "water", {.classes = {{"mains", type}, {"valves", FeatureType::SimpleJunction}}}, {});
        const LogicalNetwork graph = network.Load();
        const std::vector<int64_t> parts = graph.ElementsOf(ElementType::Edge, 1, 1);
        // A simple edge joins at its two ends only, so the junctions at 5 and 12 leave it in one
        // piece.
        if (type == FeatureType::SimpleEdge) {
            EXPECT_EQ(parts.size(), 1u);
            continue;
        }
        // Asserted rather than expected, because the lines below index into the parts.
        ASSERT_EQ(parts.size(), 3u);
        // Positions are fractions of the 20 units of main 1: 5 / 20 = 0.25 and 12 / 20 = 0.6. The
        // parts thus run 0 to 0.25, 0.25 to 0.6 and 0.6 to 1, in order along the line.
        EXPECT_DOUBLE_EQ(graph.Edge(parts[0]).toPosition, 0.25);
        EXPECT_DOUBLE_EQ(graph.Edge(parts[1]).toPosition, 0.6);
        EXPECT_EQ(graph.Edge(parts[1]).toEid, graph.ElementsOf(ElementType::Junction, 2, 1)[0]);
    }
}

// Features that cannot become an edge do not make Create fail. They are listed in a table beside
// the network and left out of the graph, while the good one is still built.
TEST_P(NetworkTest, EdgesWithoutLengthOrOfSeveralPartsAreBuildErrors) {
    MakeFeatures(In("mains"), "",
                 {{"LINESTRING (0 0, 10 0)"},
                  {"LINESTRING (5 5, 5 5)"},
                  {"MULTILINESTRING ((0 1, 1 1), (2 2, 3 3))"},
                  {"NULL"}});
    const GeometricNetwork network =
        GeometricNetwork::Create(Group(), "water", {.classes = {{"mains", FeatureType::SimpleEdge}}}, {});
    // Read from the network instead of written as "mains", because a database puts the owner in
    // front of the name.
    const String mains = network.ClassWithId(1)->name;
    EXPECT_EQ(ReadGrid(In("water_BuildErrors"), "ClassName, OID"), (Grid{{mains, 2}, {mains, 3}, {mains, 4}}));
    EXPECT_EQ(network.Load().EdgeCount(), 1u);
}

TEST_P(NetworkTest, FlowFromSourcesAndSinksRunsByHops) {
    MakeRing();
    GeometricNetwork network = MakeNetwork();
    // The result is stored with the network, so this must come before the Load whose graph the
    // checks read.
    network.SetFlowFromSourcesAndSinks();
    const LogicalNetwork graph = network.Load();
    // The first element is enough here, since these mains are simple edges with one element each.
    const auto flow = [&](ObjectId main) { return graph.Edge(graph.ElementsOf(ElementType::Edge, 1, main)[0]).flow; };
    EXPECT_EQ(flow(1), Flow::WithDigitized);
    // Mains 2 and 4 leave (10 0), one hop from the source; 3 and 5 reach the sink.
    EXPECT_EQ(flow(2), Flow::WithDigitized);
    EXPECT_EQ(flow(4), Flow::WithDigitized);
    EXPECT_EQ(flow(3), Flow::WithDigitized);
    EXPECT_EQ(flow(5), Flow::WithDigitized);

    // With two sources, main 2 is as far from one as from the other at each end: indeterminate.
    SetSourceSink({1, 1});
    network.SetFlowFromSourcesAndSinks();
    const LogicalNetwork again = network.Load();
    // The earlier graph still holds the flow of its own Load, so a second lambda reads the new
    // one.
    const auto flowNow = [&](ObjectId main) {
        return again.Edge(again.ElementsOf(ElementType::Edge, 1, main)[0]).flow;
    };
    EXPECT_EQ(flowNow(1), Flow::WithDigitized);
    EXPECT_EQ(flowNow(2), Flow::Indeterminate);
    // Main 3 is drawn from (20 0), one hop from a source, to (20 10), which now is a source at no
    // hops. Flow leaves the source, hence against the drawing.
    EXPECT_EQ(flowNow(3), Flow::AgainstDigitized);
    // Neither: no flow.
    SetSourceSink({0, 0});
    network.SetFlowFromSourcesAndSinks();
    // Edge takes an element id, not an object id. Which edge it names does not matter, because
    // without any role no edge has flow.
    EXPECT_EQ(network.Load().Edge(1).flow, Flow::None);
}

TEST_P(NetworkTest, ATraceNeverEntersABlockedElement) {
    MakeRing();
    GeometricNetwork network = MakeNetwork();
    // Every main gets a known direction, so that what the upstream and downstream traces below
    // miss is missed because of the disabled main or the direction.
    network.SetFlow(Flow::WithDigitized);
    {
        AutoEditSession edit(OpenTable(In("mains")));
        // Has to be committed before Load below, so that the graph is read with main 3 disabled.
        edit.SetValue(3, edit.GetTable().FieldIndex("Enabled"), 0);
        edit.Commit();
    }
    const LogicalNetwork graph = network.Load();
    const auto trace = [&](TraceRequest request) { return Features(network, graph, graph.Trace(request)); };

    // Main 3 is disabled; the rest is reached from the source.
    EXPECT_EQ(trace({.task = TraceTask::FindConnected, .junctionFlags = {Valve(1)}}),
              (StringArray{"j:1", "j:2", "j:3", "mains:1", "mains:2", "mains:4", "mains:5", "valves:1", "valves:2"}));
    // A barrier on the sink: the edge to it is reached, the sink is not.
    EXPECT_EQ(trace({.task = TraceTask::FindConnected, .junctionFlags = {Valve(1)}, .junctionBarriers = {Valve(2)}}),
              (StringArray{"j:1", "j:2", "j:3", "mains:1", "mains:2", "mains:4", "mains:5", "valves:1"}));
    // A disabled class, and a filter that refuses what costs more than 1.
    EXPECT_EQ(trace({.task = TraceTask::FindConnected, .junctionFlags = {Valve(1)}, .disabledClasses = {1}}),
              (StringArray{"valves:1"}));
    // Mains 2 and 3 cost 2 and fall outside the range 0 to 1. With both refused nothing leads to
    // (20 0), so j:2 is missing. The name "COST" also shows that a weight is found whatever its
    // case.
    EXPECT_EQ(trace({.task = TraceTask::FindConnected,
                     .junctionFlags = {Valve(1)},
                     .fromToFilter = {.weight = "COST", .ranges = {{0, 1}}},
                     .toFromFilter = {.weight = "cost", .ranges = {{0, 1}}}}),
              (StringArray{"j:1", "j:3", "mains:1", "mains:4", "mains:5", "valves:1", "valves:2"}));
    // Downstream from the sink leads nowhere; upstream from it back to the source, but not through main 3.
    EXPECT_EQ(trace({.task = TraceTask::TraceDownstream, .junctionFlags = {Valve(2)}}), (StringArray{"valves:2"}));
    // The way back runs through mains 5, 4 and 1. Main 2 is left out too: it flows to (20 0), from
    // where only the disabled main 3 leads on to the sink.
    EXPECT_EQ(trace({.task = TraceTask::TraceUpstream, .junctionFlags = {Valve(2)}}),
              (StringArray{"j:1", "j:3", "mains:1", "mains:4", "mains:5", "valves:1", "valves:2"}));
    // Along flow, edges without flow block unless indeterminate flow is traced.
    network.SetFlow(Flow::None);
    // Loaded afresh, because the earlier graph still has all mains flowing as drawn.
    const LogicalNetwork unset = network.Load();
    EXPECT_EQ(Features(network, unset, unset.Trace({.task = TraceTask::TraceUpstream, .junctionFlags = {Valve(2)}})),
              (StringArray{"valves:2"}));
    // With no direction to obey, the trace also goes from (10 0) along main 2 to j:2. Main 3 stays
    // out, since being disabled blocks it whatever its flow.
    EXPECT_EQ(
        Features(network, unset,
                 unset.Trace(
                     {.task = TraceTask::TraceUpstream, .junctionFlags = {Valve(2)}, .traceIndeterminateFlow = true})),
        (StringArray{"j:1", "j:2", "j:3", "mains:1", "mains:2", "mains:4", "mains:5", "valves:1", "valves:2"}));
}

// All tasks run on one graph, whose flow goes from valve 1 through the ring to valve 2. In it j:1
// is (10 0), j:2 is (20 0) and j:3 is (10 10).
TEST_P(NetworkTest, EachTaskFindsWhatItNames) {
    MakeRing();
    GeometricNetwork network = MakeNetwork();
    network.SetFlowFromSourcesAndSinks();
    const LogicalNetwork graph = network.Load();
    const auto trace = [&](TraceRequest request) { return Features(network, graph, graph.Trace(request)); };

    // The ring, without the bridge that leads to it.
    EXPECT_EQ(trace({.task = TraceTask::FindLoops, .junctionFlags = {Valve(1)}}),
              (StringArray{"j:1", "j:2", "j:3", "mains:2", "mains:3", "mains:4", "mains:5", "valves:2"}));
    // What lies upstream of both the ends of mains 3 and 5.
    EXPECT_EQ(trace({.task = TraceTask::FindCommonAncestors, .edgeFlags = {Main(3), Main(5)}}),
              (StringArray{"j:1", "mains:1", "valves:1"}));
    // The network is in one piece, so from any start nothing is disconnected.
    EXPECT_EQ(trace({.task = TraceTask::FindDisconnected, .edgeFlags = {Main(1)}}), StringArray{});
    // The ends of a trace from the middle of main 1 are the source and the sink.
    EXPECT_EQ(trace({.task = TraceTask::TraceDownstream, .edgeFlags = {Main(1)}, .traceEnds = true}),
              (StringArray{"valves:2"}));
    // Only valve 1 is a dead end, with a single edge. The sink has two edges, and a trace that
    // ignores flow passes through it and round the ring.
    EXPECT_EQ(trace({.task = TraceTask::FindConnected, .edgeFlags = {Main(3)}, .traceEnds = true}),
              (StringArray{"valves:1"}));
    // When ends are asked for, both tasks give the same answer: the ends of the part that was
    // reached.
    EXPECT_EQ(trace({.task = TraceTask::FindDisconnected, .edgeFlags = {Main(3)}, .traceEnds = true}),
              trace({.task = TraceTask::FindConnected, .edgeFlags = {Main(3)}, .traceEnds = true}));

    // From the middle of main 5 up to the source: half of it, then 4 and 1.
    const TraceResult upstream =
        graph.Trace({.task = TraceTask::FindPathUpstream, .edgeFlags = {Main(5)}, .fromToWeight = "cost"});
    EXPECT_EQ(Features(network, graph, upstream),
              (StringArray{"j:1", "j:3", "mains:1", "mains:4", "mains:5", "valves:1"}));
    // Half of main 5 is 0.5, and mains 4 and 1 add 1 each.
    EXPECT_DOUBLE_EQ(upstream.cost, 2.5);
    // Upstream of the sink: everything, each edge at its cost.
    const TraceResult accumulated =
        graph.Trace({.task = TraceTask::FindUpstreamAccumulation, .junctionFlags = {Valve(2)}, .fromToWeight = "cost"});
    // All five mains count once, though the two branches meet again at (10 0): 1 + 2 + 2 + 1 + 1 =
    // 7.
    EXPECT_DOUBLE_EQ(accumulated.cost, 7.0);
    // Between the valves, the way through mains 4 and 5 costs 3, that through 2 and 3 costs 5.
    const TraceResult path =
        graph.Trace({.task = TraceTask::FindPath, .junctionFlags = {Valve(1), Valve(2)}, .fromToWeight = "cost"});
    EXPECT_EQ(Features(network, graph, path),
              (StringArray{"j:1", "j:3", "mains:1", "mains:4", "mains:5", "valves:1", "valves:2"}));
    EXPECT_DOUBLE_EQ(path.cost, 3.0);
}

/// The least cost between two nodes of a graph of weighted undirected edges, by Floyd and Warshall.
double ShortestByFloyd(int nodes, const std::vector<std::tuple<int, int, double>>& edges, int from, int to) {
    // Infinity stands for no way known yet. It stays infinity when a cost is added, so missing
    // links need no test in the loops below, and two nodes without a way between them give
    // infinity as the answer.
    std::vector<std::vector<double>> d(nodes, std::vector<double>(nodes, std::numeric_limits<double>::infinity()));
    for (int i = 0; i < nodes; ++i)
        d[i][i] = 0;
    // Fills both directions because the edges are undirected, and keeps the cheaper of two edges
    // between the same nodes.
    for (const auto& [a, b, w] : edges)
        d[a][b] = d[b][a] = std::min(d[a][b], w);
    // The middle node k has to be the outermost loop: after its round, d holds the least costs of
    // ways that pass only through nodes 0 to k. Each round builds on the one before it.
    for (int k = 0; k < nodes; ++k)
        for (int i = 0; i < nodes; ++i)
            for (int j = 0; j < nodes; ++j)
                d[i][j] = std::min(d[i][j], d[i][k] + d[k][j]);
    return d[from][to];
}

// Compares the trace with an algorithm that shares no code with it, on a graph too large to work
// out by hand.
TEST_P(NetworkTest, ThePathCostsWhatTheShortestPathThroughTheGraphCosts) {
    // A grid of 6 by 6 nodes, some links missing, with random costs.
    std::mt19937 random(7);
    // The seed is fixed, but the standard leaves the method of this distribution to the library,
    // so the costs may differ between platforms. Nothing below relies on particular values, only
    // on lines and edges sharing them.
    std::uniform_real_distribution<double> cost(0.5, 9.0);
    Grid lines;
    std::vector<std::tuple<int, int, double>> edges;
    constexpr int size = 6;
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            // Links go only right and up from each node, so that no link is made twice.
            for (const auto& [dx, dy] : {std::pair{1, 0}, std::pair{0, 1}}) {
                // The bounds are tested first, so a random number is drawn only for links inside
                // the grid. About one in five of those is dropped.
                if (x + dx >= size || y + dy >= size || random() % 5 == 0)
                    continue;
                const double w = std::round(cost(random) * 100) / 100;
                lines.push_back({Format("LINESTRING ({} {}, {} {})", x * 10, y * 10, (x + dx) * 10, (y + dy) * 10), w});
                // Added in step with lines, so that entry i describes the main with object id i +
                // 1. Nodes are numbered row by row: (50 0) is node 5 and (50 50) is node 35.
                edges.emplace_back(y * size + x, (y + dy) * size + x + dx, w);
            }
        }
    }
    MakeFeatures(In("mains"), "cost DOUBLE", lines);
    MakeFeatures(In("valves"), "", {{"POINT (0 0)"}, {"POINT (50 50)"}, {"POINT (50 0)"}});
    const GeometricNetwork network = GeometricNetwork::Create(
        Group(), "water",
        {.classes = {{"mains", FeatureType::SimpleEdge}, {"valves", FeatureType::SimpleJunction}},
         .weights = {{.name = "cost", .type = WeightType::Double}},
         .associations = {{"cost", "mains", "cost"}}},
        {});
    const LogicalNetwork graph = network.Load();
    // Pairs the object id of the target valve with its node: valve 2 at (50 50) and valve 3 at (50
    // 0). Both paths start at valve 1, which is node 0.
    for (const auto& [to, node] : {std::pair{2, size * size - 1}, std::pair{3, size - 1}}) {
        const TraceResult path = graph.Trace({.task = TraceTask::FindPath,
                                              .junctionFlags = {{2, 1}, {2, static_cast<ObjectId>(to)}},
                                              .fromToWeight = "cost"});
        EXPECT_NEAR(path.cost, ShortestByFloyd(size * size, edges, 0, node), 1e-9);
        // Adds up the costs of the edges that the trace returned, looked up by object id. This
        // catches a result whose cost is right but whose edges are not the path that has it.
        double along = 0;
        for (const int64_t eid : path.edges)
            along += std::get<2>(edges[graph.Edge(eid).oid - 1]);
        EXPECT_NEAR(along, path.cost, 1e-9);
    }
}

TEST_P(NetworkTest, VerifyingFindsFeaturesThatLeftTheirJunctionsAndRepairRejoinsThem) {
    MakeRing();
    GeometricNetwork network = MakeNetwork();
    EXPECT_THAT(network.Verify(false, false, {}, {}).problems, testing::IsEmpty());
    {
        // As another program's, the network does not follow this edit.
        const OwnEdits unfollowed;
        // The marker and the session share a block, so the marker is still alive when the edit
        // commits and is gone before the repair.
        AutoEditSession edit(OpenTable(In("mains")));
        // Only the far end moves, from (20 10) to (25 10). Main 5 therefore keeps its element but
        // leaves the junction of the sink.
        edit.SetShape(5, FromWkt("LINESTRING (10 10, 25 10)"));
        edit.Insert({.values = std::vector<Variant>(edit.GetTable().GetFields().Count()),
                     .shape = FromWkt("LINESTRING (25 10, 30 10)")});
        edit.Commit();
    }
    const VerifyReport report = network.Verify(false, false, {}, {});
    const String mains = network.ClassWithId(1)->name;
    EXPECT_THAT(report.problems, testing::UnorderedElementsAre(
                                     mains + " 5: An end of the edge is not at the junction that it is joined to.",
                                     mains + " 6: The feature has no element in the network."));
    // With true as its first argument Verify also mends what it finds. The earlier call with false
    // only reported, so the problems are still there to be repaired.
    EXPECT_TRUE(network.Verify(true, false, {}, {}).repaired);
    // The envelope takes in every feature, so no problem is passed over for lying outside it.
    EXPECT_THAT(network.Verify(false, true, WKSEnvelope{-100, -100, 100, 100}, {}).problems, testing::IsEmpty());
    EXPECT_EQ(network.Load().EdgeCount(), 6u);
}

TEST_P(NetworkTest, RemovingAClassRefusesOneThatHoldsFeatures) {
    MakeRing();
    MakeFeatures(In("hydrants"), "", {{"POINT (5 5)"}});
    GeometricNetwork network = GeometricNetwork::Create(
        Group(), "water", {.classes = {{"mains", FeatureType::SimpleEdge}, {"hydrants", FeatureType::SimpleJunction}}},
        {});
    // Both refusals must leave the network as it was, because the same object goes on to remove a
    // class below.
    EXPECT_THROW(network.RemoveClass("mains"), Error);
    EXPECT_THROW(network.RemoveClass("water_Junctions"), Error);
    {
        AutoEditSession edit(OpenTable(In("hydrants")));
        edit.DeleteAll();
        edit.Commit();
    }
    network.RemoveClass("HYDRANTS");
    EXPECT_EQ(GeometricNetwork::Open(In("water")).Classes().size(), 2u);
    // Works now that the class has been released, whereas a class that is still a member refuses
    // to be deleted.
    DeleteDataset(In("hydrants"));
}

TEST_P(NetworkTest, AnEditOfAMemberJoinsItsFeaturesAnew) {
    MakeRing();
    GeometricNetwork network = MakeNetwork();
    // Gives every edge a flow, so that the check at the end can tell an edge that was kept from
    // one that was joined anew.
    network.SetFlow(Flow::WithDigitized);
    // The orphan junction at (10 10) is disabled by hand.
    const TablePtr orphans = OpenTable(In("water_Junctions"));
    // Finds the orphan at exactly this place, without a tolerance; the coordinates are whole
    // numbers, which doubles hold exactly. Gives nothing when no orphan stands there. It searches
    // on each call, so it sees edits made since the last one.
    const auto orphanAt = [&](double x, double y) -> std::optional<Row> {
        CursorPtr rows = orphans->Search();
        for (Row row; rows->Next(row);) {
            if (row.shape.XY()[0].x == x && row.shape.XY()[0].y == y)
                return row;
        }
        return std::nullopt;
    };
    {
        AutoEditSession edit(orphans);
        // This mark shows later whether the junction was kept or replaced: a new row would not
        // have been disabled by hand.
        edit.SetValue(orphanAt(10, 10)->oid, orphans->FieldIndex("Enabled"), 0);
        edit.Commit();
    }

    // Main 5 now starts at the source valve, and a new main leaves (20 0); another edit is abandoned.
    {
        AutoEditSession edit(OpenTable(In("mains")));
        // Main 5 leaves (10 10) for the source valve. The orphan there has to stay, because main 4
        // still ends at it.
        edit.SetShape(5, FromWkt("LINESTRING (0 0, 20 10)"));
        edit.Insert({.values = {}, .shape = FromWkt("LINESTRING (20 0, 30 0)")});
        edit.Commit();
        // Goes out of scope without a commit. Main 1 still appears among the flows below, so the
        // deletion had no effect.
        AutoEditSession abandoned(OpenTable(In("mains")));
        abandoned.Delete(1);
    }
    GeometricNetwork edited = GeometricNetwork::Open(In("water"));
    const LogicalNetwork graph = edited.Load();
    EXPECT_EQ(graph.EdgeCount(), 6u);
    // The five from before and a new orphan at (30 0), the bare end of main 6.
    EXPECT_EQ(graph.JunctionCount(), 6u);
    EXPECT_EQ(graph.EdgesAt(graph.ElementsOf(ElementType::Junction, 2, 1)[0]).size(), 2U);
    EXPECT_EQ(graph.EdgesAt(graph.ElementsOf(ElementType::Junction, 2, 2)[0]).size(), 2U);
    ASSERT_TRUE(orphanAt(30, 0));
    EXPECT_EQ(orphanAt(10, 10)->values[orphans->FieldIndex("Enabled")].ToInteger(), 0);
    // Edges whose ends stayed keep their flow; the moved and the new one have none yet.
    std::map<ObjectId, Flow> flows;
    for (const Element& element : ReadElements(edited.ElementsPath())) {
        if (element.type == ElementType::Edge)
            flows[element.oid] = element.flow;
    }
    EXPECT_THAT(flows,
                testing::ElementsAre(testing::Pair(1, Flow::WithDigitized), testing::Pair(2, Flow::WithDigitized),
                                     testing::Pair(3, Flow::WithDigitized), testing::Pair(4, Flow::WithDigitized),
                                     testing::Pair(5, Flow::None), testing::Pair(6, Flow::None)));
    EXPECT_TRUE(edited.Verify(false, false, std::nullopt, {}).problems.empty());
}

/// The joins of a network, without the ids of its elements: each junction by its feature, or as an orphan, and its
/// place; each edge by its feature and part, its junctions and where along it they lie. Each orphan is checked to
/// stand where its feature does.
std::multiset<String> Joins(const GeometricNetwork& network) {
    // The network's own junction class is known by its id. Its features have no identity of their
    // own, since a rebuild may number them anew, so they are described by place alone.
    const int own = network.ClassNamed(network.JunctionClassName())->classId;
    // Entries are struck off as their elements turn up. What remains at the end is a feature that
    // no element stands for.
    std::map<ObjectId, WKSPoint> orphans;
    CursorPtr rows = OpenTable(network.ClassPath(*network.ClassWithId(own)))->Search();
    for (Row row; rows->Next(row);)
        orphans[row.oid] = row.shape.XY()[0];
    // Filled in a pass of its own before any edge is described, because an edge names its
    // junctions by element id and these may come later in the list.
    std::map<int64_t, String> junctions;
    const std::vector<Element> elements = ReadElements(network.ElementsPath());
    for (const Element& element : elements) {
        if (element.type != ElementType::Junction)
            continue;
        junctions[element.eid] = element.classId == own ? Format("orphan ({} {})", element.point->x, element.point->y)
                                                        : Format("{}:{} ({} {})", element.classId, element.oid,
                                                                 element.point->x, element.point->y);
        if (element.classId == own) {
            const auto feature = orphans.find(element.oid);
            EXPECT_TRUE(feature != orphans.end() && feature->second.x == element.point->x &&
                        feature->second.y == element.point->y)
                << junctions[element.eid];
            // A failed EXPECT does not stop the function, so an element without a feature still
            // gets here and end() must not be erased.
            if (feature != orphans.end())
                orphans.erase(feature);
        }
    }
    EXPECT_THAT(orphans, testing::IsEmpty()) << "orphans that no element stands for";
    // A multiset, so that an element stored twice differs from one stored once.
    std::multiset<String> joins;
    for (const Element& element : elements) {
        joins.insert(element.type == ElementType::Junction
                         ? junctions[element.eid]
                         : Format("{}:{}/{} {} - {} at {:.6f}-{:.6f}", element.classId, element.oid, element.subId,
                                  junctions[element.fromEid], junctions[element.toEid], element.fromPosition,
                                  element.toPosition));
    }
    // Features that could not be joined are compared too, so following an edit must report the
    // same errors as a rebuild.
    for (const BuildError& error : network.BuildErrors())
        joins.insert(Format("error {} {}: {}", error.className, error.oid, error.problem));
    return joins;
}

// Makes forty random edits and compares the joins after each one with those of a network rebuilt
// from the same features.
TEST_P(NetworkTest, FollowingEditsJoinsWhatAFullRebuildJoins) {
    // A grid of simple mains, complex pipes across it and valves at some of its nodes.
    Grid mains, pipes, valves;
    for (int i = 0; i <= 4; ++i) {
        for (int j = 0; j < 4; ++j)
            mains.push_back({Format("LINESTRING ({} {}, {} {})", 10 * j, 10 * i, 10 * j + 10, 10 * i)});
    }
    // The first pipe, at y = 5, touches no node of the mains. The second runs through the node at
    // x = 20 in all five rows, so it starts out split there.
    pipes.push_back({"LINESTRING (0 5, 40 5)"});
    pipes.push_back({"LINESTRING (20 0, 20 40)"});
    valves.push_back({"POINT (10 10)"});
    valves.push_back({"POINT (20 20)"});
    MakeFeatures(In("mains"), "", mains);
    MakeFeatures(In("pipes"), "", pipes);
    MakeFeatures(In("valves"), "", valves);
    GeometricNetwork network = GeometricNetwork::Create(Group(), "water",
                                                        {.classes = {{"mains", FeatureType::SimpleEdge},
                                                                     {"pipes", FeatureType::ComplexEdge},
                                                                     {"valves", FeatureType::SimpleJunction}}},
                                                        {});
    std::mt19937 random(7);
    // Gives one of 81 places, 5 apart from 0 to 40. Mains are 10 long, so a place may be a node or
    // the middle of a main. Both ends of a line may also fall on one place, which gives an edge
    // without length and so a build error.
    const auto node = [&] {
        return Format("{} {}", 5 * static_cast<int>(random() % 9), 5 * static_cast<int>(random() % 9));
    };
    const auto anyOf = [&](StringView table) -> std::optional<ObjectId> {
        std::vector<ObjectId> ids;
        CursorPtr rows = OpenTable(In(table))->Search({.withShapes = false});
        for (Row row; rows->Next(row);)
            ids.push_back(row.oid);
        // Returning here also keeps the remainder below from dividing by zero.
        if (ids.empty())
            return std::nullopt;
        return ids[random() % ids.size()];
    };
    for (int step = 0; step < 40; ++step) {
        const char* table = step % 3 == 0 ? "valves" : step % 3 == 1 ? "mains" : "pipes";
        const bool points = step % 3 == 0;
        // A lambda, so that random numbers are drawn only when a shape is really needed, and anew
        // for each feature.
        const auto shape = [&] {
            return FromWkt(points ? "POINT (" + node() + ")" : "LINESTRING (" + node() + ", " + node() + ")");
        };
        {
            AutoEditSession edit(OpenTable(In(table)));
            // Inserts, moves or deletes with equal chance. An empty table leaves only the insert.
            const unsigned what = random() % 3;
            const std::optional<ObjectId> some = anyOf(table);
            if (what == 0 || !some)
                edit.Insert({.values = std::vector<Variant>(edit.GetTable().GetFields().Count()), .shape = shape()});
            else if (what == 1)
                edit.SetShape(*some, shape());
            else
                edit.Delete(*some);
            // One time in four another move joins the same edit, so a single commit has to follow
            // several changes.
            if (random() % 4 == 0) {
                if (const std::optional<ObjectId> other = anyOf(table))
                    edit.SetShape(*other, shape());
            }
            // Every fourth time another member is edited in the same operation: both finish before either
            // commits, in either order.
            std::optional<AutoEditSession> also;
            if (step % 4 == 3) {
                // Always a table other than the one being edited: mains beside valves, valves
                // beside mains or pipes.
                also.emplace(OpenTable(In(points ? "mains" : "valves")));
                also->Insert({.values = std::vector<Variant>(also->GetTable().GetFields().Count()),
                              .shape = FromWkt(points ? "LINESTRING (" + node() + ", " + node() + ")"
                                                      : "POINT (" + node() + ")")});
                edit.Finish();
                also->Finish();
                // In steps 7, 15 and so on the second session commits first; in steps 3, 11 and so
                // on it commits after the main one.
                if (step % 8 == 7)
                    also->Commit();
            }
            edit.Commit();
            if (also && step % 8 == 3)
                also->Commit();
        }
        const GeometricNetwork edited = GeometricNetwork::Open(In("water"));
        // Taken before Rebuild, which replaces the stored elements that Joins reads. The next step
        // then starts from the rebuilt network, so a failure points to the edit of its own step.
        const std::multiset<String> followed = Joins(edited);
        GeometricNetwork rebuilt = GeometricNetwork::Open(In("water"));
        rebuilt.Rebuild({});
        // Stops at the first difference, as later steps would tell little about its cause.
        ASSERT_EQ(followed, Joins(rebuilt)) << "after edit " << step << " of " << table;
    }
}

// Needs no format or file: the definition is parsed from text, with the names of the member
// classes passed in beside it.
TEST(NetworkDefinition, ABodyReadsBackAndOneThatIsNoneIsRefused) {
    const StringArray members = {"mains", "valves"};
    const String body = R"({"snapTolerance": 0.5, "nextClassId": 3, "classes": [{"classId": 1, "type": 10},
        {"classId": 2, "type": 7, "sourcesSinks": true}], "weights": [{"id": 1, "name": "g", "type": 1,
        "bitgateSize": 4}], "associations": [{"weightId": 1, "className": "mains", "field": "g"}],
        "rules": [{"type": 2, "fromClass": 1, "toClass": 1, "junctions": [[2, 0]], "defaultJunction": 0}]})";
    const GeometricNetwork network = GeometricNetwork::FromBody(body, members);
    EXPECT_EQ(network.Classes().at(0).type, FeatureType::ComplexEdge);
    EXPECT_TRUE(network.Classes().at(1).sourcesSinks);
    EXPECT_EQ(network.Rules().at(0).junctions, (std::vector<std::pair<int, int>>{{2, 0}}));
    // Compared with its own second writing rather than with the text above, whose spacing need not
    // match what BodyText produces.
    EXPECT_EQ(GeometricNetwork::FromBody(network.BodyText(), members).BodyText(), network.BodyText());
    // Each text breaks one thing: the outer shape, an unknown type, a repeated class id, an id
    // that no int can hold, the largest int, which leaves no higher id to give out, an id written
    // as text, a bit gate of 40, a default junction with no junctions to choose from, a pair of
    // one, a number for a name, or a text that is cut off.
    for (const char* bad : {
             "[1, 2]",
             "{\"classes\": 5}",
             "{\"classes\": [{\"classId\": 1, \"type\": 9}]}",
             "{\"classes\": [{\"classId\": 1, \"type\": 8}, {\"classId\": 1, \"type\": 7}]}",
             "{\"classes\": [{\"classId\": 1e30, \"type\": 8}]}",
             "{\"classes\": [{\"classId\": 2147483647, \"type\": 8}]}",
             "{\"classes\": [{\"classId\": \"1\", \"type\": 8}]}",
             "{\"classes\": [], \"weights\": [{\"id\": 1, \"name\": \"w\", \"type\": 5}]}",
             "{\"classes\": [], \"weights\": [{\"id\": 1, \"name\": \"w\", \"type\": 1, \"bitgateSize\": 40}]}",
             "{\"classes\": [], \"rules\": [{\"type\": 4, \"fromClass\": 1, \"toClass\": 1}]}",
             "{\"classes\": [], \"rules\": [{\"type\": 2, \"fromClass\": 1, \"toClass\": 1, \"defaultJunction\": 0}]}",
             "{\"classes\": [], \"rules\": [{\"type\": 2, \"fromClass\": 1, \"toClass\": 1, \"junctions\": [[1]]}]}",
             "{\"classes\": [], \"associations\": [{\"weightId\": 1, \"className\": 3, \"field\": \"f\"}]}",
             "{\"classes\": [",
         }) {
        try {
            GeometricNetwork::FromBody(bad, members);
            ADD_FAILURE() << bad;
        } catch (const Error& e) {
            // The message id is checked as well, so that an error for some other reason does not
            // pass as a refusal of the body.
            EXPECT_EQ(e.GetMessage().id, 1775) << bad;
        }
    }
}

TEST_P(NetworkTest, ZSnappingGivesJoiningEndsTheHeightOfTheirJunction) {
    MakeFeatures(
        In("mains"), "",
        {{"LINESTRING Z (0 0 4.9, 10 0 7)"}, {"LINESTRING Z (10 0 7.3, 20 0 1)"}, {"LINESTRING Z (20 0 2, 30 0 2)"}});
    MakeFeatures(In("valves"), "", {{"POINT Z (0 0 5)"}});
    // No horizontal tolerance is given. The ends already share their places exactly, so only
    // heights can change.
    const BuildRequest request{.classes = {{"mains", FeatureType::SimpleEdge}, {"valves", FeatureType::SimpleJunction}},
                               .zSnapTolerance = 0.5};
    const GeometricNetwork network = GeometricNetwork::Create(Group(), "water", request, {});
    // The first and last height of each main, in the order of the rows.
    std::vector<std::pair<double, double>> heights;
    CursorPtr rows = OpenTable(In("mains"))->Search();
    for (Row row; rows->Next(row);)
        heights.emplace_back(row.shape.Z().front(), row.shape.Z().back());
    // The valve's height, then that of the first end at (10 0); an end 1 off stays.
    EXPECT_THAT(heights,
                testing::ElementsAre(testing::Pair(5.0, 7.0), testing::Pair(7.0, 1.0), testing::Pair(2.0, 2.0)));
    // The gap of 1 in height at (20 0) does not keep the third main out of the network.
    EXPECT_EQ(network.Load().EdgeCount(), 3u);
}

}  // namespace
}  // namespace kessaline::network
