/*
 * Builds a table of cell values and counts for a raster with one band of whole numbers, and gives
 * the path of that same raster as the output. Validation and execution make the same test of band
 * count and pixel type, the first marking the parameter and the second throwing. An existing table
 * is rebuilt only on request.
 */
#include "host/data/raster/raster_tables.h"
#include "server/tool_component.h"
#include "tools/raster/messages.h"
#include "tools/raster/raster_parameters.h"

namespace kessaline {

class GPAddAttributeTable final : public ToolComponent<GPAddAttributeTable> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPAddAttributeTable",
        .classId = "390CEF6F-278C-40A5-BD15-C1BDB658E793"_guid,
        .toolbox = Toolbox::DataManagement,
        .title = "Add Attribute Table",
        .summary = "Gives a raster of whole numbers a table of its values and how many cells hold each.",
    };

private:
    enum Index { InRaster, Overwrite, OutRaster };

    void ParameterInfo(ParameterListBuilder& list) const override {
        list.Input("in_raster", {3147, "Input Raster"}, DataType::RasterLayer);
        list.Switch("overwrite", {3793, "Overwrite"}, "Overwrite", "NONE", false);
        list.Derived("out_raster", {3149, "Output Raster"}, DataType::RasterLayer).SameAs(InRaster);
    }

    void Validate(Validation& validation) override {
        if (!validation.InternalValidate())
            return;
        const RasterDataset input = OpenRasterParameter(validation, InRaster);
        if (input.BandCount() != 1 || IsFloatingPoint(input.GetPixelType()))
            validation.SetBadParameter(InRaster, msg::NotOneBandOfWholeNumbers(input.Path()));
    }

    void Execute(Execution& run) override {
        const RasterDataset input = OpenRasterParameter(run, InRaster);
        if (input.BandCount() != 1 || IsFloatingPoint(input.GetPixelType()))
            throw Error(msg::NotOneBandOfWholeNumbers(input.Path()), E_INVALIDARG);
        run.CheckMayCommit();
        // Without the overwrite switch, a raster that already has a table is left as it is, and
        // the tool still succeeds.
        if (run.Boolean(Overwrite) || !input.OpenStore()->GetAttributeTable(0)) {
            // The table is built on the target of the change and published afterwards, so an
            // exception while building skips the publishing.
            RasterChangeInPlace change(input);
            BuildAttributeTable(change.Target(), true, run.Poller());
            change.Publish(run);
        }
        // Set in both cases, whether or not a table was built.
        run.Set(OutRaster, input.Path());
    }
};

template struct ClassRecordOf<GPAddAttributeTable>;

}  // namespace kessaline
