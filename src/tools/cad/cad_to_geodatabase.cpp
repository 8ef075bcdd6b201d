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

        // The classes that hold rows, grouped by name across the drawings, in the order that they come.
        // The classes stay open, so that each drawing is read once for the whole run.
        std::vector<std::pair<String, StringArray>> groups;
        std::vector<TablePtr> open;
        for (const String& drawing : run.Texts(Inputs)) {
            for (const StringView name : cad::c_cadClassNames) {
                const String path = drawing + '/' + String(name);
                if (open.emplace_back(OpenTable(path))->Count() == 0)
                    continue;
                const auto group = std::ranges::find(groups, String(name), &std::pair<String, StringArray>::first);
                if (group == groups.end())
                    groups.push_back({String(name), {path}});
                else
                    group->second.push_back(path);
            }
            run.CheckTrackCancel();
        }
        StringArray members;
        for (const auto& [name, paths] : groups)
            members.push_back(paths.front());
        BuildFeatureDatasetAtOnce(output, reference, members, [&](const StringArray&, const StringArray& targets) {
            for (size_t at = 0; at < groups.size(); ++at) {
                const String inputs = Join(groups[at].second, ";");
                if (groups[at].first == "Annotation" && ClassRegistry::Process().Find(c_importAnnotation))
                    run.RunTool(c_importAnnotation, {inputs, targets[at], Format("{}", scale)});
                else
                    run.RunTool("Merge", {inputs, targets[at]});
            }
        });
        run.Put(OutDataset, Value(output));
    }
};

template const ComponentClass& ClassOf<GPCadToGeodatabase>();

}  // namespace kessaline
