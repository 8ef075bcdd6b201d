#pragma once

// What Package Layer and Consolidate Layer share: the layers that their values name, and their layer files beside the
// data that those draw.

#include <filesystem>

#include "host/data/layer_file.h"
#include "host/data/package/consolidation.h"
#include "server/package/package_tools.h"

namespace kessaline {

/// The package version codes of the version keywords, as a layer package takes them: "ALL" gives 8, 7, 6, 5, 4 and
/// 3 and ends the list; "CURRENT" and "10.5" 8, once; "10.4" 7, "10.3" 6, "10.2" and "10.1" 5, "10" 4 and "9.3.1" 3,
/// each time. Other texts give nothing, so the list may be empty.
std::vector<int> LayerPackageVersions(const StringArray& keywords);

/// The layers that the texts name: a layer of the session, a layer file (.lyr), or a dataset, which stands for a layer
/// of its own name. Throws, naming the text, where one names none of these.
std::vector<LayerFileEntry> FindLayers(const StringArray& texts);

/// The reference and extent of each layer that draws data, those of groups in their places; the envelopes only
/// `withEnvelopes`, since one may take a pass over the layer's rows. The first is the reference of a package's extent.
std::vector<InputExtent> LayerExtents(const std::vector<LayerFileEntry>& layers, bool withEnvelopes);

/// The options of a layer package or consolidation: the extent in the reference of the first layer of shapes, and for
/// the union or the intersection of the inputs, that of the layers' extents.
ConsolidationOptions ReadLayerConsolidationOptions(Execution& run, const ConsolidationParameters& parameters,
                                                   const std::vector<LayerFileEntry>& layers);

/// Consolidates the data of the layers into `folder` and writes each as a layer file into each of `layerFolders`
/// ("v104"; empty for `folder` itself) with its sources relative to it; `versionCodes` go with the folders, in order.
void ConsolidateLayers(const std::vector<LayerFileEntry>& layers, const std::filesystem::path& folder,
                       const StringArray& layerFolders, const std::vector<int>& versionCodes,
                       const ConsolidationOptions& options, const Poll& poll);

/// Writes a layer table (.lut) of the table of each layer into each of the folders, for a schema-only package.
void WriteLayerTables(const std::vector<LayerFileEntry>& layers, const std::filesystem::path& folder,
                      const StringArray& layerFolders);

}  // namespace kessaline
