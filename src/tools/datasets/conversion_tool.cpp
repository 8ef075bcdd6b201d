#include "tools/datasets/conversion_tool.h"

#include <algorithm>

#include "tools/datasets/new_dataset.h"

namespace kessaline {
namespace {

constexpr int c_mostDigits = 38;

String CleanName(StringView name, DataFormat format) {
    const String cleaned = Trim(name).empty() ? "FIELD" : ReplaceAll(Trim(name), "%", "_");
    return format == DataFormat::Shp ? cleaned.substr(cleaned.rfind('.') + 1) : cleaned;
}

void MakePrecisionConsistent(Field& field) {
    if (field.type != FieldType::Single && field.type != FieldType::Double)
        return;
    field.precision = std::clamp(field.precision, 0, c_mostDigits);
    field.scale = std::clamp(field.scale, 0, c_mostDigits - 1);
    if (field.scale > 0)
        field.precision = std::max(field.precision, field.scale + 1);
}

void RefuseDomainDescriptions(const Execution& run, const Fields& fields, DataFormat format) {
    const bool wanted = run.GetEnvironment().Get(GPEnvConstants::c_transferDomains).Get<bool>().value_or(false);
    const auto field = std::ranges::find_if(fields, [](const Field& f) { return !f.domain.empty(); });
    if (wanted && WorkspaceTypeOf(format) == WorkspaceType::Folder && field != fields.end())
        throw Error(Format("The descriptions of the domain {} of {} cannot be read. Run without transferDomains.",
                           field->domain, field->name),
                    E_NOTIMPL);
}

}  // namespace

void ConversionTool::DeclareSettings(ParameterListBuilder& list, Label outName) {
    list.Input("out_path", {2045, "Output Location"}, OutputLocationType());
    list.Input("out_name", outName, DataType::Text);
    list.Input("where_clause", {2551, "Expression"}, DataType::SqlExpression).Optional().DependsOn(Input);
    list.Input("field_mapping", {2105, "Field Map"}, FieldMapping::Type())
        .Optional()
        .DependsOn(Input)
        .Note(c_fieldMapRulesNote);
    AddConfigKeyword(list).Category({2098, "Geodatabase Settings (optional)"});
}

void ConversionTool::Validate(Validation& validation) {
    UpdateConfigKeyword(validation, ConfigKeyword, OutPath);
    validation.InternalValidate();
    if (!ValidateOutputName(validation, OutPath, OutName, Output, OutputKind()))
        return;
    const TableSource input = validation.DecodeTableView(Input);
    validation.Check(Where, [&] { input.TableClause(validation.Text(Where)); });
    validation.Check(Mapping, [&] {
        const auto mapping = FieldMapping::Bind(validation[Mapping], {&input, 1}, validation.GetEnvironment());
        validation.PopulateOutputDataElement(Output, Input).SetFields(mapping.OutputFields());
    });
}

void ConversionTool::Execute(Execution& run) {
    const String path = OutputPathOf(run, OutPath, OutName, OutputKind());
    TableSource input =
        m_withShapes ? run.DecodeFeatureLayer(Input) : run.UpdateQueryFilterByAOI(run.DecodeTableView(Input));
    input = input.Where(run.Text(Where));
    const auto mapping = FieldMapping::Bind(run[Mapping], {&input, 1}, run.GetEnvironment());
    const DataFormat format = GPCatalogPath(path).Format();
    OutputSpec spec = MappedOutput({&input, 1}, OutputFields(mapping, format));
    if (!m_withShapes)
        spec.indexes.clear();
    RefuseDomainDescriptions(run, spec.extraFields, format);

    TableOutput output = m_withShapes ? run.CreateFeatureClass(path, spec) : run.CreateTable(path, spec);
    GPCopyDeleteFeaturesEx(run, {&input, 1}, mapping, output);
    output.Commit();
    run.Set(Output, path);
}

Fields ConversionTool::OutputFields(const FieldMapping& mapping, DataFormat format) const {
    Fields fields = mapping.OutputFields();
    for (Field& field : fields) {
        field.name = CleanName(field.name, format);
        m_withShapes ? MakePrecisionConsistent(field) : WidenNarrowDouble(field);
    }
    return fields;
}

}  // namespace kessaline
