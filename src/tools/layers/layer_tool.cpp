/*
 * Holds the validation and execution that the layer-making tools share, and the helpers that name,
 * describe and register a layer. Validate proposes a free layer name, checks the clause and the
 * field settings, and describes the coming layer without adding it to the session. Execute builds
 * the real layer from the input, leaves the choice of rows to the subclass through Restrict, and
 * hands it to RegisterLayer. Both go through ApplyFieldInfo, so the described fields and the final
 * ones agree.
 */
#include "tools/layers/layer_tool.h"

#include "host/framework/dataset_types.h"
#include "platform/messages.h"
#include "server/small_helpers.h"

namespace kessaline {
namespace {

constexpr size_t c_longestStem = 28;

// Builds the proposed name from the input's name without spaces. A database table "owner.roads"
// with the suffix "Layer" gives "roads_Layer". The cut to c_longestStem comes last and can take
// part of the suffix: a base of 25 characters makes 31 with "_Layer" and ends in "_La".
String NameStem(const DataElement& input, StringView suffix) {
    String base = StripCharacter(GPCatalogPath(input.path).GetBaseName(), ' ');
    // Only the tables of a database have an owner before a dot; elsewhere a dot belongs to the name.
    if (const size_t dot = base.find('.'); dot == 0)
        base = "BASE";
    else if (dot != String::npos && input.format == DataFormat::Database)
        base = base.substr(dot + 1);
    return String(Left(base.empty() ? String(suffix) : Format("{}_{}", base, suffix), c_longestStem));
}

/// Also finds a field that the input hides, so that it can be shown again.
std::optional<int> FindForFieldInfo(const TableSource& input, StringView name) {
    const auto shown = input.FindField(name);
    return shown ? shown : FindField(input.GetFields(), name);
}

Value LayerValue(const Layer& layer) {
    return Value(layer.name, DatasetValue{.path = layer.name, .element = DescribeLayer(layer), .isLayerName = true});
}

}  // namespace

void LayerTool::DeclareSettings(ParameterListBuilder& list, Label workspace, DataType workspaceType) {
    list.Input("where_clause", {2551, "Expression"}, DataType::SqlExpression).Optional().DependsOn(Input);
    list.Input("workspace", workspace, std::move(workspaceType)).Optional();
    list.Input("field_info", {2032, "Field Info"}, DataType::FieldInfo).Optional();
}

void LayerTool::Validate(Validation& validation) {
    // A name is proposed only until the user alters the output; after that a change of input no
    // longer replaces it.
    if (const DataElement* input = validation.Element(Input); input && !validation.IsAltered(Output)) {
        const String stem = NameStem(*input, m_kind == LayerKind::TableView ? "View" : "Layer");
        validation.SetDefault(Output, UnusedLayerName(stem, validation.GetEnvironment()));
    }
    // The code below decodes the input, so it runs only once the basic checks have passed.
    if (!validation.InternalValidate())
        return;

    const TableSource input = validation.DecodeTableView(Input);
    // The clause is converted here just to test it; the result is dropped, and Execute converts it
    // again.
    validation.Check(Where, [&] { input.TableClause(validation.Text(Where)); });
    const FieldInfo given = validation.Get<FieldInfo>(Info).value_or(FieldInfo());
    for (const FieldInfo::Entry& entry : given.entries) {
        // An unknown field is a warning and not an error because ApplyFieldInfo passes over it,
        // and the layer can still be made.
        if (!FindForFieldInfo(input, entry.field))
            validation.SetWarningParameter(Info, MissingField(entry.field, input.GetFields(), input.text));
        else if (!entry.visible && m_kind == LayerKind::TableView)
            validation.SetWarningParameter(Info, {0, Format("A table view cannot hide the field {}.", entry.field)});
    }
    DescribeLayerOutput(
        validation, Output,
        {.name = validation.Text(Output), .table = input.table, .fieldInfo = ApplyFieldInfo(input, given)});
}

void LayerTool::Execute(Execution& run) {
    const bool isView = m_kind == LayerKind::TableView;
    const TableSource input = isView ? run.DecodeTableView(Input) : run.DecodeFeatureLayer(Input).Everywhere();
    // An input that is itself a layer is copied whole, so settings not overwritten below carry
    // over to the new one. A plain table starts a layer with nothing but the table set.
    Layer layer = input.layer ? *input.layer : Layer{.table = input.table};
    layer.name = run.Text(Output);
    layer.kind = m_kind;
    layer.fieldInfo = ApplyFieldInfo(input, run.Get<FieldInfo>(Info).value_or(FieldInfo()));
    // This must follow the copy above, because a subclass may look at what the layer took over
    // from its input, such as a selection.
    Restrict(layer, input, input.TableClause(run.Text(Where)));
    // The test stands before RegisterLayer, which would put the new layer in the place of the
    // existing one.
    if (!isView && LayerStore::Session().Find(layer.name) && !run.GetEnvironment().overwriteOutputs)
        throw Error(msg::OutputExists(layer.name), E_ALREADY_EXISTS);
    RegisterLayer(run, Output, std::move(layer));
}

// Lays the given entries over the input's own field settings. Fields that are not mentioned keep
// their settings, unknown ones are skipped, and if a field is given twice the last entry wins.
FieldInfo LayerTool::ApplyFieldInfo(const TableSource& input, const FieldInfo& given) const {
    FieldInfo info = input.fieldInfo;
    for (FieldInfo::Entry entry : given.entries) {
        const auto position = FindForFieldInfo(input, entry.field);
        if (!position)
            continue;
        const FieldInfo::Entry before = input.fieldInfo.Of(input.GetFields()[*position].name);
        // Equal names mean that no new name was given, so an earlier one stays. The test must come
        // before the field takes the table's spelling below: for a table field "POP", an entry of
        // "pop" and "pop" would otherwise count as a renaming.
        if (entry.newName == entry.field)
            entry.newName = before.newName;
        if (m_kind == LayerKind::TableView)
            entry.visible = before.visible;
        entry.field = input.GetFields()[*position].name;
        // The old entry is removed before the new one is added, so a field has one entry at most.
        // The new one goes to the end of the list.
        std::erase_if(info.entries, [&](const FieldInfo::Entry& old) { return EqualsNoCase(old.field, entry.field); });
        info.entries.push_back(std::move(entry));
    }
    return info;
}

String UnusedLayerName(const String& stem, const Environment& environment) {
    String name = stem;
    // The first number follows the bare stem: if "roads_Layer" is taken, "roads_Layer1" is tried
    // next. Numbers are added after the stem was cut, so a name can be longer than c_longestStem.
    for (int number = 1; FindDataset(name, environment).element; ++number)
        name = Format("{}{}", stem, number);
    return name;
}

void DescribeLayerOutput(Validation& validation, int output, const Layer& layer) {
    if (validation.UpdateValues())
        validation.Put(output, LayerValue(layer));
}

void RegisterLayer(Execution& run, int output, Layer layer) {
    if (layer.name.empty())
        throw Error("The new layer needs a name.", E_INVALIDARG);
    // The value has to be made first, since the layer is moved into the session below and can't be
    // read after that.
    Value value = LayerValue(layer);
    // Last point at which the run can stop with the session unchanged.
    run.CheckMayCommit();
    LayerStore::Session().Add(std::move(layer));
    run.Put(output, std::move(value));
}

}  // namespace kessaline
