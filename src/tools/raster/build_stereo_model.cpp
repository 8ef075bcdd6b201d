/*
 * Pairs overlapping images of a mosaic dataset and stores the pairs as rows of its "_stereo" side
 * table. ExecuteImpl turns the selected items into images, reads the thresholds, has
 * FindStereoPairs do the search and writes one row for each pair. When the search comes back
 * empty, WarnOfPairsLeftOut repeats it with loosened thresholds to tell the user what stands in
 * the way, and the run still finishes with an empty list. Changes to the mosaic dataset end with
 * Finish, which comes after the commit check.
 */
#include <ranges>

#include "engines/photogrammetry/stereo.h"
#include "server/image_tool.h"
#include "tools/raster/messages.h"
#include "tools/raster/mosaic_items_parameter.h"

namespace kessaline {

class GPBuildStereoModel final : public ImageToolComponent<GPBuildStereoModel> {
public:
    GPBuildStereoModel() {
        inputParameterIndex = InMosaic;
        // A layer's mosaic dataset is opened here, with the layer's definition.
        openInputDataset = false;
    }

    static constexpr ToolInfo c_info{
        .className = "GPBuildStereoModel",
        .classId = "294E1BD4-18B5-4511-A569-A6DDDB6AFEE4"_guid,
        .toolbox = Toolbox::DataManagement,
        .title = "Build Stereo Model",
        .summary = "Pairs the overlapping images of a mosaic dataset that see the ground from angles far enough apart "
                   "to measure its heights, and keeps the pairs as the mosaic dataset's stereo models.",
    };

private:
    // The values follow the order in which ParameterInfo lists the parameters, so one that is
    // added or moved has to change in both places.
    enum Index { InMosaic, MinimumAngle, MaximumAngle, MinimumOverlap, MaximumOmegaPhi, MaximumGsd, OutMosaic };

    void ParameterInfo(ParameterListBuilder& list) const override {
        list.Input("in_mosaic_dataset", {5786, "Input Mosaic Dataset"},
                   DataType::Composite({DataType::MosaicDataset, DataType::Layer}));
        list.Input("minimum_angle", {482, "Minimum Intersection Angle (in degree)"}, DataType::Double).Optional("10");
        list.Input("maximum_angle", {481, "Maximum Intersection Angle (in degree)"}, DataType::Double).Optional("70");
        list.Input("minimum_overlap", {476, "Minimum Area Overlap"}, DataType::Double).Optional("0.5");
        // Has no default: left empty, it reaches the search as -1, the value that
        // WarnOfPairsLeftOut also uses to lift this limit.
        list.Input("maximum_diff_OP", {399, "Maximum Omega/Phi Difference (in degree)"}, DataType::Double).Optional();
        list.Input("maximum_diff_GSD", {401, "Maximum GSD Difference"}, DataType::Double).Optional("2");
        list.Derived("out_mosaic_dataset", {5792, "Output Mosaic Dataset"},
                     DataType::Composite({DataType::MosaicDataset, DataType::Layer}))
            .SameAs(InMosaic);
    }

    void Validate(Validation& validation) override { validation.InternalValidate(); }

    void ExecuteImpl(Execution& run, const ImageRunSettings&) override {
        auto [mosaic, selected] = OpenPrimaryItems(run, InMosaic);
        // The output repeats the input's text, so a layer comes out as that layer and not as the
        // path of its mosaic dataset.
        run.Set(OutMosaic, run.Text(InMosaic));
        // An empty threshold takes the run's own fallback, which is not the parameter's default.
        const auto number = [&](int index, double fallback) { return run.Double(index).value_or(fallback); };
        // A minimum angle that the user clears becomes 30, not the 10 that the parameter starts
        // with, and a cleared overlap becomes 0.3, not 0.5. A cleared GSD difference becomes -1,
        // which lifts the limit, not 2.
        const StereoPairSettings settings{.minimumAngle = number(MinimumAngle, 30),
                                          .maximumAngle = number(MaximumAngle, 70),
                                          .minimumOverlap = number(MinimumOverlap, 0.3),
                                          .maximumOmegaPhiDifference = number(MaximumOmegaPhi, -1),
                                          .maximumGsdRatio = number(MaximumGsd, -1)};
        std::vector<StereoImage> images;
        size_t withoutCamera = 0;
        for (ObjectId oid : selected) {
            const MosaicItem& item = mosaic.Item(oid);
            StereoImage& image = images.emplace_back(StereoImage{oid, RasterDataset::Open(item.raster), item.shape});
            // An image counts as lacking a camera only when it has neither a frame camera nor an
            // RPC. It stays in the list either way, so the count leads to a warning and does not
            // narrow the search.
            if (!FrameCameraOf(image.raster) && !image.raster.OpenStore()->Rpc())
                ++withoutCamera;
        }
        if (withoutCamera > 0)
            run.Warn(msg::ImagesWithoutFrameCamera(withoutCamera, mosaic.Path()));
        const std::vector<StereoPair> pairs = FindStereoPairs(images, settings, mosaic.Reference(), run.Poller());
        if (pairs.empty())
            WarnOfPairsLeftOut(run, images, mosaic, settings);
        std::vector<MosaicSideRow> rows;
        for (const StereoPair& pair : pairs)
            rows.push_back({.values = {{"ItemOID1", pair.first},
                                       {"ItemOID2", pair.second},
                                       {"Overlap", pair.overlapShare},
                                       {"IntersectionAngle", pair.intersectionAngle},
                                       {"OmegaPhiDifference", pair.omegaPhiDifference},
                                       {"GSDRatio", pair.gsdRatio},
                                       {"Selected", 1}},
                            .shape = pair.overlap});
        run.Inform(msg::StereoModelsBuilt(pairs.size(), mosaic.Path()));
        // Rows of an earlier run are not read back, so the list handed over holds this run's pairs
        // alone and is empty when none was found.
        mosaic.SetSideRows("_stereo", std::move(rows));
        mosaic.Log(c_info.title, "{}", Counted(std::ssize(pairs), "stereo model", "stereo models"));
        // Stands between the last change and Finish, so that a run stopped by this check never
        // reaches Finish.
        run.CheckMayCommit();
        mosaic.Finish();
    }

    /// Says once why no pair was found: too few images, none that overlap, or the thresholds that the overlapping
    /// pairs do not meet, so that the user can widen them.
    static void WarnOfPairsLeftOut(Execution& run, std::span<const StereoImage> images, const MosaicDataset& mosaic,
                                   const StereoPairSettings& settings) {
        // Opens the angles and the overlap fully. The omega/phi and GSD limits are not named here
        // and keep the defaults of StereoPairSettings.
        const StereoPairSettings any{.minimumAngle = 0, .maximumAngle = 180, .minimumOverlap = 0};
        const std::vector<StereoPair> overlapping = FindStereoPairs(images, any, mosaic.Reference(), run.Poller());
        if (overlapping.empty())
            return run.Warn(Format("No stereo model was built: no two of the {} of {} overlap.",
                                   Counted(std::ssize(images), "primary image", "primary images"), mosaic.Path()));
        // minmax and max need at least one element, which the return for an empty list above
        // guarantees.
        const auto [leastAngle, mostAngle] = std::ranges::minmax(
            overlapping | std::views::transform([](const StereoPair& pair) { return pair.intersectionAngle; }));
        const double mostOverlap = std::ranges::max(
            overlapping | std::views::transform([](const StereoPair& pair) { return pair.overlapShare; }));
        // Each threshold that alone keeps every pair out.
        StringArray widen;
        // Loosens one threshold on a copy of the settings and searches again, so the others still
        // hold. With angles of 10 to 70 and an overlap of 0.5, a pair at 5 degrees sharing 0.6 is
        // let in by wider angles alone, and that advice is kept. A pair at 5 degrees sharing 0.3
        // fails both tests, so neither change helps by itself. Each call is a full search, which
        // makes six in a run without pairs when some images overlap.
        const auto without = [&](StringView advice, auto relax) {
            StereoPairSettings relaxed = settings;
            relax(relaxed);
            if (!FindStereoPairs(images, relaxed, mosaic.Reference(), run.Poller()).empty())
                widen.emplace_back(advice);
        };
        // Both angle limits are lifted together, because the advice speaks of them as one.
        without("widen the intersection angles",
                [](StereoPairSettings& s) { s.minimumAngle = 0, s.maximumAngle = 180; });
        without("lower the minimum area overlap", [](StereoPairSettings& s) { s.minimumOverlap = 0; });
        // Where the limit is already -1, the settings do not change and the search stays empty, so
        // no advice is given about a limit that was never set.
        without("raise the maximum omega/phi difference",
                [](StereoPairSettings& s) { s.maximumOmegaPhiDifference = -1; });
        without("raise the maximum GSD ratio", [](StereoPairSettings& s) { s.maximumGsdRatio = -1; });
        // The list is empty when pairs overlap but each fails more than one threshold.
        const String advice = widen.empty()
                                  ? String("Widen several thresholds together to build stereo models of them.")
                                  : Format("To build stereo models of them, {}.", Join(widen, " or "));
        // A single pair has one angle, so "12.50" is shown instead of "12.50 to 12.50".
        const String angles =
            overlapping.size() == 1 ? Format("{:.2f}", leastAngle) : Format("{:.2f} to {:.2f}", leastAngle, mostAngle);
        run.Warn(msg::NoPairMeetsThresholds(overlapping.size(), angles, Format("{:.2f}", mostOverlap), advice));
    }
};

template struct ClassRecordOf<GPBuildStereoModel>;

}  // namespace kessaline
