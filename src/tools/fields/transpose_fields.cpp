/*
 * Turns chosen fields into rows: the input is read once for each listed field, and each row read
 * gives an output row with the attribute fields, a text that stands for the listed field, and its
 * value. OutputFields lays out the columns for validation and for the run, and Execute fills them
 * by position in that order. A shape field among the attribute fields decides whether shapes are
 * kept, and with that the kind of output. With 3 listed fields, 100 input rows give 300 rows, less
 * those skipped for want of a shape.
 */
#include "host/data/field_checker.h"
#include "server/field_helpers.h"
#include "server/tool_component.h"
#include "tools/fields/messages.h"
#include "tools/fields/table_fields.h"

namespace kessaline {
namespace {

const DataType& TypeOfOutput(StringView path) {
    return EndsWithNoCase(path, ".shp") ? DataType::FeatureClass : DataType::Table;
}

/// A new table that may be a .shp file, which the plain type would turn into a .dbf.
DataType TableOrFeatureClass() {
    // Carries the name of the plain table type, but reading and checking go by the extension:
    // "out.shp" is handled as a feature class, "out.dbf" as a table.
    return {DataType::Table.Name(),
            [](const String& text, const ValueContext& context) { return TypeOfOutput(text).Read(text, context); },
            [](const Value& value, const ValueContext& context) {
                return TypeOfOutput(value.Text()).Check(value, context);
            }};
}

}  // namespace

class GPTransposeFields final : public ToolComponent<GPTransposeFields> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPTransposeFields",
        .classId = "D633AB8E-67AB-4E19-9244-7646614B7064"_guid,
        .toolbox = Toolbox::DataManagement,
        .title = "Transpose Fields",
        .summary = "Turns fields into rows: writes one row for each listed field and each input row.",
    };

private:
    // ParameterInfo has to add the parameters in this order, since the values serve as their
    // positions.
    enum Index { InTable, InField, OutTable, TransposedFieldName, ValueFieldName, AttributeFields };

    void ParameterInfo(ParameterListBuilder& list) const override {
        list.Input("in_table", {2665, "Input Table"}, DataType::TableView);
        list.Input("in_field", {5452, "Fields To Transpose"},
                   DataType::ValueTable({{{2241, "Field"}, DataType::Field}, {{189, "Value"}, DataType::Text}}))
            .DependsOn(InTable)
            .Within(Domain::Columns({Domain::FieldTypes(PlainFieldTypes())}));
        list.Output("out_table", {2753, "Output Table"}, TableOrFeatureClass());
        list.Input("in_transposed_field_name", {5453, "Transposed Field"}, DataType::Text);
        list.Input("in_value_field_name", {5454, "Value Field"}, DataType::Text);
        list.Input("attribute_fields", {5455, "Attribute Fields"}, DataType::MultiValue(DataType::Field))
            .Optional()
            .DependsOn(InTable);
    }

    void Validate(Validation& validation) override {
        validation.GenerateDefaultOutputPath(OutTable, InTable);
        // The corrected path goes back into the parameter, so that the checks and the description
        // below work on the file that the run will write.
        if (validation.Has(OutTable))
            validation.Set(OutTable, OutputPath(validation));
        if (!validation.InternalValidate())
            return;
        CheckOutputFieldName(validation, TransposedFieldName);
        CheckOutputFieldName(validation, ValueFieldName);

        const TableSource input = validation.DecodeTableView(InTable);
        ChangeDescription(validation, OutTable, [&](DataElement& output) {
            output.kind = KeepsShapes(validation) ? &DatasetKind::FeatureClass : &DatasetKind::Table;
            output.schema = {OutputFields(validation, input),
                             KeepsShapes(validation) ? input.GetGeometryDef() : GeometryDef()};
        });
    }

    void Execute(Execution& run) override {
        const TableSource input = run.DecodeTableView(InTable);
        const auto transpositions = ReadTranspositionList(run, input);
        const bool keepsShapes = KeepsShapes(run);
        const Fields made = OutputFields(run, input);
        // A carried field that meets the name of the transposed or the value field is renamed, which is said.
        StringArray asked;
        for (int position : CarriedFields(run, input))
            asked.push_back(OutputFieldFor(input, position, run.GetEnvironment()).name);
        SayRenamedFields(OutputPath(run), asked, made.Names());
        const OutputSpec spec{
            .like = {input}, .attributes = AttributeMode::None, .extraFields = made, .warnIfEmpty = false};
        TableOutput output =
            keepsShapes ? run.CreateFeatureClass(OutputPath(run), spec) : run.CreateTable(OutputPath(run), spec);
        const TableSource source = keepsShapes ? input.ProjectedTo(output.GetSpatialReference()) : input;

        std::vector<int> fields = CarriedFields(run, input);
        const int carried = static_cast<int>(fields.size());
        int64_t withoutShape = 0;
        for (const auto& [field, text] : transpositions) {
            // Drops the listed field of the previous round, so that each read asks for the carried
            // fields and just one transposed field.
            fields.resize(carried);
            fields.push_back(field);
            for (Row& row : run.Read(source.Only(fields, keepsShapes))) {
                if (keepsShapes && !IsGeometryValid(row.shape)) {
                    ++withoutShape;
                    continue;
                }
                // The columns follow OutputFields: carried values first, then the text, then the
                // value. With two carried fields these are columns 0 and 1, 2, and 3. The row, in
                // contrast, is indexed by the field positions of the input.
                for (int column = 0; column < carried; ++column)
                    output.Set(output.ExtraPosition(column), row[fields[column]]);
                output.Set(output.ExtraPosition(carried), text);
                output.Set(output.ExtraPosition(carried + 1), row[field]);
                // The shape can be moved out, because the next round reads the rows afresh.
                output.Insert(keepsShapes ? std::move(row.shape) : Geometry());
            }
        }
        // Every round meets the shapeless features again, so the count is divided by the number of
        // rounds: 2 such features and 3 listed fields count to 6, and 6 / 3 gives 2. The divisor
        // is not zero, as ReadTranspositionList throws on an empty list.
        if (withoutShape > 0)
            run.Warn(
                Format("{} feature(s) have no shape and are left out.", withoutShape / std::ssize(transpositions)));
        output.Commit();
    }

    /// Each field with the text that stands for it. One that is listed again keeps its place and gets the later text.
    static std::vector<std::pair<int, String>> ReadTranspositionList(const ParameterValues& values,
                                                                     const TableSource& input) {
        std::vector<std::pair<int, String>> list;
        for (const Value& row : values[InField].Members()) {
            const auto field = input.FindField(row[0].Text());
            // The field is still an optional here. An empty one equals no listed position, so an
            // unknown name passes both branches and is left out.
            const auto listed = std::ranges::find(list, field, &std::pair<int, String>::first);
            if (listed != list.end())
                listed->second = row[1].Text();
            else if (field)
                list.emplace_back(*field, row[1].Text());
        }
        if (list.empty())
            throw Error(msg::ValueRequired("Fields To Transpose"));
        return list;
    }

    static bool KeepsShapes(const ParameterValues& values) {
        return std::ranges::any_of(values[AttributeFields].Members(), [](const Value& member) {
            return member.As<Field>() && member.As<Field>()->type == FieldType::Geometry;
        });
    }

    /// In a folder, the extension follows from whether there are shapes.
    static String OutputPath(const ParameterValues& values) {
        GPCatalogPath path(values.Path(OutTable));
        // "out.shp" becomes "out.dbf" when no shapes are kept. A path of the text format becomes a
        // .shp when they are, and otherwise stays as it was given.
        if (path.Format() == DataFormat::Shp || (path.Format() == DataFormat::Text && KeepsShapes(values)))
            path.SetExtension(KeepsShapes(values) ? "shp" : "dbf");
        return path.Text();
    }

    static std::vector<int> CarriedFields(const ParameterValues& values, const TableSource& input) {
        std::vector<int> fields;
        // Shape fields are left out, because shapes travel through Insert and not through a
        // column. The order of the list sets the order of the columns, in OutputFields as well as
        // in Execute.
        for (const String& name : values.Texts(AttributeFields)) {
            if (const auto field = input.FindField(name);
                field && input.GetFields()[*field].type != FieldType::Geometry)
                fields.push_back(*field);
        }
        return fields;
    }

    /// The attribute fields, then the transposed field and the value field, whose names go first.
    static Fields OutputFields(const ParameterValues& values, const TableSource& input) {
        const String idName = NamingRulesOf(GPCatalogPath(values.Path(OutTable)).Format()).oidFieldName;
        // The ID field's name stands first only so that MakeUniqueFieldName gives it to no carried
        // field; the return statement cuts it off again.
        Fields fields{{idName},
                      {values.Text(TransposedFieldName), FieldType::Text},
                      {values.Text(ValueFieldName), FieldType::Text}};
        for (int position : CarriedFields(values, input)) {
            Field field = OutputFieldFor(input, position, values.GetEnvironment());
            field.name = MakeUniqueFieldName(fields, field.name);
            field.nullable = true;
            // Two from the end is the place before the transposed field, so carried fields keep
            // their order: A and then B give A, B, transposed field, value field.
            fields.insert(fields.end() - 2, std::move(field));
        }
        return {fields.begin() + 1, fields.end()};
    }

    static void CheckOutputFieldName(Validation& validation, Index index) {
        const String& name = validation.Text(index);
        const bool inShpFile = GPCatalogPath(validation.Path(OutTable)).GetExtension() == "shp";
        if (StartsWithDigit(name))
            validation.SetBadParameter(index, msg::FieldNameStartsWithDigit(name));
        else if (EqualsNoCase(name, "Shape") || (inShpFile && EqualsNoCase(name, "Id")) ||
                 (name.starts_with("FID_") && name.size() > 4))
            validation.SetBadParameter(index, msg::InvalidFieldName(name).With("It is reserved."));
    }
};

template struct ClassRecordOf<GPTransposeFields>;

}  // namespace kessaline
