#include "server/tool_component.h"
#include "tools/raster/messages.h"
#include "tools/raster/raster_parameters.h"

namespace kessaline {

class GPClipRaster final : public ToolComponent<GPClipRaster> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPClipRaster",
        .classId = "26C4B68D-4E0F-470E-9ADE-501381018840"_guid,
        .toolbox = Toolbox::Raster,
        .title = "Clip Raster",
        .summary = "Cuts a rectangle, given or taken from a template, out of a raster and writes it as a new raster "
                   "dataset.",
    };

private:
    enum Index { InRaster, Rectangle, OutRaster, Template, NoDataValue, ClippingGeometry, MaintainExtent };

    /// A remainder of a hundredth of a cell or more adds a column or row to an output that keeps the extent.
    static constexpr double c_wholeCell = 0.99;

    void ParameterInfo(ParameterListBuilder& list) const override {
        list.Input("in_raster", {3147, "Input Raster"}, RasterInputType());
        list.Input("rectangle", {2295, "Rectangle"}, DataType::Envelope);
        list.Output("out_raster", {2089, "Output Raster Dataset"}, DataType::RasterDataset);
        list.Input("in_template_dataset", {2296, "Output Extent"},
                   DataType::Composite({DataType::RasterLayer, DataType::FeatureLayer}))
            .Optional();
        list.Input("nodata_value", {2584, "NoData Value"}, DataType::Text).Optional();
        list.Switch("clipping_geometry", {5772, "Use Input Features for Clipping Geometry"}, "ClippingGeometry", "NONE",
                    false)
            .Disabled();
        list.Switch("maintain_clipping_extent", {5892, "Maintain Clipping Extent"}, "MAINTAIN_EXTENT",
                    "NO_MAINTAIN_EXTENT", false);
    }

    void Validate(Validation& validation) override {
        if (validation.UpdateValues())
            validation.GenerateDefaultOutputPath(OutRaster, InRaster);
        if (validation.UpdateValues() && !validation.IsAltered(Rectangle) && validation.Has(Template)) {
            if (const std::optional<WKSEnvelope> extent = TemplateExtent(validation))
                validation.SetDefault(Rectangle, EnvelopeText(*extent));
        }
        if (validation.UpdateValues() && !validation.IsAltered(Rectangle) && !validation.Has(Rectangle) &&
            validation.Has(InRaster) && RasterExists(validation.Path(InRaster)))
            validation.SetDefault(Rectangle, EnvelopeText(OpenRasterParameter(validation, InRaster).Grid().Extent()));
        if (validation.UpdateValues() && validation.IsAltered(InRaster) && !validation.IsAltered(NoDataValue) &&
            RasterExists(validation.Path(InRaster))) {
            if (const std::optional<double> noData = OpenRasterParameter(validation, InRaster).NoData())
                validation.SetDefault(NoDataValue, NumberText(*noData));
        }
        validation.InternalValidate();
        if (validation.Has(NoDataValue) && !ParseDouble(validation.Text(NoDataValue)))
            validation.SetBadParameter(NoDataValue,
                                       {0, Format("The NoData value {} is no number.", validation.Text(NoDataValue))});
    }

    static String EnvelopeText(const WKSEnvelope& extent) {
        return Format("{} {} {} {}", NumberText(extent.xMin), NumberText(extent.yMin), NumberText(extent.xMax),
                      NumberText(extent.yMax));
    }

    /// That of a raster, or of the selected features of a layer.
    static std::optional<WKSEnvelope> TemplateExtent(const ParameterValues& values) {
        const String& path = values.Path(Template);
        if (RasterExists(path))
            return RasterDataset::Open(path).Grid().Extent();
        const FeatureSource features = values.DecodeFeatureLayer(Template);
        WKSEnvelope extent;
        CursorPtr rows = features.OnlyShapes().Search();
        for (Row row; rows->Next(row);)
            extent.Include(row.shape.Envelope());
        return extent.IsEmpty() ? std::nullopt : std::optional(extent);
    }

    void Execute(Execution& run) override {
        if (run.Boolean(ClippingGeometry))
            throw Error("Clipping to the template's shapes is not supported yet.", E_NOTIMPL);
        const RasterDataset input = OpenRasterParameter(run, InRaster);
        const String& output = run.Path(OutRaster);
        run.CheckOutput(output);
        std::optional<WKSEnvelope> envelope = run.Get<WKSEnvelope>(Rectangle);
        if (!run.IsAltered(Rectangle) && run.Has(Template))
            envelope = TemplateExtent(run);
        else if (!run.IsAltered(Rectangle)) {
            if (const std::optional<Extent> area = run.GetEnvironment().GetAOI();
                area && area->rule == Extent::Rule::Specified && !area->envelope.IsEmpty())
                envelope = area->envelope;
        }
        Raster raster(input);
        if (const std::optional<double> value = NoDataOfText(run.Text(NoDataValue)))
            raster.SetNoData(value);
        if (run.Boolean(MaintainExtent)) {
            if (!envelope || envelope->IsEmpty())
                throw Error("MAINTAIN_EXTENT needs a rectangle or a template to keep.", E_INVALIDARG);
            const RasterGrid& grid = input.Grid();
            const auto columns = static_cast<int32_t>(envelope->Width() / grid.cellWidth + c_wholeCell);
            const auto rows = static_cast<int32_t>(envelope->Height() / grid.cellHeight + c_wholeCell);
            if (columns < 1 || rows < 1)
                throw Error("The rectangle is smaller than a cell.", E_INVALIDARG);
            raster.SetGrid({columns, rows, envelope->xMin, envelope->yMax, envelope->Width() / columns,
                            envelope->Height() / rows});
        } else if (envelope) {
            raster.SetClipArea(envelope, std::nullopt);
        }
        if (const String& snap = run.GetEnvironment().Get(GPEnvConstants::c_snapRaster).Text(); !snap.empty())
            raster.SnapTo(RasterDataset::Open(snap).Grid());
        run.CheckMayCommit();
        SaveRaster(raster, output, {.statistics = true}, run.Poller());
    }
};

template const ComponentClass& ClassOf<GPClipRaster>();

}  // namespace kessaline
