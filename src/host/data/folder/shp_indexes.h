#pragma once

#include "host/data/files/file_stage.h"
#include "host/data/folder/dataset_files.h"
#include "host/data/schema.h"

/// The index files of a `.shp` or `.dbf`, which serve other programs; a scan of ours is quick without them. They keep
/// no names, so each index is called after its field.
namespace kessaline {

std::vector<TableIndex> ReadShpIndexes(const DatasetFiles& files, const Fields& fields);

/// The index as the files would hold it; none when they cannot, since it is not on the shapes or on one field of
/// numbers or texts.
std::optional<TableIndex> AsShpIndex(const TableIndex& index, const Fields& fields);

/// Adds the files of these indexes to the stage, built from its incoming files and, where it has none, the dataset's.
void BuildShpIndexes(const FileStage& stage, const DatasetFiles& files, std::span<const TableIndex> indexes);

/// The content of an `.idm` file, which names its `.ind` file, for a dataset that is renamed.
String RenameInIndexList(StringView list, StringView oldStem, StringView newStem);

}  // namespace kessaline
