/*
 * Exports feature layers into DXF or DGN drawings and refuses DWG, both while validating and when
 * run. Validate derives the output's extension and the default seed from the chosen type, and
 * remembers a rename so that later passes can still warn of it. Execute fills one context, builds
 * the drawings from it and goes over the inputs twice: first to settle coordinate systems and
 * check the target files, then to write. The counts that the drawings gather on the way become
 * warnings at the end, just before Publish.
 */
#include <ctime>

#include "host/data/cad/dgn_design.h"
#include "host/data/cad/messages.h"
#include "host/data/catalog.h"
#include "host/data/dataset_kinds.h"
#include "platform/module_path.h"
#include "platform/random.h"
#include "server/messages.h"
#include "server/tool_component.h"
#include "tools/cad/cad_export.h"
#include "tools/cad/cad_types.h"
#include "tools/cad/messages.h"

namespace kessaline {
namespace {

namespace fs = std::filesystem;

struct OutputType {
    StringView keyword, docType, docVersion;
};

// Ties each keyword of the Output_Type parameter to the document type and version to write. The
// keywords must match the list in ParameterInfo, as one without an entry here is refused as
// unknown. Two keywords may share a version, as R2004 and R2005 do.
constexpr OutputType c_outputTypes[] = {
    {"DGN_V8", "DGN", "V7"},        {"DWG_R14", "DWG", "AC1014"},   {"DWG_R2000", "DWG", "AC1015"},
    {"DWG_R2004", "DWG", "AC1018"}, {"DWG_R2005", "DWG", "AC1018"}, {"DWG_R2007", "DWG", "AC1021"},
    {"DWG_R2010", "DWG", "AC1024"}, {"DWG_R2013", "DWG", "AC1027"}, {"DXF_R14", "DXF", "AC1014"},
    {"DXF_R2000", "DXF", "AC1015"}, {"DXF_R2004", "DXF", "AC1018"}, {"DXF_R2005", "DXF", "AC1018"},
    {"DXF_R2007", "DXF", "AC1021"}, {"DXF_R2010", "DXF", "AC1024"}, {"DXF_R2013", "DXF", "AC1027"},
};

// Ignores case and surrounding blanks, so " dxf_r2013 " finds DXF_R2013. The pointer leads into
// the constant table and stays valid; an unknown keyword gives nullptr, which callers must test.
const OutputType* FindOutputType(StringView keyword) {
    const auto found = std::ranges::find_if(
        c_outputTypes, [&](const OutputType& type) { return EqualsNoCase(type.keyword, Trim(keyword)); });
    return found == std::end(c_outputTypes) ? nullptr : &*found;
}

/// The 2D seed in US survey feet that installs with the library, or its 3D twin, in share/kessaline/Templates of the
/// prefix that holds it: two folders above it in the build tree, three where it is installed in lib/kessaline.
fs::path DefaultDgnSeed(bool threeD = false) {
    // The function's own address tells which module holds it, so the templates are found relative
    // to the library and not to the running program or the working folder.
    const fs::path library = ModulePath(reinterpret_cast<const void*>(&DefaultDgnSeed));
    const fs::path relative =
        fs::path("share") / "kessaline" / "Templates" / (threeD ? "template3d_US_Feet.dgn" : "template2d_US_Feet.dgn");
    fs::path built = library.parent_path().parent_path() / relative;
    if (fs::exists(built))
        return built;
    // From /opt/k/lib/kessaline/tools.so the two-step path starts at /opt/k/lib and this one at
    // /opt/k. It is returned without a test that the file exists; Execute makes that test for the
    // seed it is given.
    return library.parent_path().parent_path().parent_path() / relative;
}

}  // namespace

class GPExportCAD final : public ToolComponent<GPExportCAD> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPExportCAD",
        .classId = "CDADEE1C-62B2-4A13-9E9B-D81F37D03187"_guid,
        .toolbox = Toolbox::Conversion,
        .title = "Export to CAD",
        .summary = "Writes features into drawings (.dxf of R14 to 2013, .dgn of V7) with their layers, colours, "
                   "linetypes, texts, attributes and XData, split by the DocPath of each feature if asked.",
    };

private:
    // These are parameter positions and must keep the order of the calls in ParameterInfo.
    enum Index { InFeatures, Type, OutputFile, IgnoreFileNames, Append, SeedFile };

    /// The output as it was given, where validation gave it the extension of its type.
    struct Renamed {
        String given, to, type;
    };
    // Lives across validation passes: set by the pass that renames, kept while the output still
    // reads as the new name, and dropped once it changes or the tool runs.
    std::optional<Renamed> m_renamed;

    void ParameterInfo(ParameterListBuilder& list) const override {
        list.Input("in_features", {2632, "Input Features"}, DataType::MultiValue(DataType::FeatureLayer));
        list.Input("Output_Type", {2029, "Output Type"}, DataType::Text)
            .Default("DXF_R2013")
            .Keywords("DGN_V8,DWG_R14,DWG_R2000,DXF_R14,DXF_R2000,DWG_R2004,DXF_R2004,DWG_R2005,DXF_R2005,DWG_R2007,"
                      "DXF_R2007,DWG_R2010,DXF_R2010,DWG_R2013,DXF_R2013");
        list.Output("Output_File", {2028, "Output File"}, DataType::File);
        list.Switch("Ignore_FileNames", {2024, "Ignore Paths in Tables"}, "Ignore_Filenames_in_Tables",
                    "Use_Filenames_in_Tables", true);
        list.Switch("Append_To_Existing", {2023, "Append to Existing Files"}, "Append_To_Existing_Files",
                    "Overwrite_Existing_Files", false);
        list.Input("Seed_File", {2030, "Seed File"}, DataType::Composite({CadDrawingType(), DataType::File}))
            .Optional();
    }

    void Validate(Validation& validation) override {
        const OutputType* type = FindOutputType(validation.Text(Type));
        // Values are filled in before InternalValidate, so that the checks see the final output
        // and seed. With an unknown type there is no extension to derive, and they stay as they
        // are.
        if (validation.UpdateValues() && type) {
            const String extension = type->docType == "DGN" ? "dgn" : type->docType == "DWG" ? "dwg" : "dxf";
            if (!validation.Has(OutputFile))
                validation.GenerateDefaultOutputPath(OutputFile, InFeatures, {}, "." + extension);
            if (validation.Has(OutputFile)) {
                GPCatalogPath path(validation.Path(OutputFile));
                // With DXF_R2013, plan.dgn becomes plan.DXF. Case is ignored here, so the next
                // pass finds the extension right and does not record a second rename over the
                // first.
                if (!EqualsNoCase(path.GetExtension(), extension)) {
                    const String given = validation.Text(OutputFile);
                    path.SetExtension(ToUpper(extension));
                    validation.Set(OutputFile, path.Text());
                    // The new name is read back from the parameter, since later passes compare it
                    // with the parameter's text.
                    m_renamed = {given, validation.Text(OutputFile), ToUpper(extension)};
                }
            }
            // A DGN is made from a seed, so an empty parameter gets the default one. When the type
            // changes away from DGN, a seed that the user has not altered is cleared again.
            if (type->docType == "DGN" && !validation.Has(SeedFile))
                validation.Set(SeedFile, DefaultDgnSeed().string());
            else if (type->docType != "DGN" && !validation.IsAltered(SeedFile) && validation.Has(SeedFile))
                validation.Set(SeedFile, "");
        }
        // An output that is appended to is no output that overwriting must allow.
        const bool append = validation.Boolean(Append);
        validation.InternalValidate();
        // The general message about an existing output is taken away in both cases: appending
        // needs that file, and otherwise a message about the drawing in the way replaces it.
        if (validation.MessageId(OutputFile) == msg::OutputExists.id) {
            validation.ClearMessage(OutputFile);
            if (!append)
                validation.SetBadParameter(
                    OutputFile, msg::CadDrawingInTheWay(validation.Path(OutputFile), msg::c_drawingExistsUnallowed));
        }
        // The passes after the one that renamed the output see the new name alone.
        if (m_renamed && validation.Text(OutputFile) != m_renamed->to)
            m_renamed.reset();
        // A drawing of a type that is refused is not written: nothing is said of its name.
        if (m_renamed && type && type->docType != "DWG")
            validation.SetWarningParameter(OutputFile,
                                           msg::CadOutputRenamed(m_renamed->given, m_renamed->type, m_renamed->to));
        // Execute throws these same two refusals, so a run ends alike whether or not it was
        // validated first.
        if (!type)
            validation.SetBadParameter(Type, msg::CadUnknownOutputType(validation.Text(Type)));
        else if (type->docType == "DWG")
            validation.SetBadParameter(Type, DwgRefusal(*type, validation));
    }

    void Execute(Execution& run) override {
        // A rename is told by the validation of the run that it was made for.
        m_renamed.reset();
        const std::vector<FeatureSource> inputs = run.DecodeFeatureLayers(InFeatures);
        const OutputType* type = FindOutputType(run.Text(Type));
        if (!type)
            throw Error(msg::CadUnknownOutputType(run.Text(Type)));
        if (type->docType == "DWG")
            throw Error(DwgRefusal(*type, run));
        // The layer name, reference, colour and line width are left out here, as they change with
        // each input.
        CadExportContext context{.docType = String(type->docType),
                                 .docVersion = String(type->docVersion),
                                 .outputPath = fs::absolute(run.Path(OutputFile)).lexically_normal(),
                                 .ignoreFileNames = run.Boolean(IgnoreFileNames),
                                 .append = run.Boolean(Append)};
        if (run.Has(SeedFile))
            context.seedPath = fs::absolute(run.Path(SeedFile));
        // A design of two dimensions, as the default seed is, keeps no heights.
        bool flatDesign = false;
        if (type->docType == "DGN") {
            if (context.seedPath.empty())
                throw Error(msg::CadNoDgnSeed());
            // Tested ahead of CheckDgnV7, so that a missing seed gets its own message and not the
            // one for an unusable design.
            if (!fs::exists(context.seedPath))
                throw Error(msg::CadSeedNotRead(context.seedPath.string()));
            try {
                cad::CheckDgnV7(context.seedPath, "seed");
            } catch (const Error& error) {
                throw Error(msg::CadSeedUnusable(context.seedPath.string()).With(error.GetMessage().text));
            }
            // Faces keep their heights only in a design of three dimensions: multipatches take the 3D twin of the
            // default seed, and a 2D seed of the user's own is told to flatten them.
            const auto multipatch = std::ranges::find_if(inputs, [](const FeatureSource& input) {
                return input.table->Schema().geometry.type == GeometryType::Multipatch;
            });
            if (multipatch != inputs.end()) {
                std::error_code ignored;
                // Compares the files themselves, so another spelling of the default seed's path
                // still counts as the default. The error code keeps a failed comparison from
                // throwing; the seed is then treated as the user's own.
                if (fs::equivalent(context.seedPath, DefaultDgnSeed(), ignored)) {
                    context.seedPath = DefaultDgnSeed(true);
                    run.Inform(Format("The design is made from the 3D seed {}, in which the faces of {} keep their "
                                      "heights.",
                                      context.seedPath.string(), multipatch->text));
                } else if (!cad::CheckDgnV7(context.seedPath, "seed")) {
                    run.Warn(Format("The seed {} is a design of two dimensions: the faces of {} are written flat, "
                                    "without their heights. Give a 3D seed to keep them.",
                                    context.seedPath.string(), multipatch->text));
                }
            }
            // Asked again because the seed may just have been exchanged for its 3D twin. In that
            // case the design is not flat, and the other inputs keep their heights too.
            flatDesign = !cad::CheckDgnV7(context.seedPath, "seed");
            if (type->keyword == "DGN_V8")
                run.Warn("DGN V8 is written as DGN V7, which programs that read V8 open as well.");
            // The features are read through before the first element is written.
            cad::LoadDgnWritingAhead();
        }

        CadExportDrawings drawings(context);
        // A seed from the environment makes the random layer colours repeatable; without one the
        // clock gives it, in whole seconds.
        RandomGenerator random(run.GetEnvironment().RandomSeed().value_or(static_cast<uint64_t>(std::time(nullptr))));
        // Sets the context to one input and must run before the drawings are asked about it. An
        // input whose system is unknown leaves the context's reference as it was: after one with a
        // known system, the second input inherits that system.
        const auto begin = [&](const FeatureSource& input) {
            // Of a table in a database, its own name without the owner's.
            context.layerName = input.Name();
            if (input.table->Format() == DataFormat::Database)
                context.layerName = UnqualifiedName(context.layerName);
            // An output coordinate system set in the environment goes before the input's own.
            const std::optional<SpatialReference> output = run.GetEnvironment().OutputCoordinateSystem();
            const SpatialReference reference = output ? *output : input.GetSpatialReference();
            if (!reference.IsUnknown())
                context.reference = reference;
        };
        // The coordinate system of each input's drawings: the last one known, or the one that its drawing has.
        std::vector<SpatialReference> references;
        // Every input is surveyed and its targets checked before the first Write, so a target
        // refused for the last input stops the run before the first one is written.
        for (const FeatureSource& input : inputs) {
            begin(input);
            context.reference = drawings.DrawingSystem(input, context.reference);
            references.push_back(context.reference);
            for (const fs::path& path : drawings.Survey(run, input))
                drawings.CheckTarget(run, path, inputs);
        }
        for (size_t at = 0; at < inputs.size(); ++at) {
            run.Inform(msg::CadExportingInput(inputs[at].text));
            // Neither a drawing nor a design holds measures; the faces of a multipatch are told of above.
            if (inputs[at].GetGeometryDef().hasM)
                run.Warn(msg::MeasuresDropped(inputs[at].text));
            if (flatDesign && inputs[at].GetGeometryDef().hasZ &&
                inputs[at].table->Schema().geometry.type != GeometryType::Multipatch)
                run.Warn(msg::HeightsDropped(inputs[at].text));
            // The first pass left the context at the last input, so the name is set again; the
            // reference that begin picks is then replaced by the one settled for this input.
            begin(inputs[at]);
            context.reference = references[at];
            std::tie(context.layerColor, context.lineWidth) = LayerSymbol(inputs[at], random);
            // Said of each input, whose features they are.
            const int64_t notWritten = drawings.NotWritten();
            // NotWritten is a running total over the inputs. If it stands at 3 before this call
            // and at 5 after it, the warning speaks of 2 features.
            drawings.Write(run, inputs[at], at);
            if (drawings.NotWritten() > notWritten)
                run.Warn(msg::CadFeaturesNotWritten(drawings.NotWritten() - notWritten, inputs[at].text));
        }
        // From here on the counts cover the whole run, so the warnings name the full input list
        // and not a single layer.
        if (drawings.BeyondDesign() > 0)
            run.Warn(msg::CadFeaturesBeyondDesign(drawings.BeyondDesign(), run.Text(InFeatures),
                                                  drawings.FirstBeyondDesign()));
        if (drawings.DgnTextsTooLong() > 0)
            run.Warn(msg::CadDgnTextsTooLong(drawings.DgnTextsTooLong(), run.Text(InFeatures)));
        if (drawings.DgnTooLong() > 0)
            run.Warn(msg::CadDgnShapesTooLong(drawings.DgnTooLong(), run.Text(InFeatures), drawings.FirstDgnTooLong()));
        if (drawings.DgnTextsRecoded() > 0)
            run.Warn(msg::CadDgnTextsRecoded(drawings.DgnTextsRecoded(), run.Text(InFeatures)));
        if (drawings.DgnEmptyTexts() > 0)
            run.Warn(msg::CadDgnEmptyTexts(drawings.DgnEmptyTexts(), run.Text(InFeatures)));
        if (drawings.HatchesFilledSolid() > 0)
            run.Warn(msg::CadHatchesFilledSolid(drawings.HatchesFilledSolid(), run.Text(InFeatures)));
        if (drawings.LineWeightsDropped() > 0)
            run.Warn(msg::CadLineWeightsDropped(drawings.LineWeightsDropped(), run.Text(InFeatures)));
        if (drawings.DxfTextsEscaped() > 0)
            run.Warn(msg::CadDxfTextsEscaped(drawings.DxfTextsEscaped(), run.Text(InFeatures)));
        // One polygon and several have their own wording; zero matches neither branch and nothing
        // is said.
        if (const int64_t flattened = drawings.HatchesFlattened(); flattened == 1)
            run.Warn(Format("1 polygon of {} is written as a hatch at the height of its first vertex: a hatch lies in "
                            "one plane, so its other heights are dropped.",
                            run.Text(InFeatures)));
        else if (flattened > 1)
            run.Warn(Format("{} polygons of {} are written as hatches, each at the height of its first vertex: a hatch "
                            "lies in one plane, so their other heights are dropped.",
                            flattened, run.Text(InFeatures)));
        if (drawings.XDataNotWritten() > 0)
            run.Warn(msg::CadXDataNotWritten(drawings.XDataNotWritten(), run.Text(InFeatures)));
        // Comes last: an error thrown while surveying or writing leaves Execute before this call.
        drawings.Publish(run);
    }

    /// The colour and width of the one symbol that draws a layer: of a line, of a fill with the width of its outline,
    /// of a marker; else a colour drawn at random and no width.
    static std::pair<uint32_t, double> LayerSymbol(const FeatureSource& input, RandomGenerator& random) {
        // Packs a colour with red in the lowest byte: red 255, green 128 and blue 0 give 255 + 128
        // * 256 = 33023, or 0x0080FF.
        const auto rgb = [](const RgbColour& colour) {
            return static_cast<uint32_t>((colour.red & 255) | (colour.green & 255) << 8 | (colour.blue & 255) << 16);
        };
        // A renderer with several classes has no single symbol to stand for the layer, so it falls
        // through to the random colour, as does a layer with no renderer of the simple kind.
        if (input.layer && input.layer->renderer.kind == "simple" && input.layer->renderer.classes.size() == 1) {
            const Symbol& symbol = input.layer->renderer.classes[0].symbol;
            switch (symbol.kind) {
                case Symbol::Kind::Line: return {rgb(symbol.colour), symbol.width};
                case Symbol::Kind::Fill: return {rgb(symbol.colour), symbol.outline ? symbol.width : 0};
                // A marker without a colour of its own breaks out of the switch and gets a random
                // one.
                case Symbol::Kind::Marker:
                    if (!symbol.markers.empty() && symbol.markers[0].colour)
                        return {rgb(*symbol.markers[0].colour), 0};
                    break;
            }
        }
        // The mask keeps the 24 bits that rgb would fill. Layers with a usable symbol draw no
        // number, so under a fixed seed a layer's colour depends on how many before it needed one.
        return {static_cast<uint32_t>(random.Next() & 0xffffff), 0};
    }

    static Message DwgRefusal(const OutputType& type, const ParameterValues& values) {
        // Takes what follows the first R: DWG_R2004 gives 2004, and the message proposes
        // DXF_R2004. This relies on the table holding a DXF entry for each DWG release.
        const String release(type.keyword.substr(type.keyword.find('R') + 1));
        return msg::CadCannotWriteDrawing(
            values.Path(OutputFile),
            Format("DWG is not written; choose DXF_R{}, the DXF of the same release", release));
    }
};

// Instantiates the record of this tool explicitly, as nothing else here names it.
template struct ClassRecordOf<GPExportCAD>;

}  // namespace kessaline
