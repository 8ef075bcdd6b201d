#pragma once

#include "host/framework/data_type.h"

namespace kessaline {

/// A drawing (.dxf, .dwg, .dgn) that exists, named by its path.
const DataType& CadDrawingType();

}  // namespace kessaline
