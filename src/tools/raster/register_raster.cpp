/*
 * Georeferences a single raster, or the primary items of a mosaic dataset one after another,
 * depending on whether the run settings carry a mosaic. Validation switches parameters on and off
 * by the register mode, and execution packs the same parameters into one Registration value. That
 * value goes to a single RegisterRaster call or, for a mosaic, to RegisterItems, which makes the
 * call once per item. The output is the input's own path, set before the work starts, and
 * permission to commit is asked before any raster is registered.
 */
#include "host/data/mosaic/mosaic_dataset.h"
#include "host/data/raster/raster_catalog.h"
#include "host/data/raster/registration.h"
#include "server/image_tool.h"
#include "server/messages.h"
#include "tools/raster/messages.h"
#include "tools/raster/raster_parameters.h"

namespace kessaline {

class GPRegisterRaster final : public ImageToolComponent<GPRegisterRaster> {
public:
    // Index 0 is InRaster in the enum below, so the two have to change together.
    GPRegisterRaster() { inputParameterIndex = 0; }

    static constexpr ToolInfo c_info{
        .className = "GPRegisterRaster",
        .classId = "A7FC26FB-12AF-4CBF-84FB-AA760153DCC7"_guid,
        .toolbox = Toolbox::DataManagement,
        .title = "Register Raster",
        .summary = "Georeferences a raster in place, by matching it against a reference raster or by the links of a "
                   "link file, or writes the links that matching finds.",
    };

private:
    // Values are read by these positions, so the order has to follow the calls in ParameterInfo
    // exactly.
    enum Index {
        InRaster,
        RegisterModeKeyword,
        ReferenceRaster,
        InputLinkFile,
        TransformationType,
        OutputLinkFile,
        MaximumRms,
        OutRaster
    };

    void ParameterInfo(ParameterListBuilder& list) const override {
        list.Input("in_raster", {5840, "Input Raster"}, RasterInputType());
        list.Input("register_mode", {5845, "Register Mode"}, DataType::Text)
            .Default("REGISTER")
            .Keywords("REGISTER, REGISTER_MS, RESET, CREATE_LINKS");
        list.Input("reference_raster", {5842, "Reference Raster"}, RasterInputType()).Optional();
        list.Input("input_link_file", {5841, "Input Link File"}, DataType::File).Optional();
        list.Input("transformation_type", {5843, "Transformation Type"}, DataType::Text)
            .Optional("POLYORDER1")
            .Keywords("POLYORDER0, POLYSIMILARITY, POLYORDER1, POLYORDER2, POLYORDER3, PROJECTIVE, SPLINE, ADJUST");
        list.Output("output_cpt_link_file", {5860, "Output Link File"}, DataType::File).Optional();
        list.Input("maximum_rms_value", {330, "Maximum RMS"}, DataType::Double).Optional();
        list.Derived("out_raster", {5844, "Output Raster"}, DataType::RasterDataset).SameAs(InRaster);
    }

    static RegisterMode ModeOf(const ParameterValues& values) {
        return RegisterModeOfKeyword(values.Text(RegisterModeKeyword));
    }

    void Validate(Validation& validation) override {
        // Element can be null, so it is tested before its dataset kind is asked for.
        if (validation.IsAltered(InRaster) && validation.Element(InRaster) &&
            validation.Element(InRaster)->Is(DatasetKind::MosaicDataset))
            CheckMosaicParameter(validation, InRaster, true);
        const RegisterMode mode = ModeOf(validation);
        const bool reset = mode == RegisterMode::Reset;
        // The flag is written on each pass, so the five parameters come back as soon as the mode
        // is no longer RESET.
        for (const int index : {ReferenceRaster, InputLinkFile, TransformationType, MaximumRms, OutputLinkFile})
            validation.EnableParameter(index, !reset);
        // A path left from an earlier mode is cleared, as RESET writes no links.
        if (reset && validation.Has(OutputLinkFile))
            validation.Set(OutputLinkFile, "");
        // This has to follow the loop above, which would otherwise enable the input link file
        // again. Links are the only result of this mode, so a missing output file is an error
        // here, while REGISTER may go without one.
        if (mode == RegisterMode::CreateLinks) {
            validation.EnableParameter(InputLinkFile, false);
            if (!validation.Has(OutputLinkFile))
                validation.SetBadParameter(OutputLinkFile, msg::OutputNeeded("Creating links", "an output link file"));
        }
    }

    void ExecuteImpl(Execution& run, const ImageRunSettings& settings) override {
        const bool mosaic = settings.mosaic != nullptr;
        // Stays empty for a mosaic dataset, so input may be dereferenced only on the paths where
        // mosaic is false.
        const std::optional<RasterDataset> input =
            mosaic ? std::nullopt : std::optional(OpenRasterParameter(run, InRaster));
        run.Set(OutRaster, mosaic ? settings.mosaic->Path() : input->Path());
        Registration registration{.mode = ModeOf(run), .kind = PlanarFitOfKeyword(run.Text(TransformationType))};
        if (registration.mode != RegisterMode::Reset) {
            if (run.Has(ReferenceRaster))
                registration.reference = OpenRasterParameter(run, ReferenceRaster);
            // In CREATE_LINKS a value still held by the disabled parameter is ignored, and
            // linkFile stays empty.
            if (registration.mode != RegisterMode::CreateLinks)
                registration.linkFile = run.Text(InputLinkFile);
            registration.outputLinkFile = run.Text(OutputLinkFile);
            // A maximum RMS that was not given is passed on as -1.
            registration.matching = MatchingParametersFor(registration.kind, run.Double(MaximumRms).value_or(-1.0));
        }
        // The path is empty in RESET mode as well as when none was given, and then there is no
        // output to check.
        if (!registration.outputLinkFile.empty())
            run.CheckOutput(registration.outputLinkFile);
        run.CheckMayCommit();
        if (mosaic)
            return RegisterItems(run, RequireMosaic(settings, true), registration);
        try {
            const RegistrationResult result = RegisterRaster(*input, registration, run.Poller());
            if (registration.mode != RegisterMode::Reset)
                run.Inform(Format("{} links, RMSE {}.", result.links, NumberText(result.rmse)));
            // The value is a share of a cell, so 0.034 is reported as 0.034 of a cell; at zero
            // nothing was left out and no message appears.
            if (result.uprighted > 0)
                run.Inform(Format("{} lies north up, so the fit's slight turn is left out: no corner moves by more "
                                  "than {:.2g} of a cell.",
                                  input->Path(), result.uprighted));
        } catch (const Error& error) {
            // A cancellation must reach the caller as it is. An error from a run with a link file
            // also keeps its own text; the others are wrapped with the raster's path and keep
            // their status.
            if (error.IsCancellation() || !registration.linkFile.empty())
                throw;
            throw Error(msg::RegistrationFailed(input->Path(), error.GetMessage().text), error.Status());
        }
    }

    /// Registers the primary items of a mosaic dataset one by one, each where its raster lies, and gives each its new
    /// footprint. An item that fails is named, and the others go on; in RESET mode the first failure ends the run.
    static void RegisterItems(Execution& run, MosaicDataset& mosaic, const Registration& registration) {
        Progressor progress = run.Progress("Registering raster items", static_cast<int64_t>(mosaic.Items().size()));
        // The ids are gathered first, so that the loop which edits items does not walk the item
        // list at the same time.
        std::vector<ObjectId> items;
        for (const MosaicItem& item : mosaic.Items())
            if (item.category == c_primaryItem)
                items.push_back(item.oid);
        for (const ObjectId oid : items) {
            progress.Step();
            MosaicItem& item = mosaic.Item(oid);
            try {
                const RasterDataset raster = RasterDataset::Open(item.raster);
                RegisterRaster(raster, registration, run.Poller());
                // Opened again after registering, so that the footprint comes from the new
                // position and not from the one that raster was opened with.
                const RasterDataset moved = OpenItemRaster(item);
                // Footprints are stored in the mosaic's coordinate system; where that is unknown,
                // the raster's own is used.
                item.shape = FootprintOf(
                    moved, mosaic.Reference().IsUnknown() ? moved.GetSpatialReference() : mosaic.Reference());
                // The centre is that of the bounding envelope, which for a turned footprint is
                // taken from its outer limits.
                const WKSPoint centre = item.shape.Envelope().Center();
                item.centerX = centre.x;
                item.centerY = centre.y;
                // Comes last in the block, so an item that failed on the way is not marked as
                // changed.
                mosaic.Touch(oid);
            } catch (const Error& error) {
                // A cancellation must not count as one failed item, or the loop would go on to the
                // next.
                if (error.IsCancellation() || registration.mode == RegisterMode::Reset)
                    throw;
                run.Inform(msg::RegistrationNote("Failed to register raster item:", oid));
            }
        }
        // Reached even if some items failed. An error thrown on from the loop skips Finish, so the
        // item edits are not completed.
        run.CheckMayCommit();
        mosaic.Finish();
    }
};

template struct ClassRecordOf<GPRegisterRaster>;

}  // namespace kessaline
