#include "host/geometry/extent_text.h"
#include "host/geometry/projection.h"
#include "host/geometry/set_operators.h"
#include "host/geometry/usable_positions.h"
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
        // The rectangle shows the template's extent, else the input's or the environment's, where the output has it.
        if (validation.UpdateValues() && !validation.IsAltered(Rectangle) && RasterExists(validation.Path(InRaster))) {
            if (!validation.Has(Template))
                validation.SetDefault(Rectangle, ExtentText(RasterExtentIn(validation)));
            else if (const std::optional<WKSEnvelope> extent =
                         TemplateExtent(validation, ClipSystem(validation, OpenRasterParameter(validation, InRaster))))
                validation.SetDefault(Rectangle, ExtentText(*extent));
        }
        // Shapes clip only where the template has them.
        if (!validation.IsAltered(Rectangle)) {
            const bool features = validation.Has(Template) && !RasterExists(validation.Path(Template));
            if (!validation.Has(Template))
                validation.Set(ClippingGeometry, "NONE");
            validation.EnableParameter(ClippingGeometry, features);
        }
        if (validation.UpdateValues() && validation.IsAltered(InRaster) && !validation.IsAltered(NoDataValue) &&
            RasterExists(validation.Path(InRaster))) {
            if (const std::optional<double> noData = OpenRasterParameter(validation, InRaster).NoData())
                validation.SetDefault(NoDataValue, NumberText(*noData));
        }
        validation.InternalValidate();
        // A template gives the rectangle, so an empty one is no error then; a template that gives none is.
        if (validation.Has(Template) && validation.HasError(Rectangle) && !validation.IsAltered(Rectangle)) {
            validation.ClearMessage(Rectangle);
            if (!validation.HasError(Template) && !validation.HasError(InRaster))
                validation.Check(Template, [&] { RequireTemplateExtent(validation); });
        }
        TestOutputRasterFileName(validation, OutRaster, InRaster);
        CheckNoDataParameter(validation, NoDataValue);
    }

    static void SetNoDataForShapes(const Execution& run, const RasterDataset& input, const String& output,
                                   Raster& raster);
    static Geometry ClipShape(Execution& run, const SpatialReference& system, const WKSEnvelope& extent);

    /// A template without a coordinate system lies where its coordinates say in the raster's.
    static void WarnOfTemplateWithoutSystem(Execution& run, const RasterDataset& input) {
        const String& path = run.Path(Template);
        const SpatialReference own = RasterExists(path) ? RasterDataset::Open(path).GetSpatialReference()
                                                        : run.DecodeFeatureLayer(Template).GetSpatialReference();
        WarnOfDataWithoutSystem(run, run.Text(Template), own, ClipSystem(run, input));
    }

    /// Where the clip rectangle lies: in the output coordinate system, else in the input's.
    static SpatialReference ClipSystem(const ParameterValues& values, const RasterDataset& input) {
        return OutputSystemOr(values.GetEnvironment(), Raster(input).GetSpatialReference());
    }

    /// The extent of the input where the output shows it, or the environment's extent where it sets one.
    static WKSEnvelope RasterExtentIn(const ParameterValues& values) {
        const Raster raster(OpenRasterParameter(values, InRaster));
        const SpatialReference system = ClipSystem(values, raster.Dataset());
        if (const std::optional<WKSEnvelope> area = values.ProcessingExtentIn(system))
            return *area;
        return values.ProjectorBetween(raster.GetSpatialReference(), system, {}, raster.Grid().Extent())
            .Project(raster.Grid().Extent());
    }

    /// The template's extent in the clip system, or why it has none.
    static WKSEnvelope RequireTemplateExtent(const ParameterValues& values) {
        const RasterDataset input = OpenRasterParameter(values, InRaster);
        const SpatialReference system = ClipSystem(values, input);
        if (std::optional<WKSEnvelope> extent = TemplateExtent(values, system))
            return *extent;
        throw Error(Format("The template {} gives no rectangle to clip to: it has no shapes, or none that can be "
                           "placed in the coordinate system of the raster. Choose a template with shapes over the "
                           "raster, or type the rectangle.",
                           values.Text(Template)),
                    E_INVALIDARG);
    }

    /// That of a raster, or of the selected features of a layer, in `system`.
    static std::optional<WKSEnvelope> TemplateExtent(const ParameterValues& values, const SpatialReference& system) {
        const String& path = values.Path(Template);
        WKSEnvelope extent;
        SpatialReference own;
        if (RasterExists(path)) {
            const Raster raster(RasterDataset::Open(path));
            extent = raster.Grid().Extent();
            own = raster.GetSpatialReference();
        } else {
            const FeatureSource features = values.DecodeFeatureLayer(Template);
            own = features.GetSpatialReference();
            CursorPtr rows = features.OnlyShapes().Search();
            for (Row row; rows->Next(row);) {
                RequireUsableVertices(row.shape, [&] { return Format("feature {} of {}", row.oid, features.text); });
                extent.Include(row.shape.Envelope());
            }
        }
        if (!extent.IsEmpty())
            extent = values.ProjectorBetween(own, system, {}, extent).Project(extent);
        return extent.IsEmpty() ? std::nullopt : std::optional(extent);
    }

    /// The input's bands and cells.
    std::optional<RasterCells> OutputCells(const Validation& validation, int parameter) const override {
        return CellsOfInputAt(validation, parameter, OutRaster, InRaster);
    }

    void Execute(Execution& run) override {
        const RasterDataset input = OpenRasterParameter(run, InRaster);
        const String& output = run.Path(OutRaster);
        run.CheckOutput(output);
        const bool clipsToShapes = run.Boolean(ClippingGeometry);
        std::optional<WKSEnvelope> envelope = run.Get<WKSEnvelope>(Rectangle);
        if (run.Has(Template) && (clipsToShapes || !run.IsAltered(Rectangle)))
            WarnOfTemplateWithoutSystem(run, input);
        if (!run.IsAltered(Rectangle) && run.Has(Template)) {
            envelope = RequireTemplateExtent(run);
        } else if (!run.IsAltered(Rectangle)) {
            if (const std::optional<WKSEnvelope> area = run.ProcessingExtentIn(ClipSystem(run, input)))
                envelope = area;
        }
        Raster raster(input);
        if (const std::optional<double> value = NoDataOfText(run.Text(NoDataValue)))
            raster.SetNoData(value);
        if (clipsToShapes)
            SetNoDataForShapes(run, input, output, raster);
        ProjectToOutputCoordinateSystem(raster, run);
        const WKSEnvelope inputExtent = raster.Grid().Extent();
        // Shapes that all lie outside are refused as having none over the raster (1566).
        if (!clipsToShapes && envelope && !envelope->IsEmpty() && !envelope->Intersects(inputExtent))
            throw Error(Format("The rectangle {} lies wholly outside {}, whose extent is {}: the output would hold no "
                               "cell of it. Choose a rectangle or a template that overlaps the raster.",
                               ExtentText(*envelope), run.Text(InRaster), ExtentText(inputExtent)),
                        E_INVALIDARG);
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
        if (clipsToShapes)
            raster.SetClipShape(std::make_shared<PointLocator>(
                ClipShape(run, raster.GetSpatialReference(), raster.Grid().Extent().Intersection(inputExtent))));
        SnapToEnvironment(raster, run.GetEnvironment());
        RasterWriteOptions options{.statistics = true};
        ApplyWriteEnvironment(run, options);
        run.CheckMayCommit();
        SaveRaster(raster, output, options, run.Poller());
    }
};

/// The NoData of cells outside the shapes: the value given, else the input's
/// own. A .gdb and a database keep the value given, or none, as they keep it anyway; where neither names one, a value
/// that no cell kept holds marks them, so that they are told from data.
void GPClipRaster::SetNoDataForShapes(const Execution& run, const RasterDataset& input, const String& output,
                                      Raster& raster) {
    const DataFormat format = GPCatalogPath(output).Format();
    if (format != DataFormat::Gdb && format != DataFormat::Database) {
        if (const std::optional<double> given = NoDataOfText(run.Text(NoDataValue)))
            raster.SetNoData(given);
        else if (const std::optional<double> own = input.NoData())
            raster.SetNoData(own);
    }
    raster.NeedNoData();
}

/// The union of the template's closed shapes that overlap the extent, in the raster's system.
Geometry GPClipRaster::ClipShape(Execution& run, const SpatialReference& system, const WKSEnvelope& extent) {
    if (!run.Has(Template))
        throw Error(msg::NoClippingShapes("the empty template"), E_INVALIDARG);
    const FeatureSource features = run.DecodeFeatureLayer(Template);
    if (features.ShapeType() != GeometryType::Polygon && features.ShapeType() != GeometryType::Polyline)
        throw Error(msg::NoClippingShapes(run.Text(Template)), E_INVALIDARG);
    std::vector<Geometry> shapes;
    for (const Row& row : run.Read(features.OnlyShapes().Usable(), system)) {
        const Geometry& shape = row.shape;
        if (shape.IsEmpty() || !shape.Envelope().Intersects(extent))
            continue;
        if (shape.Type() == GeometryType::Polygon) {
            shapes.push_back(shape);
            continue;
        }
        // A line that comes back to its start everywhere bounds an area.
        Geometry rings(GeometryType::Polygon);
        bool closed = shape.PathCount() > 0;
        for (size_t path = 0; closed && path < shape.PathCount(); ++path) {
            const std::span<const WKSPoint> points = shape.PathXY(path);
            closed = points.size() >= 4 && points.front() == points.back();
            rings.BeginPath();
            for (const WKSPoint point : points)
                rings.AddPoint(point);
        }
        if (closed)
            shapes.push_back(std::move(rings));
    }
    if (shapes.empty())
        throw Error(msg::NoClippingShapes(run.Text(Template)), E_INVALIDARG);
    // As one area, where shapes overlap or a line's rings run either way round.
    return Union(shapes);
}

template struct ClassRecordOf<GPClipRaster>;

}  // namespace kessaline
