#include "tools/raster/raster_parameters.h"

#include "platform/messages.h"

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
