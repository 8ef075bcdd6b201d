/*
 * Writes a layer file that colours features by a field of z-scores, in classes with fixed breaks.
 * Execute turns each entry of c_classes into a renderer class, with a symbol that SymbolOf picks
 * for the geometry type of the input, and WriteRenderedLayer saves the result. The data itself is
 * not examined to find the breaks, so two layers made from different inputs can be compared by
 * colour.
 */
#include "host/data/layer_file.h"
#include "server/tool_component.h"
#include "tools/interchange/layer_files.h"

namespace kessaline {

class GPZScoreRendering final : public ToolComponent<GPZScoreRendering> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPZScoreRendering",
        .classId = "14C31413-F8BD-4F62-A7C0-8AC8A2F94F1C"_guid,
        .toolbox = Toolbox::DataManagement,
        .title = "Z-score Rendering",
        .summary = "Writes a layer file that draws features in five classes of a field of z-scores, blue to red.",
    };

private:
    enum Index { InFeatures, Field, OutLayerFile };

    // One class of the renderer. Only its upper end is stored, as the lower end is the upper end
    // of the entry before it; c_classes must therefore stay in ascending order. A score of 1.5
    // lies above 1.0 and below 2.0, and so falls in the fourth class.
    struct ZClass {
        double upper;
        // Plain text for the legend, not derived from the breaks: whoever changes a break must
        // change the labels on both sides of it.
        StringView label;
        RgbColour colour;
    };
    /// The field holds z-scores already: the breaks are constants, and the top class ends at 9999.
    static constexpr ZClass c_classes[] = {{-2.0, "< -2.0", {0, 92, 230}},
                                           {-1.0, "-2.0 to -1.0", {115, 255, 225}},
                                           {1.0, "-1.0 to 1.0", {255, 255, 205}},
                                           {2.0, "1.0 to 2.0", {255, 215, 130}},
                                           {9999.0, "> 2.0", {255, 0, 0}}};

    void ParameterInfo(ParameterListBuilder& list) const override {
        using enum FieldType;
        list.Input("input_feature_class", {5423, "Input Feature Class"}, DataType::FeatureLayer);
        // Class breaks compare numbers, so only numeric fields are offered.
        list.Input("field_to_render", {5422, "Field to Render"}, DataType::Field)
            .DependsOn(InFeatures)
            .FieldTypes({SmallInteger, Integer, Single, Double});
        list.Output("output_layer_file", {2759, "Output Layer File"}, DataType::LayerFile);
    }

    void UpdateParameters(Validation& validation) override {
        // A path that is already there is left alone; the default is built from the input's only
        // while the parameter is empty.
        if (!validation.Has(OutLayerFile))
            validation.GenerateDefaultOutputPath(OutLayerFile, InFeatures, {}, ".lyr");
    }

    static Symbol SymbolOf(GeometryType shape, const RgbColour& colour) {
        switch (shape) {
            case GeometryType::Polygon: return {.kind = Symbol::Kind::Fill, .colour = colour};
            case GeometryType::Polyline: return {.kind = Symbol::Kind::Line, .colour = colour};
            // Points, multipoints and whatever else is neither polygon nor polyline are drawn as a
            // marker of two characters of the same size. The first takes the class colour; the
            // second names no colour and keeps the default one.
            default:
                return {.kind = Symbol::Kind::Marker,
                        .markers = {{.font = String(c_markerFont), .character = 33, .size = 15.0, .colour = colour},
                                    {.font = String(c_markerFont), .character = 40, .size = 15.0}}};
        }
    }

    void Execute(Execution& run) override {
        const FeatureSource input = run.DecodeFeatureLayer(InFeatures);
        const std::filesystem::path path = LayerFilePath(run.Path(OutLayerFile));
        // The check is made on the path that LayerFilePath returned, since that is the one
        // written, and before any work is done.
        run.CheckOutput(path.string());
        // The name is looked up in the input's fields, so the layer file gets the field's own
        // spelling and not the one typed into the parameter.
        Renderer renderer{.kind = "classBreaks", .fields = {input.GetFields()[input.FieldIndex(run.Text(Field))].name}};
        for (const ZClass& zClass : c_classes)
            renderer.classes.push_back({.breakValue = zClass.upper,
                                        .label = String(zClass.label),
                                        .symbol = SymbolOf(input.ShapeType(), zClass.colour)});
        run.CheckTrackCancel();
        WriteRenderedLayer(input, MakeRenderLayerName(path.string()), std::move(renderer), path, run.Poller());
    }
};

template struct ClassRecordOf<GPZScoreRendering>;

}  // namespace kessaline
