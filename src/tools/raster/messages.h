/*
 * Holds the wording and the numbers of what the raster tools report: refusals, warnings and
 * progress. A fixed text is a constexpr template whose argument is the number of {} slots to fill,
 * and a second text is its plural; calling the template with its arguments makes the message.
 * Where a text has to be pieced together, or goes out under another message's number, an inline
 * function builds the Message instead. The number 0 marks a message that goes without one. Several
 * findings may share a number, so the number alone does not always tell which text was given.
 */
#pragma once

#include "platform/message.h"
#include "server/messages.h"

namespace kessaline::msg {

// Says only that nothing was changed, not why; NotOneBand and TemplateHasNoColormap are the texts
// that give a cause.
inline constexpr MessageTemplate<1> CannotApplyColormap{199, "The colormap of {} was not changed."};
inline constexpr MessageTemplate<1> NoColormap{235, "{} has no colormap to delete."};
inline constexpr MessageTemplate<1> NoAttributeTable{236, "{} has no attribute table to delete."};
inline constexpr MessageTemplate<1> TemplateHasNoColormap{250, "The template {} has no colormap to take."};
inline constexpr MessageTemplate<1> NotOneBand{
    256, "{} has more than one band, and only a raster of one band takes a colormap."};
// Stricter than NotOneBand: the raster must have a single band and its cells must also be whole
// numbers, so one band of real numbers is refused here though NotOneBand does not speak of it.
inline constexpr MessageTemplate<1> NotOneBandOfWholeNumbers{
    423, "{} is no raster of one band of whole numbers, and only such a raster has an attribute table."};
// Covers two cases in one text: a template of the wrong kind of shape, and one whose shapes all
// miss the raster. The slot takes the template, not the raster.
inline constexpr MessageTemplate<1> NoClippingShapes{
    1566, "Clipping to shapes needs polygons or closed lines over the raster, and {} has none. Choose a template of "
          "polygons that overlap it, or clip to the rectangle alone."};
inline constexpr MessageTemplate<1> NoWorldFile{
    962, "{} is no raster file in a folder, and so takes no world file. Copy it to a .tif or another file first."};
// Counted in bytes, not letters: 13 unaccented letters fit, while an accented one takes two bytes
// in UTF-8 and leaves room for fewer. The remedy differs from that of GridNameTooLong, since here
// an extension turns the output into another format.
inline constexpr MessageTemplate<1> GridNameTooLongForFolder{
    161, "The name {} is too long for a GRID, which takes at most 13 bytes. Give it an extension, such as .tif."};
inline constexpr MessageTemplate<1> NoPixelTypeHoldsDistribution{
    374, "No pixel type holds every value of {}. Narrow its range."};
// The band comes first and the cell type second. An example is a maximum of 300 for unsigned 8-bit
// cells, which end at 255.
inline constexpr MessageTemplate<2> StatisticsOutOfRange{
    1192, "The statistics of band {} lie outside the values that cells of the type {} can hold."};
inline constexpr MessageTemplate<1> NoBandsInStatisticsFile{1193, "{} holds no statistics of any band."};
inline constexpr MessageTemplate<1> GridNameTooLong{
    472, "The name {} is too long for a GRID of one band, which takes at most 13 bytes. Choose a shorter name."};
// The limit is four shorter than for one band: elevation, with 9 letters, passes, and elevations,
// with 10, does not, though it would do for a GRID of one band.
inline constexpr MessageTemplate<1> MultibandGridNameTooLong{
    392,
    "The name {} is too long for a GRID of several bands, which takes at most 9 characters. Choose a shorter name."};
inline constexpr MessageTemplate<0> TooFewBands{422, "A raster has at least 1 band."};
// The first slot is the name as given, the second the list of extensions that may be used; the
// text itself adds that no extension at all means a GRID.
inline constexpr MessageTemplate<2> NoRasterExtension{
    445, "{} has no extension of a raster format that this tool writes. Use {}, or none for a GRID."};
/// The same rule, for the name of a raster in a geodatabase.
inline Message DottedNameInGeodatabase(StringView name) {
    // Only the number is taken from NoRasterExtension. Its text could not serve, as it wants a
    // list of extensions and advises adding one, while here the dot itself is what has to go.
    return {
        NoRasterExtension.id,
        Format("{} holds a dot, which the name of a raster in a geodatabase cannot. Choose a name without one.", name)};
}
// The format comes first and the cell type second; both slots are plain text, so a swap would go
// unnoticed until someone reads the message.
inline constexpr MessageTemplate<2> PixelTypeNotHeld{446, "The format {} cannot hold cells of the type {}."};
/// The same capability answer, for a format that we cannot write at all.
inline Message FormatNotWritable(StringView title) {
    // Names no cell type, because no choice of type would help; only the number is shared with
    // PixelTypeNotHeld.
    return {PixelTypeNotHeld.id, Format("Rasters cannot be written in the format {}. Choose another format.", title)};
}
// The softer case beside PixelTypeNotHeld: the format can take the cells, but only after they
// become the type named in the slot.
inline constexpr MessageTemplate<1> PixelTypeHeldAs{
    676, "The format holds cells of this type only as {}. Choose that pixel type, or another format."};
// The wording names neither format, so it also reads right for any other raster whose reader is
// absent.
inline constexpr MessageTemplate<1> EcwOrMrSid{1126, "{} is in a format whose reader is not installed here."};
inline constexpr MessageTemplate<1> BuildingPyramidsOf{86068, "Building pyramids for {}..."};
// Reports a step that was skipped, not a failure: the pyramids found are left as they are.
inline constexpr MessageTemplate<1> PyramidsKept{86196, "{} has pyramids already, which are kept."};
inline constexpr MessageTemplate<1> CalculatingStatisticsOf{86069, "Calculating statistics for {}..."};
// Existing statistics are kept only where the skip factors and the values to ignore are the same,
// so the text names both conditions.
inline constexpr MessageTemplate<1> StatisticsKept{
    86070, "The statistics of {} were computed with these skip factors and values to ignore already, and are kept."};
// The verb follows the first count and not the second: 1 of 8 rasters was given pyramids, 3 of 8
// rasters were.
inline constexpr MessageTemplate<2> BatchProcessed{86199, "{} of {} rasters was given pyramids or statistics.",
                                                   "{} of {} rasters were given pyramids or statistics."};
// The limit of 1024 is written into the text, so it has to change together with the test that
// leads here. A raster of 1023 by 900 cells gets this message; one of 1024 by 10 does not.
inline constexpr MessageTemplate<1> TooSmallForPyramids{
    1274, "{} has no side of 1024 cells or more, so it needs no pyramids, and none were built."};
// A notice about the pyramids alone: they are still built, but without JPEG, since cutting 16-bit
// cells to 8 bits would lose values.
inline constexpr MessageTemplate<0> JpegLosesBits{
    1888,
    "JPEG compression holds 8-bit cells only, so the pyramids of these 16-bit cells are not compressed with JPEG."};
inline constexpr MessageTemplate<0> SkipBelowOne{1808, "The number of columns or rows to skip is at least 1."};
// An extent 100 units wide, for example, holds only 0.4 of a column at a cell size of 250.
inline constexpr MessageTemplate<0> NoCellsAtThatSize{
    995, "At that cell size the output would have no whole row or column. Choose a smaller cell size."};
inline constexpr MessageTemplate<0> UndefinedInputSystem{3447, "Undefined coordinate system for input dataset."};
inline constexpr MessageTemplate<0> UndefinedTransformation{3449, "Undefined geographic transformation."};
// The raster and the environment's extent both exist but do not meet; NoExtent is for the case
// where there is no extent to compare.
inline constexpr MessageTemplate<0> EmptyExtent{
    918, "The raster does not reach into the extent of the environment, so the output would be empty."};
/// The same finding, for features that give no extent.
inline Message NoExtent() {
    // Borrows the number of EmptyExtent, as the outcome is the same, but not its text, which
    // speaks of a raster.
    return {EmptyExtent.id,
            "The input has no extent, and the environment gives none. Give an extent, or features that have shapes."};
}
inline constexpr MessageTemplate<0> ScaleNotPositive{991, "The scale factor must be greater than 0."};
// The first feature's array is the one that the others are measured against, as BlobTypesDiffer
// shows, so this finding leaves all values unknown, while UnreadableBlobs costs only the features
// it counts.
inline constexpr MessageTemplate<1> UnreadableFirstBlob{
    1035, "The first feature's {} holds no array of values that can be read, so the values of the points are unknown."};
// The first slot is the count and the second the feature: the only one in the singular text, the
// first of several in the plural.
inline constexpr MessageTemplate<2> UnreadableBlobs{
    1036, "The value array of {} feature cannot be read; it was left out: feature {}.",
    "The value arrays of {} features cannot be read; they were left out, the first being feature {}."};
// Here only the points that lack a value are left out, and the rest of the feature stays. With 5
// points and 3 values, 2 points go.
inline constexpr MessageTemplate<2> BlobCountsDiffer{
    1037,
    "The value array of {} feature holds another number of values than it has points; points without a value were "
    "left out: feature {}.",
    "The value arrays of {} features hold another number of values than they have points; points without a value "
    "were left out, the first such feature being {}."};
// Unlike the case of differing counts, all points of the feature are left out.
inline constexpr MessageTemplate<2> UnreadableBlobValues{
    1039, "Values of {} feature cannot be read; its points were left out: feature {}.",
    "Values of {} features cannot be read; their points were left out, the first being feature {}."};
// One text serves every count, because the number stands in brackets and no word has to agree with
// it.
inline constexpr MessageTemplate<2> BlobTypesDiffer{
    1040, "Value arrays hold another type of value than the first feature's ({} counted); their points were left "
          "out, the first being feature {}."};
inline constexpr MessageTemplate<0> MajorityNeedsWholeNumbers{
    1847, "MAJORITY resampling takes cells of whole numbers only. Choose NEAREST, BILINEAR or CUBIC."};
// Names one offending raster, not all of them, so the slot takes a single input.
inline constexpr MessageTemplate<1> BandCountsDiffer{
    157, "Every input raster must have as many bands as the output; {} has another number."};
// The range is half open: 0 and 0.99 are taken, 1 is not.
inline constexpr MessageTemplate<0> ToleranceOutOfRange{169, "The mosaicking tolerance is at least 0 and below 1."};
// Three different uses share this refusal, as target, as subject of pyramids or statistics, and as
// partner in a comparison, so the text lists them all.
inline constexpr MessageTemplate<0> CacheTarget{
    1127, "A map cache (a .crf raster or a tile cache) is read-only and read only as tiles: it cannot be mosaicked "
          "into, given pyramids or statistics, or compared as a raster."};
inline constexpr MessageTemplate<1> Loading{86071, "Loading {}..."};
inline constexpr MessageTemplate<1> FailedToCreateRaster{
    5386, "Failed to create raster '{}', it may be empty or already exist"};
inline constexpr MessageTemplate<0> SingleBandOnly{5387, "Single band raster only"};
inline constexpr MessageTemplate<0> MustSpecifyDirectory{5388, "Must specify a directory"};
inline constexpr MessageTemplate<1> CatalogNameStartsWithDigit{
    447, "The name {} begins with a digit, which the name of a raster catalog may not. Choose another name."};
// The slot takes what was not loaded and ends the text, so the caller supplies any closing
// punctuation.
inline constexpr MessageTemplate<1> RastersNotLoaded{551, "Some rasters were not loaded: {}"};
inline constexpr MessageTemplate<1> FolderNotLoaded{1137,
                                                    "The folder {} could not be read, so nothing in it was loaded."};
// The counterpart of UnmanagedCatalogTarget: a managed catalog holds the cells and has no paths to
// work on, an unmanaged one has paths and no place for cells.
inline constexpr MessageTemplate<0> ManagedCatalog{
    1004, "The raster catalog holds its rasters itself, so it has no paths. Give an unmanaged raster catalog."};
inline Message CatalogInFolder(StringView folder) {
    // The kinds of geodatabase are listed in the text, so a new kind of workspace for catalogs has
    // to be added here too.
    return {0, Format("{} is a folder, and a raster catalog lies in a geodatabase: a .gpkg, a .gdb or a database.",
                      folder)};
}
inline Message RasterPassedOver(StringView raster, StringView why) {
    // The reason ends the message and no full stop follows it, so the caller's text should be a
    // whole sentence with its own.
    return {0, Format("{} was passed over and given neither pyramids nor statistics: {}", raster, why)};
}
inline constexpr MessageTemplate<0> NotUnmanagedCatalog{5370, "Not an unmanaged catalog"};
inline constexpr MessageTemplate<1> UnmanagedCatalogTarget{
    1057, "The raster catalog {} keeps only the paths of its rasters, so no raster can be written into it. Give a "
          "managed raster catalog, or a workspace."};
inline constexpr MessageTemplate<0> InvalidPath{2230, "Invalid path"};
inline constexpr MessageTemplate<0> SplitNeedsPolygons{
    3993, "Splitting by polygon features needs a split polygon feature class."};
// The general form without a raster's name; CalculatingStatisticsOf is the one that names it and
// carries a number.
inline constexpr MessageTemplate<0> CalculatingStatistics{0, "Calculating Statistics..."};
inline constexpr MessageTemplate<0> NotMultiDatasetFile{2229,
                                                        "The input dataset has to be either HDF or NITF or GRIB file."};
/// The same finding, of a file of one raster, saying which files are taken: those of other formats too that are read as
/// files of several rasters.
inline Message NotFileOfSubdatasets(StringView path) {
    // Starts from the template's own message and adds to it through With, so the fixed sentence is
    // kept; NoSuchSubdataset below takes only the number and replaces the sentence.
    return NotMultiDatasetFile().With(Format("{} holds one raster; files of several are taken, such as netCDF (.nc) "
                                             "files too.",
                                             path));
}
/// The same finding, for a row of the subdataset list that names none of the file's.
inline Message NoSuchSubdataset(StringView row, size_t count) {
    // The subdatasets are numbered from 0, so a file of 4 is reported as 0 to 3. The count has to
    // be at least 1, because it is unsigned and the subtraction would wrap round at 0. The row is
    // shown as text, just as it was given.
    return {NotMultiDatasetFile.id,
            Format("The file has no subdataset {}; its subdatasets are numbered from 0 to {}.", row, count - 1)};
}
/// A row of the list that names a subdataset of text, such as a netCDF variable of characters.
inline Message SubdatasetOfText(size_t index, StringView description, std::optional<String> instead) {
    // The last sentence depends on whether the caller found a subdataset of numbers to suggest:
    // with one, it is named; with an empty optional, the user learns that none of the file's
    // subdatasets would do. The description is trimmed so that no blank stands before the comma.
    return {0, Format("Subdataset {}, {}, holds text, not cells, so it gives no band of a raster. {}", index,
                      Trim(description),
                      instead ? Format("Choose subdatasets of numbers, such as {}.", *instead)
                              : String("None of the file's subdatasets holds numbers."))};
}
/// Subdatasets chosen, or a whole file's, that do not lie on the cells of the first, so that they make no one raster.
inline Message SubdatasetsOnOtherGrids(StringView first, std::span<const String> others) {
    // Decides noun, verb and pronoun together, so the sentence agrees with the list. The list
    // needs at least one entry, as an empty one would read as a plural with no names.
    const bool one = others.size() == 1;
    // With others 3 and 5 and first 0 this gives "The subdatasets 3, 5 do not lie on the cells of
    // 0, the first, so they make no one raster with it"; with 3 alone it gives "The subdataset 3
    // does not lie" and "it makes".
    return {0, Format("{} {} {} not lie on the cells of {}, the first, so {} no one raster with it. Choose "
                      "subdatasets that share one grid by their numbers (Subdataset ID), and extract the others into "
                      "rasters of their own.",
                      one ? "The subdataset" : "The subdatasets", Join(others, ", "), one ? "does" : "do", first,
                      one ? "it makes" : "they make")};
}
/// Of subdatasets that lie on the cells of the first, `first`, in another coordinate system than its, then how they
/// differ: "have no coordinate system, where it has WGS 84".
inline Message SubdatasetsOfOtherSystems(StringView first, std::span<const String> others, StringView difference) {
    const bool one = others.size() == 1;
    // The arguments follow the ten slots strictly, and six of them hang on the number of others
    // besides the noun. The difference is put in unchanged, so the caller has to make its verb
    // agree: "has no coordinate system" for one subdataset, "have" for several. For one, the
    // advice becomes "Extract it into a raster of its own, give it the coordinate system of the
    // first".
    return {0, Format("{} {} {} on the cells of {}, the first, but {}, so {} no one raster with it. Extract {} into "
                      "{} of {} own, give {} the coordinate system of the first (Define Projection), and join them "
                      "with Composite Bands.",
                      one ? "The subdataset" : "The subdatasets", Join(others, ", "), one ? "lies" : "lie", first,
                      difference, one ? "it makes" : "they make", one ? "it" : "them", one ? "a raster" : "rasters",
                      one ? "its" : "their", one ? "it" : "each")};
}
// The band count is a limit of the target, not a fault of the raster, so the advice is to save a
// selection of bands first.
inline constexpr MessageTemplate<0> NotOneToFourBands{
    1947,
    "A raster goes into a GeoPackage with 1, 2, 3 or 4 bands. Choose one with fewer, or save some of its bands as "
    "a raster first (Generate Raster of the function ExtractBands)."};
inline constexpr MessageTemplate<0> NotAGeoPackage{815, "The target must be a GeoPackage, a file ending in .gpkg."};
// Concerns the name inside the file: the GeoPackage may exist already and take further rasters
// under other names.
inline constexpr MessageTemplate<0> GeoPackageRasterExists{
    1930, "The GeoPackage already holds a dataset of that name. Choose another raster name."};
inline constexpr MessageTemplate<0> UnreadableTilingScheme{
    1931, "The tiling scheme file cannot be read, or describes no tiles."};
inline constexpr MessageTemplate<0> GeoPackageRasterNotWritten{1932,
                                                               "The raster could not be written to the GeoPackage."};
// Counted in characters, unlike the 13 bytes of a GRID: a name of 50 passes and one of 51 does
// not.
inline constexpr MessageTemplate<0> GeoPackageRasterNameTooLong{
    1933, "The name of a raster in a GeoPackage has at most 50 characters. Choose a shorter name."};
// The mosaic dataset comes first and the id second.
inline constexpr MessageTemplate<2> NoReferenceItem{
    951, "{} has no item of the id {} to match the colours to. Give the id of one of its items."};
// The first slot is what failed to register and the second the cause, which ends the text and
// brings its own full stop.
inline constexpr MessageTemplate<2> RegistrationFailed{1405, "{} could not be registered: {}"};
inline constexpr MessageTemplate<1> FewerThanThreeBands{
    255, "{} has fewer than three bands; pansharpening needs at least a red, a green and a blue band."};
// The first slot repeats the text as typed, the second is the raster's band count. With 4 bands,
// "3 2 1" is in order, while "1 1 2" repeats a band, "1 2 5" goes past the last and "1 2" has too
// few.
inline constexpr MessageTemplate<2> InvalidBandIndexes{
    1543, "The band indexes \"{}\" are not three or more different band numbers from 1 to {}, separated by blanks."};
// The sum is what is judged, not each weight: 0.5, -0.25 and -0.25 sum to 0 and are refused.
inline constexpr MessageTemplate<0> PansharpenWeightsNotPositive{
    941, "The red, green and blue weights sum to 0 or less. Give Gram-Schmidt pansharpening positive weights."};
inline constexpr MessageTemplate<1> CannotOpenRaster{440, "{} cannot be opened as a raster."};
inline constexpr MessageTemplate<1> CannotReadRasterFunction{
    1194, "The raster function template \"{}\" cannot be read. Give a .xml or .json template file."};
// Removing a function puts its input in its place, which is why one without an input has to stay.
inline constexpr MessageTemplate<1> FunctionWithoutInput{
    1307, "The function {} has no input to take its place, and stays in the chain."};
// Insertion above the function remains possible, so the text offers that rather than a plain
// refusal.
inline constexpr MessageTemplate<0> MosaicFunctionStays{
    1306, "The Mosaic Function of a mosaic dataset's chain cannot be removed or replaced. Insert above it, or name "
          "another function."};
/// Of an item of a mosaic dataset: its name or id, and what went wrong.
inline Message ItemChainNotEdited(StringView item, StringView reason) {
    // Concerns a single item, so the run can go on with the next; NoItemChainEdited is for when
    // none succeeded.
    return {0, Format("The chain of the item {} was left as it was: {}", item, reason)};
}
inline Message NoItemChainEdited(StringView mosaic, int64_t failed) {
    return {0, Format("The chain of no item of {} could be edited; {} items failed.", mosaic, failed)};
}

inline constexpr MessageTemplate<1> NotOrthoCorrected{
    425, "{} could not be ortho-corrected. It needs rational polynomial coefficients or a frame camera, and a DEM that "
         "covers the ground it shows."};
/// The host's own answer, under its status code, to a mosaic dataset given to a tool of single rasters.
inline constexpr HRESULT c_mosaicDatasetRefused = MakeHResult(0x80042FFF);
// Interpolate DSM throws this once both its ways of reading are done and no point was gathered,
// which includes features whose heights are all missing or NaN.
inline Message NoSurfacePoints(StringView input) {
    return {0, Format("{} holds no points with heights to interpolate a surface from.", input)};
}
inline Message NoTiePoints(StringView mosaic, size_t images) {
    // The count is printed before the mosaic dataset, the reverse of the parameters' order. A
    // lower similarity is advised because MatchingSettings turns LOW into a distance ratio of 0.6,
    // against 0.4 for HIGH.
    return {0, Format("No tie points were found among the {} images of {}: no two of them overlap and show enough of "
                      "the same texture. Check the items' georeferences, or choose a lower similarity.",
                      images, mosaic)};
}
inline Message NoControlPoints(StringView reference, size_t images) {
    // As with tie points, the count is printed first although it is the second parameter. One
    // image that overlaps the reference and matches it is enough to avoid this, while tie points
    // need two images that overlap each other.
    return {0, Format("No control points were found between the {} images and the reference {}: none of them "
                      "overlaps it and shows enough of the same texture. Check the georeferences, the area of "
                      "interest, or choose a lower similarity.",
                      images, reference)};
}
inline Message ReferenceInAnotherSystem(StringView reference, StringView mosaic) {
    // The advice is to project the reference, not the mosaic dataset, so the items and their
    // georeferences stay as they are.
    return {0, Format("The reference {} is in another coordinate system than {}. Project it into the mosaic "
                      "dataset's coordinate system first, with ProjectRaster.",
                      reference, mosaic)};
}
inline Message NotAControlPointTable(StringView table, StringView field) {
    // A table is judged by its fields, and the text names the one found missing, which shows the
    // user how the table differs.
    return {0, Format("{} is no table of control points: it has no field {}. Give the output of Compute Tie Points.",
                      table, field)};
}
inline Message UnknownTransformationType(StringView type) {
    // The four types are written out in the text, so it has to be kept in step with the types that
    // the adjustment takes.
    return {0, Format("{} is no transformation type that the block adjustment knows. Choose Frame, RPC, POLYORDER0 "
                      "or POLYORDER1.",
                      type)};
}
// Here the type is a known one but does not fit the images. The polynomial types are offered as a
// way out because, by this text, they ask for no particular sensor model.
inline constexpr MessageTemplate<2> WrongSensorModel{
    1934, "The transformation type {} needs images of that sensor model, and the images of {} are not: choose the "
          "type that their sensor has (Frame for frame cameras, RPC for rational polynomial models), or POLYORDER0 "
          "or POLYORDER1."};
inline Message UnknownAdjustmentOption(StringView name) {
    // The option is dropped and the adjustment goes on, so a misspelt name shows up only through
    // this message.
    return {0, Format("The adjustment option {} means nothing to this transformation type, and was left out.", name)};
}
inline Message CorrectionNotInImageSystem(int64_t image) {
    // About the way back from the solution: it is found on the mosaic dataset's ground and has to
    // be expressed in the item's own system.
    return {0, Format("The correction of item {} cannot be given in its own coordinate system, where its georeference "
                      "lies beyond the mosaic dataset's: define the item's system, or adjust it in a mosaic dataset of "
                      "a system that covers it.",
                      image)};
}
inline Message CameraNotOnMosaicGround(int64_t image) {
    // About the way in, before solving: cameras in several systems have to be brought into the
    // mosaic dataset's system first. Both this and CorrectionNotInImageSystem name the item by its
    // id.
    return {0, Format("The frame camera of item {} cannot be carried into the mosaic dataset's coordinate system, on "
                      "which a block of cameras in several systems is solved: define the item's system, or adjust it "
                      "in a mosaic dataset of a system that covers it.",
                      image)};
}
inline Message NoQualityTableForModel(StringView type) {
    // Tells of an output that was left out, not of a failed adjustment; the type is printed as
    // given.
    return {0, Format("Only RPC imagery has an adjustment quality table; for {} none was made.", type)};
}
inline constexpr MessageTemplate<0> SolutionTableRequired{5795, "Solution table is required"};
inline Message NoSolutionForItems(StringView table, StringView mosaic) {
    // The table can be read but none of its images belongs to this mosaic dataset, which happens
    // when the solution was computed for another one.
    return {0, Format("The solution table {} holds no image of {}: give the solution that Compute Block Adjustments "
                      "wrote for it.",
                      table, mosaic)};
}
inline Message NotReadOnApplying(StringView parameter) {
    return {0, Format("{} takes no part in applying a solution here, and was left out.", parameter)};
}
/// The steps of Compute Camera Model, as it reports them. Their numbers in the host's catalogue (486 to 510) belong
/// to other messages here, so they go without.
inline Message PurgingDuplicates() {
    // This and the step messages that follow take no arguments and carry no number, so their texts
    // alone tell the steps apart.
    return {0, "Purging duplicated images..."};
}
inline Message RemovingOffStrip() {
    return {0, "Removing off-strip images..."};
}
inline Message ComputingInitialTiePoints() {
    return {0, "Computing initial tie points..."};
}
inline Message ComputingFinalTiePoints() {
    return {0, "Computing final tie points..."};
}
inline Message AnalyzingInitialCoverage() {
    return {0, "Analyzing initial tie point coverage..."};
}
inline Message AnalyzingFinalCoverage() {
    return {0, "Analyzing final tie point coverage..."};
}
inline Message EstimatingOrientation() {
    return {0, "Estimating initial orientation..."};
}
inline Message ComputingInitialAdjustment() {
    return {0, "Computing initial block adjustment..."};
}
inline Message ComputingFinalAdjustment() {
    return {0, "Computing final block adjustment..."};
}
inline Message GeneratingDsm() {
    return {0, "Generating DSM..."};
}
inline Message ApplyingInitialAdjustment() {
    return {0, "Applying initial block adjustment..."};
}
inline Message ApplyingFinalAdjustment() {
    return {0, "Applying final block adjustment..."};
}
inline Message DuplicatesPurged(size_t count) {
    return {0, Format("{} duplcated images pured.", count)};
}
inline Message OffStripRemoved(size_t count) {
    return {0, Format("{} off-strip images removed.", count)};
}
// Differs from UnsolvedRemoved in one word, and neither has a number, so a caller has to pick the
// right one for its stage.
inline Message UnsolvableRemoved(size_t count) {
    return {0, Format("{} unsolvable images removed.", count)};
}
inline Message SolutionPoints(size_t count) {
    return {0, Format("{} solution points.", count)};
}
inline Message UnsolvedRemoved(size_t count) {
    return {0, Format("{} unsolved images removed.", count)};
}
inline Message TooFewForDsm(StringView dsm) {
    // The limit of 100 stands in the text and has to match the test that leads here. The DSM's
    // name follows the colon, and the message reports it as not made.
    return {0, Format("Fewer than 100 solution points fit well enough to make a surface of: {} was not made. A DSM "
                      "needs frame images that overlap widely.",
                      dsm)};
}
inline Message NoPassChosen() {
    // Both passes are optional one by one but not together, so this is given when neither keyword
    // was chosen.
    return {0, "Neither the estimation nor the refinement was asked for: choose ESTIMATE, REFINE or both."};
}
inline Message NoTagField(StringView table) {
    // The points themselves are kept; only their tags are lost.
    return {0, Format("{} has no field Tag, so the points' tags were left out.", table)};
}
inline Message OnlyPairwiseOverlaps(int level) {
    // Reads right for a level of 3 or more: asked for level 5, it says that levels 3 to 5 were
    // left out, while level 2 itself is written and needs no message.
    return {0, Format("Overlaps are written for pairs of images, level 2; levels 3 to {} were left out.", level)};
}
/// The host's numbers for an input and an output of a layer tool that cannot be read.
inline Message LasDatasetUnreadable(StringView input) {
    // The phrase lists the three forms of input that are taken, and is passed without a full stop,
    // unlike the one in NoImageService.
    return CannotReadAs(input, "a LAS dataset: a .las file, a folder of them or a .lasd document");
}
inline constexpr MessageTemplate<0> LasLayerNameMissing{273, "The output layer has no name. Give one."};
/// The image services here are mosaic datasets, and raster files on servers.
inline Message NoImageService(StringView input) {
    return SourceUnreadable(input, "is no image service that can be opened: give a mosaic dataset, or the http://, "
                                   "https:// or ftp:// address of a raster file.");
}
/// Of a layer that shows no image service, nor a mosaic dataset.
inline constexpr MessageTemplate<1> NotAnImageServiceLayer{
    1158, "{} is a layer, but not of an image service: give a layer of a mosaic dataset, a mosaic dataset, or the "
          "address of a raster file."};
inline Message CrfNotWritten() {
    // Refuses the format and not the input, so another extension for the output is all that is
    // needed.
    return InvalidInput("CRF rasters cannot be written here. Choose another format.");
}
// Rows come before columns, the reverse of a width and height; both are plain numbers, so a swap
// would not be caught. The layer is still made, and the message warns of tools that read it whole.
inline constexpr MessageTemplate<2> LargerThanServed{
    950, "The layer shows more cells than its image service hands out at once, {} rows by {} columns at most: a tool "
         "that reads it whole will be refused. Give a larger cell size or a smaller extent."};
inline Message MosaicLayerUnreadable(StringView dataset, StringView why) {
    // The cause is set into a sentence that goes on after the dataset's name, and it ends the
    // text.
    return SourceUnreadable(dataset, Format("cannot be shown by a mosaic layer: {}", why));
}
inline Message NoWcsCoverage(StringView input) {
    return SourceUnreadable(input, "names no coverage of a web coverage service that can be reached.");
}
// The failures of Download Rasters, in their own words.
inline Message DownloadSelectedNothing() {
    // A selection was looked for and came back empty; DownloadWithoutSelection is for when there
    // was nothing to select by, neither a selection nor a feature or extent.
    return GeneralFailure("Tool failed because no selection is returned.");
}
inline Message DownloadWithoutSelection() {
    return GeneralFailure("Tool failed because there are no selection is defined and no feature/extent is defined.");
}
inline Message NothingDownloaded() {
    // About the whole run, where NotDownloaded reports a single source and its cause.
    return GeneralFailure("no file is downloaded");
}
inline Message NotDownloaded(StringView source, StringView cause) {
    // The cause follows a full stop, so it has to be a sentence of its own.
    return {0, Format("{} was not downloaded. {}", source, cause)};
}
inline Message MosaicDatasetRefused() {
    // Has no number of its own; c_mosaicDatasetRefused is the status code kept for this refusal.
    return {0, "This tool does not support mosaic datasets"};
}
// The slot takes the field: items that share a value in it form one group, and each gets the
// statistics of its whole group.
inline constexpr MessageTemplate<1> GroupingByBlockField{
    86200, "Giving the items of each value of {} the statistics of all of them together."};
// An estimate because it is derived from the items' statistics and not from the cells of the
// mosaic dataset.
inline constexpr MessageTemplate<0> EstimatingMosaicStatistics{
    86201, "Estimating the statistics of the mosaic dataset from those of its items."};

// Stereo models, their surfaces and colour balancing.
inline constexpr MessageTemplate<2> ImagesWithoutFrameCamera{
    86700, "{} image of {} has no model of its sensor (a frame camera or RPC), and is in no stereo model.",
    "{} images of {} have no model of their sensor (a frame camera or RPC), and are in no stereo model."};
// The count comes first and chooses between model and models; the mosaic dataset is second.
inline constexpr MessageTemplate<2> StereoModelsBuilt{86701, "{} stereo model was built for {}.",
                                                      "{} stereo models were built for {}."};
/// Of a count of pairs, their intersection angle ("12.50", or "10.00 to 20.00" of several), their largest overlap and
/// advice.
inline constexpr MessageTemplate<4> NoPairMeetsThresholds{
    86707,
    "No stereo model was built: {} pair of images overlaps, but it does not meet the thresholds. Its intersection "
    "angle is {} degrees, and it overlaps by {} of the smaller image. {}",
    "No stereo model was built: {} pairs of images overlap, but none meets the thresholds. Their intersection angles "
    "run from {} degrees, and they overlap by at most {} of the smaller image. {}"};
// The first of three ways to end without a surface: here no models exist, with
// NoStereoModelToMatch none meets the thresholds, and with NoStereoSurfacePoints the matching
// itself gave nothing.
inline constexpr MessageTemplate<1> NoStereoModelTable{
    1935, "{} has no stereo models. Build them with Build Stereo Model first."};
// The second slot is the ground spacing. A ground of 90 by 90 at a spacing of 10 gives 81 cells,
// too few, while a spacing of 5 gives 324. The limit of 100 is repeated in both texts.
inline constexpr MessageTemplate<2> SurfaceTooSmall{
    1936, "The surface would have {} cell, and at least 100 are needed; choose a finer ground spacing than {}.",
    "The surface would have {} cells, and at least 100 are needed; choose a finer ground spacing than {}."};
inline constexpr MessageTemplate<1> NoStereoModelToMatch{
    86702, "None of the stereo models of {} meets the thresholds given, so no surface can be matched."};
// Reports one stereo model at a time, its name or id first and the number of its points second.
inline constexpr MessageTemplate<2> PairMatched{86703, "Stereo model {} gave {} surface points."};
inline constexpr MessageTemplate<1> NoStereoSurfacePoints{
    86704, "The stereo models of {} gave no surface points: their images may show too little texture, or their "
           "cameras may not be adjusted."};
inline constexpr MessageTemplate<1> NoItemsToBalance{86705, "{} has no items of category 1 to balance."};
// The count of items comes first and decides which text reads right; the mosaic dataset is second.
inline constexpr MessageTemplate<2> ItemsBalanced{86706, "The colours of {} item of {} were balanced.",
                                                  "The colours of {} items of {} were balanced."};

/// That the rational polynomial model of an image's sensor places its cells, at the height (`height`, as text) about
/// which the model was fitted.
inline String PlacedBySensorModel(StringView path, StringView height) {
    // Returns bare text rather than a Message, so it has no number until the caller puts it into
    // one. The height comes as text, which leaves its decimals and unit to the caller.
    return Format("{} is placed by the rational polynomial model of the sensor that took it, at the height {} about "
                  "which the model was fitted. Give a DEM to Create Ortho Corrected Raster Dataset to place it at the "
                  "heights of the ground.",
                  path, height);
}

}  // namespace kessaline::msg
