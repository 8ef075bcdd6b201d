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

}  // namespace kessaline::msg
