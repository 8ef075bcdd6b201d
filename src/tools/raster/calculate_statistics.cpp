/*
 * Computes the statistics of a raster's bands, over the whole raster or within an area, and stores
 * them with it. Validate turns away map caches and settles the skip factors, and Execute can end
 * early when each band already has statistics. Otherwise the work goes through a
 * RasterChangeInPlace: a whole raster is computed and stored in one call, while an area is first
 * made into a coarser, clipped view whose results are stored separately. Publish has to come last,
 * and the path that finds no data in the area leaves without it.
 */
#include "host/data/raster/raster_statistics.h"
#include "host/geometry/set_operators.h"
#include "server/tool_component.h"
#include "tools/raster/messages.h"
#include "tools/raster/raster_parameters.h"

namespace kessaline {

class GPCalculateStatistics final : public ToolComponent<GPCalculateStatistics> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPCalculateStatistics",
        .classId = "26A39065-501D-458A-AE8C-14011A13053A"_guid,
        .toolbox = Toolbox::Raster,
        .title = "Calculate Statistics",
        .summary = "Computes the statistics and histogram of each band of a raster dataset and stores them with it.",
    };

private:
    enum Index { InRaster, SkipX, SkipY, IgnoreValues, SkipExisting, AreaOfInterest, OutRaster };

    void ParameterInfo(ParameterListBuilder& list) const override {
        list.Input("in_raster_dataset", {3901, "Input Raster Dataset"}, DataType::RasterDataset);
        list.Input("x_skip_factor", {2349, "Number of Columns to Skip"}, DataType::Long).Optional();
        list.Input("y_skip_factor", {2350, "Number of Rows to Skip"}, DataType::Long).Optional();
        list.Input("ignore_values", {2335, "Ignore Values"}, DataType::MultiValue(DataType::Long)).Optional();
        // Off unless chosen, so a plain run computes again what is already stored.
        list.Switch("skip_existing", {5761, "Skip Existing"}, "SKIP_EXISTING", "OVERWRITE", false);
        list.Input("area_of_interest", {5859, "Area of Interest"}, DataType::FeatureLayer).Optional();
        list.Derived("out_raster", {2089, "Output Raster Dataset"}, DataType::RasterDataset).SameAs(InRaster);
    }

    void Validate(Validation& validation) override {
        // The tests run from left to right: the raster is opened only once a path is given and
        // exists. A refused cache returns at once and leaves the skip factors as they are.
        if (validation.InternalValidate() && validation.Has(InRaster) && RasterExists(validation.Path(InRaster)) &&
            IsMapCache(OpenRasterParameter(validation, InRaster).Format()))
            return validation.SetBadParameter(InRaster, msg::CacheTarget());
        // The factors are tested here only when both are given; with either one empty, both go to
        // FillStatisticsParameters along with the ignored values.
        if (validation.Has(SkipX) && validation.Has(SkipY)) {
            for (const int skip : {int(SkipX), int(SkipY)}) {
                // A factor that yields no number counts as 1 and so passes this test.
                if (validation.Long(skip).value_or(1) < 1)
                    validation.SetBadParameter(skip, msg::SkipBelowOne());
            }
        } else {
            FillStatisticsParameters(validation, SkipX, SkipY, IgnoreValues);
        }
        // A GRID counts every cell: its skip factors are 1 and it ignores no values.
        if (validation.UpdateValues() && validation.IsAltered(InRaster) && RasterExists(validation.Path(InRaster))) {
            const bool grid = OpenRasterParameter(validation, InRaster).Format().keyword == "GRID";
            // Works in both directions: changing the input from a GRID to another format enables
            // the three parameters again.
            for (const int index : {int(SkipX), int(SkipY), int(IgnoreValues)})
                validation.EnableParameter(index, !grid);
            if (grid) {
                validation.Set(SkipX, "1");
                validation.Set(SkipY, "1");
                validation.Set(IgnoreValues, "");
            }
        }
    }

    void Execute(Execution& run) override {
        const RasterDataset dataset = OpenRasterParameter(run, InRaster);
        if (run.Boolean(SkipExisting)) {
            const std::unique_ptr<RasterStore> store = dataset.OpenStore();
            bool all = true;
            // One band without statistics is enough to compute all of them again: a raster with
            // three bands of which two have statistics is not skipped.
            for (int band = 0; band < dataset.BandCount(); ++band)
                all = all && store->GetStatistics(band).has_value();
            // Returns before the change in place is begun, so the dataset is only read.
            if (all)
                return run.Set(OutRaster, dataset.Path());
        }
        StatisticsOptions options{.skipX = run.Long(SkipX).value_or(1), .skipY = run.Long(SkipY).value_or(1)};
        // Repeats the test of Validate, which makes it only when both factors are given, and keeps
        // zero out of the divisions in AreaView.
        if (options.skipX < 1 || options.skipY < 1)
            throw Error(msg::SkipBelowOne(), E_INVALIDARG);
        // Text that is no number is passed over without a message.
        for (const String& text : run.Texts(IgnoreValues)) {
            if (const std::optional<double> value = ParseDouble(text))
                options.ignoreValues.push_back(*value);
        }
        // From here on the work is done on change.Target(), not on the dataset opened above, and
        // options.beside has to be set before either branch uses the options.
        RasterChangeInPlace change(dataset, true);
        options.beside = change.Beside();
        if (std::optional<Geometry> area = AreaOfInterestShape(run, dataset)) {
            const Raster view = AreaView(change.Target(), std::move(*area), options);
            const std::vector<BandSummary> summaries = ComputeViewStatistics(view, options, run.Poller());
            // An area that covers no cell with data leaves nothing to store, and the statistics that are there stay.
            if (std::ranges::none_of(summaries, [](const BandSummary& band) { return band.statistics.has_value(); })) {
                run.Warn(Format("The area of interest {} covers no cell with data of {}, so no statistics were "
                                "computed, and those that it has are kept. Choose an area that overlaps the raster.",
                                run.Text(AreaOfInterest), run.Text(InRaster)));
                return run.Set(OutRaster, dataset.Path());
            }
            // The area's statistics are computed before this check and stored after it, so a long
            // computation does not lie between the check and the storing.
            run.CheckMayCommit();
            StoreStatistics(change.Target(), summaries, options.beside);
        } else {
            // Computing and storing are one call here, so the check has to come before both.
            run.CheckMayCommit();
            CalculateStatistics(change.Target(), options, run.Poller());
        }
        change.Publish(run);
        run.Set(OutRaster, dataset.Path());
    }

    /// The union of the area's shapes, in the raster's system; none where no area is given or it has no features,
    /// and then the whole raster counts.
    static std::optional<Geometry> AreaOfInterestShape(Execution& run, const RasterDataset& dataset) {
        // No value means the whole raster, whereas an empty polygon, returned further down, means
        // no cell at all. The two must not be confused.
        if (!run.Has(AreaOfInterest))
            return std::nullopt;
        const FeatureSource features = FeaturesOverRaster(run, AreaOfInterest, dataset.GetSpatialReference());
        std::vector<Geometry> shapes;
        for (const Row& row : run.Read(features.OnlyShapes())) {
            if (!row.shape.IsEmpty())
                shapes.push_back(row.shape);
        }
        // Tested before the shape type, so a point layer without shapes counts the whole raster,
        // while one with a point counts no cell and ends in the warning of Execute.
        if (shapes.empty())
            return std::nullopt;
        // Only an area holds cells: the union of points or lines leaves none to count.
        if (features.ShapeType() != GeometryType::Polygon)
            return Geometry(GeometryType::Polygon);
        // Merges the shapes into the single geometry that AreaView takes, so ground under two
        // overlapping shapes belongs to one area.
        return Union(shapes);
    }

    /// The raster on a grid coarser by the skip factors, over the same extent, cut to the area.
    static Raster AreaView(const RasterDataset& dataset, Geometry area, const StatisticsOptions& options) {
        Raster view(dataset);
        const RasterGrid own = view.Grid();
        // The division rounds down and the result is kept at 1 or more: 1000 columns with a factor
        // of 3 give 333, and 5 columns with a factor of 10 give 1, not 0.
        const int64_t columns = std::max<int64_t>(1, own.columns / options.skipX);
        const int64_t rows = std::max<int64_t>(1, own.rows / options.skipY);
        // The cell size comes from the extent and the new count, not from the factor. With 1000
        // columns cut to 333, a cell is about 3.003 old cells wide, and the view still ends
        // exactly at the raster's right edge.
        view.SetGrid({columns, rows, own.left, own.top, (own.Right() - own.left) / static_cast<double>(columns),
                      (own.top - own.Bottom()) / static_cast<double>(rows)});
        const WKSEnvelope envelope = area.Envelope();
        // An area that is empty or lies beside the raster gets a grid of no columns and rows
        // instead of a clip area.
        if (envelope.IsEmpty() || !envelope.Intersects(own.Extent()))
            view.SetGrid({0, 0, own.left, own.top, own.cellWidth, own.cellHeight});
        else
            view.SetClipArea(envelope, std::nullopt);
        // The clip area above only bounds the view by a rectangle; the shape then decides which
        // cells inside it belong to the area.
        view.SetClipShape(std::make_shared<PointLocator>(area));
        return view;
    }
};

template struct ClassRecordOf<GPCalculateStatistics>;

}  // namespace kessaline
