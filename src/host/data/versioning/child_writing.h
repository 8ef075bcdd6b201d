#pragma once

#include <filesystem>

#include "host/data/files/file_stage.h"
#include "host/data/versioning/replica_store.h"

namespace kessaline {

/// Where a new replica's child is written, so that it changes only when the run is done with it, then wholly, and
/// otherwise stays as it was.
///
/// A `.gpkg` or `.gdb` that is not there yet is made in a stage beside its place, and so is a copy of a `.gdb` that is
/// there; `Publish` puts the stage in the child's place in one step that a killed process either made or not (the next
/// stage in that folder completes or sweeps away what it left). A `.gpkg` that is there takes the run's tables, edits
/// and records in the one transaction of its file, which the store of its records opens first and commits last. A
/// database takes them in one transaction of its own (`ServerWorkspace::Enclose`), which `Publish` commits.
class ChildWriting {
public:
    /// `path` is the child's: a `.gpkg`, a `.gdb` or the `.brv` of a database.
    explicit ChildWriting(const String& path);
    ChildWriting(const ChildWriting&) = delete;
    ChildWriting& operator=(const ChildWriting&) = delete;
    ~ChildWriting();

    /// Where the run writes the child's tables and records.
    const String& Path() const { return m_path; }
    /// The store of the child's records, which `Publish` commits after every other write of the child.
    ReplicaStore& Store();
    /// Commits the child: its store, and then the stage. What the run opened at `Path` must have been let go.
    void Publish();

private:
    String m_place, m_path;
    std::optional<FileStage> m_stage;
    /// Of a `.gdb` that was copied: how its files were, so that a change by another program meanwhile is not lost.
    std::vector<std::tuple<String, uintmax_t, std::filesystem::file_time_type>> m_stamps;
    WorkspacePtr m_workspace;
    std::unique_ptr<ReplicaStore> m_store;
    bool m_published = false;
};

}  // namespace kessaline
