#pragma once

#include "host/data/files/file_stage.h"

namespace kessaline {

/// The right to edit a dataset whose lock is `file`, as `DatasetLock` takes it, but where another process holds it,
/// waited for as long as `MayWaitForLock` lets the call wait; then, or where this process holds it, 000464. Whether it
/// waited or not, another run may have changed the dataset since it was read: the caller reads it anew.
DatasetLock AwaitDatasetLock(const std::filesystem::path& file, StringView datasetPath);

}  // namespace kessaline
