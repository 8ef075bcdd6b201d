/*
 * Matches the images behind a mosaic dataset's items with one another and writes the result as a
 * control point table, and as a second feature class where one is asked for. A run goes from the
 * selected items to opened rasters, then through a single call of MatchTiePoints whose points feed
 * both outputs. Settings turns the keyword parameters into matching settings, to which ExecuteImpl
 * adds the ground system. Outputs are created after matching has succeeded, and both are finished
 * before either is committed.
 */
#include "engines/photogrammetry/ortho_tables.h"
#include "engines/photogrammetry/tie_points.h"
#include "server/image_tool.h"
#include "tools/raster/matching_settings.h"
#include "tools/raster/messages.h"
#include "tools/raster/mosaic_items_parameter.h"
#include "tools/raster/raster_parameters.h"

namespace kessaline {

class GPComputeTiePoints final : public ImageToolComponent<GPComputeTiePoints> {
public:
    GPComputeTiePoints() {
        inputParameterIndex = InMosaic;
        // A layer's mosaic dataset is opened here, with the layer's definition.
        openInputDataset = false;
    }

    static constexpr ToolInfo c_info{
        .className = "GPComputeTiePoints",
        .classId = "77546D13-DF11-4FC3-96F4-5E9010D974B8"_guid,
        .toolbox = Toolbox::DataManagement,
        .title = "Compute Tie Points",
        .summary = "Finds the places that overlapping images of a mosaic dataset both show, and writes them as a "
                   "table of tie points for the block adjustment, and the matched image features where asked.",
    };

private:
    // These are positions, in the order in which ParameterInfo adds the parameters; a parameter
    // added to one must go in the same place in the other.
    enum Index { InMosaic, OutControlPoints, Similarity, InMask, OutImageFeatures, Density, Distribution, Accuracy };

    void ParameterInfo(ParameterListBuilder& list) const override {
        list.Input("in_mosaic_dataset", {5786, "Input Mosaic Dataset"},
                   DataType::Composite({DataType::MosaicDataset, DataType::Layer}));
        list.Output("out_control_points", {31069, "Output Control Point Table"}, DataType::FeatureClass);
        list.Input("similarity", {5862, "Similarity"}, DataType::Text).Optional("MEDIUM").Keywords("LOW, MEDIUM, HIGH");
        list.Input("in_mask_dataset", {31067, "Input Mask"}, DataType::FeatureLayer).Optional();
        list.Output("out_image_features", {31070, "Output Image Features"}, DataType::FeatureClass).Optional();
        list.Input("density", {369, "Point Density"}, DataType::Text).Optional("MEDIUM").Keywords("LOW, MEDIUM, HIGH");
        list.Input("distribution", {371, "Point Distribution"}, DataType::Text)
            .Optional("RANDOM")
            .Keywords("RANDOM, REGULAR");
        list.Input("location_accuracy", {391, "Image Location Accuracy"}, DataType::Text)
            .Optional("MEDIUM")
            .Keywords("LOW, MEDIUM, HIGH");
    }

    void Validate(Validation& validation) override {
        // The default path is proposed before InternalValidate, so that the checks see it.
        if (validation.UpdateValues())
            validation.GenerateDefaultOutputPath(OutControlPoints, InMosaic, "TiePoints");
        validation.InternalValidate();
    }

    // The first selected item speaks for all of them: only its raster is opened to tell whether
    // the images come from a frame camera. With no items the field keeps its default.
    static TiePointSettings Settings(const Execution& run, MosaicDataset& mosaic, const std::vector<ObjectId>& items) {
        TiePointSettings settings = MatchingSettings(run, {Similarity, Density, Distribution, Accuracy}, 3);
        if (!items.empty()) {
            try {
                settings.frameCamera = HasFrameCamera(RasterDataset::Open(mosaic.Item(items.front()).raster));
            } catch (const Error&) {
                // A first raster that cannot be opened counts as having no frame camera, so an
                // Error here does not end the run.
                settings.frameCamera = false;
            }
        }
        return settings;
    }

    void ExecuteImpl(Execution& run, const ImageRunSettings&) override {
        auto [mosaic, selected] = OpenPrimaryItems(run, InMosaic);
        TiePointSettings settings = Settings(run, mosaic, selected);
        // Items in other systems meet the others on the mosaic dataset's ground.
        settings.ground = mosaic.Reference();

        std::vector<TiePointImage> images;
        for (ObjectId oid : selected)
            images.push_back({oid, OpenItemRaster(mosaic.Item(oid))});
        // The mask stays an empty polygon without a mask parameter. Rows of another shape type are
        // passed over, so a mask without polygons leaves it just as empty.
        Geometry mask(GeometryType::Polygon);
        if (run.Has(InMask)) {
            for (const Row& row : run.Read(FeaturesOverRaster(run, InMask, mosaic.Reference())))
                if (row.shape.Type() == GeometryType::Polygon)
                    mask.Append(row.shape);
        }

        const std::vector<TiePointObservation> points = MatchTiePoints(images, settings, mask, run.Poller());
        // Tested before CreateFeatureClass, so a run that matches nothing ends without having
        // created either output.
        if (points.empty())
            throw Error(msg::NoTiePoints(mosaic.Path(), images.size()), E_FAIL);

        FeatureOutput output = run.CreateFeatureClass(OutControlPoints, ControlPointTableSpec(mosaic.Reference()));
        WriteTiePoints(output, points);
        std::optional<FeatureOutput> features;
        if (run.Has(OutImageFeatures)) {
            features.emplace(run.CreateFeatureClass(OutImageFeatures, ImageFeatureTableSpec(mosaic.Reference())));
            WriteImageFeatures(*features, points);
        }
        // Both outputs are finished first, so an Error from either Finish comes while neither is
        // committed.
        output.Finish();
        if (features)
            features->Finish();
        output.Commit();
        if (features)
            features->Commit();
    }
};

template struct ClassRecordOf<GPComputeTiePoints>;

}  // namespace kessaline
