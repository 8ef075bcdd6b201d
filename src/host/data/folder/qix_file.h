#pragma once

#include "host/data/folder/shp_file.h"

namespace kessaline {

/// The content of a `.qix` spatial index of the shapes.
String BuildQix(ShpFile& shapes);

}  // namespace kessaline
