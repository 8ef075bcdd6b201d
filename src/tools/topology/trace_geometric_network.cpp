/*
 * Traces a geometric network from flag points and publishes the outcome as a group of layers with
 * the traced features selected. Validate enables the parameters that suit the chosen task, fills
 * the choice lists from the network and tries out the weight ranges. Execute turns flags,
 * barriers, disabled classes and filters into one trace request, loads the network as a graph and
 * runs the request on it. The graph answers in element ids, which are translated back to a class
 * and an object id for each layer. Validate and Execute must pick the same weight for reading the
 * edge ranges, or a text accepted by one could be read differently by the other.
 */
#include "engines/network/logical_network.h"
#include "host/data/layer.h"
#include "host/framework/messages.h"
#include "server/tool_component.h"
#include "tools/topology/messages.h"
#include "tools/topology/topology_parameters.h"
#include "tools/topology/weight_ranges.h"

namespace kessaline {

class GPTraceGeometricNetwork final : public ToolComponent<GPTraceGeometricNetwork> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPTraceGeometricNetwork",
        .classId = "20086378-8D25-426B-BFA8-234E0DE0C969"_guid,
        .toolbox = Toolbox::DataManagement,
        .title = "Trace Geometric Network",
        .summary = "Traces a geometric network from flags: what is connected, up- or downstream, in loops, or on the "
                   "least-cost path, and selects it in a group layer of the network's feature classes.",
    };

private:
    // Each value is a position in the list that ParameterInfo builds, from 0 for InNetwork to 18
    // for AccumulationCost. A parameter inserted in one place must be inserted at the same place
    // in the other.
    enum Index {
        InNetwork,
        OutLayer,
        Flags,
        Task,
        Barriers,
        JunctionWeight,
        AlongWeight,
        AgainstWeight,
        Disabled,
        TraceEnds,
        Indeterminate,
        JunctionFilter,
        JunctionRange,
        JunctionNot,
        AlongFilter,
        AgainstFilter,
        EdgeRange,
        EdgeNot,
        AccumulationCost
    };

    using enum network::TraceTask;
    // Validate compares the task with these same texts written out as literals, so a keyword
    // changed here has to be changed there as well.
    static constexpr Keyword<network::TraceTask> c_tasks[] = {{"FIND_COMMON_ANCESTORS", FindCommonAncestors},
                                                              {"FIND_CONNECTED", FindConnected},
                                                              {"FIND_LOOPS", FindLoops},
                                                              {"FIND_DISCONNECTED", FindDisconnected},
                                                              {"FIND_PATH_UPSTREAM", FindPathUpstream},
                                                              {"FIND_PATH", FindPath},
                                                              {"TRACE_DOWNSTREAM", TraceDownstream},
                                                              {"FIND_UPSTREAM_ACCUMULATION", FindUpstreamAccumulation},
                                                              {"TRACE_UPSTREAM", TraceUpstream}};

    void ParameterInfo(ParameterListBuilder& list) const override {
        const Label advanced{0, "Advanced Options"};
        list.Input("in_geometric_network", {5584, "Geometric Network"}, DataType::GeometricNetwork);
        list.Output("out_network_layer", {5586, "Output Group Layer Name"}, DataType::GroupLayer);
        list.Input("in_flags", {5589, "Flags"}, DataType::FeatureLayer).ShapeTypes({GeometryType::Point});
        list.Input("in_trace_task_type", {5587, "Trace Task Type"}, DataType::Text).Keywords(c_tasks);
        list.Input("in_barriers", {5590, "Barriers"}, DataType::FeatureLayer)
            .Optional()
            .ShapeTypes({GeometryType::Point});
        list.Input("in_junction_weight", {5591, "Junction Weight"}, DataType::Text).Optional();
        list.Input("in_edge_along_digitized_weight",
                   {5592, "Weight along digitized direction of edges (from-to weight)"}, DataType::Text)
            .Optional();
        list.Input("in_edge_against_digitized_weight",
                   {5593, "Weight against digitized direction of edges (to-from weight)"}, DataType::Text)
            .Optional();
        list.Input("in_disable_from_trace", {5594, "Disable feature classes from the trace"},
                   DataType::MultiValue(DataType::Text))
            .Optional()
            .DependsOn(InNetwork)
            .Category(advanced);
        list.Switch("in_trace_ends", {5595, "Limit results to features stopping the trace"}, "TRACE_ENDS",
                    "NO_TRACE_ENDS", false)
            .Optional()
            .Category(advanced);
        list.Switch("in_trace_indeterminate_flow", {5596, "Trace Indeterminate Flow"}, "TRACE_INDETERMINATE_FLOW",
                    "NO_TRACE_INDETERMINATE_FLOW", false)
            .Optional()
            .Category(advanced);
        list.Input("in_junction_weight_filter", {5597, "Junction Weight Filter"}, DataType::Text)
            .Optional()
            .Category(advanced);
        list.Input("in_junction_weight_range", {5598, "Junction Weight Range"}, DataType::Text)
            .Optional()
            .Category(advanced);
        list.Switch("in_junction_weight_range_not", {5599, "Not"}, "NOT", "AS_IS", false).Optional().Category(advanced);
        list.Input("in_edge_along_digitized_weight_filter",
                   {5600, "Weight Filter along digitized direction of edges (from-to weight filter)"}, DataType::Text)
            .Optional()
            .Category(advanced);
        list.Input("in_edge_against_digitized_weight_filter",
                   {5601, "Weight Filter against digitized direction of edges (to-from weight filter)"}, DataType::Text)
            .Optional()
            .Category(advanced);
        list.Input("in_edge_weight_range", {5602, "Edge Weight Range"}, DataType::Text).Optional().Category(advanced);
        list.Switch("in_edge_weight_range_not", {5603, "Not"}, "NOT", "AS_IS", false).Optional().Category(advanced);
        // The value stays at -1 unless the task is FIND_UPSTREAM_ACCUMULATION, the only one for
        // which Execute sets it.
        list.Derived("out_accumulation_cost", {5605, "Accumulation Cost"}, DataType::Double).Default("-1");
    }

    /// The weights whose associations name a class of the types.
    static StringArray WeightNames(const network::GeometricNetwork& net, bool ofJunctions) {
        // Names come in the order of the network's weights. A weight associated with both a
        // junction class and an edge class appears in both lists.
        StringArray names;
        for (const network::NetworkWeight& weight : net.Weights()) {
            for (const network::WeightAssociation& association : net.Associations()) {
                const network::NetworkClass* member = net.ClassNamed(association.className);
                // An association whose class is not in the network is ignored. The search in names
                // keeps a weight that is tied to several classes from being listed more than once.
                if (association.weightId == weight.id && member && member->IsJunction() == ofJunctions &&
                    !FindNoCase(names, weight.name))
                    names.push_back(weight.name);
            }
        }
        return names;
    }

    /// Why a range text cannot be read for the filter weight, none when it can or no weight is named.
    static std::optional<String> RangeProblem(const network::GeometricNetwork& net, StringView weightName,
                                              StringView ranges) {
        // The iterator is compared with the end of a second call to Weights, which relies on both
        // calls returning the same container.
        const auto weight = std::ranges::find_if(
            net.Weights(), [&](const network::NetworkWeight& w) { return EqualsNoCase(w.name, weightName); });
        // A weight name that the network does not know also gives no problem here, since without
        // the weight there is no type to read the range by.
        if (weightName.empty() || weight == net.Weights().end())
            return std::nullopt;
        const WeightRanges parsed = ParseWeightRanges(ranges, weight->type);
        return parsed.error.empty() ? std::nullopt : std::optional(parsed.error);
    }

    // The steps go from what needs least to what needs most. Enabling depends only on the
    // parameters, so it takes effect even when no network can be opened. Defaults and choice lists
    // need the network, and the range checks run only once InternalValidate has passed.
    void Validate(Validation& validation) override {
        // The text is raised to upper case because the comparisons below are exact, so "find_path"
        // enables the same parameters as "FIND_PATH".
        const String task = ToUpper(validation.Text(Task));
        const auto is = [&](std::initializer_list<StringView> tasks) {
            return std::ranges::any_of(tasks, [&](StringView t) { return task == t; });
        };
        // Weights serve as costs, so they are open only to the tasks that look for a path or add
        // up a cost.
        for (const int weight : {JunctionWeight, AlongWeight, AgainstWeight})
            validation.EnableParameter(weight, is({"FIND_PATH_UPSTREAM", "FIND_PATH", "FIND_UPSTREAM_ACCUMULATION"}));
        validation.EnableParameter(TraceEnds,
                                   is({"FIND_CONNECTED", "FIND_DISCONNECTED", "TRACE_DOWNSTREAM", "TRACE_UPSTREAM"}));
        validation.EnableParameter(Indeterminate, is({"FIND_PATH_UPSTREAM", "TRACE_DOWNSTREAM",
                                                      "FIND_UPSTREAM_ACCUMULATION", "TRACE_UPSTREAM"}));
        validation.EnableParameter(JunctionRange, validation.Has(JunctionFilter));
        validation.EnableParameter(JunctionNot, validation.Has(JunctionFilter));
        // One range and one switch serve both edge filters, so either filter is enough to enable
        // them.
        const bool edgeFilter = validation.Has(AlongFilter) || validation.Has(AgainstFilter);
        validation.EnableParameter(EdgeRange, edgeFilter);
        validation.EnableParameter(EdgeNot, edgeFilter);

        const std::optional<network::GeometricNetwork> net = NetworkToValidate(validation, InNetwork);
        if (!net)
            return;
        // The name is proposed only while the parameter is empty, so one that the user entered is
        // kept.
        if (!validation.Has(OutLayer))
            validation.SetDefault(OutLayer,
                                  LayerStore::Session().FreeName(net->Name(), LayerStore::Naming::Underscored));
        StringArray classes;
        for (const network::NetworkClass& member : net->Classes())
            classes.push_back(member.name);
        validation.SetDomain(Disabled, Domain::Keywords(classes));
        // Each pair joins a parameter with the kind of weights it offers: true for those of
        // junction classes, false for those of edge classes.
        for (const auto& [index, junctions] :
             {std::pair{JunctionWeight, true}, std::pair{AlongWeight, false}, std::pair{AgainstWeight, false},
              std::pair{JunctionFilter, true}, std::pair{AlongFilter, false}, std::pair{AgainstFilter, false}})
            validation.SetDomain(index, Domain::Keywords(WeightNames(*net, junctions)));
        // The choice lists are set before this call, so that it runs with the lists of the current
        // network in place.
        if (!validation.InternalValidate())
            return;
        if (validation.Has(JunctionRange)) {
            if (const auto problem =
                    RangeProblem(*net, validation.Text(JunctionFilter), validation.Text(JunctionRange)))
                validation.SetBadParameter(JunctionRange, msg::WeightRangeInvalid(*problem));
        }
        // The edge ranges are read with the weight that the trace reads them with.
        if (validation.Has(EdgeRange)) {
            // With both filters given, the against filter supplies the type for the check, just as
            // rangeWeight does in Execute.
            const int filter = validation.Has(AgainstFilter) ? AgainstFilter : AlongFilter;
            if (const auto problem = RangeProblem(*net, validation.Text(filter), validation.Text(EdgeRange)))
                validation.SetBadParameter(EdgeRange, msg::WeightRangeInvalid(*problem));
        }
        // At least one class must remain to be traced: in a network of three classes, disabling
        // two passes and disabling three is refused.
        if (validation.Texts(Disabled).size() >= net->Classes().size())
            validation.SetBadParameter(Disabled, msg::AllClassesDisabled());
    }

    /// The network's feature under each point of a layer, in ascending id; junctions before edges.
    static void FindFeatures(Execution& run, const network::GeometricNetwork& net, int index,
                             std::vector<network::FeatureRef>& junctions, std::vector<network::FeatureRef>& edges) {
        // The points are brought into the network's spatial reference, because FeatureAt looks
        // them up by bare coordinates. OnFailure covers this preparation but not the reading of
        // the rows below.
        const FeatureSource source = OnFailure(msg::CannotReadParameter(run.Text(index)), [&] {
            return run.DecodeFeatureLayer(index).ProjectedTo(net.Reference()).OnlyShapes();
        });
        for (const Row& row : run.Read(source)) {
            // An empty shape has no first point, so it must be skipped before XY()[0] is read.
            if (row.shape.IsEmpty())
                continue;
            const WKSPoint point = row.shape.XY()[0];
            // A junction takes precedence and ends the search for this point. A flag placed where
            // three edges meet thus gives one junction and none of the edges.
            if (auto junction = net.FeatureAt(point, network::FeatureType::SimpleJunction)) {
                junctions.push_back(*junction);
                continue;
            }
            // Complex edges are tried only when no simple edge lies there, so a point adds one
            // feature at most.
            auto edge = net.FeatureAt(point, network::FeatureType::SimpleEdge);
            if (!edge)
                edge = net.FeatureAt(point, network::FeatureType::ComplexEdge);
            // A point that meets nothing is dropped without a message. For flags, Execute notices
            // only through the number of features found.
            if (edge)
                edges.push_back(*edge);
        }
    }

    // Finds the class id for a name, ignoring case, and looks through junctions first, then simple
    // edges, then complex edges. A name that matches none of them throws, so a mistyped class to
    // disable stops the run instead of being left out of the request.
    static int ClassIdOf(const network::GeometricNetwork& net, StringView name) {
        for (const network::FeatureType type : {network::FeatureType::SimpleJunction, network::FeatureType::SimpleEdge,
                                                network::FeatureType::ComplexEdge}) {
            for (const network::NetworkClass& member : net.Classes()) {
                if (member.type == type && EqualsNoCase(member.name, name))
                    return member.classId;
            }
        }
        throw Error(msg::CannotBeUsedThere(name, Format("it takes no part in the geometric network {}", net.Path())),
                    E_UNEXPECTED);
    }

    // Two weights play a part: weightName is the one the filter applies to, while rangeWeight only
    // decides the type by which the range text is read. If the along filter names "Length" and the
    // against filter "Cost", the from-to filter carries "Length" with ranges read by the type of
    // "Cost".
    static network::WeightFilter Filter(const network::GeometricNetwork& net, const String& weightName,
                                        const String& rangeWeight, const String& ranges, bool invert) {
        network::WeightFilter filter{.weight = weightName, .invert = invert};
        const auto weight = std::ranges::find_if(
            net.Weights(), [&](const network::NetworkWeight& w) { return EqualsNoCase(w.name, rangeWeight); });
        // Without a weight name the filter keeps no ranges, though invert is still set. Only the
        // pairs are taken here, as a reading error is reported by Validate.
        if (!weightName.empty() && weight != net.Weights().end())
            filter.ranges = ParseWeightRanges(ranges, weight->type).pairs;
        return filter;
    }

    void Execute(Execution& run) override {
        const network::GeometricNetwork net = OpenNetwork(run, InNetwork);
        // The edit check is made only for a network in a database. For other formats the && stops
        // before IsBeingEdited opens any table.
        if (OpenTable(net.ElementsPath())->Format() == DataFormat::Database && IsBeingEdited(net))
            throw Error(msg::NetworkBeingEdited(), E_FAIL);
        network::TraceRequest request{.task = run.Choice(Task, c_tasks),
                                      .junctionWeight = run.Text(JunctionWeight),
                                      .fromToWeight = run.Text(AlongWeight),
                                      .toFromWeight = run.Text(AgainstWeight),
                                      .traceEnds = run.Boolean(TraceEnds),
                                      .traceIndeterminateFlow = run.Boolean(Indeterminate)};
        FindFeatures(run, net, Flags, request.junctionFlags, request.edgeFlags);
        const size_t flags = request.junctionFlags.size() + request.edgeFlags.size();
        // A path or a common ancestor needs two flags, the other tasks one. What counts is the
        // features found and not the points given: three points of which one meets the network
        // make one flag, enough for FIND_CONNECTED but not for FIND_PATH.
        if (flags == 0 || (flags < 2 && (request.task == FindPath || request.task == FindCommonAncestors)))
            throw Error(msg::NoFlagsOnNetwork(), E_FAIL);
        // Barriers are optional and have no minimum, so a layer whose points all miss the network
        // leaves the trace without barriers.
        if (run.Has(Barriers))
            FindFeatures(run, net, Barriers, request.junctionBarriers, request.edgeBarriers);
        // The request holds class ids, so each name is resolved here, before the costly loading
        // starts.
        for (const String& name : run.Texts(Disabled))
            request.disabledClasses.push_back(ClassIdOf(net, name));
        if (run.Has(JunctionFilter))
            request.junctionFilter = Filter(net, run.Text(JunctionFilter), run.Text(JunctionFilter),
                                            run.Text(JunctionRange), run.Boolean(JunctionNot));
        // Both edge filters read the ranges with the to-from weight when there is one.
        const String& rangeWeight = run.Has(AgainstFilter) ? run.Text(AgainstFilter) : run.Text(AlongFilter);
        // If only the against filter is given, the weight name here is empty and this filter gets
        // no ranges. The same holds for the other filter when only the along filter is given.
        request.fromToFilter =
            Filter(net, run.Text(AlongFilter), rangeWeight, run.Text(EdgeRange), run.Boolean(EdgeNot));
        request.toFromFilter =
            Filter(net, run.Text(AgainstFilter), rangeWeight, run.Text(EdgeRange), run.Boolean(EdgeNot));
        run.CheckTrackCancel();
        // Loading receives the poller but the trace does not, so a cancellation cannot reach Trace
        // through it.
        const network::LogicalNetwork graph = net.Load(run.Poller());
        const network::TraceResult result = graph.Trace(request);

        // A layer for each class, junctions first, each with the traced features selected.
        std::vector<Layer> layers;
        // The outer loop over the types sets the order of the layers, while the classes of one
        // type keep the order of the network.
        for (const network::FeatureType type : {network::FeatureType::SimpleJunction, network::FeatureType::SimpleEdge,
                                                network::FeatureType::ComplexEdge}) {
            for (const network::NetworkClass& member : net.Classes()) {
                if (member.type != type)
                    continue;
                // The result mixes the elements of all classes, so it is scanned once for each
                // class and filtered by class id. A class with no traced feature still gets its
                // layer, with an empty selection.
                std::vector<ObjectId> ids;
                for (const int64_t eid : result.junctions) {
                    if (graph.Junction(eid).classId == member.classId)
                        ids.push_back(graph.Junction(eid).oid);
                }
                for (const int64_t eid : result.edges) {
                    if (graph.Edge(eid).classId == member.classId)
                        ids.push_back(graph.Edge(eid).oid);
                }
                layers.push_back({.name = BareClassName(member.name),
                                  .table = OpenTable(net.ClassPath(member)),
                                  .selection = IdSet(ids)});
            }
        }
        // An empty result is a warning and not an error: the group is still added below. FIND_PATH
        // gives two warnings, the first naming the cause.
        if (result.junctions.empty() && result.edges.empty()) {
            if (request.task == FindPath)
                run.Warn(msg::NoPathBetweenFlags());
            run.Warn(msg::EmptyOutput(run.Text(OutLayer)));
        }
        // All layers are complete at this point, so a run that stops here has added nothing to the
        // session.
        run.CheckMayCommit();
        // The vector is moved into the group and must not be used after this line.
        LayerStore::Session().AddGroup(run.Text(OutLayer), std::move(layers));
        run.Set(OutLayer, run.Text(OutLayer));
        if (request.task == FindUpstreamAccumulation)
            run.Set(AccumulationCost, Format("{}", result.cost));
    }
};

template struct ClassRecordOf<GPTraceGeometricNetwork>;

}  // namespace kessaline
