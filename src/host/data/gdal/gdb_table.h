#pragma once

#include "host/data/gdal/gdb_layer.h"
#include "host/data/table_writer.h"

namespace kessaline {

/// A table of a `.gdb`. It reads the files that it opened, whatever other processes put in their place, until it is
/// refreshed.
class GdbTable final : public Table {
public:
    GdbTable(WorkspacePtr workspace, DatasetEntry entry);

    String Name() const override { return m_entry.name.substr(m_entry.name.find('/') + 1); }
    String Path() const override { return m_workspace->Path() + '/' + m_entry.name; }
    WorkspacePtr GetWorkspace() const override { return m_workspace; }
    const TableSchema& Schema() const override { return m_schema; }
    std::vector<TableIndex> Indexes() const override { return Layer().Indexes(); }
    bool KeepsShapesOnGrid() const override { return true; }
    WKSEnvelope Extent() const override { return Layer().Extent(); }
    bool CanEdit() const override { return m_workspace->IsWritable(); }
    /// Where the definition or our notes cannot be read, or a domain that its fields hold to.
    String DamagedDefinition() const override;
    /// An edit locks the table's file.
    bool IsBeingEditedAnywhere() const override;

    /// Opens the files anew; a failure is reported at the next use.
    void Reload();
    /// Reloads if the files have changed, and tells whether they had.
    bool Refresh();

    /// The layer that cursors read, which an edit replaces by its copy.
    using Source = std::unique_ptr<GdbLayer>;

private:
    class Editor;

    GdbLayer& Layer() const;
    FileStamp StampNow() const;
    /// `UnreadableDomainOf` the table, asked again only once the catalogue has changed.
    String UnreadableDomain() const;
    CursorPtr Scan(const ScanRequest& request) const override;
    std::optional<int64_t> StoredRowCount() const override { return Layer().RowCount(); }
    std::unique_ptr<TableEditor> BeginEdit() override;

    WorkspacePtr m_workspace;
    DatasetEntry m_entry;
    std::shared_ptr<Source> m_source;
    TableSchema m_schema;
    FileStamp m_stamp;
    std::optional<Error> m_failure;
    mutable std::optional<std::pair<std::vector<FileStamp>, String>> m_domainCheck;
};

/// `name` may start with a feature dataset. `onPublished` is called once the table is in place, with the tables that
/// went with the one that it replaced.
std::unique_ptr<StagedTable> StageGdbTable(const std::filesystem::path& gdb, StringView name, const TableSchema& schema,
                                           std::span<const TableIndex> indexes,
                                           std::function<void(const StringArray& removed)> onPublished);

}  // namespace kessaline
