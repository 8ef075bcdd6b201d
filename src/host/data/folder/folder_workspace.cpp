/*
 * Presents a directory as a workspace whose datasets are groups of files with a common stem. A
 * lookup runs folder recovery, asks the FileFinder for the stored spelling of the name and then
 * checks that the files exist. Rename, CopyFiles and Delete gather their changes in a FileStage
 * and end in a single Publish, which places the staged files and removes the obsolete ones. After
 * a change of names, the finder and the open tables in m_tables have to be told, or they would go
 * on answering for the files as they were.
 */
#include "host/data/folder/folder_workspace.h"

#include "host/data/fault_injection.h"
#include "host/data/file_commit_group.h"
#include "host/data/folder/csv_table.h"
#include "host/data/folder/shp_indexes.h"
#include "host/data/folder/shp_table.h"
#include "host/data/open_objects.h"
#include "host/data/owned_files.h"
#include "platform/directories.h"
#include "platform/messages.h"

namespace kessaline {
namespace {

namespace fs = std::filesystem;
using Kind = DatasetFiles::Kind;

DatasetEntry EntryOf(const DatasetFiles& files) {
    return {files.Name(), files.GetKind() == Kind::Shp ? &DatasetKind::FeatureClass : &DatasetKind::Table};
}

/// Throws when writing `files` would take the `.dbf` of another dataset.
void RequireOwnAttributes(const DatasetFiles& files) {
    // A .dbf beside a .shp is the attribute part of that shapefile, so replacing, renaming or
    // deleting it by itself would part the shapes from their rows.
    if (files.BelongsToShp())
        throw Error(Format("{} holds the attributes of {}.", files.Name(), files.Sidecar(".shp").string()));
    // The opposite case: a lone roads.dbf is a table in its own right, and a new roads.shp would
    // need that name for its attributes. With a .shp or .shx beside it, the .dbf belongs to the
    // dataset being replaced and does not stand in the way.
    if (files.GetKind() == Kind::Shp && files.Has(".dbf") && !files.Has(".shp") && !files.Has(".shx"))
        throw Error(Format("The table {} is in its way. Choose another name.", files.Sidecar(".dbf").string()),
                    E_ALREADY_EXISTS);
}

/// Puts each file of `from` into `stage` under the name that it has as one of `to`, by `place` (a link or a copy). A
/// list of indexes names them anew.
void StageAs(const DatasetFiles& from, const DatasetFiles& to, const FileStage& stage,
             const std::function<void(const fs::path&, const fs::path&)>& place) {
    for (const String& file : from.All()) {
        // The ending is whatever follows the stem, so from roads to streets, roads.shx has the
        // ending .shx and is staged as streets.shx.
        const String ending = file.substr(from.Stem().size());
        // The main file takes the whole name that `to` has, while the sidecars keep the spelling
        // of their endings from the source.
        const fs::path staged = stage.Incoming(file == from.Name() ? to.Name() : to.Stem() + ending);
        // The content of this list differs between the two names, so it is written as a new file
        // even where `place` makes links.
        if (EqualsNoCase(ending, ".idm"))
            WriteNewFile(staged, RenameInIndexList(ReadFile(from.Folder() / file), from.Stem(), to.Stem()));
        else
            place(from.Folder() / file, staged);
    }
}

/// The last few outlive their workspaces, which are opened and closed again for each input and output.
std::shared_ptr<FileFinder> FinderFor(const fs::path& folder) {
    constexpr size_t c_kept = 8;
    static std::map<fs::path, std::shared_ptr<FileFinder>> recent;
    // With eight folders kept, a ninth empties the map before it is added. A finder that a
    // workspace still holds lives on through its shared pointer, but a workspace opened later for
    // the same folder gets a new one.
    if (recent.size() == c_kept && !recent.contains(folder))
        recent.clear();
    // An entry that is already there stays as it is, and the finder made for the argument is
    // dropped.
    return recent.try_emplace(folder, std::make_shared<FileFinder>(folder)).first->second;
}

// Has to be owned by a shared pointer, because tables and staged tables are given one to the
// workspace through `shared_from_this`.
class FolderWorkspace final : public Workspace, public FileDatasets, public CommitGroups {
public:
    explicit FolderWorkspace(fs::path folder) : m_folder(std::move(folder)) {}

    String Path() const override { return m_folder; }
    DataFormat Format() const override { return DataFormat::Shp; }
    bool IsWritable() const override { return IsWritablePath(m_folder); }

    std::vector<DatasetEntry> List() override {
        // Recovery comes before the names are read, so that the listing shows the folder as
        // recovery leaves it.
        RecoverFolder(m_folder);
        StringArray names = NamesInFolder(m_folder);
        std::ranges::sort(names);
        std::vector<DatasetEntry> entries;
        for (const String& name : names) {
            const std::optional<DatasetFiles> files = DatasetFiles::Of(m_folder / name);
            // With roads.shp, roads.dbf and sites.csv in the folder, the list has roads.shp and
            // sites.csv; the .dbf is part of the feature class and gets no entry of its own.
            if (files && !name.starts_with('.') && files->Exists() && !files->BelongsToShp())
                entries.push_back(EntryOf(*files));
        }
        return entries;
    }

    std::optional<DatasetEntry> Find(StringView name) override {
        const std::optional<DatasetFiles> files = FindFiles(name);
        return files ? std::optional(EntryOf(*files)) : std::nullopt;
    }

    TablePtr OpenTable(StringView name) override {
        const DatasetFiles files = RequireFiles(name);
        // The key is the name that the lookup returned, not the one asked for, so spellings that
        // the finder maps to one file share one table object.
        const std::shared_ptr<FolderTable> table = m_tables.Get(files.Name(), [&]() -> std::shared_ptr<FolderTable> {
            if (files.GetKind() == Kind::Csv)
                return std::make_shared<CsvTable>(shared_from_this(), files);
            return std::make_shared<ShpTable>(shared_from_this(), files);
        });
        // A refresh during an edit could read the stored files over the changes that the editor
        // has made so far.
        if (!table->IsBeingEdited())
            table->Refresh();
        return table;
    }

    std::unique_ptr<StagedTable> Stage(StringView name, const TableSchema& schema,
                                       std::span<const TableIndex> indexes) override {
        // The kind has to agree with the schema, except that text tables pass this test whatever
        // the schema: for a schema with shapes, a.dbf gives false != true and is refused, and so
        // is a.shp for a schema without them.
        const std::optional<DatasetFiles> files = DatasetFiles::Of(m_folder / name);
        // A .tsv is read, and edited as it stands, but a new table of text is a .csv or a .txt.
        if (!files || EndsWithNoCase(name, ".tsv") ||
            (files->GetKind() != Kind::Csv && (files->GetKind() == Kind::Shp) != schema.HasShapes()))
            throw Error("In a folder, the name of a feature class ends in .shp and that of a table in .dbf or .csv.");
        RequireOwnAttributes(*files);
        std::unique_ptr<StagedFolderTable> staged =
            files->GetKind() == Kind::Csv ? StageCsvTable(*files, schema) : StageShpTable(*files, schema, indexes);
        // `keptOpen` is not read in the body; it keeps the workspace alive, so that `this` still
        // points to it when the table is published after the caller has let the workspace go.
        staged->onPublished = [this, keptOpen = shared_from_this(), stored = files->Name()] {
            m_finder->Add(stored);
            ReloadIfOpen(stored);
        };
        return staged;
    }

    void Delete(StringView name) override {
        const DatasetFiles files = RequireFiles(name);
        RequireOwnAttributes(files);
        // The lock lasts until the function returns and so covers both the removal and the reload
        // of a table that is still open.
        const DatasetLock lock(files.ReplacementLockFile(), files.Main().string());
        // Nothing has been staged, so this Publish amounts to removing the listed files.
        FileStage(m_folder).Publish(RemovableFiles(files.Main(), files.All()), files.Name());
        Forget(files.Name());
    }

    void Rename(StringView name, StringView newName) override {
        const DatasetFiles from = RequireFiles(name), to = DatasetFiles::Of(m_folder / newName).value();
        RequireOwnAttributes(from);
        // A change of letter case alone, such as Roads.shp to roads.shp, names the dataset that
        // has just been checked.
        if (!EqualsNoCase(from.Name(), to.Name()))
            RequireOwnAttributes(to);
        const DatasetLock lock(from.LockFile(), from.Main().string());

        RequireUnsharedFiles(to.Main(), to.All());
        FileStage stage(m_folder);
        StringArray obsolete = RemovableFiles(from.Main(), from.All());
        // Links give the files their new names without copying the data, and the old names go in
        // the same Publish that brings the new ones.
        StageAs(from, to, stage, LinkFile);
        // Sidecars left over under the new name would be taken for this dataset's.
        std::ranges::copy(to.All(), std::back_inserter(obsolete));
        stage.Publish(std::move(obsolete), to.Name());
        m_finder->Add(to.Name());
        Forget(from.Name());
    }

    bool CopyFiles(StringView name, const String& path) override {
        const DatasetFiles from = RequireFiles(name);
        // False is returned before anything is staged, so the caller can still write the target in
        // another way.
        const std::optional<DatasetFiles> target = DatasetFiles::Of(path);
        // A table read by itself from the attributes of a .shp, or written as another kind, is written anew.
        if (!target || from.GetKind() != target->GetKind() || from.BelongsToShp() ||
            !EqualsNoCase(from.Main().extension().string(), target->Main().extension().string()))
            return false;
        const DatasetFiles& to = *target;
        RequireOwnAttributes(to);
        RequireUnsharedFiles(to.Main(), to.All());
        // The stamps are taken before and after copying. If another program rewrites the .dbf
        // after the .shp has been copied, they differ, and the mixed set of files is not
        // published.
        const std::vector<FileStamp> read = from.Stamps();
        FileStage stage(to.Folder());
        StageAs(from, to, stage, [](const fs::path& file, const fs::path& copy) {
            InjectedFault::Check(DataOperation::Read);
            fs::copy_file(file, copy);
        });
        if (from.Stamps() != read)
            throw ChangedByAnotherProgram((m_folder / from.Name()).string());
        InjectedFault::Check(DataOperation::Write);
        // Sidecars left over under the new name would be taken for the copy's.
        stage.Publish(to.All(), to.Name());
        // The target may lie in another folder, so its finder is fetched by path instead of using
        // m_finder.
        FinderFor(to.Folder())->Add(to.Name());
        return true;
    }

    /// Of the datasets written into the folder, and the files that `Incoming` names.
    std::unique_ptr<CommitGroup> BeginCommitGroup() override {
        return std::make_unique<FileCommitGroup<FolderChange>>(m_folder);
    }

    // Takes the name as given, without recovery or the finder; a name that cannot be a dataset
    // gives an empty list.
    StringArray FilesOf(StringView name) override {
        const std::optional<DatasetFiles> files = DatasetFiles::Of(m_folder / name);
        StringArray paths = files ? files->All() : StringArray{};
        for (String& path : paths)
            path = m_folder / path;
        return paths;
    }

private:
    std::optional<DatasetFiles> FindFiles(StringView name) {
        if (!DatasetFiles::Of(name))
            return std::nullopt;
        RecoverFolder(m_folder);
        // The finder may still have the name of files that are gone, so Exists decides in the end.
        const std::optional<String> stored = m_finder->Find(name);
        const auto files = stored ? DatasetFiles::Of(m_folder / *stored) : std::nullopt;
        return files && files->Exists() ? files : std::nullopt;
    }

    DatasetFiles RequireFiles(StringView name) {
        if (const std::optional<DatasetFiles> files = FindFiles(name))
            return *files;
        throw Error(msg::DatasetNotFound((m_folder / name).string()));
    }

    void ReloadIfOpen(const String& name) const {
        if (const std::shared_ptr<FolderTable> table = m_tables.Find(name))
            table->ReloadQuietly();
    }

    /// Whoever still holds the table learns that it is gone when they next read it.
    void Forget(const String& name) {
        // The reload finds the table through the entry that ForgetIf removes, so it has to come
        // first.
        ReloadIfOpen(name);
        m_tables.ForgetIf([&](const String& key) { return key == name; });
    }

    fs::path m_folder;
    // Its initializer reads m_folder, which therefore has to be declared before it.
    std::shared_ptr<FileFinder> m_finder = FinderFor(m_folder);
    OpenObjects<FolderTable> m_tables;
};

}  // namespace

WorkspaceFactory FolderWorkspaceFactory() {
    // Two workspaces opened for one folder can share a finder, but each has its own set of open
    // tables.
    return {.format = DataFormat::Shp,
            .open = [](const String& path) -> WorkspacePtr { return std::make_shared<FolderWorkspace>(path); }};
}

}  // namespace kessaline
