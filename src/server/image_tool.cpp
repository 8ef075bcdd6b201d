/*
 * Lets the image tools reach their input in the same way during validation and during a run.
 * `MosaicPath` turns a parameter into a path for both phases, so a layer and a plain path lead to
 * the same dataset. In validation the checks open that dataset and record a failure on the
 * parameter. In a run, `StartImageRun` opens the input and stores it in the settings, and
 * `RequireMosaic` takes it from there, repeats the checks and throws instead. `RequireMosaic` can
 * thus succeed only after a start with `openInput` set.
 */
#include "server/image_tool.h"

#include "host/data/catalog.h"
#include "platform/messages.h"
#include "server/messages.h"

namespace kessaline {
namespace {

// An empty setting becomes `nullopt`, so a tool can tell it from one that holds text.
std::optional<String> TextOf(const Environment& environment, StringView name) {
    const Value& value = environment.Get(name);
    return value.IsEmpty() ? std::nullopt : std::optional(value.Text());
}

}  // namespace

ParameterBuilder AddMosaicDatasetParameter(ParameterListBuilder& list, Direction direction, int sameAs) {
    if (direction == Direction::Input)
        return list.Input("in_mosaic_dataset", {81, "Mosaic Dataset"}, DataType::MosaicDataset);
    return list.Derived("out_mosaic_dataset", {81, "Mosaic Dataset"}, DataType::MosaicDataset).SameAs(sameAs);
}

String MosaicPath(const ParameterValues& values, int index) {
    // The value may be no dataset, have no layer, or have a layer of another kind or without a
    // raster; each of these falls through to the plain path.
    if (const auto* dataset = values[index].As<DatasetValue>();
        dataset && dataset->layer && dataset->layer->kind == LayerKind::MosaicLayer && dataset->layer->raster)
        return dataset->layer->raster->dataset;
    return values.Path(index);
}

bool CheckMosaicParameter(Validation& validation, int index, bool refuseReferenced) {
    // False does not imply a new message: an empty parameter, one already in error and one that is
    // no mosaic dataset are all left as they were.
    if (!validation.Has(index) || validation.HasError(index))
        return false;
    const DataElement* element = validation.Element(index);
    if (!element || !element->Is(DatasetKind::MosaicDataset))
        return false;
    return CheckMosaicDataset(validation, index, MosaicPath(validation, index), refuseReferenced);
}

bool CheckMosaicDataset(Validation& validation, int index, const String& path, bool refuseReferenced) {
    try {
        const MosaicDataset mosaic = MosaicDataset::Open(path);
        // The first failure ends the check, so a dataset that is both referenced and old gets only
        // the message about being referenced.
        if (refuseReferenced && mosaic.IsReferenced()) {
            validation.SetBadParameter(index, msg::MosaicIsReferenced(path));
            return false;
        }
        if (mosaic.IsOlderVersion()) {
            validation.SetBadParameter(index, msg::MosaicFromOlderVersion(path));
            return false;
        }
    } catch (const Error& error) {
        validation.SetBadParameter(index, error.GetMessage());
        return false;
    }
    return true;
}

MosaicDataset& RequireMosaic(const ImageRunSettings& settings, bool refuseReferenced) {
    if (!settings.mosaic)
        throw Error(msg::CannotOpen(settings.input ? settings.input->path : String()).With("It is no mosaic dataset."),
                    E_FAIL);
    if (refuseReferenced && settings.mosaic->IsReferenced())
        throw Error(msg::MosaicIsReferenced(settings.mosaic->Path()), E_FAIL);
    if (settings.mosaic->IsOlderVersion())
        throw Error(msg::MosaicFromOlderVersion(settings.mosaic->Path()), E_FAIL);
    // The reference stays valid only while a copy of the settings' shared pointer lives.
    return *settings.mosaic;
}

ImageRunSettings StartImageRun(Execution& run, int inputParameter, bool openInput) {
    run.CheckTrackCancel();
    ImageRunSettings settings;
    if (openInput) {
        // The sign is tested first, so -1 never reaches `Has`; -1 with `openInput` is an error.
        if (inputParameter < 0 || !run.Has(inputParameter))
            throw Error("The tool has no input to open.", E_FAIL);
        const String path = MosaicPath(run, inputParameter);
        settings.input = Describe(path);
        if (!settings.input)
            throw Error(msg::CannotOpen(run.Text(inputParameter)), E_FAIL);
        if (settings.input->Is(DatasetKind::MosaicDataset)) {
            settings.mosaic = std::make_shared<MosaicDataset>(MosaicDataset::Open(path, true));
            // A mosaic layer narrows the run to the items that it shows.
            if (const auto* dataset = run[inputParameter].As<DatasetValue>();
                dataset && dataset->layer && dataset->layer->kind == LayerKind::MosaicLayer && dataset->layer->raster &&
                !Trim(dataset->layer->raster->whereClause).empty()) {
                // A blank query leaves `layerItems` unset, meaning no restriction, whereas a query
                // that matches nothing sets it to an empty set.
                settings.layerItems = IdSet(settings.mosaic->SelectItems(dataset->layer->raster->whereClause));
            }
        }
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
