#pragma once

#include "host/data/workspace.h"
#include "platform/parallel.h"

namespace kessaline {

/// A catalogue path taken apart: "city.gdb/transport/roads", "data/roads.shp", "in_memory/x". Both separators are
/// read; "/" is written. It looks at the text only, so the dataset need not exist.
class GPCatalogPath {
public:
    explicit GPCatalogPath(StringView text);

    const String& Text() const { return m_text; }
    /// All but the last name; "." when there is only one.
    String GetPath() const;
    /// The last name, with and without its extension; the extension, in lower case and without the dot. Inside a
    /// container a dot is part of the name ("owner.roads").
    String GetFile() const;
    String GetBaseName() const;
    String GetExtension() const;
    void SetExtension(StringView extension);
    /// Throws (354) unless `name` is one plain name, without a control character, so that a name from outside cannot
    /// lead elsewhere.
    void AppendFile(StringView name);

    /// The container that the path lies in or is, else the folder that it lies in.
    String WorkspacePath() const;
    /// The rest; empty when the path is a container.
    String NameInWorkspace() const;
    /// How a dataset at this path is, or would be, stored.
    DataFormat Format() const;

private:
    String m_text;
};

/// The description of a dataset that exists, or that a tool is going to make.
struct DataElement {
    String path;
    const DatasetKind* kind = nullptr;
    DataFormat format = DataFormat::Unknown;
    /// Of a feature dataset, only the spatial reference.
    TableSchema schema;
    /// Of a feature class, that of its schema; of anything else simple.
    FeatureType featureType = FeatureType::Simple;
    std::vector<TableIndex> indexes;
    bool versioned = false;
    /// Of a versioned table, the fields whose changes in two versions never conflict.
    StringArray conflictFilters;
    bool joined = false;
    /// See `Table::IsGridless`.
    bool gridless = false;
    /// Of a workspace that holds attribute domains, those domains.
    std::vector<AttributeDomain> domains;
    /// Of a table, `Table::DamagedDefinition`; of a relationship class whose definition cannot be read, why.
    String damagedDefinition;

    bool Is(const DatasetKind& other) const { return kind == &other; }
};

/// One spelling for each dataset, existing or not: absolute, with links resolved and names as they are stored.
String CanonicalPath(StringView path);
/// Whether writing or deleting `output` would touch `input`: it is the same dataset, shares a file with it (a `.dbf`
/// and its `.shp`), or contains it.
bool WouldOverwrite(StringView output, StringView input);
/// Whether two outputs would be written over each other: the same data, or files of one another.
bool IsSameOutput(StringView first, StringView second);
/// The path at which a table asked for as `path` is made: in a folder, a name without an extension gets ".shp" or
/// ".dbf", and "out.gpkg" stands for "out.gpkg/out". A name with another extension is kept, for
/// `WhyFormatIsNotWritten` to refuse.
String QualifyOutputPath(StringView path, bool hasShapes);
/// Why no table can be made at `path`, as its extension asks: a format that is only read, or in a folder an extension
/// of no format that tables are written in. None where one can.
std::optional<String> WhyFormatIsNotWritten(StringView path);

bool DatasetExists(StringView path);
/// Whether `paths` hold the dataset that `path` names: one of the same name in the same workspace, the name compared
/// without regard to case.
bool EnumContainsName(std::span<const String> paths, StringView path);
/// None when nothing is there; throws when something is there that cannot be read.
std::optional<DataElement> Describe(StringView path);
DataElement Describe(const Table& table);
/// As `Describe`, with the table of the dataset's rows where it has them, as `OpenTable` gives it: a table or a
/// feature class is opened once for both.
std::pair<std::optional<DataElement>, TablePtr> DescribeWithRows(StringView path);
/// The paths of what a workspace, a folder or a feature dataset directly holds.
StringArray ListChildren(StringView path);

/// The workspace that `path` is or lies in.
WorkspacePtr OpenWorkspace(StringView path);
/// The path of the table when `path` is a file that holds just one, else `path` itself.
String SoleTablePath(StringView path);
/// A container with only one table stands for that table.
TablePtr OpenTable(StringView path);
/// Makes an empty `.gpkg` or `.gdb`.
WorkspacePtr CreateWorkspace(StringView path);

/// These work on every kind of dataset, with its sidecar files and members, and never follow a link out of it.
/// A copy appears whole or not at all, and replaces what is at `to` only then.
void CopyDataset(StringView from, StringView to, const Poll& poll = {});
void RenameDataset(StringView from, StringView to);
void DeleteDataset(StringView path);

/// While one lives, workspaces and database sessions are opened afresh for each use and are not kept for reuse, so
/// that a run sees the data as they are now and holds no session that it does not use. It holds for the whole
/// process, as the reuse does.
class WorkspaceReuseGuard {
public:
    WorkspaceReuseGuard();
    ~WorkspaceReuseGuard();
    WorkspaceReuseGuard(const WorkspaceReuseGuard&) = delete;
    WorkspaceReuseGuard& operator=(const WorkspaceReuseGuard&) = delete;

    static bool IsActive();
};

/// Has the workspace that `path` is or lies in, or every one when it is empty, opened anew when it is next asked for,
/// as it is then; those open now stay with their holders.
void ForgetOpenWorkspaces(StringView path = {});

/// Ends the session's data: empties `in_memory` and closes the database sessions that wait idle for reuse. Those that
/// somebody holds close when they let go of them.
void CloseAllWorkspaces();

}  // namespace kessaline
