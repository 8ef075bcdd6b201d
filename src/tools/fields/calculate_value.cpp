/*
 * Evaluates one Python expression, without any row, and gives the outcome as a value of the chosen
 * data type. The names offered for that type come from c_dataTypes, and Execute finds the type
 * behind a name through FindDataType. The outcome is first turned into text, which the type then
 * reads. Validate sets a provisional result, so that later steps have something to check. Where
 * the setting forbids code blocks, Validate disables theirs and Execute drops it.
 */
#include "host/expression/python_calculator.h"
#include "server/tool_component.h"
#include "tools/fields/code_blocks.h"
#include "tools/fields/messages.h"

namespace kessaline {
namespace {

/// In alphabetical order. A value without a type stays as Python gave it.
constexpr Keyword<const DataType*> c_dataTypes[] = {
    {"Any Value", nullptr},
    {"Areal Unit", &DataType::ArealUnit},
    {"Boolean", &DataType::Boolean},
    {"Coordinate System", &DataType::CoordinateSystem},
    {"Dataset", &DataType::Dataset},
    {"Date", &DataType::Date},
    {"Double", &DataType::Double},
    {"Envelope", &DataType::Envelope},
    {"Extent", &DataType::Extent},
    {"Feature Class", &DataType::FeatureClass},
    {"Feature Dataset", &DataType::FeatureDataset},
    {"Feature Layer", &DataType::FeatureLayer},
    {"Field", &DataType::Field},
    {"Field Info", &DataType::FieldInfo},
    {"File", &DataType::File},
    {"Folder", &DataType::Folder},
    {"Layer", &DataType::Layer},
    {"Linear Unit", &DataType::LinearUnit},
    {"Long", &DataType::Long},
    {"Point", &DataType::Point},
    {"Raster Dataset", &DataType::RasterDataset},
    {"Raster Layer", &DataType::RasterLayer},
    {"Spatial Reference", &DataType::CoordinateSystem},
    {"SQL Expression", &DataType::SqlExpression},
    {"String", &DataType::Text},
    {"Table", &DataType::Table},
    {"Table View", &DataType::TableView},
    {"Variant", nullptr},
    {"Workspace", &DataType::Workspace},
};

/// Also knows the types by their internal names, which have no blanks and may begin with "GP" or "DE".
const DataType* FindDataType(StringView text) {
    // Blanks are dropped on both sides, so that shown and internal names compare alike:
    // "GPFeatureLayer" equals "GP" plus "Feature Layer" without its blank. Case does not count
    // either.
    const String key = ReplaceAll(text, " ", "");
    for (const auto& [name, type] : c_dataTypes) {
        for (String prefix : {"", "GP", "DE"}) {
            if (EqualsNoCase(prefix + ReplaceAll(name, " ", ""), key))
                return type;
        }
    }
    // An unknown name ends like "Variant" and "Any Value": the caller gets null and cannot tell
    // them apart.
    return nullptr;
}

}  // namespace

class GPCalculateValue final : public ToolComponent<GPCalculateValue> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPCalculateValue",
        .classId = "C9F4C2D5-EE6B-41FD-92B2-0CE4AB6C5D39"_guid,
        .toolbox = Toolbox::DataManagement,
        .title = "Calculate Value",
        .summary = "Gives the value of a Python expression.",
    };

private:
    // Positions in the list that ParameterInfo builds, so both must keep the same order.
    enum Index { Expression, CodeBlock, ResultType, Result };

    void ParameterInfo(ParameterListBuilder& list) const override {
        list.Input("expression", {2551, "Expression"}, DataType::SqlExpression);
        list.Input("code_block", {3045, "Code Block"}, DataType::Text).Optional();
        list.Input("data_type", {3184, "Data type"}, DataType::Text).Optional("Variant").Keywords(c_dataTypes);
        list.Derived("value", {3050, "output_value"}, DataType::Any);
    }

    void Validate(Validation& validation) override {
        // Whatever uses the value can then be validated before there is one.
        if (!validation.IsValidated(Expression) || !validation.IsValidated(ResultType))
            validation.Set(Result, validation.Has(Expression) ? "1" : "");
        validation.InternalValidate();
        // Read once, so that enabling the code block and checking it follow the same answer.
        const bool codeIsAllowed = IsPythonAllowedInProcess();
        validation.EnableParameter(CodeBlock, codeIsAllowed);
        if (codeIsAllowed)
            CheckPythonCodeBlock(validation, CodeBlock);
    }

    void Execute(Execution& run) override {
        // Empties the result first, so that the "1" from Validate does not remain if the
        // expression fails.
        run.Put(Result, {});
        const auto calculator = CompilePython({.expression = run.Text(Expression),
                                               .codeBlock = AllowedCodeBlock(run, CodeBlock),
                                               .resultType = FieldType::Text,
                                               .randomSeed = run.GetEnvironment().RandomSeed(),
                                               .poll = run.Poller()});
        // There is no row, hence the empty argument. An expression that gives nothing becomes the
        // text of an empty Variant.
        const String text = calculator->Evaluate({}).value_or(Variant()).ToText();
        const DataType* type = FindDataType(run.Text(ResultType));
        // With the expression 2 + 3 the text is "5". For "Long", DataType::Long reads it; for
        // "Variant" the type is null, and the text itself is the result.
        run.Put(Result, type ? type->Read(text, {run.GetEnvironment(), Domain()}) : Value(text));
        run.Inform(msg::CalculatedValue(text));
    }
};

template struct ClassRecordOf<GPCalculateValue>;

}  // namespace kessaline
