#pragma once

// What the tools that make layers of rasters share: the band table, the template extent and cell size that they
// propose from the raster, and the settings of the layer's source that the run takes from its parameters and the
// environment.

#include "host/data/layer.h"
#include "host/data/mosaic/mosaic_dataset.h"
#include "host/data/raster/raster_dataset.h"
#include "host/data/raster/web_raster.h"
#include "host/framework/execution.h"
#include "host/framework/function_base.h"
#include "host/framework/validation.h"

namespace kessaline {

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
/// Enables the parameters that the chosen method reads: the order field, its base and the sort order for ByAttribute,
/// the raster ids to lock for LockRaster.
void EnableMosaicLayerParameters(Validation& validation, MosaicLayerParameters parameters);

/// A message of the input of a layer tool: `message` of its text as the user gave it, with the password of an
/// address hidden, as every message of the tools that make layers of services names their input.
Message OfLayerInput(Message (*message)(StringView input), StringView input);

/// The base of the tools that make a layer of a raster, with chosen bands, clipped to the processing extent and a
/// template extent, at a cell size of its own, in the output coordinate system where there is one: they differ by the
/// table of their parameters and by what the layer shows.
class RasterLayerTool : public GPFunctionBase {
protected:
    /// The indices of the output layer, the table of band numbers, the template extent and the cell size (-1 for a
    /// tool without one), and the kind of layer that the tool makes. A tool that makes a layer of a service names its
    /// input too, and the message that says of the input's text that it shows no layer (`OfLayerInput`).
    struct LayerTable {
        int output = -1, bands = -1, templateExtent = -1, cellSize = -1;
        LayerKind kind = LayerKind::RasterLayer;
        int input = -1;
        Message (*unshown)(StringView input) = nullptr;
    };

    explicit RasterLayerTool(LayerTable table) : m_table(table) {}

    /// Declares the optional template extent and the table of band numbers, in that order, where the table puts them.
    static void AddTemplateAndBands(ParameterListBuilder& list);

    /// Offers the bands of the raster that the input shows, 1 to its count, and proposes, where the user has not
    /// given them, its extent as the template extent (unless `withExtent` is false) and its cell size, in the output
    /// coordinate system where there is one.
    void OfferRaster(Validation& validation, const RasterDataset& raster, bool withExtent = true) const;

    /// Adds the layer of `source`, which shows `raster`, to the session once it has been read, so that one that
    /// cannot be shown is not made (`unreadable` says why), and sets the output to the name that the session gives
    /// it. The layer takes the band numbers of the table (a row without one stands for its position; `lacksBand`
    /// refuses a band that the raster does not have), the processing extent as its clip area, the cell size and the
    /// template extent (given as numbers, in the output coordinate system where there is one), each turned into the
    /// system that it shows, and the renderer of `input` where that is a layer of a raster. Returns the cells that it
    /// shows. A run that has been cancelled, or has reported an error, adds nothing.
    RasterDataset AddLayer(Execution& run, RasterSource source, const RasterDataset& raster, const LayerPtr& input,
                           const std::function<Message(int band)>& lacksBand, const Message& unreadable) const;
    /// The same for the layer of a service: a band that the raster lacks, and a layer that cannot be shown, are
    /// refused with the table's `unshown` of the input's text.
    RasterDataset AddLayer(Execution& run, RasterSource source, const RasterDataset& raster,
                           const LayerPtr& input) const;

    /// Refuses the input of a service that opened nothing, with the table's `unshown` of its text and why, where the
    /// text is an address that validation checks: one that begins with http://, of those that `checked` takes where it
    /// is given. An https:// address is left to the run, which says why it could not be read.
    template <class T>
    void RefuseUnopened(Validation& validation, const Opened<T>& opened,
                        bool (*checked)(StringView text) = nullptr) const {
        const String& text = validation.Text(m_table.input);
        if (!opened && BeginsWithHttp(text) && (!checked || checked(text)))
            validation.SetBadParameter(m_table.input, OfLayerInput(m_table.unshown, text).With(opened.Why()));
    }

private:
    LayerTable m_table;
};

}  // namespace kessaline
