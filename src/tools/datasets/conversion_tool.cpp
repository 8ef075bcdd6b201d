/*
 * Copies the rows of one input, through a where clause and a field mapping, into a new dataset
 * with or without shapes. `Execute` filters the input before it binds the mapping, adapts the
 * output fields to the target format, creates the output and loads the rows. Where the target is a
 * folder and the transfer of domains is on, it also adds text columns, which a callback fills for
 * each row from code names gathered beforehand. `Validate` binds the same mapping to describe the
 * output in advance.
 */
#include "tools/datasets/conversion_tool.h"

#include <algorithm>

#include "host/data/catalog.h"
#include "host/data/dataset_kinds.h"
#include "host/data/field_checker.h"
#include "host/data/rules/attribute_domain.h"
#include "tools/datasets/new_dataset.h"

namespace kessaline {
namespace {

constexpr int c_mostDigits = 38;

// A blank name becomes "FIELD", and " 50% " becomes "50_".
String CleanName(StringView name) {
    return Trim(name).empty() ? "FIELD" : ReplaceAll(Trim(name), "%", "_");
}

/// A shapefile keeps what follows the last "." of a qualified name, as parcels.OWNER becomes OWNER, unless another
/// field's name ends the same: t2019.pop and t2020.pop keep their whole names, which the store then makes its own, so
/// that the two stay told apart.
void Unqualify(Fields& fields) {
    // Counts without regard to case, so a.Pop and b.POP share one entry of 2 and both keep their
    // whole names. The count has to be finished before the first rename, since a later field may
    // end the same.
    std::map<String, int, LessNoCase> ends;
    for (const Field& field : fields)
        ++ends[UnqualifiedName(field.name)];
    for (Field& field : fields) {
        if (ends[UnqualifiedName(field.name)] == 1)
            field.name = UnqualifiedName(field.name);
    }
}

// Keeps scale below precision. A precision of 3 with a scale of 5 becomes 6 and 5. Scale is capped
// at 37 so that scale + 1 never passes 38. With a scale of 0 the precision is only clamped, and
// may stay 0.
void MakePrecisionConsistent(Field& field) {
    if (field.type != FieldType::Single && field.type != FieldType::Double)
        return;
    field.precision = std::clamp(field.precision, 0, c_mostDigits);
    field.scale = std::clamp(field.scale, 0, c_mostDigits - 1);
    if (field.scale > 0)
        field.precision = std::max(field.precision, field.scale + 1);
}

/// A text column "d_" and a field's name, for a folder, which holds the description of the code in each row's field.
struct DescriptionColumn {
    Field field;
    /// The field of the input whose codes it describes.
    FieldMapInput source;
    // From a code, as text, to its description.
    std::map<String, String> names;
};

/// The names that a domain, or the subtypes where `domain` is empty, give their codes.
std::map<String, String> DescriptionsOf(const Table& input, const String& domain) {
    std::map<String, String> names;
    if (domain.empty()) {
        // The code goes through `Variant` so that its text has the form `Execute` looks up, which
        // is also made by `ToText`.
        for (const Subtype& subtype : input.Schema().subtypes.subtypes)
            names[Variant(int64_t{subtype.code}).ToText()] = subtype.name;
        return names;
    }
    // A workspace that offers no domains, or lacks this one, gives an empty map. The column is
    // still made, and its rows get empty text.
    auto* domains = input.GetWorkspace()->Offers<AttributeDomains>();
    if (const std::optional<AttributeDomain> found = domains ? domains->FindDomain(domain) : std::nullopt) {
        for (const CodedValue& code : found->codes)
            names[code.code.ToText()] = code.name;
    }
    return names;
}

/// The columns of the fields with one source that a domain or the subtypes describe: the subtype field, a field
/// with a domain, and one to which a subtype gives a domain of its own.
std::vector<DescriptionColumn> DescriptionColumns(const FieldMapping& mapping, const Fields& outputs,
                                                  const Table& input) {
    const Subtypes& subtypes = input.Schema().subtypes;
    std::vector<DescriptionColumn> columns;
    // `outputs` is read at the same index as `mapping.maps`, so it must hold one field for each
    // map, in the same order.
    for (size_t map = 0; map < mapping.maps.size(); ++map) {
        if (mapping.maps[map].inputs.size() != 1)
            continue;
        const FieldMapInput& source = mapping.maps[map].inputs[0];
        const String& name = input.GetFields()[source.field].name;
        // Three states: no value means no column, an empty string means that the subtypes describe
        // the field, and other text is the name of a domain. `DescriptionsOf` reads the empty
        // string the same way.
        std::optional<String> domain;
        if (subtypes.HasField() && EqualsNoCase(name, subtypes.field))
            domain = "";
        else if (!outputs[map].domain.empty())
            domain = outputs[map].domain;
        for (const Subtype& subtype : subtypes.subtypes) {
            const auto own = subtype.fields.find(name);
            if (!domain && own != subtype.fields.end() && !own->second.domain.empty())
                domain = own->second.domain;
        }
        if (domain) {
            columns.push_back(
                {{.name = "d_" + mapping.maps[map].output.name, .type = FieldType::Text, .nullable = false},
                 source,
                 DescriptionsOf(input, *domain)});
        }
    }
    return columns;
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
    // The clause is built only to find out whether it can be; its result is dropped.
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
    const Fields fields = OutputFields(mapping, format);
    SayRenamedFields(path, mapping.OutputFields(), fields);
    OutputSpec spec = MappedOutput({&input, 1}, fields);
    if (!m_withShapes)
        spec.indexes.clear();
    const bool toFolder = WorkspaceTypeOf(format) == WorkspaceType::Folder;
    const bool describes =
        toFolder && run.GetEnvironment().Get(GPEnvConstants::c_transferDomains).Get<bool>().value_or(false);
    // Runs before `spec.extraFields` grows, while its fields still match the maps one to one.
    const std::vector<DescriptionColumn> columns =
        describes ? DescriptionColumns(mapping, spec.extraFields, *input.table) : std::vector<DescriptionColumn>();
    // Taken before the description columns are appended. With 5 mapped fields, the first
    // description column is extra field 5 and the next is 6.
    const int firstColumn = static_cast<int>(spec.extraFields.size());
    for (const DescriptionColumn& column : columns)
        spec.extraFields.push_back(column.field);

    TableOutput output = m_withShapes ? run.CreateFeatureClass(path, spec) : run.CreateTable(path, spec);
    std::function<void(const Row&, int)> describe;
    // Captures locals by reference, which holds because the load below ends before they go out of
    // scope. Without columns `describe` stays empty.
    if (!columns.empty())
        describe = [&](const Row& row, int) {
            for (size_t column = 0; column < columns.size(); ++column) {
                const Variant code = columns[column].source.ValueIn(row);
                // A null code and a code without a description both end in empty text, not null,
                // as the column is not nullable.
                const auto name =
                    code.IsNull() ? columns[column].names.end() : columns[column].names.find(code.ToText());
                output.Set(output.ExtraPosition(firstColumn + static_cast<int>(column)),
                           name == columns[column].names.end() ? String() : name->second);
            }
        };
    GPCopyDeleteFeaturesEx(run, {&input, 1}, mapping, output, describe);
    output.Commit();
    run.Set(Output, path);
}

// Changes fields in place and neither adds, drops nor reorders them, so that they still line up
// with the maps of `mapping`.
Fields ConversionTool::OutputFields(const FieldMapping& mapping, DataFormat format) const {
    Fields fields = mapping.OutputFields();
    for (Field& field : fields) {
        field.name = CleanName(field.name);
        m_withShapes ? MakePrecisionConsistent(field) : WidenNarrowDouble(field);
    }
    // Comes after the cleaning, so that name endings are compared in their final form.
    if (format == DataFormat::Shp)
        Unqualify(fields);
    return fields;
}

}  // namespace kessaline
