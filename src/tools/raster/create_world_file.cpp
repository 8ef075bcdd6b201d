/*
 * Writes the world file of an existing raster and passes the raster's own path on as the output.
 * HasWorldFile decides which rasters qualify, and validation and execution both ask it, so they
 * refuse the same ones.
 */
#include "host/data/raster/raster_tables.h"
#include "server/tool_component.h"
#include "tools/raster/messages.h"
#include "tools/raster/raster_parameters.h"

namespace kessaline {

class GPCreateWorldFile final : public ToolComponent<GPCreateWorldFile> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPCreateWorldFile",
        .classId = "BAB12840-EEE7-403F-8F8D-F1185D92402A"_guid,
        .toolbox = Toolbox::DataManagement,
        .title = "Create World File",
        .summary = "Writes the world file of a raster in a folder: its cell size and the place of its upper left cell.",
    };

private:
    enum Index { InRaster, OutRaster };

    void ParameterInfo(ParameterListBuilder& list) const override {
        list.Input("in_raster_dataset", {3901, "Input Raster Dataset"}, DataType::RasterDataset);
        list.Derived("out_raster_dataset", {2089, "Output Raster Dataset"}, DataType::RasterDataset).SameAs(InRaster);
    }

    // Both conditions must hold: the raster lies in a workspace of format Shp, and it is not a
    // grid.
    static bool HasWorldFile(const RasterDataset& dataset) {
        return dataset.Location().workspaceFormat == DataFormat::Shp && !dataset.Format().IsGrid();
    }

    void Validate(Validation& validation) override {
        // The raster is opened only once InternalValidate has passed, since short-circuiting skips
        // the rest otherwise.
        if (validation.InternalValidate() && !HasWorldFile(OpenRasterParameter(validation, InRaster)))
            validation.SetBadParameter(InRaster, msg::NoWorldFile(validation.Path(InRaster)));
    }

    void Execute(Execution& run) override {
        const RasterDataset input = OpenRasterParameter(run, InRaster);
        // Tested again on the dataset opened here, because the raster may have changed since
        // validation.
        if (!HasWorldFile(input))
            throw Error(msg::NoWorldFile(input.Path()), E_INVALIDARG);
        // Comes before the first write.
        run.CheckMayCommit();
        WriteWorldFile(input);
        run.Set(OutRaster, input.Path());
    }
};

template struct ClassRecordOf<GPCreateWorldFile>;

}  // namespace kessaline
