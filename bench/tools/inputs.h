#pragma once

#include "platform/string.h"

namespace kessaline::bench {

/// Makes those of the benchmark's datasets that `command` names, as "<name>.gpkg", and that the current folder still
/// lacks. They depend on `scale` alone, which multiplies their rows and the area that they cover.
void MakeInputsOf(StringView command, double scale);

/// The classes of "classes.gpkg" and "classes.gdb", "c00" and on, each of 1,000 points at scale 1.
constexpr int c_classCount = 70;

/// The nodes on a side of the square grid of "mains" at `scale`, whose links grow as the scale.
int64_t GridSideAt(double scale);

/// The cells on a side of each of the 16 overlapping tiles of "tiles/" at `scale`: 2048 at scale 1.
int64_t TileSideAt(double scale);

/// Where the image "web.tif" lies at `scale`, in web mercator: its west and north edges, and its side in metres.
struct WebImagePlace {
    double west = 0, north = 0, side = 0;
};
WebImagePlace WebImagePlaceAt(double scale);

}  // namespace kessaline::bench
