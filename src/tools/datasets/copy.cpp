/*
 * Copies a dataset as it is, or a layer in one of two ways. `Execute` sends a dataset to
 * `CopyDataset`. A layer becomes a second layer in the session if the output is a bare name, and
 * otherwise its rows are written to a new dataset by another tool. For datasets, `TargetPath`
 * completes the output path in the same way for `Validate` and `Execute`, so both work with one
 * target.
 */
#include "host/data/raster/raster_dataset.h"
#include "host/framework/dataset_types.h"
#include "server/tool_component.h"
#include "tools/datasets/data_element_parameters.h"
#include "tools/datasets/messages.h"

namespace kessaline {

class GPCopy final : public ToolComponent<GPCopy> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPCopy",
        .classId = "38F232B7-3898-4AA3-9CEE-E44FAE954D10"_guid,
        .toolbox = Toolbox::DataManagement,
        .title = "Copy",
        .summary = "Copies a dataset of any kind as it is, with its sidecar files or its members, or makes a second "
                   "layer like a first.",
    };

private:
    enum Index { InData, OutData, DataTypeName };

    void ParameterInfo(ParameterListBuilder& list) const override {
        list.Input("in_data", {5490, "Input Data"}, DataType::Dataset);
        list.Output("out_data", {2739, "Output Data Element"}, DataType::Dataset);
        AddDataTypeParameter(list);
    }

    void Validate(Validation& validation) override {
        validation.GenerateDefaultOutputPath(OutData, InData);
        // `TargetPath` needs an element and an output, so both are tested first. A layer's output
        // stays as given, since `NamesALayer` later decides by that text, and an added extension
        // could turn a layer's name into a dataset's.
        if (validation.Element(InData) && validation.Has(OutData) && !ChosenData(validation, DataTypeName).layer)
            validation.Set(OutData, TargetPath(validation));
        validation.InternalValidate();
        UpdateDataTypeParameter(validation, DataTypeName);
        const DatasetValue input = ChosenData(validation, DataTypeName);
        // Layers and data without a table, such as rasters, are done here; the format rules below
        // are for tables.
        if (validation.HasError() || input.layer || !input.table)
            return;
        // A table is copied into a format that tables are written in.
        if (const auto refusal = CheckOutputFormat(TargetPath(validation), input.table->Schema().HasShapes()))
            return validation.SetBadParameter(OutData, *refusal);
        const DataFormat from = input.element->format, to = validation.Element(OutData)->format;
        // Refuses a copy between a shapefile and a geodatabase in either direction. Shapefile to
        // shapefile and geodatabase to geodatabase pass.
        if ((from == DataFormat::Shp && IsGeodatabase(to)) || (to == DataFormat::Shp && IsGeodatabase(from)))
            validation.SetBadParameter(InData, msg::CopyChangesFormat());
        validation.Describe(OutData).SetFields(input.element->schema.fields);
    }

    /// A raster is copied with its bands and cells as they are.
    std::optional<RasterCells> OutputCells(const Validation& validation, int parameter) const override {
        const DatasetValue input = ChosenData(validation, DataTypeName);
        if (parameter != OutData || input.layer || !input.element || !input.element->Is(DatasetKind::RasterDataset))
            return std::nullopt;
        const RasterDataset raster = RasterDataset::Open(input.path);
        return RasterCells{.bands = raster.BandCount(), .pixelType = raster.GetPixelType()};
    }

    void Execute(Execution& run) override {
        const DatasetValue input = ChosenData(run, DataTypeName);
        // Comes before both layer branches, so a layer without an element is refused as well.
        if (!input.element)
            throw Error(msg::DoesNotExist(input.path));
        if (input.layer && NamesALayer(run.Text(OutData)))
            return CopyLayer(run, *input.layer);
        if (input.layer)
            return CopyLayerRows(run, *input.layer);

        const String target = TargetPath(run);
        run.CheckOutput(target);
        OnFailure(msg::CopyFailed(input.path, target), [&] { CopyDataset(input.path, target, run.Poller()); });
        // An empty table is still copied; the user is only warned.
        if (input.table && input.table->Count() == 0)
            run.Warn(msg::EmptyOutput(target));
    }

    // The input must have an element, which is dereferenced without a test. The extension is
    // settled first, and for a table the path is then qualified by whether it has shapes.
    static String TargetPath(const ParameterValues& values) {
        const DatasetValue input = ChosenData(values, DataTypeName);
        const String path = WithExtensionOf(*input.element, values.Path(OutData));
        return input.table ? QualifyOutputPath(path, input.table->Schema().HasShapes()) : path;
    }

    /// A name without a workspace or an extension names a second layer; any other output, a dataset.
    static bool NamesALayer(StringView text) {
        if (text.find_first_of("/\\") != StringView::npos)
            return false;
        const String extension = GPCatalogPath(text).GetExtension();
        return !(extension == "shp" || extension == "dbf" || extension == "csv" || extension == "txt");
    }

    /// The rows that the layer shows, its selection where it has one, as a new dataset at the output's path.
    static void CopyLayerRows(Execution& run, const Layer& layer) {
        if (!layer.table)
            throw Error(msg::CopyFailed(layer.name, run.Text(OutData))
                            .With("The layer shows no rows to copy. Give a name without a workspace for a second "
                                  "layer like it."),
                        E_INVALIDARG);
        const bool features = layer.table->Schema().HasShapes();
        const String target = QualifyOutputPath(run.Path(OutData), features);
        run.CheckOutput(target);
        // The tool gets the input's text, not `layer`, and so decodes the layer for itself.
        run.RunTool(features ? "CopyFeatures" : "CopyRows", {run.Text(InData), target});
        run.Set(OutData, target);
    }

    // Takes the layer by value, so the new name is given to a copy and the input layer keeps its
    // own.
    static void CopyLayer(Execution& run, Layer layer) {
        layer.name = GPCatalogPath(run.Path(OutData)).GetFile();
        if (LayerStore::Session().Find(layer.name) && !run.GetEnvironment().overwriteOutputs)
            throw Error(msg::OutputExists(layer.name), E_ALREADY_EXISTS);
        // The name is read from the stored layer, because `layer` has been moved from.
        run.Put(OutData, Value(LayerStore::Session().Add(std::move(layer))->name));
    }
};

template struct ClassRecordOf<GPCopy>;

}  // namespace kessaline
