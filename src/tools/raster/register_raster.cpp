#include "host/data/raster/registration.h"
#include "server/image_tool.h"
#include "server/messages.h"
#include "tools/raster/messages.h"
#include "tools/raster/raster_parameters.h"

namespace kessaline {

class GPRegisterRaster final : public ImageToolComponent<GPRegisterRaster> {
public:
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
        const RegisterMode mode = ModeOf(validation);
        const bool reset = mode == RegisterMode::Reset;
        for (const int index : {ReferenceRaster, InputLinkFile, TransformationType, MaximumRms, OutputLinkFile})
            validation.EnableParameter(index, !reset);
        if (reset && validation.Has(OutputLinkFile))
            validation.Set(OutputLinkFile, "");
        if (mode == RegisterMode::CreateLinks) {
            validation.EnableParameter(InputLinkFile, false);
            if (!validation.Has(OutputLinkFile))
                validation.SetBadParameter(OutputLinkFile, msg::OutputNeeded("Creating links", "an output link file"));
        }
    }

    void ExecuteImpl(Execution& run, const ImageRunSettings&) override {
        const RasterDataset input = OpenRasterParameter(run, InRaster);
        run.Set(OutRaster, input.Path());
        Registration registration{.mode = ModeOf(run), .kind = PlanarFitOfKeyword(run.Text(TransformationType))};
        if (registration.mode != RegisterMode::Reset) {
            if (run.Has(ReferenceRaster))
                registration.reference = OpenRasterParameter(run, ReferenceRaster);
            if (registration.mode != RegisterMode::CreateLinks)
                registration.linkFile = run.Text(InputLinkFile);
            registration.outputLinkFile = run.Text(OutputLinkFile);
            registration.matching = MatchingParametersFor(registration.kind, run.Double(MaximumRms).value_or(-1.0));
        }
        if (!registration.outputLinkFile.empty())
            run.CheckOutput(registration.outputLinkFile);
        run.CheckMayCommit();
        try {
            const RegistrationResult result = RegisterRaster(input, registration, run.Poller());
            if (registration.mode != RegisterMode::Reset)
                run.Inform(Format("{} links, RMSE {}.", result.links, NumberText(result.rmse)));
            if (result.uprighted > 0)
                run.Inform(Format("{} lies north up, so the fit's slight turn is left out: no corner moves by more "
                                  "than {:.2g} of a cell.",
                                  input.Path(), result.uprighted));
        } catch (const Error& error) {
            if (error.IsCancellation() || !registration.linkFile.empty())
                throw;
            throw Error(msg::RegistrationFailed(input.Path(), error.GetMessage().text), error.Status());
        }
    }
};

template const ComponentClass& ClassOf<GPRegisterRaster>();

}  // namespace kessaline
