/*
 * Prepares the values for a graduated symbol layer and has the layer file built from them. The
 * field is scanned for its largest value only if no maximum was given, as that takes a full read
 * of the rows. The output path is settled and checked before the reading starts.
 */
#include "host/data/layer_file.h"
#include "server/tool_component.h"
#include "tools/interchange/layer_files.h"

namespace kessaline {

class GPCountRendering final : public ToolComponent<GPCountRendering> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPCountRendering",
        .classId = "93B6AF94-DB0A-40EC-81DB-4A33A0BE0CDF"_guid,
        .toolbox = Toolbox::DataManagement,
        .title = "Count Rendering",
        .summary = "Writes a layer file that draws features as markers growing with the class of a count field.",
    };

private:
    enum Index { InFeatures, Field, OutLayerFile, Classes, Colour, Maximum };

    void ParameterInfo(ParameterListBuilder& list) const override {
        using enum FieldType;
        list.Input("input_feature_class", {2632, "Input Features"}, DataType::FeatureLayer);
        list.Input("field_to_render", {2564, "Field Name"}, DataType::Field)
            .DependsOn(InFeatures)
            .FieldTypes({SmallInteger, Integer, Single, Double});
        list.Output("output_layer_file", {2736, "Output Layer"}, DataType::LayerFile);
        list.Input("number_of_classes", {132, "Number of Classes"}, DataType::Long)
            .Default("5")
            .Within(Domain::Range(1, 50));
        list.Input("symbol_color", {5383, "Symbol Color"}, DataType::Text)
            .Keywords("MANGO,BRIGHT_RED,DARK_GREEN,GREEN,DARK_BLUE,BRIGHT_PINK,LIGHT_YELLOW,SKY_BLUE")
            .Default("MANGO");
        list.Input("maximum_field_value", {5384, "Maximum Field Value"}, DataType::Double).Optional();
    }

    void UpdateParameters(Validation& validation) override {
        // A path already given is kept; a generated one ends in .lyr.
        if (!validation.Has(OutLayerFile))
            validation.GenerateDefaultOutputPath(OutLayerFile, InFeatures, {}, ".lyr");
    }

    void Execute(Execution& run) override {
        const FeatureSource input = run.DecodeFeatureLayer(InFeatures);
        const String field = run.Text(Field);
        const std::filesystem::path path = LayerFilePath(run.Path(OutLayerFile));
        run.CheckOutput(path.string());
        const int index = input.FieldIndex(field);
        double maximum = run.Double(Maximum).value_or(0);
        // A given maximum is used as it is, even if the field holds larger values.
        if (!run.Has(Maximum)) {
            // Starting from no value rather than from zero keeps negative fields right: -5 and -2
            // give -2. Values without a number are passed over, and if none is left the maximum is
            // 0.
            std::optional<double> largest;
            // Only the one column is asked for, yet rows are still indexed by the field's position
            // in the whole table.
            for (const Row& row : run.Read(input.Only({index}))) {
                if (const std::optional<double> value = row[index].ToDouble())
                    largest = largest ? std::max(*largest, *value) : *value;
            }
            maximum = largest.value_or(0);
        }
        // The field's name is taken from the input's own field list, not from the text given, and
        // the fallback of 5 classes repeats the default declared in ParameterInfo; the two should
        // change together.
        BuildGraduatedSymbolLayer(input, MakeRenderLayerName(path.string()), input.GetFields()[index].name,
                                  run.Long(Classes).value_or(5), SymbolColour(run.Text(Colour)), maximum, path,
                                  run.Poller());
    }
};

template struct ClassRecordOf<GPCountRendering>;

}  // namespace kessaline
