#pragma once

#include "host/data/mosaic/mosaic_dataset.h"
#include "host/framework/execution.h"

namespace kessaline {

/// The primary items of a mosaic dataset, or of a layer of one, that the photogrammetry tools work on.
struct PrimaryItems {
    MosaicDataset mosaic;
    std::vector<ObjectId> items;
};

/// The mosaic dataset that the parameter names, or that a session layer of that name shows, and the query of the
/// layer (empty for none); none where it names anything else.
std::optional<std::pair<String, String>> MosaicOfParameter(const ParameterValues& values, int parameter);

/// Opens the mosaic dataset that the parameter names, or that a session layer of that name shows, and selects its
/// items of category 1: "Category = 1", or "( <definition> ) AND Category = 1" for a layer with a definition, so that
/// the definition keeps its meaning whole. Throws 229 for anything but a mosaic dataset. `categories` replaces the
/// clause on the category.
PrimaryItems OpenPrimaryItems(Execution& run, int parameter, StringView categories = "Category = 1");

}  // namespace kessaline
