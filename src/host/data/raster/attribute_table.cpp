/*
 * Presents the attribute table of a raster's first band as an ordinary Table. Opening takes the
 * rows from the store into one shared object, which the table and its cursors then read without
 * going back to the dataset. The schema and the cursor build their columns separately, three fixed
 * ones and then the table's own, so both must keep the same order.
 */
#include "host/data/raster/attribute_table.h"

#include "host/data/catalog.h"
#include "platform/error.h"

namespace kessaline {
namespace {

class RowsOfTable final : public Cursor {
public:
    explicit RowsOfTable(std::shared_ptr<const RasterValueTable> table) : m_table(std::move(table)) {}

    bool Next(Row& row) override {
        if (m_next == m_table->rows.size())
            return false;
        const RasterTableRow& entry = m_table->rows[m_next];
        // Ids are positions counted from 1: the row at index 0 gets id 1.
        row.oid = static_cast<ObjectId>(++m_next);
        // Assigning the list drops what a reused row held before; its order is that of
        // RasterAttributeTableFields.
        row.values = {Variant(row.oid), Variant(static_cast<int32_t>(entry.value)), Variant(double(entry.count))};
        // A row with fewer extra values than there are fields is filled up with empty ones, so
        // that each row is as wide as the schema.
        for (size_t i = 0; i < m_table->fields.size(); ++i)
            row.values.push_back(i < entry.others.size() ? entry.others[i] : Variant());
        row.shape = Geometry();
        return true;
    }

private:
    // Shared ownership lets a cursor outlive the table that made it.
    std::shared_ptr<const RasterValueTable> m_table;
    size_t m_next = 0;
};

class RasterAttributeTable final : public Table {
public:
    RasterAttributeTable(const RasterDataset& dataset, RasterValueTable table)
        : m_path(dataset.Path()), m_table(std::make_shared<RasterValueTable>(std::move(table))) {
        m_schema.fields = RasterAttributeTableFields();
        // Reads m_table, as the parameter has been moved from by now. Kinds other than integer and
        // real become text.
        for (const RasterTableField& field : m_table->fields)
            m_schema.fields.push_back({.name = field.name,
                                       .type = field.kind == Variant::Kind::Integer ? FieldType::Integer
                                               : field.kind == Variant::Kind::Real  ? FieldType::Double
                                                                                    : FieldType::Text});
    }

    String Name() const override { return GPCatalogPath(m_path).GetFile(); }
    String Path() const override { return m_path; }
    WorkspacePtr GetWorkspace() const override { return OpenWorkspace(GPCatalogPath(m_path).WorkspacePath()); }
    const TableSchema& Schema() const override { return m_schema; }

private:
    CursorPtr Scan(const ScanRequest&) const override { return std::make_unique<RowsOfTable>(m_table); }
    std::optional<int64_t> StoredRowCount() const override { return std::ssize(m_table->rows); }

    String m_path;
    TableSchema m_schema;
    std::shared_ptr<const RasterValueTable> m_table;
};

}  // namespace

Fields RasterAttributeTableFields() {
    return {Field{.name = "ObjectID", .type = FieldType::Oid, .nullable = false, .editable = false},
            Field{.name = "Value", .type = FieldType::Integer}, Field{.name = "Count", .type = FieldType::Double}};
}

TablePtr OpenRasterAttributeTable(const RasterDataset& dataset) {
    // Stays empty for a raster without bands, which then ends in the same error as a band without
    // a table.
    std::optional<RasterValueTable> table;
    if (dataset.BandCount() > 0)
        table = dataset.OpenStore()->GetAttributeTable(0);
    if (!table)
        throw Error(Format("{} has no attribute table. Build one with Add Attribute Table.", dataset.Path()));
    return std::make_shared<RasterAttributeTable>(dataset, std::move(*table));
}

}  // namespace kessaline
