/*
 * Chooses by the path's extension how a child is written, then either commits that writing or
 * undoes it. The constructor sets up a database enclosure, a store opened on the existing file, or
 * a stage that may first receive a copy. Callers write at `Path` and through `Store`, then call
 * `Publish` once; without it the destructor abandons the work. `m_published` tells the two endings
 * apart.
 */
#include "host/data/versioning/child_writing.h"

#include "host/data/catalog.h"
#include "host/data/dataset_location.h"
#include "host/data/fault_injection.h"
#include "host/data/postgres/postgres_table.h"
#include "platform/error.h"
#include "platform/messages.h"

namespace kessaline {
namespace {

namespace fs = std::filesystem;

/// The work areas of our stages, in any folder.
bool IsWorkArea(const fs::path& entry) {
    return entry.filename().string().starts_with(".kessaline-");
}

/// Each file below the folder, by its path in it, with its size and the time it was last written.
std::vector<std::tuple<String, uintmax_t, fs::file_time_type>> StampsOf(const fs::path& folder) {
    std::vector<std::tuple<String, uintmax_t, fs::file_time_type>> stamps;
    for (auto entry = fs::recursive_directory_iterator(folder); entry != fs::recursive_directory_iterator(); ++entry) {
        if (IsWorkArea(entry->path())) {
            // Skipping the entry alone would still let the iterator descend into the work area.
            entry.disable_recursion_pending();
            continue;
        }
        if (entry->is_regular_file())
            stamps.emplace_back(fs::relative(entry->path(), folder).string(), entry->file_size(),
                                entry->last_write_time());
    }
    // Directory order is unspecified, and `Publish` compares two of these lists with `!=`, so
    // unsorted ones could differ for an unchanged folder.
    std::ranges::sort(stamps);
    return stamps;
}

void CopyFolder(const fs::path& from, const fs::path& to) {
    // Makes one level only, so the parent of `to` must exist; `copy_file` without options fails on
    // a file already there.
    fs::create_directory(to);
    for (const fs::directory_entry& entry : fs::directory_iterator(from)) {
        if (IsWorkArea(entry.path()))
            continue;
        if (entry.is_directory())
            CopyFolder(entry.path(), to / entry.path().filename());
        else
            fs::copy_file(entry.path(), to / entry.path().filename());
    }
}

}  // namespace

ChildWriting::ChildWriting(const String& path) : m_place(path), m_path(path) {
    const bool isGpkg = EndsWithNoCase(path, ".gpkg");
    if (!isGpkg && !EndsWithNoCase(path, ".gdb")) {
        m_workspace = OpenWorkspace(path);
        if (auto* server = dynamic_cast<ServerWorkspace*>(m_workspace.get()))
            server->Enclose();
        return;
    }
    const bool exists = DatasetExists(path);
    if (exists && isGpkg) {
        // `Store()` runs before its argument is evaluated, and it is what sets `m_workspace`.
        Store().ShareWithEdits(*m_workspace);
        return;
    }
    const fs::path place = fs::absolute(fs::path(path)).lexically_normal();
    m_stage.emplace(place.parent_path());
    m_path = m_stage->Incoming(place.filename().string()).string();
    if (!exists)
        return;
    // Held to the end of the constructor, so that it spans both the stamps and the copying.
    const FolderLock steady(place);
    m_stamps = StampsOf(place);
    try {
        CopyFolder(place, m_path);
    } catch (const fs::filesystem_error& failure) {
        throw Error(Format("Cannot copy {} to write the replica into the copy: {}", path, failure.code().message()));
    }
}

ChildWriting::~ChildWriting() {
    if (m_published)
        return;
    // The store was opened on the workspace, so it goes first.
    m_store.reset();
    if (auto* server = dynamic_cast<ServerWorkspace*>(m_workspace.get()))
        server->AbandonEnclosure();
    m_workspace.reset();
    // What was read of the child while the run wrote it is not so any more.
    ForgetWorkspaces(m_path);
}

// Opens on first use and returns the same store afterwards, until `Publish` resets it.
ReplicaStore& ChildWriting::Store() {
    if (!m_store) {
        m_workspace = OpenWorkspace(m_path);
        m_store = ReplicaStore::Open(*m_workspace, true);
        if (!m_store)
            throw Error(
                Format("{} cannot hold replicas: only a PostgreSQL geodatabase, a .gpkg and a .gdb can.", m_place),
                E_INVALIDARG);
    }
    return *m_store;
}

void ChildWriting::Publish() {
    InjectedFault::Check(DataOperation::Write);
    Store().Commit();
    m_store.reset();
    if (auto* server = dynamic_cast<ServerWorkspace*>(m_workspace.get()))
        server->CommitEnclosure();
    m_workspace.reset();
    if (m_stage) {
        ForgetWorkspaces(m_path);
        // A link is not followed below, so even a dangling one at the place counts as existing and
        // refuses a new child.
        const fs::path place = fs::absolute(fs::path(m_place)).lexically_normal();
        // Nothing that another program wrote meanwhile is replaced.
        if (m_stamps.empty() ? fs::exists(fs::symlink_status(place)) : StampsOf(place) != m_stamps)
            throw m_stamps.empty() ? Error(msg::OutputExists(m_place), E_ALREADY_EXISTS)
                                   : ChangedByAnotherProgram(m_place);
        InjectedFault::Check(DataOperation::Write);
        m_stage->Publish({}, place.filename().string());
        ForgetWorkspaces(m_place);
    }
    // Set last: a throw in an earlier step leaves it false, and the destructor still cleans up.
    m_published = true;
}

}  // namespace kessaline
