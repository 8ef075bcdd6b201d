/*
 * Declares the parameters of a layer tool for raster catalogs and narrows its layer by a where
 * clause; the rest of the tool rests on LayerTool, its base. The outcome of the clause is stored
 * in the layer either as selected ids or as a definition query.
 */
#include "server/tool_component.h"
#include "tools/layers/layer_tool.h"

namespace kessaline {

class GPCreateRasterCatalogLayer final : public ToolComponent<GPCreateRasterCatalogLayer, LayerTool> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPCreateRasterCatalogLayer",
        .classId = "4CDAC8C1-D9FF-49C3-A237-A0054F814FD5"_guid,
        .toolbox = Toolbox::DataManagement,
        .title = "Make Raster Catalog Layer",
        .summary = "Makes a layer of the items of a raster catalog that pass a where clause, with fields renamed or "
                   "hidden. It lasts for the session, and other tools take it by its name.",
    };

    GPCreateRasterCatalogLayer() : ToolComponent(LayerKind::FeatureLayer) {}

private:
    void ParameterInfo(ParameterListBuilder& list) const override {
        list.Input("in_raster_catalog", {3174, "Raster Catalog"}, DataType::RasterCatalogLayer);
        list.Output("layer_name", {2689, "Layer Name or Table View"}, DataType::RasterCatalogLayer);
        DeclareSettings(list, {3173, "Workspace"}, DataType::Workspace);
    }

    /// A where clause selects within a layer that has a selection, and otherwise becomes the layer's definition.
    void Restrict(Layer& layer, const TableSource& input, const String& clause) const override {
        // An empty clause leaves both the selection and the definition query of the layer as they
        // came in.
        if (clause.empty())
            return;
        // The clause is added to a copy of the input's filter, so the condition that the input
        // brings along still holds beside the new one.
        QueryFilter filter = input.filter;
        filter.And(clause);
        if (input.layer)
            layer.selection = input.table->SelectIds(filter);
        else
            layer.definitionQuery = filter.whereClause;
    }
};

template struct ClassRecordOf<GPCreateRasterCatalogLayer>;

}  // namespace kessaline
