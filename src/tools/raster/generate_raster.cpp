#include <nlohmann/json.hpp>

#include "host/data/mosaic/mosaic_dataset.h"
#include "host/data/raster/functions/cell_function.h"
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
        SyncTemplateArguments(validation, Function, Arguments, false, "Raster", c_mosaicArgument);
        if (!validation.InternalValidate() || !validation.Has(OutRaster))
            return;
        if (RasterFormatCode(validation.Text(Format)) == "CACHE")
            return validation.SetBadParameter(Format, msg::CrfNotWritten());
        if (!EndsWithNoCase(validation.Path(OutRaster), ".afr"))
            TestOutputRasterFileName(validation, OutRaster, validation.Path(OutRaster), 1);
    }

    /// The arguments that take a list of rasters.
    static bool IsListArgument(StringView name) {
        return EqualsNoCase(name, "Rasters") || EqualsNoCase(name, "Raster[]");
    }

    /// A list of rasters, paths joined by commas or a JSON array of them, as the members of a list; a text that
    /// names one raster as that text.
    static FunctionValue RasterList(const String& text) {
        StringArray paths;
        if (text.find('[') != String::npos) {
            const nlohmann::json array = nlohmann::json::parse(text, nullptr, false);
            if (array.is_array())
                for (const nlohmann::json& item : array)
                    if (item.is_string() && !item.get<std::string>().empty())
                        paths.push_back(item.get<std::string>());
        }
        if (paths.empty())
            for (StringView item : Split(text, ','))
                if (!Trim(item).empty())
                    paths.emplace_back(Trim(item));
        if (paths.size() < 2)
            return FunctionValue::Text(paths.empty() ? text : paths.front());
        std::vector<FunctionValue> items;
        for (const String& path : paths)
            items.push_back(FunctionValue::Text(path));
        return FunctionValue::List(std::move(items));
    }

    /// Gives each open variable of the template the argument of its name, or of its alias where none has its name;
    /// a variable of several rasters, or a list argument, takes their list. A function without variables takes the
    /// arguments as its own.
    static void BindArguments(FunctionTemplate& function, const std::vector<std::pair<String, String>>& given,
                              const std::function<void(const Message&)>& warn) {
        const std::vector<TemplateVariable> variables = function.Variables();
        const auto valueOf = [](StringView name, const String& text, bool isArray) {
            return isArray || IsListArgument(name) ? RasterList(text) : FunctionValue::Text(text);
        };
        for (const auto& [name, text] : given) {
            const auto variable =
                std::ranges::find_if(variables, [&](const TemplateVariable& v) { return EqualsNoCase(v.name, name); });
            if (variable != variables.end()) {
                function.Bind(name, valueOf(name, text, variable->isArray));
            } else if (variables.empty()) {
                // The function's own arguments, or the alias of one; another name is named with the one meant, and
                // left out. The adapter's tool judges the names of its parameters.
                const CellFunctionInfo* info = FindCellFunction(function.Root().function);
                String own = name;
                if (info && !info->takesToolParameters && !info->Takes(name)) {
                    own = String(RasterArgumentAlias(name));
                    if (own.empty() || !info->Takes(own)) {
                        warn(msg::InvalidInput(
                            NoTemplateArgument(name, StringArray(info->arguments.begin(), info->arguments.end()))));
                        continue;
                    }
                }
                function.Root().Set(own, valueOf(own, text, false));
            } else if (!std::ranges::any_of(variables, [&](const TemplateVariable& v) {
                           return EqualsNoCase(v.name, RasterArgumentAlias(name));
                       })) {
                StringArray names;
                for (const TemplateVariable& other : variables)
                    names.push_back(other.name);
                warn(msg::InvalidInput(NoTemplateArgument(name, names)));
            }
        }
        // A function without variables reads a list argument of its own as its list.
        if (variables.empty())
            for (auto& [name, value] : function.Root().arguments)
                if (IsListArgument(name) && value.kind == FunctionValue::Kind::Text)
                    value = RasterList(value.text);
        for (const TemplateVariable& variable : function.Variables()) {
            const StringView alias = RasterArgumentAlias(variable.name);
            if (!variable.open || alias.empty())
                continue;
            const auto named = [&](StringView name) {
                return std::ranges::find_if(given, [&](const auto& row) { return EqualsNoCase(row.first, name); });
            };
            if (named(variable.name) == given.end())
                if (const auto other = named(alias); other != given.end())
                    function.Bind(variable.name, valueOf(variable.name, other->second, variable.isArray));
        }
    }

    /// The template with its arguments bound: those given, each image package among them unpacked by `unpack`, and a
    /// mosaic dataset for a template over one. Refuses a template that is left with an open argument.
    static FunctionTemplate BoundTemplate(const ParameterValues& values,
                                          const std::function<String(const String& package)>& unpack,
                                          const std::function<void(const Message&)>& warn) {
        FunctionTemplate function =
            OnFailure(msg::CannotLoadRasterFunction(values.Parameters()[Function].label.text, ""),
                      [&] { return LoadFunctionParameter(values.Text(Function)); });
        std::vector<std::pair<String, String>> given;
        String mosaicPath;
        for (const auto& [typed, text] : NameValueRows(values, Arguments)) {
            // A name is read without the blanks round it; one of blanks only names nothing.
            const String name(Trim(typed));
            if (name.empty() || text.empty())
                continue;
            if (name == c_mosaicArgument) {
                mosaicPath = text;
                continue;
            }
            given.emplace_back(name, IsImagePackagePath(text) ? unpack(text) : text);
        }
        // A template over a mosaic reads the mosaic dataset that "<Mosaic>" names, as it shows itself.
        if (WorksOnAMosaic(function)) {
            if (mosaicPath.empty() || !IsMosaicDataset(mosaicPath))
                throw Error(msg::InvalidInput(kessaline::Format(
                                "The template works on the mosaic of a mosaic dataset's items: give the mosaic "
                                "dataset as the argument {}.",
                                c_mosaicArgument)),
                            E_FAIL);
            function.Bind(c_mosaicItemsVariable, FunctionValue::Text(mosaicPath));
            // The rasters that the mosaic gathers are its items.
            for (const TemplateVariable& variable : function.Variables())
                if (variable.open && (variable.isArray || IsListArgument(variable.name)))
                    function.Bind(variable.name, FunctionValue::List({FunctionValue::Text(mosaicPath)}));
        }
        BindArguments(function, given, warn);
        for (const TemplateVariable& variable : function.Variables()) {
            if (!variable.open)
                continue;
            // A name given that the template does not have, and that is near this one, is named as the mistake.
            String misspelt;
            for (const auto& [name, text] : given)
                if (!EqualsNoCase(name, variable.name) &&
                    ClosestMatch(name, std::span(&variable.name, 1)) == std::optional(variable.name))
                    misspelt = kessaline::Format(": {} was given, which the template does not have; did you mean {}?",
                                                 name, variable.name);
            throw Error(msg::InvalidInput(kessaline::Format("The argument {} of the template has no value{}",
                                                            variable.name, misspelt.empty() ? String(".") : misspelt)));
        }
        return function;
    }

    /// Whether opening what the value names could run a tool: a function that adapts one, a function unknown here, a
    /// raster that is itself a template (a function raster dataset, or the text of one), or a mosaic dataset.
    static bool MayRunTools(const FunctionValue& given) {
        const FunctionValue& value = given.Resolved();
        switch (value.kind) {
            case FunctionValue::Kind::Function: return MayRunTools(*value.function);
            case FunctionValue::Kind::List:
                return std::ranges::any_of(value.items, [](const FunctionValue& item) { return MayRunTools(item); });
            case FunctionValue::Kind::Text:
                return EndsWithNoCase(value.text, ".afr") || value.text.starts_with('{') ||
                       value.text.starts_with('<') || IsMosaicDataset(value.text);
            default: return false;
        }
    }
    static bool MayRunTools(const RasterFunctionNode& node) {
        const CellFunctionInfo* info = FindCellFunction(node.function);
        return !info || info->takesToolParameters ||
               std::ranges::any_of(node.arguments, [](const auto& argument) { return MayRunTools(argument.second); });
    }

    /// The bands and cells that the template computes, in the format asked. A template that reads an image package
    /// is answered by the run, which unpacks it, and so is one whose opening could run a tool, which validation
    /// does not.
    std::optional<RasterCells> OutputCells(const Validation& validation, int parameter) const override {
        if (parameter != OutRaster || EndsWithNoCase(validation.Path(OutRaster), ".afr"))
            return std::nullopt;
        bool packaged = false;
        const FunctionTemplate function = BoundTemplate(
            validation, [&](const String& package) { return packaged = true, package; }, [](const Message&) {});
        if (packaged || MayRunTools(function.Root()))
            return std::nullopt;
        const RasterDataset computed = OpenFunctionRaster(function, std::filesystem::current_path().string());
        return RasterCells{.bands = computed.BandCount(),
                           .pixelType = computed.GetPixelType(),
                           .format = RasterFormatCode(validation.Text(Format))};
    }

    void Execute(Execution& run) override {
        const String& output = run.Path(OutRaster);
        // Image packages are unpacked for the run; a function raster dataset keeps what it names.
        std::vector<std::unique_ptr<PackageFolder>> packages;
        FunctionTemplate function = BoundTemplate(
            run,
            [&](const String& package) {
                packages.push_back(std::make_unique<PackageFolder>(output));
                return OpenImagePackage(package, packages.back()->Path(), run.Poller()).Location().storagePath;
            },
            [&](const Message& warning) { run.Warn(warning); });
        run.CheckOutput(output);
        if (EndsWithNoCase(output, ".afr")) {
            // The chain is built once, from the folder that a later read resolves its paths from, so that a
            // template that cannot be computed is refused here and not written.
            MakeCellFunction(function.Root(), std::filesystem::absolute(output).parent_path().string());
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
        ProjectToOutputCoordinateSystem(raster, run);
        ApplyRasterEnvironment(raster, run);
        run.CheckMayCommit();
        SaveRaster(raster, output, options, run.Poller());
    }
};

template struct ClassRecordOf<GPGenerateRaster>;

}  // namespace kessaline
