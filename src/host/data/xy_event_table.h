#pragma once

#include "host/data/table.h"

namespace kessaline {

/// Which fields hold the coordinates of a row's point; `z` may be empty.
struct XYEventFields {
    String x, y, z;
};

/// A read-only view of a table as points. It is live: every search sees the table as it is then.
///
/// Rows keep their ids and fields their positions. A row whose x or y is no number, or a text that reads as none, has
/// no shape.
class XYEventTable final : public Table {
public:
    /// Throws when a field is missing.
    XYEventTable(TablePtr source, XYEventFields fields, SpatialReference reference);

    String Name() const override { return m_source->Name(); }
    String Path() const override { return m_source->Path(); }
    std::shared_ptr<Workspace> GetWorkspace() const override { return m_source->GetWorkspace(); }
    const TableSchema& Schema() const override;
    std::vector<TablePtr> Sources() const override { return {m_source}; }
    DataFormat Format() const override { return m_source->Format(); }

private:
    CursorPtr Scan(const ScanRequest& request) const override;
    std::optional<int64_t> StoredRowCount() const override { return m_source->Count(); }

    std::vector<int> CoordinatePositions() const;

    TablePtr m_source;
    XYEventFields m_fields;
    /// The source's fields as they were when the schema was made.
    mutable Fields m_sourceFields;
    mutable TableSchema m_schema;
};

}  // namespace kessaline
