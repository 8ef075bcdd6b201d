#pragma once

#include <mutex>
#include <optional>
#include <unordered_map>

#include "host/data/catalog.h"
#include "host/data/workspace_factory.h"

namespace kessaline {

/// What a catalogue path leads to.
struct DatasetLocation {
    /// That of the container that the path is or lies in, else that of folders.
    const WorkspaceFactory* factory = nullptr;
    /// Canonical.
    String workspacePath;
    /// As it is stored where the dataset exists; empty for a container itself.
    String name;
    /// Null when nothing is there.
    const DatasetKind* kind = nullptr;
    /// Null when the workspace does not exist, and for a container itself, which may be damaged and yet be deleted.
    WorkspacePtr workspace;
    /// The path as it was given, made absolute but with its last name not followed if that is a link.
    String ownPath;

    String Path() const;
    bool InFolder() const { return factory->format == DataFormat::Shp; }
    bool IsTable() const { return kind == &DatasetKind::Table || kind == &DatasetKind::FeatureClass; }
};

/// Throws when the path leads into a container that cannot be read.
DatasetLocation Locate(StringView path);

/// The factory of the container that `path` itself names, or null.
const WorkspaceFactory* ContainerFactory(const String& path);

/// While one lives on a thread, `ContainerFactory` looks at each folder without an extension once on that thread, for
/// work that makes no container of that kind, such as writing a raster: each path of it is asked about again for each
/// name of a dataset and by each of GDAL's drivers, and each of them asks about every folder above it. They nest, and
/// each ends on the thread that made it.
class FolderKindsHeld {
public:
    /// What the folders were found to be, kept for all the threads of a work that writes many datasets at once, each
    /// of which would otherwise ask about every folder again.
    class Shared;

    FolderKindsHeld();
    /// Looks at each folder once for all the holders of `shared`, on any thread, while it lives on this one.
    explicit FolderKindsHeld(Shared& shared);
    ~FolderKindsHeld();
    FolderKindsHeld(const FolderKindsHeld&) = delete;
    FolderKindsHeld& operator=(const FolderKindsHeld&) = delete;

private:
    Shared* m_outer = nullptr;
};

/// While a `FolderKindsHeld` lives on this thread, `path`, absolute, with its links resolved, looked at once for all
/// the holders of the same kinds: none where none lives, or where the path does not exist (which is then looked at each
/// time, since the work may make it).
std::optional<String> HeldCanonicalPath(const String& path);

class FolderKindsHeld::Shared {
public:
    Shared() = default;
    Shared(const Shared&) = delete;
    Shared& operator=(const Shared&) = delete;

private:
    friend const WorkspaceFactory* ContainerFactory(const String& path);
    friend std::optional<String> HeldCanonicalPath(const String& path);
    std::mutex m_mutex;
    std::unordered_map<String, const WorkspaceFactory*> m_kinds;
    std::unordered_map<String, String> m_canonical;
};

/// The one object for the workspace of a location.
WorkspacePtr ConnectWorkspace(const DatasetLocation& location);
/// To be called when `path` has been moved or removed, so that the workspaces at and below it are opened anew; all of
/// them for an empty path.
void ForgetWorkspaces(const String& path);

/// Whether `path` is `folder` or lies below it.
bool IsWithin(StringView path, StringView folder);

/// Throws unless a new dataset may be made at `location`: its name is valid and nothing elsewhere in its workspace
/// has it, and the folder or feature dataset that is to hold it exists.
void CheckNewName(const DatasetLocation& location);

/// Keeps a container that has been made for an output only if something is stored in it when the last claim ends.
class ContainerClaim;
/// Makes the container of `location` if it is missing, and connects the location to its workspace.
std::shared_ptr<ContainerClaim> ClaimContainer(DatasetLocation& location);

}  // namespace kessaline
