/*
 * Finds the features of one network class that touch no other feature's edges and hands them back
 * as the selection of a new layer. Validation makes sure that the input belongs to a network and
 * proposes a free name for the layer. Execution loads the network's graph once, looks up the
 * elements of each input row in it, and collects the object ids that stand alone. No features are
 * copied: the new layer refers to the same table as the input.
 */
#include "engines/network/logical_network.h"
#include "host/data/layer.h"
#include "host/framework/dataset_types.h"
#include "server/tool_component.h"
#include "tools/topology/messages.h"
#include "tools/topology/topology_parameters.h"

namespace kessaline {

class GPFindDisconnectedFeaturesInGeometricNetwork final
    : public ToolComponent<GPFindDisconnectedFeaturesInGeometricNetwork> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPFindDisconnectedFeaturesInGeometricNetwork",
        .classId = "66E9FB00-E912-4D8A-8421-81B5FBE1AD56"_guid,
        .toolbox = Toolbox::DataManagement,
        .title = "Find Disconnected Features In Geometric Network",
        .summary = "Selects, in a new layer, the features of a network's class that are joined to nothing else in "
                   "the network.",
    };

private:
    enum Index { InLayer, OutLayer };

    void ParameterInfo(ParameterListBuilder& list) const override {
        list.Input("in_layer", {31049, "Layer Name"}, DataType::FeatureLayer);
        list.Output("out_layer", {31050, "Output Layer Name"}, DataType::FeatureLayer);
    }

    // The result is empty when the class belongs to no network, and both callers turn that into
    // the NotInNetwork message.
    static std::optional<network::GeometricNetwork> NetworkOf(const FeatureSource& source) {
        return network::GeometricNetwork::OfClass(source.table->Path());
    }

    void Validate(Validation& validation) override {
        if (!validation.Has(InLayer) || validation.HasError(InLayer))
            return;
        std::optional<network::GeometricNetwork> net;
        std::optional<FeatureSource> source;
        // The source is decoded and its network looked up inside Check, so that a failure of
        // either counts against the input layer and ends validation.
        if (!validation.Check(InLayer, [&] {
                source = validation.DecodeFeatureLayer(InLayer);
                net = NetworkOf(*source);
            }))
            return;
        if (!net)
            return validation.SetBadParameter(InLayer, msg::NotInNetwork(validation.Text(InLayer)));
        if (!validation.Has(OutLayer)) {
            const String base = GPCatalogPath(validation.Text(InLayer)).GetFile() + "_Disconnected";
            String name = base;
            // For the layer "Mains" this tries "Mains_Disconnected", then "Mains_Disconnected_1",
            // "Mains_Disconnected_2" and so on, until no dataset is found by that name.
            for (int n = 1; FindDataset(name, validation.GetEnvironment()).element; ++n)
                name = Format("{}_{}", base, n);
            validation.SetDefault(OutLayer, name);
        }
        validation.InternalValidate();
    }

    void Execute(Execution& run) override {
        const FeatureSource source = run.DecodeFeatureLayer(InLayer);
        const std::optional<network::GeometricNetwork> net = NetworkOf(source);
        if (!net)
            throw Error(msg::NotInNetwork(run.Text(InLayer)), E_FAIL);
        const network::NetworkClass* member = net->ClassNamed(source.table->Name());
        const network::LogicalNetwork graph = net->Load(run.Poller());
        std::vector<ObjectId> disconnected;
        // No fields are asked for, because the loop uses nothing of a row but its object id.
        for (const Row& row : run.Read(source.Only({}))) {
            if (member->IsJunction()) {
                const auto junctions = graph.ElementsOf(network::ElementType::Junction, member->classId, row.oid);
                // A junction is alone when no edge meets it. One that has no element in the graph
                // is passed over, not selected.
                if (!junctions.empty() && graph.EdgesAt(junctions[0]).empty())
                    disconnected.push_back(row.oid);
                continue;
            }
            const auto parts = graph.ElementsOf(network::ElementType::Edge, member->classId, row.oid);
            // This must come before the test below: all_of is true for an empty range, so a
            // feature without edge elements would count as disconnected.
            if (parts.empty())
                continue;
            // No other edge meets the feature's own at their ends, where a complex edge is split either; a closed
            // line meets itself.
            const auto ownAt = [&](int64_t junction) {
                return std::ranges::all_of(graph.EdgesAt(junction),
                                           [&](int64_t edge) { return std::ranges::find(parts, edge) != parts.end(); });
            };
            // Both ends of each part are tested. If a feature has edges 5 and 6 that meet at
            // junction 2, they do not count against it, but an edge 9 of another feature at
            // junction 2 makes it connected.
            const bool alone = std::ranges::all_of(
                parts, [&](int64_t part) { return ownAt(graph.Edge(part).fromEid) && ownAt(graph.Edge(part).toEid); });
            if (alone)
                disconnected.push_back(row.oid);
        }
        // Finding nothing is a warning only, and the layer is still made, with no ids in its
        // selection.
        if (disconnected.empty())
            run.Warn(msg::NoDisconnectedFeatures(run.Text(InLayer)));
        Layer layer{.name = run.Text(OutLayer), .table = source.table, .selection = IdSet(std::move(disconnected))};
        if (source.layer) {
            // The new layer keeps the input layer's own restrictions, so it does not offer rows
            // that the input layer left out.
            layer.definitionQuery = source.layer->definitionQuery;
            layer.definitionIds = source.layer->definitionIds;
        }
        run.CheckMayCommit();
        // The output is set to the name of the layer that the store returns, which need not be
        // taken to equal the name asked for.
        run.Set(OutLayer, LayerStore::Session().Add(std::move(layer))->name);
    }
};

template struct ClassRecordOf<GPFindDisconnectedFeaturesInGeometricNetwork>;

}  // namespace kessaline
