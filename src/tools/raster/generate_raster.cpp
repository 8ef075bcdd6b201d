#include "host/data/raster/functions/function_raster.h"
#include "host/data/raster/image_package.h"
#include "server/tool_component.h"
#include "tools/raster/function_parameters.h"
#include "tools/raster/messages.h"
#include "tools/raster/raster_parameters.h"

namespace kessaline {

class GPGenerateRaster final : public ToolComponent<GPGenerateRaster> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPGenerateRaster",
        .classId = "985C7824-7BA8-4A1D-BC9E-FCFC82D67857"_guid,
        .toolbox = Toolbox::DataManagement,
        .title = "Generate Raster",
        .summary = "Writes the raster that a raster function template computes, its open arguments given by name; an "
                   "output with the extension .afr keeps the template itself, as a function raster dataset.",
    };

private:
    enum Index { Function, OutRaster, Arguments, Properties, Format };

    /// A template that works on a mosaic dataset names it first, as this argument.
    static constexpr StringView c_mosaicArgument = "<Mosaic>";

    void ParameterInfo(ParameterListBuilder& list) const override {
        list.Input("raster_function", {363, "Input Raster Function"},
                   DataType::Composite({DataType::File, DataType::Text}));
        list.Output("out_raster_dataset", {2089, "Output Raster Dataset"}, DataType::RasterDataset);
        list.Input("raster_function_arguments", {364, "Raster Function Arguments"}, NameValueTable()).Optional();
        list.Input("raster_properties", {365, "Raster Properties"}, NameValueTable()).Optional();
        list.Input("format", {366, "Format"}, DataType::Text).Optional().Within(RasterFormatDomain());
    }

    void Validate(Validation& validation) override {
        // One row for each open argument of the template, keeping the values given for it.
        SyncTemplateArguments(validation, Function, Arguments);
        if (!validation.InternalValidate() || !validation.Has(OutRaster))
            return;
        if (RasterFormatCode(validation.Text(Format)) == "CACHE")
            return validation.SetBadParameter(Format, msg::CrfNotWritten());
        if (!EndsWithNoCase(validation.Path(OutRaster), ".afr"))
            TestOutputRasterFileName(validation, OutRaster, validation.Path(OutRaster), 1);
    }

    void Execute(Execution& run) override {
        FunctionTemplate function = OnFailure(msg::CannotLoadRasterFunction(run.Parameters()[Function].name, ""),
                                              [&] { return LoadFunctionParameter(run.Text(Function)); });
        const String& output = run.Path(OutRaster);
        // Image packages are unpacked for the run; a function raster dataset keeps what it names.
        std::vector<std::unique_ptr<PackageFolder>> packages;
        for (const auto& [typed, given] : NameValueRows(run, Arguments)) {
            // A name is read without the blanks round it; one of blanks only names nothing.
            const String name(Trim(typed));
            if (name.empty() || name == c_mosaicArgument || given.empty())
                continue;
            String value = given;
            if (IsImagePackagePath(value)) {
                packages.push_back(std::make_unique<PackageFolder>(output));
                const RasterDataset unpacked = OpenImagePackage(value, packages.back()->Path());
                value = unpacked.Location().storagePath;
            }
            if (!function.Bind(name, FunctionValue::Text(value)))
                run.Warn(msg::InvalidInput(kessaline::Format("The template has no argument {}.", name)));
        }
        for (const TemplateVariable& variable : function.Variables()) {
            if (variable.open)
                throw Error(msg::InvalidInput(
                    kessaline::Format("The argument {} of the template has no value.", variable.name)));
        }
        run.CheckOutput(output);
        if (EndsWithNoCase(output, ".afr")) {
            run.CheckMayCommit();
            SaveFunctionRaster(function, output);
            for (const std::unique_ptr<PackageFolder>& package : packages)
                package->Keep();
            return;
        }
        const RasterDataset computed = OpenFunctionRaster(function, std::filesystem::current_path().string());
        RasterWriteOptions options{.format = RasterFormatCode(run.Text(Format)), .statistics = true};
        for (const auto& [name, value] : NameValueRows(run, Properties))
            if (!value.empty())
                options.properties[name] = value;
        if (const std::optional<std::vector<ColormapEntry>> colormap = computed.OpenStore()->GetColormap(0))
            options.colormap = *colormap;
        ApplyWriteEnvironment(run, options);
        // Into the output coordinate system first, where the extent, cell size and snap raster then lie.
        Raster raster(computed);
        ProjectToOutputCoordinateSystem(raster, run.GetEnvironment());
        ApplyRasterEnvironment(raster, run.GetEnvironment());
        run.CheckMayCommit();
        SaveRaster(raster, output, options, run.Poller());
    }
};

template const ComponentClass& ClassOf<GPGenerateRaster>();

}  // namespace kessaline
