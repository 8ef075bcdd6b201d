/*
 * Collects the texts with which the mosaic tools refuse values, warn of single items or explain
 * why nothing was done. Nearly all are constant templates of a number and a text, whose template
 * argument counts the values to fill in; a caller can append a reason using With. One message is
 * built by a function instead, since it is formatted on the spot. Many texts also name the way
 * out, so they have to follow the keywords and tool names that they quote.
 */
#pragma once

#include "platform/message.h"

namespace kessaline::msg {

inline constexpr MessageTemplate<0> UnknownSystemForMosaic{
    114, "Unknown coordinate system is not valid for a Mosaic Dataset."};
inline constexpr MessageTemplate<1> RasterTypeNotSupported{
    1159, "The raster type {} is not supported here. Use \"Raster Dataset\", \"Table\" or \"Mosaic Dataset\"."};
inline constexpr MessageTemplate<0> InputIsTheMosaic{
    172, "An input is the mosaic dataset itself, which cannot be added to itself."};
// One text serves rows and columns alike, so it does not say which of them was wrong.
inline constexpr MessageTemplate<0> DimensionNotPositive{1286, "The number of rows or columns must be greater than 0."};
// Here -1 is a special value meaning no limit, and not a count: 3 is refused, while 4 and -1 are
// accepted.
inline constexpr MessageTemplate<0> TooFewVertices{
    1287, "A footprint has at least 4 vertices; give 4 or more, or -1 to keep all of them."};
// Meant for a filter whose clause, selection and area are all empty, as ItemFilterOf can return
// it. Such a filter is answered with a refusal and is not read as a wish to change every item.
inline constexpr MessageTemplate<0> NoItemsNamed{
    1146, "No query, selection or processing extent names the items to change, so none is changed. Select items, or "
          "give a query."};
// The limit itself is excluded: a factor of exactly 1 is refused.
inline constexpr MessageTemplate<0> RangeFactorTooSmall{1288,
                                                        "The maximum cell size range factor must be greater than 1."};
// Here the limit is included, so 0 is a valid tolerance.
inline constexpr MessageTemplate<0> ToleranceFactorNegative{1289,
                                                            "The cell size tolerance factor must be 0 or greater."};
inline constexpr MessageTemplate<1> FootprintsNotBuilt{86303,
                                                       "The footprint of item {} could not be built from its raster."};
// Concerns one raster; WarnOfAddedRasters appends the reason. The next message is for the case in
// which no input at all could be added.
inline constexpr MessageTemplate<1> SourceRasterUnreadable{86301, "The raster {} was not added."};
inline constexpr MessageTemplate<1> NoRasterAdded{86302, "None of the inputs could be added to {}."};

// Tells of a value that is dropped, not of a run that stops.
inline constexpr MessageTemplate<1> CellSizeIgnored{
    1211, "The cell size {} is not a number greater than 0, and is left out."};
inline constexpr MessageTemplate<0> BandCountNotPositive{1290, "The number of bands must be greater than 0."};
// Covers two mistakes with one text: a band that the dataset lacks, and a band named in two rows.
inline constexpr MessageTemplate<1> BandRowConflict{
    1336, "The band {} is not one of the mosaic dataset's, or has two rows. Name each band once, as BAND_1, BAND_2, "
          "..., or ALL_BANDS."};
inline constexpr MessageTemplate<1> CannotRunWithValues{622, "{} cannot run with the values given."};
// A factor of 1 would give overviews as fine as their source, so it is refused along with anything
// smaller.
inline constexpr MessageTemplate<0> FactorNotAboveOne{1291, "The overview sampling factor must be greater than 1."};
inline constexpr MessageTemplate<0> OverviewQualityOutOfRange{
    1292, "The compression quality of overview tiles lies from 0 to 100."};
// For the case in which both options are off, so that a run without any effect is not mistaken for
// a success.
inline constexpr MessageTemplate<0> NothingToBuild{
    1228, "Nothing would be built: define the missing overview tiles, generate the overviews, or both."};
inline constexpr MessageTemplate<0> NoCacheWork{1319,
                                                "Nothing would be done: define the item cache, generate it, or both."};
// The placeholders are numbered because the text names them in the reverse order of the arguments.
// Given A.gdb and then M, it reads "The item cache of M cannot go into the geodatabase A.gdb."
inline constexpr MessageTemplate<2> ForeignCacheLocation{
    86304, "The item cache of {1} cannot go into the geodatabase {0}. Give a folder, or the mosaic dataset's own "
           "geodatabase."};
// This is for a single item, with its ID; the next message is for a dataset of which no item could
// be cached.
inline constexpr MessageTemplate<1> ItemNotCached{86305, "Item {} was not cached."};
inline constexpr MessageTemplate<1> NoItemCached{86306, "None of the items of {} could be cached."};
// A side table with rows is kept so that its data is not lost, and the user is told how to have it
// dropped.
inline constexpr MessageTemplate<1> SideTableKept{
    86307, "The side table {} holds rows, and stays; delete them first to drop it."};
inline constexpr MessageTemplate<1> RasterTypeInvalid{1196, "{} was not added as it is invalid."};
inline constexpr MessageTemplate<1> RasterTypeWithoutFields{
    1197, "{} was not added since the raster type does not have any associated auxiliary fields."};
inline constexpr MessageTemplate<1> LevelOfDetailTableUnreadable{86309, "Failed to to open '{}'"};
inline constexpr MessageTemplate<1> NoLevelOfDetail{86311, "Failed to get level of details for '{}'"};
/// What a refused name of a new mosaic dataset is told, after the name that would do.
inline constexpr StringView c_nameRefused = "The name is either a reserved word or contains invalid characters";
inline constexpr MessageTemplate<0> OutputIsTheInputMosaic{86308,
                                                           "Output Mosaic Dataset is the same as Input Mosaic Dataset"};
// The import geometry tool shows this when SEAMLINE is chosen for a dataset whose seamline table
// is empty. The keywords in the text are the ones of that tool.
inline constexpr MessageTemplate<1> NoSeamlines{
    1980, "{} has no seamlines. Build them first with Build Seamlines, or choose FOOTPRINT or BOUNDARY."};
// The raster comes first and the mosaic dataset second. The raster has been added, which is why
// the text ends with how to add it again.
inline constexpr MessageTemplate<2> RasterWithoutReference{
    86313, "The raster {} has no coordinate system, so its coordinates were taken as they stand, as if in that of {}. "
           "Define its coordinate system with Define Projection, or give it as spatial_reference, the coordinate "
           "system for input data, and add it again with OVERWRITE_DUPLICATES."};
/// Of a raster added whose cells have no place in the mosaic dataset's system.
inline Message RasterWithoutFootprint(StringView raster, StringView system) {
    // The message carries the number 0 and is finished here, with both names already in the text,
    // so the caller has nothing left to fill in.
    return {0, Format("The raster {} has no place in {}: none of its cells lies where that system reaches, so its "
                      "item has no footprint and shows nowhere. Check the raster's coordinate system and its unit.",
                      raster, system)};
}
// Holds a singular and a plural text that take the same two values, the count and the dataset: "1
// overlap ... is" but "3 overlaps ... are". A change of meaning has to be made in both.
inline constexpr MessageTemplate<2> OverlapsWithoutDisparity{
    86314,
    "{} overlap of the items of {} is of no stereo model whose images match, and its seamlines follow the edges that "
    "the items show, as EDGE_DETECTION does. Build Stereo Model pairs the images that see the ground from angles "
    "apart.",
    "{} overlaps of the items of {} are of no stereo model whose images match, and their seamlines follow the edges "
    "that the items show, as EDGE_DETECTION does. Build Stereo Model pairs the images that see the ground from angles "
    "apart."};
// The value is the item's object ID; BuildItemThumbnails appends the reason.
inline constexpr MessageTemplate<1> ThumbnailNotBuilt{86312, "No thumbnail of item {} was built."};
inline constexpr MessageTemplate<1> NoRasterFound{
    86315,
    "No raster was found in {}, so nothing was added. Folders are searched for raster files by their extensions, "
    "such as .tif and .img, and by the filter where one is given; name any other raster file itself."};

}  // namespace kessaline::msg
