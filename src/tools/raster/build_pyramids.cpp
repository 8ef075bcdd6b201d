#include "host/data/raster/raster_statistics.h"
#include "server/tool_component.h"
#include "tools/raster/messages.h"
#include "tools/raster/raster_parameters.h"

namespace kessaline {

class GPBuildPyramids final : public ToolComponent<GPBuildPyramids> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPBuildPyramids",
        .classId = "CA1FB5E3-C6F3-4A35-A22A-6CA075CDDAEC"_guid,
        .toolbox = Toolbox::Raster,
        .title = "Build Pyramids",
        .summary = "Adds reduced-resolution copies of a raster dataset beside it, which speed up drawing.",
    };

private:
    enum Index { InRaster, Levels, SkipFirst, Resample, Compression, Quality, SkipExisting, OutRaster };

    /// Smaller rasters draw quickly enough without them.
    static constexpr int64_t c_smallestSide = 1024;
    /// A level count at or beyond this asks for all levels.
    static constexpr int c_allLevels = 42;

    void ParameterInfo(ParameterListBuilder& list) const override {
        list.Input("in_raster_dataset", {3901, "Input Raster Dataset"},
                   DataType::Composite({DataType::RasterLayer, DataType::RasterDataset}));
        list.Input("pyramid_level", {31006, "Pyramid levels"}, DataType::Long).Optional();
        list.Switch("SKIP_FIRST", {31007, "Skip first level"}, "SKIP_FIRST", "NONE", false);
        list.Input("resample_technique", {31008, "Pyramid resampling technique"}, DataType::Text)
            .Optional("NEAREST")
            .Keywords("NEAREST,BILINEAR,CUBIC");
        list.Input("compression_type", {31009, "Pyramid compression type"}, DataType::Text)
            .Optional("DEFAULT")
            .Keywords("DEFAULT,JPEG,LZ77,NONE,JPEG_YCbCr");
        list.Input("compression_quality", {31010, "Compression quality (1-100)"}, DataType::Long).Optional("75");
        list.Switch("skip_existing", {5761, "Skip Existing"}, "SKIP_EXISTING", "OVERWRITE", false);
        list.Derived("out_raster", {2089, "Output Raster Dataset"}, DataType::RasterDataset).SameAs(InRaster);
    }

    void Validate(Validation& validation) override {
        FillPyramidParameters(validation, {Levels, SkipFirst, Resample, Compression, Quality});
        std::optional<RasterDataset> input;
        if (validation.Has(InRaster) && RasterExists(validation.Path(InRaster)))
            input = OpenRasterParameter(validation, InRaster);
        // JPEG with YCbCr serves three bands of bytes only.
        validation.SetDomain(Compression,
                             Domain::Keywords(input && input->BandCount() == 3 && BitsOf(input->GetPixelType()) == 8
                                                  ? "DEFAULT,JPEG,LZ77,NONE,JPEG_YCbCr"
                                                  : "DEFAULT,JPEG,LZ77,NONE"));
        const String compression = ToUpper(validation.Text(Compression));
        if (!validation.InternalValidate())
            return;
        if (input && IsMapCache(input->Format()))
            return validation.SetBadParameter(InRaster, msg::CacheTarget());
        const String extension = GPCatalogPath(validation.Path(InRaster)).GetExtension();
        if (EqualsNoCase(extension, "ecw") || EqualsNoCase(extension, "sid"))
            validation.SetBadParameter(InRaster, msg::EcwOrMrSid(validation.Path(InRaster)));
        if (input && validation.Long(Levels).value_or(1) != 0 && JpegApplies(compression, *input))
            CheckJpegDepth(validation, input->GetPixelType());
    }

    /// Whether the depth of the cells limits JPEG: asked for, or the DEFAULT of a dataset whose own cells are
    /// compressed so.
    static bool JpegApplies(StringView compression, const RasterDataset& dataset) {
        if (EqualsNoCase(compression, "JPEG"))
            return true;
        if (!EqualsNoCase(compression, "DEFAULT") && !compression.empty())
            return false;
        const String& own = dataset.Shape().compression;
        return EqualsNoCase(own, "JPEG") || EqualsNoCase(own, "JPEG2000") || EqualsNoCase(own, "JFIF") ||
               EqualsNoCase(own, "YCbCr JPEG");
    }

    static void CheckJpegDepth(Validation& validation, PixelType type) {
        if (BitsOf(type) > 16 || IsFloatingPoint(type))
            validation.SetBadParameter(Compression, msg::JpegCannotHold("cells of more than 16 bits",
                                                                        "Choose another compression for this raster."));
        else if (BitsOf(type) == 16)
            validation.SetWarningParameter(Compression, msg::JpegLosesBits());
    }

    void Execute(Execution& run) override {
        const RasterDataset dataset = OpenRasterParameter(run, InRaster);
        run.Set(OutRaster, dataset.Path());
        const RasterGrid& grid = dataset.Grid();
        if (grid.columns < c_smallestSide && grid.rows < c_smallestSide)
            return run.Warn(msg::TooSmallForPyramids(dataset.Path()));
        if (run.Boolean(SkipExisting) && dataset.Shape().overviews > 0)
            return;
        const int asked = run.Long(Levels).value_or(-1);
        PyramidOptions options{.levels = asked < 0 || asked >= c_allLevels ? -1 : asked,
                               .resampling = ResamplingOfKeyword(run.Text(Resample)).value_or(Resampling::Nearest),
                               .compression = run.Text(Compression).empty() ? "DEFAULT" : run.Text(Compression),
                               .quality = run.Long(Quality).value_or(75),
                               .skipFirst = run.Boolean(SkipFirst)};
        const String compression = ToUpper(options.compression);
        const PixelType type = dataset.GetPixelType();
        if (compression == "JPEG_YCBCR" && (dataset.BandCount() != 3 || BitsOf(type) != 8))
            options.compression = "JPEG";
        // JPEG_YCbCr that falls back to JPEG is held to it too.
        if (options.levels != 0 && (JpegApplies(options.compression, dataset) || compression == "JPEG_YCBCR")) {
            if (BitsOf(type) > 16 || IsFloatingPoint(type))
                throw Error(
                    msg::JpegCannotHold("cells of more than 16 bits", "Choose another compression for this raster."),
                    E_INVALIDARG);
            if (BitsOf(type) == 16) {
                run.Warn(msg::JpegLosesBits());
                // Asked for, JPEG gives way to LZ77; the DEFAULT of such a dataset is not JPEG.
                if (!EqualsNoCase(options.compression, "DEFAULT"))
                    options.compression = "LZ77";
            }
        }
        if (options.levels == 0)
            return;
        run.CheckMayCommit();
        // A database changes them in one transaction of its own.
        if (dataset.Location().workspaceFormat == DataFormat::Database)
            return BuildPyramids(dataset, options, run.Poller());
        // Built beside a copy, they replace the old ones whole; a .tif keeps them in a file beside it, so it is
        // linked rather than copied, unless it keeps them, or a mask, within it, or is a cloud-optimised GeoTIFF,
        // which is copied whole and checked first for room on its disk, and a GeoPackage's raster takes the
        // tables of a draft of the file. Another run that changes the raster meanwhile is waited for, and what it
        // left is read anew.
        const DatasetLock lock = dataset.AwaitLockForEdit();
        RasterStaging staging;
        options.within = BuildsPyramidsWithin(dataset);
        if (options.within)
            RequireRoomForPyramidsWithin(dataset);
        const auto change = dataset.Format().driver == "GTiff" && !options.within ? RasterStaging::Change::Sidecars
                                                                                  : RasterStaging::Change::Files;
        BuildPyramids(staging.Stage(RasterDataset::Open(dataset.Path()), change), options, run.Poller());
        run.CheckMayCommit();
        staging.Publish();
    }
};

template struct ClassRecordOf<GPBuildPyramids>;

}  // namespace kessaline
