/*
 * Writes a table of the paths that items name, taken from a mosaic dataset or from an unmanaged
 * raster catalog. Execute handles a mosaic dataset first and returns; any other input is decoded
 * as a table view and wrapped as a catalog. Each branch turns away the input it cannot serve, a
 * referenced mosaic dataset or a managed catalog, before it checks the output and starts the
 * export.
 */
#include "host/data/mosaic/mosaic_items.h"
#include "host/data/raster/raster_catalog.h"
#include "server/image_tool.h"
#include "tools/raster/messages.h"
#include "tools/raster/raster_parameters.h"

namespace kessaline {

class GPExportRasterCatalogPaths final : public ToolComponent<GPExportRasterCatalogPaths> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPExportRasterCatalogPaths",
        .classId = "C94F48FA-7898-40A0-88E4-B1CC76A6905F"_guid,
        .toolbox = Toolbox::DataManagement,
        .title = "Export Raster Catalog Paths",
        .summary = "Writes a table of the paths that the items of an unmanaged raster catalog or a mosaic dataset "
                   "name: all of them, or only those whose raster cannot be read.",
    };

private:
    enum Index { Input, Mode, Output };

    void ParameterInfo(ParameterListBuilder& list) const override {
        list.Input("in_raster_catalog", {246, "Input Data"},
                   DataType::Composite({DataType::RasterCatalogLayer, DataType::MosaicDataset}));
        list.Input("export_mode", {2266, "Export Mode"}, DataType::Text).Keywords("ALL,BROKEN").Default("BROKEN");
        list.Output("out_table", {2753, "Output Table"}, DataType::Table);
    }

    void Validate(Validation& validation) override {
        if (!validation.InternalValidate() || !validation.Has(Input))
            return;
        CheckItemPathsParameter(validation, Input, msg::ManagedCatalog());
    }

    void Execute(Execution& run) override {
        // Any mode other than BROKEN, in whatever case it is typed, exports all paths.
        const bool brokenOnly = EqualsNoCase(run.Text(Mode), "BROKEN");
        if (IsMosaicDataset(run.Path(Input))) {
            const MosaicDataset mosaic = MosaicDataset::Open(run.Path(Input));
            if (mosaic.IsReferenced())
                throw Error(msg::MosaicIsReferenced(mosaic.Path()), E_INVALIDARG);
            const String& output = run.Path(Output);
            run.CheckOutput(output);
            OnFailureLedBy("Failed to export paths.",
                           [&] { ExportPaths(mosaic, {.caches = false, .brokenOnly = brokenOnly}, output, {}); });
            return;
        }
        // The view's filter is handed on to the export along with the catalog, because the catalog
        // is built from the table alone and does not carry the filter.
        const TableSource input = run.DecodeTableView(Input);
        const RasterCatalog catalog(input.table);
        if (catalog.IsManaged())
            throw Error(msg::ManagedCatalog(), E_INVALIDARG);
        const String& output = run.Path(Output);
        run.CheckOutput(output);
        OnFailureLedBy("Failed to export paths.",
                       [&] { ExportCatalogPaths(catalog, input.filter, brokenOnly, output, run.Poller()); });
    }
};

template struct ClassRecordOf<GPExportRasterCatalogPaths>;

}  // namespace kessaline
