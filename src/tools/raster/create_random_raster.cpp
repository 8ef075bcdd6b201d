/*
 * Fills a new one-band raster with random values of a chosen distribution. Validation proposes a
 * cell size, turns the distribution text into a pixel type and tests the output name against what
 * its format can store. Execution parses the same text again, works out the grid and hands both to
 * CreateRandomRaster. Both phases derive the extent, cell size and path through the same static
 * helpers, so what was validated is what gets written. The object itself keeps no state between
 * the phases.
 */
#include "host/data/raster/random_raster.h"
#include "server/tool_component.h"
#include "tools/raster/messages.h"
#include "tools/raster/raster_parameters.h"

namespace kessaline {

class GPCreateRandomRaster final : public ToolComponent<GPCreateRandomRaster> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPCreateRandomRaster",
        .classId = "C7868733-8245-4DE3-BDEA-DEE6F9058B83"_guid,
        .toolbox = Toolbox::DataManagement,
        .title = "Create Random Raster",
        .summary = "Makes a raster of one band whose cells hold random values of a distribution; the same "
                   "randomGenerator seed gives the same raster.",
    };

private:
    // In the order in which ParameterInfo registers the parameters. Values are looked up by these
    // numbers, so a parameter added or moved there must be added or moved here too.
    enum Index { OutPath, OutName, DistributionText, Extent, CellSize, OutRaster };

    /// Without an extent the raster covers 250 by 250 units, in 250 cells across its larger side.
    static constexpr WKSEnvelope c_defaultExtent{0, 0, 250, 250};
    static constexpr double c_cellsAcross = 250;

    void ParameterInfo(ParameterListBuilder& list) const override {
        list.Input("out_path", {2045, "Output Location"}, DataType::Composite({DataType::Workspace, DataType::Folder}))
            .DefaultEnvironment(GPEnvConstants::c_workspace);
        list.Input("out_name", {3126, "Raster Dataset Name with Extension"}, DataType::Text);
        list.Input("distribution", {5009, "Distribution"}, DataType::Text).Optional("UNIFORM 0.0 1.0");
        list.Input("raster_extent", {3124, "Output extent"}, DataType::Extent)
            .Optional()
            .DefaultEnvironment(GPEnvConstants::c_extent);
        list.Input("cellsize", {2086, "Cellsize"}, DataType::Double).Optional();
        list.Derived("out_raster_dataset", {2089, "Output Raster Dataset"}, DataType::RasterDataset);
    }

    static WKSEnvelope ExtentOf(const ParameterValues& values) {
        // The qualified name is needed because the enumerator Extent hides the type of the same
        // name inside this class.
        const std::optional<kessaline::Extent> extent = values.Get<kessaline::Extent>(Extent);
        return extent && !extent->envelope.IsEmpty() ? extent->envelope : c_defaultExtent;
    }

    // A given cell size wins. Otherwise the larger side is divided by 250 and rounded to two
    // decimals: the default extent gives 250 / 250 = 1, and one of 1000 by 400 gives 4.
    static double CellSizeOf(const ParameterValues& values) {
        const WKSEnvelope extent = ExtentOf(values);
        return values.Double(CellSize).value_or(
            std::round(std::max(extent.Width(), extent.Height()) / c_cellsAcross * 100) / 100);
    }

    static String OutputPath(const ParameterValues& values) {
        GPCatalogPath path(values.Path(OutPath));
        path.AppendFile(values.Text(OutName));
        return path.Text();
    }

    void Validate(Validation& validation) override {
        if (validation.UpdateValues() && !validation.IsAltered(CellSize) && !validation.Has(CellSize))
            validation.SetDefault(CellSize, NumberText(CellSizeOf(validation)));
        validation.InternalValidate();
        // The callback below fills this in as a side effect. The return on failure keeps the later
        // *type from reading an empty optional.
        std::optional<PixelType> type;
        if (!validation.Check(DistributionText, [&] {
                const Distribution distribution = Distribution::Parse(validation.Text(DistributionText));
                type = PixelTypeFor(distribution);
                if (!type)
                    throw Error(msg::NoPixelTypeHoldsDistribution(validation.Text(DistributionText)));
            }))
            return;
        // Written as a negated comparison so that NaN is refused along with 0 and negative sizes.
        if (validation.Double(CellSize) && !(*validation.Double(CellSize) > 0))
            validation.SetBadParameter(CellSize, msg::CellSizeNotPositive());
        if (!validation.Has(OutPath) || !validation.Has(OutName) || validation.HasError(OutPath))
            return;
        const String path = OutputPath(validation);
        const String extension = GPCatalogPath(path).GetExtension();
        const RasterFormat* format = RasterFormatOfPath(path);
        // A name without an extension passes on to the file name test. One with an extension needs
        // a known format that can store the pixel type.
        if (!extension.empty() && (!format || !format->StoredType(*type)))
            validation.SetBadParameter(OutName,
                                       msg::PixelTypeNotHeld(format ? format->title : extension, KeywordOf(*type)));
        else
            TestOutputRasterFileName(validation, OutName, path, 1);
        if (!validation.HasError(OutName))
            CheckNewRasterPath(validation, OutName, path);
        validation.Set(OutRaster, path);
    }

    void Execute(Execution& run) override {
        const String path = OutputPath(run);
        const Distribution distribution = Distribution::Parse(run.Text(DistributionText));
        const WKSEnvelope extent = ExtentOf(run);
        const double cellSize = CellSizeOf(run);
        if (!(cellSize > 0))
            throw Error(msg::CellSizeNotPositive(), E_INVALIDARG);
        // A partly covered cell counts as a whole one, so 2.5 gives 3. The small subtraction
        // absorbs rounding noise: a quotient of 3.0000000000000004 gives 3 columns, not 4.
        const double columns = std::ceil(extent.Width() / cellSize - 1e-9),
                     rows = std::ceil(extent.Height() / cellSize - 1e-9);
        // The counts stay doubles until they are known to fit, since converting an oversized
        // double to an integer is undefined.
        if (columns < 1 || rows < 1 || columns > std::numeric_limits<int32_t>::max() ||
            rows > std::numeric_limits<int32_t>::max())
            throw Error(Format("At a cell size of {} the raster would have {} by {} cells, which cannot be stored.",
                               NumberText(cellSize), NumberText(columns), NumberText(rows)),
                        E_INVALIDARG);
        // The environment's coordinate system goes before that of the extent; with neither, the
        // reference is a default one.
        const SpatialReference reference = run.GetEnvironment().OutputCoordinateSystem().value_or(
            run.Get<kessaline::Extent>(Extent).value_or(kessaline::Extent{}).reference);
        run.CheckOutput(path);
        run.CheckMayCommit();
        const RasterGrid grid = GridOver(extent, cellSize, run.GetEnvironment(), reference);
        // Without a randomGenerator setting the seed is 0, so two such runs start from the same
        // seed.
        CreateRandomRaster(path, grid, reference.Wkt(SpatialReference::WktDialect::Version1), distribution,
                           run.GetEnvironment().RandomSeed().value_or(0), run.Poller());
        run.Set(OutRaster, path);
    }
};

// This explicit instantiation emits the record's members for the tool in this translation unit.
template struct ClassRecordOf<GPCreateRandomRaster>;

}  // namespace kessaline
