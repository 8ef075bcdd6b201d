/*
 * Merges the rasters of a folder tree into a raster dataset that already exists. A shared walk
 * gathers and opens the rasters, once during validation to count them and again at execution to
 * use them. Execution drops the target from that list, turns colormapped bands into colour where
 * asked, and checks band counts before it hands everything to the mosaic step in one call. The
 * output parameter is just the target's path again, so later tools can follow on from the changed
 * dataset.
 */
#include "host/data/raster/raster_catalog.h"
#include "server/raster_mosaic.h"
#include "server/tool_component.h"
#include "tools/raster/messages.h"
#include "tools/raster/raster_parameters.h"

namespace kessaline {
namespace {

/// The rasters of a workspace, then those of the folders below it, as every walk of a folder tree takes them.
void CollectWorkspaceRasters(const String& workspace, bool subfolders, std::vector<RasterDataset>& rasters) {
    // Nothing is caught here, so an error thrown for one raster ends the walk. Validate runs it
    // inside Check, against the workspace parameter, while in Execute the error leaves the tool
    // before the mosaic starts.
    for (const String& path : RastersInTree(workspace, subfolders))
        rasters.push_back(RasterDataset::Open(path));
}

}  // namespace

class GPLoadWsToRasterDs final : public ToolComponent<GPLoadWsToRasterDs> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPLoadWsToRasterDs",
        .classId = "33F068C8-776E-4074-818F-D7959A68A387"_guid,
        .toolbox = Toolbox::DataManagement,
        .title = "Workspace To Raster Dataset",
        .summary = "Mosaics every raster of a folder or geodatabase, and of the folders below it if asked, into an "
                   "existing raster dataset, which grows to cover them.",
    };

private:
    // Positions of the parameters in the order ParameterInfo adds them. The three Add helpers
    // there account for MosaicType to MatchingMethod, so a change in what they add shifts the
    // later entries.
    enum Index {
        InWorkspace,
        Target,
        IncludeSubdirectories,
        MosaicType,
        ColormapModeKeyword,
        BackgroundValue,
        NoDataValue,
        OneBitToEightBit,
        Tolerance,
        MatchingMethod,
        ColormapToRgb,
        Output
    };

    void ParameterInfo(ParameterListBuilder& list) const override {
        list.Input("in_workspace", {2021, "Input Workspace"}, DataType::Workspace);
        list.Input("in_raster_dataset", {2292, "Target Raster Dataset"}, DataType::RasterDataset);
        list.Switch("include_subdirectories", {3791, "Include Sub-directories"}, "INCLUDE_SUBDIRECTORIES", "NONE",
                    false);
        AddMosaicModes(list);
        AddMosaicSettings(list);
        AddColourMatching(list);
        list.Switch("colormap_to_RGB", {3740, "Colormap to RGB"}, "ColormapToRGB", "NONE", false);
        list.Derived("out_raster_dataset", {2089, "Output Raster Dataset"}, DataType::RasterDataset).SameAs(Target);
    }

    void Validate(Validation& validation) override {
        if (!validation.InternalValidate())
            return;
        if (validation.Has(Target) && IsMapCache(OpenRasterParameter(validation, Target).Format()))
            validation.SetBadParameter(Target, msg::CacheTarget());
        CheckMosaicTolerance(validation, Tolerance);
        // The walk opens each raster it finds, so it is repeated only when the workspace or the
        // subfolder switch was altered, not for a change to some other parameter.
        if ((validation.IsAltered(InWorkspace) || validation.IsAltered(IncludeSubdirectories)) &&
            validation.Has(InWorkspace)) {
            std::vector<RasterDataset> rasters;
            validation.Check(InWorkspace, [&] {
                CollectWorkspaceRasters(validation.Path(InWorkspace), validation.Boolean(IncludeSubdirectories),
                                        rasters);
            });
            LimitColourMatching(validation, MatchingMethod, rasters.size());
        }
    }

    /// The target's own bands and cells, which the mosaic keeps.
    std::optional<RasterCells> OutputCells(const Validation& validation, int parameter) const override {
        return CellsOfInputAt(validation, parameter, Output, Target);
    }

    void Execute(Execution& run) override {
        const RasterDataset target = OpenRasterParameter(run, Target);
        std::vector<RasterDataset> inputs;
        CollectWorkspaceRasters(run.Path(InWorkspace), run.Boolean(IncludeSubdirectories), inputs);
        // The target is no input of its own.
        std::erase_if(inputs, [&](const RasterDataset& input) { return input.Path() == target.Path(); });
        std::vector<Raster> rasters;
        for (const RasterDataset& input : inputs) {
            // The reference stays good only until the next emplace_back, which may move the
            // vector's storage; it is used within this one pass.
            Raster& raster = rasters.emplace_back(input);
            // A band of colour indexes comes in as the red, green and blue of its colormap.
            if (run.Boolean(ColormapToRgb) && input.BandCount() == 1) {
                // A single band without a colormap, or with an empty one, stays as it is and must
                // then match a one-band target.
                if (const auto colormap = input.OpenStore()->GetColormap(0); colormap && !colormap->empty())
                    raster = Raster::ColormapToRgb(raster, *colormap);
            }
            // Compared after the colormap step: an indexed raster turned into red, green and blue
            // fits a three-band target, but with the switch off it is one band and is refused. The
            // loop ends before MosaicInto is called, so one misfit stops the run with the target
            // untouched.
            if (raster.BandCount() != target.BandCount())
                throw Error(msg::BandCountsDiffer(input.Path()), E_INVALIDARG);
        }
        MosaicInto(run, target, std::move(rasters),
                   {.op = run.Text(MosaicType),
                    .colormap = run.Text(ColormapModeKeyword),
                    .background = run.Double(BackgroundValue),
                    .noData = run.Double(NoDataValue),
                    .oneBitToEightBit = run.Boolean(OneBitToEightBit),
                    .tolerance = run.Double(Tolerance).value_or(0),
                    .matching = run.Text(MatchingMethod)});
        run.Set(Output, target.Path());
    }
};

template struct ClassRecordOf<GPLoadWsToRasterDs>;

}  // namespace kessaline
