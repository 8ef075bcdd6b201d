#pragma once

#include "host/data/dropped_times.h"
#include "host/data/edit_session.h"
#include "host/data/gpkg/gpkg_table.h"
#include "host/data/gpkg/rtree.h"

namespace kessaline::gpkg {

/// Edits a table within a share of its file's transaction. The triggers of the spatial index are away meanwhile, and
/// the index and the extent catch up when somebody needs them, so that many changes cost one bulk load.
class GpkgEditor final : public TableEditor {
public:
    explicit GpkgEditor(GpkgTable& table);
    ~GpkgEditor() override;

    ObjectId Insert(const Row& row) override;
    void Update(const Row& row, std::span<const int> fields, bool withShape) override;
    /// As one UPDATE statement of the table, while no other edit of the file shares its transaction.
    std::optional<int64_t> UpdateEach(const IdSet* ids, std::span<const int> reads, std::span<const int> writes,
                                      const std::function<bool(Row&)>& compute, const FieldValues& same,
                                      const WholeRange* onlyWithin) override;
    void Delete(ObjectId oid) override;
    /// As one DELETE statement of the table, while no other edit of the file shares its transaction.
    bool DeleteEach(const IdSet& ids) override;
    void DeleteAll() override;

    void AddField(const Field& field) override;
    void AlterField(int field, const Field& definition) override;
    void DeleteField(int field) override;
    void AddIndex(const TableIndex& index) override;
    void DeleteIndex(StringView name) override;
    void SetSpatialReference(const SpatialReference& reference) override;
    void RecalculateExtent() override;
    void SetSubtypes(const Subtypes& subtypes) override;
    void SetFeatureType(FeatureType type, const String& annotation) override;
    void SetEditorTracking(const EditorTracking& tracking) override;

    void Finish() override;
    void Commit() override;

    /// Brings the spatial index and the recorded extent up to date.
    void CatchUp();

private:
    class RowStatements;

    /// Changes the table's structure. `change` gets the definition as it is, and leaves it as it is to be noted.
    void Restructure(std::function<void(Database&, TableDefinition&)> change);
    void MakeRoomFor(const Geometry& shape);
    void NoteShapeChanged(ObjectId oid, const Geometry& shape);
    /// Where the statement changed no row: counts the row that the table's own triggers kept as it was, and throws
    /// for one that is not there.
    void RequireRowFound(ObjectId oid, int kind);
    /// Tells the run of the rows that the table's own triggers kept from changing.
    void PostIgnoredWrites() const;
    /// Counts the values of `fields` that DATE columns keep without their time of day, and DATETIME columns without
    /// their microseconds, in each of `rows` rows.
    void CountDroppedTimes(const Row& row, std::span<const int> fields, DroppedTimes& times, int64_t rows = 1) const;
    void CountDroppedTime(int field, const Variant& value, DroppedTimes& times, int64_t rows = 1) const;

    GpkgTable& m_table;
    Database& m_database;
    SharedTransaction::Share m_share;
    TableDefinition m_definitionBefore;
    std::shared_ptr<RowStatements> m_rows;
    /// The names and texts of the triggers that have been taken away.
    std::vector<Record> m_triggers;

    std::vector<int> m_updatedFields;
    IdRuns m_changedShapes;
    WKSEnvelope m_newExtent;
    DroppedTimes m_droppedTimes;
    /// Of insertions, updates and deletions: how many rows were to change, and how many of them the table's own
    /// triggers (another program's, with RAISE(IGNORE)) kept from changing.
    std::array<int64_t, 3> m_asked{}, m_ignored{};
    std::shared_ptr<ReadNotices> m_notices = ReadNotices::Current();
    bool m_declaredCurves = false, m_changed = false, m_committed = false;
};

}  // namespace kessaline::gpkg
