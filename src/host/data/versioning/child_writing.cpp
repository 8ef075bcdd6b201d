#include "host/data/versioning/child_writing.h"

#include "host/data/catalog.h"
#include "host/data/dataset_location.h"
#include "host/data/fault_injection.h"
#include "platform/error.h"
#include "platform/guid.h"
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
            entry.disable_recursion_pending();
            continue;
        }
        if (entry->is_regular_file())
            stamps.emplace_back(fs::relative(entry->path(), folder).string(), entry->file_size(),
                                entry->last_write_time());
    }
    std::ranges::sort(stamps);
    return stamps;
}

void CopyFolder(const fs::path& from, const fs::path& to) {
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

/// The name of a database's table at `path`, without the connection file's.
String TableName(StringView path) {
    return String(path.substr(path.rfind('/') + 1));
}

}  // namespace

ChildWriting::ChildWriting(const String& path) : m_place(path), m_path(path) {
    const bool isGpkg = EndsWithNoCase(path, ".gpkg");
    if (!isGpkg && !EndsWithNoCase(path, ".gdb"))
        return;
    const bool exists = DatasetExists(path);
    m_unseen = true;
    if (exists && isGpkg) {
        Store().ShareWithEdits(*m_workspace);
        return;
    }
    const fs::path place = fs::absolute(fs::path(path)).lexically_normal();
    m_stage.emplace(place.parent_path());
    m_path = m_stage->Incoming(place.filename().string()).string();
    if (!exists)
        return;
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
    m_store.reset();
    m_workspace.reset();
    for (const String& table : m_made) {
        try {
            if (DatasetExists(table))
                DeleteDataset(table);
        } catch (const Error&) {
            // Without the replica's records the table is an ordinary one, which its owner may delete.
        }
    }
    for (const auto& [table, aside] : m_replaced) {
        try {
            if (!DatasetExists(table))
                RenameDataset(aside, table);
        } catch (const Error&) {
            // The table stays under the name that it was set aside as.
        }
    }
    if (m_stage)
        ForgetWorkspaces(m_path);
}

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

void ChildWriting::WillMake(const String& tablePath, bool reused) {
    if (WritesUnseen())
        return;
    if (DatasetExists(tablePath)) {
        if (reused)
            return;
        const String aside =
            Format("{}/{}_old_{}", m_path, TableName(tablePath), ToLower(Guid::Create().Text().substr(1, 8)));
        RenameDataset(tablePath, aside);
        m_replaced.emplace_back(tablePath, aside);
    }
    m_made.push_back(tablePath);
}

void ChildWriting::Publish() {
    InjectedFault::Check(DataOperation::Write);
    Store().Commit();
    m_store.reset();
    m_workspace.reset();
    if (m_stage) {
        ForgetWorkspaces(m_path);
        const fs::path place = fs::absolute(fs::path(m_place)).lexically_normal();
        // Nothing that another program wrote meanwhile is replaced.
        if (m_stamps.empty() ? fs::exists(fs::symlink_status(place)) : StampsOf(place) != m_stamps)
            throw m_stamps.empty() ? Error(msg::OutputExists(m_place), E_ALREADY_EXISTS)
                                   : ChangedByAnotherProgram(m_place);
        InjectedFault::Check(DataOperation::Write);
        m_stage->Publish({}, place.filename().string());
        ForgetWorkspaces(m_place);
    }
    m_published = true;
    for (const auto& [table, aside] : m_replaced) {
        try {
            DeleteDataset(aside);
        } catch (const Error&) {
            // The child is published; the old table is an ordinary one, which its owner may delete.
        }
    }
}

}  // namespace kessaline
