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

inline constexpr MessageTemplate<1> WritingWorkspaceDocument{86104, "Writing the workspace document {}."};
inline constexpr MessageTemplate<1> ImportedWorkspaceDocument{86105, "The workspace document is imported into {}."};
/// One line of the listing of a workspace document: a dataset, or (86194) a member of one.
inline constexpr MessageTemplate<1> DocumentItem{86193, "{}"};
inline constexpr MessageTemplate<1> DocumentMember{86194, "    {}"};
inline constexpr MessageTemplate<1> TargetNotOpened{
    791, "The target geodatabase {} cannot be opened. Give a .gpkg, a .gdb or a database connection."};
/// The argument is the file and the cause.
inline constexpr MessageTemplate<1> DocumentNotPrepared{1162, "The workspace document cannot be read: {}"};
inline constexpr MessageTemplate<1> DocumentNamesTaken{
    1163, "The target {} holds datasets of the document's names; they are imported under new names."};
inline constexpr MessageTemplate<1> DocumentReplaces{
    1164, "The target {} holds datasets of the document's names; they are replaced, since outputs may be overwritten."};
inline constexpr MessageTemplate<1> DocumentNotImported{788, "The workspace document {} cannot be imported"};

// The numbers of the messages below are the PDF tools' as well as others', which took them first: each is made here
// and nowhere else.

inline constexpr MessageTemplate<1> TooFewImages{
    1030, "The folder holds fewer than two {} images, which a video needs. Choose another folder or image format."};
inline constexpr MessageTemplate<0> FrameRateNotWhole{1032, "A frame rate is a whole number of frames a second."};

inline constexpr MessageTemplate<1> WfsNotRead{2386, "The Web Feature Service {} cannot be read."};
inline constexpr MessageTemplate<1> ExtractingFeatureType{86065, "Extracting the feature type {} ..."};
inline constexpr MessageTemplate<1> FeatureTypeExtracted{86066, "The feature type {} is extracted."};

inline constexpr MessageTemplate<1> LayerDrawsNothing{966, "The layer {} draws no data: its data source is missing."};
inline constexpr MessageTemplate<1> NoSymbologyOfItsOwn{
    967, "{} has no symbology of its own to replace. Give one of its layers, or a layer file of one."};
inline constexpr MessageTemplate<2> SymbologyOfAnotherKind{
    968, "The symbology of {} is for another kind of layer or shape than {}. Choose a layer like the input."};

inline constexpr MessageTemplate<1> NotOfFileType{
    814, "{} is not of the file type that this parameter takes: a PDF as input, a .tif file as output."};
inline constexpr MessageTemplate<0> ResolutionMissing{893, "Give a resolution in dots per inch, from 95 to 3000."};
inline Message JpegWithPalette() {
    return {
        1523,
        "JPEG compression cannot keep a palette. Choose RGB_TRUE_COLOR or CMYK_TRUE_COLOR, or another compression."};
}
inline Message PdfPasswordRefused() {
    return {1750, "The password does not open the PDF. Give its user or its owner password."};
}
inline Message PdfPasswordRestricted() {
    return {1751,
            "The password opens the PDF only with restricted rights, which do not cover rendering it. Give its owner "
            "password."};
}
inline Message PdfUnsupported(StringView path) {
    return {1754, Format("The PDF {} uses what cannot be read here, such as an unknown kind of encryption.", path)};
}
inline Message PdfPageOutOfRange(int page) {
    return {
        1756,
        Format(
            "Page {} is not in the PDF, or the part of it that is to be kept is empty. Choose one of the pages listed.",
            page)};
}
inline Message GeoPdfMapUnreadable() {
    return {1757, "A map frame of the GeoPDF cannot be read; the page is rendered without it."};
}
inline Message GeoPdfVersionTooOld() {
    return {
        1758,
        "The GeoPDF's map frames are of a version below 2.0, which cannot be read; the page is rendered without them."};
}
inline Message GeoPdfLocalCartesian(StringView map) {
    return {1759,
            Format("The map {} of the GeoPDF is in local Cartesian coordinates, which cannot be georeferenced.", map)};
}
inline Message GeoPdfMilitaryGrid(StringView map) {
    return {1760,
            Format("The map {} of the GeoPDF is in military grid coordinates, which cannot be georeferenced.", map)};
}
inline Message GeoPdfProjectionUnknown(StringView map, StringView projection) {
    return {
        1762,
        Format(
            "The projection of the map {} of the GeoPDF, {}, cannot be built; the page is rendered without its maps.",
            map, projection)};
}
inline Message GeoPdfProjectionRefused(StringView map, StringView projection) {
    return {1763,
            Format("The projection of the map {} of the GeoPDF, {}, is refused; the page is rendered without its maps.",
                   map, projection)};
}
inline constexpr MessageTemplate<0> GeoPdfNoRegistration{
    90159, "A map frame of the GeoPDF has neither a transformation matrix nor registration points; the page is "
           "rendered without its maps."};

inline constexpr MessageTemplate<0> PdfFormatNone{31211, "PDF spatial reference format: Not Applicable"};
inline constexpr MessageTemplate<0> PdfFormatIso{31212, "PDF spatial reference format: ISO"};
inline constexpr MessageTemplate<0> PdfFormatOgc{31213, "PDF spatial reference format: OGC"};
inline constexpr MessageTemplate<1> PdfReferenceVersion{31214, "Spatial reference version: {}"};
inline constexpr MessageTemplate<1> PdfReference{31215, "Spatial reference: {}"};
inline constexpr MessageTemplate<0> Rasterizing{31216, "Rasterizing PDF to TIFF ..."};
inline constexpr MessageTemplate<1> PdfFinishing{31217, "{}..."};
inline constexpr MessageTemplate<0> RasterizingFailed{31221, "Not enough memory to rasterize PDF"};

inline Message PdfPageWithoutMaps() {
    return {1752, "The page has no georeferenced map: the TIFF carries no georeference."};
}
inline Message PdfUnreadable(StringView path) {
    return {1755, Format("The PDF {} cannot be read: it is damaged, or not a PDF.", path)};
}
inline Message GeoPdfMapRefused(StringView map) {
    return {1761, Format("The map {} of the GeoPDF cannot be georeferenced.", map)};
}

}  // namespace kessaline::msg
