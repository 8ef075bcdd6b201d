#pragma once

#include <cmath>
#include <map>
#include <memory>
#include <mutex>

#include "host/data/dropped_times.h"
#include "host/data/folder/dbf_file.h"
#include "host/data/folder/folder_table.h"
#include "host/data/folder/shp_file.h"
#include "host/data/read_notices.h"
#include "host/data/recorded_envelopes.h"

namespace kessaline {

/// The open files of a `ShpTable`, which its cursors and its edit share.
struct ShpContent {
    DbfFile attributes;
    std::optional<ShpFile> shapes;
    /// Read from the `.prj` when it is first asked about.
    SpatialReference spatialReference;
    /// What a run that reads the shapes is told of a `.prj` that cannot be understood, once the system has been asked
    /// about; empty before, and where it can be.
    struct SystemFault {
        std::mutex mutex;
        String text;
    };
    std::shared_ptr<SystemFault> systemFault = std::make_shared<SystemFault>();
    /// The shapes that an edit has written, and where each record's lies among them; -1 for one that it has not.
    std::optional<ShpFile> editedShapes;
    std::vector<int32_t> editedAt;

    /// The file that holds a record's shape, and its number there.
    std::pair<ShpFile&, int64_t> Locate(int64_t record);
    /// The position of the first attribute among the fields.
    int FirstAttribute() const { return shapes ? 2 : 1; }
};

/// A `.shp` with its sidecars, or a `.dbf` by itself. A row's id is its record number.
class ShpTable final : public FolderTable, public RecordedEnvelopes {
public:
    using FolderTable::FolderTable;

    std::vector<TableIndex> Indexes() const override;
    WKSEnvelope Extent() const override;
    Lookup OpenRecordedEnvelopes() const override;

private:
    class Editor;

    void Load() override;
    void ReadSchema();
    CursorPtr Scan(const ScanRequest& request) const override;
    std::optional<int64_t> StoredRowCount() const override;
    std::unique_ptr<TableEditor> BeginEdit() override;
    /// Tells the run that reads the table of an index rebuilt in memory.
    void PostIndexRepair() const;

    std::shared_ptr<ShpContent> m_content;
    /// Set while an edit has them.
    const std::vector<TableIndex>* m_editedIndexes = nullptr;
};

/// The dates that a .dbf keeps without the time of day that they had, by column.
class DbfDroppedTimes {
public:
    void Count(const DbfFile& file, int column, const Variant& value) {
        if (file.Columns()[column].type == FieldType::Date)
            m_times.Count(column, value);
        // A .dbf holds no infinity or NaN: such a number is written as null.
        else if (value.GetKind() == Variant::Kind::Real && !std::isfinite(value.Real()))
            ++m_notFinite[column];
    }
    void Count(const DbfFile& file, std::span<const Variant> values) {
        for (int column = 0; column < std::ssize(values); ++column)
            Count(file, column, values[column]);
    }
    /// Tells the run of those of `file`, the .dbf of `table`, and starts counting anew.
    void Post(const DbfFile& file, const std::filesystem::path& table);

private:
    DroppedTimes m_times;
    /// The rows that gave each column a real of no finite number, by its place.
    std::map<int, int64_t> m_notFinite;
    /// Those of the run that writes the table, as its rows may be written on another thread.
    std::shared_ptr<ReadNotices> m_notices = ReadNotices::Current();
};

std::unique_ptr<StagedFolderTable> StageShpTable(DatasetFiles files, const TableSchema& schema,
                                                 std::span<const TableIndex> indexes);

}  // namespace kessaline
