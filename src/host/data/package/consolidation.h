#pragma once

// Consolidation: the data that layers, maps and tools use, gathered into a folder's commondata/ so that they can be
// handed on. docs/formats.md describes the layout.
//
// Guarantees, each tested under its name:
// - OneTargetForEachWorkspace: the datasets of one source workspace land in one target, named after it, and no two
//   targets share a name.
// - OnlyWhatIsUsed: of a workspace only the datasets that the sources name are copied.
// - RowsMeetTheExtent: with an extent, a copy keeps the rows whose shapes meet it, whole, not clipped.
// - NamesStayWithin: a name from the data becomes a plain file name, which never leads out of commondata/.
// - NamesTheTargetTakes: a dataset whose name the target's format does not take gets one that it does, and `warn`
//   hears of it.

#include <filesystem>

#include "host/data/map/map_document.h"
#include "host/geometry/spatial_reference.h"
#include "platform/message.h"
#include "platform/parallel.h"

namespace kessaline {

struct ConsolidationOptions {
    /// Feature data into file geodatabases ("CONVERT"), or kept in its own format ("PRESERVE"). Rasters stay files.
    bool convert = false;
    /// With `convert`, GeoPackages stay GeoPackages.
    bool preserveSqlite = false;
    /// Data of database connections (.brv) copied, or referenced through a copy of the connection file.
    bool copyDatabases = true;
    /// The area whose rows are kept, in `extentReference`; none keeps all.
    std::optional<WKSEnvelope> extent;
    SpatialReference extentReference;
    /// The extent limits only the data of database connections.
    bool extentOnDatabasesOnly = false;
    /// Tables without their rows.
    bool schemaOnly = false;
    /// Nothing is copied: every source keeps its own path.
    bool referenceAll = false;
    /// For the new tables of geodatabases that offer keywords.
    String configKeyword;
    /// Hears of each dataset whose name the target's format does not take, and which is copied under another.
    std::function<void(const Message&)> warn;
};

/// Where a source came to lie: relative to the folder, with '/' between its steps, or, where it is referenced,
/// as it was.
struct ConsolidatedSource {
    String source;
    String target;
    bool referenced = false;
};

/// Copies what the sources (catalogue paths of datasets) name into `folder`/commondata, which is made where it is
/// missing, and returns where each came to lie, in the order of the sources; the address of a service is referenced.
/// Throws, naming the source, where one cannot be read or copied.
std::vector<ConsolidatedSource> ConsolidateSources(const std::vector<String>& sources,
                                                   const std::filesystem::path& folder,
                                                   const ConsolidationOptions& options, const Poll& poll);

/// Copies a table's rows into a new table at `to`, with the domains that its fields name: none for a schema, else
/// those whose shapes meet the options' extent where `limited`, else all.
void CopyTableRows(const String& from, const String& to, const ConsolidationOptions& options, bool limited,
                   const Poll& poll);

/// Consolidates the data of the document's maps into `folder` and writes the document, named `name`, into each of
/// the folders `documentFolders` within it ("v104"; empty for `folder` itself), its layers' sources relative to
/// where it lies, but for those that are referenced. Returns the sources as they were placed.
std::vector<ConsolidatedSource> ConsolidateMapDocument(const MapDocument& document, StringView name,
                                                       const std::filesystem::path& folder,
                                                       const StringArray& documentFolders,
                                                       const ConsolidationOptions& options, const Poll& poll);

/// Moves the content of a folder into another, made where it is missing; in one that exists, folders merge and files
/// replace those of their names. Every place is checked first (no link on the way, which would be followed out of the
/// target, no file where a folder goes or the other way round), then `beforeWriting` is called. Throws
/// `PackageContentNotCopied`, naming the entry, where one cannot be put in place.
void MergeFolderInto(const std::filesystem::path& from, const std::filesystem::path& to,
                     const std::function<void()>& beforeWriting);

}  // namespace kessaline
