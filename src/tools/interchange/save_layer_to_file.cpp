/*
 * Writes a layer or group layer of the session to a layer file in a chosen document version.
 * Validation and execution both find the input by its text, which lets a group through although
 * the data type does not accept it. Execution resolves the layer and the output path first, and
 * writes only after the output and commit checks.
 */
#include <filesystem>

#include "host/data/layer_file.h"
#include "host/framework/dataset_types.h"
#include "server/tool_component.h"
#include "tools/interchange/layer_files.h"

namespace kessaline {

class GPSaveLayer final : public ToolComponent<GPSaveLayer> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPSaveLayer",
        .classId = "D3C5BF2D-D9CF-40C7-95EF-FA17B3913C84"_guid,
        .toolbox = Toolbox::DataManagement,
        .title = "Save Layer To File",
        .summary = "Writes a layer, of a table, of features, of a raster or of a mosaic dataset, or a group layer with "
                   "all it holds, to a layer file (.lyr) and its .sld.",
    };

private:
    // Positions follow the order of the calls in ParameterInfo and must change with them.
    enum Index { InLayer, OutLayer, IsRelativePath, Version };

    /// The document version of each keyword; any other text is the current one. "9.1" is read as "9.0".
    static constexpr Keyword<int> c_versions[] = {{"CURRENT", 8}, {"10.4", 8}, {"10.3", 8}, {"10.2", 5},
                                                  {"10.1", 5},    {"10", 4},   {"9.3", 3},  {"9.2", 2},
                                                  {"9.1", 1},     {"9.0", 1},  {"8.3", 0}};

    void ParameterInfo(ParameterListBuilder& list) const override {
        // A layer of a raster or a mosaic dataset is written with what it shows of it.
        static const DataType layers =
            MakeDatasetType("layer", {.kinds = {&DatasetKind::Table, &DatasetKind::FeatureClass,
                                                &DatasetKind::RasterDataset, &DatasetKind::MosaicDataset},
                                      .onlyLayers = true,
                                      .outputIsLayer = true});
        list.Input("in_layer", {2611, "Input Layer"}, layers);
        list.Output("out_layer", {2736, "Output Layer"}, DataType::LayerFile);
        list.Switch("is_relative_path", {200, "Store Relative Path"}, "RELATIVE", "ABSOLUTE", false);
        list.Input("version", {212, "Layer Version"}, DataType::Text).Keywords(c_versions).Optional("CURRENT");
    }

    void UpdateParameters(Validation& validation) override {
        // A default is made only while the output is empty, so a path that was entered is kept.
        if (!validation.Has(OutLayer))
            validation.GenerateDefaultOutputPath(OutLayer, InLayer, {}, ".lyr");
    }

    /// A group of the session is no layer that the data type knows, but it is written with all it holds.
    void Validate(Validation& validation) override {
        // This has to run first: the message cleared below is the one it leaves on a group, and
        // clearing it earlier would have no effect. Messages on other parameters stay.
        validation.InternalValidate();
        if (validation.Has(InLayer) && LayerStore::Session().Group(validation.Text(InLayer)))
            validation.ClearMessage(InLayer);
    }

    void Execute(Execution& run) override {
        const LayerFileEntry entry = SessionLayerEntry(run.Text(InLayer));
        const std::filesystem::path path = LayerFilePath(run.Path(OutLayer));
        // The check gets the path as LayerFilePath returns it, which is the same one written
        // below.
        run.CheckOutput(path.string());
        // Starts at the code of "CURRENT", which remains when no keyword matches. "10.2" gives 5,
        // and "10.3" gives 8 like the current version.
        int version = 8;
        for (const Keyword<int>& keyword : c_versions)
            if (EqualsNoCase(keyword.name, run.Text(Version)))
                version = keyword.meaning;
        // Comes last before the write, so a refusal here leaves no layer file behind.
        run.CheckMayCommit();
        WriteLayerFile(entry, path, {.relativePaths = run.Boolean(IsRelativePath), .versionCode = version});
    }
};

template struct ClassRecordOf<GPSaveLayer>;

}  // namespace kessaline
