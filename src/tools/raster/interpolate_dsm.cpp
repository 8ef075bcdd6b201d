/*
 * Builds a surface raster from the heights in LAS files or point features. Validate and Execute
 * both ask IsLasInput which kind of input they have, so the settings offered and the path taken
 * agree. Execute turns the parameters into a SurfaceRequest, gathers the points into one
 * SurfacePoints in a single coordinate system, and then hands both to InterpolateSurface with the
 * output path. The path and the cell size are checked before the points are read, so a bad setting
 * fails early.
 */
#include "engines/photogrammetry/surface.h"
#include "host/data/catalog.h"
#include "host/data/layer_file.h"
#include "server/tool_component.h"
#include "tools/raster/messages.h"
#include "tools/raster/raster_parameters.h"

namespace kessaline {

class GPInterpolateDSM final : public ToolComponent<GPInterpolateDSM> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPInterpolateDSM",
        .classId = "EF2A755C-2BCB-4C00-936E-DF2E9404B1BD"_guid,
        .toolbox = Toolbox::DataManagement,
        .title = "Interpolate DSM",
        .summary = "Interpolates a terrain or surface model from the points of LAS files or point features, by "
                   "triangulation, natural neighbours or inverse distance, smoothed and filled from another DEM.",
    };

private:
    // The enumerators index the parameters by position, so their order has to be that of the calls
    // in ParameterInfo.
    enum Index { InContainer, OutRaster, CellSize, Method, Smoothing, SurfaceType, FillDem };

    /// The sides of the Gaussians, by keyword; any other text is GAUSS5x5.
    static constexpr std::pair<StringView, int> c_smoothing[] = {
        {"NONE", 0}, {"GAUSS3x3", 3}, {"GAUSS7x7", 7}, {"GAUSS9x9", 9}};

    void ParameterInfo(ParameterListBuilder& list) const override {
        list.Input(
            "in_container", {388, "Input LAS Folder or Point Table"},
            DataType::Composite({DataType::Folder, DataType::File, DataType::FeatureClass, DataType::FeatureLayer}));
        list.Output("out_raster", {384, "Output Raster"}, DataType::RasterDataset);
        list.Input("cell_size", {2086, "Cellsize"}, DataType::Double);
        list.Input("interpolation_method", {407, "Interpolation Method"}, DataType::Text)
            .Default("TRIANGULATION")
            .Keywords("TRIANGULATION,NATURAL_NEIGHBOR,IDW");
        // The default GAUSS5x5 is the one keyword here that c_smoothing lacks; SmoothingOf reaches
        // it through its fallback.
        list.Input("smooth_method", {403, "Smoothing Method"}, DataType::Text)
            .Default("GAUSS5x5")
            .Keywords("GAUSS3x3,GAUSS5x5,GAUSS7x7,GAUSS9x9,NONE");
        list.Input("surface_type", {395, "Surface Type"}, DataType::Text).Optional("DTM").Keywords("DTM,DSM");
        list.Input("fill_dem", {393, "Input Fill DEM"}, RasterInputType()).Optional();
    }

    /// Whether the input names LAS files, a folder, a file or a LAS dataset layer, rather than point features.
    static bool IsLasInput(const ParameterValues& values) {
        // A decoded element settles the answer by its kind; the text is examined only where there
        // is none.
        const DataElement* element = values.Element(InContainer);
        if (element)
            return element->Is(DatasetKind::Folder) || element->Is(DatasetKind::File);
        // The qualifier is needed: this static member hides the namespace's function of the same
        // name.
        return values.Has(InContainer) && kessaline::IsLasInput(values.Text(InContainer));
    }

    void Validate(Validation& validation) override {
        if (validation.UpdateValues() && validation.Has(InContainer)) {
            const bool las = IsLasInput(validation);
            validation.EnableParameter(SurfaceType, las);
            if (!las)
                validation.Set(SurfaceType, "DSM");
            // Read after the Set above, so that point features get a default name with DSM; an
            // empty type gives DEM.
            const String& kind = validation.Text(SurfaceType);
            validation.GenerateDefaultOutputPath(OutRaster, InContainer, kind.empty() ? "DEM" : kind, ".tif");
        }
        if (!validation.InternalValidate())
            return;
        // The negated comparison refuses NaN as well as 0, negative numbers and an entry that
        // gives no number.
        if (validation.Has(CellSize) && !(validation.Double(CellSize).value_or(0) > 0))
            validation.SetBadParameter(CellSize, msg::CellSizeNotPositive());
    }

    static int SmoothingOf(StringView keyword) {
        // NONE gives 0 and gauss9x9 gives 9, while GAUSS5x5 matches no entry and falls through to
        // 5.
        for (const auto& [name, side] : c_smoothing)
            if (EqualsNoCase(keyword, name))
                return side;
        return 5;
    }

    void Execute(Execution& run) override {
        const String& output = run.Path(OutRaster);
        run.CheckOutput(output);
        const double cell = run.Double(CellSize).value_or(1.0);
        if (!(cell > 0))
            throw Error(msg::CellSizeNotPositive(), E_INVALIDARG);
        const Environment& environment = run.GetEnvironment();
        // An unknown method keyword falls back to triangulation rather than failing.
        SurfaceRequest request{
            .method = SurfaceMethodOfKeyword(run.Text(Method)).value_or(SurfaceMethod::Triangulation),
            .cellSize = cell,
            .smoothing = SmoothingOf(run.Text(Smoothing))};
        if (run.Has(FillDem))
            request.fill = OpenRasterParameter(run, FillDem);
        SurfacePoints points;
        // Stays unknown where the environment sets no output system; the points then take their
        // system from the input.
        const SpatialReference target = OutputSystemOr(environment, SpatialReference());
        if (IsLasInput(run)) {
            // Has to outlive the reading of the points, since the layer's filter is passed on by
            // pointer.
            const LasInput las = DecodeLasInput(run.Text(InContainer));
            // Each file's points are carried into the output system, or that of the first file.
            points =
                ReadLasSurfacePoints(las.dataset, EqualsNoCase(run.Text(SurfaceType), "DTM"), run.Poller(),
                                     las.layer ? &las.layer->lasFilter : nullptr, target,
                                     [&](const SpatialReference& from, const SpatialReference& to,
                                         const WKSEnvelope& extent) { return run.DatumShifts(from, to, {}, extent); });
        } else {
            // A layer's selection does not narrow the points.
            const FeatureSource input = run.DecodeFeatureLayer(InContainer).Everywhere();
            // Set before the loop, because the rows are read in this system.
            points.reference = target.IsUnknown() ? input.GetSpatialReference() : target;
            for (const Row& row : run.Read(input.Usable(), points.reference)) {
                const auto xy = row.shape.XY();
                // The loop below ends with the shorter of the two arrays, so a vertex without a
                // height is skipped, as is one whose height is NaN.
                const auto z = row.shape.Z();
                for (size_t i = 0; i < xy.size() && i < z.size(); ++i)
                    if (!std::isnan(z[i]))
                        points.Add(xy[i], z[i]);
            }
        }
        // Asked for only now, since the extent is wanted in the system that the points ended up
        // in.
        if (const std::optional<WKSEnvelope> area = run.ProcessingExtentIn(points.reference)) {
            request.extent = area;
            // At cell size 2 an extent of 1000 by 501 is reported as 500 x 251, as llround takes
            // 250.5 away from zero.
            if (request.extent->xMax > request.extent->xMin)
                run.Inform(Format("Estimated DSM size: {} x {}", std::llround(request.extent->Width() / cell),
                                  std::llround(request.extent->Height() / cell)));
        }
        if (points.places.empty())
            throw Error(msg::NoSurfacePoints(run.Text(InContainer)), E_INVALIDARG);
        RasterWriteOptions options{.statistics = true};
        ApplyWriteEnvironment(run, options);
        run.CheckMayCommit();
        InterpolateSurface(points, request, output, options, run.Poller());
    }
};

template struct ClassRecordOf<GPInterpolateDSM>;

}  // namespace kessaline
