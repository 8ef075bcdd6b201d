#pragma once

#include "platform/string.h"

namespace kessaline::bench {

/// Makes those of the benchmark's datasets that `command` names, as "<name>.gpkg", and that the current folder still
/// lacks. They depend on `scale` alone, which multiplies their rows and the area that they cover.
void MakeInputsOf(StringView command, double scale);

/// The nodes on a side of the square grid of "mains" at `scale`, whose links grow as the scale.
int64_t GridSideAt(double scale);

}  // namespace kessaline::bench
