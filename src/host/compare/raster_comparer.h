#pragma once

#include <map>

#include "host/compare/compare_results.h"
#include "host/data/mosaic/mosaic_dataset.h"
#include "host/data/raster/raster_catalog.h"
#include "host/data/raster/raster_dataset.h"
#include "platform/parallel.h"

namespace kessaline::compare {

/// How far a value of a raster property may lie from the base's and still be the same: by `tolerance` itself, or by
/// that fraction of the base's value (of an extent's edge, of the base's cell size).
struct ParameterTolerance {
    double tolerance = 0;
    bool fraction = false;
};

struct RasterCompareOptions {
    /// The properties to compare, by name ("BandCount", "Pixel Value", ...), without regard to case and blanks
    /// around them; the others are left alone.
    StringArray properties;
    /// By "Extent", "Pixel_Value", "Statistics_Minimum", "Statistics_Maximum", "Statistics_Mean",
    /// "Statistics_Standard_Deviation".
    std::map<String, ParameterTolerance, LessNoCase> tolerances;
    /// Of the attribute table's fields, "Value" and "Count".
    StringArray omitFields;
    std::vector<std::pair<String, double>> attributeTolerances;
    bool continueCompare = false;
    Poll poll;
};

/// Compares two raster datasets property by property, in three groups that the tools run as they need them. It
/// guarantees that
/// - only the properties that are asked for are compared, each a difference of its own ("<Property>: Values are
///   different (Base: <b>, Test: <t>)");
/// - pixel values are compared cell by cell, band by band, where both have the same bands, columns and rows; a cell
///   that is NoData on one side only differs, a cell that holds no number (NaN) being NoData; a band that differs
///   gets one difference, for its first cell that does, and a note of how many differ;
/// - a statistic, a scale, an offset and an extent are the same where they agree to the 14 significant digits that
///   every format keeps of them (`.tif` statistics are texts of 14);
/// - of metadata, whether cells are areas or points is compared, one that does not say having areas, and every item
///   but those that tell of the file (`RasterStore::TellsOfItsFile`);
/// - with `continueCompare` off each group records one difference at most.
/// The raster's own properties: BandCount, Extent, Columns And Rows, Pixel Type, NoData, Spatial Reference, Pixel
/// Value.
void CompareRasters(const RasterDataset& base, const RasterDataset& test, const RasterCompareOptions& options,
                    CompareResults& results);
/// What the dataset keeps beside its cells: Colormap, Raster Attribute Table, Statistics, Metadata, Pyramids Exist,
/// Compression Type.
void CompareRasterDatasets(const RasterDataset& base, const RasterDataset& test, const RasterCompareOptions& options,
                           CompareResults& results);
/// How a geodatabase stores it: Cellsize, Compression, Pyramid Origin, Pyramid Parameters, Tile Size.
void CompareGeodatabaseRasters(const RasterDataset& base, const RasterDataset& test,
                               const RasterCompareOptions& options, CompareResults& results);

/// Two raster catalogs: Schema and Attributes of their tables (rasters and footprints apart), IsManaged, Item Count,
/// Raster Column Spatial Reference and Feature Column Spatial Reference; then their items, paired by name where both
/// have a "Name" field and else in the order of their ids, by the raster and dataset properties of the list. An
/// item's finding is led by "Item <name>".
void CompareRasterCatalogs(const RasterCatalog& base, const RasterCatalog& test, const RasterCompareOptions& options,
                           CompareResults& results);

/// Two mosaic datasets: their catalogs as two raster catalogs are, but with Name, UriHash and ItemTS left out of the
/// attributes (unless an omitted field names them) and the items paired by name; then, as the list asks, their
/// Boundary and Seamline tables, shape by shape and paired by id, IsEmbedded (whether it holds its own items rather
/// than showing another's) and HasFunction (whether an item is a raster function chain).
void CompareMosaicDatasets(const MosaicDataset& base, const MosaicDataset& test, const RasterCompareOptions& options,
                           CompareResults& results);

}  // namespace kessaline::compare
