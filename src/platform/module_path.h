#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace kessaline {

/// The absolute path of the library or program that holds `address`.
std::filesystem::path ModulePath(const void* address);

/// The last failure of `dlopen` or `dlsym`, as `dlerror` tells it; where the loader could not map the library or
/// obtain memory for it, throws `std::bad_alloc` instead, for that is no fault of the installation.
std::string LoaderFailure();

/// Loads the library `name` that is installed beside Kessaline's own and gives its entry point `entry`. The heavy
/// third-party libraries stand behind such modules, so that a run loads them only once it needs them. Throws, saying
/// that the support for `what` is to be installed again, where either is missing.
void* LoadModuleEntry(std::string_view name, const char* entry, std::string_view what);

/// What the entry point `entry` of the module `name`, declared as `Entry`, gives: a reference to the module's one
/// object, which lives as long as the process. As `LoadModuleEntry` otherwise.
template <class Entry>
auto& LoadModule(std::string_view name, const char* entry, std::string_view what) {
    return *reinterpret_cast<Entry*>(LoadModuleEntry(name, entry, what))();
}

}  // namespace kessaline
