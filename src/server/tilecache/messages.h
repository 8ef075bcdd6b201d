/*
 * Words the errors, warnings and progress reports of making, importing, copying and deleting
 * tiles. A template pairs a message number with a text, and its template argument is the number of
 * {} places in that text, so the two must change together. The inline functions fill more general
 * messages with fixed phrases; such a phrase has to read as part of the sentence it is put into.
 * Arguments go in by position, so their order matters wherever a template takes two or three.
 */
#pragma once

#include "host/data/tilecache/messages.h"
#include "server/messages.h"

/// What the tile-cache tools report.
namespace kessaline::msg {

/// Of why the input is no cache.
inline constexpr MessageTemplate<1> NotACacheLocation{1053, "Input file is not a tile package (*.tpk) file: {}"};
// Reads as a whole "Input file is not a tile package (*.tpk) file: X is neither a tile cache nor a
// folder to make one in.", so the reason must be a full sentence with its own full stop.
inline Message NotACacheFolder(StringView location) {
    return NotACacheLocation(Format("{} is neither a tile cache nor a folder to make one in.", location));
}
/// Of a cache location that is not there: a new cache is made in a folder that exists.
inline Message NoCacheFolder(StringView location) {
    // Keeps the general message for a missing dataset and adds the advice to it, so the location
    // is named in both.
    return DatasetNotFound(location).With(Format(
        "Make the folder {} first, or give a folder that exists: a new tile cache is made inside it.", location));
}
/// Of scales that name no level of the scheme: the scale, then the nearest levels' scales.
inline constexpr MessageTemplate<2> ScaleOfNoLevel{
    1524, "The scale {} is no level of the tiling scheme, and no tiles are made for it. The nearest levels have the "
          "scales {}."};
// The first argument names the input and the second gives the reason. As in the other uses of
// UnusableInput here, the reason ends without a full stop.
inline Message CannotUseTileSource(StringView source) {
    return UnusableInput(Format("The data source {}", source), "it does not open as a raster with a coordinate system");
}
inline Message NoScales() {
    return UnusableInput("The list of scales", "it is empty. Choose at least one of the scheme's scales");
}
inline Message NotOneBandForLercScheme() {
    return UnusableInput("A raster of several bands", "LERC tiles are made of a raster dataset of one band");
}
// Gives the same reason as for a raster of several bands, but names the map as the input at fault.
inline Message MapNotForLercScheme() {
    return UnusableInput("A map document", "LERC tiles are made of a raster dataset of one band");
}
// Covers both several bands and a map in one text, unlike the two messages above, which tell them
// apart.
inline Message NotOneBandForElevation() {
    return CannotOpenAs(
        "the data source",
        "elevation (LERC) tiles: they are made of a raster of one band, not of several bands or of a map");
}
// Asks for a conf.xml alone, as IsCacheFolder does; NotASourceCache and NotATargetCache also speak
// of an _alllayers folder.
inline Message NotACacheSource(StringView source) {
    return CannotOpenAs(source, "a tile cache: a tile cache is a folder that holds a conf.xml");
}
inline Message CannotReadTileSource(StringView source) {
    return CannotReadAs(source, "a raster dataset");
}
// Matches the result -1 of CompareSpatialReferences, where projecting the source is the way out.
// The result 1 is worded by NoTransformationToScheme.
inline constexpr MessageTemplate<1> SchemeSystemDiffers{
    1480, "The coordinate system of {} differs from that of the tiling scheme. Project it, or choose a scheme in its "
          "system."};
inline constexpr MessageTemplate<1> NoTransformationToScheme{
    1529, "No geographic transformation leads from the datum of {} to that of the web-mercator scheme."};
inline constexpr MessageTemplate<1> UnreadableImportedScheme{
    713, "The tiling scheme {} cannot be read. Give a tiling-scheme file or a tile cache folder."};
inline constexpr MessageTemplate<0> DeleteNeedsCache{
    1479, "Tiles can only be deleted from an existing tile cache. Give the cache folder as the cache location."};
// Scales are given as denominators, so the minimum cached scale has the larger number. With a
// minimum of 5000 and a maximum of 10000 the two are the wrong way round. The maximum is the first
// argument.
inline constexpr MessageTemplate<2> MaximumAboveMinimum{
    1519, "The maximum cached scale {} is larger than the minimum cached scale {}. The minimum cached scale is the "
          "larger scale denominator."};
// The same conflict told from the other side, with the minimum as the first argument: "The minimum
// cached scale 5000 is smaller than the maximum cached scale 10000."
inline constexpr MessageTemplate<2> MinimumBelowMaximum{
    1520, "The minimum cached scale {} is smaller than the maximum cached scale {}."};
inline constexpr MessageTemplate<1> ScaleOutsideRange{
    1521, "The scale {} lies outside the minimum and maximum cached scale."};
// Differs from ScaleOutsideRange in saying that the scale is dropped, so it fits where the work
// goes on without it.
inline constexpr MessageTemplate<1> ScaleLeftOut{
    1522, "The scale {} lies outside the minimum and maximum cached scale, and is left out."};
inline constexpr MessageTemplate<1> TileGenerationFailed{1517, "Cannot make the tiles of the cache {}."};
inline constexpr MessageTemplate<1> TileDeletionFailed{1516, "Cannot delete the tiles of the cache {}."};
inline constexpr MessageTemplate<1> InstancesForTiles{86229, "Making tiles with {} parallel instances."};
inline constexpr MessageTemplate<1> InstancesForDeletion{86230, "Deleting tiles with {} parallel instances."};
inline constexpr MessageTemplate<1> TilingFeature{86236, "Making the tiles of the area of interest's feature {}..."};
// Takes the feature, then the reason, which ends the text and so brings its own full stop.
inline constexpr MessageTemplate<2> FeatureNotTiled{
    1518, "The tiles of the area of interest's feature {} cannot be made: {}"};
inline constexpr MessageTemplate<0> AreaNotProjected{
    1513, "The area of interest cannot be projected into the coordinate system of the tile cache."};
inline constexpr MessageTemplate<1> CannotWriteCacheProperties{
    1484, "Cannot write {}. Check that the cache folder can be written."};
inline constexpr MessageTemplate<1> QualityOutOfRange{697, "The compression quality {} is not from 0 to 100."};
// Regular scales go like 564.248588 and then 282.124294, each half of the one before.
inline constexpr MessageTemplate<0> IrregularScales{
    1858, "The scales do not halve from one level to the next; tiles of such a scheme fit together less well."};

inline constexpr MessageTemplate<2> TilesMayBeMissing{
    1433, "The scale {} is no level of the cache that holds tiles. Tiles may not be present at scale = {}"};
inline constexpr MessageTemplate<0> AreaOutsideCache{1549, "The area of interest lies wholly outside the tile cache."};
inline constexpr MessageTemplate<1> CannotWritePackage{1485, "Cannot write the package {}."};
/// Of what was to be copied.
inline constexpr MessageTemplate<1> CopyingFailed{1473, "Copying {} failed."};
// Completes the sentence of CopyingFailed: for the scale 5000 it reads "Copying the tiles of the
// scale 5000 failed."
inline Message LevelNotCopied(StringView scale) {
    return CopyingFailed(Format("the tiles of the scale {}", scale));
}
// Shares the number 1473 with LevelNotCopied, so the two can be told apart by their text but not
// by their number.
inline Message NoLevelCopied() {
    return CopyingFailed("every level of the tile cache");
}
inline constexpr MessageTemplate<1> CopyingLevel{86227, "Copying the tiles of the scale {}..."};
inline constexpr MessageTemplate<1> ImportingLevel{86228, "Imported the tiles of the scale {}."};
inline constexpr MessageTemplate<1> InstancesForImport{86232, "Importing tiles with {} parallel instances."};
inline constexpr MessageTemplate<2> LevelNotImported{1478, "The tiles of the scale {} could not all be imported: {}"};
inline constexpr MessageTemplate<1> CannotUnpackTilePackage{
    1481, "{} cannot be unpacked as a tile package: it is unsafe, damaged, or a package of another kind."};
inline constexpr MessageTemplate<1> NotASourceCache{
    1511, "{} is no tile cache or tile package: a cache is a folder with a conf.xml and an _alllayers folder."};
inline constexpr MessageTemplate<1> NotATargetCache{
    1512, "{} is no tile cache: a cache is a folder with a conf.xml and an _alllayers folder."};
// Covers a scale that one cache lacks as well as one that both have under different numbers, such
// as level 3 in one and level 5 in the other.
inline constexpr MessageTemplate<1> ScaleNotInBoth{1474,
                                                   "The scale {} is not a level of the same number in both caches."};
inline constexpr MessageTemplate<0> OriginsDiffer{1475, "The tiling origins of the two caches differ."};
inline constexpr MessageTemplate<2> TileFormatsDiffer{1476, "The tile formats of the two caches differ: {} and {}."};
/// Of the two caches, then of what differs between them.
inline constexpr MessageTemplate<3> CachesDiffer{1477, "The tiles of {} do not fit the grid of {}: their {} differ."};
// Reads "The tiles of the source do not fit the grid of the target: their coordinate systems
// differ." The last argument must be a plural for the sentence to hold.
inline Message SystemsDiffer() {
    return CachesDiffer("the source", "the target", "coordinate systems");
}

}  // namespace kessaline::msg
