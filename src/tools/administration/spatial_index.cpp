#include "host/data/catalog.h"
#include "host/data/mosaic/mosaic_dataset.h"
#include "server/tool_component.h"
#include "tools/administration/messages.h"

namespace kessaline {
namespace {

/// The formats whose spatial index can be made and removed: the R-tree of a .gpkg, the .spx of a .gdb and the GiST
/// index of a database. Returns why not, for a feature class of another.
std::optional<Message> RefusedFormat(const DataElement& element) {
    if (element.format == DataFormat::Gpkg || element.format == DataFormat::Gdb ||
        element.format == DataFormat::Database || element.format == DataFormat::Memory)
        return std::nullopt;
    return msg::IndexNotSupported(element.path);
}

std::optional<TableIndex> SpatialIndexOf(const Table& table) {
    for (const TableIndex& index : table.Indexes()) {
        if (index.spatial)
            return index;
    }
    return std::nullopt;
}

/// The stored feature class of a layer: a join is indexed on the table that it joins to, and a mosaic dataset on its
/// catalog.
TableSource StoredFeatures(Execution& run, int index) {
    if (const DataElement* element = run.Element(index); element && element->Is(DatasetKind::MosaicDataset))
        return TableSource(MosaicDataset::Open(run.Path(index)).OpenTable());
    TablePtr table = run.DecodeFeatureLayer(index).table;
    while (table->IsJoin())
        table = table->Sources().front();
    return TableSource(std::move(table));
}

/// A feature class or layer, or a mosaic dataset, whose catalog is indexed.
DataType FeaturesOrMosaic() {
    return DataType::Composite({DataType::FeatureLayer, DataType::MosaicDataset});
}

}  // namespace

class GPCreateSpatialIndex final : public ToolComponent<GPCreateSpatialIndex> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPCreateSpatialIndex",
        .classId = "203E1DC9-13C6-42E2-895E-8FFD000903E6"_guid,
        .toolbox = Toolbox::DataManagement,
        .title = "Create Spatial Index",
        .summary = "Builds the spatial index of a feature class anew, in one step: the old one stays until the new "
                   "one is whole. The formats index by their own means: the grid sizes are checked and kept "
                   "with the index, but change nothing.",
    };

private:
    enum Index { Features, Grid1, Grid2, Grid3, Output };

    void ParameterInfo(ParameterListBuilder& list) const override {
        list.Input("in_features", {2384, "Input Features"}, FeaturesOrMosaic());
        list.Input("spatial_grid_1", {2084, "Spatial Grid 1"}, DataType::Double).Optional("0");
        list.Input("spatial_grid_2", {2085, "Spatial Grid 2"}, DataType::Double).Optional("0");
        list.Input("spatial_grid_3", {2087, "Spatial Grid 3"}, DataType::Double).Optional("0");
        list.Derived("out_feature_class", {2388, "Output Feature Class"}, DataType::FeatureLayer).SameAs(Features);
    }

    void Validate(Validation& validation) override {
        if (!validation.InternalValidate())
            return;
        if (const DataElement* element = validation.Element(Features)) {
            if (validation.UpdateValues())
                OfferGrid(validation, *element);
            if (const auto refused = RefusedFormat(*element))
                validation.SetBadParameter(Features, *refused);
        }
        if (validation.UpdateValues()) {
            for (int level = Grid1; level <= Grid3; ++level) {
                if (!validation.Has(level))
                    validation.Set(level, "0");
            }
        }
        const double g1 = validation.Double(Grid1).value_or(0), g2 = validation.Double(Grid2).value_or(0),
                     g3 = validation.Double(Grid3).value_or(0);
        if (g2 > 0 && 3 * g1 > g2)
            validation.SetBadParameter(Grid2, msg::GridTooSmall());
        if (g3 > 0 && 3 * g2 > g3)
            validation.SetBadParameter(Grid3, msg::GridTooSmall());
    }

    /// The grid parameters apply only where a grid can be kept: they are 0 and off for a grid-less input, and off
    /// for one that cannot be indexed. A newly chosen input offers the grid sizes of its spatial index, unless the
    /// user has given a grid with it.
    static void OfferGrid(Validation& validation, const DataElement& element) {
        const auto setGrid = [&](const SpatialGrid& grid) {
            for (int level = 0; level < 3; ++level)
                validation.Set(Grid1 + level, NumberText(grid[level]));
        };
        const auto enableGrid = [&](bool enabled) {
            for (int level = Grid1; level <= Grid3; ++level)
                validation.EnableParameter(level, enabled);
        };
        if (element.gridless) {
            setGrid({});
            return enableGrid(false);
        }
        const bool newInput = validation.IsAltered(Features) && !validation.IsValidated(Features);
        const bool gridGiven =
            validation.IsAltered(Grid1) || validation.IsAltered(Grid2) || validation.IsAltered(Grid3);
        if (newInput && !gridGiven)
            setGrid(SpatialGridOf(element.indexes));
        enableGrid(!RefusedFormat(element));
        if (WorkspaceTypeOf(element.format) == WorkspaceType::Folder)
            setGrid(newInput ? SpatialGridOf(element.indexes) : SpatialGrid{});
    }

    void Execute(Execution& run) override {
        const TableSource features = StoredFeatures(run, Features);
        const TablePtr& table = features.table;
        if (const auto refused = RefusedFormat(*run.Element(Features)))
            throw Error(*refused, E_INVALIDARG);
        TableEdit edit = run.Edit(features);
        const std::optional<TableIndex> existing = SpatialIndexOf(*table);
        const String shapeField = *table->GetFields().NameOf(FieldType::Geometry);
        const String name = existing ? existing->name : shapeField + "_INDEX";
        // Without a first level there is no grid.
        const double g1 = run.Element(Features)->gridless ? 0 : run.Double(Grid1).value_or(0);
        const SpatialGrid grid =
            g1 == 0 ? SpatialGrid{} : SpatialGrid{g1, run.Double(Grid2).value_or(0), run.Double(Grid3).value_or(0)};
        // Both happen in one transaction; a .gdb keeps its old .spx until the table with the new one is whole.
        if (existing)
            edit.DeleteIndex(name);
        edit.AddIndex({.name = name, .fields = {shapeField}, .spatial = true, .grid = grid});
        edit.Commit();
    }
};

class GPDropSpatialIndex final : public ToolComponent<GPDropSpatialIndex> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPDropSpatialIndex",
        .classId = "32A2238C-17AF-47F2-8DA1-AAD3672CA4FE"_guid,
        .toolbox = Toolbox::DataManagement,
        .title = "Remove Spatial Index",
        .summary = "Removes the spatial index of a feature class.",
    };

private:
    enum Index { Features, Output };

    void ParameterInfo(ParameterListBuilder& list) const override {
        list.Input("in_features", {2384, "Input Features"}, FeaturesOrMosaic());
        list.Derived("out_feature_class", {2510, "Output Feature Class"}, DataType::FeatureLayer).SameAs(Features);
    }

    void Validate(Validation& validation) override {
        if (!validation.InternalValidate())
            return;
        const DataElement* element = validation.Element(Features);
        if (element && RefusedFormat(*element))
            validation.SetBadParameter(Features, *RefusedFormat(*element));
        else if (element && std::ranges::none_of(element->indexes, &TableIndex::spatial))
            validation.SetBadParameter(Features, msg::NoSpatialIndex(element->path));
    }

    void Execute(Execution& run) override {
        const TableSource features = StoredFeatures(run, Features);
        const TablePtr& table = features.table;
        if (const auto refused = RefusedFormat(*run.Element(Features)))
            throw Error(*refused, E_INVALIDARG);
        if (!SpatialIndexOf(*table))
            throw Error(msg::NoSpatialIndex(table->Path()), E_FAIL);
        // Another program may have given the shapes a second one.
        TableEdit edit = run.Edit(features);
        for (const TableIndex& index : table->Indexes()) {
            if (index.spatial)
                edit.DeleteIndex(index.name);
        }
        edit.Commit();
    }
};

template struct ClassRecordOf<GPCreateSpatialIndex>;
template struct ClassRecordOf<GPDropSpatialIndex>;

}  // namespace kessaline
