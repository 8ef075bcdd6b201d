/*
 * Merges tables, or feature classes of one shape type, into one new dataset. Validation and
 * execution both take the inputs through CheckInputs and get their mapping from MappingOf, so the
 * fields shown beforehand and those created come from the same mapping. Execution then turns the
 * mapping's output fields into an output specification, adjusts it for annotation or tables,
 * creates the output, copies the rows and commits last. The first input stands for the rest
 * wherever the kind of dataset matters, which holds because CheckInputs has run before.
 */
#include <algorithm>

#include "server/row_loader.h"
#include "server/tool_component.h"
#include "tools/datasets/messages.h"
#include "tools/datasets/new_dataset.h"

namespace kessaline {

class GPMerge final : public ToolComponent<GPMerge> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPMerge",
        .classId = "F86F6D00-6B93-480D-8ACE-563E64B7A914"_guid,
        .toolbox = Toolbox::DataManagement,
        .title = "Merge",
        .summary = "Combines tables, or feature classes of one shape type, into a new dataset that has the fields of "
                   "them all.",
    };

private:
    // Positions of the parameters, in the order in which ParameterInfo adds them; the two have to
    // change together.
    enum Index { Inputs, Output, Mapping };

    void ParameterInfo(ParameterListBuilder& list) const override {
        list.Input("inputs", {2637, "Input Datasets"}, DataType::MultiValue(DataType::TableView));
        list.Output("output", {2951, "Output Dataset"}, DataType::Composite({DataType::FeatureClass, DataType::Table}));
        list.Input("field_mappings", {2105, "Field Map"}, FieldMapping::Type())
            .Optional()
            .DependsOn(Inputs)
            .Note(c_fieldMapRulesNote);
    }

    void Validate(Validation& validation) override {
        validation.GenerateDefaultOutputPath(Output, Inputs);
        if (!validation.InternalValidate())
            return;
        const std::vector<TableSource> inputs = validation.DecodeTableViews(Inputs);
        validation.Check(Inputs, [&] { CheckInputs(inputs); });
        validation.Check(Mapping, [&] {
            validation.PopulateOutputDataElement(Output, Inputs)
                .SetFields(MappingOf(validation, inputs).OutputFields());
        });
        // This asks the same question as MappingOf: an input that no row of the map reads makes
        // the union of fields take over. The run still succeeds, so the user gets a warning, not
        // an error.
        if (const TableSource* input =
                FieldMapping::InputLeftOut(validation[Mapping], inputs, validation.GetEnvironment()))
            validation.SetWarningParameter(
                Mapping,
                {0,
                 Format(
                     "The field map is not used, because none of its rows reads {}. Add one, or leave source_path out.",
                     input->text)});
    }

    void Execute(Execution& run) override {
        const std::vector<TableSource> inputs = run.DecodeTableViews(Inputs);
        // Checked again before anything is created, so that unsuitable inputs throw while there is
        // no output yet.
        CheckInputs(inputs);
        const FieldMapping mapping = MappingOf(run, inputs);
        OutputSpec spec = MappedOutput(inputs, mapping.OutputFields());
        const bool withShapes = inputs.front().table->Schema().HasShapes();
        // Annotation is flat, whatever the environment asks for.
        if (withShapes && spec.featureType != FeatureType::Simple)
            spec.hasZ = spec.hasM = false;
        // Has to come before the output is created from the specification. A field of precision 6
        // and scale 2 gets precision 38 here; feature classes keep the precision that the mapping
        // gives.
        if (!withShapes)
            std::ranges::for_each(spec.extraFields, WidenNarrowDouble);

        TableOutput output = withShapes ? run.CreateFeatureClass(Output, spec) : run.CreateTable(Output, spec);
        GPCopyDeleteFeaturesEx(run, inputs, mapping, output);
        output.Commit();
    }

    /// A mapping that was made for fewer inputs gives way to the union of all fields, so that no input's are lost.
    static FieldMapping MappingOf(const ParameterValues& values, std::span<const TableSource> inputs) {
        const Environment& environment = values.GetEnvironment();
        // Bound even where the union then replaces it, so whatever Bind throws for a bad mapping
        // is reported in either case.
        FieldMapping given = FieldMapping::Bind(values[Mapping], inputs, environment, FieldMapping::Binding::Namesakes);
        return FieldMapping::InputLeftOut(values[Mapping], inputs, environment)
                   ? FieldMapping::Union(inputs, environment)
                   : given;
    }

    // Compares each input with the first, which trivially passes against itself. Needs at least
    // one input, because front() of an empty vector is undefined.
    static void CheckInputs(const std::vector<TableSource>& inputs) {
        const TableSource& first = inputs.front();
        for (const TableSource& input : inputs) {
            // Tested before the shape types, so that a table among feature classes is reported as
            // a mixture and names both inputs.
            if (input.table->Schema().HasShapes() != first.table->Schema().HasShapes())
                throw Error(msg::FeaturesAndTablesMixed(first.text, input.text));
            if (input.ShapeType() != first.ShapeType())
                throw Error(
                    msg::ShapeTypesDiffer(GeometryTypeName(first.ShapeType()), GeometryTypeName(input.ShapeType())));
        }
        StringArray seen;
        for (const TableSource& input : inputs) {
            // The text of the inputs is compared without regard to case: "Roads" after "roads" is
            // refused.
            if (FindNoCase(seen, input.text))
                throw Error(msg::DuplicateInput(input.text));
            seen.push_back(input.text);
        }
    }
};

template struct ClassRecordOf<GPMerge>;

}  // namespace kessaline
