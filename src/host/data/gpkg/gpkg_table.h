#pragma once

#include "host/data/gpkg/gpkg_workspace.h"
#include "host/data/recorded_envelopes.h"

namespace kessaline::gpkg {

class GpkgEditor;

/// A name in a file. It shows whatever table has that name now, so layers follow a table that is replaced.
class GpkgTable final : public Table, public RecordedEnvelopes {
public:
    explicit GpkgTable(std::shared_ptr<GpkgWorkspace> workspace) : m_workspace(std::move(workspace)) {}

    /// Reads the definition, unless it is known and no other program has written to the file since.
    void Load(const String& entryName);
    /// The table is gone or replaced: its cursors fail, and so does every use until it is loaded again.
    void Invalidate() { m_incarnation.reset(); }

    String Name() const override { return m_definition.name; }
    String Path() const override { return m_workspace->Path() + '/' + m_definition.EntryName(); }
    WorkspacePtr GetWorkspace() const override { return m_workspace; }
    const TableSchema& Schema() const override { return m_definition.schema; }
    std::vector<TableIndex> Indexes() const override;
    WKSEnvelope Extent() const override;
    Lookup OpenRecordedEnvelopes() const override;
    bool CanEdit() const override { return m_definition.hasRowIds && m_workspace->IsWritable(); }
    /// An edit takes the write lock of the whole file.
    bool IsBeingEditedAnywhere() const override;
    /// Where our notes on it cannot be read.
    String DamagedDefinition() const override;
    /// Whether the column of the field is declared DATE, of days without a time of day.
    bool KeepsDaysOnly(int field) const { return m_definition.columns[field].dateOnly; }
    const TableDefinition& Definition() const { return m_definition; }
    /// Whether the file holds every row as this process sees it: no transaction of ours has changes under way in it.
    bool IsSettledInFile() const;

private:
    friend class GpkgEditor;

    CursorPtr Scan(const ScanRequest& request) const override;
    std::optional<int64_t> StoredRowCount() const override;
    std::optional<int64_t> StoredRowCountUpTo(int64_t atMost) const override;
    /// From the lengths of the first shapes' blobs, which SQLite knows without reading their overflow pages.
    std::optional<double> StoredVerticesPerShape(int sampled) const override;
    std::optional<std::vector<WKSEnvelope>> StoredInnerBoxesOfAll(int64_t atMost) const override;
    std::optional<IdSet> IdsWhoseBoxesMayHold(std::span<const WKSEnvelope> boxes, double overhang) const override;
    /// Where the table has a row for every id from its least to its greatest, which its count of rows tells.
    std::optional<int64_t> CountOfIds(const IdSet& ids) const override;
    /// Joins the wanted texts, as this system writes them, with the column: through its index where it has one.
    std::optional<IdSet> LookUpGuids(int field, std::span<const Guid> guids) const override;
    std::unique_ptr<TableEditor> BeginEdit() override;

    /// Throws when the table is gone.
    Database& Connection() const;
    int64_t FileVersion() const;
    /// Whether the spatial index has an entry for every shape, checked once for each version of the file.
    bool SpatialIndexIsWhole() const;

    std::shared_ptr<GpkgWorkspace> m_workspace;
    TableDefinition m_definition;
    std::shared_ptr<const void> m_incarnation;
    int64_t m_fileVersion = 0;
    mutable std::optional<std::pair<int64_t, bool>> m_checkedIndex;
    GpkgEditor* m_editor = nullptr;
};

}  // namespace kessaline::gpkg
