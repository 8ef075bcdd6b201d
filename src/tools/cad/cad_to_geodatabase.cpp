#include "host/data/cad/cad_workspace.h"
#include "host/data/feature_dataset.h"
#include "platform/class_registry.h"
#include "server/tool_component.h"
#include "tools/cad/cad_types.h"
#include "tools/cad/messages.h"

namespace kessaline {

class GPCadToGeodatabase final : public ToolComponent<GPCadToGeodatabase> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPCadToGeodatabase",
        .classId = "0649CC5F-661B-4A8B-A285-2E8279B04E8B"_guid,
        .toolbox = Toolbox::Conversion,
        .title = "CAD to Geodatabase",
        .summary = "Brings the classes of drawings into a new feature dataset of a .gdb or .gpkg, the like-named "
                   "classes of all drawings merged into one.",
    };

private:
    enum Index { Inputs, Workspace, Name, ReferenceScale, Reference, OutDataset };

    static constexpr double c_defaultReferenceScale = 1000;
    /// The tool that makes annotation of the texts of drawings; until it is there, texts are merged as points.
    static constexpr StringView c_importAnnotation = "GPImportCadAnno";

    void ParameterInfo(ParameterListBuilder& list) const override {
        list.Input("input_cad_datasets", {2005, "Input CAD Datasets"}, DataType::MultiValue(CadDrawingType()));
        list.Input("out_gdb_path", {2003, "Output Geodatabase"}, DataType::Workspace);
        list.Input("out_dataset_name", {2004, "Dataset"}, DataType::Text);
        list.Input("reference_scale", {2073, "Reference scale"}, DataType::Double);
        list.Input("spatial_reference", {2060, "Spatial Reference"}, DataType::CoordinateSystem)
            .Optional()
            .DefaultEnvironment("outputCoordinateSystem");
        list.Derived("out_dataset", {2401, "Output Feature Dataset"}, DataType::FeatureDataset);
    }

    void Validate(Validation& validation) override {
        if (validation.UpdateValues()) {
            if (!validation.Has(ReferenceScale))
                validation.Set(ReferenceScale, Format("{}", c_defaultReferenceScale));
            if (!validation.IsAltered(Reference) && !validation.Has(Reference) && validation.Has(Inputs))
                if (const auto reference = FirstKnownReference(validation.Texts(Inputs)))
                    validation.Set(Reference, reference->Text());
            // Without a place of its own, the dataset goes into the geodatabase that the workspace setting names,
            // named after the first drawing.
            const String workspace = validation.GetEnvironment().Get(GPEnvConstants::c_workspace).Text();
            const String kind = ToLower(GPCatalogPath(workspace).GetExtension());
            if (!validation.Has(Workspace) && !validation.Has(Name) && (kind == "gdb" || kind == "gpkg")) {
                validation.GenerateDefaultOutputPath(OutDataset, Inputs);
                if (validation.Has(OutDataset)) {
                    const GPCatalogPath dataset(validation.Path(OutDataset));
                    validation.Set(Workspace, dataset.GetPath());
                    validation.Set(Name, dataset.GetBaseName());
                }
            }
            if (validation.Has(Workspace) && validation.Has(Name))
                validation.Set(OutDataset, validation.Path(Workspace) + '/' + validation.Text(Name));
        }
        validation.InternalValidate();
        if (validation.Double(ReferenceScale).value_or(1) <= 0)
            validation.SetBadParameter(ReferenceScale, msg::NoReferenceScale());
        if (validation.Has(OutDataset) && Describe(validation.Path(OutDataset))) {
            const Message exists = msg::OutputExists(validation.Path(OutDataset));
            if (validation.GetEnvironment().overwriteOutputs)
                validation.SetWarningParameter(Name, exists);
            else
                validation.SetBadParameter(Name, exists);
        }
    }

    void Execute(Execution& run) override {
        const String output = run.Path(Workspace) + '/' + run.Text(Name);
        const double scale = run.Double(ReferenceScale).value_or(c_defaultReferenceScale);
        if (scale <= 0)
            throw Error(msg::NoReferenceScale());
        run.CheckOutput(output);
        const SpatialReference reference = run.Has(Reference)
                                               ? SpatialReference::Parse(run.Text(Reference))
                                               : FirstKnownReference(run.Texts(Inputs)).value_or(SpatialReference());

        // The classes stay open, so that what a walk through a drawing finds of it holds for the whole run.
        const StringArray drawings = run.Texts(Inputs);
        constexpr size_t c_classes = std::size(cad::c_cadClassNames);
        std::vector<TablePtr> open;
        std::optional<size_t> first;
        for (const String& drawing : drawings) {
            for (const StringView name : cad::c_cadClassNames)
                open.push_back(OpenTable(drawing + '/' + String(name)));
            if (!first)
                first = cad::FirstClassWithRows(drawing);
            run.CheckTrackCancel();
        }
        // The merges project each drawing into the dataset's system: the transformation that they take is said here,
        // as their own words stay within them.
        for (size_t drawing = 0; drawing < drawings.size() && !reference.IsUnknown(); ++drawing)
            run.DatumShifts(cad::DrawingReference(drawings[drawing].c_str()), reference,
                            std::span(open).subspan(drawing * c_classes, c_classes));
        // The like-named classes of the drawings that give them rows, merged into one. The class of the first row
        // of all goes first: its merge reads every drawing through, which counts the rows of the other classes, so
        // that each drawing is read once for each class that has rows and no more.
        std::vector<size_t> order;
        if (!first) {
            // A count of a drawing's class goes through it, and says what its classes leave out.
            for (size_t drawing = 0; drawing < drawings.size(); ++drawing)
                open[drawing * c_classes]->Count();
            run.Warn(msg::CadNothingInTheDrawings(Join(drawings, ";"), output));
        } else {
            order.push_back(*first);
            for (size_t at = 0; at < c_classes; ++at)
                if (at != *first)
                    order.push_back(at);
        }
        StringArray members;
        for (const size_t at : order)
            members.push_back(drawings.front() + '/' + String(cad::c_cadClassNames[at]));
        BuildFeatureDatasetAtOnce(output, reference, members, [&](const StringArray&, const StringArray& targets) {
            for (size_t member = 0; member < order.size(); ++member) {
                const size_t at = order[member];
                StringArray paths;
                for (size_t drawing = 0; drawing < drawings.size(); ++drawing)
                    if (member == 0 || open[drawing * c_classes + at]->Count() > 0)
                        paths.push_back(drawings[drawing] + '/' + String(cad::c_cadClassNames[at]));
                if (member > 0 && paths.empty())
                    continue;
                const String inputs = Join(paths, ";");
                if (cad::c_cadClassNames[at] == "Annotation" && ClassRegistry::Process().Find(c_importAnnotation))
                    run.RunTool(c_importAnnotation, {inputs, targets[member], Format("{}", scale)});
                else
                    run.RunTool("Merge", {inputs, targets[member]});
            }
        });
        run.Put(OutDataset, Value(output));
    }
};

template struct ClassRecordOf<GPCadToGeodatabase>;

}  // namespace kessaline
