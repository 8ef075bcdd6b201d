#pragma once

#include "host/data/field_checker.h"
#include "host/data/files/file_stage.h"
#include "host/data/folder/dataset_files.h"
#include "host/data/table_writer.h"
#include "host/data/workspace.h"

namespace kessaline {

/// A table in a folder. It reads the files that it opened, whatever other processes put in their place, until it is
/// refreshed.
class FolderTable : public Table {
public:
    FolderTable(WorkspacePtr folder, DatasetFiles files) : m_folder(std::move(folder)), m_files(std::move(files)) {}

    String Name() const override { return m_files.Stem(); }
    String Path() const override { return m_files.Main(); }
    WorkspacePtr GetWorkspace() const override { return m_folder; }
    const TableSchema& Schema() const override { return m_schema; }
    bool CanEdit() const override;

    const DatasetFiles& Files() const { return m_files; }
    /// Opens the files anew.
    void Reload();
    /// The same, for when nothing can be done about a failure but to report it at the next use.
    void ReloadQuietly();
    /// Reloads if the files have changed, and tells whether they had.
    bool Refresh();
    /// Waits for another process that has the lock as `AwaitDatasetLock` does, and then reads the table anew; throws
    /// when the wait is over, when this process has it, or when another has changed its fields since we read it.
    DatasetLock LockForEdit();

protected:
    virtual void Load() = 0;
    /// Throws when the last reload failed.
    void RequireLoaded() const;
    void SetSchema(TableSchema attributes);
    /// Says the fields that the table names otherwise than its file does.
    void SayRenamedOnReading() const { m_renamed.Say(Path()); }

private:
    WorkspacePtr m_folder;
    DatasetFiles m_files;
    TableSchema m_schema;
    RenamedOnReading m_renamed;
    std::vector<FileStamp> m_stamps;
    std::optional<Error> m_failure;
};

/// A new table in a folder; publishing it removes every file of the one that it replaces.
class StagedFolderTable : public StagedTable {
public:
    const TableSchema& Schema() const override { return m_schema; }
    bool WritesInBackground() const override { return true; }
    void Finish() final;
    bool Publish(bool replace) final;
    Error AsPublished(const Error& error) const final { return m_stage.AsPublished(error); }

    /// Called once the files are in place.
    std::function<void()> onPublished;

protected:
    explicit StagedFolderTable(DatasetFiles files);

    virtual void FinishFiles() = 0;
    /// Where to write the file with this ending.
    std::filesystem::path Incoming(StringView ending) const;

    DatasetFiles m_files;
    FileStage m_stage;
    TableSchema m_schema;

private:
    std::optional<DatasetLock> m_lock;
};

/// Neither `.dbf` nor `.csv` has rows without fields, so a table that would have none gets this one.
Field PlaceholderField();
/// Throws unless a table in a folder can take `definition` for a field; they keep only names, types and lengths.
void CheckAlteredField(const Field& definition, const Table& table);
void WriteNewFile(const std::filesystem::path& path, StringView content);
/// Writes the .prj file of a shapefile at `path`, in the dialect that gives the system back (see
/// `SpatialReference::WktDialect::PrjFile`); what a reader finds of it is told as the table is compared with what
/// it was meant to hold; a system kept where other programs do not read it is told (088030). `shapefile` is the .shp
/// whose file it becomes.
void WritePrjFile(const std::filesystem::path& path, const SpatialReference& reference,
                  const std::filesystem::path& shapefile);

}  // namespace kessaline
