/*
 * Gives a layer a join by replacing it with a layer whose table shows the fields of a second
 * table; no row of either table is written. Validation and execution turn the parameters into a
 * JoinDefinition through the same method, so the output described beforehand and the join that is
 * made agree on tables, keys and type. Validation only warns, about a key without an index or a
 * table that seems to be joined already. Execution turns away an exact repeat and swaps the layer
 * as its last step.
 */
#include "server/parameter_domains.h"
#include "server/tool_component.h"
#include "tools/fields/layer_joins.h"
#include "tools/fields/messages.h"
#include "tools/fields/table_fields.h"

namespace kessaline {

class GPAddJoin final : public ToolComponent<GPAddJoin> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPAddJoin",
        .classId = "1445DE8A-F00C-467E-A72C-06A543BFD244"_guid,
        .toolbox = Toolbox::DataManagement,
        .title = "Add Join",
        .summary =
            "Makes a layer or a table view show, beside its own fields, those of the first row with the same key "
            "in another table. Neither table is changed.",
    };

private:
    // Each value is the position of a parameter in the list that ParameterInfo builds, so the two
    // must keep the same order.
    enum Index { InLayerOrView, InField, JoinTable, JoinField, KeepAll, OutLayerOrView };

    void ParameterInfo(ParameterListBuilder& list) const override {
        const auto keyTypes = PlainFieldTypes({FieldType::Oid, FieldType::Guid, FieldType::GlobalId});
        list.Input("in_layer_or_view", {2689, "Layer Name or Table View"}, DataType::TableView)
            .Within(LayersAndTablesDomain());
        list.Input("in_field", {2646, "Input Join Field"}, DataType::Field)
            .DependsOn(InLayerOrView)
            .FieldTypes(keyTypes);
        list.Input("join_table", {2686, "Join Table"}, DataType::TableView);
        list.Input("join_field", {2748, "Output Join Field"}, DataType::Field)
            .DependsOn(JoinTable)
            .FieldTypes(keyTypes);
        list.Switch("join_type", {2245, "Keep All Target Features"}, "KEEP_ALL", "KEEP_COMMON", true);
        list.Derived("out_layer_or_view", {2749, "Output Layer Name"}, DataType::TableView).SameAs(InLayerOrView);
    }

    void Validate(Validation& validation) override {
        if (!validation.InternalValidate())
            return;
        const JoinDefinition join = RequestedJoin(validation);
        if (!IsIndexed(*join.source, join.sourceKey))
            validation.SetWarningParameter(InField,
                                           msg::JoinFieldNotIndexed(validation.Text(InField), join.source->Name()));
        // Compares names alone, so it also warns where the same table is joined by another key,
        // which Execute lets through.
        const auto hasSameName = [&](const JoinedTable* other) {
            return EqualsNoCase(other->JoinName(), join.destination->Name());
        };
        if (std::ranges::any_of(JoinChain(*join.source), hasSameName))
            validation.SetWarningParameter(JoinTable, msg::AlreadyJoined(join.destination->Name()));
        ChangeDescription(validation, OutLayerOrView,
                          [&](DataElement& output) { output = Describe(JoinedTable(join)); });
    }

    void Execute(Execution& run) override {
        const TableSource input = run.DecodeTableView(InLayerOrView);
        Layer& layer = RequireLayer(input);
        const JoinDefinition join = RequestedJoin(run);
        // Checked before anything is built: a repeat ends with a warning, not an error, and the
        // layer stays as it is.
        if (std::ranges::any_of(JoinChain(*input.table),
                                [&](const JoinedTable* other) { return Repeats(join, *other); }))
            return run.Warn(msg::AlreadyJoined(join.destination->Name()));
        RequireObjectIds(input);

        // The new layer is complete before the old one is touched, so an error while building it,
        // or one from CheckMayCommit, leaves the layer unchanged. The assignment goes through the
        // reference and so replaces the layer that was decoded above.
        Layer joined = WithJoin(layer, join, run.DecodeTableView(JoinTable).layer.get());
        run.CheckMayCommit();
        layer = std::move(joined);
    }

    // The keys are kept as the tables spell them, not as they were typed: each text is resolved to
    // a position, and the name is read back from there.
    static JoinDefinition RequestedJoin(const ParameterValues& values) {
        const TableSource input = values.DecodeTableView(InLayerOrView), other = values.DecodeTableView(JoinTable);
        return {.source = input.table,
                .sourceKey = input.GetFields()[input.FieldIndex(values.Text(InField))].name,
                .destination = other.table,
                .destinationKey = other.GetFields()[other.FieldIndex(values.Text(JoinField))].name,
                .type = values.Boolean(KeepAll) ? JoinType::KeepAll : JoinType::KeepCommon};
    }

    // The object id field counts without a listed index. Otherwise the field may stand anywhere in
    // an index: with one on (STATE, CITY), CITY counts although it comes second.
    static bool IsIndexed(const Table& table, const String& field) {
        return table.GetFields().Find(field) == table.GetFields().Find(FieldType::Oid) ||
               std::ranges::any_of(table.Indexes(), [&](const TableIndex& index) {
                   return FindNoCase(index.fields, field).has_value();
               });
    }

    /// The source's key has another name once it is joined, but the same position.
    static bool Repeats(const JoinDefinition& join, const JoinedTable& existing) {
        // The join type is not compared: the same tables and keys asked for with KEEP_COMMON after
        // KEEP_ALL are still a repeat.
        const JoinDefinition& other = existing.Definition();
        return join.destination == other.destination && EqualsNoCase(join.destinationKey, other.destinationKey) &&
               join.source->GetFields().Find(join.sourceKey) == other.source->GetFields().Find(other.sourceKey);
    }
};

template struct ClassRecordOf<GPAddJoin>;

}  // namespace kessaline
