#pragma once

#include <filesystem>

namespace kessaline {

/// The absolute path of the library or program that holds `address`.
std::filesystem::path ModulePath(const void* address);

}  // namespace kessaline
