#pragma once

#include <filesystem>
#include <functional>

#include "host/data/workspace.h"
#include "platform/parallel.h"

namespace kessaline {

/// One thing that a workspace document holds, for the listing of what was exported or imported.
struct WorkspaceDocumentItem {
    /// "Domain", "Feature Dataset", "Table", "Feature Class" or "Relationship Class".
    String kind;
    /// Within the workspace, with the feature dataset before a member: "transport/roads".
    String name;
};

struct WorkspaceDocumentExport {
    /// Rows as well as the schema.
    bool withData = true;
    /// Shapes as well-known binary in base64; otherwise as well-known text.
    bool binary = true;
    /// Called once all is read, before the file is written.
    std::function<void()> beforeWriting;
    /// Called with each raster dataset, raster catalog, topology and network of what is written, and each view of a
    /// database (`view`), which a document does not hold: a view's rows are a query's, which it does not keep. A
    /// topology's or a network's own tables are left out with it, untold.
    std::function<void(const DatasetEntry&, bool view)> leftOut;
    /// Told of tables that the document names otherwise than their workspace does.
    std::function<void(const Message&)> warn;
};

/// Writes the schema of a workspace, or of one dataset of it, and on request its rows, as a workspace document
/// (docs/formats.md): attribute domains, feature datasets, tables and feature classes with their fields and subtypes,
/// and relationship classes. A path ending in ".zip" or ".z" gets a ZIP archive that holds the document as its one
/// entry. The file appears whole, and one that it replaces stays intact until then. Returns what it wrote.
std::vector<WorkspaceDocumentItem> ExportWorkspaceDocument(StringView input, const std::filesystem::path& path,
                                                           const WorkspaceDocumentExport& options, const Poll& poll);

struct WorkspaceDocumentImport {
    bool withData = true;
    /// For the new tables, where the workspace offers keywords.
    String configKeyword;
    /// Datasets of the target that have a document item's name are replaced; otherwise the item takes a free name.
    bool replace = false;
    /// Called once all tables are staged, before the first of them appears.
    std::function<void()> beforeCommit;
    /// Told of each dataset that takes another name than the document's because the target's format does not take
    /// it; the fields that tables rename are told by the tables.
    std::function<void(const Message&)> warn;
};

/// The names of the document's items that the target already has, in any case.
StringArray WorkspaceDocumentConflicts(const std::filesystem::path& document, StringView target);

/// Loads a workspace document, or a ZIP of one, into a workspace. The tables appear together at the end, each whole,
/// after the domains and feature datasets that they need; a document that cannot be read, or a table that cannot be
/// written, fails the import before any table appears. Returns what it made, under the names it got.
std::vector<WorkspaceDocumentItem> ImportWorkspaceDocument(const std::filesystem::path& document, StringView target,
                                                           const WorkspaceDocumentImport& options, const Poll& poll);

}  // namespace kessaline
