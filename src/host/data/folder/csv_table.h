#pragma once

#include "host/data/folder/csv_file.h"
#include "host/data/folder/folder_table.h"

namespace kessaline {

/// A `.csv` file. A row's id is its number, from 1.
class CsvTable final : public FolderTable {
public:
    using FolderTable::FolderTable;

    DataFormat Format() const override { return DataFormat::Text; }

    /// The rows during an edit; a deleted one has no cells. They keep the spelling of the values that it leaves alone.
    using EditedRows = std::vector<CsvCells>;

private:
    class Editor;

    void Load() override;
    CursorPtr Scan(const ScanRequest& request) const override;
    std::unique_ptr<TableEditor> BeginEdit() override;

    std::shared_ptr<const File> m_file;
    std::shared_ptr<EditedRows> m_edited;
};

std::unique_ptr<StagedFolderTable> StageCsvTable(DatasetFiles files, const TableSchema& schema);

}  // namespace kessaline
