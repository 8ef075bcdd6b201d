#pragma once

#include "platform/messages.h"

/// The messages of the interchange and compare tools.
namespace kessaline::msg {

inline constexpr MessageTemplate<1> NoFreeReportName{
    1619, "The comparison made more findings than messages can show, and no free name for a report is left in {}. "
          "Give an output compare file."};
inline constexpr MessageTemplate<1> FindingsInReport{
    1620, "The comparison made more findings than messages can show; they are written to {}."};
inline constexpr MessageTemplate<0> MosaicsNotCompared{
    1128, "MOSAIC_DATASET compares mosaic datasets, which cannot be read here yet. Compare their rasters or catalogs."};
inline constexpr MessageTemplate<1> NotRasterCatalog{
    1129, "{} is no raster catalog, which GDB_RASTER_CATALOG compares. Choose RASTER_DATASET for a raster."};
inline constexpr MessageTemplate<1> EmptyRasterCatalog{1130, "The raster catalog {} has no item to compare."};
/// The argument is the file in quotes, a full stop and the cause.
inline constexpr MessageTemplate<1> NotFeatureJson{1558, "Cannot read features from the JSON file {}"};

}  // namespace kessaline::msg
