/*
 * Matches each selected image of a mosaic dataset against one reference image and writes the
 * places found as ground control. OpenReference supplies the reference, and the settings and the
 * mask made from the area of interest are shared by all images. ExecuteImpl pairs the two
 * observations of each matched point, taking the image position from the one and the ground from
 * the other. The outputs are created once at least one point is found, and are finished before any
 * of them is committed.
 */
#include "engines/photogrammetry/ortho_tables.h"
#include "engines/photogrammetry/tie_points.h"
#include "server/image_tool.h"
#include "tools/raster/matching_settings.h"
#include "tools/raster/messages.h"
#include "tools/raster/mosaic_items_parameter.h"
#include "tools/raster/raster_parameters.h"

namespace kessaline {

class GPComputeControlPoints final : public ImageToolComponent<GPComputeControlPoints> {
public:
    GPComputeControlPoints() {
        inputParameterIndex = InMosaic;
        // A layer's mosaic dataset is opened here, with the layer's definition.
        openInputDataset = false;
    }

    static constexpr ToolInfo c_info{
        .className = "GPComputeControlPoints",
        .classId = "6A9F998A-A3FE-47B0-86CE-E44368A9145F"_guid,
        .toolbox = Toolbox::DataManagement,
        .title = "Compute Control Points",
        .summary = "Finds ground control points for the images of a mosaic dataset by matching them against reference "
                   "images, and writes them as a control point table for the block adjustment.",
    };

private:
    // In the order in which ParameterInfo adds the parameters, since the values serve as their
    // indexes.
    enum Index {
        InMosaic,
        InReference,
        OutControlPoints,
        Similarity,
        OutImageFeatures,
        Density,
        Distribution,
        AreaOfInterest,
        Accuracy
    };

    void ParameterInfo(ParameterListBuilder& list) const override {
        list.Input("in_mosaic_dataset", {5786, "Input Mosaic Dataset"},
                   DataType::Composite({DataType::MosaicDataset, DataType::Layer}));
        list.Input("in_reference_images", {31072, "Input Reference Images"},
                   DataType::Composite(
                       {DataType::RasterLayer, DataType::RasterDataset, DataType::MosaicDataset, DataType::Layer}));
        list.Output("out_control_points", {31069, "Output Control Point Table"}, DataType::FeatureClass);
        list.Input("similarity", {5862, "Similarity"}, DataType::Text).Optional("HIGH").Keywords("LOW, MEDIUM, HIGH");
        list.Output("out_image_feature_points", {31070, "Output Image Features"}, DataType::FeatureClass).Optional();
        list.Input("density", {369, "Point Density"}, DataType::Text).Optional("MEDIUM").Keywords("LOW, MEDIUM, HIGH");
        list.Input("distribution", {371, "Point Distribution"}, DataType::Text)
            .Optional("RANDOM")
            .Keywords("RANDOM, REGULAR");
        list.Input("area_of_interest", {5859, "Area of Interest"}, DataType::FeatureLayer).Optional();
        list.Input("location_accuracy", {391, "Image Location Accuracy"}, DataType::Text)
            .Optional("MEDIUM")
            .Keywords("LOW, MEDIUM, HIGH");
    }

    void Validate(Validation& validation) override {
        if (validation.UpdateValues())
            validation.GenerateDefaultOutputPath(OutControlPoints, InMosaic, "ControlPoints");
        validation.InternalValidate();
    }

    /// The reference: a raster dataset, or the mosaic of a mosaic dataset.
    static RasterDataset OpenReference(Execution& run) {
        // A mosaic dataset is recognised by its path and opened as such; any other input, layers
        // included, goes through the common raster opening.
        const String path = run.Path(InReference);
        if (IsMosaicDataset(path))
            return MosaicDataset::Open(path).View();
        return OpenRasterParameter(run, InReference);
    }

    void ExecuteImpl(Execution& run, const ImageRunSettings&) override {
        auto [mosaic, selected] = OpenPrimaryItems(run, InMosaic);
        // Points are placed by the reference's georeference, so it must share the images' system.
        const RasterDataset reference = OpenReference(run);
        const SpatialReference& system = reference.GetSpatialReference();
        // The systems are compared only where both are known; an image or a reference without one
        // is let through.
        if (!system.IsUnknown() && !mosaic.Reference().IsUnknown() && !system.SameCoordinateSystem(mosaic.Reference()))
            throw Error(msg::ReferenceInAnotherSystem(run.Text(InReference), run.Text(InMosaic)), E_INVALIDARG);

        // Medium and high densities keep the strongest corner of each of their many blocks; low, three of few.
        const String density(Trim(run.Text(Density)));
        TiePointSettings settings =
            MatchingSettings(run, {Similarity, Density, Distribution, Accuracy},
                             EqualsNoCase(density, "MEDIUM") || EqualsNoCase(density, "HIGH") ? 0 : 3);
        // The first selected image decides for all whether they are matched as frame images. An
        // empty selection leaves the setting as it is and ends in the error for no control points.
        if (!selected.empty())
            settings.frameCamera = HasFrameCamera(RasterDataset::Open(mosaic.Item(selected.front()).raster));

        // The area of interest narrows the reference to its shapes; one without any leaves nothing to match.
        Geometry mask(GeometryType::Polygon);
        // Needed beside the mask, because an empty mask is also what a run without an area of
        // interest passes to the matching.
        bool nothing = false;
        if (run.Has(AreaOfInterest)) {
            // Other shapes and empty polygons are skipped. If no polygon remains, the mask stays
            // empty and the flag is set.
            for (const Row& row : run.Read(FeaturesOverRaster(run, AreaOfInterest, mosaic.Reference())))
                if (row.shape.Type() == GeometryType::Polygon && !row.shape.IsEmpty())
                    mask.Append(row.shape);
            nothing = mask.IsEmpty();
        }

        // Each image against the reference, whose observations give the ground.
        std::vector<TiePointObservation> controls;
        // The matching is run separately for each image, so the same point numbers can come back
        // for several of them. This offset keeps them apart in the table.
        int64_t lastPoint = 0;
        // With nothing to match the loop runs over an empty list, and the run ends in the error
        // below instead of matching without a mask.
        for (const ObjectId oid : nothing ? std::vector<ObjectId>{} : selected) {
            run.CheckTrackCancel();
            // The reference goes in as image 0, and this number is how its observations are told
            // from the image's below.
            const TiePointImage pair[] = {{oid, RasterDataset::Open(mosaic.Item(oid).raster)}, {0, reference}};
            const std::vector<TiePointObservation> found = MatchTiePoints(pair, settings, mask, run.Poller());
            std::map<int64_t, WKSPoint> grounds;
            int64_t last = 0;
            // The ground places are gathered in a loop of their own, so the pairing below does not
            // depend on the order of the observations.
            for (const TiePointObservation& o : found) {
                if (o.imageId == 0)
                    grounds[o.pointId] = o.ground;
                // Taken over all observations, even those that form no pair, so that the offset
                // passes every number used for this image.
                last = std::max(last, o.pointId);
            }
            // A point the reference does not show has no ground place and is dropped. The image's
            // own ground estimate is replaced by the reference's, which is what makes the point a
            // control.
            for (const TiePointObservation& o : found)
                if (o.imageId == oid && grounds.contains(o.pointId))
                    controls.push_back({.pointId = lastPoint + o.pointId,
                                        .imageId = oid,
                                        .image = o.image,
                                        .ground = grounds[o.pointId]});
            // If the first image's highest number is 40, point 1 of the second becomes 41.
            lastPoint += last;
        }
        // Checked before any output is created, so a fruitless run makes no empty table.
        if (controls.empty())
            throw Error(msg::NoControlPoints(run.Text(InReference), selected.size()), E_FAIL);

        FeatureOutput output = run.CreateFeatureClass(OutControlPoints, ControlPointTableSpec(mosaic.Reference()));
        WriteGroundControl(output, controls);
        std::optional<FeatureOutput> features;
        if (run.Has(OutImageFeatures)) {
            features.emplace(run.CreateFeatureClass(OutImageFeatures, ImageFeatureTableSpec(mosaic.Reference())));
            WriteImageFeatures(*features, controls);
        }
        // Both outputs are finished before either is committed, so a failure while finishing
        // leaves neither in place.
        output.Finish();
        if (features)
            features->Finish();
        output.Commit();
        if (features)
            features->Commit();
        run.Inform(Format("{} control points.", controls.size()));
    }
};

template struct ClassRecordOf<GPComputeControlPoints>;

}  // namespace kessaline
