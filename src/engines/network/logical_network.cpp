/*
 * Turns stored network elements and the rows of their features into an in-memory graph, then
 * answers traces over it. Building takes junctions first, then edges, then the enabled states,
 * source and sink roles and weights read from each class's table. Inside, junctions and edges are
 * known by their positions in two vectors, and element ids appear only where results leave. A
 * trace makes a solver that fixes what is blocked and which weights apply, turns the flags into
 * start points, and runs one task. The solver reads each edge's stored flow, while the flow
 * computation returns a fresh list and changes nothing in the graph.
 */
#include "engines/network/logical_network.h"

#include <queue>

#include "host/data/catalog.h"
#include "platform/error.h"

namespace kessaline::network {
namespace {

constexpr double c_infinity = std::numeric_limits<double>::infinity();
// Being the largest int, it compares greater than every real hop count, so an end that was reached
// orders before one that was not, with no special case in the flow comparison.
constexpr int c_unreached = std::numeric_limits<int>::max();

// Weight names are matched without regard to case by storing and looking them up in upper case.
// Every access to the weight maps has to go through here, or a name in another case would miss its
// entry.
String Key(StringView weight) {
    return ToUpper(weight);
}

// Decides whether a weight is shared out over the parts of a complex edge. Weights of the other
// types stay whole on each part.
bool IsFloating(WeightType type) {
    return type == WeightType::Single || type == WeightType::Double;
}

}  // namespace

// Junctions get their own pass because an edge is stored with the positions of its two ends, and
// the elements may list an edge before the junctions it names.
LogicalNetwork::LogicalNetwork(const GeometricNetwork& network, std::vector<Element> elements, const Poll& poll) {
    for (Element& element : elements) {
        if (element.type == ElementType::Junction) {
            m_junctionIndex[element.eid] = m_junctions.size();
            m_junctionsOf[{element.classId, element.oid}].push_back(static_cast<int>(m_junctions.size()));
            m_junctions.push_back({.element = element});
        }
    }
    for (Element& element : elements) {
        if (element.type != ElementType::Edge)
            continue;
        const auto from = m_junctionIndex.find(element.fromEid), to = m_junctionIndex.find(element.toEid);
        if (from == m_junctionIndex.end() || to == m_junctionIndex.end())
            throw Error(Format("The network {} is damaged: edge {} names a junction that it lacks. Rebuild it.",
                               network.Path(), element.eid));
        // The position is taken before the push, so it is the one the new edge will have. The same
        // number goes into the feature index and the junctions' edge lists, so edges must not be
        // reordered or removed later.
        const int index = static_cast<int>(m_edges.size());
        m_edgeIndex[element.eid] = m_edges.size();
        m_edgesOf[{element.classId, element.oid}].push_back(index);
        m_edges.push_back(
            {.element = element, .from = static_cast<int>(from->second), .to = static_cast<int>(to->second)});
        m_junctions[from->second].edges.push_back(index);
        // An edge that starts and ends at the same junction is listed there once. Walkers try both
        // directions of each listed edge, so a second entry would only repeat the work.
        if (to->second != from->second)
            m_junctions[to->second].edges.push_back(index);
    }
    // Placing a flag on a complex edge takes the first part whose end reaches the flag's position,
    // which depends on the parts standing in order along the feature.
    for (auto& [key, edges] : m_edgesOf)
        std::ranges::sort(edges, {}, [&](int edge) { return m_edges[edge].element.subId; });

    for (const NetworkWeight& weight : network.Weights()) {
        m_weightTypes[Key(weight.name)] = weight.type;
        // Values start at zero, and an element keeps that zero if its class has no association
        // with the weight or its feature has no row.
        m_weights[Key(weight.name)] = {std::vector<double>(m_junctions.size()), std::vector<double>(m_edges.size())};
    }
    // What the features say: whether they are enabled, which are sources and sinks, and their weights.
    for (const NetworkClass& member : network.Classes()) {
        const TablePtr table = OpenTable(network.ClassPath(member));
        const std::optional<int> enabled = table->GetFields().Find(c_enabledField);
        const std::optional<int> sourceSink =
            member.sourcesSinks ? table->GetFields().Find(c_sourceSinkField) : std::nullopt;
        std::vector<std::pair<int, std::vector<double>*>> weightFields;
        std::vector<WeightType> weightTypes;
        for (const WeightAssociation& association : network.Associations()) {
            if (!EqualsNoCase(association.className, member.name))
                continue;
            // An association that names an unknown weight or a field the table lacks is passed
            // over, not treated as an error.
            const auto weight = std::ranges::find(network.Weights(), association.weightId, &NetworkWeight::id);
            const std::optional<int> field = table->GetFields().Find(association.field);
            if (weight == network.Weights().end() || !field)
                continue;
            // The entry exists already from the loop over the weights, so this lookup adds nothing
            // and the addresses kept in the list below stay valid while the rows are read.
            auto& values = m_weights[Key(weight->name)];
            weightFields.emplace_back(*field, member.IsJunction() ? &values.first : &values.second);
            weightTypes.push_back(weight->type);
        }
        std::vector<int> fields;
        for (const std::optional<int> field : {enabled, sourceSink}) {
            if (field)
                fields.push_back(*field);
        }
        for (const auto& [field, values] : weightFields)
            fields.push_back(field);
        // With nothing to read, the table is not scanned at all and its elements keep their
        // defaults.
        if (fields.empty())
            continue;
        CursorPtr rows = table->Search({.subFields = fields, .withShapes = false});
        const auto& index = member.IsJunction() ? m_junctionsOf : m_edgesOf;
        for (Row row; rows->Next(row);) {
            if (poll)
                poll();
            const auto found = index.find({member.classId, row.oid});
            if (found == index.end())
                continue;
            // Only a value that reads as zero disables a feature. A class without the field, a
            // null and a value that is no integer all count as enabled.
            const bool on = !enabled || row[*enabled].IsNull() || row[*enabled].ToInteger().value_or(1) != 0;
            // One feature may own several elements, as a complex edge does, and each of them takes
            // the row's state.
            for (const int element : found->second) {
                if (member.IsJunction()) {
                    m_junctions[element].enabled = on;
                    if (sourceSink)
                        m_junctions[element].sourceSink = static_cast<int>(row[*sourceSink].ToInteger().value_or(0));
                } else {
                    m_edges[element].enabled = on;
                }
                for (size_t w = 0; w < weightFields.size(); ++w) {
                    // For a floating weight of 10, the part from 0.25 to 0.75 receives 10 * 0.5 =
                    // 5, so parts that cover the whole edge add up to 10 again. An integer weight
                    // of 10 stays 10 on every part.
                    double value = row[weightFields[w].first].ToDouble().value_or(0);
                    // A complex edge's parts share its value as they share its length.
                    if (!member.IsJunction() && IsFloating(weightTypes[w]))
                        value *= m_edges[element].element.toPosition - m_edges[element].element.fromPosition;
                    (*weightFields[w].second)[element] = value;
                }
            }
        }
    }
}

// A feature that has no element gives an empty list. The parts of a complex edge come in the order
// of their sub-ids.
std::vector<int64_t> LogicalNetwork::ElementsOf(ElementType type, int classId, ObjectId oid) const {
    const auto& index = type == ElementType::Junction ? m_junctionsOf : m_edgesOf;
    std::vector<int64_t> eids;
    if (const auto found = index.find({classId, oid}); found != index.end()) {
        for (const int element : found->second)
            eids.push_back(type == ElementType::Junction ? m_junctions[element].element.eid
                                                         : m_edges[element].element.eid);
    }
    return eids;
}

// The junction must exist: the lookup throws for an unknown id instead of returning an empty list.
std::vector<int64_t> LogicalNetwork::EdgesAt(int64_t junctionEid) const {
    std::vector<int64_t> eids;
    for (const int edge : m_junctions[m_junctionIndex.at(junctionEid)].edges)
        eids.push_back(m_edges[edge].element.eid);
    return eids;
}

// Counts hops from all sources and, separately, from all sinks, then lets the two counts at each
// edge's ends decide its direction. The result runs parallel to the edge vector.
std::vector<Flow> LogicalNetwork::FlowFromSourcesAndSinks() const {
    // A breadth-first search begun from every enabled junction of the role at once, so each count
    // is the distance to the nearest one. Role 1 is a source and role 2 a sink.
    const auto hops = [&](int role) {
        std::vector<int> distance(m_junctions.size(), c_unreached);
        std::queue<int> queue;
        for (size_t j = 0; j < m_junctions.size(); ++j) {
            if (m_junctions[j].enabled && m_junctions[j].sourceSink == role)
                distance[j] = 0, queue.push(static_cast<int>(j));
        }
        while (!queue.empty()) {
            const int j = queue.front();
            queue.pop();
            for (const int e : m_junctions[j].edges) {
                const EdgeLink& edge = m_edges[e];
                const int next = edge.from == j ? edge.to : edge.from;
                // The first visit is by the fewest hops, so a junction already counted is left
                // alone. This also ends the search on cycles. Disabled edges and junctions carry
                // no count onward.
                if (edge.enabled && m_junctions[next].enabled && distance[next] == c_unreached)
                    distance[next] = distance[j] + 1, queue.push(next);
            }
        }
        return distance;
    };
    const std::vector<int> fromSources = hops(1), fromSinks = hops(2);
    // Of an edge's two ends, which way the hops say it flows: away from a source, towards a sink.
    const auto way = [](int atFrom, int atTo, bool away) -> std::optional<Flow> {
        if (atFrom == c_unreached && atTo == c_unreached)
            return std::nullopt;
        // With 2 hops from a source at the from end and 3 at the to end, 2 < 3 matches "away", so
        // the flow is with the digitised direction. For sinks the test turns round: 3 at the from
        // end and 2 at the to end also gives flow with it. Equal counts favour neither end.
        if (atFrom == atTo)
            return Flow::Indeterminate;
        return (atFrom < atTo) == away ? Flow::WithDigitized : Flow::AgainstDigitized;
    };
    std::vector<Flow> flows(m_edges.size(), Flow::None);
    for (size_t e = 0; e < m_edges.size(); ++e) {
        const EdgeLink& edge = m_edges[e];
        const auto source = way(fromSources[edge.from], fromSources[edge.to], true);
        const auto sink = way(fromSinks[edge.from], fromSinks[edge.to], false);
        // When only sources or only sinks reach the edge, their word stands alone. When both do,
        // they must agree, or the flow is indeterminate. An edge that neither reaches has no flow.
        if (!source && !sink)
            flows[e] = Flow::None;
        else if (!source || !sink)
            flows[e] = source ? *source : *sink;
        else
            flows[e] = *source == *sink ? *source : Flow::Indeterminate;
    }
    return flows;
}

/// One trace: what is blocked, what things cost, and the searches.
struct LogicalNetwork::Solver {
    // Connected ignores flow entirely, while the other two compare the direction of travel with
    // the edge's stored flow.
    enum class Mode { Connected, Downstream, Upstream };

    // Both are held by reference, so a solver must not outlive the network or the request it was
    // made from.
    const LogicalNetwork& net;
    const TraceRequest& request;
    // Filled by the constructor and only read by the searches, so all the searches of one trace
    // see the same barriers.
    std::vector<bool> junctionBlocked, edgeBlocked;
    const std::vector<double>*junctionWeight = nullptr, *fromToWeight = nullptr, *toFromWeight = nullptr;
    const std::vector<double>*junctionFilter = nullptr, *fromToFilter = nullptr, *toFromFilter = nullptr;
    /// Start points: a junction index, or an edge index and a fraction along its element.
    std::vector<int> junctionStarts;
    // The fraction is 0 at the edge's from end and 1 at its to end, whatever direction the flow
    // has.
    std::vector<std::pair<int, double>> edgeStarts;

    Solver(const LogicalNetwork& network, const TraceRequest& trace) : net(network), request(trace) {
        // An empty or unknown name gives null, which later means default costs for a weight and no
        // restriction for a filter.
        const auto weight = [&](const String& name, bool ofJunctions) -> const std::vector<double>* {
            const auto found = name.empty() ? net.m_weights.end() : net.m_weights.find(Key(name));
            if (found == net.m_weights.end())
                return nullptr;
            return ofJunctions ? &found->second.first : &found->second.second;
        };
        junctionWeight = weight(request.junctionWeight, true);
        fromToWeight = weight(request.fromToWeight, false);
        toFromWeight = weight(request.toFromWeight, false);
        junctionFilter = weight(request.junctionFilter.weight, true);
        fromToFilter = weight(request.fromToFilter.weight, false);
        toFromFilter = weight(request.toFromFilter.weight, false);

        junctionBlocked.resize(net.m_junctions.size());
        edgeBlocked.resize(net.m_edges.size());
        const std::set<int> disabled(request.disabledClasses.begin(), request.disabledClasses.end());
        for (size_t j = 0; j < net.m_junctions.size(); ++j) {
            const JunctionNode& junction = net.m_junctions[j];
            // The junction filter can be settled here once and for all. Edge filters cannot,
            // because they may differ by direction, so they are tested each time an edge is about
            // to be travelled.
            junctionBlocked[j] = !junction.enabled || disabled.contains(junction.element.classId) ||
                                 (junctionFilter && !Passes(request.junctionFilter, (*junctionFilter)[j]));
        }
        for (size_t e = 0; e < net.m_edges.size(); ++e)
            edgeBlocked[e] = !net.m_edges[e].enabled || disabled.contains(net.m_edges[e].element.classId);
        for (const FeatureRef& barrier : request.junctionBarriers) {
            if (const auto found = net.m_junctionsOf.find({barrier.classId, barrier.oid});
                found != net.m_junctionsOf.end())
                for (const int j : found->second)
                    junctionBlocked[j] = true;
        }
        // A barrier on a complex edge blocks all of its parts, not just one. A barrier whose
        // feature has no element in the network has no effect.
        for (const FeatureRef& barrier : request.edgeBarriers) {
            if (const auto found = net.m_edgesOf.find({barrier.classId, barrier.oid}); found != net.m_edgesOf.end())
                for (const int e : found->second)
                    edgeBlocked[e] = true;
        }
    }

    // Both ends of a range belong to it: with the range 5 to 10, the value 10 passes, and fails
    // once the filter is inverted. With no ranges nothing passes, or everything when inverted.
    static bool Passes(const WeightFilter& filter, double value) {
        const bool within = std::ranges::any_of(
            filter.ranges, [&](const auto& range) { return value >= range.first && value <= range.second; });
        return within != filter.invert;
    }

    /// Whether an edge may be travelled along its digitised direction, or against it, as far as the filter goes.
    bool FilterPasses(int e, bool along) const {
        // A filter given for one direction only also serves the other. The values and the ranges
        // must fall back together, which is why the choice below repeats the same test.
        const std::vector<double>* values =
            along ? (fromToFilter ? fromToFilter : toFromFilter) : (toFromFilter ? toFromFilter : fromToFilter);
        if (!values)
            return true;
        const WeightFilter& filter = (along ? fromToFilter : toFromFilter)
                                         ? (along ? request.fromToFilter : request.toFromFilter)
                                         : (along ? request.toFromFilter : request.fromToFilter);
        return Passes(filter, (*values)[e]);
    }

    double EdgeCost(int e, bool along) const {
        // A weight given for one direction serves both. Negative values are raised to zero because
        // the least-cost search treats a settled junction as final, which holds only when no step
        // lowers the cost. Without a weight each edge costs 1, so the search finds the path of
        // fewest edges.
        const std::vector<double>* values =
            along ? (fromToWeight ? fromToWeight : toFromWeight) : (toFromWeight ? toFromWeight : fromToWeight);
        return values ? std::max((*values)[e], 0.0) : 1.0;
    }
    double JunctionCost(int j) const { return junctionWeight ? std::max((*junctionWeight)[j], 0.0) : 0.0; }

    /// Whether the edge may be travelled from one of its ends in the mode; gives the junction at its other end.
    bool CanTravel(int e, bool along, Mode mode) const {
        // Only the edge itself is judged here. Whether the junction at the far end is blocked is
        // left to the code that enters it.
        if (edgeBlocked[e] || !FilterPasses(e, along))
            return false;
        if (mode == Mode::Connected)
            return true;
        const Flow flow = net.m_edges[e].element.flow;
        if (flow == Flow::None || flow == Flow::Indeterminate)
            return request.traceIndeterminateFlow;
        // For an edge that flows against its digitised direction, travel with along false gives
        // false == false, so that is the way downstream, and travel with along true is the way
        // upstream.
        const bool withFlow = (flow == Flow::WithDigitized) == along;
        return mode == Mode::Downstream ? withFlow : !withFlow;
    }

    struct Reach {
        std::vector<bool> junctions, edges;
        /// Edges whose far junction is blocked, and the edge by which each junction was first entered.
        std::vector<bool> edgesToBlocked;
        // Holds -1 for a start junction and for one never reached. The search for ends uses it to
        // tell the way in from a way onward.
        std::vector<int> arrival;
    };

    // A depth-first walk with its own stack, so long networks do not deepen the call stack. Each
    // junction is pushed at most once, which bounds the work and ends it on cycles.
    Reach Travel(Mode mode, const std::vector<int>& junctions, const std::vector<std::pair<int, double>>& edges) const {
        Reach reach{std::vector<bool>(net.m_junctions.size()), std::vector<bool>(net.m_edges.size()),
                    std::vector<bool>(net.m_edges.size()), std::vector<int>(net.m_junctions.size(), -1)};
        std::vector<int> stack;
        const auto enter = [&](int j, int by) {
            if (reach.junctions[j])
                return;
            // A blocked junction is neither reached nor passed through, but the edge that led to
            // it is remembered. A start junction has no such edge, so a flag on a blocked junction
            // simply yields nothing.
            if (junctionBlocked[j]) {
                if (by >= 0)
                    reach.edgesToBlocked[by] = true;
                return;
            }
            reach.junctions[j] = true;
            reach.arrival[j] = by;
            stack.push_back(j);
        };
        for (const int j : junctions)
            enter(j, -1);
        // A flag on an edge reaches the edge itself and then whichever ends the mode allows. The
        // fraction does not matter here, since this walk counts no cost.
        for (const auto& [e, fraction] : edges) {
            if (edgeBlocked[e])
                continue;
            reach.edges[e] = true;
            for (const bool along : {true, false}) {
                if (CanTravel(e, along, mode))
                    enter(along ? net.m_edges[e].to : net.m_edges[e].from, e);
            }
        }
        while (!stack.empty()) {
            const int j = stack.back();
            stack.pop_back();
            for (const int e : net.m_junctions[j].edges) {
                const EdgeLink& edge = net.m_edges[e];
                for (const bool along : {true, false}) {
                    // Testing each direction against the current junction shows which end the walk
                    // stands at, and handles an edge with both ends at the same junction as well.
                    if ((along ? edge.from : edge.to) != j || !CanTravel(e, along, mode))
                        continue;
                    // Marked before the far junction is tried, so an edge that runs into a blocked
                    // junction still belongs to the result.
                    reach.edges[e] = true;
                    enter(along ? edge.to : edge.from, e);
                }
            }
        }
        return reach;
    }

    /// Reached junctions from which the trace leads nowhere further, and edges that end at a blocked junction.
    void Ends(const Reach& reach, Mode mode, TraceResult& result) const {
        for (size_t j = 0; j < net.m_junctions.size(); ++j) {
            if (!reach.junctions[j])
                continue;
            bool onward = false;
            for (const int e : net.m_junctions[j].edges) {
                const EdgeLink& edge = net.m_edges[e];
                for (const bool along : {true, false}) {
                    // The edge of arrival is left out, otherwise a connected trace could always go
                    // back and would have no ends. An edge towards a blocked junction still counts
                    // as a way onward, so there the edge is reported instead of the junction
                    // before it.
                    if ((along ? edge.from : edge.to) == static_cast<int>(j) && e != reach.arrival[j] &&
                        CanTravel(e, along, mode))
                        onward = true;
                }
            }
            if (!onward)
                result.junctions.push_back(net.m_junctions[j].element.eid);
        }
        for (size_t e = 0; e < net.m_edges.size(); ++e) {
            if (reach.edgesToBlocked[e])
                result.edges.push_back(net.m_edges[e].element.eid);
        }
    }

    // With reached false this gives the complement, which includes blocked elements as well as
    // those the walk could not get to.
    void Collect(const Reach& reach, bool reached, TraceResult& result) const {
        for (size_t j = 0; j < net.m_junctions.size(); ++j) {
            if (reach.junctions[j] == reached)
                result.junctions.push_back(net.m_junctions[j].element.eid);
        }
        for (size_t e = 0; e < net.m_edges.size(); ++e) {
            if (reach.edges[e] == reached)
                result.edges.push_back(net.m_edges[e].element.eid);
        }
    }

    /// Edges that lie on a cycle of reached elements, and their junctions.
    void Loops(const Reach& reach, TraceResult& result) const {
        // Finds bridges, the edges whose removal would split the reached part, with an iterative
        // depth-first search. The order is a junction's visit number, and low is the smallest
        // visit number found from it or from below it without going back over the edge it was
        // entered by.
        const size_t count = net.m_junctions.size();
        std::vector<int> order(count, -1), low(count, 0);
        std::vector<bool> bridge(net.m_edges.size());
        int counter = 0;
        struct Frame {
            int junction, viaEdge;
            size_t next;
        };
        for (size_t root = 0; root < count; ++root) {
            if (!reach.junctions[root] || order[root] >= 0)
                continue;
            std::vector<Frame> stack{{static_cast<int>(root), -1, 0}};
            order[root] = low[root] = counter++;
            while (!stack.empty()) {
                Frame& frame = stack.back();
                const auto& edges = net.m_junctions[frame.junction].edges;
                if (frame.next < edges.size()) {
                    const int e = edges[frame.next++];
                    // The way back is recognised by the edge, not by the junction at its other
                    // end, so two parallel edges between the same junctions count as a loop.
                    if (e == frame.viaEdge || !reach.edges[e])
                        continue;
                    const EdgeLink& edge = net.m_edges[e];
                    const int other = edge.from == frame.junction ? edge.to : edge.from;
                    // The far junction was not reached, so no cycle of reached elements can pass
                    // through this edge.
                    if (!reach.junctions[other]) {
                        bridge[e] = true;
                    } else if (order[other] < 0) {
                        order[other] = low[other] = counter++;
                        // The push may move the stack's storage, so the frame reference must not
                        // be used after it.
                        stack.push_back({other, e, 0});
                    } else {
                        low[frame.junction] = std::min(low[frame.junction], order[other]);
                    }
                    continue;
                }
                // Copied because the pop ends the life of the referenced frame, whose values are
                // still needed for its parent.
                const Frame done = frame;
                stack.pop_back();
                if (!stack.empty()) {
                    Frame& parent = stack.back();
                    low[parent.junction] = std::min(low[parent.junction], low[done.junction]);
                    // In a triangle A, B, C with a tail from A to D, visited as 0, 1, 2 and 3, C
                    // sees A and gets low 0, which passes up to B. Neither B's 0 > 0 nor C's 0 > 1
                    // holds, so the triangle stays. D keeps low 3, and 3 > 0 makes the tail a
                    // bridge.
                    if (low[done.junction] > order[parent.junction])
                        bridge[done.viaEdge] = true;
                }
            }
        }
        std::set<int> junctions;
        for (size_t e = 0; e < net.m_edges.size(); ++e) {
            if (!reach.edges[e] || bridge[e])
                continue;
            result.edges.push_back(net.m_edges[e].element.eid);
            for (const int j : {net.m_edges[e].from, net.m_edges[e].to}) {
                if (reach.junctions[j])
                    junctions.insert(j);
            }
        }
        for (const int j : junctions)
            result.junctions.push_back(net.m_junctions[j].element.eid);
    }

    /// A least-cost search from one start in the mode; `stop` says, of a settled junction, whether it is a goal.
    struct Search {
        // Infinity marks a junction that was not reached. The cost includes the junction costs on
        // the way, those of the start and of the junction itself among them.
        std::vector<double> cost;
        std::vector<int> viaEdge;
        /// Reached straight from the start, along the edge of an edge flag.
        std::vector<bool> direct;
    };
    Search Dijkstra(Mode mode, int startJunction, std::pair<int, double> startEdge,
                    const std::function<bool(int)>& stop) const {
        Search search{std::vector<double>(net.m_junctions.size(), c_infinity),
                      std::vector<int>(net.m_junctions.size(), -1), std::vector<bool>(net.m_junctions.size())};
        using Entry = std::pair<double, int>;
        std::priority_queue<Entry, std::vector<Entry>, std::greater<>> queue;
        const auto offer = [&](int j, double cost, int via, bool direct) {
            if (junctionBlocked[j])
                return;
            // The junction's own cost is charged on entry. Only a strictly lower total replaces
            // the old one, so among equal ways the first found stays.
            cost += JunctionCost(j);
            if (cost < search.cost[j]) {
                search.cost[j] = cost, search.viaEdge[j] = via, search.direct[j] = direct;
                queue.push({cost, j});
            }
        };
        if (startJunction >= 0) {
            offer(startJunction, 0, -1, false);
        } else if (const auto [e, fraction] = startEdge; e >= 0 && !edgeBlocked[e]) {
            // Only the stretch from the flag to each end is paid for. With an edge cost of 8 and a
            // fraction of 0.25, the to end is offered at 6 and the from end at 2.
            if (CanTravel(e, true, mode))
                offer(net.m_edges[e].to, EdgeCost(e, true) * (1 - fraction), e, true);
            if (CanTravel(e, false, mode))
                offer(net.m_edges[e].from, EdgeCost(e, false) * fraction, e, true);
        }
        std::vector<bool> settled(net.m_junctions.size());
        while (!queue.empty()) {
            const auto [cost, j] = queue.top();
            queue.pop();
            // A junction offered several times has several queue entries. The cheapest comes out
            // first, and the later ones are dropped here.
            if (settled[j])
                continue;
            settled[j] = true;
            // Stopping leaves the costs of junctions still in the queue provisional. The goal's
            // own cost is final, as it has just been settled.
            if (stop && stop(j))
                break;
            for (const int e : net.m_junctions[j].edges) {
                const EdgeLink& edge = net.m_edges[e];
                for (const bool along : {true, false}) {
                    if ((along ? edge.from : edge.to) == j && CanTravel(e, along, mode))
                        offer(along ? edge.to : edge.from, cost + EdgeCost(e, along), e, false);
                }
            }
        }
        return search;
    }

    // One of the two is set, and -1 marks the other as unused.
    struct Start {
        int junction = -1;
        std::pair<int, double> edge{-1, 0};
    };

    /// The least cost from one flag to the next, and the elements on the way; false when there is no way.
    bool PathBetween(const Start& from, const Start& to, std::set<int>& junctions, std::set<int>& edges,
                     double& total) const {
        // Two flags on the same edge are joined by the stretch between them, with no search. From
        // 0.75 to 0.25 on an edge that costs 8 against its digitised direction, the path costs 4.
        if (from.edge.first >= 0 && from.edge.first == to.edge.first) {
            const int e = from.edge.first;
            const double a = from.edge.second, b = to.edge.second;
            if (edgeBlocked[e] || !CanTravel(e, b >= a, Mode::Connected))
                return false;
            total += EdgeCost(e, b >= a) * std::abs(b - a);
            edges.insert(e);
            return true;
        }
        // An edge goal never stops the search, because the costs at both of its ends have to be
        // final before they can be compared.
        const auto goal = [&](int j) { return to.junction >= 0 ? j == to.junction : false; };
        const Search search = Dijkstra(Mode::Connected, from.junction, from.edge, goal);
        int end = -1;
        double best = c_infinity;
        if (to.junction >= 0) {
            end = to.junction, best = search.cost[to.junction];
        } else {
            const auto [e, fraction] = to.edge;
            if (edgeBlocked[e])
                return false;
            const EdgeLink& edge = net.m_edges[e];
            // The target edge is entered from whichever end is cheaper in total, paying only for
            // the part up to the flag. An end that was not reached has infinite cost and can never
            // win.
            if (CanTravel(e, true, Mode::Connected) && search.cost[edge.from] + EdgeCost(e, true) * fraction < best)
                best = search.cost[edge.from] + EdgeCost(e, true) * fraction, end = edge.from;
            if (CanTravel(e, false, Mode::Connected) &&
                search.cost[edge.to] + EdgeCost(e, false) * (1 - fraction) < best)
                best = search.cost[edge.to] + EdgeCost(e, false) * (1 - fraction), end = edge.to;
            edges.insert(e);
        }
        // By now the sets may already hold the target edge, so a caller must discard them when
        // this returns false.
        if (end < 0 || best == c_infinity)
            return false;
        if (from.edge.first >= 0)
            edges.insert(from.edge.first);
        Trail(search, end, junctions, edges);
        total += best;
        return true;
    }

    /// Follows the edges back from a junction to the start of a search.
    void Trail(const Search& search, int j, std::set<int>& junctions, std::set<int>& edges) const {
        while (j >= 0) {
            junctions.insert(j);
            const int e = search.viaEdge[j];
            if (e < 0)
                return;
            edges.insert(e);
            // A junction reached straight from an edge flag has no junction before it. Without
            // this stop the walk would go on to the far end of the flagged edge, which is not on
            // the path.
            if (search.direct[j])
                return;
            const EdgeLink& edge = net.m_edges[e];
            j = edge.to == j ? edge.from : edge.to;
        }
    }

    // Junction flags come before edge flags, each kind in the order of the request. For a path
    // this is the order in which the flags are visited.
    std::vector<Start> Starts() const {
        std::vector<Start> starts;
        for (const int j : junctionStarts)
            starts.push_back({.junction = j});
        for (const auto& edge : edgeStarts)
            starts.push_back({.edge = edge});
        return starts;
    }

    void Add(TraceResult& result, const std::set<int>& junctions, const std::set<int>& edges) const {
        for (const int j : junctions)
            result.junctions.push_back(net.m_junctions[j].element.eid);
        for (const int e : edges)
            result.edges.push_back(net.m_edges[e].element.eid);
    }

    TraceResult Run() const {
        TraceResult result;
        switch (request.task) {
            case TraceTask::FindConnected:
            case TraceTask::TraceDownstream:
            case TraceTask::TraceUpstream: {
                const Mode mode = request.task == TraceTask::FindConnected     ? Mode::Connected
                                  : request.task == TraceTask::TraceDownstream ? Mode::Downstream
                                                                               : Mode::Upstream;
                const Reach reach = Travel(mode, junctionStarts, edgeStarts);
                request.traceEnds ? Ends(reach, mode, result) : Collect(reach, true, result);
                break;
            }
            case TraceTask::FindDisconnected: {
                const Reach reach = Travel(Mode::Connected, junctionStarts, edgeStarts);
                request.traceEnds ? Ends(reach, Mode::Connected, result) : Collect(reach, false, result);
                break;
            }
            case TraceTask::FindLoops: Loops(Travel(Mode::Connected, junctionStarts, edgeStarts), result); break;
            case TraceTask::FindCommonAncestors: {
                // The first flag's reach is taken whole and each later one narrows it to what they
                // share. Starting from an empty reach instead would leave nothing to share.
                std::optional<Reach> common;
                for (const Start& start : Starts()) {
                    Reach reach = start.junction >= 0 ? Travel(Mode::Upstream, {start.junction}, {})
                                                      : Travel(Mode::Upstream, {}, {start.edge});
                    if (!common) {
                        common = std::move(reach);
                        continue;
                    }
                    for (size_t j = 0; j < reach.junctions.size(); ++j)
                        common->junctions[j] = common->junctions[j] && reach.junctions[j];
                    for (size_t e = 0; e < reach.edges.size(); ++e)
                        common->edges[e] = common->edges[e] && reach.edges[e];
                }
                if (common)
                    Collect(*common, true, result);
                break;
            }
            case TraceTask::FindPath: {
                const std::vector<Start> starts = Starts();
                std::set<int> junctions, edges;
                double total = 0;
                // Flags are joined pair by pair. If one leg has no way, the whole result stays
                // empty, with no partial path. An edge that two legs use is listed once, but its
                // cost counts in both.
                for (size_t i = 0; i + 1 < starts.size(); ++i) {
                    if (!PathBetween(starts[i], starts[i + 1], junctions, edges, total))
                        return result;
                }
                Add(result, junctions, edges);
                result.cost = total;
                break;
            }
            case TraceTask::FindPathUpstream: {
                std::set<int> junctions, edges;
                for (const Start& start : Starts()) {
                    // Towards the nearest source; without one, towards the nearest junction that nothing flows into.
                    const Search search = Dijkstra(Mode::Upstream, start.junction, start.edge,
                                                   [&](int j) { return net.m_junctions[j].sourceSink == 1; });
                    // If a source can be reached, the search stops at the nearest one. The nearest
                    // end is used only when no source was reached, and then the search has run to
                    // completion, so the costs compared are final.
                    int best = -1, bestEnd = -1;
                    for (size_t j = 0; j < net.m_junctions.size(); ++j) {
                        if (search.cost[j] == c_infinity)
                            continue;
                        const int index = static_cast<int>(j);
                        if (net.m_junctions[j].sourceSink == 1 && (best < 0 || search.cost[j] < search.cost[best]))
                            best = index;
                        bool upstream = false;
                        for (const int e : net.m_junctions[j].edges) {
                            const EdgeLink& edge = net.m_edges[e];
                            for (const bool along : {true, false})
                                upstream = upstream || ((along ? edge.from : edge.to) == index &&
                                                        e != search.viaEdge[j] && CanTravel(e, along, Mode::Upstream));
                        }
                        if (!upstream && (bestEnd < 0 || search.cost[j] < search.cost[bestEnd]))
                            bestEnd = index;
                    }
                    const int goal = best >= 0 ? best : bestEnd;
                    // Nothing was reached, for instance because the flag's junction is blocked.
                    // The other flags are still traced.
                    if (goal < 0)
                        continue;
                    if (start.edge.first >= 0)
                        edges.insert(start.edge.first);
                    Trail(search, goal, junctions, edges);
                    // Each flag adds its full cost, even where its path shares elements with
                    // another's, although the sets list those elements once.
                    result.cost += search.cost[goal];
                }
                Add(result, junctions, edges);
                break;
            }
            case TraceTask::FindUpstreamAccumulation: {
                const Reach reach = Travel(Mode::Upstream, junctionStarts, edgeStarts);
                Collect(reach, true, result);
                for (size_t j = 0; j < reach.junctions.size(); ++j) {
                    if (reach.junctions[j])
                        result.cost += JunctionCost(static_cast<int>(j));
                }
                // Each reached edge is charged once and in full, even one that carries a flag
                // partway along. The cost is that of the direction in which the edge flows, not of
                // the walk upstream; edges without a definite flow are charged along their
                // digitised direction.
                for (size_t e = 0; e < reach.edges.size(); ++e) {
                    if (reach.edges[e])
                        result.cost +=
                            EdgeCost(static_cast<int>(e), net.m_edges[e].element.flow != Flow::AgainstDigitized);
                }
                break;
            }
        }
        // Removing duplicates only compares neighbours, so the sorting has to come first. It also
        // means that the ids of a path come back in ascending order, not in order of travel.
        std::ranges::sort(result.junctions);
        std::ranges::sort(result.edges);
        const auto unique = [](std::vector<int64_t>& ids) { ids.erase(std::ranges::unique(ids).begin(), ids.end()); };
        unique(result.junctions);
        unique(result.edges);
        return result;
    }
};

// Flags whose feature has no element in the network are skipped. The starts have to be in place
// before the run, which only reads them.
TraceResult LogicalNetwork::Trace(const TraceRequest& request) const {
    Solver solver(*this, request);
    for (const FeatureRef& flag : request.junctionFlags) {
        if (const auto found = m_junctionsOf.find({flag.classId, flag.oid}); found != m_junctionsOf.end())
            solver.junctionStarts.push_back(found->second.front());
    }
    for (const FeatureRef& flag : request.edgeFlags) {
        const auto found = m_edgesOf.find({flag.classId, flag.oid});
        if (found == m_edgesOf.end())
            continue;
        // The part of a complex edge that the flag lies on, and where along that part.
        int chosen = found->second.back();
        // The last part is the fallback for a position beyond every end. With parts 0 to 0.4 and
        // 0.4 to 1, a flag at 0.7 picks the second, and one at exactly 0.4 picks the first.
        for (const int e : found->second) {
            if (flag.position <= m_edges[e].element.toPosition) {
                chosen = e;
                break;
            }
        }
        const Element& part = m_edges[chosen].element;
        const double span = part.toPosition - part.fromPosition;
        // Rescales the position to the chosen part: 0.7 on the part from 0.4 to 1 gives 0.3 / 0.6
        // = 0.5. A part with no span takes its middle, which avoids a division by zero.
        const double fraction = span > 0 ? std::clamp((flag.position - part.fromPosition) / span, 0.0, 1.0) : 0.5;
        solver.edgeStarts.emplace_back(chosen, fraction);
    }
    return solver.Run();
}

}  // namespace kessaline::network
