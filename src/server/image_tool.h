#pragma once

// The image tools: those that work on rasters and mosaic datasets through the raster layer share the start of each
// run, which gathers the raster settings of the environment and opens the input, before the tool's own work.

#include "host/data/mosaic/mosaic_dataset.h"
#include "server/tool_component.h"

namespace kessaline {

/// What the start of an image tool's run gathers for its work.
struct ImageRunSettings {
    /// The parallel processing factor as it was given, such as "50%" or "4".
    std::optional<String> parallelProcessingFactor;
    /// The processing extent, where it is a rectangle that is not empty: what the work is restricted to.
    std::optional<Extent> areaOfInterest;
    /// The statistics and pyramid settings as they were given.
    std::optional<String> statistics, pyramids;
    /// The input, opened, where the tool asks for it.
    std::optional<DataElement> input;
    /// The input opened as a mosaic dataset, where it is one; the run's changes to it take effect at its `Finish`.
    std::shared_ptr<MosaicDataset> mosaic;
    /// Of a mosaic layer given as the input: the items that it shows, by its query; none for a mosaic dataset.
    std::optional<IdSet> layerItems;
};

/// The path of the mosaic dataset that the parameter names: itself, or the one that a mosaic layer shows.
String MosaicPath(const ParameterValues& values, int index);

/// The mosaic dataset parameter of the mosaic tools: "in_mosaic_dataset", required, or "out_mosaic_dataset", derived
/// from the input at `sameAs`.
ParameterBuilder AddMosaicDatasetParameter(ParameterListBuilder& list, Direction direction, int sameAs = 0);

/// The boolean parameter's value, or `fallback` where it has none, as the mosaic tools read their switches.
inline bool BooleanOr(const ParameterValues& values, int index, bool fallback) {
    return values.Has(index) ? values.Boolean(index) : fallback;
}

/// For the mosaic tools' validation: flags the mosaic dataset parameter with 1325 where it is referenced and
/// `refuseReferenced`, or with 1244 where it is of an older version. Returns whether it passed.
bool CheckMosaicParameter(Validation& validation, int index, bool refuseReferenced);
/// The same checks of the mosaic dataset at `path`, which the parameter names through a layer, flagged on the
/// parameter.
bool CheckMosaicDataset(Validation& validation, int index, const String& path, bool refuseReferenced);
/// The run's mosaic dataset, checked as `CheckMosaicParameter` does; throws 229 where the input is none.
MosaicDataset& RequireMosaic(const ImageRunSettings& settings, bool refuseReferenced);

/// Polls for cancellation, reads the input parameter `inputParameter` (-1 for none) and, with `openInput`, opens it
/// as a dataset, failing with 229 where it does not open; then gathers the environment's raster settings.
ImageRunSettings StartImageRun(Execution& run, int inputParameter, bool openInput);

/// The base of the image tools. A tool sets `inputParameterIndex` and `openInputDataset` in its constructor where it
/// needs other values, and does its work in `ExecuteImpl`, after the start that the tools share.
template <class Tool>
class ImageToolComponent : public ToolComponent<Tool> {
protected:
    /// The parameter that holds the input; -1 for none.
    int inputParameterIndex = -1;
    /// Whether the input is opened as a dataset before the work.
    bool openInputDataset = true;

    virtual void ExecuteImpl(Execution& run, const ImageRunSettings& settings) = 0;

private:
    void Execute(Execution& run) final { ExecuteImpl(run, StartImageRun(run, inputParameterIndex, openInputDataset)); }
};

}  // namespace kessaline
