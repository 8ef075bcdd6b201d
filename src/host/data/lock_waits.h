#pragma once

#include "host/data/files/file_stage.h"

namespace kessaline {

/// The right to edit a dataset whose lock is `file`, as `DatasetLock` takes it, but where another process holds it,
/// waited for as long as `MayWaitForLock` lets the call wait; then, or where this process holds it, 000464. Whether it
/// waited or not, another run may have changed the dataset since it was read: the caller reads it anew.
DatasetLock AwaitDatasetLock(const std::filesystem::path& file, StringView datasetPath);

/// While one lives on its thread, an edit that begins there and finds the table's fields changed by another run since
/// they were read, while it waited for the table's lock or before it came to it, takes them as they now are: for a
/// change of the schema, which looks the fields up by name only once its edit has begun. Without one, such an edit is
/// refused, as its rows would rest on fields that are no longer the table's.
class ReadingFieldsAnew {
public:
    ReadingFieldsAnew();
    ~ReadingFieldsAnew();
    ReadingFieldsAnew(const ReadingFieldsAnew&) = delete;
    ReadingFieldsAnew& operator=(const ReadingFieldsAnew&) = delete;

private:
    bool m_before;
};

/// An edit of `datasetPath` that begins has found its fields changed since they were read: `ChangedByAnotherProgram`,
/// unless a `ReadingFieldsAnew` lives on the thread.
void RefuseChangedFields(StringView datasetPath);

}  // namespace kessaline
