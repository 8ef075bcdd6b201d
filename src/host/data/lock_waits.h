#pragma once

#include "host/data/files/file_stage.h"

namespace kessaline {

/// The right to edit a dataset whose lock is `file`, as `DatasetLock` takes it, but where another process holds it,
/// waited for as long as `MayWaitForLock` lets the call wait; then, or where this process holds it, 000464. `waited`
/// tells whether it had to wait, after which the dataset may have changed and is to be read anew.
DatasetLock AwaitDatasetLock(const std::filesystem::path& file, StringView datasetPath, bool& waited);

}  // namespace kessaline
