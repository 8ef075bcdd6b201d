#pragma once

#include "engines/network/network.h"

/// The graph of a geometric network, and the traces on it.
namespace kessaline::network {

enum class TraceTask {
    FindCommonAncestors,
    FindConnected,
    FindLoops,
    FindDisconnected,
    FindPathUpstream,
    FindPath,
    TraceDownstream,
    FindUpstreamAccumulation,
    TraceUpstream,
};

/// Values, or low-high pairs, that a weight must lie in; `invert` admits those outside instead.
struct WeightFilter {
    /// Empty for none.
    String weight;
    std::vector<std::pair<double, double>> ranges;
    bool invert = false;
};

struct TraceRequest {
    TraceTask task = TraceTask::FindConnected;
    std::vector<FeatureRef> junctionFlags, edgeFlags;
    /// By feature: a barrier on an edge feature bars all of it.
    std::vector<FeatureRef> junctionBarriers, edgeBarriers;
    std::vector<int> disabledClasses;
    /// Names of weights; empty, or a name the network lacks, for none.
    String junctionWeight, fromToWeight, toFromWeight;
    WeightFilter junctionFilter;
    /// The edge filter's ranges and sense are shared by its two weights.
    WeightFilter fromToFilter, toFromFilter;
    bool traceEnds = false;
    bool traceIndeterminateFlow = false;
};

struct TraceResult {
    /// Element ids, ascending.
    std::vector<int64_t> junctions, edges;
    /// Of the path tasks, the path's; of the accumulation, what the elements upstream cost.
    double cost = 0;
};

class LogicalNetwork {
public:
    LogicalNetwork(const GeometricNetwork& network, std::vector<Element> elements, const Poll& poll);

    size_t JunctionCount() const { return m_junctions.size(); }
    size_t EdgeCount() const { return m_edges.size(); }
    size_t EdgeIndex(int64_t eid) const { return m_edgeIndex.at(eid); }
    const Element& Junction(int64_t eid) const { return m_junctions[m_junctionIndex.at(eid)].element; }
    const Element& Edge(int64_t eid) const { return m_edges[m_edgeIndex.at(eid)].element; }
    /// Those of a feature, in order of their sub-ids.
    std::vector<int64_t> ElementsOf(ElementType type, int classId, ObjectId oid) const;
    /// The edges that meet at a junction, each once, one that begins and ends there too.
    std::vector<int64_t> EdgesAt(int64_t junctionEid) const;

    /// By edge index.
    std::vector<Flow> FlowFromSourcesAndSinks() const;
    TraceResult Trace(const TraceRequest& request) const;

private:
    struct JunctionNode {
        Element element;
        bool enabled = true;
        int sourceSink = 0;
        std::vector<int> edges;
    };
    struct EdgeLink {
        Element element;
        int from = 0, to = 0;
        bool enabled = true;
    };
    struct Solver;

    std::vector<JunctionNode> m_junctions;
    std::vector<EdgeLink> m_edges;
    std::unordered_map<int64_t, size_t> m_junctionIndex, m_edgeIndex;
    std::map<std::pair<int, ObjectId>, std::vector<int>> m_junctionsOf, m_edgesOf;
    /// Per weight name (upper case): a value per junction and per edge, NaN where its class has no such field.
    std::map<String, std::pair<std::vector<double>, std::vector<double>>> m_weights;
    std::map<String, WeightType> m_weightTypes;
};

}  // namespace kessaline::network
