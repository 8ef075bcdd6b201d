#pragma once

#include "platform/message.h"

namespace kessaline::msg {

inline constexpr MessageTemplate<0> UnknownSystemForMosaic{
    114, "Unknown coordinate system is not valid for a Mosaic Dataset."};
inline constexpr MessageTemplate<1> RasterTypeNotSupported{
    1159, "The raster type {} is not supported here. Use \"Raster Dataset\", \"Table\" or \"Mosaic Dataset\"."};
inline constexpr MessageTemplate<0> InputIsTheMosaic{
    172, "An input is the mosaic dataset itself, which cannot be added to itself."};
inline constexpr MessageTemplate<0> DimensionNotPositive{1286, "The number of rows or columns must be greater than 0."};
inline constexpr MessageTemplate<0> TooFewVertices{
    1287, "A footprint has at least 4 vertices; give 4 or more, or -1 to keep all of them."};
inline constexpr MessageTemplate<1> FootprintVerticesRefused{
    622, "{} cannot run: a footprint has at least 4 vertices, or -1 to keep all of them."};
inline constexpr MessageTemplate<0> NoItemsNamed{
    1146, "No query, selection or processing extent names the items to change, so none is changed. Select items, or "
          "give a query."};
inline constexpr MessageTemplate<0> RangeFactorTooSmall{1288,
                                                        "The maximum cell size range factor must be greater than 1."};
inline constexpr MessageTemplate<0> ToleranceFactorNegative{1289,
                                                            "The cell size tolerance factor must be 0 or greater."};
inline constexpr MessageTemplate<1> FootprintsNotBuilt{86303,
                                                       "The footprint of item {} could not be built from its raster."};
inline constexpr MessageTemplate<1> SourceRasterUnreadable{86301, "The raster {} cannot be read, and was not added."};
inline constexpr MessageTemplate<1> NoRasterAdded{86302, "None of the inputs could be added to {}."};

}  // namespace kessaline::msg
