#pragma once

#include "host/framework/table_output.h"

namespace kessaline {

/// Writes a feature for each piece that a shape was cut into. Values that are marked for it are shared out by the
/// pieces' area, length or number of points, so that they sum to the feature's.
void InsertPieces(const Feature& feature, std::span<Geometry> pieces, FeatureOutput& output);

}  // namespace kessaline
