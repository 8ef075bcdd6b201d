/*
 * Takes a join off a layer by putting back the table that the join was made from. Joins nest, each
 * having the earlier one as its source, so removing one also removes those around it. JoinNames
 * and FindJoin both rely on JoinChain giving the outermost join first. Validate describes the
 * result without touching the layer, while Execute replaces the layer in place.
 */
#include "server/parameter_domains.h"
#include "server/tool_component.h"
#include "tools/fields/layer_joins.h"
#include "tools/fields/table_fields.h"

namespace kessaline {

class GPDropJoin final : public ToolComponent<GPDropJoin> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPDropJoin",
        .classId = "435829C8-80CE-4D58-8048-9AD368954EDB"_guid,
        .toolbox = Toolbox::DataManagement,
        .title = "Remove Join",
        .summary = "Takes a join off a layer or a table view, and with it all that were added later.",
    };

private:
    enum Index { InLayerOrView, JoinName, OutLayerOrView };

    void ParameterInfo(ParameterListBuilder& list) const override {
        list.Input("in_layer_or_view", {2689, "Layer Name or Table View"}, DataType::TableView)
            .Within(LayersAndTablesDomain());
        list.Input("join_name", {2687, "Join"}, DataType::Text).Optional();
        list.Derived("out_layer_or_view", {2749, "Output Layer Name"}, DataType::TableView).SameAs(InLayerOrView);
    }

    void Validate(Validation& validation) override {
        const auto* input = validation[InLayerOrView].As<DatasetValue>();
        const TablePtr table = input ? input->table : nullptr;
        const LayerPtr layer = input ? input->layer : nullptr;
        const StringArray names = table ? JoinNames(*table) : StringArray();
        // A layer gets the outermost join as its preset, the one that can go without taking others
        // along. A table view gets none, and an empty name means the innermost join.
        if (!names.empty() && !validation.Has(JoinName) && layer && layer->kind != LayerKind::TableView)
            validation.Set(JoinName, names.front());
        validation.SetDomain(JoinName, names.empty() ? Domain() : Domain::Keywords(names));

        validation.InternalValidate();
        // This must follow InternalValidate. FindJoin accepts more spellings than the domain
        // lists, so a message about such a name is withdrawn once the join is found.
        if (const JoinedTable* join = table ? FindJoin(*table, validation.Text(JoinName)) : nullptr) {
            validation.ClearMessage(JoinName);
            // What remains is the source of the found join, so its description replaces the
            // output's as a whole.
            ChangeDescription(validation, OutLayerOrView,
                              [&](DataElement& output) { output = Describe(*join->Definition().source); });
        }
    }

    void Execute(Execution& run) override {
        const TableSource input = run.DecodeTableView(InLayerOrView);
        // A reference, so that the assignment at the end changes the very layer that the input
        // names.
        Layer& layer = RequireLayer(input);
        if (!input.table->IsJoin())
            throw Error(msg::CannotOpen(input.text).With("It has no join to remove."));
        const JoinedTable* join = FindJoin(*input.table, run.Text(JoinName));
        if (!join)
            throw Error(msg::NotInDomain(run.Text(JoinName), Join(JoinNames(*input.table), ", ")));
        // Asked before the change, because the assignment below takes effect at once and there is
        // no edit to abandon.
        run.CheckMayCommit();
        // WithoutJoin works on its own copy, so the layer stays whole if that throws.
        layer = WithoutJoin(layer, *join);
    }

    /// The outermost first.
    static StringArray JoinNames(const Table& table) {
        StringArray names;
        for (const JoinedTable* join : JoinChain(table))
            names.push_back(join->JoinName());
        return names;
    }

    /// Without a name it is the innermost join, which takes all others with it. A name may go on after a "." or a
    /// ":", as that of a file does, or lack the ".vat" of a raster's table.
    static const JoinedTable* FindJoin(const Table& table, const String& name) {
        const auto chain = JoinChain(table);
        if (name.empty())
            return chain.empty() ? nullptr : chain.back();
        const StringArray names = JoinNames(table);
        // The full name is tried first, so an exact match wins over a shortened one. "roads.dbf"
        // is tried as "roads.dbf", "roads.dbf.vat" and "roads". A name without "." or ":" is not
        // cut, and its last try repeats the first.
        for (const String& candidate : {name, name + ".vat", name.substr(0, name.find_last_of(".:"))}) {
            // The place among the names is also the place in the chain, as JoinNames keeps its
            // order.
            if (const auto found = FindNoCase(names, candidate))
                return chain[*found];
        }
        return nullptr;
    }
};

template struct ClassRecordOf<GPDropJoin>;

}  // namespace kessaline
