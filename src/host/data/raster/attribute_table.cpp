#include "host/data/raster/attribute_table.h"

#include "host/data/catalog.h"
#include "platform/error.h"

namespace kessaline {
namespace {

class RowsOfTable final : public Cursor {
public:
    explicit RowsOfTable(std::shared_ptr<const std::vector<RasterTableRow>> rows) : m_rows(std::move(rows)) {}

    bool Next(Row& row) override {
        if (m_next == m_rows->size())
            return false;
        const RasterTableRow& entry = (*m_rows)[m_next];
        row.oid = static_cast<ObjectId>(++m_next);
        row.values = {Variant(row.oid), Variant(static_cast<int32_t>(entry.value)), Variant(double(entry.count))};
        row.shape = Geometry();
        return true;
    }

private:
    std::shared_ptr<const std::vector<RasterTableRow>> m_rows;
    size_t m_next = 0;
};

class RasterAttributeTable final : public Table {
public:
    RasterAttributeTable(const RasterDataset& dataset, std::vector<RasterTableRow> rows)
        : m_path(dataset.Path()), m_rows(std::make_shared<std::vector<RasterTableRow>>(std::move(rows))) {
        m_schema.fields = RasterAttributeTableFields();
    }

    String Name() const override { return GPCatalogPath(m_path).GetFile(); }
    String Path() const override { return m_path; }
    WorkspacePtr GetWorkspace() const override { return OpenWorkspace(GPCatalogPath(m_path).WorkspacePath()); }
    const TableSchema& Schema() const override { return m_schema; }

private:
    CursorPtr Scan(const ScanRequest&) const override { return std::make_unique<RowsOfTable>(m_rows); }
    std::optional<int64_t> StoredRowCount() const override { return std::ssize(*m_rows); }

    String m_path;
    TableSchema m_schema;
    std::shared_ptr<const std::vector<RasterTableRow>> m_rows;
};

}  // namespace

Fields RasterAttributeTableFields() {
    return {Field{.name = "ObjectID", .type = FieldType::Oid, .nullable = false, .editable = false},
            Field{.name = "Value", .type = FieldType::Integer}, Field{.name = "Count", .type = FieldType::Double}};
}

TablePtr OpenRasterAttributeTable(const RasterDataset& dataset) {
    std::optional<std::vector<RasterTableRow>> rows;
    if (dataset.BandCount() > 0)
        rows = dataset.OpenStore()->GetAttributeTable(0);
    if (!rows)
        throw Error(Format("{} has no attribute table. Build one with Add Attribute Table.", dataset.Path()));
    return std::make_shared<RasterAttributeTable>(dataset, std::move(*rows));
}

}  // namespace kessaline
