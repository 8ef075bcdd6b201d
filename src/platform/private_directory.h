#pragma once

#include <filesystem>
#include <optional>

namespace kessaline {

/// A folder in the temporary directory that only this user can enter, for files with fixed names that outlast a run.
/// None when it cannot be made, or when somebody else has put something in its place.
std::optional<std::filesystem::path> PrivateTemporaryDirectory();

}  // namespace kessaline
