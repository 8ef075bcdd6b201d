/*
 * Copies a raster catalog, or the rows that a layer over one lets through, by handing the whole
 * job to the general feature copy. Validation and execution both refuse an output that lies in a
 * folder: the first marks the parameter, the second throws before the copy begins. The parameters
 * are reached by position, so the order of declaration binds all the methods together.
 */
#include "host/data/raster/raster_catalog.h"
#include "server/output_location.h"
#include "server/parameter_checks.h"
#include "server/row_loader.h"
#include "server/tool_component.h"
#include "tools/raster/messages.h"

namespace kessaline {

class GPCopyRasterCatalogFeatures final : public ToolComponent<GPCopyRasterCatalogFeatures> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPCopyRasterCatalogFeatures",
        .classId = "FF6C1B83-9FFA-4B88-B3BD-DBAE803E10A7"_guid,
        .toolbox = Toolbox::DataManagement,
        .title = "Copy Raster Catalog Items",
        .summary = "Copies the items of a raster catalog, or the selected ones of a layer, with their rasters, "
                   "footprints and attributes, into a new raster catalog.",
    };

private:
    // Must follow the order in which ParameterInfo adds the parameters; the two shared helpers at
    // its end supply the keyword and the three grids.
    enum Index { Input, Output, ConfigKeyword, Grid1, Grid2, Grid3 };

    void ParameterInfo(ParameterListBuilder& list) const override {
        list.Input("in_raster_catalog", {3157, "Input Raster Catalog"}, DataType::RasterCatalogLayer);
        list.Output("out_raster_catalog", {3152, "Output Raster Catalog"}, DataType::RasterCatalog);
        AddConfigKeyword(list);
        AddSpatialGrids(list);
    }

    void Validate(Validation& validation) override {
        if (validation.UpdateValues())
            validation.GenerateDefaultOutputPath(Output, Input);
        PopulateConfigKeywordDomain(validation, ConfigKeyword, Output);
        if (!validation.InternalValidate())
            return;
        // An empty output is passed over here, since there is no path to classify yet.
        if (const String& output = validation.Text(Output);
            !output.empty() && WorkspaceTypeOf(GPCatalogPath(output).Format()) == WorkspaceType::Folder)
            validation.SetBadParameter(
                Output, {301, Format("{} lies in a folder, and a raster catalog lies in a geodatabase.", output)});
        validation.PopulateOutputDataElement(Output, Input);
    }

    void Execute(Execution& run) override {
        const TableSource input = run.UpdateQueryFilterByAOI(run.DecodeFeatureLayer(Input));
        const RasterCatalog catalog(input.table);
        // Tested again because the path is read afresh here, and this throw comes before
        // GPCopyDeleteFeatures is reached.
        if (WorkspaceTypeOf(GPCatalogPath(run.Path(Output)).Format()) == WorkspaceType::Folder)
            throw Error(msg::NotGeodatabaseOfKind(Format("The folder of {}", run.Path(Output)),
                                                  "a raster catalog lies in a geodatabase"),
                        E_INVALIDARG);
        // A grid size that was not given is passed on as 0.
        GPCopyDeleteFeatures(
            run, input, Output, CopyMode::Features,
            {.configKeyword = run.Text(ConfigKeyword),
             .grid = {run.Double(Grid1).value_or(0), run.Double(Grid2).value_or(0), run.Double(Grid3).value_or(0)}});
    }
};

template struct ClassRecordOf<GPCopyRasterCatalogFeatures>;

}  // namespace kessaline
