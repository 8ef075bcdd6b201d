#include "host/data/dataset_location.h"

#include <filesystem>

#include <fcntl.h>
#include <stdio.h>

#include "host/data/catalog.h"
#include "host/data/field_checker.h"
#include "host/data/files/file_stage.h"
#include "host/data/gpkg/gpkg_workspace.h"
#include "host/data/mosaic/mosaic_dataset.h"
#include "host/data/open_objects.h"
#include "host/data/raster/raster_dataset.h"
#include "platform/error.h"
#include "platform/messages.h"

namespace kessaline {
namespace {

namespace fs = std::filesystem;

OpenObjects<Workspace>& OpenWorkspaces() {
    static OpenObjects<Workspace> workspaces;
    return workspaces;
}

const WorkspaceFactory& FolderFactory() {
    return *std::ranges::find(WorkspaceFactories(), DataFormat::Shp, &WorkspaceFactory::format);
}

/// What cannot be looked at counts as missing; using it then fails with the cause.
fs::file_status StatusOf(const String& path) {
    std::error_code ignored;
    return fs::status(path, ignored);
}

String Resolved(const String& path) {
    std::error_code failure;
    const fs::path absolute = fs::absolute(path, failure);
    if (!failure)
        if (const std::optional<String> held = HeldCanonicalPath(absolute.string()))
            return GPCatalogPath(*held).Text();
    const fs::path resolved = fs::weakly_canonical(absolute, failure);
    return GPCatalogPath((failure ? absolute.lexically_normal() : resolved).string()).Text();
}

/// Resolves all but the last name.
String ResolvedUpToName(const String& path) {
    const fs::path name = fs::path(path).filename(), folder = fs::path(path).parent_path();
    if (name.empty() || name == "." || name == "..")
        return Resolved(path);
    return fs::path(Resolved(folder.empty() ? "." : folder.string())) / name;
}

void LocateInContainer(DatasetLocation& location, const String& container) {
    const bool inMemory = location.factory->format == DataFormat::Memory;
    location.ownPath = location.workspacePath = inMemory ? ToLower(container) : ResolvedUpToName(container);
    // A link to a file of another name would lose the extension that tells its format.
    if (const String target = inMemory ? "" : Resolved(container); ContainerFactory(target) == location.factory)
        location.workspacePath = target;
    if (!location.name.empty())
        location.ownPath += '/' + location.name;
    // One that a killed run made, and left holding nothing, goes first (`MadeStore`).
    if (!inMemory)
        RecoverLeftStages(fs::path(location.workspacePath).parent_path());
    if (!inMemory && !fs::exists(StatusOf(location.workspacePath)))
        return;

    if (location.name.empty()) {
        location.kind =
            location.factory->format == DataFormat::Cad ? &DatasetKind::CadDrawing : &DatasetKind::Workspace;
        return;
    }
    location.workspace = ConnectWorkspace(location);
    if (const auto entry = location.workspace->Find(location.name)) {
        location.name = entry->name;
        location.kind = entry->kind;
        if (IsMosaicCatalog(*location.workspace, *entry))
            location.kind = &DatasetKind::MosaicDataset;
    } else if (const size_t slash = location.name.rfind('/'); slash != String::npos) {
        if (const auto group = location.workspace->Find(location.name.substr(0, slash)))
            location.name.replace(0, slash, group->name);
    }
}

void LocateInFolder(DatasetLocation& location, const String& path) {
    location.ownPath = ResolvedUpToName(path);
    location.workspacePath = fs::path(location.ownPath).parent_path();
    location.name = fs::path(location.ownPath).filename();
    const fs::file_status status = StatusOf(location.ownPath);
    if (fs::exists(status))
        location.kind = fs::is_directory(status) ? &DatasetKind::Folder : &DatasetKind::File;
    if (fs::exists(status) && IsRasterFile(location.ownPath)) {
        location.kind = &DatasetKind::RasterDataset;
        return;
    }
    // A folder is seen as a killed process's change that was committed there leaves it, whatever is asked of it.
    if (location.kind == &DatasetKind::Folder)
        RecoverFolder(location.ownPath);
    if (EndsWithNoCase(location.ownPath, ".lyr")) {
        if (fs::is_regular_file(status))
            location.kind = &DatasetKind::LayerFile;
        return;
    }
    if (fs::is_directory(status) || !location.factory->open || !fs::is_directory(StatusOf(location.workspacePath)))
        return;

    location.workspace = ConnectWorkspace(location);
    if (const auto entry = location.workspace->Find(location.name)) {
        location.name = entry->name;
        location.kind = entry->kind;
    }
    if (location.kind == &DatasetKind::File && IsOtherRasterFile(location.ownPath))
        location.kind = &DatasetKind::RasterDataset;
}

/// Within a container, each name is used once, whatever feature dataset it is in.
void CheckPlaceInContainer(const DatasetLocation& location) {
    const size_t slash = location.name.rfind('/');
    if (slash == String::npos)
        return;
    const String group = location.name.substr(0, slash);
    const auto entry = location.workspace ? location.workspace->Find(group) : std::nullopt;
    if (!entry || entry->kind != &DatasetKind::FeatureDataset)
        throw Error(Format("The feature dataset {}/{} does not exist.", location.workspacePath, group));
    if (const auto namesake = location.workspace->Find(location.name.substr(slash + 1)))
        throw Error(msg::AlreadyExists(location.workspacePath + '/' + namesake->name), E_ALREADY_EXISTS);
}

}  // namespace

String DatasetLocation::Path() const {
    return name.empty() ? workspacePath : (fs::path(workspacePath) / name).string();
}

DatasetLocation Locate(StringView path) {
    // One raster of a file of several, named as the format library names it, is a raster of the file's folder.
    if (const std::optional<SubdatasetName> subdataset = SubdatasetNameOf(path)) {
        const String own = subdataset->Absolute();
        return {.factory = &FolderFactory(), .name = own, .kind = &DatasetKind::RasterDataset, .ownPath = own};
    }
    const GPCatalogPath parsed(path);
    DatasetLocation location{.factory = ContainerFactory(parsed.WorkspacePath())};
    if (location.factory) {
        location.name = parsed.NameInWorkspace();
        // A .amd file stands for the one mosaic dataset that it holds, which bears the file's name.
        if (location.name.empty() && EndsWithNoCase(parsed.WorkspacePath(), ".amd") &&
            fs::is_regular_file(StatusOf(parsed.WorkspacePath()))) {
            DatasetLocation held = location;
            held.name = GPCatalogPath(parsed.WorkspacePath()).GetBaseName();
            LocateInContainer(held, parsed.WorkspacePath());
            if (held.kind == &DatasetKind::MosaicDataset)
                return held;
        }
        LocateInContainer(location, parsed.WorkspacePath());
    } else {
        location.factory = &FolderFactory();
        if (!parsed.Text().empty())
            LocateInFolder(location, parsed.Text());
    }
    return location;
}

WorkspacePtr ConnectWorkspace(const DatasetLocation& location) {
    if (!location.factory->open)
        throw Error(msg::CannotOpen(location.workspacePath).With("Its format is not supported."));
    if (WorkspaceReuseGuard::IsActive())
        return location.factory->open(location.workspacePath);
    return OpenWorkspaces().Get(location.workspacePath, [&] { return location.factory->open(location.workspacePath); });
}

void ForgetWorkspaces(const String& path) {
    OpenWorkspaces().ForgetIf([&](const String& open) { return path.empty() || IsWithin(open, path); });
}

bool IsWithin(StringView path, StringView folder) {
    if (folder.empty() || !path.starts_with(folder))
        return false;
    return path.size() == folder.size() || folder.back() == '/' || path[folder.size()] == '/';
}

void CheckNewName(const DatasetLocation& location) {
    if (const std::optional<String> why = WhyFormatIsNotWritten(location.Path()))
        throw Error(*why, E_INVALIDARG);
    if (location.name.empty() && location.factory->format == DataFormat::Cad)
        throw Error("A drawing is written by Export to CAD, from the feature classes that it is to show.",
                    E_INVALIDARG);
    if (location.name.empty())
        throw Error("The path gives no name for the dataset.", E_INVALIDARG);
    const String name = GPCatalogPath(location.Path()).GetBaseName();
    const String valid = FieldChecker(location.factory->format).ValidTableName(name);
    if (valid != name)
        throw Error(Format("The name \"{}\" is not valid here. Use one such as \"{}\".", name, valid), E_INVALIDARG);
    if (!location.InFolder())
        CheckPlaceInContainer(location);

    const String folder =
        location.InFolder() ? location.workspacePath : fs::path(location.workspacePath).parent_path().string();
    if (!location.workspace && !fs::is_directory(StatusOf(folder)))
        throw Error(Format("The folder {} does not exist.", folder));
}

/// The kind of the containers that a run makes before its first commit into them (`MadeStore`).
constexpr StringView c_madeContainer = "container";

/// A container that a killed run made goes where it holds nothing and nothing within it is locked, as by a run that
/// has it open: only what it held once it was made, and no change that waits there, so that nothing that another
/// program put in it since goes with it.
[[maybe_unused]] const bool c_removesMadeContainers = [] {
    SetMadeStoreRemover(c_madeContainer, [](const fs::path& path, const StringArray& madeWith) {
        if (!fs::is_directory(fs::symlink_status(path)))
            return;
        RequireNoLockWithin(path, path.string());
        for (const fs::directory_entry& entry : fs::directory_iterator(path)) {
            const String name = entry.path().filename().string();
            if (std::ranges::find(madeWith, name) == madeWith.end() && !IsIdleWorkArea(path, name))
                return;
        }
        const bool holdsNothing = ListChildren(path.string()).empty();
        ForgetWorkspaces(path.string());
        if (holdsNothing)
            fs::remove_all(path);
    });
    return true;
}();

class ContainerClaim {
public:
    explicit ContainerClaim(const DatasetLocation& location) : m_path(location.workspacePath) {
        // Its first commit makes it, but other steps may have made it before the run fails (see `Watch`).
        if (location.factory->createsOnPublish) {
            m_made = false;
            return;
        }
        if (!location.factory->create)
            throw Error(Format("{} does not exist, and its format cannot be created.", m_path));
        // Known as this run's until it ends, so that a kill before its first commit leaves it to go: it is made
        // apart and known before it takes its name, so that a kill at no moment leaves one that is not known.
        const fs::path place(m_path);
        m_record = std::make_unique<MadeStore>(place.parent_path(), place.filename().string(), c_madeContainer);
        try {
            const FileStage stage(place.parent_path());
            const fs::path made = stage.Scratch("made") / place.filename();
            MakeFolder(made.parent_path());
            location.factory->create(made.string());
            m_record->Made(made);
            if (renameat2(AT_FDCWD, made.c_str(), AT_FDCWD, place.c_str(), RENAME_NOREPLACE) != 0)
                throw FileError("create", place);
        } catch (const Error&) {
            m_record.reset();
            // Another process may have made it in the meantime, and then it is that one's to remove.
            if (!Locate(m_path).kind)
                throw;
            m_made = false;
        }
    }

    ~ContainerClaim() {
        try {
            if (auto* file = dynamic_cast<gpkg::GpkgWorkspace*>(m_watched.get())) {
                if (file->RemoveIfMadeHereAndEmpty())
                    ForgetWorkspaces(m_path);
            } else if (m_made && ListChildren(m_path).empty())
                DeleteDataset(m_path);
        } catch (const std::exception&) {
            // An empty container that stays behind does no harm, and the failure that matters is under way.
        }
    }

    /// Of a container that its first commit makes: the workspace, which knows whether this process made the file.
    void Watch(WorkspacePtr workspace) { m_watched = std::move(workspace); }

private:
    String m_path;
    bool m_made = true;
    WorkspacePtr m_watched;
    std::unique_ptr<MadeStore> m_record;
};

std::shared_ptr<ContainerClaim> ClaimContainer(DatasetLocation& location) {
    static OpenObjects<ContainerClaim> claims;
    std::shared_ptr<ContainerClaim> claim = claims.Find(location.workspacePath);
    if (location.workspace)
        return claim;
    if (!location.InFolder())
        claim = claims.Get(location.workspacePath, [&] { return std::make_shared<ContainerClaim>(location); });
    location.workspace = ConnectWorkspace(location);
    if (claim && location.factory->createsOnPublish)
        claim->Watch(location.workspace);
    return claim;
}

}  // namespace kessaline
