#include "host/data/catalog.h"
#include "host/data/field_checker.h"
#include "host/data/mosaic/mosaic_operations.h"
#include "host/data/raster/functions/collection_builders.h"
#include "host/data/raster/raster_format.h"
#include "host/data/raster/raster_split.h"
#include "host/data/raster/web_raster.h"
#include "host/data/run_outputs.h"
#include "host/data/workspace.h"
#include "host/framework/dataset_types.h"
#include "server/tool_component.h"
#include "tools/raster/function_parameters.h"
#include "tools/raster/messages.h"
#include "tools/raster/raster_parameters.h"

namespace kessaline {

class GPGenerateRasterCollection final : public ToolComponent<GPGenerateRasterCollection> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPGenerateRasterCollection",
        .classId = "43E1A789-981D-44A9-A2B9-186DB96A6BA3"_guid,
        .toolbox = Toolbox::DataManagement,
        .title = "Generate Raster Collection",
        .summary =
            "Makes a raster collection, a mosaic dataset, of the rasters that a collection builder gathers, each "
            "perhaps through a raster function template, and on request writes the rasters of its items into a "
            "workspace.",
    };

private:
    enum Index {
        OutCollection,
        Builder,
        BuilderArguments,
        Function,
        FunctionArguments,
        Properties,
        GenerateRasters,
        OutWorkspace,
        OutFormat
    };

    /// The collection's system where the builder gives none.
    static constexpr int c_defaultSystem = 3857;

    void ParameterInfo(ParameterListBuilder& list) const override {
        // One that exists takes the new items.
        static const DataType collection =
            MakeDatasetType("mosaic dataset", {.kinds = {&DatasetKind::MosaicDataset}, .intoExisting = true});
        list.Output("out_raster_collection", {6007, "Output Raster Collection"}, collection);
        StringArray builders;
        for (const CollectionBuilderInfo& builder : CollectionBuilders())
            builders.emplace_back(builder.name);
        list.Input("collection_builder", {6001, "Collection Builder"}, DataType::Text)
            .Optional()
            .Within(Domain::Keywords(builders));
        list.Input("collection_builder_arguments", {6002, "Collection Builder Arguments"}, NameValueTable()).Optional();
        list.Input("raster_function", {363, "Input Raster Function"},
                   DataType::Composite({DataType::File, DataType::Text}))
            .Optional();
        list.Input("raster_function_arguments", {364, "Raster Function Arguments"}, NameValueTable()).Optional();
        const Label options{6003, "Output Collection Options"};
        list.Input("collection_properties", {409, "Raster Collection Properties"}, NameValueTable())
            .Optional()
            .Category(options);
        list.Switch("generate_rasters", {6004, "Generate Rasters"}, "GENERATE_RASTERS", "NO_GENERATE_RASTERS", false)
            .Category(options);
        list.Input("out_workspace", {6006, "Output Raster Workspace"},
                   DataType::Composite({DataType::Folder, DataType::Text}))
            .Optional()
            .Category(options);
        list.Input("format", {366, "Format"}, DataType::Text).Optional().Within(RasterFormatDomain()).Category(options);
    }

    void Validate(Validation& validation) override {
        // A new builder shows its arguments with their defaults, unless its table was edited at the same time.
        if (validation.UpdateValues() && validation.IsAltered(Builder) && !validation.IsAltered(BuilderArguments)) {
            if (const CollectionBuilderInfo* builder = FindCollectionBuilder(validation.Text(Builder))) {
                std::vector<std::pair<String, String>> rows;
                for (const auto& [name, value] : builder->arguments)
                    rows.emplace_back(name, value);
                validation.Set(BuilderArguments, NameValueText(rows));
            }
        }
        SyncTemplateArguments(validation, Function, FunctionArguments, true);
        if (!validation.InternalValidate())
            return;
        if (RasterFormatCode(validation.Text(OutFormat)) == "CACHE")
            validation.SetBadParameter(OutFormat, msg::CrfNotWritten());
        if (validation.Has(Builder) && !FindCollectionBuilder(validation.Text(Builder)))
            validation.SetBadParameter(
                Builder, msg::InvalidInput(Format("There is no collection builder {}.", validation.Text(Builder))));
    }

    /// Where the rasters of the items go: the workspace given, else the folder of the collection's workspace.
    static String OutputWorkspace(const Execution& run, const MosaicDataset& collection) {
        if (run.Has(OutWorkspace))
            return run.Text(OutWorkspace);
        return GPCatalogPath(GPCatalogPath(collection.Path()).WorkspacePath()).GetPath();
    }

    /// Without a format, a collection's rasters are written as MRF, which keeps tiles as CRF does; CRF itself cannot
    /// be written.
    static const RasterFormat& FormatOf(const String& text) {
        const String keyword = RasterFormatCode(text);
        if (keyword.empty())
            return *RasterFormatOfKeyword("MRF");
        if (keyword == "CACHE")
            throw Error(msg::CrfNotWritten(), E_INVALIDARG);
        const RasterFormat* format = RasterFormatOfKeyword(keyword);
        if (!format)
            throw Error(msg::InvalidInput(Format("There is no raster format {}.", keyword)), E_INVALIDARG);
        return *format;
    }

    void Execute(Execution& run) override {
        std::optional<FunctionTemplate> function;
        if (run.Has(Function)) {
            function = OnFailure(msg::CannotLoadRasterFunction(run.Parameters()[Function].label.text, ""),
                                 [&] { return LoadFunctionParameter(run.Text(Function)); });
            StringArray names;
            for (const TemplateVariable& variable : function->Variables())
                names.push_back(variable.name);
            for (const auto& [name, value] : NameValueRows(run, FunctionArguments))
                if (!value.empty() && !function->Bind(name, FunctionValue::Text(String(Trim(value)))))
                    run.Warn(msg::InvalidInput(NoTemplateArgument(name, names)));
        }
        std::vector<std::pair<String, String>> arguments;
        for (const auto& [name, value] : NameValueRows(run, BuilderArguments))
            if (!Trim(value).empty())
                arguments.emplace_back(name, Trim(value));
        const StringArray rasters = CollectRasters(run.Text(Builder), arguments);
        // Before the collection is made, so that a workspace that is not there leaves nothing behind.
        if (run.Boolean(GenerateRasters) && run.Has(OutWorkspace) && !DatasetExists(run.Text(OutWorkspace)))
            throw Error(
                msg::InvalidInput(Format("The workspace {} does not exist; create it first.", run.Text(OutWorkspace))),
                E_INVALIDARG);

        const String& path = run.Path(OutCollection);
        const bool made = !IsMosaicDataset(path);
        const String container = GPCatalogPath(path).WorkspacePath();
        const bool containerMade = made && !DatasetExists(container);
        // A collection made for a run that fails goes again, with the geodatabase made for it, so that the run
        // changes nothing; in a .gpkg, one made for a run that is killed appears only with its items, and in a .gdb
        // it goes with the next open while it holds none.
        try {
            run.CommitTogetherWithOutputs(path, [&] {
                if (made) {
                    run.CheckMayCommit();
                    const auto record = std::make_shared<MadeMosaic>(path);
                    run.KeepUntilDone(record);
                    MosaicDataset::Create(path, {.reference = SpatialReference::FromEpsg(c_defaultSystem)});
                    record->Made();
                }
                Fill(run, MosaicDataset::Open(path), rasters, function);
            });
        } catch (...) {
            if (made) {
                try {
                    DeleteMosaicDataset(path, true, true);
                    if (containerMade)
                        DeleteDataset(container);
                } catch (const Error&) {
                }
            }
            throw;
        }
    }

    void Fill(Execution& run, MosaicDataset collection, const StringArray& rasters,
              const std::optional<FunctionTemplate>& function) {
        const AddRastersOptions options;
        std::vector<ObjectId> added;
        for (const String& found : rasters) {
            run.CheckTrackCancel();
            const String raster = Absolute(found);
            const String source = function ? ItemFunction(*function, raster) : raster;
            MosaicItem item = RasterItem(RasterDataset::Open(source), source, collection, options);
            item.name = GPCatalogPath(raster).GetBaseName();
            added.push_back(collection.AddItem(std::move(item)));
        }
        ComputeCellSizeRanges(collection, {.items = added});
        BuildBoundary(collection, {});
        MosaicDefinition definition = collection.Definition();
        for (const auto& [name, value] : NameValueRows(run, Properties))
            definition.properties[name] = Trim(value);
        collection.SetDefinition(std::move(definition));
        if (run.Boolean(GenerateRasters))
            WriteItemRasters(run, collection, added);
        run.CheckMayCommit();
        run.CommitWithOutputs(collection.Path(), [&] { collection.Finish(); });
    }

    /// A raster or output as the collection keeps it: absolute, so that it is read from any working folder.
    static String Absolute(const String& path) {
        return IsWebAddress(path) ? path : std::filesystem::absolute(path.c_str()).lexically_normal().generic_string();
    }

    /// Each item's raster as a file of the workspace, named after it, which becomes its cache. A geodatabase keeps
    /// them as rasters of its own, under names that it takes. Every output is checked before any is written; they
    /// take effect with the collection.
    static void WriteItemRasters(Execution& run, MosaicDataset& collection, std::span<const ObjectId> items) {
        const String workspace = OutputWorkspace(run, collection);
        const DataFormat container = GPCatalogPath(workspace).Format();
        const bool inGeodatabase = IsGeodatabase(container);
        const RasterFormat& format = FormatOf(run.Text(OutFormat));
        std::vector<String> names;
        for (const ObjectId oid : items) {
            const String& name = collection.Item(oid).name;
            names.push_back(inGeodatabase ? FieldChecker(container).ValidTableName(name)
                                          : Format("{}{}", name, format.NewExtension()));
            // Outputs of the run, which take effect with the collection.
            run.MakesOutput(Format("{}/{}", workspace, names.back()));
        }
        std::shared_ptr<RasterSplitWriter> folder;
        if (!inGeodatabase)
            folder = std::make_shared<RasterSplitWriter>(workspace, run.GetEnvironment().overwriteOutputs);
        for (size_t i = 0; i < items.size(); ++i) {
            MosaicItem& item = collection.Item(items[i]);
            const String output = Format("{}/{}", workspace, names[i]);
            const Raster raster(RasterDataset::Open(item.raster));
            run.CheckMayCommit();
            if (folder) {
                const SplitPieceSettings settings{.write = {.format = String(format.keyword)},
                                                  .statistics = StatisticsOptions{}};
                if (!folder->Write(raster, names[i], settings, run.Poller())) {
                    run.Warn(msg::InvalidInput(
                        Format("The raster of {} holds no cell of data; it is not written.", item.name)));
                    continue;
                }
            } else {
                SaveRaster(raster, output, {.format = DeriveRasterFormat(output), .statistics = true}, run.Poller());
            }
            item.cachePath = Absolute(output);
            collection.Touch(items[i]);
        }
        // Those of a folder appear together once the run is done, in the change of the folder that its other
        // outputs there join.
        if (folder && !names.empty()) {
            run.CheckMayCommit();
            RunPublishing::PublishWhenDone(Format("{}/{}", workspace, names.front()), [folder] {
                folder->JoinOpenChanges();
                folder->Commit();
            });
        }
    }
};

template struct ClassRecordOf<GPGenerateRasterCollection>;

}  // namespace kessaline
