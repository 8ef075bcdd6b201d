/*
 * Holds the message texts of the interchange and compare tools, each a constant template with its
 * number, and a few functions that word a general message for PDF files. The template argument is
 * the count of {} places in the text, which the caller fills in their order, so text, count and
 * callers change together.
 */
#pragma once

#include "platform/messages.h"
#include "server/messages.h"

/// The messages of the interchange and compare tools.
namespace kessaline::msg {

// Stands for the case where not even a report can be written; the message after it is for a report
// that could be.
inline constexpr MessageTemplate<1> NoFreeReportName{
    1619, "The comparison made more findings than messages can show, and no free name for a report is left in {}. "
          "Give an output compare file."};
inline constexpr MessageTemplate<1> FindingsInReport{
    1620, "The comparison made more findings than messages can show, so they go to the report {} alone."};
// This and the next one point to the keyword that fits a plain raster, so they must follow the
// compare tool's keywords.
inline constexpr MessageTemplate<1> NotMosaicDataset{
    1128, "{} is no mosaic dataset, which MOSAIC_DATASET compares. Choose RASTER_DATASET for a raster."};
inline constexpr MessageTemplate<1> NotRasterCatalog{
    1129, "{} is no raster catalog, which GDB_RASTER_CATALOG compares. Choose RASTER_DATASET for a raster."};
inline constexpr MessageTemplate<1> EmptyRasterCatalog{1130, "The raster catalog {} has no item to compare."};
/// The argument is the file in quotes, a full stop and the cause.
inline constexpr MessageTemplate<1> NotFeatureJson{1558, "Cannot read features from the JSON file {}"};
/// Of the field and the features.
inline constexpr MessageTemplate<2> RasterFieldNotInJson{
    86160, "The raster field {} of {} is left out of the JSON file, which holds no rasters."};
inline constexpr MessageTemplate<1> MeasuresNotInGeoJson{
    86163, "The M values of {} are left out of the GeoJSON file, which holds none: its shapes keep their x, y and, "
           "where asked, z. Leave GeoJSON out to keep them."};

/// Of the input and what it is, and what to do instead.
inline constexpr MessageTemplate<3> NotInDocument{
    808,
    "{} is {}, which a workspace document does not hold: it holds tables, feature classes and feature datasets. {}"};
inline constexpr MessageTemplate<1> WritingWorkspaceDocument{86104, "Writing the workspace document {}."};
inline constexpr MessageTemplate<1> ImportedWorkspaceDocument{86105, "The workspace document is imported into {}."};
/// One line of the listing of a workspace document: a dataset, or (86194) a member of one.
inline constexpr MessageTemplate<1> DocumentItem{86193, "{}"};
// The four leading blanks set a member in under its dataset in the listing.
inline constexpr MessageTemplate<1> DocumentMember{86194, "    {}"};
inline constexpr MessageTemplate<1> TargetNotOpened{
    791, "The target geodatabase {} cannot be opened. Give a .gpkg, a .gdb or a database connection."};
/// The argument is the file and the cause.
inline constexpr MessageTemplate<1> DocumentNotPrepared{1162, "The workspace document cannot be read: {}"};
// This and the next one tell of the same clash of names and differ in the outcome: here the
// imported datasets get new names, there the existing ones are replaced.
inline constexpr MessageTemplate<1> DocumentNamesTaken{
    1163, "The target {} holds datasets of the document's names; they are imported under new names."};
inline constexpr MessageTemplate<1> DocumentReplaces{
    1164, "The target {} holds datasets of the document's names; they are replaced, since outputs may be overwritten."};
inline constexpr MessageTemplate<1> DocumentNotImported{788, "The workspace document {} cannot be imported:"};

inline constexpr MessageTemplate<1> TooFewImages{
    1030, "The folder holds fewer than two {} images, which a video needs. Choose another folder or image format."};
inline constexpr MessageTemplate<0> FrameRateNotWhole{1032, "A frame rate is a whole number of frames a second."};

inline constexpr MessageTemplate<1> WfsNotRead{2386, "The Web Feature Service {} cannot be read."};
// Posted with the next one as a pair, before and after the work on one feature type.
inline constexpr MessageTemplate<1> ExtractingFeatureType{86065, "Extracting the feature type {} ..."};
inline constexpr MessageTemplate<1> FeatureTypeExtracted{86066, "The feature type {} is extracted."};

inline constexpr MessageTemplate<1> LayerDrawsNothing{966, "The layer {} draws no data: its data source is missing."};
inline constexpr MessageTemplate<1> NoSymbologyOfItsOwn{
    967, "{} has no symbology of its own to replace. Give one of its layers, or a layer file of one."};
// The order is the layer that gives the symbology, then the input that it does not suit.
inline constexpr MessageTemplate<2> SymbologyOfAnotherKind{
    968, "The symbology of {} is for another kind of layer or shape than {}. Choose a layer like the input."};

// One text serves both ends of the PDF tool: CheckPdfOpens uses it for an input that is no PDF,
// CheckOutputPath for an output whose extension is not .tif.
inline constexpr MessageTemplate<1> NotOfFileType{
    814, "{} is not of the file type that this parameter takes: a PDF as input, a .tif file as output."};
// The limits repeat the range that the PDF tool sets on its resolution parameter, so the two must
// change together.
inline constexpr MessageTemplate<0> ResolutionMissing{893, "Give a resolution in dots per inch, from 95 to 3000."};
// OgcMapFrameCallback and PdfDocumentNotice::ToMessage use this number as a literal. Changing it
// here alone would part the message from the notice that leads to it.
inline constexpr MessageTemplate<0> GeoPdfNoRegistration{
    90159, "A map frame of the GeoPDF has neither a transformation matrix nor registration points; the page is "
           "rendered without its maps."};

// Reported when the page has no map; with one, the document's encoding chooses between the two
// that follow.
inline constexpr MessageTemplate<0> PdfFormatNone{31211, "PDF spatial reference format: Not Applicable"};
inline constexpr MessageTemplate<0> PdfFormatIso{31212, "PDF spatial reference format: ISO"};
inline constexpr MessageTemplate<0> PdfFormatOgc{31213, "PDF spatial reference format: OGC"};
// This and the next one receive "unknown" in place of an empty text.
inline constexpr MessageTemplate<1> PdfReferenceVersion{31214, "Spatial reference version: {}"};
inline constexpr MessageTemplate<1> PdfReference{31215, "Spatial reference: {}"};
inline constexpr MessageTemplate<0> Rasterizing{31216, "Rasterizing PDF to TIFF ..."};
// The text comes with a blank at its end, so the dots stand apart from the last word.
inline constexpr MessageTemplate<1> PdfFinishing{31217, "{}..."};
inline constexpr MessageTemplate<0> RasterizingFailed{31221, "Not enough memory to rasterize PDF"};

/// Of a PDF that is damaged or no PDF.
inline Message PdfUnreadable(StringView path) {
    return CannotBeUsed(Format("The PDF {}", path), "it is damaged, or not a PDF");
}
/// Of a page that the page tree of a damaged PDF leads to something else.
inline Message PdfPageDamaged(StringView path, int page, StringView damage) {
    return CannotBeUsed(Format("Page {} of the PDF {}", page, path),
                        Format("the file's page tree is damaged, and leads it to {}. Have the program that made the "
                               "PDF write it again, or choose another page",
                               damage));
}
/// Of a page number that the PDF lacks, or whose kept part is empty.
inline Message PdfPageOutOfRange(int page) {
    return NotAmong(Format("Page {}", page), "the pages of the PDF, or what is to be kept of it is empty");
}

}  // namespace kessaline::msg
