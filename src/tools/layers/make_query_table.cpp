/*
 * Joins tables of one workspace into a QueryTable and stores it in the session as a layer, or as a
 * table view where it has no shapes. Validate and Execute both fill a QueryDefinition step by
 * step, and the order matters: Members comes first, because ChooseKey and ChooseColumns look names
 * up among the members' fields. Validate compares paths and describes the output, while Execute
 * compares the workspaces themselves, adds the where clause and can change the kind of ids after
 * testing the key.
 */
#include "host/data/query_table.h"
#include "host/framework/dataset_types.h"
#include "server/tool_component.h"
#include "tools/layers/layer_tool.h"
#include "tools/layers/messages.h"

namespace kessaline {
namespace {

using Ids = QueryDefinition::Ids;

constexpr Keyword<Ids> c_keyOptions[] = {
    {"USE_KEY_FIELDS", Ids::KeyField}, {"ADD_VIRTUAL_KEY_FIELD", Ids::Numbered}, {"NO_KEY_FIELD", Ids::None}};

/// Whether all lie in one container; a table may also lie beside the feature dataset of the feature classes.
bool ShareContainer(std::span<const Value> inputs) {
    const auto containerOf = [](const String& path) { return GPCatalogPath(path).GetPath(); };
    // The list must not be empty, since its first element sets the container that the others are
    // held against.
    String reference = containerOf(inputs.front().Element()->path);
    bool ofFeatures = inputs.front().Element()->Is(DatasetKind::FeatureClass);
    for (const Value& input : inputs) {
        const String container = containerOf(input.Element()->path);
        const bool isFeatures = input.Element()->Is(DatasetKind::FeatureClass);
        // A table that lies one level above the feature dataset moves the reference up: after
        // "db/roads/streets", the table "db/owners" changes it from "db/roads" to "db". Clearing
        // ofFeatures keeps the reference from moving a second time.
        if (ofFeatures && !isFeatures && EqualsNoCase(containerOf(reference), container)) {
            reference = container;
            ofFeatures = false;
        }
        // Once a table has set the reference, a feature class may lie one level deeper: with "db"
        // as reference, "db/roads/lanes" passes because the parent of its container "db/roads" is
        // "db".
        if (!EqualsNoCase(container, reference) &&
            !(isFeatures && !ofFeatures && EqualsNoCase(containerOf(container), reference)))
            return false;
    }
    return true;
}

/// The field that a name means, with or without its table; none for the length or area that a format computes.
std::optional<Field> ChosenField(const Fields& fields, const String& name) {
    const auto position = FindField(fields, name);
    if (!position)
        throw Error(MissingField(name, fields, "the input tables"), E_INVALIDARG);
    const Field& field = fields[*position];
    if (field.type == FieldType::Blob || field.type == FieldType::Raster || field.type == FieldType::Xml)
        throw Error(msg::ValueRefused(
            Format("The field {} is of the type {}, which cannot be chosen.", field.name, GetFieldType(field.type))));
    // Callers skip a name that gives none, so a computed length or area is left out without an
    // error, while a missing field throws.
    return IsComputedMeasure(field) ? std::nullopt : std::optional(field);
}

}  // namespace

class GPMakeQueryTable final : public ToolComponent<GPMakeQueryTable> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPMakeQueryTable",
        .classId = "67332B86-C0D5-444A-81C0-9CFDEA0238AA"_guid,
        .toolbox = Toolbox::DataManagement,
        .title = "Make Query Table",
        .summary = "Makes a layer or a table view that joins tables of one database by a where clause, in which "
                   "fields are named \"table.field\". It lasts for the session.",
    };

private:
    enum Index { InTable, OutTable, KeyOption, KeyFields, InField, Where };

    void ParameterInfo(ParameterListBuilder& list) const override {
        list.Input("in_table", {3115, "Input Tables"}, DataType::MultiValue(DataType::TableView));
        list.Output("out_table", {2950, "Table Name"}, DataType::TableView);
        list.Input("in_key_field_option", {3119, "Key Field Options"}, DataType::Text)
            .Default("USE_KEY_FIELDS")
            .Keywords(c_keyOptions);
        list.Input("in_key_field", {3120, "Key Fields"}, DataType::MultiValue(DataType::Text))
            .Optional()
            .DependsOn(InTable);
        list.Input("in_field", {3121, "Fields"},
                   DataType::ValueTable({{{2241, "Field"}, DataType::Text}, {{0, "Alias"}, DataType::Text}}))
            .Optional()
            .DependsOn(InTable);
        list.Input("where_clause", {3114, "Expression"}, DataType::SqlExpression).Optional().DependsOn(InTable);
    }

    void Validate(Validation& validation) override {
        if (!validation.Has(OutTable))
            validation.SetDefault(OutTable, UnusedLayerName("QueryTable", validation.GetEnvironment()));
        validation.EnableParameter(KeyFields, validation.Choice(KeyOption, c_keyOptions) == Ids::KeyField);
        // ShareContainer reads the first member and the element of each one it visits, so it must
        // come after validation and needs a list that is not empty.
        if (!validation.InternalValidate() || validation[InTable].Members().empty())
            return;
        if (!ShareContainer(validation[InTable].Members()))
            return validation.SetBadParameter(InTable, msg::InvalidInput("All tables must be in the same workspace."));

        QueryDefinition query{.name = validation.Text(OutTable)};
        if (!validation.Check(InTable, [&] { query.members = Members(validation); }) ||
            !validation.Check(KeyFields, [&] { ChooseKey(validation, query); }) ||
            !validation.Check(InField, [&] { ChooseColumns(validation, query); }))
            return;
        Layer described{.name = query.name, .table = std::make_shared<QueryTable>(query)};
        for (const Field& field : described.table->GetFields())
            described.fieldInfo.entries.push_back({field.name, ReplaceAll(field.name, ".", "_")});
        DescribeLayerOutput(validation, OutTable, described);
    }

    void Execute(Execution& run) override {
        QueryDefinition query{.name = run.Text(OutTable), .members = Members(run), .whereClause = run.Text(Where)};
        CheckWorkspace(query);
        ChooseKey(run, query);
        ChooseColumns(run, query);

        auto table = std::make_shared<QueryTable>(query);
        // Two or more geometry fields are refused. The count is taken on the built table, because
        // its fields are the outcome of the whole definition.
        if (std::ranges::count(table->GetFields(), FieldType::Geometry, &Field::type) > 1)
            throw Error(msg::SeveralShapeFields());
        // Whether a key tells the rows apart depends on their values, so this test is left to the
        // run. The table is then built again, because the kind of ids is part of the definition it
        // is made from.
        if (query.ids == Ids::KeyField && !table->KeyIdentifiesRows()) {
            run.Warn(Format("The key field {} is empty or the same in some rows, so the rows are numbered in a new "
                            "field, OID.",
                            query.keyField));
            query.ids = Ids::Numbered;
            table = std::make_shared<QueryTable>(query);
        }

        Layer layer{.name = query.name,
                    .kind = table->Schema().HasShapes() ? LayerKind::FeatureLayer : LayerKind::TableView,
                    .table = table};
        for (const auto& [field, alias] : query.columns)
            layer.fieldInfo.entries.push_back({field, alias.empty() ? field : alias});
        RegisterLayer(run, OutTable, std::move(layer));
    }

    static std::vector<Layer> Members(const ParameterValues& values) {
        std::vector<Layer> members;
        StringArray names;
        for (const Value& value : values[InTable].Members()) {
            const TableSource input = values.DecodeTableView(value);
            const String name = QualifiedName(*input.table);
            // Tables are compared by qualified name without regard to case, because fields are
            // addressed as "table.field" and a second table of that name would make them
            // ambiguous.
            if (FindNoCase(names, name))
                throw Error(msg::InvalidInput(Format("The table {} is listed twice.", name)));
            names.push_back(name);
            // An input layer is copied with its settings, while a bare table gets a Layer in which
            // only the table is set.
            members.push_back(input.layer ? *input.layer : Layer{.table = input.table});
        }
        // CheckWorkspace takes the first member untested, so the list returned from here must not
        // be empty.
        if (members.empty())
            throw Error(msg::ValueRequired(values.Parameters()[InTable].label.text), E_INVALIDARG);
        return members;
    }

    static void CheckWorkspace(const QueryDefinition& query) {
        const Table& first = *query.members.front().table;
        const WorkspacePtr workspace = first.GetWorkspace();
        for (const Layer& member : query.members) {
            // The first member goes through this loop too, so workspace is known not to be null
            // when it is used below.
            if (!member.table->GetWorkspace())
                throw Error(msg::NoWorkspace(member.table->Path()));
            if (member.table->GetWorkspace() != workspace)
                throw Error(msg::WorkspacesDiffer(first.Path(), member.table->Path()));
        }
        if (workspace->Find(query.name))
            throw Error(msg::NameIsDataset(query.name, workspace->Path()));
        if (workspace->Type() == WorkspaceType::Folder)
            throw Error(msg::CannotJoinTables(workspace->Path()));
    }

    /// One key field of whole numbers gives the ids itself; with any other key the rows are numbered.
    static void ChooseKey(const ParameterValues& values, QueryDefinition& query) {
        query.ids = values.Choice(KeyOption, c_keyOptions);
        if (query.ids != Ids::KeyField)
            return;
        const Fields fields = QualifiedFields(query.members);
        Fields keys;
        for (const String& name : values.Texts(KeyFields)) {
            if (const auto field = ChosenField(fields, name))
                keys.push_back(*field);
        }
        // One integer key leaves KeyField in force. A text key or two keys give Numbered, and a
        // list that yields no key gives None, even though USE_KEY_FIELDS was chosen.
        if (keys.size() == 1 && IsIntegerType(keys.front().type))
            query.keyField = keys.front().name;
        else
            query.ids = keys.empty() ? Ids::None : Ids::Numbered;
    }

    static void ChooseColumns(const ParameterValues& values, QueryDefinition& query) {
        const Fields fields = QualifiedFields(query.members);
        for (const Value& row : values[InField].Members()) {
            // The name stored is that of the field found, not the text typed. An empty alias is
            // kept as it is, and Execute then shows the column under its field name.
            if (const auto field = ChosenField(fields, row[0].Text()))
                query.columns.push_back({field->name, row[1].Text()});
        }
    }
};

template struct ClassRecordOf<GPMakeQueryTable>;

}  // namespace kessaline
