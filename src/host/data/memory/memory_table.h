#pragma once

#include <deque>

#include "host/data/workspace.h"

namespace kessaline {

/// All that a table in memory holds.
struct MemoryContents {
    String name;
    TableSchema schema;
    std::vector<TableIndex> indexes;
    /// The row with the id `firstId + i` is at `i`; one that has been deleted has a negative id.
    std::deque<Row> rows;
    ObjectId firstId = 1;
    int64_t rowCount = 0;
    bool deleted = false;

    /// Null when there is no such row.
    Row* Find(ObjectId oid);
    /// Throws when two rows have the same key in a unique index.
    void CheckUnique(const TableIndex& index) const;
};

/// A name in `in_memory`. It shows whatever table has that name now, so layers follow a table that is replaced.
class MemoryTable final : public Table {
public:
    explicit MemoryTable(WorkspacePtr workspace) : m_workspace(std::move(workspace)) {}

    /// Cursors that are open keep reading what they started on.
    void Show(std::shared_ptr<MemoryContents> contents) { m_contents = std::move(contents); }

    String Name() const override { return m_contents->name; }
    String Path() const override { return m_workspace->Path() + '/' + Name(); }
    WorkspacePtr GetWorkspace() const override { return m_workspace; }
    const TableSchema& Schema() const override { return m_contents->schema; }
    std::vector<TableIndex> Indexes() const override { return m_contents->indexes; }
    bool CanEdit() const override { return true; }

private:
    CursorPtr Scan(const ScanRequest& request) const override;
    std::optional<int64_t> StoredRowCount() const override { return Contents()->rowCount; }
    std::unique_ptr<TableEditor> BeginEdit() override;

    /// Throws when the table has been deleted.
    const std::shared_ptr<MemoryContents>& Contents() const;

    WorkspacePtr m_workspace;
    std::shared_ptr<MemoryContents> m_contents;
};

}  // namespace kessaline
