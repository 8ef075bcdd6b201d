#include "tools/raster/raster_parameters.h"

#include "platform/messages.h"
#include "tools/raster/messages.h"

namespace kessaline {

RasterDataset OpenRasterParameter(const ParameterValues& values, int index) {
    return RasterDataset::Open(values.Path(index));
}

std::optional<double> NoDataOfText(const String& text) {
    if (Trim(text).empty())
        return std::nullopt;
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

}  // namespace kessaline
