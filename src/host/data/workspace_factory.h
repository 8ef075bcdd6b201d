#pragma once

#include "host/data/workspace.h"

namespace kessaline {

class RenamedOnReading;

/// How the catalogue reaches the workspaces of one format. It calls `open` with canonical paths, and only while no
/// workspace of that path is alive. A workspace lives as long as somebody holds it, so its tables must hold it.
struct WorkspaceFactory {
    DataFormat format = DataFormat::Unknown;
    /// Whether `path`, whose last name has this extension (in lower case, without the dot), names a container of
    /// this format. Asked for every dotted name of every path, so it must be quick. Null for folders and memory.
    bool (*isContainer)(const String& path, StringView extension) = nullptr;
    /// The same for a path whose last name has no extension, such as a coverage's folder. Asked for every such name of
    /// every path, so it must be as quick as a look at a file or two.
    bool (*isPlainContainer)(const String& path) = nullptr;
    WorkspacePtr (*open)(const String& path) = nullptr;
    /// Makes an empty container where nothing is; null where we cannot.
    void (*create)(const String& path) = nullptr;
    /// Whether `open` accepts a missing container, which then appears with the first table that is published. If
    /// not, `TableWriter` calls `create` first and removes the container again when nothing is published.
    bool createsOnPublish = false;
};

/// Every format that can be opened; workspace_factories.cpp lists them. The first to claim a path has it. The one
/// for `DataFormat::Shp` serves every folder, with the `.csv` files in it.
std::span<const WorkspaceFactory> WorkspaceFactories();

/// The capability of a workspace whose datasets are files, as a folder's are. Such a workspace lists and finds only
/// its tables; the catalogue sees to other files, subfolders and containers.
class FileDatasets {
public:
    /// The paths of the existing files that writing or deleting `name` touches, whether or not that dataset exists.
    virtual StringArray FilesOf(StringView name) = 0;
    /// Copies the files of `name` as they are, under the names of the dataset at `path`, a path in a folder, in place
    /// of what is there. False, with nothing done, where `path` is of another kind, whose rows are written anew.
    virtual bool CopyFiles(StringView name, const String& path) = 0;

protected:
    ~FileDatasets() = default;
};

/// The attribute fields of `schema`, after an id field and a shape field: its own, else those of `format`; and its
/// subtypes.
TableSchema WithSystemFields(const TableSchema& schema, DataFormat format);
/// The most fields that `WithSystemFields` puts before the attributes.
inline constexpr size_t c_mostSystemFields = 2;
/// The same for a stored table whose format has no such fields, so that its own may have their names. Other programs
/// also write names that are missing or repeated. Every field gets a name of its own; `renamed`, where given, notes
/// those that it names otherwise than the attributes did. The attributes stay in their list where it has room for
/// `c_mostSystemFields` more, which a table of a million columns cannot afford to copy.
TableSchema WithSystemFieldsBeside(TableSchema attributes, DataFormat format, RenamedOnReading* renamed = nullptr);

}  // namespace kessaline
