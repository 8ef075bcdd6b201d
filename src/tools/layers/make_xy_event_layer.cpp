/*
 * Turns a table view into a point layer for the session, with the coordinates taken from fields of
 * the table. Validation proposes the X and Y fields, the layer name and the coordinate system, and
 * once the parameters pass it builds the layer only to describe the output. The run builds the
 * layer in the same way and registers it. Both go through EventLayer, which decodes the view,
 * resolves the field names and wraps the table in an XYEventTable, while the view's filter and
 * field info pass to the new layer.
 */
#include "host/data/xy_event_table.h"
#include "host/framework/dataset_types.h"
#include "platform/settings.h"
#include "server/tool_component.h"
#include "tools/layers/layer_tool.h"
#include "tools/layers/messages.h"

namespace kessaline {
namespace {

// The EPSG code of WGS 84, whose coordinates are in degrees; Validate offers it as "EPSG:4326".
constexpr int c_defaultSystem = 4326;

// Shared by the field parameters and GuessField, so that a proposed field is of a type which its
// parameter takes.
std::vector<FieldType> CoordinateTypes() {
    using enum FieldType;
    return {Text, Integer, SmallInteger, Single, Double, BigInteger};
}

/// The field that has the first of some names: as its own, else as its alias, else behind the name of a joined table.
String GuessField(Fields fields, StringView setting, StringView usualNames) {
    // This must come before the copy into `aliases`: both lists then hold the same fields at the
    // same indexes, so an index found among the aliases picks the true name out of `fields`.
    fields.EraseIf([](const Field& field) { return std::ranges::count(CoordinateTypes(), field.type) == 0; });
    // A setting that holds text replaces the usual names altogether, and its names are tried in
    // the order written.
    const Variant configured = ReadSetting("Software\\KAVO\\Torvik\\DynSeg", setting);
    const StringArray names = Split(configured.IsText() ? configured.Text() : usualNames, ' ');
    Fields aliases = fields;
    for (Field& field : aliases)
        field.name = field.alias;

    // How a name matches counts for more than its place in the list. A field named "long" is taken
    // before one that only has the alias "x", but of two fields named "long" and "x" the second
    // wins, since "x" is tried first.
    for (bool unqualified : {false, true}) {
        for (const Fields* list : {&fields, &aliases}) {
            for (const String& name : names) {
                if (const auto found = unqualified ? FindField(*list, name) : list->Find(name); found && !name.empty())
                    return fields[*found].name;
            }
        }
    }
    return {};
}

}  // namespace

class GPMakeXYEventLayer final : public ToolComponent<GPMakeXYEventLayer> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPMakeXYEventLayer",
        .classId = "938F979E-40D4-4D47-BA8B-9E0A5B21AB97"_guid,
        .toolbox = Toolbox::DataManagement,
        .title = "Make XY Event Layer",
        .summary = "Makes a layer that shows the rows of a table as points, at the coordinates in its fields. It lasts "
                   "for the session; Copy Features saves it.",
    };

private:
    enum Index { InTable, XField, YField, OutLayer, Reference, ZField };

    void ParameterInfo(ParameterListBuilder& list) const override {
        const auto coordinate = [&](StringView name, Label label) {
            return list.Input(name, label, DataType::Field).DependsOn(InTable).FieldTypes(CoordinateTypes());
        };
        list.Input("table", {5008, "XY Table"}, DataType::TableView);
        coordinate("in_x_field", {3207, "X Field"});
        coordinate("in_y_field", {3208, "Y Field"});
        list.Output("out_layer", {2689, "Layer Name or Table View"}, DataType::FeatureLayer);
        list.Input("spatial_reference", {2060, "Spatial Reference"}, DataType::CoordinateSystem).Optional();
        coordinate("in_z_field", {3209, "Z Field"}).Optional();
    }

    void Validate(Validation& validation) override {
        if (const DataElement* table = validation.Element(InTable)) {
            const Fields& fields = table->schema.fields;
            validation.SetDefault(XField,
                                  GuessField(fields, "XField", "x xtic x-coord xcoord x_coord lon long longitude"));
            validation.SetDefault(YField, GuessField(fields, "YField", "y ytic y-coord ycoord y_coord lat latitude"));
            validation.SetDefault(OutLayer, GPCatalogPath(table->path).GetBaseName() + "_Layer");
        }
        validation.SetDefault(Reference, Format("EPSG:{}", c_defaultSystem));
        if (validation.InternalValidate())
            DescribeLayerOutput(validation, OutLayer, EventLayer(validation));
    }

    void Execute(Execution& run) override { RegisterLayer(run, OutLayer, EventLayer(run)); }

    static Layer EventLayer(const ParameterValues& values) {
        const TableSource input =
            OnFailure(msg::CannotOpenTableView(values.Text(InTable)), [&] { return values.DecodeTableView(InTable); });
        // Returns the name as the table has it, whatever text found the field; a failure is
        // reported with the message of that coordinate.
        const auto trueName = [&](int index, const Message& failure) {
            return OnFailure(failure, [&] { return input.GetFields()[input.FieldIndex(values.Text(index))].name; });
        };
        const XYEventFields fields{trueName(XField, msg::InvalidXField()), trueName(YField, msg::InvalidYField()),
                                   values.Has(ZField) ? trueName(ZField, msg::InvalidZField()) : ""};
        const SpatialReference reference = values.Get<SpatialReference>(Reference).value_or(SpatialReference());
        // XYEventTable gets the whole table, so the where clause and ids of the view must go along
        // here, or the layer would show rows that the view leaves out.
        return {.name = values.Text(OutLayer),
                .table = OnFailure(msg::CannotMakeEvents(input.text),
                                   [&] { return std::make_shared<XYEventTable>(input.table, fields, reference); }),
                .definitionQuery = input.filter.whereClause,
                .definitionIds = input.filter.ids,
                .fieldInfo = input.fieldInfo};
    }
};

template struct ClassRecordOf<GPMakeXYEventLayer>;

}  // namespace kessaline
