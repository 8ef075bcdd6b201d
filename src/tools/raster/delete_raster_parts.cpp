/*
 * Provides two tools that each remove one part of a raster: its attribute table or its colormap. A
 * RemovedPart bundles the test, the removal and the message for a missing part, and RemovalTool
 * takes one as a template argument and supplies the parameters and both phases. The concrete
 * classes add nothing but their ToolInfo.
 */
#include "host/data/raster/raster_tables.h"
#include "server/tool_component.h"
#include "tools/raster/messages.h"
#include "tools/raster/raster_parameters.h"

namespace kessaline {
namespace {

/// What one of the two tools removes from the first band of a raster.
struct RemovedPart {
    // A reference, so the message must outlive the struct; the ones used below are named in msg.
    const MessageTemplate<1>& missing;
    // Plain function pointers, which lambdas without captures convert to. This keeps the struct
    // usable in constant expressions.
    bool (*has)(RasterStore& store);
    void (*remove)(const RasterDataset& dataset);
};

// Bands count from 0, so this looks at the first one.
constexpr RemovedPart c_attributeTable{msg::NoAttributeTable,
                                       [](RasterStore& store) { return store.GetAttributeTable(0).has_value(); },
                                       DeleteAttributeTable};
// There is no separate delete call here: setting an empty colormap is the removal.
constexpr RemovedPart c_colormap{msg::NoColormap, [](RasterStore& store) { return HasColormap(store, 0); },
                                 [](const RasterDataset& dataset) { SetColormap(dataset, {}); }};

/// The two share their parameters and differ in the part that they remove.
template <class Tool, const RemovedPart& c_part>
class RemovalTool : public ToolComponent<Tool> {
private:
    enum Index { InRaster, OutRaster };

    void ParameterInfo(ParameterListBuilder& list) const override {
        list.Input("in_raster", {3147, "Input Raster"}, DataType::RasterLayer);
        list.Derived("out_raster", {3149, "Output Raster"}, DataType::RasterLayer).SameAs(InRaster);
    }

    void Validate(Validation& validation) override {
        if (!validation.InternalValidate())
            return;
        const RasterDataset input = OpenRasterParameter(validation, InRaster);
        // A raster without the part is an error on the input, not a silent success.
        if (!c_part.has(*input.OpenStore()))
            validation.SetBadParameter(InRaster, c_part.missing(input.Path()));
    }

    void Execute(Execution& run) override {
        const RasterDataset input = OpenRasterParameter(run, InRaster);
        // The pointer that OpenStore returns is a temporary that ends with this condition, so
        // Execute itself holds no store when the change begins.
        if (!c_part.has(*input.OpenStore()))
            throw Error(c_part.missing(input.Path()), E_INVALIDARG);
        run.CheckMayCommit();
        // The removal works on the target that the change supplies, not on the input directly, and
        // Publish must follow it. An error in the removal skips Publish and the output.
        RasterChangeInPlace change(input);
        c_part.remove(change.Target());
        change.Publish(run);
        run.Set(OutRaster, input.Path());
    }
};

}  // namespace

class GPDropAttributeTable final : public RemovalTool<GPDropAttributeTable, c_attributeTable> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPDropAttributeTable",
        .classId = "E288872F-1BB4-49B7-9ECF-2958A201CB28"_guid,
        .toolbox = Toolbox::DataManagement,
        .title = "Delete Raster Attribute Table",
        .summary = "Removes the attribute table of a raster dataset.",
    };
};

class GPDeletecolormap final : public RemovalTool<GPDeletecolormap, c_colormap> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPDeletecolormap",
        .classId = "914AA868-6A9E-4A8A-B39A-E8847181E6E7"_guid,
        .toolbox = Toolbox::DataManagement,
        .title = "Delete Colormap",
        .summary = "Removes the colormap of a raster dataset, so that its cells are drawn by their values.",
    };
};

template struct ClassRecordOf<GPDropAttributeTable>;
// Each tool needs its own instantiation; the shared base template does not bring one.
template struct ClassRecordOf<GPDeletecolormap>;

}  // namespace kessaline
