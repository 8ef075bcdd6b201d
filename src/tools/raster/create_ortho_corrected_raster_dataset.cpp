/*
 * Corrects one image for terrain and writes the result as a new raster dataset. Validation enables
 * either the constant elevation or the DEM group of parameters, and execution gathers the matching
 * group into one settings object. The corrected raster then takes its resampling, environment and
 * NoData settings before it is saved. Mosaic datasets are refused in both phases, and an image
 * without a sensor model is refused in execution.
 */
#include "host/data/catalog.h"
#include "host/data/raster/ortho.h"
#include "server/tool_component.h"
#include "tools/raster/messages.h"
#include "tools/raster/raster_parameters.h"

namespace kessaline {

class GPCreateOrthoCorrectedRasterDs final : public ToolComponent<GPCreateOrthoCorrectedRasterDs> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPCreateOrthoCorrectedRasterDs",
        .classId = "3653A2CB-0647-4CA1-9DB9-7021CD882965"_guid,
        .toolbox = Toolbox::DataManagement,
        .title = "Create Ortho Corrected Raster Dataset",
        .summary = "Writes an image ortho-corrected through its rational polynomial coefficients or its frame camera, "
                   "over a constant elevation or a DEM with a Z factor, an offset and the geoid, into a new raster "
                   "dataset.",
    };

private:
    // Each value is the position of a parameter in ParameterInfo, so both lists change together.
    enum Index { InRaster, OutRaster, OrthoType, ConstantElevation, Dem, ZFactor, ZOffset, Geoid };

    void ParameterInfo(ParameterListBuilder& list) const override {
        list.Input("in_raster", {3147, "Input Raster"}, DataType::RasterLayer);
        list.Output("out_raster_dataset", {2089, "Output Raster Dataset"}, DataType::RasterDataset);
        list.Input("Ortho_type", {3933, "Orthorectification Type"}, DataType::Text).Keywords("CONSTANT_ELEVATION,DEM");
        // This parameter and the five after it start disabled, and Validate enables those that
        // belong to the type once one is chosen.
        list.Input("constant_elevation", {3934, "Constant Elevation (Meters)"}, DataType::Double).Disabled();
        list.Input("in_DEM_raster", {3935, "DEM Raster"}, RasterInputType()).Optional().Disabled();
        list.Input("ZFactor", {3936, "Z Factor"}, DataType::Double).Optional("1").Disabled();
        list.Input("ZOffset", {3937, "Z Offset"}, DataType::Double).Optional("0").Disabled();
        list.Switch("Geoid", {3938, "Geoid"}, "GEOID", "NONE", false).Disabled();
    }

    // A path that cannot be described counts as no mosaic dataset, so an error here does not end
    // validation. Such a path is left for the later opening of the raster to deal with.
    static bool IsMosaicDataset(const String& path) {
        try {
            const std::optional<DataElement> element = Describe(path);
            return element && element->Is(DatasetKind::MosaicDataset);
        } catch (const Error&) {
            return false;
        }
    }

    void Validate(Validation& validation) override {
        if (validation.Has(InRaster) && IsMosaicDataset(validation.Text(InRaster)))
            validation.SetBadParameter(InRaster, msg::MosaicDatasetRefused());
        if (validation.UpdateValues())
            validation.GenerateDefaultOutputPath(OutRaster, InRaster);
        // Another type, or none, leaves the parameters as they were.
        const String& type = validation.Text(OrthoType);
        // The two groups exclude each other: with DEM the constant is disabled and the other four
        // are enabled, and with CONSTANT_ELEVATION it is the reverse.
        if (EqualsNoCase(type, "CONSTANT_ELEVATION") || EqualsNoCase(type, "DEM")) {
            const bool constant = EqualsNoCase(type, "CONSTANT_ELEVATION");
            validation.EnableParameter(ConstantElevation, constant);
            for (const int parameter : {Dem, ZFactor, ZOffset, Geoid})
                validation.EnableParameter(parameter, !constant);
        }
        if (!validation.InternalValidate())
            return;
        TestOutputRasterFileName(validation, OutRaster, InRaster);
    }

    /// The input's bands and cells.
    std::optional<RasterCells> OutputCells(const Validation& validation, int parameter) const override {
        return CellsOfInputAt(validation, parameter, OutRaster, InRaster);
    }

    void Execute(Execution& run) override {
        // Comes before the raster is opened, so that a mosaic dataset gets its own message and
        // error code.
        if (IsMosaicDataset(run.Text(InRaster)))
            throw Error(msg::MosaicDatasetRefused(), msg::c_mosaicDatasetRefused);
        const RasterDataset image = OpenRasterParameter(run, InRaster);
        const String& output = run.Path(OutRaster);
        run.CheckOutput(output);
        ElevationSettings elevation;
        // Only the group that belongs to the type is read; values left over in the disabled group
        // have no effect. Every type other than CONSTANT_ELEVATION takes the second branch.
        if (EqualsNoCase(run.Text(OrthoType), "CONSTANT_ELEVATION")) {
            elevation.constant = run.Double(ConstantElevation).value_or(0);
        } else {
            // Without a DEM the member stays unset, while factor, offset and geoid are still
            // filled in. The fallbacks of 1 and 0 match the defaults declared in ParameterInfo.
            if (run.Has(Dem))
                elevation.dem = OpenRasterParameter(run, Dem);
            elevation.zFactor = run.Double(ZFactor).value_or(1);
            elevation.zOffset = run.Double(ZOffset).value_or(0);
            elevation.geoid = run.Boolean(Geoid);
        }
        // Asked first, so that an image with no model fails before any correction is tried. A
        // failure during the correction itself reports the same message through OnFailure.
        if (!HasSensorModel(image))
            throw Error(msg::NotOrthoCorrected(image.Path()), E_FAIL);
        Raster raster = OnFailure(msg::NotOrthoCorrected(image.Path()), [&] {
            // An empty reference is the fallback when the environment names no output system.
            return Orthorectified(image, elevation, OutputSystemOr(run.GetEnvironment(), SpatialReference()));
        });
        raster.SetResampling(Resampling::Bilinear);
        ApplyRasterEnvironment(raster, run);
        raster.NeedNoData();
        RasterWriteOptions options{.statistics = true};
        ApplyWriteEnvironment(run, options);
        // The last step before the write, after the correction has been set up and the settings
        // applied.
        run.CheckMayCommit();
        SaveRaster(raster, output, options, run.Poller());
    }
};

template struct ClassRecordOf<GPCreateOrthoCorrectedRasterDs>;

}  // namespace kessaline
