#pragma once

// The serving properties of a mosaic dataset, read by name and type. A property counts only when it is there and
// converts to the type asked for: a text that is a number reads as one, a number as its text, and any number other
// than 0 as yes; anything else reads as none.

#include "host/data/mosaic/mosaic_dataset.h"

namespace kessaline {

std::optional<String> ServingText(const MosaicDefinition& definition, StringView name);
std::optional<int64_t> ServingLong(const MosaicDefinition& definition, StringView name);
std::optional<double> ServingDouble(const MosaicDefinition& definition, StringView name);
std::optional<bool> ServingBool(const MosaicDefinition& definition, StringView name);

/// The cell size at which the mosaic dataset is served, its width and its height: `CellSize` keeps one number for
/// square cells, or the width and the height, a blank between them. None where it is not there or not above 0.
std::optional<std::pair<double, double>> ServingCellSize(const MosaicDefinition& definition);

/// The entries of a list property, which keeps them joined by ",", the default first.
StringArray ServingList(const MosaicDefinition& definition, StringView name);

}  // namespace kessaline
