/*
 * Copies the renderer of one layer to another, where either can be a layer of the session or one
 * stored in a layer file. Resolve turns each parameter into a common record, so that the checks
 * work alike on both, and Validate compares the two records. Execute resolves them afresh, checks
 * that the target has the fields the renderer names, and writes the result back to where the
 * target came from.
 */
#include <filesystem>

#include "host/data/layer_file.h"
#include "server/tool_component.h"
#include "tools/interchange/layer_files.h"
#include "tools/interchange/messages.h"

namespace kessaline {
namespace {

/// A layer of the session, or the layer in a layer file.
struct LayerOrFile {
    // Holds a copy of a session layer, so setting a renderer on it doesn't reach the session.
    LayerFileEntry entry;
    // Set only for a layer of the session; changes to that layer have to go through it.
    LayerPtr sessionLayer;
    // Set only for a layer file; Execute tells the two cases apart by it.
    std::optional<std::filesystem::path> file;
    // Filled in when the file is read and passed back when it is written.
    LayerFileOptions options;
};

bool NamesLayerFile(StringView text) {
    return EndsWithNoCase(text, ".lyr");
}

LayerOrFile Resolve(const ParameterValues& values, int index) {
    const String& text = values.Text(index);
    if (NamesLayerFile(text)) {
        // Made absolute, so that Execute writes to the file that was read even if the working
        // directory changes in between.
        const std::filesystem::path file = std::filesystem::absolute(values.Path(index));
        LayerOrFile resolved{.file = file};
        resolved.entry = OnFailure(msg::CannotOpen(text), [&] { return ReadLayerFile(file, &resolved.options); });
        return resolved;
    }
    // Text without the .lyr extension is looked up in the session and not tried as a file.
    const LayerPtr layer = LayerStore::Session().Find(text);
    if (!layer)
        throw Error(msg::CannotOpen(text));
    return {.entry = {.layer = *layer}, .sessionLayer = layer};
}

/// Points, lines and areas are drawn by symbols of their own; a layer takes those of a layer of its family.
int ShapeFamily(const Layer& layer) {
    // A layer without a table, or with a shape type not listed, falls in family 0, so two such
    // layers are told apart by their kind alone.
    switch (layer.table ? layer.table->ShapeType() : GeometryType::Null) {
        case GeometryType::Point:
        case GeometryType::Multipoint: return 1;
        case GeometryType::Polyline: return 2;
        case GeometryType::Polygon: return 3;
        default: return 0;
    }
}

}  // namespace

class GPApplySymbologyFromLayer final : public ToolComponent<GPApplySymbologyFromLayer> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPApplySymbologyFromLayer",
        .classId = "A1B352F5-932F-4E07-AFDA-CEA39AB99ADD"_guid,
        .toolbox = Toolbox::DataManagement,
        .title = "Apply Symbology From Layer",
        .summary = "Gives a layer, or the layer of a layer file, the renderer and symbols of another layer.",
    };

private:
    enum Index { InLayer, InSymbologyLayer, OutLayer };

    void ParameterInfo(ParameterListBuilder& list) const override {
        const DataType layer = DataType::Composite({DataType::Layer, DataType::LayerFile});
        list.Input("in_layer", {3853, "Input Layer"}, layer);
        list.Input("in_symbology_layer", {5374, "Symbology Layer"}, layer);
        list.Derived("out_layer", {2736, "Output Layer"}, layer).SameAs(InLayer);
    }

    void Validate(Validation& validation) override {
        if (!validation.InternalValidate() || !validation.Has(InLayer))
            return;
        std::optional<LayerOrFile> input, symbology;
        // The symbology layer is resolved only once the input has been. If it is not given or
        // fails to resolve, its record stays empty and the comparison below gets null.
        validation.Check(InLayer, [&] { input = Resolve(validation, InLayer); });
        if (input && validation.Has(InSymbologyLayer))
            validation.Check(InSymbologyLayer, [&] { symbology = Resolve(validation, InSymbologyLayer); });
        if (input)
            CheckSymbologyCompatibility(validation, *input, symbology ? &*symbology : nullptr);
    }

    /// A group has no symbology of its own; any other layer takes that of a layer of its kind and shape family.
    static bool CheckSymbologyCompatibility(Validation& validation, const LayerOrFile& input,
                                            const LayerOrFile* symbology) {
        if (input.entry.isGroup) {
            validation.SetBadParameter(InLayer, msg::NoSymbologyOfItsOwn(validation.Text(InLayer)));
            return false;
        }
        if (!symbology)
            return true;
        const Layer &target = input.entry.layer, &source = symbology->entry.layer;
        // Given the same kind, a multipoint layer takes the symbols of a point layer, both being
        // family 1, but a polygon layer (3) refuses those of a line layer (2).
        if (symbology->entry.isGroup || source.kind != target.kind || ShapeFamily(source) != ShapeFamily(target)) {
            validation.SetBadParameter(InSymbologyLayer, msg::SymbologyOfAnotherKind(validation.Text(InSymbologyLayer),
                                                                                     validation.Text(InLayer)));
            return false;
        }
        return true;
    }

    void Execute(Execution& run) override {
        LayerOrFile input = Resolve(run, InLayer);
        const LayerOrFile symbology = Resolve(run, InSymbologyLayer);
        Layer& target = input.entry.layer;
        if (!target.table)
            throw Error(msg::LayerDrawsNothing(run.Text(InLayer)));
        const Renderer& renderer = symbology.entry.layer.renderer;
        // The renderer brings field names from its own layer, which the target's table must have
        // as well: one that classifies by POP can't go to a table without POP. These checks come
        // before the assignment, so a refusal leaves the target as it was.
        for (const String& field : renderer.fields)
            if (!target.table->GetFields().Contains(field))
                throw Error(msg::FieldNotFound(field, run.Text(InLayer)));
        // An empty name means that the renderer doesn't normalize, so there is nothing to look
        // for.
        if (!renderer.normalizationField.empty() && !target.table->GetFields().Contains(renderer.normalizationField))
            throw Error(msg::FieldNotFound(renderer.normalizationField, run.Text(InLayer)));
        run.CheckTrackCancel();
        run.CheckMayCommit();
        target.renderer = renderer;
        // The whole entry is written back over the file it was read from. For a session layer the
        // entry is a copy, so the renderer has to be set on the layer itself.
        if (input.file)
            OnFailure(msg::CannotCreateOutput(input.file->string()),
                      [&] { WriteLayerFile(input.entry, *input.file, input.options); });
        else
            input.sessionLayer->renderer = renderer;
    }
};

template struct ClassRecordOf<GPApplySymbologyFromLayer>;

}  // namespace kessaline
