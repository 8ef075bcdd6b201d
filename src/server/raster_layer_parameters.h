#pragma once

// What the tools that make layers of rasters share: the band table, the template extent and cell size that they
// propose from the raster, and the settings of the layer's source that the run takes from its parameters and the
// environment.

#include "host/data/layer.h"
#include "host/data/mosaic/mosaic_dataset.h"
#include "host/data/raster/raster_dataset.h"
#include "host/framework/execution.h"
#include "host/framework/validation.h"

namespace kessaline {

/// The domain of a one-column table of band numbers, 1 to `count`.
Domain BandNumberDomain(int count);

/// The processing templates that a layer of a mosaic dataset may apply, by the names of their files without the
/// extension, after "None".
Domain ProcessingTemplateDomain(const MosaicDefinition& definition);
/// The stored template of that name, in any case; empty for "None", or a name that the dataset lacks.
String ProcessingTemplateNamed(const MosaicDefinition& definition, StringView name);

/// The parameters of a layer of a mosaic dataset that choose its items and how they are shown, by their indices. A
/// layer without a sort order or an operator of its own (-1) keeps the dataset's.
struct MosaicLayerParameters {
    int whereClause = -1, method = -1, lockRasterId = -1, orderField = -1, orderBase = -1, sortOrder = -1,
        mosaicOperator = -1, processingTemplate = -1;
};
/// Sets the layer's where clause, handed on whole and checked by selecting the items that it chooses (they are read
/// when the layer is), its rule where a method is given (an empty one leaves the dataset's rule), and the processing
/// template of that name.
void ReadMosaicLayerParameters(const Execution& run, MosaicLayerParameters parameters, const MosaicDataset& mosaic,
                               RasterSource& source);

/// Proposes, where the user has not given them, the raster's extent as the template extent (unless `withExtent` is
/// false) and its cell size, in the output coordinate system where there is one.
void ProposeTemplateAndCellSize(Validation& validation, const RasterDataset& raster, int templateExtent, int cellSize,
                                bool withExtent);

/// The parameters of a layer's source beyond its dataset, for the raster that the dataset shows: the band numbers of
/// the table (a row without one stands for its position), the processing extent as the clip area, the cell size
/// (none where the parameter is -1 or not above 0) and the template extent (given as numbers, in the output
/// coordinate system where there is one), each turned into the raster's system. Throws `refusal`
/// of a band that the raster does not have.
struct LayerParameters {
    int bands = -1, cellSize = -1, templateExtent = -1;
    /// Whether the layer shows the cells in the output coordinate system, where it has one that differs from the
    /// raster's; the areas and the cell size are then in it.
    bool inOutputSystem = false;
};
void ReadLayerParameters(const Execution& run, LayerParameters parameters, const RasterDataset& raster,
                         RasterSource& source, const std::function<Message(int band)>& refusal);

/// A message of the input of a layer tool: `message` of its text as the user gave it, with the password of an
/// address hidden, as every message of the tools that make layers of services names their input.
Message OfLayerInput(Message (*message)(StringView input), StringView input);
/// The refusal of a band that the raster of that input lacks, which has `bands`, for `ReadLayerParameters`.
Message LayerInputLacksBand(StringView input, int band, int bands);

/// Adds the layer to the session once it has been read, so that one that cannot be shown is not made (`unreadable`
/// says why), and sets the output parameter to the name that the session gives it. Returns the cells it shows. A run
/// that has been cancelled, or has reported an error, adds nothing.
RasterDataset AddShownLayer(Execution& run, int output, Layer layer, const Message& unreadable);

}  // namespace kessaline
