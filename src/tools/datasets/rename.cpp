/*
 * Renames a dataset on disk or in a geodatabase, or a layer of the session. NewName works out the
 * target for validation and execution alike and refuses one that is taken. A layer just gets its
 * new name; for a dataset, the layers that read from it are gathered first, then it is renamed,
 * and then those layers are opened again at the new path.
 */
#include "server/tool_component.h"
#include "tools/datasets/data_element_parameters.h"
#include "tools/datasets/messages.h"

namespace kessaline {

class GPRename final : public ToolComponent<GPRename> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPRename",
        .classId = "8DC95413-4B23-4739-8E92-F910BEE26C3B"_guid,
        .toolbox = Toolbox::DataManagement,
        .title = "Rename",
        .summary = "Gives a dataset of any kind, or a layer, a new name. It stays where it is, and a file keeps its "
                   "extension.",
    };

private:
    enum Index { InData, OutData, DataTypeName };

    void ParameterInfo(ParameterListBuilder& list) const override {
        list.Input("in_data", {2620, "Input Data Element"}, DataType::Dataset);
        list.Output("out_data", {2739, "Output Data Element"}, DataType::Text);
        AddDataTypeParameter(list);
    }

    void Validate(Validation& validation) override {
        validation.GenerateDefaultOutputPath(OutData, InData);
        validation.InternalValidate();
        // Runs even after an error, so that the data type parameter keeps up with the input.
        UpdateDataTypeParameter(validation, DataTypeName);
        if (!validation.HasError())
            validation.Check(
                OutData, [&] { validation.Set(OutData, NewName(validation, ChosenData(validation, DataTypeName))); });
    }

    void Execute(Execution& run) override {
        const DatasetValue input = ChosenData(run, DataTypeName);
        // NewName reads the element of a dataset, so this has to come first.
        if (!input.element)
            throw Error(msg::DoesNotExist(input.path));
        const String target = NewName(run, input);
        if (input.layer) {
            input.layer->name = target;
            return;
        }
        // Must precede the rename, because layers are found by comparing their tables' paths with
        // the old one.
        const auto layers = LayersWithin(input.path);
        RenameDataset(input.path, target);
        // When a.gdb becomes b.gdb, a layer on a.gdb/roads has the rest "/roads" and opens
        // b.gdb/roads. For a layer on the dataset itself the rest is empty.
        for (const auto& [layer, rest] : layers)
            layer->table = OpenTable(target + rest);
    }

    /// The layers on a dataset or on anything that it holds, each with the rest of its table's path.
    static std::vector<std::pair<LayerPtr, String>> LayersWithin(StringView dataset) {
        const String root = CanonicalPath(dataset);
        std::vector<std::pair<LayerPtr, String>> layers;
        for (const LayerPtr& layer : LayerStore::Session().All()) {
            // Layers without a table, and those whose table is built from other sources, are
            // passed over.
            if (!layer->table || !layer->table->Sources().empty())
                continue;
            // The added slash keeps a dataset "/data/a" from claiming the layers of "/data/ab".
            if (const String path = CanonicalPath(layer->table->Path()); path == root || path.starts_with(root + '/'))
                layers.emplace_back(layer, path.substr(root.size()));
        }
        return layers;
    }

    /// The new name of a layer, or the new path of a dataset. Nothing else may have it, whatever may be overwritten.
    static String NewName(const ParameterValues& values, const DatasetValue& input) {
        const GPCatalogPath typed(values.Text(OutData)), old(input.path);
        if (input.layer) {
            // Finding the layer itself is no conflict, so it may keep its name.
            if (const LayerPtr other = LayerStore::Session().Find(typed.GetFile()); other && other != input.layer)
                throw Error(msg::AlreadyExists(other->name), E_ALREADY_EXISTS);
            return typed.GetFile();
        }
        // A dot in a folder's name does not start an extension, so folders take the typed name
        // whole.
        const bool keepsExtension = !input.element->Is(DatasetKind::Folder) && !old.GetExtension().empty();
        GPCatalogPath path(old.GetPath());
        // Any directory in the typed text is dropped. For /data/roads.shp, "streets" gives
        // /data/streets.shp, and that path typed in full gives the same again, so validation can
        // write its result back into the parameter.
        path.AppendFile(keepsExtension ? Format("{}.{}", typed.GetBaseName(), old.GetExtension()) : typed.GetFile());
        // The dataset is allowed to meet itself here, as when the name is unchanged.
        if (DatasetExists(path.Text()) && CanonicalPath(path.Text()) != CanonicalPath(input.path))
            throw Error(msg::AlreadyExists(path.Text()), E_ALREADY_EXISTS);
        return path.Text();
    }
};

template struct ClassRecordOf<GPRename>;

}  // namespace kessaline
