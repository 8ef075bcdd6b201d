#include "server/image_tool.h"

#include "host/data/catalog.h"
#include "platform/messages.h"

namespace kessaline {
namespace {

std::optional<String> TextOf(const Environment& environment, StringView name) {
    const Value& value = environment.Get(name);
    return value.IsEmpty() ? std::nullopt : std::optional(value.Text());
}

}  // namespace

ImageRunSettings StartImageRun(Execution& run, int inputParameter, bool openInput) {
    run.CheckTrackCancel();
    ImageRunSettings settings;
    if (openInput) {
        if (inputParameter < 0 || !run.Has(inputParameter))
            throw Error("The tool has no input to open.", E_FAIL);
        const String& path = run.Path(inputParameter);
        settings.input = Describe(path);
        if (!settings.input)
            throw Error(msg::CannotOpen(run.Text(inputParameter)), E_FAIL);
    }
    const Environment& environment = run.GetEnvironment();
    settings.parallelProcessingFactor = TextOf(environment, GPEnvConstants::c_parallelProcessingFactor);
    if (const std::optional<Extent> extent = environment.GetAOI();
        extent && extent->rule == Extent::Rule::Specified && !extent->envelope.IsEmpty())
        settings.areaOfInterest = extent;
    settings.statistics = TextOf(environment, GPEnvConstants::c_statistics);
    settings.pyramids = TextOf(environment, GPEnvConstants::c_pyramid);
    return settings;
}

}  // namespace kessaline
