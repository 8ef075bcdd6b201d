#pragma once

#include "host/framework/data_type.h"

namespace kessaline {

/// A drawing (.dxf, .dwg, .dgn) that exists, named by its path.
const DataType& CadDrawingType();

/// The coordinate system of the first drawing that has a known one.
std::optional<SpatialReference> FirstKnownReference(const StringArray& drawings);

}  // namespace kessaline
