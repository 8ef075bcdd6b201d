#include "tools/raster/raster_parameters.h"

#include "host/data/raster/geometry_op.h"
#include "host/data/raster/raster_catalog.h"
#include "host/geometry/projection.h"
#include "platform/messages.h"
#include "tools/raster/messages.h"

namespace kessaline {

RasterDataset OpenRasterParameter(const ParameterValues& values, int index) {
    return RasterDataset::Open(values.Path(index));
}

std::optional<double> NoDataOfText(const String& text) {
    if (Trim(text).empty())
        return std::nullopt;
    // As the NoData of reals that are not a number is written.
    if (EqualsNoCase(Trim(text), "nan"))
        return std::nan("");
    const std::optional<double> value = ParseDouble(text);
    if (!value)
        throw Error(Format("The NoData value {} is no number.", text), E_INVALIDARG);
    return value;
}

void CheckNewRasterPath(Validation& validation, int parameter, const String& path) {
    if (!RasterExists(path))
        return;
    if (validation.GetEnvironment().overwriteOutputs)
        validation.SetWarningParameter(parameter, msg::OutputExists(path));
    else
        validation.SetBadParameter(parameter, msg::OutputExists(path));
}

void CheckNewRasterFormat(Validation& validation, NewRasterParameters parameters, int bands,
                          std::span<const StringView> extensions) {
    const String& pixelText = validation.Text(parameters.pixelType);
    const std::optional<PixelType> type = PixelTypeOfKeyword(pixelText.empty() ? "8_BIT_UNSIGNED" : pixelText);
    const DataFormat workspace = GPCatalogPath(validation.Path(parameters.location) + "/x").Format();
    if (!type)
        return;
    if (workspace != DataFormat::Shp) {
        if (*type == PixelType::U2 && (workspace == DataFormat::Gdb || workspace == DataFormat::Database))
            validation.SetBadParameter(parameters.pixelType, msg::PixelTypeNotHeld("GDB Raster", KeywordOf(*type)));
        return;
    }
    const String& name = validation.Text(parameters.name);
    const String extension = GPCatalogPath(name).GetExtension();
    const RasterFormat* format = nullptr;
    if (extension.empty()) {
        format = RasterFormatOfKeyword("GRID");
        if (bands == 1 && name.size() > 13)
            validation.SetBadParameter(parameters.name, msg::GridNameTooLong(name));
        else if (bands > 1 && CharacterCount(name) > 9)
            validation.SetBadParameter(parameters.name, msg::MultibandGridNameTooLong(name));
    } else {
        if (!std::ranges::any_of(extensions, [&](StringView known) { return EqualsNoCase(known, extension); }))
            validation.SetBadParameter(parameters.name, msg::NoRasterExtension(name));
        format = RasterFormatOfExtension(extension);
    }
    if (!format)
        return;
    const std::optional<PixelType> stored = format->StoredType(*type);
    if (!stored)
        validation.SetBadParameter(parameters.pixelType, msg::PixelTypeNotHeld(format->title, KeywordOf(*type)));
    else if (*stored != *type)
        validation.SetBadParameter(parameters.pixelType, msg::PixelTypeHeldAs(KeywordOf(*stored)));
}

RasterStatisticsSetting StatisticsSettingOf(const Environment& environment) {
    RasterStatisticsSetting setting;
    StringArray words;
    for (const String& word : Split(environment.Get(GPEnvConstants::c_statistics).Text(), ' ')) {
        if (!Trim(word).empty())
            words.emplace_back(Trim(word));
    }
    if (words.empty() || !EqualsNoCase(words.front(), "STATISTICS"))
        return setting;
    setting.calculate = true;
    for (size_t i = 1; i < words.size(); ++i) {
        const std::optional<double> number = ParseDouble(words[i]);
        if (!number)
            throw Error(Format("The statistics setting {} holds {}, which is no number.",
                               environment.Get(GPEnvConstants::c_statistics).Text(), words[i]),
                        E_INVALIDARG);
        if (i == 1)
            setting.skipX = std::max(1, static_cast<int>(*number));
        else if (i == 2)
            setting.skipY = std::max(1, static_cast<int>(*number));
        else
            setting.ignoreValues.push_back(*number);
    }
    return setting;
}

void AddMosaicModes(ParameterListBuilder& list) {
    list.Input("mosaic_type", {3150, "Mosaic Operator"}, DataType::Text)
        .Optional("LAST")
        .Keywords("FIRST,LAST,BLEND,MEAN,MINIMUM,MAXIMUM,SUM");
    list.Input("colormap", {3163, "Mosaic Colormap Mode"}, DataType::Text)
        .Optional("FIRST")
        .Keywords("REJECT,FIRST,LAST,MATCH");
}

void AddMosaicSettings(ParameterListBuilder& list) {
    list.Input("background_value", {2583, "Ignore Background Value"}, DataType::Double).Optional();
    list.Input("nodata_value", {2584, "NoData Value"}, DataType::Double).Optional();
    list.Switch("onebit_to_eightbit", {2585, "Convert 1 bit data to 8 bit"}, "OneBitTo8Bit", "NONE", false);
    list.Input("mosaicking_tolerance", {3939, "Mosaicking Tolerance"}, DataType::Double).Optional("0");
}

std::optional<PyramidOptions> PyramidSettingOf(const Environment& environment) {
    StringArray words = Split(Trim(environment.Get(GPEnvConstants::c_pyramid).Text()), ' ');
    std::erase_if(words, [](const String& word) { return word.empty(); });
    if (words.empty() || !EqualsNoCase(words[0], "PYRAMIDS"))
        return std::nullopt;
    PyramidOptions options;
    if (words.size() > 1)
        if (const std::optional<double> levels = ParseDouble(words[1]))
            options.levels = static_cast<int>(*levels);
    if (words.size() > 2) {
        const std::optional<Resampling> method = ResamplingOfKeyword(words[2]);
        options.resampling =
            method == Resampling::Bilinear || method == Resampling::Cubic ? *method : Resampling::Nearest;
    }
    return options;
}

void BuildEnvironmentPyramids(Execution& run, const RasterDataset& dataset, StringView activity) {
    if (const std::optional<PyramidOptions> options = PyramidSettingOf(run.GetEnvironment())) {
        Progressor progress = run.Progress(String(activity));
        progress.Show(String(activity));
        BuildPyramids(dataset, *options, [&] { progress.Step(); });
    }
}

bool ProjectToOutputCoordinateSystem(Raster& raster, const Environment& environment) {
    const std::optional<SpatialReference> target = environment.OutputCoordinateSystem();
    const SpatialReference from = raster.GetSpatialReference();
    if (!target || target->IsUnknown() || from.IsUnknown() || target->SameCoordinateSystem(from))
        return false;
    const auto [forward, backward] = OnFailure(
        msg::TransformationFailed(), [&] { return std::pair(Projector(from, *target), Projector(*target, from)); });
    RasterGeometryOperator().Project(forward, backward, *target, raster);
    return true;
}

void ApplyRasterEnvironment(Raster& raster, const Environment& environment, bool withCellSize) {
    const std::optional<double> cellSize =
        withCellSize ? environment.Get(GPEnvConstants::c_cellSize).Number() : std::nullopt;
    std::optional<WKSEnvelope> extent;
    if (const std::optional<Extent> area = environment.GetAOI();
        area && area->rule == Extent::Rule::Specified && !area->envelope.IsEmpty())
        extent = area->envelope;
    if (const std::optional<Resampling> method =
            ResamplingOfKeyword(environment.Get(GPEnvConstants::c_resamplingMethod).Text()))
        raster.SetResampling(*method);
    if (cellSize || extent)
        raster.SetClipArea(extent, cellSize);
    if (const String& snap = environment.Get(GPEnvConstants::c_snapRaster).Text(); !snap.empty())
        raster.SnapTo(RasterDataset::Open(snap).Grid());
}

StringView ShownResampling(const Environment& environment) {
    const auto method = ResamplingOfKeyword(environment.Get(GPEnvConstants::c_resamplingMethod).Text());
    return method == Resampling::Bilinear ? "BILINEAR" : method == Resampling::Cubic ? "CUBIC" : "NEAREST";
}

Resampling ResamplingOf(const ParameterValues& values, int index) {
    const auto environment =
        ResamplingOfKeyword(values.GetEnvironment().Get(GPEnvConstants::c_resamplingMethod).Text());
    return ResamplingOfKeyword(values.Text(index)).value_or(environment.value_or(Resampling::Nearest));
}

double CellSizeOfText(const String& text) {
    if (Trim(text).empty())
        return 0;
    if (const std::optional<double> number = ParseDouble(text))
        return *number;
    if (!RasterExists(text))
        throw Error(msg::CellSizeRasterUnreadable(text), E_INVALIDARG);
    return OnFailure(msg::CellSizeRasterUnreadable(text), [&] { return RasterDataset::Open(text).Grid().cellWidth; });
}

double DefaultFeatureCellSize(const Environment& environment, const WKSEnvelope& extent) {
    if (const std::optional<double> size = environment.Get(GPEnvConstants::c_cellSize).Number(); size && *size > 0)
        return *size;
    const double side = std::min(extent.Width(), extent.Height());
    return (side > 0 ? side : std::max(extent.Width(), extent.Height())) / 250;
}

void CheckFeatureRasterParameters(Validation& validation) {
    constexpr int c_input = 0, c_output = 2, c_priority = 4, c_cellSize = 5;
    if (const String& output = validation.Path(c_output); !output.empty() && !validation.HasError(c_output)) {
        // A geodatabase's raster names take no dot, and a GRID's at most 13 bytes; else an output there is replaced.
        const bool geodatabase =
            std::ranges::any_of(std::initializer_list<StringView>{".mdb", ".gdb", ".gds", ".brv", "%scratchGDB%"},
                                [&](StringView part) { return ContainsNoCase(output, part); });
        const bool memory = StartsWithNoCase(output, "in_memory\\") || StartsWithNoCase(output, "in_memory/");
        const GPCatalogPath path(output);
        const String name = path.GetFile();
        if (geodatabase && !ContainsNoCase(output, ".brv") && name.find('.') != String::npos)
            validation.SetBadParameter(c_output, msg::DottedNameInGeodatabase(name));
        else if (!geodatabase && !memory && path.GetExtension().empty() && name.size() > 13)
            validation.SetBadParameter(c_output, msg::GridNameTooLongForFolder(name));
        else
            CheckNewRasterPath(validation, c_output, output);
    }
    if (validation.Has(c_cellSize))
        validation.Check(c_cellSize, [&] {
            if (!(CellSizeOfText(validation.Text(c_cellSize)) > 0))
                throw Error(msg::CellSizeNotPositive(), E_INVALIDARG);
        });
    const String& priority = validation.Text(c_priority);
    if (validation.Has(c_priority) && priority != "NONE" && validation.Element(c_input)) {
        const Fields& fields = validation.Element(c_input)->schema.fields;
        const std::optional<int> at = fields.Find(priority);
        if (!at || !IsNumericType(fields[*at].type))
            validation.SetBadParameter(c_priority, msg::FieldNotFound(priority, validation.Text(c_input)));
    }
}

RasterGrid FeatureRasterGrid(const WKSEnvelope& extent, double cell) {
    WKSEnvelope snapped{std::floor(extent.xMin / cell) * cell, std::floor(extent.yMin / cell) * cell,
                        std::ceil(extent.xMax / cell) * cell, std::ceil(extent.yMax / cell) * cell};
    if (!(snapped.xMax > snapped.xMin))
        snapped.xMax = snapped.xMin + cell;
    if (!(snapped.yMax > snapped.yMin))
        snapped.yMax = snapped.yMin + cell;
    return {static_cast<int64_t>(std::floor(snapped.Width() / cell + 0.5)),
            static_cast<int64_t>(std::floor(snapped.Height() / cell + 0.5)),
            snapped.xMin,
            snapped.yMax,
            cell,
            cell};
}

}  // namespace kessaline
