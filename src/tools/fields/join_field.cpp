/*
 * Copies chosen fields of a join table into the input table itself, matching rows by a key.
 * Validate and Execute both take the fields from ChosenFields and their final names from
 * NewFields, so the described output follows the same rules as the real one. Execute first reads
 * the join table into a JoinIndex, then adds the fields, and last fills them in one update over
 * the input's rows. The lists chosen, added and targets run in parallel: the same place in each
 * means the same field.
 */
#include "host/data/field_checker.h"
#include "host/data/join_index.h"
#include "server/tool_component.h"
#include "tools/fields/table_fields.h"

namespace kessaline {

class GPJoinItem final : public ToolComponent<GPJoinItem> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPJoinItem",
        .classId = "CAEF4B60-36BD-46B6-BAE6-CE74434D37D4"_guid,
        .toolbox = Toolbox::DataManagement,
        .title = "Join Field",
        .summary = "Adds fields of another table to a table, and fills them from the first row with the same key.",
    };

private:
    enum Index { InData, InField, JoinTable, JoinField, ListedFields, OutLayerOrView };

    void ParameterInfo(ParameterListBuilder& list) const override {
        const auto joinTypes = PlainFieldTypes({FieldType::Oid, FieldType::Guid});
        list.Input("in_data", {2665, "Input Table"}, DataType::TableView);
        list.Input("in_field", {2646, "Input Join Field"}, DataType::Field)
            .DependsOn(InData)
            .FieldTypes(PlainFieldTypes({FieldType::Oid, FieldType::Guid, FieldType::GlobalId}));
        list.Input("join_table", {2686, "Join Table"}, DataType::TableView);
        list.Input("join_field", {2748, "Output Join Field"}, DataType::Field)
            .DependsOn(JoinTable)
            .FieldTypes(joinTypes);
        list.Input("fields", {2291, "Join Fields"}, DataType::MultiValue(DataType::Field))
            .Optional()
            .DependsOn(JoinTable)
            .FieldTypes(joinTypes);
        list.Derived("out_layer_or_view", {2749, "Output Layer Name"}, DataType::TableView).SameAs(InData);
    }

    void Validate(Validation& validation) override {
        validation.InternalValidate();
        TolerateMissingFields(validation, ListedFields);
        ChangeDescription(validation, OutLayerOrView, [&](DataElement& output) {
            const TableSource join = validation.DecodeTableView(JoinTable);
            const Fields added = NewFields(validation, join, ChosenFields(validation, join));
            output.schema.fields.insert(output.schema.fields.end(), added.begin(), added.end());
        });
    }

    void Execute(Execution& run) override {
        const TableSource input = run.DecodeTableView(InData), join = run.DecodeTableView(JoinTable);
        RequireObjectIds(input);
        RequireObjectIds(join);
        const int inputKey = input.FieldIndex(run.Text(InField)), joinKey = join.FieldIndex(run.Text(JoinField));
        // Called for its warnings alone. ChosenFields passes over a listed name that the join
        // table lacks without a word.
        FieldIndexesOrWarn(run, join, run.Texts(ListedFields));
        const std::vector<int> chosen = ChosenFields(run, join);
        TableEdit edit = run.Edit(input);

        // The join table is read before the input changes, for the two may be one.
        std::vector<int> read = chosen;
        // The key has to be read even when it is not transferred. If it was chosen too, its
        // position stands in this list twice.
        read.push_back(joinKey);
        // The types of both keys go along, since the input's key field may have another type than
        // the join table's.
        const JoinIndex::Key keys{joinKey, join.GetFields()[joinKey].type, input.GetFields()[inputKey].type};
        const JoinIndex index(run.Read(join.Only(read)), keys, chosen, join.table->KnownCount(join.filter).value_or(0));

        const Fields added = NewFields(run, join, chosen);
        StringArray asked;
        for (const int position : chosen)
            asked.push_back(OutputFieldFor(join, position, run.GetEnvironment()).name);
        // The names asked for and the names given are compared pair by pair, so both lists must
        // keep the order of chosen.
        SayRenamedFields(input.table->Path(), asked, added.Names());
        // inputKey counts in the fields of the input as the tool sees it, while the update counts
        // in those of the stored table. The name carries the key from one to the other.
        const String keyName = input.GetFields()[inputKey].name;
        for (const Field& field : added)
            edit.AddField(field);
        // The positions can be looked up only now, after AddField has given the table these
        // fields.
        std::vector<int> targets;
        for (const Field& field : added)
            targets.push_back(input.table->FieldIndex(field.name));

        // Each row takes its values as the store's one statement over the rows reaches it, where the store can. The
        // new fields are null, so a row without a match keeps them so unless they have defaults.
        const int key = input.table->FieldIndex(keyName);
        // True also when no field was added. Then a row without a match has nothing to be written.
        const bool nullDefaults =
            std::ranges::all_of(added, [](const Field& field) { return field.defaultValue.IsNull(); });
        Progressor progress = run.Progress("Joining", input);
        const std::vector<int> reads{key};
        // Rows whose keys lie beyond those of the join table, which none matches, then stay as they are unasked.
        std::optional<WholeRange> onlyWithin;
        // The range may be used only if the defaults are null. With join keys from 10 to 20, an
        // input row with key 35 can be skipped, but if a new field has the default 0, that row
        // must be visited to receive it.
        if (const auto range = index.WholeKeyRange(); range && nullDefaults)
            onlyWithin = WholeRange{key, range->first, range->second};
        edit.UpdateEach(
            input.filter, reads, targets,
            [&](Row& row) {
                progress.Step();
                // Fill reports whether the key was found; if so, the row has its values and counts
                // as changed.
                if (index.Fill(row[key], targets, row))
                    return true;
                // A row without a match gets the defaults explicitly, and is reported as changed
                // only if at least one of them is not null.
                for (size_t i = 0; i < targets.size(); ++i)
                    row[targets[i]] = added[i].defaultValue;
                return !nullDefaults;
            },
            {}, onlyWithin);
        edit.Commit();
    }

    /// The fields to transfer, in the join table's order.
    static std::vector<int> ChosenFields(const ParameterValues& values, const TableSource& join) {
        // A name that is not found enters as an empty optional, which equals no position. So if
        // all listed names are missing the set is still not empty, and nothing is chosen, rather
        // than every visible field.
        std::set<std::optional<int>> listed;
        for (const String& name : values.Texts(ListedFields))
            listed.insert(join.FindField(name));
        std::vector<int> chosen;
        for (int position = 0; position < join.GetFields().Count(); ++position) {
            const Field& field = join.GetFields()[position];
            // These types are left out even when they are listed, since a table keeps its own ids
            // and shape.
            const bool isSystemField =
                field.type == FieldType::Oid || field.type == FieldType::Geometry || field.type == FieldType::GlobalId;
            // Without a list the visible fields are taken. With one, its fields are taken even if
            // they are hidden.
            if (!isSystemField && (listed.empty() ? join.fieldInfo.Of(field.name).visible : listed.contains(position)))
                chosen.push_back(position);
        }
        return chosen;
    }

    /// Under names that the input accepts and has not taken.
    static Fields NewFields(const ParameterValues& values, const TableSource& join, const std::vector<int>& chosen) {
        const TableSource input = values.DecodeTableView(InData);
        // A domain belongs to a workspace, so a field that moves to another one cannot keep its
        // reference to it.
        const bool sharesDomains = input.table->GetWorkspace() == join.table->GetWorkspace();
        // The input's own fields come first in the list, so that the checker sees which names are
        // taken already.
        Fields all = input.GetFields();
        for (int position : chosen) {
            Field& field = all.emplace_back(OutputFieldFor(join, position, values.GetEnvironment()));
            // Rows without a match may have no value, whatever the join table demands of its own
            // field.
            field.nullable = true;
            if (!sharesDomains)
                field.domain.clear();
        }
        // The checker has to keep the number and order of the fields, since the new ones are cut
        // off by position. With 5 input fields and 2 chosen, the list holds 7, and those at 5 and
        // 6 are returned.
        all = FieldChecker(input.table->Format()).Validate(std::move(all));
        return {all.begin() + input.GetFields().Count(), all.end()};
    }
};

template struct ClassRecordOf<GPJoinItem>;

}  // namespace kessaline
