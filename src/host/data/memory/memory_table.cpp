/*
 * Scans and edits the rows of a table held in memory. MemoryTable hands its shared MemoryContents
 * to a cursor or an editor, which stays with it even if the table is later shown other contents.
 * Edits go straight into the contents, where other readers see them at once, and an editor
 * destroyed before Commit has succeeded takes them back. Rows are found by position, as the id
 * minus firstId, so a deleted row leaves its slot behind.
 */
#include "host/data/memory/memory_table.h"

#include <ranges>
#include <unordered_set>

#include "host/data/edit_session.h"
#include "host/data/where_clause.h"
#include "platform/error.h"
#include "platform/messages.h"

namespace kessaline {
namespace {

// Holds the request by reference, so the request must outlive the cursor. The end id is fixed at
// construction: with firstId 1 and three rows it is 4, and rows inserted later are not returned.
class MemoryCursor final : public Cursor {
public:
    MemoryCursor(std::shared_ptr<MemoryContents> contents, const ScanRequest& request)
        : m_contents(std::move(contents)),
          m_request(request),
          m_nextId(m_contents->firstId),
          m_endId(m_nextId + std::ssize(m_contents->rows)) {}

    bool Next(Row& row) override {
        for (ObjectId oid = NextId(); oid < m_endId; oid = NextId()) {
            const Row* stored = m_contents->Find(oid);
            if (stored && Admits(*stored)) {
                Copy(*stored, row);
                return true;
            }
        }
        return false;
    }

private:
    ObjectId NextId() {
        if (!m_request.ids)
            return m_nextId++;
        return m_idsUsed < m_request.ids->size() ? m_request.ids->begin()[m_idsUsed++] : m_endId;
    }

    // Only the envelope of the shape is tested, so a row can pass whose shape does not itself
    // touch the extent.
    bool Admits(const Row& row) const {
        return (!m_request.where || m_request.where->Matches(row)) &&
               (!m_request.extent || m_request.extent->Intersects(row.shape.Envelope()));
    }

    void Copy(const Row& stored, Row& row) const {
        row.oid = stored.oid;
        // Values keep their schema positions: with fields 0 and 2 wanted out of three, slot 1 is
        // emptied, as the caller's row may still hold an earlier value there.
        row.values.resize(m_request.wantedFields.size());
        for (size_t i = 0; i < row.values.size(); ++i) {
            if (m_request.wantedFields[i])
                row.values[i] = stored.values.at(i);
            else
                row.values[i] = {};
        }
        if (m_request.withShapes)
            row.shape = stored.shape;
        else
            row.shape.Reset();
    }

    std::shared_ptr<MemoryContents> m_contents;
    const ScanRequest& m_request;
    ObjectId m_nextId, m_endId;
    size_t m_idsUsed = 0;
};

/// Changes the contents directly, and notes how to undo each change.
class MemoryEditor final : public TableEditor {
public:
    // Schema, indexes and row count are copied whole, so methods that change just these need no
    // undo entry.
    explicit MemoryEditor(std::shared_ptr<MemoryContents> contents)
        : m_contents(std::move(contents)),
          m_schemaBefore(m_contents->schema),
          m_indexesBefore(m_contents->indexes),
          m_rowCountBefore(m_contents->rowCount) {}

    ~MemoryEditor() override {
        if (m_committed)
            return;
        // Newest first, since each undo expects the rows as its change left them. After AddField
        // and then Delete, the deleted row must be back before the undo of AddField pops a value
        // from each live row.
        for (auto& undo : m_undo | std::views::reverse)
            undo();
        m_contents->schema = std::move(m_schemaBefore);
        m_contents->indexes = std::move(m_indexesBefore);
        m_contents->rowCount = m_rowCountBefore;
    }

    ObjectId Insert(const Row& row) override {
        // Deleted rows still count in the size, so with firstId 1 and three slots, one of them
        // deleted, the next id is 4.
        const ObjectId oid = m_contents->firstId + std::ssize(m_contents->rows);
        Row& stored = m_contents->rows.emplace_back(row);
        stored[*m_contents->schema.fields.Find(FieldType::Oid)] = stored.oid = oid;
        ++m_contents->rowCount;
        m_undo.push_back([this] { m_contents->rows.pop_back(); });
        return oid;
    }

    void Update(const Row& row, std::span<const int> fields, bool withShape) override {
        Row& stored = Existing(row.oid);
        for (int field : fields) {
            m_undo.push_back([&stored, field, old = std::exchange(stored[field], row[field])]() mutable {
                stored[field] = std::move(old);
            });
        }
        if (withShape) {
            m_undo.push_back(
                [&stored, old = std::exchange(stored.shape, row.shape)]() mutable { stored.shape = std::move(old); });
        }
    }

    void Delete(ObjectId oid) override {
        Row& stored = Existing(oid);
        // A blank row stays in the slot, since erasing it would shift later rows away from their
        // ids.
        m_undo.push_back([&stored, old = std::exchange(stored, {})]() mutable { stored = std::move(old); });
        --m_contents->rowCount;
    }

    void DeleteAll() override {
        const auto old = std::make_shared<std::deque<Row>>();
        // A swap keeps references to elements valid, so earlier undo entries still reach their
        // rows, which are back in place by the time those run.
        old->swap(m_contents->rows);
        m_contents->firstId += std::ssize(*old);
        m_contents->rowCount = 0;
        m_undo.push_back([this, old] {
            m_contents->firstId -= std::ssize(*old);
            m_contents->rows.swap(*old);
        });
    }

    void AddField(const Field& field) override {
        m_contents->schema.fields.push_back(field);
        for (Row& row : LiveRows())
            row.values.push_back(field.EmptyValue());
        m_undo.push_back([this] {
            for (Row& row : LiveRows())
                row.values.pop_back();
        });
    }

    void AlterField(int field, const Field& definition) override {
        Field& stored = m_contents->schema.fields[field];
        // Indexes name their fields, so they are renamed while stored still has the old name.
        for (TableIndex& index : m_contents->indexes)
            std::ranges::replace(index.fields, stored.name, definition.name);
        stored = definition;
    }

    void DeleteField(int field) override {
        std::vector<Variant> column;
        for (Row& row : LiveRows()) {
            // The column is gathered in row order without ids; the undo puts it back by counting,
            // which holds because the same rows are live again by then.
            column.push_back(std::move(row[field]));
            row.values.erase(row.values.begin() + field);
        }
        m_contents->schema.fields.erase(m_contents->schema.fields.begin() + field);
        m_undo.push_back([this, field, column = std::move(column)]() mutable {
            for (size_t i = 0; Row & row : LiveRows())
                row.values.insert(row.values.begin() + field, std::move(column[i++]));
        });
    }

    void AddIndex(const TableIndex& index) override {
        m_contents->CheckUnique(index);
        m_contents->indexes.push_back(index);
    }

    void DeleteIndex(StringView name) override {
        std::erase_if(m_contents->indexes, [&](const TableIndex& index) { return index.name == name; });
    }

    void SetSpatialReference(const SpatialReference& reference) override {
        m_contents->schema.geometry.spatialReference = reference;
    }

    void SetSubtypes(const Subtypes& subtypes) override { m_contents->schema.subtypes = subtypes; }
    void SetEditorTracking(const EditorTracking& tracking) override { m_contents->schema.tracking = tracking; }
    void SetFeatureType(FeatureType type, const String& annotation) override {
        m_contents->schema.featureType = type;
        m_contents->schema.annotation = annotation;
    }

    /// The extent is computed whenever it is asked for.
    void RecalculateExtent() override {}

    void Commit() override {
        // Uniqueness is checked here and not in Insert or Update, so two rows may swap keys within
        // one edit. A throw leaves m_committed false, and the destructor then undoes the edit.
        for (const TableIndex& index : m_contents->indexes)
            m_contents->CheckUnique(index);
        m_committed = true;
    }

private:
    using RowTest = bool (*)(const Row&);

    std::ranges::filter_view<std::ranges::ref_view<std::deque<Row>>, RowTest> LiveRows() const {
        return {m_contents->rows, [](const Row& row) { return row.oid >= 0; }};
    }

    Row& Existing(ObjectId oid) const {
        Row* row = m_contents->Find(oid);
        if (!row)
            throw Error(Format("in_memory/{} has no row {}.", m_contents->name, oid), E_INVALIDARG);
        return *row;
    }

    std::shared_ptr<MemoryContents> m_contents;
    TableSchema m_schemaBefore;
    std::vector<TableIndex> m_indexesBefore;
    int64_t m_rowCountBefore;
    /// They may refer to rows, since a deque never moves its elements.
    std::vector<std::function<void()>> m_undo;
    bool m_committed = false;
};

}  // namespace

Row* MemoryContents::Find(ObjectId oid) {
    // The range is tested before the slot is read. With firstId 4 and two rows, id 5 gives slot 1
    // and id 6 gives null.
    if (oid < firstId || oid - firstId >= std::ssize(rows) || rows[oid - firstId].oid < 0)
        return nullptr;
    return &rows[oid - firstId];
}

void MemoryContents::CheckUnique(const TableIndex& index) const {
    if (!index.unique)
        return;
    std::vector<int> keyFields;
    for (const String& field : index.fields)
        keyFields.push_back(*schema.fields.Find(field));
    std::unordered_set<std::vector<Variant>, VariantHash> keys;
    for (const Row& row : rows) {
        if (row.oid < 0)
            continue;
        std::vector<Variant> key;
        for (int field : keyFields)
            key.push_back(row[field]);
        // A key with a null in it is exempt: (1, null) may repeat, while a second (1, 2) throws
        // and names the later row. The null test has to come first, as insert moves from key.
        if (std::ranges::none_of(key, &Variant::IsNull) && !keys.insert(std::move(key)).second)
            throw Error(
                Format("Row {} of in_memory/{} repeats a key of the unique index {}.", row.oid, name, index.name));
    }
}

CursorPtr MemoryTable::Scan(const ScanRequest& request) const {
    return std::make_unique<MemoryCursor>(Contents(), request);
}

std::unique_ptr<TableEditor> MemoryTable::BeginEdit() {
    return std::make_unique<MemoryEditor>(Contents());
}

const std::shared_ptr<MemoryContents>& MemoryTable::Contents() const {
    // The workspace shows a removed table contents with this flag set, so Scan, BeginEdit and the
    // row count throw, while Name and Schema still answer.
    if (m_contents->deleted)
        throw Error(msg::DatasetNotFound(Path()));
    return m_contents;
}

}  // namespace kessaline
